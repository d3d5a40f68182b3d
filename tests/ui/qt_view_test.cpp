// The Qt window, under the offscreen platform: what the model holds is what the widgets show,
// and what the user does on screen reaches the model first and the callbacks after. Layout
// checks run against the program's own resource file; the events run against a small
// resource written here, whose controls all have callbacks.

#include "platform/ui/qt/qt_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "platform/ui/model.h"
#include "platform/ui/qt/qt_test_driver.h"
#include "platform/ui/registry.h"
#include "platform/ui/ui.h"

namespace {

namespace qt = ui::qt_test;
using qt::Shape;

// Points at the one view that main() creates before the tests run. All tests share it, which is
// why the fixture initializes the model again around each of them.
ui::QtView* g_view = nullptr;

constexpr const char* kResourceFile = FIELDPROBE_RESOURCE_FILE;

// The fixture resource: one window with a panel callback and a control of every kind that
// takes input, each reporting to record().
constexpr int kFixturePanel = 1;
// These numbers must match the "id" entries in kFixtureText, since both the model calls and the
// test driver find a control by them.
constexpr int kField = 1;
constexpr int kRing = 2;
constexpr int kNumeric = 3;
constexpr int kNamedSwitch = 4;
constexpr int kPlainSwitch = 5;
constexpr int kList = 6;
constexpr int kTextBox = 7;
constexpr int kStopButton = 8;
constexpr int kQuietField = 9;  // no callback
constexpr int kRecordButton = 10;
// stop() passes this to QuitUserInterface(), and the last test expects it back as the result of
// the run.
constexpr int kStopResult = 7;

// Tests count on the starting values here: the ring's 20 is row 1, the numeric's 5 lies within 1
// to 9, the list holds three ports, and the window is 420 wide and 300 high at top 40, left 50.
// Changing one means changing the numbers those tests expect.
constexpr const char* kFixtureText = R"({"panels": [
  {"id": 1, "title": "Fixture", "top": 40, "left": 50, "height": 300, "width": 420,
   "callback": "panel_events", "controls": [
    {"id": 1, "kind": "string", "label": "Field", "top": 10, "left": 10, "height": 26, "width": 120, "value": "", "callback": "record"},
    {"id": 2, "kind": "ring", "label": "Ring", "top": 10, "left": 140, "height": 26, "width": 120, "value": 20, "items": [["Ten", 10], ["Twenty", 20], ["Thirty", 30]], "callback": "record"},
    {"id": 3, "kind": "numeric", "label": "Numeric", "top": 10, "left": 270, "height": 26, "width": 80, "value": 5, "min": 1, "max": 9, "callback": "record"},
    {"id": 4, "kind": "switch", "label": "Named", "top": 50, "left": 10, "height": 26, "width": 160, "value": 0, "items": [["Off", 0], ["On", 1]], "callback": "record"},
    {"id": 5, "kind": "switch", "label": "Plain", "top": 50, "left": 180, "height": 26, "width": 120, "value": 0, "callback": "record"},
    {"id": 6, "kind": "listbox", "label": "List", "top": 90, "left": 10, "height": 120, "width": 160, "items": [["COM1", 1], ["COM2", 2], ["COM3", 3]], "callback": "record"},
    {"id": 7, "kind": "textbox", "label": "Box", "top": 90, "left": 180, "height": 120, "width": 220, "value": "", "read_only": true, "callback": "record"},
    {"id": 8, "kind": "button", "label": "Stop", "top": 220, "left": 10, "height": 30, "width": 100, "callback": "stop"},
    {"id": 9, "kind": "string", "label": "Quiet", "top": 220, "left": 120, "height": 26, "width": 100, "value": ""},
    {"id": 10, "kind": "button", "label": "Record", "top": 220, "left": 230, "height": 30, "width": 100, "callback": "record"}
  ]}
]})";

// One call of record(), in the order its fields are written in the expected lists: panel, control,
// event, value. The defaulted comparison lets a test check a whole sequence of calls at once.
struct Event {
    int panel;
    int control;
    int event;
    int value;  // what GetCtrlValAnsi gave the callback, 0 when nothing

    bool operator==(const Event&) const = default;
};

// Height comes before width here, while PrintTo() prints width first: a window 500 wide and 350
// high is written {panel, event, 350, 500} in a test and printed as 500x350.
struct PanelEvent {
    int panel;
    int event;
    int height;  // the size the model held when the callback ran
    int width;

    bool operator==(const PanelEvent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Event.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Event& e, std::ostream* os) {
    *os << "{panel " << e.panel << ", control " << e.control << ", event " << e.event << ", value "
        << e.value << "}";
}

void PrintTo(const PanelEvent& e, std::ostream* os) {
    *os << "{panel " << e.panel << ", event " << e.event << ", " << e.width << "x" << e.height
        << "}";
}

// Global because the callbacks are plain functions with no object to write to. SetUp() and
// load_fixture() both empty the two lists.
std::vector<Event> g_events;
std::vector<PanelEvent> g_panel_events;

// Reads the value back from the model while the callback runs, so an expected value in a test also
// proves that the model was updated before the callback was called. Where the call stores no
// number, as for the text field, the value stays 0.
int record(int panel, int control, int event, void*, int, int) {
    int value = 0;
    GetCtrlValAnsi(panel, control, &value);
    g_events.push_back({panel, control, event, value});
    return 0;
}

// Quits on a commit alone; other events the button reports leave the program running. It records
// nothing, so g_events does not show clicks on this button.
int stop(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) {
        QuitUserInterface(kStopResult);
    }
    return 0;
}

// Asks the model for the size during the callback, not afterwards, so that a size stored too late
// would show up as the old one in the recorded event.
int record_panel(int panel, int event, void*, int, int) {
    int height = 0;
    int width = 0;
    GetPanelAttributeAnsi(panel, ATTR_HEIGHT, &height);
    GetPanelAttributeAnsi(panel, ATTR_WIDTH, &width);
    g_panel_events.push_back({panel, event, height, width});
    return 0;
}

// Writes the resource once per process, on the first call, and hands out the same path afterwards.
// The process id in the name keeps test processes running side by side from overwriting each
// other's file. The temporary stream closes at the end of its statement, so the file is complete
// before a panel is loaded from it.
std::string fixture_file() {
    static const std::string path = [] {
        std::string p = "/tmp/qt_view_test_" + std::to_string(::getpid()) + ".uir";
        std::ofstream(p) << kFixtureText;
        return p;
    }();
    return path;
}

// Returns the model's own bytes, which are CP1252 and not UTF-8: an ü comes back as the single
// byte 0xFC. The widget's text, read through the test driver, is UTF-8 instead.
std::string text_of(int panel, int control) {
    char buf[4096];
    EXPECT_EQ(GetCtrlValAnsi(panel, control, buf, sizeof buf), 0);
    return buf;
}

// Starts at -1, which is no value of a fixture control, so a call that stores nothing is not
// mistaken for a switch that is off.
int value_of(int panel, int control) {
    int value = -1;
    EXPECT_EQ(GetCtrlValAnsi(panel, control, &value), 0);
    return value;
}

// The panel counterpart of value_of(), for sizes and positions the model holds.
int panel_attribute(int panel, int attribute) {
    int value = -1;
    EXPECT_EQ(GetPanelAttributeAnsi(panel, attribute, &value), 0);
    return value;
}

// Compares side by side so that a failure names the one that differs. Expected values in braces
// are in the order top, left, height, width: {60, 60, 660, 1000} is a window 1000 wide.
void expect_geometry(const ui::Geometry& shown, const ui::Geometry& expected) {
    EXPECT_EQ(shown.top, expected.top);
    EXPECT_EQ(shown.left, expected.left);
    EXPECT_EQ(shown.height, expected.height);
    EXPECT_EQ(shown.width, expected.width);
}

// Gives each test an empty model on the shared view, with recording callbacks registered under the
// names that both resources use.
class QtViewTest : public ::testing::Test {
  protected:
    // The callbacks are registered by name here, before a test loads its first panel. Both
    // recorders are emptied at the end, so nothing from an earlier test is left in them.
    void SetUp() override {
        ui::CallbackRegistry& registry = ui::callback_registry();
        registry.clear();
        // Every callback the program's resource names records its events here.
        const ui::ResourceFile* resource = ui::load_resource_file(kResourceFile);
        // Has to be an ASSERT, because the loop below dereferences the pointer.
        ASSERT_NE(resource, nullptr);
        for (const auto& [id, panel] : resource->panels) {
            if (!panel.callback.empty()) {
                registry.add_panel(panel.callback, record_panel, EVENT_PANEL_SIZING);
            }
            for (const ui::ControlDescription& c : panel.controls) {
                if (!c.callback.empty()) {
                    registry.add_control(c.callback, record);
                }
            }
        }
        // The names used in kFixtureText, which are registered by hand because the loop above
        // walks the program's resource alone.
        registry.add_control("record", record);
        registry.add_control("stop", stop);
        registry.add_panel("panel_events", record_panel, EVENT_PANEL_SIZING);
        ASSERT_EQ(ui::initialize(g_view), 1);
        // The view outlives each test, and the close test leaves a handler that refers to one of
        // its local variables. Clearing it here keeps a later test from calling into a variable
        // that is gone.
        g_view->on_close_request = nullptr;
        g_events.clear();
        g_panel_events.clear();
    }

    void TearDown() override {
        // Empties the model while the view is still there, then lets Qt work through what that
        // left in its queue, so that it does not run in the middle of the next test.
        ui::initialize(g_view);
        qt::process_events();
    }

    // Loads one panel of the program's resource. A parent of 0 makes it a top-level window; a
    // panel handle puts it inside that panel. The panel is not displayed.
    static int load(int resource_id, int parent = 0) {
        const int handle = LoadPanelAnsi(parent, kResourceFile, resource_id);
        EXPECT_GT(handle, 0) << "resource panel " << resource_id;
        return handle;
    }

    // The main window with the seven sensor panels inside and the other top-level panels, as
    // the program loads them.
    std::vector<int> load_all() {
        const int main = load(res::MAIN_PANEL);
        std::vector<int> handles = {main, load(res::SPARE_PANEL), load(res::SEARCH_PANEL),
                                    load(res::ADVANCED_SETTINGS_PANEL)};
        // The order matters to callers that index the result: the main window is 0, the search
        // panel 2, the advanced settings 3 and the QD8 panel 4. A new panel belongs at the end.
        for (int id : {res::QD8_PANEL, res::KV42_PANEL, res::BELLWICK_PANEL, res::LW3_PANEL,
                       res::HN6_PANEL, res::GX4_PANEL, res::RB9_PANEL}) {
            handles.push_back(load(id, main));
        }
        return handles;
    }

    // Loads the fixture window and shows it, then runs the pending events before emptying the
    // recorders. Showing a window can itself cause size events, and without this order they would
    // count as the test's own.
    static int load_fixture() {
        const int handle = LoadPanelAnsi(0, fixture_file().c_str(), kFixturePanel);
        EXPECT_GT(handle, 0);
        DisplayPanel(handle);
        qt::process_events();
        g_events.clear();
        g_panel_events.clear();
        return handle;
    }

    ui::QtView& view() { return *g_view; }
};

// ---- Panels and layout, from the program's resource file ----

TEST_F(QtViewTest, TopLevelPanelIsAWindowHiddenUntilDisplayed) {
    const int main = load(res::MAIN_PANEL);
    // Taken before DisplayPanel(), so it describes the window as loading alone leaves it.
    qt::Shown shown = qt::panel(view(), main);
    EXPECT_EQ(shown.shape, Shape::kWindow);
    EXPECT_EQ(shown.text, "Modbus Testsoftware for VANDREL sensors V1.0.2");
    expect_geometry(shown.geometry, {60, 60, 660, 1000});
    EXPECT_TRUE(shown.hidden);

    DisplayPanel(main);
    // Showing takes effect through Qt events, so they are run before the window is asked whether
    // it is visible.
    qt::process_events();
    EXPECT_TRUE(qt::panel(view(), main).visible);

    HidePanel(main);
    qt::process_events();
    EXPECT_FALSE(qt::panel(view(), main).visible);
}

TEST_F(QtViewTest, ChildPanelSitsInsideItsParentAndShowsOnlyWhenDisplayed) {
    const int main = load(res::MAIN_PANEL);
    const int qd8 = load(res::QD8_PANEL, main);
    qt::Shown shown = qt::panel(view(), qd8);
    EXPECT_EQ(shown.shape, Shape::kChildPanel);
    EXPECT_TRUE(qt::is_inside(view(), qd8, main));
    expect_geometry(shown.geometry, {108, 185, 324, 794});

    // Displaying the parent must not bring the child along: it stays out of sight until it is
    // displayed itself.
    DisplayPanel(main);
    qt::process_events();
    EXPECT_FALSE(qt::panel(view(), qd8).visible);
    DisplayPanel(qd8);
    qt::process_events();
    EXPECT_TRUE(qt::panel(view(), qd8).visible);
}

TEST_F(QtViewTest, EveryControlHasItsWidgetAtItsResourceGeometry) {
    for (int handle : load_all()) {
        const ui::Panel* panel = ui::find_panel(handle);
        ASSERT_NE(panel, nullptr);
        for (const ui::Control& c : panel->controls) {
            SCOPED_TRACE("panel " + panel->title + " control " + std::to_string(c.desc.id));
            const qt::Shown shown = qt::control(view(), handle, c.desc.id);
            // Starts as no shape at all, so a kind without a case below fails the comparison
            // instead of passing with the shape of another kind.
            Shape expected = Shape::kNone;
            switch (c.desc.kind) {
                case ui::ControlKind::kString:
                    expected = Shape::kLineEdit;
                    break;
                case ui::ControlKind::kTextBox:
                    expected = Shape::kTextBox;
                    break;
                case ui::ControlKind::kRing:
                    expected = Shape::kComboBox;
                    break;
                case ui::ControlKind::kNumeric:
                    expected = Shape::kSpinBox;
                    break;
                case ui::ControlKind::kSwitch:
                    expected = Shape::kSwitch;
                    break;
                case ui::ControlKind::kListBox:
                    expected = Shape::kListBox;
                    break;
                case ui::ControlKind::kButton:
                    expected = Shape::kButton;
                    break;
                case ui::ControlKind::kLabel:
                    expected = Shape::kLabel;
                    break;
                case ui::ControlKind::kDecoration:
                    // A decoration up to 4 high is drawn as a line and a taller one as a box: a
                    // height of 4 expects kLine, a height of 5 expects kBox.
                    expected = c.desc.geometry.height <= 4 ? Shape::kLine : Shape::kBox;
                    break;
            }
            EXPECT_EQ(shown.shape, expected);
            expect_geometry(shown.geometry, c.desc.geometry);
            // Asks for hidden and not for visible, because load_all() displays no panel, and a
            // widget in a window that is not shown cannot be visible.
            EXPECT_FALSE(shown.hidden);
        }
    }
}

TEST_F(QtViewTest, TextOfFieldsButtonsAndLabelsFitsTheirHeight) {
    for (int handle : load_all()) {
        const ui::Panel* panel = ui::find_panel(handle);
        for (const ui::Control& c : panel->controls) {
            // These kinds are left out, so that the check covers controls whose text has to fit
            // the height given in the resource.
            if (c.desc.kind == ui::ControlKind::kTextBox ||
                c.desc.kind == ui::ControlKind::kListBox ||
                c.desc.kind == ui::ControlKind::kDecoration) {
                continue;
            }
            SCOPED_TRACE("panel " + panel->title + " control " + std::to_string(c.desc.id));
            EXPECT_LE(qt::control(view(), handle, c.desc.id).natural_height,
                      c.desc.geometry.height);
        }
    }
}

TEST_F(QtViewTest, DecorationsStayBehindControlsAndChildPanels) {
    const std::vector<int> handles = load_all();
    const int main = handles.front();
    // Both start beyond the real places: -1 lies below the lowest place, 0, and 1 << 20, which is
    // 1048576, lies above as many widgets as a window would hold. The first control of each sort
    // therefore replaces them.
    int top_decoration = -1;
    int bottom_other = 1 << 20;
    for (const ui::Control& c : ui::find_panel(main)->controls) {
        const int place = qt::control(view(), main, c.desc.id).stacking;
        // A negative place would mean the widget was not found among its siblings; it would also
        // pull bottom_other down and blur the reason for the failure.
        ASSERT_GE(place, 0);
        if (c.desc.kind == ui::ControlKind::kDecoration) {
            top_decoration = std::max(top_decoration, place);
        } else {
            bottom_other = std::min(bottom_other, place);
        }
    }
    for (int handle : handles) {
        // Skips the main window and the other top-level panels, which are not stacked among the
        // main window's controls.
        if (ui::find_panel(handle)->parent == main) {
            bottom_other = std::min(bottom_other, qt::panel(view(), handle).stacking);
        }
    }
    // Comparing the two extremes covers each pair: if the topmost decoration is at 5 and the
    // lowest other widget at 6, no decoration can cover a control or a child panel.
    EXPECT_LT(top_decoration, bottom_other);
}

TEST_F(QtViewTest, ControlsShowTheirResourceSettings) {
    const std::vector<int> handles = load_all();
    // The indexes follow the order in which load_all() loads the panels.
    const int main = handles[0];
    const int search = handles[2];
    const int advanced = handles[3];
    const int qd8 = handles[4];

    const qt::Shown com = qt::control(view(), main, res::MAIN_COMPORT_FIELD);
    EXPECT_EQ(com.text, "1");
    EXPECT_EQ(com.max_length, 4);
    EXPECT_FALSE(com.read_only);
    EXPECT_EQ(com.tooltip,
              "COM port number (see the README for the Linux device behind each number)");

    const qt::Shown messages = qt::control(view(), main, res::MAIN_MESSAGE_BOX);
    EXPECT_TRUE(messages.read_only);
    EXPECT_TRUE(messages.fixed_pitch);

    EXPECT_TRUE(qt::control(view(), qd8, res::QD8_TEMPERATURE).read_only);

    const qt::Shown ring = qt::control(view(), main, res::MAIN_SENSOR_TYPE_RING);
    EXPECT_EQ(ring.items,
              (std::vector<std::string>{"KV42", "LW3", "Bellwick", "RB9", "GX4", "HN6", "QD8"}));
    // The row and not the value: the ring shows its first item, KV42.
    EXPECT_EQ(ring.current, 0);

    const qt::Shown address = qt::control(view(), main, res::MAIN_NEW_ADDRESS_FIELD);
    EXPECT_EQ(address.value, 2);
    EXPECT_EQ(address.minimum, 1);
    EXPECT_EQ(address.maximum, 247);

    const qt::Shown parity = qt::control(view(), advanced, res::ADVANCED_PARITY_SWITCH);
    EXPECT_EQ(parity.items, (std::vector<std::string>{"Even", "None"}));
    EXPECT_EQ(parity.current, 0);

    const qt::Shown ports = qt::control(view(), search, res::SEARCH_COMPORT_LISTBOX);
    EXPECT_TRUE(ports.items.empty());
    // A list without items has no current row, which is reported as -1 and not as 0.
    EXPECT_EQ(ports.current, -1);

    EXPECT_EQ(qt::control(view(), main, res::MAIN_QUIT_BUTTON).text, "Quit");
}

TEST_F(QtViewTest, QuitButtonClickCommitsToItsCallback) {
    const int main = load(res::MAIN_PANEL);
    DisplayPanel(main);
    qt::click(view(), main, res::MAIN_QUIT_BUTTON);
    // The program's own callback name for this button was registered with record() in SetUp(), so
    // the click lands in g_events. Comparing the whole list also proves that it was reported once.
    EXPECT_EQ(g_events, (std::vector<Event>{{main, res::MAIN_QUIT_BUTTON, EVENT_COMMIT, 0}}));
}

// ---- What the program sets shows on screen ----

struct TextCase {
    const char* name;
    int control;
    // Takes the handle as an argument because each case loads a panel of its own, so the handle is
    // not known when the table is built.
    std::function<void(int panel, int control)> act;
    std::string shown;  // UTF-8
};

TEST_F(QtViewTest, TextSetByTheProgramShowsInUtf8) {
    // Setting a field replaces its text, while setting a text box appends to it;
    // ResetTextBoxAnsi() replaces there. The CP1252 bytes 0xFC, 0xDF and 0x80 are ü, ß and €. The
    // last is a control character in Latin-1, so a Latin-1 conversion would fail the case.
    const std::vector<TextCase> cases = {
        {"field takes the text", res::MAIN_MODBUS_ADDRESS_FIELD,
         [](int p, int c) { SetCtrlValAnsi(p, c, "17"); }, "17"},
        {"field shows CP1252 as UTF-8", res::MAIN_MODBUS_ADDRESS_FIELD,
         [](int p, int c) { SetCtrlValAnsi(p, c, "Gr\xFC\xDF \x80"); }, "Grüß €"},
        {"field is cut to its length", res::MAIN_COMPORT_FIELD,
         [](int p, int c) { SetCtrlValAnsi(p, c, "123456"); }, "1234"},
        {"text box appends", res::MAIN_MESSAGE_BOX,
         [](int p, int c) {
             SetCtrlValAnsi(p, c, "first\n");
             SetCtrlValAnsi(p, c, "M\xFCller\n");
         },
         "first\nMüller\n"},
        {"reset replaces", res::MAIN_MESSAGE_BOX,
         [](int p, int c) {
             SetCtrlValAnsi(p, c, "old\n");
             ResetTextBoxAnsi(p, c, "new \xFC");
         },
         "new ü"},
        {"reset to empty, then append", res::MAIN_MESSAGE_BOX,
         [](int p, int c) {
             SetCtrlValAnsi(p, c, "old\n");
             ResetTextBoxAnsi(p, c, "");
             SetCtrlValAnsi(p, c, "01 03 00 00");
         },
         "01 03 00 00"},
    };
    for (const TextCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Drops the panel of the case before, so each case starts from the resource's own text and
        // an append cannot add to earlier lines.
        ui::initialize(g_view);
        const int main = load(res::MAIN_PANEL);
        tc.act(main, tc.control);
        EXPECT_EQ(qt::control(view(), main, tc.control).text, tc.shown);
    }
}

TEST_F(QtViewTest, MessageBoxKeepsItsLastLineInView) {
    const int main = load(res::MAIN_PANEL);
    DisplayPanel(main);
    qt::process_events();
    // Adds one line at a time and checks after each, so a failure names the line at which the box
    // stopped following its end.
    for (int i = 0; i < 60; ++i) {
        SetCtrlValAnsi(main, res::MAIN_MESSAGE_BOX, ("line " + std::to_string(i) + "\n").c_str());
        qt::process_events();
        const qt::Shown box = qt::control(view(), main, res::MAIN_MESSAGE_BOX);
        // While the lines still fit there is nothing to scroll, so the check begins once the box
        // is full.
        if (box.scrolls) {
            ASSERT_TRUE(box.end_visible) << "after line " << i;
        }
    }
    // Makes sure the box did fill up within the 60 lines; otherwise the check inside the loop
    // would never have run.
    EXPECT_TRUE(qt::control(view(), main, res::MAIN_MESSAGE_BOX).scrolls);

    std::string many;
    for (int i = 0; i < 60; ++i) {
        many += "reset line " + std::to_string(i) + "\n";
    }
    // Replaces the whole text in one call, which must bring the end into view just as the single
    // appends did.
    ResetTextBoxAnsi(main, res::MAIN_MESSAGE_BOX, many.c_str());
    qt::process_events();
    EXPECT_TRUE(qt::control(view(), main, res::MAIN_MESSAGE_BOX).end_visible);
}

TEST_F(QtViewTest, ProcessDrawEventsPutsChangesOnTheScreenAtOnce) {
    const int main = load(res::MAIN_PANEL);
    DisplayPanel(main);
    qt::process_events();
    // Taken after the pending events have run, so that the first drawing of the window is over and
    // cannot be mistaken for the change below.
    const std::size_t before = qt::screen_fingerprint(view(), main);

    SetCtrlValAnsi(main, res::MAIN_MESSAGE_BOX, "Switching to Ravo mode, please wait\n");
    // No events have run since the text was set, so the picture must still be the old one. Without
    // this check the later difference would not show that ProcessDrawEvents() made it.
    ASSERT_EQ(qt::screen_fingerprint(view(), main), before) << "drawn without being asked";
    ProcessDrawEvents();
    EXPECT_NE(qt::screen_fingerprint(view(), main), before);
}

TEST_F(QtViewTest, PanelTitleVisibilityAndControlGeometryFollowTheProgram) {
    const int main = load(res::MAIN_PANEL);
    SetPanelAttributeAnsi(main, ATTR_TITLE, "Gr\xFC\xDF");
    EXPECT_EQ(qt::panel(view(), main).text, "Grüß");

    // Position is given as top, left and size as height, width, the same order as in the expected
    // geometry.
    SetPanelPos(main, 30, 40);
    SetPanelSize(main, 800, 950);
    expect_geometry(qt::panel(view(), main).geometry, {30, 40, 800, 950});

    SetCtrlAttributeAnsi(main, res::MAIN_QUIT_BUTTON, ATTR_TOP, 300);
    SetCtrlAttributeAnsi(main, res::MAIN_QUIT_BUTTON, ATTR_WIDTH, 90);
    // Only top and width were set. The left of 20 and the height of 30 are the button's resource
    // values and show that changing one attribute leaves the others alone.
    expect_geometry(qt::control(view(), main, res::MAIN_QUIT_BUTTON).geometry, {300, 20, 30, 90});
}

TEST_F(QtViewTest, DiscardedPanelTakesItsWidgetsAndChildPanelsAlong) {
    const int main = load(res::MAIN_PANEL);
    const int qd8 = load(res::QD8_PANEL, main);
    // The watches are set up while the panels exist, since the view gives no widget for a
    // discarded panel and there would be nothing left to watch.
    qt::Watch main_widget(view().panel_widget(main));
    qt::Watch child_widget(view().panel_widget(qd8));
    qt::Watch field_widget(view().control_widget(qd8, res::QD8_TEMPERATURE));
    ASSERT_FALSE(main_widget.destroyed());

    DiscardPanel(main);
    EXPECT_TRUE(main_widget.destroyed());
    EXPECT_TRUE(child_widget.destroyed());
    EXPECT_TRUE(field_widget.destroyed());
    // The view must forget the widgets as well as destroy them, the child panel's controls
    // included, or a later lookup would return a dangling pointer.
    EXPECT_EQ(view().panel_widget(main), nullptr);
    EXPECT_EQ(view().control_widget(qd8, res::QD8_TEMPERATURE), nullptr);
}

// ---- What the user does reaches the model, then the callbacks ----

TEST_F(QtViewTest, TypedTextReachesTheModelAsCp1252) {
    const int main = load(res::MAIN_PANEL);
    DisplayPanel(main);
    // The typed text goes behind the "1" already in the field, so "1" and "2ü" become "12ü". The
    // model holds the last letter as the one CP1252 byte 0xFC.
    qt::type_text(view(), main, res::MAIN_MODBUS_ADDRESS_FIELD, "2ü");
    EXPECT_EQ(text_of(main, res::MAIN_MODBUS_ADDRESS_FIELD), "12\xFC");

    // The field takes no more than the model would keep.
    qt::type_text(view(), main, res::MAIN_COMPORT_FIELD, "23456");
    // "1" with "23456" behind it would be six characters; the limit of 4 leaves "1234". Model and
    // widget are both checked, since a limit kept by one of them alone would let the two drift
    // apart.
    EXPECT_EQ(text_of(main, res::MAIN_COMPORT_FIELD), "1234");
    EXPECT_EQ(qt::control(view(), main, res::MAIN_COMPORT_FIELD).text, "1234");
}

TEST_F(QtViewTest, FieldCommitsWhenEditingFinishes) {
    const int panel = load_fixture();
    qt::type_text(view(), panel, kField, "abc");
    // Typing alone commits nothing; the callback waits until editing ends, here with Enter.
    EXPECT_TRUE(g_events.empty());
    qt::press_enter(view(), panel, kField);
    // The value is 0 because record() asks for a number and this control holds text. The text
    // itself is checked on the next line.
    EXPECT_EQ(g_events, (std::vector<Event>{{panel, kField, EVENT_COMMIT, 0}}));
    EXPECT_EQ(text_of(panel, kField), "abc");
}

TEST_F(QtViewTest, ProgramChangesAreNotReportedAsUserInput) {
    // Loading through load_fixture() leaves both recorders empty, so whatever is in them at the
    // end came from the changes below.
    const int panel = load_fixture();
    SetCtrlValAnsi(panel, kField, "text");
    SetCtrlValAnsi(panel, kRing, 30);
    SetCtrlValAnsi(panel, kNumeric, 8);
    SetCtrlValAnsi(panel, kNamedSwitch, 1);
    SetCtrlValAnsi(panel, kPlainSwitch, 1);
    SetCtrlValAnsi(panel, kList, 3);
    // The value 3 has made row 2 current. The insert at the front moves that entry to row 3, and
    // the delete leaves three rows, so the current row ends at 2, the last one.
    InsertListItemAnsi(panel, kList, 0, "COM9", 9);
    DeleteListItem(panel, kList, 0, 1);
    SetCtrlValAnsi(panel, kTextBox, "line\n");
    SetPanelSize(panel, 280, 400);
    // Events still queued by the changes are run first, so that a report arriving late would be
    // caught by the empty checks.
    qt::process_events();
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(g_panel_events.empty());

    // The changes did reach the widgets. Without these checks the test would also pass if the view
    // ignored the program altogether.
    EXPECT_EQ(qt::control(view(), panel, kField).text, "text");
    // The value 30 belongs to the third item, which is row 2.
    EXPECT_EQ(qt::control(view(), panel, kRing).current, 2);
    EXPECT_EQ(qt::control(view(), panel, kNumeric).value, 8);
    EXPECT_EQ(qt::control(view(), panel, kNamedSwitch).current, 1);
    EXPECT_EQ(qt::control(view(), panel, kPlainSwitch).current, 1);
    EXPECT_EQ(qt::control(view(), panel, kList).current, 2);
    EXPECT_EQ(qt::panel(view(), panel).geometry.height, 280);
    EXPECT_EQ(qt::panel(view(), panel).geometry.width, 400);
}

TEST_F(QtViewTest, RingShowsTheItemOfItsValueAndCommitsAChoice) {
    const int panel = load_fixture();
    // The resource gives the ring the value 20, which is the second item, so row 1 is current. The
    // widget works with rows and the model with values.
    EXPECT_EQ(qt::control(view(), panel, kRing).current, 1);

    SetCtrlValAnsi(panel, kRing, 99);
    EXPECT_EQ(qt::control(view(), panel, kRing).current, -1) << "no item has that value";

    // Row 2 is the item Thirty, so the model must receive 30 and not 2.
    qt::choose_row(view(), panel, kRing, 2);
    EXPECT_EQ(value_of(panel, kRing), 30);
    // Keeps back() from being called on an empty vector. Only the last event is compared, so the
    // test leaves open what else choosing a row may report before the commit.
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.back(), (Event{panel, kRing, EVENT_COMMIT, 30}));
}

TEST_F(QtViewTest, NumericStepsCommitEachNewValueWithinItsRange) {
    const int panel = load_fixture();
    // Two steps up from 5 give 6 and then 7. Each one is a commit of its own, and each callback
    // already reads the new value from the model.
    qt::step(view(), panel, kNumeric, 2);
    EXPECT_EQ(value_of(panel, kNumeric), 7);
    EXPECT_EQ(g_events, (std::vector<Event>{{panel, kNumeric, EVENT_COMMIT, 6},
                                            {panel, kNumeric, EVENT_COMMIT, 7}}));

    // 50 lies above the resource's maximum of 9, so the widget shows 9. The maximum is checked as
    // well, since a widget that widened its range to take the value would be wrong.
    SetCtrlValAnsi(panel, kNumeric, 50);
    EXPECT_EQ(qt::control(view(), panel, kNumeric).value, 9);
    EXPECT_EQ(qt::control(view(), panel, kNumeric).maximum, 9);
}

TEST_F(QtViewTest, SwitchesShowTheirStatesAndCommitAToggle) {
    const int panel = load_fixture();
    // This switch has item names, one for each state. The plain one has none in the resource and
    // shows its label instead.
    const qt::Shown named = qt::control(view(), panel, kNamedSwitch);
    EXPECT_EQ(named.items, (std::vector<std::string>{"Off", "On"}));
    EXPECT_EQ(named.current, 0);
    EXPECT_EQ(qt::control(view(), panel, kPlainSwitch).text, "Plain");

    for (int control : {kNamedSwitch, kPlainSwitch}) {
        SCOPED_TRACE(control);
        // Emptied for each switch, so that the comparison below sees the events of this toggle
        // alone.
        g_events.clear();
        qt::toggle(view(), panel, control);
        EXPECT_EQ(value_of(panel, control), 1);
        EXPECT_EQ(g_events, (std::vector<Event>{{panel, control, EVENT_COMMIT, 1}}));
        // The second toggle must bring back 0 in the model and on the widget, so neither of them
        // can get stuck in the on state.
        qt::toggle(view(), panel, control);
        EXPECT_EQ(value_of(panel, control), 0);
        EXPECT_EQ(qt::control(view(), panel, control).current, 0);
    }
}

TEST_F(QtViewTest, ListBoxFollowsItemChanges) {
    struct Step {
        const char* name;
        std::function<void(int panel)> act;
        std::vector<std::string> items;
        std::vector<std::string> tooltips;
        // The current row expected after the step, or -1 for an empty list.
        int current;
    };
    // The steps build on one another, so their order matters. Inserting COM0 at the front moves
    // the current row from 1 to 2, so COM2 stays chosen. Deleting the first two of five rows keeps
    // the row number instead: row 2 was COM2 and is now COMü. A tooltip belongs to its entry and
    // goes when that entry is deleted. A count of -1 deletes all rows.
    const std::vector<Step> steps = {
        {"as loaded", [](int) {}, {"COM1", "COM2", "COM3"}, {"", "", ""}, 0},
        {"append",
         [](int p) { InsertListItemAnsi(p, kList, -1, "COM\xFC", 4); },
         {"COM1", "COM2", "COM3", "COMü"},
         {"", "", "", ""},
         0},
        {"select by value",
         [](int p) { SetCtrlValAnsi(p, kList, 2); },
         {"COM1", "COM2", "COM3", "COMü"},
         {"", "", "", ""},
         1},
        {"insert before the current item",
         [](int p) { InsertListItemAnsi(p, kList, 0, "COM0", 0); },
         {"COM0", "COM1", "COM2", "COM3", "COMü"},
         {"", "", "", "", ""},
         2},
        {"tooltip",
         [](int p) { ui::set_list_item_tooltip(p, kList, 1, "/dev/ttyS0"); },
         {"COM0", "COM1", "COM2", "COM3", "COMü"},
         {"", "/dev/ttyS0", "", "", ""},
         2},
        {"delete two, the current row stays",
         [](int p) { DeleteListItem(p, kList, 0, 2); },
         {"COM2", "COM3", "COMü"},
         {"", "", ""},
         2},
        {"delete all", [](int p) { DeleteListItem(p, kList, 0, -1); }, {}, {}, -1},
    };
    // Loaded once, outside the loop, because each step works on the list the step before it left.
    const int panel = load_fixture();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act(panel);
        const qt::Shown list = qt::control(view(), panel, kList);
        EXPECT_EQ(list.items, s.items);
        EXPECT_EQ(list.item_tooltips, s.tooltips);
        EXPECT_EQ(list.current, s.current);
    }
    // All the changes came from the program, the moves of the current row included, so none of
    // them may be reported as input.
    EXPECT_TRUE(g_events.empty());
}

TEST_F(QtViewTest, ListBoxReportsTheChosenItemAndLeftDoubleClicks) {
    const int panel = load_fixture();
    // Row 2 is COM3 with the value 3. Choosing a row in a list reports a changed value and not a
    // commit, unlike a ring.
    qt::click_row(view(), panel, kList, 2);
    EXPECT_EQ(value_of(panel, kList), 3);
    EXPECT_EQ(g_events, (std::vector<Event>{{panel, kList, EVENT_VAL_CHANGED, 3}}));

    g_events.clear();
    // The first press moves the current entry from row 2 to row 1, so the new value 2 is reported
    // before the double-click, and the callback for the double-click already reads it.
    qt::double_click_row(view(), panel, kList, 1, qt::Button::kLeft);
    EXPECT_EQ(g_events, (std::vector<Event>{{panel, kList, EVENT_VAL_CHANGED, 2},
                                            {panel, kList, EVENT_LEFT_DOUBLE_CLICK, 2}}));

    g_events.clear();
    // The right button chooses the row too: the value changes to 1, then the first press is
    // reported as a right click and the second as a double-click.
    qt::double_click_row(view(), panel, kList, 0, qt::Button::kRight);
    EXPECT_EQ(g_events, (std::vector<Event>{{panel, kList, EVENT_VAL_CHANGED, 1},
                                            {panel, kList, EVENT_RIGHT_CLICK, 1},
                                            {panel, kList, EVENT_RIGHT_DOUBLE_CLICK, 1}}));

    // Enter on the current entry does what a double-click does; the model's own moves of the
    // current entry tell nothing.
    g_events.clear();
    qt::press_enter(view(), panel, kList);
    SetCtrlValAnsi(panel, kList, 3);
    // Gives a report caused by the program's own change the chance to arrive before the list is
    // compared.
    qt::process_events();
    EXPECT_EQ(g_events, (std::vector<Event>{{panel, kList, EVENT_LEFT_DOUBLE_CLICK, 1}}));
}

TEST_F(QtViewTest, RightClicksReachCallbacksAndOpenNoMenu) {
    const int panel = load_fixture();
    // The fixture controls whose callback is record(). The stop button is left out, since its
    // callback records nothing, and the quiet field is checked on its own after the loop.
    for (int control :
         {kField, kRing, kNumeric, kNamedSwitch, kPlainSwitch, kList, kTextBox, kRecordButton}) {
        SCOPED_TRACE("control " + std::to_string(control));
        EXPECT_FALSE(qt::control(view(), panel, control).context_menu);

        g_events.clear();
        qt::right_click(view(), panel, control);
        // Must be an ASSERT, because the next line indexes the list. The exact count also rules
        // out a click that is reported twice.
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].event, EVENT_RIGHT_CLICK);

        g_events.clear();
        qt::right_double_click(view(), panel, control);
        // A double-click contains a first click of its own, so two events are expected, the plain
        // one first.
        ASSERT_EQ(g_events.size(), 2u);
        EXPECT_EQ(g_events[0].event, EVENT_RIGHT_CLICK);
        EXPECT_EQ(g_events[1].event, EVENT_RIGHT_DOUBLE_CLICK);
    }
    // A control without a callback keeps its usual menu.
    EXPECT_TRUE(qt::control(view(), panel, kQuietField).context_menu);
}

// ---- The window frame ----

TEST_F(QtViewTest, ResizeStoresTheSizeBeforeTheCallbackSeesIt) {
    const int panel = load_fixture();
    // The size is given as width, then height.
    qt::resize_window(view(), panel, 500, 350);
    EXPECT_EQ(panel_attribute(panel, ATTR_WIDTH), 500);
    EXPECT_EQ(panel_attribute(panel, ATTR_HEIGHT), 350);
    // The position must stay as the resource has it: a resize may not store the window's place
    // along with its size.
    EXPECT_EQ(panel_attribute(panel, ATTR_TOP), 40);
    EXPECT_EQ(panel_attribute(panel, ATTR_LEFT), 50);
    // The height and width were read inside the callback, so 350 and 500 here prove that the model
    // held the new size by then. One resize gives one event.
    EXPECT_EQ(g_panel_events, (std::vector<PanelEvent>{{panel, EVENT_PANEL_SIZING, 350, 500}}));
}

TEST_F(QtViewTest, TheMainWindowCannotBeMadeSmallerThanItsLayoutFits) {
    const int main = load(res::MAIN_PANEL);
    DisplayPanel(main);
    qt::process_events();
    // Asks for 400 wide and 300 high, both below the limits, so each side must stop at its own
    // minimum: 910 for the width and 620 for the height.
    qt::resize_window(view(), main, 400, 300);
    EXPECT_EQ(panel_attribute(main, ATTR_WIDTH), 910);
    // With a title bar and a desktop panel this still fits a 1366 x 768 screen.
    EXPECT_EQ(panel_attribute(main, ATTR_HEIGHT), 620);
}

TEST_F(QtViewTest, PanelWithoutCallbackStillStoresItsNewSize) {
    const int about = load(res::SPARE_PANEL);
    DisplayPanel(about);
    qt::process_events();
    // There is no event to look for here; the test checks only that the size reaches the model
    // when no callback is there to be told.
    qt::resize_window(view(), about, 500, 200);
    EXPECT_EQ(panel_attribute(about, ATTR_WIDTH), 500);
    EXPECT_EQ(panel_attribute(about, ATTR_HEIGHT), 200);
}

TEST_F(QtViewTest, MaximizeRestoreAndMinimizeReachThePanelCallback) {
    const int panel = load_fixture();
    qt::show_maximized(view(), panel);
    // One event, not a maximize followed by a sizing. The printed list shows which events came
    // instead when this fails.
    ASSERT_EQ(g_panel_events.size(), 1u) << ::testing::PrintToString(g_panel_events);
    EXPECT_EQ(g_panel_events[0].event, EVENT_PANEL_MAXIMIZE);
    const qt::Shown maximized = qt::panel(view(), panel);
    // The maximized size depends on the screen, so it is compared with what the window shows and
    // not with fixed numbers.
    EXPECT_EQ(g_panel_events[0].width, maximized.geometry.width);
    EXPECT_EQ(g_panel_events[0].height, maximized.geometry.height);
    // 420 is the fixture's width. If the window had not grown, the two comparisons above would
    // pass without proving anything.
    EXPECT_NE(maximized.geometry.width, 420);

    g_panel_events.clear();
    qt::show_normal(view(), panel);
    // Restoring brings back the resource's 300 by 420, and the model has it again when the
    // callback runs.
    EXPECT_EQ(g_panel_events, (std::vector<PanelEvent>{{panel, EVENT_PANEL_RESTORE, 300, 420}}));

    g_panel_events.clear();
    qt::show_minimized(view(), panel);
    ASSERT_EQ(g_panel_events.size(), 1u);
    EXPECT_EQ(g_panel_events[0].event, EVENT_PANEL_MINIMIZE);
    // A minimized window keeps its normal size in the model; a size of zero or of an icon stored
    // here would be lost to the layout.
    EXPECT_EQ(panel_attribute(panel, ATTR_WIDTH), 420);
    EXPECT_EQ(panel_attribute(panel, ATTR_HEIGHT), 300);
}

TEST_F(QtViewTest, ClosingTheWindowAsksTheApplication) {
    const int panel = load_fixture();
    std::vector<int> asked;
    // The handler refers to a local vector, so it may be used only while this test runs; SetUp()
    // clears it for the next one.
    view().on_close_request = [&asked](int handle) { asked.push_back(handle); };
    qt::close_window(view(), panel);
    // The handler gets the panel's handle, exactly once for one attempt to close.
    EXPECT_EQ(asked, std::vector<int>{panel});
    EXPECT_TRUE(qt::panel(view(), panel).visible) << "the application decides, not the frame";
}

TEST_F(QtViewTest, RunEndsWithTheValueACallbackQuitsWith) {
    const int panel = load_fixture();
    // The click on the stop button happens during the run. Its commit makes stop() quit with 7,
    // and the run must return that same number.
    EXPECT_EQ(qt::run_with_click(view(), panel, kStopButton), kStopResult);
}

}  // namespace

// The platform is chosen before the view is created, and the final 0 leaves a value already set in
// the environment alone. GoogleTest takes its own flags out of argc and argv before the view gets
// the rest.
int main(int argc, char** argv) {
    // No display is needed, not even to list the tests at build time.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Lives on the stack of main(), so it outlasts all the tests that reach it through g_view.
    ui::QtView view(argc, argv);
    g_view = &view;
    // Kept in a variable so that the fixture file can be removed before the result is returned. If
    // no test has used the file, fixture_file() first writes it, and it is then removed all the
    // same.
    const int result = RUN_ALL_TESTS();
    ::unlink(fixture_file().c_str());
    return result;
}
