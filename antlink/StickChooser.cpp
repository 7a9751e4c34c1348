#include "antlink/StickChooser.h"

#include <algorithm>

#include "antlink/ANTDEFINES.h"
#include "antlink/SerialTransport.h"
#if FOTA_HAVE_LIBUSB
#include "antlink/UsbTransport.h"
#endif

namespace fota::ant {

namespace fs = std::filesystem;

namespace {

#if !FOTA_HAVE_LIBUSB
constexpr const char* kNoLibusb = "this build reaches ANT sticks through serial ports only";
#endif

// ttyUSB2 before ttyUSB10: shorter names first, then by name.
bool byName(const SerialStick& a, const SerialStick& b) {
    const auto na = fs::path(a.path).filename().string();
    const auto nb = fs::path(b.path).filename().string();
    if (na.size() != nb.size()) {
        return na.size() < nb.size();
    }
    return na < nb;
}

std::string listOf(const std::vector<SerialStick>& sticks) {
    std::string out;
    for (const auto& s : sticks) {
        out += (out.empty() ? "" : ", ") + s.path;
    }
    return out;
}

}  // namespace

StickChoice StickChoice::parse(std::string_view text) {
    StickChoice c;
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
    return vendor == USB_VENDOR_DYNASTREAM &&
           (product == USB_PRODUCT_ANTUSB1 || product == USB_PRODUCT_ANTUSB2 ||
            product == USB_PRODUCT_ANTUSB_M);
}

OpenedTransport openStick(Clock& clock, const StickChoice& choice, UCHAR usbDeviceNum,
                          ULONG baudrate, const StickSearch& where) {
    switch (choice.kind) {
        case StickChoice::Kind::Port:
            return SerialTransport::open(clock, choice.port, baudrate);
        case StickChoice::Kind::Usb:
#if FOTA_HAVE_LIBUSB
            return UsbTransport::open(clock, usbDeviceNum, baudrate);
#else
            return OpenedTransport::failure(std::string("cannot reach a stick through libusb: ") +
                                            kNoLibusb);
#endif
        case StickChoice::Kind::Auto:
            break;
    }
    std::vector<SerialStick> sticks;
    std::vector<SerialStick> older;  // left out of the automatic choice
    for (const SerialStick& stick : findSerialSticks(where)) {
        (stick.product == USB_PRODUCT_ANTUSB1 ? older : sticks).push_back(stick);
    }
    if (sticks.empty() && !older.empty()) {
        return OpenedTransport::failure(
            "found only the older ANT stick 0fcf:1004 (" + listOf(older) +
            "), which the automatic choice leaves out: the program speaks to a stick at " +
            std::to_string(baudrate) +
            " baud, the rate of the sticks 0fcf:1008 and 0fcf:1009, and the rate this older "
            "stick's serial bridge needs is not confirmed; name its port to try it anyway");
    }
    if (usbDeviceNum < sticks.size()) {
        return SerialTransport::open(clock, sticks[usbDeviceNum].path, baudrate);
    }
    if (!sticks.empty()) {
        return OpenedTransport::failure("no ANT USB stick number " + std::to_string(usbDeviceNum) +
                                        " found (serial ports of ANT sticks: " + listOf(sticks) +
                                        ")");
    }
    const std::string tried = serialSearchText(where);
#if FOTA_HAVE_LIBUSB
    if (!where.tryLibusb) {
        return OpenedTransport::failure("no ANT USB stick found (" + tried + ")");
    }
    OpenedTransport usb = UsbTransport::open(clock, usbDeviceNum, baudrate);
    if (!usb.transport && usb.error.starts_with("no ANT USB stick")) {
        // "no ANT USB stick found (libusb: ...)": say first what else was tried.
        const auto open = usb.error.find('(');
        if (open == std::string::npos) {
            usb.error += " (" + tried + ")";
        } else {
            usb.error.insert(open + 1, tried + "; ");
        }
    }
    return usb;
#else
    return OpenedTransport::failure("no ANT USB stick found (" + tried + ")");
#endif
}

TransportOpener stickOpener(Clock& clock, StickChoice choice, StickSearch where) {
    return [&clock, choice = std::move(choice), where = std::move(where)](UCHAR usbDeviceNum,
                                                                          ULONG baudrate) {
        return openStick(clock, choice, usbDeviceNum, baudrate, where);
    };
}

}  // namespace fota::ant
