// The COM port search window over a closed world of ports: pseudo-terminals linked as COM
// numbers, dangling links for ports that do not open, and a lock held as another program
// would hold it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/session.h"
#include "platform/serial/serial.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "tests/support/fd_count.h"
#include "tests/support/headless_ui.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_env.h"

namespace {

using test_support::PortFolder;
using test_support::PtyPair;
using Entry = std::pair<std::string, int>;

// The button next to the COM port field and the search window's own controls.
constexpr int kSearchButton = 45;
constexpr int kCloseButton = 5;

// Each test gets a freshly started headless UI and its own port folder, so a test links its ports
// first and then searches. The UI's callbacks are called directly, and results are read back from
// the UI model and the serial open log.
class PortSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(test_support::start_headless_ui(), 0);
        // One test compares the log's size with the number of ports that open, so opens recorded
        // earlier must not be counted.
        serial::clear_open_log();
    }
    void TearDown() override { ui::initialize(nullptr); }

    // Runs the button's callback in this call, so the list is already filled when it returns and
    // tests can check it without waiting.
    void press_search() {
        CallCtrlCallback(test_support::session().panels.main, kSearchButton, EVENT_COMMIT, 0, 0,
                         nullptr);
    }
    // The event data are both 0 and name no row: a double click takes whichever item is current,
    // so a test that wants a certain row sets it beforehand.
    void send_to_list(int event) {
        CallCtrlCallback(test_support::session().panels.search, res::SEARCH_COMPORT_LISTBOX, event,
                         0, 0, nullptr);
    }

    // Reads the model without a null check, so it relies on SetUp having loaded the panels. The
    // reference is looked up anew on each call.
    static const ui::Control& list() {
        return *ui::find_panel(test_support::session().panels.search)
                    ->find(res::SEARCH_COMPORT_LISTBOX);
    }
    static std::vector<Entry> entries() {
        std::vector<Entry> out;
        for (const ui::ListItem& item : list().items) {
            out.emplace_back(item.label, item.value);
        }
        return out;
    }
    static bool search_window_shown() {
        return ui::find_panel(test_support::session().panels.search)->visible;
    }
    static std::string comport_field() {
        char buf[8] = {};
        GetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, buf,
                       sizeof buf);
        return buf;
    }

    PortFolder ports_;
};

TEST_F(PortSearchTest, ListsThePortsThatOpenInPortOrderWithTheDeviceBehindEach) {
    PtyPair first;
    PtyPair third;
    // An adapter link of the technician's own in between: the tooltip names the real device.
    test_support::TempDir links;
    const std::string adapter = links.path() + "/sensor-adapter";
    std::filesystem::create_symlink(third.slave_path(), adapter);
    // COM 3 is linked before COM 1, so the expected order cannot come from the order of linking.
    // It leads through two links, adapter and then terminal, and the tooltip must show the end of
    // that chain.
    ports_.link(3, adapter);
    ports_.link(1, first.slave_path());
    // Nothing is created under this name, so COM 2 exists as a link but cannot be opened.
    ports_.link(2, links.path() + "/unplugged");
    // Counted after the pseudo-terminals are open, so a difference later can only be a descriptor
    // the search left behind.
    const int fds_before = test_support::open_fd_count();

    press_search();

    EXPECT_TRUE(search_window_shown());
    EXPECT_EQ(entries(), (std::vector<Entry>{{"COM 1", 1}, {"COM 3", 3}}));
    EXPECT_EQ(list().item_tooltips,
              (std::vector<std::string>{first.slave_path(), third.slave_path()}));
    // Every probe asks for the same line and closes at once.
    ASSERT_EQ(serial::open_log().size(), 2u);
    // Three links but two log entries: the failed open of COM 2 is not logged.
    for (const serial::OpenSettings& s : serial::open_log()) {
        EXPECT_EQ(s.baud_rate, 9600);
        EXPECT_EQ(s.parity, kParityNone);
        EXPECT_EQ(s.data_bits, 8);
        EXPECT_EQ(s.stop_bits, 1);
        EXPECT_EQ(s.input_queue_size, 512);
        EXPECT_EQ(s.output_queue_size, 512);
    }
    EXPECT_FALSE(serial::is_open(1));
    EXPECT_FALSE(serial::is_open(3));
    EXPECT_EQ(test_support::open_fd_count(), fds_before);
    // The search touches neither the field nor the message box.
    EXPECT_EQ(comport_field(), "1");
    EXPECT_EQ(test_support::message_box_text(), "");
}

TEST_F(PortSearchTest, ASecondSearchListsEveryPortOnce) {
    PtyPair first;
    PtyPair third;
    ports_.link(1, first.slave_path());
    ports_.link(3, third.slave_path());

    press_search();
    press_search();

    EXPECT_EQ(entries(), (std::vector<Entry>{{"COM 1", 1}, {"COM 3", 3}}));
    // Tooltips are held in a vector apart from the items, so clearing the items alone would leave
    // four here.
    EXPECT_EQ(list().item_tooltips.size(), 2u);
}

TEST_F(PortSearchTest, APortHeldByAnotherProgramIsLeftOutAndKeepsItsLock) {
    PtyPair held;
    PtyPair free_port;
    ports_.link(1, held.slave_path());
    ports_.link(3, free_port.slave_path());
    // A flock belongs to the open file description, not to the process, so this separate open
    // conflicts with the search's own just as another program's would.
    const int other_program = ::open(held.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other_program, 0);
    ASSERT_EQ(::flock(other_program, LOCK_EX | LOCK_NB), 0);

    press_search();

    EXPECT_EQ(entries(), (std::vector<Entry>{{"COM 3", 3}}));
    // The other program still holds its port.
    const int again = ::open(held.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    // Needs the fresh descriptor: repeating the lock on other_program would succeed, since that
    // one already holds it. LOCK_NB makes the conflict return an error instead of blocking the
    // test.
    EXPECT_NE(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
    ::close(other_program);
}

// All four links lead to the same working terminal, so only the number decides. 0 and 256 lie just
// outside the range, and 255 shows that its upper end is included.
TEST_F(PortSearchTest, NumbersOutsideOneTo255AreNeverProbed) {
    PtyPair pty;
    ports_.link(0, pty.slave_path());
    ports_.link(255, pty.slave_path());
    ports_.link(256, pty.slave_path());
    ports_.link(1000, pty.slave_path());

    press_search();

    EXPECT_EQ(entries(), (std::vector<Entry>{{"COM 255", 255}}));
}

TEST_F(PortSearchTest, WithNoPortTheMessageEntryIsPickedAsPortZero) {
    ports_.link(4, "/nonexistent/ttyUSB9");

    press_search();
    EXPECT_EQ(entries(),
              (std::vector<Entry>{{"No available ComPorts found on this computer!", 0}}));

    // The message entry is handled like a port with value 0, so picking it replaces the field's
    // initial "1".
    send_to_list(EVENT_LEFT_DOUBLE_CLICK);
    EXPECT_EQ(comport_field(), "0");
    EXPECT_FALSE(search_window_shown());
}

TEST_F(PortSearchTest, OnlyADoubleClickTakesThePortIntoTheMainWindow) {
    PtyPair first;
    PtyPair third;
    ports_.link(1, first.slave_path());
    ports_.link(3, third.slave_path());
    // 12 is neither a listed port nor the initial value, so any write to the field or to com_port
    // shows up.
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, "12");
    test_support::session().com_port = 12;
    press_search();
    // The index counts from 0, so 1 is the second row, COM 3. A pick that ignored the selection
    // and took the first row would give "1" instead.
    ui::user_set_current_item(test_support::session().panels.search, res::SEARCH_COMPORT_LISTBOX,
                              1);

    // COM 3 stays selected throughout, so an event wrongly taken as a pick would turn the field
    // into "3" and hide the window.
    for (int event :
         {EVENT_COMMIT, EVENT_LEFT_CLICK, EVENT_RIGHT_CLICK, EVENT_RIGHT_DOUBLE_CLICK}) {
        send_to_list(event);
        EXPECT_EQ(comport_field(), "12") << "event " << event;
        EXPECT_TRUE(search_window_shown()) << "event " << event;
    }

    send_to_list(EVENT_LEFT_DOUBLE_CLICK);
    EXPECT_EQ(comport_field(), "3");
    EXPECT_FALSE(search_window_shown());
    // The number reaches test_support::session().com_port only when the next sensor operation
    // parses the field.
    EXPECT_EQ(test_support::session().com_port, 12);
}

TEST_F(PortSearchTest, ClosingWithoutAPickKeepsTheFieldAndTheList) {
    PtyPair pty;
    // Port 7 differs from the field's initial "1", so a close that also picked the entry would be
    // noticed.
    ports_.link(7, pty.slave_path());
    press_search();

    CallCtrlCallback(test_support::session().panels.search, kCloseButton, EVENT_COMMIT, 0, 0,
                     nullptr);

    EXPECT_FALSE(search_window_shown());
    EXPECT_EQ(comport_field(), "1");
    EXPECT_EQ(entries(), (std::vector<Entry>{{"COM 7", 7}}));
}

// No search has put even the message entry in the list, so the field must keep "1" rather than
// become "0".
TEST_F(PortSearchTest, ADoubleClickBeforeAnySearchLeavesTheFieldAlone) {
    send_to_list(EVENT_LEFT_DOUBLE_CLICK);

    EXPECT_EQ(comport_field(), "1");
    EXPECT_FALSE(search_window_shown());
}

}  // namespace
