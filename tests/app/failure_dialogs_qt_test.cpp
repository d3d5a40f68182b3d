// Failures the console tells in a dialog (and on stderr), in the real Qt window under the
// offscreen platform: the dialog comes up, and the program goes on once it is answered.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/session.h"
#include "app/startup.h"
#include "platform/ui/model.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/qt_test_main.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
namespace qt = ui::qt_test;
using test_support::qt_view;

class FailureDialogs : public ::testing::Test {
  protected:
    void TearDown() override {
        // The session outlives the test, so a path into this test's temporary folder must not stay
        // behind in it.
        test_support::session().state_file = "";
        ui::initialize(&qt_view());
        qt::process_events();
    }

    test_support::TempDir dir_;
};

TEST_F(FailureDialogs, AFailedSaveAtQuitIsToldBeforeTheWindowCloses) {
    // The folder "gone" is never created, so the save fails on a missing directory whatever rights
    // the user running the test has.
    const std::string state = dir_.path() + "/gone/mainstate.set";
    test_support::session().state_file = state;
    ASSERT_EQ(app::start_up(test_support::session(), &qt_view(), FIELDPROBE_RESOURCE_FILE), 0);
    DisplayPanel(test_support::session().panels.main);
    qt::process_events();

    // Must be in place before the click, because the dialog comes up while run_with_click is still
    // running.
    qt::DialogWatch dialogs;
    ::testing::internal::CaptureStderr();
    // The result is 0 even though the save failed: the failure is told, but it does not stop the
    // program from quitting.
    EXPECT_EQ(
        qt::run_with_click(qt_view(), test_support::session().panels.main, res::MAIN_QUIT_BUTTON),
        0);
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::vector<std::string> texts = dialogs.texts();
    ASSERT_EQ(texts.size(), 1u);
    const std::string& text = texts[0];
    EXPECT_NE(text.find("were not saved"), std::string::npos) << text;
    // The file named is the state path with .tmp added, since that is the one the save tries to
    // write first.
    EXPECT_NE(text.find(state + ".tmp: No such file or directory"), std::string::npos) << text;
    EXPECT_NE(err.find(text), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(state));
}

TEST_F(FailureDialogs, AResourceFileThatCannotBeLoadedIsToldWithItsNameAndTheReason) {
    std::string good;
    {
        std::ifstream in(FIELDPROBE_RESOURCE_FILE, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Each case fails at a later stage than plain reading: no content, JSON cut off halfway, text
    // that is not JSON, a number too large for a position, and well-formed JSON without the panel
    // that is needed.
    const std::pair<std::string, const char*> cases[] = {
        {"", "the file is empty"},
        {good.substr(0, good.size() / 2), "parse error"},
        {"<panels/>", "syntax error"},
        {R"({"panels": [{"id": 4, "top": 1e49}]})", "panel 4: \"top\" must be a whole number"},
        {R"({"panels": []})", "it has no panel 4"},
    };
    const std::string file = dir_.path() + "/Fieldprobe_Console.uir";
    for (const auto& [content, reason] : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before run_program opens the file; truncating removes the previous case's content.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        // A new watch for each case, so that the count of one dialog below covers this case alone.
        qt::DialogWatch dialogs;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app::run_program(test_support::session(), &qt_view(), file), -1) << reason;
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string expected = "cannot load the panels from " + file + ": ";
        const std::vector<std::string> texts = dialogs.texts();
        ASSERT_EQ(texts.size(), 1u) << reason;
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // beginning of the text.
        EXPECT_EQ(texts[0].rfind(expected, 0), 0u) << texts[0];
        EXPECT_NE(texts[0].find(reason), std::string::npos) << texts[0];
        // The offscreen platform adds notes of its own to stderr.
        EXPECT_NE(err.find(std::string(program_invocation_short_name) + ": " + texts[0] + "\n"),
                  std::string::npos)
            << err;
    }
}

}  // namespace
