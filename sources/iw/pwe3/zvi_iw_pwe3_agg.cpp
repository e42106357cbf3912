/*
 * PWE3 flow aggregations, the egress hash and the ATM channel rewrites
 * (see zvi_iw_pwe3_agg.h).
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_iw_pwe3"
#include "core/zvi_status.h"

#include "core/utility/zvi_counter_fold.h"
#include "iw/pwe3/zvi_iw_pwe3_agg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/features/zvi_dps.h"
#include "core/hash/zvi_hash_table.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/pwe3/zvi_iw_pwe3.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

/* The PWE3 bits of the FIWT record (byte offsets as in zvi::fiwt). */
namespace zvi::pwe3_fiwt {
using zvl::Reg;
// This is the word cf::Mode also names, so the create and the modify reach these fields through
// either name. Bits 28 to 30 have two meanings each. For 28 and 29 the create goes by direction:
// queue modes in direction 1, transmit function type 24 and remarking in direction 0. Bit 30 does
// not clash, because an egress hash mode is accepted with encapsulation 0 only and never meets
// encapsulation 2. Bits 16-17 are left out here: the create puts the queue node's bus code there.
struct Bits1 : Reg<Bits1, 8> {                       /* "Control Bits 1" (RW) */
    static constexpr Field queued{8, 1};             /* direction 1 with a queue or egress hash mode */
    static constexpr Field cells{9, 1};              /* encapsulation 3 or 4 */
    static constexpr Field control{10, 1};
    static constexpr Field tail{11, 1};
    static constexpr Field toward_atm{12, 1};        /* direction 1 */
    static constexpr Field checksum{18, 2};          /* IP checksum prepared */
    static constexpr Field control_word{20, 1};
    static constexpr Field toward_packet{21, 1};     /* direction 0 */
    static constexpr Field encap5{22, 1};
    static constexpr Field option{23, 1};
    static constexpr Field extended{25, 1};          /* the prefix continues in the extension */
    static constexpr Field bit28{28, 1};             /* queue mode 1; a transmit function of type 24 */
    static constexpr Field bit29{29, 1};             /* queue mode 2; priority remarking */
    static constexpr Field bit30{30, 1};             /* encapsulation 2; egress hash mode 2 */
    static constexpr Field hashed{31, 1};            /* egress hash mode 1 or 2 */
};
// Half-word 16 is the upper half of this word, so its bit n is word bit n + 16. In direction 1 the
// same half-word carries the queue node's FIFO number below the hash code; in direction 0 it
// carries the priorities.
struct Word4 : Reg<Word4, 16> {                      /* (RW) */
    static constexpr Field hash_code{30, 2};         /* half-word 16 bits 14-15: log2(65536 / hash size) */
    static constexpr Field priorities{20, 9};        /* half-word 16 bits 4-12: three values of 3 bits */
};
struct Bits2 : Reg<Bits2, 20> {                      /* "Control Bits 2" (RW) */
    static constexpr Field ip_offset{24, 8};
    static constexpr Field offset_byte{16, 8};
};
struct Group0 : Reg<Group0, 52, zvl::RW, 2> {};      /* direction 1: port group 0's two table addresses (RW) */
struct Tail : Reg<Tail, 60> {                        /* (RW) */
    static constexpr Field on{16, 16};               /* half-word 60: 1 */
    static constexpr Field byte62{8, 8};
    static constexpr Field byte63{0, 8};
};
// checksum(3) is 3 << 18 = 0x000C0000 and toward_packet(1) is 1 << 21 = 0x00200000; together they
// give 0x002C0000. The assertion fails the build if either field is moved.
static_assert(Bits1::pack(Bits1::checksum(3), Bits1::toward_packet(1)) == 0x002C0000u);
static_assert(Word4::priorities.mask() == 0x1FF00000u);
} // namespace zvi::pwe3_fiwt

/* The ATM channel parameter words PWE3 rewrites (32-byte entries). */
namespace zvi::atm_pwe3 {
struct Control : zvl::Reg<Control, 8> {};            /* TCPT / RCPT word 2 (RW) */
struct RxValue : zvl::Reg<RxValue, 20> {};           /* RCPT word 5 (RW) */
struct TxWord3 : zvl::Reg<TxWord3, 12> {};           /* transmit-channel table words PWE3 clears (RW) */
struct TxWord4 : zvl::Reg<TxWord4, 16> {};           /* (RW) */
} // namespace zvi::atm_pwe3

namespace {

namespace pf = zvi::pwe3_fiwt;
namespace cf = zvi::fiwt;
namespace ap = zvi::atm_pwe3;

constexpr ZV_U32 kPwe3Type = ZVI_FLOW_AGG_TYPE_PWE3;
constexpr ZV_U32 kPwe3All = 0xFFFFFFFFu;
// The first 32 bytes of a prefix sit in the FIWT record and the rest in the extension entry, so a
// prefix of 33 to 64 bytes needs an extension table.
constexpr ZV_U32 kPwe3PrefixMax = 64, kPwe3PrefixInFiwt = 32, kPwe3ExtEntry = 64;
constexpr ZV_U32 kFeatureFrame = 130, kFeatureCell = 129;
// One bit above a 12-bit VPI. member_key shifts it with the VPI, so it ends up as bit 28 of the
// key.
constexpr ZV_U32 kAnyVciFlag = 0x1000;
constexpr ZV_U32 kEnabledBit = 1u << 22; /* TCPT / RCPT word 2: the channel's PWE3 bit */
// Bits 17, 18, 19 and 21 are those ZVI_IwPwe3AtmAal0TcptUpdate adds again for the encapsulation
// and header mode, so they are cleared first and an earlier choice does not linger.
constexpr ZV_U32 kTxKeep = 0xFFD1F73Fu;  /* bits 6, 7, 11, 17, 18, 19, 21 cleared */
// Bits 5 to 8 are set by encapsulation and header mode, bits 17 and 18 by cell relay.
// ZVI_IwPwe3AtmAal0RcptUpdate clears them all before it sets those of the new binding.
constexpr ZV_U32 kRxCleared = (0xFu << 5) | (1u << 17) | (1u << 18);
constexpr ZV_U32 kPwe3Channel24 = 24;
constexpr ZV_U32 kRasTimeoutOption = 1u << 7, kRxTimeoutBit = 1u << 16;
constexpr ZV_U32 kOptionPwe3 = 1u << 2;

/* the command bits of a modify */
constexpr ZV_U32 kForbidden = 0xFFC07F06u, kAnyOf = 0x003F80F9u;
constexpr ZV_U32 kCmdRemark = ZV_PWE3_CMD_PRIORITY_REMARK, kCmdTail = ZV_PWE3_CMD_TAIL,
                 kCmdControl = ZV_PWE3_CMD_CONTROL_WORD, kCmdReplace = ZV_PWE3_CMD_HEADER_REPLACE,
                 kCmdOffset = ZV_PWE3_CMD_OFFSET_BYTE, kCmdReceive = ZV_PWE3_CMD_RECEIVE_VALUE,
                 kCmdTxfunc = ZV_PWE3_CMD_TXFUNC;

/* The mode word of the host entry. */
struct ModeWord {
    // Packed from bit 0 up as 3, 3, 2, 2 and 2 bits. Encapsulation 2, header replace 1 and queue
    // mode 2 give 2 | 1 << 3 | 2 << 8 = 0x20A, and of(0x20A) returns the same values. word() cuts
    // a value to its field's width, so a header replace of 8 would be kept as 0.
    ZV_U32 encapsulation, header_replace, cell_relay, queue_mode, hash_mode;
    static ModeWord of(ZV_U32 w)
    {
        return {w & 7u, (w >> 3) & 7u, (w >> 6) & 3u, (w >> 8) & 3u, (w >> 10) & 3u};
    }
    ZV_U32 word() const
    {
        return (encapsulation & 7u) | (header_replace & 7u) << 3 | (cell_relay & 3u) << 6 | (queue_mode & 3u) << 8 |
               (hash_mode & 3u) << 10;
    }
};

/* ---- the ATM channel, through the ATM module ---------------------------------------------------------------- */

ZV_status atm_item(ZV_handle channel, ZV_U32 item, uintptr_t *value)
{
    *value = 0;
    // The item decides what *value means: for some it is a host address the caller reads or writes
    // through, for others a plain flag or number. An address may come back as 0 with an OK status,
    // so callers test it before use.
    return zvi::module_call<&ZVI_service_ops::atm_pwe3_channel>(zvi::raising(ZVI_SITE, ZV_ERR_CHANNEL), channel,
                                                                 item, value);
}

/* The channel exists and is disabled. */
ZV_status atm_disabled(ZV_handle channel)
{
    uintptr_t disabled = 0;
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_DISABLED, &disabled); ZV_ERROR_P(s))
        return s;
    return disabled ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
}

/* Port group 0's two ATM table addresses (0 without the ATM module). */
ZV_U32 group0_word(ZV_U32 item)
{
    // Stays 0 when no module answers: the fallback status is OK and leaves v alone. A missing ATM
    // module is therefore no error here, unlike in atm_item.
    uintptr_t v = 0;
    const ZV_status s = zvi::module_call<&ZVI_service_ops::atm_pwe3_channel>(ZV_status{ZV_OK}, ZV_handle{0}, item, &v);
    return ZV_ERROR_P(s) ? 0u : static_cast<ZV_U32>(v);
}

/* ---- images --------------------------------------------------------------------------------------------------- */

void pwe3_set_byte(ZVI_fiwt_image &image, ZV_U32 k, ZV_U8 value)
{
    // Byte 0 is the most significant byte of word 0, the chip's byte order. For k = 5 the word is
    // 1 and the shift 24 - 8 = 16, so the byte replaces bits 16-23 of w[1].
    const ZV_U32 shift = 24 - 8 * (k % 4);
    image.w[k / 4] = (image.w[k / 4] & ~(0xFFu << shift)) | ZV_U32{value} << shift;
}

/* The three priority values, three bits each from bit 4 of half-word 16. */
ZV_status priorities(const ZV_iw_agg_pwe3 &r, ZV_U32 *bits)
{
    if (r.priority_remark_count > 3)
        return ZVI_ERROR(ZV_ERR_IW_PWE_FLOW_AGG_PREFIX_REMARK_LIMIT_EXCEEDED);
    ZV_U32 v = 0;
    for (ZV_U32 k = 0; k < r.priority_remark_count; k++) {
        // A value above 7 would spill into the next value's three bits.
        if (r.priority_values[k] > 7)
            return ZVI_ERROR(ZV_ERR_IW_PWE_FLOW_AGG_PRIORITY_VALUE_SIZE_EXCEEDED);
        // Value k goes to bits 3k to 3k + 2, and values not given stay 0. Two values 5 and 2 give
        // 5 | 2 << 3 = 0x15, which Word4::priorities places as 0x01500000.
        v |= ZV_U32{r.priority_values[k]} << (3 * k);
    }
    *bits = v;
    return ZV_OK;
}

/* log2(65536 / size): 3 for 8192 .. 0 for 65536, 3 (both bits) above. */
ZV_U32 hash_code(ZV_U32 size)
{
    // The size must not be 0, or this divides by zero. ZVI_IwPwe3HashInit refuses such a record
    // and the create refuses a hash mode without a sized table. A table of 16384 entries gives
    // 65536 / 16384 = 4 and so code 2.
    switch (65536u / size) {
    case 8: return 3;
    case 4: return 2;
    case 2: return 1;
    case 1: return 0;
    default: return 3;
    }
}

/* ---- the type's operations ----------------------------------------------------------------------------------------- */

ZV_status pwe3_common(const void *config, ZVI_common_fiwt *c)
{
    return ZVI_IwPwe3FlowAggCommon(c, static_cast<const ZV_iw_agg_pwe3 *>(config));
}

// Adapter to the type's create: the handle is only read, so the aggregation must already have its
// index. The two other images and the common record are not used.
ZV_status pwe3_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                      void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    return ZVI_IwPwe3FlowAggCreate(chip, *h, fiwt, static_cast<ZV_iw_agg_pwe3 *>(config));
}

ZV_status pwe3_statistics(ZV_handle, ZV_U32 kind, uintptr_t fiwst, uintptr_t gt, void *stats)
{
    if (kind != ZV_IW_STAT_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    return ZVI_IwPwe3FlowStatistics(fiwst, gt, static_cast<ZV_iw_pwe3_stats *>(stats));
}

// The modify is not in this table: the create stores it in the aggregation's host entry as
// modify_cb.
constexpr ZVI_flow_agg_type_ops kPwe3Agg{pwe3_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_pwe3>, pwe3_create, pwe3_statistics};

/* ---- the hash's key ------------------------------------------------------------------------------------------- */

ZVI_atm_hash_param member_key(ZV_handle aggregation, const ZV_pwe3_hash_member &m, ZV_U8 member, ZV_handle channel)
{
    // With the "any" value the VCI part is 0 and the flag tells such a key from a real VCI of 0.
    // VPI 5 with VCI 100 gives 0x00050064, and VPI 5 with any VCI gives 0x10050000.
    const bool any = m.vci == ZV_PWE3_ANY_VCI;
    const ZV_U32 vpi = ZV_U32{m.vpi} | (any ? kAnyVciFlag : 0u);
    const ZV_U32 vci = any ? 0u : (m.vci & 0xFFFFu);
    return ZVI_atm_hash_param{vpi << 16 | vci, 0, static_cast<ZV_U16>(aggregation & 0xFFFFu), member,
                              static_cast<ZV_U16>(channel & 0xFFFFu)};
}

bool pwe3_aggregation(ZV_handle aggregation)
{
    return zvi::handle_class(aggregation) == ZVI_HANDLE_IW_FLOW_AGG && zvi::handle_subtype(aggregation) == kPwe3Type;
}

/* A modify names at least one field it may change and none it may not. */
ZV_status ZVI_IwPwe3ModCommandCheck(ZV_U32 command)
{
    // The two masks are exact complements, so the second test refuses only a command of 0. A new
    // command bit has to be moved from one mask to the other.
    if ((command & kForbidden) || !(command & kAnyOf))
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_IwPwe3ModCommandCheck", __LINE__, ZV_ERR_PWE3_INVALID_COMMAND);
    return ZV_OK;
}

} // namespace

extern "C" {

/* ---- egress hash -------------------------------------------------------------------------------------------------- */

ZV_status ZVI_IwPwe3HashInit(ZV_U32 chip_word, const ZV_feature_pwe3_hash *record)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* A size of 0 has no hash-size code: refused with the other bad sizes. */
    if (record->hash_size == 0 || (record->hash_size & (ZVI_PWE3_HASH_UNIT - 1)))
        return ZVI_ERROR(ZV_ERR_PWE3_HASH_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    // A second init of the same chip succeeds and keeps the first record: the size given with the
    // later call is not applied.
    if (ZVI_RegistryIwPwe3Hash(chip))
        return ZV_OK;
    auto *h = static_cast<ZVI_iw_pwe3_hash *>(std::calloc(1, sizeof(ZVI_iw_pwe3_hash)));
    if (!h)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    h->size = record->hash_size;
    // Until the install succeeds the record belongs to this function, which frees it on failure;
    // afterwards it is reached through the registry.
    if (ZV_status s = ZVI_RegistryIwPwe3HashInstall(h, chip); ZV_ERROR_P(s)) {
        std::free(h);
        return s;
    }
    if (!ZVI_RegistryIwPwe3Hash(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZV_OK;
}

// Allocates and clears the table the init only sized. A chip without a hash record has nothing to
// do and gets OK, so the commit can be run whether or not the feature was configured.
ZV_status ZVI_IwPwe3HashCommit(ZV_U32 chip)
{
    ZVI_iw_pwe3_hash *h = ZVI_RegistryIwPwe3Hash(chip);
    if (!h || !h->size)
        return ZV_OK;
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    if (ZV_status s = ZVI_HashAllocate(chip, h->size, &bus, &host, 0); ZV_ERROR_P(s))
        return s;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_TaResBSet(ta, ZVI_PWE3_TA_HASH, bus); ZV_ERROR_P(s))
        return s;
    ZVI_HashClear(host, h->size, 0xFFFF);
    // Both addresses are kept only after the last step that can fail, so a failed commit leaves
    // them 0, which readers take as "not allocated".
    h->chip_offset = bus;
    h->host = host;
    return ZV_OK;
}

// Makes a transmit channel a member of an aggregation's egress hash. The first add ties the
// channel to the aggregation; later adds of the same channel may bring more VPI/VCI pairs but have
// to name the same aggregation.
ZV_status ZV_Pwe3EgressHashMemberAdd(ZV_handle aggregation, ZV_handle channel, ZV_pwe3_hash_member *member)
{
    /* 1. */
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(channel) != 0)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (!pwe3_aggregation(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    if (!member)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 2. The life-cycle state before the chip: a handle kept past the
       driver's release names a chip the driver no longer has. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(aggregation), zvi::state_first);
    if (!call)
        return call.status();
    uintptr_t bound = 0, entry = 0;
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_BOUND, &bound); ZV_ERROR_P(s))
        return s;
    if (!bound)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    /* 3. */
    ZV_handle &owner = *reinterpret_cast<ZV_handle *>(bound);
    // The ATM channel itself holds this word and the module hands out its address. 0 means that no
    // aggregation has claimed the channel yet.
    if (owner == 0)
        owner = aggregation;
    else if (owner != aggregation)
        return ZVI_ERROR(ZV_ERR_ALL0_PWE_FLOW_AGG_NOT_MATCH);
    /* 4. */
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_TX_TABLE, &entry); ZV_ERROR_P(s))
        return s;
    // The channel may have no transmit table entry; then there is nothing to clear and the add
    // goes on.
    if (entry) {
        ap::TxWord3::store(entry, 0);
        ap::TxWord4::store(entry, 0);
    }
    /* 5. */
    const ZVI_atm_hash_param key = member_key(aggregation, *member, member->member, channel);
    return ZVI_IwPwe3HashEntryInsert(aggregation, &key, 0);
}

ZV_status ZV_Pwe3EgressHashMemberDelete(ZV_handle aggregation, ZV_pwe3_hash_member *member)
{
    if (!pwe3_aggregation(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    if (!member)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(aggregation), zvi::state_first);
    if (!call)
        return call.status();
    // The member number and channel are passed as 0, so only the VPI, the VCI and the aggregation
    // can select the entry. They have to be the ones given at the add, with the "any" VCI given as
    // such.
    const ZVI_atm_hash_param key = member_key(aggregation, *member, 0, 0);
    return ZVI_IwPwe3HashEntryRemove(aggregation, &key);
}

/* ---- aggregations -------------------------------------------------------------------------------------------------- */

ZV_U32 ZVI_Pwe3DpsFeature(const ZV_iw_agg_pwe3 *config)
{
    // Encapsulations 5 and 6 need the frame feature, all others the cell feature. Both the create
    // and the modify ask for the result before they change anything.
    return config->encapsulation_mode == 5 || config->encapsulation_mode == 6 ? kFeatureFrame : kFeatureCell;
}

// Checks the fields that decide the record's shape and copies what is common to all aggregation
// types. Direction 1 contributes no prefix bytes but needs a transmit channel that suits the
// encapsulation; direction 0 needs a prefix of 1 to 64 bytes.
ZV_status ZVI_IwPwe3FlowAggCommon(ZVI_common_fiwt *c, const ZV_iw_agg_pwe3 *config)
{
    const ZV_iw_agg_pwe3 &r = *config;
    if (r.encapsulation_mode > 6)
        return ZVI_ERROR(ZV_ERR_PWE3_ENCAPSULATION_MODE);
    if (r.direction == 1) {
        if (zvi::handle_class(r.txfunc) != ZVI_HANDLE_TX_CHANNEL)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        const ZV_U32 e = r.encapsulation_mode;
        bool fits = false;
        // Subtype 0 passes here with encapsulations 5 and 6 too, but the create then calls
        // ZVI_IwPwe3AtmAal0TcptUpdate for such a channel, and that accepts only 0, 1, 2 and 4.
        switch (zvi::handle_subtype(r.txfunc)) {
        case 0: fits = e != 3; break;
        case 5: fits = e == 3; break;
        case 21:
        case 27: fits = e == 5; break;
        case 22: fits = e == 6; break;
        default: break;
        }
        if (!fits)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        c->specific_length = 0;
    } else if (r.direction == 0) {
        if (r.prefix_length == 0)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_ZERO);
        if (r.prefix_length > kPwe3PrefixMax)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE);
        // A prefix of 40 bytes puts 32 here; ZVI_IwPwe3ExtFlowAggregationWrite puts the other 8 in
        // the extension. prefix_length below keeps the full 40.
        c->specific_length = std::min<ZV_U32>(r.prefix_length, kPwe3PrefixInFiwt);
        std::memcpy(c->specific, r.prefix, c->specific_length);
    } else {
        return ZVI_ERROR(ZV_ERR_PWE3_DIRECTION);
    }
    c->tag = r.tag;
    c->txfunc = r.txfunc;
    c->intmode = r.intmode;
    c->interruptqueue = r.interruptqueue;
    c->statmode = r.statmode;
    c->timestamp_mode = r.timestamp_mode;
    c->ov_pool_mode = r.ov_pool_mode;
    c->fbp_drop_threshold = r.fbp_drop_threshold;
    c->mtu = r.mtu;
    c->policer_enable = r.policer_enable;
    c->policer_config = r.policer_config;
    c->prefix_length = r.prefix_length;
    return ZV_OK;
}

// Prepares the IPv4 header inside a prefix, in the caller's own buffer. Total length (bytes 2-3)
// and checksum (bytes 10-11) count as 0, and the folded sum is stored without the final one's
// complement. It is a partial sum that still lacks the packet's length, not a finished checksum.
ZV_status ZVI_IwPwe3IpChecksumPrepare(ZV_U8 *prefix, ZV_U32 prefix_length, ZV_U32 offset)
{
    if (offset >= prefix_length)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U8 *h = prefix + offset;
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 gives 5
    // words, 20 bytes.
    const ZV_U32 length = 4u * (h[0] & 0xFu);
    // At least 12 bytes are needed because bytes 10 and 11 are written below, and the whole header
    // has to lie within the prefix.
    if (length < 12 || offset + length > prefix_length)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    h[2] = h[3] = 0;
    h[10] = h[11] = 0;
    ZV_U32 sum = 0;
    for (ZV_U32 k = 0; k + 1 < length; k += 2)
        sum += ZV_U32{h[k]} << 8 | h[k + 1];
    // Carries go back into the low 16 bits, as one's complement addition requires: 0x1A2B3 becomes
    // 0xA2B3 + 1 = 0xA2B4. The loop repeats in case that addition carries again.
    while (sum >> 16)
        sum = (sum & 0xFFFFu) + (sum >> 16);
    h[10] = static_cast<ZV_U8>(sum >> 8);
    h[11] = static_cast<ZV_U8>(sum);
    return ZV_OK;
}

ZV_status ZVI_IwPwe3ExtFlowAggregationWrite(ZV_handle aggregation, const ZV_iw_agg_pwe3 *config)
{
    const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!x)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    // Guards the unsigned subtraction: a prefix of 32 bytes or fewer would otherwise wrap to a
    // huge length. With 40 bytes, 8 are written, starting from byte 32 of the prefix.
    const ZV_U32 n = config->prefix_length > kPwe3PrefixInFiwt ? config->prefix_length - kPwe3PrefixInFiwt : 0u;
    ZVI_IwFlowAggregationExtWrite(x, config->prefix + kPwe3PrefixInFiwt, std::min(n, kPwe3ExtEntry));
    return ZV_OK;
}

// Adds the PWE3 bits to the record image and writes the image in one go near the end; the tail and
// the port group words go straight to the chip record. The host entry keeps the mode word, the
// receive value and the modify callback for later calls. The binding to the transmit function
// comes last, when the record is complete.
ZV_status ZVI_IwPwe3FlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZV_iw_agg_pwe3 *config)
{
    ZV_iw_agg_pwe3 &r = *config;
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_Pwe3DpsFeature(config)))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    /* 1. */
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (e && (e->state & ZVI_FLOW_AGG_STATE_IN_USE))
        return ZVI_ERROR(ZV_ERR_RESOURCE_INITIALIZED);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 enc = r.encapsulation_mode;
    const bool dir1 = r.direction == 1;
    const ModeWord mode{enc, r.header_replace_mode, r.cell_relay_mode, r.queue_mode, r.egress_hash_mode};
    const std::span<ZV_U32> w(fiwt->w);
    /* Every check before anything is kept or written. */
    if (r.tail_option == 1 && r.control_word == 0)
        return ZVI_ERROR(ZV_ERR_PWE3_CONTROL_WORD_MODE);
    // Encapsulations 1 to 4 always need the control word; 0, 5 and 6 may go without it.
    if (r.control_word != 1 && enc != 0 && enc != 5 && enc != 6)
        return ZVI_ERROR(ZV_ERR_PWE3_CONTROL_WORD_MODE);
    const bool queued = r.queue_mode != 0 || r.egress_hash_mode != 0;
    const ZVI_qnode_record *node = nullptr;
    const ZVI_iw_pwe3_hash *hash = ZVI_RegistryIwPwe3Hash(chip);
    ZV_U32 prio = 0;
    if (dir1) {
        // With the next test this leaves encapsulation 0 alone for an egress hash, and 0, 1 and 2
        // for a queue mode.
        if (r.egress_hash_mode != 0 && enc != 0)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        if (queued) {
            if (enc >= 3 && enc <= 6)
                return ZVI_ERROR(ZV_ERR_CONFIG);
            node = zvi::handle_class(r.qnode) == ZVI_HANDLE_QNODE ? ZVI_RegistryQnodeGet(r.qnode) : nullptr;
            if (!node)
                return ZVI_ERROR(ZV_ERR_QNODE);
            if (r.egress_hash_mode != 0 && (!hash || !hash->size))
                return ZVI_ERROR(ZV_ERR_HASH_ALLOCATION);
        }
    } else {
        // Changes r.prefix itself, so it has to run before the prefix is copied to the image and
        // the extension below.
        if (r.ip_checksum_option == 1)
            if (ZV_status s = ZVI_IwPwe3IpChecksumPrepare(r.prefix, r.prefix_length, r.ip_header_offset); ZV_ERROR_P(s))
                return s;
        if (ZV_status s = priorities(r, &prio); ZV_ERROR_P(s))
            return s;
    }
    if (r.prefix_length > kPwe3PrefixInFiwt && !dir1 && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    // Stands last among the checks because it also rewrites the channel when it succeeds; any
    // earlier refusal leaves the channel untouched. A hashed aggregation skips it, since its
    // channels join through ZV_Pwe3EgressHashMemberAdd.
    if (dir1 && zvi::handle_subtype(r.txfunc) == 0 && r.egress_hash_mode == 0)
        if (ZV_status s = ZVI_IwPwe3AtmAal0TcptUpdate(r.txfunc, enc, r.header_replace_mode); ZV_ERROR_P(s))
            return s;
    /* 2. */
    e->type = kPwe3Type;
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    e->tag = r.tag;
    e->fbp_drop_threshold = r.fbp_drop_threshold;
    // The modify and ZVI_IwPwe3RxBindingUpdate take the encapsulation and modes from this word,
    // not from the caller's record, so it has to match what the chip record was built with.
    e->circuit_words[0] = mode.word();
    e->circuit_words[1] = 0;
    e->binding = -1;
    e->delete_cb = nullptr;
    e->modify_cb = ZVI_IwPwe3FlowAggModify;
    w[cf::Word1::offset / 4] = 0;
    w[cf::Word3::offset / 4] = 0;
    // Empties the upper half-word for the FIFO number, hash code or priorities that are ORed or
    // set below, and keeps the low half as the image brought it.
    w[cf::Word4::offset / 4] &= 0x0000FFFFu;
    /* 3. */
    pf::Bits1::option.set(w, r.option_byte == 1 ? 1 : 0);
    pf::Bits1::encap5.set(w, enc == 5 ? 1 : 0);
    if (enc == 2)
        pf::Bits1::bit30.set(w, 1);
    /* 4. */
    if (r.tail_option == 1) {
        pf::Tail::store(entry, pf::Tail::pack(pf::Tail::on(1), pf::Tail::byte62(r.tail_byte), pf::Tail::byte63(r.tail_byte)));
        pf::Bits1::tail.set(w, 1);
    }
    /* 5. */
    if (enc == 3 || enc == 4)
        pf::Bits1::cells.set(w, 1);
    if (r.control_word == 1) {
        // Three outcomes: both bits for encapsulations 0, 3, 5 and 6 with a control word; the
        // control bit alone when there is none; neither bit for 1, 2 and 4, where the word is
        // mandatory and there is no choice to record.
        if (enc == 0 || enc == 3 || enc == 5 || enc == 6) {
            pf::Bits1::control.set(w, 1);
            pf::Bits1::control_word.set(w, 1);
        }
    } else {
        pf::Bits1::control.set(w, 1);
    }
    pf::Bits1::toward_atm.set(w, dir1 ? 1 : 0);
    if (dir1) {
        /* 6. */
        pf::Bits2::offset_byte.set(w, r.offset_byte);
        if (queued) {
            pf::Bits1::queued.set(w, 1);
            if (r.queue_mode == 1)
                pf::Bits1::bit28.set(w, 1);
            else if (r.queue_mode == 2)
                pf::Bits1::bit29.set(w, 1);
            if (r.egress_hash_mode != 0)
                pf::Bits1::hashed.set(w, 1);
            if (r.egress_hash_mode == 2)
                pf::Bits1::bit30.set(w, 1);
            /* the bus code its descriptors carry (word 2 bits 16-17), which names the buffers' bus */
            w[cf::Mode::offset / 4] |= node->pool ? node->pool->bus : 0u;
            // The hash code set next takes the top two bits of the same half-word. FIFO 0x25 with
            // a 16384-entry hash gives 0x00250000 | 2 << 30 = 0x80250000.
            w[cf::Word4::offset / 4] |= ZV_U32{node->fifo} << 16;
            if (r.egress_hash_mode != 0)
                pf::Word4::hash_code.set(w, hash_code(hash->size));
        }
    } else {
        /* 7. */
        e->circuit_words[1] = r.receive_value;
        pf::Bits1::toward_packet.set(w, 1);
        if (r.ip_checksum_option == 1) {
            pf::Bits1::checksum.set(w, 3);
            pf::Bits2::ip_offset.set(w, r.ip_header_offset);
            // The checksum preparation changed bytes in r.prefix, so the image takes the first 32
            // again. Changed bytes past those reach the chip through the extension write below.
            for (ZV_U32 k = 0; k < std::min<ZV_U32>(r.prefix_length, kPwe3PrefixInFiwt); k++)
                pwe3_set_byte(*fiwt, cf::kSpecificOffset + k, r.prefix[k]);
        }
        if (enc == 5)
            pf::Bits2::offset_byte.set(w, r.offset_byte);
        if (r.priority_remark_count > 0) {
            pf::Bits1::bit29.set(w, 1);
            pf::Word4::priorities.set(w, prio);
        }
        if (zvi::handle_subtype(r.txfunc) == kPwe3Channel24 && zvi::handle_class(r.txfunc) == ZVI_HANDLE_TX_CHANNEL)
            pf::Bits1::bit28.set(w, 1);
        /* 8. */
        if (r.prefix_length > kPwe3PrefixInFiwt) {
            pf::Bits1::extended.set(w, 1);
            if (ZV_status s = ZVI_IwPwe3ExtFlowAggregationWrite(aggregation, config); ZV_ERROR_P(s))
                return s;
        }
    }
    /* 9. */
    e->fiwt_mode = w[cf::Mode::offset / 4];
    e->fiwt_prefix_word = w[cf::PrefixWord::offset / 4];
    // Direction 1 passes a length of 0 because its record holds no prefix.
    ZVI_IwFlowAggregationWrite(entry, fiwt, dir1 ? 0u : std::min<ZV_U32>(r.prefix_length, kPwe3PrefixInFiwt));
    /* 10. */
    if (dir1) {
        pf::Group0::store(entry, 0, group0_word(ZVI_ATM_PWE3_GROUP0_WORD16));
        pf::Group0::store(entry, 1, group0_word(ZVI_ATM_PWE3_GROUP0_WORD30));
    }
    /* 11. */
    return ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, kPwe3Type, chip);
}

// Runs all its own checks against the present chip record and host entry, then the common modify,
// then the PWE3 fields. Changes to the control word are collected in b1 and stored once at the
// end, while the other words are updated as they come.
ZV_status ZVI_IwPwe3FlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                                  ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                  ZV_U32 binding_command, ZV_U32 command)
{
    const ZV_U32 c = command;
    /* 1. */
    if (ZV_status s = ZVI_IwPwe3ModCommandCheck(c); ZV_ERROR_P(s))
        return s;
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_iw_agg_pwe3 &r = *static_cast<const ZV_iw_agg_pwe3 *>(config);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ModeWord mode = ModeWord::of(e->circuit_words[0]);
    const ZV_U32 bits1 = cf::Mode::load(entry);
    const bool dir1 = pf::Bits1::toward_atm.get(bits1);
    const ZV_U32 enc = mode.encapsulation;
    /* The checks first: a refused modify leaves the aggregation as it was. */
    const bool tail_was = pf::Bits1::tail.get(bits1);
    // Without the tail command the present state counts, so the control word check below also
    // covers an aggregation that already has a tail.
    const bool tail_now = (c & kCmdTail) ? r.tail_option == 1 : tail_was;
    if ((c & kCmdControl) && r.control_word == 0 && enc != 0 && enc != 5 && enc != 6)
        return ZVI_ERROR(ZV_ERR_PWE3_CONTROL_WORD_MODE);
    if ((enc == 0 || enc == 5 || enc == 6) && tail_now && !pf::Bits1::control_word.get(bits1))
        return ZVI_ERROR(ZV_ERR_PWE3_CONTROL_WORD_MODE);
    if ((c & kCmdOffset) && !dir1 && enc != 5 && enc != 6)
        return ZVI_ERROR(ZV_ERR_PWE3_INVALID_COMMAND);
    // A hashed aggregation finds its channels through the hash members, so there is no single
    // transmit function to replace.
    if ((c & kCmdTxfunc) && mode.hash_mode != 0)
        return ZVI_ERROR(ZV_ERR_PWE3_INVALID_COMMAND);
    // The receive value exists in direction 0 only; the create keeps 0 there for direction 1.
    if ((c & kCmdReceive) && dir1)
        return ZVI_ERROR(ZV_ERR_PWE3_INVALID_COMMAND);
    ZV_U32 prio = 0;
    if (c & kCmdRemark)
        if (ZV_status s = priorities(r, &prio); ZV_ERROR_P(s))
            return s;
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_Pwe3DpsFeature(&r)))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    /* 2. */
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, c);
        ZV_ERROR_P(s))
        return s;
    // Read again because the common modify may have changed this word; going on from bits1 would
    // put the old bits back.
    ZV_U32 b1 = cf::Mode::load(entry);
    /* 3. */
    if (c & kCmdTail) {
        if (tail_was && !tail_now) {
            b1 = pf::Bits1::tail.put(b1, 0);
        } else if (!tail_was && tail_now) {
            // The tail data goes to the record before the tail bit, which waits in b1 until the
            // final store. The chip therefore does not see the bit without its data.
            pf::Tail::on.update(entry, 1);
            pf::Tail::byte63.update(entry, r.tail_byte);
            b1 = pf::Bits1::tail.put(b1, 1);
        }
    }
    /* 4. */
    if (c & kCmdControl)
        b1 = pf::Bits1::control_word.put(b1, r.control_word == 1 ? 1 : 0);
    /* 6. */
    if (c & kCmdOffset)
        pf::Bits2::offset_byte.update(entry, r.offset_byte);
    /* 7. */
    ZV_handle target = static_cast<ZV_handle>(e->binding);
    if (c & kCmdTxfunc) {
        target = r.txfunc;
        const bool t24 = zvi::handle_class(target) == ZVI_HANDLE_TX_CHANNEL && zvi::handle_subtype(target) == kPwe3Channel24;
        b1 = pf::Bits1::bit28.put(b1, t24 ? 1 : 0);
    }
    // A new transmit function needs the channel rewrite even when the header mode stays the same,
    // because the new channel has not had it. For the present channel only a changed mode is worth
    // the rewrite, which requires the channel to be disabled.
    if ((c & kCmdTxfunc) || ((c & kCmdReplace) && r.header_replace_mode != mode.header_replace)) {
        mode.header_replace = r.header_replace_mode;
        if (dir1 && zvi::handle_class(target) == ZVI_HANDLE_TX_CHANNEL && zvi::handle_subtype(target) == 0)
            if (ZV_status s = ZVI_IwPwe3AtmAal0TcptUpdate(target, enc, mode.header_replace); ZV_ERROR_P(s))
                return s;
        e->circuit_words[0] = mode.word();
    }
    /* 8. */
    if (c & kCmdReceive)
        e->circuit_words[1] = r.receive_value;
    /* 9. */
    if (c & kCmdRemark) {
        // A count of 0 turns remarking off by its bit alone; the old values stay in word 4.
        if (r.priority_remark_count > 0) {
            b1 = pf::Bits1::bit29.put(b1, 1);
            pf::Word4::priorities.update(entry, prio);
        } else {
            b1 = pf::Bits1::bit29.put(b1, 0);
        }
    }
    cf::Mode::store(entry, b1);
    // The host copy has to follow each store of the word, as in the create.
    e->fiwt_mode = b1;
    return ZV_OK;
}

ZV_status ZVI_IwPwe3FlowStatistics(uintptr_t counters_16, uintptr_t counters_32, ZV_iw_pwe3_stats *stats)
{
    /* counter k of the record <- 16-bit chip counter kSource16[k] (counters 0, 1: the 32-bit ones) */
    constexpr ZV_U8 kSource16[ZVI_PWE3_STAT_COUNTERS] = {0, 0, 2, 3, 4, 5, 12, 13, 6, 7, 9, 10, 11};
    zvi::counter_fold32(stats->counter[0], zvl_be_load32(counters_32));
    zvi::counter_fold32(stats->counter[1], zvl_be_load32(counters_32 + 4));
    // Counter 6 comes from chip counter 12, at byte 2 * 12 = 24, and counter 8 from chip counter
    // 6, at byte 12. The two leading zeros of the table are placeholders, as the loop starts at 2.
    for (ZV_U32 k = 2; k < ZVI_PWE3_STAT_COUNTERS; k++)
        zvi::counter_fold16(stats->counter[k], zvl_be_load16(counters_16 + 2u * kSource16[k]));
    return ZV_OK;
}

void ZVI_IwPwe3FlowAggDisplay(void) {}

/* ---- the ATM channel rewrites ---------------------------------------------------------------------------------------- */

ZV_status ZVI_IwPwe3AtmAal0TcptUpdate(ZV_handle channel, ZV_U32 encapsulation, ZV_U32 header_replace)
{
    /* 1. */
    if (ZV_status s = atm_disabled(channel); ZV_ERROR_P(s))
        return s;
    /* 2. */
    uintptr_t tcpt = 0, header = 0;
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_PARAMETERS, &tcpt); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_HEADER, &header); ZV_ERROR_P(s))
        return s;
    if (!tcpt || !header)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ZV_U32 control = ap::Control::load(tcpt);
    // The channel's PWE3 bit has to be set already; this function does not turn it on.
    if (!(control & kEnabledBit))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 h = zvl_be_load32(header);
    /* 3. */
    control &= kTxKeep;
    constexpr ZV_U32 b17 = 1u << 17, b18 = 1u << 18, b19 = 1u << 19, b21 = 1u << 21;
    ZV_U32 add = 0, hw = 0;
    // Each case picks the control bits to add and the part of the cell header to keep. 0xFFF00000
    // keeps the VPI bits, 0xFFFFFFF0 the VPI and VCI. Header 0x00500640 (VPI 5, VCI 100) becomes
    // 0x00500000 in mode 2 of encapsulation 0 and stays whole in mode 3.
    switch (encapsulation) {
    case 0:
        switch (header_replace) {
        case 0: hw = 0; break;
        case 2: add = b17; hw = h & 0xFFF00000u; break;
        case 3: add = b17 | b18; hw = h & 0xFFFFFFF0u; break;
        default: return ZVI_ERROR(ZV_ERR_PWE3_HEADER_REPLACE_MODE);
        }
        break;
    case 1:
        if (header_replace != 0)
            return ZVI_ERROR(ZV_ERR_PWE3_HEADER_REPLACE_MODE);
        add = b17 | b18 | b19 | b21;
        hw = h & 0xFFFFFFF0u;
        break;
    case 2:
        switch (header_replace) {
        case 0: add = b17 | b19; hw = h & 0xFFF00000u; break;
        case 1: add = b17 | b18 | b19; hw = h & 0xFFFFFFF0u; break;
        default: return ZVI_ERROR(ZV_ERR_PWE3_HEADER_REPLACE_MODE);
        }
        break;
    case 4:
        if (header_replace != 0)
            return ZVI_ERROR(ZV_ERR_PWE3_HEADER_REPLACE_MODE);
        // Bits 7, 11, 18, 21 and 28. The header is kept in full, its low four bits included.
        add = 0x10240880u;
        hw = h;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_PWE3_ENCAPSULATION_MODE);
    }
    /* 4. */
    zvl_be_store32(header, hw);
    // Both stores come after the switch, so a refused combination leaves the header and the
    // control word as they were.
    ap::Control::store(tcpt, control | add);
    return ZV_OK;
}

ZV_status ZVI_IwPwe3AtmAal0RcptUpdate(ZV_handle channel, ZV_U32 encapsulation, ZV_U32 header_replace,
                                      ZV_U32 cell_relay, ZV_U32 queue_mode, ZV_U32 value)
{
    /* 1. */
    if (ZV_status s = atm_disabled(channel); ZV_ERROR_P(s))
        return s;
    uintptr_t module_options = 0, rcpt = 0, vpvc = 0;
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_MODULE_OPTIONS, &module_options); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_PARAMETERS, &rcpt); ZV_ERROR_P(s))
        return s;
    if (!rcpt)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    const ZV_U32 word = ap::Control::load(rcpt);
    if (!(word & kEnabledBit))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 2. */
    ZV_U32 control = word & ~kRxCleared;
    // A channel of subtype 18 can take only encapsulations 0 and 4, and with 0 it is excused from
    // the test on v. Encapsulations 1 and 2 split the other channels by v: 2 needs 0x80000000 and
    // 1 refuses it.
    const bool g = zvi::handle_subtype(channel) == 18;
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_VPVC, &vpvc); ZV_ERROR_P(s))
        return s;
    const ZV_U32 v = static_cast<ZV_U32>(vpvc);
    constexpr ZV_U32 b4 = 1u << 4, b5 = 1u << 5, b6 = 1u << 6, b7 = 1u << 7, b8 = 1u << 8;
    // Selects the bits of the receive value that reach the channel; cases that leave it 0 clear
    // the value word. For value 0x00500640, encapsulation 0 with replace mode 2 stores 0x00500000,
    // and encapsulation 2 with mode 1 stores 0x00000640, the VCI alone.
    ZV_U32 m = 0;
    /* 3. */
    switch (encapsulation) {
    case 1:
        if (g || v == 0x80000000u)
            return ZVI_ERROR(ZV_ERR_PWE3_ENCAPSULATION_NOT_MATCH);
        if (header_replace != 0)
            return ZVI_ERROR(ZV_ERR_PWE3_HEADER_REPLACE_MODE);
        control |= b5 | b6 | b7 | b8;
        break;
    case 0:
        if (!g && v != 0x40000000u)
            return ZVI_ERROR(ZV_ERR_PWE3_ENCAPSULATION_NOT_MATCH);
        switch (header_replace) {
        case 0: break;
        case 2: control |= b5; m = 0xFFF00000u; break;
        case 3: control |= b5 | b6; m = 0xFFFFFFF0u; break;
        default: return ZVI_ERROR(ZV_ERR_PWE3_HEADER_REPLACE_MODE);
        }
        control |= b8;
        break;
    case 2:
        if (g || v != 0x80000000u)
            return ZVI_ERROR(ZV_ERR_PWE3_ENCAPSULATION_NOT_MATCH);
        switch (header_replace) {
        case 0: control |= b5 | b7; break;
        case 1: control |= b5 | b6 | b7; m = 0x000FFFF0u; break;
        default: return ZVI_ERROR(ZV_ERR_PWE3_HEADER_REPLACE_MODE);
        }
        break;
    case 4: {
        // Refused only when the module option and the channel's own timeout bit are both on;
        // either alone is accepted.
        if ((module_options & kRasTimeoutOption) && (word & kRxTimeoutBit))
            return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
        uintptr_t options = 0;
        if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_OPTIONS, &options); ZV_ERROR_P(s))
            return s;
        if (options)
            *reinterpret_cast<ZV_U32 *>(options) |= kOptionPwe3;
        // The only encapsulation for which the queue mode matters: mode 2 adds bit 7.
        control |= b4 | (queue_mode == 2 ? b7 : 0u);
        break;
    }
    default:
        return ZVI_ERROR(ZV_ERR_PWE3_ENCAPSULATION_MODE);
    }
    /* 4. */
    if (cell_relay != 0) {
        uintptr_t bkgnd = 0;
        if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_IW_BKGND, &bkgnd); ZV_ERROR_P(s))
            return s;
        if (!bkgnd)
            return ZVI_ERROR(ZV_ERR_PWE3_CELL_RELAY_REQUIRES_IW_BKGND);
        // Mode 1 sets bit 18 alone; the other nonzero modes set bits 17 and 18.
        control |= cell_relay == 1 ? (1u << 18) : ((1u << 17) | (1u << 18));
    }
    /* 5. */
    ap::RxValue::store(rcpt, value & m);
    // Stored after the value word, so the new mode bits do not take effect over an old value.
    ap::Control::store(rcpt, control);
    return ZV_OK;
}

ZV_status ZVI_IwPwe3AtmAal5RcptUpdate(ZV_handle channel)
{
    if (ZV_status s = atm_disabled(channel); ZV_ERROR_P(s))
        return s;
    uintptr_t rcpt = 0;
    if (ZV_status s = atm_item(channel, ZVI_ATM_PWE3_PARAMETERS, &rcpt); ZV_ERROR_P(s))
        return s;
    if (!rcpt)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    const ZV_U32 word = ap::Control::load(rcpt);
    if (!(word & kEnabledBit))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Only sets bits and clears none, so a repeated call changes nothing.
    ap::Control::store(rcpt, word | (1u << 16) | (1u << 19));
    return ZV_OK;
}

// Carries an aggregation's kept modes and receive value over to a receive channel.
// ZVI_IwPwe3FlowAggModify changes the receive value only in the host entry, so the channel gets
// the new one when this runs again, with the channel disabled.
ZV_status ZVI_IwPwe3RxBindingUpdate(ZV_handle channel, ZV_handle aggregation)
{
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!(e->state & ZVI_FLOW_AGG_STATE_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    const ZV_U32 subtype = zvi::handle_subtype(channel);
    // Other channels need no rewrite and get OK, so a caller need not sort them out first.
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || (subtype != 0 && subtype != 18))
        return ZV_OK;
    const ModeWord m = ModeWord::of(e->circuit_words[0]);
    return ZVI_IwPwe3AtmAal0RcptUpdate(channel, m.encapsulation, m.header_replace, m.cell_relay, m.queue_mode,
                                       e->circuit_words[1]);
}

const ZVI_flow_agg_type_ops *ZVI_IwPwe3FlowAggType(ZV_U32 type) { return type == kPwe3Type ? &kPwe3Agg : nullptr; }

} // extern "C"
