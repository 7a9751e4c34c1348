// The serial ports of ANT sticks on Linux, found through sysfs, and the
// sticks that libusb reaches.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "antlink/StickChooser.h"
#if FOTA_HAVE_LIBUSB
#include "antlink/ANTDEFINES.h"
#include "antlink/UsbTransport.h"
#endif

namespace fota::ant {

namespace fs = std::filesystem;

namespace {

// How far above the tty's device directory the USB device may sit
// (ttyUSB0 -> interface 1-1:1.0 -> device 1-1).
constexpr int kLevelsUp = 4;

std::optional<std::uint16_t> readHexId(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    // Takes the first whitespace-separated token and accepts 1 to 4 hex digits in either case.
    // Capping the token at four digits keeps the value within 16 bits.
    if (!(in >> text) || text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // For "0fcf": ((0·16 + 15)·16 + 12)·16 + 15 = 4047, which is 0x0fcf.
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// A USB device's bus number or address (decimal, 1 to 255); 0 when unknown.
std::uint8_t readNumber(const fs::path& file) {
    std::ifstream in(file);
    unsigned value = 0;
    // A missing file, non-numeric text or a value above 255 all give 0, the same as a file that
    // holds 0.
    if (!(in >> value) || value > 255) {
        return 0;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::vector<SerialStick> findSerialSticks(const StickSearch& where) {
    std::vector<SerialStick> out;
    std::error_code ec;
    const fs::path ttys = where.sysfsRoot / "class" / "tty";
    // The error_code overload means a missing <sysfsRoot>/class/tty gives an empty list instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(ttys, ec)) {
        // canonical resolves the device symlink to its real sysfs directory, so parent_path below
        // climbs the real device tree.
        const fs::path device = fs::canonical(entry.path() / "device", ec);
        if (ec) {
            ec.clear();
            continue;  // a virtual terminal has no device
        }
        fs::path dir = device;
        // Checks at most kLevelsUp + 1 directories, starting at the tty's device directory itself.
        for (int level = 0; level <= kLevelsUp && !dir.empty(); ++level) {
            const auto vendor = readHexId(dir / "idVendor");
            const auto product = readHexId(dir / "idProduct");
            // The first directory holding both id files ends the walk whether or not it is an ANT
            // stick. A tty under some other USB device is skipped, not traced further up.
            if (vendor && product) {
                if (isAntStickId(*vendor, *product)) {
                    // The port is named under devRoot by the tty's sysfs name, for example
                    // /dev/ttyUSB0. Bus and address are read from the same directory as the ids.
                    out.push_back({(where.devRoot / entry.path().filename()).string(), *vendor,
                                   *product, readNumber(dir / "busnum"),
                                   readNumber(dir / "devnum")});
                }
                break;
            }
            // Stops at the filesystem root, where the parent is the path itself.
            if (dir == dir.parent_path()) {
                break;
            }
            dir = dir.parent_path();
        }
    }
    sortByName(out);
    return out;
}

std::string serialSearchText(const StickSearch& where) {
    return "looked for serial ports of USB sticks 0fcf:1004, 0fcf:1008 and 0fcf:1009 in " +
           (where.sysfsRoot / "class" / "tty").string();
}

std::string serialPortProblem(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on the line, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            return "its device node " + path +
                   " is missing (was the stick just pulled out? plug it in again)";
        }
        if (err == EACCES || err == EPERM) {
            return "no permission to open " + path +
                   ": install the udev rule for ANT sticks (see the README), then plug the "
                   "stick in again";
        }
        return "cannot open " + path + ": " + std::strerror(err);
    }
    std::string problem;
    // A non-blocking exclusive lock, released at once: EWOULDBLOCK means another process holds the
    // lock on the port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem = errno == EWOULDBLOCK ? path + " is in use by another program: close that program"
                                       : "cannot lock " + path + ": " + std::strerror(errno);
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    // Empty when the port opened and the lock was free.
    return problem;
}

namespace detail {

void surveyUsbSticks(const StickSearch&, const std::vector<SerialStick>& serial,
                     StickSurvey& survey) {
#if FOTA_HAVE_LIBUSB
    std::string error;
    const std::vector<UsbStickInfo> found = listUsbSticks(&error);
    // A listing error is recorded as a line of where the search looked, and no libusb stick is
    // added.
    if (!error.empty()) {
        survey.looked.push_back(error);
        return;
    }
    survey.looked.push_back("libusb: " + std::to_string(found.size()) +
                            " USB device(s) 0fcf:1004, 0fcf:1008 or 0fcf:1009");
    // libusb's own numbering (UsbTransport::open) leaves out the older
    // stick while the kernel's serial driver holds it.
    unsigned index = 0;
    for (const UsbStickInfo& u : found) {
        // A bus of 0 means unknown and never matches, so such a stick is always listed here as
        // well.
        const bool hasPort =
            u.bus != 0 && std::any_of(serial.begin(), serial.end(), [&](const SerialStick& s) {
                return s.bus == u.bus && s.address == u.address;
            });
        // A stick with a serial port is not listed again, because it already appears as a Tty
        // entry. It still takes a number, unless it is the older stick.
        const bool counted = !(hasPort && u.product == USB_PRODUCT_ANTUSB1);
        if (!hasPort) {
            FoundStick f;
            f.path = StickPath::Libusb;
            f.vendor = u.vendor;
            f.product = u.product;
            f.location = "bus " + std::to_string(u.bus) + ", device " + std::to_string(u.address);
            // For example, if libusb finds an older stick with a port and then a 0fcf:1009 without
            // one, the 1009 gets index 0. If it found a newer stick with a port instead, the 1009
            // would get index 1.
            f.index = index;
            survey.sticks.push_back(std::move(f));
        }
        index += counted ? 1 : 0;
    }
#else
    (void)serial;
    // In this build the survey has only serial ports, and this line tells the user so.
    survey.looked.push_back("this build reaches ANT sticks through serial ports only");
#endif
}

OpenedTransport openUsbStick(Clock& clock, StickPath path, unsigned index, ULONG baudrate) {
#if FOTA_HAVE_LIBUSB
    // Only the Libusb path opens here. Every other path, or any path in a build without libusb,
    // falls through to the failure below.
    if (path == StickPath::Libusb) {
        return UsbTransport::open(clock, index, baudrate);
    }
#else
    (void)clock;
    (void)index;
    (void)baudrate;
#endif
    return OpenedTransport::failure("cannot reach a stick through " +
                                    std::string(stickPathName(path)) + " on this system");
}

}  // namespace detail

}  // namespace fota::ant
