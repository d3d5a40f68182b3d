// `fieldprobe scan` as a technician runs it: the program as a child process, the simulator on a
// real pseudo-terminal linked as COM1 of a closed port folder. Sensors at scattered addresses,
// slow sensors at the edge of the reply window, faulty lines, a sensor in Ravo mode, Ctrl-C in
// the middle of a scan, and usage mistakes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/run_process.h"
#include "tests/sim/running_sim.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_env.h"

extern char** environ;

namespace {

using nlohmann::json;
using sim_test::RunningSim;
using testing_support::ProcessResult;
using Strings = std::vector<std::string>;

// Narrow enough to keep a scan of the whole range short (247 addresses at about 30 ms), wide
// enough that a simulator thread on a loaded machine answers within it.
const Strings kQuickWindow = {"--reply-window", "20"};

std::vector<unsigned> found_addresses(const json& out) {
    std::vector<unsigned> found;
    for (const json& f : out.at("found")) {
        found.push_back(f.at("address"));
    }
    return found;
}

// A Modbus reply as the scan prints it is whole: its CRC (low byte first) matches.
bool well_formed(const std::string& hex) {
    std::vector<unsigned> bytes;
    for (size_t at = 0; at < hex.size(); at += 3) {
        bytes.push_back(static_cast<unsigned>(std::stoul(hex.substr(at, 2), nullptr, 16)));
    }
    if (bytes.size() < 5) {
        return false;
    }
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
    }
    return bytes[bytes.size() - 2] == (crc & 0xFF) && bytes.back() == (crc >> 8);
}

class ScanCommand : public ::testing::Test {
  protected:
    // A simulator on COM1; a table of cases starts one per case.
    void start(const Strings& options) {
        sim_.reset();
        std::filesystem::remove(ports_.path() + "/com1");
        sim_.emplace(options);
        ports_.link(1, sim_->device());
    }

    testing_support::EnvOverrides env() const {
        return {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}};
    }

    Strings command(const Strings& args) const {
        Strings argv = {FIELDPROBE_CLI, "scan", "--port", "1"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    ProcessResult scan(const Strings& args) {
        return testing_support::run_process(command(args), env(), 120);
    }

    // A scan with --json that must end with 0 or 1 and print nothing on stderr (not a
    // terminal: no progress).
    json scan_json(const Strings& args) {
        ProcessResult r = scan([&] {
            Strings a = args;
            a.push_back("--json");
            return a;
        }());
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << " " << r.err;
        EXPECT_EQ(r.err, "");
        last_out_ = r.out;
        return json::parse(r.out);
    }

    std::string last_out_;  // of the last scan_json, for the order of its keys

    test_support::TempDir config_;
    test_support::PortFolder ports_;
    std::optional<RunningSim> sim_;
};

TEST_F(ScanCommand, ListsExactlyTheSensorsAtScatteredAddresses) {
    // Pinned register 0, so the reply bytes are known: worked out by hand, CRC low byte first.
    start({"--sensor", "KV42@1", "--sensor", "GX4@247", "--set", "1:0=12100", "--set",
           "247:0=11850"});
    ProcessResult r = scan(kQuickWindow);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "1\t01 03 02 2F 44 A4 47\n"
              "247\tF7 03 02 2E 4A EC 06\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ScanCommand, TheJsonObjectHasTheFoundSensorsTheCountAndTheDevice) {
    start({"--sensor", "QD8@1", "--sensor", "RB9@130", "--sensor", "HN6@247", "--set", "1:0=12000",
           "--set", "130:0=12288", "--set", "247:0=1250"});
    const json out = scan_json(kQuickWindow);
    const json expected_found = json::array({
        {{"address", 1}, {"reply", "01 03 02 2E E0 A4 6C"}},
        {{"address", 130}, {"reply", "82 03 02 30 00 E9 9A"}},
        {{"address", 247}, {"reply", "F7 03 02 04 E2 F2 D8"}},
    });
    EXPECT_EQ(out.at("found"), expected_found);
    EXPECT_EQ(out.at("port"), 1);
    char device[PATH_MAX];
    ASSERT_NE(::realpath(sim_->device().c_str(), device), nullptr);
    EXPECT_EQ(out.at("device"), device);
    EXPECT_EQ(out.at("probed"), 247);
    EXPECT_GT(out.at("seconds").get<double>(), 0);
    EXPECT_TRUE(out.at("ravo").is_null());
    Strings keys;
    const nlohmann::ordered_json in_order = nlohmann::ordered_json::parse(last_out_);
    for (const auto& [key, value] : in_order.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (Strings{"port", "device", "found", "probed", "seconds", "ravo"}));
}

TEST_F(ScanCommand, AReplyCountsWhenItBeginsWithinTheWindow) {
    // Window 100 ms. Address 4 answers after 60 ms: inside. Address 6 answers after 250 ms:
    // outside. Its late reply lands in a later exchange (the simulator serves one request at a
    // time: the one with address 8), and the sensor at 8 must still be found; 6 is then asked
    // again with the normal time-out, and said to be late. Margins of 40 ms and more hold on a
    // loaded machine.
    start({"--sensor", "KV42@4", "--sensor", "LW3@6", "--sensor", "HN6@8", "--response-delay",
           "4:60", "--response-delay", "6:250", "--set", "4:0=12100", "--set", "8:0=1250"});
    const ProcessResult r = scan({"--from", "3", "--to", "9", "--reply-window", "100", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const json out = json::parse(r.out);
    EXPECT_EQ(found_addresses(out), (std::vector<unsigned>{4, 6, 8}));
    EXPECT_EQ(out.at("found").at(0).at("reply"), "04 03 02 2F 44 68 47");
    EXPECT_EQ(out.at("found").at(2).at("reply"), "08 03 02 04 E2 E6 CC");
    EXPECT_EQ(out.at("probed"), 7);
    EXPECT_NE(r.err.find("address 6 answered after the reply window of 100 ms"), std::string::npos)
        << r.err;
}

// A sensor slower than the window: its whole reply comes while the next address is asked (or,
// at the end of the range, after the last window). It is asked again with the normal
// time-out, listed, and the late answer is said on stderr with the way to avoid it.
TEST_F(ScanCommand, ASensorThatAnswersAfterTheWindowIsAskedAgainAndSaid) {
    const struct { const char* to; } cases[] = {{"10"}, {"5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--to ") + c.to);
        start({"--sensor", "KV42@5", "--response-delay", "5:80", "--set", "5:0=12100"});
        const ProcessResult r = scan({"--from", "1", "--to", c.to, "--reply-window", "50"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "5\t05 03 02 2F 44 55 87\n");
        EXPECT_NE(r.err.find("address 5 answered after the reply window of 50 ms"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("--reply-window"), std::string::npos) << r.err;
    }
}

TEST_F(ScanCommand, OnlyAWholeReplyFromTheAddressAskedCounts) {
    const struct {
        const char* fault;
        std::vector<unsigned> found;
    } cases[] = {
        {"garbage-prefix", {}},
        {"bad-crc", {}},
        {"short", {}},
        // Each reply comes from the next address up, where no sensor is.
        {"wrong-address", {}},
        // Only a sensor at that address sends an exception reply.
        {"exception", {2, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        start({"--sensor", "KV42@2", "--sensor", "GX4@5", "--fault", c.fault});
        const json out = scan_json({"--from", "1", "--to", "8", "--reply-window", "20"});
        EXPECT_EQ(found_addresses(out), c.found);
        EXPECT_EQ(out.at("probed"), 8);
    }
    ProcessResult r = scan({"--from", "1", "--to", "8", "--reply-window", "20"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "2\t02 83 04 B0 F3\n5\t05 83 04 01 32\n");
}

TEST_F(ScanCommand, ALineThatSpoilsSomeRepliesInventsNoSensor) {
    for (const char* seed : {"1", "2", "3"}) {
        SCOPED_TRACE(seed);
        start({"--sensor", "KV42@2", "--sensor", "GX4@5", "--fault", "garbage-prefix:0.3",
               "--fault", "bad-crc:0.3", "--seed", seed});
        const json out = scan_json({"--from", "1", "--to", "8", "--reply-window", "20"});
        for (const json& f : out.at("found")) {
            const unsigned address = f.at("address");
            EXPECT_TRUE(address == 2 || address == 5) << address;
            const std::string reply = f.at("reply");
            EXPECT_TRUE(well_formed(reply)) << reply;
            EXPECT_EQ(std::stoul(reply.substr(0, 2), nullptr, 16), address) << reply;
        }
    }
}

TEST_F(ScanCommand, ASensorInRavoModeIsReportedByItsFirmware) {
    start({"--mode", "ravo", "--firmware", "QD8 V2.31 field"});
    ProcessResult r = scan({"--from", "1", "--to", "3", "--reply-window", "20"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ravo\tQD8 V2.31 field\n");
    const json out = scan_json({"--from", "1", "--to", "3", "--reply-window", "20"});
    EXPECT_EQ(out.at("ravo"), "QD8 V2.31 field");
    EXPECT_TRUE(out.at("found").empty());
}

TEST_F(ScanCommand, NothingOnTheLineExitsWithOneAndPrintsNothing) {
    start({"--sensor", "KV42@100"});
    ProcessResult r = scan({"--from", "247", "--to", "247", "--reply-window", "1"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(ScanCommand, APortThatDoesNotOpenIsSaidOnStderr) {
    ProcessResult r = testing_support::run_process(
        {FIELDPROBE_CLI, "scan", "--port", "9", "--to", "3"}, env(), 60);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fieldprobe: No device is linked to COM9.\n");
}

TEST_F(ScanCommand, UsageMistakesExitWithTwoBeforeAnythingIsSent) {
    const std::vector<Strings> cases = {
        {"scan"},
        {"scan", "--port"},
        {"scan", "--port", "0"},
        {"scan", "--port", "256"},
        {"scan", "--port", "one"},
        {"scan", "--port", "1", "--from", "0"},
        {"scan", "--port", "1", "--to", "248"},
        {"scan", "--port", "1", "--from", "9", "--to", "8"},
        {"scan", "--port", "1", "--from", "x"},
        {"scan", "--port", "1", "--reply-window", "0"},
        {"scan", "--port", "1", "--reply-window", "5001"},
        {"scan", "--port", "1", "--reply-window", "1.5"},
        {"scan", "--port", "1", "--parity", "odd"},
        {"scan", "--port", "1", "--timeout", "1"},
        {"scan", "--port", "1", "5"},
    };
    // COM1 links to nothing: a mistake that slipped through would exit with 1.
    ports_.link(1, config_.path() + "/no-such-device");
    for (const Strings& args : cases) {
        std::string shown;
        for (const std::string& a : args) {
            shown += a + " ";
        }
        Strings argv = {FIELDPROBE_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = testing_support::run_process(argv, env(), 60);
        EXPECT_EQ(r.exit_code, 2) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.rfind("fieldprobe: ", 0), 0u) << shown << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << r.err;
    }
}

TEST_F(ScanCommand, TheHelpNamesTheCommandAndEveryOption) {
    ProcessResult all = testing_support::run_process({FIELDPROBE_CLI, "--help"}, env(), 60);
    EXPECT_EQ(all.exit_code, 0);
    EXPECT_NE(all.out.find("\n  scan "), std::string::npos) << all.out;
    ProcessResult help =
        testing_support::run_process({FIELDPROBE_CLI, "scan", "--help"}, env(), 60);
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option :
         {"--port N", "--from A", "--to B", "--reply-window MS", "--parity even|none", "--json"}) {
        EXPECT_NE(help.out.find(std::string("\n  ") + option), std::string::npos) << option;
    }
}

// The scan with stderr on a terminal, as a person at a shell sees it, and stdout on a pipe.
class ScanOnATerminal {
  public:
    ScanOnATerminal(const Strings& argv, const testing_support::EnvOverrides& overrides) {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (std::none_of(overrides.begin(), overrides.end(),
                             [&name](const auto& o) { return o.first == name; })) {
                env_.push_back(entry);
            }
        }
        for (const auto& [name, value] : overrides) {
            env_.push_back(name + "=" + value);
        }
        Strings args = argv;
        std::vector<char*> argp;
        for (std::string& a : args) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env_) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, pty_.slave_path().c_str(), O_RDWR | O_NOCTTY,
                                         0);
        // The stop signals as at a shell prompt, even when the tests run with one ignored.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&defaults, signal);
        }
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_fd_ = out[0];
    }
    ~ScanOnATerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) {
            ::close(out_fd_);
        }
    }

    bool started() const { return pid_ > 0; }

    // Reads the terminal until its progress has reached `address` with at least `found`
    // sensors found; false after `limit`.
    bool wait_for_progress_at(unsigned address, std::chrono::seconds limit, unsigned found = 0) {
        const std::regex progress("scanning address ([0-9]+) [^,]*, ([0-9]+) found");
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{pty_.master_fd(), POLLIN, 0};
            if (::poll(&fd, 1, 100) == 1) {
                char buffer[512];
                const ssize_t n = ::read(pty_.master_fd(), buffer, sizeof buffer);
                if (n > 0) {
                    terminal_.append(buffer, static_cast<size_t>(n));
                }
            }
            unsigned last_shown = 0;
            unsigned found_shown = 0;
            for (auto it = std::sregex_iterator(terminal_.begin(), terminal_.end(), progress);
                 it != std::sregex_iterator(); ++it) {
                last_shown = static_cast<unsigned>(std::stoul((*it)[1]));
                found_shown = static_cast<unsigned>(std::stoul((*it)[2]));
            }
            if (last_shown >= address && found_shown >= found) {
                return true;
            }
        }
        return false;
    }

    void interrupt(int signal) const { ::kill(pid_, signal); }

    // Waits for the end; stdout, the rest of the terminal, and the exit code (-1: no exit
    // within `limit`, or not a normal one).
    int finish(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {pty_.master_fd(), POLLIN, 0}};
        while (fds[0].fd >= 0 && std::chrono::steady_clock::now() < deadline) {
            if (::poll(fds, 2, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(fds[1].fd, buffer, sizeof buffer);
                if (n > 0) {
                    terminal_.append(buffer, static_cast<size_t>(n));
                }
            }
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(fds[0].fd, buffer, sizeof buffer);
                if (n > 0) {
                    out_.append(buffer, static_cast<size_t>(n));
                } else {
                    fds[0].fd = -1;
                }
            }
        }
        if (fds[0].fd >= 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // What the program wrote to the terminal last is there by now.
        pollfd rest{pty_.master_fd(), POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        while (::poll(&rest, 1, 0) == 1 && (n = ::read(rest.fd, buffer, sizeof buffer)) > 0) {
            terminal_.append(buffer, static_cast<size_t>(n));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& out() const { return out_; }
    const std::string& terminal() const { return terminal_; }

  private:
    test_support::PtyPair pty_;
    Strings env_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
    std::string terminal_;
};

// Ctrl-C, or the terminal closed (SIGHUP).
TEST_F(ScanCommand, CtrlCEndsTheScanAndPrintsWhatWasFound) {
    start({"--sensor", "KV42@3", "--sensor", "GX4@200", "--set", "3:0=12100"});
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ScanOnATerminal run(command({"--reply-window", "20", "--json"}), env());
        ASSERT_TRUE(run.started());
        // Once the sensor at 3 is found, which a loaded machine may only tell after a few more
        // addresses (a reply later than the window is taken when it comes): the stop is to
        // print what was found before it.
        ASSERT_TRUE(run.wait_for_progress_at(8, std::chrono::seconds(30), 1)) << run.terminal();
        run.interrupt(signal);
        ASSERT_EQ(run.finish(std::chrono::seconds(30)), 0) << run.out() << run.terminal();
        const json out = json::parse(run.out());
        EXPECT_EQ(found_addresses(out), std::vector<unsigned>{3});
        // The progress names an address before it is asked, so a stop right after "scanning
        // address 8" may come before address 8 is probed: 1 to 7 are done either way.
        EXPECT_GE(out.at("probed"), 7);
        EXPECT_LT(out.at("probed"), 200);
        // The progress showed what was found, and the line was cleared at the end.
        EXPECT_NE(run.terminal().find(", 1 found, "), std::string::npos) << run.terminal();
        EXPECT_TRUE(run.terminal().ends_with("\r\033[K")) << run.terminal();
    }
}

}  // namespace
