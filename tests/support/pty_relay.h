#pragma once
// Joins two pseudo-terminal pairs into one line: whatever is written on the slave of one
// comes out of the slave of the other. Two programs that each insist on opening a device path
// (our master through a COM link, libmodbus or mbpoll through their own) can talk this way.

#include <atomic>
#include <thread>

#include "tests/support/pty_pair.h"

namespace test_support {

class PtyRelay {
  public:
    // Starts copying at once; both pairs must outlive the relay.
    PtyRelay(PtyPair& a, PtyPair& b);
    ~PtyRelay();
    PtyRelay(const PtyRelay&) = delete;
    PtyRelay& operator=(const PtyRelay&) = delete;

  private:
    void run();

    PtyPair& a_;
    PtyPair& b_;
    int wake_fd_ = -1;
    std::thread thread_;
};

}  // namespace test_support
