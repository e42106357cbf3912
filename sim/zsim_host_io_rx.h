/*
 * The receive side of the chip's host I/O: what the packet engines do when a
 * frame for the host arrives.
 *
 *   indirect receive rings (registered by bus, bus address of descriptor 0,
 *   size and the bytes each buffer holds):
 *     deliver(ring, bytes, event)  fills the next chip-owned descriptors of
 *         the ring with one frame: bit 27 on the first, bit 28 and the total
 *         length on the last, its own count (a full buffer) on the others,
 *         bit 29 kept; bit 31 is written last, the first descriptor's after
 *         all others. A frame that finds a descriptor still held by the host
 *         is dropped whole (counted) and nothing is written. The event, if
 *         any, is posted to the event queues afterwards.
 *     deliver_codes(ring, codes)   writes any sequence of F/M/L codes with
 *         the lengths given, one descriptor each (broken frames on purpose).
 *
 *   chains on virtual bus 15 (interworking host channels):
 *     chain(anchor, frame)  takes one free-buffer-pool descriptor per segment
 *         from the pool FIFO the frame names (ZMM of that bus), writes its
 *         buffer's receive header, links the descriptors behind the
 *         channel's last first descriptor (a one-descriptor frame, or a
 *         matrix pair and links for more), raises the channel's waiting
 *         count (none when added with waiting address 0) and answers
 *         false (nothing taken) when the FIFO runs dry.
 *         The event, if any, is posted once the frame is linked (the
 *         receive indication, signal 35).
 *
 *   direct chains on virtual bus 15 (Frame Relay receive channels):
 *     direct(channel, segments)  takes one descriptor per segment from the
 *         channel's pool FIFO, writes each one's length (bit 28 on the
 *         last), links them one to the next behind the last frame's last
 *         descriptor (at first the channel's own), raises the channel's
 *         16-bit waiting count (none for count address 0) and answers false
 *         (nothing taken) when the FIFO runs dry.
 *
 * The model writes descriptor and header words only, never frame data, and
 * keeps no state beyond the rings' and chains' next positions: deterministic.
 */
#ifndef ZSIM_HOST_IO_RX_H
#define ZSIM_HOST_IO_RX_H

#include <cstdint>
#include <optional>
#include <vector>

#include "zsim.h"

namespace zsim {

class HostIoRx {
public:
    /* Descriptor codes of deliver_codes. */
    enum Code : unsigned { Middle = 0, First = 1, Last = 2, FirstLast = 3 };
    struct Coded {
        Code code;
        std::uint16_t length;
    };
    /* An event-queue entry to post after a delivery. */
    struct Event {
        unsigned queue;
        std::uint32_t word0, word1;
    };
    /* The interworking receive header of a frame (all fields big-endian in chip memory). */
    struct IwHeader {
        std::uint16_t flow = 0, second_flow = 0, iw_port = 0, value = 0, channel_offset = 0;
        std::uint8_t interface = 0, phy = 255, flags = 0, continuation = 0;
        std::uint16_t extra = 0;
    };
    /* One frame for an interworking host channel. */
    struct IwFrame {
        unsigned fifo;                       /* pool FIFO the descriptors come from */
        std::vector<std::uint16_t> segments; /* bytes of each buffer (the first: after the header) */
        IwHeader header;
        std::uint32_t frame_flags = 0;       /* word +12 (of the paired descriptor for a matrix frame) */
        std::uint32_t info_bits = 0;         /* extra word +8 bits of the first descriptor (time stamp, ...) */
        bool matrix = false;                 /* link segments 2.. as a matrix pair */
    };

    explicit HostIoRx(Chip &chip) : chip_(chip) {}

    /* ---- indirect receive rings ---- */
    unsigned add_ring(unsigned bus, std::uint32_t address, unsigned size, unsigned buffer_size);
    bool deliver(unsigned ring, unsigned bytes, std::optional<Event> event = std::nullopt);
    bool deliver_codes(unsigned ring, const std::vector<Coded> &codes);
    unsigned drops(unsigned ring) const { return rings_.at(ring).drops; }
    unsigned next(unsigned ring) const { return rings_.at(ring).next; }

    /* ---- interworking host channel chains on the bus of virtual bus 15 ---- */
    /* anchor: offset of the channel's anchor descriptor; waiting: bus address
       of its waiting count on waiting_bus; data_offset: where the data start
       in a buffer, behind the 16-byte header (the buffer start is aligned
       down to `gap`). */
    unsigned add_chain(unsigned bus, std::uint32_t anchor, unsigned waiting_bus, std::uint32_t waiting,
                       std::uint32_t gap, std::uint32_t data_offset = 16);
    bool chain(unsigned channel, const IwFrame &frame, std::optional<Event> event = std::nullopt);
    unsigned chain_drops(unsigned channel) const { return chains_.at(channel).drops; }

    /* ---- Frame Relay receive chains on the bus of virtual bus 15 ---- */
    /* anchor: offset of the channel's first descriptor; fifo: the pool FIFO
       of its descriptors; count: bus address of its 16-bit waiting count on
       count_bus. */
    unsigned add_direct(unsigned bus, std::uint32_t anchor, unsigned fifo, unsigned count_bus, std::uint32_t count);
    bool direct(unsigned channel, const std::vector<std::uint16_t> &segments);

private:
    struct Ring {
        unsigned bus;
        std::uint32_t address;
        unsigned size, buffer_size, next = 0, drops = 0;
    };
    struct Chain {
        unsigned bus;
        std::uint32_t tail; /* the descriptor whose link the next frame goes behind */
        unsigned waiting_bus;
        std::uint32_t waiting, gap, data_offset;
        unsigned drops = 0;
    };
    struct Direct {
        unsigned bus;
        std::uint32_t tail; /* the descriptor the next frame is linked behind */
        unsigned fifo, count_bus;
        std::uint32_t count;
    };
    std::uint32_t word(unsigned bus, std::uint32_t address);
    void set_word(unsigned bus, std::uint32_t address, std::uint32_t value);
    bool write_codes(Ring &r, const std::vector<Coded> &codes);

    Chip &chip_;
    std::vector<Ring> rings_;
    std::vector<Chain> chains_;
    std::vector<Direct> directs_;
    /* Kept between frames so a delivery allocates nothing once they have
       grown to the longest frame. */
    std::vector<Coded> codes_;
    std::vector<std::uint32_t> bds_;
    std::vector<std::uint32_t> controls_;
};

} // namespace zsim

#endif
