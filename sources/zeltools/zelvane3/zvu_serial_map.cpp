/*
 * The hardware and CFU serial maps: static descriptions of the chip's
 * serials, rebuilt from a chip's register window on demand.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_serial_map"
#include "zeltools/zelvane3/zvu_serial_map.h"

#include <cstdio>
#include <cstring>

#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_registers.h"

namespace zvu {

namespace {

// Builds two static tables that describe the chip's serials, reading no register along the way.
// The hardware map turns register offsets into host addresses inside one chip's window, so it is
// refilled on every call and its earlier contents are lost. The CFU map comes from constant ranges
// alone, so it is filled once and then handed out again. Callers get pointers into these shared
// arrays, not copies. In both maps a row's position is its identity, so the fill order must not
// change.
ZVU_hw_serial_entry hw_serial_map_table[ZVU_HW_SERIALS];
ZVU_cfu_serial_entry hw_cfu_serial_map_table[ZVU_CFU_SERIAL_ROWS];
bool table_enabled = false;

// Fills every field except the name, which name_row or the caller writes separately. Offsets are
// relative to the window, and a field offset of 0 means the row has no field register, so a real
// field at offset 0 could not be described.
void set_row(ZVU_hw_serial_entry &row, uintptr_t window, ZV_U32 enable_off, ZV_U32 enable_mask, ZV_U32 field_off,
             ZV_U32 none_value, ZV_U8 low, ZV_U8 high, ZV_U8 group, ZV_U8 agent)
{
    row.serial_value = 0;
    row.enable_reg = window + enable_off;
    row.enable_mask = enable_mask;
    row.field_reg = field_off == 0 ? 0 : window + field_off;
    row.none_value = none_value;
    row.low_bit = low;
    row.high_bit = high;
    row.agent_group = group;
    row.agent = agent;
}

void name_row(ZVU_hw_serial_entry &row, const char *format, unsigned n)
{
    // Bounded by the row's own buffer: a name over 19 characters would be cut, but still
    // terminated.
    std::snprintf(row.name, sizeof row.name, format, n);
}

/* CFU serial ranges of the receive rows and of the transmit rows, by
   interface (UPI1-4, ETH1-16, XGI_1-2): first, last, timestamp serial. */
struct Range {
    ZV_U8 first, last, ts;
};
// Indexed by interface in the same order as kTx and kInterface, so the three lists must change
// together. No range contains serial 0, which leaves 0 free to mean "no timestamp serial".
constexpr Range kRx[22] = {
    {1, 1, 0},      {2, 2, 0},      {3, 3, 0},      {4, 4, 0},      {5, 8, 17},     {9, 16, 18},
    {19, 22, 31},   {23, 30, 32},   {33, 36, 45},   {37, 44, 46},   {47, 50, 59},   {51, 58, 60},
    {61, 64, 73},   {65, 72, 74},   {75, 78, 87},   {79, 86, 88},   {89, 92, 101},  {93, 100, 102},
    {103, 106, 115}, {107, 114, 116}, {117, 117, 118}, {119, 119, 120},
};
constexpr Range kTx[22] = {
    {1, 1, 0},   {2, 2, 0},   {3, 3, 0},   {4, 4, 0},   {5, 8, 0},     {9, 16, 0},    {19, 22, 0},  {23, 30, 0},
    {33, 36, 0}, {37, 44, 0}, {47, 50, 0}, {51, 58, 0}, {61, 64, 0},   {65, 72, 0},   {75, 78, 0},  {79, 86, 0},
    {89, 89, 0}, {93, 93, 0}, {103, 103, 0}, {107, 107, 0}, {117, 117, 0}, {119, 119, 0},
};

} // namespace

} // namespace zvu

extern "C" {

ZVU_hw_serial_entry *ZVUI_HwSerialMapTable(ZV_U32 chip)
{
    using namespace zvu;
    namespace r = zvu::reg;
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return nullptr;
    // Cleared only after the window check, so a call for an unmapped chip leaves the previous map
    // intact.
    std::memset(hw_serial_map_table, 0, sizeof hw_serial_map_table);
    ZVU_hw_serial_entry *row = hw_serial_map_table;
    /* UPI k: receive then transmit; the multi-PHY mode bit in the enable register itself. */
    for (unsigned k = 0; k < 4; k++) {
        const ZV_U32 rx = r::UpiUmr1r::at(k), tx = r::UpiUmr1t::at(k);
        name_row(*row, "UPI%u_RX", k + 1);
        // The post-increment moves to the next row, so the name has to be written before this
        // call.
        set_row(*row++, w, rx, 0x00800000u, rx, 0x08000000u, 19, 0, 0, 0);
        name_row(*row, "UPI%u_TX", k + 1);
        set_row(*row++, w, tx, 0x00800000u, tx, 0x08000000u, 19, 0, 0, 0);
    }
    /* ETHn: a pair of MACs per block; the odd one's mode in bits 2-0, the even one's in bits 5-3. */
    for (unsigned n = 1; n <= 16; n++) {
        // Two neighbours share a block: ETH3 and ETH4 both give index 1, then differ in enable
        // register and mode bits.
        const ZV_U32 pair = r::kEthPairBlock + r::kEthPairStride * ((n - 1) / 2);
        const bool odd = n % 2 == 1;
        const ZV_U32 enable = pair + (odd ? r::kEthOddEnable : r::kEthEvenEnable);
        for (const char *dir : {"RX", "TX"}) {
            std::snprintf(row->name, sizeof row->name, "ETH%u_%s", n, dir);
            // Both directions of a MAC get the same registers and masks; only the name tells the
            // two rows apart.
            set_row(*row++, w, enable, 0x5, pair + r::kEthPairMode, odd ? 0x7 : 0x38, odd ? 0 : 3, 0, 0, 0);
        }
    }
    for (unsigned x = 0; x < 2; x++) {
        const ZV_U32 enable = r::XgiEnable::at(x);
        name_row(*row, "XGI_%u_RX", x + 1);
        // Field offset 0 leaves field_reg at 0, so a reader must test it before dereferencing.
        set_row(*row++, w, enable, 0x1, 0, 0, 0, 0, 0, 0);
        name_row(*row, "XGI_%u_TX", x + 1);
        set_row(*row++, w, enable, 0x1, 0, 0, 0, 0, 0, 0);
    }
    /* TDI k: enable bits 0x55 receive, 0xAA transmit; slots in SICR1 bits 11-6 and 5-0. */
    for (unsigned k = 0; k < 16; k++) {
        const ZV_U32 tcr = r::TdiTcr::at(k), sicr1 = r::TdiSicr1::at(k);
        const ZV_U8 group = k < 8 ? 4 : 5;
        // Eight ports fill a group's 16 agents, receive on even numbers and transmit on odd ones.
        // TDI10 (k = 9) gets group 5, agents 2 and 3.
        const ZV_U8 agent = static_cast<ZV_U8>(2 * (k % 8));
        name_row(*row, "TDI%u_RX", k + 1);
        // The none pattern 0xFFF spans both directions' slots, while the bit limits select only
        // this direction's six bits.
        set_row(*row++, w, tcr, 0x55, sicr1, 0xFFF, 6, 11, group, agent);
        name_row(*row, "TDI%u_TX", k + 1);
        set_row(*row++, w, tcr, 0xAA, sicr1, 0xFFF, 0, 5, group, static_cast<ZV_U8>(agent + 1));
    }
    for (unsigned i = 0; i < 16; i++) {
        const ZV_U32 tmr = r::TguTmr::at(i);
        name_row(*row, "TGU%u", i + 1);
        set_row(*row++, w, tmr, 0x80000000u, tmr, 0x3F, 0, 5, 3, static_cast<ZV_U8>(i));
    }
    for (unsigned j = 0; j < 2; j++) {
        const ZV_U32 cntrl = r::ZseCntrl1::at(j);
        name_row(*row, "ZSE%u_RX", j + 1);
        // The none pattern is the six slot bits set in place, not shifted down: 0x3F00 is bits
        // 13-8.
        set_row(*row++, w, cntrl, 0x1, cntrl, 0x3F00, 8, 13, 6, static_cast<ZV_U8>(2 * j));
        name_row(*row, "ZSE%u_TX", j + 1);
        set_row(*row++, w, cntrl, 0x1, cntrl, 0x3F0000, 16, 21, 6, static_cast<ZV_U8>(2 * j + 1));
    }
    return hw_serial_map_table;
}

ZVU_cfu_serial_entry *ZVUI_HwCfuSerialMapTableFirst(void)
{
    using namespace zvu;
    std::memset(hw_cfu_serial_map_table, 0, sizeof hw_cfu_serial_map_table);
    /* The names are the hardware map's (rows 0-43 describe the same serials);
       no chip is needed for them. */
    static const char *const kInterface[22] = {"UPI1",  "UPI2",  "UPI3",  "UPI4",  "ETH1",  "ETH2",  "ETH3",  "ETH4",
                                               "ETH5",  "ETH6",  "ETH7",  "ETH8",  "ETH9",  "ETH10", "ETH11", "ETH12",
                                               "ETH13", "ETH14", "ETH15", "ETH16", "XGI_1", "XGI_2"};
    for (unsigned i = 0; i < 22; i++)
        for (unsigned d = 0; d < 2; d++) {
            // Receive and transmit rows alternate: ETH1 (i = 4) fills row 8 with serials 5-8 and
            // timestamp serial 17, then row 9 with 5-8 and none.
            ZVU_cfu_serial_entry &e = hw_cfu_serial_map_table[2 * i + d];
            const Range &range = d == 0 ? kRx[i] : kTx[i];
            std::snprintf(e.name, sizeof e.name, "%s_%s", kInterface[i], d == 0 ? "RX" : "TX");
            e.index = 2 * i + d;
            e.first_cfu_serial = range.first;
            e.last_cfu_serial = range.last;
            e.ts_serial = range.ts;
        }
    return hw_cfu_serial_map_table;
}

ZVU_cfu_serial_entry *ZVUI_HwCfuSerialMapTable(void)
{
    // The flag is set only here, so a direct call to ZVUI_HwCfuSerialMapTableFirst does not stop
    // the first call here from filling the table again, with the same values.
    if (!zvu::table_enabled) {
        zvu::table_enabled = true;
        return ZVUI_HwCfuSerialMapTableFirst();
    }
    return zvu::hw_cfu_serial_map_table;
}

} // extern "C"
