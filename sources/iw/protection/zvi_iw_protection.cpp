/*
 * Protection switching aggregations (see zvi_iw_protection.h).
 *
 *   create: pool and configuration checks -> image (paths, levels, policers,
 *           maps, egress rule) -> entry -> FIWT -> path use counts
 *   modify: common modify -> image of the command's parts -> flags merged
 *   delete: the two paths' use counts lowered
 */
#define ZVI_SOURCE "../sources/iw/protection/zvi_iw_protection"
#include "core/zvi_status.h"

#include "iw/protection/zvi_iw_protection.h"

#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_policer.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_gpmt.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_stat.h"
#include "zdrv_iw_flow.h"
#include "zvl_access.h"

namespace zvi::protection_fiwt {
using zvl::Reg;
// The second template argument is the byte offset in the FIWT entry, and offset / 4 is the index
// of the same word in an image. A field is {lowest bit, width}, so paths with indices 5 and 9 make
// this word 0x00050009.
struct Paths : Reg<Paths, 0> {                /* (RW) */
    static constexpr Field first{16, 16};
    static constexpr Field second{0, 16};
};
// Creation writes this word whole, while the modify replaces just the bits its command names. A
// bit added here that a modify may change must therefore also join the mask built there.
struct Flags : Reg<Flags, 8> {                /* (RW: the common bits stay the core's) */
    static constexpr Field policer_0{31, 1};
    static constexpr Field policer_1{30, 1};
    static constexpr Field egress{29, 1};     /* an egress VLAN rule */
    static constexpr Field correction_0{28, 1}; /* frame-length correction mode 3 */
    static constexpr Field correction_1{27, 1};
    static constexpr Field statmode{26, 1};
    static constexpr Field map_1{25, 1};
    static constexpr Field map_0{24, 1};
    static constexpr Field option_1_b1{22, 1};
    static constexpr Field option_0_b1{21, 1};
    static constexpr Field option_1_b0{20, 1};
    static constexpr Field option_0_b0{19, 1};
    static constexpr Field control_word{18, 1};
    static constexpr Field state{17, 1};
    static constexpr Field one_plus_one{16, 1};
};
// The data words are not contiguous: the B words are image words 4 and 5, the A words 7 and 8,
// with the level word between them. Index them through their offsets, not by counting on from the
// first.
struct DataB0 : Reg<DataB0, 16> {};           /* (RW) */
struct DataB1 : Reg<DataB1, 20> {};           /* (RW) */
struct Level : Reg<Level, 24> {               /* (RW: common word) */
    static constexpr Field level_1{24, 1};
    static constexpr Field level_2{25, 1};
};
struct DataA0 : Reg<DataA0, 28> {};           /* (RW) */
struct DataA1 : Reg<DataA1, 32> {};           /* (RW) */
struct NodeData : Reg<NodeData, 36> {};       /* (RW) */
struct Word10 : Reg<Word10, 40> {};           /* (RW: common word) */
// Each path has one byte of map index. The low half-word is masked off when the whole node is
// written, and the modify updates the index bytes one at a time.
struct Maps : Reg<Maps, 44> {                 /* (RW) */
    static constexpr Field first{24, 8};
    static constexpr Field second{16, 8};
    static constexpr Field zero{0, 16};
};
struct Policers : Reg<Policers, 48> {         /* (RW) */
    static constexpr Field first{16, 16};
    static constexpr Field second{0, 16};
};
struct Values : Reg<Values, 52> {             /* (RW) */
    static constexpr Field value_2{16, 16};
    static constexpr Field value_1{0, 16};
};
// The array is {first bit, width, count, stride}, so edit[k] starts at bit 4 + 2k. That places
// edit[5] at bits 15-14, which the assertion below checks as mask 0xC000.
struct Edit : Reg<Edit, 56> {                 /* (RW) */
    static constexpr Field value_3{16, 16};
    static constexpr Field code_3{0, 2};
    static constexpr Field code_2{2, 2};
    static constexpr zvl::BitsArray<Edit> edit{4, 2, 6, 2}; /* edit[0] bits 5-4 ... edit[5] bits 15-14 */
};
// All fields lie in the upper half-word because the entry is written here with a 16-bit store at
// byte 60. A field placed below bit 16 would never reach the chip through these stores.
struct Types : Reg<Types, 60> {               /* (RW: half-word 62 not written) */
    static constexpr Field rule{31, 1};       /* bit 15 of the type word */
    static constexpr Field tag_1{29, 2};      /* bits 14-13 */
    static constexpr Field tag_2{27, 2};      /* bits 12-11 */
};
// Pins the bit numbering at build time: bit 0 is the least significant, so bits 31 and 16 together
// give 0x80010000.
static_assert(Edit::edit.well_formed() && Edit::edit[5].mask() == 0xC000u);
static_assert(Flags::pack(Flags::policer_0(1), Flags::one_plus_one(1)) == 0x80010000u);
} // namespace zvi::protection_fiwt

namespace {

namespace pf = zvi::protection_fiwt;

// Creation passes this as both command words, so each part of the shadow that depends on a command
// bit is built.
constexpr ZV_U32 kAll = 0xFFFFFFFFu;
constexpr ZV_U32 kAggClass = ZVI_HANDLE_IW_FLOW_AGG;
constexpr ZV_U32 kGeneric = ZVI_FLOW_AGG_TYPE_GENERIC;
constexpr ZV_U32 kV2Policer = 4;
constexpr ZV_U32 kGpmtSubtype = 8;
constexpr ZV_U32 kCorrectionMode = 3;
constexpr ZV_U32 kLowStatmode = ZV_IW_PROTECTION_CMD_STATMODE, kLowIwPort = ZV_IW_FLOW_AGG_CMD_IW_PORT;
constexpr ZV_U32 kCommonLow = 0x2000001u; /* the low-word bits the common modify takes */
constexpr ZV_U8 kHierarchyRoot = 0x1, kHierarchyInner = 0x2;

// Big-endian: bytes 12 34 56 78 (hex) give 0x12345678. The bytes are widened before the shift
// because b[0] << 24 on a promoted int could run into the sign bit.
ZV_U32 word(const ZV_U8 b[4])
{
    return ZV_U32{b[0]} << 24 | ZV_U32{b[1]} << 16 | ZV_U32{b[2]} << 8 | b[3];
}

/* The tag code of the type word: 1 -> 10, 2 -> 01, 3 -> 11, else nothing. */
ZV_U32 tag_code(ZV_U8 code, bool *known)
{
    *known = true;
    // Codes 1 and 2 are swapped in the hardware field, so the value cannot be copied through. The
    // flag tells an unknown code from a real result, and the caller then leaves the field as it
    // was.
    switch (code) {
    case 1: return 0x2;
    case 2: return 0x1;
    case 3: return 0x3;
    default: *known = false; return 0;
    }
}

// Handle 0 means no aggregation and is answered without a lookup, so an empty path slot can go
// straight to the callers of this helper.
ZVI_iw_flow_agg_entry *entry_of(ZV_handle aggregation) { return aggregation ? ZVI_IwFlowAggEntry(aggregation) : nullptr; }

// Moves an aggregation's use count by one; only the sign of delta matters, not its size. A handle
// without an entry is ignored, and the count stops at 0 instead of wrapping round.
void ref(ZV_handle aggregation, int delta)
{
    ZVI_iw_flow_agg_entry *e = entry_of(aggregation);
    if (!e)
        return;
    if (delta > 0)
        e->service.ref_count++;
    else if (e->service.ref_count > 0)
        e->service.ref_count--;
}

/* A path's policer (command bits 9 and 10): a version-2 hardware policer. */
ZV_status path_policer(ZV_U32 chip, ZV_handle policer, zvl::Bits<pf::Flags> on, zvl::Bits<pf::Flags> correction,
                       zvl::Bits<pf::Policers> index, ZVI_fiwt_image &image)
{
    // No policer is a valid request: the image keeps its enable and index fields untouched. On a
    // modify that image starts at zero and the enable bit is in the mask, so handle 0 switches the
    // path's policing off.
    if (policer == 0)
        return ZV_OK;
    if (!zvi::find<zvi::slot::Policer>(chip))
        return ZVI_ERROR(ZV_ERR_POLICER_REGISTRY_UNDEFINED);
    if (zvi::handle_class(policer) != ZVI_HANDLE_POLICER)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
    if (zvi::handle_subtype(policer) != kV2Policer)
        return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_NOT_V2_POLICER);
    /* The node names it from now on: one that was deleted (or never made)
       would police the path through the next policer of its index. */
    if (!zvi::iw::names::live(policer))
        return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
    // The image is already changed when the checks below can still refuse the policer. That is
    // harmless to the chip because both callers return on an error before the node's words are
    // stored.
    on.set(image.w, 1);
    index.set(image.w, policer & 0xFFFFu);
    if (ZVI_PolicerGetPolicerAction(policer) != 0)
        return ZVI_ERROR(ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED);
    ZV_U8 mode = 0;
    if (ZV_status s = ZVI_PolicerGetFrameLengthCorrection(policer, &mode); ZV_ERROR_P(s))
        return s;
    // The bit is set for mode 3 and otherwise left alone. The modify masks it together with the
    // policer's enable bit, so going from a mode 3 policer to one of another mode clears it.
    if (mode == kCorrectionMode)
        correction.set(image.w, 1);
    return ZV_OK;
}

/* A path's priority map (command bits 7 and 8), only while generic
   priority mapping is enabled. */
ZV_status path_map(ZV_U32 chip, ZV_handle map, zvl::Bits<pf::Flags> on, zvl::Bits<pf::Maps> index, ZVI_fiwt_image &image)
{
    // While generic mapping is disabled a non-zero map is accepted but neither checked nor
    // recorded, so success here does not mean that the path maps priorities.
    if (map == 0 || !ZVI_IwGenericPriorityMapIsEnable(chip))
        return ZV_OK;
    if (zvi::handle_class(map) != ZVI_HANDLE_IW_OBJECT || zvi::handle_subtype(map) != kGpmtSubtype)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_INVALID_HANDLE);
    index.set(image.w, map & 0xFFu);
    on.set(image.w, 1);
    return ZV_OK;
}

/* A path's aggregation against the node's level (command bits 1 and 2). */
ZV_status path_check(ZV_handle path, ZV_U32 level)
{
    // Keeps the tree strictly layered: a level 0 node takes protection nodes of level 1, a level 1
    // node those of level 2, and a level 2 node takes generic aggregations. A generic aggregation
    // directly under level 0 or 1 is refused.
    if (zvi::handle_class(path) != kAggClass)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(path);
    if (type == kGeneric)
        return level == ZV_IW_PROTECTION_LEVEL_2 ? ZV_status{ZV_OK}
                                                 : ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL);
    if (type != ZVI_PROTECTION_TYPE)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    /* a node of level n names nodes of level n + 1; level 2 none */
    const ZVI_iw_flow_agg_entry *e = entry_of(path);
    // A handle without an entry reads as 0xFF, which matches no level + 1, so it is refused as a
    // wrong level and not followed.
    const ZV_U32 below = e ? e->service.ps_node_level : 0xFFu;
    if (level == ZV_IW_PROTECTION_LEVEL_2 || below != level + 1)
        return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL);
    return ZV_OK;
}

// A missing entry counts as having no 1+1 hierarchy, so it compares equal to a path whose flags
// are 0. The callers check the handle's class themselves; this lookup reports no error.
ZV_U8 hierarchy_of(ZV_handle aggregation)
{
    const ZVI_iw_flow_agg_entry *e = entry_of(aggregation);
    return e ? e->service.ps_hierarchy : 0;
}

/* ---- type operations ----------------------------------------------------------------------- */

ZV_status protection_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_protection_switch *>(config);
    c->tag = r.tag;
    c->iw_port = r.iw_port;
    c->statmode = r.statmode;
    return ZV_OK;
}

/* The first pool only: the pool byte names it. */
ZV_status protection_index(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    // Pool 1 and values above 1 are both refused, but with different error codes. An accepted
    // create always gets selector 0 and no reserved index.
    const ZV_U32 pool = static_cast<const ZV_iw_agg_protection_switch *>(config)->agg_pool;
    if (pool == 1)
        return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_FLOW_AGG_ILLEGAL_TYPE);
    if (pool != 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_TYPE);
    *selector = 0;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

// Adapts the type table's signature: the spare images, the common words and the command bits are
// dropped, because creation builds the whole node from the configuration.
ZV_status protection_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                            void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    return ZVI_IwProtectionSwitchFlowAggregationCreate(chip, *h, fiwt,
                                                       static_cast<const ZV_iw_agg_protection_switch *>(config));
}

ZV_status protection_statistics(ZV_handle, ZV_U32 kind, uintptr_t fiwst, uintptr_t gt_fiwst, void *stats)
{
    // The kind must be checked before the cast below: stats is an untyped pointer, and another
    // kind would have its buffer filled with this structure's layout.
    if (kind != ZV_IW_STAT_PROTECTION_SWITCHING)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    return ZVI_IwProtectionSwitchFlowAggregationStatistics(fiwst, gt_fiwst,
                                                           static_cast<ZV_iw_protection_switch_flow_stats *>(stats));
}

constexpr ZVI_flow_agg_type_ops kProtection{protection_common, protection_index, protection_create,
                                            protection_statistics};

/* The node's image words into the FIWT entry at the widths of its fields. */
void write_node(uintptr_t entry, const ZVI_fiwt_image &image)
{
    // Stores the complete image, so it suits creation, where there are no earlier contents to
    // keep. Words 1 and 3 have no fields in this file and are passed on as the image holds them.
    const ZV_U32 *w = image.w;
    pf::Paths::store(entry, w[0]);
    zvl_be_store32(entry + 4, w[1]);
    pf::Flags::store(entry, w[2]);
    zvl_be_store32(entry + 12, w[3]);
    pf::DataB0::store(entry, w[4]);
    pf::DataB1::store(entry, w[5]);
    pf::Level::store(entry, w[6]);
    pf::DataA0::store(entry, w[7]);
    pf::DataA1::store(entry, w[8]);
    pf::NodeData::store(entry, w[9]);
    pf::Word10::store(entry, w[10]);
    // The low half-word is forced to zero whatever the image carries there.
    pf::Maps::store(entry, w[11] & 0xFFFF0000u);
    pf::Policers::store(entry, w[12]);
    pf::Values::store(entry, w[13]);
    pf::Edit::store(entry, w[14]);
    // Only the upper half of word 15 is stored; a 32-bit store would also overwrite the half-word
    // at byte 62.
    zvl_be_store16(entry + 60, static_cast<ZV_U16>(w[15] >> 16));
}

} // namespace

extern "C" {

const ZVI_flow_agg_type_ops *ZVI_IwProtectionFlowAggType(ZV_U32 type)
{
    return type == ZVI_PROTECTION_TYPE ? &kProtection : nullptr;
}

// Answers 1 for either hierarchy flag, not just for a node configured as 1+1 itself. A one-active
// level 0 node over two 1+1 nodes of level 1 inherits their inner flag and so also answers 1.
ZV_U32 ZVI_IsIwProtectionHierarchy1Plus1(ZV_handle aggregation)
{
    if (zvi::handle_class(aggregation) != kAggClass || zvi::handle_subtype(aggregation) != ZVI_PROTECTION_TYPE)
        return 0;
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    return e && (e->service.ps_hierarchy & (kHierarchyRoot | kHierarchyInner)) ? 1u : 0u;
}

// Without a rule the image is left alone. In a modify the image starts at zero and the egress bit
// is masked in, so a null rule clears that bit and zeroes the rule's words.
void ZVI_IwProtectionSwitchEgressVlanRuleConfig(const ZV_protection_switch_egress_vlan_rule *rule,
                                                ZVI_fiwt_image *image)
{
    if (!rule)
        return;
    const std::span<ZV_U32> w(image->w);
    pf::Flags::egress.set(w, 1);
    pf::Types::rule.set(w, 1);
    bool known = false;
    if (const ZV_U32 code = tag_code(rule->tag_code_1, &known); known)
        pf::Types::tag_1.set(w, code);
    if (const ZV_U32 code = tag_code(rule->tag_code_2, &known); known)
        pf::Types::tag_2.set(w, code);
    // The codes are ORed onto what the image already holds, which gives exact values only when
    // these bits start at zero. With code_3 = 1, code_2 = 2, edit[0] = 3 and the rest 0, the
    // result is 0x1 | 0x8 | 0x30 = 0x39.
    ZV_U32 edit = image->w[pf::Edit::offset / 4];
    edit |= pf::Edit::code_3.of(rule->code_3) | pf::Edit::code_2.of(rule->code_2);
    for (ZV_U32 k = 0; k < 6; k++)
        edit |= pf::Edit::edit[k].of(rule->edit[k]);
    // Replaces just the low half-word; the upper half belongs to value_3, which is set next.
    w[pf::Edit::offset / 4] = (w[pf::Edit::offset / 4] & 0xFFFF0000u) | (edit & 0xFFFFu);
    pf::Edit::value_3.set(w, rule->value_3);
    pf::Values::value_2.set(w, rule->value_2);
    pf::Values::value_1.set(w, rule->value_1);
}

// Builds the node's image from the parts the command names, for creation and modify alike. It also
// updates the host entry, the policer ledger and the paths' use counts, so it is not a dry run.
// The use counts move last, after the final step that can fail.
ZV_status ZVI_IwProtectionSwitchSpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 high, ZV_U32 low,
                                               const ZV_iw_agg_protection_switch *config, ZVI_fiwt_image *image,
                                               ZVI_iw_flow_agg_entry *entry, bool create, ZV_handle aggregation)
{
    (void)type;
    const ZV_iw_agg_protection_switch &r = *config;
    const std::span<ZV_U32> w(image->w);
    // The level is fixed at creation. A modify takes it from the entry and ignores the
    // configuration's node_level, so new paths are checked against the level the node really has.
    const ZV_U32 level = create ? r.node_level : entry->service.ps_node_level;
    if (level > ZV_IW_PROTECTION_LEVEL_2)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* 1. */
    if (high & ZV_IW_PROTECTION_CMD_STATE)
        pf::Flags::state.set(w, r.state & 1);
    /* 2. */
    if (high & ZV_IW_PROTECTION_CMD_POLICER_0)
        if (ZV_status s = path_policer(chip, r.path[0].policer, pf::Flags::policer_0, pf::Flags::correction_0,
                                       pf::Policers::first, *image);
            ZV_ERROR_P(s))
            return s;
    if (high & ZV_IW_PROTECTION_CMD_POLICER_1)
        if (ZV_status s = path_policer(chip, r.path[1].policer, pf::Flags::policer_1, pf::Flags::correction_1,
                                       pf::Policers::second, *image);
            ZV_ERROR_P(s))
            return s;
    /* 3. */
    if (create) {
        // The control word, the node data and the hierarchy belong to creation; the modify stores
        // neither the first two nor recomputes the third.
        pf::Flags::control_word.set(w, r.cw_mode & 1);
        w[pf::NodeData::offset / 4] = word(r.node_data);
        // A control word is accepted at level 0 only. Just the lowest bit of cw_mode counts, both
        // in the image and in this check.
        if ((r.cw_mode & 1) && level != ZV_IW_PROTECTION_LEVEL_0)
            return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_INVALID_CW_MODE);
        ZV_U8 h = 0;
        // A 1+1 node gets the root flag at level 0 and the inner flag below it. At level 0 the
        // paths' flags are added next, so a 1+1 root over two 1+1 nodes ends with 0x1 | 0x2 = 0x3.
        if (r.configuration == ZV_IW_PROTECTION_1_PLUS_1) {
            pf::Flags::one_plus_one.set(w, 1);
            h = level == ZV_IW_PROTECTION_LEVEL_0 ? kHierarchyRoot : kHierarchyInner;
        }
        if (level == ZV_IW_PROTECTION_LEVEL_0) {
            const ZV_handle a = r.path[0].flow_agg, b = r.path[1].flow_agg;
            if (zvi::handle_class(a) != kAggClass || zvi::handle_class(b) != zvi::handle_class(a))
                return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
            // The root stores one set of flags for both branches, so they must agree: a 1+1 node
            // (0x2) paired with a one-active node (0) is refused.
            if (hierarchy_of(a) != hierarchy_of(b))
                return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_UNMATCHED_LSP_CONFIGURATION);
            h |= hierarchy_of(a);
        }
        entry->service.ps_hierarchy = h;
        entry->iw_port = r.iw_port;
        // The port group filter is set for level 0 nodes only; lower nodes just record the port in
        // their entry.
        if (level == ZV_IW_PROTECTION_LEVEL_0)
            if (ZV_status s = ZVI_IwFlowAggIwPortGroupFilterSet(ZVI_PROTECTION_TYPE, r.iw_port, image); ZV_ERROR_P(s))
                return s;
    } else {
        /* 4. */
        if (level == ZV_IW_PROTECTION_LEVEL_0)
            for (ZV_U32 p = 0; p < 2; p++) {
                if (!(high & (p == 0 ? ZV_IW_PROTECTION_CMD_PATH_0 : ZV_IW_PROTECTION_CMD_PATH_1)))
                    continue;
                const ZV_handle path = r.path[p].flow_agg;
                if (zvi::handle_class(path) != kAggClass || zvi::handle_subtype(path) != ZVI_PROTECTION_TYPE)
                    return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
                // The root's own flags were derived from its paths at creation and are not derived
                // again. A replacement must therefore have the same hierarchy as the path it
                // replaces, or the stored flags would no longer describe the tree.
                if (hierarchy_of(path) != hierarchy_of(entry->service.ps_path[p]))
                    return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_CONFIGURATION_MISMATCH_PREVIUOS);
            }
        if (low & kLowIwPort) {
            entry->iw_port = r.iw_port;
            if (level == ZV_IW_PROTECTION_LEVEL_0)
                if (ZV_status s = ZVI_IwFlowAggIwPortGroupFilterSet(ZVI_PROTECTION_TYPE, r.iw_port, image);
                    ZV_ERROR_P(s))
                    return s;
        }
    }
    /* 5-9: the paths' checks, then their fields. */
    const bool path_0 = high & ZV_IW_PROTECTION_CMD_PATH_0, path_1 = high & ZV_IW_PROTECTION_CMD_PATH_1;
    // Creation sets every command bit, so both paths are always checked there. A modify checks
    // just the ones it replaces.
    if (path_0)
        if (ZV_status s = path_check(r.path[0].flow_agg, level); ZV_ERROR_P(s))
            return s;
    if (path_1)
        if (ZV_status s = path_check(r.path[1].flow_agg, level); ZV_ERROR_P(s))
            return s;
    if (high & ZV_IW_PROTECTION_CMD_PRIORITY_MAP_0)
        if (ZV_status s = path_map(chip, r.path[0].priority_map, pf::Flags::map_0, pf::Maps::first, *image);
            ZV_ERROR_P(s))
            return s;
    if (high & ZV_IW_PROTECTION_CMD_PRIORITY_MAP_1)
        if (ZV_status s = path_map(chip, r.path[1].priority_map, pf::Flags::map_1, pf::Maps::second, *image);
            ZV_ERROR_P(s))
            return s;
    if (path_0)
        pf::Paths::first.set(w, r.path[0].flow_agg & 0xFFFFu);
    // The data words are filled in whether or not the command names them. The modify therefore has
    // to test the data bits itself before storing any of them.
    w[pf::DataB0::offset / 4] = word(r.path[0].data_b);
    w[pf::DataA0::offset / 4] = word(r.path[0].data_a);
    if (path_1)
        pf::Paths::second.set(w, r.path[1].flow_agg & 0xFFFFu);
    w[pf::DataB1::offset / 4] = word(r.path[1].data_b);
    w[pf::DataA1::offset / 4] = word(r.path[1].data_a);
    // The options are fixed at creation, and the modify's mask leaves their bits out. For path 0,
    // options = 2 sets bit 21 and leaves bit 19 clear.
    if (create) {
        pf::Flags::option_0_b1.set(w, (r.path[0].options >> 1) & 1);
        pf::Flags::option_0_b0.set(w, r.path[0].options & 1);
        pf::Flags::option_1_b1.set(w, (r.path[1].options >> 1) & 1);
        pf::Flags::option_1_b0.set(w, r.path[1].options & 1);
    }
    /* 10. */
    pf::Level::level_1.set(w, level == ZV_IW_PROTECTION_LEVEL_1 ? 1 : 0);
    // Level 0 is coded by both bits being clear. They are written either way, so no old level bit
    // in the image survives.
    pf::Level::level_2.set(w, level == ZV_IW_PROTECTION_LEVEL_2 ? 1 : 0);
    // Parents read this value in path_check when they name the node, which is why a tree has to be
    // created from the lowest level up.
    entry->service.ps_node_level = static_cast<ZV_U8>(level);
    /* 12. */
    if (high & ZV_IW_PROTECTION_CMD_EGRESS_VLAN)
        ZVI_IwProtectionSwitchEgressVlanRuleConfig(r.egress_vlan_rule, image);
    /* The policers the paths police through, in the ledger (a policer is
       not deleted while a node polices through it). */
    const zvi::names::Object me = zvi::names::of_handle(aggregation);
    for (ZV_U32 p = 0; p < 2; p++) {
        if (!(high & (p == 0 ? ZV_IW_PROTECTION_CMD_POLICER_0 : ZV_IW_PROTECTION_CMD_POLICER_1)))
            continue;
        // This can still fail, so it has to come before the use counts change; otherwise an error
        // would return with the paths' counts already moved.
        if (ZV_status s = zvi::iw::names::store(ZVI_SITE, chip, me, entry->service.ps_policer[p], r.path[p].policer,
                                                ZVI_HANDLE_POLICER, ZV_ERR_IW_POLICER_INVALID_HANDLE);
            ZV_ERROR_P(s))
            return s;
    }
    /* 11, 13: nothing can be refused any more */
    for (ZV_U32 p = 0; p < 2; p++) {
        if (!(p == 0 ? path_0 : path_1))
            continue;
        // The old path is released before the new one is counted, so naming the same path again
        // leaves its count as it was: 1 goes to 0 and back to 1. At creation there is no earlier
        // path to release.
        if (!create)
            ref(entry->service.ps_path[p], -1);
        entry->service.ps_path[p] = r.path[p].flow_agg;
        ref(r.path[p].flow_agg, +1);
    }
    /* 14. */
    if (low & kLowStatmode)
        pf::Flags::statmode.set(w, r.statmode & 1);
    return ZV_OK;
}

// Checks the configuration, builds the image, fills in the host entry and only then writes the
// FIWT entry. A refused configuration therefore never reaches the chip from here.
ZV_status ZVI_IwProtectionSwitchFlowAggregationCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *image,
                                                      const ZV_iw_agg_protection_switch *config)
{
    const ZV_iw_agg_protection_switch &r = *config;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* 1 is the pool's (protection_index); 2-3. */
    if (r.configuration > ZV_IW_PROTECTION_1_PLUS_1)
        return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_INVALID_CONFIGURATION);
    // The state is range-checked for a one-active node only. For 1+1 any value passes, and its
    // lowest bit still goes into the flags word.
    if (r.configuration == ZV_IW_PROTECTION_ONE_ACTIVE && r.state > ZV_IW_PROTECTION_PATH_1)
        return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_INVALID_STATE);
    if (r.node_level > ZV_IW_PROTECTION_LEVEL_2)
        return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL);
    // Because 1+1 is refused at level 2, the inner flag given by the shadow can only come from a
    // level 1 node.
    if (r.configuration == ZV_IW_PROTECTION_1_PLUS_1 && r.node_level == ZV_IW_PROTECTION_LEVEL_2)
        return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_INVALID_SECTION_CONFIGURATION);
    /* 4. */
    if (ZV_status s = ZVI_IwProtectionSwitchSpecificShadow(ZVI_PROTECTION_TYPE, chip, kAll, kAll, config, image, e, true, aggregation);
        ZV_ERROR_P(s)) {
        // The shadow may have stored the hierarchy and the level before it failed. Clearing the
        // area keeps a later path_check or hierarchy lookup from reading them from a node that was
        // never made.
        e->service = ZVI_service_agg_area{};
        return s;
    }
    // The kind code shares word 6 with the two level bits, so it is set as a field and not as a
    // whole word.
    zvi::fiwt::Word6::iwft.set(image->w, ZVI_PROTECTION_KIND_CODE);
    /* 5. */
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    e->binding = -1;
    e->type = ZVI_PROTECTION_TYPE;
    // Host copy of the flags word, which the modify refreshes after each change so that the two
    // stay equal.
    e->fiwt_mode = image->w[pf::Flags::offset / 4];
    e->tag = r.tag;
    e->delete_cb = ZVI_IwProtectionSwitchFlowAggregationDelete;
    e->modify_cb = ZVI_IwProtectionSwitchFlowAggregationModify;
    /* 6. */
    write_node(entry, *image);
    return ZV_OK;
}

// Runs the common modify first, then builds the node's parts in a separate image and merges them
// field by field. Parts the command does not name keep their value in the chip entry.
ZV_status ZVI_IwProtectionSwitchFlowAggregationModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *image,
                                                      ZVI_fiwt_image *, ZVI_fiwt_image *spare2, void *config,
                                                      ZVI_common_fiwt *common, ZV_U32 high, ZV_U32 low)
{
    /* 1. */
    if (zvi::handle_class(aggregation) != kAggClass)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry || !config)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto &r = *static_cast<const ZV_iw_agg_protection_switch *>(config);
    /* 2. */
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, image, spare2, common, high, low & kCommonLow);
        ZV_ERROR_P(s))
        return s;
    /* 3. */
    ZVI_fiwt_image node{};
    // The local image starts at zero, so a bit that is not set there means off. The mask below
    // decides which of those zeros count and which just belong to parts not in the command.
    if (ZV_status s = ZVI_IwProtectionSwitchSpecificShadow(ZVI_PROTECTION_TYPE, chip, high, low, &r, &node, e, false, aggregation);
        ZV_ERROR_P(s))
        return s;
    /* 4. */
    const ZV_U32 *w = node.w;
    // Collects the flag bits this command may change. They are gathered over the whole function
    // and written once at the end, after the words they go with.
    ZV_U32 mask = (low & kLowStatmode) ? pf::Flags::statmode.mask() : 0u;
    if (high & ZV_IW_PROTECTION_CMD_STATE)
        mask |= pf::Flags::state.mask();
    // Only this path's half-word is updated, since the other half names the other path.
    if (high & ZV_IW_PROTECTION_CMD_PATH_0)
        pf::Paths::first.update(entry, pf::Paths::first.get(w[0]));
    if (high & ZV_IW_PROTECTION_CMD_PATH_1)
        pf::Paths::second.update(entry, pf::Paths::second.get(w[0]));
    if (high & ZV_IW_PROTECTION_CMD_DATA_B_0)
        pf::DataB0::store(entry, w[pf::DataB0::offset / 4]);
    if (high & ZV_IW_PROTECTION_CMD_DATA_B_1)
        pf::DataB1::store(entry, w[pf::DataB1::offset / 4]);
    if (high & ZV_IW_PROTECTION_CMD_DATA_A_0)
        pf::DataA0::store(entry, w[pf::DataA0::offset / 4]);
    if (high & ZV_IW_PROTECTION_CMD_DATA_A_1)
        pf::DataA1::store(entry, w[pf::DataA1::offset / 4]);
    // The enable bit is always taken from the new image, but the index is rewritten only when a
    // map is given. Removing a map leaves the old index byte in place with its enable bit clear.
    if (high & ZV_IW_PROTECTION_CMD_PRIORITY_MAP_0) {
        mask |= pf::Flags::map_0.mask();
        if (r.path[0].priority_map)
            pf::Maps::first.update(entry, pf::Maps::first.get(w[pf::Maps::offset / 4]));
    }
    if (high & ZV_IW_PROTECTION_CMD_PRIORITY_MAP_1) {
        mask |= pf::Flags::map_1.mask();
        if (r.path[1].priority_map)
            pf::Maps::second.update(entry, pf::Maps::second.get(w[pf::Maps::offset / 4]));
    }
    // The correction bit travels with the policer: left out of the mask, it would keep the
    // previous policer's setting.
    if (high & ZV_IW_PROTECTION_CMD_POLICER_0) {
        mask |= pf::Flags::policer_0.mask() | pf::Flags::correction_0.mask();
        if (r.path[0].policer)
            pf::Policers::first.update(entry, pf::Policers::first.get(w[pf::Policers::offset / 4]));
    }
    if (high & ZV_IW_PROTECTION_CMD_POLICER_1) {
        mask |= pf::Flags::policer_1.mask() | pf::Flags::correction_1.mask();
        if (r.path[1].policer)
            pf::Policers::second.update(entry, pf::Policers::second.get(w[pf::Policers::offset / 4]));
    }
    // These words belong wholly to the egress rule, so they are replaced and not merged. A rule
    // has to be given complete, as fields left at zero overwrite the old ones.
    if (high & ZV_IW_PROTECTION_CMD_EGRESS_VLAN) {
        mask |= pf::Flags::egress.mask();
        pf::Values::store(entry, w[pf::Values::offset / 4]);
        pf::Edit::store(entry, w[pf::Edit::offset / 4]);
        zvl_be_store16(entry + 60, static_cast<ZV_U16>(w[15] >> 16));
    }
    // With flags 0x81000000 (policer 0 and map 0 on) and a command that removes policer 0, the
    // mask is 0x90000000 and the result 0x01000000: the policer goes and the map stays.
    const ZV_U32 flags = (pf::Flags::load(entry) & ~mask) | (w[pf::Flags::offset / 4] & mask);
    pf::Flags::store(entry, flags);
    e->fiwt_mode = flags;
    return ZV_OK;
}

// Releases the paths on the host side; the FIWT entry is not touched here.
ZV_status ZVI_IwProtectionSwitchFlowAggregationDelete(ZV_handle aggregation)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Each slot is zeroed after its release, so a second call finds handle 0 and cannot lower a
    // path's count twice.
    for (ZV_handle &path : e->service.ps_path) {
        ref(path, -1);
        path = 0;
    }
    return ZV_OK;
}

// Gathers counters from two blocks: the packet and byte counts are the 32-bit words at 0 and 4 of
// gt_fiwst, while fiwst holds two 16-bit counters and then a 32-bit one at byte 4.
ZV_status ZVI_IwProtectionSwitchFlowAggregationStatistics(uintptr_t fiwst, uintptr_t gt_fiwst,
                                                          ZV_iw_protection_switch_flow_stats *stats)
{
    ZVI_IwStat32Extend(stats->forwarded_packets, zvl_be_load32(gt_fiwst));
    ZVI_IwStat32Extend(stats->forwarded_bytes, zvl_be_load32(gt_fiwst + 4));
    // The helper has to match the counter's width: the two half-words go through the 16-bit merge,
    // the full words through the 32-bit extension.
    ZVI_IwStat16Merge(stats->hw_counter_0, zvl_be_load16(fiwst));
    ZVI_IwStat16Merge(stats->hw_counter_1, zvl_be_load16(fiwst + 2));
    ZVI_IwStat32Extend(stats->hw_counter_2, zvl_be_load32(fiwst + 4));
    return ZV_OK;
}

} // extern "C"
