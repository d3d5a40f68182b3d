#include "tests/support/libmodbus_slave.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace test_support {
namespace {

// How often a serving thread wakes to see whether the test is over, in microseconds.
constexpr int kWakeMicroseconds = 50'000;

[[noreturn]] void fail(modbus_t* ctx) {
    const std::string why = modbus_strerror(errno);
    if (ctx != nullptr) {
        modbus_free(ctx);
    }
    throw std::runtime_error("libmodbus: " + why);
}

}  // namespace

LibmodbusTablesServed::LibmodbusTablesServed(const LibmodbusTables& t)
    : map_(modbus_mapping_new(t.coils, t.discrete, t.holding, t.input)) {
    if (map_ == nullptr) {
        throw std::runtime_error("libmodbus: " + std::string(modbus_strerror(errno)));
    }
}

LibmodbusTablesServed::~LibmodbusTablesServed() {
    modbus_mapping_free(map_);
}

uint16_t LibmodbusTablesServed::holding(int index) const {
    std::lock_guard lock(mutex_);
    return map_->tab_registers[index];
}

void LibmodbusTablesServed::set_holding(int index, uint16_t value) {
    std::lock_guard lock(mutex_);
    map_->tab_registers[index] = value;
}

uint16_t LibmodbusTablesServed::input(int index) const {
    std::lock_guard lock(mutex_);
    return map_->tab_input_registers[index];
}

void LibmodbusTablesServed::set_input(int index, uint16_t value) {
    std::lock_guard lock(mutex_);
    map_->tab_input_registers[index] = value;
}

bool LibmodbusTablesServed::coil(int index) const {
    std::lock_guard lock(mutex_);
    return map_->tab_bits[index] != 0;
}

void LibmodbusTablesServed::set_coil(int index, bool on) {
    std::lock_guard lock(mutex_);
    map_->tab_bits[index] = on ? 1 : 0;
}

bool LibmodbusTablesServed::discrete(int index) const {
    std::lock_guard lock(mutex_);
    return map_->tab_input_bits[index] != 0;
}

void LibmodbusTablesServed::set_discrete(int index, bool on) {
    std::lock_guard lock(mutex_);
    map_->tab_input_bits[index] = on ? 1 : 0;
}

void LibmodbusTablesServed::answer(modbus_t* ctx, const uint8_t* query, int size) {
    std::lock_guard lock(mutex_);
    // Counted before the reply goes out: a master that has the reply may finish, and its test
    // ask for the count, while this thread has not been scheduled again since it wrote.
    ++requests_;
    modbus_reply(ctx, query, size, map_);
}

LibmodbusSlave::LibmodbusSlave(const std::string& device, int slave_id, int registers)
    : LibmodbusSlave(device, slave_id, LibmodbusTables{.holding = registers}) {}

LibmodbusSlave::LibmodbusSlave(const std::string& device, int slave_id,
                               const LibmodbusTables& tables)
    : LibmodbusTablesServed(tables), ctx_(modbus_new_rtu(device.c_str(), 9600, 'E', 8, 1)) {
    if (ctx_ == nullptr || modbus_set_slave(ctx_, slave_id) != 0 || modbus_connect(ctx_) != 0) {
        fail(ctx_);
    }
    modbus_set_indication_timeout(ctx_, 0, kWakeMicroseconds);
    thread_ = std::thread([this] { serve(); });
}

LibmodbusSlave::~LibmodbusSlave() {
    stop_ = true;
    thread_.join();
    modbus_close(ctx_);
    modbus_free(ctx_);
}

void LibmodbusSlave::serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
        const int size = modbus_receive(ctx_, query);
        if (size > 0) {
            answer(ctx_, query, size);
        }
        // 0: a request for another slave; -1: the idle wake-up, or a damaged request, which
        // a slave leaves unanswered.
    }
}

LibmodbusTcpSlave::LibmodbusTcpSlave(const LibmodbusTables& tables)
    : LibmodbusTablesServed(tables), ctx_(modbus_new_tcp("127.0.0.1", 0)) {
    if (ctx_ == nullptr) {
        fail(ctx_);
    }
    // Port 0: the system picks a free one, which the listening socket then tells.
    listen_fd_ = modbus_tcp_listen(ctx_, 1);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (listen_fd_ < 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
        }
        fail(ctx_);
    }
    url_ = "modbus-tcp://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
    modbus_set_indication_timeout(ctx_, 0, kWakeMicroseconds);
    thread_ = std::thread([this] { serve(); });
}

LibmodbusTcpSlave::~LibmodbusTcpSlave() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    modbus_free(ctx_);
}

void LibmodbusTcpSlave::serve() {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        int socket = listen_fd_;
        if (::poll(&waiting, 1, kWakeMicroseconds / 1000) != 1 ||
            modbus_tcp_accept(ctx_, &socket) < 0) {
            continue;
        }
        while (!stop_) {
            const int size = modbus_receive(ctx_, query);
            if (size > 0) {
                answer(ctx_, query, size);
            } else if (size < 0 && errno != ETIMEDOUT) {
                break;  // the client has gone (or sent what is no request): the next one
            }
        }
        modbus_close(ctx_);  // the client's socket, which accept made the context's own
    }
}

}  // namespace test_support
