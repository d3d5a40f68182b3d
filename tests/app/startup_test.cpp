// Start-up and quit: the panels of the resource file, the saved main panel state, and what a
// broken resource or state file does.

#include "app/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <utility>

#include "app/session.h"
#include "app/startup.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "tests/support/headless_ui.h"
#include "tests/support/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& path) {
    return test_support::file_text(path);
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A view that stands for the window: it records what the program asks of it, and its event
// loop plays the user closing the window by its frame.
class ScriptedView : public ui::View {
  public:
    int run() override {
        ++runs;
        shown_at_run = ui::find_panel(test_support::session().panels.main) != nullptr &&
                       ui::find_panel(test_support::session().panels.main)->visible;
        if (on_close_request) {
            on_close_request(test_support::session().panels.main);
        }
        return quit_result;
    }
    void quit(int result) override {
        ++quits;
        quit_result = result;
    }
    void show_error(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> errors;
    int runs = 0;
    int quits = 0;
    int quit_result = -1;
    bool shown_at_run = false;
};

std::string text_of(int panel, int control) {
    char buf[app::kTextBufferSize] = {};
    GetCtrlValAnsi(panel, control, buf, sizeof buf);
    return buf;
}

int value_of(int panel, int control) {
    int v = -12345;
    GetCtrlValAnsi(panel, control, &v);
    return v;
}

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("fieldprobe-startup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        state_ = dir_ / "mainstate.set";
        test_support::session().state_file = state_.string();
    }
    void TearDown() override {
        test_support::session().state_file = "";
        ui::initialize(nullptr);
        fs::remove_all(dir_);
    }

    // The real resource file with one edit applied.
    std::string resource_with(const std::function<void(json&)>& edit) {
        json resources = json::parse(read_file(FIELDPROBE_RESOURCE_FILE));
        edit(resources);
        const fs::path path = dir_ / ("edited-" + std::to_string(++edits_) + ".uir");
        write_file(path, resources.dump());
        return path.string();
    }

    // Quits through the quit control as the user would, which saves the state.
    void quit_by_button() {
        CallCtrlCallback(test_support::session().panels.main, res::MAIN_QUIT_BUTTON, EVENT_COMMIT,
                         0, 0, nullptr);
    }

    fs::path dir_;
    fs::path state_;
    int edits_ = 0;
    // Outlives TearDown, which discards the panels it was told about.
    ScriptedView view_;
};

TEST_F(StartupTest, FirstStartShowsTheResourceValues) {
    ASSERT_EQ(app::start_up(test_support::session(), nullptr, FIELDPROBE_RESOURCE_FILE), 0);
    EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_COMPORT_FIELD), "1");
    EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD), "1");
    EXPECT_EQ(value_of(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING), 1);
    EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_MESSAGE_BOX), "");
    for (int handle :
         {test_support::session().panels.main, test_support::session().panels.search,
          test_support::session().panels.advanced_settings, test_support::session().panels.QD8,
          test_support::session().panels.KV42, test_support::session().panels.Bellwick,
          test_support::session().panels.LW3, test_support::session().panels.HN6,
          test_support::session().panels.GX4, test_support::session().panels.RB9}) {
        EXPECT_GT(handle, 0);
    }
    // Eleven panels: the spare one is loaded but its handle is not kept.
    EXPECT_EQ(ui::all_panels().size(), 11U);
    EXPECT_EQ(ui::find_panel(test_support::session().panels.QD8)->parent,
              test_support::session().panels.main);
    EXPECT_EQ(ui::find_panel(test_support::session().panels.search)->parent, 0);
    EXPECT_FALSE(
        ui::find_panel(test_support::session().panels.main)->visible);  // shown only by run_program
}

TEST_F(StartupTest, AMissingPanelFailsBeforeAnyWindowIsShown) {
    for (int missing : {4, 5, 7, 3, 9, 8, 1, 10, 6, 2, 11}) {
        const std::string file = resource_with([missing](json& r) {
            auto& panels = r["panels"];
            for (auto it = panels.begin(); it != panels.end(); ++it) {
                if ((*it)["id"] == missing) {
                    panels.erase(it);
                    break;
                }
            }
        });
        EXPECT_EQ(app::run_program(test_support::session(), &view_, file), -1)
            << "panel " << missing;
        EXPECT_EQ(view_.runs, 0) << "panel " << missing;
        for (const ui::Panel* p : ui::all_panels()) {
            EXPECT_FALSE(p->visible) << "panel " << missing;
        }
    }
}

TEST_F(StartupTest, ACallbackNameWithoutAFunctionFailsTheLoad) {
    const std::string file = resource_with([](json& r) {
        for (auto& p : r["panels"]) {
            if (p["id"] == 5) {
                p["controls"][0]["callback"] = "no_such_callback";
            }
        }
    });
    EXPECT_EQ(app::start_up(test_support::session(), nullptr, file), -1);
}

TEST_F(StartupTest, AnUnreadableResourceFileFailsAndSaysWhy) {
    std::string why;
    EXPECT_EQ(app::start_up(test_support::session(), nullptr, (dir_ / "absent.uir").string(), &why),
              -1);
    EXPECT_EQ(why, "cannot read it: No such file or directory");
    write_file(dir_ / "broken.uir", "{\"panels\": [");
    EXPECT_EQ(app::start_up(test_support::session(), nullptr, (dir_ / "broken.uir").string(), &why),
              -1);
    EXPECT_NE(why.find("unexpected end of input"), std::string::npos) << why;
    const std::string no_callback = resource_with(
        [](json& r) { r["panels"][0]["controls"][0]["callback"] = "no_such_callback"; });
    EXPECT_EQ(app::start_up(test_support::session(), nullptr, no_callback, &why), -1);
    EXPECT_NE(why.find("names the callback 'no_such_callback'"), std::string::npos) << why;
}

// A resource no screen can hold crashed the window (a main panel of 2147483647 pixels either
// way, thousands of controls): the start fails before any panel, and says why.
TEST_F(StartupTest, AResourceNoScreenCanHoldFailsAndSaysWhy) {
    const auto main_panel = [](json& r) -> json& {
        for (json& p : r["panels"]) {
            if (p["id"] == res::MAIN_PANEL) {
                return p;
            }
        }
        return r;
    };
    const std::string huge = resource_with([&main_panel](json& r) {
        main_panel(r)["height"] = 2147483647;
        main_panel(r)["width"] = 2147483647;
    });
    const std::string crowded = resource_with([&main_panel](json& r) {
        json& controls = main_panel(r)["controls"];
        for (int i = 0; i < 30000; ++i) {
            controls.push_back({{"id", 100000 + i}, {"kind", "label"}, {"label", "x"}});
        }
    });
    const std::pair<std::string, std::string> cases[] = {
        {huge, "\"height\" must be from 0 to 8192 pixels, not 2147483647"},
        {crowded, "controls, more than the 1000 a screen can hold"},
    };
    for (const auto& [file, reason] : cases) {
        std::string why;
        EXPECT_EQ(app::run_program(test_support::session(), &view_, file), -1) << reason;
        EXPECT_EQ(app::start_up(test_support::session(), nullptr, file, &why), -1) << reason;
        EXPECT_NE(why.find(reason), std::string::npos) << why;
        EXPECT_EQ(view_.runs, 0);
    }
}

// Stands in for whoever should write to a FIFO: after `patience` it opens the writing end,
// which gives a reader blocked in open() or read() the end of the file. Whether it had to
// tells that something waited on the FIFO that long.
class FifoWriterOfLastResort {
  public:
    FifoWriterOfLastResort(fs::path path, std::chrono::milliseconds patience)
        : path_(std::move(path)), thread_([this, patience] { watch(patience); }) {}
    ~FifoWriterOfLastResort() {
        done_ = true;
        thread_.join();
    }
    bool had_to_write() const { return wrote_; }

  private:
    void watch(std::chrono::milliseconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (std::chrono::steady_clock::now() < until) {
                continue;
            }
            // Succeeds only while a reader has the FIFO open, or waits in open() for a writer.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                wrote_ = true;
                ::close(fd);
            }
        }
    }

    fs::path path_;
    std::atomic<bool> done_ = false;
    std::atomic<bool> wrote_ = false;
    std::thread thread_;
};

// The state file and the window's place are the user's files: a FIFO (or any file that is
// not a regular one) in their place blocked the start for as long as nobody wrote to it. They
// are read only when they are regular files; the quit then saves regular files there.
TEST_F(StartupTest, StateFilesThatAreNoRegularFilesAreLeftUnread) {
    const fs::path place = dir_ / "mainwindow.place";
    for (const fs::path& fifo : {state_, place}) {
        SCOPED_TRACE(fifo.filename().string());
        fs::remove(fifo);  // the regular file the last quit saved
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        {
            // Generous for a loaded machine; the start reads its files in milliseconds.
            const FifoWriterOfLastResort writer(fifo, std::chrono::seconds(2));
            ASSERT_EQ(app::start_up(test_support::session(), &view_, FIELDPROBE_RESOURCE_FILE), 0);
            EXPECT_FALSE(writer.had_to_write()) << "the start waited on the FIFO";
            EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_COMPORT_FIELD), "1");
            quit_by_button();
            EXPECT_FALSE(writer.had_to_write()) << "the quit waited on the FIFO";
        }
        EXPECT_EQ(view_.quits, 1);
        EXPECT_TRUE(fs::is_regular_file(fifo));
        view_.quits = 0;
    }
}

// Opens of `path` while `run` runs, as the kernel reports them. The closes are watched too:
// inotify folds an event into an identical one still unread, so open after open would count
// once.
int opens_during(const std::string& path, const std::function<void()>& run) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE), 0);
    run();
    int opens = 0;
    alignas(inotify_event) char events[4096];
    ssize_t n = 0;
    while ((n = ::read(watch, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            opens += (e->mask & IN_OPEN) != 0 ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    return opens;
}

TEST_F(StartupTest, EachStartReadsTheResourceFileOnce) {
    const std::string file = resource_with([](json&) {});
    for (int start = 1; start <= 2; ++start) {
        int started = -1;
        EXPECT_EQ(
            opens_during(file,
                         [&] { started = app::start_up(test_support::session(), nullptr, file); }),
            1)
            << "start " << start;
        EXPECT_EQ(started, 0);
    }
}

TEST_F(StartupTest, StateSavedAtQuitComesBackAtTheNextStart) {
    ASSERT_EQ(app::start_up(test_support::session(), nullptr, FIELDPROBE_RESOURCE_FILE), 0);
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, "17");
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD, "42");
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_NEW_ADDRESS_FIELD, 99);
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING, 7);
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_MESSAGE_BOX, "old transcript\n");
    SetCtrlValAnsi(test_support::session().panels.advanced_settings, res::ADVANCED_PARITY_SWITCH,
                   1);
    quit_by_button();
    ASSERT_TRUE(fs::exists(state_));
    EXPECT_FALSE(fs::exists(state_.string() + ".tmp"));

    ASSERT_EQ(app::start_up(test_support::session(), nullptr, FIELDPROBE_RESOURCE_FILE), 0);
    EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_COMPORT_FIELD), "17");
    EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_MODBUS_ADDRESS_FIELD), "42");
    EXPECT_EQ(value_of(test_support::session().panels.main, res::MAIN_NEW_ADDRESS_FIELD), 99);
    EXPECT_EQ(value_of(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING), 7);
    // The old transcript is not brought back, and only the main panel's state is kept.
    EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_MESSAGE_BOX), "");
    EXPECT_EQ(
        value_of(test_support::session().panels.advanced_settings, res::ADVANCED_PARITY_SWITCH), 0);
}

TEST_F(StartupTest, ABrokenStateFileStartsLikeTheFirstStart) {
    ASSERT_EQ(app::start_up(test_support::session(), nullptr, FIELDPROBE_RESOURCE_FILE), 0);
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, "17");
    quit_by_button();
    const std::string good = read_file(state_);
    json parsed = json::parse(good);
    auto with = [&parsed](const std::string& control, const json& value) {
        json j = parsed;
        j["states"]["1"]["controls"][control] = value;
        return j.dump();
    };
    // The saved file with one member replaced (a JSON pointer names it).
    auto replaced = [&parsed](const char* pointer, const json& value) {
        json j = parsed;
        j[json::json_pointer(pointer)] = value;
        return j.dump();
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"not json", "\x01\x02 garbage"},
        {"another format", "{\"format\": \"x\", \"states\": {}}"},
        {"ring value no item has", with("10", 12)},
        {"port text longer than the field holds", with("3", "12345")},
        {"numeric outside its range", with("33", 100000)},
        {"text where a number belongs", with("33", "2")},
        {"a control missing",
         [&parsed] {
             json j = parsed;
             j["states"]["1"]["controls"].erase("2");
             return j.dump();
         }()},
        // Right syntax, wrong shape: every member of another type than the one written.
        {"format a number", "{\"format\": 1, \"states\": {}}"},
        {"states an array", replaced("/states", json::array({1}))},
        {"state a number", replaced("/states/1", 4)},
        {"panel a text", replaced("/states/1/panel", "4")},
        {"panel a fraction", replaced("/states/1/panel", 4.5)},
        {"panel missing",
         [&parsed] {
             json j = parsed;
             j["states"]["1"].erase("panel");
             return j.dump();
         }()},
        {"controls a text", replaced("/states/1/controls", "2")},
        {"ring value a fraction", with("10", 7.5)},
        {"ring value beyond an int", with("10", 1e49)},
        {"numeric value beyond an int", with("33", json(18446744073709551615ULL))},
        {"numeric value null", with("33", nullptr)},
        {"switch value true", with("33", true)},
        {"text an object", with("2", json::object())},
        {"larger than any saved state", good + std::string(1024 * 1024, ' ')},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& [name, content] : cases) {
        write_file(state_, content);
        ASSERT_EQ(app::start_up(test_support::session(), nullptr, FIELDPROBE_RESOURCE_FILE), 0)
            << name;
        EXPECT_EQ(text_of(test_support::session().panels.main, res::MAIN_COMPORT_FIELD), "1")
            << name;
        EXPECT_EQ(value_of(test_support::session().panels.main, res::MAIN_SENSOR_TYPE_RING), 1)
            << name;
        EXPECT_EQ(value_of(test_support::session().panels.main, res::MAIN_NEW_ADDRESS_FIELD), 2)
            << name;
    }
}

TEST_F(StartupTest, AFailedSaveStillQuitsAndKeepsTheOlderState) {
    ASSERT_EQ(app::start_up(test_support::session(), nullptr, FIELDPROBE_RESOURCE_FILE), 0);
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, "5");
    quit_by_button();
    const std::string before = read_file(state_);
    // The folder is gone: the save cannot happen, the old file stays elsewhere untouched.
    const fs::path unsaved = dir_ / "no-such-folder" / "mainstate.set";
    test_support::session().state_file = unsaved.string();
    ASSERT_EQ(app::start_up(test_support::session(), &view_, FIELDPROBE_RESOURCE_FILE), 0);
    SetCtrlValAnsi(test_support::session().panels.main, res::MAIN_COMPORT_FIELD, "6");
    ::testing::internal::CaptureStderr();
    quit_by_button();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(view_.quits, 1);
    EXPECT_EQ(read_file(state_), before);
    // The user is told, in the window and on stderr, with the file and the system's reason.
    ASSERT_EQ(view_.errors.size(), 1u);
    EXPECT_NE(view_.errors[0].find("were not saved"), std::string::npos) << view_.errors[0];
    EXPECT_NE(view_.errors[0].find(unsaved.string() + ".tmp: No such file or directory"),
              std::string::npos)
        << view_.errors[0];
    // Messages begin with the name the program was started by: here, the test program's.
    EXPECT_EQ(err, std::string(program_invocation_short_name) + ": " + view_.errors[0] + "\n");
}

TEST_F(StartupTest, ClosingTheWindowByItsFrameQuitsLikeTheQuitControl) {
    EXPECT_EQ(app::run_program(test_support::session(), &view_, FIELDPROBE_RESOURCE_FILE), 0);
    EXPECT_EQ(view_.runs, 1);
    EXPECT_TRUE(view_.shown_at_run);
    EXPECT_EQ(view_.quits, 1);
    EXPECT_TRUE(fs::exists(state_));
    // run_program discards the main panel and its children at the end.
    EXPECT_EQ(ui::all_panels().size(), 3U);
}

TEST_F(StartupTest, OtherEventsOnTheQuitControlDoNothing) {
    ASSERT_EQ(app::start_up(test_support::session(), &view_, FIELDPROBE_RESOURCE_FILE), 0);
    for (int event : {EVENT_LEFT_CLICK, EVENT_RIGHT_DOUBLE_CLICK, EVENT_LEFT_DOUBLE_CLICK}) {
        CallCtrlCallback(test_support::session().panels.main, res::MAIN_QUIT_BUTTON, event, 0, 0,
                         nullptr);
    }
    EXPECT_EQ(view_.quits, 0);
    EXPECT_FALSE(fs::exists(state_));
}

}  // namespace
