#pragma once
// A write to a serial device that fails part-way through a request, as when a USB adapter is
// pulled. Pseudo-terminals never refuse a single byte, so the failure is injected at the
// system call: binaries linked with the fieldprobe_write_fault target have write(2) wrapped
// (-Wl,--wrap=write); every other write passes straight through.

#include <string>

namespace test_support {

// While it lives, the `nth` write (counting from 1) to the terminal device behind
// `device_path` (a COM link or the slave path) fails with EIO; the writes before it and after
// it go through.
class WriteFault {
  public:
    WriteFault(const std::string& device_path, int nth);
    ~WriteFault();
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;

    // Writes to the device seen so far, the failed one included.
    int writes_seen() const;
};

}  // namespace test_support
