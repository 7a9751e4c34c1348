#pragma once
// What a user who may not open a stick's device node is told: the node, the
// group that may open it, the command that adds the user to that group, and
// that the group counts only from the next login. The udev rule for ANT
// sticks gives the serial port to the group dialout and the USB device
// (libusb) to the group plugdev; "uaccess" adds only the user at the seat,
// never one who logged in over SSH.

#include <string>

namespace fota::ant {

inline constexpr const char* kSerialPortGroup = "dialout";
inline constexpr const char* kUsbDeviceGroup = "plugdev";

// "/dev/ttyUSB0 is open to the group dialout: add your user to it with
// 'sudo usermod -aG dialout $USER', then log out and in again (a new login is
// needed before the group counts; the udev rule for ANT sticks must be
// installed, see the README)"
inline std::string accessAdvice(const std::string& node, const std::string& group) {
    return node + " is open to the group " + group +
           ": add your user to it with 'sudo usermod -aG " + group +
           " $USER', then log out and in again (a new login is needed before the group " +
           "counts; the udev rule for ANT sticks must be installed, see the README)";
}

}  // namespace fota::ant
