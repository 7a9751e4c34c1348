/*
 * Finds WinUSB-driven ANT sticks through the winusb::Api table and runs one as a byte line.
 * findWinUsbSticks filters the table's device list, open() picks one by index, finds its first
 * bulk IN and OUT pipes and sets a 100 ms read time-out, and the transport then owns the opened
 * stick until its destructor closes it. read() loops over time-out slices, so a stop request or
 * deadline is seen within one slice, and close() aborts the IN pipe to end a pending read at once.
 * A failed transfer sets failed_, after which every read and write fails.
 */
#include "antlink/WinUsbTransport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "antlink/ANTDEFINES.h"

namespace fota::ant {

namespace {

constexpr std::uint32_t kSliceMs = 100;
constexpr std::uint8_t kEndpointIn = 0x80;

// Case-insensitive whole-string match: only a is lowered because want is already lowercase, and
// the four-iterator std::equal is false on any length difference, so "WinUSB" matches and
// "WinUSB2" does not.
bool isWinUsb(const std::string& service) {
    const std::string_view want = "winusb";
    return std::equal(service.begin(), service.end(), want.begin(), want.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

std::string nameOf(const WinUsbStick& s) {
    // "%04x:%04x" of two 16-bit ids is 9 characters plus the terminator, well inside 16; the
    // result reads like "USB 0fcf:1008 (WinUSB, <path>)".
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", s.vendor, s.product);
    return "USB " + std::string(ids) + " (WinUSB, " + s.path + ")";
}

}  // namespace

std::vector<WinUsbStick> findWinUsbSticks(const winusb::Api& api) {
    std::vector<WinUsbStick> out;
    // A device is kept only with the vendor and one of the two product ids, a WinUSB service and a
    // non-empty path, since open() passes that path to CreateFile.
    for (const winusb::Device& d : api.listDevices()) {
        // The older stick is reached through its COM port.
        if (d.vendor == USB_VENDOR_DYNASTREAM &&
            (d.product == USB_PRODUCT_ANTUSB2 || d.product == USB_PRODUCT_ANTUSB_M) &&
            isWinUsb(d.service) && !d.path.empty()) {
            out.push_back({d.vendor, d.product, d.path});
        }
    }
    return out;
}

OpenedTransport WinUsbTransport::open(Clock& clock, const winusb::Api& api, unsigned index) {
    const std::vector<WinUsbStick> sticks = findWinUsbSticks(api);
    if (index >= sticks.size()) {
        // index counts from 0 among the filtered sticks, so with two sticks found, index 2 fails
        // with a message reporting 2 stick(s).
        return OpenedTransport::failure("no ANT USB stick number " + std::to_string(index) +
                                        " found (WinUSB: " + std::to_string(sticks.size()) +
                                        " stick(s) 0fcf:1008 or 0fcf:1009)");
    }
    const std::string name = nameOf(sticks[index]);
    std::string error;
    bool busy = false;
    void* stick = api.open(sticks[index].path, &error, &busy);
    if (stick == nullptr) {
        return OpenedTransport::failure("cannot open " + name + ": " +
                                        (busy ? "in use by another program (close it)" : error));
    }
    // From here on the stick is open, so every failure path goes through fail() to close it; after
    // construction the transport's destructor does the closing instead.
    auto fail = [&](const std::string& why) {
        api.close(stick);
        return OpenedTransport::failure("cannot use " + name + ": " + why);
    };
    std::vector<winusb::Pipe> pipes;
    if (!api.pipes(stick, &pipes)) {
        return fail("cannot read its interface's pipes");
    }
    const winusb::Pipe* in = nullptr;
    const winusb::Pipe* out = nullptr;
    // in and out point into pipes and are used only before it goes out of scope; the ids and
    // packet size are copied into the transport.
    for (const winusb::Pipe& p : pipes) {
        if (p.type != winusb::kPipeBulk) {
            continue;
        }
        // Bit 7 of a USB endpoint address marks the IN direction, so 0x81 is IN and 0x01 is OUT;
        // only the first bulk pipe of each direction is taken.
        const bool isIn = (p.id & kEndpointIn) != 0;
        if (isIn && in == nullptr) {
            in = &p;
        } else if (!isIn && out == nullptr) {
            out = &p;
        }
    }
    if (in == nullptr || out == nullptr) {
        return fail(
            "its interface has no bulk IN and OUT pipes: it is not an ANT stick the "
            "program knows");
    }
    // Only the IN pipe gets a time-out; read() relies on it to come back every slice and recheck
    // stop and deadline.
    if (!api.setTimeout(stick, in->id, kSliceMs)) {
        return fail("cannot set the read time-out");
    }
    return std::unique_ptr<WinUsbTransport>(
        new WinUsbTransport(clock, api, stick, in->id, out->id, in->maxPacket, name));
}

WinUsbTransport::WinUsbTransport(Clock& clock, const winusb::Api& api, void* stick, std::uint8_t in,
                                 std::uint8_t out, std::uint16_t maxPacketIn, std::string name)
    : clock_(clock),
      api_(api),
      stick_(stick),
      in_(in),
      out_(out),
      name_(std::move(name)),
      inBuffer_(static_cast<std::size_t>(std::clamp<int>(maxPacketIn, 8, 1024)) * 8) {}

WinUsbTransport::~WinUsbTransport() {
    api_.close(stick_);
}

void WinUsbTransport::close() {
    // exchange makes only the first close() abort the pipe; later calls do nothing.
    if (!closed_.exchange(true)) {
        api_.abort(stick_, in_);  // wakes a pending read
    }
}

bool WinUsbTransport::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (closed_ || failed_) {
            return false;
        }
        // Writes go out in pieces of at most 65536 bytes: 100000 bytes take 65536 then 34464, and
        // a short write just loops on the rest.
        const auto size =
            static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 65536));
        const long sent = api_.write(stick_, out_, bytes.data() + done, size);
        if (sent <= 0) {
            return false;
        }
        // sent is capped at size so done can never pass bytes.size().
        done += std::min<std::size_t>(static_cast<std::size_t>(sent), size);
    }
    return true;
}

long WinUsbTransport::read(std::span<std::uint8_t> buffer, std::stop_token stop,
                           Duration deadline) {
    if (buffer.empty()) {
        return 0;
    }
    for (;;) {
        // Bytes already read are handed out before closed_ or failed_ is checked, so data received
        // before a close or pull-out still reaches the caller.
        if (!pending_.empty()) {
            const std::size_t n = std::min(buffer.size(), pending_.size());
            std::copy_n(pending_.begin(), n, buffer.begin());
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
            return static_cast<long>(n);
        }
        if (closed_ || failed_) {
            return -1;
        }
        // deadline is compared with clock_.now(); 0 means nothing arrived in time, unlike -1 for a
        // dead line.
        if (stop.stop_requested() || (deadline != kForever && clock_.now() >= deadline)) {
            return 0;
        }
        const long got =
            api_.read(stick_, in_, inBuffer_.data(), static_cast<std::uint32_t>(inBuffer_.size()));
        if (got > 0) {
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(got), inBuffer_.size());
            // pending_ is empty here, so assign replaces nothing still owed to the caller.
            pending_.assign(inBuffer_.begin(), inBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
            continue;
        }
        if (got == 0 || got == winusb::kTimedOut) {
            continue;  // nothing in this slice
        }
        // A read failing after close() comes from the abort, so failed_ stays unset.
        if (closed_) {
            return -1;  // aborted by close()
        }
        failed_ = true;  // the stick was pulled out
        return -1;
    }
}

}  // namespace fota::ant
