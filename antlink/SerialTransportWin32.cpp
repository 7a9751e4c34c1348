// The serial port on Windows: a COM port opened exclusively for overlapped
// I/O, so that the reader thread's pending read never holds up a write.

#include <algorithm>
#include <utility>
#include <vector>

#include "antlink/SerialTransport.h"
#include "platform/WinText.h"

// After the project's headers: its TRUE and FALSE macros would hide the ANT
// library's constants of those names.
#include <windows.h>

namespace fota::ant {

namespace {

constexpr DWORD kWriteStallMs = 2000;
constexpr DWORD kByteGapMs = 5;
constexpr Duration kReadSlice = std::chrono::milliseconds(100);

// "COM5" -> "\\.\COM5": the device namespace reaches COM10 and above too.
std::string deviceName(const std::string& path) {
    if (path.starts_with("\\\\.\\") || path.starts_with("//./")) {
        return path;
    }
    return "\\\\.\\" + path;
}

std::string why(DWORD err) {
    return win::ErrorText(err);
}

}  // namespace

bool SerialTransport::supportsBaudrate(std::uint32_t baudrate) {
    switch (baudrate) {
        case 1200:
        case 2400:
        case 4800:
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
        case 230400:
        case 460800:
        case 921600:
            return true;
        default:
            return false;
    }
}

OpenedTransport SerialTransport::open(Clock& clock, const std::string& path,
                                      std::uint32_t baudrate) {
    // Not shared: a second program gets "access denied".
    HANDLE port = ::CreateFileW(win::Widen(deviceName(path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        switch (err) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return OpenedTransport::failure("cannot open " + path +
                                                ": no such port (is the stick plugged in and its "
                                                "driver installed? see the README)");
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                return OpenedTransport::failure("cannot open " + path +
                                                ": in use by another program");
            default:
                return OpenedTransport::failure("cannot open " + path + ": " + why(err));
        }
    }
    std::vector<HANDLE> events;
    auto fail = [&](const std::string& reason) {
        for (HANDLE e : events) {
            ::CloseHandle(e);
        }
        ::CloseHandle(port);
        return OpenedTransport::failure("cannot use " + path + ": " + reason);
    };
    if (::GetFileType(port) != FILE_TYPE_CHAR) {
        return fail("not a serial port");
    }
    if (!supportsBaudrate(baudrate)) {
        return fail("unsupported baud rate " + std::to_string(baudrate));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port, &dcb)) {
        return fail("not a serial port (" + why(::GetLastError()) + ")");
    }
    // Raw 8N1: binary, no parity check, no flow control of either kind, no
    // character replaced or dropped, errors not stopping the port.
    dcb.BaudRate = baudrate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(port, &dcb)) {
        return fail("cannot set 8N1 at " + std::to_string(baudrate) +
                    " baud: " + why(::GetLastError()));
    }
    // A read ends a few milliseconds after the bytes of a burst stop coming,
    // or after the slice with none; a write gives up after the stall time.
    // (The "return at once when a byte is there" setting, MAXDWORD MAXDWORD
    // N, is not honoured by Wine: its reads end only at the slice.)
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kByteGapMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kReadSlice).count());
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteStallMs;
    if (!::SetCommTimeouts(port, &timeouts)) {
        return fail("cannot set the time-outs: " + why(::GetLastError()));
    }
    ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);  // nothing left over from an earlier user

    for (BOOL manual : {FALSE, TRUE, TRUE}) {
        HANDLE e = ::CreateEventW(nullptr, manual, FALSE, nullptr);
        if (!e) {
            return fail(why(::GetLastError()));
        }
        events.push_back(e);
    }
    return std::unique_ptr<SerialTransport>(
        new SerialTransport(clock, path, port, events[0], events[1], events[2]));
}

SerialTransport::SerialTransport(Clock& clock, std::string path, Handle port, Handle wakeEvent,
                                 Handle readEvent, Handle writeEvent)
    : clock_(clock),
      path_(std::move(path)),
      port_(port),
      wakeEvent_(wakeEvent),
      readEvent_(readEvent),
      writeEvent_(writeEvent) {}

SerialTransport::~SerialTransport() {
    ::CloseHandle(port_);
    ::CloseHandle(wakeEvent_);
    ::CloseHandle(readEvent_);
    ::CloseHandle(writeEvent_);
}

void SerialTransport::wake() {
    ::SetEvent(wakeEvent_);
}

void SerialTransport::close() {
    closed_ = true;
    wake();
}

bool SerialTransport::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (closed_) {
            return false;
        }
        OVERLAPPED ov{};
        ov.hEvent = writeEvent_;
        ::ResetEvent(writeEvent_);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
        DWORD written = 0;
        if (!::WriteFile(port_, bytes.data() + done, chunk, &written, &ov)) {
            if (::GetLastError() != ERROR_IO_PENDING) {
                return false;  // the stick is gone
            }
            if (::WaitForSingleObject(writeEvent_, kWriteStallMs + 500) != WAIT_OBJECT_0) {
                ::CancelIoEx(port_, &ov);
                ::GetOverlappedResult(port_, &ov, &written, TRUE);
                return false;  // stalled
            }
            if (!::GetOverlappedResult(port_, &ov, &written, FALSE)) {
                return false;
            }
        }
        if (written == 0) {
            return false;  // the write time-out ran out: the port takes nothing
        }
        done += written;
    }
    return true;
}

long SerialTransport::read(std::span<std::uint8_t> buffer, std::stop_token stop,
                           Duration deadline) {
    if (buffer.empty()) {
        return 0;
    }
    // No std::stop_callback here (MinGW's can hang its destructor, see the
    // real clock): a stop is seen at the latest one slice later, a close at once.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 65536));
    for (;;) {
        if (closed_) {
            return -1;
        }
        if (stop.stop_requested()) {
            return 0;
        }
        DWORD waitMs =
            static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(kReadSlice).count());
        if (deadline != kForever) {
            const Duration left = deadline - clock_.now();
            if (left <= Duration::zero()) {
                return 0;
            }
            const Duration slice = std::min(left, kReadSlice);
            waitMs =
                static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
        }
        OVERLAPPED ov{};
        ov.hEvent = readEvent_;
        ::ResetEvent(readEvent_);
        DWORD got = 0;
        if (!::ReadFile(port_, buffer.data(), size, &got, &ov)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_TIMEOUT) {
                continue;  // no byte in the slice (how Wine reports it)
            }
            if (err != ERROR_IO_PENDING) {
                return -1;  // the stick was pulled, or the port failed
            }
            const HANDLE waits[2] = {readEvent_, wakeEvent_};
            const DWORD r = ::WaitForMultipleObjects(2, waits, FALSE, waitMs);
            if (r != WAIT_OBJECT_0) {
                // Woken or out of time: end the read, keeping what it got.
                ::CancelIoEx(port_, &ov);
            }
            if (!::GetOverlappedResult(port_, &ov, &got, TRUE)) {
                // A cancelled or timed-out read still hands over the bytes
                // it had (Windows reports the slice without bytes as success,
                // Wine as a time-out).
                const DWORD result = ::GetLastError();
                if (result != ERROR_TIMEOUT && result != ERROR_OPERATION_ABORTED) {
                    return -1;
                }
                if (result == ERROR_OPERATION_ABORTED && r == WAIT_OBJECT_0 && got == 0) {
                    return -1;  // cancelled by someone else: the port is going
                }
            }
        }
        if (got > 0) {
            return static_cast<long>(got);
        }
        // No byte in this slice: look at close, stop and the deadline again.
    }
}

}  // namespace fota::ant
