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
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kA1SourceGroup = 0;
constexpr ZV_U32 kA1Group = 23;
constexpr ZV_U32 kA1RcptEvent = 0x20000000u;  /* word 4 bit 29: a receive event, set by the firmware */
constexpr ZV_U32 kA1TcptUnderrun = 0x00080000u; /* word 2 bit 19 */
constexpr ZV_U32 kA1RingBdBytes = 16;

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
    ZV_U16 lines = 0;
    if (ZV_status s = ZVI_Limits(chip, 3, &lines); ZV_ERROR_P(s))
        return s;
    m->lines = lines;
    m->formats = ZVI_AAL1_FORMATS;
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
    /* CAS tables: format f of line l at f x lines x 32 + l x 32. */
    if (m->count[0]) {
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
    /* Host CAS frames, all ones until the firmware reports signalling. */
    const ZV_U32 bytes = lines * ZVI_AAL1_HOST_CAS_LINE_BYTES * m->formats;
    const ZV_U32 at = ZVI_CasFrameAllocate(ZVI_MemoryVbankOfVirtualBus(map, ZVI_AAL1_VBUS_HOST_CAS), bytes);
    if (at == 0)
        return ZVI_ERROR(ZV_ERR_AAL1_RESOURCE_ALLOCATION);
    m->host_cas_bus = at;
    m->host_cas_host = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_AAL1_VBUS_HOST_CAS) + at;
    m->host_cas_bytes = bytes;
    for (ZV_U32 k = 0; k < bytes; k += 4)
        zvl_be_store32(m->host_cas_host + k, 0xFFFFFFFFu);
    m->committed = 1;
    return ZV_OK;
}

void ZVI_MapHostCasRegToCh(ZV_U32 chip, ZVI_aal1_channel *channel)
{
    const ZVI_aal1_module *m = a1_module_of(chip);
    if (!channel || !m || !m->host_cas_host || !ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_AAL1_FEATURE_HOST_CAS))
        return;
    /* One 64-byte block per line and format; the register is its first word. */
    const ZV_U32 offset = (ZV_U32{channel->mframe} * m->lines + channel->tdm_line) * ZVI_AAL1_HOST_CAS_LINE_BYTES;
    if (channel->tdm_line < m->lines && channel->mframe < m->formats && offset + 4 <= m->host_cas_bytes)
        channel->host_cas_reg = m->host_cas_host + offset;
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
