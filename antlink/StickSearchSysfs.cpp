// The serial ports of ANT sticks on Linux, found through sysfs.

#include <fstream>
#include <optional>
#include <system_error>

#include "antlink/StickChooser.h"

namespace fota::ant {

namespace fs = std::filesystem;

namespace {

// How far above the tty's device directory the USB device may sit
// (ttyUSB0 -> interface 1-1:1.0 -> device 1-1).
constexpr int kLevelsUp = 4;

std::optional<std::uint16_t> readHexId(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

}  // namespace

std::vector<SerialStick> findSerialSticks(const StickSearch& where) {
    std::vector<SerialStick> out;
    std::error_code ec;
    const fs::path ttys = where.sysfsRoot / "class" / "tty";
    for (const auto& entry : fs::directory_iterator(ttys, ec)) {
        const fs::path device = fs::canonical(entry.path() / "device", ec);
        if (ec) {
            ec.clear();
            continue;  // a virtual terminal has no device
        }
        fs::path dir = device;
        for (int level = 0; level <= kLevelsUp && !dir.empty(); ++level) {
            const auto vendor = readHexId(dir / "idVendor");
            const auto product = readHexId(dir / "idProduct");
            if (vendor && product) {
                if (isAntStickId(*vendor, *product)) {
                    out.push_back(
                        {(where.devRoot / entry.path().filename()).string(), *vendor, *product});
                }
                break;
            }
            if (dir == dir.parent_path()) {
                break;
            }
            dir = dir.parent_path();
        }
    }
    sortByName(out);
    return out;
}

std::string serialSearchText(const StickSearch& where) {
    return "looked for serial ports of USB sticks 0fcf:1004, 0fcf:1008 and 0fcf:1009 in " +
           (where.sysfsRoot / "class" / "tty").string();
}

}  // namespace fota::ant
