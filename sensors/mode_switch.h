#pragma once
// Switching a sensor between the Ravo protocol and Modbus RTU, each switch followed by a
// check, narrated step by step in the message box.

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

// Sends "SwitchToModbus!"; without the confirmation, checks with a Modbus read whether the
// sensor answers Modbus anyway. Returns 0.
int switch_to_modbus_mode(int panel, int control, int event, void* callback_data,
                          int event_data1, int event_data2);

// Probes with "GetFirmwareVersion!"; when the sensor does not answer in Ravo, writes the
// keyword "RAVO" into its registers 5 and 6 (function 16, even parity) and probes again.
// Returns 0, kSwitchCannotOpen or kSwitchWriteFailed.
int switch_to_ravo_mode(int panel, int control, int event, void* callback_data,
                        int event_data1, int event_data2);

void register_mode_switch_callbacks(ui::CallbackRegistry& registry);
