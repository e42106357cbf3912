/*
 * UPI port create and the queries other code asks of a UPI port (see
 * zvi_upi.h).
 *
 * The create checks the configuration against the mode table and the chip
 * (steps 1-5 before anything is allocated), builds the record (steps 6-24)
 * and only then makes the notes that live in other modules' records (the
 * packet configuration of the port, the DLCI hash, the chip's HSPI use, the
 * interworking background task): a refused create leaves none of them
 * behind. The ZMUX port is made where its step stands and removed again by
 * a later refusal.
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi"
#include "core/zvi_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_1/upi/zvi_upi_zmux.h"
#include "layer_1/upi/zvi_upi_devices.h"

namespace {

using UpiCreateServices = ZVI_service_ops;

constexpr ZV_U32 kFeatureKind = 3;          /* firmware features asked for the port's engine group kind */
constexpr ZV_U32 kFeatureAtm = 6;
constexpr ZV_U32 kFeaturePos = 28;
constexpr ZV_U32 kFeaturePacket = 29;
constexpr ZV_U32 kFeatureZmux = 52;
constexpr ZV_U32 kFeaturePerPhy = 119;
constexpr ZV_U32 kFeatureBonding = 128;
constexpr ZV_U32 kFeature201 = 201;
constexpr ZV_U32 kFeatureHdlcFmu = 210;
constexpr ZV_U32 kUpiCreateMaxExtHeader = 12;
constexpr ZV_U32 kMaxLookupMode = 13;
constexpr ZV_U32 kMaxPerPhyLookupMode = 9;
constexpr ZV_U32 kVbusEseTod = 38;
constexpr ZV_U8 kPollingPacket = 63;
constexpr ZV_U8 kPollingPacketRxSlave = 40;
// build looks for this value in a row's rx_sm to decide whether the chip's PCE interface
// capability has to be read.
constexpr ZV_U16 kRxSmHighSpeed = 100;
// A bonding port replaces just this transmit value with ZVI_UPI_TX_SM_BONDING; rows with another
// value keep theirs.
constexpr ZV_U16 kTxSmAtm = 29;

/* Limit-entry words. */
constexpr ZV_U32 kLimitZmuxAtm = 8, kLimitBonding = 9, kLimitMq = 6, kLimitMixed = 12, kLimitFrHash = 13,
                 kLimitZmuxPkt = 16, kLimitBondingCopy = 25, kLimitAal1Tx = 4, kLimitAal1Rx = 5;

// Zero limits for a caller that passes no extension. The const_cast below only fits the pointer
// type: these objects are constant, so nothing may write through the limits pointers.
const ZV_port_atm_limits kNoAtmLimits{};
const ZV_port_pkt_limits kNoPktLimits{};
const ZV_port_upi_atm_ext kDefaultAtm = {0, ZVI_UPI_DEFAULT_CLOCK, const_cast<ZV_port_atm_limits *>(&kNoAtmLimits),
                                         0, 0, ZVI_UPI_DEFAULT_LOOKUP, 0};
const ZV_port_upi_packet_ext kDefaultPacket = {0, 0, const_cast<ZV_port_pkt_limits *>(&kNoPktLimits)};
// Without an interworking extension the port names no CES chip, which also skips the chip number
// check in build.
const ZV_port_upi_iw_ext kDefaultIw = {0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};

bool upi_dps(ZV_U32 chip, ZV_U32 port, ZV_U32 feature) { return ZVI_DpsFeatureCheckStatus(chip, kFeatureKind, port, feature) != 0; }


// The hooks in this table may be null, so each use tests the pointer before calling it.
const ZVI_upi_device_ops &upi_create_ops() { return ZVI_UpiDeviceOps; }

/* The record of an entry this module made (tests and stand-ins place records of their own). */
ZVI_upi_port_record *upi_own_record(ZVI_registry_resource_entry *e)
{
    // ZVI_PortCreateUpi stamps word0 with the low 32 bits of the record's address. Stamp and kind
    // must both match before the record is treated as one to free.
    auto *r = static_cast<ZVI_upi_port_record *>(e ? e->object : nullptr);
    return r && e->word0 == static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(r)) && r->kind == ZVI_UPI_PORT_KIND ? r
                                                                                                                : nullptr;
}

// Frees the record with all it owns and empties the entry, but leaves the entry's state alone: a
// failed create has not set it yet, and ZVI_UpiPortsRelease clears it itself.
void upi_free_record(ZVI_registry_resource_entry *e)
{
    ZVI_upi_port_record *r = upi_own_record(e);
    if (!r)
        return;
    // Blocks that were never filled are null from the zeroed record, and std::free accepts null.
    for (ZV_U32 *&b : r->ces_block)
        std::free(b);
    std::free(r->zmux_ext);
    std::free(r);
    e->object = nullptr;
    e->word0 = 0;
}

/* Step 9: one side of the port from its characteristics word. */
void upi_decode_side(ZVI_upi_side &s, ZV_U32 w)
{
    s.slave = (w & ZV_UPI_SLAVE) != 0;
    s.multi_phy = (w & ZV_UPI_MULTI_PHY) != 0;
    s.bus_width = static_cast<ZV_U8>((w & ZV_UPI_BUS_MASK) >> ZV_UPI_BUS_SHIFT);
    s.pr = (w & ZV_UPI_PR) != 0;
    // Stored inverted: prt is 1 when the ZV_UPI_PRT bit is absent.
    s.prt = (w & ZV_UPI_PRT) == 0;
    s.level3 = (w & ZV_UPI_LEVEL3) != 0;
    s.mclav = (w & ZV_UPI_MCLAV) != 0;
    // ZV_UPI_DU_2 wins when both bits are set.
    s.du_code = (w & ZV_UPI_DU_2) ? 2 : (w & ZV_UPI_DU_1) ? 1 : 0;
    s.bit17 = (w & ZV_UPI_BIT17) != 0;
    s.lowest_mod32 = ZVI_UPI_LOWEST_MOD32_START;
}

/* What a create builds before its notes are made. */
struct UpiCreate {
    // Working state of one create, living on the stack of ZVI_PortCreateUpi. The references point
    // at the caller's configuration or at the defaults above, so it must not outlive that call.
    ZV_U32 chip, port;
    const ZV_port_upi &config;
    const ZV_port_upi_atm_ext &atm;
    const ZV_port_upi_packet_ext &packet;
    const ZV_port_upi_iw_ext &iw;
    const ZVI_upi_mode_row &row;
    ZVI_upi_port_record &r;
    // The port's words in the chip's limit table, written in place; null when the chip has no
    // table, which build refuses.
    ZV_U16 *limit;
    // Tells the failure path that a ZMUX port exists and has to be removed again.
    bool zmux_made = false;
    /* notes made once every check has passed */
    bool configure_packet = false;
    // Stays null for ports other than ZMUX ones and for ZMUX ports without an extension; notes
    // hands it on as it is.
    const ZV_port_upi_zmux_ext *configure_zmux = nullptr;
    bool configure_hash = false;
    bool hspi = false;
};

/* Steps 1-5: nothing allocated. */
ZV_status precheck(const zvi::Site &site, ZV_U32 port, const ZV_port_upi &c, ZV_U32 chip)
{
    // Comes first because the mode later indexes zvi_upi_characteristics.
    if (c.upi_mode >= ZVI_UPI_MODES)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (ZV_status s = ZVI_HwUpiCheckConfigurationValidity(&c); ZV_ERROR_P(s))
        return s;
    // Modes 8 to 15 and 18 are open to ports 0 and 1 only: port 2 with mode 10 is refused here,
    // while port 2 with mode 16 passes this test.
    if (port >= 2 && ((c.upi_mode >= 8 && c.upi_mode <= 15) || c.upi_mode == 18))
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 tx = c.tx_characteristics, rx = c.rx_characteristics;
    // Both sides must agree on MCLAV, either set on both or clear on both.
    if ((tx & ZV_UPI_MCLAV) != (rx & ZV_UPI_MCLAV))
        return zvi::raise(site, ZV_ERR_UPI_CONFLICTING_RX_TX_MCLAV_MODE);
    // MCLAV and PR exclude each other on a side, and the next loop adds that MCLAV needs
    // multi-PHY.
    for (const ZV_U32 w : {tx, rx})
        if ((w & ZV_UPI_MCLAV) && (w & ZV_UPI_PR))
            return zvi::raise(site, ZV_ERR_UPI_CONFLICTING_POLLING_MODE);
    for (const ZV_U32 w : {tx, rx})
        if ((w & ZV_UPI_MCLAV) && !(w & ZV_UPI_MULTI_PHY))
            return zvi::raise(site, ZV_ERR_UPI_CONFLICTING_POLLING_MODE);
    // Mixed shaping needs two things: the feature that ZVI_HwHspiType names for this chip, and the
    // fast bit in the same transmit word.
    if (tx & ZV_UPI_MIXED_SHAPING) {
        if (!upi_dps(chip, port, ZVI_HwHspiType()))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (!(tx & ZV_UPI_FAST))
            return zvi::raise(site, ZV_ERR_UPI_MIXED_SHAPING_WORKS_ONLY_WITH_TQ_FAST_MODE);
    }
    return ZV_OK;
}

/* Step 8. */
void fill_limits(const UpiCreate &k)
{
    const ZV_U16 *atm = k.atm.limits->limit;
    // Reads four limits as an array, starting at max_tx_channels. That field and the three 16-bit
    // fields after it must stay adjacent and in order, or limits land in the wrong words.
    const ZV_U16 *pkt = &k.packet.limits->max_tx_channels;
    // Word 8 is held at 0, as is word 16 below, until zmux_port fills them in; for other ports
    // they stay 0.
    for (ZV_U32 i = 0; i < 12; i++)
        k.limit[i] = i == kLimitZmuxAtm ? 0 : atm[i];
    for (ZV_U32 i = 0; i < 4; i++)
        k.limit[ZVI_LIMIT_PKT_TX + i] = pkt[i];
    k.limit[kLimitZmuxPkt] = 0;
}

/* Step 16: demand mode for a fast port. */
void demand_mode(UpiCreate &k)
{
    // A port that did not ask for fast mode is left alone. For a fast one the hardware layer's
    // answer replaces both the demand and the fast flag, so an answer of 0 turns fast mode off.
    if (k.r.tq_fast) {
        ZV_U8 fast = 0;
        (void)ZVI_HwUpiDemandmodeTqmodeGet(k.chip, 0, &k.r.tq_demand, &fast);
        k.r.tq_fast = fast;
    }
}

// Finishes an ATM port: checks the feature, bounds both extended headers to 12 and settles demand
// mode. Polling is 0 on both sides, where packet_port sets nonzero values.
ZV_status atm_port(const zvi::Site &site, UpiCreate &k)
{
    if (!upi_dps(k.chip, k.port, kFeatureAtm))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (k.atm.tx_ext_header > kUpiCreateMaxExtHeader || k.atm.rx_ext_header > kUpiCreateMaxExtHeader)
        return zvi::raise(site, ZV_ERR_CONFIG);
    k.r.tx.ext_header = k.atm.tx_ext_header;
    k.r.rx.ext_header = k.atm.rx_ext_header;
    k.r.rx.ricd = (k.atm.flags & ZV_UPI_ATM_RICD) != 0;
    demand_mode(k);
    k.r.tx.polling = k.r.rx.polling = 0;
    return ZV_OK;
}

/* Step 18. */
ZV_status zmux_port(const zvi::Site &site, UpiCreate &k)
{
    // Mode 7 depends on a firmware feature, while modes 8, 15 and 18 depend on a capability read
    // for this port.
    const ZV_U32 mode = k.config.upi_mode;
    if (mode == 7 ? !upi_dps(k.chip, k.port, kFeatureZmux) : false)
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (mode != 7) {
        ZV_U32 cap = 0;
        if (ZV_status s = ZVI_CapabilityReadIndexed(k.chip, ZVI_CAP_UPI_QBX2, k.port, &cap); ZV_ERROR_P(s))
            return s;
        if (cap == 0)
            return zvi::raise(site, ZV_ERR_CAPABILITY);
    }
    if (k.config.loopback)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (k.config.zmux_ext) {
        // The record keeps its own copy, so the caller's extension may go away after the create.
        // It is attached to the record at once, which lets upi_free_record release it if a later
        // check refuses the port.
        auto *copy = static_cast<ZV_port_upi_zmux_ext *>(ZVI_dirty_malloc(sizeof(ZV_port_upi_zmux_ext)));
        if (!copy)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        *copy = *k.config.zmux_ext;
        k.r.zmux_ext = copy;
    }
    // Puts in the two words that fill_limits left at 0; the packet one comes from max_phys.
    k.limit[kLimitZmuxAtm] = k.atm.limits->limit[kLimitZmuxAtm];
    k.limit[kLimitZmuxPkt] = k.packet.limits->max_phys;
    const ZV_U32 lookup = k.atm.lookup_mode;
    // Accepts lookup modes 1, 4 and 10 to 13, the same set as the third case of lookup_layout: 12
    // passes, 5 does not.
    const bool lookup_ok = lookup == 1 || lookup == 4 || (lookup >= 10 && lookup <= 13);
    // Mode 15 insists on a bus width code of 1 on both sides.
    const bool bus15 = mode == 15 && (k.r.tx.bus_width != 1 || k.r.rx.bus_width != 1);
    // A ZMUX port must also be single-PHY, master on both sides and not in fast mode.
    if (k.r.tx.multi_phy || k.r.rx.multi_phy || k.r.tq_fast || !lookup_ok || bus15 || k.r.tx.slave || k.r.rx.slave)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (mode == 18)
        k.r.tx.two_bit = k.r.rx.two_bit = 3;
    k.r.zmux_kind3 = k.row.zmux == 3;
    // Made after this function's own checks but before those still to come in build, hence the
    // flag for the failure path. With no hook installed the port goes on without this step.
    if (const auto make = upi_create_ops().zmux_port_create) {
        if (ZV_status s = make(k.chip, k.port, k.r.zmux_ext); ZV_ERROR_P(s))
            return s;
        k.zmux_made = true;
    }
    // Packet configuration is wanted only when max_phys gave room for packet PHYs.
    if (k.limit[kLimitZmuxPkt] != 0) {
        k.configure_packet = true;
        k.configure_zmux = k.r.zmux_ext;
    }
    // A nonzero word 13 asks for the hash, and an extension can hold it back by leaving
    // ZV_UPI_ZMUX_FR_HASH clear. Without an extension the limit alone decides.
    if (k.limit[kLimitFrHash] != 0 && (!k.r.zmux_ext || (k.r.zmux_ext->flags & ZV_UPI_ZMUX_FR_HASH)))
        k.configure_hash = true;
    return ZV_OK;
}

/* Step 17. */
ZV_status packet_port(const zvi::Site &site, UpiCreate &k)
{
    // Checks what each mode of a packet row needs and records which notes are wanted. The notes
    // themselves wait until build has passed, so a refusal here has nothing of that kind to undo.
    const ZV_U32 mode = k.config.upi_mode;
    if (k.packet.flags & ZV_UPI_PKT_CRC32)
        k.r.lookup.cell_crc = 1;
    switch (mode) {
    case 1:
    case 5:
    case 13:
    case 14:
        // Mode 1 needs a second feature as well when the chip runs HDLC over the FMU.
        if (mode == 1 && (!upi_dps(k.chip, k.port, kFeaturePos) ||
                          (ZVI_UpiHdlcUsesFmu(k.chip) && !upi_dps(k.chip, k.port, kFeatureHdlcFmu))))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (mode == 5 && !upi_dps(k.chip, k.port, kFeaturePacket))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        // Per-PHY modes also have their lookup mode checked by the hardware layer, before
        // lookup_layout applies its own bound.
        if (mode == 13 || mode == 14) {
            if (!upi_dps(k.chip, k.port, kFeaturePerPhy))
                return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
            if (!ZVI_HwPerPhyLookupModeCheck(k.atm.lookup_mode))
                return zvi::raise(site, ZV_ERR_BYPASS_MODE_NOT_SUPPORTED);
        }
        demand_mode(k);
        k.configure_packet = true;
        break;
    case 2:
        if (!upi_dps(k.chip, k.port, ZVI_HwHspiType()))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        // Called with 0 here and with 1 in notes. An error at this point refuses the port while
        // the chip's HSPI use is still unrecorded.
        if (ZV_status s = zvi::module_call<&UpiCreateServices::hspi_upi_port>(
                zvi::unconfigured(site, "ZVI_PortCreateUpi", ZV_ERR_DEDICATED_RX_HWQ_QNODE_NOT_CREATED), k.chip, 0u);
            ZV_ERROR_P(s))
            return s;
        k.hspi = true;
        // A fast port of this mode takes demand 1 directly and does not ask the hardware layer
        // through demand_mode.
        if (k.r.tq_fast)
            k.r.tq_demand = 1;
        if (k.r.tx.mixed_shaping)
            k.configure_packet = true;
        break;
    case 3:
    case 4:
        // These two modes pass precheck's range test but cannot be created.
        return zvi::raise(site, ZV_ERR_NOT_SUPPORTED_ANYMORE);
    case 7:
    case 8:
    case 15:
    case 18:
        if (ZV_status s = zmux_port(site, k); ZV_ERROR_P(s))
            return s;
        break;
    case 16:
    case 17:
        // Overrides the code decoded from the characteristics words, whatever the caller asked
        // for.
        k.r.tx.du_code = k.r.rx.du_code = 1;
        k.r.tq_demand = 0;
        // Virtual bus 38 has to map to memory bus 0 or 1; a higher number is refused.
        if (ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(k.chip), kVbusEseTod) > 1)
            return zvi::raise(site, ZV_ERR_IW_SECURITY_ESE_TOD_BUS_INVALID);
        break;
    default:
        break;
    }
    // Applies to each mode that leaves the switch, ZMUX ports included. Only a slave receive side
    // gets the lower value.
    k.r.tx.polling = kPollingPacket;
    k.r.rx.polling = k.r.rx.slave ? kPollingPacketRxSlave : kPollingPacket;
    return ZV_OK;
}

/* The lookup flags of lookup modes 0-13 (layouts 1 and 2): VP, UNI, hash,
   extended header; the LCN modes 2 and 9 set none of them. */
struct LookupFlags {
    bool vp, uni, hash, ext;
};
// Indexed by lookup mode: mode 6 gives VP and UNI, mode 12 gives all four.
constexpr LookupFlags kLookupFlags[kMaxLookupMode + 1] = {
    {false, false, false, false}, {true, false, false, false}, {false, false, false, false},
    {false, false, true, false},  {true, false, true, false},  {false, true, false, false},
    {true, true, false, false},   {false, true, true, false},  {true, true, true, false},
    {false, false, false, false}, {true, true, false, true},   {true, false, false, true},
    {true, true, true, true},     {true, false, true, true},
};

// Fills the flat lookup_ fields only; the matching members of r.lookup are set separately, because
// in layout 3 the two sets differ.
void set_flags(ZVI_upi_port_record &r, const LookupFlags &f)
{
    r.lookup_vp = f.vp;
    r.lookup_uni = f.uni;
    r.lookup_hash = f.hash;
    r.lookup_ext_header = f.ext;
}

/* Step 20. */
ZV_status lookup_layout(const zvi::Site &site, UpiCreate &k)
{
    // The mode row chooses the layout and each layout accepts its own range of lookup modes.
    // r.hw_port, the level of the transmit side and the mode row must be settled before this runs.
    ZVI_upi_port_record &r = k.r;
    const ZV_U32 mode = k.atm.lookup_mode;
    const ZV_U8 cell = (k.atm.flags & ZV_UPI_ATM_CELL_FLAG) ? 1 : 0;
    switch (k.row.lookup) {
    case 1: {
        if (mode > kMaxLookupMode)
            return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
        r.rx.lookup_layout = 1;
        r.lookup.cell_crc = cell;
        set_flags(r, kLookupFlags[mode]);
        // Runs after set_flags, which would otherwise overwrite it. lookup_vp is therefore not a
        // plain flag: it holds 0 or 1 from the table, or the mode number itself for modes 2 and 9.
        if (mode == 2 || mode == 9) {
            r.lookup_vp = static_cast<ZV_U8>(mode);
            r.lookup.lcn = 1;
        }
        const LookupFlags &f = kLookupFlags[mode];
        r.lookup.vp = f.vp;
        r.lookup.uni = f.uni;
        r.lookup.hash = f.hash;
        r.lookup.ext_header = f.ext;
        return ZV_OK;
    }
    case 2: {
        // Modes 0 to 9 have no extended-header flag in the table, so the header bits below come
        // from the configured lengths.
        if (mode > kMaxPerPhyLookupMode)
            return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
        const LookupFlags &f = kLookupFlags[mode];
        set_flags(r, f);
        if (mode == 2 || mode == 9)
            r.lookup_vp = static_cast<ZV_U8>(mode);
        const ZV_U32 hw = ZV_U32{r.hw_port} << 21;
        // Hardware port 2 with mode 8, no cell flag and no header gives 0x400000 | 0x1 | 0x4 |
        // 0x4000 = 0x404005.
        r.per_phy_rx_word = hw | ZV_U32{cell} << 3 | (f.vp ? 0x1u : 0u) | (f.uni ? 0x4u : 0u) |
                            (f.hash ? 0x4000u : 0u) | (k.atm.rx_ext_header ? 0x800u : 0u);
        // The header length goes into the top four bits beside its enable bit: length 4 adds
        // 0x40000800. Bit 19 is set on each port of this layout.
        r.per_phy_tx_word = hw | 0x80000u | (k.row.base_odd ? 0x100000u : 0u) |
                            (k.atm.tx_ext_header ? (0x800u | ZV_U32{k.atm.tx_ext_header} << 28) : 0u);
        r.word7_bit18 = k.row.base_odd && r.tx.level3;
        return ZV_OK;
    }
    case 3:
        if (!(mode == 1 || mode == 4 || (mode >= 10 && mode <= 13)))
            return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
        r.rx.lookup_layout = 1;
        r.lookup.cell_crc = cell;
        set_flags(r, kLookupFlags[mode]);
        // The record's lookup bits are fixed here while the flat flags still follow the table:
        // mode 11 has lookup_uni 0 but lookup.uni 1.
        r.lookup.vp = 1;
        r.lookup.uni = 1;
        r.lookup.lcn = 0;
        // Agrees with the table's hash column for the six modes accepted above.
        r.lookup.hash = mode == 4 || mode == 12 || mode == 13;
        r.lookup.ext_header = 0;
        return ZV_OK;
    // Rows with another lookup code keep the zeroed lookup fields, and their lookup mode is not
    // tested here.
    default:
        return ZV_OK;
    }
}

/* Steps 7 to 24 on the allocated record. */
/* The device of a PHY of a per-PHY port (ATM's). */
ZV_handle per_phy_device(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 create)
{
    return zvi::module_call<&UpiCreateServices::upi_per_phy_device>(zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED),
                                                                    port, phy, type, config, create);
}

// Fills the record in a fixed order, since later steps read what earlier ones stored. It returns
// at the first error without cleaning up; ZVI_PortCreateUpi undoes the limits, the ZMUX port and
// the record.
ZV_status build(const zvi::Site &site, UpiCreate &k)
{
    const ZV_port_upi &c = k.config;
    ZVI_upi_port_record &r = k.r;
    const ZVI_upi_mode_row &row = k.row;
    const ZV_U32 mode = c.upi_mode;
    r.iw_bkgnd = (k.iw.flags & ZV_UPI_IW_BKGND) != 0;
    r.ces_chip = k.iw.ces_chip;
    r.max_tx_bit_rate = k.packet.max_tx_bit_rate;
    // An extension supplied by the caller can carry a null limits pointer, so both are tested
    // before fill_limits reads through them.
    if (!k.atm.limits || !k.packet.limits)
        return zvi::raise(site, ZV_ERR_LIMITS);
    if (!k.limit)
        return zvi::raise(site, ZV_ERR_ZDRV);
    fill_limits(k);

    // Decoded early because most checks below, and those in zmux_port and packet_port, look at
    // r.tx and r.rx and not at the raw words.
    upi_decode_side(r.tx, c.tx_characteristics);
    upi_decode_side(r.rx, c.rx_characteristics);
    r.tx.inv_bit12 = (c.tx_characteristics & ZV_UPI_BIT12) == 0;
    r.tx.mixed_shaping = (c.tx_characteristics & ZV_UPI_MIXED_SHAPING) != 0;
    r.rx.parity = (c.rx_characteristics & ZV_UPI_PARITY) != 0;
    // Holds the flag value and not 1, so users test it for nonzero.
    r.tq_fast = (c.tx_characteristics & ZV_UPI_FAST) ? ZVI_UPI_FAST_FLAG : 0;
    // The level of the transmit side alone decides the codes of both sides. At level 3 an ATM row
    // gets 3 for transmit and 1 for receive, a packet row 0 and 3; otherwise both stay 0.
    const bool tx3 = r.tx.level3;
    if (row.packet == 0 && tx3) {
        r.tx.two_bit = 3;
        r.rx.two_bit = 1;
    } else if (row.packet == 1 && tx3) {
        r.tx.two_bit = 0;
        r.rx.two_bit = 3;
    }
    // Cleared in one case only: an ATM row at level 3 whose receive side is slave.
    r.rx.bit22 = (row.packet == 0 && tx3 && r.rx.slave) ? 0 : 1;

    // Width code 2 on either side needs the 32-bit capability of this port. A loopback port skips
    // the test.
    if (!c.loopback && (r.tx.bus_width == 2 || r.rx.bus_width == 2)) {
        ZV_U32 wide = 0;
        if (ZV_status s = ZVI_CapabilityReadIndexed(k.chip, ZVI_CAP_UPI_WIDTH_32, k.port, &wide); ZV_ERROR_P(s))
            return s;
        if (wide == 0)
            return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    }

    // The hardware port number depends on the mode as well as on the port, so it comes from the
    // row's own table.
    r.hw_port = row.hw_port[k.port];
    r.mode = static_cast<ZV_U8>(mode);
    // 2 marks a bonding port and 1 an ordinary one; the bonding checks below and the choice of
    // tx_sm compare against 2.
    r.bonding_mode = (k.atm.flags & ZV_UPI_ATM_BONDING) ? 2 : 1;
    r.feature201 = (k.atm.flags & ZV_UPI_ATM_FEATURE_201) != 0;
    if (r.feature201 && !upi_dps(k.chip, k.port, kFeature201))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    r.reg_mode = static_cast<ZV_U8>(row.reg_mode);
    r.fbp = row.fbp;
    r.column_g = row.g;
    r.column_e = row.no_checks;
    r.atm_devices = row.atm;
    r.packet_devices = row.pkt;
    if (row.fbp)
        if (ZV_status s = ZVI_FbpBusCheck(k.chip); ZV_ERROR_P(s))
            return s;

    if (r.bonding_mode == 2) {
        // Bonding is accepted in modes 0, 6, 10, 13 and 14, and goes on only if limit word 9 is
        // nonzero and word 6 is zero.
        if (!(mode == 0 || mode == 6 || mode == 10 || mode == 13 || mode == 14))
            return zvi::raise(site, ZV_ERR_CONFIG);
        if (!upi_dps(k.chip, k.port, kFeatureBonding))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (ZV_status s = ZVI_CheckPsuFeatureInit(k.chip); ZV_ERROR_P(s))
            return s;
        if (k.limit[kLimitBonding] == 0)
            return zvi::raise(site, ZV_ERR_LIMITS);
        // Written straight into the chip's table; a later refusal puts the saved words back.
        k.limit[kLimitBondingCopy] = k.limit[kLimitBonding];
        r.packet_devices = 1;
        if (k.limit[kLimitMq] != 0)
            return zvi::raise(site, ZV_ERR_MQ_NOT_SUPPORTED);
    }
    if (r.tx.mixed_shaping) {
        r.packet_devices = 1;
        // Mixed shaping needs room in limit word 12, which fill_limits has already loaded from the
        // caller's limits.
        if (k.limit[kLimitMixed] == 0)
            return zvi::raise(site, ZV_ERR_LIMITS);
    }
    if (r.tx.mixed_shaping || mode == 1 || mode == 13)
        if (ZV_status s = ZVI_HwFmuFtdBdBusSet(k.chip); ZV_ERROR_P(s))
            return s;
    if (c.loopback) {
        if (row.no_loopback)
            return zvi::raise(site, ZV_ERR_NO_UPI_LOOPBACK_FOR_THIS_PORT_TYPE);
        // A loopback port needs one master and one slave side; two of the same kind are refused.
        if (r.tx.slave == r.rx.slave)
            return zvi::raise(site, ZV_ERR_CONFIG);
    }

    r.clock = k.atm.clock;
    // Checks the fast flag as the caller asked for it, before demand_mode may replace it.
    if (ZV_status s = ZVI_HwUpiTqModeCheck(mode, r.bonding_mode, row.slow_only, r.tq_fast); ZV_ERROR_P(s))
        return s;
    r.packet = static_cast<ZV_U8>(row.packet);
    r.priority_class = (c.tx_characteristics & ZV_UPI_PRIORITY_CLASS) != 0;

    // Needs the decoded sides, the limits and the bonding mode from above, and can still change
    // tq_fast, which the choice of tx_sm below depends on.
    if (ZV_status s = row.packet == 0 ? atm_port(site, k) : packet_port(site, k); ZV_ERROR_P(s))
        return s;

    /* step 19 */
    r.rx_bus_width = r.rx.bus_width;
    r.tx_bus_width = r.tx.bus_width;
    r.counter8 = 0;
    r.l2_bkgnd_entries = 0;
    r.polling_class = 0;
    // Starts at 1 so that a row with another rx_sm, for which the capability is not read, keeps
    // its own value. A row with 100 falls back to ZVI_UPI_RX_SM_NO_CAP39 when the capability reads
    // 0.
    ZV_U32 pce = 1;
    if (row.rx_sm == kRxSmHighSpeed)
        (void)ZVI_CapabilityRead(k.chip, ZVI_CAP_CFU_PCE_INTERFACE, &pce);
    r.rx_sm = (row.rx_sm == kRxSmHighSpeed && pce == 0) ? ZVI_UPI_RX_SM_NO_CAP39 : row.rx_sm;
    // Bonding is tested first, so a bonding port whose row has 29 gets the bonding value even in
    // fast mode. Only then does fast mode pick the row's second value.
    r.tx_sm = (r.bonding_mode == 2 && row.tx_sm == kTxSmAtm) ? ZVI_UPI_TX_SM_BONDING
              : r.tq_fast                                  ? row.tx_sm_fast
                                                           : row.tx_sm;
    r.ta_base = upi_bases[k.port];
    r.loopback = c.loopback == 1;
    // Such a row uses the odd address next to the port's base.
    if (row.base_odd) {
        r.ta_base |= 1;
        r.sm_unavailable = ZVI_UPI_SM_UNAVAILABLE;
    }

    if (ZV_status s = lookup_layout(site, k); ZV_ERROR_P(s))
        return s;
    if (mode == 8 || mode == 15 || mode == 18)
        r.tx.zmux_protocol = r.rx.zmux_protocol = 1;
    // Modes 0 and 6 have their CES chip checked in any case; modes 8, 15 and 18 only when an AAL1
    // limit, word 4 or 5, is nonzero.
    const bool ces = mode == 0 || mode == 6 ||
                     ((mode == 8 || mode == 15 || mode == 18) &&
                      (k.atm.limits->limit[kLimitAal1Rx] != 0 || k.atm.limits->limit[kLimitAal1Tx] != 0));
    // Chip numbers count from 0: with two chips 0 and 1 pass and 2 is refused. The value for no
    // chip passes too.
    if (ces && r.ces_chip != ZV_UPI_CES_CHIP_NONE && r.ces_chip >= ZVI_RegistryGlobalLockNZelvanes())
        return zvi::raise(site, ZV_ERR_ZELVANE);

    /* step 23: the port operations; the device blocks are the UPI device families' */
    r.port_ops = ZVI_port_ops{};
    r.port_ops.modify = ZVI_PortModifyUpi;
    r.port_ops.mclav_phy = ZVI_HwUpiMclavPhyGet;
    // The cast from head back to the record works only while head stays the first member of
    // ZVI_upi_port_record.
    r.port_ops.multi_flow_demand_mode_set = [](ZVI_port_head *head, ZV_U32) {
        return ZVI_HwUpiMultiFlowDemandModeSet(reinterpret_cast<ZVI_upi_port_record *>(head));
    };
    r.port_ops.fifo_flush = ZVI_HwUpiFifoFlush;
    // Runs after the general operations are in place, so whatever it sets takes precedence over
    // them.
    if (row.zmux)
        ZVI_ZmuxPortOpsSet(&r.port_ops);
    if (mode == 11 || mode == 13 || mode == 14)
        r.port_ops.per_phy_device = per_phy_device;
    // Points into the record itself, so the record has to stay at this address for as long as the
    // port exists.
    r.head.ops = &r.port_ops;
    r.head.upi_mode = r.mode;
    r.head.zmux_mode = r.zmux_kind = row.zmux;
    r.head.mclav = r.tx.mclav;
    r.head.no_atm_pos = mode == 16 || mode == 17;

    // Where the hardware layer offers no per-PHY create, modes 11 and 14 are refused and mode 13
    // goes on as an ordinary port.
    if ((mode == 11 || mode == 13 || mode == 14) && !ZVI_HwPortCreateUpiPerPhy() && mode != 13)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The last step, so the per-PHY create receives a complete record and its result becomes that
    // of build.
    if ((mode == 11 || mode == 13 || mode == 14) && ZVI_HwPortCreateUpiPerPhy())
        return ZVI_PortCreateUpiPerPhy(k.chip, k.port, &r);
    return ZV_OK;
}

/* The notes in other modules' records, once the port stands. */
ZV_status notes(const zvi::Site &site, const UpiCreate &k)
{
    // Called only when build has succeeded. Each note depends on a flag gathered along the way,
    // and the first error is returned to ZVI_PortCreateUpi.
    const ZV_U32 mode = k.config.upi_mode;
    if (k.configure_packet)
        if (ZV_status s = zvi::module_call<&UpiCreateServices::packet_configure_upi>(ZV_status{ZV_OK}, k.chip, k.port, mode,
                                                                     static_cast<const void *>(k.configure_zmux));
            ZV_ERROR_P(s))
            return s;
    // The hash is configured by packet port group, so the port number is translated through
    // ZVI_pg_pkt first.
    if (k.configure_hash)
        if (ZV_status s = zvi::module_call<&UpiCreateServices::packet_configure_hash>(ZV_status{ZV_OK}, k.chip,
                                                                      ZV_U32{ZVI_pg_pkt[k.port]});
            ZV_ERROR_P(s))
            return s;
    // The second of the two calls: packet_port made the first with 0 before the port was finished.
    if (k.hspi)
        if (ZV_status s = zvi::module_call<&UpiCreateServices::hspi_upi_port>(
                zvi::unconfigured(site, "ZVI_PortCreateUpi", ZV_ERR_DEDICATED_RX_HWQ_QNODE_NOT_CREATED), k.chip, 1u);
            ZV_ERROR_P(s))
            return s;
    if (k.r.iw_bkgnd)
        if (ZV_status s = zvi::module_call<&UpiCreateServices::iw_bkgnd_task_enable>(
                zvi::unconfigured(site, "ZVI_IwBkgndTaskEnable", ZV_ERR_ZDRV), k.chip);
            ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

} // namespace

extern "C" {

// Checks first, then attaches a zeroed record to the entry, builds it, makes the notes and finally
// sets the state. An error after the allocation runs the single cleanup path below.
ZV_handle ZVI_PortCreateUpi(ZV_U32 chip, ZV_U32 port, const ZV_port_upi *config, ZVI_registry_resource_entry *entry)
{
    const zvi::Site site = ZVI_SITE;
    if (!ZVI_RegistryGlobalLockGet() || !entry || port >= ZVI_UPI_PORTS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Either sign of an existing port is enough to refuse, so a record already in the entry is
    // never overwritten and lost.
    if (entry->object || (entry->state & ZVI_UPI_PORT_CREATED))
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (ZV_status s = precheck(site, port, *config, chip); ZV_ERROR_P(s))
        return s;

    auto *r = static_cast<ZVI_upi_port_record *>(ZVI_dirty_malloc(sizeof(ZVI_upi_port_record)));
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->kind = ZVI_UPI_PORT_KIND;
    // Attached and stamped before build runs: upi_free_record recognises a record by this stamp,
    // so without it a refused create would leak the memory.
    entry->object = r;
    entry->word0 = static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(r));

    ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    ZV_U16 *limit = limits ? limits[port].word : nullptr;
    // The whole limit entry is saved because build writes the words in place, at several steps.
    const ZVI_port_limit saved = limits ? limits[port] : ZVI_port_limit{};
    // A missing extension is replaced by its default, so the steps never have to test for null
    // extensions, only for null limits. The mode is a valid index here because precheck has
    // bounded it.
    UpiCreate k{chip,
             port,
             *config,
             config->atm_ext ? *config->atm_ext : kDefaultAtm,
             config->packet_ext ? *config->packet_ext : kDefaultPacket,
             config->iw_ext ? *config->iw_ext : kDefaultIw,
             zvi_upi_characteristics[config->upi_mode],
             *r,
             limit};
    ZV_status s = build(site, k);
    if (!ZV_ERROR_P(s))
        s = notes(site, k);
    if (ZV_ERROR_P(s)) {
        // The ZMUX port goes before the record, since it was made with the extension copy that
        // upi_free_record releases.
        if (k.zmux_made && upi_create_ops().zmux_port_remove)
            upi_create_ops().zmux_port_remove(chip, port);
        if (limits)
            limits[port] = saved;
        upi_free_record(entry);
        return s;
    }
    // Set last, so code that tests this state, such as ZVI_UpiLevelTypeGet, does not accept a
    // half-built port.
    entry->state = ZVI_UPI_PORT_CREATED;
    return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_UPI, chip, port);
}

// The bound keeps port numbers of other interfaces from being read as UPI records; callers get
// null for those.
ZVI_upi_port_record *ZVI_UpiPortRecord(ZV_U32 chip, ZV_U32 port)
{
    return port < ZVI_UPI_PORTS ? zvi::port_record<ZVI_upi_port_record>(chip, port) : nullptr;
}

void ZVI_UpiPortsRelease(ZV_U32 chip)
{
    // ZMUX state is released while the port records still exist.
    ZVI_ZmuxRelease(chip);
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, p);
        // upi_free_record would skip a foreign record too, but the state must also stay untouched
        // for one, hence the test here.
        if (!upi_own_record(e))
            continue;
        upi_free_record(e);
        e->state = 0;
    }
}

// Each output pointer may be null and is then skipped. Without a record the answer is 0 and no
// output is written.
ZV_U32 ZVI_UpiParamsGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *fbp, ZV_U32 *zmux, ZV_U32 *atm_devices, ZV_U32 *iw_bkgnd,
                        ZV_U32 *packet, ZV_U32 *tx_multi_phy, ZV_U32 *rx_sm, ZV_U32 *tx_sm)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    if (!r)
        return 0;
    const struct {
        ZV_U32 *out;
        ZV_U32 value;
    } values[] = {{fbp, r->fbp},         {zmux, r->zmux_kind},          {atm_devices, r->atm_devices},
                  {iw_bkgnd, r->iw_bkgnd}, {packet, r->packet},         {tx_multi_phy, r->tx.multi_phy},
                  {rx_sm, r->rx_sm},     {tx_sm, r->tx_sm}};
    for (const auto &v : values)
        if (v.out)
            *v.out = v.value;
    return 1;
}

ZV_U32 ZVI_UpiPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *p)
{
    /* The port's characteristics as the port answers them; the serial
       arbiter reads the level, the bounds and the flag byte of the record
       itself. */
    ZV_U32 first = 0, stream = 0, cell = 0, extension = 0, mode1 = 0, eight = 0;
    // The arbiter's field names differ from the record's: first takes fbp, stream the ZMUX kind,
    // cell the ATM devices, extension iw_bkgnd, mode1 the packet column and eight the transmit
    // multi-PHY flag.
    if (!ZVI_UpiParamsGet(chip, port, &first, &stream, &cell, &extension, &mode1, &eight, &p->rx_id, &p->tx_id))
        return 0;
    ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    if (r == nullptr)
        return 0;
    p->head = &r->head;
    p->first = static_cast<ZV_U8>(first);
    p->stream = static_cast<ZV_U8>(stream);
    p->cell = static_cast<ZV_U8>(cell);
    p->extension = static_cast<ZV_U8>(extension);
    p->mode1 = static_cast<ZV_U8>(mode1);
    p->eight = static_cast<ZV_U8>(eight);
    // Carries the transmit bus width code, not the level3 flag.
    p->level = r->tx_bus_width;
    p->agents_from_top = r->column_g == 0;
    // An inclusive bound, so a highest PHY of 0 still covers one device. Values past the end are
    // cut to ZVI_UPI_MAX_PHYS - 1, which keeps the loop below inside phy_devices.
    p->device_bound = static_cast<ZV_U16>(r->head.highest_phy < ZVI_UPI_MAX_PHYS ? r->head.highest_phy
                                                                                  : ZVI_UPI_MAX_PHYS - 1);
    p->phy_bound = r->tx.highest_phy;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    for (ZV_U32 k = 0; k <= p->device_bound; k++) {
        // Device entries lie in blocks of ZVI_UPI_PHYS per port, so port 1 and PHY 3 is entry
        // ZVI_DEVICE_FIRST + ZVI_UPI_PHYS + 3.
        const ZVI_registry_resource_entry *e = c ? &c.entry(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * port + k) : nullptr;
        // Entries without a device record become null. The array lives in the port record and is
        // refilled on each call, so it shows the devices as they were at the latest one.
        r->phy_devices[k] = e && (e->state & ZVI_DEVICE_STATE_RECORD) ? static_cast<ZVI_device_record *>(e->object)
                                                                       : nullptr;
    }
    p->devices = r->phy_devices;
    return 1;
}

// The mode and the error share the return value, so callers have to test for an error before using
// it as a mode.
ZV_status ZVI_UpiModeGet(ZV_handle port)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(zvi::handle_chip(port), zvi::handle_index(port));
    return r ? ZV_status{r->mode} : ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_UpiLevelTypeGet(ZV_U32 chip, const ZVI_device_record *device, ZV_U8 *tx_level, ZV_U8 *rx_level)
{
    const ZV_U32 port = zvi::handle_index(device->port);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The state is checked ahead of the record, so an entry not marked created gives ZV_ERR_PORT.
    // The two outputs are written only on success.
    if (port >= ZVI_UPI_PORTS || !(c.entry(port).state & ZVI_UPI_PORT_CREATED))
        return ZVI_ERROR(ZV_ERR_PORT);
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *tx_level = r->tx.level3;
    *rx_level = r->rx.level3;
    return ZV_OK;
}

// Four bases make a page: a base of 9 lies on page 2. A port out of range answers 0, which is not
// distinguishable from page 0.
ZV_U32 ZVI_UpiTaPageNumGet(ZV_U32 port) { return port < ZVI_UPI_PORTS ? upi_bases[port] / 4u : 0u; }

// Returns the lowest port in mode 16 or 17, or -1 when no port has either mode.
ZV_S32 ZVI_UpiEsePortGet(ZV_U32 chip)
{
    for (ZV_U32 p = 0; p < ZVI_UPI_PORTS; p++)
        if (const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, p); r && (r->mode == 16 || r->mode == 17))
            return static_cast<ZV_S32>(p);
    return -1;
}

ZV_status ZVI_UpiCesParameters(ZV_U32 chip, ZV_U32 port, ZV_U32 *ces_chip, ZV_U32 **block1, ZV_U32 **block0,
                               ZV_U32 **block2)
{
    // A port without a record still returns ZV_OK, with no CES chip and null blocks, so callers
    // must look at the outputs. The blocks remain owned by the record, and the parameters take
    // block 1 before block 0.
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    *ces_chip = r ? r->ces_chip : ZV_UPI_CES_CHIP_NONE;
    *block1 = r ? r->ces_block[1] : nullptr;
    *block0 = r ? r->ces_block[0] : nullptr;
    *block2 = r ? r->ces_block[2] : nullptr;
    return ZV_OK;
}

ZV_status ZVI_UpiCesPeripheralInit(ZV_handle port, ZV_U32 kind, const ZV_U32 *data)
{
    const auto h = zvi::decode(port, zvi::class_set(ZVI_HANDLE_PORT));
    ZVI_upi_port_record *r =
        h && h->subtype == ZVI_PORT_SUBTYPE_UPI ? ZVI_UpiPortRecord(h->chip, h->index) : nullptr;
    if (!r)
        return ZVI_ERROR(ZV_ERR_PORT);
    // Kinds 0 and 1 have blocks of their own and any higher kind shares block 2. Kind 1 copies two
    // words, the others one, and data must hold that many.
    const ZV_U32 block = kind <= 1 ? kind : 2, words = kind == 1 ? 2 : 1;
    // An existing block is overwritten in place, so pointers handed out by ZVI_UpiCesParameters
    // stay valid across repeated calls.
    if (!r->ces_block[block]) {
        r->ces_block[block] = static_cast<ZV_U32 *>(ZVI_dirty_malloc(words * sizeof(ZV_U32)));
        if (!r->ces_block[block])
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    for (ZV_U32 i = 0; i < words; i++)
        r->ces_block[block][i] = data[i];
    return ZV_OK;
}

ZV_U32 ZVI_UpiHdlcUsesFmu(ZV_U32 chip) { return ZVI_HwUpiHdlcUsesFmu(chip); }

ZVI_device_record *ZVI_AtmDevice(const ZVI_upi_port_record *r, const ZVI_registry_resource_entry *slot)
{
    if (!slot || !(slot->state & ZVI_DEVICE_STATE_RECORD) || !slot->object)
        return nullptr;
    auto *d = static_cast<ZVI_device_record *>(slot->object);
    // Devices of the per-PHY modes go through the per_phy_atm hook, which picks the ATM part. With
    // no hook installed the answer is null.
    if (r->mode == 11 || r->mode == 13 || r->mode == 14) {
        const auto part = upi_create_ops().per_phy_atm;
        return part ? part(d) : nullptr;
    }
    return d->type == ZVI_DEV_ATM || d->type == ZVI_DEV_ATM_UPI ? d : nullptr;
}

ZVI_device_record *ZVI_PktDevice(const ZVI_upi_port_record *r, const ZVI_registry_resource_entry *slot)
{
    if (!slot || !(slot->state & ZVI_DEVICE_STATE_RECORD) || !slot->object)
        return nullptr;
    auto *d = static_cast<ZVI_device_record *>(slot->object);
    // Mode 11 has no packet part, so the hook is asked for modes 13 and 14 only.
    if (r->mode == 11)
        return nullptr;
    if (r->mode == 13 || r->mode == 14) {
        const auto part = upi_create_ops().per_phy_pkt;
        return part ? part(d) : nullptr;
    }
    return d->type == ZVI_DEV_FR || d->type == ZVI_DEV_HDLC ? d : nullptr;
}

ZVI_device_record *ZVI_FrDevice(const ZVI_upi_port_record *r, const ZVI_registry_resource_entry *slot)
{
    if (!slot || !(slot->state & ZVI_DEVICE_STATE_RECORD) || !slot->object)
        return nullptr;
    // Per-PHY ports are ruled out before the type is looked at, so a Frame Relay device is
    // reported only on the other ports.
    if (r->mode == 11 || r->mode == 13 || r->mode == 14)
        return nullptr;
    auto *d = static_cast<ZVI_device_record *>(slot->object);
    return d->type == ZVI_DEV_FR ? d : nullptr;
}

ZV_status ZVI_FeatureInitPosCrc(ZV_handle port)
{
    const ZV_U32 index = zvi::handle_index(port);
    ZVI_upi_port_record *r = index < ZVI_UPI_PORTS ? ZVI_UpiPortRecord(zvi::handle_chip(port), index) : nullptr;
    // An ATM port is refused with the same error as a port without a record. The field set below
    // is the one that ZV_UPI_PKT_CRC32 sets during a create.
    if (!r || r->packet == 0)
        return ZVI_ERROR(ZV_ERR_PORT);
    r->lookup.cell_crc = 1;
    return ZV_OK;
}

ZV_status ZVI_FeatureInitUpiMaxTxBitRate(ZV_handle port, const ZV_U32 *rate)
{
    const auto h = zvi::decode(port, zvi::class_set(ZVI_HANDLE_PORT));
    if (!h || h->subtype != ZVI_PORT_SUBTYPE_UPI)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // A rate of 0 is refused here, although a create can store 0 from the packet extension. Only
    // the record changes; no register is written.
    if (!rate || *rate == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_upi_port_record *r = ZVI_UpiPortRecord(h->chip, h->index);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    r->max_tx_bit_rate = *rate;
    return ZV_OK;
}

// The constant 0 lets a failed check report itself and return in one expression.
ZV_U32 ZVI_UpiError(const char *text, const char *file, ZV_U32 line)
{
    std::printf("UPI_ERROR %s file %s, line %d\n", text, file, static_cast<int>(line));
    return 0;
}

// Prints the two values that should have matched, in hexadecimal, and returns 0 like ZVI_UpiError.
ZV_U32 ZVI_UpiError3(const char *text, const char *file, ZV_U32 line, ZV_U32 a, ZV_U32 b, const char *text2)
{
    std::printf("UPI_ERROR %s (%s) file %s, line %d %x != %x\n", text, text2, file, static_cast<int>(line),
                static_cast<unsigned>(a), static_cast<unsigned>(b));
    return 0;
}

} // extern "C"
