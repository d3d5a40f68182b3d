// The technician's window.

#include <cstdio>
#include <cstring>
#include <string>

#include "app/report.h"
#include "app/session.h"
#include "app/startup.h"
#include "console/console_windows.h"
#include "fieldprobe_version.h"
#include "platform/ui/qt/qt_view.h"

namespace {

// The single %s in the text takes kResourceFileName, the same name main puts in its failure
// message. The whole text is one printf format, so a percent sign meant literally has to be
// doubled, and another conversion needs its own argument.
void print_help() {
    std::printf(
        "Usage: fieldprobe-console [OPTIONS] [QT OPTIONS]\n"
        "\n"
        "The window of fieldprobe, the service tool for field sensors on a serial line: read\n"
        "measurements over Modbus RTU, program a new Modbus address, switch a sensor between\n"
        "its native Ravo protocol and Modbus, and find the serial ports that open. Every byte\n"
        "sent and received is shown as hex in the message box.\n"
        "\n"
        "Options:\n"
        "  -h, --help     this text\n"
        "      --version  print the version and exit\n"
        "\n"
        "Other options go to Qt (for example -platform offscreen, -style Fusion).\n"
        "\n"
        "Environment:\n"
        "  FIELDPROBE_PORTS  a folder of comN links to devices: then only those COM ports exist\n"
        "  QT_QPA_PLATFORM   Qt's platform plugin (offscreen: no display needed)\n"
        "\n"
        "Files:\n"
        "  ~/.config/fieldprobe/mainstate.set  the main window's fields, saved at Quit\n"
        "  ~/.config/fieldprobe/fieldprobe.conf  the Commission and Registers windows' settings\n"
        "  ~/.config/fieldprobe/ports/comN     links that give a device a fixed COM number\n"
        "  <program dir>/../share/fieldprobe/%s  the panels, read at start\n",
        kResourceFileName);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the window exists: packaging runs these at build time, with no display.
    for (int i = 1; i < argc; ++i) {
        // The first argument that matches decides: with "--version --help" only the version is
        // printed, and the exit code is 0. Arguments that match neither are passed over here
        // without an error, since Qt may know them.
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("fieldprobe-console %s\n%s", kFieldprobeVersion, kFieldprobeCopyright);
            return 0;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print_help();
            return 0;
        }
    }
    ui::QtView view(argc, argv);
    const std::string resource_file = app::find_resource_file();
    // The view has to exist by now, because the failure is reported through it.
    if (resource_file.empty()) {
        app::report_failure(std::string(kResourceFileName) +
                                " not found in ../share/fieldprobe beside the program's folder, "
                                "nor next to the program",
                            &view);
        return -1;
    }
    // The order of these locals matters at exit. They are destroyed in reverse: first the windows,
    // which hold references to the session and the view, then the session, then the view.
    app::Session session;
    session.state_file = app::default_state_file();
    console::ConsoleWindows windows(session, view);
    // Set before run_program, since FindSensorWindow's Registers button does nothing while this
    // pointer is null.
    session.windows = &windows;
    return app::run_program(session, &view, resource_file);
}
