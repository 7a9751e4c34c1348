/*
 * Builds the channel settings dialog as a plain window with a two-tab control. The "Computer" page
 * holds labelled boxes, a baud-rate combo, eight network-key boxes and four check boxes; the
 * "Trainer" page holds one box. Each page's controls are collected in computerPage_ or
 * trainerPage_, and SelectPage shows one list and hides the other, since the controls are siblings
 * of the tab control, not its children. OK passes the texts from texts() to StoreChannelSettings
 * with the main form; an error keeps the dialog open, while success or Cancel only hides it.
 * PreTranslateMessage sees keys first, turns a release of Enter into OK and hands the rest to
 * IsDialogMessageW.
 */
#include "ui/win32/ChannelSettingsForm.h"

#include <commctrl.h>

#include "ui/ConfigForm.h"

namespace fota::win32 {

namespace {

// The page area below the tabs, in design pixels.
constexpr int kPageLeft = 16;
// The tab control sits at (8, 8) and its tabs take the strip above this top.
constexpr int kPageTop = 38;

}  // namespace

// Text is placed 3 design pixels lower than an edit box on the same row, so it lines up with the
// 21-pixel box beside it; Child scales these coordinates through Px.
HWND TForm2::label(const char* text, int left, int top, int width) {
    HWND l = Child(hwnd_, L"STATIC", text, WS_VISIBLE | SS_LEFTNOWORDWRAP, 0, kPageLeft + left,
                   kPageTop + top + 3, width, 16);
    return l;
}

HWND TForm2::edit(const std::string& text, int id, int left, int top, int width) {
    return Child(hwnd_, L"EDIT", text, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, id,
                 kPageLeft + left, kPageTop + top, width, 21, WS_EX_CLIENTEDGE);
}

TForm2::TForm2(TMainForm& mainForm) : mainForm_(mainForm) {
    // The client size is scaled here with Px, matching the scaling Child applies to every control.
    Create("Form2", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_CLIPCHILDREN,
           WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, nullptr, Px(450), Px(381));
    // A default-constructed ChannelSettingsTexts supplies the starting text of the boxes that
    // texts() later reads back.
    const ChannelSettingsTexts initial;

    PageControl1 = Child(hwnd_, WC_TABCONTROLW, "", WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP,
                         idPageControl1, 8, 8, 434, 328);
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<wchar_t*>(L"Computer");
    SendMessageW(PageControl1, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tab));
    tab.pszText = const_cast<wchar_t*>(L"Trainer");
    SendMessageW(PageControl1, TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&tab));

    auto& c = computerPage_;
    // ---- "Computer": two columns of label and box.
    c.push_back(label("Baudrate:", 0, 0, 112));
    // The height of 200 includes the dropped list; CBS_DROPDOWN also lets a rate that is not in
    // the list be typed.
    Edt_Baudrate =
        Child(hwnd_, L"COMBOBOX", "", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN,
              idEdt_Baudrate, kPageLeft + 115, kPageTop, 104, 200);
    for (const wchar_t* rate :
         {L"1200", L"2400", L"4800", L"9600", L"19200", L"38400", L"50000", L"57600", L"115200"}) {
        SendMessageW(Edt_Baudrate, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate));
    }
    // Sets the edit part of the combo, so the initial rate need not be one of the listed strings.
    SetText(Edt_Baudrate, initial.baudrate);
    c.push_back(Edt_Baudrate);
    c.push_back(label("Network Number:", 222, 0, 110));
    c.push_back(Edt_NetworkNumber = edit("0", idEdt_NetworkNumber, 335, 0, 75));

    c.push_back(label("Channel Type:", 0, 28, 112));

    c.push_back(label("Network key (dec):", 0, 56, 112));
    for (std::size_t i = 0; i < Edt_NetworkKey.size(); ++i) {
        // Ids are consecutive from idEdt_NetworkKey0, which the enum reserves eight of; box i sits
        // at 115 + 37i, so the last one spans 374 to 407.
        Edt_NetworkKey[i] = edit(initial.networkKey[i], idEdt_NetworkKey0 + static_cast<int>(i),
                                 115 + static_cast<int>(i) * 37, 56, 33);
        c.push_back(Edt_NetworkKey[i]);
    }

    c.push_back(label("RF Channel:", 0, 84, 112));
    c.push_back(Edt_RFChannel = edit(initial.rfChannel, idEdt_RFChannel, 115, 84, 100));
    c.push_back(label("Trensmission type:", 222, 84, 110));
    c.push_back(Edt_TransmissionType =
                    edit(initial.transmissionType, idEdt_TransmissionType, 335, 84, 75));

    c.push_back(label("Device Type:", 0, 112, 112));
    c.push_back(Edt_DeviceType = edit(initial.deviceType, idEdt_DeviceType, 115, 112, 100));
    c.push_back(label("Device Number:", 222, 112, 110));
    c.push_back(Edt_DeviceNumber = edit(initial.deviceNumber, idEdt_DeviceNumber, 335, 112, 75));

    c.push_back(label("Message Period:", 0, 140, 112));
    c.push_back(Edt_MessagePeriod =
                    edit(initial.messagePeriod, idEdt_MessagePeriod, 115, 140, 100));

    const DWORD check = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
    Chk_EnableTrasmission = Child(hwnd_, L"BUTTON", "Enable Trasmission", check,
                                  idChk_EnableTrasmission, kPageLeft, kPageTop + 170, 200, 18);
    // Enable Trasmission and New Protocol start checked; the other two start clear.
    SendMessageW(Chk_EnableTrasmission, BM_SETCHECK, BST_CHECKED, 0);
    chk_TransmittAlways = Child(hwnd_, L"BUTTON", "Transmit always", check, idChk_TransmittAlways,
                                kPageLeft + 225, kPageTop + 170, 185, 18);
    chk_RandomLastByte = Child(hwnd_, L"BUTTON", "Random last byte", check, idChk_RandomLastByte,
                               kPageLeft, kPageTop + 194, 200, 18);
    Chb_NewProtocol = Child(hwnd_, L"BUTTON", "New Protocol", check, idChb_NewProtocol,
                            kPageLeft + 225, kPageTop + 194, 185, 18);
    SendMessageW(Chb_NewProtocol, BM_SETCHECK, BST_CHECKED, 0);
    // Added to the Computer list so that SelectPage hides them with the rest of that page.
    c.insert(c.end(),
             {Chk_EnableTrasmission, chk_TransmittAlways, chk_RandomLastByte, Chb_NewProtocol});

    c.push_back(label("Hardware v:", 0, 222, 112));
    c.push_back(Edt_HWVersion = edit("5", idEdt_HWVersion, 115, 222, 100));
    c.push_back(label("Software v.:", 222, 222, 110));
    c.push_back(Edt_SWVersion = edit("8", idEdt_SWVersion, 335, 222, 75));

    c.push_back(label("HR dev. num.:", 0, 250, 112));
    c.push_back(Edit3 = edit("987", idEdit3, 115, 250, 100));

    // ---- "Trainer"
    trainerPage_.push_back(label("Trainer Dev. Number:", 0, 0, 120));
    trainerPage_.push_back(Edt_TrainerDeviceNumber =
                               edit("54321", idEdt_TrainerDeviceNumber, 125, 0, 110));

    // The hint of "Transmit always".
    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                               hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(chk_TransmittAlways);
    std::wstring hint = Wide(
        "The console transmitts only when a command is sent to the console (i.e. changed "
        "the power or level).");
    // The hint string lives until after the TTM_ADDTOOLW call that receives its pointer.
    tool.lpszText = hint.data();
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Long hints wrap at Px(300) instead of running as one line.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, Px(300));

    // Enter is handled on its release, never by a default button.
    Btn_OK = Child(hwnd_, L"BUTTON", "OK", WS_VISIBLE | WS_TABSTOP, idBtn_OK, 286, 346, 75, 25);
    Btn_Cancel =
        Child(hwnd_, L"BUTTON", "Cancel", WS_VISIBLE | WS_TABSTOP, idBtn_Cancel, 367, 346, 75, 25);
    // The tab control lies under the page's controls.
    SetWindowPos(PageControl1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Starts on "Computer", which also hides the Trainer box.
    SelectPage(0);
}

ChannelSettingsTexts TForm2::texts() const {
    ChannelSettingsTexts t;
    t.baudrate = TextOf(Edt_Baudrate);
    for (std::size_t i = 0; i < Edt_NetworkKey.size(); ++i) {
        t.networkKey[i] = TextOf(Edt_NetworkKey[i]);
    }
    t.rfChannel = TextOf(Edt_RFChannel);
    t.transmissionType = TextOf(Edt_TransmissionType);
    t.deviceType = TextOf(Edt_DeviceType);
    t.deviceNumber = TextOf(Edt_DeviceNumber);
    t.messagePeriod = TextOf(Edt_MessagePeriod);
    return t;
}

void TForm2::Show() {
    // Centred only on the first showing; later it reappears where the user left it.
    if (!shownOnce_) {
        shownOnce_ = true;
        CentreOnScreen(hwnd_);
    }
    // Clears any Enter press seen earlier, so the next release needs a press made while the dialog
    // is showing.
    enterPressed_ = false;
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
}

void TForm2::SelectPage(int page) {
    SendMessageW(PageControl1, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
    for (HWND w : computerPage_) {
        ShowWindow(w, page == 0 ? SW_SHOW : SW_HIDE);
    }
    for (HWND w : trainerPage_) {
        ShowWindow(w, page == 1 ? SW_SHOW : SW_HIDE);
    }
}

void TForm2::Btn_OKClick() {
    // A returned error keeps the dialog visible with the user's texts still in the boxes.
    if (const auto error = StoreChannelSettings(texts(), mainForm_)) {
        MessageBoxW(hwnd_, Wide(*error).c_str(), L"FOTA", MB_OK | MB_ICONERROR);
        return;
    }
    // Hidden, not destroyed, so the window and its boxes survive for the next Show.
    ShowWindow(hwnd_, SW_HIDE);
}

void TForm2::Btn_CancelClick() {
    ShowWindow(hwnd_, SW_HIDE);
}

bool TForm2::PreTranslateMessage(MSG& msg) {
    // Only messages for the visible dialog or its descendants are looked at; everything else goes
    // on to normal dispatch.
    if (!hwnd_ || !IsWindowVisible(hwnd_) || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) {
        return false;
    }
    if (msg.wParam == VK_RETURN && (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)) {
        // Not a repeat: bit 30 of lParam holds the key's previous state.
        if ((msg.lParam & (1 << 30)) == 0) {
            enterPressed_ = true;
        }
        return true;
    }
    if (msg.wParam == VK_RETURN && (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP)) {
        // A release whose press went elsewhere (the press that closed an
        // error box, say) is not a new OK.
        if (enterPressed_) {
            enterPressed_ = false;
            // A press then release inside the dialog gives exactly one OK, because the flag is
            // cleared before OK runs.
            Btn_OKClick();
        }
        return true;
    }
    // Tab, arrow keys and Escape (sent as IDCANCEL) are handled here.
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

bool TForm2::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND:
            switch (LOWORD(wp)) {
                case idBtn_OK:
                    Btn_OKClick();
                    return true;
                case idBtn_Cancel:
                // IDCANCEL arrives from Escape through IsDialogMessageW.
                case IDCANCEL:
                    Btn_CancelClick();
                    return true;
                case idChk_EnableTrasmission:
                    // Transmit always is usable only while Enable Trasmission is checked; this is
                    // re-evaluated on each click of that box.
                    EnableWindow(
                        chk_TransmittAlways,
                        SendMessageW(Chk_EnableTrasmission, BM_GETCHECK, 0, 0) == BST_CHECKED);
                    return true;
                default:
                    return false;
            }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lp);
            if (header->hwndFrom == PageControl1 && header->code == TCN_SELCHANGE) {
                // Shows the page the tab control now reports as current.
                SelectPage(static_cast<int>(SendMessageW(PageControl1, TCM_GETCURSEL, 0, 0)));
                return true;
            }
            return false;
        }
        case WM_CLOSE:
            // Closing from the caption or the system menu hides the dialog like Cancel.
            Btn_CancelClick();
            return true;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            // Labels and check boxes on the dialog's white.
            SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
            // A stock brush, so it is never deleted.
            result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            return true;
        default:
            return false;
    }
}

}  // namespace fota::win32
