/*
 * The core dump's register guards and its irregular indirect groups.
 *
 * Some register groups must not be read while their block is switched off
 * or held in reset: a SerDes whose IO control leaves it off, the PCIe core
 * in reset, a UPI interface no CFU serial uses, an SRIO core in reset. Four
 * indirect groups cannot be read by the plain write-address, read-data loop:
 * the test-out register, the two banked ZSE groups and the PCE's ten blocks.
 */
#define ZVI_SOURCE "../../sources/zeltools/zelvane3/zvui_core"
#include <cstring>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_aa.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_core.h"
#include "zeltools/zelvane3/zvu_core_tables.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zv_errors.h"

ZVU_aa_info g_AaInfo;

namespace zvu {

namespace {

const char *const kSource = "../../sources/zeltools/zelvane3/zvui_core";

struct Guard {
    ZV_U32 group;       /* offset of the group's first register */
    ZV_U32 reg;         /* the register that says (0: the arbiter's CFU serials) */
    ZV_U32 mask;        /* its bits */
    bool readable_when_set; /* readable when (reg AND mask) is non-zero, else when zero */
    ZV_U32 upi;         /* for the UPI groups: the interface */
    const char *note;
};

constexpr ZV_U32 kNoUpi = 0xFF;

const Guard kGuards[] = {
    {0x08400, 0x08294, 1u << 0, true, kNoUpi, "\nNOTE: SerDes0 Is InActive, Thus Not Dumped To Memory !"},
    {0x08800, 0x0829C, 1u << 0, true, kNoUpi, "\nNOTE: SerDes1 Is InActive, Thus Not Dumped To Memory !"},
    {0x08C00, 0x082A4, 1u << 16, true, kNoUpi, "\nNOTE: SerDes2 Is InActive, Thus Not Dumped To Memory !"},
    {0x09000, 0x082BC, 1u << 16, true, kNoUpi, "\nNOTE: SerDes3 Is InActive, Thus Not Dumped To Memory !"},
    {0x09400, 0x082D4, 1u << 16, true, kNoUpi, "\nNOTE: SerDes4 Is InActive, Thus Not Dumped To Memory !"},
    {0x115D4, 0x11400, 1u << 0, false, kNoUpi,
     "\nNOTE: PCIe Core Is In Reset, Thus The Indirect Register MAP_PCIE_REG_OF_CS_ADDRESS Wasn't Dump To Memory !"},
    {0x0C614, 0, 0, true, 0,
     "\nNOTE: UPI0 Is InActive Thus, The Indirect Register MAP_UPI0_IND_ADDR_REG Wasn't Dump To Memory !"},
    {0x0C714, 0, 0, true, 1,
     "\nNOTE: UPI1 Is InActive Thus, The Indirect Register MAP_UPI1_IND_ADDR_REG Wasn't Dump To Memory !"},
    {0x0C814, 0, 0, true, 2,
     "\nNOTE: UPI2 Is InActive Thus, The Indirect Register MAP_UPI2_IND_ADDR_REG Wasn't Dump To Memory !"},
    {0x0C914, 0, 0, true, 3,
     "\nNOTE: UPI3 Is InActive Thus, The Indirect Register MAP_UPI3_IND_ADDR_REG Wasn't Dump To Memory !"},
    {0x10D18, 0x10D40, 0x5900, false, kNoUpi,
     "\nNOTE: SRIO-1 Core Is In Reset Thus, The Indirect Register MAP_SRIO1_CORE_REGS_AR Wasn't Dump To Memory !"},
    {0x11118, 0x11140, 0x5900, false, kNoUpi,
     "\nNOTE: SRIO-2 Core Is In Reset Thus, The Indirect Register MAP_SRIO2_CORE_REGS_AR Wasn't Dump To Memory !"},
};

/* The PCE's ten blocks: address indices and data registers per index. */
struct PceBlock {
    ZV_U32 indices, registers;
};
constexpr PceBlock kPceBlocks[10] = {{0x400, 3},   {0x3F0, 1},  {0x400, 1}, {0x400, 2},  {0x20000, 1},
                                     {0x8000, 8},  {0x100, 9},  {0x200, 1}, {0x30, 8},   {0x400, 1}};
constexpr ZV_U32 kBankWords[4] = {768, 768, 36, 1024};

constexpr ZV_U32 kTestOut = 0x115FC, kPceAddress = 0x058FC, kZse0Address = 0x25010, kZse1Address = 0x25110;
constexpr ZV_U32 kZse0Control = 0x25000, kZse1Control = 0x25100;

} // namespace

} // namespace zvu

extern "C" {

void ZVUI_GetSerialMappingInfo(ZV_U32 chip)
{
    if (ZVU_AA(chip, 0, ZVU_AA_FILL, &g_AaInfo) == ZV_OK)
        return;
    /* Nothing known: every UPI interface counts as not in use. */
    for (ZVU_cfu_serial_info &c : g_AaInfo.cfu)
        c.enabled = 0;
    ZVUI_UpdateNumOfSerials();
    for (ZV_U32 s = ZVU_CFU_SERIAL_ROWS; s < zvu_serials_number; s++)
        g_AaInfo.regular[s - ZVU_CFU_SERIAL_ROWS].valid = 0;
}

int ZVUI_IsAvailableMemorySection(ZV_U32 chip, uintptr_t address)
{
    using namespace zvu;
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0 || address < w)
        return 1;
    for (const Guard &g : kGuards) {
        if (address - w != g.group)
            continue;
        bool readable;
        if (g.upi != kNoUpi)
            readable = g_AaInfo.cfu[2 * g.upi].enabled != 0 || g_AaInfo.cfu[2 * g.upi + 1].enabled != 0;
        else
            readable = ((ZVUI_GetWord(w + g.reg) & g.mask) != 0) == g.readable_when_set;
        if (readable)
            return 1;
        print("%s", g.note);
        return 0;
    }
    return 1;
}

ZV_status ZVUI_DumpSpecialIndirect(ZV_U32 chip, ZVU_core_memory *record, ZV_U32 row)
{
    using namespace zvu;
    if (record == nullptr || row >= ZVU_CORE_INDIRECT_ROWS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    const IndirectRow &r = indirect_row(row);
    uintptr_t address_reg = 0, data_reg = 0;
    ZV_status s = ZVUI_GetVirtualFromPhysical(chip, indirect_address_of(row), &address_reg);
    if (s == ZV_OK)
        s = ZVUI_GetVirtualFromPhysical(chip, indirect_data_of(row), &data_reg);
    if (s != ZV_OK)
        return s;
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    auto *out = reinterpret_cast<ZV_U32 *>(record->indirect[row].memory_dump);
    const ZV_U32 room = record->indirect[row].size / 4;
    if (out == nullptr || w == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    ZV_U32 word_count = 0;
    /* Every store is bounded by the piece's words before it is made. */
    auto keep = [&](ZV_U32 v) {
        if (word_count < room)
            out[word_count] = v;
        word_count++;
    };
    auto check = [&]() -> ZV_status {
        if (word_count != r.words || word_count > room) {
            assert_report(kSource, __LINE__, "word_count==(indirect_list[indirect_num].dword_size)");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
        }
        return ZV_OK;
    };
    switch (r.address) {
    case kTestOut:
        for (ZV_U32 i = 0; i < r.words && i < room; i++) {
            ZVUI_WriteWord(address_reg, i);
            out[i] = ZVUI_GetWord(address_reg) >> 5;
        }
        return ZV_OK;
    case kZse0Address:
    case kZse1Address: {
        const uintptr_t control = w + (r.address == kZse0Address ? kZse0Control : kZse1Control);
        ZVUI_WriteWord(control, ZVUI_GetWord(control) & ~1u);
        for (ZV_U32 b = 0; b < 4; b++) {
            ZVUI_WriteWord(control, (ZVUI_GetWord(control) & ~(3u << 28)) | b << 28);
            for (ZV_U32 i = 0; i < kBankWords[b]; i++) {
                ZVUI_WriteWord(address_reg, i);
                keep(ZVUI_GetWord(data_reg));
            }
        }
        return check();
    }
    case kPceAddress:
        for (ZV_U32 l = 0; l < 10; l++)
            for (ZV_U32 i = 0; i < kPceBlocks[l].indices; i++) {
                if ((l == 9 && (i & 0x300) == 0x300) || (l == 4 && (i & 0x3F) > 32))
                    continue;
                ZVUI_WriteWord(address_reg, l << 20 | i);
                for (ZV_U32 d = 0; d < kPceBlocks[l].registers; d++)
                    keep(ZVUI_GetWord(data_reg + 4 * d));
            }
        return check();
    default:
        return ZV_OK;
    }
}

} // extern "C"
