/*
 * Finds the serial ports a kernel driver made for one USB interface by walking sysfs, then looks
 * for another process holding one of them. interfaceInUse joins the two: it lists the interface's
 * ttys with interfaceTtys, asks ttyHolder about each node under the dev root, and words the first
 * holder found. All paths come from TtyUseRoots. A folder or file that cannot be read is skipped,
 * so the answer is empty rather than an error.
 */
#include "antlink/TtyInUse.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "antlink/SerialById.h"

namespace fota::ant {

namespace fs = std::filesystem;

namespace {

// A small decimal number from a sysfs or procfs file; -1 when there is none.
long readNumber(const fs::path& file) {
    std::ifstream in(file);
    long value = -1;
    // A missing file or text that is not a number gives -1, which no bus or device number from the
    // caller equals.
    if (!(in >> value)) {
        return -1;
    }
    return value;
}

std::string readLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isNumber(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The ports below one interface: usb-serial drivers make a port device
// "ttyUSB0" there, cdc-acm a class folder "tty/ttyACM0".
void collectTtys(const fs::path& interfaceDir, std::vector<std::string>& out) {
    std::error_code ec;
    // An error ends the walk quietly: a folder that cannot be read adds nothing.
    for (fs::directory_iterator it(interfaceDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == "tty") {
            std::error_code inner;
            for (fs::directory_iterator t(it->path(), inner), tEnd; !inner && t != tEnd;
                 t.increment(inner)) {
                out.push_back(t->path().filename().string());
            }
        } else if (name.rfind("tty", 0) == 0) {
            out.push_back(name);
        }
    }
}

}  // namespace

std::vector<std::string> interfaceTtys(const TtyUseRoots& roots, std::uint8_t bus,
                                       std::uint8_t address, int interface) {
    const fs::path devices = roots.sysfs / "bus" / "usb" / "devices";
    std::vector<std::string> out;
    std::error_code ec;
    std::string deviceName;
    // First pass: find the device folder, whose name has no ':', with a matching busnum and
    // devnum.
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(':') != std::string::npos) {
            continue;  // an interface
        }
        if (readNumber(it->path() / "busnum") == bus &&
            readNumber(it->path() / "devnum") == address) {
            deviceName = name;
            break;
        }
    }
    if (deviceName.empty()) {
        return out;
    }
    // Its interfaces: "<device>:<configuration>.<interface>".
    // Built with snprintf: GCC 12 at -O3 warns wrongly (-Wrestrict) about
    // "." + std::to_string(...).
    char suffixText[16];
    std::snprintf(suffixText, sizeof suffixText, ".%d", interface);
    const std::string suffix = suffixText;
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only this device's interface folders match. The prefix deviceName plus ':' rules out a
        // deeper device such as "1-2.3:1.0" when deviceName is "1-2". The suffix picks the
        // interface: ".0" matches "1-2:1.0" but not "1-2:1.10".
        if (name.size() > deviceName.size() + suffix.size() &&
            name.compare(0, deviceName.size() + 1, deviceName + ":") == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            collectTtys(it->path(), out);
        }
    }
    // Sorted and without repeats, so the caller checks each port once, in a fixed order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string ttyHolder(const TtyUseRoots& roots, const std::string& node) {
    std::error_code ec;
    // Each fd link is compared with both the node as given and its resolved form, so a node
    // reached through a symlink still matches.
    const fs::path canonicalNode = fs::weakly_canonical(node, ec);
    const std::string self = std::to_string(::getpid());
    std::vector<std::string> holders;
    for (fs::directory_iterator it(roots.proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only numeric entries of proc are processes. This process is skipped so that its own open
        // port is not counted.
        if (!isNumber(pid) || pid == self) {
            continue;
        }
        std::error_code fdEc;  // another user's process: its fds cannot be read
        for (fs::directory_iterator fd(it->path() / "fd", fdEc), fdEnd; !fdEc && fd != fdEnd;
             fd.increment(fdEc)) {
            std::error_code linkEc;
            const fs::path target = fs::read_symlink(fd->path(), linkEc);
            if (!linkEc && (target == node || target == canonicalNode)) {
                const std::string comm = readLine(it->path() / "comm");
                holders.push_back("process " + pid + (comm.empty() ? "" : " (" + comm + ")"));
                // One matching fd is enough, so each process is listed once.
                break;
            }
        }
    }
    if (!holders.empty()) {
        std::sort(holders.begin(), holders.end());
        std::string text = holders.front();
        for (std::size_t i = 1; i < holders.size(); ++i) {
            text += ", " + holders[i];
        }
        return text;
    }
    // A program of another user: seen only through the lock or the
    // exclusive mode it set.
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK keeps the open from waiting on modem lines. EBUSY is what a port in exclusive
    // mode gives; any other failure leaves the holder unknown and returns empty.
    if (fd < 0) {
        return errno == EBUSY ? "a program that opened it exclusively" : "";
    }
    std::string holder;
    // A lock held elsewhere makes the non-blocking flock fail with EWOULDBLOCK. A granted lock
    // means nobody else holds one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        holder = "a program that locked it";
    }
    ::close(fd);  // also drops a lock just taken
    return holder;
}

std::string interfaceInUse(const TtyUseRoots& roots, std::uint8_t bus, std::uint8_t address,
                           int interface) {
    // Returns at the first port with a holder; the ports after it are not checked.
    for (const std::string& tty : interfaceTtys(roots, bus, address, interface)) {
        const std::string node = (roots.dev / tty).string();
        const std::string holder = ttyHolder(roots, node);
        if (!holder.empty()) {
            const std::string named = describeTty(node, roots.dev);
            // describeTty gives "node (link)"; the holder joins the brackets.
            const bool hasLink = named.size() > node.size();
            // With a link, the closing bracket is cut and "; holder)" is appended, giving "node
            // (link; holder)". Without a link, the holder goes in its own brackets after the node.
            return "in use by another program: " +
                   (hasLink ? named.substr(0, named.size() - 1) + "; " + holder + ")"
                            : node + " (" + holder + ")");
        }
    }
    return {};
}

}  // namespace fota::ant
