#pragma once
// Works a QtView the way a user would (mouse, keyboard, window frame) and reads back what its
// widgets show, so that the view's tests need no Qt header of their own. Text crosses this
// interface as UTF-8: it is what the screen shows, not what the model holds.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/resource.h"

class QWidget;

namespace ui {
class QtView;
}

namespace ui::qt_test {

enum class Shape {
    kNone,        // no widget
    kWindow,      // a top-level panel
    kChildPanel,  // a panel inside another panel
    kLineEdit,
    kTextBox,
    kComboBox,
    kSpinBox,
    kSwitch,
    kListBox,
    kButton,
    kLabel,
    kLine,  // a decoration drawn as a rule
    kBox,   // a decoration drawn as a frame
};

struct Shown {
    Shape shape = Shape::kNone;
    bool visible = false;  // on screen: it and every panel around it are shown
    bool hidden = true;    // hidden itself, whatever the panels around it do
    Geometry geometry;     // a window's client area on the screen; others within their parent
    std::string text;      // window title, field or text box text, label or button text
                           // (a label's whole text, also when it shows it shortened)
    std::string shown;     // label: the text as on the screen (shortened with "..." or not)
    std::string tooltip;
    std::vector<std::string> items;          // ring and list box items, switch state names
    std::vector<std::string> item_tooltips;  // list box
    int current = -1;  // ring and list box: row shown as current; switch: state
    int value = 0;     // spin box
    int minimum = 0;   // spin box
    int maximum = 0;
    int max_length = 0;  // line edit
    bool read_only = false;
    bool enabled = true;        // takes input (not dimmed)
    bool fixed_pitch = false;   // every character of its font is as wide as the others
    bool scrolls = false;       // text box: more lines than it can show
    bool end_visible = false;   // text box: scrolled down to its last line
    bool context_menu = false;  // a right click on it or an inner widget opens a menu
    int natural_height = 0;     // height it needs to show its text uncut at its width
    int stacking = -1;          // place among the siblings, 0 = bottom-most
};

Shown panel(const QtView& view, int panel);
Shown control(const QtView& view, int panel, int control);
// True when the child panel's widget sits directly inside the parent panel's widget.
bool is_inside(const QtView& view, int child_panel, int parent_panel);

// A fingerprint of what the panel's window has on the screen now, as the window system would
// show it (not what painting it afresh would give).
std::size_t screen_fingerprint(const QtView& view, int panel);

// Tells whether a widget is gone; pending deletions are carried out before answering.
class Watch {
  public:
    explicit Watch(QWidget* widget);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool destroyed() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Answers every modal message box shown while it lives, as a user pressing OK would (or Yes,
// or No, to a question), and keeps each one's text: a test sees that a dialog came up without
// blocking on it.
//
//   qt_test::DialogWatch dialogs;
//   view.show_error("cannot save");   // returns once the watch has answered it
//   EXPECT_EQ(dialogs.texts().size(), 1u);
//
//   qt_test::DialogWatch yes(qt_test::DialogWatch::Answer::kYes);   // "Continue?" - yes
class DialogWatch {
  public:
    enum class Answer { kOk, kYes, kNo };
    explicit DialogWatch(Answer answer = Answer::kOk);
    ~DialogWatch();
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;
    // The texts of the dialogs answered so far, as UTF-8.
    std::vector<std::string> texts() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

enum class Button { kLeft, kRight };

// Each action delivers its events and then lets the event loop catch up.
void click(QtView& view, int panel, int control);
void type_text(QtView& view, int panel, int control, const std::string& utf8);
void press_enter(QtView& view, int panel, int control);
void choose_row(QtView& view, int panel, int control, int row);  // ring, by keyboard
void step(QtView& view, int panel, int control, int steps);      // spin box arrows
void toggle(QtView& view, int panel, int control);               // switch: the other state
void click_row(QtView& view, int panel, int control, int row);   // list box
void double_click_row(QtView& view, int panel, int control, int row, Button button);
void right_click(QtView& view, int panel, int control);
void right_double_click(QtView& view, int panel, int control);

void resize_window(QtView& view, int panel, int width, int height);
void show_maximized(QtView& view, int panel);
void show_minimized(QtView& view, int panel);
void show_normal(QtView& view, int panel);
void close_window(QtView& view, int panel);

// Runs the view's event loop, clicking the control once the loop is up; returns what run()
// returns. Should nothing quit the loop, it ends after a few seconds with -1 rather than hang.
int run_with_click(QtView& view, int panel, int control);

void process_events();

// Runs `action` once, `ms` from now, wherever the event loop is served next (also inside an
// operation's wait).
void at(int ms, std::function<void()> action);

// Calls `tick` every `ms` for as long as it lives.
class Ticker {
  public:
    Ticker(int ms, std::function<void()> tick);
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Esc on the panel's window, as the keyboard sends it.
void press_escape(QtView& view, int panel);
// Tab from the focused widget of the panel's window; the panel and control now focused
// (0, 0 when the focus is on none of the model's controls).
std::pair<int, int> focus_after_tab(QtView& view, int panel);
// The panel and control that have the keyboard focus now (0, 0: none of the model's).
std::pair<int, int> focused_control(QtView& view);
// Gives the control the keyboard focus.
void focus(QtView& view, int panel, int control);

}  // namespace ui::qt_test
