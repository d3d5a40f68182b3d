#include "app/report.h"

#include <cerrno>
#include <cstdio>

#include "platform/ui/model.h"

namespace app {
namespace {

// The name the program was started by, as messages of command-line programs begin. Windows's
// C library has no such name; the program's file is fieldprobe.exe there, so its messages say
// "fieldprobe", as the user types it.
const char* program_name() {
#ifdef _WIN32
    return "fieldprobe";
#else
    return program_invocation_short_name;
#endif
}

}  // namespace

void report_failure(const std::string& text) {
    report_failure(text, ui::current_view());
}

void report_failure(const std::string& text, ui::View* view) {
    std::fprintf(stderr, "%s: %s\n", program_name(), text.c_str());
    if (view != nullptr) {
        view->show_error(text);
    }
}

}  // namespace app
