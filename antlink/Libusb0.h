#pragma once
// The libusb-win32 0.1 API as libusb0.dll exports it: the structures it hands
// out (byte-packed, path fields of 512 characters, `unsigned long` of 32 bits
// as on every Windows build) and the functions the program calls, cdecl.
// Declared here from the API's public documentation; the program has no
// build-time dependency on the DLL: loadLibusb0 looks for it at run time.
//
// The structures are plain data so that the walk over buses and devices
// (LibusbWin32Transport.cpp) also builds and is tested on Linux, through a
// table of fake functions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#ifdef _WIN32
#define FOTA_LIBUSB0_CALL __cdecl
#else
#define FOTA_LIBUSB0_CALL
#endif

namespace fota::ant::libusb0 {

inline constexpr std::size_t kPathMax = 512;

// usb_bulk_read's result when nothing came within the time-out (-ETIMEDOUT
// in the DLL's own numbering).
inline constexpr int kTimedOut = -116;

#pragma pack(push, 1)

struct EndpointDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bEndpointAddress;
    std::uint8_t bmAttributes;
    std::uint16_t wMaxPacketSize;
    std::uint8_t bInterval;
    std::uint8_t bRefresh;
    std::uint8_t bSynchAddress;
    unsigned char* extra;
    int extralen;
};

struct InterfaceDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bInterfaceNumber;
    std::uint8_t bAlternateSetting;
    std::uint8_t bNumEndpoints;
    std::uint8_t bInterfaceClass;
    std::uint8_t bInterfaceSubClass;
    std::uint8_t bInterfaceProtocol;
    std::uint8_t iInterface;
    EndpointDescriptor* endpoint;
    unsigned char* extra;
    int extralen;
};

struct Interface {
    InterfaceDescriptor* altsetting;
    int num_altsetting;
};

struct ConfigDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t wTotalLength;
    std::uint8_t bNumInterfaces;
    std::uint8_t bConfigurationValue;
    std::uint8_t iConfiguration;
    std::uint8_t bmAttributes;
    std::uint8_t MaxPower;
    Interface* interface;
    unsigned char* extra;
    int extralen;
};

struct DeviceDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t bcdUSB;
    std::uint8_t bDeviceClass;
    std::uint8_t bDeviceSubClass;
    std::uint8_t bDeviceProtocol;
    std::uint8_t bMaxPacketSize0;
    std::uint16_t idVendor;
    std::uint16_t idProduct;
    std::uint16_t bcdDevice;
    std::uint8_t iManufacturer;
    std::uint8_t iProduct;
    std::uint8_t iSerialNumber;
    std::uint8_t bNumConfigurations;
};

struct Bus;

struct Device {
    Device* next;
    Device* prev;
    char filename[kPathMax];
    Bus* bus;
    DeviceDescriptor descriptor;
    ConfigDescriptor* config;  // bNumConfigurations of them
    void* dev;
    std::uint8_t devnum;
    std::uint8_t num_children;
    Device** children;
};

struct Bus {
    Bus* next;
    Bus* prev;
    char dirname[kPathMax];
    Device* devices;
    std::uint32_t location;
    Device* root_dev;
};

#pragma pack(pop)

// Sizes on the two Windows builds: a mismatch here is a mismatch with the DLL.
inline constexpr std::size_t kPointer = sizeof(void*);
static_assert(sizeof(EndpointDescriptor) == 9 + kPointer + 4);
static_assert(sizeof(InterfaceDescriptor) == 9 + 2 * kPointer + 4);
static_assert(sizeof(ConfigDescriptor) == 9 + 2 * kPointer + 4);
static_assert(sizeof(DeviceDescriptor) == 18);
static_assert(sizeof(Device) == 3 * kPointer + kPathMax + 18 + 2 * kPointer + 2 + kPointer);
static_assert(offsetof(Device, descriptor) == 2 * kPointer + kPathMax + kPointer);
static_assert(sizeof(Bus) == 2 * kPointer + kPathMax + kPointer + 4 + kPointer);

struct DevHandle;  // opaque: the DLL's open device

// The DLL's functions the program calls.
struct Api {
    void(FOTA_LIBUSB0_CALL* init)();
    int(FOTA_LIBUSB0_CALL* findBusses)();
    int(FOTA_LIBUSB0_CALL* findDevices)();
    Bus*(FOTA_LIBUSB0_CALL* getBusses)();
    DevHandle*(FOTA_LIBUSB0_CALL* open)(Device* device);
    int(FOTA_LIBUSB0_CALL* close)(DevHandle* handle);
    int(FOTA_LIBUSB0_CALL* setConfiguration)(DevHandle* handle, int configuration);
    int(FOTA_LIBUSB0_CALL* claimInterface)(DevHandle* handle, int interface);
    int(FOTA_LIBUSB0_CALL* releaseInterface)(DevHandle* handle, int interface);
    int(FOTA_LIBUSB0_CALL* bulkWrite)(DevHandle* handle, int endpoint, char* bytes, int size,
                                      int timeoutMs);
    int(FOTA_LIBUSB0_CALL* bulkRead)(DevHandle* handle, int endpoint, char* bytes, int size,
                                     int timeoutMs);
    char*(FOTA_LIBUSB0_CALL* strerror)();
};

// libusb0.dll from the program's folder or the system folder (never the
// current one), loaded once and kept; usb_init called. Null when it is not
// there or lacks a function, with *why saying so (and what to install).
const Api* loadLibusb0(std::string* why);

}  // namespace fota::ant::libusb0
