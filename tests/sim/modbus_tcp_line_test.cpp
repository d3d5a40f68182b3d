// fieldprobe-sim --modbus-tcp as a Modbus TCP gateway in front of its sensors: the tool's
// commands through a port folder entry modbus-tcp://, mbpoll, and a bare socket that sends
// the stream in the pieces a network may cut it into. Real processes and sockets throughout.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/run_process.h"
#include "tests/support/temp_env.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ProcessResult;
using Bytes = std::vector<uint8_t>;

constexpr int kPort = 3;

// A KV42 with its four registers pinned, so that what the tool prints is known.
const std::vector<std::string> kPinnedKv42 = {"--sensor", "KV42@1",   "--set", "1:0=12100",
                                              "--set",    "1:1=2993", "--set", "1:2=1617",
                                              "--set",    "1:3=1888"};
const std::string kReadAllOutput =
    "temperature\t21.00\nvwc\t29.93\npermittivity\t16.17\ncounts\t1888\n";

// fieldprobe-sim --modbus-tcp 127.0.0.1:0 with `options`, its log collected.
class GatewaySim {
  public:
    explicit GatewaySim(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {FIELDPROBE_SIM, "--modbus-tcp", "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        sim_ = std::make_unique<ChildProcess>(argv);
        EXPECT_TRUE(sim_->wait_for(
            [](const ProcessResult& r) { return r.out.find('\n') != std::string::npos; }, 10));
        url_ = sim_->so_far().out.substr(0, sim_->so_far().out.find('\n'));
        port_ = static_cast<uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1)));
    }

    const std::string& url() const { return url_; }
    uint16_t port() const { return port_; }

    // The log's request lines so far, after waiting for output a little (lines come as the
    // simulator writes them).
    std::vector<std::string> log_lines(const std::string& kind) {
        sim_->wait_for([](const ProcessResult&) { return false; }, 1);
        std::vector<std::string> lines;
        const std::string& err = sim_->so_far().err;
        for (size_t at = 0; at < err.size();) {
            size_t end = err.find('\n', at);
            end = end == std::string::npos ? err.size() : end;
            const std::string line = err.substr(at, end - at);
            if (line.find(" " + kind + " ") != std::string::npos) {
                lines.push_back(line);
            }
            at = end + 1;
        }
        return lines;
    }

  private:
    std::unique_ptr<ChildProcess> sim_;
    std::string url_;
    uint16_t port_ = 0;
};

class ModbusTcpLine : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_ = std::make_unique<GatewaySim>(kPinnedKv42);
        ports_.server(kPort, sim_->url());
    }

    ProcessResult fieldprobe(std::vector<std::string> args) {
        args.insert(args.begin(), FIELDPROBE_CLI);
        return testing_support::run_process(
            args, {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}});
    }

    test_support::PortFolder ports_;
    test_support::TempDir config_;
    std::unique_ptr<GatewaySim> sim_;
};

TEST_F(ModbusTcpLine, PrintsTheModbusTcpAddressItListensOn) {
    EXPECT_EQ(sim_->url().rfind("modbus-tcp://127.0.0.1:", 0), 0u) << sim_->url();
    EXPECT_NE(sim_->port(), 0);
}

TEST_F(ModbusTcpLine, ReadAllGivesThePinnedValues) {
    const ProcessResult r = fieldprobe({"read", "KV42", "all", "--port", "3", "--address", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kReadAllOutput);
}

TEST_F(ModbusTcpLine, TranscriptShowsMbapFramesWithRisingTransactions) {
    const ProcessResult r =
        fieldprobe({"read", "KV42", "temperature", "--port", "3", "--address", "1", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("value"), "21.00");
    const std::string transcript = j.at("transcript");
    // Transaction, protocol 0, six bytes follow, unit 1, function 3, register 0, count 1: no
    // CRC after it. The reply: five bytes follow, two data bytes 12100 = 0x2F44.
    const std::vector<std::string> rx = sim_->log_lines("rx");
    const std::vector<std::string> tx = sim_->log_lines("tx");
    ASSERT_EQ(rx.size(), 1u);
    ASSERT_EQ(tx.size(), 1u);
    const std::string request = rx[0].substr(rx[0].find(" rx ") + 4);
    const std::string reply = tx[0].substr(tx[0].find(" tx ") + 4, 32);
    EXPECT_EQ(request.substr(6), "00 00 00 06 01 03 00 00 00 01") << request;
    EXPECT_EQ(reply.substr(6), "00 00 00 05 01 03 02 2F 44") << reply;
    EXPECT_NE(transcript.find(request), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(reply), std::string::npos) << transcript;
    // The unit behind the header, not the first byte of the frame.
    EXPECT_NE(transcript.find("Sensor address: 1\n"), std::string::npos) << transcript;

    // read ... all is four exchanges on one connection, each with the next transaction.
    ASSERT_EQ(fieldprobe({"read", "KV42", "all", "--port", "3", "--address", "1"}).exit_code, 0);
    const std::vector<std::string> all = sim_->log_lines("rx");
    ASSERT_EQ(all.size(), 5u);
    unsigned previous = 0;
    for (size_t i = 1; i < all.size(); ++i) {
        const std::string bytes = all[i].substr(all[i].find(" rx ") + 4);
        const unsigned transaction =
            std::stoul(bytes.substr(0, 2) + bytes.substr(3, 2), nullptr, 16);
        if (i > 1) {
            EXPECT_EQ(transaction, previous + 1) << all[i];
        }
        previous = transaction;
    }
}

TEST_F(ModbusTcpLine, ScanFindsTheSensorWithoutARavoProbe) {
    const ProcessResult r = fieldprobe({"scan", "--port", "3", "--from", "1", "--to", "3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("1\t", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("ravo"), std::string::npos) << r.out;
    // One Modbus TCP request per address (the one that answers is asked again to confirm),
    // and nothing else on the stream.
    const std::vector<std::string> rx = sim_->log_lines("rx");
    EXPECT_EQ(rx.size(), 4u);
    for (const std::string& line : rx) {
        EXPECT_NE(line.find(" rx ", 0), std::string::npos);
        EXPECT_EQ(line.find("no Modbus TCP header"), std::string::npos) << line;
    }
}

TEST_F(ModbusTcpLine, SetAddressThenReadsAtTheNewUnit) {
    const ProcessResult set = fieldprobe({"set-address", "7", "--port", "3", "--address", "1"});
    EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
    const ProcessResult r = fieldprobe({"read", "KV42", "all", "--port", "3", "--address", "7"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kReadAllOutput);
}

TEST_F(ModbusTcpLine, WatchSamplesThroughTheGateway) {
    const ProcessResult r = fieldprobe({"watch", "KV42", "all", "--port", "3", "--address", "1",
                                        "--count", "3", "--interval", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    size_t rows = 0;
    for (size_t at = r.out.find(",21.00,29.93,16.17,1888"); at != std::string::npos;
         at = r.out.find(",21.00,29.93,16.17,1888", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 3u) << r.out;
}

TEST_F(ModbusTcpLine, CommissionMovesThePluggedSensor) {
    const ProcessResult r = fieldprobe({"commission", "--port", "3", "--type", "KV42", "--first",
                                        "10", "--count", "1", "--timeout", "0.5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "sensor 1 at address 10: temperature 21.00 \xC2\xB0"
              "C, vwc 29.93 %, permittivity 16.17, counts 1888 counts\n");
}

// The protocol switches and the Ravo exchanges cannot pass a Modbus TCP gateway: the command
// stops before a byte goes out, as for a port that does not open, and says why.
class RefusedOnModbusTcp : public ModbusTcpLine,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(RefusedOnModbusTcp, AtOnceWithTheReasonAndNothingSent) {
    const ProcessResult r = fieldprobe(GetParam());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Error: Cannot open specified ComPort!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Modbus TCP"), std::string::npos) << r.err;
    EXPECT_TRUE(sim_->log_lines("rx").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RefusedOnModbusTcp,
    ::testing::Values(std::vector<std::string>{"to-ravo", "--port", "3", "--address", "1"},
                      std::vector<std::string>{"to-modbus", "--port", "3", "--address", "1"}));

#ifdef MBPOLL_PROGRAM
TEST_F(ModbusTcpLine, MbpollReadsThePinnedRegisters) {
    const ProcessResult r = testing_support::run_process(
        {MBPOLL_PROGRAM, "-m", "tcp", "-p", std::to_string(sim_->port()), "-a", "1", "-t", "4",
         "-r", "0", "-c", "4", "-0", "-1", "127.0.0.1"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[0]: \t12100\n[1]: \t2993\n[2]: \t1617\n[3]: \t1888\n"),
              std::string::npos)
        << r.out;
}
#endif

TEST(ModbusTcpOptions, MistakesExitWithTwoAndNameTheOption) {
    const std::vector<std::vector<std::string>> mistakes = {
        {"--modbus-tcp", "127.0.0.1"},
        {"--modbus-tcp", "127.0.0.1:0", "--tcp", "127.0.0.1:0"},
        {"--modbus-tcp", "127.0.0.1:0", "--com", "3"},
    };
    for (const std::vector<std::string>& args : mistakes) {
        std::vector<std::string> argv = {FIELDPROBE_SIM};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = testing_support::run_process(argv, {}, 10);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find("--modbus-tcp"), std::string::npos) << r.err;
    }
}

// A bare client on the gateway's port.
class Client {
  public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const Bytes& bytes) {
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // What arrives until `count` bytes are in or the stream is quiet for `quiet`.
    Bytes receive(size_t count, std::chrono::milliseconds quiet = std::chrono::milliseconds(2000)) {
        Bytes got;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
                break;
            }
            uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

  private:
    int fd_ = -1;
};

// Read one register from 0 at `unit`, transaction `t`.
Bytes read_request(uint16_t t, uint8_t unit) {
    return {static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t), 0, 0, 0, 6, unit, 3, 0, 0, 0, 1};
}
// Its reply from the pinned KV42: 12100.
Bytes read_reply(uint16_t t) {
    return {static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t), 0, 0, 0, 5, 1, 3, 2, 0x2F, 0x44};
}

TEST_F(ModbusTcpLine, RequestsAreTakenWholeHoweverTheStreamCutsThem) {
    Client c(sim_->port());
    // Two requests in one write: two replies, each with its own transaction.
    Bytes two = read_request(0x0102, 1);
    const Bytes second = read_request(0x0103, 1);
    two.insert(two.end(), second.begin(), second.end());
    c.send(two);
    Bytes both = read_reply(0x0102);
    const Bytes second_reply = read_reply(0x0103);
    both.insert(both.end(), second_reply.begin(), second_reply.end());
    EXPECT_EQ(c.receive(both.size()), both);

    // One request a byte at a time, over several reads.
    for (uint8_t b : read_request(0xBEEF, 1)) {
        c.send({b});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(c.receive(11), read_reply(0xBEEF));
}

TEST_F(ModbusTcpLine, NoSensorAtTheUnitIsSilenceAndTheConnectionServesOn) {
    Client c(sim_->port());
    c.send(read_request(1, 9));
    EXPECT_TRUE(c.receive(1, std::chrono::milliseconds(300)).empty());
    c.send(read_request(2, 1));
    EXPECT_EQ(c.receive(11), read_reply(2));
}

TEST_F(ModbusTcpLine, AClientThatLeavesLetsTheNextOneIn) {
    {
        Client first(sim_->port());
        first.send(read_request(1, 1));
        EXPECT_EQ(first.receive(11), read_reply(1));
        // Half a request, then gone: the next client starts a stream of its own.
        first.send({0x00, 0x02, 0x00});
    }
    Client next(sim_->port());
    next.send(read_request(7, 1));
    EXPECT_EQ(next.receive(11), read_reply(7));
}

TEST_F(ModbusTcpLine, AStreamOutOfStepIsClosed) {
    Client c(sim_->port());
    // Protocol 0x5241 is not Modbus: nothing after it can be trusted to start a request.
    c.send({0x00, 0x01, 0x52, 0x41, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    EXPECT_TRUE(c.receive(1).empty());
    Client next(sim_->port());
    next.send(read_request(3, 1));
    EXPECT_EQ(next.receive(11), read_reply(3));
}

// A fault of the line, as the gateway's client meets it.
struct FaultCase {
    const char* fault;
    Bytes reply;  // to read_request(0x0010, 1)
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

class FaultOnModbusTcp : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultOnModbusTcp, SpoilsTheReplyInItsTcpForm) {
    std::vector<std::string> options = kPinnedKv42;
    options.insert(options.end(), {"--quiet", "--fault", GetParam().fault});
    GatewaySim sim(options);
    Client c(sim.port());
    c.send(read_request(0x0010, 1));
    EXPECT_EQ(c.receive(64, std::chrono::milliseconds(300)), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultOnModbusTcp,
    ::testing::Values(
        // No CRC to spoil: the header answers another transaction.
        FaultCase{"bad-crc", {0x00, 0x11, 0, 0, 0, 5, 1, 3, 2, 0x2F, 0x44}},
        // The header promises five bytes more; two come.
        FaultCase{"short", {0x00, 0x10, 0, 0, 0, 5}}, FaultCase{"silent", {}},
        FaultCase{"exception", {0x00, 0x10, 0, 0, 0, 3, 1, 0x83, 0x04}},
        FaultCase{"wrong-address", {0x00, 0x10, 0, 0, 0, 5, 2, 3, 2, 0x2F, 0x44}},
        FaultCase{"wrong-function", {0x00, 0x10, 0, 0, 0, 5, 1, 4, 2, 0x2F, 0x44}},
        FaultCase{"wrong-byte-count", {0x00, 0x10, 0, 0, 0, 5, 1, 3, 4, 0x2F, 0x44}},
        FaultCase{"garbage-prefix",
                  {0x00, 0xFF, 0x3C, 0x00, 0x10, 0, 0, 0, 5, 1, 3, 2, 0x2F, 0x44}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name = info.param.fault;
        std::erase(name, '-');
        return name;
    });

}  // namespace
