// The simulator's command-line options, shared by fota-sim, fota-cli and the
// window program: what each one sets, and wrong values refused by name.

#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace fota;
using namespace fota::sim;
using namespace std::chrono_literals;

namespace {

// Reads `args` as a program does: each one through the reader, the values
// it asks for taken from the arguments after it.
struct Read {
    // Reading stops at the first error, so options after a bad one are never read; an option the
    // reader does not know is recorded and the walk goes on with the next argument.
    explicit Read(const std::vector<std::string>& args) {
        SimOptionReader reader(config);
        ArgWalker walk(args);
        while (!walk.done() && !error) {
            const std::string option = walk.next();
            if (!reader.read(option, walk, error)) {
                unknown.push_back(option);
            }
        }
        // `any` is taken before finish runs.
        any = reader.any();
        reader.finish();
    }
    SimConfig config;
    std::optional<std::string> error;
    std::vector<std::string> unknown;
    bool any = false;
};

// Each case must read with no error, no unknown option and `any` set, and only then is its check
// run on the resulting config.
TEST(SimOptions, EachOptionSetsItsKnob) {
    const struct {
        std::vector<std::string> args;
        std::function<void(const SimConfig&)> check;
    } cases[] = {
        {{"--model", "LO", "--bootloader", "--bootloader-subversion", "85"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.trainer.model, Model::LO);
             EXPECT_TRUE(c.trainer.runsBootloader);
             EXPECT_EQ(c.trainer.bootloaderSubVersion, 85);
             // Without --unit-type, the unit type follows the model's firmware.
             EXPECT_EQ(c.trainer.unitType, firmwareUnitType(Model::LO));
         }},
        {{"--model", "LO", "--unit-type", "10"},  // a given unit type stays
         [](const SimConfig& c) { EXPECT_EQ(c.trainer.unitType, 10); }},
        {{"--unit-type", "10", "--model", "WEK"},  // in either order
         [](const SimConfig& c) { EXPECT_EQ(c.trainer.unitType, 10); }},
        {{"--restart-ms", "0", "--version-page-every", "7", "--zero-position", "255",
          "--burst-slack-ms", "500"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.stick.burstHostSlack, 500ms);
             EXPECT_EQ(c.trainer.restartTime, 0ms);
             EXPECT_EQ(c.trainer.versionPageEvery, 7u);
             EXPECT_EQ(c.trainer.zeroPosition, 255);
         }},
        {{"--burst-start", "whole"},
         [](const SimConfig& c) { EXPECT_EQ(c.stick.burstStart, BurstStart::WholeBurst); }},
        {{"--burst-start", "never"},
         [](const SimConfig& c) { EXPECT_EQ(c.stick.burstStart, BurstStart::Never); }},
        {{"--burst-start", "whole", "--burst-start", "slot"},  // the last one counts
         [](const SimConfig& c) { EXPECT_EQ(c.stick.burstStart, BurstStart::AtSlot); }},
        {{"--drop-from-trainer", "1", "--fail-acked", "0", "--line-garbage", "0.5",
          "--line-corrupt", "1e-2"},
         [](const SimConfig& c) {
             // A single --drop-from-trainer share lands on the Any page kind.
             EXPECT_EQ(c.faults.dropFromTrainer.at(PageKind::Any).fraction, 1.0);
             EXPECT_EQ(c.faults.failAckedSends.fraction, 0.0);
             EXPECT_EQ(c.faults.lineGarbage, 0.5);
             // Shares are read as real numbers, so exponent notation such as 1e-2 is accepted.
             EXPECT_EQ(c.faults.lineCorrupt, 0.01);
         }},
        {{"--withhold-block-acks", "always", "--withhold-block-ack", "3", "--withhold-block-ack",
          "9"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.faults.blockAcks, Faults::BlockAcks::Withheld);
             // Repeated --withhold-block-ack values gather in the order given rather than
             // replacing each other.
             EXPECT_EQ(c.faults.withholdBlockAckFor, (std::vector<unsigned>{3, 9}));
         }},
        {{"--disappear-after-requests", "12"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.faults.disappear.kind, When::Kind::AfterRequests);
             EXPECT_EQ(c.faults.disappear.count, 12u);
         }},
        {{"--break-burst-block", "3", "--break-burst-every", "4", "--break-burst-packet", "1",
          "--burst-packet-loss", "0.05"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.faults.burstBreaks.block, 3u);
             EXPECT_EQ(c.faults.burstBreaks.everyNth, 4u);
             EXPECT_EQ(c.faults.burstBreaks.packet, 1u);
             EXPECT_EQ(c.faults.burstPacketLoss, 0.05);
         }},
        {{"--link-loss", "0.25", "--burst-packet-retries", "0", "--dropout-block", "9",
          "--dropout-s", "40"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.faults.linkLoss, 0.25);
             EXPECT_EQ(c.stick.burstPacketRetries, 0u);
             EXPECT_EQ(c.faults.dropout.fromBlock, 9u);
             EXPECT_EQ(c.faults.dropout.length, 40s);
             // Giving both the block and the length makes the dropout active.
             EXPECT_TRUE(c.faults.dropout.active());
         }},
        {{"--break-burst-every", "4"},  // at the 11th packet unless told
         [](const SimConfig& c) {
             EXPECT_TRUE(c.faults.burstBreaks.active());
             EXPECT_EQ(c.faults.burstBreaks.packet, 11u);
         }},
        {{"--disappear-after-blocks", "2", "--disappear-at-exit"},  // the last one holds
         [](const SimConfig& c) { EXPECT_EQ(c.faults.disappear.kind, When::Kind::AtProgramExit); }},
        {{"--garble-command", "4", "--garble-command", "9"},
         [](const SimConfig& c) {
             // Repeated --garble-command values also gather in order.
             EXPECT_EQ(c.faults.garbleCommands.nth, (std::vector<unsigned>{4, 9}));
         }},
        {{"--faulty-bootloader", "--no-unit-type-after-restart", "--zero-write-unconfirmed"},
         [](const SimConfig& c) {
             EXPECT_TRUE(c.faults.faultyBootloader);
             EXPECT_TRUE(c.faults.noUnitTypeAfterRestart);
             EXPECT_TRUE(c.faults.zeroWriteUnconfirmed);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Read r(c.args);
        ASSERT_FALSE(r.error) << *r.error;
        EXPECT_TRUE(r.unknown.empty());
        EXPECT_TRUE(r.any);
        c.check(r.config);
    }
}

TEST(SimOptions, OtherOptionsAreLeftToTheProgramWithTheirValues) {
    // None of these is a simulator option, and each is recorded as unknown on its own, since
    // nothing after it is taken as its value.
    const Read r({"--port", "--speed", "--device-number", "--sim-speed", "--help"});
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.any);
    EXPECT_EQ(r.unknown, (std::vector<std::string>{"--port", "--speed", "--device-number",
                                                   "--sim-speed", "--help"}));
    // Without a --model or --unit-type, the default trainer reports its
    // firmware's unit type.
    EXPECT_EQ(r.config.trainer.unitType, firmwareUnitType(r.config.trainer.model));
}

// An option with no value gets the same message as one with a bad value, and the text is compared
// exactly, including the option's name.
TEST(SimOptions, WrongValuesAreRefusedNamingTheOption) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--version"}, "--version needs a number from 0 to 255"},
        {{"--zero-position", "256"}, "--zero-position needs a number from 0 to 255"},
        {{"--bootloader-subversion", "+85"},
         "--bootloader-subversion needs a number from 0 to 255"},
        {{"--restart-ms", "-1"}, "--restart-ms needs a whole number from 0 up"},
        {{"--burst-slack-ms", "0"}, "--burst-slack-ms needs a whole number from 1 up"},
        {{"--seed", "4294967296"}, "--seed needs a whole number from 0 up"},
        {{"--withhold-block-ack", "0"}, "--withhold-block-ack needs a whole number from 1 up"},
        {{"--disappear-after-blocks", " 3"},
         "--disappear-after-blocks needs a whole number from 1 up"},
        {{"--vanish-after-blocks"}, "--vanish-after-blocks needs a whole number from 1 up"},
        {{"--line-garbage", "nan"}, "--line-garbage needs a share from 0 to 1"},
        {{"--fail-acked", "-0.1"}, "--fail-acked needs a share from 0 to 1"},
        {{"--drop-to-trainer", "inf"}, "--drop-to-trainer needs a share from 0 to 1"},
        {{"--withhold-block-acks"}, "--withhold-block-acks needs first or always"},
        {{"--burst-start", "Whole"}, "--burst-start needs slot, whole or never"},
        {{"--burst-start"}, "--burst-start needs slot, whole or never"},
        {{"--model"}, "--model needs one of KOV PU LO WEK DUF TOBE GILNO MUSEK"},
        {{"--break-burst-packet", "0"}, "--break-burst-packet needs a whole number from 1 up"},
        {{"--break-burst-every"}, "--break-burst-every needs a whole number from 1 up"},
        {{"--burst-packet-loss", "1.5"}, "--burst-packet-loss needs a share from 0 to 1"},
        {{"--link-loss", "2"}, "--link-loss needs a share from 0 to 1"},
        {{"--dropout-s", "0"}, "--dropout-s needs a whole number from 1 up"},
        {{"--dropout-block", "0"}, "--dropout-block needs a whole number from 1 up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Read r(c.args);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(*r.error, c.error);
    }
}

// UnsignedArgument takes only plain decimal digits, leading zeros allowed, up to the largest
// unsigned; RealArgument also takes a sign, a fraction, an exponent and hex, but refuses inf, nan
// and values too large for a double. Both refuse empty text and any surrounding space.
TEST(SimOptions, NumbersAreTheWholeTextAndNothingElse) {
    const struct {
        const char* text;
        std::optional<unsigned> whole;
        std::optional<double> real;
    } cases[] = {
        {"0", 0u, 0.0},
        {"4294967295", std::numeric_limits<unsigned>::max(), 4294967295.0},
        {"4294967296", std::nullopt, 4294967296.0},
        {"007", 7u, 7.0},
        {"2.5", std::nullopt, 2.5},
        {"1e3", std::nullopt, 1000.0},
        {"", std::nullopt, std::nullopt},
        {"+1", std::nullopt, 1.0},
        {"-1", std::nullopt, -1.0},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, 16.0},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UnsignedArgument(c.text), c.whole);
        EXPECT_EQ(RealArgument(c.text), c.real);
    }
}

}  // namespace
