// ATM cell switching (see zvi_atm_switch.h): the channel creator of
// protocols 14 and 17, the unicast switch queues' FIFOs and EBM table given
// out at commit, the threshold modify, the end-to-end OAM switch, the queue
// depth and the transmit underrun.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_switch"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_switch.h"

#include <stdint.h>
#include <string.h>

#include <set>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_modify.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "zdrv_atm.h"

namespace cpt = zvi::atm_cpt;

namespace {

// Cell buffers and multicast ring slots share this 64-byte stride. In both, the first word holds
// the link; in a FIFO buffer the second word carries the FIFO number in bits 8-15, below
// kChainBit.
constexpr ZV_U32 kCellBytes = 64;
constexpr ZV_U32 kCellAlign = 16;
constexpr ZV_U32 kBuffersPerFifo = 65535;
constexpr ZV_U32 kGroupFifos = 4;
constexpr ZV_U32 kFifoOwner = 11;
constexpr ZV_U32 kEbmVbus = 13;
constexpr ZV_U32 kEbmEntryBytes = 32;
constexpr ZV_U32 kNoClass = 4;
// Marks a queue node without an EBM group. The group count is 16 bits wide, so 0xFFFF can never be
// below it and ebm_entry answers 0 for such a node without a separate test.
constexpr ZV_U16 kNoGroup = 0xFFFF;
constexpr ZV_U8 kNoFifo = 0xFF;
constexpr ZV_U32 kModeUnicast = 0xF, kModeMulticast = 0xE;
// Set in a cell buffer's second word when the first word links to a further buffer that must be
// released with it; clear on the last buffer of a chain.
constexpr ZV_U32 kChainBit = 0x80000000u;
constexpr ZV_U32 kE2eBit = 0x10u;        /* RCPT mode half-word */
constexpr ZV_U32 kCbmBit = 1u << 27;     /* RCPT word 2 */
constexpr ZV_U32 kAllFlags = ZV_QNODE_MOD_GROUP_THRESHOLD_1 | ZV_QNODE_MOD_CLASS_THRESHOLD_1 |
                             ZV_QNODE_MOD_GROUP_THRESHOLD_2 | ZV_QNODE_MOD_CLASS_THRESHOLD_2;

/* EBM entry: class thresholds 1 at bytes 0, 4, 8, 12 and 2 at 24-30 (by
   class), group thresholds at 16 and 22; the bytes between them are the
   firmware's counts. */
constexpr ZV_U32 kEbmGroup1 = 16, kEbmGroup2 = 22, kEbmClass2 = 24;
// Half-word offsets of the ten thresholds. ZVI_BuildEbmTables presets them to 0xFFFF and leaves
// the rest of the entry 0, so a class or group nobody configured keeps the highest value while the
// counts start from zero.
constexpr ZV_U32 kEbmUnset[] = {0, 4, 8, 12, 16, 22, 24, 26, 28, 30};

/* A switch queue descriptor: one per FIFO key of the unicast queue nodes. */
struct SwitchQueue {
    // Identifies the queue: nodes with an equal key share one descriptor and end up with the same
    // FIFO number through key_fifo.
    ZV_U32 key;
    // Taken from the first node found with the key, as are the bus, the bank and the four-FIFO
    // choice; later nodes with that key are not compared against it.
    ZV_U32 buffers;
    ZV_U8 bus, bank, four;
    // The first FIFO of the run, kNoFifo until ZVI_GetAtmswFifo has filled the whole run.
    ZV_U8 fifo;
};

// Accepts null, so results of a table lookup can be passed straight in. Body fields specific to
// ATM switching may be read only after this test, because the kind decides which body the record
// holds.
bool unicast_node(const ZVI_qnode_record *n)
{
    return n && (n->in_use & ZVI_QNODE_IN_USE) && n->kind == ZVI_QNODE_KIND_ATM_SWITCHING && n->body.atmsw.mode == 1;
}

/* Host address of a cell buffer on the queue node's bus and bank. */
uintptr_t cell_host(ZV_U32 chip, const ZVI_qnode_atmsw &q, ZV_U32 offset)
{
    // A result of 0 means there is no address: either the chip has no memory map or the bus and
    // bank pair has no virtual bank. Callers must test for it before touching memory.
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 vbank = map ? ZVI_MemoryVbankOfBusBank(map, q.bus, q.bank) : 0;
    return vbank ? ZVI_MemoryOffsetOfVbank(vbank) + offset : 0;
}

// Table entries are 32 bytes, so index 3 lies 96 bytes past the table's start. A table without a
// host address gives 0; the index itself is not range-checked here and must come from a valid
// channel.
uintptr_t cpt_entry(const ZVI_atm_table &t, ZV_U32 index) { return t.host ? t.host + uintptr_t{index} * 32u : 0; }

// Unlike cpt_entry this checks the index too, so kNoGroup or a group past the table yields 0 and
// the callers simply skip the write.
uintptr_t ebm_entry(const ZVI_atm_record &atm, ZV_U32 group)
{
    return atm.ebm.host && group < atm.ebm_groups ? atm.ebm.host + uintptr_t{group} * kEbmEntryBytes : 0;
}

/* ---- creation ---- */

/* A turnaround channel carries nothing of its own: everything it would
   configure comes from the turnaround set-up. */
bool turnaround_empty(const ZV_ch_atmsw &c)
{
    return c.vpi == 0 && c.vci == 0 && c.header_mode == 0 && c.tx_cbm_value == 0 && c.rx_mode_bit == 0 &&
           c.rx_policer_flag == 0 && c.police == 0 && c.rx_value_b == 0;
}

// Both directions demand an empty configuration. A receive channel is refused when its device
// already has a turnaround channel. A transmit channel must name a live receive channel on the
// same device, unless the ATM module's global turnaround mode lifts that restriction.
ZV_status turnaround_check(ZVI_atm_create &c, const ZV_ch_atmsw &cfg)
{
    if (!turnaround_empty(cfg))
        return ZVI_ERROR(ZV_ERR_ATM_TURNAROUND_CONFIG);
    if (c.direction == 0) {
        if (c.device->turnaround_channel != 0)
            return ZVI_ERROR(ZV_ERR_ONE_ATM_TURNAROUND_PER_DEVICE);
    } else if (!(c.atm->modes & ZVI_ATM_MODE_TURNAROUND_GLOBAL)) {
        const ZVI_atm_channel *rx = ZVI_AtmChannelContext(cfg.rx_channel);
        if (zvi::handle_class(cfg.rx_channel) != ZVI_HANDLE_RX_CHANNEL || !rx || !rx->in_use)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (rx->device != c.device_handle)
            return ZVI_ERROR(ZV_ERR_ATM_TURNAROUND_ONLY_ON_SAME_DEVICE);
    }
    // From here on the channel is an ordinary cell switching channel. The caller therefore saves
    // whether it was a turnaround before calling, since the protocol can no longer tell.
    c.protocol = c.params->protocol = ZVI_ATM_PROTO_CELL_SWITCH;
    return ZV_OK;
}

/* The ring of a multicast queue: N 64-byte slots of one pool block, slot i
   holding {chip offset of slot i + 1, i}, the last pointing to the first. */
ZV_status multicast_ring(ZVI_atm_channel &ctx, const ZVI_qnode_atmsw &q, ZV_U32 *first)
{
    // The block comes from the queue node's own pool and must hold num_buffers slots. The channel
    // keeps the host address in slots, which is what ZVI_AtmSwitchGiveBack and
    // ZVI_AtmSwitchRxDelete later hand back to the pool.
    ZVI_linked_pool *pool = q.host_pool;
    void *block = pool ? ZVI_PoolAlloc(pool) : nullptr;
    if (!block)
        return ZVI_ERROR(ZV_ERR_ATMSW_MC_QUEUE_UNAVAILABLE);
    const uintptr_t host = reinterpret_cast<uintptr_t>(block);
    const ZV_U32 base = static_cast<ZV_U32>(host - pool->host_offset);
    const ZV_U32 n = q.num_buffers;
    for (ZV_U32 i = 0; i < n; i++) {
        // With three slots at base B the links are B + 64, B + 128 and B again; a single slot
        // links to itself. The links are chip offsets, whereas the stores go through host
        // addresses.
        const ZV_U32 next = i + 1 < n ? base + (i + 1) * kCellBytes : base;
        zvl_be_store32(host + uintptr_t{i} * kCellBytes, next);
        zvl_be_store32(host + uintptr_t{i} * kCellBytes + 4, i);
    }
    ctx.atmsw.slots = host;
    *first = base;
    return ZV_OK;
}

// Fills the receive channel's table entry. Resources are recorded in the context as soon as each
// is obtained, so that after a failure ZVI_AtmSwitchGiveBack can tell which ones to return. A
// unicast channel takes one buffer from the queue's FIFO as its head; a multicast channel builds a
// ring instead.
ZV_status build_rcpt(ZVI_atm_create &c, ZV_ch_atmsw &cfg, const ZVI_qnode_atmsw &q, bool unicast)
{
    ZVI_atm_ch_params &p = *c.params;
    ZVI_atm_channel &ctx = *c.context;
    const uintptr_t e = cpt_entry(c.atm->rcpt, p.index);
    if (!e)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U16 upc = 0;
    if (cfg.police == 1) {
        /* Byte 39 is the channel's early packet discard, which a GFR table needs. */
        if (ZV_status s = ZVI_UpcTableCheck(c.atm, cfg.upc_table, cfg.rx_policer_flag, &upc); ZV_ERROR_P(s))
            return s;
        ctx.atmsw.upc = cfg.upc_table;
    }
    ZV_U32 first = 0, word2 = ZV_U32{cfg.rx_policer_flag == 1} << 28 | (p.buffer_bus & 7u) << 2;
    ZV_U32 word4 = 0, word12 = 0, word28 = ZV_U32{cfg.police == 1 ? upc : ZV_U16{0}} << 16;
    if (unicast) {
        ZV_U32 element = 0;
        const ZV_status got = q.large ? ZVI_ZmmFifoGroupGet(c.chip, q.bus, q.atm_fifo, &element)
                                      : ZVI_ZmmFifoGet(c.chip, q.bus, q.atm_fifo, &element);
        if (ZV_ERROR_P(got))
            return got;
        const uintptr_t buffer = element ? cell_host(c.chip, q, element) : 0;
        if (!buffer)
            return ZVI_ERROR(ZV_ERR_ZMM_FIFO_GET);
        // The FIFO number is read back from the buffer, where fill_fifo stored it, and not copied
        // from the queue node: a four-FIFO queue can deliver an element from any FIFO of its
        // group, and the buffer has to return to the one it came from.
        ctx.atmsw.fifo = static_cast<ZV_U8>(zvl_be_load32(buffer + 4) >> 8);
        // Tells the give-back that word 0 names a FIFO element. A multicast ring is also named by
        // word 0 but must go to its pool, so this mark stays clear for it.
        ctx.atmsw.held = 1;
        first = element;
        cpt::Word0::store(e, first); /* held from here: a later failure puts it back */
        if (cfg.stats_mode == 2) {
            if (ZV_status s = ZVI_RsxtAllocate(c.chip, &ctx.rsxt); ZV_ERROR_P(s))
                return s;
            ctx.stat_ext = 1;
        }
        /* Buffer management admits at least the configured reserve. */
        if (cfg.cbm_limit != 0 && cfg.cbm_limit < cfg.rx_value)
            cfg.cbm_limit = cfg.rx_value;
        const bool cbm = cfg.cbm_limit != 0;
        ctx.atmsw.options = static_cast<ZV_U8>((cbm ? ZVI_ATMSW_OPT_CBM : 0u) |
                                               (q.any_selector ? ZVI_ATMSW_OPT_THRESHOLDS : 0u));
        // Bits 24-26 are the threshold selections and bit 27 is buffer management. build_tcpt
        // later copies or derives its own bits from this stored word, so the positions must stay
        // the same in both functions.
        word2 |= ZV_U32{cbm} << 27 | ZV_U32{q.any_selector != 0} << 26 | ZV_U32{q.first_flag != 0} << 25 |
                 ZV_U32{q.second_flag != 0} << 24 | ZV_U32{c.atm->ctd_bus} << 16 | ZV_U32{cfg.rx_word2} << 7 |
                 ZV_U32{cfg.stats_mode == 2} << 6 | ZV_U32{cfg.rx_bit1 == 1} << 1 | (q.large & 1u);
        word4 = ZV_U32{ctx.stat_ext ? ctx.rsxt : ZV_U16{0}} << 16 | q.atm_index;
        // The low half stays 0, which makes the queue depth start at zero: ZVI_AtmSwChannelQDepth
        // reads exactly those 16 bits. The class is entered only when class thresholds are in use.
        word12 = ZV_U32{ctx.atmsw.fifo} << 24 | (q.second_flag ? ZV_U32{q.selector2} << 18 : 0u);
        word28 |= cfg.rx_word2 == 1 ? cfg.rx_value_a : cfg.rx_value_b;
    } else {
        if (ZV_status s = multicast_ring(ctx, q, &first); ZV_ERROR_P(s))
            return s;
        word4 = q.num_buffers & 0xFFFFu;
    }
    // A policed unicast channel with no statistics and no other option gives 0x8000 | 0x0F00 =
    // 0x8F00, stored in the upper half of its word.
    const ZV_U32 mode = ZV_U32{cfg.police == 1} << 15 | (unicast ? kModeUnicast : kModeMulticast) << 8 |
                        ZV_U32{cfg.rx_mode_bit & 1u} << 7 | ZV_U32{cfg.stats_mode != 0} << 3;
    cpt::Word0::store(e, first);
    cpt::Word4::store(e, word4);
    cpt::Control::store(e, word2);
    cpt::Word12::store(e, word12);
    cpt::Word16::store(e, 0xFFFFFFFFu);
    cpt::Word20::store(e, ZV_U32{cfg.rx_value} << 16 | cfg.cbm_limit);
    cpt::Mode::store(e, mode << 16);
    cpt::Word28::store(e, word28);
    p.lookup_value = cfg.lookup_value;
    return ZV_OK;
}

// Fills the transmit channel's table entry from its receive channel's entry, so the receive
// channel must have been created first, on the same chip and the same queue node. All refusals
// come before the receive channel is marked as bound, and nothing after that point can fail.
ZV_status build_tcpt(ZVI_atm_create &c, const ZV_ch_atmsw &cfg, const ZVI_qnode_atmsw &q, bool unicast)
{
    ZVI_atm_ch_params &p = *c.params;
    ZVI_atm_channel &ctx = *c.context;
    const ZV_handle rx = cfg.rx_channel;
    if (zvi::handle_class(rx) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_ATMSW_TX_CHANNEL_NEEDS_RX_HANDLE);
    if (zvi::handle_chip(rx) != c.chip)
        return ZVI_ERROR(ZV_ERR_ATMSW_TX_AND_RX_CHANNELS_NEED_COMMON_ZVID);
    ZVI_atm_channel *r = ZVI_AtmChannelContext(rx);
    // Comparing the handle as well as the in-use flag catches a context that is live but belongs
    // to a channel other than the one named.
    if (!r || !r->in_use || r->protocol != ZVI_ATM_PROTO_CELL_SWITCH || r->handle != rx)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (r->atmsw.qnode != c.qnode)
        return ZVI_ERROR(ZV_ERR_ATMSW_RX_AND_TX_MUST_SHARE_QNODE);
    if (cfg.header_mode > 2)
        return ZVI_ERROR(ZV_ERR_BAD_ATMSW_HEADERMODE);
    const uintptr_t e = cpt_entry(c.atm->tcpt, p.index);
    const uintptr_t re = cpt_entry(c.atm->rcpt, zvi::handle_index(rx));
    if (!e || !re)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* A multicast transmit channel sends from its receive channel's ring:
       the receive channel stays while the transmit channel names it. */
    namespace names = zvi::names;
    if (!unicast)
        if (ZV_status s = names::take(ZVI_SITE, c.chip, names::of_handle(rx), names::of_handle(p.handle));
            ZV_ERROR_P(s))
            return s;
    /* Checked first, bound last: a refused transmit channel leaves its
       receive channel as it was. */
    r->atmsw.options = static_cast<ZV_U8>(r->atmsw.options | ZVI_ATMSW_OPT_TX_BOUND);
    // The transmit side copies the receive side's options and FIFO number because it may outlive
    // it: a bound receive channel can be deleted first, and ZVI_AtmswBufferFree then needs the
    // number from this context.
    ctx.atmsw.options = r->atmsw.options;
    ctx.atmsw.fifo = r->atmsw.fifo;
    // A non-zero handle here is also the sign that the binding was made; ZVI_AtmSwitchGiveBack
    // calls unbind only when it is set, so a channel refused by the checks above changes nothing
    // on its receive channel.
    ctx.atmsw.rx = rx;
    const ZV_U32 rx_word2 = cpt::Control::load(re);
    const bool cbm = (rx_word2 & kCbmBit) != 0;
    // Header mode 1 with unicast and statistics on gives a mode of 0x8000 | 0x0F00 | 0x8 = 0x8F08
    // when the other options are 0.
    const ZV_U32 header = cfg.header_mode == 1 ? 0x8000u : cfg.header_mode == 2 ? 0xC000u : 0u;
    ZV_U32 mode = header | ZV_U32{cfg.stats_mode != 0} << 3 | ZV_U32{c.option} << 2 | q.third;
    ZV_U32 word2 = (p.buffer_bus & 7u) << 2, word4 = 0, word16 = 0, word20 = 0;
    if (unicast) {
        mode |= kModeUnicast << 8 | ZV_U32{cbm && cfg.tx_cbm_value != 0} << 13;
        word2 |= ZV_U32{cbm} << 28 | (rx_word2 & 0x07000000u);
        word16 = ZV_U32{q.selector2} << 2; /* bytes 18-19: the class, whatever the threshold modes */
        word20 = ZV_U32{cbm ? cfg.tx_cbm_value : ZV_U16{0}} << 16;
    } else {
        mode |= kModeMulticast << 8 | ZV_U32{cfg.interrupt_mode & 1u} << 6;
        word4 = q.num_buffers & 0xFFFFu;
        // The mask after the shift keeps only the low eight bits of the slot count, which land in
        // the top byte: 16 slots give 0x1000 and then 0x10000000.
        word16 = ((q.num_buffers << 8) & 0xFFFFu) << 16;
    }
    word20 |= q.atm_index;
    // VPI 1 with VCI 32 gives 0x00100000 | 0x200 = 0x00100200. A channel on VP level leaves the
    // VCI field 0, since its VCI value is only a marker.
    const ZV_U32 header_word = p.vci == ZVI_ATM_VP_LEVEL ? p.vpi << 20 : p.vpi << 20 | (p.vci & 0xFFFFu) << 4;
    p.cell_header = header_word;
    // Both directions start from the same buffer or ring slot, so the transmit entry takes the
    // head from the receive entry. This shared head is why deletion must take care to release it
    // once.
    cpt::Word0::store(e, cpt::Word0::load(re));
    cpt::Word4::store(e, word4);
    cpt::Control::store(e, word2);
    cpt::Word12::store(e, zvi::handle_index(rx) & 0xFFFFu);
    cpt::Word16::store(e, word16);
    cpt::Word20::store(e, word20);
    cpt::Mode::store(e, (mode & 0xFFFFu) << 16);
    cpt::Word28::store(e, header_word);
    return ZV_OK;
}

/* The rate an ABR channel starts from: the peak rate of a CBR record, the
   sustained rate of a VBR one. */
ZV_U32 shaping_rate(ZV_U32 type, const void *shaping)
{
    if (!shaping)
        return 0;
    // Reads the record as plain 32-bit words, so this depends on the peak rate being the first
    // word of a CBR record and the sustained rate the second word of a VBR one. Other shaping
    // types, like a missing record, give 0.
    const auto *w = static_cast<const ZV_U32 *>(shaping);
    return type == ZV_ATM_SHAPING_CBR ? w[0] : type == ZV_ATM_SHAPING_VBR ? w[1] : 0u;
}

/* A transmit channel that goes before it was made: its receive channel is
   bound only while another live transmit channel names it. */
void unbind(const ZVI_atm_record *atm, const ZVI_atm_channel *gone)
{
    ZVI_atm_channel *r = ZVI_AtmChannelContext(gone->atmsw.rx);
    const auto *all = static_cast<const ZVI_atm_channels *>(atm->ch_params);
    if (!r || !all || !all->context[1])
        return;
    // The departing channel is excluded by address because its own context may still be marked in
    // use and name the same receive channel. One other live user is enough to keep the binding.
    for (ZV_U32 i = 0; i < all->count[1]; i++) {
        const ZVI_atm_channel &t = all->context[1][i];
        if (&t != gone && t.in_use && t.protocol == ZVI_ATM_PROTO_CELL_SWITCH && t.atmsw.rx == gone->atmsw.rx)
            return;
    }
    r->atmsw.options = static_cast<ZV_U8>(r->atmsw.options & ~ZVI_ATMSW_OPT_TX_BOUND);
}

/* ---- FIFO allocation ---- */

/* Every node of `key` gets `fifo`. */
void key_fifo(const zvi::ChipContext &cc, ZV_U32 max, ZV_U32 key, ZV_U8 fifo)
{
    for (ZV_U32 i = 0; i < max; i++) {
        ZVI_qnode_record *n = cc.find<zvi::slot::QNode>(i);
        if (unicast_node(n) && n->body.atmsw.key == key)
            n->body.atmsw.atm_fifo = fifo;
    }
}

/* Cell buffers of one FIFO: a chain of 64-byte blocks, each {next, FIFO << 8}. */
ZV_status fill_fifo(ZVI_alloc_context &a, const SwitchQueue &sq, ZV_U32 fifo, ZV_U32 count)
{
    const ZV_U32 chip = a.chip;
    ZV_U32 first = 0, last = 0;
    // With a count of 0 no memory is taken, yet the FIFO is still set up, empty, with first and
    // last both 0. The later FIFOs of a four-FIFO group can end up this way.
    if (count > 0) {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
        const ZV_U8 vbank = map ? ZVI_MemoryVbankOfBusBank(map, sq.bus, sq.bank) : 0;
        /* One run of blocks: the same chain as block by block, in one allocation. */
        first = vbank ? ZVI_memalloc(vbank, count * kCellBytes, kCellAlign) : 0;
        if (first == 0)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        const uintptr_t host = ZVI_MemoryOffsetOfVbank(vbank) + first;
        for (ZV_U32 k = 0; k < count; k++) {
            const uintptr_t b = host + uintptr_t{k} * kCellBytes;
            // The last block's link is 0. For three blocks allocated at offset F the links are F +
            // 64, F + 128 and 0, and the last block handed to the FIFO is F + 128.
            zvl_be_store32(b, k + 1 < count ? first + (k + 1) * kCellBytes : 0u);
            // Each buffer carries its FIFO number so that build_rcpt can learn where an element
            // came from without knowing which FIFO of a group delivered it.
            zvl_be_store32(b + 4, fifo << 8);
        }
        last = first + (count - 1) * kCellBytes;
    }
    if (ZV_status s = ZVI_ZmmFifoAllocate(chip, sq.bus, fifo, first, last, count, count, kFifoOwner, 0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwZmmFifoCorruptionProtectionSet(chip, sq.bus, fifo, first, last); ZV_ERROR_P(s))
        return s;
    // The free count drops only once the FIFO is fully set up, so one that failed halfway is not
    // deducted.
    if (a.free_fifos && a.free_fifos[sq.bus] > 0)
        a.free_fifos[sq.bus]--;
    return ZV_OK;
}

// Finds a run of one or four FIFOs on the queue's bus and fills them in order. The count is tested
// for 0 first because the search takes the last index, and 0 - 1 would wrap to a huge upper bound.
ZV_status ZVI_GetAtmswFifo(ZVI_alloc_context &a, SwitchQueue &sq)
{
    const ZVI_fifo_manager *fifos = a.fifos;
    const ZV_U32 n = sq.four ? kGroupFifos : 1u;
    if (!fifos || sq.bus >= ZVI_ZMMS || fifos->count[sq.bus] == 0)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    ZV_U32 found = 0, fifo = 0;
    ZVI_FifoBlockFind(0, fifos->count[sq.bus] - 1u, fifos, sq.bus, &found, &fifo, n, 0);
    if (!found)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    ZV_U32 left = sq.buffers;
    for (ZV_U32 k = 0; k < n; k++) {
        // Buffers fill the FIFOs from the front and are not spread evenly: 70000 buffers over a
        // group of four become 65535, 4465, 0 and 0.
        const ZV_U32 count = left < kBuffersPerFifo ? left : kBuffersPerFifo;
        if (ZV_status s = fill_fifo(a, sq, fifo + k, count); ZV_ERROR_P(s))
            return s;
        left -= count;
    }
    sq.fifo = static_cast<ZV_U8>(fifo);
    return ZV_OK;
}

/* EBM groups: a node with thresholds and no group yet opens the next one;
   a class-threshold node hands it to the first four nodes of its FIFO key
   (those with group thresholds only when their group key is the same). */
ZV_U16 assign_groups(const zvi::ChipContext &cc, ZV_U32 max)
{
    ZV_U16 groups = 0;
    for (ZV_U32 i = 0; i < max; i++) {
        ZVI_qnode_record *n = cc.find<zvi::slot::QNode>(i);
        if (!unicast_node(n))
            continue;
        ZVI_qnode_atmsw &q = n->body.atmsw;
        if (!(q.first_flag || q.second_flag) || q.atm_index != kNoGroup)
            continue;
        // Groups are numbered from 0 without gaps in table order, so the returned count is also
        // the number of entries ZVI_BuildEbmTables has to allocate.
        const ZV_U16 g = groups++;
        q.atm_index = g;
        if (!q.second_flag)
            continue;
        ZV_U32 taken = 0;
        for (ZV_U32 j = 0; j < max && taken < kGroupFifos; j++) {
            ZVI_qnode_record *m = cc.find<zvi::slot::QNode>(j);
            if (!unicast_node(m) || m->body.atmsw.key != q.key)
                continue;
            // Counted before the group key is compared, so a node of this FIFO key with a
            // different group key still uses up one of the four places.
            taken++;
            if (m->body.atmsw.first_flag && m->body.atmsw.word != q.word)
                continue;
            m->body.atmsw.atm_index = g;
        }
    }
    return groups;
}

// Allocates one 32-byte entry per group, presets it, then lays the nodes' thresholds over it. It
// relies on assign_groups having set atm_index. The record is emptied first, so without groups, or
// after a failed allocation, ebm_entry finds no table.
ZV_status ZVI_BuildEbmTables(const zvi::ChipContext &cc, ZVI_atm_record &atm, ZV_U32 max, ZV_U16 groups)
{
    atm.ebm_groups = groups;
    atm.ebm = ZVI_atm_table{};
    if (groups == 0)
        return ZV_OK;
    const ZVI_atm_table t = ZVI_AtmMemAlloc(cc.index(), kEbmVbus, uint64_t{groups} * kEbmEntryBytes, kEbmEntryBytes);
    if (t.bus == 0)
        return ZVI_ERROR(ZV_ERR_ATM_EBMT_ALLOCATION);
    atm.ebm = t;
    for (ZV_U32 g = 0; g < groups; g++) {
        const uintptr_t e = t.host + uintptr_t{g} * kEbmEntryBytes;
        for (ZV_U32 b = 0; b < kEbmEntryBytes; b += 4)
            zvl_be_store32(e + b, 0);
        for (ZV_U32 b : kEbmUnset)
            zvl_be_store16(e + b, 0xFFFF);
    }
    // Several nodes can share an entry. Each writes its own class's half-words, while the group
    // half-words are written by each node with group thresholds, the last one in table order
    // deciding.
    for (ZV_U32 i = 0; i < max; i++) {
        const ZVI_qnode_record *n = cc.find<zvi::slot::QNode>(i);
        if (!unicast_node(n))
            continue;
        const ZVI_qnode_atmsw &q = n->body.atmsw;
        const uintptr_t e = ebm_entry(atm, q.atm_index);
        if (!e)
            continue;
        if (q.first_flag) {
            zvl_be_store16(e + kEbmGroup1, q.value[0]);
            zvl_be_store16(e + kEbmGroup2, q.value[2]);
        }
        if (q.second_flag && q.selector2 < kNoClass) {
            // Class 2 writes its first threshold at byte 8 and its second at byte 24 + 4 = 28. A
            // selector of kNoClass or more has no place in the entry and writes nothing.
            zvl_be_store16(e + 4u * q.selector2, q.value[1]);
            zvl_be_store16(e + kEbmClass2 + 2u * q.selector2, q.value[3]);
        }
    }
    return ZV_OK;
}

/* ---- threshold modify ---- */

/* A group threshold: this node and every unicast node of its EBM group with
   group thresholds, and the group's entry. */
void set_group_threshold(const zvi::ChipContext &cc, ZV_U32 max, const ZVI_atm_record &atm, ZVI_qnode_atmsw &q,
                         ZV_U32 slot, ZV_U16 value)
{
    // Slots 0 and 2 are the group thresholds, 1 and 3 the class ones. The copies in the other
    // nodes are updated too, so that the records keep agreeing with the one entry they share.
    q.value[slot] = value;
    for (ZV_U32 i = 0; i < max; i++) {
        ZVI_qnode_record *m = cc.find<zvi::slot::QNode>(i);
        if (unicast_node(m) && m->body.atmsw.first_flag && m->body.atmsw.atm_index == q.atm_index)
            m->body.atmsw.value[slot] = value;
    }
    if (const uintptr_t e = ebm_entry(atm, q.atm_index))
        zvl_be_store16(e + (slot == 0 ? kEbmGroup1 : kEbmGroup2), value);
}

// Only this node's record changes, as a class threshold is not copied to the group's other nodes.
// A node without a valid class keeps the value in its record alone and the table stays untouched.
void set_class_threshold(const ZVI_atm_record &atm, ZVI_qnode_atmsw &q, ZV_U32 slot, ZV_U16 value)
{
    q.value[slot] = value;
    if (q.selector2 >= kNoClass)
        return;
    if (const uintptr_t e = ebm_entry(atm, q.atm_index))
        zvl_be_store16(e + (slot == 1 ? 4u * q.selector2 : kEbmClass2 + 2u * q.selector2), value);
}

/* ---- the channel family ---- */

ZV_status sw_enable(const ZVI_channel_ref *c) { return ZVI_AtmChannelEnable(c->handle); }
ZV_status sw_disable(const ZVI_channel_ref *c) { return ZVI_AtmChannelDisable(c->handle); }
ZV_status sw_modify(const ZVI_channel_ref *c, ZV_U32 command, void *config)
{
    return ZVI_AtmChannelModify(c->handle, nullptr, command, config);
}
ZV_status sw_remove(const ZVI_channel_ref *c) { return ZVI_AtmChannelDelete(c->handle, nullptr, c->tx); }
ZV_status sw_statistics(const ZVI_channel_ref *c, void *record) { return ZVI_AtmChannelStatistics(c->handle, record); }
/* As for the other ATM channels: the record's address in a 32-bit word on
   the 32-bit target; where host addresses are wider a non-zero word resets
   the chip's counters alone. */
ZV_status sw_statistics_reset(const ZVI_channel_ref *c, ZV_U32 argument)
{
    if (argument == 0 || UINTPTR_MAX == 0xFFFFFFFFu)
        return ZVI_AtmChannelStatsReset(c->handle, reinterpret_cast<void *>(static_cast<uintptr_t>(argument)));
    // Supplies a real, non-null address where the 32-bit argument cannot hold one. The buffer is
    // large enough for a receive statistics record and its content is discarded.
    ZV_U8 scratch[sizeof(ZV_stats_atmsw_rx)] = {};
    return ZVI_AtmChannelStatsReset(c->handle, scratch);
}
ZV_status sw_qdepth(const ZVI_channel_ref *c, ZV_U32 *depth) { return ZVI_AtmSwChannelQDepth(c->handle, depth); }
ZV_U32 sw_is_disabled(const ZVI_channel_ref *c, ZV_U32 *a, ZV_U32 *b)
{
    return ZVI_AtmChannelIsDisabled(c->handle, nullptr, a, b);
}

} // namespace

extern "C" {

// Runs in a fixed order: configuration checks, then the channel's allocation, then the table entry
// for its direction. The checks come first so that a refused configuration has not taken a channel
// yet. Failures after the allocation leave partly filled state that ZVI_AtmSwitchGiveBack unwinds.
ZV_status ZVI_AtmSwitchChannelCreate(ZVI_atm_create *c, ZV_ch_atmsw *config)
{
    ZVI_atm_ch_params &p = *c->params;
    const bool tx = c->direction == 1;
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 1. */
    const bool turnaround = c->protocol == ZVI_ATM_PROTO_TURNAROUND;
    if (turnaround)
        if (ZV_status s = turnaround_check(*c, *config); ZV_ERROR_P(s))
            return s;
    /* 2. */
    if (config->interrupt_mode > 1)
        return ZVI_ERROR(ZV_ERR_INTPERIOD_NOT_ALLOWED);
    // Mode 1 needs the matching statistics mode enabled in the ATM module. Mode 2 does not depend
    // on it, uses an extension entry allocated in build_rcpt, and exists for receive channels
    // only.
    if (config->stats_mode == 1 && !(c->atm->modes & (tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS)))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    if (config->stats_mode > 2 || (tx && config->stats_mode == 2))
        return ZVI_ERROR(ZV_ERR_INVALID_STAT_MODE);
    if (c->qnode_kind != ZVI_QNODE_KIND_ATM_SWITCHING || !c->qnode)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZVI_qnode_atmsw &q = c->qnode->body.atmsw;
    const bool unicast = q.mode == 1;
    if (!unicast && q.mode != 0)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (tx && !unicast && config->shaping_type == ZV_ATM_SHAPING_UNSHAPED)
        return ZVI_ERROR(ZV_ERR_MULTICAST_ATMSW_MUST_BE_SHAPED);
    /* 3. */
    if (ZV_status s = ZVI_AtmChannelAllocate(c, 0, 0, 0); ZV_ERROR_P(s))
        return s;
    ZVI_atm_channel &ctx = *c->context;
    p.vpi = config->vpi;
    p.vci = config->vci;
    // Buffer bus 2 with interrupt mode 1 and queue node option 0 gives 0x80 | 0x02 = 0x82.
    ctx.mode_word = static_cast<ZV_U16>((p.buffer_bus & 3u) << 6 | (config->interrupt_mode & 1u) << 1 |
                                        (p.qnode_option & 3u) << 8);
    ctx.protocol_word = ZVI_ATM_PROTO_CELL_SWITCH << ZVI_ATM_PW_PROTOCOL_SHIFT | ZV_U32{config->stats_mode} << 24;
    // Set before either builder runs, because ZVI_AtmSwitchGiveBack returns at once when the
    // context has no queue node and would then release nothing.
    ctx.atmsw.qnode = c->qnode;
    ctx.atmsw.unicast = unicast ? 1 : 0;
    ZV_status s;
    if (tx) {
        /* 4. */
        ZVI_AtmExtHeaderCopy(c->atm, p.index, config->ext_header);
        p.shaping_type = config->shaping_type;
        p.shaping = config->shaping;
        p.calendar_selector = config->calendar_selector;
        p.tq = config->tq;
        p.hier_group = config->hier_group;
        p.cps_mode = ZVI_CPS_COMPUTED;
        p.no_auto_deactivate = unicast ? 0 : 1;
        s = build_tcpt(*c, *config, q, unicast);
        ctx.saved_rate = shaping_rate(config->shaping_type, config->shaping);
        ctx.atmsw.abr_switching = config->header_mode == 2 ? 1 : 0;
        // A multicast channel is not refused here; the error code is stored in its context, while
        // a unicast channel stores 0.
        ctx.atmsw.abr_refusal = unicast ? 0u : ZV_U32{ZV_ERR_ABR_MULTICAST_NOT_SUPPORTED};
    } else {
        /* 5. */
        s = build_rcpt(*c, *config, q, unicast);
        // The device is claimed only after the entry was built, so a failed attempt does not block
        // the next turnaround channel on it.
        if (!ZV_ERROR_P(s) && turnaround)
            c->device->turnaround_channel = p.handle;
    }
    ctx.protocol = ZVI_ATM_PROTO_CELL_SWITCH;
    return s;
}

// Undoes a creation that failed partway, using what the context recorded. A transmit channel only
// has its binding to undo, since buffers, policer table and statistics extension belong to the
// receive side. Return the queue's head last: its result is the only one passed back.
ZV_status ZVI_AtmSwitchGiveBack(ZVI_atm_create *c)
{
    ZVI_atm_channel *ctx = c->context;
    if (!ctx || !ctx->atmsw.qnode)
        return ZV_OK;
    const ZVI_qnode_atmsw &q = ctx->atmsw.qnode->body.atmsw;
    if (c->device && c->device->turnaround_channel == ctx->handle)
        c->device->turnaround_channel = 0;
    if (ctx->tx) {
        if (ctx->atmsw.rx)
            unbind(c->atm, ctx);
        return ZV_OK;
    }
    if (ctx->atmsw.upc)
        ZVI_UpcTableRelease(c->atm, ctx->atmsw.upc);
    if (ctx->stat_ext)
        (void)ZVI_RsxtDeallocate(c->chip, ctx->rsxt);
    if (ctx->atmsw.slots && q.host_pool)
        (void)ZVI_PoolFree(q.host_pool, reinterpret_cast<void *>(ctx->atmsw.slots));
    /* The queue's head the receive side took: a put refused is raised and
       answered here; the create still answers its own failure. */
    const uintptr_t e = cpt_entry(c->atm->rcpt, zvi::handle_index(ctx->handle));
    if (ctx->atmsw.held && e && cpt::Word0::load(e) != 0) {
        const ZV_U32 element = cpt::Word0::load(e);
        return ZVI_ZmmFifoPut(c->chip, q.bus, ctx->atmsw.fifo, element, cell_host(c->chip, q, element), 0);
    }
    return ZV_OK;
}

ZV_status ZVI_AtmSwitchRxDelete(ZV_U32 chip, ZV_U32 index, ZVI_atm_channel *context)
{
    ZVI_atm_channel &x = *context;
    if (!x.atmsw.qnode)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZVI_qnode_atmsw &q = x.atmsw.qnode->body.atmsw;
    /* A GFR table serves one channel at a time: deleted, it may police another. */
    if (x.atmsw.upc)
        ZVI_UpcTableRelease(zvi::find<zvi::slot::Atm>(chip), x.atmsw.upc);
    // Cleared together with the release, so that a delete repeated after a later step failed does
    // not release the table a second time.
    x.atmsw.upc = 0;
    if (!x.atmsw.unicast) {
        if (x.atmsw.slots && q.host_pool)
            (void)ZVI_PoolFree(q.host_pool, reinterpret_cast<void *>(x.atmsw.slots));
        x.atmsw.slots = 0;
        return ZV_OK;
    }
    if (x.stat_ext) {
        if (ZV_status s = ZVI_RsxtDeallocate(chip, x.rsxt); ZV_ERROR_P(s))
            return s;
        x.stat_ext = 0;
    }
    // A bound transmit channel names the same head and may still be sending from it. The chain
    // then stays, and ZVI_AtmSwitchTxDelete releases it when that channel goes.
    if (x.atmsw.options & ZVI_ATMSW_OPT_TX_BOUND)
        return ZV_OK;
    return ZVI_AtmswBufferFree(chip, index, 0, context);
}

ZV_U32 ZVI_AtmSwitchRxLive(const ZVI_atm_channel *context)
{
    const ZVI_atm_channel *r = context ? ZVI_AtmChannelContext(context->atmsw.rx) : nullptr;
    // The handle comparison matters because the context may have been given to a newer channel
    // since; in use alone would then report the wrong channel as live.
    return r && r->in_use && r->handle == context->atmsw.rx ? 1u : 0u;
}

ZV_status ZVI_AtmSwitchTxDelete(ZV_U32 chip, ZV_U32 index, ZVI_atm_channel *context)
{
    // A multicast ring belongs to the receive channel, which returns it to the pool, so there is
    // no buffer to release here.
    if (!context->atmsw.unicast)
        return ZV_OK;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const uintptr_t e = atm ? cpt_entry(atm->tcpt, index) : 0;
    const auto *all = atm ? static_cast<const ZVI_atm_channels *>(atm->ch_params) : nullptr;
    if (!e || !all)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 head = cpt::Word0::load(e);
    /* Two transmit channels of one unicast queue start from the same head:
       it goes back to its FIFO once. */
    for (ZV_U32 i = 0; head != 0 && all->context[1] && i < all->count[1]; i++) {
        const ZVI_atm_channel &t = all->context[1][i];
        if (i != index && t.in_use && t.protocol == ZVI_ATM_PROTO_CELL_SWITCH && t.atmsw.rx == context->atmsw.rx &&
            cpt::Word0::load(cpt_entry(atm->tcpt, i)) == head) {
            // If channels A and B both hold head H, deleting A only clears A's word 0. Deleting B
            // later finds no other holder and releases the chain.
            cpt::Word0::store(e, 0);
            return ZV_OK;
        }
    }
    return ZVI_AtmswBufferFree(chip, index, 1, context);
}

// Returns a queue's chain of buffers to their FIFOs in two passes: one reads and checks the whole
// chain, the other puts the buffers back. Word 0 of the entry always names the first buffer not
// yet returned, so 0 means nothing is left and the call succeeds without doing anything.
ZV_status ZVI_AtmswBufferFree(ZV_U32 chip, ZV_U32 index, ZV_U32 direction, const ZVI_atm_channel *context)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const uintptr_t e = cpt_entry(direction ? atm->tcpt : atm->rcpt, index);
    if (!e)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U32 offset = cpt::Word0::load(e);
    if (offset == 0)
        return ZV_OK;
    if (!context || !context->atmsw.qnode)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_qnode_atmsw &q = context->atmsw.qnode->body.atmsw;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const uintptr_t counters = ebm_entry(*atm, q.atm_index);
    const ZV_U32 counters_bus = counters ? atm->ebm.bus + ZV_U32{q.atm_index} * kEbmEntryBytes : 0;
    const ZV_U8 ebm_zmm = map ? ZVI_MemoryBusOfVirtualBus(map, kEbmVbus) : 0;
    const ZV_U8 vbank = map ? ZVI_MemoryVbankOfBusBank(map, q.bus, q.bank) : 0;
    const ZVI_vbank *bank = vbank ? ZVI_RegistryVBank(vbank) : nullptr;
    /* The buffer a chip word names: inside the queue node's bank, whole
       (its two words), on the 8-byte grain a FIFO element has; else 0. */
    const auto buffer_at = [&](ZV_U32 at) -> uintptr_t {
        // The range tests come before the subtraction, which keeps the unsigned difference from
        // wrapping when the offset lies past the bank's end.
        if (!bank || at < bank->base || at >= bank->end || bank->end - at < 8 || (at & 7u) != 0)
            return 0;
        const uintptr_t b = cell_host(chip, q, at);
        return b && ZVI_IsMemoryAddressValid(b) && ZVI_IsMemoryAddressValid(b + 7) ? b : 0;
    };
    /* The links and FIFO bytes are the firmware's: the whole chain is read
       first (every buffer in the node's memory, none met twice, no longer
       than the buffers of four full FIFOs, each FIFO one a put would take,
       the counter to decrement known) before the first buffer goes back, so
       a corrupted word gives nothing back. */
    struct Buffer {
        ZV_U32 offset;
        uintptr_t host;
        ZV_U32 fifo;
        bool chained;
    };
    std::vector<Buffer> chain;
    std::set<ZV_U32> seen;
    for (;;) {
        const uintptr_t b = buffer_at(offset);
        // The set of offsets already met stops a chain that loops back on itself, which would
        // otherwise be followed until the length limit.
        if (!b || !seen.insert(offset).second || chain.size() > kGroupFifos * kBuffersPerFifo)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 second = zvl_be_load32(b + 4);
        const bool chained = (second & kChainBit) != 0;
        // Only a chained buffer is expected to carry its own FIFO number. For the last one the
        // number saved in the context at creation is used.
        const ZV_U32 fifo = chained ? (second >> 8) & 0xFFu : context->atmsw.fifo;
        if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, q.bus, fifo, offset); ZV_ERROR_P(s))
            return s;
        chain.push_back({offset, b, fifo, chained});
        if (!chained)
            break;
        offset = zvl_be_load32(b);
    }
    ZV_U32 at = 0;
    // Buffers with a successor are counted, the last one is not. A chain of three therefore makes
    // three puts but two decrements, and a single buffer needs none.
    const bool count = counters && q.any_selector && chain.size() > 1;
    if (count) {
        if (q.first_flag)
            at = kEbmGroup1;
        else if (q.selector2 < kNoClass)
            at = 4u * q.selector2;
        else
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    /* A put refused after those checks (a full FIFO) ends the release: that
       buffer keeps its second word and word 0 names it, the buffers behind
       it still linked, so a retry gives back only what did not go back. */
    for (size_t k = 0; k < chain.size(); k++) {
        const Buffer &c = chain[k];
        const ZV_U32 second = zvl_be_load32(c.host + 4);
        // The chain bit is wiped before the buffer returns, so it goes back in the form fill_fifo
        // gave it. The old word is kept in case the put is refused.
        zvl_be_store32(c.host + 4, c.fifo << 8);
        if (ZV_status s = ZVI_ZmmFifoPut(chip, q.bus, c.fifo, c.offset, c.host, 0); ZV_ERROR_P(s)) {
            zvl_be_store32(c.host + 4, second);
            cpt::Word0::store(e, c.offset);
            return s;
        }
        if (!c.chained) {
            cpt::Word0::store(e, 0);
            return ZV_OK;
        }
        // Word 0 moves on before the counter is touched. Should the decrement fail, the buffer
        // already returned is no longer named and a retry cannot put it back twice.
        cpt::Word0::store(e, chain[k + 1].offset); /* a chained buffer is never the last read */
        if (count)
            if (ZV_status s = ZVI_ZmmAtomicDecrement(chip, ebm_zmm, 1, counters_bus + at, nullptr); ZV_ERROR_P(s))
                return s;
    }
    return ZVI_ERROR(ZV_ERR_ZDRV); /* not reached: the chain ends unchained */
}

namespace {
/* One switch queue per FIFO key of the unicast queue nodes, in table order,
   and the FIFOs each bus needs (four for a four-FIFO queue). */
ZV_status ZVI_ScanAtmswq(const zvi::ChipContext &cc, ZV_U32 max, SwitchQueue *queues, ZV_U32 total, ZV_U32 &count,
                         ZV_U32 (&needed)[ZVI_ZMMS])
{
    for (ZV_U32 i = 0; i < max; i++) {
        const ZVI_qnode_record *n = cc.find<zvi::slot::QNode>(i);
        if (!unicast_node(n))
            continue;
        if (!queues)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        const ZVI_qnode_atmsw &q = n->body.atmsw;
        bool seen = false;
        for (ZV_U32 k = 0; k < count && !seen; k++)
            seen = queues[k].key == q.key;
        if (seen)
            continue;
        // The last array element is never used: with room for 8 descriptors, the eighth distinct
        // key is refused.
        if (count + 1 >= total)
            return ZVI_ERROR(ZV_ERR_ATMSW_EXCESSIVE_PEERGROUPS);
        if (q.bus >= ZVI_ZMMS)
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
        queues[count++] = SwitchQueue{q.key, q.num_buffers, q.bus, q.bank, q.large, kNoFifo};
        needed[q.bus] += q.large ? kGroupFifos : 1u;
    }
    return ZV_OK;
}
} // namespace

// Gives every unicast switch queue its FIFOs and then builds the EBM table. A chip without an ATM
// module or without queue nodes has nothing to do and succeeds. The groups must be assigned before
// the table is built, and each key's FIFO has to reach its nodes before a channel can take a
// buffer.
ZV_status ZVI_FifoAllocAtmSwitch(ZVI_alloc_context *a)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(a->chip);
    if (!atm)
        return ZV_OK;
    const zvi::ChipContext cc = zvi::ChipContext::of(a->chip);
    const ZVI_object_block &nodes = cc.block().qnodes;
    if (!nodes.records || !nodes.initialised)
        return ZV_OK;
    const ZV_U32 max = nodes.max;
    /* 1. One queue per FIFO key. */
    const ZV_U32 total = a->fifos ? a->fifos->total : 0u;
    // The array is kept in the ATM record and reused if already there; the count starts from 0 on
    // each call, so old descriptors are overwritten.
    if (!atm->switch_queues && total > 0)
        atm->switch_queues = ZVI_AtmHostAlloc(a->chip, total, sizeof(SwitchQueue));
    auto *queues = static_cast<SwitchQueue *>(atm->switch_queues);
    ZV_U32 count = 0, needed[ZVI_ZMMS] = {};
    if (ZV_status s = ZVI_ScanAtmswq(cc, max, queues, total, count, needed); ZV_ERROR_P(s))
        return s;
    /* 2. */
    const ZV_U16 groups = assign_groups(cc, max);
    /* 3. */
    for (ZV_U32 b = 0; b < ZVI_ZMMS; b++)
        if (needed[b] > (a->free_fifos ? a->free_fifos[b] : 0u))
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    /* 4. Groups of four first: they need aligned runs. */
    for (ZV_U32 pass = 0; pass < 2; pass++)
        for (ZV_U32 k = 0; k < count; k++) {
            SwitchQueue &sq = queues[k];
            // Pass 0 handles the queues with four FIFOs and pass 1 the single ones. In the other
            // order, single FIFOs could break up the runs a group needs although enough FIFOs are
            // free.
            if ((sq.four != 0) != (pass == 0))
                continue;
            if (ZV_status s = ZVI_GetAtmswFifo(*a, sq); ZV_ERROR_P(s))
                return s;
            key_fifo(cc, max, sq.key, sq.fifo);
        }
    /* 5. */
    return ZVI_BuildEbmTables(cc, *atm, max, groups);
}

// The index is an EBM group, not a queue node. The caller's array must hold 16 half-words, one for
// each two bytes of the entry, thresholds and counts alike.
ZV_status ZVI_AtmSwitchQnodeCounts(ZV_U32 chip, ZV_U32 index, ZV_U16 *values)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const uintptr_t e = atm ? ebm_entry(*atm, index) : 0;
    if (!e || !values)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    for (ZV_U32 k = 0; k < kEbmEntryBytes / 2; k++)
        values[k] = zvl_be_load16(e + 2u * k);
    return ZV_OK;
}

ZV_status ZVI_AtmSwitchOamE2E(void *record)
{
    const auto *cmd = static_cast<const ZV_cmd_atmsw_oam_e2e *>(record);
    if (!cmd)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_handle h = cmd->channel;
    if (zvi::handle_class(h) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    const ZV_U32 proto = zvi::handle_subtype(h);
    if (proto != ZVI_ATM_PROTO_CELL_SWITCH && proto != ZVI_ATM_PROTO_NONE)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(h);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(zvi::handle_chip(h));
    const uintptr_t e = atm ? cpt_entry(atm->rcpt, zvi::handle_index(h)) : 0;
    if (!ctx || !ctx->in_use || ctx->handle != h || !e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_U32 mode = cpt::Mode::half.load(e);
    // Only the value 1 switches the bit on; any other value switches it off. The rest of the mode
    // is written back as it was read.
    mode = cmd->enable == 1 ? (mode | kE2eBit) : (mode & ~kE2eBit);
    cpt::Mode::half.update(e, mode);
    return ZV_OK;
}

// The depth is kept in the receive channel's entry, so a transmit channel is first resolved to its
// receive channel, which must still be live. Without buffer management the entry holds no depth
// and the request is refused.
ZV_status ZVI_AtmSwChannelQDepth(ZV_handle channel, ZV_U32 *depth)
{
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    if (!ctx || !ctx->in_use || ctx->handle != channel)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_handle rx = channel;
    if (ctx->tx) {
        rx = ctx->atmsw.rx;
        const ZVI_atm_channel *r = ZVI_AtmChannelContext(rx);
        if (!r || !r->in_use || r->handle != rx)
            return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(zvi::handle_chip(rx));
    const uintptr_t e = atm ? cpt_entry(atm->rcpt, zvi::handle_index(rx)) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!(cpt::Control::load(e) & kCbmBit))
        return ZVI_ERROR(ZV_ERR_ATMSW_CBM_NOT_SET);
    *depth = cpt::Word12::load(e) & 0xFFFFu;
    return ZV_OK;
}

// Reports 1 when the transmit channel's current head buffer has no successor linked, and 0 when
// one follows. Multicast channels, and heads whose address cannot be read, also report 0.
ZV_U32 ZVI_AtmSwitchChannelTxUnderrun(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context)
{
    if (!context || !context->atmsw.unicast || !context->atmsw.qnode)
        return 0;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const uintptr_t e = atm ? cpt_entry(atm->tcpt, index) : 0;
    if (!e)
        return 0;
    const uintptr_t head = cell_host(chip, context->atmsw.qnode->body.atmsw, cpt::Word0::load(e));
    if (!head || !ZVI_IsMemoryAddressValid(head + 4) || !ZVI_IsMemoryAddressValid(head + 7))
        return 0;
    return (zvl_be_load32(head + 4) & kChainBit) ? 0u : 1u;
}

ZV_status ZV_QNodeModify(ZV_handle qnode, ZV_U32 flags, const ZV_qnode_atmsw *config)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_subtype(qnode) != ZVI_QNODE_KIND_ATM_SWITCHING)
        return zvi::raise(site, ZV_ERR_QNODE);
    // Unknown bits are refused before anything is changed. A request with no bits set passes,
    // matches no step and returns success.
    if (flags & ~kAllFlags)
        return zvi::raise(site, ZV_ERR_QN_MOD_INVALID_COMMAND);
    if (!config)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(qnode));
    if (!call)
        return call.status();
    // The lookup waits until the registry call has been accepted. The subtype in the handle was
    // only a first filter; the record itself must still be a live unicast node.
    ZVI_qnode_record *n = ZVI_RegistryQnodeGet(qnode);
    if (!unicast_node(n))
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(call.chip().index());
    if (!atm)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const zvi::ChipContext &cc = call.chip();
    const ZV_U32 max = cc.block().qnodes.max;
    ZVI_qnode_atmsw &q = n->body.atmsw;
    struct Step {
        ZV_U32 flag, slot;
        bool group;
    };
    // Each slot is both the index into the caller's values and the one in the node's record, so
    // the two arrays must keep the same layout. Group steps run before class steps whatever the
    // order of the flags.
    static constexpr Step kSteps[] = {{ZV_QNODE_MOD_GROUP_THRESHOLD_1, 0, true},
                                      {ZV_QNODE_MOD_GROUP_THRESHOLD_2, 2, true},
                                      {ZV_QNODE_MOD_CLASS_THRESHOLD_1, 1, false},
                                      {ZV_QNODE_MOD_CLASS_THRESHOLD_2, 3, false}};
    for (const Step &st : kSteps) {
        if (!(flags & st.flag))
            continue;
        if (st.group) {
            // A threshold can be changed only if its kind was in use when the node was configured,
            // since only then was the node given a place in the EBM table at commit.
            if (!q.first_flag)
                return zvi::raise(site, ZV_ERR_QN_MOD_INVALID_COMMAND);
            set_group_threshold(cc, max, *atm, q, st.slot, config->value[st.slot]);
        } else {
            if (!q.second_flag)
                return zvi::raise(site, ZV_ERR_QN_MOD_INVALID_COMMAND);
            set_class_threshold(*atm, q, st.slot, config->value[st.slot]);
        }
    }
    return ZV_OK;
}

// Both protocol types are listed although a turnaround channel becomes a cell switching one during
// creation, because the type requested at creation still has to lead here. Operations left null
// are not offered by this family.
const ZVI_channel_family ZVI_AtmSwitchChannelFamily = {
    .name = "ATM cell switching",
    .types = ZVI_TYPE_BIT(ZVI_ATM_PROTO_CELL_SWITCH) | ZVI_TYPE_BIT(ZVI_ATM_PROTO_TURNAROUND),
    .flags = 0,
    .create = ZVI_AtmChannelCreate,
    .enable = sw_enable,
    .disable = sw_disable,
    .modify = sw_modify,
    .remove = sw_remove,
    .statistics = sw_statistics,
    .statistics_reset = sw_statistics_reset,
    .qdepth = sw_qdepth,
    .move = nullptr,
    .is_disabled = sw_is_disabled,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = ZVI_AtmChannelNamed,
};

} // extern "C"
