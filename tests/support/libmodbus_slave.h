#pragma once
// Modbus slaves that no one here wrote: libmodbus serving the four tables, either in RTU on a
// device path (the slave side of a PtyPair, joined to our line by a PtyRelay) or as a Modbus
// TCP server on loopback, answering on its own thread until destroyed. Tests set and read the
// tables while it serves.
//
//   test_support::LibmodbusTcpSlave slave({.coils = 16, .holding = 32});
//   ports.server(3, slave.url());           // COM3 is now that Modbus TCP server
//   slave.set_holding(0, 1234);
//   ... fieldprobe registers read --port 3 --register 0 ...
//   EXPECT_EQ(slave.requests(), 1);

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

namespace test_support {

// How many coils, discrete inputs, holding and input registers a slave has, from 0; a request
// beyond them gets exception 02.
struct LibmodbusTables {
    int coils = 0;
    int discrete = 0;
    int holding = 0;
    int input = 0;
};

// The tables both slaves serve, guarded against the serving thread.
class LibmodbusTablesServed {
  public:
    uint16_t holding(int index) const;
    void set_holding(int index, uint16_t value);
    uint16_t input(int index) const;
    void set_input(int index, uint16_t value);
    bool coil(int index) const;
    void set_coil(int index, bool on);
    bool discrete(int index) const;
    void set_discrete(int index, bool on);
    // Requests answered so far (exceptions included), each counted by the time its reply can
    // be read.
    int requests() const { return requests_.load(); }

  protected:
    explicit LibmodbusTablesServed(const LibmodbusTables& tables);
    ~LibmodbusTablesServed();
    LibmodbusTablesServed(const LibmodbusTablesServed&) = delete;
    LibmodbusTablesServed& operator=(const LibmodbusTablesServed&) = delete;

    // Answers a request `ctx` has received, as libmodbus does from the tables.
    void answer(modbus_t* ctx, const uint8_t* query, int size);

    modbus_mapping_t* map_ = nullptr;

  private:
    mutable std::mutex mutex_;
    std::atomic<int> requests_{0};
};

class LibmodbusSlave : public LibmodbusTablesServed {
  public:
    // Throws std::runtime_error when libmodbus cannot open `device`. With a number: that many
    // holding registers alone.
    LibmodbusSlave(const std::string& device, int slave_id, int registers);
    LibmodbusSlave(const std::string& device, int slave_id, const LibmodbusTables& tables);
    ~LibmodbusSlave();

  private:
    void serve();

    modbus_t* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// libmodbus's own Modbus TCP server on 127.0.0.1, on a port the system picks: one client at a
// time, the next once the last has closed, any unit id answered.
class LibmodbusTcpSlave : public LibmodbusTablesServed {
  public:
    // Throws std::runtime_error when it cannot listen.
    explicit LibmodbusTcpSlave(const LibmodbusTables& tables);
    ~LibmodbusTcpSlave();

    // modbus-tcp://127.0.0.1:PORT, for a port folder entry.
    const std::string& url() const { return url_; }

  private:
    void serve();

    modbus_t* ctx_ = nullptr;
    int listen_fd_ = -1;
    std::string url_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test_support
