#include "app/ConsoleControl.h"

#include <utility>

namespace fota::cli {

ConsoleControl::ConsoleControl(std::function<bool()> stop, std::function<void()> end,
                               std::chrono::milliseconds closeLimit)
    : stop_(std::move(stop)), end_(std::move(end)), closeLimit_(closeLimit) {}

void ConsoleControl::handle(ConsoleEvent event) {
    std::unique_lock lock(mutex_);
    if (stop_()) {
        stopping_ = true;
    } else if (event == ConsoleEvent::interrupt || !stopping_) {
        // Nothing to stop (or a second Ctrl+C): the program ends now.
        lock.unlock();
        end_();
        return;
    }
    if (event == ConsoleEvent::close) {
        // A stop under way, asked now or by an earlier Ctrl+C: the process
        // lives as long as this handler does.
        doneChanged_.wait_for(lock, closeLimit_, [this] { return done_; });
    }
}

void ConsoleControl::closeSequenceDone() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    doneChanged_.notify_all();
}

}  // namespace fota::cli
