#include "app/report.h"

#include <cerrno>
#include <cstdio>

#include "platform/ui/model.h"

namespace app {

void report_failure(const std::string& text) {
    report_failure(text, ui::current_view());
}

void report_failure(const std::string& text, ui::View* view) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    if (view != nullptr) {
        view->show_error(text);
    }
}

}  // namespace app
