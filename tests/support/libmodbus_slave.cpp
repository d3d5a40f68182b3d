#include "tests/support/libmodbus_slave.h"

#include <modbus.h>

#include <cerrno>
#include <stdexcept>

namespace test_support {

LibmodbusSlave::LibmodbusSlave(const std::string& device, int slave_id, int registers)
    : ctx_(modbus_new_rtu(device.c_str(), 9600, 'E', 8, 1)),
      map_(modbus_mapping_new(0, 0, registers, 0)) {
    if (ctx_ == nullptr || map_ == nullptr || modbus_set_slave(ctx_, slave_id) != 0 ||
        modbus_connect(ctx_) != 0) {
        const std::string why = modbus_strerror(errno);
        if (ctx_ != nullptr) {
            modbus_free(ctx_);
        }
        if (map_ != nullptr) {
            modbus_mapping_free(map_);
        }
        throw std::runtime_error("libmodbus: " + why);
    }
    // Wake now and then to see whether the test is over.
    modbus_set_indication_timeout(ctx_, 0, 50'000);
    thread_ = std::thread([this] { serve(); });
}

LibmodbusSlave::~LibmodbusSlave() {
    stop_ = true;
    thread_.join();
    modbus_close(ctx_);
    modbus_free(ctx_);
    modbus_mapping_free(map_);
}

uint16_t LibmodbusSlave::holding(int index) const {
    std::lock_guard lock(mutex_);
    return map_->tab_registers[index];
}

void LibmodbusSlave::set_holding(int index, uint16_t value) {
    std::lock_guard lock(mutex_);
    map_->tab_registers[index] = value;
}

void LibmodbusSlave::serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
        const int size = modbus_receive(ctx_, query);
        if (size > 0) {
            std::lock_guard lock(mutex_);
            modbus_reply(ctx_, query, size, map_);
        }
        // 0: a request for another slave; -1: the idle wake-up, or a damaged request, which
        // a slave leaves unanswered.
    }
}

}  // namespace test_support
