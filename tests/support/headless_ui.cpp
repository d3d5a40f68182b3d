#include "tests/support/headless_ui.h"

#include "app/catalogue.h"
#include "app/startup.h"
#include "platform/ui/model.h"

namespace test_support {

const char* resource_file() {
    return FIELDPROBE_RESOURCE_FILE;
}

app::Session& session() {
    static app::Session s;
    return s;
}

int start_headless_ui() {
    session().state_file.clear();
    return app::start_up(session(), nullptr, resource_file());
}

std::string message_box_text() {
    // Read from the model rather than through GetCtrlValAnsi: a caller's buffer would cut a
    // long transcript short and hide what follows.
    const ui::Panel* panel = ui::find_panel(session().panels.main);
    const ui::Control* box = panel != nullptr ? panel->find(res::MAIN_MESSAGE_BOX) : nullptr;
    return box != nullptr ? box->text : std::string();
}

}  // namespace test_support
