#include "ui/RegistryDeviceNumberStore.h"

#include <windows.h>

#include <vector>

#include "log/EventLog.h"
#include "platform/WinText.h"

namespace fota {

namespace {

// A device number is a few digits; a longer value is not one.
constexpr DWORD kMaxValueBytes = 1024;

class Key {
public:
    explicit Key(const std::wstring& path) {
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key_) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~Key() {
        if (key_) {
            ::RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// "\SOFTWARE\Norvo\...\" -> "SOFTWARE\Norvo\...": RegOpenKeyEx takes a
// path relative to the root, without a leading backslash.
std::wstring relativePath(const std::string& key) {
    std::size_t first = 0;
    while (first < key.size() && key[first] == '\\') {
        ++first;
    }
    std::size_t last = key.size();
    while (last > first && key[last - 1] == '\\') {
        --last;
    }
    return win::Widen(key.substr(first, last - first));
}

}  // namespace

std::optional<std::string> RegistryDeviceNumberStore::ReadString(const std::string& key,
                                                                 const std::string& valueName) {
    const Key opened(relativePath(key));
    if (!opened.get()) {
        return std::nullopt;  // no such key: the value is absent
    }
    const std::wstring name = win::Widen(valueName);
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        WriteLog("Ignoring " + key + valueName + ": not stored as text");
        return std::nullopt;
    }
    if (size > kMaxValueBytes) {
        WriteLog("Ignoring " + key + valueName + ": longer than " + std::to_string(kMaxValueBytes) +
                 " bytes");
        return std::nullopt;
    }
    // Room for a terminator the stored value may lack; the value may also
    // change between the two calls, so the second call's size is the one used.
    std::vector<wchar_t> text(kMaxValueBytes / sizeof(wchar_t) + 1, L'\0');
    size = kMaxValueBytes;
    if (::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    std::wstring_view value(text.data(), size / sizeof(wchar_t));
    value = value.substr(0, value.find(L'\0'));
    return win::Utf8(value);
}

std::string RegistryDeviceNumberStore::Description() {
    return "the registry (HKEY_CURRENT_USER\\SOFTWARE\\Norvo\\Mova)";
}

}  // namespace fota
