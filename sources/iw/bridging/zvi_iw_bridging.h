/*
 * Bridging systems and bridge ports: the host records.
 *
 * A bridging system (interworking system of type 1, VLAN-unaware, or 2,
 * VLAN-aware) forwards by its forwarding hash and its member-set hash, both
 * in chip memory on virtual bus 21. Its entry in the chip's table of
 * bridging systems holds the bridging part (ZVI_iw_bridging) that the hash
 * code reads, and the system's pool of bridge-port records.
 *
 * Invariants:
 *  1. `fdb_hash` is 0 when the system has no forwarding hash (size code
 *     0xFF), else the chip address of bucket 0 (16-byte aligned) OR the size
 *     code in bits 3-0; `member_set_hash` likewise with its own size code.
 *  2. A bridge port's `mac_count` is the number of forwarding entries behind
 *     the port; the MAC-address operations keep it at or below
 *     `max_mac_addresses`, and the MAC-limit bit of the port's counter entry
 *     in chip memory is set exactly while the two are equal.
 */
#ifndef ZVI_IW_BRIDGING_H
#define ZVI_IW_BRIDGING_H

#include <stdint.h>

#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_NO_HASH 0xFFu
#define ZVI_IW_HASH_CODE_MASK 0xFu

/* A bridge port's record in its system's pool (64 bytes of host memory). */
typedef struct ZVI_iw_bport_entry {
    ZV_U32 next_free;
    ZV_U32 ht_mc_mode;       /* packed reserved-multicast actions (ZVI_IwPortSetHtMcTable) */
    ZV_U16 stag_etype;       /* S-tag Ethernet type (ZVI_IwPortStagVlanEtypeSet) */
    ZV_U16 spare;
    void *member_list;       /* head of the port's member-set list */
    ZV_U8 learning;
    ZV_U8 bport_option_a;
    ZV_U8 bport_option_b;
    ZV_U16 default_vlan;
    ZV_U8 bport_option_c;
    ZV_U16 port_group;
    ZV_U16 mac_count;        /* forwarding entries behind the port */
    ZV_U16 max_mac_addresses;
    ZV_U8 group_filter_mode;
    ZV_U8 bport_option_d;
    ZV_U8 bport_option_e;
    ZV_U8 bport_option_f;
    ZV_U8 bport_option_g;
    ZV_U8 vlan_tunnel;
    ZV_U8 bport_option_i;
    ZV_U8 flags;             /* bit 0 bport_flag, bits 5-2 parsing_mode */
    ZV_U8 bport_option_h;
    ZV_U8 oam_flags;         /* bit 0: OAM parameters applied */
    void *oam[3];            /* with the Ethernet OAM module: 8 bytes, then two sets of eight u16 use counts */
    ZV_U8 log;
    ZV_U8 lpm;
} ZVI_iw_bport_entry;

/* The system's pool of bridge-port records. */
typedef struct ZVI_iw_bport_pool {
    ZV_U32 initialised;
    ZV_S32 head; /* -1 when empty */
    ZV_S32 tail;
    ZV_U16 capacity;
    ZV_U16 count;
    ZVI_iw_bport_entry *ports;
} ZVI_iw_bport_pool;

/* The bridging part of a bridging system entry. */
typedef struct ZVI_iw_bridging {
    ZVI_iw_system_entry head;  /* created flag, receive lists, build callback */
    ZV_U8 fdb_size_code;       /* 0xFF: no forwarding hash */
    ZV_U8 member_set_size_code; /* 0xFF: no member-set hash */
    ZV_U8 learning;
    ZV_U8 learning_mode;
    ZV_U8 vlan_aware;          /* 1 for type-2 systems */
    ZV_U8 vlan_aware_option;
    ZV_U8 classification_mode;
    ZV_U8 learning_int_mode;
    ZV_U8 gap_size;
    ZV_U8 option_short;
    ZV_U16 max_flows;
    ZV_U16 classifier_type;
    ZV_U16 learning_int_rate;
    ZV_U32 tag;
    ZV_U32 learning_queue_size;
    ZV_U32 *port_tx_table;     /* type-1 systems with learning */
    ZV_U32 port_tx_words;      /* words of port_tx_table */
    uintptr_t learning_ring;   /* host address of the first ring entry */
    uintptr_t learning_read;   /* host address of the read position */
    ZV_U32 option_word;
    ZV_U32 max_bridge_ports;
    ZV_U32 cleared[2];
    void *vlan_table;
    ZV_U32 max_class_rules;
    ZV_U32 fdb_hash;           /* chip address of bucket 0 | size code, 0 when none */
    ZV_U32 member_set_hash;    /* chip address of bucket 0, 0 when none */
    ZV_U16 vlan_etype;
    ZV_U32 s_tag;
    ZV_U8 log;
    ZV_U8 lpm;
    ZV_U32 lpm_table;
    ZV_U32 walks;              /* rule searches running callbacks: the system cannot be deleted */
    ZV_U8 dfc_area[64];
    ZVI_dfc_filter_block dfc;  /* the system's DFC: class filters, DFCT, EMC hash */
    ZVI_iw_bport_pool bports;
} ZVI_iw_bridging;

/* A bridging system entry of the chip's table: its general flow block, its
   class block, then the bridging part. */
typedef struct ZVI_iw_bridging_system {
    ZVI_iw_general_flow_block flows;
    ZVI_iw_class_block classes;
    ZVI_iw_bridging bridging;
} ZVI_iw_bridging_system;

/* A VLAN's record of the VLAN table (20 bytes on a 32-bit host). */
struct ZV_iw_member_entry;
typedef struct ZVI_iw_vlan_record {
    ZV_U32 words[4];
    struct ZV_iw_member_entry *members; /* the VLAN's member list (bridge ports) */
} ZVI_iw_vlan_record;
#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(sizeof(ZVI_iw_vlan_record) == 20, "VLAN record on a 32-bit host");
#endif

#define ZVI_IW_BRIDGING_VLANS 4096u
#define ZVI_IW_BRIDGING_VLAN_RECORD sizeof(ZVI_iw_vlan_record) /* bytes per VLAN record of the VLAN table */
#define ZVI_IW_LEARNING_VBUS 18u
#define ZVI_IW_LEARNING_ENTRY 16u
#define ZVI_IW_LEARNING_TABLE_ENTRY 8u
#define ZVI_IW_MACLOOKUP_ENTRY 64u
#define ZVI_IW_DEFAULT_VLAN_ETYPE 0x8100u
#define ZVI_IW_S_TAG_REQUEST 0x80000000u /* vlan_tag_type bit 31 */
#define ZVI_IW_BRIDGING_CLASSIFIER_DFC 4u /* classifier type recorded for DFC class filters */

/* Size of a bridging system entry (the interworking module sizes the table
   of bridging systems with it). */
ZV_U32 ZVI_IwBridgePropSize(void);

/* Creates a bridging system of type 1 or 2 (registry lock held, features
   checked): takes an index, fills the entry and the MACLOOKUP entry,
   allocates the hashes and the learning ring. *handle gets the new handle.
   A refused create gives everything back: index (to the head of the pool),
   hashes, ring, port transmit table, flow and class arrays, and the
   MACLOOKUP and learning-table entries as they were; a VLAN table made for
   the index stays with it. */
ZV_status ZVI_IwBridgeSystemCreate(ZV_handle *handle, ZV_U32 chip, ZV_U32 type, const ZV_iw_sys_bridging *config);

/* What a delete of a created bridging system releases, after checking that
   both hashes are empty (nothing released when one is not).
   @return ZV_ERR_IW_SYSTEM_NOT_EMPTY when a hash holds an entry */
ZV_status ZVI_IwBridgeSystemRelease(ZV_U32 chip, ZV_handle system);

/* Lays out the general flow block with `capacity` flows.
   @return ZV_ERR_BRIDGEPATH_REG_ALLOC_FAILED / ZV_ERR_BRIDGE_REG_ALLOC_FAILED
           without host memory (nothing kept) */
ZV_status ZVI_IwBridgeFlowInitialize(ZVI_iw_general_flow_block *block, ZV_U32 capacity);
/* Frees the flow block's arrays. */
void ZVI_IwBridgeFlowRelease(ZVI_iw_general_flow_block *block);

/* Lays out the system's bridge-port pool of `capacity` records.
   @return ZV_ERR_BPORT_REG_ALLOC_FAILED without host memory (nothing kept)
   @return ZV_ERR_HANDLE for a system the chip does not have */
ZV_status ZVI_IwBPortInitialize(ZV_handle system, ZV_U32 capacity);
/* Frees the bridge-port pool's records. */
void ZVI_IwBPortRelease(ZV_handle system);

/* The chip's learning table: one 8-byte entry per bridging system on virtual
   bus 18, cleared, recorded in the base block; nothing without bridging
   systems.
   @return ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION when chip memory runs out
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without the interworking record */
ZV_status ZVI_IwLearningQueueAlloc(ZV_U32 chip);

/* The build callback of bridging systems.
   @return ZV_ERR_UNIMPLEMENTED when the system has scheduled flows or asks
           for classifier builds (not built yet) */
ZV_status ZVI_CreateBridgingFeatures(ZV_handle system);

/* ZV_OK when the hash holds no entry (or there is none: code 255).
   @return ZV_ERR_IW_SYSTEM_NOT_EMPTY at the first bucket that holds one */
ZV_status ZVI_IwCheckForwardingHash(ZV_U32 chip, ZV_handle system);
ZV_status ZVI_IwCheckMembersetHash(ZV_U32 chip, ZV_handle system);

/* Frees the learning ring of a system with learning, entry by entry. A
   ring whose links the firmware could have corrupted is checked first
   (ZVI_IwLearningRingCheck): a broken one is left as it is, its error
   raised, and the call answers ZV_OK so that the system still deletes.
   @return the first free failure */
ZV_status ZVI_FreeLearningQueue(ZV_U32 chip, ZV_handle system);

/* The links of a learning ring are in chip memory, where the firmware sets
   the valid bit of the same words: ZV_OK when the ring from its first entry
   is whole (its entries inside the learning bus, the link of the last one
   back on the first, none met before it) and the read position is one of
   its entries.
   @return ZV_ERR_ZDRV (raised) otherwise */
ZV_status ZVI_IwLearningRingCheck(ZV_U32 chip, const ZVI_iw_bridging *bridging);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::iw::maclookup {
/* A bridging system's MACLOOKUP entry (64 bytes, chip memory). */
struct FdbHash : zvl::Reg<FdbHash, 0> {       /* forwarding hash: bucket 0 | size code, 0 when none */
    static constexpr Field code{0, 4};
};
struct MemberSetHash : zvl::Reg<MemberSetHash, 4> {}; /* member-set hash, same form */
struct Word10 : zvl::Reg<Word10, 8> {         /* u16 at byte 10: the system's MFC policy share */
    static constexpr Field mfc_share{0, 16};
};
struct PfmtFlags : zvl::Reg<PfmtFlags, 20> {  /* bit 3: 4-byte port flow mapping entries */
    static constexpr Field pfmt_4{3, 1};
};
struct Pfmt : zvl::Reg<Pfmt, 24> {};          /* chip address of the port flow mapping table */
struct EtypeFlags : zvl::Reg<EtypeFlags, 28> { /* u16 at 28 and u16 at 30 */
    static constexpr Field etype{16, 16};       /* VLAN tag Ethernet type */
    static constexpr Field dfc{15, 1};          /* 0x8000: bit 31 of the fourth DFC word */
    static constexpr Field option{14, 1};       /* 0x4000: bit 31 of option_flags */
    static constexpr Field s_tag{13, 1};        /* 0x2000: S-tag operation */
    static constexpr Field log{12, 1};          /* 0x1000: logs to the log channel */
    static constexpr Field propagate{0, 1};     /* 0x0001: propagates parameters */
    static constexpr Field flags{0, 16};
};
static_assert(EtypeFlags::pack(EtypeFlags::etype(0x8100), EtypeFlags::s_tag(1), EtypeFlags::log(1)) ==
              0x81003000u);
} // namespace zvi::iw::maclookup

namespace zvi::iw::learning {
/* A learning-ring entry (16 bytes, chip memory). */
struct Link : zvl::Reg<Link, 0> {
    static constexpr Field valid{0, 1};     /* set by the firmware when filled */
    static constexpr Field mark{1, 1};      /* interrupt mark written at creation */
    static constexpr Field special{2, 1};
    static constexpr Field next{4, 28};     /* chip address of the next entry >> 4 */
};
/* A learning-table entry (8 bytes): the ring and its mode. */
struct TableRing : zvl::Reg<TableRing, 0> {};
struct TableMode : zvl::Reg<TableMode, 4> {};
} // namespace zvi::iw::learning

#endif

#endif
