/*
 * Zelwire MAC hardware: devices (create, commit, enable, disable, the
 * transmit rate limiter, G.999 and duplicate-state settings) and the
 * constants and empty hooks of this chip.
 *
 * A device sits on one PHY p of its port's block; its registers ifm, mac1,
 * mac2, ifc, sa0 and sa1 of PHY p are composed in the port's image (which
 * the device points to) and written at device commit.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include <cinttypes>
#include <cstdio>

#include "core/system/zvi_services.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_zelwire_detail.h"
#include "hardware/zelvane3/zvi_hw_zelwire_tables.h"

using namespace zvi::zelwire;

// Drives one PHY per device through a host image shared with its port: settings are composed there
// and then copied to the chip. The create claims the PHY, stores the image pointer and the
// interface rate, and ORs in start values; it writes no register. The commit composes the whole
// device and writes it, and on a modify it first reads the chip back. Enable and disable work on
// the chip's current mac1, and enable also brings the rate-limit factor in ifm up to date. The
// G.999 and duplicate-state calls change the image alone, so a later write has to carry their
// values to the chip.
static_assert(Ifm::rate_limit.fits(kRateLimitFactorMax) && !Ifm::rate_limit.fits(kRateLimitFactorMax + 1),
              "the largest rate-limit factor fills ifm's field");

namespace {

// The create ORs these in, so they come out exact only where the image words start clear. The two
// mac2 values differ in bits 1 and 2 alone: 0x7025 has bit 2, 0x7023 has bit 1.
constexpr ZV_U32 kIfmCreate = 0x18C, kMac2Create = 0x7025, kMac2CreateOption = 0x7023;
constexpr ZV_U32 kPortTxEnabled = 0x80, kPortRxEnabled = 0x40; /* the port entry's flags */
constexpr ZV_U32 kDuplicateHold = 0x10000;                     /* word 36 bit 16 while zwc1 bit 1 changes */
// Used less 32 as a mac1 index: 36 - 32 = 4, the mac1 word of PHY 4, which is the first PHY of the
// odd port.
constexpr ZV_U32 kDuplicateWord = 36;
// Bits 14 and 12, the two that ZVI_HwZelwireRxTimestampZWC2Set composes.
constexpr ZV_U32 kZwc2TsMask = 0x5000;

// Enable and disable test this themselves; the other entries here rest on their caller holding the
// lock.
bool zelwire_device_lock_held() { return ZVI_RegistryLockHeldByCaller(); }

// Gives 0 without raising an error when the chip has no context. The commit calls it only after
// block_of has succeeded for the same chip.
uintptr_t window_of(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c ? c.window() : 0;
}

/* The Ethernet part of a device's record: every device of this MAC is an Ethernet device. */
ZVI_enet_device *enet(ZVI_device_record *d) { return &zvi::device_record<ZVI_enet_device_record>(d)->enet; }
const ZVI_enet_device *enet(const ZVI_device_record *d) { return &zvi::device_record<ZVI_enet_device_record>(d)->enet; }

// For these two values compose leaves the mac1 flow field at zero; other values go into the field
// as they are.
bool is_flow_off(ZV_U8 v) { return v == 2 || v == 3; }

/* The device's PHY in its block (errors under the name the create reports). */
ZV_status ZVI_PhyIndexGet(ZV_U32 port, ZV_U32 number, const ZVI_enet_port_record *record, ZV_U32 *phy)
{
    // Device numbers count from 0 on each port, while PHYs count across the block. Port 23, number
    // 5: 23 - 20 = 3 is odd, 5 is below 8, so the PHY is 5 + 4 = 9. On port 22 the same number is
    // refused, as an even port ends at 3.
    const bool odd = ((port - ZVI_PORT_ENET_FIRST) & 1) != 0;
    if (number >= (odd ? 8u : 4u))
        return ZVI_ERROR(ZV_ERR_ENET_BAD_PHY_NUMBER);
    const ZV_U32 p = odd ? number + 4 : number;
    // The mask is indexed by the block's PHY, not by the device number. The range test comes first
    // so that the shift stays within the mask.
    if (p >= ZVI_ZELWIRE_PHYS || !((record->available_phys >> p) & 1u))
        return ZVI_ERROR(ZV_ERR_ENET_BAD_PHY_NUMBER);
    *phy = p;
    return ZV_OK;
}

ZV_status ZVI_HwInterfaceRateGet(ZV_U32 mode, ZV_U32 speed, ZV_U32 *rate)
{
    // The mode is checked against kModes before the lookup, so an unknown mode ends as rate 0 and
    // takes the same error as a mode and speed that have no rate.
    const ZV_U32 r = mode < kModes ? interface_rate(mode, speed) : 0;
    if (r == 0)
        return ZVI_ERROR(ZV_ERR_ENET_BAD_INTERFACE_MODE);
    *rate = r;
    return ZV_OK;
}

/* The port record and entry of a device (NULL when absent). */
struct PortOf {
    // Needed for its state word, which holds the port's receive and transmit enabled flags.
    ZVI_registry_resource_entry *entry;
    ZVI_enet_port_record *record;
};
// Reaches the port through the handle kept in the device record. No error is raised here, so
// callers must test the record, and its image, before use.
PortOf port_of(ZV_U32 chip, const ZVI_device_record *d)
{
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, zvi::handle_index(d->port));
    return {e, zvi::entry_record<zvi::slot::EnetPort>(e)};
}

/* mac1 / mac2 / ifm / ifc / sa0 / sa1 of the device in the image. */
ZV_status compose(ZVI_zelwire_image &image, const ZVI_enet_device *d, const ZVI_enet_port_record *port, ZV_U32 p)
{
    /* The whole option field is replaced: a modify back to a smaller byte
       must not leave the old byte's bits set. */
    ZV_U32 mac1 = Mac1::put(in<Mac1>(image, p), Mac1::rx_flow(0), Mac1::tx_flow(0), Mac1::option(d->mac_option));
    if (!is_flow_off(d->rx_flow_control))
        mac1 = Mac1::put(mac1, Mac1::rx_flow(d->rx_flow_control));
    if (!is_flow_off(d->tx_flow_control))
        mac1 = Mac1::put(mac1, Mac1::tx_flow(d->tx_flow_control));
    // Only the flow and option fields were replaced. The enable bits carry over, so a modify of a
    // running device does not stop it.
    in<Mac1>(image, p) = mac1;
    in<Mac2>(image, p) = Mac2::put(in<Mac2>(image, p), Mac2::duplex(d->duplex));
    // The filter bits are inverted: a filter byte of 0 sets the matching no_filter bit, any other
    // value clears it.
    in<Ifm>(image, p) = Ifm::put(in<Ifm>(image, p), Ifm::no_filter1(d->filter[1] == 0),
                                 Ifm::no_filter2(d->filter[2] == 0), Ifm::no_filter0(d->filter[0] == 0),
                                 Ifm::option5(d->if_option5), Ifm::ts_enable(d->ts_enable));
    const ZV_U32 mode = port->interface_mode;
    // Modes other than 1 always get speed bit 1. On mode 1 the device decides: speed 2 gives 1 and
    // speed 1 gives 0.
    ZV_U32 speed = 1;
    if (mode == 1) {
        // A refusal comes after mac1, mac2 and ifm of the image have changed; the commit then
        // returns before it writes any register.
        if (d->speed != 1 && d->speed != 2)
            return ZVI_ERROR(ZV_ERR_ENET_OPERATING_SPEED);
        speed = d->speed == 2;
    }
    in<Ifc>(image, p) = Ifc::put(in<Ifc>(image, p), Ifc::speed(speed),
                                 Ifc::no_option((mode == 4 || mode == 5) && d->mac_option == 0));
    // The address is stored with its last byte highest. 02:11:22:33:44:55 gives sa0 = 0x55443322
    // and sa1 = 0x11020000. The casts keep a byte of 0x80 or more from being shifted into the sign
    // bit of an int.
    in<Sa0>(image, p) = (ZV_U32)d->mac[5] << 24 | (ZV_U32)d->mac[4] << 16 | (ZV_U32)d->mac[3] << 8 | d->mac[2];
    in<Sa1>(image, p) = (ZV_U32)d->mac[1] << 24 | (ZV_U32)d->mac[0] << 16;
    return ZV_OK;
}

/* A register of the image to the chip when the chip holds another value. */
template <class W> void write_if_changed(uintptr_t block, const ZVI_zelwire_image &image, ZV_U32 i)
{
    // Compares with a fresh read of the chip, not with an earlier image, so a register that
    // already holds the value sees no write.
    if (chip_value<W>(block, i) != in<W>(image, i))
        to_chip<W>(block, image, i);
}

/* What a device enable or disable direction names: 1 transmit, 0 receive,
   any other value both; the port sides it needs enabled and its mac1 bits. */
struct DirectionBits {
    ZV_U32 port_flags;
    ZV_U32 mac1;
};
// Direction 1 needs port flag 0x80 and gives mac1 0x1; direction 0 needs 0x40 and gives 0x4;
// direction 2 needs 0xC0 and gives 0x5. Enable and disable share this table, so they set and clear
// the same bits.
constexpr DirectionBits direction_bits(ZV_U32 direction)
{
    if (direction == 1)
        return {kPortTxEnabled, Mac1::pack(Mac1::tx_enable(1))};
    if (direction == 0)
        return {kPortRxEnabled, Mac1::pack(Mac1::rx_enable(1))};
    return {kPortRxEnabled | kPortTxEnabled, Mac1::pack(Mac1::tx_enable(1), Mac1::rx_enable(1))};
}

} // namespace

extern "C" {

// The checks come before the PHY is marked in use, so a refused device does not claim it.
ZV_status ZVI_HwEnetDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                 ZVI_device_record *device, ZVI_enet_port_record *record, ZVI_resource_table *table)
{
    (void)table;
    ZVI_enet_device *d = enet(device);
    const ZV_U32 id = zvi::handle_index(port);
    ZV_U32 p = 0, rate = 0;
    if (ZV_status s = ZVI_PhyIndexGet(id, number, record, &p); ZV_ERROR_P(s))
        return s;
    // Borrowed from the port record, which owns the image. ZVI_HwEnetUpdateDuplicateState later
    // reaches the image through this pointer without looking up the port.
    d->image = record->image;
    if (ZV_status s = ZVI_HwInterfaceRateGet(record->interface_mode, config->operating_speed, &rate); ZV_ERROR_P(s))
        return s;
    // The limit is a 64-bit rate in two words, and both words at kNoLimit skip the check.
    // Otherwise the high word must be 0 and the low word at most the interface rate in bits per
    // second: a rate of 1000 allows up to 1,000,000,000. The product needs 64 bits, since a rate
    // of 10000 already gives 10,000,000,000.
    const bool unlimited = config->max_tx_rate_high == kNoLimit && config->max_tx_rate_low == kNoLimit;
    if (!unlimited && (config->max_tx_rate_high != 0 || (ZV_U64)config->max_tx_rate_low > (ZV_U64)rate * 1000000u))
        return ZVI_ERROR(ZV_ERR_ENET_HIGH_TX_BIT_RATE);
    ZVI_zelwire_image &image = image_of(record);
    in<Ifm>(image, p) |= kIfmCreate;
    d->if_rate = rate;
    in<Mac2>(image, p) |= record->interface_option == 1 ? kMac2CreateOption : kMac2Create;
    d->hw_created = 1;
    d->phy_index = p;
    // ZVI_HwEnetDeviceEnable refuses a PHY whose bit is not set here.
    record->phys_in_use |= 1u << p;
    device->l2pi_tx_status = 0;
    d->rx_stats_option = 0;
    return ZV_OK;
}

ZV_status ZVI_HwEnetDeviceCommit(ZV_U32 chip, ZVI_device_record *device, ZV_U32 index, ZV_U32 modify)
{
    (void)index;
    if (!device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_enet_device *d = enet(device);
    ZVI_enet_port_record *port = port_of(chip, device).record;
    if (!port || !port->image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 mode = port->interface_mode;
    const bool any_duplex = mode == 1 || mode == 4 || mode == 5 || mode == 10 || mode == 11;
    // Tested before anything is composed, so a refusal leaves both image and chip as they were.
    if (!any_duplex && d->duplex == 0)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    const auto block_r = block_of(ZVI_SITE, chip, zvi::handle_index(device->port));
    if (!block_r)
        return block_r.status();
    const uintptr_t block = *block_r;
    const ZV_U32 p = d->phy_index, g = port->group & 1;
    ZVI_zelwire_image &image = image_of(port);

    // A modify starts from what the chip holds, so bits that compose does not replace, such as the
    // enables and the rate-limit factor, are kept. sa0 and sa1 need no read because compose
    // rebuilds them whole. A first commit relies on the image alone.
    if (modify == 1) {
        from_chip<Mac1>(block, image, p);
        from_chip<Mac2>(block, image, p);
        from_chip<Ifc>(block, image, p);
        from_chip<Ifm>(block, image, p);
        from_chip<Gfs>(block, image, g);
        from_chip<Gp>(block, image, g);
    }
    if (ZV_status s = compose(image, d, port, p); ZV_ERROR_P(s))
        return s;

    ZV_U32 ts_on = 0;
    if (d->rx_ts_type == 12 || d->rx_ts_type == 13) {
        /* Receive time stamps go to the PTP FIFO of the port's entry. */
        if (const auto ptp = zvi::get<zvi::slot::Ptp>(ZVI_SITE, chip); !ptp)
            return ptp.status();
        // The offset of the block inside the register window: port 23 is in block 1, so 0x14000 +
        // 0x2000 = 0x16000. The PTP fields of the port hold such offsets, not mapped addresses.
        const ZV_U32 group_offset = block - window_of(chip);
        port->ptp_ts_reg = group_offset + kTimestamp + kTimestampStride * g;
        port->ptp_fs_reg = group_offset + Gfs::at(g);
        // Bits 0-15 and bit 30 are kept, the FIFO number goes in from bit 16 and bit 31 is set.
        // FIFO 3 on a zero word gives 0x80030000.
        port->ptp_word = (port->ptp_word & 0x4000FFFFu) | (ZV_U32)d->ptp_fifo << 16 | 0x80000000u;
        ts_on = 1;
    }
    in<Gp>(image, g) = Gp::put(in<Gp>(image, g), Gp::tx_ts_type(d->tx_ts_type));
    // Bits 10, 11, 12 and 14 are replaced. Types 12 and 13 lose their bit 3 in the mask and become
    // 4 and 5; ts_on is what tells them from the plain types 4 and 5. gfs and gp belong to the
    // group, so the device committed last decides for all PHYs of its port.
    in<Gfs>(image, g) =
        (in<Gfs>(image, g) & ~0x5C00u) | Gfs::pack(Gfs::ts_on(ts_on), Gfs::rx_ts_type(d->rx_ts_type & 7u));

    // zwc1 serves the whole block, and only the device on PHY 0 brings its duplicate bit to the
    // chip.
    if (p == 0) {
        const ZV_U32 chip_zwc1 = Zwc1::read(block);
        if (Zwc1::duplicate.get(chip_zwc1) != Zwc1::duplicate.get(in<Zwc1>(image))) {
            // The hold bit goes into the mac1 word of PHY 4 for the length of the change, and the
            // saved value is put back afterwards so that PHY's settings survive.
            const ZV_U32 saved = Mac1::read(block, kDuplicateWord - 32);
            Mac1::write(block, kDuplicateWord - 32, saved | kDuplicateHold);
            // Takes over the other bits set on the chip, since zwc1 is written as a whole word and
            // would otherwise lose them. The duplicate bit is masked out so that the image's new
            // value stands.
            in<Zwc1>(image) |= chip_zwc1 & ~Zwc1::duplicate.mask();
            // The pulse bit is added to the written value only. The image stays without it, so the
            // last write of zwc1 below ends the pulse.
            Zwc1::write(block, Zwc1::put(in<Zwc1>(image), Zwc1::duplicate_pulse(1)));
            Mac1::write(block, kDuplicateWord - 32, saved);
            to_chip<Zwc1>(block, image);
        }
    }

    if (modify == 1) {
        write_if_changed<Ifm>(block, image, p);
        write_if_changed<Mac1>(block, image, p);
        write_if_changed<Mac2>(block, image, p);
        write_if_changed<Ifc>(block, image, p);
        write_if_changed<Sa0>(block, image, p);
        write_if_changed<Sa1>(block, image, p);
        write_if_changed<Gp>(block, image, g);
        write_if_changed<Gfs>(block, image, g);
    } else {
        to_chip<Ifm>(block, image, p);
        // ifm goes out twice, first with start as the image holds it and then with start 0. The
        // image keeps the 0, so later copies of ifm do not start the PHY again.
        in<Ifm>(image, p) = Ifm::put(in<Ifm>(image, p), Ifm::start(0));
        to_chip<Ifm>(block, image, p);
        to_chip<Mac1>(block, image, p);
        to_chip<Mac2>(block, image, p);
        to_chip<Ifc>(block, image, p);
        to_chip<Sa0>(block, image, p);
        to_chip<Sa1>(block, image, p);
        to_chip<Gfs>(block, image, g);
        to_chip<Gp>(block, image, g);
    }

    // zwc2 is shared with the other port of the block, so only the two time-stamp bits are merged
    // into the chip's current value. A device without ts_enable leaves them alone.
    if (d->ts_enable == 1) {
        ZVI_HwZelwireRxTimestampZWC2Set(&image, d->tx_ts_type);
        const ZV_U32 bits = in<Zwc2>(image) & kZwc2TsMask;
        Zwc2::write(block, (Zwc2::read(block) & ~kZwc2TsMask) | bits);
    }
    return ZV_OK;
}

ZV_status ZVI_HwEnetDeviceEnable(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 direction)
{
    if (!zelwire_device_lock_held())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_device_record *device = zvi::entry_record<zvi::slot::Device>(entry);
    if (!device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const PortOf port = port_of(chip, device);
    if (!port.record || !port.record->image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_enet_device *d = enet(device);
    const ZV_U32 p = d->phy_index;
    if (!((port.record->phys_in_use >> p) & 1u))
        return ZVI_ERROR(ZV_ERR_DEVICE_NOT_CREATED);
    // Runs before any register access, so a failure here ends the enable with mac1 and ifm
    // untouched.
    if (ZV_status s = zvi::module_call<&ZVI_channel_service_ops::l2pi_tx_status_set>(
            ZV_status{ZV_OK}, device, ZV_U32{device->if_mode}, ZV_U32{device->if_mode2}, ZV_U32{device->l2pi_tx_status}, ZV_U32{0});
        ZV_ERROR_P(s))
        return s;
    const auto block_r = block_of(ZVI_SITE, chip, zvi::handle_index(device->port));
    if (!block_r)
        return block_r.status();
    const uintptr_t block = *block_r;
    ZVI_zelwire_image &image = image_of(port.record);
    from_chip<Mac1>(block, image, p);

    const DirectionBits side = direction_bits(direction);
    // Every side asked for must be on. With only receive enabled on the port (0x40), a request for
    // both needs 0xC0 and is refused, and receive is not enabled alone.
    if ((port.entry->state & side.port_flags) != side.port_flags)
        return ZVI_ERROR(ZV_ERR_PORT_NOT_ENABLED);
    in<Mac1>(image, p) |= side.mac1;

    // The factor is settled before mac1 is written, so transmit does not start under an old limit.
    // A factor of 0 clears a limit left in ifm, and this step runs for receive-only enables too.
    ZV_U32 factor = 0;
    (void)ZVI_HwZelwireRateLimitSet(device, &factor);
    const ZV_U32 ifm = Ifm::read(block, p);
    if (Ifm::rate_limit.get(ifm) != factor) {
        // Built from the chip's ifm rather than the image's, so only the rate-limit field changes.
        in<Ifm>(image, p) = Ifm::put(ifm, Ifm::rate_limit(factor));
        to_chip<Ifm>(block, image, p);
    }
    to_chip<Mac1>(block, image, p);
    return ZV_OK;
}

// Unlike the enable, this needs neither the port's side to be on nor the PHY to be marked in use.
// The rate-limit factor stays in ifm.
ZV_status ZVI_HwEnetDeviceDisable(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 direction)
{
    if (!zelwire_device_lock_held())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_device_record *device = zvi::entry_record<zvi::slot::Device>(entry);
    if (!device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const PortOf port = port_of(chip, device);
    if (!port.entry || !port.record || !port.record->image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto block_r = block_of(ZVI_SITE, chip, zvi::handle_index(device->port));
    if (!block_r)
        return block_r.status();
    const ZV_U32 p = enet(device)->phy_index;
    ZVI_zelwire_image &image = image_of(port.record);
    // Starts from the chip's mac1, so stopping one direction leaves the other running.
    in<Mac1>(image, p) = Mac1::read(*block_r, p) & ~direction_bits(direction).mac1;
    to_chip<Mac1>(*block_r, image, p);
    return ZV_OK;
}

ZV_status ZVI_HwZelwireRateLimitSet(const ZVI_device_record *device, ZV_U32 *factor)
{
    const ZVI_enet_device *d = enet(device);
    *factor = 0;
    if (zvi::device_record<ZVI_enet_device_record>(device)->mask_rate_limit != 1)
        return ZV_OK;
    const RateLimit r = rate_limit(d->if_rate, device->rate_limit_high, device->rate_limit_low);
    // Below this bound the factor stays 0, which the caller writes as no limit.
    if (r.f < 100)
        return ZV_OK;
    *factor = r.factor;
    const ZV_U64 rate = (ZV_U64)device->rate_limit_high << 32 | device->rate_limit_low;
    /* What the MAC sends with the factor it gets, saturated or not. */
    const ZV_U64 achieved = (ZV_U64)d->if_rate * 100000000u / (r.factor + 100u);
    // Whole percent, rounded down, and taken on the absolute difference because the operands are
    // unsigned. An achieved 500,000,000 against 495,000,000 asked gives 1.
    const ZV_U64 error = (achieved > rate ? achieved - rate : rate - achieved) * 100 / rate;
    std::printf("Zelwire Debug: rate: %d | IF rate: %dM | rate limit factor: %d | ", (int)rate, (int)d->if_rate,
                (int)r.factor);
    std::printf("achieved rate: %d | error: %d\n", (int)achieved, (int)error);
    return ZV_OK;
}

ZV_status ZVI_HwEnetSetZelwireG999Modes(ZVI_device_record *device)
{
    ZVI_enet_device *d = enet(device);
    // Checked ahead of the port lookup and of any change, so a refused configuration leaves the
    // image as it was.
    if (d->g999_encap == 1 && (d->stream_mode != 1 || d->stream_param[0] != 7 || d->stream_param[1] != 12))
        return ZVI_ERROR(ZV_ERR_ENET_G999_STREAM_CONFIGURATION);
    ZVI_enet_port_record *port =
        zvi::find<zvi::slot::EnetPort>(zvi::handle_chip(device->port), zvi::handle_index(device->port));
    if (!port || !port->image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_zelwire_image &image = image_of(port);
    const ZV_U32 p = d->phy_index, g = port->group & 1;
    // This bit is one per block image, not per PHY, so the device set last on the port decides it.
    in<Zwc2>(image) = Zwc2::put(in<Zwc2>(image), Zwc2::no_option(d->encap_default));
    in<Mac2>(image, p) = Mac2::put(in<Mac2>(image, p), Mac2::g999_stream(d->stream_param[0]),
                                   Mac2::g999_encap(d->g999_encap), Mac2::g999_on(1));
    // The second stream parameter is shifted left by 3, so the 12 required for encapsulation
    // becomes a gap of 96. The field belongs to the group and so applies to the whole port.
    in<Ipg>(image, g) = Ipg::put(in<Ipg>(image, g), Ipg::g999_gap((ZV_U32)d->stream_param[1] << 3));
    return ZV_OK;
}

ZV_status ZVI_HwEnetUpdateDuplicateState(ZV_U32 chip, ZVI_resource_table *table, ZV_U32 index)
{
    (void)table;
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, index);
    // An entry may exist without a created device; state bit 0 has to be set before its record is
    // used.
    ZVI_device_record *device = e && (e->state & 1u) ? zvi::entry_record<zvi::slot::Device>(e) : nullptr;
    if (!device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_enet_device *d = enet(device);
    if (!d->image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_zelwire_image &image = *reinterpret_cast<ZVI_zelwire_image *>(d->image);
    // The commit of PHY 0 compares this bit with the chip's and runs its hold and pulse sequence
    // only when they differ.
    in<Zwc1>(image) = Zwc1::put(in<Zwc1>(image), Zwc1::duplicate(d->duplicate_state));
    return ZV_OK;
}

void ZVI_HwZelwireRxTimestampZWC2Set(ZVI_zelwire_image *image, ZV_U32 tx_type)
{
    // Transmit type 1 clears rx_ts_a, and types 2 and up set it. The device commit then copies
    // both bits to the chip.
    in<Zwc2>(*image) = Zwc2::put(in<Zwc2>(*image), Zwc2::rx_ts_b(1), Zwc2::rx_ts_a(tx_type >= 2));
}

ZV_status ZVI_HwTimestampSourceZelwireReMap(ZV_U8 *rx_type, ZV_U8 *tx_type)
{
    // Both types are mapped before either is stored, so one invalid type leaves the caller's pair
    // intact.
    const auto rx = timestamp_remap(*rx_type), tx = timestamp_remap(*tx_type);
    if (!rx || !tx)
        return ZVI_ERROR(ZV_ERR_TS_INVALID_TYPE);
    *rx_type = *rx;
    *tx_type = *tx;
    return ZV_OK;
}

void ZVI_ZelbusSecurityTODMode(ZV_U32 chip) { (void)chip; }
void ZVI_ZelbusUPITODMode(ZV_U32 chip) { (void)chip; }
void ZVI_HwEnetDeviceBaseShift(ZV_handle port, ZV_U8 *shift)
{
    (void)port;
    *shift = 0;
}
ZV_U32 ZVI_HwEnetHighInterfaceIndex(ZV_U32 port)
{
    (void)port;
    return 0;
}
ZV_U32 ZVI_HwEnetQnodeCompatibleCheck(ZV_handle device)
{
    (void)device;
    return 0;
}
ZV_status ZVI_HwEnetPollingAddrGet(ZV_U32 chip, ZV_U32 port, ZV_U16 *address)
{
    (void)chip, (void)port;
    *address = 0;
    return ZV_OK;
}
void ZVI_HwEnetMaxTxTqGet(ZV_U8 flow_mode, ZV_U8 *max) { *max = flow_mode == 2 ? 16 : 8; }
ZV_U32 ZVI_HwEnetTaBaseGet(ZV_U32 port)
{
    (void)port;
    // The port does not matter: both ports of a block get the same base.
    return 16;
}
ZV_status ZVI_HwTimestampModify(ZV_U32 chip, ZVI_device_record *device)
{
    (void)chip, (void)device;
    // Touches neither the record nor a register; in this code the time-stamp fields reach the chip
    // through the device commit.
    return ZV_OK;
}
ZV_U32 ZVI_HwEnetRxChannelOffsetInGroupGet(ZV_U32 index) { return index; }

} // extern "C"
