#pragma once
// Switching a sensor between its own Ravo protocol and Modbus RTU, each switch followed by a
// check that the sensor now speaks the protocol asked for. Typed in, typed out; an observer
// hears of each step as it ends, so a caller can narrate while the next one waits.
//
//   const sensors::SwitchResult r = sensors::switch_to_ravo(line, 1);
//   if (r.done()) print(r.ravo.text);  // the firmware version the sensor answered with
//
// To Modbus: the Ravo command "SwitchToModbus!", answered "Modbus on"; without that answer a
// Modbus read of the sensor's address register tells whether it speaks Modbus anyway.
// To Ravo: a Ravo probe ("GetFirmwareVersion!") first; a sensor that does not answer it gets
// the keyword RAVO written into its registers 5 and 6 (function 16, even parity whatever the
// Modbus line uses, since that is how a sensor in Modbus mode listens for it), then a second
// probe with the line's full time-out.

#include <optional>
#include <stop_token>

#include "modbus/master.h"
#include "ravo/link.h"

namespace sensors {

inline constexpr const char* kSwitchToModbusCommand = "SwitchToModbus!";
inline constexpr const char* kModbusConfirmation = "Modbus on";  // compared byte for byte

// A sensor in Ravo mode answers at once; the short time-out keeps a probe of a sensor that
// speaks Modbus (and so stays silent) from holding the line.
inline constexpr double kProbeTimeout = 0.1;  // seconds per byte
// The sensor needs a moment between a failed probe, the keyword and the second probe.
inline constexpr double kStepWait = 0.1;  // seconds

// The Modbus check reads the register that holds the sensor's address.
inline constexpr unsigned kCheckRegister = 6;
// The keyword goes into registers 5 and 6, two characters each, in text order.
inline constexpr unsigned kKeywordRegister = 5;

enum class SwitchOutcome {
    kSwitched,      // the sensor confirmed the switch
    kAlreadyThere,  // the check found it speaking the protocol asked for
    kNotConfirmed,  // it answered neither way
    kNoAddress,     // the step that needs the sensor's address was not taken: none was given
    kCannotOpen,    // the port did not open
    kWriteFailed,   // a byte did not go out
    kCancelled,     // the caller stopped it; nothing further was sent
};

struct SwitchResult {
    SwitchOutcome outcome = SwitchOutcome::kNotConfirmed;
    // The last Ravo exchange: the answer to "SwitchToModbus!", or the probe that decided.
    ravo::Result ravo;
    std::optional<modbus::Result> check;        // to Modbus: the Modbus check, when it ran
    std::optional<modbus::SendResult> keyword;  // to Ravo: the keyword request, when it ran

    [[nodiscard]] bool done() const {
        return outcome == SwitchOutcome::kSwitched || outcome == SwitchOutcome::kAlreadyThere;
    }
};

class SwitchObserver : public modbus::Trace {
  public:
    // To Modbus: the answer to "SwitchToModbus!" (or its failure) is in; a check follows
    // unless it was the confirmation.
    virtual void ravo_answered(const ravo::Result& /*answer*/) {}
    // To Ravo: the keyword request went out, or failed to (`sent` says which bytes did).
    virtual void keyword_sent(const modbus::SendResult& /*sent*/) {}
    // To Ravo: the second probe is about to go out.
    virtual void probing_again() {}
};

// `line` is the Modbus line (its parity, its time-out for the check); the Ravo exchanges use
// the Ravo settings on the same port. `address` is needed only for the Modbus step.
[[nodiscard]] SwitchResult switch_to_modbus(const modbus::LineSettings& line,
                                            std::optional<unsigned> address,
                                            SwitchObserver* observer = nullptr,
                                            std::stop_token stop = {});
[[nodiscard]] SwitchResult switch_to_ravo(const modbus::LineSettings& line,
                                          std::optional<unsigned> address,
                                          SwitchObserver* observer = nullptr,
                                          std::stop_token stop = {});

}  // namespace sensors
