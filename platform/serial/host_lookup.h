#pragma once
// Looking up a device server's name within a deadline. getaddrinfo() cannot be told to give
// up: a resolver that does not answer (a name server gone, a tunnel down) holds its caller for
// as long as the resolver's own time-outs and retries last, a minute and more. So a name is
// looked up on a thread of its own, and the caller waits for it only until its deadline; a
// lookup that comes back later drops what it found and ends. An address written as numbers
// needs no lookup and is taken at once, on the caller's thread.
//
//   serial::HostLookup lookup(target);
//   if (!lookup.wait_until(deadline)) return "did not resolve in time";
//   if (lookup.error() != 0) return ::gai_strerror(lookup.error());
//   for (const serial::HostAddress& a : lookup.addresses()) try_to_connect(a);

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/sockets.h"

namespace serial {

struct TcpTarget;

struct HostAddress {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// A lookup in the manner of getaddrinfo() (a stream socket, the service as a number): 0 and
// the addresses, or an EAI_ code. Tests put in one that does not answer.
using Resolver = int (*)(const std::string& host, const std::string& service,
                         std::vector<HostAddress>& found);

// The system's resolver, getaddrinfo().
int system_resolver(const std::string& host, const std::string& service,
                    std::vector<HostAddress>& found);

class HostLookup {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts the lookup.
    explicit HostLookup(const TcpTarget& target, Resolver resolver = system_resolver);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;
    HostLookup(HostLookup&&) noexcept;
    HostLookup& operator=(HostLookup&&) noexcept;

    // True once the answer is in, waiting for it until `deadline` at most.
    bool wait_until(Clock::time_point deadline);

    // Once the answer is in: 0 or the EAI_ code of the failure, and the addresses found.
    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] const std::vector<HostAddress>& addresses() const { return addresses_; }

  private:
    struct Pending;  // shared with the lookup's thread, which may outlive this object
    std::shared_ptr<Pending> pending_;
    bool answered_ = false;
    int error_ = 0;
    std::vector<HostAddress> addresses_;
};

}  // namespace serial
