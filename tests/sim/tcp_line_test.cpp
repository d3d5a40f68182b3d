// Every sub-command of fieldprobe through a serial device server: fieldprobe-sim --tcp on
// loopback, against the same simulator on a pseudo-terminal. The bytes and the transcripts are
// the same; a transcript that went through a server says once that the server keeps the line
// settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/run_process.h"
#include "tests/support/temp_env.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ProcessResult;

constexpr int kPtyPort = 2;
constexpr int kTcpPort = 3;

// Values pinned, so that two simulators started apart answer alike.
const std::vector<std::string> kSensorOptions = {"--quiet",   "--sensor", "KV42@1",   "--set",
                                                 "1:0=12150", "--set",    "1:1=2978", "--set",
                                                 "1:2=1530",  "--set",    "1:3=1850"};

std::string server_note(int port, const std::string& url) {
    return "\nCOM" + std::to_string(port) + " is the serial device server " + url +
           ": its line settings (baud rate, parity) are set on the server, not here.";
}

// The time of day at the start of each CSV row, which two runs never share.
std::string without_times(const std::string& csv) {
    std::string out;
    size_t at = 0;
    while (at < csv.size()) {
        size_t end = csv.find('\n', at);
        end = end == std::string::npos ? csv.size() : end + 1;
        std::string line = csv.substr(at, end - at);
        if (line.size() > 4 && line[0] == '2' && line.find(',') != std::string::npos) {
            line = line.substr(line.find(','));
        }
        out += line;
        at = end;
    }
    return out;
}

std::string single_blank_lines(std::string text) {
    for (size_t at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n")) {
        text.erase(at, 1);
    }
    return text;
}

class TcpLine : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> pty_args = {FIELDPROBE_SIM, "--com", std::to_string(kPtyPort)};
        std::vector<std::string> tcp_args = {FIELDPROBE_SIM, "--tcp", "127.0.0.1:0"};
        pty_args.insert(pty_args.end(), kSensorOptions.begin(), kSensorOptions.end());
        tcp_args.insert(tcp_args.end(), kSensorOptions.begin(), kSensorOptions.end());
        pty_sim_ = std::make_unique<ChildProcess>(pty_args, env());
        tcp_sim_ = std::make_unique<ChildProcess>(tcp_args, env());
        auto printed_line = [](const ProcessResult& r) {
            return r.out.find('\n') != std::string::npos;
        };
        ASSERT_TRUE(pty_sim_->wait_for(printed_line, 10));
        ASSERT_TRUE(tcp_sim_->wait_for(printed_line, 10));
        url_ = tcp_sim_->so_far().out.substr(0, tcp_sim_->so_far().out.find('\n'));
        ASSERT_EQ(url_.rfind("tcp://127.0.0.1:", 0), 0u) << url_;
        ports_.server(kTcpPort, url_);
    }

    testing_support::EnvOverrides env() const {
        return {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}};
    }

    ProcessResult fieldprobe(const std::vector<std::string>& args, int port) {
        std::vector<std::string> argv = {FIELDPROBE_CLI};
        for (const std::string& a : args) {
            argv.push_back(a == "PORT" ? std::to_string(port) : a);
        }
        return testing_support::run_process(argv, env());
    }

    test_support::PortFolder ports_;
    test_support::TempDir config_;
    std::unique_ptr<ChildProcess> pty_sim_;
    std::unique_ptr<ChildProcess> tcp_sim_;
    std::string url_;
};

struct Step {
    std::vector<std::string> args;  // PORT stands for the COM number
    bool transcript;                // the message box is printed: the server note is in it
};

struct Case {
    const char* name;
    std::vector<Step> steps;  // run in turn on each line; a step may change the sensor
};

// Named in ctest's listing and in a failure by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class TcpLineCommands : public TcpLine, public ::testing::WithParamInterface<Case> {};

TEST_P(TcpLineCommands, PrintWhatThePtyLinePrints) {
    for (const Step& step : GetParam().steps) {
        const ProcessResult pty = fieldprobe(step.args, kPtyPort);
        const ProcessResult tcp = fieldprobe(step.args, kTcpPort);
        SCOPED_TRACE(step.args.at(0));
        EXPECT_EQ(tcp.exit_code, pty.exit_code) << tcp.err;
        EXPECT_EQ(pty.exit_code, 0) << pty.err;
        std::string out = tcp.out;
        if (step.transcript) {
            const std::string note = server_note(kTcpPort, url_);
            const size_t at = out.find(note);
            ASSERT_NE(at, std::string::npos) << out;
            out.erase(at, note.size());
        }
        // The note stands on a line of its own after the outcome; where the printer then adds
        // the transcript's last newline, one blank line more or less is all that differs.
        EXPECT_EQ(single_blank_lines(without_times(out)),
                  single_blank_lines(without_times(pty.out)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    EverySubCommand, TcpLineCommands,
    ::testing::Values(
        Case{"Read", {{{"read", "KV42", "temperature", "--port", "PORT", "--address", "1"}, true}}},
        Case{"ReadAll", {{{"read", "KV42", "all", "--port", "PORT", "--address", "1"}, false}}},
        Case{"SetAddressThenReadThere",
             {{{"set-address", "7", "--port", "PORT", "--address", "1"}, true},
              {{"read", "KV42", "vwc", "--port", "PORT", "--address", "7"}, true}}},
        // The keyword of the switch to Ravo goes with even parity, which the server ignores.
        Case{"ModeSwitchesBothWays",
             {{{"to-ravo", "--port", "PORT", "--address", "1"}, true},
              {{"to-modbus", "--port", "PORT", "--address", "1"}, true}}},
        Case{"NoParity",
             {{{"--parity", "none", "read", "KV42", "counts", "--port", "PORT", "--address", "1"},
               true}}},
        Case{
            "Invoke",
            {{{"--port", "PORT", "--address", "1", "invoke", "read_temperature_from_KV42"}, true}}},
        Case{"Scan", {{{"scan", "--port", "PORT", "--from", "1", "--to", "3"}, false}}},
        Case{"Watch",
             {{{"watch", "KV42", "all", "--port", "PORT", "--address", "1", "--count", "2",
                "--interval", "0"},
               false}}},
        Case{"Commission",
             {{{"commission", "--port", "PORT", "--type", "KV42", "--first", "10", "--count", "1"},
               false}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST_F(TcpLine, AServerThatRefusesCannotOpenAndStderrSaysWhy) {
    // Bound to nothing that listens: the simulator's own port after it has stopped would do,
    // but another program could take it meanwhile.
    ports_.server(4, "tcp://127.0.0.1:1");
    const ProcessResult r =
        fieldprobe({"read", "KV42", "temperature", "--port", "4", "--address", "1"}, 4);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Error: Cannot open specified ComPort!\n\n\n");
    EXPECT_NE(r.err.find("tcp://127.0.0.1:1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

TEST_F(TcpLine, APortHeldByAnotherProgramIsInUse) {
    const std::string entry = ports_.path() + "/com" + std::to_string(kTcpPort);
    const int held = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const ProcessResult r =
        fieldprobe({"read", "KV42", "temperature", "--port", "PORT", "--address", "1"}, kTcpPort);
    ::close(held);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
}

TEST_F(TcpLine, PortsListsServersWithTheirUrlAndTheUnreachableAsSuch) {
    ports_.server(4, "tcp://127.0.0.1:1");
    const ProcessResult r = fieldprobe({"ports"}, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("COM 3\t" + url_ + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM 4\ttcp://127.0.0.1:1\tunreachable: "), std::string::npos) << r.out;
    // The listing let go of the server: a read goes through at once.
    const ProcessResult read =
        fieldprobe({"read", "KV42", "temperature", "--port", "PORT", "--address", "1"}, kTcpPort);
    EXPECT_EQ(read.exit_code, 0) << read.err;
}

}  // namespace
