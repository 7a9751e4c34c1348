/*
 * Lets tests read, write and click the windows of this process or of another one. Each
 * cross-thread text message is bounded by a timeout, so a window that stops answering cannot hold
 * a test. ShownWindows lists a process's visible top-level windows, and Inspect sorts each one
 * into a message, agreement, download or input box, or leaves its kind empty. ModalAnswerer runs a
 * 20 ms thread timer for as long as it exists. On each tick it takes one unanswered, enabled box,
 * records it, and hands it to the next queued Answer or dismisses it as unexpected. RunUntil pumps
 * this thread's messages, which is what lets that timer fire.
 */
#include "tests/win32/WindowDriver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ui/win32/Dialogs.h"
#include "ui/win32/Picture.h"

namespace fota::testing {

namespace {

// SendMessageTimeoutW gives up after this many milliseconds, and with SMTO_ABORTIFHUNG it returns
// at once if the window's thread is judged hung.
constexpr UINT kAnswerWithinMs = 2000;

}  // namespace

// Takes two round trips, first the length and then the text. An empty result can mean the window
// has no text or that either call timed out.
std::string AskText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerWithinMs,
                             &length)) {
        return {};
    }
    // WM_GETTEXT is told the buffer size including the terminator it writes, hence length + 1.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1),
                             reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             kAnswerWithinMs, &got)) {
        return {};
    }
    // The text can change between the two messages. got is the number of characters copied, so the
    // smaller of got and length is kept: a length of 10 with 7 copied keeps 7.
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(got), length));
    return win32::Utf8(text);
}

// Returns whether WM_SETTEXT was delivered within the limit; the control's own result in done is
// not looked at.
bool TellText(HWND window, const std::string& text) {
    const std::wstring wide = win32::Wide(text);
    DWORD_PTR done = 0;
    return SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()),
                               SMTO_ABORTIFHUNG, kAnswerWithinMs, &done) != 0;
}

// Refuses a null, hidden or disabled control, which a user could not click either, and returns
// false in that case.
bool Click(HWND control) {
    if (!control || !IsWindowVisible(control) || !IsWindowEnabled(control)) {
        return false;
    }
    // Sent to a window of this thread, the click runs now; to another
    // thread's, the message is queued and this does not wait for its end: a
    // click that opens a modal box (an error on "Upgrade Trainer") would
    // otherwise wait for the caller to answer that box.
    SendNotifyMessageW(control, BM_CLICK, 0, 0);
    // True means only that the click was sent; it may not have been handled yet.
    return true;
}

// Maps the screen rectangle into the parent's client coordinates by treating the RECT as two
// POINTs.
RECT PlaceOf(HWND child) {
    RECT box{};
    GetWindowRect(child, &box);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&box), 2);
    return box;
}

// Checks done before each wait and waits at most 10 ms for input, so done and the timeout are
// checked often. Returns false when the time runs out. A WM_QUIT ends the pumping, hands back its
// exit code, and the result is done() at that moment. Messages that filter accepts are swallowed
// and never dispatched.
bool RunUntil(const std::function<bool()>& done, int timeoutMs,
              const std::function<bool(MSG&)>& filter, int* quitCode) {
    const ULONGLONG start = GetTickCount64();
    while (!done()) {
        if (GetTickCount64() - start > static_cast<ULONGLONG>(timeoutMs)) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                if (quitCode) {
                    *quitCode = static_cast<int>(msg.wParam);
                }
                return done();
            }
            if (!(filter && filter(msg))) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    return true;
}

namespace {

struct WindowSearch {
    DWORD process;
    std::vector<HWND> found;
};

// EnumWindows visits only top-level windows; this keeps the visible ones owned by the wanted
// process. Returning TRUE lets the enumeration go on.
BOOL CALLBACK CollectShown(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<WindowSearch*>(p);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == s->process && IsWindowVisible(w)) {
        s->found.push_back(w);
    }
    return TRUE;
}

}  // namespace

std::vector<HWND> ShownWindows(DWORD processId) {
    // A processId of 0 means this process.
    WindowSearch search{processId ? processId : GetCurrentProcessId(), {}};
    EnumWindows(&CollectShown, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The kind is decided in this order: the #32770 dialog class means message, whatever the caption;
// then the "Agreement" caption; then "ATTENTION !!!" means download; then a window with answer,
// hint and cancel controls means input. Anything else, such as the main window, keeps an empty
// kind.
Seen Inspect(HWND window) {
    Seen s;
    s.hwnd = window;
    s.caption = AskText(window);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (std::wstring(className) == L"#32770") {
        s.kind = "message";
        // The message is the box's longest static text (the icon's is empty).
        for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            wchar_t childClass[32] = {};
            GetClassNameW(c, childClass, 32);
            const std::string text = AskText(c);
            if (_wcsicmp(childClass, L"Static") == 0 && text.size() > s.text.size()) {
                s.text = text;
            }
        }
    } else if (s.caption == "Agreement") {
        s.kind = "agreement";
    } else if (s.caption == "ATTENTION !!!") {
        s.kind = "download";
        s.text = AskText(GetDlgItem(window, win32::TfrmDownloadSw::idLblDirectLink));
    } else if (GetDlgItem(window, win32::TInputBox::idAnswer) &&
               GetDlgItem(window, win32::TInputBox::idHint) && GetDlgItem(window, IDCANCEL)) {
        s.kind = "input";
        s.text = AskText(GetDlgItem(window, win32::TInputBox::idPrompt));
    }
    return s;
}

// ------------------------------------------------------------ answerer

namespace {
// The timer callback receives no instance, so the live answerer is reached through this pointer,
// which the constructor sets and the destructor clears.
ModalAnswerer* gAnswerer = nullptr;
}

ModalAnswerer::ModalAnswerer() {
    gAnswerer = this;
    // A thread timer with no window fires only when this thread dispatches messages, which
    // includes dialogs' own modal loops.
    timer_ = SetTimer(nullptr, 0, 20, &ModalAnswerer::Tick);
}

ModalAnswerer::~ModalAnswerer() {
    KillTimer(nullptr, timer_);
    gAnswerer = nullptr;
}

ModalAnswerer& ModalAnswerer::then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
}

void CALLBACK ModalAnswerer::Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (gAnswerer) {
        gAnswerer->poll();
    }
}

// Answers at most one box per tick. busy_ stops re-entry while an answer runs a modal loop, since
// that loop dispatches ticks too. answered_ is skipped until it becomes invisible, so a box still
// closing after its answer is not answered twice.
void ModalAnswerer::poll() {
    if (busy_) {
        return;  // an answer's own modal loop (an error box over a dialog)
    }
    if (answered_ && !IsWindowVisible(answered_)) {
        answered_ = nullptr;
    }
    for (HWND w : ShownWindows()) {
        if (w == answered_ || !IsWindowEnabled(w)) {
            continue;
        }
        const Seen box = Inspect(w);
        if (box.kind.empty()) {
            continue;
        }
        busy_ = true;
        seen.push_back(box);
        if (onSeen) {
            onSeen(box);
        }
        answered_ = w;
        // With no queued answer the box is unexpected: the test fails, but the box is still
        // dismissed so the program can go on.
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected " << box.kind << " \"" << box.caption
                          << "\": " << box.text;
            Dismiss(box);
        } else {
            Answer answer = std::move(answers_.front());
            answers_.pop_front();
            answer(box);
        }
        busy_ = false;
        return;
    }
}

// A message box gets IDOK through a sent WM_COMMAND, which is handled before this returns. Any
// other box gets WM_CLOSE posted, which does not wait.
void ModalAnswerer::Dismiss(const Seen& box) {
    if (box.kind == "message") {
        SendMessageW(box.hwnd, WM_COMMAND, IDOK, 0);
    } else {
        PostMessageW(box.hwnd, WM_CLOSE, 0, 0);
    }
}

// This and the answers below each check the box's kind first and then click that box's one button.
ModalAnswerer::Answer ModalAnswerer::ok() {
    return [](const Seen& box) {
        EXPECT_EQ(box.kind, "message");
        HWND button = GetDlgItem(box.hwnd, IDOK);
        if (!Click(button)) {
            ADD_FAILURE() << "no OK button on \"" << box.text << "\"";
            Dismiss(box);
        }
    };
}

ModalAnswerer::Answer ModalAnswerer::agree() {
    return [](const Seen& box) {
        ASSERT_EQ(box.kind, "agreement");
        EXPECT_TRUE(Click(GetDlgItem(box.hwnd, win32::TFormAgreement::idBtnAgree)));
    };
}

ModalAnswerer::Answer ModalAnswerer::decline() {
    return [](const Seen& box) {
        ASSERT_EQ(box.kind, "agreement");
        EXPECT_TRUE(Click(GetDlgItem(box.hwnd, win32::TFormAgreement::idBtnDecline)));
    };
}

ModalAnswerer::Answer ModalAnswerer::type(const std::string& s) {
    return [s](const Seen& box) {
        ASSERT_EQ(box.kind, "input");
        win32::SetText(GetDlgItem(box.hwnd, win32::TInputBox::idAnswer), s);
        EXPECT_TRUE(Click(GetDlgItem(box.hwnd, IDOK)));
    };
}

ModalAnswerer::Answer ModalAnswerer::cancel() {
    return [](const Seen& box) {
        ASSERT_EQ(box.kind, "input");
        EXPECT_TRUE(Click(GetDlgItem(box.hwnd, IDCANCEL)));
    };
}

ModalAnswerer::Answer ModalAnswerer::closeDialog() {
    return [](const Seen& box) {
        ASSERT_EQ(box.kind, "download");
        EXPECT_TRUE(Click(GetDlgItem(box.hwnd, win32::TfrmDownloadSw::idBtnClose)));
    };
}

// Does nothing unless FOTA_SCREENSHOTS names a folder. Since done is always false, RunUntil pumps
// for the full 150 ms (or until a WM_QUIT) so that queued repaints land before the picture is
// taken.
void Screenshot(HWND window, const std::string& name) {
    const char* folder = std::getenv("FOTA_SCREENSHOTS");
    if (!folder || !*folder) {
        return;
    }
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RunUntil([] { return false; }, 150);  // what is still queued (animation, repaints)
    std::string why;
    const std::string path = std::string(folder) + "\\" + name + ".png";
    EXPECT_TRUE(win32::SaveWindowPicture(window, path, &why)) << path << ": " << why;
}

}  // namespace fota::testing
