/*
 * CFU entries of devices: creation, configuration from the device, its port
 * and the firmware's entry points, transmit buffer sizing, multi-class class
 * entries, and the later changes (G.999 swap, time of day, receive FIFO).
 *
 * Every host record made here (ZVI_sa_device, internal-switch record) is
 * owned by the chip's SA record and freed with it; device records only point
 * at them.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_sa_device"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_sa_device.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/system/zvi_modules.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_capability.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_sa_alloc.h"

/* Header of an owned block; the record follows it. */
struct ZVI_sa_owned {
    // Links the blocks of one SA record, newest first; ZVI_SaOwnedRelease walks this chain to free
    // them.
    ZVI_sa_owned *next;
    // Aligned for any ordinary type, because callers cast it to whatever record they asked for.
    // The single byte only marks where the record starts; ZVI_SaOwnedAlloc reserves the real size
    // behind it.
    alignas(alignof(std::max_align_t)) unsigned char data[1];
};

namespace {

#ifdef ZDRV_TEST_HOOKS
ZV_S32 owned_fail_after = -1; /* test knob: allocations that still succeed; -1 all */
#endif

/* Whether a test asked this owned allocation to fail (never outside test builds). */
bool owned_refused()
{
#ifdef ZDRV_TEST_HOOKS
    // The count stops at 0 and stays there, so once it runs out every later allocation fails too.
    // With 2, two allocations succeed and the third and all after it are refused; -1 matches
    // neither test.
    if (owned_fail_after == 0)
        return true;
    if (owned_fail_after > 0)
        owned_fail_after--;
#endif
    return false;
}

constexpr ZV_U32 kCapEnetRxEntryPoint = 39; /* non-zero: receive entry point 100, else 119 */
constexpr ZV_U32 kIdG999Rx = 115, kIdG999Tx = 116;
constexpr ZV_U32 kIdEnetRx = 100, kIdEnetRxAlt = 119;
constexpr ZV_U32 kIdEnetTx = 101, kIdEnetTxPb = 102;
constexpr ZV_U32 kIdIntswTx = 121;
constexpr ZV_U32 kIntswSerialOffset = 99; /* profile-map serial of port p's internal switch */
constexpr ZV_U32 kRequestsLimit = 31;
// Bits per transmitted unit, used to derive wait entries: 424 bits are 53 bytes, 512 bits are 64
// bytes.
constexpr ZV_U32 kCellBits = 424, kFrameBits = 512;
constexpr ZV_U32 kPbUnit = 64;
constexpr ZV_U32 kDuSizeFrame = 7;

bool is_upi(ZV_U32 p) { return p <= ZVI_PORT_UPI_LAST; }
bool is_enet(ZV_U32 p) { return p >= ZVI_PORT_ENET_FIRST && p <= ZVI_PORT_ENET_LAST; }
bool is_xgi(ZV_U32 p) { return p == ZVI_PORT_XGI_FIRST || p == ZVI_PORT_XGI_LAST; }
// Gate of ZVI_SaDeviceCreate: a port outside this set is skipped with ZV_OK instead of reaching
// the conversion, which would answer ZV_ERR_UNIMPLEMENTED.
bool has_cfu_entries(ZV_U32 p) { return is_upi(p) || is_enet(p) || is_xgi(p) || p == 39; }
// Only the low 16 bits of the device's port word are the API port; the port tests above need the
// masked value.
ZV_U32 port_of(const ZVI_device_record *d) { return d->port & 0xFFFFu; }

/* The data-unit size of a device on the L2PI PB path: its PB buffer word
   (the largest frame, in bytes) in units of 64, rounded up so that the
   largest frame fits one data unit. */
ZV_U32 pb_units(const ZVI_enet_device_record *e) { return e ? (ZV_U32{e->pb_buffers} + kPbUnit - 1) / kPbUnit : 0; }

/* The parameters of port p as its modules describe it (cleared when none created it). */
ZVI_port_params params_of(ZV_U32 chip, ZV_U32 p)
{
    ZVI_port_params params;
    ZVI_SaPortParams(chip, p, &params);
    return params;
}

/* 1 when CESoP clock recovery runs in socket-framer mode (a module says so). */
ZV_U32 cesop_socket_mode(ZV_U32 chip)
{
    // Every module is asked and the answers are ORed, so one module reporting socket mode is
    // enough.
    ZV_U32 socket = 0;
    (void)zvi::for_each_module<&ZVI_sa_ops::cesop_socket_mode>([&](auto fn) {
        socket |= fn(chip);
        return true;
    });
    return socket;
}

/* The transmit rate and statistics bytes of a UPI device, from the module
   that made it; zeros when none did. */
ZVI_upi_device_cfu upi_device_cfu(const ZVI_device_record *device)
{
    // Zeroed first, so that a device no module answers for reads as statistics off. The walk goes
    // on while modules return 0; a non-zero return means the device was recognised and ends it.
    ZVI_upi_device_cfu v{};
    (void)zvi::for_each_module<&ZVI_sa_ops::upi_device_cfu>([&](auto fn) { return fn(device, &v) == 0; });
    return v;
}

/* Receive and transmit entry-point ids of an Ethernet or XGI device. */
void enet_ids(ZV_U32 chip, const ZVI_device_record *d, ZV_U32 &rx_id, ZV_U32 &tx_id, bool &pb)
{
    pb = false;
    const ZVI_enet_device_record *e = zvi::enet_device(d);
    // G.999 is decided first and returns with pb still false, so such a device gets the fixed
    // data-unit size in the transmit build, whatever the L2PI path says.
    if (e && e->g999 == 1) {
        rx_id = kIdG999Rx;
        tx_id = kIdG999Tx;
        return;
    }
    ZV_U32 cap = 0;
    // A failed capability read counts like a capability of 0: both select entry point 119.
    rx_id = (!ZV_ERROR_P(ZVI_CapabilityRead(chip, kCapEnetRxEntryPoint, &cap)) && cap != 0) ? kIdEnetRx : kIdEnetRxAlt;
    pb = ZVI_HwL2piUsesPB(chip, d) != 0;
    tx_id = pb ? kIdEnetTxPb : kIdEnetTx;
}

/* The pair of profiles of an Ethernet or XGI device: looked up or installed. */
ZV_status enet_profiles(ZV_U32 chip, ZV_U32 port, ZV_U32 rx_id, ZV_U32 tx_id, ZV_U32 reconfigure, ZV_U32 &rxp,
                        ZV_U32 &txp)
{
    // After a swap the profiles are only looked up, so no further profile is installed for the
    // port.
    if (reconfigure)
        return ZVI_SaProfileIdGet(chip, rx_id, tx_id, 2, &txp, &rxp);
    ZV_U16 mask[4];
    // The map serial advances by two per port: port 20 gives 8, port 35 gives 38 and port 37 gives
    // 42. The UPI ports use 2 x port, 0 to 6, so the two ranges do not meet. The mask output is
    // not used here.
    return ZVI_SaPctInstall(chip, rx_id, tx_id, 2, ZV_U8(2 * port - 32), &rxp, &txp, mask);
}

ZV_status upi_profiles(ZV_U32 chip, ZV_U32 port, ZV_U32 rx_id, ZV_U32 tx_id, ZV_U32 &rxp, ZV_U32 &txp)
{
    ZV_U16 mask[4];
    return ZVI_SaPctInstall(chip, rx_id, tx_id, 2, ZV_U8(2 * port), &rxp, &txp, mask);
}

/* The receive-agent configuration's serial slot entry, or
   ZV_ERR_SERIAL_NOT_ALLOC raised under this name. */
ZV_status ZVI_SaSerialToAaEntry(const ZVI_sa_registry *record, ZV_U32 serial, ZVI_aa_entry **entry)
{
    // The range is tested before the slot is read, so an oversized serial cannot index past the
    // table; an empty slot gives the same error.
    if (serial >= ZVI_SA_SERIAL_ENTRIES || record->serial_entry[serial] == nullptr)
        return ZVI_ERROR(ZV_ERR_SERIAL_NOT_ALLOC);
    *entry = record->serial_entry[serial];
    return ZV_OK;
}

} // namespace

extern "C" {

#ifdef ZDRV_TEST_HOOKS
void ZVI_SaOwnedTestFailAfter(ZV_S32 successes) { owned_fail_after = successes; }
#endif

ZV_U32 ZVI_SaPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params)
{
    *params = ZVI_port_params{};
    ZV_U32 created = 0;
    (void)zvi::for_each_module<&ZVI_sa_ops::port>([&](auto fn) {
        // All modules write into the same structure, so several can contribute fields and a later
        // one may overwrite an earlier one. The loop must not stop at the first module that
        // answers.
        created |= fn(chip, port, params);
        return true;
    });
    return created;
}


// Two neighbouring ports share a block: 20 and 21 give 0, 34 and 35 give 7. The port is not
// checked, and one below 20 would wrap around in the unsigned subtraction, so callers test for an
// Ethernet port first.
ZV_U32 ZVI_HwZelwireNumGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *block)
{
    (void)chip;
    *block = (port - ZVI_PORT_ENET_FIRST) / 2;
    return 0;
}


void *ZVI_SaOwnedAlloc(ZVI_sa_registry *record, size_t size)
{
    if (owned_refused())
        return nullptr;
    // The header size is taken up to data rather than as sizeof, so the placeholder byte and the
    // padding after it are not counted. The size is not checked for overflow; callers here pass
    // the sizes of fixed records.
    auto *block = static_cast<ZVI_sa_owned *>(ZVI_dirty_malloc(offsetof(ZVI_sa_owned, data) + size));
    if (block == nullptr)
        return nullptr;
    // Callers rely on zeroed records: null entry pointers and a zero count mean not yet set. The
    // link is cleared as well, so it has to be written after this.
    std::memset(block, 0, offsetof(ZVI_sa_owned, data) + size);
    block->next = record->owned;
    record->owned = block;
    return block->data;
}

// Frees every block in the chain. Device records keep their sa_device pointers, so nothing may
// follow those afterwards. Clearing the list head makes a second call do nothing.
void ZVI_SaOwnedRelease(ZVI_sa_registry *record)
{
    for (ZVI_sa_owned *b = record->owned; b != nullptr;) {
        // The link lies inside the block, so it must be read before the block is freed.
        ZVI_sa_owned *next = b->next;
        std::free(b);
        b = next;
    }
    record->owned = nullptr;
}

// The entry pointers of the new record stay null until the caller fills them in. Calling this
// again for the same device replaces its pointer, while the earlier record stays on the owned list
// until release.
ZV_status ZVI_SaDeviceAllocate(ZVI_sa_registry *record, ZVI_device_record *device, ZVI_sa_device **out)
{
    auto *sa = static_cast<ZVI_sa_device *>(ZVI_SaOwnedAlloc(record, sizeof(ZVI_sa_device)));
    if (sa == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    /* A count set before commit is kept in the device record until now. */
    sa->tx_buffers = device->tx_buffers;
    device->sa_device = sa;
    if (out)
        *out = sa;
    return ZV_OK;
}

// Turns the API port into the CFU address under which the entries are created and later found
// again, so creation and lookup must both go through here. On an unsupported port the outputs are
// left unwritten.
ZV_status ZVI_SaCfuSerialPhyConvert(ZV_U32 chip, const ZVI_device_record *device, ZV_U32 *serial, ZV_U32 *phy)
{
    const ZV_U32 p = port_of(device);
    if (is_upi(p)) {
        *serial = p + 1;
        *phy = device->phy;
    } else if (is_enet(p)) {
        // An Ethernet device's PHY becomes part of the serial and the CFU PHY is 0. Port 22 lies
        // in block 1, so PHY 1 there gives serial 5 + 14 + 1 = 20.
        ZV_U32 block = 0;
        ZVI_HwZelwireNumGet(chip, p, &block);
        *serial = 5 + 14 * block + device->phy;
        *phy = 0;
    } else if (is_xgi(p)) {
        *serial = 2 * p + 45;
        *phy = 0;
    } else if (p == 39) {
        *serial = 0;
        *phy = 0;
    } else {
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
    return ZV_OK;
}

// Fills the receive configuration in two parts: profile, data-unit size and statistics depend on
// the kind of port, the parser and PCE fields are the same for all. Building it is not free of
// side effects, since the profile helpers may install a profile.
ZV_status ZVI_SaCfuRxEntryConfigBuild(ZV_U32 chip, ZVI_sa_registry *record, const ZVI_device_record *device,
                                      ZVI_cfu_rx_entry_config *c, ZV_U32 reconfigure)
{
    (void)record;
    const ZV_U32 p = port_of(device);
    c->user_defined = 0;
    std::memset(c->pce_user_defined, 0, sizeof c->pce_user_defined);
    if (is_upi(p)) {
        ZVI_port_params port;
        // A port that no module created is refused before any profile is installed for it.
        if (!ZVI_SaPortParams(chip, p, &port))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZV_U32 rxp = 0, txp = 0;
        if (ZV_status s = upi_profiles(chip, p, port.rx_id, port.tx_id, rxp, txp); ZV_ERROR_P(s))
            return s;
        c->profile_id = ZV_U8(rxp);
        // In this mode the module that made the device supplies the statistics switch, and only
        // ATM devices get the frame data-unit size. Otherwise, and for type 0, the device record's
        // own switch counts and the data-unit size is 0.
        if (port.mode1 == 1 && device->type != 0) {
            c->rx_stats_en = upi_device_cfu(device).rx_stats == 1;
            c->du_size = device->type == ZVI_DEVICE_TYPE_ATM ? kDuSizeFrame : 0;
        } else {
            c->du_size = 0;
            c->rx_stats_en = device->stats_enable == 1;
        }
    } else if (is_enet(p) || is_xgi(p)) {
        ZV_U32 rx_id = 0, tx_id = 0, rxp = 0, txp = 0;
        bool pb = false;
        enet_ids(chip, device, rx_id, tx_id, pb);
        if (ZV_status s = enet_profiles(chip, p, rx_id, tx_id, reconfigure, rxp, txp); ZV_ERROR_P(s))
            return s;
        c->profile_id = ZV_U8(rxp);
        c->du_size = kDuSizeFrame;
        const ZVI_enet_device_record *e = zvi::enet_device(device);
        // A device without an Ethernet record simply has statistics off; that is not an error
        // here.
        c->rx_stats_en = e && e->enet_stats_enable == 1;
    } else {
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
    c->pce_mode = 0;
    c->parser_start = 0;
    c->pce_set_index = 0;
    c->pce_priority = 0;
    return ZV_OK;
}

// The caller must pass a cleared configuration, or one with intsw_reference set, because that
// pointer is read here and followed when it is not null.
ZV_status ZVI_SaCfuTxEntryConfigBuild(ZV_U32 chip, ZVI_sa_registry *record, const ZVI_device_record *device,
                                      ZVI_cfu_tx_entry_config *c, ZV_U32 reconfigure)
{
    const ZV_U32 p = port_of(device);
    c->requests_limit = kRequestsLimit;
    c->user_defined = 0;
    if (is_upi(p)) {
        ZVI_port_params port;
        if (!ZVI_SaPortParams(chip, p, &port))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZV_U32 rxp = 0, txp = 0;
        if (ZV_status s = upi_profiles(chip, p, port.rx_id, port.tx_id, rxp, txp); ZV_ERROR_P(s))
            return s;
        c->profile_id = ZV_U8(txp);
        // The wait entry is derived from the system clock, the bits per unit and the device's
        // transmit rate, so a cell port must count 424 bits where others count 512.
        const ZV_U32 unit = port.cell ? kCellBits : kFrameBits;
        const ZVI_upi_device_cfu upi = upi_device_cfu(device);
        c->wait_entry = ZV_U8(ZVI_CfuTxWaitEntryGet(record->cfu, zvi_32x32_32(ZVI_RegistrySystemClock(), unit,
                                                                               upi.tx_rate)));
        // Same choice as in the receive build, with one addition: a device other than ATM gets
        // data-unit size 1 when any module reports CESoP socket mode, else 0.
        if (port.mode1 == 1 && device->type != 0) {
            c->tx_stats_en = upi.tx_stats == 1;
            if (device->type == ZVI_DEVICE_TYPE_ATM)
                c->du_size = kDuSizeFrame;
            else
                c->du_size = cesop_socket_mode(chip) ? 1 : 0;
        } else {
            c->du_size = 0;
            c->tx_stats_en = device->stats_enable == 1;
        }
        c->priority_profile_entry = 1;
    } else if (is_enet(p) || is_xgi(p)) {
        ZV_U32 rx_id = 0, tx_id = 0, rxp = 0, txp = 0;
        bool pb = false;
        enet_ids(chip, device, rx_id, tx_id, pb);
        const ZVI_enet_device_record *e = zvi::enet_device(device);
        // For a largest frame of 1500 bytes this gives (1500 + 63) / 64 = 24 units, which hold
        // 1536 bytes. It is 0 when the buffer word is 0 or there is no Ethernet record.
        c->du_size = pb ? pb_units(e) : kDuSizeFrame;
        /* A PB-path device without a data unit would commit with a transmit
           FIFO of 0 buffers and never send. */
        if (c->du_size == 0)
            return ZVI_ERROR(ZV_ERR_CFU_DU_SIZE_ERR);
        // This follows the data-unit check, so a device refused there has no profile installed on
        // its behalf by this build.
        if (ZV_status s = enet_profiles(chip, p, rx_id, tx_id, reconfigure, rxp, txp); ZV_ERROR_P(s))
            return s;
        c->profile_id = ZV_U8(txp);
        c->wait_entry = ZV_U8(ZVI_CfuTxWaitEntryGet(record->cfu, kFrameBits));
        c->priority_profile_entry = 0;
        c->tx_stats_en = e && e->enet_stats_enable == 1;
        // Only internal-switch classes arrive with a record here. They need one further transmit
        // profile, for entry point 121, installed under map serial port + 99, such as 135 for port
        // 36.
        if (c->intsw_reference != nullptr) {
            ZV_U32 profile = 0;
            ZV_U16 mask[4];
            if (ZV_status s = ZVI_SaPctInstall(chip, kIdIntswTx, 0, 1, ZV_U8(p + kIntswSerialOffset), &profile,
                                               nullptr, mask);
                ZV_ERROR_P(s))
                return s;
            c->intsw_reference->profile = ZV_U8(profile);
        }
    } else {
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
    // Every new configuration starts without a time-of-day input; ZVI_HwDeviceTodSet selects one
    // later.
    c->tod_input_number = ZVI_SA_TOD_NONE;
    return ZV_OK;
}

// Supplies the count when the device record asks for none. On the PB path the count grows with the
// data unit: a 24-unit device gets 7 x 24 = 168 buffers on an Ethernet port in mode13 and 13 x 24
// = 312 on XGI. Ports outside the three kinds get 0.
ZV_U16 ZVI_SaCfuTxBuffersDefaultGet(ZV_U32 chip, ZV_U32 port, const ZVI_device_record *device, ZV_U32 class_device)
{
    if (is_upi(port))
        return params_of(chip, port).eight == 1 ? 8 : 32;
    const ZV_U32 units = pb_units(zvi::enet_device(device));
    if (is_enet(port)) {
        const ZVI_port_params params = params_of(chip, port);
        // Only this mode looks at class devices and the PB path; other Ethernet ports get a fixed
        // 24 or 8.
        if (params.mode13) {
            if (class_device)
                return 32;
            return ZVI_HwL2piUsesPB(chip, device) ? ZV_U16(7 * units) : 24;
        }
        return params.listed ? 24 : 8;
    }
    if (is_xgi(port)) {
        if (class_device)
            return 56;
        return ZVI_HwL2piUsesPB(chip, device) ? ZV_U16(13 * units) : 24;
    }
    return 0;
}

// Must run after the configuration build, whose du_size it reads, and before the buffers are
// requested, because it raises the count. With the default of 24 and a data unit of 7 the request
// becomes 24 + 7 + 1 = 32.
ZV_status ZVI_SaCfuTxEntryActiveRequestsWorkaroundAlloc(ZV_U32 chip, ZV_U32 port, const ZVI_device_record *device,
                                                        ZVI_cfu_tx_entry *tx_entry,
                                                        ZVI_cfu_tx_entry_config *config, ZV_U32 *buffers)
{
    bool applies = is_xgi(port);
    const ZVI_enet_device_record *e = zvi::enet_device(device);
    // The G.999 exception holds for Ethernet ports only; an XGI port qualifies without that test.
    // A device without an Ethernet record counts as not G.999.
    if (is_enet(port) && (!e || e->g999 != 1)) {
        const ZVI_port_params params = params_of(chip, port);
        applies = params.listed || params.mode13;
    }
    if (applies && !ZVI_HwL2piUsesPB(chip, device)) {
        tx_entry->active_requests = 1;
        *buffers += config->du_size + 1;
    }
    return ZV_OK;
}

// Converts the port to a CFU address, then for each wanted direction creates the entry, builds its
// configuration and applies it. An error returns at once without removing what was already
// created, so an output may be set although the call failed.
ZV_status ZVI_SaDeviceCreate(ZV_U32 chip, ZVI_device_record *device, ZV_U32 direction, ZVI_cfu_rx_entry **rx_entry,
                             ZVI_cfu_tx_entry **tx_entry)
{
    const ZV_U32 p = port_of(device);
    if (!has_cfu_entries(p))
        return ZV_OK;
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    ZVI_cfu *cfu = record->cfu;
    ZV_U32 serial = 0, phy = 0;
    if (ZV_status s = ZVI_SaCfuSerialPhyConvert(chip, device, &serial, &phy); ZV_ERROR_P(s))
        return s;
    if (direction == ZVI_SA_DEVICE_RX || direction == ZVI_SA_DEVICE_BOTH) {
        ZVI_cfu_rx_entry_config c{};
        if (ZV_status s = ZVI_CfuRxEntryCreate(cfu, ZV_U8(serial), ZV_U16(phy), rx_entry); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_SaCfuRxEntryConfigBuild(chip, record, device, &c, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_CfuRxEntryConfig(cfu, *rx_entry, &c); ZV_ERROR_P(s))
            return s;
    }
    if (direction == ZVI_SA_DEVICE_TX || direction == ZVI_SA_DEVICE_BOTH) {
        // Cleared so that intsw_reference is null and the build installs no internal-switch
        // profile for an ordinary device.
        ZVI_cfu_tx_entry_config c{};
        if (ZV_status s = ZVI_CfuTxEntryCreate(cfu, ZV_U8(serial), ZV_U16(phy), tx_entry); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_SaCfuTxEntryConfigBuild(chip, record, device, &c, 0); ZV_ERROR_P(s))
            return s;
        // A count set by the user takes precedence over the default, but the active-request
        // addition below applies to both: 40 requested with a data unit of 7 becomes 48 where the
        // addition applies.
        ZV_U32 buffers = device->sa_device ? device->sa_device->tx_buffers : 0;
        if (buffers == 0)
            buffers = ZVI_SaCfuTxBuffersDefaultGet(chip, p, device, 0);
        ZVI_SaCfuTxEntryActiveRequestsWorkaroundAlloc(chip, p, device, *tx_entry, &c, &buffers);
        /* The configuration's checks (a data unit the CFU cannot carry) come
           before the request, which is checked against the CFU's transmit
           buffers before it takes any: a refused device takes none. */
        if (ZV_status s = ZVI_CfuTxEntryConfig(cfu, *tx_entry, &c); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_CfuTxEntryBuffersRequest(cfu, *tx_entry, buffers); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Gives each class device of the port its own transmit entry on the physical device's CFU serial,
// told apart by PHY. Plain classes are placed under tx_agent; internal-switch classes go under
// intsw_agent and also get a receive entry of their own. The physical device should already have
// its receive entry, as the classes share it.
ZV_status ZVI_SaEnetMultiClassAlloc(ZV_U32 chip, ZVI_sa_registry *record, ZVI_resource_table *entries,
                                    ZVI_registry_resource_entry *device_entry, ZVI_device_record *device,
                                    ZVI_device_record *same_device, ZVI_aa_entry *rx_agent, ZVI_aa_entry *tx_agent,
                                    ZVI_aa_entry *intsw_agent, ZV_U32 g999_shared)
{
    (void)entries, (void)device_entry, (void)same_device, (void)rx_agent;
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_class_table *table = zvi::find<zvi::slot::EnetMultiClass>(chip);
    const ZV_U32 p = port_of(device);
    if (table == nullptr || p < ZVI_CLASS_PORT_FIRST || p > ZVI_PORT_XGI_LAST)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Blocks are indexed from the first class port; the range check above keeps the index from
    // going negative or past the last XGI port.
    ZVI_class_block &block = table->block[p - ZVI_CLASS_PORT_FIRST];
    ZVI_cfu *cfu = record->cfu;
    ZVI_aa *aa = record->aa;
    ZV_U32 serial = 0, phy = 0;
    if (ZV_status s = ZVI_SaCfuSerialPhyConvert(chip, device, &serial, &phy); ZV_ERROR_P(s))
        return s;
    // last_class is inclusive. The second bound keeps the loop inside the device array whatever
    // the block holds.
    for (ZV_U32 i = block.first_class; i <= block.last_class && i < ZVI_CLASS_DEVICES; i++) {
        ZVI_device_record *cls = block.device[i];
        if (cls == nullptr)
            continue;
        ZVI_sa_device *sa = nullptr;
        if (ZV_status s = ZVI_SaDeviceAllocate(record, cls, &sa); ZV_ERROR_P(s))
            return s;
        // Classes have no receive entry of their own; they point at the physical device's, or at
        // null when that device has no serial-arbiter record.
        sa->rx_entry = device->sa_device ? device->sa_device->rx_entry : nullptr;
        ZVI_cfu_tx_entry *tx = nullptr;
        // The PHY follows the class position, so a gap in the table leaves its number unused
        // instead of shifting later classes. With first_class 4, class 6 gets PHY 2, or 3 with
        // g999_shared, which keeps PHY 0 free.
        const ZV_U16 class_phy = ZV_U16(i - block.first_class + (g999_shared ? 1 : 0));
        if (ZV_status s = ZVI_CfuTxEntryCreate(cfu, ZV_U8(serial), class_phy, &tx); ZV_ERROR_P(s))
            return s;
        const bool intsw = cls->type == ZVI_DEVICE_TYPE_INTSW_CLASS;
        /* The chip's internal-switch transmit entry exists only when the
           Ethernet summary counted internal-switch classes. */
        if (intsw && intsw_agent == nullptr)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        ZVI_cfu_tx_entry_config c{};
        if (intsw) {
            // Needed before the configuration build, which writes the internal-switch profile into
            // it. The SA record owns it, so it is not freed on the error paths below.
            c.intsw_reference =
                static_cast<ZVI_cfu_intsw_reference *>(ZVI_SaOwnedAlloc(record, sizeof(ZVI_cfu_intsw_reference)));
            if (c.intsw_reference == nullptr)
                return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        }
        // Built from the physical device, not the class, so profile, data unit and statistics are
        // those of the port's device. Only the buffer count below comes from the class record.
        if (ZV_status s = ZVI_SaCfuTxEntryConfigBuild(chip, record, device, &c, 0); ZV_ERROR_P(s))
            return s;
        ZV_U32 buffers = sa->tx_buffers;
        // Only internal-switch classes ask for the class default, 32 on Ethernet in mode13 and 56
        // on XGI; plain classes take the same default as the physical device.
        if (buffers == 0)
            buffers = ZVI_SaCfuTxBuffersDefaultGet(chip, p, device, intsw);
        ZVI_SaCfuTxEntryActiveRequestsWorkaroundAlloc(chip, p, device, tx, &c, &buffers);
        if (ZV_status s = ZVI_CfuTxEntryConfig(cfu, tx, &c); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_CfuTxEntryBuffersRequest(cfu, tx, buffers); ZV_ERROR_P(s))
            return s;
        // The receive entry is created, given its agent and registered with the CFU before the
        // transmit entry is placed, since the last call ties the two together and needs both.
        if (intsw) {
            ZVI_aa_entry *irx = nullptr;
            if (ZV_status s = ZVI_SaPortCreate(chip, p, ZVI_SA_PORT_INTSW_RX, &irx, nullptr); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = ZVI_AaEntryAlloc(aa, irx, 1, 0); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = ZVI_CfuRxAaEntryAllocSet(cfu, aa, irx); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = ZVI_CfuTxEntryAlloc(cfu, intsw_agent, tx); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = ZVI_CfuRxAaIntswEntryAllocSet(cfu, tx, irx); ZV_ERROR_P(s))
                return s;
            ZVI_enet_device_record *class_record = zvi::device_record<ZVI_enet_device_record>(cls);
            // Agent number and CFU port are read only now, because the calls above allocate the
            // entries they come from.
            class_record->intsw_agent = irx->block->start_index; /* the agent number */
            class_record->intsw_cfu_port = irx->intsw_record->tx_entry->cfu_port_num;
        } else if (ZV_status s = ZVI_CfuTxEntryAlloc(cfu, tx_agent, tx); ZV_ERROR_P(s)) {
            return s;
        }
        // Attached last, so a class whose setup failed part way keeps a null transmit entry and
        // ZVI_HwDeviceTodSet refuses it with ZV_ERR_DEVICE.
        sa->tx_entry = tx;
    }
    return ZV_OK;
}

// Finds the device's existing entries by CFU serial and PHY, rebuilds both configurations from the
// device's present G.999 state and takes over only the profiles. The registry argument is merely
// checked for null.
ZV_status ZVI_CommitPctAfterG999EnetSwap(ZV_U32 chip, ZVI_registry *registry, ZV_handle device_handle)
{
    if (registry == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto found = zvi::get<zvi::slot::Device>(ZVI_SITE, chip, zvi::handle_index(device_handle));
    if (!found)
        return found.status();
    ZVI_device_record *device = found.value();
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    ZV_U32 serial = 0, phy = 0;
    if (ZV_status s = ZVI_SaCfuSerialPhyConvert(chip, device, &serial, &phy); ZV_ERROR_P(s))
        return s;
    ZVI_cfu_tx_entry *tx = nullptr;
    ZVI_cfu_rx_entry *rx = nullptr;
    if (ZV_status s = ZVI_CfuTxEntryGet(record->cfu, ZV_U8(serial), ZV_U16(phy), &tx); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CfuRxEntryGet(record->cfu, ZV_U8(serial), ZV_U16(phy), &rx); ZV_ERROR_P(s))
        return s;
    ZVI_cfu_tx_entry_config tc{};
    ZVI_cfu_rx_entry_config rc{};
    if (ZV_status s = ZVI_SaCfuTxEntryConfigBuild(chip, record, device, &tc, 1); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaCfuRxEntryConfigBuild(chip, record, device, &rc, 1); ZV_ERROR_P(s))
        return s;
    // Both builds have succeeded by now, so a failure cannot leave one direction on its new
    // profile and the other on its old one. Data unit, statistics and buffers of the entries keep
    // their values.
    tx->profile_id = tc.profile_id;
    rx->profile_id = rc.profile_id;
    return ZVI_CfuCommit(record->cfu, record->aa);
}

// Reads the transmit entry's current configuration, changes the time-of-day input in it and writes
// it back, so the other settings survive. The entry must already exist, which means serial
// allocation has run for the device.
ZV_status ZVI_HwDeviceTodSet(ZV_U32 chip, ZVI_device_record *device, ZV_U32 source_type, ZV_U32 value)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    if (device->sa_device == nullptr || device->sa_device->tx_entry == nullptr)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_cfu_tx_entry *tx = device->sa_device->tx_entry;
    ZVI_cfu_tx_entry_config c{};
    if (ZV_status s = ZVI_CfuTxEntryConfigGet(record->cfu, tx, &c); ZV_ERROR_P(s))
        return s;
    ZV_U32 tod = ZVI_SA_TOD_NONE;
    // A device of this type ignores source_type and value; its input follows from the port alone,
    // such as 382 for port 2.
    if (device->type == ZVI_DEVICE_TYPE_UPI_PORT) {
        tod = port_of(device) + 380;
    } else {
        // For types 1 to 3 the low 16 bits of value are divided by 4 and added to a base, so type
        // 1 with value 9 gives 2 + 320 = 322. Types 5 and 6 use value undivided. An unknown type
        // selects no input and is not reported as an error.
        switch (source_type) {
        case 1: tod = (value & 0xFFFFu) / 4 + 320; break;
        case 2: tod = (value & 0xFFFFu) / 4 + 332; break;
        case 3: tod = (value & 0xFFFFu) / 4 + 344; break;
        case 5: tod = value + 304; break;
        case 6: tod = value; break;
        default: tod = ZVI_SA_TOD_NONE; break;
        }
    }
    // Cut to 16 bits before the comparison, so the test sees the same number that is stored. Type
    // 6 with value 511 therefore also means no input.
    tod &= 0xFFFFu;
    if (tod != ZVI_SA_TOD_NONE)
        c.wait_entry = 0;
    c.tod_input_number = ZV_U16(tod);
    if (ZV_status s = ZVI_CfuTxEntryConfig(record->cfu, tx, &c); ZV_ERROR_P(s))
        return s;
    // Before the system commit the changed host configuration is enough, as the commit writes it
    // out; afterwards the entry has to be written to the chip here.
    if (ZVI_RegistryGlobalLockAfterSysCommit())
        return ZVI_CfuTxEntryCommit(record->cfu, record->aa, tx, 0);
    return ZV_OK;
}

// Works on the receive-agent configuration of the AA entry in the serial's slot, not on a device.
// The configuration is read first so that only the two bytes change.
ZV_status ZVI_SaSerialRxRuvFifoSet(ZV_U32 chip, ZV_U32 serial, ZV_U8 first, ZV_U8 second)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    ZVI_aa_entry *entry = nullptr;
    if (ZV_status s = ZVI_SaSerialToAaEntry(record, serial, &entry); ZV_ERROR_P(s))
        return s;
    ZVI_cfu_rx_agents_config c{};
    if (ZV_status s = ZVI_CfuRxAgentsConfigGet(record->cfu, entry, &c); ZV_ERROR_P(s))
        return s;
    c.zmm = first;
    c.zmm_fifo = second;
    if (ZV_status s = ZVI_CfuRxAgentsConfig(record->cfu, entry, &c); ZV_ERROR_P(s))
        return s;
    // As for the time-of-day input, the chip is written directly only once the system commit has
    // taken place.
    if (ZVI_RegistryGlobalLockAfterSysCommit())
        return ZVI_CfuRxAaEntryCommit(record->cfu, entry);
    return ZV_OK;
}

} // extern "C"
