/*
 * Turns UTF-8 file names into filesystem paths and opens files by them, through the wide-character
 * call on Windows and plain fopen elsewhere.
 */
#include "platform/FilePath.h"

#include <string>

#ifdef _WIN32
#include "platform/WinText.h"
#endif

namespace fota {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    // The bytes are taken as char8_t so the path reads them as UTF-8, not in the narrow native
    // encoding.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::FILE* OpenFile(std::string_view utf8Path, const char* mode) {
#ifdef _WIN32
    return ::_wfopen(PathFromUtf8(utf8Path).c_str(), win::Widen(mode).c_str());
#else
    return std::fopen(std::string(utf8Path).c_str(), mode);
#endif
}

}  // namespace fota
