/*
 * Host-queue (type 6), inter-system (type 18) and deny (index 15)
 * aggregations, and the type operations of the types the core serves.
 *
 * Invariants:
 *  1. A host-queue aggregation with a fixed index (hq_index 0-31) is never
 *     deleted; one with a violation slot (hq_index 0x81-0x86) holds its slot
 *     (the word at FIWT base - 4 x slot: its index, 2 when free) from its
 *     create to its delete, and a create that fails gives the slot back.
 *  2. Nothing is written to the FIWT before every check of the creator
 *     passed; the binding runs last.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow_aggregation"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_generic_agg.h"
#include "iw/core/zvi_iw_flow_aggregation.h"

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "iw/core/zvi_iw_port_group_filter.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

using namespace zvi::fiwt;

/* The NAT monitor queue the create made for the aggregation goes back with
   it (a refused create, a delete). */
void monitor_queue_release(ZV_handle aggregation, ZVI_iw_flow_agg_entry &e)
{
    // A queue word of 0 means the create made no monitor queue, so no module is called. The status
    // of the module call is dropped on purpose: both callers are already on their way out and have
    // their own result to return.
    if (const ZV_U32 queue = e.monitor_words[0]; queue != 0)
        (void)zvi::for_each_module<&ZVI_service_ops::iw_nat_monitor_queue_delete>([&](auto fn) {
            fn(aggregation, queue);
            return false;
        });
    // Clearing both words makes a second release of the same record do nothing, since the test
    // above reads word 0.
    e.monitor_words[0] = e.monitor_words[1] = 0;
}

// Bit 24 of word 15, set beside the next-hop value the routing module returns.
constexpr ZV_U32 kNextHopValid = 0x1000000;
constexpr ZV_U32 kHqIndexMask = 0x7F;
// System handle subtypes that an inter-system aggregation may feed; inter_system_index refuses
// others.
constexpr ZV_U32 kBridgingTypes[] = {1, 2};

/* Host-queue flags (entry hq_flags) of each hq_mode. */
constexpr ZV_U32 hq_flags_of(ZV_U8 mode)
{
    // Mode 5 is the only one that sets two bits, 18 and 21, giving 0x240000. A mode without a case
    // here is not refused; it gives no flags.
    switch (mode) {
    case 2: return 1u << 18;
    case 4: return 1u << 19;
    case 5: return 1u << 18 | 1u << 21;
    default: return 0;
    }
}

/* Host address of violation slot `slot` (1-6), 0 without a FIWT. */
uintptr_t hq_slot(ZV_U32 chip, ZV_U32 slot)
{
    // The slots are 32-bit words just below entry 0 and grow downwards: slot 1 is at base - 4,
    // slot 6 at base - 24.
    const uintptr_t base = ZVI_IwFiwtEntryAddress(chip, 0);
    return base ? base - 4 * uintptr_t{slot} : 0;
}

// Accepts 0x81-0x86, which become slots 1-6 once 0x80 is subtracted. 0x80 itself would be slot 0,
// the first word of entry 0, so the lower bound is exclusive.
bool violation_index(ZV_U8 hq_index) { return hq_index > ZV_IW_AGG_HQ_INDEX_VIOLATION && hq_index <= 0x86; }

ZV_status hq_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_hq *>(config);
    ZVI_CommonFiwtShared(r, c);
    c->iw_port = r.iw_port;
    c->policer_enable = r.policer_enable;
    return ZV_OK;
}

/* Bit 7 set: from the selector's pool (the creator checks the violation
   values); clear: the fixed first-pool index of that number. */
ZV_status hq_index(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    // With hq_index 5 the aggregation gets index 5 reserved; with 0x83 bit 7 is set, so no index
    // is reserved and the slot number is used later, in ZVI_IwHqFlowAggCreate.
    const auto &r = *static_cast<const ZV_iw_agg_hq *>(config);
    *selector = r.pool_selector;
    *reserved = (r.hq_index & ZV_IW_AGG_HQ_INDEX_VIOLATION) ? ZVI_FLOW_AGG_NOT_RESERVED : r.hq_index & kHqIndexMask;
    return ZV_OK;
}

// Adapter from the common creator's signature to the host-queue one. The handle goes on by value,
// so the type's create cannot change the index that was chosen.
ZV_status hq_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *enhanced,
                    void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwHqFlowAggCreate(chip, *h, fiwt, enhanced, config, command);
}

ZV_status inter_system_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_inter_system *>(config);
    c->tag = r.tag;
    c->txfunc = r.txfunc;
    c->iw_port = r.iw_port;
    c->interruptqueue = r.interruptqueue;
    c->intmode = r.intmode;
    c->statmode = r.statmode;
    c->policer_enable = r.policer_enable;
    // The policer configuration is taken over only in private mode; in other modes the field of *c
    // keeps what the caller put there.
    if (r.policer_enable == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
        c->policer_config = r.policer_config;
    c->ov_pool_mode = r.ov_pool_mode;
    return ZV_OK;
}

/* First pool, into a bridging system only (checked before any index). */
ZV_status inter_system_index(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    const auto &r = *static_cast<const ZV_iw_agg_inter_system *>(config);
    const ZV_U32 sub = zvi::handle_subtype(r.txfunc);
    if (zvi::handle_class(r.txfunc) != ZVI_HANDLE_IW_SYSTEM || (sub != kBridgingTypes[0] && sub != kBridgingTypes[1]))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *selector = 0;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

ZV_status inter_system_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                              ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwInterSystemFlowAggCreate(chip, *h, fiwt, enhanced, config, command);
}

// Declared ahead of their bodies because the kGtp table below needs their addresses.
ZV_status gtp_common(const void *config, ZVI_common_fiwt *c);
ZV_status gtp_index(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved);
ZV_status gtp_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *enhanced,
                     void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command);

// The tables are filled by position: common fields, index choice, create. A change to the member
// order of ZVI_flow_agg_type_ops must be made here too.
constexpr ZVI_flow_agg_type_ops kHostQueue{hq_common, hq_index, hq_create, nullptr};
constexpr ZVI_flow_agg_type_ops kInterSystem{inter_system_common, inter_system_index, inter_system_create,
                                              nullptr};
constexpr ZVI_flow_agg_type_ops kGtp{gtp_common, gtp_index, gtp_create, nullptr};

ZV_status gtp_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_gtp *>(config);
    ZVI_CommonFiwtShared(r, c);
    c->prefix_mode = r.prefix_mode;
    c->err_pkt_mode = r.err_pkt_mode;
    c->prefix_length = r.prefix_length;
    // The length is the size of the whole array, not the number of bytes in use, and the loop
    // copies that many, so the specific array of ZVI_common_fiwt must be at least as large as the
    // one in ZV_iw_agg_gtp.
    c->specific_length = sizeof r.specific;
    for (ZV_U32 k = 0; k < sizeof r.specific; k++)
        c->specific[k] = r.specific[k];
    c->policer_enable = r.policer_enable;
    if (r.policer_enable == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
        c->policer_config = r.policer_config;
    c->iw_port = r.iw_port;
    return ZV_OK;
}

ZV_status gtp_index(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    *selector = static_cast<const ZV_iw_agg_gtp *>(config)->pool_selector;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

ZV_status gtp_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *enhanced,
                     void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwGtpFlowAggCreate(chip, *h, fiwt, enhanced, config, command);
}

/* Gives a violation slot back when the create that took it fails. */
class SlotHold {
public:
    SlotHold() = default;
    // Not copyable: two holders of one slot would both write it free, the second perhaps after a
    // new owner took it.
    SlotHold(const SlotHold &) = delete;
    SlotHold &operator=(const SlotHold &) = delete;
    // Runs on each return of the create after the slot was taken, so the error paths there need no
    // release of their own.
    ~SlotHold()
    {
        if (slot_)
            zvl_be_store32(slot_, ZVI_FLOW_AGG_HQ_SLOT_FREE);
    }
    void take(uintptr_t slot, ZV_U32 index)
    {
        zvl_be_store32(slot, index);
        slot_ = slot;
    }
    // Forgets the address without touching the word, so the index stays in the slot until the
    // delete.
    void keep() { slot_ = 0; }

private:
    uintptr_t slot_ = 0;
};

} // namespace

extern "C" {

// Gives the operations table of a type, or nullptr for a type that is not served here, which the
// caller has to test. The tables are constants, so the pointer stays valid.
const ZVI_flow_agg_type_ops *ZVI_IwCoreFlowAggType(ZV_U32 type)
{
    switch (type) {
    case ZVI_FLOW_AGG_TYPE_HOST_QUEUE: return &kHostQueue;
    case ZVI_FLOW_AGG_TYPE_GTP: return &kGtp;
    case ZVI_FLOW_AGG_TYPE_INTER_SYSTEM: return &kInterSystem;
    case ZVI_FLOW_AGG_TYPE_GENERIC: return &ZVI_IwGenericFlowAggOps;
    case ZVI_FLOW_AGG_TYPE_INTSW: return &ZVI_IwIntswFlowAggOps;
    default: return nullptr;
    }
}

// Fills the host record, takes a violation slot if one is asked for, completes the image in host
// memory, writes it to the FIWT and binds last. The steps that can fail on the configuration come
// before the write.
ZV_status ZVI_IwHqFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *enhanced,
                                void *config, ZV_U32 /*command*/)
{
    (void)enhanced;
    const auto &r = *static_cast<const ZV_iw_agg_hq *>(config);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const ZV_U32 index = zvi::handle_index(aggregation);
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->type = ZVI_FLOW_AGG_TYPE_HOST_QUEUE;
    e->binding = -1;
    e->fbp_drop_threshold = r.fbp_drop_threshold;
    e->tag = r.tag;
    e->iw_port = r.iw_port;
    e->hq_index = r.hq_index;
    // The record carries its own callbacks: the modify refuses every call, the delete gives back
    // the slot and the monitor queue.
    e->modify_cb = ZVI_IwHqFlowAggModify;
    e->delete_cb = ZVI_IwHqFlowAggDelete;

    switch (zvi::handle_class(r.txfunc)) {
    case ZVI_HANDLE_DEVICE:
    case ZVI_HANDLE_PRIORITY_QUEUE:
    case ZVI_HANDLE_MULTI_QUEUE:
    case ZVI_HANDLE_IW_FLOW_AGG:
    case ZVI_HANDLE_IW_SYSTEM:
        Mode::hq_txfunc.set(fiwt->w, 1);
        break;
    default:
        break;
    }
    // Declared before the checks so that its destructor covers each later return.
    SlotHold slot;
    // Fixed indices (bit 7 clear) and the pool value skip this block. Whatever remains must be
    // 0x81-0x86 on a flow aggregation handle.
    if ((r.hq_index & ZV_IW_AGG_HQ_INDEX_VIOLATION) && r.hq_index != ZV_IW_AGG_HQ_INDEX_POOL) {
        if (zvi::handle_class(aggregation) != ZVI_HANDLE_IW_FLOW_AGG || !violation_index(r.hq_index))
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_HQ_VIOLATION_CONFIG);
        // For hq_index 0x83 this is slot 3, the word at base - 12. It is tested before it is
        // taken, so a refused second create leaves the first owner's index in place.
        const uintptr_t word = hq_slot(chip, r.hq_index - ZV_IW_AGG_HQ_INDEX_VIOLATION);
        if (zvl_be_load32(word) != ZVI_FLOW_AGG_HQ_SLOT_FREE)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_HQ_VIOLATION_ALREADY_CREATED);
        slot.take(word, index);
    }
    Mode::hq_option_a.set(fiwt->w, r.hq_option_a & 1);
    Mode::hq_option_b.set(fiwt->w, r.hq_option_b & 1);
    Mode::hq_option_c.set(fiwt->w, r.hq_option_c & 1);
    Mode::hq_option_d.set(fiwt->w, r.hq_option_d & 1);
    e->hq_flags = hq_flags_of(r.hq_mode);
    if (r.policer_enable == ZV_IW_FLOW_AGG_POLICER_EXTERNAL)
        Word1::hi.set(fiwt->w, r.external_policer & 0xFFFF);
    if (r.hq_option_b == 1) {
        if (zvi::handle_subtype(r.next_hop) != 0)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        ZV_U32 hop = 0;
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_routing_next_hop>(
                zvi::raising(ZVI_SITE, ZV_ERR_IW_FLOW_AGG_INVALID_NEXT_HOP), chip, r.next_hop, &hop);
            ZV_ERROR_P(s))
            return s;
        // The field offset is in bytes and the image is indexed in words, hence the division by 4.
        // A hop of 0x12 is stored as 0x1000012.
        fiwt->w[Word15::offset / 4] = hop | kNextHopValid;
    }
    // Cleared before the queue is created, so a failed creation leaves no stale queue number for a
    // later release to delete.
    e->monitor_words[0] = e->monitor_words[1] = 0;
    // The module is handed the image as built so far, with the option bits, policer and next hop
    // in place; keep those steps ahead of this call.
    if (r.monitor_queue != 0) {
        ZV_U32 queue = 0;
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_nat_monitor_queue_create>(
                zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED), chip, aggregation, r.monitor_queue, fiwt->w, &queue);
            ZV_ERROR_P(s))
            return s;
        e->monitor_words[0] = e->monitor_words[1] = queue;
    }
    // Cleared in the image just before the write, so values left there by earlier steps do not
    // reach the entry.
    Word1::lo.set(fiwt->w, 0);
    Word3::type_specific.set(fiwt->w, 0);
    Word4::system_flags.set(fiwt->w, 0);
    ZVI_IwFlowAggregationWrite(entry, fiwt, ZVI_FLOW_AGG_SPECIFIC_MAX);
    if (ZV_status s = ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, ZVI_FLOW_AGG_TYPE_HOST_QUEUE, chip);
        ZV_ERROR_P(s)) {
        // The binding is the one step that can fail once the monitor queue exists, so the queue is
        // released only here; the slot goes back through SlotHold.
        monitor_queue_release(aggregation, *e);
        return s;
    }
    // From here the slot belongs to the aggregation. Any new step that can fail must go above this
    // line.
    slot.keep();
    return ZV_OK;
}

// Works by kind: a pool aggregation gives back only its monitor queue, a fixed one is refused, a
// violation one also frees its slot. The FIWT entry itself is not touched here.
ZV_status ZVI_IwHqFlowAggDelete(ZV_handle aggregation)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // Tested first, because the checks below treat the remaining values as fixed or violation
    // indices.
    if (e->hq_index == ZV_IW_AGG_HQ_INDEX_POOL) {
        monitor_queue_release(aggregation, *e);
        return ZV_OK;
    }
    if (!(e->hq_index & ZV_IW_AGG_HQ_INDEX_VIOLATION))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_DELETING_RESERVED_AGG_NOT_ALLOWED);
    if (!violation_index(e->hq_index))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_HQ_VIOLATION_CONFIG);
    // The slot must still hold this aggregation's index. On a mismatch nothing is released, so a
    // slot owned by another aggregation is not freed.
    const uintptr_t word = hq_slot(zvi::handle_chip(aggregation), e->hq_index - ZV_IW_AGG_HQ_INDEX_VIOLATION);
    if (!word || zvl_be_load32(word) != zvi::handle_index(aggregation))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvl_be_store32(word, ZVI_FLOW_AGG_HQ_SLOT_FREE);
    monitor_queue_release(aggregation, *e);
    return ZV_OK;
}

ZV_status ZVI_IwHqFlowAggModify(ZV_U32, ZV_handle, ZVI_fiwt_image *, ZVI_fiwt_image *, ZVI_fiwt_image *, void *,
                                ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_HOST_QUEUE_MODIFY_NOT_ALLOWED);
}

// Prepares the port-dependent part of the image for both create and modify. Without the port bit
// in command the image stays as it is and the configuration is not read.
ZV_status ZVI_IwInterSystemSpecificShadow(ZV_U32 chip, ZV_U32 command, void *config, ZVI_fiwt_image *fiwt)
{
    (void)chip;
    if (!(command & ZV_IW_FLOW_AGG_CMD_IW_PORT))
        return ZV_OK;
    const auto &r = *static_cast<const ZV_iw_agg_inter_system *>(config);
    Mode::hq_option_b.set(fiwt->w, 1);
    return ZVI_IwFlowAggIwPortGroupFilterSet(ZVI_FLOW_AGG_TYPE_INTER_SYSTEM, r.iw_port, fiwt);
}

ZV_status ZVI_IwInterSystemFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                         ZVI_fiwt_image *enhanced, void *config, ZV_U32 command)
{
    (void)enhanced;
    const auto &r = *static_cast<const ZV_iw_agg_inter_system *>(config);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // Runs before the record is changed, so a refused port filter leaves the record as it was.
    if (ZV_status s = ZVI_IwInterSystemSpecificShadow(chip, command, config, fiwt); ZV_ERROR_P(s))
        return s;
    e->iw_port = r.iw_port;
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->fbp_drop_threshold = 0xFFFF;
    e->binding = -1;
    e->type = ZVI_FLOW_AGG_TYPE_INTER_SYSTEM;
    e->sys_bind_flags[0] = r.sys_bind_option;
    e->sys_bind_flags[1] = r.preserve_inport;
    e->tag = r.tag;
    // This type takes no slot or monitor queue, so it registers no delete callback.
    e->delete_cb = nullptr;
    e->modify_cb = ZVI_IwInterSystemFlowAggModify;
    Word1::hi.set(fiwt->w, 0);
    // Keeps only the low 8 bits of the field: 0x1234 becomes 0x34.
    Word3::type_specific.set(fiwt->w, Word3::type_specific.get(fiwt->w) & 0xFF);
    Word4::system_flags.set(fiwt->w, 0);
    // Only words 1-6 are copied from the image, the last at byte 24. Word 0 is not written here,
    // and words 14 and 15 are cleared directly in the entry.
    for (ZV_U32 w = 1; w <= 6; w++)
        zvl_be_store32(entry + 4 * w, fiwt->w[w]);
    Word14::store(entry, 0);
    Word15::store(entry, 0);
    return ZVI_IwFiwtBinding(aggregation, r.txfunc, ZVI_FLOW_AGG_TYPE_INTER_SYSTEM, chip, 0, command);
}

ZV_status ZVI_IwInterSystemFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                         ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                         ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command)
{
    (void)ext;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const auto &r = *static_cast<const ZV_iw_agg_inter_system *>(config);
    if (command & ZV_IW_FLOW_AGG_CMD_IW_PORT)
        e->iw_port = r.iw_port;
    if (ZV_status s = ZVI_IwInterSystemSpecificShadow(chip, command, config, fiwt); ZV_ERROR_P(s))
        return s;
    // The shared fields go first; if that fails, the port bits below are not written, although the
    // record may already name the new port.
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command);
        ZV_ERROR_P(s))
        return s;
    if (command & ZV_IW_FLOW_AGG_CMD_IW_PORT) {
        // Bits 20, 18 and 13, or 0x142000. Together with the prefix mask this limits the update to
        // the bits listed, so the rest of both live words is kept.
        constexpr ZV_U32 kModeBits = 1u << 20 | 1u << 18 | 1u << 13;
        constexpr ZV_U32 kPrefixBits = 0x1FFF0000u; /* bits 28-16 */
        Mode::update(entry, zvl::Value<Mode>{kModeBits, fiwt->w[Mode::offset / 4] & kModeBits});
        PrefixWord::update(entry, zvl::Value<PrefixWord>{kPrefixBits, fiwt->w[PrefixWord::offset / 4] & kPrefixBits});
    }
    return ZV_OK;
}

ZV_status ZVI_IwDenyFlowAggregationCreate(ZV_U32 chip)
{
    // Writes the entry directly, without a registry record or a binding. The clear must come
    // before the threshold, which it would otherwise wipe.
    const uintptr_t entry = ZVI_IwFiwtEntryAddress(chip, ZVI_FLOW_AGG_DENY_INDEX);
    if (!entry)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    (void)ZVI_memclr(entry, kEntry);
    /* Type code 0: the firmware treats it as disabled and drops. */
    Word6::fbp_drop_threshold.update(entry, 0xFFFF);
    return ZV_OK;
}

} // extern "C"
