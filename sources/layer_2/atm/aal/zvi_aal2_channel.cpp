/*
 * AAL2 CPS channels: the creator the ATM channel create calls for protocol
 * 2, the channel's parameter entries, feature types 10 and 23 on it, and the
 * channel family that brings ZV_ChannelCreate of type 2 to the ATM create
 * (see zvi_aal2.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/aal/zvi_aal2_channel"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/aal/zvi_aal2_channel.h"

#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_object_calls.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_modify.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zdrv_atm_channel.h"
#include "zvl_access.h"

namespace aal2_channel {

/* The shaping record of type 3 carries the channel's weight in byte 24. */
constexpr ZV_U32 kWeightByte = 24;
// Indexed by the configuration's rx_mode and ORed into RCPT word 2: bit 5 for each mode, bit 17
// added for modes 1 and 2, bit 19 for mode 2. check() refuses an rx_mode above 2, which keeps the
// index inside the array.
constexpr ZV_U32 kRxModeBits[3] = {0x20u, 0x20020u, 0xA0020u};
// Bits 15..13 all set in word 3 of a CID table entry, the field that enabling a CID overwrites
// with its type.
constexpr ZV_U32 kCidEntryIdle = 0xE000u;
constexpr ZV_U32 kIwBackground = 1u << 10; /* receive attribute bit: the port runs the interworking background */

/* 1 when the device runs the interworking background task (an IMA group's
   is its system's). */
ZV_U32 iw_background(const ZVI_atm_create &c) { return ZVI_AtmDeviceIwBackground(c.chip, c.device); }

/* The module's part of channel `index` of a direction, made on the first use. */
ZVI_aal2_channel *channel_part(ZV_U32 chip, ZVI_aal2_record &r, ZV_U32 tx, ZV_U32 index)
{
    // The array is sized once from the direction's channel block and not resized here, so pointers
    // into it stay good. The count is set only after the allocation succeeded; a failed first use
    // can be tried again.
    if (!r.channels[tx]) {
        const zvi::ChipContext c = zvi::ChipContext::of(chip);
        const ZVI_channel_block *block = tx ? c.find<zvi::slot::TxChannels>() : c.find<zvi::slot::RxChannels>();
        if (!block || block->count == 0)
            return nullptr;
        r.channels[tx] = static_cast<ZVI_aal2_channel *>(ZVI_AtmHostAlloc(chip, block->count, sizeof(ZVI_aal2_channel)));
        if (!r.channels[tx])
            return nullptr;
        r.channel_count[tx] = block->count;
    }
    return index < r.channel_count[tx] ? &r.channels[tx][index] : nullptr;
}

} // namespace aal2_channel

// The gate by which the rest of the module reaches a CPS channel's part. The handle must decode as
// a receive or transmit channel of the AAL2 subtype, and the part itself must be in use under the
// CPS protocol; a part that only holds a switching or SSSAR creator's chain has in_use 0 and
// yields NULL.
ZVI_aal2_channel *ZVI_Aal2CpsChannel(ZV_handle channel)
{
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    if (!h || h->subtype != ZVI_ATM_PROTO_AAL2)
        return nullptr;
    ZVI_aal2_record *r = ZVI_Aal2Record(h->chip);
    const ZV_U32 tx = h->cls == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u;
    if (!r || !r->channels[tx] || h->index >= r->channel_count[tx])
        return nullptr;
    ZVI_aal2_channel *part = &r->channels[tx][h->index];
    return part->in_use && part->protocol == ZVI_ATM_PROTO_AAL2 ? part : nullptr;
}

namespace aal2_channel {

ZVI_aal2_channel *cps_of(ZV_handle channel) { return ZVI_Aal2CpsChannel(channel); }

/* Everything the configuration decides, before anything is taken (invariant 2). */
ZV_status check(const ZVI_atm_create &c, const ZVI_aal2_record &r, const ZV_ch_aal2 &cfg, const ZVI_qnode_cid &q)
{
    const bool tx = c.direction == 1;
    if (cfg.intmode > 1)
        return ZVI_ERROR(ZV_ERR_INTPERIOD_NOT_ALLOWED);
    // An interworking channel needs its queue node on the bus that carries the free-buffer-pool
    // virtual bus.
    if (cfg.iwmode == 1) {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(c.chip);
        if (!map || q.bus != ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP))
            return ZVI_ERROR(ZV_ERR_QNODE);
    }
    if (cfg.statmode != 0 && !(c.atm->modes & (tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS)))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    if (!tx) {
        if (cfg.cid_low > cfg.cid_high)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // The chip-wide limit, when set, replaces the queue node's own.
        const ZV_U32 max = r.max_cids ? r.max_cids : q.num_cids;
        // The difference is one less than the number of CIDs, hence >=: with a limit of 128, CIDs
        // 8 to 135 pass (127) and 8 to 136 are refused (128).
        if (ZV_U32{cfg.cid_high} - cfg.cid_low >= max)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        /* The entry holds max_sdu - 1: 0 would say 255. */
        if (cfg.max_sdu == 0)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        if (cfg.iwmode == 1 && !iw_background(c))
            return ZVI_ERROR(ZV_ERR_AAL2IW_NEEDS_IWBG);
        // Mode 1 makes rcpt() use one table entry beyond the CID range, which needs the record's
        // extra buffer.
        if (cfg.rx_mode > 2 || (cfg.rx_mode == 1 && !r.extra_buffer))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        return ZV_OK;
    }
    if (cfg.nstfmode == 1 && cfg.nstf_packets == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (cfg.abmode && cfg.nstfmode)
        return ZVI_ERROR(ZV_ERR_AAL2_AB_CANNOT_BE_ENABLED_WITH_NSTFMODE);
    // The timer table is required only here because tcpt() clears the channel's timer entry only
    // in this mode.
    if (cfg.timer_mode == 1) {
        if (r.timer_cu_mode != 1)
            return ZVI_ERROR(ZV_ERR_AAL2_TIMERCU_MODE);
        if (cfg.shaping_type == 0)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
        // The weight reaches the shaper twice, inside the shaping record and as the calendar
        // selector the creator fills in, so the two copies must agree. The null test comes first
        // since the record is read here.
        if (cfg.shaping_type == 3 &&
            (!cfg.shaping_params || static_cast<const ZV_U8 *>(cfg.shaping_params)[kWeightByte] != cfg.shaping_weight))
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        if (!r.timer_host)
            return ZVI_ERROR(ZV_ERR_AAL2_ATCT_ALLOCATION);
    }
    // tcpt() clears the channel's QSR word for each transmit channel, whatever its mode, so the
    // table must exist.
    if (!r.qsr_host)
        return ZVI_ERROR(ZV_ERR_AAL2_QSR_ALLOCATION);
    return ZV_OK;
}

// Writes whole words, so the callers pass multiples of four bytes.
void clear(uintptr_t host, ZV_U32 bytes)
{
    for (ZV_U32 k = 0; k < bytes; k += 4)
        zvl_be_store32(host + k, 0);
}

// Takes the transmit channel's work buffer and writes its 32-byte TCPT entry, then clears its QSR
// word and, with the timer on, its timer entry. The creator must have filled in the cell header
// first, because the entry copies it.
ZV_status tcpt(ZVI_atm_create &c, ZVI_aal2_record &r, ZVI_aal2_qnode_pools &pools, const ZV_ch_aal2 &cfg,
               const ZVI_qnode_cid &q, ZVI_aal2_channel &part)
{
    ZVI_atm_ch_params &p = *c.params;
    void *work = ZVI_PoolAlloc(&pools.work);
    if (!work)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Recorded at once: the part is where ZVI_Aal2ChannelGiveBack finds the buffer.
    part.buffer = reinterpret_cast<uintptr_t>(work);
    clear(part.buffer, ZV_U32{q.sixteen} * ZVI_AAL2_ENTRY_BYTES);
    const uintptr_t e = c.atm->tcpt.host + uintptr_t{p.index} * ZVI_AAL2_ENTRY_BYTES;
    // Configured modes 0 and 1 become field values 2 and 3 and other modes go in unchanged. The
    // creator repeats this mapping for tx_mode_field, so the two must change together.
    const ZV_U32 mode = cfg.tx_mode == 0 ? 2u : cfg.tx_mode == 1 ? 3u : cfg.tx_mode;
    // Modes 0 and 1 ignore tx_param and use a fixed 4096, the value a tx_param of 16 gives in the
    // other modes.
    zvl_be_store32(e + 0, cfg.tx_mode <= 1 ? 4096u : ZV_U32{cfg.tx_param} << 8);
    zvl_be_store32(e + 4, 0);
    // A switching receive channel aimed at this one later reads bits 17..16 (the mode) and 1..0
    // (the bus) back from this word, so moving either field means changing
    // ZVI_Aal2USwChannelCreate as well.
    zvl_be_store32(e + 8, ZV_U32{q.bus} | 0x4000u | mode << 16 | ZV_U32{cfg.abmode} << 7 | ZV_U32{cfg.iwmode} << 22 |
                              ZV_U32{cfg.timer_mode} << 23 | ZV_U32{cfg.nstfmode} << 24);
    // The packet count goes in twice, in bits 31..28 and 27..24: a count of 3 gives 0x3300002F.
    zvl_be_store32(e + 12, ZV_U32{cfg.nstf_packets} << 28 | ZV_U32{cfg.nstf_packets} << 24 | 0x2Fu);
    zvl_be_store32(e + 16, 0);
    // The pool hands out host addresses; taking off its host offset gives the address the chip
    // uses.
    zvl_be_store32(e + 20, static_cast<ZV_U32>(part.buffer - pools.work.host_offset));
    zvl_be_store16(e + 24, static_cast<ZV_U16>(ZV_U32{q.third} | 0x200u | ZV_U32{cfg.tx_class} << 12 |
                                               ZV_U32{cfg.intmode} << 6 | ZV_U32{cfg.statmode} << 3 |
                                               (c.option & 1u) << 2));
    zvl_be_store16(e + 26, 0);
    zvl_be_store32(e + 28, p.cell_header);
    // One 4-byte word per channel here, against 64 bytes per channel in the timer table.
    zvl_be_store32(r.qsr_host + uintptr_t{p.index} * 4u, 0);
    if (cfg.timer_mode == 1)
        clear(r.timer_host + uintptr_t{p.index} * ZVI_AAL2_TIMER_BYTES, ZVI_AAL2_TIMER_BYTES);
    return ZV_OK;
}

// Receive counterpart of tcpt(): takes a CID table, makes each entry idle, and only then writes
// the RCPT entry that points to it, so the entry does not name a table still holding old contents.
ZV_status rcpt(ZVI_atm_create &c, ZVI_aal2_record &r, ZVI_aal2_qnode_pools &pools, const ZV_ch_aal2 &cfg,
               const ZVI_qnode_cid &q, ZVI_aal2_channel &part)
{
    (void)r;
    ZVI_atm_ch_params &p = *c.params;
    void *table = ZVI_PoolAlloc(&pools.cid_tables);
    if (!table)
        return ZVI_ERROR(ZV_ERR_AAL2_RCQDT_ALLOCATION);
    part.buffer = reinterpret_cast<uintptr_t>(table);
    // Both ends of the range count: CIDs 8 to 15 need 8 entries, or 9 in mode 1.
    const ZV_U32 entries = ZV_U32{cfg.cid_high} - cfg.cid_low + 1u + (cfg.rx_mode == 1 ? 1u : 0u);
    for (ZV_U32 k = 0; k < entries; k++) {
        const uintptr_t entry = part.buffer + uintptr_t{k} * ZVI_AAL2_ENTRY_BYTES;
        clear(entry, ZVI_AAL2_ENTRY_BYTES);
        zvl_be_store32(entry + 12, kCidEntryIdle);
    }
    const ZV_U32 chip_table = static_cast<ZV_U32>(part.buffer - pools.cid_tables.host_offset);
    const uintptr_t e = c.atm->rcpt.host + uintptr_t{p.index} * ZVI_AAL2_ENTRY_BYTES;
    // In mode 1 the address skips the first entry, leaving the additional one just in front of the
    // table the chip is given: a buffer at chip address 0x1000 is written as 0x1020.
    zvl_be_store32(e + 0, chip_table + (cfg.rx_mode == 1 ? ZVI_AAL2_ENTRY_BYTES : 0u));
    zvl_be_store32(e + 4, 0);
    // Bit 18 of this word belongs to ZVI_FeatureInitAal2Channel, which rewrites it later.
    zvl_be_store32(e + 8, ZV_U32{cfg.nstfmode} << 24 | ZV_U32{cfg.iwmode} << 22 | q.bus | kRxModeBits[cfg.rx_mode]);
    // Held as size less one in the top byte: 45 is written as 0x2C000000.
    zvl_be_store32(e + 12, (ZV_U32{cfg.max_sdu} - 1u) << 24);
    zvl_be_store32(e + 16, 0);
    zvl_be_store32(e + 20, 0);
    // Bit 18 here follows the port's background task as well as the channel's own mode, so a
    // channel without iwmode has it set too when the port runs that task.
    zvl_be_store32(e + 24, ZV_U32{cfg.intmode} << 22 | ZV_U32{cfg.statmode} << 19 | 0x2900000u |
                               ZV_U32{q.third} << 16 | (cfg.iwmode == 1 || iw_background(c) ? 1u << 18 : 0u));
    // The CID range and the caller's parameter share this word: CIDs 8 to 15 with parameter 0 give
    // 0x080F0000.
    zvl_be_store32(e + 28, ZV_U32{cfg.cid_low} << 24 | ZV_U32{cfg.cid_high} << 16 | cfg.rx_param);
    return ZV_OK;
}

} // namespace aal2_channel

extern "C" {

// Checks the configuration, finds the node's pools, allocates the channel, then fills the module's
// part, the ATM context and the chip entry. From the allocation on, a failure returns without
// undoing anything: what was taken is named in the part, and ZVI_Aal2ChannelGiveBack returns it.
ZV_status ZVI_Aal2ChannelCreate(ZVI_atm_create *c, const void *config)
{
    using namespace aal2_channel;
    if (!c->atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_aal2_record *r = ZVI_Aal2Record(c->chip);
    if (!r || !r->initialised)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto &cfg = *static_cast<const ZV_ch_aal2 *>(config);
    if (c->qnode_kind != ZVI_QNODE_KIND_AAL2_CID || !c->qnode)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZVI_qnode_cid &q = c->qnode->body.cid;
    if (ZV_status s = check(*c, *r, cfg, q); ZV_ERROR_P(s))
        return s;
    ZV_U32 qnode_index = 0;
    // Pools are stored by queue-node index but the create carries only the node pointer, so the
    // index is found by comparing nodes. Without pools the loop does not run and the next test
    // refuses the create.
    for (; r->pools && qnode_index < r->pool_count; qnode_index++)
        if (zvi::find<zvi::slot::QNode>(c->chip, qnode_index) == c->qnode)
            break;
    // The same codes that tcpt() and rcpt() return for an empty pool, so callers see one error per
    // direction for lack of a buffer.
    if (!r->pools || qnode_index >= r->pool_count || !r->pools[qnode_index].built)
        return ZVI_ERROR(c->direction ? ZV_ERR_ZDRV : ZV_ERR_AAL2_RCQDT_ALLOCATION);
    ZVI_aal2_qnode_pools &pools = r->pools[qnode_index];
    /* An interworking transmit channel on a PQ block is the block's first
       queue and holds the other fifteen. */
    const bool pq = c->direction == 1 && cfg.iwmode == 1 && cfg.pq_block != 0;
    if (ZV_status s = ZVI_AtmChannelAllocate(c, pq ? cfg.pq_block : 0, 0, 0); ZV_ERROR_P(s))
        return s;
    ZVI_atm_ch_params &p = *c->params;
    // Only now is the channel index known, and with it the part.
    ZVI_aal2_channel *part = channel_part(c->chip, *r, c->direction, p.index);
    if (!part)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    *part = ZVI_aal2_channel{};
    // Set before the queues and the buffer are taken, because the give-back returns a buffer only
    // for a part with this protocol.
    part->protocol = ZVI_ATM_PROTO_AAL2;
    // Queue 0 of the block is the channel itself; this takes queues 1 to 15. pq_count grows only
    // after a successful take, so a failure at queue 5 leaves exactly the four handles to be
    // freed.
    for (ZV_U32 i = 1; pq && i < ZVI_AAL2_PQ_CHANNELS; i++) {
        const ZV_handle h = zvi::module_call<&ZVI_service_ops::iw_pq_ch_allocate>(
            zvi::unconfigured(ZVI_SITE, "ZVI_IwPQChAllocate", ZV_ERR_UNIMPLEMENTED), cfg.pq_block, i, c->chip,
            c->protocol, c->device_handle, nullptr);
        if (ZV_ERROR_P(h))
            return h; /* the give-back frees the queues taken */
        part->pq_channels[part->pq_count++] = h;
    }
    // Interworking mode 1 with receive mode 2 is kept as 6.
    part->mode = static_cast<ZV_U16>(ZV_U32{cfg.iwmode} << 2 | (c->direction ? 0u : cfg.rx_mode));
    part->cid_low = cfg.cid_low, part->cid_high = cfg.cid_high;
    part->abmode = cfg.abmode, part->nstfmode = cfg.nstfmode, part->nstf_packets = cfg.nstf_packets;
    part->timer_mode = cfg.timer_mode;
    part->max_sdu = cfg.max_sdu;
    part->rx_param = cfg.rx_param;
    part->qnode_index = qnode_index;
    part->tx_mode_field = static_cast<ZV_U8>(cfg.tx_mode == 0 ? 2u : cfg.tx_mode == 1 ? 3u : cfg.tx_mode);
    /* The record's attribute bits and protocol word. */
    ZVI_atm_channel &ctx = *c->context;
    p.vpi = cfg.vpi;
    p.vci = cfg.vci;
    // The buses and the node option are two-bit fields at bits 4, 6 and 8, intmode is bit 1 and
    // iwmode bit 11. Descriptor bus 1, buffer bus 2, option 0, intmode 1 and iwmode 1 on a
    // transmit channel give 0x892.
    ctx.mode_word = static_cast<ZV_U16>((p.descriptor_bus & 3u) << 4 | (p.buffer_bus & 3u) << 6 |
                                        (p.qnode_option & 3u) << 8 | (cfg.intmode & 1u) << 1 |
                                        (cfg.iwmode & 1u) << 11 |
                                        (c->direction == 0 && iw_background(*c) ? kIwBackground : 0u));
    ctx.protocol_word = ZVI_ATM_PROTO_AAL2 << ZVI_ATM_PW_PROTOCOL_SHIFT;
    if (cfg.statmode)
        ctx.protocol_word |= ZVI_ATM_PW_STATS;
    ZV_status s;
    if (c->direction == 1) {
        // Starts as zeros, so the bytes that ext_header does not cover are passed on as 0.
        ZV_U8 header[12] = {};
        memcpy(header, cfg.ext_header, sizeof cfg.ext_header);
        ZVI_AtmExtHeaderCopy(c->atm, p.index, header);
        // VPI 1 and VCI 32 give 0x00100200; the low four bits stay 0. It must be set before
        // tcpt(), which copies it into the last word of the entry.
        p.cell_header = (ZV_U32{cfg.vpi} << 16 | cfg.vci) << 4;
        p.shaping_type = cfg.shaping_type;
        p.shaping = cfg.shaping_params;
        p.hier_group = cfg.shaping_group;
        p.tq = cfg.tq;
        p.calendar_selector = cfg.shaping_weight; /* the calendar-wheel id, as AAL1 */
        p.cps_mode = ZVI_CPS_COMPUTED;
        s = tcpt(*c, *r, pools, cfg, q, *part);
    } else {
        s = rcpt(*c, *r, pools, cfg, q, *part);
        ctx.aal_option = ZV_U32{cfg.rx_tag[0]} << 8 | cfg.rx_tag[1];
    }
    // Set whatever the status, so s may still report an empty pool here; the give-back clears the
    // flag along with the rest of the part.
    part->in_use = 1;
    return s;
}

// The receive side builds an RCPT entry aimed at one queue of an existing CPS transmit channel.
// The target is checked and its table address and mode word are read before the channel is
// allocated, so a bad target costs nothing. The transmit side shares only the first checks and
// then goes to its own creator.
ZV_status ZVI_Aal2USwChannelCreate(ZVI_atm_create *c, const void *config)
{
    const auto &cfg = *static_cast<const ZV_ch_aal2u_sw *>(config);
    if (c->qnode_kind != ZVI_QNODE_KIND_TWO_POOL || !c->qnode)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (!c->atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_aal2_record *r = ZVI_Aal2Record(c->chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (cfg.intmode > 1)
        return ZVI_ERROR(ZV_ERR_INTPERIOD_NOT_ALLOWED);
    const bool tx = c->direction == 1;
    if (cfg.statmode != 0 && !(c->atm->modes & (tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS)))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    if (tx)
        return ZVI_Aal2USwTxCreate(c, &cfg);
    if (cfg.rx_mode == 1 && !r->extra_buffer)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* The entry holds max_sdu - 1: 0 would say 255. */
    if (cfg.max_sdu == 0 || cfg.max_sdu > 48)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* The transmit channel switched to. */
    const ZV_handle target = cfg.tx_channel;
    // Chip, class and subtype are read from the handle itself, so a handle of the wrong kind gets
    // its own error before its index is used for a lookup.
    if (zvi::handle_chip(target) != c->chip)
        return ZVI_ERROR(ZV_ERR_AAL2SW_TX_AND_RX_CHANNELS_NEED_COMMON_ZVID);
    if (zvi::handle_class(target) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_CID_NEEDS_TX_CHANNEL_HANDLE);
    if (zvi::handle_subtype(target) != ZVI_ATM_PROTO_AAL2)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_TXCHANNEL_SUBTYPE);
    const ZVI_channel_record *record = zvi::find<zvi::slot::TxChannel>(c->chip, zvi::handle_index(target));
    const ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(target);
    if (!record || !(record->state & ZVI_CH_STATE_EXISTS) || !part)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_TXCHANNEL);
    // The range test comes first because the bitmap has 16 bits. Queue 3 needs bit 0x8, which is
    // set only once that queue has been built.
    if (cfg.tx_queue >= 16u || !(part->tx_queue_bitmap & (1u << cfg.tx_queue)))
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_TX_QUEUE_NUMBER);
    if (!r->pools || part->qnode_index >= r->pool_count)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_TXCHANNEL);
    // The chip address of the target's work buffer, the same value tcpt() wrote into word 5 of the
    // target's entry.
    const ZV_U32 table = static_cast<ZV_U32>(part->buffer - r->pools[part->qnode_index].work.host_offset);
    const uintptr_t target_tcpt = c->atm->tcpt.host + uintptr_t{zvi::handle_index(target)} * ZVI_AAL2_ENTRY_BYTES;
    const ZV_U32 target_word2 = zvl_be_load32(target_tcpt + 8);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(c->chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_AtmChannelAllocate(c, 0, 0, 0); ZV_ERROR_P(s))
        return s;
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    /* The channel feeds the target's queue from now on (a failed create
       drops the names with the channel). */
    if (ZV_status s = ZVI_Aal2SwitchTargetName(c->chip, p.handle, target, cfg.tx_queue); ZV_ERROR_P(s))
        return s;
    p.vpi = cfg.vpi;
    p.vci = cfg.vci;
    ctx.mode_word = static_cast<ZV_U16>((p.buffer_bus & 3u) << 6 | (cfg.intmode & 1u) << 1);
    ctx.protocol_word = ZVI_ATM_PROTO_AAL2_SW << ZVI_ATM_PW_PROTOCOL_SHIFT;
    if (cfg.statmode)
        ctx.protocol_word |= ZVI_ATM_PW_STATS;
    ctx.aal_option = ZV_U32{cfg.rx_tag[0]} << 8 | cfg.rx_tag[1];
    // The low two bits of the target's transmit mode field. Configured modes 0 and 1 were stored
    // as 2 and 3, so both set bit 29 of the word below.
    const ZV_U32 pool_mode = (target_word2 >> 16) & 3u;
    const uintptr_t e = c->atm->rcpt.host + uintptr_t{p.index} * ZVI_AAL2_ENTRY_BYTES;
    zvl_be_store32(e + 0, table);
    zvl_be_store8(e + 4, cfg.rx_param2);
    zvl_be_store8(e + 5, cfg.tx_queue);
    zvl_be_store8(e + 6, 0);
    zvl_be_store8(e + 7, p.qnode_option);
    /* The transmit channel's attribute bits 3..2 of 1 set bit 28. */
    const ZVI_atm_channel *target_ctx = ZVI_AtmChannelContext(target);
    const bool attribute_1 = target_ctx && ((target_ctx->mode_word >> 2) & 3u) == 1u;
    // The low two bits repeat the target's bus and bits from 2 up take this channel's own buffer
    // bus, so the word describes both ends of the switching path.
    zvl_be_store32(e + 8, ZV_U32{cfg.rx_flag & 1u} << 30 | (pool_mode >= 2 ? 1u << 29 : 0u) |
                              (attribute_1 ? 1u << 28 : 0u) |
                              ZV_U32{ZVI_MemoryBusOfVirtualBus(map, ZVI_AAL2_TIMER_VBUS)} << 26 |
                              (cfg.rx_no_fifo == 0 ? 1u << 25 : 0u) | ZV_U32{p.buffer_bus} << 2 | (target_word2 & 3u));
    // Size less one, as in the CPS entry: the largest value allowed, 48, is written as 47.
    zvl_be_store8(e + 12, static_cast<ZV_U8>(cfg.max_sdu - 1u));
    zvl_be_store8(e + 13, 48);
    zvl_be_store16(e + 14, 0);
    zvl_be_store16(e + 16, 0);
    zvl_be_store16(e + 18, static_cast<ZV_U16>(zvi::handle_index(target)));
    zvl_be_store16(e + 20, 0);
    zvl_be_store16(e + 22, cfg.rx_param);
    zvl_be_store16(e + 24, static_cast<ZV_U16>(ZV_U32{cfg.sw_flag & 1u} | 0xB90u | ZV_U32{cfg.intmode} << 6 |
                                               ZV_U32{cfg.statmode & 1u} << 3));
    zvl_be_store16(e + 26, 0);
    // The address of byte 18 within the target queue's 32-byte table entry: a table at 0x8000 and
    // queue 3 give 0x8000 + 96 + 18 = 0x8072.
    zvl_be_store32(e + 28, table + ZV_U32{cfg.tx_queue} * ZVI_AAL2_ENTRY_BYTES + 18u);
    return ZV_OK;
}

} // extern "C"

namespace aal2_channel {

/* Hands back the chain a switching or SSSAR creator took, from `taken`
   (read whole and checked first); *rest names what did not go back. */
ZV_status chain_give_back(ZV_U32 chip, ZV_U32 protocol, ZV_handle node, ZV_U32 taken, ZV_U32 *rest)
{
    // A switching chain is made of entries of its node's FIFO and needs the node; an SSSAR chain
    // is made of free-buffer-pool descriptors and does not.
    return protocol == ZVI_ATM_PROTO_AAL2_SW ? ZVI_Aal2SwChainPut(chip, node, taken, rest)
                                             : ZVI_Aal2FbpChainFree(chip, taken, rest);
}

} // namespace aal2_channel

extern "C" {

// Returns things in a fixed order: the chain, then the PQ queues, then the pool buffer, and last
// it clears the part. A channel with no part answers ZV_OK, so it can be called for a create that
// failed before making one, and a second call after a success finds nothing left to return.
ZV_status ZVI_Aal2ChannelGiveBack(ZV_U32 chip, ZV_U32 direction, ZV_U32 index)
{
    ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    const ZV_U32 tx = direction ? 1u : 0u;
    if (!r || !r->channels[tx] || index >= r->channel_count[tx])
        return ZV_OK;
    ZVI_aal2_channel &part = r->channels[tx][index];
    /* A chain refused (or a put refused partway) stays named by the part,
       and nothing else goes back before it has. */
    if (part.taken && (part.protocol == ZVI_ATM_PROTO_AAL2_SW || part.protocol == ZVI_ATM_PROTO_AAL2_SSSAR)) {
        ZV_U32 rest = 0;
        const ZV_status s = aal2_channel::chain_give_back(chip, part.protocol, part.taken_node, part.taken, &rest);
        // On a refusal this keeps the first piece not returned, so a later call resumes there and
        // does not return the earlier ones twice.
        part.taken = rest;
        if (ZV_ERROR_P(s))
            return s;
    }
    for (ZV_U32 i = 0; i < part.pq_count && i < ZVI_AAL2_PQ_CHANNELS - 1; i++)
        (void)ZVI_ChannelHandleFree(part.pq_channels[i]);
    // The direction picks the pool: transmit buffers came from work, receive tables from
    // cid_tables.
    if (part.protocol == ZVI_ATM_PROTO_AAL2 && part.buffer && r->pools && part.qnode_index < r->pool_count) {
        ZVI_aal2_qnode_pools &pools = r->pools[part.qnode_index];
        (void)ZVI_PoolFree(tx ? &pools.work : &pools.cid_tables, reinterpret_cast<void *>(part.buffer));
    }
    part = ZVI_aal2_channel{};
    return ZV_OK;
}

// Called twice by a creator: with 0 to make sure the part exists, then with what it took. Each
// call rewrites the whole part, so the second replaces the first. in_use stays 0, which keeps
// ZVI_Aal2CpsChannel from taking it for a CPS channel.
ZV_status ZVI_Aal2TookEntry(ZVI_atm_create *c, ZV_U32 taken)
{
    ZVI_aal2_record *r = ZVI_Aal2Record(c->chip);
    // The channel index comes from the ATM record's handle, so the channel must be allocated
    // before this can succeed.
    ZVI_aal2_channel *part =
        r && c->record ? aal2_channel::channel_part(c->chip, *r, c->direction, zvi::handle_index(c->record->handle))
                       : nullptr;
    if (!part) {
        /* Only when the creator took before it asked for the part: what it
           took goes back here, and a hand-back refused is the answer. */
        if (taken != 0)
            if (ZV_status s = aal2_channel::chain_give_back(c->chip, c->protocol, c->qnode_handle, taken, nullptr);
                ZV_ERROR_P(s))
                return s;
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    *part = ZVI_aal2_channel{};
    // The give-back chooses the kind of chain by this protocol and hands the node stored below to
    // the FIFO.
    part->protocol = static_cast<ZV_U8>(c->protocol);
    part->taken = taken;
    part->taken_node = c->qnode_handle;
    return ZV_OK;
}

void ZVI_Aal2TookForget(ZV_U32 chip, ZV_U32 direction, ZV_U32 index)
{
    ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    const ZV_U32 tx = direction ? 1u : 0u;
    // A CPS part is left alone, since it may still name a pool buffer and PQ queues that only the
    // give-back returns.
    if (r && r->channels[tx] && index < r->channel_count[tx] && r->channels[tx][index].protocol != ZVI_ATM_PROTO_AAL2)
        r->channels[tx][index] = ZVI_aal2_channel{};
}

ZV_status ZVI_FeatureInitCidSssar(ZV_handle channel, const ZV_feature_cid_sssar *record)
{
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_aal2_channel *part = aal2_channel::cps_of(channel);
    if (!part)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Only stored here. A CID group copies the byte when it is created, so a change does not reach
    // groups that already exist.
    part->cid_sssar = record->value;
    return ZV_OK;
}

ZV_status ZVI_FeatureCheckCidSssar(ZV_handle channel, ZV_U8 *byte)
{
    if (!byte)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_aal2_channel *part = aal2_channel::cps_of(channel);
    if (!part)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *byte = part->cid_sssar;
    return ZV_OK;
}

ZV_status ZVI_FeatureInitAal2Channel(ZV_handle channel, ZV_U32 type, const ZV_feature_ch_aal2 *record)
{
    // Another type is accepted as a no-op before the lock or the record is looked at.
    if (type != ZV_FEATURE_CH_AAL2)
        return ZV_OK;
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || !aal2_channel::cps_of(channel))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (!ZVI_DpsFeatureCheckStatus(chip, 5, 0, ZVI_AAL2_FEATURE_CH_OPTION))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    // The entry is changed by reading, editing and writing back a word in place, which is done
    // only while the channel is stopped.
    if (!ZVI_AtmChannelIsDisabled(channel, nullptr, nullptr, nullptr))
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
    const uintptr_t e = ZVI_Aal2GetRcpt(channel);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 word = zvl_be_load32(e + 8);
    // Replaces bit 18 alone and takes only the lowest bit of the value: 3 counts as 1 and 2 as 0.
    zvl_be_store32(e + 8, (word & ~(1u << 18)) | ZV_U32{record->value & 1u} << 18);
    return ZV_OK;
}

} // extern "C"

/* ---- the channel family ---------------------------------------------------------------- */

namespace aal2_channel {

ZV_status enable(const ZVI_channel_ref *c) { return ZVI_AtmChannelEnable(c->handle); }
ZV_status disable(const ZVI_channel_ref *c) { return ZVI_AtmChannelDisable(c->handle); }
/* The channel's CID tables hold its CIDs' queues: they go first. */
ZV_status remove(const ZVI_channel_ref *c)
{
    // For SSSAR and switching channels the lookup gives NULL, so they skip this test and go
    // straight to the ATM delete.
    if (const ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(c->handle); part && part->queues)
        return ZVI_ERROR(ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE);
    return ZVI_AtmChannelDelete(c->handle, nullptr, c->tx);
}
ZV_status statistics(const ZVI_channel_ref *c, void *record) { return ZVI_AtmChannelStatistics(c->handle, record); }
ZV_status modify(const ZVI_channel_ref *c, ZV_U32 command, void *config)
{
    return ZVI_AtmChannelModify(c->handle, nullptr, command, config);
}
ZV_status move(const ZVI_channel_ref *c, ZV_handle device) { return ZVI_AtmChannelMove(device, c->handle, nullptr); }
/* As the ATM channels': a 32-bit word carries the record's address only
   where host addresses are 32-bit; elsewhere a non-zero word resets the
   chip's counters alone. */
ZV_status statistics_reset(const ZVI_channel_ref *c, ZV_U32 argument)
{
    // A zero argument goes on as a null pointer on either kind of host.
    if (argument == 0 || UINTPTR_MAX == 0xFFFFFFFFu)
        return ZVI_AtmChannelStatsReset(c->handle, reinterpret_cast<void *>(static_cast<uintptr_t>(argument)));
    // Gives the reset somewhere to write its record when the caller's address cannot be carried;
    // the contents are dropped.
    ZV_U8 scratch[sizeof(ZV_stats_aal2_rx)] = {};
    return ZVI_AtmChannelStatsReset(c->handle, scratch);
}
ZV_U32 is_disabled(const ZVI_channel_ref *c, ZV_U32 *a, ZV_U32 *b)
{
    return ZVI_AtmChannelIsDisabled(c->handle, nullptr, a, b);
}

} // namespace aal2_channel

extern "C" {

// One table serves the three AAL2 protocols. Its create is the general ATM one, which calls the
// creator for the protocol; the other calls are thin adapters that pass the channel's handle to
// the ATM layer. Only remove adds an AAL2 rule of its own.
const ZVI_channel_family ZVI_Aal2ChannelFamily = {
    .name = "AAL2 CPS, SSSAR and switching",
    .types = ZVI_TYPE_BIT(ZVI_ATM_PROTO_AAL2) | ZVI_TYPE_BIT(ZVI_ATM_PROTO_AAL2_SSSAR) |
             ZVI_TYPE_BIT(ZVI_ATM_PROTO_AAL2_SW),
    .flags = 0,
    .create = ZVI_AtmChannelCreate,
    .enable = aal2_channel::enable,
    .disable = aal2_channel::disable,
    .modify = aal2_channel::modify,
    .remove = aal2_channel::remove,
    .statistics = aal2_channel::statistics,
    .statistics_reset = aal2_channel::statistics_reset,
    .qdepth = nullptr,
    .move = aal2_channel::move,
    .is_disabled = aal2_channel::is_disabled,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = ZVI_AtmChannelNamed,
};

} // extern "C"
