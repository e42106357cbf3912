// The multichannel global record, its feature, the resource allocation's
// FIFOs and TGUs (through the real commit) and the multichannel commit.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/system/zvi_modules.h"
#include "core/zvi_channel_api.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "mch_fixture.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_system.h"
#include "zsim_zmm.h"

namespace {

// Checks the multichannel global record from system init to commit. The first group sets channel
// counts and the depth in the record, runs the real commit or calls the TGU reservation on a
// registry of its own, and reads back the entry area, the free list and the timer requests. The
// second group starts from a chip already committed with a real parent device, changes the counts,
// and repeats only the multichannel commit to compare line bases, tables and base registers. In
// both, the counts must be in place before the commit that uses them.
constexpr ZV_status mch_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

// SetUp stops after the system init and leaves the commit to each test, because channel counts and
// depth have no effect on the layout once it has been made.
class MchAllocation : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }
    ZVI_mch_global &global() { return *zvi::find<zvi::slot::MchGlobal>(0); }
    ZV_status depth(ZV_U8 d)
    {
        ZV_feature_mchdlc_tx_fifo f{d};
        return ZV_FeatureInit(0, ZV_FEATURE_MC_TX_FIFO, &f);
    }
};

TEST_F(MchAllocation, SysInitInstallsTheGlobalRecord)
{
    ZVI_mch_global &g = global();
    EXPECT_EQ(4u, g.depth);
    EXPECT_EQ(&ZVI_PktChannelCreate, g.channel_create);
    for (ZV_S32 b : g.line_base)
        EXPECT_EQ(-1, b);
    EXPECT_EQ(0u, ZVI_MchInitialized(0));
    // Channels in one direction are enough to count as initialized. Each PHY count grows by the
    // channels of its own direction: receive 5 + 2 = 7, transmit 5 + 0 = 5.
    g.rx_channels = 2;
    EXPECT_EQ(1u, ZVI_MchInitialized(0));
    ZV_U16 tx = 5, rx = 5;
    ZVI_MchPhyAdditions(0, &tx, &rx);
    EXPECT_EQ(5u, tx) << "no transmit channels: nothing added";
    EXPECT_EQ(7u, rx);
}

TEST_F(MchAllocation, DepthFeature)
{
    ErrorCapture errors;
    for (ZV_U8 bad : {0, 1, 5})
        EXPECT_EQ(mch_err(ZV_ERR_CONFIG), depth(bad)) << int{bad};
    // A refused depth leaves the earlier value, here the 4 set by system init, in force.
    EXPECT_EQ(4u, global().depth);
    for (ZV_U8 good : {2, 3, 4}) {
        EXPECT_EQ(ZV_OK, depth(good));
        EXPECT_EQ(good, global().depth);
    }
}

/* 3 transmit channels at depth 4 and 2 receive: 3 x 4 + 2 x 4 = 20 entries. */
TEST_F(MchAllocation, CommitLaysOutTheEntryAreaAndTheTimers)
{
    global().tx_channels = 3;
    global().rx_channels = 2;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_mch_global &g = global();
    EXPECT_EQ(20u, g.entries);
    const unsigned bus = bus_of(1);
    auto &zmm = chip.block<zsim::Zmm>();
    const std::vector<std::uint32_t> free = zmm.elements(bus, 6);
    ASSERT_EQ(20u, free.size());
    for (ZV_U32 k = 0; k < 20; k++) {
        // The free list holds the entries in address order, 16 bytes apart. The first word of each
        // holds the address of the next, so entry 0 holds entry_area + 16, and entry 19, the last,
        // holds 0.
        EXPECT_EQ(g.entry_area + 16 * k, free[k]) << k;
        EXPECT_EQ(k + 1 < 20 ? g.entry_area + 16 * (k + 1) : 0u, chip_word(1, g.entry_area + 16 * k)) << k;
    }
    EXPECT_TRUE(zmm.elements(bus, 3).empty());
    EXPECT_TRUE(zmm.elements(bus, 2).empty());

    const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    ASSERT_NE(nullptr, tgu);
    struct Want {
        const char *name;
        ZV_U32 owner, control;
    } const wants[] = {{"mch_tx", 10, 0x80600000u}, {"mch_rx", 9, 0x00600000u}};
    for (const Want &w : wants) {
        int found = -1;
        for (ZV_U32 r = 0; r < tgu->request_count; r++)
            if (std::string(tgu->request[r].name) == w.name)
                found = static_cast<int>(tgu->request[r].tgu);
        // A name missing from the requests leaves found at -1, which must not be used as an index
        // below.
        ASSERT_GE(found, 0) << w.name;
        const ZVI_tgu_entry &e = tgu->entry[found];
        EXPECT_EQ(w.owner, e.owner) << w.name;
        // Only the wanted bits are compared; the control word may have others set.
        EXPECT_EQ(w.control, e.control & w.control) << w.name;
        EXPECT_NE(0u, e.serial_id) << w.name;
    }
}

TEST_F(MchAllocation, DepthSizesTheEntryArea)
{
    ASSERT_EQ(ZV_OK, depth(2));
    global().tx_channels = 3;
    global().rx_channels = 2;
    ASSERT_TRUE(commit()) << std::hex << status();
    // The depth scales the transmit side only. A receive channel keeps its 4 entries, so the sum
    // is 6 + 8 = 14 where depth 4 gave 20.
    EXPECT_EQ(3u * 2 + 2 * 4, global().entries);
    EXPECT_EQ(14u, chip.block<zsim::Zmm>().elements(bus_of(1), 6).size());
}

TEST_F(MchAllocation, NothingWithoutChannels)
{
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(0u, global().entries);
    const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    for (ZV_U32 r = 0; r < tgu->request_count; r++)
        EXPECT_NE(0, std::strncmp(tgu->request[r].name, "mch_", 4)) << tgu->request[r].name;
}

TEST_F(MchAllocation, TguReservation)
{
    ErrorCapture errors;
    // A zeroed registry has an empty free list, which is what makes the first reservation fail;
    // the count set further down lets the second one pass.
    ZVI_tgu_registry reg{};
    ZVI_alloc_context a{};
    a.chip = 0;
    a.memory = map();
    a.tgu = &reg;
    global().tx_channels = 3;
    /* no free TGU left */
    EXPECT_EQ(mch_err(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_TguAllocMch(&a, 0));
    EXPECT_EQ(0u, reg.request_count);
    /* transmit only: one request, and programming refuses a request never granted */
    reg.list[ZVI_TGU_LIST_FREE_TGUS].count = 4;
    ASSERT_EQ(ZV_OK, ZVI_TguAllocMch(&a, 0));
    ASSERT_EQ(1u, reg.request_count);
    EXPECT_STREQ("mch_tx", reg.request[0].name);
    // No allocation pass has run between the two calls, so the request is recorded but has no TGU
    // to program.
    EXPECT_EQ(mch_err(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_TguAllocMch(&a, 1));
}

/* ---- the commit the transparent commit runs ---- */

class MchCommit : public MchTest {
protected:
    static ZV_U32 base(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
    // Tables are arrays of 32-bit words, so entry i lies 4 * i bytes in.
    ZV_U32 table_word(ZV_U32 kind, ZV_U32 i) { return chip_word(13, global().tables[kind] + 4 * i); }
    /* The channels the fixture's parent reserved for its line. */
    ZV_U32 share() { return std::max(global().tx_per_line[0], global().rx_per_line[0]); }
};

TEST_F(MchCommit, LineBasesAndTheBaseIndex)
{
    /* A second parent on port 6 with a share of 3; port 5 has counts but no transparent device. */
    ZVI_device_record other{};
    auto c = zvi::ChipContext::of(0);
    c.entry(ZVI_DEVICE_TDI_TRANS + 6).object = &other;
    c.entry(ZVI_DEVICE_TDI_TRANS + 6).state = ZVI_DEVICE_STATE_NEW;
    ZVI_mch_global &g = global();
    const ZV_U32 s = share();
    ASSERT_NE(0u, s);
    // The per-line arrays are indexed by port less 4: index 2 is port 6 and index 1 is port 5.
    g.tx_per_line[2] = 3, g.rx_per_line[2] = 1;
    g.tx_per_line[1] = 5;
    // The 5 of port 5 is left out of the totals. Each direction is summed separately, and the
    // larger sum, s + 3, decides how many indexes are needed.
    g.tx_channels = s + 3, g.rx_channels = s + 1;
    tdm_group().tx_channels = 40, tdm_group().rx_channels = 20;
    EXPECT_EQ(ZV_OK, mch_commit());
    // The entry is emptied before the record leaves scope, and the second commit below runs
    // without this device.
    c.entry(ZVI_DEVICE_TDI_TRANS + 6).object = nullptr;
    c.entry(ZVI_DEVICE_TDI_TRANS + 6).state = 0;
    // The larger of the group's two counts, 40 and not 20, is the top; if s were 4, the base would
    // be 40 - 7 = 33.
    EXPECT_EQ(40u - (s + 3), g.base) << "the top of the group's indexes";
    EXPECT_EQ(0, g.line_base[0]);
    EXPECT_EQ(-1, g.line_base[1]);
    EXPECT_EQ(static_cast<ZV_S32>(s), g.line_base[2]);
    for (ZV_U32 n = 3; n < 16; n++)
        EXPECT_EQ(-1, g.line_base[n]) << n;
    EXPECT_EQ(s + 3, g.area_channels);
    const ZVI_mch_commit_record r = handed();
    EXPECT_NE(0u, r.group[0]);
    EXPECT_EQ(r.group[0], tdm_group().mch_trans[0]);
    EXPECT_EQ(r.group[1], tdm_group().mch_trans[1]);

    ErrorCapture errors;
    // One index fewer than the s + 3 channels still in the totals, in both directions.
    tdm_group().tx_channels = tdm_group().rx_channels = s + 2;
    EXPECT_EQ(mch_err(ZV_ERR_ZDRV), mch_commit()) << "fewer channel indexes than multichannel channels";
}

TEST_F(MchCommit, NoLineWithAShare)
{
    ErrorCapture errors;
    tdm_group().tx_channels = 40;
    // The parent device stays in place; having no channels on its line is enough for the commit to
    // refuse.
    global().tx_per_line[0] = global().rx_per_line[0] = 0;
    EXPECT_EQ(mch_err(ZV_ERR_ZDRV), mch_commit());
}

/* Tables only for the modes asked and the directions with channels; the
   bases of what was not built hold 0. */
TEST_F(MchCommit, TablesAndBases)
{
    tdm_group().tx_channels = 40;
    global().rx_channels = 0;
    ASSERT_EQ(ZV_OK, mch_commit(ZVI_MCH_MODE_8BIT));
    const ZVI_mch_global &g = global();
    EXPECT_EQ(0u, g.tables[2]) << "no receive channels";
    ASSERT_NE(0u, g.tables[3]);
    EXPECT_EQ(0u, g.tables[0]);
    EXPECT_EQ(0u, g.tables[1]);
    EXPECT_EQ(0x0100F800u, table_word(3, 0x001F));
    EXPECT_EQ(0u, g.rx_area);
    EXPECT_NE(0u, g.tx_area);
    const ZVI_mch_commit_record r = handed();
    struct Base {
        // Bases 103, 104 and 108 pass on the transparent commit's own tables whatever the modes.
        // The others follow what was built: 106 and 110 for transmit are filled, while 105 and 109
        // for receive and 126 and 127 for the 7-bit mode stay 0.
        ZV_U32 k, value;
    } const bases[] = {{103, r.ta103}, {104, r.ta104}, {105, 0}, {106, g.tables[3]}, {108, r.ta108},
                       {109, 0},      {110, g.tx_area_bus},     {126, 0}, {127, 0}};
    for (const Base &b : bases)
        EXPECT_EQ(b.value, base(b.k)) << b.k;
}

TEST_F(MchCommit, BothModesBothDirections)
{
    tdm_group().tx_channels = 40;
    ASSERT_EQ(ZV_OK, mch_commit(ZVI_MCH_MODE_7BIT | ZVI_MCH_MODE_8BIT));
    const ZVI_mch_global &g = global();
    // With both modes and both directions in use, all four tables exist: 0 and 1 belong to the
    // 7-bit mode, 2 and 3 to the 8-bit receive and transmit sides.
    for (ZV_U32 kind = 0; kind < 4; kind++)
        EXPECT_NE(0u, g.tables[kind]) << kind;
    EXPECT_EQ(0x4700005Au, table_word(2, 0x307E));
    EXPECT_EQ(g.tables[0], base(126));
    EXPECT_EQ(g.tables[1], base(127));
    EXPECT_EQ(g.tables[2], base(105));
    EXPECT_EQ(g.rx_area_bus, base(109));
}

} // namespace
