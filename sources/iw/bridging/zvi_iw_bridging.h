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
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_NO_HASH 0xFFu
#define ZVI_IW_HASH_CODE_MASK 0xFu

/* A bridge port's record in its system's pool (64 bytes of host memory). */
typedef struct ZVI_iw_bport_entry {
    ZV_U32 next_free;
    ZV_U32 words[2];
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
    ZV_U8 oam_flags;
    void *oam[3];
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
    ZV_U8 dfc_area[64];
    ZVI_iw_bport_pool bports;
} ZVI_iw_bridging;

/* A bridging system entry of the chip's table. Its general flow block and
   class block come first once the flow module keeps them here. */
typedef struct ZVI_iw_bridging_system {
    ZVI_iw_bridging bridging;
} ZVI_iw_bridging_system;

#ifdef __cplusplus
}
#endif

#endif
