// The AAL1 module record, its commit steps, the channel state, the transmit
// underrun query and host CAS (see zvi_aal1.h).
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_aal1"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal1.h"

#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zdrv_upi.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kA1SourceGroup = 0;
constexpr ZV_U32 kA1Group = 23;
constexpr ZV_U32 kA1RcptEvent = 0x20000000u;  /* word 4 bit 29: a receive event, set by the firmware */
constexpr ZV_U32 kA1TcptUnderrun = 0x00080000u; /* word 2 bit 19 */
constexpr ZV_U32 kA1RingBdBytes = 16;
constexpr ZV_U32 kA1TdmGroup = 4;                   /* the port group of the TDM ports */
constexpr ZV_U32 kA1TdmFirst = 4, kA1TdmLast = 19;  /* their limit holders */

ZVI_aal1_module *a1_module_of(ZV_U32 chip)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm ? static_cast<ZVI_aal1_module *>(atm->aal1) : nullptr;
}

/* One area: count entries of `size` bytes on the areas' bus, cleared. */
ZV_status a1_area(const ZVI_memory_map *map, ZV_U32 count, ZV_U32 size, ZV_U32 &bus, uintptr_t &host)
{
    bus = 0, host = 0;
    if (count == 0)
        return ZV_OK;
    const ZV_U32 at = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, ZVI_AAL1_VBUS_AREAS), count * size, size);
    if (at == 0)
        return ZVI_ERROR(ZV_ERR_AAL1_RESOURCE_ALLOCATION);
    bus = at;
    host = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_AAL1_VBUS_AREAS) + at;
    (void)ZVI_memclr(host, count * size);
    return ZV_OK;
}

/* A port group (0-3 UPI port l, 4 the TDM ports) carries AAL1 channels when
   one of its ports asked for any. */
bool a1_group_has_aal1(ZV_U32 chip, ZV_U32 group)
{
    const ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    if (!limits)
        return false;
    const ZV_U32 first = group < kA1TdmGroup ? group : kA1TdmFirst, last = group < kA1TdmGroup ? group : kA1TdmLast;
    for (ZV_U32 h = first; h <= last; h++)
        if (limits[h].word[ZVI_LIMIT_AAL1_TX] || limits[h].word[ZVI_LIMIT_AAL1_RX])
            return true;
    return false;
}

/* The chip whose circuit emulation UTOPIA port `port` serves; none: ZV_UPI_CES_CHIP_NONE. */
ZV_U32 a1_upi_ces_chip(ZV_U32 chip, ZV_U32 port)
{
    ZV_U32 owner = ZV_UPI_CES_CHIP_NONE;
    ZV_U32 *cas = nullptr, *area = nullptr, *srts = nullptr;
    (void)zvi::module_call<&ZVI_service_ops::upi_ces_parameters>(ZV_status{ZV_OK}, chip, port, &owner, &cas, &area,
                                                                 &srts);
    return owner;
}

/* The host CAS frames of a port group: its own, or, for a UTOPIA port serving circuit
   emulation, the CAS frames the emulating chip's commit gave the port; host 0: none. */
ZVI_ces_area a1_host_cas_frames(ZV_U32 chip, const ZVI_aal1_module &m, ZV_U32 group)
{
    if (!m.host_cas_flag[group])
        return m.host_cas[group];
    const ZV_U32 owner = a1_upi_ces_chip(chip, group);
    const ZVI_aal1_module *served = owner < ZVI_CES_UPI_CHIPS ? a1_module_of(owner) : nullptr;
    if (!served || chip >= ZVI_CES_UPI_CHIPS)
        return ZVI_ces_area{};
    const ZV_U32 bus = served->ces_upi[chip][group].cas_frames;
    for (const ZVI_ces_area &frames : served->ces_cas_frames)
        if (bus != 0 && frames.bus == bus)
            return frames;
    return ZVI_ces_area{};
}

} // namespace

extern "C" {

ZVI_aal1_module *ZVI_Aal1Module(ZV_U32 chip) { return a1_module_of(chip); }

ZVI_aal1_channel *ZVI_Aal1Channel(ZV_U32 chip, ZV_U32 direction, ZV_U32 index)
{
    ZVI_aal1_module *m = a1_module_of(chip);
    if (!m || direction > 1 || !m->channel[direction])
        return nullptr;
    if (index < m->first[direction] || index - m->first[direction] >= m->count[direction])
        return nullptr;
    return &m->channel[direction][index - m->first[direction]];
}

ZV_status ZVI_Aal1ChannelsInit(ZV_U32 chip)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip);
    if (!atm || !groups || !block)
        return ZV_OK;
    auto *m = static_cast<ZVI_aal1_module *>(ZVI_AtmHostAlloc(chip, 1, sizeof(ZVI_aal1_module)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    const ZV_U32 counts[2] = {groups[kA1Group].rx_channels, groups[kA1Group].tx_channels};
    ZVI_channel_block *blocks[2] = {&block->rx_channels, &block->tx_channels};
    for (ZV_U32 d = 0; d < 2; d++) {
        const ZV_U32 n = counts[d];
        if (n == 0)
            continue;
        /* The port group's count holds the free list's sentinel too. */
        ZVI_channel_group &aal1 = blocks[d]->group[kA1Group];
        if (ZVI_SysChannelsGet(&blocks[d]->group[kA1SourceGroup], &aal1, n) == 0xFFFFFFFFu)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_ALLOCATION);
        m->first[d] = aal1.base + aal1.first;
        m->count[d] = n;
        m->channel[d] = static_cast<ZVI_aal1_channel *>(ZVI_AtmHostAlloc(chip, n, sizeof(ZVI_aal1_channel)));
        if (!m->channel[d])
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    m->in_use = (counts[0] || counts[1]) ? 1u : 0u; /* counts include the sentinels */
    atm->aal1 = m;
    return ZV_OK;
}

ZV_status ZVI_Aal1Commit(ZV_U32 chip)
{
    ZVI_aal1_module *m = a1_module_of(chip);
    if (!m || !m->in_use)
        return ZV_OK;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_AAL1_RESOURCE_ALLOCATION);
    /* A ZMUX chip's lines are its transparent devices, with one multiframe format. */
    if (const ZVI_ZmuxTransRegistry *z = ZVI_RegistryZmuxTransGet(chip)) {
        m->lines = z->devices_count;
        m->formats = 1;
    } else {
        ZV_U16 lines = 0;
        if (ZV_status s = ZVI_Limits(chip, 3, &lines); ZV_ERROR_P(s))
            return s;
        m->lines = lines;
        m->formats = ZVI_AAL1_FORMATS;
    }
    const ZV_U32 lines = m->lines;
    if (ZV_status s = a1_area(map, m->count[0], ZVI_AAL1_RX_AREA_BYTES, m->area_bus[0], m->area_host[0]); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = a1_area(map, m->count[1], ZVI_AAL1_TX_AREA_BYTES, m->area_bus[1], m->area_host[1]); ZV_ERROR_P(s))
        return s;
    if (lines == 0) {
        m->committed = 1;
        return ZV_OK;
    }
    m->cas = static_cast<ZVI_cas_table *>(ZVI_AtmHostAlloc(chip, lines, sizeof(ZVI_cas_table)));
    if (!m->cas)
        return ZVI_ERROR(ZV_ERR_AAL1_RESOURCE_ALLOCATION);
    for (ZV_U32 g = 0; g < ZVI_AAL1_PORT_GROUPS; g++) {
        if (!a1_group_has_aal1(chip, g))
            continue;
        /* The CAS tables of the lines, format f of line l at f x lines x 32 + l x 32: one block,
           laid out for the first port group that carries AAL1 channels. */
        if (m->count[0] && m->cas_bus == 0) {
            const ZV_U32 bytes = lines * ZVI_AAL1_CAS_TABLE_BYTES * m->formats;
            const ZV_U32 at = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, ZVI_AAL1_VBUS_CAS), bytes, 32);
            if (at == 0)
                return ZVI_ERROR(ZV_ERR_AAL1_RESOURCE_ALLOCATION);
            const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_AAL1_VBUS_CAS) + at;
            (void)ZVI_memclr(host, bytes);
            m->cas_bus = at;
            for (ZV_U32 l = 0; l < lines; l++) {
                m->cas[l].base = at + l * ZVI_AAL1_CAS_TABLE_BYTES;
                for (ZV_U32 f = 0; f < m->formats; f++)
                    m->cas[l].block[f] = host + (f * lines + l) * ZVI_AAL1_CAS_TABLE_BYTES;
            }
        }
        /* A UTOPIA port serving circuit emulation keeps its CAS frames itself. */
        if (g < ZVI_AAL1_PORT_GROUPS - 1 && a1_upi_ces_chip(chip, g) != ZV_UPI_CES_CHIP_NONE) {
            m->host_cas_flag[g] = 1;
            continue;
        }
        /* The others get host CAS frames, all ones until the firmware reports signalling. */
        ZVI_ces_area &frames = m->host_cas[g];
        frames.bytes = lines * ZVI_AAL1_HOST_CAS_LINE_BYTES * m->formats;
        frames.bus = ZVI_CasFrameAllocate(ZVI_MemoryVbankOfVirtualBus(map, ZVI_AAL1_VBUS_HOST_CAS), frames.bytes);
        if (frames.bus == 0)
            return ZVI_ERROR(ZV_ERR_AAL1_RESOURCE_ALLOCATION);
        frames.host = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_AAL1_VBUS_HOST_CAS) + frames.bus;
        for (ZV_U32 k = 0; k < frames.bytes; k += 4)
            zvl_be_store32(frames.host + k, 0xFFFFFFFFu);
    }
    m->committed = 1;
    return ZV_OK;
}

void ZVI_MapHostCasRegToCh(ZV_U32 chip, ZV_U32 port_group, ZVI_aal1_channel *channel)
{
    const ZVI_aal1_module *m = a1_module_of(chip);
    if (!channel || !m || port_group >= ZVI_AAL1_PORT_GROUPS ||
        !ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_AAL1_FEATURE_HOST_CAS))
        return;
    const ZVI_ces_area frames = a1_host_cas_frames(chip, *m, port_group);
    /* Four registers of a line, one per multiframe format; none outside the frames. */
    const ZV_U32 offset = ZVI_AAL1_HOST_CAS_REG_FIRST + ZV_U32{channel->tdm_line} * 16u + ZV_U32{channel->mframe} * 4u;
    if (frames.host && offset + 4 <= frames.bytes)
        channel->host_cas_reg = frames.host + offset;
}

ZV_U32 ZVI_Aal1ChannelTxUnderrun(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !atm->tcpt.host || index > atm->tx_channels)
        return 0;
    const uintptr_t e = atm->tcpt.host + uintptr_t{index} * zvi::atm_cpt::kEntryBytes;
    if (zvl_be_load32(e + 8) & kA1TcptUnderrun)
        return 1;
    const ZVI_aal1_channel *ch = ZVI_Aal1Channel(chip, 1, index);
    if (!context || !ch || !context->ring.tx || !ch->ring_bus)
        return 0;
    /* The descriptor word 0 names, only when it lies inside the channel's ring. */
    const ZVI_host_ring *ring = context->ring.tx;
    const ZV_U32 at = zvl_be_load32(e);
    if (at < ch->ring_bus || (at - ch->ring_bus) % kA1RingBdBytes != 0 || (at - ch->ring_bus) / kA1RingBdBytes >= ring->size)
        return 0;
    return (zvl_be_load32(ring->descriptors + (at - ch->ring_bus)) & ZVI_BD_READY) ? 0u : 1u;
}

ZV_status ZVI_Aal1ChannelState(ZV_handle channel, ZV_U32 *state)
{
    if (!state)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *state = ZV_CES_STATE_NONE;
    const auto h = zvi::decode(ZVI_SITE, channel,
                               zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL), 0,
                               ZV_ERR_CHANNEL);
    if (!h)
        return h.status();
    const ZV_U32 tx = h->cls == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u;
    const ZVI_aal1_channel *ch = ZVI_Aal1Channel(h->chip, tx, h->index);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(h->chip);
    if (!ch || !ch->in_use || !atm)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (tx) {
        if (ZVI_Aal1ChannelTxUnderrun(h->chip, h->index, ZVI_AtmChannelContext(channel)))
            *state = ZV_CES_STATE_TX_UNDERRUN;
        return ZV_OK;
    }
    if (!atm->rcpt.host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t word4 = atm->rcpt.host + uintptr_t{h->index} * zvi::atm_cpt::kEntryBytes + 16;
    if (zvl_be_load32(word4) & kA1RcptEvent) {
        *state = ZV_CES_STATE_RX_EVENT;
        /* The firmware writes the word too: the bit goes with an atomic clear. */
        const ZVI_memory_map *map = ZVI_MemoryMapGet(h->chip);
        if (!map)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_AAL1_VBUS_EVENT);
        return ZVI_ZmmAtomicBitClear(h->chip, ZVI_MemoryBusOfVirtualBus(map, ZVI_AAL1_VBUS_EVENT), 29,
                                     static_cast<ZV_U32>(word4 - base));
    }
    return ZV_OK;
}

ZV_U32 ZV_HostCasUpdated(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || zvi::handle_subtype(channel) != ZVI_CH_AAL1)
        return 0;
    /* Asked before the commit, the answer is simply "no change". */
    if (!ZVI_RegistryGlobalLockGet() || !ZVI_RegistryGlobalLockAfterSysCommit())
        return 0;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel));
    if (!call)
        return 0;
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_AAL1_FEATURE_HOST_CAS))
        return 0;
    const ZVI_aal1_channel *ch = ZVI_Aal1Channel(chip, 0, zvi::handle_index(channel));
    if (!ch || !ch->in_use || !ch->host_cas_reg || !ch->cas_mask)
        return 0;
    const ZV_U32 word = zvl_be_load32(ch->host_cas_reg);
    if (!(word & ch->cas_mask))
        return 0;
    zvl_be_store32(ch->host_cas_reg, word & ~ch->cas_mask);
    return 1;
}

} // extern "C"
