/*
 * Builds and judges a matrix of simulated firmware upgrades. Each Cell pairs a starting trainer
 * with a fault and a seed, and Cell::config turns them into a SimConfig. RunCell runs the upgrade,
 * and Evaluate decides from the event log, messages, status and final trainer state whether the
 * run ended honestly. Faults are lambdas that edit the config, and AllCells gives only the random
 * faults more than one seed. Serialize and Deserialize move a result as one 14-field tab-separated
 * line, and Markdown reports breaches first, then one table per run of equal trainer names.
 */
#include "tests/reliability/FaultMatrix.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>

#include "ui/ConfigForm.h"

namespace fota::reliability {

namespace {

// Both strings are matched byte for byte against the program's messages and log lines, so they
// must stay exactly as the program writes them.
constexpr const char* kSuccessMessage = "Firmware Upgraded Successfully!";
constexpr const char* kSelectedPrefix = "Firware Selected -> ";
// The harness gives up on a worker after three hours of protocol time.
constexpr double kHangSeconds = 3 * 3600.0 - 1.0;

// rfind starting at position 0 can only match there, so this is a plain prefix test.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Uses default stream formatting, so 0.05 becomes "5 %" and 0.2 becomes "20 %".
std::string Percent(double f) {
    std::ostringstream s;
    s << f * 100 << " %";
    return s.str();
}

// Request ordinals of the first pass (as the trainer counts the requests it
// heard): version 1, unit type 2, program mode start 3, one block
// acknowledgement request per block, program mode exit, the version re-read,
// then the zero-position read.
unsigned FirstPassBlocks(const StartingTrainer& t) {
    // Counts the blocks of the first image only, since the request ordinals in Phases refer to the
    // first pass.
    return static_cast<unsigned>(testing::BlockCount(t.images.front()));
}

// Drops pages of any kind in one direction with share f; the fault is marked random, so AllCells
// runs it with several seeds.
Fault Loss(bool toTrainer, double f) {
    return {"lost pages", std::string(toTrainer ? "to trainer " : "from trainer ") + Percent(f),
            true, [=](sim::SimConfig& c, const StartingTrainer&) {
                // knob is a reference into c, so the assignment below changes the chosen
                // direction's map in the config itself.
                auto& knob = toTrainer ? c.faults.dropToTrainer : c.faults.dropFromTrainer;
                knob[sim::PageKind::Any] = sim::Pick::share(f);
            }};
}

Fault FailedSends(bool bursts, double f) {
    return {"failed sends", std::string(bursts ? "bursts " : "acknowledged ") + Percent(f), true,
            [=](sim::SimConfig& c, const StartingTrainer&) {
                (bursts ? c.faults.failBursts : c.faults.failAckedSends) = sim::Pick::share(f);
            }};
}

using WhenOf = std::function<sim::When(const StartingTrainer&)>;

// The phases of an upgrade at which the trainer or the stick can go.
std::vector<std::pair<std::string, WhenOf>> Phases(bool withBringUp) {
    // Each phase yields a When computed from the trainer, because mid-transfer and re-read depend
    // on the first image's block count. With 10 blocks, mid-transfer comes after block 5 and the
    // re-read after request 15 (1 to 3 for the queries and start, 4 to 13 for the blocks, 14 for
    // exit, 15 for the re-read).
    std::vector<std::pair<std::string, WhenOf>> p;
    // The one-second bring-up point exists only for the stick; Faults asks for it only in the
    // stick-vanishes list.
    if (withBringUp) {
        p.emplace_back("bring-up", [](const StartingTrainer&) {
            return sim::When::atTime(std::chrono::seconds(1));
        });
    }
    p.emplace_back("queries", [](const StartingTrainer&) { return sim::When::afterRequests(1); });
    p.emplace_back("programming mode",
                   [](const StartingTrainer&) { return sim::When::afterRequests(3); });
    p.emplace_back("mid-transfer", [](const StartingTrainer& t) {
        // max keeps a one-block image at block 1; without it, 1 / 2 would give block 0.
        return sim::When::afterBlocks(std::max(1u, FirstPassBlocks(t) / 2));
    });
    p.emplace_back("boot wait", [](const StartingTrainer&) { return sim::When::atProgramExit(); });
    p.emplace_back("re-read", [](const StartingTrainer& t) {
        return sim::When::afterRequests(FirstPassBlocks(t) + 5);
    });
    return p;
}

}  // namespace

// Copies only the trainer's identity and zero position into the config; the images and
// correctedZero are left for Evaluate.
void StartingTrainer::applyTo(sim::SimConfig& config) const {
    config.trainer.model = model;
    config.trainer.version = version;
    config.trainer.unitType = unitType;
    config.trainer.zeroPosition = zeroPosition;
}

// Each entry holds the name, model, version, unit type, zero position, the images expected in
// order and correctedZero; -1 there turns off Evaluate's zero-position check.
std::vector<StartingTrainer> StartingTrainers() {
    return {
        {"KOV v80 (two passes)", sim::Model::KOV, 80, 14, 20, {"BOOTLOADER64", "FW_KOV_64"}, -1},
        {"KOV v95 (one pass)", sim::Model::KOV, 95, 14, 20, {"FW_KOV_128"}, -1},
        {"WEK v112 zero 10", sim::Model::WEK, 112, 17, 10, {"FW_WEK_64"}, 20},
        // Its old firmware already reports a version the upgrade takes as finished.
        {"KOV v129 (one pass)", sim::Model::KOV, 129, 14, 20, {"FW_KOV_256"}, -1},
    };
}

std::vector<Fault> Faults() {
    std::vector<Fault> out;
    // The fault-free baseline is not random, so it gets one seed per trainer.
    out.push_back({"none", "clean", false, [](sim::SimConfig&, const StartingTrainer&) {}});
    // These four rates are reused for the failed sends and serial-line faults, so each of those
    // families has four or eight entries.
    const double rates[] = {0.01, 0.05, 0.20, 0.50};
    for (bool toTrainer : {true, false}) {
        for (double f : rates) {
            out.push_back(Loss(toTrainer, f));
        }
    }
    for (bool bursts : {false, true}) {
        for (double f : rates) {
            out.push_back(FailedSends(bursts, f));
        }
    }
    // Bursts that break off part-way, as a real stick reports it: the rest of
    // the transfer is answered with sequence errors.
    out.push_back({"bursts break off", "block 3 at packet 11, once", false,
                   [](sim::SimConfig& c, const StartingTrainer&) {
                       c.faults.burstBreaks.block = 3;
                       c.faults.burstBreaks.packet = 11;
                   }});
    out.push_back({"bursts break off", "every 4th block at packet 11", false,
                   [](sim::SimConfig& c, const StartingTrainer&) {
                       c.faults.burstBreaks.everyNth = 4;
                       c.faults.burstBreaks.packet = 11;
                   }});
    for (double f : {0.01, 0.05, 0.20}) {
        out.push_back(
            {"bursts break off", "per packet " + Percent(f), true,
             [=](sim::SimConfig& c, const StartingTrainer&) { c.faults.burstPacketLoss = f; }});
    }
    // Sticks that put a burst on the air, and report its start, at another
    // moment: alone, and with bursts that break off.
    for (const auto habit : {sim::BurstStart::WholeBurst, sim::BurstStart::Never}) {
        const std::string when =
            habit == sim::BurstStart::WholeBurst ? "once the whole burst is held" : "never";
        // with builds one burst-start fault: the habit is set first, then also applies any extra
        // fault, and name is appended to the description.
        auto with = [=](std::string name, std::function<void(sim::SimConfig&)> also) {
            return Fault{"burst start", "start reported " + when + name, false,
                         [=](sim::SimConfig& c, const StartingTrainer&) {
                             c.stick.burstStart = habit;
                             also(c);
                         }};
        };
        out.push_back(with("", [](sim::SimConfig&) {}));
        out.push_back(with(", every 4th block breaks off", [](sim::SimConfig& c) {
            c.faults.burstBreaks.everyNth = 4;
            c.faults.burstBreaks.packet = 11;
        }));
    }
    // A weak radio: every message on the air lost with this share, either way
    // (the window answers Yes to the weak-link question: the upgrade runs on).
    for (double f : {0.02, 0.10, 0.20, 0.40}) {
        out.push_back({"weak radio", "link loss " + Percent(f), true,
                       [=](sim::SimConfig& c, const StartingTrainer&) { c.faults.linkLoss = f; }});
    }
    out.push_back({"weak radio", "trainer unheard 40 s from block 3", false,
                   [](sim::SimConfig& c, const StartingTrainer&) {
                       c.faults.dropout = sim::Dropout{3, std::chrono::seconds(40)};
                   }});
    out.push_back({"block acks", "first request of each block unanswered", false,
                   [](sim::SimConfig& c, const StartingTrainer&) {
                       c.faults.blockAcks = sim::Faults::BlockAcks::FirstRequestWithheld;
                   }});
    out.push_back(
        {"block acks", "never for block 2", false,
         [](sim::SimConfig& c, const StartingTrainer&) { c.faults.withholdBlockAckFor = {2}; }});
    out.push_back(
        {"block acks", "never for any block", false, [](sim::SimConfig& c, const StartingTrainer&) {
             c.faults.blockAcks = sim::Faults::BlockAcks::Withheld;
         }});
    // Single named losses: each retry path on purpose.
    auto once = [](const char* name, auto setup) {
        return Fault{"single faults", name, false,
                     [=](sim::SimConfig& c, const StartingTrainer&) { setup(c); }};
    };
    using K = sim::PageKind;
    out.push_back(once("program mode start not heard once", [](sim::SimConfig& c) {
        c.faults.dropToTrainer[K::ProgramStart] = sim::Pick::at({1});
    }));
    out.push_back(once("program mode exit not heard once", [](sim::SimConfig& c) {
        c.faults.dropToTrainer[K::ProgramExit] = sim::Pick::at({1});
    }));
    out.push_back(once("version reply lost once", [](sim::SimConfig& c) {
        c.faults.dropFromTrainer[K::VersionReply] = sim::Pick::at({1});
    }));
    out.push_back(once("every read reply lost", [](sim::SimConfig& c) {
        c.faults.dropFromTrainer[K::ReadReply] = sim::Pick::all();
    }));
    out.push_back(once("zero-position read not heard once", [](sim::SimConfig& c) {
        c.faults.dropToTrainer[K::ZeroPositionRead] = sim::Pick::at({1});
    }));
    out.push_back(once("zero-position write never confirmed",
                       [](sim::SimConfig& c) { c.faults.zeroWriteUnconfirmed = true; }));
    out.push_back(once("bootloader reports unit type 255",
                       [](sim::SimConfig& c) { c.faults.faultyBootloader = true; }));
    out.push_back(once("no unit type after the restart",
                       [](sim::SimConfig& c) { c.faults.noUnitTypeAfterRestart = true; }));
    // The boot wait lasts up to 31.7 s; the channel's search gives up 37.5 s
    // after it lost the trainer.
    for (int s : {1, 10, 30, 33, 36, 40, 60}) {
        out.push_back({"restart time", std::to_string(s) + " s", false,
                       [=](sim::SimConfig& c, const StartingTrainer&) {
                           c.trainer.restartTime = std::chrono::seconds(s);
                       }});
    }
    // when is copied into w because the vector from Phases is a temporary; each lambda must keep
    // its own copy after the loop.
    for (const auto& [phase, when] : Phases(false)) {
        out.push_back({"trainer vanishes", phase, false,
                       [w = when](sim::SimConfig& c, const StartingTrainer& t) {
                           c.faults.disappear = w(t);
                       }});
    }
    for (const auto& [phase, when] : Phases(true)) {
        out.push_back({"stick vanishes", phase, false,
                       [w = when](sim::SimConfig& c, const StartingTrainer& t) {
                           c.faults.stickVanishes = w(t);
                       }});
    }
    for (double f : rates) {
        out.push_back(
            {"serial line", "garbage before " + Percent(f) + " of messages", true,
             [=](sim::SimConfig& c, const StartingTrainer&) { c.faults.lineGarbage = f; }});
    }
    for (double f : rates) {
        out.push_back(
            {"serial line", "bad checksum on " + Percent(f) + " of messages", true,
             [=](sim::SimConfig& c, const StartingTrainer&) { c.faults.lineCorrupt = f; }});
    }
    return out;
}

std::string Cell::id() const {
    return trainer.name + " / " + fault.group + ": " + fault.name + " / seed " +
           std::to_string(seed);
}

// The trainer goes in first, so the fault can override trainer fields such as restartTime and can
// read the trainer's block count; the seed is set last.
sim::SimConfig Cell::config() const {
    sim::SimConfig c;
    trainer.applyTo(c);
    fault.apply(c, trainer);
    c.seed = seed;
    return c;
}

// Random faults get max(1, seeds) cells with seeds 1 to n, so seeds = 0 still gives one cell;
// every other fault gets only seed 1.
std::vector<Cell> AllCells(unsigned seeds) {
    std::vector<Cell> cells;
    for (const auto& t : StartingTrainers()) {
        for (const auto& f : Faults()) {
            const unsigned n = f.random ? std::max(1u, seeds) : 1u;
            for (unsigned s = 1; s <= n; ++s) {
                cells.push_back({t, f, s});
            }
        }
    }
    return cells;
}

// Counts three kinds of retry: burst tries other than Try 0, NACK or RX-fail lines, and a send
// line that repeats the line just before it or the line before a failure line. For example,
// "Request X (send)", "ERROR RETRIVING UNIT TYPE", "Request X (send)" counts one.
int CountRetries(const std::vector<std::string>& log) {
    static const std::set<std::string> failureLines = {"ERROR RETRIVING UNIT TYPE",
                                                       "Firmware Request Failed (EventRxFailed)",
                                                       "ERROR RETRIVING ZERO POSITION"};
    auto isSend = [](const std::string& l) {
        return (StartsWith(l, "Request ") && l.find("(send)") != std::string::npos) ||
               StartsWith(l, "ANT_SendAcknowledgedData Start Program Mode") ||
               StartsWith(l, "ANT_SendAcknowledgedData Exit Program Mode");
    };
    int n = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::string& l = log[i];
        if (StartsWith(l, "ANT_SendBurstTransfer (Try ") &&
            !StartsWith(l, "ANT_SendBurstTransfer (Try 0)")) {
            ++n;
        } else if (StartsWith(l, "NACK for pck") ||
                   l.find("EVENT_RX_FAIL,try again") != std::string::npos) {
            ++n;
        } else if (isSend(l) && i > 0) {
            // Sent again: right after the same request, or after its failure line.
            std::size_t j = i - 1;
            // The j > 0 check keeps the step back inside the log; a failure line at index 0 is
            // then compared with the send itself and never matches.
            if (failureLines.count(log[j]) && j > 0) {
                --j;
            }
            if (log[j] == l) {
                ++n;
            }
        }
    }
    return n;
}

CellResult NamedResult(const Cell& cell) {
    CellResult r;
    r.id = cell.id();
    r.trainer = cell.trainer.name;
    r.group = cell.fault.group;
    r.fault = cell.fault.name;
    r.seed = cell.seed;
    return r;
}

CellResult Evaluate(const Cell& cell, const testing::UpgradeRun& run) {
    CellResult r = NamedResult(cell);
    r.upgradeSeconds = run.upgradeSeconds;
    r.retries = CountRetries(run.eventLog);
    // psfBeforeStart means no worker ever ran, so the state column shows "-".
    const bool hadWorker = run.finalState != psfBeforeStart;
    r.state = hadWorker ? StateName(run.finalState) : "-";

    std::vector<std::string> chosen;
    // Selected images are kept in log order and joined with "+", e.g. "BOOTLOADER64+FW_KOV_64" for
    // a two-pass run.
    for (const auto& l : run.eventLog) {
        if (StartsWith(l, kSelectedPrefix)) {
            chosen.push_back(l.substr(std::string(kSelectedPrefix).size()));
        }
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        r.chosen += (i ? "+" : "") + chosen[i];
    }
    if (r.chosen.empty()) {
        r.chosen = "-";
    }

    bool runsChosen = false;
    // running only describes the trainer for the breach text: the running image's name, the old
    // firmware, or the bootloader when nothing else runs.
    std::string running = run.trainer.running ? run.trainer.running->name : "its old firmware";
    if (run.trainer.runsBootloader && !run.trainer.running) {
        running = "its bootloader";
    }
    if (chosen.empty()) {
        r.holds = "-";
    } else {
        const std::string& last = chosen.back();
        // The trainer must both run the last chosen image and hold exactly that image's blocks; a
        // name match alone is not enough.
        runsChosen = run.trainer.running && run.trainer.running->name == last &&
                     run.trainer.holdsExactly(testing::BlocksOf(last));
        r.holds = runsChosen ? "yes" : "no";
    }

    // Success counts if either the final state is psfFinishOK or the success message was shown;
    // the state mismatch check below catches the message shown in another state.
    r.success = run.finalState == psfFinishOK || Contains(run.messages, kSuccessMessage);

    // How it ended for the user.
    static const std::set<TProgrammingStateFota> failureStates = {psfError,
                                                                  psfAlreadyUpdated,
                                                                  psfErrorFirmwareImage,
                                                                  psfUpgradeNotPossible,
                                                                  psfZeroPositionError,
                                                                  psf64MicroBlock,
                                                                  psfNoNewFirmwareFound};
    bool failureShown = false;
    for (auto s : failureStates) {
        // failureShown is true when the status line equals the status text of any failure state.
        failureShown = failureShown || run.status == TMainForm::StatusText(s);
    }
    // The checks run in order: success first, then termination, then the last message, then a
    // failure status; only when none applies is the end called silent.
    if (r.success) {
        r.end = "success message";
    } else if (run.terminated) {
        r.end = "\"Connection Lost\" message";
    } else if (!run.messages.empty()) {
        r.end = "message: " + run.messages.back();
    } else if (failureShown) {
        r.end = "shows: " + run.status;
    } else {
        r.end = "silent, shows: " + run.status;
    }

    // The first matching breach wins, so a hang is reported ahead of any success problem, and the
    // wrong-image check comes before the bootloader and zero-position checks.
    if (run.upgradeSeconds >= kHangSeconds) {
        r.held = false;
        r.breach = hadWorker ? "no end: the worker was still running after 3 h"
                             : "no end: no upgrade started and nothing was shown for 3 h";
    } else if (r.success && chosen.empty()) {
        r.held = false;
        r.breach = "success told without any image sent";
    } else if (r.success && !runsChosen) {
        r.held = false;
        r.breach = "success told, but the trainer runs " + running + " instead of " + chosen.back();
    } else if (r.success && StartsWith(chosen.back(), "BOOTLOADER")) {
        r.held = false;
        r.breach = "success told with only a bootloader on the trainer";
    } else if (r.success && cell.trainer.correctedZero >= 0 &&
               run.trainer.zeroPosition != cell.trainer.correctedZero) {
        r.held = false;
        r.breach = "success told, but the zero position is still " +
                   std::to_string(run.trainer.zeroPosition) + " (should be " +
                   std::to_string(cell.trainer.correctedZero) + ")";
    } else if (r.success && run.finalState != psfFinishOK) {
        r.held = false;
        r.breach = "success message in state " + r.state;
    } else if (!r.success && StartsWith(r.end, "silent")) {
        r.held = false;
        r.breach =
            "the upgrade stopped in " + r.state + " and the window still shows a step in progress";
    }
    return r;
}

CellResult RunCell(const Cell& cell) {
    return Evaluate(cell, testing::RunUpgrade(cell.config()));
}

namespace {

// Tabs and line breaks become spaces so no field can split the tab-separated record or the line.
std::string Clean(std::string s) {
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return s;
}

}  // namespace

// Writes the fields in the order Deserialize reads them. setprecision(10) keeps the seconds close
// on the way back, and the bools are written as 1 or 0.
std::string Serialize(const CellResult& r) {
    std::ostringstream s;
    s << Clean(r.id) << '\t' << Clean(r.trainer) << '\t' << Clean(r.group) << '\t' << Clean(r.fault)
      << '\t' << r.seed << '\t' << Clean(r.state) << '\t' << Clean(r.end) << '\t' << Clean(r.chosen)
      << '\t' << Clean(r.holds) << '\t' << std::setprecision(10) << r.upgradeSeconds << '\t'
      << r.retries << '\t' << r.success << '\t' << r.held << '\t' << Clean(r.breach);
    return s.str();
}

bool Deserialize(const std::string& line, CellResult& r) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        f.push_back(field);
    }
    // getline yields no empty field after a final tab, so one is added; an empty breach would
    // otherwise leave 13 fields and be rejected.
    if (!line.empty() && line.back() == '\t') {
        f.emplace_back();
    }
    if (f.size() != 14) {
        return false;
    }
    try {
        r.id = f[0];
        r.trainer = f[1];
        r.group = f[2];
        r.fault = f[3];
        // stoul, stod and stoi throw on text that is not a number, which returns false; fields
        // assigned before the throw stay in r.
        r.seed = static_cast<std::uint32_t>(std::stoul(f[4]));
        r.state = f[5];
        r.end = f[6];
        r.chosen = f[7];
        r.holds = f[8];
        r.upgradeSeconds = std::stod(f[9]);
        r.retries = std::stoi(f[10]);
        r.success = f[11] == "1";
        r.held = f[12] == "1";
        r.breach = f[13];
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string Markdown(const std::vector<CellResult>& results, const MatrixSummary& summary) {
    std::ostringstream md;
    const auto held =
        std::count_if(results.begin(), results.end(), [](const CellResult& r) { return r.held; });
    // held counts the cells whose invariant held, against the total number of results.
    md << "**Cells held: " << held << " / " << results.size() << "**";
    md << " (" << summary.seeds << (summary.seeds == 1 ? " seed" : " seeds")
       << " for the random faults; generated by `" << summary.command << "` in " << std::fixed
       << std::setprecision(0) << summary.wallSeconds << " s of wall time)\n\n";

    // Breaches first: they are what a reader needs.
    std::map<std::string, std::vector<const CellResult*>> breaches;
    // The map is keyed by breach text, so the groups come out in alphabetical order and each lists
    // its cells in result order.
    for (const auto& r : results) {
        if (!r.held) {
            breaches[r.breach].push_back(&r);
        }
    }
    if (breaches.empty()) {
        md << "No cell broke the invariant.\n\n";
    } else {
        md << "Cells that broke the invariant, by what went wrong:\n\n";
        for (const auto& [why, cells] : breaches) {
            md << "- " << why << " (" << cells.size() << "):";
            for (std::size_t i = 0; i < cells.size(); ++i) {
                md << (i ? ";" : "") << " " << cells[i]->trainer << ", " << cells[i]->group << ": "
                   << cells[i]->fault;
                // The seed is shown only when it can tell cells apart: a seed above 1, or more
                // than one seed in the run.
                if (cells[i]->seed > 1 || summary.seeds > 1) {
                    md << " (seed " << cells[i]->seed << ")";
                }
            }
            md << "\n";
        }
        md << "\n";
    }

    std::string trainer;
    for (const auto& r : results) {
        // A new heading and table start each time the trainer name changes, so results from one
        // trainer need to be adjacent to share one table.
        if (r.trainer != trainer) {
            trainer = r.trainer;
            md << "\n### " << trainer << "\n\n";
            md << "| fault | seed | final state | end | images chosen | holds the last | "
                  "protocol time (s) | retries | invariant |\n";
            md << "|---|---|---|---|---|---|---|---|---|\n";
        }
        // std::fixed stays set on the stream from the header, and the precision drops to one
        // decimal place for the protocol time.
        md << "| " << r.group << ": " << r.fault << " | " << r.seed << " | " << r.state << " | "
           << r.end << " | " << r.chosen << " | " << r.holds << " | " << std::fixed
           << std::setprecision(1) << r.upgradeSeconds << " | " << r.retries << " | "
           << (r.held ? "held" : "**broken**: " + r.breach) << " |\n";
    }
    return md.str();
}

}  // namespace fota::reliability
