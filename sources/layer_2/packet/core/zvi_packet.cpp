/*
 * The packet layer's per-chip record; see zvi_packet.h.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_packet"
#include "core/zvi_status.h"

#include "core/zvi_family.h"

#include <stdlib.h>
#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_heap.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "zdrv_psu.h"

namespace {

// Port groups 5 to 8 each have their own UPI flag byte; group 9 is the single group of the TDM
// ports and uses the separate TDI byte.
constexpr ZV_U32 kGroupUpiFirst = 5;
constexpr ZV_U32 kGroupTdi = 9;
constexpr ZV_U32 kEqosFeature = 173;
constexpr ZV_U32 kTdiLines = 16;

/* The chip's FTD pool, made once and emptied at every system init. */
ZV_status pool_prepare(ZV_U32 chip)
{
    // The pool structure is kept across system inits; only its two arrays and its contents are
    // thrown away. The first call for a chip creates and installs it, and later calls reuse the
    // same block.
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    ZVI_ftd_pool *pool = c.find<zvi::slot::FtdPool>();
    if (!pool) {
        pool = static_cast<ZVI_ftd_pool *>(ZVI_dirty_malloc(sizeof(ZVI_ftd_pool)));
        if (!pool)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        // The two frees below run for a fresh pool as well, so its pointers have to be NULL before
        // they are reached.
        pool->ftde = nullptr;
        pool->handed_out = nullptr;
        zvi::slot::FtdPool::install(c, pool);
    }
    // These must precede the memset, which wipes the pool's pointers to the arrays and would leak
    // them on a second init.
    free(pool->ftde);
    free(pool->handed_out);
    memset(pool, 0, sizeof *pool);
    // Set after the memset, which would otherwise overwrite the empty-list marks with zero.
    pool->ftde_head = ZVI_FTDE_NONE;
    pool->ftde_tail = ZVI_FTDE_NONE;
    return ZV_OK;
}

bool zmux_mode(ZV_U32 mode) { return mode == 7 || mode == 8 || mode == 15 || mode == 18; }

/* The flag byte of port group 5-9; NULL for any other group. */
ZV_U8 *group_flags(ZVI_packet_global &g, ZV_U32 group)
{
    // The byte index counts from group 5, so group 7 uses upi_flags[2]. Callers must test for
    // NULL, the answer for groups below 5 and above 9.
    if (group >= kGroupUpiFirst && group < kGroupTdi)
        return &g.upi_flags[group - kGroupUpiFirst];
    return group == kGroupTdi ? &g.tdi_flags : nullptr;
}

// Reduces a masked bit to exactly 0 or 1, so mask 0x08 on byte 0x0A gives 1 and not 8.
ZV_U32 bit(ZV_U8 byte, ZV_U8 mask) { return (byte & mask) ? 1u : 0u; }

/* The long-packet record and index, or the refusal. */
ZV_status long_packet_of(ZV_U32 chip, ZV_U32 index, ZVI_long_packet_10g **out)
{
    // The error code is returned without being raised, so that each caller reports it through its
    // own ZVI_ERROR. On refusal the output pointer is not written.
    const ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    if (!g || !g->long_packet || index >= ZVI_PKT_XGI_PORTS)
        return ZV_ERR_ZDRV;
    *out = g->long_packet;
    return ZV_OK;
}

/* The TDM group's counts: MFR's reserved PHYs, else the MLPPP bundles past
   the first virtual TDI line or the highest TDI line in use, plus what the
   multichannel devices add. */
void tdm_phys(ZV_U32 chip, ZV_U16 *a, ZV_U16 *b)
{
    const ZV_U32 bundles = zvi::module_value<&ZVI_service_ops::mp_bundles>(0u, chip);
    ZV_U16 reserved = 0;
    bool mfr = false;
    (void)zvi::for_each_module<&ZVI_service_ops::mfr_reserved_phys>([&](auto fn) {
        // The callback returns false as soon as one module claims the count, so that a later
        // module's answer does not replace it. The reserved count then serves both directions, and
        // the multichannel additions are skipped.
        mfr = fn(chip, bundles, &reserved) != 0;
        return !mfr;
    });
    if (mfr) {
        *a = *b = reserved;
        return;
    }
    ZV_U32 n = 0;
    if (bundles) {
        ZV_U16 first_virtual = 0;
        (void)ZVI_Limits(chip, ZVI_LIMIT_TDI_PORTS, &first_virtual);
        // With bundles, the count covers all lines below the first virtual one as well as the
        // bundles: a limit of 16 and 3 bundles give 19.
        n = bundles + first_virtual;
    } else {
        const zvi::ChipContext c = zvi::ChipContext::of(chip);
        for (ZV_U32 line = kTdiLines; c && line >= 1 && n == 0; line--)
            if (c.entry(ZVI_DEVICE_TDI_HDLC + ZVI_PORT_TDI_FIRST + line - 1).state & ZVI_DEVICE_STATE_RECORD)
                n = line;
    }
    // The two directions can differ only through these additions: a base of 7 with 4 transmit and
    // 2 receive PHYs added gives 11 and 9.
    ZV_U16 tx = 0, rx = 0;
    zvi::module_each<&ZVI_service_ops::mch_phy_additions>(chip, &tx, &rx);
    *a = (ZV_U16)(n + tx);
    *b = (ZV_U16)(n + rx);
}

/* Feature slots of the module's row. */
ZV_status psu_feature(ZV_U32 chip_word, ZV_U32, void *record)
{
    // The first argument is a handle word, not a plain chip number, so the chip has to be
    // extracted before the lookup.
    ZVI_packet_global *g = ZVI_RegistryPacketGlobal(zvi::handle_chip(chip_word));
    if (!g || !record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto *r = static_cast<const ZV_feature_psu *>(record);
    g->cir_eir_channels = r->psu_param_a;
    g->max_sdu = r->max_tx_sdu;
    g->psu_word = r->psu_param_b;
    g->features |= ZVI_PKT_FEATURE_PSU;
    return ZV_OK;
}

} // namespace

extern "C" {

ZVI_packet_global *ZVI_RegistryPacketGlobal(ZV_U32 chip) { return zvi::find<zvi::slot::PacketGlobal>(chip); }

ZV_status ZVI_SysPacketInit(ZV_U32 chip)
{
    // The pool comes first: if it cannot be made, the packet record and its long-packet record are
    // still in place.
    if (ZV_status s = pool_prepare(chip); ZV_ERROR_P(s))
        return s;
    /* The record being replaced takes its long-packet record with it. */
    ZVI_packet_global *old = ZVI_RegistryPacketGlobal(chip);
    // The pointer is saved before the install, because the old record must not be read once it has
    // been replaced.
    ZVI_long_packet_10g *long_packet = old ? old->long_packet : nullptr;
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_PACKET_GLOBAL, sizeof(ZVI_packet_global)))
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // Freed only after the install has succeeded; freeing it earlier could leave a record that
    // stays in use pointing at released memory.
    free(long_packet);
    return ZV_OK;
}

ZV_status ZVI_PacketConfigureUpi(ZV_U32 chip, ZV_U32 port, ZV_U32 mode, const void *zmux_extension)
{
    ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    if (!g || port >= ZVI_PKT_UPI_PORTS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Bits are only ever added here. Configuring the port again in another mode keeps the earlier
    // notes, which go away when ZVI_SysPacketInit installs a new record.
    ZV_U8 &flags = g->upi_flags[port];
    if (zmux_mode(mode)) {
        flags |= ZVI_PKT_UPI_ZMUX;
        if (!zmux_extension) {
            flags |= ZVI_PKT_UPI_FR;
        } else {
            // The extension must hold at least two halfwords. A second halfword of 0x6 turns an
            // empty flag byte into 0x0E (ZMUX, HDLC and Frame Relay); 0 leaves only ZMUX, 0x02; no
            // extension at all gives 0x0A.
            const ZV_U16 kinds = static_cast<const ZV_U16 *>(zmux_extension)[1];
            if (kinds & 0x4u)
                flags |= ZVI_PKT_UPI_HDLC;
            if (kinds & 0x2u)
                flags |= ZVI_PKT_UPI_FR;
        }
    } else if (mode == 1 || mode == 2 || mode == 13 || mode == 14) {
        flags |= ZVI_PKT_UPI_HDLC;
    } else if (mode == 5) {
        flags |= ZVI_PKT_UPI_FR;
    }
    return ZV_OK;
}

ZV_status ZVI_PacketConfigureTdiDevice(ZV_U32 chip, ZV_U32 type)
{
    ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    if (!g || (type != ZVI_DEV_HDLC && type != ZVI_DEV_FR))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The bit positions differ from the UPI byte: HDLC is 0x02 here but 0x04 there, so the two
    // sets of constants must not be mixed.
    g->tdi_flags |= type == ZVI_DEV_HDLC ? ZVI_PKT_TDI_HDLC : ZVI_PKT_TDI_FR;
    return ZV_OK;
}

ZV_status ZVI_PacketConfigureMfr(ZV_U32 chip, ZV_U32 type)
{
    ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    if (!g || (type != 6 && type != 7))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The MFR notes belong to the chip, not to a port group, and both bits can be set at once.
    g->mfr_flags |= type == 6 ? ZVI_PKT_MFR_UPI : ZVI_PKT_MFR_TDM;
    return ZV_OK;
}

ZV_status ZVI_PacketConfigureHash(ZV_U32 chip, ZV_U32 group)
{
    ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    ZV_U8 *flags = g ? group_flags(*g, group) : nullptr;
    if (!flags)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *flags |= ZVI_PKT_UPI_HASH; /* bit 0 in both kinds of byte */
    return ZV_OK;
}

ZV_U32 ZVI_PacketConfiguration(ZV_U32 chip, ZV_U32 group, ZV_U32 query)
{
    ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    const ZV_U8 *flags = g ? group_flags(*g, group) : nullptr;
    // The group is checked before the query. Even the MFR and TDI HDLC queries, which do not read
    // the given group's byte, answer 0 unless the group is 5 to 9.
    if (!flags)
        return 0;
    switch (query) {
    case ZVI_PKT_Q_HASH:
        return bit(*flags, 0x01);
    case ZVI_PKT_Q_TDI_HDLC:
        return bit(g->tdi_flags, ZVI_PKT_TDI_HDLC);
    case ZVI_PKT_Q_FR:
        return bit(*flags, 0x08);
    case ZVI_PKT_Q_HDLC:
        return bit(*flags, 0x04);
    case ZVI_PKT_Q_ZMUX:
        return bit(*flags, 0x02);
    case ZVI_PKT_Q_MFR_UPI:
        return bit(g->mfr_flags, ZVI_PKT_MFR_UPI);
    case ZVI_PKT_Q_MFR_TDM:
        return bit(g->mfr_flags, ZVI_PKT_MFR_TDM);
    default:
        return 0;
    }
}

void ZVI_SetPktLimits(ZV_U16 port_limits[ZVI_PKT_LIMITS], const ZV_U16 limits[ZVI_PKT_LIMITS])
{
    // Each limit is a running maximum, so repeated calls cannot lower it: 10 and 4 raised by 8 and
    // 6 become 10 and 6. The fifth limit, the PHY count read by ZVI_PacketPortGetLastPhy for ZMUX
    // ports, is left alone.
    for (ZV_U32 i = 0; i < 4; i++)
        if (limits[i] > port_limits[i])
            port_limits[i] = limits[i];
}

// All checks come before the three writes at the end, so a refused call changes neither the device
// nor the block count. The order of the checks also decides which error is reported when several
// apply.
ZV_status ZVI_FeatureInitPktEnhancedQoS(ZV_handle h)
{
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(h);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kEqosFeature))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const ZV_U32 cls = zvi::handle_class(h);
    if (cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_DEVICE_ALLOC)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const ZV_U32 subtype = zvi::handle_subtype(h);
    if (subtype != 5 && subtype != 6)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    const ZV_U32 index = zvi::handle_index(h);
    ZVI_device_record *device = nullptr;
    // The range test must stay first, since the entry lookup uses the index; the state bit then
    // tells whether the entry holds a record at all.
    if (zvi::device::in_range(index) && (c.entry(index).state & ZVI_DEVICE_STATE_RECORD))
        device = zvi::entry_record<zvi::slot::Device>(c.entry(index));
    if (!device)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZV_U32 port = zvi::handle_index(device->port);
    // Only UPI ports are read as a ZVI_port_head. Any other port, or a UPI port without a record,
    // yields mode 0 and ends in the not-implemented refusal below.
    const ZVI_port_head *head = port <= ZVI_PORT_UPI_LAST ? zvi::port_record<ZVI_port_head>(chip, port) : nullptr;
    const ZV_U32 mode = head ? head->upi_mode : 0;
    if (mode == 1) {
        if (device->type != ZVI_DEV_HDLC)
            return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    } else if (mode == 13 || mode == 14) {
        /* A per-PHY port's device: the feature acts on its PHY's packet
           (POS) record, which the ATM row keeps. */
        ZVI_device_record *pkt = nullptr;
        (void)zvi::for_each_module<&ZVI_service_ops::upi_per_phy_pkt>([&](auto fn) {
            pkt = fn(device);
            return pkt == nullptr;
        });
        if (!pkt)
            return ZVI_ERROR(ZV_ERR_DEVICE);
        // From here on the flow mode and guard checks, and the writes, apply to the packet record
        // instead of the device the handle names.
        device = pkt;
    } else {
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    }
    if (device->flow_mode != 1)
        return ZVI_ERROR(ZV_ERR_HDLC_BAD_FLOWMODE);
    // Refusing a second initialisation is what keeps eqos_blocks at one block per device.
    if (device->eqos_guard != 0 || device->eqos_mode == 1)
        return ZVI_ERROR(ZV_ERR_FEATURE_ALREADY_INITIALIZED);
    // Looked up before the device is touched, so that a missing record cannot leave enhanced QoS
    // on with no block counted for it.
    ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    device->eqos_mode = 1;
    device->eqos_mask = 0;
    g->eqos_blocks++;
    return ZV_OK;
}

void ZVI_PacketPortGetLastPhy(ZV_U32 chip, ZV_U32 port, ZV_U16 *a, ZV_U16 *b)
{
    if (!ZVI_RegistryGlobalLockGet()) {
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
        return;
    }
    if (port <= ZVI_PORT_UPI_LAST) {
        const ZVI_port_head *head = zvi::port_record<ZVI_port_head>(chip, port);
        if (!head)
            return;
        if (head->zmux_mode) {
            // Without a limit table the outputs keep the values the caller passed in.
            const ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
            if (limits)
                *a = *b = limits[port].word[ZVI_LIMIT_PKT_TX + ZVI_PKT_LIMIT_PHYS];
            return;
        }
        // The port family works on copies, so whatever it writes before declining does not reach
        // the caller.
        ZV_U16 tx = *a, rx = *b;
        const ZVI_port_family *f = zvi::family::port(ZVI_PORT_KIND_UPI);
        if (f && f->packet_phys && f->packet_phys(chip, port, &tx, &rx)) {
            *a = tx;
            *b = rx;
        }
    } else if (port >= ZVI_PORT_ENET_FIRST && port <= ZVI_PORT_XGI_LAST) {
        *a = *b = 1;
    } else if (port >= ZVI_PORT_TDI_FIRST && port <= ZVI_PORT_TDI_LAST) {
        // The port number is not passed on: all TDM ports share one group, so each of them gets
        // the same counts.
        tdm_phys(chip, a, b);
    } else {
        *a = *b = 0;
    }
}

/* ---- 10-gigabit long packets ------------------------------------------------------ */

ZV_U32 ZVI_10GLongPktInitialized(ZV_U32 chip)
{
    const ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    return g && g->long_packet ? 1u : 0u;
}

ZV_status ZVI_10GLongPacketRegistrySetMode(ZV_U32 chip, const ZVI_device_record *device)
{
    ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip);
    // A NULL device becomes port 0, which the range check refuses because the XGI ports start at
    // 36.
    const ZV_U32 port = device ? zvi::handle_index(device->port) : 0;
    if (!g || port < ZVI_PORT_XGI_FIRST || port > ZVI_PORT_XGI_LAST)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 index = port - ZVI_PORT_XGI_FIRST;
    const ZVI_enet_device_record *e = zvi::enet_device(device);
    // Only a mode byte of exactly 1 enables; a device for which no Ethernet record is found is
    // treated as disabled.
    if (e && e->long_packet_10g == 1) {
        if (!g->long_packet) {
            auto *r = static_cast<ZVI_long_packet_10g *>(ZVI_dirty_malloc(sizeof(ZVI_long_packet_10g)));
            if (!r)
                return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
            // Marks all six bytes as never set before the one mode is stored. If port 37 is
            // enabled first, the modes read 0xFF and 1, so port 36 can still be told apart from a
            // disabled port.
            memset(r, ZVI_PKT_LONG_UNSET, sizeof *r);
            g->long_packet = r;
        }
        g->long_packet->mode[index] = 1;
    } else if (g->long_packet) {
        // Disabling never creates the record, and it keeps an existing one with its TGU and FIFO
        // bytes. ZVI_10GLongPktInitialized therefore still returns 1 after both ports are
        // disabled.
        g->long_packet->mode[index] = 0;
    }
    return ZV_OK;
}

ZV_status ZVI_10GLongPacketRegistrySetTgu(ZV_U32 chip, ZV_U32 index, ZV_U8 tgu)
{
    ZVI_long_packet_10g *r = nullptr;
    if (ZV_U32 code = long_packet_of(chip, index, &r))
        return ZVI_ERROR(code);
    // The index is 0 or 1, not the port number. ZVI_10GLongPacketRegistrySetMode must have enabled
    // at least one port beforehand, as only that call creates the record.
    r->tgu[index] = tgu;
    return ZV_OK;
}

ZV_status ZVI_10GLongPacketRegistrySetFifo(ZV_U32 chip, ZV_U32 index, ZV_U8 fifo)
{
    ZVI_long_packet_10g *r = nullptr;
    if (ZV_U32 code = long_packet_of(chip, index, &r))
        return ZVI_ERROR(code);
    r->fifo[index] = fifo;
    return ZV_OK;
}

ZV_status ZVI_10GLongPacketRegistryGet(ZV_U32 chip, ZV_U32 index, ZV_U8 *mode, ZV_U8 *tgu, ZV_U8 *fifo)
{
    ZVI_long_packet_10g *r = nullptr;
    if (ZV_U32 code = long_packet_of(chip, index, &r))
        return ZVI_ERROR(code);
    // Any of the three values can be 0xFF, meaning it was never set for this port, so callers must
    // not take a successful return as proof of a usable value.
    if (mode)
        *mode = r->mode[index];
    if (tgu)
        *tgu = r->tgu[index];
    if (fifo)
        *fifo = r->fifo[index];
    return ZV_OK;
}

/* ---- the module's row ---------------------------------------------------------------- */

ZV_status ZVI_PacketPsuFeature(ZV_U32 chip_word, ZV_U32 type, void *record)
{
    // The type is not looked at, so every feature type routed here stores the same fields.
    return psu_feature(chip_word, type, record);
}

ZV_status ZVI_PacketEnhancedQosFeature(ZV_U32 device, ZV_U32, void *)
{
    return ZVI_FeatureInitPktEnhancedQoS(device);
}

void ZVI_PacketPortPhys(ZV_U32 chip, ZV_U32 holder, ZVI_port_group *group)
{
    // The locals start from the group's current counts because ZVI_PacketPortGetLastPhy leaves its
    // outputs untouched on several paths, such as a missing port record. Uninitialised locals
    // would then be stored into the group.
    ZV_U16 a = group->tx_phys, b = group->rx_phys;
    ZVI_PacketPortGetLastPhy(chip, holder, &a, &b);
    group->tx_phys = a;
    group->rx_phys = b;
}

void ZVI_PacketStorageRelease(ZVI_registry_chip *block)
{
    if (!block || !block->ftd)
        return;
    // The arrays are reachable only through the pool, so they go before it. Clearing the block's
    // pointer afterwards makes a second call do nothing.
    free(block->ftd->ftde);
    free(block->ftd->handed_out);
    free(block->ftd);
    block->ftd = nullptr;
}

void ZVI_PacketRecordsRelease(ZV_U32 chip)
{
    if (ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip)) {
        free(g->long_packet);
        // The packet record itself is not freed here, so the pointer must be cleared; otherwise a
        // later ZVI_SysPacketInit would free the same block again.
        g->long_packet = nullptr;
    }
}

} // extern "C"
