/*
 * Builds Ravo frames for tests and sets up the line they travel on. A whole frame comes from the
 * production builder, while the other helpers take one apart, join pieces or put a CRC on bytes
 * made by hand. The fixtures link the pseudo-terminal before the panel's field names the port.
 */
#include "tests/ravo/ravo_line.h"

#include <cstdint>
#include <span>

#include "app/session.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "ravo/frame.h"
#include "tests/support/headless_ui.h"

namespace ravo_test {

Bytes frame(std::string_view text, unsigned header_byte, unsigned header_value) {
    return ravo::build_frame(header_byte, header_value,
                             std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes body(std::string_view text) {
    Bytes f = frame(text);
    f.resize(f.size() - ravo::kCrcSize);
    return f;
}

Bytes seal(Bytes body) {
    const uint16_t crc = ravo::crc(body);
    body.push_back(static_cast<uint8_t>(crc >> 8));
    body.push_back(static_cast<uint8_t>(crc));
    return body;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void RavoPort::SetUp() {
    link_ = ports_.link(kPort, pty_.slave_path());
    serial::clear_open_log();
}

void RavoPort::TearDown() {
    CloseCom(kPort);
}

void RavoLine::SetUp() {
    // A fatal failure here ends the setup before the port is linked.
    ASSERT_EQ(test_support::start_headless_ui(), 0);
    RavoPort::SetUp();
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, kPortText);
    test_support::session().com_timeout = kShortTimeout;
}

}  // namespace ravo_test
