#pragma once
// Which stick the library opens: a serial port named by the user, a stick
// reached through libusb, or the first ANT stick found.
//
// Automatic choice: the serial ports whose USB device has an ANT stick's ids
// (0fcf:1004, 0fcf:1008, 0fcf:1009), sorted by name (ttyUSB2 before ttyUSB10,
// COM2 before COM10); when there is none, libusb (where the build has it).
// usbDeviceNum picks among several. The older stick 0fcf:1004 (a CP210x
// serial bridge in front of the ANT chip) is found but left out of the
// automatic choice: the rate its bridge needs is not confirmed, and the
// program speaks at 57600 baud. When it is the only one, the error says so;
// a port named by the user is opened whatever stick it is.
//
// Linux finds them through sysfs (<sysfs>/class/tty/<name>/device, walking up
// to the USB device's idVendor and idProduct; StickSearchSysfs.cpp); Windows
// through SetupAPI, the present devices of the Ports class whose hardware id
// names the stick's vendor and product (StickSearchWin32.cpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "antlink/TransportOpener.h"
#include "platform/Clock.h"

namespace fota::ant {

struct StickChoice {
    enum class Kind { Auto, Port, Usb };
    Kind kind = Kind::Auto;
    std::string port;  // for Kind::Port

    // "" or "auto": Auto; "usb": Usb; anything else is a port path.
    static StickChoice parse(std::string_view text);
};

// Where the search looks on Linux; a test gives a fake tree. Windows asks
// SetupAPI and ignores it.
struct StickSearch {
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
    bool tryLibusb = true;  // when no serial port is found
};

struct SerialStick {
    std::string path;  // <devRoot>/ttyUSB0, or COM5
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

bool isAntStickId(std::uint16_t vendor, std::uint16_t product);

// The serial ports of ANT sticks, sorted by name.
std::vector<SerialStick> findSerialSticks(const StickSearch& where = {});

// What findSerialSticks looked at, and on Windows how to name a port
// instead, for the message that no stick was found.
std::string serialSearchText(const StickSearch& where);

// ttyUSB2 before ttyUSB10: shorter names first, then by name.
void sortByName(std::vector<SerialStick>& sticks);

// Opens the chosen stick, or says what was tried: "no ANT USB stick found
// (...)", "cannot open /dev/ttyUSB0: Permission denied ...".
OpenedTransport openStick(Clock& clock, const StickChoice& choice, UCHAR usbDeviceNum,
                          ULONG baudrate, const StickSearch& where = {});

// The opener to give AntSerialLibrary.
TransportOpener stickOpener(Clock& clock, StickChoice choice, StickSearch where = {});

}  // namespace fota::ant
