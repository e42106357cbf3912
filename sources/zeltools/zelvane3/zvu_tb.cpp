/*
 * The engine groups' trace buffers: the data interface ZVU_ZH (one record of
 * a chip's trace configuration, status, entries, code versions and
 * prescaler), the command "tb" (init with options, presc, status, dump) and
 * the default trace enable run at the end of a chip's system
 * initialisation. Every refusal of "tb init" is found before any trace
 * register of the chip in hand is written.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_tb"
#include "zeltools/zelvane3/zvu_tb.h"

#include <cstring>
#include <utility>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_aa.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools/zelvane3/zvu_zelhive.h"
#include "zv_errors.h"
namespace zvu {

namespace {

// Rows with leading blanks in the option text are sub-options and show up indented in the help.
// The record takes its count from sizeof, but the assertion below tb_cmd fixes it at 23 and must
// change with the table.
const ZVU_option_help tb_options[] = {
    {"init", "Initialize trace buffer"},
    {"  -w", "Trace buffer wrap disable"},
    {"  -t", "Task switch trace disable"},
    {"  -c", "Change of flow trace disable"},
    {"  -r", "Register trace disable"},
    {"  -s", "Enable automatic writes of SYNC entries to the trace-buffers"},
    {"  -e", "End trace disable"},
    {"  -start_addr", "Activate the address trace condition - Start Address"},
    {"  -end_addr  ", "Activate the address trace condition - End Address"},
    {"  -trace_all", "Activate the trace all condition"},
    {"  -serial", "Activate the serial trace condition"},
    {"      serial Name   ", "Serials to trace- at least 1 should be given"},
    {"  -trs [trs_num]", "Activate the TRS trace condition. Trace only TRS number trs_num"},
    {"  -counter", "Events counter - will enable the trace only after counter + 1\n\r \t\t     occurrences of the trace condition"},
    {"  -et_counter", "End-trace counter- end trace occurs after counter +1 end-trace signals"},
    {"  -et_mask", "Mask for the 8 End Trace inputs"},
    {"      et_mask", "0 - means that the input is not active. mask should start with 0x"},
    {"  -no_stop_trace", "Do not stop tracing upon end-trace event"},
    {"  -no_stop_zc", "Do not stop zelcores upon end-trace event"},
    {"  -no_stop", "Do not stop trace or zelcores upon end-trace event"},
    {"dump", "Dump the trace buffer"},
    {"presc <presc_val>", "Set the prescalar value to presc_val"},
    {"status", "Print current status of trace options"},
};

constexpr ZV_U32 kPrescaler = 0x1F80; /* MAP_TA_TIME_STAMP_TIMER_PRESCALAR */
// All ones marks a serial slot that is not used. ZVU_TraceBuffer fills the slots with it, and
// ZVUI_PrintTraceStatus recognises what is left of it after the register has cut it to the field's
// width.
constexpr ZV_U32 kNoSerial = 0xFFFFFFFFu;
constexpr ZV_U32 kNoCfu = 0x400; /* a serial code's NO_CFU bit */
// A dump prints 256 lines of 8 entries, 2,048 for each group.
constexpr ZV_U32 kDumpLines = 256;
constexpr ZV_U32 kDumpPerLine = 8;

bool bit(ZV_U32 word, unsigned n) { return (word >> n) & 1u; }

ZV_U32 groups_of(ZV_U32 chip)
{
    // The cap matters to every caller: the group count bounds loops over arrays of
    // ZVU_TRACE_GROUPS elements, both in the record and on the stack.
    const ZV_U32 n = ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
    return n < ZVU_TRACE_GROUPS ? n : ZVU_TRACE_GROUPS;
}

// The number n runs from 1 to 4, as in the register names, while saved copies of these registers
// are indexed from 0.
uintptr_t dtcr(ZV_U32 chip, ZV_U32 g, ZV_U32 n) { return ZVUI_DTCRaddr(chip, g, n); }

/* Clears group g's ring and restarts its trace (wrap set while clearing). */
void ZVU_InitTbData(ZV_U32 chip, ZV_U32 g)
{
    // The register is read before anything is changed, because this value is what goes back at the
    // end if wrap was off.
    const ZV_U32 dtcr1 = ZVUI_GetWord(dtcr(chip, g, 1));
    const bool wrap_was_clear = !(dtcr1 & ZVU_DTCR1_WRAP);
    if (wrap_was_clear)
        ZVUI_WriteWord(dtcr(chip, g, 1), dtcr1 | ZVU_DTCR1_WRAP);
    ZVUI_StopTrace(chip, g);
    const ZV_U32 groups = groups_of(chip);
    ZV_U32 dbcr1[ZVU_TRACE_GROUPS] = {};
    // DBCR1 is saved for every group, not just g, since ZVUI_StopZelbus acts on the chip. The save
    // must come before that call, or the write-back below would not bring back the earlier state.
    for (ZV_U32 h = 0; h < groups; h++)
        dbcr1[h] = ZVUI_GetWord(ZVUI_DBCRaddr(chip, h, 1));
    ZVUI_StopZelbus(chip);
    // The pointer is set to 0 first because the loop below writes every zero to one and the same
    // data address; the place in the ring comes from the pointer, not from the code.
    ZVUI_WriteWord(ZVUI_WriteBufferPtrAddr(chip, g), 0);
    const uintptr_t data = ZVUI_TraceDataAddrB(chip, g);
    for (ZV_U32 i = 0; i < ZVU_TRACE_ENTRIES; i++)
        ZVUI_WriteWord(data, 0);
    // The saved values go back before the trace is started again, and for all groups that were
    // saved.
    for (ZV_U32 h = 0; h < groups; h++)
        ZVUI_WriteWord(ZVUI_DBCRaddr(chip, h, 1), dbcr1[h]);
    ZVUI_ActivateTrace(chip, g);
    // The full original value is written, so the wrap bit ends up clear again, as the caller
    // configured it. This has to follow the clearing, which runs with wrap set.
    if (wrap_was_clear)
        ZVUI_WriteWord(dtcr(chip, g, 1), dtcr1);
}

ZV_status ZVU_InitTb(ZV_U32 chip, ZVU_tb_data *r)
{
    // Both limits are needed: num_zh comes from the caller's record and may be larger than the
    // array.
    for (ZV_U32 g = 0; g < r->num_zh && g < ZVU_TRACE_GROUPS; g++) {
        const ZVU_tb_config &c = r->zh[g].config;
        // Each field is masked to its width, so a value that is too large loses its high bits here
        // without an error; range checks belong to the caller. A plain "tb init" sets bits 31, 28,
        // 27, 26, 25 and 23, which makes DTCR1 0x9E800000.
        ZV_U32 d1 = (c.trace_enable & 1u) << 31 | (c.sync & 1u) << 29 | (c.task_switch & 1u) << 28 |
                    (c.change_of_flow & 1u) << 27 | (c.register_trace & 1u) << 26 | (c.wrap & 1u) << 25 |
                    (c.trace_all & 1u) << 24 | (c.counter & 0xFu) << 16;
        ZV_U32 d2 = 0, d3 = 0, d4 = 0;
        // Without end trace DTCR4 stays 0, whatever the record says about mask, counter and stops.
        // The defaults of "tb init", mask 0xFF and both stops on, give 0xC0FF.
        if (c.end_trace) {
            d1 |= 1u << 23;
            d4 = (c.et_mask & 0xFFu) | (c.et_counter & 0x3Fu) << 8 | (c.stop_trace & 1u) << 14 |
                 (c.stop_zelcore & 1u) << 15;
        }
        // The start address takes the upper half of DTCR2 and the end address the lower: 0x100 to
        // 0x1FF becomes 0x010001FF. The two 4-bit masks go into DTCR1, in bits 15-12 and 11-8.
        if (c.address_trace) {
            d1 |= 1u << 22 | (c.sa_mask & 0xFu) << 12 | (c.ea_mask & 0xFu) << 8;
            d2 = c.start_addr << 16 | (c.end_addr & 0xFFFF);
        }
        // The three fields start at bits 0, 11 and 22, which leaves ten bits for the last. With
        // the single serial 0x005 the two unused slots fill everything above it and DTCR3 becomes
        // 0xFFFFF805.
        if (c.serial_trace) {
            d1 |= 1u << 21;
            /* Combined as they are: an all-ones slot sets every higher bit too. */
            d3 = c.serial[0] | c.serial[1] << 11 | c.serial[2] << 22;
        }
        if (c.trs_trace)
            d1 |= 1u << 20 | (c.trs_num & 0x1F);
        ZVUI_WriteWord(dtcr(chip, g, 1), d1);
        ZVUI_WriteWord(dtcr(chip, g, 2), d2);
        ZVUI_WriteWord(dtcr(chip, g, 3), d3);
        ZVUI_WriteWord(dtcr(chip, g, 4), d4);
        // This must come after the four writes: it stops the trace, empties the ring and starts it
        // again, so nothing recorded while the registers were only partly set remains.
        ZVU_InitTbData(chip, g);
    }
    return ZV_OK;
}

ZV_status ZVU_GetVersion(ZV_U32 chip, ZVU_tb_data *r)
{
    r->num_zh = static_cast<ZV_U8>(groups_of(chip));
    for (ZV_U32 g = 0; g < r->num_zh; g++) {
        // The read pointer selects the word that the data address then returns, so each read needs
        // its own pointer write first.
        ZVUI_WriteWord(ZVUI_PRAMReadPtrAddr(chip, g), 0);
        const ZV_U32 w = ZVUI_GetWord(ZVUI_PRAMDataAddr(chip, g));
        // Word 0 carries two numbers: 0x00020105 gives version 2 and code version 0x105.
        r->version[g].version = w >> 16;
        r->version[g].code_version = w & 0xFFFF;
    }
    for (ZV_U32 g = 0; g < r->num_zh; g++)
        for (ZV_U32 k = 1; k <= 15; k++) {
            // Words 1 to 15 go to pram[0] to pram[14]; word 0 was already split into the two
            // version fields.
            ZVUI_WriteWord(ZVUI_PRAMReadPtrAddr(chip, g), k);
            r->version[g].pram[k - 1] = ZVUI_GetWord(ZVUI_PRAMDataAddr(chip, g));
        }
    return ZV_OK;
}

ZV_status ZVU_GetTbData(ZV_U32 chip, ZVU_tb_data *r)
{
    /* A group the chip does not run has no ring to read: refused before
       any trace is stopped. */
    if (r->num_zh > groups_of(chip))
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    // The count comes from the record, so the caller must have set it, for instance with
    // ZVU_ZH_GROUPS. A count of 0 reads nothing and succeeds.
    const ZV_U32 groups = r->num_zh;
    // The trace registers of all groups are saved before the first trace is stopped, because these
    // copies are what the end of the function writes back.
    for (ZV_U32 g = 0; g < groups; g++)
        ZVUI_SetDtcrSaved(chip, g);
    // Every group is stopped before any ring is read, so the rings do not go on filling while the
    // others are copied.
    for (ZV_U32 g = 0; g < groups; g++)
        ZVUI_StopTrace(chip, g);
    ZV_U32 dbcr1[ZVU_TRACE_GROUPS] = {};
    for (ZV_U32 g = 0; g < groups; g++)
        dbcr1[g] = ZVUI_GetWord(ZVUI_DBCRaddr(chip, g, 1));
    ZV_status s = ZV_OK;
    // The first failed read ends the loop; groups after it keep whatever their entries held before
    // the call.
    for (ZV_U32 g = 0; g < groups && !ZV_ERROR_P(s); g++) {
        // Clearing first means that entries a failed read did not reach are zero and not left over
        // from an earlier dump.
        std::memset(r->zh[g].entries, 0, sizeof r->zh[g].entries);
        s = ZVUI_ReadTraceBuffer(chip, static_cast<ZV_S32>(g), r->zh[g].entries);
    }
    /* Tracing goes on where it was on, also after a failed read. */
    for (ZV_U32 g = 0; g < groups; g++)
        ZVUI_WriteWord(ZVUI_DBCRaddr(chip, g, 1), dbcr1[g]);
    // DTCR1 to DTCR4 return to the values saved at the start, saved[0] being DTCR1.
    for (ZV_U32 g = 0; g < groups; g++) {
        const ZV_U32 *saved = ZVUI_GetDtcrSaved(chip, g);
        for (ZV_U32 n = 1; n <= 4; n++)
            ZVUI_WriteWord(dtcr(chip, g, n), saved[n - 1]);
    }
    // The read's error is returned only now, after the registers are back in place.
    return s;
}

ZV_status ZVU_GetTbStatus(ZV_U32 chip, ZVU_tb_data *r)
{
    // The group count is set here, so callers of the status operation need not ask for it first.
    r->num_zh = static_cast<ZV_U8>(groups_of(chip));
    for (ZV_U32 g = 0; g < r->num_zh; g++) {
        const ZV_U32 d1 = ZVUI_GetWord(dtcr(chip, g, 1));
        const ZV_U32 d2 = ZVUI_GetWord(dtcr(chip, g, 2));
        const ZV_U32 d3 = ZVUI_GetWord(dtcr(chip, g, 3));
        const ZV_U32 d4 = ZVUI_GetWord(dtcr(chip, g, 4));
        // This undoes the packing of ZVU_InitTb field by field, whether or not the condition a
        // field belongs to is on. The address masks are not decoded: sa_mask and ea_mask keep what
        // the record held.
        ZVU_tb_config &c = r->zh[g].config;
        c.trace_enable = bit(d1, 31);
        c.sync = bit(d1, 29);
        c.task_switch = bit(d1, 28);
        c.change_of_flow = bit(d1, 27);
        c.register_trace = bit(d1, 26);
        c.wrap = bit(d1, 25);
        c.trace_all = bit(d1, 24);
        c.end_trace = bit(d1, 23);
        c.et_counter = (d4 >> 8) & 0x3F;
        c.et_mask = d4 & 0xFF;
        c.stop_zelcore = bit(d4, 15);
        c.stop_trace = bit(d4, 14);
        c.counter = (d1 >> 16) & 0xF;
        c.address_trace = bit(d1, 22);
        c.start_addr = d2 >> 16;
        c.end_addr = d2 & 0xFFFF;
        c.serial_trace = bit(d1, 21);
        c.serial[0] = d3 & 0x7FF;
        c.serial[1] = (d3 >> 11) & 0x7FF;
        // The third field has ten bits, so bit 10, which marks a serial that is not CFU, cannot
        // come back from it. Such a serial must therefore never be placed in this slot, and "tb
        // init" sees to that.
        c.serial[2] = (d3 >> 22) & 0x3FF;
        c.trs_trace = bit(d1, 20);
        c.trs_num = d1 & 0x1F;
    }
    return ZV_OK;
}

ZV_status ZVU_SetPrescalar(ZV_U32 chip, const ZVU_tb_data *r)
{
    // The value is written as it is, 0 included; the "presc" command does its own check for 0.
    ZVUI_WriteWord(ZVUI_ZelvaneRegBaseGet(chip) + kPrescaler, r->prescaler);
    return ZV_OK;
}

/* A prescaler register of 0 counts as 1, the divisor the timer uses. */
ZV_status ZVU_GetPrescalar(ZV_U32 chip, ZVU_tb_data *r)
{
    const ZV_U32 p = ZVUI_GetWord(ZVUI_ZelvaneRegBaseGet(chip) + kPrescaler);
    r->prescaler = p == 0 ? 1 : p;
    return ZV_OK;
}

} // namespace

const ZVU_cmd_record tb_cmd = {
    "tb",
    "tb init [-w, -t, -c, -r, -s, -e] \n\r\t\t[-no_stop_trace | -no_stop_zc | -no_stop] \n\r\t\t"
    "[-start_addr <start_addr> [sa_mask_val]] \n\r\t\t[-end_addr   <end_addr>   [ea_mask_val]] \n\r\t\t"
    "[-trace_all\n\r\t\t[-serial <serial1> [serial2] [serial3] [serial4] [serial5]]\n\r\t\t[-trs <trs_num>]\n\r\t\t"
    "[-counter <0-15> ]\n\r\t\t[-et_counter <0-63>]\n\r\t\t[-et_mask <et_mask>]\n\r\t    dump\n\r\t    "
    "presc <presc_val>\n\r\t    status\n\r",
    "TB = Trace Buffer\n\r\tTrace buffer initialization options, dump command, prescalar setting and\n\t\tstatus "
    "prints.\n\r",
    tb_options,
    sizeof tb_options / sizeof tb_options[0],
    0,
    "Trace buffer initialization options, dump command, prescalar setting and \n\r\t\t\tstatus prints"};

// This fails the build when a help row is added or removed without a matching change here.
static_assert(sizeof tb_options / sizeof tb_options[0] == 23);

} // namespace zvu

extern "C" {

// The data and init operations take their group count from record->num_zh, so a new record needs
// ZVU_ZH_GROUPS first. The group, version and status operations set the count themselves.
ZV_status ZVU_ZH(ZV_U32 chip, ZV_U32 ignored, ZV_U32 operation, ZVU_tb_data *record)
{
    (void)ignored;
    using namespace zvu;
    // The operation is tested before the record, and the record before the chip, so with several
    // faults the caller sees the error of the first.
    if (operation > ZVU_ZH_STATUS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (ZVUI_ZelvaneRegBaseGet(chip) == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    ZV_status s = ZV_OK;
    switch (operation) {
    case ZVU_ZH_VERSION:
        s = ZVU_GetVersion(chip, record);
        break;
    case ZVU_ZH_DATA:
        s = ZVU_GetTbData(chip, record);
        break;
    case ZVU_ZH_INIT:
        s = ZVU_InitTb(chip, record);
        break;
    case ZVU_ZH_SET_PRESCALER:
        s = ZVU_SetPrescalar(chip, record);
        break;
    case ZVU_ZH_GET_PRESCALER:
        s = ZVU_GetPrescalar(chip, record);
        break;
    case ZVU_ZH_GROUPS:
        record->num_zh = static_cast<ZV_U8>(groups_of(chip));
        break;
    default: /* ZVU_ZH_STATUS */
        s = ZVU_GetTbStatus(chip, record);
        break;
    }
    if (ZV_ERROR_P(s))
        return s;
    return ZV_OK;
}

ZV_status ZVUI_PrintTraceStatus(ZV_U32 chip, ZVU_tb_data *r)
{
    using namespace zvu;
    (void)ZVU_ZH(chip, 0, ZVU_ZH_GROUPS, r);
    (void)ZVU_ZH(chip, 0, ZVU_ZH_STATUS, r);
    if (ZVU_GetNumOfZelvanes() > 1)
        print("Zelvane%d", static_cast<int>(chip));
    for (ZV_U32 g = 0; g < r->num_zh; g++) {
        const ZVU_tb_config &c = r->zh[g].config;
        print("\n\nZH %d \n\n", static_cast<int>(g));
        // For a group whose trace is off the other settings are left out, although the record
        // holds them.
        if (!c.trace_enable) {
            print("\nTrace is disabled.");
            continue;
        }
        print("\nTrace is enabled.");
        if (c.sync)
            print("\nSync is enabled.");
        if (c.task_switch)
            print("\nTask switch trace is enabled.");
        if (c.change_of_flow)
            print("\nChange of flow trace is enabled.");
        if (c.register_trace)
            print("\nRegister trace is enabled.");
        print(c.wrap ? "\nContinues write to the trace buffer enabled." : "\nTrace to the end of the trace buffer (no wrap).");
        if (c.trace_all)
            print("\nTrace all is enabled.");
        if (c.end_trace) {
            print("\nEnd trace is enabled");
            // One ending is printed even when both stops are on, as after a plain "tb init"; the
            // zelcore stop takes precedence.
            print(c.stop_zelcore ? "- Zelcore stop at end trace."
                  : c.stop_trace ? "- Trace stop at end trace."
                                 : "- No stop at end trace.");
            if (c.et_counter != 0)
                print(" \nEnd trace counter is %u.", c.et_counter);
            print(" \nEnd trace mask is 0x%08x.", c.et_mask);
        }
        if (c.address_trace) {
            print("\nTrace by address is enabled.");
            print("\nTracing from address 0x%02x to address 0x%08x.", c.start_addr, c.end_addr);
        }
        if (c.serial_trace) {
            print("\nTrace by serial is enabled.");
            print("\nTracing serials are:");
            static ZVU_aa_info info;
            // The serial tables are filled again for each group that traces by serial. A failure
            // ends the whole report, so later groups are not printed.
            if (ZVU_AA(chip, 0, ZVU_AA_FILL, &info) != ZV_OK) {
                print("ERROR: Did Not Managed To Map The Serials !");
                return ZVI_ERROR(ZV_ERR_ZELTOOLS);
            }
            for (ZV_U32 k = 0; k < 3; k++) {
                const ZV_U32 code = c.serial[k];
                // Unused slots read back as 0x7FF in the second field and 0x3FF in the third;
                // comparing the low ten bits catches both. A code equal to the first is not
                // repeated. The first slot is always looked up.
                if (k > 0 && (code == c.serial[0] || (code & 0x3FF) == 0x3FF))
                    continue;
                if (code & kNoCfu) {
                    // The search does not stop at a match, so every row with this code prints its
                    // name. The precision limits the output to the size of the name field, so the
                    // name needs no closing NUL.
                    for (const ZVU_regular_serial_info &row : info.regular)
                        if (row.serial_code == code)
                            print("\n\t\t%.*s", static_cast<int>(sizeof row.name), row.name);
                    continue;
                }
                /* A CFU code is a CFU port (bits 8-0, bit 9 for transmit):
                   its port entry names the CFU row whose serials own it. */
                const ZVU_port_info &port =
                    (code & ZVU_SERIAL_TRANSMIT ? info.tx_ports : info.rx_ports)[code & (ZVU_AA_PORTS - 1)];
                // Code 0x205 has bit 9 set and selects tx_ports[5]; 0x005 selects rx_ports[5]. The
                // row number is checked before it indexes the CFU table, and a port without a
                // valid row prints nothing.
                if (port.valid && port.cfu_row < ZVU_CFU_SERIAL_ROWS)
                    print("\n\t\t%.*s", static_cast<int>(sizeof info.cfu[0].name), info.cfu[port.cfu_row].name);
            }
        }
        if (c.trs_trace)
            print("\nTrace by TRS %d is enabled.", static_cast<int>(c.trs_num));
        if (c.counter != 0)
            print("\nTrace events counter is enabled. Counter is %u", c.counter);
    }
    return ZV_OK;
}

ZV_status ZVUI_PrintTraceData(ZV_U32 chip)
{
    using namespace zvu;
    static ZVU_tb_data r;
    // The record is static and outlives the call, so it is cleared to keep an earlier dump from
    // showing through. The group count must be fetched next, because the data operation reads as
    // many groups as num_zh says.
    std::memset(&r, 0, sizeof r);
    (void)ZVU_ZH(chip, 0, ZVU_ZH_GROUPS, &r);
    (void)ZVU_ZH(chip, 0, ZVU_ZH_VERSION, &r);
    (void)ZVU_ZH(chip, 0, ZVU_ZH_DATA, &r);
    (void)ZVU_ZH(chip, 0, ZVU_ZH_GET_PRESCALER, &r);
    // The output is tagged text: one TDUMP element with a ZH element for each group. The tags and
    // attribute names are its format, so a change here affects whatever reads a dump.
    print("\n<TDUMP Rev=\"%s\" prescalar=\"%d\">\n", "A", static_cast<int>(r.prescaler));
    for (ZV_U32 g = 0; g < r.num_zh; g++) {
        // The registers are captured afresh here. By now the data operation has put them back, so
        // the dump shows the trace settings in force and not those of the stopped trace.
        ZVUI_SetDtcrSaved(chip, g);
        const ZV_U32 *d = ZVUI_GetDtcrSaved(chip, g);
        print("<ZH number=\"%d\" dtcr1=\"%08x\" dtcr2=\"%08x\" dtcr3=\"%08x\" dtcr4=\"%08x\" codeversion=\"%08x\">\n",
              static_cast<int>(g), d[0], d[1], d[2], d[3], r.version[g].code_version);
        for (ZV_U32 line = 0; line < kDumpLines; line++) {
            for (ZV_U32 i = 0; i < kDumpPerLine; i++) {
                const ZVU_trace_entry &e = r.zh[g].entries[line * kDumpPerLine + i];
                print("%2x%08x ", e.upper, e.lower);
            }
            print("\n");
        }
        print("</ZH>\n");
    }
    print("</TDUMP>\n");
    return ZV_OK;
}

ZV_status ZVU_TraceBuffer(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    // The names index the items array below, so the two lists must keep the same order and length.
    enum {
        INIT, W, T, C, R, S, E, NO_STOP_TRACE, NO_STOP_ZC, NO_STOP, START_ADDR, END_ADDR, TRACE_ALL, SERIAL, TRS,
        COUNTER, ET_COUNTER, ET_MASK, PRESC, MASK, DUMP, STATUS, HELP, SHORT_HELP, ITEMS
    };
    // Flag and value options must equal the whole word, so "-s", "-serial" and "-sh" do not catch
    // one another, nor does "-no_stop" catch "-no_stop_trace".
    ZVU_parse_item items[ITEMS] = {
        item(ZVU_ITEM_FLAG, "init"),
        item(ZVU_ITEM_FLAG, "-w"),
        item(ZVU_ITEM_FLAG, "-t"),
        item(ZVU_ITEM_FLAG, "-c"),
        item(ZVU_ITEM_FLAG, "-r"),
        item(ZVU_ITEM_FLAG, "-s"),
        item(ZVU_ITEM_FLAG, "-e"),
        item(ZVU_ITEM_FLAG, "-no_stop_trace"),
        item(ZVU_ITEM_FLAG, "-no_stop_zc"),
        item(ZVU_ITEM_FLAG, "-no_stop"),
        item(ZVU_ITEM_VALUES, "-start_addr", 2, ZVU_VALUE_HEX),
        item(ZVU_ITEM_VALUES, "-end_addr", 2, ZVU_VALUE_HEX),
        item(ZVU_ITEM_FLAG, "-trace_all"),
        item(ZVU_ITEM_VALUES, "-serial", 5, ZVU_VALUE_TEXT, true),
        item(ZVU_ITEM_VALUES, "-trs", 1, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_VALUES, "-counter", 1, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_VALUES, "-et_counter", 1, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_VALUES, "-et_mask", 1, ZVU_VALUE_HEX),
        item(ZVU_ITEM_VALUES, "presc", 1, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_VALUES, "mask", 1, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_FLAG, "dump"),
        item(ZVU_ITEM_FLAG, "status"),
        item(ZVU_ITEM_FLAG, "-help"),
        item(ZVU_ITEM_FLAG, "-sh"),
    };
    // An optional slot leaves a word that is not hexadecimal for the next try. In "-start_addr 100
    // -end_addr 1FF" the word "-end_addr" is thus not taken as the start mask.
    items[START_ADDR].values[1].optional = 1; /* the masks may be left out */
    items[END_ADDR].values[1].optional = 1;
    items[SERIAL].values[0].optional = 0;     /* at least one serial */
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("\nERROR: Parsing Failed\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&tb_cmd, items[HELP].present);
    auto given = [&](int i) { return items[i].present != 0; };
    auto value = [&](int i, int slot = 0) { return items[i].values[slot].value; };
    // The text is passed as an argument and not as the format, so a percent sign in it would print
    // as it is. The error is only returned; the caller of the lambda must return it in turn.
    auto fail = [](const char *text) {
        print("%s", text);
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    };

    static ZVU_tb_data record;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        (void)ZVU_ZH(chip, 0, ZVU_ZH_GROUPS, &record);
        // One action runs per command, the first given in the order init, presc, status, dump; the
        // others are ignored. The options with a dash have an effect only together with init.
        if (given(INIT)) {
            // Only the group records are cleared. Clearing the whole record would also lose
            // num_zh, which was just read and bounds the next loop.
            for (ZVU_tb_group &z : record.zh)
                std::memset(&z, 0, sizeof z);
            // Every group gets the same settings. All of them are built and checked in this loop,
            // and the registers are written by one call after it, so a refusal in the last group
            // leaves this chip as it was. Chips handled earlier in the outer loop keep their new
            // settings.
            for (ZV_U32 g = 0; g < record.num_zh && g < ZVU_TRACE_GROUPS; g++) {
                ZVU_tb_config &c = record.zh[g].config;
                c.trace_enable = 1;
                c.sync = given(S);
                c.task_switch = !given(T);
                c.change_of_flow = !given(C);
                c.register_trace = !given(R);
                c.wrap = !given(W);
                c.end_trace = !given(E);
                c.trace_all = given(TRACE_ALL);
                // "-no_stop" turns off both stops, while "-no_stop_zc" and "-no_stop_trace" turn
                // off one each. With none of them both stay on.
                c.stop_zelcore = given(NO_STOP) || given(NO_STOP_ZC) ? 0 : 1;
                c.stop_trace = given(NO_STOP) || given(NO_STOP_TRACE) ? 0 : 1;
                c.et_mask = 0xFF;
                // Slots that get no serial must hold all ones: 0 would be taken for a real code
                // when the status is printed.
                c.serial[0] = c.serial[1] = c.serial[2] = kNoSerial;
                ZV_U32 serials = 0;
                if (given(SERIAL)) {
                    c.serial_trace = 1;
                    // The configuration has three serial fields, so the loop ends after three or
                    // at the first empty text.
                    for (; serials < 3 && items[SERIAL].values[serials].text[0] != '\0'; serials++) {
                        const char *name = items[SERIAL].values[serials].text;
                        ZV_U32 code = kNoSerial;
                        // The code starts as the unused marker, so a name that is accepted without
                        // a code being filled in is refused as well.
                        if (ZVUI_CheckSerialName(name, &code) != 0 || code == kNoSerial) {
                            print("\nERROR: <%s> Not A Valid Serial Name\n", name);
                            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
                        }
                        c.serial[serials] = code;
                    }
                    /* The third field is ten bits wide: it holds only a CFU serial. */
                    if (serials == 3 && (c.serial[2] & kNoCfu)) {
                        // If the third serial is not a CFU one, it trades places with the first
                        // CFU serial among the other two. Codes 0x005, 0x401 and 0x402 end up as
                        // 0x402, 0x401 and 0x005. Three serials without a CFU one among them are
                        // refused.
                        ZV_U32 *cfu = !(c.serial[0] & kNoCfu) ? &c.serial[0]
                                      : !(c.serial[1] & kNoCfu) ? &c.serial[1]
                                                                : nullptr;
                        if (cfu == nullptr)
                            return fail("\nERROR: last serial can be only a CFU serial\n");
                        std::swap(*cfu, c.serial[2]);
                    }
                    // The status goes into a record of its own, because the status operation would
                    // overwrite the settings being built in the main one.
                    static ZVU_tb_data now;
                    (void)ZVU_ZH(chip, 0, ZVU_ZH_STATUS, &now);
                    // This looks at what the registers hold from an earlier init; the same
                    // conflict inside one command is checked at the end of the loop.
                    if (now.zh[g].config.trace_all)
                        return fail("\nERROR: 'trace by serial' cannot be configured since 'trace all' was "
                                    "configured before.\n");
                }
                // The address condition needs both ends. With only one of them it stays off and
                // the value is not looked at.
                if (given(START_ADDR) && given(END_ADDR)) {
                    c.address_trace = 1;
                    c.start_addr = value(START_ADDR);
                    c.end_addr = value(END_ADDR);
                    // Each address gets 16 bits of DTCR2, so larger values are refused here; the
                    // packing would silently drop bits of them.
                    if (c.end_addr > 0xFFFF || c.start_addr > 0xFFFF)
                        return fail("\nERROR: Address Is Above Limit");
                    // A mask that was not typed stays 0 from the clearing above. A typed one must
                    // fit its four bits, 0 to 15.
                    if (items[START_ADDR].optional_given) {
                        c.sa_mask = value(START_ADDR, 1);
                        if (c.sa_mask > 15)
                            return fail("\nERROR: Mask Is Above Limit\n");
                    }
                    if (items[END_ADDR].optional_given) {
                        c.ea_mask = value(END_ADDR, 1);
                        if (c.ea_mask > 15)
                            return fail("\nERROR: Mask Is Above Limit\n");
                    }
                }
                if (serials == 3)
                    print("\nWARNING: Trace Serial #3 may overwrite other traces\n");
                if (given(TRS)) {
                    c.trs_trace = 1;
                    c.trs_num = value(TRS);
                    if (c.trs_num > 63) {
                        print("\nERROR: Invalid parameter for tb init -trs %u: TRS above limit.\n", c.trs_num);
                        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
                    }
                }
                if (given(COUNTER)) {
                    c.counter = value(COUNTER);
                    // The field has four bits and the packing masks it: 16 would turn into 0, so
                    // it is refused here.
                    if (c.counter > 15) {
                        print("\nERROR: Invalid parameter for tb init -counter %u: COUNTER above limit.\n", c.counter);
                        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
                    }
                }
                if (given(ET_COUNTER)) {
                    c.et_counter = value(ET_COUNTER);
                    // The end-trace counter has six bits, so 64 would likewise become 0 in the
                    // register.
                    if (c.et_counter > 63) {
                        print("\nERROR: Invalid parameter for tb init -et_counter %u: ET_COUNTER above limit.\n",
                              c.et_counter);
                        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
                    }
                }
                if (given(ET_MASK)) {
                    c.et_mask = value(ET_MASK);
                    if (c.et_mask > 254) {
                        print("\nERROR: Invalid parameter for tb init -et_mask %u: ET_MASK above limit.\n", c.et_mask);
                        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
                    }
                }
                // Both conditions come from this command line here, whatever the registers hold.
                if (c.serial_trace && c.trace_all)
                    return fail("\nERROR: cannot activate the serial condition if trace all was set.\n");
            }
            (void)ZVU_ZH(chip, 0, ZVU_ZH_INIT, &record);
        } else if (given(PRESC)) {
            // A prescaler of 0 is refused because the register treats it as 1, as ZVU_GetPrescalar
            // shows.
            if (value(PRESC) == 0) {
                print("\nERROR: Invalid Pre-Scalar Value %d\n", 0);
                return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
            }
            record.prescaler = value(PRESC);
            (void)ZVU_ZH(chip, 0, ZVU_ZH_SET_PRESCALER, &record);
        } else if (given(STATUS)) {
            (void)ZVUI_PrintTraceStatus(chip, &record);
        } else if (given(DUMP)) {
            (void)ZVUI_PrintTraceData(chip);
        } else {
            // This is reached with no words at all and also with options alone, such as "tb -w".
            print("\nERROR: No Argument Were Typed !\n");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
        }
        print("\n");
    }
    return ZV_OK;
}

int ZVU_CheckTraceEnable(void)
{
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        // The answer is 1 as soon as one chip has a group with its enable bit set; chips after
        // that one are not read.
        bool tracing = false;
        const ZV_U32 groups = zvu::groups_of(chip);
        for (ZV_U32 g = 0; g < groups; g++) {
            const uintptr_t dtcr1 = ZVUI_DTCRaddr(chip, g, 1);
            // The address is compared with ZVU_NO_ADDRESS first, so a register without an address
            // is never read.
            if (dtcr1 != ZVU_NO_ADDRESS && (ZVUI_GetWord(dtcr1) & ZVU_DTCR1_ENABLE))
                tracing = true;
        }
        if (tracing)
            return 1;
    }
    return 0;
}

ZV_status ZVUI_TraceEnableDefault(void)
{
    // The default applies to all chips or to none: a trace already running anywhere keeps its
    // settings and its ring, since an init would clear it.
    if (ZVU_CheckTraceEnable() == 0) {
        // The words are arrays because argv takes pointers to writable characters, which string
        // literals do not give in C++.
        char tb[] = "tb";
        char init[] = "init";
        char *argv[] = {tb, init};
        (void)ZVU_TraceBuffer(2, argv);
    }
    return ZV_OK;
}

} // extern "C"
