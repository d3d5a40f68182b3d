#pragma once
// Switching a sensor between the Ravo protocol and Modbus RTU (the protocol switch engines),
// each switch followed by a check, narrated step by step in the message box.

#include <string>

#include "app/main_fields.h"

namespace app {
class Session;
}
namespace ui {
class CallbackRegistry;
}

// The last text of each outcome that counts as done: the switch was confirmed, or the check
// found the sensor already speaking the protocol asked for.
inline constexpr const char* kSwitchedToModbusText = "\n\nSuccessfully switched to Modbus mode!";
inline constexpr const char* kAlreadyModbusText = "Sensor is in Modbus mode!";
inline constexpr const char* kSwitchedToRavoText = "\n\nSuccessfully switched to Ravo Mode!";
inline constexpr const char* kAlreadyRavoText = "\nSensor is already in Ravo-Mode!";

// Results of switch_to_ravo_mode besides 0.
inline constexpr int kSwitchCannotOpen = -1;
inline constexpr int kSwitchWriteFailed = -2;

// How a switch ended.
enum class SwitchResult {
    kSwitched,      // the sensor confirmed the switch
    kAlreadyThere,  // the check found it speaking the protocol asked for
    kNotConfirmed,  // it answered neither way
    kNothingSent,   // a field held no usable number
    kCannotOpen,    // the port did not open
    kWriteFailed,   // a byte did not go out
    kCancelled,     // the user cancelled a wait; nothing further was sent
};

struct SwitchOutcome {
    SwitchResult result = SwitchResult::kNothingSent;
    int callback_result = 0;  // what the callback returns (0, kSwitchCannotOpen, ...)
    std::string reply;        // the sensor's Ravo answer, when there was one
    std::string open_reason;  // why the port did not open, when a step found it so

    [[nodiscard]] bool done() const {
        return result == SwitchResult::kSwitched || result == SwitchResult::kAlreadyThere;
    }
};

// The narrated switches, for the window and the command line alike: `port` and `address` are
// the parsed texts of the COM port and the Modbus address. To Modbus: "SwitchToModbus!", and
// without the confirmation a Modbus read that checks whether the sensor answers Modbus
// anyway. To Ravo: a probe, the keyword RAVO when the sensor does not answer it, a second
// probe.
SwitchOutcome narrate_switch_to_modbus(app::Session& session, const FieldNumber& port,
                                       const FieldNumber& address);
SwitchOutcome narrate_switch_to_ravo(app::Session& session, const FieldNumber& port,
                                     const FieldNumber& address);

// The callbacks' routines: the main panel's fields, then the narrated switch.
SwitchOutcome switch_to_modbus(app::Session& session);
SwitchOutcome switch_to_ravo(app::Session& session);

// The callbacks: switch_to_modbus_mode returns 0; switch_to_ravo_mode 0, kSwitchCannotOpen or
// kSwitchWriteFailed.
int switch_to_modbus_mode(int panel, int control, int event, void* callback_data, int event_data1,
                          int event_data2);
int switch_to_ravo_mode(int panel, int control, int event, void* callback_data, int event_data1,
                        int event_data2);

void register_mode_switch_callbacks(ui::CallbackRegistry& registry);
