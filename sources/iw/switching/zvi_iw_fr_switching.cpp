/*
 * Frame Relay and PPP switching (see zvi_iw_fr_switching.h): systems,
 * flows, aggregations, connect, receive binding and LCP forwarding.
 */
#define ZVI_SOURCE "../sources/iw/switching/zvi_iw_fr_switching"
#include "core/zvi_status.h"

#include "iw/switching/zvi_iw_fr_switching.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/features/zvi_dps.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_names.h"
#include "core/zvi_object_calls.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/pwe3/zvi_iw_pwe3_agg.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

/* The switching bits of the FIWT record (byte offsets as in zvi::fiwt). */
namespace zvi::switching_fiwt {
using zvl::Reg;
// The second template argument is the byte offset of a big-endian word, and a Field is {lowest
// bit, width}. Half-word 4 is therefore the upper half of the word at offset 4, and half-word 6
// its lower half.
struct Word1 : Reg<Word1, 4> {                       /* (RW) */
    static constexpr Field port_value{16, 16};       /* half-word 4 */
    static constexpr Field zero{0, 16};              /* half-word 6 */
};
// Bits 7 to 9 are shared: header_mode covers the same three bits as cisco, acfc and pfc, and which
// reading holds depends on the aggregation type. A change to one of these fields has to be checked
// against the code of both types.
struct Mode : Reg<Mode, 8> {                         /* word 8 (RW) */
    static constexpr Field connect{4, 1};            /* Frame Relay: connected (modes 1, 2, 4) */
    static constexpr Field fr_bit5{5, 1};
    static constexpr Field bit6{6, 1};               /* fr_bit6; PPP Cisco HDLC mode 2 */
    static constexpr Field header_mode{7, 3};        /* fr_header_mode (value << 7) */
    static constexpr Field cisco{7, 1};              /* PPP: Cisco HDLC mode 1 or 2 */
    static constexpr Field acfc{8, 1};               /* PPP; Frame Relay header mode 2 */
    static constexpr Field pfc{9, 1};                /* PPP; Frame Relay connect mode 4 */
    static constexpr Field port_word{13, 1};         /* common: the input port's word */
    static constexpr Field length_update{18, 2};     /* 1: 10, 2: 11 */
    static constexpr Field prefix_mode{21, 1};       /* common */
    static constexpr Field flag_23{23, 1};
    static constexpr Field extended{25, 1};          /* the prefix continues in the extended record */
};
struct Word3 : Reg<Word3, 12> {                      /* (RW) */
    static constexpr Field header_handle{0, 16};     /* half-word 14 */
};
struct Word4 : Reg<Word4, 16> {                      /* (RW) */
    static constexpr Field zero{16, 16};             /* half-word 16 */
};
struct PrefixWord : Reg<PrefixWord, 20> {            /* word 20 (RW) */
    static constexpr Field top{24, 8};               /* top_byte_value */
    static constexpr Field value{16, 8};             /* word20_value */
    static constexpr Field prefix_length{0, 8};      /* common */
};
struct Word6 : Reg<Word6, 24> {                      /* (RW) */
    static constexpr Field header{26, 1};            /* half-word 24 bit 10: a header handle */
};
// The record holds just the low 16 bits of the partner's handle. The full handle is kept in the
// software entry as service.partner, which is what partner_of reads.
struct Partner : Reg<Partner, 52> {                  /* (RW) */
    static constexpr Field index{0, 16};             /* half-word 54: the connected aggregation */
};
struct ConnectValue : Reg<ConnectValue, 56> {};      /* word 56: the connect value (RW) */
struct FrValues : Reg<FrValues, 60> {                /* (RW) */
    static constexpr Field value_1{16, 16};          /* half-word 60 */
    static constexpr Field value_2{0, 16};           /* half-word 62 */
};
// Header mode 2 shifted to bit 7 is 0x100, which is bit 8. The Frame Relay shadow relies on this
// when it sets acfc for mode 2 instead of writing header_mode.
static_assert(Mode::pack(Mode::header_mode(2)) == Mode::acfc.mask());
// Pins the positions: 3 << 18 is 0x000C0000, bit 23 is 0x00800000 and bit 25 is 0x02000000,
// together 0x028C0000. Moving one of these fields breaks the build here.
static_assert(Mode::pack(Mode::length_update(3), Mode::flag_23(1), Mode::extended(1)) == 0x028C0000u);
} // namespace zvi::switching_fiwt

namespace {

namespace sf = zvi::switching_fiwt;
namespace cf = zvi::fiwt;

constexpr ZV_U32 kSwAll = 0xFFFFFFFFu;
// Prefix bytes held by the main record and by the extended record. Counted from byte 28, 36 bytes
// end at 64, while the Frame Relay limit of 32 ends at 60, where the FrValues word begins; that is
// why Frame Relay has the smaller share.
constexpr ZV_U32 kSwPrefixInFiwt = 36, kSwPrefixInExt = 32, kFrPrefixInFiwt = 32, kFrExtensionFrom = 37;
constexpr ZV_U32 kSwPrefixOffset = 28;
// Table strides in bytes. The entry of aggregation index 3 starts 96 bytes into the statistics
// table and 192 bytes into the parameter table.
constexpr ZV_U32 kFrTxStatsEntry = 32, kSwParamEntry = 64;
constexpr ZV_U32 kTypeFr = ZV_IW_FLOW_AGG_FR_SWITCHING, kTypePpp = ZV_IW_FLOW_AGG_PPP_SWITCHING;
constexpr ZV_U32 kCidCpsIw = 4; /* AAL2 CID type 4: interworking CPS */
constexpr ZV_U32 kPppCode = 0x5; /* half-word 24 bits 11-15 of a PPP switching aggregation: 00101 */
constexpr ZV_U32 kHeaderObjectSubtype = 3;
constexpr ZV_U32 kFeatureLcp = 111;
constexpr ZV_U32 kChannelHdlc = 21, kChannelAal5 = 5;
constexpr ZV_U32 kChannelAal0 = 0, kChannelSssar = 10, kChannelAal0Group = 18; /* no L2IWT entry */
// A count, not a mode: the valid connect modes are 0 to 4.
constexpr ZV_U32 kSwConnectModes = 5;

/* command bits (low word) */
constexpr ZV_U32 kCmdFlag23 = ZV_IW_SWITCHING_CMD_FLAG_23, kCmdPrefixMode = ZV_IW_FLOW_AGG_CMD_PREFIX_MODE,
                 kCmdPrefix = ZV_IW_FLOW_AGG_CMD_PREFIX_LENGTH, kCmdPortValue = ZV_IW_SWITCHING_CMD_PORT_VALUE,
                 kCmdPfc = ZV_IW_SWITCHING_CMD_PFC, kCmdAcfc = ZV_IW_SWITCHING_CMD_ACFC,
                 kCmdWord20 = ZV_IW_SWITCHING_CMD_WORD20, kCmdFrValues = ZV_IW_SWITCHING_CMD_FR_VALUES,
                 kCmdLength = ZV_IW_SWITCHING_CMD_LENGTH_UPDATE, kCmdTop = ZV_IW_SWITCHING_CMD_TOP_BYTE,
                 kCmdFrBit5 = ZV_IW_SWITCHING_CMD_FR_BIT5;
/* receive-binding command bits */
constexpr ZV_U32 kRxValue47 = 0x2, kRxBindingValue = 0x4, kRxAggregation = 0x8, kRxEncap = 0x40, kRxPfc = 0x100,
                 kRxAcfc = 0x200, kRxOption1 = 0x400, kRxOption0 = 0x800, kRxCisco = 0x1000;

// Wider than the test in the flow functions, which take 4, 5 and 7. A PPP switching system
// therefore resolves to an entry but is refused when a flow is added, deleted or looked up.
bool switching_type(ZV_U32 type) { return type == 4 || type == 5 || type == 7 || type == kTypePpp; }

ZVI_iw_system_tables *sw_tables(ZV_U32 chip) { return zvi::find<zvi::slot::IwSystems>(chip); }

void sw_set_byte(ZVI_fiwt_image &image, ZV_U32 k, ZV_U8 value)
{
    // Byte 0 is the top byte of word 0, whatever the host's byte order. For k = 5 the word is 1
    // and the shift 16. The old byte is masked out first, so a byte can be overwritten.
    const ZV_U32 shift = 24 - 8 * (k % 4);
    image.w[k / 4] = (image.w[k / 4] & ~(0xFFu << shift)) | ZV_U32{value} << shift;
}
ZV_U8 sw_get_byte(const ZVI_fiwt_image &image, ZV_U32 k)
{
    // The inverse of sw_set_byte with the same numbering. Both must change together, as the
    // extension image is filled by one and read by the other.
    return static_cast<ZV_U8>(image.w[k / 4] >> (24 - 8 * (k % 4)));
}

/* ---- systems ------------------------------------------------------------------------------- */

void sw_index_back(ZVI_iw_system_pool &pool, ZV_U32 index)
{
    // Puts an index back at the head of the pool's free list. The slot's handle is cleared first,
    // so the slot no longer names a system.
    pool.handles[index].handle = 0;
    pool.handles[index].link = pool.head;
    pool.head = static_cast<ZV_S32>(index);
    // A negative tail means the list was empty, so the returned index becomes its head and its
    // tail at once.
    if (pool.tail < 0)
        pool.tail = pool.head;
}

void sw_release(ZVI_iw_switching_system &e)
{
    // The pointer is cleared after the free, so a second release of the same entry does nothing,
    // as free accepts null. sw_release_all depends on this for entries that have no flow list.
    std::free(e.flows);
    e.flows = nullptr;
}

void sw_undo(ZV_handle system)
{
    // Reverses ZVI_IwSwitchSystemCreate. The flow array is freed before the entry is reset, since
    // the reset would lose its pointer, and the index goes back last, when the slot is empty.
    ZVI_iw_switching_system *e = ZVI_IwSwitchEntry(system);
    ZVI_iw_system_tables *t = sw_tables(zvi::handle_chip(system));
    if (!e || !t)
        return;
    sw_release(*e);
    *e = ZVI_iw_switching_system{};
    sw_index_back(t->switching_pool, zvi::handle_index(system));
}

ZVI_iw_system_entry *sw_head(ZV_handle system)
{
    ZVI_iw_switching_system *e = ZVI_IwSwitchEntry(system);
    return e ? &e->head : nullptr;
}

ZV_status sw_create(ZV_handle *system, ZV_U32 chip, ZV_U32 type, void *config)
{
    return ZVI_IwSwitchSystemCreate(system, chip, type, static_cast<const ZV_iw_sys_fr_switching *>(config));
}

// Refuses while a flow is still in use, because each flow may hold a use of its aggregation and
// dropping the array would leave that count raised. Unlike sw_undo, it does not return the index
// to the pool itself.
ZV_status sw_remove(ZV_handle system)
{
    ZVI_iw_switching_system *e = ZVI_IwSwitchEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    for (ZV_U32 i = 0; e->flows && i < e->max_flows; i++)
        if (e->flows[i].state & ZVI_SWITCH_FLOW_IN_USE)
            return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    sw_release(*e);
    // The head is copied before the reset because its state has to survive it; the rest of the
    // entry goes back to its initial values.
    const ZVI_iw_system_entry head = e->head;
    *e = ZVI_iw_switching_system{};
    e->head.state = head.state; /* the core clears the created bit */
    return ZV_OK;
}

// Frees the flow arrays of a whole entry table without looking at flows in use. The cast restores
// the entry stride that the untyped pointer lacks; the table itself is not freed here.
void sw_release_all(void *entries, ZV_U32 count)
{
    auto *e = static_cast<ZVI_iw_switching_system *>(entries);
    for (ZV_U32 i = 0; i < count; i++)
        sw_release(e[i]);
}

/* ---- flows ------------------------------------------------------------------------------------ */

void sw_use(ZV_handle aggregation, ZV_S32 delta)
{
    // A handle that names no aggregation entry is ignored, so callers need not test it first.
    ZVI_iw_flow_agg_entry *a = ZVI_IwFlowAggEntry(aggregation);
    if (!a)
        return;
    // Just the sign of delta counts: a positive value adds one use, anything else drops one. The
    // count stops at zero, since an unsigned count would otherwise wrap to a huge value.
    if (delta > 0)
        a->committed_uses++;
    else if (a->committed_uses > 0)
        a->committed_uses--;
}

// Fits the typed call to the generic flow table. The result is a handle on success and an error
// status in the same return value otherwise, so the caller must test it before using it as a flow.
ZV_handle sw_flow_modify(ZV_handle flow, ZV_handle system, ZV_U32 type, ZV_U32 mode, ZV_U32 command, void *config)
{
    /* Only the add creates: it passes no flow and the create mode. */
    const bool create = flow == 0 && mode == ZVI_IW_FLOW_UPDATE_CREATE;
    return ZVI_IwSwitchFlowModify(flow, system, type, command, static_cast<const ZV_flow_fr_sw *>(config), create);
}

// Both switching flow types use this one table. It supplies the add or modify call and the delete;
// the other operations are null.
constexpr ZVI_iw_flow_type_ops kSwFlows{sw_flow_modify, ZVI_IwSwitchFlowDelete, nullptr, nullptr, nullptr, 0};

/* ---- aggregations: the common part ---------------------------------------------------------------- */

ZV_status fr_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_fr_switching *>(config);
    ZVI_CommonFiwtShared(r, c);
    // prefix_length keeps the full length while the copy is capped at 32 bytes: a length of 40 is
    // recorded as 40 with 32 bytes copied. An empty prefix gives mode 0, any other length mode 1.
    c->err_pkt_mode = r.err_pkt_mode;
    c->prefix_length = r.prefix_length;
    c->prefix_mode = r.prefix_length ? 1 : 0;
    c->specific_length = std::min<ZV_U32>(r.prefix_length, kFrPrefixInFiwt);
    std::memcpy(c->specific, r.prefix, c->specific_length);
    return ZV_OK;
}

// Serves both switching records, which share these field names. For a 50-byte prefix it hands over
// the first 36 bytes; ZVI_IwSwitchingSpecificShadow puts the other 14 into the extension image.
template <class Record> ZV_status switching_common_of(const Record &r, ZVI_common_fiwt *c)
{
    /* The prefix is checked before any of it is copied. */
    if (r.l2_prefix_length > ZV_IW_SWITCHING_PREFIX_MAX)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE);
    ZVI_CommonFiwtShared(r, c);
    c->err_pkt_mode = r.err_pkt_mode;
    c->iw_port = r.iw_port;
    c->prefix_length = r.l2_prefix_length;
    c->prefix_mode = r.l2_prefix_length ? 1 : 0;
    c->specific_length = std::min<ZV_U32>(r.l2_prefix_length, kSwPrefixInFiwt);
    std::memcpy(c->specific, r.l2_prefix, c->specific_length);
    return ZV_OK;
}

ZV_status sw_common(const void *config, ZVI_common_fiwt *c)
{
    return switching_common_of(*static_cast<const ZV_iw_agg_switching *>(config), c);
}

ZV_status ppp_common(const void *config, ZVI_common_fiwt *c)
{
    return switching_common_of(*static_cast<const ZV_iw_agg_ppp_switching *>(config), c);
}

// The extension image is left unnamed because the Frame Relay path puts nothing into it. The
// common record is unused too: its values have to be in the images by now.
ZV_status fr_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *enhanced,
                    void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwSwitchFrFlowAggCreate(chip, *h, fiwt, enhanced, static_cast<const ZV_iw_agg_fr_switching *>(config),
                                       command);
}

// Types 4 and 7 share this adapter, so the real type is taken from the subtype of the handle. The
// null stands for the missing PPP record.
ZV_status sw_agg_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                        ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    return ZVI_IwSwitchFlowAggCreate(chip, *h, fiwt, ext, enhanced, static_cast<const ZV_iw_agg_switching *>(config),
                                     zvi::handle_subtype(*h), nullptr, command);
}

// Converts the PPP record so that one create function serves all switching types. The original is
// passed as well, because the converted form has no place for pfc, acfc and the Cisco HDLC mode.
// The converted record lives on this stack frame, so the create must copy what it needs from it.
ZV_status ppp_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced,
                     void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    const auto *ppp = static_cast<const ZV_iw_agg_ppp_switching *>(config);
    ZV_iw_agg_switching converted{};
    if (ZV_status s = ZVI_IwPppSwConfigConvert(ppp, &converted); ZV_ERROR_P(s))
        return s;
    return ZVI_IwSwitchFlowAggCreate(chip, *h, fiwt, ext, enhanced, &converted, kTypePpp, ppp, command);
}

constexpr ZVI_flow_agg_type_ops kFrAgg{fr_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_fr_switching>, fr_create, nullptr};
constexpr ZVI_flow_agg_type_ops kSwAgg{sw_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_switching>, sw_agg_create, nullptr};
constexpr ZVI_flow_agg_type_ops kPppAgg{ppp_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_ppp_switching>, ppp_create, nullptr};

/* The parameter-table entry of an aggregation takes the congestion words
   1-3 of the second shadow. */
void sw_param_copy(ZV_U32 chip, ZV_handle aggregation, const ZVI_fiwt_image &enhanced)
{
    // A chip without a parameter table is no error; the copy is then skipped.
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases || !bases[ZVI_IW_BASE_FLOW_STAT + 1])
        return;
    // Word 0 of the entry is left alone. For index 2 the entry starts at 128 and the three words
    // go to 132, 136 and 140.
    const uintptr_t entry = bases[ZVI_IW_BASE_FLOW_STAT + 1] + uintptr_t{zvi::handle_index(aggregation)} * kSwParamEntry;
    for (ZV_U32 k = 1; k <= 3; k++)
        zvl_be_store32(entry + 4 * k, enhanced.w[k]);
}

void sw_write_extension(ZV_handle aggregation, const ZVI_fiwt_image &ext)
{
    // Without an extended record nothing is written and nothing is reported, so callers check for
    // one before they get here.
    if (const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(aggregation)) {
        // The full 32 bytes are written whatever the prefix length, so bytes past the end of the
        // prefix go out as the image holds them.
        ZV_U8 buffer[kSwPrefixInExt] = {};
        for (ZV_U32 k = 0; k < kSwPrefixInExt; k++)
            buffer[k] = sw_get_byte(ext, k);
        ZVI_IwFlowAggregationExtWrite(x, buffer, kSwPrefixInExt);
    }
}

/* The PPP bits of word 8 from a type-17 record: Cisco HDLC mode, pfc, acfc. */
ZV_status ppp_bits(const ZV_iw_agg_ppp_switching &p, std::span<ZV_U32> w, bool cisco, bool pfc, bool acfc)
{
    // The three flags choose which fields are refreshed. The create passes all of them as true;
    // the modify derives each from a command bit, so fields that were not asked for keep their
    // shadow value.
    if (cisco) {
        switch (p.cisco_hdlc_mode) {
        case 0:
            sf::Mode::cisco.set(w, 0);
            sf::Mode::bit6.set(w, 0);
            break;
        case 1:
        case 2:
            // Cisco HDLC excludes both compressions. The test reads the record itself, so it
            // refuses the pair even when pfc and acfc are not selected by the command.
            if (p.pfc == 1 || p.acfc == 1)
                return ZVI_ERROR(ZV_ERR_IW_CANNOT_ENABLE_PFC_ACFC_WITH_CISCO_HDLC);
            sf::Mode::cisco.set(w, 1);
            // The two bits together encode the mode: 0 gives cisco 0 and bit6 0, 1 gives cisco 1
            // and bit6 0, 2 gives both as 1.
            sf::Mode::bit6.set(w, p.cisco_hdlc_mode == 2 ? 1 : 0);
            break;
        default:
            return ZVI_ERROR(ZV_ERR_IW_CISCO_HDLC_INCORRECT_PARAMETER);
        }
    }
    if (pfc)
        sf::Mode::pfc.set(w, p.pfc & 1);
    if (acfc)
        sf::Mode::acfc.set(w, p.acfc & 1);
    return ZV_OK;
}

ZV_status sw_gap(ZV_U32 chip, ZV_U8 gap)
{
    // The limits belong to the chip and are both inclusive: a gap equal to second or to
    // max_data_offset is accepted. Without the limits no gap can be judged, hence the separate
    // error.
    const ZVI_iw_gap_size *g = zvi::find<zvi::slot::IwGapSize>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (gap < g->second)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE);
    if (gap > g->max_data_offset)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED);
    return ZV_OK;
}

} // namespace

extern "C" {

/* The aggregation index of switching flow `index` of a system of type 4, 5
   or 7. */
static ZV_status sw_flow_fiwt_index(ZV_handle system, ZV_U32 index, ZV_U32 *out)
{
    const ZV_U32 subtype = zvi::handle_subtype(system);
    if (subtype != 4 && subtype != 5 && subtype != 7)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    const ZVI_iw_switching_system *e = ZVI_IwSwitchEntry(system);
    if (!e || !e->flows || index >= e->max_flows)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The state is tested before the aggregation is read: a deleted flow has flow_agg 0, and index
    // 0 taken from that would name an unrelated aggregation.
    if (!(e->flows[index].state & ZVI_SWITCH_FLOW_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);
    *out = zvi::handle_index(e->flows[index].flow_agg);
    return ZV_OK;
}

const ZVI_iw_system_type_ops ZVI_IwSwitchSystemType = {
    .entry_size = sizeof(ZVI_iw_switching_system),
    .create = sw_create,
    .undo = sw_undo,
    .head = sw_head,
    .block = nullptr,
    .flow_block = nullptr,
    .class_block = nullptr,
    .dfc_block = nullptr,
    .modify = nullptr, /* a switching system is never modified: its gap is fixed at create */
    .remove = sw_remove,
    .release = sw_release_all,
    .flow_fiwt_index = sw_flow_fiwt_index,
};

ZV_U32 ZVI_IwSwitchPropSize(void) { return sizeof(ZVI_iw_switching_system); }

// Resolves a handle to its table slot, or null if the class, type, chip tables or index do not
// fit. It does not test whether the system was created: sw_undo needs the slot of a half-built
// system, and ZVI_IwSwitchingRxBind tests the created bit itself.
ZVI_iw_switching_system *ZVI_IwSwitchEntry(ZV_handle system)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM || !switching_type(zvi::handle_subtype(system)))
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    ZVI_iw_system_tables *t = sw_tables(chip);
    const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (!t || !t->switching || !m || index >= m->switching_systems)
        return nullptr;
    return &static_cast<ZVI_iw_switching_system *>(t->switching)[index];
}

// Takes a pool index, builds the handle and resets the entry, then links the flow slots into a
// free list. The gap is stored without a range test here; sw_gap tests it when a channel is bound.
ZV_status ZVI_IwSwitchSystemCreate(ZV_handle *system, ZV_U32 chip, ZV_U32 type, const ZV_iw_sys_fr_switching *config)
{
    /* 1. */
    ZVI_iw_system_tables *t = sw_tables(chip);
    ZV_U32 index = 0;
    const ZV_status taken =
        t && t->switching ? ZVI_IwSystemIndexTake(&t->switching_pool, &index) : ZVI_ERROR(ZV_ERR_NO_FREE_IW_SYS);
    // A failed take is reported twice, as the return value and in place of the handle, so a caller
    // that looks at just one of them still sees it.
    if (ZV_ERROR_P(taken)) {
        *system = taken;
        return taken;
    }
    *system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, chip, index);
    t->switching_pool.handles[index].handle = *system;
    /* 2. */
    ZVI_iw_switching_system &e = static_cast<ZVI_iw_switching_system *>(t->switching)[index];
    e = ZVI_iw_switching_system{};
    e.max_flows = e.max_flows_copy = config->max_flows;
    // With max_flows 0 this state stays: no array and an empty list, so the system is valid but
    // each attempt to add a flow ends with no free flow.
    e.first_free = e.last_free = ZVI_SWITCH_NONE;
    if (config->max_flows) {
        e.flows = static_cast<ZVI_iw_switch_flow *>(std::calloc(config->max_flows, sizeof(ZVI_iw_switch_flow)));
        if (!e.flows) {
            // The handle and the pool slot are already set at this point, so the index has to be
            // given back or it would stay taken.
            sw_undo(*system);
            return ZVI_ERROR(ZV_ERR_SW_REG_ALLOC_FAILED);
        }
        // Chains the slots in index order. For max_flows 3 the links are 1, 2 and ZVI_SWITCH_NONE,
        // with first_free 0 and last_free 2.
        for (ZV_U32 i = 0; i < config->max_flows; i++)
            e.flows[i].next_free = i + 1 < config->max_flows ? static_cast<ZV_S32>(i + 1) : ZVI_SWITCH_NONE;
        e.first_free = 0;
        e.last_free = static_cast<ZV_S32>(config->max_flows - 1);
        e.initialised = 1;
    }
    e.buffer_gap = config->buffer_gap;
    return ZV_OK;
}

void ZVI_IwSwitchSystemDisplay(ZV_U32 indent, ZV_handle system)
{
    if (const ZVI_iw_switching_system *e = ZVI_IwSwitchEntry(system)) {
        ZVI_IntDisplay(indent, "Max flows", e->max_flows);
        ZVI_IntDisplay(indent, "Buffer gap", e->buffer_gap);
    }
}

// Adds a flow or changes the aggregation of an existing one. The checks on the system and the rule
// come before a slot is taken, so a refused add leaves the free list as it was. Bit 0 of the
// command says that rule->flow_agg is valid; without it the rule is not read.
ZV_handle ZVI_IwSwitchFlowModify(ZV_handle flow, ZV_handle system, ZV_U32 type, ZV_U32 command,
                                 const ZV_flow_fr_sw *rule, bool create)
{
    const ZV_U32 subtype = zvi::handle_subtype(system);
    if (subtype != 4 && subtype != 5 && subtype != 7)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_iw_switching_system *e = ZVI_IwSwitchEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if ((command & 0x1) && zvi::handle_class(rule->flow_agg) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if ((command & 0x1) && zvi::handle_subtype(rule->flow_agg) == ZVI_FLOW_AGG_TYPE_GENERIC)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
    // For an add the flow is 0 and this value is replaced by the index taken from the free list.
    ZV_U32 index = zvi::handle_index(flow);
    if (create) {
        if (!e->flows || e->first_free < 0)
            return ZVI_ERROR(ZV_ERR_NO_FREE_FLOW);
        index = static_cast<ZV_U32>(e->first_free);
        // Slots are taken from the head. When the last one goes, last_free is reset as well,
        // because the delete reads it to tell an empty list from a filled one.
        e->first_free = e->flows[index].next_free;
        if (e->first_free < 0)
            e->last_free = ZVI_SWITCH_NONE;
        e->flows[index] = ZVI_iw_switch_flow{0, ZVI_SWITCH_FLOW_IN_USE, ZVI_SWITCH_NONE, 0};
    } else if (!e->flows || index >= e->max_flows || !(e->flows[index].state & ZVI_SWITCH_FLOW_IN_USE)) {
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    ZVI_iw_switch_flow &f = e->flows[index];
    if (command & 0x1) {
        /* The flow's use follows its aggregation (a delete drops the use
           of the aggregation the flow names then). */
        if (!create)
            sw_use(f.flow_agg, -1);
        // The old use has been dropped before this overwrites the handle, which is the sole record
        // of it. Changing to the same aggregation drops one use and adds one, so the count ends
        // where it began, as long as it was above zero.
        f.flow_agg = rule->flow_agg;
        sw_use(f.flow_agg, +1);
    }
    // The handle is rebuilt from type, chip and index, so a modify returns the given type with the
    // same slot index.
    return zvi::handle_make(ZVI_HANDLE_IW_FLOW, type, zvi::handle_chip(system), index);
}

// Gives up the flow's use of its aggregation and returns the slot. The failure cases all come
// before the first change, so a refused delete leaves the flow and the counts intact.
ZV_status ZVI_IwSwitchFlowDelete(ZV_handle system, ZV_handle flow)
{
    const ZV_U32 subtype = zvi::handle_subtype(system);
    if (subtype != 4 && subtype != 5 && subtype != 7)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_iw_switching_system *e = ZVI_IwSwitchEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 index = zvi::handle_index(flow);
    if (!e->flows || index >= e->max_flows)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_switch_flow &f = e->flows[index];
    if (!(f.state & ZVI_SWITCH_FLOW_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);
    // A flow in use is expected to name an aggregation with at least one use. Testing the count
    // here also keeps the decrement from wrapping.
    ZVI_iw_flow_agg_entry *a = ZVI_IwFlowAggEntry(f.flow_agg);
    if (!a || a->committed_uses == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    a->committed_uses--;
    f.state = ZVI_SWITCH_FLOW_DELETED;
    f.flow_agg = 0;
    f.next_free = ZVI_SWITCH_NONE;
    // Freed slots join the tail while adds take the head, so a freed index is reused after those
    // already waiting. With slots 1 and 2 free, deleting flow 0 gives the order 1, 2, 0. If the
    // list was empty, the slot becomes both ends.
    if (e->last_free < 0)
        e->first_free = static_cast<ZV_S32>(index);
    else
        e->flows[e->last_free].next_free = static_cast<ZV_S32>(index);
    e->last_free = static_cast<ZV_S32>(index);
    return ZV_OK;
}

const ZVI_iw_flow_type_ops *ZVI_IwSwitchFlowType(ZV_U32 type)
{
    return type == ZV_FLOW_SWITCHING || type == ZV_FLOW_SWITCHING_B ? &kSwFlows : nullptr;
}

const ZVI_flow_agg_type_ops *ZVI_IwSwitchFlowAggType(ZV_U32 type)
{
    switch (type) {
    case kTypeFr: return &kFrAgg;
    case 4:
    case 7: return &kSwAgg;
    case kTypePpp: return &kPppAgg;
    default: return nullptr;
    }
}

/* ---- Frame Relay aggregations ------------------------------------------------------------------ */

ZV_status ZVI_IwSwitchingFrSpecificShadow(ZV_U32 command, const ZV_iw_agg_fr_switching *config, ZVI_fiwt_image *fiwt)
{
    // Changes the image only; writing to the chip is left to the caller. Each group is applied if
    // its command bit is set, and the create passes kSwAll so that all groups apply.
    const ZV_iw_agg_fr_switching &r = *config;
    const std::span<ZV_U32> w(fiwt->w);
    if (command & kCmdFlag23)
        sf::Mode::flag_23.set(w, r.flag_23 & 1);
    if (command & kCmdWord20)
        sf::PrefixWord::value.set(w, r.word20_value);
    if (command & kCmdFrValues) {
        sf::FrValues::value_1.set(w, r.fr_value_1);
        sf::FrValues::value_2.set(w, r.fr_value_2);
    }
    if (command & kCmdLength) {
        // The length command bit stands for the header mode here. All three bits are cleared
        // first, so no bit of an earlier mode survives: mode 1 then sets bit 7, mode 2 bit 8, and
        // mode 3 bits 7 and 8.
        sf::Mode::header_mode.set(w, 0);
        if (r.fr_header_mode == 2) {
            sf::Mode::acfc.set(w, 1);
        } else if (r.fr_header_mode != 0) {
            sf::Mode::header_mode.set(w, r.fr_header_mode & 0x7u);
            // A header mode other than 0 and 2 also turns the prefix mode off in the image.
            sf::Mode::prefix_mode.set(w, 0);
        }
    }
    // The top-byte command bit selects bit6 for Frame Relay; for the switching records the same
    // bit selects the top byte of word 20.
    if (command & kCmdTop)
        sf::Mode::bit6.set(w, r.fr_bit6 & 1);
    if (command & kCmdFrBit5)
        sf::Mode::fr_bit5.set(w, r.fr_bit5 & 1);
    return ZV_OK;
}

namespace {
// Declared ahead because the create stores its address while the definition sits with the connect
// code below. Both are in the unnamed namespace of this file, so they are the same function.
ZV_status fr_partner_release(ZV_handle aggregation);
}

// Builds the image, makes its checks, fills the software entry and then writes the record, with
// the binding last. Because the checks come first, a refusal by them leaves the entry and the chip
// tables untouched.
ZV_status ZVI_IwSwitchFrFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                      ZVI_fiwt_image *enhanced, const ZV_iw_agg_fr_switching *config,
                                      ZV_U32 /*command*/)
{
    const ZV_iw_agg_fr_switching &r = *config;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* 1. */
    if (ZV_status s = ZVI_IwSwitchingFrSpecificShadow(kSwAll, config, fiwt); ZV_ERROR_P(s))
        return s;
    /* 3 (checked before anything is written) and 4's extension check. */
    const bool fr_stats = ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_FR_TX_STATS) != 0;
    // A non-zero ecng_mode needs the Frame Relay transmit statistics mode on the chip.
    // ZV_IwFlowAggConnect later insists on a non-zero ecng_mode at both ends.
    if (r.ecng_mode && !fr_stats)
        return ZVI_ERROR(ZV_ERR_IW_MODES_ENHANCED_STAT_OR_FR_STAT_DISABLE);
    if (cf::PrefixWord::prefix_length.get(fiwt->w) >= kFrExtensionFrom && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    /* 2. */
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    e->type = kTypeFr;
    // A value of -1 marks the aggregation as not bound yet; the binding call at the end comes
    // after this.
    e->binding = -1;
    e->service.host_value = r.host_value;
    e->service.ecng_mode = r.ecng_mode;
    e->option_byte = 0;
    e->tag = r.tag;
    // Frame Relay aggregations can be connected in pairs, so their delete has a partner to
    // release. The switching types store null here.
    e->delete_cb = fr_partner_release;
    e->modify_cb = ZVI_IwSwitchFrFlowAggModify;
    /* 3. */
    if (fr_stats) {
        const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
        if (bases && bases[ZVI_IW_BASE_FR_TX_STATS + 1]) {
            const uintptr_t stats =
                bases[ZVI_IW_BASE_FR_TX_STATS + 1] + uintptr_t{zvi::handle_index(aggregation)} * kFrTxStatsEntry;
            // Clears the eight words of the entry, so that a reused index does not start with the
            // counts of its previous owner.
            for (ZV_U32 k = 0; k < kFrTxStatsEntry; k += 4)
                zvl_be_store32(stats + k, 0);
        }
    }
    // The congestion words are copied for ecng_mode 1 alone, whereas the statistics check above
    // applies to any non-zero value.
    if (r.ecng_mode == 1)
        sw_param_copy(chip, aggregation, *enhanced);
    /* 4. */
    const std::span<ZV_U32> w(fiwt->w);
    // A new aggregation starts with a zero port value and no header handle. These clears must come
    // before the record write below, which takes the image as it stands.
    w[sf::Word1::offset / 4] = 0;
    sf::Word3::header_handle.set(w, 0);
    sf::Word4::zero.set(w, 0);
    // The entry keeps a copy of words 8 and 20 as written. The functions here that change one of
    // these words on the chip update its copy too, and new code has to do the same.
    e->fiwt_mode = fiwt->w[cf::Mode::offset / 4];
    e->fiwt_prefix_word = fiwt->w[cf::PrefixWord::offset / 4];
    ZVI_IwFlowAggregationWrite(entry, fiwt, kFrPrefixInFiwt);
    // Stored on its own because word 60 lies behind the 32 prefix bytes covered by the write
    // above.
    sf::FrValues::store(entry, fiwt->w[sf::FrValues::offset / 4]);
    /* 5. */
    return ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, kTypeFr, chip);
}

// Refreshes the image first, lets the common modify handle the shared fields, then merges the
// Frame Relay bits into the live record. The common part runs before the reads below, so its
// changes are seen and kept.
ZV_status ZVI_IwSwitchFrFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                                      ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                      ZV_U32 binding_command, ZV_U32 command)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry || !config)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const ZV_U32 c = command;
    if (ZV_status s = ZVI_IwSwitchingFrSpecificShadow(c, static_cast<const ZV_iw_agg_fr_switching *>(config), fiwt);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, c);
        ZV_ERROR_P(s))
        return s;
    // Collects the bits of word 8 that this command owns. Bits outside the mask come from the
    // chip, which is how the connect bit survives a modify.
    ZV_U32 mask = 0;
    if (c & kCmdFlag23)
        mask |= sf::Mode::flag_23.mask();
    /* The header mode owns bits 7 and 8 only: bit 9 is the connect mode's and
       bit 21 is cleared in the shadow, never on the chip. */
    if (c & kCmdLength)
        mask |= sf::Mode::cisco.mask() | sf::Mode::acfc.mask();
    if (c & kCmdTop)
        mask |= sf::Mode::bit6.mask();
    if (c & kCmdFrBit5)
        mask |= sf::Mode::fr_bit5.mask();
    // With no Frame Relay bit selected the word is neither read nor stored. Otherwise masked bits
    // come from the image and the rest from the chip: clearing flag_23 alone touches bit 23 and
    // nothing else.
    if (mask) {
        const ZV_U32 mode = (cf::Mode::load(entry) & ~mask) | (fiwt->w[cf::Mode::offset / 4] & mask);
        cf::Mode::store(entry, mode);
        e->fiwt_mode = mode;
    }
    if (c & kCmdWord20) {
        sf::PrefixWord::value.update(entry, sf::PrefixWord::value.get(fiwt->w));
        // Read back after the update, so the copy also holds the bytes of word 20 that this
        // function did not change.
        e->fiwt_prefix_word = cf::PrefixWord::load(entry);
    }
    if (c & kCmdFrValues)
        sf::FrValues::store(entry, fiwt->w[sf::FrValues::offset / 4]);
    return ZV_OK;
}

/* ---- switching aggregations -------------------------------------------------------------------- */

ZV_status ZVI_IwPppSwConfigConvert(const ZV_iw_agg_ppp_switching *ppp, ZV_iw_agg_switching *out)
{
    const ZV_iw_agg_ppp_switching &p = *ppp;
    // This check has to precede the copy below, whose length comes straight from the record.
    if (p.l2_prefix_length > ZV_IW_SWITCHING_PREFIX_MAX)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE);
    ZV_iw_agg_switching &s = *out;
    // Starting from an all-zero record leaves the prefix bytes past the copied length at zero.
    s = ZV_iw_agg_switching{};
    s.tag = p.tag;
    s.txfunc = p.txfunc;
    s.flag_23 = 0;
    s.interruptqueue = p.interruptqueue;
    s.intmode = p.intmode;
    s.statmode = p.statmode;
    s.timestamp_mode = p.timestamp_mode;
    s.ov_pool_mode = p.ov_pool_mode;
    s.err_pkt_mode = p.err_pkt_mode;
    s.reserved = p.reserved;
    s.host_value = p.host_value;
    s.mtu = p.mtu;
    s.l2_prefix_length = p.l2_prefix_length;
    s.word20_value = p.word20_value;
    std::memcpy(s.l2_prefix, p.l2_prefix, p.l2_prefix_length);
    s.port_value_mode = p.port_value_mode;
    s.fbp_drop_threshold = p.fbp_drop_threshold;
    s.param_copy = p.param_copy;
    s.pool_selector = p.pool_selector;
    // The length update, top byte and header handle are fixed at 0 here, as flag_23 is above. For
    // PPP the shadow step therefore writes length update 00 and skips the header branch.
    s.length_update_mode = 0;
    s.top_byte_value = 0;
    s.iw_port = p.iw_port;
    s.header_handle = 0;
    s.host_value_2 = p.host_value_2;
    s.port_value = p.port_value;
    return ZV_OK;
}

// Fills in the image fields that the common part does not cover, and reports through *extension
// whether the prefix needs the extended record. Like its Frame Relay counterpart it does not touch
// the chip, so the caller can still refuse after it returns.
ZV_status ZVI_IwSwitchingSpecificShadow(ZV_U32 type, ZV_U32 command, const ZV_iw_agg_switching *config,
                                        const ZV_iw_agg_ppp_switching *ppp, ZVI_fiwt_image *fiwt,
                                        ZVI_fiwt_image *ext, ZV_U32 *extension, bool create)
{
    const ZV_iw_agg_switching &r = *config;
    const std::span<ZV_U32> w(fiwt->w);
    *extension = 0;
    if (command & kCmdLength) {
        // Modes 0, 1 and 2 become the bit patterns 00, 10 and 11; the pattern 01 is not produced.
        switch (r.length_update_mode) {
        case 0: sf::Mode::length_update.set(w, 0); break;
        case 1: sf::Mode::length_update.set(w, 0x2); break;
        case 2: sf::Mode::length_update.set(w, 0x3); break;
        default: return ZVI_ERROR(ZV_ERR_INVALID_IW_DYN_LENGTH_UPDATE_MODE);
        }
    }
    // Tested whatever the command says, so even a modify that leaves the prefix alone is refused
    // if its record holds too long a length.
    if (r.l2_prefix_length > ZV_IW_SWITCHING_PREFIX_MAX)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE);
    // Bytes from 36 onwards move to the start of the extension image. With a length of 40, prefix
    // bytes 36 to 39 become extension bytes 0 to 3; with exactly 36 there is no extension.
    if ((create || (command & kCmdPrefix)) && r.l2_prefix_length > kSwPrefixInFiwt) {
        for (ZV_U32 k = 0; k < r.l2_prefix_length - kSwPrefixInFiwt; k++)
            sw_set_byte(*ext, k, r.l2_prefix[kSwPrefixInFiwt + k]);
        sf::Mode::extended.set(w, 1);
        *extension = 1;
    }
    if (command & kCmdFlag23)
        sf::Mode::flag_23.set(w, r.flag_23 & 1);
    if (command & kCmdTop)
        sf::PrefixWord::top.set(w, r.top_byte_value);
    if (command & kCmdWord20)
        sf::PrefixWord::value.set(w, r.word20_value);
    if (r.header_handle) {
        if (create && zvi::handle_class(r.header_handle) == ZVI_HANDLE_IW_OBJECT &&
            zvi::handle_subtype(r.header_handle) == kHeaderObjectSubtype)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // No command bit guards this: a non-zero handle goes into the image on each call. The
        // record takes the low 16 bits, and the flag in word 6 marks them as present.
        sf::Word3::header_handle.set(w, r.header_handle & 0xFFFFu);
        sf::Word6::header.set(w, 1);
    }
    // PPP bits are set here for a create only. A modify calls ppp_bits itself afterwards, with
    // flags taken from its command.
    if (type == kTypePpp && create && ppp) {
        /* 2. */
        cf::Word6::iwft.set(w, kPppCode);
        if (ZV_status s = ppp_bits(*ppp, w, true, true, true); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Shared create for types 4 and 7 and for PPP, which arrives with a converted record plus its
// original. The image is built and the extension checked before the entry or the chip is changed.
ZV_status ZVI_IwSwitchFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                    ZVI_fiwt_image *enhanced, const ZV_iw_agg_switching *config, ZV_U32 type,
                                    const ZV_iw_agg_ppp_switching *ppp, ZV_U32 /*command*/)
{
    const ZV_iw_agg_switching &r = *config;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* 1-2. */
    ZV_U32 extension = 0;
    if (ZV_status s = ZVI_IwSwitchingSpecificShadow(type, kSwAll, config, ppp, fiwt, ext, &extension, true); ZV_ERROR_P(s))
        return s;
    // The shadow step only reports that more room is needed; whether the extended record exists is
    // decided here, since sw_write_extension would skip a missing one silently.
    if (extension && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    /* 3. */
    e->service.host_value_2 = r.host_value_2;
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    e->type = type;
    e->binding = -1;
    e->service.host_value = r.host_value;
    e->option_byte = 0;
    e->tag = r.tag;
    e->delete_cb = nullptr;
    e->modify_cb = ZVI_IwSwitchFlowAggModify;
    const std::span<ZV_U32> w(fiwt->w);
    // The port value is taken from the record in mode 2 alone; in other modes the half-word stays
    // as the image already has it.
    if (r.port_value_mode == 2)
        sf::Word1::port_value.set(w, r.port_value & 0xFFFFu);
    if (r.param_copy == 1)
        sw_param_copy(chip, aggregation, *enhanced);
    /* 4. */
    sf::Word1::zero.set(w, 0);
    sf::Word4::zero.set(w, 0);
    // Copied from the final image, so the software entry agrees with what the next write puts on
    // the chip.
    e->fiwt_mode = fiwt->w[cf::Mode::offset / 4];
    e->fiwt_prefix_word = fiwt->w[cf::PrefixWord::offset / 4];
    ZVI_IwFlowAggregationWrite(entry, fiwt, kSwPrefixInFiwt);
    if (extension)
        sw_write_extension(aggregation, *ext);
    return ZVI_IwFiwtBindingCreate(aggregation, r.txfunc, type, chip);
}

// Changes an aggregation in use. For PPP it first converts the record as the create does. It
// refreshes the image, runs the common modify, merges words 8 and 20 with their live values, and
// finally writes the prefix extension if one is needed.
ZV_status ZVI_IwSwitchFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                    ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                    ZV_U32 binding_command, ZV_U32 command)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry || !config)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // The type comes from the handle, not from the caller, and decides how the untyped record is
    // read.
    const ZV_U32 type = zvi::handle_subtype(aggregation), c = command;
    const ZV_iw_agg_ppp_switching *ppp = nullptr;
    ZV_iw_agg_switching converted{};
    const ZV_iw_agg_switching *r = static_cast<const ZV_iw_agg_switching *>(config);
    if (type == kTypePpp) {
        ppp = static_cast<const ZV_iw_agg_ppp_switching *>(config);
        if (ZV_status s = ZVI_IwPppSwConfigConvert(ppp, &converted); ZV_ERROR_P(s))
            return s;
        r = &converted;
    }
    ZVI_fiwt_image spare{};
    ZVI_fiwt_image &x = ext ? *ext : spare;
    ZV_U32 extension = 0;
    if (ZV_status s = ZVI_IwSwitchingSpecificShadow(type, c, r, ppp, fiwt, &x, &extension, false); ZV_ERROR_P(s))
        return s;
    // Tested before the common modify and the chip stores, so this refusal leaves the record as it
    // was.
    if (extension && (c & kCmdPrefix) && !ZVI_RegistryGetDpsExtFiwt(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    const std::span<ZV_U32> w(fiwt->w);
    ZV_U32 mask = 0;
    if (ppp) {
        // For PPP the word 20 command bit also selects the Cisco HDLC mode. The call comes before
        // the common modify so that a forbidden mix with pfc or acfc is refused while the chip is
        // still unchanged.
        if (ZV_status s = ppp_bits(*ppp, w, c & kCmdWord20, c & kCmdPfc, c & kCmdAcfc); ZV_ERROR_P(s))
            return s;
        if (c & kCmdWord20)
            mask |= sf::Mode::cisco.mask() | sf::Mode::bit6.mask();
        if (c & kCmdPfc)
            mask |= sf::Mode::pfc.mask();
        if (c & kCmdAcfc)
            mask |= sf::Mode::acfc.mask();
    }
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, c);
        ZV_ERROR_P(s))
        return s;
    if (c & kCmdLength)
        mask |= sf::Mode::length_update.mask();
    if (c & kCmdFlag23)
        mask |= sf::Mode::flag_23.mask();
    // The port_word bit travels with the word 20 command as well, so this command bit reaches both
    // word 8 and word 20.
    if (c & kCmdWord20)
        mask |= sf::Mode::port_word.mask();
    if ((c & kCmdPrefix) && extension)
        mask |= sf::Mode::extended.mask();
    // Same merge as in the Frame Relay modify, but stored without a test: with an empty mask the
    // live word is written back unchanged.
    const ZV_U32 mode = (cf::Mode::load(entry) & ~mask) | (fiwt->w[cf::Mode::offset / 4] & mask);
    cf::Mode::store(entry, mode);
    e->fiwt_mode = mode;
    // Built on the live word so that the prefix length byte keeps whatever the common modify left
    // there; the top and value bytes change when asked for.
    ZV_U32 prefix_word = cf::PrefixWord::load(entry);
    if (c & kCmdTop)
        prefix_word = sf::PrefixWord::top.put(prefix_word, sf::PrefixWord::top.get(w));
    if (c & kCmdWord20)
        prefix_word = sf::PrefixWord::value.put(prefix_word, sf::PrefixWord::value.get(w));
    cf::PrefixWord::store(entry, prefix_word);
    e->fiwt_prefix_word = prefix_word;
    // Leaving mode 2 has to clear the half-word explicitly, or the old port value would stay in
    // the record.
    if (c & kCmdPortValue)
        sf::Word1::port_value.update(entry, r->port_value_mode == 2 ? r->port_value & 0xFFFFu : 0u);
    // What follows concerns prefix changes alone, so other commands end here without opening the
    // window.
    if (!(c & (kCmdPrefixMode | kCmdPrefix)))
        return ZV_OK;
    // The extension takes several bytes, so it is written between open and close. A failed open
    // returns before any of it is written, and the result of close is the result of the whole
    // modify.
    zvi::FlowAggDisabled window(aggregation, *e, entry);
    if (ZV_status s = window.open(); ZV_ERROR_P(s))
        return s;
    if ((c & kCmdPrefix) && extension)
        sw_write_extension(aggregation, x);
    return window.close();
}

/* ---- connect ----------------------------------------------------------------------------------------- */

namespace {

namespace names = zvi::names;

/* The aggregation `x` is connected to (half-word 54), from its entry. */
ZV_handle partner_of(ZV_handle x)
{
    // Returns 0 for a zero handle, for an aggregation not in use and for one without a partner, so
    // callers can compare the result without further tests.
    const ZVI_iw_flow_agg_entry *e = x ? ZVI_IwFlowAggEntryInUse(x) : nullptr;
    return e ? e->service.partner : 0;
}

/* The holder of x's name of its partner y: a back-link where y is connected
   to x as well (or x to itself), since neither end of such a pair could
   ever be deleted first; the end deleted clears the other's connection. */
names::Object partner_holder(ZV_handle x, ZV_handle y)
{
    const names::Object holder = names::of_handle(x);
    // The answer depends on y's partner at the time of the call. fr_partner_set therefore changes
    // the entry last, after it has worked out the holders.
    return y == x || partner_of(y) == x ? names::back_link(holder) : holder;
}

/* x's connection words cleared: word 8 bits 4 and 9, half-word 54, word 56.
   Its partner (being deleted) is gone from its entry. */
void fr_disconnect(ZV_handle x)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(x);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(x);
    if (!e || !entry)
        return;
    const ZV_U32 word = sf::Mode::connect.put(sf::Mode::pfc.put(cf::Mode::load(entry), 0), 0);
    // The connect bit goes off before the value and the partner index are cleared, so the record
    // does not show a connected state with the partner already wiped.
    cf::Mode::store(entry, word);
    e->fiwt_mode = word;
    sf::ConnectValue::store(entry, 0);
    sf::Partner::index.update(entry, 0);
    e->service.partner = 0;
}

/* Records that `x` is now connected to `y`, before its words change: x's
   name moves from its old partner to y, and the pairs that become or stop
   being two-way change their marks. Nothing changes on a refusal. */
ZV_status fr_partner_set(ZV_U32 chip, ZV_handle x, ZV_handle y)
{
    // Returning early for an unchanged partner lets a repeated connect change just the mode or
    // value, without touching the names.
    const ZV_handle old = partner_of(x);
    if (old == y)
        return ZV_OK;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(x);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const std::optional<names::Object> from = old ? std::optional(names::of_handle(old)) : std::nullopt;
    // On a first connection there is no old name to move, so the source is empty and x is passed
    // as the plain holder. Otherwise the holder passed must be the form under which the old name
    // was recorded, which partner_holder works out from the current pair.
    names::Retarget mine(chip, old ? partner_holder(x, old) : names::of_handle(x), from, partner_holder(x, y),
                         names::of_handle(y));
    if (ZV_status s = mine.take(ZVI_SITE); ZV_ERROR_P(s))
        return s;
    /* y's name of x becomes a back-link (the pair is two-way now); the old
       partner's name of x a holding one (it is connected one way now). */
    const names::Object me = names::of_handle(x);
    std::optional<names::Retarget> theirs, former;
    // Example: A is connected to B and now B is connected to A, so x is B and y is A. A's name of
    // B was a holding one and turns into a back-link.
    if (y != x && partner_of(y) == x) {
        theirs.emplace(chip, names::of_handle(y), me, names::back_link(names::of_handle(y)), me);
        if (ZV_status s = theirs->take(ZVI_SITE); ZV_ERROR_P(s))
            return s;
    }
    // The opposite case: A and B are connected both ways and A moves to C. B still names A, but
    // now one way, so its back-link turns into a holding name.
    if (old && old != x && partner_of(old) == x) {
        former.emplace(chip, names::back_link(names::of_handle(old)), me, names::of_handle(old), me);
        if (ZV_status s = former->take(ZVI_SITE); ZV_ERROR_P(s))
            return s;
    }
    // The changes are kept once all of them have been taken. A return before this point leaves
    // them unkept, which is what makes a refusal free of effect.
    mine.keep();
    if (theirs)
        theirs->keep();
    if (former)
        former->keep();
    e->service.partner = y;
    return ZV_OK;
}

/* The delete of a connected aggregation: a partner connected to it as well
   is disconnected (no call undoes a connection, so one end of a two-way pair
   has to go first). One connected to it one way only has refused the delete
   before this runs. */
ZV_status fr_partner_release(ZV_handle aggregation)
{
    // Walks the back-links to this aggregation and disconnects the holders that are flow
    // aggregations. The handle comparison leaves out an aggregation connected to itself, as its
    // own record is the one being deleted.
    const ZV_U32 chip = zvi::handle_chip(aggregation);
    names::for_each_back_link(chip, names::of_handle(aggregation), [&](names::Object holder) {
        if (holder.kind == ZVI_HANDLE_IW_FLOW_AGG)
            if (const ZVI_iw_flow_agg_entry *p = ZVI_RegistryFiwt(chip, holder.index); p && p->handle != aggregation)
                fr_disconnect(p->handle);
    });
    return ZV_OK;
}

} // namespace

// Connects one direction: the record and entry of `aggregation` change, while the partner's record
// does not. Two calls with the ends swapped make a two-way pair.
ZV_status ZVI_IwConnectFlows(ZV_U32 mode, ZV_U32 value, ZV_handle aggregation, ZV_handle partner)
{
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!entry || !e)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // The names are settled first because this step can refuse; after it nothing here returns an
    // error.
    if (ZV_status s = fr_partner_set(zvi::handle_chip(aggregation), aggregation, partner); ZV_ERROR_P(s))
        return s;
    // Both mode bits are cleared and then set anew, so no earlier mode shows through. Modes 1 and
    // 2 set bit 4, mode 4 sets bits 4 and 9, and modes 0 and 3 leave both clear.
    ZV_U32 word = sf::Mode::connect.put(sf::Mode::pfc.put(cf::Mode::load(entry), 0), 0);
    if (mode == 1 || mode == 2)
        word = sf::Mode::connect.put(word, 1);
    else if (mode == 4)
        word = sf::Mode::pfc.put(sf::Mode::connect.put(word, 1), 1);
    cf::Mode::store(entry, word);
    e->fiwt_mode = word;
    sf::ConnectValue::store(entry, value);
    // Updates the lower half-word and leaves the upper half of the word at offset 52 as it is.
    sf::Partner::index.update(entry, partner & 0xFFFFu);
    return ZV_OK;
}

// Checks both handles, opens the registry call on the chip of agg_a, checks both entries and the
// mode, then connects one or both directions through ZVI_IwConnectFlows.
ZV_status ZV_IwFlowAggConnect(ZV_iw_agg_connection *connection, ZV_U32 mode)
{
    if (!connection)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_iw_agg_connection &k = *connection;
    /* 1. */
    if (zvi::handle_class(k.agg_a) != ZVI_HANDLE_IW_FLOW_AGG || zvi::handle_class(k.agg_b) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(k.agg_a));
    if (!call)
        return call.status();
    /* 2. */
    const ZVI_iw_flow_agg_entry *a = ZVI_IwFlowAggEntryInUse(k.agg_a);
    const ZVI_iw_flow_agg_entry *b = ZVI_IwFlowAggEntryInUse(k.agg_b);
    if (!a || !b)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // Both ends need a non-zero ecng_mode, even for the modes that change one end only.
    if (!a->service.ecng_mode || !b->service.ecng_mode)
        return ZVI_ERROR(ZV_ERR_IW_AGG_ECNG_DISABLE);
    /* 3. */
    if (mode >= kSwConnectModes)
        return ZVI_ERROR(ZV_ERR_UNKOWN_MODE);
    // Modes 0 and 3 store a zero connect value whatever the caller put into the record.
    const bool values = mode == 1 || mode == 2 || mode == 4;
    if (ZV_status s = ZVI_IwConnectFlows(mode, values ? k.value_a : 0, k.agg_a, k.agg_b); ZV_ERROR_P(s))
        return s;
    // Modes 2 and 3 concern agg_a alone. Modes 0, 1 and 4 go on to the opposite direction, where 1
    // and 4 use value_b and 0 uses zero.
    if (mode == 2 || mode == 3)
        return ZV_OK;
    return ZVI_IwConnectFlows(mode, mode == 0 ? 0 : k.value_b, k.agg_b, k.agg_a);
}

/* ---- receive binding ---------------------------------------------------------------------------------- */

ZV_status ZVI_IwSwitchRxBindingCreate(ZV_handle rx, ZV_U32 queue_value, ZV_U32 system_index, ZV_U32 system_type,
                                      ZV_U32 chip, ZV_U32 value_4_7, ZV_U32 value_0_1, ZV_U8 *gap, ZV_U16 image[8],
                                      ZV_U32 mask, uintptr_t table, const void *config)
{
    (void)system_index;
    if (!config || !gap)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    /* 2. */
    const bool ppp = system_type == kTypePpp;
    // Two views of one untyped record. Which of them is valid follows from the system type, so the
    // other must not be read.
    const auto *p = static_cast<const ZV_rx_binding_ppp_switching *>(config);
    const auto *f = static_cast<const ZV_rx_binding_fr_switching *>(config);
    const ZV_handle flow_agg = ppp ? p->flow_agg : f->flow_agg;
    const ZV_U16 binding_value = ppp ? p->binding_value : f->binding_value;
    /* 3. */
    if (ZV_status s = sw_gap(chip, *gap); ZV_ERROR_P(s))
        return s;
    /* 4. */
    image[0] = 0x400;
    // Layout of half-word 3: value_0_1 in bits 0 and 1, the queue value in bits 2 and 3, value_4_7
    // in bits 4 to 7 and the gap in the upper byte. With value_0_1 = 2, queue 1 and gap 0x20 it is
    // 0x2006; a selected value_4_7 of 3 makes it 0x2036.
    image[3] = static_cast<ZV_U16>((value_0_1 & 0x3u) | (queue_value & 0x3u) << 2 | ZV_U32{*gap} << 8);
    if (mask & kRxValue47)
        image[3] = static_cast<ZV_U16>(image[3] | (value_4_7 & 0xFu) << 4);
    if (mask & kRxAggregation)
        image[2] = static_cast<ZV_U16>(flow_agg & 0xFFFFu);
    /* 5. */
    if (zvi::handle_class(flow_agg) == ZVI_HANDLE_IW_FLOW_AGG && zvi::handle_subtype(flow_agg) == ZVI_FLOW_AGG_TYPE_PWE3)
        if (ZV_status s = ZVI_IwPwe3RxBindingUpdate(rx, flow_agg); ZV_ERROR_P(s))
            return s;
    /* 6. The CID objects and the ATM and AAL channels keep their switching
       words in their own modules' tables. */
    const ZV_U32 cls = zvi::handle_class(rx), subtype = zvi::handle_subtype(rx);
    // These two classes first have their own descriptor looked up through the module table. If the
    // call fails, its status ends the binding here.
    if (cls == ZVI_HANDLE_CID_GROUP || cls == ZVI_HANDLE_RX_CID) {
        uintptr_t d = 0;
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::aal2_cid_iw>(
                zvi::unconfigured(ZVI_SITE, "ZVI_Aal2CidIw", ZV_ERR_UNIMPLEMENTED), rx, nullptr, &d, nullptr, nullptr);
            ZV_ERROR_P(s))
            return s;
        if (subtype == kCidCpsIw) {
            /* an interworking CPS CID is switched straight from its queue descriptor */
            zvl_be_store32(d, zvl_be_load32(d) | ZV_U32{image[2]} << 16 | image[3]);
            // 0xC picks the two queue bits out of half-word 3. The OR adds bits to the descriptor
            // and clears none that were already set. This subtype returns here, so the PPP and
            // encapsulation steps do not apply to it.
            zvl_be_store32(d + 12, zvl_be_load32(d + 12) | (image[3] & 0xCu));
            return ZV_OK;
        }
        // Holds the binding value less the gap, as 16 bits: 1500 with a gap of 32 gives 1468. The
        // function then goes on to fill the image.
        zvl_be_store32(d + 28, zvl_be_load32(d + 28) | static_cast<ZV_U16>(binding_value - *gap));
    }
    if (cls == ZVI_HANDLE_RX_CHANNEL && (subtype == kChannelSssar || subtype == kChannelAal0 ||
                                         subtype == kChannelAal0Group)) {
        /* No L2IWT entry: the words go to the channel's receive entry. */
        if (table == 0)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The SSSAR branch updates three words of the receive entry and carries on with the steps
        // below, while the other two subtypes return from this block.
        if (subtype == kChannelSssar) {
            zvl_be_store32(table + 8, (zvl_be_load32(table + 8) & ~0xCu) | (value_0_1 & 0x3u) << 2);
            // One word packs value_4_7 in the low byte, the gap in bits 8 to 15 and the low 16
            // bits of the aggregation handle in the upper half.
            zvl_be_store32(table + 16, (value_4_7 & 0xFFu) | ZV_U32{*gap} << 8 | (flow_agg & 0xFFFFu) << 16);
            zvl_be_store32(table + 20, zvl_be_load32(table + 20) | 1u << 26);
        } else {
            // value_4_7 is merged here whatever the mask says. The aggregation half-word below is
            // written only if the mask selects it, so an existing one stays otherwise.
            zvl_be_store16(table + 30, static_cast<ZV_U16>(image[3] | (value_4_7 & 0xFu) << 4));
            if (mask & kRxAggregation)
                zvl_be_store16(table + 28, image[2]);
            return ZV_OK;
        }
    }
    /* 7. */
    if ((mask & kRxBindingValue) && !(cls == ZVI_HANDLE_RX_CHANNEL && subtype == kChannelAal5))
        image[4] = binding_value;
    /* 8. */
    if (ppp) {
        // Added to the 0x400 set above, this gives 0x440 for a plain PPP binding. Selected pfc and
        // acfc bits make it 0x44C, and Cisco HDLC mode 1 alone makes it 0x450.
        image[0] |= 0x40;
        if (mask & kRxCisco) {
            // The receive side knows modes 0 and 1. Mode 2, which an aggregation accepts, is
            // refused here as an incorrect parameter.
            if (p->cisco_hdlc_mode == 1) {
                if (p->pfc == 1 || p->acfc == 1)
                    return ZVI_ERROR(ZV_ERR_IW_CANNOT_ENABLE_PFC_ACFC_WITH_CISCO_HDLC);
                image[0] |= 0x50;
            } else if (p->cisco_hdlc_mode != 0) {
                return ZVI_ERROR(ZV_ERR_IW_CISCO_HDLC_INCORRECT_PARAMETER);
            }
        }
        if (mask & kRxPfc)
            image[0] = static_cast<ZV_U16>(image[0] | (p->pfc & 1u) << 3);
        if (mask & kRxAcfc)
            image[0] = static_cast<ZV_U16>(image[0] | (p->acfc & 1u) << 2);
        if (mask & kRxOption1)
            image[0] = static_cast<ZV_U16>(image[0] | (p->option_1 & 1u) << 1);
        // option_0 needs more than its mask bit: for a channel that is not HDLC it is ignored
        // without an error.
        if ((mask & kRxOption0) && cls == ZVI_HANDLE_RX_CHANNEL && subtype == kChannelHdlc)
            image[0] = static_cast<ZV_U16>(image[0] | (p->option_0 & 1u));
        return ZV_OK;
    }
    /* 9. */
    if (mask & kRxEncap) {
        // Modes 1 and 5 set the same bit, turning 0x400 into 0x1400. Mode 0 leaves the half-word
        // alone, and any other value is refused.
        if (f->encap_mode == 1 || f->encap_mode == 5)
            image[0] |= 0x1000;
        else if (f->encap_mode != 0)
            return ZVI_ERROR(ZV_ERR_BAD_ENCAP_MODE);
    }
    return ZV_OK;
}

// Entry point for binding a receive channel to a switching system. It supplies the system's gap,
// lets ZVI_IwSwitchRxBindingCreate fill a local image, and hands that image over once the call has
// succeeded.
ZV_status ZVI_IwSwitchingRxBind(ZVI_iw_rx_bind *b)
{
    const ZVI_iw_switching_system *e = ZVI_IwSwitchEntry(b->system);
    // ZVI_IwSwitchEntry accepts slots of systems that were not created, so the created bit has to
    // be tested here.
    if (!e || !(e->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // A local copy, because the create takes the gap by address; the system's own value stays as
    // it was fixed at create.
    ZV_U8 gap = e->buffer_gap;
    /* An SSSAR channel's entry is written by the create: its buffers must
       hold the gap and a whole SDU before anything is written. */
    if (zvi::handle_class(b->channel) == ZVI_HANDLE_RX_CHANNEL && b->channel_type == kChannelSssar) {
        if (ZV_status s = sw_gap(b->chip, gap); ZV_ERROR_P(s))
            return s;
        // With a gap of 32 and an SDU of 1500 the buffer needs at least 1532 bytes; exactly that
        // size is accepted.
        if (b->buffer_size < ZV_U32{gap} + b->max_sdu)
            return ZVI_ERROR(ZV_ERR_MAXSDU_PLUS_GAP_MORE_THAN_BUFFER_SIZE);
    }
    // Starts at zero because the create fills just the half-words that the mask and the type call
    // for; the others must not carry stack contents.
    ZV_U16 image[8] = {};
    if (ZV_status s = ZVI_IwSwitchRxBindingCreate(b->channel, b->bank, zvi::handle_index(b->system),
                                                  zvi::handle_subtype(b->system), b->chip, b->fifo, b->bd_mode, &gap,
                                                  image, b->mask, b->aux, b->config);
        ZV_ERROR_P(s))
        return s;
    ZVI_IwRxBindTakeImage(b, image, gap);
    return ZV_OK;
}

// Points an HDLC receive channel at the aggregation that takes its LCP packets. The handle checks
// and the feature check come before the channel's entry is looked up, so a refusal writes nothing.
ZV_status ZVI_FeatureInitPPPSwLcpForwarding(ZV_handle channel, const ZV_feature_iw_pppsw_rx_lcp_forwarding *record)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || zvi::handle_subtype(channel) != kChannelHdlc)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!record || zvi::handle_class(record->lcp_agg) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureLcp))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    uintptr_t entry = 0, aux = 0;
    if (ZV_status s = ZVI_GetL2iwtPtr(channel, chip, &entry, &aux); ZV_ERROR_P(s))
        return s;
    // The lookup can succeed and still give no entry, so the address is tested apart from the
    // status before it is written through.
    if (!entry)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    // Stores the aggregation's index, not its handle, in half-word 12 of the channel's entry.
    zvl_be_store16(entry + 12, static_cast<ZV_U16>(zvi::handle_index(record->lcp_agg)));
    return ZV_OK;
}

} // extern "C"
