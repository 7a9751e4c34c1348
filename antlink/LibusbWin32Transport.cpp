/*
 * Finds the ANT sticks 0fcf:1008 and 0fcf:1009 on libusb-win32's lists, opens one, and moves bytes
 * over its bulk endpoints. walk is shared by findLibusb0Sticks and open, so an index from the
 * listing picks the same stick in open as long as the DLL's lists have not changed. open takes
 * interface 0's first bulk IN and OUT endpoints, sets configuration 1 and claims the interface.
 * read waits in slices of at most 100 ms and keeps what the caller's buffer could not take in
 * pending_. The closed_ and failed_ flags make both read and write give up, while the handle stays
 * open until destruction.
 */
#include "antlink/LibusbWin32Transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "antlink/ANTDEFINES.h"

namespace fota::ant {

namespace {

// Each bulkRead waits at most this long, so a stop request, close() or a deadline is seen within
// about 100 ms.
constexpr Duration kReadSlice = std::chrono::milliseconds(100);
// A bulkWrite that takes nothing in 2 s returns zero or less, and write then fails.
constexpr int kWriteTimeoutMs = 2000;
constexpr int kConfiguration = 1;
// A DLL's lists are walked at most this far (a broken list may loop).
constexpr int kMaxListLength = 1024;

// Per USB: bit 7 of an endpoint address marks IN, and the low two bits of bmAttributes give the
// transfer type, 2 being bulk.
constexpr std::uint8_t kEndpointIn = 0x80;
constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kTransferTypeBulk = 0x02;

// Only these two product IDs pass; walk skips every other device.
bool isReachedHere(std::uint16_t vendor, std::uint16_t product) {
    // The older stick's bridge needs setting up; it is reached through its
    // COM port.
    return vendor == USB_VENDOR_DYNASTREAM &&
           (product == USB_PRODUCT_ANTUSB2 || product == USB_PRODUCT_ANTUSB_M);
}

// strnlen stops at size, so a name without a terminating NUL gives at most size characters instead
// of a read past the array.
std::string boundedText(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

struct Found {
    libusb0::Device* device = nullptr;
    Libusb0Stick info;
};

struct EndpointPair {
    int interface = 0;
    std::uint8_t in = 0;
    std::uint8_t out = 0;
    int maxPacketIn = 64;
};

// The bulk endpoints of configuration 1's interface 0, or nullopt.
std::optional<EndpointPair> endpointsOf(const libusb0::Device& device) {
    // Each pointer and count is checked before it is used, because the lists come straight from
    // the DLL.
    const libusb0::ConfigDescriptor* config = device.config;
    if (config == nullptr || device.descriptor.bNumConfigurations == 0 ||
        config->bNumInterfaces == 0 || config->interface == nullptr ||
        config->interface[0].num_altsetting <= 0 || config->interface[0].altsetting == nullptr) {
        return std::nullopt;
    }
    // Only the first alternate setting is looked at.
    const libusb0::InterfaceDescriptor& alt = config->interface[0].altsetting[0];
    if (alt.bNumEndpoints > 0 && alt.endpoint == nullptr) {
        return std::nullopt;
    }
    EndpointPair pair;
    pair.interface = alt.bInterfaceNumber;
    bool haveIn = false;
    bool haveOut = false;
    // Keeps the first bulk IN and the first bulk OUT endpoint, skips interrupt and isochronous
    // ones, and ignores any later bulk ones.
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb0::EndpointDescriptor& ep = alt.endpoint[e];
        if ((ep.bmAttributes & kTransferTypeMask) != kTransferTypeBulk) {
            continue;
        }
        if ((ep.bEndpointAddress & kEndpointIn) != 0) {
            if (!haveIn) {
                pair.in = ep.bEndpointAddress;
                // Keeps the read buffer sane: 64 stays 64, 0 becomes 8, 4096 becomes 1024.
                pair.maxPacketIn = std::clamp<int>(ep.wMaxPacketSize, 8, 1024);
                haveIn = true;
            }
        } else if (!haveOut) {
            pair.out = ep.bEndpointAddress;
            haveOut = true;
        }
    }
    if (!haveIn || !haveOut) {
        return std::nullopt;
    }
    return pair;
}

std::vector<Found> walk(const libusb0::Api& api) {
    // Rescans first, so a stick plugged in since the last call is found.
    api.findBusses();
    api.findDevices();
    std::vector<Found> out;
    int busCount = 0;
    // The count bounds the walk even if a next pointer loops back.
    for (libusb0::Bus* bus = api.getBusses(); bus != nullptr && busCount < kMaxListLength;
         bus = bus->next, ++busCount) {
        int deviceCount = 0;
        for (libusb0::Device* d = bus->devices; d != nullptr && deviceCount < kMaxListLength;
             d = d->next, ++deviceCount) {
            if (!isReachedHere(d->descriptor.idVendor, d->descriptor.idProduct)) {
                continue;
            }
            Found f;
            f.device = d;
            f.info.vendor = d->descriptor.idVendor;
            f.info.product = d->descriptor.idProduct;
            f.info.location = boundedText(bus->dirname, sizeof bus->dirname) + ", " +
                              boundedText(d->filename, sizeof d->filename);
            // A stick without usable endpoints is still listed, with its problem, so its number
            // stays the same in open.
            if (!endpointsOf(*d)) {
                f.info.problem =
                    "its interface 0 has no bulk IN and OUT endpoints: it is not an ANT stick the "
                    "program knows";
            }
            out.push_back(std::move(f));
        }
    }
    return out;
}

// Prefers usb_strerror's text, capped at 512 characters; when there is none, gives the code
// instead, for example "error -5".
std::string dllError(const libusb0::Api& api, int code) {
    const char* text = api.strerror != nullptr ? api.strerror() : nullptr;
    std::string why = text != nullptr ? boundedText(text, 512) : std::string();
    if (why.empty()) {
        why = "error " + std::to_string(code);
    }
    return why;
}

}  // namespace

std::vector<Libusb0Stick> findLibusb0Sticks(const libusb0::Api& api) {
    std::vector<Libusb0Stick> out;
    for (Found& f : walk(api)) {
        out.push_back(std::move(f.info));
    }
    return out;
}

OpenedTransport LibusbWin32Transport::open(Clock& clock, const libusb0::Api& api, unsigned index) {
    const std::vector<Found> found = walk(api);
    if (index >= found.size()) {
        return OpenedTransport::failure("no ANT USB stick number " + std::to_string(index) +
                                        " found (libusb-win32: " + std::to_string(found.size()) +
                                        " stick(s) 0fcf:1008 or 0fcf:1009)");
    }
    const Found& f = found[index];
    // walk returns only the two products, so anything but 1008 is 1009.
    const std::string name =
        "USB " + std::string(f.info.product == USB_PRODUCT_ANTUSB2 ? "0fcf:1008" : "0fcf:1009") +
        " (libusb-win32, " + f.info.location + ")";
    const auto ep = endpointsOf(*f.device);
    if (!ep) {
        return OpenedTransport::failure("cannot use " + name + ": " + f.info.problem);
    }
    libusb0::DevHandle* handle = api.open(f.device);
    if (handle == nullptr) {
        return OpenedTransport::failure("cannot open " + name + ": " + dllError(api, 0));
    }
    // Closes the handle before reporting, so a failure after usb_open leaves nothing open; the
    // interface is not released because it was never claimed.
    auto fail = [&](const std::string& what, int code) {
        const std::string why = dllError(api, code);
        api.close(handle);
        return OpenedTransport::failure("cannot use " + name + ": " + what + ": " + why);
    };
    if (const int r = api.setConfiguration(handle, kConfiguration); r < 0) {
        return fail("cannot set configuration 1", r);
    }
    if (const int r = api.claimInterface(handle, ep->interface); r < 0) {
        return fail("cannot claim interface " + std::to_string(ep->interface) +
                        " (is another program using the stick?)",
                    r);
    }
    // The constructor is private, so the object is made with new here.
    return std::unique_ptr<LibusbWin32Transport>(new LibusbWin32Transport(
        clock, api, handle, {ep->interface, ep->in, ep->out, ep->maxPacketIn}, name));
}

// The read buffer holds eight IN packets: 64-byte packets give 512 bytes.
LibusbWin32Transport::LibusbWin32Transport(Clock& clock, const libusb0::Api& api,
                                           libusb0::DevHandle* handle, Endpoints endpoints,
                                           std::string name)
    : clock_(clock),
      api_(api),
      handle_(handle),
      ep_(endpoints),
      name_(std::move(name)),
      inBuffer_(static_cast<std::size_t>(ep_.maxPacketIn) * 8) {}

// The handle is released only here; close() just sets a flag, so a read already in the DLL
// finishes its slice on a valid handle.
LibusbWin32Transport::~LibusbWin32Transport() {
    api_.releaseInterface(handle_, ep_.interface);
    api_.close(handle_);
}

void LibusbWin32Transport::close() {
    closed_ = true;
}

// Writes in pieces of at most 64 KiB; a count above the piece size is taken as the whole piece.
bool LibusbWin32Transport::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (closed_ || failed_) {
            return false;
        }
        // The DLL takes a non-const buffer for both directions; a write only
        // reads it.
        auto* data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data() + done));
        const int size = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 65536));
        const int sent = api_.bulkWrite(handle_, ep_.out, data, size, kWriteTimeoutMs);
        // A failed write does not set failed_; only a failed read does.
        if (sent <= 0) {
            return false;  // the stick is gone, or takes nothing
        }
        done += static_cast<std::size_t>(std::min(sent, size));
    }
    return true;
}

// Returns the bytes copied, 0 on a stop request or a passed deadline, and -1 once closed or
// failed.
long LibusbWin32Transport::read(std::span<std::uint8_t> buffer, std::stop_token stop,
                                Duration deadline) {
    if (buffer.empty()) {
        return 0;
    }
    for (;;) {
        // Bytes already read go out before the closed and failed checks, so nothing taken from the
        // stick is lost.
        if (!pending_.empty()) {
            const std::size_t n = std::min(buffer.size(), pending_.size());
            std::copy_n(pending_.begin(), n, buffer.begin());
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
            return static_cast<long>(n);
        }
        if (closed_ || failed_) {
            return -1;
        }
        if (stop.stop_requested()) {
            return 0;
        }
        Duration slice = kReadSlice;
        // The deadline is a time on clock_: with 30 ms left the slice is 30 ms, not 100.
        if (deadline != kForever) {
            const Duration left = deadline - clock_.now();
            if (left <= Duration::zero()) {
                return 0;
            }
            slice = std::min(left, kReadSlice);
        }
        // Rounds up so that a slice shorter than 1 ms, such as 0.3 ms, still waits 1 ms and not 0.
        const int sliceMs = std::max<int>(
            1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        const int got = api_.bulkRead(handle_, ep_.in, reinterpret_cast<char*>(inBuffer_.data()),
                                      static_cast<int>(inBuffer_.size()), sliceMs);
        // The loop then hands the bytes out from pending_ on its next pass.
        if (got > 0) {
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(got), inBuffer_.size());
            pending_.assign(inBuffer_.begin(), inBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
            continue;
        }
        // Both the DLL's own time-out code and this platform's -ETIMEDOUT count as an empty slice;
        // the loop checks stop and deadline again.
        if (got == 0 || got == libusb0::kTimedOut || got == -ETIMEDOUT) {
            continue;  // nothing in this slice
        }
        // From here on every read returns -1, and every write fails, at once.
        failed_ = true;  // the stick was pulled out
        return -1;
    }
}

}  // namespace fota::ant
