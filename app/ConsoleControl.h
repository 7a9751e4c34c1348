#pragma once
// What fota-cli does with the console's control events (Windows calls the
// handler on a thread of its own). Ctrl+C and Ctrl+Break stop a running
// upgrade the orderly way, or end the program at once when none runs.
// Closing the console (and logging off, shutting down) ends the process as
// soon as the handler returns, so the handler asks for the stop and then
// waits until main has run the close sequence (worker stopped, stick reset
// and closed, last log lines written), at most closeLimit: Windows itself
// ends the process about 5 s after the close.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace fota::cli {

inline constexpr std::chrono::milliseconds kCloseWaitLimit{4500};

enum class ConsoleEvent { interrupt, close };

class ConsoleControl {
public:
    // stop asks the running upgrade to stop and says whether one was asked
    // now (false when none runs, or it had been asked already); end ends the
    // program at once.
    ConsoleControl(std::function<bool()> stop, std::function<void()> end,
                   std::chrono::milliseconds closeLimit = kCloseWaitLimit);

    // On the system's thread; returns when the event has been handled.
    void handle(ConsoleEvent event);
    // Main, once the program's work (and its close sequence) has ended.
    void closeSequenceDone();

private:
    std::function<bool()> stop_;
    std::function<void()> end_;
    std::chrono::milliseconds closeLimit_;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool stopping_ = false;
    bool done_ = false;
};

}  // namespace fota::cli
