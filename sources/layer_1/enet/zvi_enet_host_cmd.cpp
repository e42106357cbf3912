/*
 * ZV_HostCommand's Ethernet commands (see zvi_enet_host_cmd.h).
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet"
#include "core/zvi_status.h"

#include "layer_1/enet/zvi_enet_host_cmd.h"

#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_enet_host_cmd.h"

namespace {

/* The first word of every Ethernet command record. */
bool port_or_device(const void *record)
{
    const ZV_U32 cls = zvi::handle_class(*static_cast<const ZV_handle *>(record));
    return cls == ZVI_HANDLE_PORT || cls == ZVI_HANDLE_DEVICE;
}

constexpr ZV_U32 kFirmwareCommand = 0x22000000u;

/* ---- transmit restart ---------------------------------------------------- */

namespace bd = zvi::bd;

uintptr_t descriptor(const ZVI_host_ring &ring, ZV_U32 j) { return ring.descriptors + uintptr_t{j} * ZVI_BD_BYTES; }
ZV_U32 after(const ZVI_host_ring &ring, ZV_U32 j) { return j + 1 == ring.size ? 0 : j + 1; }

/* Descriptor j begins a frame when the one before it ended a frame or never
   carried a buffer. Frames are written whole, and a drained descriptor keeps
   its last-of-frame bit, so this holds across recoveries and restarts. */
bool begins_frame(const ZVI_host_ring &ring, ZV_U32 j)
{
    const ZV_U32 before = bd::Control::load(descriptor(ring, j == 0 ? ring.size - 1 : j - 1));
    return (before & ZVI_BD_LAST) || bd::Control::length.get(before) == 0;
}

/* Takes the buffers of the ring from its oldest unrecovered descriptor up to
   the first frame the chip still owns whole, into the unit's segments: what
   a stop left of a frame cut short (and any sent frame not yet recovered).
   The ring then resumes at a frame boundary.
   @return ZV_ERR_CMD_FRAGMENT_NOT_FLUSHED when the segments run out first
           (what was taken stays taken and is reported)
   @return ZV_ERR_ZDRV for a descriptor whose pool is gone */
ZV_status drain(const zvi::Site &site, ZVI_host_ring &ring, ZV_data_unit &du)
{
    const ZV_U32 in_use = ZV_U32(ring.size) - ring.free;
    ZV_U32 j = ring.recovery, taken = 0, last = 0;
    bool boundary = in_use == 0 || begins_frame(ring, j);
    ZV_status status = ZV_OK;
    ZV_data_segment *seg = du.segment;
    while (taken < in_use) {
        const uintptr_t d = descriptor(ring, j);
        const ZV_U32 control = bd::Control::load(d);
        if (boundary && (control & ZVI_BD_READY))
            break; /* the next frame: the chip sends it once restarted */
        if (taken == du.segments || !seg) {
            status = zvi::raise(site, ZV_ERR_CMD_FRAGMENT_NOT_FLUSHED);
            break;
        }
        const ZVI_bd_shadow &shadow = ring.shadows[j];
        const ZVI_npool *pool = ZVI_PoolSlotGet(shadow.pool);
        if (!pool) {
            status = zvi::raise(site, ZV_ERR_ZDRV);
            break;
        }
        const ZV_U32 start = bd::Buffer::load(d) - ZV_U32(shadow.displacement);
        seg->pool = shadow.pool;
        seg->data = reinterpret_cast<void *>(pool->host_offset + start);
        seg->displacement = 0;
        bd::Buffer::store(d, 0);
        bd::Control::store(d, control & ~(ZVI_BD_READY | ZVI_BD_INTERRUPT));
        last = control;
        boundary = (control & ZVI_BD_LAST) != 0;
        seg = seg->next;
        j = after(ring, j);
        taken++;
    }
    if (status == ZV_OK && !boundary)
        status = zvi::raise(site, ZV_ERR_CMD_FRAGMENT_NOT_FLUSHED); /* the ring ended inside a frame */
    du.used = ZV_U16(taken);
    ring.recovery = ZV_U16(j);
    ring.free = ZV_U16(ring.free + taken);
    ring.last_control = status == ZV_OK ? 0 : last;
    return status;
}

} // namespace

extern "C" {

ZV_status ZVI_EnetHostCmdRxRestart(void *record)
{
    if (!port_or_device(record))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    return ZVI_HwEnetRxRestart(record);
}

ZV_status ZVI_EnetHostCmdTxPause(void *record)
{
    if (!port_or_device(record))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    const auto *r = static_cast<const ZV_cmd_enet_pause *>(record);
    return ZVI_HwEnetTxPause(r->handle, r->quanta);
}

ZV_status ZVI_EnetHostCmdHalfduplexFC(void *record, ZV_U32 command)
{
    if (!port_or_device(record))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    return ZVI_HwEnetHalfduplexFC(*static_cast<const ZV_handle *>(record), command);
}

ZV_status ZVI_EnetHostCmdInternal(ZV_handle handle, ZV_U32 command, ZV_U32 data, ZV_U32)
{
    if (!ZVI_RegistryLockHeldByCaller())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_PORT) | zvi::class_set(ZVI_HANDLE_DEVICE));
    if (!h)
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    ZV_handle port = handle;
    ZV_U32 phy = 0;
    if (h->cls == ZVI_HANDLE_PORT) {
        ZV_U16 first = 0;
        (void)ZVI_HwEnetFirstPhyIndexGet(handle, &first);
        phy = first;
    } else {
        const ZVI_device_record *d = zvi::find<zvi::slot::Device>(h->chip, h->index);
        if (!d || (d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_G999))
            return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
        port = d->port;
        phy = zvi::device_record<ZVI_enet_device_record>(d)->enet.phy_index;
    }
    const ZV_U32 id = zvi::handle_index(port);
    if (zvi::handle_subtype(port) != ZVI_PORT_SUBTYPE_ENET || id < ZVI_PORT_ENET_FIRST || id > ZVI_PORT_XGI_LAST)
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    ZV_U16 polling = 0;
    (void)ZVI_HwEnetPollingAddrGet(h->chip, id, &polling);
    ZV_U32 serial = 0;
    if (ZV_status s = ZVI_HwSerialId(h->chip, 2 * id - 32, &serial); ZV_ERROR_P(s))
        return s;
    const ZV_U32 word = kFirmwareCommand | (command & 0xFFu) << 16 | ZVI_HwTguControlBase(ZVI_HwEnetTaBaseGet(id), 1);
    return ZVI_HostCommand(h->chip, word, phy << 8 | (ZV_U32)polling << 16 | data | ZVI_TguTcr2SerialId(serial));
}

ZV_status ZVI_EnetHostCmd(void *record, ZV_U32 command, ZV_U32 flag)
{
    if (!port_or_device(record))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    return ZVI_EnetHostCmdInternal(*static_cast<const ZV_handle *>(record), command, 0, flag);
}

ZV_status ZVI_EnetHostCmdTxRestart(void *record)
{
    const zvi::Site site = ZVI_SITE;
    if (!ZVI_RegistryLockHeldByCaller())
        return zvi::raise(site, ZV_ERR_ZDRV);
    auto &r = *static_cast<ZV_cmd_enet_tx_restart *>(record);
    const auto h = zvi::decode(r.channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    if (!h || h->subtype != ZVI_CH_ENET)
        return zvi::raise(site, ZV_ERR_CMD_BAD_PARAM);
    ZVI_channel_record *ch = zvi::find<zvi::slot::TxChannel>(h->chip, h->index);
    if (!ch || !(ch->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_HST_INVALID_CHANNEL);
    const ZV_U32 g = ch->state >> ZVI_CH_STATE_GROUP_SHIFT;
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(h->chip);
    if (!groups || g >= ZVI_PORT_GROUPS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 &state = groups[g].tx_state;
    if (!(state & ZVI_PG_TX_STOPPED))
        return zvi::raise(site, ZV_ERR_CMD_TX_RESTART_NOT_REQUIRED);
    constexpr ZV_U32 kCleared = ZVI_PG_TX_STOPPED | ZVI_PG_TX_STOP_NOTED;
    if (state & ZVI_PG_TX_CLEAN_STOP) {
        state &= ~kCleared;
        return ZV_OK;
    }
    ZV_data_unit *du = r.unit;
    if (!du || du->type != ZV_DATA_TYPE_ENET || du->segments == 0 || !du->segment)
        return zvi::raise(site, ZV_ERR_CMD_BAD_PARAM);
    du->used = 0;
    if (ch->host.tx.ring)
        if (ZV_status s = drain(site, *ch->host.tx.ring, *du); ZV_ERROR_P(s))
            return s;
    state &= ~kCleared;
    return ZV_OK;
}

ZV_status ZVI_EnetHostCmdFifoPut(void *record)
{
    return ZVI_HwEnetHostCmdFifoPut(static_cast<const ZVI_enet_host_cmd *>(record));
}

ZV_status ZVI_EnetHostCmdFifoFlush(void *record)
{
    return ZVI_HwEnetHostCmdFifoFlush(static_cast<const ZVI_enet_host_cmd *>(record));
}

} // extern "C"
