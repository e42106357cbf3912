/*
 * The header-compression support system and aggregations (see
 * zvi_iw_hc_support.h).
 *
 * The FIWT of a header-compression aggregation is cleared and written whole
 * by its creator from the common part the interworking core built: the
 * control word (byte 8) takes the direction in bits 31-30, bit 29 and 28 as
 * the mode asks, bit 22 (CL2 with hc_mode bit 9) and bit 10 (output is a
 * transmit channel or an interworking system); the type-mode half-word
 * (byte 24) is the common part's. The common part's word 1 carries the
 * record's two 16-bit interworking parameters of the compression types (0
 * for decompression); a layer-2 aggregation with hc_mode bit 2 hands it to
 * the firmware at byte 4.
 */
#define ZVI_SOURCE "../sources/iw/hc_support/zvi_iw_hc_support"
#include "core/zvi_status.h"

#include "iw/hc_support/zvi_iw_hc_support.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/iphc/zvi_iw_iphc.h"
#include "iw/rohc/zvi_iw_rohc.h"
#include "zvl_platform.h"

namespace zvi::hc::support {

namespace fw = zvi::hc::hc_fiwt;
namespace pf = zvi::hc::pseudoflow;

// ORed with the aggregation's index by l3_delete: index 5 gives 0x76000005.
constexpr ZV_U32 kDeleteCommand = 0x76000000u; /* | aggregation index */
constexpr ZV_U32 kPolls = 200;                 /* reads, 1 microsecond apart */
// A statistics entry is 32 bytes long: reading takes its first five words (20 bytes), while a
// reset clears all eight.
constexpr ZV_U32 kStatisticsWords = 5;
constexpr ZV_U32 kStatisticsEntry = 32;
constexpr ZV_U32 kCountingPause = 100; /* microseconds */

// The operating-mode bits of each layer. common() wants exactly one bit of the layer's mask set
// and ignores the bits outside it.
constexpr ZV_U32 kModeL2Bits = 0x7u, kModeL3Bits = 0x78u;
constexpr ZV_U32 kModeL2Word = ZV_HC_MODE_L2_WORD, kModeBit22 = ZV_HC_MODE_CL2_BIT_22;
constexpr ZV_U32 kModeBit28 = ZV_HC_MODE_L3_BIT_28, kModeRohc = ZV_HC_MODE_ROHC, kModeIphc = ZV_HC_MODE_IPHC;

// NULL until ZVI_HcSystemCreate has installed the chip's record, and again after
// ZVI_HcSupportRelease.
ZVI_hc_support_record *support_of(ZV_U32 chip) { return zvi::find<zvi::slot::Hc>(chip); }

bool layer3(ZV_U32 type) { return type == ZVI_FLOW_AGG_TYPE_HC_CL3 || type == ZVI_FLOW_AGG_TYPE_HC_DL3; }
bool compression(ZV_U32 type) { return type == ZVI_FLOW_AGG_TYPE_HC_CL2 || type == ZVI_FLOW_AGG_TYPE_HC_CL3; }

/* What the four records share, read once. */
struct HcRecord {
    // record_of fills the fields by position, so a field moved or added here must move in each of
    // its initialiser lists too.
    ZV_U32 tag, hc_mode;
    ZV_handle txfunc, iw_port;
    ZV_U32 params;          /* iw_param_a << 16 | iw_param_b (compression) */
    ZV_handle hc_system;    /* layer 3 */
    const void *hc_config;
    ZV_U32 num_hc;
    ZV_U16 param_58, param_60, param_62;
};

// Turns the public record of the given type into the shared form; fields the type lacks become 0
// or NULL, and an unknown type gives an all-zero record. `config` must point to the record that
// belongs to `type`, as the cast is unchecked.
HcRecord record_of(ZV_U32 type, const void *config)
{
    HcRecord r{};
    switch (type) {
    case ZVI_FLOW_AGG_TYPE_HC_CL2: {
        const auto &c = *static_cast<const ZV_iw_agg_hc_cl2 *>(config);
        // The first parameter is widened to 32 bits before the shift, so its top bit can't run
        // into the sign of an int. Parameters 0x1234 and 0x5678 give 0x12345678.
        r = {c.tag, c.hc_mode, c.txfunc, 0, ZV_U32{c.iw_param_a} << 16 | c.iw_param_b, 0, nullptr, 0, 0, 0, 0};
        break;
    }
    case ZVI_FLOW_AGG_TYPE_HC_DL2: {
        const auto &c = *static_cast<const ZV_iw_agg_hc_dl2 *>(config);
        r = {c.tag, c.hc_mode, c.txfunc, c.iw_port, 0, 0, nullptr, 0, 0, 0, 0};
        break;
    }
    case ZVI_FLOW_AGG_TYPE_HC_CL3: {
        const auto &c = *static_cast<const ZV_iw_agg_hc_cl3 *>(config);
        r = {c.tag,      c.hc_mode,      c.txfunc,       0,        ZV_U32{c.iw_param_a} << 16 | c.iw_param_b,
             c.hc_system, c.hc_config, c.num_hc, c.hc_param_58, c.hc_param_60, c.hc_param_62};
        break;
    }
    case ZVI_FLOW_AGG_TYPE_HC_DL3: {
        const auto &c = *static_cast<const ZV_iw_agg_hc_dl3 *>(config);
        r = {c.tag, c.hc_mode, c.txfunc, c.iw_port, 0, c.hc_system, c.hc_config, c.num_hc, c.hc_param_58, 0, 0};
        break;
    }
    default:
        break;
    }
    return r;
}

/* The common fields of types 31-34, after the hc_mode check. */
template <ZV_U32 Type> ZV_status common(const void *config, ZVI_common_fiwt *common)
{
    const HcRecord r = record_of(Type, config);
    // With the layer-2 mask 0x7, hc_mode 0x204 passes (0x204 & 0x7 = 0x4, one bit), while 0x3 (two
    // bits) and 0x200 (none) are refused.
    const ZV_U32 bits = r.hc_mode & (layer3(Type) ? kModeL3Bits : kModeL2Bits);
    if (std::popcount(bits) != 1)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    common->tag = r.tag;
    common->txfunc = r.txfunc;
    common->iw_port = r.iw_port;
    return ZV_OK;
}

// These types share selector 0 and reserve no index.
ZV_status index(ZV_U32, ZV_U32, const void *, ZV_U32 *selector, ZV_U32 *reserved)
{
    *selector = 0;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

// Binds the type at compile time, so that each row of kOps gets a plain function pointer. Of the
// three images only the first, the common part, is passed on.
template <ZV_U32 Type>
ZV_status create(ZV_U32 chip, ZV_handle *aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                 void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    return ZVI_IwHcFlowAggCreate(chip, *aggregation, fiwt, Type, config);
}

// ZVI_IwHcFlowAggType picks a row by type minus the CL2 type, so the rows must stand in the order
// of the type values. A swapped row would build an aggregation with another type's record layout.
constexpr ZVI_flow_agg_type_ops kOps[4] = {
    {common<ZVI_FLOW_AGG_TYPE_HC_CL2>, index, create<ZVI_FLOW_AGG_TYPE_HC_CL2>, nullptr},
    {common<ZVI_FLOW_AGG_TYPE_HC_CL3>, index, create<ZVI_FLOW_AGG_TYPE_HC_CL3>, nullptr},
    {common<ZVI_FLOW_AGG_TYPE_HC_DL2>, index, create<ZVI_FLOW_AGG_TYPE_HC_DL2>, nullptr},
    {common<ZVI_FLOW_AGG_TYPE_HC_DL3>, index, create<ZVI_FLOW_AGG_TYPE_HC_DL3>, nullptr},
};

// The class bits of the output handle alone decide; the handle isn't looked up.
bool channel_output(ZV_handle txfunc)
{
    const ZV_U32 cls = zvi::handle_class(txfunc);
    return cls == ZVI_HANDLE_TX_CHANNEL || cls == ZVI_HANDLE_IW_SYSTEM;
}

/* The compressors or decompressors of one layer-3 aggregation. */
struct Compressors {
    // False means IPHC, also for a mode that uses neither protocol. Callers therefore call make
    // and remove only for aggregations that have ROHC or IPHC objects.
    bool rohc;
    bool decompress;

    // Returns a handle or an error in the same word; the caller tells them apart with ZV_ERROR_P.
    // `config` must be the record of the kind the two flags select.
    ZV_handle make(ZV_handle system, const void *config) const
    {
        if (rohc)
            return decompress ? ZVI_RohcDecompressorCreate(system, static_cast<const ZV_rohc_decompressor *>(config))
                              : ZVI_RohcCompressorCreate(system, static_cast<const ZV_rohc_compressor *>(config));
        return decompress ? ZVI_IphcDecompressorCreate(system, static_cast<const ZV_iphc_decompressor *>(config))
                          : ZVI_IphcCompressorCreate(system, static_cast<const ZV_iphc_compressor *>(config));
    }
    // Must run with the same two flags as the make that gave the handle, since they choose the
    // module that deletes it.
    ZV_status remove(ZV_handle h) const
    {
        if (rohc)
            return decompress ? ZVI_RohcDecompressorDelete(h) : ZVI_RohcCompressorDelete(h);
        return decompress ? ZVI_IphcDecompressorDelete(h) : ZVI_IphcCompressorDelete(h);
    }
};

uintptr_t entry_at(uintptr_t block, ZV_U32 k) { return block + uintptr_t{k} * ZVI_HC_PSEUDOFLOW_ENTRY_BYTES; }

// Takes the chip's bus address, not the host address. The subtraction is unsigned and the division
// drops a remainder, so an address below the area or inside a block still gives some index; l3_of
// tests for both.
ZV_U32 block_index(const ZVI_hc_support_record &s, ZV_U32 address)
{
    return (address - s.area) / ZVI_HC_PSEUDOFLOW_BLOCK_BYTES;
}

// Clears all 64 bytes as sixteen words, so that no field of an earlier aggregation outlives a
// create or a failed binding.
void clear_fiwt(uintptr_t fiwt)
{
    for (ZV_U32 k = 0; k < 64; k += 4)
        zvl_be_store32(fiwt + k, 0);
}

/* The host entry of a new aggregation. */
void host_entry(ZVI_iw_flow_agg_entry &e, ZV_U32 type, const HcRecord &r)
{
    // The entry starts with no binding; ZVI_IwFiwtBindingCreate runs later in both create paths.
    e.binding = -1;
    e.type = type;
    e.state = ZVI_FLOW_AGG_STATE_IN_USE;
    e.tag = r.tag;
    // The upper half of `params` is iw_param_a; iw_param_b isn't kept in the host entry.
    e.hc_param = compression(type) ? static_cast<ZV_U16>(r.params >> 16) : 0;
    e.modify_cb = nullptr;
    // Only layer-3 aggregations own a pseudoflow block and compressor objects, so only they need a
    // delete callback.
    e.delete_cb = type == ZVI_FLOW_AGG_TYPE_HC_CL3   ? ZVI_IwHcCl3FlowAggDelete
                  : type == ZVI_FLOW_AGG_TYPE_HC_DL3 ? ZVI_IwHcDl3FlowAggDelete
                                                     : nullptr;
}

// Builds a layer-2 aggregation, which needs no pseudoflow block: it checks the arguments, composes
// the control word in a local variable, then writes the host entry and the FIWT and binds the
// output last.
ZV_status l2_create(const zvi::Site &site, ZV_U32 chip, ZV_handle h, const ZVI_fiwt_image &common, ZV_U32 type,
                    const HcRecord &r)
{
    if (r.txfunc == 0)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    // Both the host entry and the chip entry must exist before either is written, so this error
    // leaves both untouched.
    const uintptr_t fiwt = ZVI_RegistryGetDpsFiwt(h);
    if (!e || !fiwt)
        return zvi::raise(site, ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const bool cl2 = type == ZVI_FLOW_AGG_TYPE_HC_CL2;
    // Starts from the common part's word, so bits that aren't put below keep the core's values.
    // Offsets are in bytes and the image is in words: byte 8 is w[2].
    ZV_U32 control = common.w[fw::Control::offset / 4];
    control = fw::Control::put(control, fw::Control::direction(cl2 ? fw::kDirectionCl2 : fw::kDirectionDl2),
                               fw::Control::compressed((r.hc_mode & kModeL2Word) != 0),
                               fw::Control::channel(channel_output(r.txfunc)));
    // This is the bit l3_delete polls as the firmware's answer. A CL2 aggregation can carry it
    // from its creation because it has no delete callback that would wait for it.
    if (cl2 && (r.hc_mode & kModeBit22))
        control = fw::Control::put(control, fw::Control::deleted(1));
    host_entry(*e, type, r);
    clear_fiwt(fiwt);
    // Must follow clear_fiwt, which would wipe the word. For decompression `params` is 0, so the
    // word stays 0.
    if (r.hc_mode & kModeL2Word)
        fw::Word1::store(fiwt, r.params);
    fw::Control::store(fiwt, control);
    // Only the low 16 bits of the port handle go into the entry; compression leaves the field at
    // 0.
    if (!cl2)
        fw::Port::iw_port.update(fiwt, r.iw_port & 0xFFFFu);
    // Copies just the type-mode field out of the common part's word; the rest of that word stays
    // cleared.
    fw::TypeMode::type_mode.update(fiwt, fw::TypeMode::type_mode.get(common.w[fw::TypeMode::offset / 4]));
    // The binding comes last, once the entry is complete. If it fails, the entry is cleared again
    // so the chip doesn't keep a configured aggregation without its binding.
    if (ZV_status s = ZVI_IwFiwtBindingCreate(h, r.txfunc, type, chip); ZV_ERROR_P(s)) {
        clear_fiwt(fiwt);
        return s;
    }
    return ZV_OK;
}

/* Deletes the first n compressors of a block and gives the block back: a
   layer-3 create that failed leaves nothing behind. */
void l3_undo(ZV_U32 chip, const Compressors &c, uintptr_t block, ZV_U32 n, ZV_U32 address)
{
    // Results are dropped because the caller already has the error it will report. Entries from n
    // on are left alone: they hold no object of this create.
    for (ZV_U32 k = 0; k < n; k++)
        (void)c.remove(pf::Handle::load(entry_at(block, k)));
    // The record exists here: l3_create got the block from it just before.
    const ZVI_hc_support_record *s = support_of(chip);
    (void)ZVI_HcReturnPseudoflowBlock(chip, block_index(*s, address));
}

// Builds a layer-3 aggregation in the order block, compressor objects, host entry, FIWT, binding.
// A failure after the block is taken has to go through l3_undo, or the block and the objects made
// so far would be lost.
ZV_status l3_create(const zvi::Site &site, ZV_U32 chip, ZV_handle h, const ZVI_fiwt_image &common, ZV_U32 type,
                    const HcRecord &r)
{
    // Allocated by ZVI_HcSystemCreate; its two FIFO values go into the port word below.
    const ZVI_token_thread_registry *token = zvi::find<zvi::slot::TokenThread>(chip);
    if (!token)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The FIWT holds num_hc - 1, so 0 can't be expressed. A count of 4 is accepted and stored as
    // 3; 6 is refused because it isn't a power of two.
    if (r.num_hc == 0 || r.num_hc > ZVI_HC_MAX_NUM_HC || !std::has_single_bit(r.num_hc))
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (r.txfunc == 0)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    const uintptr_t fiwt = ZVI_RegistryGetDpsFiwt(h);
    if (!e || !fiwt)
        return zvi::raise(site, ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // Taken only after the checks above, so that their early returns have nothing to give back.
    // `address` is what the chip uses, `block` the host's view of the same memory.
    ZV_U32 address = 0;
    uintptr_t block = 0;
    if (ZV_status s = ZVI_HcGetPseudoflowBlock(chip, &address, &block); ZV_ERROR_P(s))
        return s;

    const bool decompress = type == ZVI_FLOW_AGG_TYPE_HC_DL3;
    // If both mode bits are set, ROHC wins, here and in the protocol field below.
    const bool rohc = (r.hc_mode & kModeRohc) != 0, iphc = (r.hc_mode & kModeIphc) != 0;
    const Compressors c{rohc, decompress};
    if (rohc || iphc)
        for (ZV_U32 k = 0; k < r.num_hc; k++) {
            const uintptr_t entry = entry_at(block, k);
            // The two words are zeroed before the object exists, the index and handle are written
            // only once it has been made. l3_delete later waits for the busy word to return to 0.
            pf::Busy::store(entry, 0);
            pf::Word1::store(entry, 0);
            const ZV_handle made = c.make(r.hc_system, r.hc_config);
            if (ZV_ERROR_P(made)) {
                // Passing k undoes just the finished entries: a failure at k = 2 deletes the
                // objects of entries 0 and 1. The caller gets the general allocation error, not
                // the one that make returned.
                l3_undo(chip, c, block, k, address);
                return zvi::raise(site, decompress ? ZV_ERR_HC_DECOMPRESSOR_ALLOCATE : ZV_ERR_HC_COMPRESSOR_ALLOCATE);
            }
            pf::Index::store(entry, zvi::handle_index(made));
            pf::Handle::store(entry, made);
        }
    // The number of objects to delete if the binding fails. It is 0 for modes without ROHC or
    // IPHC, where l3_undo then only returns the block.
    const ZV_U32 made = (rohc || iphc) ? r.num_hc : 0;

    ZV_U32 control = common.w[fw::Control::offset / 4];
    // The protocol value is more than a setting for the chip: l3_delete and sums read it back to
    // decide whether the entries hold ROHC objects, IPHC objects or none.
    control = fw::Control::put(control,
                               fw::Control::direction(decompress ? fw::kDirectionDl3 : fw::kDirectionCl3),
                               fw::Control::protocol(rohc ? 3u : iphc ? 2u : (r.hc_mode & kModeBit28) ? 1u : 0u),
                               fw::Control::channel(channel_output(r.txfunc)));
    host_entry(*e, type, r);
    clear_fiwt(fiwt);
    fw::Control::store(fiwt, control);
    // Writes the whole word at once: the port for decompression, 0 for compression, and the two
    // token FIFOs for both.
    fw::Port::store(fiwt, fw::Port::pack(fw::Port::iw_port(decompress ? r.iw_port & 0xFFFFu : 0u),
                                         fw::Port::token0(token->pool_fifo), fw::Port::token1(token->fifo1)));
    fw::TypeMode::type_mode.update(fiwt, fw::TypeMode::type_mode.get(common.w[fw::TypeMode::offset / 4]));
    // The bus address is the only record of which block belongs to the aggregation; l3_of turns it
    // back into an index and a host address.
    fw::Block::store(fiwt, address);
    fw::Counts::store(fiwt, fw::Counts::pack(fw::Counts::last(r.num_hc - 1), fw::Counts::param_58(r.param_58)));
    if (!decompress)
        fw::Params::store(fiwt, fw::Params::pack(fw::Params::param_60(r.param_60), fw::Params::param_62(r.param_62)));
    // The FIWT is cleared before the block goes back to the free list, so the entry no longer
    // points to a block that another aggregation may take.
    if (ZV_status s = ZVI_IwFiwtBindingCreate(h, r.txfunc, type, chip); ZV_ERROR_P(s)) {
        clear_fiwt(fiwt);
        l3_undo(chip, c, block, made, address);
        return s;
    }
    return ZV_OK;
}

/* The block of a layer-3 aggregation of type `type` in use (invariant 1):
   its FIWT entry, block host address and number of entries. */
ZV_status l3_of(const zvi::Site &site, ZV_handle h, ZV_U32 type, uintptr_t *fiwt, uintptr_t *block, ZV_U32 *n,
                ZV_U32 *index)
{
    const ZV_U32 chip = zvi::handle_chip(h);
    const ZVI_hc_support_record *s = support_of(chip);
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(h);
    const uintptr_t f = ZVI_RegistryGetDpsFiwt(h);
    // The type must agree in the handle's subtype and in the host entry, so a handle of another
    // type can't reach a FIWT laid out differently.
    if (!s || !e || !f || zvi::handle_subtype(h) != type || e->type != type)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 direction = type == ZVI_FLOW_AGG_TYPE_HC_CL3 ? fw::kDirectionCl3 : fw::kDirectionDl3;
    // Count and block address are read back from chip memory, so they are range-checked below
    // before they serve as a loop bound and an index. The outputs are written only when all tests
    // pass.
    const ZV_U32 last = fw::Counts::last.load(f);
    const ZV_U32 address = fw::Block::load(f);
    const ZV_U32 i = block_index(*s, address);
    // The test against the start of the area catches addresses whose subtraction would wrap; the
    // remainder test catches addresses that aren't the start of a block.
    if (fw::Control::direction.load(f) != direction || last >= ZVI_HC_MAX_NUM_HC || address < s->area ||
        (address - s->area) % ZVI_HC_PSEUDOFLOW_BLOCK_BYTES != 0 || i >= s->blocks)
        return zvi::raise(site, ZV_ERR_HANDLE);
    *fiwt = f;
    *block = s->area_host + uintptr_t{i} * ZVI_HC_PSEUDOFLOW_BLOCK_BYTES;
    *n = last + 1;
    *index = i;
    return ZV_OK;
}

/* Up to 200 reads 1 microsecond apart until `done` answers true. */
template <typename Done> bool await(Done done)
{
    // The condition is tested before each wait, so one that already holds costs no delay.
    for (ZV_U32 k = 0; k < kPolls; k++) {
        if (done())
            return true;
        (void)ZVL_Delay(1);
    }
    return false;
}

// Tears down in a fixed order: the firmware is told to stop, its answer awaited, the objects
// deleted, the entries' busy words awaited, and the block returned last. Any error returns before
// that last step, so the aggregation still owns its block and the delete can be called again.
ZV_status l3_delete(const zvi::Site &site, ZV_handle h, ZV_U32 type)
{
    uintptr_t fiwt = 0, block = 0;
    ZV_U32 n = 0, index = 0;
    if (ZV_status s = l3_of(site, h, type, &fiwt, &block, &n, &index); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(h);
    if (ZV_status s = ZVI_HostCommand(chip, kDeleteCommand | zvi::handle_index(h), 0); ZV_ERROR_P(s))
        return s;
    // The firmware answers by setting this bit in the FIWT. Until then it may still use the
    // compressors, so none is deleted before.
    if (!await([&] { return fw::Control::deleted.load(fiwt) != 0; }))
        return zvi::raise(site, ZV_ERR_HC_SUPPORT_DELETE_FAILED);
    const ZV_U32 protocol = fw::Control::protocol.load(fiwt);
    if (protocol == fw::kProtocolRohc || protocol == fw::kProtocolIphc) {
        /* Each entry forgets its object once the object is deleted: a delete
           that fails later (an error here, a time-out below) is retried
           from where it stopped instead of meeting a deleted handle. */
        const Compressors c{protocol == fw::kProtocolRohc, type == ZVI_FLOW_AGG_TYPE_HC_DL3};
        for (ZV_U32 k = 0; k < n; k++) {
            const uintptr_t e = entry_at(block, k);
            const ZV_handle object = pf::Handle::load(e);
            // Already deleted by an earlier attempt that failed further on.
            if (object == 0)
                continue;
            if (ZV_status s = c.remove(object); ZV_ERROR_P(s))
                return s;
            pf::Handle::store(e, 0);
            pf::Index::store(e, 0);
        }
    }
    // Runs for every protocol. A block returned while an entry is still busy could be handed to a
    // new aggregation and be written by both.
    for (ZV_U32 k = 0; k < n; k++)
        if (!await([&] { return pf::Busy::load(entry_at(block, k)) == 0; }))
            return zvi::raise(site, ZV_ERR_HC_SUPPORT_DELETE_FAILED);
    return ZVI_HcReturnPseudoflowBlock(chip, index);
}

/* The compressors' statistics of a layer-3 aggregation of type `type` and
   protocol, summed in 32 bits and added to the caller's totals. */
template <ZV_U32 N>
ZV_status sums(const zvi::Site &site, ZV_handle h, ZV_U32 type, ZV_U32 protocol, ZV_U32 profile, ZV_U32 (*totals)[2])
{
    // l3_of checks only the aggregation's type; the protocol test that follows keeps, for example,
    // an IPHC object from reaching the ROHC statistics functions.
    uintptr_t fiwt = 0, block = 0;
    ZV_U32 n = 0, index = 0;
    if (ZV_status s = l3_of(site, h, type, &fiwt, &block, &n, &index); ZV_ERROR_P(s))
        return s;
    if (fw::Control::protocol.load(fiwt) != protocol)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const bool decompress = type == ZVI_FLOW_AGG_TYPE_HC_DL3;
    ZV_U32 sum[N] = {};
    for (ZV_U32 k = 0; k < n; k++) {
        const ZV_handle object = pf::Handle::load(entry_at(block, k));
        // Zeroed for each object, so no object's counts are added twice.
        ZV_U32 counters[N] = {};
        ZV_status s = ZV_OK;
        if (protocol == fw::kProtocolRohc)
            s = decompress ? ZVI_RohcDecompressorStatistics(object, profile, counters)
                           : ZVI_RohcCompressorStatistics(object, profile, counters);
        else
            s = decompress ? ZVI_IphcDecompressorStatistics(object, profile, counters)
                           : ZVI_IphcCompressorStatistics(object, profile, counters);
        if (ZV_ERROR_P(s))
            return s;
        for (ZV_U32 c = 0; c < N; c++)
            sum[c] += counters[c];
    }
    // Reached only when every object has answered, so an error on the way leaves the caller's
    // totals unchanged.
    for (ZV_U32 c = 0; c < N; c++)
        ZVI_IwStat32Extend(totals[c], sum[c]);
    return ZV_OK;
}

/* A public compressor-statistics call: the handle and the record checked, the
   registry lock taken for the worker. */
template <typename Stats>
ZV_status statistics_call(const zvi::Site &site, ZV_handle h, Stats *stats,
                          ZV_status (*worker)(ZV_handle, ZV_U32, Stats *), ZV_U32 profile)
{
    // Checks only the handle's class and finds the chip whose registry is to be entered. Whether
    // the aggregation is in use and of the right type is tested by the worker, with the lock held.
    const auto d = zvi::decode(site, h,
                               zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG) | zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG_2), 0,
                               ZV_ERR_HANDLE);
    if (!d)
        return d.status();
    if (!stats)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    // Must stay in scope until the worker has returned, as the lock belongs to this object.
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, d.value().chip);
    if (!call)
        return call.status();
    return worker(h, profile, stats);
}

/* The aggregation of a type-15 statistics call: a header-compression type in use. */
ZV_status hc_aggregation(const zvi::Site &site, ZV_handle h)
{
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(h);
    if (!e)
        return zvi::raise(site, ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // The range test relies on the four types having consecutive values, from CL2 up to DL3.
    if (e->type < ZVI_FLOW_AGG_TYPE_HC_CL2 || e->type > ZVI_FLOW_AGG_TYPE_HC_DL3)
        return zvi::raise(site, ZV_ERR_HANDLE);
    return ZV_OK;
}

// Gives 0 when the chip has no table of bases or this base isn't set; callers report that as
// statistics being disabled. Index 5 lies at base + 160.
uintptr_t statistics_entry(ZV_handle h)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(h));
    const uintptr_t base = bases ? bases[ZVI_IW_BASE_FIWST + 1] : 0;
    return base ? base + uintptr_t{zvi::handle_index(h)} * kStatisticsEntry : 0;
}

ZV_status read(ZV_handle h, void *stats)
{
    const uintptr_t entry = statistics_entry(h);
    if (!entry)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    return ZVI_IwHcFlowStatistics(h, entry, static_cast<ZV_iw_hc_stats *>(stats));
}

// Adapts the typed reset to the void pointer signature that ZVI_IwHcFlowStatisticsType returns.
ZV_status reset(ZV_handle h, void *stats) { return ZVI_IwHcFlowStatisticsReset(h, static_cast<ZV_iw_hc_stats *>(stats)); }

// Longer text is cut to the buffer by vsnprintf. The format attribute lets the compiler check the
// arguments against the format string.
[[gnu::format(printf, 1, 2)]] void line(const char *format, ...)
{
    char text[ZVI_DUMP_LINE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZVI_DumpString(text);
}

} // namespace zvi::hc::support

namespace hcs = zvi::hc::support;

extern "C" {

ZV_handle ZVI_HcSystemCreate(ZV_U32 chip, const ZV_hc_system *config)
{
    // A chip keeps its first system: a repeated call ignores `config` and returns ZV_OK instead of
    // a handle.
    if (hcs::support_of(chip))
        return ZV_OK;
    // l3_create refuses to work without this registry, as it takes the token FIFOs from it.
    if (ZV_status s = ZVI_AllocateTokenThreadRegistry(chip); ZV_ERROR_P(s))
        return s;
    auto *r = static_cast<ZVI_hc_support_record *>(ZVI_dirty_malloc(sizeof(ZVI_hc_support_record)));
    if (!r)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // Computed in 64 bits because the sum and the product can exceed 32: a count of 0xFFFFFFFF
    // plus one would wrap to 0. Sizes above 32 bits are treated as a failed allocation below. The
    // extra block keeps the size above zero for a count of 0.
    const uint64_t bytes = (uint64_t{config->n_pseudoflow_blocks} + 1) * ZVI_HC_PSEUDOFLOW_BLOCK_BYTES;
    const uintptr_t host =
        bytes > UINT32_MAX ? 0 : ZVI_host_malloc(chip, ZVI_HC_BUS_PSEUDOFLOW, static_cast<ZV_U32>(bytes), 32);
    if (!host) {
        std::free(r);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    // This count falls and rises as blocks are taken and returned, while `blocks` below stays
    // fixed as the bound for indexes.
    r->n_pseudoflow_blocks = config->n_pseudoflow_blocks;
    r->first_free = 0;
    r->blocks = config->n_pseudoflow_blocks;
    r->area_host = host;
    r->area = ZVI_get_zelbus_from_host(chip, ZVI_HC_BUS_PSEUDOFLOW, host);
    // Chains the free blocks through a word in each block itself. Three blocks give 0 -> 1 -> 2 ->
    // 3, where 3 equals `blocks` and marks the end.
    for (ZV_U32 i = 0; i < r->blocks; i++)
        zvi::hc::pseudoflow::Next::store(host + uintptr_t{i} * ZVI_HC_PSEUDOFLOW_BLOCK_BYTES, i + 1);
    // Until the record is installed nobody else knows it, so a failure frees both the area and the
    // record here.
    if (ZV_status s = zvi::install<zvi::slot::Hc>(ZVI_SITE, chip, r); ZV_ERROR_P(s)) {
        (void)ZVI_host_free(chip, ZVI_HC_BUS_PSEUDOFLOW, host);
        std::free(r);
        return s;
    }
    return zvi::handle_make(ZVI_HANDLE_HC_SYSTEM, 0, chip, 0);
}

// Public entry: checks the pointer and enters the registry, then leaves the work to
// ZVI_HcSystemCreate, which reads `config` without a test.
ZV_handle ZV_HcSystemCreate(ZV_U32 chip, const ZV_hc_system *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    return ZVI_HcSystemCreate(chip, config);
}

// Takes the head of the free list. With three fresh blocks the first call gives block 0, leaving
// first_free at 1 and a count of 2.
ZV_status ZVI_HcGetPseudoflowBlock(ZV_U32 chip, ZV_U32 *address, uintptr_t *host)
{
    ZVI_hc_support_record *r = hcs::support_of(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (r->n_pseudoflow_blocks == 0)
        return ZVI_ERROR(ZV_ERR_HC_PSEUDOFLOW_BLOCK_ALLOCATE);
    const ZV_U32 i = r->first_free;
    // Can't happen while the count and the list agree; it keeps a bad link from being used as an
    // index.
    if (i >= r->blocks)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t block = r->area_host + uintptr_t{i} * ZVI_HC_PSEUDOFLOW_BLOCK_BYTES;
    r->n_pseudoflow_blocks--;
    // The link has to be read before the caller gets the block, whose contents it will overwrite.
    r->first_free = zvi::hc::pseudoflow::Next::load(block);
    *address = r->area + i * ZVI_HC_PSEUDOFLOW_BLOCK_BYTES;
    *host = block;
    return ZV_OK;
}

// Puts the block at the head of the list, so the block returned last is the next one taken. The
// caller must return a taken block exactly once: a second return would link it into the list
// twice.
ZV_status ZVI_HcReturnPseudoflowBlock(ZV_U32 chip, ZV_U32 index)
{
    ZVI_hc_support_record *r = hcs::support_of(chip);
    if (!r || index >= r->blocks)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvi::hc::pseudoflow::Next::store(r->area_host + uintptr_t{index} * ZVI_HC_PSEUDOFLOW_BLOCK_BYTES, r->first_free);
    r->first_free = index;
    r->n_pseudoflow_blocks++;
    return ZV_OK;
}

ZV_status ZVI_DisplayPseudoflowBlocks(ZV_U32 chip, const char *label)
{
    const ZVI_hc_support_record *r = hcs::support_of(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    hcs::line("%s n_pseudoflow_blocks %d\n", label ? label : "", int(r->n_pseudoflow_blocks));
    ZV_U32 at = r->first_free;
    // Bounded by the count as well as by the end mark, so a damaged chain can't keep the loop
    // running.
    for (ZV_U32 n = 0; n < r->n_pseudoflow_blocks && at < r->blocks; n++) {
        hcs::line("  %d\n", int(at));
        at = zvi::hc::pseudoflow::Next::load(r->area_host + uintptr_t{at} * ZVI_HC_PSEUDOFLOW_BLOCK_BYTES);
    }
    return ZV_OK;
}

// Common entry of the four create operations. It tests the system and the arguments, then branches
// by layer; `common` is only read, and the FIWT itself is written by the branch.
ZV_status ZVI_IwHcFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, const ZVI_fiwt_image *common, ZV_U32 type,
                                const void *config)
{
    if (!hcs::support_of(chip))
        return ZVI_ERROR(ZV_ERR_HC_SYSTEM_NOT_CREATED);
    if (type < ZVI_FLOW_AGG_TYPE_HC_CL2 || type > ZVI_FLOW_AGG_TYPE_HC_DL3 || !config || !common)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const hcs::HcRecord r = hcs::record_of(type, config);
    return hcs::layer3(type) ? hcs::l3_create(ZVI_SITE, chip, aggregation, *common, type, r)
                             : hcs::l2_create(ZVI_SITE, chip, aggregation, *common, type, r);
}

ZV_status ZVI_IwHcCl3FlowAggDelete(ZV_handle aggregation)
{
    return hcs::l3_delete(ZVI_SITE, aggregation, ZVI_FLOW_AGG_TYPE_HC_CL3);
}

ZV_status ZVI_IwHcDl3FlowAggDelete(ZV_handle aggregation)
{
    return hcs::l3_delete(ZVI_SITE, aggregation, ZVI_FLOW_AGG_TYPE_HC_DL3);
}

// Adds the chip's 32-bit counters to the running totals in `stats`, so the caller must hand in the
// totals of the previous call, or zeros at the start. `entry` must be a valid statistics address.
ZV_status ZVI_IwHcFlowStatistics(ZV_handle aggregation, uintptr_t entry, ZV_iw_hc_stats *stats)
{
    if (ZV_status s = hcs::hc_aggregation(ZVI_SITE, aggregation); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 k = 0; k < hcs::kStatisticsWords; k++)
        ZVI_IwStat32Extend(stats->counter[k], zvl_be_load32(entry + 4 * k));
    return ZV_OK;
}

// Clears the caller's totals together with the chip's counters, so the next read starts both from
// zero.
ZV_status ZVI_IwHcFlowStatisticsReset(ZV_handle aggregation, ZV_iw_hc_stats *stats)
{
    namespace fw = zvi::hc::hc_fiwt;
    if (ZV_status s = hcs::hc_aggregation(ZVI_SITE, aggregation); ZV_ERROR_P(s))
        return s;
    const uintptr_t entry = hcs::statistics_entry(aggregation);
    const uintptr_t fiwt = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!entry || !fiwt)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    *stats = ZV_iw_hc_stats{};
    const bool statmode = fw::TypeMode::statmode.load(fiwt) != 0;
    /* Bit 0 is also the interrupt queue's low bit: it goes back as it was. */
    const ZV_U32 counting = fw::TypeMode::counting.load(fiwt);
    // Counting is switched off and given 100 microseconds to settle; otherwise a count under way
    // could land in the entry between the stores that clear it.
    if (statmode) {
        fw::TypeMode::counting.update(fiwt, 0);
        (void)ZVL_Delay(hcs::kCountingPause);
    }
    for (ZV_U32 k = 0; k < hcs::kStatisticsEntry; k += 4)
        zvl_be_store32(entry + k, 0);
    // Restores the saved value rather than writing 1, and only if it was changed above.
    if (statmode)
        fw::TypeMode::counting.update(fiwt, counting);
    return ZV_OK;
}

// NULL tells the caller that the type isn't one of header compression; the test also keeps the
// index inside kOps.
const ZVI_flow_agg_type_ops *ZVI_IwHcFlowAggType(ZV_U32 type)
{
    if (type < ZVI_FLOW_AGG_TYPE_HC_CL2 || type > ZVI_FLOW_AGG_TYPE_HC_DL3)
        return nullptr;
    return &hcs::kOps[type - ZVI_FLOW_AGG_TYPE_HC_CL2];
}

// Returns a function pointer, the reset worker for a nonzero `reset` and the read worker
// otherwise; NULL for other statistics types.
ZV_status (*ZVI_IwHcFlowStatisticsType(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *)
{
    if (type != ZV_IW_STAT_HEADER_COMPRESSION)
        return nullptr;
    return reset ? hcs::reset : hcs::read;
}

// This and the three workers below only fix the type, protocol and number of counters for sums.
// They take no lock, so callers must hold it, as statistics_call does.
ZV_status ZVI_HcCL3RohcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_cl3_rohc_statistics *stats)
{
    return hcs::sums<ZV_ROHC_STATISTICS_COUNTERS>(ZVI_SITE, aggregation, ZVI_FLOW_AGG_TYPE_HC_CL3,
                                                  zvi::hc::hc_fiwt::kProtocolRohc, profile, stats->counter);
}

ZV_status ZVI_HcDL3RohcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_dl3_rohc_statistics *stats)
{
    return hcs::sums<ZV_ROHC_STATISTICS_COUNTERS>(ZVI_SITE, aggregation, ZVI_FLOW_AGG_TYPE_HC_DL3,
                                                  zvi::hc::hc_fiwt::kProtocolRohc, profile, stats->counter);
}

ZV_status ZVI_HcCL3IphcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_cl3_iphc_statistics *stats)
{
    return hcs::sums<ZV_IPHC_STATISTICS_COUNTERS>(ZVI_SITE, aggregation, ZVI_FLOW_AGG_TYPE_HC_CL3,
                                                  zvi::hc::hc_fiwt::kProtocolIphc, profile, stats->counter);
}

ZV_status ZVI_HcDL3IphcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_dl3_iphc_statistics *stats)
{
    return hcs::sums<ZV_IPHC_STATISTICS_COUNTERS>(ZVI_SITE, aggregation, ZVI_FLOW_AGG_TYPE_HC_DL3,
                                                  zvi::hc::hc_fiwt::kProtocolIphc, profile, stats->counter);
}

// The four public calls differ only in record and worker; the checks and the lock are in
// statistics_call.
ZV_status ZV_HcCL3RohcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_cl3_rohc_statistics *stats)
{
    return hcs::statistics_call(ZVI_SITE, aggregation, stats, ZVI_HcCL3RohcStatistics, profile);
}

ZV_status ZV_HcDL3RohcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_dl3_rohc_statistics *stats)
{
    return hcs::statistics_call(ZVI_SITE, aggregation, stats, ZVI_HcDL3RohcStatistics, profile);
}

ZV_status ZV_HcCL3IphcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_cl3_iphc_statistics *stats)
{
    return hcs::statistics_call(ZVI_SITE, aggregation, stats, ZVI_HcCL3IphcStatistics, profile);
}

ZV_status ZV_HcDL3IphcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_dl3_iphc_statistics *stats)
{
    return hcs::statistics_call(ZVI_SITE, aggregation, stats, ZVI_HcDL3IphcStatistics, profile);
}

void ZVI_HcSupportRelease(ZV_U32 chip)
{
    // free accepts NULL, so a chip without a system needs no test. The slot is emptied right
    // after, so that support_of doesn't return the freed record.
    std::free(hcs::support_of(chip));
    (void)zvi::install<zvi::slot::Hc>(ZVI_SITE, chip, nullptr);
}

} // extern "C"
