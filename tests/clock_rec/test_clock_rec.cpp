// Clock recovery on the real module table: the registry made by the CESoP
// feature, the commit of its tables, the masters and slaves of the PSN2TDM
// aggregations with their table entries, the control calls over the
// simulated firmware loop (zsim::ClockRecFirmware) and the events.
#include "core/zvi_device.h" /* before the CESoP fixture, which names the device types */
#include "iw_cesop/cesop_fixture.h"
#include "core/system/zvi_modules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <vector>

#include "core/zvi_device_enet.h"
#include "hardware/zelvane3/zvi_hw_clock_rec.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "support/ces_setup.h"
#include "support/error_capture.h"
#include "zdrv_clock_rec.h"
#include "zdrv_enet.h"
#include "zsim_clock_rec_fw.h"
#include "zsim_global_ts.h"
#include "zvl_access.h"

namespace {

// Wraps a bare error number in the status form the calls return, so a test can compare whole
// return values. The same value is compared with handles too: a failed create returns its error in
// place of the handle.
ZV_status cr_code(ZV_U32 c) { return ZV_STATUS_OF(c); }
// Reads word `k` of the block behind device 0's Ta slot. The commit tests clear the low three bits
// of what they read here before comparing it with a registry base, so only the aligned address is
// compared.
ZV_U32 cr_ta(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }

// Global because the callbacks are plain functions without a context argument. The list outlives
// each test, so a test that reads it has to clear it first; the counts below start from zero for
// that reason.
std::vector<std::array<ZV_U32, 3>> cr_calls;
void cr_callback(ZV_U32 who, ZV_U32 event, ZV_U32 data) { cr_calls.push_back({who, event, data}); }
// Kept apart from `cr_calls` so that a test can tell which of two registered callbacks an event
// was routed to.
std::vector<std::array<ZV_U32, 3>> cr_status;
void cr_status_callback(ZV_U32 who, ZV_U32 event, ZV_U32 data) { cr_status.push_back({who, event, data}); }

// The handle `ZV_PortCreate` must return for port 26 of device 0: the low byte 0x1A is 26. It also
// serves as a valid handle that is not a device in the feature checks.
constexpr ZV_handle kCrEnetPort = 0x0C30001Au;
// `entry_bus` and `entry_address` must use the same virtual bus, or the simulated firmware would
// be given an offset that belongs to another mapping.
constexpr ZV_U32 kCrEntryVbus = 7;

// The common fixture. `input()` must run before `cr_tdm()`, which copies the device handle, and
// the feature before the commit. `reg_`, `tx_` and `tx2_` are set only by `committed()`, so
// `table()`, `ext()` and `agg(tx_, ...)` are usable only after it. Tests of the feature step alone
// do without it and fetch the registry themselves.
class ClockRecTest : public CesopTest {
protected:
    // Runs before the base teardown, while the device record can still be found through the
    // handle. A test that never made the input device, or failed to, has 0 or an error in `input_`
    // and skips the lookup.
    void TearDown() override
    {
        /* the FMU record of the input device is not given back by the release */
        if (ZVI_device_record *d = input_ && !ZV_ERROR_P(input_) ? ZVI_DeviceRecordGet(input_) : nullptr) {
            // Freed with `std::free`, then cleared, so that whatever looks at the record during
            // the base teardown does not meet a dangling pointer.
            std::free(d->fmu);
            d->fmu = nullptr;
        }
        CesopTest::TearDown();
    }

    /* An Ethernet device on port 26, the clock input device. */
    bool input()
    {
        ZV_port_enet port{{1, 1, 0, 0, 255}, 2, 12, 0};
        // One comparison covers two failures: an error code differs from the expected handle just
        // as a handle for another port would.
        if (ZV_PortCreate(0, 26, &port) != kCrEnetPort)
            return false;
        ZV_device_enet d{1, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 1000000000, 0, nullptr};
        input_ = ZV_DeviceCreate(kCrEnetPort, 0, 3, &d);
        // An error status and a zero handle both count as failure, the same two values that
        // `TearDown` skips.
        return !ZV_ERROR_P(input_) && input_ != 0;
    }

    /* The TDM interface with `n` clock-recovery interfaces fed by the input device. */
    ZV_feature_iw_cesop cr_tdm(ZV_U16 n = 10) const
    {
        // Starts from the plain TDM feature and adds only what clock recovery needs, so the result
        // is accepted as it stands and a test breaks one field at a time. `clocks` points at the
        // fixture's member: changing `clocks_` affects the next call of the feature with this
        // structure.
        ZV_feature_iw_cesop f = tdm(2, 1);
        f.clock_rec_interfaces = n;
        f.input_devices_num = 1;
        f.input_devices[0] = input_;
        f.clocks = &clocks_;
        return f;
    }

    /* Line, input device, the TDM interface's CESoP with clock recovery, committed; a transmit
       channel on slot 3 and one on slot 4. */
    void committed()
    {
        // The ASSERT macros leave only this function. It is called from a `SetUp`, where a fatal
        // failure makes gtest skip the test body, so no test runs with a null `reg_`.
        ASSERT_TRUE(up(true, true));
        ASSERT_TRUE(line());
        ASSERT_TRUE(input());
        ASSERT_EQ(ZV_OK, feature(cr_tdm()));
        ASSERT_TRUE(commit()) << std::hex << status();
        // Index 2 holds the registry of the TDM interface; the framer tests read index 1. It is
        // fetched after the commit, which fills in the table bases that `table()` and `ext()`
        // depend on.
        reg_ = ZVI_ClockRecRegistryGet(0, 2);
        ASSERT_NE(nullptr, reg_);
        tx_ = watched_tx_channel(3);
        tx2_ = watched_tx_channel(4);
        ASSERT_FALSE(ZV_ERROR_P(tx_));
        ASSERT_FALSE(ZV_ERROR_P(tx2_));
    }

    /* A transmit channel on `slot` whose clock-recovery commands the firmware answers. */
    ZV_handle watched_tx_channel(ZV_U32 slot)
    {
        // Creates the channel, then tells the firmware model its port, TSAT and entry location, so
        // that it can answer the commands that start and stop clock recovery. An error handle has
        // no channel to describe; it is returned unregistered for the caller to check.
        const ZV_handle h = tx_channel(slot);
        if (!ZV_ERROR_P(h))
            fw().channel(channel(h).port, channel(h).tsat, entry_bus(h), entry_address(h));
        return h;
    }

    // The model belongs to the simulated chip, so a setting such as `setup().never()` stays in
    // force for the later calls of the same test until it is changed.
    zsim::ClockRecFirmware &fw() { return chip.block<zsim::ClockRecFirmware>(); }

    /* The chip bus and bus address of a channel's entry (virtual bus 7, where the channels keep them). */
    static unsigned entry_bus(ZV_handle)
    {
        // The handle is not needed: the bus follows from the virtual bus alone and is the same for
        // each channel.
        return ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), kCrEntryVbus);
    }
    static ZV_U32 entry_address(ZV_handle h)
    {
        // The channel record holds the entry with the virtual bus's offset added; the firmware
        // model wants the address on the bus itself. An entry at offset + 0x400 therefore gives
        // 0x400.
        return static_cast<ZV_U32>(channel(h).entry - ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), kCrEntryVbus));
    }

    /* Adaptive type A parameters of interface `id`. */
    static ZV_clock_rec_params adaptive(ZV_U16 id, ZV_U32 master = 1)
    {
        // `master` 1 describes the pseudowire that owns the interface, 0 a slave that only follows
        // it.
        return zdrv_test::adaptive_clock_rec(id, master);
    }
    static ZV_clock_rec_params differential(ZV_U16 id, ZV_U32 update_period = 16)
    {
        // Changes just the mode and the update period of the adaptive set. The remote reference
        // clock stays as the helper left it, so a test that needs a known ratio sets it on the
        // returned copy.
        ZV_clock_rec_params p = adaptive(id);
        p.op_mode = ZV_CLOCK_REC_DIFFERENTIAL;
        p.divisor_update_period = update_period;
        return p;
    }

    /* A PSN2TDM aggregation of `tx` with these parameters; an adaptive master's timestamps at `gap_offset`. */
    ZV_handle agg(ZV_handle tx, const ZV_clock_rec_params &p, ZV_U8 gap_offset = 64)
    {
        // The parameters are stored in the fixture first because the aggregation structure carries
        // only a pointer to them. A refused create comes back as an error code in the handle,
        // which the tests compare with `cr_code`.
        params_.push_back(p);
        ZV_iw_agg_cesop r = psn2tdm(tx);
        r.timestamp_mode = 1;
        r.ts_const = 0x123;
        r.clock_rec_params = &params_.back();
        r.ts_offset_in_gap = gap_offset;
        return create(r);
    }
    // The word that ties an aggregation to its interface. As the tests below read it, bit 0 marks
    // clock recovery, bit 1 the master, the bits from 2 up to 12 hold the interface number and the
    // timestamp constant starts at bit 13.
    static ZV_U32 timing(ZV_handle h) { return ZVI_IwFlowAggEntry(h)->circuit_words[0]; }
    uintptr_t table(ZV_U32 id) const { return ZVI_ClockRecTableEntry(reg_, id); }
    uintptr_t ext(ZV_U32 id) const { return ZVI_ClockRecExtEntry(reg_, id); }

    ZV_clock_rec_clocks clocks_{100000000, 0, 100000000};
    ZV_handle input_ = 0, tx_ = 0, tx2_ = 0;
    ZVI_clock_rec_registry *reg_ = nullptr;
    // A deque, since `push_back` leaves references to its earlier elements valid. A vector could
    // move them as it grows and leave earlier `clock_rec_params` pointers dangling.
    std::deque<ZV_clock_rec_params> params_;
};

/* ---- the registry --------------------------------------------------------------------------------------- */

class ClockRecFeature : public ClockRecTest {};

// Only the E1 divisor is supplied. The T1 and external differential entries stay null and have to
// come out as the driver's defaults, which shows that defaults are applied entry by entry and not
// for the array as a whole.
TEST_F(ClockRecFeature, TdmRegistryKeepsTheConfigurationWithDefaultsForWhatIsNotGiven)
{
    ASSERT_TRUE(up(true, true));
    ASSERT_TRUE(input());
    const ZV_clock_rec_freq e1{0x18000000u, 0x11u, 0x22u};
    ZV_feature_iw_cesop f = cr_tdm(10);
    f.freq[1] = &e1;
    f.sync_delay = 3;
    f.dco_clock_selection = 5;
    f.tdi_ts_clock_source = 6;
    ASSERT_EQ(ZV_OK, feature(f));
    const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(0, 2);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(nullptr, ZVI_ClockRecRegistryGet(0, 1));
    EXPECT_EQ(ZVI_CLOCK_REC_SBI, r->kind);
    EXPECT_EQ(10u, r->clock_rec_interfaces);
    EXPECT_EQ(clock_rec_default_t1_freq.divisor_dev, r->freq[ZVI_CLOCK_REC_FREQ_T1].divisor_dev);
    EXPECT_EQ(0x18000000u, r->freq[ZVI_CLOCK_REC_FREQ_E1].divisor_int);
    EXPECT_EQ(clock_rec_default_ext_diff_e1_freq.divisor_int, r->freq[ZVI_CLOCK_REC_FREQ_EXT_DIFF + 1].divisor_int);
    EXPECT_EQ(3u, r->sync_delay);
    EXPECT_EQ(5u, r->dco_clock_selection);
    EXPECT_EQ(6u, r->tdi_ts_clock_source);
    EXPECT_EQ(100000000u, r->diff_ref_clock);
    EXPECT_EQ(input_, r->input_devices[0]);
    // The input device is marked as used by clock recovery already at the feature call, before any
    // commit.
    EXPECT_EQ(1u, zvi::enet_device(ZVI_DeviceRecordGet(input_))->clock_rec_used);
    /* a second initialisation keeps the registry */
    ASSERT_EQ(ZV_OK, feature(cr_tdm(12)));
    EXPECT_EQ(r, ZVI_ClockRecRegistryGet(0, 2));
    EXPECT_EQ(12u, r->clock_rec_interfaces);
}

// Each case takes a valid configuration and spoils one field, so the code that comes back belongs
// to that check alone. Sync delay 3 and clock selection 5 are accepted in the test above; 4 and 6
// here are the first values past those limits.
TEST_F(ClockRecFeature, TdmChecksInTheirOrder)
{
    ASSERT_TRUE(up(true, true));
    ASSERT_TRUE(line());
    ASSERT_TRUE(input());
    // Each record differs from a usable one in a single field: the first has base 0, the second
    // bus type 2, the third port size 4.
    const ZV_cesop_rx_ts_params no_base{0, 4, 0, 1, 2}, bad_bus{0x100, 4, 0, 2, 2}, bad_size{0x100, 4, 0, 1, 4};
    // 100,005,000 divides by 1,000 without remainder but leaves 5,000 when divided by 10,000. It
    // is refused, so the step the driver asks for is 10 kHz, whatever the name of the error code
    // suggests.
    const ZV_clock_rec_clocks odd{100005000, 0, 0};
    struct Case {
        const char *what;
        // A plain function pointer, to which only lambdas without captures convert. What a case
        // needs from the locals above therefore travels through `arg`.
        void (*change)(ZV_feature_iw_cesop &, const void *);
        const void *arg;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"rx base 0", [](ZV_feature_iw_cesop &f, const void *a) { f.rx_ts_params = static_cast<const ZV_cesop_rx_ts_params *>(a); }, &no_base, ZV_ERR_IW_CESOP_TS_BASE_CONFIG},
        {"rx bus 2", [](ZV_feature_iw_cesop &f, const void *a) { f.rx_ts_params = static_cast<const ZV_cesop_rx_ts_params *>(a); }, &bad_bus, ZV_ERR_IW_CESOP_TS_BUSTYPE_CONFIG},
        {"rx size 4", [](ZV_feature_iw_cesop &f, const void *a) { f.rx_ts_params = static_cast<const ZV_cesop_rx_ts_params *>(a); }, &bad_size, ZV_ERR_IW_CESOP_TS_POSTSIZE_CONFIG},
        {"65 interfaces", [](ZV_feature_iw_cesop &f, const void *) { f.clock_rec_interfaces = 65; }, nullptr, ZV_ERR_CLOCK_REC_NUM_INTERFACES},
        {"source 8", [](ZV_feature_iw_cesop &f, const void *) { f.tdi_ts_clock_source = 8; }, nullptr, ZV_ERR_GLOBAL_TS_TDI_SOURCE},
        {"sync delay 4", [](ZV_feature_iw_cesop &f, const void *) { f.sync_delay = 4; }, nullptr, ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY},
        {"clock 6", [](ZV_feature_iw_cesop &f, const void *) { f.dco_clock_selection = 6; }, nullptr, ZV_ERR_CLOCK_REC_DCO_CLK_SOURCE},
        {"sync mode 2", [](ZV_feature_iw_cesop &f, const void *) { f.sync_mode = 2; }, nullptr, ZV_ERR_CLOCK_REC_DCO_SYNC_MODE},
        {"active 2", [](ZV_feature_iw_cesop &f, const void *) { f.sync_active_mode = 2; }, nullptr, ZV_ERR_CLOCK_REC_DCO_SYNC_ACTIVE_MODE},
        {"fifo 2", [](ZV_feature_iw_cesop &f, const void *) { f.dco_fifo_size = 2; }, nullptr, ZV_ERR_CLOCK_REC_DCO_FIFO_SIZE},
        {"ext diff on TDM", [](ZV_feature_iw_cesop &f, const void *) { f.max_clock_rec_ext_diff_interfaces = 1; }, nullptr, ZV_ERR_CONFIG_NON_VALID_FIELD_NOT_NULL},
        {"no input", [](ZV_feature_iw_cesop &f, const void *) { f.input_devices_num = 0; }, nullptr, ZV_ERR_CLOCK_REC_FEATURE_CONFIG},
        {"5 inputs", [](ZV_feature_iw_cesop &f, const void *) { f.input_devices_num = 5; }, nullptr, ZV_ERR_CLOCK_REC_FEATURE_CONFIG},
        {"input not a device", [](ZV_feature_iw_cesop &f, const void *) { f.input_devices[0] = kCrEnetPort; }, nullptr, ZV_ERR_CLOCK_REC_FEATURE_CONFIG},
        {"clock not of 10 kHz", [](ZV_feature_iw_cesop &f, const void *a) { f.clocks = a; }, &odd, ZV_ERR_CONFIG_FREQ_MODULO_1000},
    };
    zdrv_test::ErrorCapture quiet;
    for (const Case &c : cases) {
        // A fresh configuration for each case, so that the previous case's bad field cannot be the
        // one that is refused.
        ZV_feature_iw_cesop f = cr_tdm();
        c.change(f, c.arg);
        EXPECT_EQ(cr_code(c.code), feature(f)) << c.what;
    }
    /* a device of another kind than Ethernet or high-speed POS */
    ZV_feature_iw_cesop f = cr_tdm();
    // This is a real device handle, so it passes the lookup that stopped `kCrEnetPort` above and
    // fails later on its kind, with a different code.
    f.input_devices[0] = device_;
    EXPECT_EQ(cr_code(ZV_ERR_ZDRV), feature(f));
}

// Leaves the interface count out of the feature. Clock-recovery parameters on an aggregation are
// then ignored and not refused: the create succeeds, and the control calls are what report that
// this pseudowire has no clock recovery.
TEST_F(ClockRecFeature, WithoutInterfacesThereIsNoRegistryAndTheParametersAreNotUsed)
{
    ASSERT_TRUE(up(true, true));
    ASSERT_TRUE(line());
    ASSERT_EQ(ZV_OK, feature(tdm(2, 1)));
    ASSERT_TRUE(commit());
    EXPECT_EQ(nullptr, ZVI_ClockRecRegistryGet(0, 2));
    const ZV_handle tx = tx_channel(3);
    const ZV_handle h = agg(tx, adaptive(0));
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // Bits 0 and 1 are both clear: neither clock recovery nor a master, although `adaptive(0)`
    // asked for both.
    EXPECT_EQ(0u, timing(h) & 3u);
    zdrv_test::ErrorCapture quiet;
    ZV_clock_rec_state state = 9;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_DISABLED_FOR_PW), ZV_CesopClockRecStateGet(h, &state));
    /* without clock recovery of its own the aggregation would act on interface 0, another pseudowire's */
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_DISABLED_FOR_PW), ZV_CesopClockRecCommand(h, 0));
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_DISABLED_FOR_PW), ZV_CesopClockRecEnable(h));
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_DISABLED_FOR_PW), ZV_CesopClockRecDisable(h));
    // A null registry is answered with an error code and not dereferenced, so a delete path may
    // pass on what the registry lookup gave.
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED), ZVI_ClockRecMasterDelete(nullptr, 0, 1));
}

// The framer's kind is read from its ZMUX port, so that port has to exist before the CESoP feature
// is given. The second call shows that asking for no interfaces does not lift this order.
TEST_F(ClockRecFeature, FramerClockRecoveryNeedsItsZmuxPortFirst)
{
    ASSERT_TRUE(up(true, true));
    ASSERT_TRUE(input());
    ZV_feature_iw_cesop f = cr_tdm();
    f.port_interface = ZV_CESOP_PORT_IF_FRAMER;
    zdrv_test::ErrorCapture quiet;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_ZMUX_PORT_MUST_BE_CREATED_FIRST), feature(f));
    /* the port's framer chooses the checks even without clock-recovery interfaces */
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_ZMUX_PORT_MUST_BE_CREATED_FIRST), feature(framer()));
}

/* Without clock-recovery interfaces the framer's kind still chooses how the timestamp records are checked:
   a socket framer takes only a generator count (base, external count, bus type and port size 0), the
   framer logic a non-zero base. */
TEST_F(ClockRecFeature, FramerKindChoosesTheTimestampChecksWithoutInterfaces)
{
    struct Case {
        const char *what;
        ZV_U8 mode;
        ZV_cesop_rx_ts_params rx;
        ZV_U32 expect;
    };
    // The mode given to `zmux_port` decides the kind: 18 makes a socket framer, 8 the framer
    // logic. The same record can be right for one and wrong for the other: base 0x100 passes with
    // the logic and is refused for a socket. 1,345 generators is one more than the 1,344
    // interfaces a socket registry is tested with below.
    const Case cases[] = {
        {"socket, a generator count only", 18, {0, 5, 0, 0, 0}, ZV_OK},
        {"socket, a base", 18, {0x100, 5, 0, 0, 0}, cr_code(ZV_ERR_CONFIG_NON_VALID_FIELD_NOT_NULL)},
        {"socket, 1,345 generators", 18, {0, 1345, 0, 0, 0}, cr_code(ZV_ERR_IW_CESOP_MAX_TS_GEN_CONFIG)},
        {"logic, base 0", 8, {0, 5, 0, 1, 2}, cr_code(ZV_ERR_IW_CESOP_TS_BASE_CONFIG)},
        {"logic, a base", 8, {0x100, 5, 0, 1, 2}, ZV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The port and the feature would stay configured from one case to the next, so each case
        // gets a new chip. The calls stay balanced with gtest's own: its `SetUp` is undone by the
        // first `TearDown` here, and its final `TearDown` undoes the last `SetUp`.
        TearDown();
        SetUp();
        ASSERT_TRUE(up(true, true));
        ASSERT_TRUE(zmux_port(c.mode));
        ZV_feature_iw_cesop f = framer();
        f.rx_ts_params = &c.rx;
        zdrv_test::ErrorCapture quiet;
        EXPECT_EQ(c.expect, feature(f));
        if (c.expect == ZV_OK) {
            // The logic keeps the base it was given, while a socket framer, which may not have
            // one, records 0.
            EXPECT_EQ(c.mode == 8 ? 0x100u : 0u, record(ZV_CESOP_PORT_IF_FRAMER)->ts_base);
        }
    }
}

// External differential ids start at 64 however few ordinary interfaces there are. With 10
// ordinary and 5 external ones the valid ids are 0 to 9 and 64 to 68. A registry on the stack is
// enough, since these checks read nothing but its fields.
TEST(ClockRecInterfaceIds, ExternalDifferentialIdsFollowTheOrdinaryOnes)
{
    ZVI_clock_rec_registry r{};
    r.kind = ZVI_CLOCK_REC_SBI;
    r.clock_rec_interfaces = 10;
    r.max_clock_rec_ext_diff_interfaces = 5;
    zdrv_test::ErrorCapture quiet;
    for (ZV_U32 id : {0u, 9u, 64u, 68u})
        EXPECT_EQ(ZV_OK, ZVI_ClockRecValidIfIDCheck(id, &r)) << id;
    // 10 and 63 are the ends of the hole between the two ranges, 69 the first id past the external
    // ones.
    for (ZV_U32 id : {10u, 63u, 69u})
        EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_IF_ID_INVALID), ZVI_ClockRecValidIfIDCheck(id, &r)) << id;
    // The table must reach the highest id, so the hole counts as well: 64 + 5 = 69 entries.
    // Without external interfaces only the ordinary 10 remain.
    EXPECT_EQ(69u, ZVI_ClockRecTableEntries(&r));
    r.max_clock_rec_ext_diff_interfaces = 0;
    EXPECT_EQ(10u, ZVI_ClockRecTableEntries(&r));
    // A socket registry numbers its interfaces straight through, so 64 and above are ordinary ids
    // here and the last of 1,344 is 1343.
    r.kind = ZVI_CLOCK_REC_SOCKET;
    r.clock_rec_interfaces = 1344;
    EXPECT_EQ(ZV_OK, ZVI_ClockRecValidIfIDCheck(1343, &r));
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_IF_ID_INVALID), ZVI_ClockRecValidIfIDCheck(1344, &r));
    // The differential timestamp masters have a limit of their own: 63 is the last id accepted
    // even though this registry has 1,344 interfaces.
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_IF_ID_INVALID), ZVI_ClockRecRegistryTsDiffMasterSet(&r, 64, 1));
    EXPECT_EQ(ZV_OK, ZVI_ClockRecRegistryTsDiffMasterSet(&r, 63, 7));
    EXPECT_EQ(7u, r.ts_diff_master[63]);
    EXPECT_EQ(1u, r.ts_diff_master_set[63]);
}

TEST_F(ClockRecFeature, CommitLaysOutTheTablesAndPublishesThem)
{
    ASSERT_TRUE(up(true, true));
    ASSERT_TRUE(line());
    ASSERT_TRUE(input());
    ZV_feature_iw_cesop f = cr_tdm(10);
    f.tdi_ts_clock_source = 5;
    ASSERT_EQ(ZV_OK, feature(f));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(0, 2);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(r->clock_rec_base, cr_ta(ZVI_CLOCK_REC_TA_TDM_TABLE) & ~7u);
    EXPECT_EQ(r->ext_clock_rec_base, cr_ta(ZVI_CLOCK_REC_TA_TDM_EXT) & ~7u);
    EXPECT_EQ(r->stats_base, cr_ta(ZVI_CLOCK_REC_TA_TDM_STATS) & ~7u);
    // An entry takes 128 bytes, the 32 words of 4 bytes read below, and the table starts on a
    // multiple of that size.
    EXPECT_EQ(0u, r->clock_rec_base % 128);
    // With 10 interfaces the last id is 9. An id past the end yields address 0 and not a pointer
    // behind the table, so a caller can test the result.
    EXPECT_NE(0u, ZVI_ClockRecTableEntry(r, 9));
    EXPECT_EQ(0u, ZVI_ClockRecTableEntry(r, 10));
    EXPECT_EQ(0u, r->host_cr_rtpt_base); /* no external differential timestamps */
    for (ZV_U32 k = 0; k < 32; k++)
        EXPECT_EQ(0u, zvl_be_load32(ZVI_ClockRecTableEntry(r, 9) + 4 * k));
    /* the TDM timestamp clock source: bits 19-17 of the global time-stamp register */
    ZV_U32 ts_clock = 0;
    ASSERT_EQ(ZV_OK, ZVI_CapabilityRead(0, ZVI_CLOCK_REC_CAP_TDI_TS_CLOCK, &ts_clock));
    // Not every chip lets the source be selected; where the capability reads 0 there is no
    // register field to check.
    if (ts_clock) {
        EXPECT_EQ(5u, (chip.block<zsim::GlobalTimeStamp>().value() >> 17) & 7u);
    }
}

/* The framer interface: clock recovery asks its first UPI port what the framer is. */
class ClockRecFramer : public ClockRecTest {
protected:
    ZV_feature_iw_cesop framer_cr(ZV_U16 n, ZV_U16 ext) const
    {
        // The timestamp records are passed by address, which is why they are members of the
        // fixture and not locals of this function.
        ZV_feature_iw_cesop f = cr_tdm(n);
        f.port_interface = ZV_CESOP_PORT_IF_FRAMER;
        f.max_clock_rec_ext_diff_interfaces = ext;
        f.tx_ts_params = &tx_ts_;
        f.rx_ts_params = &rx_ts_;
        f.logic_base = 0x40000;
        f.clock_rec_bustype = 1;
        f.clock_rec_portsize = 2;
        return f;
    }
    ZV_cesop_tx_ts_params tx_ts_{0x7000, 2};
    ZV_cesop_rx_ts_params rx_ts_{0x100, 4, 6, 1, 2};
};

// Gives the framer logic two incomplete configurations and then a complete one. The refused calls
// must leave nothing behind that stops the good one, and the commit must place five tables where
// the TDM interface has three.
TEST_F(ClockRecFramer, FramerLogicWithExternalDifferentialInterfaces)
{
    ASSERT_TRUE(up(true, true));
    ASSERT_TRUE(input());
    ASSERT_TRUE(zmux_port(8));
    zdrv_test::ErrorCapture quiet;
    ZV_feature_iw_cesop f = framer_cr(10, 5);
    f.tx_ts_params = nullptr;
    EXPECT_EQ(cr_code(ZV_ERR_IW_CESOP_TX_TS_PARAMS_CONFIG), feature(f));
    f = framer_cr(10, 5);
    f.logic_base = 0;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_FEATURE_CONFIG), feature(f));
    ASSERT_EQ(ZV_OK, feature(framer_cr(10, 5)));
    const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(0, 1);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(ZVI_CLOCK_REC_SBI, r->kind);
    // 64 + 5 again: five external interfaces after the fixed start, not 10 + 5.
    EXPECT_EQ(69u, ZVI_ClockRecTableEntries(r));
    EXPECT_EQ(ZVI_CLOCK_REC_NO_MASTER, r->ts_diff_master[0]);
    /* CESoP's commit step alone: the ZMUX port's own commit wants devices this test has no need of */
    ASSERT_EQ(ZV_OK, ZVI_IwCesopCommit(0));
    EXPECT_EQ(r->clock_rec_base, cr_ta(ZVI_CLOCK_REC_TA_FRAMER_TABLE) & ~7u);
    EXPECT_EQ(r->ext_clock_rec_base, cr_ta(ZVI_CLOCK_REC_TA_FRAMER_EXT) & ~7u);
    EXPECT_EQ(r->stats_base, cr_ta(ZVI_CLOCK_REC_TA_FRAMER_STATS) & ~7u);
    EXPECT_EQ(r->cr_rtpt_base, cr_ta(ZVI_CLOCK_REC_TA_FRAMER_RTPT) & ~7u);
    EXPECT_EQ(r->cr_ts_buffer_base, cr_ta(ZVI_CLOCK_REC_TA_FRAMER_TS_BUFFER) & ~7u);
    // This is the third field of `rx_ts_`, counted separately from the 4 in its second field.
    EXPECT_EQ(6u, r->ts_entries); /* the external differential timestamps */
    EXPECT_NE(0u, ZVI_ClockRecTableEntry(r, 68));
    EXPECT_EQ(0u, ZVI_ClockRecTableEntry(r, 69));
    /* the transmit-timestamp global entry heads the differential-timing block */
    const uintptr_t global = record(1)->diff_host;
    // The first word works out as 0x20000 + 8 + 1 = 0x20009. The second word below is the base
    // given in `tx_ts_`.
    EXPECT_EQ(2u << 16 | 2u << 2 | 1u, zvl_be_load32(global));
    EXPECT_EQ(0x7000u, zvl_be_load32(global + 4));
    // Starts at a value that is neither 0 nor 1, so a call that returned ZV_OK without writing the
    // answer would be noticed.
    ZV_U32 socket = 9;
    ASSERT_EQ(ZV_OK, ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(0, &socket));
    EXPECT_EQ(0u, socket);
}

// With a socket framer the interfaces share physical clocks. Saving parameters does not claim one;
// `ZVI_ClockRecTableInit` does, so both saves for clock 1 succeed and the clash shows only when
// the second table is initialised.
TEST_F(ClockRecFramer, SocketFramerTablesAndUpdatesFactor)
{
    ASSERT_TRUE(up(true, true));
    ASSERT_TRUE(input());
    ASSERT_TRUE(zmux_port(18));
    ZV_feature_iw_cesop f = cr_tdm(100);
    f.port_interface = ZV_CESOP_PORT_IF_FRAMER;
    f.logic_base = 0x40000;
    f.clock_rec_portsize = 1;
    zdrv_test::ErrorCapture quiet;
    // Sync settings have no meaning for a socket framer and must be 0; value 1 is refused here as
    // a field that should not be set.
    f.sync_mode = 1;
    EXPECT_EQ(cr_code(ZV_ERR_CONFIG_NON_VALID_FIELD_NOT_NULL), feature(f));
    f.sync_mode = 0;
    ASSERT_EQ(ZV_OK, feature(f));
    ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(0, 1);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(ZVI_CLOCK_REC_SOCKET, r->kind);
    EXPECT_EQ(ZVI_CLOCK_REC_NO_OWNER, r->physical_clock_owner[1]);
    /* CESoP's commit step alone: the ZMUX port's own commit wants devices this test has no need of */
    ASSERT_EQ(ZV_OK, ZVI_IwCesopCommit(0));
    EXPECT_EQ(r->ratio_ts_base, cr_ta(ZVI_CLOCK_REC_TA_RATIO_TS) & ~7u);
    EXPECT_EQ(1u, ZVI_CesopSocketMode(0));
    /* two masters on physical clock 1: the second finds it taken */
    ZV_clock_rec_params p = differential(70);
    p.physical_clock = 1;
    p.physical_clock_id = 1;
    ASSERT_EQ(ZV_OK, ZVI_ClockRecParamsCheckAndSave(r, &p, 0x1234));
    p.interface_id = 71;
    ASSERT_EQ(ZV_OK, ZVI_ClockRecParamsCheckAndSave(r, &p, 0x1235));
    struct Case {
        ZV_U32 line, numerator, denominator;
    };
    // The same interface is initialised three times. That works because interface 70 already owns
    // physical clock 1 after the first round: the owner may initialise again, another interface
    // may not. Only line type 1 gets the denominator 25,600; types 0 and 2 share 19,300.
    for (const Case &c : {Case{0, 243, 19300}, Case{1, 243, 25600}, Case{2, 243, 19300}}) {
        ASSERT_EQ(ZV_OK, ZVI_ClockRecTableInit(0, 70, 32, 1, 1, c.line, 0, 0xFFFFFFFFu, 1, 1)) << c.line;
        const uintptr_t t = ZVI_ClockRecTableEntry(r, 70);
        EXPECT_EQ(c.numerator, zvl_be_load32(t + 84)) << c.line;
        EXPECT_EQ(c.denominator, zvl_be_load32(t + 88)) << c.line;
        EXPECT_EQ(256u << 16 | 9720u, zvl_be_load32(t + 92)); /* unframed: 32 bytes of 8 bits */
        // The interface number sits above the nominal divisor in one word: 70 << 21 is 0x08C00000.
        EXPECT_EQ(70u << 21 | r->interfaces[70].nominal_int, zvl_be_load32(t + 68));
    }
    EXPECT_EQ(1u, zvl_be_load32(ZVI_ClockRecTableEntry(r, 70) + 12)); /* the DCO used-bit factor */
    // The address comes to 0x40000 + 8 = 0x40008. The spacing by interface number used for the
    // other kinds, `id * (8 << portsize)`, would have given 0x40000 + 70 * 16 = 0x40460.
    EXPECT_EQ(0x40000u + (4u << 1), zvl_be_load32(ZVI_ClockRecExtEntry(r, 70) + 8));
    EXPECT_EQ(70u, r->physical_clock_owner[1]);
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_PHYSICAL_MAX_REACHED),
              ZVI_ClockRecTableInit(0, 71, 32, 1, 1, 0, 0, 0xFFFFFFFFu, 0, 1));
}

/* ---- masters and slaves --------------------------------------------------------------------------------- */

class ClockRecPseudowires : public ClockRecTest {
protected:
    // The base `SetUp` has to come first, because `committed()` works on the chip it prepares.
    void SetUp() override
    {
        ClockRecTest::SetUp();
        committed();
    }
};

// Follows one master create into each place it writes: the aggregation's timing word, the
// forwarding entry, the registry's interface record, the parameter table and the extension table.
// Expected values are built from the parameters and the channel's own view, so they hold for
// whichever line rate the fixture uses.
TEST_F(ClockRecPseudowires, AMasterFillsItsInterfaceEntries)
{
    const ZV_handle h = agg(tx_, adaptive(5));
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // For interface 5 with constant 0x123 this is 3 + 0x14 + 0x246000 = 0x246017.
    EXPECT_EQ(1u | 2u | 5u << 2 | 0x123u << 13, timing(h));
    const uintptr_t f = ZVI_RegistryGetDpsFiwt(h);
    EXPECT_EQ(1u, zvi::cesop_fiwt::Bits3::tspe.load(f));
    EXPECT_EQ(0u, zvi::cesop_fiwt::Bits1::timing.load(f)); /* adaptive: no differential timing */
    const ZVI_clock_rec_interface &itf = reg_->interfaces[5];
    EXPECT_EQ(1u, itf.master_defined);
    EXPECT_EQ(tx_, itf.master_handle);
    // A lambda that returns a value cannot contain ASSERT macros, which need a void function, so
    // the check inside is an EXPECT and the view starts zeroed.
    const ZVI_pwe3_channel_view v = [&] {
        ZVI_pwe3_channel_view x{};
        EXPECT_EQ(ZV_OK, ZVI_CesopPwe3Channel()->view(tx_, &x));
        return x;
    }();
    const ZV_U32 ratio = v.payload_size / v.tx_du_size;
    /* control bits 1: ratio, statistics, ALPHA 5, GAMA 9, average factor 3, queue 2 */
    EXPECT_EQ(ratio << 26 | 1u << 23 | 5u << 12 | 9u << 6 | 3u << 2 | 2u, zvl_be_load32(table(5)));
    EXPECT_EQ(8u << 27, zvl_be_load32(table(5) + 4)); /* log2 of 256 */
    EXPECT_EQ(4u << 26 | 20u << 14, zvl_be_load32(table(5) + 12));
    EXPECT_EQ(2u << 28 | 7u, zvl_be_load32(table(5) + 16)); /* log2(64 / 16) */
    // The end-of-setup bit lies in the same word but is the firmware's to set, so it is masked
    // out; otherwise the result would depend on how far the firmware model has got.
    EXPECT_EQ(0x10000u | reg_->clock_rec_bustype | ZV_U32{reg_->clock_rec_portsize} << 2,
              zvl_be_load32(table(5) + 60) & ~fw().kEndOfSetup);
    /* extension: the nominal divisor of the line's rate, the deviation, the phase error threshold */
    const ZV_clock_rec_freq &nominal = reg_->freq[v.line_type];
    // Only the top byte of the 32-bit integer part is kept: 0x18000000 would be stored as 0x18.
    EXPECT_EQ(nominal.divisor_int >> 24, zvl_be_load32(ext(5)));
    EXPECT_EQ(nominal.divisor_frac, zvl_be_load32(ext(5) + 4));
    EXPECT_EQ(nominal.divisor_dev, zvl_be_load32(ext(5) + 12));
    EXPECT_EQ(0x1234u, zvl_be_load32(ext(5) + 16));
    EXPECT_EQ(nominal.divisor_frac, zvl_be_load32(table(5) + 28)); /* average divisor low at the reset */
    /* the base: the line's DCO register set where it has one */
    const ZV_U32 dco = ZVI_HwClockRecDcoGetBase(0, v.dco_id);
    EXPECT_EQ(dco != ZVI_CLOCK_REC_NO_BASE ? dco : reg_->logic_base + 5u * (8u << reg_->clock_rec_portsize),
              zvl_be_load32(ext(5) + 8));
    EXPECT_EQ(nominal.divisor_int >> 24, itf.nominal_int);
}

/* An adaptive master's timestamp offset in the buffer gap is 32, 64, 96 or 128; the channel writes it less
   36 into byte 36 of the aggregation's entry. A refused offset leaves the interface without a master. Slaves
   and differential masters do not use it. */
TEST_F(ClockRecPseudowires, AnAdaptiveMasterKeepsItsTimestampOffsetInTheGap)
{
    struct Case {
        ZV_U8 offset;
        ZV_U32 expect;
        ZV_U16 written;
    };
    // 64, 96 and 128 less 36 give 28, 60 and 92, that is 0x1C, 0x3C and 0x5C. For 32 the result is
    // -4, kept to eight bits as 0xFC; the 16-bit read must give 0x00FC and not a sign-extended
    // 0xFFFC.
    const Case cases[] = {
        {0, cr_code(ZV_ERR_CLOCK_REC_BUFFER_GAP), 0},   {31, cr_code(ZV_ERR_CLOCK_REC_BUFFER_GAP), 0},
        {48, cr_code(ZV_ERR_CLOCK_REC_BUFFER_GAP), 0},  {160, cr_code(ZV_ERR_CLOCK_REC_BUFFER_GAP), 0},
        {32, ZV_OK, 0xFC},                               {64, ZV_OK, 0x1C},
        {96, ZV_OK, 0x3C},                               {128, ZV_OK, 0x5C},
    };
    zdrv_test::ErrorCapture quiet;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.offset));
        const ZV_handle h = agg(tx_, adaptive(5), c.offset);
        if (c.expect != ZV_OK) {
            EXPECT_EQ(c.expect, h);
            // Besides being the rule, this lets the loop go on: a master left behind by a refused
            // create would turn the next result into "already defined".
            EXPECT_EQ(0u, reg_->interfaces[5].master_defined);
            continue;
        }
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        EXPECT_EQ(c.written, zvl_be_load16(ZVI_RegistryGetDpsFiwt(h) + 36));
        // Gives back both the channel and interface 5 for the next offset.
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    }
    const ZV_handle master = agg(tx_, adaptive(5));
    // Offset 0 is refused for an adaptive master in the cases above; for this slave it is accepted
    // and byte 36 stays 0.
    const ZV_handle slave = agg(tx2_, adaptive(5, 0), 0);
    ASSERT_FALSE(ZV_ERROR_P(master));
    ASSERT_FALSE(ZV_ERROR_P(slave)) << std::hex << slave;
    EXPECT_EQ(0u, zvl_be_load16(ZVI_RegistryGetDpsFiwt(slave) + 36));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(slave));
    ZV_clock_rec_params d = differential(3);
    d.remote_diff_ref_clock = 100000000;
    const ZV_handle diff = agg(tx2_, d, 0);
    ASSERT_FALSE(ZV_ERROR_P(diff)) << std::hex << diff;
    EXPECT_EQ(0u, zvl_be_load16(ZVI_RegistryGetDpsFiwt(diff) + 36));
}

// Walks an interface through its whole life. The slave count in the registry is what holds the
// master: it rises with the slave's create, falls with its delete, and only at 0 may the master be
// deleted.
TEST_F(ClockRecPseudowires, MastersAndSlavesOfAnInterface)
{
    zdrv_test::ErrorCapture quiet;
    /* a slave before its master */
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_MASTER_UNDEFINED), agg(tx2_, adaptive(6, 0)));
    const ZV_handle master = agg(tx_, adaptive(6));
    ASSERT_FALSE(ZV_ERROR_P(master));
    /* a second master */
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_MASTER_ALREADY_DEFINED), agg(tx2_, adaptive(6)));
    const ZV_handle slave = agg(tx2_, adaptive(6, 0));
    ASSERT_FALSE(ZV_ERROR_P(slave)) << std::hex << slave;
    // The mask drops the timestamp constant. What is left is 1 + 24 = 0x19, with the master bit
    // clear.
    EXPECT_EQ(1u | 6u << 2, timing(slave) & 0x1FFFu);
    EXPECT_EQ(1u, reg_->interfaces[6].slaves);
    /* the master goes only after its slaves */
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_MASTER_DELETED_SLAVE_EXIST), ZV_IwFlowAggregationDelete(master));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(slave));
    EXPECT_EQ(0u, reg_->interfaces[6].slaves);
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(master));
    EXPECT_EQ(0u, reg_->interfaces[6].master_defined);
    EXPECT_EQ(ZVI_CLOCK_REC_NO_MASTER, reg_->interfaces[6].master_handle);
    /* and a new master can be saved */
    EXPECT_FALSE(ZV_ERROR_P(agg(tx2_, adaptive(6))));
}

// Each case spoils one accepted adaptive set and goes through the full create, so the checks are
// seen as a caller meets them. The last case uses 10, the first number past the ten interfaces the
// fixture configured.
TEST_F(ClockRecPseudowires, ParameterChecks)
{
    struct Case {
        const char *what;
        void (*change)(ZV_clock_rec_params &);
        ZV_U32 code;
    };
    const Case cases[] = {
        {"mode 2", [](ZV_clock_rec_params &p) { p.op_mode = 2; }, ZV_ERR_IW_CESOP_FLOW_AGG_CLOCK_REC_OP_MODE},
        {"master 2", [](ZV_clock_rec_params &p) { p.master = 2; }, ZV_ERR_IW_CESOP_FLOW_AGG_CLOCK_REC_MASTER},
        {"queue 4", [](ZV_clock_rec_params &p) { p.interrupt_queue = 4; }, ZV_ERR_CLOCK_REC_PARAMS_CONFIG},
        {"ALPHA 64", [](ZV_clock_rec_params &p) { p.direct_factor = 64; }, ZV_ERR_CLOCK_REC_PARAMS_CONFIG},
        {"update 3", [](ZV_clock_rec_params &p) { p.divisor_update_period = 3; }, ZV_ERR_CLOCK_REC_PARAMS_CONFIG},
        {"error period below update", [](ZV_clock_rec_params &p) { p.freq_error_period = 8; }, ZV_ERR_CLOCK_REC_PARAMS_CONFIG},
        {"PM equal", [](ZV_clock_rec_params &p) { p.pm_threshold = 20; }, ZV_ERR_CLOCK_REC_PARAMS_CONFIG},
        {"holdover 3", [](ZV_clock_rec_params &p) { p.holdover_counter_limit = 3; }, ZV_ERR_CLOCK_REC_PARAMS_CONFIG},
        {"remote 1 MHz", [](ZV_clock_rec_params &p) { p.op_mode = 16, p.remote_diff_ref_clock = 1000000; }, ZV_ERR_CLOCK_REC_DIFFERENTIAL_REF_CLOCK_NOT_IN_RANGE},
        {"interface 10", [](ZV_clock_rec_params &p) { p.interface_id = 10; }, ZV_ERR_CLOCK_REC_IF_ID_INVALID},
    };
    zdrv_test::ErrorCapture quiet;
    for (const Case &c : cases) {
        ZV_clock_rec_params p = adaptive(1);
        c.change(p);
        EXPECT_EQ(cr_code(c.code), agg(tx_, p)) << c.what;
    }
    // No refused create may leave a trace. Interface 1 is used throughout, so a half-saved master
    // would also have given the following cases a wrong code.
    EXPECT_EQ(0u, reg_->interfaces[1].master_defined);
}

/* A PSN2TDM aggregation's display ends with its clock recovery: a master shows its interface, a slave one
   line naming the interface. */
TEST_F(ClockRecPseudowires, TheAggregationDisplayShowsItsClockRecovery)
{
    const ZV_handle master = agg(tx_, adaptive(5));
    const ZV_handle slave = agg(tx2_, adaptive(5, 0), 0);
    ASSERT_FALSE(ZV_ERROR_P(master) || ZV_ERROR_P(slave));
    // gtest can capture stdout only once at a time. The lambda opens and closes the capture around
    // one display, so the two texts cannot mix.
    const auto shown = [](ZV_handle h) {
        testing::internal::CaptureStdout();
        ZVI_IwCesopFlowAggDisplay(0, ZVI_RegistryGetDpsFiwt(h), ZVI_RegistryGetDpsExtFiwt(h), h);
        return testing::internal::GetCapturedStdout();
    };
    const std::string m = shown(master), s = shown(slave);
    EXPECT_NE(std::string::npos, m.find("DPS CESOP IW PSN TO TDM Flow Aggregation"));
    EXPECT_NE(std::string::npos, m.find("CESOP CLOCK RECOVERY INTERFACE REGISTRY"));
    EXPECT_EQ(std::string::npos, m.find("Slave PW for clock recovery interface"));
    EXPECT_NE(std::string::npos, s.find("Slave PW for clock recovery interface = 5"));
    EXPECT_EQ(std::string::npos, s.find("CESOP CLOCK RECOVERY INTERFACE REGISTRY"));
}

// A modify names the factors it is about. Only those are checked, written to the table and saved
// in the registry; the other fields of the structure may hold anything.
TEST_F(ClockRecPseudowires, ModifyingOneFactorRewritesOnlyItsBits)
{
    const ZV_handle h = agg(tx_, adaptive(2));
    ASSERT_FALSE(ZV_ERROR_P(h));
    const ZV_U32 before = zvl_be_load32(table(2));
    ZV_iw_agg_cesop r = psn2tdm(tx_);
    ZV_clock_rec_params p = adaptive(2);
    p.direct_factor = 33;
    p.integration_factor = 0; /* not asked: not checked, not written */
    r.clock_rec_params = &p;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZVI_CLOCK_REC_MOD_DIRECT, &r));
    // The factor fills the six bits from 12 to 17, so 33 is written as 0x21000 and the rest must
    // equal the old word. Six bits hold at most 63, which fits the refusal of 64 below.
    EXPECT_EQ((before & ~(0x3Fu << 12)) | 33u << 12, zvl_be_load32(table(2)));
    EXPECT_EQ(33u, reg_->interfaces[2].params.direct_factor);
    EXPECT_EQ(9u, reg_->interfaces[2].params.integration_factor);
    zdrv_test::ErrorCapture quiet;
    p.direct_factor = 64;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_PARAMS_CONFIG), ZV_IwFlowAggregationModify(h, 0, 0, ZVI_CLOCK_REC_MOD_DIRECT, &r));
    // A refused value must not reach the saved parameters either, or the registry and the table
    // would disagree.
    EXPECT_EQ(33u, reg_->interfaces[2].params.direct_factor);
    /* the operation mode and whole parameters only while the channel runs no clock recovery */
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecEnable(h));
    // Starts again from the valid set, since `direct_factor` still holds the refused 64.
    p = adaptive(2);
    p.op_mode = ZV_CLOCK_REC_ADAPTIVE_TYPE_B;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_NOT_DISABLED), ZV_IwFlowAggregationModify(h, 0, 0, ZVI_CLOCK_REC_MOD_OP_MODE, &r));
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecDisable(h));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZVI_CLOCK_REC_MOD_OP_MODE, &r));
    // Adaptive type B shows as bit 15 of this word.
    EXPECT_EQ(0x8000u, zvl_be_load32(table(2) + 60) & 0x8000u);
    /* whole parameters pass the create's checks */
    p.average_divisor_factor = 0;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_PARAMS_CONFIG), ZV_IwFlowAggregationModify(h, 0, 0, ZVI_CLOCK_REC_MOD_ALL, &r));
    p.average_divisor_factor = 6;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZVI_CLOCK_REC_MOD_ALL, &r));
    EXPECT_EQ(6u, (zvl_be_load32(table(2)) >> 2) & 0xFu);
}

TEST_F(ClockRecPseudowires, DifferentialEntriesAndTheReferenceClockRatio)
{
    ZV_clock_rec_params p = differential(3, 16);
    // With equal clocks at both ends the ratio is exactly 1, so the integer and fraction fields
    // below have known values.
    p.remote_diff_ref_clock = 100000000; /* the local reference */
    const ZV_handle h = agg(tx_, p);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(1u, zvi::cesop_fiwt::Bits1::timing.load(ZVI_RegistryGetDpsFiwt(h)));
    // log2(16) is 4, and the dummy event limit follows from it: 1,024 >> (10 - 4) = 1,024 >> 6 =
    // 16.
    EXPECT_EQ(4u, zvl_be_load32(table(3) + 8));   /* log2 of the update period */
    EXPECT_EQ(16u, zvl_be_load32(table(3) + 44)); /* 1,024 dummy packets >> (10 - 4) */
    const ZV_U32 w24 = zvl_be_load32(ext(3) + 24);
    EXPECT_EQ(1u, (w24 >> 12) & 0xFu); /* ratio 1 */
    EXPECT_EQ(0u, w24 & 0xFFFu);       /* no fraction, not valid */
    EXPECT_EQ(0u, zvl_be_load32(ext(3) + 28));
    // Two bounds packed into neighbouring bytes, the lower one in the top byte. Their values
    // depend on the line, so only their order is checked.
    const ZV_U32 lo = w24 >> 24, hi = (w24 >> 16) & 0xFFu;
    EXPECT_LT(lo, hi);
    EXPECT_NE(0u, zvl_be_load32(ext(3) + 16)); /* the samples factor */
    EXPECT_NE(0u, zvl_be_load32(ext(3) + 20)); /* service clocks per packet */
    /* a long update period saturates the dummy event limit */
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    const ZV_handle slow = agg(tx_, differential(3, 65536));
    ASSERT_FALSE(ZV_ERROR_P(slow)) << std::hex << slow;
    // For a period of 65,536 the log2 is 16 and the same rule scales up: 1,024 << 6 = 65,536, one
    // more than sixteen bits hold, so 65,535 is stored.
    EXPECT_EQ(0xFFFFu, zvl_be_load32(table(3) + 44));
}

TEST_F(ClockRecPseudowires, DifferentialWithoutARegularDcoClockIsRefused)
{
    clocks_.reg_dco_clock = 0;
    /* the registry keeps the clocks the feature gave: give it again with the regular clock missing */
    ASSERT_EQ(ZV_OK, feature(cr_tdm()));
    zdrv_test::ErrorCapture quiet;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_NUMBER_OF_SERV_CLOCKS), agg(tx_, differential(3)));
    // The service clock count cannot be formed without the regular clock. The create that fails on
    // this must not leave a master defined.
    EXPECT_EQ(0u, reg_->interfaces[3].master_defined);
}

/* ---- the control calls ---------------------------------------------------------------------------------- */

class ClockRecControl : public ClockRecPseudowires {};

// The second argument is 0 to force holdover and 1 to end it, and bit 24 of the first table word
// shows it. Neither call may be repeated: asking for the state already in force is an error, so a
// caller has to know the current one.
TEST_F(ClockRecControl, HoldoverForcedAndEndedOnce)
{
    const ZV_handle h = agg(tx_, adaptive(4));
    ASSERT_FALSE(ZV_ERROR_P(h));
    zdrv_test::ErrorCapture quiet;
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecHoldoverForce(h, 0));
    EXPECT_EQ(1u << 24, zvl_be_load32(table(4)) & (1u << 24));
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_FORCE_HOLDOVER_IS_SET), ZV_CesopClockRecHoldoverForce(h, 0));
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecHoldoverForce(h, 1));
    EXPECT_EQ(0u, zvl_be_load32(table(4)) & (1u << 24));
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_FORCE_HOLDOVER_IS_CLEARED), ZV_CesopClockRecHoldoverForce(h, 1));
}

TEST_F(ClockRecControl, StateFollowsTheFirmwaresControlBits)
{
    const ZV_handle h = agg(tx_, adaptive(4));
    ASSERT_FALSE(ZV_ERROR_P(h));
    // The firmware is kept from finishing its setup. Otherwise it could move on before the state
    // is read, and SETUP would not be seen reliably.
    fw().setup().never();
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecEnable(h));
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_TransPwe3Record(tx_)));
    ZV_clock_rec_state s = 9;
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecStateGet(h, &s));
    EXPECT_EQ(ZV_CLOCK_REC_STATE_SETUP, s);
    using F = zsim::ClockRecFirmware;
    struct Step {
        ZV_U32 bits;
        bool on;
        ZV_clock_rec_state expect;
    };
    // The bits are added and not cleared between steps, so the sequence also fixes the precedence:
    // holdover outranks convergence, convergence the first phase error, and that one outranks the
    // end of setup.
    const Step steps[] = {
        {F::kEndOfSetup, true, ZV_CLOCK_REC_STATE_LOCKED},
        {F::kFirstPhaseError, true, ZV_CLOCK_REC_STATE_PHASE_ERROR},
        {F::kInConvergence, true, ZV_CLOCK_REC_STATE_CONVERGENCE},
        {F::kInHoldover, true, ZV_CLOCK_REC_STATE_HOLDOVER},
    };
    for (const Step &st : steps) {
        // 2 is the registry index of the TDM interface, 4 the clock-recovery interface of this
        // aggregation.
        fw().state(2, 4, st.bits, st.on);
        ASSERT_EQ(ZV_OK, ZV_CesopClockRecStateGet(h, &s));
        EXPECT_EQ(st.expect, s) << std::hex << st.bits;
    }
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecDisable(h));
    EXPECT_EQ(0u, ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_TransPwe3Record(tx_)));
}

// A reset must not run against a working firmware loop, so the command stops the channel, clears
// the interface's table and starts the channel again. The command log shows that order; the caller
// sees only that clock recovery is enabled before and after.
TEST_F(ClockRecControl, CommandResetsTheInterfaceAndRestartsIt)
{
    const ZV_handle h = agg(tx_, adaptive(4));
    ASSERT_FALSE(ZV_ERROR_P(h));
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecEnable(h));
    zvl_be_store32(table(4) + 48, 0xABCD); /* a firmware word the reset clears */
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecCommand(h, ZV_CLOCK_REC_CMD_RESET_KEEP_HOLDOVER));
    EXPECT_EQ(0u, zvl_be_load32(table(4) + 48));
    EXPECT_EQ(1u << 24, zvl_be_load32(table(4)) & (1u << 24)); /* holdover kept */
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_TransPwe3Record(tx_)));
    const std::vector<zsim::ClockRecFirmware::Command> &log = fw().commands();
    // At least three commands are expected: the one from the enable, then the stop and the restart
    // of the reset. The last two are addressed from the end of the log, so extra commands before
    // them do no harm.
    ASSERT_GE(log.size(), 3u);
    // The stop reads 0x68630000. The restart is 0x68620010, where 4 << 2 = 0x10 names the
    // interface again.
    EXPECT_EQ(0x68000000u | 12u << 19 | 0x30000u, log[log.size() - 2].command); /* stopped with interface 0 */
    EXPECT_EQ(0x68000000u | 12u << 19 | 0x20000u | 4u << 2, log.back().command);
    zdrv_test::ErrorCapture quiet;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_INVALID_COMMAND), ZV_CesopClockRecCommand(h, 2));
    // A handle of the second aggregation table, made by hand. The command is refused for it by the
    // kind of handle.
    const ZV_handle second_table = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG_2, ZV_IW_FLOW_AGG_CESOP, 0, 0);
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_MASTER_FLOW_AGG), ZV_CesopClockRecCommand(second_table, 0));
}

TEST_F(ClockRecControl, MasterSwapMovesTheRoleOrReportsAMasterThatDoesNotStop)
{
    const ZV_handle old_master = agg(tx_, adaptive(7));
    const ZV_handle slave = agg(tx2_, adaptive(7, 0));
    ASSERT_FALSE(ZV_ERROR_P(old_master));
    ASSERT_FALSE(ZV_ERROR_P(slave));
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecEnable(old_master));
    // With the stop unanswered the old master cannot be shown to have let go of the interface, so
    // the swap has to give up with an error before the slave takes over.
    fw().stop().never();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_OLD_MASTER_NOT_DISABLED), ZV_CesopClockRecMasterSwap(old_master, slave));
    EXPECT_EQ("ZVI_CesopClockRecMasterSwap", errors.last().function);
    // Once the firmware answers again, the old master is stopped by its own call, and the swap
    // then starts from a stopped channel.
    fw().stop().answer_now();
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecDisable(old_master));
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecMasterSwap(old_master, slave));
    // The two words trade the master bit and keep the interface: 0x1D for the old master, now a
    // slave, and 0x1F for the new one. The timestamp enable in the forwarding entries moves along
    // with it.
    EXPECT_EQ(1u | 7u << 2, timing(old_master) & 0x1FFFu);
    EXPECT_EQ(3u | 7u << 2, timing(slave) & 0x1FFFu);
    EXPECT_EQ(0u, zvi::cesop_fiwt::Bits3::tspe.load(ZVI_RegistryGetDpsFiwt(old_master)));
    EXPECT_EQ(1u, zvi::cesop_fiwt::Bits3::tspe.load(ZVI_RegistryGetDpsFiwt(slave)));
    // The swap itself starts the new master. The old one had been disabled by hand, so a running
    // state was not simply carried over.
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_TransPwe3Record(tx2_)));
    EXPECT_EQ(0u, ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_TransPwe3Record(tx_)));
    // `tx_` is a channel and not an aggregation.
    EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_MASTER_FLOW_AGG), ZV_CesopClockRecMasterSwap(old_master, tx_));
}

/* A swap moves the master role within its interface. Onto a pseudowire of another interface (its master or
   a slave), onto one without clock recovery, or onto a TDM2PSN aggregation (whose timing word carries a
   differential interface of the same number) it is refused before the old master stops: both interfaces,
   the timing words and the running loop stay as they were, and everything is deleted in the ordinary
   order afterwards. */
TEST_F(ClockRecControl, AMasterSwapOutsideItsInterfaceChangesNothing)
{
    const ZV_handle tx3 = watched_tx_channel(5);
    ASSERT_FALSE(ZV_ERROR_P(tx3)) << std::hex << tx3;
    const ZV_handle old_master = agg(tx_, adaptive(7));
    ASSERT_FALSE(ZV_ERROR_P(old_master)) << std::hex << old_master;
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecEnable(old_master));
    enum Kind { OtherMaster, OtherSlave, NoClockRecovery, Tdm2Psn };
    const struct {
        const char *what;
        Kind kind;
        ZV_U32 expect;
    } cases[] = {
        {"the master of interface 8", OtherMaster, ZV_ERR_CLOCK_REC_IF_ID_INVALID},
        {"a slave of interface 8", OtherSlave, ZV_ERR_CLOCK_REC_IF_ID_INVALID},
        {"a pseudowire without clock recovery", NoClockRecovery, ZV_ERR_CLOCK_REC_DISABLED_FOR_PW},
        {"a TDM2PSN aggregation with differential timestamps of interface 7", Tdm2Psn,
         ZV_ERR_CLOCK_REC_DISABLED_FOR_PW},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A slave must be listed before its master, because the loop at the end deletes in this
        // order and the master's delete is refused while it has slaves.
        std::vector<ZV_handle> made; /* in delete order */
        ZV_handle candidate = 0;
        if (c.kind == OtherMaster) {
            candidate = agg(tx2_, adaptive(8));
            made = {candidate};
        } else if (c.kind == OtherSlave) {
            const ZV_handle master8 = agg(tx3, adaptive(8));
            candidate = agg(tx2_, adaptive(8, 0));
            made = {candidate, master8};
        } else if (c.kind == NoClockRecovery) {
            candidate = create(psn2tdm(tx2_));
            made = {candidate};
        } else {
            ZV_iw_agg_cesop r = tdm2psn();
            // This gives the candidate's timing word the value 1 + 28 = 0x1D, the same low bits as
            // a slave of interface 7. A check that looked at this word alone would take it for
            // one.
            r.timestamp_mode = 1, r.rtp_header = 1, r.rtp_header_offset = 20, r.ts_type = 1, r.diff_if_id = 7;
            r.ts_const = 0x20;
            candidate = create(r);
            made = {candidate};
            ASSERT_EQ(1u | 7u << 2, timing(candidate) & 0x1FFFu) << "configured-looking bits of interface 7";
        }
        for (ZV_handle h : made)
            ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        // Taken after the candidate was made, since creating it changes interface 8. The interface
        // records are copies and not references; a reference would show the new state on both
        // sides of the comparison.
        const ZV_U32 old_timing = timing(old_master), new_timing = timing(candidate);
        const ZVI_clock_rec_interface i7 = reg_->interfaces[7], i8 = reg_->interfaces[8];
        const std::size_t commands = fw().commands().size();
        {
            // The capture lasts only for the swap, so the count of one covers the swap alone and
            // not the later deletes.
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(cr_code(c.expect), ZV_CesopClockRecMasterSwap(old_master, candidate));
            EXPECT_EQ(1u, errors.size()) << "raised once";
        }
        EXPECT_EQ(old_timing, timing(old_master));
        EXPECT_EQ(new_timing, timing(candidate));
        EXPECT_EQ(commands, fw().commands().size()) << "no clock-recovery command went out";
        EXPECT_EQ(1u, ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_TransPwe3Record(tx_))) << "the old master runs";
        EXPECT_EQ(1u, zvi::cesop_fiwt::Bits3::tspe.load(ZVI_RegistryGetDpsFiwt(old_master)));
        // Compared field by field for both interfaces: the swap could have gone wrong in the
        // interface it leaves as well as in the one it was pointed at.
        for (const auto &[now, then] : {std::pair{reg_->interfaces[7], i7}, std::pair{reg_->interfaces[8], i8}}) {
            EXPECT_EQ(then.master_defined, now.master_defined);
            EXPECT_EQ(then.master_handle, now.master_handle);
            EXPECT_EQ(then.slaves, now.slaves);
        }
        for (ZV_handle h : made)
            EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
        EXPECT_EQ(0u, reg_->interfaces[8].master_defined) << "interface 8 takes a new master";
    }
    // The master is stopped before its delete, as after each enable in these swap tests.
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecDisable(old_master));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(old_master));
    EXPECT_EQ(0u, reg_->interfaces[7].master_defined);
}

/* The swap's first aggregation is the interface's current master. A slave given in its place would make a
   second master beside the one that runs: the two masters would then wait for each other's slaves and neither
   could ever be deleted. Refused before anything changes; the slaves and the master then delete in the
   ordinary order. */
TEST_F(ClockRecControl, AMasterSwapFromASlaveChangesNothing)
{
    // Two slaves are needed, so a third channel is made: the swap is then asked between two
    // pseudowires of one interface, and only the role of the first argument is wrong.
    const ZV_handle tx3 = watched_tx_channel(5);
    ASSERT_FALSE(ZV_ERROR_P(tx3)) << std::hex << tx3;
    const ZV_handle master = agg(tx_, adaptive(7));
    const ZV_handle first = agg(tx2_, adaptive(7, 0)), second = agg(tx3, adaptive(7, 0));
    ASSERT_FALSE(ZV_ERROR_P(master) || ZV_ERROR_P(first) || ZV_ERROR_P(second));
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecEnable(master));
    const ZV_U32 t_master = timing(master), t_first = timing(first), t_second = timing(second);
    const std::size_t commands = fw().commands().size();
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(cr_code(ZV_ERR_CLOCK_REC_MASTER_FLOW_AGG), ZV_CesopClockRecMasterSwap(first, second));
        EXPECT_EQ(1u, errors.size()) << "raised once";
    }
    EXPECT_EQ(t_master, timing(master));
    EXPECT_EQ(t_first, timing(first));
    EXPECT_EQ(t_second, timing(second));
    EXPECT_EQ(commands, fw().commands().size()) << "no clock-recovery command went out";
    EXPECT_EQ(1u, ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_TransPwe3Record(tx_))) << "the master runs";
    // Still two: a swap that had gone ahead would have counted one of them as a master.
    EXPECT_EQ(2u, reg_->interfaces[7].slaves);
    for (ZV_handle h : {first, second})
        EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecDisable(master));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(master));
    EXPECT_EQ(0u, reg_->interfaces[7].master_defined);
}

/* The command resets the interface in holdover. Holdover the application forced is the state the command
   is for: "reset" and "reset and keep holdover" both answer ZV_OK there and leave it forced; without it,
   "reset" ends the holdover it set for the reset and "reset and keep holdover" keeps it. */
TEST_F(ClockRecControl, CommandKeepsAForcedHoldover)
{
    const ZV_handle h = agg(tx_, adaptive(4));
    ASSERT_FALSE(ZV_ERROR_P(h));
    ASSERT_EQ(ZV_OK, ZV_CesopClockRecEnable(h));
    // Reads the table again at each call, so the same lambda serves before and after the command.
    const auto forced = [&] { return (zvl_be_load32(table(4)) >> 24) & 1u; };
    // The cases share one aggregation and the state carries over. The first two leave holdover
    // forced, so the third has to end it first; the third leaves it forced again for the fourth to
    // end.
    const struct {
        bool forced_before;
        ZV_U32 command;
        ZV_U32 forced_after;
    } cases[] = {
        {true, ZV_CLOCK_REC_CMD_RESET_KEEP_HOLDOVER, 1},
        {true, ZV_CLOCK_REC_CMD_RESET, 1},
        {false, ZV_CLOCK_REC_CMD_RESET_KEEP_HOLDOVER, 1},
        {false, ZV_CLOCK_REC_CMD_RESET, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.forced_before) + " command " + std::to_string(c.command));
        // Called only when the state differs, because forcing or ending holdover twice in a row is
        // an error.
        if (forced() != (c.forced_before ? 1u : 0u)) {
            ASSERT_EQ(ZV_OK, ZV_CesopClockRecHoldoverForce(h, c.forced_before ? 0 : 1));
        }
        zvl_be_store32(table(4) + 48, 0xABCD); /* a firmware word the reset clears */
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_OK, ZV_CesopClockRecCommand(h, c.command));
            // The command also uses holdover internally. If it ran into "already set" on the way,
            // that must not surface as a raised error, even with ZV_OK returned.
            EXPECT_TRUE(errors.empty()) << errors.last().function;
        }
        EXPECT_EQ(0u, zvl_be_load32(table(4) + 48)) << "the table was reset";
        EXPECT_EQ(c.forced_after, forced());
        EXPECT_EQ(1u, ZVI_TransPwe3ChannelClockRecIsEnabled(ZVI_TransPwe3Record(tx_))) << "restarted";
    }
}

TEST_F(ClockRecControl, LrmBitsAndLastCas)
{
    ZVI_pwe3_channel_view v{};
    ASSERT_EQ(ZV_OK, ZVI_CesopPwe3Channel()->view(tx_, &v));
    // The bits are read from byte 30 of the channel's QAT entry. Writing the byte directly stands
    // in for the hardware that would report them.
    const uintptr_t qat = ZVI_RegistryIwCesopQatGet(0, &v);
    ASSERT_NE(0u, qat);
    zvl_be_store8(qat + 30, 0x5);
    EXPECT_EQ(0x5u, ZV_CesopLrmBitsGet(tx_));
    const ZV_handle rx = rx_channel(5);
    // A receive channel has no such bits. The function returns the bits themselves and no status,
    // so 255 serves as its error value.
    EXPECT_EQ(255u, ZV_CesopLrmBitsGet(rx));
    zdrv_test::ErrorCapture quiet;
    const ZV_handle h = agg(tx_, adaptive(1));
    // The second argument is a good aggregation with clock recovery, and the call is still refused
    // for its handles.
    EXPECT_EQ(cr_code(ZV_ERR_HANDLE), ZV_CesopSendLastCas(tx_, h));
}

/* ---- events --------------------------------------------------------------------------------------------- */


TEST(ClockRecEvents, AnInterfaceEventNamesItsInterface)
{
    cr_calls.clear();
    // The driver's callback type differs from this three-argument function, hence the cast.
    const auto cb = reinterpret_cast<ZV_callback>(&cr_callback);
    /* no CESoP on the chip: the callback hears that first */
    EXPECT_EQ(1u, ZVI_ClockRecDispatchEvent(0, 0x38008000u, 0x00050000u, cb));
    ASSERT_EQ(2u, cr_calls.size());
    EXPECT_EQ(0xFFFFFFFFu, cr_calls[0][0]);
    EXPECT_EQ(5u, cr_calls[1][0]);
    EXPECT_EQ(0x38008000u, cr_calls[1][1]);
    cr_calls.clear();
    EXPECT_EQ(1u, ZVI_ClockRecDispatchEvent(0, 0x38000000u, 0x00050000u, cb));
    EXPECT_EQ(0xFFFFFFFFu, cr_calls.back()[0]); /* bit 15 clear: no interface */
    // With nobody to tell, the result is 0x8000 and no longer 1, so a caller can distinguish an
    // unheard event from a delivered one.
    EXPECT_EQ(0x8000u, ZVI_ClockRecDispatchEvent(0, 0x38008000u, 0x00050000u, nullptr));
}

TEST_F(ClockRecControl, CesopEventsReachTheAggregationTheChannelOrTheStatusCallback)
{
    cr_calls.clear();
    cr_status.clear();
    const ZV_handle h = agg(tx_, adaptive(1));
    ASSERT_FALSE(ZV_ERROR_P(h));
    // The first callback takes the CESoP events, the third the status events. Checking the size of
    // both lists after each dispatch shows that an event reaches one of them and not both.
    const ZVI_event_roles roles{&cr_callback, nullptr, &cr_status_callback};
    /* an aggregation event names the aggregation's entry */
    EXPECT_EQ(1u, ZVI_CesopDispatchEvent(0, 0x34000040u, zvi::handle_index(h) << 16, 46, &roles));
    ASSERT_EQ(1u, cr_calls.size());
    EXPECT_EQ(0x12u, cr_calls[0][0]); /* the aggregation's tag */
    /* a channel event of TDM port 5 (serials 46 and 47) names the transmit channel on its TSAT */
    EXPECT_EQ(1u, ZVI_CesopDispatchEvent(0, 0x34000008u, ZV_U32{channel(tx2_).tsat} << 16, 47, &roles));
    ASSERT_EQ(2u, cr_calls.size());
    EXPECT_EQ(8u, cr_calls[1][0]); /* the tag the channel was created with */
    /* a TSAT past the device's map: the failed lookup ends the routing with its error, no callback */
    const ZV_U32 ended = ZVI_CesopDispatchEvent(0, 0x34000010u, 0xFFFF0000u, 46, &roles);
    EXPECT_TRUE(ZV_ERROR_P(ended)) << std::hex << ended;
    EXPECT_EQ(2u, cr_calls.size());
    EXPECT_TRUE(cr_status.empty());
    /* an event that is neither an aggregation's nor a channel's goes to the status callback */
    EXPECT_EQ(1u, ZVI_CesopDispatchEvent(0, 0x34000001u, 0, 46, &roles));
    EXPECT_EQ(2u, cr_calls.size());
    ASSERT_EQ(1u, cr_status.size());
    // No aggregation or channel is behind this event, so the callback gets all ones in place of a
    // tag.
    EXPECT_EQ(0xFFFFFFFFu, cr_status[0][0]);
}

} // namespace
