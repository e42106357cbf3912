/*
 * Bridging and MPLS layer-2 flow aggregations (see zvi_iw_bridging_agg.h).
 *
 * A create and a modify build the whole type-specific shadow from one
 * "applied" record: at creation the caller's, on a modify the one kept in
 * the host entry with the fields the masks select taken from the caller's.
 * Every check runs on that record, so a modify can never leave a
 * combination a create would have refused; the merge then writes into the
 * chip only the fields the masks select.
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_bridging_agg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_global.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_iw_priority_map.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

/* The bridging words of a FIWT entry (types 1 and 2). */
namespace zvi::fiwt_bridging {
using zvl::Reg;
// The two halves have separate owners: the policer index follows policer_enable, the policing
// value follows the policing action. A modify therefore masks each half by itself and leaves the
// other as the chip has it.
struct Word1 : Reg<Word1, 4> {
    static constexpr Field policer{16, 16};          /* u16 4: policer index (policer mode 2) */
    static constexpr Field policing_value{0, 16};    /* u16 6 */
};
// Two bits here have two sources each: extraction_allowed is set by the record's own flag or by a
// MAC replacement, and extraction by a header extraction or by the extract tag mode. Their value
// has to come from the whole applied record, not from the one field a command changed.
struct Mode : Reg<Mode, 8> {
    static constexpr Field vlan_replace{30, 1};      /* VLAN tag mode bit 1, 2 or 3 */
    static constexpr Field vlan_priority{29, 1};     /* VLAN tag mode bit 2 */
    static constexpr Field extraction{28, 1};        /* header extraction, or VLAN tag mode 16 alone */
    static constexpr Field external_prefix{25, 1};   /* the prefix lives in the prefix table */
    static constexpr Field extraction_allowed{23, 1};
    static constexpr Field option{22, 1};            /* record byte 152 */
    static constexpr Field prefix_mode{21, 1};       /* header insertion (common) */
    // This three-bit field spans bit 19, which belongs to vlan_strip. Its mask would overwrite the
    // strip bit in a merge, so the modify spells out bits 20 and 18 instead.
    static constexpr Field group_filter{18, 3};      /* bits 20 and 18: port-group filter scheme */
    static constexpr Field vlan_strip{19, 1};        /* VLAN tag mode bit 0 or 5 */
    static constexpr Field port_word{13, 1};         /* common */
    static constexpr Field policing_1{12, 1};        /* policing action 1 or 8 */
    static constexpr Field policing_2{11, 1};        /* policing action 2 */
    static constexpr Field direct_output{10, 1};     /* output is a transmit channel or a system */
    static constexpr Field replace_destination{9, 1};
    static constexpr Field replace_source{8, 1};
    static constexpr Field priority_mode{4, 2};
};
// Byte 14 is bits 15-8 of the word and byte 15 is bits 7-0, so bit k of byte 14 is word bit 8 + k:
// bit 6 of the byte is bit 14 here.
struct Word3 : Reg<Word3, 12> {
    static constexpr Field extract_negative{15, 1};  /* byte 14 bit 7 */
    static constexpr Field extract_l2{14, 1};        /* byte 14 bit 6: extraction bit 30 */
    static constexpr Field extract_l2_l3{13, 1};     /* byte 14 bit 5: extraction bit 29 */
    static constexpr Field vlan_bit5{12, 1};         /* byte 14 bit 4 */
    static constexpr Field vlan_bit3{11, 1};         /* byte 14 bit 3 */
    static constexpr Field vlan_bit6{10, 1};         /* byte 14 bit 2 */
    static constexpr Field length_update{9, 1};      /* byte 14 bit 1 */
    static constexpr Field mac_insert{8, 1};         /* byte 14 bit 0 */
    static constexpr Field byte15{0, 8};
};
// The low byte takes the effective length, which is 0 without header insertion even when the
// record still holds a prefix. The group_filter bits come from the port's filter, set after the
// rest of the image is built.
struct PrefixWord : Reg<PrefixWord, 20> {
    static constexpr Field word5_option{31, 1};
    static constexpr Field oam{29, 1};
    static constexpr Field group_filter{16, 13};     /* bits 28-16: port-group filter fields */
    static constexpr Field prefix_length{0, 8};
};
// A u16 at byte 24 is the upper half of the word, so its bit k is word bit 16 + k: bit 10 becomes
// bit 26.
struct Word6 : Reg<Word6, 24> {
    static constexpr Field extract_bit28{26, 1};     /* u16 24 bit 10 */
    static constexpr Field time_stamp{25, 1};        /* u16 24 bit 9 */
    static constexpr Field marker{24, 1};            /* u16 24 bit 8 */
};
// Words 11 to 13 carry OAM, IPv4 offset, marker and added VLAN tag values. The options that use
// them make ZVI_MaxInternalPrefix answer 0, which moves the prefix out to the prefix table.
struct Word11 : Reg<Word11, 44> {
    static constexpr Field oam_flag{16, 16};         /* u16 44 */
    static constexpr Field oam_value{0, 16};         /* bytes 46 and 47 */
};
struct Word12 : Reg<Word12, 48> {
    static constexpr Field oam_mode_1{31, 1};        /* byte 48 bit 7 */
    static constexpr Field ipv4_offset{24, 7};       /* byte 48 low bits */
    static constexpr Field marker_value{16, 8};      /* byte 49 */
};
struct Word13 : Reg<Word13, 52> {
    static constexpr Field first_vlan{16, 16};       /* u16 52 */
    static constexpr Field second_vlan{0, 16};       /* u16 54 */
};
// Two alternative layouts share this word, so remark_step refuses priority remarks together with a
// prefix-remark count, and the modify stores the word whole instead of merging single bits.
struct Word14 : Reg<Word14, 56> {};                  /* priority remark bits, or the prefix-remark word */
// Byte 61 is bits 23-16, so bit 7 of the byte is word bit 23. The low half is the output VLAN,
// which a modify can change in parts: priority bits or VLAN ID alone.
struct Word15 : Reg<Word15, 60> {
    static constexpr Field extraction_value{24, 8};  /* byte 60 */
    static constexpr Field remark_dscp{23, 1};       /* byte 61 bit 7 */
    static constexpr Field prefix_remark{22, 1};     /* byte 61 bit 6 */
    static constexpr Field remark_vlan{21, 1};       /* byte 61 bit 5 */
    static constexpr Field policing_4{19, 1};        /* byte 61 bit 3 */
    static constexpr Field qualifies{18, 1};         /* byte 61 bit 2 */
    static constexpr Field byte61_mode{16, 2};       /* byte 61 bits 1-0 */
    static constexpr Field output_vlan{0, 16};       /* u16 62 */
};
// Bit 30 gives 0x40000000, bit 23 gives 0x00800000 and bit 10 gives 0x00000400, which add up to
// 0x40800400.
static_assert(Mode::pack(Mode::vlan_replace(1), Mode::extraction_allowed(1), Mode::direct_output(1)) == 0x40800400u);
// 0x12 in the top byte, 3 in bits 17-16 and 5 in the low half give 0x12030005. It pins the byte
// order of bytes 60 to 63.
static_assert(Word15::pack(Word15::extraction_value(0x12), Word15::byte61_mode(3), Word15::output_vlan(5)) ==
              0x12030005u);
} // namespace zvi::fiwt_bridging

/* The MPLS layer-2 words of a FIWT entry (type 24). */
namespace zvi::fiwt_mpls_l2 {
using zvl::Reg;
struct Word1 : Reg<Word1, 4> {
    static constexpr Field policer{16, 16};          /* u16 4 */
};
// The masks of the MPLS modify cover pop, push, swap, header and queue_output here. The flag and
// option bits are outside those masks and keep what the create wrote.
struct Mode : Reg<Mode, 8> {
    static constexpr Field flag_1{29, 1};            /* flags bit 1 */
    static constexpr Field flag_2{28, 1};            /* flags bit 2 */
    static constexpr Field flag_0{23, 1};            /* flags bit 0 */
    static constexpr Field option{22, 1};            /* record byte 30 */
    static constexpr Field header{21, 1};            /* header present */
    static constexpr Field option_b{20, 1};          /* record byte 136 */
    static constexpr Field queue_output{12, 1};      /* output of class 4, 10, 11, 13, 14 or 42 subtype 3 */
    static constexpr Field pop{7, 1};
    static constexpr Field push{6, 1};
    static constexpr Field swap{5, 1};
};
// Bits 15-8 have no field here, and the modify mask 0xFFFF00FF leaves them alone. The pop count is
// stored in bytes: two labels are stored as 8.
struct PrefixWord : Reg<PrefixWord, 20> {
    static constexpr Field push_count{26, 6};
    static constexpr Field pop_bytes{16, 8};         /* pop count x 4 */
    static constexpr Field header_length{0, 8};
};
// Bytes 60 to 63 are the last four of the 36-byte prefix that starts at byte 28. The length check
// of the shadow keeps the header and the pushed labels in front of them.
struct Swap : Reg<Swap, 60> {};                      /* label << 12, 0x3000 implicit null */
// Four pushes shifted by 26 give 0x10000000, 8 pop bytes shifted by 16 give 0x00080000, and a
// 14-byte header adds 0x0E.
static_assert(PrefixWord::pack(PrefixWord::push_count(4), PrefixWord::pop_bytes(8), PrefixWord::header_length(14)) ==
              0x1008000Eu);
} // namespace zvi::fiwt_mpls_l2

namespace {

namespace bf = zvi::fiwt_bridging;
namespace mf = zvi::fiwt_mpls_l2;

// A create passes this for both masks, so the branches that test a command bit also run for a new
// aggregation.
constexpr ZV_U32 kAggAll = 0xFFFFFFFFu;
constexpr ZV_U32 kEnhancedStatEntry = 64; /* bytes of an enhanced-statistics entry */
constexpr ZV_U32 kTypeHost = 1;
// Without this feature the marker and the prefix-remark offsets are dropped silently. A missing
// OAM feature, in contrast, refuses the configuration.
constexpr ZV_U32 kFeatureMarker = 163;      /* marker and prefix remarking */
constexpr ZV_U32 kFeatureOam = 247;
constexpr ZV_U32 kDluIpv4 = 3;
constexpr ZV_U32 kIpv4Header = 20;
constexpr ZV_U32 kMacBytes = 12;
constexpr ZV_U32 kAggPropagateOption = 0x1u;   /* firmware globals: propagated-parameter area */
constexpr ZV_U32 kHostChannelType = 26;     /* the interworking host channel */
constexpr ZV_U32 kPolicerDscp = 3;          /* colour-aware DSCP policers */
constexpr ZV_U32 kPolicerMplsL2 = 1;
constexpr ZV_U32 kMplsMaxPop = 5;
constexpr ZV_U32 kImplicitNull = 3;

/* Feature bits of the host area. */
constexpr ZV_U32 kFeatRemark = 1u << 8;
// These bits live in the host entry. feature_word computes them afresh from the applied record
// after each create and modify, so they are not updated one by one.
constexpr ZV_U32 kFeatExtractionAllowed = 1u << 9;
constexpr ZV_U32 kFeatVlan = 1u << 10;
constexpr ZV_U32 kFeatPolicing = 1u << 11;
constexpr ZV_U32 kFeatPriority = 1u << 12;
constexpr ZV_U32 kFeatMac = 1u << 13;

/* Command-mask bits a bridging modify reads. */
constexpr ZV_U32 kCmdTag = 0x1, kCmdExtractionAllowed = 0x2, kCmdHeaderInsertion = 0x4, kCmdTimeStamp = 0x8,
                 kCmdFbp = 0x20, kCmdMtu = 0x40, kCmdPrefix = 0x80, kCmdMac = 0x20000, kCmdPolicerEnable = 0x100000,
                 kCmdTxfunc = 0x200000, kCmdPolicing = 0x400000, kCmdVlanPriority = 0x800000,
                 kCmdVlanId = 0x1000000, kCmdIwPort = 0x2000000, kCmdVlanMode = 0x4000000,
                 kCmdPriorityMode = 0x8000000, kCmdOutputVlan = 0x10000000, kCmdByte15 = 0x20000000,
                 kCmdRemark = 0x40000000, kCmdSecondRemark = 0x80000000;
/* Bridging-mask bits. */
constexpr ZV_U32 kBmExtraction = 0x1, kBmLengthUpdate = 0x2, kBmIpv4Offset = 0x4, kBmFirstVlan = 0x8,
                 kBmSecondVlan = 0x10, kBmRemark = 0x20, kBmMarker = 0x40;

bool bridging_type(ZV_U32 type) { return type == 1 || type == 2; }

/* Byte k of an image (0-63). */
void set_byte(ZVI_fiwt_image &image, ZV_U32 k, ZV_U8 v)
{
    // Byte 0 is the most significant byte of a word. Byte 14 lands in word 3 at shift 24 - 8 * 2 =
    // 8, that is in bits 15-8.
    const ZV_U32 shift = 24 - 8 * (k % 4);
    image.w[k / 4] = (image.w[k / 4] & ~(0xFFu << shift)) | (ZV_U32{v} << shift);
}

ZV_U8 get_byte(const ZVI_fiwt_image &image, ZV_U32 k) { return static_cast<ZV_U8>(image.w[k / 4] >> (24 - 8 * (k % 4))); }

/* Merges the bits `mask` of an image word into the chip word of W. */
template <class W> void merge(uintptr_t entry, const ZVI_fiwt_image &image, ZV_U32 mask)
{
    // A zero mask skips the chip access altogether, so the modify can call this for each word and
    // touch the ones a command selected. The value is masked as well, so image bits outside the
    // mask cannot leak into the chip word.
    if (mask != 0)
        W::update(entry, zvl::Value<W>{mask, image.w[W::offset / 4] & mask});
}

/* The effective prefix length: the prefix is inserted only with header
   insertion. */
ZV_U32 prefix_length_of(const ZV_iw_agg_bridging &r) { return r.header_insertion ? r.prefix_length : 0; }

ZV_U32 room_of(const ZV_iw_agg_bridging &r)
{
    return ZVI_MaxInternalPrefix(r.vlan_tag_mode, r.length_update_mode, r.marker, r.oam_mode);
}

/* The prefix as the firmware gets it: right-aligned in `out` (64 bytes,
   cleared first); with length update mode 3 the IPv4 header at the given
   offset gets its total length cleared and its checksum recomputed. The
   header was checked to lie inside the prefix. */
void prefix_image(const ZV_iw_agg_bridging &r, ZV_U8 *out)
{
    // The caller has to bound n first: bridging_shadow checks the length before it calls this,
    // because the copy below starts n bytes before the end of the 64-byte buffer. With n = 20 the
    // prefix fills bytes 44 to 63; with n = 0 nothing is copied.
    const ZV_U32 n = prefix_length_of(r);
    std::fill(out, out + ZVI_BRIDGING_PREFIX_RECORD, ZV_U8{0});
    ZV_U8 *p = out + ZVI_BRIDGING_PREFIX_RECORD - n;
    std::memcpy(p, r.prefix, n);
    if (r.length_update_mode == kDluIpv4) {
        ZV_U8 *ip = p + r.ipv4_offset;
        // The low nibble of the first header byte is the header length in 32-bit words: 0x45 gives
        // 5 * 4 = 20 bytes, 0x46 gives 24. Options are thus part of the checksum.
        const ZV_U32 header = (ip[0] & 0xFu) * 4;
        ip[2] = ip[3] = 0;   /* total length: the firmware fills it per frame */
        ip[10] = ip[11] = 0;
        // The checksum field must be zero while the sum is taken, and the total length is zero
        // too, so the result is the checksum of the header as it is stored, without a length.
        const ZV_U16 sum = ZVI_IpChecksumCalc(ip, header);
        ip[10] = static_cast<ZV_U8>(sum >> 8);
        ip[11] = static_cast<ZV_U8>(sum);
    }
}

/* The words where the prefix and the MAC addresses go: an internal prefix
   at 28 with the MACs after it; an external one leaves 28-39 to the MACs. */
void place_prefix(const ZV_iw_agg_bridging &r, const ZV_U8 *buffer, ZVI_fiwt_image &fiwt)
{
    const ZV_U32 n = prefix_length_of(r);
    // An external prefix takes none of the internal region, so `at` stays at the start and the MAC
    // addresses move up to byte 28. A change of room therefore moves the addresses as well as the
    // prefix.
    const bool external = n > room_of(r);
    ZV_U32 at = zvi::fiwt::kSpecificOffset;
    if (!external) {
        for (ZV_U32 k = 0; k < n; k++)
            set_byte(fiwt, at + k, buffer[ZVI_BRIDGING_PREFIX_RECORD - n + k]);
        at += n;
    }
    // Both addresses are placed even when one replacement is asked for, which keeps the source
    // address at a fixed six bytes behind the destination. With an internal prefix of n bytes they
    // start at 28 + n and 34 + n. The bits set in mac_step say which replacements apply.
    if (r.mac_replacement & (ZV_IW_MAC_REPLACE_SOURCE | ZV_IW_MAC_REPLACE_DESTINATION)) {
        for (ZV_U32 k = 0; k < 6; k++) {
            set_byte(fiwt, at + k, r.destination_mac[k]);
            set_byte(fiwt, at + 6 + k, r.source_mac[k]);
        }
    }
}

/* Bytes of the internal region the prefix and MACs occupy. */
ZV_U32 internal_bytes(const ZV_iw_agg_bridging &r)
{
    // This has to stay in step with place_prefix: write_internal copies this many bytes from byte
    // 28, and the words behind them, which hold other fields, are left alone.
    const ZV_U32 n = prefix_length_of(r);
    const bool macs = r.mac_replacement & (ZV_IW_MAC_REPLACE_SOURCE | ZV_IW_MAC_REPLACE_DESTINATION);
    return (n > room_of(r) ? 0 : n) + (macs ? kMacBytes : 0);
}

ZV_U32 feature_word(const ZV_iw_agg_bridging &r)
{
    ZV_U32 f = 0;
    if (r.extraction_allowed & 1)
        f |= kFeatExtractionAllowed;
    if (r.vlan_tag_mode)
        f |= kFeatVlan;
    if (r.policing_action)
        f |= kFeatPolicing;
    if (r.priority_mode)
        f |= kFeatPriority;
    if (r.mac_replacement)
        f |= kFeatMac;
    if (r.remark_vlan == 1 || r.prefix_remark_count != 0)
        f |= kFeatRemark;
    return f;
}

/* Byte 61 bit 2: an ATM output on a lookup group that carries ATM: a
   transmit channel of an ATM type (20 or below) whose device (not a class
   device) sits on a UPI port 0-3 whose port-group record has the ATM
   in-use mark, or a PQ block of an ATM type whose queue group is 0 or 1
   with that mark. */
bool output_qualifies(ZV_handle out)
{
    // Without port-group records the answer is false, and so is a missing, nonexistent or
    // mismatched record further down. The bit is advisory here: nothing is raised for an output
    // that does not qualify.
    constexpr ZV_U32 kAtmTypeLast = 20, kQualifyingGroupLast = 3, kPqGroupLast = 1;
    const ZV_U32 chip = zvi::handle_chip(out);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!groups)
        return false;
    if (zvi::handle_class(out) == ZVI_HANDLE_TX_CHANNEL) {
        if (zvi::handle_subtype(out) > kAtmTypeLast)
            return false;
        const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(chip, zvi::handle_index(out));
        if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
            return false;
        // A class device is refused before its record is looked up. The port is then taken from
        // the device record, and its index is the port-group number.
        const ZV_U32 dc = zvi::handle_class(r->device), ds = zvi::handle_subtype(r->device);
        if (dc == ZVI_HANDLE_DEVICE_2 && (ds == ZVI_DEV_CLASS || ds == ZVI_DEV_INTSW_CLASS))
            return false;
        const ZVI_device_record *d = ZVI_DeviceRecordGet(r->device);
        if (!d || zvi::handle_class(d->port) != ZVI_HANDLE_PORT)
            return false;
        const ZV_U32 group = zvi::handle_index(d->port);
        return group <= kQualifyingGroupLast && groups[group].atm_in_use != 0;
    }
    if (zvi::handle_class(out) == ZVI_HANDLE_PRIORITY_QUEUE) {
        // The protocol of the queue block is compared with the same upper limit as the channel
        // type, but only groups 0 and 1 count here, while a channel may sit on groups 0 to 3.
        const auto found = zvi::iw_pq::entry(ZVI_SITE, out);
        if (!found || found.value()->protocol > kAtmTypeLast)
            return false;
        const ZV_U32 group = zvi::iw_pq::group(*found.value());
        return group <= kPqGroupLast && groups[group].atm_in_use != 0;
    }
    return false;
}

bool feature(ZV_U32 chip, ZV_U32 f) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, f) != 0; }

/* The policer handle of policer mode 2 for FIWT u16 4. */
ZV_status bridging_policer(const ZV_iw_agg_bridging &r, ZV_U32 *index)
{
    *index = 0;
    // In the other policer modes the index stays 0 and the policer handle of the record is not
    // examined, so a stale handle there does no harm to the check.
    if (r.policer_enable != ZV_IW_FLOW_AGG_POLICER_EXTERNAL)
        return ZV_OK;
    if (zvi::handle_class(r.policer) != ZVI_HANDLE_POLICER)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
    // The type is checked before the ledger is asked whether the handle is live, so an unsupported
    // policer gets its own error even when it has been deleted.
    if (zvi::handle_subtype(r.policer) == kPolicerDscp)
        return ZVI_ERROR(ZV_ERR_IW_TCM_DSCP_POLICER_NOT_SUPPORTED_BY_BRIDGING_FLOW_AGG);
    /* the aggregation names it from now on (external_policer) */
    if (!zvi::iw::names::live(r.policer))
        return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
    *index = zvi::handle_index(r.policer) & 0xFFFF;
    return ZV_OK;
}

/* The V1 policer a bridging aggregation polices through (policer mode
   external), kept in its record and the ledger: the policer is not deleted
   while an aggregation polices through it, its index the next policer's. */
std::optional<zvi::names::Object> external_policer(const ZV_iw_agg_bridging &r)
{
    if (r.policer_enable != ZV_IW_FLOW_AGG_POLICER_EXTERNAL)
        return std::nullopt;
    return zvi::iw::names::name_of(r.policer, ZVI_HANDLE_POLICER);
}

/* The applied record of a modify: the kept one with the fields the masks
   select taken from the caller's. */
ZV_iw_agg_bridging overlay(const ZV_iw_agg_bridging &kept, const ZV_iw_agg_bridging &r, ZV_U32 bm, ZV_U32 c)
{
    // Fields that no mask selects keep their creation value, among them oam_mode, byte61_mode,
    // propagate and the two creation options. A new modifiable field has to be added here as well
    // as to the merge masks of the modify, or the host record and the chip would part.
    ZV_iw_agg_bridging a = kept;
    if (c & kCmdTag)
        a.tag = r.tag;
    if (c & kCmdTxfunc)
        a.txfunc = r.txfunc;
    if (c & kCmdIwPort)
        a.iw_port = r.iw_port;
    if (c & kCmdExtractionAllowed)
        a.extraction_allowed = r.extraction_allowed;
    if (c & kCmdHeaderInsertion)
        a.header_insertion = r.header_insertion;
    if (c & kCmdPrefix) {
        a.prefix_length = r.prefix_length;
        std::memcpy(a.prefix, r.prefix, sizeof a.prefix);
    }
    // One command bit covers the whole interrupt and statistics group, so a caller who sets it
    // must fill in all six fields, not just time_stamp.
    if (c & kCmdTimeStamp) {
        a.time_stamp = r.time_stamp;
        a.interruptqueue = r.interruptqueue;
        a.err_pkt_mode = r.err_pkt_mode;
        a.intmode = r.intmode;
        a.statmode = r.statmode;
        a.timestamp_mode = r.timestamp_mode;
    }
    if (c & kCmdFbp)
        a.fbp_drop_threshold = r.fbp_drop_threshold;
    if (c & kCmdMtu)
        a.mtu = r.mtu;
    if (c & kCmdVlanMode)
        a.vlan_tag_mode = r.vlan_tag_mode;
    if (c & kCmdPolicing) {
        a.policing_action = r.policing_action;
        a.policing_value = r.policing_value;
    }
    if (c & kCmdPriorityMode)
        a.priority_mode = r.priority_mode;
    if (c & kCmdMac) {
        a.mac_replacement = r.mac_replacement;
        std::memcpy(a.destination_mac, r.destination_mac, 6);
        std::memcpy(a.source_mac, r.source_mac, 6);
    }
    if (c & kCmdByte15)
        a.byte15_value = r.byte15_value;
    if (c & kCmdOutputVlan)
        a.output_vlan = r.output_vlan;
    // Replaces bits 15-13 and keeps the rest: with 0xA064 kept and 0x60C8 given, the result is
    // 0x6064. It works on a.output_vlan, so it also combines with the full replacement above.
    if (c & kCmdVlanPriority)
        a.output_vlan = static_cast<ZV_U16>((a.output_vlan & 0x1FFF) | (r.output_vlan & 0xE000));
    // Replaces the 12-bit VLAN ID and keeps the upper four bits: 0xA064 with 0x60C8 given becomes
    // 0xA0C8. Bit 12 belongs to neither partial command and changes only with the full one.
    if (c & kCmdVlanId)
        a.output_vlan = static_cast<ZV_U16>((a.output_vlan & 0xF000) | (r.output_vlan & 0x0FFF));
    if (c & kCmdPolicerEnable) {
        a.policer_enable = r.policer_enable;
        a.policer = r.policer;
    }
    if (c & kCmdRemark) {
        a.priority_remark = r.priority_remark;
        a.priority_remark_value = r.priority_remark_value;
    }
    if (c & kCmdSecondRemark) {
        a.second_remark = r.second_remark;
        a.second_remark_value = r.second_remark_value;
    }
    if (bm & kBmExtraction)
        a.extraction = r.extraction;
    if (bm & kBmLengthUpdate)
        a.length_update_mode = r.length_update_mode;
    if (bm & kBmIpv4Offset)
        a.ipv4_offset = r.ipv4_offset;
    if (bm & kBmFirstVlan)
        a.first_vlan_tag = r.first_vlan_tag;
    if (bm & kBmSecondVlan)
        a.second_vlan_tag = r.second_vlan_tag;
    // The four remark fields travel together, because remark_step hands the offset, the count and
    // both remark flags to one call.
    if (bm & kBmRemark) {
        a.prefix_remark_offset = r.prefix_remark_offset;
        a.prefix_remark_count = r.prefix_remark_count;
        a.remark_vlan = r.remark_vlan;
        a.remark_dscp = r.remark_dscp;
    }
    if (bm & kBmMarker) {
        a.marker = r.marker;
        a.marker_value = r.marker_value;
    }
    return a;
}

/* The record kept in the host entry: no pointers into the caller's memory. */
ZV_iw_agg_bridging kept_copy(const ZV_iw_agg_bridging &r)
{
    ZV_iw_agg_bridging k = r;
    k.extension = nullptr;
    k.policer_config = nullptr;
    k.cong_thresh = nullptr;
    return k;
}

/* ---- the bridging shadow ---------------------------------------------------- */

ZV_status vlan_tag_mode_step(ZV_U32 type, const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt)
{
    const ZV_U32 m = r.vlan_tag_mode;
    // Subtype 1 accepts no VLAN tag mode at all, not even the strip modes.
    if (type == kTypeHost && m != 0)
        return ZVI_ERROR(ZV_ERR_VLAN_TAG_MODE);
    const bool replace = m & ZV_IW_VLAN_TAG_MODE_REPLACE, priority = m & ZV_IW_VLAN_TAG_MODE_REPLACE_PRI,
               add = m & ZV_IW_VLAN_TAG_MODE_ADD;
    // Replace, replace-priority and add exclude each other, so any two of them are refused. The
    // strip modes and the second added tag are not part of this test and may accompany them.
    if ((replace && (priority || add)) || (add && (replace || priority)))
        return ZVI_ERROR(ZV_ERR_VLAN_TAG_MODE);
    if (m & (ZV_IW_VLAN_TAG_MODE_STRIP | ZV_IW_VLAN_TAG_MODE_STRIP_B))
        bf::Mode::vlan_strip.set(fiwt.w, 1);
    // All three modes raise the same replace bit. What tells them apart is the extra bit:
    // vlan_priority for the priority form, vlan_bit3 for the added tag, neither for a plain
    // replace.
    if (replace || priority || add)
        bf::Mode::vlan_replace.set(fiwt.w, 1);
    if (priority)
        bf::Mode::vlan_priority.set(fiwt.w, 1);
    // The tag values go into the image only with the mode that uses them. Otherwise their half of
    // word 13 stays 0 while the record keeps the caller's tag for a later modify.
    if (add) {
        bf::Word3::vlan_bit3.set(fiwt.w, 1);
        bf::Word13::first_vlan.set(fiwt.w, r.first_vlan_tag);
    }
    if (m & ZV_IW_VLAN_TAG_MODE_STRIP_B)
        bf::Word3::vlan_bit5.set(fiwt.w, 1);
    if (m & ZV_IW_VLAN_TAG_MODE_ADD_SECOND) {
        bf::Word3::vlan_bit6.set(fiwt.w, 1);
        bf::Word13::second_vlan.set(fiwt.w, r.second_vlan_tag);
    }
    return ZV_OK;
}

/* Header extraction (step 5). */
ZV_status extraction_step(const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt)
{
    // An equality test, not a bit test: the extract mode counts only when no other tag mode is
    // set. It extracts with value 0. A nonzero extraction next to it passes only with bit 31 and
    // then overwrites that value below.
    if (r.vlan_tag_mode == ZV_IW_VLAN_TAG_MODE_EXTRACT) {
        if (r.policing_action || r.priority_mode || r.mac_replacement)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNCHANGED_MODE);
        bf::Mode::extraction.set(fiwt.w, 1);
        bf::Word15::extraction_value.set(fiwt.w, 0);
    }
    const ZV_U32 x = r.extraction;
    if (x == 0)
        return ZV_OK;
    // Header extraction needs the aggregation's general permission. Since the applied record is
    // checked, a modify that withdraws the permission is refused while an extraction is still
    // kept.
    if ((r.extraction_allowed & 1) != 1)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_CONFIG_FOR_HEADER_EXTRACTION);
    // Bit 31 changes the rule as well as the image: with it, VLAN, priority, policing and MAC
    // options may accompany the extraction, without it any of them is refused. Bit 28 is looked at
    // only together with bit 31.
    if (x & 0x80000000u) {
        bf::Word3::extract_negative.set(fiwt.w, 1);
        if (x & (1u << 28))
            bf::Word6::extract_bit28.set(fiwt.w, 1);
    } else if (r.vlan_tag_mode || r.priority_mode || r.policing_action || r.mac_replacement) {
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_CONFIG_FOR_HEADER_EXTRACTION);
    }
    const bool l2 = x & (1u << 30), l2_l3 = x & (1u << 29);
    if (l2 && l2_l3)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CANNOT_USE_EXTRACT_L2_AND_L2_L3_TOGETHER);
    // For example 0xC000000E has bits 31 and 30 set and 14 in its low byte: extract_negative and
    // extract_l2 are set, extract_l2_l3 is 0 and the extraction value is 14.
    bf::Word3::extract_l2.set(fiwt.w, l2);
    bf::Word3::extract_l2_l3.set(fiwt.w, l2_l3);
    bf::Mode::extraction.set(fiwt.w, 1);
    bf::Word15::extraction_value.set(fiwt.w, x & 0xFF);
    return ZV_OK;
}

ZV_status oam_step(ZV_U32 chip, const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt)
{
    // Other values leave the image untouched, yet any nonzero oam_mode already takes the room for
    // an internal prefix, because ZVI_MaxInternalPrefix tests for 0.
    if (r.oam_mode != 1 && r.oam_mode != 2)
        return ZV_OK;
    if (!feature(chip, kFeatureOam))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    // Mode 2 depends on an inserted header and mode 1 on an extracted one. Both conditions are
    // tested against the applied record, so a later modify cannot take away the header that the
    // mode relies on.
    if (r.oam_mode == 2 && !r.header_insertion)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    if (r.oam_mode == 1 && r.extraction == 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    bf::PrefixWord::oam.set(fiwt.w, 1);
    if (r.oam_flag == 1)
        bf::Word11::oam_flag.set(fiwt.w, 1);
    if (r.oam_mode == 1) {
        bf::Word12::oam_mode_1.set(fiwt.w, 1);
        // The value byte is written into both bytes of the half word: 0x12 becomes 0x1212.
        if (r.oam_value)
            bf::Word11::oam_value.set(fiwt.w, ZV_U32{r.oam_value} << 8 | r.oam_value);
    }
    return ZV_OK;
}

/* Length update mode 3: the IPv4 header (offset + IHL x 4 bytes) must lie
   inside the prefix. */
ZV_status length_update_step(const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt)
{
    if (r.length_update_mode == 0)
        return ZV_OK;
    if (r.length_update_mode != kDluIpv4)
        return ZVI_ERROR(ZV_ERR_INVALID_IW_DYN_LENGTH_UPDATE_MODE);
    const ZV_U32 n = prefix_length_of(r);
    const ZV_U32 offset = r.ipv4_offset;
    // The minimum header is checked first, so that the byte read below for the header length is
    // inside the prefix. With a 34-byte prefix, offset 14 passes because 14 + 20 = 34; offset 15
    // is refused.
    if (n < kIpv4Header || offset + kIpv4Header > n)
        return ZVI_ERROR(ZV_ERR_INVALID_DLU_IP_HEADER);
    const ZV_U32 header = (r.prefix[offset] & 0xFu) * 4;
    // The second check uses the header's own length: at offset 14 in a 34-byte prefix, a header of
    // 24 bytes would end at 38 and is refused. prefix_image relies on both checks when it clears
    // and fills fields through this offset.
    if (header < kIpv4Header || offset + header > n)
        return ZVI_ERROR(ZV_ERR_INVALID_DLU_IP_HEADER);
    bf::Word3::length_update.set(fiwt.w, 1);
    bf::Word12::ipv4_offset.set(fiwt.w, offset);
    return ZV_OK;
}

// Action 8 is action 1 with policing_4 added. Actions 2 and 4 set one bit each and ignore
// policing_value; anything else is refused.
ZV_status policing_step(const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt)
{
    switch (r.policing_action) {
    case 0:
        return ZV_OK;
    case 2:
        bf::Mode::policing_2.set(fiwt.w, 1);
        return ZV_OK;
    case 4:
        bf::Word15::policing_4.set(fiwt.w, 1);
        return ZV_OK;
    case 1:
    case 8:
        // Actions 1 and 8 need a strip mode in the applied record. A modify that removes the strip
        // mode while such an action is kept therefore fails here.
        if (!(r.vlan_tag_mode & (ZV_IW_VLAN_TAG_MODE_STRIP | ZV_IW_VLAN_TAG_MODE_STRIP_B)))
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
        if (r.policing_action == 8)
            bf::Word15::policing_4.set(fiwt.w, 1);
        bf::Mode::policing_1.set(fiwt.w, 1);
        bf::Word1::policing_value.set(fiwt.w, r.policing_value);
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    }
}

ZV_status mac_step(const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt)
{
    // A MAC replacement raises extraction_allowed in the image even when the record's own flag is
    // 0. extraction_step has run by then and tested the record, so this does not permit a header
    // extraction.
    if (r.mac_replacement & ZV_IW_MAC_REPLACE_DESTINATION) {
        bf::Mode::extraction_allowed.set(fiwt.w, 1);
        bf::Mode::replace_destination.set(fiwt.w, 1);
    }
    if (r.mac_replacement & ZV_IW_MAC_REPLACE_SOURCE) {
        bf::Mode::extraction_allowed.set(fiwt.w, 1);
        bf::Mode::replace_source.set(fiwt.w, 1);
    }
    // Inserting under the header needs an inserted prefix of at least 6 bytes. It is independent
    // of the two replacements and does not place any address in the internal region by itself.
    if (r.mac_replacement & ZV_IW_MAC_INSERT_UNDER_HEADER) {
        if (!r.header_insertion || prefix_length_of(r) <= 5)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
        bf::Word3::mac_insert.set(fiwt.w, 1);
    }
    return ZV_OK;
}

ZV_status time_stamp_step(ZV_U32 chip, const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt)
{
    // Any value but 2 clears the bit without a check, so a modify that turns time stamping off
    // does not depend on the chip's mode setting.
    if (r.time_stamp != 2) {
        bf::Word6::time_stamp.set(fiwt.w, 0);
        return ZV_OK;
    }
    if (!r.header_insertion)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_TIME_STAMP_REQUIRES_HEADER_INSERTION);
    if (!ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_BRIDGE_TIME_STAMP))
        return ZVI_ERROR(ZV_ERR_IW_MODES_TIME_STAMP_DISABLE);
    const ZVI_iw_bridge_time_stamp_info *ts = ZVI_RegistryIwBridgeTimeStampInfoGet(chip);
    const ZV_U32 n = prefix_length_of(r);
    // Tests n < 3 first, because n - 3 is unsigned and would wrap. The offset and the three bytes
    // after it must lie in the prefix: with n = 18 the highest accepted offset is 14, which covers
    // bytes 14 to 17.
    if (!ts || n < 3 || ts->value >= n - 3)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_TIME_STAMP_REQUIRES_PREFIX_LENGTH_LARGER_THAN_PREFIX_OFFSET);
    bf::Word6::time_stamp.set(fiwt.w, 1);
    return ZV_OK;
}

/* The remark word (word 56): the prefix-remark word when a remarking count
   is given, then the priority remarks of command bits 30 and 31 ORed in. */
ZV_status remark_step(ZV_U32 chip, ZV_U32 type, const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt)
{
    /* Prefix remarking is a feature of the firmware: without it the
       offsets are not applied (and not refused). */
    if (r.prefix_remark_count != 0 && feature(chip, kFeatureMarker)) {
        // A bridging record carries one offset. The remaining places are filled with the none
        // marker.
        std::array<ZV_U8, ZVI_PREFIX_REMARK_OFFSETS> offsets{r.prefix_remark_offset, ZVI_PREFIX_REMARK_NONE,
                                                             ZVI_PREFIX_REMARK_NONE, ZVI_PREFIX_REMARK_NONE};
        if (ZV_status s = ZVI_IwSetPrefixRemarking(chip, type, &fiwt, r.prefix_remark_count, r.remark_vlan,
                                                   r.remark_dscp, offsets.data());
            ZV_ERROR_P(s))
            return s;
    }
    // Read after the call above, so that whatever it put into this word is kept when the priority
    // remarks are ORed in.
    ZV_U32 word = fiwt.w[bf::Word14::offset / 4];
    // The count is tested, not the feature: a record with a prefix-remark count is refused here
    // even on a chip where the count itself was ignored.
    if (r.priority_remark == 1) {
        if (r.prefix_remark_count != 0)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
        // The two remarks occupy separate bits. A first value of 5 gives 0x80 | 0x28 = 0xA8, a
        // second value of 3 gives 0x43, and both together give 0xEB.
        word |= 0x80u | ZV_U32{r.priority_remark_value} << 3;
    }
    if (r.second_remark == 1) {
        if (r.prefix_remark_count != 0)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
        word |= 0x40u | r.second_remark_value;
    }
    fiwt.w[bf::Word14::offset / 4] = word;
    return ZV_OK;
}

/* The whole bridging part of the image from the applied record. */
ZV_status bridging_shadow(ZV_U32 type, ZV_U32 chip, bool create, const ZV_iw_agg_bridging &r, ZVI_fiwt_image &fiwt,
                          ZV_U8 *prefix)
{
    /* 1. */
    if (ZV_status s = vlan_tag_mode_step(type, r, fiwt); ZV_ERROR_P(s))
        return s;
    /* 2. */
    bf::Mode::priority_mode.set(fiwt.w, r.priority_mode & 3);
    // The marker takes the room for an internal prefix even when the feature is missing and
    // nothing is written here, since room_of looks only at the record.
    if ((r.marker & 1) && feature(chip, kFeatureMarker)) {
        bf::Word6::marker.set(fiwt.w, 1);
        bf::Word12::marker_value.set(fiwt.w, r.marker_value);
    }
    /* 3 and 8: the remark word. */
    if (ZV_status s = remark_step(chip, type, r, fiwt); ZV_ERROR_P(s))
        return s;
    /* 4. The record keeps the prefix's last (64 - room) bytes: a longer one
       would lose its head. */
    if (r.prefix_length > ZV_IW_BRIDGING_PREFIX_MAX ||
        (prefix_length_of(r) > room_of(r) && prefix_length_of(r) > ZVI_BRIDGING_PREFIX_RECORD - room_of(r)))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    // Header insertion with an empty prefix is accepted only together with some MAC replacement
    // option. Without one there would be nothing to insert.
    if (r.header_insertion == 1 && r.prefix_length == 0 && r.mac_replacement == 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    /* 5. */
    if (create && r.fiwt_option == 1)
        bf::Mode::option.set(fiwt.w, 1);
    // Runs after the VLAN step and before mac_step. It tests the record rather than the image, so
    // its outcome does not depend on bits set by other steps.
    if (ZV_status s = extraction_step(r, fiwt); ZV_ERROR_P(s))
        return s;
    bf::Word15::remark_vlan.set(fiwt.w, r.remark_vlan == 1);
    bf::Word15::remark_dscp.set(fiwt.w, r.remark_dscp == 1);
    if (ZV_status s = oam_step(chip, r, fiwt); ZV_ERROR_P(s))
        return s;
    // Has to come before prefix_image, which writes through the IPv4 offset without checking it
    // again.
    if (ZV_status s = length_update_step(r, fiwt); ZV_ERROR_P(s))
        return s;
    bf::Word15::byte61_mode.set(fiwt.w, r.byte61_mode & 3);
    const ZV_U32 n = prefix_length_of(r);
    prefix_image(r, prefix);
    // The same comparison decides in place_prefix and internal_bytes where the prefix goes. All of
    // them take the room from room_of, so the bit and the placement agree.
    bf::Mode::external_prefix.set(fiwt.w, n > room_of(r));
    bf::PrefixWord::prefix_length.set(fiwt.w, n);
    /* 6. */
    const ZV_U32 out = zvi::handle_class(r.txfunc);
    bf::Mode::direct_output.set(fiwt.w, out == ZVI_HANDLE_TX_CHANNEL || out == ZVI_HANDLE_IW_SYSTEM);
    /* 7. */
    if (ZV_status s = policing_step(r, fiwt); ZV_ERROR_P(s))
        return s;
    /* 9. */
    bf::Word3::byte15.set(fiwt.w, r.byte15_value & 0xFF);
    if (r.extraction_allowed & 1)
        bf::Mode::extraction_allowed.set(fiwt.w, 1);
    if (ZV_status s = mac_step(r, fiwt); ZV_ERROR_P(s))
        return s;
    // Needs the finished 64-byte buffer, so that an internal prefix also carries the cleared
    // length and the checksum.
    place_prefix(r, prefix, fiwt);
    /* 10. */
    if (r.word5_option == 1)
        bf::PrefixWord::word5_option.set(fiwt.w, 1);
    /* 11. */
    if (ZV_status s = time_stamp_step(chip, r, fiwt); ZV_ERROR_P(s))
        return s;
    /* 12. */
    bf::Word15::qualifies.set(fiwt.w, output_qualifies(r.txfunc));
    bf::Word15::output_vlan.set(fiwt.w, r.output_vlan);
    // The last check of the shadow. It only tests that the policer exists; the ledger name is
    // taken by the create or the modify afterwards, so a refused shadow has nothing to give back.
    ZV_U32 policer = 0;
    if (ZV_status s = bridging_policer(r, &policer); ZV_ERROR_P(s))
        return s;
    bf::Word1::policer.set(fiwt.w, policer);
    return ZV_OK;
}

/* Writes the prefix-table record: the prefix's last (64 - room) bytes at
   their own places, the extension words in front of them. */
ZV_status write_prefix_record(ZV_handle aggregation, const ZV_iw_agg_bridging &r, const ZV_U8 *prefix,
                              const ZV_U32 *extension)
{
    const uintptr_t rec = ZVI_RegistryGetDpsExtFiwt(aggregation);
    const ZV_U32 room = room_of(r);
    // The buffer is right-aligned, so byte k of the buffer is byte k of the record. With room 0
    // the loop covers the whole record, with zeros in front of a shorter prefix.
    for (ZV_U32 k = room; k < ZVI_BRIDGING_PREFIX_RECORD; k++)
        zvl_be_store8(rec + k, prefix[k]);
    // Written after the prefix bytes, because with room 0 the loop above also stores to the first
    // 12 bytes and would wipe these words.
    if (extension)
        for (ZV_U32 k = 0; k < 3; k++)
            zvl_be_store32(rec + 4 * k, extension[k]);
    return ZV_OK;
}

/* The prefix and MAC bytes of the internal region. */
void write_internal(uintptr_t entry, const ZVI_fiwt_image &fiwt, ZV_U32 bytes)
{
    // Byte stores leave a partly used last word intact beyond the given length.
    for (ZV_U32 k = 0; k < bytes; k++)
        zvl_be_store8(entry + zvi::fiwt::kSpecificOffset + k, get_byte(fiwt, zvi::fiwt::kSpecificOffset + k));
}

/* ---- type operations ---------------------------------------------------------- */

ZV_status bridging_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_bridging *>(config);
    ZVI_CommonFiwtShared(r, c);
    c->iw_port = r.iw_port;
    c->err_pkt_mode = r.err_pkt_mode;
    c->policer_enable = r.policer_enable;
    // The configuration pointer is handed on for a private policer only. An external one is named
    // by its handle and goes through bridging_policer into word 1.
    if (r.policer_enable == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
        c->policer_config = r.policer_config;
    c->cong_thresh_mode = r.cong_thresh_mode;
    // The copy needs both the mode and a pointer. With the mode set and no pointer, the thresholds
    // stay as the caller of this function prepared them.
    if (r.cong_thresh_mode == 1 && r.cong_thresh)
        std::copy(std::begin(r.cong_thresh->threshold), std::end(r.cong_thresh->threshold), c->cong_thresh);
    c->prefix_mode = r.header_insertion ? 1 : 0;
    // The effective length again, so the common part and the type-specific part agree that a
    // prefix without header insertion has length 0.
    c->prefix_length = static_cast<ZV_U8>(prefix_length_of(r));
    return ZV_OK;
}

ZV_status bridging_index(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    const auto &r = *static_cast<const ZV_iw_agg_bridging *>(config);
    // Zero means no reservation: the index is then taken from the pool the caller selected.
    // Indexes 5 to 10 can be asked for by number, and 1 to 4 and anything above 10 are refused.
    if (r.reserved_index == 0) {
        *selector = r.pool_selector;
        *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
        return ZV_OK;
    }
    if (r.reserved_index < 5 || r.reserved_index > 10)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    *selector = 0;
    *reserved = r.reserved_index;
    return ZV_OK;
}

ZV_status bridging_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                          ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common, ZV_U32, ZV_U32)
{
    const auto &r = *static_cast<const ZV_iw_agg_bridging *>(config);
    std::array<ZV_U8, ZVI_BRIDGING_PREFIX_RECORD> prefix{};
    // The handle already carries the index and the subtype at this point, since the create reads
    // both from it. All masks are set, so the whole record applies.
    if (ZV_status s = ZVI_IwBridgeFlowAggCreate(chip, *h, fiwt, prefix.data(), r.extension, &r, kAggAll, kAggAll);
        ZV_ERROR_P(s))
        return s;
    /* The congestion thresholds the common part put in the enhanced image
       go to the aggregation's enhanced-statistics entry, whose bit the FIWT
       already carries. */
    if (common && enhanced && common->cong_thresh_mode == 1) {
        // The thresholds are stored only after the create has succeeded, so a refused create
        // leaves the statistics entry alone. Without a base address for the table they are
        // skipped, but the host entry is still marked.
        const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
        if (bases && bases[ZVI_IW_BASE_FLOW_STAT + 1]) {
            // The entry is found by the aggregation's index: index 3 starts 3 * 64 = 192 bytes
            // into the table.
            const uintptr_t stats =
                bases[ZVI_IW_BASE_FLOW_STAT + 1] + uintptr_t{zvi::handle_index(*h)} * kEnhancedStatEntry;
            for (ZV_U32 k = 0; k < 3; k++)
                zvi::fiwt_enhanced::Threshold::store(stats, k, enhanced->w[zvi::fiwt_enhanced::Threshold::at(k) / 4]);
        }
        if (ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(*h))
            e->cong_thresh_set = 1;
    }
    return ZV_OK;
}

ZV_status mpls_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_mpls_l2 *>(config);
    ZVI_CommonFiwtShared(r, c);
    c->iw_port = r.iw_port;
    c->err_pkt_mode = r.err_pkt_mode;
    // A private policer is reported to the common part as none. Other modes pass unchanged, and
    // the policer handle itself is handled in mpls_policer.
    c->policer_enable = r.policer_enable == ZV_IW_FLOW_AGG_POLICER_PRIVATE ? 0 : r.policer_enable;
    c->prefix_mode = r.prefix_mode;
    return ZV_OK;
}

ZV_status mpls_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                      void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    return ZVI_IwMplsLayer2FlowAggCreate(chip, *h, fiwt, static_cast<const ZV_iw_agg_mpls_l2 *>(config), kAggAll);
}

// The two tables differ mainly in how the index is chosen: bridging types may ask for a reserved
// one, MPLS layer 2 takes its index from the pool. The modify callbacks are not here but are set
// in the host entry by each create.
constexpr ZVI_flow_agg_type_ops kBridging{bridging_common, bridging_index, bridging_create, nullptr};
constexpr ZVI_flow_agg_type_ops kMplsLayer2{mpls_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_mpls_l2>, mpls_create, nullptr};

/* ---- MPLS layer 2 ------------------------------------------------------------- */

ZV_status mpls_policer(const ZV_iw_agg_mpls_l2 &r, ZV_U32 *index)
{
    *index = 0;
    // Here a zero handle, not a policer mode, means no policer. A nonzero handle is checked
    // whatever policer_enable says.
    if (r.policer == 0)
        return ZV_OK;
    if (zvi::handle_class(r.policer) != ZVI_HANDLE_POLICER)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
    // Only this one policer type is accepted, which is narrower than the bridging rule, where
    // every type but one passes.
    if (zvi::handle_subtype(r.policer) != kPolicerMplsL2)
        return ZVI_ERROR(ZV_ERR_IW_TCM_POLICER_NOT_SUPPORTED_BY_MPLS_L2_FLOW_AGG);
    /* the aggregation names it from now on (its create) */
    if (!zvi::iw::names::live(r.policer))
        return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
    *index = zvi::handle_index(r.policer) & 0xFFFF;
    return ZV_OK;
}

ZV_status mpls_port(const ZV_iw_agg_mpls_l2 &r)
{
    // The no-port value is an accepted answer and is stored as 0 in the host entry. Any other
    // value must be a handle of the port class.
    if (r.iw_port != ZV_IW_BRIDGING_NO_IW_PORT && zvi::handle_class(r.iw_port) != ZVI_HANDLE_IW_PORT)
        return ZVI_ERROR(ZV_ERR_IW_PORT);
    return ZV_OK;
}

bool mpls_queue_output(ZV_handle out)
{
    switch (zvi::handle_class(out)) {
    case ZVI_HANDLE_DEVICE:
    case ZVI_HANDLE_PRIORITY_QUEUE:
    case ZVI_HANDLE_MULTI_QUEUE:
    case ZVI_HANDLE_IW_FLOW_AGG:
    case ZVI_HANDLE_IW_FLOW_AGG_2:
        return true;
    default:
        // A shaping group counts only with subtype 3, so the class alone cannot decide and the
        // case does not fit the list above.
        return zvi::handle_class(out) == ZVI_HANDLE_SHAPING_GROUP && zvi::handle_subtype(out) == 3;
    }
}

} // namespace

extern "C" {

ZV_U32 ZVI_MaxInternalPrefix(ZV_U32 vlan_tag_mode, ZV_U32 length_update_mode, ZV_U32 marker, ZV_U32 oam_mode)
{
    // The options tested here keep their values in words 44 to 52, behind the start of the
    // internal region at byte 28. With room 0 at most the 12 MAC bytes remain there, and they end
    // at byte 39, short of word 44.
    const bool room = (vlan_tag_mode & (ZV_IW_VLAN_TAG_MODE_ADD | ZV_IW_VLAN_TAG_MODE_ADD_SECOND)) == 0 &&
                      length_update_mode != kDluIpv4 && (marker & 1) == 0 && oam_mode == 0;
    return room ? ZVI_BRIDGING_INTERNAL_PREFIX : 0;
}

ZV_U16 ZVI_IpChecksumCalc(const ZV_U8 *bytes, ZV_U32 length)
{
    ZV_U32 sum = 0;
    // Takes bytes in pairs, the first one high: 0x45 and 0x00 add 0x4500. An odd last byte would
    // be left out, which cannot happen for a header length that is a multiple of 4.
    for (ZV_U32 k = 0; k + 1 < length; k += 2)
        sum += ZV_U32{bytes[k]} << 8 | bytes[k + 1];
    // Folding once may carry again: 0x2FFFE becomes 0xFFFE + 2 = 0x10000, and only the second
    // round gives 1. The returned complement is then 0xFFFE.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<ZV_U16>(~sum & 0xFFFF);
}

// A null answer means that the type belongs to neither family here, so a caller has to test it
// before using the table.
const ZVI_flow_agg_type_ops *ZVI_IwBridgingFlowAggType(ZV_U32 type)
{
    if (bridging_type(type))
        return &kBridging;
    if (type == ZVI_FLOW_AGG_TYPE_MPLS_LAYER2)
        return &kMplsLayer2;
    return nullptr;
}

ZV_status ZVI_IwBridgingSpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 bridging_mask, ZV_U32 command, ZV_U32 create,
                                       const ZV_iw_agg_bridging *config, ZVI_fiwt_image *fiwt, ZV_U8 *prefix,
                                       ZVI_iw_flow_agg_entry *entry)
{
    // Without a host entry there is no kept record to overlay, so the caller's record is used
    // whole. The creation-only option is still applied only when `create` is set.
    if (create || !entry)
        return bridging_shadow(type, chip, create != 0, *config, *fiwt, prefix);
    // The entry is read, not changed. A caller that wants the modified record kept has to store it
    // itself.
    const ZV_iw_agg_bridging applied =
        overlay(entry->bridging.applied.bridging, *config, bridging_mask, command);
    return bridging_shadow(type, chip, false, applied, *fiwt, prefix);
}

ZV_status ZVI_IwBridgeFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZV_U8 *prefix,
                                    const ZV_U32 *extension, const ZV_iw_agg_bridging *config,
                                    ZV_U32 bridging_mask, ZV_U32 command)
{
    const ZV_iw_agg_bridging &r = *config;
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // Nothing has been written to the host entry or the chip yet, so a refusal in the shadow needs
    // no undoing here.
    if (ZV_status s = ZVI_IwBridgingSpecificShadow(type, chip, bridging_mask, command, 1, config, fiwt, prefix,
                                                   nullptr);
        ZV_ERROR_P(s))
        return s;
    // Propagation needs the area that the firmware globals announce. Without it the create is
    // refused here, since nothing later would check the option.
    if (r.propagate == 1) {
        const ZVI_dps_global *g = zvi::find<zvi::slot::DpsGlobal>(chip);
        if (g == nullptr || !(g->options & kAggPropagateOption))
            return ZVI_ERROR(ZV_ERR_IW_PROPAGATED_PARAMS_NOT_ALLOCATED);
    }
    // An output on the interworking host channel gets no port-group filter. For other outputs the
    // filter goes into the image before the entry is written.
    if (command & kCmdIwPort && !(zvi::handle_class(r.txfunc) == ZVI_HANDLE_TX_CHANNEL &&
                                  zvi::handle_subtype(r.txfunc) == kHostChannelType))
        if (ZV_status s = ZVI_IwFlowAggIwPortGroupFilterSet(type, r.iw_port, fiwt); ZV_ERROR_P(s))
            return s;
    const ZV_U32 n = prefix_length_of(r);
    const bool external = bf::Mode::external_prefix.get(fiwt->w) != 0;
    // The prefix-table record is needed for a prefix that does not fit inside the entry or for
    // extension words, even when the prefix itself stays internal.
    const bool needs_record = external || extension != nullptr;
    if (needs_record && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    /* The extension words take the record's first 12 bytes: a prefix
       reaching into them cannot share the record. */
    if (extension && external && n > ZVI_BRIDGING_PREFIX_RECORD - ZVI_BRIDGING_INTERNAL_PREFIX)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);

    /* A refused create drops it with the aggregation's other names. */
    if (const auto policer = external_policer(r))
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, *policer, zvi::names::of_handle(aggregation));
            ZV_ERROR_P(s))
            return s;

    /* Every check passed: the host entry, then the chip. */
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    // The host entry is filled before the chip is written, and from here on only the binding at
    // the end can still fail.
    e->type = type;
    e->binding = -1;
    e->iw_port = r.iw_port;
    e->tag = r.tag;
    e->fbp_drop_threshold = r.fbp_drop_threshold;
    e->option_byte = r.fiwt_option;
    e->bridging.features = feature_word(r);
    // The base for the overlay of later modifies, hence a copy without pointers that belong to the
    // caller.
    e->bridging.applied.bridging = kept_copy(r);
    e->modify_cb = ZVI_IwBridgeFlowAggModify;
    e->delete_cb = nullptr;
    ZVI_IwFlowAggregationWrite(entry, fiwt, ZVI_FLOW_AGG_SPECIFIC_MAX);
    zvi::fiwt::Word4::system_flags.update(entry, 0);
    if (needs_record)
        (void)write_prefix_record(aggregation, r, prefix, extension);
    // Read back after all writes, so the host copies hold the words as the chip has them,
    // including the bits of the common part.
    e->fiwt_mode = zvi::fiwt::Mode::load(entry);
    e->fiwt_prefix_word = zvi::fiwt::PrefixWord::load(entry);
    // Comes last, when the entry and its prefix record are complete. Its status is the answer of
    // the create.
    return ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, type, chip);
}

ZV_status ZVI_IwBridgeFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                    ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                    ZV_U32 binding_command, ZV_U32 command)
{
    (void)ext;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry || !config)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    const ZV_U32 bm = binding_command, c = command;
    const auto &r = *static_cast<const ZV_iw_agg_bridging *>(config);
    // A reference into the host entry, still needed below to name the old policer. The entry's
    // record must not be overwritten before that name has been taken from it.
    const ZV_iw_agg_bridging &kept = e->bridging.applied.bridging;
    const ZV_iw_agg_bridging applied = overlay(kept, r, bm, c);

    /* The checks a modify adds to the creation's. */
    if (bm & kBmExtraction) {
        // The flag bits 31 to 28 of an extraction can be given at creation only: a value above
        // 0x0FFFFFFF is refused here. The merge below accordingly covers just the extraction bit
        // and the value byte.
        if (r.extraction > 0x0FFFFFFFu || applied.prefix_remark_count != 0)
            return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
        if (r.extraction != 0 && ((applied.extraction_allowed & 1) != 1 || applied.vlan_tag_mode ||
                                  applied.policing_action || applied.priority_mode || applied.mac_replacement))
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_CONFIG_FOR_HEADER_EXTRACTION);
    }
    if ((bm & kBmLengthUpdate) && r.length_update_mode != 0 && r.length_update_mode != kDluIpv4)
        return ZVI_ERROR(ZV_ERR_INVALID_IW_DYN_LENGTH_UPDATE_MODE);
    // The shadow treats an unknown policer mode like none. This check refuses it, so that it does
    // not end up in the kept record.
    if ((c & kCmdPolicerEnable) && r.policer_enable != ZV_IW_FLOW_AGG_POLICER_NONE &&
        r.policer_enable != ZV_IW_FLOW_AGG_POLICER_EXTERNAL && r.policer_enable != ZV_IW_FLOW_AGG_POLICER_PRIVATE)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_BAD_MODE);

    std::array<ZV_U8, ZVI_BRIDGING_PREFIX_RECORD> prefix{};
    // Builds the whole image, not only the changed fields. That is what subjects the combination
    // of old and new fields to the creation's checks; the masks further down pick what reaches the
    // chip.
    if (ZV_status s = bridging_shadow(type, chip, false, applied, *fiwt, prefix.data()); ZV_ERROR_P(s))
        return s;
    /* The creation-only bits stay as the chip has them. */
    bf::Mode::option.set(fiwt->w, bf::Mode::option.load(entry));
    bf::PrefixWord::word5_option.set(fiwt->w, bf::PrefixWord::word5_option.load(entry));
    // Uses the applied output, not the caller's: when only the port changes, the kept output
    // decides whether the filter applies.
    if ((c & kCmdIwPort) && !(zvi::handle_class(applied.txfunc) == ZVI_HANDLE_TX_CHANNEL &&
                              zvi::handle_subtype(applied.txfunc) == kHostChannelType))
        if (ZV_status s = ZVI_IwFlowAggIwPortGroupFilterSet(type, applied.iw_port, fiwt); ZV_ERROR_P(s))
            return s;
    const bool external = bf::Mode::external_prefix.get(fiwt->w) != 0;
    // The VLAN mode, the marker and the length update mode can change the room, and with it an
    // internal prefix becomes external or the reverse while the MAC addresses move. The prefix is
    // therefore placed again for these too. While length update mode 3 is in force, any modify
    // places it again.
    const bool rewrite = (c & (kCmdPrefix | kCmdVlanMode | kCmdHeaderInsertion | kCmdMac)) ||
                         (bm & (kBmMarker | kBmLengthUpdate | kBmIpv4Offset)) || applied.length_update_mode == kDluIpv4;
    // A prefix that fitted at creation may need the table now, for example after the marker was
    // switched on. The record is therefore looked up again before anything is written.
    if (rewrite && external && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);

    /* The policer the applied record polices through takes the kept one's
       name once the modify went through. */
    zvi::names::Retarget policer(chip, zvi::names::of_handle(aggregation), external_policer(kept),
                                 external_policer(applied));
    if (ZV_status s = policer.take(ZVI_SITE); ZV_ERROR_P(s))
        return s;

    // The type-specific checks have all passed here. After the common part is done, only disabling
    // or enabling the entry can still fail.
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, bm, c); ZV_ERROR_P(s))
        return s;

    // The window is built in any case but opened only when needed. Small merges of single words
    // run with the aggregation enabled, while changes that touch several words or the prefix are
    // made while it is disabled.
    zvi::FlowAggDisabled window(aggregation, *e, entry);
    const bool disable = (c & (kCmdHeaderInsertion | kCmdPrefix)) || (bm & kBmRemark) || rewrite;
    if (disable)
        if (ZV_status s = window.open(); ZV_ERROR_P(s))
            return s;

    // One mask per word, filled from the command bits and then applied in one go. A word whose
    // mask stays 0 is not accessed.
    ZV_U32 mode = 0, word3 = 0, prefix_word = 0, word6 = 0, word15 = 0, word1 = 0, word12 = 0, word13 = 0;
    if (c & kCmdExtractionAllowed)
        mode |= bf::Mode::extraction_allowed.mask();
    // All tag bits and both tag values are rewritten, so leaving a mode also clears what it had
    // set: going from add to strip writes 0 into the first tag.
    if (c & kCmdVlanMode) {
        mode |= bf::Mode::vlan_replace.mask() | bf::Mode::vlan_priority.mask() | bf::Mode::vlan_strip.mask();
        word3 |= bf::Word3::vlan_bit5.mask() | bf::Word3::vlan_bit3.mask() | bf::Word3::vlan_bit6.mask();
        word13 |= 0xFFFFFFFFu;
    }
    if (c & kCmdPolicing) {
        mode |= bf::Mode::policing_1.mask() | bf::Mode::policing_2.mask();
        word15 |= bf::Word15::policing_4.mask();
        // The value is in the image only for actions 1 and 8. For other actions the chip keeps the
        // old value, which no set policing bit refers to.
        if (applied.policing_action == 1 || applied.policing_action == 8)
            word1 |= bf::Word1::policing_value.mask();
    }
    if (c & kCmdPriorityMode)
        mode |= bf::Mode::priority_mode.mask();
    if (c & kCmdMac) {
        // Includes extraction_allowed because the image combines both sources: when the
        // replacement is removed, the bit stays set if the record's own flag asks for it and is
        // cleared if not.
        mode |= bf::Mode::extraction_allowed.mask() | bf::Mode::replace_destination.mask() |
                bf::Mode::replace_source.mask();
        word3 |= bf::Word3::mac_insert.mask();
    }
    if (c & kCmdIwPort) {
        mode |= 1u << 20 | 1u << 18 | bf::Mode::port_word.mask();
        prefix_word |= bf::PrefixWord::group_filter.mask();
    }
    if (c & kCmdTxfunc)
        mode |= bf::Mode::direct_output.mask();
    // The bit must change together with the prefix bytes, or the entry would point to a place
    // where the prefix no longer is.
    if (c & (kCmdHeaderInsertion | kCmdPrefix) || rewrite)
        mode |= bf::Mode::external_prefix.mask();
    if (c & kCmdHeaderInsertion)
        prefix_word |= bf::PrefixWord::prefix_length.mask();
    if (c & kCmdTimeStamp)
        word6 |= bf::Word6::time_stamp.mask();
    if (c & kCmdByte15)
        word3 |= bf::Word3::byte15.mask();
    if (c & kCmdOutputVlan)
        word15 |= bf::Word15::output_vlan.mask();
    // The same split as in overlay: bits 15-13 for the priority and 11-0 for the ID. Bit 12 is
    // written only with the full output VLAN.
    if (c & kCmdVlanPriority)
        word15 |= 0xE000u;
    if (c & kCmdVlanId)
        word15 |= 0x0FFFu;
    if (c & kCmdPolicerEnable)
        word1 |= bf::Word1::policer.mask();
    if (bm & kBmExtraction) {
        mode |= bf::Mode::extraction.mask();
        word15 |= bf::Word15::extraction_value.mask();
    }
    if (bm & kBmLengthUpdate)
        word3 |= bf::Word3::length_update.mask();
    if (bm & kBmIpv4Offset)
        word12 |= bf::Word12::ipv4_offset.mask();
    if (bm & kBmFirstVlan)
        word13 |= bf::Word13::first_vlan.mask();
    if (bm & kBmSecondVlan)
        word13 |= bf::Word13::second_vlan.mask();
    if (bm & kBmRemark)
        word15 |= bf::Word15::remark_dscp.mask() | bf::Word15::prefix_remark.mask() | bf::Word15::remark_vlan.mask();
    if (bm & kBmMarker) {
        word6 |= bf::Word6::marker.mask();
        word12 |= bf::Word12::marker_value.mask();
    }
    merge<bf::Word1>(entry, *fiwt, word1);
    merge<bf::Mode>(entry, *fiwt, mode);
    merge<bf::Word3>(entry, *fiwt, word3);
    merge<bf::PrefixWord>(entry, *fiwt, prefix_word);
    merge<bf::Word6>(entry, *fiwt, word6);
    merge<bf::Word12>(entry, *fiwt, word12);
    merge<bf::Word13>(entry, *fiwt, word13);
    merge<bf::Word15>(entry, *fiwt, word15);
    // Stored whole, with the zeros of the image, so offsets of an earlier prefix remark do not
    // survive a smaller count.
    if (bm & kBmRemark)
        bf::Word14::store(entry, fiwt->w[bf::Word14::offset / 4]);
    if (rewrite) {
        // The lengths come from the applied record, so the bytes written match the placement in
        // the image. With an external prefix only the MAC addresses are written here.
        write_internal(entry, *fiwt, internal_bytes(applied));
        if (external)
            (void)write_prefix_record(aggregation, applied, prefix.data(), nullptr);
    }
    // Called whether or not the window was opened. The kept record is updated only after it
    // succeeds.
    if (ZV_status s = window.close(); ZV_ERROR_P(s))
        return s;
    e->iw_port = applied.iw_port;
    e->bridging.features = feature_word(applied);
    e->bridging.applied.bridging = kept_copy(applied);
    // Placed after the last step that can fail, next to the new kept record, so the ledger and the
    // record change to the new policer together.
    policer.keep();
    e->fiwt_mode = zvi::fiwt::Mode::load(entry);
    e->fiwt_prefix_word = zvi::fiwt::PrefixWord::load(entry);
    return ZV_OK;
}

ZV_status ZVI_IwMplsLayer2SpecificShadow(ZV_U32 chip, const ZV_iw_agg_mpls_l2 *config, ZV_U32 command,
                                         ZVI_iw_flow_agg_entry *entry, ZVI_fiwt_image *fiwt)
{
    (void)entry;
    const ZV_iw_agg_mpls_l2 &r = *config;
    const ZV_U32 ops = r.operations;
    const bool push = ops & ZV_IW_MPLS_L2_PUSH, pop = ops & ZV_IW_MPLS_L2_POP, swap = ops & ZV_IW_MPLS_L2_SWAP,
               null_swap = ops & ZV_IW_MPLS_L2_SWAP_IMPLICIT_NULL;
    // A push needs at least one label and at most as many as the record can hold, which also
    // bounds the reads from r.labels below.
    if (push && (r.push_count == 0 || r.push_count > ZV_IW_MPLS_L2_LABELS))
        return ZVI_ERROR(ZV_ERR_MPLS_L2_BAD_NUM_OF_HEADERS_TO_PUSH);
    // At most 5 labels, that is 20 bytes. A pop count of 0 is accepted and stored as 0.
    if (pop && r.pop_count > kMplsMaxPop)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    // Label 3 is the implicit null label and has an operation of its own, so it is refused as an
    // ordinary swap label. The two swap operations cannot be combined either.
    if (swap && r.swap_label == kImplicitNull)
        return ZVI_ERROR(ZV_ERR_MPLS_L2_USE_IMPLICIT_NULL_SWAP);
    if (swap && null_swap)
        return ZVI_ERROR(ZV_ERR_MPLS_L2_BAD_CONFIGURATION_SWAP_WITH_IMPLICIT_NULL_SWAP);
    // Without header_present the caller's length is ignored and counts as 0, both in the check and
    // in the image.
    const ZV_U32 header = r.header_present ? r.header_length : 0;
    const ZV_U32 pushed = push ? 4u * r.push_count : 0;
    const ZV_U32 swapped = (swap || null_swap) ? 4u : 0;
    // A swap reserves the last 4 of the 36 bytes, so header and pushed labels may take 32. A
    // 14-byte header with four labels and a swap needs 14 + 16 + 4 = 34 and passes; with an
    // 18-byte header it would need 38 and is refused.
    if (header + pushed + swapped > ZVI_MPLS_L2_PREFIX || header > ZV_IW_MPLS_L2_HEADER_MAX)
        return ZVI_ERROR(ZV_ERR_MPLS_L2_AGG_INVALID_PREFIX_LENGTH);

    mf::Mode::flag_1.set(fiwt->w, (r.flags >> 1) & 1);
    mf::Mode::flag_2.set(fiwt->w, (r.flags >> 2) & 1);
    mf::Mode::flag_0.set(fiwt->w, r.flags & 1);
    mf::Mode::option.set(fiwt->w, r.fiwt_option == 1);
    mf::Mode::header.set(fiwt->w, r.header_present != 0);
    mf::Mode::option_b.set(fiwt->w, r.fiwt_option_b == 1);
    mf::Mode::queue_output.set(fiwt->w, mpls_queue_output(r.txfunc));
    mf::Mode::pop.set(fiwt->w, pop);
    mf::Mode::push.set(fiwt->w, push);
    // Both swap forms set the same bit. The label word at byte 60 tells them apart.
    mf::Mode::swap.set(fiwt->w, swap || null_swap);
    mf::PrefixWord::push_count.set(fiwt->w, push ? r.push_count : 0);
    mf::PrefixWord::pop_bytes.set(fiwt->w, pop ? 4u * r.pop_count : 0);
    mf::PrefixWord::header_length.set(fiwt->w, header);

    /* The 36-byte prefix: header, pushed labels, the swap word last. */
    for (ZV_U32 k = 0; k < ZVI_MPLS_L2_PREFIX; k++)
        set_byte(*fiwt, zvi::fiwt::kSpecificOffset + k, 0);
    ZV_U32 at = zvi::fiwt::kSpecificOffset;
    for (ZV_U32 k = 0; k < header; k++)
        set_byte(*fiwt, at++, r.header[k]);
    // Labels are copied as complete 32-bit words, high byte first: 0x00064140 becomes 00 06 41 40.
    // The caller supplies the whole label entry here, unlike the swap label below.
    for (ZV_U32 l = 0; l < pushed / 4; l++)
        for (ZV_U32 b = 0; b < 4; b++)
            set_byte(*fiwt, at++, static_cast<ZV_U8>(r.labels[l] >> (24 - 8 * b)));
    // Only the label number is given, and the shift moves it to bits 31-12 of the word: label 100
    // becomes 0x64000. Implicit null becomes 0x3000. Without a swap the word keeps the zeros or
    // label bytes from above.
    if (swap)
        fiwt->w[mf::Swap::offset / 4] = r.swap_label << 12;
    else if (null_swap)
        fiwt->w[mf::Swap::offset / 4] = kImplicitNull << 12;

    // This is the bit that the modify calls kRemark. A create passes all bits set, so there the
    // count alone decides.
    if ((command & 0x40000u) && r.prefix_remark_count != 0) {
        const std::array<ZV_U8, ZVI_PREFIX_REMARK_OFFSETS> offsets{r.prefix_remark_offset, ZVI_PREFIX_REMARK_NONE,
                                                                   ZVI_PREFIX_REMARK_NONE, ZVI_PREFIX_REMARK_NONE};
        if (ZV_status s = ZVI_IwSetPrefixRemarking(chip, ZVI_FLOW_AGG_TYPE_MPLS_LAYER2, fiwt, r.prefix_remark_count, 0,
                                                   0, offsets.data());
            ZV_ERROR_P(s))
            return s;
    }
    ZV_U32 policer = 0;
    if (ZV_status s = mpls_policer(r, &policer); ZV_ERROR_P(s))
        return s;
    mf::Word1::policer.set(fiwt->w, policer);
    return ZV_OK;
}

ZV_status ZVI_IwMplsLayer2FlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                        const ZV_iw_agg_mpls_l2 *config, ZV_U32 command)
{
    const ZV_iw_agg_mpls_l2 &r = *config;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (ZV_status s = ZVI_IwMplsLayer2SpecificShadow(chip, config, command, e, fiwt); ZV_ERROR_P(s))
        return s;
    // Runs after the shadow and before the ledger and the host entry, so a wrong port handle
    // leaves no name behind.
    if (ZV_status s = mpls_port(r); ZV_ERROR_P(s))
        return s;
    /* The policer it polices through: not deleted while the aggregation
       names it. A refused create drops it with the aggregation's other names. */
    if (const auto policer = zvi::iw::names::name_of(r.policer, ZVI_HANDLE_POLICER))
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, *policer, zvi::names::of_handle(aggregation));
            ZV_ERROR_P(s))
            return s;
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->type = ZVI_FLOW_AGG_TYPE_MPLS_LAYER2;
    e->binding = -1;
    e->tag = r.tag;
    e->fbp_drop_threshold = r.fbp_drop_threshold;
    // The host entry uses 0 for no port, while the kept record holds the caller's original value.
    // The modify converts in the same way.
    e->iw_port = r.iw_port == ZV_IW_BRIDGING_NO_IW_PORT ? 0 : r.iw_port;
    e->policer = r.policer;
    e->modify_cb = ZVI_IwMplsLayer2FlowAggModify;
    e->delete_cb = nullptr;
    // The record is kept as given, as the base for the next modify.
    e->bridging.applied.mpls = r;
    ZVI_IwFlowAggregationWrite(entry, fiwt, ZVI_MPLS_L2_PREFIX);
    zvi::fiwt::Word4::system_flags.update(entry, 0);
    e->fiwt_mode = zvi::fiwt::Mode::load(entry);
    e->fiwt_prefix_word = zvi::fiwt::PrefixWord::load(entry);
    return ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, ZVI_FLOW_AGG_TYPE_MPLS_LAYER2, chip);
}

ZV_status ZVI_IwMplsLayer2FlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                        ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                        ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command)
{
    (void)ext;
    // The policer bit is not in this set, so the policer named at creation stays for the
    // aggregation's lifetime and the modify needs no change in the ledger.
    constexpr ZV_U32 kSupported = 0x1 | 0x8 | 0x20 | 0x40 | 0x20000 | 0x40000 | 0x200000 | 0x2000000;
    constexpr ZV_U32 kPrefix = 0x20000, kRemark = 0x40000;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry || !config)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (command & ~kSupported)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    const auto &r = *static_cast<const ZV_iw_agg_mpls_l2 *>(config);
    /* The applied record: the kept one with what the command selects. */
    ZV_iw_agg_mpls_l2 a = e->bridging.applied.mpls;
    if (command & kCmdIwPort)
        a.iw_port = r.iw_port;
    if (command & kCmdTxfunc)
        a.txfunc = r.txfunc;
    // Bit 0x20000 means the MAC fields in a bridging modify but the whole prefix here. Header,
    // operations, counts and labels are replaced together, so the caller has to give them all, not
    // only the changed one.
    if (command & kPrefix) {
        a.header_present = r.header_present;
        a.header_length = r.header_length;
        std::memcpy(a.header, r.header, sizeof a.header);
        a.operations = r.operations;
        a.push_count = r.push_count;
        a.pop_count = r.pop_count;
        a.swap_label = r.swap_label;
        std::memcpy(a.labels, r.labels, sizeof a.labels);
    }
    if (command & kRemark) {
        a.prefix_remark_offset = r.prefix_remark_offset;
        a.prefix_remark_count = r.prefix_remark_count;
    }
    if (command & kCmdIwPort)
        if (ZV_status s = mpls_port(a); ZV_ERROR_P(s))
            return s;
    // Checks the combined record with the creation's rules. The kept policer is checked again on
    // the way, although it cannot change here.
    if (ZV_status s = ZVI_IwMplsLayer2SpecificShadow(chip, &a, command, e, fiwt); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command);
        ZV_ERROR_P(s))
        return s;
    if (command & (kCmdTxfunc | kCmdIwPort)) {
        // Bit 12 is queue_output, bit 13 is the port bit of the common part. They are merged for
        // either command, from an image built with the applied output and port.
        constexpr ZV_U32 kBits = 1u << 12 | 1u << 13;
        merge<mf::Mode>(entry, *fiwt, kBits);
    }
    zvi::FlowAggDisabled window(aggregation, *e, entry);
    // Only the prefix and remark changes need the aggregation disabled, because they spread over
    // several words. The merge above runs while it is enabled.
    if (command & (kPrefix | kRemark))
        if (ZV_status s = window.open(); ZV_ERROR_P(s))
            return s;
    if (command & kPrefix) {
        // Bits 7 to 5 are pop, push and swap, and bit 21 says that a header is present. They are
        // replaced together with the counts and the prefix bytes below.
        merge<mf::Mode>(entry, *fiwt, 0x7u << 5 | 1u << 21);
        // Covers the push count, the pop bytes and the header length and leaves bits 15-8 as they
        // are.
        merge<mf::PrefixWord>(entry, *fiwt, 0xFFFF00FFu);
        // The full 36 bytes are written, zeros included, so a shorter prefix leaves nothing of the
        // old one behind.
        for (ZV_U32 k = 0; k < ZVI_MPLS_L2_PREFIX; k++)
            zvl_be_store8(entry + zvi::fiwt::kSpecificOffset + k, get_byte(*fiwt, zvi::fiwt::kSpecificOffset + k));
    }
    if (command & kRemark) {
        merge<mf::Mode>(entry, *fiwt, 1u << 10);
        merge<zvi::fiwt::Word1>(entry, *fiwt, 0xFFFF);
        merge<zvi::fiwt::Word3>(entry, *fiwt, 0xFFFF);
    }
    if (ZV_status s = window.close(); ZV_ERROR_P(s))
        return s;
    // The kept record changes only after the window has closed without an error. A failure before
    // this point leaves the old record as the base for the next modify.
    e->bridging.applied.mpls = a;
    if (command & kCmdIwPort)
        e->iw_port = a.iw_port == ZV_IW_BRIDGING_NO_IW_PORT ? 0 : a.iw_port;
    e->fiwt_mode = zvi::fiwt::Mode::load(entry);
    e->fiwt_prefix_word = zvi::fiwt::PrefixWord::load(entry);
    return ZV_OK;
}

} // extern "C"
