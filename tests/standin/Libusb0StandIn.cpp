// A stand-in for libusb0.dll, the libusb-win32 0.1 library that Windows puts
// beside the driver of the ANT sticks 0fcf:1008 and 0fcf:1009. Test code
// only: the Windows test script puts it beside a copy of fota-cli.exe, which
// then finds one stick, 0fcf:1009, on one bus. Behind it is the simulated
// stick with its trainer, in this process, on the machine's clock.
//
// Its structures are declared here on their own, not taken from the
// program's declarations, so that a layout mistake on either side shows as a
// failure of the test runs.
//
// Environment:
//   FOTA_STANDIN_SIM      options of the simulated trainer and its faults, as
//                         fota-sim takes them ("--version 129")
//   FOTA_STANDIN_UNPLUG   a file; once it exists every read and write fails,
//                         as with a stick pulled out

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "antlink/InProcessTransport.h"
#include "platform/Clock.h"
#include "sim/SimOptions.h"
#include "sim/Simulator.h"

namespace {

// The library's own structures, byte-packed; paths of 512 characters.
constexpr int kPath = 512;

struct __attribute__((packed)) SbEndpoint {
    unsigned char length, type, address, attributes;
    unsigned short maxPacket;
    unsigned char interval, refresh, synchAddress;
    unsigned char* extra;
    int extraLength;
};

struct __attribute__((packed)) SbAltSetting {
    unsigned char length, type, number, alternate, endpointCount, klass, subClass, protocol,
        nameIndex;
    SbEndpoint* endpoints;
    unsigned char* extra;
    int extraLength;
};

struct __attribute__((packed)) SbInterface {
    SbAltSetting* settings;
    int settingCount;
};

struct __attribute__((packed)) SbConfig {
    unsigned char length, type;
    unsigned short totalLength;
    unsigned char interfaceCount, value, nameIndex, attributes, maxPower;
    SbInterface* interfaces;
    unsigned char* extra;
    int extraLength;
};

struct __attribute__((packed)) SbDescriptor {
    unsigned char length, type;
    unsigned short usb;
    unsigned char klass, subClass, protocol, maxPacket0;
    unsigned short vendor, product, release;
    unsigned char manufacturer, productName, serial, configCount;
};

struct SbBus;

struct __attribute__((packed)) SbDevice {
    SbDevice* next;
    SbDevice* prev;
    char filename[kPath];
    SbBus* bus;
    SbDescriptor descriptor;
    SbConfig* configs;
    void* dev;
    unsigned char number;
    unsigned char childCount;
    SbDevice** children;
};

struct __attribute__((packed)) SbBus {
    SbBus* next;
    SbBus* prev;
    char dirname[kPath];
    SbDevice* devices;
    unsigned int location;  // `unsigned long`: 32 bits on Windows
    SbDevice* root;
};

constexpr int kIn = 0x81;
constexpr int kOut = 0x01;
constexpr int kTimedOut = -116;
constexpr int kIoError = -5;
constexpr int kInvalid = -22;
constexpr int kBusy = -16;

using namespace fota;

// Everything the library holds; made once and never freed (its threads may
// still run while the process ends).
struct StandIn {
    SbEndpoint endpoints[2]{};
    SbAltSetting setting{};
    SbInterface interface {};
    SbConfig config{};
    SbDevice device{};
    SbBus bus{};

    std::mutex lock;
    std::string lastError = "no error";
    bool claimed = false;
    std::string unplugFile;
    std::unique_ptr<RealClock> clock;
    std::unique_ptr<ant::InProcessLine> line;
    std::unique_ptr<sim::Simulator> simulator;

    StandIn() {
        endpoints[0] = {7, 5, kIn, 0x02, 64, 0, 0, 0, nullptr, 0};
        endpoints[1] = {7, 5, kOut, 0x02, 64, 0, 0, 0, nullptr, 0};
        setting = {9, 4, 0, 0, 2, 0xFF, 0, 0, 0, endpoints, nullptr, 0};
        interface = {&setting, 1};
        config = {9, 2, 32, 1, 1, 0, 0x80, 50, &interface, nullptr, 0};
        std::snprintf(device.filename, kPath, "\\\\.\\libusb0-0001--0x0fcf-0x1009");
        device.bus = &bus;
        device.descriptor = {18, 1, 0x0200, 0, 0, 0, 64, 0x0FCF, 0x1009, 0x0100, 1, 2, 3, 1};
        device.configs = &config;
        device.number = 1;
        std::snprintf(bus.dirname, kPath, "bus-0");
        bus.devices = &device;
        if (const char* file = std::getenv("FOTA_STANDIN_UNPLUG")) {
            unplugFile = file;
        }
    }

    bool unplugged() const {
        return !unplugFile.empty() &&
               ::GetFileAttributesA(unplugFile.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // The simulated stick, started at the first open; it lives on while the
    // program closes and opens it again, as a real stick does.
    bool start() {
        if (simulator) {
            return true;
        }
        sim::SimConfig simConfig;
        std::vector<std::string> args;
        if (const char* text = std::getenv("FOTA_STANDIN_SIM")) {
            std::istringstream words(text);
            for (std::string w; words >> w;) {
                args.push_back(w);
            }
        }
        sim::SimOptionReader reader(simConfig);
        sim::ArgWalker walk(args);
        while (!walk.done()) {
            std::optional<std::string> error;
            const std::string option = walk.next();
            if (!reader.read(option, walk, error) || error) {
                lastError = "FOTA_STANDIN_SIM: " + error.value_or("unknown option " + option);
                std::fprintf(stderr, "libusb0 stand-in: %s\n", lastError.c_str());
                return false;
            }
        }
        reader.finish();
        clock = std::make_unique<RealClock>();
        line = std::make_unique<ant::InProcessLine>(*clock);
        simulator = std::make_unique<sim::Simulator>(*clock, *line, simConfig);
        return true;
    }
};

StandIn& state() {
    static StandIn* s = new StandIn();
    return *s;
}

struct Handle {
    std::unique_ptr<ant::ByteTransport> end;
    bool claimed = false;
};

int fail(int code, const char* text) {
    std::lock_guard g(state().lock);
    state().lastError = text;
    return code;
}

}  // namespace

#define STANDIN_API extern "C" __declspec(dllexport)

STANDIN_API void __cdecl usb_init() {
    state();
}

STANDIN_API int __cdecl usb_find_busses() {
    return 1;
}

STANDIN_API int __cdecl usb_find_devices() {
    return 1;
}

STANDIN_API SbBus* __cdecl usb_get_busses() {
    return &state().bus;
}

STANDIN_API Handle* __cdecl usb_open(SbDevice* device) {
    StandIn& s = state();
    std::lock_guard g(s.lock);
    if (device != &s.device) {
        s.lastError = "usb_open: no such device";
        return nullptr;
    }
    if (s.unplugged()) {
        s.lastError = "usb_open: the device is gone";
        return nullptr;
    }
    if (!s.start()) {
        return nullptr;
    }
    auto* h = new Handle;
    h->end = s.line->programEnd();
    return h;
}

STANDIN_API int __cdecl usb_close(Handle* h) {
    if (h == nullptr) {
        return kInvalid;
    }
    if (h->claimed) {
        std::lock_guard g(state().lock);
        state().claimed = false;
    }
    h->end->close();
    delete h;
    return 0;
}

STANDIN_API int __cdecl usb_set_configuration(Handle* h, int configuration) {
    if (h == nullptr || configuration != 1) {
        return fail(kInvalid, "usb_set_configuration: no such configuration");
    }
    return 0;
}

STANDIN_API int __cdecl usb_claim_interface(Handle* h, int interface) {
    if (h == nullptr || interface != 0) {
        return fail(kInvalid, "usb_claim_interface: no such interface");
    }
    std::lock_guard g(state().lock);
    if (state().claimed && !h->claimed) {
        state().lastError = "usb_claim_interface: interface 0 is claimed already";
        return kBusy;
    }
    state().claimed = h->claimed = true;
    return 0;
}

STANDIN_API int __cdecl usb_release_interface(Handle* h, int interface) {
    if (h == nullptr || interface != 0 || !h->claimed) {
        return fail(kInvalid, "usb_release_interface: interface not claimed");
    }
    std::lock_guard g(state().lock);
    state().claimed = h->claimed = false;
    return 0;
}

STANDIN_API int __cdecl usb_bulk_write(Handle* h, int endpoint, char* bytes, int size,
                                       int /*timeout*/) {
    if (h == nullptr || endpoint != kOut || size < 0 || !h->claimed) {
        return fail(kInvalid, "usb_bulk_write: invalid argument");
    }
    if (state().unplugged() || !h->end->write({reinterpret_cast<const std::uint8_t*>(bytes),
                                               static_cast<std::size_t>(size)})) {
        return fail(kIoError, "usb_bulk_write: the device is gone");
    }
    return size;
}

STANDIN_API int __cdecl usb_bulk_read(Handle* h, int endpoint, char* bytes, int size, int timeout) {
    if (h == nullptr || endpoint != kIn || size <= 0 || !h->claimed) {
        return fail(kInvalid, "usb_bulk_read: invalid argument");
    }
    if (state().unplugged()) {
        return fail(kIoError, "usb_bulk_read: the device is gone");
    }
    Clock& clock = *state().clock;
    std::stop_source never;
    const long n =
        h->end->read({reinterpret_cast<std::uint8_t*>(bytes), static_cast<std::size_t>(size)},
                     never.get_token(), clock.now() + std::chrono::milliseconds(timeout));
    if (n > 0) {
        return static_cast<int>(n);
    }
    if (n == 0) {
        return fail(kTimedOut, "usb_bulk_read: timeout");
    }
    return fail(kIoError, "usb_bulk_read: the device is gone");
}

STANDIN_API char* __cdecl usb_strerror() {
    static char text[256];
    std::lock_guard g(state().lock);
    std::snprintf(text, sizeof text, "%s", state().lastError.c_str());
    return text;
}
