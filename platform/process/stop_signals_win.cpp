// The Windows twin of stop_signals.cpp. A console's Ctrl-C, Ctrl-Break and the closing of its
// window (or the end of the session) reach a program as console control events; Windows runs
// the handler on a thread of its own rather than in the middle of another, so the handler may
// request the stop itself and no pipe or watcher thread is needed.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/process/stop_signals.h"

namespace process {
namespace {

// The stop the events request; nullptr while no object holds them. The lock keeps the
// destructor from taking the source away while a handler is requesting its stop.
std::mutex g_mutex;
std::stop_source* g_source = nullptr;
std::atomic<bool> g_held{false};

BOOL WINAPI on_console_event(DWORD event) {
    {
        const std::lock_guard lock(g_mutex);
        if (g_source == nullptr) {
            // Removed while this handler was being started: the next handler (the system's,
            // which ends the process) takes the event, as it would have without us.
            return FALSE;
        }
        g_source->request_stop();
    }
    switch (event) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // For these the system ends the process as soon as the handler returns (and a few
            // seconds later if it does not): waiting here gives the run that time to end and write
            // its output, and the process's own exit ends this thread.
            ::Sleep(INFINITE);
            break;
        default:
            break;
    }
    return TRUE;
}

}  // namespace

StopOnSignals::StopOnSignals(std::stop_source source) : source_(std::move(source)) {
    if (g_held.exchange(true)) {
        throw std::logic_error("the stop signals are held by another StopOnSignals");
    }
    {
        const std::lock_guard lock(g_mutex);
        g_source = &source_;
    }
    // A process started with Ctrl-C ignored (a new process group, or a parent that turned it
    // off) is never handed CTRL_C_EVENT, so an ignored Ctrl-C stays ignored here too.
    if (::SetConsoleCtrlHandler(on_console_event, TRUE) == 0) {
        const auto error = static_cast<int>(::GetLastError());
        {
            const std::lock_guard lock(g_mutex);
            g_source = nullptr;
        }
        g_held = false;
        throw std::system_error(error, std::system_category(), "SetConsoleCtrlHandler");
    }
}

StopOnSignals::~StopOnSignals() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    {
        const std::lock_guard lock(g_mutex);
        g_source = nullptr;
    }
    g_held = false;
}

}  // namespace process
