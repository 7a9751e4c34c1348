// The console's control events: closing the console returns from the
// handler (after which Windows ends the process) only once the close
// sequence has run, or at the time limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// The console's code page and mode: what the program changed is put back once,
// what it did not change is left alone (a console whose mode cannot be read
// still gets its code page back; one already in UTF-8 with escape sequences is
// not touched at all).
TEST(ConsoleOutput, WhatWasChangedIsPutBackOnce) {
    constexpr std::uint32_t kUtf8 = 65001;
    constexpr std::uint32_t kEscapes = 0x4;
    struct Case {
        const char* what;
        std::uint32_t codePage;  // 0: no console
        bool modeReadable;
        std::uint32_t mode;
        bool modeSettable;  // false: an older console without escape sequences
        bool escapesExpected;
        std::vector<std::string> calls;  // the set calls of prepare, then of restore
    };
    const Case cases[] = {
        {"a console in 437",
         437,
         true,
         0x3,
         true,
         true,
         {"cp 65001", "mode 0x7", "|", "cp 437", "mode 0x3"}},
        {"already UTF-8 with escape sequences", kUtf8, true, 0x7, true, true, {"|"}},
        {"a mode that cannot be read", 850, false, 0, true, false, {"cp 65001", "|", "cp 850"}},
        {"an older console",
         1252,
         true,
         0x3,
         false,
         false,
         {"cp 65001", "mode 0x7", "|", "cp 1252"}},
        {"no console", 0, false, 0, true, false, {"|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> calls;
        auto hex = [](std::uint32_t v) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(v));
            return std::string(text);
        };
        ConsoleOutput output({
            [&] { return c.codePage; },
            [&](std::uint32_t cp) {
                calls.push_back("cp " + std::to_string(cp));
                return true;
            },
            [&](std::uint32_t& mode) {
                mode = c.mode;
                return c.modeReadable;
            },
            [&](std::uint32_t mode) {
                calls.push_back("mode " + hex(mode));
                return c.modeSettable;
            },
        });
        EXPECT_EQ(output.prepare(kUtf8, kEscapes), c.escapesExpected);
        calls.push_back("|");
        output.restore();
        output.restore();  // the control handler's thread and main both end the program
        EXPECT_EQ(calls, c.calls);
    }
}
