// TDM ports through the public calls: ZV_PortAlloc and ZV_PortCreate with
// their record and limits, ZV_PortModify's bits and the SICR writes of the
// system commit.
#include "tdm_ports/tdm_fixture.h"

namespace {

// Follows a TDM port through its public calls and looks for the effect in the record, the registry
// entry and the registers. ZV_PortAlloc makes the record and sets the limits, ZV_PortCreate fills
// that record from the configuration without writing the TCR, ZV_PortModify changes it and writes
// the TCR, and the system commit writes the SICRs from it.
class TdmPortTest : public TdmTest {};

TEST_F(TdmPortTest, AllocThenCreateKeepsOneRecordAndRaisesTheLimits)
{
    ASSERT_TRUE(up());
    ZV_port_tdm a = config({{1, 24}, {0, 0}});
    // A different number for each kind of limit, so a value stored in the wrong word shows.
    a.atm_limits.limit[0] = 5;
    a.pkt_limits.max_tx_channels = 7;
    a.trans_limits.rx[3] = 9;
    ASSERT_EQ(alloc_handle(4), ZV_PortAlloc(0, 4, &a));
    ZVI_tdi_port_record *first = ZVI_TdiPortRecord(0, 4);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1u, entry(4).state);
    EXPECT_EQ(nullptr, first->head.ops) << "an allocated port has no operations yet";

    ZV_port_tdm c = config({{1, 24}, {0, 0}});
    c.pkt_limits.max_tx_channels = 11; /* the allocation's limits stand */
    c.diagm = 3, c.fsd = 2, c.pincnf = 1, c.intm = 0xFF, c.ttm = 0;
    ASSERT_EQ(handle(4), ZV_PortCreate(0, 4, &c));
    EXPECT_EQ(first, ZVI_TdiPortRecord(0, 4));
    const ZVI_tdi_port_record &r = record(4);
    // Port 4 has key index 0, hence 0x182 with nothing added.
    EXPECT_EQ(0x182u, r.master_key);
    EXPECT_EQ(3u, r.diagm);
    EXPECT_EQ(2u, r.fsd);
    EXPECT_EQ(1u, r.status_intm);
    EXPECT_EQ(8u, r.status_base);
    EXPECT_EQ(24u, r.total_slots);
    ASSERT_NE(nullptr, r.head.ops);
    EXPECT_NE(nullptr, r.head.ops->modify);
    const ZVI_port_limit &l = zvi::find<zvi::slot::PortLimit>(0)[4];
    EXPECT_EQ(5u, l.word[ZVI_LIMIT_ATM_TX]);
    EXPECT_EQ(7u, l.word[ZVI_LIMIT_PKT_TX]);
    EXPECT_EQ(9u, l.word[ZVI_LIMIT_TRANS_RX + 3]);
    EXPECT_EQ(0u, reg(4, 0x80)) << "the create writes no register";
}

TEST_F(TdmPortTest, BadConfigurationsAreRefusedBeforeAnythingIsMade)
{
    ASSERT_TRUE(up());
    struct Case {
        const char *what;
        // A pointer to member lets each row spoil one field of an otherwise good configuration;
        // the values lie just above the accepted range.
        ZV_U8 ZV_port_tdm::*field;
        ZV_U8 value;
    } cases[] = {
        {"diagm 4", &ZV_port_tdm::diagm, 4}, {"ttm 2", &ZV_port_tdm::ttm, 2},
        {"pincnf 2", &ZV_port_tdm::pincnf, 2}, {"fse 2", &ZV_port_tdm::fse, 2},
        {"fsd 4", &ZV_port_tdm::fsd, 4},
    };
    for (const Case &k : cases) {
        ZV_port_tdm c = config({{1, 24}, {0, 0}});
        c.*k.field = k.value;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_PortCreate(0, 6, &c)) << k.what;
        // No object in the entry shows that the check came before the record was made.
        EXPECT_EQ(nullptr, entry(6).object) << k.what;
    }
    ZV_port_tdm c = config({{1, 24}, {0, 0}});
    c.slotgroups = nullptr;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_PortCreate(0, 6, &c));
    /* A list that never ends within the groups read is refused. */
    std::vector<ZV_tdm_slotgroup> endless(65, ZV_tdm_slotgroup{0, 0});
    c.slotgroups = endless.data();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_PortCreate(0, 7, &c));
}

TEST_F(TdmPortTest, ModifyAppliesBitsInOrderAndWritesTheTcrOnlyWhenAllPass)
{
    ASSERT_TRUE(up());
    ZV_port_tdm c = config({{1, 24}, {0, 0}});
    ASSERT_EQ(handle(5), ZV_PortCreate(0, 5, &c));
    ASSERT_TRUE(commit()) << std::hex << status();

    ZV_port_tdm m = config({{2, 12}, {0, 0}});
    m.diagm = 2;
    // 0x41 asks for diagm (0x01) and the unimplemented 0x40. Bits are applied one after another
    // without undoing, so diagm has changed in the record when 0x40 fails.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNIMPLEMENTED), ZV_PortModify(handle(5), 0x41, &m));
    EXPECT_EQ(2u, record(5).diagm) << "a field applied before the failure stays";
    EXPECT_EQ(0u, reg(5, 0x80)) << "no TCR write after a failure";

    m.fse = 1, m.fsd = 5;
    // 0x18 selects fse and then fsd; fse is stored before fsd = 5 is refused.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_PortModify(handle(5), 0x18, &m));
    EXPECT_EQ(1u, record(5).fse);

    m.fsd = 3, m.intm = 1;
    // 0xBF is the low eight bits without 0x40. With no failure the TCR is written once from the
    // whole record, so it also carries diagm from the failed call and the base set at the create.
    ASSERT_EQ(ZV_OK, ZV_PortModify(handle(5), 0xBF, &m));
    const ZV_U32 tcr = reg(5, 0x80);
    using T = zvi::tdi::Tcr;
    EXPECT_EQ(2u, T::diagm.get(tcr));
    EXPECT_EQ(3u, T::fsd.get(tcr));
    EXPECT_EQ(1u, T::intm.get(tcr));
    EXPECT_EQ(8u, T::base.get(tcr));
    // Bit 0x80 lays the map out again: two runs of 12 replace the three entries of 8.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{4, 8}, {4, 4}, {4, 8}, {4, 4}}), map(record(5)));

    m.slotgroups = nullptr;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_PortModify(handle(5), 0x80, &m));
}

TEST_F(TdmPortTest, CommitWritesTheSicrsOfEveryPortWithARecord)
{
    ASSERT_TRUE(up());
    ZV_port_tdm c = config({{1, 24}, {0, 0}});
    ASSERT_EQ(handle(5), ZV_PortCreate(0, 5, &c));
    ASSERT_EQ(alloc_handle(19), ZV_PortAlloc(0, 19, &c));
    record(19).master_key = 0x3FF; /* only the commit's write shows it */
    ASSERT_TRUE(commit()) << std::hex << status();
    using S = zvi::tdi::Sicr1;
    const ZV_U32 s1 = reg(5, 0x88);
    // Port 5 has key index 1: 0x182 + 8.
    EXPECT_EQ(0x18Au, S::master_key.get(s1));
    /* the serial arbiter's polling addresses of TDI 1 stay in the word */
    EXPECT_EQ(18u, S::raddr.get(s1));
    EXPECT_EQ(19u, S::taddr.get(s1));
    // 0x3FF fills the key field, so it cannot be mistaken for a key worked out from the port
    // number.
    EXPECT_EQ(0x3FFu, S::master_key.get(reg(19, 0x88))) << "an allocated port's SICRs are written too";
    EXPECT_EQ(0u, S::master_key.get(reg(6, 0x88))) << "a port without a record is left";
}

} // namespace
