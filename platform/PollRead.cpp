/*
 * Waits on a data descriptor and a wake descriptor together with poll, looping until bytes arrive,
 * the deadline passes, a stop is requested or the line reports closed. Each pass checks closed and
 * stop before polling and works out the remaining time from the clock again, so a wake-up or an
 * interrupted poll never stretches the deadline.
 */
#include "platform/PollRead.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace fota {

long PollRead(const PollReadLine& line, Clock& clock, std::span<std::uint8_t> buffer,
              std::stop_token stop, Duration deadline) {
    if (buffer.empty()) {
        return 0;
    }
    for (;;) {
        if (line.closed()) {
            return -1;
        }
        if (stop.stop_requested()) {
            return 0;
        }
        // With kForever the poll's -1 waits without a time-out, until data or a wake-up.
        int timeoutMs = -1;
        if (deadline != kForever) {
            const Duration left = deadline - clock.now();
            if (left <= Duration::zero()) {
                return 0;
            }
            timeoutMs = line.timeoutMs(left);
        }
        pollfd fds[2] = {{line.fd, POLLIN, 0}, {line.wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (line.closed()) {
            return -1;
        }
        // A wake-up is handled before data that arrived in the same pass; that data is read on a
        // later pass. The wake descriptor must be non-blocking, or this drain loop never ends.
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[64];  // a pipe's bytes or an eventfd's counter
            while (::read(line.wakeFd, drain, sizeof drain) > 0) {
            }
            continue;  // look at stop and closed again
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t n = ::read(line.fd, buffer.data(), buffer.size());
            if (n > 0) {
                return static_cast<long>(n);
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            return -1;  // end of file (hung up) or a failed read
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return -1;
        }
    }
}

}  // namespace fota
