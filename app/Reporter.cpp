/*
 * Formats every report either as text lines or as one JSON object per line, and each public call
 * takes lock_ so that lines from different threads never interleave. Text output keeps one piece
 * of state across calls: a progress bar that may sit on the terminal's current line with no
 * newline. line() erases or ends that bar before writing anything else and redraws it afterwards
 * while the pass is unfinished. progress() tracks the current pass in pass_ and derives elapsed
 * time, remaining time and percent from the time source set by setTime.
 */
#include "app/Reporter.h"

#include "engine/FOTAComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/Text.h"
#include "ui/frmDownloadSwU.h"

namespace fota::cli {

namespace {

constexpr int kBarWidth = 24;

// Seconds with three decimals, used for the JSON time fields; 1.5 becomes "1.500".
std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", v);
    return buffer;
}

// jsonValue is inserted as it stands, so callers must pass an already encoded JSON value (a
// number, null, true, false or a JsonString result); the leading comma lets fields be appended
// after time_s.
std::string field(const char* name, const std::string& jsonValue) {
    return std::string(",\"") + name + "\":" + jsonValue;
}

std::string field(const char* name, std::int64_t v) {
    return field(name, std::to_string(v));
}

std::string textField(const char* name, const std::string& text) {
    return field(name, JsonString(text));
}

}  // namespace

Reporter::Reporter(Io io, bool json, int verbosity) : io_(io), json_(json), verbosity_(verbosity) {}

void Reporter::setTime(std::function<double()> seconds) {
    std::lock_guard lock(lock_);
    seconds_ = std::move(seconds);
}

// Without setTime every time reads 0, so elapsed and remaining times come out as zero.
double Reporter::now() const {
    return seconds_ ? seconds_() : 0.0;
}

void Reporter::line(std::ostream& os, const std::string& text) {
    // The bar is redrawn under the new text only while its pass is unfinished; a full bar is kept
    // on its own line by a newline instead.
    const bool redraw = barShown_ && pass_.position < pass_.max;
    if (barShown_) {
        if (redraw) {
            // The bar is always drawn on out, so it is erased there even when the text itself goes
            // to err.
            io_.out << "\r\033[K";
        } else {
            io_.out << "\n";
        }
        barShown_ = false;
    }
    os << text << "\n";
    os.flush();
    if (redraw) {
        drawBar(false);
    }
}

void Reporter::json(const std::string& event, const std::string& fields) {
    io_.out << "{\"event\":" << JsonString(event) << ",\"time_s\":" << number(now()) << fields
            << "}\n";
    io_.out.flush();
}

void Reporter::breakLine() {
    std::lock_guard lock(lock_);
    // Does nothing when no bar is pending, so it can be called before every question.
    if (barShown_) {
        io_.out << "\n";
        io_.out.flush();
        barShown_ = false;
    }
}

void Reporter::info(const std::string& text) {
    std::lock_guard lock(lock_);
    if (json_) {
        json("info", textField("text", text));
    } else {
        line(io_.out, TerminalText(text));
    }
}

void Reporter::link(const std::string& phase, const TLinkFigures& f) {
    std::lock_guard lock(lock_);
    if (json_) {
        json("link",
             textField("phase", phase) + field("heard", f.heard.load()) +
                 field("missed", f.missed.load()) + field("percent_heard", f.PercentHeard()) +
                 field("groups_sent_again", f.groupsSentAgain.load()) +
                 field("bursts_failed", f.burstsFailed.load()) + textField("text", f.Text()));
    } else {
        line(io_.out, f.Text());
    }
}

void Reporter::trainer(std::uint16_t deviceNumber) {
    std::lock_guard lock(lock_);
    if (json_) {
        json("trainer", field("device_number", deviceNumber));
    } else {
        line(io_.out, "Trainer found: device number " + std::to_string(deviceNumber));
    }
}

void Reporter::error(const std::string& text) {
    std::lock_guard lock(lock_);
    if (json_) {
        json("error", textField("text", text));
    } else {
        line(io_.err, "fota-cli: " + TerminalText(text));
    }
}

void Reporter::status(const std::string& text, const std::string& state) {
    std::lock_guard lock(lock_);
    if (json_) {
        json("status", textField("text", text) + (state.empty() ? "" : textField("state", state)));
    } else {
        line(io_.out, "Status: " + TerminalText(text));
    }
}

void Reporter::message(const std::string& text) {
    std::lock_guard lock(lock_);
    if (json_) {
        json("message", textField("text", text));
    } else {
        // A box of several lines (a sentence and its reason) as several
        // lines, the later ones indented under the first.
        std::string_view rest = text;
        const char* lead = "Message: ";
        for (;;) {
            // Empty parts, from blank lines or a trailing newline, are skipped; after the first
            // printed part, the nine-space lead keeps later parts aligned under the text that
            // follows "Message: ".
            const auto end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            if (!part.empty()) {
                line(io_.out, lead + TerminalText(part));
                lead = "         ";
            }
            if (end == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(end + 1);
        }
    }
}

void Reporter::logBox(const std::string& text) {
    std::lock_guard lock(lock_);
    if (json_) {
        json("logbox", textField("text", text));
    } else if (verbosity_ >= 1) {
        line(io_.out, "  | " + TerminalText(text));
    }
}

void Reporter::eventLog(const std::string& text) {
    std::lock_guard lock(lock_);
    if (json_) {
        json("log", textField("text", text));
    } else if (verbosity_ >= 2) {
        line(io_.out, "  log: " + TerminalText(text));
    }
}

void Reporter::download(std::int32_t unitType) {
    // The texts are looked up before the lock is taken.
    const DownloadSwTexts texts = DownloadSwTextsFor(unitType);
    std::lock_guard lock(lock_);
    if (json_) {
        json("download", field("unit_type", unitType) + textField("address", texts.address));
        return;
    }
    // The software-download dialog, as lines.
    line(io_.out, std::string("\n") + kDownloadSwHeading + "\n" + kDownloadSwText + "\n" +
                      texts.directLink + "\n");
}

void Reporter::progress(std::int32_t max, std::int32_t position) {
    std::lock_guard lock(lock_);
    const double t = now();
    // A different block count or a position that goes backwards starts a new pass: the old bar is
    // ended with a newline and the timing restarts from this report.
    if (max != pass_.max || position < pass_.position) {
        if (barShown_) {
            io_.out << "\n";
            barShown_ = false;
        }
        pass_ = Pass{};
        pass_.max = max;
        pass_.start = t;
        pass_.first = position;
    }
    pass_.position = position;
    const double elapsed = t - pass_.start;
    const std::int32_t done = position - pass_.first;
    // Remaining time extrapolates the rate since the pass's first report. With max 200, a first
    // report at block 10 at 5 s and block 60 at 15 s, 10 s for 50 blocks gives 0.2 s per block;
    // 140 blocks remain, so about 28 s are left. Before any block has moved the value is NaN,
    // which JSON shows as null.
    const double remaining = done > 0 && max > 0 ? elapsed / done * (max - position) : NAN;
    // The product is taken in 64 bits so that a large position times 100 cannot overflow an int32.
    const int percent = max > 0 ? static_cast<int>(std::int64_t{position} * 100 / max) : 0;
    if (json_) {
        json("progress",
             field("block", position) + field("blocks", max) + field("percent", percent) +
                 field("elapsed_s", number(elapsed)) +
                 field("remaining_s", std::isnan(remaining) ? "null" : number(remaining)));
        return;
    }
    if (io_.outTerminal) {
        drawBar(position >= max);
        return;
    }
    // Off a terminal, a line is printed only when the position enters a higher tenth. lastTenth
    // starts at -1, so the first report always prints; with max 200, block 60 is tenth 3.
    const int tenth = max > 0 ? static_cast<int>(std::int64_t{position} * 10 / max) : 0;
    if (tenth > pass_.lastTenth) {
        pass_.lastTenth = tenth;
        std::ostringstream text;
        text << "Progress: block " << position << " of " << max << " (" << percent << "%), "
             << cli::Clock(elapsed) << " elapsed";
        if (!std::isnan(remaining) && position < max) {
            text << ", about " << cli::Clock(remaining) << " left";
        }
        line(io_.out, text.str());
    }
}

void Reporter::drawBar(bool final) {
    const std::int32_t max = pass_.max;
    const std::int32_t position = pass_.position;
    // With kBarWidth 24, block 60 of 200 fills 60*24/200 = 7 cells with # and 17 with dots; the
    // clamp keeps a position beyond max, or below zero, inside the bar.
    const int filled = max > 0 ? static_cast<int>(std::int64_t{position} * kBarWidth / max) : 0;
    const int percent = max > 0 ? static_cast<int>(std::int64_t{position} * 100 / max) : 0;
    const double elapsed = now() - pass_.start;
    const std::int32_t done = position - pass_.first;
    std::string bar(static_cast<std::size_t>(std::clamp(filled, 0, kBarWidth)), '#');
    bar.resize(kBarWidth, '.');
    std::ostringstream text;
    text << "\r[" << bar << "] block " << position << "/" << max << " " << percent << "%  "
         << cli::Clock(elapsed) << " elapsed";
    // The final draw at the pass's end leaves out the remaining time.
    if (done > 0 && !final) {
        text << "  ~" << cli::Clock(elapsed / done * (max - position)) << " left";
    }
    text << "\033[K";
    io_.out << text.str();
    io_.out.flush();
    // The bar ends with erase-to-end-of-line and no newline, which is why later output must go
    // through line() or breakLine().
    barShown_ = true;
}

void Reporter::decision(const std::string& kind, const Decision& d) {
    std::lock_guard lock(lock_);
    if (json_) {
        // The log lines are built into a JSON array by hand, each one escaped through JsonString.
        std::string log = "[";
        for (std::size_t k = 0; k < d.log.size(); ++k) {
            if (k != 0) {
                log += ',';
            }
            log += JsonString(d.log[k]);
        }
        log += "]";
        json(kind, field("version", d.version) + field("subversion", d.subVersion) +
                       field("unit_type", d.unitType) +
                       field("trainer_device_number", d.trainerDeviceNumber
                                                          ? std::to_string(*d.trainerDeviceNumber)
                                                          : std::string("null")) +
                       field("image", d.image.empty() ? "null" : JsonString(d.image)) +
                       field("bytes", d.bytes) + field("blocks", d.blocks) +
                       field("demo_image", d.demoImage ? "true" : "false") +
                       textField("state", d.state) + textField("status", d.stateText) +
                       field("error", d.error ? "true" : "false") + field("log", log));
        return;
    }
    std::ostringstream text;
    text << (kind == "plan" ? "Plan" : "Dry run") << " for a trainer reporting version "
         << d.version << ", sub-version " << d.subVersion << ", unit type " << d.unitType;
    if (d.trainerDeviceNumber) {
        text << ", device number " << *d.trainerDeviceNumber;
    }
    text << ":\n";
    text << "  selection:\n";
    for (const std::string& l : d.log) {
        text << "    " << TerminalText(l) << "\n";
    }
    if (!d.image.empty()) {
        text << "  would program " << d.image << ": " << d.bytes << " bytes in " << d.blocks
             << " blocks";
        if (d.demoImage) {
            text << " (a demo image: for the simulated trainer only)";
        }
        text << "\n";
    } else {
        text << "  no image: the upgrade ends here\n";
    }
    text << "  state " << d.state << ": \"" << TerminalText(d.stateText) << "\"";
    if (d.error) {
        text << " (error)";
    }
    line(io_.out, text.str());
}

void Reporter::end(int code, const std::string& detail) {
    const ExitStatus& status = ExitStatusOf(code);
    std::lock_guard lock(lock_);
    if (json_) {
        json("end", field("exit_code", code) + textField("outcome", std::string(status.name)) +
                        textField("text", detail.empty() ? std::string(status.meaning) : detail));
        return;
    }
    std::string text = "fota-cli: " + std::string(status.meaning);
    if (!detail.empty()) {
        text += " - " + TerminalText(detail);
    }
    text += " (exit status " + std::to_string(code) + ")";
    // Only the success, dry-run and already-updated codes go to out; every other exit code is
    // written to err.
    line(code == kExitOk || code == kExitDryRun || code == kExitAlreadyUpdated ? io_.out : io_.err,
         text);
}

}  // namespace fota::cli
