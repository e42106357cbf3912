/*
 * Frame Relay tables of a port group (see zvi_fr.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/fr/zvi_fr"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/hash/zvi_hash_table.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "zvl_access.h"

namespace {

using namespace zvi::serial;

// These three virtual buses decide where memory comes from: the receive tables from 14, both
// statistics tables from 11 and the host queues' descriptors from 15. The buffers of a host queue
// come from its pool's own bank instead.
constexpr ZV_U32 kRcptVbus = 14, kStatsVbus = 11, kBdVbus = 15;
constexpr ZV_U32 kFeatureMaxSdu16k = 58;  /* buffers of 2,048 bytes and more carry the maximum SDU */
constexpr ZV_U32 kFeatureAnyBuffer = 149; /* any buffer size carries it */
constexpr ZV_U32 kLargeBuffer = 2048;
constexpr ZV_U32 kSduUnit = 64;
constexpr ZV_U32 kGroupLastFifo = 3; /* the last FIFO of a node's group of four */
constexpr ZV_U32 kUpiPortLast = 3, kTdmPortFirst = 4, kTdmPortLast = 19;
constexpr ZV_U32 kTdmHashGroup = 9;       /* the port group of every TDM port: its DLCI hash */
constexpr ZV_U32 kTguOwnerMch = 9;        /* the multichannel TGU */
constexpr ZV_U32 kMchTguFirst = 4, kMchTguLast = 7;
constexpr ZV_U32 kMchHashBit = 0x4;       /* control word bit 2: the multichannel devices look DLCIs up by hash */
constexpr ZV_U32 kHostQueueFifoOwner = 13;

/* The port group of a Frame Relay device: its class-4 handle's subtype (a
   multichannel device keeps that handle in its record). */
zvi::Result<ZV_U32> device_group(const zvi::Site &site, ZV_handle device)
{
    // A handle of another class is resolved through its device record, so the class is tested
    // again on what the record holds. The bound on the subtype matters because callers use the
    // result as an index into the per-group tables.
    ZV_handle h = device;
    if (zvi::handle_class(h) != ZVI_HANDLE_DEVICE) {
        const ZVI_device_record *r = ZVI_DeviceRecordGet(device);
        if (!r)
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        h = r->handle;
    }
    if (zvi::handle_class(h) != ZVI_HANDLE_DEVICE || zvi::handle_subtype(h) >= ZVI_PORT_GROUPS)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    return zvi::handle_subtype(h);
}

/* The hash table of the device's port group, as the engine finds it. */
zvi::Result<ZVI_hash_place> hash_place(const zvi::Site &site, ZV_handle device)
{
    const ZV_U32 chip = zvi::handle_chip(device);
    const auto g = device_group(site, device);
    if (!g)
        return zvi::Failure{g.status()};
    const ZVI_serial_group *t = group_tables(chip, g.value());
    // A host address of 0 means the group has no DLCI hash. ZVI_FrameRelayCommit fills it in only
    // for groups configured for hash lookup, so inserts and removals fail before that commit.
    if (!t || t->dlci_hash.host == 0)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    return ZVI_hash_place{{t->dlci_hash.host, t->dlci_mask}, chip, ZVI_HASH_KIND_CIRCUIT};
}

ZVI_hash_entry entry_of(const zvi::fr::HashKey &k) { return ZVI_hash_entry{0, k.dlci, 0, k.phy, 0, k.index}; }

/* The receive pool and FIFO of a device's queue node. */
struct RxQueue {
    const ZVI_npool *pool;
    ZV_U32 fifo;
};
zvi::Result<RxQueue> rx_queue(const zvi::Site &site, ZV_handle qnode)
{
    const ZVI_qnode_record *n = ZVI_RegistryQnodeGet(qnode);
    if (!n || !(n->in_use & ZVI_QNODE_IN_USE))
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    /* Both kinds keep their buffer pool in the node's pool slot and name
       their FIFO in its FIFO byte. */
    if (!n->pool)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    /* An interworking node whose buffers come from a group of four FIFOs
       receives on the group's last one, as its channels do. */
    ZV_U32 fifo = n->fifo;
    // For an interworking node with jumbo set and a FIFO byte of 8, the result is 8 + 3 = 11. The
    // FIFO byte itself stays at the first FIFO of the four.
    if (zvi::handle_subtype(qnode) == ZVI_QNODE_KIND_IW && n->body.iw.jumbo != 0)
        fifo += kGroupLastFifo;
    return RxQueue{n->pool, fifo};
}

bool sdu_fits(ZV_U32 chip, ZV_U32 buffer, ZV_U32 sdu)
{
    if (ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureMaxSdu16k))
        return buffer < kLargeBuffer || buffer >= sdu;
    return ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureAnyBuffer) || buffer >= sdu;
}

/* One FR host queue node's FIFO, descriptors and buffers. */
ZV_status host_queue(const zvi::Site &site, ZV_U32 chip, const ZVI_memory_map *map, ZVI_fifo_manager *fifos,
                     ZV_U32 alignment, ZVI_qnode_record &node, ZV_U32 *counters)
{
    // An empty ZMM is refused here, which also keeps count - 1 in the search below from wrapping
    // to a huge last index.
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, kBdVbus);
    if (zmm >= ZVI_ZMMS || fifos->count[zmm] == 0)
        return zvi::raise(site, ZV_ERR_INSUFFICIENT_FIFOS);
    ZVI_npool *pool = node.pool;
    if (!pool)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 found = 0, fifo = 0;
    ZVI_FifoBlockFind(0, fifos->count[zmm] - 1u, fifos, zmm, &found, &fifo, 1, 1);
    if (!found)
        return zvi::raise(site, ZV_ERR_INSUFFICIENT_FIFOS);
    // The number is kept in the node's FIFO byte, the same field rx_queue reads for a device's
    // receive FIFO.
    node.fifo = static_cast<ZV_U8>(fifo);

    /* The buffers are blocks of the node's pool, adopted by it: a send
       gives a descriptor's buffer to the pool in exchange for the
       application's, and a receive hands one to the application, which gives
       it back to the pool; either needs a block the pool knows. */
    const ZV_U32 n = node.body.fr_host.value;
    // The product is taken in 64 bits so that an oversized queue is noticed instead of wrapping:
    // 70,000 blocks of 65,536 bytes make 4,587,520,000, above the 32-bit limit tested below, and
    // the queue is refused.
    const uint64_t buffer_bytes = uint64_t{n} * pool->block_size;
    // A queue of zero descriptors asks for no memory and ends as an allocation error. Past this
    // point n is at least 1, which the n - 1 used for the last descriptor relies on.
    const ZV_U32 bds = n > 0 ? ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, kBdVbus), n * ZVI_FR_HOST_BD_BYTES,
                                            ZVI_FR_HOST_BD_BYTES)
                             : 0;
    if (bds == 0)
        return zvi::raise(site, ZV_ERR_RESOURCE_ALLOCATION);
    const ZV_U32 buffers =
        buffer_bytes > 0 && buffer_bytes <= 0xFFFFFFFFu
            ? ZVI_memalloc(pool->vbank, static_cast<ZV_U32>(buffer_bytes), alignment)
            : 0;
    // The pool must adopt the whole area as n blocks before a descriptor names one of them,
    // because buffers later move between the descriptors, the application and the pool.
    if (buffers == 0 || ZV_ERROR_P(ZVI_NpoolAdopt(pool, buffers, n)))
        return zvi::raise(site, ZV_ERR_RESOURCE_ALLOCATION);

    using namespace zvi::fbp;
    // A descriptor has two addresses: offset + bd is where the host writes it, while bd alone is
    // what goes into links and to the FIFO. Mixing them up would put host addresses into the
    // chain.
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, kBdVbus);
    for (ZV_U32 i = 0; i < n; i++) {
        const ZV_U32 bd = bds + i * ZVI_FR_HOST_BD_BYTES;
        // With n = 3 the first descriptor links to the second, the second to the third, and the
        // third holds 0 to end the chain. Descriptor i gets the block at buffers + i * block_size,
        // so with 2,048-byte blocks the third one starts 4,096 bytes in.
        Link::store(offset + bd, i + 1 < n ? bd + ZVI_FR_HOST_BD_BYTES : 0);
        Buffer::store(offset + bd, buffers + i * pool->block_size);
        Info::store(offset + bd, Info::pack(Info::fifo(fifo), Info::bus(pool->bus)));
    }
    const ZV_U32 last = bds + (n - 1) * ZVI_FR_HOST_BD_BYTES;
    // The chain is complete before the FIFO receives its head, tail and length. With a single
    // descriptor, head and tail are the same address.
    if (ZV_status s = ZVI_ZmmFifoAllocate(chip, zmm, fifo, bds, last, n, n, kHostQueueFifoOwner,
                                          reinterpret_cast<uintptr_t>(&node));
        ZV_ERROR_P(s))
        return s;
    // The protection takes the same head and tail as the FIFO allocation, so the two calls have to
    // stay in step.
    if (ZV_status s = ZVI_HwZmmFifoCorruptionProtectionSet(chip, zmm, fifo, bds, last); ZV_ERROR_P(s))
        return s;
    // The caller's per-ZMM count drops only once the queue is fully set up, and it stops at 0. A
    // caller that keeps no counts passes null.
    if (counters && counters[zmm] > 0)
        counters[zmm]--;
    return ZV_OK;
}

} // namespace

namespace zvi::fr {

ZV_status hash_insert(const Site &site, ZV_handle device, const HashKey &key)
{
    const auto place = hash_place(site, device);
    if (!place)
        return place.status();
    const ZVI_hash_place p = place.value();
    const ZVI_hash_entry e = entry_of(key);
    uintptr_t at = 0;
    return ZVI_HashPlaceInsert(&p, &e, ZVI_HASH_MODE_FR_INSERT, &at);
}

// Removing a key that is not in the table succeeds. The search leaves the address at 0 when it
// finds nothing, and that address, not the search's status, decides whether the removal is issued.
ZV_status hash_remove(const Site &site, ZV_handle device, const HashKey &key)
{
    const auto place = hash_place(site, device);
    if (!place)
        return place.status();
    const ZVI_hash_place p = place.value();
    const ZVI_hash_entry e = entry_of(key);
    uintptr_t at = 0;
    (void)ZVI_HashPlaceInsert(&p, &e, ZVI_HASH_MODE_SEARCH, &at);
    if (at == 0)
        return ZV_OK;
    return ZVI_HashPlaceRemove(&p, &e, ZVI_HASH_MODE_FR_REMOVE);
}

} // namespace zvi::fr

extern "C" {

// The table has four entries for each unit of size: 256 gives 1,024 entries and a mask of 1,023.
// The size must be a power of two, or entries - 1 would not work as a mask.
ZV_status ZVI_FrHashLookupAlloc(ZV_U32 *bus, uintptr_t *host, ZV_U32 *mask, ZV_U32 size, ZV_U32 chip)
{
    if (size == 0 || size > 0x40000000u)
        return ZVI_ERROR(ZV_ERR_HASH_ALLOCATION);
    const ZV_U32 entries = size * 4;
    if (ZV_status s = ZVI_HashAllocate(chip, entries, bus, host, 0); ZV_ERROR_P(s))
        return s;
    // New entries must carry the circuit table's empty mark before the first search or insert,
    // since both tell free places from used ones by it.
    ZVI_HashClear(*host, entries, ZVI_HASH_CIRCUIT_EMPTY);
    *mask = entries - 1;
    return ZV_OK;
}

// All three receive tables are allocated before any is entered in the page, because each page
// entry needs the bus address its allocation yields. A count of zero is a success that allocates
// and enters nothing.
ZV_status ZVI_FrameRelayRxCommit(ZV_U32 chip, ZV_U32 count, ZV_U32 g, ZV_U32 page)
{
    const zvi::Site site = ZVI_SITE;
    if (count == 0)
        return ZV_OK;
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    ZVI_serial_group *t = group_tables(chip, g);
    if (!groups || !t)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_PktL2iwtAlloc(chip, count, &groups[g]); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = table_alloc(site, chip, t->fr_rcpt, kRcptVbus, count, ZVI_FR_RCPT_BYTES, ZVI_FR_RCPT_BYTES, false,
                                  ZV_ERR_FR_RCPT_ALLOCATION);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = table_alloc(site, chip, t->fr_rx_stats, kStatsVbus, count, ZVI_FR_RX_STATS_BYTES,
                                  ZVI_FR_RX_STATS_BYTES, true, ZV_ERR_FR_STATS_ALLOCATION);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ta_enter(site, chip, page, kTaL2iwt, groups[g].l2iwt_bus); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ta_enter(site, chip, page, kTaFrRcpt, t->fr_rcpt.bus); ZV_ERROR_P(s))
        return s;
    return ta_enter(site, chip, page, kTaFrRxStats, t->fr_rx_stats.bus);
}

// This follows the same order as the receive side: allocate first, then enter the bus addresses.
// The global TCPT is sized by the group's tx_phys, while the channel count sizes the QAT and the
// statistics.
ZV_status ZVI_FrameRelayTxCommit(ZV_U32 chip, ZV_U32 count, ZV_U32 g, ZV_U32 page)
{
    const zvi::Site site = ZVI_SITE;
    if (count == 0)
        return ZV_OK;
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    ZVI_serial_group *t = group_tables(chip, g);
    if (!groups || !t)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_port_group &group = groups[g];
    if (ZV_status s = ZVI_PktGlobalTcptAlloc(chip, group.tx_phys, &group, 0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_PktQatAlloc(chip, count, &group); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = table_alloc(site, chip, t->fr_tx_stats, kStatsVbus, count, ZVI_FR_TX_STATS_BYTES,
                                  ZVI_FR_TX_STATS_BYTES, true, ZV_ERR_FR_STATS_ALLOCATION);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ta_enter(site, chip, page, kTaGlobalTcpt, group.gtcpt_pkt_bus); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ta_enter(site, chip, page, kTaQat, group.qat_bus); ZV_ERROR_P(s))
        return s;
    return ta_enter(site, chip, page, kTaFrTxStats, t->fr_tx_stats.bus);
}

ZV_status ZVI_FrameRelayCommit(ZV_U32 chip, ZV_U32 g)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    ZVI_serial_group *t = group_tables(chip, g);
    if (!groups || !t)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The page is looked up before anything is allocated, so a group without one fails with
    // nothing taken.
    const auto page = ta_page(site, chip, g);
    if (!page)
        return page.status();
    const ZV_U32 rx = groups[g].rx_channels, tx = groups[g].tx_channels;
    // The hash is sized from the receive channels, so a hash group with none is an error, though
    // without a hash zero receive channels are accepted. The table record stores the number of
    // entries, which is mask + 1.
    if (ZVI_PacketConfiguration(chip, g, ZVI_PKT_Q_HASH)) {
        if (rx == 0)
            return zvi::raise(site, ZV_ERR_HASH_ALLOCATION);
        ZV_U32 bus = 0, mask = 0;
        uintptr_t host = 0;
        if (ZV_status s = ZVI_FrHashLookupAlloc(&bus, &host, &mask, ZVI_Align(rx), chip); ZV_ERROR_P(s))
            return s;
        t->dlci_hash = ZVI_pg_table{bus, host, mask + 1};
        t->dlci_mask = mask;
    }
    if (ZV_status s = ZVI_FrameRelayRxCommit(chip, rx, g, page.value()); ZV_ERROR_P(s))
        return s;
    return ZVI_FrameRelayTxCommit(chip, tx, g, page.value());
}

// Fills the device's entry in the group's receive table, which ZVI_FrameRelayRxCommit must have
// allocated. The checks and the port setup come before the first store, so a refusal leaves the
// entry's words as they were.
ZV_status ZVI_FrameRelayCreateRgpt(ZVI_device_record *device, ZVI_port_group *group, ZV_U32 index)
{
    using namespace zvi::fr_rgpt;
    const zvi::Site site = ZVI_SITE;
    ZVI_serial_device *d = device_of(device);
    if (!d || !group)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(device->handle);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    // The group's number is found by pointer subtraction further down, which is meaningful only
    // for a pointer into this chip's own array.
    if (!groups || group < groups || group >= groups + ZVI_PORT_GROUPS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_serial_group *t = group_tables(chip, static_cast<ZV_U32>(group - groups));
    const uintptr_t e = t ? zvi::table_entry(t->fr_rcpt, index, ZVI_FR_RCPT_BYTES) : 0;
    if (!e)
        return zvi::raise(site, ZV_ERR_ZDRV);
    d->rgpt = e;

    const auto q = rx_queue(site, d->rx_qnode);
    if (!q)
        return q.status();
    d->rx_fifo = static_cast<ZV_U8>(q->fifo);
    if (!sdu_fits(chip, q->pool->entry_size, d->rx_max_sdu))
        return zvi::raise(site, ZV_ERR_FR_MAX_SDU_TOO_LARGE);
    // The entry holds the maximum SDU in units of 64 bytes: 1,600 is stored as 25, while 1,500 is
    // refused because the division would drop its remainder.
    if (d->rx_max_sdu % kSduUnit != 0)
        return zvi::raise(site, ZV_ERR_FR_MAX_SDU_NOT_ALIGNED_64);
    if (d->lookup_mode == ZVI_FR_LOOKUP_HASH)
        if (ZV_status s = ZVI_SerialHwRegSet(device->port, device->type & 0xFFu); ZV_ERROR_P(s))
            return s;
    // In single mode there is no lookup table: the bus word is 0 and the base is the device's own
    // index. The base is also written back to the device, so its record agrees with the entry.
    const bool single = d->lookup_mode == ZVI_FR_LOOKUP_SINGLE;
    if (single)
        d->lookup_base = index;

    Lookup::store(e, single ? 0 : d->lookup_bus);
    Base::store(e, d->lookup_base);
    Mode::store(e, Mode::pack(Mode::on(1), Mode::nine(1), Mode::single(single ? 1 : 0), Mode::header(d->header_type),
                              Mode::stats(d->rx_stats), Mode::sdu(d->rx_max_sdu / kSduUnit)));
    Size::store(e, Size::pack(Size::size(d->lookup_size), Size::option(d->fr_option), Size::bus(q->pool->bus),
                              Size::fifo(q->fifo)));
    return ZV_OK;
}

// The transparent branch never touches the device record; the other requires one in hash lookup
// mode. The table and mask are written only on success.
ZV_status ZVI_FrDeviceDlciHash(ZV_handle handle, ZVI_device_record *device, uintptr_t *table, ZV_U32 *mask)
{
    const zvi::Site site = ZVI_SITE;
    ZV_U32 g = ZVI_PORT_GROUPS;
    if (zvi::handle_class(handle) == ZVI_HANDLE_DEVICE && zvi::handle_subtype(handle) == ZVI_DEVSUB_TDI_TRANS) {
        g = kTdmHashGroup; /* a transparent device's multichannel devices share the TDM group's hash */
    } else {
        const ZVI_serial_device *d = device_of(device);
        if (!d || d->lookup_mode != ZVI_FR_LOOKUP_HASH)
            return zvi::raise(site, ZV_ERR_ZDRV);
        const auto dg = device_group(site, handle);
        if (!dg)
            return dg.status();
        g = dg.value();
    }
    const ZVI_serial_group *t = group_tables(zvi::handle_chip(handle), g);
    if (!t || t->dlci_hash.host == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *table = t->dlci_hash.host;
    *mask = t->dlci_mask;
    return ZV_OK;
}

// The old key goes first, and a missing one is no error, so the call can also just add the new
// DLCI. The new entry carries the no-channel mark rather than the old index. The PHY and old index
// are cut to 16 bits.
ZV_status ZVI_FrHashEntryReplace(ZV_handle device, ZV_U32 phy, ZV_U32 old_dlci, ZV_U32 new_dlci, ZV_U32 old_index)
{
    const zvi::Site site = ZVI_SITE;
    const auto p = static_cast<ZV_U16>(phy);
    if (ZV_status s = zvi::fr::hash_remove(site, device, {old_dlci, p, static_cast<ZV_U16>(old_index)}); ZV_ERROR_P(s))
        return s;
    return zvi::fr::hash_insert(site, device, {new_dlci, p, ZVI_FR_HASH_NO_CHANNEL});
}

ZV_status ZVI_FifoAllocFRHostQ(ZV_U32 chip, ZV_U32 *counters)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_object_block &nodes = c.block().qnodes;
    if (!nodes.records || !nodes.initialised)
        return ZV_OK;
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    ZVI_fifo_manager *fifos = c.find<zvi::slot::Fifo>();
    const ZVI_iw_gap_size *gap = c.find<zvi::slot::IwGapSize>();
    for (ZV_U32 i = 0; i < nodes.max; i++) {
        ZVI_qnode_record *node = c.find<zvi::slot::QNode>(i);
        if (!node || !(node->in_use & ZVI_QNODE_IN_USE) || node->kind != ZVI_QNODE_KIND_FR_HOST)
            continue;
        // These are tested only once an FR host node turns up, so a chip without such nodes
        // succeeds even if they are absent. The first node that fails ends the walk, and nodes
        // handled earlier keep their queues.
        if (!map || !fifos || !gap)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = host_queue(site, chip, map, fifos, gap->alignment, *node, counters); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// The port number and device kind choose the path. Port 2 takes the module call for any kind, port
// 10 does so for ZVI_DEV_FR, and port 10 with ZVI_DEV_MC_FR sets the bit in a TGU. Other
// combinations succeed without doing anything.
ZV_status ZVI_SerialHwRegSet(ZV_handle port, ZV_U32 kind)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(port);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZELVANE_UNINITIALIZED);
    const ZV_U32 id = zvi::handle_index(port);
    if (id <= kUpiPortLast || (id >= kTdmPortFirst && id <= kTdmPortLast && kind == ZVI_DEV_FR)) {
        zvi::module_each<&ZVI_service_ops::port_dlci_hash_set>(chip, id);
        return ZV_OK;
    }
    if (id < kTdmPortFirst || id > kTdmPortLast || kind != ZVI_DEV_MC_FR)
        return ZV_OK;
    ZVI_tgu_registry *tgu = c.find<zvi::slot::Tgu>();
    if (!tgu)
        return ZV_OK;
    // Only the first TGU from 4 to 7 with the multichannel owner is changed; if none has it, the
    // call still succeeds.
    for (ZV_U32 t = kMchTguFirst; t <= kMchTguLast; t++) {
        ZVI_tgu_entry &e = tgu->entry[t];
        if (e.owner != kTguOwnerMch)
            continue;
        // The bit is added to the control word kept in the registry and the whole word is then
        // written, so the register's other bits keep their recorded values.
        e.control |= kMchHashBit;
        const auto window = c.window(site);
        if (!window)
            return window.status();
        zvi::tgu::Control::write(ZVI_HwTguBase(window.value(), t), e.control);
        return ZV_OK;
    }
    return ZV_OK;
}

// Each direction is cleared only if the device has its statistics turned on. The table of a
// direction that is off is not looked up, so it need not exist.
ZV_status ZVI_FrDeviceClearStatistics(ZV_U32 chip, ZV_U32 index, ZV_U32 g, ZVI_device_record *device)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_serial_device *d = device_of(device);
    const ZVI_serial_group *t = group_tables(chip, g);
    if (!d || !t)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (d->tx_stats == 1) {
        const uintptr_t e = zvi::table_entry(t->fr_tx_stats, index, ZVI_FR_TX_STATS_BYTES);
        if (!e)
            return zvi::raise(site, ZV_ERR_ZDRV);
        clear(e, ZVI_FR_TX_STATS_BYTES);
    }
    if (d->rx_stats == 1) {
        const uintptr_t e = zvi::table_entry(t->fr_rx_stats, index, ZVI_FR_RX_STATS_BYTES);
        if (!e)
            return zvi::raise(site, ZV_ERR_ZDRV);
        clear(e, ZVI_FR_RX_STATS_BYTES);
    }
    return ZV_OK;
}

} // extern "C"
