/*
 * EFM bonding, receive side: the RBNT, L2IWT, sequence tables, TOPT and
 * software receive queues laid out at commit, the member links' RCPT
 * entries, the group's receive channel, and the receive FIFO and timers of
 * both modules (see zvi_efm_bonding.h).
 *
 * The receive channel is stopped by host command; only the firmware's
 * confirmation (RBNT byte 15 bit 6) lets it be enabled again or deleted.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/efm_bonding/zvi_efm_bonding_rx"
#include "core/zvi_status.h"

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_sw_queue.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts_detail.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_records.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"

namespace zvi::efm {

ZV_U32 log2_of(ZV_U32 v)
{
    ZV_U32 n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

void rbnt_links(uintptr_t entry, ZV_U32 count)
{
    namespace r = zvi::efm::rbnt;
    ZV_U32 set = 0;
    for (ZV_U32 p = 0; p < count && p < ZVI_EFM_MAX_LINKS_PER_GROUP; p++)
        set |= 1u << (31 - p);
    r::LinkSet::store(entry, set);
    r::Word56::many_links.update(entry, count > 8 ? 1 : 0);
}

void rbnt_link_slots(uintptr_t entry, const ZV_handle *links, ZV_U32 slots)
{
    namespace r = zvi::efm::rbnt;
    ZV_U32 set = 0, count = 0;
    for (ZV_U32 p = 0; p < slots && p < ZVI_EFM_MAX_LINKS_PER_GROUP; p++)
        if (links[p] != ZVI_EFM_NONE) {
            set |= 1u << (31 - p);
            count++;
        }
    r::LinkSet::store(entry, set);
    r::Word56::many_links.update(entry, count > 8 ? 1 : 0);
}

ZV_status rx_timers_request(ZVI_alloc_context *a, const RxTimers &t)
{
    if (t.bkgnd_mode)
        if (ZV_status s = zvi::sw_ts::file_request(ZVI_SITE, a->tgu, t.rx_name, 4, t.rx_request); ZV_ERROR_P(s))
            return s;
    if (t.timeout_enable)
        if (ZV_status s = zvi::sw_ts::file_request(ZVI_SITE, a->tgu, t.timeout_name, zvi::sw_ts::kOneBrg,
                                                   t.timeout_request);
            ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

namespace {

constexpr ZV_U32 kRxEntryPoint = 85, kTimeoutEntryPoint = 84;
constexpr ZV_U32 kRxOwner = 20, kTimeoutOwner = 16;
constexpr ZV_U32 kRxFifo = 1;

ZV_status program_rx(ZVI_alloc_context *a, const RxTimers &t)
{
    const ZVI_tgu_request *q = zvi::sw_ts::granted(a->tgu, *t.rx_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 n = q->tgu;
    ZVI_tgu_entry &e = a->tgu->entry[n];
    ZV_U32 mux = 0, pc = 0, id = 0;
    if (ZV_status s = ZVI_HwTguBusFifoRmux(n, 1, kRxFifo, &mux); ZV_ERROR_P(s))
        return s;
    e.owner = kRxOwner;
    e.word1 = t.rx_word3;
    if (ZV_status s = zvi::sw_ts::thread_pc(a->chip, kRxEntryPoint, n, &pc); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = zvi::sw_ts::serial_word(a->chip, n, &id); ZV_ERROR_P(s))
        return s;
    e.serial_id = id;
    if (ZV_status s = ZVI_HwTguThreadModeSet(a->tgu, n, 1, 2, mux, 1, 0, pc, 0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadZmmSet(a->tgu, n, 0, 1); ZV_ERROR_P(s))
        return s;
    *t.rx_thread = static_cast<ZV_U8>(n);
    return ZV_OK;
}

ZV_status program_timeout(ZVI_alloc_context *a, const RxTimers &t)
{
    const ZVI_tgu_request *q = zvi::sw_ts::granted(a->tgu, *t.timeout_request);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 n = q->tgu, b = q->brg;
    ZV_U32 clock = 0;
    (void)ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(a->chip), &clock);
    const ZV_U64 factors = ZV_U64{ZVI_HwBrgSysClockDivisorFactorGet()} * ZVI_HwBrgDivisorFactorGet() * 1000u;
    const ZV_U64 p = factors ? ZV_U64{t.timeout_period} * (clock / 1000u) / factors : 0xFFFFFFFFu;
    a->brg[b].state = ZVI_BRG_STATE_IN_USE;
    a->brg[b].divisor = p < 0x10000u ? (0x80000000u | static_cast<ZV_U32>(p - ZVI_HwBrgDivisorDecrement()))
                                     : 0x8000FFFFu;
    ZVI_tgu_entry &e = a->tgu->entry[n];
    e.word1 = 0;
    e.control = 0;
    ZV_U32 mux = 0, pc = 0;
    if (ZV_status s = zvi::sw_ts::thread_pc(a->chip, kTimeoutEntryPoint, n, &pc); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguBrgRmux(n, b, &mux); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadModeSet(a->tgu, n, 1, 2, mux, 0, 0, pc, 0); ZV_ERROR_P(s))
        return s;
    e.owner = kTimeoutOwner;
    *t.timeout_tgu = static_cast<ZV_U8>(n);
    return ZV_OK;
}

} // namespace

ZV_status rx_timers_program(ZVI_alloc_context *a, const RxTimers &t)
{
    if (t.bkgnd_mode)
        if (ZV_status s = program_rx(a, t); ZV_ERROR_P(s))
            return s;
    if (t.timeout_enable)
        return program_timeout(a, t);
    return ZV_OK;
}

} // namespace zvi::efm

using namespace zvi::efm;

namespace {

constexpr ZV_U32 kRxQueueTa = 100;
constexpr ZV_U8 kRxQueueFifo = 14;
constexpr ZV_U32 kQueueBytes = 32;
/* The receive channel's word in its group's queue entry: the halfword after
   the 32-bit waiting count, which the firmware raises and the host lowers. */
constexpr ZV_U32 kQueueRxWord = 4;
constexpr ZV_U32 kDisableCommand = 0x52000001u;
/* A group's receive channel is a record of port group 14's receive records:
   exists | port 43 in the device bits | port group 14, the group's handle
   as its device. */
constexpr ZV_U32 kRxGroup = 14;
constexpr ZV_U32 kRxModifyIntmode = 0x40000000u, kRxModifySize = 0x10000u; /* receive channel modify commands */
constexpr ZV_U32 kRxState = ZVI_CH_STATE_EXISTS | ZVI_EFM_PORT << ZVI_CH_STATE_DEVICE_SHIFT |
                            kRxGroup << ZVI_CH_STATE_GROUP_SHIFT;
static_assert(kRxState == 0x38002B01u);
constexpr ZV_U8 kRxField = 255;

/* The timer records both modules hand the shared code. */
RxTimers timers(ZVI_efm_module &m)
{
    return RxTimers{m.rx_bkgnd_mode, m.timeout_enable, m.timeout_period, &m.rx_request, &m.timeout_request,
                    &m.rx_thread, &m.timeout_tgu, "efm_bonding_rx", "efm_bonding_timeout", 0x00600000u};
}
RxTimers timers(ZVI_efm_enet_module &m)
{
    return RxTimers{m.rx_bkgnd_mode, m.timeout_enable, m.timeout_period, &m.rx_request, &m.timeout_request,
                    &m.rx_thread, &m.timeout_tgu, "EFM_Bonding_ENET_rx_BG_mode", "EFM_Bonding_ENET_rx_timeout",
                    0x00800000u};
}

/* The TOPT's word 3 of every group: the last group carries the end marker. */
void topt_build(const ZVI_efm_table &topt, ZV_U32 groups)
{
    for (ZV_U32 n = 0; n < groups; n++)
        zvi::efm::topt::Word3::store(topt.host + n * ZVI_EFM_TOPT_BYTES,
                                     zvi::efm::topt::Word3::pack(zvi::efm::topt::Word3::last(n + 1 == groups)));
}

ZV_U32 timeout_ticks(ZV_U32 chip, ZV_U32 milliseconds)
{
    ZV_U32 clock = 0;
    (void)ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &clock);
    return static_cast<ZV_U32>(ZV_U64{clock} * milliseconds / 1000u);
}

/* The groups' software receive queues, one anchor each from FIFO 14 (the
   resource allocation filled it from the HSPI receive node before the ports
   commit); a queue and its anchor last as long as the module. */
ZV_status rx_queues(ZVI_efm_module &m)
{
    uintptr_t host = 0;
    ZV_U32 bus = 0, *anchors = nullptr;
    if (ZV_status s = ZVI_SwHostReceiveQueueAlloc(m.chip, m.max_groups, kRxQueueTa, kRxQueueFifo, 0, &host, &bus,
                                                  &anchors);
        ZV_ERROR_P(s))
        return s;
    m.rx_queues = ZVI_efm_table{bus, host, m.max_groups * kQueueBytes};
    m.rx_anchors = anchors;
    return ZV_OK;
}

/* Whether FIFO f of a ZMM takes descriptors back: allocated, and not the
   board support's (what ZVI_ZmmFifoPut accepts). */
bool fifo_takes(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f)
{
    const ZVI_fifo_manager *fm = zvi::find<zvi::slot::Fifo>(chip);
    if (!fm || zmm >= ZVI_ZMMS || f >= ZVI_ZMM_FIFO_COUNT)
        return false;
    const ZVI_fifo_entry &e = fm->entries[zmm][f];
    return e.state == ZVI_FIFO_STATE_ALLOCATED && e.owner != ZVI_FIFO_OWNER_BSP;
}

/* The frame buffers still chained in group n's software queue, behind its
   anchor, go back to their FIFOs; the anchor is the queue's own (made at
   commit, kept for the group's next receive channel).
   1. The links are the firmware's: the whole chain is checked before the
      first buffer goes back. Each buffer lies inside virtual bus 15 at a
      FIFO element's alignment, names a FIFO that takes it back, is met once,
      and is neither this queue's anchor nor held by another group's queue
      (its anchor or a buffer behind it: those stay with that queue). A corrupted chain gives nothing back and answers
      ZV_ERR_ZDRV; the anchor's link and the waiting count are cleared all
      the same, so that the channel can still be deleted and the queue used
      again.
   2. A sound chain goes back in order. A FIFO that refuses a buffer leaves
      that buffer and the ones after it chained behind the anchor, as they
      were, with the waiting count untouched, and its status is answered: no
      buffer is lost and a later delete gives back the rest.
   3. Once all are back the anchor has no link and nothing is waiting. */
ZV_status give_back_queued(ZVI_efm_module &m, ZV_U32 n)
{
    const ZV_U32 chip = m.chip;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_EFM_VBUS_DESC);
    const ZV_U32 anchor = m.rx_anchors[n];
    const uintptr_t entry = m.rx_queues.host + n * kQueueBytes;
    uintptr_t anchor_host = 0;
    if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_EFM_VBUS_DESC, anchor, 12, &anchor_host); ZV_ERROR_P(s))
        return s;
    /* What the other groups' queues hold: their anchors and the buffers
       linked behind them, read without a report (a corrupted link there
       ends that walk; it is that queue's to refuse). */
    std::set<ZV_U32> others;
    for (ZV_U32 k = 0; k < m.max_groups; k++)
        for (ZV_U32 at = k != n ? m.rx_anchors[k] : 0; at != 0 && others.size() < 0x100000u;) {
            if (!others.insert(at).second || !ZVI_VbusHolds(chip, ZVI_EFM_VBUS_DESC, at, 4))
                break;
            at = zvl_be_load32(ZVI_HostOfDriverAddress(chip, ZVI_EFM_VBUS_DESC, at));
        }
    std::vector<std::pair<ZV_U32, uintptr_t>> chain;
    std::set<ZV_U32> seen{anchor};
    bool whole = true;
    for (ZV_U32 at = zvl_be_load32(anchor_host); at != 0;) {
        uintptr_t host = 0;
        if (ZV_ERROR_P(ZVI_HostOfChipWord(chip, ZVI_EFM_VBUS_DESC, at, 12, &host))) {
            whole = false;
            break;
        }
        /* a misplaced buffer, a self-link, a cycle, another queue's buffer,
           a FIFO that cannot take the buffer, or more than a queue holds */
        if ((at & 7u) || !seen.insert(at).second || others.count(at) ||
            !fifo_takes(chip, zmm, zvi::fbp::Info::fifo.load(host)) || chain.size() == 0x10000u) {
            whole = false;
            ZVI_ERROR(ZV_ERR_ZDRV);
            break;
        }
        chain.emplace_back(at, host);
        at = zvl_be_load32(host);
    }
    if (!whole) {
        zvl_be_store32(anchor_host, 0);
        zvl_be_store32(entry, 0);
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    }
    for (size_t k = 0; k < chain.size(); k++) {
        const auto [at, host] = chain[k];
        const ZV_U32 next = k + 1 < chain.size() ? chain[k + 1].first : 0;
        if (ZV_status s = ZVI_ZmmFifoPut(chip, zmm, zvi::fbp::Info::fifo.load(host), at, host, 1); ZV_ERROR_P(s)) {
            zvl_be_store32(host, next); /* the put cleared its link */
            zvl_be_store32(anchor_host, at);
            return s;
        }
    }
    zvl_be_store32(anchor_host, 0);
    zvl_be_store32(entry, 0);
    return ZV_OK;
}

ZV_status allocation_failed(const char *name)
{
    return zvi::raise(zvi::Site{ZVI_SOURCE, name, __LINE__}, ZV_ERR_MEMORY_ALLOCATION);
}

/* The module, the group and the receive channel of a receive channel handle. */
struct RxChannel {
    ZVI_efm_module *m = nullptr;
    ZVI_efm_group *g = nullptr;
};
RxChannel rx_channel_of(ZV_handle channel)
{
    RxChannel r;
    r.m = ZVI_EfmModule(zvi::handle_chip(channel));
    if (!r.m || !r.m->groups || zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL ||
        zvi::handle_subtype(channel) != kRxChannelSubtype)
        return r;
    const ZVI_channel_record *rec = zvi::find<zvi::slot::RxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
    if (!rec || rec->handle != channel || rec->state != kRxState)
        return r;
    ZVI_efm_group *g = group_of(r.m, rec->device);
    if (g && g->rx_channel == channel)
        r.g = g;
    return r;
}

uintptr_t rbnt_of(const ZVI_efm_module *m, ZV_U32 n)
{
    return m->rbnt.host ? m->rbnt.host + uintptr_t{n} * ZVI_EFM_RBNT_BYTES : 0;
}

/* The member's RCPT from the group's shadow, with the link's own fields. */
void ZVI_EfmBondingRxRcptCopy(uintptr_t e, const ZVI_efm_group &g, const ZVI_efm_link_entry &l)
{
    for (ZV_U32 k = 0; k < 64; k += 4)
        zvl_be_store32(e + k, 0);
    const ZV_U8 *sh = g.rx_shadow;
    for (ZV_U32 k : {0u, 4u, 8u, 16u})
        zvl_be_store32(e + k, ZV_U32{sh[k]} << 24 | ZV_U32{sh[k + 1]} << 16 | ZV_U32{sh[k + 2]} << 8 | sh[k + 3]);
    for (ZV_U32 k : {12u, 14u, 38u})
        zvl_be_store16(e + k, static_cast<ZV_U16>(sh[k] << 8 | sh[k + 1]));
    for (ZV_U32 k : {rcpt::kGroup, 34u, 35u})
        zvl_be_store8(e + k, sh[k]);
    zvl_be_store8(e + rcpt::kPosition, l.position);
    zvl_be_store16(e + rcpt::kRxParam, static_cast<ZV_U16>(l.rx_param));
    ZV_U8 flags = sh[rcpt::kFlags] | static_cast<ZV_U8>((l.link_flag & 1) << 3);
    if (l.state & ZV_EFM_BONDING_LINK_RX_DISABLED)
        flags |= rcpt::kFlagDisabled;
    zvl_be_store8(e + rcpt::kFlags, flags);
}

void shadow_put32(ZV_U8 *sh, ZV_U32 k, ZV_U32 v)
{
    sh[k] = static_cast<ZV_U8>(v >> 24);
    sh[k + 1] = static_cast<ZV_U8>(v >> 16);
    sh[k + 2] = static_cast<ZV_U8>(v >> 8);
    sh[k + 3] = static_cast<ZV_U8>(v);
}

/* The receive tables at commit, one step each: a chip with no room for a
   table is reported under the step's name and the commit stops there. */
ZV_status ZVI_EfmBondingRxAllocateRbnt(ZV_U32 chip, ZVI_efm_module &m)
{
    m.rbnt = chip_table(chip, ZVI_EFM_VBUS_RX, m.max_groups * ZVI_EFM_RBNT_BYTES, 64);
    if (!m.rbnt.host)
        return allocation_failed("ZVI_EfmBondingRxAllocateRbnt");
    return ta_set(chip, ZVI_EFM_TA_RBNT, m.rbnt.bus);
}

ZV_status ZVI_EfmBondingRxAllocateL2IWT(ZV_U32 chip, ZVI_efm_module &m)
{
    m.l2iwt = chip_table(chip, ZVI_EFM_VBUS_RX, m.max_groups * ZVI_EFM_L2IWT_BYTES, 16);
    if (!m.l2iwt.host)
        return allocation_failed("ZVI_EfmBondingRxAllocateL2IWT");
    if (ZVI_port_group *pg = zvi::find<zvi::slot::PortGroup>(chip)) {
        pg[14].l2iwt_bus = m.l2iwt.bus;
        pg[14].l2iwt = m.l2iwt.host;
    }
    return ta_set(chip, ZVI_EFM_TA_L2IWT, m.l2iwt.bus);
}

ZV_status ZVI_EfmBondingRxAllocateSeqT(ZV_U32 chip, ZVI_efm_module &m)
{
    m.seq = chip_table(chip, ZVI_EFM_VBUS_RX, m.max_groups * m.seq_table_size * 4u, 4);
    if (!m.seq.host)
        return allocation_failed("ZVI_EfmBondingRxAllocateSeqT");
    return ZV_OK;
}

/* Only a module with the time-out enabled has a TOPT. */
ZV_status ZVI_EfmBondingRxAllocateTopt(ZV_U32 chip, ZVI_efm_module &m)
{
    if (!m.timeout_enable)
        return ZV_OK;
    m.topt = chip_table(chip, ZVI_EFM_VBUS_TOPT, m.max_groups * ZVI_EFM_TOPT_BYTES, 16);
    if (!m.topt.host)
        return allocation_failed("ZVI_EfmBondingRxAllocateTopt");
    topt_build(m.topt, m.max_groups);
    return ta_set(chip, ZVI_EFM_TA_TOPT, m.topt.bus);
}

/* The receive parameter shadows live in the group records: each is cleared
   and its group has no receive channel yet. */
ZV_status ZVI_EfmBondingRxAllocateRcpt(ZVI_efm_module &m)
{
    for (ZV_U32 n = 0; n < m.max_groups; n++) {
        memset(m.groups[n].rx_shadow, 0, sizeof m.groups[n].rx_shadow);
        m.groups[n].rx_channel = ZVI_EFM_NONE;
    }
    return ZV_OK;
}

ZV_status ZVI_EfmBondingOverEnetRxAllocateRbnt(ZV_U32 chip, ZVI_efm_enet_module &m)
{
    m.rbnt = chip_table(chip, ZVI_EFM_VBUS_RX, m.max_groups * ZVI_EFM_RBNT_BYTES, 64);
    if (!m.rbnt.host)
        return allocation_failed("ZVI_EfmBondingOverEnetRxAllocateRbnt");
    return ta_set(chip, ZVI_EFM_TA_RBNT, m.rbnt.bus);
}

ZV_status ZVI_EfmBondingOverEnetRxAllocateSeqT(ZV_U32 chip, ZVI_efm_enet_module &m)
{
    m.seq = chip_table(chip, ZVI_EFM_VBUS_RX, m.max_groups * m.ras_table_size * 4u, 4);
    if (!m.seq.host)
        return allocation_failed("ZVI_EfmBondingOverEnetRxAllocateSeqT");
    return ZV_OK;
}

ZV_status ZVI_EfmBondingOverEnetRxAllocateTopt(ZV_U32 chip, ZVI_efm_enet_module &m)
{
    if (!m.timeout_enable)
        return ZV_OK;
    m.topt = chip_table(chip, ZVI_EFM_VBUS_TOPT, m.max_groups * ZVI_EFM_TOPT_BYTES, 16);
    if (!m.topt.host)
        return allocation_failed("ZVI_EfmBondingOverEnetRxAllocateTopt");
    topt_build(m.topt, m.max_groups);
    return ta_set(chip, ZVI_EFM_TA_TOPT, m.topt.bus);
}

ZV_status ZVI_EfmBondingOverEnetRxAllocateL2IWT(ZV_U32 chip, ZVI_efm_enet_module &m)
{
    m.l2iwt = chip_table(chip, ZVI_EFM_VBUS_RX, m.max_groups * ZVI_EFM_L2IWT_BYTES, 16);
    if (!m.l2iwt.host)
        return allocation_failed("ZVI_EfmBondingOverEnetRxAllocateL2IWT");
    if (ZVI_port_group *pg = zvi::find<zvi::slot::PortGroup>(chip)) {
        pg[16].l2iwt_bus = m.l2iwt.bus;
        pg[16].l2iwt = m.l2iwt.host;
    }
    return ta_set(chip, ZVI_EFM_TA_L2IWT, m.l2iwt.bus);
}

/* The group's receive channel, written in its three tables: each link's
   RCPT from the group's shadow (in link-position order), the group's RBNT
   entry, and with a time-out mode its TOPT word. */
void ZVI_EfmBondingRxRcptCreate(ZV_U32 chip, ZVI_efm_module &m, const ZVI_efm_group &g)
{
    for (ZV_U32 p = 0; p < g.link_count; p++)
        if (const ZVI_efm_link_entry *l = link_of(&m, g.links[p]))
            if (const uintptr_t e = ZVI_EfmBondingRcptEntry(chip, l->device))
                ZVI_EfmBondingRxRcptCopy(e, g, *l);
}

void ZVI_EfmBondingRxRbntCreate(const ZVI_efm_module &m, const ZVI_efm_group &g, uintptr_t rbnt,
                                const ZV_ch_efm_bonding &config, ZV_U32 pool_bus, ZV_U32 bus14, ZV_U32 node_mode)
{
    namespace r = zvi::efm::rbnt;
    r::Word4::store(rbnt, 0);
    r::Word12::store(rbnt, r::Word12::pack(r::Word12::valid(1), r::Word12::timeout_mode(g.config.timeout_mode),
                                           r::Word12::pool_bits(pool_bus), r::Word12::bus(bus14)));
    r::SeqTable::store(rbnt, m.seq.bus + g.number * m.seq_table_size * 4u);
    r::Word56::store(rbnt, r::Word56::pack(r::Word56::iw_mode(config.iwmode & 1),
                                           r::Word56::int_mode(config.intmode & 1),
                                           r::Word56::group_flag(g.config.group_flag & 1),
                                           r::Word56::rx_field(g.config.rx_field & 3),
                                           r::Word56::qnode_bits(node_mode),
                                           r::Word56::rx_size(config.rx_size / 64),
                                           r::Word56::rx_param(g.config.rx_param),
                                           r::Word56::seq_shift(16 - log2_of(m.seq_table_size))));
    rbnt_links(rbnt, g.link_count);
}

void ZVI_EfmBondingRxToptCreate(ZV_U32 chip, const ZVI_efm_module &m, const ZVI_efm_group &g)
{
    if (m.topt.host)
        topt::Word3::ticks.update(m.topt.host + g.number * ZVI_EFM_TOPT_BYTES, timeout_ticks(chip, g.config.timeout));
}

} // namespace

extern "C" {

uintptr_t ZVI_EfmBondingRcptEntry(ZV_U32 chip, ZV_handle device)
{
    const ZVI_upi_pkt_device *d = member_of(device);
    if (!d)
        return 0;
    const ZVI_serial_group *t =
        zvi::serial::group_tables(chip, zvi::handle_index(d->serial.head.port) + ZVI_UPI_PKT_GROUP_FIRST);
    return t ? zvi::table_entry(t->hdlc_rcpt, zvi::upi_pkt::phy_index(*d), ZVI_HDLC_RCPT_BYTES) : 0;
}

/* ---- commit -------------------------------------------------------------------- */

ZV_status ZVI_EfmBondingRxCommit(ZV_U32 chip, ZVI_efm_module *m)
{
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_EfmBondingRxAllocateRbnt(chip, *m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingRxAllocateL2IWT(chip, *m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingRxAllocateSeqT(chip, *m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingRxAllocateTopt(chip, *m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingRxAllocateRcpt(*m); ZV_ERROR_P(s))
        return s;
    return rx_queues(*m);
}

ZV_status ZVI_EfmBondingEnetRxCommit(ZV_U32 chip, ZVI_efm_enet_module *m)
{
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_EfmBondingOverEnetRxAllocateRbnt(chip, *m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingOverEnetRxAllocateSeqT(chip, *m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingOverEnetRxAllocateTopt(chip, *m); ZV_ERROR_P(s))
        return s;
    return ZVI_EfmBondingOverEnetRxAllocateL2IWT(chip, *m);
}

/* ---- links --------------------------------------------------------------------- */

ZV_status ZVI_EfmBondingRxLinkAdd(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZVI_efm_link_entry *l)
{
    const uintptr_t rbnt = m && g && l ? rbnt_of(m, g->number) : 0;
    if (!rbnt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (g->rx_channel != ZVI_EFM_NONE) {
        const uintptr_t e = ZVI_EfmBondingRcptEntry(chip, l->device);
        if (!e)
            return ZVI_ERROR(ZV_ERR_DEVICE);
        ZVI_EfmBondingRxRcptCopy(e, *g, *l);
    }
    rbnt_links(rbnt, g->link_count + 1u);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxLinkRemove(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZVI_efm_link_entry *l,
                                     ZVI_efm_link_entry *moved)
{
    const uintptr_t rbnt = m && g && l ? rbnt_of(m, g->number) : 0;
    if (!rbnt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The set describes positions 0 .. count - 1 again: when a link moved,
       the last position's bit goes, not the removed link's. */
    rbnt_links(rbnt, g->link_count);
    if (moved)
        if (const uintptr_t e = ZVI_EfmBondingRcptEntry(chip, moved->device))
            zvl_be_store8(e + rcpt::kPosition, moved->position);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxLinkEnable(ZV_U32 chip, ZVI_efm_link_entry *l)
{
    const uintptr_t e = l ? ZVI_EfmBondingRcptEntry(chip, l->device) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    zvl_be_store8(e + rcpt::kFlags, zvl_be_load8(e + rcpt::kFlags) & ~rcpt::kFlagDisabled);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxLinkDisable(ZV_U32 chip, ZVI_efm_link_entry *l)
{
    const uintptr_t e = l ? ZVI_EfmBondingRcptEntry(chip, l->device) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    zvl_be_store8(e + rcpt::kFlags, zvl_be_load8(e + rcpt::kFlags) | rcpt::kFlagDisabled);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxLinkModify(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_link_entry *l, ZV_U32 command,
                                     const ZV_efm_bonding_link *config)
{
    if (!m || !l || !config)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (command & ZV_EFM_BONDING_LINK_MOD_FLAG) {
        l->link_flag = config->link_flag;
        if (const uintptr_t e = ZVI_EfmBondingRcptEntry(chip, l->device)) {
            const ZV_U8 flags = zvl_be_load8(e + rcpt::kFlags) & ~rcpt::kFlagLink;
            zvl_be_store8(e + rcpt::kFlags, flags | static_cast<ZV_U8>((config->link_flag & 1) << 3));
        }
    }
    if (command & ZV_EFM_BONDING_LINK_MOD_STATE) {
        const bool was = l->state & ZV_EFM_BONDING_LINK_RX_DISABLED, will = config->state & ZV_EFM_BONDING_LINK_RX_DISABLED;
        if (!was && will)
            return ZVI_EfmBondingRxLinkDisable(chip, l);
        if (was && !will)
            return ZVI_EfmBondingRxLinkEnable(chip, l);
    }
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxGroupModify(ZVI_efm_module *m, ZVI_efm_group *g, ZV_U32 command, const void *data)
{
    const uintptr_t rbnt = m && g && data ? rbnt_of(m, g->number) : 0;
    if (!rbnt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (command & ZV_EFM_BONDING_GROUP_MOD_FLAG) {
        g->config.group_flag = *static_cast<const ZV_U8 *>(data);
        rbnt::Word56::group_flag.update(rbnt, g->config.group_flag & 1);
    }
    return ZV_OK;
}

/* ---- the group's receive channel ---------------------------------------------------- */

ZV_status ZVI_EfmBondingRxChannelCreate(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZV_handle qnode,
                                        const ZV_ch_efm_bonding *config, ZV_handle *channel)
{
    if (g && g->rx_channel != ZVI_EFM_NONE)
        return ZVI_ERROR(ZV_ERR_CH_ALREADY_CREATED);
    if (!m || !g)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* The group's frames land in the buffers of an interworking queue node:
       its FIFO, its pool's bus and data offset go to the firmware. */
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    if (!node || !(node->in_use & 1u) || zvi::handle_class(qnode) != ZVI_HANDLE_QNODE ||
        zvi::handle_subtype(qnode) != ZVI_QNODE_KIND_IW || !node->pool)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZV_U32 pool_bus = node->pool->bus & 3u, node_mode = node->body.iw.flag & 3u;
    const uintptr_t rbnt = rbnt_of(m, g->number);
    if (!rbnt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The channel's record, so that the generic channel calls find it; the
       last thing that can fail. */
    ZVI_channel_block *block = zvi::find<zvi::slot::RxChannels>(chip);
    const ZV_handle h = ZVI_ChannelHandleGet(ZVI_HANDLE_RX_CHANNEL, kRxChannelSubtype, chip, block, kRxGroup);
    if (ZV_ERROR_P(h))
        return h;
    ZVI_channel_record &rec = block->slots[zvi::handle_index(h)].record;
    rec.state = kRxState;
    rec.flags = 0;
    rec.handle = h;
    rec.device = g->handle;
    rec.qnode = qnode;
    rec.rx_field = kRxField;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 bus15 = ZVI_MemoryBusOfVirtualBus(map, ZVI_EFM_VBUS_DESC) & 3u;
    const ZV_U32 bus14 = ZVI_MemoryBusOfVirtualBus(map, ZVI_EFM_VBUS_RX) & 3u;
    g->rx_channel = h;
    g->rx_qnode = qnode;
    g->rx_mode = static_cast<ZV_U16>((config->intmode & 1) << 1 | bus15 << 4 | pool_bus << 6 | node_mode << 8 |
                                     1u << 10 | (config->iwmode & 1) << 11);
    rec.mode_word = g->rx_mode;
    /* The group's receive parameters, copied into every link's RCPT. */
    ZV_U8 *sh = g->rx_shadow;
    memset(sh, 0, sizeof g->rx_shadow);
    shadow_put32(sh, 0, 0xFFFFFFFFu);
    shadow_put32(sh, 8, 0x80000040u | pool_bus << 2 | bus15);
    sh[rcpt::kGroup] = g->number;
    sh[rcpt::kFifo] = node->fifo;
    sh[rcpt::kDataOffset] = static_cast<ZV_U8>(node->pool->data_offset);
    sh[rcpt::kFlags] = m->rx_bkgnd_mode ? 0 : 0x10;
    sh[rcpt::kRxSize] = static_cast<ZV_U8>(config->rx_size >> 8);
    sh[rcpt::kRxSize + 1] = static_cast<ZV_U8>(config->rx_size);
    ZVI_EfmBondingRxRcptCreate(chip, *m, *g);
    ZVI_EfmBondingRxRbntCreate(*m, *g, rbnt, *config, pool_bus, bus14, node_mode);
    if (g->config.timeout_mode)
        ZVI_EfmBondingRxToptCreate(chip, *m, *g);
    if (m->rx_queues.host)
        zvl_be_store16(m->rx_queues.host + g->number * kQueueBytes + kQueueRxWord, config->rx_queue_word);
    g->rx_flags |= kRxCreatedFlags;
    *channel = h;
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxChannelEnable(ZV_handle channel)
{
    const RxChannel c = rx_channel_of(channel);
    if (!c.g)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (c.g->rx_flags & kRxEnabled)
        return ZVI_ERROR(ZV_ERR_CH_ALREADY_ENABLED);
    const uintptr_t rbnt = rbnt_of(c.m, c.g->number);
    if (!rbnt::Word12::stopped.load(rbnt))
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED_BY_DPS);
    /* The firmware's stop report belongs to the disable it answered: left
       set, the next disable would read as confirmed before the firmware has
       stopped reassembling (and a link or the channel could go while it
       still works), so the enable takes it back. */
    rbnt::Word12::stopped.update(rbnt, 0);
    rbnt::Word56::disabled.update(rbnt, 0);
    c.g->rx_flags |= kRxEnabled;
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxChannelDisable(ZV_handle channel)
{
    const RxChannel c = rx_channel_of(channel);
    if (!c.g)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (!(c.g->rx_flags & kRxEnabled))
        return ZVI_ERROR(ZV_ERR_CH_ALREADY_DISABLED);
    if (ZV_status s = ZVI_HostCommand(c.m->chip, kDisableCommand | ZV_U32{c.g->number} << 8, 0); ZV_ERROR_P(s))
        return s;
    c.g->rx_flags &= ~kRxEnabled;
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxChannelIsDisabled(ZV_handle channel)
{
    const RxChannel c = rx_channel_of(channel);
    if (!c.m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!c.g)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (c.g->rx_flags & kRxEnabled)
        return 0;
    return rbnt::Word12::stopped.load(rbnt_of(c.m, c.g->number));
}

ZV_status ZVI_EfmBondingRxChannelModify(ZV_handle channel, ZV_U32 command, const ZV_ch_efm_bonding *config)
{
    if (command & ~0x7FFF0000u)
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    const RxChannel c = rx_channel_of(channel);
    if (!c.g)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* The group's receive parameter entry, and the copies of it that the
       firmware reads for the group: its links' RCPTs. */
    const bool intmode = command & kRxModifyIntmode, size = command & kRxModifySize;
    const ZV_U8 mode_bit = static_cast<ZV_U8>((config->intmode & 1) << 6);
    ZV_U8 *sh = c.g->rx_shadow;
    if (intmode)
        sh[rcpt::kFlags] = static_cast<ZV_U8>((sh[rcpt::kFlags] & ~rcpt::kFlagIntmode) | mode_bit);
    if (size) {
        sh[rcpt::kRxSize] = static_cast<ZV_U8>(config->rx_size >> 8);
        sh[rcpt::kRxSize + 1] = static_cast<ZV_U8>(config->rx_size);
    }
    for (ZV_U32 p = 0; p < c.g->link_count && p < ZVI_EFM_MAX_LINKS_PER_GROUP; p++) {
        const ZVI_efm_link_entry *l = link_of(c.m, c.g->links[p]);
        const uintptr_t e = l ? ZVI_EfmBondingRcptEntry(c.m->chip, l->device) : 0;
        if (!e)
            continue;
        if (intmode)
            zvl_be_store8(e + rcpt::kFlags,
                          static_cast<ZV_U8>((zvl_be_load8(e + rcpt::kFlags) & ~rcpt::kFlagIntmode) | mode_bit));
        if (size)
            zvl_be_store16(e + rcpt::kRxSize, config->rx_size);
    }
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxChannelDelete(ZV_handle channel)
{
    if (ZV_status s = ZVI_EfmBondingRxChannelRelease(channel); ZV_ERROR_P(s))
        return s;
    return ZVI_ChannelHandleFree(channel);
}

ZV_status ZVI_EfmBondingRxChannelRelease(ZV_handle channel)
{
    const RxChannel c = rx_channel_of(channel);
    if (!c.m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!c.g)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZVI_EfmBondingRxChannelIsDisabled(channel) != 1)
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
    if (c.m->rx_queues.host && c.m->rx_anchors && c.m->rx_anchors[c.g->number])
        if (ZV_status s = give_back_queued(*c.m, c.g->number); ZV_ERROR_P(s))
            return s;
    c.g->rx_channel = ZVI_EFM_NONE;
    c.g->rx_flags = 0;
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxChannelGetL2IWT(ZV_handle channel, uintptr_t *address)
{
    const RxChannel c = rx_channel_of(channel);
    if (!c.g || !address || !c.m->l2iwt.host)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    *address = c.m->l2iwt.host + uintptr_t{c.g->number} * ZVI_EFM_L2IWT_BYTES;
    return ZV_OK;
}

ZV_status ZVI_EfmBondingRxHostReceive(ZV_handle channel, ZV_data_unit *du)
{
    const RxChannel c = rx_channel_of(channel);
    if (!c.m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!c.g || !du)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (!c.m->rx_queues.host || !c.m->rx_anchors)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = c.m->chip;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 base = c.m->rx_queues.bus;
    if (ZV_status s =
            ZVI_SwQueueHostReceive(chip, map, ZVI_EFM_VBUS_DESC, (base & ~3u) + c.g->number * kQueueBytes,
                                   static_cast<ZV_U8>(base & 3u), &c.m->rx_anchors[c.g->number], du, c.g->rx_qnode);
        ZV_ERROR_P(s))
        return s;
    /* The frame's data starts past the buffer offset of the node's pool. */
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(c.g->rx_qnode);
    if (!node || !node->pool)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_data_segment *segment = du->segment;
    for (ZV_U32 k = 0; k < du->used && segment; k++, segment = segment->next)
        segment->data = static_cast<ZV_U8 *>(segment->data) + node->pool->data_offset;
    return ZV_OK;
}

/* ---- FIFO and timers ----------------------------------------------------------------- */

ZV_status ZVI_EfmBondingRxFifoAllocate(ZVI_alloc_context *a)
{
    ZVI_efm_module *m = ZVI_EfmModule(a->chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!m->rx_bkgnd_mode)
        return ZV_OK;
    m->rx_fifo = kRxFifo;
    return ZVI_ZmmFifoAllocate(a->chip, 1, kRxFifo, 0, 0, 0, 0xFFFF, 31, 0);
}

ZV_status ZVI_EfmBondingOverEnetRxFifoAllocate(ZVI_alloc_context *a)
{
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(a->chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!m->rx_bkgnd_mode)
        return ZV_OK;
    m->rx_fifo = kRxFifo;
    return ZVI_ZmmFifoAllocate(a->chip, 1, kRxFifo, 0, 0, 0, 0xFFFF, 31, 0);
}

ZV_status ZVI_EfmBondingRxTguAllocate(ZVI_alloc_context *a)
{
    ZVI_efm_module *m = ZVI_EfmModule(a->chip);
    return m ? rx_timers_request(a, timers(*m)) : ZV_status{ZV_OK};
}
ZV_status ZVI_EfmBondingOverEnetRxTguAllocate(ZVI_alloc_context *a)
{
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(a->chip);
    return m ? rx_timers_request(a, timers(*m)) : ZV_status{ZV_OK};
}
ZV_status ZVI_EfmBondingRxTguInit(ZVI_alloc_context *a)
{
    ZVI_efm_module *m = ZVI_EfmModule(a->chip);
    return m ? rx_timers_program(a, timers(*m)) : ZV_status{ZV_OK};
}
ZV_status ZVI_EfmBondingOverEnetRxTguInit(ZVI_alloc_context *a)
{
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(a->chip);
    return m ? rx_timers_program(a, timers(*m)) : ZV_status{ZV_OK};
}

} // extern "C"
