// Transparent devices of TDM ports through the public calls on the real
// module table: the kinds and their refusals, the slot limits, a refused
// create's clean state, the commit's tables (RGPT/TGPT words and entries,
// channel-entry controls, the statistics and CES areas), modify, delete and
// reuse, pre-allocation, and the line statistics.
#include "trans_fixture.h"

#include <cstring>

#include "core/system/zvi_sys_commit.h"
#include "core/zvi_capability.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/trans/zvi_trans_mch.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "zdrv_system.h"

namespace {

class TransDeviceTest : public TransTest {
protected:
    static ZV_U32 ta_base(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
};

TEST_F(TransDeviceTest, HandleAndIndexFollowThePort)
{
    ASSERT_TRUE(up());
    for (ZV_U32 p : {4u, 19u}) {
        ASSERT_TRUE(port(p, 4));
        ZV_device_tdm_trans c = ces(3, {{0, 31}});
        EXPECT_EQ(0x11600000u | (p + 1287), ZV_DeviceCreate(handle(p), 0, ZVI_DEV_TRANS, &c)) << p;
        ASSERT_NE(nullptr, dev(p));
        EXPECT_EQ(p - 4, dev(p)->port_number);
        EXPECT_EQ(ZVI_TRANS_KIND_CES, dev(p)->kind);
        EXPECT_EQ(ZVI_TRANS_CREATED, dev(p)->commit_state);
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DUPLICATE), [&] {
        ZV_device_tdm_trans c = ces(3, {{0, 7}});
        return ZV_DeviceCreate(handle(4), 0, ZVI_DEV_TRANS, &c);
    }());
}

/* Mode, slots, multiframes and port kind against the create's answer. A
   refused create leaves the port's map and the device entry as they were. */
TEST_F(TransDeviceTest, KindsAndSlotLimits)
{
    struct Case {
        const char *what;
        ZV_U8 mode;
        ZV_U16 last; /* slots 0..last */
        ZV_U8 multiframes;
        ZV_U16 entries; /* of the port */
        ZV_U8 ttm, iw;
        ZV_U8 tx_cas, rx_cas;
        ZV_status expect;
    };
    const ZV_status ok = ZV_OK;
    const Case cases[] = {
        {"T1 structured, 24 slots", 1, 23, 0, 4, 0, 0, 0, 0, ok},
        {"T1 structured, 25 slots or more", 1, 31, 0, 4, 0, 0, 0, 0, ZV_STATUS_OF(ZV_ERR_TRANS_SLOTS_ALLOCATION)},
        {"E1 structured, 32 slots", 3, 31, 0, 5, 0, 0, 0, 0, ok},
        {"E1 structured, 33 slots or more", 3, 39, 0, 5, 0, 0, 0, 0, ZV_STATUS_OF(ZV_ERR_TRANS_SLOTS_ALLOCATION)},
        {"E1 multiframe takes the whole line", 3, 39, 1, 5, 0, 0, 0, 0, ok},
        {"multiframe beside free slots", 3, 15, 1, 4, 0, 0, 0, 0,
         ZV_STATUS_OF(ZV_ERR_NO_MULTI_PROTOCOLS_WITH_TRANS_MULTIFRAME)},
        {"PWE3 CES without background task", 17, 7, 0, 4, 0, 0, 0, 0,
         ZV_STATUS_OF(ZV_ERR_IW_CESOP_OVER_TDM_REQUIRES_IW_BKGND)},
        {"PWE3 CES with it", 17, 7, 0, 4, 0, 1, 0, 0, ok},
        {"iTDM on an unchannelised line", 33, 0, 0, 4, 1, 0, 0, 0, ZV_STATUS_OF(ZV_ERR_ITDM_REQUIRES_PORT_FRAMED)},
        {"iTDM without its module", 33, 7, 0, 4, 0, 0, 0, 0, ZV_STATUS_OF(ZV_ERR_ZDRV)},
        {"TDM switch without its module", 64, 7, 0, 4, 0, 0, 0, 0, ZV_STATUS_OF(ZV_ERR_ZDRV)},
        {"mode 4", 4, 7, 0, 4, 0, 0, 0, 0, ZV_STATUS_OF(ZV_ERR_TRANS_UNSTRUCTURED_WITH_CAS_NOT_ALLOWED)},
        {"mode 6", 6, 7, 0, 4, 0, 0, 0, 0, ZV_STATUS_OF(ZV_ERR_TRANS_UNSTRUCTURED_WITH_CAS_NOT_ALLOWED)},
        {"unstructured with CAS", 2, 7, 0, 4, 0, 0, 0, 2,
         ZV_STATUS_OF(ZV_ERR_TRANS_UNSTRUCTURED_WITH_CAS_NOT_ALLOWED)},
        {"CAS sync with multiframes", 3, 31, 1, 4, 0, 0, 0, 1, ZV_STATUS_OF(ZV_ERR_TRANS_NO_MFRAME_WITH_CASSYNC)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(up());
        ASSERT_TRUE(port(6, k.entries, 4, 4, 4, k.ttm, k.iw));
        const auto before = map(record(6));
        ZV_device_tdm_trans c = ces(k.mode, {{0, k.last}}, k.multiframes, k.tx_cas, k.rx_cas);
        const ZV_handle h = ZV_DeviceCreate(handle(6), 0, ZVI_DEV_TRANS, &c);
        if (k.expect == ZV_OK) {
            EXPECT_EQ(device_handle(6), h);
        } else {
            EXPECT_EQ(k.expect, h);
            EXPECT_EQ(before, map(record(6)));
            EXPECT_EQ(nullptr, entry(6 + 1287).object);
        }
        ZV_DriverRelease();
    }
}

TEST_F(TransDeviceTest, UnchannelisedLineTakesEntryZeroWhole)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4, 4, 4, 4, 1));
    ZV_device_tdm_trans c = ces(2, {});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    EXPECT_EQ(ZVI_TDI_PROTO_TRANS, record(5).tmr[0].protocol);
    EXPECT_EQ(1u, dev(5)->res.unframed);
    EXPECT_EQ(nullptr, dev(5)->tmr); /* no slot list on an unframed line */
    /* bit 14 on an unframed line, bit 15 for mode 2 */
    EXPECT_EQ(ZVI_TRANS_GW_E1 | ZVI_TRANS_GW_UNSTRUCTURED, dev(5)->res.tgpt_word & 0xFFF0u);
}

/* The CAS marking of the device's TMR entries, the registers written, and the
   transparent-only flag of a port without HDLC or ATM. */
TEST_F(TransDeviceTest, CreateMarksCasSlotsAndWritesTheMap)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4));
    ZV_device_tdm_trans c = ces(1, {{8, 23}}, 0, 1, 0);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    const ZVI_tdi_port_record &p = record(5);
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, p.tmr[0].protocol);
    for (ZV_U32 k : {1u, 2u}) {
        EXPECT_EQ(ZVI_TDI_PROTO_TRANS, p.tmr[k].protocol);
        EXPECT_EQ(0x14, p.tmr[k].flags & 0x1E) << k;
        EXPECT_EQ(ZVI_HwTdiTmrWord(&p.tmr[k]), tdi().tmr(1, k)) << "the TMR register";
    }
    /* two nodes: entries 1 and 2, line positions 8 and 16, transparent offsets 0 and 8 */
    const ZVI_tmr_info *n = dev(5)->tmr;
    ASSERT_NE(nullptr, n);
    EXPECT_EQ((std::vector<ZV_U32>{1, 7, 8, 0}), (std::vector<ZV_U32>{n->tmr, n->count, n->position, n->offset}));
    ASSERT_NE(nullptr, n->next);
    EXPECT_EQ((std::vector<ZV_U32>{2, 16, 8}), (std::vector<ZV_U32>{n->next->tmr, n->next->position, n->next->offset}));
    EXPECT_EQ(nullptr, n->next->next);
}

/* A modify that turns transmit or receive CAS on without a slot bit marks
   the slots the device keeps, as a create with CAS does, and writes the map;
   the entries keep their TMR info list (the same nodes). */
TEST_F(TransDeviceTest, CasModifyMarksTheSlotsItKeeps)
{
    struct Case {
        const char *what;
        ZV_U32 command;
        ZV_U8 tx_cas, rx_cas;
    };
    const Case cases[] = {
        {"transmit CAS (0x200)", ZV_TRANS_MODIFY_TX_CAS, 1, 0},
        {"receive CAS with the line's sync (0x400)", ZV_TRANS_MODIFY_RX_CAS, 0, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(up());
        ASSERT_TRUE(port(5, 4));
        ZV_device_tdm_trans c = ces(1, {{8, 23}});
        ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
        ASSERT_TRUE(commit());
        const ZVI_tmr_info *nodes = dev(5)->tmr;
        for (ZV_U32 e : {1u, 2u})
            ASSERT_EQ(0u, record(5).tmr[e].flags & 0x14u) << "unmarked without CAS";
        ext_.back().tx_cas_mode = k.tx_cas, ext_.back().rx_cas_mode = k.rx_cas;
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), k.command, &c));
        const ZVI_tdi_port_record &p = record(5);
        for (ZV_U32 e : {1u, 2u}) {
            EXPECT_EQ(0x14, p.tmr[e].flags & 0x1E) << "entry " << e;
            EXPECT_EQ(ZVI_HwTdiTmrWord(&p.tmr[e]), tdi().tmr(1, e)) << "the TMR register of entry " << e;
        }
        for (ZV_U32 e : {0u, 3u})
            EXPECT_NE(0x14, p.tmr[e].flags & 0x1E) << "entry " << e << " is not the device's";
        EXPECT_EQ(nodes, dev(5)->tmr) << "the slots' nodes stay";
        ZV_DriverRelease();
    }
}

TEST_F(TransDeviceTest, GlobalWords)
{
    struct Case {
        const char *what;
        ZV_U8 mode, multiframes;
        ZV_U16 last, tx_limit;
        ZV_U32 tgpt_low; /* bits 15-4 of the TGPT word */
        ZV_U32 rgpt_low;
    };
    const Case cases[] = {
        {"mode 1, one multiframe", 1, 0, 23, 4, ZVI_TRANS_GW_STRUCTURED, ZVI_TRANS_GW_STRUCTURED},
        {"a single transmit channel", 1, 0, 23, 1, ZVI_TRANS_GW_STRUCTURED | ZVI_TRANS_GW_UNSTRUCTURED,
         ZVI_TRANS_GW_STRUCTURED},
        {"mode 3 with a multiframe", 3, 1, 31, 4, ZVI_TRANS_GW_STRUCTURED | ZVI_TRANS_GW_E1 | ZVI_TRANS_GW_MULTIFRAME,
         ZVI_TRANS_GW_STRUCTURED | ZVI_TRANS_GW_E1 | ZVI_TRANS_GW_MULTIFRAME},
        {"PWE3 CES mode 17 with a multiframe", 17, 1, 23, 4, ZVI_TRANS_GW_STRUCTURED | ZVI_TRANS_GW_PWE3_TX,
         ZVI_TRANS_GW_STRUCTURED | ZVI_TRANS_GW_PWE3_RX},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(up());
        ASSERT_TRUE(port(5, k.last == 23 ? 3 : 4, k.tx_limit, 4, 4, 0, 1));
        ZV_device_tdm_trans c = ces(k.mode, {{0, k.last}}, k.multiframes);
        ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
        const ZVI_tdi_trans_resources &r = dev(5)->res;
        EXPECT_EQ(k.tgpt_low, r.tgpt_word & 0xFFF0u);
        EXPECT_EQ(k.rgpt_low, r.rgpt_word & 0xFFF0u);
        const ZV_U32 mf = k.mode == 17 ? 0 : k.multiframes;
        EXPECT_EQ(mf, (r.tgpt_word >> 28) & 3);
        EXPECT_EQ(mf, (r.rgpt_word >> 28) & 3);
        EXPECT_EQ(0x1u | 0x1u << 2, r.tgpt_word & 0xF) << "transmit buses";
        EXPECT_EQ(0x1u | 0x2u << 2, r.rgpt_word & 0xF) << "receive buses";
        ZV_DriverRelease();
    }
}

/* A chip whose only device is on port 7 lays the tables out for 4 ports;
   the device's commit writes its TGPT and RGPT entries and the controls of
   its channel entries (every fourth 0x4000, the last 0x8000). */
TEST_F(TransDeviceTest, CommitLaysOutTablesAndEntries)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(7, 4, 9, 4, 1));
    ZV_device_tdm_trans c = ces(1, {{0, 23}});
    ASSERT_EQ(device_handle(7), ZV_DeviceCreate(handle(7), 0, ZVI_DEV_TRANS, &c));
    ASSERT_TRUE(commit());
    const ZVI_trans_global &g = global();
    EXPECT_EQ(4u, g.ports);
    ASSERT_NE(0u, g.tgpt_bus);
    ASSERT_NE(0u, g.stats_bus);
    ASSERT_NE(0u, g.ces_bus);
    const ZVI_tdi_trans_device &d = *dev(7);
    EXPECT_EQ(ZVI_TRANS_COMMITTED, d.commit_state);
    const uintptr_t tgpt = g.tgpt + 16 * 3, rgpt = g.rgpt + 16 * 3;
    EXPECT_EQ(d.res.tgpt_word, word(tgpt, 0));
    EXPECT_EQ(d.res.rgpt_word, word(rgpt, 0));
    EXPECT_EQ(word(tgpt, 1), word(tgpt, 3));
    EXPECT_NE(0u, word(tgpt, 2)) << "the transmit global area";
    EXPECT_EQ(d.res.cas.base, word(rgpt, 2));
    std::vector<ZV_U32> controls;
    for (ZV_U32 i = 0; i < 9; i++)
        controls.push_back(word(d.res.tgpt_area + 16 * i, 2));
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 0, 0x4000, 0, 0, 0, 0x4000, 0x8000}), controls);
    std::vector<ZV_U32> rx;
    for (ZV_U32 i = 0; i < 4; i++)
        rx.push_back(word(d.res.rgpt_area + 16 * i, 2));
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 0, 0x8000}), rx);
    /* the firmware's bases */
    EXPECT_EQ(g.stats_bus, ta_base(112) & ~0x7u);
    EXPECT_EQ(g.rgpt_bus, ta_base(113) & ~0x7u);
    EXPECT_EQ(g.tgpt_bus, ta_base(114) & ~0x7u);
    EXPECT_EQ(g.ces_bus, ta_base(118) & ~0x7u);
}

TEST_F(TransDeviceTest, StatisticsFoldTheLineCounters)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4));
    ZV_device_tdm_trans c = ces(1, {{0, 23}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    ASSERT_TRUE(commit());
    const uintptr_t row = global().stats + 32 * 1;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_DeviceStatistics(device_handle(5), nullptr));
    ZV_stats_tdi_trans s{};
    zvl_be_store16(row + 10, 0xFFF0);
    zvl_be_store16(row + 4, 7);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(device_handle(5), &s));
    zvl_be_store16(row + 10, 0x0005);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(device_handle(5), &s));
    EXPECT_EQ(0u, s.counter[0][0]);
    EXPECT_EQ(0x10005u, s.counter[0][1]) << "0xFFF0 then 0x0005 adds 0x15";
    EXPECT_EQ(7u, s.counter[1][1]);
    /* A transparent device has no transmit queues to empty: its flush is a
       success that changes nothing. */
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(device_handle(5)));
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(device_handle(5), &s));
    EXPECT_EQ(0x10005u, s.counter[0][1]);
}

TEST_F(TransDeviceTest, ModifySlotsAndPortExtension)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4, 4, 4, 4, 1));
    ZV_device_tdm_trans c = ces(2, {});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    ASSERT_TRUE(commit());
    /* 0x2 on an unchannelised line gives entry 0 back and takes it again */
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_SLOTS, &c));
    EXPECT_EQ(ZVI_TDI_PROTO_TRANS, record(5).tmr[0].protocol);
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_SLOTS_FREE, &c));
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, record(5).tmr[0].protocol);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNIMPLEMENTED), ZV_DeviceModify(device_handle(5), 0x4, &c));

    /* the port-extension commands: transparent-only port and a value of 0-4 */
    ZV_device_tdm_trans_ext ext{5, 0};
    c.port_ext = &ext;
    record(5).trans_only = 1;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_PORT_EXT1, &c));
    ext.first = 3;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_PORT_EXT1, &c));
    EXPECT_EQ(3u, ZVI_HwTdiTpscWord(&record(5)) & 0x7);
    EXPECT_EQ(0x8u, ZVI_HwTdiTpscWord(&record(5)) & 0x8) << "enable bit";
    ext.first = 0;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_PORT_EXT1, &c));
    EXPECT_EQ(0u, ZVI_HwTdiTpscWord(&record(5)) & 0xF) << "value 0 clears the enable";
    record(5).trans_only = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_PORT_EXT1, &c));

    /* an enabled port refuses both modify and delete */
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device_handle(5), 2));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_SLOTS, &c));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceDelete(device_handle(5)));
}

TEST_F(TransDeviceTest, CesModifyRewritesTheCommittedWords)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4));
    ZV_device_tdm_trans c = ces(1, {{0, 23}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    ASSERT_TRUE(commit());
    auto &x = ext_.back();
    x.tx_cas_mode = 3, x.tx_option = 2;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_TX_CAS | ZV_TRANS_MODIFY_TX_OPTION, &c));
    const ZV_U32 t = word(global().tgpt + 16, 0);
    EXPECT_EQ(0x300u, t & 0x300u);
    EXPECT_EQ(2u, t >> 30);
    x.rx_cas_mode = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_RX_CAS, &c));
    const ZV_U32 r = word(global().rgpt + 16, 0);
    EXPECT_EQ(ZVI_TRANS_GW_CAS_SYNC, r & (ZVI_TRANS_GW_CAS_SYNC | ZVI_TRANS_GW_CAS_RX_34));
    EXPECT_EQ(16u << 21 | 16u << 16, r & 0x03FF0000u);
    /* CAS on an unstructured mode is refused with nothing changed */
    dev(5)->mode = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_UNSTRUCTURED_WITH_CAS_NOT_ALLOWED),
              ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_RX_CAS | ZV_TRANS_MODIFY_TX_OPTION, &c));
    EXPECT_EQ(r, word(global().rgpt + 16, 0));
}

/* On a framed port a device takes its slots and the priority update's refusal is the create's: with no
   slot at all the division has nothing to divide by, and nothing of the device stays. */
TEST_F(TransDeviceTest, NoSlotOnAFramedPortIsRefused)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4));
    const auto map_before = map(record(5));
    ZV_device_tdm_trans c = ces(1, {});
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DIV_BY_ZERO), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    EXPECT_EQ(map_before, map(record(5)));
    ZV_device_tdm_trans good = ces(1, {{0, 23}});
    EXPECT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &good));
}

/* CAS modes above 4 are plain CAS, at create and at modify alike: transmit bit 9 alone, no receive bit 13
   and no receive 3-4 flag; modes 3-4 set bits 8-9 and bit 13. */
TEST_F(TransDeviceTest, CasModesAboveFourArePlainCasAtCreateAndModify)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4));
    ZV_device_tdm_trans c = ces(1, {{0, 23}}, 0, 5, 5);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    ASSERT_TRUE(commit());
    const auto expect = [&](ZV_U32 tx_bits, ZV_U32 rx_bit13, ZV_U32 flag34, const char *what) {
        EXPECT_EQ(tx_bits, word(global().tgpt + 16, 0) & 0x300u) << what;
        EXPECT_EQ(rx_bit13, word(global().rgpt + 16, 0) & 0x2000u) << what;
        EXPECT_EQ(flag34, ZV_U32{dev(5)->rx_cas34}) << what;
        EXPECT_EQ(1u, ZV_U32{dev(5)->rx_cas}) << what;
    };
    expect(0x200u, 0u, 0u, "created with modes 5");
    auto &x = ext_.back();
    x.tx_cas_mode = 4, x.rx_cas_mode = 4;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_TX_CAS | ZV_TRANS_MODIFY_RX_CAS, &c));
    expect(0x300u, 0x2000u, 1u, "modified to modes 4");
    x.tx_cas_mode = 7, x.rx_cas_mode = 7;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_TX_CAS | ZV_TRANS_MODIFY_RX_CAS, &c));
    expect(0x200u, 0u, 0u, "modified to modes 7");
}

TEST_F(TransDeviceTest, DeleteGivesSlotsBackAndKeepsTheRecord)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4));
    ZV_device_tdm_trans c = ces(1, {{0, 15}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    ASSERT_TRUE(commit());
    ZVI_tdi_trans_device *kept = dev(5);
    dev(5)->res.tx_channels[0] = 1;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEV_DELETE_CHANNELS_NOT_DELETED), ZV_DeviceDelete(device_handle(5)));
    dev(5)->res.tx_channels[0] = 0;
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(5)));
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, record(5).tmr[0].protocol);
    EXPECT_EQ(kept, dev(5));
    EXPECT_EQ(nullptr, kept->tmr);
    EXPECT_EQ(nullptr, kept->res.tx_pool[0].words);
    /* a refused create on the kept record leaves it and the map as they were */
    const auto map_before = map(record(5));
    ZV_device_tdm_trans bad = ces(4, {{8, 23}});
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_UNSTRUCTURED_WITH_CAS_NOT_ALLOWED),
              ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &bad));
    EXPECT_EQ(map_before, map(record(5)));
    EXPECT_EQ(kept, dev(5));
    /* a create after the commit reuses the record and its areas, committed at once */
    ZV_device_tdm_trans again = ces(1, {{8, 23}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &again));
    EXPECT_EQ(kept, dev(5));
    EXPECT_EQ(ZVI_TRANS_COMMITTED, dev(5)->commit_state);
    EXPECT_EQ(dev(5)->res.tgpt_word, word(global().tgpt + 16, 0));
}

/* A pseudowire CES device hands its first two options to the port's two
   pseudowire bits; every create starts from bits and TDM-switch mark clear,
   and the delete zeroes them. */
TEST_F(TransDeviceTest, PseudowireOptionsReachThePortUntilTheDelete)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4, 4, 4, 4, 0, 1));
    struct Case {
        ZV_U32 options;
        ZV_U8 first, second;
    };
    bool committed = false;
    for (const Case &k : {Case{0x1, 1, 0}, Case{0x6, 0, 1}, Case{0x3, 1, 1}}) {
        SCOPED_TRACE(k.options);
        ZV_device_tdm_trans_ces_pwe3 options{k.options};
        ZV_device_tdm_trans c = ces(17, {{0, 23}});
        ext_.back().pwe3 = &options;
        record(5).tdm_switch_mark = 1; /* what an earlier device could have left */
        ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
        if (!committed) { /* the delete comes after the commit */
            ASSERT_TRUE(commit());
            committed = true;
        }
        EXPECT_EQ(k.first, record(5).pwe3_hw[0]);
        EXPECT_EQ(k.second, record(5).pwe3_hw[1]);
        EXPECT_EQ(0u, record(5).tdm_switch_mark);
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(5)));
        EXPECT_EQ(0u, record(5).pwe3_hw[0] | record(5).pwe3_hw[1]);
    }
    /* a plain CES device leaves the bits clear */
    record(5).pwe3_hw[0] = record(5).pwe3_hw[1] = 1;
    ZV_device_tdm_trans plain = ces(1, {{0, 23}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &plain));
    EXPECT_EQ(0u, record(5).pwe3_hw[0] | record(5).pwe3_hw[1]);
}

/* A system commit that cannot have one of the transparent areas gives back
   those it took before: the tables of the chip (statistics, CES area,
   pseudowire CAS frames) and a device's channel-entry areas. The areas lie
   on a heap bank (bus 3), whose free bytes show what came back; the
   observer of the commit's steps notes the heaps at the step's start and
   refuses the bank's allocations after the first few of the step. */
class TransCommitFaults : public TransDeviceTest {
protected:
    ZV_context default_context() override
    {
        ZV_context ctx = TransDeviceTest::default_context();
        ctx.bus_bank[6] = ctx.bus_bank[7] = ctx.bus_bank[11] = ZV_bus_bank{3, 0};
        return ctx;
    }
    void TearDown() override
    {
        ZVI_SysCommitObserverSet(nullptr);
        ZVI_MemoryTestFailReset();
        TransDeviceTest::TearDown();
    }
    static void observe(ZV_U32, const char *step)
    {
        if (std::strcmp(step, step_) != 0)
            return;
        before_ = zdrv_test::heap_usage();
        ZVI_MemoryTestFailAfter(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), 11), served_);
    }
    static inline const char *step_ = "";
    static inline ZV_U32 served_ = 0;
    static inline zdrv_test::HeapUsage before_;
};

TEST_F(TransCommitFaults, EachRefusedAreaLeavesTheHeapsAsTheStepFoundThem)
{
    struct Case {
        const char *what;
        const char *step;
        ZV_U8 mode;
        ZV_U32 served; /* allocations of the bank the step gets before the refusal */
    };
    const Case cases[] = {
        {"the CES area, after the statistics", "ZVI_TransCommit", 1, 1},
        {"the pseudowire CAS frames, after the statistics and CES areas", "ZVI_TransCommit", 17, 2},
        {"the receive entries, after the transmit entries", "ZVI_DeviceCommit", 1, 1},
        {"the receive extension blocks, after both entry areas", "ZVI_DeviceCommit", 1, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(up());
        ASSERT_TRUE(port(5, 3, 4, 4, 1, 0, 1));
        ZV_device_tdm_trans c = ces(k.mode, {{0, 23}});
        ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
        step_ = k.step;
        served_ = k.served;
        before_.clear();
        ZVI_SysCommitObserverSet(observe);
        {
            zdrv_test::ErrorCapture quiet;
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_RESOURCE_ALLOCATION), ZV_SysCommit());
        }
        ZVI_SysCommitObserverSet(nullptr);
        ZVI_MemoryTestFailReset();
        ASSERT_FALSE(before_.empty()) << "the step ran";
        EXPECT_TRUE(zdrv_test::heaps_balanced(before_));
        if (std::strcmp(k.step, "ZVI_TransCommit") == 0) {
            EXPECT_EQ(0u, global().stats_bus | global().ces_bus | global().cas_frames.bus) << "no table named";
        } else {
            const ZVI_tdi_trans_device &d = *dev(5);
            for (ZV_U32 vb = 0; vb < ZVI_TRANS_VBANKS; vb++)
                ASSERT_EQ(0u, d.tx_areas[vb] | d.rx_areas[vb] | d.rx_ext_areas[vb] | d.gl_areas[vb]) << vb;
        }
        ZV_DriverRelease();
    }
}

/* Two pre-allocations make a chain of two records; the commit sizes the
   areas from the larger; a create after the commit uses them. */
TEST_F(TransDeviceTest, PreAllocationChainSizesTheCommit)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4, 4, 4, 1));
    ZV_device_tdm_trans small = ces(1, {{0, 7}});
    ZV_device_tdm_trans big = ces(1, {{0, 7}}, 1);
    ASSERT_EQ(alloc_device_handle(5), ZV_DeviceAlloc(handle(5), 0, ZVI_DEV_TRANS, &small));
    ASSERT_EQ(alloc_device_handle(5), ZV_DeviceAlloc(handle(5), 0, ZVI_DEV_TRANS, &big));
    ASSERT_NE(nullptr, dev(5));
    ASSERT_NE(nullptr, dev(5)->next);
    EXPECT_EQ(nullptr, dev(5)->next->next);
    EXPECT_EQ(ZVI_TRANS_PREALLOCATED, dev(5)->commit_state);
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, record(5).tmr[0].protocol) << "no slots before the create";
    ASSERT_TRUE(commit());
    EXPECT_NE(ZVI_TRANS_COMMITTED, dev(5)->commit_state) << "nothing written for a pre-allocation";
    ZV_device_tdm_trans c = ces(1, {{0, 15}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    EXPECT_EQ(ZVI_TRANS_COMMITTED, dev(5)->commit_state);
    EXPECT_EQ(dev(5)->res.tgpt_word, word(global().tgpt + 16, 0));
}

} // namespace

namespace {

/* The multichannel kind (modes 8 and 9) through the real transparent and
   packet rows: its limits, the entries its commit writes, and a multichannel
   HDLC device made on it. */
class TransMchTest : public TransTest {
protected:
    bool mch_port(ZV_U16 tx, ZV_U16 rx)
    {
        ZV_port_tdm c = config({{4, 8}, {0, 0}});
        c.trans_limits.tx[0] = tx, c.trans_limits.rx[0] = rx;
        c.pkt_limits = {64, 64, 0, 0, 1};
        return ZV_PortCreate(0, 5, &c) == handle(5);
    }
    ZV_device_tdm_trans mch(ZV_device_tdm_trans_mch &x)
    {
        x = ZV_device_tdm_trans_mch{};
        x.bus = 1, x.n_flags = 2, x.max_sdu = 1536, x.tgpt_high = 0x5A;
        ranges_.push_back({{0, 31}});
        ZV_device_tdm_trans c{};
        c.n_ranges = 1;
        c.ranges = ranges_.back().data();
        c.mode = 9;
        c.extension = &x;
        return c;
    }
};

TEST_F(TransMchTest, LimitsOfTheKind)
{
    struct Case {
        ZV_U16 tx, rx;
        ZV_status expect;
    };
    const Case cases[] = {
        {8, 0, ZV_OK},
        {8, 8, ZV_OK},
        {8, 6, ZV_STATUS_OF(ZV_ERR_MCH_TX_AND_RX_DEVICES_ALLOCATION)},
        {0, 0, ZV_STATUS_OF(ZV_ERR_MCH_TX_AND_RX_DEVICES_ALLOCATION)},
        {64, 64, ZV_OK},
        {65, 0, ZV_STATUS_OF(ZV_ERR_MCH_DEVICES_OVERFLOW)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.tx * 1000 + k.rx);
        ASSERT_TRUE(up());
        ASSERT_TRUE(mch_port(k.tx, k.rx));
        ZV_device_tdm_trans_mch x;
        ZV_device_tdm_trans c = mch(x);
        const ZV_handle h = ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c);
        EXPECT_EQ(k.expect == ZV_OK ? device_handle(5) : k.expect, h);
        if (k.expect == ZV_OK) {
            EXPECT_EQ(ZVI_TRANS_KIND_MCH, dev(5)->kind);
        }
        ZV_DriverRelease();
    }
    ASSERT_TRUE(up());
    ASSERT_TRUE(mch_port(8, 8));
    ZV_device_tdm_trans_mch x;
    ZV_device_tdm_trans c = mch(x);
    x.n_flags = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MCH_NUM_FLAGS), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    x.n_flags = 2, x.protocol = 3;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MCH_PROTOCOL_INVALID), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
}

TEST_F(TransMchTest, CommitWritesTheEntriesAndCarriesMultichannelDevices)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(mch_port(5, 5));
    ZV_device_tdm_trans_mch x;
    ZV_device_tdm_trans c = mch(x);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_tdi_trans_resources &r = dev(5)->res;
    std::vector<ZV_U32> tx, rx;
    for (ZV_U32 i = 0; i < 5; i++) {
        tx.push_back(word(r.mch_tx_entries + 16 * i, 1));
        rx.push_back(word(r.mch_rx_entries + 16 * i, 2));
    }
    EXPECT_EQ((std::vector<ZV_U32>{0x40, 0x40, 0x40, 0x40000040, 0xC0000040}), tx);
    EXPECT_EQ((std::vector<ZV_U32>{0x78002800, 0x78002800, 0x78002800, 0x78006800, 0x7800E800}), rx);
    const uintptr_t tgpt = global().tgpt + 16;
    EXPECT_EQ(2u << 24, word(tgpt, 2)) << "number of flags";
    EXPECT_EQ(0x5Au, zvl_be_load16(tgpt + 6) >> 8) << "the high byte";
    ZVI_mch_parent v{};
    ASSERT_EQ(ZV_OK, ZVI_TransMchParent(0, 5 + 1287, &v));
    EXPECT_EQ(0u, v.cas) << "no channel entries in multiframe 1: no CAS";
    /* modify 0x80 after the commit rewrites the entry */
    x.n_flags = 7;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_MCH_FLAGS, &c));
    EXPECT_EQ(7u << 24, word(tgpt, 2));

    /* a multichannel HDLC device on it, through the packet row */
    const std::vector<ZV_U32> slots{1, 2, 3};
    ZV_device_mc_hdlc m{};
    m.n_slots = 3;
    m.slots = slots.data();
    m.rx_value[0] = 0x100;
    const ZV_handle md = ZV_DeviceCreate(device_handle(5), 0, ZVI_DEV_MC_HDLC, &m);
    EXPECT_FALSE(ZV_ERROR_P(md)) << std::hex << md;
    EXPECT_EQ(1u, dev(5)->res.tx_pool[0].words[0] & 0xFF) << "the parent's first TSAT is taken";
}

/* The circuit-emulation peripheral init of a TDM port: its chip's transparent
   CES record, made on first use and overwritten later, takes the host-CAS
   type only and only before the commit. */
TEST_F(TransDeviceTest, CesPeripheralRecordOfTheChip)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4));
    ZV_U32 words[2] = {0x12345678u, 0x9ABCDEF0u};
    EXPECT_EQ(nullptr, ZVI_TransCesPeripheral(0));
    ASSERT_EQ(ZV_OK, ZV_SysPeripheralInit(handle(5), ZV_PERIPHERAL_CES_HOST_CAS, words));
    ASSERT_NE(nullptr, ZVI_TransCesPeripheral(0));
    EXPECT_EQ(0x12345678u, ZVI_TransCesPeripheral(0)[0]);
    EXPECT_EQ(0x9ABCDEF0u, ZVI_TransCesPeripheral(0)[1]);
    ZV_U32 again[2] = {1, 2};
    ASSERT_EQ(ZV_OK, ZV_SysPeripheralInit(handle(5), ZV_PERIPHERAL_CES_HOST_CAS, again));
    EXPECT_EQ(2u, ZVI_TransCesPeripheral(0)[1]);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PERIPHERAL_UNSUPPORTED), ZV_SysPeripheralInit(handle(5), ZV_PERIPHERAL_CES_SRTS, words));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_SysPeripheralInit(handle(5), ZV_PERIPHERAL_CES_HOST_CAS, nullptr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PORT), ZV_SysPeripheralInit(handle(6), ZV_PERIPHERAL_CES_HOST_CAS, words));
    EXPECT_EQ(2u, ZVI_TransCesPeripheral(0)[1]) << "refusals change nothing";
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE),
              ZV_SysPeripheralInit(handle(5), ZV_PERIPHERAL_CES_HOST_CAS, words));
}

} // namespace
