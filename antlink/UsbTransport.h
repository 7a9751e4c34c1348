#pragma once
// An ANT USB stick reached through libusb, for systems where no kernel serial
// driver serves it. ANTUSB2 (0fcf:1008) and ANTUSB-m (0fcf:1009) speak the ANT
// serial protocol straight over their bulk endpoints; the older ANTUSB
// (0fcf:1004, a CP210x bridge) is used only when no kernel driver holds it,
// and its bridge is then set to 8N1 at the requested baud rate.
//
// The interface's kernel driver (usb-serial-simple) is detached while the
// stick is open and given back when it is released; a stick whose serial port
// another program holds is refused instead ("in use by another program:
// /dev/ttyUSB0"), since detaching the driver would hang up that program's
// line. Reads wait in slices of at most 100 ms, so a stop request, close() or
// a deadline ends them soon; an unplugged stick makes read return -1 and
// write fail. A stalled endpoint (LIBUSB_ERROR_PIPE) is cleared once and the
// transfer goes on; only a second stall in a row ends the line.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "antlink/ByteTransport.h"
#include "antlink/TransportOpener.h"
#include "antlink/TtyInUse.h"

struct libusb_context;
struct libusb_device_handle;

namespace fota::ant {

struct UsbStickInfo {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::string name;  // "USB 0fcf:1008 (bus 1, device 5)"
};

// The ANT sticks libusb sees, in its order. When libusb cannot start, the
// list is empty and *error (if given) says why.
std::vector<UsbStickInfo> listUsbSticks(std::string* error = nullptr);

// The libusb calls an open stick's transport makes; tests give their own.
struct UsbCalls {
    int (*bulkTransfer)(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                        int length, int* transferred, unsigned int timeoutMs);
    int (*clearHalt)(libusb_device_handle* handle, unsigned char endpoint);
    int (*releaseInterface)(libusb_device_handle* handle, int interface);
    void (*closeHandle)(libusb_device_handle* handle);
    void (*exitContext)(libusb_context* ctx);

    static const UsbCalls& libusb();  // the real ones
};

struct UsbEndpoints {
    int interface = 0;
    std::uint8_t in = 0;
    std::uint8_t out = 0;
    int maxPacketIn = 64;
};

class UsbTransport final : public ByteTransport {
public:
    // Stick number `index` (from 0) among the usable sticks, or why not.
    // roots: where sysfs, /dev and /proc are, to see who holds a stick's port.
    static OpenedTransport open(Clock& clock, unsigned index, std::uint32_t baudrate,
                                const TtyUseRoots& roots = {});

    // A transport on a stick that is already open and claimed; it releases
    // the interface, closes the handle and ends ctx (when not null) through
    // calls.
    static std::unique_ptr<UsbTransport> adopt(Clock& clock, const UsbCalls& calls,
                                               libusb_context* ctx, libusb_device_handle* handle,
                                               UsbEndpoints endpoints, std::string name);

    ~UsbTransport() override;
    UsbTransport(const UsbTransport&) = delete;
    UsbTransport& operator=(const UsbTransport&) = delete;

    bool write(std::span<const std::uint8_t> bytes) override;
    long read(std::span<std::uint8_t> buffer, std::stop_token stop,
              Duration deadline = kForever) override;
    void close() override;
    std::string description() const override { return name_; }

private:
    UsbTransport(Clock& clock, const UsbCalls& calls, libusb_context* ctx,
                 libusb_device_handle* handle, UsbEndpoints endpoints, std::string name);
    // After a transfer on endpoint failed with r: true when the line goes on
    // (a first stall, cleared); stalled is that direction's flag.
    bool recoverStall(int r, std::uint8_t endpoint, bool& stalled);

    Clock& clock_;
    const UsbCalls& calls_;
    libusb_context* ctx_;
    libusb_device_handle* handle_;
    UsbEndpoints ep_;
    std::string name_;
    std::atomic<bool> closed_{false};
    std::vector<std::uint8_t> inBuffer_;  // reader thread only
    std::vector<std::uint8_t> pending_;   // read from the stick, not yet handed out
    bool inStalled_ = false;              // reader thread only: cleared, nothing since
    bool outStalled_ = false;             // writer only
};

}  // namespace fota::ant
