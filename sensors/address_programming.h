#pragma once
// Writes a new Modbus address into the connected sensor: function 6 on register 4, then the
// sensor's eight-byte echo, reported in the message box.

namespace ui {
class CallbackRegistry;
}

inline constexpr int kAddressRegister = 4;

inline constexpr const char* kProgramAddressHeading =
    "Program new Modbus-Address to sensor using Modbus-Protocol...\n\n";
inline constexpr const char* kProgramAddressSendFailedText =
    "Error: Please check ComPort and connections to sensor!";
inline constexpr const char* kProgramAddressNoResponseText =
    "Error during programming new address! No response from sensor!";
inline constexpr const char* kProgramAddressSuccessText =
    "Successfully programmed new Modbus address!\n\n";

int program_new_modbus_address(int panel, int control, int event, void* callback_data,
                               int event_data1, int event_data2);

void register_address_programming_callbacks(ui::CallbackRegistry& registry);
