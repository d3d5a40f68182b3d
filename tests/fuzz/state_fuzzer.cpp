// The saved state over any file: recall it (whatever it holds), save, recall again. Nothing
// may end the program, and a state just saved must always come back as it was saved.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/model.h"
#include "platform/ui/ui.h"

namespace {

// One control of every kind a state holds.
constexpr const char* kFixture = R"({"panels": [{"id": 4, "controls": [
  {"id": 2, "kind": "string", "value": "1", "max_length": 4},
  {"id": 3, "kind": "textbox", "value": ""},
  {"id": 10, "kind": "ring", "value": 1, "items": [["KV42", 1], ["QD8", 7]]},
  {"id": 33, "kind": "numeric", "value": 2, "min": 1, "max": 247},
  {"id": 40, "kind": "switch", "value": 0}
]}]})";

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(data, 1, size, f) == size || size == 0);
    std::fclose(f);
}

struct Fixture {
    std::string dir;
    std::string state;
    int panel = 0;

    Fixture() {
        // Every input is written and saved with two fsyncs: in memory (tmpfs) those cost
        // next to nothing, on a disk they would make the target a hundred times slower.
        const bool shm = ::access("/dev/shm", W_OK) == 0;
        std::string pattern =
            std::string(shm ? "/dev/shm" : "/tmp") + "/fieldprobe-state-fuzz-XXXXXX";
        check(::mkdtemp(pattern.data()) != nullptr);
        dir = pattern;
        state = dir + "/mainstate.set";
        const std::string resource = dir + "/fixture.uir";
        write_file(resource, reinterpret_cast<const uint8_t*>(kFixture),
                   std::char_traits<char>::length(kFixture));
        check(ui::initialize(nullptr) != 0);
        panel = LoadPanelAnsi(0, resource.c_str(), 4);
        check(panel > 0);
    }
    ~Fixture() {
        for (const char* name : {"/mainstate.set", "/mainstate.set.tmp", "/fixture.uir"}) {
            ::unlink((dir + name).c_str());
        }
        ::rmdir(dir.c_str());
    }
};

std::string values(int panel) {
    std::string out;
    char text[512];
    int value = 0;
    for (int id : {2, 3}) {
        GetCtrlValAnsi(panel, id, text, sizeof text);
        out += std::string(text) + '\0';
    }
    for (int id : {10, 33, 40}) {
        GetCtrlValAnsi(panel, id, &value);
        out += std::to_string(value) + '\0';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    write_file(f.state, data, size);
    RecallPanelStateAnsi(f.panel, f.state.c_str(), 1);
    const std::string before = values(f.panel);
    check(SavePanelStateAnsi(f.panel, f.state.c_str(), 1) == 0);
    check(RecallPanelStateAnsi(f.panel, f.state.c_str(), 1) == 0);
    check(values(f.panel) == before);
    return 0;
}
