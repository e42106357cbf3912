/*
 * Multilink Frame relay bundle devices: the Frame Relay device of a bundle
 * in device entry 2,205 + bundle index, through which the generic device and
 * channel calls reach the bundle (see zvi_mfr.h). The records are made at
 * commit and kept until the module goes; a delete leaves the record for the
 * next create.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mfr/zvi_mfr_device"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_call.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "zdrv_qnode.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kDummyTx = 9, kDummyRx = 24; /* port groups of the bundles' transmit and receive channels */
constexpr ZV_U8 kFlowMulti = 1;
/* The bundle statistics block: chip offsets in the order of the record. */
struct DevCounter {
    // Byte offset from the start of the bundle's statistics block, as `stats_block` returns it.
    ZV_U8 offset;
    // True for a 32-bit chip counter, false for a 16-bit one; it selects both the access width and
    // the wrap rule in `extend`.
    bool wide;
};
// Entry k belongs to `counter[k]` of the caller's record. The loops in both statistics calls run
// to a literal 12, and to 18 for `kSecond`, so a change of table size has to reach them too.
constexpr DevCounter kFirst[12] = {{0, true},   {4, true},   {8, true},   {12, true},  {16, true},  {20, true},
                                   {24, false}, {26, false}, {32, false}, {64, false}, {52, false}, {66, false}};
// A 32-bit word that is copied as it stands and not run through `extend`.
constexpr ZV_U8 kValue = 72;
constexpr DevCounter kSecond[18] = {{30, false}, {34, false}, {36, true},  {40, true},  {28, false}, {44, false},
                                    {46, false}, {48, false}, {50, false}, {76, true},  {80, true},  {84, true},
                                    {88, true},  {92, true},  {96, true},  {100, true}, {104, true}, {108, true}};

// Tells only whether a record exists, not whether a device is created in it: a record stays in its
// entry after a delete.
ZVI_mfr_device *device_record(ZVI_registry_resource_entry *e)
{
    return e && e->object ? static_cast<ZVI_mfr_device *>(e->object) : nullptr;
}

/* The bundle device of a device reference, owned by a bundle. */
ZVI_mfr_device *owned(const ZVI_device_ref *d)
{
    // The cast from the generic head back to the whole record relies on `serial.head` sitting at
    // the very start of `ZVI_mfr_device`.
    auto *r = d && d->record ? reinterpret_cast<ZVI_mfr_device *>(d->record) : nullptr;
    if (!r || zvi::handle_class(r->owner) != ZVI_HANDLE_MFR || zvi::handle_subtype(r->owner) != ZVI_MFR_SUBTYPE_BUNDLE)
        return nullptr;
    return r;
}

bool binary(ZV_U32 v) { return v <= 1; }
bool types_ok(const ZV_U8 t[4]) { return t[0] && t[1] && t[2] && t[3]; }
bool device_sdu_ok(ZV_U32 sdu) { return sdu >= ZV_MFR_MAX_SDU_MIN && sdu <= ZV_MFR_MAX_SDU_MAX; }

// Adds a chip reading to a 64-bit total, c[0] being the high half and c[1] the low half. c[1] also
// serves as the previous reading, so a value lower than the last one means the chip counter
// wrapped. More than one wrap between two reads can't be seen, so the reads must come often enough
// for the 16-bit counters.
void extend(ZV_U32 *c, ZV_U32 v, bool wide)
{
    if (wide) {
        if (v < c[1])
            c[0]++;
        c[1] = v;
        return;
    }
    const ZV_U32 low = c[1] & 0xFFFF;
    // For a 16-bit counter only the low half of c[1] is the last reading; the upper half counts
    // earlier wraps. With c[1] = 0x0001FFF0 and v = 5, total is first 0x00010005, and since 5 <
    // 0xFFF0 it becomes 0x00020005.
    ZV_U32 total = (c[1] & ~0xFFFFu) | v;
    if (v < low) {
        total += 0x10000;
        // A sum below 0x10000 here means the upper half went from 0xFFFF to 0: c[1] = 0xFFFFFFF0
        // with v = 5 gives 5 and carries one into c[0].
        if (total < 0x10000)
            c[0]++;
    }
    c[1] = total;
}

// Host address of the bundle's counters, found by using the device's `phy`, which is the bundle
// index, as the array index. Returns 0 when the statistics area isn't there or the index is past
// the module's bundles, and callers must test for that before reading.
uintptr_t stats_block(const ZVI_mfr_module *m, const ZVI_mfr_device &r)
{
    if (!m->bundle_stats.host || r.serial.head.phy >= m->total_bundles)
        return 0;
    return m->bundle_stats.host + uintptr_t{r.serial.head.phy} * ZVI_MFR_BUNDLE_STATS_BYTES;
}

// Enabling a device means lifting the inhibit of its bundle; the direction goes through unchanged
// and the device record keeps no enable state of its own.
ZV_status ZVI_MfrDeviceEnable(const ZVI_device_ref *d, ZV_U32 direction)
{
    const ZVI_mfr_device *r = owned(d);
    return r ? ZVI_MfrBundleUninhibit(r->owner, direction) : ZVI_ERROR(ZV_ERR_DEVICE);
}

ZV_status ZVI_MfrDeviceDisable(const ZVI_device_ref *d, ZV_U32 direction)
{
    const ZVI_mfr_device *r = owned(d);
    return r ? ZVI_MfrBundleInhibit(r->owner, direction) : ZVI_ERROR(ZV_ERR_DEVICE);
}

// Refused while any channel is left. Otherwise the bundle drops its pointer to the device before
// the created marks are cleared, and the record's memory stays in the entry.
ZV_status ZVI_MfrDeviceDelete(const ZVI_device_ref *d)
{
    ZVI_mfr_device *r = owned(d);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (r->serial.head.channels != 0)
        return ZVI_ERROR(ZV_ERR_CHANNEL_NOT_DELETED);
    // A bundle whose `self` doesn't point to itself is not valid any more, so there is nothing to
    // detach from.
    if (ZVI_mfr_bundle *b = r->bundle; b && b->self == b)
        ZVI_MfrBundleDeviceUpdate(b, nullptr);
    r->created = 0;
    // `ZVI_MfrDeviceCreate` tests this bit for a duplicate, so clearing it is what lets the bundle
    // have a device again.
    if (d->entry)
        d->entry->state &= ~ZVI_DEVICE_STATE_CREATED;
    return ZV_OK;
}

// Works through the groups selected in `command` one after another, storing each once its check
// passes. A status returned midway therefore leaves the earlier groups already stored in the
// record.
ZV_status ZVI_MfrDeviceModify(const ZVI_device_ref *d, ZV_U32 command, void *config)
{
    ZVI_mfr_device *r = d && d->record ? reinterpret_cast<ZVI_mfr_device *>(d->record) : nullptr;
    if (!r || !r->created)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_device_mfr_fr &c = *static_cast<const ZV_device_mfr_fr *>(config);
    ZVI_mfr_bundle *b = r->bundle;
    if (!b || b->self != b)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
    // Traffic types, Frame Relay parameters and the transmit header can change only while the
    // device has no transmit channels; the statistics modes, link flag and maximum SDU can change
    // with channels open.
    if ((command & (ZV_MFR_DEVICE_MODIFY_TQ_TYPES | ZV_MFR_DEVICE_MODIFY_FR_PARAM | ZV_MFR_DEVICE_MODIFY_TX_HEADER)) &&
        r->serial.head.tx_channels != 0)
        return ZVI_ERROR(ZV_ERR_DEV_MOD_TX_CHANNELS_NOT_DELETED);
    if (command & ZV_MFR_DEVICE_MODIFY_TQ_TYPES) {
        if (!types_ok(c.tq_types))
            return ZVI_ERROR(ZV_ERR_BAD_TRAFFIC_CLASS);
        (void)ZVI_PktTqTypeCopy(c.tq_types, &r->serial.head);
    }
    if (command & ZV_MFR_DEVICE_MODIFY_FR_PARAM)
        r->fr_param = c.fr_param;
    if (command & ZV_MFR_DEVICE_MODIFY_TX_STATMODE) {
        if (!binary(c.tx_statmode))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // The open transmit channels are switched first, and the device takes the new mode only
        // when that worked.
        if (ZV_status s = ZVI_MfrTxChannelsStatmode(r, c.tx_statmode); ZV_ERROR_P(s))
            return s;
        r->tx_statmode = c.tx_statmode;
        r->serial.tx_stats = c.tx_statmode;
    }
    if (command & ZV_MFR_DEVICE_MODIFY_RX_STATMODE) {
        if (!binary(c.rx_statmode))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // The mode is held twice, in the bundle device's own field and in its serial part; both
        // copies have to change together.
        r->rx_statmode = c.rx_statmode;
        r->serial.rx_stats = c.rx_statmode;
    }
    // Starts from the bundle's present header type, so an update made for another field writes
    // back the same header.
    ZV_U32 header = b->tx_header_type;
    if (command & ZV_MFR_DEVICE_MODIFY_TX_HEADER) {
        if (!binary(c.tx_header_type))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        header = c.tx_header_type;
    }
    if (command & ZV_MFR_DEVICE_MODIFY_RX_LINK_FLAG) {
        if (!binary(c.rx_link_flag))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        r->rx_link_flag = c.rx_link_flag;
    }
    // The bundle takes all four settings in one call. Those not selected by `command` are passed
    // with their current values, which is why the record is brought up to date first.
    if (command & (ZV_MFR_DEVICE_MODIFY_TX_STATMODE | ZV_MFR_DEVICE_MODIFY_TX_HEADER |
                   ZV_MFR_DEVICE_MODIFY_RX_STATMODE | ZV_MFR_DEVICE_MODIFY_RX_LINK_FLAG))
        if (ZV_status s = ZVI_MfrBundleUpdate(b, r, r->tx_statmode, header, r->rx_statmode, r->rx_link_flag);
            ZV_ERROR_P(s))
            return s;
    if (command & ZV_MFR_DEVICE_MODIFY_MAX_SDU) {
        if (!device_sdu_ok(c.max_sdu))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // Only the receive limit moves here; the transmit limit was taken from the bundle's
        // configuration at create.
        r->serial.rx_max_sdu = c.max_sdu;
    }
    // The receive mode and maximum SDU are written together, so a change of either one sends both.
    if (command & (ZV_MFR_DEVICE_MODIFY_RX_STATMODE | ZV_MFR_DEVICE_MODIFY_MAX_SDU))
        return ZVI_MfrBundleModifyRbnt(b, r->rx_statmode, r->serial.rx_max_sdu);
    return ZV_OK;
}

// Adds the chip's counters to the totals in the caller's record. The record is input as well as
// output: it holds the last readings, so the caller must pass the same one each time and not clear
// it between calls unless a new start is wanted.
ZV_status ZVI_MfrDeviceStatistics(const ZVI_device_ref *d, void *record)
{
    const ZVI_mfr_device *r = owned(d);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_mfr_module *m = zvi::mfr::module(d->chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    const uintptr_t block = stats_block(m, *r);
    if (!block)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto &s = *static_cast<ZV_stats_mfr_dev_fr *>(record);
    auto read = [&](const DevCounter &k) {
        // Both widths are read big-endian; a 16-bit value is zero-extended, as `extend` needs its
        // upper half empty.
        return k.wide ? zvl_be_load32(block + k.offset) : ZV_U32{zvl_be_load16(block + k.offset)};
    };
    for (ZV_U32 k = 0; k < 12; k++)
        extend(s.counter[k], read(kFirst[k]), kFirst[k].wide);
    s.value = zvl_be_load32(block + kValue);
    for (ZV_U32 k = 0; k < 18; k++)
        extend(s.counter2[k], read(kSecond[k]), kSecond[k].wide);
    return ZV_OK;
}

// From a device handle to the head of a created bundle device. Null comes back for an unknown
// chip, an index outside the bundle device entries, an entry with no record, or a record whose
// device was deleted.
ZVI_device_record *record_of(ZV_handle device)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(device));
    const ZV_U32 index = zvi::handle_index(device);
    if (!c || index < ZVI_MFR_DEVICE_FIRST || index > ZVI_DEVICE_LAST)
        return nullptr;
    ZVI_mfr_device *r = device_record(&c.entry(index));
    return r && r->created ? &r->serial.head : nullptr;
}

} // namespace

extern "C" {

// The table each bundle device carries in its head. Create, alloc and commit are null because
// `ZVI_MfrDeviceCreate` makes the device from a bundle handle, in a record `ZVI_MfrDeviceAllocate`
// placed beforehand.
const ZVI_device_family ZVI_MfrDeviceFamily = {
    .name = "multilink Frame Relay bundle",
    .port_kinds = 0,
    .types = ZVI_TYPE_BIT(ZVI_DEV_MFR_BUNDLE),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = 0,
    .record_size = sizeof(ZVI_mfr_device),
    .create = nullptr,
    .alloc = nullptr,
    .commit = nullptr,
    .enable = ZVI_MfrDeviceEnable,
    .disable = ZVI_MfrDeviceDisable,
    .modify = ZVI_MfrDeviceModify,
    .remove = ZVI_MfrDeviceDelete,
    .statistics = ZVI_MfrDeviceStatistics,
    .statistics_reset = nullptr,
    .flush = ZVI_DeviceFlushBundle,
    .count = nullptr,
    .display = nullptr,
    .channel_create = ZVI_PktChannelCreate,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

// Places an empty record in the entry of bundle `index`. The zeroed memory has `created` at 0, so
// the lookups that test it treat the record as having no device until a create succeeds.
ZV_status ZVI_MfrDeviceAllocate(ZV_U32 chip, ZV_U32 index)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || ZVI_MFR_DEVICE_FIRST + index > ZVI_DEVICE_LAST)
        return ZVI_ERROR(ZV_ERR_MFR_DEVICE_ALLOCATION);
    ZVI_registry_resource_entry &e = c.entry(ZVI_MFR_DEVICE_FIRST + index);
    // An occupied entry is refused rather than overwritten, which would lose the object it points
    // to.
    if (e.object)
        return ZVI_ERROR(ZV_ERR_MFR_DEVICE_ALLOCATION);
    auto *r = static_cast<ZVI_mfr_device *>(std::calloc(1, sizeof(ZVI_mfr_device)));
    if (!r)
        return ZVI_ERROR(ZV_ERR_MFR_DEVICE_ALLOCATION);
    e.object = r;
    e.word0 = 0; /* the module's own record: freed with the module */
    e.state = ZVI_DEVICE_STATE_RECORD;
    return ZV_OK;
}

// The counterpart of `ZVI_MfrDeviceAllocate`: frees the record and resets the entry, so it can be
// allocated again. An empty or out-of-range entry is left alone.
void ZVI_MfrDeviceRelease(ZV_U32 chip, ZV_U32 index)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || ZVI_MFR_DEVICE_FIRST + index > ZVI_DEVICE_LAST)
        return;
    ZVI_registry_resource_entry &e = c.entry(ZVI_MFR_DEVICE_FIRST + index);
    // A nonzero `word0` marks an object this module didn't allocate, which must not be freed here.
    if (!e.object || e.word0 != 0)
        return;
    std::free(e.object);
    e = ZVI_registry_resource_entry{};
}

// Pure arithmetic on chip and bundle index; it doesn't check that a device exists.
ZV_handle ZVI_MfrDeviceHandleCreate(ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_MFR_BUNDLE, chip, ZVI_MFR_DEVICE_FIRST + index);
}

// Returns the new device handle or, in the same value, an error status, so callers must test the
// result before using it. The entry follows from the bundle index, hence one device per bundle at
// a time.
ZV_handle ZVI_MfrDeviceCreate(ZV_handle bundle, const ZV_device_mfr_fr *config)
{
    if (zvi::handle_class(bundle) != ZVI_HANDLE_MFR || zvi::handle_subtype(bundle) != ZVI_MFR_SUBTYPE_BUNDLE)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!binary(config->tx_statmode) || !binary(config->tx_header_type) || !binary(config->rx_link_flag))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_mfr_module *m = nullptr;
    ZVI_mfr_bundle *b = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = ZVI_MfrBundleRegistry(bundle, &m, &b, &index); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(bundle);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_registry_resource_entry &e = c.entry(ZVI_MFR_DEVICE_FIRST + index);
    if (e.state & ZVI_DEVICE_STATE_CREATED)
        return ZVI_ERROR(ZV_ERR_DUPLICATE);
    ZVI_mfr_device *r = device_record(&e);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!types_ok(config->tq_types))
        return ZVI_ERROR(ZV_ERR_BAD_TRAFFIC_CLASS);
    if (!device_sdu_ok(config->max_sdu))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The queue lookup runs only for a handle of the queue node class; another class ends as a
    // null record and the same receive queue error.
    ZVI_qnode_record *q = zvi::handle_class(config->rx_qnode) == ZVI_HANDLE_QNODE
                              ? ZVI_RegistryQnodeGet(config->rx_qnode)
                              : nullptr;
    if (!q || !(q->in_use & 1) || (q->kind != ZV_QNODE_FR_HOST && q->kind != ZV_QNODE_IW))
        return ZVI_ERROR(ZV_ERR_FR_RX_QUEUE);
    // Wipes what a deleted device left in the record. It comes after the argument checks, and
    // everything set below depends on it having run first.
    std::memset(r, 0, sizeof *r);
    ZVI_serial_device &s = r->serial;
    s.head.type = ZVI_DEV_MFR_BUNDLE;
    s.head.family = &ZVI_MfrDeviceFamily;
    // The bundle index, by which `stats_block` later finds the counters.
    s.head.phy = index;
    s.head.handle = ZVI_MfrDeviceHandleCreate(chip, index);
    s.head.port = bundle;
    /* Multi-flow: each DLCI transmit channel takes a record of its own from
       the TDM group's free records (the block the module's systems sized,
       max_tx_channels each), never the PHY record of the TDM line numbered
       like the bundle. */
    s.head.flow_mode = kFlowMulti;
    s.rx_channel = s.tx_channel = ZVI_SERIAL_NO_CHANNEL;
    (void)ZVI_PktTqTypeCopy(config->tq_types, &s.head);
    s.tx_stats = config->tx_statmode;
    s.rx_stats = config->rx_statmode;
    s.rx_max_sdu = config->max_sdu;
    // The transmit limit is the bundle's, while the receive limit above is the device's own
    // setting.
    s.tx_max_sdu = b->config.max_sdu;
    s.rx_qnode = config->rx_qnode;
    s.header_type = config->tx_header_type;
    s.lookup_mode = ZVI_FR_LOOKUP_HASH;
    ZV_U32 entries = 0;
    (void)ZVI_MfrHashParamsGet(m, &r->hash_bus, &r->hash_host, &entries);
    // Turns an entry count into an index mask, for example 4,096 entries into 0xFFF. A count of 0
    // gives mask 0, where the subtraction would have given 0xFFFFFFFF.
    r->hash_mask = entries ? entries - 1 : 0;
    s.lookup_size = static_cast<ZV_U16>(r->hash_mask);
    r->owner = bundle;
    r->bundle = b;
    r->qnode = q;
    r->fr_param = config->fr_param;
    r->fr_byte = config->fr_byte;
    r->tx_statmode = config->tx_statmode;
    r->rx_statmode = config->rx_statmode;
    r->rx_link_flag = config->rx_link_flag;
    r->index_words[0] = r->index_words[1] = 0xFFFFFFFFu;
    // The two dummy handles name the same device entry and differ only in their port group;
    // `ZVI_MfrDummyDeviceGet` hands them out.
    r->dummy_tx = zvi::handle_make(ZVI_HANDLE_DEVICE, kDummyTx, chip, ZVI_MFR_DEVICE_FIRST + index);
    r->dummy_rx = zvi::handle_make(ZVI_HANDLE_DEVICE, kDummyRx, chip, ZVI_MFR_DEVICE_FIRST + index);
    // Runs before the created marks are set: if the bundle refuses, the entry still counts as free
    // and a later create starts over.
    if (ZV_status st = ZVI_MfrBundleUpdate(b, r, config->tx_statmode, config->tx_header_type, config->rx_statmode,
                                           config->rx_link_flag);
        ZV_ERROR_P(st))
        return st;
    // Both marks are needed. `record_of` and the modify call look at `created`, while
    // `ZVI_MfrDeviceGet` and the duplicate check look at the entry's state bit.
    r->created = 1;
    e.state |= ZVI_DEVICE_STATE_CREATED;
    return s.head.handle;
}

// Stricter than `device_record`: the entry must be marked created and the owner must be a bundle
// handle.
ZVI_mfr_device *ZVI_MfrDeviceGet(ZVI_registry_resource_entry *entry)
{
    ZVI_mfr_device *r = device_record(entry);
    if (!r || !(entry->state & ZVI_DEVICE_STATE_CREATED) || zvi::handle_class(r->owner) != ZVI_HANDLE_MFR ||
        zvi::handle_subtype(r->owner) != ZVI_MFR_SUBTYPE_BUNDLE)
        return nullptr;
    return r;
}

// Gives the bundle only while its self pointer holds; the channel calls below turn a null into the
// bundle error.
ZVI_mfr_bundle *ZVI_MfrDeviceGetBundle(const ZVI_mfr_device *device)
{
    ZVI_mfr_bundle *b = device ? device->bundle : nullptr;
    return b && b->self == b ? b : nullptr;
}

// Any nonzero value in the low 16 bits of `selector` picks the transmit dummy, so 0x10000 picks
// the receive one. Both come with the same real device head, and the outputs are written only on
// success.
ZV_status ZVI_MfrDummyDeviceGet(ZVI_registry_resource_entry *entry, ZV_U32 selector, ZV_handle *handle,
                                ZVI_device_record **device)
{
    ZVI_mfr_device *r = ZVI_MfrDeviceGet(entry);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *handle = (selector & 0xFFFF) ? r->dummy_tx : r->dummy_rx;
    *device = &r->serial.head;
    return ZV_OK;
}

// These getters answer 0 for a null device, which is also a valid value: phy 0 is the first
// bundle.
ZV_U32 ZVI_MfrDeviceGetPhy(const ZVI_mfr_device *d) { return d ? d->serial.head.phy : 0; }
ZV_U32 ZVI_MfrDeviceGetRxMaxsdu(const ZVI_mfr_device *d) { return d ? d->serial.rx_max_sdu : 0; }
ZV_U32 ZVI_MfrDeviceGetRxStatmode(const ZVI_mfr_device *d) { return d ? d->rx_statmode : 0; }
ZV_U32 ZVI_MfrDeviceGetTxStatmode(const ZVI_mfr_device *d) { return d ? d->tx_statmode : 0; }

ZV_status ZVI_MfrDeviceAssignRxChannel(ZVI_mfr_device *d, void *channel, ZV_U32 *node_index)
{
    ZVI_mfr_bundle *b = ZVI_MfrDeviceGetBundle(d);
    return b ? ZVI_MfrBundleAssignRxChannel(b, channel, node_index) : ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
}

ZV_status ZVI_MfrDeviceUnassignRxChannel(ZVI_mfr_device *d, void *channel, ZV_U32 node_index)
{
    ZVI_mfr_bundle *b = ZVI_MfrDeviceGetBundle(d);
    return b ? ZVI_MfrBundleUnassignRxChannel(b, channel, node_index) : ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
}

ZV_status ZVI_MfrDeviceRxChannelDisable(ZVI_mfr_device *d, ZV_U32 channel)
{
    ZVI_mfr_bundle *b = ZVI_MfrDeviceGetBundle(d);
    return b ? ZVI_MfrBundleRxChannelDisable(b, channel) : ZVI_ERROR(ZV_ERR_MFR_BUNDLE);
}

ZV_status ZVI_MfrDeviceUpdateIwGap(ZV_handle device, ZV_U32 gap)
{
    ZVI_device_record *head = record_of(device);
    if (!head)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return ZVI_MfrBundleUpdateIwGap(reinterpret_cast<ZVI_mfr_device *>(head)->bundle, gap);
}

// Overwrites the chip's live counters with a known pattern and puts the same numbers in the
// caller's record. From 33 upward, `counter` gets 33 to 44, `value` 45 and `counter2` 46 to 63, so
// each field can be told apart.
ZV_status ZV_MfrDeviceStatisticsDebug(ZV_handle device, ZV_stats_mfr_dev_fr *stats)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(device));
    if (!call)
        return call.status();
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_device_record *head = record_of(device);
    // A reference built by hand so that `owned` can do its checks; a null head makes it return
    // null and ends in the device error.
    const ZVI_device_ref ref{zvi::handle_chip(device), device, nullptr, head};
    const ZVI_mfr_device *r = owned(&ref);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZVI_mfr_module *m = zvi::mfr::module(call.chip().index());
    if (!m)
        return ZVI_ERROR(ZV_ERR_MFR_UNINITIALIZED);
    const uintptr_t block = stats_block(m, *r);
    if (!block)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 v = 33;
    auto put = [&](const DevCounter &k, ZV_U32 *c) {
        if (k.wide)
            zvl_be_store32(block + k.offset, v);
        else
            zvl_be_store16(block + k.offset, static_cast<ZV_U16>(v));
        c[0] = 0;
        // The increment comes after both stores, so chip and record hold the same number. A
        // statistics call that follows with this record then adds only what was counted since.
        c[1] = v++;
    };
    for (ZV_U32 k = 0; k < 12; k++)
        put(kFirst[k], stats->counter[k]);
    zvl_be_store32(block + kValue, v);
    stats->value = v++;
    for (ZV_U32 k = 0; k < 18; k++)
        put(kSecond[k], stats->counter2[k]);
    return ZV_OK;
}

} // extern "C"
