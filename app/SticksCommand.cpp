/*
 * Lists ANT sticks as text or JSON, marks the first usable one as chosen, and sets the exit status
 * from whether any stick is usable. RunSticksCommand parses the options and takes one survey,
 * through the injected search when Io supplies one. It hands that survey to a single printer, then
 * scans it again for a usable stick. Both printers apply the same first-usable-wins rule with a
 * local flag, so text and JSON always name the same chosen stick.
 */
#include "app/SticksCommand.h"

#include <cstdio>
#include <ostream>

#include "antlink/StickChooser.h"
#include "app/Text.h"

namespace fota::cli {

namespace {

// Four zero-padded lowercase hex digits, so 0x1a2 prints as "01a2". The 8-byte buffer fits the at
// most four digits of a uint16_t plus the terminator.
std::string hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

void printText(std::ostream& os, const ant::StickSurvey& survey) {
    if (survey.sticks.empty()) {
        os << "ANT sticks: none found\nlooked:\n";
    } else {
        os << "ANT sticks (an upgrade without a stick option takes the first usable one):\n";
        // Only the first usable stick gets "(chosen)". Later usable sticks print just "usable".
        bool chosen = false;
        for (const ant::FoundStick& s : survey.sticks) {
            os << "  " << hex4(s.vendor) << ":" << hex4(s.product) << "  "
               << ant::stickPathName(s.path) << "  " << TerminalText(s.location) << "  ";
            if (s.usable()) {
                os << "usable" << (chosen ? "" : " (chosen)") << "\n";
                chosen = true;
            } else {
                os << "not usable: " << TerminalText(s.problem) << "\n";
            }
        }
        os << "looked:\n";
    }
    // The searched places are printed in both cases. With no sticks, the "looked:" header came
    // from the first branch.
    for (const std::string& place : survey.looked) {
        os << "  " << TerminalText(place) << "\n";
    }
}

void printJson(std::ostream& os, const ant::StickSurvey& survey) {
    os << "{\"sticks\":[";
    bool first = true;
    bool chosen = false;
    for (const ant::FoundStick& s : survey.sticks) {
        // "chosen" is true only for a usable stick with no usable stick before it. "problem" is
        // null exactly when the stick is usable.
        os << (first ? "" : ",") << "{\"vendor\":\"" << hex4(s.vendor) << "\",\"product\":\""
           << hex4(s.product) << "\",\"path\":" << JsonString(ant::stickPathName(s.path))
           << ",\"location\":" << JsonString(s.location)
           << ",\"usable\":" << (s.usable() ? "true" : "false")
           << ",\"chosen\":" << (s.usable() && !chosen ? "true" : "false")
           << ",\"problem\":" << (s.usable() ? "null" : JsonString(s.problem)) << "}";
        // Updated after the object is written, so the current stick's usability affects only the
        // sticks after it.
        chosen = chosen || s.usable();
        first = false;
    }
    os << "],\"looked\":[";
    first = true;
    for (const std::string& place : survey.looked) {
        os << (first ? "" : ",") << JsonString(place);
        first = false;
    }
    os << "]}\n";
}

}  // namespace

int RunSticksCommand(Args args, Io io) {
    bool json = false;
    // Options are read in order. Help returns at once even after --json, and any other argument
    // ends with the usage status before any survey runs.
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else if (a == "-h" || a == "--help") {
            io.out << "usage: fota-cli sticks [--json]\n"
                      "Lists every ANT stick found, the path that reaches it, and whether it\n"
                      "can be used or why not. Exit status 0 when one can be used, 8 if not.\n";
            return kExitOk;
        } else {
            io.err << "fota-cli sticks: unknown option '" << Printable(a) << "'\n";
            return kExitUsage;
        }
    }
    const ant::StickSurvey survey =
        io.stickSearch != nullptr ? ant::surveySticks(*io.stickSearch) : ant::surveySticks();
    if (json) {
        printJson(io.out, survey);
    } else {
        printText(io.out, survey);
    }
    // The exit status depends only on usability, whichever format was printed.
    for (const ant::FoundStick& s : survey.sticks) {
        if (s.usable()) {
            return kExitOk;
        }
    }
    return kExitNoStick;
}

}  // namespace fota::cli
