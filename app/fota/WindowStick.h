#pragma once
// The stick the window program opens, as its options name it: the simulated
// stick, whose trainer is plugged in when the program opens the stick and
// answers to the device number the window then looks for; or a real stick
// (a port, libusb, or the first found). With --record every byte of the line
// is written to a file. The same for the Qt and the Win32 window.

#include <cstdint>
#include <functional>
#include <memory>

#include "antlink/InProcessTransport.h"
#include "antlink/TransportOpener.h"
#include "app/fota/FotaOptions.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"

namespace fota::app {

class WindowStick {
public:
    // deviceNumber: the number the window will look for (0 for any trainer).
    WindowStick(const FotaOptions& options, Clock& clock,
                std::function<std::int32_t()> deviceNumber);
    WindowStick(const WindowStick&) = delete;
    WindowStick& operator=(const WindowStick&) = delete;

    // For the ANT library; valid while this object lives.
    ant::TransportOpener opener() const { return opener_; }

private:
    std::unique_ptr<ant::InProcessLine> line_;
    std::unique_ptr<sim::Simulator> simulator_;  // made when the stick is opened
    ant::TransportOpener opener_;
};

}  // namespace fota::app
