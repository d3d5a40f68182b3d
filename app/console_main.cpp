// The technician's window.

#include <cstdio>

#include "app/session.h"
#include "app/startup.h"
#include "platform/ui/qt/qt_view.h"

int main(int argc, char** argv) {
    ui::QtView view(argc, argv);
    const std::string resource_file = app::find_resource_file();
    if (resource_file.empty()) {
        std::fprintf(stderr, "fieldprobe-console: %s not found next to the program or in the "
                             "installed data folder\n", kResourceFileName);
        return -1;
    }
    app::Session session;
    session.state_file = app::default_state_file();
    return app::run_program(session, &view, resource_file);
}
