#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tarnwick
{

/** True for a whole short MIDI message: a status byte (not SysEx), exactly as many bytes as that
    status takes, and data bytes below 0x80. A data byte with its top bit set (a status or a
    real-time byte where data belongs) means the message is broken.
*/
inline bool isWholeShortMessage (const std::uint8_t* data, std::size_t size) noexcept
{
    if (size == 0 || size > 3)
        return false;

    const auto status = data[0];
    if (status < 0x80 || status == 0xf0 || status == 0xf7)
        return false;

    const std::size_t expected = status < 0xf0 ? ((status & 0xe0) == 0xc0 ? 2u : 3u)
                               : status == 0xf1 || status == 0xf3 ? 2u
                               : status == 0xf2 ? 3u
                               : 1u;
    if (size != expected)
        return false;

    for (std::size_t i = 1; i < size; ++i)
        if (data[i] >= 0x80)
            return false;

    return true;
}

/** A fixed-size queue of whole short MIDI messages from one producer thread to one consumer
    thread, without locks or allocation on either side. When it is full the newest message is
    dropped and counted; neither side ever waits.
*/
class ShortMidiQueue
{
public:
    static constexpr std::uint32_t capacity = 4096;

    struct Message
    {
        std::uint8_t bytes[3];
        std::uint8_t size;
    };

    constexpr ShortMidiQueue() noexcept = default;

    /** Producer: queues a copy of the message. False when it is not a whole short message
        (refused) or the queue is full (dropped and counted).
    */
    bool push (const std::uint8_t* data, std::size_t size) noexcept
    {
        if (! isWholeShortMessage (data, size))
            return false;

        const auto write = writeIndex.load (std::memory_order_relaxed);
        if (write - readIndex.load (std::memory_order_acquire) >= capacity)
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        auto& slot = slots[write % capacity];
        for (std::size_t i = 0; i < 3; ++i)
            slot.bytes[i] = i < size ? data[i] : 0;
        slot.size = (std::uint8_t) size;

        writeIndex.store (write + 1, std::memory_order_release);
        return true;
    }

    /** Consumer: hands every queued message, oldest first, to handle (const Message&). */
    template <typename Handler>
    void popAll (Handler&& handle) noexcept (noexcept (handle (std::declval<const Message&>())))
    {
        auto read = readIndex.load (std::memory_order_relaxed);
        const auto write = writeIndex.load (std::memory_order_acquire);

        for (; read != write; ++read)
        {
            handle (slots[read % capacity]);
            readIndex.store (read + 1, std::memory_order_release);
        }
    }

    /** Messages dropped because the queue was full. */
    std::uint32_t droppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    static_assert ((capacity & (capacity - 1)) == 0, "the indices wrap around a power of two");

    std::array<Message, capacity> slots {};
    std::atomic<std::uint32_t> writeIndex { 0 }, readIndex { 0 }, dropped { 0 };
};

} // namespace tarnwick
