/*
 * PDCP aggregations (type 25): the shadow of the FIWT and extended FIWT
 * entries, create, modify, the delete's hand-over to the firmware and the
 * restore of the release chain (see zvi_iw_pdcp.h).
 */
#define ZVI_SOURCE "../sources/iw/pdcp/zvi_iw_pdcp"
#include "core/zvi_status.h"

#include "iw/pdcp/zvi_iw_pdcp.h"

#include <algorithm>
#include <optional>

#include "core/scheduler/zvi_sw_ts.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "iw/core/zvi_iw_global.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/rohc/zvi_iw_rohc.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

namespace nm = zvi::names;
namespace pf = zvi::pdcp::fiwt;
namespace px = zvi::pdcp::ext;
namespace ph = zvi::pdcp::header;
using zvi::pdcp::half;
using zvi::pdcp::pdcp_entry;
using zvi::pdcp::set_half;

/* An entry the release chain holds (its dummy included) is type 25 with this
   mark on its type word, so no call on the deleted handle reaches it. */
constexpr ZV_U32 kReleased = ZVI_PDCP_RELEASED;
constexpr ZV_U32 kRefused = 0x2000014u;      /* prefix mode, overflow pool, input port */
// Modify strips these bits before it passes the command to the common modify, and refuses a
// tester's command that carries one of them.
constexpr ZV_U32 kPdcpBits = 0x001DFE00u;    /* what the common modify does not see */
constexpr ZV_U32 kTimerMsPerSecond = 1000;
// Stands in half-words 36 and 40 of the extended image where there is no sequence number yet. It
// lies above 0xFFF, the largest 12-bit number, so it can't be taken for a real one.
constexpr ZV_U32 kNoSn = 0x8000u;
constexpr ZV_U32 kSignalingGuard = 0x7FFFu;
// Floor for the caller's window_guard: 0 and 1 are both written as 2.
constexpr ZV_U32 kMinGuard = 2;
constexpr ZV_U32 kRohcCompressorClass = ZVI_HANDLE_ROHC, kRohcCompressorSubtype = 1;

/* Handover flag bits. */
constexpr ZV_U32 kHoTimer = 0x1, kHoHold = 0x2, kHoStep = 0x4, kHoMerge = 0x8, kHoMerge2 = 0x10, kHoStep2 = 0x20;

// The offset must be a multiple of 4, since it also picks the image word: byte 28 takes w[7].
// Image and entry share their offsets, and the entry is big-endian.
void copy_word(uintptr_t entry, const ZVI_fiwt_image &img, ZV_U32 byte)
{
    zvl_be_store32(entry + byte, img.w[byte / 4]);
}
void copy_half(uintptr_t entry, const ZVI_fiwt_image &img, ZV_U32 byte)
{
    zvl_be_store16(entry + byte, static_cast<ZV_U16>(half(img, byte)));
}

// Signaling is tested first, so it gives 5 bits even when the 12-bit flag is set. The result is
// the shift that puts hfn above sn in the count.
ZV_U32 sn_bits(ZV_U32 mode)
{
    return mode & pf::kSignaling ? 5 : mode & pf::kSn12 ? 12 : 7;
}
// Cuts a full count down to its sequence number: 0x12345 gives 0x345 with 12 bits and 0x45 with 7.
ZV_U32 sn_mask(ZV_U32 mode) { return mode & pf::kSn12 ? 0xFFFu : 0x7Fu; }

const ZVI_iw_gtp_pdcp_group_stats *groups_of(ZV_U32 chip)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g ? g->gtp_pdcp_group_stats : nullptr;
}

/* A statistics group the aggregation may name: class 43, its index a group
   in use. */
ZV_status group_check(ZV_handle group)
{
    // No group is a valid choice; the shadow then clears the group's flag.
    if (group == 0)
        return ZV_OK;
    // Class and subtype come before the index, because the index of another kind of handle counts
    // other objects and must not reach the groups array.
    if (zvi::handle_class(group) != ZVI_HANDLE_GTP_PDCP_STATS || zvi::handle_subtype(group) != ZVI_GTP_PDCP_SUBTYPE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_iw_gtp_pdcp_group_stats *b = groups_of(zvi::handle_chip(group));
    const ZV_U32 index = zvi::handle_index(group);
    // The order matters: the block, its array and the range are tested before the group's flags
    // are read.
    if (!b || !b->groups || index >= b->count || !(b->groups[index].flags & 1))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

/* The groups joined so far left again unless kept. */
class GroupsHold {
public:
    explicit GroupsHold(ZVI_iw_flow_agg_entry &e) : e_(e) {}
    // A copy taken before keep() would have its own kept_ still false, and its destructor would
    // leave groups the original had kept.
    GroupsHold(const GroupsHold &) = delete;
    GroupsHold &operator=(const GroupsHold &) = delete;
    // Covers the early returns of the create. If the second join fails, slot 1 is still 0, so only
    // the group in slot 0 is left again.
    ~GroupsHold()
    {
        if (kept_)
            return;
        for (ZV_U32 &g : e_.group_stats)
            if (g) {
                (void)ZVI_IwGtpPdcpGroupStatsRemove(g);
                // Cleared so that the entry does not go on naming a group it has left.
                g = 0;
            }
    }
    void keep() { kept_ = true; }

private:
    ZVI_iw_flow_agg_entry &e_;
    bool kept_ = false;
};

/* The ROHC compressor FIWT word 28 names (index << 14; 0 for none), as a
   name in the ledger. A bearer's entry takes the new name before it changes
   and drops the old one only once it keeps the new one (a Retarget), so a
   refusal between them leaves the ledger as it was. */
std::optional<nm::Object> compressor_name(ZV_U32 word28)
{
    // Undoes the shift compressor_step applies: index 3 is stored as 0xC000, and 0xC000 >> 14 is 3
    // again.
    const ZV_U32 index = word28 >> 14;
    return index == 0 ? std::nullopt : std::optional<nm::Object>{nm::of(nm::kind_rohc_compressor, index)};
}

/* Step 3 of the shadow: what only a create sets. */
ZV_status create_part(ZV_U32 chip, const ZV_iw_agg_pdcp &c, ZVI_fiwt_image &f, ZVI_fiwt_image &x)
{
    // A create needs the handover block even with no flag set, since the guard and the queue node
    // are read from it as well.
    const ZV_iw_agg_pdcp_ho_ext *ho = c.handover;
    if (!ho)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const bool U = c.mode & ZV_PDCP_MODE_UPLINK, S = c.mode & ZV_PDCP_MODE_SIGNALING, L = c.mode & ZV_PDCP_MODE_SN12,
               D = c.mode & ZV_PDCP_MODE_WINDOW;
    // A working copy: flags whose value is zero are dropped from it. The signaling check further
    // down reads ho->flags instead, so there a timer flag is refused even with a zero timer_value.
    ZV_U32 h = ho->flags;
    // A reference into the image. Bits are only ORed in, so what the image already holds in this
    // word stays.
    ZV_U32 &mode = f.w[pf::Mode::offset / 4];
    if (!S) {
        if (ho->timer_value == 0)
            h &= ~kHoTimer;
        // One value serves both flags, so a zero hold_value drops the hold and the second step
        // flag together.
        if (ho->hold_value == 0)
            h &= ~(kHoHold | kHoStep2);
        if (ho->window_guard == 0)
            h &= ~kHoStep;
        if (ho->merge_value == 0)
            h &= ~kHoMerge;
        if (h & kHoTimer) {
            ZV_U32 rate = 0;
            // Read before the image gets any timer bit, so a failed clock read does not leave a
            // half-set timer.
            if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &rate); ZV_ERROR_P(s))
                return s;
            mode |= pf::kTimer;
            x.w[0] = x.w[1] = 0;
            // Half-word 12, set next, counts in units of 65536 ticks: a rate of 100000000 and a
            // timer_ms of 500 make 50000000 ticks, stored as 762. A saturated tick count is stored
            // as 0xFFFF.
            set_half(x, 8, ho->timer_value);
            /* The tick count saturates (a long timer waits as long as the
               half-word can say), never wraps to a short one. */
            set_half(x, 12, zvi_32x32_32(rate, ho->timer_ms, kTimerMsPerSecond) >> 16);
        }
        // Hold wins: when it is set, the step and merge flags have no effect, as their branch is
        // the else of this one.
        if (h & kHoHold) {
            set_half(f, 44, ho->hold_value);
            set_half(x, 36, kNoSn);
            x.w[24 / 4] = x.w[28 / 4] = 0;
        } else if (h & (kHoStep | kHoMerge | kHoMerge2 | kHoStep2)) {
            // A step flag sets the timer and kFlag40 bits. Without a step, kHoMerge alone sets
            // kFlag20, while kHoMerge2, alone or with kHoMerge, sets no mode bit here.
            if (h & (kHoStep | kHoStep2))
                mode |= pf::kTimer | pf::kFlag40;
            else if (!(h & kHoMerge2))
                mode |= pf::kFlag20;
            // With only merge flags left hold_value may be zero, and that zero is then written.
            set_half(f, 44, ho->hold_value);
            set_half(x, 40, kNoSn);
            set_half(x, 36, kNoSn);
            // Words 56 and 60 also carry the addresses and UDP ports in the other layout (see
            // ext_write). The ports are set after create_part returns, so this clearing does not
            // lose them.
            for (ZV_U32 b : {24u, 28u, 56u, 60u, 0u, 4u, 16u})
                x.w[b / 4] = 0;
            set_half(x, 10, 0);
            // The timer branch uses half-words 8 and 12 too. When both apply, step_value replaces
            // the tick count, and with a merge flag merge_value replaces timer_value.
            set_half(x, 12, ho->step_value);
            if (h & (kHoMerge | kHoMerge2))
                set_half(x, 8, ho->merge_value);
        } else {
            // No hold, step or merge is left, so kFlag20 is set; a handover with only a timer ends
            // up with kTimer and kFlag20.
            mode |= pf::kFlag20;
        }
        // Without the window mode an uplink takes the caller's size; with it, the fixed size at
        // the end of this function goes into the same half-word.
        if (U && !D)
            set_half(x, 38, ho->uplink_window);
    }
    // Provisional for signaling, which replaces it with kSignalingGuard below.
    set_half(f, 32, std::max(ho->window_guard, kMinGuard));
    set_half(f, 46, 0);
    set_half(f, 34, 0);
    f.w[36 / 4] = f.w[40 / 4] = 0;
    if (!U)
        x.w[px::Expected::offset / 4] = 0;
    // The same condition picks the layout in ext_write. An uplink that is not signaling uses the
    // bytes from 38 on for its window and sequence number, so the template must not be put there.
    if (!U || S) {
        for (ZV_U32 k = 0; k < 7; k++)
            set_half(x, px::kTemplate + 2 * k, c.ip_udp_template[k]);
        x.w[px::Source::offset / 4] = c.ip_source;
        x.w[px::Destination::offset / 4] = c.ip_destination;
    }
    ZV_U32 fbp = 0, pool_fbp = 0;
    if (ZV_status s = ZVI_PdcpGetFbpDbt(ho->qnode, &fbp, &pool_fbp); ZV_ERROR_P(s))
        return s;
    // The low eight bits of the pool's value go into mode bits 2 to 9: 5 is ORed in as 0x14.
    mode |= (pool_fbp & 0xFF) << 2;
    pf::Options::queue_fbp.set(f.w, fbp);
    const ZVI_token_thread_registry *token = zvi::find<zvi::slot::TokenThread>(chip);
    if (!token)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The pool's FIFO starts at bit 10 and the direction's FIFO at bit 4: pool FIFO 1 with FIFO 3
    // gives 0x430.
    pf::Token::token.set(f.w, ZV_U32{token->pool_fifo} << 10 | ZV_U32{U ? token->fifo2 : token->fifo1} << 4);
    // An insert of zero bytes is a contradiction in the configuration, so it is refused rather
    // than ignored.
    if ((c.header_options & ZV_PDCP_HEADER_IPUDP_INSERT) && c.insert_length == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The configuration's header bits are mapped one by one to the entry's own code: L2 extract
    // (2) together with IP/UDP insert (4) gives 6.
    const ZV_U32 options = (c.header_options & ZV_PDCP_HEADER_L2_EXTRACT ? 2 : 0) |
                           (c.header_options & ZV_PDCP_HEADER_IPUDP_EXTRACT ? 1 : 0) |
                           (c.header_options & ZV_PDCP_HEADER_IPUDP_INSERT ? 4 : 0);
    pf::Options::header.set(f.w, options);
    if (U)
        mode |= pf::kUplink;
    // Signaling excludes the timer, hold and step flags. The merge flags and the second step flag
    // pass but do nothing, because the handover block above was skipped. The 12-bit mode bit is
    // not set for signaling either.
    if (S) {
        if (ho->flags & (kHoTimer | kHoHold | kHoStep))
            return ZVI_ERROR(ZV_ERR_PDCP_HO_CPLANE_FORBIDDEN);
        set_half(f, 32, kSignalingGuard);
        mode |= pf::kSignaling | pf::kFlag20;
    } else if (L) {
        mode |= pf::kSn12;
    }
    mode |= pf::kAlways;
    pf::Lengths::extract.set(f.w, c.extract_length);
    pf::Lengths::insert.set(f.w, c.insert_length);
    if (U && D) {
        mode |= pf::kWindow;
        // Half of the sequence number space in each case: 5 bits give 32 numbers and a window of
        // 16, 12 bits give 4096 and 2048, 7 bits give 128 and 64.
        set_half(x, 38, S ? 16 : L ? 2048 : 64);
    }
    return ZV_OK;
}

/* The ROHC module's note of the aggregation a compressor feeds. */
ZV_status compressor_step(ZV_U32 chip, const ZV_iw_agg_pdcp &c, ZVI_fiwt_image &f, ZV_U32 index)
{
    // On a create the mode comes from create_part, on a modify from the live entry. Either way it
    // must be in the image before this step runs.
    const ZV_U32 mode = f.w[pf::Mode::offset / 4];
    if (mode & pf::kSignaling)
        return ZV_OK;
    if (c.compressor != 0 && (zvi::handle_class(c.compressor) != kRohcCompressorClass ||
                              zvi::handle_subtype(c.compressor) != kRohcCompressorSubtype))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 compressor = zvi::handle_index(c.compressor);
    const ZVI_rohc_module *rohc = zvi::find<zvi::slot::Rohc>(chip);
    /* The entry names the compressor from now on: one that exists. */
    if (compressor != 0 && rohc && rohc->system &&
        (zvi::handle_chip(c.compressor) != chip || !zvi::hc::objects_in_use(rohc->system->compressors, compressor)))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Set for both directions, but only a downlink goes on to tell the ROHC module which
    // aggregation feeds the compressor.
    f.w[pf::Compressor::offset / 4] = compressor << 14;
    // An uplink or an aggregation without a compressor is done here, but a named compressor still
    // needs a ROHC module on the chip.
    if ((mode & pf::kUplink) || compressor == 0)
        return compressor != 0 && !rohc ? ZVI_ERROR(ZV_ERR_HANDLE) : ZV_status{ZV_OK};
    if (!rohc || !rohc->pdcp)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The module's refusal becomes the result of the shadow, so the caller returns before it
    // writes the compressor word to the entry.
    return rohc->pdcp(chip, compressor, index);
}

/* What ZV_IwFlowAggregationCreate asks of type 25. */
ZV_status common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_pdcp *>(config);
    ZVI_CommonFiwtShared(r, c);
    c->iw_port = r.iw_port;
    c->err_pkt_mode = r.err_pkt_mode;
    return ZV_OK;
}

// A restore that fails also fails the create: no pool is chosen then.
ZV_status index(ZV_U32 chip, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    /* Released aggregations go back to their pools before a new one is taken. */
    if (ZV_status s = ZVI_IwPdcpFlowAggsRestore(chip); ZV_ERROR_P(s))
        return s;
    *selector = static_cast<const ZV_iw_agg_pdcp *>(config)->pool_selector;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

// Adapts the type table's signature to ZVI_IwPdcpFlowAggCreate, which needs neither the enhanced
// image nor the common values.
ZV_status create(ZV_U32 chip, ZV_handle *aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext, ZVI_fiwt_image *,
                 void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwPdcpFlowAggCreate(chip, *aggregation, fiwt, ext, static_cast<const ZV_iw_agg_pdcp *>(config), command);
}

ZV_status tester_common(const void *config, ZVI_common_fiwt *c)
{
    // The tester has its own configuration struct, so it can't share the function above although
    // the steps are the same.
    const auto &r = *static_cast<const ZV_iw_agg_pdcp_tester *>(config);
    ZVI_CommonFiwtShared(r, c);
    c->iw_port = r.iw_port;
    c->err_pkt_mode = r.err_pkt_mode;
    return ZV_OK;
}

ZV_status tester_create(ZV_U32 chip, ZV_handle *aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                        ZVI_fiwt_image *, void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwPdcpTesterFlowAggCreate(chip, *aggregation, fiwt, ext,
                                         static_cast<const ZV_iw_agg_pdcp_tester *>(config), command);
}

constexpr ZVI_flow_agg_type_ops kPdcpOps = {common, index, create, nullptr};
constexpr ZVI_flow_agg_type_ops kTesterOps = {tester_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_pdcp_tester>, tester_create, nullptr};

/* The extended entry as a create writes it. */
void ext_write(uintptr_t x, const ZVI_fiwt_image &img, ZV_U32 mode)
{
    // Direction and signaling choose between two layouts of the bytes from 38 on. The two
    // conditions below are exact opposites, so one of the blocks runs and never both.
    const bool U = mode & pf::kUplink, S = mode & pf::kSignaling;
    for (ZV_U32 b : {0u, 4u})
        copy_word(x, img, b);
    copy_half(x, img, 8);
    // Written as zero whatever the image holds, as is word 16 below.
    zvl_be_store16(x + 10, 0);
    copy_half(x, img, 12);
    if (!U)
        zvl_be_store16(x + 14, 0);
    px::Word16::store(x, 0);
    for (ZV_U32 b : {20u, 24u, 28u, 32u})
        copy_word(x, img, b);
    copy_half(x, img, 36);
    // Uplink data: the window size in 38, the sequence number in 40.
    if (U && !S) {
        copy_half(x, img, 38);
        copy_half(x, img, 40);
        for (ZV_U32 b : {56u, 60u})
            copy_word(x, img, b);
    }
    if (!U || S) {
        // The seven template half-words sit at 38 to 50; the address words and the two UDP ports
        // follow.
        for (ZV_U32 b = 38; b < 52; b += 2)
            copy_half(x, img, b);
        for (ZV_U32 b : {52u, 56u})
            copy_word(x, img, b);
        copy_half(x, img, 60);
        copy_half(x, img, 62);
    }
}

/* Host command 16: the handover values of a modify. */
ZV_status handover_entry(ZV_handle aggregation, ZV_U32 command, const ZV_iw_agg_pdcp_ho_ext &ho)
{
    // The record is big-endian and built by hand. Twelve bytes are filled and the last four stay
    // zero.
    ZV_U8 bytes[16] = {};
    // Keeps the low 16 bits of a value. Command 0x00020001 goes out in two halves as the bytes 00
    // 02 00 01.
    const auto put16 = [&](ZV_U32 at, ZV_U32 v) {
        bytes[at] = static_cast<ZV_U8>(v >> 8);
        bytes[at + 1] = static_cast<ZV_U8>(v);
    };
    put16(0, command >> 16);
    put16(2, command);
    put16(4, ho.timer_value);
    put16(6, ho.window_guard);
    put16(8, ho.hold_value);
    put16(10, ho.merge_value);
    ZV_cmd_pdcp_ho cmd{};
    cmd.type = ZV_PDCP_HO_CMD_MODIFY;
    cmd.aggregation = aggregation;
    // Points into this function's stack, so the record is valid only while the call below runs.
    cmd.entry.record = bytes;
    return ZVI_IwPdcpHostCommand(&cmd);
}

/* The index of an aggregation the release chain may hold: an index of the
   pools whose entry is a released PDCP aggregation (the dummy included). */
bool chain_index(ZV_U32 chip, ZV_U32 index, ZV_handle *h)
{
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (!max || index < ZVI_FLOW_AGG_RESERVED)
        return false;
    // The two pools share one index range. With max_aggs 1000 and max_ext_aggs 500, the first 1000
    // indices after the reserved ones belong to the first class and the next 500 to the second.
    const ZV_U32 first_end = ZV_U32{max->max_aggs} + ZVI_FLOW_AGG_RESERVED;
    if (index >= first_end + max->max_ext_aggs)
        return false;
    const ZV_U32 cls = index < first_end ? ZVI_HANDLE_IW_FLOW_AGG : ZVI_HANDLE_IW_FLOW_AGG_2;
    *h = zvi::handle_make(cls, ZVI_FLOW_AGG_TYPE_PDCP, chip, index);
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(*h);
    // The type must match exactly, mark included, so an aggregation still in use is never taken
    // for a chain node, even if a link leads to it.
    return e && e->taken && (e->state & ZVI_FLOW_AGG_STATE_IN_USE) && e->type == (ZVI_FLOW_AGG_TYPE_PDCP | kReleased);
}

} // namespace

extern "C" {

// Fills the two images and writes no entry itself, so a refusal leaves the entry's words alone.
// The command bits choose the fields; create adds the part that can't be modified later. The
// caller must hold the global lock.
ZV_status ZVI_IwPdcpSpecificShadow(ZV_U32 chip, ZV_U32 command, const ZV_iw_agg_pdcp *config, ZVI_fiwt_image *fiwt,
                                   ZVI_fiwt_image *ext, ZV_U32 index, bool create)
{
    if (!ZVI_RegistryGlobalLockGet() || !zvi::find<zvi::slot::Pdcp>(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_iw_agg_pdcp &c = *config;
    ZVI_fiwt_image &f = *fiwt;
    ZVI_fiwt_image &x = *ext;
    if (command & ZV_PDCP_CMD_BYTE_21)
        pf::Lengths::byte_21.set(f.w, c.byte_21);
    // Comes first because it sets the mode bits that the compressor step and the count arithmetic
    // below depend on.
    if (create)
        if (ZV_status s = create_part(chip, c, f, x); ZV_ERROR_P(s))
            return s;
    f.w[pf::Word48::offset / 4] = 0;
    if (command & ZV_PDCP_CMD_COMPRESSOR)
        if (ZV_status s = compressor_step(chip, c, f, index); ZV_ERROR_P(s))
            return s;
    const struct {
        ZV_U32 bit;
        ZV_handle group;
        ZV_U32 at;
        zvl::Bits<pf::Options> flag;
    } groups[] = {{ZV_PDCP_CMD_GROUP_A, c.group_stats_a, 56, pf::Options::group_a},
                  {ZV_PDCP_CMD_GROUP_B, c.group_stats_b, 58, pf::Options::group_b}};
    for (const auto &g : groups) {
        if (!(command & g.bit))
            continue;
        if (ZV_status s = group_check(g.group); ZV_ERROR_P(s))
            return s;
        // With no group the old identifier stays in the half-word; the cleared flag alone says
        // that there is none.
        if (g.group)
            set_half(f, g.at, g.group & 0xFFFF);
        g.flag.set(f.w, g.group ? 1 : 0);
    }
    if (command & ZV_PDCP_CMD_UDP_PORTS) {
        set_half(x, 60, c.udp_source);
        set_half(x, 62, c.udp_destination);
    }
    const ZV_U32 mode = f.w[pf::Mode::offset / 4];
    ZV_U32 &count = f.w[pf::Count::offset / 4];
    if (command & ZV_PDCP_CMD_EXPECTED_COUNT) {
        if (!c.handover)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        const ZV_U32 expected = c.handover->expected_count;
        x.w[px::Expected::offset / 4] = expected;
        // The window mode keeps the count before the expected one. With 12 bits, expected 0x1005
        // gives count 0x1004, and an uplink that is not signaling gets 0x005 in half-word 40. An
        // expected count of 0 wraps to 0xFFFFFFFF.
        if (mode & pf::kWindow)
            count = expected - 1;
        if ((mode & pf::kUplink) && !(mode & pf::kSignaling))
            set_half(x, 40, expected & sn_mask(mode));
    }
    if (command & ZV_PDCP_CMD_COUNT) {
        // Overrides the count derived from expected_count when both bits are set. With 12 bits,
        // hfn 2 and sn 5 give 0x2005; a windowed uplink then stores 0x2004 and 0x004. sn must fit
        // its bits, or it would run into hfn.
        count = c.hfn << sn_bits(mode) | c.sn;
        if ((mode & pf::kUplink) && (mode & pf::kWindow)) {
            count--;
            set_half(x, 40, count & sn_mask(mode));
        }
    }
    if (command & ZV_PDCP_CMD_EXT_WORD_20)
        x.w[px::Word20::offset / 4] = c.ext_word_20;
    return ZV_OK;
}

// Builds the images and checks both entry addresses before it changes anything. Then come the
// ledger, the record, the groups, both entries and last the binding. The two guards undo the
// ledger and group steps if a later one fails.
ZV_status ZVI_IwPdcpFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                  const ZV_iw_agg_pdcp *config, ZV_U32 /*command*/)
{
    const ZV_U32 index = zvi::handle_index(aggregation);
    if (ZV_status s = ZVI_IwPdcpSpecificShadow(chip, ZVI_FLOW_AGG_ALL, config, fiwt, ext, index, true);
        ZV_ERROR_P(s))
        return s;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* Checked before anything is written. */
    if (!x)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    const ZV_iw_agg_pdcp &c = *config;
    nm::Retarget compressor(chip, nm::of_handle(aggregation), std::nullopt,
                            compressor_name(fiwt->w[pf::Compressor::offset / 4]));
    if (ZV_status s = compressor.take(ZVI_SITE); ZV_ERROR_P(s))
        return s;
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->binding = -1;
    e->type = ZVI_FLOW_AGG_TYPE_PDCP;
    e->mtu = c.mtu;
    e->tag = c.tag;
    e->iw_port = c.iw_port;
    e->fbp_drop_threshold = c.fbp_drop_threshold;
    GroupsHold groups(*e);
    const ZV_handle wanted[2] = {c.group_stats_a, c.group_stats_b};
    for (ZV_U32 k = 0; k < 2; k++) {
        // A slot is zero until its join has succeeded, so the undo can't leave a group that was
        // never joined.
        e->group_stats[k] = 0;
        if (!wanted[k])
            continue;
        if (ZV_status s = ZVI_IwGtpPdcpGroupStatsAdd(wanted[k]); ZV_ERROR_P(s))
            return s;
        e->group_stats[k] = wanted[k];
    }
    const ZVI_fiwt_image &f = *fiwt;
    // Words 0 and 52 are not in the list: this function does not write them.
    for (ZV_U32 b : {4u, 8u, 12u, 16u, 20u, 24u, 28u, 32u, 36u, 40u, 44u, 48u, 56u})
        copy_word(entry, f, b);
    pf::Word60::store(entry, 0);
    e->delete_cb = ZVI_IwPdcpFlowAggDelete;
    e->modify_cb = ZVI_IwPdcpFlowAggModify;
    // The record keeps its own copy of these two words. Modify refreshes the prefix word when it
    // changes byte_21.
    e->fiwt_mode = f.w[pf::Mode::offset / 4];
    e->fiwt_prefix_word = f.w[pf::Lengths::offset / 4];
    ext_write(x, *ext, f.w[pf::Mode::offset / 4]);
    // Last of the steps that can fail; only after it are the groups and the compressor's name
    // kept.
    if (ZV_status s = ZVI_IwFiwtBindingCreate(aggregation, c.txfunc, ZVI_FLOW_AGG_TYPE_PDCP, chip);
        ZV_ERROR_P(s))
        return s;
    groups.keep();
    compressor.keep();
    return ZV_OK;
}

ZV_status ZVI_IwPdcpFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                  ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                  ZV_U32 binding_command, ZV_U32 command)
{
    if (command & kRefused)
        return ZVI_ERROR(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
    // Decided before config is cast, since the PDCP struct would misread a tester's record.
    if (zvi::handle_subtype(aggregation) == ZV_IW_FLOW_AGG_PDCP_TESTER) {
        /* A tester's record is laid out otherwise after its common part:
           only the common fields change. */
        if (command & (kPdcpBits | ZV_PDCP_CMD_HANDOVER))
            return ZVI_ERROR(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
        return ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command);
    }
    const auto &c = *static_cast<const ZV_iw_agg_pdcp *>(config);
    // Tested up front because the handover is sent at the very end, when the entry has already
    // changed.
    if ((command & ZV_PDCP_CMD_HANDOVER) && !c.handover)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_iw_flow_agg_entry *e = pdcp_entry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (!x)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    ZVI_fiwt_image &f = *fiwt;
    // The shadow works on the live values: it needs the present mode to place the counts, and bits
    // the command does not touch must come back unchanged.
    for (ZV_U32 b : {pf::Mode::offset, pf::Lengths::offset, pf::Compressor::offset})
        f.w[b / 4] = zvl_be_load32(entry + b);
    pf::Options::half.set(f.w, pf::Options::half.load(entry));
    f.w[pf::Count::offset / 4] = pf::Count::load(entry);
    const ZV_U32 index = zvi::handle_index(aggregation);
    // With create false the mode stays the entry's own, and a refusal here comes before this
    // function has changed the entry.
    if (ZV_status s = ZVI_IwPdcpSpecificShadow(chip, command, &c, fiwt, ext, index, false);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s =
            ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command & ~kPdcpBits);
        ZV_ERROR_P(s))
        return s;
    // The old name is read from the live entry and the new one from the image, so this must stand
    // before the compressor word is written.
    nm::Retarget compressor(chip, nm::of_handle(aggregation),
                            compressor_name(zvl_be_load32(entry + pf::Compressor::offset)),
                            compressor_name(f.w[pf::Compressor::offset / 4]));
    if (command & ZV_PDCP_CMD_COMPRESSOR)
        if (ZV_status s = compressor.take(ZVI_SITE); ZV_ERROR_P(s))
            return s;

    // The writes this function makes itself to either entry lie between open() and close(). The
    // common modify runs before, the handover command after.
    zvi::FlowAggDisabled window(aggregation, *e, entry);
    if (ZV_status s = window.open(); ZV_ERROR_P(s))
        return s;
    const ZV_U32 mode = f.w[pf::Mode::offset / 4];
    if (command & ZV_PDCP_CMD_BYTE_21) {
        pf::Lengths::byte_21.update(entry, pf::Lengths::byte_21.get(f.w));
        e->fiwt_prefix_word = pf::Lengths::load(entry);
    }
    if (command & ZV_PDCP_CMD_COMPRESSOR) {
        copy_word(entry, f, pf::Compressor::offset);
        // The entry names the new compressor from here on, so a later failure must not bring the
        // old name back.
        compressor.keep();
    }
    if (command & ZV_PDCP_CMD_EXPECTED_COUNT) {
        copy_word(x, *ext, px::Expected::offset);
        copy_half(x, *ext, 40);
        if (mode & pf::kWindow)
            copy_word(entry, f, pf::Count::offset);
    }
    if (command & ZV_PDCP_CMD_COUNT) {
        copy_word(entry, f, pf::Count::offset);
        // Half-word 40 follows the count only in the case where the shadow computed it.
        if ((mode & pf::kUplink) && (mode & pf::kWindow))
            copy_half(x, *ext, 40);
    }
    if (command & ZV_PDCP_CMD_UDP_PORTS) {
        copy_half(x, *ext, 60);
        copy_half(x, *ext, 62);
    }
    const struct {
        ZV_U32 bit;
        ZV_handle wanted;
        ZV_U32 at;
        // A reference into the record, so the assignment at the end of the loop updates the
        // aggregation's own group.
        ZV_U32 &slot;
    } groups[] = {{ZV_PDCP_CMD_GROUP_A, c.group_stats_a, 56, e->group_stats[0]},
                  {ZV_PDCP_CMD_GROUP_B, c.group_stats_b, 58, e->group_stats[1]}};
    for (const auto &g : groups) {
        if (!(command & g.bit) || g.wanted == g.slot)
            continue;
        if (g.wanted) {
            // The new group is joined before the old one is left: if the join fails, the entry and
            // the record still name the old group.
            if (ZV_status s = ZVI_IwGtpPdcpGroupStatsAdd(g.wanted); ZV_ERROR_P(s))
                return s;
            copy_half(entry, f, g.at);
        }
        pf::Options::half.update(entry, pf::Options::half.get(f.w));
        if (g.slot)
            (void)ZVI_IwGtpPdcpGroupStatsRemove(g.slot);
        g.slot = g.wanted;
    }
    if (command & ZV_PDCP_CMD_EXT_WORD_20)
        copy_word(x, *ext, px::Word20::offset);
    if (ZV_status s = window.close(); ZV_ERROR_P(s))
        return s;
    // Goes to the firmware only once the entry is complete and close() has succeeded.
    if (command & ZV_PDCP_CMD_HANDOVER)
        return handover_entry(aggregation, command, *c.handover);
    return ZV_OK;
}

/* The release command goes first, before the delete removes the statistics
   groups, the FBP threshold and the private policer: a refused command
   leaves the aggregation whole. */
ZV_status ZVI_IwPdcpFlowAggDelete(ZV_handle aggregation)
{
    // An aggregation already released no longer passes this test, so its release command is not
    // sent twice.
    if (!pdcp_entry(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    ZV_cmd_pdcp_ho cmd{};
    cmd.type = ZV_PDCP_HO_CMD_RELEASE;
    cmd.aggregation = aggregation;
    return ZVI_IwPdcpHostCommand(&cmd);
}

ZV_status ZVI_IwPdcpFlowAggRelease(ZV_handle aggregation)
{
    ZVI_iw_flow_agg_entry *e = pdcp_entry(aggregation);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* The firmware's since the delete callback's command; its index comes
       back through the release chain. */
    e->type |= kReleased;
    return ZV_OK;
}

// Walks the chain from the head through the tail and drops what the nodes name. It frees no index
// and does not move release_head, so the restore still finds the whole chain.
void ZVI_IwPdcpFlowAggsLetGo(ZV_U32 chip)
{
    const ZVI_pdcp_record *r = zvi::find<zvi::slot::Pdcp>(chip);
    if (!r || !r->area)
        return;
    ZV_U32 max = 0;
    (void)ZVI_IwGetMaxFlowAggregation(chip, &max);
    const ZV_U32 tail = ph::ReleaseTail::load(r->list_header);
    ZV_handle h = 0;
    // The node count bounds the walk, so links that form a loop can't keep it running.
    for (ZV_U32 at = r->release_head, n = 0; n <= max && chain_index(chip, at, &h); n++) {
        /* Released: the firmware no longer sends to the bearer's channel nor
           through its compressor. */
        ZVI_IwFlowAggEntry(h)->binding = -1;
        (void)nm::drop_all(chip, nm::of_handle(h));
        const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
        // The tail has been handled by now, but its link is not followed.
        if (at == tail || !entry)
            break;
        at = pf::Link::load(entry);
    }
}

// Frees the chain's nodes up to the tail, which stays as the new dummy. For A, B, C with C as
// tail, A and B go back to their pools and the head ends at C. The global lock must be held.
ZV_status ZVI_IwPdcpFlowAggsRestore(ZV_U32 chip)
{
    ZVI_pdcp_record *r = ZVI_RegistryGlobalLockGet() ? zvi::find<zvi::slot::Pdcp>(chip) : nullptr;
    if (!r || !r->area)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* What the released aggregations named goes before their indices do. */
    ZVI_IwPdcpFlowAggsLetGo(chip);
    ZV_U32 max = 0;
    (void)ZVI_IwGetMaxFlowAggregation(chip, &max);
    const ZV_U32 tail = ph::ReleaseTail::load(r->list_header);
    ZV_handle h = 0, tail_handle = 0;
    // Both ends must be valid nodes before anything is freed.
    if (!chain_index(chip, tail, &tail_handle) || !chain_index(chip, r->release_head, &h))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 n = 0; r->release_head != tail; n++) {
        const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
        // Read before the node is freed, since its entry may then be taken for a new aggregation.
        const ZV_U32 next = entry ? pf::Link::load(entry) : 0;
        ZV_handle next_handle = 0;
        if (!entry || n >= max || !chain_index(chip, next, &next_handle))
            return ZVI_ERROR(ZV_ERR_ZDRV); /* the head stays at the last good node */
        const ZV_U32 pool = zvi::handle_class(h) == ZVI_HANDLE_IW_FLOW_AGG ? 0 : 1;
        if (ZV_status s = ZVI_FreeFlowAggHandle(pool, h); ZV_ERROR_P(s))
            return s;
        // Moves only after the free has succeeded, so after a failure the next restore starts at
        // the same node.
        r->release_head = next;
        h = next_handle;
    }
    return ZV_OK;
}

// Returns null for a type that is not handled here, so the caller must test the result.
const ZVI_flow_agg_type_ops *ZVI_IwPdcpFlowAggType(ZV_U32 type)
{
    switch (type) {
    case ZVI_FLOW_AGG_TYPE_PDCP:
        return &kPdcpOps;
    case ZV_IW_FLOW_AGG_PDCP_TESTER:
        return &kTesterOps;
    default:
        return nullptr;
    }
}

} // extern "C"
