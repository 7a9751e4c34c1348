// fota-cli plan: the engine's own selection for a trainer's numbers, with
// its log lines, without any stick and without writing the event log.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "image/ImageStore.h"
#include "log/EventLog.h"
#include "tests/PosixShim.h"
#include "tests/app/CliRun.h"
#include "tests/app/JsonCheck.h"

using namespace fota;
using namespace fota::testing;

namespace {

// Loads the named image through ImageStore and formats its byte total and block count as the plan
// is expected to print them, so the expected lines follow the images on disk rather than fixed
// numbers.
std::string Blocks(const std::string& image) {
    TFirmware fw;
    ImageStore::load(image, fw);
    return std::to_string(fw.totalByte()) + " bytes in " + std::to_string(fw.buff.size()) +
           " blocks";
}

// Each row gives the version, sub-version and unit type a trainer reports, the exit status the
// plan must end with, and fragments its output must contain; every row must also print the
// selection header, including the rows whose selection ends without an image.
TEST(Plan, SaysWhatTheSelectionDecidesForATrainer) {
    const struct {
        int version, subVersion, unitType;
        int status;
        std::vector<std::string> shown;
    } cases[] = {
        {90, 0, 14, cli::kExitOk, {"would program BOOTLOADER128: " + Blocks("BOOTLOADER128")}},
        {1, 86, 9, cli::kExitOk, {"would program FW_KOV_128: " + Blocks("FW_KOV_128")}},
        {97, 0, 14, cli::kExitOk, {"    isBluetooth (micr0128B)\n", "would program FW_KOV_128B"}},
        {120,
         0,
         9,
         cli::kExitAlreadyUpdated,
         {"    is64Micro.\n", "    FFirmwareName := \n", "    Firmware Already Updated!!!!\n",
          "no image", "state psfAlreadyUpdated"}},
        {128,
         0,
         14,
         cli::kExitNoFirmware,
         {"    Starting firmware version non available!!! [psfNoNewFirmwareFound] \n",
          "state psfNoNewFirmwareFound", "(error)"}},
        {1,
         0,
         9,
         cli::kExitNotPossible,
         {"    Upgrade not avalaible!!!!\n", "Upgrade not possible!"}},
    };
    for (const auto& c : cases) {
        // The row's numbers, joined as version/subversion/unit type, label any failure inside the
        // loop.
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.subVersion) + "/" +
                     std::to_string(c.unitType));
        const CliRun r =
            RunCli({"plan", "--version", std::to_string(c.version), "--subversion",
                    std::to_string(c.subVersion), "--unit-type", std::to_string(c.unitType)});
        // On a mismatch the whole output and error text are printed, which holds the selection's
        // log lines.
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // The header is checked for every row, whatever the outcome.
        EXPECT_TRUE(r.outHas("    Select Firmware to send\n")) << r.out;
        for (const std::string& s : c.shown) {
            EXPECT_TRUE(r.outHas(s)) << s << "\n" << r.out;
        }
    }
}

// With --json the plan must write its decision as a single JSON object, with the chosen image, the
// state and whether it is an error.
TEST(Plan, JsonIsOneObjectWithTheDecision) {
    const CliRun r =
        RunCli({"plan", "--version", "1", "--subversion", "85", "--unit-type", "13", "--json"});
    EXPECT_EQ(r.status, cli::kExitOk);
    // The output must end in a newline, and that newline must be its only one, so exactly one
    // object line is printed; with an empty output back() is undefined, so a non-empty output is
    // assumed here.
    ASSERT_EQ(r.out.back(), '\n');
    ASSERT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line
    // The trailing newline is cut off before parsing; Parse yields nothing for a line that is not
    // an object.
    const auto o = JsonLine::Parse(r.out.substr(0, r.out.size() - 1));
    ASSERT_TRUE(o) << r.out;
    EXPECT_EQ(o->at("event"), "plan");
    EXPECT_EQ(o->at("image"), "FW_WEK_64");
    EXPECT_EQ(o->at("state"), "psfProgrammingFirmware");
    // Member values come back as text, so the boolean is compared as the string "false".
    EXPECT_EQ(o->at("error"), "false");
}

// On Windows the log's place on the desktop cannot be redirected, so only its size before and
// after is compared; elsewhere HOME points at a fresh folder, and any log the command wrote would
// show up inside it.
TEST(Plan, WritesNoEventLog) {
#ifdef _WIN32
    // The shell's desktop: the log there must not grow.
    const fs::path log = eventlog::filePath();
    // A log that does not exist yet counts as size 0, so the comparison also holds on a machine
    // that never wrote one.
    const auto sizeOf = [&] { return fs::exists(log) ? fs::file_size(log) : 0; };
    const auto before = sizeOf();
    const CliRun r = RunCli({"plan", "--version", "128", "--unit-type", "14"});
    EXPECT_EQ(r.status, cli::kExitNoFirmware);
    EXPECT_EQ(sizeOf(), before);
#else
    const fs::path home = TestFolder() / "home";
    fs::create_directories(home / "Desktop");
    const char* old = std::getenv("HOME");
    // The value is copied before setenv, which may change the storage that getenv's pointer refers
    // to.
    const std::string saved = old ? old : "";
    ::setenv("HOME", home.c_str(), 1);
    const CliRun r = RunCli({"plan", "--version", "128", "--unit-type", "14"});
    // HOME is restored right after the run and before any check, and unset again if it was absent,
    // so later tests see the environment they started with.
    if (old) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(r.status, cli::kExitNoFirmware);
    // Both the Desktop folder and HOME itself are checked, since either could receive the log.
    EXPECT_FALSE(fs::exists(home / "Desktop" / "FirmwareUpdate.log"));
    EXPECT_FALSE(fs::exists(home / "FirmwareUpdate.log"));
    // Removes the test folder above home, with everything created in it.
    fs::remove_all(home.parent_path());
#endif
}

TEST(Plan, AgreementCommandPrintsTheAgreement) {
    const CliRun r = RunCli({"agreement"});
    EXPECT_EQ(r.status, cli::kExitOk);
    // rfind from position 0 matches only at the start, so this checks that the agreement text
    // begins the output.
    EXPECT_EQ(r.out.rfind("FOTA upgrade software agreement.\n\n", 0), 0u);
}

}  // namespace
