// Who holds a stick's serial port before libusb may take the stick from its
// kernel driver, and the port's /dev/serial/by-id name, in fake sysfs, /dev
// and /proc trees.

#include "antlink/TtyInUse.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "antlink/SerialById.h"
#include "tests/antlink/Pty.h"

using namespace fota::ant;
namespace fs = std::filesystem;

namespace {

// <root>/sys/bus/usb/devices as Linux lays it out (links into devices/),
// <root>/dev with ports and their by-id links, <root>/proc with processes.
class FakeTree {
public:
    FakeTree() {
        char pattern[] = "/tmp/fota-ttyuse-XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directories(root_ / "sys" / "bus" / "usb" / "devices");
        fs::create_directories(root_ / "dev" / "serial" / "by-id");
        fs::create_directories(root_ / "proc");
    }
    ~FakeTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A USB device at bus/devnum; interface 0 carries the port `tty`
    // (usb-serial: "ttyUSB0" directly; cdc-acm: "tty/ttyACM0").
    void addStick(const std::string& name, int bus, int devnum, const std::string& tty,
                  bool acm = false) {
        const fs::path device = root_ / "sys" / "devices" / "pci0000:00" / "usb1" / name;
        const fs::path interface = device / (name + ":1.0");
        fs::create_directories(acm ? interface / "tty" / tty : interface / tty / "tty" / tty);
        std::ofstream(device / "busnum") << bus << "\n";
        std::ofstream(device / "devnum") << devnum << "\n";
        const fs::path devices = root_ / "sys" / "bus" / "usb" / "devices";
        fs::create_directory_symlink(device, devices / name);
        fs::create_directory_symlink(interface, devices / (name + ":1.0"));
    }
    // <root>/dev/<name>, leading to a real terminal.
    void addNode(const std::string& name, const std::string& target) {
        fs::create_symlink(target, dev(name));
    }
    void addById(const std::string& link, const std::string& name) {
        fs::create_symlink("../../" + name, root_ / "dev" / "serial" / "by-id" / link);
    }
    // A process with the node open as its file descriptor 5.
    void addProcess(int pid, const std::string& comm, const std::string& openNode) {
        const fs::path p = root_ / "proc" / std::to_string(pid);
        fs::create_directories(p / "fd");
        std::ofstream(p / "comm") << comm << "\n";
        fs::create_symlink(openNode, p / "fd" / "5");
    }

    TtyUseRoots roots() const { return {root_ / "sys", root_ / "dev", root_ / "proc"}; }
    std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }
    fs::path devRoot() const { return root_ / "dev"; }

private:
    fs::path root_;
};

TEST(TtyInUse, FindsTheInterfacesPortBySysfsBusAndAddress) {
    FakeTree tree;
    tree.addStick("1-2", 1, 5, "ttyUSB0");
    tree.addStick("1-1.4", 1, 7, "ttyACM0", /*acm=*/true);
    tree.addStick("3-1", 3, 5, "ttyUSB1");
    struct Case {
        int bus, address, interface;
        std::vector<std::string> ttys;
    } cases[] = {
        {1, 5, 0, {"ttyUSB0"}}, {1, 7, 0, {"ttyACM0"}},
        {3, 5, 0, {"ttyUSB1"}}, {1, 5, 1, {}},  // no such interface
        {2, 5, 0, {}},                          // no such device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bus) + "/" + std::to_string(c.address) + ":" +
                     std::to_string(c.interface));
        EXPECT_EQ(interfaceTtys(tree.roots(), static_cast<std::uint8_t>(c.bus),
                                static_cast<std::uint8_t>(c.address), c.interface),
                  c.ttys);
    }
}

TEST(TtyInUse, APortAnotherProgramHoldsIsRefusedWithItsPath) {
    struct Case {
        const char* name;
        bool byId;
        bool openElsewhere;    // a process of ours has the node open
        bool ownProcessOnly;   // only this process has it open
        bool locked;           // another open file holds a flock on it
        std::string expected;  // %N for the node, %L for its by-id link
    } cases[] = {
        {"free", true, false, false, false, ""},
        {"open in another process", false, true, false, false,
         "in use by another program: %N (process 4321 (minicom))"},
        {"open, named by its by-id link too", true, true, false, false,
         "in use by another program: %N (%L; process 4321 (minicom))"},
        {"locked by a program of another user", false, false, false, true,
         "in use by another program: %N (a program that locked it)"},
        {"open only in this process", false, false, true, false, ""},
    };
    const std::string link = "usb-Dynastream_Innovations_ANT_USB-m_Stick_123-if00-port0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        fota::ant::testing::Pty pty;
        tree.addStick("1-2", 1, 5, "ttyUSB0");
        tree.addNode("ttyUSB0", pty.slavePath());
        if (c.byId) {
            tree.addById(link, "ttyUSB0");
        }
        const std::string node = tree.dev("ttyUSB0");
        if (c.openElsewhere) {
            tree.addProcess(4321, "minicom", node);
        }
        if (c.ownProcessOnly) {
            tree.addProcess(static_cast<int>(::getpid()), "fota-cli", node);
        }
        int lockFd = -1;
        if (c.locked) {
            lockFd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(lockFd, 0);
            ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        }
        std::string expected = c.expected;
        if (auto at = expected.find("%N"); at != std::string::npos) {
            expected.replace(at, 2, node);
        }
        if (auto at = expected.find("%L"); at != std::string::npos) {
            expected.replace(at, 2, (tree.devRoot() / "serial" / "by-id" / link).string());
        }
        EXPECT_EQ(interfaceInUse(tree.roots(), 1, 5, 0), expected);
        // The check itself leaves no lock behind.
        if (!c.locked) {
            const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            ::close(fd);
        }
        if (lockFd >= 0) {
            ::close(lockFd);
        }
    }
}

TEST(SerialById, NamesThePortsStableLinkWhenThereIsOne) {
    FakeTree tree;
    fota::ant::testing::Pty first;
    fota::ant::testing::Pty second;
    tree.addNode("ttyUSB0", first.slavePath());
    tree.addNode("ttyUSB1", second.slavePath());
    tree.addById("usb-Dynastream_ANT_USB-m_Stick_123-if00-port0", "ttyUSB0");
    const std::string byId =
        (tree.devRoot() / "serial" / "by-id" / "usb-Dynastream_ANT_USB-m_Stick_123-if00-port0")
            .string();
    struct Case {
        std::string path;
        std::string described;
    } cases[] = {
        {tree.dev("ttyUSB0"), tree.dev("ttyUSB0") + " (" + byId + ")"},
        {tree.dev("ttyUSB1"), tree.dev("ttyUSB1")},  // no link
        {byId, byId},                                // already the stable name
        {tree.dev("ttyUSB9"), tree.dev("ttyUSB9")},  // no such port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(describeTty(c.path, tree.devRoot()), c.described);
    }
    // Without a by-id folder at all (no udev).
    EXPECT_EQ(describeTty(tree.dev("ttyUSB0"), tree.devRoot() / "nothing"), tree.dev("ttyUSB0"));
}

}  // namespace
