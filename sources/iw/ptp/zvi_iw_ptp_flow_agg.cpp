/*
 * PTP flow aggregations (type 30): classified PTP frames sent out of an
 * Ethernet transmit channel with the firmware's timestamp handling. The
 * interworking core takes the index and builds the common part; this file
 * checks the record, writes the PTP bytes of the FIWT and the transmit FIFO
 * word of the timestamp services table, and binds the aggregation to its
 * channel.
 *
 * PTP bytes of the FIWT (mask bit that selects them):
 *
 *   word 8    bit 23 always; 8-7 ptp_mode (27); 6 udp_checksum (31)
 *   h-w 24    interrupt queue | statistics mode << 3 | timestamp mode << 4 | interrupt mode << 6 (3)
 *   32-35     0, 3, 0, 20 (28)       36-38, 39-41  the delay compensations, 24 bits each (28)
 *   56-59     0x83 | (Ethernet port - 20) << 2, (domain + 12) >> 4,
 *             ((domain + 12) << 4 | low nibble) & 0xFF, 0 (26)
 *   60-63     correction offset (30)
 *
 * Only the internal timestamp logic has the services table: a chip with an
 * external logic has no PTP aggregation.
 */
#define ZVI_SOURCE "../sources/iw/ptp/zvi_iw_ptp_flow_agg"
#include "core/zvi_status.h"

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "iw/ptp/zvi_iw_ptp_flow_agg.h"
#include "iw/ptp/zvi_ptp.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

// Checks a PTP aggregation record, turns it into FIWT bytes and writes the channel's FIFO number
// into its Ethernet port's timestamp services word. The core enters through the operations table:
// ptp_index runs the full check, and ptp_create then does the services table, the FIWT image, the
// registry entry, the chip write and the binding, in that order. A modify comes back through the
// callback stored in the entry and applies the groups its command mask selects. Create and modify
// share one checker and one byte builder, so a change to a field reaches both.
constexpr ZV_U32 kType = ZV_IW_FLOW_AGG_PTP;
constexpr ZV_U32 kAll = ZVI_FLOW_AGG_ALL;
constexpr ZV_U32 kPtpFlag = 1u << 23;
// First value that no longer fits a 24-bit delay field; it is compared with >=, so 0xFFFFFF is the
// largest one accepted.
constexpr ZV_U32 kDelayLimit = 1u << 24;
constexpr ZV_U32 kEnetDeviceFirst = 10, kEnetDeviceLast = 13;
// The FIFO number takes the low 14 bits of its services word; the other 18 bits are kept on an
// update.
constexpr ZV_U32 kFifoMask = 0x3FFF;

// Byte n counts from the most significant end, as in the chip's big-endian record: byte 33 is in
// word 8 with a shift of 16. A value wider than 8 bits loses its upper part instead of spilling
// into the neighbouring byte.
void set_byte(ZVI_fiwt_image &im, ZV_U32 n, ZV_U32 v)
{
    const ZV_U32 shift = 24 - 8 * (n % 4);
    im.w[n / 4] = (im.w[n / 4] & ~(0xFFu << shift)) | (v & 0xFFu) << shift;
}
ZV_U32 get_byte(const ZVI_fiwt_image &im, ZV_U32 n) { return (im.w[n / 4] >> (24 - 8 * (n % 4))) & 0xFFu; }

// Goes byte by byte because the field need not lie inside one word: the one at 39 takes the last
// byte of word 9 and the first two of word 10.
void set_24(ZVI_fiwt_image &im, ZV_U32 n, ZV_U32 v)
{
    set_byte(im, n, v >> 16);
    set_byte(im, n + 1, v >> 8);
    set_byte(im, n + 2, v);
}

// The handle tells the channel type, but the drop mode is in the channel record and the device
// kind in the device handle found there. The class is tested before the lookup because the index
// is used in the transmit slot, where the index of another class would name a different object.
ZV_status check_txfunc(ZV_handle txfunc)
{
    if (zvi::handle_class(txfunc) != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(txfunc) != ZVI_CH_ENET)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(txfunc), zvi::handle_index(txfunc));
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* the channel's kind as its transmit binding left it: plain, MCP or FMU tail drop; a WRED or ECN
       channel is no PTP output */
    if (r->drop_mode != ZVI_TX_DROP_PLAIN && r->drop_mode != ZVI_TX_DROP_MCP && r->drop_mode != ZVI_TX_DROP_FMU_TAILDROP)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    const ZV_U32 sub = zvi::handle_subtype(r->device);
    if (zvi::handle_class(r->device) != ZVI_HANDLE_DEVICE || sub < kEnetDeviceFirst || sub > kEnetDeviceLast)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    return ZV_OK;
}

ZV_status check_iw_port(ZV_U32 chip, ZV_handle iw_port)
{
    if (zvi::handle_class(iw_port) != ZVI_HANDLE_IW_PORT)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    // An entry that holds no system handle is refused with the same error as a missing entry.
    const ZVI_iw_port_entry *p = ZVI_IwPortEntry(chip, zvi::handle_index(iw_port));
    if (!p || zvi::handle_class(p->system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

bool correction_ok(ZV_S32 c) { return c >= -ZV_PTP_OFFSET_LIMIT && c <= ZV_PTP_OFFSET_LIMIT; }

/* The Ethernet port (20-37) of the channel's device. */
ZV_status channel_port(ZV_handle txfunc, ZV_U32 *port, ZVI_enet_device_record **device)
{
    ZVI_enet_device_record *d = nullptr;
    if (ZV_status s = ZVI_PtpEnetDevFromChannleGet(&d, txfunc); ZV_ERROR_P(s))
        return s;
    // The port number indexes the services table and is packed into byte 56. Both callers subtract
    // the first port from it unsigned, so a smaller number would wrap.
    const ZV_U32 p = zvi::handle_index(d->head.port);
    if (p < ZVI_PTP_ENET_PORT_FIRST || p > ZVI_PTP_ENET_PORT_LAST)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *port = p;
    if (device)
        *device = d;
    return ZV_OK;
}

/* ---- type operations --------------------------------------------------------------- */

ZV_status ptp_common(const void *config, ZVI_common_fiwt *c)
{
    // The values are copied unchecked; their ranges are tested in ptp_index.
    const auto &r = *static_cast<const ZV_iw_agg_ptp *>(config);
    c->tag = r.tag;
    c->txfunc = r.txfunc;
    c->iw_port = r.iw_port;
    c->interruptqueue = r.interrupt_queue;
    c->intmode = r.interrupt_mode;
    c->statmode = r.statistics_mode;
    c->timestamp_mode = r.timestamp_mode;
    return ZV_OK;
}

/* The first pool, once the record passed every check (nothing is taken before). */
ZV_status ptp_index(ZV_U32 chip, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    const auto *r = static_cast<const ZV_iw_agg_ptp *>(config);
    if (r->ext != 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_TYPE);
    // kAll turns on the checks of every group. The create relies on this, for it does not test the
    // record again.
    if (ZV_status s = ZVI_IwPtpFlowAggregationCheckParams(chip, r, kAll); ZV_ERROR_P(s))
        return s;
    *selector = 0;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

ZV_status ptp_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                     void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    return ZVI_IwPtpFlowAggregationCreate(chip, *h, fiwt, static_cast<ZV_iw_agg_ptp *>(config));
}

constexpr ZVI_flow_agg_type_ops kPtp{ptp_common, ptp_index, ptp_create, nullptr};

/* The PTP bytes of the mask's bits from the image into the chip entry. */
void write_ptp_bytes(uintptr_t entry, const ZVI_fiwt_image &im, ZV_U32 mask)
{
    // Word 8 is stored whatever the mask says, since the PTP flag lives there. The other fields
    // need their mask bit: a modify passes an image in which just words 2 and 6 were loaded, so
    // storing an unselected field would overwrite it with zeros.
    zvl_be_store32(entry + 8, im.w[2]);
    // A half-word store, because a modify does not load the lower half of w[6] and it must not
    // reach the chip.
    if (mask & ZV_IW_PTP_AGG_CMD_INTERRUPT)
        zvl_be_store16(entry + 24, static_cast<ZV_U16>(im.w[6] >> 16));
    // The field ends in the middle of word 10, so it goes out in single bytes; a word store would
    // also replace bytes 42 and 43, which a modify's image does not hold.
    if (mask & ZV_IW_PTP_AGG_CMD_DELAY)
        for (ZV_U32 n = 32; n < 42; n++)
            zvl_be_store8(entry + n, static_cast<ZV_U8>(get_byte(im, n)));
    if (mask & ZV_IW_PTP_AGG_CMD_DOMAIN_BYTES)
        zvl_be_store32(entry + 56, im.w[14]);
    if (mask & ZV_IW_PTP_AGG_CMD_CORRECTION)
        zvl_be_store32(entry + 60, im.w[15]);
}

} // namespace

extern "C" {

const ZVI_flow_agg_type_ops *ZVI_IwPtpFlowAggType(ZV_U32 type) { return type == kType ? &kPtp : nullptr; }

// A group outside the mask is not looked at. The limits follow the widths the shadow packs: the
// queue has two bits, the statistics and timestamp modes one bit each. The first failing check
// ends the call, and nothing has been written by then.
ZV_status ZVI_IwPtpFlowAggregationCheckParams(ZV_U32 chip, const ZV_iw_agg_ptp *r, ZV_U32 mask)
{
    if (mask & ZV_IW_PTP_AGG_CMD_INTERRUPT) {
        if (r->interrupt_queue > 3)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_IRQT);
        if (r->interrupt_mode != 0)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_INTMODE);
        if (r->statistics_mode > 1)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_STAT_MODE);
        if (r->timestamp_mode > 1)
            return ZVI_ERROR(ZV_ERR_IW_GENERIC_FLOW_AGG_ILLEGAL_TIME_STAMP_MODE);
    }
    if (mask & ZV_IW_PTP_AGG_CMD_TXFUNC)
        if (ZV_status s = check_txfunc(r->txfunc); ZV_ERROR_P(s))
            return s;
    if (mask & ZV_IW_PTP_AGG_CMD_IW_PORT)
        if (ZV_status s = check_iw_port(chip, r->iw_port); ZV_ERROR_P(s))
            return s;
    if ((mask & ZV_IW_PTP_AGG_CMD_PTP_MODE) && r->ptp_mode > 2)
        return ZVI_ERROR(ZV_ERR_IW_PTP_FLOW_AGG_ILL_PTPMODE);
    if ((mask & ZV_IW_PTP_AGG_CMD_CLOCK_DOMAIN) && r->clock_domain > 1)
        return ZVI_ERROR(ZV_ERR_IW_PTP_FLOW_AGG_ILL_CLOCK_DOMAIN);
    if ((mask & ZV_IW_PTP_AGG_CMD_CORRECTION) && !correction_ok(r->correction_offset))
        return ZVI_ERROR(ZV_ERR_IW_PTP_FLOW_AGG_ILL_DELAY_COMPENSATION);
    if ((mask & ZV_IW_PTP_AGG_CMD_DELAY) &&
        (r->delay_compensation_1 >= kDelayLimit || r->delay_compensation_2 >= kDelayLimit))
        return ZVI_ERROR(ZV_ERR_IW_PTP_FLOW_AGG_ILL_DELAY_COMPENSATION);
    if ((mask & ZV_IW_PTP_AGG_CMD_UDP_CHECKSUM) && r->udp_checksum != 0)
        return ZVI_ERROR(ZV_ERR_IW_PTP_FLOW_AGG_ILL_UDP_CHECKSUM);
    return ZV_OK;
}

// Changes the image alone, neither the chip nor the registry entry, so a caller can still drop the
// result. Apart from the PTP flag, fields outside the mask keep what the image held.
ZV_status ZVI_IwPtpSpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 mask, const ZV_iw_agg_ptp *r,
                                  ZVI_fiwt_image *image, ZVI_iw_flow_agg_entry *entry)
{
    (void)type;
    (void)chip;
    (void)entry;
    ZVI_fiwt_image &im = *image;
    im.w[2] |= kPtpFlag;
    // The two mode bits are cleared first and then land on bits 8 and 7: mode 2 gives 0x100, mode
    // 1 gives 0x80 and mode 0 leaves both clear.
    if (mask & ZV_IW_PTP_AGG_CMD_PTP_MODE)
        im.w[2] = (im.w[2] & ~(3u << 7)) | ZV_U32{(r->ptp_mode >> 1) & 1u} << 8 | ZV_U32{r->ptp_mode & 1u} << 7;
    if (mask & ZV_IW_PTP_AGG_CMD_UDP_CHECKSUM)
        im.w[2] = (im.w[2] & ~(1u << 6)) | ZV_U32{r->udp_checksum & 1u} << 6;
    if (mask & ZV_IW_PTP_AGG_CMD_INTERRUPT) {
        const ZV_U32 bits = (r->interrupt_queue & 3u) | ZV_U32{r->statistics_mode} << 3 |
                            ZV_U32{r->timestamp_mode} << 4 | ZV_U32{r->interrupt_mode} << 6;
        // 0xDB covers bits 0, 1, 3, 4, 6 and 7 of the half-word and leaves bits 2 and 5 as they
        // were. Queue 3 with statistics mode 1 and timestamp mode 1 gives 3 | 8 | 16 = 0x1B,
        // placed in the upper half of the word.
        im.w[6] = (im.w[6] & ~(0xDBu << 16)) | bits << 16;
    }
    if (mask & ZV_IW_PTP_AGG_CMD_DELAY) {
        set_byte(im, 32, 0);
        set_byte(im, 33, 3);
        set_byte(im, 34, 0);
        set_byte(im, 35, 20);
        set_24(im, 36, r->delay_compensation_1);
        set_24(im, 39, r->delay_compensation_2);
    }
    if (mask & ZV_IW_PTP_AGG_CMD_DOMAIN_BYTES) {
        ZV_U32 port = 0;
        // The port number comes from the record's txfunc, so this mask bit needs a valid channel
        // there even when the mask does not select the channel itself.
        if (ZV_status s = channel_port(r->txfunc, &port, nullptr); ZV_ERROR_P(s))
            return s;
        // For port 22 and clock domain 1, byte 56 is 0x83 | 2 << 2 = 0x8B. The domain becomes 13,
        // so byte 57 is 0 and byte 58 is 0xD0 combined with the low nibble.
        const ZV_U32 domain = ZV_U32{r->clock_domain} + 12;
        set_byte(im, 56, 0x83u | (port - ZVI_PTP_ENET_PORT_FIRST) << 2);
        set_byte(im, 57, domain >> 4);
        set_byte(im, 58, (domain << 4) | r->domain_low_nibble);
        set_byte(im, 59, 0);
    }
    // A negative offset keeps its two's complement pattern: -1 is stored as 0xFFFFFFFF.
    if (mask & ZV_IW_PTP_AGG_CMD_CORRECTION)
        im.w[15] = static_cast<ZV_U32>(r->correction_offset);
    return ZV_OK;
}

// The table has one such word per Ethernet port, so a later create on the same port replaces the
// number an earlier one wrote.
ZV_status ZVI_IwPtpUpdateTsServicesTable(ZV_U32 chip, ZV_handle channel)
{
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, chip); ZV_ERROR_P(s))
        return s;
    /* Only the chip's own timestamp logic has the table. */
    if (!m->internal || !m->ts_services)
        return ZVI_ERROR(ZV_ERR_PTP_INTERNAL_HW_NOT_SUPPORTED);
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_U32 port = 0;
    ZVI_enet_device_record *d = nullptr;
    if (ZV_status s = channel_port(channel, &port, &d); ZV_ERROR_P(s))
        return s;
    // A channel without an fmu record counts from slot 0, so its FIFO number is the device's
    // hardware queue. Slot 3 with hardware queue 64 gives 67.
    const ZV_U32 slot = r->fmu ? r->fmu->slot : 0;
    const ZV_U32 fifo = (slot + d->head.hw_queue) & kFifoMask;
    // Offset 4 lies between the word at offset 0 and the buffer words from offset 8 that a PTP
    // port create writes, so the two updates do not disturb each other.
    const uintptr_t word = m->ts_services + uintptr_t{port - ZVI_PTP_ENET_PORT_FIRST} * ZVI_PTP_SERVICE_ENTRY_BYTES + 4;
    zvl_be_store32(word, (zvl_be_load32(word) & ~kFifoMask) | fifo);
    return ZV_OK;
}

ZV_status ZVI_IwPtpFlowAggregationCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                         ZV_iw_agg_ptp *config)
{
    /* 1. The record's checks ran before the index was taken. */
    if (zvi::handle_class(aggregation) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_TYPE);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* 2. */
    if (ZV_status s = ZVI_IwPtpUpdateTsServicesTable(chip, config->txfunc); ZV_ERROR_P(s))
        return s;
    /* 3. */
    if (ZV_status s = ZVI_IwPtpSpecificShadow(kType, chip, kAll, config, fiwt, e); ZV_ERROR_P(s))
        return s;
    /* 4. */
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    e->type = kType;
    e->binding = -1;
    e->tag = config->tag;
    // Taken after the shadow ran, so the cached mode word includes the PTP bits.
    e->fiwt_mode = fiwt->w[2];
    e->iw_port = config->iw_port;
    e->modify_cb = ZVI_IwPtpFlowAggregationModify;
    /* 5. */
    ZVI_IwFlowAggregationWrite(entry, fiwt, ZVI_FLOW_AGG_SPECIFIC_MAX);
    /* 6. */
    return ZVI_IwFiwtBindingCreate(aggregation, config->txfunc, kType, chip);
}

ZV_status ZVI_IwPtpFlowAggregationModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                         ZVI_fiwt_image *, ZVI_fiwt_image *enhanced, void *config,
                                         ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto *r = static_cast<const ZV_iw_agg_ptp *>(config);
    if (ZV_status s = ZVI_IwPtpFlowAggregationCheckParams(chip, r, command); ZV_ERROR_P(s))
        return s;
    if (zvi::handle_class(aggregation) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_TYPE);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* The PTP bytes are built before anything changes: a bad channel leaves the aggregation as it was. */
    ZVI_fiwt_image ptp{};
    // Words 2 and 6 are loaded from the chip because the shadow changes single bits in them. The
    // other PTP fields are replaced whole and can start from zero.
    ptp.w[2] = zvl_be_load32(entry + 8);
    ptp.w[6] = ZV_U32{zvl_be_load16(entry + 24)} << 16;
    if (ZV_status s = ZVI_IwPtpSpecificShadow(kType, chip, command, r, &ptp, e); ZV_ERROR_P(s))
        return s;
    e->type = kType;
    e->circuit_words[0] = r->entry_value; /* the aggregation's entry value */
    e->tag = r->tag;
    e->iw_port = (command & ZV_IW_PTP_AGG_CMD_IW_PORT) ? r->iw_port : 0;
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command);
        ZV_ERROR_P(s))
        return s;
    /* The common modify rewrote word 8: the PTP bits go back on top of it. */
    ptp.w[2] = (zvl_be_load32(entry + 8) & ~(kPtpFlag | 3u << 7 | 1u << 6)) | (ptp.w[2] & (kPtpFlag | 3u << 7 | 1u << 6));
    // Comes after the common modify, so that the PTP bits merged into word 8 are the last ones
    // stored; the cached mode word below is the same merged value.
    write_ptp_bytes(entry, ptp, command);
    e->fiwt_mode = ptp.w[2];
    return ZV_OK;
}

} // extern "C"
