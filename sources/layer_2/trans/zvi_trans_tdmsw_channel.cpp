/*
 * The TDM switch's devices and channels (type 25) on TDM ports (see
 * zvi_trans_tdmsw.h).
 *
 *   receive create   connection j = (port - first_tdm) * P + frame: one
 *                    buffer, QAT entry j, connection record j
 *   receive enable   QAT word 7's depth byte open (disable: closed)
 *   transmit enable  TMR slots up; the first time a CPT of the transmit
 *                    port and frame, the connection's map entry and an ADD
 *                    command on command entry j
 *   transmit delete  REMOVE on command entry j, CPT and map entry back
 *
 * A transmit channel keeps its mapping from its first enable to its delete:
 * a disable only takes its slots down, and the next enable finds its own map
 * entry and sends nothing.
 */
#define ZVI_SOURCE "../sources/layer_2/trans/tdm_switch/zvi_trans_ch_tdm_switch"
#include "core/zvi_status.h"

#include <cstring>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_channel.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_tdm_channel.h"
#include "layer_2/trans/zvi_trans_tdmsw.h"
#include "zvl_access.h"

namespace {
namespace sw {

using Dev = ZVI_tdi_trans_device;

constexpr ZV_U32 kReady = 0x10000u;
constexpr ZV_U32 kCommand = 0x3a000000u;
constexpr ZV_U32 kBdVbus = 15; /* the descriptors' virtual bus */
constexpr ZV_U32 kQnodeIw = 2;
constexpr ZV_U32 kMinBuffer = 96;
constexpr ZV_U32 kNone = 0xFFFFFFFFu;

/* The channel's part of its record. Its first word stays NULL: host I/O
   reads a transmit ring there, and these channels have none. */
struct Ctx {
    void *no_host_ring;
    ZV_U32 slot_map;
    ZV_U32 tmr_set[2];   /* bit k: TMR entry k holds some of the channel's slots */
    ZV_handle rx_channel;
    ZV_U32 rx_first, tx_first;
    ZV_U16 bus_bits;
    ZV_U16 cpt;          /* transmit: the CPT number while mapped */
    ZV_U8 flags;         /* ZVI_TDMSW_CH_* */
    ZV_U8 chip;
    ZV_U8 slots;
    ZV_U8 depth;
    ZV_U8 frame;         /* receive: its frame; transmit: its receive channel's */
    ZV_U8 connection;
    ZV_U8 port;          /* TDM port index - 4 */
    ZV_U8 mapped;        /* transmit: ADD sent, REMOVE not yet */
    ZV_U8 maxt, statmode;
};
static_assert(sizeof(Ctx) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS, "the context fits the protocol area");

Ctx &ctx(ZVI_channel_record &r) { return *reinterpret_cast<Ctx *>(r.protocol); }
const Ctx &ctx(const ZVI_channel_record &r) { return *reinterpret_cast<const Ctx *>(r.protocol); }
bool is_tx(const ZVI_channel_record &r) { return zvi::handle_class(r.handle) == ZVI_HANDLE_TX_CHANNEL; }

ZVI_channel_record *record_of(ZV_handle h) { return zvi::trans_tdm::record_of(h, ZVI_CH_TDM_SWITCH); }

uintptr_t entry(const ZVI_tdm_switch_module &m, ZV_U32 table, ZV_U32 j) { return m.table[table].host + 32u * j; }
ZV_U32 entry_bus(const ZVI_tdm_switch_module &m, ZV_U32 table, ZV_U32 j) { return m.table[table].bus + 32u * j; }
uintptr_t cpt_word(const ZVI_tdm_switch_module &m, ZV_U32 c) { return m.table[ZVI_TDMSW_GCPT].host + 64u * (c >> 3) + 4u * (c & 7u); }

/* The first CPT number of transmit port offset t and frame f. */
ZV_U32 cpt_base(const ZVI_tdm_switch_module &m, ZV_U32 t, ZV_U32 f)
{
    return (f * 8 + ZVI_TdmSwitchFrames(&m) * 8 * t) * ZVI_TdmSwitchGroups(&m);
}

bool cpt_listed(const ZVI_tdm_switch_module &m, ZV_U32 c)
{
    for (ZV_U32 j = 0; j < ZVI_TdmSwitchConnections(&m); j++)
        for (ZV_U32 i = 0; i < m.connection[j].cpt_count; i++)
            if (m.connection[j].cpts[i] == c)
                return true;
    return false;
}

using zvi::trans_tdm::map_slots;
using zvi::trans_tdm::tmr_down;
using zvi::trans_tdm::tmr_up;

bool consecutive(const ZV_U32 *s, ZV_U32 n)
{
    if (!s)
        return false;
    for (ZV_U32 i = 1; i < n; i++)
        if (s[i] != s[i - 1] + 1)
            return false;
    return true;
}

ZV_status queue_node(const zvi::Site &site, ZV_handle qnode)
{
    if (!zvi::find<zvi::slot::TdmSwitch>(zvi::handle_chip(qnode)))
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    if (zvi::handle_subtype(qnode) != kQnodeIw || !q || !(q->in_use & 1u) || !q->pool)
        return zvi::raise(site, ZV_ERR_QNODE);
    if (q->pool->entry_size < kMinBuffer)
        return zvi::raise(site, ZV_ERR_CONFIG);
    return ZV_OK;
}

/* ORs bits into the channel's back-end flags; the flags as they were. */
ZV_U8 ZVI_TransTdmSwitchChannelSetControl(Ctx &c, ZV_U8 bits)
{
    const ZV_U8 old = c.flags;
    c.flags = static_cast<ZV_U8>(c.flags | bits);
    return old;
}

/* The TDM port index of the channel's device (the index of its port handle); -1 without a device record. */
ZV_S32 ZVI_TransTdmSwitchChannelTdiIndexGet(const ZVI_channel_record &r)
{
    const Dev *d = ZVI_RegistryDeviceMainTdiTransGet(r.device);
    return d ? static_cast<ZV_S32>(zvi::handle_index(d->head.port)) : -1;
}

/* ---- create ---- */

ZV_status ZVI_TransTdmSwitchChannelCreateTdiRx(const zvi::Site &site, ZV_U32 chip, ZVI_tdm_switch_module &m, Dev &d, ZVI_channel_record &r,
                    Ctx &c, const ZV_ch_trans_tdm_switch_rx &cfg)
{
    if (m.rx_channel[d.port_number][cfg.frame_index] != kNone)
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    const ZV_U32 count = (d.mode == 66 || d.mode == 67 || d.mode == 82 || d.mode == 83) ? 32 : 24;
    ZV_U32 slots[32];
    for (ZV_U32 k = 0; k < count; k++)
        slots[k] = k;
    if (ZV_status s = map_slots(d, count, slots, c); ZV_ERROR_P(s))
        return s;
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(m.feature.iw_qnode);
    if (!q || !q->pool)
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZV_U32 port = d.port_number + 4;
    const ZV_U32 j = (port - m.feature.first_tdm) * ZVI_TdmSwitchFrames(&m) + cfg.frame_index;
    if (j >= ZVI_TdmSwitchConnections(&m))
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 bd = 0;
    uintptr_t bd_host = 0;
    if (ZV_status s = ZVI_BdAllocateFromFbp(chip, q->fifo, q->pool->bus, 0, 1, &bd, &bd_host); ZV_ERROR_P(s))
        return s;
    if (bd_host)
        zvl_be_store32(bd_host + 12, j << 16 | 1u);
    const uintptr_t qat = entry(m, ZVI_TDMSW_QAT, j);
    const ZV_U32 words[8] = {0x10000u | (cfg.statmode ? 0x80u : 0u), bd, 0x4001u, 0, bd, 0, 0,
                             ZV_U32{cfg.maxt_tx_threshold} << 8};
    for (ZV_U32 k = 0; k < 8; k++)
        zvl_be_store32(qat + 4 * k, words[k]);
    d.res.rx_channels[cfg.frame_index]++;
    m.rx_channel[d.port_number][cfg.frame_index] = r.handle;
    ZVI_tdm_switch_connection &con = m.connection[j];
    con = ZVI_tdm_switch_connection{};
    for (ZV_U16 &cpt : con.cpts)
        cpt = 0xFFFF;
    for (auto &row : con.map)
        for (auto &pair : row)
            pair.cpt = 0xFF;
    c.connection = static_cast<ZV_U8>(j);
    c.frame = cfg.frame_index;
    return ZV_OK;
}

ZV_status ZVI_TransTdmSwitchChannelCreateTdiTx(const zvi::Site &site, ZVI_tdm_switch_module &m, Dev &d, Ctx &c,
                    const ZV_ch_trans_tdm_switch_tx &cfg)
{
    const ZVI_channel_record *rx = record_of(cfg.rx_channel);
    if (!rx || zvi::handle_class(cfg.rx_channel) != ZVI_HANDLE_RX_CHANNEL || !(rx->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (ZV_status s = map_slots(d, cfg.num_slots, cfg.tx_slots, c); ZV_ERROR_P(s))
        return s;
    const Dev *rd = ZVI_RegistryDeviceMainTdiTransGet(rx->device);
    if (!rd)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const Ctx &rc = ctx(*rx);
    c.frame = rc.frame;
    c.connection = rc.connection;
    c.slots = cfg.num_slots;
    c.rx_first = cfg.rx_slots[0];
    c.tx_first = cfg.tx_slots[0];
    c.rx_channel = cfg.rx_channel;
    d.res.tx_channels[c.frame]++;
    (void)m;
    return ZV_OK;
}

ZV_status ZVI_TransTdmSwitchChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction, ZV_U32,
                       void *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device);
    ZVI_tdm_switch_module *m = zvi::find<zvi::slot::TdmSwitch>(chip);
    if (!m)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (direction > 1)
        return zvi::raise(site, ZV_ERR_MODE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (zvi::handle_class(device) == ZVI_HANDLE_DEVICE && zvi::handle_subtype(device) == ZVI_DEVSUB_ZMUX_TRANS)
        return zvi::raise(site, ZV_ERR_NOT_IMPLEMENTED);
    Dev *d = zvi::handle_class(device) == ZVI_HANDLE_DEVICE && zvi::handle_subtype(device) == ZVI_DEVSUB_TDI_TRANS
                 ? ZVI_RegistryDeviceMainTdiTransGet(device)
                 : nullptr;
    /* only a committed device in the switch has the switch's table entries: a TDM-switch device (modes
       64-67) or a pseudowire device that feeds the switch (modes 80-83) */
    const bool in_switch = d && d->tdm_switch &&
                           (d->kind == ZVI_TRANS_KIND_ITDM || (d->kind == ZVI_TRANS_KIND_PWE3 && (d->mode & 0x10)));
    if (!in_switch || d->commit_state != ZVI_TRANS_COMMITTED)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const bool tx = direction == 1;
    /* Every check of the configuration and the node before anything is taken. */
    Ctx c{};
    (void)ZVI_TransTdmSwitchChannelSetControl(c, ZVI_TDMSW_CH_TDM);
    c.chip = static_cast<ZV_U8>(chip);
    c.port = static_cast<ZV_U8>(d->port_number);
    const auto frame_ok = [&](ZV_U8 f) { return f <= 3 && f <= d->multiframes; };
    if (tx) {
        const auto &cfg = *static_cast<const ZV_ch_trans_tdm_switch_tx *>(config);
        if (!frame_ok(cfg.frame_index))
            return zvi::raise(site, ZV_ERR_CH_TDM_SWITCH_FRAME_NUM);
        if (cfg.num_slots == 0 || cfg.num_slots > 32)
            return zvi::raise(site, ZV_ERR_CH_TDM_SWITCH_NUM_SLOTS);
        if (!consecutive(cfg.rx_slots, cfg.num_slots) || !consecutive(cfg.tx_slots, cfg.num_slots) ||
            cfg.rx_slots[cfg.num_slots - 1] > 31 || cfg.tx_slots[cfg.num_slots - 1] > 31)
            return zvi::raise(site, ZV_ERR_CH_TDM_SWITCH_SLOTS);
        if (cfg.rx_channel == 0)
            return zvi::raise(site, ZV_ERR_CH_TDM_SWITCH_RX_CHANNEL_HANDLE);
        c.frame = cfg.frame_index;
    } else {
        const auto &cfg = *static_cast<const ZV_ch_trans_tdm_switch_rx *>(config);
        if (!frame_ok(cfg.frame_index))
            return zvi::raise(site, ZV_ERR_CH_TDM_SWITCH_FRAME_NUM);
        if (cfg.maxt_tx_threshold == 0 || cfg.maxt_tx_threshold >= cfg.depth)
            return zvi::raise(site, ZV_ERR_CH_TDM_SWITCH_MAXT_TX_THRESHOLD);
        if (cfg.statmode > 1)
            return zvi::raise(site, ZV_ERR_CH_TDM_SWITCH_STATMODE);
        c.depth = cfg.depth, c.maxt = cfg.maxt_tx_threshold, c.statmode = cfg.statmode;
    }
    if (ZV_status s = queue_node(site, qnode); ZV_ERROR_P(s))
        return s;
    c.bus_bits = static_cast<ZV_U16>((ZVI_RegistryQnodeGet(qnode)->pool->bus & 3u) << 6);

    ZV_handle h = 0;
    ZVI_channel_record *r = nullptr;
    ZV_U32 *tag_slot = nullptr;
    if (ZV_status s = ZVI_TransChannelRecordTake(site, device, direction, ZVI_CH_TDM_SWITCH, &h, &r, &tag_slot);
        ZV_ERROR_P(s))
        return s;
    r->qnode = qnode;
    const ZV_status s = tx ? ZVI_TransTdmSwitchChannelCreateTdiTx(site, *m, *d, c, *static_cast<const ZV_ch_trans_tdm_switch_tx *>(config))
                           : ZVI_TransTdmSwitchChannelCreateTdiRx(site, chip, *m, *d, *r, c, *static_cast<const ZV_ch_trans_tdm_switch_rx *>(config));
    if (ZV_ERROR_P(s)) {
        /* nothing of the switch was taken: the record goes back */
        (void)ZVI_ChannelHandleFree(h);
        return s;
    }
    ctx(*r) = c;
    *tag_slot = tag;
    r->state = zvi::trans_tdm::created_state(*d);
    *out = h;
    return ZV_OK;
}

/* ---- the common checks of the verbs ---- */

struct Target {
    ZVI_channel_record *r = nullptr;
    Dev *d = nullptr;
    ZVI_tdm_switch_module *m = nullptr;
};

ZV_status back_end(const zvi::Site &site, Target &t)
{
    const Ctx &c = ctx(*t.r);
    if (ZV_status s = zvi::trans_tdm::tdm_back_end(site, c.flags, ZVI_TDMSW_CH_ZMUX, ZVI_TDMSW_CH_TDM); ZV_ERROR_P(s))
        return s;
    t.d = ZVI_RegistryDeviceMainTdiTransGet(t.r->device);
    t.m = zvi::find<zvi::slot::TdmSwitch>(c.chip);
    if (!t.d || !t.m || c.connection >= ZVI_TdmSwitchConnections(t.m))
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

/* The record `ref` names, in the state `verb` needs, on the TDM back end. */
ZV_status target(const zvi::Site &site, const ZVI_channel_ref *ref, zvi::trans_tdm::Verb verb, Target &t)
{
    return zvi::trans_tdm::verb_target(site, ref, ZVI_CH_TDM_SWITCH, verb, t, back_end);
}

ZV_status issue(ZV_U32 chip, const ZVI_tdm_switch_module &m, ZV_U32 j, const ZV_U32 (&w)[8])
{
    const uintptr_t cmd = entry(m, ZVI_TDMSW_CMD, j);
    for (ZV_U32 k = 2; k < 8; k++)
        zvl_be_store32(cmd + 4 * k, w[k]);
    return ZVI_HostCommand(chip, kCommand, entry_bus(m, ZVI_TDMSW_CMD, j) + 8);
}

bool ready(const ZVI_tdm_switch_module &m, ZV_U32 j) { return zvl_be_load32(entry(m, ZVI_TDMSW_CMD, j) + 12) & kReady; }

/* The first CPT of the port's multiframe block (from base) that no channel uses and no connection lists. */
ZV_status ZVI_TransTdmSwitchFreeCptGet(const ZVI_tdm_switch_module &m, ZV_U32 base, ZV_U32 *k)
{
    ZV_U32 i = 0;
    while (i < m.feature.max_channels_per_tdm &&
           ((zvl_be_load32(cpt_word(m, base + i)) & 0x7Fu) != 0 || cpt_listed(m, base + i)))
        i++;
    if (i == m.feature.max_channels_per_tdm)
        return zvi::raise(ZVI_SITE, ZV_ERR_TDM_SWITCH_FREE_CPT_WAS_NOT_FOUND);
    *k = i;
    return ZV_OK;
}

/* ---- enable, disable ---- */

ZV_status ZVI_TransTdmSwitchChannelEnableTdiTx(const zvi::Site &site, Target &t)
{
    ZVI_channel_record &r = *t.r;
    Ctx &c = ctx(r);
    ZVI_tdm_switch_module &m = *t.m;
    const ZV_U32 chip = c.chip, j = c.connection;
    ZVI_tdi_port_record *p = ZVI_TdiPortRecord(chip, t.d->port_number + ZVI_PORT_TDI_FIRST);
    if (!p)
        return zvi::raise(site, ZV_ERR_PORT);
    if (c.mapped) {
        /* mapped since an earlier enable: only the slots come back */
        if (ZV_status s = tmr_up(chip, *t.d, *p, c); ZV_ERROR_P(s)) {
            tmr_down(chip, *t.d, *p, c);
            return s;
        }
        return ZV_OK;
    }
    if (!ready(m, j))
        return zvi::raise(site, ZV_ERR_TDM_SWITCH_COMMAND_NOT_READY);
    if (c.slots == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_tdm_switch_connection &con = m.connection[j];
    if (con.mappings >= ZVI_TDMSW_MAPPINGS)
        return zvi::raise(site, ZV_ERR_TDM_SWITCH_MAX_CPT_QAT_MAPPING_EXCEEDED);
    const ZV_U32 tp = t.d->port_number + 4u - m.feature.first_tdm, f = c.frame;
    const ZV_U32 base = cpt_base(m, tp, f);
    ZV_U32 k = 0;
    if (ZV_status s = ZVI_TransTdmSwitchFreeCptGet(m, base, &k); ZV_ERROR_P(s))
        return s;
    if (tp >= ZVI_TDMSW_PORTS || con.map[tp][f].cpt != 0xFF)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (ZV_status s = tmr_up(chip, *t.d, *p, c); ZV_ERROR_P(s)) {
        tmr_down(chip, *t.d, *p, c);
        return s;
    }
    const ZV_U32 cpt = base + k;
    const bool first = con.cpt_count == 0;
    ZV_U32 w[8] = {};
    w[2] = 0x48000000u | cpt | (first ? 0u : ZV_U32{con.cpts[0]} << 16);
    w[3] = ZV_U32{t.d->port_number} << 28;
    w[4] = first ? (j | 0x10000000u | j << 16) : j;
    w[5] = c.slots | 0x40000u | c.rx_first << 7 | c.tx_first << 26 | (zvl_be_load32(cpt_word(m, cpt)) & 0x30000u);
    if (ZV_status s = issue(chip, m, j, w); ZV_ERROR_P(s)) {
        tmr_down(chip, *t.d, *p, c);
        return s;
    }
    con.mappings++;
    con.map[tp][f].cpt = static_cast<ZV_U8>(k);
    con.map[tp][f].count++;
    con.cpts[con.cpt_count++] = static_cast<ZV_U16>(cpt);
    con.active++;
    c.cpt = static_cast<ZV_U16>(cpt);
    c.mapped = 1;
    return ZV_OK;
}

/* A receive channel's connection takes its depth: the firmware starts filling the connection's buffer. */
ZV_status ZVI_TransTdmSwitchChannelEnableTdiRx(const zvi::Site &, Target &t)
{
    const uintptr_t w7 = entry(*t.m, ZVI_TDMSW_QAT, ctx(*t.r).connection) + 28;
    zvl_be_store32(w7, (zvl_be_load32(w7) & ~0xFFu) | ctx(*t.r).depth);
    return ZV_OK;
}

ZV_status ZVI_TransTdmSwitchChannelEnable(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    Target t;
    if (ZV_status s = target(site, ref, zvi::trans_tdm::Verb::enable, t); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = is_tx(*t.r) ? ZVI_TransTdmSwitchChannelEnableTdiTx(site, t)
                                  : ZVI_TransTdmSwitchChannelEnableTdiRx(site, t);
        ZV_ERROR_P(s))
        return s;
    t.r->state |= ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

ZV_status ZVI_TransTdmSwitchChannelDisableTdiTx(const zvi::Site &site, Target &t)
{
    const Ctx &c = ctx(*t.r);
    const ZV_S32 port = ZVI_TransTdmSwitchChannelTdiIndexGet(*t.r);
    ZVI_tdi_port_record *p = port < 0 ? nullptr : ZVI_TdiPortRecord(c.chip, static_cast<ZV_U32>(port));
    if (!p)
        return zvi::raise(site, ZV_ERR_PORT);
    tmr_down(c.chip, *t.d, *p, c);
    return ZV_OK;
}

ZV_status ZVI_TransTdmSwitchChannelDisableTdiRx(const zvi::Site &, Target &t)
{
    const uintptr_t w7 = entry(*t.m, ZVI_TDMSW_QAT, ctx(*t.r).connection) + 28;
    zvl_be_store32(w7, zvl_be_load32(w7) & ~0xFFu);
    return ZV_OK;
}

ZV_status ZVI_TransTdmSwitchChannelDisable(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    Target t;
    if (ZV_status s = target(site, ref, zvi::trans_tdm::Verb::disable, t); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = is_tx(*t.r) ? ZVI_TransTdmSwitchChannelDisableTdiTx(site, t)
                                  : ZVI_TransTdmSwitchChannelDisableTdiRx(site, t);
        ZV_ERROR_P(s))
        return s;
    t.r->state &= ~ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

/* ---- delete ---- */

ZV_status ZVI_TransTdmSwitchChannelDeleteTdiTx(const zvi::Site &site, Target &t)
{
    Ctx &c = ctx(*t.r);
    ZVI_tdm_switch_module &m = *t.m;
    const ZV_U32 j = c.connection, f = c.frame;
    if (c.mapped) {
        const ZV_U32 tp = t.d->port_number + 4u - m.feature.first_tdm;
        ZVI_tdm_switch_connection &con = m.connection[j];
        if (tp >= ZVI_TDMSW_PORTS || con.map[tp][f].cpt == 0xFF)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (!ready(m, j))
            return zvi::raise(site, ZV_ERR_TDM_SWITCH_COMMAND_NOT_READY);
        if (c.slots == 0)
            return zvi::raise(site, ZV_ERR_ZDRV);
        const ZV_U32 cpt = cpt_base(m, tp, f) + con.map[tp][f].cpt;
        ZV_U32 at = 0;
        while (at < con.cpt_count && con.cpts[at] != cpt)
            at++;
        if (at == con.cpt_count)
            return zvi::raise(site, ZV_ERR_TDM_SWITCH_TCPT_INDEX_NOT_FOUND);
        ZV_U32 w[8] = {};
        w[2] = 0x88000000u | cpt;
        w[3] = ZV_U32{t.d->port_number} << 28;
        w[4] = j;
        w[5] = zvl_be_load32(cpt_word(m, cpt)) & 0x30000u;
        if (ZV_status s = issue(c.chip, m, j, w); ZV_ERROR_P(s))
            return s;
        for (ZV_U32 i = at; i + 1 < con.cpt_count; i++)
            con.cpts[i] = con.cpts[i + 1];
        con.cpts[--con.cpt_count] = 0xFFFF;
        con.mappings--;
        con.map[tp][f].cpt = 0xFF;
        if (con.map[tp][f].count)
            con.map[tp][f].count--;
        if (con.active)
            con.active--;
        c.mapped = 0;
    }
    if (t.d->res.tx_channels[f])
        t.d->res.tx_channels[f]--;
    return ZV_OK;
}

ZV_status ZVI_TransTdmSwitchChannelDeleteTdiRx(const zvi::Site &site, Target &t)
{
    Ctx &c = ctx(*t.r);
    ZVI_tdm_switch_module &m = *t.m;
    const ZV_U32 j = c.connection;
    /* transmit channels mapped onto the connection still send from it */
    if (m.connection[j].mappings)
        return zvi::raise(site, ZV_ERR_DEV_DELETE_CHANNELS_NOT_DELETED);
    const uintptr_t qat = entry(m, ZVI_TDMSW_QAT, j);
    const ZV_U32 first = zvl_be_load32(qat + 4);
    ZV_U32 bd = zvl_be_load32(qat + 16);
    /* The firmware keeps the chain; a chain that never reaches the first
       descriptor (lost, stray or cyclic) ends after as many steps as it can
       have descriptors. It is walked whole before anything goes back, each
       descriptor's put checked as the put checks it (its FIFO number, word
       8, is the chip's too), so a refused delete gives nothing back and a
       retried one cannot put the same descriptors on the FIFO twice. */
    for (ZV_U32 step = 0, at = bd;; step++) {
        if (at == 0 || step > c.depth)
            return zvi::raise(site, ZV_ERR_TDM_SWITCH_RETURN_BD_TO_FBP_FAILED);
        uintptr_t host = 0;
        if (!ZVI_FbpAreaHolds(c.chip, at, ZVI_BD_BYTES) ||
            ZV_ERROR_P(ZVI_HostOfChipWord(c.chip, kBdVbus, at, ZVI_BD_BYTES, &host)))
            return zvi::raise(site, ZV_ERR_TDM_SWITCH_RETURN_BD_TO_FBP_FAILED);
        if (ZV_status s = ZVI_BdGiveBackSound(c.chip, host, at, zvi::fbp::Info::fifo.load(host), 0); ZV_ERROR_P(s))
            return s;
        if (at == first)
            break;
        at = zvi::bd::Link::load(host);
    }
    /* A put a full FIFO still refuses ends the give-back: QAT word 4 then
       names the refused descriptor, still linked to the rest, so a retried
       delete gives back only what is left. */
    for (ZV_U32 step = 0;; step++) {
        if (bd == 0 || step > c.depth)
            return zvi::raise(site, ZV_ERR_TDM_SWITCH_RETURN_BD_TO_FBP_FAILED);
        ZV_U32 next = 0;
        if (ZV_status s = ZVI_BdFreeToFbp(c.chip, bd, &next); ZV_ERROR_P(s)) {
            zvl_be_store32(qat + 16, bd);
            return s;
        }
        if (bd == first)
            break;
        bd = next;
    }
    for (ZV_U32 k = 0; k < 32; k += 4)
        zvl_be_store32(qat + k, 0);
    m.connection[j] = ZVI_tdm_switch_connection{};
    m.rx_channel[c.port][c.frame] = kNone;
    if (t.d->res.rx_channels[c.frame])
        t.d->res.rx_channels[c.frame]--;
    return ZV_OK;
}

ZV_status ZVI_TransTdmSwitchChannelDelete(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    Target t;
    if (ZV_status s = target(site, ref, zvi::trans_tdm::Verb::remove, t); ZV_ERROR_P(s))
        return s;
    return is_tx(*t.r) ? ZVI_TransTdmSwitchChannelDeleteTdiTx(site, t) : ZVI_TransTdmSwitchChannelDeleteTdiRx(site, t);
}

/* ---- statistics ---- */

ZV_status stats_target(const zvi::Site &site, const ZVI_channel_ref *ref, const void *out, Target &t)
{
    if (!out)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    if (ZV_status s = zvi::trans_tdm::created(site, ref, ZVI_CH_TDM_SWITCH, zvi::trans_tdm::Verb::other, t);
        ZV_ERROR_P(s))
        return s;
    if (is_tx(*t.r))
        return zvi::raise(site, ZV_ERR_TDM_SWITCH_NO_STATS_FOR_TX_CHANNEL);
    const Ctx &c = ctx(*t.r);
    if (ZV_status s = zvi::trans_tdm::tdm_back_end(site, c.flags, ZVI_TDMSW_CH_ZMUX, ZVI_TDMSW_CH_TDM,
                                                   ZV_ERR_UNIMPLEMENTED);
        ZV_ERROR_P(s))
        return s;
    t.m = zvi::find<zvi::slot::TdmSwitch>(c.chip);
    if (!t.m || c.connection >= ZVI_TdmSwitchConnections(t.m) || !t.m->table[ZVI_TDMSW_STAT].host)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

/* The receive channel's connection counters folded into the caller's record. */
ZV_status ZVI_TransTdmSwitchChannelStatsTdiRx(const Target &t, ZV_stats_tdm_switch_rx &st)
{
    const uintptr_t e = entry(*t.m, ZVI_TDMSW_STAT, ctx(*t.r).connection);
    zvi::counter_fold32(st.counter[0], zvl_be_load32(e + 24));
    zvi::counter_fold16(st.counter[1], zvl_be_load16(e + 22));
    zvi::counter_fold16(st.counter[2], zvl_be_load16(e + 30));
    return ZV_OK;
}

void ZVI_TransTdmSwitchClearStatsTdiRx(const Target &t)
{
    const uintptr_t e = entry(*t.m, ZVI_TDMSW_STAT, ctx(*t.r).connection);
    for (ZV_U32 k = 0; k < 32; k += 4)
        zvl_be_store32(e + k, 0);
}

ZV_status ZVI_TransTdmSwitchChannelStatistics(const ZVI_channel_ref *ref, void *out)
{
    const zvi::Site site = ZVI_SITE;
    Target t;
    if (ZV_status s = stats_target(site, ref, out, t); ZV_ERROR_P(s))
        return s;
    return ZVI_TransTdmSwitchChannelStatsTdiRx(t, *static_cast<ZV_stats_tdm_switch_rx *>(out));
}

/* The public reset's word is the address of the caller's record where host
   addresses are 32-bit (as for the ATM channels): its 24 bytes are cleared
   with the chip's counters, so that its next read does not take the restarted
   counters for a wrap; a word of 0 names no record. Elsewhere a non-zero word
   cannot carry the address: the chip's counters alone start again. */
ZV_status ZVI_TransTdmSwitchChannelStatsReset(const ZVI_channel_ref *ref, ZV_U32 argument)
{
    const zvi::Site site = ZVI_SITE;
    ZV_stats_tdm_switch_rx unused{};
    void *record = &unused;
    if (argument == 0 || UINTPTR_MAX == 0xFFFFFFFFu)
        record = reinterpret_cast<void *>(static_cast<uintptr_t>(argument));
    Target t;
    if (ZV_status s = stats_target(site, ref, record, t); ZV_ERROR_P(s))
        return s;
    std::memset(record, 0, sizeof(ZV_stats_tdm_switch_rx));
    ZVI_TransTdmSwitchClearStatsTdiRx(t);
    return ZV_OK;
}

ZV_U32 tdmsw_is_disabled(const ZVI_channel_ref *ref, ZV_U32 *, ZV_U32 *)
{
    return zvi::trans_tdm::is_disabled(ref, ZVI_CH_TDM_SWITCH);
}

} // namespace sw
} // namespace

extern "C" {

const ZVI_channel_family ZVI_TransTdmSwitchChannelFamily = {
    .name = "TDM switch",
    .types = ZVI_TYPE_BIT(ZVI_CH_TDM_SWITCH),
    .flags = ZVI_CHANNEL_FAMILY_ANY_DEVICE,
    .create = sw::ZVI_TransTdmSwitchChannelCreate,
    .enable = sw::ZVI_TransTdmSwitchChannelEnable,
    .disable = sw::ZVI_TransTdmSwitchChannelDisable,
    .modify = nullptr,
    .remove = sw::ZVI_TransTdmSwitchChannelDelete,
    .statistics = sw::ZVI_TransTdmSwitchChannelStatistics,
    .statistics_reset = sw::ZVI_TransTdmSwitchChannelStatsReset,
    .qdepth = nullptr,
    .move = nullptr,
    .is_disabled = sw::tdmsw_is_disabled,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = nullptr,
};

ZV_status ZVI_DeviceCreateTdiTransCesTdmSwitch(ZV_U32 chip, ZVI_tdi_trans_device *d)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_tdm_switch_module *m = zvi::find<zvi::slot::TdmSwitch>(chip);
    if (!m)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* the switch's tables have entries for its ports only */
    const ZV_U32 port = d->port_number + 4;
    if (port < m->feature.first_tdm || port >= ZV_U32{m->feature.first_tdm} + m->feature.max_tdm)
        return zvi::raise(site, ZV_ERR_TDM_SWITCH_TDM_PORT_OUT_OF_RANGE);
    if (d->multiframes > m->feature.multi_frame)
        return zvi::raise(site, ZV_ERR_TDM_SWITCH_FEATURE_MULTI_FRAME_CONFIG);
    return ZV_OK;
}

ZV_status ZVI_DeviceCommitTransCesTdmSwitch(ZV_U32 chip, ZVI_tdi_trans_device *d, ZV_U32 multiframes, ZV_U32 command)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdm_switch_module *m = zvi::find<zvi::slot::TdmSwitch>(chip);
    if (!m || !m->table[ZVI_TDMSW_GTPT].host || !m->table[ZVI_TDMSW_GCPT].host)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (m->devices >= m->feature.max_tdm)
        return zvi::raise(site, ZV_ERR_TDM_SWITCH_FEATURE_MAX_TDM_CONFIG);
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(m->feature.iw_qnode);
    if (!q)
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZV_U32 p = d->port_number + 4, F = m->feature.first_tdm, M = m->feature.multi_frame;
    const ZV_U32 N = m->feature.max_channels_per_tdm, G = ZVI_TdmSwitchGroups(m);
    const ZV_U32 mf = multiframes;
    if (p < F || p - F >= m->feature.max_tdm || mf > M)
        return zvi::raise(site, ZV_ERR_TDM_SWITCH_TDM_PORT_OUT_OF_RANGE);
    ZV_U32 B = ((M + 1) * (p - F) * 8 * G) & 0xFFFFu;
    const uintptr_t gtpt = m->table[ZVI_TDMSW_GTPT].host + 16u * (p - 4);
    zvl_be_store32(gtpt, mf << 18 | ZV_U32{q->fifo} << 20 | command << 29 | (((M + 1) * (p - F)) & 0xFFFFu));
    zvl_be_store32(gtpt + 4, 0);
    zvl_be_store32(gtpt + 8, B * 32 | (mf > 0 ? G | mf << 18 : 0u));
    zvl_be_store32(gtpt + 12, 0);
    const uintptr_t gcpt = m->table[ZVI_TDMSW_GCPT].host;
    for (ZV_U32 f = 0; f <= mf; f++, B += 8 * G) {
        for (ZV_U32 row = B / 8; row + 1 < B / 8 + G; row++)
            zvl_be_store32(gcpt + 64 * row + 4 * 7, 0x20000u);
        zvl_be_store32(gcpt + 64 * (B / 8 + G - 1) + 4 * ((N - 1) % 8), 0x30000u);
    }
    d->commit_state = ZVI_TRANS_COMMITTED;
    m->devices++;
    return ZV_OK;
}

ZV_status ZVI_DeviceDeleteTdiTransCesTdmSwitch(ZV_U32 chip)
{
    ZVI_tdm_switch_module *m = zvi::find<zvi::slot::TdmSwitch>(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (m->devices)
        m->devices--;
    return ZV_OK;
}

} // extern "C"
