/*
 * The interworking commit (see zvi_iw_commit.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_commit.h"
#include "iw/core/zvi_iw_init_parts.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_bkgnd.h"
#include "iw/core/zvi_iw_chip_list.h"
#include "iw/core/zvi_iw_fifo.h"
#include "iw/core/zvi_iw_gpmt.h"

namespace {

using namespace zvi::iw;

namespace info {
/* The IW global information (8 bytes, chip memory). */
struct Logging : zvl::Reg<Logging, 0> {};   /* the IW logging word */
// Second word of the 8-byte block, at byte offset 4 behind the logging word. A register divider of
// 0 stands for a division by 1, so the caller subtracts 1 before packing.
struct TimeStamp : zvl::Reg<TimeStamp, 4> { /* bridge time stamping */
    static constexpr Field value{0, 8};
    static constexpr Field divider{30, 2};  /* divider 1-4 as 0-3 */
};
// Pins the bit layout: divider 3 lands in the top two bits as 0xC0000000 and the value 0x5A stays
// in the low byte.
static_assert(TimeStamp::pack(TimeStamp::divider(3), TimeStamp::value(0x5A)) == 0xC000005Au);
} // namespace info

constexpr ZV_U32 kCapabilityQatPad = 4; /* chip capability: the QAT starts 2 bytes into an extra entry */
constexpr ZV_U32 kQatPadOffset = 2;

/* Step 1: the Ethernet QAT of the IW host port group. */
ZV_status enet_qat(ZV_U32 chip)
{
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    // A chip without port groups has no host group to serve, which counts as success.
    if (groups == nullptr)
        return ZV_OK;
    ZVI_port_group *group = &groups[ZVI_IW_HOST_PORT_GROUP];
    const ZV_U32 count = group->tx_channels;
    // Both addresses are cleared before the count test and the allocation, so a group without
    // transmit channels, or one whose allocation fails, holds 0 rather than an old table address.
    group->qat = 0;
    group->qat_bus = 0;
    if (count == 0)
        return ZV_OK;
    ZV_U32 pad = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, kCapabilityQatPad, &pad); ZV_ERROR_P(s))
        return s;
    // The size is computed in 64 bits so that a large channel count cannot wrap; chip_alloc turns
    // down anything above 32 bits. With the pad capability, 8 channels take 9 entries, because the
    // shifted table runs 2 bytes past its eighth entry.
    const ChipBlock qat = chip_alloc(ZVI_MemoryMapGet(chip), ZVI_IW_QAT_VBUS,
                                     uint64_t{count + (pad ? 1u : 0u)} * ZVI_IW_QAT_ENTRY, ZVI_IW_QAT_ENTRY);
    if (!qat)
        return ZVI_ERROR(ZV_ERR_ENET_QAT_ALLOCATION);
    chip_clear(qat.host, (count + (pad ? 1u : 0u)) * ZVI_IW_QAT_ENTRY);
    // The chip address and the host view move by the same 2 bytes and keep naming the same entry.
    // With the pad, the allocated block therefore starts 2 bytes before qat_bus.
    group->qat_bus = qat.bus + (pad ? kQatPadOffset : 0);
    group->qat = qat.host + (pad ? kQatPadOffset : 0);
    return ZV_OK;
}

/* Steps 7-9: optional modules no Part installs; their commit slot is not
   known, so an installed record is refused rather than skipped. */
ZV_status optional_modules(ZV_U32 chip)
{
    if (zvi::find<zvi::slot::IwEnetOam>(chip) || zvi::find<zvi::slot::MessageQueue>(chip) ||
        zvi::find<zvi::slot::IwBfd>(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZV_OK;
}

ZV_status policers(ZV_U32 chip) { return ZVI_IwPolicerCommit(chip); }

/* Step 10: flow-rule statistics, then the DFC indirect actions. */
ZV_status flow_rules(ZV_U32 chip)
{
    if (ZV_status s = ZVI_IwFlowRuleStatCommit(chip); ZV_ERROR_P(s))
        return s;
    return ZVI_IwDfcIndirectActionTableCommit(chip);
}

} // namespace

/* Step 2: the WRED statistics list, entries linked through word 0. */
extern "C" ZV_status ZVI_IwWredStatCommit(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZV_OK;
    const ZV_U32 n = g->iw_max.max_wred_stats;
    // Reset before the count test: with no statistics configured, or no memory for them, the block
    // reads as an empty list.
    g->wred_stat_block.first = 0;
    g->wred_stat_block.host_offset = 0;
    if (n == 0)
        return ZV_OK;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ChipBlock list = chip_alloc(map, ZVI_IW_WRED_VBUS, uint64_t{n} * ZVI_IW_WRED_ENTRY, ZVI_IW_WRED_ENTRY);
    if (!list)
        return ZVI_ERROR(ZV_ERR_WRED_STAT_ALLOCATION);
    // Takes the virtual bus offset, not list.host: the callee adds the chip address itself.
    ZVI_IwWredStatInitialize(&g->wred_stat_block, list.bus, ZVI_MemoryOffsetOfVirtualBus(map, ZVI_IW_WRED_VBUS), n);
    return ZV_OK;
}

namespace {

ZV_status bkgnd_tgu(ZVI_alloc_context *a, ZV_U32 phase) { return ZVI_TguAllocIwBkgnd(a, phase); }

ZV_status bkgnd_task_enable(ZV_U32 chip) { return ZVI_IwBkgndTaskEnable(chip); }

} // namespace

extern "C" {

// Runs the steps strictly in sequence and returns the first error status, leaving the later steps
// undone.
ZV_status ZVI_IwCommit(ZV_U32 chip)
{
    // Gates the WRED list and the closing GTP/PDCP statistics step. The steps between them run on
    // a chip without the global record too, and the global information step tests for that record
    // itself.
    const bool iw = zvi::find<zvi::slot::IwGlobal>(chip) != nullptr;
    using C = ZVI_commit_ops;
    if (ZV_status s = enet_qat(chip); ZV_ERROR_P(s))
        return s;
    if (iw)
        if (ZV_status s = ZVI_IwWredStatCommit(chip); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = policers(chip); ZV_ERROR_P(s))
        return s;
    for (ZV_status (*step)(ZV_U32) : {zvi::module_step<&C::iw_cesop>, zvi::module_step<&C::iw_itdm>,
                                      zvi::module_step<&C::iw_ip_frag>, zvi::module_step<&C::iw_pwe3_hash>,
                                      optional_modules, flow_rules, ZVI_IwGlobalInfoCommit})
        if (ZV_status s = step(chip); ZV_ERROR_P(s))
            return s;
    if (iw)
        return zvi::module_step<&C::iw_gtp_pdcp_stats>(chip);
    return ZV_OK;
}

// Links count entries already allocated at chip address first. Three entries hold first +
// ZVI_IW_WRED_ENTRY, first + 2 * ZVI_IW_WRED_ENTRY and 0. A count of 0 writes no chip memory and
// leaves the block empty. Adding host_offset to an entry's chip address gives its host address,
// which is how a link read from word 0 can be followed.
void ZVI_IwWredStatInitialize(ZVI_iw_wred_stat_block *block, ZV_U32 first, uintptr_t offset, ZV_U32 count)
{
    const ChipBlock list{first, offset + first};
    chain(list, count, ZVI_IW_WRED_ENTRY);
    block->first = count ? first : 0;
    block->host_offset = count ? offset : 0;
}

/* The global information record belongs to bridging (its log and time-stamp
   words): its failures are reported from the bridging source. */
#define ZVI_GLOBAL_INFO_SITE (::zvi::Site{"../sources/iw/bridging/zvi_iw_bridging", __func__, __LINE__})

ZV_status ZVI_IwGlobalInfoCommit(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    // Either mode alone is enough to allocate both words, since they share one block.
    if (g == nullptr || !(g->iw_modes & (ZVI_IW_MODE_LOGGING | ZVI_IW_MODE_BRIDGE_TIME_STAMP)))
        return ZV_OK;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ChipBlock info = chip_alloc(map, ZVI_IW_GLOBAL_INFO_VBUS, 8, 8);
    if (!info)
        return zvi::raise(ZVI_GLOBAL_INFO_SITE, ZV_ERR_MEMORY_ALLOCATION);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_IW_GLOBAL_INFO_VBUS);
    // Each record keeps the chip address of its own word, 4 bytes apart, with the common bus
    // offset. The host address is again the sum of the two.
    g->iw_logging_info.bus = info.bus;
    g->iw_logging_info.host_offset = offset;
    g->iw_bridge_time_stamp_info.bus = info.bus + 4;
    g->iw_bridge_time_stamp_info.host_offset = offset;
    // Both words start at 0, so the time-stamp word stays 0 when only logging is on.
    info::Logging::store(info.host, 0);
    info::TimeStamp::store(info.host, 0);
    if (g->iw_modes & ZVI_IW_MODE_BRIDGE_TIME_STAMP) {
        const ZV_U32 divider = g->iw_bridge_time_stamp_info.divider;
        // The check has to come before the subtraction: a divider of 0 would wrap, and 5 would not
        // fit the two-bit field. Divider 4 with value 0x5A is stored as 0xC000005A.
        if (divider < 1 || divider > 4)
            return zvi::raise(ZVI_GLOBAL_INFO_SITE, ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE);
        info::TimeStamp::store(info.host, info::TimeStamp::pack(info::TimeStamp::divider(divider - 1),
                                                              info::TimeStamp::value(g->iw_bridge_time_stamp_info.value)));
    }
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (ta == nullptr)
        return zvi::raise(ZVI_GLOBAL_INFO_SITE, ZV_ERR_ZDRV);
    // Comes last, so the block's address is handed over after both words have their contents. It
    // is the address of the logging word, with the time-stamp word following at + 4.
    return ZVI_TaResBSet(ta, ZVI_IW_GLOBAL_INFO_TA, info.bus);
}
#undef ZVI_GLOBAL_INFO_SITE

} // extern "C"

// Fills in the interworking entries of the caller's operation table and leaves its other slots
// untouched. Nothing is allocated or committed here; the functions run when the table's users call
// them.
void ZVI_IwCommitSlots(ZVI_module_ops &m)
{
    m.alloc.iw_bkgnd_tgu = bkgnd_tgu;
    m.alloc.l2_bkgnd_fifo = ZVI_FifoAllocL2Bkgnd;
    m.alloc.iw_bkgnd_fifo = ZVI_FifoAllocIwBkgnd;
    m.alloc.iw_overflow_fifo = ZVI_FifoAllocIwOverflow;
    m.alloc.iwgp_bkgnd_fifo = ZVI_FifoAllocIwgpBkgnd;
    m.alloc.iw_fifo = ZVI_FifoAllocIw;
    m.alloc.iw_host_tx_fifo = ZVI_FifoAllocIwHostTx;
    m.commit.iw = ZVI_IwCommit;
    m.commit.iw_priority_map = ZVI_IwGenericPriorityMapCommit;
    m.channel_services.iw_overflow_set = ZVI_IwOverflowSet;
    m.services.iw_bkgnd_task_enable = bkgnd_task_enable;
}
