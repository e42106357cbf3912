/*
 * The 10-gigabit ports (see zvi_hw_xgi.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_xgi"
#include "hardware/zelvane3/zvi_hw_xgi.h"

#include <cstdlib>
#include <cstring>

#include "core/scheduler/zvi_psu.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "zdrv_port.h"

namespace xr = zvi::xgi; /* the block's registers */

namespace {

constexpr ZV_U32 kXgiPtpRegister = 0x5C;   /* the timestamp register of a block */
// The device commit writes this to both Mhb and Mht, so the two registers hold the same word.
constexpr ZV_U32 kXgiMhValue = 0x11111111u;
constexpr ZV_U32 kXgiMtcfgCreate = 8u;       /* MTCFG at port create, under the device's transmit mode byte */
// Indexed by a source code from 0 to 6; code 4 becomes 5 and code 6 becomes 13. The device commit
// keeps only the low three bits as the source, so 5 and 13 both select source 5 and differ in that
// 12 and 13 also bring in the PTP path.
constexpr ZV_U8 kXgiRemap[7] = {1, 2, 3, 4, 5, 12, 13};

// The image holds one word for each register address, so the byte offset divided by 4 is the
// index: offset 0x10 is word 4. It returns a reference, so callers both read and assign through
// it.
template <class R> ZV_U32 &xin(ZVI_xgi_image &image) { return image.reg[R::offset / 4]; }

// The port must be one of the two XGI identifiers. The subtraction is unsigned, so a lower number
// would wrap to an address far outside the blocks.
uintptr_t xgi_block(uintptr_t window, ZV_U32 port)
{
    return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_XGI) + uintptr_t{port - ZVI_PORT_XGI_FIRST} * ZVI_XGI_BLOCK_STRIDE;
}

/* The image word of R copied to the block. */
template <class R> void xput(uintptr_t block, ZVI_xgi_image &image) { R::write(block, xin<R>(image)); }

// Besides checking the range, this refuses a port that has no register image yet. Callers rely on
// that: once they hold a record from here they dereference ZVI_HwXgiImage without testing it
// again.
ZVI_enet_port_record *xgi_port_record(ZV_U32 chip, ZV_U32 port)
{
    if (port < ZVI_PORT_XGI_FIRST || port > ZVI_PORT_XGI_LAST)
        return nullptr;
    ZVI_enet_port_record *r = zvi::enet::port_record(chip, port);
    return r && r->xgi ? r : nullptr;
}

/* The XGI port of a port or device handle; NULL for other classes. */
ZVI_enet_port_record *xgi_port_of_handle(ZV_handle h)
{
    const ZV_U32 chip = zvi::handle_chip(h);
    if (zvi::handle_class(h) == ZVI_HANDLE_PORT)
        return xgi_port_record(chip, zvi::handle_index(h));
    // A device handle leads to its port through the device record, so a port handle and the handle
    // of a device on that port give the same result.
    if (zvi::handle_class(h) == ZVI_HANDLE_DEVICE)
        if (const ZVI_device_record *d = ZVI_DeviceRecordGet(h))
            return xgi_port_record(chip, zvi::handle_index(d->port));
    return nullptr;
}

/* The identifier (36 or 37) of an XGI port record. */
ZV_U32 xgi_id_of(ZV_U32 chip, const ZVI_enet_port_record *r)
{
    // Any record that is not the first port's is taken to be the last port's, so the argument must
    // have come from xgi_port_record.
    return xgi_port_record(chip, ZVI_PORT_XGI_FIRST) == r ? ZVI_PORT_XGI_FIRST : ZVI_PORT_XGI_LAST;
}

/* The chip's window; 0 without one. */
uintptr_t xgi_window(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return 0;
    const auto w = c.window(ZVI_SITE);
    return w ? *w : 0;
}

/* The device of an entry xin use, with its port's image; NULL otherwise. */
struct XgiDevice {
    // NULL when the entry is missing or bit 0 of its state is clear.
    ZVI_device_record *record;
    // NULL when there is no device, or when its port is not an XGI port with an image. Callers
    // must test both fields.
    ZVI_enet_port_record *port;
};
XgiDevice xgi_device(ZV_U32 chip, const ZVI_registry_resource_entry *entry)
{
    ZVI_device_record *d = entry && (entry->state & 1u) ? static_cast<ZVI_device_record *>(entry->object) : nullptr;
    return {d, d ? xgi_port_record(chip, zvi::handle_index(d->port)) : nullptr};
}

/* xr::Counter word k of the 35 (offsets 0x170 + 4 k). */
enum : ZV_U32 { kXgiPair = 0x80000000u };
/* The 31 counters xin record order: a pair starts at its low word (kXgiPair set). */
constexpr ZV_U32 kXgiCounters[ZVI_XGI_COUNTERS] = {
    kXgiPair | 0, kXgiPair | 2,                                    /* STOIFWEB/T, STFWEEPFB/T */
    4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,                    /* STBF ... STEF */
    kXgiPair | 15, kXgiPair | 17,                                  /* SROL/T, SRFB/T */
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, /* SRBF ... SRSCEF */
};

// The accumulator is stored high word first. The sum is formed in 64 bits so that a carry crosses
// the words: {0, 0xFFFFFFFF} plus 1 becomes {1, 0}. It wraps past 64 bits.
void xgi_add64(ZV_U32 acc[2], ZV_U64 v)
{
    const ZV_U64 sum = (ZV_U64{acc[0]} << 32 | acc[1]) + v;
    acc[0] = static_cast<ZV_U32>(sum >> 32);
    acc[1] = static_cast<ZV_U32>(sum);
}

} // namespace

extern "C" {

ZVI_xgi_image *ZVI_HwXgiImage(const ZVI_enet_port_record *record)
{
    return record ? static_cast<ZVI_xgi_image *>(record->xgi) : nullptr;
}

// Prepares the port in memory only; no register is written here. The start values wait in the
// image for three later steps: the port commit, the device commit and the final update each write
// their own share of them.
ZV_status ZVI_HwXgiPortCreate(ZV_U32, ZV_U32, const ZV_port_enet *config, ZVI_enet_port_record *record)
{
    const zvi::Site site = ZVI_SITE;
    if (!record || !config)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (record->head.flow_mode == 0)
        return zvi::raise(site, ZV_ERR_ENET_BAD_FLOWMODE);
    if ((config->interface_mode & ZV_ENET_INTERFACE_MODE_MASK) != ZVI_XGI_INTERFACE_MODE)
        return zvi::raise(site, ZV_ERR_ENET_BAD_INTERFACE_MODE);
    record->interface_mode = ZVI_XGI_INTERFACE_MODE;
    if (record->iw_bkgnd == 1)
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    ZVI_HwEnetPortTodModeSet(record);
    // An image left from an earlier create is reused, so creating again on the same record neither
    // leaks nor allocates twice.
    if (!record->xgi) {
        record->xgi = ZVI_dirty_malloc(sizeof(ZVI_xgi_image));
        if (!record->xgi)
            return zvi::raise(site, ZV_ERR_ZDRV);
    }
    ZVI_xgi_image &image = *ZVI_HwXgiImage(record);
    // Needed for a new and a reused image alike: the registers not set below must start at 0, and
    // so must the statistics totals kept in the same structure.
    std::memset(&image, 0, sizeof image);
    xin<xr::TxMode>(image) = record->g999 ? 0x15u : 0x105u;
    // Remembers whether the transmit mode word above starts with pause on (0x105 has bit 8 set,
    // 0x15 has not). The word alone cannot keep this, because a receive timestamp source
    // overwrites the same bit.
    image.pause = record->g999 ? 0u : 1u;
    xin<xr::Ud1>(image) = 0x808010u;
    xin<xr::Mpem>(image) = 0x400u;
    xin<xr::Mtcfg>(image) = kXgiMtcfgCreate;
    xin<xr::Mtpq>(image) = 0xFFFFu;
    xin<xr::Mrcfg>(image) = 0x381u;
    xin<xr::Msctrl>(image) = 0x14u;
    // These entries are matched by position, so their order must follow the member order of
    // ZVI_hw_port_ops.
    record->hw = ZVI_hw_port_ops{ZVI_HwXgiPortModify,   ZVI_HwXgiPortCommit,    ZVI_HwXgiDeviceCreate,
                                 ZVI_HwXgiDeviceEnable, ZVI_HwXgiDeviceDisable, ZVI_HwXgiDeviceCommit};
    return ZV_OK;
}

ZV_status ZVI_HwXgiPortModify(ZV_U32, ZV_U32, ZVI_enet_port_record *, ZV_U32, const ZV_port_enet *)
{
    // An XGI port takes its settings at create; every later modify is refused.
    return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
}

// Writes only the registers that belong to the port. A pause quanta value left in the image by
// ZVI_HwXgiTxPause reaches the hardware here. Ud1 goes out as the image has it, without the
// timestamp bits that the device commit sets directly in the register, so a device commit has to
// follow for those to hold.
ZV_status ZVI_HwXgiPortCommit(ZV_U32, uintptr_t window, ZVI_enet_port_record *record, ZV_U32 index, ZV_U32)
{
    ZVI_xgi_image *image = ZVI_HwXgiImage(record);
    if (!image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The index counts from the first Ethernet port, while xgi_block expects the full port
    // identifier.
    const uintptr_t block = xgi_block(window, index + ZVI_PORT_ENET_FIRST);
    xput<xr::Ud1>(block, *image);
    xput<xr::Ud2>(block, *image);
    xput<xr::Mtpq>(block, *image);
    xput<xr::Msctrl>(block, *image);
    xput<xr::Mmctrl>(block, *image);
    return ZV_OK;
}

ZV_status ZVI_HwXgiDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config, ZVI_device_record *device,
                                ZVI_enet_port_record *record, ZVI_resource_table *)
{
    const zvi::Site site = ZVI_SITE;
    if (!config || !device || !ZVI_HwXgiImage(record))
        return zvi::raise(site, ZV_ERR_ZDRV);
    // An XGI port carries a single device, so only PHY 0 exists.
    if (number != 0)
        return zvi::raise(site, ZV_ERR_ENET_BAD_PHY_NUMBER);
    if (config->operating_speed != ZV_ENET_SPEED_DEFAULT)
        return zvi::raise(site, ZV_ERR_ENET_OPERATING_SPEED);
    ZVI_enet_device_record *e = zvi::device_record<ZVI_enet_device_record>(device);
    // The device borrows the port's image and does not own it. Changes made through either are
    // seen by both.
    e->enet.image = ZVI_HwXgiImage(record)->reg;
    e->enet.hw_created = 1;
    e->enet.phy_index = 0;
    // Enable and disable test this bit and refuse a port on which it is clear.
    record->phys_in_use |= 1u;
    // Both statistics options start at 0, but the device commit accepts only 1 in both, so they
    // have to be set between create and commit.
    device->l2pi_tx_status = 0;
    e->enet.rx_stats_option = 0;
    // In hierarchical flow mode the maximum SDU is also registered with the PSU. A failure there
    // is returned after the device and port records have already been filled in.
    if (device->flow_mode == ZV_ENET_FLOWMODE_HIERARCHICAL)
        return ZVI_PsuMaxSduRegister(zvi::handle_chip(port), e->enet.max_sdu);
    return ZV_OK;
}

// Merges the device's settings into the port's image and then writes the registers the device
// governs. Every check that can fail comes before the first change, so a refused commit leaves the
// image, the PTP words and the hardware as they were.
ZV_status ZVI_HwXgiDeviceCommit(ZV_U32 chip, ZVI_device_record *device, ZV_U32, ZV_U32)
{
    const zvi::Site site = ZVI_SITE;
    if (!device)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 port = zvi::handle_index(device->port);
    ZVI_enet_port_record *record = xgi_port_record(chip, port);
    const uintptr_t window = xgi_window(chip);
    if (!record || window == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_xgi_image &image = *ZVI_HwXgiImage(record);
    const ZVI_enet_device &e = zvi::device_record<ZVI_enet_device_record>(device)->enet;
    const uintptr_t block = xgi_block(window, port);
    /* Invariant 2: the modes first. The statistics modes are the device's
       transmit- and receive-statistics options. */
    const ZV_U8 first_mode = device->l2pi_tx_status, second_mode = e.rx_stats_option;
    if (first_mode != 1)
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    if (second_mode != first_mode)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    if (e.duplex != 0)
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    ZV_U32 ptp = 0;
    // Types 12 and 13 are the ones that need the PTP module; the other types leave the port's PTP
    // words untouched.
    if (e.tx_ts_type == 12 || e.tx_ts_type == 13) {
        if (!zvi::find<zvi::slot::Ptp>(chip))
            return zvi::raise(site, ZV_ERR_ZDRV);
        // Bit 30 and the low 16 bits are kept, bit 31 is set and the FIFO number goes in from bit
        // 16. An old word of 0x00001234 with FIFO 3 becomes 0x80031234.
        record->ptp_word = (record->ptp_word & 0x4000FFFFu) | 0x80000000u | ZV_U32{e.ptp_fifo} << 16;
        // Both addresses are stored relative to the chip's window, not as host addresses.
        record->ptp_ts_reg = static_cast<ZV_U32>(block + kXgiPtpRegister - window);
        record->ptp_fs_reg = static_cast<ZV_U32>(block - window);
        ptp = xr::TxMode::pack(xr::TxMode::ptp(1));
    }
    /* Every field the device owns is replaced, not OR-ed in: a commit after
       a modify must be able to turn timestamps off and never merges two
       source codes. Bits 9-7 are the receive source; bit 8 among them is
       the port's pause enable while the source is 0. */
    const ZV_U32 rx_source = e.rx_ts_type & 7u;
    ZV_U32 tx_mode = xr::TxMode::put(xin<xr::TxMode>(image), xr::TxMode::device_on(1),
                                     xr::TxMode::tx_ts_source(e.tx_ts_type & 7u), xr::TxMode::ptp(ptp != 0),
                                     xr::TxMode::device_mode(zvi::device_record<ZVI_enet_device_record>(device)->long_packet_10g & 7u), xr::TxMode::rx_ts_source(rx_source));
    // Writing source 0 above has just cleared bits 9-7 and the pause enable with them, so it is
    // put back from the remembered flag. With any other source bit 8 belongs to the source code
    // and must be left alone.
    if (rx_source == 0 && image.pause)
        tx_mode = xr::TxMode::put(tx_mode, xr::TxMode::pause(1));
    xin<xr::TxMode>(image) = tx_mode;
    xin<xr::RxMode>(image) = xr::RxMode::put(xin<xr::RxMode>(image), xr::RxMode::ts_enable(e.ts_enable & 1u));
    xin<xr::Mtcfg>(image) = kXgiMtcfgCreate | e.mac_option; /* the port's bits and the device's byte */
    /* The four filter bits follow the device's filters as they are now: a
       filter turned off and on again gives the register a fresh device's
       value, so bit 0 is set again once all three are non-zero. */
    const bool all = e.filter[0] && e.filter[1] && e.filter[2];
    // Filter 0 has the opposite sense to the others: its bit is set when the filter is zero, while
    // those of filters 1 and 2 are set when they are non-zero.
    xin<xr::Mrcfg>(image) = xr::Mrcfg::put(xin<xr::Mrcfg>(image), xr::Mrcfg::all_filters(all),
                                           xr::Mrcfg::no_filter0(e.filter[0] == 0), xr::Mrcfg::filter1(e.filter[1] != 0),
                                           xr::Mrcfg::filter2(e.filter[2] != 0));
    xin<xr::Mhb>(image) = xin<xr::Mht>(image) = kXgiMhValue;
    // The first address byte goes into the lowest bits. Address 02:11:22:33:44:55 gives 0x33221102
    // here and 0x5544 in the next register.
    xin<xr::Memb1>(image) = ZV_U32{e.mac[0]} | ZV_U32{e.mac[1]} << 8 | ZV_U32{e.mac[2]} << 16 | ZV_U32{e.mac[3]} << 24;
    xin<xr::Memt1>(image) = ZV_U32{e.mac[4]} | ZV_U32{e.mac[5]} << 8;
    xput<xr::TxMode>(block, image);
    xput<xr::RxMode>(block, image);
    // Mtctrl and Mrctrl go out with the enable bits last set by xgi_switch, so committing again
    // does not stop a running direction.
    xput<xr::Mtctrl>(block, image);
    xput<xr::Mtcfg>(block, image);
    xput<xr::Mrctrl>(block, image);
    xput<xr::Mrcfg>(block, image);
    xput<xr::Memb1>(block, image);
    xput<xr::Memt1>(block, image);
    xput<xr::Mhb>(block, image);
    xput<xr::Mht>(block, image);
    // The checks above leave second_mode at 1, so this holds exactly when receive timestamps are
    // enabled with the value 1. The register is read, changed and written back, and the image of
    // Ud1 stays as it was.
    if (e.ts_enable == second_mode) {
        ZV_U32 ud1 = xr::Ud1::read(block);
        ZVI_HwXgiRxTimestampUD1Set(&ud1, e.rx_ts_type);
        xr::Ud1::write(block, ud1);
    }
    return ZV_OK;
}

} // extern "C"

namespace {

// Shared body of enable and disable. The new state is recorded in the image before it is written,
// so that later commits repeat it. A direction other than transmit, receive or both changes
// nothing and still returns ZV_OK.
template <bool Enable> ZV_status xgi_switch(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 direction)
{
    const XgiDevice d = xgi_device(chip, entry);
    if (!d.record || !d.port)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!(d.port->phys_in_use & 1u))
        return ZVI_ERROR(ZV_ERR_DEVICE_NOT_CREATED);
    // Only enabling informs the channel service, and it does so before any register is touched; a
    // failure leaves both directions as they were.
    if (Enable)
        if (ZV_status s = zvi::module_call<&ZVI_channel_service_ops::l2pi_tx_status_set>(
                ZV_status{ZV_OK}, d.record, ZV_U32{d.record->if_mode}, ZV_U32{d.record->if_mode2},
                ZV_U32{d.record->l2pi_tx_status}, ZV_U32{0});
            ZV_ERROR_P(s))
            return s;
    const uintptr_t window = xgi_window(chip);
    if (window == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_xgi_image &image = *ZVI_HwXgiImage(d.port);
    const uintptr_t block = xgi_block(window, zvi::handle_index(d.record->port));
    const ZV_U32 bit = Enable ? 1u : 0u;
    if (direction == ZV_DIRECTION_TX || direction == ZV_DIRECTION_BOTH) {
        xin<xr::Mtctrl>(image) = xr::Mtctrl::put(xin<xr::Mtctrl>(image), xr::Mtctrl::enable(bit));
        xput<xr::Mtctrl>(block, image);
    }
    if (direction == ZV_DIRECTION_RX || direction == ZV_DIRECTION_BOTH) {
        xin<xr::Mrctrl>(image) = xr::Mrctrl::put(xin<xr::Mrctrl>(image), xr::Mrctrl::enable(bit));
        xput<xr::Mrctrl>(block, image);
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_HwXgiDeviceEnable(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 direction)
{
    return xgi_switch<true>(chip, entry, direction);
}

ZV_status ZVI_HwXgiDeviceDisable(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 direction)
{
    return xgi_switch<false>(chip, entry, direction);
}

// Takes the handle of the port or of a device on it. The change goes to the hardware at once,
// without waiting for a commit.
ZV_status ZVI_HwXgiEnablePause(ZV_handle port, ZV_U8 enable)
{
    ZVI_enet_port_record *r = xgi_port_of_handle(port);
    const uintptr_t window = xgi_window(zvi::handle_chip(port));
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (window == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_xgi_image &image = *ZVI_HwXgiImage(r);
    // The pause bits are cleared whatever the argument is; only the value 1 sets pause again, so 2
    // counts as off.
    ZV_U32 v = xr::TxMode::put(xin<xr::TxMode>(image), xr::TxMode::pause_bits(0));
    if (enable == 1) {
        v = xr::TxMode::put(v, xr::TxMode::pause(1));
        image.pause = 1;
    }
    xin<xr::TxMode>(image) = v;
    xput<xr::TxMode>(xgi_block(window, xgi_id_of(zvi::handle_chip(port), r)), image);
    return ZV_OK;
}

// Sends a pause request now, but only stores the new quanta. Just the low 16 bits of the value are
// kept: 0x12345 is stored as 0x2345.
ZV_status ZVI_HwXgiTxPause(ZV_handle port, ZV_U32 value)
{
    ZVI_enet_port_record *r = xgi_port_of_handle(port);
    const uintptr_t window = xgi_window(zvi::handle_chip(port));
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (window == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_xgi_image &image = *ZVI_HwXgiImage(r);
    /* The quanta stay xin the image until the next port commit. */
    xin<xr::Mtpq>(image) = value & 0xFFFFu;
    // The send bit is a one-time request, so the image keeps it at 0 and only the word written to
    // the register carries 1. Were it left in the image, each later commit or enable would request
    // another pause.
    xin<xr::Mtctrl>(image) = xr::Mtctrl::put(xin<xr::Mtctrl>(image), xr::Mtctrl::send_pause(0));
    xr::Mtctrl::write(xgi_block(window, xgi_id_of(zvi::handle_chip(port), r)), xr::Mtctrl::put(xin<xr::Mtctrl>(image), xr::Mtctrl::send_pause(1)));
    return ZV_OK;
}

// Adds the current counter readings to the port's 64-bit totals and copies the totals out. The
// caller's record must hold two words for each of the ZVI_XGI_COUNTERS counters. The caller also
// supplies the window, which is not checked here.
ZV_status ZVI_HwXgiStatistics(ZV_handle device, uintptr_t window, ZV_U32 port, void *record)
{
    const ZV_U32 chip = zvi::handle_chip(device);
    const ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, zvi::handle_index(device));
    ZVI_enet_port_record *r = xgi_port_record(chip, port);
    if (!e || !(e->state & 1u) || !r)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    if (!record)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    ZVI_xgi_image &image = *ZVI_HwXgiImage(r);
    const uintptr_t block = xgi_block(window, port);
    // The read mode must be in the register before the first counter is read, and the clear bit
    // must be out of it.
    xin<xr::Msctrl>(image) = (xin<xr::Msctrl>(image) & ~xr::Msctrl::pack(xr::Msctrl::clear(1))) | xr::Msctrl::pack(xr::Msctrl::read_mode(3));
    xput<xr::Msctrl>(block, image);
    auto *out = static_cast<ZV_U32 *>(record);
    for (ZV_U32 k = 0; k < ZVI_XGI_COUNTERS; k++) {
        const ZV_U32 c = kXgiCounters[k] & ~kXgiPair;
        ZV_U64 v = xr::Counter::read(block, c);
        // A pair has its high half in the following word. Entry 1 reads words 2 and 3, at offsets
        // 0x178 and 0x17C; a low word of 5 and a high word of 1 give 0x100000005.
        if (kXgiCounters[k] & kXgiPair)
            v |= ZV_U64{xr::Counter::read(block, c + 1)} << 32;
        xgi_add64(image.acc[k], v);
        // High word first, two words to a counter: counter 2 lands in words 4 and 5.
        out[2 * k] = image.acc[k][0];
        out[2 * k + 1] = image.acc[k][1];
    }
    return ZV_OK;
}

// Sets the control bits in the register and then zeroes the totals held in memory. The record is
// optional here, but when given it must have room for ZVI_XGI_ACCUMULATORS pairs, since that is
// the length cleared.
ZV_status ZVI_HwXgiStatisticsReset(ZV_handle device, uintptr_t window, ZV_U32 port, void *record)
{
    const ZV_U32 chip = zvi::handle_chip(device);
    const ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, zvi::handle_index(device));
    ZVI_enet_port_record *r = xgi_port_record(chip, port);
    if (!e || !(e->state & 1u) || !r)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    ZVI_xgi_image &image = *ZVI_HwXgiImage(r);
    xin<xr::Msctrl>(image) |= 0x14u;
    xput<xr::Msctrl>(xgi_block(window, port), image);
    std::memset(image.acc, 0, sizeof image.acc);
    if (record)
        std::memset(record, 0, 2 * sizeof(ZV_U32) * ZVI_XGI_ACCUMULATORS);
    return ZV_OK;
}

// Builds the Mpem word, which depends on both ports, and writes it to the first port's block
// whichever record is passed in. Without the multi-class module the word goes out as the image has
// it.
ZV_status ZVI_HwXgiPortFinalUpdate(ZV_U32 chip, uintptr_t window, ZVI_enet_port_record *record, ZV_U32)
{
    ZVI_xgi_image *image = ZVI_HwXgiImage(record);
    if (!image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (zvi::find<zvi::slot::EnetMultiClass>(chip)) {
        const ZVI_enet_port_record *p36 = zvi::enet::port_record(chip, ZVI_PORT_XGI_FIRST);
        const ZVI_enet_port_record *p37 = zvi::enet::port_record(chip, ZVI_PORT_XGI_LAST);
        const ZVI_enet_class_port *b36 = p36 ? p36->classes : nullptr, *b37 = p37 ? p37->classes : nullptr;
        // This value stands when neither port has classes. With bounds 0x40 on the first port and
        // 0x80 on the last, x is 0x20800040; with only the last it is 0x28800000, and with only
        // the first it is 0x40.
        ZV_U32 x = 0x10000000u;
        if (b36 && b37)
            x = b36->strict_bound | b37->strict_bound << 16 | 0x20000000u;
        else if (b36)
            x = b36->strict_bound;
        else if (b37)
            x = b37->strict_bound << 16 | 0x28000000u;
        // Only bit 24 and bits 15-8 survive from the old word, so bounds from an earlier commit
        // are replaced, not merged. The start value 0x400 lies in the kept part: with x at
        // 0x20800040 the result is 0x20800440.
        xin<xr::Mpem>(*image) = (xin<xr::Mpem>(*image) & 0x0100FF00u) | x;
    }
    xput<xr::Mpem>(xgi_block(window, ZVI_PORT_XGI_FIRST), *image);
    return ZV_OK;
}

// Runs the final update for each XGI port that has an image and skips the others. Both passes
// write the same register, so with two ports the word from the last port's image is the one that
// remains.
ZV_status ZVI_HwXgiCommitFinal(ZV_U32 chip)
{
    const uintptr_t window = xgi_window(chip);
    if (window == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 id = ZVI_PORT_XGI_FIRST; id <= ZVI_PORT_XGI_LAST; id++)
        if (ZVI_enet_port_record *r = xgi_port_record(chip, id))
            if (ZV_status s = ZVI_HwXgiPortFinalUpdate(chip, window, r, id - ZVI_PORT_XGI_FIRST); ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

ZV_status ZVI_HwTimestampSourceXGIReMap(ZV_U8 *code)
{
    // The table's entries are single bytes, so its size is also its number of codes. Code 7 and
    // above are refused and left unchanged. The mapping is done in place and must be applied just
    // once: code 1 becomes 2, and a second pass would make it 3.
    if (!code || *code >= sizeof kXgiRemap)
        return ZVI_ERROR(ZV_ERR_TS_INVALID_TYPE);
    *code = kXgiRemap[*code];
    return ZV_OK;
}

ZV_U32 ZVI_HwXgiTaBaseGet(void) { return ZVI_XGI_TA_BASE; }
ZV_U32 ZVI_HwXgiDiscardShortFrame(void) { return 1; }

// This and the following helpers work on a word the caller holds and touch neither image nor
// register. Setting a receive source replaces bits 9-7, and so also removes a pause enable held in
// bit 8.
void ZVI_HwXgiRxTimestampSourceSet(ZV_U32 *w, ZV_U8 code) { *w = xr::TxMode::put(*w, xr::TxMode::rx_ts_source(code & 7u)); }
// The shift must match the field that the setter writes. Because pause shares these bits, a word
// with source 0 and pause on, such as 0x105, reads back as 2.
ZV_U8 ZVI_HwXgiRxTimestampSourceGet(ZV_U32 w) { return static_cast<ZV_U8>((w >> 7) & 7u); }
void ZVI_HwXgiTxTimestampSourceSet(ZV_U32 *w, ZV_U8 code) { *w = xr::TxMode::put(*w, xr::TxMode::tx_ts_source(code & 7u)); }
// Only three bits are stored, so a type of 12 that was set comes back as 4.
ZV_U8 ZVI_HwXgiTxTimestampSourceGet(ZV_U32 w) { return static_cast<ZV_U8>((w >> 12) & 7u); }
void ZVI_HwXgiRxTimestampEnableSet(ZV_U32 *w, ZV_U8 enable) { *w = xr::RxMode::put(*w, xr::RxMode::ts_enable(enable & 1u)); }
ZV_U8 ZVI_HwXgiRxTimestampEnableGet(ZV_U32 w) { return static_cast<ZV_U8>(w & 1u); }
// The first bit is always set; the second is cleared for sources 2 and 3 and set for every other.
// The source is compared unmasked, so 10 is not treated as 2.
void ZVI_HwXgiRxTimestampUD1Set(ZV_U32 *ud1, ZV_U8 rx_source)
{
    *ud1 = xr::Ud1::put(*ud1, xr::Ud1::ts_a(1), xr::Ud1::ts_b(rx_source == 2 || rx_source == 3 ? 0 : 1));
}

} // extern "C"
