#pragma once
// Whether another program holds a stick's serial port. Before libusb takes a
// stick's interface from its kernel serial driver, the port that driver made
// (/dev/ttyUSB0) is looked up in sysfs; detaching the driver would hang up a
// program that has the port open, possibly in the middle of an upgrade.
//
// "Open" is seen two ways: a link to the node among /proc/<pid>/fd (every
// process of this user; every process for root), and a lock or exclusive
// mode that a program of another user set (flock, TIOCEXCL). A program of
// another user that opened the port without either stays unseen, and so does
// every program of another user when this user may not open the port.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fota::ant {

struct TtyUseRoots {
    std::filesystem::path sysfs = "/sys";
    std::filesystem::path dev = "/dev";
    std::filesystem::path proc = "/proc";
};

// The serial ports ("ttyUSB0") a kernel driver made for one interface of the
// USB device at bus/address, found under <sysfs>/bus/usb/devices.
std::vector<std::string> interfaceTtys(const TtyUseRoots& roots, std::uint8_t bus,
                                       std::uint8_t address, int interface);

// Who else holds the node: "process 1234 (minicom)", "a program that locked
// it", or empty when nobody is seen. The calling process is not counted.
std::string ttyHolder(const TtyUseRoots& roots, const std::string& node);

// Why the interface must not be taken: "in use by another program:
// /dev/ttyUSB0 (/dev/serial/by-id/...; process 1234 (minicom))", or empty.
std::string interfaceInUse(const TtyUseRoots& roots, std::uint8_t bus, std::uint8_t address,
                           int interface);

}  // namespace fota::ant
