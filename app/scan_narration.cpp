/*
 * Turns an address scan into text, for the main window's message box and for the status line and
 * list of the window that runs the scan. begin_scan checks the port and the range and hands back
 * settings, or a reason and nothing to send. The caller runs the scan and gives those same
 * settings and the result to narrate_scan, which adds to the transcript begin_scan opened. No
 * state is kept here: what lasts is in the session and its main panel.
 */
#include "app/scan_narration.h"

#include <fmt/printf.h>

#include "app/catalogue.h"
#include "app/console.h"
#include "app/main_fields.h"
#include "app/narration.h"
#include "app/session.h"
#include "platform/ui/ui.h"

namespace app {
namespace {

constexpr const char* kFirstAboveLastText =
    "Error: the first address of the range is above the last!\n\n";

// printf-style, as the texts read, into a string of whatever length the text needs (a Ravo
// sensor's firmware text has no bound of ours).
std::string format(const char* format_text, auto... args) {
    return fmt::sprintf(format_text, args...);
}

// The firmware text stands for one sensor more beside the list, so two entries in r.found and a
// firmware text count as 3.
std::size_t sensors_found(const sensors::ScanResult& r) {
    return r.found.size() + (r.ravo_firmware ? 1 : 0);
}

}  // namespace

std::string found_sensor_label(const sensors::FoundSensor& sensor) {
    // The address is padded to three places so that the entries line up: 7 gets two blanks before
    // it, 247 fills the width.
    return format("%3u    %s", sensor.address, hex_bytes(sensor.reply).c_str());
}

std::string ravo_sensor_label(const std::string& firmware) {
    return "Ravo mode: " + firmware;
}

ScanStart begin_scan(Session& session, unsigned first, unsigned last, int reply_window_ms) {
    const FieldNumber port = parse_comport_field(session);
    if (!port.value) {
        // The port is settled first because the heading below prints its number; the error then
        // stands alone in the message box.
        session.message_box_replace(port.error);
        return {.settings = std::nullopt, .why_not = "Nothing was sent: see the message box."};
    }
    session.message_box_replace(format("Searching COM%d for sensors at addresses %u to %u "
                                       "(reply window %d ms)...\n\n",
                                       *port.value, first, last, reply_window_ms)
                                    .c_str());
    // Tested once the heading is out, so that the error follows the range it speaks of. Equal ends
    // pass as a range of one address; 6 to 5 is refused.
    if (first > last) {
        session.message_box_append(kFirstAboveLastText);
        return {.settings = std::nullopt, .why_not = "Nothing was sent: the range is empty."};
    }
    // The reply window goes from milliseconds to seconds. Dividing by 1000.0 keeps the fraction:
    // 50 becomes 0.05, where an integer division would give 0.
    return {.settings = sensors::ScanSettings{.port = *port.value,
                                              .parity = modbus_line(session, *port.value).parity,
                                              .first = first,
                                              .last = last,
                                              .reply_window = reply_window_ms / 1000.0,
                                              .timeout = session.com_timeout},
            .why_not = {}};
}

void narrate_scan(Session& session, const sensors::ScanSettings& s, const sensors::ScanResult& r) {
    // Set ahead of the early returns below, so a search that broke off still records what
    // answered. Modbus wins when both kinds answered; with no answer the mode keeps its earlier
    // value.
    if (!r.found.empty()) {
        session.protocol_mode = ProtocolMode::kModbus;
    } else if (r.ravo_firmware) {
        session.protocol_mode = ProtocolMode::kRavo;
    }
    if (r.end == sensors::ScanEnd::kCannotOpen) {
        // Replaces the heading from begin_scan, which announced a search that did not take place.
        session.message_box_replace(kCannotOpenComPortText);
        return;
    }
    if (r.ravo_firmware) {
        session.message_box_append(
            ("A sensor in Ravo mode answered GetFirmwareVersion!: " + *r.ravo_firmware + "\n\n")
                .c_str());
    }
    for (const sensors::FoundSensor& f : r.found) {
        session.message_box_append(format("Address %u:\n%s%s\n%s%s\n\n", f.address,
                                          kRequestTracePrefix, hex_bytes(f.request).c_str(),
                                          kReplyTracePrefix, hex_bytes(f.reply).c_str())
                                       .c_str());
    }
    // A sensor slower than the window is no absent sensor: say so, and how to find it at once.
    for (const unsigned address : r.late) {
        // A late address may or may not have made the list, and the sentence ends accordingly. The
        // window is turned back into milliseconds for it: 0.05 prints as 50.
        const bool listed = r.lists(address);
        session.message_box_append(
            format("Address %u answered after the reply window of %.0f ms; asked again with the "
                   "time-out, it %s. A wider reply window finds such a sensor at once.\n\n",
                   address, s.reply_window * 1000, listed ? "is listed" : "did not answer")
                .c_str());
    }
    // The exchanges before the failure are already in the transcript; returning here leaves out
    // the closing count.
    if (r.end == sensors::ScanEnd::kLineFailed) {
        session.message_box_append(
            format("Error: the request to address %u did not go out; the search ended there.\n",
                   r.failed_at)
                .c_str());
        return;
    }
    const std::size_t count = sensors_found(r);
    // Only a search that ran to its end may say that no sensor answered in the range. A cancelled
    // one without finds goes on to the count and reads "0 sensors found".
    if (count == 0 && r.end == sensors::ScanEnd::kDone) {
        session.message_box_append(
            format("No sensor answered at addresses %u to %u.\n", s.first, s.last).c_str());
        return;
    }
    session.message_box_append(format("%zu sensor%s found; %u address%s asked in %.1f s.\n", count,
                                      count == 1 ? "" : "s", r.probed, r.probed == 1 ? "" : "es",
                                      r.seconds)
                                   .c_str());
}

std::string scan_outcome_text(const sensors::ScanResult& r) {
    const std::size_t count = sensors_found(r);
    switch (r.end) {
        case sensors::ScanEnd::kCannotOpen:
            return "The COM port did not open.";
        case sensors::ScanEnd::kLineFailed:
            return format("The request to address %u did not go out.", r.failed_at);
        case sensors::ScanEnd::kStopped:
            return format("Cancelled after %u addresses; %zu found.", r.probed, count);
        case sensors::ScanEnd::kDone:
            break;
    }
    // Only kDone gets here; the other ends have returned from within the switch.
    return format("%zu found; %u addresses asked in %.1f s.", count, r.probed, r.seconds);
}

std::string scan_progress_text(const sensors::ScanProgress& p) {
    // The added half keeps a short remainder from showing as 0: 0.2 s becomes 0.7 and prints as 1.
    return format("Asking address %u; %zu found, about %.0f s left.", p.address, p.found,
                  p.seconds_left + 0.5);
}

void take_found_address(Session& session, unsigned address) {
    SetCtrlValAnsi(session.panels.main, res::MAIN_MODBUS_ADDRESS_FIELD,
                   std::to_string(address).c_str());
    session.message_box_append(
        format("\nModbus address %u taken from Find sensor into the address field.\n", address)
            .c_str());
    refresh_status(session);
}

}  // namespace app
