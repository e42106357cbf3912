/*
 * Transparent devices of TDM ports: create, pre-allocation, commit, modify,
 * delete, enable, disable and statistics, and the CES kinds' global words,
 * pools and chip entries (see zvi_trans.h).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_device"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_services.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_capability.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_mch.h"
#include "layer_2/trans/zvi_trans_itdm.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_tdmsw.h"
#include "zvl_access.h"

namespace {

using Dev = ZVI_tdi_trans_device;

// Create accepts a device of any mode but 8 and 9 when either of these two features is available;
// it is refused only if both checks fail. Modes 8 and 9 skip the check there.
constexpr ZV_U32 kFeatureTrans = 25, kFeatureTrans2 = 102;
// Virtual bus of the receive and transmit channel entries of the CES and pseudowire kinds. The
// commit turns it into a vbank, which indexes the area arrays, and into a host offset, which is
// added to an area's bus address to reach it from the CPU.
constexpr ZV_U32 kEntryVbus = 7;
// Each pair is handed to serial_install in this order, and the results land in trans_rx_pc and
// then trans_tx_pc. A device with mode bit 0x40 differs from its plain kind in the first value
// alone: 80 in place of 10 here, and 80 in place of 72 in the iTDM pair below.
constexpr ZV_U32 kCesEntries[2] = {10, 11}, kSwitchEntries[2] = {80, 11};
constexpr ZV_U32 kMchEntries[2] = {36, 37}, kItdmEntries[2] = {72, 73}, kSwitchItdmEntries[2] = {80, 73};
constexpr ZV_U8 kCasMark = 0x14, kCasField = 0x1E; /* TMR flag bits 4-1: ten2 sel2 ten1 sel1 */

ZVI_tdi_port_record *port_of(ZV_U32 chip, ZV_handle port) { return ZVI_TdiPortRecord(chip, zvi::handle_index(port)); }
// Gives the first record of a registry entry, or null when the entry is null or its record bit is
// not set. The cast trusts the entry to hold a transparent device, so a caller that cannot know
// this compares the family afterwards, as ZVI_RegistryDeviceTransGet does.
Dev *head_of(const ZVI_registry_resource_entry *e)
{
    return e && (e->state & ZVI_DEVICE_STATE_RECORD) ? static_cast<Dev *>(e->object) : nullptr;
}
// The record must start as zeros: a null next ends the chain, a null TMR list and null pool words
// mean nothing is held, and area 0 means none was laid out. The caller owns the record until it
// hangs it on a registry entry, and gives it back with std::free.
Dev *new_record()
{
    auto *d = static_cast<Dev *>(ZVI_dirty_malloc(sizeof(Dev)));
    if (d)
        std::memset(static_cast<void *>(d), 0, sizeof *d);
    return d;
}

bool one_of(ZV_U32 v, std::initializer_list<ZV_U32> set)
{
    for (ZV_U32 x : set)
        if (x == v)
            return true;
    return false;
}

// Reads one word of a port's limits; port is the full port id, not the zero-based port number.
// Without a limit table the answer is 0, which the totals then count as no channels, so the
// direction is treated as not present.
ZV_U16 tdev_limit(ZV_U32 chip, ZV_U32 port, ZV_U32 word)
{
    const ZVI_port_limit *l = zvi::find<zvi::slot::PortLimit>(chip);
    return l ? l[port].word[word] : 0;
}

// Runs over all multiframe slots, whether or not a pool was set up, and can run twice on the same
// device: a failed ZVI_DeviceInitTdiTrans frees the pools and its caller frees them again.
// ZVI_TransTsatsFree therefore has to accept an empty or already freed pool.
void tdev_free_pools(Dev &d)
{
    for (ZV_U32 m = 0; m < ZVI_TRANS_MULTIFRAMES; m++) {
        ZVI_TransTsatsFree(d.res.tx_pool, m);
        ZVI_TransTsatsFree(d.res.rx_pool, m);
    }
}

/* The global word of one direction from the parts the two words share. */
ZV_U32 global_word(const Dev &d, ZV_U32 bus, ZV_U32 bus2, ZV_U32 option, ZV_U32 total)
{
    // Bits 0-1 and 2-3 hold the two buses, 28-29 the multiframes and 30-31 the option; larger
    // values are cut to two bits. With bus 1, second bus 2, one multiframe and option 3 the word
    // starts as 1 + 8 + 0x10000000 + 0xC0000000 = 0xD0000009, before the flags below are added.
    ZV_U32 w = (bus & 3) | (bus2 & 3) << 2 | (ZV_U32{d.multiframes} & 3) << 28 | (option & 3) << 30;
    // A direction with a single channel counts as unstructured whatever the mode. The total is
    // that of one direction, so the transmit and receive words of the same device can differ in
    // this flag.
    if (total == 1 || one_of(d.mode, {0, 2, 16, 18, 20, 22}))
        w |= ZVI_TRANS_GW_UNSTRUCTURED;
    if (d.multiframes > 0)
        w |= ZVI_TRANS_GW_MULTIFRAME;
    if (one_of(d.mode, {2, 3, 18, 19, 20, 22}) || d.res.unframed)
        w |= ZVI_TRANS_GW_E1;
    if (one_of(d.mode, {1, 3, 17, 19}))
        w |= ZVI_TRANS_GW_STRUCTURED;
    return w;
}

// The same five-bit count goes into bits 16-20 and 21-25: 3 gives 0x00630000. A modify clears
// exactly this span with the mask 0x03FF0000 before it adds a new count.
ZV_U32 rx_cas_bits(ZV_U32 a) { return (a & 0x1F) << 21 | (a & 0x1F) << 16; }

/* The CAS marking of the device's TMR entries (a CES device with transmit
   CAS, or receive CAS of modes 1-2). */
void mark_cas(ZVI_tdi_port_record &p, const Dev &d)
{
    // Receive CAS of modes 3-4 sets rx_cas and rx_cas34 together, so such a device marks nothing
    // unless it also has transmit CAS of modes 1-2.
    if (!d.tx_cas && !(d.rx_cas && !d.rx_cas34))
        return;
    // Goes by the device's own TMR list, so entries of other users of the port keep their flags.
    // Bits outside the field survive: flags 0x03 become 0x01 after the mask and 0x15 after the
    // mark. The list has to be collected before this runs, or there is nothing to mark.
    for (const ZVI_tmr_info *n = d.tmr; n; n = n->next)
        p.tmr[n->tmr].flags = static_cast<ZV_U8>((p.tmr[n->tmr].flags & ~kCasField) | kCasMark);
}

/* The port is transparent only when none of its entries carries HDLC or ATM. */
void trans_only(ZV_U32 chip, ZVI_tdi_port_record &p)
{
    // When the capability is zero or cannot be read, the flag stays as it was. A modify of the
    // port extension is refused unless the flag is set.
    ZV_U32 cap = 0;
    if (ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_CAP_TRANS_ONLY, &cap)) || cap == 0)
        return;
    p.trans_only = 1;
    // The protocol is tested before the last-entry flag, so the last entry counts too. Entries
    // after it are not part of the port's list and may hold stale protocols, which is why the walk
    // stops there.
    for (const ZVI_tmr_entry &e : p.tmr) {
        if (e.protocol == ZVI_TDI_PROTO_HDLC || e.protocol == ZVI_TDI_PROTO_ATM) {
            p.trans_only = 0;
            break;
        }
        if (e.flags & ZVI_TMR_LAST)
            break;
    }
}

// Writes the slot map first, then TPSC, then TCR, and stops at the first failure. TCR is the
// register that a disable writes to carry out cleared enables, so it comes after the settings the
// line depends on.
ZV_status write_registers(ZV_U32 chip, ZV_U32 n, ZVI_tdi_port_record &p)
{
    if (ZV_status s = ZVI_HwTdiWriteTmr(chip, n, &p); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTdiWriteTpsc(chip, n, &p); ZV_ERROR_P(s))
        return s;
    return ZVI_HwTdiWriteTcr(chip, n, &p);
}

/* ---- the CES kinds ---- */

/* Writes `count` channel entries from `area` with the commit's controls. */
void init_entries(uintptr_t area, const ZVI_trans_tsat_pool *pools, ZV_U32 multiframes)
{
    // The bound is inclusive because multiframes counts those beyond the first: a device with
    // multiframes 0 still has pool 0, and one with 2 has pools 0, 1 and 2.
    for (ZV_U32 m = 0; m <= multiframes && m < ZVI_TRANS_MULTIFRAMES; m++)
        for (ZV_U32 i = 0; i < pools[m].count; i++) {
            const uintptr_t e = area + ZVI_TRANS_ENTRY_BYTES * (pools[m].first + i);
            // The last entry's control wins over the one for every fourth entry. A pool of 6 gets
            // EVERY4 at index 3 and LAST at index 5; a pool of 8 gets EVERY4 at index 3, while
            // index 7 gets LAST alone. The index counts from the pool's own start, not from the
            // start of the area.
            const ZV_U32 control = i + 1 == pools[m].count ? ZVI_TRANS_ENTRY_LAST
                                   : i % 4 == 3            ? ZVI_TRANS_ENTRY_EVERY4
                                                           : 0;
            zvl_be_store32(e, 0);
            zvl_be_store32(e + 4, 0);
            zvl_be_store32(e + 8, control);
            zvl_be_store32(e + 12, 0);
        }
}

void write_entry(uintptr_t at, ZV_U32 w0, ZV_U32 w1, ZV_U32 w2, ZV_U32 w3)
{
    zvl_be_store32(at, w0);
    zvl_be_store32(at + 4, w1);
    zvl_be_store32(at + 8, w2);
    zvl_be_store32(at + 12, w3);
}

/* The device's transmit entries and its port's TGPT entry: area is the transmit area, global the device's
   global area, off the host offset of the entries' bus. */
ZV_status ZVI_TransCesCreateTgpt(ZV_U32 chip, Dev &d, uintptr_t tgpt, ZV_U32 area, ZV_U32 global, uintptr_t off)
{
    // The two areas may lie on different vbanks: the transmit area is reached through the offset
    // of the entries' bus, the global area through that of gl_vbank. The table entry gets the bus
    // addresses, while the record keeps the host addresses. A device with multiframes 2 gets a
    // stride of 3 * 64 = 192.
    ZVI_tdi_trans_resources &r = d.res;
    r.tgpt_area = off + area;
    init_entries(r.tgpt_area, r.tx_pool, d.multiframes);
    r.tgpt_stride = static_cast<ZV_U16>((d.multiframes + 1u) * 64u);
    r.tx_global = ZVI_MemoryOffsetOfVbank(r.gl_vbank) + global;
    /* Pseudowire devices name the CESoP QAT base of their port in word 3 (0 without CESoP). */
    write_entry(tgpt, r.tgpt_word, area, global,
                d.kind == ZVI_TRANS_KIND_PWE3 ? ZVI_TransPwe3TdiQatBaseGet(chip, d.port_number) : area);
    return ZV_OK;
}

/* The device's receive entries, its CAS blocks and its port's RGPT entry: area is the receive area, ext the
   receive extension area. */
ZV_status ZVI_TransCesCreateRgpt(ZV_U32 chip, Dev &d, uintptr_t rgpt, ZV_U32 area, ZV_U32 ext, uintptr_t off)
{
    ZVI_tdi_trans_resources &r = d.res;
    r.rgpt_area = off + area;
    init_entries(r.rgpt_area, r.rx_pool, d.multiframes);
    r.cas.base = ext;
    for (ZV_U32 m = 0; m <= d.multiframes && m < ZVI_TRANS_MULTIFRAMES; m++) {
        // Block m starts m CAS blocks into the extension area, which ZVI_DeviceCommitTdiTrans
        // sizes as one block per multiframe of the largest device on the chain. The use marks are
        // cleared along with it, so no channel may hold a CAS block when this runs.
        r.cas.block[m] = off + ext + ZVI_TRANS_CAS_BLOCK * m;
        std::memset(r.cas.used[m], 0, sizeof r.cas.used[m]);
    }
    /* Pseudowire devices name the CESoP L2IWT base of their port in word 3. */
    write_entry(rgpt, r.rgpt_word, area, ext,
                d.kind == ZVI_TRANS_KIND_PWE3 ? ZVI_TransPwe3TdiL2iwtBaseGet(chip, d.port_number) : area);
    return ZV_OK;
}

// Fills the port's rows in the chip-wide tables from the areas recorded in head. The transparent
// commit of the chip must have run, since it lays those tables out and sets the port count that
// bounds the row index; a port beyond that count is refused with ZV_ERR_CONFIG.
ZV_status ZVI_DeviceCommitTransCes(ZV_U32 chip, const Dev &head, Dev &d)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_trans_global *g = ZVI_TransGlobal(chip);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 vb = ZVI_MemoryVbankOfVirtualBus(map, kEntryVbus);
    const uintptr_t off = ZVI_MemoryOffsetOfVirtualBus(map, kEntryVbus);
    if (!g || !g->tgpt || !g->rgpt || d.port_number >= g->ports || vb >= ZVI_TRANS_VBANKS)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* Every area is checked before either direction writes. */
    const ZV_U32 tx_area = head.tx_areas[vb];
    // An area of 0 stands for none. It is an error only for a direction the device has, so a
    // receive-only device commits without transmit and global areas. A vbank outside the array
    // also yields 0 and does not index past its end.
    const ZV_U32 global = d.res.gl_vbank < ZVI_TRANS_VBANKS ? head.gl_areas[d.res.gl_vbank] : 0;
    if (d.tx_present && (tx_area == 0 || global == 0))
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 rx_area = head.rx_areas[vb], ext = head.rx_ext_areas[vb];
    if (d.rx_present && (rx_area == 0 || ext == 0))
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (d.tx_present)
        (void)ZVI_TransCesCreateTgpt(chip, d, g->tgpt + ZVI_TRANS_ENTRY_BYTES * d.port_number, tx_area, global, off);
    if (d.rx_present)
        (void)ZVI_TransCesCreateRgpt(chip, d, g->rgpt + ZVI_TRANS_ENTRY_BYTES * d.port_number, rx_area, ext, off);
    d.commit_state = ZVI_TRANS_COMMITTED;
    return ZV_OK;
}

/* A pseudowire device that feeds the TDM switch takes its place in the
   switch first; a CES commit that fails then gives the place back, so the
   switch's count holds only committed devices. */
bool feeds_switch(const Dev &d) { return d.tdm_switch && (d.mode & 0x10); }

// Commits a CES or pseudowire device, both from the chip's commit pass and from a create that
// comes after it. The switch goes first because its place can be given back by one call, whereas
// table rows already written are not undone.
ZV_status commit_ces_kinds(ZV_U32 chip, const Dev &head, Dev &d)
{
    const ZV_U8 state = d.commit_state;
    if (feeds_switch(d))
        if (ZV_status s = ZVI_DeviceCommitTransCesTdmSwitch(chip, &d, d.multiframes, 1); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_DeviceCommitTransCes(chip, head, d); ZV_ERROR_P(s)) {
        if (feeds_switch(d))
            (void)ZVI_DeviceDeleteTdiTransCesTdmSwitch(chip);
        // The earlier state comes back along with the switch's place. A create that fails goes on
        // to call uncount, which goes by this state, and a device still shown as committed would
        // give the same place back twice.
        d.commit_state = state;
        return s;
    }
    return ZV_OK;
}

/* A committed device that counts on the iTDM or TDM-switch record leaves
   its count: iTDM and TDM-switch devices, and pseudowire devices that feed
   the switch. */
ZV_status uncount(ZV_U32 chip, const Dev &d)
{
    // Counts are taken at commit, so a device that was only created or pre-allocated has none to
    // give back. This lets the failure path of a create call uncount without knowing how far the
    // create came.
    if (d.commit_state != ZVI_TRANS_COMMITTED)
        return ZV_OK;
    if (d.kind == ZVI_TRANS_KIND_ITDM)
        return d.tdm_switch ? ZVI_DeviceDeleteTdiTransCesTdmSwitch(chip) : ZVI_DeviceDeleteTdiTransCesItdm(chip);
    if (d.kind == ZVI_TRANS_KIND_PWE3 && feeds_switch(d))
        return ZVI_DeviceDeleteTdiTransCesTdmSwitch(chip);
    return ZV_OK;
}

// Zeroes the port's statistics row so that a device created on a running chip does not start from
// the counts of an earlier one. A line beyond those the area was laid out for has no row and is
// passed over.
void clear_stats_row(ZV_U32 chip, const Dev &d)
{
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    if (g && g->stats && d.port_number < g->lines)
        for (ZV_U32 k = 0; k < ZVI_TRANS_STATS_BYTES; k += 4)
            zvl_be_store32(g->stats + ZVI_TRANS_STATS_BYTES * d.port_number + k, 0);
}

/* The create's slots: on a framed port the priority update's refusal (no slot at all) is the create's,
   since a device without a TMR list leaves every channel on it to fail later. */
ZV_status take_slots(ZVI_tdi_port_record &p, ZV_handle port, const ZV_device_tdm_trans &c)
{
    const auto *ranges = reinterpret_cast<const ZVI_tdi_range *>(c.ranges);
    // An unframed port (ttm 1) takes its slots in one call. A framed port walks its TMR first,
    // which counts the slots it took, and then hands that count to the priority update.
    if (p.ttm == 1)
        return ZVI_TdiSlotsTake(&p, port, c.n_ranges, ranges, ZVI_TDI_PROTO_TRANS);
    ZV_U32 slots = 0;
    if (ZV_status s = ZVI_TmrWalk(&p, port, c.n_ranges, ranges, ZVI_TDI_PROTO_TRANS, &slots); ZV_ERROR_P(s))
        return s;
    return ZVI_TdiTpscPriUpdate(&p, slots);
}

/* CAS modes 3 and 4 (create and modify alike): the CAS-3-4 bits; any other non-zero mode is plain CAS. */
bool cas34(ZV_U32 mode) { return mode == 3 || mode == 4; }

ZV_status ZVI_DeviceCreateTdiTransCes(const zvi::Site &site, ZV_U32 chip, Dev &d, const ZV_device_tdm_trans &c, Dev &head)
{
    const auto *x = static_cast<const ZV_device_tdm_trans_ces *>(c.extension);
    if (!x)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    ZVI_tdi_trans_resources &r = d.res;
    // Each bus and bank of the configuration becomes a vbank, which later indexes the area arrays.
    // The receive side's second bus is kept as given, without a vbank.
    r.tx_bus = x->tx_bus, r.tx_vbank = ZVI_MemoryVbankOfBusBank(map, x->tx_bus, x->tx_bank);
    r.gl_bus = x->tx_global_bus, r.gl_vbank = ZVI_MemoryVbankOfBusBank(map, x->tx_global_bus, x->tx_global_bank);
    r.rx_bus = x->rx_bus, r.rx_vbank = ZVI_MemoryVbankOfBusBank(map, x->rx_bus, x->rx_bank);
    r.rx_bus2 = x->rx_second_bus;
    if (one_of(d.mode, {4, 6}) || (one_of(d.mode, {0, 2}) && (x->tx_cas_mode != 0 || x->rx_cas_mode != 0)))
        return zvi::raise(site, ZV_ERR_TRANS_UNSTRUCTURED_WITH_CAS_NOT_ALLOWED);
    r.rx_option = x->rx_option_byte;
    const ZV_U32 port = d.port_number + ZVI_PORT_TDI_FIRST;
    r.tx_total = r.rx_total = 0;
    // Sums the port's limits over the multiframes in use: limits of 32 for multiframes 0 and 1
    // give a total of 64. The commit sizes the entry areas from these totals, so they must cover
    // every pool. The loop relies on the check of multiframes in ZVI_DeviceInitTdiTrans to stay
    // inside the arrays.
    for (ZV_U32 m = 0; m <= d.multiframes; m++) {
        const ZV_U32 t = tdev_limit(chip, port, ZVI_LIMIT_TRANS_TX + m), rx = tdev_limit(chip, port, ZVI_LIMIT_TRANS_RX + m);
        // A pre-allocated device only reserves room, so it gets totals but no pools; channels take
        // their slots from the pools of a created one. If a pool fails, those of the earlier
        // multiframes and of both directions go back.
        if (d.commit_state == ZVI_TRANS_CREATED) {
            ZV_status s = ZVI_TransTsatsInit(r.tx_pool, m, t);
            if (!ZV_ERROR_P(s))
                s = ZVI_TransTsatsInit(r.rx_pool, m, rx);
            if (ZV_ERROR_P(s)) {
                tdev_free_pools(d);
                return s;
            }
        }
        r.tx_channels[m] = r.rx_channels[m] = 0;
        r.tx_total += t, r.rx_total += rx;
    }
    d.tx_present = r.tx_total != 0, d.rx_present = r.rx_total != 0;
    const ZV_U32 n = d.port_number;
    if ((x->tx_cas_mode == 1 || x->tx_cas_mode == 2) && ZVI_IsRtdi(n))
        return zvi::raise(site, ZV_ERR_NO_CAS_OVER_RTDI);
    // This flag covers modes 1 and 2 alone, and it is what marks the TMR entries and sets the
    // transmit CAS enable. Modes 3 and 4 show only in the TGPT word.
    d.tx_cas = x->tx_cas_mode == 1 || x->tx_cas_mode == 2;
    r.tgpt_word = global_word(d, x->tx_bus, x->tx_global_bus, x->tx_option, r.tx_total);
    if (x->tx_cas_mode != 0)
        r.tgpt_word |= cas34(x->tx_cas_mode) ? ZVI_TRANS_GW_CAS_TX | ZVI_TRANS_GW_CAS_TX_34 : ZVI_TRANS_GW_CAS_TX;
    r.rgpt_word = global_word(d, x->rx_bus, x->rx_second_bus, x->rx_option, r.rx_total);
    // On the receive side any non-zero mode sets rx_cas, so the enable sets the line's receive CAS
    // for modes 3 and 4 too; rx_cas34 keeps those two apart where the TMR entries are marked. Mode
    // 1 synchronises to CAS and cannot go with multiframes, so multiframes 1 with mode 1 is
    // refused.
    if (x->rx_cas_mode != 0) {
        if ((x->rx_cas_mode == 1 || x->rx_cas_mode == 2) && ZVI_IsRtdi(n))
            return zvi::raise(site, ZV_ERR_NO_CAS_OVER_RTDI);
        r.rx_cas = 1, d.rx_cas = 1;
        r.rgpt_word |= rx_cas_bits(c.rx_cas_frames);
        if (x->rx_cas_mode == 1) {
            if (r.rgpt_word & ZVI_TRANS_GW_MULTIFRAME)
                return zvi::raise(site, ZV_ERR_TRANS_NO_MFRAME_WITH_CASSYNC);
            r.rgpt_word |= ZVI_TRANS_GW_CAS_SYNC;
        }
        if (cas34(x->rx_cas_mode)) {
            r.rgpt_word |= ZVI_TRANS_GW_CAS_RX_34;
            d.rx_cas34 = 1;
        }
    }
    if (d.kind == ZVI_TRANS_KIND_PWE3) {
        // The masks take out bits 28-29, the multiframe count that global_word put there, and bit
        // 10 in both words, and bit 8 in the transmit word too. This must follow the CAS handling
        // above, which tests and sets flags in the same words.
        r.tgpt_word = (r.tgpt_word & 0xCFFFFAFFu) | ZVI_TRANS_GW_PWE3_TX;
        r.rgpt_word = (r.rgpt_word & 0xCFFFFBFFu) | ZVI_TRANS_GW_PWE3_RX;
        const ZV_U32 o = x->pwe3 ? x->pwe3->options : 0;
        // Option bits 0 to 2 become one byte each: options 5 gives 1, 0, 1. The first two go to
        // the port record for its registers, and the third turns clock recovery on. Without a pwe3
        // block all three are 0.
        for (ZV_U32 k = 0; k < 3; k++)
            r.pwe3[k] = static_cast<ZV_U8>((o >> k) & 1);
    }
    if (d.tdm_switch && (d.mode & 0x10))
        if (ZV_status s = ZVI_DeviceCreateTdiTransCesTdmSwitch(chip, &d); ZV_ERROR_P(s))
            return s;
    // Before the system commit the device only waits, and the chip's commit pass finishes it.
    // After that no further pass comes, so a created device is committed here, into areas that
    // head must already hold.
    if (ZVI_RegistryGlobalLockAfterSysCommit() && d.commit_state == ZVI_TRANS_CREATED) {
        if (ZV_status s = commit_ces_kinds(chip, head, d); ZV_ERROR_P(s))
            return s;
        clear_stats_row(chip, d);
    }
    return ZV_OK;
}

/* ---- iTDM and TDM-switch devices ---- */

/* The totals and presence of both directions, as the CES kinds count them,
   without pools: these devices' channels use the iTDM and switch tables. */
void kind4_totals(ZV_U32 chip, Dev &d)
{
    ZVI_tdi_trans_resources &r = d.res;
    r.tx_total = r.rx_total = 0;
    const ZV_U32 port = d.port_number + ZVI_PORT_TDI_FIRST;
    for (ZV_U32 m = 0; m <= d.multiframes; m++) {
        r.tx_total += tdev_limit(chip, port, ZVI_LIMIT_TRANS_TX + m);
        r.rx_total += tdev_limit(chip, port, ZVI_LIMIT_TRANS_RX + m);
        r.tx_channels[m] = r.rx_channels[m] = 0;
    }
    d.tx_present = r.tx_total != 0, d.rx_present = r.rx_total != 0;
}

ZV_status commit_kind4(ZV_U32 chip, Dev &d)
{
    return d.tdm_switch ? ZVI_DeviceCommitTransCesTdmSwitch(chip, &d, d.multiframes, 0)
                        : ZVI_DeviceCommitTransCesItdm(chip, &d, d.multiframes);
}

// Creates an iTDM or TDM-switch device. The extension and the iTDM record are needed for iTDM
// alone; a switch device passes without either. As with the CES kinds, a create after the system
// commit commits at once, and a failure there goes back to the caller, which undoes the rest.
ZV_status create_kind4(const zvi::Site &site, ZV_U32 chip, Dev &d, const ZV_device_tdm_trans &c)
{
    ZV_status s = ZV_OK;
    if (d.tdm_switch) {
        s = ZVI_DeviceCreateTdiTransCesTdmSwitch(chip, &d);
    } else {
        if (!ZVI_ItdmRecord(chip))
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (!c.extension)
            return zvi::raise(site, ZV_ERR_CONFIG);
        s = ZVI_DeviceCreateTdiTransCesItdm(chip, &d, static_cast<const ZV_device_tdm_trans_itdm *>(c.extension));
    }
    if (ZV_ERROR_P(s))
        return s;
    kind4_totals(chip, d);
    if (ZVI_RegistryGlobalLockAfterSysCommit() && d.commit_state == ZVI_TRANS_CREATED)
        return commit_kind4(chip, d);
    return ZV_OK;
}

/* ---- common set-up ---- */

ZV_status serial_install(ZV_U32 chip, ZV_U32 port, ZVI_tdi_port_record &p, const ZV_U32 (&ep)[2])
{
    ZV_U32 a = 0, b = 0;
    if (ZV_status s = ZVI_SaPctInstall(chip, ep[0], ep[1], 2, static_cast<ZV_U8>((2 * port + 36) & 0xFF), &a, &b,
                                       nullptr);
        ZV_ERROR_P(s))
        return s;
    // Both program counters are stored only once the install has succeeded, so a refusal leaves
    // the port's earlier values in place.
    p.trans_rx_pc = static_cast<ZV_U8>(a);
    p.trans_tx_pc = static_cast<ZV_U8>(b);
    return ZV_OK;
}

// The set-up that create and pre-allocation share: it fills the record, picks the kind from the
// mode, creates that kind and installs the serial entries. It changes the port record as it goes
// and does not undo that on failure, so both callers keep a copy of the record and put it back.
ZV_status ZVI_DeviceInitTdiTrans(const zvi::Site &site, ZV_U32 chip, Dev &d, ZV_handle port, ZVI_tdi_port_record &p,
                      const ZV_device_tdm_trans &c, bool prealloc, Dev &head)
{
    // The per-multiframe arrays are indexed from 0 up to and including this value, so it has to
    // stay below their size.
    if (c.multiframes >= ZVI_TRANS_MULTIFRAMES)
        return zvi::raise(site, ZV_ERR_CONFIG);
    p.rvd = c.sicr13 & 1;
    p.rvs = c.sicr12 & 1;
    p.tdm_switch_mark = 0;
    p.pwe3_hw[0] = p.pwe3_hw[1] = 0;
    const ZV_U32 id = zvi::handle_index(port);
    // From here on the port number is zero-based: it picks the rows of the chip's tables and the
    // line for the register calls. The limit table and the serial install still use the full port
    // id.
    d.port_number = id - ZVI_PORT_TDI_FIRST;
    d.head.port = port;
    d.head.type = ZVI_DEV_TRANS;
    d.head.family = &ZVI_TdiTransDeviceFamily;
    d.iw_bkgnd = p.iw_bkgnd;
    d.multiframes = c.multiframes;
    d.mode = c.mode;
    d.rx_cas_frames = c.rx_cas_frames;
    // The state decides what follows: a pre-allocated device gets no pools and is never committed
    // itself, though the commit counts it when it sizes the areas.
    d.commit_state = prealloc ? ZVI_TRANS_PREALLOCATED : ZVI_TRANS_CREATED;
    d.tmr = nullptr;
    d.tx_cas = d.rx_cas = d.rx_cas34 = d.tx_present = d.rx_present = 0;
    d.tdm_switch = (c.mode & 0x40) != 0;
    d.res.unframed = p.ttm == 1;
    const ZV_U32 *entries = kCesEntries;
    // The order of these tests matters, since modes combine bits. Mode 3 is CES, 17 is pseudowire,
    // 32 is iTDM, and 65 is the iTDM kind with the switch flag. Mode 81 has both 0x40 and 0x10 and
    // is a pseudowire device that feeds the switch, because bit 0x10 is tested before the later
    // cases.
    if (c.mode == 8 || c.mode == 9) {
        d.kind = ZVI_TRANS_KIND_MCH;
        if (ZV_status s = ZVI_DeviceCreateTdiTransMch(chip, &d, static_cast<const ZV_device_tdm_trans_mch *>(c.extension));
            ZV_ERROR_P(s))
            return s;
        entries = kMchEntries;
    } else if (c.mode & 0x10) {
        if (p.iw_bkgnd != 1)
            return zvi::raise(site, ZV_ERR_IW_CESOP_OVER_TDM_REQUIRES_IW_BKGND);
        d.kind = ZVI_TRANS_KIND_PWE3;
    } else if (c.mode & 0x20) {
        if (p.ttm == 1)
            return zvi::raise(site, ZV_ERR_ITDM_REQUIRES_PORT_FRAMED);
        d.kind = ZVI_TRANS_KIND_ITDM;
    } else if (c.mode >= 64 && c.mode <= 67) {
        d.kind = ZVI_TRANS_KIND_ITDM;
    } else {
        d.kind = ZVI_TRANS_KIND_CES;
    }
    if (d.kind == ZVI_TRANS_KIND_ITDM) {
        if (ZV_status s = create_kind4(site, chip, d, c); ZV_ERROR_P(s))
            return s;
        entries = d.tdm_switch ? kSwitchItdmEntries : kItdmEntries;
        if (d.tdm_switch)
            p.tdm_switch_mark = 1;
    } else if (d.kind != ZVI_TRANS_KIND_MCH) {
        if (ZV_status s = ZVI_DeviceCreateTdiTransCes(site, chip, d, c, head); ZV_ERROR_P(s))
            return s;
        entries = d.tdm_switch ? kSwitchEntries : kCesEntries;
        // The switch mark and the pseudowire options exclude each other: a pseudowire device that
        // feeds the switch leaves pwe3_hw at the zeros set above.
        if (d.tdm_switch)
            p.tdm_switch_mark = 1;
        else if (d.kind == ZVI_TRANS_KIND_PWE3)
            ZVI_DeviceTdiTransCesPwe3UpdateHwRegs(&d, &p);
    }
    if (ZV_status s = serial_install(chip, id, p, *reinterpret_cast<const ZV_U32(*)[2]>(entries)); ZV_ERROR_P(s)) {
        tdev_free_pools(d);
        return s;
    }
    return ZV_OK;
}

/* ---- create, pre-allocation ---- */

ZV_handle ZVI_DeviceCreateTdiTrans(const ZVI_device_create_args *a)
{
    const zvi::Site site = ZVI_SITE;
    const auto *c = static_cast<const ZV_device_tdm_trans *>(a->config);
    if (!c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (c->mode != 8 && c->mode != 9 && !ZVI_DpsFeatureCheckStatus(a->chip, 1, 0, kFeatureTrans) &&
        !ZVI_DpsFeatureCheckStatus(a->chip, 1, 0, kFeatureTrans2))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    ZVI_tdi_port_record *p = port_of(a->chip, a->port);
    if (!p || !a->entry)
        return zvi::raise(site, ZV_ERR_PORT);
    const ZV_U32 n = a->port_id - ZVI_PORT_TDI_FIRST;
    // Ranges may be left out on an unframed port, or when their number is 0; otherwise a count
    // without a list is refused before anything is changed.
    if (c->n_ranges != 0 && !c->ranges && p->ttm != 1)
        return zvi::raise(site, ZV_ERR_CONFIG);

    Dev *head = head_of(a->entry);
    const bool fresh = head == nullptr;
    if (fresh && !(head = new_record()))
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    // This is a flat copy, so its TMR list and pool pointers are no longer valid once the
    // originals are freed below. For that reason the failure path sets them to null after it
    // copies the record back.
    Dev saved = *head; /* what a failed create restores (invariant 4) */
    const ZVI_tdi_port_record port_saved = *p;
    const auto fail = [&](ZV_status s) -> ZV_handle {
        /* a kind committed at once before a later step failed leaves its feature's count */
        (void)uncount(a->chip, *head);
        tdev_free_pools(*head);
        ZVI_TransTmrInfoFree(&head->tmr);
        *p = port_saved;
        if (fresh) {
            std::free(head);
        } else {
            /* the record as it was; what it held of its own was given back before */
            *head = saved;
            head->tmr = nullptr;
            for (ZV_U32 m = 0; m < ZVI_TRANS_MULTIFRAMES; m++)
                head->res.tx_pool[m].words = head->res.rx_pool[m].words = nullptr;
        }
        return s;
    };
    /* A reused record keeps its chain of pre-allocated records and its areas. */
    Dev *chain = head->next;
    // The commit pass lays these areas out, and a create after it has no other way to get them.
    // They are held aside because the record is zeroed next; without them the immediate commit
    // would find area 0 and fail with ZV_ERR_CONFIG.
    ZV_U32 areas[4][ZVI_TRANS_VBANKS];
    std::memcpy(areas[0], head->tx_areas, sizeof areas[0]);
    std::memcpy(areas[1], head->rx_areas, sizeof areas[1]);
    std::memcpy(areas[2], head->rx_ext_areas, sizeof areas[2]);
    std::memcpy(areas[3], head->gl_areas, sizeof areas[3]);
    // The list and the pools own memory, so they go before the record is zeroed and the pointers
    // to them are lost.
    ZVI_TransTmrInfoFree(&head->tmr);
    tdev_free_pools(*head);
    std::memset(static_cast<void *>(head), 0, sizeof *head);
    head->next = chain;
    std::memcpy(head->tx_areas, areas[0], sizeof areas[0]);
    std::memcpy(head->rx_areas, areas[1], sizeof areas[1]);
    std::memcpy(head->rx_ext_areas, areas[2], sizeof areas[2]);
    std::memcpy(head->gl_areas, areas[3], sizeof areas[3]);

    // Slots are taken first because the TMR list collected further down is built from the entries
    // they claim. The CAS marks then need that list, and the registers are written last, from the
    // finished port record.
    if (ZV_status s = take_slots(*p, a->port, *c); ZV_ERROR_P(s))
        return fail(s);
    // The record is passed both as the device and as head, since a created device is the first on
    // its chain and is committed into the areas it holds itself.
    if (ZV_status s = ZVI_DeviceInitTdiTrans(site, a->chip, *head, a->port, *p, *c, false, *head); ZV_ERROR_P(s))
        return fail(s);
    if (p->ttm != 1)
        if (ZV_status s = ZVI_CollectTransSlots(p, a->port, head); ZV_ERROR_P(s))
            return fail(s);
    mark_cas(*p, *head);
    trans_only(a->chip, *p);
    if (ZV_status s = write_registers(a->chip, n, *p); ZV_ERROR_P(s))
        return fail(s);
    // A new record joins the registry entry only now, when nothing can fail any more. The failure
    // path can therefore free it without leaving the entry pointing at it.
    if (fresh) {
        a->entry->object = head;
        a->entry->state |= ZVI_DEVICE_STATE_RECORD;
    }
    return zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_TDI_TRANS, a->chip, a->index);
}

// Reserves room for a device without making one: it takes no slots and writes no line registers,
// but it does run the common set-up, so the serial entries are installed. Its record counts
// towards the size of the areas at commit. A failure puts the port record back and frees the
// device record.
ZV_handle ZVI_DeviceAllocTdiTrans(const ZVI_device_create_args *a)
{
    const zvi::Site site = ZVI_SITE;
    const auto *c = static_cast<const ZV_device_tdm_trans *>(a->config);
    ZVI_tdi_port_record *p = port_of(a->chip, a->port);
    if (!p || !a->entry)
        return zvi::raise(site, ZV_ERR_PORT);
    Dev *d = new_record();
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_tdi_port_record port_saved = *p;
    if (ZV_status s = ZVI_DeviceInitTdiTrans(site, a->chip, *d, a->port, *p, *c, true, *d); ZV_ERROR_P(s)) {
        *p = port_saved;
        tdev_free_pools(*d);
        std::free(d);
        return s;
    }
    if (Dev *head = head_of(a->entry)) {
        // New records go to the end, so the created device, if there is one, stays first and
        // remains the one that lookups return.
        while (head->next)
            head = head->next;
        head->next = d;
    } else {
        a->entry->object = d;
    }
    return zvi::handle_make(ZVI_HANDLE_DEVICE_ALLOC, ZVI_DEVSUB_TDI_TRANS, a->chip, a->index);
}

/* ---- enable, disable ---- */

Dev &dev_of(const ZVI_device_ref *d) { return *zvi::device_record<Dev>(d->record); }

// A port counts as enabled when either direction runs, CAS enables included. Modify and delete
// refuse such a port, so both directions must be disabled first.
bool port_enabled(const ZVI_tdi_port_record &p) { return p.entx_tp || p.enrx_tp || p.entx_cas || p.enrx_cas; }

/* A pseudowire CES device recovers its line's clock when its third pseudowire option is set: its line's DCO
   (numbered like the port) is programmed at enable and reset at disable. */
bool clock_recovery(const Dev &d) { return d.kind == ZVI_TRANS_KIND_PWE3 && d.res.pwe3[2] != 0; }

/* The port record of the device's TDM port, for a direction 0-2. */
ZV_status direction_port(const zvi::Site &site, const ZVI_device_ref *ref, const Dev &d, ZV_U32 direction,
                         ZVI_tdi_port_record *&p)
{
    p = port_of(ref->chip, d.head.port);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (direction > 2)
        return zvi::raise(site, ZV_ERR_DIRECTION);
    return ZV_OK;
}

/* Switches a transparent device's line on (0 receive, 1 transmit, 2 both) as
   its wishes say, programs its DCO when it recovers the clock, then the line's registers. */
ZV_status ZVI_DeviceEnableTdi(const ZVI_device_ref *ref, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    Dev &d = dev_of(ref);
    ZVI_tdi_port_record *p = nullptr;
    if (ZV_status s = direction_port(site, ref, d, direction, p); ZV_ERROR_P(s))
        return s;
    // The copy goes back if a later step fails. Otherwise the record would show a line as enabled
    // that is not, and port_enabled would then block a modify or delete.
    const ZVI_tdi_port_record saved = *p;
    // Direction 0 meets only the second test and 1 only the first, while 2 meets both. CAS is
    // enabled as the device's flags say, which is where a CAS mode changed by a modify takes
    // effect.
    if (direction >= 1) {
        p->entx_tp = 1;
        p->entx_cas = d.tx_cas;
    }
    if (direction != 1) {
        p->enrx_tp = 1;
        p->enrx_cas = d.rx_cas;
    }
    if (clock_recovery(d)) {
        const ZV_U32 framed = (d.res.tgpt_word & ZVI_TRANS_GW_STRUCTURED) ? 1u : 0u;
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::clock_rec_dco_init>(
                zvi::unconfigured(site, "ZVI_ClockRecDcoInit", ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED), ref->chip,
                d.port_number, ZVI_TransPwe3DeviceTdiModeGet(&d), framed);
            ZV_ERROR_P(s)) {
            *p = saved;
            return s;
        }
    }
    if (ZV_status s = ZVI_TdiEnableWrite(ref->chip, d.port_number, p); ZV_ERROR_P(s)) {
        *p = saved;
        return s;
    }
    return ZV_OK;
}

/* A transparent device that recovers its line's clock gives its DCO up. */
ZV_status ZVI_TdiDeviceTransClear(ZV_U32 chip, const Dev &d, ZV_U32 tdi)
{
    if (!clock_recovery(d))
        return ZV_OK;
    // With no clock recovery service configured the answer is ZV_OK, so a disable still goes
    // through. The enable passes ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED for the same case, because
    // there the device cannot work without the service.
    return zvi::module_call<&ZVI_service_ops::clock_rec_dco_clear>(ZV_status{ZV_OK}, chip, tdi);
}

/* Gives the DCO up, clears the transparent and CAS enables of the directions and writes the TCR. */
ZV_status ZVI_DeviceDisableTdi(const ZVI_device_ref *ref, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    Dev &d = dev_of(ref);
    ZVI_tdi_port_record *p = nullptr;
    if (ZV_status s = direction_port(site, ref, d, direction, p); ZV_ERROR_P(s))
        return s;
    // This runs before any enable is cleared. If the DCO cannot be given up, the disable ends with
    // the port still shown as enabled and can be repeated.
    if (ZV_status s = ZVI_TdiDeviceTransClear(ref->chip, d, d.port_number); ZV_ERROR_P(s))
        return s;
    if (direction >= 1)
        p->entx_tp = p->entx_cas = 0;
    if (direction != 1)
        p->enrx_tp = p->enrx_cas = 0;
    return ZVI_HwTdiWriteTcr(ref->chip, d.port_number, p);
}

/* ---- modify ---- */

ZV_status ZVI_DeviceModifyTransCes(const zvi::Site &site, ZV_U32 chip, Dev &d, ZV_U32 command, const ZV_device_tdm_trans &c)
{
    const auto *x = static_cast<const ZV_device_tdm_trans_ces *>(c.extension);
    // A command with none of these bits changes nothing here and needs no extension, so a change
    // of slots alone passes without one.
    if (!(command & 0x3E00u))
        return ZV_OK;
    if (!x)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_tdi_trans_resources &r = d.res;
    const bool unstructured = one_of(d.mode, {0, 2, 4, 6});
    /* Every selected field is checked before any word changes. */
    if (((command & ZV_TRANS_MODIFY_TX_CAS) && unstructured && x->tx_cas_mode != 0) ||
        ((command & ZV_TRANS_MODIFY_RX_CAS) && unstructured && x->rx_cas_mode != 0))
        return zvi::raise(site, ZV_ERR_TRANS_UNSTRUCTURED_WITH_CAS_NOT_ALLOWED);
    if ((command & ZV_TRANS_MODIFY_TX_CAS) && (x->tx_cas_mode == 1 || x->tx_cas_mode == 2) && ZVI_IsRtdi(d.port_number))
        return zvi::raise(site, ZV_ERR_CONFIG);
    if ((command & ZV_TRANS_MODIFY_RX_CAS) && (x->rx_cas_mode == 1 || x->rx_cas_mode == 2) && ZVI_IsRtdi(d.port_number))
        return zvi::raise(site, ZV_ERR_NO_CAS_OVER_RTDI);
    if ((command & ZV_TRANS_MODIFY_RX_CAS) && x->rx_cas_mode == 1 && (r.rgpt_word & ZVI_TRANS_GW_MULTIFRAME))
        return zvi::raise(site, ZV_ERR_TRANS_NO_MFRAME_WITH_CASSYNC);
    // The new words are built in copies and stored together further down, so the words in the
    // record and in the tables change in one step.
    ZV_U32 t = r.tgpt_word, rw = r.rgpt_word;
    // Only the top two bits change: 0xD0000009 with option 1 becomes 0x50000009.
    if (command & ZV_TRANS_MODIFY_TX_OPTION)
        t = (t & 0x3FFFFFFFu) | ZV_U32{x->tx_option & 3u} << 30;
    if (command & ZV_TRANS_MODIFY_TX_CAS) {
        d.tx_cas = x->tx_cas_mode == 1 || x->tx_cas_mode == 2;
        // Both flags are cleared first, so a change from mode 3 to mode 1 drops the CAS-3-4 flag
        // and mode 0 turns transmit CAS off.
        t &= ~(ZVI_TRANS_GW_CAS_TX | ZVI_TRANS_GW_CAS_TX_34);
        if (cas34(x->tx_cas_mode))
            t |= ZVI_TRANS_GW_CAS_TX | ZVI_TRANS_GW_CAS_TX_34;
        else if (x->tx_cas_mode != 0)
            t |= ZVI_TRANS_GW_CAS_TX;
    }
    if (command & ZV_TRANS_MODIFY_RX_OPTION)
        rw = (rw & 0x3FFFFFFFu) | ZV_U32{x->rx_option & 3u} << 30;
    if (command & ZV_TRANS_MODIFY_RX_CAS) {
        d.rx_cas = d.rx_cas34 = 0;
        r.rx_cas = 0;
        // Sync and the CAS-3-4 flag are dropped for every new mode, while the frame counts in bits
        // 16-25 are replaced only when the new mode is not 0.
        rw &= ~(ZVI_TRANS_GW_CAS_SYNC | ZVI_TRANS_GW_CAS_RX_34);
        if (x->rx_cas_mode != 0) {
            d.rx_cas = 1, r.rx_cas = 1;
            rw = (rw & ~0x03FF0000u) | rx_cas_bits(c.rx_cas_frames);
            if (x->rx_cas_mode == 1)
                rw |= ZVI_TRANS_GW_CAS_SYNC;
            if (cas34(x->rx_cas_mode)) {
                rw |= ZVI_TRANS_GW_CAS_RX_34;
                d.rx_cas34 = 1;
            }
        }
    }
    // Of the three pseudowire options only clock recovery can be changed here; the first two stay
    // as created. The port is disabled during a modify, so the new choice takes effect at the next
    // enable.
    if (command & ZV_TRANS_MODIFY_PWE3)
        r.pwe3[2] = static_cast<ZV_U8>(x->pwe3 ? (x->pwe3->options >> 2) & 1 : 0);
    r.tgpt_word = t, r.rgpt_word = rw;
    // On a committed device only word 0 of the table row is rewritten, as the other three words
    // name areas that a modify does not move. A device not yet committed needs no write here: its
    // commit writes the stored words.
    if (const ZVI_trans_global *g = ZVI_TransGlobal(chip); g && d.commit_state == ZVI_TRANS_COMMITTED) {
        if (d.tx_present && g->tgpt)
            zvl_be_store32(g->tgpt + ZVI_TRANS_ENTRY_BYTES * d.port_number, t);
        if (d.rx_present && g->rgpt)
            zvl_be_store32(g->rgpt + ZVI_TRANS_ENTRY_BYTES * d.port_number, rw);
    }
    return ZV_OK;
}

// Changes a device on a disabled port. It works in this order: checks, then the port's own
// registers, then the words of the device's kind, and slots last. The checks at the top refuse a
// command before anything is written.
ZV_status ZVI_DeviceModifyTdiTrans(const ZVI_device_ref *ref, ZV_U32 command, void *config)
{
    const zvi::Site site = ZVI_SITE;
    Dev &d = dev_of(ref);
    ZVI_tdi_port_record *p = port_of(ref->chip, d.head.port);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto *c = static_cast<const ZV_device_tdm_trans *>(config);
    if (!c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (port_enabled(*p))
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    if (command & 0xCu)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    const bool slot_change = (command & (ZV_TRANS_MODIFY_SLOTS_FREE | ZV_TRANS_MODIFY_SLOTS)) != 0;
    /* A channel runs on the device's slots (its TSATs and the TMR info
       nodes it counts on): they change only with no channel left. */
    if (slot_change && d.head.channels != 0)
        return zvi::raise(site, ZV_ERR_CHANNEL_NOT_DELETED);
    const ZV_U32 n = d.port_number;
    /* The port-extension commands are checked before anything changes. */
    const ZV_U32 ext = command & (ZV_TRANS_MODIFY_PORT_EXT1 | ZV_TRANS_MODIFY_PORT_EXT2);
    if (ext) {
        if (!p->trans_only)
            return zvi::raise(site, ZV_ERR_CONFIG);
        ZV_U32 c51 = 0, c50 = 0;
        ZVI_CapabilityRead(ref->chip, ZVI_CAP_TRANS_PROG_TX_FIFO_SIZE, &c51);
        ZVI_CapabilityRead(ref->chip, ZVI_CAP_TRANS_PROG_TX_THRESHOLD, &c50);
        if (((ext & ZV_TRANS_MODIFY_PORT_EXT1) && c51 == 0) || ((ext & ZV_TRANS_MODIFY_PORT_EXT2) && c50 == 0))
            return zvi::raise(site, ZV_ERR_UNSUPPORTED_COMMAND);
        // The values run from 0 to 4, and 0 turns the setting off: below, a first value of 3 sets
        // its enable to 1, while 0 clears it.
        if (!c->port_ext || ((ext & ZV_TRANS_MODIFY_PORT_EXT1) && c->port_ext->first > 4) ||
            ((ext & ZV_TRANS_MODIFY_PORT_EXT2) && c->port_ext->second > 4))
            return zvi::raise(site, ZV_ERR_CONFIG);
    }
    const ZVI_tdi_port_record saved = *p;
    // These commands only set the two bits and ignore the values in the configuration; a create
    // takes both from there and can clear them.
    if (command & (ZV_TRANS_MODIFY_SICR13 | ZV_TRANS_MODIFY_SICR12)) {
        if (command & ZV_TRANS_MODIFY_SICR13)
            p->rvd = 1;
        if (command & ZV_TRANS_MODIFY_SICR12)
            p->rvs = 1;
        if (ZV_status s = ZVI_HwTdiWriteSicr(ref->chip, n, p); ZV_ERROR_P(s))
            return s;
    }
    if (ext) {
        /* TPSC transparent form: the first value in bits 0-2 with its enable
           at bit 3, the second at bit 13 with its enable at bit 10. */
        if (ext & ZV_TRANS_MODIFY_PORT_EXT1) {
            p->trans_field[3] = c->port_ext->first;
            p->trans_field[2] = c->port_ext->first != 0;
        }
        if (ext & ZV_TRANS_MODIFY_PORT_EXT2) {
            p->trans_field[0] = c->port_ext->second;
            p->trans_field[1] = c->port_ext->second != 0;
        }
        if (ZV_status s = ZVI_HwTdiWriteTpsc(ref->chip, n, p); ZV_ERROR_P(s))
            return s;
    }
    ZV_status s = ZV_OK;
    if (d.kind == ZVI_TRANS_KIND_MCH)
        s = ZVI_DeviceModifyTransMch(ref->chip, &d, command, static_cast<const ZV_device_tdm_trans_mch *>(c->extension));
    else if (d.kind == ZVI_TRANS_KIND_CES || d.kind == ZVI_TRANS_KIND_PWE3 || d.kind == ZVI_TRANS_KIND_ITDM)
        s = ZVI_DeviceModifyTransCes(site, ref->chip, d, command, *c);
    else
        s = zvi::raise(site, ZV_ERR_ZDRV);
    if (ZV_ERROR_P(s))
        return s;
    // The old slots and their list go before new ones are taken, so the new ranges may overlap the
    // old. With the free command alone the device is left without slots.
    if (slot_change) {
        ZVI_TdiSlotsFree(p, d.head.port, ZVI_TDI_PROTO_TRANS);
        ZVI_TransTmrInfoFree(&d.tmr);
    }
    if (command & ZV_TRANS_MODIFY_SLOTS) {
        if (c->n_ranges != 0 && !c->ranges && p->ttm != 1) {
            *p = saved;
            return zvi::raise(site, ZV_ERR_CONFIG);
        }
        if (ZV_status t = ZVI_TdiSlotsTake(p, d.head.port, c->n_ranges,
                                           reinterpret_cast<const ZVI_tdi_range *>(c->ranges), ZVI_TDI_PROTO_TRANS);
            ZV_ERROR_P(t)) {
            /* the old slots back, so the device stays as it was */
            *p = saved;
            ZVI_CollectTransSlots(p, d.head.port, &d);
            return t;
        }
        if (d.kind != ZVI_TRANS_KIND_MCH)
            d.res.unframed = p->ttm == 1;
    }
    /* On a framed port the device's entries carry its CAS marking whatever
       the command changed, as after a create: a CAS modify marks the slots
       it keeps. Unchanged slots keep their TMR info list (the channels'
       counts live there); new slots get theirs. */
    if (p->ttm != 1) {
        if (slot_change)
            if (ZV_status t = ZVI_CollectTransSlots(p, d.head.port, &d); ZV_ERROR_P(t)) {
                *p = saved;
                ZVI_CollectTransSlots(p, d.head.port, &d);
                return t;
            }
        mark_cas(*p, d);
        return ZVI_HwTdiWriteTmr(ref->chip, n, p);
    }
    return ZV_OK;
}

/* ---- delete ---- */

/* A CES-kind device gives back its slot pools, and its place in the iTDM or TDM-switch count, once no
   channel is left on it. */
ZV_status ZVI_DeviceDeleteTdiTransCes(ZV_U32 chip, Dev &d)
{
    const zvi::Site site = ZVI_SITE;
    for (ZV_U32 m = 0; m < ZVI_TRANS_MULTIFRAMES; m++)
        if (d.res.tx_channels[m] != 0 || d.res.rx_channels[m] != 0)
            return zvi::raise(site, ZV_ERR_DEV_DELETE_CHANNELS_NOT_DELETED);
    // The count goes back before the pools are freed. If that fails, the device still has its
    // pools and its place, and the delete can be tried again.
    if (ZV_status s = uncount(chip, d); ZV_ERROR_P(s))
        return s;
    tdev_free_pools(d);
    return ZV_OK;
}

// Takes a device off a disabled port: first what its kind holds, then its slots and TMR list, then
// its marks in the port record. The kind's own refusal, for instance while channels are left,
// comes before the port is touched. The record itself is not freed here.
ZV_status ZVI_DeviceDeleteTdiTrans(const ZVI_device_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    Dev &d = dev_of(ref);
    ZVI_tdi_port_record *p = port_of(ref->chip, d.head.port);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (port_enabled(*p))
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    if (d.kind == ZVI_TRANS_KIND_MCH)
        ZVI_DeviceDeleteTdiTransMch(ref->chip, &d);
    else if (ZV_status s = ZVI_DeviceDeleteTdiTransCes(ref->chip, d); ZV_ERROR_P(s))
        return s;
    ZVI_TdiSlotsFree(p, d.head.port, ZVI_TDI_PROTO_TRANS);
    ZVI_TransTmrInfoFree(&d.tmr);
    p->trans_only = 0;
    p->trans_rx_pc = p->trans_tx_pc = 0;
    p->tdm_switch_mark = 0;
    p->pwe3_hw[0] = p->pwe3_hw[1] = 0;
    return ZV_OK;
}

/* ---- statistics ---- */

ZV_status ZVI_TdiTransStatistics(const ZVI_device_ref *ref, void *out)
{
    const zvi::Site site = ZVI_SITE;
    if (!out)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const Dev &d = dev_of(ref);
    const ZVI_trans_global *g = ZVI_TransGlobal(ref->chip);
    /* A row exists only for the lines the statistics area was laid out for. */
    if (!g || !g->stats || d.port_number >= g->lines)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const uintptr_t row = g->stats + ZVI_TRANS_STATS_BYTES * d.port_number;
    // The row is an array of 16-bit counters, so counter 5 lies 10 bytes into it.
    const auto counter = [row](ZV_U32 k) { return zvl_be_load16(row + 2 * k); };
    if (d.kind == ZVI_TRANS_KIND_MCH) {
        // The last two are swapped: the fourth result comes from counter 11 and the fifth from
        // counter 10.
        static constexpr ZV_U32 kMch[5] = {7, 8, 9, 11, 10};
        auto &r = *static_cast<ZV_stats_tdi_trans_mch *>(out);
        for (ZV_U32 i = 0; i < 5; i++)
            zvi::counter_fold16(r.counter[i], counter(kMch[i]));
    } else if (d.kind != 2) {
        auto &r = *static_cast<ZV_stats_tdi_trans *>(out);
        zvi::counter_fold16(r.counter[0], counter(5));
        zvi::counter_fold16(r.counter[1], counter(2));
    }
    return ZV_OK;
}

// Commits the ports in order and ends at the first failure. A port without a transparent device
// answers ZV_OK and does not stop the pass.
ZV_status commit_all(ZV_U32 chip)
{
    for (ZV_U32 port = ZVI_PORT_TDI_FIRST; port <= ZVI_PORT_TDI_LAST; port++)
        if (ZV_status s = ZVI_DeviceCommitTdiTrans(chip, ZVI_DEVICE_TDI_TRANS + port); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

} // namespace

extern "C" {

const ZVI_device_family ZVI_TdiTransDeviceFamily = {
    .name = "TDI transparent",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_TDI),
    .types = ZVI_TYPE_BIT(ZVI_DEV_TRANS),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_TDI_TRANS,
    .record_size = sizeof(ZVI_tdi_trans_device),
    .create = ZVI_DeviceCreateTdiTrans,
    .alloc = ZVI_DeviceAllocTdiTrans,
    .commit = commit_all,
    .enable = ZVI_DeviceEnableTdi,
    .disable = ZVI_DeviceDisableTdi,
    .modify = ZVI_DeviceModifyTdiTrans,
    .remove = ZVI_DeviceDeleteTdiTrans,
    .statistics = ZVI_TdiTransStatistics,
    .statistics_reset = nullptr,
    .flush = nullptr,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

// Looks up the first device record of a port, where index is the device base plus the port id. An
// index outside the TDM ports gives null before the registry is read, and the family test turns
// away an entry that holds another kind of device. A null answer thus means no transparent device,
// not an error.
ZVI_tdi_trans_device *ZVI_RegistryDeviceTransGet(ZV_U32 chip, ZV_U32 index)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c) {
        ZVI_ERROR(ZV_ERR_ZDRV);
        return nullptr;
    }
    if (index < ZVI_DEVICE_TDI_TRANS + ZVI_PORT_TDI_FIRST || index > ZVI_DEVICE_TDI_TRANS + ZVI_PORT_TDI_LAST)
        return nullptr;
    Dev *d = head_of(&c.entry(index));
    return d && d->head.family == &ZVI_TdiTransDeviceFamily ? d : nullptr;
}

ZVI_tdi_trans_resources *ZVI_RegistryDeviceTdiTransGet(ZV_U32 chip, ZV_U32 index)
{
    Dev *d = ZVI_RegistryDeviceTransGet(chip, index);
    return d ? &d->res : nullptr;
}

ZVI_tdi_trans_device *ZVI_RegistryDeviceMainTdiTransGet(ZV_handle device)
{
    return ZVI_RegistryDeviceTransGet(zvi::handle_chip(device), zvi::handle_index(device));
}

void ZVI_DeviceTdiTransCesPwe3UpdateHwRegs(const ZVI_tdi_trans_device *device, ZVI_tdi_port_record *port)
{
    port->pwe3_hw[0] = device->res.pwe3[0];
    port->pwe3_hw[1] = device->res.pwe3[1];
}

// Goes by the kind of the port's first device and not by its channel counts, so a CES, pseudowire
// or iTDM device without any channel also gives 1.
ZV_U32 ZVI_TransCesChannelsExist(ZV_U32 chip, ZV_U32 port)
{
    const Dev *d = ZVI_RegistryDeviceTransGet(chip, ZVI_DEVICE_TDI_TRANS + port);
    return d && (d->kind == ZVI_TRANS_KIND_CES || d->kind == ZVI_TRANS_KIND_PWE3 || d->kind == ZVI_TRANS_KIND_ITDM);
}

// Lays out the areas for a port's whole chain and then commits the first device into them. It
// works in passes: mark the vbanks needed and find the largest sizes, allocate, then write the
// entries. The transparent commit must come first, as the CES kinds write into the tables it lays
// out.
ZV_status ZVI_DeviceCommitTdiTrans(ZV_U32 chip, ZV_U32 index)
{
    const zvi::Site site = ZVI_SITE;
    Dev *head = ZVI_RegistryDeviceTransGet(chip, index);
    if (!head)
        return ZV_OK;
    std::memset(head->tx_areas, 0, sizeof head->tx_areas);
    std::memset(head->rx_areas, 0, sizeof head->rx_areas);
    std::memset(head->rx_ext_areas, 0, sizeof head->rx_ext_areas);
    std::memset(head->gl_areas, 0, sizeof head->gl_areas);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 vb7 = ZVI_MemoryVbankOfVirtualBus(map, kEntryVbus);
    ZV_U32 t = 0, r = 0, nmf = 0, dlcis = 0, dlci_rx = 0;
    ZV_U8 lookup = 2;
    // An area slot has three meanings during this function: 0 is not needed, 1 is wanted but not
    // yet allocated, and anything larger is a bus address. The alignment of 16 or more keeps an
    // address from ever being 1.
    const auto mark = [](ZV_U32 *areas, ZV_U32 vb) {
        if (vb < ZVI_TRANS_VBANKS)
            areas[vb] = 1;
    };
    for (const Dev *d = head; d; d = d->next) {
        if (d->kind == ZVI_TRANS_KIND_MCH) {
            mark(head->tx_areas, d->res.mch_vbank);
            mark(head->rx_areas, d->res.mch_vbank);
            t = std::max(t, d->res.mch_tx);
            r = std::max(r, d->res.mch_rx);
            if (d->res.mch_protocol == 1 || d->res.mch_protocol == 2) {
                dlcis = std::max(dlcis, d->res.mch_dlcis);
                dlci_rx = std::max(dlci_rx, d->res.mch_rx);
                lookup = d->res.mch_lookup;
            }
        } else if (d->kind == ZVI_TRANS_KIND_CES || d->kind == ZVI_TRANS_KIND_PWE3) {
            mark(head->tx_areas, vb7);
            mark(head->rx_areas, vb7);
            mark(head->gl_areas, d->res.gl_vbank);
            // Sizes are the largest on the chain and not the sum, because its devices share the
            // areas: totals of 32 and 64 give room for 64 entries. nmf counts the first multiframe
            // too, so a device with multiframes 0 needs one.
            t = std::max(t, d->res.tx_total);
            r = std::max(r, d->res.rx_total);
            nmf = std::max<ZV_U32>(nmf, d->multiframes + 1u);
        } else {
            t = r = nmf = 0;
        }
    }
    /* The areas go back when any later step fails; the arrays then hold none. */
    const auto give_back = [head](ZV_status s) {
        for (ZV_U32 *areas : {head->tx_areas, head->gl_areas, head->rx_areas, head->rx_ext_areas})
            for (ZV_U32 vb = 0; vb < ZVI_TRANS_VBANKS; vb++) {
                // A 1 here is a mark without memory behind it, so only larger values are freed. A
                // failed allocation has already left 0 in its slot.
                if (areas[vb] > 1)
                    (void)ZVI_free(vb, areas[vb]);
                areas[vb] = 0;
            }
        return s;
    };
    const auto take = [](ZV_U32 &slot, ZV_U32 vb, ZV_U32 bytes, ZV_U32 align) {
        slot = ZVI_memalloc(vb, bytes, align);
        return slot != 0;
    };
    for (ZV_U32 vb = 1; vb < ZVI_TRANS_VBANKS; vb++) {
        // The entries take 16 bytes each, so 64 channels need 1,024 bytes.
        if (t > 0 && head->tx_areas[vb] == 1 && !take(head->tx_areas[vb], vb, t * 16, 16))
            return give_back(zvi::raise(site, ZV_ERR_TRANS_RESOURCE_ALLOCATION));
        if (t > 0 && nmf > 0 && head->gl_areas[vb] == 1) {
            // The first device's kind sets the layout for the whole chain. With 32 channels and
            // one multiframe a pseudowire device gets (32 + 1) * 64 = 2,112 bytes, and another
            // kind (32 + 2) * 32 = 1,088.
            const ZV_U32 bytes = head->kind == ZVI_TRANS_KIND_PWE3 ? (t + nmf) * 64 : (t + 2 * nmf) * 32;
            if (!take(head->gl_areas[vb], vb, bytes, 64))
                return give_back(zvi::raise(site, ZV_ERR_TRANS_RESOURCE_ALLOCATION));
        }
        if (r > 0 && head->rx_areas[vb] == 1 && !take(head->rx_areas[vb], vb, r * 16, 16))
            return give_back(zvi::raise(site, ZV_ERR_TRANS_RESOURCE_ALLOCATION));
    }
    // The CAS blocks lie on the entries' bus alone. A chain of MCH devices has nmf 0 and gets no
    // extension area.
    if (r > 0 && nmf > 0 && vb7 < ZVI_TRANS_VBANKS && !take(head->rx_ext_areas[vb7], vb7, nmf * ZVI_TRANS_CAS_BLOCK, 32))
        return give_back(zvi::raise(site, ZV_ERR_TRANS_RESOURCE_ALLOCATION));
    const bool dlci = dlci_rx > 0 && dlcis > 0;
    if (dlci)
        if (ZV_status s = ZVI_TransMchDlciCommit(chip, head, lookup, dlcis, dlci_rx); ZV_ERROR_P(s))
            return give_back(s);
    ZV_status s = ZV_OK;
    // A first record that is only pre-allocated ends here with its areas kept. A later create on
    // this port finds them in the record and commits into them.
    if (head->commit_state != ZVI_TRANS_CREATED)
        return ZV_OK;
    if (head->kind == ZVI_TRANS_KIND_MCH)
        s = ZVI_DeviceCommitTransMch(chip, head);
    else if (head->kind == ZVI_TRANS_KIND_CES || head->kind == ZVI_TRANS_KIND_PWE3)
        s = commit_ces_kinds(chip, *head, *head);
    else if (head->kind == ZVI_TRANS_KIND_ITDM)
        s = commit_kind4(chip, *head);
    else
        s = zvi::raise(site, ZV_ERR_ZDRV);
    if (ZV_ERROR_P(s)) {
        // The DLCI tables go back before the areas, in the reverse of the order they were taken. A
        // failure of the DLCI commit itself returns further up and does not come here.
        if (dlci)
            ZVI_TransMchDlciRelease(chip, head);
        return give_back(s);
    }
    return ZV_OK;
}

// Frees the port's records with their pools and TMR lists when the chip is released. It takes the
// object straight from the entry without asking for the record bit, so chains of pre-allocated
// records go too, and the family test leaves other devices alone.
void ZVI_TransDevicesRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    for (ZV_U32 port = ZVI_PORT_TDI_FIRST; port <= ZVI_PORT_TDI_LAST; port++) {
        ZVI_registry_resource_entry &e = c.entry(ZVI_DEVICE_TDI_TRANS + port);
        Dev *head = static_cast<Dev *>(e.object);
        if (!head || head->head.family != &ZVI_TdiTransDeviceFamily)
            continue;
        for (Dev *d = head; d;) {
            // The link is read before the record is freed.
            Dev *next = d->next;
            tdev_free_pools(*d);
            ZVI_TransTmrInfoFree(&d->tmr);
            std::free(d);
            d = next;
        }
        // With the entry cleared, later lookups on the port find no device and a new create starts
        // with a fresh record.
        e.object = nullptr;
        e.state = 0;
    }
}

} // extern "C"
