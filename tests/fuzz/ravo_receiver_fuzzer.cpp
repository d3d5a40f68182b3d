// ravo::receive over whatever a line delivers: the bytes go into the master of a pseudo-
// terminal whose slave is a COM port, exactly as a sensor's reply arrives, and the receiver
// reads them through the serial layer. It must end (its deadline bounds it), keep the reply
// within the length it was given, and close the port.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/serial/serial.h"
#include "ravo/link.h"

namespace {

constexpr int kPort = 1;
// The pty's buffer takes 4 KB without a reader; longer inputs are cut there.
constexpr size_t kMaxInput = 4000;
// The longest reply the receiver takes here: 16 bytes, so oversize lengths are common.
constexpr size_t kMaxReply = 16;

int g_master = -1;

// An abort with the condition that failed, so that a finding says which promise it broke.
void check_at(bool ok, const char* what, int line) {
    if (!ok) {
        std::fprintf(stderr, "ravo_receiver_fuzzer.cpp:%d: check failed: %s\n", line, what);
        std::abort();
    }
}
#define check(condition) check_at((condition), #condition, __LINE__)

void drain_master() {
    char buf[256];
    while (::read(g_master, buf, sizeof buf) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    check(g_master >= 0 && ::grantpt(g_master) == 0 && ::unlockpt(g_master) == 0);
    char folder[] = "/tmp/fieldprobe-fuzz-ports.XXXXXX";
    check(::mkdtemp(folder) != nullptr);
    std::filesystem::create_symlink(::ptsname(g_master), std::string(folder) + "/com1");
    ::setenv("FIELDPROBE_PORTS", folder, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t n = size < kMaxInput ? size : kMaxInput;
    check(OpenComConfig(kPort, "", ravo::kBaudRate, kParityNone, 8, 1, 512, 512) == 0);
    FlushInQ(kPort);
    if (n > 0) {
        check(::write(g_master, data, n) == static_cast<ssize_t>(n));
    }
    // A millisecond a byte is all a pty needs; the deadline, not the data, ends a long input.
    const ravo::Result r = ravo::receive({.port = kPort, .timeout = 0.001}, kMaxReply);
    check(!serial::is_open(kPort));
    check(r.text.size() <= kMaxReply);
    if (r.ok()) {
        check(n >= 13 + r.text.size());
    }
    drain_master();
    return 0;
}
