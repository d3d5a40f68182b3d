#pragma once
// What the main window layout must make of the panels, written out from its formulas apart
// from the code under test, for the headless and the Qt layout tests alike.

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue.h"
#include "platform/ui/model.h"
#include "tests/support/headless_ui.h"

namespace layout_expectations {

// The geometry of every control and child panel, keyed by (panel handle, control id); a child
// panel's own geometry is under control id 0.
using Snapshot = std::map<std::pair<int, int>, ui::Geometry>;

inline bool same(const ui::Geometry& a, const ui::Geometry& b) {
    return a.top == b.top && a.left == b.left && a.height == b.height && a.width == b.width;
}

inline std::string describe(const ui::Geometry& g) {
    std::ostringstream s;
    s << "top " << g.top << " left " << g.left << " height " << g.height << " width " << g.width;
    return s.str();
}

inline Snapshot snapshot() {
    Snapshot s;
    for (const ui::Panel* p : ui::all_panels()) {
        if (p->handle != test_support::session().panels.main) {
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
    std::vector<int> dividers;  // layout-only controls, widened with the window
};

inline const std::vector<SensorPanel>& sensor_panels() {
    static const std::vector<SensorPanel> panels = {
        {&test_support::session().panels.QD8, {36, 35}},
        {&test_support::session().panels.KV42, {6}},
        {&test_support::session().panels.Bellwick, {5}},
        {&test_support::session().panels.LW3, {2}},
        {&test_support::session().panels.HN6, {2}},
        {&test_support::session().panels.GX4, {9}},
        {&test_support::session().panels.RB9, {4}},
    };
    return panels;
}

// `before` with the layout of a main panel `height` x `width` applied; all else unchanged.
inline Snapshot after_layout(const Snapshot& before, int height, int width) {
    Snapshot s = before;
    auto at = [&](int panel, int control) -> ui::Geometry& { return s.at({panel, control}); };
    const int main = test_support::session().panels.main;
    at(main, 22).height = height - 320;
    at(main, 28).height = height - 320;
    at(main, 28).width = width - 190;
    at(main, 26).width = width - 190;
    at(main, 27).width = width - 20;
    at(main, 7).width = width - 240;
    at(main, 27).top = height - 214;
    at(main, 32).top = height - 206;
    at(main, 36).top = height - 184;
    at(main, 36).width = width - 430;
    // The log beside the message box, with its label and "Save log...".
    at(main, 51).top = height - 206;
    at(main, 51).left = width - 410;
    at(main, 52).top = height - 209;
    at(main, 52).left = width - 110;
    at(main, 50).top = height - 184;
    at(main, 50).left = width - 410;
    // The status bar: status text, busy indicator, Cancel.
    at(main, 53).top = height - 28;
    at(main, 53).width = width - 430;
    at(main, 54).top = height - 28;
    at(main, 54).left = width - 410;
    at(main, 55).top = height - 30;
    at(main, 55).left = width - 110;
    for (const SensorPanel& p : sensor_panels()) {
        at(*p.handle, 0) = {108, 185, height - 336, width - 206};
        for (int divider : p.dividers) {
            at(*p.handle, divider).width = width - 240;
        }
    }
    return s;
}

// Every difference, one line each; empty when the two agree.
inline std::string differences(const Snapshot& actual, const Snapshot& expected) {
    std::string out;
    for (const auto& [key, want] : expected) {
        auto got = actual.find(key);
        const ui::Panel* panel = ui::find_panel(key.first);
        const std::string where = "panel " + std::to_string(panel ? panel->resource_id : -1) +
                                  " control " + std::to_string(key.second);
        if (got == actual.end()) {
            out += where + ": missing\n";
        } else if (!same(got->second, want)) {
            out += where + ": " + describe(got->second) + ", want " + describe(want) + "\n";
        }
    }
    if (actual.size() != expected.size()) {
        out += "the panels hold " + std::to_string(actual.size()) + " geometries, want " +
               std::to_string(expected.size()) + "\n";
    }
    return out;
}

}  // namespace layout_expectations
