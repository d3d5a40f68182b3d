#pragma once
// A Modbus RTU slave that no one here wrote: libmodbus serving a block of holding registers
// on a device path (the slave side of a PtyPair, joined to our line by a PtyRelay), answering
// on its own thread until destroyed.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

namespace test_support {

class LibmodbusSlave {
  public:
    // Throws std::runtime_error when libmodbus cannot open `device`.
    LibmodbusSlave(const std::string& device, int slave_id, int registers);
    ~LibmodbusSlave();
    LibmodbusSlave(const LibmodbusSlave&) = delete;
    LibmodbusSlave& operator=(const LibmodbusSlave&) = delete;

    uint16_t holding(int index) const;
    void set_holding(int index, uint16_t value);

  private:
    void serve();

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test_support
