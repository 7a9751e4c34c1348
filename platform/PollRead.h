#pragma once
// One read from a POSIX descriptor that a deadline on the time base or a
// wake-up ends early: the read loop of the serial port and of the simulator's
// pseudo-terminal. POSIX only.

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>

#include "platform/Clock.h"

namespace fota {

struct PollReadLine {
    int fd = -1;      // read from, non-blocking
    int wakeFd = -1;  // readable when the read is to look again (stop, close); drained here
    // True once the line has been closed: the read ends with -1.
    std::function<bool()> closed;
    // The poll's time-out in real milliseconds for what is left until the
    // deadline on the time base (at least 1 for anything left).
    std::function<int(Duration left)> timeoutMs;
};

// Up to buffer.size() bytes: their number, 0 at the deadline or on a stop
// request, -1 when the line is closed, hung up or failed (end of file too).
long PollRead(const PollReadLine& line, Clock& clock, std::span<std::uint8_t> buffer,
              std::stop_token stop, Duration deadline);

}  // namespace fota
