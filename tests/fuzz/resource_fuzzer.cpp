// The resource reader over any text: a description or a reason, never a crash, and a
// description only with what the loader relies on (a numeric's range the right way up).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::optional<ui::ResourceFile> file = ui::parse_resource(text, &error);
    if (!file) {
        if (error.empty()) {
            std::abort();
        }
        return 0;
    }
    for (const auto& [id, panel] : file->panels) {
        if (panel.resource_id != id) {
            std::abort();
        }
        for (const ui::ControlDescription& c : panel.controls) {
            if (c.kind == ui::ControlKind::kNumeric && c.min_value > c.max_value) {
                std::abort();
            }
        }
    }
    return 0;
}
