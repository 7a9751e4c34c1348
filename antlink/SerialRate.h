#pragma once
// Any baud rate on a Linux serial port: termios has constants for a fixed set
// of rates only; the kernel's termios2 takes the rate as a number (BOTHER).
// Kept apart from <termios.h>, whose struct termios the kernel's header
// would redefine.

#include <cstdint>

namespace fota::ant {

// Sets both speeds of the open port fd to baudrate, every other setting left
// as it is. 0, or the errno of the failed call.
int setAnyBaudrate(int fd, std::uint32_t baudrate);

// The port's output speed as the kernel holds it; 0 when it cannot be read.
std::uint32_t currentBaudrate(int fd);

}  // namespace fota::ant
