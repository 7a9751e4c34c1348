// fota-cli sticks over a sysfs tree of the test's own (libusb left out: the
// machine's own USB devices are not the test's).

#include "app/SticksCommand.h"

#include <gtest/gtest.h>

#include <sstream>

#include "antlink/StickChooser.h"
#include "tests/antlink/FakeSysfs.h"
#include "tests/antlink/Pty.h"
#include "tests/app/JsonCheck.h"

using namespace fota;
using fota::ant::testing::FakeSysfs;

namespace {

// status starts at -1, a value distinct from the exit statuses the checks expect, so a run that
// never set it stands out.
struct Listing {
    int status = -1;
    std::string out;
    std::string err;
};

// Prepends the subcommand, so callers pass only its options, and hands Run the fake tree's search
// so only the test's own sysfs is read.
Listing sticks(const FakeSysfs& sys, std::vector<std::string> args) {
    args.insert(args.begin(), "sticks");
    std::ostringstream out;
    std::ostringstream err;
    // where must outlive Run, since io keeps only its address.
    const ant::StickSearch where = sys.search(false);
    cli::Io io{out, err};
    io.stickSearch = &where;
    Listing l;
    // Run writes to the two string streams, which are copied out afterwards.
    l.status = cli::Run(args, io);
    l.out = out.str();
    l.err = err.str();
    return l;
}

TEST(SticksCommand, NoneFoundSaysWhereItLooked) {
    FakeSysfs sys;
    // A USB serial port whose vendor and product are not among the ids the command lists, so it is
    // not an ANT stick.
    sys.addUsbPort("ttyUSB0", "10c4", "ea60");  // no ANT stick
    // The tty class folder of the fake tree is where the command must say it looked.
    const std::string tty = (sys.search().sysfsRoot / "class" / "tty").string();

    const Listing text = sticks(sys, {});
    EXPECT_EQ(text.status, cli::kExitNoStick);
    // The text listing states each id it searched for and the folder, followed by a final newline.
    EXPECT_EQ(text.out,
              "ANT sticks: none found\nlooked:\n  looked for serial ports of USB sticks "
              "0fcf:1004, 0fcf:1008 and 0fcf:1009 in " +
                  tty + "\n");

    const Listing json = sticks(sys, {"--json"});
    EXPECT_EQ(json.status, cli::kExitNoStick);
    // The trailing newline is removed before parsing the single object line.
    const auto members = fota::testing::JsonLine::Parse(json.out.substr(0, json.out.size() - 1));
    ASSERT_TRUE(members) << json.out;
    // The list member comes back as its raw JSON text, so an empty list is the string "[]".
    EXPECT_EQ(members->at("sticks"), "[]");
    EXPECT_NE(members->at("looked").find(tty), std::string::npos);
}

TEST(SticksCommand, ListsEveryStickWithWhetherItCanBeUsed) {
    FakeSysfs sys;
    fota::ant::testing::Pty pty;
    // ttyUSB0 gets no device node and must be listed as unusable, while ttyUSB1's node is the
    // slave end of a real pseudo-terminal.
    sys.addUsbPort("ttyUSB0", "0fcf", "1009");  // no device node
    sys.addUsbPort("ttyUSB1", "0fcf", "1004");
    sys.addDeviceNode("ttyUSB1", pty.slavePath());

    const Listing text = sticks(sys, {});
    EXPECT_EQ(text.status, cli::kExitOk);
    // The usable stick is the one marked as chosen.
    EXPECT_NE(text.out.find("  0fcf:1004  tty  " + sys.dev("ttyUSB1") + "  usable (chosen)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  0fcf:1009  tty  " + sys.dev("ttyUSB0") +
                            "  not usable: its device node " + sys.dev("ttyUSB0") + " is missing"),
              std::string::npos)
        << text.out;

    const Listing json = sticks(sys, {"--json"});
    EXPECT_EQ(json.status, cli::kExitOk);
    const auto members = fota::testing::JsonLine::Parse(json.out.substr(0, json.out.size() - 1));
    ASSERT_TRUE(members) << json.out;
    const std::string& list = members->at("sticks");
    // A match at position 1, right after the opening bracket, means the usable, chosen stick is
    // the list's first element, with a null problem.
    EXPECT_EQ(list.find(R"({"vendor":"0fcf","product":"1004","path":"tty","location":")" +
                        sys.dev("ttyUSB1") + R"(","usable":true,"chosen":true,"problem":null})"),
              1u)
        << list;
    EXPECT_NE(list.find(R"("product":"1009","path":"tty")"), std::string::npos) << list;
    EXPECT_NE(list.find(R"("usable":false,"chosen":false,"problem":"its device node)"),
              std::string::npos)
        << list;

    // An unknown option ends with the usage status instead of a listing.
    EXPECT_EQ(sticks(sys, {"--bogus"}).status, cli::kExitUsage);
}

}  // namespace
