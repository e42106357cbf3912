/*
 * PPPmux (see zvi_pppmux.h).
 *
 * A transmit or receive group keeps its bundle's handle from its create to
 * its delete: the name is in the chip's ledger (held by the group's handle),
 * so the bundle is not deleted under its groups.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/pppmux/zvi_pppmux"
#include "core/zvi_status.h"

#include "core/utility/zvi_counter_fold.h"
#include "layer_2/packet/pppmux/zvi_pppmux.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_names.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/mlppp/zvi_mlppp_parts.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace zvi::pppmux {

constexpr ZV_U32 kFeature = 88;
constexpr ZV_U32 kSubSystem = 0, kSubTx = 1, kSubRx = 2;
constexpr ZV_U32 kSystemIndex = 0xFFFF;
constexpr ZV_U32 kTimeoutMin = 64, kTimeoutMax = 4000000;
constexpr ZV_U32 kMpCommand = 0x2C000000u, kParamCommand = 0x2C800000u; /* | code << 16 | slot */
constexpr ZV_U32 kTxOn = 0, kTxOff = 1, kRxOn = 2, kRxOff = 3;
constexpr ZV_U32 kSettle = 5000;
constexpr ZV_U32 kBusyPolls = 200, kBusyStep = 100;
constexpr ZV_U32 kAreaVbus = 19, kTaArea = 232;
constexpr ZV_U32 kHwqKind = 23, kFifoMax = 0xFFFF;
constexpr ZV_U32 kDrainLimit = 0x10000; /* descriptors one queue can hold: a walk beyond is a broken chain */
constexpr ZV_U32 kCreated = 1, kEnabled = 2;

/* The group record (128 bytes; offsets the firmware's). */
constexpr ZV_U32 kRxControl = 0;   /* u32: bit 31 flag a, 30 flag b, 29 on, 27 flag c (W) */
constexpr ZV_U32 kRxZero = 4;      /* u16 (W) */
constexpr ZV_U32 kRxWordA = 6;     /* u16 (W) */
constexpr ZV_U32 kRxMuxFrame = 8;  /* u16 (W) */
constexpr ZV_U32 kRxSubframe = 10; /* u16 (W) */
constexpr ZV_U32 kRxWordB = 12;    /* u16 (W) */
constexpr ZV_U32 kRxZero2 = 14;    /* u16 (W) */
constexpr ZV_U32 kTxControl = 16;  /* u32 (RW) */
constexpr ZV_U32 kTx20 = 20, kTxHeld = 24, kTx28 = 28; /* u32; 24 the held descriptor (RW) */
constexpr ZV_U32 kTx32 = 32, kTx34 = 34;               /* u16 (W) */
constexpr ZV_U32 kTxWordA = 36, kTxMuxFrame = 38, kTxSubframe = 40, kTxWordB = 42; /* u16 (W) */
constexpr ZV_U32 kTxTicks = 44;    /* u32 (W) */
constexpr ZV_U32 kQueueHead = 48, kQueueTail = 64; /* u32 x 4 (RW) */
constexpr ZV_U32 kRxCounters = 80, kTxCounters = 96; /* u32 x 4, x 2 (R) */

constexpr ZV_U32 kCtlFlagA = 1u << 31, kCtlFlagB = 1u << 30, kCtlTimeout = 1u << 29, kCtlOn = 1u << 26,
                 kCtlFlagC = 1u << 25, kCtlHw = 1u << 24, kCtlHeld = 1u << 10;
constexpr ZV_U32 kCtlQueues = 0x000F0000u, kCtlHwFifo = 0x00FF0000u, kCtlFifoByte = 0xFFu;
constexpr ZV_U32 kRxCtlFlagA = 1u << 31, kRxCtlFlagB = 1u << 30, kRxCtlOn = 1u << 29, kRxCtlFlagC = 1u << 27;

/* Descriptor word 8: bits 21-18 its free-buffer FIFO, bit 31 a mark the return clears. */
constexpr ZV_U32 kBdNext = 0, kBdInfo = 8;

ZVI_pppmux_module *module_of(ZV_U32 chip) { return zvi::find<zvi::slot::Pppmux>(chip); }

void record_free(ZVI_pppmux_module *m)
{
    if (!m)
        return;
    std::free(m->tx);
    std::free(m->rx);
    std::free(m->hwq);
    std::free(m);
}

ZV_U32 ticks(ZV_U32 chip, ZV_U32 timeout)
{
    if (timeout == 0)
        return 0;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZV_U32 clock = 0;
    if (!c || ZV_ERROR_P(ZVI_TimingReadTsClock(&c.block(), &clock)))
        return 0;
    return static_cast<ZV_U32>(static_cast<uint64_t>(clock) * timeout / 1000000u);
}

ZV_status mp_command(ZV_U32 chip, ZV_U32 code, ZV_U32 slot)
{
    return ZVI_HostCommand(chip, kMpCommand | code << 16 | slot, 0);
}

/* A group handle's chip, record and entry index. */
struct Group {
    ZV_U32 chip;
    ZVI_pppmux_module *m;
    ZV_U32 slot;
};
zvi::Result<Group> group_of(const zvi::Site &site, ZV_handle h, ZV_U32 subtype)
{
    const auto d = zvi::decode(h, zvi::class_set(ZVI_HANDLE_PPPMUX));
    if (!d || d->subtype != subtype)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    ZVI_pppmux_module *m = module_of(d->chip);
    if (!m || !m->created)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    const ZV_U32 count = subtype == kSubTx ? m->num_tx_groups : m->num_rx_groups;
    if (d->index >= count || !(subtype == kSubTx ? (void *)m->tx : (void *)m->rx))
        return zvi::Failure{zvi::raise(site, ZV_ERR_PPPMUX_GROUP_UNINITIALIZED)};
    return Group{d->chip, m, d->index};
}

/* A transmit group whose entry is created. */
zvi::Result<Group> tx_group_created(const zvi::Site &site, ZV_handle group)
{
    const auto x = group_of(site, group, kSubTx);
    if (!x)
        return x;
    if (!(x->m->tx[x->slot].flags & kCreated))
        return zvi::Failure{zvi::raise(site, ZV_ERR_PPPMUX_GROUP_UNINITIALIZED)};
    return x;
}

/* The checks of a bundle the enable and disable act on. */
zvi::Result<ZVI_mlppp_bundle *> bundle_checked(const zvi::Site &site, ZV_handle bundle)
{
    if (zvi::handle_class(bundle) != ZVI_HANDLE_DEVICE)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    if (zvi::handle_index(bundle) < ZVI_RES_MLPPP_BUNDLE_FIRST)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    ZVI_mlppp_bundle *b = zvi::mp::bundle_of(bundle);
    if (!zvi::mp::system_of(zvi::handle_chip(bundle)) || !b)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    return b;
}

/* Gives one descriptor back to its free-buffer FIFO (bd on virtual bus 15,
   host its host address). A put the FIFO refuses leaves the descriptor as it
   was (its next word, which the put cleared first, and its mark). */
ZV_status give_back(ZV_U32 chip, ZV_U8 zmm, ZV_U32 bd, uintptr_t host)
{
    const ZV_U32 word8 = zvl_be_load32(host + kBdInfo), next = zvl_be_load32(host + kBdNext);
    const ZV_U32 info = word8 & ~0x80000000u;
    zvl_be_store32(host + kBdInfo, info);
    const ZV_status s = ZVI_ZmmFifoPut(chip, zmm, (info >> 18) & 0xFu, bd, host, 1);
    if (ZV_ERROR_P(s)) {
        zvl_be_store32(host + kBdNext, next);
        zvl_be_store32(host + kBdInfo, word8);
    }
    return s;
}

/* Every descriptor the group still holds: the held one, then its queues.
   The held word, the queue heads and each descriptor's next word are the
   firmware's: the whole set is gathered and bounded (inside virtual bus 15,
   no descriptor named twice, each queue reaching its tail, each FIFO number
   one a put would take) before the first one goes back, so a corrupted word
   gives nothing back and answers ZV_ERR_ZDRV (a FIFO number: the put's
   status). A hardware queue hands its descriptors out one by one: one
   outside the bus is dropped, not followed.
   A put its FIFO still refuses (full) ends the drain with the put's status
   and *kept set: the group's words then name exactly what is left (the
   held word without what went back, a queue's head at the refused
   descriptor, the queues that went back whole empty; a descriptor taken
   from a hardware queue becomes the held one), so the next drain gives the
   rest back, each descriptor once. */
ZV_status drain(const zvi::Site &site, ZV_U32 chip, const ZVI_pppmux_module &m, const ZVI_pppmux_tx_entry &e,
                bool *kept)
{
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), zvi::mp::kVbusFbp);
    const uintptr_t g = e.control - kTxControl;
    const ZV_U32 control = zvl_be_load32(g + kTxControl);
    constexpr int kHeldWord = -1;
    struct Held {
        ZV_U32 bd;
        uintptr_t host;
        int queue; /* the software queue it was found in, or the held word */
    };
    std::vector<Held> held;
    /* The host address of a descriptor named by a chip word, 0 when it is
       outside the bus or already gathered. */
    auto take = [&](ZV_U32 bd, int queue) -> uintptr_t {
        uintptr_t host = 0;
        if (ZV_ERROR_P(ZVI_HostOfChipWord(chip, zvi::mp::kVbusFbp, bd, kBdInfo + 4, &host)))
            return 0;
        for (const auto &h : held)
            if (h.bd == bd) {
                zvi::raise(site, ZV_ERR_ZDRV); /* a self-link or a cycle */
                return 0;
            }
        held.push_back({bd, host, queue});
        return host;
    };
    if ((control & kCtlHeld) && !take(zvl_be_load32(g + kTxHeld), kHeldWord))
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    if (e.hwq < 0)
        for (ZV_U32 q = 0; q < 4; q++) {
            if (!(control & (1u << (16 + q))))
                continue;
            ZV_U32 bd = zvl_be_load32(g + kQueueHead + 4 * q);
            const ZV_U32 tail = zvl_be_load32(g + kQueueTail + 4 * q);
            for (ZV_U32 n = 0;; n++) {
                if (n == kDrainLimit)
                    return zvi::raise(site, ZV_ERR_ZDRV); /* the chain never reached its tail */
                const uintptr_t host = take(bd, static_cast<int>(q));
                if (!host)
                    return ZV_STATUS_OF(ZV_ERR_ZDRV);
                if (bd == tail)
                    break;
                bd = zvl_be_load32(host + kBdNext);
            }
        }
    /* Each descriptor's FIFO number is the firmware's word too: one no put
       would take refuses the drain before the first goes back. */
    for (const auto &h : held)
        if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, zmm, (zvl_be_load32(h.host + kBdInfo) >> 18) & 0xFu, h.bd);
            ZV_ERROR_P(s))
            return s;
    for (const auto &h : held)
        if (ZV_status s = give_back(chip, zmm, h.bd, h.host); ZV_ERROR_P(s)) {
            *kept = true;
            if (h.queue == kHeldWord)
                return s; /* nothing went back */
            /* The held one and the queues ahead of this one went back whole. */
            ZV_U32 c = zvl_be_load32(g + kTxControl) & ~kCtlHeld;
            for (ZV_U32 q = 0; q < static_cast<ZV_U32>(h.queue); q++)
                if (c & (1u << (16 + q))) {
                    c &= ~(1u << (16 + q));
                    zvl_be_store32(g + kQueueHead + 4 * q, 0);
                    zvl_be_store32(g + kQueueTail + 4 * q, 0);
                }
            zvl_be_store32(g + kQueueHead + 4 * static_cast<ZV_U32>(h.queue), h.bd);
            zvl_be_store32(g + kTxControl, c);
            return s;
        }
    zvl_be_store32(g + kTxControl, zvl_be_load32(g + kTxControl) & ~kCtlHeld);
    if (e.hwq >= 0) {
        const ZV_U32 first = m.hwq[e.hwq].first_fifo;
        for (ZV_U32 f = first; f < first + ZVI_PPPMUX_HWQ_FIFOS; f++)
            for (ZV_U32 n = 0; n < kDrainLimit; n++) {
                ZV_U32 bd = 0;
                if (ZV_ERROR_P(ZVI_ZmmFifoGet(chip, zmm, f, &bd)) || bd == 0)
                    break;
                uintptr_t host = 0;
                if (ZV_ERROR_P(ZVI_HostOfChipWord(chip, zvi::mp::kVbusFbp, bd, kBdInfo + 4, &host)))
                    continue;
                if (ZV_status s = give_back(chip, zmm, bd, host); ZV_ERROR_P(s)) {
                    /* Out of its queue and refused by its FIFO: the group holds it. */
                    *kept = true;
                    zvl_be_store32(g + kTxHeld, bd);
                    zvl_be_store32(g + kTxControl, zvl_be_load32(g + kTxControl) | kCtlHeld);
                    return s;
                }
            }
    }
    return ZV_OK;
}

/* The transmit words of a disabled group; with `kept` the held word and the
   queues stay as a refused drain left them, naming what is still to go
   back. */
void tx_quiet(const ZVI_pppmux_tx_entry &e, bool kept = false)
{
    const uintptr_t g = e.control - kTxControl;
    ZV_U32 keep = 0xE0000000u | kCtlFlagC | kCtlHw | kCtlFifoByte | (e.hwq >= 0 ? kCtlHwFifo : 0u);
    if (kept)
        keep |= kCtlHeld | (e.hwq >= 0 ? 0u : kCtlQueues);
    zvl_be_store32(g + kTxControl, (zvl_be_load32(g + kTxControl) & keep) | kCtlOn);
    for (ZV_U32 w : {kTx20, kTxHeld, kTx28})
        if (!kept || w != kTxHeld)
            zvl_be_store32(g + w, 0);
    zvl_be_store16(g + kTx32, 0);
    zvl_be_store16(g + kTx34, 0);
    if (!kept)
        for (ZV_U32 q = 0; q < 8; q++)
            zvl_be_store32(g + kQueueHead + 4 * q, 0);
}

/* Common start of the create calls: the system and the bundle. */
struct Created {
    ZV_U32 chip;
    ZVI_pppmux_module *m;
    ZVI_mlppp_bundle *b;
};
zvi::Result<Created> create_checks(const zvi::Site &site, ZV_handle system, ZV_handle bundle, ZV_U32 count)
{
    const ZV_U32 chip = zvi::handle_chip(system);
    ZVI_pppmux_module *m = module_of(chip);
    if (!m || !m->created)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    ZVI_mlppp_bundle *b = zvi::mp::bundle_of(bundle);
    if (zvi::handle_class(bundle) != ZVI_HANDLE_DEVICE || !b)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    if (b->slot >= count)
        return zvi::Failure{zvi::raise(site, ZV_ERR_PPPMUX_BUNDLE_OR_DEVICE_OUT_OF_RANGE)};
    if (!m->area_host)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    return Created{chip, m, b};
}

/* Class, subtype and index only: the chip is checked with the state,
   under the lock, so that a system handle outside the driver's life names
   the state. */
bool system_handle(ZV_handle h)
{
    return !ZV_ERROR_P(h) && zvi::handle_class(h) == ZVI_HANDLE_PPPMUX && zvi::handle_subtype(h) == kSubSystem &&
           zvi::handle_index(h) == kSystemIndex;
}

} // namespace zvi::pppmux

namespace px = zvi::pppmux;

extern "C" {

ZV_handle ZV_PPPMuxSystemCreate(ZV_U32 chip, ZV_pppmux_system *config)
{
    const zvi::Site site = ZVI_SITE;
    /* a chip the driver cannot have; one it has not brought up is the
       registry state's answer */
    if (chip > ZVI_HANDLE_CHIP_MASK)
        return zvi::raise(site, ZV_ERR_ZELVANE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* The record keeps each count in eight bits. */
    if (config->num_tx_groups > 255 || config->num_rx_groups > 255)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, px::kFeature))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (px::module_of(chip))
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    if (config->num_rx_groups != 0) {
        const ZVI_mp_system *mp = zvi::mp::system_of(chip);
        if (!mp)
            return zvi::raise(site, ZV_ERR_MUST_CREATE_MP_SYSTEM_FIRST);
        if (mp->iw_bkgnd != 1)
            return zvi::raise(site, ZV_ERR_PPPMUX_REQUIRES_IW_BKGND);
        if (mp->classes >= 2)
            return zvi::raise(site, ZV_ERR_PPPMUX_REQUIRES_NO_MULTI_CLASS_MP);
    }
    auto *m = static_cast<ZVI_pppmux_module *>(std::calloc(1, sizeof(ZVI_pppmux_module)));
    if (!m)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    m->num_tx_groups = static_cast<ZV_U8>(config->num_tx_groups);
    m->num_rx_groups = static_cast<ZV_U8>(config->num_rx_groups);
    m->num_hw_queues = config->num_hw_queues;
    m->hwq_head = m->hwq_tail = -1;
    m->created = 1;
    if (ZV_status s = zvi::install<zvi::slot::Pppmux>(site, chip, m); ZV_ERROR_P(s)) {
        px::record_free(m);
        return s;
    }
    return zvi::handle_make(ZVI_HANDLE_PPPMUX, px::kSubSystem, chip, px::kSystemIndex);
}

ZV_status ZVI_FifoAllocPPPMux(ZV_U32 chip, ZV_U32 *free_fifos)
{
    ZVI_pppmux_module *m = px::module_of(chip);
    if (!m || m->num_hw_queues == 0)
        return ZV_OK;
    const ZVI_fifo_manager *manager = zvi::find<zvi::slot::Fifo>(chip);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!manager || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!m->hwq) {
        m->hwq = static_cast<ZVI_pppmux_hwq *>(std::calloc(m->num_hw_queues, sizeof(ZVI_pppmux_hwq)));
        if (!m->hwq)
            return ZVI_ERROR(ZV_ERR_PPPMUX_HWQ_FIFOS_NOT_AVAILABLE);
    }
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, zvi::mp::kVbusFbp);
    const ZV_U32 count = manager->count[bus];
    ZV_U32 node = 0;
    for (ZV_U32 f = 0; f + ZVI_PPPMUX_HWQ_FIFOS < count && node < m->num_hw_queues; f += ZVI_PPPMUX_HWQ_FIFOS) {
        bool all_free = true;
        for (ZV_U32 k = 0; k < ZVI_PPPMUX_HWQ_FIFOS; k++)
            all_free = all_free && !ZVI_FifoBusy(manager, bus, f + k);
        if (!all_free)
            continue;
        for (ZV_U32 k = 0; k < ZVI_PPPMUX_HWQ_FIFOS; k++) {
            if (ZV_status s = ZVI_ZmmFifoAllocate(chip, bus, f + k, 0, 0, 0, px::kFifoMax, px::kHwqKind, 0);
                ZV_ERROR_P(s))
                return s;
            if (free_fifos && free_fifos[bus])
                free_fifos[bus]--;
        }
        m->hwq[node] = ZVI_pppmux_hwq{node + 1 < m->num_hw_queues ? static_cast<ZV_S32>(node + 1) : -1, f};
        node++;
    }
    if (node < m->num_hw_queues)
        return ZVI_ERROR(ZV_ERR_PPPMUX_HWQ_FIFOS_NOT_AVAILABLE);
    m->hwq_head = 0;
    m->hwq_tail = static_cast<ZV_S32>(m->num_hw_queues) - 1;
    m->hwq_free = m->num_hw_queues;
    return ZV_OK;
}

ZV_status ZVI_PppMuxSysCommit(ZV_U32 chip)
{
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_pppmux_module *m = px::module_of(chip);
    if (!m || (m->num_tx_groups == 0 && m->num_rx_groups == 0))
        return ZV_OK;
    m->tx = static_cast<ZVI_pppmux_tx_entry *>(std::calloc(m->num_tx_groups + 1u, sizeof(ZVI_pppmux_tx_entry)));
    m->rx = static_cast<ZVI_pppmux_rx_entry *>(std::calloc(m->num_rx_groups + 1u, sizeof(ZVI_pppmux_rx_entry)));
    const ZV_U32 slots = m->num_tx_groups > m->num_rx_groups ? m->num_tx_groups : m->num_rx_groups;
    const uintptr_t area = ZVI_host_malloc(chip, px::kAreaVbus, slots * ZVI_PPPMUX_GROUP_BYTES, 32);
    if (!m->tx || !m->rx || !area)
        return ZVI_ERROR(ZV_ERR_UNABLE_TO_ALLOCATE_PPPMUX_TABLE);
    for (ZV_U32 w = 0; w < slots * ZVI_PPPMUX_GROUP_BYTES / 4; w++)
        zvl_be_store32(area + 4 * w, 0);
    for (ZV_U32 i = 0; i < m->num_tx_groups; i++)
        m->tx[i].hwq = -1;
    m->area_host = area;
    m->area_bus = zvi::mp::bus_of(chip, px::kAreaVbus, area);
    return ZVI_TaResBSet(ta, px::kTaArea, m->area_bus);
}

ZV_status ZVI_PppMuxHostCommand(ZV_handle bundle, ZV_U32 code)
{
    if (zvi::handle_class(bundle) != ZVI_HANDLE_DEVICE || zvi::handle_subtype(bundle) != ZVI_MP_BUNDLE_SUBTYPE ||
        zvi::handle_index(bundle) < ZVI_RES_MLPPP_BUNDLE_FIRST || code > 7)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(bundle);
    const ZVI_mlppp_bundle *b = zvi::mp::bundle_of(bundle);
    if (!zvi::mp::system_of(chip) || !b)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_HostCommand(chip, px::kParamCommand | code << 16 | b->slot, 0);
}

ZV_handle ZV_PPPMuxTxGroupCreate(ZV_handle system, ZV_pppmux_tx_group *config)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (zvi::handle_chip(config->bundle) != zvi::handle_chip(system))
        return zvi::raise(site, ZV_ERR_PPPMUX_INCORRECT_DEVICE_ZVID);
    if (!system_handle(system))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (config->timeout != 0 && (config->timeout < kTimeoutMin || config->timeout > kTimeoutMax))
        return zvi::raise(site, ZV_ERR_PPPMUX_TX_INVALID_TIMEOUT_VALUE);
    if (config->max_mux_frame < config->max_subframe)
        return zvi::raise(site, ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(system), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_pppmux_module *mm = module_of(call.chip().index());
    const auto x = create_checks(site, system, config->bundle, mm ? mm->num_tx_groups : 0);
    if (!x)
        return x.status();
    ZVI_pppmux_module &m = *x->m;
    const ZV_U32 slot = x->b->slot;
    if (zvi::handle_class(config->qnode) != ZVI_HANDLE_QNODE || zvi::handle_subtype(config->qnode) != ZVI_QNODE_KIND_IW)
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(config->qnode);
    if (!node || !(node->in_use & 1u))
        return zvi::raise(site, ZV_ERR_QNODE);
    ZVI_pppmux_tx_entry &e = m.tx[slot];
    if (e.flags & kCreated)
        return zvi::raise(site, ZV_ERR_PPPMUX_GROUP_ALREADY_INITIALIZED);
    if (config->use_hw_queue && (m.hwq_head < 0 || !m.hwq))
        return zvi::raise(site, ZV_ERR_PPPMUX_UNABLE_TO_GET_HWQ_FIFO);
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_PPPMUX, kSubTx, x->chip, slot);
    if (ZV_status s = zvi::names::take(site, x->chip, zvi::names::of_handle(config->bundle),
                                       zvi::names::of_handle(handle));
        ZV_ERROR_P(s))
        return s;
    ZV_S32 hwq = -1;
    if (config->use_hw_queue) {
        hwq = m.hwq_head;
        m.hwq_head = m.hwq[hwq].next;
        if (m.hwq_head < 0)
            m.hwq_tail = -1;
        m.hwq[hwq].next = -1;
        m.hwq_free--;
    }
    const uintptr_t g = m.area_host + slot * ZVI_PPPMUX_GROUP_BYTES;
    const ZV_U32 t = ticks(x->chip, config->timeout);
    ZV_U32 control = node->fifo | kCtlOn | (config->tx_flag_a ? kCtlFlagA : 0u) | (config->tx_flag_b ? kCtlFlagB : 0u) |
                     (config->tx_flag_c ? kCtlFlagC : 0u) | (config->timeout ? kCtlTimeout : 0u);
    if (hwq >= 0)
        control |= kCtlHw | (m.hwq[hwq].first_fifo & 0xFFu) << 16;
    zvl_be_store32(g + kTxControl, control);
    for (ZV_U32 w : {kTx20, kTxHeld, kTx28})
        zvl_be_store32(g + w, 0);
    zvl_be_store16(g + kTx32, 0);
    zvl_be_store16(g + kTx34, 0);
    zvl_be_store16(g + kTxWordA, config->tx_word_a);
    zvl_be_store16(g + kTxMuxFrame, config->max_mux_frame);
    zvl_be_store16(g + kTxSubframe, config->max_subframe);
    zvl_be_store16(g + kTxWordB, config->tx_word_b);
    zvl_be_store32(g + kTxTicks, t);
    for (ZV_U32 q = 0; q < 8; q++)
        zvl_be_store32(g + kQueueHead + 4 * q, 0);
    zvl_be_store32(g + kTxCounters, 0);
    zvl_be_store32(g + kTxCounters + 4, 0);
    e = ZVI_pppmux_tx_entry{kCreated, config->bundle, config->timeout, config->use_hw_queue, hwq, g + kTxControl,
                            g + kRxCounters};
    return handle;
}

ZV_status ZV_PPPMuxTxGroupModify(ZV_handle group, ZV_U32 flags, ZV_pppmux_tx_group *config)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubTx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto x = tx_group_created(site, group);
    if (!x)
        return x.status();
    ZVI_pppmux_tx_entry &e = x->m->tx[x->slot];
    if ((flags & ZV_PPPMUX_TX_MODIFY_QNODE) && (e.flags & kEnabled))
        return zvi::raise(site, ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE);
    const uintptr_t g = e.control - kTxControl;
    /* Every value is checked before the first parameter command: a refused
       modify leaves the firmware and the group record as they were. */
    if (flags & ~ZV_PPPMUX_TX_MODIFY_QNODE) {
        const ZV_U16 mux = zvl_be_load16(g + kTxMuxFrame), sub = zvl_be_load16(g + kTxSubframe);
        if (flags & ZV_PPPMUX_TX_MODIFY_MAX_SUBFRAME) {
            const ZV_U16 limit = (flags & ZV_PPPMUX_TX_MODIFY_MAX_MUX_FRAME) ? config->max_mux_frame : mux;
            if (config->max_subframe > limit)
                return zvi::raise(site, ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE);
        } else if ((flags & ZV_PPPMUX_TX_MODIFY_MAX_MUX_FRAME) && config->max_mux_frame < sub) {
            return zvi::raise(site, ZV_ERR_PPPMUX_INVALID_MUX_FRAME_VALUE);
        }
        if ((flags & ZV_PPPMUX_TX_MODIFY_TIMEOUT) && config->timeout != 0 &&
            (config->timeout < kTimeoutMin || config->timeout > kTimeoutMax))
            return zvi::raise(site, ZV_ERR_PPPMUX_TX_INVALID_TIMEOUT_VALUE);
    }
    const ZVI_qnode_record *node = nullptr;
    if (flags & ZV_PPPMUX_TX_MODIFY_QNODE) {
        node = ZVI_RegistryQnodeGet(config->qnode);
        if (zvi::handle_subtype(config->qnode) != ZVI_QNODE_KIND_IW || !node || !(node->in_use & 1u))
            return zvi::raise(site, ZV_ERR_QNODE);
    }
    if (flags & ~ZV_PPPMUX_TX_MODIFY_QNODE) {
        const ZV_handle bundle = e.bundle;
        if (flags & ZV_PPPMUX_TX_MODIFY_FLAG_A)
            if (ZV_status s = ZVI_PppMuxHostCommand(bundle, config->tx_flag_a ? 2 : 3); ZV_ERROR_P(s))
                return s;
        if (flags & ZV_PPPMUX_TX_MODIFY_FLAG_B)
            if (ZV_status s = ZVI_PppMuxHostCommand(bundle, config->tx_flag_b ? 0 : 1); ZV_ERROR_P(s))
                return s;
        if (flags & ZV_PPPMUX_TX_MODIFY_TIMEOUT)
            if (ZV_status s = ZVI_PppMuxHostCommand(bundle, config->timeout ? 4 : 5); ZV_ERROR_P(s))
                return s;
        if (flags & ZV_PPPMUX_TX_MODIFY_FLAG_C)
            if (ZV_status s = ZVI_PppMuxHostCommand(bundle, config->tx_flag_c ? 6 : 7); ZV_ERROR_P(s))
                return s;
        ZV_U32 control = zvl_be_load32(g + kTxControl);
        auto put = [&control](ZV_U32 bit, bool on) { control = on ? control | bit : control & ~bit; };
        if (flags & ZV_PPPMUX_TX_MODIFY_FLAG_A)
            put(kCtlFlagA, config->tx_flag_a);
        if (flags & ZV_PPPMUX_TX_MODIFY_FLAG_B)
            put(kCtlFlagB, config->tx_flag_b);
        if (flags & ZV_PPPMUX_TX_MODIFY_FLAG_C)
            put(kCtlFlagC, config->tx_flag_c);
        if (flags & ZV_PPPMUX_TX_MODIFY_TIMEOUT) {
            put(kCtlTimeout, config->timeout != 0);
            e.timeout = config->timeout;
            zvl_be_store32(g + kTxTicks, ticks(x->chip, config->timeout));
        }
        zvl_be_store32(g + kTxControl, control);
        if (flags & ZV_PPPMUX_TX_MODIFY_WORD_A)
            zvl_be_store16(g + kTxWordA, config->tx_word_a);
        if (flags & ZV_PPPMUX_TX_MODIFY_WORD_B)
            zvl_be_store16(g + kTxWordB, config->tx_word_b);
        if (flags & ZV_PPPMUX_TX_MODIFY_MAX_SUBFRAME)
            zvl_be_store16(g + kTxSubframe, config->max_subframe);
        if (flags & ZV_PPPMUX_TX_MODIFY_MAX_MUX_FRAME)
            zvl_be_store16(g + kTxMuxFrame, config->max_mux_frame);
    }
    if (node)
        zvl_be_store32(g + kTxControl, (zvl_be_load32(g + kTxControl) & ~kCtlFifoByte) | node->fifo);
    return ZV_OK;
}

ZV_status ZV_PPPMuxTxGroupEnable(ZV_handle group)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubTx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto x = tx_group_created(site, group);
    if (!x)
        return x.status();
    ZVI_pppmux_tx_entry &e = x->m->tx[x->slot];
    const auto b = bundle_checked(site, e.bundle);
    if (!b)
        return b.status();
    if (ZV_status s = mp_command(x->chip, kTxOn, b->slot); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVL_Delay(kSettle); ZV_ERROR_P(s))
        return s;
    b->muxed = 1;
    e.flags |= kEnabled;
    return ZV_OK;
}

ZV_status ZV_PPPMuxTxGroupDisable(ZV_handle group)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubTx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto x = tx_group_created(site, group);
    if (!x)
        return x.status();
    ZVI_pppmux_tx_entry &e = x->m->tx[x->slot];
    if (!(e.flags & kEnabled))
        return zvi::raise(site, ZV_ERR_PPPMUX_GROUP_ALREADY_DISABLED);
    const auto b = bundle_checked(site, e.bundle);
    if (!b)
        return b.status();
    if (ZV_status s = mp_command(x->chip, kTxOff, b->slot); ZV_ERROR_P(s))
        return s;
    b->muxed = 0;
    if (ZV_status s = ZVL_Delay(kSettle); ZV_ERROR_P(s))
        return s;
    const uintptr_t busy = b->cls[0].record + zvi::mp::rec::kRxOption;
    for (ZV_U32 n = 0; zvl_be_load8(busy) & 0x40u; n++) {
        if (n == kBusyPolls)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = ZVL_Delay(kBusyStep); ZV_ERROR_P(s))
            return s;
    }
    /* The firmware has let go of the group: a corrupted queue is dropped, not
       followed, and the group still ends disabled (and so deletable). What a
       full FIFO refused stays named by the group's words for the delete. */
    bool kept = false;
    const ZV_status drained = drain(site, x->chip, *x->m, e, &kept);
    tx_quiet(e, kept);
    e.flags &= ~kEnabled;
    return drained;
}

ZV_status ZV_PPPMuxTxGroupDelete(ZV_handle group)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubTx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto x = tx_group_created(site, group);
    if (!x)
        return x.status();
    ZVI_pppmux_module &m = *x->m;
    ZVI_pppmux_tx_entry &e = m.tx[x->slot];
    if (e.flags & kEnabled)
        return zvi::raise(site, ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE);
    if (zvi::handle_index(e.bundle) < ZVI_RES_MLPPP_BUNDLE_FIRST)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* Corrupted words are dropped: the next delete finds nothing to walk.
       What a full FIFO refused stays named for the next delete. */
    bool kept = false;
    if (ZV_status s = drain(site, x->chip, m, e, &kept); ZV_ERROR_P(s)) {
        if (!kept)
            tx_quiet(e);
        return s;
    }
    if (e.hwq >= 0) {
        if (m.hwq_tail >= 0 && m.hwq[m.hwq_tail].next >= 0)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (m.hwq_tail < 0)
            m.hwq_head = e.hwq;
        else
            m.hwq[m.hwq_tail].next = e.hwq;
        m.hwq_tail = e.hwq;
        m.hwq_free++;
    }
    zvi::names::drop(site, x->chip, zvi::names::of_handle(e.bundle), zvi::names::of_handle(group));
    e = ZVI_pppmux_tx_entry{0, 0, 0, 0, -1, 0, 0};
    return ZV_OK;
}

ZV_status ZV_PPPMuxTxGroupStatistics(ZV_handle group, ZV_stats_pppmux_tx *stats)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (!stats)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubTx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto x = tx_group_created(site, group);
    if (!x)
        return x.status();
    const ZVI_pppmux_tx_entry &e = x->m->tx[x->slot];
    const uintptr_t g = e.control - kTxControl;
    for (ZV_U32 k = 0; k < 2; k++)
        zvi::counter_fold32(stats->counter[k], zvl_be_load32(g + kTxCounters + 4 * k));
    return ZV_OK;
}

ZV_handle ZV_PPPMuxRxGroupCreate(ZV_handle system, ZV_pppmux_rx_group *config)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (zvi::handle_chip(config->bundle) != zvi::handle_chip(system))
        return zvi::raise(site, ZV_ERR_PPPMUX_INCORRECT_DEVICE_ZVID);
    if (!system_handle(system))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (config->max_mux_frame < config->max_subframe)
        return zvi::raise(site, ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(system), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_pppmux_module *mm = module_of(call.chip().index());
    const auto x = create_checks(site, system, config->bundle, mm ? mm->num_rx_groups : 0);
    if (!x)
        return x.status();
    const ZV_U32 slot = x->b->slot;
    ZVI_pppmux_rx_entry &e = x->m->rx[slot];
    /* A second group on the bundle would take over the live one's record. */
    if (e.flags & kCreated)
        return zvi::raise(site, ZV_ERR_PPPMUX_GROUP_ALREADY_INITIALIZED);
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_PPPMUX, kSubRx, x->chip, slot);
    if (ZV_status s = zvi::names::take(site, x->chip, zvi::names::of_handle(config->bundle),
                                       zvi::names::of_handle(handle));
        ZV_ERROR_P(s))
        return s;
    const uintptr_t g = x->m->area_host + slot * ZVI_PPPMUX_GROUP_BYTES;
    zvl_be_store32(g + kRxControl, (config->rx_flag_a ? kRxCtlFlagA : 0u) | (config->rx_flag_b ? kRxCtlFlagB : 0u) |
                                       kRxCtlOn | (config->rx_flag_c ? kRxCtlFlagC : 0u));
    zvl_be_store16(g + kRxZero, 0);
    zvl_be_store16(g + kRxWordA, config->rx_word_a);
    zvl_be_store16(g + kRxMuxFrame, config->max_mux_frame);
    zvl_be_store16(g + kRxSubframe, config->max_subframe);
    zvl_be_store16(g + kRxWordB, config->rx_word_b);
    zvl_be_store16(g + kRxZero2, 0);
    for (ZV_U32 k = 0; k < 4; k++)
        zvl_be_store32(g + kRxCounters + 4 * k, 0);
    e = ZVI_pppmux_rx_entry{kCreated, config->bundle, g, g + kRxCounters};
    return handle;
}

/* The receive group calls after the handle and state: the created entry. */
static zvi::Result<ZVI_pppmux_rx_entry *> pppmux_rx_entry(const zvi::Site &site, ZV_handle group)
{
    using namespace zvi::pppmux;
    const auto x = group_of(site, group, kSubRx);
    if (!x)
        return zvi::Failure{x.status()};
    ZVI_pppmux_rx_entry &e = x->m->rx[x->slot];
    if (!(e.flags & kCreated))
        return zvi::Failure{zvi::raise(site, ZV_ERR_PPPMUX_GROUP_UNINITIALIZED)};
    return &e;
}

ZV_status ZV_PPPMuxRxGroupModify(ZV_handle group, ZV_U32 flags, ZV_pppmux_rx_group *config)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubRx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto e = pppmux_rx_entry(site, group);
    if (!e)
        return e.status();
    const uintptr_t g = e->record;
    const ZV_U16 mux = zvl_be_load16(g + kRxMuxFrame), sub = zvl_be_load16(g + kRxSubframe);
    const bool fsub = flags & ZV_PPPMUX_RX_MODIFY_MAX_SUBFRAME, fmux = flags & ZV_PPPMUX_RX_MODIFY_MAX_MUX_FRAME;
    if (fmux && !fsub && config->max_mux_frame < sub)
        return zvi::raise(site, ZV_ERR_PPPMUX_INVALID_MUX_FRAME_VALUE);
    if (fsub && config->max_subframe > (fmux ? config->max_mux_frame : mux))
        return zvi::raise(site, ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE);
    ZV_U32 control = zvl_be_load32(g + kRxControl);
    auto put = [&control](ZV_U32 bit, bool on) { control = on ? control | bit : control & ~bit; };
    if (flags & ZV_PPPMUX_RX_MODIFY_FLAG_A)
        put(kRxCtlFlagA, config->rx_flag_a);
    if (flags & ZV_PPPMUX_RX_MODIFY_FLAG_B)
        put(kRxCtlFlagB, config->rx_flag_b);
    if (flags & ZV_PPPMUX_RX_MODIFY_FLAG_C)
        put(kRxCtlFlagC, config->rx_flag_c);
    zvl_be_store32(g + kRxControl, control);
    if (fsub)
        zvl_be_store16(g + kRxSubframe, config->max_subframe);
    if (fmux)
        zvl_be_store16(g + kRxMuxFrame, config->max_mux_frame);
    if (flags & ZV_PPPMUX_RX_MODIFY_WORD_A)
        zvl_be_store16(g + kRxWordA, config->rx_word_a);
    if (flags & ZV_PPPMUX_RX_MODIFY_WORD_B)
        zvl_be_store16(g + kRxWordB, config->rx_word_b);
    return ZV_OK;
}

static ZV_status pppmux_rx_switch(const zvi::Site &site, ZV_handle group, bool on)
{
    using namespace zvi::pppmux;
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubRx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto e = pppmux_rx_entry(site, group);
    if (!e)
        return e.status();
    const auto b = bundle_checked(site, e->bundle);
    if (!b)
        return b.status();
    if (ZV_status s = mp_command(call.chip().index(), on ? kRxOn : kRxOff, b->slot); ZV_ERROR_P(s))
        return s;
    if (!on)
        if (ZV_status s = ZVL_Delay(kSettle); ZV_ERROR_P(s))
            return s;
    e->flags = on ? e->flags | kEnabled : e->flags & ~kEnabled;
    return ZV_OK;
}

ZV_status ZV_PPPMuxRxGroupEnable(ZV_handle group) { return pppmux_rx_switch(ZVI_SITE, group, true); }
ZV_status ZV_PPPMuxRxGroupDisable(ZV_handle group) { return pppmux_rx_switch(ZVI_SITE, group, false); }

ZV_status ZV_PPPMuxRxGroupDelete(ZV_handle group)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubRx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto e = pppmux_rx_entry(site, group);
    if (!e)
        return e.status();
    if (e->flags & kEnabled)
        return zvi::raise(site, ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE);
    zvi::names::drop(site, zvi::handle_chip(group), zvi::names::of_handle(e->bundle), zvi::names::of_handle(group));
    *e = ZVI_pppmux_rx_entry{0, 0, 0, 0};
    return ZV_OK;
}

ZV_status ZV_PPPMuxRxGroupStatistics(ZV_handle group, ZV_stats_pppmux_rx *stats)
{
    using namespace zvi::pppmux;
    const zvi::Site site = ZVI_SITE;
    if (!stats)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    if (zvi::handle_class(group) != ZVI_HANDLE_PPPMUX || zvi::handle_subtype(group) != kSubRx)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    const auto e = pppmux_rx_entry(site, group);
    if (!e)
        return e.status();
    for (ZV_U32 k = 0; k < 4; k++)
        zvi::counter_fold32(stats->counter[k], zvl_be_load32(e->counters + 4 * k));
    return ZV_OK;
}

ZV_status ZVI_PppmuxCheckL2HostSend(ZV_handle, ZVI_channel_record *record)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_mlppp_bundle *b = zvi::mp::bundle_of(record->device);
    if (b && b->muxed)
        return ZVI_ERROR(ZV_ERR_PPPMUX_TX_REQUIRES_IW_HOST_SEND);
    return ZV_OK;
}

void ZVI_PppMuxDisplay(void) {}

void ZVI_PppMuxRelease(ZV_U32 chip)
{
    if (ZVI_pppmux_module *m = px::module_of(chip)) {
        (void)zvi::install<zvi::slot::Pppmux>(ZVI_SITE, chip, nullptr);
        px::record_free(m);
    }
}

} // extern "C"
