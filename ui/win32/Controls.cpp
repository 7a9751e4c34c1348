/*
 * Shared Win32 helpers: they convert window text to and from UTF-8, scale design pixels by the
 * screen DPI, cache fonts, create child controls, set sizes and centre windows, open shell targets
 * and fill the clipboard. They also hold the Window base class and a modal message loop.
 * Window::Create registers one shared class, creates the window and stores this in GWLP_USERDATA.
 * It then swaps the window procedure for Procedure, which forwards to the virtual OnMessage and
 * falls back to DefWindowProcW. RunModal disables the owner and pumps messages until done() is
 * true. It then re-enables the owner before hiding the window.
 */
#include "ui/win32/Controls.h"

#include <shellapi.h>

#include <map>
#include <utility>

namespace fota::win32 {

std::string TextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // The extra element leaves room for the terminator; the string is then cut to the count
    // actually copied, which is 0 on failure.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return Utf8(text);
}

void SetText(HWND window, const std::string& text) {
    SetWindowTextW(window, Wide(text).c_str());
}

int Px(int designPixels) {
    // The DPI is read once; a non-positive result falls back to 96, so Px then returns its input
    // unchanged.
    static const int dpi = [] {
        HDC screen = GetDC(nullptr);
        const int d = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        return d > 0 ? d : 96;
    }();
    // At 144 dpi, Px(450) = 675 and Px(11) = 16.5, which MulDiv rounds to 17.
    return MulDiv(designPixels, dpi, 96);
}

RECT PxRect(int left, int top, int width, int height) {
    // Edges are scaled, not the width, so controls that meet in design pixels still meet after
    // rounding: at 120 dpi, left 8 becomes 10 and right 337 becomes 421.
    return RECT{Px(left), Px(top), Px(left + width), Px(top + height)};
}

HFONT WindowFont(int pixelSize, bool bold) {
    // One font of each kind for the program's life.
    static std::map<std::pair<int, bool>, HFONT> fonts;
    // operator[] inserts a null handle on the first request for a size and weight, so each kind is
    // created once and kept for the program's life.
    HFONT& font = fonts[{pixelSize, bold}];
    if (!font) {
        // A negative height selects by character height rather than by cell height.
        font = CreateFontW(-Px(pixelSize), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    }
    return font;
}

HWND Child(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style, int id,
           int left, int top, int width, int height, DWORD exStyle) {
    return Child(parent, windowClass, text, style, id, PxRect(left, top, width, height), exStyle);
}

HWND Child(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style, int id,
           RECT place, DWORD exStyle) {
    HWND child = CreateWindowExW(
        exStyle, windowClass, Wide(text).c_str(), WS_CHILD | style, place.left, place.top,
        place.right - place.left, place.bottom - place.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    // Every child gets the 11-design-pixel normal font.
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont(11)), FALSE);
    return child;
}

SIZE OuterSize(HWND window, int clientWidth, int clientHeight) {
    RECT box{0, 0, clientWidth, clientHeight};
    // The window's current styles are read, so the frame estimate matches this window.
    AdjustWindowRectEx(&box, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    return SIZE{box.right - box.left, box.bottom - box.top};
}

void SetClientSize(HWND window, int clientWidth, int clientHeight) {
    SIZE outer = OuterSize(window, clientWidth, clientHeight);
    SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Whatever the frame really takes (a window manager's under Wine), the
    // client area is what counts: correct by the difference once.
    RECT client{};
    GetClientRect(window, &client);
    // If 300 was asked for and the client came out 290 tall, the second call adds 10 to the outer
    // height.
    const int dw = clientWidth - (client.right - client.left);
    const int dh = clientHeight - (client.bottom - client.top);
    if (dw != 0 || dh != 0) {
        SetWindowPos(window, nullptr, 0, 0, outer.cx + dw, outer.cy + dh,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

namespace {

void CentreIn(HWND window, const RECT& area) {
    RECT box{};
    GetWindowRect(window, &box);
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    // Offsets go negative when the window is larger than the area, so it then overhangs both sides
    // equally.
    SetWindowPos(window, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void CentreOnScreen(HWND window) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    CentreIn(window, work);
}

void CentreOver(HWND window, HWND over) {
    // With no owner, or one that is hidden or minimized, centres on the work area instead.
    if (!over || !IsWindowVisible(over) || IsIconic(over)) {
        CentreOnScreen(window);
        return;
    }
    RECT area{};
    GetWindowRect(over, &area);
    CentreIn(window, area);
}

void OpenTarget(HWND owner, const std::string& target) {
    // The result of ShellExecuteW is not checked, so a failure to open goes unreported.
    ShellExecuteW(owner, L"open", Wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool CopyToClipboard(HWND owner, const std::string& text) {
    const std::wstring wide = Wide(text);
    if (!OpenClipboard(owner)) {
        return false;
    }
    // Emptying the clipboard while it is open makes owner its new owner.
    EmptyClipboard();
    // The byte count includes the terminating null that CF_UNICODETEXT needs.
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    bool placed = false;
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(memory)) {
            CopyMemory(p, wide.c_str(), bytes);
            GlobalUnlock(memory);
            placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
        // After SetClipboardData succeeds the system owns the memory; it is freed here only on
        // failure.
        if (!placed) {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
    return placed;
}

// ------------------------------------------------------------------ Window

namespace {

constexpr const wchar_t* kWindowClass = L"FotaWindow";

void RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        // Messages sent during CreateWindowExW go to the default procedure, before Create installs
        // Procedure.
        wc.lpfnWndProc = DefWindowProcW;  // replaced per window at creation
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kWindowClass;
        // The program's icon, when the program carries one (resource 1).
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
        wc.hIconSm = wc.hIcon;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

}  // namespace

Window::~Window() {
    Destroy();
}

void Window::Create(const std::string& caption, DWORD style, DWORD exStyle, HWND owner,
                    int clientWidth, int clientHeight) {
    RegisterWindowClass();
    RECT box{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&box, style, FALSE, exStyle);
    hwnd_ = CreateWindowExW(exStyle, kWindowClass, Wide(caption).c_str(), style, CW_USEDEFAULT,
                            CW_USEDEFAULT, box.right - box.left, box.bottom - box.top, owner,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    // The pointer is stored before the procedure swap, so Procedure finds self from the first
    // message it handles.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::Procedure));
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(WindowFont(11)), FALSE);
}

void Window::Destroy() {
    if (hwnd_) {
        // Cleared first, so messages sent during DestroyWindow go straight to DefWindowProcW
        // instead of OnMessage.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
}

LRESULT CALLBACK Window::Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    LRESULT result = 0;
    if (self && self->OnMessage(msg, wp, lp, result)) {
        return result;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void RunModal(HWND window, HWND owner, const std::function<bool()>& done,
              const std::function<bool(MSG&)>& filter) {
    // The owner is re-enabled only if this call disabled it, so a loop nested in another modal one
    // leaves the outer owner disabled.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) {
        EnableWindow(owner, FALSE);
    }
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    MSG msg{};
    while (!done()) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW took WM_QUIT out of the queue, so it is posted again for the outer loop
            // to see.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) {
            break;
        }
        // The filter sees each message before dialog handling, so it can consume keys such as
        // Enter.
        if (filter && filter(msg)) {
            continue;
        }
        // Gives Tab and the other dialog keys to the modal window before normal dispatch.
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The owner first, so that activation goes back to it, not elsewhere.
    if (ownerWasEnabled) {
        EnableWindow(owner, TRUE);
        if (IsWindowVisible(owner)) {
            SetActiveWindow(owner);
        }
    }
    ShowWindow(window, SW_HIDE);
}

}  // namespace fota::win32
