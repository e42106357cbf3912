// One corrupted word in the chip memory of a live object of the full road,
// for each walk the host makes over words the chip or its firmware wrote:
// a link out of its memory, a link to itself, two entries linked to each
// other. The public call that walks the chain refuses (ZV_ERR_ZDRV), hands
// nothing over, takes nothing, gives nothing back and lets the registry lock
// go; with the word mended the call works again, and with the word left
// broken the object (or the whole driver) is still released.
#define ZVI_SOURCE "../tests/full_road/test_corrupted_words"
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/hash/zvi_hash_table.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "hash/hash_helpers.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "layer_2/packet/pppmux/zvi_pppmux.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "support/invariants.h"
#include "zsim.h"
#include "zsim_learning.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_status zdrv_error = ZV_STATUS_OF(ZV_ERR_ZDRV);
constexpr ZV_U32 kOutside = 0xFFFFFFF0u; /* a link no memory of the chip's buses holds */

enum class Kind { Outside, Self, Cycle };
const char *name(Kind k) { return k == Kind::Outside ? "out of its memory" : k == Kind::Self ? "self-link" : "cycle"; }

/* One walk over chip-written words: how to reach it on a live road, which
   word to break for each kind, the public call that walks it, what that
   call may not change, and how the object goes afterwards. */
struct Walk {
    const char *what;
    /* Live objects in place on the road; false stops the row. */
    std::function<::testing::AssertionResult()> arm;
    /* Breaks one word for the kind; answers a mend that puts it back. */
    std::function<std::function<void()>(Kind)> corrupt;
    /* The public call (or calls) that walk the chain. */
    std::function<void(const std::string &where)> refused;
    /* What a refused walk leaves as it was: counts and words. */
    std::function<std::vector<ZV_U32>()> state;
    /* The walk with the word mended. */
    std::function<ZV_status()> works;
    /* The object goes with its word still broken. */
    std::function<ZV_status()> release;
};

std::vector<ZV_l2_forward> g_handed;
void on_rule(const ZV_l2_forward *r) { g_handed.push_back(*r); }

class CorruptedWords : public FullRoadTest {
protected:
    zdrv_test::FullRoad::Handles &h() { return road().h; }
    ZVI_iw_bridging &bridge() { return *ZVI_RegistryIwBridging(0, zvi::handle_index(h().bridge)); }
    uintptr_t host(ZV_U32 vbus, ZV_U32 bus) { return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), vbus) + bus; }
    ZV_U8 zmm() { return static_cast<ZV_U8>(bus_of(ZVI_VBUS_FBP)); }
    ZV_U32 fifo_count(ZV_U32 fifo) { return static_cast<ZV_U32>(chip.block<zsim::Zmm>().elements(zmm(), fifo).size()); }

    /* ---- the forwarding hash of the road's bridge ---------------------------------- */
    Walk forwarding_hash()
    {
        struct Hash {
            std::vector<oracle::Found> table;
            ZV_U32 first = 0, second = 0;
        };
        auto s = std::make_shared<Hash>();
        auto oracle_of = [this] {
            const ZVI_iw_bridging &b = bridge();
            const ZV_U32 bus = bus_of(ZVI_HASH_VBUS);
            return oracle::Table([this, bus](std::uint32_t a) { return chip.memory(bus, a); }, b.fdb_hash & ~0xFu,
                                 ZVI_HashEntriesGet(b.fdb_size_code), ZVI_HASH_KIND_BRIDGING);
        };
        auto link = [this](ZV_U32 bus) { return host(ZVI_HASH_VBUS, bus); };
        Walk w;
        w.what = "forwarding hash (rule search, aging)";
        w.arm = [this, s, oracle_of, link]() -> ::testing::AssertionResult {
            /* Keys of one bucket and one slot: the slot holds a chain. */
            const oracle::Table t = oracle_of();
            const std::vector<std::uint64_t> macs = hashtest::pick_macs(
                t, 1, 4, [&](const std::vector<oracle::Key> &kept, const oracle::Key &k) {
                    return kept.empty() || (t.bucket_of(k) == t.bucket_of(kept[0]) && t.slot_of(k) == t.slot_of(kept[0]));
                });
            for (std::uint64_t m : macs) {
                ZV_l2_forward r = hashtest::rule(m, 1, 12);
                if (ZV_status st = ZV_IwMacAddressInsert(h().bridge, &r); st != ZV_OK)
                    return ::testing::AssertionFailure() << "insert " << std::hex << m << ": " << st;
            }
            std::vector<std::string> errors;
            s->table = oracle_of().walk(&errors);
            if (!errors.empty())
                return ::testing::AssertionFailure() << errors[0];
            for (const oracle::Found &f : s->table)
                if (ZV_U32 next = zvl_be_load32(link(f.bus)) & ZVI_HASH_LINK_ADDRESS; next != 0) {
                    s->first = f.bus;
                    s->second = next;
                    break;
                }
            if (s->first == 0)
                return ::testing::AssertionFailure() << "no chain in the table";
            if (ZV_status st = ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, reinterpret_cast<ZV_callback>(on_rule));
                st != ZV_OK)
                return ::testing::AssertionFailure() << "callback " << st;
            return ::testing::AssertionSuccess();
        };
        w.corrupt = [s, link](Kind k) -> std::function<void()> {
            const ZV_U32 at = k == Kind::Cycle ? s->second : s->first;
            const ZV_U32 to = k == Kind::Outside ? kOutside : s->first;
            const ZV_U32 kept = zvl_be_load32(link(at));
            zvl_be_store32(link(at), to | (kept & ZVI_HASH_LINK_FLAGS));
            return [at, kept, link] { zvl_be_store32(link(at), kept); };
        };
        w.refused = [this](const std::string &where) {
            g_handed.clear();
            const ZV_l2_forward any{};
            EXPECT_EQ(zdrv_error, ZV_IwForwardingRuleFindAll(h().bridge, &any, 0)) << where;
            EXPECT_TRUE(g_handed.empty()) << where << ": nothing handed over";
            EXPECT_EQ(zdrv_error, ZV_IwAgingUpdate(h().bridge)) << where;
        };
        w.state = [s, link] {
            std::vector<ZV_U32> v;
            for (const oracle::Found &f : s->table)
                v.push_back(zvl_be_load32(link(f.bus)));
            return v;
        };
        w.works = [this, s]() -> ZV_status {
            g_handed.clear();
            const ZV_l2_forward any{};
            const ZV_status st = ZV_IwForwardingRuleFindAll(h().bridge, &any, 0);
            EXPECT_LE(s->table.size(), g_handed.size());
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- the learning ring of the road's bridge ------------------------------------ */
    Walk learning_ring()
    {
        struct Ring {
            std::unique_ptr<zsim::Learning> fw;
            ZV_U32 b1 = 0, b2 = 0;
            ZV_U32 learned = 0;
        };
        auto s = std::make_shared<Ring>();
        auto entry = [this](ZV_U32 bus) { return host(ZVI_IW_LEARNING_VBUS, bus); };
        Walk w;
        w.what = "learning ring (learning service)";
        w.arm = [this, s, entry]() -> ::testing::AssertionResult {
            const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0);
            if (!bases || bridge().learning_ring == 0)
                return ::testing::AssertionFailure() << "the bridge has no learning ring";
            s->fw = std::make_unique<zsim::Learning>(chip);
            s->fw->attach_ring(zvi::handle_index(h().bridge), bus_of(ZVI_IW_LEARNING_VBUS),
                               static_cast<ZV_U32>(bases[ZVI_IW_BASE_LEARNING]));
            s->b1 = zvl_be_load32(bridge().learning_ring) & 0xFFFFFFF0u;
            s->b2 = zvl_be_load32(entry(s->b1)) & 0xFFFFFFF0u;
            return ::testing::AssertionSuccess();
        };
        w.corrupt = [this, s, entry](Kind k) -> std::function<void()> {
            /* An address the firmware learned waits at the read position. */
            zsim::Learning::Address a;
            a.mac[0] = 0x02;
            a.mac[5] = static_cast<std::uint8_t>(++s->learned);
            a.vlan_word = 1;
            a.bport = static_cast<std::uint16_t>(zvi::handle_index(h().bport_enet));
            EXPECT_TRUE(s->fw->learn(zvi::handle_index(h().bridge), a));
            const uintptr_t at = entry(k == Kind::Cycle ? s->b2 : s->b1);
            const ZV_U32 to = k == Kind::Outside ? kOutside : s->b1;
            const ZV_U32 kept = zvl_be_load32(at);
            zvl_be_store32(at, to | (kept & 0xFu));
            return [at, kept] { zvl_be_store32(at, kept); };
        };
        w.refused = [this](const std::string &where) {
            ZV_l2_forward out[4];
            ZV_U32 count = 9;
            EXPECT_EQ(zdrv_error, ZV_IwLearningQueueService(h().bridge, out, 4, &count)) << where;
            EXPECT_EQ(0u, count) << where << ": nothing handed over";
        };
        w.state = [this] {
            const uintptr_t read = bridge().learning_read;
            return std::vector<ZV_U32>{static_cast<ZV_U32>(read), zvl_be_load32(read) & 1u};
        };
        w.works = [this]() -> ZV_status {
            ZV_l2_forward out[4];
            ZV_U32 count = 9;
            const ZV_status st = ZV_IwLearningQueueService(h().bridge, out, 4, &count);
            EXPECT_GE(4u, count);
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- the queues of the road's PPPmux transmit group ---------------------------- */
    Walk pppmux_queues()
    {
        struct Queues {
            uintptr_t record = 0;
            ZV_U32 fifo = 0;
            ZV_U32 bd[3] = {};
        };
        auto s = std::make_shared<Queues>();
        auto bd_host = [this](ZV_U32 bd) { return host(ZVI_VBUS_FBP, bd); };
        Walk w;
        w.what = "PPPmux transmit queues (group disable)";
        w.arm = [this, s]() -> ::testing::AssertionResult {
            const ZVI_pppmux_module *m = zvi::find<zvi::slot::Pppmux>(0);
            if (!m || !m->area_host)
                return ::testing::AssertionFailure() << "no PPPmux area";
            s->record = m->area_host + ZVI_PPPMUX_GROUP_BYTES * zvi::handle_index(h().pppmux_tx);
            s->fifo = zvl_be_load32(s->record + 16) & 0xFFu;
            return ::testing::AssertionSuccess();
        };
        w.corrupt = [this, s, bd_host](Kind k) -> std::function<void()> {
            EXPECT_EQ(ZV_OK, ZV_PPPMuxTxGroupEnable(h().pppmux_tx));
            /* Queue 0 holds bd0 -> bd1 -> bd2 (its tail), taken from the node's FIFO as the firmware takes them. */
            for (ZV_U32 &x : s->bd)
                EXPECT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm(), s->fifo, &x));
            const uintptr_t rec = s->record;
            zvl_be_store32(bd_host(s->bd[0]), s->bd[1]);
            zvl_be_store32(bd_host(s->bd[1]), s->bd[2]);
            zvl_be_store32(rec + 48, s->bd[0]);
            zvl_be_store32(rec + 64, s->bd[2]);
            ZV_U32 control = zvl_be_load32(rec + 16) | 0x00010000u;
            switch (k) {
            case Kind::Outside:
                zvl_be_store32(bd_host(s->bd[1]), kOutside);
                break;
            case Kind::Self:
                zvl_be_store32(bd_host(s->bd[1]), s->bd[1]);
                break;
            case Kind::Cycle:
                zvl_be_store32(bd_host(s->bd[1]), s->bd[0]);
                break;
            }
            zvl_be_store32(rec + 16, control);
            /* The mend: the firmware's queue words cleared, the three descriptors back on their FIFO. */
            return [this, s, bd_host] {
                zvl_be_store32(s->record + 48, 0);
                zvl_be_store32(s->record + 64, 0);
                zvl_be_store32(s->record + 16, zvl_be_load32(s->record + 16) & ~0x00010000u);
                for (ZV_U32 x : s->bd)
                    EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm(), s->fifo, x, bd_host(x), 1));
            };
        };
        w.refused = [this](const std::string &where) {
            EXPECT_EQ(zdrv_error, ZV_PPPMuxTxGroupDisable(h().pppmux_tx)) << where;
        };
        w.state = [this, s] { return std::vector<ZV_U32>{fifo_count(s->fifo)}; };
        /* A refused disable still ends the group disabled, its queues dropped. */
        w.works = [this]() -> ZV_status {
            if (ZV_status st = ZV_PPPMuxTxGroupEnable(h().pppmux_tx); st != ZV_OK)
                return st;
            return ZV_PPPMuxTxGroupDisable(h().pppmux_tx);
        };
        w.release = [this]() -> ZV_status {
            EXPECT_EQ(zdrv_error, ZV_PPPMuxTxGroupDisable(h().pppmux_tx));
            return ZV_PPPMuxTxGroupDelete(h().pppmux_tx);
        };
        return w;
    }
};

TEST_F(CorruptedWords, EachWalkRefusesABrokenWordAndTakesNothing)
{
    const std::vector<std::function<Walk()>> walks = {
        [this] { return forwarding_hash(); },
        [this] { return learning_ring(); },
        [this] { return pppmux_queues(); },
    };
    bool first = true;
    for (const auto &make : walks) {
        if (!first) {
            zsim::install_and_reset();
            use(zdrv_test::FullRoad::Variant::Main);
        }
        first = false;
        ASSERT_TRUE(road().up());
        const Walk w = make();
        SCOPED_TRACE(w.what);
        ASSERT_TRUE(w.arm());
        for (const Kind k : {Kind::Outside, Kind::Self, Kind::Cycle}) {
            const std::string where = std::string(w.what) + ", " + name(k);
            const std::function<void()> mend = w.corrupt(k);
            const std::vector<ZV_U32> before = w.state();
            {
                zdrv_test::ErrorCapture errors;
                w.refused(where);
            }
            EXPECT_EQ(before, w.state()) << where << ": nothing taken, nothing given back";
            EXPECT_TRUE(zdrv_test::registry_lock_free()) << where;
            mend();
            EXPECT_EQ(ZV_OK, w.works()) << where << ": the mended chain is walked again";
        }
        /* With a word left broken, the object still goes. */
        (void)w.corrupt(Kind::Self);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_OK, w.release()) << w.what;
        }
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << w.what;
    }
}

} // namespace
