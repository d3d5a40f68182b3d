#include "app/report.h"

#include <cerrno>
#include <cstdio>

#include "platform/ui/model.h"

namespace app {

void report_failure(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    if (ui::View* view = ui::current_view(); view != nullptr) {
        view->show_error(text);
    }
}

}  // namespace app
