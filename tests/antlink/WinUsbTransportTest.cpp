// The WinUSB path through a table of fake system calls: which devices it
// takes, opening, its pipes, and reads and writes with the stick pulled out
// half-way. Wine presents no WinUSB device, so this is where the path is
// tested; the calls into SetupAPI and winusb.dll themselves need a stick.

#include "antlink/WinUsbTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "antlink/ANTDEFINES.h"

using namespace fota;
using namespace fota::ant;

namespace {

// Stands in for SetupAPI and winusb.dll through winusb::Api. The lambdas capture `this`, so this
// object must outlive the Api and any transport built from it. Each call of interest is logged as
// a short text in `calls`.
struct FakeSystem {
    std::vector<winusb::Device> devices;
    // One bulk IN and one bulk OUT pipe by default, enough for open to succeed.
    std::vector<winusb::Pipe> pipes = {{winusb::kPipeBulk, 0x81, 64},
                                       {winusb::kPipeBulk, 0x01, 64}};
    // When set, open fails, reporting the device as busy along with an error text.
    bool busy = false;
    // A -1 at the front also makes the fake write fail, so one scripted unplug ends both
    // directions.
    std::deque<long> reads;   // results of reads: >0 bytes, kTimedOut, -1; empty: time-out
    bool blockReads = false;  // reads wait until aborted
    std::vector<std::string> calls;
    // Guards abortedIn, and `calls` in the blocking read, between the reading thread and the
    // thread that closes.
    std::mutex lock;
    std::condition_variable aborted;
    bool abortedIn = false;
    // Only its address matters: open hands it out as the device handle.
    int stick = 0;  // what open hands out

    winusb::Api api() {
        winusb::Api a;
        a.listDevices = [this] { return devices; };
        a.open = [this](const std::string& path, std::string* error, bool* isBusy) -> void* {
            calls.push_back("open " + path);
            if (busy) {
                *isBusy = true;
                *error = "Access is denied.";
                return nullptr;
            }
            return &stick;
        };
        a.pipes = [this](void*, std::vector<winusb::Pipe>* out) {
            *out = pipes;
            return true;
        };
        a.setTimeout = [this](void*, std::uint8_t pipe, std::uint32_t ms) {
            calls.push_back("timeout " + std::to_string(pipe) + " " + std::to_string(ms));
            return true;
        };
        // In blocking mode the read logs itself, waits under the lock until abort sets abortedIn,
        // then fails with -1. Otherwise it pops one scripted result and, for a positive count,
        // fills min(count, size) bytes with 'x'.
        a.read = [this](void*, std::uint8_t, std::uint8_t* bytes, std::uint32_t size) -> long {
            std::unique_lock g(lock);
            if (blockReads) {
                calls.push_back("read");
                aborted.wait(g, [&] { return abortedIn; });
                return -1;
            }
            if (reads.empty()) {
                return winusb::kTimedOut;
            }
            const long r = reads.front();
            reads.pop_front();
            if (r > 0) {
                std::fill_n(bytes, std::min<std::size_t>(r, size), 'x');
            }
            return r;
        };
        a.write = [this](void*, std::uint8_t pipe, const std::uint8_t*,
                         std::uint32_t size) -> long {
            calls.push_back("write " + std::to_string(pipe) + " " + std::to_string(size));
            // The write takes every byte unless the next scripted read is -1, which models a stick
            // already gone.
            return reads.empty() || reads.front() != -1 ? static_cast<long>(size) : -1;
        };
        // Sets the flag under the lock before notifying, so a reader waiting in the predicate loop
        // cannot miss the wake-up.
        a.abort = [this](void*, std::uint8_t pipe) {
            std::lock_guard g(lock);
            calls.push_back("abort " + std::to_string(pipe));
            abortedIn = true;
            aborted.notify_all();
        };
        a.close = [this](void*) { calls.push_back("close"); };
        return a;
    }
};

// Every device built here carries the Dynastream vendor id; the other maker's case spells out its
// own.
winusb::Device device(std::uint16_t product, const char* service, const char* path) {
    return {USB_VENDOR_DYNASTREAM, product, service, path};
}

// The cases show what is taken: the Dynastream vendor, the products ANTUSB2 and ANTUSB_M (not
// ANTUSB1), and a service named WinUSB in any case, since "WINUSB" is found too.
TEST(WinUsb, TakesTheNewerSticksWhoseDriverIsWinUsb) {
    struct Case {
        const char* what;
        std::vector<winusb::Device> devices;
        std::vector<std::string> found;
    } cases[] = {
        {"no stick", {}, {}},
        {"a stick without driver", {device(USB_PRODUCT_ANTUSB_M, "", "p1")}, {}},
        {"a stick with libusb-win32 (its own path)",
         {device(USB_PRODUCT_ANTUSB_M, "libusb0", "p1")},
         {}},
        {"the older stick (its COM port)", {device(USB_PRODUCT_ANTUSB1, "WinUSB", "p1")}, {}},
        {"two sticks",
         {device(USB_PRODUCT_ANTUSB2, "WinUSB", "p1"),
          device(USB_PRODUCT_ANTUSB_M, "WINUSB", "p2")},
         {"p1", "p2"}},
        {"another maker's device", {{0x1234, USB_PRODUCT_ANTUSB_M, "WinUSB", "p1"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        sys.devices = c.devices;
        const winusb::Api api = sys.api();
        std::vector<std::string> found;
        for (const WinUsbStick& s : findWinUsbSticks(api)) {
            found.push_back(s.path);
        }
        EXPECT_EQ(found, c.found);
        RealClock clock;
        // Opening stick number 0 must succeed exactly when at least one stick was found. Otherwise
        // the error reports a count of 0.
        const OpenedTransport opened = WinUsbTransport::open(clock, api, 0);
        EXPECT_EQ(opened.transport != nullptr, !c.found.empty()) << opened.error;
        if (c.found.empty()) {
            EXPECT_EQ(opened.error,
                      "no ANT USB stick number 0 found (WinUSB: 0 stick(s) 0fcf:1008 or "
                      "0fcf:1009)");
        }
    }
}

TEST(WinUsb, OpensTheChosenStickWithItsBulkPipes) {
    FakeSystem sys;
    sys.devices = {device(USB_PRODUCT_ANTUSB2, "WinUSB", "p1"),
                   device(USB_PRODUCT_ANTUSB_M, "WinUSB", "p2")};
    // An interrupt pipe (type 3) comes first, then bulk OUT 0x02 and bulk IN 0x82. The expected
    // "timeout 130 100" shows that the bulk IN pipe was chosen, since 0x82 is 130, and given 100
    // ms. The write "write 2 5" goes to OUT pipe 2 with the 5-byte message.
    sys.pipes = {{3, 0x83, 8}, {winusb::kPipeBulk, 0x02, 64}, {winusb::kPipeBulk, 0x82, 64}};
    const winusb::Api api = sys.api();
    RealClock clock;
    // Index 1 takes the second listed stick, p2, whose product shows as 1009 in the description.
    OpenedTransport opened = WinUsbTransport::open(clock, api, 1);
    ASSERT_TRUE(opened.transport) << opened.error;
    EXPECT_EQ(opened.transport->description(), "USB 0fcf:1009 (WinUSB, p2)");
    const std::uint8_t message[] = {0xA4, 0x01, 0x4A, 0x00, 0xEF};
    EXPECT_TRUE(opened.transport->write(message));
    opened.transport.reset();
    EXPECT_EQ(sys.calls,
              (std::vector<std::string>{"open p2", "timeout 130 100", "write 2 5", "close"}));
}

TEST(WinUsb, AStickThatCannotBeUsedSaysWhy) {
    struct Case {
        const char* what;
        bool busy;
        std::vector<winusb::Pipe> pipes;
        std::string error;
    } cases[] = {
        {"in use",
         true,
         {},
         "cannot open USB 0fcf:1009 (WinUSB, p1): in use by another program (close it)"},
        {"an endpoint missing",
         false,
         {{winusb::kPipeBulk, 0x81, 64}},
         "cannot use USB 0fcf:1009 (WinUSB, p1): its interface has no bulk IN and OUT pipes: it is "
         "not an ANT stick the program knows"},
        {"interrupt pipes only",
         false,
         {{3, 0x81, 64}, {3, 0x01, 64}},
         "cannot use USB 0fcf:1009 (WinUSB, p1): its interface has no bulk IN and OUT pipes: it is "
         "not an ANT stick the program knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        sys.devices = {device(USB_PRODUCT_ANTUSB_M, "WinUSB", "p1")};
        sys.busy = c.busy;
        sys.pipes = c.pipes;
        const winusb::Api api = sys.api();
        RealClock clock;
        const OpenedTransport opened = WinUsbTransport::open(clock, api, 0);
        EXPECT_FALSE(opened.transport);
        EXPECT_EQ(opened.error, c.error);
        // A busy stick fails at open, so open is the last call. A stick with unusable pipes was
        // opened, so it must be closed again.
        EXPECT_EQ(sys.calls.back(), c.busy ? "open p1" : "close");
    }
}

TEST(WinUsb, AReadFailingMidTransferIsAStickPulledOut) {
    FakeSystem sys;
    sys.devices = {device(USB_PRODUCT_ANTUSB_M, "WinUSB", "p1")};
    const winusb::Api api = sys.api();
    RealClock clock;
    OpenedTransport opened = WinUsbTransport::open(clock, api, 0);
    ASSERT_TRUE(opened.transport) << opened.error;
    // Traced against the 4-byte buffer: the time-out is waited through, and the 6 bytes arrive as
    // 4 then 2. The 0 is passed over before the 3, and the -1 ends the line. The 5 left queued is
    // never read.
    sys.reads = {winusb::kTimedOut, 6, 0, 3, -1, 5};
    std::stop_source stop;
    std::uint8_t buffer[4];
    std::vector<long> got;
    for (int i = 0; i < 4; ++i) {
        got.push_back(opened.transport->read(buffer, stop.get_token()));
    }
    EXPECT_EQ(got, (std::vector<long>{4, 2, 3, -1}));
    // Once lost, the line stays lost. The write fails even though the fake write would succeed
    // here, since the front of `reads` is 5, not -1.
    EXPECT_EQ(opened.transport->read(buffer, stop.get_token()), -1);
    EXPECT_FALSE(opened.transport->write(buffer));
}

TEST(WinUsb, CloseAbortsAPendingReadAndADeadlineEndsOne) {
    FakeSystem sys;
    sys.devices = {device(USB_PRODUCT_ANTUSB_M, "WinUSB", "p1")};
    const winusb::Api api = sys.api();
    RealClock clock;
    OpenedTransport opened = WinUsbTransport::open(clock, api, 0);
    ASSERT_TRUE(opened.transport) << opened.error;
    std::stop_source stop;
    std::uint8_t buffer[4];
    // A deadline of now with nothing queued: the fake reports a time-out and the read returns 0,
    // not -1.
    EXPECT_EQ(opened.transport->read(buffer, stop.get_token(), clock.now()), 0);

    {
        // Changed under the lock because the closer thread reads `calls`. Clearing it lets the
        // closer wait for a fresh "read" entry.
        std::lock_guard g(sys.lock);
        sys.blockReads = true;
        sys.calls.clear();
    }
    // Closed only once the read waits inside the system call.
    std::thread closer([&] {
        // Spins until the reader is blocked inside the fake read, so close() really has a pending
        // read to abort.
        while (true) {
            std::this_thread::yield();
            std::lock_guard g(sys.lock);
            if (!sys.calls.empty() && sys.calls.back() == "read") {
                break;
            }
        }
        opened.transport->close();
    });
    EXPECT_EQ(opened.transport->read(buffer, stop.get_token()), -1);
    closer.join();
    // 129 is 0x81, the default bulk IN pipe, so close aborted the very pipe the read was waiting
    // on.
    EXPECT_EQ(sys.calls.back(), "abort 129");
}

}  // namespace
