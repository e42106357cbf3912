/*
 * NAT systems (interworking system type 8): their entries, binding pools,
 * sessions, the session hash, aging, ICMP translation, NAT aggregations
 * (type 8) and monitor queues. Public records: zdrv_iw_nat.h.
 *
 * Invariants:
 *  1. A session index is active (state 2) exactly while its private-side and
 *     public-side keys are in the system's hash with the session as data;
 *     a free index is on the pool's free list once.
 *  2. An address binding (kind 0) of pool 1 with use count n > 0 has its
 *     inside-host key in the hash and n active sessions naming it; with
 *     count 0 it is on pool 1's free list. An address-and-port binding of
 *     pool 2 belongs to one session or to the free list. A static binding
 *     lives exactly as long as its session.
 *  3. Hash data are 32-bit references (ZVI_NAT_REF_*), never host pointers:
 *     the hash keeps 4 bytes of data and host pointers may be wider.
 *  4. A refused create or allocate leaves the pools and the hash as they
 *     were (every key it inserted removed, everything it took given back).
 */
#ifndef ZVI_IW_NAT_H
#define ZVI_IW_NAT_H

#include <stdint.h>

#include "core/hash/zvi_new_hash_table.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw_nat.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HANDLE_NAT_SESSION 19u
#define ZVI_NAT_SESSION_ACTIVE 2u
#define ZVI_NAT_STATUS_VBUS 11u
#define ZVI_NAT_MONITOR_VBUS 23u
#define ZVI_NAT_MONITOR_ENTRY 32u
#define ZVI_NAT_PREFIX_BYTES 20u
#define ZVI_NAT_KEY_BYTES 24u

/* Status word bits (shared with the firmware). */
#define ZVI_NAT_STATUS_ACTIVITY 0xC000u
#define ZVI_NAT_STATUS_TCP 0x10000u
#define ZVI_NAT_STATUS_UDP 0x20000u
#define ZVI_NAT_STATUS_NO_AGING 0x40000u
#define ZVI_NAT_STATUS_EXTEND 0x10000000u
#define ZVI_NAT_STATUS_END 0x20000000u

/* Hash data references: bits 31-28 the kind, bits 27-0 the index. */
#define ZVI_NAT_REF_SESSION 0x10000000u
#define ZVI_NAT_REF_BINDING 0x20000000u
#define ZVI_NAT_REF_ICMP 0x30000000u
#define ZVI_NAT_REF_KIND 0xF0000000u
#define ZVI_NAT_REF_INDEX 0x0FFFFFFFu

typedef struct ZVI_nat_binding {
    ZV_U32 static_mark;  /* 2 for a static binding */
    ZV_S32 link;         /* next free index, -1 at the end */
    ZV_U32 public_ip;
    ZV_U8 kind;          /* 0 address, 1 address and port */
    ZV_U32 use_count;    /* kind 0: sessions using it */
    ZV_U16 port;         /* kind 1: the public port */
} ZVI_nat_binding;

typedef struct ZVI_nat_binding_pool {
    ZV_U32 ready;
    ZV_S32 head, tail;   /* -1: empty */
    ZV_U32 count;
    ZVI_nat_binding *bindings;
} ZVI_nat_binding_pool;

typedef struct ZVI_nat_session {
    ZV_U32 state;        /* 2 active, 0 free */
    ZV_U32 user_tag;
    ZV_S32 link;         /* next free index */
    ZV_U32 inside_ip;
    ZV_U32 remote_ip;
    ZV_U16 inside_port;  /* ICMP records: the untranslated identifier */
    ZV_U16 remote_port;
    ZV_U16 aging_timeout;
    ZV_U16 idle_count;
    ZV_U8 protocol;
    ZV_U8 extended;      /* 1 once the timeout was doubled */
    ZV_U8 binding_type;  /* 0 dynamic, 1 static */
    ZV_U8 no_aging;
    ZV_U32 icmp_address; /* ICMP records only */
    ZV_U32 icmp_id;
    ZV_U32 key_words[2]; /* ICMP records: words 1 and 2 of the key they hold */
    ZV_handle outbound_agg; /* kept when the session is freed */
    ZV_handle inbound_agg;
    ZV_handle handle;
    ZV_iw_nat_expiry_fn expiry_callback;
    ZVI_nat_binding *binding;
    uintptr_t status_word; /* host address of the status word */
} ZVI_nat_session;

typedef struct ZVI_nat_session_pool {
    ZV_U32 ready;
    ZV_S32 head, tail;
    ZV_U32 count;
    ZVI_nat_session *sessions;
    uintptr_t status_host;  /* count x 8 bytes on virtual bus 11 */
} ZVI_nat_session_pool;

typedef struct ZVI_nat_icmp_ring {
    ZV_U32 ready;
    ZV_U32 size;
    ZV_U32 next;
    ZVI_nat_session *records;
} ZVI_nat_icmp_ring;

/* A NAT system's entry (one per NAT index of the chip). */
typedef struct ZVI_iw_nat_system {
    ZVI_iw_system_entry head;
    ZVI_iw_general_flow_block flows; /* the route flow table (empty) */
    ZVI_nat_binding_pool pools[2];   /* address_bindings, port_bindings */
    ZVI_nat_session_pool sessions;
    ZVI_nat_icmp_ring icmp;
    ZVI_iw_class_block classes;
    ZV_U16 max_sessions;
    ZV_U8 option_byte;
    ZV_U8 classification_mode;
    ZV_U8 parsing_state;             /* 4 after create */
    ZV_U8 aging_multiplier;
    ZV_U8 buffer_gap;                /* its bindings' gap; 0 until a modify names one: the chip's smallest */
    ZV_U32 max_class_rules;
    ZVI_hash_holder *hash;
    ZVI_dfc_filter_block dfc;
    ZV_dfc_sys_info dfc_info;
    ZVI_iw_port_table ports;
} ZVI_iw_nat_system;

/* One parsed entry of a binding list. */
typedef struct ZVI_nat_binding_entry {
    ZV_U32 address;
    ZV_U32 port;         /* kind 1 */
    ZV_U32 count;
    ZV_U8 kind;          /* 0 a.b.c.d/count, 1 a.b.c.d/port/count */
} ZVI_nat_binding_entry;

/* ---- binding lists ------------------------------------------------------------ */

/* Parses the entry of `text` that starts at *pos, and moves *pos past it
   (and its ';'). @return ZV_OK; ZV_ERR_NOT_FOUND at the end of the text;
   ZV_ERR_PARAMETER for a malformed entry */
ZV_status ZVI_IwNatParser(const char *text, ZV_U32 *pos, ZVI_nat_binding_entry *entry);
/* The number of bindings of a whole list (0 for NULL).
   @return ZV_ERR_PARAMETER for a malformed list or more than 65,535 */
ZV_status ZVI_IwNatNumOfBindings(const char *text, ZV_U32 *count);

/* ---- systems ------------------------------------------------------------------ */

ZV_U32 ZVI_IwNatPropSize(void);
ZVI_iw_nat_system *ZVI_IwNatEntry(ZV_handle system);
/* The entry of a created NAT system, NULL otherwise. */
ZVI_iw_nat_system *ZVI_IwNatSystemCreated(ZV_handle system);
ZV_status ZVI_IwNatSystemCreate(ZV_U32 chip, ZV_handle *system, const ZV_iw_sys_nat *config);
ZV_status ZVI_IwNatSystemDelete(ZV_U32 chip, ZV_handle system, ZV_U32 hash_delete);
ZV_status ZVI_CreateNatFeatures(ZV_handle system);
extern const ZVI_iw_system_type_ops ZVI_IwNatSystemType;

/* ---- sessions ------------------------------------------------------------------ */

/* The session record of an active session handle of the system, NULL
   otherwise. */
ZVI_nat_session *ZVI_IwNatSessionActive(ZVI_iw_nat_system *e, ZV_handle session);
/* Releases a binding of a session whose inside address is `inside_ip`. */
ZV_status ZVI_IwNatAddressUnbind(ZVI_iw_nat_system *e, ZVI_nat_binding *binding, ZV_U32 inside_ip);
ZV_status ZVI_IwNatSessionFree(ZVI_iw_nat_system *e, ZVI_nat_session *s);
/* Reads the analysis prefix before the first segment's data.
   @return ZV_ERR_HST_INVALID_INPUT, ZV_ERR_IW_NAT_PACKET_FORMAT */
ZV_status ZVI_IwNatDataUnitProcess(const ZV_data_unit *du, ZV_U8 prefix[ZVI_NAT_PREFIX_BYTES]);

/* ---- hash ---------------------------------------------------------------------- */

ZVI_hash_holder *ZVI_IwNatHashCreate(ZV_U32 chip);
ZV_U32 ZVI_HashFunctionNatLevel1(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *crc);
ZV_U32 ZVI_HashFunctionNatLevel2(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *crc);
/* The 24-byte key of six words (big-endian bytes). */
void ZVI_IwNatKey(ZV_U8 key[ZVI_NAT_KEY_BYTES], ZV_U32 w0, ZV_U32 w1, ZV_U32 w2, ZV_U32 w3);
/* *data: the key's data, or 0 when the key is absent (the table is left as
   it was). */
ZV_status ZVI_IwNatHashGetData(ZVI_hash_holder *table, const ZV_U8 *key, ZV_U32 *data);
/* Inserts the key with `data`. @return ZV_OK with *outcome, the engine's refusals */
ZV_status ZVI_IwNatHashInsert(ZVI_hash_holder *table, const ZV_U8 *key, ZV_U32 data, ZV_U32 *outcome);
/* Removes the key. @return ZV_OK (removed), ZV_ERR_NOT_EXIST_IN_HASH */
ZV_status ZVI_IwNatHashRemove(ZVI_hash_holder *table, const ZV_U8 *key);

/* ---- ICMP ---------------------------------------------------------------------- */

ZV_status ZVI_IwNatIcmpSessionPoolInit(ZVI_iw_nat_system *e, const ZV_iw_sys_nat *config);
ZV_status ZVI_IwNatIcmpSessionCreate(ZVI_iw_nat_system *e, const ZV_U8 *prefix, ZVI_nat_session **out);
ZV_status ZVI_IwNatIcmpDataUnitProcess(ZVI_iw_nat_system *e, ZV_data_unit *du);
ZV_status ZVI_IwNatIcmpHeaderChecksumRecalc(ZV_U16 old_value, ZV_U16 old_checksum, ZV_U16 new_value,
                                            ZV_U16 *checksum);
ZV_status ZVI_IwNatIcmpHeaderChecksum(const ZV_U8 *bytes, ZV_U32 length, ZV_U16 *checksum);
/* The ICMP translation of a frame of `size` bytes at `frame` (4-byte
   aligned or not) with its analysis prefix; the frame is changed only when
   the translation succeeds. */
ZV_status ZVI_IwNatIcmpTranslate(ZVI_iw_nat_system *e, const ZV_U8 *prefix, ZV_U8 *frame, ZV_U32 size);

/* ---- aggregations and monitor queues ------------------------------------------- */

ZV_status ZVI_IwNatFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *shadow, const ZV_iw_agg_nat *config);
ZV_status ZVI_IwNatFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                 ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                 ZV_U32 binding_command, ZV_U32 command);
ZV_status ZVI_IwNatSessionSetAgg(const ZV_iw_agg_nat *config, ZV_handle aggregation);
const ZVI_flow_agg_type_ops *ZVI_IwNatFlowAggType(ZV_U32 type);
/* Position iw_nat_monitor_queue_create: `count` entries on bus 23, FIWT
   word 14 of the image the first entry's chip address, *queue the queue's
   reference kept in the aggregation's entry. */
ZV_status ZVI_IwNatMonitorQueueCreate(ZV_U32 chip, ZV_handle aggregation, ZV_U32 count, ZV_U32 *fiwt_words,
                                      ZV_U32 *queue);
/* Position iw_nat_monitor_queue_delete: the queue's entries freed and its
   reference no longer answered; nothing for a reference that names no queue
   of the aggregation. */
void ZVI_IwNatMonitorQueueDelete(ZV_handle aggregation, ZV_U32 queue);
/* Driver release (release.chip_storage): every monitor queue of the chip
   whose registry block this is. */
struct ZVI_registry_chip;
void ZVI_IwNatMonitorQueuesRelease(struct ZVI_registry_chip *block);

/* Tests (builds with ZDRV_TEST_HOOKS): the next session-key inserts
   succeed `successes` times, then the next one answers `status` (once). */
void ZVI_IwNatTestFailInsert(ZV_U32 successes, ZV_status status);

#ifdef __cplusplus
}
#endif

#endif
