/*
 * WiMAX transport aggregations: shadows, create, modify and the general
 * statistics (see zvi_iw_wimax_transport.h).
 */
#define ZVI_SOURCE "../sources/iw/wimax_transport/zvi_iw_wimax_transport_flow_agg"
#include "core/zvi_status.h"

#include "iw/wimax_transport/zvi_iw_wimax_transport.h"

#include <cstring>

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/phs/zvi_phs.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

namespace fw = zvi::fiwt;

// Builds, writes and changes the FIWT and extended FIWT entries of WiMAX transport aggregations
// and reads their counters. One shadow function turns a configuration and a command mask into two
// images in host memory. Create writes these images out and then binds the destination; modify
// merges only the fields its mask selects into the live entry. Which headers are written and
// counted follows from flags derived from the encapsulation and decapsulation modes. The host
// entry keeps copies of word 8 and the prefix word, and its phs_context decides how much room the
// L2 template has.
constexpr ZV_U32 kType = ZV_IW_FLOW_AGG_WIMAX_TRANSPORT;
constexpr ZV_U32 kPriorityMapSubtype = 3;

/* FIWT word 8 bits of this type. */
constexpr ZV_U32 kEncapCodeMask = 0x1E00u;   /* bits 12-9 */
// kFlag47On is set whenever flag_47 is written, whatever its value, and kFlag47 holds the value
// itself. The statistics read tests kFlag47On before it fills counter 11.
constexpr ZV_U32 kDecap = 1u << 8, kFlag46 = 1u << 7, kFlag47 = 1u << 18, kFlag47On = 1u << 25;
constexpr ZV_U32 kFlag48Shift = 28, kMcGre = 1u << 23, kIpv6 = 1u << 22, kPhsOn = 1u << 20, kPhsDown = 1u << 19;

/* The mask bits that belong to this type; the common modify sees the others. */
constexpr ZV_U32 kTypeBits = ZV_WIMAX_CMD_PRIORITY_MAP | ZV_WIMAX_CMD_BYTE_20 | ZV_WIMAX_CMD_ENCAP_MODE |
                             ZV_WIMAX_CMD_DECAP_MODE | ZV_WIMAX_CMD_FLAG_46 | ZV_WIMAX_CMD_FLAG_47 |
                             ZV_WIMAX_CMD_FLAG_48 | ZV_WIMAX_CMD_BYTE_14 | ZV_WIMAX_CMD_IP_TEMPLATE |
                             ZV_WIMAX_CMD_GRE_TEMPLATE | ZV_WIMAX_CMD_L2_TEMPLATE | ZV_WIMAX_CMD_MC_GRE_SEQUENCE;

/* Extended entry bytes. */
constexpr ZV_U32 kExtIpv6 = 12, kExtIpv4 = 32, kExtGre = 52, kExtKey = 56, kExtSequence = 60;
// With PHS the template has to stop at 28 + 30 = 58, where the PHS bytes start, followed by the
// table word at 60. Without PHS it may run to 28 + 36 = 64.
constexpr ZV_U32 kTemplateAt = 28, kTemplateRoom = 36, kPhsAt = 58;

/* Encapsulation-mode codes (FIWT word 8 bits 12-9) of modes 0-7. */
constexpr ZV_U32 kEncapCode[8] = {0x1000, 0x800, 0x1800, 0x400, 0x200, 0x600, 0xC00, 0x1200};

// Byte 0 is the top byte of word 0, matching the big-endian stores to the chip: byte 5 is bits
// 23-16 of w[1].
ZV_U8 get8(const ZVI_fiwt_image &img, ZV_U32 b) { return static_cast<ZV_U8>(img.w[b / 4] >> (24 - 8 * (b % 4))); }
void set8(ZVI_fiwt_image &img, ZV_U32 b, ZV_U32 v)
{
    // The old byte is cleared before the new one goes in, so writing a byte twice leaves the
    // second value, unlike the ORed fields of the shadow.
    const ZV_U32 shift = 24 - 8 * (b % 4);
    img.w[b / 4] = (img.w[b / 4] & ~(0xFFu << shift)) | (v & 0xFF) << shift;
}
void set_bytes(ZVI_fiwt_image &img, ZV_U32 at, const ZV_U8 *from, ZV_U32 n)
{
    for (ZV_U32 k = 0; k < n; k++)
        set8(img, at + k, from[k]);
}
ZV_U32 be32(const ZV_U8 *p) { return ZV_U32{p[0]} << 24 | ZV_U32{p[1]} << 16 | ZV_U32{p[2]} << 8 | p[3]; }

/* A GRE header's length by its flags byte: the 4 base bytes and a word
   each for the checksum, key and sequence number it carries. */
ZV_U32 gre_length(ZV_U8 flags)
{
    // Flags 0x20 (key alone) give 8 bytes, 0xB0 (checksum, key and sequence number) gives 16.
    return 4 + ((flags & 0x80) ? 4 : 0) + ((flags & 0x20) ? 4 : 0) + ((flags & 0x10) ? 4 : 0);
}

/* The 16-bit one's-complement sum of an IPv4 header with identification and
   checksum zeroed (folded twice, not inverted), on a copy. */
void ipv4_template(const ZV_U8 *header, ZV_U8 out[20])
{
    std::memcpy(out, header, 20);
    out[4] = out[5] = out[10] = out[11] = 0;
    ZV_U32 sum = 0;
    for (ZV_U32 k = 0; k < 20; k += 2)
        sum += ZV_U32{out[k]} << 8 | out[k + 1];
    // The first fold can itself carry, hence the second: 0x1FFFF becomes 0xFFFF + 1 = 0x10000 and
    // then 1.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    out[10] = static_cast<ZV_U8>(sum >> 8);
    out[11] = static_cast<ZV_U8>(sum);
}

/* The L2 template's room: 30 bytes with PHS (the PHS words follow), 36 without. */
ZV_U32 template_room(bool phs) { return phs ? ZV_WIMAX_L2_TEMPLATE_MAX_PHS : ZV_WIMAX_L2_TEMPLATE_MAX; }

/* The destination's value for FIWT half-words 4 and 6: the value an
   interworking host channel keeps for the aggregations bound to it. */
ZV_status destination_value(ZV_handle txfunc, ZV_U32 *value)
{
    *value = 0;
    // Other destinations are no error: they keep the value 0 set above.
    if (zvi::handle_class(txfunc) != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(txfunc) != ZVI_CH_IW_HOST)
        return ZV_OK;
    const ZVI_channel_record *r =
        zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(txfunc), zvi::handle_index(txfunc));
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *value = r->host_termination;
    return ZV_OK;
}

/* What the mode a FIWT word 8 names (its mode code and decapsulation bit)
   sends, as encapsulation flags. */
ZV_U32 mode_flags(ZV_U32 word8)
{
    ZV_iw_agg_wimax_transport m{};
    m.encap_mode = 8; /* a word without a mode code sends nothing */
    // Maps the code bits back to a mode number by searching the table that produced them; the
    // eight codes differ, so at most one matches. Code 0xC00 gives mode 6.
    for (ZV_U8 k = 0; k < 8; k++)
        if (kEncapCode[k] == (word8 & kEncapCodeMask))
            m.encap_mode = k;
    // Needed because modes 1 and 6 send different headers with and without decapsulation.
    m.decap_mode = (word8 & kDecap) ? 1 : 0;
    return ZVI_IwWimaxTGetEncapsulationFlag(ZV_WIMAX_CMD_ENCAP_MODE, &m, true);
}

ZV_status common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_wimax_transport *>(config);
    ZVI_CommonFiwtShared(r, c);
    c->iw_port = r.iw_port;
    c->err_pkt_mode = r.err_pkt_mode;
    return ZV_OK;
}

ZV_status create(ZV_U32 chip, ZV_handle *aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext, ZVI_fiwt_image *,
                 void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwWimaxTransportFlowAggCreate(chip, *aggregation, fiwt, ext,
                                             static_cast<const ZV_iw_agg_wimax_transport *>(config), command);
}

ZV_status statistics(ZV_handle aggregation, ZV_U32 kind, uintptr_t fiwst, uintptr_t gt, void *stats)
{
    // This type has no other kind of statistics, and the cast below holds for this kind alone.
    if (kind != ZV_IW_STAT_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    return ZVI_IwWimaxTransportFlowStatistics(aggregation, fiwst, gt, static_cast<ZV_iw_wimax_transport_stats *>(stats));
}

// There is no modify among these operations: create stores it in the aggregation's modify_cb.
constexpr ZVI_flow_agg_type_ops kOps = {common, ZVI_FlowAggPoolIndex<ZV_iw_agg_wimax_transport>, create, statistics};

/* Writes the image's bytes [from, to) into the chip entry. */
void copy_bytes(uintptr_t entry, const ZVI_fiwt_image &img, ZV_U32 from, ZV_U32 to)
{
    // Stores single bytes because with PHS the range ends at 58, in the middle of a word whose
    // last two bytes belong to PHS.
    for (ZV_U32 b = from; b < to; b++)
        zvl_be_store8(entry + b, get8(img, b));
}

} // namespace

extern "C" {

// Decides which header templates are written and whether the GRE header counts in the header
// length. The encapsulation mode gives the base set, a selected decapsulation mode can add GRE,
// and a modify also adds the templates its mask names. A field whose mask bit is missing has no
// influence, so a modify of the encapsulation mode must carry a valid decap_mode, which modes 1
// and 6 read.
ZV_U32 ZVI_IwWimaxTGetEncapsulationFlag(ZV_U32 command, const ZV_iw_agg_wimax_transport *config, bool create)
{
    const bool decap = config->decap_mode == 1;
    ZV_U32 flags = 0;
    if (command & ZV_WIMAX_CMD_ENCAP_MODE) {
        switch (config->encap_mode) {
        case 0:
        case 2:
        case 7:
            flags = ZVI_WIMAX_FLAG_GRE | ZVI_WIMAX_FLAG_IP | ZVI_WIMAX_FLAG_GRE_LENGTH;
            break;
        case 1:
            // The GRE template is written here but not counted: without the length flag byte 21 of
            // the entry stays as it is.
            flags = decap ? ZVI_WIMAX_FLAG_GRE : 0;
            break;
        case 3:
        case 5:
            flags = ZVI_WIMAX_FLAG_IP;
            break;
        case 6:
            // With decapsulation both templates are written, yet the length covers the IP header
            // alone.
            flags = decap ? ZVI_WIMAX_FLAG_GRE | ZVI_WIMAX_FLAG_IP : ZVI_WIMAX_FLAG_IP;
            break;
        default:
            flags = 0;
        }
    }
    if ((command & ZV_WIMAX_CMD_DECAP_MODE) && decap)
        flags |= ZVI_WIMAX_FLAG_GRE;
    // A create's mask names every field, so its template bits would otherwise ask for both headers
    // in each mode, even in mode 4, which sends none.
    if (create)
        return flags;
    if (command & ZV_WIMAX_CMD_IP_TEMPLATE)
        flags |= ZVI_WIMAX_FLAG_IP;
    if (command & ZV_WIMAX_CMD_GRE_TEMPLATE)
        flags |= ZVI_WIMAX_FLAG_GRE | ZVI_WIMAX_FLAG_GRE_LENGTH;
    return flags;
}

// Translates the selected fields into the two images without touching the chip. Most fields are
// ORed in, so they must be zero on entry. A refusal can leave the images half filled; both callers
// then return without writing them out.
ZV_status ZVI_IwWimaxTSpecificShadow(ZV_U32, ZV_U32 command, const ZV_iw_agg_wimax_transport *config,
                                     ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext, bool create)
{
    const ZV_iw_agg_wimax_transport &c = *config;
    ZVI_fiwt_image &f = *fiwt;
    ZVI_fiwt_image &x = *ext;
    ZV_U32 &mode = f.w[fw::Mode::offset / 4];
    ZV_U32 &prefix = f.w[fw::PrefixWord::offset / 4];
    ZV_U32 &word12 = f.w[fw::Word3::offset / 4];
    // The port is only checked here and not put into the images. A zero handle passes, as it does
    // for the priority map below.
    if ((command & ZV_WIMAX_CMD_IW_PORT) && c.iw_port != 0 && zvi::handle_class(c.iw_port) != ZVI_HANDLE_IW_PORT)
        return ZVI_ERROR(ZV_ERR_INPUT_BPORT_HANDLE);
    if (command & ZV_WIMAX_CMD_PRIORITY_MAP) {
        if (c.priority_map != 0 && (zvi::handle_class(c.priority_map) != ZVI_HANDLE_PRIORITY_MAP ||
                                    zvi::handle_subtype(c.priority_map) != kPriorityMapSubtype))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        word12 |= c.priority_map & 0xFFFF;
    }
    if (command & ZV_WIMAX_CMD_BYTE_14)
        word12 |= ZV_U32{c.byte_14} << 8;
    if (command & ZV_WIMAX_CMD_BYTE_20)
        prefix |= ZV_U32{c.byte_20} << 24;
    if (command & ZV_WIMAX_CMD_FLAG_47)
        mode |= kFlag47On | ZV_U32(c.flag_47 & 1) << 18;
    // A mode of 8 or more is not refused: it leaves the code bits zero, which mode_flags reads
    // back as a mode that sends nothing.
    if ((command & ZV_WIMAX_CMD_ENCAP_MODE) && c.encap_mode < 8)
        mode |= kEncapCode[c.encap_mode];
    if (command & ZV_WIMAX_CMD_DECAP_MODE)
        mode |= ZV_U32(c.decap_mode & 1) << 8;
    if (command & ZV_WIMAX_CMD_FLAG_46)
        mode |= ZV_U32(c.flag_46 & 1) << 7;
    if (command & ZV_WIMAX_CMD_FLAG_48)
        mode |= ZV_U32(c.flag_48 & 0xF) << kFlag48Shift;
    if (command & ZV_WIMAX_CMD_L2_TEMPLATE) {
        /* A create writes its template too: nothing else would. */
        if (c.l2_length > template_room(c.phs_direction != 0))
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE);
        // The template's length is kept in the low byte of the prefix word, next to the header
        // length in bits 21-16.
        prefix |= c.l2_length;
        const ZV_U8 *t = c.l2_template; /* the room beyond 30 bytes runs on into the IP header */
        set_bytes(f, kTemplateAt, t, c.l2_length);
    }
    if (create || (command & ZV_WIMAX_CMD_MC_GRE_SEQUENCE))
        mode |= ZV_U32(c.mc_gre_sequence & 1) << 23;
    const ZV_U32 flags = ZVI_IwWimaxTGetEncapsulationFlag(command, config, create);
    ZV_U32 length = 0;
    if (flags & ZVI_WIMAX_FLAG_IP) {
        // The version nibble is looked at only when an IP template is due, so a mode without one
        // accepts any content in ip_header. Both versions end where the GRE header starts: 32 + 20
        // = 12 + 40 = 52.
        const ZV_U32 version = c.ip_header[0] >> 4;
        if (version == 4) {
            ZV_U8 v4[20];
            ipv4_template(c.ip_header, v4);
            set_bytes(x, kExtIpv4, v4, 20);
            mode &= ~kIpv6;
            length = 20;
        } else if (version == 6) {
            set_bytes(x, kExtIpv6, c.ip_header, 40);
            mode |= kIpv6;
            length = 40;
        } else {
            return ZVI_ERROR(ZV_ERR_CONFIG);
        }
    }
    if (flags & ZVI_WIMAX_FLAG_GRE) {
        const ZV_U8 *g = c.gre_header;
        set_bytes(x, kExtGre, g, 4);
        const bool checksum = g[0] & 0x80, key = g[0] & 0x20, sequence = g[0] & 0x10;
        // The optional words follow each other without gaps in the record but have fixed places in
        // the extended entry. With flags 0xB0 the key is at byte 8 and the sequence number at 12;
        // with 0x30 they are at 4 and 8. The checksum word is skipped and not stored.
        ZV_U32 at = 4 + (checksum ? 4 : 0);
        if (key) {
            x.w[kExtKey / 4] = be32(g + at);
            at += 4;
        }
        if (sequence)
            x.w[kExtSequence / 4] = be32(g + at);
        if (flags & ZVI_WIMAX_FLAG_GRE_LENGTH)
            length += gre_length(g[0]);
    }
    // IPv4 with a keyed GRE header gives 20 + 8 = 28. The largest sum, 40 + 16 = 56, still fits
    // the six bits.
    if (flags & (ZVI_WIMAX_FLAG_IP | ZVI_WIMAX_FLAG_GRE_LENGTH))
        prefix |= (length & 0x3F) << 16;
    return ZV_OK;
}

// Works in three stages: everything that can be refused from the configuration, then the PHS
// table, then the host entry and the chip words, with the binding last. The shadow and the
// destination lookup come before ZVI_PhsTransInit, so their refusals have no PHS table to give
// back.
ZV_status ZVI_IwWimaxTransportFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                            ZVI_fiwt_image *ext, const ZV_iw_agg_wimax_transport *config,
                                            ZV_U32 /*command*/)
{
    const ZV_iw_agg_wimax_transport &c = *config;
    // Looked up without the in-use test, since this function itself sets that state further down.
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* Checked before anything is taken or written. */
    if (!x)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    ZVI_fiwt_image &f = *fiwt;
    if (ZV_status s = ZVI_IwWimaxTSpecificShadow(chip, ZVI_FLOW_AGG_ALL, config, fiwt, ext, true); ZV_ERROR_P(s))
        return s;
    ZV_U32 destination = 0;
    if (ZV_status s = destination_value(c.txfunc, &destination); ZV_ERROR_P(s))
        return s;
    ZVI_phs_attachment *phs = nullptr;
    ZV_U32 phs_table = 0;
    if (c.phs_direction) {
        // Any direction other than uplink sets the downlink bit as well.
        f.w[fw::Mode::offset / 4] |= kPhsOn | (c.phs_direction == ZV_PHS_UPLINK ? 0 : kPhsDown);
        if (ZV_status s = ZVI_PhsTransInit(chip, &phs, c.phs_highest, c.phs_direction, &phs_table, aggregation);
            ZV_ERROR_P(s))
            return s;
    }
    e->phs_context = phs;
    e->binding = -1;
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->fbp_drop_threshold = c.fbp_drop_threshold;
    e->type = kType;
    e->tag = c.tag;
    e->iw_port = c.iw_port;
    e->mtu = c.mtu;
    e->delete_cb = nullptr;
    e->modify_cb = ZVI_IwWimaxTransportFlowAggModify;
    f.w[fw::Word1::offset / 4] = destination;
    // Host copies of the two words as written to the chip. Modify updates them together with the
    // entry, so a new store to either word has to do the same.
    e->fiwt_mode = f.w[fw::Mode::offset / 4];
    e->fiwt_prefix_word = f.w[fw::PrefixWord::offset / 4];
    // Covers bytes 4 to 27. Word 0 is not written by this loop, and the template bytes from 28 on
    // follow below, as their end depends on PHS.
    for (ZV_U32 b = 4; b < kTemplateAt; b += 4)
        zvl_be_store32(entry + b, f.w[b / 4]);
    for (ZV_U32 b = 0; b < fw::kEntry; b += 4)
        zvl_be_store32(x + b, ext->w[b / 4]);
    if (phs) {
        copy_bytes(entry, f, kTemplateAt, kPhsAt);
        zvl_be_store8(entry + kPhsAt, 0);
        // Bytes 58 to 63 hold the PHS values: a zero byte, the highest rule and the table word.
        // The template copy above stops just short of them.
        zvl_be_store8(entry + kPhsAt + 1, c.phs_highest);
        zvl_be_store32(entry + 60, phs_table);
    } else {
        copy_bytes(entry, f, kTemplateAt, kTemplateAt + kTemplateRoom);
    }
    if (ZV_status s = ZVI_IwFiwtBindingCreate(aggregation, c.txfunc, kType, chip);
        ZV_ERROR_P(s)) {
        (void)ZVI_PhsTransDelete(aggregation, e); /* no rule yet: the table goes back */
        return s;
    }
    return ZV_OK;
}

// Runs all its own checks on scratch images first, lets the common modify handle the fields shared
// with other types, then merges word 8, the prefix word and word 12, and last rewrites the
// templates. Each merge clears the selected bits and takes them from the shadow, so a field set to
// 0 really is cleared while unselected ones keep their chip value.
ZV_status ZVI_IwWimaxTransportFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                            ZVI_fiwt_image *, ZVI_fiwt_image *enhanced, void *config,
                                            ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command)
{
    const auto &c = *static_cast<const ZV_iw_agg_wimax_transport *>(config);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!e || !entry || e->type != kType)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const ZV_U32 flags = ZVI_IwWimaxTGetEncapsulationFlag(command, &c, false);
    const bool templates = flags & (ZVI_WIMAX_FLAG_GRE | ZVI_WIMAX_FLAG_IP);
    /* Everything checked before the aggregation is touched. The template's
       room is the aggregation's, whatever the record's direction says. */
    const bool phs = e->phs_context != nullptr;
    if ((command & ZV_WIMAX_CMD_L2_TEMPLATE) && c.l2_length > template_room(phs))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE);
    if (templates && !x)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    ZVI_fiwt_image s{}, sx{};
    ZV_iw_agg_wimax_transport checked = c;
    // Without this an aggregation that has no PHS would have a 34-byte template refused, if the
    // record happened to name a direction. The change is made on a copy because the record belongs
    // to the caller.
    checked.phs_direction = phs ? 1 : 0; /* the room test above holds */
    if (ZV_status st = ZVI_IwWimaxTSpecificShadow(chip, command, &checked, &s, &sx, false); ZV_ERROR_P(st))
        return st;
    // The type's own bits are masked out, so the common code sees only the rest. If it refuses,
    // none of the merges below has happened.
    if (ZV_status st = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command,
                                                 command & ~kTypeBits);
        ZV_ERROR_P(st))
        return st;

    /* Word 8: the bits the mask selects from the shadow. */
    ZV_U32 select = 0;
    if (command & ZV_WIMAX_CMD_FLAG_47)
        select |= kFlag47 | kFlag47On;
    if (command & ZV_WIMAX_CMD_ENCAP_MODE)
        select |= kEncapCodeMask;
    if (command & ZV_WIMAX_CMD_DECAP_MODE)
        select |= kDecap;
    if (command & ZV_WIMAX_CMD_FLAG_46)
        select |= kFlag46;
    if (command & ZV_WIMAX_CMD_FLAG_48)
        select |= 0x7u << kFlag48Shift;
    if (command & ZV_WIMAX_CMD_MC_GRE_SEQUENCE)
        select |= kMcGre;
    // The version bit follows the template: it changes only when a new IP header is written, since
    // otherwise the extended entry still holds the old one.
    if (flags & ZVI_WIMAX_FLAG_IP)
        select |= kIpv6;
    const ZV_U32 mode = (fw::Mode::load(entry) & ~select) | (s.w[fw::Mode::offset / 4] & select);
    fw::Mode::store(entry, mode);
    e->fiwt_mode = mode;

    ZV_U32 pselect = 0;
    ZV_U32 fresh = s.w[fw::PrefixWord::offset / 4];
    if (command & ZV_WIMAX_CMD_BYTE_20)
        pselect |= 0xFF000000u;
    if (command & ZV_WIMAX_CMD_L2_TEMPLATE)
        pselect |= 0xFFu;
    /* Byte 21, when the modify rewrites it, counts the headers it writes and
       every header the aggregation's mode sends besides, whichever template
       the modify writes: the IP header as the entry now has it, the GRE
       header as this modify writes it or the extended entry keeps it. */
    if (flags & (ZVI_WIMAX_FLAG_IP | ZVI_WIMAX_FLAG_GRE_LENGTH)) {
        // Example: a modify writes only an IPv6 template on an aggregation in mode 0 whose
        // extended entry keeps a keyed GRE header. The flags say IP, the mode adds the GRE length,
        // and the result is 40 + 8 = 48. The shadow counted only the 40, so its value is replaced
        // below.
        const ZV_U32 sends = flags | mode_flags(mode);
        ZV_U32 length = 0;
        if (sends & ZVI_WIMAX_FLAG_IP)
            length += (mode & kIpv6) ? 40 : 20;
        if (sends & ZVI_WIMAX_FLAG_GRE_LENGTH)
            length += gre_length((flags & ZVI_WIMAX_FLAG_GRE) ? get8(sx, kExtGre) : x ? zvl_be_load8(x + kExtGre) : 0);
        pselect |= 0x00FF0000u;
        fresh = (fresh & ~0x00FF0000u) | (length & 0x3F) << 16;
    }
    const ZV_U32 prefix = (fw::PrefixWord::load(entry) & ~pselect) | (fresh & pselect);
    fw::PrefixWord::store(entry, prefix);
    e->fiwt_prefix_word = prefix;
    ZV_U32 hselect = 0;
    if (command & ZV_WIMAX_CMD_BYTE_14)
        hselect |= 0xFF00u;
    if (command & ZV_WIMAX_CMD_PRIORITY_MAP)
        hselect |= 0x00FFu;
    const ZV_U32 word12 = fw::Word3::load(entry);
    fw::Word3::store(entry, (word12 & ~hselect) | (s.w[fw::Word3::offset / 4] & hselect));

    // The merges above need no window; only the template bytes are written with the aggregation
    // disabled.
    if (!(command & ZV_WIMAX_CMD_L2_TEMPLATE) && !templates)
        return ZV_OK;
    zvi::FlowAggDisabled window(aggregation, *e, entry);
    if (ZV_status st = window.open(); ZV_ERROR_P(st))
        return st;
    // Copies the whole room, not just l2_length bytes, so a shorter template overwrites the tail
    // of the old one with zeros. With PHS it ends at byte 57 and the PHS values stay.
    if (command & ZV_WIMAX_CMD_L2_TEMPLATE)
        copy_bytes(entry, s, kTemplateAt, kTemplateAt + template_room(phs));
    // Rewrites bytes 12 to 51 for both versions, so going from IPv6 to IPv4 also zeroes bytes 12
    // to 31.
    if (flags & ZVI_WIMAX_FLAG_IP)
        for (ZV_U32 b = kExtIpv6; b < kExtGre; b += 4)
            zvl_be_store32(x + b, sx.w[b / 4]);
    // A key or sequence number the new header lacks is written as 0, because the scratch image
    // started out zeroed.
    if (flags & ZVI_WIMAX_FLAG_GRE)
        for (ZV_U32 b = kExtGre; b < fw::kEntry; b += 4)
            zvl_be_store32(x + b, sx.w[b / 4]);
    // Nothing returns between open and close, and the status of closing becomes the result of the
    // modify.
    return window.close();
}

ZV_status ZVI_IwWimaxTransportFlowStatistics(ZV_handle aggregation, uintptr_t fiwst, uintptr_t gt_fiwst,
                                             ZV_iw_wimax_transport_stats *stats)
{
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    ZVI_IwStat32Extend(stats->counter[0], zvl_be_load32(gt_fiwst));
    // Counters 1 to 10 are half-words at bytes 4 to 22, and 12 to 14 follow at 24 to 28. Number 11
    // is left out because it comes from the extended entry.
    for (ZV_U32 k = 1; k <= 10; k++)
        ZVI_IwStat16Merge(stats->counter[k], zvl_be_load16(fiwst + 2 + 2 * k));
    for (ZV_U32 k = 12; k <= 14; k++)
        ZVI_IwStat16Merge(stats->counter[k], zvl_be_load16(fiwst + 24 + 2 * (k - 12)));
    if (!(fw::Mode::load(entry) & kFlag47On))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Counter 11 is not accumulated like the others: each call replaces it with the sequence word
    // as it stands, or 0 without an extended entry.
    stats->counter[11][0] = 0;
    stats->counter[11][1] = x ? zvl_be_load32(x + kExtSequence) : 0;
    return ZV_OK;
}

const ZVI_flow_agg_type_ops *ZVI_IwWimaxTransportFlowAggType(ZV_U32 type)
{
    return type == kType ? &kOps : nullptr;
}

} // extern "C"
