/*
 * iTDM devices and channels of TDM ports (see zvi_trans_itdm.h).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/itdm/zvi_trans_channel_itdm"
#include "core/zvi_status.h"

#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_itdm.h"
#include "layer_2/trans/zvi_trans_itdm_mtsm.h"
#include "layer_2/trans/zvi_trans_tdm_channel.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {
namespace itdm {

using Dev = ZVI_tdi_trans_device;

constexpr ZV_U32 kQnodeIw = 2;
constexpr ZV_U32 kMinBuffer = 576;
constexpr ZV_U32 kCommand = 0x3a000000u;
constexpr ZV_U32 kReady = 0x10000u;
constexpr ZV_U32 kQatVbus = 23, kCmdVbus = 6;
constexpr ZV_U32 kWaits = 100;

/* The channel's part of its record; its first word stays NULL (host I/O
   reads a transmit ring there). */
struct Ctx {
    void *no_host_ring;
    ZV_ch_trans_itdm cfg;
    ZV_handle binding;   /* receive: the aggregation; transmit: the flow */
    ZV_U32 flow;         /* the flow's index once bound */
    ZV_U32 slot_map;
    ZV_U32 tmr_set[2];   /* bit k: TMR entry k holds some of the channel's slots */
    ZV_U16 buffer_word;
    ZV_U8 chip;          /* the queue node's chip */
    ZV_U8 control;       /* ZVI_ITDM_CH_* */
    ZV_U8 mtsm;
    ZV_U8 tdi;           /* TDM port - 4 */
    ZV_U8 multiframes;   /* the device's highest multiframe */
    ZV_U8 cpt_id;        /* receive: the flow's CPT id the channel's CPT carries */
};
static_assert(sizeof(Ctx) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS, "the context fits the protocol area");

Ctx &ctx(ZVI_channel_record &r) { return *reinterpret_cast<Ctx *>(r.protocol); }
bool is_tx(const ZVI_channel_record &r) { return zvi::handle_class(r.handle) == ZVI_HANDLE_TX_CHANNEL; }

ZVI_channel_record *record_of(ZV_handle h) { return zvi::trans_tdm::record_of(h, ZVI_CH_ITDM); }

/* CPTs per (port, frame) group in units of 8. */
ZV_U32 cpt_factor(const ZVI_itdm_core &r)
{
    const ZV_U32 n = r.feature.max_flows_per_tdm;
    return n <= 8 ? 1 : n <= 16 ? 2 : n <= 24 ? 3 : 4;
}
ZV_U32 group_base(const ZVI_itdm_core &r, ZV_U32 t, ZV_U32 f)
{
    return (t * (ZV_U32{r.feature.multi_frame} + 1) + f) * cpt_factor(r) * 8;
}
/* The receive (tx 0) or transmit word of CPT v: 128-byte rows, transmit words from word 16. */
uintptr_t cpt_word(const ZVI_itdm_core &r, ZV_U32 v, bool tx)
{
    return r.table[ZVI_ITDM_GCPT].host + 128u * (v >> 3) + 4u * ((v & 7u) + (tx ? 16u : 0u));
}
uintptr_t cmd(const ZVI_itdm_core &r, ZV_U32 flow, ZV_U32 word)
{
    return r.table[ZVI_ITDM_CMD].host + ZVI_ITDM_CMD_ENTRY * flow + 4u * word;
}
ZV_U32 cmd_bus(const ZVI_itdm_core &r, ZV_U32 flow, ZV_U32 word)
{
    return r.table[ZVI_ITDM_CMD].bus + ZVI_ITDM_CMD_ENTRY * flow + 4u * word;
}

using zvi::trans_tdm::tmr_down;
using zvi::trans_tdm::tmr_up;

/* Bit `bit` of the chip word at host address `at` (virtual bus `vbus`) set or cleared by the ZMM. */
ZV_status atomic(ZV_U32 chip, ZV_U32 vbus, uintptr_t at, ZV_U32 bit, bool set)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, vbus);
    const ZV_U32 address = static_cast<ZV_U32>(at - ZVI_MemoryOffsetOfVirtualBus(map, vbus));
    return set ? ZVI_RuvAtomicBitSet(chip, bus, bit, address) : ZVI_RuvAtomicBitClear(chip, bus, bit, address);
}

bool wait_ready(uintptr_t word)
{
    for (ZV_U32 k = 0; k < kWaits; k++) {
        if (zvl_be_load32(word) & kReady)
            return true;
        ZVL_Delay(1);
    }
    return (zvl_be_load32(word) & kReady) != 0;
}

/* ---- the checks every verb makes ---- */

struct Target {
    ZVI_channel_record *r = nullptr;
    Dev *d = nullptr;
    ZVI_itdm_core *it = nullptr;
    ZVI_itdm_flow *f = nullptr;
};

ZV_status back_end(const zvi::Site &site, Target &t)
{
    return zvi::trans_tdm::tdm_back_end(site, ctx(*t.r).control, ZVI_ITDM_CH_ZMUX, ZVI_ITDM_CH_TDM);
}

/* The record `ref` names, in the state `verb` needs, on the TDM back end. */
ZV_status target(const zvi::Site &site, const ZVI_channel_ref *ref, zvi::trans_tdm::Verb verb, Target &t)
{
    return zvi::trans_tdm::verb_target(site, ref, ZVI_CH_ITDM, verb, t, back_end);
}

/* The device, the record and (when bound) the flow; `bit` is the binding the step needs. */
ZV_status resolve(const zvi::Site &site, Target &t, ZV_U32 bit, ZV_U32 missing)
{
    Ctx &c = ctx(*t.r);
    t.d = ZVI_RegistryDeviceMainTdiTransGet(t.r->device);
    if (!t.d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (bit && !(c.control & bit))
        return zvi::raise(site, missing);
    t.it = ZVI_ItdmRecord(c.chip);
    if (!t.it || c.flow >= ZVI_ITDM_MAX_FLOWS || !t.it->table[ZVI_ITDM_CMD].host)
        return zvi::raise(site, ZV_ERR_ZDRV);
    t.f = &t.it->flow[c.flow];
    const ZV_U32 port = c.tdi + 4u;
    if (port < t.it->feature.first_tdm || port - t.it->feature.first_tdm >= ZVI_ITDM_PORTS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

ZV_U32 port_offset(const Target &t) { return ctx(*t.r).tdi + 4u - t.it->feature.first_tdm; }

/* The first free CPT of (port offset, frame) for direction tx: CPT 0 when free, else 1 .. N - 1. */
ZV_status ZVI_TransItdmFreeCptGet(const zvi::Site &site, const ZVI_itdm_core &r, ZV_U32 t, ZV_U32 f, bool tx, ZV_U32 *index)
{
    const ZV_U32 base = group_base(r, t, f);
    for (ZV_U32 k = 0; k < r.feature.max_flows_per_tdm; k++)
        if ((zvl_be_load32(cpt_word(r, base + k, tx)) & 0x7Fu) == 0) {
            *index = k;
            return ZV_OK;
        }
    *index = 0;
    return zvi::raise(zvi::Site{site.file, "ZVI_TransItdmFreeCptGet", site.line}, ZV_ERR_ITDM_FREE_CPT_WAS_NOT_FOUND);
}

bool locations_free(const ZV_handle *table, const ZV_ch_trans_itdm &c)
{
    for (ZV_U32 k = c.location; k < ZV_U32{c.location} + c.num_slots; k++)
        if (table[k] != ZVI_ITDM_FREE_LOCATION)
            return false;
    return true;
}

/* The channel holds its locations in the table (it was enabled and not deleted since). */
bool placed(const ZV_handle *table, const ZV_ch_trans_itdm &c, ZV_handle h) { return table[c.location] == h; }

void claim(ZV_handle *table, const ZV_ch_trans_itdm &c, ZV_handle h)
{
    for (ZV_U32 k = c.location; k < ZV_U32{c.location} + c.num_slots; k++)
        table[k] = h;
}

ZV_U32 direct_word(const ZV_ch_trans_itdm &c, ZV_U32 old)
{
    return ZV_U32{c.num_slots} | (old & 0x30000u) | ZV_U32{c.location} << 7 | ZV_U32{c.first_slot} << 26 | 0x40000u;
}

/* ---- create ---- */

/* The TDM-port back end of a create: the channel's slots on its port, the same for either direction. */
ZV_status create_tdi(Dev &d, Ctx &c, const ZV_ch_trans_itdm &cfg)
{
    ZV_U32 slots[32];
    for (ZV_U32 k = 0; k < cfg.num_slots; k++)
        slots[k] = ZV_U32{cfg.first_slot} + k;
    return zvi::trans_tdm::map_slots(d, cfg.num_slots, slots, c);
}

ZV_status ZVI_TransItdmChannelCreateTdiRx(Dev &d, Ctx &c, const ZV_ch_trans_itdm &cfg) { return create_tdi(d, c, cfg); }
ZV_status ZVI_TransItdmChannelCreateTdiTx(Dev &d, Ctx &c, const ZV_ch_trans_itdm &cfg) { return create_tdi(d, c, cfg); }

/* The direction's part of a create: the queue node (each direction checks it in its own order), the context,
   then the back end's slot map; nothing is taken before all of it passes. */
ZV_status direction_create(const zvi::Site &site, Dev &d, ZV_handle qnode, const ZV_ch_trans_itdm &cfg, bool tx,
                           Ctx &c)
{
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    if (tx && zvi::handle_subtype(qnode) != kQnodeIw)
        return zvi::raise(site, ZV_ERR_QNODE);
    if (!ZVI_ItdmRecord(zvi::handle_chip(qnode)))
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (zvi::handle_subtype(qnode) != kQnodeIw || !q || !(q->in_use & 1u) || !q->pool)
        return zvi::raise(site, ZV_ERR_QNODE);
    if (q->pool->entry_size < kMinBuffer)
        return zvi::raise(site, ZV_ERR_CONFIG);
    c.cfg = cfg;
    c.control = ZVI_ITDM_CH_TDM;
    c.tdi = static_cast<ZV_U8>(d.port_number);
    c.multiframes = d.multiframes;
    c.flow = ZVI_ITDM_MAX_FLOWS;
    c.chip = static_cast<ZV_U8>(zvi::handle_chip(qnode));
    c.buffer_word = static_cast<ZV_U16>(64u * (q->pool->bus & 3u));
    return tx ? ZVI_TransItdmChannelCreateTdiTx(d, c, cfg) : ZVI_TransItdmChannelCreateTdiRx(d, c, cfg);
}

ZV_status ZVI_TransItdmRxChannelCreate(Dev &d, ZV_handle qnode, const ZV_ch_trans_itdm &cfg, Ctx &c)
{
    return direction_create(ZVI_SITE, d, qnode, cfg, false, c);
}

ZV_status ZVI_TransItdmTxChannelCreate(Dev &d, ZV_handle qnode, const ZV_ch_trans_itdm &cfg, Ctx &c)
{
    return direction_create(ZVI_SITE, d, qnode, cfg, true, c);
}

ZV_status ZVI_TransItdmChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction, ZV_U32,
                      void *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device);
    ZVI_itdm_core *it = ZVI_ItdmRecord(chip);
    if (!it)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if ((direction & 0xFFFFu) > 1)
        return zvi::raise(site, ZV_ERR_MODE);
    const auto *cfg = static_cast<const ZV_ch_trans_itdm *>(config);
    if (!cfg || cfg->num_slots == 0 || cfg->num_slots > 32 || cfg->first_slot > 31 ||
        cfg->frame_index > it->feature.multi_frame || ZV_U32{cfg->num_slots} + cfg->location > ZVI_ITDM_LOCATIONS ||
        cfg->man_mode > 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (zvi::handle_class(device) == ZVI_HANDLE_DEVICE && zvi::handle_subtype(device) == ZVI_DEVSUB_ZMUX_TRANS)
        return zvi::raise(site, ZV_ERR_NOT_IMPLEMENTED);
    if (zvi::handle_class(device) != ZVI_HANDLE_DEVICE || zvi::handle_subtype(device) != ZVI_DEVSUB_TDI_TRANS)
        return zvi::raise(site, ZV_ERR_DEVICE);
    Dev *d = ZVI_RegistryDeviceMainTdiTransGet(device);
    /* only a committed iTDM device has its entries in the iTDM tables */
    if (!d || d->kind != ZVI_TRANS_KIND_ITDM || d->tdm_switch || d->commit_state != ZVI_TRANS_COMMITTED)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const bool tx = (direction & 0xFFFFu) == 1;
    Ctx c{};
    if (ZV_status s = tx ? ZVI_TransItdmTxChannelCreate(*d, qnode, *cfg, c) : ZVI_TransItdmRxChannelCreate(*d, qnode, *cfg, c);
        ZV_ERROR_P(s))
        return s;

    ZVI_channel_record *r = nullptr;
    ZV_U32 *tag_slot = nullptr;
    if (ZV_status s = ZVI_TransChannelRecordTake(site, device, direction & 0xFFFFu, ZVI_CH_ITDM, out, &r, &tag_slot);
        ZV_ERROR_P(s))
        return s;
    r->qnode = qnode;
    ctx(*r) = c;
    (tx ? d->res.tx_channels : d->res.rx_channels)[cfg->frame_index]++;
    *tag_slot = tag;
    r->state = zvi::trans_tdm::created_state(*d);
    return ZV_OK;
}

/* ---- enable ---- */

uintptr_t flow_qat(const Target &t, const Ctx &c) { return t.it->table[ZVI_ITDM_QAT].host + ZVI_ITDM_QAT_ENTRY * c.flow; }

/* Reliable mode: the flow's previous egress command must be finished
   before the next is written (checked before the command words change). */
ZV_status egress_free(const zvi::Site &site, const Target &t, const Ctx &c)
{
    if (c.cfg.man_mode == ZV_ITDM_MAN_RELIABLE && (zvl_be_load32(flow_qat(t, c)) & (1u << 14)))
        return zvi::raise(site, ZV_ERR_ITDM_PREVIOUS_EGRESS_COMMAND_NOT_FINISHED);
    return ZV_OK;
}

ZV_status signal_egress(Target &t, const Ctx &c)
{
    if (c.cfg.man_mode == ZV_ITDM_MAN_RELIABLE)
        return atomic(c.chip, kQatVbus, flow_qat(t, c), 14, true);
    return ZVI_HostCommand(c.chip, kCommand, cmd_bus(*t.it, c.flow, 10));
}

/* An MTSM-mode CPT word: the block's used length, the block number. */
ZV_U32 mtsm_word(const ZVI_itdm_core &it, ZV_U32 v, bool tx, ZV_U32 used, ZV_U32 old)
{
    return (used & 0x7Fu) | ZVI_ITDM_CPT_MTSM | (old & ZVI_ITDM_CPT_MARKS) | ZVI_ITDM_CPT_WRITTEN |
           ZVI_TransItdmMtsmBlock(&it, v, tx) << 7;
}

/* The channel a direct CPT word names became entry 0 of the block. */
void direct_channel_to_entry0(const ZV_handle *table, ZV_U32 old)
{
    if (ZVI_channel_record *r = record_of(table[ZVI_TransItdmDirectGroup(old).location]))
        ctx(*r).mtsm = 0;
}

ZV_status ZVI_TransItdmChannelEnableTdiTx(const zvi::Site &site, Target &t)
{
    Ctx &c = ctx(*t.r);
    t.d = ZVI_RegistryDeviceMainTdiTransGet(t.r->device);
    if (!t.d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_tdi_port_record *p = ZVI_TdiPortRecord(c.chip, t.d->port_number + ZVI_PORT_TDI_FIRST);
    if (!p)
        return zvi::raise(site, ZV_ERR_PORT);
    if (ZV_status s = resolve(site, t, ZVI_ITDM_CH_TX_BOUND, ZV_ERR_ITDM_CHANNEL_TX_BINDING); ZV_ERROR_P(s))
        return s;
    ZVI_itdm_core &it = *t.it;
    ZVI_itdm_flow &f = *t.f;
    /* A channel disabled and bound again to its flow is still in the flow's tables (a disable tells the
       firmware nothing): it takes its slots back and nothing else. */
    if (placed(f.tx_channels, c.cfg, t.r->handle)) {
        if (ZV_status s = tmr_up(c.chip, *t.d, *p, c); ZV_ERROR_P(s)) {
            tmr_down(c.chip, *t.d, *p, c);
            return s;
        }
        return ZV_OK;
    }
    if (!(zvl_be_load32(cmd(it, c.flow, 11)) & kReady))
        return zvi::raise(site, ZV_ERR_ITDM_COMMAND_NOT_READY);
    /* Every refusal before anything changes. */
    if (ZV_status s = egress_free(site, t, c); ZV_ERROR_P(s))
        return s;
    if (!locations_free(f.tx_channels, c.cfg))
        return zvi::raise(site, ZV_ERR_ITDM_CHANNEL_LOCATION_OCCUPIED);
    const ZV_U32 tp = port_offset(t), fr = c.cfg.frame_index;
    ZVI_itdm_mapping &m = f.map[tp][fr];
    /* A flow already on this port and frame shares its CPT through the MTSM block. */
    const bool shared = m.tx_cpt != ZVI_ITDM_NONE;
    if (shared && !it.feature.multiple_mapping)
        return zvi::raise(site, ZV_ERR_ITDM_FLOW_MAPPING_ALREADY_EXISTS);
    ZV_U32 k = m.tx_cpt, entry = 0, used = 0;
    if (!shared) {
        if (f.tx_cpt_count >= ZVI_ITDM_CPTS_PER_FLOW)
            return zvi::raise(site, ZV_ERR_ITDM_MAX_CPT_FLOW_MAPPING_EXCEEDED);
        if (ZV_status s = ZVI_TransItdmFreeCptGet(site, it, tp, fr, true, &k); ZV_ERROR_P(s))
            return s;
    }
    const ZV_U32 v = group_base(it, tp, fr) + k;
    const uintptr_t word = cpt_word(it, v, true);
    const ZV_U32 old = zvl_be_load32(word);
    if (shared)
        if (ZV_status s = ZVI_TransItdmMtsmPlan(&it, 1, old, v, &c.cfg, &entry, &used); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = tmr_up(c.chip, *t.d, *p, c); ZV_ERROR_P(s)) {
        tmr_down(c.chip, *t.d, *p, c);
        return s;
    }
    const bool first = f.tx_cpt_count == 0;
    ZV_U32 w[6] = {};
    ZV_U32 cpt = 0;
    if (shared) {
        cpt = mtsm_word(it, v, true, used, old);
        w[0] = 0x40000000u | v | entry << 10 | v << 16;
        w[2] = c.flow | 0x80000000u;
        /* the entry the command names is in the block before the command goes */
        ZVI_TransItdmChannelMtsmInit(&it, 1, old, v, &c.cfg, entry);
    } else {
        cpt = direct_word(c.cfg, old);
        w[0] = 0x40000000u | v | (first ? 0u : ZV_U32{f.tx_cpts[0]} << 16);
        w[2] = c.flow | (first ? 0x10000000u | c.flow << 16 : 0u);
    }
    w[1] = ZV_U32{c.tdi} << 28;
    w[3] = cpt;
    for (ZV_U32 i = 0; i < 6; i++)
        zvl_be_store32(cmd(it, c.flow, 10 + i), w[i]);
    zvl_be_store32(it.table[ZVI_ITDM_QAT].host + ZVI_ITDM_QAT_ENTRY * c.flow + 24, cmd_bus(it, c.flow, 8));
    if (ZV_status s = signal_egress(t, c); ZV_ERROR_P(s)) {
        tmr_down(c.chip, *t.d, *p, c);
        if (shared)
            ZVI_TransItdmMtsmEntryClear(&it, 1, v, entry);
        return s;
    }
    /* The table shows the CPT taken at once, so the next search passes it over. */
    zvl_be_store32(word, cpt);
    if (shared) {
        if (!(old & ZVI_ITDM_CPT_MTSM))
            direct_channel_to_entry0(f.tx_channels, old);
    } else {
        m.tx_cpt = static_cast<ZV_U8>(k);
        f.tx_cpts[f.tx_cpt_count++] = static_cast<ZV_U16>(v);
        f.tx_cpt_list_length = static_cast<ZV_U8>(f.tx_cpt_count);
    }
    c.mtsm = static_cast<ZV_U8>(entry);
    m.tx_channels++;
    claim(f.tx_channels, c.cfg, t.r->handle);
    return ZV_OK;
}

ZV_status ZVI_TransItdmChannelEnableTdiRx(const zvi::Site &site, Target &t)
{
    Ctx &c = ctx(*t.r);
    if (ZV_status s = resolve(site, t, ZVI_ITDM_CH_RX_BOUND, ZV_ERR_ITDM_CHANNEL_RX_BINDING); ZV_ERROR_P(s))
        return s;
    ZVI_itdm_core &it = *t.it;
    ZVI_itdm_flow &f = *t.f;
    /* still in the flow's tables since its disable: nothing to tell the firmware */
    if (placed(f.rx_channels, c.cfg, t.r->handle))
        return ZV_OK;
    const uintptr_t ready = cmd(it, c.flow, 3);
    if (!(zvl_be_load32(ready) & kReady))
        return zvi::raise(site, ZV_ERR_ITDM_COMMAND_NOT_READY);
    if (!locations_free(f.rx_channels, c.cfg))
        return zvi::raise(site, ZV_ERR_ITDM_CHANNEL_LOCATION_OCCUPIED);
    const ZV_U32 tp = port_offset(t), fr = c.cfg.frame_index;
    ZVI_itdm_mapping &m = f.map[tp][fr];
    const bool shared = m.rx_cpt != ZVI_ITDM_NONE;
    if (shared && !it.feature.multiple_mapping)
        return zvi::raise(site, ZV_ERR_ITDM_FLOW_MAPPING_ALREADY_EXISTS);
    ZV_U32 id = 0, k = m.rx_cpt, entry = 0, used = 0;
    if (!shared) {
        while (id < ZVI_ITDM_CPTS_PER_FLOW && (f.rx_cpt_ids >> id) & 1u)
            id++;
        if (id == ZVI_ITDM_CPTS_PER_FLOW)
            return zvi::raise(site, ZV_ERR_ITDM_MAX_CPT_FLOW_MAPPING_EXCEEDED);
        if (ZV_status s = ZVI_TransItdmFreeCptGet(site, it, tp, fr, false, &k); ZV_ERROR_P(s))
            return s;
    }
    const ZV_U32 v = group_base(it, tp, fr) + k;
    const uintptr_t word = cpt_word(it, v, false);
    const ZV_U32 old = zvl_be_load32(word);
    if (shared) {
        /* the channel joins the CPT and carries its CPT id */
        id = (old >> 20) & 0xFu;
        if (ZV_status s = ZVI_TransItdmMtsmPlan(&it, 0, old, v, &c.cfg, &entry, &used); ZV_ERROR_P(s))
            return s;
    }
    if (!f.ingress_fiwt)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const bool reliable = c.cfg.man_mode == ZV_ITDM_MAN_RELIABLE;
    const uintptr_t fiwt3 = f.ingress_fiwt + 12;
    if (reliable && (zvl_be_load32(fiwt3) & (1u << 26)))
        return zvi::raise(site, ZV_ERR_ITDM_PREVIOUS_INGRESS_COMMAND_NOT_FINISHED);
    if (reliable && (zvl_be_load32(fiwt3) & (1u << 27)))
        return zvi::raise(site, ZV_ERR_ITDM_PREVIOUS_INGRESS_COMMAND_FAILED);

    /* A flow that lost its last receive CPT sends its last command once more, without the reliable bits. */
    if (f.pending_first_command) {
        (void)atomic(c.chip, kCmdVbus, ready, 16, false);
        (void)atomic(c.chip, kCmdVbus, cmd(it, c.flow, 4), 27, false);
        (void)atomic(c.chip, kCmdVbus, cmd(it, c.flow, 4), 29, false);
        if (ZV_status s = ZVI_HostCommand(c.chip, kCommand, cmd_bus(it, c.flow, 2)); ZV_ERROR_P(s))
            return s;
        if (!wait_ready(ready))
            return zvi::raise(site, ZV_ERR_ITDM_COMMAND_NOT_READY);
        f.pending_first_command = 0;
    }
    const ZV_U32 end = ZV_U32{c.cfg.location} + c.cfg.num_slots;
    const ZV_U32 previous_end = f.rx_high_water;
    const bool rose = end > previous_end;
    if (rose)
        f.rx_high_water = static_cast<ZV_U16>(end);
    const bool first = f.rx_cpt_count == 0;
    const ZV_U32 cpt = (shared ? mtsm_word(it, v, false, used, old) : direct_word(c.cfg, old)) | id << 20;
    if (first) {
        const uintptr_t lfct = it.table[ZVI_ITDM_LFCT].host + ZVI_ITDM_LFCT_ENTRY * c.flow;
        for (ZV_U32 i = 0; i < ZVI_ITDM_LOCATIONS; i++)
            zvl_be_store32(lfct + 4 * i, (ZV_U32{c.cfg.num_slots} - 1) << 3 | 0xFFFFFF00u);
    }
    zvl_be_store32(f.ingress_fiwt + 24, cmd_bus(it, c.flow, 0));
    ZV_U32 w[8] = {};
    w[0] = (c.cfg.channel_id & 0xFFFFFFu) | 0x1000000u;
    w[1] = ZV_U32{c.cfg.location} << 16 | c.cfg.num_slots;
    w[2] = 0x50000000u | v | (shared ? entry << 10 | v << 16 : first ? 0u : ZV_U32{f.rx_cpts[0]} << 16);
    w[3] = ZV_U32{c.tdi} << 28 | id << 24 | (first ? zvi::handle_index(c.binding) & 0xFFFFu : 0u);
    w[4] = f.rx_high_water | (first ? 0x10000000u | c.flow << 16 : 0u) | (shared ? 0x80000000u : 0u);
    w[5] = cpt;
    if (reliable) {
        w[6] = c.cfg.channel_id << 8 | (ZV_U32{c.cfg.num_slots} - 1) << 3 | (rose ? 1u : 0u);
        w[7] = ZV_U32{c.cfg.location} << 23 | (rose ? previous_end << 14 | 2u : 0u);
    }
    if (shared)
        ZVI_TransItdmChannelMtsmInit(&it, 0, old, v, &c.cfg, entry);
    /* a failure gives the high-water location and the block entry back; the
       flow's CPT id and CPT are taken only after */
    const auto fail = [&](ZV_status s) {
        f.rx_high_water = static_cast<ZV_U16>(previous_end);
        if (shared)
            ZVI_TransItdmMtsmEntryClear(&it, 0, v, entry);
        return s;
    };
    const auto write = [&] {
        for (ZV_U32 i = 2; i < 8; i++)
            zvl_be_store32(cmd(it, c.flow, i), w[i]);
    };
    /* The flow's first CPT goes out at once; a later one waits for the
       entry to be free before its words replace the command in it. */
    if (first) {
        write();
        if (ZV_status s = ZVI_HostCommand(c.chip, kCommand, cmd_bus(it, c.flow, 2)); ZV_ERROR_P(s))
            return fail(s);
    }
    if (!wait_ready(ready))
        return fail(zvi::raise(site, ZV_ERR_ITDM_COMMAND_NOT_READY));
    /* The reliable bits join word 4 only once the firmware has taken the entry: the flow's first command
       goes out by host command without them. */
    if (reliable && first) {
        for (const ZV_U32 bit : {27u, 29u})
            if (ZV_status s = atomic(c.chip, kCmdVbus, cmd(it, c.flow, 4), bit, true); ZV_ERROR_P(s))
                return fail(s);
    } else if (reliable) {
        w[4] |= 1u << 27;
    }
    if (!first)
        write();
    if (reliable) {
        zvl_be_store32(cmd(it, c.flow, 0), w[0]);
        zvl_be_store32(cmd(it, c.flow, 1), w[1]);
        if (ZV_status s = atomic(c.chip, kQatVbus, fiwt3, 26, true); ZV_ERROR_P(s))
            return fail(s);
    } else if (!first) {
        if (ZV_status s = ZVI_HostCommand(c.chip, kCommand, cmd_bus(it, c.flow, 2)); ZV_ERROR_P(s))
            return fail(s);
    }
    zvl_be_store32(word, cpt);
    if (shared) {
        if (!(old & ZVI_ITDM_CPT_MTSM))
            direct_channel_to_entry0(f.rx_channels, old);
    } else {
        f.rx_cpt_ids = static_cast<ZV_U16>(f.rx_cpt_ids | 1u << id);
        m.rx_cpt = static_cast<ZV_U8>(k);
        f.rx_cpts[f.rx_cpt_count++] = static_cast<ZV_U16>(v);
    }
    m.rx_channels++;
    c.cpt_id = static_cast<ZV_U8>(id);
    c.mtsm = static_cast<ZV_U8>(entry);
    claim(f.rx_channels, c.cfg, t.r->handle);
    return ZV_OK;
}

ZV_status ZVI_TransItdmChannelEnable(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    Target t;
    if (ZV_status s = target(site, ref, zvi::trans_tdm::Verb::enable, t); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = is_tx(*t.r) ? ZVI_TransItdmChannelEnableTdiTx(site, t) : ZVI_TransItdmChannelEnableTdiRx(site, t); ZV_ERROR_P(s))
        return s;
    t.r->state |= ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

/* ---- disable ---- */

/* A transmit channel gives its slots back and drops its binding; no command is sent. */
ZV_status ZVI_TransItdmChannelDisableTdiTx(const zvi::Site &site, Target &t)
{
    Ctx &c = ctx(*t.r);
    Dev *d = ZVI_RegistryDeviceMainTdiTransGet(t.r->device);
    ZVI_tdi_port_record *p = d ? ZVI_TdiPortRecord(c.chip, d->port_number + ZVI_PORT_TDI_FIRST) : nullptr;
    if (!p)
        return zvi::raise(site, ZV_ERR_PORT);
    tmr_down(c.chip, *d, *p, c);
    if (!(c.control & ZVI_ITDM_CH_TX_BOUND))
        return zvi::raise(site, ZV_ERR_ITDM_CHANNEL_TX_BINDING);
    c.control &= static_cast<ZV_U8>(~ZVI_ITDM_CH_TX_BOUND);
    return ZV_OK;
}

ZV_status ZVI_TransItdmChannelDisableTdiRx(const zvi::Site &site, Target &t)
{
    Ctx &c = ctx(*t.r);
    if (!(c.control & ZVI_ITDM_CH_RX_BOUND))
        return zvi::raise(site, ZV_ERR_ITDM_CHANNEL_RX_BINDING);
    c.control &= static_cast<ZV_U8>(~ZVI_ITDM_CH_RX_BOUND);
    return ZV_OK;
}

ZV_status ZVI_TransItdmChannelDisable(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    Target t;
    if (ZV_status s = target(site, ref, zvi::trans_tdm::Verb::disable, t); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = is_tx(*t.r) ? ZVI_TransItdmChannelDisableTdiTx(site, t) : ZVI_TransItdmChannelDisableTdiRx(site, t);
        ZV_ERROR_P(s))
        return s;
    t.r->state &= ~ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

/* ---- delete ---- */

/* The locations must hold the channel; they go back free. */
ZV_status release(const zvi::Site &site, ZV_handle *table, const ZV_ch_trans_itdm &c, ZV_handle h)
{
    for (ZV_U32 k = c.location; k < ZV_U32{c.location} + c.num_slots; k++)
        if (table[k] != h)
            return zvi::raise(site, ZV_ERR_ZDRV);
    claim(table, c, ZVI_ITDM_FREE_LOCATION);
    return ZV_OK;
}

template <typename Count> bool unlist(ZV_U16 *list, Count &count, ZV_U32 v)
{
    ZV_U32 at = 0;
    while (at < count && list[at] != v)
        at++;
    if (at == count)
        return false;
    for (ZV_U32 i = at; i + 1 < count; i++)
        list[i] = list[i + 1];
    list[--count] = 0xFFFF;
    return true;
}

/* What a CPT word becomes when a channel leaves it: a direct CPT goes free
   (its marks stay); an MTSM CPT with two channels turns back to direct mode
   with the other one; a longer one keeps its block, shortened when the
   channel's entry was the last. */
ZV_status leaving_word(const ZVI_itdm_core &it, ZV_U32 v, bool tx, ZV_U32 channels,
                       ZV_U32 entry, ZV_U32 cur, ZV_U32 *next)
{
    const ZV_U32 marks = cur & ZVI_ITDM_CPT_MARKS, id = tx ? 0u : cur & 0xF00000u;
    if (!(cur & ZVI_ITDM_CPT_MTSM)) {
        *next = marks;
        return ZV_OK;
    }
    if (channels <= 2) {
        ZV_U32 other = 0;
        if (ZV_status s = ZVI_TransItdmMtsmOtherEntry(&it, tx, v, entry, &other); ZV_ERROR_P(s))
            return s;
        *next = ZVI_TransItdmDirectWord(ZVI_TransItdmMtsmEntryGroup(&it, tx, v, other)) | marks | id;
        return ZV_OK;
    }
    *next = (cur & ~0x7Fu) | ZVI_TransItdmMtsmUsedWithout(&it, tx, v, entry);
    return ZV_OK;
}

/* A transmit channel leaves its CPT: `move` when another channel's move
   displaces it (no command; the CPT word it leaves is handed back). */
ZV_status ZVI_TransItdmChannelDeleteTdiTx(const zvi::Site &site, Target &t, bool move, ZV_U32 *handed)
{
    Ctx &c = ctx(*t.r);
    ZVI_itdm_core &it = *t.it;
    ZVI_itdm_flow &f = *t.f;
    ZVI_itdm_mapping &m = f.map[port_offset(t)][c.cfg.frame_index];
    if (m.tx_cpt == ZVI_ITDM_NONE)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!(zvl_be_load32(cmd(it, c.flow, 11)) & kReady))
        return zvi::raise(site, ZV_ERR_ITDM_COMMAND_NOT_READY);
    const ZV_U32 v = group_base(it, port_offset(t), c.cfg.frame_index) + m.tx_cpt;
    bool listed = false;
    for (ZV_U32 i = 0; i < f.tx_cpt_count; i++)
        listed = listed || f.tx_cpts[i] == v;
    if (!listed)
        return zvi::raise(site, ZV_ERR_ITDM_TCPT_INDEX_NOT_FOUND);
    if (!move)
        if (ZV_status s = egress_free(site, t, c); ZV_ERROR_P(s))
            return s;
    const uintptr_t word = cpt_word(it, v, true);
    const ZV_U32 cur = zvl_be_load32(word);
    const bool mtsm = (cur & ZVI_ITDM_CPT_MTSM) != 0;
    ZV_U32 next = 0;
    if (ZV_status s = leaving_word(it, v, true, m.tx_channels, c.mtsm, cur, &next); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = release(site, f.tx_channels, c.cfg, t.r->handle); ZV_ERROR_P(s))
        return s;
    if (!move) {
        const ZV_U32 w[6] = {0x80000000u | v | (mtsm ? ZV_U32{c.mtsm} << 10 : 0u), ZV_U32{c.tdi} << 28,
                             c.flow | (mtsm ? 0x80000000u : 0u), next, 0, 0};
        for (ZV_U32 i = 0; i < 6; i++)
            zvl_be_store32(cmd(it, c.flow, 10 + i), w[i]);
        if (ZV_status s = signal_egress(t, c); ZV_ERROR_P(s)) {
            claim(f.tx_channels, c.cfg, t.r->handle);
            return s;
        }
    }
    zvl_be_store32(word, next);
    if (mtsm) {
        ZVI_TransItdmMtsmEntryClear(&it, 1, v, c.mtsm);
    } else {
        (void)unlist(f.tx_cpts, f.tx_cpt_count, v);
        f.tx_cpt_list_length = static_cast<ZV_U8>(f.tx_cpt_count);
        m.tx_cpt = ZVI_ITDM_NONE;
    }
    if (m.tx_channels)
        m.tx_channels--;
    if (handed)
        *handed = next;
    return ZV_OK;
}

/* The end of the used part of the receive table, from `from` down over free locations. */
ZV_U32 used_end(const ZV_handle *table, ZV_U32 from)
{
    while (from > 0 && table[from - 1] == ZVI_ITDM_FREE_LOCATION)
        from--;
    return from;
}

ZV_status ZVI_TransItdmChannelDeleteTdiRx(const zvi::Site &site, Target &t, bool move, ZV_U32 *handed)
{
    Ctx &c = ctx(*t.r);
    ZVI_itdm_core &it = *t.it;
    ZVI_itdm_flow &f = *t.f;
    ZVI_itdm_mapping &m = f.map[port_offset(t)][c.cfg.frame_index];
    if (m.rx_cpt == ZVI_ITDM_NONE)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!(zvl_be_load32(cmd(it, c.flow, 3)) & kReady))
        return zvi::raise(site, ZV_ERR_ITDM_COMMAND_NOT_READY);
    const bool reliable = c.cfg.man_mode == ZV_ITDM_MAN_RELIABLE && !move;
    const uintptr_t fiwt3 = f.ingress_fiwt + 12;
    if (reliable && (!f.ingress_fiwt || (zvl_be_load32(fiwt3) & (1u << 26))))
        return zvi::raise(site, ZV_ERR_ITDM_PREVIOUS_INGRESS_COMMAND_NOT_FINISHED);
    if (reliable && (zvl_be_load32(fiwt3) & (1u << 27)))
        return zvi::raise(site, ZV_ERR_ITDM_PREVIOUS_INGRESS_COMMAND_FAILED);
    const ZV_U32 v = group_base(it, port_offset(t), c.cfg.frame_index) + m.rx_cpt;
    bool listed = false;
    for (ZV_U32 i = 0; i < f.rx_cpt_count; i++)
        listed = listed || f.rx_cpts[i] == v;
    if (!listed)
        return zvi::raise(site, ZV_ERR_ITDM_RCPT_INDEX_NOT_FOUND);
    if (!((f.rx_cpt_ids >> c.cpt_id) & 1u))
        return zvi::raise(site, ZV_ERR_ITDM_CPT_ID_ALREADY_IN_POOL);
    const uintptr_t word = cpt_word(it, v, false);
    const ZV_U32 cur = zvl_be_load32(word);
    const bool mtsm = (cur & ZVI_ITDM_CPT_MTSM) != 0;
    ZV_U32 next = 0;
    if (ZV_status s = leaving_word(it, v, false, m.rx_channels, c.mtsm, cur, &next); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = release(site, f.rx_channels, c.cfg, t.r->handle); ZV_ERROR_P(s))
        return s;
    /* the used part of the table ends at the last location still taken */
    const ZV_U32 previous_end = f.rx_high_water;
    if (ZV_U32{c.cfg.location} + c.cfg.num_slots >= previous_end)
        f.rx_high_water = static_cast<ZV_U16>(used_end(f.rx_channels, c.cfg.location));
    /* the CPT goes only when it was direct; the flow's last CPT ends its presence */
    const bool last = !mtsm && f.rx_cpt_count == 1;
    if (!move) {
        ZV_U32 w[8] = {};
        w[0] = (c.cfg.channel_id & 0xFFFFFFu) | 0x2000000u;
        w[1] = ZV_U32{c.cfg.location} << 16 | c.cfg.num_slots;
        w[2] = 0x90000000u | v | (mtsm ? ZV_U32{c.mtsm} << 10 : 0u);
        w[3] = ZV_U32{c.tdi} << 28 | ZV_U32{c.cpt_id} << 24;
        w[4] = f.rx_high_water | (mtsm ? 0x80000000u : 0u);
        w[5] = next;
        if (reliable) {
            w[4] |= 1u << 27 | (last ? 1u << 29 : 0u);
            w[6] = 0xFFFFFF00u | (ZV_U32{c.cfg.num_slots} - 1) << 3;
            w[7] = ZV_U32{c.cfg.location} << 23 |
                   (f.rx_high_water != previous_end ? ZV_U32{f.rx_high_water} << 14 | 2u : 0u);
        }
        for (ZV_U32 i = 2; i < 8; i++)
            zvl_be_store32(cmd(it, c.flow, i), w[i]);
        ZV_status s = ZV_OK;
        if (reliable) {
            zvl_be_store32(cmd(it, c.flow, 0), w[0]);
            zvl_be_store32(cmd(it, c.flow, 1), w[1]);
            s = atomic(c.chip, kQatVbus, fiwt3, 26, true);
        } else {
            s = ZVI_HostCommand(c.chip, kCommand, cmd_bus(it, c.flow, 2));
        }
        if (ZV_ERROR_P(s)) {
            claim(f.rx_channels, c.cfg, t.r->handle);
            f.rx_high_water = static_cast<ZV_U16>(previous_end);
            return s;
        }
    }
    zvl_be_store32(word, next);
    if (mtsm) {
        ZVI_TransItdmMtsmEntryClear(&it, 0, v, c.mtsm);
    } else {
        (void)unlist(f.rx_cpts, f.rx_cpt_count, v);
        f.rx_cpt_ids = static_cast<ZV_U16>(f.rx_cpt_ids & ~(1u << c.cpt_id));
        if (f.rx_cpt_ids == 0)
            f.pending_first_command = 1;
        m.rx_cpt = ZVI_ITDM_NONE;
    }
    if (m.rx_channels)
        m.rx_channels--;
    if (handed)
        *handed = next;
    return ZV_OK;
}

/* The channel leaves its flow and its device (see ZVI_TransItdmChannelDelete); `move` as for ZVI_TransItdmChannelDeleteTdiTx. */
ZV_status take_out(const zvi::Site &site, Target &t, bool move, ZV_U32 *handed)
{
    Ctx &c = ctx(*t.r);
    const bool tx = is_tx(*t.r);
    Dev *d = ZVI_RegistryDeviceMainTdiTransGet(t.r->device);
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* A channel that was enabled holds its place in the flow until the remove
       command. One bound but never enabled holds none: its delete drops the
       binding (only an enable and a disable would clear the bit otherwise). */
    if (c.flow < ZVI_ITDM_MAX_FLOWS) {
        if (ZV_status s = resolve(site, t, 0, 0); ZV_ERROR_P(s))
            return s;
        const bool placed = (tx ? t.f->tx_channels : t.f->rx_channels)[c.cfg.location] == t.r->handle;
        if (placed && (c.control & (tx ? ZVI_ITDM_CH_TX_BOUND : ZVI_ITDM_CH_RX_BOUND)))
            return zvi::raise(site, tx ? ZV_ERR_ITDM_CHANNEL_TX_BINDING : ZV_ERR_ITDM_CHANNEL_RX_BINDING);
        if (placed)
            if (ZV_status s = tx ? ZVI_TransItdmChannelDeleteTdiTx(site, t, move, handed) : ZVI_TransItdmChannelDeleteTdiRx(site, t, move, handed); ZV_ERROR_P(s))
                return s;
        ZV_U16 &count = tx ? t.f->tx_channel_count : t.f->rx_channel_count;
        if (count)
            count--;
    }
    ZV_U32 &n = (tx ? d->res.tx_channels : d->res.rx_channels)[c.cfg.frame_index];
    if (n)
        n--;
    return ZV_OK;
}

ZV_status ZVI_TransItdmChannelDelete(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    Target t;
    if (ZV_status s = target(site, ref, zvi::trans_tdm::Verb::remove, t); ZV_ERROR_P(s))
        return s;
    return take_out(site, t, false, nullptr);
}

/* ---- modify ---- */

/* The channel `victim` whose locations a move takes: enabled, of the same
   direction, and not the moving channel. */
ZVI_channel_record *displaced(ZV_handle victim, bool tx)
{
    ZVI_channel_record *r = record_of(victim);
    if (!r || is_tx(*r) != tx || !(r->state & ZVI_CH_STATE_EXISTS) || !(r->state & ZVI_CH_STATE_ENABLED))
        return nullptr;
    return r;
}

/* Moves an enabled channel to another place of its flow's channel table.
   Locations held by one other channel of the flow are taken from it: that
   channel is disabled and deleted without a command of its own (the move
   command carries the CPT word it leaves). Every refusal comes before the
   other channel is touched. */
ZV_status move(const zvi::Site &site, Target &t, ZV_U32 to)
{
    Ctx &c = ctx(*t.r);
    const bool tx = is_tx(*t.r);
    if (!ZVI_ItdmRecord(c.chip) || c.flow >= ZVI_ITDM_MAX_FLOWS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (ZV_status s = resolve(site, t, 0, 0); ZV_ERROR_P(s))
        return s;
    ZVI_itdm_core &it = *t.it;
    ZVI_itdm_flow &f = *t.f;
    ZV_handle *table = tx ? f.tx_channels : f.rx_channels;
    const ZV_handle h = t.r->handle;
    const ZV_U32 from = c.cfg.location, n = c.cfg.num_slots;
    for (ZV_U32 k = from; k < from + n; k++)
        if (table[k] != h)
            return zvi::raise(site, ZV_ERR_ZDRV);
    if (to + n > ZVI_ITDM_LOCATIONS)
        return zvi::raise(site, ZV_ERR_ITDM_CHANNEL_LOCATION);
    /* the target holds nothing, or one other channel; the channel's own
       locations count as free, so it can move by less than its width */
    ZV_handle victim = ZVI_ITDM_FREE_LOCATION;
    for (ZV_U32 k = to; k < to + n; k++) {
        const ZV_handle at = table[k] == h ? ZVI_ITDM_FREE_LOCATION : table[k];
        if (k == to)
            victim = at;
        else if (at != victim)
            return zvi::raise(site, ZV_ERR_ITDM_CHANNEL_LOCATION);
    }
    ZVI_channel_record *vr = nullptr;
    if (victim != ZVI_ITDM_FREE_LOCATION && !(vr = displaced(victim, tx)))
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!(zvl_be_load32(cmd(it, c.flow, tx ? 11 : 3)) & kReady))
        return zvi::raise(site, ZV_ERR_ITDM_COMMAND_NOT_READY);
    const bool reliable = c.cfg.man_mode == ZV_ITDM_MAN_RELIABLE;
    const uintptr_t fiwt3 = f.ingress_fiwt + 12;
    if (tx) {
        if (ZV_status s = egress_free(site, t, c); ZV_ERROR_P(s))
            return s;
    } else if (reliable) {
        if (!f.ingress_fiwt || (zvl_be_load32(fiwt3) & (1u << 26)))
            return zvi::raise(site, ZV_ERR_ITDM_PREVIOUS_INGRESS_COMMAND_NOT_FINISHED);
        if (zvl_be_load32(fiwt3) & (1u << 27))
            return zvi::raise(site, ZV_ERR_ITDM_PREVIOUS_INGRESS_COMMAND_FAILED);
    }
    if (to == from)
        return ZV_OK;

    const ZV_U32 previous_end = f.rx_high_water;
    ZV_U32 handed = 0;
    if (vr) {
        const ZVI_channel_ref vref{c.chip, victim, tx ? 1u : 0u, vr};
        if (ZV_status s = ZVI_TransItdmChannelDisable(&vref); ZV_ERROR_P(s))
            return s;
        Target vt;
        vt.r = vr;
        if (ZV_status s = take_out(site, vt, true, &handed); ZV_ERROR_P(s))
            return s;
        /* the displaced channel is gone as after its delete */
        if (ZV_status s = ZVI_DeviceUnassignChannel(vr->device, victim); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_ChannelHandleFree(victim); ZV_ERROR_P(s))
            return s;
    }
    /* the CPT as the displacement left it (it may have turned back to direct mode) */
    const ZVI_itdm_mapping &m = f.map[port_offset(t)][c.cfg.frame_index];
    const ZV_U32 v = group_base(it, port_offset(t), c.cfg.frame_index) + (tx ? m.tx_cpt : m.rx_cpt);
    const uintptr_t word = cpt_word(it, v, tx);
    const ZV_U32 cur = zvl_be_load32(word);
    const bool mtsm = (cur & ZVI_ITDM_CPT_MTSM) != 0;
    const ZV_U32 next = mtsm ? cur : (cur & ~(0x1FFu << 7)) | (to & 0x1FFu) << 7;
    const ZV_U32 entry = mtsm ? ZV_U32{c.mtsm} : 0u;
    const ZV_U32 carried = vr ? handed : next;

    ZV_ch_trans_itdm moved = c.cfg;
    moved.location = static_cast<ZV_U16>(to);
    claim(table, c.cfg, ZVI_ITDM_FREE_LOCATION);
    claim(table, moved, h);
    ZV_status s = ZV_OK;
    ZV_U32 end = previous_end;
    if (tx) {
        const ZV_U32 w[6] = {
            (vr ? 0xA0000000u : 0x20000000u) |
                (mtsm ? v | entry << 10 | ZVI_TransItdmMtsmBlock(&it, v, true) << 16 : 0u),
            ZV_U32{c.tdi} << 28 | v | (mtsm ? entry << 10 : 0u), c.flow | to << 16 | (mtsm ? 0xC0000000u : 0u),
            carried, 0, 0};
        for (ZV_U32 i = 0; i < 6; i++)
            zvl_be_store32(cmd(it, c.flow, 10 + i), w[i]);
        s = signal_egress(t, c);
    } else {
        /* the used part of the table may end elsewhere now */
        end = used_end(table, to + n > f.rx_high_water ? to + n : f.rx_high_water);
        const bool moved_end = end != previous_end;
        ZV_U32 w[8] = {};
        w[0] = (c.cfg.channel_id & 0xFFFFFFu) | 0x3000000u;
        w[1] = from << 16 | to;
        w[2] = (vr ? 0xB0000000u : 0x30000000u) | v | (mtsm ? entry << 10 : 0u);
        w[3] = ZV_U32{c.tdi} << 28 | ZV_U32{c.cpt_id} << 24;
        w[4] = end | to << 16 | (mtsm ? 0xC0000000u : 0u) | (reliable ? 1u << 27 : 0u);
        w[5] = carried;
        if (reliable) {
            w[6] = c.cfg.channel_id << 8 | (n - 1) << 3 | (moved_end ? 1u : 0u);
            w[7] = to << 23 | from << 5 | 1u | (moved_end ? end << 14 | 2u : 0u);
        }
        for (ZV_U32 i = 2; i < 8; i++)
            zvl_be_store32(cmd(it, c.flow, i), w[i]);
        if (reliable) {
            zvl_be_store32(cmd(it, c.flow, 0), w[0]);
            zvl_be_store32(cmd(it, c.flow, 1), w[1]);
            s = atomic(c.chip, kQatVbus, fiwt3, 26, true);
        } else {
            s = ZVI_HostCommand(c.chip, kCommand, cmd_bus(it, c.flow, 2));
        }
    }
    if (ZV_ERROR_P(s)) {
        claim(table, moved, ZVI_ITDM_FREE_LOCATION);
        claim(table, c.cfg, h);
        return s;
    }
    /* the tables name the channel's new place, so a later conversion of the CPT reads it */
    if (mtsm)
        ZVI_TransItdmMtsmEntryMove(&it, tx, v, entry, to);
    else
        zvl_be_store32(word, next);
    if (!tx)
        f.rx_high_water = static_cast<ZV_U16>(end);
    c.cfg.location = static_cast<ZV_U16>(to);
    return ZV_OK;
}

/* A channel's modify in either direction: a move (which takes precedence),
   else a change of its management mode. */
ZV_status modify_either(const zvi::Site &site, Target &t, ZV_U32 command, const ZV_ch_trans_itdm &cfg)
{
    if (command & ZV_ITDM_CH_MOD_LOCATION)
        return move(site, t, cfg.location);
    if (cfg.man_mode > 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ctx(*t.r).cfg.man_mode = cfg.man_mode;
    return ZV_OK;
}

/* Modify of a receive channel: the move's command goes to the ingress side. */
ZV_status ZVI_TransItdmChannelModifyTdiRx(const zvi::Site &site, Target &t, ZV_U32 command, const ZV_ch_trans_itdm &cfg)
{
    return modify_either(site, t, command, cfg);
}

/* Modify of a transmit channel: the move's command goes to the egress side. */
ZV_status ZVI_TransItdmChannelModifyTdiTx(const zvi::Site &site, Target &t, ZV_U32 command, const ZV_ch_trans_itdm &cfg)
{
    return modify_either(site, t, command, cfg);
}

ZV_status ZVI_TransItdmChannelModify(const ZVI_channel_ref *ref, ZV_U32 command, void *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!(command & (ZV_ITDM_CH_MOD_LOCATION | ZV_ITDM_CH_MOD_MAN_MODE)))
        return zvi::raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    const auto *cfg = static_cast<const ZV_ch_trans_itdm *>(config);
    if (!cfg)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Target t;
    if (ZV_status s = target(site, ref, zvi::trans_tdm::Verb::other, t); ZV_ERROR_P(s))
        return s;
    return is_tx(*t.r) ? ZVI_TransItdmChannelModifyTdiTx(site, t, command, *cfg)
                       : ZVI_TransItdmChannelModifyTdiRx(site, t, command, *cfg);
}

ZV_U32 itdm_is_disabled(const ZVI_channel_ref *ref, ZV_U32 *, ZV_U32 *)
{
    return zvi::trans_tdm::is_disabled(ref, ZVI_CH_ITDM);
}

/* The device's entry of the iTDM TDM table and its slot-table row marks. */
void commit_entries(ZVI_itdm_core &it, const Dev &d, ZV_U32 mf)
{
    const ZV_U32 N = it.feature.max_flows_per_tdm, G = cpt_factor(it), F = it.feature.first_tdm;
    const ZV_U32 M = it.feature.multi_frame, p = d.port_number + 4;
    ZV_U32 B = ((p - F) * 16 * (M + 1) * G) & 0xFFFFu;
    const uintptr_t gtpt = it.table[ZVI_ITDM_GTPT].host + 16u * (p - 4);
    const ZV_U32 mtsm = it.table[ZVI_ITDM_MTSM].bus;
    const ZV_U32 extra = mf > 0 ? G | mf << 18 : 0u;
    zvl_be_store32(gtpt, (B * 32 | it.fifo << 29) | extra);
    zvl_be_store32(gtpt + 4, mtsm);
    zvl_be_store32(gtpt + 8, (((B >> 3) + 1) << 8) | extra);
    zvl_be_store32(gtpt + 12, mtsm);
    const uintptr_t gcpt = it.table[ZVI_ITDM_GCPT].host;
    for (ZV_U32 f = 0; f <= mf; f++, B += 16 * G) {
        for (ZV_U32 row = B / 16; row + 1 < B / 16 + G; row++) {
            zvl_be_store32(gcpt + 128 * row + 4 * 7, 0x20000u);
            zvl_be_store32(gcpt + 128 * row + 4 * 23, 0x20000u);
        }
        const uintptr_t last = gcpt + 128 * (B / 16 + G - 1);
        zvl_be_store32(last + 4 * ((N - 1) % 8), 0x30000u);
        zvl_be_store32(last + 4 * ((N - 1) % 8 + 16), 0x30000u);
    }
}

} // namespace itdm
} // namespace

extern "C" {

const ZVI_channel_family ZVI_TransItdmChannelFamily = {
    .name = "iTDM",
    .types = ZVI_TYPE_BIT(ZVI_CH_ITDM),
    .flags = ZVI_CHANNEL_FAMILY_ANY_DEVICE,
    .create = itdm::ZVI_TransItdmChannelCreate,
    .enable = itdm::ZVI_TransItdmChannelEnable,
    .disable = itdm::ZVI_TransItdmChannelDisable,
    .modify = itdm::ZVI_TransItdmChannelModify,
    .remove = itdm::ZVI_TransItdmChannelDelete,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .qdepth = nullptr,
    .move = nullptr,
    .is_disabled = itdm::itdm_is_disabled,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = nullptr,
};

ZVI_itdm_core *ZVI_ItdmRecord(ZV_U32 chip)
{
    ZVI_itdm_core *r = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::itdm_record>([&](auto fn) {
        r = fn(chip);
        return r == nullptr;
    });
    return r;
}

ZV_status ZVI_DeviceCreateTdiTransCesItdm(ZV_U32 chip, ZVI_tdi_trans_device *d, const ZV_device_tdm_trans_itdm *x)
{
    const zvi::Site site{"../sources/layer_1/tdi/zvi_tdi_trans_ces", __func__, static_cast<ZV_U32>(__LINE__)};
    const ZVI_itdm_core *it = ZVI_ItdmRecord(chip);
    if (!it)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!x)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (x->opmode_tx != 0 || x->opmode_rx != 0)
        return zvi::raise(site, ZV_ERR_ITDM_ILLEGAL_OPMODE);
    if (x->int_queue_tx != 0 || x->int_queue_rx != 0)
        return zvi::raise(site, ZV_ERR_ITDM_ILLEGAL_INTERRUPT_QUEUE);
    /* the iTDM tables have entries for its ports only */
    const ZV_U32 port = d->port_number + 4;
    if (port < it->feature.first_tdm || port >= ZV_U32{it->feature.first_tdm} + it->feature.max_tdm)
        return zvi::raise(site, ZV_ERR_ITDM_TDM_PORT_OUT_OF_RANGE);
    if (x->flows == 0 || x->flows > it->feature.max_flows_per_tdm)
        return zvi::raise(site, ZV_ERR_ITDM_FEATURE_MAX_FLOWS_CONFIG);
    if (d->multiframes > it->feature.multi_frame)
        return zvi::raise(site, ZV_ERR_ITDM_FEATURE_MULTI_FRAME_CONFIG);
    return ZV_OK;
}

ZV_status ZVI_DeviceCommitTransCesItdm(ZV_U32 chip, ZVI_tdi_trans_device *d, ZV_U32 multiframes)
{
    const zvi::Site site{"../sources/layer_1/tdi/zvi_tdi_trans_ces", __func__, static_cast<ZV_U32>(__LINE__)};
    ZVI_itdm_core *it = ZVI_ItdmRecord(chip);
    if (!it || !it->table[ZVI_ITDM_GTPT].host || !it->table[ZVI_ITDM_GCPT].host)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (it->devices >= it->feature.max_tdm)
        return zvi::raise(site, ZV_ERR_ITDM_FEATURE_MAX_TDM_CONFIG);
    const ZV_U32 port = d->port_number + 4;
    if (port < it->feature.first_tdm || port - it->feature.first_tdm >= it->feature.max_tdm ||
        multiframes > it->feature.multi_frame)
        return zvi::raise(site, ZV_ERR_ITDM_TDM_PORT_OUT_OF_RANGE);
    itdm::commit_entries(*it, *d, multiframes);
    d->commit_state = ZVI_TRANS_COMMITTED;
    it->devices++;
    return ZV_OK;
}

ZV_status ZVI_DeviceDeleteTdiTransCesItdm(ZV_U32 chip)
{
    ZVI_itdm_core *it = ZVI_ItdmRecord(chip);
    if (!it)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (it->devices)
        it->devices--;
    return ZV_OK;
}

/* ORs bits into the channel's control byte. */
static void ZVI_TransItdmChannelSetControl(ZVI_channel_record &r, ZV_U8 bits) { itdm::ctx(r).control |= bits; }

/* The TDM port id of the channel's device (the index of its port handle); -1 without a device record. */
static ZV_S32 ZVI_TransItdmChannelTdiIndexGet(const ZVI_channel_record &r)
{
    const ZVI_tdi_trans_device *d = ZVI_RegistryDeviceMainTdiTransGet(r.device);
    return d ? static_cast<ZV_S32>(zvi::handle_index(d->head.port)) : -1;
}

/* A binding's update of the channel: a receive binding names its aggregation and the aggregation's flow, a
   transmit binding the flow. A modify (`create` false) changes a receive binding made before and never makes
   one; without a new aggregation it keeps the bound one and only checks the queue node against its flow. */
static ZV_status channel_update(const zvi::Site &site, ZV_handle channel, ZV_handle qnode, ZV_handle aggregation,
                                ZV_handle flow, bool create)
{
    ZVI_channel_record *r = itdm::record_of(channel);
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_ZDRV);
    itdm::Ctx &c = itdm::ctx(*r);
    ZVI_itdm_core *it = ZVI_ItdmRecord(c.chip);
    if (!it)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const bool tx = zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL;
    if (!create) {
        if (tx || !(c.control & ZVI_ITDM_CH_RX_BOUND) || c.flow >= ZVI_ITDM_MAX_FLOWS)
            return zvi::raise(site, ZV_ERR_IW_CHANNEL_NOT_BOUND);
        if (aggregation == 0) {
            if (zvi::handle_subtype(qnode) != itdm::kQnodeIw || !ZVI_RegistryQnodeGet(qnode))
                return zvi::raise(site, ZV_ERR_QNODE);
            if (it->flow[c.flow].iw_qnode != r->qnode || it->flow[c.flow].iw_qnode != qnode)
                return zvi::raise(site, ZV_ERR_QNODE);
            return ZV_OK;
        }
    } else if (!tx && aggregation == 0) {
        return zvi::raise(site, ZV_ERR_IW_ITDM_FLOW_AGG);
    }
    /* A channel keeps the flow it was enabled in until its delete takes it
       out (the remove command, its locations, its CPT): bound again, its
       disable and delete would look for it in the new flow and leave it in
       the old one. So neither an enabled channel nor one still placed in its
       flow takes a binding to another flow; bound again to the flow that
       holds it (after a disable) it can be enabled again. */
    if (r->state & ZVI_CH_STATE_ENABLED)
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    bool again = false;
    if (c.flow < ZVI_ITDM_MAX_FLOWS) {
        const ZVI_itdm_flow &held = it->flow[c.flow];
        if ((tx ? held.tx_channels : held.rx_channels)[c.cfg.location] == r->handle) {
            const ZV_U32 to = zvi::handle_index(flow);
            if (to != c.flow || !it->slot[to].in_use || it->slot[to].flow != flow)
                return zvi::raise(site, ZV_ERR_ITDM_CHANNEL_LOCATION_OCCUPIED);
            again = true;
        }
    }
    if (!tx) {
        if (zvi::handle_subtype(qnode) != itdm::kQnodeIw || !ZVI_RegistryQnodeGet(qnode))
            return zvi::raise(site, ZV_ERR_QNODE);
    }
    const ZV_S32 id = ZVI_TransItdmChannelTdiIndexGet(*r);
    if (id < 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 port = static_cast<ZV_U32>(id);
    if (port < it->feature.first_tdm || port - it->feature.first_tdm >= ZVI_ITDM_PORTS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 index = zvi::handle_index(flow);
    if (index >= ZVI_ITDM_MAX_FLOWS || !it->slot[index].in_use || it->slot[index].flow != flow)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_itdm_flow &f = it->flow[index];
    if (f.iw_qnode != r->qnode || (!tx && f.iw_qnode != qnode))
        return zvi::raise(site, ZV_ERR_QNODE);
    /* the mapping of the channel's own multiframe, which its enable fills */
    const ZVI_itdm_mapping &m = f.map[port - it->feature.first_tdm][c.cfg.frame_index];
    if (!again && !it->feature.multiple_mapping && (tx ? m.tx_cpt : m.rx_cpt) != ZVI_ITDM_NONE)
        return zvi::raise(site, ZV_ERR_ITDM_FLOW_MAPPING_ALREADY_EXISTS);
    /* a channel bound again leaves the count of its earlier flow */
    if (c.flow < ZVI_ITDM_MAX_FLOWS) {
        ZV_U16 &old = tx ? it->flow[c.flow].tx_channel_count : it->flow[c.flow].rx_channel_count;
        if (old)
            old--;
    }
    c.binding = tx ? flow : aggregation;
    c.flow = index;
    (tx ? f.tx_channel_count : f.rx_channel_count)++;
    ZVI_TransItdmChannelSetControl(*r, tx ? ZVI_ITDM_CH_TX_BOUND : ZVI_ITDM_CH_RX_BOUND);
    return ZV_OK;
}

static ZV_status ZVI_TransItdmRxChannelUpdate(ZV_handle channel, ZV_handle qnode, ZV_handle aggregation, ZV_handle flow,
                                              bool create)
{
    return channel_update(ZVI_SITE, channel, qnode, aggregation, flow, create);
}

static ZV_status ZVI_TransItdmTxChannelUpdate(ZV_handle channel, ZV_handle flow)
{
    return channel_update(ZVI_SITE, channel, 0, 0, flow, true);
}

ZV_status ZVI_TransItdmChannelUpdate(ZV_handle channel, ZV_handle qnode, ZV_handle aggregation, ZV_handle flow,
                                     ZV_U32 create)
{
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL && create)
        return ZVI_TransItdmTxChannelUpdate(channel, flow);
    return ZVI_TransItdmRxChannelUpdate(channel, qnode, aggregation, flow, create != 0);
}

void ZVI_TransItdmRxChannelDisplay(ZVI_channel_record *) {}
void ZVI_TransItdmTxChannelDisplay(ZVI_channel_record *) {}

} // extern "C"
