/*
 * The transmit side of the chip's host I/O (see zsim_host_io.h).
 */
#include "zsim_host_io.h"

#include <stdexcept>

#include "zsim_tgu.h"
#include "zsim_zmm.h"

namespace zsim {

namespace {

constexpr std::uint32_t kReady = 0x80000000u;
constexpr std::uint32_t kHeader = 0x20000000u;
constexpr std::uint32_t kLast = 0x10000000u;
constexpr unsigned kPriorities = 4;
constexpr unsigned kChainLimit = 1u << 16; /* a chain longer than this is a broken link */

} // namespace

HostIo::HostIo(Chip &chip) : chip_(chip) {}

// The observers hold this object's address, so they must go before it does. The chip is used here
// and therefore has to outlive the HostIo.
HostIo::~HostIo()
{
    if (attached_)
        chip_.block<Zmm>().drop_put_observer(token_);
    if (hw_attached_)
        chip_.block<Tgu>().drop_fifo_put_observer(hw_token_);
}

std::uint32_t HostIo::word(unsigned bus, std::uint32_t address) const { return chip_.mem32(bus, address); }
void HostIo::set_word(unsigned bus, std::uint32_t address, std::uint32_t value) { chip_.set_mem32(bus, address, value); }

bool HostIo::locate(std::uintptr_t host, unsigned &bus, std::uint32_t &address) const
{
    for (unsigned b = 0; b < 4; b++) {
        const std::uintptr_t base = chip_.mapped_at(b);
        const BusLayout &l = const_cast<Chip &>(chip_).layout().bus[b];
        // A base of 0 marks a bus that is not mapped. The offset into the mapping is carried over
        // to the bus: 0x40 bytes past the base becomes l.start + 0x40. Without a match the outputs
        // are left as they were.
        if (base && host >= base && host - base < l.size) {
            bus = b;
            address = l.start + static_cast<std::uint32_t>(host - base);
            return true;
        }
    }
    return false;
}

unsigned HostIo::add_tx_ring(unsigned bus, std::uint32_t address, unsigned size, unsigned buffer_bus, bool buffers)
{
    // send_one steps through the ring modulo its size, so a size of 0 would divide by zero.
    if (size == 0)
        throw std::invalid_argument("zsim: a ring of no descriptors");
    rings_.push_back(Ring{bus, buffer_bus, size, address, buffers});
    return static_cast<unsigned>(rings_.size() - 1);
}

void HostIo::hold(unsigned ring, bool on) { rings_.at(ring).held = on; }

// Works in separate passes: find the frame's end, record it, then release its descriptors. Until
// the end is found nothing is changed but the incomplete count, so an unfinished frame can be
// tried again later.
bool HostIo::send_one(unsigned index)
{
    Ring &r = rings_.at(index);
    const auto at = [&r](unsigned j) { return r.address + 16u * j; };
    if (!(word(r.bus, at(r.next) + 4) & kReady))
        return false;
    /* The frame's descriptors: ready ones up to the last. */
    unsigned count = 0;
    for (unsigned j = r.next;; j = (j + 1) % r.size) {
        const std::uint32_t control = word(r.bus, at(j) + 4);
        // The count test ends the search when a full turn finds every descriptor ready but none
        // marked last. A frame that stays unfinished is counted again at each attempt.
        if (!(control & kReady) || count == r.size) {
            ++incomplete_;
            return false;
        }
        ++count;
        if (r.buffers || (control & kLast))
            break;
    }
    // Slots past sent_count_ are left from before the last clear; their vectors keep their
    // capacity, which is why they are emptied by hand below. Growing the vector can move the
    // frames, so a span from sent() should not be held across a step.
    if (sent_count_ == sent_.size())
        sent_.emplace_back();
    TxFrame &f = sent_[sent_count_];
    f.bytes.clear(), f.control.clear(), f.protocol.clear(), f.descriptors.clear();
    f.ring = index;
    for (unsigned k = 0, j = r.next; k < count; k++, j = (j + 1) % r.size) {
        const std::uint32_t control = word(r.bus, at(j) + 4);
        const std::uint32_t buffer = word(r.bus, at(j) + 12);
        const std::uint32_t length = control & 0xFFFFu;
        f.control.push_back(control);
        f.protocol.push_back(word(r.bus, at(j) + 8));
        f.descriptors.push_back(j);
        if (length) {
            try {
                const std::uint8_t *p = chip_.memory(r.buffer_bus, buffer);
                f.bytes.insert(f.bytes.end(), p, p + length);
            } catch (const std::out_of_range &) {
                /* a buffer word outside the bus: the frame goes out without its bytes */
            }
        }
    }
    // Released only after all bytes are copied, because clearing bit 31 lets the host refill the
    // descriptor and its buffer.
    for (unsigned k = 0, j = r.next; k < count; k++, j = (j + 1) % r.size)
        set_word(r.bus, at(j) + 4, word(r.bus, at(j) + 4) & ~kReady);
    // In a ring of 8, a frame of 3 descriptors starting at 6 uses 6, 7 and 0, and the next look is
    // at 1.
    r.next = (r.next + count) % r.size;
    ++sent_count_;
    return true;
}

unsigned HostIo::step()
{
    Unmetered model;
    const std::uint64_t t0 = host_ticks();
    unsigned n = 0;
    for (unsigned i = 0; i < rings_.size(); i++)
        if (!rings_[i].held)
            while (send_one(i))
                n++;
    ticks_ += host_ticks() - t0;
    return n;
}

unsigned HostIo::step(unsigned ring, unsigned frames)
{
    Unmetered model;
    const std::uint64_t t0 = host_ticks();
    unsigned n = 0;
    // The limit is tested first, so once it is reached the next frame is not even looked at, nor
    // counted as incomplete.
    while (n < frames && send_one(ring))
        n++;
    ticks_ += host_ticks() - t0;
    return n;
}

void HostIo::iw_attach(unsigned fbp_zmm, unsigned first_fifo, unsigned doorbell_zmm, unsigned doorbell_fifo)
{
    Zmm &zmm = chip_.block<Zmm>();
    // A second attach replaces the first; with both observers in place one put would run the
    // doorbell twice.
    if (attached_)
        zmm.drop_put_observer(token_);
    fbp_zmm_ = fbp_zmm, first_fifo_ = first_fifo, doorbell_zmm_ = doorbell_zmm, doorbell_fifo_ = doorbell_fifo;
    token_ = zmm.on_put([this](unsigned n, unsigned f, std::uint32_t) {
        if (n == doorbell_zmm_ && f == doorbell_fifo_)
            doorbell();
    });
    attached_ = true;
}

void HostIo::walk(unsigned bus, std::uint32_t first, IwFrame &f) const
{
    f.bytes.clear(), f.descriptors.clear(), f.buffers.clear();
    f.flags = 0;
    f.info = word(bus, first + 8);
    f.pair = word(bus, first + 12);
    std::uint32_t d = first;
    // Ends at a zero address, at the last descriptor, or at the limit, which keeps a chain linked
    // into a circle from looping forever.
    for (unsigned k = 0; d != 0 && k < kChainLimit; k++) {
        const std::uint32_t info = word(bus, d + 8), pair = word(bus, d + 12);
        f.descriptors.push_back(d);
        f.buffers.push_back(word(bus, d + 4));
        const bool header = k == 0 && (info & kHeader);
        // A header keeps its own length in the low 11 bits of its pair word; the others have it in
        // the low 16 bits of word +8.
        const std::uint32_t length = header ? (pair & 0x7FFu) : (info & 0xFFFFu);
        if (length) {
            try {
                const std::uint8_t *data = chip_.memory((info >> 16) & 3u, word(bus, d + 4));
                f.bytes.insert(f.bytes.end(), data, data + length);
            } catch (const std::out_of_range &) {
                /* a buffer word outside the bus: no bytes */
            }
        }
        if (k == 1)
            f.flags = pair;
        if (header) {
            // The partner is found by distance in 16-byte units, bit 11 meaning backwards. A pair
            // word of 0x00003840 stands for 64 bytes here and a partner 3 * 16 = 48 bytes below.
            const std::uint32_t distance = (pair >> 12) * 16u;
            d = (pair & 0x800u) ? d - distance : d + distance;
        } else {
            d = (info & kLast) ? 0 : word(bus, d);
        }
    }
    // Without a second descriptor to carry the flags word, the frame's only pair word serves as
    // the flags.
    if (f.descriptors.size() == 1)
        f.flags = f.pair;
}

unsigned HostIo::add_tx_queue(unsigned head_bus, std::uint32_t head, unsigned bus)
{
    queues_.push_back(Queue{head_bus, head, bus});
    return static_cast<unsigned>(queues_.size() - 1);
}

unsigned HostIo::step_queue(unsigned queue, unsigned frames)
{
    Unmetered model;
    const std::uint64_t t0 = host_ticks();
    const Queue &q = queues_.at(queue);
    Zmm &zmm = chip_.block<Zmm>();
    // The ready bit is cleared before the put, since the descriptor may be taken again once it is
    // on the FIFO. An info word of 0x80140020 names FIFO 5.
    const auto give = [&](std::uint32_t d) {
        const std::uint32_t info = word(q.bus, d + 8);
        set_word(q.bus, d + 8, info & ~kReady);
        (void)zmm.give(q.bus, (info >> 18) & 0xFu, d);
    };
    unsigned n = 0;
    while (n < frames) {
        // The head was sent earlier and stays only for its link word, through which the host
        // attaches the next frame. A zero head, a zero link or an unready first descriptor ends
        // the step.
        const std::uint32_t head = word(q.head_bus, q.head);
        const std::uint32_t first = head ? word(q.bus, head) : 0;
        if (first == 0 || !(word(q.bus, first + 8) & kReady))
            break;
        if (queue_count_ == queue_sent_.size())
            queue_sent_.emplace_back();
        IwFrame &f = queue_sent_[queue_count_++];
        f.priority = 0;
        walk(q.bus, first, f);
        // With head H and a plain chain A, B, C, the descriptors H, A and B go back and C becomes
        // the head. If A is a header, H, B and C go back and A stays.
        const std::uint32_t keep = (f.info & kHeader) ? first : f.descriptors.back();
        give(head);
        for (std::uint32_t d : f.descriptors)
            if (d != keep)
                give(d);
        set_word(q.bus, keep + 8, word(q.bus, keep + 8) & ~kReady);
        // Stored before the next round, which starts from this word again to find the following
        // frame.
        set_word(q.head_bus, q.head, keep);
        n++;
    }
    ticks_ += host_ticks() - t0;
    return n;
}

void HostIo::hw_attach(unsigned fbp_bus)
{
    Tgu &tgu = chip_.block<Tgu>();
    if (hw_attached_)
        tgu.drop_fifo_put_observer(hw_token_);
    hw_bus_ = fbp_bus;
    // The put is only noted here; the chain is read and freed in step_hw, so the host must leave
    // it alone until then.
    hw_token_ = tgu.on_fifo_put([this](std::uint32_t fifo, std::uint32_t first) {
        /* only a chain the host handed over is a frame */
        try {
            if (first != 0 && (word(hw_bus_, first + 8) & kReady))
                hw_queue_.push_back(HwPut{fifo, first});
        } catch (const std::out_of_range &) {
        }
    });
    hw_attached_ = true;
}

unsigned HostIo::step_hw()
{
    Unmetered model;
    const std::uint64_t t0 = host_ticks();
    Zmm &zmm = chip_.block<Zmm>();
    const unsigned bus = hw_bus_;
    unsigned n = 0;
    for (const HwPut &p : hw_queue_) {
        if (hw_count_ == hw_sent_.size())
            hw_sent_.emplace_back();
        IwFrame &f = hw_sent_[hw_count_++];
        f.priority = 0;
        f.queue = p.fifo;
        // The whole chain has to be recorded before the first descriptor goes back, as a freed one
        // may be relinked.
        walk(bus, p.first, f);
        /* The firmware frees the sent frame: every descriptor back to its pool's FIFO. */
        for (std::uint32_t e : f.descriptors) {
            const std::uint32_t info = word(bus, e + 8);
            set_word(bus, e + 8, info & ~kReady);
            (void)zmm.give(bus, (info >> 18) & 0xFu, e);
        }
        n++;
    }
    hw_queue_.clear();
    ticks_ += host_ticks() - t0;
    return n;
}

void HostIo::doorbell()
{
    const std::uint64_t t0 = host_ticks();
    Zmm &zmm = chip_.block<Zmm>();
    std::uint32_t ring = 0;
    (void)zmm.take(doorbell_zmm_, doorbell_fifo_, ring);
    const unsigned bus = fbp_zmm_;
    for (unsigned p = 0; p < kPriorities; p++) {
        std::uint32_t first = 0;
        // Each FIFO is emptied before the next priority is looked at. With first_fifo_ 8, FIFO 8
        // is drained first and FIFO 11 last.
        while (zmm.take(fbp_zmm_, first_fifo_ + p, first)) {
            if (iw_count_ == iw_sent_.size())
                iw_sent_.emplace_back();
            IwFrame &f = iw_sent_[iw_count_++];
            f.priority = p;
            walk(bus, first, f);
            /* The firmware frees the frame: every descriptor back to its pool's FIFO. */
            for (std::uint32_t e : f.descriptors) {
                const std::uint32_t info = word(bus, e + 8);
                set_word(bus, e + 8, info & ~kReady);
                (void)zmm.give(fbp_zmm_, (info >> 18) & 0xFu, e);
            }
            // The hook runs after the descriptors are freed and works on the recorded copy. It
            // gets a reference to a reused slot, so a hook that needs the frame later has to copy
            // it.
            if (loopback_)
                loopback_(f);
        }
    }
    ticks_ += host_ticks() - t0;
}

} // namespace zsim
