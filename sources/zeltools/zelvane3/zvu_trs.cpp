/*
 * "trs" and the data interface ZVU_TRS: the 256 registers of a thread
 * register set (TRS). The host cannot read a TRS: the ZMM of bus 2 writes it
 * into the first 1,024 bytes of bus 2 on a TRS-read host command, and the
 * copy is read there. Those bytes, the engine groups' DBCR1 words and the
 * bus monitors' blocking are put back as they were on every path.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_trs"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools/zelvane3/zvu_ta.h"
#include "zeltools/zelvane3/zvu_zelhive.h"
#include "zv_errors.h"

namespace zvu {

namespace {

// One word per register, so a full image is 256 * 4 = 1,024 bytes.
constexpr ZV_U32 kTrsWords = 256;
constexpr ZV_U32 kScratchBus = 2;
constexpr ZV_U32 kScratchZmm = 2;
constexpr ZV_U32 kHcrAddress = 0x454; /* MAP_ZM2_HCR_ADD */
constexpr ZV_U32 kHcrCommand = 0x458; /* MAP_ZM2_HCR_CMD: bit 31 busy */
constexpr ZV_U32 kBusy = 0x80000000u;
// Bit 31 is already set in this value, so the write that starts a read also marks the command
// register busy, and idle() can then wait for the bit to clear.
constexpr ZV_U32 kTrsRead = 0xD0000000u; /* the TRS-read opcode with the busy bit */
constexpr unsigned kPolls = 5000;
// Size of the DBCR1 save array. The save and restore loops stop here even if the chip reports more
// groups.
constexpr ZV_U32 kMaxGroups = 4;
constexpr ZV_U32 kTrsPerGroup = 16;

// trs_stuck, -help and -sh are parsed by ZVU_TRSDump but not listed here. The 3 in trs_cmd must
// match the number of rows.
const ZVU_option_help trs_options[] = {
    {"first TRS number", "TRS number"},
    {":last TRS number", "optional, last TRS number to display"},
    {"-r <reg1> [<reg2>]", "optional, first and last register numbers to display"},
};

// The wait is bounded by a count of register reads, with no delay between them. False means the
// busy bit was still set at the last of the kPolls reads.
bool idle(uintptr_t command)
{
    for (unsigned i = 0; i < kPolls; i++)
        if ((ZVUI_GetWord(command) & kBusy) == 0)
            return true;
    return false;
}

} // namespace

const ZVU_cmd_record trs_cmd = {
    "trs", "trs <first TRS number> [:<last TRS number>]  [-r <reg1> [<reg2>]]",
    "Prints the values of registers of a specific TRSs.\n\r\tZelcore writes the registers values from the TRS to the "
    "memory\n\r",
    trs_options, 3, 0, "Prints the values of a specific TRS registers"};

} // namespace zvu

extern "C" {

// Starts one TRS read and waits for it to end. The address is the physical one the ZMM writes to,
// not a host pointer, and the caller must have saved the 1,024 bytes there beforehand.
ZV_status ZVUI_IssueTrsDumpHostCommand(ZV_U32 chip, ZV_U32 t, ZV_U32 address)
{
    using namespace zvu;
    const uintptr_t window = ZVUI_ZelvaneRegBaseGet(chip);
    if (window == 0 || t >= ZVU_TA_TRS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    const uintptr_t zmm = ZVI_HwZmmBase(window, kScratchZmm);
    // A command still in progress must finish first, or the writes below would change its
    // registers under it.
    if (!idle(zmm + kHcrCommand)) {
        print("ZMM TRS read failed. (previous cmd did not complete)\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INTERNAL);
    }
    // The address goes in before the command, because the command write starts the transfer. For t
    // = 5 the command word is 0xD0000000 | 0x00500000 = 0xD0500000.
    ZVUI_WriteWord(zmm + kHcrAddress, address);
    ZVUI_WriteWord(zmm + kHcrCommand, kTrsRead | (t << 20));
    if (!idle(zmm + kHcrCommand)) {
        print("Timeout. ZMM TRS read failed.\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INTERNAL);
    }
    return ZV_OK;
}

// Fills buffer, which must hold 256 words, with the registers of TRS t. The buffer is written only
// when the host command succeeds.
ZV_status ZVUI_GetTRS(ZV_U32 chip, ZV_U32 *buffer, ZV_U32 t)
{
    using namespace zvu;
    if (t >= ZVU_TA_TRS || buffer == nullptr)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    // The same bytes are known by two addresses: destination is what the ZMM is given, scratch is
    // where the host reads and writes them.
    const ZV_U32 destination = ZVUI_GetPhyAddress(chip, kScratchBus);
    uintptr_t scratch = 0;
    ZV_status s = ZVUI_GetVirtualFromPhysical(chip, destination, &scratch);
    if (ZV_ERROR_P(s))
        return s;
    if (!range_in_bus(chip, kScratchBus, scratch, 4 * kTrsWords, false))
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);

    /* A dump that already switched the blocking off reads its later
       sections with it off: give back the state found. */
    const bool blocking_was_off = zmm_blocking_off(chip);
    ZVUI_DisableZmmBlocking(chip);
    const ZV_U32 groups = ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
    ZV_U32 dbcr1[kMaxGroups] = {};
    // Read before ZVUI_StopZelbus so that the words written back at the end are those found on
    // entry.
    for (ZV_U32 g = 0; g < groups && g < kMaxGroups; g++)
        dbcr1[g] = ZVUI_GetWord(ZVUI_DBCRaddr(chip, g, 1));
    ZVUI_StopZelbus(chip);
    ZV_U32 saved[kTrsWords];
    for (ZV_U32 i = 0; i < kTrsWords; i++)
        saved[i] = ZVUI_GetWord(scratch + 4 * i);

    // A failure here must not return at once: the memory, the DBCR1 words and the blocking still
    // have to be restored below.
    s = ZVUI_IssueTrsDumpHostCommand(chip, t, destination);
    if (!ZV_ERROR_P(s))
        for (ZV_U32 i = 0; i < kTrsWords; i++)
            buffer[i] = ZVUI_GetWord(scratch + 4 * i);

    // The state is undone in reverse order: memory first, then DBCR1, and the blocking last.
    for (ZV_U32 i = 0; i < kTrsWords; i++)
        ZVUI_WriteWord(scratch + 4 * i, saved[i]);
    for (ZV_U32 g = 0; g < groups && g < kMaxGroups; g++)
        ZVUI_WriteWord(ZVUI_DBCRaddr(chip, g, 1), dbcr1[g]);
    if (!blocking_was_off)
        ZVUI_EnableZmmBlocking(chip);
    return s;
}

// Only flag 0 is accepted; any other value is refused with the buffer untouched.
ZV_status ZVU_TRS(ZV_U32 chip, ZV_U32 t, ZV_U32 flag, ZV_U32 *buffer)
{
    if (flag != 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    return ZVUI_GetTRS(chip, buffer, t);
}

ZV_status ZVU_TRSDump(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    // These names index items[], so their order must follow the initializer's.
    enum { FIRST, LAST, REGISTERS, STUCK, HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_PREFIX, ":", 0, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_VALUES, "-r", 2, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_FLAG, "trs_stuck"),
        item(ZVU_ITEM_FLAG, "-help"),
        item(ZVU_ITEM_FLAG, "-sh"),
    };
    items[REGISTERS].values[1].optional = 1;
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("ERROR: Parsing Failed");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&trs_cmd, items[HELP].present);
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        // The limit is worked out per chip: 2 active groups give 32, so TRS 0 to 31 are accepted.
        // A number that passes on one chip can be refused on a later one, after the first has been
        // printed.
        const ZV_U32 limit = kTrsPerGroup * ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
        if (chips > 1)
            print("Zelvane%d:\n", static_cast<int>(chip));
        if (!items[FIRST].present) {
            print("ERROR: TRS Number Is Missing !");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
        }
        const ZV_U32 first = items[FIRST].values[0].value;
        const ZV_U32 last = items[LAST].present ? items[LAST].values[0].value : first;
        if (first >= limit || last >= limit) {
            print("\nERROR: TRS Values Should Not Be Above %d !\n", static_cast<int>(limit) - 1);
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
        }
        if (last < first) {
            print("\nERROR: Incorrect TRS Values !\n");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
        }
        ZV_U32 reg1 = 0, reg2 = kTrsWords - 1;
        if (items[REGISTERS].present) {
            reg1 = items[REGISTERS].values[0].value;
            // A single number selects one register: "-r 10" prints r10 alone.
            reg2 = items[REGISTERS].optional_given ? items[REGISTERS].values[1].value : reg1;
            /* Register numbers above 255 name no register of the image: a
               range that reaches them is refused as a reversed one is. */
            if (reg2 < reg1 || reg2 >= kTrsWords) {
                print("\nERROR: Incorrect registers range !\n");
                return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
            }
        }
        for (ZV_U32 t = first; t <= last; t++) {
            // The trs_stuck flag skips this check and reads the TRS regardless. Otherwise a stuck
            // TRS is reported and passed over, and the rest of the range is still printed.
            if (!items[STUCK].present && ZVUI_checkForStuckTrs(chip, t) == 1) {
                print("trs %d is stuck\n", static_cast<int>(t));
                continue;
            }
            // All 256 registers are fetched whatever -r says; the range only selects what is
            // printed.
            ZV_U32 image[kTrsWords];
            // Unlike a stuck TRS, a failed read ends the whole command, and its specific error is
            // replaced by ZV_ERR_ZELTOOLS.
            if (ZV_ERROR_P(ZVU_TRS(chip, t, 0, image)))
                return ZVI_ERROR(ZV_ERR_ZELTOOLS);
            print("\n--------------------------------- TRS %d ---------------------------------", static_cast<int>(t));
            for (ZV_U32 k = reg1; k <= reg2; k++) {
                // Rows of four are counted from reg1, not from a multiple of four, and labelled
                // with the byte offset. "-r 5 10" gives rows at 0x014 (r5 to r8) and 0x024 (r9,
                // r10).
                if ((k - reg1) % 4 == 0)
                    print("\n[0x%03x] ", 4 * k);
                print("r%-3d: 0x%08x ", static_cast<int>(k), image[k]);
            }
            print("\n");
        }
    }
    return ZV_OK;
}

} // extern "C"
