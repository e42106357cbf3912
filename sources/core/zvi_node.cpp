/*
 * Queue nodes: ZV_QNodeCreate, ZV_QNodeStatus and the lookups; the table is
 * built at ZV_SysInit (ZVI_NodeInitialize, core/objects/zvi_objects_init.cpp).
 *
 *   free (in the table's list) --create takes it--> taken (in_use 0)
 *   taken --create completes--> created (in_use 1)
 *   a create that fails after taking its record leaves it taken for good:
 *   a chip can ever create as many nodes as its table has records.
 *
 * Invariants:
 *  1. Every pool handle a configuration names is honoured only as a live
 *     pool of the node's own chip (ZVI_PoolSlotGet and the chip), else
 *     ZV_ERR_POOL: no slot is read through a stale or foreign handle.
 *  2. A weighted queue names at most ZVI_QNODE_POOLS pools; more are refused
 *     before a record is taken.
 *  3. ZV_QNodeStatus reads only records of its chip's table that are in use.
 *  4. Everything runs under the registry lock of the public call.
 */
#define ZVI_SOURCE "../sources/core/zvi_node"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_display.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

using CM = ZVI_channel_service_ops;

// Creates queue nodes, reports their fill levels and looks them up. ZV_QNodeCreate runs precheck,
// takes the head of the chip's free list and lets create_kind pick the function that fills the
// body for the stored kind, together with the node's pools and usually its FIFO. in_use is set
// last, so ZV_QNodeStatus and ZVI_QnodesDisplay pass over a record whose create failed half way.
// ZV_QNodeStatus hands the record to status_worker, which reads the body according to the kind the
// create stored.
constexpr ZV_U32 kKindMask = 0x3F;
// The type word holds the kind in its low six bits and the option byte from bit 8 up: 0x202 asks
// for kind 2 with option 2, the kOptionHspi bit.
constexpr ZV_U32 kOptionShift = 8;
constexpr ZV_U32 kOptionHspi = ZV_QNODE_OPTION_HSPI_FBP >> kOptionShift; /* bit 1 of the option byte */
constexpr ZV_U32 kKindsEnd = 16;
constexpr ZV_U32 kAtmBuffersMax = 65535, kAtmBuffersLargeMax = 262140;
constexpr ZV_U32 kAtmBufferBytes = 64, kAtmPoolAlign = 32;
constexpr ZV_U32 kNoSelector = 4;
constexpr ZV_U32 kCidsMax = 255;
constexpr ZV_U32 kCidBusInternal = 2, kTwoPoolNoBus = 5;
constexpr ZV_U32 kIwModeLog = 0x20000;
constexpr ZV_U32 kFeatureIwLog = 206;
constexpr ZV_U32 kLogStrideMax = 8191;
constexpr ZV_U32 kMulticastVbus = 16;
constexpr ZV_U32 kBusInternal = 2;
constexpr ZV_U8 kIwMark = 238;
constexpr ZV_U8 kCidMark = 16;
constexpr ZV_U32 kGroupFifos = 4; /* a jumbo or large node reads four consecutive FIFOs */
constexpr ZV_U32 kAtmValues = 16;
constexpr ZV_U32 kNoL3 = 255;

/* The stored kind of a requested kind (5, 7 and 12 share a body). */
constexpr ZV_U32 stored_kind(ZV_U32 requested)
{
    // What the folding drops is kept in the body: create_iw notes 5 as jumbo and 12 as
    // second_mode, and create_atm_switching notes 7 as large.
    return requested == 5 || requested == 12 ? ZVI_QNODE_KIND_IW : requested == 7 ? ZVI_QNODE_KIND_ATM_SWITCHING
                                                                                   : requested;
}
static_assert(stored_kind(5) == 2 && stored_kind(7) == 6 && stored_kind(12) == 2 && stored_kind(13) == 13);

/* The slot of a live pool of `chip` (invariant 1). */
zvi::Result<ZVI_npool *> pool_of(const zvi::Site &site, ZV_U32 chip, ZV_handle pool)
{
    ZVI_npool *s = ZVI_PoolSlotGet(pool);
    // A slot alone is not enough: the handle may belong to a live pool of another chip.
    if (!s || zvi::handle_chip(pool) != chip)
        return zvi::Failure{zvi::raise(site, ZV_ERR_POOL)};
    return s;
}

/* An IW buffer pool of the chip: ZV_ERR_POOL, or `incompatible` for another type. */
zvi::Result<ZVI_npool *> iw_pool_of(const zvi::Site &site, ZV_U32 chip, ZV_handle pool, ZV_U32 incompatible)
{
    const auto s = pool_of(site, chip, pool);
    // The type is looked at only when pool_of succeeded; its failure is passed on as it is, so a
    // bad handle and a wrong pool type give different statuses.
    if (s && s.value()->type != ZV_POOL_IW_BUFFERS)
        return zvi::Failure{zvi::raise(site, incompatible)};
    return s;
}

/* What the create knows of its call. */
struct Create {
    zvi::Site site;
    ZV_U32 chip;
    // The kind before stored_kind folds it; 5, 7 and 12 can be told apart only here.
    ZV_U32 requested;
    // The whole word as passed, which create_log needs to see bits above the low byte.
    ZV_U32 type;
    ZV_U32 option;
    ZV_handle handle;
    // The table's own record, already off the free list, so the create functions write straight
    // into it.
    ZVI_qnode_record &node;
    void *config;
};

// An unchecked cast: T has to be the structure that belongs to the kind create_kind chose.
// ZV_QNodeCreate has already refused a null config.
template <typename T> const T &config_of(const Create &c) { return *static_cast<const T *>(c.config); }

/* The FIFO of an IW, overflow or weighted node with option bit 9. */
ZV_status hspi_fifo(const Create &c)
{
    return zvi::module_call<&CM::hspi_qnode_fbp_set>(
        zvi::unconfigured(c.site, "ZVI_HspiQnodeFbpSet", ZV_ERR_UNIMPLEMENTED), c.chip, &c.node, c.option);
}

// Both pools are resolved before the body is written. Their bus, virtual bank and sizes are copied
// into the body, and the buffer pool becomes the node's first pool, the one whose data offset
// ZVI_QnodeFbpOffset reports.
ZV_status create_host(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_hostq>(c);
    const auto buffers = pool_of(c.site, c.chip, cfg.buffer_pool);
    if (!buffers)
        return buffers.status();
    const auto rings = pool_of(c.site, c.chip, cfg.ring_pool);
    if (!rings)
        return rings.status();
    ZVI_qnode_host &b = c.node.body.host;
    b.buffer_slot = buffers.value();
    b.ring_slot = rings.value();
    b.buffer_pool = cfg.buffer_pool;
    b.ring_bus = rings.value()->bus;
    b.ring_bank = rings.value()->vbank;
    b.buffer_bus = buffers.value()->bus;
    b.buffer_bank = buffers.value()->vbank;
    b.flag = cfg.flag;
    b.data_size = buffers.value()->entry_size;
    b.ring_count = static_cast<ZV_U16>(rings.value()->count);
    c.node.pool = buffers.value();
    c.node.pool2 = rings.value();
    return ZV_OK;
}

// Serves the plain and the overflow kind alike; they part only in the choice of FIFO at the end.
ZV_status create_iw(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_iwq>(c);
    const auto slot = iw_pool_of(c.site, c.chip, cfg.pool, ZV_ERR_IW_QNODE_POOL_ADJUNCT_INCOMPATIBLE);
    if (!slot)
        return slot.status();
    // Jumbo is passed to the buffer count check as well, so it has to be known before the body is
    // filled.
    const ZV_U8 jumbo = c.requested == 5 ? 1 : 0;
    if (ZV_status s = ZVI_QnodeIwBufferNumCheck(cfg.num_buffers, jumbo); ZV_ERROR_P(s))
        return s;
    ZVI_qnode_iw &b = c.node.body.iw;
    b.flag = cfg.flag;
    b.jumbo = jumbo;
    b.second_mode = c.requested == 12 ? 1 : 0;
    b.num_buffers = cfg.num_buffers;
    b.pool = cfg.pool;
    b.zero = 0;
    b.mark = kIwMark;
    c.node.pool = slot.value();
    // With this option the FIFO is left to the module call, and neither assignment below is made,
    // nor is iw_overflow_set called.
    if (c.option & kOptionHspi)
        return hspi_fifo(c);
    // A plain node gets no FIFO from its create, while an overflow node gets the fixed overflow
    // FIFO and is announced to the modules with its pool's type.
    if (c.node.kind == ZVI_QNODE_KIND_IW) {
        c.node.fifo = ZVI_QNODE_FIFO_NONE;
    } else {
        c.node.fifo = ZVI_QNODE_FIFO_OVERFLOW;
        zvi::module_each<&CM::iw_overflow_set>(c.chip, &c.node, ZV_U32{slot.value()->type});
    }
    return ZV_OK;
}

/* The bank of (bus, vbank): the bank whose virtual bank it is. */
bool bank_of(const ZVI_memory_map *map, ZV_U32 bus, ZV_U32 vbank, ZV_U8 *bank)
{
    // Tries the 256 values an 8-bit bank can have and takes the first match; without one, *bank is
    // left as it was.
    for (ZV_U32 k = 0; k < 256; k++)
        if (ZVI_MemoryVbankOfBusBank(map, bus, k) == vbank) {
            *bank = static_cast<ZV_U8>(k);
            return true;
        }
    return false;
}

// Unlike the other IW kinds, this one is given no pool handle: it creates its own IW buffer pool
// from the configuration and puts it on virtual bus 16.
ZV_status create_multicast(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_iw_mcq>(c);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(c.chip);
    ZV_pool_buffer_data data{};
    data.num_buffers = cfg.num_buffers;
    data.offset = cfg.offset;
    data.size = cfg.size;
    data.pad = cfg.pad;
    if (!map)
        return zvi::raise(c.site, ZV_ERR_ZDRV);
    // The pool data wants a physical bus and bank, so the virtual bus is turned into a bus and a
    // virtual bank first, and bank_of then searches for the bank.
    data.bus = ZVI_MemoryBusOfVirtualBus(map, kMulticastVbus);
    if (!bank_of(map, data.bus, ZVI_MemoryVbankOfVirtualBus(map, kMulticastVbus), &data.bank))
        return zvi::raise(c.site, ZV_ERR_CONFIG); /* virtual bus 16 has no bank */
    ZV_handle pool = 0;
    // The code comes back unraised, so it is raised here at the site of the create.
    if (ZV_U32 code = ZVI_PoolCreateLocked(c.chip, ZV_POOL_IW_BUFFERS, &data, &pool); code != 0)
        return zvi::raise(c.site, code);
    ZVI_qnode_multicast &b = c.node.body.multicast;
    b.flag = cfg.flag;
    b.zero = 0;
    b.num_buffers = cfg.num_buffers;
    b.pool = pool;
    c.node.fifo = ZVI_QNODE_FIFO_NONE;
    c.node.pool = ZVI_PoolSlotGet(pool);
    return ZV_OK;
}

/* A mode-1 ATM-switching node against the chip's other mode-1 nodes of its key. */
ZV_U32 atm_conflict(const ZVI_qnode_atmsw &a, const ZVI_qnode_atmsw &n)
{
    // Here a is the node being made and n one that exists; 0 lets them stand side by side. These
    // five fields have to agree whatever the selectors say.
    if (n.num_buffers != a.num_buffers || n.bus != a.bus || n.bank != a.bank || n.large != a.large ||
        n.third != a.third)
        return ZV_ERR_QNODE_CONFIG_MISMATCH;
    // The existing node uses neither selector, so nothing is left by which a second node of the
    // same key could differ.
    if (n.selector1 == 0 && !n.second_flag)
        return ZV_ERR_QNODE_CONFIG_REPEATED;
    if (n.selector1 != a.selector1)
        return ZV_ERR_QNODE_CONFIG_MISMATCH;
    // selector1 is equal in both from here on, so with 0 both nodes must use the second selector
    // or neither.
    if (n.selector1 == 0 && n.second_flag != a.second_flag)
        return ZV_ERR_QNODE_CONFIG_MISMATCH;
    // With the first selector alone, the word tells nodes apart; the same word is the same node
    // again.
    if (n.first_flag && !n.second_flag && n.word == a.word)
        return ZV_ERR_QNODE_CONFIG_REPEATED;
    // With the second selector alone, selector2 takes that part.
    if (n.selector1 == 0 && n.second_flag && n.selector2 == a.selector2)
        return ZV_ERR_QNODE_CONFIG_REPEATED;
    // With both selectors a different word is enough. For the same word, selector2 values 0 and 1
    // may coexist, but only if value[0] and value[2] agree.
    if (n.first_flag && n.second_flag && n.word == a.word) {
        if (n.selector2 == a.selector2)
            return ZV_ERR_QNODE_CONFIG_REPEATED;
        if (n.value[0] != a.value[0] || n.value[2] != a.value[2])
            return ZV_ERR_QNODE_CONFIG_MISMATCH;
    }
    return 0;
}

ZV_status create_atm_switching(const Create &c, const zvi::ChipContext &chip)
{
    const auto &cfg = config_of<ZV_qnode_atmsw>(c);
    ZVI_qnode_atmsw &b = c.node.body.atmsw;
    b.bus = cfg.bus;
    b.bank = cfg.bank;
    b.third = cfg.third;
    b.mode = cfg.mode;
    b.num_buffers = cfg.num_buffers;
    // Mode 1 shares its key with other nodes and is checked against them, mode 0 gets a host pool
    // of its own, and any other mode keeps just the fields copied above.
    if (cfg.mode == 1) {
        b.word = cfg.word;
        b.key = cfg.key;
        b.selector1 = cfg.selector1;
        b.selector2 = cfg.selector2;
        memcpy(b.value, cfg.value, sizeof b.value);
        b.any_selector = cfg.selector1 == 1 || cfg.selector2 != kNoSelector;
        // selector2 = 4 means that the second selector is not used; 0 to 3 later choose a pair of
        // counters in status_worker.
        b.second_flag = cfg.selector2 != kNoSelector;
        b.first_flag = cfg.selector1 == 1;
        b.atm_fifo = ZVI_QNODE_FIFO_NONE;
        b.atm_index = 0xFFFF;
        // Only requested kind 7 is large. Its limit of 262140 buffers is 4 * 65535, in line with
        // the four FIFOs whose levels status_worker adds up for such a node.
        b.large = c.requested == 7 ? 1 : 0;
        if (cfg.num_buffers > (b.large ? kAtmBuffersLargeMax : kAtmBuffersMax))
            return zvi::raise(c.site, ZV_ERR_QNODE_CONFIG_MISMATCH);
        const ZV_U32 max = chip.find<zvi::slot::QNodes>()->max;
        // Compares against the created mode-1 nodes with the same key. Records still being made or
        // left by a failed create have no in_use bit and are skipped.
        for (ZV_U32 i = 0; i < max; i++) {
            const ZVI_qnode_record *n = chip.find<zvi::slot::QNode>(i);
            if (!n || n == &c.node || !(n->in_use & ZVI_QNODE_IN_USE) || n->kind != ZVI_QNODE_KIND_ATM_SWITCHING ||
                n->body.atmsw.mode != 1 || n->body.atmsw.key != b.key)
                continue;
            if (ZV_U32 code = atm_conflict(b, n->body.atmsw))
                return zvi::raise(c.site, code);
        }
        return ZV_OK;
    }
    if (cfg.mode != 0)
        return ZV_OK;
    /* Multicast mode: the node's own host pool. */
    auto *pool = static_cast<ZVI_linked_pool *>(ZVI_dirty_malloc(sizeof(ZVI_linked_pool)));
    if (!pool)
        return zvi::raise(c.site, ZV_ERR_POOL);
    // The descriptor is zeroed before ZVI_PoolCreate fills it in.
    memset(pool, 0, sizeof *pool);
    const ZV_U32 vbank = ZVI_MemoryVbankOfBusBank(ZVI_MemoryMapGet(c.chip), cfg.bus, cfg.bank);
    // One pool entry holds all buffers of the node: num_buffers = 3 gives entries of 3 * 64 = 192
    // bytes, aligned to 32.
    if (ZV_status s = ZVI_PoolCreate(pool, vbank, cfg.pool_buffers, cfg.num_buffers * kAtmBufferBytes, kAtmPoolAlign);
        ZV_ERROR_P(s)) {
        // The body does not point to the descriptor yet, so it has to be freed here or it would be
        // lost; host_pool is set only after success.
        free(pool);
        return s;
    }
    b.host_pool = pool;
    b.pool_buffers = cfg.pool_buffers;
    return ZV_OK;
}

ZV_status create_cid(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_cid>(c);
    // 255 itself is still accepted.
    if (cfg.num_cids > kCidsMax)
        return zvi::raise(c.site, ZV_ERR_AAL2_CIDRANGE);
    ZVI_qnode_cid &b = c.node.body.cid;
    b.value1 = cfg.value1;
    b.value2 = cfg.value2;
    b.num_cids = cfg.num_cids;
    b.zero = 0;
    b.bus = cfg.bus;
    // The configuration names a bank, but the body keeps the virtual bank it maps to on that bus.
    b.vbank = ZVI_MemoryVbankOfBusBank(ZVI_MemoryMapGet(c.chip), cfg.bus, cfg.bank);
    b.third = cfg.third;
    b.sixteen = kCidMark;
    return ZV_OK;
}

ZV_status create_two_pool(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_two_pool>(c);
    // In mode 2 the second pool is not looked up, and word, bus and bank come from the
    // configuration. In the other modes both pools must be live and pool A supplies bus and
    // virtual bank.
    const bool mode2 = cfg.mode == 2;
    const auto a = pool_of(c.site, c.chip, cfg.pool_a);
    if (!a)
        return a.status();
    ZVI_npool *slot_b = nullptr;
    if (!mode2) {
        const auto pb = pool_of(c.site, c.chip, cfg.pool_b);
        if (!pb)
            return pb.status();
        slot_b = pb.value();
    }
    ZVI_qnode_two_pool &b = c.node.body.two_pool;
    // Mode 2 still needs a live pool A, for its handle and entry size, but keeps no slot pointer
    // to it.
    b.slot_a = mode2 ? nullptr : a.value();
    b.slot_b = slot_b;
    b.pool_a = cfg.pool_a;
    b.word = mode2 ? cfg.word : 0;
    b.zero = 0;
    b.data_size = a.value()->entry_size;
    b.mode = cfg.mode;
    b.bus_b = slot_b ? slot_b->bus : 0;
    b.bus = mode2 ? cfg.bus : a.value()->bus;
    b.vbank = mode2 ? ZVI_MemoryVbankOfBusBank(ZVI_MemoryMapGet(c.chip), cfg.bus, cfg.bank) : a.value()->vbank;
    return ZV_OK;
}

ZV_status create_fr_host(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_fr_hostq>(c);
    // The same test as for an IW node, with a status of its own for a pool of the wrong type.
    const auto slot = iw_pool_of(c.site, c.chip, cfg.pool, ZV_ERR_FR_QNODE_POOL_ADJUNCT_INCOMPATIBLE);
    if (!slot)
        return slot.status();
    ZVI_qnode_fr_host &b = c.node.body.fr_host;
    b.flag = cfg.flag;
    b.value = cfg.value;
    b.pool = cfg.pool;
    c.node.pool = slot.value();
    return ZV_OK;
}

ZV_status create_log(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_iw_log>(c);
    // This kind takes no options: any type word of 256 or more is refused.
    if (c.type >= (1u << kOptionShift)) /* an option byte, or anything above it */
        return zvi::raise(c.site, ZV_ERR_QNODE_OPT_MODES_NOT_VALID);
    // The mode bit set at the end of this function allows one log node per chip; a second create
    // stops here.
    if (zvi::module_value<&CM::iw_modes_check>(0, c.chip, kIwModeLog))
        return zvi::raise(c.site, ZV_ERR_QNODE_IW_LOG_ALREADY_CREATED);
    if (!ZVI_DpsFeatureCheckStatus(c.chip, 0, 0, kFeatureIwLog))
        return zvi::raise(c.site, ZV_ERR_FEATURE_UNAVAILABLE);
    const auto slot = pool_of(c.site, c.chip, cfg.pool);
    if (!slot)
        return slot.status();
    const ZVI_npool &s = *slot.value();
    if (s.type != ZV_POOL_HOST_BUFFERS)
        return zvi::raise(c.site, ZV_ERR_LOG_QNODE_POOL_ADJUNCT_INCOMPATIBLE);
    if (s.block_size > kLogStrideMax)
        return zvi::raise(c.site, ZV_ERR_LOG_POOL_BUFFER_SIZE);
    if (s.data_offset != 0)
        return zvi::raise(c.site, ZV_ERR_QNODE_INVALID_POOL_BUFFER_OFFSET);
    // Log nodes have no jumbo form, so the count is checked as for an ordinary IW node.
    if (ZV_status st = ZVI_QnodeIwBufferNumCheck(cfg.num_buffers, 0); ZV_ERROR_P(st))
        return st;
    ZVI_qnode_log &b = c.node.body.log;
    b.flag2 = cfg.flag2;
    b.flag1 = cfg.flag1;
    b.num_buffers = cfg.num_buffers;
    b.pool = cfg.pool;
    c.node.fifo = ZVI_QNODE_FIFO_NONE;
    c.node.pool = slot.value();
    // Set after the last refusal, so a failed create does not block a later one.
    zvi::module_each<&CM::iw_modes_set>(c.chip, kIwModeLog);
    return ZV_OK;
}

ZV_status create_hier(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_iw_hier>(c);
    if (cfg.num_groups != 1 && cfg.num_groups != 2)
        return zvi::raise(c.site, ZV_ERR_IW_HIER_QNODE_NUM_GROUPS_IN_CONFIG_ERROR);
    ZVI_qnode_hier &b = c.node.body.hier;
    b.groups = cfg.num_groups;
    // Two groups give mode 0 and one group mode 1, which becomes 2 below when that group has a
    // single pool. Two groups cannot reach mode 2, as a single-pool group is refused there.
    b.mode = cfg.num_groups == 1 ? 1 : 0;
    b.flags = cfg.flags;
    // Starts at the highest 16-bit value, so the loop can lower it to the smallest data offset of
    // all pools.
    b.min_offset = 0xFFFF;
    c.node.group_count = cfg.num_groups;
    for (ZV_U32 g = 0; g < cfg.num_groups; g++) {
        const ZV_qnode_iw_group &in = cfg.group[g];
        // The range check keeps the loop below inside the ZVI_QNODE_POOLS entries of each array.
        if (in.num_bd_pools < 1 || in.num_bd_pools > ZVI_QNODE_POOLS)
            return zvi::raise(c.site, ZV_ERR_IW_HIER_QNODE_NUM_BD_POOLS_IN_GROUP_ERROR);
        if (in.num_bd_pools == 1) {
            if (cfg.num_groups == 2)
                return zvi::raise(c.site, ZV_ERR_IW_HIERQ_NEED_AT_LEAST_2_DATA_BUFFERS_ON_GROUP);
            b.mode = 2;
        }
        auto &out = b.group[g];
        out.count = in.num_bd_pools;
        out.flags = in.flags;
        ZVI_qnode_group &pairs = c.node.group[g];
        pairs.member_count = 0;
        for (ZV_U32 k = 0; k < in.num_bd_pools; k++) {
            const auto bd = pool_of(c.site, c.chip, in.bd_pool[k]);
            if (!bd)
                return bd.status();
            if (bd.value()->type != ZV_POOL_IW_BD)
                return zvi::raise(c.site, ZV_ERR_IW_QNODE_BD_POOL_INCOMPATIBLE);
            // The handle names a BD pool; the buffers themselves are in its parent. Both slots are
            // kept, and the parent has to be live as well.
            ZVI_npool *data = ZVI_PoolSlotGet(bd.value()->parent);
            if (!data)
                return zvi::raise(c.site, ZV_ERR_POOL);
            if (data->bus == kBusInternal)
                return zvi::raise(c.site, ZV_ERR_IW_HIERQ_DATA_BUFFER_ON_INTERNAL);
            out.bd_pool[k] = in.bd_pool[k];
            out.bd_slot[k] = bd.value();
            out.data_slot[k] = data;
            // No FIFO is assigned by the create; ZVI_QnodeHierRingPool passes over pools whose
            // ring FIFO still has this value.
            out.fifo[k] = ZVI_QNODE_FIFO_NONE;
            out.ring_fifo[k] = ZVI_QNODE_FIFO_NONE;
            // Members are packed, so their index is not the pool's: with parameters for pools 0
            // and 2 only, they become members 0 and 1.
            if (in.flags == 1 && in.param[k]) {
                pairs.member[pairs.member_count++] = {in.param[k][0], in.param[k][1]};
            }
            if (data->data_offset < b.min_offset)
                b.min_offset = data->data_offset;
        }
        if (cfg.flags == 1 && cfg.group_param[g]) {
            out.value[0] = cfg.group_param[g][0];
            out.value[1] = cfg.group_param[g][1];
        }
    }
    // With two groups, the first BD pool of group 0 must be on bus 2 or 3 and that of group 1 on
    // bus 0 or 1.
    if (cfg.num_groups == 2) {
        const ZV_U32 high = b.group[0].bd_slot[0]->bus;
        const ZV_U32 low = b.group[1].bd_slot[0]->bus;
        if (high != 2 && high != 3)
            return zvi::raise(c.site, ZV_ERR_IW_HIGH_PRIORITY_BD_BUS_INCOMPATIBLE);
        if (low != 0 && low != 1)
            return zvi::raise(c.site, ZV_ERR_IW_LOW_PRIORITY_BD_BUS_INCOMPATIBLE);
    }
    c.node.fifo = ZVI_QNODE_FIFO_NONE;
    // The first data pool of group 0 stands for the node where a single pool is asked for, as in
    // ZVI_QnodeFbpOffset.
    c.node.pool = b.group[0].data_slot[0];
    return ZV_OK;
}

ZV_status create_weighted(const Create &c)
{
    const auto &cfg = config_of<ZV_qnode_iw_weighted>(c);
    ZVI_qnode_weighted &b = c.node.body.weighted;
    b.flag = cfg.flag;
    b.weight_sum = 0;
    b.count = cfg.num_pools; /* at most ZVI_QNODE_POOLS (invariant 2) */
    b.min_offset = 0xFFFF;
    for (ZV_U32 k = 0; k < cfg.num_pools; k++) {
        const auto slot = iw_pool_of(c.site, c.chip, cfg.pool[k], ZV_ERR_IW_QNODE_POOL_ADJUNCT_INCOMPATIBLE);
        if (!slot)
            return slot.status();
        b.pool[k] = cfg.pool[k];
        b.slot[k] = slot.value();
        b.weight[k] = cfg.weight[k];
        // Weights 3 and 1 give a sum of 4.
        b.weight_sum += cfg.weight[k];
        if (slot.value()->data_offset < b.min_offset)
            b.min_offset = slot.value()->data_offset;
    }
    // Refuses weights that are all zero, and an empty pool list too, so slot[0] below has been
    // filled.
    if (b.weight_sum == 0)
        return zvi::raise(c.site, ZV_ERR_QNODE_CONFIG_MISMATCH);
    c.node.pool = b.slot[0];
    c.node.pool2 = cfg.num_pools > 1 ? b.slot[1] : nullptr;
    if (c.option & kOptionHspi)
        return hspi_fifo(c);
    c.node.fifo = ZVI_QNODE_FIFO_NONE;
    return ZV_OK;
}

/* The refusals of a requested kind that come before a record is taken. */
ZV_status precheck(const zvi::Site &site, ZV_U32 requested, const void *config)
{
    // Switches on the requested kind, not the stored one, so that 6 and 7 get different rules. A
    // refusal here costs the chip no record; one made later does.
    switch (requested) {
    case 0:
        return zvi::raise(site, ZV_ERR_QNODE);
    case 6: {
        const auto &a = *static_cast<const ZV_qnode_atmsw *>(config);
        // Mode 0 is the multicast mode and needs an odd buffer count: 3 passes, 4 is refused.
        if (a.mode == 0 && a.num_buffers % 2 == 0)
            return zvi::raise(site, ZV_ERR_ATMSW_MULTICAST_NUM_BUFFERS_MUST_BE_ODD);
        return ZV_OK;
    }
    // The large form has no multicast mode, so mode 0 is refused.
    case 7:
        return static_cast<const ZV_qnode_atmsw *>(config)->mode != 0 ? ZV_status{ZV_OK} : zvi::raise(site, ZV_ERR_CONFIG);
    case 8:
        return static_cast<const ZV_qnode_cid *>(config)->bus != kCidBusInternal ? ZV_status{ZV_OK}
                                                                                : zvi::raise(site, ZV_ERR_CONFIG);
    case 9: {
        const auto &t = *static_cast<const ZV_qnode_two_pool *>(config);
        // Modes 0, 1 and 3 pass without a look at the bus; mode 2 takes its bus from the
        // configuration and so must not name kTwoPoolNoBus.
        const bool ok = t.mode == 0 || t.mode == 1 || t.mode == 3 || (t.mode == 2 && t.bus != kTwoPoolNoBus);
        return ok ? ZV_status{ZV_OK} : zvi::raise(site, ZV_ERR_CONFIG);
    }
    case 15:
        /* Four weights and four pools: a larger count would write past them. */
        if (static_cast<const ZV_qnode_iw_weighted *>(config)->num_pools > ZVI_QNODE_POOLS)
            return zvi::raise(site, ZV_ERR_QNODE_CONFIG_MISMATCH);
        return ZV_OK;
    // Other kinds pass, unknown ones included; those fail only after a record has been taken.
    default:
        return ZV_OK;
    }
}

ZV_status create_kind(const Create &c, const zvi::ChipContext &chip)
{
    switch (c.node.kind) {
    case ZVI_QNODE_KIND_HOST:
        return create_host(c);
    case ZVI_QNODE_KIND_IW:
    case ZVI_QNODE_KIND_IW_OVERFLOW:
        return create_iw(c);
    case ZVI_QNODE_KIND_IW_MULTICAST:
        return create_multicast(c);
    case ZVI_QNODE_KIND_ATM_SWITCHING:
        return create_atm_switching(c, chip);
    case ZVI_QNODE_KIND_AAL2_CID:
        return create_cid(c);
    case ZVI_QNODE_KIND_TWO_POOL:
        return create_two_pool(c);
    case ZVI_QNODE_KIND_CES:
        // The module's function gets the record and the raw configuration and fills in the node
        // itself; its status decides the create like that of any other kind.
        return zvi::module_call<&CM::ces_qnode_create>(
            zvi::unconfigured(c.site, "ZVI_CesQnodeCreate", ZV_ERR_UNIMPLEMENTED), c.chip, c.handle, &c.node,
            c.config);
    case ZVI_QNODE_KIND_FR_HOST:
        return create_fr_host(c);
    case ZVI_QNODE_KIND_IW_LOG:
        return create_log(c);
    case ZVI_QNODE_KIND_IW_HIER:
        return create_hier(c);
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        return create_weighted(c);
    // Reached by numbers below kKindsEnd that have no case of their own.
    default:
        return zvi::raise(c.site, ZV_ERR_NODE);
    }
}

/* The fill level of n FIFOs from `fifo` on `bus`. */
ZV_status fifo_levels(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo, ZV_U32 n, ZV_U32 *out)
{
    // Adds up consecutive FIFOs: a jumbo node with FIFO 8 reads 8, 9, 10 and 11. The result is
    // stored only when every read succeeded.
    ZV_U32 sum = 0;
    for (ZV_U32 k = 0; k < n; k++) {
        ZV_U32 level = 0;
        if (ZV_status s = ZVI_ZmmFifoState(chip, static_cast<ZV_U8>(bus), fifo + k, &level); ZV_ERROR_P(s))
            return s;
        sum += level;
    }
    *out = sum;
    return ZV_OK;
}

ZV_status hier_status(const zvi::Site &site, ZV_U32 chip, const ZVI_qnode_record &node, ZV_qnode_hier_status *out)
{
    const ZVI_qnode_hier &b = node.body.hier;
    // Filled locally and copied out at the end, so a failed counter read leaves the caller's
    // structure untouched.
    ZV_qnode_hier_status st{};
    for (ZV_U32 g = 0; g < 2; g++) {
        for (ZV_U32 k = 0; k < ZVI_QNODE_POOLS; k++) {
            // Every position is preset, so a group or pool the node does not have reports counter
            // 0 and l3 255.
            st.group[g].l3[k] = kNoL3;
            if (g >= b.groups || k >= b.group[g].count)
                continue;
            ZV_U32 counter = 0, l3 = kNoL3;
            if (ZV_status s = zvi::module_call<&CM::fmu_fbp_l3_counter>(ZV_status{ZV_OK}, chip, b.group[g].bd_pool[k],
                                                                         &counter, &l3);
                ZV_ERROR_P(s))
                return s;
            st.group[g].counter[k] = counter;
            st.group[g].l3[k] = l3;
        }
        st.group[g].value = g < b.groups ? b.group[g].value[0] : 0;
    }
    st.value = b.flags;
    (void)site;
    *out = st;
    return ZV_OK;
}

ZV_status status_worker(const zvi::Site &site, ZV_U32 chip, const ZVI_qnode_record &node, ZV_U32 item, void *out)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZVI_qnode_atmsw &atm = node.body.atmsw;
    // The kind is tested before the mode, so the mode counts only for an ATM-switching body.
    const bool atm_shared = node.kind == ZVI_QNODE_KIND_ATM_SWITCHING && atm.mode != 0;
    auto *word = static_cast<ZV_U32 *>(out);
    if (item == 0) {
        switch (node.kind) {
        case ZVI_QNODE_KIND_IW:
        case ZVI_QNODE_KIND_IW_MULTICAST:
        case ZVI_QNODE_KIND_IW_OVERFLOW: {
            // The multicast kind is ruled out first because its body has no jumbo mark to read.
            const bool jumbo = node.kind != ZVI_QNODE_KIND_IW_MULTICAST && node.body.iw.jumbo == 1;
            return fifo_levels(chip, map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP) : 0, node.fifo,
                               jumbo ? kGroupFifos : 1, word);
        }
        case ZVI_QNODE_KIND_ATM_SWITCHING:
            // A mode-0 node works from its own host pool and has no shared FIFO to report.
            if (!atm_shared)
                return zvi::raise(site, ZV_ERR_QNODE);
            return fifo_levels(chip, atm.bus, atm.atm_fifo, atm.large == 1 ? kGroupFifos : 1, word);
        case ZVI_QNODE_KIND_FR_HOST:
        case ZVI_QNODE_KIND_IW_WEIGHTED:
            return fifo_levels(chip, map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP) : 0, node.fifo, 1, word);
        case ZVI_QNODE_KIND_IW_HIER:
            return hier_status(site, chip, node, static_cast<ZV_qnode_hier_status *>(out));
        default:
            return zvi::raise(site, ZV_ERR_QNODE);
        }
    }
    // Items 1 and 2 exist only for shared ATM nodes, and each only when the node was created with
    // the matching selector.
    if (!atm_shared || (item == 1 && !atm.first_flag) || (item == 2 && !atm.second_flag))
        return zvi::raise(site, ZV_ERR_QNODE);
    // The counts are read in pairs and the answer is their difference: item 1 is v[8] - v[9], and
    // item 2 with selector2 = 2 is v[4] - v[5].
    ZV_U16 v[kAtmValues] = {};
    if (ZV_status s = zvi::module_call<&CM::atm_qnode_counts>(
            zvi::unconfigured(site, "ZVI_RegistryAtm", ZV_ERR_CONFIG), chip, ZV_U32{atm.atm_index}, v);
        ZV_ERROR_P(s))
        return s;
    if (item == 1)
        *word = ZV_U32{v[8]} - v[9];
    else
        *word = atm.selector2 < 4 ? ZV_U32{v[2 * atm.selector2]} - v[2 * atm.selector2 + 1] : 0;
    return ZV_OK;
}

} // namespace

extern "C" {

// The one return word carries either the new handle or an error status, so callers have to test it
// before using it as a handle.
ZV_handle ZV_QNodeCreate(ZV_U32 chip, ZV_U32 type, void *config)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::BeforeSysCommit);
    if (!call)
        return call.status();
    if (ZV_status s = call.take_chip(site, chip); ZV_ERROR_P(s))
        return s;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 requested = type & kKindMask;
    // All checks that need no record come before the free list is touched, because a record once
    // taken is not given back.
    if (ZV_status s = precheck(site, requested, config); ZV_ERROR_P(s))
        return s;
    const zvi::ChipContext &c = call.chip();
    if (!(c.resources().chip_state & 1u))
        return zvi::raise(site, ZV_ERR_ZELVANE_UNINITIALIZED);

    ZVI_object_block *block = c.find<zvi::slot::QNodes>();
    // The head is looked up only in an initialised table with a non-empty list; each test guards
    // the next.
    ZVI_qnode_record *node = block->initialised && block->free_head != ZVI_QNODE_NONE
                                 ? c.find<zvi::slot::QNode>(block->free_head)
                                 : nullptr;
    if (!node)
        return zvi::raise(site, ZV_ERR_NO_FREE_NODE);
    const ZV_U32 index = block->free_head;
    // A negative link ends the list. Taking a record with link 4 makes 4 the head; taking the last
    // one sets head and tail to ZVI_QNODE_NONE.
    block->free_head = node->link < 0 ? ZVI_QNODE_NONE : static_cast<ZV_U32>(node->link);
    if (block->free_head == ZVI_QNODE_NONE)
        block->free_tail = ZVI_QNODE_NONE;
    node->link = -1;
    /* From here on the record is this create's, whatever follows. */
    const ZV_U32 kind = stored_kind(requested);
    // The handle's subtype is the stored kind, so a node requested as 5 carries 2; ZV_QNodeStatus
    // later compares it with the record.
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_QNODE, kind, chip, index);
    node->kind = static_cast<ZV_U16>(kind);
    const ZV_U32 option = (type >> kOptionShift) & 0xFF;
    if (ZV_status s = ZVI_QnodeInsertOptModes(chip, node, option); ZV_ERROR_P(s))
        return s;
    const Create create{site, chip, requested, type, option, handle, *node, config};
    // Six bits allow kinds up to 63, but only those below 16 can reach create_kind.
    if (kind >= kKindsEnd)
        return zvi::raise(site, ZV_ERR_NODE);
    if (ZV_status s = create_kind(create, c); ZV_ERROR_P(s))
        return s;
    // Set last: until now the record is invisible to status calls, to the display and to the
    // conflict scan of ATM nodes.
    node->in_use = ZVI_QNODE_IN_USE;
    return handle;
}

ZV_status ZV_QNodeStatus(ZV_handle qnode, ZV_U32 item, void *out)
{
    const zvi::Site site = ZVI_SITE;
    // Decoded before the registry call because the chip to enter comes from the handle.
    const auto h = zvi::decode(site, qnode, zvi::class_set(ZVI_HANDLE_QNODE), 0, ZV_ERR_QNODE);
    if (!h)
        return h.status();
    if (!out)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    const ZVI_qnode_record *node = call.chip().find<zvi::slot::QNode>(h->index);
    // The subtype has to match the stored kind as well, so a handle with the right index but
    // another kind is refused.
    if (!node || node->in_use != ZVI_QNODE_IN_USE || node->kind != h->subtype)
        return zvi::raise(site, ZV_ERR_QNODE);
    if (item > 2)
        return zvi::raise(site, ZV_ERR_CONFIG);
    return status_worker(site, h->chip, *node, item, out);
}

// Answers null for a handle of another class. in_use is not looked at, so a caller that needs a
// finished node has to test it.
ZVI_qnode_record *ZVI_RegistryQnodeGet(ZV_handle qnode)
{
    const auto h = zvi::decode(qnode, zvi::class_set(ZVI_HANDLE_QNODE));
    return h ? zvi::find<zvi::slot::QNode>(h->chip, h->index) : nullptr;
}

ZV_status ZVI_QnodeFbpOffset(ZV_handle qnode, ZV_U8 *fifo, ZV_U16 *offset)
{
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    // A node without a first pool has no offset to report, so it is refused with the null
    // arguments and neither output is written.
    if (!node || !node->pool || !fifo || !offset)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *fifo = node->fifo;
    *offset = node->pool->data_offset;
    return ZV_OK;
}

// Finds the ring pool of a hierarchical node by its FIFO, or the first pool that has one when fifo
// is ZVI_QNODE_FIFO_NONE. Returns 1 with *out filled, or 0 with *out untouched, as for a node
// whose ring FIFOs are all still unassigned.
ZV_U32 ZVI_QnodeHierRingPool(const ZVI_qnode_record *node, ZV_U32 fifo, ZVI_qnode_ring_pool *out)
{
    if (!node || !out || node->kind != ZVI_QNODE_KIND_IW_HIER)
        return 0;
    const ZVI_qnode_hier &h = node->body.hier;
    for (ZV_U32 g = 0; g < h.groups && g < ZVI_QNODE_GROUPS; g++)
        for (ZV_U32 k = 0; k < h.group[g].count && k < ZVI_QNODE_POOLS; k++) {
            const ZV_U8 ring = h.group[g].ring_fifo[k];
            ZVI_npool *data = h.group[g].data_slot[k];
            if (ring == ZVI_QNODE_FIFO_NONE || !data || (fifo != ZVI_QNODE_FIFO_NONE && ring != fifo))
                continue;
            // The handle reported is the BD pool's parent, the data pool; without a BD slot it is
            // read from the data slot itself.
            const ZVI_npool *bd = h.group[g].bd_slot[k];
            *out = ZVI_qnode_ring_pool{ring, data, bd ? bd->parent : data->handle};
            return 1;
        }
    return 0;
}

void ZVI_QnodesDisplay(ZV_U32 level, ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_display_record *d = ZVI_RegistryGlobalLockDisplay();
    if (!c || !d)
        return;
    const ZVI_object_block *block = c.find<zvi::slot::QNodes>();
    if (d->show_counts)
        ZVI_UintDisplay(level, "Number of allocated Qnodes", block->max);
    ZV_U32 created = 0;
    // There is no running count of created nodes, so the table is scanned; a record lost to a
    // failed create is not included.
    for (ZV_U32 i = 0; i < block->max; i++)
        if (const ZVI_qnode_record *n = c.find<zvi::slot::QNode>(i); n && n->in_use == ZVI_QNODE_IN_USE)
            created++;
    ZVI_UintDisplay(level, "Number of initialized Qnodes", created);
    if (!d->show_handles)
        return;
    // Handles are not stored in the records; they are rebuilt from kind, chip and index just as
    // ZV_QNodeCreate made them.
    for (ZV_U32 i = 0; i < block->max; i++)
        if (const ZVI_qnode_record *n = c.find<zvi::slot::QNode>(i); n && n->in_use == ZVI_QNODE_IN_USE)
            ZVI_UintDisplay(level, "Qnode handle", zvi::handle_make(ZVI_HANDLE_QNODE, n->kind, chip, i));
}

void ZVI_QnodeDisplay(ZV_U32, ZV_handle) {}

} // extern "C"
