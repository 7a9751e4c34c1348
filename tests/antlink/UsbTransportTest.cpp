// The libusb line of an open stick, through its table of libusb calls: what a
// stalled endpoint, an unplugged stick and a broken transfer do to reads and
// writes, and what closing gives back.

#include "antlink/UsbTransport.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <deque>
#include <string>
#include <vector>

using namespace fota;
using namespace fota::ant;

namespace {

// Swaps libusb's calls for scripted functions so that a UsbTransport's reads, writes and close can
// be checked against the exact calls they make. Each test loads a FakeLibusb with a queue of
// transfer outcomes, and the fixture points the global `fake` at it. It then adopts a transport
// whose call table is kFakeCalls. Every fake function logs a short tag into `calls`, so a test
// compares the order of transfers, halt clears, release and close. The two constants are bulk
// endpoint addresses; bit 7 set marks the IN direction, as USB defines.
constexpr std::uint8_t kIn = 0x81;
constexpr std::uint8_t kOut = 0x01;

// One transfer's outcome: a libusb result and the bytes moved.
struct Step {
    // The libusb status handed back: 0 for success, a negative LIBUSB_ERROR code otherwise.
    int result;
    std::string data;  // read: bytes that arrive; write: taken when result is 0
};

// What the fake libusb does and saw. Function pointers cannot carry state:
// one scripted stick at a time.
struct FakeLibusb {
    // Consumed front first, one step per bulk transfer in either direction.
    std::deque<Step> steps;
    // Returned by every clear-halt call; a nonzero value makes the stall count as not cleared, as
    // the "cannot be cleared" case shows.
    int clearHaltResult = 0;
    std::vector<std::string> calls;
};
// Global because UsbCalls holds plain function pointers with no context. Only the UsbLine
// constructor sets it and its destructor clears it, so the fakes may run only inside a UsbLine
// test.
FakeLibusb* fake = nullptr;

// Logs the direction and pops one step. On success an IN transfer copies min(length, data size)
// bytes; for example, a 16-byte buffer and the step "abc" give n = 3. An OUT transfer reports the
// whole length as taken. On failure `transferred` stays 0.
int bulkTransfer(libusb_device_handle*, unsigned char endpoint, unsigned char* data, int length,
                 int* transferred, unsigned int) {
    fake->calls.push_back(endpoint == kIn ? "in" : "out");
    *transferred = 0;
    if (fake->steps.empty()) {
        return LIBUSB_ERROR_NO_DEVICE;  // script ran out: the test ends the line
    }
    const Step step = fake->steps.front();
    fake->steps.pop_front();
    if (step.result == 0) {
        const int n =
            endpoint == kIn ? std::min<int>(length, static_cast<int>(step.data.size())) : length;
        if (endpoint == kIn) {
            std::copy_n(step.data.begin(), n, data);
        }
        *transferred = n;
    }
    return step.result;
}
int clearHalt(libusb_device_handle*, unsigned char endpoint) {
    fake->calls.push_back(endpoint == kIn ? "clear-in" : "clear-out");
    return fake->clearHaltResult;
}
// The interface number is logged so that the close test can see it is the 2 given in UsbEndpoints.
int releaseInterface(libusb_device_handle*, int interface) {
    fake->calls.push_back("release(" + std::to_string(interface) + ")");
    return 0;
}
void closeHandle(libusb_device_handle*) {
    fake->calls.push_back("close");
}
void exitContext(libusb_context*) {
    fake->calls.push_back("exit");
}

const UsbCalls kFakeCalls{bulkTransfer, clearHalt, releaseInterface, closeHandle, exitContext};

class UsbLine : public ::testing::Test {
protected:
    UsbLine() { fake = &libusb; }
    ~UsbLine() override { fake = nullptr; }

    // The context is null, and the handle is the address of an int that the fakes never
    // dereference; each call builds a new transport over the current script.
    std::unique_ptr<UsbTransport> open() {
        return UsbTransport::adopt(
            clock, kFakeCalls, nullptr, reinterpret_cast<libusb_device_handle*>(&handleStandIn),
            UsbEndpoints{2, kIn, kOut, 64}, "USB 0fcf:1008 (bus 1, device 5)");
    }

    FakeLibusb libusb;
    RealClock clock;  // every fake transfer returns at once
    int handleStandIn = 0;
};

TEST_F(UsbLine, AFirstStallIsClearedOnceAndTheTransferGoesOn) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int clearHaltResult;
        long readResult;  // bytes, or -1 for a lost line
        std::vector<std::string> calls;
    } cases[] = {
        {"stall, then data", {{LIBUSB_ERROR_PIPE, ""}, {0, "abc"}}, 0, 3, {"in", "clear-in", "in"}},
        {"stall twice in a row: lost",
         {{LIBUSB_ERROR_PIPE, ""}, {LIBUSB_ERROR_PIPE, ""}},
         0,
         -1,
         {"in", "clear-in", "in"}},
        {"stall, idle, stall again: each cleared",
         {{LIBUSB_ERROR_PIPE, ""}, {LIBUSB_ERROR_TIMEOUT, ""}, {LIBUSB_ERROR_PIPE, ""}, {0, "x"}},
         0,
         1,
         {"in", "clear-in", "in", "in", "clear-in", "in"}},
        {"stall that cannot be cleared: lost",
         {{LIBUSB_ERROR_PIPE, ""}, {0, "abc"}},
         -1,
         -1,
         {"in", "clear-in"}},
        {"unplugged", {{LIBUSB_ERROR_NO_DEVICE, ""}}, 0, -1, {"in"}},
        {"broken transfer", {{LIBUSB_ERROR_IO, ""}}, 0, -1, {"in"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigns the member in place, so `fake` still points at it and needs no resetting between
        // cases.
        libusb = FakeLibusb{{c.steps.begin(), c.steps.end()}, c.clearHaltResult, {}};
        auto line = open();
        std::array<std::uint8_t, 16> buffer{};
        // A default stop_token has no stop state, so no stop can ever be requested during the
        // read.
        EXPECT_EQ(line->read(buffer, std::stop_token{}), c.readResult);
        EXPECT_EQ(libusb.calls, c.calls);
    }
}

TEST_F(UsbLine, AWriteGoesOnAfterAFirstStallAndFailsOnASecond) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool written;
        std::vector<std::string> calls;
    } cases[] = {
        {"stall, then taken",
         {{LIBUSB_ERROR_PIPE, ""}, {0, ""}},
         true,
         {"out", "clear-out", "out"}},
        {"stall twice in a row",
         {{LIBUSB_ERROR_PIPE, ""}, {LIBUSB_ERROR_PIPE, ""}},
         false,
         {"out", "clear-out", "out"}},
        {"unplugged", {{LIBUSB_ERROR_NO_DEVICE, ""}}, false, {"out"}},
        {"broken transfer", {{LIBUSB_ERROR_IO, ""}}, false, {"out"}},
    };
    const std::uint8_t message[] = {0xA4, 0x01, 0x4A, 0x00, 0xEF};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        libusb = FakeLibusb{{c.steps.begin(), c.steps.end()}, 0, {}};
        auto line = open();
        // write reports only success or failure, so the call log is what tells the stall cases
        // apart.
        EXPECT_EQ(line->write(message), c.written);
        EXPECT_EQ(libusb.calls, c.calls);
    }
}

TEST_F(UsbLine, ClosingGivesTheInterfaceBack) {
    // Destroying the transport is the close. The exact list also rules out an "exit" call, since
    // no context was adopted.
    open().reset();
    EXPECT_EQ(libusb.calls, (std::vector<std::string>{"release(2)", "close"}));
}

}  // namespace
