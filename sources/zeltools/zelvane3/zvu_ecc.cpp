/*
 * "ecc", "fmum" and "zfc": the ECC counters, the FIFO manager's address
 * errors and the ZMM FIFO checks (see zvu_ecc.h).
 *
 * The list walk of "zfc" follows live pointers the firmware may be changing:
 * a walk that races with FIFO traffic can call a healthy FIFO corrupted. It
 * stops at the counter, at the first entry outside the mapped buses and at
 * the first loop back to an entry it has passed.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_ecc"
#include "zeltools/zelvane3/zvu_ecc.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/zvi_status.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_registers.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {
// Serves three shell commands and the data calls behind them. Each command checks its words, then
// works through the chips one after another and prints what it finds. The ECC and FMU displays
// fetch data through ZVU_BUSES, which for the FMU comes back to ZVU_getFmuError here; both share
// ecc_buses and clear it before use. When a chip has no register base, the ECC and FMU data calls
// return ZV_OK and leave their output untouched, so the caller has to clear it first. The FIFO
// checks skip that record and reach the ZMM registers directly, treating a missing base as an
// error wherever they return a status.
const ZVU_option_help fifo_options[] = {
    {"list", "checks the fifo linked list"},
    {"base", "set a new value for the fifo base for the HW check"},
    {"offset", "set a new value for the fifo offset for the HW check"},
    {"reg", "checks the HW register for fifo corruption error"},
};
} // namespace

const ZVU_cmd_record fifo_cmd = {
    "zfc", "zfc",
    "ZFC = Zmm Fifo Check\n\r\tcheck the fifo's for corruption and initializes the HW checks registers.\n\r\t"
    "list <zmm_no (0-3)> <fifo_no (0-48)>\n\r\tbase <zmm_no (0-3)> <fifo_no (8-15 | all)>\n\r\t"
    "offset <zmm_no (0-3)> <fifo_no (8-15 | all)>\n\r\treg <zmm_no (0-3)>",
    fifo_options, sizeof fifo_options / sizeof fifo_options[0], 0,
    "check the fifo's for corruption and initializes the HW checks registers."};

const ZVU_cmd_record fmu_cmd = {"fmum", "fmum",
                                "FMUM = Fifo Manager Unit Monitor\n\r\tChecks for address errors in the fifo manager unit",
                                nullptr, 0, 0, "Checks for address errors in the fifo manager unit"};

const ZVU_cmd_record ecc_cmd = {"ecc", "ecc", "ECC = Display ECC counters\n\r\tDisplays the ECC counters", nullptr, 0, 0,
                                "Displays the ECC counters"};

namespace {

namespace r = zvu::reg;

constexpr ZV_U32 kZmms = 4;
constexpr ZV_U32 kFifos = 64;
// The list check takes FIFOs 0-47, while ZVUI_GetFifoRegs reads the registers of FIFOs 0-63.
constexpr ZV_U32 kListedFifos = 48; /* the FIFOs the register map names */
constexpr ZV_U32 kFirstDebugFifo = 8, kLastDebugFifo = 15;

// ZVU_getEccData and ZVUI_FmuErrCheck both use this one record, so its contents hold only until
// the next call of either.
ZVU_buses_data ecc_buses;

void rule_line(char c, int n)
{
    repeat(c, n);
    print("\n");
}

// Capping the count at ZVU_ECC_GROUPS keeps loops over the groups inside the zh array of
// ZVU_ecc_data. A chip that reports 6 active groups is read and printed as 4.
ZV_U32 ecc_groups(ZV_U32 chip)
{
    const ZV_U32 n = ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
    return n < ZVU_ECC_GROUPS ? n : ZVU_ECC_GROUPS;
}

// These types have neither the CFU receive counter nor the engine group counters, so the readers
// skip those registers on them.
bool old_chip(ZV_U32 type) { return type == 1 || type == 2; }

/* A debug register of FIFO 8-15: base or offset. */
ZV_status change_debug(ZV_U32 chip, ZV_U32 fifo, ZV_U32 zmm, ZV_U32 value, ZV_U32 reg)
{
    // The range has to hold before the subtraction below: FIFO 8 gives word 0 and FIFO 15 word 7,
    // at byte offset 28, whereas an unsigned FIFO 7 would wrap to a huge offset.
    if (fifo < kFirstDebugFifo || fifo > kLastDebugFifo) {
        print("Only fifos 8 - 15 Available for debugging");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    if (zmm >= kZmms) {
        print("Invalid ZMM ID\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    ZVUI_WriteWord(w + r::kZmmBlock + r::kZmmStride * zmm + reg + 4 * (fifo - kFirstDebugFifo), value);
    return ZV_OK;
}

/* The word at chip address p, when all four of its bytes lie in one mapped bus. */
bool linked_word(ZV_U32 chip, ZV_U32 p, ZV_U32 *next)
{
    uintptr_t host = 0;
    // The tests run in this order for a reason. The first keeps p + 3 from wrapping, since
    // 0xFFFFFFFC + 3 is still 0xFFFFFFFF. The bus comparison refuses a word that starts in one bus
    // and ends beyond it. The host address is used only once the translation has succeeded. On
    // failure *next is left alone, so list_check can still print the address that failed.
    if (p > 0xFFFFFFFCu || !ZVUI_IsValidPhysicalAddress(chip, p) ||
        bus_of_physical(chip, p) != bus_of_physical(chip, p + 3) ||
        ZVUI_GetVirtualFromPhysical(chip, p, &host) != ZV_OK)
        return false;
    *next = ZVUI_GetWord(host);
    return true;
}

// Walks the list from the start register, reading at each entry the address of the next, for as
// many entries as the counter gives. A corrupt list is a printed verdict and still returns ZV_OK,
// so the command goes on to the next chip; an entry that can't be read returns an error and ends
// the command.
ZV_status list_check(ZV_U32 chip, ZV_U32 zmm, ZV_U32 fifo)
{
    print("\nList Check:\n");
    if (zmm >= kZmms) {
        print("Wrong ZMM specified\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    if (fifo >= kListedFifos) {
        print("Wrong FIFO specified for ZMM%d\n", static_cast<int>(zmm));
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    ZV_U32 start = 0, end = 0, counter = 0, max = 0;
    const ZV_status s = ZVUI_GetFifoRegs(chip, fifo, zmm, &start, &end, &counter, &max);
    if (s != ZV_OK)
        return s;
    print("ZMM: \t\t%d\nFIFO: \t\t%d\nStart Address: \t0x%08x\nEnd Address: \t0x%08x\nCounter: \t%d\nMax Size: \t%d\n",
          static_cast<int>(zmm), static_cast<int>(fifo), start, end, static_cast<int>(counter), static_cast<int>(max));
    if (max < counter)
        print("Invalid FIFO size %d\n", static_cast<int>(max));
    /* The walk goes to the counter even when the maximum is below it: that
       is when a verdict matters. Every link is bounded to the mapped buses
       (linked_word), and an entry met again is a corrupt list: the repeat is
       caught with Brent's cycle search, so that a counter of any size never
       keeps the walk going round a loop. */
    ZV_U32 p = start, mark = start, power = 1, steps = 0;
    bool repeated = false;
    // With a counter of 0 the body never runs, so an empty FIFO gets no verdict and counter - 1
    // can't wrap.
    for (ZV_U32 j = 0; j < counter; j++) {
        print("\n%d\n", static_cast<int>(j));
        // The end address must be met at the last counted entry and not sooner. With a counter of
        // 3, p may equal end only at j = 2: meeting it at j = 0 or 1 means the list is shorter
        // than the counter says, and another address at j = 2 means it is longer or broken.
        if (repeated || (j < counter - 1 && p == end) || (j == counter - 1 && p != end)) {
            print("FIFO corrupted\n");
            break;
        }
        print(" 0x%08x ->", p);
        std::printf("in here\n");
        // The same variable is input and output: p moves on to the next entry only on success. The
        // last entry's link is read too, but the address it yields is never followed.
        if (!linked_word(chip, p, &p)) {
            print("Failed mapping physical address %08x\n", p);
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
        }
        // The flag takes effect at the top of the next round. A last entry that links back to an
        // earlier one is therefore not reported, as the loop has ended by then.
        if (p == mark) {
            repeated = true;
        } else if (++steps == power) {
            mark = p;
            power *= 2;
            steps = 0;
        }
    }
    return ZV_OK;
}

/* "zfc base|offset ZMM FIFO|all value". */
ZV_status debug_set(ZV_U32 chip, const ZVU_parse_item &it, bool base)
{
    print(base ? "\nBase Set:\n" : "\nOffset Set:\n");
    const ZV_U32 zmm = it.values[0].value, value = it.values[2].value;
    const char *word = it.values[1].text;
    auto set = [&](ZV_U32 fifo) {
        return base ? ZVUI_ChangeDebugFifoBaseRegs(chip, fifo, zmm, value)
                    : ZVUI_ChangeDebugFifoOffsetRegs(chip, fifo, zmm, value);
    };
    ZV_U32 fifo = 0;
    if (std::strcmp(word, "all") == 0) {
        // The FIFOs are written one at a time, and the first failure returns at once. Those
        // already written keep the new value, since nothing is rolled back. A wrong ZMM fails at
        // FIFO 8, before the first write.
        for (fifo = kFirstDebugFifo; fifo <= kLastDebugFifo; fifo++) {
            print("\nchange base zmm = %d, fifo_no = %d, new value = %d\n", static_cast<int>(zmm),
                  static_cast<int>(fifo), static_cast<int>(value));
            const ZV_status s = set(fifo);
            if (s != ZV_OK)
                return s;
        }
    } else if (decimal_value(word, &fifo)) {
        const ZV_status s = set(fifo);
        if (s != ZV_OK)
            return s;
    } else {
        print("ERROR: Illigal Fifo Number !");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    print("reg = 0x%x\n", value);
    return ZV_OK;
}

} // namespace

} // namespace zvu

extern "C" {

// Fills only the zh entries of active groups. Without a register base, or on chip types 1 and 2,
// it returns ZV_OK with the record as it was, so a caller that wants zeros for counters that
// weren't read has to pass a cleared record.
ZV_status ZVU_getZHEccData(ZV_U32 chip, ZVU_ecc_data *record)
{
    namespace r = zvu::reg;
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0 || zvu::old_chip(ZVUI_GetChipType()))
        return ZV_OK;
    const ZV_U32 n = zvu::ecc_groups(chip);
    for (ZV_U32 g = 0; g < n; g++) {
        // Counter and address are both taken from a single read of the register, so they belong to
        // the same moment.
        const ZV_U32 v = ZVUI_GetWord(w + r::ZhEcc::at(g));
        record->zh[g].counter = static_cast<ZV_U16>(r::ZhEcc::counter.get(v));
        record->zh[g].address = static_cast<ZV_U16>(r::ZhEcc::address.get(v));
    }
    return ZV_OK;
}

ZV_status ZVU_getEccData(ZV_U32 chip, ZVU_ecc_data *record)
{
    namespace r = zvu::reg;
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return ZV_OK;
    auto counter = [&](ZV_U32 offset) { return static_cast<ZV_U16>(ZVUI_GetWord(w + offset) & 0xFFFF); };
    // The result of ZVU_BUSES is ignored, so the clearing matters: if the call fails, each bus
    // counts as not mapped instead of keeping the mapping of the chip read before.
    std::memset(&zvu::ecc_buses, 0, sizeof zvu::ecc_buses);
    (void)ZVU_BUSES(chip, 0, ZVU_BUSES_MAPPING, &zvu::ecc_buses);
    auto mapped = [](ZV_U32 bus) {
        return zvu::ecc_buses.mapping[bus].present && zvu::ecc_buses.mapping[bus].size != 0;
    };
    // Only the first two buses depend on the mapping. The counters of the other three are read on
    // each chip that has a register base.
    if (mapped(0))
        record->siu1 = counter(r::Siu1EccCntr::offset);
    if (mapped(1))
        record->siu2 = counter(r::Siu2EccCntr::offset);
    record->siu4d = counter(r::Siu4dEccCntr::offset);
    record->siu4x = counter(r::Siu4xEccCnt::offset);
    record->siu3 = counter(r::Siu3EccCounter::offset);
    const ZV_U32 type = ZVUI_GetChipType();
    if (!zvu::old_chip(type)) {
        // The pointer is set to 0 before the data register is read, and the two accesses must stay
        // in this order. It is the only register write made while collecting ECC data.
        ZVUI_WriteWord(w + r::CfuRxEccPtr::offset, 0);
        record->cfu_rx = counter(r::CfuRxEccData::offset);
    }
    if (type == 4) {
        // These four are kept as whole 32-bit words, unlike the bus counters, which are cut to
        // their low 16 bits.
        record->pce_hash_1bit = ZVUI_GetWord(w + r::PceEccCounters::at(0));
        record->pce_hash_2bit = ZVUI_GetWord(w + r::PceEccCounters::at(1));
        record->pce_em_1bit = ZVUI_GetWord(w + r::PceEccCounters::at(2));
        record->pce_em_2bit = ZVUI_GetWord(w + r::PceEccCounters::at(3));
    }
    return ZVU_getZHEccData(chip, record);
}

// The flag is tested before the record, so a nonzero flag together with a null record gives
// ZV_ERR_ZELTOOLS rather than ZV_ERR_NULL_PTR.
ZV_status ZVU_ECC(ZV_U32 chip, ZV_U32 /*ignored*/, ZV_U32 flag, ZVU_ecc_data *record)
{
    if (flag != 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    return ZVU_getEccData(chip, record);
}

// Word 1 of the array is never written, and without a register base no word is. A caller must
// clear the array first, or an old valid flag would pass for a new error.
ZV_status ZVU_getFmuError(ZV_U32 chip, ZV_U32 fmu[7])
{
    namespace r = zvu::reg;
    if (fmu == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return ZV_OK;
    const ZV_U32 first = ZVUI_GetWord(w + r::FmuAe0::offset);
    const ZV_U32 second = ZVUI_GetWord(w + r::FmuAe1::offset);
    fmu[ZVU_FMU_VALID] = r::FmuAe1::latched.get(second);
    // With no error latched, only the valid word has been set; the other words keep what the
    // caller had in them and mean nothing.
    if (!fmu[ZVU_FMU_VALID])
        return ZV_OK;
    fmu[ZVU_FMU_FIFO] = r::FmuAe1::fifo.get(second);
    fmu[ZVU_FMU_PC] = r::FmuAe0::pc.get(first);
    fmu[ZVU_FMU_ADDRESS] = (second & 0x70000u) | r::FmuAe0::pc.get(first);
    fmu[ZVU_FMU_BASE] = r::FmuAe1::base.get(second);
    fmu[ZVU_FMU_TRS] = r::FmuAe1::trs.get(second);
    return ZV_OK;
}

ZV_status ZVUI_GetFifoRegs(ZV_U32 chip, ZV_U32 fifo, ZV_U32 zmm, ZV_U32 *start, ZV_U32 *end, ZV_U32 *counter,
                           ZV_U32 *max)
{
    namespace r = zvu::reg;
    using zvu::print;
    if (fifo >= zvu::kFifos) {
        print("Invalid FIFO ID 0x%08x\n", fifo);
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    if (zmm >= zvu::kZmms) {
        print("Invalid ZMM ID\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    // A missing register base and a null output pointer give the same error, without a message.
    // All checks come before the first store, so the outputs change only on success.
    if (w == 0 || start == nullptr || end == nullptr || counter == nullptr || max == nullptr)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    std::printf("MAP_ZM0_F0SA = 0x%x\n", r::kZmmBlock);
    std::printf("start_addrs = 0x%" PRIxPTR "\n", w);
    if (zmm == 2)
        std::printf("sa_offset = 0x%" PRIxPTR "\n", w + 0x4000);
    // Each kind of register is an array with one 32-bit word per FIFO, repeated for each ZMM: FIFO
    // 5 of ZMM 2 lies two strides and 20 bytes into the block. The four reads follow one another,
    // so live traffic can change a value between them.
    const uintptr_t block = w + r::kZmmBlock + r::kZmmStride * zmm + 4 * fifo;
    *start = ZVUI_GetWord(block + r::kZmmFifoStart);
    *end = ZVUI_GetWord(block + r::kZmmFifoEnd);
    *counter = ZVUI_GetWord(block + r::kZmmFifoCounter);
    *max = ZVUI_GetWord(block + r::kZmmFifoMax);
    return ZV_OK;
}

ZV_status ZVUI_ChangeDebugFifoBaseRegs(ZV_U32 chip, ZV_U32 fifo, ZV_U32 zmm, ZV_U32 value)
{
    return zvu::change_debug(chip, fifo, zmm, value, zvu::reg::kZmmDebugBase);
}

ZV_status ZVUI_ChangeDebugFifoOffsetRegs(ZV_U32 chip, ZV_U32 fifo, ZV_U32 zmm, ZV_U32 value)
{
    return zvu::change_debug(chip, fifo, zmm, value, zvu::reg::kZmmDebugOffset);
}

void ZVUI_CheckFifoErrorRegisters(ZV_U32 chip, ZV_U32 zmm)
{
    namespace r = zvu::reg;
    using zvu::print;
    if (zmm >= zvu::kZmms) {
        print("Invalid ZMM ID\n");
        return;
    }
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    if (w == 0)
        return;
    const ZV_U32 low = ZVUI_GetWord(w + r::ZmmAeL::at(zmm));
    // The second register is read only when the first shows a caught error; its fields describe
    // that error.
    if (!r::ZmmAeL::caught.get(low)) {
        print("there wasn't any fifo corruption in ZMM %d\n", static_cast<int>(zmm));
        return;
    }
    const ZV_U32 high = ZVUI_GetWord(w + r::ZmmAeH::at(zmm));
    print("the first fifo corruption in zmm %d:\nfifo %d\ntrs %d\naddress 0x%x\n", static_cast<int>(zmm),
          static_cast<int>(r::ZmmAeH::fifo.get(high)), static_cast<int>(r::ZmmAeH::trs.get(high)), low);
    print(r::ZmmAeH::host.get(high) ? "the command initiator was host\n" : "the command initiator was zelcore\n");
}

void ZVUI_PrintEcc(ZV_U32 chip, const ZVU_ecc_data *e)
{
    using zvu::rule_line;
    using zvu::print;
    if (e == nullptr)
        return;
    print("Ecc Counters: \n");
    rule_line('=', 94);
    const struct {
        const char *format;
        ZV_U16 value;
    } rows[] = {{"SIU1  \t%d\n", e->siu1},  {"SIU2  \t%d\n", e->siu2}, {"SIU4D \t%d\n", e->siu4d},
                {"SIU4X \t%d\n", e->siu4x}, {"SIU3  \t%d\n", e->siu3}, {"CFU RX\t%d\n", e->cfu_rx}};
    // These rows appear on each chip type. A counter the chip doesn't have shows what the caller's
    // record held, which is 0 for the "ecc" command.
    for (const auto &row : rows) {
        print(row.format, row.value);
        rule_line('-', 95);
    }
    if (ZVUI_GetChipType() == 4)
        print("PCE:     Hash 1 bit:  %d |    Hash 2 bits:  %d   |    EM 1 bit:  %d   |    EM 2 bits:  %d\n",
              static_cast<int>(e->pce_hash_1bit), static_cast<int>(e->pce_hash_2bit), static_cast<int>(e->pce_em_1bit),
              static_cast<int>(e->pce_em_2bit));
    rule_line('-', 95);
    const ZV_U32 n = zvu::ecc_groups(chip);
    for (ZV_U32 g = 0; g < n; g++)
        print("ZH%d: \tcounter\t%d\t|\tAddress\t%d\n", static_cast<int>(g), e->zh[g].counter, e->zh[g].address);
    rule_line('=', 94);
}

ZV_status ZVU_EccDisplay(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    ZV_U32 code = 0;
    // A false result means there is nothing left to run: code 0 then ends the command with ZV_OK,
    // and another code becomes its error.
    if (!runs_without_words(ecc_cmd, argc, argv, ZV_ERR_OUT_OF_RANGE, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        if (chips > 1)
            print("Zelvane%d:\n", static_cast<int>(chip));
        // A fresh zeroed record for each chip keeps one chip's counters from showing up under the
        // next. The status is ignored, so a chip without a register base prints zeros.
        ZVU_ecc_data record{};
        (void)ZVU_ECC(chip, 0, 0, &record);
        ZVUI_PrintEcc(chip, &record);
    }
    return ZV_OK;
}

ZV_status ZVUI_FmuErrCheck(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    ZV_U32 code = 0;
    if (!runs_without_words(fmu_cmd, argc, argv, ZV_ERR_OUT_OF_RANGE, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        if (chips > 1)
            print("Zelvane%d:\n", static_cast<int>(chip));
        // Needed on every round, because ZVU_getFmuError leaves the words alone when a chip has no
        // register base, and the previous chip's error would be printed again.
        std::memset(&ecc_buses, 0, sizeof ecc_buses);
        (void)ZVU_BUSES(chip, 0, ZVU_BUSES_FMU, &ecc_buses);
        const ZV_U32 *f = ecc_buses.fmu;
        // The base is stored counting from 0 and printed counting from 1, so a field of 0 shows as
        // "Base 1".
        if (f[ZVU_FMU_VALID])
            print("\nFMU address error on FIFO %d \nPC 0x%04x Address 0x%08x TRS %d Base %d\n",
                  static_cast<int>(f[ZVU_FMU_FIFO]), f[ZVU_FMU_PC], f[ZVU_FMU_ADDRESS],
                  static_cast<int>(f[ZVU_FMU_TRS]), static_cast<int>(f[ZVU_FMU_BASE] + 1));
        else
            print("\nNo address errors in the fifo manager unit\n");
    }
    return ZV_OK;
}

ZV_status ZVU_ZmmFifoCheck(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    // These values index items, so their order must match that of the initialisers below.
    enum { LIST, BASE, OFFSET, REG, HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        item(ZVU_ITEM_VALUES, "list", 2, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_VALUES, "base", 3, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_VALUES, "offset", 3, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_VALUES, "reg", 1, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_FLAG, "-help"),
        item(ZVU_ITEM_FLAG, "-sh"),
    };
    // The type has to change before parsing, or "all" would be read as a decimal number. debug_set
    // converts the text itself.
    items[BASE].values[1].type = ZVU_VALUE_TEXT; /* a FIFO number or "all" */
    items[OFFSET].values[1].type = ZVU_VALUE_TEXT;
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("\nERROR: Parsing Failed\n");
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    }
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&fifo_cmd, items[HELP].present);
    int action = -1;
    // If several actions are given, the first in this order wins and the others are ignored:
    // "list" goes before "base", "offset" and "reg".
    for (int i : {LIST, BASE, OFFSET, REG})
        if (action < 0 && items[i].present)
            action = i;
    if (action < 0) {
        print("Invalid Arguments!\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        if (chips > 1)
            print("Zelvane%d:\n", static_cast<int>(chip));
        const ZVU_parse_item &it = items[action];
        ZV_status s = ZV_OK;
        switch (action) {
        case LIST:
            s = list_check(chip, it.values[0].value, it.values[1].value);
            break;
        case BASE:
        case OFFSET:
            s = debug_set(chip, it, action == BASE);
            break;
        default:
            print("\nRegister Check:\n");
            // This check returns no status, so s stays ZV_OK and the loop goes on to the next
            // chip.
            ZVUI_CheckFifoErrorRegisters(chip, it.values[0].value);
            break;
        }
        // The first failure ends the command. Chips handled earlier keep the changes already made
        // to them.
        if (s != ZV_OK)
            return s;
    }
    return ZV_OK;
}

} // extern "C"
