/*
 * Turns the simulator's command-line options into a simulation config. read is offered one
 * argument at a time; it takes the option's value from the ArgWalker, stores it in config_'s
 * trainer, stick or fault settings, and reports a bad value through error. An argument it does not
 * know is left to the caller. Numbers go through UnsignedArgument and RealArgument, which accept
 * only text that is wholly a number. finish must run after the last option, because the unit type
 * defaults to the model's firmware type only once the model is final.
 */
#include "sim/SimOptions.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace fota::sim {

// Help text for the trainer and stick options read below. The defaults it names are not set in
// this file: read changes only what an option gives.
const char* const kSimTrainerOptionsHelp =
    R"(  --model CODE              KOV PU LO WEK DUF TOBE GILNO MUSEK (default KOV)
  --version N               firmware version it reports (default 90)
  --subversion N            sub-version it reports (default 0)
  --unit-type N             unit type it reports (default: that of the model's
                            firmware)
  --bootloader              it runs its bootloader: version 1, the bootloader
                            sub-version and unit type of its model
  --bootloader-subversion N 85 (64K controller) or 86 (default)
  --zero-position N         its stored zero position (default 10)
  --restart-ms N            silence after program mode exit (default 4000)
  --version-page-every N    broadcast a version page every N pages (default 0:
                            never)
  --burst-slack-ms N        how late the program may hand its stick the next
                            burst packet before the burst fails (default 20);
                            more for a sped-up run on a slow host (Wine)
  --burst-start slot|whole|never
                            when the stick puts a burst on the air and reports
                            its start: in the slot after its first packet
                            (default), once it holds the whole burst, or on
                            the air in that slot without the report
)";

// Help text for the fault options; "repeatable" marks the options whose every use appends to a
// list instead of replacing a value.
const char* const kSimFaultOptionsHelp =
    R"(  --seed N                  seed of every random fault (default 1)
  --drop-to-trainer F       share of the program's pages the trainer never hears
  --drop-from-trainer F     share of the trainer's pages the stick never hears
  --fail-acked F            share of acknowledged sends whose acknowledgement
                            is lost
  --fail-burst N            the N-th burst fails half-way (repeatable)
  --break-burst-block N     the first burst of block N of each programming
                            session fails at a packet: the stick answers the
                            rest of that transfer with sequence errors
  --break-burst-every N     the same for every N-th block
  --break-burst-packet K    the packet that fails (default 11)
  --burst-packet-loss F     share of burst packets lost on the air; a burst
                            fails at the first
  --link-loss F             a weak radio: share of all messages on the air lost,
                            either way (burst packets are tried again by the
                            radio)
  --burst-packet-retries N  the radio's tries again of a lost burst packet
                            (default 5)
  --dropout-block N --dropout-s S
                            the trainer is unheard for S seconds from the first
                            burst of block N on
  --withhold-block-acks first|always
                            the first request for each block goes unanswered,
                            or every one does
  --withhold-block-ack N    the N-th accepted block is never acknowledged
                            (repeatable)
  --disappear-after-requests N | --disappear-after-blocks N | --disappear-at-exit
                            the trainer goes silent for good at that moment
  --faulty-bootloader       its bootloader reports unit type 255
  --no-unit-type-after-restart
                            after a restart its version reply has no unit type
  --zero-write-unconfirmed  a zero position write is stored, never acknowledged
  --line-garbage F          share of the stick's messages preceded by garbage
  --line-corrupt F          share of the stick's messages with a wrong checksum
  --vanish-after-blocks N   the stick is pulled out after the N-th block
  --garble-command N        the program's N-th command reaches the stick
                            garbled: it answers with its serial error message
                            (repeatable)
  --silent-open             the stick never answers the channel's opening
)";

// Parses a whole decimal number that must fill text exactly. For an unsigned type, from_chars
// takes no leading space and no sign, so "12x", " 12", "+5", "-1" and a value above unsigned's
// range all give nullopt, and so does empty text.
std::optional<unsigned> UnsignedArgument(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Parses a real number with strtod, then refuses text that strtod did not use up, such as "0.5 "
// or "0.5x". It also refuses any value that is not finite, so "inf", "nan" and an overflow to
// infinity all give nullopt.
std::optional<double> RealArgument(std::string_view text) {
    // strtod would skip leading white space.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    // strtod wants a terminated string; from_chars for double is missing from
    // some standard libraries still in use.
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// Handles one option a. It returns false, touching nothing, when a is none of the options below.
// For a known option it returns true even when the value was bad; error then holds the message.
bool SimOptionReader::read(const std::string& a, ArgWalker& args,
                           std::optional<std::string>& error) {
    TrainerConfig& trainer = config_.trainer;
    Faults& faults = config_.faults;
    // Reads the next argument as a byte. A missing, non-numeric or too large value, such as 256,
    // leaves out as it was and sets error.
    auto byte = [&](std::uint8_t& out) {
        const auto v = args.value();
        const auto n = v ? UnsignedArgument(*v) : std::nullopt;
        if (!n || *n > 255) {
            error = a + " needs a number from 0 to 255";
            return;
        }
        out = static_cast<std::uint8_t>(*n);
    };
    // A whole number from `min` up; 0 when it is wrong.
    auto count = [&](unsigned min) -> unsigned {
        const auto v = args.value();
        const auto n = v ? UnsignedArgument(*v) : std::nullopt;
        if (!n || *n < min) {
            error = a + " needs a whole number from " + std::to_string(min) + " up";
            // The branches below still store this 0: "--fail-burst x" leaves error set and a 0 in
            // the list.
            return 0;
        }
        return *n;
    };
    // Reads a fault share in [0, 1]; "1.5" or "-0.1" leave out unchanged and set error.
    auto share = [&](double& out) {
        const auto v = args.value();
        const auto f = v ? RealArgument(*v) : std::nullopt;
        if (!f || *f < 0.0 || *f > 1.0) {
            error = a + " needs a share from 0 to 1";
            return;
        }
        out = *f;
    };

    if (a == "--model") {
        const auto v = args.value();
        // A missing value and a code modelFromCode does not know both end in the error.
        const auto model = v ? modelFromCode(*v) : std::nullopt;
        if (model) {
            trainer.model = *model;
        } else {
            error = "--model needs one of KOV PU LO WEK DUF TOBE GILNO MUSEK";
        }
    } else if (a == "--version") {
        byte(trainer.version);
    } else if (a == "--subversion") {
        byte(trainer.subVersion);
    } else if (a == "--unit-type") {
        byte(trainer.unitType);
        // This is set even when the value was bad, so finish then keeps whatever trainer.unitType
        // holds and does not use the model's default.
        unitTypeGiven_ = true;
    } else if (a == "--bootloader") {
        trainer.runsBootloader = true;
    } else if (a == "--bootloader-subversion") {
        byte(trainer.bootloaderSubVersion);
    } else if (a == "--zero-position") {
        byte(trainer.zeroPosition);
    } else if (a == "--restart-ms") {
        // count(0) accepts 0, so a restart with no silence at all is allowed. The burst slack
        // below refuses 0.
        trainer.restartTime = std::chrono::milliseconds(count(0));
    } else if (a == "--burst-slack-ms") {
        config_.stick.burstHostSlack = std::chrono::milliseconds(count(1));
    } else if (a == "--burst-start") {
        const auto v = args.value();
        const auto start = v ? burstStartFromName(*v) : std::nullopt;
        if (start) {
            config_.stick.burstStart = *start;
        } else {
            error = "--burst-start needs slot, whole or never";
        }
    } else if (a == "--version-page-every") {
        trainer.versionPageEvery = count(0);
    } else if (a == "--seed") {
        config_.seed = count(0);
    } else if (a == "--drop-to-trainer") {
        // The plain drop options set the Any entry, which counts and picks pages of every kind.
        share(faults.dropToTrainer[PageKind::Any].fraction);
    } else if (a == "--drop-from-trainer") {
        share(faults.dropFromTrainer[PageKind::Any].fraction);
    } else if (a == "--fail-acked") {
        share(faults.failAckedSends.fraction);
    } else if (a == "--fail-burst") {
        // Each use appends, so "--fail-burst 2 --fail-burst 5" marks the 2nd and 5th bursts.
        faults.failBursts.nth.push_back(count(1));
    } else if (a == "--break-burst-block") {
        faults.burstBreaks.block = count(1);
    } else if (a == "--break-burst-every") {
        faults.burstBreaks.everyNth = count(1);
    } else if (a == "--break-burst-packet") {
        faults.burstBreaks.packet = count(1);
    } else if (a == "--burst-packet-loss") {
        share(faults.burstPacketLoss);
    } else if (a == "--link-loss") {
        share(faults.linkLoss);
    } else if (a == "--burst-packet-retries") {
        config_.stick.burstPacketRetries = count(0);
    } else if (a == "--dropout-block") {
        faults.dropout.fromBlock = count(1);
    } else if (a == "--dropout-s") {
        faults.dropout.length = std::chrono::seconds(count(1));
    } else if (a == "--withhold-block-acks") {
        const auto v = args.value();
        // v is an optional. Comparing it with a string is false when no value followed, so a
        // missing value reaches the error.
        if (v == "first") {
            faults.blockAcks = Faults::BlockAcks::FirstRequestWithheld;
        } else if (v == "always") {
            faults.blockAcks = Faults::BlockAcks::Withheld;
        } else {
            error = "--withhold-block-acks needs first or always";
        }
    } else if (a == "--withhold-block-ack") {
        faults.withholdBlockAckFor.push_back(count(1));
    } else if (a == "--disappear-after-requests") {
        // The three disappear options assign the same field, so the last one given wins.
        faults.disappear = When::afterRequests(count(1));
    } else if (a == "--disappear-after-blocks") {
        faults.disappear = When::afterBlocks(count(1));
    } else if (a == "--disappear-at-exit") {
        faults.disappear = When::atProgramExit();
    } else if (a == "--faulty-bootloader") {
        faults.faultyBootloader = true;
    } else if (a == "--no-unit-type-after-restart") {
        faults.noUnitTypeAfterRestart = true;
    } else if (a == "--zero-write-unconfirmed") {
        faults.zeroWriteUnconfirmed = true;
    } else if (a == "--line-garbage") {
        share(faults.lineGarbage);
    } else if (a == "--line-corrupt") {
        share(faults.lineCorrupt);
    } else if (a == "--vanish-after-blocks") {
        faults.stickVanishes = When::afterBlocks(count(1));
    } else if (a == "--garble-command") {
        faults.garbleCommands.nth.push_back(count(1));
    } else if (a == "--silent-open") {
        faults.silentOpen = true;
    } else {
        // For an unknown argument neither any_ nor error changes.
        return false;
    }
    // Records that a simulation option appeared at all, even when its value was bad.
    any_ = true;
    return true;
}

// Must run after the last read. The model's default unit type is applied only here, so
// "--unit-type" and "--model" may come in either order.
void SimOptionReader::finish() {
    if (!unitTypeGiven_) {
        config_.trainer.unitType = firmwareUnitType(config_.trainer.model);
    }
}

}  // namespace fota::sim
