/*
 * HDLC and Frame Relay devices of TDM lines: create, pre-allocation,
 * modify, delete, enable and disable, the commit of their slots and the
 * line statistics (see zvi_tdi_serial.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/tdi/zvi_tdi_hdlc"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/tdi/zvi_tdi_serial.h"
#include "zdrv_tdm.h"
#include "zvl_access.h"

namespace {

using Dev = ZVI_tdi_serial_device;

// Index of this file's port group, used both for the port group array in tdis_group and for every
// lookup of the group's tables. The two must name the same group, or entries and statistics would
// belong to other ports.
constexpr ZV_U32 kTdiGroup = 9;           /* the TDM lines' packet port group */
// Upper limit of the configured number of flags. The lower limit is the port's own min_flags, so a
// port with min_flags 2 accepts 2 to 8.
constexpr ZV_U32 kMaxFlags = 8;
constexpr ZV_U32 kFrMaxRxSdu = 16320;
constexpr ZV_U32 kFeatureAnyRxSdu = 58;        /* a modify takes any receive SDU */
constexpr ZV_U32 kFeatureChainedBuffers = 149; /* a receive SDU may exceed the queue's buffers */
// Direct DLCI tables are allocated from this virtual bus's bank, and their host address is the
// offset of the same bus plus the allocated address. Both steps must use one bus.
constexpr ZV_U32 kDlciVbus = 12;
// Numbers handed to ZVI_SaPctInstall as a receive and transmit pair. A Frame Relay line of opmode
// 1 keeps kFrRx but takes kFrTxRing in place of kFrTx.
constexpr ZV_U32 kHdlcRx = 12, kHdlcTx = 13, kFrRx = 8, kFrTx = 9, kFrTxRing = 40;
constexpr ZV_U32 kRxEntryHalf36 = 36; /* receive entry: bit 3 of the halfword, receive bit A */
constexpr ZV_U32 kRxEntryWord8 = 8;   /* receive entry: bit 20 of the word, receive bit B */
constexpr ZV_U32 kRxEntryValue1 = 28, kRxEntryValue2 = 30, kRxEntryValue3 = 32;
constexpr ZV_U32 kTxParamHalf48 = 48; /* transmit parameter entry: the transmit bit */
constexpr ZV_U32 kTxParamSdu = 8;     /* and the maximum SDU of an unshaped channel */
constexpr ZV_U32 kTdisShapingMask = 0xF; /* packet_mode bits 3-0: the channel's shaping type */
// The upper half of the Frame Relay modify mask. A request with any of these bits is refused while
// either direction of the line is enabled.
constexpr ZV_U32 kFrModifyDisabled = 0xFFFF0000u;
// Mask bits 16 to 24. After the commit a change to one of them has the line's receive group entry
// built again from the device record.
constexpr ZV_U32 kFrRxGroupBits = 0x01FF0000u;

// Takes the port identifier, not the line number counted from 0. Port 0 gives 36 and port 3 gives
// 42. tdis_pct narrows the result to 8 bits, which holds up to port 109 (254).
ZV_U32 tdis_serial(ZV_U32 port) { return 2 * port + 36; }

ZVI_tdi_port_record *tdis_port(ZV_U32 chip, ZV_handle port) { return ZVI_TdiPortRecord(chip, zvi::handle_index(port)); }

// Null while the chip has no port group slot. Callers that go on to write group entries must test
// for it.
ZVI_port_group *tdis_group(ZV_U32 chip)
{
    ZVI_port_group *g = zvi::find<zvi::slot::PortGroup>(chip);
    return g ? &g[kTdiGroup] : nullptr;
}

// The allocator returns memory with arbitrary contents, so the record is zeroed here: next is then
// null and placeholder 0, which the chain walks rely on. The owner releases it with std::free.
// Null means that no memory was left.
Dev *tdis_new()
{
    auto *d = static_cast<Dev *>(ZVI_dirty_malloc(sizeof(Dev)));
    if (d)
        std::memset(static_cast<void *>(d), 0, sizeof *d);
    return d;
}

// Null both for a missing entry and for an entry without a record, so callers can chain this with
// the registry lookup.
Dev *tdis_head(ZVI_registry_resource_entry *e) { return e ? static_cast<Dev *>(e->object) : nullptr; }

// Returns the record itself when it has no successor, and null for null. It is used to append,
// which keeps the chain in order of pre-allocation.
Dev *tdis_tail(Dev *d)
{
    while (d && d->next)
        d = d->next;
    return d;
}

// The public slot ranges are read in place as the internal type, without conversion. Both types
// must therefore keep the same field layout; the assertion below stops the build when their sizes
// differ.
const ZVI_tdi_range *tdis_ranges(const ZV_tdm_slot_range *r) { return reinterpret_cast<const ZVI_tdi_range *>(r); }
static_assert(sizeof(ZV_tdm_slot_range) == sizeof(ZVI_tdi_range));

/* Fills an HDLC device record from the configuration after its checks
   (nothing else changes); the caller places the record in the slot or chain. */
ZV_status ZVI_DeviceAllocateTdiHdlc(const zvi::Site &site, const ZVI_tdi_port_record &p, const ZV_device_tdm_hdlc &c, Dev &d)
{
    // All range checks come before the first store, so a refused configuration leaves the record
    // as it was.
    if (c.rx_bit_b > 1 || c.n_flags > kMaxFlags || c.n_flags < p.min_flags || c.ifm > 1 || c.tx_mode > 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    d.s.head.type = ZVI_DEV_HDLC;
    // The transmit mode decides much of what follows: 0 needs a transmit channel before enable,
    // while 1 has the maximum SDU registered with the PSU and the transmit settings written per
    // channel.
    d.s.head.flow_mode = c.tx_mode;
    d.s.tx_stats = c.tx_bit & 1u;
    d.s.rx_stats = c.rx_bit_a & 1u;
    d.s.tx_max_sdu = c.max_sdu;
    for (ZV_U32 i = 0; i < 3; i++)
        d.s.rx_value[i] = c.rx_value[i];
    d.s.device_byte = c.rx_bit_b;
    std::memcpy(d.tq_types, c.tq_types, sizeof d.tq_types);
    return ZV_OK;
}

// Turns a queue handle into its node, or null when the handle is of another class or chip, the
// node is not in use, or its kind is neither interworking nor Frame Relay host. Callers turn null
// into their own error code.
ZVI_qnode_record *tdis_rx_queue(ZV_U32 chip, ZV_handle q)
{
    if (zvi::handle_class(q) != ZVI_HANDLE_QNODE || zvi::handle_chip(q) != chip)
        return nullptr;
    ZVI_qnode_record *node = zvi::ChipContext::of(chip).find<zvi::slot::QNode>(zvi::handle_index(q));
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE) ||
        (node->kind != ZVI_QNODE_KIND_IW && node->kind != ZVI_QNODE_KIND_FR_HOST))
        return nullptr;
    return node;
}

/* Fills a Frame Relay device record from the configuration after its checks
   (nothing else changes); the caller places the record in the slot or chain. */
ZV_status ZVI_DeviceAllocateTdiFR(const zvi::Site &site, ZV_U32 chip, const ZVI_tdi_port_record &p,
                                  const ZV_device_tdm_fr &c, Dev &d)
{
    if (c.ch_opmode != 0)
        return zvi::raise(site, ZV_ERR_FRCH_OPMODE_INVALID);
    if (c.header_type > 1)
        return zvi::raise(site, ZV_ERR_FRCH_HEADER_TYPE_INVALID);
    if (c.ifm > 1 || c.n_flags > kMaxFlags || c.n_flags < p.min_flags)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (c.rx_max_sdu > kFrMaxRxSdu)
        return zvi::raise(site, ZV_ERR_FR_MAX_SDU_TOO_LARGE);
    if (c.crc_type > 1)
        return zvi::raise(site, ZV_ERR_FR_CRCTYPE);
    if (c.opmode > 1)
        return zvi::raise(site, ZV_ERR_FR_OPMODE);
    if (c.lookup_mode > ZVI_FR_LOOKUP_SINGLE)
        return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
    // Single lookup needs no DLCI count, so the count is checked for table and hash lookup only.
    if (c.lookup_mode != ZVI_FR_LOOKUP_SINGLE && c.n_dlci == 0)
        return zvi::raise(site, ZV_ERR_FR_N_DLCI_INVALID);
    if (!tdis_rx_queue(chip, c.rx_queue))
        return zvi::raise(site, ZV_ERR_FR_RX_QUEUE);
    d.s.head.type = ZVI_DEV_FR;
    d.s.head.flow_mode = 1; /* per-channel transmit parameters */
    d.s.tx_stats = c.tx_bit & 1u;
    d.s.rx_stats = c.rx_bit & 1u;
    d.s.tx_max_sdu = c.max_sdu;
    d.opmode = c.opmode;
    d.s.fr_option = c.device_byte;
    d.ch_opmode = c.ch_opmode;
    d.s.header_type = c.header_type;
    d.s.lookup_mode = c.lookup_mode;
    // A single-lookup device stores 0 DLCIs and base 0 whatever the configuration holds, so it
    // adds nothing to the table size worked out at the commit.
    d.n_dlci = c.lookup_mode == ZVI_FR_LOOKUP_SINGLE ? 0 : c.n_dlci;
    // Until the commit this is the number of DLCIs asked for. Once a table or the shared hash is
    // assigned, it becomes the number of entries of that table.
    d.s.lookup_size = d.n_dlci;
    d.s.lookup_base = c.lookup_mode == ZVI_FR_LOOKUP_SINGLE ? 0 : c.first_dlci;
    // A host address of 0 means that no table is assigned yet. tdis_owns_table depends on this.
    d.s.lookup_bus = 0, d.s.lookup_host = 0;
    d.s.rx_max_sdu = c.rx_max_sdu;
    d.s.rx_qnode = c.rx_queue;
    d.s.crc_type = c.crc_type;
    std::memcpy(d.tq_types, c.tq_types, sizeof d.tq_types);
    return ZV_OK;
}

/* A record filled from the configuration of type 1 or 9, before anything changes. */
ZV_status tdis_fill(const zvi::Site &site, ZV_U32 chip, ZV_U32 type, const ZVI_tdi_port_record &p, const void *config,
                    Dev &d)
{
    // The type alone decides how the untyped configuration is read, and any type other than Frame
    // Relay is read as HDLC. The caller must pass a type that matches the structure.
    if (type == ZVI_DEV_FR)
        return ZVI_DeviceAllocateTdiFR(site, chip, p, *static_cast<const ZV_device_tdm_fr *>(config), d);
    return ZVI_DeviceAllocateTdiHdlc(site, p, *static_cast<const ZV_device_tdm_hdlc *>(config), d);
}

ZV_U8 tdis_n_flags(const void *config, ZV_U32 type)
{
    return type == ZVI_DEV_FR ? static_cast<const ZV_device_tdm_fr *>(config)->n_flags
                              : static_cast<const ZV_device_tdm_hdlc *>(config)->n_flags;
}
ZV_U8 tdis_ifm(const void *config, ZV_U32 type)
{
    return type == ZVI_DEV_FR ? static_cast<const ZV_device_tdm_fr *>(config)->ifm
                              : static_cast<const ZV_device_tdm_hdlc *>(config)->ifm;
}

/* The port's HDLC TPSC fields of a new device. */
void tdis_tpsc(ZVI_tdi_port_record &p, ZV_U8 n_flags, ZV_U8 ifm)
{
    // The port field counts flags above the port's minimum: 3 flags on a port with min_flags 1
    // store 2. The range check in tdis_fill must have passed, or the subtraction would wrap.
    p.n_of_flags = static_cast<ZV_U8>(n_flags - p.min_flags);
    p.ifm = ifm;
    // Set when the port lacks cap45 or ifm is 0. Otherwise the field keeps its value, which a
    // delete resets to 0.
    if (p.cap45 == 0 || ifm == 0)
        p.nof_mode = 1;
}

/* The serial arbiter's entries of the line's HDLC threads. */
ZV_status tdis_pct(ZV_U32 chip, ZV_U32 port, ZV_U32 type, ZV_U8 opmode, ZVI_tdi_port_record &p)
{
    const ZV_U32 rx = type == ZVI_DEV_FR ? kFrRx : kHdlcRx;
    // The operating mode matters to Frame Relay only. An HDLC device always takes kHdlcTx.
    const ZV_U32 tx = type == ZVI_DEV_FR ? (opmode == 1 ? kFrTxRing : kFrTx) : kHdlcTx;
    ZV_U32 rx_pc = 0, tx_pc = 0;
    // The results go to locals first, so a failed install leaves the port's two fields untouched.
    if (ZV_status s = ZVI_SaPctInstall(chip, rx, tx, 2, static_cast<ZV_U8>(tdis_serial(port)), &rx_pc, &tx_pc, nullptr);
        ZV_ERROR_P(s))
        return s;
    p.hdlc_rx_pc = static_cast<ZV_U8>(rx_pc);
    p.hdlc_tx_pc = static_cast<ZV_U8>(tx_pc);
    return ZV_OK;
}

// Sets the fields that depend on the line rather than on the configuration. It must run after a
// filled record has been assigned over the target, because that assignment replaces every field.
void tdis_identity(Dev &d, ZV_handle port, ZV_U32 n, const ZVI_tdi_port_record &p)
{
    d.s.head.port = port;
    d.s.head.phy = n;
    // This pointer marks the record as one of this file. The commit, the ring allocation and the
    // release compare it before they treat a slot's object as this record type.
    d.s.head.family = &ZVI_TdiSerialDeviceFamily;
    d.line = n;
    d.iw_bkgnd = p.iw_bkgnd;
    // A new device starts without channels, so enable refuses the directions that need one until a
    // channel has been created.
    d.s.rx_channel = d.s.tx_channel = ZVI_SERIAL_NO_CHANNEL;
}

/* The first Frame Relay record of the chain that is a device (head included). */
Dev *tdis_first_fr(Dev *head)
{
    for (Dev *d = head; d; d = d->next)
        if (!d->placeholder && d->s.head.type == ZVI_DEV_FR)
            return d;
    return nullptr;
}

/* A pre-allocated Frame Relay record of lookup mode `mode` anywhere behind
   the head (the created device's saved copy may come first). */
const Dev *tdis_chain_fr_of_mode(Dev *head, ZV_U32 mode)
{
    for (const Dev *d = head ? head->next : nullptr; d; d = d->next)
        if (d->s.head.type == ZVI_DEV_FR && d->s.lookup_mode == mode)
            return d;
    return nullptr;
}

/* The chain's pre-allocated Frame Relay record (behind the head). */
Dev *tdis_chain_fr(Dev *head)
{
    for (Dev *d = head ? head->next : nullptr; d; d = d->next)
        if (d->s.head.type == ZVI_DEV_FR)
            return d;
    return nullptr;
}

/* The host address of the TDM ports' shared DLCI hash (0 before the commit). */
uintptr_t tdis_hash_host(ZV_U32 chip)
{
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, kTdiGroup);
    return t ? t->dlci_hash.host : 0;
}

/* Whether the device's lookup fields name a direct table of its own (not
   the group's shared hash, which a hash-mode device takes). */
bool tdis_owns_table(ZV_U32 chip, const Dev &d)
{
    // The same two fields hold either a direct table or the group's hash, so a non-zero address is
    // not enough. Comparing with the hash address keeps tdis_clear_table from wiping entries that
    // other lines use.
    return d.s.lookup_host != 0 && d.s.lookup_host != tdis_hash_host(chip);
}

/* The direct table the commit gave the device's chain, if any. */
const Dev *tdis_own_table(ZV_U32 chip, Dev *head)
{
    // Looks behind the head only. A device switched to hash lookup has its own address fields
    // overwritten, but the chain records still hold the direct table, which is how a later switch
    // back finds it.
    for (const Dev *d = head ? head->next : nullptr; d; d = d->next)
        if (d->s.head.type == ZVI_DEV_FR && tdis_owns_table(chip, *d))
            return d;
    return nullptr;
}

void tdis_clear_table(ZV_U32 chip, const Dev &d)
{
    // Entries are 2 bytes each, so entry 5 lies at offset 10. The loop covers lookup_size, the
    // whole table, and not just the DLCIs the device uses now. Other lookup modes and the shared
    // hash are left alone.
    if (d.s.lookup_mode == ZVI_FR_LOOKUP_DIRECT && tdis_owns_table(chip, d))
        for (ZV_U32 i = 0; i < d.s.lookup_size; i++)
            zvl_be_store16(d.s.lookup_host + 2 * uintptr_t{i}, 0);
}

/* Step 5 of a create after the commit: the device's chip tables at once. */
ZV_status tdis_after_commit(const zvi::Site &site, ZV_U32 chip, Dev &head, ZV_U32 n)
{
    ZVI_port_group *g = tdis_group(chip);
    if (!g)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (head.s.head.type == ZVI_DEV_HDLC) {
        // Per-channel transmit mode is accepted only when the TPT reports status 1 for the line.
        // The modify applies the same test.
        if (head.s.head.flow_mode == 1 && ZVI_TptStatusTdi(chip, 1, n) != 1)
            return zvi::raise(site, ZV_ERR_CONFIG);
        if (ZV_status s = ZVI_PktGlobalTcptCreate(chip, g, n, 0, &head.s.head, head.s.head.flow_mode); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HdlcDeviceClearStatistics(chip, n, kTdiGroup, &head.s.head); ZV_ERROR_P(s))
            return s;
        // The TDM statistics table may be absent or too short for the line, in which case the
        // entry address is 0 and nothing is cleared.
        if (const ZVI_serial_group *t = zvi::serial::group_tables(chip, kTdiGroup))
            if (const uintptr_t e = zvi::table_entry(t->tdm_stats, n, ZVI_HDLC_TDM_STATS_BYTES))
                zvi::serial::clear(e, ZVI_HDLC_TDM_STATS_BYTES);
        return ZV_OK;
    }
    // After the commit a Frame Relay create relies on what was laid out earlier, so it needs a
    // Frame Relay record behind the head. Without one the create fails.
    const Dev *pre = tdis_chain_fr(&head);
    if (!pre)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (head.s.lookup_mode == ZVI_FR_LOOKUP_DIRECT) {
        // The device must fit the table already allocated: with 64 entries, 64 DLCIs pass and 65
        // are refused.
        if (pre->s.lookup_host == 0 || head.n_dlci > pre->s.lookup_size)
            return zvi::raise(site, ZV_ERR_CONFIG);
        head.s.lookup_bus = pre->s.lookup_bus;
        head.s.lookup_host = pre->s.lookup_host;
        // The size taken is that of the table, not the device's own DLCI count, so the clear below
        // also removes entries beyond the device's range.
        head.s.lookup_size = pre->s.lookup_size;
        head.table_shared = 1;
        tdis_clear_table(chip, head);
    }
    if (ZV_status s = ZVI_FrDeviceClearStatistics(chip, n, kTdiGroup, &head.s.head); ZV_ERROR_P(s))
        return s;
    // The setup comes last because it works from the head record, whose lookup fields must be
    // final by then.
    return ZVI_PktDeviceSetup(chip, g, n, 0, &head.s.head);
}

/* Puts back what a create or pre-allocation that failed past its checks
   changed: the port record, the packet layer's TDM-line flags, and the
   slot's entry and head record (a head the create made is freed, one it
   filled gets its old contents, a copy it appended leaves the chain), so the
   next commit and a corrected create find the slot as it was. */
class CreateGuard {
public:
    // Takes its snapshots on construction, so it has to be created before the first change to the
    // port, the entry or the global flags. A chip without packet global data is accepted and its
    // flags are skipped.
    CreateGuard(ZV_U32 chip, ZVI_tdi_port_record &p, ZVI_registry_resource_entry &e)
        : port_(p), saved_port_(p), entry_(e), saved_object_(e.object), saved_state_(e.state),
          global_(ZVI_RegistryPacketGlobal(chip)), saved_flags_(global_ ? global_->tdi_flags : 0)
    {
    }
    // A second guard over the same slot would free the same records again, so copying is ruled
    // out.
    CreateGuard(const CreateGuard &) = delete;
    CreateGuard &operator=(const CreateGuard &) = delete;
    ~CreateGuard()
    {
        // Set by keep() once nothing can fail any more; the changes then stand.
        if (keep_)
            return;
        port_ = saved_port_;
        if (global_)
            global_->tdi_flags = saved_flags_;
        // The head is read from the entry's current object, which may be one the create made, so
        // this must come before the entry gets its old pointer back.
        Dev *head = tdis_head(&entry_);
        // The copy is unlinked and freed before the head is freed or restored, because finding its
        // predecessor walks the chain from that head.
        if (copy_ && head) {
            for (Dev *d = head; d; d = d->next)
                if (d->next == copy_) {
                    d->next = nullptr;
                    break;
                }
            std::free(copy_);
        }
        if (made_) {
            // A head made by the create has no records behind it except the copy removed above, so
            // freeing it alone loses nothing.
            std::free(made_);
        } else if (filled_) {
            *filled_ = saved_head_;
        }
        entry_.object = saved_object_;
        entry_.state = saved_state_;
    }
    /* The head the create made, or the one it is about to fill. */
    void made(Dev *head) { made_ = head; }
    // Saves the head by value, next pointer included. It must be called before the head is
    // overwritten, and the restored pointer brings the old chain back.
    void filling(Dev *head)
    {
        filled_ = head;
        saved_head_ = *head;
    }
    void copied(Dev *copy) { copy_ = copy; }
    // To be called after the last step that can fail; each earlier return lets the destructor undo
    // the changes.
    void keep() { keep_ = true; }

private:
    ZVI_tdi_port_record &port_;
    const ZVI_tdi_port_record saved_port_;
    ZVI_registry_resource_entry &entry_;
    void *const saved_object_;
    const ZV_U32 saved_state_;
    // Declared before saved_flags_ on purpose: members are initialized in declaration order, and
    // the flags are read through this pointer.
    ZVI_packet_global *const global_;
    const ZV_U8 saved_flags_;
    Dev *made_ = nullptr, *filled_ = nullptr, *copy_ = nullptr;
    Dev saved_head_{};
    bool keep_ = false;
};

/* A Frame Relay device that looks DLCIs up by hash has the TDM lines' group
   set up its DLCI hash table at the commit. */
ZV_status tdis_hash(ZV_U32 chip, const Dev &d)
{
    // Does nothing for HDLC devices or for the other lookup modes, so callers need not test the
    // type first.
    if (d.s.head.type != ZVI_DEV_FR || d.s.lookup_mode != ZVI_FR_LOOKUP_HASH)
        return ZV_OK;
    return ZVI_PacketConfigureHash(chip, kTdiGroup);
}

/* Appends a copy of the slot's head record to the end of its chain, so that
   the commit sizes the device's tables for the created configuration as well
   as for the pre-allocated ones. */
ZV_status ZVI_DeviceCreateSaveEntryCopy(const zvi::Site &site, Dev &head, Dev *&copy)
{
    copy = tdis_new();
    if (!copy)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    *copy = head;
    // The assignment also copied the head's next pointer. Left in place it would close a loop:
    // with head, A and copy, the copy would point back to A and every chain walk would run
    // forever.
    copy->next = nullptr;
    tdis_tail(&head)->next = copy;
    return ZV_OK;
}

// Creates the line's device in place at the head of the slot's chain. The configuration is checked
// into a local record first, then the guard covers every change up to keep(). The steps also
// differ by registry state: before the commit a saved copy joins the chain, after it the chip
// tables are set up at once. Errors are returned in place of the handle.
ZV_handle ZVI_DeviceCreateTdiHdlc(const ZVI_device_create_args *a)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdis_port(a->chip, a->port);
    if (!p || !a->entry)
        return zvi::raise(site, ZV_ERR_PORT);
    // A line carries one protocol at a time. The create claims it below and the delete puts it
    // back to none, which is what lets a new create pass.
    if (p->protocol_mode != ZVI_TDI_MODE_NONE)
        return zvi::raise(site, ZV_ERR_CANNOT_CREATE_HDLC_ON_RESTRICTED_TDM);
    // The checks work on a local record, so a refused configuration returns before the slot or
    // port is touched and needs no guard.
    Dev fresh{};
    if (ZV_status s = tdis_fill(site, a->chip, a->type, *p, a->config, fresh); ZV_ERROR_P(s))
        return s;
    // The line number counted from 0, which indexes the line's registers and table entries. The
    // arbiter step further down takes the full port identifier instead.
    const ZV_U32 n = a->port_id - ZVI_PORT_TDI_FIRST;
    CreateGuard guard(a->chip, *p, *a->entry);
    Dev *head = tdis_head(a->entry);
    if (!head) {
        head = tdis_new();
        if (!head)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        guard.made(head);
        a->entry->object = head;
        // The commit and the ring allocation skip slots without this flag.
        a->entry->state |= ZVI_DEVICE_STATE_RECORD;
    } else {
        guard.filling(head);
    }
    if (ZV_status s = tdis_hash(a->chip, fresh); ZV_ERROR_P(s))
        return s;

    p->protocol_mode = ZVI_TDI_MODE_HDLC;
    // The filled record has a null next pointer. Saving the chain around the assignment keeps the
    // pre-allocated records attached. The assignment also clears placeholder, which turns a
    // reserved head into a real device.
    Dev *chain = head->next;
    *head = fresh;
    head->next = chain;
    tdis_identity(*head, a->port, n, *p);
    tdis_tpsc(*p, tdis_n_flags(a->config, a->type), tdis_ifm(a->config, a->type));
    if (ZV_status s = tdis_pct(a->chip, a->port_id, a->type, head->opmode, *p); ZV_ERROR_P(s))
        return s;
    // Before the commit this is left to ZVI_DeviceCommitHdlcTdi, since the group tables are not
    // laid out yet.
    if (ZVI_RegistryGlobalLockAfterSysCommit())
        if (ZV_status s = tdis_after_commit(site, a->chip, *head, n); ZV_ERROR_P(s))
            return s;
    // The pointer is cast to both types, but only the one that matches the device type is read
    // below.
    const auto *hc = static_cast<const ZV_device_tdm_hdlc *>(a->config);
    const auto *fc = static_cast<const ZV_device_tdm_fr *>(a->config);
    const ZV_U16 count = a->type == ZVI_DEV_FR ? fc->n_ranges : hc->n_ranges;
    const ZV_tdm_slot_range *ranges = a->type == ZVI_DEV_FR ? fc->ranges : hc->ranges;
    // A range count without a list is an error unless the port's ttm is 1.
    if (count != 0 && !ranges && p->ttm != 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The slots are taken ahead of the register writes because those writes are made from the port
    // record, which must be complete first.
    if (ZV_status s = ZVI_TdiSlotsTake(p, a->port, count, tdis_ranges(ranges), ZVI_TDI_PROTO_HDLC); ZV_ERROR_P(s))
        return s;
    // In mode 1 the maximum SDU has to be known to the PSU. Frame Relay devices are filled with
    // mode 1, so they always pass here.
    if (head->s.head.flow_mode == 1)
        if (ZV_status s = ZVI_PsuMaxSduRegister(a->chip, head->s.tx_max_sdu); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_HwTdiWriteTmr(a->chip, n, p); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTdiWriteTpsc(a->chip, n, p); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTdiWriteTcr(a->chip, n, p); ZV_ERROR_P(s))
        return s;
    // After the commit the tables have their size already, so a copy would serve no purpose.
    if (ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit()) {
        Dev *copy = nullptr;
        if (ZV_status s = ZVI_DeviceCreateSaveEntryCopy(site, *head, copy); ZV_ERROR_P(s))
            return s;
        // The step below can still fail, and the guard must then take the copy out of the chain
        // again.
        guard.copied(copy);
    }
    if (ZV_status s = ZVI_PacketConfigureTdiDevice(a->chip, a->type); ZV_ERROR_P(s))
        return s;
    guard.keep();
    return zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_TDI_PKT, a->chip, a->index);
}

// Reserves resources for a later create. It runs the same checks, registrations and arbiter step,
// but leaves the protocol mode alone, so the create still finds the line free. The filled record
// goes behind the head, which stays a placeholder until a create fills it. The handle returned is
// of the allocation class, not a device handle.
ZV_handle ZVI_DeviceAllocTdiHdlc(const ZVI_device_create_args *a)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdis_port(a->chip, a->port);
    if (!p || !a->entry)
        return zvi::raise(site, ZV_ERR_PORT);
    Dev fresh{};
    if (ZV_status s = tdis_fill(site, a->chip, a->type, *p, a->config, fresh); ZV_ERROR_P(s))
        return s;
    const ZV_U32 n = a->port_id - ZVI_PORT_TDI_FIRST;
    CreateGuard guard(a->chip, *p, *a->entry);
    if (ZV_status s = tdis_hash(a->chip, fresh); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = tdis_pct(a->chip, a->port_id, a->type, fresh.opmode, *p); ZV_ERROR_P(s))
        return s;
    if (fresh.s.head.flow_mode == 1)
        if (ZV_status s = ZVI_PsuMaxSduRegister(a->chip, fresh.s.tx_max_sdu); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_PacketConfigureTdiDevice(a->chip, a->type); ZV_ERROR_P(s))
        return s;
    // Memory comes after every step that can be refused, so from here on the only failure left is
    // running out of it.
    Dev *head = tdis_head(a->entry);
    Dev *d = tdis_new();
    // The head is allocated only when the slot has none and the first allocation worked. If the
    // head fails, the free below releases the first record; if the first one failed, it frees
    // null, which is harmless.
    if (!d || (!head && !(head = tdis_new()))) {
        std::free(d);
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    }
    // Tests the entry rather than head, which is non-null by now in either case. An existing head,
    // placeholder or device, is kept.
    if (!a->entry->object) {
        head->placeholder = 1;
        head->s.head.type = static_cast<ZV_U16>(a->type);
        tdis_identity(*head, a->port, n, *p);
        a->entry->object = head;
    }
    *d = fresh;
    tdis_identity(*d, a->port, n, *p);
    // Several pre-allocations may queue up here. The commit later sizes one direct table for the
    // largest of them.
    tdis_tail(head)->next = d;
    tdis_tpsc(*p, tdis_n_flags(a->config, a->type), tdis_ifm(a->config, a->type));
    guard.keep();
    return zvi::handle_make(ZVI_HANDLE_DEVICE_ALLOC, ZVI_DEVSUB_TDI_PKT, a->chip, a->index);
}

ZVI_tdi_port_record *tdis_port_of(const ZVI_device_ref *d) { return tdis_port(d->chip, d->record->port); }

/* ---- enable and disable ---- */

/* Switches an HDLC or Frame Relay device's line on (0 receive, 1 transmit,
   2 both) once the channels the direction needs exist, then the line's registers. */
ZV_status ZVI_DeviceEnableTdi(const ZVI_device_ref *ref, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdis_port_of(ref);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const Dev &d = *zvi::device_record<Dev>(ref->record);
    // The old enables are kept so that a failure can put both back, even when the request covers
    // two directions.
    const ZV_U8 tx = p->entx_hdlc, rx = p->enrx_hdlc;
    if (direction == 1 || direction == 2) {
        // In mode 1 the transmit side may be enabled before a channel exists; only mode 0 insists
        // on one.
        if (d.s.head.flow_mode == 0 && d.s.tx_channel == ZVI_SERIAL_NO_CHANNEL)
            return zvi::raise(site, ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED);
        p->entx_hdlc = 1;
    }
    if (direction == 0 || direction == 2) {
        // Only HDLC needs its receive channel first. A Frame Relay line may start receiving
        // without one.
        if (d.s.head.type == ZVI_DEV_HDLC && d.s.rx_channel == ZVI_SERIAL_NO_CHANNEL) {
            p->entx_hdlc = tx; /* a failed enable switches nothing on */
            return zvi::raise(site, ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED);
        }
        p->enrx_hdlc = 1;
    }
    // The record must not claim a direction is on when the register write failed.
    if (ZV_status s = ZVI_TdiEnableWrite(ref->chip, d.line, p); ZV_ERROR_P(s)) {
        p->entx_hdlc = tx, p->enrx_hdlc = rx;
        return s;
    }
    return ZV_OK;
}

/* Clears the HDLC enables of the directions and writes the TCR. */
ZV_status ZVI_DeviceDisableTdi(const ZVI_device_ref *ref, ZV_U32 direction)
{
    ZVI_tdi_port_record *p = tdis_port_of(ref);
    if (!p)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // No channel is needed to switch a direction off, and switching off one that is already off
    // just writes the register again.
    if (direction == 1 || direction == 2)
        p->entx_hdlc = 0;
    if (direction == 0 || direction == 2)
        p->enrx_hdlc = 0;
    return ZVI_HwTdiWriteTcr(ref->chip, zvi::device_record<Dev>(ref->record)->line, p);
}

/* ---- delete ---- */

ZV_status ZVI_DeviceDeleteTdiHdlc(const ZVI_device_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    if (!ref->entry || !ref->record)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_tdi_port_record *p = tdis_port_of(ref);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Both directions have to be off, since the slots and arbiter fields given up below belong to
    // a running line otherwise.
    if (p->entx_hdlc || p->enrx_hdlc)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    ZVI_TdiSlotsFree(p, ref->record->port, ZVI_TDI_PROTO_HDLC);
    p->hdlc_rx_pc = p->hdlc_tx_pc = 0;
    // Frees the line for the next create, which accepts this mode only.
    p->protocol_mode = ZVI_TDI_MODE_NONE;
    p->n_of_flags = p->ifm = p->nof_mode = 0;
    const Dev &d = *zvi::device_record<Dev>(ref->record);
    // The direct table outlives the device, because the chain records share it. Clearing it keeps
    // the old DLCI entries from being found by the next device on the line.
    if (d.s.head.type == ZVI_DEV_FR)
        tdis_clear_table(ref->chip, d);
    return ZV_OK;
}

/* ---- modify ---- */

/* Each transmit channel of the device in use, of channel type `type`, with
   its transmit parameter entry (its FTD): f(entry, weight), where weight is
   the halfword at offset 8 for a maximum SDU of `sdu` when the channel is
   weighted rather than rate-shaped (none for a shaped one). */
template <typename F> void tdis_each_tx_channel(ZV_U32 chip, ZV_handle device, ZV_U32 type, ZV_U32 sdu, F f)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    const ZVI_channel_block &tx = c.block().tx_channels;
    if (!tx.slots || !map)
        return;
    for (ZV_U32 i = 0; i < tx.count; i++) {
        const ZVI_channel_record &r = tx.slots[i].record;
        // A channel counts when it exists, belongs to this device and has the wanted type, so HDLC
        // and Frame Relay channels of other lines are passed over.
        if (!(r.state & ZVI_CH_STATE_EXISTS) || r.device != device || zvi::handle_subtype(r.handle) != type)
            continue;
        const ZV_U32 ftd = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
        // Zero and all ones both mean that the channel has no entry. Going on would write at a
        // bogus address of the virtual bus.
        if (ftd == 0 || ftd == 0xFFFFFFFFu)
            continue;
        std::optional<ZV_U16> weight;
        if ((r.packet_mode & kTdisShapingMask) == ZVI_PKT_SHAPING_WFQ) {
            /* the channel's rate factor: its weight and the weight's fraction (upper half of the second word) */
            const ZV_U64 w = ZV_U64{sdu} * r.shaping_pkt[0] + ((ZV_U64{sdu} * (r.shaping_pkt[1] >> 16)) >> 16);
            weight = static_cast<ZV_U16>(w & 0xFFFFu);
        }
        f(ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS) + ftd, weight);
    }
}

void tdis_bit(uintptr_t at, ZV_U32 bit, ZV_U32 value)
{
    // Reads the halfword, replaces one bit and writes it back, so the neighbouring bits survive.
    // Setting bit 3 in 0x0010 gives 0x0018. Only the lowest bit of value counts.
    zvl_be_store16(at, static_cast<ZV_U16>((zvl_be_load16(at) & ~(1u << bit)) | (value & 1u) << bit));
}

ZV_status tdis_slots_again(const zvi::Site &site, ZV_U32 chip, ZVI_tdi_port_record &p, ZV_handle port, ZV_U32 n,
                           bool assign, ZV_U16 count, const ZV_tdm_slot_range *ranges)
{
    // The old slots are released first, so the new ranges may overlap the ones the line holds now.
    // Without assign the line simply ends up without slots.
    ZVI_TdiSlotsFree(&p, port, ZVI_TDI_PROTO_HDLC);
    if (assign) {
        if (count != 0 && !ranges && p.ttm != 1)
            return zvi::raise(site, ZV_ERR_CONFIG);
        if (ZV_status s = ZVI_TdiSlotsTake(&p, port, count, tdis_ranges(ranges), ZVI_TDI_PROTO_HDLC); ZV_ERROR_P(s))
            return s;
    }
    // The register is written from the port record, so it has to follow the changes to the slots.
    return ZVI_HwTdiWriteTmr(chip, n, &p);
}

/* The number-of-flags and ifm bits shared by both kinds. */
ZV_status tdis_flags_modify(const zvi::Site &site, ZV_U32 chip, ZVI_tdi_port_record &p, ZV_U32 n, bool flags_bit,
                            bool ifm_bit, ZV_U8 n_flags, ZV_U8 ifm)
{
    // All three fields start from 0, so a request for just one of the two settings leaves the
    // other at 0 instead of its former value.
    p.n_of_flags = p.ifm = p.nof_mode = 0;
    if (flags_bit) {
        if (n_flags > kMaxFlags || n_flags < p.min_flags)
            return zvi::raise(site, ZV_ERR_CONFIG);
        // Stored relative to the port's minimum, as at the create: 5 flags with min_flags 2 store
        // 3.
        p.n_of_flags = static_cast<ZV_U8>(n_flags - p.min_flags);
        p.nof_mode = p.cap45 == 0 ? 1 : 0;
    }
    if (ifm_bit) {
        if (ifm > 1)
            return zvi::raise(site, ZV_ERR_CONFIG);
        p.ifm = ifm;
        p.nof_mode = p.cap45 != 0 && ifm == 0 ? 1 : 0;
    }
    return ZVI_HwTdiWriteTpsc(chip, n, &p);
}

ZV_status ZVI_DeviceModifyTdiHdlc(const ZVI_device_ref *ref, ZV_U32 mask, const ZV_device_tdm_hdlc &c)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdis_port_of(ref);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    Dev &d = *zvi::device_record<Dev>(ref->record);
    const ZV_U32 chip = ref->chip, n = d.line;
    /* A new transmit mode is written into the line's global transmit entry,
       which the system commit lays out: before it the modify is refused
       before any field is stored (the created mode is the commit's). */
    if ((mask & ZV_TDM_HDLC_MODIFY_TX_MODE) && !ZVI_RegistryGlobalLockAfterSysCommit())
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (mask & (ZV_TDM_HDLC_MODIFY_N_FLAGS | ZV_TDM_HDLC_MODIFY_IFM))
        if (ZV_status s = tdis_flags_modify(site, chip, *p, n, mask & ZV_TDM_HDLC_MODIFY_N_FLAGS,
                                            mask & ZV_TDM_HDLC_MODIFY_IFM, c.n_flags, c.ifm);
            ZV_ERROR_P(s))
            return s;
    ZVI_port_group *g = tdis_group(chip);
    if (mask & ZV_TDM_HDLC_MODIFY_TX_MODE) {
        if (c.tx_mode > 1 || !g)
            return zvi::raise(site, ZV_ERR_CONFIG);
        if (c.tx_mode == 1) {
            if (ZVI_TptStatusTdi(chip, 1, n) != 1)
                return zvi::raise(site, ZV_ERR_CONFIG);
            // The queue types are taken over before the transmit entry is created below, since
            // that step is given the record.
            if (ZV_status s = ZVI_PktTqTypeCopy(c.tq_types, &d.s.head); ZV_ERROR_P(s))
                return s;
        }
        d.s.head.flow_mode = c.tx_mode;
        if (ZV_status s = ZVI_PktGlobalTcptCreate(chip, g, n, 0, &d.s.head, c.tx_mode); ZV_ERROR_P(s))
            return s;
    }
    if (mask & ZV_TDM_HDLC_MODIFY_TX_BIT)
        d.s.tx_stats = c.tx_bit & 1u;
    if (mask & ZV_TDM_HDLC_MODIFY_MAX_SDU) {
        // Registered before it is stored, so an SDU the PSU refuses does not end up in the record.
        if (d.s.head.flow_mode == 1)
            if (ZV_status s = ZVI_PsuMaxSduRegister(chip, c.max_sdu); ZV_ERROR_P(s))
                return s;
        d.s.tx_max_sdu = c.max_sdu;
    }
    // The record holds the new values by now; this part carries them to the chip. In mode 1 they
    // live in each channel's own entry, in mode 0 in the one global entry of the line.
    if (mask & (ZV_TDM_HDLC_MODIFY_TX_BIT | ZV_TDM_HDLC_MODIFY_MAX_SDU)) {
        if (d.s.head.flow_mode == 1) {
            tdis_each_tx_channel(chip, ref->handle, ZVI_CH_HDLC, d.s.tx_max_sdu, [&](uintptr_t e, std::optional<ZV_U16> w) {
                if (mask & ZV_TDM_HDLC_MODIFY_TX_BIT)
                    tdis_bit(e + kTxParamHalf48, 3, d.s.tx_stats);
                // The weight is empty for channels that are not weighted, and their halfword at
                // offset 8 must stay as it is.
                if ((mask & ZV_TDM_HDLC_MODIFY_MAX_SDU) && w)
                    zvl_be_store16(e + kTxParamSdu, *w);
            });
        } else if (mask & ZV_TDM_HDLC_MODIFY_TX_BIT) {
            /* The device's own entry of the group's global transmit
               parameters (line k), not line 0's: another line's device
               keeps its bit. */
            if (const uintptr_t e = g ? ZVI_PktGlobalTcptEntry(chip, kTdiGroup, &d.s.head) : 0)
                tdis_bit(e + kTxParamHalf48, 3, d.s.tx_stats);
        }
    }
    /* The receive fields reach the line's receive entry while its channel exists. */
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, kTdiGroup);
    // An address of 0 stands for no channel or no table. The changes below then reach the device
    // record alone.
    const uintptr_t rx = d.s.rx_channel != ZVI_SERIAL_NO_CHANNEL && t
                             ? zvi::table_entry(t->hdlc_rcpt, n, ZVI_HDLC_RCPT_BYTES)
                             : 0;
    if (mask & ZV_TDM_HDLC_MODIFY_RX_BIT_B) {
        if (c.rx_bit_b > 1)
            return zvi::raise(site, ZV_ERR_CONFIG);
        d.s.device_byte = c.rx_bit_b;
        // Only bit 20 of the word is replaced. The range check above matters here, since a larger
        // value would spill into the bits next to it.
        if (rx)
            zvl_be_store32(rx + kRxEntryWord8, (zvl_be_load32(rx + kRxEntryWord8) & ~(1u << 20)) | ZV_U32{c.rx_bit_b} << 20);
    }
    if (mask & ZV_TDM_HDLC_MODIFY_RX_BIT_A) {
        d.s.rx_stats = c.rx_bit_a & 1u;
        if (rx)
            tdis_bit(rx + kRxEntryHalf36, 3, d.s.rx_stats);
    }
    // Handled ahead of values 2 and 3, because their writes depend on it. A request that sets all
    // three is judged by the new first value.
    if (mask & ZV_TDM_HDLC_MODIFY_RX_VALUE1) {
        d.s.rx_value[0] = c.rx_value[0];
        if (rx)
            zvl_be_store16(rx + kRxEntryValue1, c.rx_value[0]);
    }
    if (mask & ZV_TDM_HDLC_MODIFY_RX_VALUE2) {
        d.s.rx_value[1] = c.rx_value[1];
        // Values 2 and 3 go to the entry only while the first value is non-zero. With 0 there,
        // they are kept in the record alone.
        if (rx && d.s.rx_value[0] != 0)
            zvl_be_store16(rx + kRxEntryValue2, c.rx_value[1]);
    }
    if (mask & ZV_TDM_HDLC_MODIFY_RX_VALUE3) {
        d.s.rx_value[2] = c.rx_value[2];
        if (rx && d.s.rx_value[0] != 0)
            zvl_be_store16(rx + kRxEntryValue3, c.rx_value[2]);
    }
    // Slots come last, after the other settings have been accepted. When both bits are set the old
    // slots are released and the given ranges taken.
    if (mask & (ZV_TDM_HDLC_MODIFY_SLOTS_FREE | ZV_TDM_HDLC_MODIFY_SLOTS))
        return tdis_slots_again(site, chip, *p, d.s.head.port, n, mask & ZV_TDM_HDLC_MODIFY_SLOTS, c.n_ranges,
                                c.ranges);
    return ZV_OK;
}

ZV_status ZVI_DeviceModifyTdiFR(const ZVI_device_ref *ref, ZV_U32 mask, const ZV_device_tdm_fr &c)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdis_port_of(ref);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    Dev &d = *zvi::device_record<Dev>(ref->record);
    const ZV_U32 chip = ref->chip, n = d.line;
    // Checked once for the whole request and before any field changes, so a mixed request fails as
    // a unit.
    if ((mask & kFrModifyDisabled) && (p->entx_hdlc || p->enrx_hdlc))
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    if (mask & (ZV_TDM_FR_MODIFY_N_FLAGS | ZV_TDM_FR_MODIFY_IFM))
        if (ZV_status s = tdis_flags_modify(site, chip, *p, n, mask & ZV_TDM_FR_MODIFY_N_FLAGS,
                                            mask & ZV_TDM_FR_MODIFY_IFM, c.n_flags, c.ifm);
            ZV_ERROR_P(s))
            return s;
    if (mask & ZV_TDM_FR_MODIFY_CRC_TYPE) {
        // The CRC type may change only while the device has no channels left.
        if (d.s.head.channels != 0)
            return zvi::raise(site, ZV_ERR_CHANNEL_NOT_DELETED);
        if (c.crc_type > 1)
            return zvi::raise(site, ZV_ERR_FR_CRCTYPE);
        d.s.crc_type = c.crc_type;
    }
    if (mask & ZV_TDM_FR_MODIFY_TX_BIT)
        d.s.tx_stats = c.tx_bit & 1u;
    if (mask & ZV_TDM_FR_MODIFY_MAX_SDU) {
        // Without a scheduler on the chip there is nowhere to register the SDU, and the new value
        // is simply stored.
        if (zvi::find<zvi::slot::Scheduler>(chip))
            if (ZV_status s = ZVI_PsuMaxSduRegister(chip, c.max_sdu); ZV_ERROR_P(s))
                return s;
        d.s.tx_max_sdu = c.max_sdu;
    }
    // Either bit rewrites both settings. That is harmless, since both come from the record and the
    // unchanged one gets its present value again. Frame Relay uses bit 4 of the halfword where
    // HDLC uses bit 3.
    if (mask & (ZV_TDM_FR_MODIFY_TX_BIT | ZV_TDM_FR_MODIFY_MAX_SDU))
        tdis_each_tx_channel(chip, ref->handle, ZVI_CH_FR, d.s.tx_max_sdu, [&](uintptr_t e, std::optional<ZV_U16> w) {
            tdis_bit(e + kTxParamHalf48, 4, d.s.tx_stats);
            if (w)
                zvl_be_store16(e + kTxParamSdu, *w);
        });
    if (mask & ZV_TDM_FR_MODIFY_TQ_TYPES)
        if (ZV_status s = ZVI_PktTqTypeCopy(c.tq_types, &d.s.head); ZV_ERROR_P(s))
            return s;
    if (mask & ZV_TDM_FR_MODIFY_RX_BIT)
        d.s.rx_stats = c.rx_bit & 1u;
    if (mask & ZV_TDM_FR_MODIFY_DEVICE_BYTE)
        d.s.fr_option = c.device_byte;
    if (mask & ZV_TDM_FR_MODIFY_HEADER_TYPE) {
        if (c.header_type > 1)
            return zvi::raise(site, ZV_ERR_FRCH_HEADER_TYPE_INVALID);
        d.s.header_type = c.header_type;
    }
    if (mask & ZV_TDM_FR_MODIFY_CH_OPMODE) {
        if (c.ch_opmode != 0)
            return zvi::raise(site, ZV_ERR_FRCH_OPMODE_INVALID);
        d.ch_opmode = c.ch_opmode;
    }
    // Handled before the receive SDU, so a request that changes both has the SDU checked against
    // the new queue.
    if (mask & ZV_TDM_FR_MODIFY_RX_QUEUE) {
        if (!tdis_rx_queue(chip, c.rx_queue))
            return zvi::raise(site, ZV_ERR_FR_RX_QUEUE);
        d.s.rx_qnode = c.rx_queue;
    }
    if (mask & ZV_TDM_FR_MODIFY_RX_MAX_SDU) {
        /* Without firmware that takes any receive SDU, a frame must fit one
           buffer of the receive queue's pool unless the firmware chains them. */
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureAnyRxSdu) &&
            !ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureChainedBuffers)) {
            const ZVI_qnode_record *node = tdis_rx_queue(chip, d.s.rx_qnode);
            // A queue without a pool counts as having a buffer of 0 bytes, which refuses any SDU
            // above 0. With 2048-byte buffers, 2048 passes and 2049 fails.
            const ZV_U32 buffer = node && node->pool ? node->pool->entry_size : 0u;
            if (c.rx_max_sdu > buffer)
                return zvi::raise(site, ZV_ERR_FR_MAX_SDU_TOO_LARGE);
        }
        d.s.rx_max_sdu = c.rx_max_sdu;
    }
    const bool committed = ZVI_RegistryGlobalLockAfterSysCommit();
    // A widened copy of the mask for the lookup steps. The slot step at the end uses the mask as
    // given.
    ZV_U32 m = mask;
    if (m & ZV_TDM_FR_MODIFY_LOOKUP_MODE) {
        if (c.lookup_mode > ZVI_FR_LOOKUP_SINGLE)
            return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
        // A switch to table lookup always takes the DLCI count and first DLCI too, so the
        // configuration must hold valid values for both even if the caller did not set their bits.
        if (c.lookup_mode == ZVI_FR_LOOKUP_DIRECT)
            m |= ZV_TDM_FR_MODIFY_N_DLCI | ZV_TDM_FR_MODIFY_FIRST_DLCI;
        // The shared hash is set up only if a hash-mode device was announced earlier, so one must
        // stand behind the head.
        if (c.lookup_mode == ZVI_FR_LOOKUP_HASH && !tdis_chain_fr_of_mode(tdis_head(ref->entry), ZVI_FR_LOOKUP_HASH))
            return zvi::raise(site, ZV_ERR_CONFIG);
        /* Back to table lookup after the commit: the device takes its own
           table again (the one its chain shares since the commit). Without
           one it has none to take: refused before anything changed. */
        const Dev *own = nullptr;
        if (c.lookup_mode == ZVI_FR_LOOKUP_DIRECT && committed && !tdis_owns_table(chip, d)) {
            own = tdis_own_table(chip, tdis_head(ref->entry));
            if (!own)
                return zvi::raise(site, ZV_ERR_CONFIG);
        }
        if (own) {
            d.s.lookup_bus = own->s.lookup_bus, d.s.lookup_host = own->s.lookup_host;
            d.s.lookup_size = own->s.lookup_size;
        }
        d.s.lookup_mode = c.lookup_mode;
        // The device now points at the shared hash, while its chain records keep the address of
        // the direct table for a switch back.
        if (c.lookup_mode == ZVI_FR_LOOKUP_HASH && committed)
            if (const ZVI_serial_group *t = zvi::serial::group_tables(chip, kTdiGroup)) {
                d.s.lookup_bus = t->dlci_hash.bus, d.s.lookup_host = t->dlci_hash.host;
                d.s.lookup_size = static_cast<ZV_U16>(t->dlci_hash.entries);
            }
    }
    if (m & ZV_TDM_FR_MODIFY_N_DLCI) {
        if (d.s.lookup_mode != ZVI_FR_LOOKUP_DIRECT)
            return zvi::raise(site, ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
        const Dev *pre = tdis_chain_fr(tdis_head(ref->entry));
        if (!pre)
            return zvi::raise(site, ZV_ERR_ZDRV);
        // After the commit the limit is the size of the real table, before it the count of the
        // first Frame Relay record behind the head. With pre-allocations of 100 and 250 DLCIs, the
        // limit is 100 before the commit and 250 after it.
        const ZV_U32 table = committed ? pre->s.lookup_size : pre->n_dlci;
        if (c.n_dlci == 0 || c.n_dlci > table)
            return zvi::raise(site, ZV_ERR_FR_N_DLCI_INVALID);
        d.n_dlci = c.n_dlci;
        // Changing the count empties the whole table, so no entry of the former range stays
        // behind.
        if (committed)
            tdis_clear_table(chip, d);
    }
    if (m & ZV_TDM_FR_MODIFY_FIRST_DLCI) {
        if (d.s.lookup_mode == ZVI_FR_LOOKUP_SINGLE)
            return zvi::raise(site, ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
        d.s.lookup_base = c.first_dlci;
    }
    // Uses the widened mask, so steps added by a lookup change count as well. Before the commit
    // nothing is written, because the commit builds the entry from the record.
    if ((m & kFrRxGroupBits) && committed)
        if (ZVI_port_group *g = tdis_group(chip))
            if (ZV_status s = ZVI_FrameRelayCreateRgpt(&d.s.head, g, n); ZV_ERROR_P(s))
                return s;
    if (mask & (ZV_TDM_FR_MODIFY_SLOTS_FREE | ZV_TDM_FR_MODIFY_SLOTS))
        return tdis_slots_again(site, chip, *p, d.s.head.port, n, mask & ZV_TDM_FR_MODIFY_SLOTS, c.n_ranges, c.ranges);
    return ZV_OK;
}

ZV_status tdis_modify(const ZVI_device_ref *ref, ZV_U32 mask, void *config)
{
    // Both modify functions take the configuration by reference, so null has to be stopped here.
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ref->record->type == ZVI_DEV_FR)
        return ZVI_DeviceModifyTdiFR(ref, mask, *static_cast<const ZV_device_tdm_fr *>(config));
    return ZVI_DeviceModifyTdiHdlc(ref, mask, *static_cast<const ZV_device_tdm_hdlc *>(config));
}

/* ---- commit ---- */

ZV_status ZVI_DeviceCommitFRTdi(const zvi::Site &site, ZV_U32 chip, Dev &head, ZVI_port_group &g, ZV_U32 n)
{
    // The record that receives the table and the group entry: the created device if there is one,
    // otherwise the first pre-allocated Frame Relay record. A pure HDLC slot has none and is done.
    Dev *r = tdis_first_fr(&head);
    if (!r)
        return ZV_OK;
    // Bytes for the largest direct table any record of the chain asks for, at 2 bytes per DLCI.
    // Counts of 100 and 250 give 500 bytes, not 700, because one table serves them all.
    ZV_U32 need = 0;
    for (Dev *d = &head; d; d = d->next)
        if (!d->placeholder && d->s.head.type == ZVI_DEV_FR && d->s.lookup_mode == ZVI_FR_LOOKUP_DIRECT &&
            d->n_dlci * 2u > need)
            need = d->n_dlci * 2u;
    if (r->s.lookup_mode == ZVI_FR_LOOKUP_HASH) {
        if (const ZVI_serial_group *t = zvi::serial::group_tables(chip, kTdiGroup)) {
            r->s.lookup_bus = t->dlci_hash.bus, r->s.lookup_host = t->dlci_hash.host;
            r->s.lookup_size = static_cast<ZV_U16>(t->dlci_hash.entries);
        }
    } else if (r->s.lookup_mode == ZVI_FR_LOOKUP_DIRECT) {
        // Zero bytes would leave the device with a table of no entries, so it is refused before
        // memory is touched.
        if (need == 0)
            return zvi::raise(site, ZV_ERR_CONFIG);
        const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(chip);
        if (!map)
            return zvi::raise(site, ZV_ERR_ZDRV);
        const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, kDlciVbus), need, 4);
        if (bus == 0)
            return zvi::raise(site, ZV_ERR_FR_DLCI_LOOKUP_ALLOCATION);
        r->s.lookup_bus = bus;
        r->s.lookup_host = ZVI_MemoryOffsetOfVirtualBus(map, kDlciVbus) + bus;
        // Back from bytes to entries: 500 bytes give 250. Later modifies and creates use this as
        // the limit for the DLCI count.
        r->s.lookup_size = static_cast<ZV_U16>(need / 2);
        zvi::serial::clear(r->s.lookup_host, (need + 3u) & ~3u);
        // When the head is a placeholder, the chosen record is itself behind the head. It holds
        // the table alone, and a later create finds it there as the first Frame Relay record.
        if (r == &head) {
            /* The created device, its saved copy and the pre-allocated
               records behind it share the one table. */
            if (!tdis_chain_fr(&head))
                return zvi::raise(site, ZV_ERR_ZDRV);
            for (Dev *d = head.next; d; d = d->next)
                if (d->s.head.type == ZVI_DEV_FR) {
                    d->s.lookup_bus = r->s.lookup_bus, d->s.lookup_host = r->s.lookup_host;
                    d->s.lookup_size = r->s.lookup_size;
                    d->table_shared = 1;
                }
        }
    }
    // The entry is built last, since it is made from the record whose lookup fields were just
    // filled.
    return ZVI_FrameRelayCreateRgpt(&r->s.head, &g, n);
}

ZV_status ZVI_DeviceCommitHdlcTdi(ZV_U32 chip)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_port_group *g = tdis_group(chip);
    for (ZV_U32 n = 0; n < ZVI_TDI_LINES; n++) {
        // Walks every line's slot. Those without a flagged record, or with a record of another
        // family, are skipped before their contents are relied on.
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, ZVI_DEVICE_TDI_HDLC + ZVI_PORT_TDI_FIRST + n);
        Dev *head = e && (e->state & ZVI_DEVICE_STATE_RECORD) ? tdis_head(e) : nullptr;
        if (!head || head->s.head.family != &ZVI_TdiSerialDeviceFamily)
            continue;
        // A missing port group is an error only once a line really needs it; a chip without such
        // devices commits without one.
        if (!g)
            return zvi::raise(site, ZV_ERR_ZDRV);
        // A placeholder has no configuration of its own, so the first record behind it speaks for
        // the line.
        Dev *lead = !head->placeholder ? head : head->next;
        if (lead && lead->s.head.flow_mode == 1)
            if (ZV_status s = ZVI_PktGlobalTcptCreate(chip, g, n, 0, &lead->s.head, 1); ZV_ERROR_P(s))
                return s;
        if (ZV_status s = ZVI_DeviceCommitFRTdi(site, chip, *head, *g, n); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* ---- statistics ---- */

/* A 16-bit source widens by wrap detection, a 32-bit one carries into the high half. */
void tdis_add16(ZV_U32 (&c)[2], ZV_U16 v)
{
    // The last reading is the low half of the counter itself. From 0x0001FFF0 a reading of 5 is
    // below 0xFFF0, so one wrap is added and the result is 0x00020005. The caller must pass the
    // same buffer each time and read often enough that the source wraps at most once in between.
    const ZV_U32 low16 = c[1] & 0xFFFFu;
    ZV_U64 value = (ZV_U64{c[0]} << 32) | c[1];
    value = (value & ~ZV_U64{0xFFFF}) | v;
    if (v < low16)
        value += 0x10000u;
    c[0] = static_cast<ZV_U32>(value >> 32), c[1] = static_cast<ZV_U32>(value);
}
void tdis_add32(ZV_U32 (&c)[2], ZV_U32 v)
{
    // A reading below the last one means one wrap: {0, 0xFFFFFFF0} followed by 0x10 becomes {1,
    // 0x10}. An equal reading changes nothing.
    if (v < c[1])
        c[0]++;
    c[1] = v;
}

// Locates one counter in a statistics entry. In the Frame Relay table a width of 0 marks a field
// that is copied instead of accumulated.
struct StatSource {
    bool second; /* the group's second array */
    ZV_U8 offset;
    ZV_U8 width; /* 16 or 32 */
};

/* The counters of the TDM lines' packet group: line entry `index` and
   second entry `second`, of the Frame Relay tables or the HDLC ones. A
   table the commit did not lay out for this chip, or one too short for the
   index, leaves its counters as they are: with multilink Frame Relay the
   line entries are the link statistics (one per link), and with multilink
   Frame Relay or multichannel devices the group has no TDM statistics, so
   the HDLC counters 7 and 10 are never read there. */
ZV_status line_statistics(const zvi::Site &site, ZV_U32 chip, ZV_U32 index, ZV_U32 second, bool fr, void *out)
{
    if (!out)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, kTdiGroup);
    if (!t)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // Each kind has two arrays. For Frame Relay they are the receive and transmit statistics, for
    // HDLC the HDLC and the TDM statistics. An address of 0 means the table has no such entry.
    const uintptr_t l = fr ? zvi::table_entry(t->fr_rx_stats, index, ZVI_FR_RX_STATS_BYTES)
                           : zvi::table_entry(t->hdlc_stats, index, ZVI_HDLC_STATS_BYTES);
    const uintptr_t s2 = fr ? zvi::table_entry(t->fr_tx_stats, second, ZVI_FR_TX_STATS_BYTES)
                            : zvi::table_entry(t->tdm_stats, second, ZVI_HDLC_TDM_STATS_BYTES);
    // Adds one source to its 64-bit counter, held as high and low word. The output structure
    // carries the previous readings, so clearing it between calls would restart the totals.
    const auto read = [&](const StatSource &s, ZV_U32 (&c)[2]) {
        const uintptr_t entry = s.second ? s2 : l;
        if (entry == 0)
            return;
        const uintptr_t at = entry + s.offset;
        if (s.width == 16)
            tdis_add16(c, zvl_be_load16(at));
        else
            tdis_add32(c, zvl_be_load32(at));
    };
    if (!fr) {
        // The position in this list is the position in the caller's counter array, so rows must
        // not be reordered. The same holds for the Frame Relay list.
        static constexpr StatSource kHdlc[ZV_STATS_TDI_HDLC_COUNTERS] = {
            {false, 40, 32}, {false, 56, 32}, {false, 2, 16},  {false, 18, 16}, {false, 12, 16}, {false, 14, 16},
            {true, 10, 16},  {false, 28, 16}, {false, 30, 16}, {true, 4, 16},   {false, 16, 16}, {false, 32, 32},
            {false, 0, 16},  {false, 36, 32}, {false, 44, 32}, {false, 60, 32}, {false, 24, 16},
        };
        auto &r = *static_cast<ZV_stats_tdi_hdlc *>(out);
        for (ZV_U32 i = 0; i < ZV_STATS_TDI_HDLC_COUNTERS; i++)
            read(kHdlc[i], r.counter[i]);
        return ZV_OK;
    }
    static constexpr StatSource kFr[ZV_STATS_TDI_FR_COUNTERS] = {
        {false, 0, 32},  {false, 4, 32},  {false, 8, 32},  {false, 12, 32}, {false, 16, 32}, {false, 20, 32},
        {false, 24, 16}, {false, 26, 16}, {false, 28, 16}, {false, 30, 16}, {false, 32, 16}, {false, 34, 16},
        {false, 36, 0},  {false, 40, 16}, {false, 44, 16}, {false, 42, 16}, {false, 52, 32}, {true, 0, 32},
        {true, 4, 32},   {true, 8, 32},   {true, 12, 32},  {true, 16, 32},  {true, 20, 32},  {true, 26, 16},
        {true, 28, 16},  {true, 24, 16},
    };
    auto &r = *static_cast<ZV_stats_tdi_fr *>(out);
    for (ZV_U32 i = 0; i < ZV_STATS_TDI_FR_COUNTERS; i++) {
        if (kFr[i].width == 0) {
            if (l != 0)
                r.counter[i][0] = zvl_be_load32(l + kFr[i].offset); /* a value, copied as it stands */
        } else {
            read(kFr[i], r.counter[i]);
        }
    }
    return ZV_OK;
}

ZV_status tdis_statistics(const ZVI_device_ref *ref, void *out)
{
    const Dev &d = *zvi::device_record<Dev>(ref->record);
    // A line of its own uses the same number for both arrays. The two functions take separate
    // indexes for callers whose entries differ.
    return d.s.head.type == ZVI_DEV_FR ? ZVI_TdiFrStatistics(ref->chip, d.line, d.line, out)
                                       : ZVI_TdiHdlcStatistics(ref->chip, d.line, d.line, out);
}

} // namespace

extern "C" {

ZV_status ZVI_TdiFrStatistics(ZV_U32 chip, ZV_U32 index, ZV_U32 second, void *out)
{
    return line_statistics(ZVI_SITE, chip, index, second, true, out);
}

ZV_status ZVI_TdiHdlcStatistics(ZV_U32 chip, ZV_U32 index, ZV_U32 second, void *out)
{
    return line_statistics(ZVI_SITE, chip, index, second, false, out);
}

// The dispatch table for these devices, and by its address the mark that tdis_identity puts into
// each record. HDLC and Frame Relay share every hook, and the functions tell them apart by the
// record's type. The record size must stay that of the structure tdis_new allocates.
const ZVI_device_family ZVI_TdiSerialDeviceFamily = {
    .name = "TDI HDLC and Frame Relay",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_TDI),
    .types = ZVI_TYPE_BIT(ZVI_DEV_HDLC) | ZVI_TYPE_BIT(ZVI_DEV_FR),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_TDI_HDLC,
    .record_size = sizeof(ZVI_tdi_serial_device),
    .create = ZVI_DeviceCreateTdiHdlc,
    .alloc = ZVI_DeviceAllocTdiHdlc,
    .commit = ZVI_DeviceCommitHdlcTdi,
    .enable = ZVI_DeviceEnableTdi,
    .disable = ZVI_DeviceDisableTdi,
    .modify = tdis_modify,
    .remove = ZVI_DeviceDeleteTdiHdlc,
    .statistics = tdis_statistics,
    .statistics_reset = nullptr,
    .flush = ZVI_DeviceFlushPacket,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

// Frees each line's whole chain: head, pre-allocated records and the saved copy. The chip's tables
// are not touched, as the records hold only their addresses.
void ZVI_TdiSerialRecordsRelease(ZV_U32 chip)
{
    for (ZV_U32 n = 0; n < ZVI_TDI_LINES; n++) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, ZVI_DEVICE_TDI_HDLC + ZVI_PORT_TDI_FIRST + n);
        Dev *head = tdis_head(e);
        // Slots whose word0 is non-zero are left alone, as are records of other families, whose
        // layout this loop does not know.
        if (!head || e->word0 != 0 || head->s.head.family != &ZVI_TdiSerialDeviceFamily)
            continue;
        for (Dev *d = head; d;) {
            // The successor has to be read before the record is freed.
            Dev *next = d->next;
            std::free(d);
            d = next;
        }
        // Pointer and state are reset together, so a later lookup finds an empty slot and not
        // freed memory.
        e->object = nullptr;
        e->state = 0;
    }
}

ZV_status ZVI_TdiSerialTqTypeCopy(ZVI_device_record *record, void *config, ZV_U32 type)
{
    // Records that do not belong here are reported as success with nothing done, so a caller may
    // pass any device record.
    if (!record || !config || zvi::handle_subtype(record->port) != ZVI_PORT_SUBTYPE_TDM)
        return ZV_OK;
    if (record->family != &ZVI_TdiSerialDeviceFamily)
        return ZV_OK;
    const ZV_U8 *types = type == ZVI_DEV_FR ? static_cast<const ZV_device_tdm_fr *>(config)->tq_types
                                            : static_cast<const ZV_device_tdm_hdlc *>(config)->tq_types;
    return ZVI_PktTqTypeCopy(types, record);
}

// Gives each of the first five lines that runs Frame Relay in opmode 1 a small ring in memory and
// a FIFO over it. Other lines, HDLC devices and opmode 0 are passed over. This is the memory side
// of the kFrTxRing choice made in tdis_pct.
ZV_status ZVI_FifoAllocTdmX3(ZVI_alloc_context *a)
{
    const zvi::Site site = ZVI_SITE;
    constexpr ZV_U32 kRingLines = 5, kRingBytes = 128, kRingAlign = 64, kRingFirstFifo = 56, kRingKind = 19;
    constexpr ZV_U32 kRingWord = 0x00200000u, kRingMax = 0xFFFF, kRingVbus = 0;
    for (ZV_U32 n = 0; n < kRingLines; n++) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(a->chip, ZVI_DEVICE_TDI_HDLC + ZVI_PORT_TDI_FIRST + n);
        const Dev *head = e && (e->state & ZVI_DEVICE_STATE_RECORD) ? tdis_head(e) : nullptr;
        if (!head || head->s.head.family != &ZVI_TdiSerialDeviceFamily)
            continue;
        // The cast only satisfies the helper's signature; the record is read and not changed.
        const Dev *fr = tdis_first_fr(const_cast<Dev *>(head));
        if (!fr || fr->opmode != 1)
            continue;
        // Tested inside the loop, so a missing memory map matters only when some line needs a
        // ring.
        if (!a->memory)
            return zvi::raise(site, ZV_ERR_ZDRV);
        const ZV_U32 start = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(a->memory, kRingVbus), kRingBytes, kRingAlign);
        if (start == 0)
            return zvi::raise(site, ZV_ERR_RESOURCE_ALLOCATION);
        const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(a->memory, kRingVbus) + start;
        // The ring has two halves of 64 bytes. The first word of the first half holds the bus
        // address of the second, and the second half holds 0. With start 0x1000, the word at
        // 0x1000 is 0x1040 and the one at 0x1040 is 0.
        zvl_be_store32(host, start + kRingBytes / 2);
        zvl_be_store32(host + 4, kRingWord);
        zvl_be_store32(host + kRingBytes / 2, 0);
        zvl_be_store32(host + kRingBytes / 2 + 4, kRingWord);
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, kRingVbus);
        if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, kRingFirstFifo + n, start, start + kRingBytes, 2, kRingMax,
                                              kRingKind, 0);
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

} // extern "C"
