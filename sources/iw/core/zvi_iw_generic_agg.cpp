/*
 * Generic flow aggregations (see zvi_iw_generic_agg.h).
 */
#define ZVI_SOURCE "../sources/iw/iwgp/zvi_iw_generic_flow_agg"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_generic_agg.h"

#include <cstring>

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_policer.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_gpe.h"
#include "iw/core/zvi_iw_gpmt.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

namespace gfw = zvi::fiwt;

// Turns a generic aggregation configuration into the words of its FIWT entry, for both create and
// modify, and merges its hardware counters into 64-bit totals. Both paths first run the parameter
// check, then let the specific shadow build the words in a host image, and then copy the chosen
// words to the entry. Command bits select which groups of fields are checked, built and written,
// so the check must cover each group the shadow relies on. Host state lives in the aggregation's
// registry entry, which keeps a copy of the mode word and the PECS facts that later modifies
// depend on.
constexpr ZV_U32 kType = ZVI_FLOW_AGG_TYPE_GENERIC;
// The shift is unsigned, so bit(31) gives 0x80000000 without signed overflow; n must stay below
// 32.
constexpr ZV_U32 bit(ZV_U32 n) { return 1u << n; }

/* Command bits. */
constexpr ZV_U32 kGenericCmdTag = bit(0), kCmdRfcs = bit(1), kCmdModes = bit(3), kGenericCmdMtu = bit(6), kCmdTxfunc = bit(21),
                 kCmdIwPort = bit(25), kGenericCmdPolicer = bit(27), kCmdPecs = bit(28), kCmdGlobalInfo = bit(29),
                 kCmdGpmt = bit(31);
// Two command bits are also defined in the public header. A change on one side without the other
// stops the build here rather than selecting the wrong group of fields.
static_assert(kGenericCmdPolicer == ZV_IW_GENERIC_CMD_POLICER && kCmdGpmt == ZV_IW_GENERIC_CMD_GPMT);

/* The generic bits of the FIWT mode word. */
constexpr ZV_U32 kPolicer = bit(31), kPolicerAction = bit(30), kErrPktMode = bit(29), kBindKindB = bit(28),
                 kBindingMode = bit(27), kStatmode = bit(26), kFlowInfoExtended = bit(25), kTimestamp = bit(24),
                 kRfcs = bit(23), kBindKindA = bit(22), kPecs = bit(21), kBridgingPort = bit(20), kPce = bit(19),
                 kMirror = bit(16), kGpmt = bit(15), kFrameLength3 = bit(14), kIntmode = bit(10);
// A two-bit field at bits 9-8: interrupt queue 2 becomes 0x200 and the largest, 3, becomes 0x300.
constexpr ZV_U32 kInterruptShift = 8, kInterruptMask = 0x3u << kInterruptShift;
/* The input port's group filter: its scheme bits in the mode word (12 a
   scheme, 11 the dual one) and its fields in the prefix word (bits 28-16). */
constexpr ZV_U32 kGroupFilterScheme = bit(12) | bit(11);
// These bits share word 5 with the GPMT index in its low byte, so a modify of either one has to
// load the word first and keep the other.
constexpr ZV_U32 kGroupFilterFields = 0x1FFF0000u;

/* The buffer pool of a port's mirror queue node (a live queue node of class
   5; a weighted node's second pool, none for a hierarchical one), or NULL
   when the port does not mirror. */
const ZVI_npool *mirror_pool(ZV_handle qnode)
{
    // The class is tested before the registry lookup because the index of another kind of handle
    // would select an unrelated record. A zero or foreign handle therefore counts as not
    // mirroring, which is not an error.
    if (zvi::handle_class(qnode) != ZVI_HANDLE_QNODE)
        return nullptr;
    const ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(zvi::handle_chip(qnode), zvi::handle_index(qnode));
    // A record may be found for a node that is not in use; its pool pointers are not followed.
    if (!n || !(n->in_use & ZVI_QNODE_IN_USE))
        return nullptr;
    // The node's kind decides which member holds the pool. For a weighted node pool2 wins when
    // set, and the second slot of its body is the fallback, which may itself be NULL.
    switch (n->kind) {
    case ZVI_QNODE_KIND_IW_HIER:
        return nullptr;
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        return n->pool2 ? n->pool2 : n->body.weighted.slot[1];
    default:
        return n->pool;
    }
}

/* Where the generic words sit in the FIWT image (word index). */
constexpr ZV_U32 kWordPolicer = 1;   /* bytes 4-5 policer, 6-7 its action index */
// Word 2 holds the mode bits defined above. The shadow builds them here and a modify merges them
// under a mask instead of storing the word whole.
constexpr ZV_U32 kWordMode = 2;      /* byte 8 */
// Only the low half belongs to the PECS entry point; set_lo and the halfword update in the modify
// keep the upper half as it was.
constexpr ZV_U32 kWordPecs = 3;      /* bytes 14-15: the PECS entry point */
// The index sits in the upper half, so it is written with set_hi and read back with a shift by 16.
constexpr ZV_U32 kWordGlobal = 4;    /* bytes 16-17: the global-information index */
// The same word carries the input port's group filter in bits 28-16, which is why a modify treats
// it as one prefix word.
constexpr ZV_U32 kWordGpmt = 5;      /* byte 20, bits 7-0: the GPMT index */
// Nine words, the last ones of the entry. Flow information that does not fit here continues in the
// extension image.
constexpr ZV_U32 kWordSpecific = 7;  /* bytes 28-63: the flow information */
constexpr ZV_U32 kFlowInfoInEntry = ZVI_FLOW_AGG_SPECIFIC_MAX;

// The subtype field of a policer handle must have this value; other policer subtypes are refused
// by the check.
constexpr ZV_U32 kPolicerSubtypeV2 = 4;
constexpr ZV_U32 kGpmtSubtype = 8;
constexpr ZV_U32 kL2GroupSubtype = 3, kPceSubtype = 9;

// Replaces the upper halfword and keeps the lower one. Bits of v above 15 are dropped, so a full
// handle can be passed and just its low 16 bits land in the word: 0xABCD1234 stores 0x1234.
void set_hi(ZVI_fiwt_image &f, ZV_U32 w, ZV_U32 v) { f.w[w] = (f.w[w] & 0xFFFFu) | (v & 0xFFFFu) << 16; }
// The counterpart of set_hi: the lower halfword is replaced with the low 16 bits of v and the
// upper one stays.
void set_lo(ZVI_fiwt_image &f, ZV_U32 w, ZV_U32 v) { f.w[w] = (f.w[w] & 0xFFFF0000u) | (v & 0xFFFFu); }

// Copies n bytes into the image in big-endian order, starting at the top byte of first_word. Bytes
// of the last word beyond n keep what the image held, and n is not checked against the image's
// size, so the caller must bound it first.
void put_bytes(ZVI_fiwt_image &f, ZV_U32 first_word, const ZV_U8 *bytes, ZV_U32 n)
{
    for (ZV_U32 k = 0; k < n; k++) {
        ZV_U32 &w = f.w[first_word + k / 4];
        // Byte 0 goes to bits 31-24 and byte 3 to bits 7-0. For k = 5 the word is first_word + 1
        // and the shift is 16, its second byte.
        const ZV_U32 shift = 24 - 8 * (k % 4);
        w = (w & ~(0xFFu << shift)) | ZV_U32{bytes[k]} << shift;
    }
}

// Linear search, meant for the short literal lists of subtypes and drop modes below.
bool in(ZV_U32 v, std::initializer_list<ZV_U32> set)
{
    for (ZV_U32 s : set)
        if (v == s)
            return true;
    return false;
}

/* A transmit channel that can take generic traffic: fast, bound as plain,
   MCP or FMU tail drop, on an Ethernet, multi-class or link-aggregation device. */
bool txfunc_channel_ok(ZV_handle ch)
{
    // This test comes before the record lookup, so a channel that is not fast is refused whatever
    // its binding or device.
    if (!ZVI_ChannelIsFastByHandle(ch))
        return false;
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(ch), zvi::handle_index(ch));
    // The same three drop modes are the binding kinds that ZVI_IwGenericFiwtBinding can encode; a
    // mode added here needs a case there too.
    if (!r || !in(r->drop_mode, {ZVI_TX_DROP_PLAIN, ZVI_TX_DROP_MCP, ZVI_TX_DROP_FMU_TAILDROP}))
        return false;
    // Subtype numbers have meaning only within a device class: 18 is accepted in both classes, 10
    // just in the first and 60 just in the second. The class must therefore be decided first.
    const ZV_U32 cls = zvi::handle_class(r->device), sub = zvi::handle_subtype(r->device);
    if (cls == ZVI_HANDLE_DEVICE)
        return in(sub, {10, 11, 12, 13, 18, 19, 26});
    if (cls == ZVI_HANDLE_DEVICE_2)
        return in(sub, {17, 18, 60, 61});
    return false;
}

// Accepts three kinds of target: a shaping group or PCE object by class and subtype, and a
// transmit channel by the fuller test above. A zero handle gets no special treatment as "none"; it
// has to match one of them like any other.
ZV_status check_txfunc(ZV_handle t)
{
    const ZV_U32 cls = zvi::handle_class(t), sub = zvi::handle_subtype(t);
    const bool ok = (cls == ZVI_HANDLE_SHAPING_GROUP && sub == kL2GroupSubtype) ||
                    (cls == ZVI_HANDLE_PCE && sub == kPceSubtype) ||
                    (cls == ZVI_HANDLE_TX_CHANNEL && txfunc_channel_ok(t));
    return ok ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
}

/* The PECS entry of a handle given with the aggregation (checked before). */
const ZVI_gpe_pecs_entry *pecs_of(ZV_U32 chip, ZV_handle pecs)
{
    // A zero handle means no PECS and yields NULL, which the shadow reads as leaving the PECS bit
    // unset.
    return pecs ? ZVI_RegistryGpePecsEntry(chip, pecs) : nullptr;
}

// Asks the PECS's own service whether this flow information refers to global information. A
// missing entry, a missing service and a failed call all count as no; otherwise the first answer
// byte decides.
bool pecs_needs_global(const ZVI_gpe_pecs_entry *p, void *flow_info)
{
    // Zeroed beforehand so that a service which succeeds without writing an answer reads as no.
    ZV_U8 answer[4] = {};
    return p && p->service && p->service(ZV_PECS_OP_HAS_GLOBAL, flow_info, answer) == 0 && answer[0] != 0;
}

/* Steps 4, 5 of the modify's mode merge: the bits a command mask takes
   from the image. */
ZV_U32 merge_set(ZV_U32 c)
{
    // Bits outside the mask keep their value in the chip's mode word, while a bit inside it is
    // cleared when the image has it at 0. That is how a modify turns a feature off.
    ZV_U32 m = 0;
    // The five mode settings travel together under one command bit, so a caller changing one must
    // supply the other four as well.
    if (c & kCmdModes)
        m |= kErrPktMode | kStatmode | kTimestamp | kIntmode | kInterruptMask;
    if (c & kCmdRfcs)
        m |= kRfcs;
    // Naming no policer leaves these three bits at 0 in the image, so the merge removes the old
    // policer's action and frame-length setting along with the policer bit.
    if (c & kGenericCmdPolicer)
        m |= kPolicer | kPolicerAction | kFrameLength3;
    if (c & kCmdPecs)
        m |= kPecs;
    // A modify with GPMT handle 0, or on a chip without tables, clears the bit through this mask.
    if (c & kCmdGpmt)
        m |= kGpmt;
    // Everything derived from the input port is replaced as a group; otherwise the old port's
    // mirror or bridging bit would survive a move to another port.
    if (c & kCmdIwPort)
        m |= kMirror | kBridgingPort | kGroupFilterScheme;
    return m;
}

// Extracts the fields shared with other aggregation types, so common code can work without knowing
// the generic configuration's layout. It cannot fail and checks nothing; the checks come later.
ZV_status generic_common(const void *config, ZVI_common_fiwt *common)
{
    const auto &r = *static_cast<const ZV_iw_agg_generic *>(config);
    common->tag = r.tag;
    common->txfunc = r.txfunc;
    common->iw_port = r.iw_port;
    common->mtu = r.mtu;
    return ZV_OK;
}

// Decides which pool the new aggregation's index comes from. Selector 0, the first pool, is the
// one accepted value; 1 has its own error code, and larger values are reported as an invalid type.
ZV_status generic_index(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    // The two outputs are written just on success, so a refused selector leaves the caller's
    // values as they were.
    const auto &r = *static_cast<const ZV_iw_agg_generic *>(config);
    if (r.pool_selector == 1)
        return ZVI_ERROR(ZV_ERR_IW_GENERIC_FLOW_AGG_ILLEGAL_TYPE);
    if (r.pool_selector != 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_TYPE);
    *selector = 0;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

namespace {
/* The V2 policer the aggregation polices through, kept in its entry and the
   ledger: a policer is not deleted while an aggregation polices through it. */
ZV_status policed_by(ZV_U32 chip, ZV_handle aggregation, ZVI_iw_flow_agg_entry &e, ZV_handle policer)
{
    // The stored name in e.generic.policer is what the ledger works on. Both create and modify
    // call this after the shadow and before the chip gets the policer word, so a refusal stops the
    // entry from pointing at that policer.
    return zvi::iw::names::store(ZVI_SITE, chip, zvi::names::of_handle(aggregation), e.generic.policer, policer,
                                 ZVI_HANDLE_POLICER, ZV_ERR_IW_POLICER_INVALID_HANDLE);
}
} // namespace

// Fills a new entry in order: look up host entry and FIWT address, check, build the image, record
// the policer, find the extension entry, write the chip, then bind the output. Refusals up to the
// extension lookup come before this function's own chip writes. The image goes out as it stands,
// so words the shadow does not set must already hold what the caller wants in the entry.
ZV_status ZVI_IwGenericFlowAggregationCreate(ZV_U32 chip, ZV_handle *aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                         ZVI_fiwt_image *, void *config, ZVI_common_fiwt *, ZV_U32 binding_command, ZV_U32 command)
{
    const auto *r = static_cast<const ZV_iw_agg_generic *>(config);
    const ZV_handle h = *aggregation;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // Must precede the shadow, which uses the policer module's functions without testing them
    // again.
    if (ZV_status s = ZVI_IwGenericFlowAggregationCheckParams(chip, r, binding_command, command); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwGenericSpecificShadow(kType, chip, binding_command, command, r, fiwt, ext, e);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = policed_by(chip, h, *e, r->policer); ZV_ERROR_P(s))
        return s;
    uintptr_t ext_entry = 0;
    // The shadow sets this bit when the flow information overflows into ext. The extension address
    // is fetched here, before the first write, so that a missing table is reported while the entry
    // is still untouched.
    if (fiwt->w[kWordMode] & kFlowInfoExtended) {
        ext_entry = ZVI_RegistryGetDpsExtFiwt(h);
        if (!ext_entry)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    }
    // Reset to "no binding" before the binding step at the end.
    e->binding = -1;
    e->type = kType;
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->tag = r->tag;
    // Host copy of the mode word just built; the modify refreshes it after each merge.
    e->fiwt_mode = fiwt->w[kWordMode];
    // Later changes reach the generic modify through this pointer. The NULL delete callback means
    // the type registers no delete step of its own.
    e->modify_cb = ZVI_IwGenericFlowAggregationModify;
    e->delete_cb = nullptr;
    /* Words 1-5, type_mode and the flow information: the output word and
       the drop threshold (the halfword after type_mode) are not the
       create's to write. */
    for (ZV_U32 w = kWordPolicer; w <= kWordGpmt; w++)
        zvl_be_store32(entry + 4 * w, fiwt->w[w]);
    // A field update instead of a whole-word store, since the other halfword of word 6 belongs to
    // someone else.
    gfw::Word6::type_mode.update(entry, gfw::Word6::type_mode.get(fiwt->w));
    for (ZV_U32 k = 0; k < kFlowInfoInEntry / 4; k++)
        gfw::Specific::store(entry, k, fiwt->w[kWordSpecific + k]);
    // Set only when the extended bit is set, so an aggregation with short flow information leaves
    // its extension entry alone.
    if (ext_entry) {
        ZV_U8 bytes[64];
        // The image holds words in host order; this unpacks them into 16 big-endian words' worth
        // of bytes, most significant first. Word 0x01020304 becomes 01 02 03 04.
        for (ZV_U32 k = 0; k < 64; k++)
            bytes[k] = static_cast<ZV_U8>(ext->w[k / 4] >> (24 - 8 * (k % 4)));
        ZVI_IwFlowAggregationExtWrite(ext_entry, bytes, 64);
    }
    // Runs after the entry's own words are written, and its status is the result of the create.
    return ZVI_IwFiwtBindingCreate(h, r->txfunc, kType, chip);
}

} // namespace

extern "C" {

// The positional order is the interface: common fields, index choice, create, and no function in
// the last place.
const ZVI_flow_agg_type_ops ZVI_IwGenericFlowAggOps = {generic_common, generic_index, ZVI_IwGenericFlowAggregationCreate, nullptr};

// Validates the field groups selected by c and ignores the rest, so a partial modify may leave the
// other fields unset. It writes nothing; the first fault found decides the error code. The shadow
// depends on it for a usable policer module and for in-range mode values.
ZV_status ZVI_IwGenericFlowAggregationCheckParams(ZV_U32 chip, const ZV_iw_agg_generic *config, ZV_U32,
                                                  ZV_U32 c)
{
    const ZV_iw_agg_generic &r = *config;
    if (c & kCmdModes) {
        if (r.err_pkt_mode > 1)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_ERR_PKT_MODE);
        // The queue number has two bits in the mode word; a 4 would be masked to 0 there and
        // silently pick another queue.
        if (r.interruptqueue > 3)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_IRQT);
        if (r.intmode > 1)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_INTMODE);
        if (r.statmode > 1)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_STAT_MODE);
        // Zero is the one value allowed, so the timestamp bit a create or modify builds for this
        // type stays 0.
        if (r.timestamp_mode != 0)
            return ZVI_ERROR(ZV_ERR_IW_GENERIC_FLOW_AGG_ILLEGAL_TIME_STAMP_MODE);
    }
    if ((c & kCmdRfcs) && r.rfcs > 1)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_RFCS);
    // Policer 0 means "none" and skips the module tests, so it works on a chip that has no policer
    // module.
    if ((c & kGenericCmdPolicer) && r.policer) {
        const ZVI_policer_module *m = zvi::find<zvi::slot::Policer>(chip);
        if (!m)
            return ZVI_ERROR(ZV_ERR_POLICER_REGISTRY_UNDEFINED);
        // Both functions are called unconditionally by the shadow once a policer is given, so both
        // must exist.
        if (!m->action_get || !m->frame_length_correction)
            return ZVI_ERROR(ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED);
        if (zvi::handle_class(r.policer) != ZVI_HANDLE_POLICER)
            return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
        if (zvi::handle_subtype(r.policer) != kPolicerSubtypeV2)
            return ZVI_ERROR(ZV_ERR_IW_GENERIC_FLOW_AGG_NOT_V2_POLICER);
        /* the aggregation names it from now on (policed_by) */
        if (!zvi::iw::names::live(r.policer))
            return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
    }
    // A zero handle is valid and removes the PECS; a nonzero one must pass the GPE handle check.
    if ((c & kCmdPecs) && r.pecs && ZV_ERROR_P(ZVI_GpeHandleCheck(chip, r.pecs)))
        return ZVI_ERROR(ZV_ERR_GPE_PECS_INVALID_HANDLE);
    if ((c & kCmdGlobalInfo) && r.pecs_global_info && ZV_ERROR_P(ZVI_GpeHandleCheck(chip, r.pecs_global_info)))
        return ZVI_ERROR(ZV_ERR_GPE_PECS_GLOBAL_INFO_INVALID_HANDLE);
    // The target's own error code is passed on unchanged.
    if (c & kCmdTxfunc)
        if (ZV_status s = check_txfunc(r.txfunc); ZV_ERROR_P(s))
            return s;
    if (c & kCmdIwPort) {
        // The class comes first because the index is then used to look up a port entry.
        if (zvi::handle_class(r.iw_port) != ZVI_HANDLE_IW_PORT)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
        const ZVI_iw_port_entry *p = ZVI_RegistryIwPort(chip, zvi::handle_index(r.iw_port));
        // The port must be in state 1 and attached to an IW system: the shadow takes the bridging
        // bit from that system's subtype.
        if (!p || p->state != 1 || zvi::handle_class(p->system) != ZVI_HANDLE_IW_SYSTEM)
            return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    return ZV_OK;
}

// Builds the generic words in the host images and records handles in the registry entry, without
// writing the FIWT. The PECS group is handled before global information because the second depends
// on what the first finds. An error can leave the images and the entry partly updated, so callers
// must stop without using the images.
ZV_status ZVI_IwGenericSpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32, ZV_U32 c, const ZV_iw_agg_generic *config,
                                      ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext, ZVI_iw_flow_agg_entry *entry)
{
    const ZV_iw_agg_generic &r = *config;
    ZVI_fiwt_image &f = *fiwt;
    // A reference into the image, so each |= below changes word 2 directly. The modify zeroes this
    // word beforehand; a create keeps bits the caller has put there.
    ZV_U32 &mode = f.w[kWordMode];
    if ((c & kGenericCmdPolicer) && r.policer) {
        // The module and its two functions were verified by the parameter check under the same
        // command bit, hence no NULL test.
        const ZVI_policer_module *m = zvi::find<zvi::slot::Policer>(chip);
        mode |= kPolicer;
        entry->policer = r.policer;
        set_hi(f, kWordPolicer, r.policer);
        // An action is optional: with none, the lower halfword and the action bit stay as they are
        // in the image.
        if (const ZV_handle action = m->action_get(r.policer)) {
            set_lo(f, kWordPolicer, action);
            mode |= kPolicerAction;
        }
        ZV_U8 length_mode = 0;
        // A failed query is tolerated and treated like any mode other than 3: the bit is simply
        // not set.
        if (!ZV_ERROR_P(m->frame_length_correction(r.policer, &length_mode)) && length_mode == 3)
            mode |= kFrameLength3;
    }
    /* Whether the PECS needs global information is what the last PECS
       change found: a change of the global-information handle alone is
       checked against it. */
    bool needs_global = entry->generic.pecs_needs_global != 0;
    if (c & kCmdPecs) {
        const ZVI_gpe_pecs_entry *p = pecs_of(chip, r.pecs);
        entry->generic.pecs = r.pecs;
        // The stored answer belongs to the old PECS. It is dropped here so that removing the PECS,
        // or giving one without flow information, ends the need for global information.
        needs_global = false;
        if (p) {
            mode |= kPecs;
            set_lo(f, kWordPecs, p->entry_point);
            // Without a service or without flow information there is nothing to convert, and the
            // PECS runs with the image's existing flow words.
            if (p->service && r.pecs_flow_info) {
                needs_global = pecs_needs_global(p, r.pecs_flow_info);
                ZV_pecs_converted cv{};
                // The conversion also fails if the service reports a length without a buffer,
                // which would make the copy below read through NULL. Length 0 without a buffer is
                // fine.
                if (p->service(ZV_PECS_OP_FLOW_INFO, r.pecs_flow_info, &cv) != 0 || (cv.length && !cv.bytes))
                    return ZVI_ERROR(ZV_ERR_IW_GENERIC_FLOW_AGG_PECS_FLOW_INFO_CONVERT_ERR);
                // Must precede the copies, since put_bytes does not bound its writes.
                if (cv.length > ZV_IW_GENERIC_FLOW_INFO_MAX)
                    return ZVI_ERROR(ZV_ERR_IW_GENERIC_FLOW_AGG_INVALID_PECS_FLOW_INFO_SIZE);
                // Splits the converted bytes between entry and extension. With the 36 bytes of
                // words 7-15, a 50-byte result puts 36 in the entry and 14 in the extension; 36 or
                // fewer leave the extension unused.
                const ZV_U32 head = cv.length < kFlowInfoInEntry ? cv.length : kFlowInfoInEntry;
                put_bytes(f, kWordSpecific, cv.bytes, head);
                if (cv.length > kFlowInfoInEntry) {
                    mode |= kFlowInfoExtended;
                    put_bytes(*ext, 0, cv.bytes + head, cv.length - head);
                }
            }
        }
        // Kept for a later modify that changes the global-information handle without naming the
        // PECS.
        entry->generic.pecs_needs_global = needs_global ? 1 : 0;
    }
    if (c & kCmdGlobalInfo) {
        entry->generic.pecs_global_info = r.pecs_global_info;
        // Under the PECS found above or remembered from earlier, a missing handle is refused if
        // the flow information refers to global data.
        if (needs_global && !r.pecs_global_info)
            return ZVI_ERROR(ZV_ERR_IW_GENERIC_FLOW_AGG_PECS_GLOBAL_INFO_HANDLE_MISSING);
        // When the PECS needs none, 0xFFFF is written even if a handle was given. Otherwise the
        // handle's low 16 bits are the index: 0x...0012 stores 0x0012 in the upper half.
        set_hi(f, kWordGlobal, needs_global ? (r.pecs_global_info & 0xFFFF) : 0xFFFF);
    }
    if (c & kCmdIwPort) {
        entry->iw_port = r.iw_port;
        // Used with NULL tests below, so a port without an entry yields neither a mirror nor a
        // bridging bit.
        const ZVI_iw_port_entry *p = ZVI_RegistryIwPort(chip, zvi::handle_index(r.iw_port));
        /* A mirroring port copies the aggregation's frames to its mirror
           queue node: its buffers must hold a frame of the MTU. */
        if (const ZVI_npool *pool = p ? mirror_pool(p->mirror_qnode) : nullptr) {
            // A pool of 1024-byte buffers is refused for an MTU of 1500, while equal sizes pass.
            // r.mtu is read even if the command has no MTU bit, so whoever changes the port must
            // also supply the MTU in force.
            if (pool->entry_size < r.mtu)
                return ZVI_ERROR(ZV_ERR_IW_MIRROR_QNODE_BUFFER_SIZE_IS_TOO_SMALL);
            mode |= kMirror;
        }
        const ZV_U32 system_type = p ? zvi::handle_subtype(p->system) : 0;
        // Subtypes 1 and 2 are the system types that count as bridging here; a port of another
        // type leaves the bit at 0.
        if (system_type == 1 || system_type == 2)
            mode |= kBridgingPort;
        // Adds the port's filter to the image's existing bits. The modify therefore clears the old
        // filter fields before calling the shadow.
        if (ZV_status s = ZVI_IwFlowAggIwPortGroupFilterSet(type, r.iw_port, fiwt); ZV_ERROR_P(s))
            return s;
    }
    // Cleared before it is set, so the result does not depend on what the caller's image held.
    if (c & kCmdRfcs)
        mode = (mode & ~kRfcs) | ((r.rfcs & 1) ? kRfcs : 0);
    if (c & kCmdModes) {
        // All five fields are cleared first because the next statement merely ORs; an old queue of
        // 1 with a new one of 2 would otherwise read as 3.
        mode &= ~(kErrPktMode | kStatmode | kTimestamp | kIntmode | kInterruptMask);
        mode |= (r.err_pkt_mode ? kErrPktMode : 0) | (r.statmode ? kStatmode : 0) |
                (r.timestamp_mode ? kTimestamp : 0) | (r.intmode ? kIntmode : 0) |
                (ZV_U32{r.interruptqueue} << kInterruptShift & kInterruptMask);
    }
    // On a chip without enabled tables a GPMT handle is ignored rather than refused, and handle 0
    // means no map. In both cases the bit stays unset.
    if ((c & kCmdGpmt) && r.gpmt && ZVI_IwGenericPriorityMapIsEnable(chip)) {
        const ZVI_iw_gpmt_resources *g = ZVI_IwGenericPriorityMapResourcesGet(chip);
        // Class, subtype and chip must match, and the low 16 bits must be below the number of
        // tables: with 16 tables, index 15 passes and 16 is refused.
        if (zvi::handle_class(r.gpmt) != ZVI_HANDLE_IW_OBJECT || zvi::handle_subtype(r.gpmt) != kGpmtSubtype ||
            zvi::handle_chip(r.gpmt) != chip || !g || (r.gpmt & 0xFFFF) >= g->tables)
            return ZVI_ERROR(ZV_ERR_IW_GPMT_INVALID_HANDLE);
        // Just the low byte is replaced, which leaves the group filter placed in this word above
        // intact.
        f.w[kWordGpmt] = (f.w[kWordGpmt] & ~0xFFu) | (r.gpmt & 0xFF);
        mode |= kGpmt;
    }
    return ZV_OK;
}

// Translates the output target into the binding bits of a mode word. A command without the
// transmit bit succeeds and changes nothing. Errors can come after bit 27 has been changed, so
// *mode must not be used when this fails.
ZV_status ZVI_IwGenericFiwtBinding(ZV_handle target, ZV_U32 binding_mode, ZV_U32 *mode, ZV_U32 *output,
                                   ZV_U32, ZV_U32 command)
{
    if (!(command & kCmdTxfunc))
        return ZV_OK;
    *mode = (*mode & ~kBindingMode) | (binding_mode & kBindingMode);
    // Holds the FMU block's binding type or the channel's drop mode; both use the same numbering,
    // so one switch at the end encodes either.
    ZV_U8 kind = 0;
    switch (zvi::handle_class(target)) {
    case ZVI_HANDLE_SHAPING_GROUP:
        // For a shaping group, bit 27 keeps the value taken from binding_mode above.
        if (ZV_status s = ZVI_FmuL2BlockBindingTypeGet(target, &kind); ZV_ERROR_P(s))
            return s;
        break;
    case ZVI_HANDLE_TX_CHANNEL: {
        // The record supplies the drop mode; without one there is no kind to encode.
        const ZVI_channel_record *r =
            zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(target), zvi::handle_index(target));
        if (!r)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        *mode &= ~kBindingMode;
        // A channel clears bit 27 just before this, whatever the caller passed as binding mode.
        kind = r->drop_mode;
        break;
    }
    case ZVI_HANDLE_PCE:
        (void)output;
        return ZVI_ERROR(ZV_ERR_PCE_OBJECT_NOT_FOUND); /* no PCE module offers the binding */
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    // The kind is a pair of bits of which at most one may be set: MCP sets bit 22, FMU tail drop
    // sets bit 28 and plain sets neither. The opposite bit is cleared explicitly because *mode may
    // still describe an earlier target.
    switch (kind) {
    case ZVI_TX_DROP_MCP:
        *mode = (*mode | kBindKindA) & ~kBindKindB;
        return ZV_OK;
    case ZVI_TX_DROP_FMU_TAILDROP:
        *mode = (*mode | kBindKindB) & ~kBindKindA;
        return ZV_OK;
    case ZVI_TX_DROP_PLAIN:
        *mode &= ~(kBindKindA | kBindKindB);
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_BAD_TX_BINDING_TYPE);
    }
}

// Applies the parts of the configuration chosen by c to a live aggregation. Shared fields go first
// through the common modify, then the shadow rebuilds the generic words in the image, and finally
// each changed group is written, the mode word last. Fields outside the command keep what the chip
// holds, which is why some words are loaded or merged rather than stored.
ZV_status ZVI_IwGenericFlowAggregationModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                             ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                             ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 c)
{
    const auto *r = static_cast<const ZV_iw_agg_generic *>(config);
    // Unlike the create, this demands an aggregation already in use.
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (ZV_status s = ZVI_IwGenericFlowAggregationCheckParams(chip, r, binding_command, c); ZV_ERROR_P(s))
        return s;
    // The command is reduced to the four bits the common code handles here; the generic bits are
    // dealt with below.
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command,
                                                c & (kGenericCmdTag | kGenericCmdMtu | kCmdTxfunc | kCmdIwPort));
        ZV_ERROR_P(s))
        return s;
    /* The prefix word holds the GPMT index and the input port's group
       filter: a new port's filter replaces the old one's, never joins it. */
    const bool prefix = (c & (kCmdGpmt | kCmdIwPort)) != 0;
    // Loads the live word because the GPMT index and the group filter can change separately;
    // starting from the image would wipe the one not named by the command.
    if (prefix)
        fiwt->w[kWordGpmt] = gfw::PrefixWord::load(entry);
    if (c & kCmdIwPort)
        fiwt->w[kWordGpmt] &= ~kGroupFilterFields;
    // Starts empty so that, after the shadow, the word holds just the new settings; the merge at
    // the end supplies the others from the chip.
    fiwt->w[kWordMode] = 0;
    if (ZV_status s = ZVI_IwGenericSpecificShadow(kType, chip, binding_command, c, r, fiwt, ext, e); ZV_ERROR_P(s))
        return s;
    const ZVI_fiwt_image &f = *fiwt;
    // Collected now but applied last. The PECS branch can still add the extended bit to it.
    ZV_U32 m = merge_set(c);
    if (c & kGenericCmdPolicer) {
        // The new policer is recorded before the entry refers to it.
        if (ZV_status s = policed_by(chip, aggregation, *e, r->policer); ZV_ERROR_P(s))
            return s;
        gfw::Word1::store(entry, f.w[kWordPolicer]);
    }
    if (c & kCmdPecs) {
        uintptr_t ext_entry = 0;
        // The extension entry is looked up before the aggregation is disabled, so that a missing
        // table does not leave it stopped.
        if (f.w[kWordMode] & kFlowInfoExtended) {
            ext_entry = ZVI_RegistryGetDpsExtFiwt(aggregation);
            if (!ext_entry)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
            m |= kFlowInfoExtended;
        }
        // The entry point and up to 100 bytes of flow information take many separate writes;
        // disabling keeps traffic from running a PECS on a half-changed set.
        if (ZV_status s = ZVI_IwFlowAggDisable(aggregation, e->state, entry); ZV_ERROR_P(s))
            return s;
        gfw::Word3::type_specific.update(entry, f.w[kWordPecs] & 0xFFFF);
        // All nine words are stored, even for shorter flow information, so the tail is whatever
        // the caller's image held.
        for (ZV_U32 k = 0; k < 9; k++)
            gfw::Specific::store(entry, k, f.w[kWordSpecific + k]);
        if (ext_entry) {
            ZV_U8 bytes[64];
            for (ZV_U32 k = 0; k < 64; k++)
                bytes[k] = static_cast<ZV_U8>(ext->w[k / 4] >> (24 - 8 * (k % 4)));
            ZVI_IwFlowAggregationExtWrite(ext_entry, bytes, 64);
        }
        // Nothing between the disable and this call returns early, so each successful disable is
        // followed by an enable attempt.
        if (ZV_status s = ZVI_IwFlowAggEnable(aggregation, e->state, entry); ZV_ERROR_P(s))
            return s;
    }
    // The index lives in the upper half of the image word and is shifted down before the field
    // update, which leaves the rest of word 4 alone.
    if (c & kCmdGlobalInfo)
        gfw::Word4::system_flags.update(entry, f.w[kWordGlobal] >> 16);
    if (prefix)
        gfw::PrefixWord::store(entry, f.w[kWordGpmt]);
    // Chip bits outside m survive and bits inside it come from the image. With m = 0x00800000 for
    // RFCS, a chip word of 0x80000400 and RFCS on give 0x80800400; with RFCS off the word stays
    // 0x80000400.
    const ZV_U32 mode = (gfw::Mode::load(entry) & ~m) | (f.w[kWordMode] & m);
    gfw::Mode::store(entry, mode);
    // The host copy must match what was just stored, as it did after the create.
    e->fiwt_mode = mode;
    return ZV_OK;
}

// Extends narrow hardware counters to 64 bits in the caller's structure, which must hold the
// previous result. One wrap between two calls is detected; two or more cannot be told from one, so
// it has to be called often enough.
ZV_status ZVI_IwGenericFlowAggregationStatistics(uintptr_t fiwst, uintptr_t gt, ZV_iw_generic_flow_stats *s)
{
    // Describes where one counter lives: which of the two entries, its byte offset, and whether it
    // is 32 or 16 bits wide.
    struct Source {
        bool gt;
        ZV_U32 offset;
        bool wide;
    };
    // Row k feeds counter[k], so the order of the rows is part of the public layout and must not
    // be sorted by offset.
    static constexpr Source kSources[13] = {
        {true, 0, true},   {false, 8, false},  {false, 0, true},   {true, 4, true},    {false, 10, false},
        {false, 4, true},  {false, 16, true},  {false, 20, true},  {false, 24, false}, {false, 26, false},
        {false, 28, false}, {false, 30, false}, {false, 12, false},
    };
    for (ZV_U32 k = 0; k < 13; k++) {
        const Source &src = kSources[k];
        const uintptr_t at = (src.gt ? gt : fiwst) + src.offset;
        // Each total is kept as two words, high first, and joined here for the arithmetic.
        uint64_t v = (uint64_t{s->counter[k][0]} << 32) | s->counter[k][1];
        if (src.wide) {
            const ZV_U32 chip_value = zvl_be_load32(at);
            // A hardware value below the stored low word means it has wrapped. A stored
            // 0x1FFFFFFF0 with a reading of 0x10 becomes 0x200000010.
            if (chip_value < static_cast<ZV_U32>(v))
                v += uint64_t{1} << 32;
            v = (v & ~uint64_t{0xFFFFFFFFu}) | chip_value;
        } else {
            const ZV_U16 chip_value = zvl_be_load16(at);
            // The same rule at 16 bits: a stored 0x1FFF0 with a reading of 5 gains 0x10000 and
            // becomes 0x20005. An equal reading is taken as no change.
            if (chip_value < static_cast<ZV_U16>(v))
                v += 0x10000;
            v = (v & ~uint64_t{0xFFFF}) | chip_value;
        }
        s->counter[k][0] = static_cast<ZV_U32>(v >> 32);
        s->counter[k][1] = static_cast<ZV_U32>(v);
    }
    return ZV_OK;
}

} // extern "C"
