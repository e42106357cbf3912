/*
 * ATM channels of G.999 streams: a multi-class Ethernet device (class 24,
 * subtype 60 or 61) whose stream carries ATM, reached directly or as the
 * owner of an FMU L2 shaping group.
 *
 * The class device is a record of the Ethernet layer; the ATM core keeps
 * beside it what its own lookups need: an ATM device record per stream
 * that has had a channel (hash lookup in the Ethernet ports' group 5, the
 * stream's class index as hash key, no VP or bypass lookup), made by the
 * first channel's create, freed with the ATM module's host arrays at driver
 * release, and refreshed from the class record by every create (a later
 * stream in the same slot keeps the key, its PHY may differ).
 *
 * A G.999 channel is allocated on the stream's main device. Its transmit
 * side is an FMU FIFO in the L2 shaping group it names (the class device's
 * transmit side has no queue of its own); its receive side is a lookup
 * entry of group 5 and the stream's RSPT entry.
 *
 * Invariants:
 *  1. A context whose device handle is a class handle is a G.999 channel;
 *     its device record is the ATM core's record of that stream.
 *  2. A G.999 transmit channel's FIFO is taken after every check of its
 *     create; its delete gives the FIFO and its place in the group back.
 */
#ifndef ZVI_ATM_G999_H
#define ZVI_ATM_G999_H

#include "layer_2/atm/core/zvi_atm_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_atm_create;
struct ZVI_atm_channel;
struct ZVI_channel_record;

/* 1 for a multi-class device handle (class 24, subtype 60 or 61). */
ZV_U32 ZVI_AtmG999Handle(ZV_handle device);

/* The ATM record of a G.999 stream; made when `make` is set and none
   exists. NULL without one (or when it cannot be made). */
ZVI_atm_device *ZVI_AtmG999Device(ZV_U32 chip, ZV_handle device, ZV_U32 make);

/* The ATM device record a channel context's device handle names: a G.999
   stream's own record (never made here), else the device table's entry of
   an ATM device kind; NULL for none. A stream's class index is no device
   table index: every reader of a context's device goes through here. */
ZVI_atm_device *ZVI_AtmDeviceOfHandle(ZV_U32 chip, ZV_handle device);

/* What the create's device step found for a G.999 device or L2 shaping
   group: the class device, the group (0xFFFFFFFF none) and the main device. */
typedef struct ZVI_atm_g999_target {
    ZV_handle device;
    ZV_handle group;
    ZV_handle main;
    ZV_U32 shaping_type; /* of the configuration; 255 none */
} ZVI_atm_g999_target;

/* The device checks of a channel on a G.999 device or L2 shaping group, in
   their order, before anything is taken.
   @return ZV_ERR_BAD_SHAPING_GROUP, ZV_ERR_CONFIG, ZV_ERR_HANDLE,
           ZV_ERR_MORE_THAN_ONE_CHANNEL_OVER_HW_SHAPING_GROUP,
           ZV_ERR_BAD_SHAPING_TYPE, ZV_ERR_ZDRV, ZV_ERR_DEVICE (no class
           table, no allocated class, a stream that carries no ATM),
           ZV_ERR_PROTOCOL, ZV_ERR_ATM_FMU_NOT_SUPPORTED (a receive channel
           timing its reassembly) */
ZV_status ZVI_AtmG999Target(ZV_handle device, ZV_U32 direction, ZV_U32 protocol, const void *config,
                            ZVI_atm_g999_target *out);

/* The FMU set-up of a G.999 transmit channel (after its TCPT): shaping type
   and copy, FIFO in the group, the channel marked fast.
   @return ZV_ERR_ZDRV (shaping types 6-9 without their record), the FMU's */
ZV_status ZVI_AtmG999TxCreate(struct ZVI_atm_create *c, const ZV_ch_aal5 *config, ZV_handle group);

/* The receive side of a new G.999 AAL5 channel: the stream's RSPT entry. */
ZV_status ZVI_AtmG999RxCreate(struct ZVI_atm_create *c);

/* 1 for a context of a G.999 channel (invariant 1). */
ZV_U32 ZVI_AtmG999Channel(const struct ZVI_atm_channel *context);

/* Transmit enable and disable of a G.999 channel: its FIFO; the disable
   flushes what the FIFO still holds. */
ZV_status ZVI_AtmG999TxEnable(ZV_handle channel);
ZV_status ZVI_AtmG999TxDisable(ZV_handle channel);
/* 1 while the channel's FIFO is not enabled. */
ZV_U32 ZVI_AtmG999TxIsDisabled(ZV_handle channel, const struct ZVI_atm_channel *context);
/* The FIFO back and the group's count down (invariant 2). */
ZV_status ZVI_AtmG999TxDelete(ZV_handle channel, struct ZVI_atm_channel *context, struct ZVI_channel_record *record);

#ifdef __cplusplus
}
#endif

#endif
