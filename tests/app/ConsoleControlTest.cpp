// The console's control events: closing the console returns from the
// handler (after which Windows ends the process) only once the close
// sequence has run, or at the time limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ConsoleControl.h"

using namespace fota::cli;
using namespace std::chrono_literals;

namespace {

// What happened, in order, from any thread.
struct Steps {
    void add(std::string s) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(s));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

TEST(ConsoleControl, CloseReturnsOnlyAfterTheCloseSequenceRan) {
    struct Case {
        const char* what;
        bool upgradeRuns;
        bool ctrlCBefore;
        std::vector<std::string> expected;
    } cases[] = {
        {"an upgrade runs",
         true,
         false,
         {"stop asked", "worker stopped", "stick closed", "log written", "handler returned"}},
        {"a stop already under way (Ctrl+C before)",
         true,
         true,
         {"stop asked", "worker stopped", "stick closed", "log written", "handler returned"}},
        {"nothing runs: ends at once", false, false, {"ended", "handler returned"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Steps steps;
        std::atomic<bool> running{c.upgradeRuns};
        std::atomic<bool> stopAsked{false};
        ConsoleControl control(
            [&] {
                if (!running || stopAsked.exchange(true)) {
                    return false;
                }
                steps.add("stop asked");
                return true;
            },
            [&] { steps.add("ended"); }, std::chrono::minutes(10));
        // Main: the upgrade stops once asked, then the close sequence runs.
        std::thread mainThread([&] {
            while (running && !stopAsked) {
                std::this_thread::sleep_for(1ms);
            }
            for (const char* step : {"worker stopped", "stick closed", "log written"}) {
                if (running) {
                    std::this_thread::sleep_for(5ms);  // the handler must not run ahead
                    steps.add(step);
                }
            }
            control.closeSequenceDone();
        });
        if (c.ctrlCBefore) {
            control.handle(ConsoleEvent::interrupt);
        }
        control.handle(ConsoleEvent::close);
        steps.add("handler returned");
        mainThread.join();
        EXPECT_EQ(steps.all(), c.expected);
    }
}

TEST(ConsoleControl, CloseGivesUpAtTheLimitWhenTheSequenceNeverEnds) {
    ConsoleControl control([] { return true; }, [] { FAIL() << "ended at once"; }, 30ms);
    const auto start = std::chrono::steady_clock::now();
    control.handle(ConsoleEvent::close);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(ConsoleControl, SecondCtrlCEndsAtOnce) {
    int stops = 0;
    int ends = 0;
    ConsoleControl control([&] { return ++stops == 1; }, [&] { ++ends; });
    control.handle(ConsoleEvent::interrupt);  // returns at once: the stop is asked
    EXPECT_EQ(ends, 0);
    control.handle(ConsoleEvent::interrupt);
    EXPECT_EQ(ends, 1);
}

}  // namespace
