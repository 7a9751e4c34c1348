#pragma once
// A sysfs tree of a test's own, for the search for sticks' serial ports.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "antlink/StickChooser.h"

namespace fota::ant::testing {

namespace fs = std::filesystem;

// A sysfs look-alike: <root>/class/tty/<name>/device links to a port device
// below a USB interface below the USB device that holds the ids, as on Linux.
class FakeSysfs {
public:
    FakeSysfs() {
        char pattern[] = "/tmp/fota-sysfs-XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directories(root_ / "sys" / "class" / "tty");
        fs::create_directories(root_ / "dev");
    }
    ~FakeSysfs() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A USB serial port; vendor and product as sysfs writes them ("0fcf").
    void addUsbPort(const std::string& name, const std::string& vendor,
                    const std::string& product) {
        const fs::path usb = root_ / "sys" / "devices" / "usb1" / ("1-" + name);
        const fs::path port = usb / ("1-" + name + ":1.0") / name;
        fs::create_directories(port);
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << product << "\n";
        link(name, port);
    }
    // A port that is not on USB (a PC's own serial port).
    void addPlatformPort(const std::string& name) {
        const fs::path port = root_ / "sys" / "devices" / "platform" / "serial8250" / name;
        fs::create_directories(port);
        link(name, port);
    }
    // A virtual terminal: no device at all.
    void addVirtualTerminal(const std::string& name) {
        fs::create_directories(root_ / "sys" / "class" / "tty" / name);
    }
    // Makes <root>/dev/<name> lead to a real terminal.
    void addDeviceNode(const std::string& name, const std::string& target) {
        fs::create_symlink(target, root_ / "dev" / name);
    }

    StickSearch search(bool tryLibusb = false) const {
        return {root_ / "sys", root_ / "dev", tryLibusb};
    }
    std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

private:
    void link(const std::string& name, const fs::path& port) {
        const fs::path entry = root_ / "sys" / "class" / "tty" / name;
        fs::create_directories(entry);
        fs::create_directory_symlink(port, entry / "device");
    }

    fs::path root_;
};

}  // namespace fota::ant::testing
