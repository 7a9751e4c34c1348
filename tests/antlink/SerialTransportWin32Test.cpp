// The COM port side of the Windows build, as far as it can be checked without
// a stick: what the user is told when a port cannot be used, and the
// automatic choice when no stick is plugged in. The line itself is checked
// end to end against fota-sim on a COM port (scripts/test-windows.sh).

#include <gtest/gtest.h>

#include "antlink/ANTDEFINES.h"
#include "antlink/SerialTransport.h"
#include "antlink/StickChooser.h"
#include "platform/Clock.h"

using namespace fota;
using namespace fota::ant;

namespace {

TEST(SerialTransportWin32, PortsThatCannotBeUsedSayWhy) {
    const struct {
        const char* what;
        std::string port;
        std::uint32_t baudrate;
        std::string error;  // the message starts with it
    } cases[] = {
        {"no such port", "COM250", 57600,
         "cannot open COM250: no such port (is the stick plugged in and its driver installed? "
         "see the README)"},
        {"a device that is no serial port", "NUL", 57600, "cannot use NUL: not a serial port"},
        {"a file is no port", "C:\\windows\\win.ini", 57600,
         "cannot use C:\\windows\\win.ini: not a serial port"},
    };
    RealClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenedTransport opened = SerialTransport::open(clock, c.port, c.baudrate);
        EXPECT_FALSE(opened.transport);
        EXPECT_EQ(opened.error.substr(0, c.error.size()), c.error) << opened.error;
    }
}

TEST(SerialTransportWin32, WithoutAStickTheAutomaticChoiceSaysHowToNameOne) {
    if (!findSerialSticks().empty()) {
        GTEST_SKIP() << "an ANT stick is plugged in";
    }
    RealClock clock;
    const OpenedTransport opened = openStick(clock, StickChoice::parse("auto"), 0, 57600);
    EXPECT_FALSE(opened.transport);
    EXPECT_EQ(opened.error.rfind("no ANT USB stick found (looked for COM ports of USB sticks "
                                 "0fcf:1004, 0fcf:1008 and 0fcf:1009; ",
                                 0),
              0u)
        << opened.error;
    EXPECT_NE(opened.error.find("--port COMn"), std::string::npos) << opened.error;

    // Without libusb0.dll (the test's folder has none) the error says what
    // installs it.
    const OpenedTransport usb = openStick(clock, StickChoice::parse("usb"), 0, 57600);
    EXPECT_FALSE(usb.transport);
    EXPECT_EQ(usb.error.rfind("no ANT USB stick found (libusb-win32: libusb0.dll not found: it "
                              "comes with the driver Windows installs for the ANT sticks",
                              0),
              0u)
        << usb.error;
    EXPECT_NE(opened.error.find("libusb0.dll not found"), std::string::npos) << opened.error;
}

}  // namespace
