#pragma once
// An ANT USB stick reached through libusb-win32 (libusb0.dll): the driver
// Windows installs for the sticks 0fcf:1008 and 0fcf:1009. They speak the
// ANT serial protocol straight over their bulk endpoints.
//
// The stick is opened with configuration 1 and interface 0 claimed; the bulk
// IN and OUT endpoints come from that interface's descriptor. Reads wait in
// slices of at most 100 ms (the DLL's read time-out), so close(), a stop
// request or a deadline ends them soon; a time-out is no error, any other
// failed read means the stick was pulled out (read returns -1 from then on).
// A write hands over a whole message in one transfer.
//
// The DLL's functions come as a table (libusb0::Api), so that tests can give
// fake ones; the program takes libusb0::loadLibusb0's.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "antlink/ByteTransport.h"
#include "antlink/Libusb0.h"
#include "antlink/TransportOpener.h"

namespace fota::ant {

struct Libusb0Stick {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string location;  // "bus-0, \\.\libusb0-0001--0x0fcf-0x1009"
    std::string problem;   // empty when usable
};

// The ANT sticks 0fcf:1008 and 0fcf:1009 on the DLL's buses, in its order
// (usb_find_busses and usb_find_devices are called first).
std::vector<Libusb0Stick> findLibusb0Sticks(const libusb0::Api& api);

class LibusbWin32Transport final : public ByteTransport {
public:
    // Stick number `index` of findLibusb0Sticks, or why not.
    static OpenedTransport open(Clock& clock, const libusb0::Api& api, unsigned index);

    ~LibusbWin32Transport() override;
    LibusbWin32Transport(const LibusbWin32Transport&) = delete;
    LibusbWin32Transport& operator=(const LibusbWin32Transport&) = delete;

    bool write(std::span<const std::uint8_t> bytes) override;
    long read(std::span<std::uint8_t> buffer, std::stop_token stop,
              Duration deadline = kForever) override;
    void close() override;
    std::string description() const override { return name_; }

private:
    struct Endpoints {
        int interface = 0;
        std::uint8_t in = 0;
        std::uint8_t out = 0;
        int maxPacketIn = 64;
    };
    LibusbWin32Transport(Clock& clock, const libusb0::Api& api, libusb0::DevHandle* handle,
                         Endpoints endpoints, std::string name);

    Clock& clock_;
    const libusb0::Api& api_;
    libusb0::DevHandle* handle_;
    Endpoints ep_;
    std::string name_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> failed_{false};
    std::vector<std::uint8_t> inBuffer_;  // reader thread only
    std::vector<std::uint8_t> pending_;   // read from the stick, not yet handed out
};

}  // namespace fota::ant
