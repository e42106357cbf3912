// One entry -> at most one callback: the class table by flags and path, the
// tags of the channels an event names, the bounds on the numbers an entry
// carries, the transmit-completion counts, and the module handlers (a real
// multilink Frame Relay link, a real transparent device's channels).
#define ZVI_SOURCE "../tests/events/test_event_dispatch"
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/system/zvi_modules.h"
#include "dispatch_fixture.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
#include "packet_efm/efm_fixture.h"
#include "packet_mfr/mfr_fixture.h"
#include "tdm_trans/trans_fixture.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_gbond.h"
#include "zdrv_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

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
        /* In range, but the port has no transparent device to give the channel. */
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

/* A dispatch calls the callbacks the table held when it began: one changed
   by a callback of the dispatch takes effect from the next event. A
   class-48 event whose step-2 status callback clears type 31 still reaches
   type 31 at step 3; the next such event does not. */
TEST_F(Dispatch, ACallbackClearedDuringADispatchIsClearedFromTheNextEvent)
{
    ZVI_event_callback clear_b31 = [](ZV_U32 who, ZV_U32 event, ZV_U32 data) {
        hear<2>(who, event, data);
        EXPECT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_B31_IRQ, nullptr));
    };
    register_callback(ZVI_EVENT_TYPE_STATUS_IRQ, clear_b31);
    const ZV_U32 word0 = w0(48, 0, 0x1000 | 0x2000);
    dispatch(word0, w1(9, 1));
    ASSERT_EQ(2u, heard().size());
    EXPECT_EQ(2u, heard()[0].type);
    EXPECT_EQ(31u, heard()[1].type) << "type 31 as the table held it when the dispatch began";
    heard().clear();
    dispatch(word0, w1(9, 1));
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ(2u, heard()[0].type);
}

/* ---- module handlers and lookups ------------------------------------------------------- */

TEST_F(Dispatch, MultilinkBundlesGiveTheirTags)
{
    /* Multilink PPP bundle 7, tagged by its device_info. */
    ZVI_mlppp_bundle bundle{};
    bundle.device_info = 0xB0000007u;
    const zvi::ChipContext c = zvi::ChipContext::of(0);
    c.entry(ZVI_RES_MLPPP_BUNDLE_FIRST + 7).object = &bundle;
    run({
        {"22 bundle irq", w0(22, 0, 0), w1(7, 0), kIrq, cb(13, 0xB0000007u, 0)},
        {"22 bundle polled", w0(22, 0, 0), w1(7, 0), kPoll, cb(14, 0xB0000007u, 0)},
    });
    c.entry(ZVI_RES_MLPPP_BUNDLE_FIRST + 7).object = nullptr;
}

TEST_F(Dispatch, ClassFortyEightCombinesItsSteps)
{
    /* (Step 1, the tag of an aggregation or a bridging system, comes from the
       interworking modules: test_event_iw_tags.) Step 2, bit 12: no module on
       this chip takes OAM events, so the status callback hears -1; step 3,
       bit 13: type 31, after it. */
    const ZV_U32 word0 = w0(48, 0, 0x1000 | 0x2000);
    dispatch(word0, w1(9, 1));
    EXPECT_TRUE(heard4().empty());
    ASSERT_EQ(2u, heard().size());
    EXPECT_EQ(2u, heard()[0].type);
    EXPECT_EQ(kMinus1, heard()[0].who);
    EXPECT_EQ(31u, heard()[1].type);
    EXPECT_EQ(w1(9, 1), heard()[1].data);

    /* Bit 11 is an OAM event too. */
    heard().clear();
    dispatch(w0(48, 0, 0x0800), 0x77);
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ(2u, heard()[0].type);
    EXPECT_EQ(kMinus1, heard()[0].who);
    EXPECT_EQ(0x77u, heard()[0].data);
}

/* A committed multilink Frame Relay system of TDM ports 4-11 with a link on
   port 7: class 27 reaches the real handler with the event's serial, and the
   handler calls the callback of the path the event came by. */
class DispatchMfr : public MfrCommitted {
protected:
    void SetUp() override
    {
        MfrCommitted::SetUp();
        if (HasFatalFailure())
            return;
        for (ZV_U32 type : {0u, 1u, 2u, 7u, 8u, 9u})
            ASSERT_EQ(ZV_OK, ZV_ControlRegister(type, reinterpret_cast<ZV_callback>(type == 0   ? hear<0>
                                                                                    : type == 1 ? hear<1>
                                                                                    : type == 2 ? hear<2>
                                                                                    : type == 7 ? hear<7>
                                                                                    : type == 8 ? hear<8>
                                                                                                : hear<9>)));
        heard().clear();
    }
    /* A hardware id the serial arbiter maps to a serial in [first, last]. */
    static ZV_U32 id_of_serial(ZV_U32 first, ZV_U32 last)
    {
        for (ZV_U32 id = 0; id < 96; id++)
            if (ZV_U32 s = 0; ZVI_HwSerialIndex(0, id, &s) == ZV_OK && s >= first && s <= last)
                return id;
        return 0xFFFF;
    }
};

TEST_F(DispatchMfr, SerialHandlersGetTheSerialAndTheCallbacksOfThePath)
{
    const ZV_handle b = bundle();
    ASSERT_FALSE(ZV_ERROR_P(link(b, 3, 0xABCD)));
    const ZV_U32 tdi = id_of_serial(44, 75), zmux = id_of_serial(0, 43);
    ASSERT_NE(0xFFFFu, tdi) << "a TDM-interface serial";
    struct Path {
        const char *what;
        ZV_U32 flags, source, type;
    };
    const Path paths[] = {
        {"receive, polled", 0x8800, kPoll, 7},   {"transmit, polled", 0x2800, kPoll, 8},
        {"status, polled", 0x0800, kPoll, 9},    {"receive, interrupt", 0x8800, kIrq, 0},
        {"transmit, interrupt", 0x2800, kIrq, 1}, {"status, interrupt", 0x0800, kIrq, 2},
    };
    for (const Path &p : paths) {
        SCOPED_TRACE(p.what);
        heard().clear();
        ZVI_IntDispatchEvent(0, w0(27, tdi, p.flags), w1(3, 5), p.source);
        ASSERT_EQ(1u, heard().size());
        EXPECT_EQ(p.type, heard()[0].type);
        EXPECT_EQ(0xABCDu, heard()[0].who) << "the link's tag";
        EXPECT_EQ(w0(27, tdi, p.flags), heard()[0].event);
        EXPECT_EQ(w1(3, 5), heard()[0].data);
    }
    /* The handler looks the link up by the serial it was given: a ZMUX serial
       names no link of this TDI system, and an id without a serial ends the
       dispatch before the handler. */
    heard().clear();
    if (zmux != 0xFFFFu)
        ZVI_IntDispatchEvent(0, w0(27, zmux, 0x8800), w1(3, 5), kIrq);
    ZVI_IntDispatchEvent(0, w0(27, 200, 0x8800), w1(3, 5), kIrq);
    EXPECT_TRUE(heard().empty());
}

/* ---- class 41: the groups of EFM bonding ---------------------------------------------------- */

/* A committed chip with EFM bonding started (ZV_ModuleInit) over UPI port 0
   and one bonding group that has no receive channel yet. */
class EfmEvents : public EfmTest {
protected:
    ::testing::AssertionResult ready()
    {
        if (!efm_up(1))
            return ::testing::AssertionFailure() << "EFM bonding " << std::hex << status();
        efm_group_ = ZV_EfmBondingGroupCreate(0, &group_);
        if (ZV_ERROR_P(efm_group_))
            return ::testing::AssertionFailure() << "group " << std::hex << efm_group_;
        /* A hardware id the serial arbiter knows: the events of the class name one. */
        for (ZV_U32 id = 0; id < 96 && serial_id_ == kNoId; id++)
            if (ZV_U32 serial = 0; ZVI_HwSerialIndex(0, id, &serial) == ZV_OK)
                serial_id_ = id;
        if (serial_id_ == kNoId)
            return ::testing::AssertionFailure() << "no hardware id with a serial";
        for (ZV_U32 type : {0u, 2u, 7u, 9u})
            if (ZV_ControlRegister(type, reinterpret_cast<ZV_callback>(type == 0   ? hear<0>
                                                                       : type == 2 ? hear<2>
                                                                       : type == 7 ? hear<7>
                                                                                   : hear<9>)) != ZV_OK)
                return ::testing::AssertionFailure() << "callback " << type;
        heard().clear();
        return ::testing::AssertionSuccess();
    }
    static constexpr ZV_U32 kNoId = 0xFFFF;
    ZV_handle efm_group_ = 0;
    ZV_U32 serial_id_ = kNoId;
};

/* The group an event names (word 1's high half) reports on the status path
   with the "no channel" tag while it has no receive channel, as does a group
   not in use (it has none either); an id without a serial calls nothing. */
TEST_F(EfmEvents, AGroupEventReachesTheModulesHandler)
{
    ASSERT_TRUE(ready());
    const ZV_U32 n = zvi::handle_index(efm_group_) - ZVI_EFM_GROUP_FIRST;
    run({
        {"receive, interrupt", w0(41, serial_id_, 0x8000), w1(n, 3), kIrq, cb(2, kMinus1, w1(n, 3))},
        {"status, polled", w0(41, serial_id_, 0), w1(n, 3), kPoll, cb(9, kMinus1, w1(n, 3))},
        {"a group not in use", w0(41, serial_id_, 0x8000), w1(n + 1, 3), kIrq, cb(2, kMinus1, w1(n + 1, 3))},
        {"an id without a serial", w0(41, 200, 0x8000), w1(n, 3), kIrq, std::nullopt},
    });
}

/* ---- class 37: the links of a G.bond group ------------------------------------------------ */

/* A committed chip bonding over UPI port 0 (ATM, multi-PHY) with one G.bond
   group whose link on PHY 5 carries tag kGbondTag. */
class GbondEvents : public UpiAtmTest {
protected:
    static constexpr ZV_U32 kGbondTag = 0x6B05, kGbondPhy = 5;

    ::testing::AssertionResult ready()
    {
        if (!atm_up())
            return ::testing::AssertionFailure() << "ZV_SysInit";
        atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
        atm_.lookup_mode = 1;
        ZV_port_upi port = config(10, kMulti, kMulti);
        if (ZV_PortCreate(0, 0, &port) != handle(0))
            return ::testing::AssertionFailure() << "port";
        ZV_gbond_atm_system system{};
        system.max_groups = 2;
        system.max_links = 4;
        system.seq_table_mode = 1;
        system.upi_ports = 1;
        system.fbp_buffers = 16;
        system.timeout_period = 1000;
        if (ZV_handle h = ZV_GbondAtmSystemCreate(0, &system); ZV_ERROR_P(h))
            return ::testing::AssertionFailure() << "system " << std::hex << h;
        ZV_pool_ring_data rings{4, 8, 1, 0};
        ZV_pool_buffer_data buffers{64, 0, 128, 0, 3, 0};
        const ZV_handle buffer_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        ZV_qnode_hostq q{buffer_pool, ZV_PoolCreate(0, ZV_POOL_RING_16, &rings), 0};
        const ZV_handle node = ZV_QNodeCreate(0, ZV_QNODE_HOST, &q);
        if (ZV_ERROR_P(node) || !commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        ZV_gbond_atm_group group{0, 1000, 0, {}, nullptr, 0};
        group_ = ZV_GbondAtmGroupCreate(0, &group);
        ZV_gbond_atm_link link{kGbondTag, node, 0, 0, {}};
        link_ = ZV_GbondAtmLinkAdd(group_, handle(0), kGbondPhy, &link);
        if (ZV_ERROR_P(group_) || ZV_ERROR_P(link_))
            return ::testing::AssertionFailure() << "group " << std::hex << group_ << " link " << link_;
        for (ZV_U32 type : {1u, 8u})
            if (ZV_ControlRegister(type, reinterpret_cast<ZV_callback>(type == 1 ? hear<1> : hear<8>)) != ZV_OK)
                return ::testing::AssertionFailure() << "callback " << type;
        heard().clear();
        return ::testing::AssertionSuccess();
    }
    ZV_handle group_ = 0, link_ = 0;
};

/* A link event names the UPI port (bits 7-1 of its serial field) and the
   PHY (word 1's high half); the link found there gives its tag. */
TEST_F(GbondEvents, ALinkEventCarriesItsLinksTag)
{
    ASSERT_TRUE(ready());
    const ZV_U32 data = w1(kGbondPhy, 0x10);
    const std::vector<Case> present = {
        {"interrupt", w0(37, 0, 0x1000), data, kIrq, cb(1, kGbondTag, data)},
        {"polled, receive side", w0(37, 1, 0x1000), data, kPoll, cb(8, kGbondTag, data)},
        {"another PHY", w0(37, 0, 0x1000), w1(kGbondPhy + 1, 0x10), kIrq, std::nullopt},
        {"UPI port 1", w0(37, 2, 0x1000), data, kIrq, std::nullopt},
    };
    run(present);
    /* A deleted link is no longer found. */
    ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkDelete(link_));
    run({{"deleted", w0(37, 0, 0x1000), data, kIrq, std::nullopt}});
}

/* ---- class 3: the transparent channel of a TSAT ---------------------------------------- */

/* A committed chip whose TDM port 6 (serial 48) has a transparent device
   with a receive and a transmit channel. */
class TransparentEvents : public TransTest {
protected:
    ::testing::AssertionResult ready()
    {
        if (!up() || !port(6, 4))
            return ::testing::AssertionFailure() << "port";
        ZV_pool_buffer_data buffers{64, 0, 256, 0, 1, 0};
        ZV_pool_ring_data tx_rings{8, 16, 1, 0}, rx_rings{8, 16, 2, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        ZV_qnode_hostq tq{pool, ZV_PoolCreate(0, ZV_POOL_RING_16, &tx_rings), 1};
        ZV_qnode_hostq rq{pool, ZV_PoolCreate(0, ZV_POOL_RING_16, &rx_rings), 1};
        const ZV_handle tx_node = ZV_QNodeCreate(0, ZV_QNODE_HOST, &tq);
        const ZV_handle rx_node = ZV_QNodeCreate(0, ZV_QNODE_HOST, &rq);
        ZV_device_tdm_trans d = ces(3, {{0, 31}});
        if (ZV_DeviceCreate(handle(6), 0, ZVI_DEV_TRANS, &d) != device_handle(6) || !commit())
            return ::testing::AssertionFailure() << "device " << std::hex << status();
        ZV_U32 rx_slots[] = {0, 1}, tx_slots[] = {4, 5, 6};
        ZV_ch_trans rc{}, tc{};
        rc.n_slots = 2, rc.slots = rx_slots;
        tc.n_slots = 3, tc.slots = tx_slots;
        rx_ = ZV_ChannelCreate(0x1E7, device_handle(6), rx_node, 0, ZVI_CH_TRANS, &rc);
        tx_ = ZV_ChannelCreate(0x2E7, device_handle(6), tx_node, 1, ZVI_CH_TRANS, &tc);
        if (ZV_ERROR_P(rx_) || ZV_ERROR_P(tx_))
            return ::testing::AssertionFailure() << "channels " << std::hex << rx_ << " " << tx_;
        for (ZV_U32 type : {0u, 1u, 2u, 9u})
            if (ZV_status s = ZV_ControlRegister(type, reinterpret_cast<ZV_callback>(type == 0   ? hear<0>
                                                                                     : type == 1 ? hear<1>
                                                                                     : type == 2 ? hear<2>
                                                                                                 : hear<9>));
                s != ZV_OK)
                return ::testing::AssertionFailure() << "callback " << type;
        heard().clear();
        return ::testing::AssertionSuccess();
    }
    /* The TSAT number of a channel: the pool entry that names its record. */
    ZV_U32 tsat_of(ZV_handle ch, bool tx)
    {
        const ZVI_trans_tsat_pool &p = (tx ? dev(6)->res.tx_pool : dev(6)->res.rx_pool)[0];
        for (ZV_U32 i = 0; i < p.count; i++)
            if ((p.words[i] & 0xFF) && p.words[i] >> 8 == zvi::handle_index(ch))
                return p.first + i;
        return 0xFFFF;
    }
    /* The hardware ids of serial 48 the serial arbiter holds. */
    std::vector<ZV_U32> ids_of_serial(ZV_U32 serial)
    {
        std::vector<ZV_U32> ids;
        for (ZV_U32 id = 0; id < 96; id++)
            if (ZV_U32 s = 0; ZVI_HwSerialIndex(0, id, &s) == ZV_OK && s == serial)
                ids.push_back(id);
        return ids;
    }
    ZV_handle rx_ = 0, tx_ = 0;
};

TEST_F(TransparentEvents, ATsatNamesItsChannelsTag)
{
    ASSERT_TRUE(ready());
    const std::vector<ZV_U32> ids = ids_of_serial(48);
    ASSERT_FALSE(ids.empty());
    const ZV_U32 rx_id = ids[0] & ~1u, tx_id = ids[0] | 1u;
    const ZV_U32 rk = tsat_of(rx_, false), tk = tsat_of(tx_, true);
    ASSERT_NE(0xFFFFu, rk);
    ASSERT_NE(0xFFFFu, tk);
    const auto hear_one = [](ZV_U32 word0, ZV_U32 word1, ZV_U32 source) {
        heard().clear();
        ZVI_IntDispatchEvent(0, word0, word1, source);
        return heard().size() == 1 ? heard()[0] : Heard{99, 0, 0, 0};
    };
    /* receive indication (bit 10), transmit indication (bit 11), another event polled */
    Heard h = hear_one(w0(3, rx_id, 0x0400), w1(5, rk), kIrq);
    EXPECT_EQ(0u, h.type);
    EXPECT_EQ(0x1E7u, h.who);
    EXPECT_EQ(rk, h.data);
    h = hear_one(w0(3, tx_id, 0x0800), w1(5, tk), kIrq);
    EXPECT_EQ(1u, h.type);
    EXPECT_EQ(0x2E7u, h.who);
    h = hear_one(w0(3, rx_id, 0x0001), w1(5, rk), kPoll);
    EXPECT_EQ(9u, h.type);
    EXPECT_EQ(0x1E7u, h.who);
    /* a status event names no channel */
    h = hear_one(w0(3, rx_id, 0x4000), w1(5, rk), kIrq);
    EXPECT_EQ(2u, h.type);
    EXPECT_EQ(0u, h.who);
    /* a TSAT no channel holds: nothing is called */
    heard().clear();
    ZVI_IntDispatchEvent(0, w0(3, rx_id, 0x0400), w1(5, 3), kIrq);
    EXPECT_TRUE(heard().empty());
}

} // namespace
