#pragma once
// A pseudo-terminal pair standing in for a serial line: our code opens the slave by its path
// (through a COM link), and a peer in the test talks on the master.

#include <atomic>
#include <string>

namespace test_support {

class PtyPair {
  public:
    // Throws std::system_error when the system has no pseudo-terminal to give.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The peer's end; -1 after hang_up().
    int master_fd() const { return master_.load(); }
    const std::string& slave_path() const { return slave_path_; }

    // A slave descriptor held open for the pair's whole life. Without one, the master reads
    // EIO whenever our code has its port closed, and bytes the peer sent would go with the
    // last close. Tests may read the line's settings through it (tcgetattr).
    int slave_keeper_fd() const { return keeper_; }

    // Bytes the peer wrote that no one has read on the slave side yet.
    int slave_unread() const;

    // Closes the master: whoever holds the slave sees a hang-up, as when a USB adapter is
    // pulled. The slave path disappears with it.
    void hang_up();

  private:
    std::atomic<int> master_{-1};
    int keeper_ = -1;
    std::string slave_path_;
};

}  // namespace test_support
