// libusb0.dll found at run time: the program's folder, then the system
// folder (the driver of the sticks 0fcf:1008 and 0fcf:1009 puts it there;
// a 32-bit program gets the 32-bit copy that 64-bit Windows keeps for it).
// Never the current folder.

#include <mutex>

#include "antlink/Libusb0.h"

// After the project's headers: its TRUE and FALSE macros would hide the ANT
// library's constants of those names.
#include <windows.h>

namespace fota::ant::libusb0 {

namespace {

constexpr const char* kWhatToInstall =
    "libusb0.dll not found: it comes with the driver Windows installs for the ANT sticks "
    "0fcf:1008 and 0fcf:1009 (libusb-win32, from Windows Update or the stick maker's driver "
    "package); plug the stick in and let Windows install it";

template <typename F>
bool take(HMODULE dll, const char* name, F& function, std::string& missing) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    if (function == nullptr) {
        missing += (missing.empty() ? "" : ", ") + std::string(name);
        return false;
    }
    return true;
}

struct Loaded {
    Api api{};
    std::string why;  // empty when api is usable
};

Loaded load() {
    Loaded l;
    HMODULE dll = ::LoadLibraryExW(L"libusb0.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (dll == nullptr) {
        l.why = kWhatToInstall;
        return l;
    }
    std::string missing;
    Api& a = l.api;
    take(dll, "usb_init", a.init, missing);
    take(dll, "usb_find_busses", a.findBusses, missing);
    take(dll, "usb_find_devices", a.findDevices, missing);
    take(dll, "usb_get_busses", a.getBusses, missing);
    take(dll, "usb_open", a.open, missing);
    take(dll, "usb_close", a.close, missing);
    take(dll, "usb_set_configuration", a.setConfiguration, missing);
    take(dll, "usb_claim_interface", a.claimInterface, missing);
    take(dll, "usb_release_interface", a.releaseInterface, missing);
    take(dll, "usb_bulk_write", a.bulkWrite, missing);
    take(dll, "usb_bulk_read", a.bulkRead, missing);
    take(dll, "usb_strerror", a.strerror, missing);
    if (!missing.empty()) {
        ::FreeLibrary(dll);
        l.api = {};
        l.why = "libusb0.dll lacks " + missing +
                ": it is not the libusb-win32 library (reinstall the stick's driver)";
        return l;
    }
    a.init();
    return l;  // kept loaded for the program's life
}

}  // namespace

const Api* loadLibusb0(std::string* why) {
    static const Loaded loaded = load();
    if (!loaded.why.empty()) {
        if (why != nullptr) {
            *why = loaded.why;
        }
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace fota::ant::libusb0
