/*
 * PWE3 channels on ZMUX transparent devices: the TCPT and RCPT entries a
 * channel fills, its UD pattern entry and the receive timing fields, built
 * from the device's mode, multiframe length and data-unit sizes, and the
 * two public checks that compare a device's entries with them (see
 * zvi_trans_pwe3.h).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_ch_pwe3_zmux"
#include "core/zvi_status.h"

#include <cstdio>

#include "core/zvi_display.h"
#include "core/zvi_result.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zvl_access.h"

namespace {

using zvi::raise;

bool zx_framed(const ZV_zmux_trans_pwe3_device &d) { return (d.mode & 1u) != 0; }
// The structured modes are the odd ones up to 7. A larger odd mode would count as framed in
// zx_framed but not as structured here, so the two tests are not interchangeable.
bool zx_structured(const ZV_zmux_trans_pwe3_device &d)
{
    return d.mode == 1 || d.mode == 3 || d.mode == 5 || d.mode == 7;
}
// Both CAS modes are structured modes as well, so the slot count checks made for structured
// devices have already run wherever CAS arithmetic uses num_slots in the two builders.
bool zx_cas(const ZV_zmux_trans_pwe3_device &d) { return d.mode == 3 || d.mode == 7; }
// Moves bits 6 and 7 of the bus width to bits 2 and 3 of control word 1: 64 gives 0x4, 128 gives
// 0x8, and 32 gives 0.
ZV_U32 zx_dbt(ZV_U32 bus_bits) { return ((bus_bits >> 6) & 3u) << 2; }

void zx_report(const char *field, ZV_U32 expected, ZV_U32 actual)
{
    char line[96];
    std::snprintf(line, sizeof line, "Expected %s field ->0x%x\n", field, static_cast<unsigned>(expected));
    ZVI_DumpString(line);
    std::snprintf(line, sizeof line, "Actual %s field ->0x%x\n", field, static_cast<unsigned>(actual));
    ZVI_DumpString(line);
}

/* What the public checks expect of a fresh channel's entries. */
ZV_status rcpt_expected(const ZV_zmux_trans_pwe3_device *device, ZV_U32 fbp, const ZV_ch_trans_pwe3 *channel,
                        ZVI_pwe3_rcpt *expected)
{
    // The expected words are worked out here apart from ZVI_TransPwe3ZmuxRcptBuild, so a change to
    // the layout in one of the two has to be made in the other, or the public check reports a
    // difference.
    const zvi::Site site = ZVI_SITE;
    if (!device || !channel || !expected)
        return raise(site, ZV_ERR_CONFIG);
    *expected = ZVI_pwe3_rcpt{};
    expected->control_bits_2 = 0x24000000u;
    expected->iwgap_fbp_bufferlen = (fbp & 0xFu) << 20 | channel->payload_size;
    expected->control_bits_1 = 0x30100u;
    if (zx_cas(*device)) {
        // Signalling takes half a byte per slot, rounded up: 24 slots need 12 bytes, 5 slots need
        // 3.
        const ZV_U32 cas = (channel->num_slots + 1) / 2;
        const ZV_U32 product = channel->num_slots * device->multiframe_length;
        // A payload may end at the multiframe or reach past its whole CAS block, but not stop
        // inside the block. With 24 slots and 24 frames the product is 576 and the CAS size 12, so
        // 577 to 587 are refused while 576 and 588 pass.
        if (channel->payload_size > product && channel->payload_size < product + cas)
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED);
        expected->control_bits_1 = 0x30110u | cas << 11 | (channel->payload_size < product ? 0x200000u : 0);
    }
    /* a structured line's bits, as the create writes them */
    if (zx_structured(*device))
        expected->control_bits_1 |= 0x20u | ((channel->num_slots & 1u) ? 0x40u : 0u);
    return ZV_OK;
}

ZV_status tcpt_expected(const ZV_zmux_trans_pwe3_device *device, ZV_U32 bus_bits, ZV_U32 bd_ptr, ZV_U32 data_ptr,
                        ZV_U32 cas_ptr, const ZV_ch_trans_pwe3 *channel, ZVI_pwe3_tcpt *expected)
{
    const zvi::Site site = ZVI_SITE;
    if (!device || !channel || !expected)
        return raise(site, ZV_ERR_CONFIG);
    // The first test keeps the division from running on zero slots; the second refuses a data unit
    // smaller than one byte per slot, which would give an entry with 0 frames per unit.
    if (channel->num_slots == 0 || device->tx_size / channel->num_slots == 0)
        return raise(site, ZV_ERR_ZDRV);
    const ZV_U32 mfl = device->multiframe_length & 0x1Fu;
    ZV_U32 cb3 = device->tx_size | (channel->dummy_mode == 1 ? 1u << 26 : 0);
    if (zx_cas(*device))
        cb3 |= (channel->num_slots & 0xFFu) << 16 | ((channel->num_slots + 1) / 2) << 8 |
               ZV_U32{channel->tx_udcas & 0xFu} << 28;
    *expected = ZVI_pwe3_tcpt{bd_ptr,
                              data_ptr,
                              zx_dbt(bus_bits) | 0x300000u | (zx_cas(*device) ? 0x10u : 0),
                              (device->tx_size / channel->num_slots) << 10 | mfl << 5 | mfl,
                              0,
                              data_ptr,
                              cas_ptr,
                              cb3};
    return ZV_OK;
}

} // namespace

extern "C" {

// Works on the configuration alone and touches no device. The outputs are written after the last
// check, so a refused configuration leaves t, cas_size and pattern as they were. cas_size and
// pattern may be NULL; a pattern buffer must have room for 128 bytes.
ZV_status ZVI_TransPwe3ZmuxTcptBuild(const ZV_zmux_trans_pwe3_device *d, const ZV_ch_trans_pwe3 *cfg, ZV_U32 bus_bits,
                                     ZV_U32 bd_ptr, ZV_U32 data_ptr, ZV_U32 cas_ptr, ZVI_pwe3_tcpt *t,
                                     ZV_U8 *cas_size, ZV_U8 *pattern)
{
    const zvi::Site site = ZVI_SITE;
    if (!d || !cfg || !t)
        return raise(site, ZV_ERR_CONFIG);
    // An unstructured unit is treated as one slot wide, so its frames per unit are simply its
    // bytes. A structured unit is divided by its slots: 192 bytes over 24 slots are 8 frames.
    ZV_U32 nspp = 1, fpu = d->tx_size;
    if (zx_structured(*d)) {
        if (cfg->num_slots == 0 || cfg->num_slots > 32 || d->tx_size % cfg->num_slots != 0)
            return raise(site, ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID);
        nspp = cfg->num_slots;
        fpu = d->tx_size / cfg->num_slots;
    }
    // Frames per unit sit in six bits from bit 10 of control word 2, so 63 is the largest value;
    // 64 would run into bit 16.
    if (fpu == 0 || fpu > 63)
        return raise(site, ZV_ERR_ZDRV);
    ZV_U8 cas = 0;
    ZV_U32 cb1 = zx_dbt(bus_bits) | 0x300000u;
    const ZV_U32 mfl = d->multiframe_length & 0x1Fu;
    const ZV_U32 cb2 = fpu << 10 | mfl << 5 | mfl;
    ZV_U32 cb3 = d->tx_size & 0xFFu;
    if (cfg->dummy_mode == 1)
        cb3 |= 1u << 26;
    if (cfg->statmode == 1)
        cb3 |= 1u << 27;
    if (zx_cas(*d)) {
        // A multiframe must hold a whole number of units, or the signalling would not line up with
        // a unit's end. With 24 frames, 8 per unit gives 3 units and passes, 5 per unit is
        // refused, and so is a unit longer than the multiframe.
        if (mfl == 0 || mfl % fpu != 0)
            return raise(site, ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG);
        cb1 |= 0x10u;
        cas = static_cast<ZV_U8>((cfg->num_slots + 1) / 2);
        cb3 |= ZV_U32{cfg->tx_udcas & 0xFu} << 28 | ZV_U32{cas} << 8;
    }
    cb3 |= (nspp & 0xFFu) << 16;
    if (pattern) {
        /* one unit of underrun bytes, then (dummy mode) one of dummy bytes; 0xEE after */
        const ZV_U32 unit = fpu * nspp;
        ZV_U32 at = 0;
        // Each frame repeats the same per-slot bytes, and at runs on across both passes. With 2
        // frames of 24 slots and dummy mode on, bytes 0 to 47 are underrun, 48 to 95 dummy and 96
        // to 127 are 0xEE. A unit of 192 bytes stops at byte 128, which leaves no room for dummy
        // bytes.
        for (ZV_U32 pass = 0; pass < (cfg->dummy_mode == 1 ? 2u : 1u); pass++)
            for (ZV_U32 f = 0; f < fpu; f++)
                for (ZV_U32 s = 0; s < nspp && at < 128; s++, at++)
                    pattern[at] = (pass ? cfg->dummy_pattern : cfg->udpattern)[s];
        (void)unit;
        for (; at < 128; at++)
            pattern[at] = 0xEE;
    }
    *t = ZVI_pwe3_tcpt{bd_ptr, data_ptr, cb1, cb2, 0, data_ptr, cas_ptr, cb3};
    if (cas_size)
        *cas_size = cas;
    return ZV_OK;
}

// Like the transmit builder it works on the configuration alone and writes r and cas_size after
// the last check. A buffer_size of 0 means that no buffer limit is tested, which the create uses
// when the big payload feature is on.
ZV_status ZVI_TransPwe3ZmuxRcptBuild(const ZV_zmux_trans_pwe3_device *d, const ZV_ch_trans_pwe3 *cfg, ZV_U32 fbp,
                                     ZV_U32 bus_bits, ZV_U32 buffer_size, ZVI_pwe3_rcpt *r, ZV_U8 *cas_size)
{
    const zvi::Site site = ZVI_SITE;
    if (!d || !cfg || !r)
        return raise(site, ZV_ERR_CONFIG);
    const ZV_U32 payload = cfg->payload_size, n = cfg->num_slots;
    if (payload == 0)
        return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
    if (zx_structured(*d)) {
        // The zero tests stand first because the remainders here and in the next test divide by n
        // and by rx_size.
        if (n == 0 || d->rx_size == 0 || d->rx_size % n != 0)
            return raise(site, ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID);
        if (payload % d->rx_size != 0 || payload % n != 0)
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
    } else if (payload < d->rx_size) {
        return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
    }
    ZV_U32 cb1 = zx_dbt(bus_bits) | 0x30100u;
    // The two values differ in bit 19, the statistics enable, which the receive modify later
    // changes on its own.
    const ZV_U32 cb2 = cfg->statmode == 1 ? 0x24080000u : 0x24000000u;
    ZV_U8 cas = 0;
    if (zx_cas(*d)) {
        const ZV_U32 mfl = d->multiframe_length;
        const ZV_U32 frames = n ? d->rx_size / n : 0;
        cas = static_cast<ZV_U8>((n + 1) / 2);
        if (frames == 0 || mfl < frames || mfl % frames != 0)
            return raise(site, ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG);
        // The signalling bytes are stored with the payload in one buffer, so both together have to
        // fit: 12 bytes of CAS and 576 of payload need a buffer of at least 588.
        if (buffer_size != 0 && cas + payload > buffer_size)
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        cb1 |= 0x10u | ZV_U32{cas} << 11;
        // A payload shorter than the multiframe carries just a part of it, which bit 21 tells the
        // firmware. With 24 slots and 24 frames, 192 bytes set the bit and 576 do not.
        if (payload < mfl * n)
            cb1 |= 1u << 21;
    }
    if (zx_structured(*d)) {
        cb1 |= 0x20u;
        if (n & 1u)
            cb1 |= 0x40u;
    }
    *r = ZVI_pwe3_rcpt{};
    r->control_bits_1 = cb1;
    r->control_bits_2 = cb2;
    r->iwgap_fbp_bufferlen = (fbp & 0xFu) << 20 | (payload & 0xFFFFu);
    if (cas_size)
        *cas_size = cas;
    return ZV_OK;
}

// Changes local copies of the control words and stores them after the checks, so a refused mode or
// payload leaves r untouched; rtpt_entry is already ZVI_PWE3_NONE by then.
ZV_status ZVI_TransPwe3ZmuxRxTiming(const ZV_zmux_trans_pwe3_device *d, ZV_U16 payload, ZVI_pwe3_rcpt *r,
                                    ZV_U32 index, ZV_U32 mode, ZV_U32 *rtpt_entry)
{
    const zvi::Site site = ZVI_SITE;
    if (!d || !r)
        return raise(site, ZV_ERR_CONFIG);
    ZV_U32 cb2 = r->control_bits_2, cb1 = r->control_bits_1;
    ZV_U32 ts_index = 0;
    if (rtpt_entry)
        *rtpt_entry = ZVI_PWE3_NONE;
    if (mode == 0) {
        // Bits 23 and 21 together select the timing: mode 0 leaves just bit 23 set, mode 1 sets
        // both. Bit 21 is cleared first so that a channel coming from mode 1 does not stay in it.
        cb2 = (cb2 & ~((1u << 23) | (1u << 21))) | 1u << 23;
        ts_index = index;
    } else if (mode == 1) {
        if (!zx_framed(*d) && (d->rx_size == 0 || payload % d->rx_size != 0))
            return raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID);
        cb2 |= (1u << 23) | (1u << 21);
        // Indexes below 64 belong to the first bank and are used as they are. From 64 on the bank
        // bit is set and the index counts from the bank's start, so 70 is stored as 6 and also
        // returned as RTPT entry 6.
        if (index < 64) {
            cb1 &= ~0x80u;
            ts_index = index;
        } else {
            /* the differential bank: its RTPT entry is the index's place in it */
            cb2 &= ~(1u << 20);
            cb1 |= 0x80u;
            ts_index = index - 64;
            if (rtpt_entry)
                *rtpt_entry = ts_index;
        }
        r->control_bits_1 = cb1;
    } else {
        return raise(site, ZV_ERR_ZDRV);
    }
    r->control_bits_2 = cb2;
    // The timing index is 11 bits wide; the rest of the TS config word is kept as the caller
    // loaded it.
    r->ts_config = (r->ts_config & ~0x7FFu) | (ts_index & 0x7FFu);
    return ZV_OK;
}

ZV_status ZVI_TransPwe3ZmuxRcptCompare(const ZVI_pwe3_rcpt *expected, uintptr_t entry)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    struct Field {
        const char *name;
        ZV_U32 want, offset;
    };
    // The offsets are those of the RCPT in device memory and jump from 20 to 28: the interworking
    // word at 24 is not compared, nor is anything from offset 36 on.
    const Field fields[] = {{"bd_ptr", expected->bd_ptr, 0},
                            {"db_ptr", expected->db_ptr, 4},
                            {"control_bits_1", expected->control_bits_1, 8},
                            {"rrp", expected->rrp, 12},
                            {"last_cas_ptr", expected->last_cas_ptr, 16},
                            {"TS config information", expected->ts_config, 20},
                            {"control_bits_2", expected->control_bits_2, 28},
                            {"iwgap_fbp_bufferlen", expected->iwgap_fbp_bufferlen, 32}};
    bool same = true;
    // The loop does not stop at the first difference, so one run shows all the compared fields
    // that differ.
    for (const Field &f : fields) {
        const ZV_U32 have = zvl_be_load32(entry + f.offset);
        if (have == f.want)
            continue;
        same = false;
        ZVI_DumpString("Failure in RCPT init!\n");
        zx_report(f.name, f.want, have);
        if (f.offset == 20 && (have & 0x7FFu) != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "Expected Timing Index field ->0x%x\n", f.want & 0x7FFu);
            ZVI_DumpString(line);
            std::snprintf(line, sizeof line, "Actual Timing Index ->0x%x\n", have & 0x7FFu);
            ZVI_DumpString(line);
        }
    }
    ZVI_DumpString(same ? "RCPT was initialized properly!\n" : "RCPT was not initialized properly!\n");
    return same ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_TransPwe3ZmuxTcptCompare(const ZVI_pwe3_tcpt *expected, uintptr_t entry)
{
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const char *const names[8] = {"bd_ptr", "db_ptr", "control_bits_1", "control_bits_2",
                                  "protocol.psn_sn_buffer_len", "udp", "cas_ptr", "control_bits_3"};
    const ZV_U32 want[8] = {expected->bd_ptr,           expected->db_ptr, expected->control_bits_1,
                            expected->control_bits_2,   expected->psn_sn_buffer_len,
                            expected->udp,              expected->cas_ptr, expected->control_bits_3};
    bool same = true;
    // The eight words follow each other from offset 0, so the index gives the offset, and names
    // and want must stay in that order. A match prints nothing here, whereas the RCPT check
    // reports success as well.
    for (ZV_U32 k = 0; k < 8; k++) {
        const ZV_U32 have = zvl_be_load32(entry + 4 * k);
        if (have != want[k]) {
            same = false;
            zx_report(names[k], want[k], have);
        }
    }
    return same ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV);
}

/* The checks compare with the entries of ZMUX transparent device `index`
   (0 without the device's area: ZV_ERR_ZDRV). */
ZV_status ZV_ZmuxTransRcptInitCheck(ZV_U32 chip, ZV_U32 index, ZV_U32 fbp, const ZV_zmux_trans_pwe3_device *device,
                                    const ZV_ch_trans_pwe3 *channel)
{
    ZVI_pwe3_rcpt expected{};
    if (ZV_status s = rcpt_expected(device, fbp, channel, &expected); ZV_ERROR_P(s))
        return s;
    /* the data-buffer bus is the queue node's, which the check is not given: taken as the entry has it */
    const uintptr_t entry = ZVI_RegistryZmuxTransRcptGet(chip, index);
    // The mask picks bits 2 and 3, the place zx_dbt fills, so a wrong bus width goes unnoticed by
    // this check. Without an entry nothing is read, and the compare below refuses the zero
    // address.
    if (entry)
        expected.control_bits_1 |= zvl_be_load32(entry + 8) & 0xCu;
    return ZVI_TransPwe3ZmuxRcptCompare(&expected, entry);
}

ZV_status ZV_ZmuxTransTcptInitCheck(ZV_U32 chip, ZV_U32 index, ZV_U32 bus_bits, ZV_U32 bd_ptr, ZV_U32 data_ptr,
                                    ZV_U32 cas_ptr, const ZV_zmux_trans_pwe3_device *device, ZV_U32,
                                    const ZV_ch_trans_pwe3 *channel)
{
    ZVI_pwe3_tcpt expected{};
    if (ZV_status s = tcpt_expected(device, bus_bits, bd_ptr, data_ptr, cas_ptr, channel, &expected);
        ZV_ERROR_P(s))
        return s;
    return ZVI_TransPwe3ZmuxTcptCompare(&expected, ZVI_RegistryZmuxTransTcptGet(chip, index));
}

} // extern "C"
