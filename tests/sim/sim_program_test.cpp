// fieldprobe-sim and the run script as a user starts them: the path printed, the links made
// and removed again, the start-up path of the console against the simulator.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::run_process;

// fieldprobe-sim running in the background, its stdout on a pipe.
class SimProcess {
  public:
    explicit SimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), FIELDPROBE_SIM);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }

    // The first line the program printed, waiting up to 10 s for it.
    std::string first_line() {
        std::string line;
        char c = 0;
        while (line.size() < 4096) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1 || ::read(out_, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }

    // Sends the signal and returns the exit status (-1 when it did not exit normally).
    int stop(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(SimProgram, LinksItsLineAndRemovesTheLinksWhenStopped) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        test_support::PortFolder ports;
        test_support::TempDir elsewhere;
        const std::string extra = elsewhere.path() + "/sensor-line";
        SimProcess sim({"--com", "7", "--link", extra, "--quiet"});
        const std::string device = sim.first_line();
        ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
        EXPECT_EQ(fs::read_symlink(ports.path() + "/com7"), device);
        EXPECT_EQ(fs::read_symlink(extra), device);
        EXPECT_EQ(sim.stop(signal), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(ports.path() + "/com7")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(extra)));
    }
}

TEST(SimProgram, ALinkInUseIsNotTakenOver) {
    test_support::PortFolder ports;
    SimProcess first({"--com", "2", "--quiet"});
    const std::string device = first.first_line();
    ProcessResult second = run_process({FIELDPROBE_SIM, "--com", "2", "--quiet"}, {}, 10);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("com2.lock is held by a running fieldprobe-sim"), std::string::npos)
        << second.err;
    EXPECT_EQ(fs::read_symlink(ports.path() + "/com2"), device);
}

// The port folder may be shared and writable: a link planted as the owner file must not
// make the simulator write into whatever it points at.
TEST(SimProgram, AnOwnerFileThatIsALinkIsRefusedAndItsTargetLeftAlone) {
    test_support::PortFolder ports;
    test_support::TempDir elsewhere;
    const std::string precious = elsewhere.path() + "/precious";
    std::ofstream(precious) << "precious\n";
    fs::create_symlink(precious, ports.path() + "/com5.lock");

    const ProcessResult r = run_process({FIELDPROBE_SIM, "--com", "5", "--quiet"}, {}, 10);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("com5.lock"), std::string::npos) << r.err;
    std::ifstream in(precious);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "precious\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports.path() + "/com5")));
}

// Pseudo-terminals until one gets `device`'s number (the kernel hands out the lowest free
// one, so the first usually does); null when none did.
test_support::PtyPair* take_pty_number(const std::string& device,
                                       std::vector<std::unique_ptr<test_support::PtyPair>>& held) {
    for (int i = 0; i < 32; ++i) {
        held.push_back(std::make_unique<test_support::PtyPair>());
        if (held.back()->slave_path() == device) {
            return held.back().get();
        }
    }
    return nullptr;
}

TEST(SimProgram, ALinkLeftByAKilledSimulatorIsReplacedAtTheNextStart) {
    for (const bool number_reused : {false, true}) {
        SCOPED_TRACE(number_reused ? "its pty number given to another program"
                                   : "its pty gone, the number free");
        test_support::PortFolder ports;
        const std::string link = ports.path() + "/com3";
        std::string killed_device;
        {
            SimProcess first({"--com", "3", "--quiet"});
            killed_device = first.first_line();
            first.stop(SIGKILL);
        }
        ASSERT_EQ(fs::read_symlink(link), killed_device);
        std::vector<std::unique_ptr<test_support::PtyPair>> held;
        if (number_reused && take_pty_number(killed_device, held) == nullptr) {
            GTEST_SKIP() << "no pseudo-terminal got the number of " << killed_device;
        }

        SimProcess second({"--com", "3", "--quiet"});
        const std::string device = second.first_line();
        ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
        EXPECT_EQ(fs::read_symlink(link), device);
        EXPECT_EQ(second.stop(SIGTERM), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_FALSE(fs::exists(link + ".lock"));
    }
}

TEST(SimProgram, ALinkToALiveDeviceThatNoSimulatorMadeIsKept) {
    // Another program's pty (a serial-over-network bridge, say), linked by hand; once on its
    // own, once over the owner file a killed simulator left there.
    for (const bool killed_simulator_before : {false, true}) {
        SCOPED_TRACE(killed_simulator_before ? "over a killed simulator's owner file"
                                             : "on its own");
        test_support::PortFolder ports;
        const std::string link = ports.path() + "/com4";
        if (killed_simulator_before) {
            SimProcess first({"--com", "4", "--quiet"});
            first.first_line();
            first.stop(SIGKILL);
            fs::remove(link);
        }
        test_support::PtyPair bridge;
        fs::create_symlink(bridge.slave_path(), link);

        const ProcessResult r = run_process({FIELDPROBE_SIM, "--com", "4", "--quiet"}, {}, 10);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("com4 already links to " + bridge.slave_path()), std::string::npos)
            << r.err;
        EXPECT_EQ(fs::read_symlink(link), bridge.slave_path());
    }
}

TEST(SimProgram, UsageMistakesExitWithTwo) {
    for (const char* bad : {"--sensor=KV42@0", "--fault"}) {
        ProcessResult r = run_process({FIELDPROBE_SIM, bad}, {}, 10);
        EXPECT_EQ(r.exit_code, 2) << bad;
        EXPECT_EQ(r.err.rfind("fieldprobe-sim: ", 0), 0u) << r.err;
    }
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The run script with a stand-in for the console that records what it found.
class RunConsoleScript : public ::testing::Test {
  protected:
    ProcessResult run_script(const std::string& console_body) {
        const std::string console = out_.path() + "/console";
        std::ofstream(console) << "#!/bin/sh\n"
                               << "echo \"$FIELDPROBE_PORTS\" > " << out_.path() << "/ports\n"
                               << console_body;
        fs::permissions(console, fs::perms::owner_all);
        return run_process({FIELDPROBE_RUN_CONSOLE},
                           {{"FIELDPROBE_BIN", FIELDPROBE_BIN_DIR},
                            {"FIELDPROBE_CONSOLE", console},
                            {"FIELDPROBE_SIM_OPTIONS", "--link " + out_.path() + "/line"},
                            {"XDG_CONFIG_HOME", out_.path()},
                            {"QT_QPA_PLATFORM", "offscreen"}},
                           60);
    }

    test_support::TempDir out_;
};

TEST_F(RunConsoleScript, TheConsoleFindsTheSimulatorOnCom1AndItStopsAfterwards) {
    const ProcessResult r = run_script(std::string(FIELDPROBE_CLI) +
                                       " --port 1 --address 1 invoke read_vwc_from_KV42 > " +
                                       out_.path() + "/read\nexit 3\n");
    // The console's exit status is the script's.
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(slurp(out_.path() + "/read").find("Successfully read water content from sensor!"),
              std::string::npos)
        << slurp(out_.path() + "/read");
    // The simulator was stopped (it removed its own link) and the port folder is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out_.path() + "/line")));
    std::string ports = slurp(out_.path() + "/ports");
    ASSERT_FALSE(ports.empty());
    ports.pop_back();
    EXPECT_FALSE(fs::exists(ports)) << ports;
}

#ifdef FIELDPROBE_CONSOLE_PROGRAM
TEST_F(RunConsoleScript, TheConsoleStartsUpAgainstTheSimulator) {
    // The console runs its event loop until `timeout` ends it (124); a failed start-up would
    // return at once with its own status.
    const ProcessResult r =
        run_script("timeout 3 " + std::string(FIELDPROBE_CONSOLE_PROGRAM) + "\n");
    EXPECT_EQ(r.exit_code, 124) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(out_.path() + "/line")));
}
#endif

}  // namespace
