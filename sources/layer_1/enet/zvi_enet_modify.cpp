/*
 * ZV_DeviceModify of an Ethernet or G.999 device.
 *
 * A modify carries a command mask (ZV_ENET_MOD_*, zdrv_enet_multi_class.h)
 * and a configuration: the device's ZV_device_enet (ZV_device_enet_g999 for
 * a G.999 device) with its extended record hung on it.
 *
 *   extended bits (ZV_ENET_MOD_EXTENDED)  before or after the system commit,
 *                                         applied in a fixed order
 *   main bits                             after the system commit only; the
 *                                         device is committed again after them
 *
 * Invariants:
 *  1. Bits are applied one by one in their order; a refused bit stops the
 *     modify and leaves the bits applied before it as they are, with no
 *     register written.
 *  2. Multi-class operation marks the device and its port only once the
 *     port's class set-up succeeded.
 *  3. A device's transmit shaping share counts once in its port's sum: a new
 *     share replaces the device's old one there.
 *  4. A larger maximum SDU changes nothing; a smaller one replaces it and is
 *     registered with the packet scheduler.
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet"
#include "core/zvi_status.h"

#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/scheduler/zvi_psu.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_xgi.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"
#include "layer_1/enet/zvi_enet.h"
#include "layer_1/enet/zvi_enet_modify.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"
#include "zdrv_enet_multi_class.h"

namespace {

constexpr ZV_U32 kCapIntsw = 38, kCapShaping = 83, kCapTimestamps = 87, kCapTransparentClock = 89;
constexpr ZV_U32 kFeatureTimestamps = 144, kFeatureTimestampsPhy0 = 160;

/* The bits in their order of application. */
constexpr ZV_U32 kOrder[] = {ZV_ENET_MOD_RX_ASSEMBLERS, ZV_ENET_MOD_MULTI_CLASS,  ZV_ENET_MOD_DUPLEX,
                             ZV_ENET_MOD_RX_HASH,       ZV_ENET_MOD_RX_FLOW_CONTROL, ZV_ENET_MOD_TX_FLOW_CONTROL,
                             ZV_ENET_MOD_RX_OPTION4,    ZV_ENET_MOD_IF_OPTION5,   ZV_ENET_MOD_TX_STATS,
                             ZV_ENET_MOD_RX_STATS,      ZV_ENET_MOD_DUPLICATE_STATE, ZV_ENET_MOD_FILTER1,
                             ZV_ENET_MOD_FILTER2,       ZV_ENET_MOD_FILTER0,      ZV_ENET_MOD_TS_TYPES,
                             ZV_ENET_MOD_TS_ENABLE,     ZV_ENET_MOD_TS_OPTION20,  ZV_ENET_MOD_SHAPING_SHARE,
                             ZV_ENET_MOD_LONG_PACKET};

ZV_U32 cap(ZV_U32 chip, ZV_U32 id)
{
    ZV_U32 v = 0;
    if (ZV_ERROR_P(ZVI_CapabilityRead(chip, id, &v)))
        return 0;
    return v;
}

struct Target {
    const zvi::Site &site;
    ZV_U32 chip;
    ZVI_resource_table *table;
    ZV_U32 index;
    ZVI_enet_device_record &r;
    ZVI_enet_port_record *port; /* NULL when the port has no record */
    ZV_U32 port_id;
    bool g999;                  /* a G.999 device (not swapped) */
    bool enabled;
};

ZV_status apply(const Target &t, ZV_U32 bit, const ZV_device_enet_ex &x, ZV_U32 cap38)
{
    const zvi::Site &site = t.site;
    ZVI_device_record &d = t.r.head;
    ZVI_enet_device &e = t.r.enet;
    auto timestamp_checks = [&]() -> ZV_status {
        if (t.g999)
            return zvi::raise(site, ZV_ERR_ENET_G999_TIME_STAMPS_MODIFICATION_IS_NOT_SUPPORTED);
        if (t.enabled)
            return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
        return ZV_OK;
    };
    switch (bit) {
    case ZV_ENET_MOD_RX_ASSEMBLERS:
        if (!cap38)
            return zvi::raise(site, ZV_ERR_PCE_IF_INTERNAL_SWITCHING_UNSUPPORTED);
        if (x.rx_assemblers != 1)
            return zvi::raise(site, ZV_ERR_DEV_ENET_INTSW_ILLEGAL_ACTION);
        return ZVI_SaRxAssemblersModeSet(t.chip);
    case ZV_ENET_MOD_MULTI_CLASS: {
        if (!t.port)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (!x.multi_class)
            return zvi::raise(site, ZV_ERR_CONFIG);
        const ZV_enet_multi_class_config &m = *x.multi_class;
        if (m.mode == 2 && !cap38)
            return zvi::raise(site, ZV_ERR_PCE_IF_INTERNAL_SWITCHING_UNSUPPORTED);
        if (t.port->head.flow_mode != ZV_ENET_FLOWMODE_HIERARCHICAL)
            return zvi::raise(site, ZV_ERR_ENET_BAD_FLOWMODE);
        if (ZV_status s = ZVI_EnetMultiClassPortInit(t.chip, t.port, d.port, d.handle, m.classes, m.mode == 2);
            ZV_ERROR_P(s))
            return s;
        /* Invariant 2. */
        t.port->head.multi_class = 1;
        e.multi_class = 1;
        t.r.class_byte = m.byte;
        return ZV_OK;
    }
    case ZV_ENET_MOD_DUPLEX:
        e.duplex = x.duplex;
        return ZV_OK;
    case ZV_ENET_MOD_RX_HASH:
        e.rx_hash = x.rx_hash;
        return ZV_OK;
    case ZV_ENET_MOD_RX_FLOW_CONTROL:
        e.rx_flow_control = x.rx_flow_control;
        return ZV_OK;
    case ZV_ENET_MOD_TX_FLOW_CONTROL:
        if (x.tx_flow_control == 2 || x.tx_flow_control == 3) {
            if (e.multi_class != 1)
                return zvi::raise(site, ZV_ERR_ENET_TX_FLOW_CONTROL_VALID_ONLY_IN_MULTI_CLASS_MODE);
            if (!zvi::find<zvi::slot::EnetMultiClass>(t.chip) || !t.port || !t.port->classes)
                return zvi::raise(site, ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
            t.port->classes->mode = x.tx_flow_control;
        }
        e.tx_flow_control = x.tx_flow_control;
        return ZV_OK;
    case ZV_ENET_MOD_RX_OPTION4:
        e.rx_option4 = x.rx_option4;
        return ZV_OK;
    case ZV_ENET_MOD_IF_OPTION5:
        e.if_option5 = x.if_option5;
        return ZV_OK;
    case ZV_ENET_MOD_TX_STATS:
        d.l2pi_tx_status = x.tx_stats;
        return ZV_OK;
    case ZV_ENET_MOD_RX_STATS:
        e.rx_stats_option = x.rx_stats;
        return ZV_OK;
    case ZV_ENET_MOD_DUPLICATE_STATE:
        e.duplicate_state = x.duplicate_state;
        return t.port_id <= ZVI_PORT_ENET_LAST ? ZVI_HwEnetUpdateDuplicateState(t.chip, t.table, t.index)
                                               : ZV_status{ZV_OK};
    case ZV_ENET_MOD_FILTER1:
    case ZV_ENET_MOD_FILTER2:
    case ZV_ENET_MOD_FILTER0: {
        if (!x.filter)
            return zvi::raise(site, ZV_ERR_CONFIG);
        const ZV_U32 k = bit == ZV_ENET_MOD_FILTER0 ? 0 : bit == ZV_ENET_MOD_FILTER1 ? 1 : 2;
        e.filter[k] = x.filter[k];
        return ZV_OK;
    }
    case ZV_ENET_MOD_TS_TYPES: {
        if (ZV_status s = timestamp_checks(); ZV_ERROR_P(s))
            return s;
        ZV_U8 rx = x.rx_ts_type, tx = x.tx_ts_type;
        if (cap(t.chip, kCapTimestamps)) {
            if (e.phy_index != 0 && e.phy_index != 4)
                return zvi::raise(site, ZV_ERR_TS_UNSUPPORTED_PHY);
            if (rx >= 16 || tx >= 16)
                return zvi::raise(site, ZV_ERR_TS_INVALID_TYPE);
            const bool tc = rx == 5 || rx == 6 || tx == 5 || tx == 6;
            if (tc && !cap(t.chip, kCapTransparentClock))
                return zvi::raise(site, ZV_ERR_PTP_TC_NOT_SUPPORED);
            ZV_status s = ZV_OK;
            if (t.port_id >= ZVI_PORT_XGI_FIRST) {
                s = ZVI_HwTimestampSourceXGIReMap(&rx);
                if (!ZV_ERROR_P(s))
                    s = ZVI_HwTimestampSourceXGIReMap(&tx);
            } else {
                s = ZVI_HwTimestampSourceZelwireReMap(&rx, &tx);
            }
            if (ZV_ERROR_P(s))
                return s;
            e.transparent_clock = tc ? 1 : 0;
        } else if (tx > 1) {
            return zvi::raise(site, ZV_ERR_TS_INVALID_TYPE);
        }
        e.rx_ts_type = rx;
        e.tx_ts_type = tx;
        return ZV_OK;
    }
    case ZV_ENET_MOD_TS_ENABLE:
        if (ZV_status s = timestamp_checks(); ZV_ERROR_P(s))
            return s;
        if (x.ts_enable == 1) {
            if (cap(t.chip, kCapTimestamps)) {
                if (!ZVI_DpsFeatureCheckStatus(t.chip, 0, 0, kFeatureTimestamps))
                    return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
                if (e.tx_ts_type > 15)
                    return zvi::raise(site, ZV_ERR_TS_INVALID_TYPE);
            } else {
                if (e.tx_ts_type > 1)
                    return zvi::raise(site, ZV_ERR_TS_INVALID_TYPE);
                if (!ZVI_DpsFeatureCheckStatus(t.chip, 0, 0, kFeatureTimestampsPhy0))
                    return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
                if (d.phy != 0)
                    return zvi::raise(site, ZV_ERR_ENET_BAD_PHY_NUMBER);
            }
        }
        e.ts_enable = x.ts_enable;
        return ZV_OK;
    case ZV_ENET_MOD_TS_OPTION20:
        if (ZV_status s = timestamp_checks(); ZV_ERROR_P(s))
            return s;
        if (!cap(t.chip, kCapTimestamps))
            return zvi::raise(site, ZV_ERR_CAPABILITY);
        if (!ZVI_DpsFeatureCheckStatus(t.chip, 0, 0, kFeatureTimestamps))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        e.ts_option20 = x.ts_option20;
        if (e.transparent_clock && e.ptp_fifo == ZVI_ENET_NONE16) {
            ZV_U16 fifo = ZVI_ENET_NONE16;
            if (ZV_status s = ZVI_FmuPtpChannelCreate(t.chip, &fifo); ZV_ERROR_P(s))
                return s;
            e.ptp_fifo = fifo;
        }
        return ZV_OK;
    case ZV_ENET_MOD_SHAPING_SHARE:
        if (t.g999)
            return zvi::raise(site, ZV_ERR_ENET_G999_TIME_STAMPS_MODIFICATION_IS_NOT_SUPPORTED);
        if (cap(t.chip, kCapShaping) == 1) {
            if (!t.port)
                return zvi::raise(site, ZV_ERR_ZDRV);
            if (t.port->head.flow_mode != ZV_ENET_FLOWMODE_HIERARCHICAL)
                return zvi::raise(site, ZV_ERR_CONFIG);
            /* Invariant 3. */
            t.port->shaping_sum = t.port->shaping_sum - e.shaping_share + x.shaping_share;
            e.shaping_share = x.shaping_share;
            if (x.shaping_share != 0)
                return ZVI_PsuMaxSduRegister(t.chip, e.max_sdu);
        }
        return ZV_OK;
    case ZV_ENET_MOD_LONG_PACKET:
        if (ZVI_RegistryGlobalLockAfterSysCommit())
            return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
        if (t.port_id < ZVI_PORT_XGI_FIRST)
            return zvi::raise(site, ZV_ERR_UNSUPPORTED);
        if (x.long_packet > 1)
            return zvi::raise(site, ZV_ERR_CONFIG);
        t.r.long_packet_10g = x.long_packet;
        return zvi::enet::pkt::long_packet_set_mode(t.chip, &d);
    default:
        return ZV_OK;
    }
}

} // namespace

extern "C" {

ZV_status ZVI_EnetDeviceExtendedParamModify(ZV_U32 chip, ZVI_resource_table *table, ZVI_registry_resource_entry *entry,
                                            ZV_U32 index, ZV_U32 mask, void *config)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_device_record *d = zvi::entry_record<zvi::slot::Device>(entry);
    ZVI_enet_device_record *r = zvi::enet_device(d);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const bool committed = ZVI_RegistryGlobalLockAfterSysCommit() != 0;
    if (!committed && (mask & ZV_ENET_MOD_AFTER_COMMIT))
        return zvi::raise(site, ZV_ERR_ENET_REGULAR_MODIFY_BEFORE_SYSCOMMIT);
    const ZV_U32 port_id = zvi::handle_index(d->port);
    const bool g999_type = d->type == ZVI_DEV_G999;
    ZV_device_enet_ex derived{};
    const ZV_device_enet_ex *x = nullptr;
    if (g999_type && r->enet.swapped == 0) {
        const auto *g = static_cast<const ZV_device_enet_g999 *>(config);
        const ZV_device_enet_g999_ex *gx = g->extended;
        if (!gx)
            return zvi::raise(site, ZV_ERR_EXTENDED_PARAM_IS_NULL);
        if (mask & ZV_ENET_MOD_G999_STREAM) {
            if (committed)
                return zvi::raise(site, ZV_ERR_ENET_G999_MODIFY_G999_PARAMS_AFTER_SYSCOMMIT);
            if (gx->stream_mode != 1)
                return zvi::raise(site, ZV_ERR_ENET_G999_STREAM_CONFIGURATION);
            r->enet.g999_encap = gx->enet_encap;
            if (gx->enet_encap == 0)
                r->enet.encap_default = 0;
            r->enet.stream_mode = gx->stream_mode;
            r->enet.stream_param[0] = gx->stream_param[0];
            r->enet.stream_param[1] = gx->stream_param[1];
            if (port_id <= ZVI_PORT_ENET_LAST)
                if (ZV_status s = ZVI_HwEnetSetZelwireG999Modes(d); ZV_ERROR_P(s))
                    return s;
        }
        derived.duplex = 1;
        derived.rx_flow_control = derived.tx_flow_control = 3;
        derived.if_option5 = gx->if_options;
        derived.tx_stats = gx->if_options;
        derived.rx_stats = gx->if_options;
        derived.ts_enable = gx->ts_enable;
        derived.rx_ts_type = gx->rx_ts_type;
        derived.tx_ts_type = gx->tx_ts_type;
        derived.ts_option20 = gx->ts_option20;
        derived.shaping_share = gx->shaping_share;
        x = &derived;
    } else if (g999_type) {
        return zvi::raise(site, ZV_ERR_ENET_G999_EXTENDED_PARAMS_MODIFICATION_IS_NOT_SUPPORTED);
    } else {
        x = static_cast<const ZV_device_enet *>(config)->extended;
        if (!x)
            return zvi::raise(site, ZV_ERR_EXTENDED_PARAM_IS_NULL);
    }
    const ZV_U32 cap38 = cap(chip, kCapIntsw);
    const Target t{site,
                   chip,
                   table,
                   index,
                   *r,
                   port_id <= ZVI_PORT_XGI_LAST ? zvi::enet::port_record(chip, port_id) : nullptr,
                   port_id,
                   g999_type && r->enet.swapped == 0,
                   (entry->state & ZVI_DEVICE_STATE_ENABLED) != 0};
    for (ZV_U32 bit : kOrder)
        if (mask & bit)
            if (ZV_status s = apply(t, bit, *x, cap38); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

ZV_status ZVI_EnetDeviceMainParamModify(ZV_U32 chip, ZVI_resource_table *, ZVI_registry_resource_entry *entry,
                                        ZV_U32, ZV_U32 mask, void *config)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_device_record *d = zvi::entry_record<zvi::slot::Device>(entry);
    ZVI_enet_device_record *r = zvi::enet_device(d);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* A G.999 device's configuration is its G.999 record: the PCE interface
       and the MAC option byte are the main fields it carries. */
    if (d->type == ZVI_DEV_G999 && r->enet.swapped == 0) {
        const auto *g = static_cast<const ZV_device_enet_g999 *>(config);
        if ((mask & ZV_ENET_MOD_PCE_INTERFACE) && g->pce_interface != 0)
            r->enet.pce_interface = g->pce_interface;
        if (mask & ZV_ENET_MOD_MAC_OPTION)
            r->enet.mac_option = g->mac_option;
        return ZV_OK;
    }
    const auto &c = *static_cast<const ZV_device_enet *>(config);
    if ((mask & ZV_ENET_MOD_MAX_SDU) && c.max_sdu < r->enet.max_sdu) { /* invariant 4 */
        r->enet.max_sdu = c.max_sdu;
        if (ZV_status s = ZVI_PsuMaxSduRegister(chip, c.max_sdu); ZV_ERROR_P(s))
            return s;
    }
    if (mask & ZV_ENET_MOD_SPEED) {
        const ZVI_enet_port_record *p = zvi::enet::port_record(chip, zvi::handle_index(d->port));
        if (!p || p->interface_mode != 1)
            return zvi::raise(site, ZV_ERR_ENET_BAD_INTERFACE_MODE);
        r->enet.speed = c.operating_speed;
    }
    if (mask & ZV_ENET_MOD_MAC_ADDR)
        std::memcpy(r->enet.mac, c.mac_addr, sizeof r->enet.mac);
    if (mask & ZV_ENET_MOD_MAX_TX_RATE) {
        d->rate_limit_high = c.max_tx_rate_high;
        d->rate_limit_low = c.max_tx_rate_low;
    }
    if (mask & ZV_ENET_MOD_MAC_OPTION)
        r->enet.mac_option = c.mac_option;
    return ZV_OK;
}

ZV_status ZVI_EnetDeviceModify(ZV_U32 chip, ZVI_resource_table *table, ZVI_registry_resource_entry *entry,
                               ZV_U32 index, ZV_U32 mask, void *config)
{
    if (mask & ZV_ENET_MOD_EXTENDED)
        if (ZV_status s = ZVI_EnetDeviceExtendedParamModify(chip, table, entry, index, mask, config); ZV_ERROR_P(s))
            return s;
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return ZV_OK;
    if (ZV_status s = ZVI_EnetDeviceMainParamModify(chip, table, entry, index, mask, config); ZV_ERROR_P(s))
        return s;
    return ZVI_EnetDeviceCommit(chip, table, index, 1);
}

} // extern "C"
