// `fieldprobe ports` as a technician runs it: a child process over a closed world of ports.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/cli/run_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_env.h"

namespace {

using nlohmann::json;
using testing_support::ProcessResult;

// Runs the command-line program as a child process whose ports come from a temporary folder named
// in its environment, with a temporary configuration folder beside it. Each test first links port
// numbers in that folder to pseudo-terminals or to a path with nothing behind it, then runs the
// command as text and as JSON and checks exit status, stdout and stderr.
class PortsCommandTest : public ::testing::Test {
  protected:
    ProcessResult fieldprobe_ports(bool as_json) {
        std::vector<std::string> argv = {FIELDPROBE_CLI, "ports"};
        if (as_json) {
            argv.emplace_back("--json");
        }
        return testing_support::run_process(
            argv, {{"FIELDPROBE_PORTS", ports_.path()}, {"XDG_CONFIG_HOME", config_.path()}});
    }

    test_support::PortFolder ports_;
    test_support::TempDir config_;
};

TEST_F(PortsCommandTest, ListsEachPortThatOpensWithItsDevice) {
    test_support::PtyPair first;
    test_support::PtyPair third;
    // Linked out of order, 3 before 1, so that the expected order of 1 and then 3 cannot come from
    // the order of linking. Port 2 leads to a path that does not exist and must be missing from
    // both listings.
    ports_.link(3, third.slave_path());
    ports_.link(1, first.slave_path());
    ports_.link(2, config_.path() + "/unplugged");

    const ProcessResult text = fieldprobe_ports(false);
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "COM 1\t" + first.slave_path() + "\nCOM 3\t" + third.slave_path() + "\n");
    EXPECT_EQ(text.err, "");

    const ProcessResult as_json = fieldprobe_ports(true);
    EXPECT_EQ(as_json.exit_code, 0) << as_json.err;
    EXPECT_EQ(json::parse(as_json.out),
              json::parse(R"([{"port": 1, "label": "COM 1", "device": ")" + first.slave_path() +
                          R"("}, {"port": 3, "label": "COM 3", "device": ")" + third.slave_path() +
                          R"("}])"));
}

TEST_F(PortsCommandTest, NoPortIsNoFailureButSaysSoOnStderr) {
    ports_.link(1, config_.path() + "/unplugged");
    struct Case {
        bool as_json;
        const char* out;
    };
    // JSON output stays a valid empty array, so a caller can parse stdout without a special case;
    // the notice goes to stderr in both forms.
    for (const Case c : {Case{false, ""}, Case{true, "[]\n"}}) {
        const ProcessResult r = fieldprobe_ports(c.as_json);
        EXPECT_EQ(r.exit_code, 0) << "json " << c.as_json;
        EXPECT_EQ(r.out, c.out) << "json " << c.as_json;
        EXPECT_NE(r.err.find("No available ComPorts found on this computer!"), std::string::npos)
            << "json " << c.as_json;
    }
}

}  // namespace
