#pragma once
// A serial device server that serves one client at a time, as most do: it accepts the next
// connection only once the last one has closed, and plays a Modbus slave behind each, answering
// every whole request as `answer` says. It counts the connections it accepted, so a test can
// tell how many a command made.
//
//   OneClientServer server([](const modbus::Request& r) { return reply_to(r); });
//   ports.server(3, server.url());
//   ... fieldprobe read KV42 all --port 3 ...
//   EXPECT_EQ(server.connections(), 1);

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/scripted_peer.h"

namespace test_support {

class OneClientServer {
  public:
    // Listens on 127.0.0.1, on a port the system picks, and serves until destroyed.
    explicit OneClientServer(ModbusAnswer answer);
    ~OneClientServer();
    OneClientServer(const OneClientServer&) = delete;
    OneClientServer& operator=(const OneClientServer&) = delete;

    // tcp://127.0.0.1:PORT, for a port folder entry.
    const std::string& url() const { return url_; }

    // Connections accepted so far.
    int connections() const;
    // Whole requests received so far, over every connection.
    std::size_t requests() const;
    // Whether a client is connected now (its connection has not been seen to close).
    bool serving() const;

  private:
    void run();
    // Serves one connection until the client closes it (true) or the server stops (false).
    bool serve(int client);

    ModbusAnswer answer_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // an eventfd the destructor signals
    std::string url_;

    mutable std::mutex mutex_;
    int connections_ = 0;
    std::size_t requests_ = 0;
    bool serving_ = false;

    std::thread thread_;
};

}  // namespace test_support
