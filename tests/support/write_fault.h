#pragma once
// A write to a serial device that fails part-way through a frame, as when a USB adapter is
// pulled. Pseudo-terminals never refuse a byte, so the failure is injected at the system call:
// binaries linked with the fieldprobe_write_fault target have write(2) wrapped
// (-Wl,--wrap=write); every other write passes straight through.

#include <string>

namespace test_support {

// While it lives, the `nth` byte (counting from 1) written to the terminal device behind
// `device_path` (a COM link or the slave path) does not go out: the write that carries it
// takes the bytes ahead of it and no more, and the next write fails with EIO. Bytes written
// after that one go through.
class WriteFault {
  public:
    WriteFault(const std::string& device_path, int nth);
    ~WriteFault();
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;

    // Bytes offered to the device so far, the failed one included: more than `nth` when
    // something was written after the failure.
    int bytes_seen() const;
    // write(2) calls to the device so far.
    int writes_seen() const;
};

}  // namespace test_support
