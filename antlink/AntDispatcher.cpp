/*
 * Routes each decoded frame to the registered response or channel-event callback. dispatch()
 * checks the frame's ID and length, builds the fixed-size buffer contents, and hands them to
 * deliverResponse or deliverEvent. Those take the lock, copy the bytes into the caller's buffer
 * and call the callback. Every setter and report call takes the same lock through Hold, which
 * records the owning thread in holder_. A callback running under the lock can therefore call a
 * setter or a report again without locking twice, while other threads can swap registrations only
 * between deliveries.
 */
#include "antlink/AntDispatcher.h"

#include <algorithm>

#include "antlink/ANTDEFINES.h"

namespace fota::ant {

// When holder_ already names this thread, an outer Hold further up the stack owns mutex_, so this
// one neither locks nor, in its destructor, unlocks.
AntDispatcher::Hold::Hold(AntDispatcher& d) : d_(d) {
    // Only this thread can have stored its own id, so a relaxed load suffices.
    if (d_.holder_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        nested_ = true;
        return;
    }
    d_.mutex_.lock();
    // The id is stored only after the lock is taken and cleared before it is released, so holder_
    // names a thread only while that thread owns mutex_.
    d_.holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

AntDispatcher::Hold::~Hold() {
    // A nested Hold leaves the unlock to the outer one, which is still on the stack.
    if (!nested_) {
        d_.holder_.store(std::thread::id(), std::memory_order_relaxed);
        d_.mutex_.unlock();
    }
}

void AntDispatcher::setResponseFunction(ResponseFunc func, UCHAR* buffer) {
    Hold hold(*this);
    responseFunc_ = std::move(func);
    responseBuffer_ = buffer;
}

bool AntDispatcher::setChannelEventFunction(UCHAR channel, ChannelEventFunc func, UCHAR* buffer) {
    // Checked before locking: channel 32 or above returns false and leaves receivers_ untouched.
    if (channel >= kChannels) {
        return false;
    }
    Hold hold(*this);
    receivers_[channel].func = std::move(func);
    receivers_[channel].buffer = buffer;
    return true;
}

void AntDispatcher::setStickLostHandler(std::function<void()> handler) {
    Hold hold(*this);
    stickLost_ = std::move(handler);
}

void AntDispatcher::setSerialErrorHandler(std::function<void(const std::string&)> handler) {
    Hold hold(*this);
    serialError_ = std::move(handler);
}

// Because it takes the same lock, clear() returns only once no callback is running on another
// thread.
void AntDispatcher::clear() {
    Hold hold(*this);
    serialError_ = nullptr;
    responseFunc_ = nullptr;
    responseBuffer_ = nullptr;
    for (auto& r : receivers_) {
        r = Receiver{};
    }
    stickLost_ = nullptr;
}

void AntDispatcher::reportStickLost() {
    Hold hold(*this);
    if (stickLost_) {
        const auto handler = stickLost_;  // it may remove itself
        handler();
    }
}

void AntDispatcher::reportSerialError(const std::string& text) {
    Hold hold(*this);
    if (serialError_) {
        const auto handler = serialError_;  // it may remove itself
        handler(text);
    }
}

// No lock is taken here; the deliver methods take it, so malformed and ignored frames never wait
// for a running callback.
AntDispatcher::Outcome AntDispatcher::dispatch(const Frame& frame) {
    const auto& p = frame.payload;
    switch (frame.id) {
        case MESG_RESPONSE_EVENT_ID: {
            if (p.size() < 3) {
                return Outcome::Malformed;
            }
            // Payload {2, 0x01, c} becomes an event with code c on channel 2, with buffer {2, 0,
            // 0, 0, 0, 0, 0, 0, 0}; {2, id, code} with any other id becomes a response (2, 0x40)
            // with buffer {2, id, code, 0}.
            if (p[1] == MESG_EVENT_ID) {
                return deliverEvent(p[0], p[2], {p[0], 0, 0, 0, 0, 0, 0, 0, 0});
            }
            const UCHAR after = p.size() > 3 ? p[3] : 0;
            return deliverResponse(p[0], MESG_RESPONSE_EVENT_ID, {p[0], p[1], p[2], after});
        }
        case MESG_STARTUP_MESG_ID:
            if (p.empty()) {
                return Outcome::Malformed;
            }
            // A start-up message names no channel, so the callback gets channel 0 and the buffer
            // starts with the reason byte.
            return deliverResponse(0, MESG_STARTUP_MESG_ID, {p[0], 0, 0, 0});
        case MESG_CHANNEL_ID_ID:
            if (p.size() < 4) {
                return Outcome::Malformed;
            }
            // Only channel, the two device number bytes and the device type fit the buffer; any
            // further payload byte is dropped.
            return deliverResponse(p[0], MESG_CHANNEL_ID_ID, {p[0], p[1], p[2], p[3]});
        case MESG_BROADCAST_DATA_ID:
        case MESG_ACKNOWLEDGED_DATA_ID:
        case MESG_BURST_DATA_ID: {
            if (p.size() < 9) {
                return Outcome::Malformed;
            }
            UCHAR code = EVENT_RX_BROADCAST;
            UCHAR channel = p[0];
            if (frame.id == MESG_ACKNOWLEDGED_DATA_ID) {
                code = EVENT_RX_ACKNOWLEDGED;
            } else if (frame.id == MESG_BURST_DATA_ID) {
                code = EVENT_RX_BURST_PACKET;
                // With the five-bit mask, a channel byte of 0x62 gives channel 2; the top three
                // bits are dropped.
                channel = static_cast<UCHAR>(channel & BURST_CHANNEL_MASK);
            }
            std::array<UCHAR, 9> bytes{};
            bytes[0] = channel;
            std::copy_n(p.begin() + 1, 8, bytes.begin() + 1);
            // bytes[0] carries the masked channel, not the raw channel byte.
            return deliverEvent(channel, code, bytes);
        }
        default:
            return Outcome::Ignored;
    }
}

AntDispatcher::Outcome AntDispatcher::deliverResponse(UCHAR channel, UCHAR messageId,
                                                      const std::array<UCHAR, 4>& bytes) {
    Hold hold(*this);
    if (!responseFunc_) {
        return Outcome::NoReceiver;
    }
    // With a null buffer the callback is still called, only nothing is copied.
    if (responseBuffer_ != nullptr) {
        std::copy(bytes.begin(), bytes.end(), responseBuffer_);
    }
    const auto func = responseFunc_;  // the callback may replace itself
    func(channel, messageId);
    return Outcome::Delivered;
}

AntDispatcher::Outcome AntDispatcher::deliverEvent(UCHAR channel, UCHAR code,
                                                   const std::array<UCHAR, 9>& bytes) {
    // Checked before locking; a broadcast or acknowledged frame may name any channel byte, and
    // those of 32 and above find no receiver.
    if (channel >= kChannels) {
        return Outcome::NoReceiver;
    }
    Hold hold(*this);
    Receiver& r = receivers_[channel];
    if (!r.func) {
        return Outcome::NoReceiver;
    }
    if (r.buffer != nullptr) {
        std::copy(bytes.begin(), bytes.end(), r.buffer);
    }
    const auto func = r.func;  // the callback may replace itself
    func(channel, code);
    return Outcome::Delivered;
}

}  // namespace fota::ant
