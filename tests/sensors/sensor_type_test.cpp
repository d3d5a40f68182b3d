// The sensor-type ring, headless: at start-up (from the saved window state) and on a later
// commit, for every ring value from 0 to 8.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/session.h"
#include "app/startup.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_env.h"

namespace {

// The handle is a pointer because these constants are built before start-up has filled in the
// session. The fields are control ids, which have a meaning only together with their panel: id 3
// is on LW3, HN6 and GX4 alike.
struct SensorPanel {
    int* handle;
    std::vector<int> fields;
};

// Each type's panel and every value field on it.
const SensorPanel kQd8{&test_support::session().panels.QD8,
                       {33, 31, 28, 25, 22, 19, 16, 13, 10, 7, 4}};
const SensorPanel kKv42{&test_support::session().panels.KV42, {10, 9, 8, 7}};
const SensorPanel kBellwick{&test_support::session().panels.Bellwick, {6, 7, 8}};
const SensorPanel kLw3{&test_support::session().panels.LW3, {3}};
const SensorPanel kHn6{&test_support::session().panels.HN6, {3}};
const SensorPanel kGx4{&test_support::session().panels.GX4, {12, 11, 10, 3}};
const SensorPanel kRb9{&test_support::session().panels.RB9, {8, 6}};
// expect_selected compares addresses with what panel_for returns, so both must refer to these same
// objects; a copy of a SensorPanel would never count as the one shown. A new type needs an entry
// here and a case in panel_for.
const SensorPanel* const kAll[] = {&kQd8, &kKv42, &kBellwick, &kLw3, &kHn6, &kGx4, &kRb9};

// Ring value -> the panel it shows; null: none.
const SensorPanel* panel_for(int ring_value) {
    // The ring's values do not follow the order of kAll, so the mapping is spelled out. Values 0
    // and 8 fall through to null, the case of an unknown type.
    switch (ring_value) {
        case 1:
            return &kKv42;
        case 2:
            return &kLw3;
        case 3:
            return &kBellwick;
        case 4:
            return &kRb9;
        case 5:
            return &kGx4;
        case 6:
            return &kHn6;
        case 7:
            return &kQd8;
        default:
            return nullptr;
    }
}

// The model keeps the text in CP1252, so the u-umlaut is the single byte FC here, while the Qt
// test compares the same message with the decoded character.
const std::string kGermanMessage =
    "\nDieser Sensortyp wird noch nicht von der Software unterst"
    "\xFC"
    "tzt!";

// Reads the model directly. Neither lookup is checked for null, so the panel must be loaded and
// the control must exist on it.
std::string text_of(int panel, int control) {
    return ui::find_panel(panel)->find(control)->text;
}

// Each text carries its field's id, such as "old 33" in field 33, so a text that ends up in
// another field of the panel is noticed. The panels must be loaded first, because the handles are
// read here.
void fill_every_value_field() {
    for (const SensorPanel* p : kAll) {
        for (int f : p->fields) {
            SetCtrlValAnsi(*p->handle, f, ("old " + std::to_string(f)).c_str());
        }
    }
}

// One panel (or none) visible, its fields empty, the others' fields as they were.
void expect_selected(int ring_value, bool others_filled) {
    // Null for the values 0 and 8. No entry of kAll equals null, so every panel is then expected
    // to be hidden.
    const SensorPanel* shown = panel_for(ring_value);
    for (const SensorPanel* p : kAll) {
        const bool is_shown = p == shown;
        EXPECT_EQ(ui::find_panel(*p->handle)->visible, is_shown)
            << "panel " << ui::find_panel(*p->handle)->title;
        for (int f : p->fields) {
            // With the ring at 5 and others_filled true, GX4's field 12 must be empty while KV42's
            // field 10 must still read "old 10". With others_filled false every field must be
            // empty.
            const std::string expected =
                is_shown ? "" : (others_filled ? "old " + std::to_string(f) : "");
            EXPECT_EQ(text_of(*p->handle, f), expected)
                << ui::find_panel(*p->handle)->title << " field " << f;
        }
    }
    EXPECT_EQ(test_support::message_box_text(), shown != nullptr ? "" : kGermanMessage);
}

class RingValue : public ::testing::TestWithParam<int> {};

TEST_P(RingValue, CommitShowsOnlyThatTypesPanelWithEmptyFields) {
    ASSERT_EQ(test_support::start_headless_ui(), 0);
    // Another type's panel is up first, with a transcript in the box.
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING,
                   GetParam() == 7 ? 1 : 7);
    // This first commit brings up QD8, or KV42 when QD8 itself is under test, so the second commit
    // has to change the panel for every parameter.
    CallCtrlCallback(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT,
                     0, 0, nullptr);
    // Comes after the first commit, since a commit empties the fields of the panel it shows and
    // would wipe part of the filling.
    fill_every_value_field();
    ResetTextBoxAnsi(test_support::session().panels.main, res::MAIN_MESSAGE_BOX,
                     "an old transcript\n");

    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, GetParam());
    // Starts at -1 so that the 0 checked below must have been stored by the callback.
    int result = -1;
    CallCtrlCallback(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT,
                     0, 0, &result);
    EXPECT_EQ(result, 0);
    expect_selected(GetParam(), true);
}

// The window starts with the ring's resource value (the saved state, when there is one,
// brings back one of the seven items); values without an item stand for a resource that
// offers a type this program does not know.
TEST_P(RingValue, StartUpShowsThePanelOfTheRingsValue) {
    test_support::TempDir dir;
    const std::string resource = dir.path() + "/Fieldprobe_Console.uir";
    {
        std::ifstream in(test_support::resource_file());
        std::stringstream text;
        text << in.rdbuf();
        std::string content = text.str();
        const std::string ring = "\"id\": 10, \"kind\": \"ring\"";
        // The first "value" behind the ring's id and kind is taken as the ring's own. If the
        // ring's entry is not found, the inner search gives npos, the outer one then finds nothing
        // either, and the assertion below stops the test.
        const std::size_t at = content.find("\"value\": ", content.find(ring));
        ASSERT_NE(at, std::string::npos);
        // The replacement ends before the comma, which stays in place: with parameter 8 the entry
        // becomes "value": 8 and the rest of the JSON is untouched.
        const std::size_t end = content.find(',', at);
        content.replace(at, end - at, "\"value\": " + std::to_string(GetParam()));
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before start_up reads it.
        std::ofstream(resource) << content;
    }
    ASSERT_EQ(app::start_up(test_support::session(), nullptr, resource), 0);
    // Confirms that the edit reached this ring and not another control; without it a missed edit
    // could look like a wrong choice of panel.
    int ring = -1;
    GetCtrlValAnsi(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, &ring);
    ASSERT_EQ(ring, GetParam());
    expect_selected(GetParam(), false);
}

// The end of the range is excluded, so the values are 0 to 8: the seven types and one unknown
// value on either side of them.
INSTANTIATE_TEST_SUITE_P(Sensors, RingValue, ::testing::Range(0, 9));

TEST(SensorType, SameTypeAgainEmptiesItsFieldsAndTheBox) {
    ASSERT_EQ(test_support::start_headless_ui(), 0);
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, 5);
    CallCtrlCallback(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT,
                     0, 0, nullptr);
    SetCtrlValAnsi(test_support::session().panels.GX4, res::GX4_EC, "1413");
    ResetTextBoxAnsi(test_support::session().panels.main, res::MAIN_MESSAGE_BOX,
                     "Successfully read EC value!");
    // The ring still holds 5, so this commit changes no panel; the clearing must happen even when
    // the type stays the same.
    CallCtrlCallback(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, EVENT_COMMIT,
                     0, 0, nullptr);
    EXPECT_EQ(text_of(test_support::session().panels.GX4, res::GX4_EC), "");
    EXPECT_EQ(test_support::message_box_text(), "");
}

TEST(SensorType, OtherEventsChangeNothing) {
    ASSERT_EQ(test_support::start_headless_ui(), 0);
    ResetTextBoxAnsi(test_support::session().panels.main, res::MAIN_MESSAGE_BOX, "kept");
    SetCtrlValAnsi(test_support::session().panels.KV42, res::KV42_COUNTS, "123");
    // The ring now says QD8 while KV42 is still on the screen. If one of the events below were
    // handled like a commit, the panels would swap and the two texts would be lost.
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, 7);
    for (int event : {EVENT_LEFT_CLICK, EVENT_LEFT_DOUBLE_CLICK, EVENT_RIGHT_DOUBLE_CLICK}) {
        int result = -1;
        CallCtrlCallback(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, event, 0,
                         0, &result);
        EXPECT_EQ(result, 0);
    }
    EXPECT_TRUE(ui::find_panel(test_support::session().panels.KV42)->visible);
    EXPECT_FALSE(ui::find_panel(test_support::session().panels.QD8)->visible);
    EXPECT_EQ(text_of(test_support::session().panels.KV42, res::KV42_COUNTS), "123");
    EXPECT_EQ(test_support::message_box_text(), "kept");
}

}  // namespace
