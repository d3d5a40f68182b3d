// COM numbers on a serial device server: the port folder entry, and the serial operations
// over a real loopback connection to a listening socket that the test plays the server on.

#include "platform/serial/tcp_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "modbus/frame.h"
#include "platform/serial/host_lookup.h"
#include "platform/serial/serial.h"
#include "tests/support/one_client_server.h"
#include "tests/support/temp_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 9;
constexpr double kShortTimeout = 0.2;

// A socket on 127.0.0.1 with a port of the system's choosing: listening (a server that
// accepts), or only bound (nobody listens there, so a connect is refused, and no other
// program can take the port meanwhile).
class LoopbackSocket {
  public:
    enum class Kind { kListening, kRefusing };
    explicit LoopbackSocket(Kind kind) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
            (kind == Kind::kRefusing || ::listen(fd_, 2) == 0)) {
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
            port_ = ntohs(a.sin_port);
        }
    }
    ~LoopbackSocket() {
        if (client_ >= 0) {
            ::close(client_);
        }
        ::close(fd_);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

    // The connection the tool made (the kernel completed it already); -1 when none came.
    int client() {
        pollfd p{fd_, POLLIN, 0};
        if (client_ < 0 && ::poll(&p, 1, 5000) == 1) {
            client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return client_;
    }
    // Everything the tool sent, in the one read a single write arrives in.
    Bytes read_once() {
        Bytes got(512);
        pollfd p{client(), POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::recv(client_, got.data(), got.size(), 0) : 0;
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return got;
    }
    void send(const Bytes& bytes) {
        ASSERT_EQ(::send(client(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close_client() {
        ::close(client());
        client_ = -1;
    }

  private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

int open_port(int parity = kParityEven) {
    return OpenComConfig(kPort, "", 9600, parity, 8, 1, 512, 512);
}

Bytes read_bytes(int count) {
    Bytes got;
    for (int i = 0; i < count; ++i) {
        const int b = ComRdByte(kPort);
        if (b < 0) {
            break;
        }
        got.push_back(static_cast<uint8_t>(b));
    }
    return got;
}

struct UrlCase {
    const char* text;
    std::optional<std::string> host;
    const char* service;
};

class TcpUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(TcpUrl, TakesHostAndPortOrNothing) {
    const UrlCase& c = GetParam();
    const std::optional<serial::TcpTarget> t = serial::parse_tcp_url(c.text);
    ASSERT_EQ(t.has_value(), c.host.has_value()) << c.text;
    if (t) {
        EXPECT_EQ(t->host, *c.host);
        EXPECT_EQ(t->service, c.service);
        EXPECT_EQ(t->url(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TcpUrl,
    ::testing::Values(UrlCase{"tcp://192.168.1.30:4001", "192.168.1.30", "4001"},
                      UrlCase{"tcp://moxa-line3.site:950", "moxa-line3.site", "950"},
                      UrlCase{"tcp://[fe80::1]:502", "fe80::1", "502"},
                      UrlCase{"tcp://127.0.0.1:65535", "127.0.0.1", "65535"},
                      UrlCase{"tcp://127.0.0.1:0", std::nullopt, ""},
                      UrlCase{"tcp://127.0.0.1:65536", std::nullopt, ""},
                      UrlCase{"tcp://127.0.0.1:", std::nullopt, ""},
                      UrlCase{"tcp://127.0.0.1", std::nullopt, ""},
                      UrlCase{"tcp://:4001", std::nullopt, ""},
                      UrlCase{"tcp://fe80::1:502", std::nullopt, ""},
                      UrlCase{"tcp://host:40a1", std::nullopt, ""},
                      UrlCase{"udp://127.0.0.1:4001", std::nullopt, ""},
                      UrlCase{"/dev/ttyUSB0", std::nullopt, ""}));

class SerialOverTcp : public ::testing::Test {
  protected:
    void SetUp() override { serial::clear_open_log(); }
    void TearDown() override { CloseCom(kPort); }

    test_support::PortFolder ports_;
};

TEST_F(SerialOverTcp, ARequestGoesOutWholeAndTheReplyComesBackByteByByte) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    ports_.server(kPort, server.url());
    // The server keeps the line settings: even parity is asked for, taken, and recorded.
    ASSERT_EQ(open_port(kParityEven), 0) << serial::last_open_error_text();
    ASSERT_EQ(SetComTime(kPort, kShortTimeout), 0);
    EXPECT_EQ(serial::open_log().back().parity, kParityEven);
    EXPECT_EQ(serial::server_of(kPort), server.url());

    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    for (uint8_t b : request) {
        ASSERT_EQ(ComWrtByte(kPort, b), 1);
    }
    EXPECT_EQ(ComRdByte(kPort), kSerialTimeout);  // sends the request, then nothing comes
    // One segment, not eight: a gap inside a frame would end it on the server's serial side.
    EXPECT_EQ(server.read_once(), request);
    const Bytes reply{0x01, 0x03, 0x02, 0x2F, 0x44, 0xA5, 0x87};
    server.send(reply);
    EXPECT_EQ(read_bytes(static_cast<int>(reply.size())), reply);
    EXPECT_EQ(GetOutQLen(kPort), 0);
}

TEST_F(SerialOverTcp, WhatIsWrittenBeforeAWaitReachesTheServerDuringIt) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    ports_.server(kPort, server.url());
    ASSERT_EQ(open_port(), 0);
    for (char c : std::string("RAVO")) {
        ASSERT_EQ(ComWrtByte(kPort, c), 1);
    }
    Delay(0.01);
    EXPECT_EQ(server.read_once(), (Bytes{'R', 'A', 'V', 'O'}));
}

TEST_F(SerialOverTcp, AServerThatClosesMidReplyIsALineThatWentAway) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    ports_.server(kPort, server.url());
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(SetComTime(kPort, 5.0), 0);
    server.send({0x01, 0x03, 0x02});
    server.close_client();
    EXPECT_EQ(read_bytes(7), (Bytes{0x01, 0x03, 0x02}));
    // Not a time-out: the read after the last byte fails at once, as on a pulled adapter.
    EXPECT_EQ(ComRdByte(kPort), kSerialIoError);
    EXPECT_EQ(ComWrtByte(kPort, 0x01), kSerialIoError);
    EXPECT_EQ(CloseCom(kPort), 0);
}

TEST_F(SerialOverTcp, AServerThatAcceptsAndNeverAnswersTimesOut) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    ports_.server(kPort, server.url());
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(SetComTime(kPort, kShortTimeout), 0);
    ASSERT_EQ(ComWrtByte(kPort, 0x01), 1);
    EXPECT_EQ(ComRdByte(kPort), kSerialTimeout);
    EXPECT_GE(server.client(), 0);
}

TEST_F(SerialOverTcp, ARefusingServerDoesNotOpenAndSaysWhy) {
    LoopbackSocket refusing(LoopbackSocket::Kind::kRefusing);
    ports_.server(kPort, refusing.url());
    EXPECT_EQ(open_port(), kSerialNoDevice);
    EXPECT_NE(serial::last_open_error_text().find("Connection refused"), std::string::npos)
        << serial::last_open_error_text();
    EXPECT_NE(serial::last_open_error_text().find(refusing.url()), std::string::npos);
    EXPECT_FALSE(serial::is_open(kPort));
    // Nothing held on the way out: the lock is free again.
    EXPECT_FALSE(serial::lock_is_held(ports_.path() + "/com9"));
}

TEST_F(SerialOverTcp, AnEntryThatIsNoUrlIsNoDevice) {
    ports_.server(kPort, "192.168.1.30:4001");
    EXPECT_EQ(open_port(), kSerialNoDevice);
    EXPECT_NE(serial::last_open_error_text().find("tcp://HOST:PORT"), std::string::npos);
    EXPECT_EQ(serial::server_of(kPort), "");
}

TEST_F(SerialOverTcp, APortAnotherProgramHoldsIsInUseAndFreeAfterItsClose) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    const std::string lock = ports_.server(kPort, server.url());
    ASSERT_EQ(open_port(), 0);
    EXPECT_TRUE(serial::lock_is_held(lock));
    ASSERT_EQ(CloseCom(kPort), 0);
    EXPECT_FALSE(serial::lock_is_held(lock));

    // Another program's hold is a lock on the same file, which reading it is enough for.
    const int other = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(open_port(), kSerialBusy);
    EXPECT_NE(serial::last_open_error_text().find("in use"), std::string::npos);
    ::close(other);
    EXPECT_EQ(open_port(), 0);
}

// The port folder may be shared by several users (a service account, the technicians). A
// lock file made in it by the first user's open would carry that user's umask, and a link
// planted in its place would have the open create or truncate whatever it points to.
TEST_F(SerialOverTcp, OpeningLocksTheEntryAndMakesNoFileInTheFolder) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    const std::string entry = ports_.server(kPort, server.url());
    ASSERT_EQ(::chmod(entry.c_str(), 0444), 0);  // readable is all a user needs
    const std::string victim = ports_.path() + "/victim";
    { std::ofstream(victim) << "precious\n"; }
    // Where the lock file used to be: one link to a file, one to a path yet to exist.
    ASSERT_EQ(::symlink(victim.c_str(), (entry + ".lock").c_str()), 0);
    const std::string missing = ports_.path() + "/created-by-the-open";
    ports_.server(kPort + 1, server.url());
    ASSERT_EQ(::symlink(missing.c_str(), (ports_.path() + "/com10.lock").c_str()), 0);

    ASSERT_EQ(open_port(), 0) << serial::last_open_error_text();
    EXPECT_TRUE(serial::lock_is_held(entry));
    ASSERT_EQ(OpenComConfig(kPort + 1, "", 9600, kParityEven, 8, 1, 512, 512), 0)
        << serial::last_open_error_text();
    CloseCom(kPort + 1);

    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "precious\n");
    struct stat st {};
    EXPECT_NE(::lstat(missing.c_str(), &st), 0) << "the open created a file through a link";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(ports_.path())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"com10", "com10.lock", "com9", "com9.lock", "victim"}));
}

TEST(ServerProbe, TellsWhichServersAcceptAConnection) {
    LoopbackSocket listening(LoopbackSocket::Kind::kListening);
    LoopbackSocket refusing(LoopbackSocket::Kind::kRefusing);
    const std::vector<std::string> outcome = serial::probe_servers(
        {*serial::parse_tcp_url(listening.url()), *serial::parse_tcp_url(refusing.url())},
        std::chrono::milliseconds(300));
    ASSERT_EQ(outcome.size(), 2u);
    EXPECT_EQ(outcome[0], "");
    EXPECT_NE(outcome[1].find("Connection refused"), std::string::npos) << outcome[1];
}

// One connection per command. Most servers serve one client at a time: a command whose every
// exchange connected anew could be refused or kept waiting by its own last connection.
const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
const Bytes kReadReply{0x01, 0x03, 0x02, 0x2F, 0x44, 0xA5, 0x87};

void write_request() {
    for (uint8_t b : kReadRequest) {
        ASSERT_EQ(ComWrtByte(kPort, b), 1);
    }
}

// Loopback hands a segment over at once; the pause only makes sure that what the server sent
// or closed has reached our side before the step that must see it.
void let_the_network_deliver() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(SerialOverTcp, ExchangesOfOneScopeShareOneConnectionWhichEndsWithTheScope) {
    test_support::OneClientServer server(
        [](const modbus::Request&) { return std::optional<Bytes>(kReadReply); });
    const std::string lock = ports_.server(kPort, server.url());
    {
        serial::KeepConnections command;
        for (int exchange = 0; exchange < 3; ++exchange) {
            {
                // A window operation inside the command: its end keeps what the command keeps.
                serial::KeepConnections operation;
                ASSERT_EQ(open_port(), 0) << serial::last_open_error_text();
                ASSERT_EQ(SetComTime(kPort, kShortTimeout), 0);
                write_request();
                EXPECT_EQ(read_bytes(static_cast<int>(kReadReply.size())), kReadReply);
                ASSERT_EQ(CloseCom(kPort), 0);
            }
            EXPECT_FALSE(serial::is_open(kPort));
            EXPECT_EQ(serial::kept_connections(), 1);
            EXPECT_TRUE(serial::lock_is_held(lock)) << "another program could take the port";
        }
        EXPECT_EQ(serial::open_log().size(), 3u);
    }
    EXPECT_EQ(serial::kept_connections(), 0);
    EXPECT_FALSE(serial::lock_is_held(lock));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests(), 3u);
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (server.serving() && Clock::now() < limit) {
        let_the_network_deliver();
    }
    EXPECT_FALSE(server.serving()) << "the connection outlived the scope";
}

// A server that never stops sending (a line full of noise, a peer that streams) must not hold
// the flush before a request: it drops what had come, not everything that keeps coming.
TEST_F(SerialOverTcp, TheFlushOfAFloodingServerEnds) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    ports_.server(kPort, server.url());
    ASSERT_EQ(open_port(), 0);
    std::atomic<bool> done = false;
    std::thread flood([&server, &done] {
        // Large writes, so that the tool's side never finds its input empty for long.
        const Bytes noise(1 << 18, 0x55);
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (!done && Clock::now() < give_up &&
               ::send(server.client(), noise.data(), noise.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    // Time for the flood to fill what the network holds, as between two rows of a watch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    const int flushed = FlushInQ(kPort);
    const auto took = Clock::now() - start;
    done = true;
    CloseCom(kPort);  // ends a send the flood is blocked in
    flood.join();
    EXPECT_EQ(flushed, 0);
    // The flood lasts 10 s; a flush that waits for it to end would take that long.
    EXPECT_LT(took, std::chrono::seconds(2));
}

struct LateBytesCase {
    const char* name;
    bool before_take_over;  // they come while the connection is kept, or after the next open
    friend std::ostream& operator<<(std::ostream& out, const LateBytesCase& c) {
        return out << c.name;
    }
};

class LateReplyOnAKeptConnection : public SerialOverTcp,
                                   public ::testing::WithParamInterface<LateBytesCase> {};

// A reply too late for its exchange is still on its way when the command's next exchange takes
// the connection over; it must not be read as that exchange's reply.
TEST_P(LateReplyOnAKeptConnection, IsDroppedBeforeTheNextRequest) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    ports_.server(kPort, server.url());
    serial::KeepConnections keep;
    ASSERT_EQ(open_port(), 0);
    ASSERT_GE(server.client(), 0);
    ASSERT_EQ(CloseCom(kPort), 0);
    const Bytes late{0x01, 0x03, 0x02, 0x00, 0x64, 0xB9, 0xAF};
    if (GetParam().before_take_over) {
        server.send(late);
        let_the_network_deliver();
    }
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(SetComTime(kPort, kShortTimeout), 0);
    if (!GetParam().before_take_over) {
        server.send(late);
        let_the_network_deliver();
    }
    write_request();
    EXPECT_EQ(GetOutQLen(kPort), 0);  // the request goes out
    EXPECT_EQ(server.read_once(), kReadRequest);
    server.send(kReadReply);
    EXPECT_EQ(read_bytes(static_cast<int>(kReadReply.size())), kReadReply);
}

INSTANTIATE_TEST_SUITE_P(Serial, LateReplyOnAKeptConnection,
                         ::testing::Values(LateBytesCase{"WhileKept", true},
                                           LateBytesCase{"AfterTheTakeOver", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that restarted between two exchanges closed the kept connection: the next open
// connects anew rather than failing the exchange on the dead one.
TEST_F(SerialOverTcp, AKeptConnectionTheServerClosedIsReplacedByANewOne) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    ports_.server(kPort, server.url());
    serial::KeepConnections keep;
    ASSERT_EQ(open_port(), 0);
    ASSERT_GE(server.client(), 0);
    ASSERT_EQ(CloseCom(kPort), 0);
    server.close_client();
    let_the_network_deliver();
    ASSERT_EQ(open_port(), 0) << serial::last_open_error_text();
    ASSERT_EQ(ComWrtByte(kPort, 0x42), 1);
    EXPECT_EQ(GetOutQLen(kPort), 0);
    EXPECT_EQ(server.read_once(), Bytes{0x42}) << "the byte did not reach a new connection";
}

// A connection whose line failed is closed, not kept: its lock goes with it.
TEST_F(SerialOverTcp, AConnectionThatFailedIsNotKept) {
    LoopbackSocket server(LoopbackSocket::Kind::kListening);
    const std::string lock = ports_.server(kPort, server.url());
    serial::KeepConnections keep;
    ASSERT_EQ(open_port(), 0);
    ASSERT_EQ(SetComTime(kPort, kShortTimeout), 0);
    server.close_client();
    EXPECT_EQ(ComRdByte(kPort), kSerialIoError);
    ASSERT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(serial::kept_connections(), 0);
    EXPECT_FALSE(serial::lock_is_held(lock));
}

// Name servers that do not answer. The lookup's thread waits until the test that started it
// ends, as one waits on a resolver's own time-outs.
std::mutex g_resolver_mutex;
std::condition_variable g_resolver_released;
int g_tests_ended = 0;

int silent_resolver(const std::string&, const std::string&, std::vector<serial::HostAddress>&) {
    std::unique_lock lock(g_resolver_mutex);
    const int started_in = g_tests_ended;
    g_resolver_released.wait(lock, [started_in] { return g_tests_ended != started_in; });
    return EAI_AGAIN;
}

int loopback_resolver(const std::string&, const std::string& service,
                      std::vector<serial::HostAddress>& found) {
    return serial::system_resolver("127.0.0.1", service, found);
}

int unknown_name_resolver(const std::string&, const std::string&,
                          std::vector<serial::HostAddress>&) {
    return EAI_NONAME;
}

// A name for ::1 and 127.0.0.1, in that order, as "localhost" often is: a server that listens
// on IPv4 only refuses the first, and on many systems only once the connect is under way.
int dual_stack_resolver(const std::string&, const std::string& service,
                        std::vector<serial::HostAddress>& found) {
    serial::HostAddress v6;
    auto* a = reinterpret_cast<sockaddr_in6*>(&v6.address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<uint16_t>(std::stoi(service)));
    v6.family = AF_INET6;
    v6.socktype = SOCK_STREAM;
    v6.length = sizeof(sockaddr_in6);
    found.push_back(v6);
    return serial::system_resolver("127.0.0.1", service, found);
}

TEST(ServerProbe, ReachesAServerOnTheSecondAddressOfItsName) {
    LoopbackSocket listening(LoopbackSocket::Kind::kListening);
    serial::TcpTarget target = *serial::parse_tcp_url(listening.url());
    target.host = "line3.plant.example";
    const std::vector<std::string> outcome =
        serial::probe_servers({target}, std::chrono::milliseconds(1000), dual_stack_resolver);
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], "");
}

class SilentNameServer : public ::testing::Test {
  protected:
    void TearDown() override {
        {
            std::lock_guard lock(g_resolver_mutex);
            ++g_tests_ended;
        }
        g_resolver_released.notify_all();
    }
};

// The time-out is the subject: the caller gets its answer at the deadline, not when the
// resolver gives up.
TEST_F(SilentNameServer, ALookupIsGivenUpAtItsDeadline) {
    serial::HostLookup lookup(serial::TcpTarget{"line3.plant.example", "4001"}, silent_resolver);
    const auto start = Clock::now();
    EXPECT_FALSE(lookup.wait_until(start + std::chrono::milliseconds(100)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(SilentNameServer, TheServerListingSaysTheNameDidNotResolveInTime) {
    LoopbackSocket listening(LoopbackSocket::Kind::kListening);
    const auto start = Clock::now();
    const std::vector<std::string> outcome = serial::probe_servers(
        {*serial::parse_tcp_url(listening.url()), serial::TcpTarget{"line3.plant.example", "4001"}},
        std::chrono::milliseconds(300), silent_resolver);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(outcome.size(), 2u);
    EXPECT_EQ(outcome[0], "");
    EXPECT_EQ(outcome[1],
              "The name line3.plant.example (tcp://line3.plant.example:4001) did not resolve "
              "within 300 ms.");
}

struct LookupCase {
    const char* name;
    const char* host;
    serial::Resolver resolver;
    int error;
};

class HostLookupAnswer : public ::testing::TestWithParam<LookupCase> {};

TEST_P(HostLookupAnswer, IsTheResolversOrTheNumbersWritten) {
    const LookupCase& c = GetParam();
    serial::HostLookup lookup(serial::TcpTarget{c.host, "502"}, c.resolver);
    ASSERT_TRUE(lookup.wait_until(Clock::now() + std::chrono::seconds(5)));
    EXPECT_EQ(lookup.error(), c.error);
    EXPECT_EQ(lookup.addresses().empty(), c.error != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, HostLookupAnswer,
    ::testing::Values(
        // An address written as numbers never reaches the resolver, which would refuse it.
        LookupCase{"NumbersNeedNoResolver", "127.0.0.1", unknown_name_resolver, 0},
        LookupCase{"NameFound", "line3.plant.example", loopback_resolver, 0},
        LookupCase{"NameUnknown", "line3.plant.example", unknown_name_resolver, EAI_NONAME}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
