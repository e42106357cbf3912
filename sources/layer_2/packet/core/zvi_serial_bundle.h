/*
 * What the HDLC and Frame Relay channels ask of the multilink module for the
 * channels of its bundles: the Frame Relay channels of an MFR bundle (their
 * channel records carry the MFR flag) and the HDLC member links of a
 * multilink PPP bundle (created with a direct descriptor ring). The
 * multilink row hands this record over as its `serial_bundle` service
 * (core/system/zvi_services.h); without that row no bundle channel can
 * exist, and a call that would need one answers ZV_ERR_ZDRV.
 *
 * Every slot runs under the registry lock of the public call.
 */
#ifndef ZVI_SERIAL_BUNDLE_H
#define ZVI_SERIAL_BUNDLE_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_device_record;
struct ZVI_registry_resource_entry;
struct ZV_ch_fr;
struct ZV_stats_fr_rx;
struct ZV_stats_fr_tx;

typedef struct ZVI_serial_bundle_ops {
    /* ---- Frame Relay channels of an MFR bundle ---- */
    /* transmit create: the bundle's descriptor words (chip, IW mode, FIFO, descriptor, FTD, device, channel) */
    ZV_status (*tx_create)(ZV_U32 chip, ZV_U32 iw_mode, ZV_U32 fifo, ZV_U32 descriptor, ZV_U32 ftd,
                           struct ZVI_device_record *device, struct ZVI_channel_record *channel,
                           const struct ZV_ch_fr *config);
    /* receive create (chip, FIFO, pool bus, FIFO-offset flag, device, channel) */
    ZV_status (*rx_create)(ZV_U32 chip, ZV_U32 fifo, ZV_U32 pool_bus, ZV_U32 fifo_offset, ZV_handle device,
                           struct ZVI_device_record *record, struct ZVI_channel_record *channel,
                           const struct ZV_ch_fr *config);
    ZV_status (*rx_clear_stats)(ZV_U32 chip, struct ZVI_channel_record *channel);
    ZV_status (*rx_enable)(struct ZVI_registry_resource_entry *device, struct ZVI_channel_record *channel);
    ZV_status (*rx_disable)(ZV_U32 chip, struct ZVI_registry_resource_entry *device,
                            struct ZVI_channel_record *channel, ZV_U32 mask);
    ZV_status (*rx_delete)(ZV_U32 chip, struct ZVI_channel_record *channel);
    ZV_status (*rx_modify)(struct ZVI_channel_record *channel, ZV_U32 mask, const struct ZV_ch_fr *config);
    ZV_status (*tx_modify)(struct ZVI_channel_record *channel, ZV_U32 mask, const struct ZV_ch_fr *config);
    ZV_status (*tx_disable)(struct ZVI_channel_record *channel);
    /* the first descriptor of the channel's transmit chain (0: none) */
    ZV_U32 (*tx_first_bd)(struct ZVI_channel_record *channel);
    /* the same word rewritten: where a delete that a full FIFO interrupted leaves the chain starting */
    void (*tx_first_bd_set)(struct ZVI_channel_record *channel, ZV_U32 bd);
    /* statistics: the transmit counters at an entry's host address, the receive counters of a channel */
    ZV_status (*tx_statistics)(uintptr_t entry, struct ZV_stats_mfr_ch_fr_tx *statistics);
    ZV_status (*rx_statistics)(ZV_U32 chip, struct ZVI_channel_record *channel,
                               struct ZV_stats_mfr_ch_fr_rx *statistics);
    ZV_status (*rx_iw_gap)(struct ZVI_channel_record *channel, ZV_U8 gap);
    ZV_status (*rx_l2iwt)(struct ZVI_channel_record *channel, uintptr_t *entry);
    void (*rx_display)(struct ZVI_channel_record *channel);
    /* the bundle device record of device index `index` */
    ZV_status (*device)(ZV_U32 chip, ZV_U32 index, struct ZVI_device_record **record);
    /* ---- HDLC member links of a multilink PPP bundle ---- */
    /* the link's direct descriptor ring (create: the two arguments of the link set-up; the first
       descriptor's chip address out) */
    ZV_status (*link_ring_create)(struct ZVI_channel_record *channel, ZV_U32 a, ZV_U32 b, ZV_U32 *descriptor);
    ZV_status (*link_ring_delete)(struct ZVI_channel_record *channel, ZV_U32 a, ZV_U32 b);
    /* a deleted member link leaves its bundle's class count */
    void (*link_deleted)(ZV_U32 chip, struct ZVI_channel_record *channel);
} ZVI_serial_bundle_ops;

#ifdef __cplusplus
}

#include "core/system/zvi_modules.h"

namespace zvi::serial {

/* The multilink row's record; NULL without it. */
inline const ZVI_serial_bundle_ops *bundle_ops()
{
    const ZVI_serial_bundle_ops *ops = nullptr;
    (void)for_each_module<&ZVI_service_ops::serial_bundle>([&](const ZVI_serial_bundle_ops *o) {
        ops = o;
        return false;
    });
    return ops;
}

} // namespace zvi::serial
#endif

#endif
