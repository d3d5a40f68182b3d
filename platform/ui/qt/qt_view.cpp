#include "platform/ui/qt/qt_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/cp1252.h"
#include "platform/ui/qt/qt_text.h"

namespace ui {
namespace {

// The resource geometry is in pixels, whatever the screen's DPI, so the font is too. Its
// fields are 26 px high and its narrowest labels ("New Modbus address" in 135 px) just hold
// their text at 12 px; a point size would let a high-DPI setting wrap or cut them.
constexpr int kFontPixels = 12;
// Message box lines carry hex traces of telegrams; one pitch keeps the bytes in columns.
constexpr int kFixedFontPixels = 12;
// A decoration no higher than this is a rule between sections, not a box around one.
constexpr int kLineMaxHeight = 4;
// Controls whose tops differ by no more than this stand in one row for the tab order (a unit
// label sits a few pixels lower than its field).
constexpr int kRowTolerance = 8;
// A label no higher than this holds one line of text.
constexpr int kOneLineLabelHeight = 24;

void deliver(int panel, int control, int event) {
    // A control without a callback answers UIE_NO_CALLBACK: the event simply has no taker.
    CallCtrlCallback(panel, control, event, 0, 0, nullptr);
}

void deliver_panel(int panel, int event) {
    CallPanelCallback(panel, event, 0, 0, nullptr);
}

// A top-level panel's window. The frame's close button only asks: the application decides
// whether that quits or hides.
class PanelWindow : public QWidget {
  public:
    struct Hooks {
        std::function<void()> moved;
        std::function<void()> resized;
        std::function<void()> state_changed;
        std::function<void()> close_requested;
    };

    explicit PanelWindow(Hooks hooks) : hooks_(std::move(hooks)) {}

  protected:
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        hooks_.moved();
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        hooks_.resized();
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange) {
            hooks_.state_changed();
        }
    }

    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        hooks_.close_requested();
    }

  private:
    Hooks hooks_;
};

// Mouse events the widgets themselves do not turn into signals, and Enter on a list. Installed
// on a control's widget and on its inner widgets (the editor inside a spin box, a list's
// viewport), which are the ones that receive the mouse.
class MouseEvents : public QObject {
  public:
    MouseEvents(QWidget* control_widget, int panel, int control)
        : QObject(control_widget),
          panel_(panel),
          control_(control),
          list_(qobject_cast<QListWidget*>(control_widget)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress && watched == list_) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Enter on the current entry is the keyboard's double-click: whatever a
            // double-click takes from a list, Enter takes too.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                list_->currentItem() != nullptr) {
                deliver(panel_, control_, EVENT_LEFT_DOUBLE_CLICK);
                return true;
            }
            return false;
        }
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) {
            return false;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        // An inner widget that ignores the click passes it on to its parent, which is
        // watched too: the click is counted where it landed, once.
        if (static_cast<QWidget*>(watched)->childAt(at) != nullptr) {
            return false;
        }
        const bool double_click = type == QEvent::MouseButtonDblClick;
        const bool right = mouse->button() == Qt::RightButton;
        if (!right && !(double_click && mouse->button() == Qt::LeftButton && list_ != nullptr)) {
            return false;
        }
        if (list_ != nullptr) {
            // The callback runs before the list sees the click: make the item under the
            // mouse current now, as the list would, so that the callback reads that one.
            QListWidgetItem* item = watched == list_->viewport() ? list_->itemAt(at) : nullptr;
            if (item == nullptr && !right) {
                return false;
            }
            if (item != nullptr) {
                list_->setCurrentItem(item);
            }
        }
        if (right) {
            // The first click of a double-click arrives as a press, so a callback that acts
            // on the double-click sees a single right click first and must ignore it.
            deliver(panel_, control_, double_click ? EVENT_RIGHT_DOUBLE_CLICK : EVENT_RIGHT_CLICK);
        } else {
            deliver(panel_, control_, EVENT_LEFT_DOUBLE_CLICK);
        }
        return false;
    }

  private:
    int panel_;
    int control_;
    QListWidget* list_;
};

struct ControlEntry {
    ControlKind kind;
    QWidget* widget;
    std::string text;             // text box: what it shows, to append only what is new
    std::vector<ListItem> items;  // ring and list box: the items shown, in order
    std::vector<std::string> item_tooltips;
    QShortcut* shortcut = nullptr;
    int top = 0;  // resource place, for the tab order
    int left = 0;
};

struct PanelEntry {
    QWidget* widget = nullptr;
    bool top_level = false;
    Geometry shown;          // what the widget was last set to or reported to the model
    bool maximized = false;  // the state last reported to the panel's callback
    bool minimized = false;
    std::map<int, ControlEntry> controls;
};

bool same_items(const std::vector<ListItem>& a, const std::vector<ListItem>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ListItem& x, const ListItem& y) {
                          return x.label == y.label && x.value == y.value;
                      });
}

int switch_state(int value) {
    return value != 0 ? 1 : 0;
}

}  // namespace

class QtView::Impl {
  public:
    std::map<int, PanelEntry> panels;
    // The control that had the keyboard when it was dimmed; it takes it back when undimmed.
    QPointer<QWidget> focus_to_restore;

    PanelEntry* entry(int handle) {
        auto it = panels.find(handle);
        return it == panels.end() ? nullptr : &it->second;
    }

    const ControlEntry* control_entry(int panel, int control) const {
        auto p = panels.find(panel);
        if (p == panels.end()) {
            return nullptr;
        }
        auto c = p->second.controls.find(control);
        return c == p->second.controls.end() ? nullptr : &c->second;
    }

    QWidget* create_panel_widget(const Panel& panel, QtView& view) {
        if (panel.parent != 0) {
            PanelEntry* parent = entry(panel.parent);
            if (parent != nullptr) {
                return new QWidget(parent->widget);
            }
        }
        const int handle = panel.handle;
        return new PanelWindow({
            [this, handle] { window_moved(handle); },
            [this, handle] { window_resized(handle); },
            [this, handle] { window_state_changed(handle); },
            [&view, handle] {
                if (view.on_close_request) {
                    view.on_close_request(handle);
                }
            },
        });
    }

    QWidget* create_control(QWidget* parent, int panel, const Control& control) {
        const int id = control.desc.id;
        const ControlDescription& desc = control.desc;
        switch (desc.kind) {
            case ControlKind::kString: {
                auto* edit = new QLineEdit(parent);
                if (desc.max_length > 0) {
                    edit->setMaxLength(desc.max_length);  // one CP1252 byte per character
                }
                edit->setReadOnly(desc.read_only);
                QObject::connect(edit, &QLineEdit::textEdited, [panel, id](const QString& text) {
                    user_set_text(panel, id, from_qt(text));
                });
                if (control.callback != nullptr) {
                    QObject::connect(edit, &QLineEdit::editingFinished,
                                     [panel, id] { deliver(panel, id, EVENT_COMMIT); });
                }
                return edit;
            }
            case ControlKind::kTextBox: {
                auto* box = new QPlainTextEdit(parent);
                box->setReadOnly(true);
                // A read-only box shows no cursor: as a tab stop it would be an invisible one.
                // A click still focuses it, to select and copy.
                box->setFocusPolicy(Qt::ClickFocus);
                QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
                font.setPixelSize(kFixedFontPixels);
                box->setFont(font);
                return box;
            }
            case ControlKind::kRing: {
                auto* ring = new QComboBox(parent);
                QObject::connect(ring, &QComboBox::activated, [this, panel, id](int index) {
                    const ControlEntry* e = control_entry(panel, id);
                    if (e != nullptr && index >= 0 && index < static_cast<int>(e->items.size())) {
                        user_set_value(panel, id, e->items[static_cast<size_t>(index)].value);
                        deliver(panel, id, EVENT_COMMIT);
                    }
                });
                return ring;
            }
            case ControlKind::kNumeric: {
                auto* numeric = new QSpinBox(parent);
                // Typing "247" is one change, not three.
                numeric->setKeyboardTracking(false);
                QObject::connect(numeric, &QSpinBox::valueChanged, [panel, id](int value) {
                    user_set_value(panel, id, value);
                    deliver(panel, id, EVENT_COMMIT);
                });
                return numeric;
            }
            case ControlKind::kSwitch:
                return create_switch(parent, panel, control);
            case ControlKind::kListBox: {
                auto* list = new QListWidget(parent);
                // Only the user's moves: the model's own are made with the signals blocked.
                QObject::connect(list, &QListWidget::currentRowChanged, [panel, id](int row) {
                    user_set_current_item(panel, id, row);
                    deliver(panel, id, EVENT_VAL_CHANGED);
                });
                return list;
            }
            case ControlKind::kButton: {
                auto* button = new QPushButton(to_qt(desc.label), parent);
                // Enter presses the focused button, as Space does; outside a dialog Qt leaves
                // that off.
                button->setAutoDefault(true);
                QObject::connect(button, &QPushButton::clicked,
                                 [panel, id] { deliver(panel, id, EVENT_COMMIT); });
                return button;
            }
            case ControlKind::kLabel: {
                auto* label = new QLabel(to_qt(desc.label), parent);
                // A label of one line's height (the status bar) would wrap onto two lines cut
                // in half; it keeps one line and shortens its text with "..." instead.
                label->setWordWrap(desc.geometry.height > kOneLineLabelHeight);
                return label;
            }
            case ControlKind::kDecoration:
                break;
        }
        // The rest is a decoration: a frame around a group, or a rule between sections.
        auto* frame = new QFrame(parent);
        if (desc.geometry.height <= kLineMaxHeight) {
            frame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
        } else {
            frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        }
        return frame;
    }

    // A switch whose two states have names shows both, the current one checked; without
    // names it is a check box with the control's label.
    static QWidget* create_switch(QWidget* parent, int panel, const Control& control) {
        const int id = control.desc.id;
        if (control.desc.items.size() != 2) {
            auto* box = new QCheckBox(to_qt(control.desc.label), parent);
            QObject::connect(box, &QCheckBox::toggled, [panel, id](bool on) {
                user_set_value(panel, id, on ? 1 : 0);
                deliver(panel, id, EVENT_COMMIT);
            });
            return box;
        }
        auto* holder = new QWidget(parent);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* group = new QButtonGroup(holder);
        for (const ListItem& item : control.desc.items) {
            auto* state = new QRadioButton(to_qt(item.label), holder);
            layout->addWidget(state);
            group->addButton(state, switch_state(item.value));
        }
        layout->addStretch();
        QObject::connect(group, &QButtonGroup::idToggled, [panel, id](int state, bool checked) {
            if (checked) {
                user_set_value(panel, id, state);
                deliver(panel, id, EVENT_COMMIT);
            }
        });
        return holder;
    }

    void apply_control(ControlEntry& e, const Control& control) {
        QWidget* w = e.widget;
        const Geometry& g = control.geometry;
        w->setGeometry(g.left, g.top, g.width, g.height);
        const bool enable = !control.dimmed;
        if (!enable && w->isEnabled() && w->hasFocus() && focus_to_restore == nullptr) {
            // Dimmed under the keyboard (the button that started an operation): Qt hands the
            // focus on to the next control, which may be Quit, and the next Enter would close
            // the program. It comes back here once the control is usable again.
            focus_to_restore = w;
        }
        w->setEnabled(enable);
        if (enable && focus_to_restore == w) {
            focus_to_restore = nullptr;
            w->setFocus(Qt::OtherFocusReason);
        }
        const QString tooltip = to_qt(control.shown_tooltip());
        if (w->toolTip() != tooltip) {
            w->setToolTip(tooltip);
        }
        if (control.shortcut_key != 0 && e.shortcut == nullptr) {
            add_shortcut(e, control.shortcut_key);
        }
        switch (e.kind) {
            case ControlKind::kString: {
                auto* edit = static_cast<QLineEdit*>(w);
                const QString text = to_qt(control.text);
                if (edit->text() != text) {
                    const QSignalBlocker block(edit);
                    edit->setText(text);
                }
                break;
            }
            case ControlKind::kTextBox:
                show_text_box(e, control.text);
                if (control.first_visible_line >= 0) {
                    auto* box = static_cast<QPlainTextEdit*>(w);
                    box->verticalScrollBar()->setValue(control.first_visible_line);
                }
                break;
            case ControlKind::kRing: {
                auto* ring = static_cast<QComboBox*>(w);
                const QSignalBlocker block(ring);
                if (!same_items(e.items, control.items)) {
                    ring->clear();
                    for (const ListItem& item : control.items) {
                        ring->addItem(to_qt(item.label));
                    }
                    e.items = control.items;
                }
                for (int i = 0; i < ring->count(); ++i) {
                    const size_t at = static_cast<size_t>(i);
                    ring->setItemData(i,
                                      at < control.item_tooltips.size()
                                          ? to_qt(control.item_tooltips[at])
                                          : QString(),
                                      Qt::ToolTipRole);
                }
                ring->setCurrentIndex(index_of_value(e.items, control.value));
                break;
            }
            case ControlKind::kNumeric: {
                auto* numeric = static_cast<QSpinBox*>(w);
                const QSignalBlocker block(numeric);
                numeric->setRange(control.desc.min_value, control.desc.max_value);
                numeric->setValue(control.value);
                break;
            }
            case ControlKind::kSwitch:
                show_switch(w, control.value);
                break;
            case ControlKind::kListBox:
                show_list(e, control);
                break;
            case ControlKind::kButton: {
                auto* button = static_cast<QPushButton*>(w);
                const QString label = to_qt(control.shown_label());
                if (button->text() != label) {
                    button->setText(label);
                }
                break;
            }
            case ControlKind::kLabel: {
                auto* label = static_cast<QLabel*>(w);
                const QString text = to_qt(control.shown_label());
                label->setProperty(kLabelFullTextProperty, text);
                const QString shown = label->wordWrap() ? text
                                                        : label->fontMetrics().elidedText(
                                                              text, Qt::ElideRight, label->width());
                if (label->text() != shown) {
                    label->setText(shown);
                }
                if (shown != text) {
                    label->setToolTip(text);
                }
                break;
            }
            case ControlKind::kDecoration:
                break;
        }
    }

    // A key that presses the button from anywhere in its window, while the button takes
    // input (Esc on Cancel).
    static void add_shortcut(ControlEntry& e, int key) {
        if (key != VAL_ESC_VKEY) {
            return;
        }
        auto* button = qobject_cast<QPushButton*>(e.widget);
        if (button == nullptr) {
            return;
        }
        e.shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), button->window());
        e.shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(e.shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled()) {
                button->click();
            }
        });
    }

    // The widgets a Tab visits inside one control: the control itself, or the parts of a
    // compound one (the states of a switch).
    static void tab_stops_of(QWidget* w, std::vector<QWidget*>& out) {
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            out.push_back(w);
            return;
        }
        for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            tab_stops_of(child, out);
        }
    }

    // The tab order of a panel and the panels inside it: row by row from the top, left to
    // right within a row; a child panel takes its place as one block.
    void collect_tab_stops(int handle, std::vector<QWidget*>& out) {
        PanelEntry* e = entry(handle);
        if (e == nullptr) {
            return;
        }
        struct Item {
            int top;
            int left;
            QWidget* widget;  // a control
            int child;        // or a child panel
        };
        std::vector<Item> items;
        for (auto& [id, ce] : e->controls) {
            items.push_back({ce.top, ce.left, ce.widget, 0});
        }
        for (auto& [child, pe] : panels) {
            const Panel* p = find_panel(child);
            if (p != nullptr && p->parent == handle) {
                items.push_back({p->geometry.top, p->geometry.left, nullptr, child});
            }
        }
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.top != b.top ? a.top < b.top : a.left < b.left;
        });
        for (std::size_t row = 0; row < items.size();) {
            std::size_t end = row + 1;
            while (end < items.size() && items[end].top - items[row].top <= kRowTolerance) {
                ++end;
            }
            std::sort(items.begin() + static_cast<long>(row),
                      items.begin() + static_cast<long>(end),
                      [](const Item& a, const Item& b) { return a.left < b.left; });
            row = end;
        }
        for (const Item& item : items) {
            if (item.widget != nullptr) {
                tab_stops_of(item.widget, out);
            } else {
                collect_tab_stops(item.child, out);
            }
        }
    }

    void order_tabs(int handle) {
        const Panel* p = find_panel(handle);
        while (p != nullptr && p->parent != 0) {
            p = find_panel(p->parent);
        }
        if (p == nullptr) {
            return;
        }
        std::vector<QWidget*> stops;
        collect_tab_stops(p->handle, stops);
        for (std::size_t i = 1; i < stops.size(); ++i) {
            QWidget::setTabOrder(stops[i - 1], stops[i]);
        }
    }

    static int index_of_value(const std::vector<ListItem>& items, int value) {
        auto it = std::find_if(items.begin(), items.end(),
                               [value](const ListItem& i) { return i.value == value; });
        return it == items.end() ? -1 : static_cast<int>(it - items.begin());
    }

    static void show_text_box(ControlEntry& e, const std::string& text) {
        auto* box = static_cast<QPlainTextEdit*>(e.widget);
        if (text == e.text) {
            return;
        }
        // The message box grows line by line; laying out only the new tail keeps a long
        // session's appends cheap.
        if (!e.text.empty() && text.starts_with(e.text)) {
            QTextCursor end(box->document());
            end.movePosition(QTextCursor::End);
            end.insertText(to_qt(text.substr(e.text.size())));
        } else {
            box->setPlainText(to_qt(text));
        }
        e.text = text;
        box->moveCursor(QTextCursor::End);
        box->ensureCursorVisible();
        box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    }

    static void show_switch(QWidget* w, int value) {
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            const QSignalBlocker block(box);
            box->setChecked(value != 0);
            return;
        }
        auto* group = w->findChild<QButtonGroup*>();
        const QSignalBlocker block(group);
        if (QAbstractButton* state = group->button(switch_state(value))) {
            state->setChecked(true);
        }
    }

    static void show_list(ControlEntry& e, const Control& control) {
        auto* list = static_cast<QListWidget*>(e.widget);
        const QSignalBlocker block(list);
        if (!same_items(e.items, control.items)) {
            list->clear();
            for (const ListItem& item : control.items) {
                list->addItem(to_qt(item.label));
            }
            e.items = control.items;
            e.item_tooltips.clear();
        }
        if (e.item_tooltips != control.item_tooltips) {
            for (int row = 0; row < list->count(); ++row) {
                const size_t i = static_cast<size_t>(row);
                list->item(row)->setToolTip(
                    i < control.item_tooltips.size() ? to_qt(control.item_tooltips[i]) : QString());
            }
            e.item_tooltips = control.item_tooltips;
        }
        list->setCurrentRow(control.current);
    }

    void window_moved(int handle) {
        PanelEntry* e = entry(handle);
        const Panel* panel = find_panel(handle);
        if (e == nullptr || panel == nullptr || e->widget->isMinimized() ||
            e->widget->isMaximized()) {
            return;
        }
        // The place of the client area, as SetPanelPos gives it: kept to bring the window back
        // where it was at the next start.
        const QRect r = e->widget->geometry();
        if (r.top() != panel->geometry.top || r.left() != panel->geometry.left) {
            Geometry g = panel->geometry;
            g.top = r.top();
            g.left = r.left();
            user_set_panel_geometry(handle, g);
            e->shown = g;
        }
    }

    void window_resized(int handle) {
        PanelEntry* e = entry(handle);
        const Panel* panel = find_panel(handle);
        if (e == nullptr || panel == nullptr || e->widget->isMinimized()) {
            return;
        }
        QWidget* w = e->widget;
        const bool maximized = w->isMaximized();
        // The model already holds the size of a resize it asked for (SetPanelSize, the first
        // showing): only a size it does not know is the user's doing.
        const bool size_changed =
            w->width() != panel->geometry.width || w->height() != panel->geometry.height;
        if (size_changed) {
            Geometry g = panel->geometry;
            g.width = w->width();
            g.height = w->height();
            user_set_panel_geometry(handle, g);
            e->shown = g;
        }
        // The callback lays the panel out from the size it reads back: the model has it now.
        if (maximized != e->maximized) {
            e->maximized = maximized;
            deliver_panel(handle, maximized ? EVENT_PANEL_MAXIMIZE : EVENT_PANEL_RESTORE);
        } else if (size_changed && w->isVisible()) {
            deliver_panel(handle, EVENT_PANEL_SIZING);
        }
    }

    void window_state_changed(int handle) {
        PanelEntry* e = entry(handle);
        if (e == nullptr) {
            return;
        }
        QWidget* w = e->widget;
        if (w->isMinimized()) {
            if (!e->minimized) {
                e->minimized = true;
                deliver_panel(handle, EVENT_PANEL_MINIMIZE);
            }
            return;
        }
        // Maximize and restore are reported with the resize that follows the state change,
        // when the model has the new size for the callback to lay the panel out by.
        e->minimized = false;
    }
};

QtView::QtView(int& argc, char** argv)
    : app_(std::make_unique<QApplication>(argc, argv)), impl_(std::make_unique<Impl>()) {
    // The model decides when the program ends (the quit control, the main window's close).
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont font = QApplication::font();
    font.setPixelSize(kFontPixels);
    QApplication::setFont(font);
}

QtView::~QtView() {
    // Leave the model no dangling view: discarding every panel also takes their widgets.
    if (current_view() == this) {
        initialize(nullptr);
    }
    for (auto& [handle, e] : impl_->panels) {
        if (e.top_level) {
            delete e.widget;
        }
    }
    impl_->panels.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtView::panel_loaded(const Panel& panel) {
    QWidget* w = impl_->create_panel_widget(panel, *this);
    PanelEntry& e = impl_->panels[panel.handle];
    e.widget = w;
    e.top_level = w->isWindow();
    w->setWindowTitle(to_qt(panel.title));
    const Geometry& g = panel.geometry;
    w->setGeometry(g.left, g.top, g.width, g.height);
    if (e.top_level && (panel.min_height > 0 || panel.min_width > 0)) {
        w->setMinimumSize(panel.min_width, panel.min_height);
    }
    e.shown = g;
    std::vector<QWidget*> decorations;
    for (const Control& control : panel.controls) {
        QWidget* cw = impl_->create_control(w, panel.handle, control);
        ControlEntry& ce =
            e.controls
                .insert_or_assign(control.desc.id, ControlEntry{control.desc.kind,
                                                                cw,
                                                                {},
                                                                {},
                                                                {},
                                                                nullptr,
                                                                control.desc.geometry.top,
                                                                control.desc.geometry.left})
                .first->second;
        cw->setAccessibleName(to_qt(control.desc.label));
        if (control.callback != nullptr) {
            auto* mouse = new MouseEvents(cw, panel.handle, control.desc.id);
            QList<QWidget*> receivers = cw->findChildren<QWidget*>();
            receivers.prepend(cw);
            for (QWidget* r : receivers) {
                // Without a context menu the second click of a right double-click reaches us.
                r->setContextMenuPolicy(Qt::PreventContextMenu);
                r->installEventFilter(mouse);
            }
        }
        impl_->apply_control(ce, control);
        if (control.desc.kind == ControlKind::kDecoration) {
            decorations.push_back(cw);
        }
    }
    // Frames sit behind the controls they group; among themselves they keep resource order.
    for (auto it = decorations.rbegin(); it != decorations.rend(); ++it) {
        (*it)->lower();
    }
    w->setVisible(false);
    impl_->order_tabs(panel.handle);
}

void QtView::panel_discarded(int handle) {
    auto it = impl_->panels.find(handle);
    if (it == impl_->panels.end()) {
        return;
    }
    // The discard may come from a callback of one of this panel's own widgets, still on the
    // stack: the widget goes once control is back in the event loop.
    it->second.widget->hide();
    it->second.widget->deleteLater();
    impl_->panels.erase(it);
}

void QtView::panel_changed(const Panel& panel) {
    PanelEntry* e = impl_->entry(panel.handle);
    if (e == nullptr) {
        return;
    }
    QWidget* w = e->widget;
    w->setWindowTitle(to_qt(panel.title));
    const Geometry& g = panel.geometry;
    if (g.top != e->shown.top || g.left != e->shown.left) {
        w->setGeometry(g.left, g.top, g.width, g.height);
    } else if (g.width != e->shown.width || g.height != e->shown.height) {
        // Only the size: a window the user moved stays where it is.
        w->resize(g.width, g.height);
    }
    e->shown = g;
    if (w->isHidden() == panel.visible) {
        w->setVisible(panel.visible);
        if (panel.visible && e->top_level) {
            w->raise();
            w->activateWindow();
        }
    }
}

void QtView::control_changed(const Panel& panel, const Control& control) {
    PanelEntry* e = impl_->entry(panel.handle);
    if (e == nullptr) {
        return;
    }
    auto it = e->controls.find(control.desc.id);
    if (it != e->controls.end()) {
        impl_->apply_control(it->second, control);
    }
}

void QtView::draw() {
    // Called before the program blocks the thread (a mode switch waits seconds): what was
    // set must be on the screen now, not when the event loop next runs.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    for (auto& [handle, e] : impl_->panels) {
        if (e.top_level && e.widget->isVisible()) {
            e.widget->repaint();
        }
    }
    QGuiApplication::sync();
}

void QtView::serve_events() {
    // Input too: the controls that must not act during an operation are dimmed, so what
    // arrives now is a repaint, a resize, Cancel, Esc or Quit.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::string QtView::choose_save_file(const std::string& default_name, const std::string& title) {
    const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), to_qt(title),
                                                      to_qt(default_name));
    return path.toStdString();
}

int QtView::run() {
    return QApplication::exec();
}

void QtView::quit(int result) {
    QApplication::exit(result);
}

std::optional<Geometry> QtView::screen_area() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    // Every screen of the desktop: a window kept on a second monitor stays there.
    const QRect r = screen->availableVirtualGeometry();
    return Geometry{r.top(), r.left(), r.height(), r.width()};
}

void QtView::show_error(const std::string& text) {
    // Modal, and waited for: at start-up there is no window yet and at Quit it is about to
    // go, so nothing else would keep the text on the screen long enough to be read.
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

bool QtView::confirm(const std::string& title, const std::string& question) {
    QMessageBox box(QMessageBox::Question,
                    QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                    QString::fromUtf8(question.data(), static_cast<qsizetype>(question.size())),
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QWidget* QtView::panel_widget(int panel) const {
    auto it = impl_->panels.find(panel);
    return it == impl_->panels.end() ? nullptr : it->second.widget;
}

QWidget* QtView::control_widget(int panel, int control) const {
    const ControlEntry* e = impl_->control_entry(panel, control);
    return e == nullptr ? nullptr : e->widget;
}

}  // namespace ui
