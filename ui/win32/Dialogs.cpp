/*
 * Builds and runs three modal dialogs on the Window base. Each constructor creates the window and
 * its child controls, and each ShowModal places it, sets the focus and hands it to RunModal.
 * RunModal polls a predicate over the private done_ flag, which OnMessage sets. Results are read
 * after ShowModal returns: declined_ for the agreement, result_ for the input box. Static controls
 * and read-only edits are painted on a white stock brush, and the agreement's two buttons are
 * owner-drawn with coloured captions. The agreement text is measured at falling font sizes until
 * it fits its box.
 */
#include "ui/win32/Dialogs.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/FormAgreementU.h"
#include "ui/frmDownloadSwU.h"

namespace fota::win32 {

namespace {

// Shared by the agreement and the input box; with WS_CAPTION but no WS_SYSMENU the agreement gets
// no close box, and the input box adds WS_SYSMENU itself.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_CLIPCHILDREN;

// Lines in the edit control's own form.
std::string Crlf(const std::string& text) {
    // Each LF gets a CR before it, so "a\nb" becomes "a\r\nb".
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// A push button drawn with a coloured caption.
void DrawColouredButton(const DRAWITEMSTRUCT& item, COLORREF colour) {
    // A copy, so that the one-pixel pushed offset below does not move the focus rectangle, which
    // is taken from rcItem.
    RECT box = item.rcItem;
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    DrawFrameControl(item.hDC, &box, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    // GetWindowTextW cuts a caption longer than 63 characters to fit this buffer with its
    // terminator.
    wchar_t caption[64] = {};
    GetWindowTextW(item.hwndItem, caption, 64);
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, (item.itemState & ODS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT) : colour);
    // The bold 11-pixel font is selected only for the caption, and the DC's previous font is put
    // back after drawing.
    HGDIOBJ old = SelectObject(item.hDC, WindowFont(11, true));
    if (pushed) {
        // The caption of a pushed button moves one pixel right and down, following the sunken
        // frame.
        OffsetRect(&box, 1, 1);
    }
    DrawTextW(item.hDC, caption, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item.hDC, old);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = item.rcItem;
        // Four pixels inside the button's edge, so the focus rectangle clears the frame.
        InflateRect(&focus, -4, -4);
        DrawFocusRect(item.hDC, &focus);
    }
}

// Lines of the agreement break at spaces only, so that the support address
// (with its hyphen) stays whole.
int CALLBACK BreakAtSpaces(LPWSTR text, int current, int length, int action) {
    // Only space and tab count as delimiters, so a hyphen never offers a break.
    const auto space = [&](int i) { return text[i] == L' ' || text[i] == L'\t'; };
    switch (action) {
        case WB_ISDELIMITER:
            return current < length && space(current) ? TRUE : FALSE;
        case WB_LEFT: {
            // Starts just before current, skips spaces, then walks back to the first character of
            // that word. In "ab cd" with current 5: i starts at 4 ('d'), moves to 3, and stops
            // because index 2 is a space, so 3 is returned.
            int i = std::min(current, length) - 1;
            while (i > 0 && space(i)) {
                --i;
            }
            while (i > 0 && !space(i - 1)) {
                --i;
            }
            return std::max(i, 0);
        }
        case WB_RIGHT: {
            // Goes to the end of the current word, then past the spaces after it, so the result is
            // the next word's start or length. From 0 in "ab cd" it returns 3.
            int i = current;
            while (i < length && !space(i)) {
                ++i;
            }
            while (i < length && space(i)) {
                ++i;
            }
            return i;
        }
        default:
            // Any other action answers 0.
            return 0;
    }
}

// Answers WM_CTLCOLORSTATIC on white; colour for the controls that have one.
LRESULT WhiteBehind(WPARAM wp, COLORREF text = GetSysColor(COLOR_WINDOWTEXT)) {
    // The wParam of WM_CTLCOLORSTATIC is the control's DC. The returned stock brush paints the
    // background and needs no deleting. The default colour is read again at each call.
    HDC dc = reinterpret_cast<HDC>(wp);
    SetTextColor(dc, text);
    SetBkColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}

// A link label (SysLink); both link actions of its owner act on the href.
HWND LinkLabel(HWND parent, int id, RECT place) {
    // Created with no text. FormCreate later sets the text, which carries the href that the link
    // actions read. The bold 11-pixel font replaces the one Child set.
    HWND link = Child(parent, WC_LINK, "", WS_VISIBLE | WS_TABSTOP, id, place);
    SendMessageW(link, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont(11, true)), FALSE);
    return link;
}

}  // namespace

// ---------------------------------------------------------------- agreement

TFormAgreement::TFormAgreement(HWND owner) : owner_(owner) {
    // The client size is passed through Px, while the child positions below are given as design
    // values.
    Create("Agreement", kDialogStyle, WS_EX_DLGMODALFRAME, owner, Px(314), Px(403));
    std::string text;
    // The lines are joined with CR LF and nothing follows the last one, so no empty trailing line
    // is counted by EM_GETLINECOUNT below.
    const auto lines = AgreementLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size()) {
            text += "\r\n";
        }
    }
    Memo1 = Child(hwnd_, L"EDIT", "",
                  WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, idMemo1, 8,
                  8, 298, 350);
    // Installed before the text is set, so the wrapping measured below already breaks only at
    // spaces.
    SendMessageW(Memo1, EM_SETWORDBREAKPROC, 0, reinterpret_cast<LPARAM>(&BreakAtSpaces));
    // The whole text shows without scrolling: where the typeface runs wider
    // (Wine's Tahoma), a smaller size of it; a scroll bar only when even the
    // smallest does not do (a large system font).
    RECT inside{};
    GetClientRect(Memo1, &inside);
    HDC dc = GetDC(Memo1);
    bool fits = false;
    // Tries sizes 11 down to 8. At each size the font is set and the text set again, so the edit
    // wraps it anew. Then the line count times the font's tmHeight is compared with the client
    // height. For example, 25 lines at 13 pixels need 325, which fits a 340-pixel box.
    for (int size = 11; size >= 8 && !fits; --size) {
        SendMessageW(Memo1, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont(size)), FALSE);
        SetText(Memo1, text);
        // The metrics come from the control's DC with the same font selected, and the DC's old
        // font is restored right after.
        HGDIOBJ old = SelectObject(dc, WindowFont(size));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        fits = SendMessageW(Memo1, EM_GETLINECOUNT, 0, 0) * metrics.tmHeight <= inside.bottom;
    }
    ReleaseDC(Memo1, dc);
    // When even size 8 fails, that size stays set and a scroll bar is shown.
    if (!fits) {
        ShowScrollBar(Memo1, SB_VERT, TRUE);
    }

    // BS_OWNERDRAW makes each button arrive as WM_DRAWITEM in OnMessage.
    btnDecline = Child(hwnd_, L"BUTTON", "I decline", WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                       idBtnDecline, 8, 368, 100, 27);
    btnAgree = Child(hwnd_, L"BUTTON", "I agree", WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                     idBtnAgree, 206, 368, 100, 27);
}

// done_ is not cleared here, so each object is shown once.
void TFormAgreement::ShowModal() {
    CentreOnScreen(hwnd_);
    SetFocus(btnAgree);
    // Returns once a button or WM_CLOSE has set done_.
    RunModal(hwnd_, owner_, [this] { return done_; });
}

bool TFormAgreement::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND:
            // The low word is the control id; the high word (the notification code) is not
            // checked.
            if (LOWORD(wp) == idBtnAgree) {
                done_ = true;
            } else if (LOWORD(wp) == idBtnDecline) {
                // declined_ is set together with done_, so declined() is true by the time
                // ShowModal returns.
                declined_ = true;
                done_ = true;
            }
            // Escape (IDCANCEL) does not close the agreement: a button answers it.
            return true;
        case WM_CLOSE:
            done_ = true;  // any other way of closing lets start-up continue
            return true;
        case WM_DRAWITEM: {
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            // Agree is drawn green; every other owner-drawn control here, which is only Decline,
            // is drawn red.
            DrawColouredButton(item, item.CtlID == static_cast<UINT>(idBtnAgree) ? RGB(0, 140, 0)
                                                                                 : RGB(200, 0, 0));
            // TRUE tells the system the item has been drawn.
            result = TRUE;
            return true;
        }
        case WM_CTLCOLORSTATIC:
            // Read-only edits also send WM_CTLCOLORSTATIC, so Memo1 gets the white background too.
            result = WhiteBehind(wp);
            return true;
        default:
            return false;
    }
}

// ----------------------------------------------------------------- download

TfrmDownloadSw::TfrmDownloadSw(HWND owner) : owner_(owner) {
    // WS_EX_TOOLWINDOW gives a thin caption and no taskbar button; without WS_SYSMENU there is no
    // close box.
    Create(kDownloadSwCaption, WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW, owner,
           Px(345), Px(241));
    lblTitle = Child(hwnd_, L"STATIC", kDownloadSwHeading, WS_VISIBLE | SS_LEFTNOWORDWRAP,
                     idLblTitle, 8, 8, 329, 28);
    // The title's own 20-pixel bold font replaces the one Child set.
    SendMessageW(lblTitle, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont(20, true)), FALSE);
    lblText = Child(hwnd_, L"STATIC", Crlf(kDownloadSwText), WS_VISIBLE | SS_LEFT, idLblText, 8, 42,
                    329, 96);
    lnkDownload = LinkLabel(hwnd_, idLnkDownload, PxRect(8, 142, 329, 18));
    lnkCopy = LinkLabel(hwnd_, idLnkCopy, PxRect(8, 164, 329, 18));
    // A read-only single-line edit lets the user select and copy the direct link text.
    lblDirectLink = Child(hwnd_, L"EDIT", "", WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL,
                          idLblDirectLink, 8, 186, 329, 18);
    btnClose = Child(hwnd_, L"BUTTON", "Close", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                     idBtnClose, 262, 208, 75, 25);
    // At construction FUnitType is still 0; ShowModal fills the texts again once the caller has
    // set it.
    FormCreate();
}

void TfrmDownloadSw::FormCreate() {
    const DownloadSwTexts texts = DownloadSwTextsFor(FUnitType);
    SetText(lnkDownload, texts.downloadLink);
    SetText(lnkCopy, texts.copyLink);
    SetText(lblDirectLink, texts.directLink);
}

void TfrmDownloadSw::ShowModal() {
    // Rebuilt here so that a FUnitType set after construction shows up.
    FormCreate();
    CentreOver(hwnd_, owner_);
    // Cleared so the same object can be shown again.
    done_ = false;
    SetFocus(btnClose);
    RunModal(hwnd_, owner_, [this] { return done_; });
}

bool TfrmDownloadSw::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND:
            // The Close button and IDCANCEL both end the loop; any other command is swallowed.
            if (LOWORD(wp) == idBtnClose || LOWORD(wp) == IDCANCEL) {
                done_ = true;
            }
            return true;
        case WM_CLOSE:
            done_ = true;
            return true;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lp);
            // Other notifications fall to the default handling.
            if (header->code != NM_CLICK && header->code != NM_RETURN) {
                return false;
            }
            // Both link actions act only on a link that carries a target.
            const auto* link = reinterpret_cast<const NMLINK*>(lp);
            const std::string target = Utf8(link->item.szUrl);
            if (target.empty()) {
                return false;
            }
            // idFrom picks the action. A target from any other control is consumed without effect.
            if (header->idFrom == static_cast<UINT_PTR>(idLnkDownload)) {
                OpenTarget(hwnd_, target);  // a failure is not reported
            } else if (header->idFrom == static_cast<UINT_PTR>(idLnkCopy)) {
                CopyToClipboard(hwnd_, target);
            }
            return true;
        }
        case WM_CTLCOLORSTATIC:
            // The title is drawn red; every other static control is drawn in the window-text
            // colour.
            result = WhiteBehind(wp, reinterpret_cast<HWND>(lp) == lblTitle
                                         ? RGB(220, 0, 0)
                                         : GetSysColor(COLOR_WINDOWTEXT));
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------- input box

TInputBox::TInputBox(HWND owner, const std::string& caption, const std::string& prompt,
                     const std::string& defaultAnswer, const std::string& hint)
    : owner_(owner) {
    // Design pixels. The buttons use them too: OK starts at 150 and Cancel at 235, and each is 75
    // wide, so Cancel ends 10 pixels from the right edge.
    constexpr int kWidth = 320;
    constexpr int kHeight = 138;
    // WS_SYSMENU adds a close box, and WM_CLOSE then acts as Cancel.
    Create(caption, kDialogStyle | WS_SYSMENU, WS_EX_DLGMODALFRAME, owner, Px(kWidth), Px(kHeight));
    Child(hwnd_, L"STATIC", prompt, WS_VISIBLE | SS_LEFTNOWORDWRAP, idPrompt, 10, 10, kWidth - 20,
          16);
    // Only the answer box is kept; the prompt and hint are never read back.
    answer_ = Child(hwnd_, L"EDIT", defaultAnswer, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                    idAnswer, 10, 30, kWidth - 20, 22, WS_EX_CLIENTEDGE);
    // Below the answer, before the buttons: where the number is found.
    Child(hwnd_, L"STATIC", hint, WS_VISIBLE | SS_LEFT, idHint, 10, 60, kWidth - 20, 32);
    // The standard IDOK and IDCANCEL ids are what OnMessage compares against.
    Child(hwnd_, L"BUTTON", "OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, kWidth - 170,
          104, 75, 25);
    Child(hwnd_, L"BUTTON", "Cancel", WS_VISIBLE | WS_TABSTOP, IDCANCEL, kWidth - 85, 104, 75, 25);
}

std::optional<std::string> TInputBox::ShowModal() {
    // Asked during start-up, before the window is on screen: in the middle of
    // the screen rather than at the corner of a window not yet placed.
    CentreOver(hwnd_, owner_);
    SetFocus(answer_);
    // Selects the whole default answer, so typing replaces it.
    SendMessageW(answer_, EM_SETSEL, 0, -1);
    RunModal(hwnd_, owner_, [this] { return done_; });
    // nullopt after Cancel or close; after OK the box's text, which may be empty.
    return result_;
}

bool TInputBox::OnMessage(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK) {
                // Read before done_ is set, so result_ is filled when the loop ends.
                result_ = TextOf(answer_);
                done_ = true;
                return true;
            }
            if (LOWORD(wp) == IDCANCEL) {
                done_ = true;
                return true;
            }
            // Other commands go to the default handling.
            return false;
        case WM_CLOSE:
            done_ = true;
            return true;
        case WM_CTLCOLORSTATIC:
            result = WhiteBehind(wp);
            return true;
        default:
            return false;
    }
}

}  // namespace fota::win32
