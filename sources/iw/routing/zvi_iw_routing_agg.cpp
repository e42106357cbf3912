/*
 * Routing flow aggregations: IPv4 (types 0 and 21) and IPv6 (type 20) (see
 * zvi_iw_routing.h). The core builds the common part of the FIWT image; the
 * specific shadows here add the routing bits, the L2 prefix (its tail in
 * the extended FIWT record) and the host entry's values.
 *
 *   create: shadow -> checks -> host entry -> FIWT record -> binding
 *   modify: fragmentation check -> shadow -> common modify -> word 8 merged
 *           -> (disabled window: the words that need it) -> enabled again
 *
 * Invariants:
 *  1. Every check of a create precedes its chip write; a prefix longer than
 *     the record holds (48 bytes IPv4, 68 IPv6) is refused before any copy.
 *  2. A modify that disabled the aggregation enables it again on every
 *     return, also when it refuses after the disable.
 */
#define ZVI_SOURCE "../sources/iw/routing/zvi_iw_routing"
#include "core/zvi_status.h"

#include "iw/routing/zvi_iw_routing.h"

#include <algorithm>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

/* The routing bits of the FIWT record (byte offsets as in zvi::fiwt). */
namespace zvi::routing_fiwt {
using zvl::Reg;
// Each field is given as {lowest bit, width}, while the names follow big-endian byte order. In the
// word at byte 4, bits 16-31 are therefore the half-word at byte 4, bits 8-15 are byte 6 and bits
// 0-7 are byte 7. IPv4 and IPv6 put different values in byte 7, so a change to that field has to
// be checked against both shadows.
struct Word1 : Reg<Word1, 4> {                       /* (RW) */
    static constexpr Field port_value{16, 16};       /* half-word 4 */
    static constexpr Field byte6{8, 8};              /* IPv6: L2 length offset */
    static constexpr Field byte7{0, 8};              /* IPv4 value_byte; IPv6 L3 offset */
};
// Several fields share bits, because the IPv4 and IPv6 records use word 8 differently. tunnel
// (bits 9-10) covers IPv4's option and remark, and special and option have a meaning for each
// family. route_code spans bits 11-18, across queue_target, port_word and the low bit of
// length_update. Setting one of these fields can thus change what another reads back.
struct Mode : Reg<Mode, 8> {                         /* word 8 (RW) */
    static constexpr Field vlan_mode{4, 2};          /* 01 one tag, 11 two tags */
    static constexpr Field no_header_check{7, 1};    /* IPv4: header_flags bit 1 clear */
    static constexpr Field special{8, 1};            /* IPv4 special_flags bit 0; IPv6 header modification */
    static constexpr Field option{9, 1};             /* IPv4 option_flags bit 2; IPv6 tunnelling */
    static constexpr Field tunnel{9, 2};             /* IPv6 tunnel mode 1: 11, 2: 01 */
    static constexpr Field remark{10, 1};            /* prefix remarking */
    static constexpr Field route_code{11, 8};        /* IPv4 route_code (ORed) */
    static constexpr Field queue_target{12, 1};      /* the target is a queue-type object */
    static constexpr Field port_word{13, 1};         /* common: the input port's word */
    // For IPv4 the two bits are one code; for IPv6 they are two independent switches, which is why
    // the IPv6 shadow reads the field back and ORs into it.
    static constexpr Field length_update{18, 2};     /* IPv4 mode 1: 10, 2: 11; IPv6 bit 19 L2, bit 18 L3 */
    static constexpr Field extraction{20, 1};        /* L2 header extraction */
    static constexpr Field prefix_insert{21, 1};     /* common: the prefix is inserted */
    static constexpr Field insert{22, 1};
    static constexpr Field mode_flag{23, 1};
    static constexpr Field extended{25, 1};          /* the prefix continues in the extended record */
    static constexpr Field mark{28, 1};
    static constexpr Field special_any{29, 1};
    static constexpr Field value_mode{30, 2};        /* 1: 01, 2: 11 */
};
struct Word3 : Reg<Word3, 12> {                      /* (RW) */
    static constexpr Field byte14{8, 8};             /* IPv4 header_byte; IPv6 header_extract_value */
    static constexpr Field byte15{0, 8};             /* IPv4 byte15_value; IPv6 DSCP map index */
};
struct Word4 : Reg<Word4, 16> {                      /* (RW) */
    static constexpr Field compression_group{16, 16}; /* IPv4: half-word 16 */
};
struct PrefixWord : Reg<PrefixWord, 20> {            /* word 20 (RW) */
    static constexpr Field top{24, 8};               /* IPv4 top_byte_value; IPv6 length-update type - 1 */
    static constexpr Field modification{16, 8};      /* IPv6 header_mod_value */
    static constexpr Field prefix_length{0, 8};      /* common */
};
// compression is the top bit of the three-bit frag_group. A record with that bit set therefore
// reads as 4 or more through frag_group and matches neither use 1 nor use 2 where the code
// compares them.
struct Word6 : Reg<Word6, 24> {                      /* (RW) */
    static constexpr Field frag_group{24, 3};        /* half-word 24 bits 8-10: IP-fragmentation use, 1 fragmentation group, 2 reassembly */
    static constexpr Field compression{26, 1};       /* half-word 24 bit 10: a compression group */
};
// These pin the {lowest bit, width} reading with worked numbers: 3 in vlan_mode is 0x30, 3 in
// length_update is 0xC0000 and 3 in value_mode is 0xC0000000, together 0xC00C0030. A shifted field
// breaks the build instead of the chip record.
static_assert(Mode::pack(Mode::vlan_mode(3), Mode::length_update(3), Mode::value_mode(3)) == 0xC00C0030u);
static_assert(Mode::pack(Mode::tunnel(3)) == 0x600u && Mode::route_code(1).bits == 0x800u);
} // namespace zvi::routing_fiwt

namespace {

namespace rf = zvi::routing_fiwt;
namespace cf = zvi::fiwt;

// Passed as the command of a create, so that each `command & ...` test in the shadows is true. The
// shadows still need their separate `create` argument, because a modify may carry the same
// all-ones mask.
constexpr ZV_U32 kAggAll = 0xFFFFFFFFu;
// The largest IPv4 header the protocol allows: a length field of 15 times 4 bytes.
constexpr ZV_U32 kIpHeaderAllowance = 60; /* the IPv4 header room of the fragmentation check */
constexpr ZV_U32 kUseFragGroup = 1, kUseDefragGroup = 2; /* the FIWT use bits with a group attached */
constexpr ZV_U32 kFeature163 = 163;
// The prefix starts at byte 28, which is word 7. The 36 bytes that fit run to byte 63; with
// feature 163 the prefix stops after 32 bytes, at byte 59, and the last word is left for the
// remarking data that the IPv4 modify stores as Word15.
constexpr ZV_U32 kPrefixOffset = 28;
// Both limits are the record's share plus the extended record's share. IPv4 has 36 + 12 or, with
// feature 163, 32 + 16, which is 48 either way; IPv6 has 36 + 32 = 68. Changing a split in the
// copy_prefix calls means changing the limit with it.
constexpr ZV_U32 kIpv4PrefixMax = ZV_IW_ROUTING_IPV4_PREFIX_MAX, kIpv6PrefixMax = ZV_IW_ROUTING_IPV6_PREFIX_MAX;
constexpr ZV_U32 kTypeIpv6 = 20;
constexpr ZV_U32 kCompressionSubtype = 3, kDscpMapSubtype = 1;
constexpr ZV_U32 kCmdIwPort = ZV_IW_FLOW_AGG_CMD_IW_PORT;
constexpr ZV_U32 kFlowStatEntry = 64;

// Stores byte k in chip order, where byte 0 is the top byte of word 0, whatever the host's own
// byte order. For k = 30 the word is 30 / 4 = 7 and the shift is 24 - 8 * 2 = 8, so the value
// lands in bits 8-15 of word 7. The old byte is cleared first, so a second write replaces it
// rather than mixing with it.
void set_byte(ZVI_fiwt_image &image, ZV_U32 k, ZV_U8 value)
{
    const ZV_U32 shift = 24 - 8 * (k % 4);
    image.w[k / 4] = (image.w[k / 4] & ~(0xFFu << shift)) | ZV_U32{value} << shift;
}
// The inverse of set_byte, with the same byte numbering; the modifies and write_extension rely on
// the two agreeing.
ZV_U8 get_byte(const ZVI_fiwt_image &image, ZV_U32 k) { return static_cast<ZV_U8>(image.w[k / 4] >> (24 - 8 * (k % 4))); }

/* A queue-type target: a device, PQ or MQ block, an aggregation, or a
   shaping group of subtype 3. */
bool queue_target(ZV_handle target)
{
    switch (zvi::handle_class(target)) {
    case ZVI_HANDLE_DEVICE:
    case ZVI_HANDLE_PRIORITY_QUEUE:
    case ZVI_HANDLE_MULTI_QUEUE:
    case ZVI_HANDLE_IW_FLOW_AGG:
    case ZVI_HANDLE_IW_FLOW_AGG_2:
        return true;
    default:
        // A shaping group counts only with subtype 3; any other subtype, like any other class,
        // gives false and leaves the target bit 0.
        return zvi::handle_class(target) == ZVI_HANDLE_SHAPING_GROUP && zvi::handle_subtype(target) == 3;
    }
}

/* The prefix: the first bytes into the FIWT image from byte 28, the rest
   into the extended image; *extension 1 when the rest exists. */
void copy_prefix(const ZV_U8 *prefix, ZV_U32 length, ZV_U32 in_fiwt, ZV_U32 in_ext, ZVI_fiwt_image &fiwt,
                 ZVI_fiwt_image &ext, ZV_U32 *extension)
{
    // The caller must have refused lengths above in_fiwt + in_ext, because bytes past that sum
    // would be left out without an error.
    const ZV_U32 first = std::min(length, in_fiwt);
    for (ZV_U32 k = 0; k < first; k++)
        set_byte(fiwt, kPrefixOffset + k, prefix[k]);
    if (length > in_fiwt) {
        // The whole in_ext area is copied, not just the bytes the length covers. An IPv4 prefix of
        // 38 bytes with a 36/12 split puts bytes 0-35 in the record and bytes 36-47 in the
        // extended image, although just two of those belong to the prefix. The source array must
        // therefore hold in_fiwt + in_ext bytes whatever the length.
        for (ZV_U32 k = 0; k < in_ext; k++)
            set_byte(ext, k, prefix[in_fiwt + k]);
        // The flag in the image and *extension are set together. *extension is never cleared here,
        // so the shadows zero it before they call.
        rf::Mode::extended.set(fiwt.w, 1);
        *extension = 1;
    }
}

/* The parameter-table entry of an aggregation (its enhanced-statistics
   entry) takes the congestion words 1-3 of the second shadow. */
void param_copy(ZV_U32 chip, ZV_handle aggregation, const ZVI_fiwt_image &enhanced)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    // Without the table this is a silent no-op, and the create that asked for the copy still
    // succeeds.
    if (!bases || !bases[ZVI_IW_BASE_FLOW_STAT + 1])
        return;
    const uintptr_t entry = bases[ZVI_IW_BASE_FLOW_STAT + 1] + uintptr_t{zvi::handle_index(aggregation)} * kFlowStatEntry;
    // Word 0 of the 64-byte entry is left untouched.
    for (ZV_U32 k = 1; k <= 3; k++)
        zvl_be_store32(entry + 4 * k, enhanced.w[k]);
}

/* The record's words 1-6 and the prefix bytes into the chip. */
void write_record(uintptr_t entry, const ZVI_fiwt_image &fiwt) { ZVI_IwFlowAggregationWrite(entry, &fiwt, 36); }

// Unpacks the image's words into a plain byte buffer, which is what the write call takes. It does
// nothing when the aggregation has no extended record; the creates and modifies refuse that case
// beforehand, so a long prefix does not lose its tail here.
void write_extension(ZV_handle aggregation, const ZVI_fiwt_image &ext, ZV_U32 bytes)
{
    if (const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(aggregation)) {
        ZV_U8 buffer[64] = {};
        for (ZV_U32 k = 0; k < bytes && k < 64; k++)
            buffer[k] = get_byte(ext, k);
        ZVI_IwFlowAggregationExtWrite(x, buffer, bytes);
    }
}

/* Word 8 merged: the chip's outside the mask, the shadow's inside. */
ZV_U32 merged_mode(uintptr_t entry, const ZVI_fiwt_image &fiwt, ZV_U32 mask)
{
    // With mask 0x00100000 (extraction), a chip word of 0x00300000 and a shadow of 0, the result
    // is 0x00200000: extraction is cleared and prefix_insert survives. The mask must therefore
    // name each bit a command means to change, since a shadow bit outside it is dropped.
    return (cf::Mode::load(entry) & ~mask) | (fiwt.w[cf::Mode::offset / 4] & mask);
}

/* ---- the common part ------------------------------------------------------------------------ */

template <class Record> void common_of(const Record &r, ZVI_common_fiwt *c)
{
    ZVI_CommonFiwtShared(r, c);
    c->iw_port = r.iw_port;
    c->err_pkt_mode = r.err_pkt_mode;
    c->policer_enable = r.policer_enable;
    // The policer's configuration is taken over for a private policer alone; in the other modes
    // the field of the common record stays as the caller left it.
    if (r.policer_enable == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
        c->policer_config = r.policer_config;
    c->cong_thresh_mode = r.cong_thresh_mode;
    // Thresholds are read through a pointer, so both the mode and the pointer are tested. Mode 1
    // with a null pointer copies nothing and is not refused at this point.
    if (r.cong_thresh_mode == 1 && r.cong_thresh)
        std::copy(std::begin(r.cong_thresh->threshold), std::end(r.cong_thresh->threshold), c->cong_thresh);
}

ZV_status ipv4_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_ipv4_routing *>(config);
    common_of(r, c);
    // IPv4 has an explicit insert switch, so a prefix length can be given while insertion is off.
    // The IPv6 counterpart has no such switch and derives insertion from a nonzero length.
    c->prefix_mode = r.l2_header_insert ? 1 : 0;
    c->prefix_length = r.l2_prefix_length;
    return ZV_OK;
}

ZV_status ipv6_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_ipv6_routing *>(config);
    common_of(r, c);
    c->prefix_mode = r.l2_prefix_length ? 1 : 0;
    // The length is narrowed to a byte here without a check. The IPv6 shadow compares the limit of
    // 68 with the full value in the configuration, so a create with length 300 is refused there
    // and not accepted as 44.
    c->prefix_length = static_cast<ZV_U8>(r.l2_prefix_length);
    return ZV_OK;
}

// Serves both families by reading the configuration through the IPv4 type. This holds as long as
// pool_selector sits at the same offset in the two records, so a field added ahead of it must go
// into both.
ZV_status routing_index(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    /* both records begin with the same common fields */
    *selector = static_cast<const ZV_iw_agg_ipv4_routing *>(config)->pool_selector;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

// Adapts the general create callback to the IPv4 creator. The extended image it is offered is
// ignored, because the creator builds a zeroed one of its own; the IPv6 adapter does the same.
ZV_status ipv4_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *enhanced,
                      void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwRouteIPv4FlowAggCreate(chip, *h, fiwt, enhanced, static_cast<const ZV_iw_agg_ipv4_routing *>(config),
                                        command);
}

ZV_status ipv6_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *enhanced,
                      void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwRouteIPv6FlowAggCreate(chip, *h, fiwt, enhanced, static_cast<const ZV_iw_agg_ipv6_routing *>(config),
                                        command);
}

constexpr ZVI_flow_agg_type_ops kIpv4{ipv4_common, routing_index, ipv4_create, nullptr};
constexpr ZVI_flow_agg_type_ops kIpv6{ipv6_common, routing_index, ipv6_create, nullptr};

/* The host entry of a new routing aggregation. */
/* An aggregation carries one IP-fragmentation or reassembly group at most
   (the FIWT use bits, the group in word 16); the group names it by handle,
   so the aggregation goes only after its group. */
ZV_status routing_delete(ZV_handle aggregation)
{
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    const ZV_U32 use = entry ? rf::Word6::frag_group.load(entry) : 0;
    // An aggregation without a FIWT record reads as use 0 and may go. With use 1 or 2 the delete
    // is refused, and the caller has to remove the group first.
    if (use == kUseFragGroup || use == kUseDefragGroup)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY);
    return ZV_OK;
}

// Takes its copies of word 8 and of the prefix word from the image, so it must run after the last
// change to those words. Later modifies read them back: the IPv4 shadow takes the prefix length in
// force from fiwt_prefix_word, and the IPv6 shadow takes the header modification from it.
void fill_entry(ZVI_iw_flow_agg_entry &e, ZV_handle aggregation, ZV_U32 tag, ZV_U32 host_value, ZV_U32 host_value_2,
                ZV_U8 byte_1, ZV_U8 byte_2, const ZVI_fiwt_image &fiwt, ZVI_flow_agg_modify_fn modify)
{
    e.state |= ZVI_FLOW_AGG_STATE_IN_USE;
    e.type = zvi::handle_subtype(aggregation);
    // The entry starts with no binding; the creates call ZVI_IwFiwtBindingCreate after this.
    e.binding = -1;
    e.service.host_value = host_value;
    e.service.host_value_2 = host_value_2;
    e.sys_bind_flags[0] = byte_1;
    e.sys_bind_flags[1] = byte_2;
    e.fiwt_mode = fiwt.w[cf::Mode::offset / 4];
    e.fiwt_prefix_word = fiwt.w[cf::PrefixWord::offset / 4];
    e.tag = 0;
    e.delete_cb = routing_delete;
    e.modify_cb = modify;
    e.tag = tag;
}

} // namespace

extern "C" {

// Both IPv4 types share one table, so the IPv4 functions take the actual type from the handle's
// subtype. Any type not listed gives NULL, which the caller has to test for.
const ZVI_flow_agg_type_ops *ZVI_IwRoutingFlowAggType(ZV_U32 type)
{
    switch (type) {
    case ZV_IW_FLOW_AGG_IPV4_ROUTING:
    case ZV_IW_FLOW_AGG_IPV4_ROUTING_B:
        return &kIpv4;
    case ZV_IW_FLOW_AGG_IPV6_ROUTING:
        return &kIpv6;
    default:
        return nullptr;
    }
}

// Translates the configuration into image bits, step by step, for the parts that `command`
// selects; with `create` it also sets the fields that are fixed for the aggregation's life. It may
// refuse halfway and leave the image partly filled, so callers must drop the image on an error and
// write the chip only after it returns. `entry` is null at create and supplies the values in force
// on a modify.
ZV_status ZVI_IwRoutingIPv4SpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 *extension, ZVI_iw_flow_agg_entry *entry,
                                          ZVI_fiwt_image *ext, ZV_U32 command, const ZV_iw_agg_ipv4_routing *config,
                                          ZVI_fiwt_image *enhanced, ZV_U32 feature_163, ZVI_fiwt_image *fiwt,
                                          bool create)
{
    (void)enhanced;
    const ZV_iw_agg_ipv4_routing &r = *config;
    const std::span<ZV_U32> w(fiwt->w);
    *extension = 0;
    // The length is checked under the same command bit that later allows the copy, so a length
    // that was not checked is not copied either.
    if ((command & ZV_IW_ROUTING_CMD_PREFIX) && r.l2_prefix_length > kIpv4PrefixMax)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE);
    /* 1. */
    if (command & ZV_IW_ROUTING_CMD_LENGTH_UPDATE) {
        // Mode 1 yields 0x80000 in word 8 and mode 2 yields 0xC0000. Mode 0 sets nothing and
        // relies on the image having these bits clear; on a modify the merge then clears them in
        // the chip.
        switch (r.length_update_mode) {
        case 0: break;
        case 1: rf::Mode::length_update.set(w, 0x2); break;
        case 2: rf::Mode::length_update.set(w, 0x3); break;
        default: return ZVI_ERROR(ZV_ERR_INVALID_IW_DYN_LENGTH_UPDATE_MODE);
        }
    }
    /* 2. */
    if (create && r.insert_flag == 1)
        rf::Mode::insert.set(w, 1);
    if (create || (command & ZV_IW_ROUTING_CMD_TXFUNC))
        rf::Mode::queue_target.set(w, queue_target(r.txfunc) ? 1 : 0);
    /* 3. */
    if (create) {
        // The fields of this block (byte 15, VLAN mode, mark, option) are set at create alone. The
        // masks in the modify leave them out, so a later modify keeps what the chip holds.
        rf::Word3::byte15.set(w, r.byte15_value & 0xFFu);
        switch (r.l2_prefix_vlan_mode) {
        case 0: break;
        case 1: rf::Mode::vlan_mode.set(w, 0x2); break;
        case 2: rf::Mode::vlan_mode.set(w, 0x3); break;
        default: return ZVI_ERROR(ZV_ERR_FLOW_AGG_L2_PREFIX_VLAN_MODE);
        }
        rf::Mode::mark.set(w, r.mark_flag == 1 ? 1 : 0);
        // The option works on the inserted prefix, so it is refused when no prefix is inserted or
        // when the prefix is shorter than 12 bytes.
        if (r.option_flags & 0x4) {
            if (!r.l2_header_insert || r.l2_prefix_length < 12)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
            rf::Mode::option.set(w, 1);
        }
    }
    /* 4. */
    if (command & ZV_IW_ROUTING_CMD_HEADER_FLAGS) {
        rf::Mode::extraction.set(w, r.header_flags & 0x1);
        // This bit is inverted: a set flag clears it. header_flags 0x0 gives extraction 0 and
        // no_header_check 1, 0x1 gives 1 and 1, and 0x3 gives 1 and 0.
        rf::Mode::no_header_check.set(w, (r.header_flags & 0x2) ? 0 : 1);
    }
    if (command & ZV_IW_ROUTING_CMD_HEADER_BYTE)
        rf::Word3::byte14.set(w, r.header_byte);
    /* 5. */
    if (create) {
        // Flag 0x1 sets both bits, 0x20000100 in word 8, while flag 0x2 alone sets just
        // special_any, 0x20000000.
        if (r.special_flags & 0x1) {
            rf::Mode::special_any.set(w, 1);
            rf::Mode::special.set(w, 1);
        }
        if (r.special_flags & 0x2)
            rf::Mode::special_any.set(w, 1);
    }
    if (create || (command & ZV_IW_ROUTING_CMD_VALUE)) {
        // Mode 1 is stored as binary 01 and mode 2 as binary 11. Any other mode leaves the image's
        // bits as they are, and the value byte is not taken from the configuration.
        if (r.value_mode == 1)
            rf::Mode::value_mode.set(w, 0x1);
        else if (r.value_mode == 2)
            rf::Mode::value_mode.set(w, 0x3);
        if (r.value_mode == 1 || r.value_mode == 2)
            rf::Word1::byte7.set(w, r.value_byte);
    }
    /* 6. */
    if (command & ZV_IW_ROUTING_CMD_MODE_FLAG)
        rf::Mode::mode_flag.set(w, r.mode_flag == 1 ? 1 : 0);
    /* 7-8. */
    const ZV_U32 kept = entry ? (entry->fiwt_prefix_word & 0xFFu) : 0;
    // When the prefix is not being changed, the length in force is carried over from the host
    // entry, so the image passed on to the common modify does not show a length of 0.
    const ZV_U32 length = (command & ZV_IW_ROUTING_CMD_PREFIX) ? r.l2_prefix_length : kept;
    // Without feature 163 a remarking request is ignored, not refused.
    if (feature_163 && (command & ZV_IW_ROUTING_CMD_REMARK))
        if (ZV_status s = ZVI_IwSetPrefixRemarking(chip, ZV_IW_FLOW_AGG_IPV4_ROUTING, fiwt, r.remark_count, 0, 0,
                                                   r.remark_offsets);
            ZV_ERROR_P(s))
            return s;
    (void)type;
    rf::PrefixWord::prefix_length.set(w, length);
    if (command & ZV_IW_ROUTING_CMD_TOP_BYTE)
        rf::PrefixWord::top.set(w, r.top_byte_value);
    /* 9. */
    if ((command & ZV_IW_ROUTING_CMD_PREFIX) && r.l2_prefix_length != 0)
        copy_prefix(r.l2_prefix, r.l2_prefix_length, feature_163 ? 32 : 36, feature_163 ? 16 : 12, *fiwt, *ext,
                    extension);
    return ZV_OK;
}

// Works like the IPv4 shadow, but the steps depend on each other: the header modification is put
// in the image before step 4 reads it back for the checks against extraction.
ZV_status ZVI_IwRoutingIPv6SpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 *extension, ZVI_iw_flow_agg_entry *entry,
                                          ZVI_fiwt_image *ext, ZV_U32 command, const ZV_iw_agg_ipv6_routing *config,
                                          ZVI_fiwt_image *enhanced, ZVI_fiwt_image *fiwt, bool create)
{
    (void)type, (void)enhanced, (void)chip;
    const ZV_iw_agg_ipv6_routing &r = *config;
    const std::span<ZV_U32> w(fiwt->w);
    *extension = 0;
    if ((create || (command & ZV_IW_ROUTING_CMD_PREFIX)) && r.l2_prefix_length > kIpv6PrefixMax)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE);
    /* 1. */
    if (command & ZV_IW_ROUTING_CMD_LENGTH_UPDATE) {
        const bool l2 = r.length_update_flags & 0x1, l3 = r.length_update_flags & 0x2;
        // When both lengths are updated, the L3 offset may equal the L2 offset but not lie before
        // it. With just one of them selected the offsets are not compared.
        if (l2 && l3 && r.l3_offset < r.l2_length_offset)
            return ZVI_ERROR(ZV_ERR_FLOW_AGG_L3_OFFSET);
        if (r.length_update_type > 6)
            return ZVI_ERROR(ZV_ERR_FLOW_AGG_INVALID_LENGTH_UPDATE_TYPE);
        // A nonzero update type describes the L3 update, so it is refused unless flag 0x2 selects
        // that update.
        if (r.length_update_type != 0 && !l3)
            return ZVI_ERROR(ZV_ERR_FLOW_AGG_LENGTH_UPDATE);
        if (l2) {
            // Flag 0x1 (L2) goes to the field's upper bit and flag 0x2 (L3) to its lower bit, the
            // reverse of their order in the flags. Each is ORed in so that one does not erase the
            // other: flags 0x3 give binary 11, which is 0xC0000 in word 8.
            rf::Mode::length_update.set(w, rf::Mode::length_update.get(w) | 0x2);
            rf::Word1::byte6.set(w, r.l2_length_offset & 0xFFu);
        }
        if (l3) {
            rf::Mode::length_update.set(w, rf::Mode::length_update.get(w) | 0x1);
            rf::Word1::byte7.set(w, r.l3_offset & 0xFFu);
        }
        // Types 0 and 1 are both stored as 0, type 2 as 1, and so on up to type 6 as 5.
        rf::PrefixWord::top.set(w, r.length_update_type >= 2 ? r.length_update_type - 1 : 0);
    }
    /* 2. */
    if (create) {
        switch (r.l2_prefix_vlan_mode) {
        case 0:
            break;
        case 1:
        case 2:
            // The minimum lengths follow from an Ethernet header with tags: 12 bytes of addresses
            // plus one 4-byte tag is 16, and two tags make it 20. A shorter prefix has no tag to
            // remark.
            if (r.prefix_is_ethernet != 1 || r.l2_prefix_length < (r.l2_prefix_vlan_mode == 1 ? 16u : 20u))
                return ZVI_ERROR(ZV_ERR_FLOW_AGG_ENET_HEADER_REQUIRED_FOR_VLAN_REMARKING);
            rf::Mode::vlan_mode.set(w, r.l2_prefix_vlan_mode == 1 ? 0x2 : 0x3);
            break;
        default:
            return ZVI_ERROR(ZV_ERR_FLOW_AGG_L2_PREFIX_VLAN_MODE);
        }
        if (zvi::handle_class(r.dscp_map) == ZVI_HANDLE_PRIORITY_MAP) {
            /* the aggregation names it by index: a map deleted (or never
               made) would be the next map's */
            if (zvi::handle_subtype(r.dscp_map) != kDscpMapSubtype || !zvi::iw::names::live(r.dscp_map))
                return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_DSCPMT_HANDLE);
            rf::Word3::byte15.set(w, r.dscp_map & 0xFFu);
        } else {
            // A handle of any other class is taken to mean that no map is used; it is not refused.
            rf::Word3::byte15.set(w, 0);
        }
        if (r.insert_flag == 1)
            rf::Mode::insert.set(w, 1);
        // A value of 0 means no header modification, and the later checks test for it in the same
        // way.
        if (r.header_mod_value) {
            rf::Mode::special.set(w, 1);
            rf::PrefixWord::modification.set(w, r.header_mod_value);
        }
        if (r.tunnel_mode > 2 ||
            (r.tunnel_mode != 0 && (r.prefix_is_ethernet != 1 || r.l2_prefix_length < 20)))
            return ZVI_ERROR(ZV_ERR_FLOW_AGG_TUNNELING);
        // Tunnel mode 1 becomes 0x600 in word 8 and mode 2 becomes 0x200. Mode 0 leaves the bits
        // alone, and higher modes were refused just above.
        if (r.tunnel_mode == 1)
            rf::Mode::tunnel.set(w, 0x3);
        else if (r.tunnel_mode == 2)
            rf::Mode::tunnel.set(w, 0x1);
    }
    /* 3. */
    if (create || (command & ZV_IW_ROUTING_CMD_TXFUNC))
        rf::Mode::queue_target.set(w, queue_target(r.txfunc) ? 1 : 0);
    /* 4. The header modification in force: the shadow's at create, the chip's after. */
    const ZV_U32 modification =
        create || !entry ? rf::PrefixWord::modification.get(w) : rf::PrefixWord::modification.get(entry->fiwt_prefix_word);
    if (command & ZV_IW_ROUTING_CMD_HEADER_FLAGS) {
        // Extraction cannot be combined with header modification. On a modify the modification
        // comes from the host entry's prefix word, because it is fixed at create and the modify's
        // configuration is not consulted for it.
        if (r.header_extract == 1 && modification != 0)
            return ZVI_ERROR(ZV_ERR_FLOW_AGG_HEADER_MODIFICATION_AND_EXTRACTION_NOT_ALLOWED);
        rf::Mode::extraction.set(w, r.header_extract & 0x1);
        rf::Word3::byte14.set(w, r.header_extract_value);
    }
    /* 5. */
    if (!create && (command & ZV_IW_ROUTING_CMD_MODE_FLAG)) {
        // The mode flag lies in the extended part of the configuration, which the create refuses
        // and a modify with this command must supply.
        if (!r.extended)
            return ZVI_ERROR(ZV_ERR_EXTENDED_PARAM_IS_NULL);
        if (r.extended->mode_flag == 0 && modification != 0)
            return ZVI_ERROR(ZV_ERR_FLOW_AGG_HEADER_MODIFICATION_AND_EXTRACTION_NOT_ALLOWED);
        rf::Mode::mode_flag.set(w, r.extended->mode_flag == 1 ? 1 : 0);
    }
    /* 6. */
    if (create || (command & ZV_IW_ROUTING_CMD_PREFIX)) {
        rf::PrefixWord::prefix_length.set(w, r.l2_prefix_length & 0xFFu);
        if (r.l2_prefix_length != 0)
            copy_prefix(r.l2_prefix, r.l2_prefix_length, 36, 32, *fiwt, *ext, extension);
    } else {
        // Unlike the IPv4 shadow, this one does not carry the old length over. The IPv6 modify
        // takes the length for the chip from the host entry's option_byte, so the 0 here does not
        // reach the chip through its own prefix-word store.
        rf::PrefixWord::prefix_length.set(w, 0);
    }
    return ZV_OK;
}

// The order matters: the shadow and the remaining checks come first, then the host entry, the
// optional statistics copy, the record, the extended record and, last, the binding. Until
// fill_entry runs, a refusal leaves the host entry and the chip record unwritten by this function.
// A refusal by the binding comes after both are written, and they are not undone here.
ZV_status ZVI_IwRouteIPv4FlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                       ZVI_fiwt_image *enhanced, const ZV_iw_agg_ipv4_routing *config,
                                       ZV_U32 /*command*/)
{
    const ZV_iw_agg_ipv4_routing &r = *config;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const ZV_U32 f163 = ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeature163) ? 1 : 0;
    ZVI_fiwt_image ext{};
    ZV_U32 extension = 0;
    /* 2. */
    if (ZV_status s = ZVI_IwRoutingIPv4SpecificShadow(zvi::handle_subtype(aggregation), chip, &extension, nullptr,
                                                      &ext, kAggAll, config, enhanced, f163, fiwt, true);
        ZV_ERROR_P(s))
        return s;
    // Tested before the record is written, since a record that says its prefix continues needs an
    // extended record to continue in.
    if (extension && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    /* 3. */
    const std::span<ZV_U32> w(fiwt->w);
    // ORed, not set as a field, so bits that the shadow already put in this range stay. Code 1
    // adds 0x800.
    w[cf::Mode::offset / 4] |= ZV_U32{r.route_code} << 11;
    // A handle of 0 means no compression group. Otherwise class and subtype must match, and the
    // low 16 bits of the handle go into the record together with the flag that marks them as a
    // compression group.
    if (r.compression_group != 0) {
        if (zvi::handle_class(r.compression_group) != ZVI_HANDLE_IW_OBJECT ||
            zvi::handle_subtype(r.compression_group) != kCompressionSubtype)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        rf::Word4::compression_group.set(w, r.compression_group & 0xFFFFu);
        rf::Word6::compression.set(w, 1);
    }
    /* 5. */
    if (r.port_value_mode == 2)
        rf::Word1::port_value.set(w, r.port_value & 0xFFFFu);
    /* 4. */
    fill_entry(*e, aggregation, r.tag, r.host_value, r.host_value_2, r.host_byte_1, r.host_byte_2, *fiwt,
               ZVI_IwRouteIPv4FlowAggModify);
    if (r.param_copy == 1)
        param_copy(chip, aggregation, *enhanced);
    /* 6. */
    write_record(entry, *fiwt);
    // The byte count is the extended share chosen by feature 163 and must match the split used in
    // the shadow.
    if (extension)
        write_extension(aggregation, ext, f163 ? 16 : 12);
    /* 7. */
    return ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, zvi::handle_subtype(aggregation), chip);
}

// Follows the IPv4 create, with two additions: the extended configuration is refused, as it is
// read on modifies, and the DSCP map is claimed in the aggregation's name before the host entry
// and the record are written.
ZV_status ZVI_IwRouteIPv6FlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                       ZVI_fiwt_image *enhanced, const ZV_iw_agg_ipv6_routing *config,
                                       ZV_U32 /*command*/)
{
    const ZV_iw_agg_ipv6_routing &r = *config;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* 1. */
    if (r.extended)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    ZVI_fiwt_image ext{};
    ZV_U32 extension = 0;
    /* 2. */
    if (ZV_status s = ZVI_IwRoutingIPv6SpecificShadow(kTypeIpv6, chip, &extension, nullptr, &ext, kAggAll, config,
                                                      enhanced, fiwt, true);
        ZV_ERROR_P(s))
        return s;
    if (extension && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    /* The DSCP map it maps through, for good (no modify changes it); a
       refused create drops it with the aggregation's other names. */
    if (zvi::handle_class(r.dscp_map) == ZVI_HANDLE_PRIORITY_MAP)
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, zvi::names::of_handle(r.dscp_map),
                                           zvi::names::of_handle(aggregation));
            ZV_ERROR_P(s))
            return s;
    /* 4-5. */
    rf::Word1::port_value.set(fiwt->w, 0);
    fill_entry(*e, aggregation, r.tag, r.host_value, r.host_value_2, r.host_byte_1, r.host_byte_2, *fiwt,
               ZVI_IwRouteIPv6FlowAggModify);
    // Remembers the prefix length outside the chip. The modify writes the length back from here
    // when the insertion changes without a new prefix.
    e->option_byte = static_cast<ZV_U8>(r.l2_prefix_length);
    /* 6. */
    write_record(entry, *fiwt);
    if (extension)
        write_extension(aggregation, ext, 32);
    /* 7. */
    return ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, kTypeIpv6, chip);
}

// Runs the checks, then the shared modify, then its own words. Commands that touch only word 8 or
// the port value are applied while the aggregation stays enabled; those that change the prefix,
// its length word, the header byte or the remarking go through a disabled window, so the chip does
// not use a half-written record.
ZV_status ZVI_IwRouteIPv4FlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                                       ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                       ZV_U32 binding_command, ZV_U32 command)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry || !config)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const auto &r = *static_cast<const ZV_iw_agg_ipv4_routing *>(config);
    const ZV_U32 c = command;
    /* 1. */
    if (c & (ZV_IW_ROUTING_CMD_L2_INSERT | ZV_IW_ROUTING_CMD_PREFIX | ZV_IW_ROUTING_CMD_MTU))
        if (ZV_status s = ZVI_IwRoutingIpFragGroupCheck(chip, entry, e, 0, config, c); ZV_ERROR_P(s))
            return s;
    /* 2. */
    const ZV_U32 f163 = ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeature163) ? 1 : 0;
    ZVI_fiwt_image ext{};
    ZV_U32 extension = 0;
    if (ZV_status s = ZVI_IwRoutingIPv4SpecificShadow(zvi::handle_subtype(aggregation), chip, &extension, e, &ext, c,
                                                      &r, enhanced, f163, fiwt, false);
        ZV_ERROR_P(s))
        return s;
    // Checked ahead of the common modify, so this refusal comes while the chip is still unchanged.
    if (extension && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    /* 3. */
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, c);
        ZV_ERROR_P(s))
        return s;
    /* 4. */
    ZV_U32 mask = 0;
    // Collects the word 8 bits owned by the given commands, leaving the rest to the chip's current
    // value. HEADER_FLAGS, for example, adds bits 20 and 7, 0x00100080. A new command that affects
    // word 8 needs its bits here, or its change never reaches the chip.
    if (c & kCmdIwPort)
        mask |= rf::Mode::port_word.mask();
    if (c & ZV_IW_ROUTING_CMD_HEADER_FLAGS)
        mask |= rf::Mode::extraction.mask() | rf::Mode::no_header_check.mask();
    if (c & ZV_IW_ROUTING_CMD_LENGTH_UPDATE)
        mask |= rf::Mode::length_update.mask();
    if (c & ZV_IW_ROUTING_CMD_REMARK)
        mask |= rf::Mode::remark.mask();
    if (c & ZV_IW_ROUTING_CMD_VALUE)
        mask |= rf::Mode::value_mode.mask();
    if (c & ZV_IW_ROUTING_CMD_TXFUNC)
        mask |= rf::Mode::queue_target.mask();
    if (c & ZV_IW_ROUTING_CMD_MODE_FLAG)
        mask |= rf::Mode::mode_flag.mask();
    if (extension)
        mask |= rf::Mode::extended.mask();
    // Read from the chip after the common modify, so whatever that call changed in word 8 is kept
    // and not overwritten with an older value.
    const ZV_U32 mode = merged_mode(entry, *fiwt, mask);
    e->fiwt_mode = mode;
    ZV_U32 prefix_word = cf::PrefixWord::load(entry);
    if (c & ZV_IW_ROUTING_CMD_TOP_BYTE)
        prefix_word = rf::PrefixWord::top.put(prefix_word, rf::PrefixWord::top.get(fiwt->w));
    /* 5. */
    if (c & ZV_IW_ROUTING_CMD_PORT_VALUE)
        rf::Word1::port_value.update(entry, r.port_value_mode == 2 ? r.port_value & 0xFFFFu : 0u);
    /* 6. */
    constexpr ZV_U32 kRewrite = ZV_IW_ROUTING_CMD_L2_INSERT | ZV_IW_ROUTING_CMD_PREFIX | ZV_IW_ROUTING_CMD_HEADER_BYTE |
                                ZV_IW_ROUTING_CMD_TOP_BYTE | ZV_IW_ROUTING_CMD_REMARK | ZV_IW_ROUTING_CMD_VALUE;
    // None of the given commands needs the window. With an empty mask the merged word equals what
    // the chip already holds, so the store is skipped.
    if (!(c & kRewrite)) {
        if (mask)
            cf::Mode::store(entry, mode);
        return ZV_OK;
    }
    zvi::FlowAggDisabled window(aggregation, *e, entry);
    if (ZV_status s = window.open(); ZV_ERROR_P(s))
        return s;
    cf::Mode::store(entry, mode);
    if (c & ZV_IW_ROUTING_CMD_HEADER_BYTE)
        rf::Word3::byte14.update(entry, rf::Word3::byte14.get(fiwt->w));
    if (c & ZV_IW_ROUTING_CMD_VALUE)
        rf::Word1::byte7.update(entry, rf::Word1::byte7.get(fiwt->w));
    // The chip and the host copy are updated together, because the shadow of the next modify reads
    // the prefix length from the host copy.
    if (c & ZV_IW_ROUTING_CMD_TOP_BYTE) {
        cf::PrefixWord::store(entry, prefix_word);
        e->fiwt_prefix_word = prefix_word;
    }
    if (f163 && (c & ZV_IW_ROUTING_CMD_REMARK))
        cf::Word15::store(entry, fiwt->w[cf::Word15::offset / 4]);
    // The prefix bytes are rewritten only if insertion is on after the merge. That bit is not in
    // the mask, so it is the chip's state as the common modify left it.
    if (rf::Mode::prefix_insert.get(mode) && (c & (ZV_IW_ROUTING_CMD_L2_INSERT | ZV_IW_ROUTING_CMD_PREFIX))) {
        if (extension)
            write_extension(aggregation, ext, f163 ? 16 : 12);
        // The length comes from the chip and is capped at the record's share. A prefix of 40 bytes
        // without feature 163 gives 36 here, with the other 4 in the extended record. With the
        // feature the cap of 32 ends the loop at byte 59, which keeps it off the remarking word
        // stored above.
        const ZV_U32 n = std::min<ZV_U32>(rf::PrefixWord::prefix_length.load(entry), f163 ? 32 : 36);
        for (ZV_U32 k = 0; k < n; k++)
            zvl_be_store8(entry + kPrefixOffset + k, get_byte(*fiwt, kPrefixOffset + k));
    }
    return window.close();
}

// Differs from the IPv4 modify in order: word 8, the header byte and the port value are written
// first, and the disabled window is then opened for any command, even one that changes no prefix.
ZV_status ZVI_IwRouteIPv6FlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                                       ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                       ZV_U32 binding_command, ZV_U32 command)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry || !config)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const auto &r = *static_cast<const ZV_iw_agg_ipv6_routing *>(config);
    const ZV_U32 c = command;
    if (c & (ZV_IW_ROUTING_CMD_L2_INSERT | ZV_IW_ROUTING_CMD_PREFIX | ZV_IW_ROUTING_CMD_MTU))
        if (ZV_status s = ZVI_IwRoutingIpFragGroupCheck(chip, entry, e, 1, config, c); ZV_ERROR_P(s))
            return s;
    ZVI_fiwt_image ext{};
    ZV_U32 extension = 0;
    if (ZV_status s = ZVI_IwRoutingIPv6SpecificShadow(kTypeIpv6, chip, &extension, e, &ext, c, &r, enhanced, fiwt, false);
        ZV_ERROR_P(s))
        return s;
    if (extension && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, c);
        ZV_ERROR_P(s))
        return s;
    // The length-update bits are left out of this mask on purpose: they are merged further down,
    // inside the window, together with the offsets they refer to.
    ZV_U32 mask = 0;
    if (c & kCmdIwPort)
        mask |= rf::Mode::port_word.mask();
    if (c & ZV_IW_ROUTING_CMD_TXFUNC)
        mask |= rf::Mode::queue_target.mask();
    if (c & ZV_IW_ROUTING_CMD_HEADER_FLAGS)
        mask |= rf::Mode::extraction.mask();
    if (c & ZV_IW_ROUTING_CMD_MODE_FLAG)
        mask |= rf::Mode::mode_flag.mask();
    if (extension)
        mask |= rf::Mode::extended.mask();
    const ZV_U32 mode = merged_mode(entry, *fiwt, mask);
    if (mask) {
        cf::Mode::store(entry, mode);
        e->fiwt_mode = mode;
    }
    if (c & ZV_IW_ROUTING_CMD_HEADER_FLAGS)
        rf::Word3::byte14.update(entry, rf::Word3::byte14.get(fiwt->w));
    // The port value is read from the extended part, and a null pointer skips it without an error.
    // Mode 2 writes the value, mode 0 writes 0, and other modes leave the chip's value in place.
    if ((c & ZV_IW_ROUTING_CMD_PORT_VALUE) && r.extended) {
        if (r.extended->port_value_mode == 2)
            rf::Word1::port_value.update(entry, r.extended->port_value);
        else if (r.extended->port_value_mode == 0)
            rf::Word1::port_value.update(entry, 0);
    }
    zvi::FlowAggDisabled window(aggregation, *e, entry);
    if (ZV_status s = window.open(); ZV_ERROR_P(s))
        return s;
    if (c & ZV_IW_ROUTING_CMD_PREFIX) {
        // Refuses after the disable and without reaching close(), so enabling the aggregation
        // again depends on `window` going out of scope.
        if (r.prefix_is_ethernet == 0 && (c & ZV_IW_ROUTING_CMD_L2_INSERT))
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_HEADER_INSERTION);
        // Must precede the prefix-word update below, which takes the length from option_byte.
        e->option_byte = static_cast<ZV_U8>(r.l2_prefix_length);
        if (extension)
            write_extension(aggregation, ext, 32);
        // The full 36 bytes are written whatever the length, so the image's bytes also replace the
        // tail of an earlier, longer prefix.
        for (ZV_U32 k = 0; k < 36; k++)
            zvl_be_store8(entry + kPrefixOffset + k, get_byte(*fiwt, kPrefixOffset + k));
    }
    ZV_U32 prefix_word = cf::PrefixWord::load(entry);
    // A command for the insertion alone uses the length remembered from the last prefix: after a
    // create with 20 bytes the low byte becomes 0x14. For a prefix that is not Ethernet the chip's
    // length byte is left as it is.
    if ((c & (ZV_IW_ROUTING_CMD_L2_INSERT | ZV_IW_ROUTING_CMD_PREFIX)) && r.prefix_is_ethernet)
        prefix_word = rf::PrefixWord::prefix_length.put(prefix_word, e->option_byte);
    if (c & ZV_IW_ROUTING_CMD_LENGTH_UPDATE) {
        rf::Word1::byte6.update(entry, rf::Word1::byte6.get(fiwt->w));
        rf::Word1::byte7.update(entry, rf::Word1::byte7.get(fiwt->w));
        const ZV_U32 m = rf::Mode::length_update.mask();
        // Word 8 is loaded again instead of reusing `mode`, so changes made to it since then
        // survive the merge.
        const ZV_U32 now = (cf::Mode::load(entry) & ~m) | (fiwt->w[cf::Mode::offset / 4] & m);
        cf::Mode::store(entry, now);
        e->fiwt_mode = now;
        prefix_word = rf::PrefixWord::top.put(prefix_word, rf::PrefixWord::top.get(fiwt->w));
    }
    cf::PrefixWord::store(entry, prefix_word);
    // The host copy has to follow the chip, because the next modify's check of extraction against
    // header modification reads it from here.
    e->fiwt_prefix_word = prefix_word;
    return window.close();
}

// Works out the state the modify would lead to, taking each value from the configuration if its
// command is given and otherwise from the chip or the host entry. It must therefore run before the
// modify writes anything, as both modifies do.
ZV_status ZVI_IwRoutingIpFragGroupCheck(ZV_U32 chip, uintptr_t fiwt_entry, const ZVI_iw_flow_agg_entry *entry,
                                        ZV_U32 ipv6, const void *config, ZV_U32 command)
{
    /* Only an aggregation with a fragmentation group attached is checked;
       the groups (their fragment sizes) are the IP-fragmentation module's,
       and without that module no group is ever attached. */
    if (!fiwt_entry || !entry || !config || rf::Word6::frag_group.load(fiwt_entry) != kUseFragGroup)
        return ZV_OK;
    const ZV_U32 mode = cf::Mode::load(fiwt_entry), prefix_word = cf::PrefixWord::load(fiwt_entry);
    bool inserted = false;
    ZV_U32 prefix = 0, mtu = 0;
    if (ipv6) {
        const auto &r = *static_cast<const ZV_iw_agg_ipv6_routing *>(config);
        // For IPv6 a nonzero prefix length stands for insertion, both in the configuration and in
        // the low byte of the chip's prefix word.
        inserted = (command & ZV_IW_ROUTING_CMD_L2_INSERT) ? r.l2_prefix_length != 0 : (prefix_word & 0xFFu) != 0;
        prefix = r.l2_prefix_length;
        mtu = r.mtu;
    } else {
        const auto &r = *static_cast<const ZV_iw_agg_ipv4_routing *>(config);
        inserted = (command & ZV_IW_ROUTING_CMD_L2_INSERT) ? r.l2_header_insert != 0
                                                           : cf::Mode::prefix_mode.get(mode) != 0;
        prefix = r.l2_prefix_length;
        mtu = r.mtu;
    }
    // Stays 0 when no prefix is inserted, even if the configuration gives a length.
    ZV_U32 l2 = 0;
    if (inserted)
        l2 = (command & ZV_IW_ROUTING_CMD_PREFIX)
                 ? prefix
                 : ZVI_IwFlowAggL2HeaderLengthGet(chip, cf::Mode::prefix_mode.get(mode), ipv6 ? 1 : 0, mode, prefix_word);
    // The MTU in the configuration counts only with its command; otherwise the one in force is
    // checked against the new header length.
    if (!(command & ZV_IW_ROUTING_CMD_MTU))
        mtu = entry->mtu;
    // An IPv4 modify that sets an 18-byte prefix and an MTU of 1500 passes 18, 60 and 1500; for
    // IPv6 the header allowance is 0. The lambda is the answer when the module is absent, and it
    // accepts the change.
    return zvi::module_call<&ZVI_service_ops::iw_ip_frag_group_check>([] { return ZV_status{ZV_OK}; }, entry->handle,
                                                                     l2, ipv6 ? 0u : kIpHeaderAllowance, mtu);
}

} // extern "C"
