// One entry -> at most one callback: the class table by flags and path, the
// tags of the channels an event names, the bounds on the numbers an entry
// carries, the transmit-completion counts, and the module handlers.
#define ZVI_SOURCE "../tests/events/test_event_dispatch"
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "dispatch_fixture.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"

namespace {

constexpr ZV_U32 w0(ZV_U32 cls, ZV_U32 s, ZV_U32 flags) { return 0x80000000u | cls << 24 | s << 16 | flags; }
constexpr ZV_U32 w1(ZV_U32 n, ZV_U32 k) { return n << 16 | k; }
constexpr ZV_U32 kIrq = ZVI_DISPATCH_INTERRUPT;
constexpr ZV_U32 kPoll = ZVI_DISPATCH_POLLED;
constexpr ZV_U32 kMinus1 = 0xFFFFFFFFu;

class Dispatch : public DispatchTest {};

/* What one dispatch is expected to call: nothing, or one three-word callback. */
struct Case {
    const char *what;
    ZV_U32 word0, word1, source;
    std::optional<Heard> call;
};

void run(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        heard().clear();
        heard4().clear();
        ZVI_IntDispatchEvent(0, c.word0, c.word1, c.source);
        EXPECT_TRUE(heard4().empty()) << c.what;
        if (!c.call) {
            EXPECT_TRUE(heard().empty()) << c.what << ": called type " << (heard().empty() ? 0 : heard()[0].type);
            continue;
        }
        ASSERT_EQ(1u, heard().size()) << c.what;
        const Heard &h = heard()[0];
        EXPECT_EQ(c.call->type, h.type) << c.what;
        EXPECT_EQ(c.call->who, h.who) << c.what;
        EXPECT_EQ(c.word0, h.event) << c.what;
        EXPECT_EQ(c.call->data, h.data) << c.what;
    }
}

Heard cb(ZV_U32 type, ZV_U32 who, ZV_U32 data) { return {type, who, 0, data}; }

TEST_F(Dispatch, ChipAndStatusClassesOnBothPaths)
{
    run({
        {"class 0 irq", w0(0, 0x12, 0x34), 0x77, kIrq, cb(3, 0, 0x77)},
        {"class 0 polled", w0(0, 0x12, 0x34), 0x77, kPoll, cb(10, 0, 0x77)},
        {"any source but 1 is polled", w0(0, 0, 0), 5, 7, cb(10, 0, 5)},
        {"class 1", w0(1, 3, 0xFFFF), 0x77, kIrq, cb(2, 0, 0)},
        {"class 2 polled", w0(2, 0, 1), 0x77, kPoll, cb(9, 0, 0)},
        {"class 5", w0(5, 0, 1), 0x77, kIrq, cb(2, 0, 0)},
        {"class 4 is consumed", w0(4, 0, 0xFFFF), 1, kIrq, std::nullopt},
        {"class 60 is consumed", w0(60, 0, 0xFFFF), 1, kIrq, std::nullopt},
        {"class 14 bit 14 irq", w0(14, 0, 0x4000), 9, kIrq, cb(28, 0, 9)},
        {"class 14 is never polled", w0(14, 0, 0x4000), 9, kPoll, std::nullopt},
        {"class 14 without bit 14", w0(14, 0, 0x8000), 9, kIrq, std::nullopt},
        {"class 25 bit 14", w0(25, 0, 0x4000), w1(1, 0), kIrq, cb(16, 0, 0)},
        {"class 25 no bit", w0(25, 0, 0x1000), w1(1, 0), kPoll, cb(9, 0, 0)},
    });
}

TEST_F(Dispatch, ChannelEventsTakeTheTagOfTheRecordTheyName)
{
    /* Packet events of the TDI port of serial 48: group 9 (records 4-7). */
    const ZV_U32 s = kTdiId;
    run({
        {"17 tx bit 13", w0(17, s, 0x2000), w1(1, 0), kIrq, cb(1, tx_tag(5), 0)},
        {"17 tx other", w0(17, s, 0x0040), w1(2, 0), kIrq, cb(2, tx_tag(6), 0)},
        {"17 rx bit 15", w0(17, s, 0x8000), w1(3, 0), kPoll, cb(7, rx_tag(7), 0)},
        {"17 rx other", w0(17, s, 0x0008), w1(0, 0), kIrq, cb(2, rx_tag(4), 0)},
        {"17 neither", w0(17, s, 0x0001), 0x1234, kIrq, cb(2, kMinus1, 0x1234)},
        {"18 tx", w0(18, s, 0x2000), w1(0, 0), kPoll, cb(8, tx_tag(4), 0)},
        {"23 rx bit 15", w0(23, s, 0x8000), w1(1, 0), kIrq, cb(0, rx_tag(5), 0)},
        {"23 rx status", w0(23, s, 0x0000), w1(1, 0), kIrq, cb(2, rx_tag(5), 0)},
        /* Group events: 32 on group 0, 33 on group 23. */
        {"32 tx", w0(32, 0, 0x2000), w1(3, 0), kIrq, cb(1, tx_tag(3), 0)},
        {"32 rx", w0(32, 0, 0x8000), w1(0, 0), kIrq, cb(0, rx_tag(0), 0)},
        {"32 rx status", w0(32, 0, 0x0001), w1(2, 0), kPoll, cb(9, rx_tag(2), 0)},
        {"33 tx", w0(33, 0, 0x2000), w1(1, 0), kIrq, cb(1, tx_tag(13), 0)},
        {"37 without bit 12 is 32", w0(37, 0, 0x2000), w1(1, 0), kIrq, cb(1, tx_tag(1), 0)},
        /* 34 passes word 1's low byte. */
        {"34 tx status by bit 2", w0(34, 0, 0x0004), w1(1, 0x3AB), kIrq, cb(2, tx_tag(1), 0xAB)},
        {"34 tx", w0(34, 0, 0x2000), w1(1, 0x3AB), kIrq, cb(1, tx_tag(1), 0xAB)},
        {"34 rx", w0(34, 0, 0x8000), w1(2, 0x3CD), kIrq, cb(0, rx_tag(2), 0xCD)},
        {"47 tx", w0(47, 0, 0x0200), w1(3, 0), kIrq, cb(2, tx_tag(3), 0)},
        {"47 rx", w0(47, 0, 0x8000), w1(3, 0), kIrq, cb(2, rx_tag(3), 0)},
        {"25 bit 15: group 0 rx", w0(25, 0, 0x8000), w1(2, 0), kIrq, cb(15, rx_tag(2), 0)},
    });
}

TEST_F(Dispatch, SerialRangesOfClasses24And3)
{
    /* Ethernet serials 9 (odd: Tx) and 12 (even: Rx): ports 20 and 22, group 10. */
    map_serial(10, 9);
    map_serial(11, 12);
    run({
        {"24 odd serial, bit 14", w0(24, 10, 0x4000), w1(2, 0), kIrq, cb(1, tx_tag(10), 0)},
        {"24 odd serial, status", w0(24, 10, 0x8000), w1(2, 0), kIrq, cb(2, tx_tag(10), 0)},
        {"24 even serial, bit 15", w0(24, 11, 0x8000), w1(3, 0), kPoll, cb(7, rx_tag(11), 0)},
        {"24 serial 48 is out of range", w0(24, kTdiId, 0x8000), 0x55, kIrq, cb(2, kMinus1, 0x55)},
        {"3 serial 9 is out of range", w0(3, 10, 0x0400), 0x66, kIrq, cb(2, kMinus1, 0x66)},
        /* In range, but no transparent module gives the channel. */
        {"3 without the module", w0(3, kTdiId, 0x0400), w1(1, 2), kIrq, std::nullopt},
    });
}

TEST_F(Dispatch, NumbersBeyondTheirTablesAreDroppedWithoutACall)
{
    const auto errors_before = raised().size();
    run({
        {"32 n at the group's limit", w0(32, 0, 0x2000), w1(4, 0), kIrq, std::nullopt},
        {"32 n far beyond", w0(32, 0, 0x8000), w1(0xFFFF, 0), kIrq, std::nullopt},
        {"33 n past group 23", w0(33, 0, 0x2000), w1(2, 0), kIrq, std::nullopt},
        {"17 n past group 9", w0(17, kTdiId, 0x2000), w1(4, 0), kIrq, std::nullopt},
        {"25 n past group 0", w0(25, 0, 0x8000), w1(9, 0), kIrq, std::nullopt},
        {"16 n past group 0", w0(16, 0, 0x8000), w1(4, 0), kIrq, std::nullopt},
        /* A serial without a port: the lookup fails and nothing is called. */
        {"17 unknown serial", w0(17, 200, 0x2000), w1(0, 0), kIrq, std::nullopt},
        {"24 unmapped serial", w0(24, 20, 0x8000), w1(0, 0), kIrq, std::nullopt},
    });
    EXPECT_LE(errors_before, raised().size()); /* the failed lookups report themselves, nothing else */
}

TEST_F(Dispatch, ModulesNotRunningGiveTheStatusCallbackMinusOne)
{
    run({
        {"27 multilink FR", w0(27, kTdiId, 0), 0x42, kIrq, cb(2, kMinus1, 0x42)},
        {"29 iTDM", w0(29, kTdiId, 0x8000), 0x42, kPoll, cb(9, kMinus1, 0x42)},
        {"52 CESoP", w0(52, kTdiId, 0), 0x42, kIrq, cb(2, kMinus1, 0x42)},
        {"41 EFM bonding", w0(41, 0, 0), 0x42, kIrq, cb(2, kMinus1, 0x42)},
        {"57 BFD", w0(57, 0, 0x4000), 0x42, kIrq, cb(2, kMinus1, 0x42)},
        {"57 without bit 14", w0(57, 0, 0), 0x42, kIrq, std::nullopt},
        {"48 OAM bit 12", w0(48, 0, 0x1000), 0x42, kIrq, cb(2, kMinus1, 0x42)},
        {"48 message queue", w0(48, 0, 0x0400), 0x42, kIrq, std::nullopt},
        {"48 bit 13 irq", w0(48, 0, 0x2000), 0x42, kIrq, cb(31, 0, 0x42)},
        {"48 bit 13 is interrupt only", w0(48, 0, 0x2000), 0x42, kPoll, std::nullopt},
        {"48 aggregation without a table", w0(48, 0, 0xA000), w1(1, 0), kIrq, std::nullopt},
        {"49 is never polled", w0(49, 0, 0), w1(1, 1), kPoll, std::nullopt},
        {"37 link without G.bond", w0(37, 2, 0x1000), w1(1, 0), kIrq, std::nullopt},
        {"22 bundle", w0(22, 0, 0), w1(1, 0), kIrq, std::nullopt},
        {"55 aggregation", w0(55, 0, 5), 1, kIrq, std::nullopt},
    });
}

/* Class 56 reaches the type-21 callback on every chip: without CESoP it first hears -1, then the
   interface of word 1's upper half when bit 15 names one. */
TEST_F(Dispatch, ClockRecoveryEventsNameTheirInterface)
{
    heard().clear();
    ZVI_IntDispatchEvent(0, w0(56, 0, 0x8000), w1(5, 0), kIrq);
    ASSERT_EQ(2u, heard().size());
    EXPECT_EQ(21u, heard()[0].type);
    EXPECT_EQ(kMinus1, heard()[0].who);
    EXPECT_EQ(5u, heard()[1].who);
    EXPECT_EQ(w0(56, 0, 0x8000), heard()[1].event);
    EXPECT_EQ(0u, heard()[1].data);
}

TEST_F(Dispatch, TransmitCompletionCountsDown)
{
    /* Class 16: Tx record 2 of group 0, count 2: the second event calls. */
    tx_slot(2).record.completions[0] = 2;
    const ZV_U32 e16 = w0(16, 0, 0x8000);
    dispatch(e16, w1(2, 0));
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(1u, tx_slot(2).record.completions[0]);
    dispatch(w0(16, 0, 0x4000), w1(2, 0)); /* without bit 15: not a completion */
    EXPECT_EQ(1u, tx_slot(2).record.completions[0]);
    dispatch(e16, w1(2, 0), kPoll);
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ(19u, heard()[0].type);
    EXPECT_EQ(tx_tag(2), heard()[0].who);
    EXPECT_EQ(e16, heard()[0].event);
    EXPECT_EQ(0u, heard()[0].data);
    /* At 0 the count stays 0 and every completion is reported. */
    dispatch(e16, w1(2, 0));
    EXPECT_EQ(0u, tx_slot(2).record.completions[0]);
    EXPECT_EQ(2u, heard().size());

    /* Class 21: the record of group 9 (serial 48) + n; the tag is that of the
       channel its handle names; the second count. */
    tx_slot(5).record.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 21, 0, 12);
    tx_slot(5).record.completions[1] = 1;
    heard().clear();
    dispatch(w0(21, kTdiId, 0x8000), w1(1, 0));
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ(tx_tag(12), heard()[0].who);
    EXPECT_EQ(0u, tx_slot(5).record.completions[1]);
    EXPECT_EQ(0u, tx_slot(5).record.completions[0]);
}

TEST_F(Dispatch, EachEventReadsTheTableAfresh)
{
    dispatch(w0(0, 0, 0), 1);
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, nullptr));
    dispatch(w0(0, 0, 0), 2); /* dropped silently */
    register_callback(ZVI_EVENT_TYPE_CLASS0_IRQ, hear<99>);
    dispatch(w0(0, 0, 0), 3);
    ASSERT_EQ(2u, heard().size());
    EXPECT_EQ(3u, heard()[0].type);
    EXPECT_EQ(99u, heard()[1].type);
    EXPECT_EQ(3u, heard()[1].data);
}

/* ---- module handlers and lookups ------------------------------------------------------- */

struct Module {
    static inline std::vector<ZV_U32> calls; /* what the handlers saw, flattened */
    static inline ZV_U32 answer = 1;
    static inline ZVI_event_roles roles{};

    static ZV_status trans_channel(ZV_U32, ZV_U32 port, ZV_U32 tx, ZV_U32 tsat, ZV_U32 n, ZV_U32 *index)
    {
        calls.insert(calls.end(), {port, tx, tsat, n});
        *index = 12 + tx; /* Rx 12 or Tx 13 */
        return ZV_OK;
    }
    static ZV_U32 serial_handler(ZV_U32, ZV_U32 word0, ZV_U32, ZV_U32 serial, const ZVI_event_roles *r)
    {
        calls.insert(calls.end(), {word0 >> 24 & 0x3F, serial});
        roles = *r;
        return answer;
    }
    static ZV_U32 oam(ZV_U32, ZV_U32 word0, ZV_U32, const ZVI_event_roles *, ZV_callback type)
    {
        calls.insert(calls.end(), {word0 & 0xFFFF, type == nullptr ? 0u : 1u});
        return answer;
    }
};

class DispatchModules : public DispatchTest {
protected:
    void SetUp() override
    {
        DispatchTest::SetUp();
        Module::calls.clear();
        Module::answer = 1;
        ops_ = zvi::module_record("events", [](ZVI_module_ops &m) {
            m.events.mfr_event = Module::serial_handler;
            m.events.itdm_event = Module::serial_handler;
            m.events.cesop_event = Module::serial_handler;
            m.events.iw_oam_event = Module::oam;
        });
        guard_.emplace(ZVI_MODULE_PWE3, &ops_);
        /* the transparent row's answer of a TSAT's channel, in its place */
        trans_ops_ = zvi::module_record("events (transparent)",
                                        [](ZVI_module_ops &m) { m.events.trans_event_channel = Module::trans_channel; });
        trans_guard_.emplace(ZVI_MODULE_TRANS, &trans_ops_);
    }
    void TearDown() override
    {
        trans_guard_.reset();
        guard_.reset();
        DispatchTest::TearDown();
    }
    ZVI_module_ops ops_{}, trans_ops_{};
    std::optional<zvi::ModuleOverride> guard_, trans_guard_;
};

TEST_F(DispatchModules, ObjectsOfModulesGiveTheirTags)
{
    /* Multilink PPP bundle 7, tagged by its device_info. */
    ZVI_mlppp_bundle bundle{};
    bundle.device_info = 0xB0000007u;
    const zvi::ChipContext c = zvi::ChipContext::of(0);
    c.entry(ZVI_RES_MLPPP_BUNDLE_FIRST + 7).object = &bundle;
    run({
        {"22 bundle irq", w0(22, 0, 0), w1(7, 0), kIrq, cb(13, 0xB0000007u, 0)},
        {"22 bundle polled", w0(22, 0, 0), w1(7, 0), kPoll, cb(14, 0xB0000007u, 0)},
        /* Class 3: receive TSAT (bit 16 clear) names Rx 12, transmit Tx 13. */
        {"3 rx indication", w0(3, kTdiId & ~1u, 0x0400), w1(5, 1), kIrq, cb(0, rx_tag(12), 1)},
        {"3 tx indication", w0(3, kTdiId | 1u, 0x0800), w1(5, 1), kIrq, cb(1, tx_tag(13), 1)},
        {"3 status bit 14", w0(3, kTdiId, 0x4000), w1(5, 1), kIrq, cb(2, 0, 0)},
        {"3 other", w0(3, kTdiId, 0x0001), w1(5, 1), kPoll, cb(9, rx_tag(12), 1)},
    });
    c.entry(ZVI_RES_MLPPP_BUNDLE_FIRST + 7).object = nullptr;
    /* The TSAT lookups: port 6, side, TSAT k, slot n. */
    EXPECT_EQ((std::vector<ZV_U32>{6, 0, 1, 5, 6, 1, 1, 5, 6, 0, 1, 5, 6, 0, 1, 5}), Module::calls);
}

TEST_F(DispatchModules, ClassFortyEightCombinesItsSteps)
{
    /* (Step 1, the tag of an aggregation or a bridging system, comes from the
       interworking modules: test_event_iw_tags.) */
    const ZV_U32 word0 = w0(48, 0, 0x1000 | 0x2000);
    dispatch(word0, w1(9, 1));
    EXPECT_TRUE(heard4().empty());
    /* Step 2, bit 12: the OAM handler with type 25's callback; step 3: type 31. */
    EXPECT_EQ((std::vector<ZV_U32>{0x3000, 1}), Module::calls);
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ(31u, heard()[0].type);

    /* A handler that answers 0 has no OAM record: the status callback. */
    Module::answer = 0;
    heard().clear();
    dispatch(w0(48, 0, 0x0800), 0x77);
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ(2u, heard()[0].type);
    EXPECT_EQ(kMinus1, heard()[0].who);
}

TEST_F(DispatchModules, SerialHandlersGetTheSerialAndTheCallbacksOfThePath)
{
    dispatch(w0(27, kTdiId, 0), 1, kPoll);
    EXPECT_EQ((std::vector<ZV_U32>{27, 48}), Module::calls);
    EXPECT_EQ(reinterpret_cast<ZVI_event_fn>(hear<7>), Module::roles.rx);
    EXPECT_EQ(reinterpret_cast<ZVI_event_fn>(hear<8>), Module::roles.tx);
    EXPECT_EQ(reinterpret_cast<ZVI_event_fn>(hear<9>), Module::roles.st);
    EXPECT_TRUE(heard().empty()); /* the handler calls what it needs */

    Module::calls.clear();
    dispatch(w0(52, kTdiId, 0), 1, kIrq);
    EXPECT_EQ(reinterpret_cast<ZVI_event_fn>(hear<0>), Module::roles.rx);

    /* Not running on the chip (answer 0): the status callback with -1. */
    Module::answer = 0;
    dispatch(w0(29, kTdiId, 0), 0x31, kIrq);
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ(kMinus1, heard()[0].who);
    EXPECT_EQ(0x31u, heard()[0].data);

    /* A serial that does not exist ends the dispatch. */
    heard().clear();
    Module::calls.clear();
    dispatch(w0(27, 200, 0), 1, kIrq);
    EXPECT_TRUE(Module::calls.empty());
    EXPECT_TRUE(heard().empty());
}

/* Optional-module records: G.bond's link tags and EFM bonding's handler. */
struct Bonding {
    static inline std::vector<ZV_U32> seen;
    static ZV_U32 link_tag(ZV_U32, ZV_U32 n, ZV_U32 link, ZV_U32 *tag)
    {
        seen.insert(seen.end(), {n, link});
        *tag = 0x6B00 + link;
        return link < 4 ? 1 : 0;
    }
    static void efm(ZV_U32, ZV_U32, ZV_U32, ZV_U32 serial, ZV_callback tx, ZV_callback rx, ZV_callback st)
    {
        seen.insert(seen.end(), {serial, tx != nullptr, rx != nullptr, st != nullptr});
    }
};

TEST_F(Dispatch, BondingRecordsOfTheChip)
{
    ZVI_gbond_ops gbond{};
    gbond.link_tag = Bonding::link_tag;
    ZVI_efm_bonding_ops efm{};
    efm.dispatch_event = Bonding::efm;
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Gbond>(ZVI_SITE, 0, &gbond));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::EfmBonding>(ZVI_SITE, 0, &efm));
    Bonding::seen.clear();
    run({
        {"37 link found", w0(37, 6, 0x1000), w1(2, 0x10), kIrq, cb(1, 0x6B03, w1(2, 0x10))},
        {"37 no such link", w0(37, 8, 0x1000), w1(2, 0x10), kIrq, std::nullopt},
    });
    dispatch(w0(41, kTdiId, 0), 1);
    EXPECT_EQ((std::vector<ZV_U32>{2, 3, 2, 4, 48, 1, 1, 1}), Bonding::seen);
    EXPECT_TRUE(heard().empty());
    (void)zvi::install<zvi::slot::Gbond>(ZVI_SITE, 0, nullptr);
    (void)zvi::install<zvi::slot::EfmBonding>(ZVI_SITE, 0, nullptr);
}

} // namespace
