/*
 * Decodes PNG images stored in the program's resources into GDI bitmaps and saves pictures of
 * windows as PNG files, both through one Windows Imaging Component factory made on first use. Both
 * paths share DibSection, a top-down 32-bit bitmap whose pixel memory is written directly. Loading
 * converts the image to premultiplied BGRA and lays it on white, so it can be drawn without alpha.
 * Saving copies the window's device context into such a bitmap, makes every pixel opaque and hands
 * the pixels to the PNG encoder, repacking them as 24-bit when the encoder asks for that.
 */
#include "ui/win32/Picture.h"

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <vector>

#include "ui/win32/Controls.h"

namespace fota::win32 {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) {
            p->Release();
        }
    }
    // Returns the address of the held pointer, so a Com can be passed straight to the
    // out-parameters of the factory and decoder calls, which fill it.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

IWICImagingFactory* Factory() {
    // Built once, on the first call. A failed creation is kept as nullptr, so every later call
    // also returns nullptr and each caller checks for it.
    static IWICImagingFactory* factory = [] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IWICImagingFactory* f = nullptr;
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&f)))) {
            return static_cast<IWICImagingFactory*>(nullptr);
        }
        return f;
    }();
    return factory;
}

// A top-down 32-bit DIB section of this size; bits receives its pixels.
HBITMAP DibSection(int width, int height, void** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows top-down, the order WIC copies them in, so the first row of
    // bits is the top of the picture.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

}  // namespace

HBITMAP LoadPngResource(const wchar_t* name) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found) {
        return nullptr;
    }
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const BYTE*>(LockResource(loaded));
    const DWORD size = SizeofResource(module, found);
    IWICImagingFactory* factory = Factory();
    if (!data || size == 0 || !factory) {
        return nullptr;
    }
    Com<IStream> stream;
    stream.p = SHCreateMemStream(data, size);
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
    UINT width = 0;
    UINT height = 0;
    // Any failing step returns nullptr; the Com holders release whatever was already created.
    if (!stream ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnLoad,
                                                &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) ||
        FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->GetSize(&width, &height))) {
        return nullptr;
    }
    void* bits = nullptr;
    HBITMAP bitmap = DibSection(static_cast<int>(width), static_cast<int>(height), &bits);
    if (!bitmap) {
        return nullptr;
    }
    // Four bytes per pixel with unpadded rows: a 10-pixel-wide image has a 40-byte stride and
    // fills stride × height bytes.
    const UINT stride = width * 4;
    if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits)))) {
        DeleteObject(bitmap);
        return nullptr;
    }
    // Premultiplied pixels laid on the window's white.
    auto* p = static_cast<BYTE*>(bits);
    // Premultiplied colour laid on white is c + (255 − a). A pixel with alpha 128 and blue 100
    // gets 100 + 127 = 227, and a fully transparent pixel becomes 255, white. Premultiplied
    // channels never exceed alpha, so the sum stays within 255.
    for (UINT i = 0; i < width * height; ++i, p += 4) {
        const int transparent = 255 - p[3];
        p[0] = static_cast<BYTE>(p[0] + transparent);
        p[1] = static_cast<BYTE>(p[1] + transparent);
        p[2] = static_cast<BYTE>(p[2] + transparent);
        p[3] = 255;
    }
    return bitmap;
}

bool SaveWindowPicture(HWND window, const std::string& path, std::string* why) {
    auto fail = [why](const char* reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    // The whole window rectangle, frame included, sets the size of the picture.
    RECT box{};
    if (!GetWindowRect(window, &box)) {
        return fail("no such window");
    }
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    IWICImagingFactory* factory = Factory();
    if (width <= 0 || height <= 0 || !factory) {
        return fail("empty window or no imaging component");
    }
    void* bits = nullptr;
    HBITMAP bitmap = DibSection(width, height, &bits);
    if (!bitmap) {
        return fail("no memory for the picture");
    }
    // What the window shows: its own drawing (frame and controls) copied
    // from the window's device context.
    HDC windowDc = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(windowDc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies from the window's top-left corner, frame included, because the size came from
    // GetWindowRect rather than from the client area.
    BitBlt(memory, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
    // GDI has finished writing into the bitmap's memory before the loop below reads and changes
    // it.
    GdiFlush();
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(window, windowDc);
    // The copy leaves the fourth byte undefined: opaque.
    auto* p = static_cast<BYTE*>(bits);
    for (int i = 0; i < width * height; ++i) {
        p[4 * i + 3] = 255;
    }

    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    // SetPixelFormat may replace this with the nearest format the encoder accepts; the check below
    // looks at what it chose.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    bool ok = SUCCEEDED(factory->CreateStream(&stream)) &&
              SUCCEEDED(stream->InitializeFromFilename(Wide(path).c_str(), GENERIC_WRITE)) &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
              SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
              SUCCEEDED(frame->SetPixelFormat(&format));
    if (ok) {
        // The encoder may ask for another format: 24-bit without alpha.
        std::vector<BYTE> pixels;
        const BYTE* source = static_cast<const BYTE*>(bits);
        UINT stride = static_cast<UINT>(width) * 4;
        if (!IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
            // 24-bit rows rounded up to a multiple of four bytes: width 5 gives 15 + 3 = 18,
            // masked down to 16.
            stride = (static_cast<UINT>(width) * 3 + 3) & ~3u;
            pixels.resize(static_cast<std::size_t>(stride) * static_cast<UINT>(height));
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const BYTE* s = source + (y * width + x) * 4;
                    BYTE* d = pixels.data() + y * stride + x * 3;
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
            }
            source = pixels.data();
        }
        // WritePixels reads from the DIB section or from the repacked copy, so the bitmap may only
        // be deleted after this call.
        ok = SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), stride,
                                          stride * static_cast<UINT>(height),
                                          const_cast<BYTE*>(source))) &&
             SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    DeleteObject(bitmap);
    return ok ? true : fail("the PNG encoder failed");
}

}  // namespace fota::win32
