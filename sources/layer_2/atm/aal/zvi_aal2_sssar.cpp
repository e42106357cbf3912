/*
 * AAL2 SSSAR channels (protocol 10): SDUs segmented and reassembled directly
 * on one VC. The receive side is its parameter entry alone; the transmit
 * side starts from one descriptor of its interworking queue node's
 * free-buffer pool, which the firmware chains on, and the delete hands that
 * chain back to the pool.
 *
 * Invariants:
 *  1. Every check runs before the channel record or the descriptor is taken.
 *  2. The delete reads the whole chain first (links bounded, repeats
 *     stopped, every FIFO one a put takes): a refusal gives nothing back and
 *     leaves the channel naming its chain, deletable once the words are
 *     sound. A put refused after the checks ends the walk, the entry then
 *     naming the first descriptor that did not go back.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_aal2_sssar"
#include "core/zvi_status.h"

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zdrv_aal2.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kSssarMaxSdu = 45;
constexpr ZV_U32 kSssarAttribute = 1u << 11;

} // namespace

extern "C" {

ZV_status ZVI_Aal2USssarChannelCreate(ZVI_atm_create *c, const void *config)
{
    const auto &cfg = *static_cast<const ZV_ch_aal2u_sssar *>(config);
    const bool tx = c->direction == 1;
    if (tx && (c->qnode_kind != ZVI_QNODE_KIND_IW || !c->qnode))
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (!c->atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (cfg.intmode > 1)
        return ZVI_ERROR(ZV_ERR_INTPERIOD_NOT_ALLOWED);
    if (cfg.statmode != 0 && !(c->atm->modes & (tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS)))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    /* The entry holds max_sdu - 1: 0 would say 255. */
    if (!tx && (cfg.max_sdu == 0 || cfg.max_sdu > kSssarMaxSdu))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = ZVI_AtmChannelAllocate(c, 0, 0, 0); ZV_ERROR_P(s))
        return s;
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    p.vpi = cfg.vpi;
    p.vci = cfg.vci;
    ctx.mode_word = static_cast<ZV_U16>((p.descriptor_bus & 3u) << 4 | (p.buffer_bus & 3u) << 6 |
                                        (p.qnode_option & 3u) << 8 | (cfg.intmode & 1u) << 1 | kSssarAttribute);
    ctx.protocol_word = ZVI_ATM_PROTO_AAL2_SSSAR << ZVI_ATM_PW_PROTOCOL_SHIFT;
    if (cfg.statmode)
        ctx.protocol_word |= ZVI_ATM_PW_STATS;
    const ZV_U32 stats = ZV_U32{cfg.statmode & 1u} << 19;
    if (!tx) {
        const uintptr_t e = c->atm->rcpt.host + uintptr_t{p.index} * ZVI_AAL2_ENTRY_BYTES;
        const ZV_U32 words[8] = {0, 0, 0x20u, 0, 0, (ZV_U32{cfg.max_sdu} - 1u) << 8, stats | 0x0A900000u,
                                 ZV_U32{cfg.rx_param2} << 16 | cfg.rx_param};
        for (ZV_U32 k = 0; k < 8; k++)
            zvl_be_store32(e + 4 * k, words[k]);
        ctx.aal_option = cfg.rx_param;
        return ZV_OK;
    }
    ZV_U8 header[12] = {};
    for (ZV_U32 k = 0; k < sizeof cfg.ext_header; k++)
        header[k] = cfg.ext_header[k];
    ZVI_AtmExtHeaderCopy(c->atm, p.index, header);
    p.cell_header = (ZV_U32{cfg.vpi} << 16 | cfg.vci) << 4;
    p.shaping_type = cfg.shaping_type;
    p.shaping = cfg.shaping_params;
    p.hier_group = cfg.shaping_group;
    p.tq = cfg.tq;
    p.calendar_selector = cfg.shaping_weight; /* the calendar-wheel id */
    p.cps_mode = ZVI_CPS_COMPUTED;
    ctx.aal_option = cfg.tx_tag;
    /* The firmware's first descriptor, last, once the part that keeps it is
       had: nothing after it can fail here; a later failure of the ATM create
       hands it back through the give-back. */
    if (ZV_status s = ZVI_Aal2TookEntry(c, 0); ZV_ERROR_P(s))
        return s;
    ZV_U32 bd = 0;
    uintptr_t host = 0;
    if (ZV_status s = ZVI_BdAllocateFromFbp(c->chip, c->qnode->fifo, p.buffer_bus, 0, 1, &bd, &host); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_Aal2TookEntry(c, bd); ZV_ERROR_P(s))
        return s;
    const ZV_U32 fbp = (zvl_be_load32(host + 8) >> 18) & 0xFu;
    const uintptr_t e = c->atm->tcpt.host + uintptr_t{p.index} * ZVI_AAL2_ENTRY_BYTES;
    const ZV_U32 words[8] = {0, 0, ZV_U32{p.buffer_bus} << 2 | 0x4000u, bd, fbp << 8 | cfg.tx_param, 0,
                             stats | 0x0A000000u, p.cell_header};
    for (ZV_U32 k = 0; k < 8; k++)
        zvl_be_store32(e + 4 * k, words[k]);
    return ZV_OK;
}

ZV_status ZVI_Aal2USssarChannelDelete(ZV_U32 chip, ZV_handle channel, ZV_U32 index)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZV_OK; /* the receive side holds no descriptor */
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !atm->tcpt.host || index > atm->tx_channels)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t e = atm->tcpt.host + uintptr_t{index} * ZVI_AAL2_ENTRY_BYTES;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* A chain refused whole stays the channel's, named by its entry, and the
       delete is refused with nothing given back; a put refused partway
       leaves the entry naming the first descriptor that did not go back. */
    ZV_U32 rest = 0;
    const ZV_status s = ZVI_Aal2FbpChainFree(chip, zvl_be_load32(e + 12), &rest);
    zvl_be_store32(e + 12, rest);
    if (ZV_ERROR_P(s))
        return s;
    ZVI_Aal2TookForget(chip, 1, index);
    return ZV_OK;
}

} // extern "C"
