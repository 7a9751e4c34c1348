/*
 * Finds ANT USB sticks through libusb and moves bytes over the bulk endpoints of the chosen one.
 * open lists the sticks and skips those it cannot use. For the one at the requested index it
 * claims the interface and, for ANTUSB1, sets up the CP210x bridge. adopt then gives the context,
 * handle and endpoints to a UsbTransport that owns them until destroyed; its later libusb calls go
 * through the UsbCalls table adopt was given. read and write loop over transfers of at most
 * kSliceMs each, and read keeps bytes beyond the caller's buffer in pending_ for the next call.
 */
#include "antlink/UsbTransport.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "antlink/ANTDEFINES.h"
#include "antlink/AccessAdvice.h"

namespace fota::ant {

namespace {

// Longest single bulk transfer. closed_, stop and deadlines are checked between transfers, so each
// takes effect within this time.
constexpr unsigned kSliceMs = 100;
// A write fails once this long passes with no byte taken; any progress restarts the count.
constexpr unsigned kWriteTimeoutMs = 2000;

// CP210x bridge requests (vendor requests to the interface).
constexpr std::uint8_t kCp210xRequestType = 0x41;
constexpr std::uint8_t kCp210xIfcEnable = 0x00;
constexpr std::uint16_t kCp210xUartEnable = 0x0001;
constexpr std::uint8_t kCp210xSetLineCtl = 0x03;
constexpr std::uint16_t kCp210xLine8N1 = 0x0800;
constexpr std::uint8_t kCp210xSetBaudrate = 0x1E;

// The three Dynastream products open accepts; ANTUSB1 is the one open sets up as a CP210x bridge.
bool isAntUsbId(std::uint16_t vendor, std::uint16_t product) {
    return vendor == USB_VENDOR_DYNASTREAM &&
           (product == USB_PRODUCT_ANTUSB1 || product == USB_PRODUCT_ANTUSB2 ||
            product == USB_PRODUCT_ANTUSB_M);
}

std::string usbError(int code) {
    return libusb_strerror(code);
}

std::string stickName(std::uint16_t vendor, std::uint16_t product, std::uint8_t bus,
                      std::uint8_t address) {
    char text[64];
    std::snprintf(text, sizeof text, "USB %04x:%04x (bus %u, device %u)", vendor, product, bus,
                  address);
    return text;
}

// The device node libusb opens: /dev/bus/usb/001/005.
std::string usbNode(std::uint8_t bus, std::uint8_t address) {
    char text[40];
    std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", bus, address);
    return text;
}

struct ContextDeleter {
    void operator()(libusb_context* c) const { libusb_exit(c); }
};
using ContextPtr = std::unique_ptr<libusb_context, ContextDeleter>;

struct HandleDeleter {
    void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleDeleter>;

// Owns libusb's device list. Freeing it with unref set drops the list's references, so every
// libusb_device* taken from it is valid only while the DeviceList lives.
struct DeviceList {
    libusb_device** devices = nullptr;
    ssize_t count = 0;
    ~DeviceList() {
        if (devices != nullptr) {
            libusb_free_device_list(devices, 1);
        }
    }
};

struct Found {
    libusb_device* device = nullptr;
    UsbStickInfo info;
};

// Fills list, which must outlive any use of the returned devices, and returns the ANT sticks in
// libusb's order. A device whose descriptor cannot be read is skipped.
std::vector<Found> antDevices(libusb_context* ctx, DeviceList& list, std::string* error) {
    list.count = libusb_get_device_list(ctx, &list.devices);
    std::vector<Found> out;
    if (list.count < 0) {
        if (error != nullptr) {
            *error = "libusb cannot list USB devices: " + usbError(static_cast<int>(list.count));
        }
        // No list exists after a failure, so the destructor must find nothing to free.
        list.devices = nullptr;
        return out;
    }
    for (ssize_t i = 0; i < list.count; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list.devices[i], &desc) != 0 ||
            !isAntUsbId(desc.idVendor, desc.idProduct)) {
            continue;
        }
        Found f;
        f.device = list.devices[i];
        f.info.vendor = desc.idVendor;
        f.info.product = desc.idProduct;
        f.info.bus = libusb_get_bus_number(list.devices[i]);
        f.info.address = libusb_get_device_address(list.devices[i]);
        f.info.name = stickName(desc.idVendor, desc.idProduct, f.info.bus, f.info.address);
        out.push_back(std::move(f));
    }
    return out;
}

ContextPtr startLibusb(std::string* error) {
    libusb_context* ctx = nullptr;
    const int r = libusb_init(&ctx);
    if (r < 0) {
        if (error != nullptr) {
            *error = "libusb cannot start: " + usbError(r);
        }
        return nullptr;
    }
    return ContextPtr(ctx);
}

// The bulk endpoints of the stick's first interface.
bool findEndpoints(libusb_device* device, int& interface, std::uint8_t& in, std::uint8_t& out,
                   int& maxPacketIn) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr) {
        return false;
    }
    bool found = false;
    // Only the first interface's first alternate setting is searched. The first bulk IN and the
    // first bulk OUT endpoint there are taken, and lacking either one fails.
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        interface = alt.bInterfaceNumber;
        bool haveIn = false;
        bool haveOut = false;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (!haveIn) {
                    in = ep.bEndpointAddress;
                    // Raised to at least 8; the read buffer is eight times this size.
                    maxPacketIn = std::max<int>(ep.wMaxPacketSize, 8);
                    haveIn = true;
                }
            } else if (!haveOut) {
                out = ep.bEndpointAddress;
                haveOut = true;
            }
        }
        found = haveIn && haveOut;
    }
    libusb_free_config_descriptor(config);
    return found;
}

// Enables the UART, sets the line to the 8N1 value, then sets the baud rate, each with a
// one-second timeout. A failed step skips the rest and returns libusb's error text; success
// returns "".
std::string cp210xSetup(libusb_device_handle* h, int interface, std::uint32_t baudrate) {
    const auto index = static_cast<std::uint16_t>(interface);
    int r = libusb_control_transfer(h, kCp210xRequestType, kCp210xIfcEnable, kCp210xUartEnable,
                                    index, nullptr, 0, 1000);
    if (r >= 0) {
        r = libusb_control_transfer(h, kCp210xRequestType, kCp210xSetLineCtl, kCp210xLine8N1, index,
                                    nullptr, 0, 1000);
    }
    if (r >= 0) {
        // The rate goes little-endian: 115200 (0x0001C200) is sent as 00 C2 01 00.
        unsigned char rate[4] = {
            static_cast<unsigned char>(baudrate & 0xFF),
            static_cast<unsigned char>((baudrate >> 8) & 0xFF),
            static_cast<unsigned char>((baudrate >> 16) & 0xFF),
            static_cast<unsigned char>((baudrate >> 24) & 0xFF),
        };
        r = libusb_control_transfer(h, kCp210xRequestType, kCp210xSetBaudrate, 0, index, rate,
                                    sizeof rate, 1000);
    }
    return r < 0 ? usbError(r) : std::string();
}

}  // namespace

// Starts its own libusb context and ends it before returning; only the descriptions leave, not the
// devices.
std::vector<UsbStickInfo> listUsbSticks(std::string* error) {
    ContextPtr ctx = startLibusb(error);
    std::vector<UsbStickInfo> out;
    if (!ctx) {
        return out;
    }
    DeviceList list;
    for (auto& f : antDevices(ctx.get(), list, error)) {
        out.push_back(std::move(f.info));
    }
    return out;
}

// Built on first use and shared by the whole program; it points at the real libusb calls.
const UsbCalls& UsbCalls::libusb() {
    static const UsbCalls calls{
        libusb_bulk_transfer, libusb_clear_halt, libusb_release_interface,
        libusb_close,         libusb_exit,
    };
    return calls;
}

OpenedTransport UsbTransport::open(Clock& clock, unsigned index, std::uint32_t baudrate,
                                   const TtyUseRoots& roots) {
    std::string error;
    ContextPtr ctx = startLibusb(&error);
    if (!ctx) {
        return OpenedTransport::failure("no ANT USB stick found (" + error + ")");
    }
    DeviceList list;
    const std::vector<Found> found = antDevices(ctx.get(), list, &error);
    if (!error.empty()) {
        return OpenedTransport::failure("no ANT USB stick found (" + error + ")");
    }

    std::string notes;
    unsigned usable = 0;
    // usable counts sticks in list order. A stick that fails to open still takes its number, so
    // asking for it reports why. A stick without bulk endpoints, or an ANTUSB1 left to the
    // kernel's serial driver, gets no number.
    for (const Found& f : found) {
        libusb_device_handle* raw = nullptr;
        const int r = libusb_open(f.device, &raw);
        if (r < 0) {
            if (usable++ == index) {
                std::string why = "cannot open " + f.info.name + ": " + usbError(r);
                if (r == LIBUSB_ERROR_ACCESS) {
                    why +=
                        ": " + accessAdvice(usbNode(f.info.bus, f.info.address), kUsbDeviceGroup);
                }
                return OpenedTransport::failure(why);
            }
            continue;
        }
        HandlePtr handle(raw);
        UsbEndpoints ep;
        if (!findEndpoints(f.device, ep.interface, ep.in, ep.out, ep.maxPacketIn)) {
            notes += "; " + f.info.name + " has no bulk endpoints";
            continue;
        }
        // An ANTUSB1 stick bound to the kernel's serial driver is passed over, not detached.
        if (f.info.product == USB_PRODUCT_ANTUSB1 &&
            libusb_kernel_driver_active(handle.get(), ep.interface) == 1) {
            notes += "; " + f.info.name + " is served by the kernel's serial driver (use its port)";
            continue;
        }
        if (usable++ != index) {
            continue;
        }
        // Detaching the kernel's serial driver would hang up a program
        // that has its port open (possibly in the middle of an upgrade).
        if (libusb_kernel_driver_active(handle.get(), ep.interface) == 1) {
            // Any holder found through sysfs and proc stops the open before the driver is touched.
            const std::string inUse =
                interfaceInUse(roots, f.info.bus, f.info.address, ep.interface);
            if (!inUse.empty()) {
                return OpenedTransport::failure("cannot use " + f.info.name + ": " + inUse);
            }
        }
        libusb_set_auto_detach_kernel_driver(handle.get(), 1);  // not supported everywhere
        // With auto-detach on, the claim unbinds a kernel driver where libusb supports it. Release
        // in the destructor gives that driver back.
        const int claim = libusb_claim_interface(handle.get(), ep.interface);
        if (claim < 0) {
            std::string why = "cannot use " + f.info.name + ": " + usbError(claim);
            if (claim == LIBUSB_ERROR_BUSY) {
                why += " (another program is using the stick?)";
            }
            return OpenedTransport::failure(why);
        }
        if (f.info.product == USB_PRODUCT_ANTUSB1) {
            const std::string setup = cp210xSetup(handle.get(), ep.interface, baudrate);
            if (!setup.empty()) {
                // The claim is undone here. The handle and context are freed by their owners as
                // the function returns.
                libusb_release_interface(handle.get(), ep.interface);
                return OpenedTransport::failure("cannot set up " + f.info.name + ": " + setup);
            }
        }
        // release gives the context and handle to the transport, so the owners here no longer free
        // them. list still frees the device list, which the transport does not use.
        return adopt(clock, UsbCalls::libusb(), ctx.release(), handle.release(), ep, f.info.name);
    }
    std::string why = "no ANT USB stick found (libusb: no device 0fcf:1008, 0fcf:1009 or 0fcf:1004";
    // With index 2 and one usable stick, the text reads "no ANT USB stick number 2 found (libusb:
    // 1 usable" followed by the notes. Index 0, or no usable stick, keeps the general text.
    if (index > 0 && usable > 0) {
        why = "no ANT USB stick number " + std::to_string(index) +
              " found (libusb: " + std::to_string(usable) + " usable";
    }
    return OpenedTransport::failure(why + notes + ")");
}

std::unique_ptr<UsbTransport> UsbTransport::adopt(Clock& clock, const UsbCalls& calls,
                                                  libusb_context* ctx, libusb_device_handle* handle,
                                                  UsbEndpoints endpoints, std::string name) {
    return std::unique_ptr<UsbTransport>(
        new UsbTransport(clock, calls, ctx, handle, endpoints, std::move(name)));
}

// The read buffer holds eight packets of the IN endpoint: 8 × 64 = 512 bytes for a 64-byte
// endpoint.
UsbTransport::UsbTransport(Clock& clock, const UsbCalls& calls, libusb_context* ctx,
                           libusb_device_handle* handle, UsbEndpoints endpoints, std::string name)
    : clock_(clock),
      calls_(calls),
      ctx_(ctx),
      handle_(handle),
      ep_(endpoints),
      name_(std::move(name)),
      inBuffer_(static_cast<std::size_t>(ep_.maxPacketIn) * 8) {}

// Frees in the reverse order of taking: interface, handle, then context, which may be null if
// adopt was given none.
UsbTransport::~UsbTransport() {
    calls_.releaseInterface(handle_, ep_.interface);  // gives the kernel driver back
    calls_.closeHandle(handle_);
    if (ctx_ != nullptr) {
        calls_.exitContext(ctx_);
    }
}

// A stall (LIBUSB_ERROR_PIPE) is cleared once. stalled stays set until a transfer on that endpoint
// works again, so a second stall in a row returns false.
bool UsbTransport::recoverStall(int r, std::uint8_t endpoint, bool& stalled) {
    if (r != LIBUSB_ERROR_PIPE || stalled) {
        return false;  // gone (NO_DEVICE), broken (IO), or stalled again
    }
    stalled = true;
    return calls_.clearHalt(handle_, endpoint) == 0;
}

// Only sets the flag. A call in progress sees it after its current transfer, within kSliceMs.
// After that, write fails, and read fails once pending_ is empty.
void UsbTransport::close() {
    closed_ = true;
}

bool UsbTransport::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    unsigned waited = 0;
    while (done < bytes.size()) {
        if (closed_) {
            return false;
        }
        int sent = 0;
        // libusb takes a non-const buffer for both directions; an OUT
        // transfer only reads it.
        auto* data = const_cast<unsigned char*>(bytes.data() + done);
        const int r = calls_.bulkTransfer(handle_, ep_.out, data,
                                          static_cast<int>(bytes.size() - done), &sent, kSliceMs);
        // Any bytes taken count as progress, even when r reports an error along with them; sending
        // resumes where the stick stopped.
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            waited = 0;
            outStalled_ = false;
            continue;
        }
        if (r == 0 || r == LIBUSB_ERROR_TIMEOUT || r == LIBUSB_ERROR_INTERRUPTED) {
            outStalled_ = false;  // the endpoint works again
        }
        // Timed-out slices add up to kWriteTimeoutMs: 20 slices of 100 ms with nothing sent fail
        // the write.
        if (r == LIBUSB_ERROR_TIMEOUT || r == LIBUSB_ERROR_INTERRUPTED) {
            waited += kSliceMs;
            if (waited >= kWriteTimeoutMs) {
                return false;  // the stick does not take data
            }
            continue;
        }
        // r == 0 with nothing sent just tries again; a stall is cleared and retried once.
        if (r != 0 && !recoverStall(r, ep_.out, outStalled_)) {
            return false;  // gone (LIBUSB_ERROR_NO_DEVICE), broken, or stalled twice
        }
    }
    return true;
}

long UsbTransport::read(std::span<std::uint8_t> buffer, std::stop_token stop, Duration deadline) {
    if (buffer.empty()) {
        return 0;
    }
    // Bytes already received are handed out before closed_, stop or the deadline is looked at, so
    // arrived data reaches the caller first.
    for (;;) {
        if (!pending_.empty()) {
            const std::size_t n = std::min(buffer.size(), pending_.size());
            std::copy_n(pending_.begin(), n, buffer.begin());
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
            return static_cast<long>(n);
        }
        if (closed_) {
            return -1;
        }
        if (stop.stop_requested()) {
            return 0;
        }
        unsigned timeoutMs = kSliceMs;
        // The wait is the time left, rounded up to whole milliseconds and capped at kSliceMs: 250
        // ms left waits 100, and 30.2 ms left waits 31.
        if (deadline != kForever) {
            const Duration left = deadline - clock_.now();
            if (left <= Duration::zero()) {
                return 0;
            }
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeoutMs = static_cast<unsigned>(std::min<long long>(ms, kSliceMs));
        }
        int got = 0;
        // Reads a full buffer of packets even when the caller asked for less; the rest waits in
        // pending_.
        const int r = calls_.bulkTransfer(handle_, ep_.in, inBuffer_.data(),
                                          static_cast<int>(inBuffer_.size()), &got, timeoutMs);
        if (got > 0) {
            pending_.insert(pending_.end(), inBuffer_.begin(), inBuffer_.begin() + got);
            inStalled_ = false;
            continue;
        }
        if (r == 0 || r == LIBUSB_ERROR_TIMEOUT || r == LIBUSB_ERROR_INTERRUPTED) {
            inStalled_ = false;  // the endpoint works again
            continue;
        }
        // An overflow is tried again; a stall is cleared once and retried.
        if (r == LIBUSB_ERROR_OVERFLOW || recoverStall(r, ep_.in, inStalled_)) {
            continue;
        }
        return -1;  // LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_IO, a second stall, ...
    }
}

}  // namespace fota::ant
