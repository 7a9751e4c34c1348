/*
 * Sets and reads a port's speed through the termios2 ioctls, so the rate is a plain number instead
 * of one of the fixed termios constants.
 */
#include "antlink/SerialRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace fota::ant {

int setAnyBaudrate(int fd, std::uint32_t baudrate) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        return errno;
    }
    // Clears both the output and the input (shifted by IBSHIFT) baud fields; BOTHER then tells the
    // kernel to take the speeds from c_ispeed and c_ospeed.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baudrate;
    tio.c_ospeed = baudrate;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        return errno;
    }
    return 0;
}

std::uint32_t currentBaudrate(int fd) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        return 0;
    }
    return tio.c_ospeed;
}

}  // namespace fota::ant
