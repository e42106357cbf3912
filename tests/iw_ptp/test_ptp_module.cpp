// The PTP module through the life cycle (ZV_ModuleInit, ZV_SysCommit,
// ZV_DriverRelease) and on a committed chip: its init checks, the timestamp
// services table, clock domains and ports with their checks, statistics.
#include "iw_ptp/ptp_fixture.h"

#include <functional>

#include "core/system/zvi_module_records.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "system/system_fixture.h"
#include "zdrv_driver.h"
#include "zdrv_system.h"

namespace {

// Drives the PTP module through its driver calls, then reads its record, tables and registers to
// see what each call left behind. The life cycle tests bring up a system themselves and load the
// module before the commit, by default for the external logic; the others begin with a module
// running on the internal logic and restart it where the external one is wanted. Control runs from
// module to clock domain to port: a port names its domain by handle, and the domain counts its
// ports until they are deleted. Entries come from free lists, so the expected handles depend on
// the order of creates and deletes within a test.
constexpr ZV_status ptp_st(ZV_U32 code) { return ZV_STATUS_OF(code); }

/* ---- the life cycle -------------------------------------------------------------------- */

class PtpLifeCycle : public SystemTest {
protected:
    // Prepares everything the module's init looks at, so it has to run before ZV_ModuleInit. It is
    // void because a gtest ASSERT can only return from a void function.
    void up()
    {
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        // The init refuses a system without the PTP feature, so its bit is set in each firmware
        // record that has a bitmap. The bitmap is an array of 32-bit words: the feature number
        // divided by 32 picks the word, the remainder the bit.
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g); r && r->feature_bitmap)
                r->feature_bitmap[ZVI_PTP_FEATURE / 32] |= 1u << (ZVI_PTP_FEATURE % 32);
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_PTP, 0)); /* an external logic */
    }
    // A configuration the init accepts, returned by value so that each test can spoil its own
    // copy. The 2 in the external part is the number of clock domains, which the life cycle test
    // finds again as domain_count.
    static ZV_ptp_system ext_system(ZV_U16 ports = 4)
    {
        return ZV_ptp_system{ports, {0x10000000, 0x100, 0x40, 2, 1, ZV_PTP_CONSEC_READ, 0}};
    }
};

TEST_F(PtpLifeCycle, InitCommitAndReleaseThroughTheLifeCycle)
{
    up();
    ZV_ptp_system s = ext_system();
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_PtpModuleInit, &s));
    // A repeated init is refused even with the same record; the module already installed stays and
    // goes on to the commit below.
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_MODULE_ALREADY_INITIALIZED), ZV_ModuleInit(0, ZVI_PtpModuleInit, &s));
    /* Before the commit no domain can be made: the entry tables come with it. */
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_ptp_module *m = ZVI_PtpModuleGet(0);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2u, m->domain_count);
    EXPECT_EQ(4u, m->port_count);
    // The free lists start out in entry order: two domains give head 0 and tail 1, and four ports
    // end at entry 3.
    EXPECT_EQ(0, m->domain_head);
    EXPECT_EQ(1, m->domain_tail);
    EXPECT_EQ(3, m->port_tail);
    ZV_ptp_clock_domain d{ZV_PTP_CLOCK_DCO, 0, 125000000, 8000, 0, 0, 0, 0, 125000000};
    ASSERT_FALSE(ZV_ERROR_P(ZV_PtpClockDomainCreate(0, &d)));
    // With the external logic the id is not bound to the number of entries: id 3 is accepted
    // although there are only two, while the internal logic refuses it.
    d.clock_domain_id = 3;
    ASSERT_FALSE(ZV_ERROR_P(ZV_PtpClockDomainCreate(0, &d)));
    // Id 2 is unused so far, so the refusal can only come from the free list: both entries are
    // taken.
    d.clock_domain_id = 2;
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_NO_FREE_CLOCK_DOMAIN), ZV_PtpClockDomainCreate(0, &d));
    // The release has to take the module down as well, so the record is looked up afresh
    // afterwards and not read through m.
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_EQ(nullptr, ZVI_PtpModuleGet(0));
}

// Each case spoils a good configuration, and all run on the same system. Two cases carry two
// errors at once, which pins down which check comes first.
TEST_F(PtpLifeCycle, InitRefusalsInOrderInstallNothing)
{
    up();
    struct Case {
        const char *what;
        ZV_ptp_system s;
        ZV_U32 code;
    };
    const ZV_ptp_ext_logic ok = ext_system().ext;
    // Builds a case from the good configuration plus one change. The parameter is auto so that
    // each case can pass its own lambda.
    auto with = [&](auto change) {
        ZV_ptp_system s{4, ok};
        change(s);
        return s;
    };
    // The order of checks shows in the double errors: with the address and the domain count both 0
    // the address is reported, and with bus type 2 and read mode 0 the bus type is.
    const Case cases[] = {
        {"no ports", with([](ZV_ptp_system &s) { s.max_ports = 0; }), ZV_ERR_PTP_MAX_PORTS},
        {"257 ports", with([](ZV_ptp_system &s) { s.max_ports = 257; }), ZV_ERR_PTP_MAX_PORTS},
        {"address before domains", with([](ZV_ptp_system &s) { s.ext.address_start = 0, s.ext.max_clock_domains = 0; }),
         ZV_ERR_PTP_TS_HW_ADDRESS},
        {"no domains", with([](ZV_ptp_system &s) { s.ext.max_clock_domains = 0; }), ZV_ERR_PTP_MAX_CLOCK_DOMAINS},
        /* a domain handle has 4 bits for its entry */
        {"17 domains", with([](ZV_ptp_system &s) { s.ext.max_clock_domains = 17; }), ZV_ERR_PTP_MAX_CLOCK_DOMAINS},
        {"bus type 2 before read mode", with([](ZV_ptp_system &s) { s.ext.hw_bustype = 2, s.ext.ts_read_mode = 0; }),
         ZV_ERR_PTP_TS_BUSTYPE_CONFIG},
        {"read mode 4", with([](ZV_ptp_system &s) { s.ext.ts_read_mode = 4; }), ZV_ERR_PTP_TS_HW_READ_MODE},
        {"gaps 0 in mode 3", with([](ZV_ptp_system &s) { s.ext.ts_read_mode = 3, s.ext.read_gaps = 0; }),
         ZV_ERR_PTP_TS_HW_READ_GAP},
    };
    for (const Case &c : cases) {
        // The cases are const while the init is handed a writable record, so each one gets a copy.
        ZV_ptp_system s = c.s;
        EXPECT_EQ(ptp_st(c.code), ZV_ModuleInit(0, ZVI_PtpModuleInit, &s)) << c.what;
        // The registry slot is read directly: a refused init must leave it empty, or the next case
        // would not start from the same state.
        EXPECT_EQ(nullptr, zvi::find<zvi::slot::Ptp>(0)) << c.what;
    }
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_NULL_CONFIG), ZV_ModuleInit(0, ZVI_PtpModuleInit, nullptr));
    /* Gaps are read only in read mode 3; 16 domains fit a handle. */
    ZV_ptp_system s = with([](ZV_ptp_system &x) { x.ext.read_gaps = 9, x.ext.max_clock_domains = 16; });
    // The same system still accepts a good record, so none of the refusals above left anything in
    // the way. The gap of 9 goes unread because the read mode is not 3.
    EXPECT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_PtpModuleInit, &s));
}

TEST_F(PtpLifeCycle, FeatureAndL2piAreRequired)
{
    up();
    ZV_ptp_system s = ext_system();
    // Capability 1 selects the internal logic, which depends on L2PI. Taking the L2PI capability
    // away leaves the record itself valid, so only the dependency can fail.
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_PTP, 1));
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0));
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_CAPABILITY_INTERNAL_NEEDS_L2PI), ZV_ModuleInit(0, ZVI_PtpModuleInit, &s));
    // Undoes what up() set, bit by bit, and leaves the other features in the bitmaps alone.
    for (ZV_U32 g = 0; g < 4; g++)
        if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g); r && r->feature_bitmap)
            r->feature_bitmap[ZVI_PTP_FEATURE / 32] &= ~(1u << (ZVI_PTP_FEATURE % 32));
    /* The feature is checked before the record is even looked at. */
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_DPS_FEATURE_UNAVAILABLE), ZV_ModuleInit(0, ZVI_PtpModuleInit, nullptr));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Ptp>(0));
}

/* ---- the internal logic's table and domains -------------------------------------------- */

TEST_F(PtpTest, ServicesTableIsPublishedAtItsMiddle)
{
    // The fixture has already started the module on the internal logic, so this test only looks at
    // what the init and commit produced.
    const ZVI_ptp_module &m = module();
    EXPECT_EQ(1u, m.internal);
    EXPECT_EQ(2u, m.domain_count);
    EXPECT_EQ(0u, ZVI_get_zelbus_from_host(0, ZVI_PTP_TS_VBUS, m.ts_start) % ZVI_PTP_TS_TABLE_ALIGN);
    // Statistics entries take 64 bytes each and grow downwards from the published address. Ports
    // 20 to 37 are 18 entries, and 18 x 64 = 1152 is the distance from the table's start.
    EXPECT_EQ(m.ts_start + 1152, m.ts_services);
    EXPECT_EQ(ZVI_get_zelbus_from_host(0, ZVI_PTP_TS_VBUS, m.ts_start) + 1152, m.ts_bus);
    // The unit is given the bus address of the published point, not of the table's start;
    // statistics and service entries are both found from that one base.
    EXPECT_EQ(m.ts_bus, zvi::find<zvi::slot::Ta>(0)->base_shadow[ZVI_PTP_TA_TS_SERVICES]);
    // The table must start out as zeros, since a port's create fills in only its own entry. The
    // ASSERT stops at the first word that is not zero instead of reporting them all.
    for (ZV_U32 k = 0; k < ZVI_PTP_TS_TABLE_BYTES; k += 4)
        ASSERT_EQ(0u, zvl_be_load32(m.ts_start + k)) << k;
    /* Port 20's statistics lie just below the published point, port 37's service entry at the top. */
    EXPECT_EQ(m.ts_services - 64, stats_entry(20));
    EXPECT_EQ(m.ts_start, stats_entry(37));
    EXPECT_EQ(m.ts_start + ZVI_PTP_TS_TABLE_BYTES - 128, service_entry(37));
}

TEST_F(PtpTest, DomainValuesAndTheUnitsRegisters)
{
    // The create gets a pointer to the fixture's record and writes defaults back into it, so
    // domain_ has changed after this call.
    const ZV_handle d = ZV_PtpClockDomainCreate(0, &domain_);
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    EXPECT_EQ(0xA4100010u, d); /* id 1, entry 0 */
    EXPECT_EQ(20000u, domain_.pps_width) << "the default width is written back";
    const ZVI_ptp_domain_entry &e = module().domains[0];
    /* 62,500 / 8 = 7,812.5; 1,000,000 / 125,000 = 8 ns (timestamps at 125 MHz). */
    EXPECT_EQ(7812u, e.dco_integer);
    // The fraction is in units of 1/2^32, so the remaining half of 7,812.5 is 0x80000000.
    EXPECT_EQ(0x80000000u, e.dco_fraction);
    EXPECT_EQ(8u, e.cycle_integer);
    EXPECT_EQ(0u, e.cycle_fraction);
    EXPECT_EQ(1u, e.in_use);
    /* Unit 1's 1PPS width register: width x 2 + 1. */
    EXPECT_EQ(40001u, chip.peek(zsim::REGISTERS, 0x25590 + 0x44));

    /* The external logic keeps the DCO integer one lower and the timestamp period. */
    ASSERT_EQ(ZV_OK, restart(false, ext_logic()));
    // The copy takes id 0, which the external logic accepts and the internal one refuses.
    ZV_ptp_clock_domain x = domain_;
    x.clock_domain_id = 0;
    ASSERT_FALSE(ZV_ERROR_P(ZV_PtpClockDomainCreate(0, &x)));
    // The same divider of 7,812.5 as above: the integer is stored as 7,812 - 1 and the fraction is
    // unchanged.
    EXPECT_EQ(7811u, module().domains[0].dco_integer);
    EXPECT_EQ(0x80000000u, module().domains[0].dco_fraction);
}

/* The external logic keeps the DCO integer one lower: a divider below 1 (the input's half, in kHz, below the
   service frequency in kHz) has integer 0, which one lower would wrap to 0xFFFF. Such a domain is refused as
   the unit refuses an integer divider of 0, and takes nothing; a divider of exactly 1 is kept as 0. */
TEST_F(PtpTest, ExternalDcoBelowOneIsRefused)
{
    ASSERT_EQ(ZV_OK, restart(false, ext_logic()));
    struct Case {
        ZV_U32 input, service;
    };
    // All three dividers have integer 0 but reach it differently. 1,500 Hz leaves less than one
    // whole kHz after halving, 4,000 over 3,000 gives 2 / 3, and equal frequencies give 62,500 /
    // 125,000 = 0.5.
    for (const Case c : {Case{1500, 1000}, Case{4000, 3000}, Case{125000000, 125000000}}) {
        ZV_ptp_clock_domain x = internal_domain();
        x.clock_domain_id = 0;
        x.input_freq = c.input, x.service_freq = c.service;
        EXPECT_EQ(ptp_st(ZV_ERR_PTP_DCO_VALUE), ZV_PtpClockDomainCreate(0, &x)) << c.input << " / " << c.service;
        // The refusal comes before an entry is taken, so the next case finds entry 0 free again. A
        // refusal by the internal logic's unit behaves differently and keeps the entry.
        EXPECT_EQ(0u, module().domains[0].in_use) << "nothing taken";
    }
    ZV_ptp_clock_domain x = internal_domain();
    x.clock_domain_id = 0;
    // The smallest divider accepted: half of 2 kHz over 1 kHz is exactly 1, which is stored as 0
    // with no fraction.
    x.input_freq = 2000, x.service_freq = 1000;
    ASSERT_FALSE(ZV_ERROR_P(ZV_PtpClockDomainCreate(0, &x)));
    EXPECT_EQ(0u, module().domains[0].dco_integer);
    EXPECT_EQ(0u, module().domains[0].dco_fraction);
}

TEST_F(PtpTest, DomainRefusals)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough here because none of the lambdas captures anything.
        void (*change)(ZV_ptp_clock_domain &);
        ZV_U32 code;
    };
    // Each case changes a valid domain just enough to reach one check. Direct mode wants the
    // service and input frequencies equal, so the 999 Hz direct case sets both and is refused for
    // the input's range, while the mode 2 case leaves them different and is refused for the
    // service frequency.
    const Case cases[] = {
        {"mode 3", [](ZV_ptp_clock_domain &d) { d.clock_mode = 3; }, ZV_ERR_PTP_CLOCK_DOMAIN_PARAM_CLOCK_MODE},
        {"source 8", [](ZV_ptp_clock_domain &d) { d.clock_source = 8; }, ZV_ERR_PTP_CLOCK_DOMAIN_PARAM_CLOCK_SOURCE},
        {"input 1 Hz", [](ZV_ptp_clock_domain &d) { d.input_freq = 1; }, ZV_ERR_PTP_CLOCK_DOMAIN_INPUT_FREQ},
        {"input 1e9", [](ZV_ptp_clock_domain &d) { d.input_freq = 1000000000; }, ZV_ERR_PTP_CLOCK_DOMAIN_INPUT_FREQ},
        {"ts 1 Hz", [](ZV_ptp_clock_domain &d) { d.ts_freq = 1; }, ZV_ERR_PTP_CLOCK_DOMAIN_TS_FREQ},
        {"service 1 Hz", [](ZV_ptp_clock_domain &d) { d.service_freq = 1; }, ZV_ERR_PTP_CLOCK_DOMAIN_SERVICE_FREQ},
        /* below 1 kHz the DCO value and the cycle time would divide by 0 kHz */
        {"input 999 Hz", [](ZV_ptp_clock_domain &d) { d.input_freq = 999; }, ZV_ERR_PTP_CLOCK_DOMAIN_INPUT_FREQ},
        {"ts 999 Hz", [](ZV_ptp_clock_domain &d) { d.ts_mode = 2, d.ts_freq = 999; }, ZV_ERR_PTP_CLOCK_DOMAIN_TS_FREQ},
        {"service 999 Hz", [](ZV_ptp_clock_domain &d) { d.service_freq = 999; }, ZV_ERR_PTP_CLOCK_DOMAIN_SERVICE_FREQ},
        {"direct, both 999 Hz", [](ZV_ptp_clock_domain &d) { d.clock_mode = 2, d.input_freq = d.service_freq = 999; },
         ZV_ERR_PTP_CLOCK_DOMAIN_INPUT_FREQ},
        {"mode 2, two frequencies", [](ZV_ptp_clock_domain &d) { d.clock_mode = 2; },
         ZV_ERR_PTP_CLOCK_DOMAIN_SERVICE_FREQ},
        {"id 0", [](ZV_ptp_clock_domain &d) { d.clock_domain_id = 0; }, ZV_ERR_PTP_CLOCK_DOMAIN_ID},
        {"id 3", [](ZV_ptp_clock_domain &d) { d.clock_domain_id = 3; }, ZV_ERR_PTP_CLOCK_DOMAIN_ID},
        {"ts mode 0", [](ZV_ptp_clock_domain &d) { d.ts_mode = 0; }, ZV_ERR_PTP_CLOCK_DOMAIN_PARAM_TS_MODE},
        {"ts source 7", [](ZV_ptp_clock_domain &d) { d.ts_mode = 2, d.ts_source = 7; },
         ZV_ERR_PTP_CLOCK_DOMAIN_PARAM_TS_SOURCE},
    };
    for (const Case &c : cases) {
        ZV_ptp_clock_domain d = internal_domain();
        c.change(d);
        EXPECT_EQ(ptp_st(c.code), ZV_PtpClockDomainCreate(0, &d)) << c.what;
    }
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_NULL_CONFIG), ZV_PtpClockDomainCreate(0, nullptr));
    // Parameter errors are found before an entry leaves the free list, so both entries are still
    // free after the whole table.
    EXPECT_EQ(0u, module().domains[0].in_use + module().domains[1].in_use) << "nothing taken";

    ASSERT_FALSE(ZV_ERROR_P(ZV_PtpClockDomainCreate(0, &domain_)));
    // Entry 1 is still free, so it is the id that is refused: two live domains may not share one.
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_CLOCK_DOMAIN_ID), ZV_PtpClockDomainCreate(0, &domain_)) << "the same id";

    /* The unit refuses: DCO integer 1 with a fraction (1,500 / 1,000), a bypass of the system clock. The entry
       stays taken. */
    ZV_ptp_clock_domain d = internal_domain();
    d.clock_domain_id = 2;
    // Half of 3,000 kHz is 1,500, and 1,500 / 1,000 = 1.5. The parameter checks let this pass, and
    // it fails only once the unit is programmed, with entry 1 already taken.
    d.input_freq = 3000000, d.service_freq = 1000000;
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_DCO_VALUE), ZV_PtpClockDomainCreate(0, &d));
    EXPECT_EQ(1u, module().domains[1].in_use);
    // The failed create returned a status and no handle, so the handle is written out by hand: id
    // 2 above the low four bits, entry 1 in them. Without this delete the next create would find
    // no free entry.
    ASSERT_EQ(ZV_OK, ZV_PtpClockDomainDelete(0xA4100021u));
    d = internal_domain();
    d.clock_domain_id = 2;
    // Equal frequencies get past direct mode's own check, which leaves the clock source as the
    // only reason for a refusal.
    d.clock_mode = ZV_PTP_CLOCK_DIRECT, d.service_freq = d.input_freq, d.clock_source = 7;
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_DCO_CANT_BYPASS_SYSTEM), ZV_PtpClockDomainCreate(0, &d));
}

TEST_F(PtpTest, DomainDeleteChecksAndTheFreeListOrder)
{
    const ZV_handle d1 = ZV_PtpClockDomainCreate(0, &domain_);
    ZV_ptp_clock_domain two = internal_domain();
    two.clock_domain_id = 2;
    const ZV_handle d2 = ZV_PtpClockDomainCreate(0, &two);
    // The handle shows id 2 above the low four bits and entry 1 in them. The literal handles below
    // vary this pattern.
    ASSERT_EQ(0xA4100021u, d2);
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE), ZV_PtpClockDomainDelete(0xA4200021u)) << "a port handle";
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE), ZV_PtpClockDomainDelete(0xA4100012u)) << "entry 2 of 2";
    port_ = port(d1);
    const ZV_handle p = ZV_PtpPortCreate(0, &port_);
    ASSERT_FALSE(ZV_ERROR_P(p)) << std::hex << p;
    // A port holds its domain. The domain can go only after its last port is deleted, which is why
    // the port goes first here.
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_CLOCK_DOMAIN_USED_BY_PTP_PORTS), ZV_PtpClockDomainDelete(d1));
    ASSERT_EQ(ZV_OK, ZV_PtpPortDelete(p));
    /* Freed entries join the tail: entry 1, then entry 0. */
    ASSERT_EQ(ZV_OK, ZV_PtpClockDomainDelete(d2));
    ASSERT_EQ(ZV_OK, ZV_PtpClockDomainDelete(d1));
    // Entry 0 exists but is no longer in use, so a second delete gets a different error from a
    // handle whose entry is out of range.
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED), ZV_PtpClockDomainDelete(d1));
    // Creates take the head of the list. Entry 1 was freed first and so comes back first, now with
    // id 1: 0xA4100011.
    EXPECT_EQ(0xA4100011u, ZV_PtpClockDomainCreate(0, &domain_));
}

/* ---- ports --------------------------------------------------------------------------- */

TEST_F(PtpTest, PortCreateWritesItsTablesAndHandle)
{
    const ZV_handle d = ZV_PtpClockDomainCreate(0, &domain_);
    port_ = port(d);
    const ZV_handle p = ZV_PtpPortCreate(0, &port_);
    EXPECT_EQ(0xA4200010u, p); /* entry 0, the domain's low byte */
    EXPECT_EQ(1u, module().domains[0].ports);
    /* The receive channel's RCPT entry (PHY 1) is marked for PTP. */
    EXPECT_EQ(0x80u, rcpt_[ZVI_L2PI_RCPT_BYTES * 1 + 23]);
    // The same byte in PHY 0's entry stays 0, so the mark went to the port's own channel and
    // nowhere else.
    EXPECT_EQ(0u, rcpt_[23]);
    /* Port 22's service entry: the loopback channel's QAT and the fifteen buffer words. */
    const uintptr_t e = service_entry(kEnetPort);
    EXPECT_EQ(loop_qat(), zvl_be_load32(e));
    // The buffer word has the bus number in its top byte and 1 at the bottom. It is the first word
    // of each 8-byte pair from pair 1 to 15; the second word stays 0, and pair 0 begins with the
    // QAT.
    const ZV_U32 buffer = ZV_U32{buffers()->bus} << 24 | 1u;
    for (ZV_U32 k = 1; k <= 15; k++) {
        EXPECT_EQ(buffer, zvl_be_load32(e + 8 * k)) << k;
        EXPECT_EQ(0u, zvl_be_load32(e + 8 * k + 4)) << k;
    }
    EXPECT_EQ(stats_entry(kEnetPort), module().ports[0].stats);

    /* A transparent clock writes no service entry; the next entry is 1. */
    zvl_be_store32(e, 0);
    ZV_ptp_port tc = port(d, ZV_PTP_TRANSPARENT_CLOCK);
    // The entry sits above the low byte, so entry 1 with the same domain byte 0x10 gives
    // 0xA4200110. The entry's first word was cleared just before so that a write by this create
    // would show.
    EXPECT_EQ(0xA4200110u, ZV_PtpPortCreate(0, &tc));
    EXPECT_EQ(0u, zvl_be_load32(e));
    // A transparent clock writes no service entry but still counts as a user of its domain.
    EXPECT_EQ(2u, module().domains[0].ports);
}

TEST_F(PtpTest, PortRefusals)
{
    const ZV_handle d = ZV_PtpClockDomainCreate(0, &domain_);
    // These two handles name the right channel numbers with the wrong class, so only the check of
    // the class can refuse them.
    const ZV_handle rx_as_tx = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 0, kTx);
    const ZV_handle tx_as_rx = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 0, kRx);
    const ZV_handle host_rx = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_IW_HOST, 0, kHost);
    struct Case {
        const char *what;
        // A std::function, because some of the cases capture the handles built above.
        std::function<void(ZV_ptp_port &)> change;
        ZV_U32 code;
    };
    // The last two domain cases differ in what is wrong: 0xA4100021 names entry 1, which exists
    // but holds no domain, while 0xA4100012 names entry 2, past the two entries. The offsets of
    // 1,000,000,000 and -1,000,000,000 are refused because the create wants less than a whole
    // second either way.
    const Case cases[] = {
        {"type 0 before statistics 2", [](ZV_ptp_port &p) { p.type = 0, p.statistics = 2; }, ZV_ERR_PTP_PORT_PARAM_TYPE},
        {"type 4", [](ZV_ptp_port &p) { p.type = 4; }, ZV_ERR_PTP_PORT_PARAM_TYPE},
        {"statistics 2", [](ZV_ptp_port &p) { p.statistics = 2; }, ZV_ERR_PTP_PORT_PARAM_STATMODE},
        {"domain a port handle", [](ZV_ptp_port &p) { p.clock_domain = 0xA4200010u; },
         ZV_ERR_PTP_PORT_PARAM_CLOCK_DOMAIN_HANDLE},
        {"tx a receive channel", [&](ZV_ptp_port &p) { p.tx_channel = rx_as_tx; }, ZV_ERR_PTP_PORT_PARAM_TX_HANDLE},
        {"rx a transmit channel", [&](ZV_ptp_port &p) { p.rx_channel = tx_as_rx; }, ZV_ERR_PTP_PORT_PARAM_RX_HANDLE},
        {"host an Rx handle", [&](ZV_ptp_port &p) { p.rx_host_channel = host_rx; },
         ZV_ERR_PTP_PORT_PARAM_RX_HOST_HANDLE},
        {"loopback an Rx handle", [&](ZV_ptp_port &p) { p.rx_host_lb_channel = host_rx; },
         ZV_ERR_PTP_PORT_PARAM_RX_HOST_LB_HANDLE},
        {"tx offset 1e9", [](ZV_ptp_port &p) { p.tx_offset = 1000000000; }, ZV_ERR_PTP_CONST_OFFSET},
        {"rx offset -1e9", [](ZV_ptp_port &p) { p.rx_offset = -1000000000; }, ZV_ERR_PTP_CONST_OFFSET},
        {"rx channel not in use", [](ZV_ptp_port &p) { p.rx_channel = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 0, 5); },
         ZV_ERR_PTP_PORT_PARAM_RX_HANDLE},
        {"domain not created", [](ZV_ptp_port &p) { p.clock_domain = 0xA4100021u; },
         ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED},
        {"domain entry 2", [](ZV_ptp_port &p) { p.clock_domain = 0xA4100012u; }, ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh valid port, so no change carries over to the next.
        ZV_ptp_port p = port(d);
        c.change(p);
        EXPECT_EQ(ptp_st(c.code), ZV_PtpPortCreate(0, &p)) << c.what;
    }
    /* A transparent clock's host channels and offsets are not its own: not checked. */
    ZV_ptp_port tc = port(d, ZV_PTP_TRANSPARENT_CLOCK);
    // Both settings were refused in the table above for a port of the default type; here they must
    // go unnoticed.
    tc.tx_offset = 1000000000;
    tc.rx_host_channel = host_rx;
    EXPECT_FALSE(ZV_ERROR_P(ZV_PtpPortCreate(0, &tc)));

    /* Timestamping must be on in the devices of both channels. */
    ZV_ptp_port p = port(d);
    // The timestamp switches are turned off one at a time and turned back on, so each refusal has
    // a single cause and the queue node check below is reached.
    enet_.enet.tx_ts_type = 0;
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_TX_TS_NOT_ENABLED), ZV_PtpPortCreate(0, &p));
    enet_.enet.tx_ts_type = 1, enet_.enet.rx_ts_type = 0;
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_RX_TS_NOT_ENABLED), ZV_PtpPortCreate(0, &p));
    enet_.enet.rx_ts_type = 1;
    /* The loopback channel's queue node must be an interworking one. */
    qnode_record(0).kind = ZVI_QNODE_KIND_HOST;
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_IW_QNODE_TYPE), ZV_PtpPortCreate(0, &p));
    // The transparent clock above holds entry 0, so a port that fails late shows up in entry 1.
    EXPECT_EQ(1u, module().ports[1].in_use) << "a failure after the entry was taken leaves it taken";
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_NULL_CONFIG), ZV_PtpPortCreate(0, nullptr));
}

TEST_F(PtpTest, PortModifyStoresTheOffsetsAsGiven)
{
    const ZV_handle d = ZV_PtpClockDomainCreate(0, &domain_);
    port_ = port(d);
    const ZV_handle p = ZV_PtpPortCreate(0, &port_);
    ZV_ptp_port change = port_;
    // All three fields are changed at once, but each modify names only some of them in its mask.
    // The values read back show which fields the call took from the record.
    change.tx_offset = 1000000000;
    change.rx_offset = -999999999;
    change.statistics = 0;
    /* The create refuses an offset of a whole second; the modify stores it. */
    ASSERT_EQ(ZV_OK, ZV_PtpPortModify(p, &change, ZV_PTP_PORT_MOD_TX_OFFSET));
    EXPECT_EQ(1000000000, module().ports[0].config.tx_offset);
    EXPECT_EQ(0, module().ports[0].config.rx_offset);
    EXPECT_EQ(1u, module().ports[0].config.statistics);
    /* Fields outside the mask are not read. */
    change.tx_offset = 0;
    ASSERT_EQ(ZV_OK, ZV_PtpPortModify(p, &change, ZV_PTP_PORT_MOD_RX_OFFSET | ZV_PTP_PORT_MOD_STATISTICS));
    EXPECT_EQ(1000000000, module().ports[0].config.tx_offset);
    EXPECT_EQ(-999999999, module().ports[0].config.rx_offset);
    EXPECT_EQ(0u, module().ports[0].config.statistics);
    // Two whole seconds backwards still fit a signed 32-bit value, and the modify stores them
    // without a range check.
    change.rx_offset = -2000000000;
    ASSERT_EQ(ZV_OK, ZV_PtpPortModify(p, &change, ZV_PTP_PORT_MOD_RX_OFFSET));
    EXPECT_EQ(-2000000000, module().ports[0].config.rx_offset);
    // Unlike the offsets, the statistics mode is checked by the modify as it is by the create.
    change.statistics = 2;
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_PORT_PARAM_STATMODE), ZV_PtpPortModify(p, &change, ZV_PTP_PORT_MOD_STATISTICS));
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_NULL_CONFIG), ZV_PtpPortModify(p, nullptr, 0));
    // The entry number above the low byte is 0x10, which is 16, one past the last of the sixteen
    // ports.
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_PORT_HANDLE), ZV_PtpPortModify(0xA4201010u, &port_, 0)) << "entry 16 of 16";
    ASSERT_EQ(ZV_OK, ZV_PtpPortDelete(p));
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_PORT_UNINITIALIZED), ZV_PtpPortModify(p, &port_, 0));
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_PORT_UNINITIALIZED), ZV_PtpPortDelete(p));
    // The refused second delete must not lower the domain's count again; it stays at 0 and the
    // domain can be deleted.
    EXPECT_EQ(0u, module().domains[0].ports);
}

// The caller keeps 64-bit counters and passes the last result back in. The chip's value replaces
// the low part, and a value smaller than the one before is taken as one wrap, so a counter that
// wraps twice between two calls is counted as wrapping once.
TEST_F(PtpTest, StatisticsExtendTheChipCounters)
{
    const ZV_handle d = ZV_PtpClockDomainCreate(0, &domain_);
    port_ = port(d);
    const ZV_handle p = ZV_PtpPortCreate(0, &port_);
    const uintptr_t s = stats_entry(kEnetPort);
    zvl_be_store32(s + 0, 5);      /* below the caller's low word: a wrap */
    zvl_be_store32(s + 4, 0x20);   /* above it: none */
    zvl_be_store16(s + 24, 3);     /* 16-bit, below the low half: 0x10000 added, carried */
    zvl_be_store16(s + 26, 0x9000);
    ZV_ptp_port_stats st{};
    st.counter[0] = {7, 0xFFFFFFF0u};
    st.counter[1] = {0, 0x10};
    // The low half 0x0010 is above the chip's 3, so 0x10000 is added to 0xFFFF0000. That overflows
    // the low word and carries into the high one: 1 becomes 2, and the low word ends as 3.
    st.counter[6] = {1, 0xFFFF0010u};
    // The low half 0x8000 is below the chip's 0x9000, so there is no wrap and only the low half
    // changes: 0x00019000.
    st.counter[7] = {0, 0x00018000u};
    ASSERT_EQ(ZV_OK, ZV_PtpStatistics(p, &st));
    EXPECT_EQ(8u, st.counter[0].high);
    EXPECT_EQ(5u, st.counter[0].low);
    EXPECT_EQ(0u, st.counter[1].high);
    EXPECT_EQ(0x20u, st.counter[1].low);
    EXPECT_EQ(2u, st.counter[6].high);
    EXPECT_EQ(3u, st.counter[6].low);
    EXPECT_EQ(0u, st.counter[7].high);
    EXPECT_EQ(0x00019000u, st.counter[7].low);

    ZV_ptp_port off = port_;
    off.statistics = 0;
    ASSERT_EQ(ZV_OK, ZV_PtpPortModify(p, &off, ZV_PTP_PORT_MOD_STATISTICS));
    // Reading depends on the port's current mode: once a modify has turned statistics off, the
    // same call on the same handle is refused.
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_PORT_PARAM_STATMODE), ZV_PtpStatistics(p, &st));
    EXPECT_EQ(ptp_st(ZV_ERR_PTP_PORT_HANDLE), ZV_PtpStatistics(d, &st));
}

/* The module record's display slot: a port shows its engine, a domain its ports, any other handle the
   system's parameters and its domains; each in its own words and order. */
TEST_F(PtpTest, TheDisplaySlotShowsThePortTheDomainAndTheSystem)
{
    const ZV_handle d = ZV_PtpClockDomainCreate(0, &domain_);
    port_ = port(d);
    const ZV_handle p = ZV_PtpPortCreate(0, &port_);
    ASSERT_FALSE(ZV_ERROR_P(d) || ZV_ERROR_P(p));
    const ZVI_ptp_ops *ops = zvi::find<zvi::slot::Ptp>(0);
    ASSERT_NE(nullptr, ops);
    ASSERT_NE(nullptr, ops->display);
    // The display slot prints to standard output, so its text is caught there. Each capture has to
    // be ended before the next one starts, which keeping both calls in one lambda ensures.
    const auto shown = [&](ZV_handle h) {
        testing::internal::CaptureStdout();
        ops->display(0, h);
        return testing::internal::GetCapturedStdout();
    };
    // Returns the first text not found at or after the previous match, or an empty string when all
    // are there in order. Comparing the result with "" makes a failure print the missing text.
    const auto in_order = [](const std::string &all, std::initializer_list<const char *> texts) {
        std::size_t at = 0;
        for (const char *text : texts) {
            const std::size_t found = all.find(text, at);
            if (found == std::string::npos)
                return std::string(text);
            at = found;
        }
        return std::string();
    };
    EXPECT_EQ("", in_order(shown(p), {"PTP PORT ENGINE - zdrv registry", "Port Handle:", "Port Type",
                                      "ZV_PTP_MASTER", "Statistics", "Enabled", "Associated Clock Domain Handle",
                                      "Associated Tx channel Handle", "Associated Rx channel Handle",
                                      "Associated Host Rx channel Handle",
                                      "Associated Host Rx channel for Ts loopback Handle"}));
    // A domain's display also lists its ports, so the port created above has to exist for the last
    // text to appear.
    EXPECT_EQ("", in_order(shown(d), {"PTP CLOCK DOMAIN - zdrv registry", "Clock Domain Handle:",
                                      "Initial DCO - Integer", "Initial DCO - Remainder", "Cycle Time - Integer",
                                      "Cycle Time - Fraction", "Number Of PTP Ports using Clock Domain",
                                      "PTP Ports using Clock Domain:", "Port Handle:"}));
    // Handle 0 is neither a port nor a domain, so it selects the system's display, which goes on
    // to list the initialized domains.
    EXPECT_EQ("", in_order(shown(0), {"PTP SYSTEM PARAMS - zdrv registry", "HW Card Parameters:", "Address Start",
                                      "Clock Domain Space Size", "Ts Registers Offset", "HW Bustype",
                                      "Timestamp Read Mode", "Initialized Clock Domains:", "Clock Domain Handle:"}));
}

} // namespace
