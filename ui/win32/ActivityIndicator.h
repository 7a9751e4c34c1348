#pragma once
// The activity indicator: a ring of sectors, one dark, the ones behind it
// fading, turning clockwise while animating; nothing while still.

#include "ui/win32/Controls.h"

namespace fota::win32 {

class ActivityIndicator {
public:
    static constexpr int kSectors = 8;

    ActivityIndicator(HWND parent, int id, RECT place);
    ~ActivityIndicator();
    ActivityIndicator(const ActivityIndicator&) = delete;
    ActivityIndicator& operator=(const ActivityIndicator&) = delete;

    void setAnimate(bool on);
    bool animate() const { return animate_; }
    HWND hwnd() const { return hwnd_; }

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void paint(HDC dc, const RECT& box);

    HWND hwnd_ = nullptr;
    bool animate_ = false;
    int frame_ = 0;
};

}  // namespace fota::win32
