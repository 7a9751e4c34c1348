/*
 * Implements the main window as a Win32 shell around TMainForm. Timer ticks, button commands and
 * edit changes are forwarded to the form's handlers, and the form drives the window back through
 * the port methods: log lines, status text, buttons, progress and dialogs. Start-up runs in order:
 * the constructor (controls, pump timer), then FormCreate (the agreement, then shrinking to the
 * top strip), then Show, then RunMessageLoop. Work from other threads is queued by Post under
 * postedMutex_ and run by runPosted when the kRunPosted message arrives. Closing goes through
 * onClose or TerminateProgram; each stops both timers and calls endProgram_, which by default
 * posts the quit message.
 */
#include "ui/win32/MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/MakerInfo.h"
#include "ui/win32/ActivityIndicator.h"
#include "ui/win32/ChannelSettingsForm.h"
#include "ui/win32/Dialogs.h"
#include "ui/win32/Picture.h"

namespace fota::win32 {

namespace {

// A private message in the WM_APP range, so it cannot clash with system or control messages.
constexpr UINT kRunPosted = WM_APP + 1;

// A timer interval of the time base in real milliseconds.
UINT RealInterval(const Clock& clock, int protocolMs) {
    // Only a RealClock carries a speed; any other clock leaves intervals unscaled. For example,
    // 300 ms at speed 2.0 gives 150 ms.
    const auto* real = dynamic_cast<const RealClock*>(&clock);
    const double speed = real ? real->speed() : 1.0;
    // Rounded, and never below 1 ms: at speed 1000, 300 ms would round to 0.
    return static_cast<UINT>(std::max(1L, std::lround(protocolMs / speed)));
}

// The device-number box's value: its text as a decimal integer, 0 for a
// text that is not one.
std::int32_t DecimalOrZero(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    char* end = nullptr;
    // errno is cleared first, so an ERANGE seen afterwards comes from this call.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Rejects trailing characters ("12a"), overflow, values outside int32 ("3000000000"), and a
    // leading space that strtoll would otherwise skip (" 5"). Each of these gives 0; "-5" gives
    // -5.
    if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX || text[0] == ' ') {
        return 0;
    }
    return static_cast<std::int32_t>(v);
}

constexpr DWORD kMainStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;

}  // namespace

TForm1::TForm1(ant::AntLibrary& library, Clock& clock)
    : clock_(clock), endProgram_([](int code) { PostQuitMessage(code); }) {
    // The progress, up-down, tab, link and bar classes must be registered before createControls
    // makes any control of them.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                        ICC_UPDOWN_CLASS | ICC_TAB_CLASSES |
                                                        ICC_LINK_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // The window sees keys before its controls (PreTranslateMessage).
    Create("FOTA", kMainStyle, WS_EX_CONTROLPARENT, nullptr, Px(kClientWidth), Px(kClientHeight));
    // 300 ms for the pump and 1000 ms for the state poll, in protocol time, scaled by the clock's
    // speed.
    pumpInterval_ = RealInterval(clock, 300);
    pollInterval_ = RealInterval(clock, 1000);

    // Made after Create, so hwnd_ already exists when the form is built around this window.
    form_ = std::make_unique<TMainForm>(*this, library, clock);
    createControls();

    // The pump runs from the window's creation; the state poll when told.
    SetTimer(hwnd_, tmrProcessANTMessage, pumpInterval_, nullptr);
}

TForm1::~TForm1() {
    // Set first, so WM_TIMER ticks and posted functions arriving during teardown are ignored.
    destroying_ = true;
    KillTimer(hwnd_, tmrProcessANTMessage);
    KillTimer(hwnd_, TimerStatoProcesso);
    statePollRunning_ = false;
    // FormDestroy runs while the form still exists and before its reset.
    form_->FormDestroy();
    form_.reset();  // stops and joins the worker, releases the library
    indicator_.reset();
    // The window, and with it the static control showing banner_, is destroyed before the bitmap
    // is deleted.
    Destroy();
    // banner_ is null when loading the resource returned nothing.
    if (banner_) {
        DeleteObject(banner_);
    }
}

void TForm1::createControls() {
    const DWORD visible = WS_VISIBLE;
    lblTitolo = Child(hwnd_, L"STATIC", "Mova Trainer Firmware Update",
                      visible | SS_LEFTNOWORDWRAP | SS_NOPREFIX, idLblTitolo, 24, 8, 320, 24);
    SendMessageW(lblTitolo, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont(19, true)), FALSE);

    img1 = Child(hwnd_, L"STATIC", "", visible | SS_BITMAP | SS_REALSIZECONTROL, idImg1, 32, 50,
                 273, 34);
    // When no bitmap comes back, img1 stays empty and keeps its created size.
    banner_ = LoadPngResource(L"BANNER");
    if (banner_) {
        SendMessageW(img1, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner_));
        // The control takes the picture's size on setting it: stretched back.
        const RECT place = PxRect(32, 50, 273, 34);
        SetWindowPos(img1, nullptr, place.left, place.top, place.right - place.left,
                     place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The position given here is replaced by layoutStatus at the end of createControls.
    lblStatus = Child(hwnd_, L"STATIC", "Ready to start", visible | SS_LEFT | SS_NOPREFIX,
                      idLblStatus, 8, 103, kClientWidth - 8, 17);

    Btn_Start = Child(hwnd_, L"BUTTON", "Upgrade Trainer", visible | WS_TABSTOP | BS_PUSHBUTTON,
                      idBtnStart, 351, 8, 105, 44);

    // The indicator is owned by indicator_; actvtyndctr1 is only a non-owning pointer to it.
    indicator_ = std::make_unique<ActivityIndicator>(hwnd_, idActivity, PxRect(388, 55, 32, 32));
    actvtyndctr1 = indicator_.get();

    ProgressBar1 =
        Child(hwnd_, PROGRESS_CLASSW, "", visible | PBS_SMOOTH, idProgressBar1, 8, 125, 329, 21);
    // The range is 0 to 100 until SetProgress sets another maximum.
    SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 100);
    SendMessageW(ProgressBar1, PBM_SETSTEP, 1, 0);
    SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);

    // Close starts disabled; SetButtons enables it.
    Btn_Stop = Child(hwnd_, L"BUTTON", "Close", visible | WS_TABSTOP | WS_DISABLED, idBtnStop, 353,
                     121, 105, 25);

    // The log box: one empty line; every log line is appended after it.
    Memo1 = Child(hwnd_, L"EDIT", "",
                  visible | WS_CLIPSIBLINGS | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                      ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                  idMemo1, 6, 152, 450, 287, WS_EX_CLIENTEDGE);
    // A limit of 0 lifts the edit's text limit to its maximum, so a long log is not cut short.
    SendMessageW(Memo1, EM_SETLIMITTEXT, 0, 0);

    // Diagnostic controls: all hidden but btn1 and lnklbl1, which sit in the
    // lower part that start-up cuts off.
    const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
    // These have no WS_VISIBLE, so they stay hidden.
    Button1 = Child(hwnd_, L"BUTTON", "Config Channel", button, idButton1, 480, 8, 105, 25);
    Button2 = Child(hwnd_, L"BUTTON", "Select Console", button, idButton2, 480, 39, 105, 25);
    Button3 = Child(hwnd_, L"BUTTON", "MAX Resistance", button, idButton3, 480, 70, 105, 25);
    Button5 = Child(hwnd_, L"BUTTON", "Fw Version", button, idButton5, 480, 101, 105, 25);
    Button7 = Child(hwnd_, L"BUTTON", "Send Firmware", button, idButton7, 209, 8, 105, 25);
    btn1 = Child(hwnd_, L"BUTTON", "btn1", visible | button, idBtn1, 368, 410, 75, 25);
    lnklbl1 =
        Child(hwnd_, WC_LINK, std::string("<a href=\"") + maker::kServiceLink + "\">SomeLink</a>",
              visible | WS_TABSTOP, idLnklbl1, 300, 415, 60, 18);

    // Both stand over the log box's lower end, in front of it.
    for (HWND front : {btn1, lnklbl1}) {
        // Moved to the top of the z-order because the log box (design y 152 to 439) overlaps them
        // (y 410 to 435).
        SetWindowPos(front, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    // Hidden controls read by the start sequence and the trainer-type switch.
    Label7 = Child(hwnd_, L"STATIC", "USB Port No.:", SS_LEFTNOWORDWRAP, idLabel7, 342, 66, 70, 16);
    // ES_NUMBER lets only digits be typed.
    Spin_ChannelID = Child(hwnd_, L"EDIT", "0", WS_TABSTOP | ES_NUMBER, idSpinChannelID, 415, 62,
                           41, 22, WS_EX_CLIENTEDGE);
    HWND channelArrows =
        Child(hwnd_, UPDOWN_CLASSW, "", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS,
              idSpinChannelIDArrows, 0, 0, 0, 0);
    // With UDS_ALIGNRIGHT the zero-sized arrows attach to the right edge of the buddy. With
    // UDS_SETBUDDYINT each click writes the value into the buddy, whose EN_CHANGE reaches
    // onCommand.
    SendMessageW(channelArrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(Spin_ChannelID), 0);
    // Channel values run from 0 to 7.
    SendMessageW(channelArrows, UDM_SETRANGE32, 0, 7);

    cmbTipoTrainer = Child(hwnd_, L"COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN,
                           idCmbTipoTrainer, 342, 63, 100, 100);
    SendMessageW(cmbTipoTrainer, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Mova"));
    SendMessageW(cmbTipoTrainer, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Console"));
    // The text is set directly, with no list item selected.
    SetText(cmbTipoTrainer, "Mova");

    lbl1 = Child(hwnd_, L"STATIC", "Beta version 1.0.0.10", SS_LEFTNOWORDWRAP, idLbl1, 209, 31, 120,
                 16);

    // The device number: hidden until asked for (or shown by the hidden key).
    lblDevNumber =
        Child(hwnd_, L"STATIC", "Dev.Num.", SS_LEFTNOWORDWRAP, idLblDevNumber, 333, 93, 60, 16);
    txtDeviceNumber = Child(hwnd_, L"EDIT", "0", WS_TABSTOP | ES_AUTOHSCROLL, idTxtDeviceNumber,
                            396, 90, 60, 22, WS_EX_CLIENTEDGE);
    HWND numberArrows = Child(hwnd_, UPDOWN_CLASSW, "",
                              UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                              idTxtDeviceNumberArrows, 0, 0, 0, 0);
    SendMessageW(numberArrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(txtDeviceNumber), 0);
    // The full int32 range. UDS_NOTHOUSANDS keeps separators out of the text, so DecimalOrZero
    // does not read "1,234" as 0.
    SendMessageW(numberArrows, UDM_SETRANGE32, static_cast<WPARAM>(INT_MIN), INT_MAX);
    ShowWindow(numberArrows, SW_HIDE);
    // Placed last because it reads txtDeviceNumber's style and sizes lblStatus.
    layoutStatus();
}

bool TForm1::FormCreate(DeviceNumberStore* store) {
    {
        // In its own scope, so the agreement's window is destroyed before start-up goes on.
        TFormAgreement agreement(hwnd_);
        agreement.ShowModal();
        if (agreement.declined()) {
            // The caller is expected to end the program when this returns false.
            return false;
        }
    }
    // The ANT library is part of the program, so its files are always there.
    SetClientSize(hwnd_, Px(kClientWidth), Px(kTopStripHeight));
    form_->FormCreate(store);
    // The form's FormCreate may have set txtDeviceNumber, so the box is brought in line with it.
    syncDeviceNumberBox();
    return true;
}

void TForm1::Show() {
    CentreOnScreen(hwnd_);
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
}

void TForm1::setEndProgram(std::function<void(int)> endProgram) {
    endProgram_ = std::move(endProgram);
}

void TForm1::setSimulated(bool simulated) {
    SetText(hwnd_, simulated ? "FOTA \u2014 simulated trainer" : "FOTA");
}

void TForm1::blockStart(const std::string& reason) {
    // Once set, this flag is never cleared, and SetButtons checks it, so Start stays disabled.
    startBlocked_ = true;
    EnableWindow(Btn_Start, FALSE);
    SetStatusText(reason);
}

void TForm1::syncDeviceNumberBox() {
    // The flag makes onCommand ignore the EN_CHANGE that this SetText raises, so the value is not
    // parsed back into form_.
    settingDeviceNumber_ = true;
    SetText(txtDeviceNumber, std::to_string(form_->txtDeviceNumber));
    settingDeviceNumber_ = false;
}

// ------------------------------------------------------------- messages

bool TForm1::PreTranslateMessage(MSG& msg) {
    // The channel-settings window gets first claim on every message.
    if (channelSettings_ && channelSettings_->PreTranslateMessage(msg)) {
        return true;
    }
    // Messages for other top-level windows, such as the modal dialogs, pass through untouched.
    if (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) {
        return false;
    }
    // The hidden key, whichever control has the focus.
    if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && msg.wParam == VK_F2) {
        // The high bit of GetKeyState is set while the key is down.
        const auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
        const bool others = down(VK_LWIN) || down(VK_RWIN) || down(VK_LBUTTON) ||
                            down(VK_RBUTTON) || down(VK_MBUTTON);
        // 113 is the virtual-key code of F2, passed on as a plain int.
        constexpr int kF2 = 113;
        form_->FormKeyDown(kF2, down(VK_SHIFT), down(VK_MENU), down(VK_CONTROL), others);
        return true;
    }
    // Gives Tab navigation between WS_TABSTOP controls; true when the message was consumed.
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

int TForm1::RunMessageLoop() {
    MSG msg{};
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // 0 means WM_QUIT, whose wParam is the exit code; -1 is a GetMessage failure, answered
        // with 1.
        if (got == 0) {
            return static_cast<int>(msg.wParam);
        }
        if (got < 0) {
            return 1;
        }
        if (!PreTranslateMessage(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

bool TForm1::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_TIMER:
            if (destroying_) {
                return true;
            }
            if (wp == tmrProcessANTMessage) {
                // Forwards both timer ids; any other id is swallowed.
                form_->tmrProcessANTMessageTimer();
            } else if (wp == TimerStatoProcesso) {
                form_->TimerStatoProcessoTimer();
            }
            return true;
        case kRunPosted:
            // One posted message may run several queued functions.
            runPosted();
            return true;
        case WM_COMMAND:
            onCommand(LOWORD(wp), HIWORD(wp));
            return true;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lp);
            // Only lnklbl1's click or Return is handled; any other notification takes the default
            // path.
            if (header->idFrom == static_cast<UINT_PTR>(idLnklbl1) &&
                (header->code == NM_CLICK || header->code == NM_RETURN)) {
                // Only a link that carries a target; the outcome is ignored.
                const auto* link = reinterpret_cast<const NMLINK*>(lp);
                if (link->item.szUrl[0] != L'\0') {
                    OpenTarget(hwnd_, Utf8(link->item.szUrl));
                }
                return true;
            }
            return false;
        }
        case WM_CTLCOLORSTATIC:
        // Static controls and buttons are both drawn on white with the window-text colour.
        case WM_CTLCOLORBTN: {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetBkColor(dc, RGB(255, 255, 255));
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            return true;
        }
        case WM_SIZE:
            layoutLogBox();
            // The default handling still runs after the log box is resized.
            return false;
        case WM_CLOSE:
            // Handled here so that DefWindowProc does not destroy the window; the destructor does
            // that.
            onClose();
            return true;
        default:
            return false;
    }
}

void TForm1::onCommand(int id, int code) {
    switch (id) {
        case idBtnStart:
            form_->Btn_StartClick();
            // Shows in the box any txtDeviceNumber value that the click left in form_.
            syncDeviceNumberBox();
            break;
        case idBtnStop:
            form_->Btn_StopClick();
            break;
        case idButton1:
            // Does nothing while no channel-settings form is attached.
            if (channelSettings_) {
                channelSettings_->Show();
            }
            break;
        case idButton2:
            form_->Button2Click();
            break;
        case idButton3:
            form_->Button3Click();
            break;
        case idButton5:
            form_->Button5Click();
            break;
        case idButton7:
            form_->Button7Click();
            break;
        case idBtn1:
            form_->btn1Click();
            break;
        case idTxtDeviceNumber:
            // Parsed on every change; text that is not a whole decimal int32 sets 0.
            if (code == EN_CHANGE && !settingDeviceNumber_) {
                form_->txtDeviceNumber = DecimalOrZero(TextOf(txtDeviceNumber));
            }
            break;
        case idSpinChannelID:
            if (code == EN_CHANGE) {
                form_->Spin_ChannelID = DecimalOrZero(TextOf(Spin_ChannelID));
            }
            break;
        case idCmbTipoTrainer:
            if (code == CBN_EDITCHANGE) {
                form_->cmbTipoTrainerChange(TextOf(cmbTipoTrainer));
                syncDeviceNumberBox();
            } else if (code == CBN_SELCHANGE) {
                // CB_GETCURSEL returns -1 when nothing is selected.
                const auto index = SendMessageW(cmbTipoTrainer, CB_GETCURSEL, 0, 0);
                wchar_t item[32] = {};
                // Read only when the item's text fits the 32-character buffer with its terminator;
                // otherwise an empty string is passed on.
                if (index >= 0 && SendMessageW(cmbTipoTrainer, CB_GETLBTEXTLEN,
                                               static_cast<WPARAM>(index), 0) < 32) {
                    SendMessageW(cmbTipoTrainer, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                 reinterpret_cast<LPARAM>(item));
                }
                form_->cmbTipoTrainerChange(Utf8(item));
                syncDeviceNumberBox();
            }
            break;
        default:
            break;
    }
}

// ------------------------------------------------------------- the frame

void TForm1::layoutLogBox() {
    // WM_SIZE can arrive from Create before createControls has made Memo1.
    if (!Memo1) {
        return;
    }
    // The log box is anchored to the bottom edge.
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The gap below the log box in the design layout, whose bottom lies at 152 + 287 = 439.
    const int bottomMargin = Px(kClientHeight - (152 + 287));
    // Clamped at 0 while the window is shrunk to the top strip.
    const int height = std::max(0, static_cast<int>(client.bottom) - Px(152) - bottomMargin);
    SetWindowPos(Memo1, nullptr, 0, 0, Px(450), height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::layoutStatus() {
    // The status line runs across the window; while the device-number box
    // stands at its right end, the text wraps into the room left of the box,
    // down to the progress bar. Longer texts get a smaller type to fit.
    // (Its own style bit: the window itself may not be shown yet.)
    const bool boxShown = (GetWindowLongPtrW(txtDeviceNumber, GWL_STYLE) & WS_VISIBLE) != 0;
    const RECT room =
        boxShown ? PxRect(8, 86, 333 - 8 - 4, 125 - 86) : PxRect(8, 103, kClientWidth - 8, 17);
    const int roomWidth = room.right - room.left;
    const int roomHeight = room.bottom - room.top;
    const std::wstring text = Wide(statusText_);
    const UINT flags = DT_CALCRECT | DT_NOPREFIX | (boxShown ? DT_WORDBREAK : DT_SINGLELINE);
    HDC dc = GetDC(lblStatus);
    // Sizes 13 down to 9. The loop stops at 9 even when the text still does not fit.
    int size = 13;
    RECT needed{};
    for (;; --size) {
        HGDIOBJ old = SelectObject(dc, WindowFont(size, true));
        // With DT_CALCRECT the width is the limit: a wrapped text reports its height, and a single
        // line its width.
        needed = RECT{0, 0, roomWidth, 0};
        DrawTextW(dc, text.c_str(), -1, &needed, flags);
        SelectObject(dc, old);
        if (size <= 9 ||
            (needed.right - needed.left <= roomWidth && needed.bottom - needed.top <= roomHeight)) {
            break;
        }
    }
    ReleaseDC(lblStatus, dc);
    // Wrapped text stands at the bottom of its room, above the progress bar.
    const int height = std::min(roomHeight, static_cast<int>(needed.bottom - needed.top));
    const int top = boxShown ? room.bottom - height : room.top;
    // The static's style is switched between wrapping and one line to match the measurement.
    SetWindowLongPtrW(lblStatus, GWL_STYLE,
                      (GetWindowLongPtrW(lblStatus, GWL_STYLE) & ~SS_TYPEMASK) |
                          (boxShown ? SS_LEFT : SS_LEFTNOWORDWRAP));
    SetWindowPos(lblStatus, nullptr, room.left, top, roomWidth, boxShown ? height : roomHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    statusFont_ = WindowFont(size, true);
    SendMessageW(lblStatus, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_), FALSE);
    SetText(lblStatus, statusText_);
    // The part of the window the old text covered is repainted white.
    RECT strip = PxRect(8, 86, kClientWidth - 8, 125 - 86);
    InvalidateRect(hwnd_, &strip, TRUE);
}

// ------------------------------------------------------------- closing

void TForm1::onClose() {
    // Runs once; a second WM_CLOSE or one arriving during destruction does nothing.
    if (closing_ || destroying_) {
        return;
    }
    closing_ = true;
    // The form is told before its timers stop.
    form_->FormClose();
    KillTimer(hwnd_, tmrProcessANTMessage);
    KillTimer(hwnd_, TimerStatoProcesso);
    statePollRunning_ = false;
    ShowWindow(hwnd_, SW_HIDE);
    endProgram(0);
}

void TForm1::endProgram(int exitCode) {
    // endProgram_ may have been emptied through setEndProgram, and then nothing is called.
    if (endProgram_) {
        endProgram_(exitCode);
    }
}

// ------------------------------------------------------------ WindowPort

void TForm1::AddLogBoxLine(const std::string& line) {
    // Each line begins with CR LF, so the first one comes after the initial empty line. Selecting
    // the end and replacing that selection appends without setting the whole text again.
    const std::wstring text = L"\r\n" + Wide(line);
    const auto end = static_cast<WPARAM>(GetWindowTextLengthW(Memo1));
    SendMessageW(Memo1, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // The newest line in view from its start, not scrolled to its end.
    const auto last = SendMessageW(Memo1, EM_GETLINECOUNT, 0, 0) - 1;
    const auto start = static_cast<WPARAM>(SendMessageW(Memo1, EM_LINEINDEX, last, 0));
    SendMessageW(Memo1, EM_SETSEL, start, static_cast<LPARAM>(start));
    SendMessageW(Memo1, EM_SCROLLCARET, 0, 0);
}

void TForm1::ShowMessage(const std::string& text) {
    MessageBoxW(hwnd_, Wide(text).c_str(), L"FOTA", MB_OK);
}

bool TForm1::AskYesNo(const std::string& text) {
    // MB_DEFBUTTON2 makes No the default answer.
    return MessageBoxW(hwnd_, Wide(text).c_str(), L"FOTA",
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void TForm1::SetStatusText(const std::string& text) {
    // Kept, so layoutStatus can measure it again when the device-number box appears or disappears.
    statusText_ = text;
    layoutStatus();
}

void TForm1::SetActivity(bool animating) {
    actvtyndctr1->setAnimate(animating);
}

void TForm1::SetButtons(bool startEnabled, bool closeEnabled) {
    EnableWindow(Btn_Start, startEnabled && !startBlocked_);
    EnableWindow(Btn_Stop, closeEnabled);
}

void TForm1::SetProgress(std::int32_t max, std::int32_t position) {
    // With FALSE, PBM_GETRANGE returns the upper limit.
    const auto current =
        static_cast<std::int32_t>(SendMessageW(ProgressBar1, PBM_GETRANGE, FALSE, 0));
    // A max of 0 or less leaves the range as it is. With max 250 and position 300, the bar is set
    // to 250.
    if (max > 0 && current != max) {
        SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, max);
    }
    const auto top = static_cast<std::int32_t>(SendMessageW(ProgressBar1, PBM_GETRANGE, FALSE, 0));
    SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, 0, top)), 0);
}

void TForm1::SetStatePoll(bool enabled) {
    // While closing or destroying, a request to start is turned into stopping.
    if (enabled && !closing_ && !destroying_) {
        SetTimer(hwnd_, TimerStatoProcesso, pollInterval_, nullptr);
        statePollRunning_ = true;
    } else {
        KillTimer(hwnd_, TimerStatoProcesso);
        statePollRunning_ = false;
    }
}

void TForm1::ShowDownloadDialog(std::uint8_t unitType) {
    // The dialog's window goes when it leaves scope, after ShowModal returns.
    TfrmDownloadSw dialog(hwnd_);
    dialog.FUnitType = unitType;
    dialog.ShowModal();
}

std::optional<std::string> TForm1::InputBox(const std::string& caption, const std::string& prompt,
                                            const std::string& defaultAnswer) {
    TInputBox box(hwnd_, caption, prompt, defaultAnswer, kDeviceNumberHint);
    return box.ShowModal();
}

void TForm1::SetDeviceNumberVisible(bool visible) {
    ShowWindow(lblDevNumber, visible ? SW_SHOW : SW_HIDE);
    ShowWindow(txtDeviceNumber, visible ? SW_SHOW : SW_HIDE);
    // The arrows have no member handle, so they are found by their id.
    ShowWindow(GetDlgItem(hwnd_, idTxtDeviceNumberArrows), visible ? SW_SHOW : SW_HIDE);
    // The status room depends on the box's visibility.
    layoutStatus();
}

void TForm1::CloseWindow() {
    if (closing_ || destroying_) {
        return;
    }
    // SendMessage is synchronous, so onClose has run before this returns.
    SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void TForm1::TerminateProgram(int exitCode) {
    // Unlike onClose, this neither calls FormClose nor hides the window.
    closing_ = true;
    KillTimer(hwnd_, tmrProcessANTMessage);
    KillTimer(hwnd_, TimerStatoProcesso);
    statePollRunning_ = false;
    endProgram(exitCode);
}

void TForm1::Post(std::function<void()> fn) {
    // Runs on the UI thread; dropped when the window is gone by then.
    {
        // The queue is shared with runPosted under postedMutex_.
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(fn));
    }
    // One message per function. runPosted drains the whole queue, so later messages may find it
    // empty.
    PostMessageW(hwnd_, kRunPosted, 0, 0);
}

void TForm1::runPosted() {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(postedMutex_);
            if (posted_.empty()) {
                return;
            }
            // The function is taken out and the lock released before it runs, so it can call Post
            // itself without blocking.
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        // Functions taken out during destruction are discarded, not run.
        if (form_ && !destroying_) {
            fn();
        }
    }
}

void TForm1::ProcessMessages() {
    MSG msg{};
    // Handles every pending message without waiting, for use inside long work on the UI thread.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that waits for it
            return;
        }
        if (!PreTranslateMessage(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace fota::win32
