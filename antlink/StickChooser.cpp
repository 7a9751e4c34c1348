/*
 * Turns a StickChoice into an open transport. A named port goes straight to SerialTransport::open.
 * "usb" goes to the USB library: UsbTransport directly when libusb is built in, otherwise a survey
 * limited to USB paths. Auto surveys every stick and opens the usbDeviceNum-th usable one.
 * surveySticks lists the serial ports first, then what detail::surveyUsbSticks adds, and moves the
 * usable entries to the front with a stable partition, so that openNth counts sticks in the
 * automatic order. openFoundStick picks the transport by the stick's path and sets the rate
 * through stickBaudrate.
 */
#include "antlink/StickChooser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "antlink/ANTDEFINES.h"
#include "antlink/SerialTransport.h"
#if FOTA_HAVE_LIBUSB
#include "antlink/UsbTransport.h"
#endif

namespace fota::ant {

namespace fs = std::filesystem;

namespace {

// The older stick's CP210x bridge talks to the ANT chip at this rate.
constexpr std::uint32_t kOlderStickBaudrate = 115200;

// ttyUSB2 before ttyUSB10: shorter names first, then by name.
bool byName(const SerialStick& a, const SerialStick& b) {
    // Only the file names are compared, so the directory part plays no role: "ttyUSB2" (7
    // characters) sorts before "ttyUSB10" (8 characters), and names of equal length fall back to
    // plain string order.
    const auto na = fs::path(a.path).filename().string();
    const auto nb = fs::path(b.path).filename().string();
    if (na.size() != nb.size()) {
        return na.size() < nb.size();
    }
    return na < nb;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (const auto& p : parts) {
        // The separator is added only once out holds text, so {"a", "b"} with ", " gives "a, b"
        // and an empty vector gives "".
        out += (out.empty() ? "" : std::string(between)) + p;
    }
    return out;
}

// Used only by the Usb choice in a build without libusb, hence [[maybe_unused]].
[[maybe_unused]] bool isUsbPath(StickPath path) {
    return path == StickPath::Libusb || path == StickPath::LibusbWin32 ||
           path == StickPath::WinUsb || path == StickPath::UsbDevice;
}

// The stick `number` among the usable ones that `take` accepts, or why not.
template <typename Take>
OpenedTransport openNth(Clock& clock, const StickSurvey& survey, unsigned number, ULONG baudrate,
                        Take take) {
    // Pointers into survey.sticks, kept in survey order; they stay valid as long as the survey
    // passed in does.
    std::vector<const FoundStick*> usable;
    std::vector<std::string> problems;
    for (const FoundStick& s : survey.sticks) {
        if (!take(s)) {
            continue;
        }
        if (s.usable()) {
            usable.push_back(&s);
        } else {
            problems.push_back(s.name() + ": " + s.problem);
        }
    }
    // number is a zero-based index among the usable sticks that take accepts: with two usable
    // sticks, 1 opens the second and 2 falls through to the messages below.
    if (number < usable.size()) {
        return openFoundStick(clock, *usable[number], baudrate);
    }
    // The failures are tried from most to least useful: a number beyond the usable sticks lists
    // their names, sticks that are all unusable list their problems, and no stick at all lists
    // where the search looked.
    if (!usable.empty()) {
        std::vector<std::string> names;
        for (const FoundStick* s : usable) {
            names.push_back(s->name());
        }
        return OpenedTransport::failure("no ANT USB stick number " + std::to_string(number) +
                                        " found (usable ANT sticks: " + joined(names, ", ") + ")");
    }
    if (!problems.empty()) {
        return OpenedTransport::failure("found no ANT USB stick that can be used: " +
                                        joined(problems, "; "));
    }
    return OpenedTransport::failure("no ANT USB stick found (" + joined(survey.looked, "; ") + ")");
}

}  // namespace

StickChoice StickChoice::parse(std::string_view text) {
    StickChoice c;
    // Exact, case-sensitive matches only: "USB" or "Auto" becomes a port path.
    if (text.empty() || text == "auto") {
        c.kind = Kind::Auto;
    } else if (text == "usb") {
        c.kind = Kind::Usb;
    } else {
        c.kind = Kind::Port;
        c.port = std::string(text);
    }
    return c;
}

void sortByName(std::vector<SerialStick>& sticks) {
    std::sort(sticks.begin(), sticks.end(), byName);
}

bool isAntStickId(std::uint16_t vendor, std::uint16_t product) {
    // Only vendor Dynastream with one of the three ANT USB products counts; any other product of
    // that vendor does not.
    return vendor == USB_VENDOR_DYNASTREAM &&
           (product == USB_PRODUCT_ANTUSB1 || product == USB_PRODUCT_ANTUSB2 ||
            product == USB_PRODUCT_ANTUSB_M);
}

std::uint32_t stickBaudrate(std::uint16_t vendor, std::uint16_t product, std::uint32_t requested) {
    // Only the older stick overrides the requested rate; every other id, known or not, keeps it.
    if (vendor == USB_VENDOR_DYNASTREAM && product == USB_PRODUCT_ANTUSB1) {
        return kOlderStickBaudrate;
    }
    return requested;
}

std::string_view stickPathName(StickPath path) {
    switch (path) {
        case StickPath::Tty:
            return "tty";
        case StickPath::ComPort:
            return "COM port";
        case StickPath::Libusb:
            return "libusb";
        case StickPath::LibusbWin32:
            return "libusb-win32";
        case StickPath::WinUsb:
            return "WinUSB";
        case StickPath::UsbDevice:
            return "USB device";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::string FoundStick::name() const {
    char ids[16];
    // "%04x:%04x" needs 9 characters plus the terminator, so 16 is enough: vendor 0x0fcf and
    // product 0x1009 give "0fcf:1009", and the whole name reads "ANT stick 0fcf:1009 (tty,
    // /dev/ttyUSB0)". An empty location leaves out the ", ..." part.
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
    return "ANT stick " + std::string(ids) + " (" + std::string(stickPathName(path)) +
           (location.empty() ? "" : ", " + location) + ")";
}

std::string usbDriverProblem(std::uint16_t product, std::string_view service) {
    auto is = [&](std::string_view name) {
        // std::equal with both ranges also requires equal length, so the whole service name must
        // match, ignoring case: "WinUSB" matches "winusb", but "winusb2" does not.
        return std::equal(service.begin(), service.end(), name.begin(), name.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    };
    // Reached through their own paths: listed there.
    if (is("libusb0") || is("winusb") || is("silabser") || is("usbser")) {
        return {};
    }
    // The older stick needs the CP210x VCP driver. The other products are steered to libusb-win32
    // or WinUSB.
    const bool older = product == USB_PRODUCT_ANTUSB1;
    if (service.empty()) {
        return older ? "no driver installed: install Silicon Labs' CP210x VCP driver, which "
                       "gives the stick a COM port"
                     : "no driver installed: let Windows Update install the stick's driver (or "
                       "install the stick maker's driver package), then plug the stick in again";
    }
    if (older) {
        return "its driver (" + std::string(service) +
               ", Silicon Labs' USBXpress driver) gives it no COM port, and the program cannot "
               "use it: install Silicon Labs' CP210x VCP driver, which gives the stick a COM port";
    }
    return "its driver (" + std::string(service) +
           ") is one the program cannot use: install the stick maker's driver (libusb-win32, "
           "from Windows Update or the maker's driver package) or WinUSB";
}

StickSurvey surveySticks(const StickSearch& where) {
    StickSurvey survey;
    const std::vector<SerialStick> serial = findSerialSticks(where);
    survey.looked.push_back(serialSearchText(where));
    // Each serial port becomes a Tty or ComPort entry, with the port path as its location. Its
    // problem comes from serialPortProblem, which on Linux briefly opens and locks the port.
    for (const SerialStick& s : serial) {
        FoundStick f;
#ifdef _WIN32
        f.path = StickPath::ComPort;
#else
        f.path = StickPath::Tty;
#endif
        f.vendor = s.vendor;
        f.product = s.product;
        f.location = s.path;
        f.problem = serialPortProblem(s.path);
        survey.sticks.push_back(std::move(f));
    }
    // The USB entries go after the serial ones. They receive the serial list so that a stick
    // already reached through its port can be told apart.
    if (where.tryLibusb) {
        detail::surveyUsbSticks(where, serial, survey);
    }
    // Usable first; the order of the paths otherwise kept.
    std::stable_partition(survey.sticks.begin(), survey.sticks.end(),
                          [](const FoundStick& s) { return s.usable(); });
    return survey;
}

OpenedTransport openFoundStick(Clock& clock, const FoundStick& stick, ULONG baudrate) {
    switch (stick.path) {
        case StickPath::Tty:
        case StickPath::ComPort:
            return SerialTransport::open(clock, stick.location,
                                         stickBaudrate(stick.vendor, stick.product, baudrate));
        case StickPath::UsbDevice:
            // A UsbDevice entry is never opened: its problem text becomes the failure.
            return OpenedTransport::failure("cannot use " + stick.name() + ": " + stick.problem);
        case StickPath::Libusb:
        case StickPath::LibusbWin32:
        case StickPath::WinUsb:
            break;
    }
    // The three USB library paths open the stick by its index within that library's list, at the
    // rate stickBaudrate gives.
    return detail::openUsbStick(clock, stick.path, stick.index,
                                stickBaudrate(stick.vendor, stick.product, baudrate));
}

OpenedTransport openStick(Clock& clock, const StickChoice& choice, UCHAR usbDeviceNum,
                          ULONG baudrate, const StickSearch& where) {
    switch (choice.kind) {
        case StickChoice::Kind::Port:
            // A port named by the user is opened at the rate asked for, without stickBaudrate,
            // because its ids are not known here.
            return SerialTransport::open(clock, choice.port, baudrate);
        case StickChoice::Kind::Usb: {
#if FOTA_HAVE_LIBUSB
            // With libusb built in, usbDeviceNum goes straight to UsbTransport::open, and no
            // survey is made.
            return UsbTransport::open(clock, usbDeviceNum, baudrate);
#else
            StickSearch usbOnly = where;
            usbOnly.tryLibusb = true;
            StickSurvey survey;
            // An empty serial list: every stick found through a USB library is listed.
            detail::surveyUsbSticks(usbOnly, {}, survey);
            std::stable_partition(survey.sticks.begin(), survey.sticks.end(),
                                  [](const FoundStick& s) { return s.usable(); });
            return openNth(clock, survey, usbDeviceNum, baudrate,
                           [](const FoundStick& s) { return isUsbPath(s.path); });
#endif
        }
        case StickChoice::Kind::Auto:
            break;
    }
    // Auto counts usbDeviceNum over every usable stick of the full survey, serial ports included.
    return openNth(clock, surveySticks(where), usbDeviceNum, baudrate,
                   [](const FoundStick&) { return true; });
}

TransportOpener stickOpener(Clock& clock, StickChoice choice, StickSearch where) {
    // choice and where are moved into the lambda, but clock is captured by reference, so the Clock
    // must outlive the opener.
    return [&clock, choice = std::move(choice), where = std::move(where)](UCHAR usbDeviceNum,
                                                                          ULONG baudrate) {
        return openStick(clock, choice, usbDeviceNum, baudrate, where);
    };
}

}  // namespace fota::ant
