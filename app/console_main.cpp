// The technician's window.

#include <string>

#include "app/report.h"
#include "app/startup.h"
#include "platform/ui/qt/qt_view.h"

// Builds the Qt view first so that a missing resource file can be reported through it before
// returning -1; otherwise sets the default state file before run_program takes over.
int main(int argc, char** argv) {
    ui::QtView view(argc, argv);
    const std::string resource_file = app::find_resource_file();
    if (resource_file.empty()) {
        app::report_failure(std::string(kResourceFileName) +
                                " not found next to the program or in the installed data folder",
                            &view);
        return -1;
    }
    app::set_state_file(app::default_state_file());
    return app::run_program(&view, resource_file);
}
