/*
 * Resolves a host and service to socket addresses without holding the caller past its deadline.
 * The constructor first tries the host as a numeric address, and only a name goes on to a detached
 * thread running the resolver. That thread and the object share one Pending block, guarded by its
 * mutex. wait_until() moves the answer from there into the object, so error() and addresses() mean
 * something only after it has returned true.
 */
#include "platform/serial/host_lookup.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/serial/sockets.h"
#include "platform/serial/tcp_port.h"

namespace serial {
namespace {

constexpr int kHintFlags = AI_NUMERICSERV | AI_ADDRCONFIG;

// Appends to `found` without clearing it; on failure `found` is left as it was.
int lookup_with_flags(const std::string& host, const std::string& service, int flags,
                      std::vector<HostAddress>& found) {
    start_sockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        return rc;
    }
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // The copy below must fit in a sockaddr_storage, so a longer address is passed over.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        HostAddress h;
        h.family = a->ai_family;
        h.socktype = a->ai_socktype;
        h.protocol = a->ai_protocol;
        std::memcpy(&h.address, a->ai_addr, a->ai_addrlen);
        h.length = static_cast<socklen_t>(a->ai_addrlen);
        found.push_back(h);
    }
    ::freeaddrinfo(list);
    return 0;
}

}  // namespace

struct HostLookup::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    int error = 0;
    std::vector<HostAddress> addresses;
};

int system_resolver(const std::string& host, const std::string& service,
                    std::vector<HostAddress>& found) {
    return lookup_with_flags(host, service, kHintFlags, found);
}

HostLookup::HostLookup(const TcpTarget& target, Resolver resolver) {
    // An address written as numbers: getaddrinfo() only parses it, which cannot hang.
    const int numeric =
        lookup_with_flags(target.host, target.service, kHintFlags | AI_NUMERICHOST, addresses_);
    if (numeric != EAI_NONAME) {
        answered_ = true;
        error_ = numeric;
        return;
    }
    pending_ = std::make_shared<Pending>();
    try {
        // Captures copies and the shared_ptr, never `this`: the object may be moved or destroyed
        // while the thread runs.
        std::thread([pending = pending_, resolver, host = target.host, service = target.service] {
            std::vector<HostAddress> found;
            // Called without the lock, so a slow resolver cannot block wait_until() on the mutex
            // beyond its deadline.
            const int rc = resolver(host, service, found);
            {
                std::lock_guard lock(pending->mutex);
                pending->done = true;
                pending->error = rc;
                pending->addresses = std::move(found);
            }
            pending->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the lookup fails as a resolver would that cannot work now.
        answered_ = true;
        error_ = EAI_AGAIN;
        pending_.reset();
    }
}

HostLookup::~HostLookup() = default;
HostLookup::HostLookup(HostLookup&&) noexcept = default;
HostLookup& HostLookup::operator=(HostLookup&&) noexcept = default;

// After false it may be called again with a later deadline; after true it returns at once.
bool HostLookup::wait_until(Clock::time_point deadline) {
    if (answered_) {
        return true;
    }
    std::unique_lock lock(pending_->mutex);
    // The predicate covers spurious wake-ups and an answer that came before the wait began, even
    // if the deadline has passed.
    if (!pending_->answered.wait_until(lock, deadline, [this] { return pending_->done; })) {
        return false;
    }
    answered_ = true;
    error_ = pending_->error;
    addresses_ = std::move(pending_->addresses);
    return true;
}

}  // namespace serial
