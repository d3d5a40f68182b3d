#pragma once
// Writes a new Modbus address into the connected sensor (the address programming engine),
// reported in the message box: the request, the sensor's echo and the outcome.

#include "app/main_fields.h"
#include "modbus/master.h"

namespace app {
class Session;
}
namespace ui {
class CallbackRegistry;
}

inline constexpr const char* kProgramAddressHeading =
    "Program new Modbus-Address to sensor using Modbus-Protocol...\n\n";
inline constexpr const char* kProgramAddressSendFailedText =
    "Error: Please check ComPort and connections to sensor!";
inline constexpr const char* kProgramAddressNoResponseText =
    "Error during programming new address! No response from sensor!";
inline constexpr const char* kProgramAddressSuccessText =
    "Successfully programmed new Modbus address!\n\n";
// Address 0 reaches every sensor on the line at once, and none of them answers: each would take
// the new address while a transcript of a plain write said that nothing had changed. The
// command line refuses it without --broadcast, the window asks first; nothing is sent then.
inline constexpr const char* kProgramAddressBroadcastText =
    "Error: Modbus address 0 reaches every sensor on the line! Please enter the address the "
    "sensor answers at now (Find sensor... tells it).\n\n";
inline constexpr const char* kProgramAddressBroadcastDeclinedText =
    "Nothing sent: address 0 would have reached every sensor on the line.\n\n";

// The question the window asks before a broadcast; {} is the new address.
inline constexpr const char* kBroadcastQuestion =
    "Address 0 reaches every sensor on this line: all of them will take address {}. Continue?";

// What the operation did: nothing sent (a field held no usable number), the exchange, or a
// broadcast with its check at the new address.
struct ProgramOutcome {
    bool sent = false;
    int new_address = 0;
    modbus::Result result;  // the write; for a broadcast, the check at the new address
    bool broadcast = false;

    // The sensor echoed the request: it answers at the new address from now on.
    [[nodiscard]] bool confirmed() const { return sent && !broadcast && result.accepted(); }
    // After a broadcast: a sensor answers at the new address.
    [[nodiscard]] bool answers_after_broadcast() const {
        return sent && broadcast && result.accepted();
    }
};

// The narrated programming, for the window and the command line alike: `port` and `address`
// are the parsed texts of the COM port and the Modbus address.
ProgramOutcome narrate_program_address(app::Session& session, const FieldNumber& port,
                                       const FieldNumber& address, int new_address);

// Address 0 meant: the new address to every sensor on the line, then a read at the new
// address to tell whether a sensor answers there.
ProgramOutcome narrate_broadcast_address(app::Session& session, const FieldNumber& port,
                                         int new_address);

// The callback's routine: the main panel's fields, then the narrated programming. Address 0
// asks first; declined, nothing is sent.
ProgramOutcome program_address(app::Session& session);

int program_new_modbus_address(int panel, int control, int event, void* callback_data,
                               int event_data1, int event_data2);

void register_address_programming_callbacks(ui::CallbackRegistry& registry);
