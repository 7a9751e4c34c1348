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

ConsoleOutput::ConsoleOutput(ConsoleOutputApi api) : api_(std::move(api)) {}

bool ConsoleOutput::prepare(std::uint32_t utf8, std::uint32_t escapes) {
    codePage_ = api_.codePage();
    if (codePage_ != 0 && codePage_ != utf8 && api_.setCodePage(utf8)) {
        codePageChanged_ = true;
    }
    std::uint32_t mode = 0;
    if (!api_.mode(mode)) {
        return false;
    }
    if ((mode & escapes) == escapes) {
        return true;
    }
    if (!api_.setMode(mode | escapes)) {
        return false;  // an older console: no escape sequences
    }
    mode_ = mode;
    modeChanged_ = true;
    return true;
}

void ConsoleOutput::restore() {
    if (codePageChanged_.exchange(false)) {
        api_.setCodePage(codePage_);
    }
    if (modeChanged_.exchange(false)) {
        api_.setMode(mode_);
    }
}

}  // namespace fota::cli
