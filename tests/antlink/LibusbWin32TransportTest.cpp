// The libusb-win32 path through a table of fake DLL functions: the walk over
// buses and devices, the endpoints, opening, and reads and writes with the
// stick pulled out half-way. (The real DLL's layout and loading are checked
// under Wine with a stand-in libusb0.dll: scripts/test-windows.sh.)

#include "antlink/LibusbWin32Transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <list>
#include <thread>

#include "antlink/ANTDEFINES.h"

using namespace fota;
using namespace fota::ant;

namespace {

constexpr int kIo = -5;  // any failure but a time-out

// One fake USB device on a fake bus.
struct FakeDevice {
    // Each fake device starts as a Dynastream stick of the M product; add() replaces the product
    // and copies this vendor into the device descriptor.
    std::uint16_t vendor = USB_VENDOR_DYNASTREAM;
    std::uint16_t product = USB_PRODUCT_ANTUSB_M;
    // The interface descriptor points into this vector's storage, so it must not grow or be
    // replaced after add().
    std::vector<libusb0::EndpointDescriptor> endpoints;
    libusb0::InterfaceDescriptor alt{};
    libusb0::Interface interface {};
    libusb0::ConfigDescriptor config{};
    libusb0::Device device{};
};

// Builds a bulk endpoint (USB transfer type 0x02) with 64-byte packets; the address's high bit
// marks IN, so 0x81 is IN and 0x01 is OUT.
libusb0::EndpointDescriptor bulk(std::uint8_t address) {
    libusb0::EndpointDescriptor e{};
    e.bLength = 7;
    e.bEndpointAddress = address;
    e.bmAttributes = 0x02;
    e.wMaxPacketSize = 64;
    return e;
}

// What the fake DLL holds and what it was asked.
struct FakeDll {
    // The descriptors and the bus chain hold pointers into each FakeDevice, so a list is used
    // because adding a device moves none of the others.
    std::list<FakeDevice> devices;  // stable addresses
    libusb0::Bus bus{};
    // The fake bulk read takes these front first; once the queue is empty every read times out.
    std::deque<int> reads;  // results of bulk reads: >0 bytes ('x'), 0, or an error
    int writeResult = 0;    // 0: the whole buffer
    int claimResult = 0;
    // Records each call in order, so tests can check the sequence of open, configure, claim, I/O,
    // release and close.
    std::vector<std::string> calls;  // "open 1", "claim 0", "write 0x01 5", ...
    libusb0::Device* opened = nullptr;

    // Wires device to config to interface to alt setting to endpoints: one configuration with
    // value 1, one interface, one alt setting.
    void add(std::uint16_t product, std::vector<libusb0::EndpointDescriptor> endpoints,
             const char* filename) {
        FakeDevice& d = devices.emplace_back();
        d.product = product;
        d.endpoints = std::move(endpoints);
        d.alt.bNumEndpoints = static_cast<std::uint8_t>(d.endpoints.size());
        d.alt.endpoint = d.endpoints.data();
        d.interface.altsetting = &d.alt;
        d.interface.num_altsetting = 1;
        d.config.bNumInterfaces = 1;
        d.config.bConfigurationValue = 1;
        d.config.interface = &d.interface;
        d.device.descriptor.idVendor = d.vendor;
        d.device.descriptor.idProduct = product;
        d.device.descriptor.bNumConfigurations = 1;
        d.device.config = &d.config;
        // The Device was value-initialised, so copying one byte short of the buffer keeps a
        // terminating zero even when a name is cut.
        std::strncpy(d.device.filename, filename, sizeof d.device.filename - 1);
    }
    // Must run after the last add(): it rebuilds the doubly linked device chain in list order,
    // with bus.devices as its head.
    void link() {
        std::strcpy(bus.dirname, "bus-0");
        libusb0::Device* prev = nullptr;
        bus.devices = nullptr;
        for (FakeDevice& d : devices) {
            d.device.prev = prev;
            d.device.next = nullptr;
            d.device.bus = &bus;
            (prev != nullptr ? prev->next : bus.devices) = &d.device;
            prev = &d.device;
        }
    }
};

// The API table's lambdas capture nothing, so they reach the fake through this pointer; the
// fixture sets it, and the first test re-points it for each case.
FakeDll* dll = nullptr;

// The handle is the Device pointer itself; the fake functions never dereference it.
libusb0::DevHandle* handleOf(libusb0::Device* d) {
    return reinterpret_cast<libusb0::DevHandle*>(d);
}

// Aggregate initialisation binds these lambdas by position to libusb0::Api's fields in declaration
// order.
const libusb0::Api kFakeApi = {
    [] {},
    [] { return 1; },
    [] { return 1; },
    []() -> libusb0::Bus* { return dll->devices.empty() ? nullptr : &dll->bus; },
    [](libusb0::Device* d) {
        dll->calls.push_back(std::string("open ") + d->filename);
        dll->opened = d;
        return handleOf(d);
    },
    [](libusb0::DevHandle*) {
        dll->calls.push_back("close");
        return 0;
    },
    [](libusb0::DevHandle*, int c) {
        dll->calls.push_back("configuration " + std::to_string(c));
        return 0;
    },
    [](libusb0::DevHandle*, int i) {
        dll->calls.push_back("claim " + std::to_string(i));
        return dll->claimResult;
    },
    [](libusb0::DevHandle*, int i) {
        dll->calls.push_back("release " + std::to_string(i));
        return 0;
    },
    [](libusb0::DevHandle*, int ep, char*, int size, int) {
        dll->calls.push_back("write " + std::to_string(ep) + " " + std::to_string(size));
        // A zero writeResult means the whole buffer was written, so the requested size comes back.
        return dll->writeResult == 0 ? size : dll->writeResult;
    },
    [](libusb0::DevHandle*, int ep, char* bytes, int size, int) {
        // Only endpoint 0x81 reads; any other IN endpoint fails with kIo.
        if (ep != 0x81) {
            return kIo;
        }
        if (dll->reads.empty()) {
            return libusb0::kTimedOut;
        }
        // A positive result fills at most the requested size with 'x', yet the count comes back
        // unclipped.
        const int r = dll->reads.front();
        dll->reads.pop_front();
        if (r > 0) {
            std::memset(bytes, 'x', static_cast<std::size_t>(std::min(r, size)));
        }
        return r;
    },
    []() -> char* {
        // Static storage keeps the returned pointer valid after the call.
        static char text[] = "fake error";
        return text;
    },
};

class LibusbWin32 : public ::testing::Test {
protected:
    LibusbWin32() { dll = &fake; }
    ~LibusbWin32() override { dll = nullptr; }
    FakeDll fake;
    RealClock clock;
};

TEST_F(LibusbWin32, FindsTheNewerSticksOnTheBusesAndSaysWhichCannotBeUsed) {
    struct Case {
        const char* what;
        std::function<void(FakeDll&)> plug;
        // Each entry is the stick's location, such as "bus-0, first".
        std::vector<std::string> found;  // location, and " !" when it has a problem
    } cases[] = {
        {"no bus at all", [](FakeDll&) {}, {}},
        {"other devices and the older stick (reached through its COM port)",
         [](FakeDll& f) {
             // The older product is not found even under the Dynastream vendor, and neither is the
             // unknown product 0x1010.
             f.add(USB_PRODUCT_ANTUSB1, {bulk(0x81), bulk(0x01)}, "older");
             f.devices.back().device.descriptor.idVendor = USB_VENDOR_DYNASTREAM;
             f.add(0x1010, {bulk(0x81), bulk(0x01)}, "other");
         },
         {}},
        {"two sticks",
         [](FakeDll& f) {
             f.add(USB_PRODUCT_ANTUSB2, {bulk(0x81), bulk(0x01)}, "first");
             // Endpoint order does not matter: OUT comes before IN 0x82 here.
             f.add(USB_PRODUCT_ANTUSB_M, {bulk(0x01), bulk(0x82)}, "second");
         },
         {"bus-0, first", "bus-0, second"}},
        {"an endpoint missing",
         [](FakeDll& f) { f.add(USB_PRODUCT_ANTUSB_M, {bulk(0x81)}, "half"); },
         {"bus-0, half !"}},
        {"an interrupt endpoint is no bulk one",
         [](FakeDll& f) {
             auto e = bulk(0x01);
             e.bmAttributes = 0x03;
             f.add(USB_PRODUCT_ANTUSB_M, {bulk(0x81), e}, "interrupt");
         },
         {"bus-0, interrupt !"}},
        {"no configuration",
         [](FakeDll& f) {
             f.add(USB_PRODUCT_ANTUSB_M, {bulk(0x81), bulk(0x01)}, "bare");
             f.devices.back().device.config = nullptr;
         },
         {"bus-0, bare !"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDll f;
        // Each case gets a fresh FakeDll, so calls and devices from earlier cases do not carry
        // over.
        dll = &f;
        c.plug(f);
        f.link();
        std::vector<std::string> found;
        for (const Libusb0Stick& s : findLibusb0Sticks(kFakeApi)) {
            found.push_back(s.location + (s.problem.empty() ? "" : " !"));
        }
        EXPECT_EQ(found, c.found);
        const OpenedTransport opened = LibusbWin32Transport::open(clock, kFakeApi, 0);
        // Opening stick 0 succeeds only when a stick was found and the first one has no problem.
        EXPECT_EQ(opened.transport != nullptr, !c.found.empty() && c.found[0].back() != '!')
            << opened.error;
        if (c.found.empty()) {
            EXPECT_EQ(opened.error,
                      "no ANT USB stick number 0 found (libusb-win32: 0 stick(s) 0fcf:1008 or "
                      "0fcf:1009)");
        } else if (!opened.transport) {
            EXPECT_NE(opened.error.find("has no bulk IN and OUT endpoints"), std::string::npos)
                << opened.error;
        }
    }
}

TEST_F(LibusbWin32, OpensTheChosenStickWithItsEndpoints) {
    // Index 1 selects the second device, whose OUT endpoint 0x02 and IN endpoint 0x83 differ from
    // the first's.
    fake.add(USB_PRODUCT_ANTUSB2, {bulk(0x81), bulk(0x01)}, "first");
    fake.add(USB_PRODUCT_ANTUSB_M, {bulk(0x02), bulk(0x83)}, "second");
    fake.link();
    OpenedTransport opened = LibusbWin32Transport::open(clock, kFakeApi, 1);
    ASSERT_TRUE(opened.transport) << opened.error;
    EXPECT_EQ(opened.transport->description(), "USB 0fcf:1009 (libusb-win32, bus-0, second)");
    const std::uint8_t message[] = {0xA4, 0x01, 0x4A, 0x00, 0xEF};
    EXPECT_TRUE(opened.transport->write(message));
    // Destroying the transport releases interface 0 and then closes, as the last two calls show.
    opened.transport.reset();
    // "write 2 5" shows the five-byte message went to OUT endpoint 2.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open second", "configuration 1", "claim 0",
                                                    "write 2 5", "release 0", "close"}));
}

TEST_F(LibusbWin32, AClaimThatFailsSaysSoAndClosesTheStick) {
    fake.add(USB_PRODUCT_ANTUSB_M, {bulk(0x81), bulk(0x01)}, "busy");
    fake.link();
    // A failing claim's error carries the DLL's last-error text, and the handle is still closed.
    fake.claimResult = -16;
    const OpenedTransport opened = LibusbWin32Transport::open(clock, kFakeApi, 0);
    EXPECT_FALSE(opened.transport);
    EXPECT_EQ(opened.error,
              "cannot use USB 0fcf:1009 (libusb-win32, bus-0, busy): cannot claim interface 0 "
              "(is another program using the stick?): fake error");
    EXPECT_EQ(fake.calls.back(), "close");
}

// Time-outs are no error; any other failed read is the stick pulled out,
// after which reads and writes fail for good.
TEST_F(LibusbWin32, AReadFailingMidTransferIsAStickPulledOut) {
    fake.add(USB_PRODUCT_ANTUSB_M, {bulk(0x81), bulk(0x01)}, "stick");
    fake.link();
    OpenedTransport opened = LibusbWin32Transport::open(clock, kFakeApi, 0);
    ASSERT_TRUE(opened.transport) << opened.error;
    ByteTransport& line = *opened.transport;
    // Traced with a four-byte buffer: the time-out is skipped, 10 gives 4, 4, 2, the 0 and the
    // time-out are skipped, 7 gives 4, 3, and kIo gives -1, so the final 5 is never handed out.
    fake.reads = {libusb0::kTimedOut, 10, 0, libusb0::kTimedOut, 7, kIo, 5};
    std::stop_source stop;
    std::uint8_t buffer[4];
    std::vector<long> got;
    for (int i = 0; i < 6; ++i) {
        got.push_back(line.read(buffer, stop.get_token()));
    }
    EXPECT_EQ(got, (std::vector<long>{4, 4, 2, 4, 3, -1}));
    // Once the stick is taken as pulled out, later reads keep returning -1.
    EXPECT_EQ(line.read(buffer, stop.get_token()), -1);
    const std::uint8_t message[] = {0xA4, 0x00, 0x00, 0xA4};
    EXPECT_FALSE(line.write(message));
}

TEST_F(LibusbWin32, ADeadlineOrCloseEndsAReadWithNothingComing) {
    fake.add(USB_PRODUCT_ANTUSB_M, {bulk(0x81), bulk(0x01)}, "stick");
    fake.link();
    OpenedTransport opened = LibusbWin32Transport::open(clock, kFakeApi, 0);
    ASSERT_TRUE(opened.transport) << opened.error;
    std::stop_source stop;
    std::uint8_t buffer[4];
    // With the read queue empty, a deadline of now ends the read with 0 rather than an error.
    EXPECT_EQ(opened.transport->read(buffer, stop.get_token(), clock.now()), 0);
    stop.request_stop();
    // A stop already requested also ends the read with 0.
    EXPECT_EQ(opened.transport->read(buffer, stop.get_token()), 0);

    std::stop_source never;
    // A close() from another thread ends a read that no stop or deadline would end, and it reports
    // -1.
    std::thread closer([&] { opened.transport->close(); });
    EXPECT_EQ(opened.transport->read(buffer, never.get_token()), -1);
    closer.join();
    // After close, a write fails, and the fake write is also set to fail.
    fake.writeResult = kIo;
    EXPECT_FALSE(opened.transport->write(buffer));
}

}  // namespace
