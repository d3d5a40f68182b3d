/*
 * Drives a QtView with synthetic mouse, keyboard and window actions through QTest, and copies what
 * its widgets show into plain Shown values. Actions look a widget up by panel and control number,
 * stop at an assert when it is missing, and send it events; except for press_escape() and
 * run_with_click(), they then call process_events() so that the next reading sees the outcome.
 * Readings through panel() and control() treat a missing widget as an answer instead. The timer
 * helpers (DialogWatch, Ticker, at) act only while an event loop is being served, a dialog's
 * nested one included.
 */
#include "platform/ui/qt/qt_test_driver.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "platform/ui/model.h"
#include "platform/ui/qt/qt_view.h"

namespace ui::qt_test {
namespace {

// How long run_with_click waits for the click's callback to end the loop before giving up.
constexpr int kRunLimitMs = 5000;

std::string from_qt(const QString& text) {
    return text.toStdString();
}

// QTEST_ASSERT stays active in release builds, so an unknown panel ends the test here and callers
// may use the result unchecked.
QWidget* panel_widget(const QtView& view, int panel) {
    QWidget* w = view.panel_widget(panel);
    QTEST_ASSERT(w != nullptr);
    return w;
}

QWidget* control_widget(const QtView& view, int panel, int control) {
    QWidget* w = view.control_widget(panel, control);
    QTEST_ASSERT(w != nullptr);
    return w;
}

template <typename T>
T* control_as(const QtView& view, int panel, int control) {
    // The cast gives null for a widget of another class, so asking for a QSpinBox where a line
    // edit stands ends at the assert rather than sending it the wrong keys.
    auto* w = qobject_cast<T*>(control_widget(view, panel, control));
    QTEST_ASSERT(w != nullptr);
    return w;
}

// The widget that a click in the middle of the control lands on: the editor inside a spin
// box, a list's viewport, ...
QWidget* mouse_target(QWidget* w, QPoint* at) {
    const QPoint middle = w->rect().center();
    QWidget* inner = w->childAt(middle);
    // childAt() gives null where no child covers the point, and then the control itself is the
    // target. The point is mapped because QTest expects it in the target's own coordinates.
    QWidget* target = inner != nullptr ? inner : w;
    *at = target->mapFrom(w, middle);
    return target;
}

// The point is in viewport coordinates, so it fits only events sent to list->viewport(), and the
// row has to be scrolled into view.
QPoint row_middle(QListWidget* list, int row) {
    QListWidgetItem* item = list->item(row);
    QTEST_ASSERT(item != nullptr);
    return list->visualItemRect(item).center();
}

Geometry geometry_of(const QWidget* w) {
    const QRect r = w->geometry();
    // Geometry starts with top and height where QRect starts with left and width: QRect(10, 20,
    // 300, 40) becomes {20, 10, 40, 300}.
    return Geometry{r.top(), r.left(), r.height(), r.width()};
}

// Measured rather than taken from the font's description: some monospaced fonts do not
// declare themselves so.
bool same_advance(const QFontMetrics& metrics) {
    const int width = metrics.horizontalAdvance(QLatin1Char('0'));
    // Narrow, wide and accented characters together: in a proportional font at least one of them,
    // such as the dot or the W, differs in width from the zero.
    const QString sample = QStringLiteral(" .:iWmF|\u00fc");
    return std::all_of(sample.begin(), sample.end(),
                       [&](QChar c) { return metrics.horizontalAdvance(c) == width; });
}

// False only when the widget and every descendant have Qt::PreventContextMenu; one inner editor
// with the default policy makes it true. The widget is prepended because findChildren() returns
// descendants only.
bool any_context_menu(QWidget* w) {
    QList<QWidget*> all = w->findChildren<QWidget*>();
    all.prepend(w);
    return std::any_of(all.begin(), all.end(), [](const QWidget* x) {
        return x->contextMenuPolicy() != Qt::PreventContextMenu;
    });
}

void fill_common(Shown& s, QWidget* w) {
    s.visible = w->isVisible();
    s.enabled = w->isEnabled();
    s.hidden = w->isHidden();
    s.geometry = geometry_of(w);
    s.tooltip = from_qt(w->toolTip());
    s.fixed_pitch = same_advance(QFontMetrics(w->font()));
    s.context_menu = any_context_menu(w);
    s.natural_height = w->sizeHint().height();
    if (QWidget* parent = w->parentWidget()) {
        // children() lists widgets from the bottom of the stack to the top, mixed with layouts and
        // other objects, which are not counted. For a layout, A and B, A gets 0 and B gets 1. A
        // widget without a parent keeps -1.
        int place = 0;
        for (QObject* sibling : parent->children()) {
            if (sibling == w) {
                s.stacking = place;
            }
            if (sibling->isWidgetType()) {
                ++place;
            }
        }
    }
}

// A switch is either a check box or a container whose QButtonGroup gives its two buttons the ids 0
// and 1, so that the checked id is the state.
void fill_switch(Shown& s, QWidget* w) {
    s.shape = Shape::kSwitch;
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        s.text = from_qt(box->text());
        s.current = box->isChecked() ? 1 : 0;
        return;
    }
    auto* group = w->findChild<QButtonGroup*>();
    QTEST_ASSERT(group != nullptr);
    for (int state = 0; state < 2; ++state) {
        if (QAbstractButton* b = group->button(state)) {
            s.items.push_back(from_qt(b->text()));
        }
    }
    // checkedId() is -1 when neither button is checked, the same value as Shown's default.
    s.current = group->checkedId();
}

// The order of the cases matters: text boxes, lists and labels are QFrames too, so the plain frame
// has to come last, or they would be reported as decorations. A widget that fits no case keeps
// Shape::kNone.
void fill_control(Shown& s, QWidget* w) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        s.shape = Shape::kLineEdit;
        s.text = from_qt(edit->text());
        s.max_length = edit->maxLength();
        s.read_only = edit->isReadOnly();
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(w)) {
        s.shape = Shape::kTextBox;
        s.text = from_qt(box->toPlainText());
        s.read_only = box->isReadOnly();
        const QScrollBar* bar = box->verticalScrollBar();
        // The bar's range is empty while all the text fits. In that case its value equals its
        // maximum, so end_visible is true as well.
        s.scrolls = bar->maximum() > bar->minimum();
        s.end_visible = bar->value() == bar->maximum();
    } else if (auto* ring = qobject_cast<QComboBox*>(w)) {
        s.shape = Shape::kComboBox;
        for (int i = 0; i < ring->count(); ++i) {
            s.items.push_back(from_qt(ring->itemText(i)));
        }
        s.current = ring->currentIndex();
    } else if (auto* numeric = qobject_cast<QSpinBox*>(w)) {
        s.shape = Shape::kSpinBox;
        s.value = numeric->value();
        s.minimum = numeric->minimum();
        s.maximum = numeric->maximum();
    } else if (qobject_cast<QCheckBox*>(w) != nullptr || w->findChild<QButtonGroup*>() != nullptr) {
        fill_switch(s, w);
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        s.shape = Shape::kListBox;
        for (int i = 0; i < list->count(); ++i) {
            s.items.push_back(from_qt(list->item(i)->text()));
            s.item_tooltips.push_back(from_qt(list->item(i)->toolTip()));
        }
        s.current = list->currentRow();
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        s.shape = Shape::kButton;
        s.text = from_qt(button->text());
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        s.shape = Shape::kLabel;
        // The property carries the whole text of a label that may be showing a shortened one. When
        // it was not set the variant is invalid, and the label's own text is the whole text.
        const QVariant full = label->property(kLabelFullTextProperty);
        s.text = from_qt(full.isValid() ? full.toString() : label->text());
        s.shown = from_qt(label->text());
        if (label->wordWrap()) {
            // For wrapped text the size hint does not depend on the current width, so the height
            // is asked for at that width: text that needs three lines there gives the height of
            // three.
            s.natural_height = label->heightForWidth(label->width());
        }
    } else if (auto* frame = qobject_cast<QFrame*>(w)) {
        s.shape = frame->frameShape() == QFrame::HLine ? Shape::kLine : Shape::kBox;
    }
}

void mouse_on_row(QtView& view, int panel, int control, int row, QTest::MouseAction action,
                  Qt::MouseButton button) {
    auto* list = control_as<QListWidget>(view, panel, control);
    QTest::mouseEvent(action, list->viewport(), button, {}, row_middle(list, row));
}

}  // namespace

Shown panel(const QtView& view, int panel) {
    Shown s;
    QWidget* w = view.panel_widget(panel);
    if (w == nullptr) {
        return s;
    }
    fill_common(s, w);
    s.shape = w->isWindow() ? Shape::kWindow : Shape::kChildPanel;
    s.text = from_qt(w->windowTitle());
    return s;
}

Shown control(const QtView& view, int panel, int control) {
    Shown s;
    QWidget* w = view.control_widget(panel, control);
    if (w == nullptr) {
        return s;
    }
    fill_common(s, w);
    fill_control(s, w);
    return s;
}

// Only the direct parent counts: a panel nested one level deeper gives false, and so does a
// missing panel.
bool is_inside(const QtView& view, int child_panel, int parent_panel) {
    const QWidget* child = view.panel_widget(child_panel);
    const QWidget* parent = view.panel_widget(parent_panel);
    return child != nullptr && parent != nullptr && child->parentWidget() == parent;
}

std::size_t screen_fingerprint(const QtView& view, int panel) {
    QWidget* w = panel_widget(view, panel);
    const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
    // The hash covers the raw pixels, so it serves only to compare two shots of the same window
    // for equality.
    return qHashBits(shot.constBits(), static_cast<size_t>(shot.sizeInBytes()));
}

// QPointer turns null by itself when the widget is deleted, so watching neither owns the widget
// nor leaves a dangling pointer.
struct Watch::State {
    QPointer<QWidget> widget;
};

Watch::Watch(QWidget* widget) : state_(std::make_unique<State>(State{widget})) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it; the
// same holds for DialogWatch and Ticker.
Watch::~Watch() = default;

bool Watch::destroyed() const {
    process_events();
    return state_->widget.isNull();
}

void click(QtView& view, int panel, int control) {
    QTest::mouseClick(control_widget(view, panel, control), Qt::LeftButton);
    process_events();
}

void type_text(QtView& view, int panel, int control, const std::string& utf8) {
    auto* edit = control_as<QLineEdit>(view, panel, control);
    // keyClicks() knows only ASCII; a key named after the character's capital carries any
    // Latin-1 letter, which is what a technician types.
    for (const QChar c : QString::fromStdString(utf8)) {
        // For "ü" (U+00FC) the key is U+00DC, Qt::Key_Udiaeresis, while the event's text stays
        // "ü". The text already carries the case, so no Shift is sent.
        QTest::sendKeyEvent(QTest::Click, edit, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
    }
    process_events();
}

void press_enter(QtView& view, int panel, int control) {
    QTest::keyClick(control_widget(view, panel, control), Qt::Key_Return);
    process_events();
}

// Going from row 1 to row 3 presses Down twice. The loop ends only on reaching the row, so it must
// exist and be reachable with the arrow keys.
void choose_row(QtView& view, int panel, int control, int row) {
    auto* ring = control_as<QComboBox>(view, panel, control);
    while (ring->currentIndex() != row) {
        QTest::keyClick(ring, ring->currentIndex() < row ? Qt::Key_Down : Qt::Key_Up);
    }
    process_events();
}

// The sign gives the direction and the size the number of presses: -3 presses Down three times, 0
// presses nothing.
void step(QtView& view, int panel, int control, int steps) {
    auto* numeric = control_as<QSpinBox>(view, panel, control);
    for (int i = 0; i < std::abs(steps); ++i) {
        QTest::keyClick(numeric, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
    }
    process_events();
}

void toggle(QtView& view, int panel, int control) {
    QWidget* w = control_widget(view, panel, control);
    QAbstractButton* button = qobject_cast<QCheckBox*>(w);
    if (button == nullptr) {
        auto* group = w->findChild<QButtonGroup*>();
        QTEST_ASSERT(group != nullptr);
        // With state 1 checked this picks button 0; with state 0, or none, checked it picks button
        // 1.
        button = group->button(group->checkedId() == 1 ? 0 : 1);
    }
    // On the indicator at the left end: the rest of a wide check box does not take clicks.
    QTest::mouseClick(button, Qt::LeftButton, {},
                      QPoint(button->height() / 2, button->height() / 2));
    process_events();
}

void click_row(QtView& view, int panel, int control, int row) {
    mouse_on_row(view, panel, control, row, QTest::MouseClick, Qt::LeftButton);
    process_events();
}

void double_click_row(QtView& view, int panel, int control, int row, Button button) {
    const Qt::MouseButton b = button == Button::kLeft ? Qt::LeftButton : Qt::RightButton;
    // The sequence a real double-click produces: press, release, double-click, release.
    mouse_on_row(view, panel, control, row, QTest::MouseClick, b);
    // Each call works out the row's place afresh, so the later events still land on the same row
    // if the first click scrolled the list.
    mouse_on_row(view, panel, control, row, QTest::MouseDClick, b);
    mouse_on_row(view, panel, control, row, QTest::MouseRelease, b);
    process_events();
}

// QTest delivers to exactly the widget it is given, so the inner widget under the pointer has to
// be found first, as the window system would do.
void right_click(QtView& view, int panel, int control) {
    QPoint at;
    QWidget* target = mouse_target(control_widget(view, panel, control), &at);
    QTest::mouseClick(target, Qt::RightButton, {}, at);
    process_events();
}

void right_double_click(QtView& view, int panel, int control) {
    QPoint at;
    // The target is found once and used for the whole sequence, so the first click must not lead
    // to its deletion.
    QWidget* target = mouse_target(control_widget(view, panel, control), &at);
    QTest::mouseClick(target, Qt::RightButton, {}, at);
    QTest::mouseDClick(target, Qt::RightButton, {}, at);
    QTest::mouseRelease(target, Qt::RightButton, {}, at);
    process_events();
}

void resize_window(QtView& view, int panel, int width, int height) {
    panel_widget(view, panel)->resize(width, height);
    process_events();
}

void show_maximized(QtView& view, int panel) {
    panel_widget(view, panel)->showMaximized();
    process_events();
}

void show_minimized(QtView& view, int panel) {
    panel_widget(view, panel)->showMinimized();
    process_events();
}

void show_normal(QtView& view, int panel) {
    panel_widget(view, panel)->showNormal();
    process_events();
}

// close() sends a close event that can be refused, so the window may still be open afterwards.
void close_window(QtView& view, int panel) {
    panel_widget(view, panel)->close();
    process_events();
}

struct DialogWatch::State {
    QTimer timer;
    std::vector<std::string> texts;
};

DialogWatch::DialogWatch(Answer answer) : state_(std::make_unique<State>()) {
    // A modal dialog runs an event loop of its own, in which this timer still fires.
    State* state = state_.get();
    const QMessageBox::StandardButton button = answer == Answer::kYes  ? QMessageBox::Yes
                                               : answer == Answer::kNo ? QMessageBox::No
                                                                       : QMessageBox::Ok;
    // The raw State pointer stays valid in the callback because the timer is a member of that same
    // State: destroying it ends the timer and the connection.
    QObject::connect(&state->timer, &QTimer::timeout, [state, button] {
        // Other kinds of modal dialog fail the cast and are left alone. Of nested boxes only the
        // active one is answered per tick, so they close from the innermost outwards.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            state->texts.push_back(from_qt(box->text()));
            box->done(button);
        }
    });
    state->timer.start(10);
}

DialogWatch::~DialogWatch() = default;

std::vector<std::string> DialogWatch::texts() const {
    return state_->texts;
}

int run_with_click(QtView& view, int panel, int control) {
    QWidget* w = control_widget(view, panel, control);
    // A zero timer fires only once a loop is running, so the click happens inside run(). With w as
    // context it is dropped if the widget is destroyed first.
    QTimer::singleShot(0, w, [w] { QTest::mouseClick(w, Qt::LeftButton); });
    // Being local, the limit is cancelled on return and cannot end a loop that a later step
    // starts.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QApplication::exit(-1); });
    limit.start(kRunLimitMs);
    return view.run();
}

// The action belongs to the application and cannot be cancelled, so whatever it captures has to
// live until it has run.
void at(int ms, std::function<void()> action) {
    QTimer::singleShot(ms, qApp, std::move(action));
}

struct Ticker::State {
    QTimer timer;
};

// The first tick comes after `ms`, not at once. Destroying the Ticker destroys the timer, so what
// `tick` captures must live at least as long as the Ticker.
Ticker::Ticker(int ms, std::function<void()> tick) : state_(std::make_unique<State>()) {
    QObject::connect(&state_->timer, &QTimer::timeout, std::move(tick));
    state_->timer.start(ms);
}

Ticker::~Ticker() = default;

// The key goes to the window's own focus widget, or to the panel when it has none. Posted events
// are not served here and may still be pending on return.
void press_escape(QtView& view, int panel) {
    QWidget* w = panel_widget(view, panel);
    QWidget* target = w->focusWidget() != nullptr ? w->focusWidget() : w;
    QTest::keyClick(target, Qt::Key_Escape);
}

void focus(QtView& view, int panel, int control) {
    QWidget* w = control_widget(view, panel, control);
    // Keyboard focus takes effect only in the active window, so activation comes first. The Tab
    // reason makes widgets react as to keyboard entry; a line edit, for one, selects its text.
    w->activateWindow();
    w->setFocus(Qt::TabFocusReason);
    process_events();
}

std::pair<int, int> focused_control(QtView& view) {
    QWidget* now = QApplication::focusWidget();
    for (const ui::Panel* p : ui::all_panels()) {
        for (const ui::Control& c : p->controls) {
            QWidget* cw = view.control_widget(p->handle, c.desc.id);
            // The focus may sit on an inner widget, such as one button of a two-button switch, so
            // a control also counts when it is an ancestor of the focused widget.
            if (cw != nullptr && now != nullptr && (cw == now || cw->isAncestorOf(now))) {
                return {p->handle, c.desc.id};
            }
        }
    }
    return {0, 0};
}

std::pair<int, int> focus_after_tab(QtView& view, int panel) {
    QWidget* window = panel_widget(view, panel)->window();
    // Tab is sent to whatever has the application's focus; the panel's window serves only when
    // nothing has it.
    QWidget* from = QApplication::focusWidget();
    QTest::keyClick(from != nullptr ? from : window, Qt::Key_Tab);
    process_events();
    return focused_control(view);
}

void process_events() {
    // Twice: what the first round delivers (a resize, a state change) may post more.
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::processEvents();
        // processEvents() can leave deleteLater() requests pending when no loop is running, so
        // they are delivered explicitly; Watch::destroyed() relies on this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace ui::qt_test
