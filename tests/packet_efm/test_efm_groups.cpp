// Groups and links of EFM bonding over UPI links: the public calls, their
// refusals, the positions kept contiguous on delete, and what the receive
// (RBNT, RCPT) and transmit (TCPT, BFTD) tables show of them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "packet_efm/efm_fixture.h"
#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "core/scheduler/zvi_psu.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "zdrv_channel.h"
#include "zsim_host_io_rx.h"
#include "zsim_psu.h"
#include "zsim_zmm.h"

namespace {

namespace efm_tcpt = zvi::efm::tcpt;
using zvi::efm::rbnt::Word12;
using zvi::efm::rbnt::Word56;

class EfmGroups : public EfmTest {
protected:
    /* Links on devices first .. first + count - 1 of a group. */
    std::vector<ZV_handle> add_links(ZV_handle g, ZV_U32 first, ZV_U32 count)
    {
        std::vector<ZV_handle> out;
        for (ZV_U32 k = first; k < first + count; k++) {
            const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(k), &link_);
            EXPECT_FALSE(ZV_ERROR_P(l)) << std::hex << l << " device " << std::dec << k;
            out.push_back(l);
        }
        return out;
    }
    ZV_U32 free_links() const
    {
        ZV_U32 n = 0;
        for (ZV_S32 k = module()->free_link_head; k >= 0 && n < 1000; k = module()->links[k].next_free)
            n++;
        return n;
    }
    /* The chip queues a one-buffer frame of `bytes` for group 0: a
       descriptor of the receive queue node's FIFO linked behind the last
       one queued (at first the queue's current anchor), the group's waiting
       count raised. */
    void queue_frame(std::uint16_t bytes)
    {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode_);
        ASSERT_NE(nullptr, node);
        if (!chip_rx_) {
            ASSERT_NE(0u, module()->rx_anchors[0]);
            chip_rx_ = std::make_unique<zsim::HostIoRx>(zsim::Chip::instance());
            const std::uint32_t base = module()->rx_queues.bus;
            chip_queue_ = chip_rx_->add_direct(ZVI_MemoryBusOfVirtualBus(map, 15), module()->rx_anchors[0],
                                               node->fifo, base & 3u, (base & ~3u) + 2);
        }
        EXPECT_TRUE(chip_rx_->direct(chip_queue_, {bytes}));
    }
    /* ZV_HostReceive of one frame of `bytes` in one buffer, given back to its pool. */
    void receive(ZV_handle rx, std::uint16_t bytes)
    {
        ZV_data_segment seg{};
        ZV_data_unit du{};
        du.type = ZV_DATA_TYPE_ENET;
        du.segment = &seg;
        du.segments = 1;
        const ZV_status s = ZV_HostReceive(rx, &du);
        EXPECT_EQ(ZV_OK, s) << std::hex << s;
        EXPECT_EQ(1u, du.used);
        EXPECT_EQ(bytes, du.size);
        if (du.used) {
            EXPECT_EQ(ZV_OK, ZV_PoolFree(seg.pool, seg.data));
        }
    }
    std::unique_ptr<zsim::HostIoRx> chip_rx_;
    unsigned chip_queue_ = 0;
    ZV_handle rx_channel(ZV_handle g, ZV_U32 tag = 5)
    {
        ZV_ch_efm_bonding ch{};
        ch.rx_size = 512;
        ZV_handle h = 0;
        EXPECT_EQ(ZV_OK, ZVI_EfmBondingChannelCreate(&h, tag, g, qnode_, 0, &ch));
        return h;
    }
};

TEST_F(EfmGroups, CallsNeedTheModuleAndItsCommit)
{
    ASSERT_TRUE(pos_port());
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_EfmBondingGroupCreate(0, nullptr));
    ASSERT_TRUE(commit());
    EXPECT_EQ(err(ZV_ERR_ZDRV_MODULE_UNINITIALIZED), ZV_EfmBondingGroupCreate(0, &group_));
    EXPECT_EQ(err(ZV_ERR_ZDRV_MODULE_UNINITIALIZED), ZV_EfmBondingLinkEnable(link_handle(0)));
}

/* Handles kept past ZV_DriverRelease answer the registry's state, not the
   chip they name (no chip exists then); the arguments are still checked
   before it. Once a driver is up again, a chip it does not have answers
   ZV_ERR_ZELVANE and a module not started ZV_ERR_ZDRV_MODULE_UNINITIALIZED. */
TEST_F(EfmGroups, StaleHandlesAnswerTheRegistryStateBeforeTheChip)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    ASSERT_EQ(link_handle(0), l);
    const ZV_handle dev = device(0);
    ZV_efm_bonding_group_stats gs{};
    ZV_efm_bonding_upi_link_stats ls{};
    const ZV_U8 flag = 1;
    const ZV_handle chip1 = 1u << 18;
    struct Row {
        const char *what;
        std::function<ZV_status(ZV_U32 /* chip bits */)> call;
    };
    const std::vector<Row> rows = {
        {"group create", [&](ZV_U32 c) { return ZV_EfmBondingGroupCreate(c, &group_); }},
        {"group modify", [&](ZV_U32 c) { return ZV_EfmBondingGroupModify(g | c, 1, &flag); }},
        {"group delete", [&](ZV_U32 c) { return ZV_EfmBondingGroupDelete(g | c); }},
        {"group statistics", [&](ZV_U32 c) { return ZV_EfmBondingGroupStatistics(g | c, &gs); }},
        {"group statistics reset", [&](ZV_U32 c) { return ZV_EfmBondingGroupStatisticsReset(g | c, &gs); }},
        {"link add", [&](ZV_U32 c) { return ZV_EfmBondingLinkAdd(g | c, dev | c, &link_); }},
        {"link delete", [&](ZV_U32 c) { return ZV_EfmBondingLinkDelete(l | c); }},
        {"link enable", [&](ZV_U32 c) { return ZV_EfmBondingLinkEnable(l | c); }},
        {"link disable", [&](ZV_U32 c) { return ZV_EfmBondingLinkDisable(l | c); }},
        {"link modify", [&](ZV_U32 c) { return ZV_EfmBondingLinkModify(l | c, 1, &link_); }},
        {"link statistics", [&](ZV_U32 c) { return ZV_EfmBondingLinkStatistics(l | c, &ls); }},
        {"link statistics reset", [&](ZV_U32 c) { return ZV_EfmBondingLinkStatisticsReset(l | c, &ls); }},
    };
    zdrv_test::ErrorCapture errors;
    /* A chip the driver does not have, while it runs: the chip's answer. */
    for (const Row &r : rows)
        EXPECT_EQ(err(ZV_ERR_ZELVANE), r.call(chip1)) << r.what << ", chip 1";

    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    for (const Row &r : rows) {
        EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), r.call(0)) << r.what << ", after release";
        EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), r.call(chip1)) << r.what << ", chip 1 after release";
    }
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_EfmBondingGroupCreate(0, nullptr)) << "arguments first";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_EfmBondingLinkDelete(g)) << "arguments first";

    /* Up again without the module: the module's answer. */
    ASSERT_TRUE(up());
    for (const Row &r : rows)
        EXPECT_EQ(err(ZV_ERR_ZDRV_MODULE_UNINITIALIZED), r.call(0)) << r.what << ", no module";
}

TEST_F(EfmGroups, GroupLifeAndItsRefusals)
{
    ASSERT_TRUE(efm_up(2)) << std::hex << status();
    ZV_efm_bonding_group timed = group_;
    timed.timeout_mode = 1;
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_TIMEOUT_DISABLED), ZV_EfmBondingGroupCreate(0, &timed));
    std::vector<ZV_handle> groups;
    for (ZV_U32 n = 0; n < 4; n++)
        groups.push_back(ZV_EfmBondingGroupCreate(0, &group_));
    EXPECT_EQ((std::vector<ZV_handle>{group_handle(0), group_handle(1), group_handle(2), group_handle(3)}), groups);
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_NO_FREE_GROUP), ZV_EfmBondingGroupCreate(0, &group_));
    /* The BFTD of group 1 names its TPT entry and its number. */
    const uintptr_t bftd = module()->bftd.host + 64;
    EXPECT_EQ(1u, zvi::efm::bftd::Word56::group.load(bftd));
    EXPECT_EQ(1024u, zvi::efm::bftd::Word4::size.load(bftd));
    EXPECT_EQ(4 * module()->groups[1].tpt_index, zvi::efm::bftd::Word4::tpt.load(bftd));

    /* Modify: command 0 changes nothing, 2 is refused, 1 sets the flag. */
    const ZV_U8 flag = 1;
    EXPECT_EQ(ZV_OK, ZV_EfmBondingGroupModify(groups[0], 0, &flag));
    EXPECT_EQ(0u, Word56::group_flag.load(rbnt(0)));
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED_COMMAND), ZV_EfmBondingGroupModify(groups[0], 2, &flag));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_EfmBondingGroupModify(groups[0], 1, nullptr));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_EfmBondingGroupModify(device(0), 1, &flag));
    const ZV_handle l = ZV_EfmBondingLinkAdd(groups[0], device(0), &link_);
    ASSERT_EQ(link_handle(0), l);
    EXPECT_EQ(ZV_OK, ZV_EfmBondingGroupModify(groups[0], 1, &flag));
    EXPECT_EQ(1u, Word56::group_flag.load(rbnt(0)));
    EXPECT_EQ(1u, efm_tcpt::Control::group_flag.load(tcpt(0))) << "every link's TCPT takes the flag";

    /* Delete: refused with links or channels, then the group is free again. */
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_LINKS_EXIST), ZV_EfmBondingGroupDelete(groups[0]));
    const ZV_handle rx = rx_channel(groups[1]);
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_CHANNELS_EXIST), ZV_EfmBondingGroupDelete(groups[1]));
    ASSERT_EQ(ZV_OK, ZV_EfmBondingGroupDelete(groups[2]));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_EfmBondingGroupDelete(groups[2])) << "a deleted group is not freed twice";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_EfmBondingGroupDelete(0x80E00000u | (11629 + 200)));
    EXPECT_EQ(groups[2], ZV_EfmBondingGroupCreate(0, &group_)) << "the freed group comes back";
    (void)rx;
}

TEST_F(EfmGroups, LinkAddFillsTheTablesAndRefusesDuplicates)
{
    ASSERT_TRUE(efm_up(2)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    link_.state = ZV_EFM_BONDING_LINK_DISABLED;
    link_.tx_param = 0x1234;
    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    ASSERT_EQ(link_handle(0), l) << std::hex << l;
    /* Added disabled: TCPT state 3 and the stopped status, so enable works at once. */
    EXPECT_EQ(efm_tcpt::kStateDisabled, efm_tcpt::Word20::state.load(tcpt(0)));
    EXPECT_EQ(efm_tcpt::kStatusStopped, efm_tcpt::Status::load(tcpt(0)));
    EXPECT_EQ(0x1234u, efm_tcpt::Word20::link_value.load(tcpt(0)));
    EXPECT_EQ(module()->groups[0].tpt_index, efm_tcpt::Control::tpt.load(tcpt(0)));
    EXPECT_EQ(0x80000000u, link_set(0)) << "position 0 is bit 31";

    const ZV_U32 before = free_links();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_LINK_ALREADY_EXISTS), ZV_EfmBondingLinkAdd(g, device(0), &link_));
    EXPECT_EQ(before, free_links());
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_EfmBondingLinkAdd(device(1), device(1), &link_));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_EfmBondingLinkAdd(g, device(1), nullptr));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_EfmBondingLinkAdd(g, device(1) | 1u << 18, &link_))
        << "group and device on different chips";

    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkEnable(l));
    EXPECT_EQ(0u, efm_tcpt::Word20::disable.load(tcpt(0)));
    EXPECT_EQ(0u, zvl_be_load8(rcpt(0) + 37) & 0x4);
}

/* With no free link left, a link add answers that before it looks at the
   member device (even one that is a link already). */
TEST_F(EfmGroups, NoFreeLinkAnswersBeforeTheMemberDevice)
{
    ZV_module_efm_bonding m = module_config();
    m.max_links = 1;
    ASSERT_TRUE(efm_up(2, m)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ASSERT_EQ(link_handle(0), ZV_EfmBondingLinkAdd(g, device(0), &link_));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_NO_FREE_LINK), ZV_EfmBondingLinkAdd(g, device(0), &link_)) << "already a link";
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_NO_FREE_LINK), ZV_EfmBondingLinkAdd(g, device(1), &link_));
}

TEST_F(EfmGroups, NonSlowModePortIsRefusedWithNothingTaken)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    record(0).tq_fast = 1;
    const ZV_U32 before = free_links();
    EXPECT_EQ(err(ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE), ZV_EfmBondingLinkAdd(g, device(0), &link_));
    EXPECT_EQ(before, free_links());
    EXPECT_EQ(0u, link_set(0));
    EXPECT_EQ(0u, module()->groups[0].link_count);
    record(0).tq_fast = 0;
    /* The refused add took link 0 and gave it back at the tail of the free list. */
    EXPECT_EQ(link_handle(1), ZV_EfmBondingLinkAdd(g, device(0), &link_));
}

/* A link add refused once it has taken the head of the free-link list
   gives that link back at the tail: the next adds take the links behind
   it first. */
TEST_F(EfmGroups, ARefusedLinkAddGivesItsLinkBackAtTheTail)
{
    ZV_module_efm_bonding m = module_config();
    m.max_links = 3;
    ASSERT_TRUE(efm_up(3, m)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ASSERT_EQ(link_handle(0), ZV_EfmBondingLinkAdd(g, device(0), &link_));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_LINK_ALREADY_EXISTS), ZV_EfmBondingLinkAdd(g, device(0), &link_));
    EXPECT_EQ(2u, free_links());
    EXPECT_EQ(link_handle(2), ZV_EfmBondingLinkAdd(g, device(1), &link_));
    EXPECT_EQ(link_handle(1), ZV_EfmBondingLinkAdd(g, device(2), &link_));
    EXPECT_EQ(3u, module()->groups[0].link_count);
}

TEST_F(EfmGroups, ThirtyThreeLinksAndTheMoreThanEightBit)
{
    ZV_module_efm_bonding m = module_config();
    ASSERT_TRUE(efm_up(33, m)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    std::vector<ZV_handle> links = add_links(g, 0, 8);
    EXPECT_FALSE(many_links(0));
    links.push_back(ZV_EfmBondingLinkAdd(g, device(8), &link_));
    EXPECT_TRUE(many_links(0)) << "the ninth link";
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(links[8]));
    links.pop_back();
    EXPECT_FALSE(many_links(0)) << "back to eight";
    const auto more = add_links(g, 8, 24);
    EXPECT_EQ(0xFFFFFFFFu, link_set(0));
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_MAX_LINKS_EXCEEDED), ZV_EfmBondingLinkAdd(g, device(32), &link_));
    EXPECT_EQ(32u, module()->groups[0].link_count);
    EXPECT_EQ(0xFFFFFFFFu, link_set(0)) << "position 31 is bit 0";
}

TEST_F(EfmGroups, DeleteMovesTheLastLinkIntoTheFreedPosition)
{
    ASSERT_TRUE(efm_up(3)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    link_.tx_param = 0x0155;
    const auto links = add_links(g, 0, 3);
    ASSERT_EQ(0xE0000000u, link_set(0));
    ASSERT_EQ(0x0155u, efm_tcpt::Word20::link_value.load(tcpt(0)));
    /* An enabled link cannot go. */
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkEnable(links[0]));
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_LINK_NOT_DISABLED), ZV_EfmBondingLinkDelete(links[0]));
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDisable(links[0]));
    EXPECT_EQ(1u, efm_tcpt::Word20::disable.load(tcpt(0))) << "a request until the firmware stops the link";
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_LINK_NOT_DISABLED), ZV_EfmBondingLinkDelete(links[0]));
    firmware_runs();
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(links[0]));
    const ZVI_efm_group &grp = module()->groups[0];
    EXPECT_EQ(2u, grp.link_count);
    EXPECT_EQ(links[2], grp.links[0]) << "position 2 moved to 0";
    EXPECT_EQ(0u, module()->links[2].position);
    EXPECT_EQ(0xC0000000u, link_set(0)) << "the set reads positions 0-1";
    /* Device 0's TCPT is a plain entry again (its flow mode 1 rebuilds it whole). */
    EXPECT_EQ(0u, efm_tcpt::Word20::load(tcpt(0))) << "no link value, no state";
    EXPECT_EQ(0u, efm_tcpt::Control::load(tcpt(0))) << "no group TPT index";
    EXPECT_EQ(0u, efm_tcpt::Status::load(tcpt(0))) << "the mode word 0, no bonding status";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_EfmBondingLinkDelete(links[0])) << "a deleted handle is refused";
    /* The moved link is found at position 0 by its own delete. */
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(links[2]));
    EXPECT_EQ(links[1], grp.links[0]);
    EXPECT_EQ(0x80000000u, link_set(0));
}

/* A single-flow member (flow mode 0) keeps its one transmit channel in its
   own TCPT entry. Once its link is deleted, the words the link add made
   bonding words are what they were before the add: word 0 names no FTD (not
   the group number), 0x20 holds the channel's flags again (not the bonding
   status 0x01C00000), 0x10 the PHY (not the shaping word), 0x08 and 0x14
   no control or link value. The channel's transmit ring word at 0x28 stays.
   Device 1 has such a channel, device 0 none. */
TEST_F(EfmGroups, DeleteOfASingleFlowMemberLeavesNoBondingWordInItsEntry)
{
    pos_.flow_mode = 0;
    ASSERT_TRUE(efm_up(2)) << std::hex << status();
    ZV_ch_hdlc tx{0, 1, 0, 0, 0, ZV_CH_HDLC_SHAPING_NONE, nullptr, 0, 0, 0};
    const ZV_handle ch = ZV_ChannelCreate(3, device(1), qnode_, ZV_DIRECTION_TX, ZVI_CH_HDLC, &tx);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ASSERT_NE(0u, zvl_be_load32(tcpt(1) + 0x28)) << "the channel's descriptor";
    const auto words = [&](ZV_U32 k) {
        std::array<ZV_U32, 6> w{};
        for (ZV_U32 i = 0; ZV_U32 at : {0x00u, 0x08u, 0x10u, 0x14u, 0x20u, 0x28u})
            w[i++] = zvl_be_load32(tcpt(k) + at);
        return w;
    };
    const std::array<std::array<ZV_U32, 6>, 2> before{words(0), words(1)};
    EXPECT_EQ(0x00010000u, before[1][2]) << "PHY 1 at 0x10";
    EXPECT_NE(0u, before[1][4]) << "the channel's flags at 0x20";

    ASSERT_EQ(group_handle(0), ZV_EfmBondingGroupCreate(0, &group_));
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(1), g);
    link_.tx_param = 0x0155;
    const auto links = add_links(g, 0, 2);
    for (ZV_U32 k = 0; k < 2; k++) {
        ASSERT_EQ(1u, efm_tcpt::Group::load(tcpt(k)));
        ASSERT_EQ(efm_tcpt::kStatusStopped, efm_tcpt::Status::load(tcpt(k)));
    }
    for (ZV_U32 k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(links[k]));
        const auto after = words(k);
        EXPECT_EQ(0u, after[0]) << "word 0 names no FTD";
        EXPECT_NE(efm_tcpt::kStatusStopped, after[4]);
        EXPECT_EQ(before[k], after);
        EXPECT_EQ(0x0400u, zvl_be_load16(tcpt(k) + 6)) << "the rebuilt control word";
    }
}

/* A member whose rate limit the scheduler refuses (below 32 bits per
   second: ZV_ERR_CIR_LESS_THAN_MIN) does not become a link, and its own
   TCPT entry is left as it was: no group number, bonding status or
   rewriting state in it. */
TEST_F(EfmGroups, ARefusedMemberRateLeavesItsEntryAsItWas)
{
    pos_.flow_mode = 0;
    pos_.tx_param = 0;
    pos_.tx_bit_rate = 5;
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    ASSERT_EQ(group_handle(0), ZV_EfmBondingGroupCreate(0, &group_));
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    const auto entry = [&] {
        std::array<ZV_U32, 16> w{};
        for (ZV_U32 i = 0; i < w.size(); i++)
            w[i] = zvl_be_load32(tcpt(0) + 4 * i);
        return w;
    };
    const auto before = entry();
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CIR_LESS_THAN_MIN), ZV_EfmBondingLinkAdd(g, device(0), &link_));
    }
    EXPECT_EQ(before, entry());
    EXPECT_EQ(0u, module()->groups[1].link_count);
    EXPECT_EQ(0u, find_device(0, 0)->serial.hdlc.bonding_link);
}

/* The group's receive channel is disabled for a link delete only once the
   firmware has reported the group's receive side stopped (RBNT byte 15
   bit 6): a disable it has not confirmed yet keeps the link. */
TEST_F(EfmGroups, DeleteNeedsTheGroupsReceiveChannelDisabled)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    const ZV_handle rx = rx_channel(g);
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_RX_CHANNEL_ACTIVE), ZV_EfmBondingLinkDelete(l));
    chip.block<zsim::Psu>().efm_confirm(false);
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDisable(rx));
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_RX_CHANNEL_ACTIVE), ZV_EfmBondingLinkDelete(l))
        << "the firmware has not stopped the group's receive side yet";
    EXPECT_EQ(1u, module()->groups[0].link_count);
    EXPECT_EQ(0x80000000u, link_set(0)) << "the link is still in the group's set";
    /* Enabled again and disabled once more: the report of the first stop
       does not stand for the second. */
    firmware_stops_rx(0);
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDisable(rx));
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_RX_CHANNEL_ACTIVE), ZV_EfmBondingLinkDelete(l))
        << "the firmware has not stopped the group's receive side again";
    EXPECT_EQ(1u, module()->groups[0].link_count);
    firmware_stops_rx(0);
    EXPECT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(l));
    EXPECT_EQ(0u, module()->groups[0].link_count);
}

/* The firmware stops a link some time after its disable request. When the
   driver rewrites the entry meanwhile (a flush stops the link at once, the
   delete and a new, enabled link on the same device follow), the late stop
   confirms nothing: the new link is not taken for disabled. */
TEST_F(EfmGroups, ALateFirmwareStopLeavesARewrittenEntryAlone)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    link_.state = ZV_EFM_BONDING_LINK_ACTIVE;
    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDisable(l));
    chip.advance_us(1); /* the firmware sees the request and starts stopping the link */
    ASSERT_EQ(ZV_OK, ZV_DeviceFlush(device(0)));
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(l));
    const ZV_handle again = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    ASSERT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
    EXPECT_EQ(0x00C00000u, efm_tcpt::Status::load(tcpt(0)));
    chip.advance_us(kFirmwareStopUs);
    EXPECT_EQ(0x00C00000u, efm_tcpt::Status::load(tcpt(0))) << "no stop the new link did not ask for";
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_LINK_NOT_DISABLED), ZV_EfmBondingLinkDelete(again));
    /* Its own disable is stopped as usual. */
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDisable(again));
    firmware_runs();
    EXPECT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(again));
}

TEST_F(EfmGroups, LinkModify)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    link_.state = ZV_EFM_BONDING_LINK_ACTIVE;
    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    ZV_efm_bonding_link c = link_;
    c.state = ZV_EFM_BONDING_LINK_TX_DISABLED;
    /* Command 4, state 1: only the transmit direction goes down. */
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkModify(l, ZV_EFM_BONDING_LINK_MOD_STATE, &c));
    EXPECT_EQ(1u, efm_tcpt::Word20::disable.load(tcpt(0)));
    EXPECT_EQ(0u, zvl_be_load8(rcpt(0) + 37) & 0x4);
    EXPECT_EQ(ZV_EFM_BONDING_LINK_TX_DISABLED, module()->links[0].state);
    c.link_flag = 1;
    c.tx_param = 77;
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkModify(l, ZV_EFM_BONDING_LINK_MOD_FLAG | ZV_EFM_BONDING_LINK_MOD_TX_PARAM, &c));
    EXPECT_EQ(1u, efm_tcpt::Control::link_flag.load(tcpt(0)));
    EXPECT_EQ(77u, efm_tcpt::Word20::link_value.load(tcpt(0)));
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED_COMMAND), ZV_EfmBondingLinkModify(l, 8, &c));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_EfmBondingLinkModify(l, 1, nullptr));
    /* Enable before the firmware acknowledged the disable. */
    c.state = ZV_EFM_BONDING_LINK_ACTIVE;
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_LINK_NOT_DISABLED), ZV_EfmBondingLinkModify(l, ZV_EFM_BONDING_LINK_MOD_STATE, &c));
    firmware_runs();
    EXPECT_EQ(ZV_OK, ZV_EfmBondingLinkModify(l, ZV_EFM_BONDING_LINK_MOD_STATE, &c));
    EXPECT_EQ(0u, efm_tcpt::Status::stopped.load(tcpt(0)));
}

TEST_F(EfmGroups, Statistics)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    const uintptr_t block = module()->stats.host;
    zvl_be_store32(block, 0x10);
    zvl_be_store16(block + 8, 0xFFF0);
    ZV_efm_bonding_group_stats s{};
    ASSERT_EQ(ZV_OK, ZV_EfmBondingGroupStatistics(g, &s));
    zvl_be_store32(block, 0x05);     /* wrapped */
    zvl_be_store16(block + 8, 0x0003); /* wrapped */
    ASSERT_EQ(ZV_OK, ZV_EfmBondingGroupStatistics(g, &s));
    EXPECT_EQ(1u, s.counter[0].high);
    EXPECT_EQ(5u, s.counter[0].low);
    EXPECT_EQ(0u, s.counter[3].high);
    EXPECT_EQ(0x10003u, s.counter[3].low);
    /* A reset without a record still clears the chip block. */
    ASSERT_EQ(ZV_OK, ZV_EfmBondingGroupStatisticsReset(g, nullptr));
    EXPECT_EQ(0u, zvl_be_load32(block));

    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_EfmBondingLinkStatistics(l, nullptr));
    ZV_efm_bonding_upi_link_stats ls{};
    EXPECT_EQ(ZV_OK, ZV_EfmBondingLinkStatistics(l, &ls));
    EXPECT_EQ(ZV_OK, ZV_EfmBondingLinkStatisticsReset(l, &ls));
}

TEST_F(EfmGroups, ReceiveChannelHandshake)
{
    ASSERT_TRUE(efm_up(3)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    const auto links = add_links(g, 0, 2);
    const ZV_handle rx = rx_channel(g);
    ASSERT_EQ(0x05C00000u, rx & 0xFFFC0000u) << std::hex << rx;
    ZV_handle again = 0;
    ZV_ch_efm_bonding ch{};
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), ZVI_EfmBondingChannelCreate(&again, 1, g, 0x14200000u, 0, &ch));
    /* The links' RCPTs were written from the group's shadow, with their positions. */
    EXPECT_EQ(0u, zvl_be_load8(rcpt(0) + 29));
    EXPECT_EQ(1u, zvl_be_load8(rcpt(1) + 29));
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(rcpt(1)));
    EXPECT_EQ(512u / 64, Word56::rx_size.load(rbnt(0)));
    ch.rx_size = 1024;
    ch.intmode = 1;
    EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZVI_EfmBondingChannelModify(rx, 0x1, &ch));
    /* A modify reaches the group's receive parameters where the firmware
       reads them: halfword 38 and bit 6 of byte 37 of every link's RCPT. */
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelModify(rx, 0x10000, &ch));
    for (ZV_U32 k : {0u, 1u}) {
        EXPECT_EQ(1024u, zvl_be_load16(rcpt(k) + 38)) << k;
        EXPECT_EQ(0u, zvl_be_load8(rcpt(k) + 37) & 0x40) << k;
    }
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelModify(rx, 0x40000000u, &ch));
    for (ZV_U32 k : {0u, 1u})
        EXPECT_EQ(0x44u, zvl_be_load8(rcpt(k) + 37) & 0x44) << "interrupt mode on, the link still disabled: " << k;
    const ZV_handle third = ZV_EfmBondingLinkAdd(g, device(2), &link_);
    ASSERT_FALSE(ZV_ERROR_P(third)) << std::hex << third;
    EXPECT_EQ(1024u, zvl_be_load16(rcpt(2) + 38)) << "a later link takes the same";
    EXPECT_EQ(0x40u, zvl_be_load8(rcpt(2) + 37) & 0x40);
    /* A new channel runs: enabling it again is refused. */
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_ENABLED), ZVI_EfmBondingChannelEnable(rx));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZVI_EfmBondingChannelDelete(rx));
    zsim::Psu &firmware = chip.block<zsim::Psu>();
    firmware.efm_confirm(false);
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDisable(rx));
    EXPECT_EQ((std::vector<std::uint32_t>{0}), firmware.efm_rx_stops()) << "the stop command names group 0";
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZVI_EfmBondingChannelDisable(rx));
    EXPECT_EQ(0, ZVI_EfmBondingChannelIsDisabled(rx)) << "until the firmware confirms";
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZVI_EfmBondingChannelEnable(rx));
    firmware_stops_rx(0);
    EXPECT_EQ(1, ZVI_EfmBondingChannelIsDisabled(rx));
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelEnable(rx));
    EXPECT_EQ(0u, Word56::disabled.load(rbnt(0)));
    EXPECT_EQ(0u, Word12::stopped.load(rbnt(0))) << "the stop report of the last disable is taken back";
    /* A firmware that does not answer the second disable: no stale report
       lets the channel go. */
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDisable(rx));
    EXPECT_EQ(0, ZVI_EfmBondingChannelIsDisabled(rx)) << "the second stop is not confirmed yet";
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZVI_EfmBondingChannelDelete(rx));
    firmware_stops_rx(0);
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelEnable(rx));
    /* A firmware that answers: the stop is confirmed, the channel can go. */
    firmware.efm_confirm(true);
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDisable(rx));
    EXPECT_EQ(1, ZVI_EfmBondingChannelIsDisabled(rx));
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDelete(rx));
    EXPECT_EQ(ZVI_EFM_NONE, module()->groups[0].rx_channel);
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZVI_EfmBondingChannelEnable(rx)) << "a deleted channel";
    (void)links;
}

/* A group's frames wait in its software queue, from which ZV_HostReceive
   on the group's receive channel takes them; the data starts past the
   buffer offset of the node's pool (0x48 bytes into the buffer). */
TEST_F(EfmGroups, HostReceiveTakesTheGroupsFramesPastTheBufferOffset)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ZV_ch_efm_bonding config{};
    config.rx_size = 512;
    const ZV_handle rx = ZV_ChannelCreate(5, g, qnode_, 0, 28, &config);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    const ZVI_npool *pool = ZVI_RegistryQnodeGet(qnode_)->pool;
    ASSERT_NE(nullptr, pool);
    /* The firmware's frame: one descriptor behind the queue's anchor, its
       buffer one of the node's pool. */
    auto *buffer = static_cast<ZV_U8 *>(ZV_PoolAlloc(pool_));
    ASSERT_NE(nullptr, buffer);
    ZV_U32 frame = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm, 14, &frame));
    zvl_be_store32(offset + frame, 0);
    zvl_be_store32(offset + frame + 4, static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(buffer) - pool->host_offset));
    zvl_be_store32(offset + frame + 8, 1u << 28 | 14u << 18 | ZV_U32{kPoolBus} << 16 | 60u);
    zvl_be_store32(offset + module()->rx_anchors[0], frame);
    zvl_be_store32(module()->rx_queues.host, 1); /* one frame waiting */
    ZV_data_segment seg{};
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_ENET;
    du.segment = &seg;
    du.segments = 1;
    ASSERT_EQ(ZV_OK, ZV_HostReceive(rx, &du));
    EXPECT_EQ(1u, du.used);
    EXPECT_EQ(60u, seg.size);
    EXPECT_EQ(buffer + 0x48, seg.data) << "past the pool's buffer offset";
    EXPECT_EQ(frame, module()->rx_anchors[0]) << "the frame's descriptor is the new anchor";
    ZV_PoolFree(pool_, buffer);
}

/* The buffers chained in a group's receive queue behind its anchor are
   linked by the firmware: the delete gives each back to the FIFO of its word
   8 (bits 21-18) once and keeps the anchor, the queue's own since the commit,
   for the group's next receive channel. A corrupted chain (a link outside
   the bus, a self-link, a cycle, a link to another group's anchor or to a
   buffer queued behind it, a buffer naming a FIFO that was never allocated)
   gives nothing back, answers ZV_ERR_ZDRV and still lets the channel go; the
   other group's queue stays as it was. */
TEST_F(EfmGroups, ReceiveDeleteWalksTheQueueBounded)
{
    ZV_module_efm_bonding config = module_config();
    config.max_groups = 7;
    ASSERT_TRUE(efm_up(1, config)) << std::hex << status();
    zsim::Psu &firmware = chip.block<zsim::Psu>();
    firmware.efm_confirm(true);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    auto count14 = [&] { return chip.block<zsim::Zmm>().elements(zmm, 14).size(); };
    /* A FIFO of the descriptors' bus that nothing allocated. */
    ZV_U32 unused = 16;
    for (ZV_U32 f = 0; f < 16 && unused == 16; f++)
        if (zvi::find<zvi::slot::Fifo>(0)->entries[zmm][f].state != ZVI_FIFO_STATE_ALLOCATED)
            unused = f;
    ASSERT_LT(unused, 16u);
    enum Row { Whole, OutsideTheBus, SelfLink, Cycle, OtherGroupsAnchor, OtherGroupsBuffer, UnallocatedFifo };
    for (const Row row :
         {Whole, OutsideTheBus, SelfLink, Cycle, OtherGroupsAnchor, OtherGroupsBuffer, UnallocatedFifo}) {
        const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_); /* group `row` */
        ASSERT_EQ(group_handle(row), g) << row;
        const ZV_handle rx = rx_channel(g);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << row;
        /* The queue's chain: its anchor, then two frame buffers from FIFO 14. */
        const ZV_U32 a = module()->rx_anchors[row];
        /* The next group's queue: its anchor and a frame buffer behind it. */
        const ZV_U32 other = module()->rx_anchors[(row + 1) % 7];
        ZV_U32 b[2] = {}, queued = 0;
        for (ZV_U32 *x : {&b[0], &b[1], &queued})
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm, 14, x));
        const size_t before = count14();
        for (ZV_U32 x : {a, b[0], b[1], queued})
            zvl_be_store32(offset + x + 8, 14u << 18);
        zvl_be_store32(offset + other, queued);
        zvl_be_store32(offset + queued, 0);
        if (row == UnallocatedFifo)
            zvl_be_store32(offset + b[1] + 8, unused << 18);
        zvl_be_store32(offset + a, b[0]);
        zvl_be_store32(offset + b[0], b[1]);
        const ZV_U32 last[] = {0, 0xFFFFFFF0u, b[1], a, other, queued, 0};
        zvl_be_store32(offset + b[1], last[row]);
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
        firmware_stops_rx(row);
        if (row == Whole) {
            ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDelete(rx));
            EXPECT_EQ(before + 2, count14()) << "both buffers, once each";
            EXPECT_EQ(a, module()->rx_anchors[row]) << "the anchor stays with the queue";
            EXPECT_EQ(0u, zvl_be_load32(offset + a)) << "with nothing behind it";
        } else {
            {
                zdrv_test::ErrorCapture errors;
                EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_EfmBondingChannelDelete(rx)) << row;
            }
            EXPECT_EQ(before, count14()) << row << ": nothing given back";
            EXPECT_TRUE(zdrv_test::registry_lock_free()) << row;
            ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDelete(rx)) << row;
            EXPECT_EQ(before, count14()) << row;
            EXPECT_EQ(a, module()->rx_anchors[row]) << row;
            /* The refused chain's buffers go back by hand for the next row. */
            for (ZV_U32 x : {b[0], b[1]})
                ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm, 14, x, offset + x, 1));
        }
        EXPECT_EQ(other, module()->rx_anchors[(row + 1) % 7]) << row << ": the next group's queue";
        EXPECT_EQ(queued, zvl_be_load32(offset + other)) << row;
        zvl_be_store32(offset + other, 0);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm, 14, queued, offset + queued, 1));
        EXPECT_EQ(ZVI_EFM_NONE, module()->groups[row].rx_channel) << row;
    }
}

/* A FIFO that refuses a buffer while the delete gives the queue back: the
   refused buffer and those behind it stay chained behind the anchor, as the
   firmware left them, the waiting count stays, the FIFO's status is answered
   and the channel stays; once the FIFO takes buffers again the delete gives
   back the rest, each buffer once. */
TEST_F(EfmGroups, ReceiveDeleteKeepsWhatAFifoRefuses)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    chip.block<zsim::Psu>().efm_confirm(true);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    zsim::Zmm &zmm_model = chip.block<zsim::Zmm>();
    auto count14 = [&] { return zmm_model.elements(zmm, 14).size(); };
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    const ZV_handle rx = rx_channel(g);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    const ZV_U32 a = module()->rx_anchors[0];
    const uintptr_t entry = module()->rx_queues.host;
    ZV_U32 b[3] = {};
    for (ZV_U32 &x : b) {
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm, 14, &x));
        zvl_be_store32(offset + x + 8, 1u << 28 | 14u << 18);
    }
    const size_t before = count14();
    zvl_be_store32(offset + a, b[0]);
    zvl_be_store32(offset + b[0], b[1]);
    zvl_be_store32(offset + b[1], b[2]);
    zvl_be_store32(offset + b[2], 0);
    zvl_be_store32(entry, 3); /* three frames waiting */
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    firmware_stops_rx(0);
    /* FIFO 14 fills up once it has taken the first buffer. */
    const unsigned token = zmm_model.on_put([&](unsigned n, unsigned f, std::uint32_t) {
        if (n == zmm && f == 14)
            zmm_model.force_full(zmm, 14, true);
    });
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(rx));
    }
    zmm_model.drop_put_observer(token);
    zmm_model.force_full(zmm, 14, false);
    EXPECT_EQ(before + 1, count14()) << "the first buffer went back";
    EXPECT_EQ(b[1], zvl_be_load32(offset + a)) << "the refused buffer behind the anchor";
    EXPECT_EQ(b[2], zvl_be_load32(offset + b[1])) << "and the one behind it";
    EXPECT_EQ(0u, zvl_be_load32(offset + b[2]));
    EXPECT_EQ(3u, zvl_be_load32(entry)) << "the waiting count stays";
    EXPECT_EQ(rx, module()->groups[0].rx_channel) << "the channel stays";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(before + 3, count14()) << "each buffer once";
    EXPECT_EQ(0u, zvl_be_load32(offset + a));
    EXPECT_EQ(0u, zvl_be_load32(entry));
    EXPECT_EQ(ZVI_EFM_NONE, module()->groups[0].rx_channel);
    EXPECT_EQ(a, module()->rx_anchors[0]);
}

/* The group's software queue outlives its receive channel: a second receive
   channel of the same group, made after the first was deleted, takes the
   frames the chip queues behind the anchor the first one left. */
TEST_F(EfmGroups, SecondReceiveChannelTakesFramesFromTheSameQueue)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    chip.block<zsim::Psu>().efm_confirm(true);
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    const ZV_handle first = rx_channel(g);
    ASSERT_FALSE(ZV_ERROR_P(first));
    queue_frame(300);
    receive(first, 300);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(first));
    firmware_stops_rx(0);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(first));
    const ZV_handle second = rx_channel(g);
    ASSERT_FALSE(ZV_ERROR_P(second));
    queue_frame(200);
    queue_frame(100);
    receive(second, 200);
    receive(second, 100);
}

/* The receive channel's word goes beside the group's waiting count (bytes
   4-5 of its queue entry), not into it: the count stays 0 at the create, one
   frame the chip queues makes it 1 and its receive brings it back to 0. */
TEST_F(EfmGroups, ReceiveChannelsQueueWordLeavesTheWaitingCount)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ZV_ch_efm_bonding config{};
    config.rx_size = 512;
    config.rx_queue_word = 0x1234;
    const ZV_handle rx = ZV_ChannelCreate(5, g, qnode_, 0, 28, &config);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const uintptr_t entry = module()->rx_queues.host;
    EXPECT_EQ(0x1234u, zvl_be_load16(entry + 4));
    EXPECT_EQ(0u, zvl_be_load32(entry)) << "nothing waiting";
    queue_frame(64);
    EXPECT_EQ(1u, zvl_be_load32(entry));
    receive(rx, 64);
    EXPECT_EQ(0u, zvl_be_load32(entry));
}

/* The group's frames land in its queue node's buffers: the node must exist
   and be an interworking node, and its FIFO, its pool's bus and data offset
   and its mode flag reach the channel, the RBNT and the links' RCPTs. */
TEST_F(EfmGroups, ReceiveChannelTakesItsQueueNodesBuffers)
{
    ASSERT_TRUE(efm_up(2)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    const auto links = add_links(g, 0, 2);
    ZV_ch_efm_bonding ch{};
    ch.rx_size = 512;
    ZV_handle h = 0;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_QNODE), ZVI_EfmBondingChannelCreate(&h, 1, g, qnode_ + 1, 0, &ch)) << "never created";
        const ZV_handle host_kind = (qnode_ & ~0x03F00000u) | 1u << 20;
        EXPECT_EQ(err(ZV_ERR_QNODE), ZVI_EfmBondingChannelCreate(&h, 1, g, host_kind, 0, &ch)) << "subtype 1";
    }
    EXPECT_EQ(ZVI_EFM_NONE, module()->groups[0].rx_channel) << "nothing taken";
    const ZV_handle rx = rx_channel(g);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode_);
    ASSERT_NE(nullptr, node);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U32 bus15 = ZVI_MemoryBusOfVirtualBus(map, 15) & 3u;
    const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(ZV_U32{kPoolBus}, (r->mode_word >> 6) & 3u);
    EXPECT_EQ(ZV_U32{kNodeFlag}, (r->mode_word >> 8) & 3u);
    EXPECT_EQ(ZV_U32{kPoolBus}, Word12::pool_bits.load(rbnt(0))) << "RBNT byte 15 bits 3-2";
    EXPECT_EQ(ZV_U32{kNodeFlag}, Word56::qnode_bits.load(rbnt(0))) << "RBNT byte 56 bits 1-0";
    for (ZV_U32 k : {0u, 1u}) {
        EXPECT_EQ(0x80000040u | ZV_U32{kPoolBus} << 2 | bus15, zvl_be_load32(rcpt(k) + 8)) << k;
        EXPECT_EQ(node->fifo, zvl_be_load8(rcpt(k) + 34)) << k;
        EXPECT_EQ(kDataOffset & 0xFFu, zvl_be_load8(rcpt(k) + 35)) << k;
    }
    (void)links;
}

/* A group's receive channel is a record of the chip's receive channels, so
   the generic channel calls and the interworking receive binding reach it;
   its delete stays with the group, which gives the record back. */
TEST_F(EfmGroups, ReceiveChannelThroughTheGenericCalls)
{
    ASSERT_TRUE(efm_up(2)) << std::hex << status();
    const ZV_handle g0 = ZV_EfmBondingGroupCreate(0, &group_);
    const ZV_handle g1 = ZV_EfmBondingGroupCreate(0, &group_);
    /* Made through the generic create on the group device. */
    ZV_ch_efm_bonding config{};
    config.rx_size = 512;
    const ZV_handle rx0 = ZV_ChannelCreate(11, g0, qnode_, 0, 28, &config);
    const ZV_handle rx1 = ZV_ChannelCreate(12, g1, qnode_, 0, 28, &config);
    ASSERT_FALSE(ZV_ERROR_P(rx0) || ZV_ERROR_P(rx1)) << std::hex << rx0 << " " << rx1;
    EXPECT_NE(rx0, rx1);
    EXPECT_EQ(rx1, module()->groups[1].rx_channel);
    for (const auto &[rx, g] : {std::pair{rx0, g0}, std::pair{rx1, g1}}) {
        const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(rx, r->handle);
        EXPECT_EQ(g, r->device) << "the record names its group";
        EXPECT_EQ(0x38002B01u, r->state) << std::hex << r->state;
    }
    zsim::Psu &firmware = chip.block<zsim::Psu>();
    firmware.efm_confirm(true);
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_ENABLED), ZV_ChannelEnable(rx1));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx1));
    EXPECT_EQ(1, ZVI_EfmBondingChannelIsDisabled(rx1));
    EXPECT_EQ(0, ZVI_EfmBondingChannelIsDisabled(rx0)) << "the other group's channel runs on";
    ZV_ch_efm_bonding ch{};
    ch.rx_size = 1024;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx1, 0x10000, &ch));
    EXPECT_EQ(1024u, ZV_U32{module()->groups[1].rx_shadow[38]} << 8 | module()->groups[1].rx_shadow[39]);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx1));
    EXPECT_EQ(0u, Word56::disabled.load(rbnt(1)));
    uintptr_t entry = 0;
    ASSERT_EQ(ZV_OK, ZVI_GetL2iwtPtr(rx1, 0, &entry, nullptr));
    EXPECT_EQ(module()->l2iwt.host + 16u, entry) << "group 1's L2IWT entry";

    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(rx1)) << "an enabled channel stays";
        EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_CHANNELS_EXIST), ZV_EfmBondingGroupDelete(g1));
    }
    EXPECT_EQ(rx1, module()->groups[1].rx_channel);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx1));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx1));
    EXPECT_EQ(ZVI_EFM_NONE, module()->groups[1].rx_channel);
    EXPECT_EQ(ZV_OK, ZV_EfmBondingGroupDelete(g1)) << "its last channel gone, the group goes";
    /* Its record went back: the generic enable leaves that to the family,
       which refuses a channel its group no longer holds. */
    EXPECT_TRUE(ZV_ERROR_P(ZV_ChannelEnable(rx1)));
    EXPECT_EQ(0u, zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx1))->state);
    EXPECT_EQ(ZVI_CH_DEVICE_RELEASED, zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx1))->device);
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_ENABLED), ZV_ChannelEnable(rx0)) << "group 0's channel is untouched";
}

/* A member's rate limit while it is a link reaches its TCPT entry (word 16,
   bit 12 cleared with a rate of 0) through the rate-limit operation the link
   add installs; the link delete takes it away again. */
class EfmMemberRate : public EfmGroups {
protected:
    bool before_commit() override
    {
        const ZV_U32 max_rate = 622000000;
        return ZVI_FeatureInitUpiMaxTxBitRate(handle(0), &max_rate) == ZV_OK;
    }
};

TEST_F(EfmMemberRate, AMembersRateLimitReachesItsTcpt)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    ZVI_upi_pkt_device &d = *find_device(0, 0);
    d.tx_bit_rate = 1000000;
    ZV_feature_sw_phy_rate_limit on{1, 0, 0};
    ASSERT_EQ(ZV_OK, ZVI_FeatureInitUpiHdlcRateLimit(0, &slot(0, 0), &d, &on));
    ZV_U32 interval = 0;
    ASSERT_EQ(ZV_OK, ZVI_PsuHierShapingConfig(0, 1000000, &interval));
    EXPECT_EQ(interval, zvl_be_load32(tcpt(0) + 16)) << "word 16 takes the rate";
    ZV_feature_sw_phy_rate_limit off{0, 0, 0};
    ASSERT_EQ(ZV_OK, ZVI_FeatureInitUpiHdlcRateLimit(0, &slot(0, 0), &d, &off));
    EXPECT_EQ(0u, zvl_be_load32(tcpt(0) + 16));
    EXPECT_EQ(0u, zvl_be_load32(tcpt(0) + 8) & 0x1000u) << "bit 12 cleared with a rate of 0";
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDisable(l));
    firmware_runs();
    ASSERT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(l));
    EXPECT_EQ(nullptr, d.part.rate_hook) << "no longer a link";
}

/* The descriptor a link's TCPT holds is the firmware's word: one outside
   the free-buffer memory is dropped, not followed; the flush answers
   ZV_ERR_ZDRV and still leaves the link stopped and disabled. */
TEST_F(EfmGroups, AFlushDropsAHeldDescriptorOutsideTheBus)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    const uintptr_t e = tcpt(0);
    efm_tcpt::Status::no_descriptor.update(e, 0);
    efm_tcpt::Status::counted.update(e, 1);
    efm_tcpt::Held::store(e, 0x7FFFFFF0u);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_DeviceFlush(device(0)));
    }
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    EXPECT_EQ(efm_tcpt::kStatusStopped, efm_tcpt::Status::load(e)) << "the link stopped all the same";
    EXPECT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(l));
}

/* The free-buffer FIFO a link's TCPT names for its held descriptor is the
   firmware's word: a FIFO no put takes refuses the flush before the
   descriptor's counter moves, the link's words as they were; once the word
   is sound the next flush gives the descriptor back once. */
TEST_F(EfmGroups, AFlushWhosePutIsRefusedChangesNothing)
{
    ASSERT_TRUE(efm_up(1)) << std::hex << status();
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    const ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(qnode_)->fifo;
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_EFM_VBUS_DESC);
    ZV_U32 unallocated = 0;
    for (ZV_U32 f = 15; f > 0 && unallocated == 0; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm, f))
            unallocated = f;
    ASSERT_NE(0u, unallocated);
    auto fill = [&] {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, zmm, fifo, &n));
        return n;
    };
    const ZV_U32 start = fill();
    ZV_U32 bd = 0;
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo, 0, 0, 1, &bd, nullptr));
    const uintptr_t held = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_EFM_VBUS_DESC) + bd;
    zvl_be_store16(held + 14, 2); /* two users: the flush's decrement leaves one */
    const uintptr_t e = tcpt(0);
    efm_tcpt::Status::no_descriptor.update(e, 0);
    efm_tcpt::Status::counted.update(e, 1);
    efm_tcpt::Status::fifo.update(e, unallocated);
    efm_tcpt::Held::store(e, bd);
    const ZV_U32 status_word = efm_tcpt::Status::load(e);
    const ZV_U32 state = efm_tcpt::Word20::state.load(e);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_DeviceFlush(device(0)));
    }
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    EXPECT_EQ(2u, zvl_be_load16(held + 14)) << "the counter did not move";
    EXPECT_EQ(status_word, efm_tcpt::Status::load(e));
    EXPECT_EQ(state, efm_tcpt::Word20::state.load(e)) << "not left being rewritten";
    EXPECT_EQ(start - 1, fill());

    efm_tcpt::Status::fifo.update(e, fifo);
    ASSERT_EQ(ZV_OK, ZV_DeviceFlush(device(0)));
    EXPECT_EQ(1u, zvl_be_load16(held + 14) & 0x7FFFu);
    EXPECT_EQ(start, fill()) << "the descriptor back once";
    EXPECT_EQ(efm_tcpt::kStatusStopped, efm_tcpt::Status::load(e));
    EXPECT_EQ(efm_tcpt::kStateDisabled, efm_tcpt::Word20::state.load(e));
    EXPECT_EQ(ZV_OK, ZV_EfmBondingLinkDelete(l));
}

} // namespace
