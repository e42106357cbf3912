/*
 * The chip's side of host I/O: what the firmware does with the frames the
 * driver hands over on transmit rings and interworking descriptor chains,
 * and (receive side, zsim_host_io_rx.cpp) what it delivers to the host.
 *
 *   HostIo io(chip);
 *   unsigned r = io.add_tx_ring(bus, address, 8, buffer_bus);  // a ring the driver built
 *   ... ZV_HostSend ...
 *   io.step();                       // the chip sends every ready frame
 *   io.sent()[0].bytes               // what went out
 *
 * Transmit rings (registered by bus address and size): a step consumes, per
 * ring and from the descriptor the chip looks at next, every frame whose
 * first descriptor is ready (bit 31) and complete (ready descriptors up to one
 * with bit 28; in buffer mode each ready descriptor alone). It records the
 * frame {bytes, control words, protocol words} and clears bit 31 of each of
 * its descriptors, the way the chip releases them to recovery. A frame whose
 * first descriptor is ready but which stops at a descriptor the host has not
 * handed over is left alone and counted (incomplete()): the host made its
 * first descriptor visible too early.
 *
 * Interworking chains (virtual bus 15): iw_attach names the ZMM and first
 * transmit FIFO of the four priorities, and the doorbell FIFO. On a put on
 * the doorbell (the ZMM's put observer) the model takes the doorbell element,
 * pops every transmit FIFO, priority 0 first, walks each chain (a matrix
 * header's paired descriptor, then links up to bit 28), records the frame
 * and puts every descriptor back on the FIFO its word +8 names (bits 21-18),
 * busy bit cleared, as the firmware frees a sent frame. A loop-back hook, when
 * set, is handed each recorded frame (the receive side turns it into a frame
 * of an interworking host channel).
 *
 * Frame Relay transmit queues (add_tx_queue): the channel's queue word names
 * the descriptor the firmware last sent (at first the channel's own); the
 * frames linked behind it are sent in order. For each frame the old head
 * goes back to the FIFO its word +8 names, as does every descriptor of the
 * frame but the one the next frame will be linked behind (a chain header,
 * else the frame's last), which becomes the new head, busy bit cleared.
 *
 * Hardware transmit queues (hw_attach): frames the driver hands to a
 * device's hardware queue, an FMU FIFO, as descriptor chains on virtual
 * bus 15 (the host-command FIFO put of a fast channel or a direct send):
 * every FMU FIFO put the TGU model takes whose data word is a descriptor
 * handed over (bit 31 of its word +8) waits on that FIFO; step_hw() sends
 * every waiting frame in the order of the puts, walks its chain as above,
 * records it with its FIFO and puts every descriptor back on the FIFO its
 * word +8 names, busy bit cleared, as the firmware frees a sent frame.
 *
 * Knobs: hold(ring, true) keeps a ring's frames on it (a stalled transmitter);
 * step(ring, frames) releases just that many; set_loopback(fn).
 * model_ticks(): host time spent in the model's steps and doorbells
 * (zsim::host_ticks units), for benchmarks to set apart.
 * Deterministic: nothing runs but step(), step_hw() and the doorbell.
 */
#ifndef ZSIM_HOST_IO_H
#define ZSIM_HOST_IO_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zsim.h"

namespace zsim {

class HostIo {
public:
    explicit HostIo(Chip &chip);
    ~HostIo();
    HostIo(const HostIo &) = delete;
    HostIo &operator=(const HostIo &) = delete;

    /* ---- transmit rings ---- */
    struct TxFrame {
        unsigned ring = 0;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint32_t> control;  /* each descriptor's control word as handed over */
        std::vector<std::uint32_t> protocol; /* and its protocol word */
        std::vector<unsigned> descriptors;   /* their indices */
    };
    /* A ring of `size` 16-byte descriptors at `address` on `bus`, whose
       buffer words are addresses on `buffer_bus`; buffers: every ready
       descriptor is a frame of its own. Answers the ring's number. */
    unsigned add_tx_ring(unsigned bus, std::uint32_t address, unsigned size, unsigned buffer_bus, bool buffers = false);
    void hold(unsigned ring, bool on);
    /* Sends every ready, complete frame of every ring not held; the frames sent. */
    unsigned step();
    /* Sends at most `frames` frames of one ring (held or not). */
    unsigned step(unsigned ring, unsigned frames);
    /* The frames sent since the last clear (their storage is reused, so a
       steady stream allocates nothing once warm). */
    std::span<const TxFrame> sent() const { return {sent_.data(), sent_count_}; }
    void clear_sent() { sent_count_ = 0; }
    /* Frames found with a ready first descriptor but not complete. */
    unsigned incomplete() const { return incomplete_; }
    /* The descriptor a ring's transmitter looks at next. */
    unsigned next(unsigned ring) const { return rings_.at(ring).next; }

    /* ---- interworking chains ---- */
    struct IwFrame {
        unsigned priority = 0;
        std::uint32_t queue = 0;             /* a hardware-queued frame's FMU FIFO */
        std::vector<std::uint8_t> bytes;
        std::uint32_t info = 0;              /* word +8 of the first descriptor */
        std::uint32_t pair = 0;              /* word +12 of the first descriptor */
        std::uint32_t flags = 0;             /* word +12 of descriptor 1 (the frame's flags word in a chain) */
        std::vector<std::uint32_t> descriptors;
        std::vector<std::uint32_t> buffers;  /* buffer words, in chain order */
    };
    void iw_attach(unsigned fbp_zmm, unsigned first_fifo, unsigned doorbell_zmm, unsigned doorbell_fifo);
    /* The frames taken since the last clear (their storage is reused, so a
       steady stream allocates nothing once warm). */
    std::span<const IwFrame> iw_sent() const { return {iw_sent_.data(), iw_count_}; }
    void clear_iw_sent() { iw_count_ = 0; }
    void set_loopback(std::function<void(const IwFrame &)> fn) { loopback_ = std::move(fn); }

    /* ---- hardware transmit queues ---- */
    /* Chains put on FMU FIFOs, descriptors on `fbp_bus` (virtual bus 15's). */
    void hw_attach(unsigned fbp_bus);
    /* Sends every frame waiting on a hardware queue; the frames sent. */
    unsigned step_hw();
    unsigned hw_waiting() const { return static_cast<unsigned>(hw_queue_.size()); }
    std::span<const IwFrame> hw_sent() const { return {hw_sent_.data(), hw_count_}; }
    void clear_hw_sent() { hw_count_ = 0; }

    /* ---- Frame Relay transmit queues ---- */
    /* A channel's queue: the word at `head` on `head_bus` holds the chip
       address of the descriptor the next frame is linked behind (the word
       the firmware keeps in the channel's FTD); descriptors on `bus`.
       Answers the queue's number. */
    unsigned add_tx_queue(unsigned head_bus, std::uint32_t head, unsigned bus);
    /* Sends at most `frames` ready frames of a queue; the frames sent. */
    unsigned step_queue(unsigned queue, unsigned frames);
    std::span<const IwFrame> queue_sent() const { return {queue_sent_.data(), queue_count_}; }
    void clear_queue_sent() { queue_count_ = 0; }

    /* ---- receive side (zsim_host_io_rx.cpp) ---- */
    /* (receive rings and chains plug in here) */

    std::uint64_t model_ticks() const { return ticks_; }

    /* Bus and bus address of a host address the driver uses (false when it
       lies in no mapped bus). */
    bool locate(std::uintptr_t host, unsigned &bus, std::uint32_t &address) const;

private:
    struct Ring {
        unsigned bus, buffer_bus, size;
        std::uint32_t address;
        bool buffers, held = false;
        unsigned next = 0;
    };
    struct Queue {
        unsigned head_bus;
        std::uint32_t head;
        unsigned bus;
    };
    bool send_one(unsigned index);
    void doorbell();
    /* Records the chain from `first` on `bus` into `f`: a header's paired
       descriptor, then links up to bit 28. */
    void walk(unsigned bus, std::uint32_t first, IwFrame &f) const;
    std::uint32_t word(unsigned bus, std::uint32_t address) const;
    void set_word(unsigned bus, std::uint32_t address, std::uint32_t value);

    Chip &chip_;
    std::vector<Ring> rings_;
    std::vector<TxFrame> sent_;
    std::size_t sent_count_ = 0;
    unsigned incomplete_ = 0;
    bool attached_ = false;
    unsigned fbp_zmm_ = 0, first_fifo_ = 0, doorbell_zmm_ = 0, doorbell_fifo_ = 0, token_ = 0;
    std::vector<IwFrame> iw_sent_;
    std::size_t iw_count_ = 0;
    std::function<void(const IwFrame &)> loopback_;
    struct HwPut {
        std::uint32_t fifo, first;
    };
    bool hw_attached_ = false;
    unsigned hw_bus_ = 0, hw_token_ = 0;
    std::vector<HwPut> hw_queue_;
    std::vector<IwFrame> hw_sent_;
    std::size_t hw_count_ = 0;
    std::vector<Queue> queues_;
    std::vector<IwFrame> queue_sent_;
    std::size_t queue_count_ = 0;
    std::uint64_t ticks_ = 0;
};

} // namespace zsim

#endif
