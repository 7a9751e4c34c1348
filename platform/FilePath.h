#pragma once
// File names inside the program are UTF-8, wherever they came from (the
// command line, the desktop folder, a settings file). The file calls take
// them through these two, which on Windows use the wide-character calls: a
// narrow name there would be read in the ANSI code page, and a folder named
// with characters outside it would be created wrongly named or not found.

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace fota {

// A path for std::filesystem and the file streams.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// std::fopen with a UTF-8 file name; null when the file cannot be opened.
std::FILE* OpenFile(std::string_view utf8Path, const char* mode);

}  // namespace fota
