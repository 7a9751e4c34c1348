#pragma once
// What the Win32 window's tests do as a user would: click a control (only
// one that is shown and enabled), run the thread's messages until something
// holds, answer the modal boxes and dialogs a test provokes, and keep
// pictures of windows when FOTA_SCREENSHOTS names a folder.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/win32/Controls.h"

namespace fota::testing {

// A click on a control, as the user makes it; false (nothing done) when the
// control is hidden or disabled. A control of this thread is clicked at once
// (what the click starts runs before this returns); one of another process is
// clicked without waiting for what the click starts, which may be a modal box
// the caller has to answer.
bool Click(HWND control);

// A window's text, asked of the window itself (also of another process). A
// window whose thread does not answer within two seconds reads as empty, so
// that a program that hangs fails a test instead of stopping it.
std::string AskText(HWND window);

// Sets the text of another process's control; false when its thread does
// not answer within two seconds.
bool TellText(HWND window, const std::string& text);

// The child's place in its parent's client area.
RECT PlaceOf(HWND child);

// Runs the calling thread's messages (through filter, when given, as the
// program's loop does) until done() holds or timeoutMs of real time pass.
// A quit message stops the run; its code goes to *quitCode.
bool RunUntil(const std::function<bool()>& done, int timeoutMs,
              const std::function<bool(MSG&)>& filter = {}, int* quitCode = nullptr);

// Top-level windows of a process (0: this one), shown ones only.
std::vector<HWND> ShownWindows(DWORD processId = 0);

// What a modal box showed.
struct Seen {
    std::string kind;     // "message", "agreement", "download", "input", or the caption
    std::string caption;  // window caption
    std::string text;     // message text, input prompt, download dialog's direct link
    HWND hwnd = nullptr;
};

// Classifies a shown window: a modal box or dialog of the program, or
// nothing (kind empty) for the main window and the channel settings dialog.
Seen Inspect(HWND window);

// Answers the modal boxes of this thread from a thread timer (which runs
// inside their modal loops), in order, recording each. A box nobody scripted
// an answer for is recorded and closed, so that a test fails on what it saw
// instead of waiting forever.
class ModalAnswerer {
public:
    using Answer = std::function<void(const Seen&)>;

    ModalAnswerer();
    ~ModalAnswerer();
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    ModalAnswerer& then(Answer answer);
    std::size_t pending() const { return answers_.size(); }

    // Called with each box as it appears, before it is answered.
    std::function<void(const Seen&)> onSeen;
    std::vector<Seen> seen;

    // ---- Answers.
    static Answer ok();                        // a message box's OK
    static Answer agree();                     // "I agree"
    static Answer decline();                   // "I decline"
    static Answer type(const std::string& s);  // the input box: type, OK
    static Answer cancel();                    // the input box's Cancel
    static Answer closeDialog();               // the download dialog's "Close"
    // Closes whatever box it is (OK, Close or the close request).
    static void Dismiss(const Seen& box);

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void poll();

    std::deque<Answer> answers_;
    HWND answered_ = nullptr;
    bool busy_ = false;
    UINT_PTR timer_ = 0;
};

// Saves a picture of the window as <FOTA_SCREENSHOTS>/<name>.png when that
// variable is set; the window is painted first.
void Screenshot(HWND window, const std::string& name);

}  // namespace fota::testing
