#pragma once
// The device numbers in the Windows registry (Windows builds only): the key
// path below HKEY_CURRENT_USER ("\SOFTWARE\Norvo\Mova\PelorDeviceMovaAnt\"),
// opened for reading only and never created, and the value name. A text
// value (REG_SZ, or REG_EXPAND_SZ) is returned as UTF-8; a value stored as
// anything else counts as absent, with an event log line saying so. Every key
// opened is closed again on every path.

#include <optional>
#include <string>

#include "ui/ConfigForm.h"

namespace fota {

class RegistryDeviceNumberStore : public DeviceNumberStore {
public:
    std::optional<std::string> ReadString(const std::string& key,
                                          const std::string& valueName) override;

    // Where the numbers are looked for, for messages.
    static std::string Description();
};

}  // namespace fota
