/*
 * The PDCP tester aggregation (type 26): its FIWT and extended entries, its
 * host commands, counters and display (see zvi_iw_pdcp.h).
 */
#define ZVI_SOURCE "../sources/iw/pdcp/zvi_iw_pdcp_tester"
#include "core/zvi_status.h"

#include "iw/pdcp/zvi_iw_pdcp.h"

#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_stat.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

namespace pf = zvi::pdcp::fiwt;
namespace px = zvi::pdcp::ext;
using zvi::pdcp::set_half;

// Entries, host commands and statistics all compare or store this one subtype, so a handle of
// another aggregation type is refused before its entry is used.
constexpr ZV_U32 kTesterType = ZV_IW_FLOW_AGG_PDCP_TESTER;


/* The tester's statistics: counter 0 from the 8-byte block's word 0, then
   the 16-bit counters at these bytes of the 32-byte block. */
constexpr ZV_U32 kTesterCounters[6] = {4, 6, 10, 8, 12, 14};

// Packs a host command's arguments into its single data word, by command type. Types 0, 2 to 6, 8
// and 9 send the value alone. A type outside the listed cases yields 0, though the host command
// refuses types past the limit before calling this.
ZV_U32 tester_data_word(const ZV_cmd_pdcp_tester &c)
{
    switch (c.type) {
    case 0: case 2: case 3: case 4: case 5: case 6: case 8: case 9:
        return c.value;
    case 7:
        return c.value | (c.flag_12 ? 0x10000u : 0) | (c.flag_24 ? 0x20000u : 0);
    case 1:
        // Three fields share the word: value from bit 17 up, flag_20 at bit 16, value_16 below.
        // With value 3, the flag set and value_16 0x20, the result is 0x60000 + 0x10000 + 0x20 =
        // 0x70020. Bits of value above the fifteenth would be shifted out.
        return ZV_U32{c.value} << 17 | c.value_16 | (c.flag_20 ? 0x10000u : 0);
    default:
        return 0;
    }
}

void uint_line(ZV_U32 level, const char *label, ZV_U32 value) { ZVI_UintDisplay(level, label, value); }

/* The tester's FIWT and extended images, built in the shadows before
   anything reaches the chip. */
ZV_status ZVI_IwPdcpTesterSpecificShadow(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image &f, ZVI_fiwt_image &x,
                                         const ZV_iw_agg_pdcp_tester &c)
{
    // A reference into the shadow, not a copy: the later steps OR their bits into the same word,
    // so the plain assignment of step 1 has to come first.
    ZV_U32 &mode = f.w[pf::Mode::offset / 4];
    /* 1. */
    mode = ZV_U32{c.primary} << 14;
    /* 2. This routine only creates: its create steps run whatever mask the
       core hands on (a modify of a tester never comes here). */
    const bool U = c.mode & ZV_PDCP_MODE_UPLINK;
    // set_half takes byte offsets, while f.w and x.w are indexed by word, hence the division by 4
    // on the whole-word writes around it.
    set_half(f, 28, 2);
    set_half(f, 30, 0);
    f.w[32 / 4] = 0;
    f.w[pf::Word36::offset / 4] = pf::kTesterTarget;
    set_half(f, 44, c.value_44);
    set_half(f, 52, c.held_max);
    // Seven half-words cover 14 consecutive bytes of the extended image.
    for (ZV_U32 k = 0; k < 7; k++)
        set_half(x, px::kTemplate + 2 * k, c.ip_udp_template[k]);
    x.w[px::Source::offset / 4] = c.ip_source;
    x.w[px::Destination::offset / 4] = c.ip_destination;
    // The queue node supplies both the pool and the fifo. It must exist, be in use and have a
    // pool, or the configuration is refused while only the shadows have changed.
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(c.qnode);
    if (!node || !(node->in_use & 1) || !node->pool)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The pool's index takes bits 2 to 9 of the mode word; index 5 becomes 0x14. The mask keeps a
    // larger index from spilling into the bits above.
    mode |= (zvi::handle_index(node->pool->handle) & 0xFF) << 2;
    pf::Options::queue_fbp.set(f.w, node->fifo);
    const ZVI_token_thread_registry *token = zvi::find<zvi::slot::TokenThread>(chip);
    if (!token)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The pool part starts at bit 10 and the fifo part at bit 4, the layout the display takes
    // apart again. Pool 3 with fifo 5 gives 0xC00 + 0x50 = 0xC50. Uplink testers use fifo2,
    // downlink ones fifo1.
    pf::Token::token.set(f.w, ZV_U32{token->pool_fifo} << 10 | ZV_U32{U ? token->fifo2 : token->fifo1} << 4);
    // Inserting an IP/UDP header needs a length to insert, so the option with a zero length is
    // refused.
    if ((c.header_options & ZV_PDCP_HEADER_IPUDP_INSERT) && c.insert_length == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Bit 2 is IP/UDP insertion, bit 1 L2 extraction and bit 0 IP/UDP extraction. L2 extraction
    // together with IP/UDP insertion therefore stores 2 + 4 = 6.
    pf::Options::header.set(f.w, (c.header_options & ZV_PDCP_HEADER_L2_EXTRACT ? 2 : 0) |
                                     (c.header_options & ZV_PDCP_HEADER_IPUDP_EXTRACT ? 1 : 0) |
                                     (c.header_options & ZV_PDCP_HEADER_IPUDP_INSERT ? 4 : 0));
    if (U)
        mode |= pf::kUplink;
    // A tester carries user plane traffic only. Without the SN12 bit set below, the display
    // reports the 7-bit user plane.
    if (c.mode & ZV_PDCP_MODE_SIGNALING)
        return ZVI_ERROR(ZV_ERR_PDCP_HO_CPLANE_FORBIDDEN);
    if (c.mode & ZV_PDCP_MODE_SN12)
        mode |= pf::kSn12;
    // Set for every tester here; step 4 then toggles it, which clears the bit again for a handle
    // of the second aggregation class. Both steps are needed for the two classes to differ.
    mode |= pf::kPrimary;
    pf::Lengths::extract.set(f.w, c.extract_length);
    pf::Lengths::insert.set(f.w, c.insert_length);
    /* 3. */
    set_half(x, 60, c.udp_source);
    // The data stream's UDP ports sit at bytes 60 and 62, and the separate ports of the test
    // commands at 32 and 34.
    set_half(x, 62, c.udp_destination);
    set_half(x, 32, c.command_udp_source);
    set_half(x, 34, c.command_udp_destination);
    /* 4. */
    if (zvi::handle_class(aggregation) == ZVI_HANDLE_IW_FLOW_AGG_2)
        mode ^= pf::kPrimary;
    return ZV_OK;
}

} // namespace

extern "C" {

// Creates a tester in a fixed order: build both shadows, check that the entry and both chip tables
// exist, fill the software entry, write the chip, then create the binding. Every failure before
// the entry is filled leaves the entry and the chip tables as they were.
ZV_status ZVI_IwPdcpTesterFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                        ZVI_fiwt_image *ext, const ZV_iw_agg_pdcp_tester *config, ZV_U32 /*command*/)
{
    const ZV_iw_agg_pdcp_tester &c = *config;
    ZVI_fiwt_image &f = *fiwt;
    ZVI_fiwt_image &x = *ext;
    if (ZV_status s = ZVI_IwPdcpTesterSpecificShadow(chip, aggregation, f, x, c); ZV_ERROR_P(s))
        return s;
    const ZV_U32 mode = f.w[pf::Mode::offset / 4];
    /* 5. */
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    // An address of 0 means the table entry is not there. It is tested before anything is stored,
    // as is the extended entry's address.
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const uintptr_t xe = ZVI_RegistryGetDpsExtFiwt(aggregation);
    if (!xe)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    e->binding = -1;
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->mtu = c.mtu;
    e->type = kTesterType;
    e->tag = c.tag;
    e->iw_port = c.iw_port;
    e->fbp_drop_threshold = c.fbp_drop_threshold;
    e->delete_cb = nullptr;
    e->modify_cb = ZVI_IwPdcpFlowAggModify;
    /* 6. Words 0 and 4 are the firmware's; bytes 40-43 and word 48 start at 0. */
    f.w[pf::Word40::offset / 4] = 0;
    // Both clears cover whole words. The value at byte 44 and the held maximum at byte 52 lie in
    // neighbouring words and survive them.
    f.w[pf::Word48::offset / 4] = 0;
    // Starts at the mode word, byte 8, so 14 of the entry's 16 words are written and the
    // firmware's two stay untouched. The extended entry is written in full.
    for (ZV_U32 b = pf::Mode::offset; b < 64; b += 4)
        zvl_be_store32(entry + b, f.w[b / 4]);
    /* 7. */
    for (ZV_U32 b = 0; b < 64; b += 4)
        zvl_be_store32(xe + b, x.w[b / 4]);
    // The software copy equals the mode word just written to the chip, so it can be consulted
    // without a chip read.
    e->fiwt_mode = mode;
    /* 8. */
    return ZVI_IwFiwtBindingCreate(aggregation, c.txfunc, kTesterType, chip);
}

ZV_status ZVI_IwPdcpTesterHostCommand(const ZV_cmd_pdcp_tester *command)
{
    // The null test has to come first, since the other two conditions read the handle through the
    // pointer.
    if (!command || zvi::handle_subtype(command->aggregation) != kTesterType ||
        !ZVI_IwFlowAggEntryInUse(command->aggregation))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* A larger type would reach the command's family bits. */
    if (command->type >= ZV_PDCP_TESTER_CMD_TYPES)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_handle h = command->aggregation;
    // The command word joins the family code, the type shifted into place and the aggregation's
    // index; the chip comes from the handle, not from the caller.
    return ZVI_HostCommand(zvi::handle_chip(h),
                           ZVI_PDCP_TESTER_COMMAND | command->type << zvi::pdcp::kCommandTypeShift | zvi::handle_index(h),
                           tester_data_word(*command));
}

ZV_status ZVI_IwPdcpTesterFlowStatistics(ZV_handle aggregation, uintptr_t fiwst, uintptr_t gt_fiwst,
                                         ZV_iw_pdcp_tester_stats *stats)
{
    if (zvi::handle_subtype(aggregation) != kTesterType || !ZVI_IwFlowAggEntryInUse(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    ZVI_IwStat32Extend(stats->counter[0], zvl_be_load32(gt_fiwst));
    // The table is in counter order, not byte order: k = 2 reads byte 10 into counter 3, and k = 3
    // reads byte 8 into counter 4.
    for (ZV_U32 k = 0; k < 6; k++)
        ZVI_IwStat16Merge(stats->counter[k + 1], zvl_be_load16(fiwst + kTesterCounters[k]));
    return ZV_OK;
}

// Prints a tester from its two table entries, read straight from the chip. Both addresses must be
// valid, because the extended entry is read whatever the mode says.
ZV_status ZVI_IwPdcpTesterFlowAggDisplay(ZV_U32 indent, uintptr_t fiwt, uintptr_t ext)
{
    const ZV_U32 l1 = indent + 1, l2 = indent + 2, l3 = indent + 3;
    const auto b8 = [](uintptr_t at) { return ZV_U32{zvl_be_load8(at)}; };
    const auto h16 = [](uintptr_t at) { return ZV_U32{zvl_be_load16(at)}; };
    const auto w32 = [](uintptr_t at) { return zvl_be_load32(at); };
    // Mode and options are read once, so the flags printed from each belong to the same moment.
    const ZV_U32 mode = w32(fiwt + 8);
    const ZV_U32 options = b8(fiwt + 17);
    uint_line(l1, "Free buffer pool drop threshold", h16(fiwt + 26));
    uint_line(l1, "Mtu", h16(fiwt + 18));
    const bool l2_insert = pf::Mode::l2_insert.get(mode);
    uint_line(l1, "L2 header insertion", l2_insert);
    if (l2_insert) {
        uint_line(l2, "Layer 2 prefix length", b8(fiwt + 23));
        uint_line(l2, "Prefix[ 0- 3]", w32(ext + 38));
        uint_line(l2, "Prefix[ 4- 7]", w32(ext + 42));
        uint_line(l2, "Prefix[ 8-11]", w32(ext + 46));
        // The last two prefix bytes are moved to the top of the word to line up with the full
        // words above: 0x08 and 0x06 print as 0x08060000.
        uint_line(l2, "Prefix[12-13]", b8(ext + 50) << 24 | b8(ext + 51) << 16);
    }
    uint_line(l1, "IpUdp header insertion", (options >> 2) & 1);
    ZVI_StringDisplay(l1, "Printed anyways", "");
    uint_line(l2, "IP source ", w32(ext + 52));
    uint_line(l2, "IP dest   ", w32(ext + 56));
    uint_line(l2, "UDP source", h16(ext + 60));
    uint_line(l2, "UDP dest  ", h16(ext + 62));
    const bool l2_extract = (options >> 1) & 1;
    uint_line(l1, "L2 header extraction", l2_extract);
    if (l2_extract)
        uint_line(l2, "Layer 2 extraction length", b8(fiwt + 20));
    uint_line(l1, "IpUdp header extraction", options & 1);
    // Signaling is tested before the 12-bit flag, so it wins if both are set.
    ZVI_StringDisplay(l1, "Pdcp Tester mode",
                      mode & pf::kSignaling ? "ZV_PDCP_SIGNALING_PLANE_5"
                      : mode & pf::kSn12    ? "ZV_PDCP_USER_PLANE_12"
                                            : "ZV_PDCP_USER_PLANE_7");
    ZVI_StringDisplay(l1, "Pdcp Tester mode", mode & pf::kUplink ? "ZV_PDCP_UPLINK" : "ZV_PDCP_DOWNLINK");
    // Only states 1 and 2 have a label; any other value prints no line.
    const ZV_U32 source = pf::Mode::source_state.get(mode);
    if (source == 1 || source == 2)
        ZVI_StringDisplay(l1, "Pdcp Tester ", source == 1 ? "Source Missing " : "Source Held");
    ZVI_StringDisplay(l1, "Pdcp Tester ", pf::Mode::target.get(mode) ? "Destination target" : "Destination source");
    ZVI_StringDisplay(l1, "Pdcp Tester ", pf::Mode::phase.get(mode) ? " Phase Buffer" : "Phase Forward");
    ZVI_StringDisplay(l1, "Pdcp Tester ",
                      pf::Mode::preserve_held.get(mode) ? " Preserve Held list" : " Do not Preserve Held List");
    ZVI_StringDisplay(l1, "Pdcp Tester ",
                      pf::Mode::drop_missing.get(mode) ? " Drop Missing Set" : "  Drop Missing Not Set");
    uint_line(l1, "held max packets ", h16(fiwt + 52));
    uint_line(l1, "held num packets ", h16(fiwt + 54));
    uint_line(l1, "held bd head     ", w32(fiwt + 56));
    uint_line(l1, "held bd tail     ", w32(fiwt + 60));
    uint_line(l1, "QAT PTR            ", w32(fiwt + 0));
    uint_line(l1, "Target handle     ", w32(fiwt + 36));
    uint_line(l1, "Global Current Sn  ", h16(fiwt + 40));
    uint_line(l1, "Start Missing bitmap  ", h16(fiwt + 42));
    uint_line(l1, "last Pdcp Sequence     ", h16(fiwt + 46));
    uint_line(l1, "Global Current SN ", h16(fiwt + 40));
    const ZV_U32 pending = h16(ext + 26);
    uint_line(l1, "Pending Command     ", pending);
    if (pending) {
        static const char *const kPending[] = {
            "PdcpUlHoStartMissing",          "PdcpUlHoStartOos",        "PdcpUlHoStopOos",
            "PdcpUlHoStartSourceRelease",    "PdcpUlHoStartTargetIntraMerge", "PdcpUlHoStartTargetHold",
            "PdcpUlHoStopTargetHold",        "PdcpUlHoStartTargetMerge", "PdcpUlHoStartRefresh"};
        // Labels run from bit 15 down to bit 7, so their order in the array must follow the bits.
        // A pending word of 0xA000 marks entries 0 and 2, PdcpUlHoStartMissing and
        // PdcpUlHoStopOos.
        for (ZV_U32 k = 0; k < 9; k++)
            uint_line(l3, kPending[k], (pending >> (15 - k)) & 1);
    }
    uint_line(l1, "missing num packets ", h16(ext + 8));
    uint_line(l1, "missing bd head     ", w32(ext + 0));
    uint_line(l1, "missing bd tail     ", w32(ext + 4));
    uint_line(l1, "Enable Oos count sn     ", h16(ext + 28));
    uint_line(l1, "Start OOS count sn     ", h16(ext + 10));
    uint_line(l1, "Stop OOS count sn     ", h16(ext + 12));
    uint_line(l1, "Start Source Release count sn     ", h16(ext + 14));
    uint_line(l1, "Start Target Hold  count sn     ", h16(ext + 16));
    uint_line(l1, "Stop Target Hold count sn     ", h16(ext + 18));
    uint_line(l1, "Start Target Merge count sn     ", h16(ext + 20));
    uint_line(l1, "Start Target intra Merge count sn     ", h16(ext + 22));
    uint_line(l1, "Start Missing count sn     ", h16(ext + 24));
    uint_line(l1, "Start Refresh count sn     ", h16(ext + 36));
    uint_line(l1, "Host commands Fbp number", b8(fiwt + 16));
    // Undoes the packing of the token at creation: 0xC50 gives pool 3 and, after the shift by 4
    // and the 6-bit mask, fifo 5.
    uint_line(l1, "Token fbp", h16(fiwt + 14) >> 10);
    uint_line(l1, "Token fifo", (h16(fiwt + 14) >> 4) & 0x3F);
    uint_line(l1, "test cmd UDP source", h16(ext + 32));
    uint_line(l1, "test cmd UDP dest  ", h16(ext + 34));
    return ZV_OK;
}

} // extern "C"
