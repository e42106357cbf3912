/*
 * Object handles.
 *
 * A handle names one driver object to the application:
 *
 *     bits 31-26  object class (63 never: that pattern marks an error status)
 *     bits 25-20  subtype within the class
 *     bits 19-18  chip index (0-3)
 *     bits 17-0   index in the class's registry table (ports and devices: the
 *                 resource entry)
 *
 * Invariants:
 *  1. Every handle the driver hands out is made by zvi::handle_make (C:
 *     ZVI_HandleMake) and every handle it is given is taken apart by
 *     zvi::decode (C: ZVI_HandleDecode), which refuses a wrong class, a chip
 *     at or above the chip count and an index beyond the table, so no
 *     per-chip state is ever indexed by an unchecked handle.
 *  2. The shifts and masks below are the only place the layout is written;
 *     the field functions of the C++ part are the only code that applies
 *     them. A handle a caller hands in is taken apart by the decode before
 *     any record is reached through it. The field functions serve the decode
 *     itself, words that merely carry a chip in handle position
 *     (zvi::handle_chip), handles the driver made and keeps in its own
 *     records, and the public calls whose refusals name a handle's kind
 *     before its chip (the MAC and circuit lookups, the not-configured
 *     peripherals): their records are then found by the decoded handle or
 *     through a slot, never indexed by an unchecked field.
 */
#ifndef ZVI_HANDLE_H
#define ZVI_HANDLE_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HANDLE_CLASS_SHIFT 26
#define ZVI_HANDLE_CLASS_MASK 0x3Fu
#define ZVI_HANDLE_SUBTYPE_SHIFT 20
#define ZVI_HANDLE_SUBTYPE_MASK 0x3Fu
#define ZVI_HANDLE_CHIP_SHIFT 18
#define ZVI_HANDLE_CHIP_MASK 0x3u
#define ZVI_HANDLE_INDEX_MASK 0x3FFFFu

/* Object classes (ZVI_HANDLE_TYPES). */
typedef enum ZVI_HANDLE_TYPES {
    ZVI_HANDLE_RX_CHANNEL = 1,
    ZVI_HANDLE_TX_CHANNEL = 2,
    ZVI_HANDLE_PORT = 3, /* subtype 1 UTOPIA/POS-PHY, 2 TDM, 3 Ethernet, 4 host */
    ZVI_HANDLE_DEVICE = 4,
    ZVI_HANDLE_QNODE = 5,
    ZVI_HANDLE_CID_GROUP = 6,
    ZVI_HANDLE_RX_CID = 7,
    ZVI_HANDLE_TX_CID = 8,         /* AAL2 transmit CID; subtype = CID type */
    ZVI_HANDLE_POOL = 9,
    ZVI_HANDLE_PRIORITY_QUEUE = 10,
    ZVI_HANDLE_MULTI_QUEUE = 11,
    ZVI_HANDLE_IW_FLOW = 12,
    ZVI_HANDLE_IW_FLOW_AGG = 13,   /* first table; subtype = aggregation type */
    ZVI_HANDLE_IW_FLOW_AGG_2 = 14, /* second table */
    ZVI_HANDLE_STATS_BUNDLE = 15,
    ZVI_HANDLE_IW_SYSTEM = 16,     /* subtype = system type */
    ZVI_HANDLE_IW_PORT = 18,
    ZVI_HANDLE_NAT_SESSION = 19,
    ZVI_HANDLE_IMA_GROUP = 20,
    ZVI_HANDLE_IMA_LINK = 21,
    ZVI_HANDLE_ABR_RX = 22,
    ZVI_HANDLE_ABR_TX = 23,
    ZVI_HANDLE_DEVICE_2 = 24,      /* multi-class Ethernet devices: subtypes 60, 61 */
    ZVI_HANDLE_PORT_ALLOC = 25,
    ZVI_HANDLE_DEVICE_ALLOC = 26,
    ZVI_HANDLE_MC_GROUP = 27,
    ZVI_HANDLE_MC_MEMBER = 28,
    ZVI_HANDLE_CLASS_FILTER = 29,
    ZVI_HANDLE_IW_OBJECT = 30,
    ZVI_HANDLE_MFR = 31,
    ZVI_HANDLE_BONDING_GROUP = 32,
    ZVI_HANDLE_BONDING_LINK = 33,
    ZVI_HANDLE_PPPMUX = 34,
    ZVI_HANDLE_MISC = 35,
    ZVI_HANDLE_POLICER = 36,
    ZVI_HANDLE_IP_FRAG = 37,
    ZVI_HANDLE_ITDM_FLOW = 39,
    ZVI_HANDLE_PRIORITY_MAP = 40,
    ZVI_HANDLE_PTP_DOMAIN = 41,
    ZVI_HANDLE_SHAPING_GROUP = 42,
    ZVI_HANDLE_GTP_PDCP_STATS = 43,
    ZVI_HANDLE_ROHC = 45,
    ZVI_HANDLE_LINK_AGGREGATION = 46, /* link-aggregation group */
    ZVI_HANDLE_PCE = 47,              /* PCE object: a flow aggregation's output (subtype 9) */
    ZVI_HANDLE_GPE = 48,
    ZVI_HANDLE_IPHC = 49,
    ZVI_HANDLE_HC_SYSTEM = 50,
    ZVI_HANDLE_ERROR_CLASS = 63 /* an error status, never a handle */
} ZVI_HANDLE_TYPES;

/* Port subtypes. */
#define ZVI_PORT_SUBTYPE_UPI 1u
#define ZVI_PORT_SUBTYPE_TDM 2u
#define ZVI_PORT_SUBTYPE_ENET 3u
#define ZVI_PORT_SUBTYPE_HOST 4u
#define ZVI_HOST_PORT_ENTRY 38u

/* A handle's four fields. */
typedef struct ZVI_handle_fields {
    ZV_U32 cls;
    ZV_U32 subtype;
    ZV_U32 chip;
    ZV_U32 index;
} ZVI_handle_fields;

/* Class sets for ZVI_HandleDecode: bit c accepts class c. */
#define ZVI_HANDLE_CLASS_BIT(c) ((uint64_t)1 << (c))
#define ZVI_HANDLE_ANY_CLASS (~(uint64_t)0 & ~ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_ERROR_CLASS))

/* Takes a handle apart and checks it: its class must be in `classes`, its chip
   below the number of chips, its index below `limit` (0: no table limit).
   Returns 0 and fills *out (when given), or the error code to raise without
   raising it: ZV_ERR_ZELVANE for the chip, `bad` for the class or the index.
   The caller raises the code from its own site. */
ZV_U32 ZVI_HandleDecode(ZV_handle handle, uint64_t classes, ZV_U32 limit, ZV_U32 bad, ZVI_handle_fields *out);

/* The handle of class `cls`, subtype, chip and index (each cut to its width). */
ZV_handle ZVI_HandleMake(ZV_U32 cls, ZV_U32 subtype, ZV_U32 chip, ZV_U32 index);

#ifdef __cplusplus
}

#include <optional>

#include "core/zvi_result.h"

/* The number of chips the driver has (core/zvi_registry.h). */
extern "C" ZV_U32 ZVI_RegistryGlobalLockNZelvanes(void);

namespace zvi::detail {
/* The registry's chip-count word (core/zvi_registry_class.cpp), read in place
   (atomically, as ZVI_RegistryGlobalLockNZelvanes reads it): every handle
   decode asks. */
extern ZV_U32 *const chip_count_word;
inline ZV_U32 chip_count() { return __atomic_load_n(chip_count_word, __ATOMIC_SEQ_CST); }
} // namespace zvi::detail

/* The layout as constant expressions (C++). */
namespace zvi {

constexpr ZV_handle handle_make(ZV_U32 cls, ZV_U32 subtype, ZV_U32 chip, ZV_U32 index)
{
    return ((cls & ZVI_HANDLE_CLASS_MASK) << ZVI_HANDLE_CLASS_SHIFT) |
           ((subtype & ZVI_HANDLE_SUBTYPE_MASK) << ZVI_HANDLE_SUBTYPE_SHIFT) |
           ((chip & ZVI_HANDLE_CHIP_MASK) << ZVI_HANDLE_CHIP_SHIFT) | (index & ZVI_HANDLE_INDEX_MASK);
}
constexpr ZV_U32 handle_class(ZV_handle h) { return h >> ZVI_HANDLE_CLASS_SHIFT; }
constexpr ZV_U32 handle_subtype(ZV_handle h) { return (h >> ZVI_HANDLE_SUBTYPE_SHIFT) & ZVI_HANDLE_SUBTYPE_MASK; }
constexpr ZV_U32 handle_chip(ZV_handle h) { return (h >> ZVI_HANDLE_CHIP_SHIFT) & ZVI_HANDLE_CHIP_MASK; }
constexpr ZV_U32 handle_index(ZV_handle h) { return h & ZVI_HANDLE_INDEX_MASK; }

/* The host port of a chip: class 3, subtype 4, entry 38. */
constexpr ZV_handle host_port_handle(ZV_U32 chip)
{
    return handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_HOST, chip, ZVI_HOST_PORT_ENTRY);
}

static_assert(host_port_handle(0) == 0x0C400026u);
static_assert(host_port_handle(1) == 0x0C440026u);
static_assert(handle_class(0x0C440026u) == ZVI_HANDLE_PORT);
static_assert(handle_subtype(0x0C440026u) == ZVI_PORT_SUBTYPE_HOST);
static_assert(handle_chip(0x0C440026u) == 1);
static_assert(handle_index(0x0C440026u) == ZVI_HOST_PORT_ENTRY);
static_assert(handle_make(63, 63, 3, 0x3FFFF) == 0xFFFFFFFFu);
static_assert(handle_class(ZV_STATUS_ERROR_BITS) == ZVI_HANDLE_ERROR_CLASS);

/* A handle taken apart and checked: class, subtype, chip (one the driver
   has) and index (within the table it was checked against). */
using Handle = ZVI_handle_fields;

constexpr uint64_t class_set(ZV_U32 cls) { return ZVI_HANDLE_CLASS_BIT(cls); }

/* The index of a record in a table of more than 2^18 (multicast members):
   the subtype field gives its high bits. */
constexpr ZV_U32 wide_index(const Handle &h)
{
    return (h.subtype << ZVI_HANDLE_CHIP_SHIFT) | h.index; /* above the 18 index bits */
}
static_assert(wide_index(Handle{28, 1, 0, 2}) == 0x40002u);

/* 0 and the fields in `out` when the handle's class is in `classes`, its
   chip one the driver has and its index below `limit` (0: no limit); else
   the code of the refusal: ZV_ERR_ZELVANE for the chip, `bad` for the class
   (an error status included) or the index. Inline: the data paths decode a
   handle on every frame. */
inline ZV_U32 handle_check(ZV_handle handle, uint64_t classes, ZV_U32 limit, ZV_U32 bad, Handle &out)
{
    const Handle f{handle_class(handle), handle_subtype(handle), handle_chip(handle), handle_index(handle)};
    if (f.cls == ZVI_HANDLE_ERROR_CLASS || !(classes & class_set(f.cls)))
        return bad;
    if (f.chip >= detail::chip_count())
        return ZV_ERR_ZELVANE;
    if (limit != 0 && f.index >= limit)
        return bad;
    out = f;
    return 0;
}

/* The handle's fields when it passes the check; nothing raised. */
inline std::optional<Handle> decode(ZV_handle handle, uint64_t classes, ZV_U32 limit = 0)
{
    Handle f{};
    if (handle_check(handle, classes, limit, ZV_ERR_HANDLE, f) != 0)
        return std::nullopt;
    return f;
}

/* The same, raising a refusal at `site`: ZV_ERR_ZELVANE for the chip, `bad`
   for the class (an error status included) or the index. */
Result<Handle> decode(const Site &site, ZV_handle handle, uint64_t classes, ZV_U32 limit, ZV_U32 bad);

/* The class alone (an error status refused too), raising `bad` at `site`:
   for a call whose handle check comes before its state and lock. The chip
   is not checked here: the call checks it with its state, under the lock
   (RegistryCall with state_first), and only then are the fields those of
   a decoded handle. */
inline Result<Handle> decode_class(const Site &site, ZV_handle handle, uint64_t classes, ZV_U32 bad)
{
    const Handle f{handle_class(handle), handle_subtype(handle), handle_chip(handle), handle_index(handle)};
    if (f.cls == ZVI_HANDLE_ERROR_CLASS || !(classes & class_set(f.cls)))
        return Failure{raise(site, bad)};
    return f;
}

} // namespace zvi
#endif

#endif
