/*
 * The firmware's header-compression units, as far as the host sees them.
 * No register of their own: they serve host commands of the TGU model's
 * host-command engine and find their tables through the thread arbiter's
 * base registers, as the packet engines do (so only after the commit has
 * written them):
 *
 *   0x7A000000 | kind << 20 | index   ROHC: compressor (kind 1, TA 280, 256
 *                                     bytes each) or decompressor (kind 2,
 *                                     TA 282, 128 bytes) let go: word 0 of its
 *                                     record is cleared
 *   0x7E000000 | kind << 20 | index   IPHC: the same
 *   0x76000000 | index                a header-compression aggregation's
 *                                     delete: bit 22 of the control word of
 *                                     FIWT entry `index` (TA 193) is set and
 *                                     word 0 of each entry of its pseudoflow
 *                                     block (FIWT bytes 52, 56) cleared; a
 *                                     PDCP aggregation's (type code 20) and
 *                                     the PDCP types 1-19 are zsim_pdcp's
 *
 * Each command is logged when it finishes; its answer comes from its
 * responder: release() for 0x7A/0x7E (steps: microseconds of virtual time,
 * every command counted on its own, so several can be pending), delete_answer()
 * for 0x76. A table the thread arbiter does not point to (yet) is left alone.
 *
 *     hc.release().answer_after(5);  // the firmware lets go 5 us after each command
 *     hc.delete_answer().never();     // an aggregation delete is never answered
 *
 * Decompression events (class 49): decompression_event(q, group, cid) posts
 * {class 49, group in bits 15-0 and the CID in bits 31-16 of the data word}
 * to event queue q.
 */
#ifndef ZSIM_HC_H
#define ZSIM_HC_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class HeaderCompression : public Block {
public:
    static constexpr std::uint32_t kRohc = 0x7A000000u;
    static constexpr std::uint32_t kIphc = 0x7E000000u;
    static constexpr std::uint32_t kDelete = 0x76000000u;
    static constexpr std::uint32_t kFiwtBase = 193;    /* TA base register of the FIWT */
    static constexpr std::uint32_t kCompressors = 280; /* TA base registers of the ROHC/IPHC tables */
    static constexpr std::uint32_t kDecompressors = 282;
    static constexpr std::uint32_t kDeleted = 1u << 22; /* FIWT control word: the delete is taken */
    static constexpr unsigned kEventClass = 49;

    struct Command {
        std::uint32_t command; /* bit 31 clear */
        std::uint32_t data;
    };

    explicit HeaderCompression(Chip &chip);

    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    Responder &release() { return release_; }
    Responder &delete_answer() { return delete_; }

    /* ---- firmware side ---- */
    void decompression_event(unsigned q, std::uint32_t group, std::uint32_t cid);

    /* ---- inspection ---- */
    const std::vector<Command> &commands() const { return log_; }

private:
    void serve(std::uint32_t command, std::uint32_t data);
    void let_go(std::uint32_t table, std::uint32_t size, std::uint32_t index);
    void take_delete(std::uint32_t index);
    /* The chip address a TA base register holds (its bus code taken off), 0 when unset. */
    std::uint32_t table(unsigned reg) const;
    int bus_of(std::uint32_t address) const;

    Responder release_{};
    Responder delete_{};
    std::vector<Responder> pending_; /* release answers counting down */
    std::vector<Command> log_;
    std::uint64_t last_us_ = 0;
};

} // namespace zsim

#endif
