// The ANT sticks on Windows:
// - COM ports, found through SetupAPI: the present devices of the Ports
//   (COM & LPT) class whose hardware id is USB\VID_0FCF&PID_1004 (or 1008,
//   1009), with the port name their driver stored in the device's registry
//   key ("COM5");
// - sticks on libusb-win32's buses (libusb0.dll, loaded at run time);
// - sticks whose driver is WinUSB (the USB device interfaces SetupAPI lists,
//   winusb.dll loaded at run time);
// - the present USB devices with an ANT stick's ids whose driver none of
//   these paths uses (none, USBXpress, ...), to say what to install.

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <optional>
#include <string_view>
#include <vector>

#include "antlink/Libusb0.h"
#include "antlink/LibusbWin32Transport.h"
#include "antlink/StickChooser.h"
#include "antlink/WinUsbTransport.h"
#include "platform/WinText.h"

// After the project's headers: its TRUE and FALSE macros would hide the ANT
// library's constants of those names.
#include <windows.h>
// After windows.h: SetupAPI's header needs its types.
#include <setupapi.h>

namespace fota::ant {

namespace {

// The setup class of serial and parallel ports, {4D36E978-E325-11CE-BFC1-08002BE10318}.
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Hardware ids and port names are short; anything longer is not one of ours.
constexpr DWORD kMaxPropertyBytes = 4096;

// The 4 hex digits after `key` ("VID_") in a hardware id, case-insensitive.
std::optional<std::uint16_t> hexAfter(std::wstring_view id, std::wstring_view key) {
    // Tries each start where the key and four digits still fit. Only the id's characters are
    // folded, so the key must be given in upper case. In "USB\VID_0fcf&PID_1008", "VID_" matches
    // at offset 4 and "0fcf" gives 0x0FCF.
    for (std::size_t at = 0; at + key.size() + 4 <= id.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < key.size() && match; ++i) {
            match = std::towupper(id[at + i]) == key[i];
        }
        if (!match) {
            continue;
        }
        std::uint16_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const wchar_t c = static_cast<wchar_t>(std::towupper(id[at + key.size() + i]));
            int digit = 0;
            if (c >= L'0' && c <= L'9') {
                digit = c - L'0';
            } else if (c >= L'A' && c <= L'F') {
                digit = c - L'A' + 10;
            } else {
                // The first place the key matches decides: a non-hex character there ends the
                // search with no value, without looking further along the id.
                return std::nullopt;
            }
            value = static_cast<std::uint16_t>(value * 16 + digit);
        }
        return value;
    }
    return std::nullopt;
}

// The strings of the device's hardware id list (REG_MULTI_SZ).
std::vector<std::wstring> hardwareIds(HDEVINFO set, SP_DEVINFO_DATA& device) {
    // Two wide characters more than the byte count given to the call, so even a full answer is
    // followed by the two nulls that end a REG_MULTI_SZ list.
    std::vector<wchar_t> buffer(kMaxPropertyBytes / sizeof(wchar_t) + 2, L'\0');
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type,
                                             reinterpret_cast<BYTE*>(buffer.data()),
                                             kMaxPropertyBytes, nullptr) ||
        type != REG_MULTI_SZ) {
        // A failed read, such as a missing property or one longer than kMaxPropertyBytes, or a
        // value of another type gives no ids, so the caller skips the device.
        return {};
    }
    // The buffer ends in two nulls that the call never overwrote.
    std::vector<std::wstring> ids;
    // Each string ends at its null and the next starts just past it; an empty string, the second
    // null, ends the list.
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += ids.back().size() + 1) {
        ids.emplace_back(p);
    }
    return ids;
}

// A device's text property (its driver's service name), "" when it has none.
std::string textProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    // The call may fill all but the last wide character, which stays zero and ends the text the
    // view reads.
    wchar_t text[256] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(text),
                                             sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ) {
        return {};
    }
    return win::Utf8(std::wstring_view(text));
}

// The port name from the device's hardware registry key, or "" when the key cannot be opened or
// the value is missing or not a string.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);  // room for a terminator
    DWORD type = 0;
    const LONG r =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) {
        return {};
    }
    // size counts the bytes written, with or without a terminator, so the text is cut at the first
    // null if there is one: "COM5\0" in 10 bytes becomes "COM5".
    const std::wstring_view text(name, size / sizeof(wchar_t));
    return win::Utf8(text.substr(0, text.find(L'\0')));
}

}  // namespace

// Walks the present devices of the Ports class; the StickSearch is not used here. Each port found
// keeps the ids it matched on, and sortByName orders the list before return.
std::vector<SerialStick> findSerialSticks(const StickSearch&) {
    std::vector<SerialStick> out;
    HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return out;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        // Ids without both a VID_ and a PID_ part are passed over. The first id that has both
        // decides, and the break stops after it whether it matched or not.
        for (const auto& id : hardwareIds(set, device)) {
            const auto vendor = hexAfter(id, L"VID_");
            const auto product = hexAfter(id, L"PID_");
            if (!vendor || !product) {
                continue;
            }
            if (isAntStickId(*vendor, *product)) {
                // A port whose name does not start with COM, or whose registry value could not be
                // read, is left out even when its ids match.
                if (std::string port = portName(set, device); port.starts_with("COM")) {
                    out.push_back({std::move(port), *vendor, *product});
                }
            }
            break;
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    sortByName(out);
    return out;
}

// Fixed text for the report of an empty search; the StickSearch is not consulted.
std::string serialSearchText(const StickSearch&) {
    return "looked for COM ports of USB sticks 0fcf:1004, 0fcf:1008 and 0fcf:1009; "
           "if the stick is plugged in, find its port in the Device Manager under "
           "\"Ports (COM & LPT)\" and name it with --port COMn (see the README for "
           "the driver that gives the stick a COM port)";
}

// Opens the port once without sharing to learn whether it can be used. "" means it opened and was
// closed again at once.
std::string serialPortProblem(const std::string& path) {
    // Device-namespace form: "COM12" becomes \\.\COM12, a form CreateFileW needs for ports past
    // COM9. A path already in that form is kept.
    const std::string device = path.starts_with("\\\\.\\") ? path : "\\\\.\\" + path;
    HANDLE port = ::CreateFileW(win::Widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        ::CloseHandle(port);
        return {};
    }
    const DWORD err = ::GetLastError();
    // Share mode 0 makes the open fail with access denied or a sharing violation while another
    // program holds the port, so both mean in use. Not found means the name no longer exists.
    switch (err) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return path + " is in use by another program: close that program";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return path + " is missing (was the stick just pulled out? plug it in again)";
        default:
            return "cannot open " + path + ": " + win::ErrorText(err);
    }
}

namespace winusb {

namespace {

// The device interface every USB device has, {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

constexpr ULONG kPipeTransferTimeout = 0x03;  // WinUsb_SetPipePolicy's policy

// WinUSB's structures, as its documentation gives them.
#pragma pack(push, 1)
struct InterfaceDescriptor {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
#pragma pack(pop)
// Not packed: natural alignment pads it to the 12 bytes the static_assert checks, next to the
// packed 9-byte descriptor.
struct PipeInformation {
    int PipeType;  // an enumeration
    UCHAR PipeId;
    USHORT MaximumPacketSize;
    UCHAR Interval;
};
static_assert(sizeof(InterfaceDescriptor) == 9 && sizeof(PipeInformation) == 12);

// Entry points of winusb.dll, filled by load; each lambda in makeApi holds its own copy of the
// whole set.
struct Functions {
    BOOL(WINAPI* initialize)(HANDLE, void**);
    BOOL(WINAPI* free)(void*);
    BOOL(WINAPI* queryInterfaceSettings)(void*, UCHAR, InterfaceDescriptor*);
    BOOL(WINAPI* queryPipe)(void*, UCHAR, UCHAR, PipeInformation*);
    BOOL(WINAPI* setPipePolicy)(void*, UCHAR, ULONG, ULONG, void*);
    BOOL(WINAPI* readPipe)(void*, UCHAR, UCHAR*, ULONG, ULONG*, OVERLAPPED*);
    BOOL(WINAPI* writePipe)(void*, UCHAR, UCHAR*, ULONG, ULONG*, OVERLAPPED*);
    BOOL(WINAPI* abortPipe)(void*, UCHAR);
};

// Looks up one export and stores it as pointer type F, going through void* to convert
// GetProcAddress's result; false when the DLL lacks the export.
template <typename F>
bool take(HMODULE dll, const char* name, F& function) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    return function != nullptr;
}

// What an open stick is behind Api's void*: the device file and the WinUSB handle made on it, both
// released by close.
struct Opened {
    HANDLE file;
    void* usb;
};

// Gives the ids, driver service name and interface path of each present USB device interface whose
// first hardware id has an ANT stick's vendor and product. The path is what open takes.
std::vector<Device> listDevices() {
    std::vector<Device> out;
    HDEVINFO set = ::SetupDiGetClassDevsW(&kUsbDeviceInterface, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return out;
    }
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDeviceInterface, i, &item);
         ++i) {
        DWORD size = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &size, nullptr);
        // The first call only reports the size needed. A size too small for the detail structure's
        // fixed part, or above 64 KiB, skips the interface.
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || size > 65536) {
            continue;
        }
        // One wide character of zeros past the reported size keeps DevicePath terminated.
        std::vector<std::uint8_t> buffer(size + sizeof(wchar_t), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize takes the structure's fixed size, not the buffer's, as SetupAPI requires.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiGetDeviceInterfaceDetailW(set, &item, detail, size, nullptr, &device)) {
            continue;
        }
        // Only the first hardware id is checked; the break leaves the loop after it either way.
        for (const auto& id : hardwareIds(set, device)) {
            const auto vendor = hexAfter(id, L"VID_");
            const auto product = hexAfter(id, L"PID_");
            if (vendor && product && isAntStickId(*vendor, *product)) {
                out.push_back({*vendor, *product, textProperty(set, device, SPDRP_SERVICE),
                               win::Utf8(std::wstring_view(detail->DevicePath))});
            }
            break;
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return out;
}

// Each lambda captures the Functions by value, so the Api keeps working after load returns. Every
// void* stick it takes is an Opened made by open.
Api makeApi(const Functions f) {
    Api api;
    api.listDevices = listDevices;
    // Opens the interface path shared for reading and writing, then binds WinUSB to it. On
    // failure, busy tells whether another program holds the device and error carries the system's
    // text.
    api.open = [f](const std::string& path, std::string* error, bool* busy) -> void* {
        HANDLE file = ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            *busy = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
            *error = win::ErrorText(err);
            return nullptr;
        }
        void* usb = nullptr;
        // If WinUSB cannot take the file, the file is closed here, so a null result leaves nothing
        // open.
        if (!f.initialize(file, &usb)) {
            *error = "WinUsb_Initialize: " + win::ErrorText(::GetLastError());
            ::CloseHandle(file);
            return nullptr;
        }
        return new Opened{file, usb};
    };
    // Reports the pipes of interface 0, alternate setting 0. It returns false only when that
    // interface cannot be queried; a pipe whose query fails is just left out.
    api.pipes = [f](void* stick, std::vector<Pipe>* pipes) {
        void* usb = static_cast<Opened*>(stick)->usb;
        InterfaceDescriptor d{};
        if (!f.queryInterfaceSettings(usb, 0, &d)) {
            return false;
        }
        for (UCHAR i = 0; i < d.bNumEndpoints; ++i) {
            PipeInformation p{};
            if (f.queryPipe(usb, 0, i, &p)) {
                pipes->push_back({p.PipeType, p.PipeId, p.MaximumPacketSize});
            }
        }
        return true;
    };
    // Passes ms to setPipePolicy as a ULONG policy value; true when WinUSB accepts it.
    api.setTimeout = [f](void* stick, std::uint8_t pipe, std::uint32_t ms) {
        ULONG value = ms;
        return f.setPipePolicy(static_cast<Opened*>(stick)->usb, pipe, kPipeTransferTimeout,
                               sizeof value, &value) != FALSE;
    };
    // No OVERLAPPED is given, so the call waits for the transfer. A pipe timeout set through
    // setTimeout ends it with ERROR_SEM_TIMEOUT, which becomes kTimedOut; any other failure
    // becomes -1.
    api.read = [f](void* stick, std::uint8_t pipe, std::uint8_t* bytes,
                   std::uint32_t size) -> long {
        ULONG got = 0;
        if (f.readPipe(static_cast<Opened*>(stick)->usb, pipe, bytes, size, &got, nullptr)) {
            return static_cast<long>(got);
        }
        return ::GetLastError() == ERROR_SEM_TIMEOUT ? kTimedOut : -1;
    };
    api.write = [f](void* stick, std::uint8_t pipe, const std::uint8_t* bytes,
                    std::uint32_t size) -> long {
        // Returns the count WinUSB reports sent, which may be below size; -1 on failure.
        ULONG sent = 0;
        // WinUSB takes a non-const buffer for both directions; a write only reads it.
        if (!f.writePipe(static_cast<Opened*>(stick)->usb, pipe, const_cast<UCHAR*>(bytes), size,
                         &sent, nullptr)) {
            return -1;
        }
        return static_cast<long>(sent);
    };
    // Cancels transfers pending on the pipe; the result is not reported.
    api.abort = [f](void* stick, std::uint8_t pipe) {
        f.abortPipe(static_cast<Opened*>(stick)->usb, pipe);
    };
    // Frees the WinUSB handle before closing the file it was made on, then deletes the Opened; the
    // stick must not be used afterwards.
    api.close = [f](void* stick) {
        auto* o = static_cast<Opened*>(stick);
        f.free(o->usb);
        ::CloseHandle(o->file);
        delete o;
    };
    return api;
}

// What load produced: when why is non-empty, api must not be used.
struct Loaded {
    Api api;
    std::string why;
};

Loaded load() {
    Loaded l;
    // Searches only the system directory, not the program's directory or the search path.
    HMODULE dll = ::LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    Functions f{};
    if (dll == nullptr) {
        l.why = "winusb.dll not found";
        return l;
    }
    // All eight exports must be found; one missing export fails the whole load.
    if (!take(dll, "WinUsb_Initialize", f.initialize) || !take(dll, "WinUsb_Free", f.free) ||
        !take(dll, "WinUsb_QueryInterfaceSettings", f.queryInterfaceSettings) ||
        !take(dll, "WinUsb_QueryPipe", f.queryPipe) ||
        !take(dll, "WinUsb_SetPipePolicy", f.setPipePolicy) ||
        !take(dll, "WinUsb_ReadPipe", f.readPipe) || !take(dll, "WinUsb_WritePipe", f.writePipe) ||
        !take(dll, "WinUsb_AbortPipe", f.abortPipe)) {
        l.why = "winusb.dll lacks a WinUsb_ function";
        return l;
    }
    l.api = makeApi(f);
    return l;  // kept loaded for the program's life
}

}  // namespace

const Api* systemApi(std::string* why) {
    // Loaded once, on the first call. Later calls get the same result, so a failed load is not
    // retried while the program runs.
    static const Loaded loaded = load();
    if (!loaded.why.empty()) {
        if (why != nullptr) {
            *why = loaded.why;
        }
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace winusb

namespace detail {

namespace {

struct UsbDevice {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string service;   // its driver's service name, "" for none
    std::string instance;  // the device instance id
};

// The present USB devices with an ANT stick's ids.
std::vector<UsbDevice> antUsbDevices() {
    std::vector<UsbDevice> out;
    // Every present device the USB enumerator made, of any setup class, including devices with no
    // driver installed.
    HDEVINFO set =
        ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) {
        return out;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        // As in listDevices, only the first hardware id is checked.
        for (const auto& id : hardwareIds(set, device)) {
            const auto vendor = hexAfter(id, L"VID_");
            const auto product = hexAfter(id, L"PID_");
            if (vendor && product && isAntStickId(*vendor, *product)) {
                // 255 characters leave the last one as terminator; if the call fails, the instance
                // id stays empty.
                wchar_t instance[256] = {};
                ::SetupDiGetDeviceInstanceIdW(set, &device, instance, 255, nullptr);
                out.push_back({*vendor, *product, textProperty(set, device, SPDRP_SERVICE),
                               win::Utf8(std::wstring_view(instance))});
            }
            break;
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return out;
}

// ASCII case-insensitive equality; strings of different lengths never match.
bool sameText(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// Adds a line to survey.looked for each of the three searches. It adds a FoundStick for each stick
// the libusb-win32 and WinUSB searches reach, and for each ANT device whose driver leaves it
// unreachable. The StickSearch and serial sticks are not used.
void surveyUsbSticks(const StickSearch&, const std::vector<SerialStick>&, StickSurvey& survey) {
    std::string why;
    // why is kept because the device pass below quotes it for devices whose driver is libusb0.
    const libusb0::Api* api = libusb0::loadLibusb0(&why);
    if (api == nullptr) {
        survey.looked.push_back("libusb-win32: " + why);
    } else {
        const std::vector<Libusb0Stick> found = findLibusb0Sticks(*api);
        survey.looked.push_back("libusb-win32 (libusb0.dll): " + std::to_string(found.size()) +
                                " stick(s) 0fcf:1008 or 0fcf:1009");
        // index is the position in this path's own list; openUsbStick hands it, with the path, to
        // that path's open.
        for (unsigned i = 0; i < found.size(); ++i) {
            FoundStick f;
            f.path = StickPath::LibusbWin32;
            f.vendor = found[i].vendor;
            f.product = found[i].product;
            f.location = found[i].location;
            f.index = i;
            f.problem = found[i].problem;
            survey.sticks.push_back(std::move(f));
        }
    }
    std::string winUsbWhy;
    if (const winusb::Api* winUsb = winusb::systemApi(&winUsbWhy)) {
        const std::vector<WinUsbStick> found = findWinUsbSticks(*winUsb);
        survey.looked.push_back("WinUSB: " + std::to_string(found.size()) +
                                " stick(s) 0fcf:1008 or 0fcf:1009 with the WinUSB driver");
        for (unsigned i = 0; i < found.size(); ++i) {
            FoundStick f;
            f.path = StickPath::WinUsb;
            f.vendor = found[i].vendor;
            f.product = found[i].product;
            f.location = found[i].path;
            f.index = i;
            survey.sticks.push_back(std::move(f));
        }
    } else {
        survey.looked.push_back("WinUSB: " + winUsbWhy);
    }
    // A device the two paths above already listed shows up here too, and is skipped unless its
    // driver raises a problem.
    const std::vector<UsbDevice> devices = antUsbDevices();
    survey.looked.push_back("USB devices 0fcf:1004, 0fcf:1008 and 0fcf:1009 and their drivers: " +
                            std::to_string(devices.size()) + " found");
    for (const UsbDevice& d : devices) {
        std::string problem = usbDriverProblem(d.product, d.service);
        // When usbDriverProblem finds nothing but the service is libusb0, compared without case,
        // and libusb0.dll did not load, the libusb-win32 branch listed nothing. The device is then
        // reported here with that load failure.
        if (problem.empty() && api == nullptr && sameText(d.service, "libusb0")) {
            problem = "its driver is libusb-win32, but " + why;
        }
        if (problem.empty()) {
            continue;  // listed by the path that reaches it
        }
        FoundStick f;
        f.path = StickPath::UsbDevice;
        f.vendor = d.vendor;
        f.product = d.product;
        f.location = d.instance;
        f.problem = std::move(problem);
        survey.sticks.push_back(std::move(f));
    }
}

// Only the libusb-win32 and WinUSB paths can be opened; any other path, such as a UsbDevice entry
// that only reports a driver problem, fails with its name. The ULONG argument is ignored.
OpenedTransport openUsbStick(Clock& clock, StickPath path, unsigned index, ULONG) {
    if (path == StickPath::LibusbWin32) {
        std::string why;
        const libusb0::Api* api = libusb0::loadLibusb0(&why);
        if (api == nullptr) {
            return OpenedTransport::failure("cannot reach a stick through libusb-win32: " + why);
        }
        return LibusbWin32Transport::open(clock, *api, index);
    }
    if (path == StickPath::WinUsb) {
        std::string why;
        const winusb::Api* api = winusb::systemApi(&why);
        if (api == nullptr) {
            return OpenedTransport::failure("cannot reach a stick through WinUSB: " + why);
        }
        return WinUsbTransport::open(clock, *api, index);
    }
    return OpenedTransport::failure("cannot reach a stick through " +
                                    std::string(stickPathName(path)));
}

}  // namespace detail

}  // namespace fota::ant
