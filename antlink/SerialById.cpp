/*
 * Finds the /dev/serial/by-id link for a tty by canonicalizing the tty path and each symlink in
 * that directory, then comparing the results. describeTty adds the link to the path for messages.
 * Every filesystem call uses an error_code, so any error leads to "no link" and nothing is thrown.
 */
#include "antlink/SerialById.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fota::ant {

namespace fs = std::filesystem;

std::string serialByIdLink(const std::string& ttyPath, const fs::path& devRoot) {
    std::error_code ec;
    const fs::path target = fs::canonical(ttyPath, ec);
    if (ec) {
        return {};
    }
    std::vector<std::string> links;
    const fs::path byId = devRoot / "serial" / "by-id";
    // Iteration stops at the first directory error and keeps the links found so far; a missing
    // by-id directory yields none.
    for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkEc;
        if (!it->is_symlink(linkEc) || linkEc) {
            continue;
        }
        const fs::path resolved = fs::canonical(it->path(), linkEc);
        if (!linkEc && resolved == target) {
            links.push_back(it->path().string());
        }
    }
    if (links.empty()) {
        return {};
    }
    // More than one link (an interface number variant): the same answer every time.
    return *std::min_element(links.begin(), links.end());
}

std::string describeTty(const std::string& ttyPath, const fs::path& devRoot) {
    // A path already inside by-id is returned unchanged; the check compares the path text, not the
    // resolved target.
    if (fs::path(ttyPath).parent_path() == devRoot / "serial" / "by-id") {
        return ttyPath;
    }
    const std::string link = serialByIdLink(ttyPath, devRoot);
    if (link.empty()) {
        return ttyPath;
    }
    return ttyPath + " (" + link + ")";
}

}  // namespace fota::ant
