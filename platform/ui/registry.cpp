/*
 * Maps callback names to function pointers in one registry shared by the whole process. An entry
 * copies the callback data held when it is added, so the data must be set first.
 */
#include "platform/ui/registry.h"

namespace ui {

void CallbackRegistry::add_control(const std::string& name, CtrlCallbackPtr fn, int acts_on) {
    // A name added twice keeps the later entry, even across the two kinds.
    entries_[name] = CallbackEntry{fn, nullptr, acts_on, data_};
}

void CallbackRegistry::add_panel(const std::string& name, PanelCallbackPtr fn, int acts_on) {
    entries_[name] = CallbackEntry{nullptr, fn, acts_on, data_};
}

const CallbackEntry* CallbackRegistry::find(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CallbackRegistry::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) {
        out.push_back(name);
    }
    return out;
}

void CallbackRegistry::clear() {
    entries_.clear();
    data_ = nullptr;
}

CallbackRegistry& callback_registry() {
    static CallbackRegistry registry;
    return registry;
}

}  // namespace ui
