/*
 * Builds the transport opener the ANT library uses to reach the stick. It opens either an
 * in-process line to a simulator, made on first open, or a real stick chosen from the options.
 * With --record, the opener is wrapped so every byte crossing the line is written to a file.
 */
#include "app/fota/WindowStick.h"

#include "antlink/RecordingTransport.h"
#include "antlink/StickChooser.h"

namespace fota::app {

namespace {

// Auto becomes an empty choice for the chooser; Simulate never reaches this function.
ant::StickChoice stickChoice(const FotaOptions& o) {
    switch (o.stick) {
        case FotaOptions::Stick::Port:
            return ant::StickChoice::parse(o.port);
        case FotaOptions::Stick::Usb:
            return ant::StickChoice::parse("usb");
        default:
            return ant::StickChoice::parse("");
    }
}

}  // namespace

WindowStick::WindowStick(const FotaOptions& options, Clock& clock,
                         std::function<std::int32_t()> deviceNumber) {
    if (options.stick == FotaOptions::Stick::Simulate) {
        line_ = std::make_unique<ant::InProcessLine>(clock);
        opener_ = [this, &clock, deviceNumber = std::move(deviceNumber),
                   config = options.simulation](ant::UCHAR, ant::ULONG) mutable {
            // The simulator is made on the first open only, and later opens reuse it. At that
            // moment a positive number from deviceNumber() replaces the configured trainer number,
            // keeping its low 16 bits: 70000 becomes 4464. Zero or less leaves the configured
            // number.
            if (!simulator_) {
                if (const std::int32_t n = deviceNumber(); n > 0) {
                    config.trainer.deviceNumber = static_cast<std::uint16_t>(n & 0xFFFF);
                }
                simulator_ = std::make_unique<sim::Simulator>(clock, *line_, config);
            }
            return ant::OpenedTransport(line_->programEnd());
        };
    } else {
        opener_ = ant::stickOpener(clock, stickChoice(options));
    }
    // Wraps whichever opener was chosen, so recording covers the simulated line as well as a real
    // stick.
    if (options.recordFile) {
        opener_ = ant::recordingOpener(opener_, *options.recordFile, clock);
    }
}

}  // namespace fota::app
