// Saving a panel's state: the steps that make the save durable, in the order that makes it so.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/ui/model.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"
#include "tests/support/sync_log.h"
#include "tests/support/temp_env.h"

namespace {

// Loads a panel from a temporary folder, saves its state twice to the same path and compares the
// recorded file operations with the exact sequence expected. The test checks the order of the
// steps, not the content of the saved file.
constexpr const char* kFixture = R"({"panels": [
  {"id": 1, "title": "Fixture", "height": 300, "width": 400, "controls": [
    {"id": 2, "kind": "string", "value": "ab", "max_length": 4},
    {"id": 3, "kind": "ring", "value": 2, "items": [["one", 1], ["two", 2]]}
  ]}
]})";

class PanelStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string resource = dir_.path() + "/fixture.uir";
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // it is loaded.
        std::ofstream(resource) << kFixture;
        ui::callback_registry().clear();
        ASSERT_NE(ui::initialize(nullptr), 0);
        panel_ = LoadPanelAnsi(0, resource.c_str(), 1);
        ASSERT_GT(panel_, 0);
    }
    void TearDown() override { ui::initialize(nullptr); }

    test_support::TempDir dir_;
    int panel_ = 0;
};

TEST_F(PanelStateTest, ASaveSyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
    const std::string state = dir_.path() + "/mainstate.set";
    for (const char* round : {"first save", "save over an older file"}) {
        // A new log per round keeps the first save's events out of the second comparison.
        test_support::SyncLog log;
        ASSERT_EQ(SavePanelStateAnsi(panel_, state.c_str(), 1), 0) << round;
        // Syncing the data first keeps the rename from exposing an unwritten file after a crash;
        // syncing the folder makes the rename itself last.
        const std::vector<std::string> expected = {"fsync " + state + ".tmp", "rename " + state,
                                                   "fsync " + dir_.path()};
        EXPECT_EQ(log.events(), expected) << round;
    }
}

}  // namespace
