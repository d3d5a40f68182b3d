#include "app/session.h"

#include "platform/ui/ui.h"

namespace app {

int Panels::by_resource(int resource_id) const {
    switch (resource_id) {
        case res::MAIN_PANEL: return main;
        case res::SEARCH_PANEL: return search;
        case res::ADVANCED_SETTINGS_PANEL: return advanced_settings;
        case res::QD8_PANEL: return QD8;
        case res::KV42_PANEL: return KV42;
        case res::BELLWICK_PANEL: return Bellwick;
        case res::LW3_PANEL: return LW3;
        case res::HN6_PANEL: return HN6;
        case res::GX4_PANEL: return GX4;
        case res::RB9_PANEL: return RB9;
        default: return 0;
    }
}

void Session::message_box_clear() const {
    ResetTextBoxAnsi(panels.main, res::MAIN_MESSAGE_BOX, "");
}

void Session::message_box_replace(const char* text) const {
    ResetTextBoxAnsi(panels.main, res::MAIN_MESSAGE_BOX, text);
}

void Session::message_box_append(const char* text) const {
    SetCtrlValAnsi(panels.main, res::MAIN_MESSAGE_BOX, text);
}

}  // namespace app
