// The thread arbiter's data interface and displays (tab, taot, taom, tast),
// the device and bus maps (dmap, bmap), the bus monitors (ZVU_BUSES, hbm)
// and the TRS dump (ZVU_TRS, trs), against the simulated chip's registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>

#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_ta.h"
#include "zeltools/zelvane3/zvu_zelhive.h"
#include "zeltools_fixture.h"
#include "zsim_identity.h"
#include "zsim_ta.h"
#include "zsim_zmm.h"

namespace {

using zsim::REGISTERS;

// Pokes register words into the simulated chip, makes a library call or runs a typed command, then
// compares the filled record, the printed text or the registers left behind. poke() and peek()
// work on the register bus, while ta() and zmm() reach the models directly for state such as the
// idle code or a TRS's words. Output gathers until it is taken, so tests drop what is pending with
// take() before a command and read that command's text with said(). ZeltoolsTrs adds a chip with
// three engine groups and known contents in TRS 47.
class ZeltoolsTa : public ZeltoolsTest {
protected:
    void poke(ZV_U32 offset, ZV_U32 value) { chip.poke(REGISTERS, offset, value); }
    ZV_U32 peek(ZV_U32 offset) { return chip.peek(REGISTERS, offset); }
    zsim::ThreadArbiter &ta() { return chip.block<zsim::ThreadArbiter>(); }
    zsim::Zmm &zmm() { return chip.block<zsim::Zmm>(); }

    /* The order monitor answers TRS t's four bits once t is selected. */
    void order_monitor(unsigned t, ZV_U32 bits)
    {
        // The bits are stored under t first, then the write of t selects it. taom takes no TRS
        // argument, so it reports the TRS selected here, and the expected texts end in "TRS 5" for
        // that reason.
        ta().set_order_monitor(t, bits);
        ta().write(zsim::ThreadArbiter::kOrderMonitor, 4, t);
    }
    /* What the last command line printed, without the dispatcher's closing
       newline. */
    static std::string said()
    {
        // Taking the text also empties the capture, so said() gives a command's output once; keep
        // it in a variable when several checks need it.
        std::string t = take();
        // Just one newline goes, so newlines the command printed itself stay in the expected
        // strings. The empty() test comes first because back() on an empty string is undefined.
        if (!t.empty() && t.back() == '\n')
            t.pop_back();
        return t;
    }
    static std::size_t lines(const std::string &s) { return std::count(s.begin(), s.end(), '\n'); }
    // Library failures come back as the error bits joined with a code, so expected failures are
    // built the same way and compared whole.
    static ZV_status status_of(ZV_U32 code) { return ZV_STATUS_ERROR_BITS | code; }

    // Zeroed for each test, since the framework builds a new fixture object every time. ZVU_TA
    // uses it both ways: read kinds fill its tables, write kinds take their value from it.
    ZVU_ta_data record{};
};

/* ---- ZVU_TA ---------------------------------------------------------------------- */

TEST_F(ZeltoolsTa, ReadsDecodeTheArbitersWords)
{
    // A base word carries the SIU in its low three bits: 0x00ABC00D splits into address 0x00ABC008
    // and SIU 5.
    poke(0x1000 + 4 * 7, 0x00ABC00Du);   /* base 7: address 0x00ABC008, SIU 5 */
    // Order entries are packed with the first in the top byte, so entry 8 is 0x01 and entry 11 is
    // 0x04. The device map word below is packed the other way round: entry 4 is its lowest byte,
    // 0x0C.
    poke(0x1800 + 4 * 2, 0x01020304u);   /* order entries 8-11 */
    poke(0x1A00 + 4 * 1, 0x1F0A0B0Cu);   /* device map entries 4-7 */
    poke(0x1A80, 0x11223344u);           /* queue bytes 0-3 */
    // Because byte 8 is skipped, queue indexes from 8 on sit one below their byte number: queue[8]
    // is 0xAA, the second byte of this word.
    poke(0x1A88, 0x99AABBCCu);           /* bytes 8-11: byte 8 is not an entry */
    // The upper half is filled with ones to show that the decoder keeps the low 16 bits alone,
    // giving 0x1234.
    poke(0x1D00 + 4 * 5, 0xFFFF1234u);   /* PC of TRS 5 */
    ta().set_idle_code(0xF);
    // The field starting at bit 21 has two meanings, chosen by bit 31. With bit 31 clear it is a
    // CFU port, here 2, and serial reads 0; with bit 31 set, as for TRS 9, it is an AA serial,
    // here 77, and port reads 0. Bit 30 marks transmit.
    poke(0x1B00 + 4 * 6, 0x40400070u | (2u << 21)); /* Tx, CFU port 2, flags 6-4 */
    poke(0x1B00 + 4 * 9, 0x80000000u | (77u << 21)); /* AA serial 77 */

    ASSERT_EQ(ZV_OK, ZVU_TA(0, 0, ZVU_TA_READ_BASES, &record));
    EXPECT_EQ(0x00ABC008u, record.bases[7].address);
    EXPECT_EQ(5u, record.bases[7].siu);
    ASSERT_EQ(ZV_OK, ZVU_TA(0, 0, ZVU_TA_READ_ORDER, &record));
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3, 4}), std::vector<ZV_U32>(record.order + 8, record.order + 12));
    ASSERT_EQ(ZV_OK, ZVU_TA(0, 0, ZVU_TA_READ_DEVICE_MAP, &record));
    EXPECT_EQ((std::vector<ZV_U32>{0x0C, 0x0B, 0x0A, 0x1F}),
              std::vector<ZV_U32>(record.device_map + 4, record.device_map + 8));
    ASSERT_EQ(ZV_OK, ZVU_TA(0, 0, ZVU_TA_READ_QUEUE, &record));
    EXPECT_EQ(0x11u, record.queue[0]);
    EXPECT_EQ(0xAAu, record.queue[8]); /* byte 9 */
    ASSERT_EQ(ZV_OK, ZVU_TA(0, 0, ZVU_TA_READ_PC_AND_STATUS, &record));
    EXPECT_EQ(0x1234u, record.pc[5]);
    const ZVU_ta_trs_status &s6 = record.status[6];
    EXPECT_EQ((std::vector<ZV_U32>{1, 0xF, 7, 2, 0, 1}),
              (std::vector<ZV_U32>{s6.cfu, s6.master, s6.flags, s6.port, s6.serial, s6.transmit}));
    EXPECT_EQ(0u, record.status[9].cfu);
    EXPECT_EQ(77u, record.status[9].serial);
    EXPECT_EQ(0u, record.status[9].port);
}

// An order write ORs its entry into the word instead of replacing it. Entry 0 is the top byte, so
// 0x20 with 0x01 becomes 0x21, and entry 3 puts 0x3F in the lowest byte: 0x2100003F.
TEST_F(ZeltoolsTa, WritesTakeTheWriteAreaAndOrderWritesKeepSetBits)
{
    poke(0x1800, 0x20000000u); /* entry 0 has bit 5 set */
    record.order[0] = 0x01;
    record.order[3] = 0x3F;
    ASSERT_EQ(ZV_OK, ZVU_TA(0, 0, ZVU_TA_WRITE_ORDER_ENTRY, &record));
    ASSERT_EQ(ZV_OK, ZVU_TA(0, 3, ZVU_TA_WRITE_ORDER_ENTRY, &record));
    EXPECT_EQ(0x2100003Fu, peek(0x1800));

    /* Base 500's value lies past the order table's words. */
    reinterpret_cast<ZV_U32 *>(&record)[offsetof(ZVU_ta_data, order) / 4 + 500] = 0xCAFE0003u;
    // A base write looks for its value where an order write does, index words after the start of
    // order. The order table ends at index 383, so for base 500 the word must be placed by offset,
    // as above.
    ASSERT_EQ(ZV_OK, ZVU_TA(0, 500, ZVU_TA_WRITE_BASE, &record));
    EXPECT_EQ(0xCAFE0003u, ta().base_reg(500));
}

TEST_F(ZeltoolsTa, KindsAndIndexesOutsideTheTablesAreRefusedUntouched)
{
    struct Case {
        ZV_U32 index, kind, code;
    };
    // An unknown kind gives the general error, while a bad index gives the invalid-parameter one.
    // 512 and 384 are the first indexes past the two tables, so an off-by-one in either limit
    // shows up here.
    for (const Case &c : {Case{0, 14, ZV_ERR_ZELTOOLS}, Case{512, ZVU_TA_READ_BASE, ZV_ERR_ZELTOOLS_INVALID_PARAMETER},
                          Case{512, ZVU_TA_WRITE_BASE, ZV_ERR_ZELTOOLS_INVALID_PARAMETER},
                          Case{384, ZVU_TA_READ_ORDER_ENTRY, ZV_ERR_ZELTOOLS_INVALID_PARAMETER},
                          Case{384, ZVU_TA_WRITE_ORDER_ENTRY, ZV_ERR_ZELTOOLS_INVALID_PARAMETER}}) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " index " << c.index);
        EXPECT_EQ(status_of(c.code), ZVU_TA(0, c.index, c.kind, &record));
    }
    EXPECT_EQ(status_of(ZV_ERR_NULL_PTR), ZVU_TA(0, 0, ZVU_TA_READ_BASES, nullptr));
    // The list covers the refused write kinds as well, so their checks have to come before the
    // register access.
    EXPECT_TRUE(chip.writes().empty());
}

/* ---- tab, taot, taom, tast ------------------------------------------------------------ */

TEST_F(ZeltoolsTa, TabPrintsOneBaseOrTheWholeTable)
{
    poke(0x1000 + 4 * 511, 0x12345676u); /* SIU 6: SIU2 */
    poke(0x1000 + 4 * 3, 0x00001002u);   /* SIU 2: none */
    take();
    EXPECT_EQ(ZV_OK, call("tab 511"));
    EXPECT_EQ("\nbase 511:\n\taddress: 0x12345670\tsiu:     SIU2\n\n", said());
    EXPECT_EQ(ZV_OK, call("tab 3"));
    EXPECT_EQ("\nbase 3:\n\taddress: 0x00001000\tsiu:     ----\n\n", said());
    EXPECT_EQ(ZV_OK, call("tab 3 -short"));
    EXPECT_EQ("\nbase 3: 0x00001000\n\n", said());
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INVALID_PARAMETER), call("tab 512"));
    EXPECT_EQ("Base 512 is invalid, Must Be Less Or Equal To 511!\n", said());

    EXPECT_EQ(ZV_OK, call("tab -short"));
    const std::string table = said();
    // The short table prints seven bases to a line. 73 full lines cover bases 0 to 510, so base
    // 511 stands alone on the 74th, whose label still runs on to b517.
    EXPECT_NE(std::string::npos, table.find("\n[b511-b517] 0x12345670 \n")) << "the last line holds one base";
    std::size_t rows = 0;
    // The search resumes one character after the last hit; starting at the hit itself would find
    // the same row again and never end.
    for (std::size_t at = table.find("\n[b"); at != std::string::npos; at = table.find("\n[b", at + 1))
        rows++;
    EXPECT_EQ(74u, rows);
    EXPECT_EQ(ZV_OK, call("tab"));
    const std::string full = said();
    EXPECT_NE(std::string::npos, full.find("[b0  -b3  ] 0x00000000 : \033[36m----\033[0m   "));
    // Here four bases share a line, so base 511 closes the last one and its SIU name is followed
    // by the line end.
    EXPECT_NE(std::string::npos, full.find("0x12345670 : \033[36mSIU2\033[0m   \n"));
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INVALID_PARAMETER), call("tab -long"));
}

TEST_F(ZeltoolsTa, TheOrderMonitorNamesTheFirstErrorKind)
{
    struct Case {
        ZV_U32 bits; /* register bits 11-8 */
        const char *text;
    };
    // Bit 3 says that an error is latched and the lower bits give its kind. 0xE has both 4 and 2
    // set and prints the text of 4, so the order of the tests inside the command matters. 0x8 has
    // no kind bit and prints nothing.
    const Case cases[] = {
        {0x0, "No ordering error.\n"},
        {0xE, "Ordering Error: Coherency unlock without previously locking the resource in TRS 5\n"},
        {0xA, "Ordering Error: Order lock (or unlock goes to pending) while in coherency in TRS 5\n"},
        {0x9, "Ordering Error: coherency event while the TRS is in coherency in TRS 5\n"},
        {0x8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        order_monitor(5, c.bits);
        take();
        EXPECT_EQ(ZV_OK, call("taom"));
        EXPECT_EQ(c.text, said());
        EXPECT_EQ(ZV_OK, call("taom -zv_no 0"));
        EXPECT_EQ(c.text, said());
    }
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INVALID_PARAMETER), call("taom -zv_no 1"));
    // The second argument may be null; this call has to return ZV_OK without one.
    EXPECT_EQ(ZV_OK, ZVU_OrdMonReg(0, nullptr)); /* as the bus-error report runs it */
}

// The colour follows bits 6 to 4 of the status word: bits 6 and 4 together (0x50) print green, bit
// 4 alone (0x10) red, and bit 6 alone (0x40) yellow. The AA in brackets is the name of master 15,
// which the idle code supplies.
TEST_F(ZeltoolsTa, TheStatusTableColoursEachTrsByItsFlags)
{
    ta().set_idle_code(0xF); /* an idle TRS last requested master 15, AA */
    poke(0x1B00 + 4 * 0, 0x40000050u | (2u << 21)); /* Tx, CFU port 2, flags 5 */
    poke(0x1B00 + 4 * 1, 0x80000010u | (9u << 21)); /* Rx, AA serial 9, flags 4 */
    poke(0x1B00 + 4 * 2, 0x00000040u);              /* flags 1 */
    take();
    EXPECT_EQ(ZV_OK, call("tast"));
    const std::string out = said();
    EXPECT_EQ(0u, out.find("TRS status table:\n[TRS 0 -3 ] Tx CFU port   2(\033[32mAA\033[0m)  "
                           "Rx AA serial   9(\033[31mAA\033[0m)  Rx CFU port   0(\033[33mAA\033[0m)  "));
    EXPECT_EQ(18u, lines(out));

    EXPECT_EQ(ZV_OK, call("taot"));
    const std::string order = said();
    EXPECT_EQ(0u, order.find("TA order table\n[0x000] 0x00000000 "));
    // The table has 384 one-byte entries, 0x180 bytes, so a line labelled 0x178 shows that the
    // listing reaches its last eight bytes.
    EXPECT_NE(std::string::npos, order.find("\n[0x178] "));
}

/* ---- dmap and bmap ---------------------------------------------------------------------- */

TEST_F(ZeltoolsTa, DmapShowsEachMastersDeviceByName)
{
    // Master 0 is the lowest byte, so 0x0A00000F gives it device 15 and gives master 3 device 10.
    poke(0x1A00, 0x0A00000Fu);        /* masters 0-3: 15, 0, 0, 10 */
    poke(0x1A00 + 4 * 15, 0x00000011u); /* master 60: 17, beyond the names */
    take();
    EXPECT_EQ(ZV_OK, call("dmap"));
    const std::string out = said();
    EXPECT_EQ(0u, out.find("Device mapping table\n[master 0 -3 ] 0x0f - AA          0x00 - FMU TX      "
                           "0x00 - FMU TX      0x0a - ZelCore     "));
    EXPECT_NE(std::string::npos, out.find("\n[master 60-63] 0x11 - Unknown     "));
    EXPECT_EQ("\n\n", out.substr(out.size() - 2));
    // One newline ends the title, 15 separate the 16 rows of four masters, and two close the
    // output: 18 after said() has dropped the dispatcher's.
    EXPECT_EQ(18u, lines(out));
    // Both maps refuse a stray argument, but with different codes, so a caller cannot test for a
    // single one.
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INIT), call("dmap now"));
    EXPECT_EQ(status_of(ZV_ERR_OUT_OF_RANGE), call("bmap now"));
}

TEST_F(ZeltoolsTa, BmapListsTheMappedBusesInThePlatformsOrder)
{
    take();
    EXPECT_EQ(ZV_OK, call("bmap"));
    const std::string out = said();
    /* The fixture's internal bus: 1 MiB at chip address 0. */
    EXPECT_NE(std::string::npos, out.find(" bus INTERNAL  :   0x00000000 - 0x000fffff\n"));
    EXPECT_EQ(std::string::npos, out.find("ZMM5")) << "the unmapped bus is skipped";
    // PARAMETER must come first although INTERNAL starts at address 0, so the list is not sorted
    // by address.
    EXPECT_EQ(0u, out.find(" bus PARAMETER :   0x"));
}

/* ---- bus monitors --------------------------------------------------------------------------- */

TEST_F(ZeltoolsTa, AReadWithAnUnknownSourceAndTypeHasNoTrsBlock)
{
    /* Bus 0: bit 27 alone latched, a read (bit 22), source field 8, 16 bytes. */
    poke(0x1028C, 0x10002000u);
    // Bit 27 is enough to make the report valid, yet it matches no error type on bus 0, and 8 is
    // no known source there. Both decode to 7, which prints as Unknown. On this bus the address
    // word follows the status word; on bus 2 in the next test it precedes it.
    poke(0x10288, (1u << 27) | (1u << 22) | (8u << 23) | 16u);
    static ZVU_buses_data data;
    ASSERT_EQ(ZV_OK, ZVU_BUSES(0, 0, ZVU_BUSES_ERRORS, &data));
    const ZVU_bus_error_report &r = data.monitors[0];
    EXPECT_EQ((std::vector<ZV_U32>{1, 0, 7, 7, 0x10002000u, 16}),
              (std::vector<ZV_U32>{r.valid, r.write, r.type, r.source, r.address, r.size}));
    for (ZV_U32 bus = 1; bus < ZVU_BUS_MONITORS; bus++)
        EXPECT_EQ(0u, data.monitors[bus].valid) << bus;
    take();
    // The same error is printed after ZVU_BUSES has already fetched it, so reading a monitor must
    // not clear what it latched.
    EXPECT_EQ(ZV_OK, call("hbm"));
    EXPECT_EQ("\nError On Parameter Bus (SIU1):\n\033[31mR/W:                 Read\n"
              "Address:             0x10002000 \nSize:                16 Bytes\nError Source:        Unknown\n"
              "Error Type:          Unknown !\n\033[0m\n",
              said());
}

TEST_F(ZeltoolsTa, AnEnginesWriteNamesItsTrsAndProgramCounter)
{
    /* Bus 2: bit 29, a write, source field 1 (ZMM), TRS 3, 4 bytes. */
    poke(0x10628, 0x00120000u);
    // Bit 22 clear makes this a write. Bits from 16 up hold the TRS, the field from bit 23 the
    // source, and the low bits the size.
    poke(0x1062C, (1u << 29) | (1u << 23) | (3u << 16) | 4u);
    poke(0x10630, 0x00004321u);          /* a write's PC */
    // The low address is joined to the upper half of the bus address: 0x00120000 and 0x0044 print
    // as 0x00120044.
    poke(0x10634, (8u << 16) | 0x0044u); /* original size 8, low address 0x0044 */
    take();
    EXPECT_EQ(ZV_OK, call("hbm"));
    EXPECT_EQ("\nError On Internal Bus (SIU3):\n\033[31mR/W:                 Write\n"
              "Address:             0x00120000 \nSize:                4 Bytes\nError Source:        ZMM TRS #3\n"
              "Error Type:          HW Bus Monitor Error !\n\n\nAdditional ZMM Info From TRS:"
              "\nPC:                  0x4321\nOriginal Address:    0x00120044\nOriginal Size:       8\033[0m\n",
              said());

    /* A read takes its registers from the third word and its PC from the arbiter. */
    poke(0x1062C, (1u << 29) | (1u << 22) | (1u << 23) | (3u << 16) | 4u);
    // For a read the same word holds registers in place of the PC: data register 0x12 from bit 9,
    // offset 2 from bit 7, address register 5 in the low bits. The PC must then come from the
    // arbiter's slot for TRS 3, poked next.
    poke(0x10630, (0x12u << 9) | (2u << 7) | 0x05u);
    poke(0x1D00 + 4 * 3, 0x0000BEEFu);
    static ZVU_buses_data data;
    ASSERT_EQ(ZV_OK, ZVU_BUSES(0, 0, ZVU_BUSES_ERRORS, &data));
    const ZVU_bus_error_report &r = data.monitors[2];
    EXPECT_EQ((std::vector<ZV_U32>{0x12, 2, 5, 0xBEEF}),
              (std::vector<ZV_U32>{r.data_register, r.data_offset, r.address_register, r.pc}));
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS), ZVU_BUSES(0, 0, 3, &data));
}

TEST_F(ZeltoolsTa, SourcesAndTypesDecodeByBus)
{
    struct Case {
        ZV_U32 bus, status, source, type;
    };
    // A status means nothing without its bus. Bit 28 is type 2 on bus 2 but unknown on bus 3, and
    // bit 29 is type 5 on bus 7 but 6 on bus 8. Bus 9 does not exist, so even a source and type
    // bit that bus 2 knows decode to 7.
    const Case cases[] = {
        {0, 7u << 23 | 1u << 31, 6, 1},  {3, 1u << 23 | 1u << 28, 0, 7}, {2, 8u << 23 | 1u << 28, 6, 2},
        {2, 0, 7, 7},                    {6, 5u << 23 | 1u << 13, 3, 3},  {7, 0u << 23 | 1u << 11, 0, 4},
        {7, 6u << 23 | 1u << 29, 7, 5},  {8, 3u << 23 | 1u << 27, 4, 4},  {8, 1u << 29, 0, 6},
        {9, 1u << 23 | 1u << 29, 7, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << c.bus << std::hex << " status " << c.status);
        EXPECT_EQ(c.source, ZVUI_GetBusErrorSource(c.bus, c.status));
        EXPECT_EQ(c.type, ZVUI_GetBusErrorType(c.bus, c.status));
    }
    // The name functions write into the caller's array without being told its size. The longest
    // name checked here takes 43 bytes with its terminator.
    char name[50];
    ZVUI_GetErrorBusName(9, name);
    EXPECT_STREQ("Unknown", name);
    ZVUI_GetErrorSourceName(7, name);
    EXPECT_STREQ("Unknown", name);
    ZVUI_GetErrorTypeName(6, name);
    EXPECT_STREQ("PCIe Completion Poisoned Transaction Error", name);

    take();
    // The cases above passed status words straight to the decoders and poked no register, so the
    // monitors are still empty.
    EXPECT_EQ(ZV_OK, call("hbm"));
    EXPECT_EQ("\nNo Errors ...\n\n", said());
}

/* ---- TRS dump --------------------------------------------------------------------------------- */

class ZeltoolsTrs : public ZeltoolsTa {
protected:
    void SetUp() override
    {
        // The base set-up runs first, because the lines after it configure models belonging to its
        // chip.
        ZeltoolsTa::SetUp();
        chip.block<zsim::Identity>().set_function_disable(0xE00); /* three engine groups */
        ta().set_idle_code(0xF); /* no TRS sits in the engines */
        // Each word carries its own register number, so a misplaced or shifted copy shows in the
        // value: register 5 reads 0x47000005.
        for (unsigned i = 0; i < 256; i++)
            zmm().set_trs_word(47, i, 0x47000000u | i);
    }
};

TEST_F(ZeltoolsTrs, ADumpPutsBackTheScratchAndTheGroupsControl)
{
    // The dump passes through the first 256 words of the internal bus. They are filled with a
    // pattern unlike the TRS's, so words left over from the copy would be noticed.
    for (ZV_U32 i = 0; i < 256; i++)
        chip.poke(zsim::INTERNAL, 4 * i, 0x5C000000u | i);
    // Each group gets a different value, so restoring one group's control into another would fail
    // too.
    for (ZV_U32 g = 0; g < 3; g++)
        poke(0x640C + 0x100 * g, 0x00000100u + g);
    ZV_U32 image[256];
    ASSERT_EQ(ZV_OK, ZVU_TRS(0, 47, 0, image));
    EXPECT_EQ(0x47000000u, image[0]);
    EXPECT_EQ(0x470000FFu, image[255]);
    // A step of 51 samples six words, including the first and the last, 255.
    for (ZV_U32 i = 0; i < 256; i += 51)
        EXPECT_EQ(0x5C000000u | i, chip.peek(zsim::INTERNAL, 4 * i)) << i;
    for (ZV_U32 g = 0; g < 3; g++)
        EXPECT_EQ(0x00000100u + g, peek(0x640C + 0x100 * g)) << g;
    EXPECT_EQ(0u, chip.peek(zsim::REGISTERS, 0x10290) & 0x00F20000u) << "blocking on before, on after";
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INIT), ZVU_TRS(0, 47, 1, image));
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INIT), ZVU_TRS(0, 64, 0, image));

    /* Inside a core dump the blocking is already off: the TRS read leaves
       it off for the sections after it. */
    ZVUI_DisableZmmBlocking(0);
    // The set bits 0x00F20000 mean blocking is off. The read must restore the state it found
    // rather than simply turn blocking on, or later sections of a core dump would run with it
    // enabled.
    ASSERT_EQ(ZV_OK, ZVU_TRS(0, 47, 0, image));
    EXPECT_EQ(0x00F20000u, chip.peek(zsim::REGISTERS, 0x10290) & 0x00F20000u);
    EXPECT_EQ(0x00F20000u, chip.peek(zsim::REGISTERS, 0x10A90) & 0x00F20000u);
    ZVUI_EnableZmmBlocking(0);

    /* A ZMM that stays busy: nothing copied, everything put back. */
    zmm().completion(2).never();
    take();
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INTERNAL), ZVU_TRS(0, 47, 0, image));
    EXPECT_EQ("Timeout. ZMM TRS read failed.\n", take());
    EXPECT_EQ(0x5C000000u, chip.peek(zsim::INTERNAL, 0));
    EXPECT_EQ(0x00000101u, peek(0x650C));
    // The command does not pass on the internal error of ZVU_TRS; it returns the general one.
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS), call("trs 47"));
}

TEST_F(ZeltoolsTrs, TheCommandsLimitsAndRanges)
{
    take();
    // The bracket shows the byte offset, four per register: r5 is at 0x014. In the range below, a
    // new line starts after four registers.
    EXPECT_EQ(ZV_OK, call("trs 47 -r 5"));
    EXPECT_EQ("\n--------------------------------- TRS 47 ---------------------------------\n[0x014] r5  : 0x47000005 \n",
              said());
    EXPECT_EQ(ZV_OK, call("trs 47 :47 -r 4 9"));
    EXPECT_EQ("\n--------------------------------- TRS 47 ---------------------------------"
              "\n[0x010] r4  : 0x47000004 r5  : 0x47000005 r6  : 0x47000006 r7  : 0x47000007 "
              "\n[0x020] r8  : 0x47000008 r9  : 0x47000009 \n",
              said());
    struct Case {
        const char *line;
        ZV_U32 code;
        const char *text;
    };
    // 47 is the last TRS and 255 the last register, both accepted in tests above. A range must not
    // run backwards, and a single register is held to the same limit as a range.
    const Case cases[] = {
        {"trs 48", ZV_ERR_ZELTOOLS_INIT, "\nERROR: TRS Values Should Not Be Above 47 !\n"},
        {"trs 40 :39", ZV_ERR_ZELTOOLS_INIT, "\nERROR: Incorrect TRS Values !\n"},
        {"trs 40 -r 9 8", ZV_ERR_ZELTOOLS_INIT, "\nERROR: Incorrect registers range !\n"},
        {"trs 40 -r 9 256", ZV_ERR_ZELTOOLS_INIT, "\nERROR: Incorrect registers range !\n"},
        {"trs 40 -r 256", ZV_ERR_ZELTOOLS_INIT, "\nERROR: Incorrect registers range !\n"},
        {"trs", ZV_ERR_ZELTOOLS_INVALID_PARAMETER, "ERROR: TRS Number Is Missing !"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(status_of(c.code), call(c.line));
        EXPECT_EQ(c.text, said());
    }
}

TEST_F(ZeltoolsTrs, AStuckTrsIsSkippedUnlessAsked)
{
    ta().set_idle_code(0xA); /* every idle TRS shows the engines at one PC: stuck */
    take();
    EXPECT_EQ(ZV_OK, call("trs 46 :47 -r 0"));
    // Skipping a stuck TRS is not a failure: the command names each one, dumps no registers and
    // still returns ZV_OK.
    EXPECT_EQ("trs 46 is stuck\ntrs 47 is stuck\n", said());
    EXPECT_EQ(1, ZVUI_checkForStuckTrs(0, 47));
    // The extra word trs_stuck overrides the check, so the contents are dumped although the TRS
    // still counts as stuck.
    EXPECT_EQ(ZV_OK, call("trs 47 trs_stuck -r 0"));
    EXPECT_NE(std::string::npos, said().find("r0  : 0x47000000"));

    /* A TRS that left the engines is not stuck. */
    ta().set_idle_code(0xF);
    EXPECT_EQ(0, ZVUI_checkForStuckTrs(0, 3));
}

} // namespace
