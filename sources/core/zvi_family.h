/*
 * Device and channel families: how a module serves the generic device and
 * channel calls.
 *
 * A port family serves the ports of one kind (UPI, TDI, Ethernet and
 * 10-gigabit). A device family is one kind of device (UPI ATM, TDI HDLC and Frame
 * Relay, Ethernet, multichannel, ...): the port kinds and device types it
 * creates, the size of its record and its verbs. A channel family is one
 * kind of channel: the channel types (handle subtypes) it serves and its
 * verbs. The module that owns a family lists it in its row of the module
 * table (ZVI_module_ops.families, core/system/zvi_modules.h); no file of the
 * core names a family.
 *
 *   ZV_DeviceCreate(port, phy, type)  --(port kind, type)-->  family.create
 *   ZV_DeviceEnable(device)           --record's family-->    family.enable
 *   ZV_ChannelCreate(.., type)        --type-->               family.create
 *                                     (or the device family's channel_create)
 *   ZV_ChannelEnable(channel)         --handle subtype-->     family.enable
 *
 * Invariants:
 *  1. The core resolves a key to a family once per module-table generation
 *     (ZVI_ModuleGeneration), from the rows in row order: the first row that
 *     lists a family for a key serves it. Keys are bounds-checked; a key no
 *     family serves resolves to NULL.
 *  2. A device created by a family carries it in its record's head
 *     (ZVI_device_record.family); every later call on that device goes to
 *     that family. Devices whose record is not in a device entry of the
 *     generic layer (ZMUX transparent devices, IMA groups) are found by their
 *     handle's class and subtype (handle_class, subtype_first..subtype_last).
 *  3. An empty verb gets its answer once, in the generic call; each verb's
 *     comment below says it. A key no family serves gets the call's
 *     "no such device" or "no such protocol" answer there too.
 *  4. A family's record starts with the core's head (ZVI_device_record),
 *     asserted where the family declares it; the core reads nothing past the
 *     head. Records are read through zvi::device_record<T>.
 *  5. Verbs run under the registry lock of the public call (invariant of
 *     core/zvi_registry_call.h); they never take it again.
 */
#ifndef ZVI_FAMILY_H
#define ZVI_FAMILY_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_registry_resource_entry;
struct ZVI_port_head;
struct ZVI_channel_record;
struct ZVI_qnode_record;
struct ZVI_channel_slot;
struct ZVI_channel_group;
struct ZV_data_unit;

/* Port kinds of ZV_DeviceCreate / ZV_DeviceAlloc: what the device is made on. */
typedef enum ZVI_port_kind {
    ZVI_PORT_KIND_UPI,    /* UTOPIA/POS-PHY ports 0-3 */
    ZVI_PORT_KIND_TDI,    /* TDM-interface ports 4-19 */
    ZVI_PORT_KIND_ENET,   /* Ethernet ports 20-35 */
    ZVI_PORT_KIND_XGI,    /* 10-gigabit ports 36, 37 */
    ZVI_PORT_KIND_DEVICE, /* devices made on a device (multichannel, class devices) */
    ZVI_PORT_KINDS
} ZVI_port_kind;

#define ZVI_PORT_KIND_BIT(k) (1u << (k))
#define ZVI_FAMILY_TYPES 64u /* device and channel types 0-63 */
#define ZVI_TYPE_BIT(t) ((uint64_t)1 << (t))

/* What ZV_DeviceCreate and ZV_DeviceAlloc hand a family's create or alloc.
   The generic layer has checked the port handle, the type and the entry
   index; `record` is the record it took for the entry (the family's
   record_size, head cleared or kept from an allocation), NULL where the
   family keeps its records itself (record_size 0). */
typedef struct ZVI_device_create_args {
    ZV_U32 chip;
    ZV_handle port;          /* the port (or, for ZVI_PORT_KIND_DEVICE, the parent device) */
    ZV_U32 port_id;          /* the port's identifier (0-37); the parent's index */
    ZV_U32 phy;              /* PHY as the generic layer computed it (ZMUX: 0) */
    ZV_U32 type;             /* ZV_DeviceCreate's type */
    void *config;
    struct ZVI_port_head *port_record;            /* NULL for ZVI_PORT_KIND_DEVICE */
    struct ZVI_registry_resource_entry *entry;    /* the device's entry; NULL for devices kept elsewhere */
    ZV_U32 index;                                 /* its index in the resource table; 0 without entry */
    struct ZVI_device_record *record;             /* see above */
    ZV_U32 zmux_phy;         /* ZMUX ports: the PHY and device number of the ZMUX interface */
    ZV_U32 zmux_device;
    ZV_U32 zmux_number;      /* the ZMUX module's device number of the entry */
    ZV_U32 existing;         /* 1: the entry holds a created device (Ethernet: the G.999 swap) */
    ZV_U32 g999_stream;      /* 1: ZV_G999StreamCreate of stream `stream` on the G.999 device `port` */
    ZV_U32 stream;
} ZVI_device_create_args;

/* A device as its verbs receive it: decoded once by the generic call. */
typedef struct ZVI_device_ref {
    ZV_U32 chip;
    ZV_handle handle;
    struct ZVI_registry_resource_entry *entry; /* NULL for devices the family keeps elsewhere */
    struct ZVI_device_record *record;          /* NULL where the family keeps its records itself */
} ZVI_device_ref;

/* A port family: the ports of one kind, as the generic port calls reach them.
   Port p's record is resource entry p; its module creates it (ZVI_port_head
   first) and installs its operation record (core/zvi_port.h). */
typedef struct ZVI_port_family {
    const char *name;
    ZV_U32 port_kinds; /* bit k: ZVI_PORT_KIND_BIT(k) of UPI, TDI, ENET, XGI */
    /* ZV_PortCreate / ZV_PortAlloc: chip, identifier, configuration, the port's entry; the port handle;
       empty: ZV_ERR_UNIMPLEMENTED */
    ZV_handle (*create)(ZV_U32 chip, ZV_U32 port, void *config, struct ZVI_registry_resource_entry *entry);
    ZV_handle (*alloc)(ZV_U32 chip, ZV_U32 port, void *config, struct ZVI_registry_resource_entry *entry);
    /* ZVI_PortCommit, by kind (UPI, TDI, Ethernet); and after the multilink, IMA and G.bond systems (the
       ZMUX interfaces); empty: ZV_OK */
    ZV_status (*commit)(ZV_U32 chip);
    ZV_status (*commit_after_systems)(ZV_U32 chip);
    /* ZV_PortEnable / ZV_PortDisable: handle, direction; empty: ZV_ERR_PORT */
    ZV_status (*enable)(ZV_handle port, ZV_U32 direction);
    ZV_status (*disable)(ZV_handle port, ZV_U32 direction);
    /* ZVI_PortDiscardShortFrameModeEnabled: the port's setting; empty: 0 */
    ZV_U32 (*discard_short_frame)(ZV_U32 chip, ZV_U32 port, struct ZVI_port_head *record);
    /* the packet channels' layout (ZVI_PacketPortGetLastPhy) of a port not in ZMUX mode: its transmit and
       receive PHY counts (1 for a slave side, else its highest PHY + 1); 1 when the port exists;
       empty: 0 (no port, the counts stay) */
    ZV_U32 (*packet_phys)(ZV_U32 chip, ZV_U32 port, ZV_U16 *tx, ZV_U16 *rx);
} ZVI_port_family;

/* Commit stages of ZVI_DeviceCommit, in the order the system commit runs
   them; a family commits in its stage (several families of one stage in row
   order). Between the multi-class and the TDI transparent stages the chip
   core commits the link-aggregation devices. */
typedef enum ZVI_device_commit_stage {
    ZVI_DEVICE_COMMIT_NONE,
    ZVI_DEVICE_COMMIT_UPI,
    ZVI_DEVICE_COMMIT_TDI_ATM,
    ZVI_DEVICE_COMMIT_TDI_HDLC,
    ZVI_DEVICE_COMMIT_ENET,
    ZVI_DEVICE_COMMIT_MULTI_CLASS,
    ZVI_DEVICE_COMMIT_TDI_TRANS,
    ZVI_DEVICE_COMMIT_STAGES
} ZVI_device_commit_stage;

typedef struct ZVI_device_family {
    const char *name;
    /* what it creates: bit k of port_kinds (ZVI_PORT_KIND_BIT), bit t of types (ZVI_TYPE_BIT) */
    ZV_U32 port_kinds;
    uint64_t types;
    /* devices found by handle (invariant 2): class and subtypes; class 0: none */
    ZV_U8 handle_class;
    ZV_U8 subtype_first;
    ZV_U8 subtype_last;
    ZV_U8 commit_stage;   /* ZVI_device_commit_stage */
    ZV_U32 record_size;   /* bytes of the family's device record, head first; 0: the family allocates its
                             records and sets their family itself. Where the generic layer writes a
                             kind's record past the head (the ATM head of types 0, 6, 14) it takes at
                             least that much */

    /* ZV_DeviceCreate: the new handle or the error; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_handle (*create)(const ZVI_device_create_args *a);
    /* ZV_DeviceAlloc: reserves the record before the commit; the allocation handle; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_handle (*alloc)(const ZVI_device_create_args *a);
    /* ZVI_DeviceCommit, in the family's stage; empty: ZV_OK */
    ZV_status (*commit)(ZV_U32 chip);
    /* ZV_DeviceEnable / ZV_DeviceDisable (0 rx, 1 tx, 2 both), the serial arbiter's device state included;
       empty: ZV_ERR_PORT */
    ZV_status (*enable)(const ZVI_device_ref *d, ZV_U32 direction);
    ZV_status (*disable)(const ZVI_device_ref *d, ZV_U32 direction);
    /* ZV_DeviceModify; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*modify)(const ZVI_device_ref *d, ZV_U32 flags, void *config);
    /* ZV_DeviceDelete, after the generic checks (no channel left); empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*remove)(const ZVI_device_ref *d);
    /* ZV_DeviceStatistics / ZV_DeviceStatisticsReset; empty: ZV_ERR_DEVICE */
    ZV_status (*statistics)(const ZVI_device_ref *d, void *record);
    ZV_status (*statistics_reset)(const ZVI_device_ref *d, void *record);
    /* ZV_DeviceFlush: the device's transmit queues; empty: ZV_ERR_DEVICE */
    ZV_status (*flush)(const ZVI_device_ref *d);
    /* ZVI_DevicesDisplay: the family's devices not in device entries, counted and listed; empty: none */
    void (*count)(ZV_U32 chip, ZV_U32 *allocated, ZV_U32 *initialised);
    void (*display)(ZV_U32 level, ZV_U32 chip);
    /* ZV_ChannelCreate on the device of a type whose channel family has no create of its own;
       empty: the channel family of the type creates */
    ZV_status (*channel_create)(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                                ZV_U32 direction, ZV_U32 type, void *config);
    /* ZVI_ChannelAllocate of a hierarchical channel (hierarchy, direction, the group's base, slots and
       group): the record index inside the group; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*channel_allocate)(struct ZVI_device_record *record, ZV_U32 hierarchy, ZV_U32 direction, ZV_U32 base,
                                  struct ZVI_channel_slot *slots, struct ZVI_channel_group *group, ZV_U32 *index);
    /* ZV_FeatureInit type 25, the device rate limit; empty: ZV_ERR_NOT_IMPLEMENTED */
    ZV_status (*rate_limit)(const ZVI_device_ref *d, void *config);
    /* the device's PHY as the channel layer and the queueing see it; empty: the head's PHY
       (its ZMUX PHY on a ZMUX interface) */
    ZV_U32 (*phy)(const ZVI_device_ref *d);
    /* the record a device of a family that keeps its records itself; empty: NULL */
    struct ZVI_device_record *(*record_of)(ZV_handle device);
} ZVI_device_family;

/* Flags of a channel family. */
#define ZVI_CHANNEL_FAMILY_ANY_DEVICE 0x1u /* created by the family on any device handle (host and
                                              transparent channels): the device is not looked up first */

/* What a channel verb receives: the decoded channel and its live record. */
typedef struct ZVI_channel_ref {
    ZV_U32 chip;
    ZV_handle handle;
    ZV_U32 tx;                         /* 1: a transmit channel */
    struct ZVI_channel_record *record; /* NULL where the family keeps its records itself */
} ZVI_channel_ref;

typedef struct ZVI_channel_family {
    const char *name;
    uint64_t types; /* bit t: channel type t (ZVI_TYPE_BIT) */
    ZV_U32 flags;   /* ZVI_CHANNEL_FAMILY_* */

    /* ZV_ChannelCreate: out handle, tag, device, queue node, direction, type, configuration; the
       family's status; empty: the create's not-configured answer of the type */
    ZV_status (*create)(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                        ZV_U32 type, void *config);
    /* ZV_ChannelEnable / ZV_ChannelDisable; empty: ZV_ERR_PROTOCOL */
    ZV_status (*enable)(const ZVI_channel_ref *c);
    ZV_status (*disable)(const ZVI_channel_ref *c);
    /* ZV_ChannelModify, after the generic disabled check; empty: ZV_ERR_CH_MOD_INVALID_COMMAND */
    ZV_status (*modify)(const ZVI_channel_ref *c, ZV_U32 command, void *config);
    /* ZV_ChannelDelete: the protocol's part, before the generic release; empty: ZV_ERR_PROTOCOL */
    ZV_status (*remove)(const ZVI_channel_ref *c);
    /* ZV_ChannelStatistics / ZV_ChannelStatisticsReset; empty: ZV_ERR_PROTOCOL */
    ZV_status (*statistics)(const ZVI_channel_ref *c, void *statistics);
    ZV_status (*statistics_reset)(const ZVI_channel_ref *c, ZV_U32 argument);
    /* ZV_ChannelQDepth; empty: the queue-address-table count of interworking channels */
    ZV_status (*qdepth)(const ZVI_channel_ref *c, ZV_U32 *depth);
    /* ZV_ChannelMove of a transmit channel to another device; empty: ZV_ERR_CHANNEL */
    ZV_status (*move)(const ZVI_channel_ref *c, ZV_handle destination);
    /* ZVI_ChannelIsDisabled: two words preset to 0xFFFFFFFF; non-zero: disabled; empty: 0 (enabled) */
    ZV_U32 (*is_disabled)(const ZVI_channel_ref *c, ZV_U32 *a, ZV_U32 *b);
    /* ZVI_GetL2iwtPtr of a receive channel without a table of its own: the host address of its L2IWT
       entry; empty: ZV_ERR_PROTOCOL */
    ZV_status (*l2iwt)(const ZVI_channel_ref *c, uintptr_t *entry);
    /* ZVI_ChannelSwQueueForce of a receive channel on a device with a record; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*sw_queue_force)(const ZVI_channel_ref *c, ZV_U32 argument);
    /* ZV_HostSend on a channel of the family (tags of a timestamping send); empty: the generic send by
       the data unit's type (rings, chains, the interworking and fast senders of core/host_io) */
    ZV_status (*host_send)(const ZVI_channel_ref *c, struct ZV_data_unit *du, ZV_U32 tag1, ZV_U32 tag2);
    /* ZV_HostReceive of a receive channel whose frames the family hands over itself (Ethernet and
       high-speed POS channels: from their port group's software queue; the channel's HSPI word);
       empty: ZV_ERR_ZDRV */
    ZV_status (*host_receive)(const ZVI_channel_ref *c, struct ZV_data_unit *du, ZV_U32 hspi);
    /* ZV_ChannelDelete of a channel the ledger of names says is named, before anything changes: the
       family's refusal where one of its own objects keeps the name (another channel, a CID, a
       turnaround entry); ZV_OK or empty: the name is an interworking object's, answered
       ZV_ERR_IW_CHANNEL_BOUND */
    ZV_status (*named)(const ZVI_channel_ref *c);
} ZVI_channel_family;

#ifdef __cplusplus
}

#include <span>
#include <type_traits>

namespace zvi {

/* The families, resolved from the module rows (invariant 1). */
namespace family {

/* The family of the ports of `kind`; NULL when none. */
const ZVI_port_family *port(ZV_U32 kind);
/* The port kind of identifier `id` (0-37); ZVI_PORT_KINDS for any other. */
constexpr ZV_U32 port_kind(ZV_U32 id)
{
    return id <= 3 ? ZVI_PORT_KIND_UPI : id <= 19 ? ZVI_PORT_KIND_TDI : id <= 35 ? ZVI_PORT_KIND_ENET
           : id <= 37 ? ZVI_PORT_KIND_XGI : ZVI_PORT_KINDS;
}
/* The family that creates `type` on a port of `kind`; NULL when none does. */
const ZVI_device_family *device_for_create(ZV_U32 kind, ZV_U32 type);
/* The family of a device found by handle class and subtype (invariant 2); NULL when none. */
const ZVI_device_family *device_for_handle(ZV_U32 cls, ZV_U32 subtype);
/* The family of channel type `type`; NULL when none. */
const ZVI_channel_family *channel(ZV_U32 type);
/* Every device family once, in row order. */
std::span<const ZVI_device_family *const> devices();

} // namespace family

/* A family's full record from the head the core holds (invariant 4):
       auto *e = zvi::device_record<ZVI_enet_device_record>(head); */
template <typename Record> Record *device_record(struct ZVI_device_record *head)
{
    static_assert(std::is_standard_layout_v<Record>, "a device record starts with its head");
    return reinterpret_cast<Record *>(head);
}
template <typename Record> const Record *device_record(const struct ZVI_device_record *head)
{
    static_assert(std::is_standard_layout_v<Record>, "a device record starts with its head");
    return reinterpret_cast<const Record *>(head);
}

} // namespace zvi
#endif

#endif
