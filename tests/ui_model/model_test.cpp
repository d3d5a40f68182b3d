// The UI operations over the in-memory model: what each kind of control holds, and that a
// wrong handle, control or kind is refused instead of touching anything.

#include "platform/ui/model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/text/cp1252.h"
#include "platform/ui/registry.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui.h"

namespace {

// Drives the panel calls against a small JSON resource and checks stored values and return codes.
// Each ModelTest case writes this text to a file and loads panel 1 from it again, so changes made
// by one case don't reach the next, and expected results count on the ids and starting values
// here. The ResourceParse cases skip files and handles and give text straight to
// ui::parse_resource. The ResourceFile case goes through ui::load_resource_file to test the size
// limit, and the Cp1252 cases exercise the text conversion on its own.
constexpr const char* kFixture = R"({"panels": [
  {"id": 1, "title": "Fixture", "height": 300, "width": 400, "controls": [
    {"id": 2, "kind": "string", "value": "ab", "max_length": 4},
    {"id": 3, "kind": "textbox", "value": "start\n"},
    {"id": 4, "kind": "ring", "value": 2, "items": [["one", 1], ["two", 2]]},
    {"id": 5, "kind": "numeric", "value": 5, "min": 1, "max": 247},
    {"id": 6, "kind": "switch", "value": 0},
    {"id": 7, "kind": "listbox", "items": []},
    {"id": 8, "kind": "button", "label": "Go", "callback": "fixture_button"},
    {"id": 9, "kind": "decoration", "top": 10, "left": 20, "height": 30, "width": 40}
  ]},
  {"id": 2, "title": "Child", "top": 5, "left": 6, "height": 50, "width": 60, "controls": []}
]})";

// Shared by the whole process and not reset by SetUp, so a test that reads it must set it to zero
// first.
int g_button_events = 0;
// Counts commit events only. It returns 7 because a successful CallCtrlCallback returns 0, so a
// test can tell the callback's result from the status of the call.
int fixture_button(int, int, int event, void*, int, int) {
    g_button_events += event == EVENT_COMMIT ? 1 : 0;
    return 7;
}

// GoogleTest builds a new object for each test, so panel_ is always the handle from that test's
// own SetUp.
class ModelTest : public ::testing::Test {
  protected:
    // The registry is emptied and then given the one name that button 8 refers to. A failed ASSERT
    // here keeps the test body from running, so the tests may rely on panel_ being a loaded panel.
    void SetUp() override {
        // The process id keeps test processes running side by side from overwriting each other's
        // fixture; within one process, each test rewrites the same file.
        path_ = ::testing::TempDir() + "model-fixture-" + std::to_string(::getpid()) + ".uir";
        FILE* f = std::fopen(path_.c_str(), "w");
        std::fputs(kFixture, f);
        // Closing flushes the buffered text, so it has to come before the load or the loader could
        // see a partial file.
        std::fclose(f);
        ui::callback_registry().clear();
        ui::callback_registry().add_control("fixture_button", fixture_button);
        // Nonzero means success here, unlike the calls below that return 0 for success.
        ASSERT_NE(ui::initialize(nullptr), 0);
        panel_ = LoadPanelAnsi(0, path_.c_str(), 1);
        ASSERT_GT(panel_, 0);
    }
    void TearDown() override {
        ui::initialize(nullptr);
        std::remove(path_.c_str());
    }
    // For controls 2 and 3, the ones that hold text. Values of 64 bytes or more would come back
    // cut. EXPECT is used because ASSERT returns without a value and so can't stand in a function
    // that returns a string.
    std::string text(int control) {
        char buf[64];
        EXPECT_EQ(GetCtrlValAnsi(panel_, control, buf, sizeof buf), 0);
        return buf;
    }
    std::string path_;
    int panel_ = 0;
};

TEST_F(ModelTest, TextFieldsReplaceAndTextBoxesAppend) {
    SetCtrlValAnsi(panel_, 2, "xy");
    EXPECT_EQ(text(2), "xy");
    SetCtrlValAnsi(panel_, 3, "one ");
    // Nothing is put between appended parts: "start\n" plus "one " plus "two" gives the text
    // expected below, so the line break and the space come from the parts themselves.
    SetCtrlValAnsi(panel_, 3, "two");
    EXPECT_EQ(text(3), "start\none two");
    ResetTextBoxAnsi(panel_, 3, "");
    EXPECT_EQ(text(3), "");
    // A text field is not a text box: reset is refused.
    EXPECT_LT(ResetTextBoxAnsi(panel_, 2, "x"), 0);
}

TEST_F(ModelTest, ATextFieldHoldsAtMostItsLength) {
    // The fixture gives control 2 a max_length of 4, so the first four characters stay and "56" is
    // dropped.
    SetCtrlValAnsi(panel_, 2, "123456");
    EXPECT_EQ(text(2), "1234");
}

TEST_F(ModelTest, ReadingIntoASmallBufferCutsAndTerminates) {
    // The text box appends, so it now holds "start\n0123456789". That is why the short read below
    // yields "star" and not "0123".
    SetCtrlValAnsi(panel_, 3, "0123456789");
    char buf[5];
    // With no zero byte in the buffer beforehand, the terminator that EXPECT_STREQ relies on must
    // come from the call.
    std::memset(buf, 'Z', sizeof buf);
    ASSERT_EQ(GetCtrlValAnsi(panel_, 3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "star");
    char one[1] = {'Z'};
    // One byte has room for the terminator alone, and the read still counts as a success with an
    // empty text.
    ASSERT_EQ(GetCtrlValAnsi(panel_, 3, one, sizeof one), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(ModelTest, IntegerControlsKeepTheirKindOfValue) {
    struct Case {
        int control;
        int set;
        int expected;
    };
    // Control 5 ranges from 1 to 247, so 300 becomes 247 and -3 becomes 1, while 12 passes
    // unchanged. All rows share one panel, but each sets its control before reading it, so their
    // order doesn't matter.
    const Case cases[] = {
        {4, 1, 1},     {4, 8, 8},  // a ring takes any value; none of its items shows then
        {5, 300, 247}, {5, -3, 1}, {5, 12, 12},  // a numeric stays in its range
        {6, 5, 1},     {6, 0, 0},                // a switch is on or off
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SetCtrlValAnsi(panel_, c.control, c.set), 0);
        // No row expects -1, so a read that reports success without writing v still fails the
        // comparison.
        int v = -1;
        ASSERT_EQ(GetCtrlValAnsi(panel_, c.control, &v), 0);
        EXPECT_EQ(v, c.expected) << "control " << c.control << " set to " << c.set;
    }
}

TEST_F(ModelTest, ListBoxItemsAndTheCurrentItem) {
    int v = 0;
    EXPECT_LT(GetCtrlValAnsi(panel_, 7, &v), 0);  // empty: no current item
    // The call returns the number of items after the insert, not the position of the new one.
    // Position -1 adds at the end and 0 at the front, which leaves the order COM 0, COM 1, COM 3.
    EXPECT_EQ(InsertListItemAnsi(panel_, 7, -1, "COM 1", 1), 1);
    EXPECT_EQ(InsertListItemAnsi(panel_, 7, -1, "COM 3", 3), 2);
    EXPECT_EQ(InsertListItemAnsi(panel_, 7, 0, "COM 0", 0), 3);
    // Looks at the model directly to see the order of the items. The same pointer is read again
    // after the delete, so it counts on the control staying in place while its items go.
    const ui::Control* list = ui::find_panel(panel_)->find(7);
    ASSERT_EQ(list->items.size(), 3U);
    EXPECT_EQ(list->items[0].label, "COM 0");
    EXPECT_EQ(list->items[2].label, "COM 3");
    // The 3 is an item's value, not its position: the three items have positions 0 to 2, and value
    // 3 belongs to "COM 3".
    ASSERT_EQ(SetCtrlValAnsi(panel_, 7, 3), 0);
    ASSERT_EQ(GetCtrlValAnsi(panel_, 7, &v), 0);
    EXPECT_EQ(v, 3);
    // A list box differs from a ring here, which accepts a value none of its items has.
    EXPECT_LT(SetCtrlValAnsi(panel_, 7, 99), 0);  // no item has that value
    // Gives the list a tooltip first, so that finding item_tooltips empty after the delete shows
    // that tooltips go with their items.
    EXPECT_EQ(ui::set_list_item_tooltip(panel_, 7, 1, "/dev/ttyUSB0"), 0);
    // A count of -1 removes everything from position 0 to the end, which leaves no current item,
    // and the last read fails as it did at the start.
    EXPECT_EQ(DeleteListItem(panel_, 7, 0, -1), 0);
    EXPECT_TRUE(list->items.empty());
    EXPECT_TRUE(list->item_tooltips.empty());
    EXPECT_LT(GetCtrlValAnsi(panel_, 7, &v), 0);
}

// Checks the exact code for each cause, where other tests only ask for a negative result. Each
// call has one thing wrong with it, so a changed code points to a single check.
TEST_F(ModelTest, WrongHandlesControlsAndKindsAreRefused) {
    char buf[8];
    int v = 0;
    EXPECT_EQ(GetCtrlValAnsi(panel_ + 100, 2, buf, sizeof buf), UIE_BAD_HANDLE);
    EXPECT_EQ(GetCtrlValAnsi(panel_, 99, buf, sizeof buf), UIE_BAD_CONTROL);
    // Control 4 is a ring and holds an integer, so the text form of the read is refused; the next
    // line is the reverse, an integer read of a text field.
    EXPECT_EQ(GetCtrlValAnsi(panel_, 4, buf, sizeof buf), UIE_WRONG_KIND);
    EXPECT_EQ(GetCtrlValAnsi(panel_, 2, &v), UIE_WRONG_KIND);
    EXPECT_EQ(SetCtrlValAnsi(panel_, 8, 1), UIE_WRONG_KIND);
    // As a parent, 0 is accepted by LoadPanelAnsi, but it is not the handle of a panel.
    EXPECT_EQ(DisplayPanel(0), UIE_BAD_HANDLE);
    // Control 2 exists but names no callback in the fixture, which has a code of its own, apart
    // from a bad control.
    EXPECT_EQ(CallCtrlCallback(panel_, 2, EVENT_COMMIT, 0, 0, nullptr), UIE_NO_CALLBACK);
}

TEST_F(ModelTest, CallbacksRunThroughCallCtrlCallback) {
    g_button_events = 0;
    int result = 0;
    ASSERT_EQ(CallCtrlCallback(panel_, 8, EVENT_COMMIT, 0, 0, &result), 0);
    // The callback's return value arrives through the pointer, while the call's own return value
    // only says whether a callback ran.
    EXPECT_EQ(result, 7);
    EXPECT_EQ(g_button_events, 1);
}

TEST_F(ModelTest, PanelAttributesAndDiscardTakesTheChildren) {
    // Loads panel 2 of the same file with panel_ as its parent, which ties its lifetime to panel_
    // for the discard below.
    const int child = LoadPanelAnsi(panel_, path_.c_str(), 2);
    ASSERT_GT(child, 0);
    // Height comes before width, and the two different numbers would expose a swap.
    SetPanelSize(panel_, 900, 1000);
    SetPanelAttributeAnsi(panel_, ATTR_TITLE, "New title");
    int h = 0, w = 0;
    GetPanelAttributeAnsi(panel_, ATTR_HEIGHT, &h);
    GetPanelAttributeAnsi(panel_, ATTR_WIDTH, &w);
    EXPECT_EQ(h, 900);
    EXPECT_EQ(w, 1000);
    char title[32];
    GetPanelAttributeAnsi(panel_, ATTR_TITLE, title, sizeof title);
    EXPECT_STREQ(title, "New title");
    SetCtrlAttributeAnsi(panel_, 9, ATTR_WIDTH, 760);
    int cw = 0;
    GetCtrlAttributeAnsi(panel_, 9, ATTR_WIDTH, &cw);
    EXPECT_EQ(cw, 760);
    ASSERT_EQ(DiscardPanel(panel_), 0);
    EXPECT_EQ(ui::find_panel(child), nullptr);
    // Holds only if no panel from an earlier test is still open, so it also depends on the
    // initialize calls in SetUp and TearDown.
    EXPECT_TRUE(ui::all_panels().empty());
}

TEST_F(ModelTest, LoadingFailsForAMissingPanelOrFile) {
    EXPECT_LT(LoadPanelAnsi(0, path_.c_str(), 42), 0);
    EXPECT_LT(LoadPanelAnsi(0, "/nonexistent/file.uir", 1), 0);
    // The file and panel 2 both exist, so the parent handle is the only possible reason for the
    // failure.
    EXPECT_LT(LoadPanelAnsi(12345, path_.c_str(), 2), 0);  // parent that does not exist
}

TEST(ResourceParse, RejectsWhatItCannotBuildAndSaysWhere) {
    struct Case {
        const char* name;
        const char* text;
        // Matched as a substring, so the rest of the message may change without breaking the row.
        // Where the fragment starts with "panel 1 control 2", the place named is checked too.
        const char* reason;  // part of the error text
    };
    // Each text should have a single defect, or another check could answer first with a different
    // reason. The id 4294967296 is 2 to the power of 32, which would turn into 0 if cut to 32
    // bits.
    const Case cases[] = {
        {"empty", "", "the file is empty"},
        {"not json", "{", "syntax error"},
        {"not an object", "[1]", "\"panels\""},
        {"no panels", "{}", "\"panels\""},
        {"panels not a list", R"({"panels":{"id":1}})", "\"panels\" must be a list"},
        {"panel not an object", R"({"panels":[7]})", "a panel must be an object"},
        {"panel without id", R"({"panels":[{"title":"x"}]})", "\"id\" is missing"},
        {"unknown kind", R"({"panels":[{"id":1,"controls":[{"id":1,"kind":"slider"}]}]})",
         "panel 1 control 1: unknown kind 'slider'"},
        // Progress bars, charts and tables live in windows of their own, outside the model.
        {"a progress bar", R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"progress"}]}]})",
         "panel 1 control 2: unknown kind 'progress'"},
        {"a chart", R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"chart"}]}]})",
         "unknown kind 'chart'"},
        {"a table", R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"table"}]}]})",
         "unknown kind 'table'"},
        {"control id twice",
         R"({"panels":[{"id":1,"controls":[{"id":1,"kind":"button"},{"id":1,"kind":"label"}]}]})",
         "control id 1 used twice"},
        {"panel id twice", R"({"panels":[{"id":1},{"id":1}]})", "panel id 1 used twice"},
        {"numeric range upside down",
         R"({"panels":[{"id":1,"controls":[{"id":1,"kind":"numeric","min":5,"max":1}]}]})",
         "min above max"},
        {"geometry of the wrong type", R"({"panels":[{"id":1,"height":"tall"}]})",
         "panel 1: \"height\" must be a whole number"},
        // Numbers an int cannot hold are refused, never cut to fit.
        {"top beyond an int", R"({"panels":[{"id":1,"top":1e49}]})",
         "panel 1: \"top\" must be a whole number"},
        {"width a fraction", R"({"panels":[{"id":1,"width":2.5}]})", "\"width\""},
        {"id beyond an int", R"({"panels":[{"id":4294967296}]})", "\"id\""},
        {"value beyond an int",
         R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"ring","value":-1e49}]}]})",
         "panel 1 control 2: \"value\""},
        {"item value beyond an int",
         R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"ring","items":[["a",1e10]]}]}]})",
         "\"items\""},
        {"item not a pair",
         R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"ring","items":["a"]}]}]})",
         "an item must be"},
        {"label a number",
         R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"label","label":3}]}]})",
         "\"label\" must be a text"},
        {"read_only a number",
         R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"string","read_only":1}]}]})",
         "\"read_only\" must be true or false"},
        {"controls not a list", R"({"panels":[{"id":1,"controls":{}}]})", "\"controls\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ui::parse_resource(c.text, &error).has_value()) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

// A panel or control no screen can show, or more controls than a window can hold, crashed
// the window (coordinates that overflow, painting that recurses once per control): refused
// with the reason, while what lies at the limit still loads.
TEST(ResourceParse, RefusesWhatNoScreenCanHold) {
    // Numbers the controls from 1 to count and gives each a valid size and position, so neither a
    // repeated id nor geometry can be the reason for a refusal.
    const auto controls = [](std::size_t count) {
        std::string list;
        for (std::size_t i = 1; i <= count; ++i) {
            // The std::string in the middle is needed because two plain character pointers can't
            // be added. The comma goes before each entry but the first, as JSON allows none at the
            // end.
            list += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                    R"(,"kind":"label","top":2,"left":2,"height":10,"width":10})";
        }
        return R"({"panels":[{"id":1,"height":600,"width":800,"controls":[)" + list + "]}]}";
    };
    // Puts all items into a single ring, so only the item limit can be reached and not the one on
    // controls.
    const auto items = [](std::size_t count) {
        std::string list;
        for (std::size_t i = 1; i <= count; ++i) {
            list += (i > 1 ? "," : "") + std::string(R"(["x",)") + std::to_string(i) + "]";
        }
        return R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"ring","items":[)" + list +
               "]}]}]}";
    };
    struct Case {
        std::string name;
        // Owns its text because the lambdas build some of them at run time; a plain pointer into
        // such a temporary string would dangle.
        std::string text;
        const char* reason;  // nullptr: it loads
    };
    // Sizes run from 0 to 8192 and positions from -8192 to 8192, both ends included: a width of
    // 8193 is refused, while 8192 loads. The last three rows hold the accepting side of each
    // limit, so a check that is one too strict fails as well.
    const Case cases[] = {
        {"a panel of 2147483647 x 2147483647",
         R"({"panels":[{"id":4,"height":2147483647,"width":2147483647}]})",
         "panel 4: \"height\" must be from 0 to 8192 pixels, not 2147483647"},
        {"a control wider than any screen",
         R"({"panels":[{"id":1,"controls":[{"id":2,"kind":"label","width":8193}]}]})",
         "panel 1 control 2: \"width\" must be from 0 to 8192 pixels, not 8193"},
        {"a negative height", R"({"panels":[{"id":1,"height":-1}]})",
         "\"height\" must be from 0 to 8192 pixels, not -1"},
        {"a panel far off every screen", R"({"panels":[{"id":1,"left":-2147483647}]})",
         "\"left\" must be from -8192 to 8192 pixels"},
        {"a smallest size no screen has", R"({"panels":[{"id":1,"min_width":100000}]})",
         "\"min_width\" must be from 0 to 8192 pixels"},
        {"30,000 extra controls", controls(30000),
         "panel 1: 30000 controls, more than the 1000 a screen can hold"},
        {"one control too many", controls(ui::kMaxControls + 1), "1001 controls"},
        {"ring items beyond the limit", items(ui::kMaxItems + 1),
         "panel 1 control 2: 1001 items, more than the 1000"},
        {"at every limit",
         R"({"panels":[{"id":1,"top":-8192,"left":8192,"height":8192,"width":8192,)"
         R"("min_height":8192,"min_width":8192}]})",
         nullptr},
        {"as many controls as a panel may hold", controls(ui::kMaxControls), nullptr},
        {"as many items as a ring may hold", items(ui::kMaxItems), nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        const bool parsed = ui::parse_resource(c.text, &error).has_value();
        if (c.reason == nullptr) {
            EXPECT_TRUE(parsed) << c.name << ": " << error;
        } else {
            EXPECT_FALSE(parsed) << c.name;
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        }
    }
}

TEST(ResourceFile, AFileOverTheLimitIsRefusedUnparsed) {
    const std::string path =
        ::testing::TempDir() + "resource-limit-" + std::to_string(::getpid()) + ".uir";
    const std::string panels = R"({"panels": [{"id": 1}]})";
    // Padding keeps the text valid JSON, so only the size can be the reason; an unbalanced
    // brace at the end shows that a file over the limit is not parsed at all.
    const std::pair<std::size_t, const char*> cases[] = {
        {ui::kMaxResourceFileBytes, nullptr},
        {ui::kMaxResourceFileBytes + 1, "bytes, more than the 4194304"},
        {20 * 1024 * 1024, "it is 20971520 bytes, more than the 4194304"},
    };
    for (const auto& [size, reason] : cases) {
        // The padding makes up the difference, so the text is exactly size bytes long; size must
        // not be below the length of panels, since the subtraction is unsigned.
        std::string text = panels + std::string(size - panels.size(), ' ');
        if (reason != nullptr) {
            // Overwrites the last padding space and so leaves the size unchanged.
            text.back() = '{';
        }
        FILE* f = std::fopen(path.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        // Every round writes different content to the same path, so nothing kept from the round
        // before may answer for it.
        ui::forget_resource_files();
        std::string error;
        const ui::ResourceFile* file = ui::load_resource_file(path, &error);
        if (reason == nullptr) {
            EXPECT_NE(file, nullptr) << size << ": " << error;
        } else {
            EXPECT_EQ(file, nullptr) << size;
            EXPECT_NE(error.find(reason), std::string::npos) << size << ": " << error;
        }
    }
    ui::forget_resource_files();
    std::remove(path.c_str());
}

TEST(Cp1252, ConvertsBothWaysAtTheEdge) {
    const std::pair<std::string, std::string> cases[] = {
        {"unterst\xFCtzt", "unterst\xC3\xBCtzt"},  // ü
        {"\x80", "\xE2\x82\xAC"},                  // €
        {"plain ASCII\n", "plain ASCII\n"},
    };
    for (const auto& [cp1252, utf8] : cases) {
        EXPECT_EQ(text::cp1252_to_utf8(cp1252), utf8);
        EXPECT_EQ(text::utf8_to_cp1252(utf8), cp1252);
    }
    // A valid character with no counterpart becomes one question mark, although it takes three
    // bytes in UTF-8.
    EXPECT_EQ(text::utf8_to_cp1252("\xE2\x9C\x93"), "?");  // ✓ has no CP1252 byte
    EXPECT_EQ(text::utf8_to_cp1252("\xC3"), "?");          // cut-off sequence
}

TEST(Cp1252, InvalidUtf8IsReplacedNeverReadAsWhatItHides) {
    // Every byte of a bad sequence becomes its own question mark. Decoded without a length check,
    // C0 B1 would give the bits 110001, which is 0x31 or "1". The last row splits its literal
    // because a hex escape takes in all hex digits that follow, and the "b" would be read as one.
    const std::pair<std::string, std::string> cases[] = {
        {"\xC0\xB1", "??"},                  // over-long "1"
        {std::string("\xC0\x80", 2), "??"},  // over-long zero byte
        {"\xE0\x80\xB1", "???"},             // over-long "1" in three bytes
        {"\xF0\x80\x80\xB1", "????"},        // and in four
        {"\xED\xA0\x80", "???"},             // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "????"},        // above U+10FFFF
        {"\xB1", "?"},                       // a lone continuation byte
        {"a\xC0\xB1"
         "b\xC3\xBC",
         "a??b\xFC"},  // the valid parts around stay
    };
    for (const auto& [utf8, cp1252] : cases) {
        EXPECT_EQ(text::utf8_to_cp1252(utf8), cp1252) << utf8;
        EXPECT_FALSE(text::is_valid_utf8(utf8)) << utf8;
    }
    // Covers the valid lengths of one, two, three and four bytes, so a check that refuses too much
    // is noticed.
    EXPECT_TRUE(text::is_valid_utf8("plain, \xC3\xBC, \xE2\x82\xAC, \xF0\x9F\x98\x80"));
}

TEST(Cp1252, EveryByteComesBackThroughUtf8) {
    std::string all;
    // Starts with the zero byte on purpose: the string carries its length, so the conversion must
    // not stop there.
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string utf8 = text::cp1252_to_utf8(all);
    EXPECT_TRUE(text::is_valid_utf8(utf8));
    EXPECT_EQ(text::utf8_to_cp1252(utf8), all);
    // The five bytes CP1252 leaves undefined pass as the C1 controls of the same value.
    EXPECT_EQ(text::cp1252_to_utf8("\x81\x9D"), "\xC2\x81\xC2\x9D");
}

}  // namespace
