/*
 * Turns the argument lists of the upgrade and plan commands into UpgradeOptions and PlanOptions,
 * and holds the option lines their help prints. Each parser walks the arguments once with
 * sim::ArgWalker and fills the options in place. It returns the first error message, or nothing
 * when the line is accepted. Checks that need the whole line, such as simulated-trainer options
 * without --simulate, run after the walk. The upgrade parser lets sim::SimOptionReader try every
 * argument first, and calls its finish only once all checks pass.
 */
#include "app/UpgradeOptions.h"

#include "platform/Convert.h"
#include "sim/SimOptions.h"

namespace fota::cli {

// The stick's part differs: COM ports, libusb-win32 and WinUSB on Windows.
#ifdef _WIN32
const char* const kUpgradeOptionsHelp =
    R"(The stick (default: the first usable ANT USB stick found: COM ports, then
libusb-win32, then WinUSB; fota-cli sticks lists them):
  --port COMn           the stick's COM port, e.g. COM5
  --usb                 the first ANT USB stick reached through libusb-win32
                        (the driver Windows installs), then WinUSB
  --simulate            a simulated stick with a simulated trainer in range
                        (no radio, no real trainer)

)"
#else
const char* const kUpgradeOptionsHelp = R"(The stick (default: the first ANT USB stick found):
  --port PATH           the stick's serial port, e.g. /dev/ttyUSB0 (or the
                        pseudo-terminal of fota-sim)
  --usb                 the first ANT USB stick reached through libusb
  --simulate            a simulated stick with a simulated trainer in range
                        (no radio, no real trainer)

)"
#endif
    R"(Before the upgrade:
  --accept-agreement    accept the agreement without being asked (read it
                        first: fota-cli agreement)
  --device-number N     the trainer's ANT device number, 0 to 65535, instead
                        of the one in the settings (0 finds any trainer)
  --dry-run             connect, read the trainer's version and unit type,
                        print what would be programmed and stop before
                        programming mode: the trainer is left untouched
  --retries N           after an upgrade that failed for the radio (a group
                        not taken, the trainer lost, no answer), start it
                        again from the stick's start sequence up to N more
                        times (default 2; 0: one attempt only)
  --ignore-weak-link    start programming even when the radio link looks too
                        weak to carry the image (without a terminal to ask,
                        fota-cli otherwise stops before programming mode)

Output:
  -v, --verbose         also print the log box lines; -vv also the event log
  --json                one JSON object per line and event, for scripts
  --log-dir DIR         write FirmwareUpdate.log into DIR (default: the desktop)
  --record FILE         write every byte that crosses the stick's line into FILE
                        (see docs/recording.md)

The simulated trainer (with --simulate):
)";

// The ranges printed here are the ones ParseUpgradeOptions enforces: 1 to 65535 for the device
// number and 0.1 to 1000 for the speed.
const char* const kUpgradeSimOptionsHelp =
    R"(  --sim-device-number N     its device number (default: the program's, or 1234)
  --sim-speed X             the simulated world and the program's clock run X
                            times faster, 0.1 to 1000 (demos only)
  --virtual-time            run in virtual time, as fast as the machine allows
                            (tests and measurements)
)";

// The ranges match the byte checks of ParsePlanOptions; --subversion is the only one of the three
// numbers that may be left out.
const char* const kPlanOptionsHelp =
    R"(  --version V           the trainer's firmware version, 0 to 255
  --subversion S        its sub-version, 0 to 255 (default 0)
  --unit-type U         its unit type, 0 to 255
  --json                one JSON object
)";

// Options apply in the order given: a later --device-number, --retries, --log-dir or --record
// replaces an earlier one, while -v adds one and -vv adds two to the verbosity, so -v -vv gives 3.
// A missing or malformed value returns at once, leaving o partly filled.
std::optional<std::string> ParseUpgradeOptions(const std::vector<std::string>& args,
                                               UpgradeOptions& o) {
    // Writes straight into o.simulation; its read is tried before the chain below, so an argument
    // it takes never reaches the other branches.
    sim::SimOptionReader simulation(o.simulation);
    // Set by --sim-device-number, --sim-speed and --virtual-time, which are checked against
    // --simulate together with whatever the reader took.
    bool simulationOption = false;  // besides the simulator's own
    bool stickGiven = false;
    bool speedGiven = false;

    sim::ArgWalker walk(args);
    while (!walk.done()) {
        const std::string a = walk.next();
        // Naming the same stick twice is accepted, so --usb --usb passes, but --usb --simulate
        // fails. A second --port with another path also passes, and the last path is kept.
        auto chooseStick = [&](UpgradeOptions::Stick stick) -> std::optional<std::string> {
            if (stickGiven && o.stick != stick) {
                return "choose one of --port, --usb and --simulate";
            }
            stickGiven = true;
            o.stick = stick;
            return std::nullopt;
        };
        std::optional<std::string> error;

        // The reader may set error for an option it knows whose value is bad; the check after the
        // chain returns it.
        if (simulation.read(a, walk, error)) {
            // the simulated trainer or its faults
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--simulate") {
            error = chooseStick(UpgradeOptions::Stick::Simulate);
        } else if (a == "--usb") {
            error = chooseStick(UpgradeOptions::Stick::Usb);
        } else if (a == "--port") {
            const auto v = walk.value();
            // An empty path is refused just like a missing one.
            if (!v || v->empty()) {
                return "--port needs the path of the stick's serial port";
            }
            error = chooseStick(UpgradeOptions::Stick::Port);
            o.port = *v;
        } else if (a == "--accept-agreement") {
            o.acceptAgreement = true;
        } else if (a == "--device-number") {
            const auto v = walk.value();
            // The value stays -1 when TryStrToInt fails, so the range test rejects it. The same
            // test rejects negative input such as -5, and 70000 fails the 0xFFFF bound.
            std::int32_t number = -1;
            if (!v || !TryStrToInt(*v, number) || number < 0 || number > 0xFFFF) {
                return "--device-number needs a number from 0 to 65535 (0 finds any trainer)";
            }
            o.deviceNumber = number;
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--ignore-weak-link") {
            o.ignoreWeakLink = true;
        } else if (a == "--retries") {
            const auto v = walk.value();
            // Both a missing value and one that UnsignedArgument refuses give no number. --retries
            // 101 is refused, while 0 leaves a single attempt.
            const auto n = v ? sim::UnsignedArgument(*v) : std::nullopt;
            if (!n || *n > 100) {
                return "--retries needs a whole number from 0 to 100";
            }
            o.retries = *n;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-v" || a == "--verbose") {
            ++o.verbosity;
        } else if (a == "-vv") {
            o.verbosity += 2;
        } else if (a == "--log-dir") {
            const auto v = walk.value();
            if (!v || v->empty()) {
                return "--log-dir needs a folder";
            }
            o.logDir = *v;
        } else if (a == "--record") {
            const auto v = walk.value();
            if (!v || v->empty()) {
                return "--record needs a file";
            }
            o.recordFile = *v;
        } else if (a == "--sim-device-number") {
            const auto v = walk.value();
            const auto n = v ? sim::UnsignedArgument(*v) : std::nullopt;
            // 0 is refused here, although --device-number accepts it; simDeviceNumberGiven records
            // that the number was chosen on the command line.
            if (!n || *n < 1 || *n > 0xFFFF) {
                return "--sim-device-number needs a number from 1 to 65535";
            }
            o.simulation.trainer.deviceNumber = static_cast<std::uint16_t>(*n);
            o.simDeviceNumberGiven = true;
            simulationOption = true;
        } else if (a == "--sim-speed") {
            const auto v = walk.value();
            const auto speed = v ? sim::RealArgument(*v) : std::nullopt;
            // The bounds are inclusive: 0.1 and 1000 pass, and 0.09 fails.
            if (!speed || *speed < 0.1 || *speed > 1000.0) {
                return "--sim-speed needs a factor from 0.1 to 1000";
            }
            o.speed = *speed;
            speedGiven = true;
            simulationOption = true;
        } else if (a == "--virtual-time") {
            o.virtualTime = true;
            simulationOption = true;
        } else {
            return "unknown option '" + a + "'";
        }
        if (error) {
            return error;
        }
    }

    // Checked only after the walk, so that --simulate may come after the simulated trainer's
    // options, as in --sim-speed 5 --simulate.
    const bool simulate = o.stick == UpgradeOptions::Stick::Simulate;
    if ((simulationOption || simulation.any()) && !simulate) {
        return "the simulated trainer's options need --simulate";
    }
    // Only a --sim-speed actually given conflicts here; the default speed of 1.0 does not count.
    if (o.virtualTime && speedGiven) {
        return "choose one of --sim-speed and --virtual-time";
    }
    // Reached only when every check has passed; after an error the reader is never finished.
    simulation.finish();
    return std::nullopt;
}

// Each of --version, --subversion and --unit-type takes a value from 0 to 255, and subVersion
// keeps 0 when omitted. Version and unit type must both appear unless help was asked for.
std::optional<std::string> ParsePlanOptions(const std::vector<std::string>& args, PlanOptions& o) {
    sim::ArgWalker walk(args);
    bool versionGiven = false;
    bool unitTypeGiven = false;
    while (!walk.done()) {
        const std::string a = walk.next();
        // The message uses the option's own name, e.g. "--unit-type needs a number from 0 to 255";
        // out is left unchanged on error.
        auto byte = [&](std::int32_t& out) -> std::optional<std::string> {
            const auto v = walk.value();
            const auto n = v ? sim::UnsignedArgument(*v) : std::nullopt;
            if (!n || *n > 255) {
                return a + " needs a number from 0 to 255";
            }
            out = static_cast<std::int32_t>(*n);
            return std::nullopt;
        };
        std::optional<std::string> error;
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            error = byte(o.version);
            // Set before the error is looked at; a bad value still returns at the check below, so
            // this flag never hides it.
            versionGiven = true;
        } else if (a == "--subversion") {
            error = byte(o.subVersion);
        } else if (a == "--unit-type") {
            error = byte(o.unitType);
            unitTypeGiven = true;
        } else if (a == "--json") {
            o.json = true;
        } else {
            return "unknown option '" + a + "'";
        }
        if (error) {
            return error;
        }
    }
    // With help set, a missing version or unit type is not an error. Otherwise both values are in
    // 0..255 when this returns nothing, so the -1 defaults never leave without help.
    if (!o.help && (!versionGiven || !unitTypeGiven)) {
        return "plan needs --version V and --unit-type U (and --subversion S when not 0)";
    }
    return std::nullopt;
}

}  // namespace fota::cli
