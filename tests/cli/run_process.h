#pragma once
// Runs one of our programs as a child process and collects what it printed, for the tests
// that drive the command line as a user would: at once to the end (run_process), or alongside
// the test (ChildProcess), which can wait for a line to appear and send the child a signal.
//
//   ChildProcess watch({FIELDPROBE_CLI, "watch", "KV42", "all", "--port", "1", ...});
//   ASSERT_TRUE(watch.wait_for([](const ProcessResult& so_far) {
//       return so_far.out.find("\n2026") != std::string::npos;
//   }));
//   watch.send_signal(SIGINT);
//   const ProcessResult r = watch.wait();

#include <sys/types.h>

#include <functional>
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

// A child started at construction, standard input closed, its output collected as the test
// reads it. One still running at destruction is killed.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const EnvOverrides& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output until `done` holds for what the child printed so far, asking it again
    // whenever output arrives and at least every 50 ms (so it may also look at a file the
    // child writes). False when the child closed its output, or `timeout_seconds` passed,
    // first.
    bool wait_for(const std::function<bool(const ProcessResult&)>& done, int timeout_seconds = 60);
    // What the child printed so far.
    const ProcessResult& so_far() const { return result_; }

    // False when the child is not running (never started, or already reaped).
    bool send_signal(int signal);

    // Collects the rest of the output and the exit status. A child still running after
    // `timeout_seconds` is killed and reported with exit_code -1.
    ProcessResult wait(int timeout_seconds = 60);

  private:
    // Reads what is there until `done` holds, both pipes close or `deadline_ms` (steady
    // clock) passes; true when `done` held.
    bool pump(const std::function<bool(const ProcessResult&)>& done, long long deadline_ms);
    void reap(bool kill_first);

    pid_t pid_ = -1;
    int pipes_[2] = {-1, -1};  // the child's stdout and stderr, our ends
    ProcessResult result_;
};

}  // namespace testing_support
