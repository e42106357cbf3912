/*
 * The port groups' packet tables and the devices' global TCPT entries (see
 * zvi_gtcpt.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_gtcpt"
#include "core/zvi_status.h"

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_record.h"

namespace {

using namespace zvi::gtcpt;

constexpr ZV_U32 kCapUpiHdlcFmu = 78;       /* UPI HDLC devices queue in the FMU */
constexpr ZV_U16 kControlCreated = 0x0400;  /* every entry a create writes */
constexpr ZV_U32 kPerPhyPkt = 3565;         /* interface index of a per-PHY HDLC or Frame Relay device */
constexpr ZV_U32 kPerPhyAtm = 3229;         /* and of a per-PHY ATM device */
constexpr ZV_U32 kMfrInterface = 42;        /* the interface of MFR bundle devices */

/* Where a device's entry lies and what it is known by (see the table of
   ZVI_PktGlobalTcptCreate). */
struct Place {
    bool atm = false;      /* the ATM half */
    ZV_U32 entry = 0;      /* entry index */
    ZV_U32 interface = 0;  /* device-table index for the TPT and the FMU */
    bool eqos = false;     /* control bit 12 */
};

bool atm_type(ZV_U32 type) { return type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_UPI; }

zvi::Result<Place> place_of(const zvi::Site &site, const ZVI_device_record &d, ZV_U32 index)
{
    Place p;
    p.atm = atm_type(d.type);
    p.entry = index;
    const ZV_U32 port = zvi::handle_index(d.port);
    if (zvi::pkt::per_phy(d)) {
        switch (d.type) {
        case ZVI_DEV_HDLC:
        case ZVI_DEV_FR:
            p.interface = zvi::pkt::phy_number(d) + kPerPhyPkt;
            return p;
        case ZVI_DEV_ATM:
        case ZVI_DEV_ATM_NO_TPT:
            p.interface = zvi::pkt::phy_number(d) + kPerPhyAtm;
            return p;
        default:
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        }
    }
    switch (d.type) {
    case ZVI_DEV_ATM:
    case ZVI_DEV_ATM_UPI:
    case ZVI_DEV_HDLC:
        p.interface = port;
        p.eqos = zvi::pkt::eqos_pending(d);
        break;
    case 7:
        p.interface = index;
        p.entry = zvi::pkt::device_number(d);
        break;
    case ZVI_DEV_MC_HDLC:
    case ZVI_DEV_MC_FR:
        /* A multichannel device's table index is its line's base (2205 + 64 x line) + its place on the line. */
        p.interface = zvi::handle_index(d.handle);
        break;
    case 12:
        p.interface = kMfrInterface;
        p.entry = zvi::pkt::device_number(d);
        break;
    default:
        p.interface = port;
        break;
    }
    return p;
}

/* The half of group g a device of that kind uses: host address and entries. */
struct Half {
    uintptr_t base = 0;
    ZV_U32 entries = 0;
};
Half half_of(const ZVI_port_group &g, bool atm)
{
    return atm ? Half{g.gtcpt_atm, g.gtcpt_atm_entries} : Half{g.gtcpt_pkt, g.gtcpt_pkt_entries};
}

bool upi_port(ZV_handle port)
{
    return zvi::handle_class(port) == ZVI_HANDLE_PORT && zvi::handle_subtype(port) == ZVI_PORT_SUBTYPE_UPI;
}

/* count x size bytes on a virtual bus, aligned to size; {bus, host} or {0, 0}. */
struct Block {
    ZV_U32 bus = 0;
    uintptr_t host = 0;
};
Block take(ZV_U32 chip, ZV_U32 vbus, ZV_U32 count, ZV_U32 size)
{
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(chip);
    if (!map || count == 0 || count > 0xFFFFFFFFu / size)
        return {};
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), count * size, size);
    if (bus == 0)
        return {};
    return {bus, ZVI_MemoryOffsetOfVirtualBus(map, vbus) + bus};
}

} // namespace

extern "C" {

ZV_status ZVI_PktGlobalTcptAlloc(ZV_U32 chip, ZV_U32 count, ZVI_port_group *group, ZV_U32 atm)
{
    if (!group)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Block b = take(chip, ZVI_GTCPT_VBUS, count, ZVI_GTCPT_ENTRY_BYTES);
    if (b.bus == 0)
        return ZVI_ERROR(ZV_ERR_PKT_TCPT_ALLOCATION);
    if (ZV_status s = ZVI_memclr(b.host, count * ZVI_GTCPT_ENTRY_BYTES); ZV_ERROR_P(s))
        return s;
    if (atm) {
        group->gtcpt_atm_bus = b.bus, group->gtcpt_atm = b.host, group->gtcpt_atm_entries = count;
    } else {
        group->gtcpt_pkt_bus = b.bus, group->gtcpt_pkt = b.host, group->gtcpt_pkt_entries = count;
    }
    return ZV_OK;
}

ZV_status ZVI_PktQatAlloc(ZV_U32 chip, ZV_U32 count, ZVI_port_group *group)
{
    if (!group)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Block b = take(chip, ZVI_QAT_VBUS, count, ZVI_QAT_BYTES);
    if (b.bus == 0)
        return ZVI_ERROR(ZV_ERR_PKT_QAT_ALLOCATION);
    group->qat_bus = b.bus, group->qat = b.host;
    return ZV_OK;
}

ZV_status ZVI_PktL2iwtAlloc(ZV_U32 chip, ZV_U32 count, ZVI_port_group *group)
{
    if (!group)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Block b = take(chip, ZVI_L2IWT_VBUS, count, ZVI_L2IWT_ENTRY_BYTES);
    if (b.bus == 0)
        return ZVI_ERROR(ZV_ERR_PKT_L2IWT_ALLOCATION);
    group->l2iwt_bus = b.bus, group->l2iwt = b.host, group->l2iwt_entries = count;
    return ZV_OK;
}

ZV_status ZVI_PktGlobalTcptCreate(ZV_U32 chip, ZVI_port_group *group, ZV_U32 index, ZV_U32 mode,
                                  const ZVI_device_record *device, ZV_U8 init)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!group || !device)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    const ZVI_device_record &d = *device;
    const auto place = place_of(site, d, index);
    if (!place)
        return place.status();
    const Place p = place.value();
    const Half half = half_of(*group, p.atm);
    if (half.base == 0 || p.entry >= half.entries)
        return zvi::raise(site, ZV_ERR_ZDRV); /* a table that was never laid out, or an entry beyond it */
    ZV_U32 fmu_capable = 0;
    (void)ZVI_CapabilityRead(chip, kCapUpiHdlcFmu, &fmu_capable);

    ZV_U16 control = 0, queue = 0, h30 = 0;
    const bool fmu_queued = d.queue_mode == ZVI_QUEUE_MODE_UPI_FIFO;
    if (upi_port(d.port) && fmu_queued) {
        if (d.type == ZVI_DEV_ATM || (d.type == ZVI_DEV_HDLC && fmu_capable)) {
            ZVI_HwPktGlobalTcptHwFifoSet(p.interface, device, mode, &h30, &control, &queue);
            control |= kControlCreated;
        } else {
            control = kControlCreated;
        }
    } else {
        control |= kControlCreated;
        if (!fmu_queued) {
            /* A device the table places no entry for (a per-PHY ATM device, a
               bundle past the last TDI port) gets queue word 0, "no TPT queue",
               as a device queueing in the FMU does: never a word made of the
               index functions' "no index". */
            const ZV_U32 tpt = ZVI_TptIndexPkt(chip, c.find<zvi::slot::Tpt>(), p.interface, d.phy, d.zmux_phy);
            queue = tpt == ZVI_TPT_NO_INDEX ? ZV_U16{0} : static_cast<ZV_U16>(tpt << 2);
            control |= p.eqos ? QueueControl::eqos.mask() : 0u;
        }
    }

    const uintptr_t e = half.base + uintptr_t{ZVI_GTCPT_ENTRY_BYTES} * p.entry;
    QueueControl::store(e, QueueControl::pack(QueueControl::queue(queue), QueueControl::control(control)));
    Word12::update(e, Word12::h30(h30));
    if (init == 1) {
        Ftd::store(e, 0);
        Word2::store(e, 0);
        Word3::store(e, 0);
        Channel::store(e, Channel::pack(Channel::number(ZVI_GTCPT_NO_CHANNEL)));
        Word5::store(e, 0);
        Word6::store(e, 0);
        Word7::store(e, 0);
        Mode::store(e, mode);
        Word9::store(e, 0);
        Ring0::store(e, 0);
        Ring1::store(e, 0);
        Word12::update(e, Word12::low(0));
        Word13::store(e, 0);
        Word14::store(e, 0);
        Word15::store(e, 0);
    }
    return ZV_OK;
}

ZV_status ZVI_PktDeviceSetup(ZV_U32 chip, ZVI_port_group *group, ZV_U32 index, ZV_U32 mode,
                             ZVI_device_record *device)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (ZV_status s = ZVI_PktGlobalTcptCreate(chip, group, index, mode, device, device->flow_mode); ZV_ERROR_P(s))
        return s;
    if (device->type == ZVI_DEV_FR || device->type == ZVI_DEV_MC_FR)
        return zvi::module_call<&ZVI_service_ops::fr_create_rgpt>(
            zvi::unconfigured(ZVI_SITE, "ZVI_FrameRelayCreateRgpt", ZV_ERR_UNIMPLEMENTED), device, group, index);
    return ZV_OK;
}

uintptr_t ZVI_PktGlobalTcptEntry(ZV_U32 chip, ZV_U32 group, const ZVI_device_record *device)
{
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!groups || !device || group >= ZVI_PORT_GROUPS)
        return 0;
    const ZV_U32 index = zvi::pkt::per_phy(*device) ? zvi::pkt::phy_number(*device) : zvi::pkt::device_number(*device);
    const Half half = half_of(groups[group], atm_type(device->type));
    if (half.base == 0 || index >= half.entries)
        return 0;
    return half.base + uintptr_t{ZVI_GTCPT_ENTRY_BYTES} * index;
}

ZV_status ZVI_PktGftdFlush(ZV_U32 chip, ZV_U32 ignored, ZV_U32 g, ZVI_device_record *device)
{
    (void)ignored;
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    if (!groups || !device || g >= ZVI_PORT_GROUPS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_device_record &d = *device;
    const ZV_U32 index = zvi::pkt::per_phy(d) ? zvi::pkt::phy_number(d) : zvi::pkt::device_number(d);
    const uintptr_t e = ZVI_PktGlobalTcptEntry(chip, g, device);
    if (e == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);

    const ZV_U32 qc = QueueControl::load(e);
    if (!QueueControl::active.get(qc) || QueueControl::fresh.get(qc))
        return ZV_OK; /* nothing runs on the entry */
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    if (!map)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const uintptr_t ftd_offset = ZVI_MemoryOffsetOfVirtualBus(map, zvi::pkt::kFtdVbus);
    /* The served FTD is the firmware's word: written through only when it
       names an FTD of the pool; otherwise nothing is changed. */
    const ZV_U32 served = Ftd::load(e);
    if (served != 0 && !ZVI_FtdAreaHolds(chip, served))
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (served != 0)
        zvi::pkt::FtdControl::active.update(ftd_offset + served, 0);

    const ZV_U32 ch = Channel::number.load(e);
    if (ch == index)
        return ZV_OK;
    ZV_U32 mode = 0;
    switch (d.type) {
    case ZVI_DEV_ATM:
    case ZVI_DEV_HDLC:
    case ZVI_DEV_ENET:
    case 7:
    case ZVI_DEV_FR:
    case 12:
    case ZVI_DEV_ATM_UPI:
        mode = 0;
        break;
    case ZVI_DEV_MC_HDLC:
        mode = 0x40;
        break;
    case ZVI_DEV_MC_FR:
        mode = 0x20040;
        break;
    default:
        return ZV_OK;
    }
    /* The served channel, when the number names one of the group's transmit
       channels (0xFFFF is none): its transmit ring words go to its own FTD. */
    const bool atm = atm_type(d.type);
    const ZVI_channel_group &tx = c.block().tx_channels.group[atm ? 0 : g];
    const ZVI_channel_record *record =
        ch != ZVI_GTCPT_NO_CHANNEL && ch < tx.limit ? c.find<zvi::slot::TxChannel>(tx.base + ch) : nullptr;
    if (record)
        if (const ZV_U32 ftd = zvi::pkt::ftd_address(*record, atm); zvi::pkt::ftd_present(ftd)) {
            const uintptr_t f = ftd_offset + ftd;
            zvi::pkt::FtdRing0::store(f, Ring0::load(e));
            zvi::pkt::FtdRing1::store(f, Ring1::load(e));
        }
    return ZVI_PktGlobalTcptCreate(chip, &groups[g], index, mode, device, 1);
}

} // extern "C"
