// The technician's window.

#include <cstdio>

#include "app/startup.h"
#include "platform/ui/qt/qt_view.h"

int main(int argc, char** argv) {
    ui::QtView view(argc, argv);
    const std::string resource_file = app::find_resource_file();
    if (resource_file.empty()) {
        std::fprintf(stderr,
                     "fieldprobe-console: %s not found in ../share/fieldprobe beside the "
                     "program's folder, nor next to the program\n",
                     kResourceFileName);
        return -1;
    }
    app::set_state_file(app::default_state_file());
    return app::run_program(&view, resource_file);
}
