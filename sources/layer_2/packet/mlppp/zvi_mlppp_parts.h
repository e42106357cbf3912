/*
 * What the multilink PPP sources share: the chip-record layouts the firmware
 * reads, the system and bundle look-ups and the 64-bit counter extension.
 */
#ifndef ZVI_MLPPP_PARTS_H
#define ZVI_MLPPP_PARTS_H

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
#include "zvl_access.h"

namespace zvi::mp {

/* Virtual buses. */
constexpr ZV_U32 kVbusFbp = 15, kVbusFbpData = 16, kVbusState = 19, kVbusBuffers = 20, kVbusHpBundles = 26,
                 kVbusHpSequence = 27;

/* Layout of the areas. */
constexpr ZV_U32 kClassRegion = 149504;  /* state area bytes per class */
constexpr ZV_U32 kSeqWords = 2048;       /* sequence words of a class region */
constexpr ZV_U32 kLinkCounters = 2052;   /* first link counter record in the state area */
constexpr ZV_U32 kBundleRecords = 18436; /* first bundle class record in the state area */
constexpr ZV_U32 kRecordBytes = 256;     /* bundle class record */
constexpr ZV_U32 kLinkTableBytes = 16384;
constexpr ZV_U32 kLinkRecordBytes = 32;
constexpr ZV_U32 kHpSequenceBytes = 32768;
constexpr ZV_U32 kHpClassBytes = 131072;
constexpr ZV_U32 kPrefixBytes = 2097152;
constexpr ZV_U32 kPrefixBlock = 4096, kPrefixClass = 256;
constexpr ZV_U32 kAlign = 32;

/* The thread-arbiter resource bases. */
constexpr ZV_U32 kTaState = 233, kTaLinks = 234, kTaPrefix = 241, kTaHpBundles = 313, kTaHpSequence = 314;

/* Bundle class record (256 bytes, state area); the high-performance record
   holds the same fields from byte 12 on, each 12 bytes lower. */
namespace rec {
constexpr ZV_U32 kHp = 12;             /* what the high-performance copy subtracts */
constexpr ZV_U32 kFirmware = 0;        /* u32: the firmware's word (R) */
constexpr ZV_U32 kFirstTxLink = 12;    /* u8: position of the first transmit link, class 0 (W) */
constexpr ZV_U32 kRxOption = 13;       /* u8: 1 when rx_option is 0; bit 6 PPPmux transmit busy (RW) */
constexpr ZV_U32 kTimeout = 14;        /* u8: timeout ticks (W) */
constexpr ZV_U32 kTxMask = 16;         /* u16: transmit link mask, class 0 (W) */
constexpr ZV_U32 kRxMask = 18;         /* u16: receive link mask, class 0 (W) */
constexpr ZV_U32 kMaxRxUnit = 20;      /* u16 (W) */
constexpr ZV_U32 kControl = 22;        /* u16: control word (RW) */
constexpr ZV_U32 kLinkIds = 24;        /* u16 x 16: link id of each position (RW) */
constexpr ZV_U32 kSeqReset = 56;       /* u8: 0xFF at sequence reset (W) */
constexpr ZV_U32 kRxBuses = 57;        /* u8: bits 7-6 data bus, 5-4 descriptor bus (W) */
constexpr ZV_U32 kFirmwareBits = 58;   /* u8: bit 6 reported by the state (R) */
constexpr ZV_U32 kIwBufferHigh = 59;   /* u8: high byte of a member's IW receive buffer size (W) */
constexpr ZV_U32 kSeqNext = 64;        /* u32: 0x00FFFFFF at reset (RW) */
constexpr ZV_U32 kSeqWord68 = 68;      /* u32: 0 at reset (W) */
constexpr ZV_U32 kSeqWord72 = 72;      /* u32: -1 at reset (W) */
constexpr ZV_U32 kSeqBds = 76;         /* u32 (W) */
constexpr ZV_U32 kSeqEnd = 80;         /* u32: sequence block + seq_bds (W) */
constexpr ZV_U32 kRxRing = 84;         /* u32: the receive ring, class 0 (W) */
constexpr ZV_U32 kSeqWord88 = 88;      /* u32: 0 at reset; sign bit reported (RW) */
constexpr ZV_U32 kLinkWords = 92;      /* u32 x 16: per position (RW) */
constexpr ZV_U32 kCounters = 156;      /* u32 x 8 (R) */

constexpr ZV_U16 kCtlRxNotIw = 0x8000, kCtlRxIwBkgnd = 0x4000, kCtlTxOption = 0x2000, kCtlInterrupt = 0x1000,
                 kCtlSingleLink = 0x0800;
} // namespace rec

/* Link record (32 bytes of a class's link table). */
namespace link_rec {
constexpr ZV_U32 kState = 0;       /* u32: bit 31 while the link joins or its receive side is off (RW) */
constexpr ZV_U32 kFifo = 8;        /* u8: the system's receive FIFO (W) */
constexpr ZV_U32 kGap = 9;         /* u8: the bundle's gap size (W) */
constexpr ZV_U32 kOptions = 10;    /* u8: bit 0 link_option, bit 1 long_seq, bit 2 queue-node byte 13 (RW) */
constexpr ZV_U32 kPosition = 11;   /* u8 (W) */
constexpr ZV_U32 kSlot = 12;       /* u16: bundle slot (W) */
constexpr ZV_U32 kZero = 14;       /* u16 (W) */
constexpr ZV_U32 kRing = 16;       /* u32: first descriptor of the member's ring, class 0 (W) */
constexpr ZV_U32 kUserWord = 26;   /* u16: link_word (W) */
constexpr ZV_U32 kLinkWord = 28;   /* u32: slot << 16, ACFC, PFC, option, header lengths (RW) */
} // namespace link_rec

inline ZVI_mp_system *system_of(ZV_U32 chip) { return zvi::find<zvi::slot::Mlppp>(chip); }

inline bool slot_used(const ZVI_mp_system &s, ZV_U32 n) { return (s.slots[n / 32] >> (31 - n % 32)) & 1u; }
inline void slot_set(ZVI_mp_system &s, ZV_U32 n, bool on)
{
    const ZV_U32 bit = 1u << (31 - n % 32);
    s.slots[n / 32] = on ? s.slots[n / 32] | bit : s.slots[n / 32] & ~bit;
}
inline void bit_set(ZV_U32 *map, ZV_U32 n, bool on)
{
    const ZV_U32 bit = 1u << (n % 32);
    map[n / 32] = on ? map[n / 32] | bit : map[n / 32] & ~bit;
}
inline bool bit_of(const ZV_U32 *map, ZV_U32 n) { return (map[n / 32] >> (n % 32)) & 1u; }

constexpr ZV_U16 position_bit(ZV_U32 p) { return static_cast<ZV_U16>(0x8000u >> p); }

/* The bundle of a device handle (class 4, an index of the bundle entries) on its chip; NULL none. */
inline ZVI_mlppp_bundle *bundle_of(ZV_handle h)
{
    const auto d = zvi::decode(h, zvi::class_set(ZVI_HANDLE_DEVICE));
    if (!d || d->index < ZVI_RES_MLPPP_BUNDLE_FIRST || d->index > ZVI_RES_MLPPP_BUNDLE_LAST)
        return nullptr;
    return zvi::find<zvi::slot::MlpppBundle>(d->chip, d->index);
}

/* Writes a field into the class record and, at offset - 12, into the
   high-performance record (fields from byte 12 on). */
inline void both16(const ZVI_mp_class &c, ZV_U32 offset, ZV_U16 v)
{
    zvl_be_store16(c.record + offset, v);
    if (c.hp && offset >= rec::kHp)
        zvl_be_store16(c.hp + offset - rec::kHp, v);
}
inline void both32(const ZVI_mp_class &c, ZV_U32 offset, ZV_U32 v)
{
    zvl_be_store32(c.record + offset, v);
    if (c.hp && offset >= rec::kHp)
        zvl_be_store32(c.hp + offset - rec::kHp, v);
}
inline void both8(const ZVI_mp_class &c, ZV_U32 offset, ZV_U8 v)
{
    zvl_be_store8(c.record + offset, v);
    if (c.hp && offset >= rec::kHp + 3) /* bytes 12-14 have no copy */
        zvl_be_store8(c.hp + offset - rec::kHp, v);
}
/* Where the firmware reports: the high-performance record while the flag is set. */
inline uintptr_t live(const ZVI_mp_system &s, const ZVI_mp_class &c, ZV_U32 offset)
{
    return s.high_performance && c.hp ? c.hp + offset - rec::kHp : c.record + offset;
}

/* The bus address of a host address of a virtual bus. */
inline ZV_U32 bus_of(ZV_U32 chip, ZV_U32 vbus, uintptr_t host)
{
    return static_cast<ZV_U32>(host - ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), vbus));
}
inline uintptr_t host_of(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus)
{
    return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), vbus) + bus;
}

/* Bus address and host view of a pool block. */
inline ZV_U32 pool_bus(const ZVI_linked_pool &p, uintptr_t host) { return static_cast<ZV_U32>(host - p.host_offset); }
inline uintptr_t pool_host(const ZVI_linked_pool &p, ZV_U32 bus) { return p.host_offset + bus; }

/* The sequence-table word of a bundle class (state area, or the
   high-performance sequence table while the flag is set). */
inline uintptr_t seq_word(const ZVI_mp_system &s, ZV_U32 cls, ZV_U32 slot)
{
    if (s.high_performance && s.hp_sequence.host)
        return s.hp_sequence.host + cls * kHpSequenceBytes + slot * 4;
    return s.state.host + 4 + cls * kClassRegion + slot * 4;
}

/* The seven counters of a link id and class. */
inline uintptr_t link_counters(const ZVI_mp_system &s, ZV_U32 cls, ZV_U32 id)
{
    if (s.high_performance && s.hp_sequence.host)
        return s.hp_sequence.host + cls * kHpSequenceBytes + kSeqWords + id * kLinkRecordBytes;
    return s.link_counters + cls * kClassRegion + id * kLinkRecordBytes;
}

/* Sequence block renewal of one class (modify flag 0x1000000). */
ZV_status renew_sequence(const zvi::Site &site, ZVI_mp_system &s, ZVI_mlppp_bundle &b, ZV_U32 cls, bool give_back);

/* The bundle modify worker for one class; `create`: the bundle's create
   writing the class record from nothing (a modify never does). */
ZV_status ZVI_MpBundleModify(const zvi::Site &site, ZV_U32 chip, ZVI_mp_system &s, ZVI_mlppp_bundle &b, ZV_U32 cls,
                        ZV_U32 flags, const ZV_device_mp_bundle &config, const ZV_device_mcmp_bundle *mcmp,
                        bool create);

} // namespace zvi::mp

#endif
