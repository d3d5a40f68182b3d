#pragma once
// Counting this process's open descriptors, to show that an operation leaves none behind.

namespace test_support {

// Entries of /proc/self/fd, not counting the descriptor used to list them.
int open_fd_count();

}  // namespace test_support
