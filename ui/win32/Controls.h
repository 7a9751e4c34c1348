#pragma once
// Small pieces shared by the Win32 window and its dialogs: UTF-8 and UTF-16
// at the API boundary, the window's typeface, pixel sizes at the screen's
// DPI, child controls, placing windows, and the window class whose messages
// go to a handler object.

// The ANT library's TRUE and FALSE constants are declared before the Win32
// headers turn those names into macros.
#include "antlink/AntTypes.h"

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/WinText.h"

namespace fota::win32 {

// UTF-8 and UTF-16 at the API boundary: the program's one conversion.
inline std::wstring Wide(std::string_view utf8) {
    return win::Widen(utf8);
}
using win::Utf8;

// A window's text (caption, label, box content) in UTF-8.
std::string TextOf(HWND window);
void SetText(HWND window, const std::string& text);

// Design pixels (96 DPI) in pixels of the screen: the program declares itself
// DPI aware, so it scales its own layout.
int Px(int designPixels);
RECT PxRect(int left, int top, int width, int height);

// Tahoma (Wine and Windows both carry it) at a pixel height of the design.
HFONT WindowFont(int pixelSize, bool bold = false);

// A child control; the window's font is set on it.
HWND Child(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style, int id,
           int left, int top, int width, int height, DWORD exStyle = 0);
HWND Child(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style, int id,
           RECT place, DWORD exStyle = 0);

// The outer size for a client area of the given size.
SIZE OuterSize(HWND window, int clientWidth, int clientHeight);
// Resizes a window so that its client area has exactly this size.
void SetClientSize(HWND window, int clientWidth, int clientHeight);
void CentreOnScreen(HWND window);
void CentreOver(HWND window, HWND over);

// Opens a target (a web address) with the system's default action, normally
// sized, with owner as the window of any question; the outcome is ignored.
void OpenTarget(HWND owner, const std::string& target);
// Puts text on the clipboard, replacing what was there. False when the
// clipboard could not be had.
bool CopyToClipboard(HWND owner, const std::string& text);

// A top-level window whose messages go to a function: the window, its
// dialogs. The handler returns nothing to let the default handling run.
class Window {
public:
    using Handler = std::function<bool(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)>;

    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return hwnd_; }

protected:
    // Creates the window of the program's one window class.
    void Create(const std::string& caption, DWORD style, DWORD exStyle, HWND owner, int clientWidth,
                int clientHeight);
    // Messages of the window; true when handled (result then returned).
    virtual bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) = 0;
    void Destroy();

    HWND hwnd_ = nullptr;

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

// Runs a window modally over its owner: the owner is disabled, the window
// shown, messages handled until done() is true, then the owner enabled and
// activated again. A quit message ends the loop early and is posted again.
// filter sees every message first; true keeps it from the window.
void RunModal(HWND window, HWND owner, const std::function<bool()>& done,
              const std::function<bool(MSG&)>& filter = {});

}  // namespace fota::win32
