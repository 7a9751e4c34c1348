#include "antlink/StickChooser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "antlink/ANTDEFINES.h"
#include "antlink/UsbTransport.h"
#include "tests/antlink/FakeSysfs.h"
#include "tests/antlink/Pty.h"

using namespace fota;
using namespace fota::ant;
namespace fs = std::filesystem;
using fota::ant::testing::FakeSysfs;

namespace {

TEST(StickChooser, ParsesTheUsersChoice) {
    struct Case {
        const char* text;
        StickChoice::Kind kind;
        std::string port;
    } cases[] = {
        {"", StickChoice::Kind::Auto, ""},
        {"auto", StickChoice::Kind::Auto, ""},
        {"usb", StickChoice::Kind::Usb, ""},
        {"/dev/ttyUSB1", StickChoice::Kind::Port, "/dev/ttyUSB1"},
        {"/dev/pts/3", StickChoice::Kind::Port, "/dev/pts/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto choice = StickChoice::parse(c.text);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.port, c.port);
    }
}

TEST(StickChooser, FindsTheSerialPortsOfAntSticksBySysfsIds) {
    FakeSysfs sys;
    sys.addUsbPort("ttyUSB0", "0fcf", "1008");   // ANTUSB2
    sys.addUsbPort("ttyUSB1", "10c4", "ea60");   // some other CP210x gadget
    sys.addUsbPort("ttyUSB2", "0FCF", "1004");   // ANTUSB (upper case from a quirky driver)
    sys.addUsbPort("ttyUSB3", "0fcf", "zz");     // unreadable id
    sys.addUsbPort("ttyUSB10", "0fcf", "1009");  // ANTUSB-m, sorts after ttyUSB2
    sys.addUsbPort("ttyUSB4", "0fcf", "1010");   // not an ANT stick product
    sys.addPlatformPort("ttyS0");
    sys.addVirtualTerminal("tty1");

    const auto sticks = findSerialSticks(sys.search());
    ASSERT_EQ(sticks.size(), 3u);
    EXPECT_EQ(sticks[0].path, sys.dev("ttyUSB0"));
    EXPECT_EQ(sticks[0].product, USB_PRODUCT_ANTUSB2);
    EXPECT_EQ(sticks[1].path, sys.dev("ttyUSB2"));
    EXPECT_EQ(sticks[1].product, USB_PRODUCT_ANTUSB1);
    EXPECT_EQ(sticks[2].path, sys.dev("ttyUSB10"));
    EXPECT_EQ(sticks[2].product, USB_PRODUCT_ANTUSB_M);
}

TEST(StickChooser, AutomaticChoiceOpensTheFirstSticksPort) {
    FakeSysfs sys;
    fota::ant::testing::Pty pty;
    sys.addUsbPort("ttyUSB0", "0fcf", "1008");
    sys.addDeviceNode("ttyUSB0", pty.slavePath());
    RealClock clock;

    auto opened = openStick(clock, StickChoice::parse("auto"), 0, 57600, sys.search());
    ASSERT_TRUE(opened.transport) << opened.error;
    EXPECT_EQ(opened.transport->description(), sys.dev("ttyUSB0"));
    EXPECT_FALSE(opened.transport->isSimulated());
    opened.transport.reset();

    auto second = openStick(clock, StickChoice::parse("auto"), 1, 57600, sys.search());
    EXPECT_FALSE(second.transport);
    EXPECT_EQ(second.error,
              "no ANT USB stick number 1 found (usable ANT sticks: ANT stick "
              "0fcf:1008 (tty, " +
                  sys.dev("ttyUSB0") + "))");
}

// The rate each stick's port is opened at, by its ids: the older stick's
// CP210x bridge always at 115200, the newer sticks and a port of unknown ids
// at the rate asked for.
TEST(StickChooser, EachSticksPortOpensAtTheRateItsIdsCallFor) {
    struct Case {
        const char* vendor;
        const char* product;
        std::uint32_t asked;
        std::uint32_t opened;
    } cases[] = {
        {"0fcf", "1004", 57600, 115200}, {"0fcf", "1004", 115200, 115200},
        {"0fcf", "1004", 9600, 115200},  {"0fcf", "1008", 57600, 57600},
        {"0fcf", "1009", 57600, 57600},  {"0fcf", "1009", 115200, 115200},
        {"10c4", "ea60", 57600, 57600},  // a CP210x that is no ANT stick
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + ":" + c.product + " at " + std::to_string(c.asked));
        FakeSysfs sys;
        sys.addUsbPort("ttyUSB0", c.vendor, c.product);
        const auto found = findSerialSticks(sys.search());
        const std::uint16_t vendor = static_cast<std::uint16_t>(std::stoul(c.vendor, nullptr, 16));
        const std::uint16_t product =
            static_cast<std::uint16_t>(std::stoul(c.product, nullptr, 16));
        EXPECT_EQ(found.size(), isAntStickId(vendor, product) ? 1u : 0u);
        EXPECT_EQ(stickBaudrate(vendor, product, c.asked), c.opened);
    }
}

// The older stick is back in the automatic choice; its port opens at 115200
// whatever the library asks for.
TEST(StickChooser, TheOlderStickIsChosenAndOpensAt115200) {
    FakeSysfs sys;
    fota::ant::testing::Pty pty;
    sys.addUsbPort("ttyUSB0", "0fcf", "1004");
    sys.addDeviceNode("ttyUSB0", pty.slavePath());
    RealClock clock;

    auto alone = openStick(clock, {}, 0, 57600, sys.search());
    ASSERT_TRUE(alone.transport) << alone.error;
    EXPECT_EQ(alone.transport->description(), sys.dev("ttyUSB0"));
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    alone.transport.reset();

    // Named by the user, its port opens at the rate asked for.
    auto named = openStick(clock, StickChoice::parse(sys.dev("ttyUSB0")), 0, 57600);
    ASSERT_TRUE(named.transport) << named.error;
    ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B57600);
}

// Every stick found is listed with whether it can be used; the automatic
// choice skips those that cannot, and names each one when none can.
TEST(StickChooser, SurveySaysForEachStickWhetherItCanBeUsed) {
    FakeSysfs sys;
    fota::ant::testing::Pty busy;
    fota::ant::testing::Pty free;
    sys.addUsbPort("ttyUSB0", "0fcf", "1009");  // no device node
    sys.addUsbPort("ttyUSB1", "0fcf", "1008");  // held by another program
    sys.addDeviceNode("ttyUSB1", busy.slavePath());
    const int holder = ::open(busy.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    StickSurvey survey = surveySticks(sys.search());
    ASSERT_EQ(survey.sticks.size(), 2u);
    for (const FoundStick& s : survey.sticks) {
        SCOPED_TRACE(s.name());
        EXPECT_EQ(s.path, StickPath::Tty);
        EXPECT_FALSE(s.usable());
    }
    EXPECT_EQ(survey.sticks[0].problem, "its device node " + sys.dev("ttyUSB0") +
                                            " is missing (was the stick just pulled out? plug "
                                            "it in again)");
    EXPECT_EQ(survey.sticks[1].problem,
              sys.dev("ttyUSB1") + " is in use by another program: close that program");
    EXPECT_EQ(survey.sticks[1].name(), "ANT stick 0fcf:1008 (tty, " + sys.dev("ttyUSB1") + ")");
    ASSERT_EQ(survey.looked.size(), 1u);

    RealClock clock;
    const auto none = openStick(clock, {}, 0, 57600, sys.search());
    EXPECT_FALSE(none.transport);
    EXPECT_EQ(none.error, "found no ANT USB stick that can be used: " + survey.sticks[0].name() +
                              ": " + survey.sticks[0].problem + "; " + survey.sticks[1].name() +
                              ": " + survey.sticks[1].problem);

    // A usable stick after them is listed first and chosen.
    sys.addUsbPort("ttyUSB2", "0fcf", "1008");
    sys.addDeviceNode("ttyUSB2", free.slavePath());
    survey = surveySticks(sys.search());
    ASSERT_EQ(survey.sticks.size(), 3u);
    EXPECT_TRUE(survey.sticks[0].usable());
    EXPECT_EQ(survey.sticks[0].location, sys.dev("ttyUSB2"));
    auto opened = openStick(clock, {}, 0, 57600, sys.search());
    ASSERT_TRUE(opened.transport) << opened.error;
    EXPECT_EQ(opened.transport->description(), sys.dev("ttyUSB2"));
    ::close(holder);
}

// What a Windows USB device's driver means for the stick: nothing to list
// where another path reaches it, else what is wrong and what to do.
TEST(StickChooser, UsbDriverProblemsNameWhatToInstall) {
    struct Case {
        std::uint16_t product;
        const char* service;
        const char* says;  // "" when another path lists the stick
    } cases[] = {
        {USB_PRODUCT_ANTUSB_M, "libusb0", ""},
        {USB_PRODUCT_ANTUSB2, "WinUSB", ""},
        {USB_PRODUCT_ANTUSB2, "winusb", ""},
        {USB_PRODUCT_ANTUSB1, "silabser", ""},
        {USB_PRODUCT_ANTUSB1, "SiUSBXp", "install Silicon Labs' CP210x VCP driver"},
        {USB_PRODUCT_ANTUSB1, "", "no driver installed: install Silicon Labs' CP210x VCP driver"},
        {USB_PRODUCT_ANTUSB_M, "", "no driver installed: let Windows Update install"},
        {USB_PRODUCT_ANTUSB2, "libusbK", "its driver (libusbK) is one the program cannot use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        const std::string problem = usbDriverProblem(c.product, c.service);
        if (*c.says == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        }
    }
}

TEST(StickChooser, SaysWhatItTriedWhenNoStickIsThere) {
    FakeSysfs sys;
    sys.addUsbPort("ttyUSB0", "10c4", "ea60");
    RealClock clock;
    const auto opened = openStick(clock, {}, 0, 57600, sys.search(false));
    EXPECT_FALSE(opened.transport);
    EXPECT_EQ(opened.error,
              "no ANT USB stick found (looked for serial ports of USB sticks 0fcf:1004, 0fcf:1008 "
              "and 0fcf:1009 in " +
                  (sys.search().sysfsRoot / "class" / "tty").string() + ")");

    const auto port = openStick(clock, StickChoice::parse("/nonexistent/ttyUSB0"), 0, 57600);
    EXPECT_EQ(port.error, "cannot open /nonexistent/ttyUSB0: No such file or directory");
}

// Without hardware only the empty case can be checked: libusb finds no stick
// (or cannot start at all) and says so instead of failing worse.
TEST(StickChooser, LibusbWithoutAStickGivesAClearError) {
    std::string libusbError;
    if (!listUsbSticks(&libusbError).empty()) {
        GTEST_SKIP() << "an ANT stick is plugged in";
    }
    RealClock clock;
    const auto usb = openStick(clock, StickChoice::parse("usb"), 0, 57600);
    EXPECT_FALSE(usb.transport);
    EXPECT_TRUE(usb.error.starts_with("no ANT USB stick found (")) << usb.error;
    EXPECT_NE(usb.error.find("libusb"), std::string::npos) << usb.error;

    FakeSysfs sys;
    const auto automatic = openStick(clock, {}, 0, 57600, sys.search(true));
    EXPECT_FALSE(automatic.transport);
    EXPECT_TRUE(automatic.error.starts_with("no ANT USB stick found (looked for serial ports"))
        << automatic.error;
    EXPECT_NE(automatic.error.find("libusb"), std::string::npos) << automatic.error;
}

}  // namespace
