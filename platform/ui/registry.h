#pragma once
// Callbacks are bound to panels and controls by name. The application fills the registry
// before it loads a panel; a name in the resource file that the registry lacks makes the load
// fail, so no button can be silently dead.

#include <map>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace ui {

struct CallbackEntry {
    CtrlCallbackPtr control = nullptr;
    PanelCallbackPtr panel = nullptr;
    int acts_on = EVENT_COMMIT;  // the event the callback acts on (used by the command line)
    void* data = nullptr;        // handed to the callback as its callback data
};

class CallbackRegistry {
  public:
    // The callback data of the entries added from now on: the application's session, so a
    // callback reaches the state it works on through its own argument, not a global.
    void set_callback_data(void* data) { data_ = data; }

    void add_control(const std::string& name, CtrlCallbackPtr fn, int acts_on = EVENT_COMMIT);
    void add_panel(const std::string& name, PanelCallbackPtr fn, int acts_on);
    const CallbackEntry* find(const std::string& name) const;
    std::vector<std::string> names() const;  // sorted
    void clear();

  private:
    std::map<std::string, CallbackEntry> entries_;
    void* data_ = nullptr;
};

CallbackRegistry& callback_registry();

}  // namespace ui
