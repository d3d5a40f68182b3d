// The UI operations over the in-memory model. Every operation checks its handle and control
// and answers with a negative code instead of touching something that is not there.

#include "platform/ui/model.h"

#include <algorithm>
#include <cstring>

#include "platform/text/cp1252.h"
#include "platform/ui/registry.h"

namespace ui {
namespace {

// The one state that the operations here share. Each panel sits behind its own unique_ptr, so a
// Panel keeps its address while the vector grows or other panels are erased. The view is held as a
// plain pointer and never deleted here; whoever passes it to initialize() must keep it alive for
// as long as it is set.
struct Model {
    std::vector<std::unique_ptr<Panel>> panels;  // load order
    int next_handle = 1;
    View* view = nullptr;
    bool initialized = false;
};

Model& model() {
    static Model m;
    return m;
}

// Scans in load order. Handles are numbered from 1, so 0, which stands for "no parent", never
// matches a panel. The pointer is good only until that panel is discarded.
Panel* panel_ptr(int handle) {
    for (auto& p : model().panels) {
        if (p->handle == handle) {
            return p.get();
        }
    }
    return nullptr;
}

// Resolves (panel, control) or says why not.
int lookup(int panel, int control, Panel** p, Control** c) {
    *p = panel_ptr(panel);
    // On a bad handle *c is left unwritten, and callers declare both pointers without a value.
    // They must therefore test the return code before they touch either one.
    if (*p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    *c = (*p)->find(control);
    return *c == nullptr ? UIE_BAD_CONTROL : 0;
}

// The same, for a function that only a control of one kind takes.
int lookup(int panel, int control, ControlKind kind, Panel** p, Control** c) {
    if (int rc = lookup(panel, control, p, c); rc != 0) {
        return rc;
    }
    // By now both pointers are set, even when the kind is wrong; only the code tells the caller to
    // stop.
    return (*c)->desc.kind == kind ? 0 : UIE_WRONG_KIND;
}

// Without a view the model simply changes in silence. Callers notify last, after the fields are
// written, because the view is handed the panel itself and reads the new state from it.
void notify_panel(const Panel& p) {
    if (model().view != nullptr) {
        model().view->panel_changed(p);
    }
}

void notify_control(const Panel& p, const Control& c) {
    if (model().view != nullptr) {
        model().view->control_changed(p, c);
    }
}

// Together with has_value() this splits the kinds into two groups that do not overlap. A list box
// is in neither, so the functions that read or set an integer treat it as a separate case.
bool has_text(const Control& c) {
    return c.desc.kind == ControlKind::kString || c.desc.kind == ControlKind::kTextBox;
}

bool has_value(const Control& c) {
    return c.desc.kind == ControlKind::kRing || c.desc.kind == ControlKind::kNumeric ||
           c.desc.kind == ControlKind::kSwitch;
}

// A text field holds at most max_length bytes; longer text is cut as the field would.
std::string fit_text(const Control& c, std::string text) {
    // Only a kString field is limited, and a max_length of 0 or less means no limit. With
    // max_length 5, "abcdefg" is stored as "abcde". In CP1252 a byte is a character, so the cut
    // cannot split one.
    if (c.desc.kind == ControlKind::kString && c.desc.max_length > 0 &&
        text.size() > static_cast<size_t>(c.desc.max_length)) {
        text.resize(static_cast<size_t>(c.desc.max_length));
    }
    return text;
}

// Brings a value into the control's range instead of refusing it. A numeric with range 0 to 100
// turns 150 into 100 and -3 into 0; a switch turns 7 into 1.
int fit_value(const Control& c, int value) {
    if (c.desc.kind == ControlKind::kNumeric) {
        return std::clamp(value, c.desc.min_value, c.desc.max_value);
    }
    if (c.desc.kind == ControlKind::kSwitch) {
        return value != 0 ? 1 : 0;
    }
    return value;  // a ring may hold a value that none of its items has: it then shows none
}

// Copies what fits and always ends it with a zero byte: "hello" into a buffer of 4 gives "hel".
// The cut is not reported, and with a null buffer or size 0 nothing is written, while the calling
// getters still return 0.
void copy_text(const std::string& text, char* buf, size_t size) {
    if (buf == nullptr || size == 0) {
        return;
    }
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// The control attributes beyond geometry: dimming, shortcut and scroll position.
int get_runtime_attribute(const Control& c, int attribute, int* value) {
    switch (attribute) {
        case ATTR_DIMMED:
            *value = c.dimmed ? 1 : 0;
            return 0;
        case ATTR_SHORTCUT_KEY:
            *value = c.shortcut_key;
            return 0;
        case ATTR_FIRST_VISIBLE_LINE:
            // The comma expression stores the line and then yields 0 as the return code. For other
            // kinds *value stays as it was.
            return c.desc.kind == ControlKind::kTextBox ? (*value = c.first_visible_line, 0)
                                                        : UIE_WRONG_KIND;
        default:
            return UIE_BAD_ATTRIBUTE;
    }
}

// Changes the control but does not notify; SetCtrlAttributeAnsi does that once this has returned
// 0. An error return means that nothing was changed.
int set_runtime_attribute(Control& c, int attribute, int value) {
    switch (attribute) {
        case ATTR_DIMMED:
            c.dimmed = value != 0;
            return 0;
        case ATTR_SHORTCUT_KEY:
            c.shortcut_key = value;
            return 0;
        case ATTR_FIRST_VISIBLE_LINE:
            if (c.desc.kind != ControlKind::kTextBox) {
                return UIE_WRONG_KIND;
            }
            c.first_visible_line = value;
            return 0;
        default:
            return UIE_BAD_ATTRIBUTE;
    }
}

// Removes a panel and everything nested below it, deepest first, so the view never sees a child
// outlive its parent. The recursion ends because a panel can only be loaded under one that already
// exists, which rules out loops of parents.
void discard_tree(int handle) {
    Model& m = model();
    // The child handles are gathered before any child is discarded: each recursive call erases
    // from m.panels, which would invalidate the iterators of a loop still running over it.
    std::vector<int> children;
    for (auto& p : m.panels) {
        if (p->parent == handle) {
            children.push_back(p->handle);
        }
    }
    for (int child : children) {
        discard_tree(child);
    }
    // The view is told while the panel is still in the model, so it can look the handle up one
    // last time. The erase must come after this.
    if (m.view != nullptr) {
        m.view->panel_discarded(handle);
    }
    std::erase_if(m.panels, [handle](const auto& p) { return p->handle == handle; });
}

}  // namespace

// Returns the first control with this id. The pointer leads into the controls vector, so adding or
// removing controls would invalidate it; here controls are added only while a panel is being
// loaded.
Control* Panel::find(int control_id) {
    for (Control& c : controls) {
        if (c.desc.id == control_id) {
            return &c;
        }
    }
    return nullptr;
}

const Control* Panel::find(int control_id) const {
    // Casting const away is sound because the other overload modifies nothing, and the result goes
    // back out as a pointer to const.
    return const_cast<Panel*>(this)->find(control_id);
}

int initialize(View* view) {
    Model& m = model();
    // Old panels go first, while m.view is still the previous view, so that the view which showed
    // them hears of their end. Each round removes a whole subtree, hence the fresh look at the
    // front instead of an iterator.
    while (!m.panels.empty()) {
        discard_tree(m.panels.front()->handle);
    }
    m.view = view;
    // Numbering starts over, so a handle kept from before this call may later name a different
    // panel.
    m.next_handle = 1;
    // A new start-up reads its resource file anew, once.
    forget_resource_files();
    m.initialized = true;
    return 1;
}

const Panel* find_panel(int handle) {
    return panel_ptr(handle);
}

// The list is a snapshot, but the panels in it still belong to the model: a pointer dangles once
// its panel is discarded.
std::vector<const Panel*> all_panels() {
    std::vector<const Panel*> out;
    for (auto& p : model().panels) {
        out.push_back(p.get());
    }
    return out;
}

View* current_view() {
    return model().view;
}

std::optional<Geometry> screen_area() {
    const View* view = current_view();
    return view != nullptr ? view->screen_area() : std::nullopt;
}

void user_set_text(int panel, int control, const std::string& text) {
    Panel* p;
    Control* c;
    // A bad handle, an unknown control or a wrong kind is ignored, as the view has no return code
    // to look at. The text is still cut to the field's length, so the model can hold less than the
    // view passed in.
    if (lookup(panel, control, &p, &c) == 0 && has_text(*c)) {
        c->text = fit_text(*c, text);
    }
}

void user_set_value(int panel, int control, int value) {
    Panel* p;
    Control* c;
    if (lookup(panel, control, &p, &c) == 0 && has_value(*c)) {
        c->value = fit_value(*c, value);
    }
}

void user_set_current_item(int panel, int control, int index) {
    Panel* p;
    Control* c;
    // -1 is accepted and means that no item is current. The upper bound matters because
    // GetCtrlValAnsi later uses this index on items without checking it against the size.
    if (lookup(panel, control, &p, &c) == 0 && c->desc.kind == ControlKind::kListBox &&
        index >= -1 && index < static_cast<int>(c->items.size())) {
        c->current = index;
    }
}

void user_set_panel_geometry(int panel, const Geometry& geometry) {
    if (Panel* p = panel_ptr(panel)) {
        p->geometry = geometry;
    }
}

int set_list_item_tooltip(int panel, int control, int index, const std::string& tooltip) {
    Panel* p;
    Control* c;
    if (int rc = lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    if (c->desc.kind != ControlKind::kListBox && c->desc.kind != ControlKind::kRing) {
        return UIE_WRONG_KIND;
    }
    if (index < 0 || index >= static_cast<int>(c->items.size())) {
        return UIE_BAD_VALUE;
    }
    // The tooltip list stays empty until the first tooltip is set. Growing it to one entry per
    // item makes the index valid: with 4 items and index 2, entries 0, 1 and 3 become empty
    // strings.
    c->item_tooltips.resize(c->items.size());
    c->item_tooltips[static_cast<size_t>(index)] = tooltip;
    notify_control(*p, *c);
    return 0;
}

int CallPanelCallback(int panel, int event, int event_data1, int event_data2, int* result) {
    Panel* p = panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    if (p->callback == nullptr) {
        return UIE_NO_CALLBACK;
    }
    // The callback may discard this very panel, so p must not be used after the call. Only the
    // local r is read from here on.
    int r = p->callback(panel, event, p->callback_data, event_data1, event_data2);
    if (result != nullptr) {
        *result = r;
    }
    return 0;
}

}  // namespace ui

using ui::Control;
using ui::ControlKind;
using ui::Panel;

int LoadPanelAnsi(int parent, const char* file, int resource_id) {
    ui::Model& m = ui::model();
    if (!m.initialized) {
        return UIE_BAD_HANDLE;
    }
    // Parent 0 makes a top-level panel. Any other parent must be loaded already, which
    // discard_tree() relies on.
    if (parent != 0 && ui::panel_ptr(parent) == nullptr) {
        return UIE_BAD_HANDLE;
    }
    const ui::ResourceFile* resources = ui::load_resource_file(file != nullptr ? file : "");
    if (resources == nullptr) {
        return UIE_FILE;
    }
    auto found = resources->panels.find(resource_id);
    if (found == resources->panels.end()) {
        return UIE_NO_PANEL;
    }
    const ui::PanelDescription& desc = found->second;
    auto panel = std::make_unique<Panel>();
    panel->resource_id = resource_id;
    panel->parent = parent;
    panel->title = desc.title;
    panel->geometry = desc.geometry;
    panel->min_height = desc.min_height;
    panel->min_width = desc.min_width;
    const ui::CallbackRegistry& registry = ui::callback_registry();
    if (!desc.callback.empty()) {
        // A callback that the resource names must be registered, and registered as a panel
        // callback; a control callback of the same name does not count. Returning here leaves no
        // trace, since the new panel is still owned by the local pointer.
        const ui::CallbackEntry* entry = registry.find(desc.callback);
        if (entry == nullptr || entry->panel == nullptr) {
            return UIE_NO_CALLBACK;
        }
        panel->callback = entry->panel;
        panel->callback_data = entry->data;
        panel->callback_name = desc.callback;
    }
    for (const ui::ControlDescription& cd : desc.controls) {
        Control c;
        // The description is kept as loaded, while geometry, text, value and items are copied
        // beside it as the current state. Later changes go to the copies, so the initial label,
        // tooltip and range stay at hand.
        c.desc = cd;
        c.geometry = cd.geometry;
        c.text = cd.text;
        c.value = cd.value;
        c.items = cd.items;
        // A filled list box starts on its first item. Rings get -1, as they keep their choice in
        // value and not as an index.
        c.current = (cd.kind == ControlKind::kListBox && !cd.items.empty()) ? 0 : -1;
        if (!cd.callback.empty()) {
            const ui::CallbackEntry* entry = registry.find(cd.callback);
            if (entry == nullptr || entry->control == nullptr) {
                return UIE_NO_CALLBACK;
            }
            c.callback = entry->control;
            c.callback_data = entry->data;
        }
        panel->controls.push_back(std::move(c));
    }
    // The handle is taken only when nothing can fail any more, so a refused load uses up no
    // number. The panel is stored before the view is told, so the view can already find it by
    // handle. It starts hidden until DisplayPanel().
    panel->handle = m.next_handle++;
    Panel& stored = *m.panels.emplace_back(std::move(panel));
    if (m.view != nullptr) {
        m.view->panel_loaded(stored);
    }
    return stored.handle;
}

int DisplayPanel(int panel) {
    Panel* p = ui::panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    p->visible = true;
    ui::notify_panel(*p);
    return 0;
}

int HidePanel(int panel) {
    Panel* p = ui::panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    p->visible = false;
    ui::notify_panel(*p);
    return 0;
}

int DiscardPanel(int panel) {
    if (ui::panel_ptr(panel) == nullptr) {
        return UIE_BAD_HANDLE;
    }
    ui::discard_tree(panel);
    return 0;
}

int GetCtrlValAnsi(int panel, int control, char* buf, std::size_t size) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    if (!ui::has_text(*c)) {
        return UIE_WRONG_KIND;
    }
    ui::copy_text(c->text, buf, size);
    return 0;
}

// For a list box this gives the value of the current item, not its index. When no item is current
// there is nothing to give, and the answer is UIE_BAD_VALUE.
int GetCtrlValAnsi(int panel, int control, int* value) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    if (value == nullptr) {
        return UIE_BAD_VALUE;
    }
    if (ui::has_value(*c)) {
        *value = c->value;
        return 0;
    }
    if (c->desc.kind == ControlKind::kListBox) {
        if (c->current < 0) {
            return UIE_BAD_VALUE;
        }
        *value = c->items[static_cast<size_t>(c->current)].value;
        return 0;
    }
    return UIE_WRONG_KIND;
}

int SetCtrlValAnsi(int panel, int control, const char* text) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    if (!ui::has_text(*c)) {
        return UIE_WRONG_KIND;
    }
    std::string t = text != nullptr ? text : "";
    // Setting a text box appends to what it holds, without limit; setting a string field replaces
    // its text. ResetTextBoxAnsi() is the way to replace the contents of a text box.
    c->text = c->desc.kind == ControlKind::kTextBox ? c->text + t : ui::fit_text(*c, t);
    ui::notify_control(*p, *c);
    return 0;
}

int SetCtrlValAnsi(int panel, int control, int value) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    if (ui::has_value(*c)) {
        c->value = ui::fit_value(*c, value);
    } else if (c->desc.kind == ControlKind::kListBox) {
        // Selects by item value, and the first match wins: with values 10, 20, 20, setting 20
        // makes index 1 current. An unknown value is refused and the selection stays, whereas a
        // ring accepts any value.
        auto it = std::find_if(c->items.begin(), c->items.end(),
                               [value](const ui::ListItem& i) { return i.value == value; });
        if (it == c->items.end()) {
            return UIE_BAD_VALUE;
        }
        c->current = static_cast<int>(it - c->items.begin());
    } else {
        return UIE_WRONG_KIND;
    }
    ui::notify_control(*p, *c);
    return 0;
}

int ResetTextBoxAnsi(int panel, int control, const char* text) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, ControlKind::kTextBox, &p, &c); rc != 0) {
        return rc;
    }
    c->text = text != nullptr ? text : "";
    ui::notify_control(*p, *c);
    return 0;
}

int InsertListItemAnsi(int panel, int control, int index, const char* label, int value) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, ControlKind::kListBox, &p, &c); rc != 0) {
        return rc;
    }
    const int count = static_cast<int>(c->items.size());
    // Both -1 and the item count append; any index between them inserts before that item.
    if (index < -1 || index > count) {
        return UIE_BAD_VALUE;
    }
    const size_t at = index == -1 ? c->items.size() : static_cast<size_t>(index);
    c->items.insert(c->items.begin() + static_cast<long>(at),
                    ui::ListItem{label ? label : "", value});
    // Tooltips are matched to items by position, so once the list is in use it needs an empty
    // entry at the same place. Otherwise every later tooltip would move to the wrong item.
    if (!c->item_tooltips.empty()) {
        c->item_tooltips.insert(c->item_tooltips.begin() + static_cast<long>(at), std::string());
    }
    // If nothing was current, the first item becomes current. Otherwise the selection follows its
    // item: with current 2, an insert at 1 makes it 3, while an insert at 3 or an append leaves it
    // at 2.
    if (c->current < 0) {
        c->current = 0;
    } else if (static_cast<size_t>(c->current) >= at && index != -1) {
        ++c->current;
    }
    ui::notify_control(*p, *c);
    return static_cast<int>(c->items.size());
}

int DeleteListItem(int panel, int control, int index, int count) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, ControlKind::kListBox, &p, &c); rc != 0) {
        return rc;
    }
    const int size = static_cast<int>(c->items.size());
    // An empty list accepts any index from 0 up, so clearing a list that is already empty is no
    // error; the range below then comes out empty and the result is 0.
    if (index < 0 || (index >= size && size > 0)) {
        return UIE_BAD_VALUE;
    }
    // A negative count means "to the end", and too large a count is cut there: with 5 items, index
    // 3 and count 10 give end 5, so items 3 and 4 go. A count of 0 removes nothing.
    const int end = count < 0 ? size : std::min(size, index + count);
    if (end > index) {
        if (!c->item_tooltips.empty()) {
            // The tooltips are brought to the length of items first, so that the same index and
            // end are valid in both lists. This has to happen before the items are erased.
            c->item_tooltips.resize(c->items.size());
            c->item_tooltips.erase(c->item_tooltips.begin() + index,
                                   c->item_tooltips.begin() + end);
        }
        c->items.erase(c->items.begin() + index, c->items.begin() + end);
    }
    // Keeps current a valid index, or -1 for an empty list. If the last item was current and is
    // gone, the new last one takes over.
    if (c->items.empty()) {
        c->current = -1;
    } else if (c->current >= static_cast<int>(c->items.size())) {
        c->current = static_cast<int>(c->items.size()) - 1;
    }
    ui::notify_control(*p, *c);
    return static_cast<int>(c->items.size());
}

int GetPanelAttributeAnsi(int panel, int attribute, int* value) {
    Panel* p = ui::panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    if (value == nullptr) {
        return UIE_BAD_VALUE;
    }
    switch (attribute) {
        case ATTR_TOP:
            *value = p->geometry.top;
            return 0;
        case ATTR_LEFT:
            *value = p->geometry.left;
            return 0;
        case ATTR_HEIGHT:
            *value = p->geometry.height;
            return 0;
        case ATTR_WIDTH:
            *value = p->geometry.width;
            return 0;
        default:
            break;
    }
    // Attributes other than the four of the geometry are known only once they have been set;
    // asking for one before that gives UIE_BAD_ATTRIBUTE.
    auto it = p->attributes.find(attribute);
    if (it == p->attributes.end()) {
        return UIE_BAD_ATTRIBUTE;
    }
    *value = it->second;
    return 0;
}

int GetPanelAttributeAnsi(int panel, int attribute, char* buf, std::size_t size) {
    Panel* p = ui::panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    if (attribute != ATTR_TITLE) {
        return UIE_BAD_ATTRIBUTE;
    }
    ui::copy_text(p->title, buf, size);
    return 0;
}

int SetPanelAttributeAnsi(int panel, int attribute, int value) {
    Panel* p = ui::panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    switch (attribute) {
        case ATTR_TOP:
            p->geometry.top = value;
            break;
        case ATTR_LEFT:
            p->geometry.left = value;
            break;
        case ATTR_HEIGHT:
            p->geometry.height = value;
            break;
        case ATTR_WIDTH:
            p->geometry.width = value;
            break;
        // The title is text and belongs to the overload that takes a string. Without this case the
        // number would land in the attribute map below.
        case ATTR_TITLE:
            return UIE_WRONG_KIND;
        default:
            // Stored as given, with no check that the attribute means anything for a panel. It has
            // no effect in the model itself beyond being readable again.
            p->attributes[attribute] = value;
            break;
    }
    ui::notify_panel(*p);
    return 0;
}

int SetPanelAttributeAnsi(int panel, int attribute, const char* text) {
    Panel* p = ui::panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    if (attribute != ATTR_TITLE) {
        return UIE_BAD_ATTRIBUTE;
    }
    p->title = text != nullptr ? text : "";
    ui::notify_panel(*p);
    return 0;
}

int GetCtrlAttributeAnsi(int panel, int control, int attribute, int* value) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    if (value == nullptr) {
        return UIE_BAD_VALUE;
    }
    switch (attribute) {
        case ATTR_TOP:
            *value = c->geometry.top;
            return 0;
        case ATTR_LEFT:
            *value = c->geometry.left;
            return 0;
        case ATTR_HEIGHT:
            *value = c->geometry.height;
            return 0;
        case ATTR_WIDTH:
            *value = c->geometry.width;
            return 0;
        default:
            return ui::get_runtime_attribute(*c, attribute, value);
    }
}

int SetCtrlAttributeAnsi(int panel, int control, int attribute, const char* text) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    // A null or empty text takes back an earlier override: shown_label() and shown_tooltip() fall
    // back to the resource's text when the stored one is empty.
    const std::string t = text != nullptr ? text : "";
    switch (attribute) {
        case ATTR_LABEL_TEXT:
            c->label = t;
            break;
        case ATTR_TOOLTIP_TEXT:
            c->tooltip = t;
            break;
        default:
            return UIE_BAD_ATTRIBUTE;
    }
    ui::notify_control(*p, *c);
    return 0;
}

int GetCtrlAttributeAnsi(int panel, int control, int attribute, char* buf, std::size_t size) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    switch (attribute) {
        case ATTR_LABEL_TEXT:
            // Reads the text as shown, so before any label is set the caller gets the one from the
            // resource and not an empty string.
            ui::copy_text(c->shown_label(), buf, size);
            return 0;
        case ATTR_TOOLTIP_TEXT:
            ui::copy_text(c->shown_tooltip(), buf, size);
            return 0;
        default:
            return UIE_BAD_ATTRIBUTE;
    }
}

int SetCtrlAttributeAnsi(int panel, int control, int attribute, int value) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    switch (attribute) {
        case ATTR_TOP:
            c->geometry.top = value;
            break;
        case ATTR_LEFT:
            c->geometry.left = value;
            break;
        case ATTR_HEIGHT:
            c->geometry.height = value;
            break;
        case ATTR_WIDTH:
            c->geometry.width = value;
            break;
        default:
            // A refused attribute returns before the notification below, so the view hears only of
            // changes that were made.
            if (int rc = ui::set_runtime_attribute(*c, attribute, value); rc != 0) {
                return rc;
            }
            break;
    }
    ui::notify_control(*p, *c);
    return 0;
}

// Sets both sides before a single notification, so the view never sees the new height with the old
// width, as it would after two calls of SetPanelAttributeAnsi().
int SetPanelSize(int panel, int height, int width) {
    Panel* p = ui::panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    p->geometry.height = height;
    p->geometry.width = width;
    ui::notify_panel(*p);
    return 0;
}

int SetPanelPos(int panel, int top, int left) {
    Panel* p = ui::panel_ptr(panel);
    if (p == nullptr) {
        return UIE_BAD_HANDLE;
    }
    p->geometry.top = top;
    p->geometry.left = left;
    ui::notify_panel(*p);
    return 0;
}

// With no view there is no event loop to run, and the call returns 0 at once instead of waiting.
int RunUserInterface() {
    ui::View* view = ui::model().view;
    return view != nullptr ? view->run() : 0;
}

int QuitUserInterface(int result) {
    if (ui::View* view = ui::model().view) {
        view->quit(result);
    }
    return 0;
}

int SetStdioWindowOptions(int /*max_lines*/, int /*bring_to_front*/, int /*show_line_numbers*/) {
    // There is no standard input/output window on Linux; the program writes nothing there.
    return 0;
}

int ProcessDrawEvents() {
    if (ui::View* view = ui::model().view) {
        view->draw();
    }
    return 0;
}

// Unlike ProcessDrawEvents(), this can serve user input, so values may have changed by the time it
// returns.
int ProcessSystemEvents() {
    if (ui::View* view = ui::model().view) {
        view->serve_events();
    }
    return 0;
}

int FileSelectPopupAnsi(const char* default_name, const char* title, char* path, std::size_t size) {
    ui::View* view = ui::model().view;
    if (view == nullptr) {
        return 0;
    }
    const std::string chosen = view->choose_save_file(default_name != nullptr ? default_name : "",
                                                      title != nullptr ? title : "");
    // An empty choice means the user declined. Like a missing view it gives 0 and leaves path
    // untouched; only a return of 1 says that a path was chosen.
    if (chosen.empty()) {
        return 0;
    }
    ui::copy_text(chosen, path, size);
    return 1;
}

int ConfirmPopup(const char* title, const char* message) {
    ui::View* view = ui::model().view;
    if (view == nullptr) {
        return 0;
    }
    // The view takes these texts as UTF-8, while the program's own are CP1252, so they are
    // converted here. Without a view the answer is 0, the same as a no.
    return view->confirm(text::cp1252_to_utf8(title != nullptr ? title : ""),
                         text::cp1252_to_utf8(message != nullptr ? message : ""))
               ? 1
               : 0;
}

int CallCtrlCallback(int panel, int control, int event, int event_data1, int event_data2,
                     int* result) {
    Panel* p;
    Control* c;
    if (int rc = ui::lookup(panel, control, &p, &c); rc != 0) {
        return rc;
    }
    // Having no callback is reported as UIE_NO_CALLBACK, so the caller can tell it from a callback
    // that ran and returned 0 in *result.
    if (c->callback == nullptr) {
        return UIE_NO_CALLBACK;
    }
    // The callback may discard the panel and with it the control, so neither p nor c is used after
    // this call.
    int r = c->callback(panel, control, event, c->callback_data, event_data1, event_data2);
    if (result != nullptr) {
        *result = r;
    }
    return 0;
}
