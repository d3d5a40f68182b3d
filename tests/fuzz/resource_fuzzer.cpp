// The resource reader over any text: a description or a reason, never a crash, and a
// description only with what the loader relies on (a numeric's range the right way up, and
// panels and controls that a screen can hold).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/resource.h"

namespace {

bool on_a_screen(const ui::Geometry& g) {
    const auto within = [](int v, int low) { return v >= low && v <= ui::kMaxExtent; };
    return within(g.top, -ui::kMaxExtent) && within(g.left, -ui::kMaxExtent) &&
           within(g.height, 0) && within(g.width, 0);
}

}  // namespace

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
        if (panel.resource_id != id || !on_a_screen(panel.geometry) ||
            panel.controls.size() > ui::kMaxControls || panel.min_height > ui::kMaxExtent ||
            panel.min_width > ui::kMaxExtent) {
            std::abort();
        }
        for (const ui::ControlDescription& c : panel.controls) {
            if ((c.kind == ui::ControlKind::kNumeric && c.min_value > c.max_value) ||
                !on_a_screen(c.geometry) || c.items.size() > ui::kMaxItems) {
                std::abort();
            }
        }
    }
    return 0;
}
