// The main window layout, headless: the panel callback bound in the resource file, run for
// the events that lay out and for those that must not.

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "app/state.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"

namespace {

// The geometry of every control and child panel, keyed by (panel handle, control id); a
// panel's own geometry is under control id 0.
using Snapshot = std::map<std::pair<int, int>, ui::Geometry>;

bool operator==(const ui::Geometry& a, const ui::Geometry& b) {
    return a.top == b.top && a.left == b.left && a.height == b.height && a.width == b.width;
}

Snapshot snapshot() {
    Snapshot s;
    for (const ui::Panel* p : ui::all_panels()) {
        if (p->handle != main_panel) {
            s[{p->handle, 0}] = p->geometry;
        }
        for (const ui::Control& c : p->controls) {
            s[{p->handle, c.desc.id}] = c.geometry;
        }
    }
    return s;
}

struct SensorPanel {
    const int* handle;
    std::vector<int> dividers;
};

const std::vector<SensorPanel>& sensor_panels() {
    static const std::vector<SensorPanel> panels = {
        {&QD8_panel, {36, 35}}, {&KV42_panel, {6}}, {&Bellwick_panel, {5}}, {&LW3_panel, {2}},
        {&HN6_panel, {2}},      {&GX4_panel, {9, 2}}, {&RB9_panel, {4}},
    };
    return panels;
}

// What the layout must make of a window `height` x `width`, written out from the formulas:
// every other geometry stays as it was.
Snapshot expected_after_layout(const Snapshot& before, int height, int width) {
    Snapshot s = before;
    auto at = [&](int panel, int control) -> ui::Geometry& { return s.at({panel, control}); };
    at(main_panel, 22).height = height - 500;
    at(main_panel, 28).height = height - 355;
    at(main_panel, 28).width = width - 190;
    at(main_panel, 26).width = width - 190;
    at(main_panel, 27).width = width - 190;
    at(main_panel, 7).width = width - 240;
    at(main_panel, 27).top = height - 201;
    at(main_panel, 32).top = height - 209;
    at(main_panel, 36).top = height - 188;
    at(main_panel, 36).width = width - 212;
    for (const SensorPanel& p : sensor_panels()) {
        at(*p.handle, 0) = {150, 185, height - 367, width - 206};
        for (int divider : p.dividers) {
            at(*p.handle, divider).width = width - 240;
        }
    }
    return s;
}

void expect_same(const Snapshot& actual, const Snapshot& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [key, geometry] : expected) {
        const ui::Geometry& got = actual.at(key);
        EXPECT_TRUE(got == geometry)
            << "panel " << ui::find_panel(key.first)->resource_id << " control " << key.second
            << ": got " << got.top << "," << got.left << " " << got.height << "x" << got.width
            << ", want " << geometry.top << "," << geometry.left << " " << geometry.height << "x"
            << geometry.width;
    }
}

class LayoutTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(test_support::start_headless_ui(), 0); }
    void TearDown() override { ui::initialize(nullptr); }

    static int deliver(int event) {
        int result = -1;
        ui::CallPanelCallback(main_panel, event, 0, 0, &result);
        return result;
    }
};

class LaysOut : public LayoutTest {};
class LeavesAlone : public LayoutTest {};

TEST_P(LaysOut, AWindow900HighAnd1000WideAsTheFormulasSay) {
    const Snapshot before = snapshot();
    SetPanelSize(main_panel, 900, 1000);

    EXPECT_EQ(deliver(GetParam()), 0);

    const Snapshot after = snapshot();
    expect_same(after, expected_after_layout(before, 900, 1000));
    // The figures of the worked example, spelled out.
    EXPECT_EQ(after.at({main_panel, 22}).height, 400);
    EXPECT_EQ(after.at({main_panel, 28}).height, 545);
    EXPECT_EQ(after.at({main_panel, 28}).width, 810);
    EXPECT_EQ(after.at({main_panel, 36}).top, 712);
    EXPECT_EQ(after.at({main_panel, 36}).width, 788);
    for (const SensorPanel& p : sensor_panels()) {
        EXPECT_TRUE(after.at({*p.handle, 0}) == (ui::Geometry {150, 185, 533, 794}));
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
    SetPanelSize(main_panel, 900, 1000);

    EXPECT_EQ(deliver(GetParam()), 0);

    expect_same(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(EndOfResizeMinimizeCloseCommit, LeavesAlone,
                         ::testing::Values(EVENT_PANEL_SIZE, EVENT_PANEL_MINIMIZE, EVENT_CLOSE,
                                           EVENT_COMMIT));

TEST_F(LayoutTest, MaximizeThenRestoreLaysOutFromTheSizeAtEachEvent) {
    const Snapshot before = snapshot();
    SetPanelSize(main_panel, 1150, 1580);
    deliver(EVENT_PANEL_MAXIMIZE);
    expect_same(snapshot(), expected_after_layout(before, 1150, 1580));

    SetPanelSize(main_panel, 820, 1000);
    deliver(EVENT_PANEL_RESTORE);
    // Back at the resource size, the window looks as it did at start.
    expect_same(snapshot(), before);
}

TEST_F(LayoutTest, ASensorPanelSelectedAfterAResizeHasTheNewSize) {
    SetPanelSize(main_panel, 900, 1000);
    deliver(EVENT_PANEL_SIZING);

    SetCtrlValAnsi(main_panel, res::MAIN_SENSOR_TYPE_RING, 7);
    CallCtrlCallback(main_panel, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT, 0, 0, nullptr);

    const ui::Panel* qd8 = ui::find_panel(QD8_panel);
    ASSERT_TRUE(qd8->visible);
    EXPECT_TRUE(qd8->geometry == (ui::Geometry {150, 185, 533, 794}));
}

}  // namespace
