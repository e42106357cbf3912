/*
 * The engine groups' debug and trace control registers and trace buffers
 * (zvu_zelhive.h).
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_zelhive"
#include "zeltools/zelvane3/zvu_zelhive.h"

#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_mmap.h"

#include <cstring>

#include "core/zvi_status.h"
#include "zv_errors.h"

namespace {

// Turns a chip, group and register number into a host address inside the chip's register window,
// then reads and writes single words there. A trace dump first copies the DTCR registers into
// saved_dtcr, then drains each group's ring into one static buffer and from there into the
// caller's image. The trace and Zelbus switches instead change a few bits of one register and
// leave the rest. saved_dtcr and the static buffer are shared by all callers without a lock, so
// dumps must not overlap.
constexpr ZV_U32 kGroups = 4;
constexpr ZV_U32 kGroupBlock = 0x6400;
constexpr ZV_U32 kGroupStride = 0x100;
// Indexed by n - 1. The offsets follow no fixed step (DBCR3 lies above DBCR4), so they can't be
// computed from n.
constexpr ZV_U32 kDbcr[4] = {0x0C, 0x10, 0x2C, 0x28}; /* DBCR1-4: MAP_ZH<g>_DBCR<n> */
constexpr ZV_U32 kDtcr[4] = {0x1C, 0x20, 0x38, 0x3C}; /* DTCR1-4: MAP_ZH<g>_DTCR<n> */
constexpr ZV_U32 kZelbusStop = 0xE000;                /* DBCR1 bits 15-13 */
constexpr ZV_U32 kTraceWrite = 0x14;                  /* MAP_ZH<g>_TBWA */
constexpr ZV_U32 kTraceRead = 0x18;                   /* MAP_ZH<g>_TBRA */
constexpr ZV_U32 kTraceData = 0x24;                   /* MAP_ZH<g>_TBD */
constexpr ZV_U32 kPrescaler = 0x1F80;                 /* MAP_TA_TIME_STAMP_TIMER_PRESCALAR */
constexpr ZV_U32 kChips = 4;

/* DTCR1-4 of every (chip, group), as last saved. */
ZV_U32 saved_dtcr[kChips][kGroups][4];

uintptr_t group_block_register(ZV_U32 chip, ZV_U32 group, ZV_U32 offset)
{
    const uintptr_t window = ZVUI_ZelvaneRegBaseGet(chip);
    // A zero window must be caught before the sum, or a bare register offset would pass for a host
    // address.
    if (group >= kGroups || window == 0)
        return ZVU_NO_ADDRESS;
    return window + kGroupBlock + kGroupStride * group + offset;
}

void set_dtcr1_bits(ZV_U32 chip, ZV_U32 group, ZV_U32 bits, bool set)
{
    const uintptr_t dtcr1 = ZVUI_DTCRaddr(chip, group, 1);
    if (dtcr1 == ZVU_NO_ADDRESS)
        return;
    const ZV_U32 v = ZVUI_GetWord(dtcr1);
    // Writes back the word just read, so the other DTCR1 bits, such as the wrap bit, keep their
    // values.
    ZVUI_WriteWord(dtcr1, set ? (v | bits) : (v & ~bits));
}

uintptr_t group_register(ZV_U32 chip, ZV_U32 group, ZV_U32 n, const ZV_U32 (&offsets)[4])
{
    const uintptr_t window = ZVUI_ZelvaneRegBaseGet(chip);
    // n counts from 1; without the lower check, n = 0 would wrap the unsigned index n - 1.
    if (group >= kGroups || n < 1 || n > 4 || window == 0)
        return ZVU_NO_ADDRESS;
    // For example, DTCR3 of group 2 is at window + 0x6400 + 0x200 + 0x38 = window + 0x6638.
    return window + kGroupBlock + kGroupStride * group + offsets[n - 1];
}

void zelbus(ZV_U32 chip, bool stop)
{
    const ZV_U32 groups = ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
    for (ZV_U32 g = 0; g < groups && g < kGroups; g++) {
        const uintptr_t dbcr1 = ZVUI_DBCRaddr(chip, g, 1);
        if (dbcr1 == ZVU_NO_ADDRESS)
            continue;
        const ZV_U32 v = ZVUI_GetWord(dbcr1);
        // With v = 0x12001, stopping writes 0x1E001 and activating writes 0x10001.
        ZVUI_WriteWord(dbcr1, stop ? (v | kZelbusStop) : (v & ~kZelbusStop));
    }
}

} // namespace

extern "C" {

uintptr_t ZVUI_DTCRaddr(ZV_U32 chip, ZV_U32 group, ZV_U32 n) { return group_register(chip, group, n, kDtcr); }

uintptr_t ZVUI_DBCRaddr(ZV_U32 chip, ZV_U32 group, ZV_U32 n) { return group_register(chip, group, n, kDbcr); }

uintptr_t ZVUI_WriteBufferPtrAddr(ZV_U32 chip, ZV_U32 group) { return group_block_register(chip, group, kTraceWrite); }

uintptr_t ZVUI_ReadBufferPtrAddr(ZV_U32 chip, ZV_U32 group) { return group_block_register(chip, group, kTraceRead); }

uintptr_t ZVUI_TraceDataAddrB(ZV_U32 chip, ZV_U32 group) { return group_block_register(chip, group, kTraceData); }

ZV_status ZVUI_ReadTraceEntry(uintptr_t address, ZVU_trace_entry *entry)
{
    // Both reads use the same address, so their order alone decides which half is which.
    entry->upper = ZVUI_GetWord(address);
    entry->lower = ZVUI_GetWord(address);
    return ZV_OK;
}

ZV_status ZVUI_ReadTraceBuffer(ZV_U32 chip, ZV_S32 group, ZVU_trace_entry *buffer)
{
    // The sign is tested before the cast, which would turn a negative group into a huge number.
    if (group < 0 || static_cast<ZV_U32>(group) >= ZVUI_ZelvaneHwGetNumActiveZelhives(chip) || buffer == nullptr)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    const ZV_U32 g = static_cast<ZV_U32>(group);
    const uintptr_t write_ptr = ZVUI_WriteBufferPtrAddr(chip, g);
    const uintptr_t read_ptr = ZVUI_ReadBufferPtrAddr(chip, g);
    const uintptr_t data = ZVUI_TraceDataAddrB(chip, g);
    // One test covers all three addresses, as they fail on the same conditions: a group above 3 or
    // an unmapped chip.
    if (write_ptr == ZVU_NO_ADDRESS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    ZV_U32 start = ZVUI_GetWord(write_ptr);
    // Aims the read pointer at the slot to be written next, which holds the oldest entry once the
    // ring has wrapped.
    ZVUI_WriteWord(read_ptr, start);
    ZVU_trace_entry first;
    ZVUI_ReadTraceEntry(data, &first);
    if (first.upper == 0 && first.lower == 0)
        start = 0; /* the ring has not wrapped: its oldest entry is entry 0 */
    // Needed even when start is unchanged, because the probe read above has moved the read pointer
    // on.
    ZVUI_WriteWord(read_ptr, start);
    /* One pass: the hardware brings the read pointer back to the start after
       the last entry; a pointer that never comes back still ends here. */
    for (ZV_U32 n = 0; n < ZVU_TRACE_ENTRIES; n++) {
        ZVUI_ReadTraceEntry(data, &buffer[n]);
        // Tested after the read, since the pointer equals start before the first entry too.
        if (ZVUI_GetWord(read_ptr) == start)
            break;
    }
    return ZV_OK;
}

ZV_status ZVUI_StopTrace(ZV_U32 chip, ZV_U32 group)
{
    set_dtcr1_bits(chip, group, ZVU_DTCR1_ENABLE, false);
    return ZV_OK;
}

ZV_status ZVUI_ActivateTrace(ZV_U32 chip, ZV_U32 group)
{
    set_dtcr1_bits(chip, group, ZVU_DTCR1_ENABLE, true);
    return ZV_OK;
}

ZV_U32 *ZVUI_GetDtcrSaved(ZV_U32 chip, ZV_U32 group)
{
    // Hands out the table row itself, so a later save for the same group changes what the caller
    // sees.
    return chip < kChips && group < kGroups ? saved_dtcr[chip][group] : nullptr;
}

void ZVUI_SetDtcrSaved(ZV_U32 chip, ZV_U32 group)
{
    ZV_U32 *saved = ZVUI_GetDtcrSaved(chip, group);
    if (!saved)
        return;
    for (ZV_U32 n = 1; n <= 4; n++) {
        const uintptr_t dtcr = ZVUI_DTCRaddr(chip, group, n);
        // An unreachable register is stored as 0, so no value from an earlier save remains.
        saved[n - 1] = dtcr == ZVU_NO_ADDRESS ? 0 : ZVUI_GetWord(dtcr);
    }
}

ZV_U32 ZVUI_PrintTraceBufferToMem(const ZVU_trace_entry *entries, ZV_U32 *out)
{
    // Relies on an entry being exactly two words, upper first; out needs room for 4,096 words.
    std::memcpy(out, entries, ZVU_TRACE_ENTRIES * sizeof(ZVU_trace_entry));
    return 2 * ZVU_TRACE_ENTRIES;
}

ZV_status ZVU_PrintTraceToMem(ZV_U32 chip, ZV_U32 *out)
{
    if (out == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const uintptr_t window = ZVUI_ZelvaneRegBaseGet(chip);
    // An unmapped chip counts as having no groups, so its image is just three words: the opening
    // mark, a zero prescaler and the closing mark.
    const ZV_U32 groups = window == 0 ? 0 : ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
    const ZV_U32 prescaler = window == 0 ? 0 : ZVUI_GetWord(window + kPrescaler);
    ZV_U32 *w = out;
    for (ZV_U32 g = 0; g < groups && g < kGroups; g++)
        ZVUI_SetDtcrSaved(chip, g);
    *w++ = 0xAAAAAAAAu;
    *w++ = prescaler;
    static ZVU_trace_entry ring[ZVU_TRACE_ENTRIES];
    for (ZV_U32 g = 0; g < groups && g < kGroups; g++) {
        // The PRAM read pointer must be set to 0 before the data read, which then returns word 0.
        ZVUI_WriteWord(ZVUI_PRAMReadPtrAddr(chip, g), 0);
        const ZV_U32 pram0 = ZVUI_GetWord(ZVUI_PRAMDataAddr(chip, g));
        const ZV_U32 *saved = ZVUI_GetDtcrSaved(chip, g);
        *w++ = 0xCCCCCCCCu;
        *w++ = saved[0];
        *w++ = saved[1];
        *w++ = saved[2];
        *w++ = pram0 & 0xFFFF;
        // Clears the previous group's entries, so any slot the reader leaves unfilled is zero.
        std::memset(ring, 0, sizeof ring);
        const ZV_status s = ZVUI_ReadTraceBuffer(chip, static_cast<ZV_S32>(g), ring);
        if (ZV_ERROR_P(s))
            return s;
        w += ZVUI_PrintTraceBufferToMem(ring, w);
        *w++ = 0xCDCDCDCDu;
    }
    *w++ = 0xABABABABu;
    return ZV_OK;
}

ZV_status ZVUI_StopZelbus(ZV_U32 chip)
{
    zelbus(chip, true);
    return ZV_OK;
}

ZV_status ZVUI_ActivateZelbus(ZV_U32 chip)
{
    zelbus(chip, false);
    return ZV_OK;
}

} // extern "C"
