/*
 * Provides a byte transport over a pseudo-terminal, whose slave path is kept in slavePath_. open
 * builds the master and slave ends in raw 57600 baud mode, plus a wake pipe. read polls the master
 * through PollRead, with the pipe's read end as the wake descriptor. close swaps both pty ends for
 * /dev/null and writes to the pipe, so a pending read returns -1. The closed_ flag links close,
 * write and read's closed check.
 */
#include "sim/PtyTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/PollRead.h"

namespace fota::sim {

namespace {

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void closeIfOpen(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool setFlags(int fd, int statusFlags) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | statusFlags) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

std::unique_ptr<PtyTransport> PtyTransport::open(Clock& clock, std::string* error) {
    // Closes the descriptors opened so far and records why. Each failing step passes only the
    // descriptors already open.
    auto fail = [&](const std::string& why, std::initializer_list<int> fds) {
        for (int fd : fds) {
            closeIfOpen(fd);
        }
        if (error != nullptr) {
            *error = why;
        }
        return std::unique_ptr<PtyTransport>();
    };
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        return fail(systemError("posix_openpt"), {});
    }
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return fail(systemError("grantpt/unlockpt"), {master});
    }
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) {
        return fail(systemError("ptsname_r"), {master});
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        return fail(systemError("open pty slave"), {master});
    }
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0) {
        return fail(systemError("tcgetattr"), {master, slave});
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B57600);
    ::cfsetospeed(&tio, B57600);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0) {
        return fail(systemError("tcsetattr"), {master, slave});
    }
    int wake[2] = {-1, -1};
    if (::pipe(wake) != 0) {
        return fail(systemError("pipe"), {master, slave});
    }
    // The master and both pipe ends must be non-blocking. PollRead drains the pipe until it would
    // block, and wake must not stall on a full pipe. write treats a would-block on the master as
    // bytes nobody reads. setFlags also marks each descriptor close-on-exec.
    if (!setFlags(master, O_NONBLOCK) || !setFlags(wake[0], O_NONBLOCK) ||
        !setFlags(wake[1], O_NONBLOCK)) {
        return fail(systemError("fcntl"), {master, slave, wake[0], wake[1]});
    }
    return std::unique_ptr<PtyTransport>(
        new PtyTransport(clock, master, slave, wake[0], wake[1], name));
}

PtyTransport::PtyTransport(Clock& clock, int master, int slave, int wakeRead, int wakeWrite,
                           std::string slavePath)
    : clock_(clock),
      speed_(1.0),
      master_(master),
      slave_(slave),
      wakeRead_(wakeRead),
      wakeWrite_(wakeWrite),
      slavePath_(std::move(slavePath)) {
    // Only a RealClock supplies a speed; any other clock keeps 1.0, so poll time-outs equal clock
    // time.
    if (const auto* real = dynamic_cast<const RealClock*>(&clock)) {
        speed_ = real->speed();
    }
}

PtyTransport::~PtyTransport() {
    // close sets closed_ and wakes any pending read before the four descriptors are closed.
    close();
    closeIfOpen(master_);
    closeIfOpen(slave_);
    closeIfOpen(wakeRead_);
    closeIfOpen(wakeWrite_);
}

void PtyTransport::wake() {
    const char b = 1;
    // On a full pipe this write fails with EAGAIN, but a byte already waiting still wakes the
    // poll, so the result is not needed.
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_, &b, 1);
}

void PtyTransport::close() {
    // exchange lets only the first caller go on, so repeated or concurrent closes do the work
    // once.
    if (closed_.exchange(true)) {
        return;
    }
    // Put /dev/null in place of both pty ends: the pty hangs up for the
    // program at once, while the descriptor numbers stay valid for a read
    // that may be polling them right now.
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) {
        ::dup2(devnull, master_);
        ::dup2(devnull, slave_);
        ::close(devnull);
    }
    // The wake comes after closed_ is set, so PollRead's check after poll sees it and returns -1.
    wake();
}

bool PtyTransport::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (closed_) {
            return false;
        }
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            dropped_ += bytes.size() - done;  // nobody reads: the rest is lost
            return true;
        } else {
            return false;
        }
    }
    return true;
}

long PtyTransport::read(std::span<std::uint8_t> buffer, std::stop_token stop, Duration deadline) {
    if (buffer.empty()) {
        return 0;
    }
    // Wakes the poll on a stop request. If stop was already requested, the callback runs here at
    // once and leaves a byte that PollRead drains.
    std::stop_callback onStop(stop, [this] { wake(); });
    const PollReadLine line{
        master_, wakeRead_, [this] { return closed_.load(); },
        [this](Duration left) {
            // The simulated world's time runs speed_ times faster than the poll's.
            const double ms = std::ceil(static_cast<double>(left.count()) / 1e6 / speed_);
            return static_cast<int>(std::min(ms, static_cast<double>(INT_MAX / 2)));
        }};
    return PollRead(line, clock_, buffer, stop, deadline);
}

}  // namespace fota::sim
