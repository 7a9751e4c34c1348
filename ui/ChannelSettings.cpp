/*
 * Turns channel settings typed as text into the numeric fields of a TMainForm, and gives the
 * default network key as decimal text for the key boxes. StoreChannelSettings converts each text
 * with StrToInt, narrows it by cast, and returns the message of the first ConvertError, or nullopt
 * when every text converted.
 */
#include "ui/ChannelSettings.h"

#include "platform/Convert.h"
#include "ui/ConfigForm.h"

namespace fota {

std::array<std::string, 8> ChannelSettingsTexts::DefaultNetworkKeyTexts() {
    std::array<std::string, 8> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = std::to_string(kDefaultNetworkKey[i]);
    }
    return texts;
}

std::optional<std::string> StoreChannelSettings(const ChannelSettingsTexts& texts,
                                                TMainForm& form) {
    try {
        // Fields are written one by one, so after a failure the ones stored before it keep their
        // new values; a narrowing cast wraps, so an RF channel text of 300 stores 44.
        form.Baudrate = static_cast<std::uint32_t>(StrToInt(texts.baudrate));
        // The channel type is always set to 0x10 here, whatever the texts hold.
        form.ChannelType = 0x10;
        for (std::size_t i = 0; i < texts.networkKey.size(); ++i) {
            form.NetworkKey[i] = static_cast<std::uint8_t>(StrToInt(texts.networkKey[i]));
        }
        form.RFChannel = static_cast<std::uint8_t>(StrToInt(texts.rfChannel));
        form.TransmissionType = static_cast<std::uint8_t>(StrToInt(texts.transmissionType));
        form.DeviceType = static_cast<std::uint8_t>(StrToInt(texts.deviceType));
        form.DeviceNumber = StrToInt(texts.deviceNumber);
        form.MessagePeriod = static_cast<std::uint16_t>(StrToInt(texts.messagePeriod));
    } catch (const ConvertError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace fota
