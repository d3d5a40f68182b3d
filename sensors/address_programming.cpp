#include "sensors/address_programming.h"

#include "app/state.h"
#include "modbus/frame.h"
#include "modbus/telegram.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "sensors/main_fields.h"

int program_new_modbus_address(int /*panel*/, int /*control*/, int event,
                               void* /*callback_data*/, int /*event_data1*/,
                               int /*event_data2*/) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    message_box_replace(kProgramAddressHeading);
    // The echo repeats the old address, which is about to be wrong; the reader leaves out its
    // address line once. Set before the exchange, so a failed one leaves it for the next reply.
    skip_address_line = 1;
    int address = 0;
    const bool have_address = parse_modbus_address_field(&address);
    int new_address = 0;
    GetCtrlValAnsi(main_panel, res::MAIN_NEW_ADDRESS_FIELD, &new_address);
    parse_comport_field();
    if (!have_address) {
        message_box_append(kAddressNotANumberText);
        return 0;
    }
    last_status = SendModbusTelegram(com_port, address & 0xFF, modbus::kWriteSingleRegister,
                                     kAddressRegister, static_cast<unsigned>(new_address));
    if (last_status != 0) {
        message_box_append(kProgramAddressSendFailedText);
        return 0;
    }
    int echoed_register = 0;
    int echoed_value = 0;
    last_status = ReceiveModbusTelegram(com_port, &echoed_register, &echoed_value);
    if (last_status != 0) {
        message_box_append(kProgramAddressNoResponseText);
    } else {
        message_box_append(kProgramAddressSuccessText);
    }
    return 0;
}

void register_address_programming_callbacks(ui::CallbackRegistry& registry) {
    registry.add_control("program_new_modbus_address", program_new_modbus_address);
}
