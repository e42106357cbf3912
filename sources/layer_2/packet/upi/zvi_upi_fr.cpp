/*
 * Frame Relay devices of UPI ports: create, modify, commit and statistics
 * (see zvi_upi_pkt.h). The DLCI lookup of a device is a direct table of
 * n_dlci u16 entries on virtual bus 12 (mode 0), the port group's DLCI hash
 * (mode 1) or none (mode 2, one channel).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/upi/zvi_upi_fr"
#include "core/zvi_status.h"

#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/hdlc/zvi_hdlc_parts.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "layer_2/packet/upi/zvi_upi_stats.h"
#include "zvl_access.h"

namespace {

using namespace zvi::upi_pkt;

constexpr ZV_U32 kLookupModes = 3;
constexpr ZV_U32 kDlciVbus = 12;
constexpr ZV_U32 kFeatureLargeSdu = 58;      /* the receive SDU may exceed the queue's buffers */
constexpr ZV_U32 kCrcModes[] = {8, 15, 18};  /* port modes whose devices take a CRC type */
constexpr ZV_U32 kStatsBitFr = 0x10;         /* bit 4 of the transmit entry's mode halfword */
constexpr ZV_U32 kShapingWfq = 0;
constexpr ZV_U32 kSlowBits = 0xFFFF0000u;    /* bits a modify takes only on a disabled device */
constexpr ZV_U32 kRgptBits = 0x01FF0000u;    /* bits after which a committed device's RGPT is rewritten */

// Gives null for a null entry, for a slot without a UPI packet device and for one whose type is
// not Frame Relay; callers turn that null into ZV_ERR_DEVICE.
ZVI_upi_pkt_device *fr_of(ZVI_registry_resource_entry *e)
{
    ZVI_upi_pkt_device *d = e ? ZVI_UpiPktDevice(zvi::entry_record<zvi::slot::Device>(e)) : nullptr;
    return d && d->serial.head.type == ZVI_DEV_FR ? d : nullptr;
}

// The port handle's index plus ZVI_UPI_PKT_GROUP_FIRST gives the packet group number, which
// indexes the port-group array as well as the serial group tables.
ZV_U32 fr_group_of(const ZVI_upi_pkt_device &d) { return zvi::handle_index(d.serial.head.port) + ZVI_UPI_PKT_GROUP_FIRST; }

/* A receive queue node: created, of a Frame Relay host queue or an interworking queue. */
const ZVI_qnode_record *rx_node(ZV_handle queue)
{
    const ZVI_qnode_record *n = ZVI_RegistryQnodeGet(queue);
    if (!n || !(n->in_use & ZVI_QNODE_IN_USE))
        return nullptr;
    // The in-use bit alone is not enough: a live queue node of another kind is refused too, so
    // create and modify accept the same set of queues.
    return n->kind == ZVI_QNODE_KIND_FR_HOST || n->kind == ZVI_QNODE_KIND_IW ? n : nullptr;
}

/* The port group's DLCI hash as the device's lookup. */
void hash_lookup(ZV_U32 chip, ZVI_serial_device &s, ZV_U32 group)
{
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, group);
    // In hash mode lookup_size holds the group's DLCI mask cut to 16 bits, not a number of
    // entries, and replaces the n_dlci that create stored. Without group tables all fields become
    // 0.
    s.lookup_size = t ? static_cast<ZV_U16>(t->dlci_mask) : 0;
    s.lookup_bus = t ? t->dlci_hash.bus : 0;
    s.lookup_host = t ? t->dlci_hash.host : 0;
    s.lookup_base = 0;
}

/* The transmit entries of the device's Frame Relay channels (enabled ones): fn(record, entry). */
template <typename Fn> void each_tx_channel(const zvi::ChipContext &c, ZVI_upi_pkt_device &d, Fn fn)
{
    const ZVI_channel_block &b = c.block().tx_channels;
    // Walks the channel slots of the whole chip, since the device record keeps only a channel
    // count. A chip without a slot array gives no iterations.
    for (ZV_U32 i = 0; b.slots && i < b.count; i++) {
        ZVI_channel_record &r = b.slots[i].record;
        if (!(r.state & ZVI_CH_STATE_EXISTS) || !(r.state & ZVI_CH_STATE_ENABLED) ||
            zvi::handle_subtype(r.handle) != ZVI_CH_FR || r.device != d.serial.head.handle)
            continue;
        // A channel for which no transmit entry is found is skipped silently, so fn can rely on a
        // nonzero address.
        if (const uintptr_t e = zvi::hdlc::tx_entry(c, r, d.serial))
            fn(r, e);
    }
}

// One counter of a statistics entry: its byte offset in the entry, its width in bits (16 or 32)
// and its index in the caller's count array.
struct FrRow {
    ZV_U8 offset, width, counter;
};
// The offsets are not contiguous: bytes 36-39 are read apart as the status word, and bytes 42-43
// and 50-51 are not read. For example {24, 16, 6} loads the halfword at byte 24 into rx_count[6].
constexpr FrRow kFrRx[] = {
    {0, 32, 0},   {4, 32, 1},   {8, 32, 2},   {12, 32, 3},  {16, 32, 4},  {20, 32, 5},  {24, 16, 6},  {26, 16, 7},
    {28, 16, 8},  {30, 16, 9},  {32, 16, 10}, {34, 16, 11}, {40, 16, 12}, {44, 16, 13}, {46, 16, 14}, {48, 16, 15},
    {52, 32, 16},
};
constexpr ZV_U32 kFrRxStatus = 36;
// Bytes 24-25 are passed over: after the word at byte 20 the next counter is the halfword at byte
// 26.
constexpr FrRow kFrTx[] = {{0, 32, 0}, {4, 32, 1}, {8, 32, 2}, {12, 32, 3}, {16, 32, 4}, {20, 32, 5}, {26, 16, 6}, {28, 16, 7}};

} // namespace

extern "C" {

// Checks the configuration, takes the slot's record and fills it. No DLCI table is allocated and
// no RGPT written here; ZVI_DeviceCommitUpiFR does both later from the fields stored now, so a
// field that shapes the RGPT must be in the record before that call.
ZV_status ZVI_DeviceCreateUpiFR(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 group,
                                const ZV_device_upi_fr *c, ZVI_upi_pkt_device **out, ZV_U8 port_mode)
{
    const zvi::Site site = ZVI_SITE;
    if (!entry || !c || !out)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* Every refusal before the slot is touched. */
    if (c->operation_mode != 0)
        return zvi::raise(site, ZV_ERR_FRCH_OPMODE_INVALID);
    if (c->header_type >= 2)
        return zvi::raise(site, ZV_ERR_FRCH_HEADER_TYPE_INVALID);
    // Decides how hash mode is treated: before the commit the create may still ask for the group's
    // hash, afterwards the hash must already be configured or the mode is refused.
    const bool committed = ZVI_RegistryGlobalLockAfterSysCommit();
    switch (c->lookup_mode) {
    case ZVI_FR_LOOKUP_DIRECT:
        // The direct table takes two bytes per DLCI, so a count of 0 would leave nothing to
        // allocate at the commit; it is refused here, before the slot changes.
        if (c->n_dlci == 0)
            return zvi::raise(site, ZV_ERR_FR_N_DLCI_INVALID);
        break;
    case ZVI_FR_LOOKUP_HASH:
        if (committed && !ZVI_PacketConfiguration(chip, group, ZVI_PKT_Q_HASH))
            return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
        break;
    case ZVI_FR_LOOKUP_SINGLE:
        break;
    default:
        return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
    }
    if (c->rx_max_sdu > ZV_UPI_FR_MAX_SDU)
        return zvi::raise(site, ZV_ERR_FR_MAX_SDU_TOO_LARGE);
    if (!rx_node(c->rx_queue))
        return zvi::raise(site, ZV_ERR_FR_RX_QUEUE);

    bool reused = false;
    // From here the slot is changed, so a later failure has to go through give_back with the same
    // reused flag that take filled in.
    ZVI_upi_pkt_device *d = zvi::upi_pkt::take(*entry, reused);
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_serial_device &s = d->serial;
    s.head.type = ZVI_DEV_FR;
    // With a nonzero flow mode, ZVI_DeviceModifyUpiFR updates the transmit entries of the device's
    // channels; with 0 it would update the port group's single global TCPT entry.
    s.head.flow_mode = 1;
    d->tx_param = c->tx_param;
    d->tx_bit_rate = c->tx_bit_rate;
    d->rx_word = 0;
    d->rx_param = c->rx_param;
    d->tx_slave_address = c->tx_slave_address;
    d->rx_slave_address = c->rx_slave_address;
    s.tx_stats = c->tx_statistics;
    s.rx_stats = c->rx_statistics;
    s.tx_max_sdu = c->tx_max_sdu;
    s.fr_option = c->fr_option;
    d->operation_mode = c->operation_mode;
    s.header_type = c->header_type;
    s.lookup_mode = c->lookup_mode;
    s.rx_max_sdu = c->rx_max_sdu;
    s.rx_qnode = c->rx_queue;
    // For port modes other than 8, 15 and 18 the configured CRC type is ignored and the field
    // stays as take left it.
    for (ZV_U32 m : kCrcModes)
        if (port_mode == m)
            s.crc_type = c->crc_type;
    if (c->lookup_mode == ZVI_FR_LOOKUP_DIRECT) {
        s.lookup_size = c->n_dlci;
        s.lookup_base = c->dlci_base;
    } else if (c->lookup_mode == ZVI_FR_LOOKUP_HASH) {
        // A provisional value: hash_lookup overwrites it with the group's mask when the lookup is
        // set up.
        s.lookup_size = c->n_dlci;
        s.lookup_base = 0;
        if (!committed)
            if (ZV_status st = ZVI_PacketConfigureHash(chip, group); ZV_ERROR_P(st)) {
                zvi::upi_pkt::give_back(*entry, d, reused);
                return st;
            }
    }
    *out = d;
    return ZV_OK;
}

// Handles the mask bits in a fixed order, checking each value just before storing it, and rewrites
// the RGPT only after the receive and lookup fields are final. Keep that order: some steps read
// what an earlier one stored, and the lookup-mode step adds bits to the mask for the steps after
// it.
ZV_status ZVI_DeviceModifyUpiFR(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 mask,
                                const ZV_device_upi_fr *c)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_upi_pkt_device *d = fr_of(entry);
    const zvi::ChipContext cc = zvi::ChipContext::of(chip);
    if (!d || !cc)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if ((mask & kSlowBits) && (entry->state & ZVI_DEVICE_STATE_ENABLED))
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    // A null configuration is accepted only with an empty mask, in which case nothing below runs
    // and the call succeeds.
    if (mask != 0 && !c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_serial_device &s = d->serial;
    const bool committed = ZVI_RegistryGlobalLockAfterSysCommit();
    const ZV_U32 group = fr_group_of(*d);

    if (mask & ZV_UPI_FR_MOD_CRC_TYPE) {
        // The CRC type is fixed while channels exist on the device; they must be deleted before it
        // can change.
        if (s.head.channels != 0)
            return zvi::raise(site, ZV_ERR_CHANNEL_NOT_DELETED);
        if (c->crc_type > 1)
            return zvi::raise(site, ZV_ERR_FR_CRCTYPE);
        s.crc_type = c->crc_type;
    }
    if (mask & (ZV_UPI_FR_MOD_TX_STATISTICS | ZV_UPI_FR_MOD_TX_MAX_SDU)) {
        if (mask & ZV_UPI_FR_MOD_TX_STATISTICS)
            s.tx_stats = c->tx_statistics;
        if (mask & ZV_UPI_FR_MOD_TX_MAX_SDU) {
            s.tx_max_sdu = c->tx_max_sdu;
            // The new maximum SDU is registered with the PSU only on a chip that has a PSU record;
            // other chips just keep the value in the device.
            if (cc.find<zvi::slot::Psu>())
                if (ZV_status st = ZVI_PsuMaxSduRegister(chip, s.tx_max_sdu); ZV_ERROR_P(st))
                    return st;
        }
        // Rewrites bit 4 of the mode halfword from the low bit of tx_stats and keeps the other
        // bits: 0x0025 becomes 0x0035 with statistics on, and 0x0035 goes back to 0x0025 with them
        // off.
        const auto stats_into = [&](uintptr_t e) {
            const ZV_U32 half = zvi::hdlc_tx::Mode::half.load(e);
            zvi::hdlc_tx::Mode::half.update(e, (half & ~kStatsBitFr) | (s.tx_stats & 1u ? kStatsBitFr : 0u));
        };
        if (s.head.flow_mode == 0) {
            if (mask & ZV_UPI_FR_MOD_TX_STATISTICS)
                if (const uintptr_t e = ZVI_PktGlobalTcptEntry(chip, group, &s.head))
                    stats_into(e);
        } else {
            each_tx_channel(cc, *d, [&](ZVI_channel_record &r, uintptr_t e) {
                if ((mask & ZV_UPI_FR_MOD_TX_MAX_SDU) && (r.packet_mode & ZVI_PKT_FLAGS_SHAPING) == kShapingWfq) {
                    // The entry holds the weight in bytes, scaled by the maximum SDU, so a new SDU
                    // means recomputing it. shaping_pkt[0] is the whole part and the upper half of
                    // shaping_pkt[1] the fraction in 1/65536. With SDU 1600, weight 2 and
                    // shaping_pkt[1] = 0x80000000, the fraction is 32768 and the result 800 + 3200
                    // = 4000. The 64-bit operands keep the products from wrapping.
                    const ZV_U64 weight = r.shaping_pkt[0], fraction = r.shaping_pkt[1] >> 16;
                    const ZV_U64 bytes = ZV_U64{s.tx_max_sdu} * fraction / 65536 + ZV_U64{s.tx_max_sdu} * weight;
                    zvi::pkt_ftd::Rate::weight.update(e, static_cast<ZV_U32>(bytes & 0xFFFF));
                }
                if (mask & ZV_UPI_FR_MOD_TX_STATISTICS)
                    stats_into(e);
            });
        }
    }
    // Must come before the maximum receive SDU, whose limit is taken from the queue stored here
    // when both change in one call.
    if (mask & ZV_UPI_FR_MOD_RX_QUEUE) {
        if (!rx_node(c->rx_queue))
            return zvi::raise(site, ZV_ERR_FR_RX_QUEUE);
        s.rx_qnode = c->rx_queue;
    }
    if (mask & ZV_UPI_FR_MOD_RX_MAX_SDU) {
        ZV_U32 limit = ZV_UPI_FR_MAX_SDU;
        // Without this feature an SDU has to fit one buffer of the receive queue's pool, so the
        // limit drops to the pool's entry size. A queue without a pool gives limit 0, and then
        // only an SDU of 0 passes.
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureLargeSdu)) {
            const ZVI_qnode_record *n = rx_node(s.rx_qnode);
            limit = n && n->pool ? n->pool->entry_size : 0;
        }
        if (c->rx_max_sdu > limit)
            return zvi::raise(site, ZV_ERR_FR_MAX_SDU_TOO_LARGE);
        s.rx_max_sdu = c->rx_max_sdu;
    }
    if (mask & ZV_UPI_FR_MOD_RX_STATISTICS)
        s.rx_stats = c->rx_statistics;
    if (mask & ZV_UPI_FR_MOD_FR_OPTION)
        s.fr_option = c->fr_option;
    if (mask & ZV_UPI_FR_MOD_HEADER_TYPE) {
        if (c->header_type >= 2)
            return zvi::raise(site, ZV_ERR_FRCH_HEADER_TYPE_INVALID);
        s.header_type = c->header_type;
    }
    if (mask & ZV_UPI_FR_MOD_OPERATION_MODE) {
        if (c->operation_mode != 0)
            return zvi::raise(site, ZV_ERR_FRCH_OPMODE_INVALID);
        d->operation_mode = c->operation_mode;
    }
    bool new_hash = false;
    if (mask & ZV_UPI_FR_MOD_LOOKUP_MODE) {
        const ZV_U32 from = s.lookup_mode, to = c->lookup_mode;
        // A device never moves between direct table and hash in either direction. Switching to
        // single mode is possible from any mode, and a single-mode device may go to the hash.
        if (to >= kLookupModes || (from == ZVI_FR_LOOKUP_DIRECT && to == ZVI_FR_LOOKUP_HASH) ||
            (from == ZVI_FR_LOOKUP_HASH && to == ZVI_FR_LOOKUP_DIRECT))
            return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
        if (to == ZVI_FR_LOOKUP_DIRECT) {
            /* A direct table is only ever shrunk: a device without one cannot take one. */
            if (c->n_dlci == 0 || c->n_dlci > s.lookup_size || from != ZVI_FR_LOOKUP_DIRECT)
                return zvi::raise(site, ZV_ERR_FR_N_DLCI_INVALID);
            // Sends the new size and base through the two steps below, even if the caller did not
            // set their bits. A device with 64 entries asked for 16 passes the check here, then
            // gets lookup_size 16 there.
            mask |= ZV_UPI_FR_MOD_N_DLCI | ZV_UPI_FR_MOD_DLCI_BASE;
        }
        if (to == ZVI_FR_LOOKUP_HASH && committed && !ZVI_PacketConfiguration(chip, group, ZVI_PKT_Q_HASH))
            return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
        // Only a real change to the hash counts; the lookup fields are loaded later, once the
        // remaining checks on lookup size and base have passed.
        new_hash = to == ZVI_FR_LOOKUP_HASH && from != ZVI_FR_LOOKUP_HASH;
        s.lookup_mode = static_cast<ZV_U8>(to);
        if (to == ZVI_FR_LOOKUP_SINGLE) {
            s.lookup_size = 0;
            s.lookup_base = 0;
            if (committed)
                s.lookup_bus = 0, s.lookup_host = 0;
        }
    }
    if (mask & ZV_UPI_FR_MOD_N_DLCI) {
        if (s.lookup_mode != ZVI_FR_LOOKUP_DIRECT)
            return zvi::raise(site, ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
        if (c->n_dlci == 0 || c->n_dlci > s.lookup_size)
            return zvi::raise(site, ZV_ERR_FR_N_DLCI_INVALID);
        s.lookup_size = c->n_dlci;
        // After the commit the table is live memory, so the entries that remain in use are zeroed.
        // Each entry is a big-endian halfword, hence the step of 2 bytes. Before the commit there
        // is usually no host address and nothing to clear.
        if (committed && s.lookup_host)
            for (ZV_U32 i = 0; i < s.lookup_size; i++)
                zvl_be_store16(s.lookup_host + 2 * i, 0);
    }
    if (mask & ZV_UPI_FR_MOD_DLCI_BASE) {
        if (s.lookup_mode != ZVI_FR_LOOKUP_DIRECT)
            return zvi::raise(site, ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
        s.lookup_base = c->dlci_base;
    }
    // Has to precede the RGPT rewrite, which is built from the device record. Before the commit
    // this is left to ZVI_UpiFrLookupSetup.
    if (new_hash && committed)
        hash_lookup(chip, s, group);
    // An uncommitted device needs no rewrite, because ZVI_DeviceCommitUpiFR builds the RGPT from
    // the same record.
    if ((mask & kRgptBits) && committed) {
        ZVI_port_group *groups = cc.find<zvi::slot::PortGroup>();
        if (!groups)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status st = ZVI_FrameRelayCreateRgpt(&s.head, &groups[group], phy_index(*d)); ZV_ERROR_P(st))
            return st;
    }
    if (mask & ZV_UPI_FR_MOD_TQ_TYPES)
        if (ZV_status st = ZVI_PktTqTypeCopy(c->tq_types, &s.head); ZV_ERROR_P(st))
            return st;
    return ZV_OK;
}

ZV_status ZVI_DeviceCommitUpiFR(ZV_U32 chip, ZVI_upi_pkt_device *d, ZVI_port_group *group, ZV_U32 phy)
{
    if (!d || !group)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The lookup comes first because the RGPT names the table; if the set-up fails, no RGPT is
    // written.
    if (ZV_status s = ZVI_UpiFrLookupSetup(chip, d); ZV_ERROR_P(s))
        return s;
    return ZVI_FrameRelayCreateRgpt(&d->serial.head, group, phy);
}

// Fills the record's lookup bus and host address according to its mode. It may run more than once
// for a device: hash and single mode just set the fields again, and direct mode reuses the table
// it has.
ZV_status ZVI_UpiFrLookupSetup(ZV_U32 chip, ZVI_upi_pkt_device *d)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_serial_device &s = d->serial;
    switch (s.lookup_mode) {
    case ZVI_FR_LOOKUP_HASH:
        hash_lookup(chip, s, fr_group_of(*d));
        break;
    case ZVI_FR_LOOKUP_SINGLE:
        s.lookup_bus = 0;
        s.lookup_host = 0;
        break;
    default: {
        /* A set-up again (the ZMUX device create at the commit after the
           packet commit's, or after the commit) keeps the device's own table,
           which its RGPT names: a direct table only ever shrinks, so it holds
           the current size. Only a device without one takes one. */
        const ZVI_serial_group *t = zvi::serial::group_tables(chip, fr_group_of(*d));
        // An address equal to the group's hash bus belongs to the shared hash, not to this device,
        // and must not be cleared as if it were a direct table.
        if (s.lookup_bus != 0 && s.lookup_host != 0 && !(t && s.lookup_bus == t->dlci_hash.bus)) {
            for (ZV_U32 i = 0; i < s.lookup_size; i++)
                zvl_be_store16(s.lookup_host + 2 * i, 0);
            break;
        }
        const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
        const ZV_U32 bytes = 2u * s.lookup_size;
        // Bus address 0 stands for no table, both here and in the reuse test above. A missing
        // memory map or a size of 0 skips the allocation and ends in the same error; 1024 DLCIs
        // ask for 2048 bytes.
        const ZV_U32 bus = map && bytes ? ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, kDlciVbus), bytes, 4) : 0;
        if (bus == 0)
            return zvi::raise(site, ZV_ERR_FR_DLCI_LOOKUP_ALLOCATION);
        s.lookup_bus = bus;
        // The same table as the CPU reaches it: the host offset of virtual bus 12 plus the bus
        // address. Both are kept, as the stores here and in modify go through the host address.
        s.lookup_host = ZVI_MemoryOffsetOfVirtualBus(map, kDlciVbus) + bus;
        for (ZV_U32 i = 0; i < s.lookup_size; i++)
            zvl_be_store16(s.lookup_host + 2 * i, 0);
        break;
    }
    }
    return ZV_OK;
}

ZV_status ZVI_UpiFrStatistics(ZV_handle device, ZV_stats_pos_fr *st)
{
    const zvi::Site site = ZVI_SITE;
    if (!st)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    // The chain of conditionals guards the handle: h is read only once it has decoded, and the
    // slot is looked up only with a valid chip context.
    const zvi::ChipContext c = h ? zvi::ChipContext::of(h->chip) : zvi::ChipContext{};
    ZVI_upi_pkt_device *d = c ? fr_of(&c.entry(h->index)) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const ZVI_serial_device &s = d->serial;
    // The subtype of the device handle serves as the packet group number here, and phy selects the
    // device's entry within that group's tables.
    const ZVI_serial_group *t = zvi::serial::group_tables(h->chip, h->subtype);
    const ZV_U32 phy = phy_index(*d);
    // With receive statistics off the table is not read and the caller's receive counters stay as
    // they were; the transmit side below works the same way.
    if (s.rx_stats == 1) {
        const uintptr_t e = t ? zvi::table_entry(t->fr_rx_stats, phy, ZVI_FR_RX_STATS_BYTES) : 0;
        if (!e)
            return zvi::raise(site, ZV_ERR_ZDRV);
        for (const FrRow &r : kFrRx)
            widen(st->rx_count[r.counter], r.width == 16 ? zvl_be_load16(e + r.offset) : zvl_be_load32(e + r.offset),
                  r.width);
        // The status word is copied as read and replaces the previous one, unlike the counters,
        // which go through widen with their bit width.
        st->rx_status_word = zvl_be_load32(e + kFrRxStatus);
    }
    if (s.tx_stats == 1) {
        const uintptr_t e = t ? zvi::table_entry(t->fr_tx_stats, phy, ZVI_FR_TX_STATS_BYTES) : 0;
        if (!e)
            return zvi::raise(site, ZV_ERR_ZDRV);
        for (const FrRow &r : kFrTx)
            widen(st->tx_count[r.counter], r.width == 16 ? zvl_be_load16(e + r.offset) : zvl_be_load32(e + r.offset),
                  r.width);
    }
    // A ZMUX device ends here with success; its serial_stats are left untouched, since no SA
    // counters are read for it.
    if (d->zmux)
        return ZV_OK;
    return serial_counters(st->serial_stats, [&](ZVI_cfu_port_statistics *sa) {
        return ZVI_SaDeviceStatistics(h->chip, h->index, sa);
    });
}

// Clears the device's Frame Relay counters and, except for a ZMUX device, its SA counters. Unlike
// the read, it accepts a null st.
ZV_status ZVI_UpiFrStatisticsReset(ZV_handle device, ZV_stats_pos_fr *st)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    const zvi::ChipContext c = h ? zvi::ChipContext::of(h->chip) : zvi::ChipContext{};
    ZVI_upi_pkt_device *d = c ? fr_of(&c.entry(h->index)) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // Done before serial_counters receives st->serial_stats; clearing afterwards would wipe
    // whatever that call stores. The caller's counters are therefore zero even when a later step
    // fails.
    if (st)
        memset(st, 0, sizeof *st);
    if (ZV_status s = ZVI_FrDeviceClearStatistics(h->chip, phy_index(*d), h->subtype, &d->serial.head);
        ZV_ERROR_P(s))
        return s;
    if (d->zmux)
        return ZV_OK;
    const auto reset = [&](ZVI_cfu_port_statistics *sa) { return ZVI_SaDeviceStatisticsReset(h->chip, h->index, sa); };
    if (st)
        return serial_counters(st->serial_stats, reset);
    // The SA reset takes a structure in any case, so without one from the caller a local serves
    // and is dropped.
    ZVI_cfu_port_statistics sa{};
    return reset(&sa);
}

} // extern "C"
