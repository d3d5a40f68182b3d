// The Modbus master on a port that is a Modbus TCP gateway, against a gateway played by a
// thread on a loopback socket: the request goes out in the MBAP form, and a reply is taken
// only when its header answers that request, however the stream cuts it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "modbus/master.h"
#include "modbus/tcp_frame.h"
#include "tests/modbus/lying_replies.h"
#include "tests/support/temp_env.h"

namespace {

using modbus::Outcome;
using Bytes = std::vector<uint8_t>;

constexpr int kPort = 6;

// A socket listening on a free loopback port with room for `backlog` unaccepted connects;
// `where` is its address.
int listen_on_loopback(int backlog, sockaddr_in& where) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    where = {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        ADD_FAILURE() << "no loopback listener";
    }
    return fd;
}

// What the gateway sends back for one request: pieces, each written on its own after a pause,
// so that the master meets them in separate reads.
struct Piece {
    Bytes bytes;
    std::chrono::milliseconds pause_before{0};
};
using Answer = std::function<std::vector<Piece>(const Bytes& request)>;

// Accepts one connection after another (the master opens one per exchange), reads each whole
// request as its header sizes it, records it and writes the answer's pieces.
class ScriptedGateway {
  public:
    explicit ScriptedGateway(Answer answer) : answer_(std::move(answer)) {
        sockaddr_in where{};
        listen_fd_ = listen_on_loopback(4, where);
        url_ = "modbus-tcp://127.0.0.1:" + std::to_string(ntohs(where.sin_port));
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }

    ~ScriptedGateway() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
        thread_.join();
        ::close(listen_fd_);
        ::close(wake_fd_);
    }

    const std::string& url() const { return url_; }

    std::vector<Bytes> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Waits for `fd` to be readable; false once the test ends.
    bool wait_readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
    }

    bool read_exact(int fd, Bytes& into, size_t count) const {
        while (count > 0) {
            uint8_t buf[256];
            if (!wait_readable(fd)) {
                return false;
            }
            const ssize_t got = ::read(fd, buf, std::min(count, sizeof buf));
            if (got <= 0) {
                return false;
            }
            into.insert(into.end(), buf, buf + got);
            count -= static_cast<size_t>(got);
        }
        return true;
    }

    void run() {
        while (wait_readable(listen_fd_)) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            Bytes request;
            while (read_exact(client, request, 7) &&
                   read_exact(client, request, ((request[4] << 8) | request[5]) - 1u)) {
                {
                    const std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                for (const Piece& p : answer_(request)) {
                    std::this_thread::sleep_for(p.pause_before);
                    [[maybe_unused]] const ssize_t n =
                        ::send(client, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
                }
                request.clear();
            }
            ::close(client);
        }
    }

    Answer answer_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::string url_;
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

// The reply to a read of one register at unit 1, value 100, with the request's transaction.
Bytes reply100(const Bytes& request) {
    return {request[0], request[1], 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x00, 0x64};
}

constexpr std::chrono::milliseconds kApart{30};

struct ReplyCase {
    const char* name;
    Answer answer;
    Outcome outcome;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class MasterOverModbusTcp : public ::testing::TestWithParam<ReplyCase> {
  protected:
    test_support::PortFolder ports_;
    modbus::LineSettings line_{.port = kPort, .parity = modbus::Parity::kEven, .timeout = 0.3};
};

TEST_P(MasterOverModbusTcp, TakesAReplyOnlyWhenItsHeaderAnswersTheRequest) {
    ScriptedGateway gateway(GetParam().answer);
    ports_.server(kPort, gateway.url());
    const modbus::Result r = modbus::read_register(line_, 1, 0);
    EXPECT_EQ(r.outcome, GetParam().outcome) << modbus::to_string(r.outcome);
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(r.request, gateway.requests()[0]);
    if (r.outcome == Outcome::kOk) {
        EXPECT_EQ(r.values, std::vector<uint16_t>{100});
        EXPECT_EQ(r.reply, reply100(r.request));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MasterOverModbusTcp,
    ::testing::Values(
        ReplyCase{"Whole", [](const Bytes& q) { return std::vector<Piece>{{reply100(q)}}; },
                  Outcome::kOk},
        ReplyCase{"HeaderThenPdu",
                  [](const Bytes& q) {
                      const Bytes r = reply100(q);
                      return std::vector<Piece>{{Bytes(r.begin(), r.begin() + 7)},
                                                {Bytes(r.begin() + 7, r.end()), kApart}};
                  },
                  Outcome::kOk},
        ReplyCase{"CutInsideTheHeader",
                  [](const Bytes& q) {
                      const Bytes r = reply100(q);
                      return std::vector<Piece>{{Bytes(r.begin(), r.begin() + 3)},
                                                {Bytes(r.begin() + 3, r.begin() + 9), kApart},
                                                {Bytes(r.begin() + 9, r.end()), kApart}};
                  },
                  Outcome::kOk},
        ReplyCase{"WrongTransaction",
                  [](const Bytes& q) {
                      Bytes r = reply100(q);
                      r[1] ^= 0x01;
                      return std::vector<Piece>{{r}};
                  },
                  Outcome::kBadHeader},
        ReplyCase{"ProtocolNotModbus",
                  [](const Bytes& q) {
                      Bytes r = reply100(q);
                      r[3] = 0x01;
                      return std::vector<Piece>{{r}};
                  },
                  Outcome::kBadHeader},
        ReplyCase{"LengthPromisesMoreThanComes",
                  [](const Bytes& q) {
                      Bytes r = reply100(q);
                      r.pop_back();
                      return std::vector<Piece>{{r}};
                  },
                  Outcome::kShortReply},
        ReplyCase{"Silence", [](const Bytes&) { return std::vector<Piece>{}; }, Outcome::kNoReply},
        ReplyCase{
            "Exception",
            [](const Bytes& q) {
                return std::vector<Piece>{{{q[0], q[1], 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x02}}};
            },
            Outcome::kException}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// A gateway's reply whose header answers the request but whose PDU does not: each lie of the
// table reaches the checks of what the reply says, since the header gives its length.
class LyingDeviceBehindAGateway : public ::testing::TestWithParam<lying_replies::Case> {};

TEST_P(LyingDeviceBehindAGateway, ItsReplyIsTakenOnlyWhenItAnswersTheRequest) {
    const lying_replies::Case& c = GetParam();
    ScriptedGateway gateway([&c](const Bytes& q) {
        return std::vector<Piece>{
            {modbus::rtu_to_tcp(c.reply, static_cast<uint16_t>((q[0] << 8) | q[1]))}};
    });
    test_support::PortFolder ports;
    ports.server(kPort, gateway.url());
    const modbus::LineSettings line{.port = kPort, .timeout = 0.3};
    const modbus::Result r = lying_replies::ask(line, c.request);
    EXPECT_EQ(r.outcome, c.behind_gateway) << modbus::to_string(r.outcome);
    if (c.behind_gateway == Outcome::kWrongReply) {
        EXPECT_EQ(r.mismatch, c.mismatch);
    }
    EXPECT_EQ(r.values, c.behind_gateway == Outcome::kOk ? c.values : std::vector<uint16_t>{});
}

INSTANTIATE_TEST_SUITE_P(Replies, LyingDeviceBehindAGateway,
                         ::testing::ValuesIn(lying_replies::cases()),
                         [](const ::testing::TestParamInfo<lying_replies::Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(MasterOverModbusTcpRequests, AreMbapWithANewTransactionEach) {
    test_support::PortFolder ports;
    ScriptedGateway gateway([](const Bytes& q) { return std::vector<Piece>{{reply100(q)}}; });
    ports.server(kPort, gateway.url());
    const modbus::LineSettings line{.port = kPort, .timeout = 0.5};
    ASSERT_TRUE(modbus::read_register(line, 1, 0).ok());
    ASSERT_TRUE(modbus::read_register(line, 1, 0).ok());
    const std::vector<Bytes> sent = gateway.requests();
    ASSERT_EQ(sent.size(), 2u);
    // Header (protocol 0, six bytes follow), unit 1, function 3, register 0, count 1: no CRC.
    const Bytes after_transaction{0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    for (const Bytes& q : sent) {
        EXPECT_EQ(Bytes(q.begin() + 2, q.end()), after_transaction);
    }
    const unsigned first = (sent[0][0] << 8) | sent[0][1];
    const unsigned second = (sent[1][0] << 8) | sent[1][1];
    EXPECT_EQ(second, (first + 1) & 0xFFFF);
}

// A server whose accept queue is full: the kernel answers no further connect, which then
// waits as one to a host that is gone does.
class FullServer {
  public:
    FullServer() {
        sockaddr_in where{};
        listen_fd_ = listen_on_loopback(0, where);
        url_ = "modbus-tcp://127.0.0.1:" + std::to_string(ntohs(where.sin_port));
        // Connects nobody accepts, until one of them is left hanging.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) {
                return;
            }
        }
        ADD_FAILURE() << "the accept queue never filled";
    }
    ~FullServer() {
        for (const int fd : fillers_) {
            ::close(fd);
        }
        ::close(listen_fd_);
    }
    FullServer(const FullServer&) = delete;
    FullServer& operator=(const FullServer&) = delete;
    const std::string& url() const { return url_; }

  private:
    int listen_fd_ = -1;
    std::vector<int> fillers_;
    std::string url_;
};

// The exchange's time-out bounds the connect of its open as well, not the serial layer's
// default of 5 s: `read --timeout 0.5` to a gateway that does not answer ends in about that.
TEST(MasterOverModbusTcpOpen, AConnectThatHangsEndsAtTheExchangesTimeOut) {
    test_support::PortFolder ports;
    const FullServer server;
    ports.server(kPort, server.url());
    const auto start = std::chrono::steady_clock::now();
    const modbus::Result r = modbus::read_register(
        {.port = kPort, .parity = modbus::Parity::kEven, .timeout = 0.5}, 1, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.outcome, Outcome::kCannotOpen) << modbus::to_string(r.outcome);
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the layer's 5 s, not the 0.5 s asked";
}

}  // namespace
