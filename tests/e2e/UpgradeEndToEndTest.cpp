// Whole upgrades against the simulated stick and trainer, in virtual time:
// the final state, the event log, and what the trainer holds afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "platform/MakerInfo.h"
#include "platform/TimerPeriod.h"
#include "tests/e2e/UpgradeHarness.h"
#include "ui/ConfigForm.h"

using namespace fota;
using namespace fota::testing;

namespace {

using Lines = std::vector<std::string>;

// Runs of "WaitingForBoot...." fold into one line "WaitingForBoot.... xN".
Lines Folded(const Lines& log) {
    // Example: three "WaitingForBoot...." lines in a row become "WaitingForBoot.... x3". Any other
    // line ends the run, and the next boot-wait line starts again at x1.
    Lines out;
    for (const auto& l : log) {
        if (l == "WaitingForBoot....") {
            if (!out.empty() && out.back().rfind("WaitingForBoot.... x", 0) == 0) {
                out.back() =
                    "WaitingForBoot.... x" + std::to_string(std::stoi(out.back().substr(20)) + 1);
                continue;
            }
            out.push_back("WaitingForBoot.... x1");
            continue;
        }
        out.push_back(l);
    }
    return out;
}

// The default 1234 matches the device number RunUpgrade is given by default.
Lines StartupLines(int device = 1234) {
    return {"ANT DLLs found!", "Run time Mode!", "FormCreate",
            "Trainer Device Number " + std::to_string(device), "Console Device Number -1"};
}

Lines VersionQuery(int version) {
    // The trailing space inside "(send) " is part of the expected line and must match exactly.
    return {"Request Firmware Version (send) ",
            "Firmware version received " + std::to_string(version)};
}

// The first query: meanwhile the stick says which trainer it paired with.
Lines FirstVersionQuery(int version, int device = 1234) {
    return {"Request Firmware Version (send) ",
            "Trainer found: device number " + std::to_string(device),
            "Firmware version received " + std::to_string(version)};
}

Lines UnitTypeQuery(int unitType) {
    // The two spaces after the colon are part of the expected line.
    return {"Request Unit Type (send) ", "Unit Type received :  " + std::to_string(unitType)};
}

// One image sent without a fault, up to the restart.
Lines Transfer(const std::string& image) {
    // "Radio link: *" is a placeholder that ExpectLog matches, not literal text.
    Lines l = {"Firware Selected -> " + image, "ANT_SendAcknowledgedData Start Program Mode (FOTA)",
               "FOTA mode activated", "Radio link: *", "Start Transmission"};
    // Each block k from 1 to BlockCount(image) adds three lines, all at Try 0, since no burst is
    // resent.
    for (int k = 1; k <= BlockCount(image); ++k) {
        l.push_back("ANT_SendBurstTransfer (Try 0) of pck n°" + std::to_string(k));
        l.push_back("Burst Event Tx confirmed");
        l.push_back("ANT_SendAcknowledgedData Request for ack pck n° " + std::to_string(k));
    }
    l.insert(l.end(), {"Trasmission End", "ANT_SendAcknowledgedData Exit Program Mode (FOTA)",
                       "Correct Exit FOTA mode!"});
    return l;
}

// Taking a by value lets a chain such as a + b + c build one list without changing any operand.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Compares a folded log with the expected one, where "WaitingForBoot.... x*"
// stands for any number of boot-wait lines from 1 to 41 and "Radio link: *"
// for the link figures of a link that heard every message.
void ExpectLog(const Lines& actual, const Lines& expected) {
    const Lines folded = Folded(actual);
    // The lengths must agree first. After that, each ASSERT stops at the first mismatching line,
    // so lines after it are not compared.
    ASSERT_EQ(folded.size(), expected.size()) << ::testing::PrintToString(folded);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == "WaitingForBoot.... x*") {
            ASSERT_EQ(folded[i].rfind("WaitingForBoot.... x", 0), 0u) << i << ": " << folded[i];
            const int n = std::stoi(folded[i].substr(20));
            EXPECT_GE(n, 1);
            // 41 is the most boot-wait lines a run logs; the restart that outlasts the boot wait
            // counts exactly 41.
            EXPECT_LE(n, 41);
        } else if (expected[i] == "Radio link: *") {
            ASSERT_EQ(folded[i].rfind("Radio link: ", 0), 0u) << i << ": " << folded[i];
            EXPECT_NE(folded[i].find(" messages heard (100 %)"), std::string::npos) << folded[i];
        } else {
            ASSERT_EQ(folded[i], expected[i]) << "line " << i;
        }
    }
}

// These two lines end the log of every successful upgrade.
const Lines kFinish = {"Programmation terminate with -> OK", "Radio link: *"};

TEST(Upgrade, OldKovFirmwareGetsTheBootloaderThenItsFirmware) {
    sim::SimConfig config;
    config.trainer.model = sim::Model::KOV;
    config.trainer.version = 80;
    config.trainer.unitType = 14;
    // Version 80 on a KOV with unit type 14 takes two sessions: BOOTLOADER64 first, then
    // FW_KOV_64.
    const UpgradeRun run = RunUpgrade(config);

    EXPECT_EQ(run.finalState, psfFinishOK) << ::testing::PrintToString(run.messages);
    ASSERT_EQ(run.trainer.sessions.size(), 2u);
    EXPECT_TRUE(run.trainer.sessions[0].holdsExactly(BlocksOf("BOOTLOADER64")));
    EXPECT_TRUE(run.trainer.sessions[1].holdsExactly(BlocksOf("FW_KOV_64")));
    EXPECT_EQ(run.trainer.sessions[1].outcome, sim::ProgrammingSession::Outcome::RanFirmware);

    // After the bootloader restart, the trainer answers version 1, and the log reports unit type 9
    // before the firmware is selected.
    ExpectLog(run.eventLog, StartupLines() + FirstVersionQuery(80) + UnitTypeQuery(14) +
                                Lines{"Select Firmware to send"} + Transfer("BOOTLOADER64") +
                                Lines{"WaitingForBoot.... x*"} + VersionQuery(1) +
                                Lines{"Bootloader programmed,going to send firmware. UnitType: 9",
                                      "Bootloader updated!! ", "Select Firmware to send"} +
                                Transfer("FW_KOV_64") + Lines{"WaitingForBoot.... x*"} +
                                VersionQuery(run.trainer.version) + kFinish);
    EXPECT_EQ(run.messages, Lines{"Firmware Upgraded Successfully!"});
    // A single download dialog is shown, for the unit type the trainer ends with.
    EXPECT_EQ(run.downloadDialogs, std::vector<std::uint8_t>{run.trainer.unitType});
    EXPECT_EQ(run.exitCode, 0);
    // The log file ends with the window's destruction line.
    EXPECT_NE(run.logFile.find("FormDestroy "), std::string::npos);
}

TEST(Upgrade, BootloaderReportingItsUnitTypeSkipsTheUnitTypeQuery) {
    sim::SimConfig config;
    config.trainer.model = sim::Model::LO;
    config.trainer.runsBootloader = true;
    config.trainer.bootloaderSubVersion = 86;
    // A trainer already in its bootloader with sub-version 86 answers version 1. No unit-type
    // query follows, and FW_LO_128 is sent in one session.
    const UpgradeRun run = RunUpgrade(config);
    EXPECT_EQ(run.finalState, psfFinishOK);
    ASSERT_EQ(run.trainer.sessions.size(), 1u);
    EXPECT_TRUE(run.trainer.sessions[0].holdsExactly(BlocksOf("FW_LO_128")));
    ExpectLog(run.eventLog, StartupLines() + FirstVersionQuery(1) +
                                Lines{"Select Firmware to send"} + Transfer("FW_LO_128") +
                                Lines{"WaitingForBoot.... x*"} + VersionQuery(run.trainer.version) +
                                kFinish);
}

TEST(Upgrade, WekFirmwareEndsByCorrectingTheZeroPosition) {
    sim::SimConfig config;
    config.trainer.model = sim::Model::WEK;
    config.trainer.version = 112;
    config.trainer.unitType = 17;
    config.trainer.zeroPosition = 10;
    const UpgradeRun run = RunUpgrade(config);
    // The trainer reads zero position 10 after the restart, and 20 is written and confirmed before
    // the finish lines.
    EXPECT_EQ(run.finalState, psfFinishOK);
    EXPECT_EQ(run.trainer.zeroPosition, 20);
    ExpectLog(run.eventLog,
              StartupLines() + FirstVersionQuery(112) + UnitTypeQuery(17) +
                  Lines{"Select Firmware to send", "is64Micro.", "FFirmwareName := FW_WEK_64"} +
                  Transfer("FW_WEK_64") + Lines{"WaitingForBoot.... x*"} +
                  VersionQuery(run.trainer.version) +
                  Lines{"Request Zero Position (send) ", "Zero Position :  10",
                        "Request Write Zero Position (send) [20]", "Zero Position writed :  20",
                        "SetZeroPosition writed !"} +
                  kFinish);
}

// The 1 ms timer period (Windows' waits otherwise end on a 15.6 ms tick) is
// asked for when the worker starts and given back when it ends, once, also
// when the upgrade fails.
TEST(Upgrade, FineTimerPeriodIsHeldExactlyWhileTheWorkerRuns) {
    // Recording logs each begin and end with its milliseconds. begin reports success, so the
    // worker goes on as if the period were granted.
    struct Recording : TimerPeriodApi {
        bool begin(unsigned ms) override {
            calls.push_back("begin " + std::to_string(ms));
            return true;
        }
        void end(unsigned ms) override { calls.push_back("end " + std::to_string(ms)); }
        std::vector<std::string> calls;
    };
    for (bool trainerVanishes : {false, true}) {
        SCOPED_TRACE(trainerVanishes ? "the trainer goes away" : "a whole upgrade");
        sim::SimConfig config;
        config.trainer.version = 80;
        if (trainerVanishes) {
            // The trainer vanishes after three blocks, so the worker ends in failure.
            config.faults.disappear = sim::When::afterBlocks(3);
        }
        Recording api;
        // The recorder is installed only for this run and removed before api leaves scope at the
        // end of the iteration.
        SetTimerPeriodApi(&api);
        const UpgradeRun run = RunUpgrade(config);
        SetTimerPeriodApi(nullptr);
        EXPECT_EQ(run.finalState == psfFinishOK, !trainerVanishes);
        // Both runs need exactly one begin of 1 ms and one matching end, and nothing else.
        EXPECT_EQ(api.calls, (Lines{"begin 1", "end 1"}));
    }
}

TEST(Upgrade, SameScenarioSameSeedSameLogFile) {
    sim::SimConfig config;
    config.trainer.version = 90;
    // Line garbage and a 2% drop share are random faults. Because both draws come from seed 7, the
    // two runs must produce identical log file, log box and final state.
    config.faults.lineGarbage = 0.05;
    config.faults.dropFromTrainer[sim::PageKind::Any] = sim::Pick::share(0.02);
    config.seed = 7;
    const UpgradeRun a = RunUpgrade(config);
    const UpgradeRun b = RunUpgrade(config);
    EXPECT_EQ(a.logFile, b.logFile);
    EXPECT_EQ(a.logBox, b.logBox);
    EXPECT_EQ(a.finalState, b.finalState);
}

// A command that reaches the stick garbled: the stick answers with its serial
// error message; the log box and the event log say so with the code, the
// command goes once more, and the upgrade goes on. Garbled again, it is not
// sent a third time: the bring-up stops and the set-up time limit says so.
TEST(Upgrade, AGarbledCommandIsLoggedAndSentOnceMore) {
    // told is the shared start of both messages; the suffix says whether the command goes again.
    const std::string told = "ANT stick serial error 0x02 (wrong checksum) on command 0x42: ";
    struct Case {
        const char* name;
        std::vector<unsigned> garbled;  // the stick's command count: 1, 2 resets, 3 key, 4 assign
        Lines logged;
        TProgrammingStateFota finalState;
    } cases[] = {
        {"once", {4}, {told + "sent again"}, psfFinishOK},
        {"the resent one too",
         {4, 5},
         {told + "sent again", told + "not sent again"},
         psfBeforeStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimConfig config;
        config.trainer.model = sim::Model::LO;
        config.trainer.runsBootloader = true;
        config.faults.garbleCommands.nth = c.garbled;
        const UpgradeRun run = RunUpgrade(config);
        EXPECT_EQ(run.finalState, c.finalState) << ::testing::PrintToString(run.messages);
        Lines inLogBox;
        // The same filtered lines must appear in the log box and in the event log.
        std::copy_if(
            run.logBox.begin(), run.logBox.end(), std::back_inserter(inLogBox),
            [](const std::string& l) { return l.rfind("ANT stick serial error", 0) == 0; });
        EXPECT_EQ(inLogBox, c.logged);
        Lines inEventLog;
        std::copy_if(
            run.eventLog.begin(), run.eventLog.end(), std::back_inserter(inEventLog),
            [](const std::string& l) { return l.rfind("ANT stick serial error", 0) == 0; });
        EXPECT_EQ(inEventLog, c.logged);
        if (c.finalState == psfFinishOK) {
            ASSERT_EQ(run.trainer.sessions.size(), 1u);
            EXPECT_TRUE(run.trainer.sessions[0].holdsExactly(BlocksOf("FW_LO_128")));
        } else {
            // When the bring-up stops, no programming session is ever started on the trainer.
            EXPECT_TRUE(run.trainer.sessions.empty());
            EXPECT_EQ(run.messages,
                      Lines{"The ANT USB stick did not finish opening the channel to the trainer. "
                            "Check the stick, restart the software and try again."});
        }
    }
}

// Scenario fields are filled by position in the lists below, so their order matters. In
// trainer_disappears_mid_transfer, the final true is partialSession.
struct Scenario {
    std::string name;
    std::function<void(sim::SimConfig&)> setup;
    TProgrammingStateFota finalState;
    Lines images;  // what each programming session must hold, in order
    bool failed = false;
    std::function<void(const UpgradeRun&)> check = nullptr;
    bool partialSession = false;  // one more session than images, cut short
};

// gtest finds this PrintTo to show a parameter; it prints only the name, since the std::function
// members have no useful printed form.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// Each model answers to two unit types, for example 9 and 14 for KOV. The bootloader cases use 9,
// 11, 12 and 13, and the firmware cases 14 to 19.
sim::Model ModelOf(std::uint8_t unitType) {
    switch (unitType) {
        case 9:
        case 14:
            return sim::Model::KOV;
        case 11:
        case 16:
            return sim::Model::PU;
        case 12:
        case 15:
            return sim::Model::LO;
        case 13:
        case 17:
            return sim::Model::WEK;
        case 18:
            return sim::Model::DUF;
        case 19:
            return sim::Model::TOBE;
        case 20:
            return sim::Model::MUSEK;
        default:
            return sim::Model::DUF;  // a model without a bootloader stage
    }
}

auto Trainer(int version, std::uint8_t unitType, int subVersion = 0) {
    return [=](sim::SimConfig& c) {
        c.trainer.model = ModelOf(unitType);
        c.trainer.version = static_cast<std::uint8_t>(version);
        c.trainer.unitType = unitType;
        c.trainer.subVersion = static_cast<std::uint8_t>(subVersion);
    };
}

// Only the bootloader flag and its sub-version are set; the trainer's version is left at its
// default.
auto InBootloader(std::uint8_t unitType, int subVersion) {
    return [=](sim::SimConfig& c) {
        c.trainer.model = ModelOf(unitType);
        c.trainer.runsBootloader = true;
        c.trainer.bootloaderSubVersion = static_cast<std::uint8_t>(subVersion);
    };
}

template <typename... F>
auto All(F... f) {
    // The fold calls the setups left to right, so a later one can override what an earlier one
    // set.
    return [=](sim::SimConfig& c) { (f(c), ...); };
}

bool Contains(const Lines& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// Count counts lines that start with prefix, not only exact matches.
std::size_t Count(const Lines& log, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class Scenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, EndsInTheRightStateHoldingTheChosenImages) {
    const Scenario& s = GetParam();
    sim::SimConfig config;
    s.setup(config);
    const UpgradeRun run = RunUpgrade(config);
    EXPECT_EQ(run.finalState, s.finalState) << StateName(run.finalState);
    EXPECT_EQ(run.upgradeFailed, s.failed);
    // partialSession adds one cut-short session beyond the listed images; that session's contents
    // are not checked.
    ASSERT_EQ(run.trainer.sessions.size(), s.images.size() + (s.partialSession ? 1 : 0));
    for (std::size_t i = 0; i < s.images.size(); ++i) {
        EXPECT_TRUE(run.trainer.sessions[i].holdsExactly(BlocksOf(s.images[i])))
            << s.images[i] << ": " << run.trainer.sessions[i].verdict;
    }
    // Success is told only when the trainer runs the last image sent.
    const bool success = Contains(run.messages, "Firmware Upgraded Successfully!");
    EXPECT_EQ(success, s.finalState == psfFinishOK);
    if (success) {
        ASSERT_FALSE(s.images.empty());
        ASSERT_TRUE(run.trainer.running);
    }
    if (s.check) {
        s.check(run);
    }
}

// Version 90 with unit type 14 gets BOOTLOADER128 and then FW_KOV_128. In the bootloader,
// sub-version 85 selects the _64 image and 86 the _128 image, so u12 with s85 gets FW_LO_64. Unit
// type 10 selects nothing.
std::vector<Scenario> BootloaderPaths() {
    std::vector<Scenario> out;
    out.push_back(
        {"v90_kov_128_bootloader", Trainer(90, 14), psfFinishOK, {"BOOTLOADER128", "FW_KOV_128"}});
    const std::pair<std::uint8_t, const char*> models[] = {
        {9, "KOV"}, {11, "PU"}, {12, "LO"}, {13, "WEK"}};
    for (auto [u, code] : models) {
        for (int s : {85, 86}) {
            out.push_back({"v1_s" + std::to_string(s) + "_u" + std::to_string(u),
                           InBootloader(u, s),
                           psfFinishOK,
                           {std::string("FW_") + code + (s == 85 ? "_64" : "_128")}});
        }
    }
    out.push_back({"v1_u10_not_possible",
                   InBootloader(10, 85),
                   psfUpgradeNotPossible,
                   {},
                   false,
                   [](const UpgradeRun& r) {
                       EXPECT_TRUE(Contains(r.eventLog, "Upgrade not avalaible!!!!"));
                       EXPECT_EQ(r.status, "Upgrade not possible!");
                   }});
    return out;
}

// For six models, the starting version picks the suffix: 95 gives _128, 97 _128B, 112 _64 and 129
// _256. For example, unit type 17 at version 112 gets FW_WEK_64. MUSEK at 27 gets FW_MUSEK_256,
// and at 28 it is already up to date.
std::vector<Scenario> FirmwarePaths() {
    std::vector<Scenario> out;
    const std::pair<std::uint8_t, const char*> models[] = {{14, "KOV"}, {15, "LO"},  {16, "PU"},
                                                           {17, "WEK"}, {18, "DUF"}, {19, "TOBE"}};
    const std::pair<int, const char*> classes[] = {
        {95, "_128"}, {97, "_128B"}, {112, "_64"}, {129, "_256"}};
    for (auto [u, code] : models) {
        for (auto [v, suffix] : classes) {
            out.push_back({std::string(code) + suffix + "_from_v" + std::to_string(v),
                           Trainer(v, u),
                           psfFinishOK,
                           {std::string("FW_") + code + suffix}});
        }
    }
    out.push_back({"musek_v27", Trainer(27, 20), psfFinishOK, {"FW_MUSEK_256"}});
    out.push_back({"musek_v28_up_to_date",
                   Trainer(28, 20),
                   psfAlreadyUpdated,
                   {},
                   false,
                   [](const UpgradeRun& r) {
                       EXPECT_EQ(r.status,
                                 "The system is already updated, no action required! Close the "
                                 "software.");
                   }});
    return out;
}

// The cases cover 10 written as 20, 3 written as 6, 20 left alone with no writes, and a write that
// is never confirmed.
std::vector<Scenario> ZeroPositionPaths() {
    auto zero = [](int z) {
        return [=](sim::SimConfig& c) { c.trainer.zeroPosition = static_cast<std::uint8_t>(z); };
    };
    auto endsWith = [](int written) {
        return [=](const UpgradeRun& r) {
            EXPECT_EQ(r.trainer.zeroPosition, written);
            EXPECT_TRUE(Contains(r.eventLog, "SetZeroPosition writed !"));
        };
    };
    return {
        {"wek_zero_10_to_20",
         All(Trainer(112, 17), zero(10)),
         psfFinishOK,
         {"FW_WEK_64"},
         false,
         [=](const UpgradeRun& r) {
             endsWith(20)(r);
             EXPECT_TRUE(Contains(r.eventLog, "Request Write Zero Position (send) [20]"));
         }},
        {"wek_zero_3_to_6",
         All(Trainer(95, 17), zero(3)),
         psfFinishOK,
         {"FW_WEK_128"},
         false,
         endsWith(6)},
        {"wek_zero_20_left_alone",
         All(Trainer(97, 17), zero(20)),
         psfFinishOK,
         {"FW_WEK_128B"},
         false,
         [=](const UpgradeRun& r) {
             endsWith(20)(r);
             EXPECT_TRUE(Contains(r.eventLog, "Zero Position Upgrade not required!"));
             EXPECT_EQ(r.trainer.counters.zeroWrites, 0u);
         }},
        {"wek_zero_write_never_confirmed",
         All(Trainer(129, 17), zero(10),
             [](sim::SimConfig& c) { c.faults.zeroWriteUnconfirmed = true; }),
         psfZeroPositionError,
         {"FW_WEK_256"},
         true,
         [](const UpgradeRun& r) {
             // An unconfirmed write is requested 4 times in all before the upgrade ends in
             // psfZeroPositionError.
             EXPECT_EQ(Count(r.eventLog, "Request Write Zero Position (send) [20]"), 4u);
             EXPECT_TRUE(Contains(r.eventLog, std::string("SetZeroPosition Failed !!! contact ") +
                                                  maker::kSupportEmail + " !!!"));
             EXPECT_EQ(r.status, std::string("SetZeroPosition Failed,contact ") +
                                     maker::kSupportEmail + " !!!");
         }},
    };
}

// Versions 128 and 135 on unit type 14 select no image, so both fail with psfNoNewFirmwareFound
// and nothing is sent.
std::vector<Scenario> UnknownVersions() {
    auto check = [](const UpgradeRun& r) {
        EXPECT_TRUE(Contains(
            r.eventLog, "Starting firmware version non available!!! [psfNoNewFirmwareFound] "));
        EXPECT_EQ(r.status,
                  "Starting firmware version is not found, please contact norvo. "
                  "[psfNoNewFirmwareFound]");
    };
    return {{"v128_no_firmware", Trainer(128, 14), psfNoNewFirmwareFound, {}, true, check},
            {"v135_no_firmware", Trainer(135, 14), psfNoNewFirmwareFound, {}, true, check}};
}

std::vector<Scenario> Faults() {
    return {
        {"burst_first_try_fails_and_is_resent",
         All(Trainer(95, 14), [](sim::SimConfig& c) { c.faults.failBursts = sim::Pick::at({1}); }),
         psfFinishOK,
         {"FW_KOV_128"},
         false,
         [](const UpgradeRun& r) {
             EXPECT_TRUE(Contains(r.eventLog, "ANT_SendBurstTransfer (Try 1) of pck n°1"));
         }},
        // A burst that breaks off at its 11th packet, as a real stick reports it:
        // EVENT_TRANSFER_TX_FAILED, then TRANSFER_SEQUENCE_NUMBER_ERROR for each
        // further packet of the transfer that reaches it. The group goes again
        // whole on the next try and the upgrade goes on.
        {"burst_breaks_off_mid_way_once",
         All(Trainer(80, 14),
             [](sim::SimConfig& c) {
                 c.faults.burstBreaks.block = 11;
                 c.faults.burstBreaks.packet = 11;
             }),
         psfFinishOK,
         {"BOOTLOADER64", "FW_KOV_64"},
         false,
         [](const UpgradeRun& r) {
             // Once in each programming session.
             EXPECT_EQ(Count(r.eventLog, "ANT_SendBurstTransfer (Try 1) of pck n°11"), 2u);
             // No other block is resent, so the break costs exactly one resend per session.
             // blocksRejected counts the partial groups the trainer refused.
             EXPECT_EQ(Count(r.eventLog, "ANT_SendBurstTransfer (Try 1)"), 2u);
             EXPECT_EQ(r.trainer.counters.burstsFailed, 2u);
             EXPECT_EQ(r.trainer.counters.blocksRejected, 2u);  // the partial groups
             // The packets written after the failure: one line says so.
             EXPECT_LE(Count(r.logBox, "Fail(0x20) - MesgID:(0x50)"), 2u);
             EXPECT_EQ(Count(r.logBox, "msg: EVENT_TRANSFER_TX_FAILED"), 2u);
         }},
        {"burst_breaks_off_mid_way_in_every_4th_block",
         All(Trainer(80, 14),
             [](sim::SimConfig& c) {
                 c.faults.burstBreaks.everyNth = 4;
                 c.faults.burstBreaks.packet = 11;
             }),
         psfFinishOK,
         {"BOOTLOADER64", "FW_KOV_64"},
         false,
         [](const UpgradeRun& r) {
             // 25 blocks, then 36: blocks 4, 8, ... of each pass go twice.
             const std::size_t broken = 25 / 4 + 36 / 4;
             EXPECT_EQ(Count(r.eventLog, "ANT_SendBurstTransfer (Try 1)"), broken);
             EXPECT_EQ(Count(r.eventLog, "ANT_SendBurstTransfer (Try 2)"), 0u);
             EXPECT_EQ(r.trainer.counters.burstsFailed, broken);
             EXPECT_LE(Count(r.logBox, "Fail(0x20) - MesgID:(0x50)"), broken);
         }},
        // Every packet of the first burst fails: the first packet already, so
        // nothing of the group reaches the trainer.
        {"burst_breaks_off_at_its_first_packet",
         All(Trainer(95, 14),
             [](sim::SimConfig& c) {
                 c.faults.burstBreaks.block = 1;
                 c.faults.burstBreaks.packet = 1;
             }),
         psfFinishOK,
         {"FW_KOV_128"},
         false,
         [](const UpgradeRun& r) {
             EXPECT_TRUE(Contains(r.eventLog, "ANT_SendBurstTransfer (Try 1) of pck n°1"));
             // The break hits the first packet, so no partial group reaches the trainer and
             // nothing is rejected.
             EXPECT_EQ(r.trainer.counters.blocksRejected, 0u);
         }},
        // A stick that sends extended data (flag byte and channel ID) after
        // each received page: the library hands on the page bytes only.
        {"received_pages_with_extended_data",
         All(Trainer(95, 14), [](sim::SimConfig& c) { c.stick.extendedData = true; }),
         psfFinishOK,
         {"FW_KOV_128"},
         false,
         [](const UpgradeRun& r) {
             EXPECT_TRUE(Contains(r.logBox, "Firmware version: 95"));
             EXPECT_TRUE(Contains(r.logBox, "Unit type : 14"));
         }},
        {"block_ack_never_comes_next_group_follows",
         All(Trainer(95, 14), [](sim::SimConfig& c) { c.faults.withholdBlockAckFor = {3}; }),
         psfFinishOK,
         {"FW_KOV_128"},
         false,
         [](const UpgradeRun& r) {
             EXPECT_EQ(Count(r.eventLog, "NACK for pck n° 3 try again."), 4u);
             EXPECT_TRUE(Contains(r.eventLog, "ANT_SendBurstTransfer (Try 0) of pck n°4"));
         }},
        {"restart_slower_than_the_boot_wait",
         All(Trainer(95, 14),
             [](sim::SimConfig& c) { c.trainer.restartTime = std::chrono::seconds(34); }),
         psfFinishOK,
         {"FW_KOV_128"},
         false,
         [](const UpgradeRun& r) { EXPECT_EQ(Count(r.eventLog, "WaitingForBoot...."), 41u); }},
        {"version_page_without_unit_type_after_restart",
         All(Trainer(80, 14), [](sim::SimConfig& c) { c.faults.noUnitTypeAfterRestart = true; }),
         psfUpgradeNotPossible,
         {"BOOTLOADER64"},
         false,
         [](const UpgradeRun& r) {
             // Version 1 without a unit type: the next pass keeps unit type 14
             // from the first queries, and version 1 with sub-version 0 selects
             // nothing.
             EXPECT_TRUE(Contains(r.eventLog,
                                  "Bootloader programmed,going to send firmware. UnitType: 14"));
             EXPECT_TRUE(Contains(r.eventLog, "Upgrade not avalaible!!!!"));
         }},
        {"unit_type_255_from_the_bootloader",
         All(Trainer(80, 14), [](sim::SimConfig& c) { c.faults.faultyBootloader = true; }),
         psfProgrammingBoot,
         {"BOOTLOADER64"},
         true,
         [](const UpgradeRun& r) {
             EXPECT_TRUE(
                 Contains(r.eventLog, "Bootloader not update correctly !! Unit type = 255 "));
             // The worker has ended: the window says the upgrade failed rather
             // than showing the bootloader step for ever.
             EXPECT_EQ(r.status, "Generic Error. Try Again!");
         }},
        {"trainer_disappears_mid_transfer",
         All(Trainer(95, 14),
             [](sim::SimConfig& c) { c.faults.disappear = sim::When::afterBlocks(5); }),
         psfError,
         {},
         true,
         [](const UpgradeRun& r) {
             // The bursts fail on the searching channel before the search times out.
             ASSERT_EQ(r.trainer.sessions.size(), 1u);
             EXPECT_EQ(r.trainer.sessions[0].blocks.size(), 5u);
             EXPECT_TRUE(Contains(r.eventLog, "ANT_SendBurstTransfer (Try 3) of pck n°6"));
             EXPECT_TRUE(Contains(r.eventLog, "Error in burst sending pack.<Abort>"));
             EXPECT_EQ(r.status, "Generic Error. Try Again!");
             // The search timeout that follows is handled in its turn (no
             // backlog of burst errors in the queue holds it back): the
             // connection-lost message ends the program.
             EXPECT_TRUE(r.terminated);
             EXPECT_TRUE(Contains(r.messages,
                                  "Connection Lost,restart the software and try to run it again."));
         },
         true},
        {"trainer_disappears_during_the_boot_wait",
         All(Trainer(95, 14),
             [](sim::SimConfig& c) { c.faults.disappear = sim::When::atProgramExit(); }),
         psfProgrammingFirmware,
         {"FW_KOV_128"},
         false,
         [](const UpgradeRun& r) {
             EXPECT_TRUE(r.terminated);
             EXPECT_EQ(r.messages.back(),
                       "Connection Lost,restart the software and try to run it again.");
             // The channel is opened again for the restarting trainer.
             EXPECT_NE(std::find(r.logBox.begin(), r.logBox.end(), "Cmd - OpenChannel"),
                       r.logBox.end());
         }},
    };
}

// gtest test names come from scenario names, so each must be unique and made only of letters,
// digits and underscores.
std::string Name(const ::testing::TestParamInfo<Scenario>& p) {
    return p.param.name;
}

// ------------------------------------------------- when a stick reports a burst's start

// Seconds per block while the image goes out, over every pass: from "Start
// Transmission" to "Trasmission End".
double SecondsPerBlock(const UpgradeRun& run) {
    double transfer = 0;
    double started = -1;
    for (std::size_t i = 0; i < run.eventLog.size(); ++i) {
        if (run.eventLog[i] == "Start Transmission") {
            started = run.eventTimes[i];
        } else if (run.eventLog[i] == "Trasmission End" && started >= 0) {
            transfer += run.eventTimes[i] - started;
            started = -1;
        }
    }
    std::size_t blocks = 0;
    for (const auto& s : run.trainer.sessions) {
        blocks += s.blocks.size();
    }
    return blocks == 0 ? 0 : transfer / static_cast<double>(blocks);
}

// The radio's floor for a block with the 300 ms pump: three channel periods
// (the burst, the block acknowledgement request, its answer).
double ThreeChannelPeriods() {
    return 3 * std::chrono::duration<double>(sim::periodDuration(31814)).count();
}

// start is how the simulated stick reports a burst's start. wholeBursts is the value
// library.wholeBursts must end with.
struct Habit {
    sim::BurstStart start;
    bool wholeBursts;  // what the library learns of the stick
};

class BurstStartHabits : public ::testing::TestWithParam<Habit> {
protected:
    sim::SimConfig Config() const {
        sim::SimConfig c;
        // Version 95 on unit type 14 needs no bootloader, so there is a single session.
        Trainer(95, 14)(c);  // one pass: FW_KOV_128
        c.stick.burstStart = GetParam().start;
        return c;
    }
    // The upgrade ends well, holding the image, with every group sent once
    // and a block in three channel periods.
    static void ExpectCleanAndOnTime(const UpgradeRun& run) {
        EXPECT_EQ(run.finalState, psfFinishOK) << StateName(run.finalState);
        ASSERT_EQ(run.trainer.sessions.size(), 1u);
        EXPECT_TRUE(run.trainer.sessions[0].holdsExactly(BlocksOf("FW_KOV_128")))
            << run.trainer.sessions[0].verdict;
        EXPECT_EQ(Count(run.eventLog, "ANT_SendBurstTransfer (Try 1)"), 0u);
        EXPECT_EQ(Count(run.eventLog, "NACK for pck"), 0u);
        EXPECT_EQ(run.trainer.counters.burstsFailed, 0u);
        // The time per block must stay within 0.1 s of three channel periods.
        EXPECT_NEAR(SecondsPerBlock(run), ThreeChannelPeriods(), 0.1);
    }
};

TEST_P(BurstStartHabits, ABlockCostsThreeChannelPeriodsAndNoGroupGoesTwice) {
    const UpgradeRun run = RunUpgrade(Config());
    ExpectCleanAndOnTime(run);
    // Only the WholeBurst habit should make the library treat bursts as whole, and no burst packet
    // may be dropped under any habit.
    EXPECT_EQ(run.library.wholeBursts, GetParam().wholeBursts);
    EXPECT_EQ(run.library.burstPacketsDropped, 0u);
}

// Windows wakes a sleeping thread on its timer tick (about 15.6 ms by
// default): the burst thread then writes every packet that fell due since its
// last wake at once, and the stick never runs dry.
TEST_P(BurstStartHabits, TheStickStaysFedWhenTheLibraryWakesOnlyEvery16ms) {
    RunHooks hooks;
    // The hook gives the library a clock that advances in 16 ms steps, yet the run must stay as
    // clean and fast as with the fine clock.
    hooks.libraryClock = [](Clock& clock) {
        return std::make_unique<TimerTickClock>(clock, std::chrono::milliseconds(16));
    };
    ExpectCleanAndOnTime(RunUpgrade(Config(), 1234, hooks));
}

// A burst that breaks off mid-way is sent again whole; the failure reaches
// the program once and the trainer ends up with the image.
TEST_P(BurstStartHabits, ABurstBrokenOffMidWayGoesAgainAndTheImageArrivesIntact) {
    sim::SimConfig config = Config();
    // Block 3 breaks at packet 11, once.
    config.faults.burstBreaks.block = 3;
    config.faults.burstBreaks.packet = 11;
    const UpgradeRun run = RunUpgrade(config);
    EXPECT_EQ(run.finalState, psfFinishOK) << StateName(run.finalState);
    ASSERT_EQ(run.trainer.sessions.size(), 1u);
    EXPECT_TRUE(run.trainer.sessions[0].holdsExactly(BlocksOf("FW_KOV_128")))
        << run.trainer.sessions[0].verdict;
    EXPECT_EQ(Count(run.eventLog, "ANT_SendBurstTransfer (Try 1) of pck n°3"), 1u);
    EXPECT_EQ(Count(run.eventLog, "ANT_SendBurstTransfer (Try 1)"), 1u);
    EXPECT_EQ(run.trainer.counters.burstsFailed, 1u);
    EXPECT_EQ(run.trainer.counters.blocksRejected, 1u);  // the partial group
    EXPECT_EQ(Count(run.logBox, "msg: EVENT_TRANSFER_TX_FAILED"), 1u);
    EXPECT_LE(Count(run.logBox, "Fail(0x20) - MesgID:(0x50)"), 1u);
}

// Each habit's name from sim::toString becomes its test-name suffix.
INSTANTIATE_TEST_SUITE_P(Stick, BurstStartHabits,
                         ::testing::Values(Habit{sim::BurstStart::AtSlot, false},
                                           Habit{sim::BurstStart::WholeBurst, true},
                                           Habit{sim::BurstStart::Never, false}),
                         [](const ::testing::TestParamInfo<Habit>& p) {
                             return std::string(sim::toString(p.param.start));
                         });

// All five lists run through the same test body, told apart by their instantiation prefix.
INSTANTIATE_TEST_SUITE_P(Bootloader, Scenarios, ::testing::ValuesIn(BootloaderPaths()), Name);
INSTANTIATE_TEST_SUITE_P(Firmware, Scenarios, ::testing::ValuesIn(FirmwarePaths()), Name);
INSTANTIATE_TEST_SUITE_P(ZeroPosition, Scenarios, ::testing::ValuesIn(ZeroPositionPaths()), Name);
INSTANTIATE_TEST_SUITE_P(UnknownVersion, Scenarios, ::testing::ValuesIn(UnknownVersions()), Name);
INSTANTIATE_TEST_SUITE_P(Faults, Scenarios, ::testing::ValuesIn(Faults()), Name);

}  // namespace

namespace {

// The window's check before programming mode (seed 2: the version and unit
// type get through a link that loses one message in two).
TEST(WeakLink, TheWindowAsksAndNoLeavesTheTrainerUntouched) {
    // answer is what the hook replies to the weak-link question, and asked is whether that
    // question must appear at all.
    const struct {
        const char* name;
        double loss;
        bool answer;
        bool asked;
    } cases[] = {
        {"one message in two lost, No", 0.5, false, true},
        {"one message in two lost, Yes", 0.5, true, true},
        {"nothing lost", 0.0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimConfig config;
        config.trainer.version = 80;
        config.faults.linkLoss = c.loss;
        // Seed 2 fixes which messages are lost, so the version and unit type reads still get
        // through at 50% loss.
        config.seed = 2;
        RunHooks hooks;
        hooks.weakLinkAnswer = c.answer;
        const UpgradeRun r = RunUpgrade(config, 1234, hooks);
        // With no loss, the question must not be asked and the upgrade simply finishes.
        ASSERT_EQ(r.questions.size(), c.asked ? 1u : 0u) << ::testing::PrintToString(r.eventLog);
        if (!c.asked) {
            EXPECT_EQ(r.finalState, psfFinishOK);
            continue;
        }
        // The question starts with the radio link figures and contains kWeakLinkQuestion.
        EXPECT_EQ(r.questions[0].rfind("Radio link: ", 0), 0u) << r.questions[0];
        EXPECT_NE(r.questions[0].find(fota::kWeakLinkQuestion), std::string::npos);
        EXPECT_TRUE(Contains(r.eventLog, "Weak radio link: the user starts the upgrade anyway") ==
                    c.answer);
        if (!c.answer) {
            // Nothing sent after the unit-type read: programming mode never started.
            EXPECT_EQ(r.finalState, psfUpgradeNotPossible);
            EXPECT_TRUE(r.trainer.sessions.empty());
            EXPECT_EQ(r.status, "Upgrade not possible!");
            EXPECT_TRUE(Contains(
                r.eventLog,
                "Upgrade not started: the radio link is too weak; the trainer was not changed"));
            const auto unitType = std::find_if(r.eventLog.begin(), r.eventLog.end(), [](auto& l) {
                return l.rfind("Unit Type received", 0) == 0;
            });
            ASSERT_NE(unitType, r.eventLog.end());
            // From the unit-type line on, no line may contain "(send)" or start with "ANT_Send",
            // so nothing more was sent to the trainer.
            EXPECT_EQ(std::count_if(unitType, r.eventLog.end(),
                                    [](auto& l) {
                                        return l.find("(send)") != std::string::npos ||
                                               l.rfind("ANT_Send", 0) == 0;
                                    }),
                      0);
        } else {
            EXPECT_TRUE(Contains(r.eventLog, "ANT_SendAcknowledgedData Start Program Mode (FOTA)"));
        }
    }
}

}  // namespace
