// Reassembly time-outs and turnaround on the ATM device of TDM line 5: the
// two set-ups and what the commit makes of them (timer, calendar memory),
// the devices' lists of host-scanned channels and the host scan; the
// turnaround table, its per-channel and chip-wide modes.
#include <cstring>
#include <string>

#include "atm/atm_channel_fixture.h"
#include "core/features/zvi_dps_global.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "support/error_capture.h"
#include "zdrv_atm_core.h"

namespace {

// Null until a set-up has succeeded, so tests use this both to see that a record was installed and
// to read or change its fields. It reads the pointer afresh at each call, because a test may clear
// it or a set-up may replace it.
ZVI_ras_timeout *record() { return static_cast<ZVI_ras_timeout *>(zvi::find<zvi::slot::Atm>(0)->timeout); }

// Finds the granted timer by its request name and follows the request's index into the entry
// table, since a request's position need not equal the number of the timer it was given. Returns
// null without a registry or a granted request. The caller's brg is written just on success, so
// preset it before the call.
const ZVI_tgu_entry *timer(ZV_U32 *brg = nullptr)
{
    const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    for (ZV_U32 r = 0; tgu && r < tgu->request_count; r++)
        if (std::string(tgu->request[r].name) == "ras_timeout" && tgu->request[r].granted) {
            if (brg)
                *brg = tgu->request[r].brg;
            return &tgu->entry[tgu->request[r].tgu];
        }
    return nullptr;
}

class AtmTimeoutTest : public AtmChannelTest {
protected:
    static ZV_handle device() { return device_handle(); }
    static ZVI_atm_device &device_record()
    {
        return *zvi::device_record<ZVI_atm_device>(
            zvi::ChipContext::of(0).find<zvi::slot::Device>(zvi::handle_index(device_handle())));
    }
    /* An enabled AAL5 receive channel with reassembly time-stamps. */
    ZV_handle stamped(ZV_U16 vci)
    {
        ZV_ch_aal5 &c = aal5(0, vci);
        c.ras_timestamp = 1;
        const ZV_handle ch = create(0, ZV_CHANNEL_AAL5, &c);
        // The enable runs only on a valid handle. A failed create comes back to the caller as an
        // error handle, so callers that depend on the channel check it themselves.
        if (!ZV_ERROR_P(ch)) {
            EXPECT_EQ(ZV_OK, ZV_ChannelEnable(ch));
        }
        return ch;
    }
    // Plays the firmware's part by writing the channel's arrival stamp. Stamps are big-endian
    // 32-bit words indexed by the channel's handle index, so index 3 lies at byte offset 12.
    static void stamp(ZV_handle ch, ZV_U32 v)
    {
        zvl_be_store32(atm()->timestamps.host + 4u * zvi::handle_index(ch), v);
    }
    /* The firmware is (or is not) in the middle of a frame of the channel. */
    static void frame_in_progress(ZV_handle ch, bool yes)
    {
        // Bit 31 of the RCPT word at offset 8 is inverted: clear means a frame is in progress, set
        // means the channel is between frames. The other 31 bits are written back as read, because
        // the same word also holds the time-out and time-stamp bits that other tests check.
        const uintptr_t w = rcpt(ch) + 8;
        zvl_be_store32(w, yes ? zvl_be_load32(w) & 0x7FFFFFFFu : zvl_be_load32(w) | 0x80000000u);
    }
    // Follows the links from the device's head through each channel's rto_next until handle 0. The
    // limit of 16 ends the walk if a broken link makes the list circular, so a test that lists
    // more channels than that has to raise it.
    std::vector<ZV_handle> listed()
    {
        std::vector<ZV_handle> v;
        for (ZV_handle h = device_record().head.rto_first; h && v.size() < 16; h = ctx(h).rto_next)
            v.push_back(h);
        return v;
    }
};

// With the 100 MHz clock a microsecond is 100 ticks, so 2000 and 5000 become 200000 and 500000.
// The period is a percentage of the shorter non-zero threshold: deviation 20 gives 20% of 500000 =
// 100000, and deviation 0 acts as 10%, so 200000 gives 20000. That period takes 1000 channels but
// not 1001, which is 20 ticks a channel. A threshold of 30000000 would be 3000000000 ticks, which
// fits 32 bits but not 31.
TEST_F(AtmTimeoutTest, TimerScanSetUp)
{
    struct Case {
        const char *what;
        ZV_U32 t1, t2;
        ZV_U16 port, deviation, rx_channels;
        ZV_U32 code, first, second, period;
    } const cases[] = {
        {"the shorter threshold decides", 2000, 5000, 5, 0, 1000, 0, 500000, 200000, 20000},
        {"one channel more than the period covers", 2000, 5000, 5, 0, 1001, ZV_ERR_RAS_SCAN_DEVIATION_EXCEEDS_MAXIMUM, 0, 0, 0},
        {"no thresholds", 0, 0, 5, 0, 8, ZV_ERR_RAS_SCAN_DEVIATION_EXCEEDS_MAXIMUM, 0, 0, 0},
        {"only the first threshold", 5000, 0, 5, 20, 8, 0, 0, 500000, 100000},
        {"a threshold above 31 bits", 30000000, 0, 5, 0, 8, ZV_ERR_RAS_SCAN_DEVIATION_EXCEEDS_MAXIMUM, 0, 0, 0},
        {"a port without receive channels", 2000, 5000, 6, 0, 0, ZV_ERR_PORT, 0, 0, 0},
        {"port 2 has no timer base", 2000, 5000, 2, 0, 8, ZV_ERR_PORT, 0, 0, 0},
        {"port 20", 2000, 5000, 20, 0, 8, ZV_ERR_PORT, 0, 0, 0},
    };
    ASSERT_TRUE(up(&config_));
    ts_clock(100000000u);
    for (const Case &c : cases) {
        // The set-up reads the port's receive channel count, so the limit has to be in place
        // before the call. A count of 0 makes it refuse the port.
        limits()[c.port].word[ZVI_LIMIT_ATM_RX] = c.rx_channels;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.code ? err(c.code) : ZV_status{ZV_OK}, ZV_TguRasTimeoutInitTimeout(0, c.t1, c.t2, c.port, c.deviation))
            << c.what;
        ZVI_ras_timeout *r = record();
        // This check relies on each passing case dropping its record at the end of the loop body.
        // Otherwise the record of an earlier case would still be there and a refused set-up would
        // look as if it had installed one.
        if (c.code) {
            EXPECT_EQ(nullptr, r) << c.what << ": a failed set-up installs nothing";
            continue;
        }
        ASSERT_NE(nullptr, r) << c.what;
        // The block holds the thresholds in reverse order of the arguments: the second comes
        // first, the first at offset 4. With 5000 and 0 the block therefore reads 0, then 500000.
        EXPECT_EQ(c.first, zvl_be_load32(r->block_host)) << c.what;
        EXPECT_EQ(c.second, zvl_be_load32(r->block_host + 4)) << c.what;
        EXPECT_EQ(c.period, r->scan_period) << c.what;
        EXPECT_EQ(1u, r->port_enable[c.port]) << c.what;
        EXPECT_EQ(1u, ZVI_TguRasTimeoutIsEnabled(0)) << c.what;
        zvi::find<zvi::slot::Atm>(0)->timeout = nullptr; /* the next case starts without one */
    }
}

// No commit is made here, so the checks concern the record alone. Enabling a port needs an
// existing record. In timer mode the record is tied to the port of its set-up, and repeating that
// port is harmless.
TEST_F(AtmTimeoutTest, OnePortForTheTimerAnyPortsForTheCalendar)
{
    ASSERT_TRUE(up(&config_));
    ts_clock(100000000u);
    limits()[5].word[ZVI_LIMIT_ATM_RX] = 8;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_GLOBAL_UNINITIALIZED), ZVI_TguRasTimeoutPortEnable(0, 5)) << "no record yet";
    ASSERT_EQ(ZV_OK, ZV_TguRasTimeoutInitTimeout(0, 2000, 5000, 5, 0));
    EXPECT_EQ(ZV_OK, ZVI_TguRasTimeoutPortEnable(0, 5)) << "the same port again";
    EXPECT_EQ(err(ZV_ERR_PORT), ZVI_TguRasTimeoutPortEnable(0, 4)) << "a different serial";
    EXPECT_EQ(err(ZV_ERR_PORT), ZVI_TguRasTimeoutPortEnable(0, 39));
    // Switching the mode bit on the existing record changes the rule for the next call: port 4,
    // refused just above, is now added beside port 5 and does not replace it.
    atm()->modes |= ZVI_ATM_MODE_TIMEOUT_CALENDAR;
    EXPECT_EQ(ZV_OK, ZVI_TguRasTimeoutPortEnable(0, 4));
    EXPECT_EQ(1u, ZVI_RasTimeoutPortScanned(0, 4));
    EXPECT_EQ(1u, ZVI_RasTimeoutPortScanned(0, 5));
    EXPECT_EQ(0u, ZVI_RasTimeoutPortScanned(0, 6));
}

// The wheel has longest / granularity slots, raised to a power of two and to at least 512: 1000000
// / 1000 = 1000 becomes 1024, while 1000000 / 10000 = 100 becomes 512. The upper bound is 2^24
// slots, and a granularity of 0 is refused.
TEST_F(AtmTimeoutTest, CalendarWheelSizes)
{
    // The mode belongs to the configuration that up() applies, so it is chosen before the call.
    config_.timeout_mode = ZV_ATM_TIMEOUT_CALENDAR;
    ASSERT_TRUE(up(&config_));
    struct Case {
        const char *what;
        ZV_U32 longest, granularity, code, slots;
    } const cases[] = {
        {"1000 slots round up", 1000000, 1000, 0, 1024},
        {"100 slots take the least wheel", 1000000, 10000, 0, 512},
        {"a power of two stays", 2048000, 1000, 0, 2048},
        {"the largest wheel", 1u << 24, 1, 0, 1u << 24},
        {"one slot more than the largest wheel", (1u << 24) + 1, 1, ZV_ERR_RAS_TIMEOUT, 0},
        {"granularity 0", 1000, 0, ZV_ERR_RAS_TIMEOUT, 0},
    };
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        const ZVI_ras_timeout *before = record();
        // The size is kept as a number, because the record may be the same object after the call
        // and comparing it with itself would prove nothing. The pointer is null before the first
        // case, which therefore has to be one that succeeds.
        const ZV_U32 size_before = before ? before->wheel_size : 0;
        EXPECT_EQ(c.code ? err(c.code) : ZV_status{ZV_OK}, ZV_CalendarWheelTimeoutInit(0, 0, c.longest, c.granularity)) << c.what;
        ASSERT_NE(nullptr, record()) << c.what;
        // A refused set-up must leave the existing wheel alone. Both refused cases follow the
        // largest wheel, so they expect 1 << 24 slots to remain.
        EXPECT_EQ(c.code ? size_before : c.slots, record()->wheel_size) << c.what;
        if (!c.code) {
            EXPECT_EQ(c.granularity, record()->granularity) << c.what;
        }
    }
    /* ports 0 and 4 on one wheel */
    ASSERT_EQ(ZV_OK, ZV_CalendarWheelTimeoutInit(0, 4, 1000000, 1000));
    EXPECT_EQ(1u, record()->port_enable[0]);
    EXPECT_EQ(1u, record()->port_enable[4]);
    /* port 3 too: port 0, enabled before it, gives the timer its base */
    ASSERT_EQ(ZV_OK, ZV_CalendarWheelTimeoutInit(0, 3, 1000000, 1000));
    EXPECT_EQ(1u, record()->port_enable[3]);
}

// Follows a timer set-up made before the commit to the hardware records the commit fills: the
// timer entry, its baud-rate generator and the parameter block in memory.
TEST_F(AtmTimeoutTest, TheCommitStartsTheTimerOfTheScannedPort)
{
    Setup s;
    s.before_commit = [] {
        // The clock is set first because the set-up converts its microsecond thresholds with it.
        ts_clock(100000000u);
        return ZV_TguRasTimeoutInitTimeout(0, 2000, 5000, kPort, 0);
    };
    ASSERT_TRUE(ready(s));
    ZV_U32 brg = 0;
    const ZVI_tgu_entry *t = timer(&brg);
    ASSERT_NE(nullptr, t);
    const ZVI_ras_timeout *r = record();
    /* the timer's parameters 1 and 2, in the order of the timer record */
    EXPECT_EQ(r->block_bus, t->serial_id);
    EXPECT_EQ(8u << 19, t->word1) << "a TDM port's thread-arbiter base";
    EXPECT_EQ(18u, t->owner);
    // The divisor is the scan period with bit 31 set beside it. The shorter threshold of 2000 is
    // 200000 ticks, and a tenth of that is 20000, so the register reads 0x80004E20.
    EXPECT_EQ(20000u | 0x80000000u, zvi::find<zvi::slot::Brg>(0)[brg].divisor);
    // The block holds the last index and not the count: 7 stands for channels 0 to 7.
    EXPECT_EQ(7u, zvl_be_load32(r->block_host + 8)) << "the port's last receive channel";

    /* the port is scanned: its AAL5 entries carry the firmware's time-out bit on the timer */
    atm()->modes |= ZVI_ATM_MODE_TIMEOUT_TIMER;
    // The create works out the time-out bit from the ATM mode and the record's scanned ports, so
    // the mode bit goes in before it. For AAL5 the bit is 17; AAL0 channels use bit 16 of the same
    // word.
    const ZV_handle ch = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(ch));
    EXPECT_EQ(1u << 17, zvl_be_load32(rcpt(ch) + 8) & (1u << 17));
}

// The calendar's block differs from the timer's: it names the wheel by bus address and gives the
// last slot index, 1024 - 1 = 1023, while the words at offsets 0 and 12 start at zero.
TEST_F(AtmTimeoutTest, CalendarCommit)
{
    Setup s;
    s.timeout_mode = ZV_ATM_TIMEOUT_CALENDAR;
    s.before_commit = [] { return ZV_CalendarWheelTimeoutInit(0, kPort, 1000000, 1000); };
    ASSERT_TRUE(ready(s));
    const ZVI_ras_timeout *r = record();
    ASSERT_NE(nullptr, r);
    // The loads below read through this address, so the test stops here if the commit has
    // allocated no block.
    ASSERT_NE(0u, r->block_host);
    EXPECT_EQ(0u, zvl_be_load32(r->block_host));
    EXPECT_EQ(r->wheel_bus, zvl_be_load32(r->block_host + 4));
    EXPECT_EQ(1023u, zvl_be_load32(r->block_host + 8));
    EXPECT_EQ(0u, zvl_be_load32(r->block_host + 12));
    // The bus addresses must keep their alignment, 32 bytes for the block and 64 for the array, so
    // a change of the allocation has to preserve both.
    EXPECT_EQ(0u, r->block_bus % 32);
    EXPECT_NE(0u, r->array_bus);
    EXPECT_EQ(0u, r->array_bus % 64);
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    for (ZV_U32 k : {258u, 259u})
        EXPECT_NE((k << 16) | 0xF0000005u, ta->base_shadow[k]) << k << " published";
    const ZVI_tgu_entry *t = timer();
    ASSERT_NE(nullptr, t);
    // Parameter 1 depends on the mode: the timer scan puts the block's bus address in this field,
    // the calendar its slot period.
    EXPECT_EQ(r->scan_period, t->serial_id) << "the calendar's timer carries the slot period as parameter 1";
    EXPECT_NE(0u, r->scan_period);
}

// A time-out becomes a slot count by rounding up to the 1000 microsecond granularity: 2001 gives 3
// slots. Fewer than 3 are refused, and so are more than the wheel holds. The bound is the rounded
// wheel of 1024, not the 1000 slots asked for, so 1024000 passes and 1024001, needing 1025, does
// not.
TEST_F(AtmTimeoutTest, CalendarCountOfAnAal0Channel)
{
    Setup s;
    s.timeout_mode = ZV_ATM_TIMEOUT_CALENDAR;
    s.before_commit = [] { return ZV_CalendarWheelTimeoutInit(0, kPort, 1000000, 1000); };
    ASSERT_TRUE(ready(s));
    struct Case {
        const char *what;
        ZV_U32 timeout, code, count;
    } const cases[] = {
        {"two slots are too few", 2000, ZV_ERR_RAS_TIMEOUT, 0},
        {"a part slot rounds up to three", 2001, 0, 3},
        {"three slots exactly", 3000, 0, 3},
        {"the whole wheel", 1024000, 0, 1024},
        {"more than the wheel", 1024001, ZV_ERR_RAS_TIMEOUT, 0},
    };
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        ZV_U32 n = 0;
        EXPECT_EQ(c.code ? err(c.code) : ZV_status{ZV_OK}, ZVI_RasTimeoutCalendarCount(0, c.timeout, &n)) << c.what;
        if (!c.code) {
            EXPECT_EQ(c.count, n) << c.what;
        }
    }
    zdrv_test::ErrorCapture errors;
    ZV_ch_aal0 &host = aal0(0, 40);
    // A time-out of 5000 is 5 slots and would fit the wheel, so the refusal comes from the kind of
    // channel and not from the length.
    host.cells_per_buffer = 4, host.ras_timeout_enable = 1, host.ras_timeout = 5000;
    EXPECT_EQ(err(ZV_ERR_RAS_TIMEOUT), create(0, ZV_CHANNEL_AAL0, &host)) << "only interworking channels";
}

// Channels join at the tail, in the order of their creation. The deletes then take out the middle,
// the tail and the sole remaining entry, which are the cases where different links or ends of the
// list have to be mended.
TEST_F(AtmTimeoutTest, ListsOfTheHostScan)
{
    Setup s;
    s.timeout_mode = ZV_ATM_TIMEOUT_HOST;
    ASSERT_TRUE(ready(s));
    const ZV_handle a = stamped(40), b = stamped(41), c = stamped(42);
    const ZV_handle plain = create(0, ZV_CHANNEL_AAL5, &aal5(0, 43));
    ASSERT_FALSE(ZV_ERROR_P(plain));
    EXPECT_EQ((std::vector<ZV_handle>{a, b, c}), listed());
    EXPECT_EQ(ZV_OK, ZVI_RasTimeoutListAdd(&device_record(), b));
    EXPECT_EQ((std::vector<ZV_handle>{a, b, c}), listed()) << "adding a listed channel changes nothing";
    EXPECT_EQ(ZV_OK, ZVI_RasTimeoutListRemove(plain)) << "not listed: ignored";
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(b));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(b));
    EXPECT_EQ((std::vector<ZV_handle>{a, c}), listed());
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(c));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(c));
    EXPECT_EQ((std::vector<ZV_handle>{a}), listed());
    EXPECT_EQ(a, device_record().head.rto_last) << "the tail moved back";
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(a));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(a));
    EXPECT_TRUE(listed().empty());
    // Both ends must be reset when the list empties. A stale tail would make the next add link to
    // a deleted channel.
    EXPECT_EQ(0u, device_record().head.rto_last);
    zdrv_test::ErrorCapture errors;
    // Scanning a device whose list is empty is an error and not a quiet success.
    EXPECT_EQ(err(ZV_ERR_RAS_NO_TIMESTAMP_ENABLE_CHANNELS), ZV_ScanReassemblyTimeout(device(), 5));
}

// The scan compares the stamp with the one it saw before. The first look at a frame arms the
// channel, an unchanged stamp at the next look reports the time-out and raises the count, and
// further looks stay quiet until the stamp changes.
TEST_F(AtmTimeoutTest, HostScanReportsAStalledFrameOnce)
{
    Setup s;
    s.timeout_mode = ZV_ATM_TIMEOUT_HOST;
    ASSERT_TRUE(ready(s));
    const ZV_handle ch = stamped(40), idle = stamped(41);
    ASSERT_FALSE(ZV_ERROR_P(ch));
    stamp(ch, 0x100);
    frame_in_progress(ch, true);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZV_ScanReassemblyTimeout(device(), 5)) << "first look: armed";
    EXPECT_EQ(err(ZV_ERR_RAS_TIMEOUT), ZV_ScanReassemblyTimeout(device(), 5)) << "stalled";
    EXPECT_EQ(ZV_OK, ZV_ScanReassemblyTimeout(device(), 5)) << "reported once";
    // The low 16 bits of the word count the time-outs, above them lie state flags such as armed
    // and reported. The third, quiet scan has left the count at 1.
    EXPECT_EQ(1u, ctx(ch).ras_timeout_word & ZVI_ATM_RAS_COUNT_MASK & 0xFFFFu);
    EXPECT_EQ(0u, ctx(idle).ras_timeout_word & 0xFFFFu) << "no frame in progress";
    stamp(ch, 0x101);
    // A channel handle scans that channel alone, and protocol 0 is accepted there, while a device
    // scan with 0 is refused. The new stamp clears the reported flag and arms the channel in the
    // same pass, which is why the very next scan can report again.
    EXPECT_EQ(ZV_OK, ZV_ScanReassemblyTimeout(ch, 0)) << "cells came";
    EXPECT_EQ(0u, ctx(ch).ras_timeout_word & ZVI_RAS_REPORTED);
    EXPECT_EQ(err(ZV_ERR_RAS_TIMEOUT), ZV_ScanReassemblyTimeout(ch, 0)) << "stalled again";
    EXPECT_EQ(2u, ctx(ch).ras_timeout_word & 0xFFFFu);

    /* a scan interval not yet passed checks nothing */
    device_record().head.rto_period = 5; /* milliseconds */
    const ZV_U32 before = ctx(idle).ras_timeout_word;
    // Clearing the idle channel's word makes a skipped scan visible: a scan that does check sets
    // the armed flag even with no frame in progress. The stalled channel has already been
    // reported, so it adds no error to these scans.
    ctx(idle).ras_timeout_word = 0;
    EXPECT_EQ(ZV_OK, ZV_ScanReassemblyTimeout(device(), 5));
    EXPECT_EQ(0u, ctx(idle).ras_timeout_word) << "not armed";
    // 6000 microseconds is just past the 5 ms period.
    chip.advance_us(6000);
    EXPECT_EQ(ZV_OK, ZV_ScanReassemblyTimeout(device(), 5));
    EXPECT_EQ(ZVI_RAS_ARMED, ctx(idle).ras_timeout_word) << "the interval has passed: checked";
    ctx(idle).ras_timeout_word = before;

    struct Refusal {
        const char *what;
        ZV_handle handle;
        ZV_U16 protocol;
        ZV_U32 code;
    } const refusals[] = {
        {"a device scan of AAL0", device(), 0, ZV_ERR_PROTOCOL},
        {"a port handle", port_handle(), 5, ZV_ERR_HANDLE},
        {"a channel never enabled", create(0, ZV_CHANNEL_AAL5, &aal5(0, 42)), 5, ZV_ERR_CH_NOT_ENABLED},
    };
    for (const Refusal &r : refusals)
        EXPECT_EQ(err(r.code), ZV_ScanReassemblyTimeout(r.handle, r.protocol)) << r.what;
    // Without receive time-stamps in the ATM mode the scan is refused before the list matters,
    // although the device still has listed channels.
    atm()->modes &= ~ZVI_ATM_MODE_RX_TIMESTAMP;
    EXPECT_EQ(err(ZV_ERR_ATM_MODES_TIMESTAMP_DISABLE), ZV_ScanReassemblyTimeout(device(), 5));
}

/* A receive disable clears the channel's time stamp only for the firmware's
   timer (ATM mode bit 8); the host scan keeps it. A refused disable (its
   device disabled) leaves it. */
TEST_F(AtmTimeoutTest, DisableClearsTheTimeStampOfTheFirmwaresTimerOnly)
{
    struct Case {
        const char *what;
        ZV_U8 mode;
        bool device_enabled;
        ZV_U32 code, stamp;
    } const cases[] = {
        {"host scan", ZV_ATM_TIMEOUT_HOST, true, ZV_OK, 0x55},
        {"firmware timer", ZV_ATM_TIMEOUT_TIMER, true, ZV_OK, 0},
        {"firmware timer, device disabled", ZV_ATM_TIMEOUT_TIMER, false, ZV_ERR_DEVICE_NOT_ENABLED, 0x55},
    };
    for (const Case &c : cases) {
        // The time-out mode is fixed at the commit, so each case needs a fresh chip. The framework
        // prepares the fixture once per test, hence the explicit pair of calls.
        TearDown();
        SetUp();
        Setup s;
        s.timeout_mode = c.mode;
        ASSERT_TRUE(ready(s)) << c.what;
        const ZV_handle ch = stamped(40);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << c.what;
        // The stamp is non-zero so that a clear can be told from a disable that leaves it alone.
        stamp(ch, 0x55);
        if (!c.device_enabled) {
            ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device(), 2)) << c.what;
        }
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.code ? err(c.code) : ZV_status{ZV_OK}, ZV_ChannelDisable(ch)) << c.what;
        EXPECT_EQ(c.stamp, zvl_be_load32(atm()->timestamps.host + 4u * zvi::handle_index(ch))) << c.what;
    }
}

/* The host scan's list holds the AAL5 channels with reassembly time-stamps
   that the firmware's timer does not watch; the modify of bit 14 moves a
   channel into and out of it. */
TEST_F(AtmTimeoutTest, TheHostListFollowsCreateAndModify)
{
    // Both modes run the same steps. The channels are not enabled here, so membership of the list
    // follows the create and the modify alone.
    for (const ZV_U8 mode : {ZV_ATM_TIMEOUT_HOST, ZV_ATM_TIMEOUT_TIMER}) {
        TearDown();
        SetUp();
        Setup s;
        s.timeout_mode = mode;
        ASSERT_TRUE(ready(s));
        const bool host = mode == ZV_ATM_TIMEOUT_HOST;
        // Turns an expected host list into the expectation for the current mode. Under the
        // firmware's timer it is empty at each step, even while RCPT bit 20 still follows the
        // time-stamp setting.
        const auto only = [host](std::vector<ZV_handle> v) { return host ? v : std::vector<ZV_handle>{}; };
        ZV_ch_aal5 &with = aal5(0, 40);
        with.ras_timestamp = 1;
        const ZV_handle a = create(0, ZV_CHANNEL_AAL5, &with);
        const ZV_handle b = create(0, ZV_CHANNEL_AAL5, &aal5(0, 41));
        ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b));
        EXPECT_EQ(only({a}), listed()) << +mode;

        ZV_ch_aal5 on = aal5(0, 41), off = aal5(0, 40);
        on.ras_timestamp = 1, off.ras_timestamp = 0;
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(b, 1u << 14, &on));
        EXPECT_EQ(1u << 20, zvl_be_load32(rcpt(b) + 8) & (1u << 20));
        EXPECT_EQ(only({a, b}), listed()) << +mode;
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(a, 1u << 14, &off));
        EXPECT_EQ(0u, zvl_be_load32(rcpt(a) + 8) & (1u << 20));
        EXPECT_EQ(only({b}), listed()) << +mode;
        // Turning the stamps off again asks for the removal of a channel that is no longer listed.
        // It must succeed and leave the other entry in place.
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(a, 1u << 14, &off)) << "off twice";
        EXPECT_EQ(only({b}), listed()) << +mode;
    }
}

/* With the firmware's timer (ATM mode bit 8) an AAL0 receive channel's RCPT
   word 8 bit 16 is set exactly while the time-out record scans its port; any
   modify recomputes it (its time stamp cleared first when it was set). */
TEST_F(AtmTimeoutTest, Aal0ModifyRecomputesTheFirmwaresTimeOutBit)
{
    Setup s;
    s.timeout_mode = ZV_ATM_TIMEOUT_TIMER;
    s.before_commit = [] {
        ts_clock(100000000u);
        return ZV_TguRasTimeoutInitTimeout(0, 2000, 5000, kPort, 0);
    };
    ASSERT_TRUE(ready(s));
    ZV_ch_aal0 &cfg = aal0(0, 40);
    const ZV_handle ch = create(0, ZV_CHANNEL_AAL0, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t word8 = rcpt(ch) + 8;
    ASSERT_EQ(1u << 16, zvl_be_load32(word8) & (1u << 16)) << "the port is scanned";

    cfg.interrupt = 1;
    stamp(ch, 0x55);
    // Mask bit 30 selects the interrupt mode, which has nothing to do with time-outs. The test
    // uses it to show that an unrelated modify also recomputes bit 16 and clears the stamp.
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u << 30, &cfg));
    EXPECT_EQ(1u << 16, zvl_be_load32(word8) & (1u << 16)) << "an interrupt-mode change keeps the time-outs";
    EXPECT_EQ(0u, zvl_be_load32(atm()->timestamps.host + 4u * zvi::handle_index(ch))) << "the timer starts afresh";

    record()->port_enable[kPort] = 0; /* the port no longer scanned */
    // The configuration is the same as in the modify before, so the change of bit 16 can come only
    // from the record's port_enable.
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u << 30, &cfg));
    EXPECT_EQ(0u, zvl_be_load32(word8) & (1u << 16));
    record()->port_enable[kPort] = 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u << 30, &cfg));
    EXPECT_EQ(1u << 16, zvl_be_load32(word8) & (1u << 16));
}

/* The delete takes the channel out of its time-out scan last: a delete the
   firmware's pending disable refuses leaves the time stamp the firmware
   keeps; the delete that passes clears it. */
TEST_F(AtmTimeoutTest, ARefusedDeleteKeepsTheChannelsTimeOut)
{
    Setup s;
    s.timeout_mode = ZV_ATM_TIMEOUT_TIMER;
    s.before_commit = [] {
        ts_clock(100000000u);
        return ZV_TguRasTimeoutInitTimeout(0, 2000, 5000, kPort, 0);
    };
    ASSERT_TRUE(ready(s));
    const ZV_handle ch = create(0, ZV_CHANNEL_AAL0, &aal0(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ASSERT_EQ(1u << 16, zvl_be_load32(rcpt(ch) + 8) & (1u << 16));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    // The firmware's answer is held back for 100000 microseconds. The disable still returns
    // success, and the channel stays pending until the answer arrives.
    firmware().rx_disable().answer_after(100000);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    // Stored after the disable, because in timer mode the disable itself clears the stamp and
    // would wipe an earlier value.
    stamp(ch, 0x55); /* the firmware still reassembles */
    {
        // The capture covers just the refused delete; the second delete, after the firmware has
        // answered, runs outside it.
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelDelete(ch));
    }
    EXPECT_EQ(0x55u, zvl_be_load32(atm()->timestamps.host + 4u * zvi::handle_index(ch)));
    chip.advance_us(100000);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(0u, zvl_be_load32(atm()->timestamps.host + 4u * zvi::handle_index(ch)));
}

/* ---- turnaround ---- */

class AtmTurnaroundTest : public AtmTimeoutTest {
protected:
    ::testing::AssertionResult ready_with(bool feature, ZV_U32 type = ZV_FEATURE_ATM_TURNAROUND_0)
    {
        Setup s;
        // The feature has to be initialized before the commit, so it goes into the hook. The type
        // is captured by value and picks the per-channel or the chip-wide mode.
        if (feature)
            s.before_commit = [type] { return ZV_FeatureInit(0, type, nullptr); };
        return ready(s);
    }
    // Each channel has two 32-bit words, 8 bytes in all: flags and target channel first, then the
    // cell header.
    static uintptr_t entry(ZV_handle ch) { return atm()->turnaround_host + 8u * zvi::handle_index(ch); }
    static ZV_U32 global_word() { return zvl_be_load32(zvi::find<zvi::slot::DpsGlobal>(0)->block + 8); }
};

// An unused entry reads 0x0000FFFF and 0. An enable puts the request's flags in the upper half of
// the first word and the index of the device's turnaround channel in the lower half, so flags 3
// with channel 0x04000009 give 0x00030009. VPI 5 and VCI 100 make the header 0x00500640.
TEST_F(AtmTurnaroundTest, EntriesFollowTheRequests)
{
    ASSERT_TRUE(ready_with(true));
    EXPECT_EQ(ZVI_ATM_MODE_TURNAROUND, atm()->modes & (ZVI_ATM_MODE_TURNAROUND | ZVI_ATM_MODE_TURNAROUND_GLOBAL));
    ASSERT_NE(0u, atm()->turnaround_table);
    EXPECT_EQ(atm()->turnaround_table, global_word()) << "handed to the firmware";
    for (ZV_U32 i = 0; i < atm()->turnaround_entries; i++) {
        EXPECT_EQ(0x0000FFFFu, zvl_be_load32(atm()->turnaround_host + 8u * i)) << i;
        EXPECT_EQ(0u, zvl_be_load32(atm()->turnaround_host + 8u * i + 4)) << i;
    }
    const ZV_handle vc = create(0, ZV_CHANNEL_AAL5, &aal5(0, 100));
    const ZV_handle vp = create(0, ZV_CHANNEL_AAL5, &aal5(0, 101));
    ASSERT_FALSE(ZV_ERROR_P(vc));
    ASSERT_FALSE(ZV_ERROR_P(vp));
    ctx(vp).vci = ZV_ATM_VCI_VP_LEVEL; /* as a VP channel of a device with VP lookup holds it */
    zdrv_test::ErrorCapture errors;
    ZV_atm_turnaround req{0x0003, 5, 100};
    EXPECT_EQ(err(ZV_ERR_NO_ATM_TURNAROUND_CHANNEL), ZV_AtmTurnaroundEnable(vc, &req));
    device_record().turnaround_channel = 0x04000009u;

    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundEnable(vc, &req));
    EXPECT_EQ(0x00030009u, zvl_be_load32(entry(vc)));
    EXPECT_EQ(5u << 20 | 100u << 4, zvl_be_load32(entry(vc) + 4));
    // Flags accumulate and are taken away one by one: 3 | 4 = 7, then 7 without 1 leaves 6. The 9,
    // 9 in the disable request is ignored, and the header stays as enabled.
    ZV_atm_turnaround more{0x0004, 5, 100}, less{0x0001, 9, 9};
    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundEnable(vc, &more));
    EXPECT_EQ(0x0007u, zvl_be_load32(entry(vc)) >> 16);
    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundDisable(vc, &less));
    EXPECT_EQ(0x0006u, zvl_be_load32(entry(vc)) >> 16);
    EXPECT_EQ(5u << 20 | 100u << 4, zvl_be_load32(entry(vc) + 4)) << "a disable keeps the header";

    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundEnable(vp, &req));
    // A VP-level channel gets 0x8000 on top of the requested flags and a header without the VCI,
    // so the 100 in the request has no effect.
    EXPECT_EQ(0x8003u, zvl_be_load32(entry(vp)) >> 16);
    EXPECT_EQ(0x00500000u, zvl_be_load32(entry(vp) + 4));

    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_AtmTurnaroundEnable(device(), &req));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(vc));
    // The delete restores the unused pattern, so a later channel with the same index does not
    // inherit old turnaround flags.
    EXPECT_EQ(0x0000FFFFu, zvl_be_load32(entry(vc)));
    EXPECT_EQ(0u, zvl_be_load32(entry(vc) + 4));
}

TEST_F(AtmTurnaroundTest, GlobalStopBit)
{
    ASSERT_TRUE(ready_with(true, ZV_FEATURE_ATM_TURNAROUND_1));
    EXPECT_EQ(ZVI_ATM_MODE_TURNAROUND | ZVI_ATM_MODE_TURNAROUND_GLOBAL,
              atm()->modes & (ZVI_ATM_MODE_TURNAROUND | ZVI_ATM_MODE_TURNAROUND_GLOBAL));
    const ZV_U32 table = atm()->turnaround_table;
    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundGlobalDisable(0));
    // Bit 0 of the global word is the stop bit and shares the word with the table address, which
    // therefore must have that bit clear. Enabling again restores the plain address.
    EXPECT_EQ(table | 1u, global_word());
    ASSERT_EQ(ZV_OK, ZV_AtmTurnaroundGlobalEnable(0));
    EXPECT_EQ(table, global_word());
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_AtmTurnaroundGlobalEnable(3u << 18));
}

TEST_F(AtmTurnaroundTest, WithoutTheFeatureNothingExists)
{
    ASSERT_TRUE(ready_with(false));
    EXPECT_EQ(0u, atm()->turnaround_table);
    const ZV_handle vc = create(0, ZV_CHANNEL_AAL5, &aal5(0, 100));
    ASSERT_FALSE(ZV_ERROR_P(vc));
    // A turnaround channel is set so that the refusals below can come only from the missing
    // feature and not from a device without such a channel.
    device_record().turnaround_channel = 9;
    ZV_atm_turnaround req{1, 0, 0};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_AtmTurnaroundEnable(vc, &req));
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_AtmTurnaroundDisable(vc, &req));
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_AtmTurnaroundGlobalEnable(0));
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_AtmTurnaroundGlobalDisable(0));
}

} // namespace
