#pragma once
// A test clock for Windows' coarse timer.

#include <chrono>
#include <functional>
#include <stop_token>

#include "platform/Clock.h"

namespace fota::testing {

// A clock whose timed waits end only on a timer tick, every `tick` of the
// underlying clock's time (Windows wakes a sleeping thread on its timer tick,
// 15.6 ms by default); a notify still wakes a waiter at once, as an event does.
class TimerTickClock final : public Clock {
public:
    TimerTickClock(Clock& clock, Duration tick) : clock_(clock), tick_(tick) {}
    Duration now() const override { return clock_.now(); }
    std::chrono::system_clock::time_point wallNow() const override { return clock_.wallNow(); }
    WaitResult waitUntil(Duration deadline, const std::function<bool()>& ready,
                         std::stop_token stop = {}) override {
        if (deadline < kForever - tick_) {
            deadline = (deadline + tick_ - Duration(1)) / tick_ * tick_;
        }
        return clock_.waitUntil(deadline, ready, stop);
    }
    void notify() override { clock_.notify(); }
    void blockOutside(const std::function<void()>& fn) override { clock_.blockOutside(fn); }
    bool canWait() const override { return clock_.canWait(); }
    Ticket enrol() override { return clock_.enrol(); }
    void enter(Ticket t) override { clock_.enter(t); }
    void leave() override { clock_.leave(); }

private:
    Clock& clock_;
    Duration tick_;
};

}  // namespace fota::testing
