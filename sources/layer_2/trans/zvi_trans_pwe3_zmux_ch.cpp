/*
 * PWE3 channels on ZMUX transparent devices: the back end that fills the
 * device's TCPT (transmit) or RCPT (receive) entry, keeps the shadows of
 * their control words in the channel's context, rewrites them on modify and
 * before enable, sets the receive timing fields, reads and clears the
 * device's counters and sends the clock-recovery host command (see
 * zvi_trans_pwe3.h).
 *
 * A device carries at most one PWE3 channel per direction (the generic
 * layer counts them on the device). The entries stay the device's: a
 * disabled channel keeps them, delete frees only what the firmware still
 * holds (the receive descriptors).
 *
 * CESoP's tables (the OOBC table, the clock-recovery entries) are the PWE3
 * row's, reached through the iw_cesop_pwe3_table service of the framer
 * interface.
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_ch_pwe3_zmux"
#include "core/zvi_status.h"

#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_cesop.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_channel.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using zvi::raise;

constexpr ZV_U32 kZxTgu = 20;
constexpr ZV_U32 kZxFeatureBigPayload = 149;
constexpr ZV_U32 kZxPayloadLimit = 2048;
constexpr ZV_U32 kZxFetchWaitUs = 100;
// Descriptors are named by their offset on this virtual bus; its base has to be added before the
// processor can read one.
constexpr ZV_U32 kZxFbpVbus = 15;
constexpr ZV_U32 kZxLookupTsBit = 0x800u;
/* control_bits_1 of the RCPT */
constexpr ZV_U32 kRxFrg = 1u << 21, kRxOobc = 1u << 18, kRxFetchBd = 1u << 17, kRxMatrix = 1u << 10,
                 kRxBank = 1u << 7;
// These are bits 16, 9 and 7. Bit 7 is kRxBank too, so setting delta timestamps also selects the
// second timing bank.
constexpr ZV_U32 kRxDeltaTs = 0x00010280u; /* delta-timestamp timing of a CES-shaped pseudowire */
/* control_bits_2 of the RCPT: the receive binding's aggregation, INTT and INTM; iwgap_fbp_bufferlen: the gap */
constexpr ZV_U32 kRxBindingBits2 = 0xFFFFu | 3u << 16 | 1u << 22, kRxGapBits = 0xFF000000u;
/* control_bits_1 of the TCPT */
constexpr ZV_U32 kTxClockRec = 1u << 25, kTxUnfragmented = 1u << 18, kTxCas = 1u << 4;
/* control_bits_3 of the TCPT */
constexpr ZV_U32 kTxStatistics = 1u << 27, kTxDummy = 1u << 26;

ZVI_trans_pwe3_channel &zx_ctx(ZVI_channel_record &r) { return *ZVI_TransPwe3Context(&r); }
ZV_U32 zx_chip(const ZVI_channel_record &r) { return zvi::handle_chip(r.handle); }
// The device is looked up from the handle at each use and not kept in the channel, so a caller has
// to test the result for NULL before it reaches for an entry.
ZVI_zmux_trans_device *zx_device(const ZVI_channel_record &r) { return ZVI_RegistryZmuxTransDeviceGetMain(r.device); }

bool zx_framed(const ZVI_zmux_trans_device &d) { return (d.mode & 1u) != 0; }
bool zx_structured(const ZVI_zmux_trans_device &d) { return d.mode == 1 || d.mode == 3 || d.mode == 5 || d.mode == 7; }
bool zx_cas(const ZVI_zmux_trans_device &d) { return d.mode == 3 || d.mode == 7; }
bool zx_big_payload(ZV_U32 chip) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, kZxFeatureBigPayload) != 0; }

// The device's option is its multiframe length in the form the builders take, which is why the
// modify paths below multiply option by the slots where the builders use multiframe_length.
ZV_zmux_trans_pwe3_device zx_shape(const ZVI_zmux_trans_device &d)
{
    return ZV_zmux_trans_pwe3_device{d.mode, d.option, d.tx_size, d.rx_size};
}

/* CESoP's tables of the framer interface; ZV_ERR_IW_CESOP_UNDEFINED without CESoP there. */
ZV_status zx_table(ZV_U32 chip, ZV_U32 item, ZV_U32 index, uintptr_t *value)
{
    return zvi::module_call<&ZVI_service_ops::iw_cesop_pwe3_table>(ZV_status{ZV_STATUS_OF(ZV_ERR_ZDRV)}, chip,
                                                                   ZV_U32{ZVI_CESOP_IF_FRAMER}, item, index, value);
}
/* The CESoP mode of the framer interface is on. */
bool zx_cesop_on(ZV_U32 chip)
{
    // Asking for the CAS base serves as a probe: the answer is in the status, and the address
    // itself is dropped.
    uintptr_t v = 0;
    return !ZV_ERROR_P(zx_table(chip, ZVI_CESOP_PW_CAS_BASE, 0, &v));
}

// Gives the size of the buffers behind the channel's queue node, from the buffer slot for a node
// of kind 1 and from the pool otherwise, and 0 when either is missing. Callers read 0 differently:
// the receive builder then skips its limit, while the transmit payload check lets no size above 0
// through.
ZV_U32 zx_pool_buffer(const ZVI_channel_record &r)
{
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(r.qnode);
    if (!q)
        return 0;
    if (q->kind == 1)
        return q->body.host.buffer_slot ? q->body.host.buffer_slot->entry_size : 0;
    return q->pool ? q->pool->entry_size : 0;
}

/* Frames per unit and slots per unit of a transmit unit; 0 frames: the device cannot carry it. */
void zx_unit(const ZVI_zmux_trans_device &d, ZV_U32 slots, ZV_U32 &fpu, ZV_U32 &nspp)
{
    // The division drops a remainder, and more slots than bytes give 0 frames: 192 bytes over 24
    // slots are 8 frames, 16 bytes over 24 slots are 0. Callers that write patterns have to refuse
    // 0 frames first.
    nspp = 1, fpu = d.tx_size;
    if (zx_structured(d)) {
        nspp = slots;
        fpu = slots ? d.tx_size / slots : 0;
    }
}

// Writes the whole entry from the shadow, which also sends the descriptor pointer back to the ring
// base and the data pointer back to the underrun pattern. That is why it is used at create and
// just before the channel is switched on; single words are stored directly elsewhere.
void zx_write_tcpt(const ZVI_zmux_trans_device &d, const ZVI_trans_pwe3_channel &c)
{
    const ZV_U32 words[8] = {c.ring_base, c.zmux.db_ptr, c.zmux.cb1, c.zmux.cb2, c.zmux.psn_sn,
                             c.zmux.db_ptr, c.zmux.cas_ptr, c.zmux.cb3};
    for (ZV_U32 k = 0; k < 8; k++)
        zvl_be_store32(d.tcpt + 4 * k, words[k]);
}

// The descriptor and data pointers are written as 0, so a descriptor the entry still names would
// be lost. The modify therefore runs zx_free_held before it asks for a rewrite. The shadow of
// control word 1 still has the Fetch BD bit from the create, which makes the firmware fetch a new
// descriptor.
void zx_write_rcpt(const ZVI_zmux_trans_device &d, const ZVI_trans_pwe3_channel &c)
{
    const uintptr_t e = d.rcpt;
    zvl_be_store32(e, 0);
    zvl_be_store32(e + 4, 0);
    zvl_be_store32(e + 8, c.zmux.cb1);
    zvl_be_store32(e + 12, c.zmux.rrp);
    zvl_be_store32(e + 16, c.zmux.last_cas_ptr);
    /* the TS config word (offset 20) stays as it is */
    zvl_be_store16(e + 24, 0);
    zvl_be_store16(e + 26, c.zmux.iw_buffer_size);
    zvl_be_store32(e + 28, c.zmux.cb2);
    zvl_be_store32(e + 32, c.zmux.cb3);
    for (ZV_U32 k = 36; k < ZVI_ZMUX_TRANS_RCPT_BYTES; k += 4)
        zvl_be_store32(e + k, 0);
}

/* The UD pattern entry: one unit of underrun bytes, then (dummy) one of dummy bytes, 0xEE after. */
void zx_write_pattern(const ZVI_zmux_trans_device &d, ZV_U32 fpu, ZV_U32 nspp, const ZV_U8 *under, const ZV_U8 *dummy)
{
    ZV_U32 at = 0;
    for (const ZV_U8 *p : {under, dummy}) {
        if (!p) {
            // Without underrun bytes the writing starts one unit further on, where the dummy bytes
            // belong: with 2 frames of 24 slots that is byte 48. The test works because the
            // underrun pointer is the first in the list.
            if (p == under)
                at = fpu * nspp; /* the underrun half stays */
            continue;
        }
        for (ZV_U32 f = 0; f < fpu; f++)
            for (ZV_U32 s = 0; s < nspp && at < ZVI_ZMUX_TRANS_UDP_BYTES; s++, at++)
                zvl_be_store8(d.udp + at, p[s]);
    }
    // The 0xEE tail is written just when dummy bytes were given. After an underrun-only change it
    // would run over the dummy unit already in the entry.
    if (dummy)
        for (; at < ZVI_ZMUX_TRANS_UDP_BYTES; at++)
            zvl_be_store8(d.udp + at, 0xEE);
}

/* The descriptors the RCPT holds back to their FIFOs once the firmware no
   longer fetches: the matrix chain from the descriptor its words 36 and 44
   name up to bd_ptr, then bd_ptr's and word 36's own; or bd_ptr alone.
   What went back is named no more: bd_ptr, the data buffer pointer and the
   chain words are cleared and Fetch BD is set, as at create, so the firmware
   fetches a new descriptor and a later call (another modify, the delete)
   cannot put the same one on its FIFO twice. *fetch (may be NULL) tells
   whether Fetch BD was set here. */
ZV_status zx_free_held(const zvi::Site &site, ZV_U32 chip, const ZVI_zmux_trans_device &d, bool *fetch = nullptr)
{
    // The wait comes before the first load, since a fetch that had already begun may still change
    // the control word and the descriptor pointer. The channel must be off at the device by now,
    // or the firmware could take another descriptor after the wait.
    ZVL_Delay(kZxFetchWaitUs);
    const uintptr_t e = d.rcpt;
    const ZV_U32 cb1 = zvl_be_load32(e + 8);
    if (fetch)
        *fetch = false;
    // With Fetch BD still set the firmware has not taken a descriptor yet, so there is nothing to
    // give back.
    if (cb1 & kRxFetchBd)
        return ZV_OK;
    const ZV_U32 bd_ptr = zvl_be_load32(e);
    if (!(cb1 & kRxMatrix)) {
        if (bd_ptr == 0)
            return ZV_OK;
        if (ZV_status s = ZVI_BdFreeToFbp(chip, bd_ptr, nullptr); ZV_ERROR_P(s))
            return s;
    } else if (ZVI_TransPwe3FreeMatrixBds(chip, e, bd_ptr) != ZV_OK) {
        return raise(site, ZV_ERR_ZDRV);
    }
    // The pointers are cleared before Fetch BD is set. In the other order the firmware could fetch
    // at once, and the stores here would wipe the new descriptor's address. A failed release
    // returns above this point and leaves the entry naming what it named.
    zvl_be_store32(e, 0);
    zvl_be_store32(e + 4, 0);
    zvl_be_store32(e + 36, 0);
    zvl_be_store32(e + 44, 0);
    zvl_be_store32(e + 8, cb1 | kRxFetchBd);
    if (fetch)
        *fetch = true;
    return ZV_OK;
}

// The port handle is turned into an index and checked against the number of UPI ports, so a device
// without a usable port gives NULL instead of a record beyond the table.
ZVI_upi_port_record *zx_port(const ZVI_zmux_trans_device &d)
{
    const ZV_U32 port = zvi::handle_index(d.head.port);
    return port < ZVI_UPI_PORTS ? zvi::port_record<ZVI_upi_port_record>(zvi::handle_chip(d.head.handle), port)
                                : nullptr;
}

// Builds the two words of a host command without sending it. The operation must stay below bit 19,
// where kZxTgu begins. The parameter holds the device index in its low half and the serial's id in
// its top byte: index 5 with id 3 gives 0x03000005. If the id lookup fails, neither output is
// written.
ZV_status zx_command(ZV_U32 chip, const ZVI_zmux_trans_device &d, ZV_U32 serial, ZV_U32 operation,
                     ZV_U32 *command, ZV_U32 *parameter)
{
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(chip, serial, &id); ZV_ERROR_P(s))
        return s;
    *command = 0x68000000u | kZxTgu << 19 | operation;
    *parameter = (d.index & 0xFFFFu) | (id & 0xFFu) << 24;
    return ZV_OK;
}

/* One direction of the channel switched on at the device: its entry (TCPT
   or RCPT) first rewritten when a modify left it stale. The RCPT's rrp comes
   from its shadow, so an OOBC aggregation a rebinding put there stays. */
ZV_status zx_enable(const zvi::Site &site, ZVI_channel_record &r, bool tx)
{
    ZVI_zmux_trans_device *d = zx_device(r);
    if (!d || !(tx ? d->tcpt : d->rcpt))
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = zx_ctx(r);
    // The entry has to be complete before the device switch below, because the firmware works from
    // it as soon as the direction is on.
    if (c.zmux.rewrite) {
        if (tx)
            zx_write_tcpt(*d, c);
        else
            zx_write_rcpt(*d, c);
        // The flag is cleared so that a later enable leaves the entry alone. A second rewrite of
        // an RCPT would zero a descriptor pointer that the disabled channel still holds.
        c.zmux.rewrite = 0;
    }
    return ZVI_ZmuxTransDeviceEnableChannel(r.device, tx ? ZVI_ZMUX_TRANS_TX_OFF : ZVI_ZMUX_TRANS_RX_OFF);
}

/* One direction of the channel switched off at the device. */
ZV_status zx_disable(const zvi::Site &site, ZVI_channel_record &r, bool tx)
{
    // Just the device's switch changes here; the entry and the shadow stay, so an enable without a
    // modify in between goes on with the same entry.
    const ZVI_zmux_trans_device *d = zx_device(r);
    if (!d || !(tx ? d->tcpt : d->rcpt))
        return raise(site, ZV_ERR_ZDRV);
    return ZVI_ZmuxTransDeviceDisableChannel(r.device, tx ? ZVI_ZMUX_TRANS_TX_OFF : ZVI_ZMUX_TRANS_RX_OFF);
}

/* A statistics test hook after the commit: the device must be a ZMUX
   transparent device with its statistics block, the record present; then
   `write` sets the chip counters and the record. */
template <class Record, class Write>
ZV_status zx_statistics_debug(const zvi::Site &site, ZV_handle device, Record *record, Write write)
{
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(device));
    if (!call)
        return call.status();
    // The handle comes straight from a public call, so it is tested for the right device type
    // before it is looked up as one. The callback runs after all the checks, so a refused call
    // changes neither the chip nor the record.
    const ZVI_zmux_trans_device *d = ZVI_ZmuxTransIsDevice(device) ? ZVI_RegistryZmuxTransDeviceGetMain(device) : nullptr;
    if (!d || !d->stats)
        return raise(site, ZV_ERR_DEVICE);
    if (!record)
        return raise(site, ZV_ERR_STATISTICS);
    write(d->stats, *record);
    return ZV_OK;
}

} // namespace

extern "C" {

/* ---- create ---- */

ZV_status ZVI_TransPwe3ChannelCreateTcpt(ZVI_zmux_trans_device *d, ZVI_channel_record *r, const ZV_ch_trans_pwe3 *cfg)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    c.cas_size = 0;
    // The device has one TCPT, so a second transmit channel would overwrite the first one's entry.
    // The receive side makes the same test with its own count.
    if (d->head.tx_channels != 0)
        return raise(site, ZV_ERR_TRANS_CH_NUM_INVALID);
    if (!d->udp)
        return raise(site, ZV_ERR_ZDRV);
    if (!d->cas)
        return raise(site, ZV_ERR_ZDRV);
    const ZV_zmux_trans_pwe3_device shape = zx_shape(*d);
    ZVI_pwe3_tcpt t{};
    ZV_U8 pattern[ZVI_ZMUX_TRANS_UDP_BYTES];
    ZV_U8 cas = 0;
    // The entry gets bus addresses, because the chip reads through them, while the stores below go
    // through the processor's addresses of the same areas. The builder also validates the
    // configuration, so it runs before anything in the device is written.
    if (ZV_status s = ZVI_TransPwe3ZmuxTcptBuild(&shape, cfg, c.bus_bits, c.ring_base, d->udp_bus, d->cas_bus, &t,
                                                 &cas, pattern);
        ZV_ERROR_P(s))
        return s;
    if (!d->tcpt || !d->udp_bus || !d->cas_bus)
        return raise(site, ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < ZVI_ZMUX_TRANS_UDP_BYTES; k++)
        zvl_be_store8(d->udp + k, pattern[k]);
    // The CAS area is filled with the same 0xEE as the unused part of the pattern entry, so no
    // signalling of an earlier channel is left in it.
    for (ZV_U32 k = 0; k < ZVI_ZMUX_TRANS_CAS_BYTES; k += 4)
        zvl_be_store32(d->cas + k, 0xEEEEEEEEu);
    c.cas_size = cas;
    // The shadow has to be filled before zx_write_tcpt, which takes its words from there and not
    // from the built entry. ring_base is used as well and must already be set in the context.
    c.zmux.cb1 = t.control_bits_1, c.zmux.cb2 = t.control_bits_2, c.zmux.cb3 = t.control_bits_3;
    c.zmux.db_ptr = d->udp_bus, c.zmux.cas_ptr = d->cas_bus, c.zmux.psn_sn = 0;
    zx_write_tcpt(*d, c);
    c.zmux.rewrite = 0;
    return ZV_OK;
}

ZV_status ZVI_TransPwe3ChannelCreateRcpt(ZV_U32 fbp, ZV_U8 statmode, ZVI_zmux_trans_device *d, ZVI_channel_record *r)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    if (d->head.rx_channels != 0)
        return raise(site, ZV_ERR_TRANS_CH_NUM_INVALID);
    // The caller passes just the pool number and the statistics mode; slots, payload size and bus
    // width are taken from the context, which must hold them by now. A zeroed configuration stands
    // in for the fields that the receive builder does not read.
    ZV_ch_trans_pwe3 cfg{};
    cfg.num_slots = c.num_slots;
    cfg.payload_size = c.payload_size;
    cfg.statmode = statmode;
    const ZV_zmux_trans_pwe3_device shape = zx_shape(*d);
    const ZV_U32 chip = zx_chip(*r);
    ZVI_pwe3_rcpt e{};
    ZV_U8 cas = 0;
    // With the big payload feature a payload may exceed one buffer, so 0 is passed and the builder
    // skips its limit. Otherwise payload and CAS have to fit the buffers of the queue node.
    if (ZV_status s = ZVI_TransPwe3ZmuxRcptBuild(&shape, &cfg, fbp, c.bus_bits,
                                                 zx_big_payload(chip) ? 0 : zx_pool_buffer(*r), &e, &cas);
        ZV_ERROR_P(s))
        return s;
    if (!d->rcpt)
        return raise(site, ZV_ERR_ZDRV);
    c.cas_size = cas;
    // On the receive side the third shadow word holds the gap, pool number and buffer length word
    // at offset 32, not a third control word as on the transmit side.
    c.zmux.cb1 = e.control_bits_1, c.zmux.cb2 = e.control_bits_2, c.zmux.cb3 = e.iwgap_fbp_bufferlen;
    c.zmux.rrp = 0, c.zmux.last_cas_ptr = 0, c.zmux.iw_buffer_size = 0;
    c.rx_fields[0] = c.rx_fields[1] = 0;
    zx_write_rcpt(*d, c);
    c.zmux.rewrite = 0;
    return ZV_OK;
}

/* ---- modify ---- */

ZV_status ZVI_TransPwe3ChannelModifyTcpt(ZVI_channel_record *r, ZV_U32 command, const ZV_ch_trans_pwe3 *cfg)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d)
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    // These commands count as known to the entry. The jitter bit is among them although no word
    // below depends on it, so a command with that bit alone returns ZV_OK and leaves the entry as
    // it is.
    constexpr ZV_U32 kNamed = ZV_TRANS_PWE3_MODIFY_JITTER | ZV_TRANS_PWE3_MODIFY_UDPATTERN |
                              ZV_TRANS_PWE3_MODIFY_DUMMY_PATTERN | ZV_TRANS_PWE3_MODIFY_ZMUX_UDCAS |
                              ZV_TRANS_PWE3_MODIFY_STATMODE;
    if (!(command & ZV_TRANS_PWE3_MODIFY_DUMMY_MODE) && !(command & kNamed))
        return raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    /* Every selected value is checked before the shadow changes. */
    if ((command & ZV_TRANS_PWE3_MODIFY_DUMMY_MODE) && cfg->dummy_mode > 1)
        return raise(site, ZV_ERR_TRANS_PWE3_DUMMY_MODE);
    if (command & ZV_TRANS_PWE3_MODIFY_ZMUX_UDCAS) {
        // The underrun CAS value has a meaning on CAS devices alone, and it fills the top four
        // bits of control word 3, so 15 is the largest: 0xD is stored as 0xD0000000.
        if (!zx_cas(*d))
            return raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
        if (cfg->tx_udcas >= 16)
            return raise(site, ZV_ERR_TRANS_PWE3_TX_UDCAS);
    }
    if ((command & ZV_TRANS_PWE3_MODIFY_STATMODE) && cfg->statmode > 1)
        return raise(site, ZV_ERR_TRANS_PWE3_STAT_MODE);
    ZV_U32 fpu = 0, nspp = 0;
    const bool patterns = command & (ZV_TRANS_PWE3_MODIFY_UDPATTERN | ZV_TRANS_PWE3_MODIFY_DUMMY_PATTERN);
    if (patterns) {
        if (!d->udp)
            return raise(site, ZV_ERR_ZDRV);
        // The unit is worked out while nothing has been written yet, so a device that cannot carry
        // the slots is refused before the control word changes.
        zx_unit(*d, c.num_slots, fpu, nspp);
        if (fpu == 0)
            return raise(site, ZV_ERR_ZDRV);
    }
    // The changes are collected in a local copy, so the entry gets one store with all the selected
    // fields and the firmware does not see a half-changed word.
    ZV_U32 cb3 = c.zmux.cb3;
    if (command & ZV_TRANS_PWE3_MODIFY_DUMMY_MODE)
        cb3 = (cb3 & ~kTxDummy) | (cfg->dummy_mode == 1 ? kTxDummy : 0);
    if (command & ZV_TRANS_PWE3_MODIFY_ZMUX_UDCAS)
        cb3 = (cb3 & 0x0FFFFFFFu) | ZV_U32{cfg->tx_udcas} << 28;
    if (command & ZV_TRANS_PWE3_MODIFY_STATMODE) {
        cb3 = (cb3 & ~kTxStatistics) | (cfg->statmode == 1 ? kTxStatistics : 0);
        c.statmode = cfg->statmode;
    }
    c.zmux.cb3 = cb3;
    // The word goes to the shadow and to the entry in the same call, so no rewrite at the next
    // enable is needed and the channel keeps its place in the ring. Without an entry the shadow
    // alone changes.
    if (command & (ZV_TRANS_PWE3_MODIFY_DUMMY_MODE | ZV_TRANS_PWE3_MODIFY_ZMUX_UDCAS | ZV_TRANS_PWE3_MODIFY_STATMODE))
        if (d->tcpt)
            zvl_be_store32(d->tcpt + 28, cb3);
    // NULL stands for a pattern that the command did not select and tells zx_write_pattern to
    // leave that unit alone.
    if (patterns)
        zx_write_pattern(*d, fpu, nspp, (command & ZV_TRANS_PWE3_MODIFY_UDPATTERN) ? cfg->udpattern : nullptr,
                         (command & ZV_TRANS_PWE3_MODIFY_DUMMY_PATTERN) ? cfg->dummy_pattern : nullptr);
    return ZV_OK;
}

ZV_status ZVI_TransPwe3ChannelModifyRcpt(ZVI_channel_record *r, ZV_U32 command, const ZV_ch_trans_pwe3 *cfg)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d)
        return raise(site, ZV_ERR_ZDRV);
    if (!(command & (ZV_TRANS_PWE3_MODIFY_PAYLOAD | ZV_TRANS_PWE3_MODIFY_STATMODE)))
        return raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    const ZV_U32 chip = zx_chip(*r);
    /* Both values are checked before either is written. */
    if ((command & ZV_TRANS_PWE3_MODIFY_STATMODE) && cfg->statmode > 1)
        return raise(site, ZV_ERR_CONFIG);
    const ZV_U32 payload = cfg->payload_size, n = c.num_slots;
    if (command & ZV_TRANS_PWE3_MODIFY_PAYLOAD) {
        if (payload == 0)
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        // An unstructured payload needs at least one data unit; a structured one must be a whole
        // number of units and of slots. With rx_size 192 and 24 slots, 576 passes and 288 is
        // refused because it is one and a half units.
        if (!zx_structured(*d) ? payload < d->rx_size
                               : (d->rx_size == 0 || n == 0 || payload % d->rx_size != 0 || payload % n != 0))
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        // cas_size is the value worked out at create. It is still right because the slot count is
        // not among the things this modify changes.
        if (zx_cas(*d) && !zx_big_payload(chip) && c.cas_size + payload > zx_pool_buffer(*r))
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        if (!d->rcpt)
            return raise(site, ZV_ERR_ZDRV);
    }
    if (command & ZV_TRANS_PWE3_MODIFY_PAYLOAD) {
        // The word is loaded from the entry and not taken from the shadow, because the firmware
        // changes it while the channel runs; Fetch BD is the bit that matters below.
        ZV_U32 chip_cb1 = zvl_be_load32(d->rcpt + 8);
        if (zx_cas(*d)) {
            c.zmux.cb1 &= ~kRxFrg;
            // Bits 19 to 21 are cleared in the entry but just bit 21 in the shadow. Bit 21 is then
            // decided anew on both sides: with option 24 and 24 slots the multiframe is 576 bytes,
            // so 192 sets it and 576 leaves it clear.
            chip_cb1 &= ~(7u << 19);
            if (payload < ZV_U32{d->option} * n)
                c.zmux.cb1 |= kRxFrg, chip_cb1 |= kRxFrg;
        }
        // Just the low half, the buffer length, is replaced; the gap, the pool number and the leap
        // size above it were set by other calls and must survive.
        c.zmux.cb3 = (c.zmux.cb3 & 0xFFFF0000u) | payload;
        c.payload_size = static_cast<ZV_U16>(payload);
        bool fetch = false;
        // Descriptors fetched for the old payload go back before the new length is written. The
        // call also sets Fetch BD in the entry, which the copy loaded above does not know about.
        if (ZV_status s = zx_free_held(site, chip, *d, &fetch); ZV_ERROR_P(s))
            return s;
        // Without this the store below would put the older word back and clear the Fetch BD bit
        // just set. The descriptor pointer is 0 by then, so the firmware would have neither a
        // descriptor nor the order to fetch one.
        if (fetch)
            chip_cb1 |= kRxFetchBd;
        zvl_be_store32(d->rcpt + 8, chip_cb1);
        zvl_be_store32(d->rcpt + 32, c.zmux.cb3);
        c.zmux.rewrite = 1;
    }
    // Statistics are bit 19 of control word 2. The bit is changed in the shadow and the entry
    // alike, so this part of a modify needs no rewrite flag.
    if (command & ZV_TRANS_PWE3_MODIFY_STATMODE) {
        c.zmux.cb2 = (c.zmux.cb2 & ~(1u << 19)) | (cfg->statmode == 1 ? 1u << 19 : 0);
        c.statmode = cfg->statmode;
        if (d->rcpt)
            zvl_be_store32(d->rcpt + 28, c.zmux.cb2);
    }
    return ZV_OK;
}

/* ---- enable, disable, delete ---- */

ZV_status ZVI_TransPwe3ChannelZmuxTxEnable(ZVI_channel_record *r) { return zx_enable(ZVI_SITE, *r, true); }

ZV_status ZVI_TransPwe3ChannelZmuxRxEnable(ZVI_channel_record *r) { return zx_enable(ZVI_SITE, *r, false); }

ZV_status ZVI_TransPwe3ChannelZmuxTxDisable(ZVI_channel_record *r) { return zx_disable(ZVI_SITE, *r, true); }

ZV_status ZVI_TransPwe3ChannelZmuxRxDisable(ZVI_channel_record *r) { return zx_disable(ZVI_SITE, *r, false); }

ZV_status ZVI_TransPwe3ChannelZmuxTxDelete(ZVI_channel_record *r)
{
    // A transmit entry holds no descriptors taken from a pool, so there is nothing to give back;
    // the call just confirms that the device is still there.
    return zx_device(*r) ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_TransPwe3ChannelZmuxRxDelete(ZVI_channel_record *r)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d || !d->rcpt)
        return raise(site, ZV_ERR_ZDRV);
    // The direction has to be switched off before this call. Because the release clears the
    // pointers and sets Fetch BD, a second delete finds nothing left to free.
    return zx_free_held(site, zx_chip(*r), *d);
}

ZV_status ZVI_TransPwe3FreeMatrixBds(ZV_U32 chip, uintptr_t rcpt, ZV_U32 bd_ptr)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // Offsets in the entry and in the chain are relative to this base, and an offset of 0 means no
    // descriptor.
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, kZxFbpVbus);
    const ZV_U32 w36 = zvl_be_load32(rcpt + 36), w44 = zvl_be_load32(rcpt + 44);
    const ZV_U32 first = static_cast<ZV_U32>(ZVI_CalculateSecondBdAddressFromDataInfo(0, w36, w44));
    /* the chain up to bd_ptr, in chain order (word 0 names the next); a chain
       that never reaches bd_ptr ends after as many descriptors as the FIFO
       could hold */
    ZV_U32 at = first;
    // Walks from the computed first descriptor towards bd_ptr and stops there without freeing it,
    // as it is released after the loop. The count is a guard against a chain that closes on
    // itself: after 0x10000 releases it gives up with an error instead of running on.
    for (ZV_U32 k = 0; at != bd_ptr && at != 0; k++) {
        if (k >= 0x10000u)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const uintptr_t bd = base + at;
        // The link is read before the release. Once the descriptor is back on its FIFO it may be
        // handed out again and its first word overwritten.
        const ZV_U32 next = zvl_be_load32(bd);
        if (ZV_status s = ZVI_TransPwe3FreeMatrixBdsHelper(chip, bd, at); ZV_ERROR_P(s))
            return s;
        at = next;
    }
    if (bd_ptr)
        if (ZV_status s = ZVI_TransPwe3FreeMatrixBdsHelper(chip, base + bd_ptr, bd_ptr); ZV_ERROR_P(s))
            return s;
    // The descriptor that word 36 names may be the same as bd_ptr, which has just been released;
    // the comparison keeps it from going onto the FIFO twice.
    if (w36 && w36 != bd_ptr)
        return ZVI_TransPwe3FreeMatrixBdsHelper(chip, base + w36, w36);
    return ZV_OK;
}

ZV_status ZVI_TransPwe3FreeMatrixBdsHelper(ZV_U32 chip, uintptr_t bd, ZV_U32 offset)
{
    // bd and offset have to name the same descriptor, one as the processor's address and the other
    // as the offset on the bus.
    return ZVI_ReleaseFirstBd(chip, bd, offset, ZVI_MemoryMapGet(chip));
}

/* ---- statistics ---- */

ZV_status ZVI_TransPwe3ChannelZmuxTxStats(ZV_handle device, ZV_stats_zmux_trans_pwe3_tx *s)
{
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    if (!d || !d->stats)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The record's order is not that of the block: counter 0 is the 32-bit word at 28, counter 1
    // the halfword at 18, counter 2 the one at 16 and counter 3 the one at 20. The test hook near
    // the end of the file relies on the same pairing.
    zvi::counter_fold32(s->counter[0], zvl_be_load32(d->stats + 28));
    zvi::counter_fold16(s->counter[1], zvl_be_load16(d->stats + 18));
    zvi::counter_fold16(s->counter[2], zvl_be_load16(d->stats + 16));
    zvi::counter_fold16(s->counter[3], zvl_be_load16(d->stats + 20));
    return ZV_OK;
}

ZV_status ZVI_TransPwe3ChannelZmuxRxStats(ZV_handle device, ZV_stats_zmux_trans_pwe3_rx *s)
{
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    if (!d || !d->stats)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Here too the order differs from the block: the halfword at 10 becomes counter 3, after the
    // 32-bit word at 12 that becomes counter 2. The load widths have to match, since a 32-bit load
    // at 8 would join two counters.
    zvi::counter_fold16(s->counter[0], zvl_be_load16(d->stats + 4));
    zvi::counter_fold16(s->counter[1], zvl_be_load16(d->stats + 8));
    zvi::counter_fold32(s->counter[2], zvl_be_load32(d->stats + 12));
    zvi::counter_fold16(s->counter[3], zvl_be_load16(d->stats + 10));
    return ZV_OK;
}

ZV_status ZVI_TransPwe3ChannelClearZmuxTxStats(const ZVI_zmux_trans_device *d)
{
    return ZVI_ZmuxTransChanneCeslTxStats(d);
}

/* The receive counters only: the device's own two counters (bytes 0-3) stay. */
ZV_status ZVI_TransPwe3ChannelClearZmuxRxStats(const ZVI_zmux_trans_device *d)
{
    if (!d || !d->stats)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The words at 4, 8 and 12 cover the four receive counters that
    // ZVI_TransPwe3ChannelZmuxRxStats reads; the transmit counters begin at 16 and are not
    // reached.
    for (ZV_U32 k = 4; k < 16; k += 4)
        zvl_be_store32(d->stats + k, 0);
    return ZV_OK;
}

/* ---- timing ---- */

ZV_status ZVI_TransPwe3RxChannelZmuxTiming(ZVI_channel_record *r, ZV_U32 index, ZV_U32 mode)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d || !d->rcpt)
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    const ZV_zmux_trans_pwe3_device shape = zx_shape(*d);
    ZVI_pwe3_rcpt e{};
    // The control words come from the shadow, but the TS config word has no shadow and must be
    // read from the entry.
    e.control_bits_1 = c.zmux.cb1;
    e.control_bits_2 = c.zmux.cb2;
    e.ts_config = zvl_be_load32(d->rcpt + 20);
    /* ABS timing names the channel's ABS entry */
    const ZV_U32 ts_index = mode == 0 ? c.abs_index : index;
    // The helper works on the local copy, so if it refuses the mode or the payload, neither the
    // context nor the entry has changed.
    if (ZV_status s = ZVI_TransPwe3ZmuxRxTiming(&shape, c.payload_size, &e, ts_index, mode, nullptr); ZV_ERROR_P(s))
        return s;
    if (mode == 1) {
        /* a timing index of the first bank is the line's own: its lookup entry says so */
        if (index < 64)
            if (ZV_status s = ZVI_ZmuxTransDeviceEntryUpdate(r->device, kZxLookupTsBit, 1); ZV_ERROR_P(s))
                return s;
        c.zmux.cb1 = e.control_bits_1;
        zvl_be_store32(d->rcpt + 8, c.zmux.cb1);
    }
    c.zmux.cb2 = e.control_bits_2;
    zvl_be_store32(d->rcpt + 28, c.zmux.cb2);
    zvl_be_store32(d->rcpt + 20, e.ts_config);
    return ZV_OK;
}

ZV_status ZVI_TransPwe3RxChannelZmuxTsConfigInit(ZVI_channel_record *r, ZV_U32 index)
{
    const zvi::Site site = ZVI_SITE;
    // The first bank needs no timestamp setup, so the call succeeds without asking whether CESoP
    // is there.
    if (index < 64)
        return ZV_OK;
    const ZV_U32 chip = zx_chip(*r);
    if (!zx_cesop_on(chip))
        return raise(site, ZV_ERR_ZDRV);
    ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d || !d->rcpt)
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    const ZV_U32 payload = c.payload_size, n = c.num_slots;
    if (d->rx_size == 0 || payload % d->rx_size != 0)
        return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
    if (zx_structured(*d) ? (n == 0 || d->rx_size % n != 0) : false)
        return raise(site, ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID);
    if (!zx_structured(*d) && payload < d->rx_size)
        return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
    const ZV_U32 bits = payload * 8;
    ZV_U32 leap = 0, ts = 0;
    // The leap size is the number of frames in a payload modulo 8, with the left-over bits as its
    // remainder. A framed line counts whole frames of n slots, so it has no remainder: 192 bytes
    // of 24 slots are 8 frames, which gives 0.
    if (zx_framed(*d)) {
        leap = n ? (payload / n) & 7u : 0;
    } else if (((d->mode >> 2) & 3u) == 0) {
        // Modes 0 and 2 count frames of 193 bits: 192 bytes are 1536 bits, that is 7 frames and
        // 185 bits, so leap is 7 and ts is 0xB98000. Bit 15 marks this frame length.
        leap = (bits / 193) & 7u;
        ts = ((bits % 193) << 16) | 0x8000u;
    } else {
        // The other unframed modes count frames of 256 bits: 100 bytes are 800 bits, that is 3
        // frames and 32 bits, so leap is 3 and ts is 0x200000.
        leap = (bits >> 8) & 7u;
        ts = (bits & 0xFFu) << 16;
    }
    /* LeapSize Integer is kept in the shadow too: later writes of the word from the shadow keep it */
    c.zmux.cb3 = (c.zmux.cb3 & ~(7u << 17)) | leap << 17;
    zvl_be_store32(d->rcpt + 32, c.zmux.cb3);
    // Bits 0 to 11 are kept, because the timing index is in them. Bits 12 to 23 get the new values
    // and the top byte is cleared.
    zvl_be_store32(d->rcpt + 20, (zvl_be_load32(d->rcpt + 20) & 0xFFFu) | (ts & 0xFFF000u));
    return ZV_OK;
}

ZV_status ZVI_TransPwe3RxChannelZmuxRtptInit(ZVI_channel_record *r, ZV_U32 index)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zx_chip(*r);
    // CESoP is asked for before the index is looked at, so even an index of the first bank fails
    // without it; ZVI_TransPwe3RxChannelZmuxTsConfigInit tests in the other order.
    if (!zx_cesop_on(chip))
        return raise(site, ZV_ERR_ZDRV);
    if (index < 64)
        return ZV_OK;
    uintptr_t unused = 0;
    // The table counts from the start of the second bank, so index 70 sets up entry 6. The service
    // wants an address for its value, but this item has none to return here.
    return zx_table(chip, ZVI_CESOP_PW_RTPT_INIT, index - 64, &unused);
}

ZV_status ZVI_TransPwe3TxChannelZmuxTiming(ZVI_channel_record *r, ZV_U32 ts_const, ZV_U32 index, ZV_U32 mode)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d)
        return raise(site, ZV_ERR_ZDRV);
    const ZV_U32 chip = zx_chip(*r);
    if (!zx_cesop_on(chip))
        return raise(site, ZV_ERR_ZDRV);
    const ZVI_upi_port_record *p = zx_port(*d);
    // The settings travel as a structure whose address is packed into the table call's value, so
    // ts has to stay alive until that call returns. The entry used is index + 1, so interface 0
    // owns entry 1.
    ZVI_cesop_tx_ts ts{p ? p->mode : 0u, index, mode, ts_const, d->index};
    uintptr_t v = reinterpret_cast<uintptr_t>(&ts);
    // Three port modes can carry the transmit timestamp. For others, or without a port record, the
    // entry is cleared so that no earlier setting stays in force, and the call still fails; the
    // status of the clearing is dropped because an error is returned either way.
    if (!p || (p->mode != 8 && p->mode != 15 && p->mode != 18)) {
        ts.upi_mode = 0; /* the entry's word 0 only, cleared */
        (void)zx_table(chip, ZVI_CESOP_PW_TX_TS_SET, index + 1, &v);
        return raise(site, ZV_ERR_ZDRV);
    }
    return zx_table(chip, ZVI_CESOP_PW_TX_TS_SET, index + 1, &v);
}

ZV_status ZVI_TransPwe3RxChannelZmuxClearTiming(ZVI_channel_record *r)
{
    ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d || !d->rcpt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    /* The ABS entry stays held (flags bit 4) until timing mode 1 or the delete gives it back. */
    c.zmux.cb2 &= ~((1u << 23) | (1u << 21));
    // The entry is changed from its own current value and not overwritten with the shadow.
    // Clearing both bits ends either timing mode, since mode 0 sets bit 23 and mode 1 sets bits 23
    // and 21.
    zvl_be_store32(d->rcpt + 28, zvl_be_load32(d->rcpt + 28) & ~((1u << 23) | (1u << 21)));
    return ZV_OK;
}

ZV_status ZVI_TransPwe3ChannelZmuxTsParamsClear(ZVI_channel_record *r)
{
    ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d || !d->rcpt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    // Takes back what timing mode 1 set beyond control word 2: the bank bit, in shadow and entry,
    // and the lookup bit that marks an index of the first bank. Both are cleared without asking
    // which bank was in use.
    c.zmux.cb1 &= ~kRxBank;
    zvl_be_store32(d->rcpt + 8, zvl_be_load32(d->rcpt + 8) & ~kRxBank);
    return ZVI_ZmuxTransDeviceEntryUpdate(r->device, kZxLookupTsBit, 0);
}

/* ---- receive rebinding ---- */

ZV_status ZVI_TransPwe3RxChannelUpdateRcpt(ZVI_channel_record *r, ZV_U32 gap, ZV_U16 aggregation, ZV_U32 intm,
                                           ZV_U32 intt, ZV_U32 oobc, ZV_U16 oobc_aggregation, ZV_U32 buffer_size)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d || !d->rcpt)
        return raise(site, ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    const ZV_U32 chip = zx_chip(*r);
    // Payload, CAS and gap share one buffer: 192 + 12 + 64 is 268, so a buffer of 256 is too
    // small. With the big payload feature such a buffer is accepted, but only while it is smaller
    // than 2048 bytes.
    if (buffer_size < ZV_U32{c.payload_size} + c.cas_size + gap) {
        if (!zx_big_payload(chip))
            return raise(site, ZV_ERR_PWE3_QBX2_PAYLOAD_SIZE_PLUS_GAP_MORE_THAN_BUFFER_SIZE);
        if (buffer_size >= kZxPayloadLimit)
            return raise(site, ZV_ERR_CONFIG);
    }
    const uintptr_t e = d->rcpt;
    if (oobc == 1) {
        uintptr_t cas_base = 0;
        // The base address is fetched before the shadow is touched, so a missing CESoP leaves the
        // binding as it was.
        if (ZV_ERROR_P(zx_table(chip, ZVI_CESOP_PW_CAS_BASE, 0, &cas_base)))
            return raise(site, ZV_ERR_ZDRV);
        c.zmux.cb1 = (c.zmux.cb1 | kRxOobc) & ~kRxFrg;
        const ZV_U32 index = c.oobc_index != ZVI_PWE3_NONE ? c.oobc_index : 0;
        // Entries of the table are 16 bytes apart, so index 3 lies 0x30 beyond the base. A channel
        // without an index of its own falls back to entry 0.
        c.zmux.last_cas_ptr = static_cast<ZV_U32>((index << 4) + cas_base);
        // The aggregation takes the low half of the word; the high half is read from the entry so
        // that its current value is kept. The result goes into the shadow as well, or the rewrite
        // at an enable would undo the binding.
        c.zmux.rrp = (zvl_be_load32(e + 12) & 0xFFFF0000u) | oobc_aggregation;
        zvl_be_store32(e + 8, c.zmux.cb1);
        zvl_be_store32(e + 12, c.zmux.rrp);
        zvl_be_store32(e + 16, c.zmux.last_cas_ptr);
    }
    /* The binding's fields replace what an earlier binding wrote (a binding modify names another
       aggregation); at the first binding they are clear. */
    c.zmux.cb2 = (c.zmux.cb2 & ~kRxBindingBits2) | aggregation;
    // The intt value counts just when intm is set; otherwise its two bits stay clear whatever the
    // caller passed.
    if (intm)
        c.zmux.cb2 |= 1u << 22 | (intt & 3u) << 16;
    // The gap has eight bits at the top of the word, so it must not exceed 255. The mask spares
    // the buffer length and leap size written by other calls.
    c.zmux.cb3 = (c.zmux.cb3 & ~kRxGapBits) | (gap & 0xFFu) << 24;
    c.zmux.iw_buffer_size = static_cast<ZV_U16>(buffer_size);
    zvl_be_store32(e + 28, c.zmux.cb2);
    zvl_be_store32(e + 32, c.zmux.cb3);
    zvl_be_store16(e + 26, c.zmux.iw_buffer_size);
    return ZV_OK;
}

ZV_status ZVI_TransPwe3RxChannelZmuxTimingDeltaTSSet(ZVI_channel_record *r)
{
    // The CESoP wrapper passes channels of either back end, so the ZMUX flag is tested before the
    // record's device is looked up as a ZMUX device.
    ZVI_zmux_trans_device *d = r && (zx_ctx(*r).flags & ZVI_PWE3_ZMUX) ? zx_device(*r) : nullptr;
    if (!d || !d->rcpt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* the shadow too: the entry is rewritten from it at the next enable */
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    c.zmux.cb1 |= kRxDeltaTs;
    zvl_be_store32(d->rcpt + 8, c.zmux.cb1);
    return ZV_OK;
}

ZV_U32 ZVI_TransPwe3RxChannelCheckIwbgMode(ZVI_channel_record *r)
{
    // Each lookup falls through to 0 when the one before it found nothing, so a missing record,
    // device or port reads as background mode off and not as an error.
    const ZVI_zmux_trans_device *d = r ? zx_device(*r) : nullptr;
    const ZVI_upi_port_record *p = d ? zx_port(*d) : nullptr;
    return p && p->iw_bkgnd == 1 ? 1u : 0u;
}

/* ---- clock recovery and the transmit payload ---- */

ZV_status ZVI_TransPwe3ChannelTcptClockRecCheck(ZVI_channel_record *r, ZV_U16 payload)
{
    const ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // A framed line takes any payload. An unframed one needs whole data units: with tx_size 192,
    // 384 passes and 200 is refused. A tx_size of 0 is refused without being divided by.
    if (zx_framed(*d) || (d->tx_size && payload % d->tx_size == 0))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_TRANS_CH_PAYLOAD_SIZE_INVALID);
}

ZV_status ZVI_TransPwe3ChannelTcptClockRecEnable(ZVI_channel_record *r, ZV_U32 interface_id, ZV_U32 enable)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d)
        return raise(site, ZV_ERR_ZDRV);
    const ZV_U32 chip = zx_chip(*r);
    ZV_U32 command = 0, parameter = 0;
    // The command addresses serial 2 * port + 1, while ZVI_TransPwe3ChannelZmuxCommandsSet uses 2
    // * port: for port 3 that is 7 against 6. Bit 16 tells off (0x70000) from on (0x60000), and
    // the interface id is shifted in from bit 2, so the id has to stay below 0x4000 or it would
    // reach that bit.
    if (ZV_status s = zx_command(chip, *d, zvi::handle_index(d->head.port) * 2u + 1u,
                                 (enable ? 0x60000u : 0x70000u) | (interface_id & 0xFFFFu) << 2, &command, &parameter);
        ZV_ERROR_P(s))
        return s;
    return ZVI_HostCommand(chip, command, parameter);
}

ZV_U32 ZVI_TransPwe3ChannelZmuxClockRecIsEnabled(ZVI_channel_record *r)
{
    const ZVI_zmux_trans_device *d = r ? zx_device(*r) : nullptr;
    // The bit is read from the entry, because the enable above sends a host command and does not
    // record the state in the shadow.
    return d && d->tcpt ? (zvl_be_load32(d->tcpt + 8) & kTxClockRec) >> 25 : 0;
}

ZV_status ZVI_TransPwe3ChannelZmuxCommandsSet(ZV_U32 chip, ZVI_channel_record *r, uintptr_t aggregation_entry,
                                              ZV_U32 *command, ZV_U32 *parameter)
{
    const ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The low two bits of the halfword at offset 24 of the aggregation's entry become the
    // operation; without an entry it is 0. The words are just built here, and sending them is left
    // to the caller.
    const ZV_U32 bits = aggregation_entry ? zvl_be_load16(aggregation_entry + 24) & 3u : 0u;
    return zx_command(chip, *d, zvi::handle_index(d->head.port) * 2u, bits, command, parameter);
}

ZV_status ZVI_TransPwe3TxChannelZmuxPayloadValidate(ZVI_channel_record *r, ZV_U16 size)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d)
        return raise(site, ZV_ERR_ZDRV);
    const ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    // A structured size needs whole slots and, unlike the receive modify, not whole data units:
    // with 24 slots, 480 passes and 500 does not. An unstructured size must cover at least one
    // unit.
    const bool fits = zx_structured(*d) ? (size != 0 && c.num_slots != 0 && size % c.num_slots == 0)
                                        : size >= d->tx_size;
    // The pool limit applies here whether or not the big payload feature is on: 480 bytes with 12
    // of CAS need a buffer of at least 492.
    if (!fits || ZV_U32{size} + c.cas_size > zx_pool_buffer(*r))
        return raise(site, ZV_ERR_IW_CESOP_FLOW_AGG_PAYLOAD_SIZE_INCOMPATIBLE);
    return ZV_OK;
}

ZV_status ZVI_TransPwe3ChannelUpdateTcpt(ZVI_channel_record *r, ZV_U16 size, ZV_U32 oobc)
{
    ZVI_zmux_trans_device *d = zx_device(*r);
    if (!d || !d->tcpt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_trans_pwe3_channel &c = zx_ctx(*r);
    c.zmux.psn_sn = (c.zmux.psn_sn & 0xFFFF0000u) | size;
    // The low half of this word is the buffer length and the high half the expected sequence
    // number, which moves on while the channel runs. So the entry keeps its own high half, and the
    // shadow is not copied over it.
    zvl_be_store32(d->tcpt + 16, (zvl_be_load32(d->tcpt + 16) & 0xFFFF0000u) | size);
    ZV_U32 fpu = 0, nspp = 0;
    zx_unit(*d, c.num_slots, fpu, nspp);
    // A packet is unfragmented when it carries exactly one multiframe with its CAS inside. With 24
    // slots and option 24 that is 576 bytes with oobc 0; 192 bytes, or any use of oobc, clears the
    // bit.
    const bool whole = (c.zmux.cb1 & kTxCas) && size == nspp * d->option && oobc == 0;
    c.zmux.cb1 = (c.zmux.cb1 & ~kTxUnfragmented) | (whole ? kTxUnfragmented : 0);
    zvl_be_store32(d->tcpt + 8, (zvl_be_load32(d->tcpt + 8) & ~kTxUnfragmented) | (whole ? kTxUnfragmented : 0));
    return ZV_OK;
}

/* ---- displays ---- */

namespace {

struct ZxField {
    const char *label;
    ZV_U32 offset, shift, width; /* width 32: the whole word */
};

void zx_show(uintptr_t entry, const char *title, const ZxField *fields, ZV_U32 count)
{
    ZVI_DumpString(title);
    for (ZV_U32 k = 0; k < count; k++) {
        const ZxField &f = fields[k];
        const ZV_U32 w = zvl_be_load32(entry + f.offset);
        // Full words are handled apart because shifting a 32-bit one by 32 is undefined. Each
        // field loads its word anew, so on a running channel two fields of the same word may come
        // from different moments.
        const ZV_U32 v = f.width >= 32 ? w : (w >> f.shift) & ((1u << f.width) - 1u);
        ZVI_Dump_unsigned_int(0, 0, f.label, &v);
    }
}

} // namespace

void ZVI_TransPwe3ChannelRcptDisplay(ZVI_channel_record *r)
{
    const ZVI_zmux_trans_device *d = r ? zx_device(*r) : nullptr;
    if (!d || !d->rcpt)
        return;
    // Each whole word stands before the fields cut from it. The interworking buffer size is
    // written as a halfword at 26 and shown as the low 16 bits of the word at 24, which is the
    // same place in big-endian order.
    static const ZxField kFields[] = {
        {"BD ptr", 0, 0, 32}, {"Data Buffer ptr", 4, 0, 32}, {"Control Bits 1", 8, 0, 32},
        {"SyErr", 8, 23, 1}, {"FRG", 8, 21, 1}, {"Fetch BD", 8, 17, 1}, {"CAS Size", 8, 11, 5},
        {"IWM", 8, 8, 1}, {"CAS", 8, 4, 1}, {"DBT", 8, 2, 2}, {"RRP", 12, 0, 32},
        {"LAST CAS Pointer", 16, 0, 32}, {"TS config information", 20, 0, 32}, {"Timing Index", 20, 0, 11},
        {"TS Buffer Entry Integer", 20, 12, 3}, {"Timing Mode Indication", 20, 15, 1},
        {"LeapSize Remainder", 20, 16, 8}, {"TS Buffer Entry Remainder", 20, 24, 8}, {"IWBRS", 24, 16, 16},
        {"IW Buffer size", 24, 0, 16}, {"Control Bits 2", 28, 0, 32}, {"STE", 28, 19, 1},
        {"IW Gap, Fbp, Buffer Length", 32, 0, 32}, {"IW Buffer Gap", 32, 24, 8}, {"FBP Num", 32, 20, 4},
        {"LeapSize Integer", 32, 17, 3}, {"Buffer Length", 32, 0, 16}};
    zx_show(d->rcpt, "DPS Zmux Transparent PWE3 Channel RCPT", kFields, sizeof kFields / sizeof kFields[0]);
}

void ZVI_TransPwe3ChannelTcptDisplay(ZVI_channel_record *r)
{
    const ZVI_zmux_trans_device *d = r ? zx_device(*r) : nullptr;
    if (!d || !d->tcpt)
        return;
    // The labels UDP at bit 26 and UDP ptr at offset 20 are different things: the first is the
    // dummy mode bit of control word 3, the second the address of the pattern entry.
    static const ZxField kFields[] = {
        {"BD ptr", 0, 0, 32}, {"Data Buffer ptr", 4, 0, 32}, {"Control Bits 1", 8, 0, 32}, {"WFT", 8, 21, 1},
        {"IWM", 8, 20, 1}, {"CAS", 8, 4, 1}, {"DBT", 8, 2, 2}, {"Control Bits 2", 12, 0, 32},
        {"Frames Per Unit", 12, 10, 6}, {"Frame Num", 12, 5, 5}, {"Frame Count", 12, 0, 5},
        {"Expected SN and Buffer Length", 16, 0, 32}, {"UDP ptr", 20, 0, 32}, {"CAS ptr", 24, 0, 32},
        {"Control Bits 3", 28, 0, 32}, {"Underrun Conditional CAS", 28, 28, 4}, {"STE", 28, 27, 1},
        {"UDP", 28, 26, 1}, {"Nspp", 28, 16, 8}, {"CAS Size", 28, 8, 8}, {"Data Unit Size", 28, 0, 8}};
    zx_show(d->tcpt, "DPS Zmux Transparent PWE3 Channel TCPT", kFields, sizeof kFields / sizeof kFields[0]);
}

void ZVI_TransPwe3ChannelUdpatternDisplayZmux(ZVI_channel_record *r)
{
    const ZVI_zmux_trans_device *d = r ? zx_device(*r) : nullptr;
    if (!d || !d->udp)
        return;
    ZVI_DumpString("UDPATTERN ENTRY");
    // The pattern is printed as big-endian words, so the digits of each value read in the order of
    // the bytes in the entry.
    for (ZV_U32 w = 0; w < ZVI_ZMUX_TRANS_UDP_BYTES / 4; w++) {
        const ZV_U32 v = zvl_be_load32(d->udp + 4 * w);
        ZVI_Dump_unsigned_int(0, 0, "word", &v);
    }
}

/* ---- the public test hooks ---- */

ZV_status ZV_TransPwe3ChannelTxStatisticsDebug(ZV_handle device, ZV_stats_zmux_trans_pwe3_tx *record)
{
    // Chip and record get the same numbers, each a different one, so a mix-up of counters shows at
    // the next read. The pairing is that of ZVI_TransPwe3ChannelZmuxTxStats: 114 at offset 18 goes
    // with counter 1 and 113 at 16 with counter 2. The 32-bit counter 0 is left alone.
    return zx_statistics_debug(ZVI_SITE, device, record, [](uintptr_t stats, ZV_stats_zmux_trans_pwe3_tx &r) {
        zvl_be_store16(stats + 16, 113);
        zvl_be_store16(stats + 18, 114);
        zvl_be_store16(stats + 20, 115);
        r.counter[1][0] = 0, r.counter[1][1] = 114;
        r.counter[2][0] = 0, r.counter[2][1] = 113;
        r.counter[3][0] = 0, r.counter[3][1] = 115;
    });
}

ZV_status ZV_TransPwe3ChannelRxStatisticsDebug(ZV_handle device, ZV_stats_zmux_trans_pwe3_rx *record)
{
    // Just the halfword at offset 4 and its partner, counter 0 of the record, are set; the other
    // receive counters keep their values on both sides.
    return zx_statistics_debug(ZVI_SITE, device, record, [](uintptr_t stats, ZV_stats_zmux_trans_pwe3_rx &r) {
        zvl_be_store16(stats + 4, 97);
        r.counter[0][0] = 0, r.counter[0][1] = 97;
    });
}

} // extern "C"
