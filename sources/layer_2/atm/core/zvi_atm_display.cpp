// Debug displays of the ATM core: performance-monitoring tables, a
// channel's VPI/VCI and a device's VP-VC blocks. They only read.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm"
#include "core/zvi_status.h"

#include <cstdio>

#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_display.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"

namespace {

// Prints ATM state for debugging, indented by a level that callers pass in. The PM table display
// walks the transmit side, then the receive side, using the host's shadow copy to find entries in
// use. Each one found is printed either as a bare handle or in full by the matching entry display,
// which turns the handle back into a table address and reads the counters there. The channel and
// VP-VC displays work from their arguments alone and need no registry record.
constexpr ZV_U32 kPmTx = 7, kPmRx = 6;

/* A transmit PM entry (16 bytes) and a receive one (32 bytes); counters u16. */
struct TxFlags : zvl::Reg<TxFlags, 0x0, zvl::RO> {
    static constexpr Field fpm{17, 1};       /* flags bit 1: forward PM */
    static constexpr Field enabled{16, 1};   /* flags bit 0: PM transmission */
    static constexpr Field block_size{0, 16};
};
// The fields sit as in an ATM cell header: 0x00500640 reads as VPI 5, VCI 100.
struct TxHeader : zvl::Reg<TxHeader, 0x4, zvl::RO> {
    static constexpr Field vpi{20, 8};
    static constexpr Field vci{4, 16};
};
struct TxCells : zvl::Reg<TxCells, 0x8, zvl::RO> {
    static constexpr Field clp0{16, 16};
    static constexpr Field clp1{0, 16};
};
struct TxBlock : zvl::Reg<TxBlock, 0xC, zvl::RO> {
    static constexpr Field remaining{16, 16};
    static constexpr Field bip{0, 16};
};
struct RxHalf : zvl::Reg<RxHalf, 0x0, zvl::RO, 8> { /* the receive entry's half-words, two to a word */
    static constexpr Field high{16, 16};
    static constexpr Field low{0, 16};
};

// Takes an even byte offset into the entry; the half-word at a multiple of 4 is the upper half of
// its word. Byte 18 is therefore the low half of word 4, and byte 4 the high half of word 1.
ZV_U32 rx_half(uintptr_t e, ZV_U32 byte)
{
    const ZV_U32 w = RxHalf::load(e, byte / 4);
    return (byte % 4) ? RxHalf::low.get(w) : RxHalf::high.get(w);
}

/* The PM entry a handle names, or 0 (printed as the handle alone). */
uintptr_t pm_entry(ZV_handle h, ZV_U32 subtype, ZV_U32 bytes)
{
    // A receive handle given to the transmit display, or the reverse, stops here, so an entry is
    // never decoded with the other side's layout.
    if (zvi::handle_class(h) != ZVI_HANDLE_MISC || zvi::handle_subtype(h) != subtype)
        return 0;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(zvi::handle_chip(h));
    if (!atm)
        return 0;
    const ZVI_atm_pm_side &side = subtype == kPmTx ? atm->tx_pm : atm->rx_pm;
    const ZV_U32 index = zvi::handle_index(h);
    // The index comes from a caller's handle, so it is bounded before it becomes an address; a
    // side without a mapped table has no entry to read.
    if (!side.table.host || index >= atm->pm_entries)
        return 0;
    // bytes must match the subtype, 16 for transmit and 32 for receive: receive entry 3 starts at
    // offset 96. The index is widened first so that the product is formed at address width.
    return side.table.host + uintptr_t{index} * bytes;
}

// Builds the same class, subtype, chip and index that pm_entry checks, so the entry displays
// accept the handle.
ZV_handle pm_handle(ZV_U32 subtype, ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(ZVI_HANDLE_MISC, subtype, chip, index);
}

void side_display(ZV_U32 level, ZV_U32 chip, const ZVI_atm_record &atm, bool tx)
{
    // May be null: the allocated count is then left out and entries are printed in full rather
    // than as handles.
    const ZVI_display_record *settings = ZVI_RegistryGlobalLockDisplay();
    const ZVI_atm_pm_side &side = tx ? atm.tx_pm : atm.rx_pm;
    if (settings && settings->show_counts)
        ZVI_UintDisplay(level, tx ? "Number of allocated Tx Pmts" : "Number of allocated Rx Pmts", atm.pm_entries);
    ZV_U32 in_use = 0;
    // Bit 0 of the shadow's second word marks an entry in use. Without a shadow both loops end at
    // once, so the count is 0 and no entry follows.
    for (ZV_U32 i = 0; side.shadow && i < atm.pm_entries; i++)
        in_use += side.shadow[i].word[1] & 1u;
    ZVI_NintDisplay(level, tx ? "Number of initialized Tx Pmts" : "Number of initialized Rx Pmts", (ZV_S32)in_use);
    /* the entries in use, wherever they lie in the table */
    for (ZV_U32 i = 0; side.shadow && i < atm.pm_entries; i++) {
        if (!(side.shadow[i].word[1] & 1u))
            continue;
        const ZV_handle h = pm_handle(tx ? kPmTx : kPmRx, chip, i);
        // The setting picks one form or the other: handles stay at this level, full entries go one
        // level deeper.
        if (settings && settings->show_handles)
            ZVI_UintDisplay(level, tx ? "Tx Pmt handle" : "Rx Pmt handle", h);
        else if (tx)
            ZVI_TxPmDisplay(level + 1, h);
        else
            ZVI_RxPmDisplay(level + 1, h);
    }
}

} // namespace

extern "C" {

void ZVI_PmtsDisplay(ZV_U32 level, ZV_U32 chip)
{
    // The function returns nothing, so the error is raised through ZVI_ERROR and its value
    // dropped. A chip without an ATM record, by contrast, is passed over silently.
    if (!ZVI_RegistryGlobalLockGet()) {
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
        return;
    }
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return;
    side_display(level, chip, *atm, true);
    side_display(level, chip, *atm, false);
}

void ZVI_TxPmDisplay(ZV_U32 level, ZV_handle handle)
{
    // Printed before the handle is checked, so a bad handle still shows up in the output.
    ZVI_UintDisplay(level, "Tx PM handle", handle);
    const uintptr_t e = pm_entry(handle, kPmTx, 16);
    if (!e)
        return;
    ZVI_StringDisplay(level, "Transmit FPM",
                      TxFlags::fpm.load(e) ? "ZV_ATMCH_PM_TX_TFPM_ENABLE" : "ZV_ATMCH_PM_TX_TFPM_DISABLE");
    ZVI_StringDisplay(level, "PM Transmit disable",
                      TxFlags::enabled.load(e) ? "ZV_ATMCH_PM_TX_ENABLE" : "ZV_ATMCH_PM_TX_DISABLE");
    ZVI_UintDisplay(level, "Vpi", TxHeader::vpi.load(e));
    ZVI_UintDisplay(level, "Vci", TxHeader::vci.load(e));
    ZVI_UintDisplay(level, "Block size", TxFlags::block_size.load(e));
    // Each load reads the table again, so counters that move during the display need not belong to
    // one moment.
    ZVI_UintDisplay(level, "Total user cell 0", TxCells::clp0.load(e));
    ZVI_UintDisplay(level, "Total user cell 1", TxCells::clp1.load(e));
    ZVI_UintDisplay(level, "Remaining cells in block", TxBlock::remaining.load(e));
    ZVI_UintDisplay(level, "Tx BIP-16", TxBlock::bip.load(e));
}

void ZVI_RxPmDisplay(ZV_U32 level, ZV_handle handle)
{
    ZVI_UintDisplay(level, "Rx PM handle", handle);
    // Receive entries are 32 bytes; a smaller size here would address the middle of another entry
    // for any index above 0.
    const uintptr_t e = pm_entry(handle, kPmRx, 32);
    if (!e)
        return;
    ZVI_UintDisplay(level, "Total received cell count 0", rx_half(e, 0));
    ZVI_UintDisplay(level, "Total received cell count 1", rx_half(e, 2));
    ZVI_UintDisplay(level, "Total received cell count 0+1 last", rx_half(e, 8));
    ZVI_UintDisplay(level, "Total user cell 0+1 last", rx_half(e, 10));
    // One half-word holds both sequence numbers, BR in the upper byte and last in the lower:
    // 0x1A2B prints 26, then 43.
    ZVI_UintDisplay(level, "Monitoring cell sequence number (BR)", rx_half(e, 4) >> 8);
    ZVI_UintDisplay(level, "Monitoring cell sequence number (last)", rx_half(e, 4) & 0xFFu);
    // Plain half-word counters, listed by their byte offset in the entry. Offsets must be even for
    // rx_half; those at 12, 14, 20 and 22 are not printed.
    static constexpr struct {
        const char *label;
        ZV_U32 byte;
    } rest[] = {{"Rx BIP-16", 6},
                {"Misinserted cells in forward direction", 16},
                {"Lost cells in forward direction", 18},
                {"Misinserted cells in backward direction", 24},
                {"Lost cells in backward direction", 26},
                {"Total received BR cell count 0+1 last", 28},
                {"Total user BR cell 0+1 last", 30}};
    for (const auto &r : rest)
        ZVI_UintDisplay(level, r.label, rx_half(e, r.byte));
}

void ZVI_AtmChannelDisplay(ZV_U32 level, ZV_U32 vpi, ZV_U32 vci, ZV_U32 protocol)
{
    ZVI_UintDisplay(level, "Vpi", vpi);
    // The VP-level marker is printed by name only for these three protocols; with any other, the
    // same value appears as a plain number.
    if (vci == ZVI_ATM_VP_LEVEL && (protocol == ZVI_ATM_PROTOCOL_AAL0 || protocol == ZVI_ATM_PROTOCOL_CELL_SWITCH ||
                                    protocol == ZVI_ATM_PROTOCOL_AAL0_GROUP))
        ZVI_StringDisplay(level, "Vci", "ZV_ATMCH_VP");
    else
        ZVI_UintDisplay(level, "Vci", vci);
}

void ZVI_AtmVpVcBlockDisplay(const ZVI_atm_device *device, ZV_U32 level)
{
    if (!device)
        return;
    ZVI_UintDisplay(level, "Number of VP-VC blocks", device->range_count);
    // The count above is printed even when the range array is null; the loop then prints no
    // blocks.
    for (ZV_U32 i = 0; i < device->range_count && device->ranges; i++) {
        const ZV_vp_vc_block &b = device->ranges[i];
        // Both buffers hold the longest text: two 10-digit numbers with " to " and the terminator
        // take 25 bytes, and a block label needs less.
        char label[32], text[32];
        snprintf(label, sizeof label, "VP-VC block %u", (unsigned)i);
        // Acts as a heading for the block, whose two ranges follow one level deeper.
        ZVI_StringDisplay(level, label, "");
        snprintf(text, sizeof text, "%u to %u", (unsigned)b.vpi_first, (unsigned)b.vpi_last);
        ZVI_StringDisplay(level + 1, "VPI range", text);
        snprintf(text, sizeof text, "%u to %u", (unsigned)b.vci_first, (unsigned)b.vci_last);
        ZVI_StringDisplay(level + 1, "VCI range", text);
    }
}

} // extern "C"
