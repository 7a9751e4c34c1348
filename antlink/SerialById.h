#pragma once
// The /dev/serial/by-id/ name of a serial port: udev's link that carries the
// stick's make and serial number, so it stays the same when the stick goes
// into another USB socket (ttyUSB0 may become ttyUSB1).

#include <filesystem>
#include <string>

namespace fota::ant {

// The link in <devRoot>/serial/by-id that leads to the same node as
// ttyPath; empty when there is none (no udev, not a USB port, no such port).
std::string serialByIdLink(const std::string& ttyPath,
                           const std::filesystem::path& devRoot = "/dev");

// "/dev/ttyUSB0 (/dev/serial/by-id/usb-...-if00-port0)", or ttyPath alone
// when it has no such link or already is one.
std::string describeTty(const std::string& ttyPath, const std::filesystem::path& devRoot = "/dev");

}  // namespace fota::ant
