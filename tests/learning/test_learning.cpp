// The learning service over a ring the simulated firmware fills: ring order,
// the maximum, the wrap, the records of learned and special entries, and the
// refusals. Systems are made by ZV_IwSystemCreate.
#define ZVI_SOURCE "../tests/learning/test_learning"
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/zvi_memory.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "iw_systems/iw_system_fixture.h"
#include "zdrv_iw_bridging.h"
#include "zsim_learning.h"
#include "zvl_access.h"

namespace {

// Wires the fixture's own port list, port entries and aggregation pools into chip 0's registry
// block, creates a system over them, then points the simulated firmware at that system's ring.
// Each test calls up() first: until then sys is 0 and the firmware has no ring. After that
// fw.learn() produces records and the service, mostly through drain(), consumes them.
class Learning : public IwSystemTest {
protected:
    static constexpr ZV_U16 kAggs = 32;

    void TearDown() override
    {
        // Both registry pointers lead into members of this fixture, so they are cleared before the
        // base teardown runs and before those members go away.
        if (ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(0)) {
            c->iw_ports = nullptr;
            c->fiwt = nullptr;
        }
        IwSystemTest::TearDown();
    }

    /* A system of `type` (bridgedemo's configuration with a ring of `ring`
       entries, or learning off), its ports 1-3 (tags 11-13) and
       aggregations 40 (type 2) and 41 (type 1). */
    void up(ZV_U32 type = 2, ZV_U32 ring = 4, bool learning = true)
    {
        ASSERT_TRUE(iw_up(kModesAll));
        global_->iw_max.max_aggs = kAggs;
        // Pool 0 alone gets entries; the other pools stay zeroed, which is what makes a very large
        // aggregation index unknown later on.
        pools_[0].entries = agg_entries_;
        pools_[0].initialised = 1;
        port_list_.count = kPorts;
        port_list_.entries = port_entries_;
        port_list_.initialised = 1;
        ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(0);
        c->fiwt = pools_;
        c->iw_ports = &port_list_;
        ZV_iw_sys_bridging cfg = bridgedemo_bridging();
        cfg.learning_queue_size = ring;
        cfg.learning = learning ? 1 : 0;
        sys = ZV_IwSystemCreate(0, type, &cfg);
        ASSERT_EQ(ZVI_HANDLE_IW_SYSTEM, zvi::handle_class(sys)) << std::hex << sys;
        // The ports carry the handle of the system they belong to, so they can be filled only once
        // it exists. Port 2 gets tag 12, the value a learned record must show for bport 2.
        for (ZV_U16 p = 1; p <= 3; p++) {
            port_entries_[p].state = ZVI_IW_PORT_STATE_IN_USE;
            port_entries_[p].tag = 10 + p;
            port_entries_[p].system = sys;
        }
        // The two types differ so that a record's handle shows whether the type came from the
        // entry: 40 with type 2 reads back as 0x34200028, 41 with type 1 as 0x34100029.
        for (ZV_U32 i : {40u, 41u}) {
            agg_entries_[i].state = ZVI_FLOW_AGG_STATE_IN_USE;
            agg_entries_[i].type = i == 40 ? 2 : 1;
        }
        // Attached last, because the ring is found by the index inside the handle that creation
        // returned.
        fw.attach_ring(zvi::handle_index(sys), bus_of_vbus(ZVI_IW_LEARNING_VBUS),
                       static_cast<ZV_U32>(global_->iw_bases[ZVI_IW_BASE_LEARNING]));
    }
    static ZV_U32 bus_of_vbus(ZV_U32 vbus) { return ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), vbus); }

    // n marks both the last MAC byte and the VLAN word, so a drained record can be told from its
    // neighbours: n = 3 gives mac[5] = 3 and VLAN word 0x103.
    static zsim::Learning::Address address(ZV_U32 n, ZV_U16 bport = 1, ZV_U16 agg = 40)
    {
        zsim::Learning::Address a;
        a.mac[0] = 0x02;
        a.mac[5] = static_cast<std::uint8_t>(n);
        a.vlan_word = static_cast<std::uint16_t>(0x100 + n);
        a.bport = bport;
        a.aggregation = agg;
        return a;
    }
    std::vector<ZV_l2_forward> drain(ZV_U32 max)
    {
        // One spare element keeps data() a real pointer even for a maximum of 0.
        std::vector<ZV_l2_forward> out(max + 1);
        // The count starts at 99, so a service that left it unwritten would not pass for one that
        // found nothing; a count above the maximum comes back as an empty vector, which the
        // callers' size checks catch.
        ZV_U32 n = 99;
        EXPECT_EQ(ZV_OK, ZV_IwLearningQueueService(sys, out.data(), max, &n));
        out.resize(n <= max ? n : 0);
        return out;
    }
    // A reference to the live host-side state, so tests can both watch the read position and patch
    // the port transmit table.
    ZVI_iw_bridging &bridging() { return entry(zvi::handle_index(sys)).bridging; }

    zsim::Learning fw{chip};
    ZV_handle sys = 0;
    ZVI_flow_agg_pool pools_[ZVI_FLOW_AGG_POOLS]{};
    ZVI_iw_flow_agg_entry agg_entries_[kAggs + ZVI_FLOW_AGG_RESERVED]{};
    ZVI_iw_port_list port_list_{};
    ZVI_iw_port_entry port_entries_[kPorts]{};
    // Zero until a test links it as the shadow of a port; up() does not do so.
    ZVI_iw_bport_entry bport_{};
};

/* Ring order, the maximum, a drained ring, and the wrap. */
TEST_F(Learning, DrainsInRingOrderAcrossTheWrap)
{
    up(2, 4);
    const uintptr_t start = bridging().learning_read;
    EXPECT_TRUE(drain(4).empty());
    EXPECT_EQ(start, bridging().learning_read) << "nothing valid: the position stays";
    for (ZV_U32 n = 1; n <= 3; n++)
        ASSERT_TRUE(fw.learn(zvi::handle_index(sys), address(n)));
    // Three records are waiting here, so it is the maximum, not an empty ring, that stops the
    // service.
    EXPECT_TRUE(drain(0).empty());
    EXPECT_EQ(start, bridging().learning_read) << "maximum 0";
    // Takes two of three. The next drain must go on with record 3, which shows that the read
    // position is kept between calls.
    std::vector<ZV_l2_forward> got = drain(2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1, got[0].mac[5]);
    EXPECT_EQ(2, got[1].mac[5]);
    // The maximum exceeds both the ring and what is waiting, so the service has to stop at the
    // first entry that is not valid.
    got = drain(5);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(3, got[0].mac[5]);
    /* Entries 4, 1, 2 of the ring: across the wrap. */
    for (ZV_U32 n = 4; n <= 6; n++)
        ASSERT_TRUE(fw.learn(zvi::handle_index(sys), address(n)));
    got = drain(10);
    ASSERT_EQ(3u, got.size());
    for (ZV_U32 i = 0; i < 3; i++)
        EXPECT_EQ(4 + i, got[i].mac[5]);
    /* A full ring: the firmware cannot write until the host drains. */
    for (ZV_U32 n = 7; n <= 10; n++)
        ASSERT_TRUE(fw.learn(zvi::handle_index(sys), address(n)));
    EXPECT_FALSE(fw.learn(zvi::handle_index(sys), address(11)));
    EXPECT_EQ(4u, drain(10).size());
    // The same address that was refused goes in now: draining cleared the valid bits, which hands
    // the entries back to the firmware.
    EXPECT_TRUE(fw.learn(zvi::handle_index(sys), address(11)));
    EXPECT_TRUE(lock_free());
}

/* The record of a learned entry by the aggregation index the firmware wrote. */
TEST_F(Learning, LearnedRecords)
{
    up(2, 8);
    struct Case {
        ZV_U16 index;
        ZV_U8 type;
        ZV_U32 aggregation;
    };
    // Indexes 2, 3, 6 and 15 select a forwarding type and leave the aggregation 0. Indexes 40 and
    // 41 name entries in use and become PASS with a full handle, whose low part is the index: 0x28
    // is 40, 0x29 is 41.
    const Case cases[] = {
        {2, ZV_L2_FORWARD_DIRECT, 0}, {3, ZV_L2_FORWARD_DENY, 0},        {6, ZV_L2_FORWARD_RES_MC, 0},
        {15, ZV_L2_FORWARD_SVL, 0},   {40, ZV_L2_FORWARD_PASS, 0x34200028u}, {41, ZV_L2_FORWARD_PASS, 0x34100029u},
    };
    for (const Case &c : cases) {
        // Each record is drained before the next is learned, so got[0] belongs to this case. Index
        // 40 arrives with VLAN word 0x128.
        ASSERT_TRUE(fw.learn(zvi::handle_index(sys), address(c.index, 2, c.index)));
        const std::vector<ZV_l2_forward> got = drain(1);
        ASSERT_EQ(1u, got.size());
        const ZV_l2_forward &r = got[0];
        EXPECT_EQ(c.type, r.forward_type) << c.index;
        EXPECT_EQ(c.aggregation, r.aggregation) << c.index;
        EXPECT_EQ(12, r.bport_tag);
        EXPECT_EQ(0x100 + c.index, r.vlan) << "the whole VLAN word";
        EXPECT_EQ(1, r.hit_flag);
        EXPECT_EQ(0, r.static_flag);
        EXPECT_EQ(0, r.aux_flag);
        EXPECT_EQ(0, r.address_type);
        EXPECT_EQ(0x02, r.mac[0]);
    }
}

/* Entries whose aggregation or port the tables do not have, and the special
   entry: delivered, the odd ones reported; bits 0 and 2 cleared, the
   interrupt mark kept. */
TEST_F(Learning, SpecialAndUnknownEntries)
{
    up(2, 8);
    zdrv_test::ErrorCapture errors;
    const ZV_U32 idx = zvi::handle_index(sys);
    ASSERT_TRUE(fw.learn(idx, address(1, 1, 0)));     /* no aggregation */
    ASSERT_TRUE(fw.learn(idx, address(2, 1, 50)));    /* not in use */
    ASSERT_TRUE(fw.learn(idx, address(3, 1, 9999)));  /* beyond the pools */
    // up() puts only ports 1 to 3 in use, while aggregation 40 is good, so just the port lookup
    // fails.
    ASSERT_TRUE(fw.learn(idx, address(4, 7, 40)));    /* a port not in use */
    zsim::Learning::Address special = address(5);
    special.special = true;
    ASSERT_TRUE(fw.learn(idx, special));
    // Follows four links from the read position to the fifth entry. The upper 28 bits of an
    // entry's first word are the bus address of the next one and the low four are flags, hence the
    // mask. This has to happen before the drain, which moves learning_read past all five.
    const uintptr_t fifth = [&] {
        uintptr_t at = bridging().learning_read;
        for (int i = 0; i < 4; i++)
            at = ZVI_get_host_from_zelbus(0, ZVI_IW_LEARNING_VBUS, zvl_be_load32(at) & ~0xFu);
        return at;
    }();
    const std::vector<ZV_l2_forward> got = drain(8);
    ASSERT_EQ(5u, got.size());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ZV_L2_FORWARD_NONE, got[i].forward_type) << i;
        EXPECT_EQ(0u, got[i].aggregation);
    }
    EXPECT_EQ(3u, errors.count(ZV_ERR_IW_FLOW_NOT_EXIST));
    // An unknown port costs the record only its tag, which becomes 0; the aggregation is still
    // resolved.
    EXPECT_EQ(ZV_L2_FORWARD_PASS, got[3].forward_type);
    EXPECT_EQ(0, got[3].bport_tag);
    EXPECT_EQ(1u, errors.count(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS));
    // The special entry adds no error: the counts of three and one are used up by the four entries
    // before it.
    EXPECT_EQ(ZV_L2_FORWARD_NONE, got[4].forward_type);
    EXPECT_EQ(0, got[4].hit_flag);
    EXPECT_EQ(0x2u, zvl_be_load32(fifth) & 0x7u) << "bits 0 and 2 cleared, the mark kept";
}

/* A type-1 system learns through its port transmit table. */
TEST_F(Learning, VlanUnawareSystemUsesThePortTransmitTable)
{
    up(1, 4);
    // The table is indexed by bridge port. Port 2 leads to aggregation 41 by its handle; port 3
    // holds the small index 3, which means DENY just as it does when the firmware writes it.
    bridging().port_tx_table[2] = 0x34100029u;
    bridging().port_tx_table[3] = 3;
    const ZV_U32 idx = zvi::handle_index(sys);
    // 999 is no aggregation in use, so a service that read the firmware's index instead of the
    // table could not return PASS or DENY here.
    ASSERT_TRUE(fw.learn(idx, address(1, 2, 999)));
    ASSERT_TRUE(fw.learn(idx, address(2, 3, 999)));
    const std::vector<ZV_l2_forward> got = drain(4);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(ZV_L2_FORWARD_PASS, got[0].forward_type);
    EXPECT_EQ(0x34100029u, got[0].aggregation);
    EXPECT_EQ(ZV_L2_FORWARD_DENY, got[1].forward_type);
}

// With learning off the service succeeds and writes a count of 0; n starts at 7 to show the write.
// The handle refusals then vary one part at a time: class, type, index, and a type that disagrees
// with the system at that index. Last, a handle that worked before is refused once its system is
// deleted.
TEST_F(Learning, LearningOffAndRefusals)
{
    up(2, 4, false);
    ZV_l2_forward out[2];
    ZV_U32 n = 7;
    EXPECT_EQ(ZV_OK, ZV_IwLearningQueueService(sys, out, 2, &n));
    EXPECT_EQ(0u, n);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE),
              ZV_IwLearningQueueService(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 2, 0, 40), out, 2, &n));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE),
              ZV_IwLearningQueueService(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 0, 0, 0), out, 2, &n));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE),
              ZV_IwLearningQueueService(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 3), out, 2, &n))
        << "an index with no system";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE),
              ZV_IwLearningQueueService(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 1, 0, 0), out, 2, &n))
        << "the index's system is of the other type";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_IwLearningQueueService(sys, out, 2, nullptr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_IwLearningQueueService(sys, nullptr, 2, &n));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwAgingUpdate(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 3)));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(sys));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwLearningQueueService(sys, out, 2, &n)) << "deleted";
    EXPECT_TRUE(lock_free());
}

/* The ring's links share their words with the valid bit the firmware sets.
   A link out of the learning bus, an entry linked to itself or two entries
   linked to each other refuse the service with ZV_ERR_ZDRV before an entry
   is taken; mended, the ring serves again; broken, the system still
   deletes. */
TEST_F(Learning, ACorruptedRingLinkTakesNothing)
{
    up(2, 4);
    // Links hold bus addresses; the tests read and write entries through host addresses.
    auto host = [](ZV_U32 bus) { return ZVI_get_host_from_zelbus(0, ZVI_IW_LEARNING_VBUS, bus); };
    auto next_of = [](uintptr_t e) { return zvl_be_load32(e) & 0xFFFFFFF0u; };
    const uintptr_t e0 = bridging().learning_ring;
    // b1 and b2 are the bus addresses of the second and third entries, read while the ring is
    // still whole, because the rows below overwrite the links they come from.
    const ZV_U32 b1 = next_of(e0), b2 = next_of(host(b1));
    const uintptr_t e1 = host(b1), e2 = host(b2);
    struct Row {
        const char *what;
        uintptr_t at;
        ZV_U32 link;
    };
    // The last row makes e1 and e2 point at each other, a loop that never comes back to e0, so
    // looking only for an entry that links to itself would miss it.
    const Row rows[] = {
        {"out of the learning bus", e1, 0xFFFFFFF0u},
        {"linked to itself", e1, b1},
        {"two entries linked to each other", e2, b1},
    };
    ZV_U32 n = 0;
    for (const Row &r : rows) {
        // Every round has one record waiting, so there is something the refused service could
        // wrongly take.
        ASSERT_TRUE(fw.learn(zvi::handle_index(sys), address(++n)));
        const uintptr_t read = bridging().learning_read;
        const ZV_U32 valid_before = zvl_be_load32(read) & 1u;
        const ZV_U32 kept = zvl_be_load32(r.at);
        // Only the link changes. The low four bits stay, since the entry being altered may also
        // hold the valid bit of the waiting record.
        zvl_be_store32(r.at, r.link | (kept & 0xFu));
        {
            zdrv_test::ErrorCapture errors;
            ZV_l2_forward out[4];
            ZV_U32 count = 9;
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwLearningQueueService(sys, out, 4, &count)) << r.what;
            EXPECT_EQ(0u, count) << r.what;
        }
        EXPECT_EQ(read, bridging().learning_read) << r.what;
        EXPECT_EQ(valid_before, zvl_be_load32(read) & 1u) << r.what << ": the entry is not taken";
        EXPECT_TRUE(lock_free()) << r.what;
        // Putting the old word back whole is right only because the refused call left the flags
        // alone. The drain then delivers this round's record, n.
        zvl_be_store32(r.at, kept);
        const std::vector<ZV_l2_forward> got = drain(4);
        ASSERT_EQ(1u, got.size()) << r.what;
        EXPECT_EQ(n, got[0].mac[5]) << r.what;
    }
    // b2 is the address of e2 itself, so the ring is left with an entry linked to itself when the
    // system is deleted.
    zvl_be_store32(e2, b2 | (zvl_be_load32(e2) & 0xFu));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(sys)) << "a broken ring does not keep the system";
    EXPECT_TRUE(lock_free());
}

/* A rule search's callback cannot delete the system it walks. */
std::vector<ZV_status> g_deletes;
// The callback receives nothing but the rule, so the handle and the results travel through
// globals.
ZV_handle g_sys = 0;
void delete_inside(const ZV_l2_forward *) { g_deletes.push_back(ZV_IwSystemDelete(g_sys)); }

TEST_F(Learning, NoDeleteUnderAWalk)
{
    up(2, 4);
    ZV_l2_forward r{};
    r.mac[5] = 1;
    r.bport_tag = 11;
    r.forward_type = ZV_L2_FORWARD_DIRECT;
    // The rule names its port by tag, so tag 11 must map to port 1, and that port needs a shadow
    // with room for addresses. up() provides neither.
    global_->iw_port_tag2h[11] = 1;
    bport_ = ZVI_iw_bport_entry{};
    bport_.max_mac_addresses = 10;
    port_entries_[1].shadow = &bport_;
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r));
    g_sys = sys;
    g_deletes.clear();
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, reinterpret_cast<ZV_callback>(delete_inside)));
    ZV_l2_forward q{};
    EXPECT_EQ(ZV_OK, ZV_IwForwardingRuleFindAll(sys, &q, 0));
    // One rule in the table means one callback, and so exactly one refused delete.
    EXPECT_EQ((std::vector<ZV_status>{ZV_STATUS_OF(ZV_ERR_INUSE)}), g_deletes);
    // The walk count is back at 0, so nothing holds the system once the search has returned.
    EXPECT_EQ(0u, bridging().walks);
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &r));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(sys)) << "after the walk";
}

} // namespace
