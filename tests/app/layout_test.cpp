// The main window layout, headless: the panel callback bound in the resource file, run for
// the events that lay out and for those that must not.

#include <gtest/gtest.h>

#include "app/session.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "tests/app/layout_expectations.h"
#include "tests/support/headless_ui.h"

namespace {

using layout_expectations::after_layout;
using layout_expectations::sensor_panels;
using layout_expectations::SensorPanel;
using layout_expectations::snapshot;
using layout_expectations::Snapshot;

// Compares the text of the differences with an empty string, so a failure prints each control that
// is off, with its actual and wanted geometry.
void expect_same(const Snapshot& actual, const Snapshot& expected) {
    EXPECT_EQ(layout_expectations::differences(actual, expected), "");
}

// The TEST_F tests use this fixture without a parameter and must not call GetParam(); the two
// classes derived from it get one event per run through TEST_P.
class LayoutTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { ASSERT_EQ(test_support::start_headless_ui(), 0); }
    void TearDown() override { ui::initialize(nullptr); }

    static int deliver(int event) {
        // Starts at -1 so that the 0 the tests expect can only come from the callback having run
        // and set it.
        int result = -1;
        ui::CallPanelCallback(test_support::session().panels.main, event, 0, 0, &result);
        return result;
    }
};

// Two classes, because a parameter list belongs to a class: each TEST_P must run with its own
// events and not with those of the other.
class LaysOut : public LayoutTest {};
class LeavesAlone : public LayoutTest {};

TEST_P(LaysOut, AWindow900HighAnd1000WideAsTheFormulasSay) {
    const Snapshot before = snapshot();
    // The height comes first, then the width. Setting the size moves no control by itself; the
    // layout is the work of the callback that deliver() runs.
    SetPanelSize(test_support::session().panels.main, 900, 1000);

    EXPECT_EQ(deliver(GetParam()), 0);

    const Snapshot after = snapshot();
    expect_same(after, after_layout(before, 900, 1000));
    // The figures of the worked example, spelled out.
    EXPECT_EQ(after.at({test_support::session().panels.main, 22}).height, 580);
    // From 900 x 1000: 900 - 320 = 580 high, 1000 - 190 = 810 wide, the message box at 900 - 184 =
    // 716 and 1000 - 430 = 570 wide, Cancel at 1000 - 110 = 890.
    EXPECT_EQ(after.at({test_support::session().panels.main, 28}).height, 580);
    EXPECT_EQ(after.at({test_support::session().panels.main, 28}).width, 810);
    EXPECT_EQ(after.at({test_support::session().panels.main, 36}).top, 716);
    EXPECT_EQ(after.at({test_support::session().panels.main, 36}).width, 570);
    EXPECT_EQ(after.at({test_support::session().panels.main, res::MAIN_CANCEL_BUTTON}).left, 890);
    for (const SensorPanel& p : sensor_panels()) {
        // 900 - 336 = 564 and 1000 - 206 = 794, the same for each sensor panel, shown or hidden.
        EXPECT_TRUE(layout_expectations::same(after.at({*p.handle, 0}), {108, 185, 564, 794}));
        for (int divider : p.dividers) {
            EXPECT_EQ(after.at({*p.handle, divider}).width, 760);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SizingMaximizeRestore, LaysOut,
                         ::testing::Values(EVENT_PANEL_SIZING, EVENT_PANEL_MAXIMIZE,
                                           EVENT_PANEL_RESTORE));

TEST_P(LeavesAlone, EveryOtherEventChangesNothing) {
    const Snapshot before = snapshot();
    SetPanelSize(test_support::session().panels.main, 900, 1000);

    EXPECT_EQ(deliver(GetParam()), 0);

    // The new size of the main panel is no difference here, because a snapshot leaves out that
    // panel's own geometry.
    expect_same(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(EndOfResizeMinimizeCloseCommit, LeavesAlone,
                         ::testing::Values(EVENT_PANEL_SIZE, EVENT_PANEL_MINIMIZE, EVENT_CLOSE,
                                           EVENT_COMMIT));

TEST_F(LayoutTest, MaximizeThenRestoreLaysOutFromTheSizeAtEachEvent) {
    const Snapshot before = snapshot();
    SetPanelSize(test_support::session().panels.main, 1150, 1580);
    deliver(EVENT_PANEL_MAXIMIZE);
    expect_same(snapshot(), after_layout(before, 1150, 1580));

    // The expected result is the untouched snapshot, not one from after_layout, so this also shows
    // that the layout follows from the current size alone and that nothing adds up over several
    // events.
    SetPanelSize(test_support::session().panels.main, 660, 1000);
    deliver(EVENT_PANEL_RESTORE);
    // Back at the resource size, the window looks as it did at start.
    expect_same(snapshot(), before);
}

TEST_F(LayoutTest, ASensorPanelSelectedAfterAResizeHasTheNewSize) {
    SetPanelSize(test_support::session().panels.main, 900, 1000);
    deliver(EVENT_PANEL_SIZING);

    // Ring value 7 selects the QD8 panel. The commit is delivered by hand, as no user is there to
    // make the choice.
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, 7);
    CallCtrlCallback(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT,
                     0, 0, nullptr);

    const ui::Panel* qd8 = ui::find_panel(test_support::session().panels.QD8);
    // Hidden panels are laid out too, so the geometry alone would not show that the selection
    // worked.
    ASSERT_TRUE(qd8->visible);
    EXPECT_TRUE(layout_expectations::same(qd8->geometry, {108, 185, 564, 794}));
}

}  // namespace
