#pragma once
// A mistake on the command line of one of our programs: told as it is, on one line of stderr
// after the program's name, and the program exits with kExitUsage.

#include <string>

namespace process {

inline constexpr int kExitUsage = 2;

struct UsageError {
    std::string message;
};

}  // namespace process
