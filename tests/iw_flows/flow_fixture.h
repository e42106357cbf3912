// A chip through ZV_SysInit with bridgedemo's interworking configuration,
// a VLAN-aware bridging system with a small member-set hash, host-queue
// aggregations to point flows at, and an oracle that reads the member-set
// hash the way the firmware does (buckets, level-2 slots, chains).
#ifndef IW_FLOW_FIXTURE_H
#define IW_FLOW_FIXTURE_H

#include <set>
#include <tuple>

#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_member_set.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_system.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "support/error_capture.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"

// Sets up a bridging system and lets a test compare three views of its flows: the API's results,
// the driver's own records and the chip's hash memory. Everything past bridge_up works on the
// handle it stores in system_, so a test calls it first. add and move go through the public flow
// API, while flow, queued, removals and the use counts read driver records directly. member_hash
// decodes hash memory on its own, so an expected set checks what a build really wrote.
class FlowTest : public FlowAggTest {
protected:
    // Besides sizing the flow table, this bounds the list walks below: they stop at five nodes, so
    // a looped list gives a wrong count instead of a hang.
    static constexpr ZV_U32 kMaxFlows = 4;

    ::testing::AssertionResult bridge_up(ZV_U32 type = ZV_IW_SYSTEM_BRIDGING_VLAN, ZV_U8 learning = 0)
    {
        if (auto r = up(10); !r)
            return r;
        ZV_iw_sys_bridging c{};
        c.learning = learning;
        c.learning_int_rate = 1;
        c.max_flows = kMaxFlows;
        c.fdb_hash_size = 0;
        c.member_set_hash_size = 0; /* 32 buckets: collisions come early */
        c.gap_size = 64;
        c.max_bridge_ports = 4;
        system_ = ZV_IwSystemCreate(0, type, &c);
        // The create call returns a handle or an error code in the same value, so system_ holds
        // the error when this fails.
        if (ZV_ERROR_P(system_))
            return ::testing::AssertionFailure() << "system " << std::hex << system_;
        /* Bridge ports 1-3 of the system, as the port creates leave them. */
        for (ZV_U32 i = 1; i < 4; i++) {
            // The same index picks the registry entry and the system's own port record. Port 0 is
            // left alone, though max_bridge_ports = 4 counts it.
            ZVI_iw_port_entry *p = ZVI_RegistryIwPort(0, i);
            if (p == nullptr)
                return ::testing::AssertionFailure() << "port table";
            p->state = ZVI_IW_PORT_STATE_IN_USE;
            p->system = system_;
            p->shadow = &bridge().bridging.bports.ports[i];
        }
        return ::testing::AssertionSuccess();
    }

    // The subtype is copied from the system handle, so the port handle fits both VLAN-aware and
    // unaware bridges.
    ZV_handle bport(ZV_U32 i) const { return zvi::handle_make(ZVI_HANDLE_IW_PORT, zvi::handle_subtype(system_), 0, i); }
    ZV_handle add(ZV_U32 port, ZV_U16 vlan, ZV_handle agg)
    {
        ZV_bport_learning_rule r{bport(port), vlan, agg};
        return ZV_IwFlowAdd(system_, ZV_FLOW_BPORT_MEMBER_SET, &r);
    }
    // With the default mode 1 the new aggregation reaches the hash only at the next
    // ZV_IwSystemBuild.
    ZV_status move(ZV_handle flow, ZV_U32 port, ZV_U16 vlan, ZV_handle agg, ZV_U32 mode = 1)
    {
        ZV_bport_learning_rule r{bport(port), vlan, agg};
        return ZV_IwFlowModify(system_, flow, mode, ZV_IW_FLOW_CMD_AGGREGATION, &r);
    }

    ZVI_iw_bridging_system &bridge()
    {
        void *e = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_IwGetSystemBlock(system_, &e, 1));
        return *static_cast<ZVI_iw_bridging_system *>(e);
    }
    ZVI_iw_general_flow_block &flows() { return bridge().flows; }
    // Only the index part of the handle is used, so the record can still be read after its flow is
    // deleted.
    ZVI_iw_general_flow &flow(ZV_handle f) { return flows().entries[zvi::handle_index(f)]; }

    static ZV_U32 committed(ZV_handle agg) { return entry(agg)->committed_uses; }
    static ZV_U32 pending(ZV_handle agg) { return entry(agg)->pending_uses; }

    /* The scheduled list, head to tail. */
    std::vector<ZVI_iw_general_flow *> queued()
    {
        std::vector<ZVI_iw_general_flow *> v;
        // Links are table indices: 0 is a valid flow and a negative value ends the list.
        for (ZV_S32 i = flows().scheduled_head; i >= 0 && v.size() <= kMaxFlows; i = flows().entries[i].sched_next)
            v.push_back(&flows().entries[i]);
        return v;
    }
    size_t removals()
    {
        size_t n = 0;
        for (ZVI_iw_general_flow *c = flows().removal_head; c && n <= kMaxFlows; c = c->removal_next)
            n++;
        return n;
    }

    /* Every member-set entry {VLAN, bridge port, aggregation index} of the hash. */
    using Member = std::tuple<ZV_U16, ZV_U16, ZV_U16>;
    // A multiset keeps duplicates, so an entry written twice fails the comparison.
    std::multiset<Member> member_hash()
    {
        std::multiset<Member> out;
        const ZV_U32 word = bridge().bridging.member_set_hash;
        const uintptr_t base = ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, word & ZVI_HASH_LINK_ADDRESS);
        auto at = [](uintptr_t h, ZV_U32 off) { return zvl_be_load16(h + off); };
        auto follow = [](uintptr_t h) {
            return ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, zvl_be_load32(h) & ZVI_HASH_LINK_ADDRESS);
        };
        auto take = [&](uintptr_t e) {
            out.insert({at(e, ZVI_HASH_OFF_KEY1), at(e, ZVI_HASH_OFF_KEY2), at(e, ZVI_HASH_OFF_TAG)});
        };
        for (ZV_U32 b = 0; b < ZVI_HashEntriesGet(bridge().bridging.member_set_size_code); b++) {
            const uintptr_t bucket = base + b * ZVI_HASH_ENTRY_SIZE;
            // The tag field doubles as the state: 1 means the bucket links to a level-2 block, 2
            // or more is an entry whose tag is the aggregation index, and 0 is skipped. A tag of 7
            // is thus an entry for aggregation 7.
            const ZV_U16 state = at(bucket, ZVI_HASH_OFF_TAG);
            if (state >= 2)
                take(bucket);
            if (state != 1)
                continue;
            const uintptr_t block = follow(bucket);
            for (ZV_U32 s = 0; s < ZVI_HASH_LEVEL2_SLOTS; s++) {
                const uintptr_t slot = block + s * ZVI_HASH_ENTRY_SIZE;
                const ZV_U16 st = at(slot, ZVI_HASH_OFF_TAG);
                if (st >= 2)
                    take(slot);
                if (st != 1)
                    continue;
                // A slot in state 1 holds only a link, so the walk follows before it takes. For
                // slot -> A -> B with a zero link in B, it takes A, then B, and stops.
                for (uintptr_t n = slot; (zvl_be_load32(n) & ZVI_HASH_LINK_ADDRESS) != 0;) {
                    n = follow(n);
                    take(n);
                }
            }
        }
        return out;
    }

    ZV_handle system_ = 0;
};

#endif
