/*
 * Lets a signal end serial waits while a SignalStop lives; the hook keeps token_'s address, so the
 * destructor removes it before the members go.
 */
#include "cli/signal_stop.h"

#include <utility>

#include "platform/serial/serial.h"

namespace cli {
namespace {

bool stop_requested(void* token) {
    return static_cast<const std::stop_token*>(token)->stop_requested();
}

}  // namespace

SignalStop::SignalStop(std::stop_source source)
    : signals_(std::move(source)), token_(signals_.token()) {
    serial::set_wait_hook(stop_requested, &token_);
}

SignalStop::~SignalStop() {
    serial::set_wait_hook(nullptr, nullptr);
}

}  // namespace cli
