/*
 * Implements a child window that draws a ring of kSectors sectors turning clockwise, with the
 * sectors behind the dark one fading out. The constructor registers a window class once, creates
 * the child and stores this in GWLP_USERDATA. Procedure reads that pointer to route timer and
 * paint messages to the object. setAnimate starts or stops an 80 ms timer; each tick advances
 * frame_ by one sector and repaints. paint draws into a memory bitmap kOversample times larger,
 * then shrinks it with HALFTONE stretching. The destructor stops the timer and clears the pointer,
 * so later messages no longer reach the object.
 */
#include "ui/win32/ActivityIndicator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fota::win32 {

namespace {

constexpr const wchar_t* kClass = L"FotaActivityIndicator";
constexpr UINT_PTR kTurnTimer = 1;
// One step per tick; with 8 sectors a full turn takes 8 × 80 = 640 ms.
constexpr UINT kTurnMs = 80;
// Drawn this many times larger, then shrunk with averaging: smooth edges
// without an anti-aliasing renderer.
constexpr int kOversample = 4;

}  // namespace

ActivityIndicator::ActivityIndicator(HWND parent, int id, RECT place) {
    // A function-local static runs registration once per process; its result is not checked here.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &ActivityIndicator::Procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    hwnd_ = CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, place.left, place.top,
                            place.right - place.left, place.bottom - place.top, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandleW(nullptr), nullptr);
    // Set only after creation, so messages sent during CreateWindowExW see a null self and fall
    // through to DefWindowProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ActivityIndicator::~ActivityIndicator() {
    if (IsWindow(hwnd_)) {
        KillTimer(hwnd_, kTurnTimer);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    }
}

void ActivityIndicator::setAnimate(bool on) {
    // A repeated call with the same value does nothing, so the timer is not restarted and the
    // frame keeps its place.
    if (on == animate_) {
        return;
    }
    animate_ = on;
    if (on) {
        SetTimer(hwnd_, kTurnTimer, kTurnMs, nullptr);
    } else {
        KillTimer(hwnd_, kTurnTimer);
    }
    // Turning off repaints too, so the ring disappears and leaves plain white.
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void ActivityIndicator::paint(HDC dc, const RECT& box) {
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Still, or with an empty box, only the white background is drawn.
    if (!animate_ || w <= 0 || h <= 0) {
        return;
    }
    // For a 32 × 32 control the ring is drawn on a 128 × 128 bitmap.
    const int bw = w * kOversample;
    const int bh = h * kOversample;
    HDC big = CreateCompatibleDC(dc);
    HBITMAP bigBitmap = CreateCompatibleBitmap(dc, bw, bh);
    HGDIOBJ oldBitmap = SelectObject(big, bigBitmap);
    RECT all{0, 0, bw, bh};
    FillRect(big, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(big, GetStockObject(NULL_PEN));

    const double side = std::min(bw, bh);
    const double cx = bw / 2.0;
    const double cy = bh / 2.0;
    // One oversample step of margin at the edge; for a 128 bitmap, outer = 64 − 4 = 60 and inner =
    // 33.
    const double outer = side / 2.0 - kOversample;
    const double inner = outer * 0.55;
    const double span = 2 * std::numbers::pi / kSectors;
    // With 8 sectors each spans 45°, and a 6° gap leaves 39° drawn per sector.
    const double gap = 6.0 * std::numbers::pi / 180.0;
    for (int i = 0; i < kSectors; ++i) {
        // Clockwise from the top; the sectors behind the dark one fade out.
        const int behind = (frame_ - i + kSectors) % kSectors;
        // Alpha falls by 36 per step (255, 219, 183, …) and is floored at 40, so steps 6 and 7
        // both get 40.
        const int alpha = std::max(40, 255 - behind * 36);
        // Blends the colour toward white; alpha 40 turns (0, 90, 170) into (215, 230, 242).
        const auto mix = [alpha](int c) { return 255 - (255 - c) * alpha / 255; };
        HBRUSH brush = CreateSolidBrush(RGB(mix(0), mix(90), mix(170)));
        HGDIOBJ oldBrush = SelectObject(big, brush);
        constexpr int kSteps = 8;
        // The outer arc runs from a0 to a1 and the inner arc back from a1 to a0, giving one closed
        // outline of 18 points.
        POINT points[2 * (kSteps + 1)];
        const double a0 = i * span + gap / 2;
        const double a1 = (i + 1) * span - gap / 2;
        for (int s = 0; s <= kSteps; ++s) {
            const double a = a0 + (a1 - a0) * s / kSteps;
            // Angles are measured clockwise from the top: the sine gives x, and the cosine is
            // subtracted because screen y grows downward.
            points[s] = {static_cast<LONG>(std::lround(cx + outer * std::sin(a))),
                         static_cast<LONG>(std::lround(cy - outer * std::cos(a)))};
            const double b = a1 - (a1 - a0) * s / kSteps;
            points[kSteps + 1 + s] = {static_cast<LONG>(std::lround(cx + inner * std::sin(b))),
                                      static_cast<LONG>(std::lround(cy - inner * std::cos(b)))};
        }
        Polygon(big, points, 2 * (kSteps + 1));
        SelectObject(big, oldBrush);
        DeleteObject(brush);
    }
    SetStretchBltMode(dc, HALFTONE);
    // SetBrushOrgEx is called right after selecting HALFTONE, as that mode requires.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, box.left, box.top, w, h, big, 0, 0, bw, bh, SRCCOPY);
    // The old bitmap is selected back before deleting, because a bitmap still selected into a DC
    // cannot be deleted.
    SelectObject(big, oldBitmap);
    DeleteObject(bigBitmap);
    DeleteDC(big);
}

LRESULT CALLBACK ActivityIndicator::Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<ActivityIndicator*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_TIMER:
            // Only this class's own timer id advances the frame; anything else falls to
            // DefWindowProcW.
            if (self && wp == kTurnTimer) {
                self->frame_ = (self->frame_ + 1) % kSectors;
                InvalidateRect(hwnd, nullptr, FALSE);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            // Claims the background is erased; paint fills the whole box itself, which avoids a
            // flash of white between erase and draw.
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            PAINTSTRUCT ps{};
            // WM_PRINTCLIENT supplies its DC in wp; BeginPaint and EndPaint apply only to
            // WM_PAINT.
            HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
            RECT box{};
            GetClientRect(hwnd, &box);
            if (self) {
                self->paint(dc, box);
            }
            if (msg == WM_PAINT) {
                EndPaint(hwnd, &ps);
            }
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace fota::win32
