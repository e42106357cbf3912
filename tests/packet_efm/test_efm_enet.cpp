// EFM bonding over Ethernet: the commit's group devices, the groups' BTPT
// headers, the link add's refusals, the rate ratio, and the BTPT positions
// and weights of the transmit-active links.
#include <gtest/gtest.h>

#include <vector>

#include "core/zvi_registry_slots.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_enet_parts.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"
#include "packet_efm/efm_fixture.h"
#include "support/error_capture.h"
#include "zdrv_pool.h"
#include "zdrv_device.h"
#include "core/zvi_node.h"
#include "zdrv_qnode.h"

namespace {

namespace efm_btpt = zvi::efm::btpt;

// Tests the over-Ethernet bonding module without Ethernet ports: the fixture registers the module,
// makes the interworking queue node that groups need, and commits, which creates the group
// devices. Tests then create groups and read back their BTPT areas through the host view. Link
// entries normally come from a link add on a real device; place() instead takes one from the
// module's free list and puts it in a group directly, so enable, disable and modify can run on
// links of arbitrary rates. enet_up() must succeed before enet(), area(), slot(), place() or
// entry() is used.
class EfmEnet : public EfmTest {
protected:
    /* The port with `devices` HDLC devices, the module, the commit. */
    bool enet_up(ZV_U8 groups = 4, ZV_U8 per_group = 4, ZV_U32 devices = 0)
    {
        // Plain pos_port() rather than efm_port(): this fixture makes no HSPI receive node, so it
        // needs no extra room for pools and queue nodes.
        if (!pos_port())
            return false;
        for (ZV_U32 k = 0; k < devices; k++)
            if (ZV_DeviceCreate(handle(0), k, ZVI_DEV_HDLC, &pos_) != device(k))
                return false;
        ZV_module_efm_bonding_over_enet m{};
        m.max_groups = groups;
        m.max_links = 16;
        m.max_links_per_group = per_group;
        m.ras_table_size = 64;
        // The module has to be registered before the commit below, because the commit is what
        // makes its group devices.
        if (ZV_status s = ZV_ModuleInit(0, ZVI_EfmBondingOverEnetModuleInit, &m); s != ZV_OK) {
            last_ = s;
            return false;
        }
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        ZV_qnode_iwq iq{1, 64, pool};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(qnode_))
            return false;
        // From here on group_cfg_ can be passed straight to a group create, which refuses a
        // configuration with a null queue node.
        group_cfg_.iw_qnode = qnode_;
        return commit();
    }
    ZVI_efm_enet_module *enet() const { return ZVI_EfmEnetModule(0); }
    // Group handles run consecutively from index 12141, so group 0 is 0x61202F6D and group 1 is
    // 0x61202F6E.
    static ZV_handle enet_group(ZV_U32 n) { return 0x61200000u | (12141 + n); }
    uintptr_t area(ZV_U32 n) const { return ZVI_EfmBondingBtptArea(enet(), n); }
    // An area is a 14-byte header followed by 24-byte slots, one per transmit position: position 2
    // starts at byte 14 + 48 = 62.
    uintptr_t slot(ZV_U32 n, ZV_U32 p) const { return area(n) + 14 + 24 * p; }

    /* A link entry on a stand-in device of `rate`, placed in group g (the
       device-side steps of the add need an Ethernet port of their own). */
    ZV_handle place(ZVI_efm_enet_group &g, ZV_U64 rate, ZV_U16 tx_frag = 64)
    {
        ZVI_efm_enet_module *m = enet();
        // Takes the entry at the head of the free list; a negative index means the list is empty.
        const ZV_S32 n = zvi::efm::list_take(m->free_link_head, m->free_link_tail, m->links);
        EXPECT_GE(n, 0);
        ZV_efm_bonding_over_enet_link c = link_cfg_;
        c.tx_frag_size = tx_frag;
        ZV_handle h = 0;
        const ZV_status s = zvi::efm::enet_link_place(m, g, static_cast<ZV_U32>(n), 0x10A00000u | n, rate, c, &h);
        if (s != ZV_OK) {
            // A refused placement returns its entry to the free list, so a test can provoke a
            // refusal without using up a link. The status goes back in place of a handle, and
            // callers compare it with err() or test it with ZV_ERROR_P.
            zvi::efm::list_put(m->free_link_head, m->free_link_tail, m->links, n);
            return s;
        }
        m->links[n].device_index = static_cast<ZV_U32>(n);
        return h;
    }
    // The low 16 bits of a link handle are its index in the module's link table.
    ZVI_efm_enet_link &entry(ZV_handle link) { return enet()->links[link & 0xFFFF]; }

    // Hides EfmTest::qnode_, which efm_up() fills; enet_up() fills this one.
    ZV_handle qnode_ = 0;
    ZV_efm_bonding_over_enet_group group_cfg_{};
    // Fragments of 128 bytes both ways and a 2-byte header, AB CD. place() replaces the transmit
    // size with its own argument, 64 by default.
    ZV_efm_bonding_over_enet_link link_cfg_{0, 128, 128, 2, {0xAB, 0xCD}, 1, {}};
};

// With nothing created yet, the free list must run over all four groups, from 0 to 3, and each
// number must lead to the same record through the module's lookup and through the device table.
TEST_F(EfmEnet, CommitMakesTheGroupDevices)
{
    ASSERT_TRUE(enet_up()) << std::hex << status();
    ZVI_efm_enet_module *m = enet();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0, m->free_group_head);
    EXPECT_EQ(3, m->free_group_tail);
    for (ZV_U32 n = 0; n < 4; n++) {
        const ZVI_device_record *d = ZVI_EfmBondingGetDevOfGroup(0, n);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(enet_group(n), d->handle);
        EXPECT_EQ(3u, d->flow_mode);
        EXPECT_EQ(d, ZVI_DeviceRecordGet(enet_group(n))) << "the group is a device of the device table";
    }
    EXPECT_EQ(4u, ZVI_EfmBondingGetNumOfGroups(&m->head));

    /* A group device takes channels only: the generic device calls refuse it
       as a class-24 device they do not name, and change nothing. */
    ZV_U32 stats[64] = {};
    const ZV_handle g = enet_group(0);
    zdrv_test::ErrorCapture errors;
    // The calls run while this list is initialised, in the order written, so the error capture has
    // to exist before it and the delete comes last.
    const std::pair<const char *, ZV_status> calls[] = {
        {"enable", ZV_DeviceEnable(g, 2)},           {"modify", ZV_DeviceModify(g, 0, stats)},
        {"statistics", ZV_DeviceStatistics(g, stats)}, {"reset", ZV_DeviceStatisticsReset(g, stats)},
        {"flush", ZV_DeviceFlush(g)},                {"delete", ZV_DeviceDelete(g)},
    };
    for (const auto &[what, st] : calls)
        EXPECT_EQ(err(ZV_ERR_DEVICE), st) << what;
    EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_DISABLED), ZV_DeviceDisable(g, 2)) << "never enabled";
    EXPECT_EQ(ZVI_EfmBondingGetDevOfGroup(0, 0), ZVI_DeviceRecordGet(g)) << "still the group's device";
}

// Runs with two groups, so that two creates empty the free list and the third meets the shortage.
TEST_F(EfmEnet, GroupsAndTheirBtptHeaders)
{
    ASSERT_TRUE(enet_up(2)) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_EfmBondingOverEnetGroupCreate(0, 1, nullptr));
    ZV_efm_bonding_over_enet_group none = group_cfg_;
    none.iw_qnode = 0;
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_OVER_ENET_IW_QNODE_NULL), ZVI_EfmBondingOverEnetGroupCreate(0, 1, &none));
    // Getting group 0 here also shows that the two refused creates above took no group.
    const ZV_handle g0 = ZVI_EfmBondingOverEnetGroupCreate(0, 1, &group_cfg_);
    ASSERT_EQ(enet_group(0), g0) << std::hex << g0;
    const ZV_handle g1 = ZVI_EfmBondingOverEnetGroupCreate(0, 0, &group_cfg_);
    ASSERT_EQ(enet_group(1), g1);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_EFM_BONDING_NO_FREE_GROUP), ZVI_EfmBondingOverEnetGroupCreate(0, 1, &group_cfg_));
        EXPECT_TRUE(errors.empty()) << "running out of groups is an answer, not a fault";
    }
    EXPECT_EQ(0xFFFFu, efm_btpt::Word0::none.load(area(1)));
    EXPECT_EQ(1u, zvl_be_load8(area(1) + 12)) << "the group number";
    EXPECT_EQ(1u, efm_btpt::Word4::subtype2.load(area(1)));
    EXPECT_EQ(ZV_U32{ZVI_RegistryQnodeGet(qnode_)->fifo}, efm_btpt::Word4::pool.load(area(1)))
        << "halfword 6: the queue node's FIFO byte";
    EXPECT_EQ(1u, enet()->groups[1]->kind) << "type other than 1: G.999 streams";
    /* Modify: bit 6 of header byte 5 follows the flag. */
    for (ZV_U8 flag : {ZV_U8{1}, ZV_U8{0}}) {
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetGroupModify(g0, 1, &flag));
        EXPECT_EQ(flag, efm_btpt::Word4::group_flag.load(area(0)));
    }
    const ZV_U8 flag = 1;
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED_COMMAND), ZVI_EfmBondingOverEnetGroupModify(g0, 2, &flag));
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_OVER_ENET_INVALID_GROUP_HANDLE), ZVI_EfmBondingOverEnetGroupModify(device(0), 1, &flag));
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetGroupDelete(g1));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_EfmBondingOverEnetGroupDelete(g1)) << "not freed twice";
    // Group 0 is still in use, so the deleted group is the only free one and its handle comes
    // back.
    EXPECT_EQ(g1, ZVI_EfmBondingOverEnetGroupCreate(0, 1, &group_cfg_));
}

/* The fragment sizes and the header length are checked first; sizes that
   pass reach the next check (the group's receive channel). */
TEST_F(EfmEnet, LinkAddFragmentAndHeaderLimits)
{
    ASSERT_TRUE(enet_up()) << std::hex << status();
    const ZV_handle g = ZVI_EfmBondingOverEnetGroupCreate(0, 1, &group_cfg_);
    // No device is created behind this handle. The accepted sizes still get as far as the receive
    // channel check, which the group fails because it has no channel.
    const ZV_handle dev = 0x10A00000u | ZVI_DEVICE_FIRST;
    struct Case {
        ZV_U16 rx, tx;
        ZV_U8 header;
        ZV_U32 code;
    };
    // The first two rows sit on the limits and the others one step outside: transmit 64 to 448,
    // receive 64 to 512, header at most 19 bytes.
    const Case cases[] = {
        {64, 64, 0, ZV_ERR_EFM_BONDING_OVER_ENET_RX_CHANNEL_NOT_CREATED_OVER_GROUP},
        {512, 448, 19, ZV_ERR_EFM_BONDING_OVER_ENET_RX_CHANNEL_NOT_CREATED_OVER_GROUP},
        {64, 63, 0, ZV_ERR_EFM_BONDING_OVER_ENET_MIN_TX_FRAG_SIZE},
        {64, 449, 0, ZV_ERR_EFM_BONDING_OVER_ENET_MAX_TX_FRAG_SIZE},
        {63, 64, 0, ZV_ERR_EFM_BONDING_OVER_ENET_MIN_RX_FRAG_SIZE},
        {513, 64, 0, ZV_ERR_EFM_BONDING_OVER_ENET_MAX_RX_FRAG_SIZE},
        {64, 64, 20, ZV_ERR_CONFIG},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.rx) + "/" + std::to_string(k.tx) + "/" + std::to_string(k.header));
        ZV_efm_bonding_over_enet_link c = link_cfg_;
        c.rx_frag_size = k.rx;
        c.tx_frag_size = k.tx;
        c.header_length = k.header;
        EXPECT_EQ(err(k.code), ZVI_EfmBondingOverEnetLinkAdd(g, dev, &c));
    }
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_OVER_ENET_INVALID_GROUP_HANDLE), ZVI_EfmBondingOverEnetLinkAdd(dev, dev, &link_cfg_));
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_OVER_ENET_DEVICE_HANDLE), ZVI_EfmBondingOverEnetLinkAdd(g, qnode_, &link_cfg_));
    // Counts the free list by walking it; 16 is the max_links that enet_up() configures.
    EXPECT_EQ(16u, [&] {
        ZV_U32 n = 0;
        for (ZV_S32 k = enet()->free_link_head; k >= 0; k = enet()->links[k].next_free)
            n++;
        return n;
    }()) << "no link taken";
}

// The highest rate of a group may be at most four times its lowest, whichever comes first: 100
// with 400 passes, 100 with 401 does not. The check runs on a bare local group, so no module or
// commit is needed.
TEST_F(EfmEnet, RateRatioOfAGroupsLinks)
{
    struct Case {
        std::vector<ZV_U64> rates;
        ZV_U32 code; /* of the last */
    };
    const Case cases[] = {
        {{100, 400}, 0},
        {{100, 401}, ZV_ERR_EFM_BONDING_OVER_ENET_TX_RATE_RATIO_EXCEEDED_LIMIT},
        {{400, 100}, 0},
        {{401, 100}, ZV_ERR_EFM_BONDING_OVER_ENET_TX_RATE_RATIO_EXCEEDED_LIMIT},
        {{100, 200, 400, 300}, 0},
        {{100, 0}, ZV_ERR_CONFIG},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rates.back());
        ZVI_efm_enet_group g{};
        ZV_status s = ZV_OK;
        ZV_U64 low = 0, high = 0;
        for (ZV_U64 r : k.rates) {
            // Taken before every check, so after the loop these hold the limits from just before
            // the last rate. For 401 then 100 both are 401, and the refusal must leave them so.
            low = g.lowest_rate;
            high = g.highest_rate;
            s = zvi::efm::enet_rate_check(g, r);
            if (s == ZV_OK)
                g.link_count++;
        }
        EXPECT_EQ(k.code ? err(k.code) : ZV_status{ZV_OK}, s);
        if (k.code) {
            EXPECT_EQ(low, g.lowest_rate) << "a refused rate changes nothing";
            EXPECT_EQ(high, g.highest_rate);
        } else {
            // Every accepted case has 100 as its lowest rate, including 400 then 100, where the
            // later link must pull the minimum down.
            EXPECT_EQ(100u, g.lowest_rate);
        }
    }
}

// A link's weight is its fragment rate, the rate over the fragment size in bits, relative to the
// lowest among the transmit-active links. Positions are handed out in the order of the enables.
TEST_F(EfmEnet, BtptPositionsAndWeights)
{
    ASSERT_TRUE(enet_up(1, 4)) << std::hex << status();
    const ZV_handle gh = ZVI_EfmBondingOverEnetGroupCreate(0, 1, &group_cfg_);
    ZVI_efm_enet_group &g = *enet()->groups[0];
    const ZV_U64 gbit = 1000000000ull;
    const std::vector<ZV_handle> links = {place(g, 2 * gbit), place(g, gbit), place(g, 4 * gbit)};
    // Half a Gbit/s against the 4 Gbit/s link would be a ratio of 8, over the limit of 4.
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_OVER_ENET_TX_RATE_RATIO_EXCEEDED_LIMIT), place(g, gbit / 2));
    for (ZV_handle l : links)
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkEnable(l, ZV_EFM_BONDING_TX)) << std::hex << l;
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_LINK_ALREADY_ENABLED), ZVI_EfmBondingOverEnetLinkEnable(links[0], ZV_EFM_BONDING_TX));
    std::vector<ZV_U32> positions, weights;
    for (ZV_handle l : links) {
        positions.push_back(entry(l).btpt_position);
        weights.push_back(static_cast<ZV_U32>(entry(l).weight));
    }
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2}), positions);
    EXPECT_EQ((std::vector<ZV_U32>{2, 1, 4}), weights) << "1, 2 and 4 Gbit/s weigh 1, 2 and 4";
    EXPECT_EQ(3u, efm_btpt::Word4::active.load(area(0)));
    EXPECT_EQ(4u, efm_btpt::Slot0::weight.load(slot(0, 2)));
    EXPECT_EQ(32u, efm_btpt::Slot0::frag.load(slot(0, 2))) << "half the fragment size";
    // The header length is the last byte of the 24-byte slot, and the header bytes themselves
    // start at byte 4.
    EXPECT_EQ(2u, zvl_be_load8(slot(0, 0) + 23)) << "the header length";
    EXPECT_EQ(0xABu, zvl_be_load8(slot(0, 0) + 4));

    /* Disabling the slowest link: positions 0 and 1 stay taken, the weights follow the new lowest. */
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkDisable(links[1], ZV_EFM_BONDING_TX));
    EXPECT_EQ(0u, entry(links[0]).btpt_position);
    // The last link moves down from position 2 into the gap, so the active slots stay contiguous
    // and slot 1 now describes the 4 Gbit/s link.
    EXPECT_EQ(1u, entry(links[2]).btpt_position);
    // The 2 Gbit/s link is now the slowest and weighs 1, which makes the 4 Gbit/s link weigh 2.
    EXPECT_EQ(1, entry(links[0]).weight);
    EXPECT_EQ(2, entry(links[2]).weight);
    EXPECT_EQ(0, entry(links[1]).weight);
    EXPECT_EQ(2u, efm_btpt::Word4::active.load(area(0)));
    EXPECT_EQ(2u, efm_btpt::Slot0::weight.load(slot(0, 1)));
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_OVER_ENET_LINK_ALREADY_DISABLED),
              ZVI_EfmBondingOverEnetLinkDisable(links[1], ZV_EFM_BONDING_TX));
    EXPECT_EQ(err(ZV_ERR_DIRECTION), ZVI_EfmBondingOverEnetLinkDisable(links[0], 3));

    /* A larger fragment on the fastest link lowers its fragment rate and weight. */
    ZV_efm_bonding_over_enet_link c = link_cfg_;
    // The fragment rate falls from 4000000000 / (64 x 8) = 7812500 to 4000000000 / (256 x 8) =
    // 1953125.
    c.tx_frag_size = 256;
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkModify(links[2], 2, &c));
    EXPECT_EQ(128u, efm_btpt::Slot0::frag.load(slot(0, 1)));
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED_COMMAND), ZVI_EfmBondingOverEnetLinkModify(links[2], 1, &c));

    /* Delete needs both directions down. */
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_OVER_ENET_LINK_NOT_DISABLED), ZVI_EfmBondingOverEnetLinkDelete(links[0]));
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_LINKS_EXIST), ZVI_EfmBondingOverEnetGroupDelete(gh));
}

/* A fragment size whose fragment rate comes to 0 is refused before it is
   stored: the link keeps its size, its rate and its slot. */
TEST_F(EfmEnet, RefusedFragmentModifyLeavesTheLink)
{
    ASSERT_TRUE(enet_up(1, 4)) << std::hex << status();
    (void)ZVI_EfmBondingOverEnetGroupCreate(0, 1, &group_cfg_);
    ZVI_efm_enet_group &g = *enet()->groups[0];
    const ZV_handle l = place(g, 600, 64); /* 600 / (64 x 8) = 1 */
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingOverEnetLinkEnable(l, ZV_EFM_BONDING_TX));
    // Read before the refused modify, to compare the chip's slot afterwards as well as the host's
    // link entry.
    const ZV_U32 frag = efm_btpt::Slot0::frag.load(slot(0, 0));
    EXPECT_EQ(32u, frag);
    ZV_efm_bonding_over_enet_link c = link_cfg_;
    c.tx_frag_size = 128; /* 600 / (128 x 8) = 0 */
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_EfmBondingOverEnetLinkModify(l, 2, &c));
    }
    EXPECT_EQ(64u, entry(l).tx_frag_size);
    EXPECT_EQ(1u, entry(l).frag_rate);
    EXPECT_EQ(1, entry(l).weight);
    EXPECT_EQ(frag, efm_btpt::Slot0::frag.load(slot(0, 0)));
}

} // namespace
