#pragma once
// What happened on the wire, in the order it happened: the one stream of
// events the port's input/output thread hands to whoever shows it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wire {

enum class EventKind : std::uint8_t {
    Received,  // bytes were read from the port
    SendBegan, // a frame's write began (RTS up before it)
    SendDone,  // the send ended: its bytes had left, or it failed
    Failed,    // the device failed; nothing follows
};

// Who asked for a send, so that its follow-up is the one its kind needs.
enum class SendTag : std::uint8_t {
    Single,     // the user's send outside a repetition
    FirstOfRun, // the send that starts a repetition
    Tick,       // a tick of the repeat clock
};

struct Event {
    EventKind kind = EventKind::Received;
    SendTag tag = SendTag::Single;
    // Received: when the bytes were read; SendBegan: when the write began;
    // SendDone: when the last byte had left the port (left), else when the
    // send ended; Failed: when it was noticed. Monotonic and wall clock
    // (serial/clock.h).
    std::int64_t monoUs = 0;
    std::int64_t wallUs = 0;
    // SendDone: the whole frame had left the port at monoUs. Not when the
    // write was cut short or failed, nor when the next frame was written
    // behind it before it had left (its leaving cannot be told apart from
    // the next one's then).
    bool left = false;
    // Received, SendBegan: the bytes, in the batch's Bytes.
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    // SendDone: bytes written of size (the frame's length); error: system
    // error number of a failure, 0 when none; failure: its text. A send
    // the port's closing cut short has ECANCELED and no text.
    std::int32_t written = 0;
    std::int32_t error = 0;
    std::string failure;
};

// Events taken in one go. The vectors keep their capacity from one take to
// the next, so a steady stream allocates nothing.
struct EventBatch {
    std::vector<Event> Events;
    std::vector<std::uint8_t> Bytes;
    // Nothing more happened on the wire up to this monotonic instant: what
    // happens later is stamped later. A silence is judged against it.
    std::int64_t SilentUntilUs = 0;

    std::span<const std::uint8_t> BytesOf(const Event &e) const { return {Bytes.data() + e.offset, e.size}; }
    void Clear()
    {
        Events.clear();
        Bytes.clear();
        SilentUntilUs = 0;
    }
};

} // namespace wire
