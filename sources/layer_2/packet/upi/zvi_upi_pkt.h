/*
 * Packet devices on UTOPIA/POS-PHY ports: POS devices (HDLC, type 1, and
 * Frame Relay, type 9) on ports of modes 1 and 5, high-speed POS devices
 * (type 4) on ports of mode 2, one per PHY, and the packet commit of every
 * packet UPI port. Their record is the serial device the HDLC and Frame
 * Relay channels read, followed by the UPI hardware part and the device's
 * own configuration; the families of this packet row create them (the UPI
 * port code reaches them through the row's services).
 *
 *   ZV_DeviceCreate --(UPI, 1 or 9)--> ZVI_DeviceCreatePos --> ZVI_DeviceCreateUpiHdlc / ZVI_DeviceCreateUpiFR
 *                   --(UPI, 4)-------> ZVI_DeviceCreateUpiHspi
 *   ZV_DeviceModify --> ZVI_DeviceModifyUpiHdlc, ZVI_DeviceModifyUpiFR, ZVI_DeviceModifyUpiHsPOS
 *   ZV_PortEnable (transmit) --> the enhanced-QoS enable (ZVI_DeviceEnableUpiHdlc)
 *   ZV_FeatureInit type 25 --> ZVI_FeatureInitUpiHdlcRateLimit
 *   ZV_DeviceStatistics(Reset) --> ZVI_UpiHdlcStatistics, ZVI_UpiFrStatistics (and high-speed POS:
 *                                  layer_2/packet/hspos)
 *   ZV_SysCommit (UPI device commit) --> ZVI_DeviceCommitUpiPkt --> ZVI_DeviceCommitUpiFR
 *   ZV_HostReceive (high-speed POS receive channel) --> ZVI_HsposInfoByChannelGet
 *
 * Port groups: POS and Frame Relay devices of UPI port n are in packet port
 * group n + 5, high-speed POS devices in n + 18 (copied over n + 5 at the
 * commit). A device's chip counters are those of its PHY in its group.
 *
 * Invariants:
 *  1. Every check of a create's configuration runs before a record is
 *     taken; a create that fails later gives a record it allocated back and
 *     empties the slot, and leaves a record it reused in the slot, reserved
 *     as it was: the slot never names a released record.
 *  2. A modify that fails on a bit keeps the bits applied before it.
 *  3. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_UPI_PKT_H
#define ZVI_UPI_PKT_H

#include <stdint.h>

#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "zdrv_data_unit.h"
#include "zdrv_upi_devices.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_registry_resource_entry;

#define ZVI_UPI_PKT_GROUP_FIRST 5u   /* POS and Frame Relay devices: UPI port + 5 */
#define ZVI_UPI_HSPOS_GROUP_FIRST 18u /* high-speed POS devices: UPI port + 18 */
#define ZVI_UPI_HSPOS_SUBTYPE_BASE 18u
#define ZVI_UPI_HSPOS_MIXED_KIND 0x12u       /* the mixed-flow FMU device of a single-PHY transmit side */
#define ZVI_UPI_HSPOS_MIXED_KIND_MULTI 0x13u /* and of a multi-PHY one */

typedef struct ZVI_upi_pkt_device {
    ZVI_serial_device serial;  /* what the channels read (head first) */
    ZVI_upi_device_part part;  /* what the UPI hardware reads */
    ZV_U32 tx_param;
    ZV_U32 tx_bit_rate;
    ZV_U32 rx_word;            /* 0 */
    ZV_U32 rx_param;
    ZV_U8 tx_slave_address;
    ZV_U8 rx_slave_address;
    ZV_U8 hdlc_option;
    ZV_U8 port_byte;           /* the port's transmit-queue fast flag at create */
    ZV_U8 zmux;                /* 1: the device sits on a ZMUX interface */
    /* enhanced QoS and the rate limit (HDLC) */
    ZV_U32 class_value;        /* its low byte is the priority byte */
    ZV_U32 second_rate;
    ZV_U8 eqos_enabled;        /* 1 once the enhanced-QoS enable ran */
    /* Frame Relay */
    ZV_U8 operation_mode;
    /* high-speed POS */
    ZV_U8 tx_option;
    ZV_U8 tx_option_half;      /* tx_option / 2 + 1 */
    ZV_U16 queue_params[8];
    ZV_U16 rx_value;
    void *rx_table;
    void *tx_table;
    ZV_U8 sw_rate;             /* 1 when sw_rate_mode is not 1 */
    ZV_U16 mixed_max_sdu;
    ZV_U16 mixed_weight;       /* the weight this device added to its port's mixed-flow total */
    ZV_U8 mixed_flow;          /* 1: every queue parameter 0 (mixed flow) */
    ZV_U8 tq_mode_byte;        /* the port's transmit-queue mode byte at create */
    /* the values the high-speed POS commit places in the receive and transmit entries */
    ZV_U8 hash_byte;           /* 2: the device gets a receive hash */
    ZV_U8 rate_byte;           /* receive control bits 20 and up */
    ZV_U32 mode_word;          /* 1: receive control bit 22 */
    ZV_U8 tx_value;            /* transmit control bits 15-8 */
    ZV_U8 tcpt_base_bit;       /* 1: bit 0 of the transmit entry's base word (needs firmware feature 170) */
    uintptr_t rx_hash_host;    /* the receive hash the commit took; 0 none */
} ZVI_upi_pkt_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_upi_pkt_device, serial) == 0, "the serial device, and so the head, comes first");
#endif

/* ---- creates (zvi_upi_pos.cpp, zvi_upi_fr.cpp, zvi_upi_hspos.cpp) ---------------- */

/* The POS creator of a PHY: type 1 (HDLC) or 9 (Frame Relay); the handle
   class 4, subtype port + 5, index `index`.
   @return ZV_ERR_CONFIG, ZV_ERR_SINGLE_FLOW_CANNOT_USE_TQ_DEMAND, ZV_ERR_ZDRV,
           the Frame Relay create's refusals, the services' failures (invariant 1) */
ZV_handle ZVI_DeviceCreatePos(ZV_handle port, ZV_U32 phy, ZV_U32 phy_index, ZV_U32 type, const void *config,
                              ZVI_upi_port_record *port_record, ZV_U32 index,
                              struct ZVI_registry_resource_entry *entry, ZVI_upi_pkt_device **out);
/* A POS (HDLC) device of a per-PHY port's PHY: create 0 makes and fills the
   record as the POS creator does (*record; hung on no slot: the per-PHY
   devices keep it), 1 finishes its creation (queue types, cleared counters).
   @return the POS creator's refusals (nothing kept), ZV_ERR_DEVICE_NOT_CREATED, ZV_ERR_ZDRV */
ZV_status ZVI_UpiPerPhyPos(ZV_handle port, ZV_U32 phy, const void *config, struct ZVI_device_record **record,
                           ZV_U32 create);
/* The HDLC part: the record (reused when the slot keeps one of this
   family, else allocated) filled from the configuration.
   @return ZV_ERR_CONFIG for a flow mode above 1 (nothing taken); ZV_ERR_ZDRV */
ZV_status ZVI_DeviceCreateUpiHdlc(struct ZVI_registry_resource_entry *entry, const ZV_device_upi_pos *config,
                                  ZVI_upi_pkt_device **out);
/* The Frame Relay part, on port group `group`, the port's mode byte.
   @return ZV_ERR_FRCH_OPMODE_INVALID, ZV_ERR_FRCH_HEADER_TYPE_INVALID,
           ZV_ERR_FR_N_DLCI_INVALID, ZV_ERR_BAD_LOOKUP_MODE,
           ZV_ERR_FR_MAX_SDU_TOO_LARGE, ZV_ERR_FR_RX_QUEUE (all before a
           record is taken), ZV_ERR_ZDRV, the hash note's failure */
ZV_status ZVI_DeviceCreateUpiFR(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 group,
                                const ZV_device_upi_fr *config, ZVI_upi_pkt_device **out, ZV_U8 port_mode);
/* A high-speed POS device of a mode-2 port in the record the generic
   creator took: class 4, subtype port + 18, index 107 + 288 x port + PHY.
   @return ZV_ERR_DEVICE (type), ZV_ERR_CONFIG (a weight the port cannot
           take), ZV_ERR_UPI_DEVICE_CHANNELS_WORK_ONLY_WITH_MIXED_SHAPING, the
           services' failures; a failed mixed-flow set-up takes its weight
           back out of the port's total */
ZV_handle ZVI_DeviceCreateUpiHspi(ZV_handle port, ZV_U32 phy, const ZV_device_upi_hspos *config,
                                  ZVI_upi_pkt_device *record, ZVI_upi_port_record *port_record, ZV_U32 subtype_base,
                                  ZV_U32 type);

/* Driver release, before the device records go: the FMU records hung on
   the UPI packet devices (high-speed POS devices by the mixed-flow set-up,
   POS and Frame Relay devices of a fast-mode port by the commit's FIFO
   allocation), and the read positions of the high-speed POS ports' software
   receive queues. */
void ZVI_UpiHsposDevicesRelease(ZV_U32 chip);

/* ---- modify, enable, rate limit ------------------------------------------------- */

/* @return ZV_ERR_UNIMPLEMENTED (bits of ZV_UPI_POS_MOD_REFUSED), ZV_ERR_DEVICE
           (statistics and receive values of a bonding link), ZV_ERR_CONFIG,
           the rate modify's failures */
ZV_status ZVI_DeviceModifyUpiHdlc(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 mask,
                                  const ZV_device_upi_pos *config);
/* @return ZV_ERR_DEVICE_NOT_DISABLED (bits above 0xFFFF on an enabled
           device), ZV_ERR_CHANNEL_NOT_DELETED, ZV_ERR_FR_CRCTYPE,
           ZV_ERR_FR_RX_QUEUE, ZV_ERR_FR_MAX_SDU_TOO_LARGE,
           ZV_ERR_FRCH_OPMODE_INVALID, ZV_ERR_BAD_LOOKUP_MODE,
           ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED, ZV_ERR_FR_N_DLCI_INVALID,
           ZV_ERR_CONFIG, the receive table's rewrite failure */
ZV_status ZVI_DeviceModifyUpiFR(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 mask,
                                const ZV_device_upi_fr *config);
/* @return ZV_ERR_UNIMPLEMENTED (bits of ZV_UPI_HSPOS_MOD_REFUSED), ZV_ERR_CONFIG,
           the transmit entry's failures */
ZV_status ZVI_DeviceModifyUpiHsPOS(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 mask,
                                   const ZV_device_upi_hspos *config);
/* The enhanced-QoS start of an HDLC device (ZV_OK without enhanced QoS).
   @return ZV_ERR_DEVICE_ALREADY_ENABLED, ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED,
           ZV_ERR_ZDRV (no transmit PHY table), the shaping word's failures */
ZV_status ZVI_DeviceEnableUpiHdlc(ZV_U32 chip, struct ZVI_registry_resource_entry *entry);
/* ZV_FeatureInit type 25 on an HDLC device.
   @return ZV_ERR_ZDRV, ZV_ERR_UPI_SLOW_PHY_FEATURE_NOT_INITIALIZED,
           ZV_ERR_DEVICE_CHANNELS_EXIST, ZV_ERR_CONFIG, the shaping word's
           and the bonding rate hook's failures */
ZV_status ZVI_FeatureInitUpiHdlcRateLimit(ZV_U32 chip, struct ZVI_registry_resource_entry *entry,
                                          ZVI_upi_pkt_device *device, const ZV_feature_sw_phy_rate_limit *config);

/* ---- statistics ---------------------------------------------------------------- */

/* The counters of the device's PHY entries added into the caller's record
   (16- and 32-bit widening), then the serial arbiter's (not on a ZMUX
   interface). rx_err_phy is fed by no chip counter: it stays as passed.
   @return ZV_ERR_STATISTICS for a NULL record, ZV_ERR_DEVICE for a bonding
           link (HDLC), ZV_ERR_ZDRV without the entries the flags ask for */
ZV_status ZVI_UpiHdlcStatistics(ZV_handle device, ZV_stats_upi_hdlc *statistics);
ZV_status ZVI_UpiFrStatistics(ZV_handle device, ZV_stats_pos_fr *statistics);
/* The chip's and the serial arbiter's counters cleared, the record (when
   given) zeroed. @return ZV_ERR_DEVICE (bonding link), ZV_ERR_ZDRV */
ZV_status ZVI_UpiHdlcStatisticsReset(ZV_handle device, ZV_stats_upi_hdlc *statistics);
ZV_status ZVI_UpiFrStatisticsReset(ZV_handle device, ZV_stats_pos_fr *statistics);

/* ---- commits -------------------------------------------------------------------- */

/* A Frame Relay device's lookup at the commit (the group's hash, none, or
   its direct table of n_dlci u16 on virtual bus 12, zeroed), then its RGPT.
   @return ZV_ERR_FR_DLCI_LOOKUP_ALLOCATION, the RGPT's failure */
ZV_status ZVI_DeviceCommitUpiFR(ZV_U32 chip, ZVI_upi_pkt_device *device, ZVI_port_group *group, ZV_U32 phy);
/* The lookup part alone. @return ZV_ERR_FR_DLCI_LOOKUP_ALLOCATION */
ZV_status ZVI_UpiFrLookupSetup(ZV_U32 chip, ZVI_upi_pkt_device *device);
/* A ZMUX HDLC or Frame Relay device entering its line's lookup entry (at
   the commit, or at its create after it): a Frame Relay device's lookup as
   at the commit (the port group's DLCI hash description for hash lookup),
   then the packet set-up with its device number in its port's packet group
   (ZVI_PktDeviceSetup: the global TCPT entry, a Frame Relay device's RGPT).
   @return ZV_ERR_ZDRV (no such device or group), the set-up's failures */
ZV_status ZVI_UpiPktZmuxDeviceSetup(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 number);
/* The packet commit of a UPI port: a global TCPT entry per transmitting
   PHY's device (ATM devices too on a bonding-group port), then its Frame
   Relay devices; stops at the first error.
   @return ZV_ERR_PKT_GLOBAL_TCPT_UNAVAILABLE, ZV_ERR_ZDRV, the creates' */
ZV_status ZVI_DeviceCommitUpiPkt(ZV_U32 chip, ZVI_upi_port_record *port_record, ZV_U32 tx_highest,
                                 ZV_U32 rx_highest, ZV_U32 first_slot, ZV_U32 port);

/* ---- host receive ---------------------------------------------------------------- */

/* A frame of a high-speed POS receive channel from its port group's
   software receive queue.
   @return ZV_ERR_DEVICE, ZV_ERR_ZDRV, the queue's statuses */
ZV_status ZVI_HsposInfoByChannelGet(ZV_handle channel, ZV_data_unit *du, ZV_handle qnode,
                                    struct ZVI_channel_record *record);

/* ---- what the row hands over ------------------------------------------------------- */

/* The device families: POS (types 1, 9) and high-speed POS (type 4) on UPI ports. */
extern const ZVI_device_family ZVI_UpiPosFamily;
extern const ZVI_device_family ZVI_UpiHsposFamily;

/* The full record of a device head of these families; NULL for another. */
ZVI_upi_pkt_device *ZVI_UpiPktDevice(struct ZVI_device_record *head);
/* The sa.upi_device_cfu operation of POS, Frame Relay and HS-POS devices: the
   transmit rate and the statistics bytes their creates and modifies keep.
   0 for a device of another family. */
ZV_U32 ZVI_UpiPktDeviceCfu(const struct ZVI_device_record *device, ZVI_upi_device_cfu *values);
/* The services of the row (core/system/zvi_services.h). */
ZVI_upi_device_part *ZVI_UpiPktDevicePart(struct ZVI_device_record *device);
ZV_status ZVI_UpiPktCommitPort(ZV_U32 chip, ZV_U32 port, ZV_U32 tx_span, ZV_U32 rx_span, ZV_U32 first_slot);
ZV_status ZVI_UpiPosTxEnable(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
/* The transmit enable of a per-PHY port's POS device: a multi-flow device runs
   its enhanced-QoS enable or starts from a clear TPT entry; a single-flow
   device needs its transmit channel.
   @return ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED, ZVI_DeviceEnableUpiHdlc's, ZVI_TptClear's */
ZV_status ZVI_UpiPerPhyPosTxEnable(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
ZV_U32 ZVI_UpiFrRangeLookup(const struct ZVI_device_record *device);
/* The DLCI lookup mode of a Frame Relay device (what its ZMUX lookup entry
   carries in bits 15-8 once enabled); 0 for other devices. */
ZV_U32 ZVI_UpiFrLookupByte(const struct ZVI_device_record *device);
/* A transmitting multi-flow POS device's transmit-queue types from its configuration. */
ZV_status ZVI_UpiPktTqTypeCopy(struct ZVI_device_record *device, void *config, ZV_U32 type);

#ifdef __cplusplus
}

namespace zvi::upi_pkt {

/* The record a POS create fills (invariant 1): the slot's own when it keeps
   one of the POS family (reused set), else a new one, the slot reserved with
   it; cleared, its channel words none. NULL without host memory. */
ZVI_upi_pkt_device *take(ZVI_registry_resource_entry &entry, bool &reused);
/* After a failed create: a new record freed and the slot emptied; a reused
   one left in the slot. */
void give_back(ZVI_registry_resource_entry &entry, ZVI_upi_pkt_device *device, bool reused);

/* The device's PHY index in its group's tables: its ZMUX PHY on a ZMUX interface, else its PHY. */
inline ZV_U32 phy_index(const ZVI_upi_pkt_device &d)
{
    return d.zmux ? d.serial.head.zmux_phy : d.serial.head.phy & 0xFFFFu;
}
} // namespace zvi::upi_pkt
#endif

#endif
