/*
 * What the generic channel API and the queue nodes ask of the protocol
 * modules: the channel workers of the transparent, interworking, packet, ATM
 * and AAL modules, the queueing lookups of shaping groups and FMU state, and
 * the pieces of a queue-node create that other modules own. One position per
 * worker, in the module table's `channels` record (core/system/zvi_modules.h);
 * each comment says when the position runs and its answer when no row fills
 * it (no module of that kind on the chip: no channel, CID or pool of its kind
 * can exist). The generic call raises that answer once, under the worker's
 * name (core/zvi_object_calls.h).
 *
 * Every position runs under the registry lock held by the public call; a
 * module must not take it again.
 */
#ifndef ZVI_CHANNEL_MODULES_H
#define ZVI_CHANNEL_MODULES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_channel_block;
struct ZVI_qnode_record;
struct ZVI_registry_resource_entry;
struct ZVI_fmu_channel;
struct ZVI_device_record;

typedef struct ZVI_channel_module_ops {
    /* ---- interworking ---- */
    /* ZV_ChannelDelete of a channel holding a priority-queue count: the count given back; empty: ZV_OK */
    ZV_status (*iw_pq_counter_decrement)(ZV_U32 reference);
    /* ZV_ChannelDelete of a channel holding a WRED statistics entry: the entry back at the head of the
       chip's WRED free list; empty: ZV_OK (the chip has no WRED statistics block) */
    ZV_status (*iw_wred_entry_free)(ZV_U32 chip, ZV_U32 reference);
    /* ZV_ChannelDelete of a transmit channel, before its record goes: the channel leaves its statistics
       bundle, and `frames` it still held are taken off the bundle's queued-frame count; empty: ZV_OK */
    ZV_status (*iw_bundle_channel_delete)(ZV_handle channel, ZV_U32 frames);
    /* ZV_ChannelQDepth of a Tx channel counted by its queue-address-table entry; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*iw_qat_counter_get)(ZV_U32 chip, ZV_handle channel, ZV_U32 *depth);
    /* ZV_ChannelStatistics of a flow-aggregation handle (classes 13, 14): the aggregation's output
       handle; empty: ZV_ERR_HANDLE (no aggregation exists) */
    ZV_status (*iw_flow_agg_output)(ZV_handle aggregation, ZV_handle *output);
    /* ZV_QNodeCreate of the IW logging queue: test (check) and set bits of the chip's IW mode word;
       empty: 0 / nothing kept */
    ZV_U32 (*iw_modes_check)(ZV_U32 chip, ZV_U32 bits);
    void (*iw_modes_set)(ZV_U32 chip, ZV_U32 bits);
    /* ZV_QNodeCreate of an IW overflow queue: the node and its pool's type into the chip's IW
       overflow record; empty: nothing kept */
    void (*iw_overflow_set)(ZV_U32 chip, struct ZVI_qnode_record *node, ZV_U32 pool_type);

    /* ---- packet channels ---- */
    /* ZVI_ChannelDeviceHandle of a multichannel device (types 10, 11): chip, index, kind;
       empty: ZV_ERR_DEVICE */
    ZV_handle (*mch_device_handle)(ZV_U32 chip, ZV_U32 index, ZV_U32 kind);
    /* ZVI_GetSecL2Protocol: 1 when the packet channel runs over a shaping group; empty: 0 */
    ZV_U32 (*over_shaping_group)(ZV_handle channel);
    /* ZVI_GetSecL2Protocol: 1 when the UPI port runs mode 2 with its first characteristic's bit 18;
       empty: 0 */
    ZV_U32 (*upi_secondary_l2)(ZV_U32 chip, ZV_U32 port);
    /* ZV_QNodeCreate with option bit 9: the FIFO of the HSPI buffer-pool binding into the node;
       empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*hspi_qnode_fbp_set)(ZV_U32 chip, struct ZVI_qnode_record *node, ZV_U32 option);
    /* ZVI_PktChannelEnable, the packet channels' enable: the Ethernet enable (receive channels, and the
       protocol part of a fast channel's, HDLC ones included) and the Frame Relay receive enable;
       empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*enet_channel_enable)(ZV_handle channel);
    ZV_status (*fr_channel_enable)(ZV_handle channel);
    /* ZVI_PktChannelEnable of a Frame Relay channel of an MFR bundle: clears its group descriptor's
       stop; empty: ZV_ERR_UNIMPLEMENTED (no bundle channel can exist) */
    ZV_status (*mfr_tx_channel_clear_gchd)(struct ZVI_channel_record *record);

    /* ---- ATM core and adaptation ---- */
    /* ZV_ChannelModify of an enabled channel: the forced disable; empty: ZV_ERR_CH_NOT_DISABLED */
    ZV_status (*atm_brute_force_disable)(ZV_handle channel, struct ZVI_channel_record *record);
    /* ZV_ChannelStatus item 3: the transmit underrun indication; empty: 0 */
    ZV_U32 (*atm_tx_underrun)(ZV_handle channel, struct ZVI_channel_record *record);
    /* ZV_QNodeStatus items 1 and 2: the sixteen u16 values of the ATM record's buffer-count entry
       `index`; empty: ZV_ERR_CONFIG (the chip has no ATM record) */
    ZV_status (*atm_qnode_counts)(ZV_U32 chip, ZV_U32 index, ZV_U16 *values);
    /* ZV_ChannelQDepth / ZV_ChannelMaxQDepth of AAL2 CID handles (classes 6 and 8);
       empty: ZV_ERR_HANDLE (no CID exists) */
    ZV_status (*aal2_qdepth)(ZV_handle cid, ZV_U32 *depth);
    ZV_status (*aal2_max_qdepth)(ZV_handle cid, ZV_U32 *depth);
    /* ZV_QNodeCreate of a CES queue: chip, handle, the node, configuration; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*ces_qnode_create)(ZV_U32 chip, ZV_handle node, struct ZVI_qnode_record *record, void *config);
    /* ZVI_ChannelDeviceHandle: the subtype of IMA devices (the chip's IMA record); empty: 0 */
    ZV_U32 (*ima_device_subtype)(ZV_U32 chip);

    /* ---- multilink and bonding ---- */
    /* ZVI_ChannelDeviceHandle of a multilink Frame Relay bundle device (type 12); empty: ZV_ERR_DEVICE */
    ZV_handle (*mfr_device_handle)(ZV_U32 chip, ZV_U32 index);
    /* ZVI_ChannelDeviceHandle: the G.bond function record's group kind; empty: 0 */
    ZV_U32 (*bonding_group_kind)(ZV_U32 chip);

    /* ---- queueing ---- */
    /* ZV_ChannelCreate over a shaping group: the L2 group's owning device; empty: ZV_ERR_HANDLE
       (no shaping group exists) */
    ZV_status (*fmu_l2_group_device)(ZV_handle group, ZV_handle *device);
    /* ZV_ChannelStatus item 4: the channel's FMU information into out; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*fmu_hw_info)(ZV_U32 chip, ZV_handle channel, ZV_U32 *out);
    /* ZV_QNodeStatus of a hierarchical queue: the FMU L3 counter and L3 index of a buffer pool;
       empty: ZV_OK with counter 0 and index 255 */
    ZV_status (*fmu_fbp_l3_counter)(ZV_U32 chip, ZV_handle pool, ZV_U32 *counter, ZV_U32 *l3);

    /* ---- what the FMU's channel set-up asks of the packet and ATM modules, whose contexts carry the
       FMU's part (ZVI_fmu_channel) ---- */
    /* hierarchical channel set-up: mode 3 sets bit 5 (over a shaping group) of the packet (HDLC,
       Ethernet) or ATM context's FMU mode word; empty: nothing kept (no such channel can exist) */
    void (*pkt_fmu_mode_set)(struct ZVI_fmu_channel *context, ZV_U32 mode);
    void (*atm_fmu_mode_set)(struct ZVI_fmu_channel *context, ZV_U32 mode);
    /* then value << 4 ORed into the same word: 1 hardware FIFO, 0 software descriptor; empty: nothing kept */
    void (*pkt_fmu_channel_mode_set)(struct ZVI_fmu_channel *context, ZV_U32 value);
    void (*atm_fmu_channel_mode_set)(struct ZVI_fmu_channel *context, ZV_U32 value);
    /* a channel of a software-mode L2 group: its FTD set up on a software descriptor (the context's
       descriptor word); group, shaping type, slot, chip, device value, channel, context, descriptor
       byte, FTD argument, device, shaping parameters; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*pkt_channel_ftd_init)(ZV_handle group, ZV_U8 type, ZV_U8 slot, ZV_U32 chip, ZV_U32 device_value,
                                      ZV_handle channel, struct ZVI_fmu_channel *context, ZV_U8 descriptor_byte,
                                      void *ftd_argument, struct ZVI_device_record *device, const void *params);
    /* hierarchical channel set-up: 1 when the chip's L2PI is in use (capability 85 readable and
       non-zero); empty: 0 */
    ZV_U32 (*l2pi_used)(ZV_U32 chip);
    /* and, on an enabled device, its L2PI transmit status: device, interface mode, second value,
       the device's third L2PI byte, 0; empty: ZV_OK (no L2PI to program) */
    ZV_status (*l2pi_tx_status_set)(struct ZVI_device_record *device, ZV_U32 if_mode, ZV_U32 second, ZV_U32 byte,
                                    ZV_U32 zero);
} ZVI_channel_module_ops;

#ifdef __cplusplus
}
#endif

#endif
