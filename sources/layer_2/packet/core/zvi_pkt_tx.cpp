/*
 * Transmit enable and disable through the PSU mailbox; see zvi_pkt_tx.h for
 * the handshake and its invariants.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_pkt_tx"
#include "core/zvi_status.h"

#include "layer_2/packet/core/zvi_pkt_tx.h"

#include <atomic>

#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/packet/core/zvi_pkt_record.h"
#include "zvl_platform.h"

namespace {

namespace mb = zvi::psu_mailbox;

/* Device indexes (bits 17-0 of the channel's device handle). */
constexpr ZV_U32 kMchFirst = 2205, kMchLast = 3228;        /* multichannel devices and MFR bundles */
constexpr ZV_U32 kPerPhyFirst = 3565, kPerPhyLast = 11628; /* per-PHY serial devices */
constexpr ZV_U32 kEfmFirst = 11629;                        /* EFM-bonding transmit groups */
constexpr ZV_U32 kMlpppFirst = 1949;                       /* MLPPP bundles */

/* Port numbers (state bits 25-8 of the channel record). */
constexpr ZV_U32 kUpiLast = 3;
constexpr ZV_U32 kTdiFirst = 4, kTdiLast = 19;
constexpr ZV_U32 kEnetFirst = 20, kEnetLast = 37;
constexpr ZV_U32 kMlpppPort = 39;
constexpr ZV_U32 kEfmPort = 43;
constexpr ZV_U32 kGbondFirst = 1693, kGbondLast = 1948;
constexpr ZV_U32 kPortMask = 0x3FFFFu;

/* Device types of the multichannel range. */
constexpr ZV_U32 kDevMfrBundle = 12;

/* Hardware serials of the ports. */
constexpr ZV_U32 upi_serial(ZV_U32 p) { return 2 * p + 1; }
constexpr ZV_U32 tdi_serial(ZV_U32 p) { return 2 * p + 37; }
constexpr ZV_U32 enet_serial(ZV_U32 p) { return 2 * p - 31; }
constexpr ZV_U32 kMlpppSerial = 56;
static_assert(enet_serial(26) == 21 && tdi_serial(4) == 45);

/* Kind bits (bits 23-16 and, for UPI ports 2 and 3, bit 24) of a disable. */
constexpr ZV_U32 kKindLine = 0x600000u;   /* multichannel, MFR bundles, TDI ports, MLPPP bundles */
constexpr ZV_U32 kKindPerPhy = 0xA00000u; /* per-PHY serial devices */
constexpr ZV_U32 kKindMlpppShort = 0x400000u;
constexpr ZV_U32 kKindUpi[4] = {0, 0x200000u, 0x1400000u, 0x1600000u};
constexpr ZV_U32 kEnetTaBase = 16; /* the thread-arbiter base register of Ethernet ports */
constexpr ZV_U32 kEnetKindShift = 19;
constexpr ZV_U32 kMlpppShortPhy = 0x80000000u; /* the bundle's PHY word: bit 31 */

/* G.bond groups: the TGU control base of their port interface. */
constexpr ZV_U32 kGbondBaseT0 = 0, kGbondBaseT1 = 4;

/* EFM-bonding groups take a word of their own. */
constexpr ZV_U32 kEfmWord = 0x52000000u;
constexpr ZV_U32 kEfmKeep = 0x81FFFFFFu;

constexpr ZV_U32 kNoCommand = 0xFFFFFFFFu;
constexpr ZV_U32 kSerialShift = 8;
constexpr ZV_U32 kBusShift = 16;
constexpr ZV_U32 kCodeShift = 3;
constexpr ZV_U32 kLowByte = 0xFFu;

/* Polls `busy` until it reads 0: at once, or within 5,000 delays of one microsecond. */
template <typename Busy> bool settles(Busy busy)
{
    if (!busy())
        return true;
    for (ZV_U32 i = 0; i < ZVI_HOST_CMD_POLLS; i++) {
        (void)ZVL_Delay(1);
        if (!busy())
            return true;
    }
    return false;
}

/* What one request is built from. */
struct Request {
    ZV_U32 chip;
    ZV_U32 device;          /* d: the device's index */
    ZV_U32 port;            /* p */
    ZV_U16 tdi_base;        /* the first virtual TDI line */
    bool disable;
    ZVI_device_record *record; /* entry d's record, or NULL */
};

/* The command word so far and the mailbox index. */
struct Command {
    ZV_U32 word;
    ZV_U32 index = 0;
};

ZV_status serial_id(const Request &r, ZV_U32 serial, ZV_U32 *id) { return ZVI_HwSerialId(r.chip, serial, id); }

/* The serial a disable names on UPI ports. */
ZV_status serial_index(const Request &r, ZV_U32 serial, ZV_U32 *index)
{
    return ZVI_HwSerialIndex(r.chip, serial, index);
}

ZV_U32 mfr_bundle_command(ZV_U32 chip, ZV_U32 bundle)
{
    ZV_U32 command = kNoCommand;
    (void)zvi::for_each_module<&ZVI_service_ops::mfr_bundle_psu_command>([&](auto fn) {
        command = fn(chip, bundle);
        return false; /* the first row that knows the bundles answers */
    });
    return command;
}

/* Adds the serial, kind bits and index of the request's row (the first that
   matches, in this order) to the command. */
ZV_status route(const Request &r, Command &c)
{
    const ZV_U32 d = r.device, p = r.port;
    ZV_U32 serial = 0;
    ZV_U32 kind = 0;

    if (d >= kMchFirst && d <= kMchLast) {
        if (!r.record)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (r.record->type == ZVI_DEV_MC_HDLC || r.record->type == ZVI_DEV_MC_FR) {
            if (ZV_status s = serial_id(r, tdi_serial(p), &serial); ZV_ERROR_P(s))
                return s;
            c.word |= serial << kSerialShift | (r.disable ? kKindLine : 0);
            c.index = r.record->phy & 0xFFFFu; /* the device's line number */
            return ZV_OK;
        }
        if (r.record->type != kDevMfrBundle)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 bundle = mfr_bundle_command(r.chip, p);
        if ((c.word | bundle) == kNoCommand)
            return ZVI_ERROR(ZV_ERR_ZDRV); /* the bundle has no PSU command */
        /* The bundle's low byte is the mailbox index, not part of the word:
           the word keeps its own low byte (a disable's code). */
        c.index = bundle & kLowByte;
        c.word |= (bundle & ~kLowByte) | (r.disable ? kKindLine : 0);
        return ZV_OK;
    }
    if (d >= kPerPhyFirst && d <= kPerPhyLast) {
        if (!r.record)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (p <= kUpiLast)
            if (ZV_status s = r.disable ? serial_index(r, upi_serial(p), &serial) : serial_id(r, upi_serial(p), &serial);
                ZV_ERROR_P(s))
                return s;
        c.word |= serial << kSerialShift | (r.disable ? kKindPerPhy : 0);
        c.index = zvi::pkt::phy_number(*r.record); /* a per-PHY device keeps its PHY number apart */
        return ZV_OK;
    }
    if (p >= kGbondFirst && p <= kGbondLast) {
        const ZVI_gbond_ops *g = zvi::find<zvi::slot::Gbond>(r.chip);
        if (!g || !g->port_interface)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        c.word |= ZVI_HwTguControlBase((g->port_interface(r.chip) & 1u) ? kGbondBaseT0 : kGbondBaseT1, 0);
        c.index = p - kGbondFirst;
        return ZV_OK;
    }
    if (p == kEfmPort) {
        if (d < kEfmFirst)
            return ZVI_ERROR(ZV_ERR_ZDRV); /* not a group's device: no group number */
        c.word = kEfmWord | (c.word & kEfmKeep) | (d - kEfmFirst) << kSerialShift;
        c.index = d - kEfmFirst;
        return ZV_OK;
    }
    if (p <= kUpiLast) {
        if (ZV_status s = r.disable ? serial_index(r, upi_serial(p), &serial) : serial_id(r, upi_serial(p), &serial);
            ZV_ERROR_P(s))
            return s;
        /* A disable names the device's PHY across the UPI ports, an enable within its own port. */
        c.word |= serial << kSerialShift | (r.disable ? kKindUpi[p] : 0);
        c.index = r.disable ? d - ZVI_DEVICE_FIRST : d - ZVI_DEVICE_FIRST - ZVI_UPI_PHYS * p;
        return ZV_OK;
    }
    if (p >= kTdiFirst && p <= kTdiLast) {
        if (ZV_status s = serial_id(r, tdi_serial(p), &serial); ZV_ERROR_P(s))
            return s;
        c.word |= serial << kSerialShift | (r.disable ? kKindLine : 0);
        c.index = p - kTdiFirst;
        return ZV_OK;
    }
    if (p >= kEnetFirst && p <= kEnetLast) {
        if (ZV_status s = serial_id(r, enet_serial(p), &serial); ZV_ERROR_P(s))
            return s;
        c.word |= serial << kSerialShift | (r.disable ? kEnetTaBase << kEnetKindShift : 0);
        c.index = 0;
        return ZV_OK;
    }
    if (p == kMlpppPort) {
        if (r.disable && !r.record)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = serial_id(r, kMlpppSerial, &serial); ZV_ERROR_P(s))
            return s;
        if (r.disable)
            kind = (r.record->phy & kMlpppShortPhy) ? kKindMlpppShort : kKindLine;
        c.word |= serial << kSerialShift | kind;
        c.index = d + r.tdi_base - kMlpppFirst;
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

/* Both requests: the checks, the wait, the command word, the mailbox, the
   host command. `word` holds the request's own bits (enable or disable). */
ZV_status issue(ZV_U32 chip, const ZVI_memory_map *memory, const ZVI_channel_record *channel, bool disable,
                ZV_U32 word, ZV_U32 ftd, bool redirect, ZV_U32 second)
{
    const zvi::ChipContext ctx = zvi::ChipContext::of(chip);
    if (!ctx || !memory || !channel)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U16 tdi_base = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_TDI_PORTS, &tdi_base); ZV_ERROR_P(s))
        return s;
    const ZVI_host_cmd_record *hc = ctx.find<zvi::slot::HostCmd>();
    if (!hc || !hc->param_host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t mailbox = hc->param_host;
    if (ZV_status s = ZVI_PsuTxHostCmdCheck(mailbox); ZV_ERROR_P(s))
        return s;

    const ZV_U32 d = zvi::handle_index(channel->device);
    /* Entries of MLPPP bundles (1949-2204) are read as device records too: the
       disable reads a bundle's PHY word. */
    ZVI_device_record *record =
        zvi::device::in_range(d) ? zvi::entry_record<zvi::slot::Device>(ctx.entry(d)) : nullptr;
    const Request r{chip, d, (channel->state >> ZVI_CH_STATE_DEVICE_SHIFT) & kPortMask, tdi_base, disable,
                    record};
    Command c{word | ZV_U32{ZVI_MemoryBusOfVirtualBus(memory, ZVI_PSU_TX_FTD_VBUS)} << kBusShift};
    if (ZV_status s = route(r, c); ZV_ERROR_P(s))
        return s;

    zvl_be_store16(mailbox + mb::kIndex, (ZV_U16)c.index);
    mb::Ftd::store(mailbox, ftd);
    if (redirect) {
        mb::Second::store(mailbox, second);
        zvl_be_store16(mailbox + mb::kQat, channel->queue_index);
    }
    /* The firmware reads the mailbox once it sees the busy word (invariant 2). */
    std::atomic_thread_fence(std::memory_order_release);
    zvl_be_store16(mailbox + mb::kBusy, ZVI_PSU_MAILBOX_BUSY);
    return ZVI_HostCommand(chip, c.word, hc->param_block);
}

} // namespace

extern "C" {

ZV_status ZVI_PsuTxHostCmdCheck(uintptr_t mailbox)
{
    if (settles([mailbox] { return (zvl_be_load16(mailbox + mb::kBusy) & ZVI_PSU_MAILBOX_BUSY) != 0; }))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_PREVIOUS_HOST_CMD_FAILED);
}

ZV_status ZVI_EnetTxHostCmdCheck(uintptr_t word)
{
    if (settles([word] { return (zvl_be_load32(word) & ZVI_HOST_CMD_BUSY) != 0; }))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_PREVIOUS_HOST_CMD_FAILED);
}

ZV_status ZVI_IssueFtdTxEnable(ZV_U32 chip, ZVI_memory_map *memory, ZVI_channel_record *record, ZV_U32 ftd)
{
    return issue(chip, memory, record, false, ZVI_PSU_TX_ENABLE, ftd, false, 0);
}

ZV_status ZVI_IssueFtdTxDisable(ZV_U32 chip, ZVI_memory_map *memory, ZVI_channel_record *record, ZV_U32 code,
                                ZV_U32 ftd, ZV_U8 redirect, ZV_U32 second)
{
    const ZV_U32 word = ZVI_PSU_TX_DISABLE | code << kCodeShift | (redirect == 1 ? 1u : 0u);
    return issue(chip, memory, record, true, word, ftd, redirect == 1, second);
}

} // extern "C"
