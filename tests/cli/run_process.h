#pragma once
// Runs one of our programs as a child process and collects what it printed, for the tests
// that drive the command line as a user would.

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not exit normally (signal, time-out)
    std::string out;
    std::string err;
};

// Variables to set in the child's environment; each replaces the variable of that name.
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// Runs argv[0] with the arguments, standard input closed. A child still running after
// `timeout_seconds` is killed and reported with exit_code -1.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvOverrides& env = {},
                          int timeout_seconds = 60);

}  // namespace testing_support
