#pragma once
// The system timer's period while an upgrade runs. On Windows every timed
// wait (a sleep; a condition variable's wait_for, which MinGW's threads turn
// into a wait with a millisecond time-out) ends on the system tick, 15.6 ms
// unless a program asks for a finer one; a burst's packets and the stick's
// slack for them are a few milliseconds apart. FineTimerPeriod asks for 1 ms
// for as long as it lives (timeBeginPeriod / timeEndPeriod); elsewhere the
// system's waits are fine already and it does nothing.

namespace fota {

inline constexpr unsigned kFineTimerPeriodMs = 1;

// The system's calls, replaceable for tests.
class TimerPeriodApi {
public:
    virtual ~TimerPeriodApi() = default;
    // Whether the period was granted (each granted begin is matched by an end).
    virtual bool begin(unsigned ms) = 0;
    virtual void end(unsigned ms) = 0;
};

// The system's: winmm on Windows, nothing elsewhere.
TimerPeriodApi& SystemTimerPeriod();
// The calls every FineTimerPeriod made from now on uses; null: the system's.
void SetTimerPeriodApi(TimerPeriodApi* api);

class FineTimerPeriod {
public:
    FineTimerPeriod();
    ~FineTimerPeriod();
    FineTimerPeriod(const FineTimerPeriod&) = delete;
    FineTimerPeriod& operator=(const FineTimerPeriod&) = delete;

private:
    TimerPeriodApi* api_;
    bool granted_;
};

}  // namespace fota
