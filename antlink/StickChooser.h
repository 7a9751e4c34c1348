#pragma once
// Which stick the library opens: a serial port named by the user, a stick
// reached through a USB library, or the first usable ANT stick found.
//
// The survey (surveySticks) lists every ANT stick (0fcf:1004, 0fcf:1008,
// 0fcf:1009) by each path that reaches it, and says for each whether it can
// be used and, when not, what is wrong and what to do. The automatic choice
// takes the first usable one in this order:
//
//   Linux:   serial ports (/dev/ttyUSB*, through cp210x or usb-serial-simple),
//            sorted by name (ttyUSB2 before ttyUSB10); then libusb.
//   Windows: COM ports (the stick maker's or Silicon Labs' VCP driver),
//            sorted by name (COM2 before COM10); then libusb-win32
//            (libusb0.dll, the driver Windows installs for 0fcf:1008 and
//            0fcf:1009); then WinUSB (a stick switched to it by hand).
//
// usbDeviceNum picks among the usable ones. The older stick 0fcf:1004 is a
// CP210x bridge in front of the ANT chip: it speaks at 115200 baud whatever
// rate is asked for. The newer sticks ignore the rate. A port named by the
// user is opened at the rate asked for, whatever stick it is.
//
// Linux finds the ports through sysfs (<sysfs>/class/tty/<name>/device,
// walking up to the USB device's idVendor and idProduct;
// StickSearchSysfs.cpp); Windows through SetupAPI, the present devices of
// the Ports class whose hardware id names the stick, and the present USB
// devices with the driver each one has (StickSearchWin32.cpp).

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
// SetupAPI and ignores the folders.
struct StickSearch {
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
    // Also the USB libraries: libusb on Linux; libusb-win32, WinUSB and the
    // USB devices' drivers on Windows.
    bool tryLibusb = true;
};

struct SerialStick {
    std::string path;  // <devRoot>/ttyUSB0, or COM5
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    // The USB device's bus and address where known (Linux), to tell the same
    // stick apart when libusb finds it too; 0 when unknown.
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
};

bool isAntStickId(std::uint16_t vendor, std::uint16_t product);

// The rate to open a stick's serial port at: 115200 for the older stick's
// CP210x bridge; what was asked for otherwise (the newer sticks ignore it, a
// port of unknown ids keeps it).
std::uint32_t stickBaudrate(std::uint16_t vendor, std::uint16_t product, std::uint32_t requested);

// The serial ports of ANT sticks, sorted by name.
std::vector<SerialStick> findSerialSticks(const StickSearch& where = {});

// What findSerialSticks looked at, and on Windows how to name a port
// instead, for the message that no stick was found.
std::string serialSearchText(const StickSearch& where);

// ttyUSB2 before ttyUSB10: shorter names first, then by name.
void sortByName(std::vector<SerialStick>& sticks);

// How a found stick is reached.
enum class StickPath { Tty, ComPort, Libusb, LibusbWin32, WinUsb, UsbDevice };

// "tty", "COM port", "libusb", "libusb-win32", "WinUSB", "USB device" (a
// stick seen only as a USB device, through a driver no path here uses).
std::string_view stickPathName(StickPath path);

struct FoundStick {
    StickPath path = StickPath::Tty;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string location;  // "/dev/ttyUSB0", "COM5", "bus 1, device 5"
    unsigned index = 0;    // its number among the sticks its USB library found
    std::string problem;   // empty when usable; else what is wrong and what to do

    bool usable() const { return problem.empty(); }
    // "ANT stick 0fcf:1009 (libusb-win32, bus-0 device 1)"
    std::string name() const;
};

struct StickSurvey {
    std::vector<FoundStick> sticks;   // in the order of the automatic choice
    std::vector<std::string> looked;  // where the search looked, one line each
};

// Every ANT stick found, by every path, usable ones first in their order.
StickSurvey surveySticks(const StickSearch& where = {});

// What stands in the way of a stick's serial port (empty: nothing): its
// device node missing, no permission, in use by another program.
std::string serialPortProblem(const std::string& path);

// Why a stick that Windows lists as a USB device with this driver service
// ("libusb0", "WinUSB", "silabser", "" for none) is not reached by the USB
// device path itself, and what to do; empty when another path (libusb-win32,
// WinUSB, the COM port) reaches it, so that it is not listed twice.
std::string usbDriverProblem(std::uint16_t product, std::string_view service);

// Opens the chosen stick, or says what was tried: "no ANT USB stick found
// (...)", "cannot open /dev/ttyUSB0: Permission denied ...".
OpenedTransport openStick(Clock& clock, const StickChoice& choice, UCHAR usbDeviceNum,
                          ULONG baudrate, const StickSearch& where = {});

// Opens one stick of a survey.
OpenedTransport openFoundStick(Clock& clock, const FoundStick& stick, ULONG baudrate);

// The opener to give AntSerialLibrary.
TransportOpener stickOpener(Clock& clock, StickChoice choice, StickSearch where = {});

namespace detail {
// The sticks the platform's USB libraries find, added to the survey
// (StickSearchSysfs.cpp: libusb; StickSearchWin32.cpp: libusb-win32, WinUSB
// and USB devices with other drivers). `serial` are the serial ports found.
void surveyUsbSticks(const StickSearch& where, const std::vector<SerialStick>& serial,
                     StickSurvey& survey);
// Opens stick `index` of a USB library's list; failure where there is none.
OpenedTransport openUsbStick(Clock& clock, StickPath path, unsigned index, ULONG baudrate);
}  // namespace detail

}  // namespace fota::ant
