/*
 * Holds the 1 ms system timer period for as long as a FineTimerPeriod lives. It uses whichever
 * TimerPeriodApi was installed when it was built, or the system one if none was.
 */
#include "platform/TimerPeriod.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>

#include <timeapi.h>
#endif

namespace fota {

namespace {

class SystemApi : public TimerPeriodApi {
public:
    bool begin(unsigned ms) override {
#ifdef _WIN32
        return ::timeBeginPeriod(ms) == TIMERR_NOERROR;
#else
        (void)ms;
        return false;
#endif
    }
    void end(unsigned ms) override {
#ifdef _WIN32
        ::timeEndPeriod(ms);
#else
        (void)ms;
#endif
    }
};

std::atomic<TimerPeriodApi*> gApi{nullptr};

}  // namespace

TimerPeriodApi& SystemTimerPeriod() {
    static SystemApi api;
    return api;
}

void SetTimerPeriodApi(TimerPeriodApi* api) {
    gApi = api;
}

// The api is captured here, so the destructor ends through the same calls even after
// SetTimerPeriodApi changes. Off Windows, begin fails, so nothing is ended.
FineTimerPeriod::FineTimerPeriod()
    : api_(gApi.load() ? gApi.load() : &SystemTimerPeriod()),
      granted_(api_->begin(kFineTimerPeriodMs)) {}

FineTimerPeriod::~FineTimerPeriod() {
    if (granted_) {
        api_->end(kFineTimerPeriodMs);
    }
}

}  // namespace fota
