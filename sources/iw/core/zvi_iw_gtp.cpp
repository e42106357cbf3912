/*
 * GTP aggregations (type 10): the IP/UDP/GTP header template in the
 * extended FIWT entry, its partial checksums, the statistics groups, the
 * read-outs and the handover host command.
 *
 * Invariants:
 *  1. The template's checksums are folded sums, not inverted: the firmware
 *     adds the per-frame fields and inverts.
 *  2. A create that fails after joining statistics groups leaves them
 *     again; the entry's group words name exactly the groups it is in.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow_aggregation"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_flow_aggregation.h"

#include <array>
#include <cstring>

#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_call.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

using namespace zvi::fiwt;

// Besides its plain meaning, this length serves as half an IPv6 header, because build_template
// splits the 40 bytes into two parts of 20.
constexpr ZV_U32 kIpv4Header = 20;
constexpr ZV_U32 kIpv6Header = 40;
constexpr ZV_U32 kUdpHeader = 8;
// The template holds 20 bytes of IP header, 8 of UDP and 24 of GTP, 52 in all; the rest of the 64
// bytes stays zero.
constexpr ZV_U32 kTemplateUdp = 20;  /* template: UDP header */
constexpr ZV_U32 kTemplateGtp = 28;  /* template: GTP header */
constexpr ZV_U32 kGtpField = 24;     /* GTP header field of the record */
constexpr ZV_U32 kIpv6InFiwt = 44;   /* FIWT words 11-15: first 20 bytes of an IPv6 header */
constexpr ZV_U32 kHandoverCommand = 0x7C000000;
// The low 18 bits of the handover data word carry the value; the FIFO number starts at bit 20, so
// bits 18 and 19 stay 0.
constexpr ZV_U32 kValueMask = 0x3FFFF;
constexpr ZV_U32 kFbpShift = 20;
constexpr ZV_U32 kWaitingState = 2;
constexpr ZV_U8 kNoMessageType = 0xFF;

/* system_flags bits */
constexpr ZV_U32 kOptionA = 1u << 15, kGtpMode = 1u << 14, kVersion = 1u << 11, kSequence = 1u << 10,
                 kUdpChecksum = 1u << 9, kOptionB = 1u << 8, kHeaderMode = 1u << 7;
/* prefix_word bits */
constexpr ZV_U32 kIpv6 = 1u << 17, kGroupA = 1u << 18, kGroupB = 1u << 19, kWaitFirst = 1u << 20,
                 kFirstIndication = 1u << 21;

// Header fields are in network byte order, so they are put together by byte, whatever the host's
// own order.
ZV_U16 be16(const ZV_U8 *p) { return static_cast<ZV_U16>(p[0] << 8 | p[1]); }
void put16(ZV_U8 *p, ZV_U32 v)
{
    p[0] = static_cast<ZV_U8>(v >> 8);
    p[1] = static_cast<ZV_U8>(v);
}
// Folds twice because the first addition can carry again: 0x1FFFF becomes 0x10000, then 1.
ZV_U32 fold(ZV_U32 sum)
{
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (sum & 0xFFFF) + (sum >> 16);
}
// Returns the plain 32-bit sum, so that build_template can add and subtract parts before folding
// once.
ZV_U32 sum16(const ZV_U8 *p, ZV_U32 length)
{
    ZV_U32 sum = 0;
    for (ZV_U32 k = 0; k + 1 < length; k += 2)
        sum += be16(p + k);
    // An odd last byte counts as the high half of a word padded with zero, as the Internet
    // checksum requires.
    if (length % 2)
        sum += ZV_U32{p[length - 1]} << 8;
    return sum;
}

bool is_ipv4(const ZV_iw_agg_gtp &r) { return (r.ip_header[0] >> 4) == 4; }

/* UDP and GTP bytes of the header. */
ZV_U32 header_length(const ZV_iw_agg_gtp &r)
{
    if (r.header_mode == 0)
        return kUdpHeader;
    // 8 bytes of UDP plus 20 of GTP for version 0; otherwise 12 with a sequence number or 8
    // without.
    if (r.gtp_version == 0)
        return 28;
    return r.sequence_number_mode == 1 ? 20 : 16;
}

/* Joins a group, recording it in `slot`. */
ZV_status group_add(ZV_U32 group, ZV_handle aggregation, ZV_U32 &slot)
{
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_group_stats_add>(
            zvi::raising(ZVI_SITE, ZV_ERR_HANDLE), group, aggregation);
        ZV_ERROR_P(s))
        return s;
    // Written only on success, so a nonzero slot always means a group to leave later.
    slot = group;
    return ZV_OK;
}

// Slot 0 means no group and makes no call. The slot is cleared whatever the call returns.
void group_remove(ZV_U32 &slot, ZV_handle aggregation)
{
    if (slot)
        (void)zvi::module_call<&ZVI_service_ops::iw_group_stats_remove>(ZV_status{ZV_OK}, slot, aggregation);
    slot = 0;
}

/* Leaves the groups joined so far unless kept. */
class GroupsHold {
public:
    GroupsHold(ZVI_iw_flow_agg_entry &e, ZV_handle h) : e_(e), h_(h) {}
    GroupsHold(const GroupsHold &) = delete;
    GroupsHold &operator=(const GroupsHold &) = delete;
    // Treats each nonzero slot of the entry as joined, so both must be zero when the hold is made.
    ~GroupsHold()
    {
        if (!kept_)
            for (ZV_U32 &g : e_.group_stats)
                group_remove(g, h_);
    }
    void keep() { kept_ = true; }

private:
    ZVI_iw_flow_agg_entry &e_;
    ZV_handle h_;
    bool kept_ = false;
};

/* Builds the template, the checksums and the flags of a GTP record.
   `tmpl` is the 64-byte extended entry. */
ZV_status build_template(ZV_iw_agg_gtp r, ZVI_fiwt_image &fiwt, std::array<ZV_U8, 64> &tmpl, ZV_U32 &flags)
{
    // The IP version comes from the first header byte and decides the lengths, the pseudo-header
    // and the split of the header below.
    const bool ipv4 = is_ipv4(r);
    const ZV_U32 length = header_length(r);
    // Adds the header length to the flags: for gtp_mode 2 only IP and UDP count, 20 + 8 or 40 + 8.
    // Otherwise IPv4 with version 1 and a sequence number gives 20 + 20 = 40. The largest sum, 68,
    // stays below kHeaderMode, bit 7.
    if (r.header_mode == 1 && r.gtp_mode == 2)
        flags |= ipv4 ? 28 : 48;
    else
        flags |= length + (ipv4 ? kIpv4Header : kIpv6Header);
    if (ipv4) {
        // Fields that change per frame, and the old checksum, must be zero before the sum, or the
        // firmware would add to a wrong base.
        put16(&r.ip_header[2], 0);  /* total length */
        put16(&r.ip_header[4], 0);  /* identification */
        put16(&r.ip_header[10], 0); /* checksum */
        put16(&r.ip_header[10], fold(sum16(r.ip_header, kIpv4Header)));
    }
    if (r.udp_checksum_mode != 0) {
        put16(&r.udp_header[4], 0); /* length */
        put16(&r.udp_header[6], 0); /* checksum */
        put16(&r.gtp_header[2], 0); /* GTP length */
        // With the UDP checksum on, a GTP header is accepted only when its second byte is 0xFF.
        if (r.header_mode == 1 && r.gtp_header[1] != kNoMessageType)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // Pseudo-header part: the protocol is byte 9 in IPv4 and byte 6 in IPv6, the addresses are
        // 8 bytes from 12 or 32 bytes from 8. The length is left out, as it depends on the frame.
        ZV_U32 sum = ipv4 ? r.ip_header[9] : r.ip_header[6];
        sum += ipv4 ? sum16(&r.ip_header[12], 8) : sum16(&r.ip_header[8], 32);
        // UDP and GTP are joined in one buffer so that one pass sums them; its 32 bytes cover the
        // largest length, 28.
        std::array<ZV_U8, kUdpHeader + kGtpField> udp_gtp{};
        std::memcpy(udp_gtp.data(), r.udp_header, kUdpHeader);
        std::memcpy(udp_gtp.data() + kUdpHeader, r.gtp_header, kGtpField);
        sum += sum16(udp_gtp.data(), length);
        /* The sequence number changes per frame: the firmware adds it. */
        if (r.header_mode == 1) {
            // Only a sequence number that was summed is taken out again, so the subtraction cannot
            // go below zero. Without one, version 1 sums just 8 GTP bytes and never reaches bytes
            // 8 and 9.
            if (r.gtp_version == 0)
                sum -= be16(&r.gtp_header[4]);
            else if (r.sequence_number_mode == 1)
                sum -= be16(&r.gtp_header[8]);
        }
        put16(&r.udp_header[6], fold(sum));
    }
    tmpl.fill(0);
    // The template has room for 20 bytes of IP header: all of IPv4, or the second half of IPv6.
    // The first half goes to FIWT words 11 to 15 below.
    std::memcpy(tmpl.data(), ipv4 ? r.ip_header : r.ip_header + kIpv4Header, kIpv4Header);
    std::memcpy(tmpl.data() + kTemplateUdp, r.udp_header, kUdpHeader);
    std::memcpy(tmpl.data() + kTemplateGtp, r.gtp_header, kGtpField);
    if (!ipv4)
        for (ZV_U32 k = 0; k < kIpv4Header; k += 4)
            fiwt.w[(kIpv6InFiwt + k) / 4] = ZV_U32{r.ip_header[k]} << 24 | ZV_U32{r.ip_header[k + 1]} << 16 |
                                            ZV_U32{r.ip_header[k + 2]} << 8 | r.ip_header[k + 3];
    return ZV_OK;
}

/* A first-pool GTP aggregation in use, under the lock. */
ZVI_iw_flow_agg_entry *gtp_entry(ZV_handle aggregation)
{
    // The class is tested first, so a handle of another class is never looked up.
    return zvi::handle_class(aggregation) == ZVI_HANDLE_IW_FLOW_AGG ? ZVI_IwFlowAggEntryInUse(aggregation) : nullptr;
}

} // namespace

extern "C" {

// Prepares the whole record in the images, joins the statistics groups, and only then writes the
// chip entry and creates the binding. Bad settings are therefore refused before the chip entry
// changes.
ZV_status ZVI_IwGtpFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *enhanced,
                                 void *config, ZV_U32 /*command*/)
{
    (void)enhanced;
    const auto &r = *static_cast<const ZV_iw_agg_gtp *>(config);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    e->type = ZVI_FLOW_AGG_TYPE_GTP;
    e->iw_port = r.iw_port;
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->binding = -1;
    e->fbp_drop_threshold = r.fbp_drop_threshold;
    e->tag = r.tag;
    // Later modifications of this aggregation reach the GTP code through this pointer.
    e->modify_cb = ZVI_IwGtpFlowAggModify;
    e->delete_cb = nullptr;

    // Both nonzero modes, 1 and 2, set kGtpMode; mode 2 differs further in the length that
    // build_template adds to these flags.
    ZV_U32 flags = (r.gtp_option_a ? kOptionA : 0) | (r.gtp_mode ? kGtpMode : 0) | (r.gtp_version & 1 ? kVersion : 0) |
                   (r.sequence_number_mode & 1 ? kSequence : 0) | (r.udp_checksum_mode & 1 ? kUdpChecksum : 0) |
                   (r.gtp_option_b & 1 ? kOptionB : 0) | (r.header_mode & 1 ? kHeaderMode : 0);
    ZV_U32 prefix = fiwt->w[PrefixWord::offset / 4];
    // Waiting for a first indication needs a nonzero gtp_mode and option A off.
    if (r.first_indication & 1) {
        if (r.gtp_mode == 0 || r.gtp_option_a != 0)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        prefix |= kWaitFirst;
    }
    fiwt->w[Mode::offset / 4] |= ZV_U32{r.gtp_priority} << 22;
    std::array<ZV_U8, 64> tmpl{};
    if (ZV_status s = build_template(r, *fiwt, tmpl, flags); ZV_ERROR_P(s))
        return s;
    Mode::gtp.set(fiwt->w, 1);
    prefix |= ZV_U32{r.gtp_option_c} << 16 | (is_ipv4(r) ? 0 : kIpv6);
    // Looked up before the first group is joined, so a missing table leaves nothing to undo.
    const uintptr_t ext = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!ext)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);

    // From here each early return leaves the joined groups again, including a failed binding near
    // the end.
    GroupsHold groups(*e, aggregation);
    if (r.group_stats_a) {
        if (ZV_status s = group_add(r.group_stats_a, aggregation, e->group_stats[0]); ZV_ERROR_P(s))
            return s;
        prefix |= kGroupA;
    }
    if (r.group_stats_b) {
        if (ZV_status s = group_add(r.group_stats_b, aggregation, e->group_stats[1]); ZV_ERROR_P(s))
            return s;
        prefix |= kGroupB;
    }
    if (r.first_indication & 1)
        prefix |= kFirstIndication;
    // Stored only now, because the group bits are known only after both joins have succeeded.
    fiwt->w[PrefixWord::offset / 4] = prefix;
    Word4::system_flags.set(fiwt->w, flags);

    // The first write to the chip entry; everything before it worked on the images and the host
    // entry.
    Mode::store(entry, fiwt->w[Mode::offset / 4]);
    Word3::iw_port_index.update(entry, Word3::iw_port_index.get(fiwt->w));
    PrefixWord::store(entry, prefix);
    Word6::type_mode.update(entry, Word6::type_mode.get(fiwt->w));
    Word4::store(entry, fiwt->w[Word4::offset / 4]);
    ZVI_IwFlowAggregationExtWrite(ext, tmpl.data(), static_cast<ZV_U32>(tmpl.size()));
    for (ZV_U32 w = kSpecificOffset / 4; w < kEntry / 4; w++)
        zvl_be_store32(entry + 4 * w, fiwt->w[w]);
    Word6::fbp_drop_threshold.update(entry, Word6::fbp_drop_threshold.get(fiwt->w));

    if (ZV_status s = ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, ZVI_FLOW_AGG_TYPE_GTP, chip);
        ZV_ERROR_P(s))
        return s;
    Word3::type_specific.update(entry, 0);
    // Group B goes in the high half and group A in the low half, the same fields that
    // ZVI_IwGtpFlowAggModify updates one at a time.
    Word1::store(entry, Word1::pack(Word1::hi(e->group_stats[1] & 0xFFFF), Word1::lo(e->group_stats[0] & 0xFFFF)));
    // Past the last step that can fail, so the groups stay joined.
    groups.keep();
    return ZV_OK;
}

// Applies the common changes first, then the GTP parts selected by command bits. If the common
// part fails, groups and prefix bits are untouched.
ZV_status ZVI_IwGtpFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                 ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                 ZV_U32 binding_command, ZV_U32 command)
{
    (void)ext;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command);
        ZV_ERROR_P(s))
        return s;
    const auto &r = *static_cast<const ZV_iw_agg_gtp *>(config);
    // Ties a command bit to its wanted group, prefix bit, host slot and chip field. The slot is a
    // reference, so assigning it changes the aggregation entry.
    struct Group {
        ZV_U32 bit, wanted, prefix_bit;
        ZV_U32 &slot;
        zvl::Bits<Word1> field;
    };
    Group groups[] = {{ZV_IW_FLOW_AGG_CMD_GTP_GROUP_A, r.group_stats_a, kGroupA, e->group_stats[0], Word1::lo},
                      {ZV_IW_FLOW_AGG_CMD_GTP_GROUP_B, r.group_stats_b, kGroupB, e->group_stats[1], Word1::hi}};
    for (Group &g : groups) {
        if (!(command & g.bit))
            continue;
        const ZV_U32 previous = g.slot;
        // Joining a group again and then leaving it as the old one would end the membership, so an
        // unchanged group is skipped.
        if (g.wanted && g.wanted == previous) {
            continue; /* already in that group */
        } else if (g.wanted) {
            // The new group is joined before the old one is left, through a temporary, so a
            // refused join keeps the old membership. Going from 5 to 9 joins 9, updates the chip,
            // leaves 5 and records 9.
            ZV_U32 joined = 0;
            if (ZV_status s = group_add(g.wanted, aggregation, joined); ZV_ERROR_P(s))
                return s;
            // The group number goes in before its prefix bit is set, so the bit is not switched on
            // over an outdated number.
            g.field.update(entry, g.wanted & 0xFFFF);
            PrefixWord::update(entry, zvl::Value<PrefixWord>{g.prefix_bit, g.prefix_bit});
        } else {
            // Group 0 was asked for: the bit is cleared before the group is left.
            PrefixWord::update(entry, zvl::Value<PrefixWord>{g.prefix_bit, 0});
        }
        // A copy, because group_remove zeroes its argument; the real slot then takes the wanted
        // group, which may be 0.
        ZV_U32 old = previous;
        group_remove(old, aggregation);
        g.slot = g.wanted;
    }
    // Changes the indication bit only; the waiting bit that create may have set is not part of
    // this update.
    if (command & ZV_IW_FLOW_AGG_CMD_GTP_FIRST_IND)
        PrefixWord::update(entry,
                           zvl::Value<PrefixWord>{kFirstIndication, (r.first_indication & 1) ? kFirstIndication : 0});
    return ZV_OK;
}

// Reads the sequence number from the header template in the extended entry, not from a host copy.
ZV_status ZV_IwGtpSequenceNumber(ZV_handle aggregation, ZV_U32 *sequence)
{
    if (zvi::handle_class(aggregation) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!sequence)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const auto h = zvi::decode(ZVI_SITE, aggregation, zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip);
    if (!call)
        return call.status();
    const uintptr_t ext = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!ext)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    if (!gtp_entry(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // The GTP version is the top three bits of the first header byte. The number lies at GTP byte
    // 4 for version 0 and byte 8 for version 1, bytes 32 and 36 of the extended entry.
    switch (zvl_be_load8(ext + kTemplateGtp) >> 5) {
    case 0:
        *sequence = zvl_be_load16(ext + kTemplateGtp + 4);
        return ZV_OK;
    case 1:
        *sequence = zvl_be_load16(ext + kTemplateGtp + 8);
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_GTP_BAD_VERSION);
    }
}

// Reports state 2 while waiting, else 1 for IPv6 or 0 for IPv4, with the address and one more word
// taken from the FIWT entry.
ZV_status ZV_IwGtpFirstIndication(ZV_handle aggregation, ZV_iw_gtp_first_indication_info *info)
{
    if (zvi::handle_class(aggregation) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!info)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const auto h = zvi::decode(ZVI_SITE, aggregation, zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip);
    if (!call)
        return call.status();
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!gtp_entry(aggregation) || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    *info = ZV_iw_gtp_first_indication_info{};
    const ZV_U32 prefix = PrefixWord::load(entry);
    // While this bit is set only the state is filled in; address and info word stay zero.
    if (prefix & kWaitFirst) {
        info->state = kWaitingState;
        return ZV_OK;
    }
    const bool ipv6 = prefix & kIpv6;
    info->state = ipv6 ? 1 : 0;
    const auto word = [&](ZV_U32 w) { return zvl_be_load32(entry + 4 * w); };
    if (ipv6) {
        for (ZV_U32 k = 0; k < 4; k++)
            info->address[k] = word(11 + k);
        info->info_word = word(15);
    } else {
        // An IPv4 address takes one word, so the info word follows in word 12 instead of 15; the
        // other address words stay zero.
        info->address[0] = word(11);
        info->info_word = word(12);
    }
    return ZV_OK;
}

// Sends one host command built from a record, after checking that the aggregation is a GTP one in
// use and that the queue node is in use.
ZV_status ZVI_IwGtpHostCommand(void *record)
{
    const auto *r = static_cast<const ZV_cmd_gtp_ho *>(record);
    if (!r || zvi::handle_subtype(r->aggregation) != ZVI_FLOW_AGG_TYPE_GTP || !ZVI_IwFlowAggEntryInUse(r->aggregation))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_qnode_record *qnode = ZVI_RegistryQnodeGet(r->qnode);
    if (!qnode || !(qnode->in_use & 1))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 index = zvi::handle_index(r->aggregation);
    // The command word carries the aggregation's index. FIFO 3 with value 0x12345 gives the data
    // word 0x00312345; value bits above 17 are cut off so that they cannot reach the FIFO field.
    return ZVI_HostCommand(zvi::handle_chip(r->aggregation), kHandoverCommand + index,
                           ZV_U32{qnode->fifo} << kFbpShift | (r->value & kValueMask));
}

} // extern "C"
