/*
 * Plays the chip's receiving side by writing frames into descriptors the driver reads, either in a
 * ring or in chains built from descriptors taken off a ZMM FIFO. The add methods register a
 * channel and return the number the delivery methods expect. A delivery first makes sure it has
 * all the descriptors it needs, then fills them in, and only then makes the frame visible; counts
 * and events follow. Payload bytes are not written, only lengths, control words and the
 * interworking header. The scratch vectors are shared between calls, so deliveries must not
 * overlap.
 */
#include "zsim_host_io_rx.h"

#include "zsim_event_queues.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace zsim {

namespace {
constexpr std::uint32_t kRxReady = 0x80000000u, kRingFlag = 0x20000000u, kRxLast = 0x10000000u, kFirst = 0x08000000u;
constexpr std::uint32_t kRxBusy = 0x80000000u, kMatrix = 0x20000000u;
} // namespace

std::uint32_t HostIoRx::word(unsigned bus, std::uint32_t address)
{
    // Descriptor words are big-endian in chip memory, so the access helpers convert them whatever
    // the host's byte order.
    return zvl_be_load32(reinterpret_cast<std::uintptr_t>(chip_.memory(bus, address)));
}

void HostIoRx::set_word(unsigned bus, std::uint32_t address, std::uint32_t value)
{
    zvl_be_store32(reinterpret_cast<std::uintptr_t>(chip_.memory(bus, address)), value);
}

// buffer_size must not be 0, since deliver divides by it.
unsigned HostIoRx::add_ring(unsigned bus, std::uint32_t address, unsigned size, unsigned buffer_size)
{
    rings_.push_back(Ring{bus, address, size, buffer_size});
    return static_cast<unsigned>(rings_.size() - 1);
}

bool HostIoRx::write_codes(Ring &r, const std::vector<Coded> &codes)
{
    // A frame that could never fit is refused without counting a drop; drops counts only frames
    // that found the ring occupied.
    if (codes.empty() || codes.size() > r.size)
        return false;
    /* Every descriptor the frame needs must be the chip's. */
    for (unsigned k = 0; k < codes.size(); k++)
        if (word(r.bus, r.address + 16 * ((r.next + k) % r.size) + 4) & kRxReady) {
            ++r.drops;
            return false;
        }
    std::vector<std::uint32_t> &control = controls_;
    control.assign(codes.size(), 0);
    for (unsigned k = 0; k < codes.size(); k++) {
        const std::uint32_t at = r.address + 16 * ((r.next + k) % r.size) + 4;
        // The ring flag belongs to the descriptor's place in the ring, not to the frame, and has
        // to survive each rewrite.
        std::uint32_t c = word(r.bus, at) & kRingFlag;
        if (codes[k].code & First)
            c |= kFirst;
        if (codes[k].code & Last)
            c |= kRxLast;
        control[k] = c | codes[k].length;
        // This pass leaves bit 31 clear, so no descriptor is visible while others still hold old
        // lengths.
        set_word(r.bus, at, control[k]);
    }
    /* Handed over from the back, the first descriptor last. */
    for (unsigned k = static_cast<unsigned>(codes.size()); k-- > 0;)
        set_word(r.bus, r.address + 16 * ((r.next + k) % r.size) + 4, control[k] | kRxReady);
    r.next = (r.next + static_cast<unsigned>(codes.size())) % r.size;
    return true;
}

bool HostIoRx::deliver(unsigned ring, unsigned bytes, std::optional<Event> event)
{
    Unmetered model;
    Ring &r = rings_.at(ring);
    // Rounds up: 1500 bytes in buffers of 512 need 3 descriptors, with lengths 512, 512 and 1500,
    // since the last one carries the frame's total. An empty frame still takes one.
    const unsigned n = bytes == 0 ? 1 : (bytes + r.buffer_size - 1) / r.buffer_size;
    std::vector<Coded> &codes = codes_;
    codes.assign(n, Coded{Middle, static_cast<std::uint16_t>(r.buffer_size)});
    codes.front().code = First;
    codes.back().code = n == 1 ? FirstLast : Last;
    codes.back().length = static_cast<std::uint16_t>(bytes);
    if (!write_codes(r, codes))
        return false;
    // Posted after the handover, so a host woken by the event finds the frame; a dropped frame
    // posts none.
    if (event)
        chip_.block<EventQueues>().post(event->queue, event->word0, event->word1);
    return true;
}

bool HostIoRx::deliver_codes(unsigned ring, const std::vector<Coded> &codes)
{
    Unmetered model;
    return write_codes(rings_.at(ring), codes);
}

unsigned HostIoRx::add_chain(unsigned bus, std::uint32_t anchor, unsigned waiting_bus, std::uint32_t waiting,
                             std::uint32_t gap, std::uint32_t data_offset)
{
    // The gap is used as an alignment mask and has to be a power of two; 0 becomes 1, which aligns
    // nothing.
    chains_.push_back(Chain{bus, anchor, waiting_bus, waiting, gap ? gap : 1, data_offset});
    return static_cast<unsigned>(chains_.size() - 1);
}

bool HostIoRx::chain(unsigned channel, const IwFrame &frame, std::optional<Event> event)
{
    Unmetered model;
    Chain &c = chains_.at(channel);
    Zmm &zmm = chip_.block<Zmm>();
    const unsigned n = static_cast<unsigned>(frame.segments.size());
    if (n == 0)
        return false;
    std::vector<std::uint32_t> &bd = bds_;
    bd.assign(n, 0);
    // All or nothing: if the FIFO runs dry, the descriptors already taken go back, so a drop does
    // not drain the pool.
    for (unsigned k = 0; k < n; k++)
        if (!zmm.take(c.bus, frame.fifo, bd[k])) {
            for (unsigned j = 0; j < k; j++)
                (void)zmm.give(c.bus, frame.fifo, bd[j]);
            ++c.drops;
            return false;
        }
    for (unsigned k = 0; k < n; k++) {
        const std::uint32_t d = bd[k];
        std::uint32_t buffer = word(c.bus, d + 4);
        // Bits 21-16 stay with the descriptor, as they name its buffer's bus and the FIFO it
        // returns to; the rest is rebuilt for this frame.
        std::uint32_t info = (word(c.bus, d + 8) & 0x003F0000u) | kRxBusy | frame.segments[k];
        std::uint32_t pair = 0;
        if (k == 0) {
            /* The header sits at the buffer's aligned start, the data behind it. */
            const std::uint32_t start = buffer & ~(c.gap - 1);
            const unsigned hb = (info >> 16) & 3;
            const IwHeader &h = frame.header;
            set_word(hb, start + 0, std::uint32_t{h.flow} << 16 | h.second_flow);
            set_word(hb, start + 4, std::uint32_t{h.iw_port} << 16 | h.value);
            set_word(hb, start + 8, std::uint32_t{h.channel_offset} << 16 | std::uint32_t{h.interface} << 8 | h.phy);
            set_word(hb, start + 12, std::uint32_t{h.flags} << 24 | std::uint32_t{h.continuation} << 16 | h.extra);
            buffer = start + c.data_offset;
            info |= frame.info_bits;
            if (frame.matrix && n > 1) {
                info |= kMatrix;
                const std::uint32_t other = bd[1];
                // Descriptors at 0x1000 and 0x1040 with a first segment of 64 bytes give distance
                // 4 and pair word 0x4040; with the partner below instead, bit 11 makes it 0x4840.
                const std::uint32_t distance = (other > d ? other - d : d - other) / 16;
                pair = distance << 12 | (other < d ? 0x800u : 0u) | (frame.segments[0] & 0x7FFu);
            } else {
                pair = frame.frame_flags;
            }
        } else if (k == 1 && frame.matrix) {
            pair = frame.frame_flags;
        }
        if (k + 1 == n)
            info |= kRxLast;
        // A matrix header reaches its partner by distance, so its link stays 0 and free for the
        // next frame, which is attached there through c.tail.
        set_word(c.bus, d + 0, k + 1 < n && (k > 0 || !frame.matrix) ? bd[k + 1] : 0);
        set_word(c.bus, d + 4, buffer);
        set_word(c.bus, d + 12, pair);
        // Word +8 carries the busy bit and is written last, when link, buffer and pair word are in
        // place.
        set_word(c.bus, d + 8, info);
    }
    /* The frame becomes visible through the link behind the last frame's first descriptor. */
    set_word(c.bus, c.tail, bd[0]);
    c.tail = bd[0];
    if (c.waiting != 0) /* 0: the chip keeps no waiting counts */
        set_word(c.waiting_bus, c.waiting, word(c.waiting_bus, c.waiting) + 1);
    if (event)
        chip_.block<EventQueues>().post(event->queue, event->word0, event->word1);
    return true;
}

unsigned HostIoRx::add_direct(unsigned bus, std::uint32_t anchor, unsigned fifo, unsigned count_bus,
                              std::uint32_t count)
{
    directs_.push_back(Direct{bus, anchor, fifo, count_bus, count});
    return static_cast<unsigned>(directs_.size() - 1);
}

bool HostIoRx::direct(unsigned channel, const std::vector<std::uint16_t> &segments)
{
    Unmetered model;
    Direct &c = directs_.at(channel);
    Zmm &zmm = chip_.block<Zmm>();
    const unsigned n = static_cast<unsigned>(segments.size());
    if (n == 0)
        return false;
    std::vector<std::uint32_t> &bd = bds_;
    bd.assign(n, 0);
    // The same all-or-nothing taking as in chain, but without a drop count.
    for (unsigned k = 0; k < n; k++)
        if (!zmm.take(c.bus, c.fifo, bd[k])) {
            for (unsigned j = 0; j < k; j++)
                (void)zmm.give(c.bus, c.fifo, bd[j]);
            return false;
        }
    for (unsigned k = 0; k < n; k++) {
        const std::uint32_t d = bd[k];
        set_word(c.bus, d + 0, k + 1 < n ? bd[k + 1] : 0);
        set_word(c.bus, d + 12, 0);
        set_word(c.bus, d + 8,
                 (word(c.bus, d + 8) & 0x003F0000u) | kRxBusy | (k + 1 == n ? kRxLast : 0u) | segments[k]);
    }
    /* The frame becomes visible through the link behind the last frame's last descriptor. */
    set_word(c.bus, c.tail, bd[0]);
    // The tail is the last descriptor here, not the first as in chain, because the links of the
    // earlier ones hold this frame together.
    c.tail = bd[n - 1];
    if (c.count != 0) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(chip_.memory(c.count_bus, c.count));
        // The count is a 16-bit word and wraps from 65535 to 0.
        zvl_be_store16(at, static_cast<std::uint16_t>(zvl_be_load16(at) + 1));
    }
    return true;
}

} // namespace zsim
