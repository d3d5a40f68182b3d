// The command line as a user runs it: a child process, its output and its exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fieldprobe_version.h"
#include "tests/cli/run_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ProcessResult;
using testing_support::run_process;

// Starts the built programs as child processes and checks what a caller sees: exit status, stdout
// and stderr. Each test gets its own temporary folder, which serves as the configuration home and
// holds an empty ports folder, and loses it again at the end. Successful runs are mostly read back
// through the JSON dump of the panels. Mistakes on the command line must end with status 2 and a
// single line on stderr, while a resource file that cannot be loaded ends with status 1.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep tests apart when several test processes
        // run at once.
        config_ = fs::temp_directory_path() /
                  ("fieldprobe-cli-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // This one call creates config_ itself as well, since it makes the missing parents too.
        fs::create_directories(config_ / "ports");
    }
    // GoogleTest runs this even after a failed ASSERT in the test body, so the folder does not
    // stay behind.
    void TearDown() override { fs::remove_all(config_); }

    ProcessResult fieldprobe(std::vector<std::string> args) {
        // The program's path must come first, as argv[0]. The list is taken by value, so the
        // caller's arguments stay as they were.
        args.insert(args.begin(), FIELDPROBE_CLI);
        // An empty closed world of ports and a private config folder: nothing on this
        // machine is touched.
        return run_process(args, {{"XDG_CONFIG_HOME", config_.string()},
                                  {"FIELDPROBE_PORTS", (config_ / "ports").string()}});
    }

    fs::path config_;
};

TEST_F(CliTest, JsonShowsTheResourceValuesOfAHeadlessStart) {
    ProcessResult r = fieldprobe({"--json", "invoke", "quit_program"});
    // An ASSERT, because parsing the output of a failed run would throw and hide the text on
    // stderr.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["callback"], "quit_program");
    EXPECT_EQ(j["result"], 0);
    // Panels and controls are keyed by their numbers written as text. In panel 4, control 3 is
    // what --port sets and control 2 what --address sets, as the next test shows.
    const json& main = j["panels"]["4"];
    EXPECT_EQ(main["title"], "Modbus Testsoftware for VANDREL sensors V1.0.2");
    EXPECT_EQ(main["controls"]["3"]["value"], "1");
    EXPECT_EQ(main["controls"]["2"]["value"], "1");
    // A number here, where the two fields above hold the text "1": JSON comparison tells 1 from
    // "1".
    EXPECT_EQ(main["controls"]["10"]["value"], 1);
    EXPECT_EQ(main["controls"]["36"]["value"], "");
    EXPECT_EQ(main["height"], 660);
    EXPECT_EQ(main["width"], 1000);
    // All eleven panels are there, the spare one included.
    for (const char* id : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}) {
        // contains() only looks. Indexing this non-const object with a missing key would add the
        // key with a null value.
        EXPECT_TRUE(j["panels"].contains(id)) << "panel " << id;
    }
    EXPECT_TRUE(j["panels"]["7"]["controls"]["4"]["items"].is_array());
}

TEST_F(CliTest, OptionsAndStepsApplyLeftToRight) {
    // The port is given twice around the first step: 7 holds for that step, then 12 replaces it
    // and is what the dump shows. The "-1" after --address must be taken as its value and not as
    // an option.
    ProcessResult r =
        fieldprobe({"--port", "7", "invoke", "quit_program", "--port", "12", "--address", "-1",
                    "--set", "4.33=99", "--size", "900x1000", "--json", "invoke", "quit_program"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // json::parse refuses text after the first document, so the run may print only one dump
    // although it has two steps.
    json main = json::parse(r.out)["panels"]["4"];
    EXPECT_EQ(main["controls"]["3"]["value"], "12");
    EXPECT_EQ(main["controls"]["2"]["value"], "-1");
    // "4.33=99" means panel 4, control 33, value 99.
    EXPECT_EQ(main["controls"]["33"]["value"], 99);
    // --size gives the height first: 900x1000 is 900 high and 1000 wide.
    EXPECT_EQ(main["height"], 900);
    EXPECT_EQ(main["width"], 1000);
}

TEST_F(CliTest, NeverWritesTheSavedWindowState) {
    ProcessResult r = fieldprobe({"--port", "9", "invoke", "quit_program"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The child's configuration home is config_, so this is where a saved state is looked for,
    // away from the user's own.
    EXPECT_FALSE(fs::exists(config_ / "fieldprobe" / "mainstate.set"));
}

TEST_F(CliTest, PrintsTheMessageBoxExactly) {
    ProcessResult r = fieldprobe({"--set", "4.36=line one\nline two", "invoke", "quit_program"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without --json, stdout is the text of control 36 on panel 4 and nothing else; no newline is
    // added after "two".
    EXPECT_EQ(r.out, "line one\nline two");
}

TEST_F(CliTest, UsageErrorsExitTwoWithOneLineOnStderr) {
    // Where a case holds a complete "invoke quit_program", that step is valid by itself, as the
    // tests above show, so the refusal must come from the option beside it.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"invoke"},
        {"invoke", "no_such_callback"},
        {"frobnicate"},
        {"--port"},
        {"--bogus", "invoke", "quit_program"},
        {"--new-address", "twelve", "invoke", "quit_program"},
        {"--parity", "odd", "invoke", "quit_program"},
        {"--set", "4.999=1", "invoke", "quit_program"},
        {"--set", "4.10=abc", "invoke", "quit_program"},
        {"--set", "7.4=5", "invoke", "quit_program"},  // the list box has no item of value 5
        {"--size", "900", "invoke", "quit_program"},
        {"invoke", "quit_program", "--event", "1"},
        // Numbers out of range: each used to be taken without a word.
        {"--size", "-1x-1", "invoke", "quit_program"},
        {"--size", "0x0", "invoke", "quit_program"},
        {"--size", "900x40000", "invoke", "quit_program"},
        {"--event", "-1", "invoke", "quit_program"},
        {"--event", "5", "invoke", "quit_program"},
        {"--set", "4.10=99", "invoke", "quit_program"},  // the ring's items hold 1 to 7
        {"--type", "99", "invoke", "quit_program"},
        {"--type", "0", "invoke", "quit_program"},
        {"--set", "4.33=0", "invoke", "quit_program"},  // the new address runs 1 to 247
        {"--set", "4.33=248", "invoke", "quit_program"},
        {"--set", "3.5=2", "invoke", "quit_program"},  // the parity switch is 0 or 1
        // Values that are not UTF-8, over-long forms above all (C0 B1 once opened COM1).
        {"--port", "\xC0\xB1", "invoke", "quit_program"},
        {"--address", std::string("\xC0\x80", 2), "invoke", "quit_program"},
        {"--set", "4.36=\xED\xA0\x80", "invoke", "quit_program"},
    };
    for (const auto& args : cases) {
        ProcessResult r = fieldprobe(args);
        // The arguments joined with spaces, used only to name the case in a failure message.
        std::string shown;
        for (const auto& a : args) {
            shown += a + " ";
        }
        EXPECT_EQ(r.exit_code, 2) << shown;
        EXPECT_TRUE(r.out.empty()) << shown;
        // Must come before the next check. For an empty text find() gives npos and size() - 1
        // wraps round to the same value, so silence would pass as one line.
        ASSERT_FALSE(r.err.empty()) << shown;
        // The first newline must also be the last character: "abc\n" has size 4 and its newline at
        // 3. A second line, or a missing newline, fails.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << "-> " << r.err;
    }
}

TEST_F(CliTest, AResourceFileThatCannotBeLoadedIsNamedWithTheReason) {
    // The program finds its resource file next to itself: a copy of it beside a broken one.
    const fs::path program = config_ / "fieldprobe";
    // The copy's name matters, because messages begin with the name the program was started by and
    // the prefix expected below is "fieldprobe: ".
    fs::copy_file(FIELDPROBE_CLI, program);
    const fs::path resource = config_ / "Fieldprobe_Console.uir";
    // The three cases fail at different depths: no content, JSON cut short, and valid JSON whose
    // 1e49 does not pass as a whole number.
    const std::pair<const char*, const char*> cases[] = {
        {"", "the file is empty"},
        {"{\"panels\": [", "unexpected end of input"},
        {R"({"panels": [{"id": 4, "top": 1e49}]})", "panel 4: \"top\" must be a whole number"},
    };
    for (const auto& [content, reason] : cases) {
        // The temporary stream is closed at the end of this statement, so the child finds the
        // complete text. Truncating removes the previous case, and the empty one leaves a file of
        // zero length.
        std::ofstream(resource, std::ios::binary | std::ios::trunc) << content;
        // Started directly, since fieldprobe() would run the program at its built path, beside a
        // different resource file.
        const ProcessResult r = run_process({program.string(), "invoke", "quit_program"},
                                            {{"XDG_CONFIG_HOME", config_.string()}});
        EXPECT_EQ(r.exit_code, 1) << reason;
        // rfind() with position 0 tries only the start of the text, so it returns 0 exactly when
        // stderr begins with this prefix.
        EXPECT_EQ(
            r.err.rfind("fieldprobe: cannot load the panels from " + resource.string() + ": ", 0),
            0u)
            << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

// Each refused with the option and what it takes, on one line, before anything is sent.
TEST_F(CliTest, RangesAndMistakesAreRefusedWithTheOptionNamed) {
    // "said" is the message without the program's name in front and the newline behind, which the
    // loop adds. Many rows sit just outside a limit, such as 0 and 248 for an address from 1 to
    // 247, so a limit moved by one shows up here.
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {FIELDPROBE_CLI,
         {"scan", "--port", "1", "--from", "0"},
         "--from takes an address from 1 to 247, not '0'"},
        {FIELDPROBE_CLI,
         {"scan", "--port", "1", "--to", "248"},
         "--to takes an address from 1 to 247, not '248'"},
        {FIELDPROBE_CLI,
         {"scan", "--port", "256"},
         "--port takes a COM number from 1 to 255, not '256'"},
        {FIELDPROBE_CLI,
         {"scan", "--port", "1", "--reply-window", "5001"},
         "--reply-window takes milliseconds from 1 to 5000, not '5001'"},
        {FIELDPROBE_CLI,
         {"watch", "KV42", "all", "--port", "1", "--address", "1", "--interval", "-1"},
         "--interval takes seconds from 0 up to 86400, not '-1'"},
        {FIELDPROBE_CLI,
         {"read", "KV42", "vwc", "--port", "1", "--timeout", "61"},
         "--timeout takes seconds above 0 up to 60, not '61'"},
        {FIELDPROBE_CLI,
         {"commission", "--port", "1", "--type", "KV42", "--first", "2", "--count", "0"},
         "--count takes a number of sensors from 1 to 247, not '0'"},
        {FIELDPROBE_CLI,
         {"commission", "--port", "1", "--type", "KV42", "--first", "2", "--report", ""},
         "--report needs a file name"},
        {FIELDPROBE_CLI,
         {"watch", "KV42", "all", "--port", "1", "--address", "1", "--output", ""},
         "--output needs a file name"},
        {FIELDPROBE_CLI,
         {"set-address", "248", "--port", "1"},
         "the new address takes a Modbus address from 1 to 247, not '248'"},
        {FIELDPROBE_CLI,
         {"--new-address", "0", "invoke", "quit_program"},
         "--new-address takes a Modbus address from 1 to 247, not '0'"},
        {FIELDPROBE_CLI, {"to-ravo", "--parity", "odd"}, "--parity takes even or none, not 'odd'"},
        // Options before the command's name are the command's own, checked as its own.
        {FIELDPROBE_CLI,
         {"--port", "1", "--from", "0", "scan"},
         "--from takes an address from 1 to 247, not '0'"},
        {FIELDPROBE_CLI,
         {"scan", "--port=1", "--to=0"},
         "--to takes an address from 1 to 247, not '0'"},
        // A leading zero is no octal number: 010 is ten.
        {FIELDPROBE_CLI,
         {"scan", "--port", "1", "--from", "010", "--to", "9"},
         "--from 10 is above --to 9"},
        {FIELDPROBE_CLI,
         {"scan", "--port", "1", "--bogus"},
         "unknown option '--bogus' (try 'fieldprobe scan --help')"},
        {FIELDPROBE_CLI, {"ports", "now"}, "unknown word 'now' (try 'fieldprobe ports --help')"},
        {FIELDPROBE_CLI, {"read", "KV42", "vwc", "--port"}, "option --port needs a value"},
        {FIELDPROBE_SIM, {"--com", "256"}, "--com takes a COM number from 1 to 255, not '256'"},
        {FIELDPROBE_SIM,
         {"--pace", "299"},
         "--pace takes a baud rate from 300 to 921600, not '299'"},
        {FIELDPROBE_SIM, {"--seed", "-1"}, "--seed takes a seed from 0 to 4294967295, not '-1'"},
        {FIELDPROBE_SIM, {"--mode", "ascii"}, "--mode takes modbus or ravo, not 'ascii'"},
        {FIELDPROBE_SIM, {"--parity", "odd"}, "--parity takes even or none, not 'odd'"},
        {FIELDPROBE_SIM,
         {"--sensor", "KV42@248"},
         "an address must be a number from 1 to 247, not '248'"},
        {FIELDPROBE_SIM,
         {"--frobnicate"},
         "unknown option '--frobnicate' (try 'fieldprobe-sim --help')"},
        {FIELDPROBE_SIM, {"--pace"}, "option --pace needs a value"},
    };
    for (const auto& c : cases) {
        // Built by hand because the rows name either of two programs, while fieldprobe() runs just
        // one. The environment is the same as there, with no ports to open.
        std::vector<std::string> argv = {c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r =
            run_process(argv, {{"XDG_CONFIG_HOME", config_.string()},
                               {"FIELDPROBE_PORTS", (config_ / "ports").string()}});
        // Adds the whole command to each failure reported in this round of the loop.
        SCOPED_TRACE(::testing::PrintToString(argv));
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        // The whole of stderr is compared, so no second line can slip in. For a program at
        // /x/fieldprobe-sim, filename() gives "fieldprobe-sim" and the line starts with
        // "fieldprobe-sim: ".
        EXPECT_EQ(r.err, fs::path(c.program).filename().string() + ": " + c.said + "\n");
    }
}

TEST_F(CliTest, BothProgramsNameTheirVersion) {
    for (const char* program : {FIELDPROBE_CLI, FIELDPROBE_SIM}) {
        const ProcessResult r = run_process({program, "--version"});
        EXPECT_EQ(r.exit_code, 0) << program;
        // Nothing is added after kFieldprobeCopyright, so a newline at the end of the output has
        // to be part of that constant.
        EXPECT_EQ(r.out, fs::path(program).filename().string() + " " + kFieldprobeVersion + "\n" +
                             kFieldprobeCopyright);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliTest, HelpListsCommandsAndOptions) {
    ProcessResult r = fieldprobe({"--help"});
    ASSERT_EQ(r.exit_code, 0);
    // Only the presence of each word is checked, so the help text can be reworded or reordered
    // freely as long as these stay in it.
    for (const char* word : {"invoke", "--port", "--address", "--json", "--set"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

}  // namespace
