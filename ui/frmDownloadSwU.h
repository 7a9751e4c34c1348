#pragma once
// The software-download dialog's content: after an upgrade the trainer speaks
// the ANT+ FE-C profile, and the training software on the computer must be
// updated; the dialog offers that software's installer for the trainer's model.

#include <cstdint>
#include <string>

namespace fota {

// The dialog's caption, its heading and its text (three paragraphs, lines
// separated by "\n"), the same for every unit type.
inline constexpr const char* kDownloadSwCaption = "ATTENTION !!!";
inline constexpr const char* kDownloadSwHeading = "Update the Mova software !!!";
inline constexpr const char* kDownloadSwText =
    "Now your trainer is ANT+  FE-C compatible !!\n"
    "You must upgrade your Mova software ,otherwise it will not be able to connect to the "
    "trainer.\n"
    "\n"
    "Here you can find the installation file, don't uninstall the actual Mova version :";

// What the dialog shows in place of an address for an unknown unit type.
inline constexpr const char* kNoDownloadAddress = "NOT AVAILABLE";

// The installer address for a unit type (9/14 KOV, 11/16 PU, 12/15 LO,
// 13/17 WEK), or kNoDownloadAddress.
std::string DownloadAddress(std::int32_t unitType);

// The three texts built from the address.
struct DownloadSwTexts {
    std::string address;
    std::string downloadLink;  // mark-up of the link that opens the address
    std::string copyLink;      // mark-up of the link that copies it
    std::string directLink;    // plain text
};

DownloadSwTexts DownloadSwTextsFor(std::int32_t unitType);

}  // namespace fota
