// fota-cli's upgrade, run in-process against the simulated stick and trainer
// in virtual time: how each way of ending shows in the exit status, the
// agreement, the device-number question, --json and --dry-run.

#include "app/UpgradeCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>

#include "antlink/ByteTransport.h"
#include "tests/app/CliRun.h"
#include "tests/app/JsonCheck.h"
#include "ui/ConfigForm.h"

using namespace fota;
using namespace fota::testing;

namespace {

// Counts matches of part in text, searching again from one past each match, so overlapping matches
// count: "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// 0 when the run had no simulated trainer to count sessions on.
std::size_t Sessions(const CliRun& r) {
    return r.trainer ? r.trainer->sessions.size() : 0;
}

// The simulated stick's line, passed for a real stick's.
class RealLookingLine final : public ant::ByteTransport {
public:
    // Every call is passed through to the wrapped line; only the description differs.
    explicit RealLookingLine(std::unique_ptr<ant::ByteTransport> line) : line_(std::move(line)) {}
    bool write(std::span<const std::uint8_t> b) override { return line_->write(b); }
    long read(std::span<std::uint8_t> b, std::stop_token s, Duration d) override {
        return line_->read(b, s, d);
    }
    void close() override { line_->close(); }
    // A device path instead of the simulated line's own description.
    std::string description() const override { return "/dev/ttyUSB0"; }

private:
    std::unique_ptr<ant::ByteTransport> line_;
};

// The simulated stick's line, pulled out right after the program resets the
// stick for the n-th time (as fota-sim --exit-after-upgrade ends).
class GoneAfterReset final : public ant::ByteTransport {
public:
    // resets is how many matching writes may pass before reads stop working.
    GoneAfterReset(std::unique_ptr<ant::ByteTransport> line, int resets)
        : line_(std::move(line)), resets_(resets) {}
    bool write(std::span<const std::uint8_t> b) override {
        // Each write matching this byte pattern lowers the count, and the write is still passed
        // on, so the matching write itself reaches the stick.
        if (b.size() >= 3 && b[0] == 0xA4 && b[2] == 0x4A) {
            --resets_;
        }
        return line_->write(b);
    }
    long read(std::span<std::uint8_t> b, std::stop_token s, Duration d) override {
        // Once the count is zero or below, every read fails with -1, as from a stick that is no
        // longer there.
        return resets_ <= 0 ? -1 : line_->read(b, s, d);
    }
    void close() override { line_->close(); }
    std::string description() const override { return line_->description(); }
    // Keeps the wrapped line counted as simulated, so the run still treats it as the simulator.
    bool isSimulated() const override { return true; }

private:
    std::unique_ptr<ant::ByteTransport> line_;
    std::atomic<int> resets_;
};

// ---------------------------------------------------------------- exit status

struct Ending {
    // Label for SCOPED_TRACE.
    const char* name;
    // Passed to Simulated, which builds the run's arguments from them.
    std::vector<std::string> trainer;  // options of the simulated trainer
    int status;
    const char* shown;  // a line the run prints (out or err)
};

// Each row runs a whole simulated upgrade and checks its exit status, one characteristic line, the
// "(exit status N)" line and the simulation notice.
TEST(UpgradeExitStatus, OneStatusPerWayTheUpgradeEnds) {
    const Ending cases[] = {
        {"finished", {}, cli::kExitOk, "Message: Firmware Upgraded Successfully!"},
        {"already_updated",
         {"--model", "MUSEK", "--version", "28"},
         cli::kExitAlreadyUpdated,
         "Status: The system is already updated, no action required! Close the software."},
        {"not_possible",
         {"--model", "DUF", "--bootloader"},
         cli::kExitNotPossible,
         "Status: Upgrade not possible!"},
        {"no_firmware_for_version_128",
         {"--version", "128"},
         cli::kExitNoFirmware,
         "Status: Starting firmware version is not found, please contact norvo. "
         "[psfNoNewFirmwareFound]"},
        {"zero_position_write_unconfirmed",
         {"--model", "WEK", "--version", "129", "--zero-write-unconfirmed"},
         cli::kExitZeroPosition,
         "Status: SetZeroPosition Failed,contact "},
        {"trainer_on_another_device_number",
         {"--sim-device-number", "99"},
         cli::kExitConnectionLost,
         "Message: Connection Lost,restart the software and try to run it again."},
        // The bursts fail, then the search times out: the trainer is lost.
        {"trainer_disappears_mid_transfer",
         {"--version", "95", "--disappear-after-blocks", "3"},
         cli::kExitConnectionLost,
         "Message: Connection Lost,restart the software and try to run it again."},
        {"stick_pulled_out_mid_transfer",
         {"--version", "95", "--vanish-after-blocks", "3"},
         cli::kExitConnectionLost,
         "the ANT stick is gone"},
        {"bootloader_reports_unit_type_255",
         {"--version", "80", "--faulty-bootloader"},
         cli::kExitFailure,
         "the upgrade failed"},
        {"dry_run", {"--dry-run"}, cli::kExitDryRun, "would program BOOTLOADER128"},
    };
    for (const Ending& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = RunCli(Simulated(c.trainer));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Some endings print their line on the error stream, so either stream may hold it.
        EXPECT_TRUE(r.outHas(c.shown) || r.errHas(c.shown)) << r.out << r.err;
        // The exit status line, too, may be on either stream.
        EXPECT_TRUE(r.outHas("(exit status " + std::to_string(c.status) + ")") ||
                    r.errHas("(exit status " + std::to_string(c.status) + ")"));
        // It is a simulation, and says so.
        EXPECT_TRUE(r.outHas("This is a simulation")) << r.out;
    }
}

// A finished upgrade takes two programming sessions: the first runs the bootloader and the second
// the firmware.
TEST(UpgradeExitStatus, FinishedTwoPassUpgradeLeavesTheTrainerOnItsNewFirmware) {
    const CliRun r = RunCli(Simulated());
    ASSERT_EQ(r.status, cli::kExitOk) << r.err;
    ASSERT_TRUE(r.trainer);
    ASSERT_EQ(r.trainer->sessions.size(), 2u);
    EXPECT_EQ(r.trainer->sessions[0].outcome, sim::ProgrammingSession::Outcome::RanBootloader);
    EXPECT_EQ(r.trainer->sessions[1].outcome, sim::ProgrammingSession::Outcome::RanFirmware);
    // Status texts in order, a progress line per tenth of each pass, the
    // software-download dialog, and the close sequence in the event log.
    const auto boot = r.out.find("Status: Step 1 of 2: Programming Bootloader...");
    // Only done is also checked against npos: a missing boot or firmware line yields npos, the
    // largest value, which fails the following EXPECT_LT, while done's own check covers the case
    // where it is missing.
    const auto firmware = r.out.find("Status: Step 2 of 2: Programming Firmware....");
    const auto done = r.out.find("Status: Update finish correctly!");
    EXPECT_LT(boot, firmware);
    EXPECT_LT(firmware, done);
    EXPECT_NE(done, std::string::npos);
    // One "(100%)" per pass, so exactly two for the two passes.
    EXPECT_EQ(Count(r.out, "(100%)"), 2u);
    EXPECT_TRUE(r.outHas("DIRECT LINK -->  https://"));
    // These lines are looked for in the event log rather than in the output.
    EXPECT_TRUE(r.logHas("Programmation terminate with -> OK"));
    EXPECT_TRUE(r.logHas("FormDestroy "));
}

// The time of a log line's stamp; nullopt for a line without one.
std::optional<std::chrono::system_clock::time_point> StampOf(const std::string& line) {
    // tm_isdst -1 makes mktime work out daylight saving itself.
    std::tm local{};
    local.tm_isdst = -1;
#ifdef _WIN32
    // The regional short date and long time of English (United States), as
    // the tests' Wine prefix has them: "12/12/2026 11:47:31 PM".
    char half[3] = {};
    // All seven fields, including AM or PM, must be read; a line not starting with a stamp reads
    // fewer and is skipped.
    if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d %2s", &local.tm_mon, &local.tm_mday,
                    &local.tm_year, &local.tm_hour, &local.tm_min, &local.tm_sec, half) != 7) {
        return std::nullopt;
    }
    // tm_mon counts from 0 and tm_year from 1900.
    local.tm_mon -= 1;
    local.tm_year -= 1900;
    // Converts to 24-hour time: 12 AM becomes 0, 12 PM becomes 12, 11 PM becomes 23.
    local.tm_hour = local.tm_hour % 12 + (std::string(half) == "PM" ? 12 : 0);
#else
    std::istringstream stamp(line);
    // Reads the date and time in the formats of the stream's locale, the global C++ locale at the
    // time it is constructed.
    stamp >> std::get_time(&local, "%x %X");
    if (stamp.fail()) {
        return std::nullopt;
    }
#endif
    // mktime reads the fields as local time.
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Every line of the event log is stamped with the machine's local time at the
// moment it was written, even when the simulated world runs minutes ahead.
TEST(UpgradeEventLog, TimeStampsAreTheMachinesLocalTimeInAVirtualTimeRun) {
    using std::chrono::system_clock;
    // Two seconds of margin on each side of the run.
    const auto before = system_clock::now() - std::chrono::seconds(2);
    const CliRun r = RunCli(Simulated());
    const auto after = system_clock::now() + std::chrono::seconds(2);
    ASSERT_EQ(r.status, cli::kExitOk) << r.err;

    std::istringstream lines(r.logFile);
    std::string line;
    std::size_t stamped = 0;
    while (std::getline(lines, line)) {
        const auto at = StampOf(line);
        if (!at) {
            continue;  // a line of a multi-line message
        }
        // One more second below, since a stamp written at 10.9 s carries only 10 s.
        EXPECT_GE(*at, before - std::chrono::seconds(1)) << line;
        EXPECT_LE(*at, after) << line;
        ++stamped;
    }
    // The upgrade takes minutes of protocol time: stamps of that time would
    // fall far outside the window.
    EXPECT_GT(stamped, 100u);
}

// With 3 the line fails only after the close sequence's reset, and the finished outcome stands;
// with 2 it fails after the start button's reset, while the upgrade is under way.
TEST(UpgradeExitStatus, AStickGoneDuringTheCloseSequenceLeavesTheOutcome) {
    // Resets: the library's at ANT_Init, the start button's, the close sequence's.
    CliInput input;
    // wrapLine receives the stick's line before the run uses it and returns the line the run will
    // talk through.
    input.wrapLine = [](std::unique_ptr<ant::ByteTransport> line) {
        return std::make_unique<GoneAfterReset>(std::move(line), 3);
    };
    const CliRun r = RunCli(Simulated(), input);
    EXPECT_EQ(r.status, cli::kExitOk) << r.out << r.err;

    // Gone during the upgrade, it is the outcome.
    input.wrapLine = [](std::unique_ptr<ant::ByteTransport> line) {
        return std::make_unique<GoneAfterReset>(std::move(line), 2);
    };
    const CliRun early = RunCli(Simulated(), input);
    EXPECT_EQ(early.status, cli::kExitConnectionLost) << early.out << early.err;
}

// No simulation arguments, and a port that cannot exist.
TEST(UpgradeExitStatus, NoStickAtTheGivenPort) {
    const CliRun r =
        RunCli({"--port", "/nonexistent/ttyUSB9", "--accept-agreement", "--device-number", "1"});
    // Failing to open the port gives the no-stick status.
    EXPECT_EQ(r.status, cli::kExitNoStick);
    // The box's reason on a line of its own under the sentence, not as an
    // escaped line break.
    EXPECT_TRUE(r.outHas("Message: ANT USB Dongle Required!! Please plug it in .\n"
                         "         cannot open /nonexistent/ttyUSB9"))
        << r.out;
    EXPECT_TRUE(r.errHas("cannot open /nonexistent/ttyUSB9")) << r.err;
}

// RealLookingLine hides that the line is simulated, so the demo images the simulator is given must
// be refused before programming mode.
TEST(UpgradeExitStatus, DemoImagesAreNeverSentToARealStick) {
    CliInput input;
    input.wrapLine = [](std::unique_ptr<ant::ByteTransport> line) {
        return std::make_unique<RealLookingLine>(std::move(line));
    };
    const CliRun r = RunCli(Simulated(), input);
    EXPECT_EQ(r.status, cli::kExitDemoRefused) << r.out << r.err;
    EXPECT_EQ(Sessions(r), 0u);  // programming mode was never entered
    EXPECT_TRUE(r.logHas("Refused to program BOOTLOADER128: it is a demo image"));
    EXPECT_FALSE(r.logHas("Start Program Mode"));
    EXPECT_TRUE(r.errHas("demo images")) << r.err;
}

// The hook runs inside the upgrade, so the first interrupt finds a running upgrade and returns
// true, and the second finds it already stopping and returns false.
TEST(UpgradeExitStatus, InterruptStopsTheWorkerAndClosesTheStick) {
    CliInput input;
    input.wrapLine = [](std::unique_ptr<ant::ByteTransport> line) {
        EXPECT_TRUE(cli::InterruptUpgrade(SIGINT));
        EXPECT_FALSE(cli::InterruptUpgrade(SIGINT));  // already stopping
        return line;
    };
    const CliRun r = RunCli(Simulated(), input);
    EXPECT_EQ(r.status, cli::kExitInterrupted);
    // The log names the signal by its number, 2 for SIGINT.
    EXPECT_TRUE(r.logHas("Upgrade stopped by the user (signal 2)"));
    // After the run has ended there is nothing left to interrupt.
    EXPECT_FALSE(cli::InterruptUpgrade(SIGINT));  // nothing is running any more
    EXPECT_EQ(Sessions(r), 0u);
}

// ------------------------------------------------------------------ agreement

TEST(UpgradeAgreement, OnlyYesAccepts) {
    // nullopt means no terminal at all, while an empty string is a terminal whose input has ended;
    // a dry-run status shows the agreement was accepted.
    const struct {
        std::optional<std::string> typed;
        int status;
    } cases[] = {
        {"yes\n", cli::kExitDryRun},          {"  YES \r\n", cli::kExitDryRun},
        {"no\n", cli::kExitDeclined},         {"\n", cli::kExitDeclined},
        {"yes please\n", cli::kExitDeclined}, {"", cli::kExitDeclined},  // end of input
        {std::nullopt, cli::kExitNoTerminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.value_or("<no terminal>"));
        CliInput input;
        input.typed = c.typed;
        const CliRun r =
            RunCli({"--simulate", "--virtual-time", "--device-number", "1234", "--dry-run"}, input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // A declined or unasked agreement starts nothing: no trainer and not even the event log.
        if (c.status != cli::kExitDryRun) {
            EXPECT_FALSE(r.trainer);   // nothing was started
            EXPECT_EQ(r.logFile, "");  // not even the log
        }
        // The agreement text is shown only at a terminal; without one the error must name the
        // option that accepts it.
        if (c.typed) {
            EXPECT_TRUE(r.outHas("This firmware upgrade procedure is irreversible.  \n"));
            EXPECT_TRUE(r.outHas("Click on \u201CI agree\u201D to accept these conditions."));
        } else {
            EXPECT_TRUE(r.errHas("--accept-agreement")) << r.err;
        }
    }
}

// -------------------------------------------------------------- device number

TEST(UpgradeDeviceNumber, AskedOnTheTerminalUntilAWholeNumberComes) {
    // answers follows the "yes" typed for the agreement; number is the device number expected to
    // be used, and questions is how many times the prompt appears.
    const struct {
        const char* answers;  // after "yes" for the agreement
        std::int32_t number;
        std::size_t questions;
    } cases[] = {
        {"abc\n-3\n0012\n", 12, 3},
        {"\n", 0, 1},  // Enter: the box's default
        {"", 0, 1},    // end of input: cancel, which gives the default
        {"$1F\n", 31, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        CliInput input;
        input.typed = std::string("yes\n") + c.answers;
        // -v makes the stick commands appear in the output, where the SetChannelId check finds
        // them.
        const CliRun r = RunCli({"--simulate", "--virtual-time", "--dry-run", "-v"}, input);
        EXPECT_EQ(r.status, cli::kExitDryRun) << r.out << r.err;
        EXPECT_EQ(Count(r.out, "TRainer Serial Number : "), c.questions);
        EXPECT_TRUE(r.outHas("Trainer Seral Not Found"));
        // Event log lines end in CR LF.
        EXPECT_TRUE(r.logHas("Trainer Device Number " + std::to_string(c.number) + "\r\n"));
        EXPECT_TRUE(r.outHas("Cmd - SetChannelId(0; " + std::to_string(c.number) + "; 19; 1)"));
    }
}

// The number is read from either of two settings sections, and the command line overrides both; a
// negative number is read but refused, and an unreadable value or file falls back to asking, which
// ends the run when there is no terminal.
TEST(UpgradeDeviceNumber, FromTheSettingsFileOrTheCommandLine) {
    const struct {
        const char* name;
        std::optional<std::string> settings;
        std::vector<std::string> args;
        int status;
        const char* logged;
    } cases[] = {
        {"settings",
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=4321\n",
         {},
         cli::kExitDryRun,
         "Trainer Device Number 4321"},
        {"second_location",
         "[PelorDeviceAntP]\nQebAntP_DeviceNumber=77\n",
         {},
         cli::kExitDryRun,
         "Trainer Device Number 77"},
        {"command_line_wins",
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=4321\n",
         {"--device-number", "55"},
         cli::kExitDryRun,
         "Trainer Device Number 55"},
        {"negative_in_settings",
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=-5\n",
         {},
         cli::kExitNoDeviceNumber,
         "Trainer Device Number -5"},
        {"no_number_and_no_terminal",
         "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=twelve\n",
         {},
         cli::kExitNoTerminal,
         "'twelve' is not a valid integer value"},
        {"malformed_settings_file",
         "[PelorDeviceMovaAnt\nMovaAntSettings_TrainerDeviceNumber=4321\n",
         {},
         cli::kExitNoTerminal,
         "the settings cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliInput input;
        // nullopt means no settings file; a string is that file's whole content.
        input.settings = c.settings;
        std::vector<std::string> args = {"--simulate", "--virtual-time", "--accept-agreement",
                                         "--dry-run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = RunCli(args, input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(r.logHas(c.logged)) << r.logFile;
        if (c.status == cli::kExitNoDeviceNumber) {
            EXPECT_TRUE(
                r.outHas("Message: No trainer Norvo ANT installed, firmware update noT possible!"));
        }
        // Without a number or a terminal the run stops before the stick is reset and before any
        // number is logged or the program says it is ready.
        if (c.status == cli::kExitNoTerminal) {
            EXPECT_TRUE(r.errHas("--device-number N")) << r.err;
            EXPECT_FALSE(r.logHas("Cmd - Reset"));  // the stick was never touched
            EXPECT_TRUE(r.logHas("No trainer device number, and no terminal to ask"));
            // Refused before start-up: no number it never had, no "ready".
            EXPECT_FALSE(r.logHas("Trainer Device Number")) << r.logFile;
            EXPECT_FALSE(r.outHas("Ready to start")) << r.out;
        }
    }
}

// ---------------------------------------------------------------------- --json

TEST(UpgradeJson, EveryLineIsOneWellFormedObject) {
    // A settings value with an escape sequence, quotes, a backslash and a
    // byte that is no UTF-8 ends up in a log line.
    CliInput input;
    // The file holds the escape written out as text, with escaped quotes, an escaped backslash and
    // a raw 0xFF byte; the log text must show the ESC byte itself, plain quotes and backslash, and
    // U+FFFD (EF BF BD) in place of 0xFF.
    input.settings =
        "[PelorDeviceMovaAnt]\nMovaAntSettings_TrainerDeviceNumber=1234\n"
        "MovaAntSettings_ConsoleSerialNumber=\"\\x1b[31m\\\"q\\\"\\\\\xff\"\n";
    const CliRun r =
        RunCli({"--simulate", "--virtual-time", "--accept-agreement", "--json"}, input);
    ASSERT_EQ(r.status, cli::kExitOk) << r.err;
    std::map<std::string, int> events;
    std::istringstream lines(r.out);
    std::string line;
    std::string last;
    bool sawValue = false;
    while (std::getline(lines, line)) {
        const auto object = JsonLine::Parse(line);
        ASSERT_TRUE(object) << line;
        // Every line must have an event name and a time.
        ASSERT_TRUE(object->count("event") && object->count("time_s")) << line;
        ++events[object->at("event")];
        last = object->at("event");
        if (object->at("event") == "log" &&
            object->at("text").find("\x1b[31m\"q\"\\\xEF\xBF\xBD") != std::string::npos) {
            sawValue = true;
        }
        if (object->at("event") == "end") {
            EXPECT_EQ(object->at("exit_code"), "0");
            EXPECT_EQ(object->at("outcome"), "finished");
        }
    }
    EXPECT_TRUE(sawValue);
    // The end event must be the last line and appear only once.
    EXPECT_EQ(last, "end");
    EXPECT_EQ(events["end"], 1);
    // Each of these event kinds must occur at least once in a finished run.
    for (const char* e :
         {"status", "progress", "message", "logbox", "log", "download", "trainer"}) {
        EXPECT_GT(events[e], 0) << e;
    }
    // In --json mode nothing goes to the error stream.
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------------------- dry run

TEST(UpgradeDryRun, StopsBeforeProgrammingModeWithTheDecision) {
    // A dry run stops before programming mode: no session, no burst received, and no status
    // claiming programming has started.
    const CliRun r = RunCli(Simulated({"--dry-run"}));
    EXPECT_EQ(r.status, cli::kExitDryRun);
    ASSERT_TRUE(r.trainer);
    EXPECT_EQ(r.trainer->sessions.size(), 0u);  // no programming session
    EXPECT_EQ(r.trainer->counters.burstsReceived, 0u);
    EXPECT_FALSE(r.logHas("Start Program Mode"));
    EXPECT_TRUE(r.logHas("Dry run: stopped before programming mode"));
    EXPECT_TRUE(
        r.outHas("Dry run for a trainer reporting version 90, sub-version 0, unit type 14"));
    EXPECT_TRUE(r.outHas("would program BOOTLOADER128: "));
    // No status claims it is programming.
    EXPECT_FALSE(r.outHas("Status: Step 1 of 2"));
}

// The trainer the stick paired with is named before anything is sent: with
// device number 0 it is whichever trainer answered first.
TEST(UpgradeDryRun, NamesTheTrainerTheStickPairedWith) {
    // Device number 0 pairs with whichever trainer answers first, here one the simulator gives
    // number 4321.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* number;
    } cases[] = {
        {"its_own_number", {"--device-number", "1234"}, "1234"},
        {"any_trainer_in_range", {"--device-number", "0", "--sim-device-number", "4321"}, "4321"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--simulate", "--virtual-time", "--accept-agreement",
                                         "--dry-run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun text = RunCli(args);
        EXPECT_EQ(text.status, cli::kExitDryRun) << text.err;
        EXPECT_TRUE(text.outHas(std::string("Trainer found: device number ") + c.number));
        EXPECT_TRUE(text.outHas(std::string("unit type 14, device number ") + c.number + ":"));
        // The found trainer is named in the event log as well as in the output.
        EXPECT_TRUE(text.logHas(std::string("Trainer found: device number ") + c.number));

        args.push_back("--json");
        const CliRun json = RunCli(args);
        std::istringstream lines(json.out);
        std::string line;
        // For each event the last value seen is kept.
        std::map<std::string, std::string> seen;  // event -> the device number it names
        while (std::getline(lines, line)) {
            const auto object = JsonLine::Parse(line);
            ASSERT_TRUE(object) << line;
            if (object->at("event") == "trainer") {
                seen["trainer"] = object->at("device_number");
            } else if (object->at("event") == "dry_run") {
                seen["dry_run"] = object->at("trainer_device_number");
            }
        }
        EXPECT_EQ(seen["trainer"], c.number);
        EXPECT_EQ(seen["dry_run"], c.number);
    }
}

// With a selection that has no image, the dry run ends with the same status as the real upgrade
// would.
TEST(UpgradeDryRun, ASelectionWithoutImageEndsAsTheUpgradeWould) {
    const CliRun r = RunCli(Simulated({"--dry-run", "--version", "120", "--unit-type", "9"}));
    EXPECT_EQ(r.status, cli::kExitAlreadyUpdated);
    EXPECT_TRUE(r.outHas("    is64Micro.\n"));
    EXPECT_TRUE(r.outHas("no image: the upgrade ends here"));
}

}  // namespace

// --record writes what crossed the stick's line, in the documented format.
TEST(UpgradeRecording, RecordsTheLineOfAWholeUpgrade) {
    const fs::path file = TestFolder() / "session.rec";
    // Removing any earlier recording keeps an old file from passing the checks.
    fs::remove(file);
    auto args = Simulated();
    args.push_back("--record");
    args.push_back(file.string());
    const CliRun r = RunCli(args);
    ASSERT_EQ(r.status, cli::kExitOk) << r.err;
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    // The first line is the format's header.
    EXPECT_EQ(first, "# fota line recording 1");
    std::string line;
    std::size_t written = 0, read = 0;
    while (std::getline(in, line)) {
        // rfind from 0 is a prefix test; lines starting with "> " count as written and "< " as
        // read, and each bool adds 0 or 1.
        written += line.rfind("> ", 0) == 0;
        read += line.rfind("< ", 0) == 0;
    }
    EXPECT_GT(written, 100u);
    EXPECT_GT(read, 100u);
}

// ------------------------------------------------------------ weak radio

namespace {

// The trainer unheard for S seconds from the first burst of block 10 of the
// bootloader: each of the group's four tries fails, "Generic Error".
TEST(UpgradeRetries, ADropoutInTheImageIsOvercomeByTryingAgain) {
    // Default retries give three attempts in all; with 40 s unheard the second attempt succeeds,
    // while with --retries 0 a single attempt is made and fails, at 40 s and at 45 s alike.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        unsigned attempts;
    } cases[] = {
        {"40 s, default retries", {"--dropout-s", "40"}, cli::kExitOk, 2},
        {"40 s, --retries 0", {"--dropout-s", "40", "--retries", "0"}, cli::kExitFailure, 1},
        {"45 s, --retries 0", {"--dropout-s", "45", "--retries", "0"}, cli::kExitFailure, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--version", "80", "--dropout-block", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = RunCli(Simulated(args));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // The error status appears exactly once in every row, the successful one included, since
        // only the first attempt meets the dropout.
        EXPECT_EQ(Count(r.out, "Status: Generic Error. Try Again!"), 1u) << r.out;
        // Each attempt logs one FormCreate, so the count equals the attempts.
        EXPECT_EQ(Count(r.logFile, "FormCreate"), c.attempts);
        ASSERT_TRUE(r.trainer);
        if (c.status == cli::kExitOk) {
            EXPECT_TRUE(
                r.outHas("Attempt 2 of 3: attempt 1 failed for the radio (it stopped at "
                         "\"Generic Error. Try Again!\")"))
                << r.out;
            EXPECT_TRUE(r.logHas("Attempt 2 of 3: "));
            EXPECT_EQ(r.trainer->sessions.back().outcome,
                      sim::ProgrammingSession::Outcome::RanFirmware);
        } else {
            EXPECT_FALSE(r.outHas("Attempt 2")) << r.out;
            EXPECT_EQ(r.trainer->sessions.back().outcome,
                      sim::ProgrammingSession::Outcome::Open);  // left in programming mode
        }
        // Every attempt's link figures are in the event log.
        EXPECT_GE(Count(r.logFile, "Radio link: "), 2 * c.attempts);
    }
}

// Endings not caused by the radio are never tried again, so each row has a single attempt.
TEST(UpgradeRetries, NeverAfterAnEndThatIsNotTheRadios) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"already updated", {"--model", "MUSEK", "--version", "28"}, cli::kExitAlreadyUpdated},
        {"not possible", {"--model", "DUF", "--bootloader"}, cli::kExitNotPossible},
        {"bootloader reports unit type 255",
         {"--version", "80", "--faulty-bootloader"},
         cli::kExitFailure},
        {"zero position write unconfirmed",
         {"--model", "WEK", "--version", "129", "--zero-write-unconfirmed"},
         cli::kExitZeroPosition},
        {"dry run", {"--dry-run"}, cli::kExitDryRun},
        {"stick pulled out",
         {"--version", "95", "--vanish-after-blocks", "3"},
         cli::kExitConnectionLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = RunCli(Simulated(c.args));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_FALSE(r.outHas("Attempt 2")) << r.out;
        EXPECT_EQ(Count(r.logFile, "FormCreate"), 1u);
    }
}

// --retries 1 allows two attempts in all; after the second also loses the trainer the run ends
// with one exit status line.
TEST(UpgradeRetries, ATrainerLostForGoodIsTriedAgainAsOftenAsAsked) {
    const CliRun r =
        RunCli(Simulated({"--version", "95", "--disappear-after-blocks", "3", "--retries", "1"}));
    EXPECT_EQ(r.status, cli::kExitConnectionLost) << r.out << r.err;
    EXPECT_TRUE(r.outHas("Attempt 2 of 2: attempt 1 failed for the radio (the trainer was lost)"))
        << r.out;
    EXPECT_FALSE(r.outHas("Attempt 3"));
    EXPECT_EQ(Count(r.out + r.err, "(exit status "), 1u) << r.out << r.err;  // one end, the last
}

TEST(UpgradeJson, TheLinkFiguresAreAnEventAtProgrammingModeAndAtTheEnd) {
    const CliRun r = RunCli(Simulated({"--json"}));
    ASSERT_EQ(r.status, cli::kExitOk) << r.err;
    std::vector<std::map<std::string, std::string>> links;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto object = JsonLine::Parse(line);
        ASSERT_TRUE(object) << line;
        if (object->at("event") == "link") {
            links.push_back(*object);
        }
    }
    // One link event per programming pass and one at the end.
    ASSERT_EQ(links.size(), 3u);  // two passes, and the end
    EXPECT_EQ(links[0].at("phase"), "programming");
    EXPECT_EQ(links[1].at("phase"), "programming");
    EXPECT_EQ(links[2].at("phase"), "end");
    for (const auto& l : links) {
        EXPECT_EQ(l.at("missed"), "0");  // a clean link
        EXPECT_EQ(l.at("percent_heard"), "100");
        // The text starts with "Radio link: " followed by the heard count and " of ".
        EXPECT_EQ(l.at("text").rfind("Radio link: " + l.at("heard") + " of ", 0), 0u);
    }
    EXPECT_EQ(links[2].at("groups_sent_again"), "0");
    EXPECT_EQ(links[2].at("bursts_failed"), "0");
}

}  // namespace

namespace {

// One message in two lost (a seed whose version and unit type get through):
// the check before programming mode finds the link poor.
TEST(UpgradeWeakLink, PoorLinkIsRefusedOrAskedBeforeAnythingIsSent) {
    // Half the messages are lost with seed 2, and --retries 0 keeps a refusal from being followed
    // by another attempt.
    const std::vector<std::string> weak = {"--version", "80", "--link-loss", "0.5",
                                           "--seed",    "2",  "--retries",   "0"};
    const struct {
        const char* name;
        std::vector<std::string> more;
        std::optional<std::string> typed;
        bool refused;
    } cases[] = {
        {"no terminal", {}, std::nullopt, true},
        {"at a terminal, No", {}, "no\n", true},
        {"at a terminal, nothing typed", {}, "\n", true},
        {"at a terminal, yes", {}, "yes\n", false},
        {"--ignore-weak-link", {"--ignore-weak-link"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = weak;
        args.insert(args.end(), c.more.begin(), c.more.end());
        CliInput input;
        input.typed = c.typed;
        const CliRun r = RunCli(Simulated(args), input);
        EXPECT_TRUE(r.logHas("Weak radio link before programming mode: Radio link: ")) << r.out;
        // The question is printed only when there is a terminal to ask.
        EXPECT_EQ(r.outHas(fota::kWeakLinkQuestion), c.typed.has_value()) << r.out;
        if (c.refused) {
            EXPECT_EQ(r.status, cli::kExitWeakLink) << r.out << r.err;
            EXPECT_EQ(Sessions(r), 0u);
            EXPECT_FALSE(r.logHas("Start Program Mode"));
            EXPECT_TRUE(r.logHas("Upgrade not started: the radio link is too weak"));
            EXPECT_FALSE(r.outHas("Attempt 2"));
        } else {
            // Accepted runs must enter programming mode, whatever their final status.
            EXPECT_NE(r.status, cli::kExitWeakLink) << r.out << r.err;
            EXPECT_TRUE(r.logHas("Start Program Mode"));
        }
    }
}

TEST(UpgradeWeakLink, AGoodLinkIsNotAsked) {
    CliInput input;
    // An empty string is a terminal with nothing typed, so a question would be refused; a finished
    // run proves none was asked.
    input.typed = "";  // a terminal: a question would find nothing typed and refuse
    const CliRun r = RunCli(Simulated({"--version", "80"}), input);
    EXPECT_EQ(r.status, cli::kExitOk) << r.out << r.err;
    EXPECT_FALSE(r.logHas("Weak radio link"));
}

}  // namespace
