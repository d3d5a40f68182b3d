/*
 * Starts a program with its output on two pipes, gathers both into a result and collects the exit
 * status. The constructor spawns the child; pump() then moves output from the pipes into the
 * result until a condition holds, both pipes end or a deadline passes, and reap() closes what is
 * left and waits for the process. wait_for() and wait() are both built on pump(), so output read
 * by the first is still in the result the second returns.
 */
#include "tests/cli/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

namespace testing_support {
namespace {

constexpr long long kRecheckMs = 50;

// The steady clock keeps deadlines right when the system time is changed during a run.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Inherited entries whose name is overridden are left out before the new ones are added, so the
// child never sees one of those names twice.
std::vector<std::string> environment_with(const EnvOverrides& env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : env) {
            replaced = replaced || key == name;
        }
        if (!replaced) {
            env_strings.push_back(entry);
        }
    }
    for (const auto& [key, value] : env) {
        env_strings.push_back(key + "=" + value);
    }
    return env_strings;
}

// The pointers refer into the given strings, which must stay alive and unchanged until the spawn
// is done. The closing null marks the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvOverrides& env) {
    std::vector<std::string> env_strings = environment_with(env);
    std::vector<char*> envp = pointers_to(env_strings);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers_to(args);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of the child. The copies made by dup2 as 1 and 2
    // do not carry the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Searched in PATH when it is a bare name ("wine"); a path is taken as it is.
    const int rc = posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    // The parent's write ends are closed next; while it held them, reading the pipes would never
    // reach an end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // posix_spawnp returns the error number itself, so the text is made from rc and not from
    // errno.
    if (rc != 0) {
        pid_ = -1;
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result_.err = std::string("cannot start ") + argp[0] + ": " + std::strerror(rc);
        return;
    }
    pipes_[0] = out_pipe[0];
    pipes_[1] = err_pipe[0];
}

ChildProcess::~ChildProcess() {
    reap(true);
}

bool ChildProcess::pump(const std::function<bool(const ProcessResult&)>& done,
                        long long deadline_ms) {
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (;;) {
        // Asked before the deadline is looked at, so output already collected can satisfy it
        // without any waiting.
        if (done && done(result_)) {
            return true;
        }
        // poll skips negative descriptors, so a pipe that has ended needs no special case.
        pollfd fds[2] = {{pipes_[0], POLLIN, 0}, {pipes_[1], POLLIN, 0}};
        if (pipes_[0] < 0 && pipes_[1] < 0) {
            return false;
        }
        const long long left = deadline_ms - now_ms();
        if (left <= 0) {
            return false;
        }
        // `done` may look at more than the output (a file the child writes), so it is asked
        // again every so often even when the child prints nothing.
        const long long slice = done ? std::min(left, kRecheckMs) : left;
        // An interrupted poll starts the round again with the remaining time worked out afresh.
        if (::poll(fds, 2, static_cast<int>(slice)) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else {
                    ::close(pipes_[i]);
                    pipes_[i] = -1;
                }
            }
        }
    }
}

bool ChildProcess::wait_for(const std::function<bool(const ProcessResult&)>& done,
                            int timeout_seconds) {
    return pump(done, now_ms() + 1000LL * timeout_seconds);
}

bool ChildProcess::send_signal(int signal) {
    return pid_ > 0 && ::kill(pid_, signal) == 0;
}

void ChildProcess::reap(bool kill_first) {
    for (int& fd : pipes_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (pid_ <= 0) {
        return;
    }
    if (kill_first) {
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Forgetting the process id makes a later reap() do nothing and send_signal() return false, so
    // an id the system may have reused is never signalled.
    pid_ = -1;
    result_.exit_code = (!kill_first && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

ProcessResult ChildProcess::wait(int timeout_seconds) {
    // The child's output ends when it exits (or closes it): read until then.
    pump(nullptr, now_ms() + 1000LL * timeout_seconds);
    // A pipe still open after pump() means that the deadline came first.
    const bool timed_out = pipes_[0] >= 0 || pipes_[1] >= 0;
    reap(timed_out);
    return result_;
}

ProcessResult run_process(const std::vector<std::string>& argv, const EnvOverrides& env,
                          int timeout_seconds) {
    return ChildProcess(argv, env).wait(timeout_seconds);
}

}  // namespace testing_support
