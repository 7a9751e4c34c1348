#pragma once
// The channel settings dialog (a service dialog): the ANT link's parameters
// typed and stored into the main window's channel fields by OK. It is created
// once, hidden, and shown without blocking by the hidden "Config Channel"
// control; it keeps what the user left in its boxes.

#include <array>

#include "ui/ChannelSettings.h"
#include "ui/win32/Controls.h"

namespace fota {
class TMainForm;
}

namespace fota::win32 {

class TForm2 : public Window {
public:
    enum Control : int {
        idPageControl1 = 10,
        idEdt_Baudrate,
        idEdt_NetworkNumber,
        idEdt_NetworkKey0,  // to idEdt_NetworkKey0 + 7
        idEdt_RFChannel = idEdt_NetworkKey0 + 8,
        idEdt_TransmissionType,
        idEdt_DeviceType,
        idEdt_DeviceNumber,
        idEdt_MessagePeriod,
        idChk_EnableTrasmission,
        idChk_TransmittAlways,
        idChk_RandomLastByte,
        idChb_NewProtocol,
        idEdt_HWVersion,
        idEdt_SWVersion,
        idEdit3,
        idEdt_TrainerDeviceNumber,
        idBtn_OK,
        idBtn_Cancel,
    };

    explicit TForm2(TMainForm& mainForm);

    // The texts of the boxes that OK reads.
    ChannelSettingsTexts texts() const;

    // Shows the dialog without blocking (centred on the desktop the first time).
    void Show();
    void Btn_OKClick();
    void Btn_CancelClick();
    // Which page shows: 0 "Computer", 1 "Trainer".
    void SelectPage(int page);

    // The dialog sees keys before its boxes: releasing Enter anywhere in it
    // is OK. True when the message was used up.
    bool PreTranslateMessage(MSG& msg);

    HWND PageControl1 = nullptr;
    HWND Edt_Baudrate = nullptr;
    HWND Edt_NetworkNumber = nullptr;
    std::array<HWND, 8> Edt_NetworkKey{};
    HWND Edt_RFChannel = nullptr;
    HWND Edt_TransmissionType = nullptr;
    HWND Edt_DeviceType = nullptr;
    HWND Edt_DeviceNumber = nullptr;
    HWND Edt_MessagePeriod = nullptr;
    HWND Chk_EnableTrasmission = nullptr;
    HWND chk_TransmittAlways = nullptr;
    HWND chk_RandomLastByte = nullptr;
    HWND Chb_NewProtocol = nullptr;
    HWND Edt_HWVersion = nullptr;
    HWND Edt_SWVersion = nullptr;
    HWND Edit3 = nullptr;
    HWND Edt_TrainerDeviceNumber = nullptr;
    HWND Btn_OK = nullptr;
    HWND Btn_Cancel = nullptr;

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    HWND label(const char* text, int left, int top, int width);
    HWND edit(const std::string& text, int id, int left, int top, int width);

    TMainForm& mainForm_;
    std::vector<HWND> computerPage_;
    std::vector<HWND> trainerPage_;
    HWND tooltip_ = nullptr;
    bool shownOnce_ = false;
    bool enterPressed_ = false;
};

}  // namespace fota::win32
