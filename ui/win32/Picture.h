#pragma once
// Pictures through the Windows Imaging Component: the banner carried in the
// program's resources, and pictures of windows saved as PNG files.

#include <string>

#include "ui/win32/Controls.h"

namespace fota::win32 {

// A PNG carried as raw data (RT_RCDATA) under this name, decoded and laid on
// white; nullptr when the program does not carry it or it cannot be read.
HBITMAP LoadPngResource(const wchar_t* name);

// A picture of the window as it stands on the screen (frame included), saved
// as a PNG file. False, with the reason in *why, when it could not be made.
bool SaveWindowPicture(HWND window, const std::string& path, std::string* why = nullptr);

}  // namespace fota::win32
