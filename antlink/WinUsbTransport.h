#pragma once
// An ANT USB stick whose driver is WinUSB (a stick switched to it by hand,
// for example with the Zadig tool). The device is found through SetupAPI
// (present USB devices whose driver service is WinUSB), opened with
// CreateFile and WinUsb_Initialize; its bulk pipes come from
// WinUsb_QueryPipe. Reads wait at most 100 ms each (the IN pipe's
// PIPE_TRANSFER_TIMEOUT), so a stop request or a deadline ends them soon, and
// close() aborts a pending read at once; a time-out is no error, any other
// failed read means the stick was pulled out.
//
// Every system call goes through a table (winusb::Api), so that the
// transport is tested with fake ones; the program takes winusb::systemApi()
// (SetupAPI, kernel32 and winusb.dll loaded at run time; WinUsbSystem.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "antlink/ByteTransport.h"
#include "antlink/TransportOpener.h"

namespace fota::ant {

namespace winusb {

inline constexpr int kPipeBulk = 2;  // USBD_PIPE_TYPE's bulk pipes

struct Device {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string service;  // the driver's service name: "WinUSB" for ours
    std::string path;     // the device interface path for CreateFile
};

struct Pipe {
    int type = 0;
    std::uint8_t id = 0;
    std::uint16_t maxPacket = 0;
};

// Result of a read with nothing in the time-out.
inline constexpr long kTimedOut = -2;

struct Api {
    // The present USB devices with an ANT stick's ids, whatever their driver.
    std::function<std::vector<Device>()> listDevices;
    // CreateFile + WinUsb_Initialize; null with *error set on failure.
    std::function<void*(const std::string& path, std::string* error, bool* busy)> open;
    // The pipes of the first interface (WinUsb_QueryInterfaceSettings and
    // WinUsb_QueryPipe); false when it cannot be asked.
    std::function<bool(void* stick, std::vector<Pipe>* pipes)> pipes;
    // WinUsb_SetPipePolicy(PIPE_TRANSFER_TIMEOUT).
    std::function<bool(void* stick, std::uint8_t pipe, std::uint32_t ms)> setTimeout;
    // WinUsb_ReadPipe: bytes read, kTimedOut, or -1 when the pipe failed.
    std::function<long(void* stick, std::uint8_t pipe, std::uint8_t* bytes, std::uint32_t size)>
        read;
    // WinUsb_WritePipe: bytes written, or -1.
    std::function<long(void* stick, std::uint8_t pipe, const std::uint8_t* bytes,
                       std::uint32_t size)>
        write;
    // WinUsb_AbortPipe: ends a pending read or write on the pipe.
    std::function<void(void* stick, std::uint8_t pipe)> abort;
    // WinUsb_Free + CloseHandle.
    std::function<void(void* stick)> close;
};

// The system's: null when winusb.dll cannot be loaded (*why says so).
const Api* systemApi(std::string* why);

}  // namespace winusb

struct WinUsbStick {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string path;
};

// The sticks 0fcf:1008 and 0fcf:1009 whose driver is WinUSB, in the
// system's order.
std::vector<WinUsbStick> findWinUsbSticks(const winusb::Api& api);

class WinUsbTransport final : public ByteTransport {
public:
    // Stick number `index` of findWinUsbSticks, or why not.
    static OpenedTransport open(Clock& clock, const winusb::Api& api, unsigned index);

    ~WinUsbTransport() override;
    WinUsbTransport(const WinUsbTransport&) = delete;
    WinUsbTransport& operator=(const WinUsbTransport&) = delete;

    bool write(std::span<const std::uint8_t> bytes) override;
    long read(std::span<std::uint8_t> buffer, std::stop_token stop,
              Duration deadline = kForever) override;
    void close() override;
    std::string description() const override { return name_; }

private:
    WinUsbTransport(Clock& clock, const winusb::Api& api, void* stick, std::uint8_t in,
                    std::uint8_t out, std::uint16_t maxPacketIn, std::string name);

    Clock& clock_;
    const winusb::Api& api_;
    void* stick_;
    std::uint8_t in_;
    std::uint8_t out_;
    std::string name_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> failed_{false};
    std::vector<std::uint8_t> inBuffer_;  // reader thread only
    std::vector<std::uint8_t> pending_;   // read from the stick, not yet handed out
};

}  // namespace fota::ant
