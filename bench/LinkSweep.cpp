// The weak-radio sweep that calibrates the check before programming mode:
// for each share P of messages lost on the air (the simulator's --link-loss),
// N seeded upgrades of a KOV trainer on firmware 80 (bootloader, then
// firmware) in virtual time. Per P: upgrades finished with the trainer
// running its new firmware, the mean protocol time of those, and how often
// the check called the link poor (it only logs its verdict here: nobody is
// asked, every upgrade goes on). Measured, not asserted.
//
//   fota-link-sweep [--runs N] [--loss P,P,...] [--least-clean N]
//
// --least-clean N: the check's TLinkRule::leastClean (how many pages a link
// that lost nothing must show before it is good; default as built).
//
// Prints a Markdown table (docs/reliability.md, "Weak radio").

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "log/EventLog.h"
#include "tests/e2e/UpgradeHarness.h"
#include "ui/ConfigForm.h"

using namespace fota;
using namespace fota::testing;

int main(int argc, char** argv) {
    unsigned runs = 100;
    TLinkRule rule;
    std::vector<double> losses = {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.5};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--loss" && i + 1 < argc) {
            losses.clear();
            std::istringstream in(argv[++i]);
            std::string item;
            while (std::getline(in, item, ',')) {
                losses.push_back(std::strtod(item.c_str(), nullptr));
            }
        } else if (a == "--least-clean" && i + 1 < argc) {
            rule.leastClean = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::cerr << "usage: fota-link-sweep [--runs N] [--loss P,P,...] [--least-clean N]\n";
            return 2;
        }
    }
    eventlog::setDebugOutput(false);
    std::cout << "| P (messages lost) | finished of " << runs
              << " | mean protocol time of those (s) | reached the check | check said poor | "
                 "poor, of those finished |\n|---|---|---|---|---|---|\n";
    for (const double p : losses) {
        unsigned finished = 0;
        unsigned poor = 0;
        unsigned poorFinished = 0;
        unsigned judged = 0;
        double seconds = 0;
        for (unsigned seed = 1; seed <= runs; ++seed) {
            sim::SimConfig config;
            config.trainer.model = sim::Model::KOV;
            config.trainer.version = 80;
            config.trainer.unitType = 14;
            config.faults.linkLoss = p;
            config.seed = seed;
            RunHooks hooks;
            hooks.prepareForm = [&rule](TMainForm& form) { form.LinkRule = rule; };
            const UpgradeRun run = RunUpgrade(config, 1234, hooks);
            const bool ok = run.finalState == psfFinishOK && !run.trainer.sessions.empty() &&
                            run.trainer.sessions.back().outcome ==
                                sim::ProgrammingSession::Outcome::RanFirmware;
            bool calledPoor = false;
            bool reached = false;
            for (const std::string& line : run.eventLog) {
                calledPoor = calledPoor || line.rfind("Weak radio link before", 0) == 0;
                reached = reached || line.rfind("Firware Selected -> ", 0) == 0;
            }
            judged += reached ? 1 : 0;
            finished += ok ? 1 : 0;
            poor += calledPoor ? 1 : 0;
            poorFinished += calledPoor && ok ? 1 : 0;
            if (ok) {
                seconds += run.protocolSeconds;
            }
        }
        char row[200];
        std::snprintf(row, sizeof row, "| %.2f | %u | %.0f | %u | %u | %u |\n", p, finished,
                      finished ? seconds / finished : 0.0, judged, poor, poorFinished);
        std::cout << row << std::flush;
    }
    return 0;
}
