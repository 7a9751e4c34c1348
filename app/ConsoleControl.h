#pragma once
// What fota-cli does with the console's control events (Windows calls the
// handler on a thread of its own). Ctrl+C and Ctrl+Break stop a running
// upgrade the orderly way, or end the program at once when none runs.
// Closing the console (and logging off, shutting down) ends the process as
// soon as the handler returns, so the handler asks for the stop and then
// waits until main has run the close sequence (worker stopped, stick reset
// and closed, last log lines written), at most closeLimit: Windows itself
// ends the process about 5 s after the close.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// The console's output code page and mode, switched for UTF-8 text and
// escape sequences while fota-cli runs and put back when it ends (also when
// the control handler ends it at once, from the system's thread). The
// system's calls (GetConsoleOutputCP, SetConsoleOutputCP, GetConsoleMode and
// SetConsoleMode on the standard output) are handed in.
struct ConsoleOutputApi {
    std::function<std::uint32_t()> codePage;  // 0: no console
    std::function<bool(std::uint32_t)> setCodePage;
    std::function<bool(std::uint32_t&)> mode;  // false: not a console's output
    std::function<bool(std::uint32_t)> setMode;
};

class ConsoleOutput {
public:
    explicit ConsoleOutput(ConsoleOutputApi api);
    // Switches to the code page utf8 and on the mode flag escapes; true when
    // the console takes escape sequences.
    bool prepare(std::uint32_t utf8, std::uint32_t escapes);
    // Puts back what prepare changed, once, whichever thread comes first.
    void restore();

private:
    ConsoleOutputApi api_;
    std::uint32_t codePage_ = 0;
    std::uint32_t mode_ = 0;
    std::atomic<bool> codePageChanged_{false};
    std::atomic<bool> modeChanged_{false};
};

}  // namespace fota::cli
