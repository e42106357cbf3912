// One corrupted word in the chip memory of a live object of the full road,
// for each walk the host makes over words the chip or its firmware wrote:
// a link out of its memory, a link to itself, two entries linked to each
// other, a FIFO number no put takes. The public call that walks the chain
// refuses (ZV_ERR_ZDRV, or the put's status), hands nothing over, takes
// nothing (but the FIFO element a receive took), gives nothing back and
// lets the registry lock go; with the word mended the call works again, and
// with the word left broken the object (or the whole driver) is still
// released, but for an object whose delete gives the chain back: that one
// goes once the word is mended.
#define ZVI_SOURCE "../tests/full_road/test_corrupted_words"
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/hash/zvi_hash_shadow.h"
#include "core/hash/zvi_hash_table.h"
#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/zvi_device.h"
#include "core/zvi_node.h"
#include "core/debug/zvi_debug_area.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/ptp/zvi_ptp.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_port_group.h"
#include "core/zvi_pool.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "hash/hash_helpers.h"
#include "roads/road_counts.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/itdm/zvi_iw_itdm.h"
#include "layer_2/packet/pppmux/zvi_pppmux.h"
#include "layer_2/trans/zvi_trans_tdmsw.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "support/invariants.h"
#include "zsim.h"
#include "zsim_host_io_rx.h"
#include "zsim_learning.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_status zdrv_error = ZV_STATUS_OF(ZV_ERR_ZDRV);
constexpr ZV_U32 kOutside = 0xFFFFFFF0u; /* a link no memory of the chip's buses holds */

/* Inside: in its memory but off an entry (for a word that names one entry, not a chain), or for
   a chain of descriptors, in mapped chip memory but off the free-buffer memory. Fifo: a FIFO
   number no one allocated, where the word names the FIFO an entry goes back to. */
enum class Kind { Outside, Self, Cycle, Inside, Fifo };
const char *name(Kind k)
{
    switch (k) {
    case Kind::Outside:
        return "out of its memory";
    case Kind::Self:
        return "self-link";
    case Kind::Cycle:
        return "cycle";
    case Kind::Inside:
        return "inside its memory, off an entry";
    case Kind::Fifo:
        return "a FIFO no one allocated";
    }
    return "?";
}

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
    /* release() deletes the object only; the driver goes after it. */
    bool object_only = false;
    /* The ways the word can be broken (a chain: all three links). */
    std::vector<Kind> kinds{Kind::Outside, Kind::Self, Kind::Cycle};
    /* What a refused walk takes all the same, applied to the counts before
       it: a receive has taken the FIFO element it refuses (a FIFO gives no
       element back). */
    std::function<void(zdrv_roads::Counts &)> takes;
};

std::vector<ZV_l2_forward> g_handed;
void on_rule(const ZV_l2_forward *r) { g_handed.push_back(*r); }
ZV_U32 g_areas = 0;
/* Elements on every FIFO of every memory manager. */
std::uint64_t all_elements(const zdrv_roads::Counts &c)
{
    std::uint64_t n = 0;
    for (const auto &[fifo, count] : c.fifo)
        n += count;
    return n;
}
ZV_U32 on_area(ZV_U32, ZV_U32, uintptr_t)
{
    g_areas++;
    return 0;
}

class CorruptedWords : public FullRoadTest {
protected:
    /* A row may turn the host's copy of the hash tables off. */
    void TearDown() override
    {
        zvi::hash::shadow::enable(true);
        FullRoadTest::TearDown();
    }
    zdrv_test::FullRoad::Handles &h() { return road().h; }
    ZVI_iw_bridging &bridge() { return *ZVI_RegistryIwBridging(0, zvi::handle_index(h().bridge)); }
    uintptr_t host(ZV_U32 vbus, ZV_U32 bus) { return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), vbus) + bus; }
    ZV_U8 zmm() { return static_cast<ZV_U8>(bus_of(ZVI_VBUS_FBP)); }
    ZV_U32 fifo_count(ZV_U32 fifo) { return static_cast<ZV_U32>(chip.block<zsim::Zmm>().elements(zmm(), fifo).size()); }

    /* ---- the forwarding hash of the road's bridge ---------------------------------- */
    /* Four keys of one bucket and one slot make a chain; a fifth of the same
       slot is kept back for an insert that has to walk to the chain's end. */
    struct HashChain {
        std::vector<oracle::Found> table;
        std::vector<std::uint64_t> macs;
        ZV_U32 first = 0, second = 0;
        oracle::Key last;
    };
    oracle::Table fdb_oracle()
    {
        const ZVI_iw_bridging &b = bridge();
        const ZV_U32 bus = bus_of(ZVI_HASH_VBUS);
        return oracle::Table([this, bus](std::uint32_t a) { return chip.memory(bus, a); }, b.fdb_hash & ~0xFu,
                             ZVI_HashEntriesGet(b.fdb_size_code), ZVI_HASH_KIND_BRIDGING);
    }
    uintptr_t hash_link(ZV_U32 bus) { return host(ZVI_HASH_VBUS, bus); }
    ::testing::AssertionResult arm_chain(HashChain &s)
    {
        const oracle::Table t = fdb_oracle();
        s.macs = hashtest::pick_macs(t, 1, 5, [&](const std::vector<oracle::Key> &kept, const oracle::Key &k) {
            return kept.empty() || (t.bucket_of(k) == t.bucket_of(kept[0]) && t.slot_of(k) == t.slot_of(kept[0]));
        });
        if (s.macs.size() != 5)
            return ::testing::AssertionFailure() << "no five keys of one slot";
        for (size_t i = 0; i < 4; i++) {
            ZV_l2_forward r = hashtest::rule(s.macs[i], 1, 12);
            if (ZV_status st = ZV_IwMacAddressInsert(h().bridge, &r); st != ZV_OK)
                return ::testing::AssertionFailure() << "insert " << std::hex << s.macs[i] << ": " << st;
        }
        std::vector<std::string> errors;
        s.table = fdb_oracle().walk(&errors);
        if (!errors.empty())
            return ::testing::AssertionFailure() << errors[0];
        std::vector<oracle::Key> mine;
        for (size_t i = 0; i < 4; i++)
            mine.push_back(hashtest::key_of(hashtest::rule(s.macs[i], 1, 12)));
        for (const oracle::Found &f : s.table)
            if (ZV_U32 next = zvl_be_load32(hash_link(f.bus)) & ZVI_HASH_LINK_ADDRESS;
                next != 0 && std::find(mine.begin(), mine.end(), f.key) != mine.end()) {
                s.first = f.bus;
                s.second = next;
                break;
            }
        if (s.first == 0)
            return ::testing::AssertionFailure() << "no chain in the table";
        /* The key at the chain's end: every walk to it crosses the broken word. */
        ZV_U32 end = s.first;
        while (ZV_U32 next = zvl_be_load32(hash_link(end)) & ZVI_HASH_LINK_ADDRESS)
            end = next;
        for (const oracle::Found &f : s.table)
            if (f.bus == end)
                s.last = f.key;
        return ::testing::AssertionSuccess();
    }
    std::function<std::function<void()>(Kind)> corrupt_chain(std::shared_ptr<HashChain> s)
    {
        return [this, s](Kind k) -> std::function<void()> {
            const ZV_U32 at = k == Kind::Cycle ? s->second : s->first;
            const ZV_U32 to = k == Kind::Outside ? kOutside : s->first;
            const uintptr_t word = hash_link(at);
            const ZV_U32 kept = zvl_be_load32(word);
            zvl_be_store32(word, to | (kept & ZVI_HASH_LINK_FLAGS));
            return [word, kept] { zvl_be_store32(word, kept); };
        };
    }
    std::function<std::vector<ZV_U32>()> chain_state(std::shared_ptr<HashChain> s)
    {
        return [this, s] {
            std::vector<ZV_U32> v;
            for (const oracle::Found &f : s->table)
                for (ZV_U32 w = 0; w < ZVI_HASH_ENTRY_SIZE; w += 4)
                    v.push_back(zvl_be_load32(hash_link(f.bus) + w));
            return v;
        };
    }

    Walk forwarding_hash()
    {
        auto s = std::make_shared<HashChain>();
        Walk w;
        w.what = "forwarding hash (rule search, aging)";
        w.arm = [this, s]() -> ::testing::AssertionResult {
            if (::testing::AssertionResult r = arm_chain(*s); !r)
                return r;
            if (ZV_status st = ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, reinterpret_cast<ZV_callback>(on_rule));
                st != ZV_OK)
                return ::testing::AssertionFailure() << "callback " << st;
            return ::testing::AssertionSuccess();
        };
        w.corrupt = corrupt_chain(s);
        w.refused = [this](const std::string &where) {
            g_handed.clear();
            const ZV_l2_forward any{};
            EXPECT_EQ(zdrv_error, ZV_IwForwardingRuleFindAll(h().bridge, &any, 0)) << where;
            EXPECT_TRUE(g_handed.empty()) << where << ": nothing handed over";
            EXPECT_EQ(zdrv_error, ZV_IwAgingUpdate(h().bridge)) << where;
        };
        w.state = chain_state(s);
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

    /* ---- the forwarding hash read from the chip (no host copy of it) ---------------- */
    /* With no page of the host's copy to hold them, the MAC insert and remove
       read every link of the table from the chip. The chain's fifth key is
       inserted (a walk to the chain's end) and its last key removed. */
    Walk forwarding_hash_from_chip()
    {
        auto s = std::make_shared<HashChain>();
        auto learned = [] {
            const ZV_U16 *tags = ZVI_RegistryIwGlobalIwPortTag2HGet(0);
            const ZVI_iw_port_entry *port = tags ? ZVI_RegistryIwPort(0, tags[12]) : nullptr;
            return port ? static_cast<const ZVI_iw_bport_entry *>(port->shadow)->mac_count : ZV_U32{0xFFFFFFFFu};
        };
        auto fifth = [s] { return hashtest::rule(s->macs[4], 1, 12); };
        auto last = [s] {
            for (std::uint64_t m : s->macs)
                if (hashtest::key_of(hashtest::rule(m, 1, 12)) == s->last)
                    return hashtest::rule(m, 1, 12);
            ADD_FAILURE() << "no rule of the chain's last key";
            return hashtest::rule(s->macs[3], 1, 12);
        };
        Walk w;
        w.what = "forwarding hash read from the chip (MAC insert, remove)";
        w.arm = [this, s]() -> ::testing::AssertionResult {
            if (::testing::AssertionResult r = arm_chain(*s); !r)
                return r;
            zvi::hash::shadow::enable(false);
            return ::testing::AssertionSuccess();
        };
        w.corrupt = corrupt_chain(s);
        w.refused = [this, fifth, last](const std::string &where) {
            const ZV_l2_forward in = fifth(), out = last();
            EXPECT_EQ(zdrv_error, ZV_IwMacAddressInsert(h().bridge, &in)) << where;
            EXPECT_EQ(zdrv_error, ZV_IwMacAddressRemove(h().bridge, &out)) << where;
        };
        w.state = [this, s, learned] {
            std::vector<ZV_U32> v = chain_state(s)();
            v.push_back(learned());
            return v;
        };
        /* Mended: the fifth key goes in at the chain's end and out again, the
           last key out and in again, each counted once. */
        w.works = [this, fifth, last, learned]() -> ZV_status {
            const ZV_U32 before = learned();
            const ZV_l2_forward in = fifth(), out = last();
            struct Step {
                ZV_status (*call)(ZV_handle, const ZV_l2_forward *);
                ZV_l2_forward r;
                ZV_U32 count;
            };
            const Step steps[] = {{ZV_IwMacAddressInsert, in, before + 1},
                                  {ZV_IwMacAddressRemove, in, before},
                                  {ZV_IwMacAddressRemove, out, before - 1},
                                  {ZV_IwMacAddressInsert, out, before}};
            for (const auto &[call, r, count] : steps) {
                if (ZV_status st = call(h().bridge, &r); st != ZV_OK)
                    return st;
                EXPECT_EQ(count, learned());
            }
            return ZV_OK;
        };
        /* The rows after this one run with the copy. */
        w.release = [this]() -> ZV_status {
            const bool gone = road().release();
            zvi::hash::shadow::enable(true);
            return gone ? ZV_status{ZV_OK} : zdrv_error;
        };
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

    /* ---- the chain of the road's interworking host receive channel ---------------- */
    Walk host_receive()
    {
        struct Chain {
            std::unique_ptr<zsim::HostIoRx> fw;
            unsigned chain = 0;
            ZV_U32 fifo = 0, anchor = 0, waiting = 0;
            ZV_U32 bd[3] = {};
            bool queued = false;
        };
        auto s = std::make_shared<Chain>();
        auto bd_host = [this](ZV_U32 bd) { return host(ZVI_VBUS_FBP, bd); };
        Walk w;
        w.what = "interworking host receive (the chain behind the anchor)";
        w.arm = [this, s]() -> ::testing::AssertionResult {
            if (ZV_status st = ZVI_HostReceiveBd(h().host_rx, &s->anchor); st != ZV_OK)
                return ::testing::AssertionFailure() << "anchor " << st;
            const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(h().iw_qnode);
            const ZVI_npool *pool = ZVI_PoolSlotGet(h().iw_pool);
            const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
            const ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(0);
            const ZVI_channel_block *tx = zvi::find<zvi::slot::TxChannels>(0);
            if (!node || !pool || !groups || !gap || !tx || !groups[ZVI_PORT_GROUP_IW_HOST].qat_bus)
                return ::testing::AssertionFailure() << "no interworking host queue";
            s->fifo = node->fifo;
            s->waiting = groups[ZVI_PORT_GROUP_IW_HOST].qat_bus +
                         32 * (zvi::handle_index(h().host_rx) - tx->group[ZVI_PORT_GROUP_IW_HOST].base);
            s->fw = std::make_unique<zsim::HostIoRx>(chip);
            s->chain = s->fw->add_chain(bus_of(ZVI_VBUS_FBP), s->anchor, bus_of(ZVI_VBUS_IW_WAITING), s->waiting,
                                        gap->alignment, pool->data_offset);
            return ::testing::AssertionSuccess();
        };
        w.corrupt = [this, s, bd_host](Kind k) -> std::function<void()> {
            using namespace zvi::fbp;
            /* A three-buffer frame waits: its first descriptor, the one paired
               with it and a third linked from that one (the last). */
            if (!s->queued) {
                zsim::HostIoRx::IwFrame f{};
                f.fifo = s->fifo;
                f.segments = {64, 64, 64};
                f.matrix = true;
                EXPECT_TRUE(s->fw->chain(s->chain, f));
                s->queued = true;
                EXPECT_EQ(ZV_OK, ZVI_HostReceiveBd(h().host_rx, &s->anchor));
                s->bd[0] = Link::load(bd_host(s->anchor));
                const uintptr_t first = bd_host(s->bd[0]);
                s->bd[1] = static_cast<ZV_U32>(ZVI_CalculateSecondBdAddress(first, first) - bd_host(0));
                s->bd[2] = Link::load(bd_host(s->bd[1]));
                EXPECT_EQ(1u, Info::last.load(bd_host(s->bd[2])));
            }
            uintptr_t word = 0;
            ZV_U32 to = 0;
            bool last_goes = false;
            switch (k) {
            case Kind::Outside:
                word = bd_host(s->anchor), to = kOutside;
                break;
            case Kind::Self:
                word = bd_host(s->bd[1]), to = s->bd[1];
                break;
            case Kind::Cycle:
            case Kind::Inside: /* not kinds of this chain */
            case Kind::Fifo:
                word = bd_host(s->bd[2]), to = s->bd[1], last_goes = true;
                break;
            }
            const ZV_U32 kept = zvl_be_load32(word);
            const uintptr_t info = bd_host(s->bd[2]);
            const ZV_U32 kept_info = zvl_be_load32(info + 8);
            zvl_be_store32(word, to);
            if (last_goes)
                Info::last.update(info, 0);
            return [word, kept, info, kept_info] {
                zvl_be_store32(word, kept);
                zvl_be_store32(info + 8, kept_info);
            };
        };
        w.refused = [this](const std::string &where) {
            ZV_data_segment seg[4]{};
            for (int i = 0; i < 3; i++)
                seg[i].next = &seg[i + 1];
            ZV_iw_data_return info{};
            for (const ZV_U16 segments : {ZV_U16{1}, ZV_U16{4}}) {
                ZV_data_unit du{};
                du.type = ZV_DATA_TYPE_IW;
                du.segment = seg;
                du.segments = segments;
                du.info = reinterpret_cast<uintptr_t>(&info);
                EXPECT_EQ(zdrv_error, ZV_HostReceive(h().host_rx, &du)) << where << ", " << segments << " segments";
                EXPECT_EQ(0u, du.used) << where << ": nothing handed over";
            }
        };
        w.state = [this, s, bd_host] {
            ZV_U32 anchor = 0;
            EXPECT_EQ(ZV_OK, ZVI_HostReceiveBd(h().host_rx, &anchor));
            std::vector<ZV_U32> v{anchor, zvl_be_load32(host(ZVI_VBUS_IW_WAITING, s->waiting))};
            for (ZV_U32 bd : s->bd)
                for (ZV_U32 o = 0; o < 16; o += 4)
                    v.push_back(zvl_be_load32(bd_host(bd) + o));
            return v;
        };
        /* Mended, the frame is taken whole and its buffers go back to the pool. */
        w.works = [this, s]() -> ZV_status {
            ZV_data_segment seg[4]{};
            for (int i = 0; i < 3; i++)
                seg[i].next = &seg[i + 1];
            ZV_iw_data_return info{};
            ZV_data_unit du{};
            du.type = ZV_DATA_TYPE_IW;
            du.segment = seg;
            du.segments = 4;
            du.info = reinterpret_cast<uintptr_t>(&info);
            const ZV_status st = ZV_HostReceive(h().host_rx, &du);
            EXPECT_EQ(3u, du.used);
            for (ZV_U32 i = 0; i < du.used && i < 4; i++)
                EXPECT_EQ(ZV_OK, ZV_PoolFree(seg[i].pool, seg[i].data));
            s->queued = false;
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- the descriptor chain of an SSSAR transmit channel ------------------------ */
    struct SssarChain {
        ZV_handle channel = 0;
        ZV_U32 first = 0, second = 0;
    };
    /* An SSSAR transmit channel whose first descriptor the firmware holds,
       with a second chained behind it; the second's link is `last`. */
    void sssar_chain(SssarChain &c, std::function<ZV_U32(const SssarChain &)> last)
    {
        static ZV_atm_shaping_unshaped unshaped{1};
        ZV_ch_aal2u_sssar t{};
        t.vpi = 6, t.vci = 700;
        t.max_sdu = 40;
        t.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        t.shaping_params = &unshaped;
        t.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.channel = ZV_ChannelCreate(0, h().atm_device, h().iw_qnode, 1, ZV_CHANNEL_AAL2_SSSAR, &t);
        EXPECT_FALSE(ZV_ERROR_P(c.channel)) << std::hex << c.channel;
        c.first = zvl_be_load32(zvi::find<zvi::slot::Atm>(0)->tcpt.host + zvi::handle_index(c.channel) * 32u + 12);
        EXPECT_NE(0u, c.first);
        EXPECT_EQ(ZV_OK,
                  ZVI_BdAllocateFromFbp(0, ZVI_RegistryQnodeGet(h().iw_qnode)->fifo, 0, 0, 1, &c.second, nullptr));
        for (ZV_U32 bd : {c.first, c.second})
            zvl_be_store32(host(ZVI_VBUS_FBP, bd) + 8, zvl_be_load32(host(ZVI_VBUS_FBP, bd) + 8) | 0x80000000u);
        zvl_be_store32(host(ZVI_VBUS_FBP, c.first), c.second);
        zvl_be_store32(host(ZVI_VBUS_FBP, c.second), last(c));
    }
    Walk sssar_channel()
    {
        auto s = std::make_shared<SssarChain>();
        auto bd_host = [this](ZV_U32 bd) { return host(ZVI_VBUS_FBP, bd); };
        /* The second descriptor's link put right: the end of the chain. */
        auto mend = [s, bd_host] { zvl_be_store32(bd_host(s->second), 0); };
        /* The mended channel goes, giving both descriptors back, each once. */
        auto goes = [s]() -> ZV_status {
            const zdrv_roads::Counts before = zdrv_roads::Counts::take();
            const ZV_status st = ZV_ChannelDelete(s->channel);
            const zdrv_roads::Counts after = zdrv_roads::Counts::take();
            EXPECT_EQ("", after.twice);
            EXPECT_EQ(all_elements(before) + 2, all_elements(after)) << "both descriptors back";
            return st;
        };
        Walk w;
        w.what = "SSSAR transmit channel (its held chain at the delete)";
        w.arm = [] { return ::testing::AssertionSuccess(); };
        /* A fresh channel for each kind. */
        w.corrupt = [this, s, mend](Kind k) -> std::function<void()> {
            sssar_chain(*s, [k](const SssarChain &c) {
                return k == Kind::Outside ? kOutside : k == Kind::Self ? c.second : c.first;
            });
            return mend;
        };
        w.refused = [s](const std::string &where) {
            EXPECT_EQ(zdrv_error, ZV_ChannelDelete(s->channel)) << where;
        };
        /* The channel still names its whole chain: nothing of it was lost. */
        w.state = [this, s, bd_host] {
            std::vector<ZV_U32> v{fifo_count(ZVI_RegistryQnodeGet(h().iw_qnode)->fifo),
                                  zvl_be_load32(zvi::find<zvi::slot::Atm>(0)->tcpt.host +
                                                zvi::handle_index(s->channel) * 32u + 12)};
            for (ZV_U32 bd : {s->first, s->second})
                for (ZV_U32 o = 0; o < 16; o += 4)
                    v.push_back(zvl_be_load32(bd_host(bd) + o));
            return v;
        };
        w.works = goes;
        /* A channel whose chain stays broken is refused; it goes once its
           word is put right. */
        w.release = [s, mend, goes]() -> ZV_status {
            EXPECT_EQ(zdrv_error, ZV_ChannelDelete(s->channel));
            mend();
            return goes();
        };
        w.object_only = true;
        return w;
    }

    /* ---- the FTD a device's global TCPT entry serves -------------------------------- */
    Walk gftd_flush()
    {
        struct Gftd {
            uintptr_t entry = 0;
            std::vector<ZV_U32> kept;
        };
        auto s = std::make_shared<Gftd>();
        Walk w;
        w.what = "global FTD of the HDLC device (device flush)";
        w.kinds = {Kind::Outside, Kind::Inside};
        w.arm = [this, s]() -> ::testing::AssertionResult {
            ZVI_device_record *d = ZVI_DeviceRecordGet(h().hdlc_device);
            if (!d)
                return ::testing::AssertionFailure() << "no HDLC device";
            s->entry = ZVI_PktGlobalTcptEntry(0, zvi::handle_subtype(h().hdlc_device), d);
            if (!s->entry)
                return ::testing::AssertionFailure() << "no global TCPT entry";
            for (ZV_U32 o = 0; o < 64; o += 4)
                s->kept.push_back(zvl_be_load32(s->entry + o));
            return ::testing::AssertionSuccess();
        };
        /* The firmware runs a channel on the entry and serves an FTD: word 0. */
        w.corrupt = [s](Kind k) -> std::function<void()> {
            using namespace zvi::gtcpt;
            QueueControl::active.update(s->entry, 1);
            QueueControl::fresh.update(s->entry, 0);
            const ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0);
            Ftd::store(s->entry, k == Kind::Outside ? 0x7FFFFFC0u : pool->area + 8);
            return [s] {
                for (ZV_U32 o = 0; o < 64; o += 4)
                    zvl_be_store32(s->entry + o, s->kept[o / 4]);
                QueueControl::active.update(s->entry, 1);
                QueueControl::fresh.update(s->entry, 0);
            };
        };
        w.refused = [this](const std::string &where) {
            EXPECT_EQ(zdrv_error, ZV_DeviceFlush(h().hdlc_device)) << where;
        };
        w.state = [s] {
            std::vector<ZV_U32> v;
            for (ZV_U32 o = 0; o < 64; o += 4)
                v.push_back(zvl_be_load32(s->entry + o));
            return v;
        };
        /* Mended (no FTD served), the flush makes the entry again. */
        w.works = [this]() -> ZV_status { return ZV_DeviceFlush(h().hdlc_device); };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- the debug area's base, read back from the thread arbiter ----------------- */
    Walk debug_base()
    {
        struct Base {
            uintptr_t regs = 0;
            ZV_U32 kept = 0;
        };
        auto s = std::make_shared<Base>();
        Walk w;
        w.what = "debug area base (area log, simulated time stamps)";
        w.kinds = {Kind::Outside, Kind::Inside};
        w.arm = [s]() -> ::testing::AssertionResult {
            s->regs = ZVI_TaRegBaseGet(ZVL_RegBaseGet(0));
            s->kept = ZVI_TaRegisterBGet(0, s->regs, ZVI_PTP_DEBUG_TA);
            if (s->kept == 0)
                return ::testing::AssertionFailure() << "no debug area laid out";
            if (ZV_status st = ZV_ControlRegister(ZV_CALLBACK_DEBUG_FIRST + 6, reinterpret_cast<ZV_callback>(on_area));
                st != ZV_OK)
                return ::testing::AssertionFailure() << "callback " << st;
            return ::testing::AssertionSuccess();
        };
        /* Inside: an area that starts in the bank but runs past its end. */
        w.corrupt = [s](Kind k) -> std::function<void()> {
            const ZVI_vbank *bank =
                ZVI_RegistryVBank(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_PTP_DEBUG_VBUS));
            EXPECT_NE(nullptr, bank);
            const ZV_U32 bad = k == Kind::Outside || !bank ? 0xFFFFF000u : (bank->end - 4096u) & ~0xFFFu;
            EXPECT_EQ(ZV_OK, ZVI_TaRegisterBSet(s->regs, ZVI_PTP_DEBUG_TA, bad));
            return [s] { EXPECT_EQ(ZV_OK, ZVI_TaRegisterBSet(s->regs, ZVI_PTP_DEBUG_TA, s->kept)); };
        };
        w.refused = [](const std::string &where) {
            g_areas = 0;
            EXPECT_EQ(zdrv_error, ZV_DebugAreaLog(0, ZVI_DEBUG_AREA_TA_BASE)) << where;
            EXPECT_EQ(0u, g_areas) << where << ": no area handed over";
            ZV_ptp_hw_ts_sim_params p{1, 0, 10, 1, 2, 3, 4};
            EXPECT_EQ(zdrv_error, ZV_PtpHwTsSimulate(0, &p)) << where;
        };
        w.state = [this, s] {
            std::vector<ZV_U32> v;
            for (ZV_U32 o = 0; o < 64; o += 4)
                v.push_back(zvl_be_load32(host(ZVI_PTP_DEBUG_VBUS, s->kept + o)));
            return v;
        };
        w.works = []() -> ZV_status {
            g_areas = 0;
            const ZV_status st = ZV_DebugAreaLog(0, ZVI_DEBUG_AREA_TA_BASE);
            EXPECT_EQ(1u, g_areas);
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- a linked pool: the AAL2 work buffers of the road's CID queue node --------- */
    Walk linked_pool()
    {
        struct Pool {
            ZVI_linked_pool *pool = nullptr;
            uintptr_t head = 0;
            ZV_U32 kept = 0;
            ZV_handle holder = 0; /* the cycle's channel, holding the block the link goes back to */
        };
        auto s = std::make_shared<Pool>();
        auto create = [this](ZV_U32 vci = 47) -> ZV_handle {
            static ZV_atm_shaping_unshaped unshaped{1};
            ZV_ch_aal2 tx{};
            tx.vpi = 2, tx.vci = static_cast<decltype(tx.vci)>(vci);
            tx.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
            tx.shaping_params = &unshaped;
            tx.shaping_group = ZV_ATM_NO_HIER_GROUP;
            return ZV_ChannelCreate(0x59, h().atm_device, h().cid_qnode, 1, ZV_CHANNEL_AAL2_CPS, &tx);
        };
        Walk w;
        w.what = "linked pool (AAL2 transmit channel create)";
        w.kinds = {Kind::Outside, Kind::Self, Kind::Cycle, Kind::Inside};
        w.arm = [this, s]() -> ::testing::AssertionResult {
            const ZVI_aal2_record *r = ZVI_Aal2Record(0);
            const ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(h().aal2_tx);
            if (!r || !part || !r->pools || part->qnode_index >= r->pool_count)
                return ::testing::AssertionFailure() << "no AAL2 work pool";
            s->pool = &r->pools[part->qnode_index].work;
            if (s->pool->free < 2)
                return ::testing::AssertionFailure() << "the work pool has " << s->pool->free << " free";
            return ::testing::AssertionSuccess();
        };
        /* The free head's link, a word in the block's own memory. The cycle:
           a channel takes the head, and the next free block links back to it. */
        w.corrupt = [s, create](Kind k) -> std::function<void()> {
            ZV_U32 held = 0;
            if (k == Kind::Cycle) {
                held = static_cast<ZV_U32>(s->pool->head - s->pool->host_offset);
                s->holder = create(48);
                EXPECT_FALSE(ZV_ERROR_P(s->holder)) << std::hex << s->holder;
            }
            s->head = s->pool->head;
            s->kept = zvl_be_load32(s->head);
            const ZV_U32 head_bus = static_cast<ZV_U32>(s->head - s->pool->host_offset);
            const ZV_U32 bad = k == Kind::Outside ? kOutside
                               : k == Kind::Self  ? head_bus
                               : k == Kind::Cycle ? held
                                                  : s->kept + 8;
            zvl_be_store32(s->head, bad);
            return [s] {
                zvl_be_store32(s->head, s->kept);
                if (s->holder) {
                    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(s->holder));
                    s->holder = 0;
                }
            };
        };
        w.refused = [create](const std::string &where) {
            EXPECT_EQ(zdrv_error, create()) << where;
        };
        w.state = [s] {
            return std::vector<ZV_U32>{s->pool->free, static_cast<ZV_U32>(s->pool->head - s->pool->host_offset),
                                       zvl_be_load32(s->head)};
        };
        /* Mended, the channel takes the head and gives it back at its delete. */
        w.works = [s, create]() -> ZV_status {
            const ZV_U32 free = s->pool->free;
            const ZV_handle ch = create();
            if (ZV_ERROR_P(ch))
                return static_cast<ZV_status>(ch);
            EXPECT_EQ(free - 1, s->pool->free);
            const ZV_status st = ZV_ChannelDelete(ch);
            EXPECT_EQ(free, s->pool->free);
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* The FIFO of the road's interworking queue node, whose descriptors the
       multicast-copy rows lay out. */
    ::testing::AssertionResult iw_node_fifo(ZV_U32 &fifo)
    {
        const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(h().iw_qnode);
        if (!q)
            return ::testing::AssertionFailure() << "no interworking queue node";
        fifo = q->fifo;
        return ::testing::AssertionSuccess();
    }

    /* An unshaped AAL5 transmit channel on the road's ATM device whose
       buffers come from the interworking queue node. */
    ZV_handle iw_aal5_channel(ZV_U32 tag, ZV_U32 vci)
    {
        static ZV_atm_shaping_unshaped unshaped{1};
        ZV_ch_aal5 c{};
        c.vpi = 0, c.vci = vci;
        c.max_sdu = 1500;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping = &unshaped;
        c.hier_group = ZV_ATM_NO_HIER_GROUP;
        c.iw_mode = 1; /* the application's choice: buffers of an interworking queue node */
        return ZV_ChannelCreate(tag, h().atm_device, h().iw_qnode, 1, ZV_CHANNEL_AAL5, &c);
    }

    /* ---- a replicated frame's copy in an AAL5 transmit queue ------------------------ */
    /* An interworking AAL5 transmit channel whose queue holds, behind its
       first descriptor, a copy of a frame the firmware replicated: a
       descriptor of the interworking node's FIFO marked multicast, the word
       after it naming the shared buffer (two copies, none released). Its
       delete gives the first descriptor back to its FIFO and the copy to the
       multicast release; a shared-buffer word out of memory refuses the
       delete before either goes back. */
    Walk multicast_copy()
    {
        struct Copy {
            ZV_handle channel = 0;
            ZV_U32 fifo = 0, copy = 0, slot = 0, element = 0;
            uintptr_t copy_host = 0, slot_host = 0, element_host = 0, header = 0;
        };
        auto s = std::make_shared<Copy>();
        auto tcpt = [s] { return zvi::find<zvi::slot::Atm>(0)->tcpt.host + zvi::handle_index(s->channel) * 32u; };
        Walk w;
        w.what = "multicast copy in an AAL5 transmit queue (channel delete)";
        w.kinds = {Kind::Outside};
        w.arm = [this, s] { return iw_node_fifo(s->fifo); };
        w.corrupt = [this, s, tcpt](Kind) -> std::function<void()> {
            s->channel = iw_aal5_channel(0x6A, 80);
            EXPECT_FALSE(ZV_ERROR_P(s->channel)) << std::hex << s->channel;
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->copy, &s->copy_host));
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->slot, &s->slot_host));
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->element, &s->element_host));
            EXPECT_EQ(s->copy_host + 16, s->slot_host) << "the pool's descriptors in turn";
            s->header = ZVI_host_malloc(0, zmm(), 16, 256);
            EXPECT_NE(0u, s->header);
            using zvi::fbp::Info;
            const ZV_U32 head = zvl_be_load32(tcpt() + 16);
            zvi::fbp::Link::store(host(ZVI_VBUS_FBP, head), s->copy);
            zvi::fbp::Link::store(s->copy_host, 0);
            Info::store(s->copy_host,
                        Info::pack(Info::busy(1), Info::multicast(1), Info::last(1), Info::fifo(s->fifo), Info::bus(zmm())));
            zvl_be_store32(s->header, s->fifo << 20);
            zvl_be_store32(s->header + 4, s->element);
            zvl_be_store32(s->header + 8, 0x00020000u);
            zvl_be_store32(tcpt() + 8, zvl_be_load32(tcpt() + 8) | 1u << 16);
            zvi::fbp::Link::store(s->slot_host, kOutside);
            return [this, s] { zvi::fbp::Link::store(s->slot_host, ZVI_get_zelbus_from_host(0, zmm(), s->header)); };
        };
        w.refused = [s](const std::string &where) { EXPECT_EQ(zdrv_error, ZV_ChannelDelete(s->channel)) << where; };
        w.state = [this, s, tcpt] {
            return std::vector<ZV_U32>{fifo_count(s->fifo), zvl_be_load32(s->header + 8), zvl_be_load32(tcpt() + 16),
                                       zvi::fbp::Info::busy.load(s->copy_host)};
        };
        /* Mended, the copy is released once (the other copy keeps the buffer). */
        w.works = [this, s]() -> ZV_status {
            const ZV_U32 count = fifo_count(s->fifo);
            const ZV_status st = ZV_ChannelDelete(s->channel);
            EXPECT_EQ(0x00020001u, zvl_be_load32(s->header + 8)) << "one copy released";
            EXPECT_LT(count, fifo_count(s->fifo)) << "the copy back on its FIFO";
            for (const auto &[bd, at] : {std::pair{s->slot, s->slot_host}, std::pair{s->element, s->element_host}})
                EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm(), s->fifo, bd, at, 1));
            EXPECT_EQ(ZV_OK, ZVI_host_free(0, zmm(), s->header));
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- the queued chain of the road's iTDM flow (its delete) -------------------- */
    Walk itdm_flow()
    {
        struct Flow {
            uintptr_t qat = 0;
            ZV_U32 fifo = 0, none = 0;
            ZV_U32 bd[3] = {}; /* QAT word 4 (first) -> bd[1] -> bd[2], named by QAT word 1 (next) */
        };
        auto s = std::make_shared<Flow>();
        auto bd_host = [this](ZV_U32 bd) { return host(ZVI_VBUS_FBP, bd); };
        /* The firmware has queued two descriptors behind the flow's first. */
        auto queue = [this, s, bd_host]() -> ::testing::AssertionResult {
            ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(0);
            const ZVI_itdm_flow *f = r ? ZVI_IwItdmFlowOf(r, h().itdm_flow) : nullptr;
            const ZVI_qnode_record *node = f ? ZVI_RegistryQnodeGet(f->iw_qnode) : nullptr;
            if (!node)
                return ::testing::AssertionFailure() << "no iTDM flow";
            s->qat = r->table[ZVI_ITDM_QAT].host + zvi::handle_index(h().itdm_flow) * ZVI_ITDM_QAT_ENTRY;
            s->fifo = node->fifo;
            s->bd[0] = zvl_be_load32(s->qat + 16);
            for (ZV_U32 i = 1; i < 3; i++)
                if (ZV_status st = ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->bd[i], nullptr); st != ZV_OK)
                    return ::testing::AssertionFailure() << "descriptor " << st;
            zvl_be_store32(bd_host(s->bd[0]), s->bd[1]);
            zvl_be_store32(bd_host(s->bd[1]), s->bd[2]);
            zvl_be_store32(bd_host(s->bd[2]), 0);
            zvl_be_store32(s->qat + 4, s->bd[2]);
            return ::testing::AssertionSuccess();
        };
        /* How many times each of the chain's descriptors is on its FIFO. */
        auto on_fifo = [this, s] {
            const std::vector<std::uint32_t> e = chip.block<zsim::Zmm>().elements(zmm(), s->fifo);
            std::vector<ZV_U32> n;
            for (ZV_U32 bd : s->bd)
                n.push_back(static_cast<ZV_U32>(std::count(e.begin(), e.end(), bd)));
            return n;
        };
        Walk w;
        w.what = "iTDM flow (its queued chain at the delete)";
        /* The FIFO number first: the last kind is left broken for the release. */
        w.kinds = {Kind::Fifo, Kind::Outside, Kind::Self, Kind::Cycle};
        w.arm = [this, s, queue]() -> ::testing::AssertionResult {
            if (::testing::AssertionResult r = unallocated_fifo(s->none); !r)
                return r;
            return queue();
        };
        /* A link of bd[1] broken, or the FIFO bd[2] goes back to (its word 8)
           one no one allocated: its put would fail (the put's status). */
        w.corrupt = [s, bd_host](Kind k) -> std::function<void()> {
            if (k == Kind::Fifo) {
                zvi::fbp::Info::fifo.update(bd_host(s->bd[2]), s->none);
            } else {
                const ZV_U32 to = k == Kind::Outside ? kOutside : k == Kind::Self ? s->bd[1] : s->bd[0];
                zvl_be_store32(bd_host(s->bd[1]), to);
            }
            return [s, bd_host] {
                zvl_be_store32(bd_host(s->bd[1]), s->bd[2]);
                zvi::fbp::Info::fifo.update(bd_host(s->bd[2]), s->fifo);
            };
        };
        w.refused = [this](const std::string &where) {
            const ZV_status expected =
                where.find(name(Kind::Fifo)) != std::string::npos ? ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT) : zdrv_error;
            EXPECT_EQ(expected, ZV_IwItdmFlowDelete(h().itdm_flow)) << where;
        };
        w.state = [this, s, bd_host] {
            std::vector<ZV_U32> v{fifo_count(s->fifo), zvl_be_load32(s->qat + 4), zvl_be_load32(s->qat + 16)};
            for (ZV_U32 bd : s->bd)
                for (ZV_U32 o = 0; o < 16; o += 4)
                    v.push_back(zvl_be_load32(bd_host(bd) + o));
            return v;
        };
        /* Mended, the delete gives each of the three back once; the flow is
           made again for the next row. */
        w.works = [this, queue, on_fifo]() -> ZV_status {
            EXPECT_EQ((std::vector<ZV_U32>{0, 0, 0}), on_fifo());
            if (ZV_status st = ZV_IwItdmFlowDelete(h().itdm_flow); st != ZV_OK)
                return st;
            EXPECT_EQ((std::vector<ZV_U32>{1, 1, 1}), on_fifo()) << "each descriptor back once";
            /* The flow's slot went with it: its TDM-to-packet aggregation is
               made again (as the road makes it), then the flow. */
            if (ZV_status st = ZV_IwFlowAggregationDelete(h().itdm_in); st != ZV_OK)
                return st;
            static ZV_iw_agg_itdm_ingress in{};
            in = ZV_iw_agg_itdm_ingress{};
            in.retrans_threshold = 5;
            in.l2_length = 4;
            for (ZV_U32 k = 0; k < 28; k++)
                in.l2_header[k] = static_cast<ZV_U8>(0xA0 + k);
            in.label = 0x12345678u;
            in.flow_id = zdrv_test::FullRoad::kItdmFlowId;
            in.iw_qnode = h().iw_qnode;
            ZV_iw_agg_itdm a{};
            a.tag = 0x7A6;
            a.txfunc = h().itdm_tx;
            a.fbp_drop_threshold = 0x1234;
            a.ingress = &in;
            h().itdm_in = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM, &a);
            if (ZV_ERROR_P(h().itdm_in))
                return static_cast<ZV_status>(h().itdm_in);
            ZV_iw_itdm_egress_flow f{};
            f.context = 0xC0DE;
            f.flow_id = zdrv_test::FullRoad::kItdmFlowId;
            f.maxt_tx_threshold = 9;
            f.tx_threshold = 3;
            f.ingress_flow_agg = h().itdm_in;
            f.egress_flow_agg = h().itdm_out;
            h().itdm_flow = ZV_IwItdmFlowCreate(0, ZV_IW_FLOW_AGG_ITDM_B, &f);
            if (ZV_ERROR_P(h().itdm_flow))
                return static_cast<ZV_status>(h().itdm_flow);
            EXPECT_TRUE(queue());
            return ZV_OK;
        };
        /* Still broken, the delete is refused once; the next one goes and
           leaves the chain, whose descriptors then come back by hand. */
        w.release = [this, s, bd_host]() -> ZV_status {
            EXPECT_EQ(zdrv_error, ZV_IwItdmFlowDelete(h().itdm_flow));
            const ZV_status st = ZV_IwItdmFlowDelete(h().itdm_flow);
            if (st == ZV_OK)
                h().itdm_flow = 0;
            for (ZV_U32 bd : s->bd) {
                zvl_be_store32(bd_host(bd), 0);
                EXPECT_EQ(ZV_OK, ZVI_BdFreeToFbp(0, bd, nullptr));
            }
            return st;
        };
        w.object_only = true;
        return w;
    }

    /* ---- a replicated frame's copy in a matrix chain of an AAL5 transmit queue ------- */
    /* As above, but the copy hangs in the matrix chain of a descriptor
       queued behind the first: the delete gives the first descriptor back,
       then the matrix chain (the copy to the multicast release), then the
       matrix descriptor. A shared-buffer word out of memory refuses the
       delete before the first descriptor goes back. */
    Walk matrix_copy()
    {
        struct Copy {
            ZV_handle channel = 0;
            ZV_U32 fifo = 0, matrix = 0, copy = 0, slot = 0, element = 0;
            uintptr_t matrix_host = 0, copy_host = 0, slot_host = 0, element_host = 0, header = 0;
        };
        auto s = std::make_shared<Copy>();
        auto tcpt = [s] { return zvi::find<zvi::slot::Atm>(0)->tcpt.host + zvi::handle_index(s->channel) * 32u; };
        Walk w;
        w.what = "multicast copy in a matrix chain of an AAL5 transmit queue (channel delete)";
        w.kinds = {Kind::Outside};
        w.arm = [this, s] { return iw_node_fifo(s->fifo); };
        w.corrupt = [this, s, tcpt](Kind) -> std::function<void()> {
            s->channel = iw_aal5_channel(0x6B, 81);
            EXPECT_FALSE(ZV_ERROR_P(s->channel)) << std::hex << s->channel;
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->matrix, &s->matrix_host));
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->copy, &s->copy_host));
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->slot, &s->slot_host));
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->element, &s->element_host));
            EXPECT_EQ(s->matrix_host + 16, s->copy_host) << "the pool's descriptors in turn";
            EXPECT_EQ(s->copy_host + 16, s->slot_host) << "the pool's descriptors in turn";
            s->header = ZVI_host_malloc(0, zmm(), 16, 256);
            EXPECT_NE(0u, s->header);
            using zvi::fbp::Info;
            using zvi::fbp::Pair;
            const ZV_U32 head = zvl_be_load32(tcpt() + 16);
            zvi::fbp::Link::store(host(ZVI_VBUS_FBP, head), s->matrix);
            zvi::fbp::Link::store(s->matrix_host, 0);
            Info::store(s->matrix_host,
                        Info::pack(Info::busy(1), Info::matrix_first(1), Info::last(1), Info::fifo(s->fifo), Info::bus(zmm())));
            Pair::store(s->matrix_host, Pair::pack(Pair::distance(1)));
            zvi::fbp::Link::store(s->copy_host, 0);
            Info::store(s->copy_host,
                        Info::pack(Info::busy(1), Info::multicast(1), Info::last(1), Info::fifo(s->fifo), Info::bus(zmm())));
            zvl_be_store32(s->header, s->fifo << 20);
            zvl_be_store32(s->header + 4, s->element);
            zvl_be_store32(s->header + 8, 0x00020000u);
            zvl_be_store32(tcpt() + 8, zvl_be_load32(tcpt() + 8) | 1u << 16);
            zvi::fbp::Link::store(s->slot_host, kOutside);
            return [this, s] { zvi::fbp::Link::store(s->slot_host, ZVI_get_zelbus_from_host(0, zmm(), s->header)); };
        };
        w.refused = [s](const std::string &where) { EXPECT_EQ(zdrv_error, ZV_ChannelDelete(s->channel)) << where; };
        w.state = [this, s, tcpt] {
            return std::vector<ZV_U32>{fifo_count(s->fifo), zvl_be_load32(s->header + 8), zvl_be_load32(tcpt() + 16),
                                       zvi::fbp::Info::load(s->matrix_host), zvi::fbp::Info::busy.load(s->copy_host)};
        };
        /* Mended, the first descriptor, the copy and the matrix descriptor go
           back, the copy released once (the other copy keeps the buffer). */
        w.works = [this, s]() -> ZV_status {
            const ZV_U32 count = fifo_count(s->fifo);
            const ZV_status st = ZV_ChannelDelete(s->channel);
            EXPECT_EQ(0x00020001u, zvl_be_load32(s->header + 8)) << "one copy released";
            EXPECT_LT(count, fifo_count(s->fifo)) << "the first descriptor back on its FIFO";
            const std::vector<std::uint32_t> e = chip.block<zsim::Zmm>().elements(zmm(), s->fifo);
            for (ZV_U32 bd : {s->matrix, s->copy})
                EXPECT_EQ(1, std::count(e.begin(), e.end(), bd)) << "back once: " << bd;
            for (const auto &[bd, at] : {std::pair{s->slot, s->slot_host}, std::pair{s->element, s->element_host}})
                EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm(), s->fifo, bd, at, 1));
            EXPECT_EQ(ZV_OK, ZVI_host_free(0, zmm(), s->header));
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* A FIFO number (0-15, as a descriptor's word names one) of the
       free-buffer memory manager that no one allocated. */
    ::testing::AssertionResult unallocated_fifo(ZV_U32 &fifo)
    {
        for (ZV_U32 f = 15; f > 0; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm(), f)) {
                fifo = f;
                return ::testing::AssertionSuccess();
            }
        return ::testing::AssertionFailure() << "every FIFO taken";
    }

    /* ---- the links of an AAL5 transmit queue (channel delete) ------------------------ */
    /* An interworking AAL5 transmit channel whose queue holds two
       descriptors behind its first: first -> d1 -> d2 (the frame's end).
       d1's link broken: out of memory, to itself, back to the first, or to
       a descriptor image in mapped chip memory that is no memory of the
       free-buffer bus; or d2 naming a FIFO no one allocated. The delete is
       refused before the first descriptor goes back. */
    Walk queue_links()
    {
        struct Queue {
            ZV_handle channel = 0;
            ZV_U32 fifo = 0, none = 0, first = 0, d1 = 0, d2 = 0;
            uintptr_t d1_host = 0, d2_host = 0;
            ZV_U32 vbus = 0;
            uintptr_t stray = 0; /* a block of another bank's memory */
        };
        auto s = std::make_shared<Queue>();
        auto tcpt = [s] { return zvi::find<zvi::slot::Atm>(0)->tcpt.host + zvi::handle_index(s->channel) * 32u; };
        Walk w;
        w.what = "links of an AAL5 transmit queue (channel delete)";
        /* Inside and Fifo first: the last kind is left broken for the release. */
        w.kinds = {Kind::Inside, Kind::Fifo, Kind::Outside, Kind::Self, Kind::Cycle};
        w.arm = [this, s]() -> ::testing::AssertionResult {
            if (::testing::AssertionResult r = iw_node_fifo(s->fifo); !r)
                return r;
            return unallocated_fifo(s->none);
        };
        w.corrupt = [this, s, tcpt](Kind k) -> std::function<void()> {
            using zvi::fbp::Info;
            using zvi::fbp::Link;
            s->channel = iw_aal5_channel(0x6C, 82);
            EXPECT_FALSE(ZV_ERROR_P(s->channel)) << std::hex << s->channel;
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->d1, &s->d1_host));
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->d2, &s->d2_host));
            s->first = zvl_be_load32(tcpt() + 16);
            Link::store(host(ZVI_VBUS_FBP, s->first), s->d1);
            Link::store(s->d1_host, s->d2);
            Info::store(s->d1_host, Info::pack(Info::busy(1), Info::fifo(s->fifo), Info::bus(zmm())));
            Link::store(s->d2_host, 0);
            Info::store(s->d2_host, Info::pack(Info::busy(1), Info::last(1), Info::fifo(s->fifo), Info::bus(zmm())));
            zvl_be_store32(tcpt() + 8, zvl_be_load32(tcpt() + 8) | 1u << 16);
            const uintptr_t fbp = host(ZVI_VBUS_FBP, 0);
            switch (k) {
            case Kind::Outside:
                Link::store(s->d1_host, kOutside);
                break;
            case Kind::Self:
                Link::store(s->d1_host, s->d1);
                break;
            case Kind::Cycle:
                Link::store(s->d1_host, s->first);
                break;
            case Kind::Inside: {
                /* A block of a bank other than the free-buffer bus's, made to
                   look like a descriptor of the node's FIFO. */
                const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
                for (ZV_U32 v = 0; v < 32 && !s->stray; v++)
                    if (ZVI_MemoryVbankOfVirtualBus(map, v) != ZVI_MemoryVbankOfVirtualBus(map, ZVI_VBUS_FBP) ||
                        ZVI_MemoryBusOfVirtualBus(map, v) != zmm())
                        if ((s->stray = ZVI_host_malloc(0, v, 32, 16)) != 0)
                            s->vbus = v;
                EXPECT_NE(0u, s->stray) << "no memory off the free-buffer bus";
                const ZV_U32 link = static_cast<ZV_U32>(s->stray - fbp);
                EXPECT_FALSE(ZVI_FbpAreaHolds(0, link, ZVI_BD_BYTES)) << "off the free-buffer memory";
                EXPECT_TRUE(ZVI_IsMemoryAddressValid(fbp + link)) << "in mapped memory";
                Link::store(s->stray, 0);
                zvl_be_store32(s->stray + 4, 0);
                Info::store(s->stray, Info::pack(Info::busy(1), Info::last(1), Info::fifo(s->fifo), Info::bus(zmm())));
                zvl_be_store32(s->stray + 12, 0);
                Link::store(s->d1_host, link);
                break;
            }
            case Kind::Fifo:
                Info::fifo.update(s->d2_host, s->none);
                break;
            }
            return [s] {
                Link::store(s->d1_host, s->d2);
                Info::fifo.update(s->d2_host, s->fifo);
                if (s->stray) {
                    EXPECT_EQ(ZV_OK, ZVI_host_free(0, s->vbus, s->stray));
                }
                s->stray = 0;
            };
        };
        w.refused = [s](const std::string &where) {
            const ZV_status expected =
                where.find(name(Kind::Fifo)) != std::string::npos ? ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT) : zdrv_error;
            EXPECT_EQ(expected, ZV_ChannelDelete(s->channel)) << where;
        };
        w.state = [this, s, tcpt] {
            using zvi::fbp::Info;
            return std::vector<ZV_U32>{fifo_count(s->fifo), zvl_be_load32(tcpt() + 16),
                                       Info::load(host(ZVI_VBUS_FBP, s->first)), Info::load(s->d1_host),
                                       Info::load(s->d2_host)};
        };
        /* Mended, the delete gives each of the three back once. */
        w.works = [this, s]() -> ZV_status {
            const ZV_status st = ZV_ChannelDelete(s->channel);
            const std::vector<std::uint32_t> e = chip.block<zsim::Zmm>().elements(zmm(), s->fifo);
            for (ZV_U32 bd : {s->first, s->d1, s->d2})
                EXPECT_EQ(1, std::count(e.begin(), e.end(), bd)) << "back once: " << bd;
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- a FIFO number in a matrix chain of an AAL5 transmit queue ------------------- */
    /* The queue holds, behind its first descriptor, a matrix descriptor
       whose chain is one plain descriptor naming a FIFO no one allocated:
       its put would fail, so the delete is refused (the put's status)
       before the first descriptor goes back. */
    Walk matrix_fifo()
    {
        struct Chain {
            ZV_handle channel = 0;
            ZV_U32 fifo = 0, none = 0, first = 0, matrix = 0, buffer = 0;
            uintptr_t matrix_host = 0, buffer_host = 0;
        };
        auto s = std::make_shared<Chain>();
        auto tcpt = [s] { return zvi::find<zvi::slot::Atm>(0)->tcpt.host + zvi::handle_index(s->channel) * 32u; };
        Walk w;
        w.what = "FIFO number in a matrix chain of an AAL5 transmit queue (channel delete)";
        w.kinds = {Kind::Fifo};
        w.arm = [this, s]() -> ::testing::AssertionResult {
            if (::testing::AssertionResult r = iw_node_fifo(s->fifo); !r)
                return r;
            return unallocated_fifo(s->none);
        };
        w.corrupt = [this, s, tcpt](Kind) -> std::function<void()> {
            using zvi::fbp::Info;
            using zvi::fbp::Link;
            using zvi::fbp::Pair;
            s->channel = iw_aal5_channel(0x6D, 83);
            EXPECT_FALSE(ZV_ERROR_P(s->channel)) << std::hex << s->channel;
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->matrix, &s->matrix_host));
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->buffer, &s->buffer_host));
            EXPECT_EQ(s->matrix_host + 16, s->buffer_host) << "the pool's descriptors in turn";
            s->first = zvl_be_load32(tcpt() + 16);
            Link::store(host(ZVI_VBUS_FBP, s->first), s->matrix);
            Link::store(s->matrix_host, 0);
            Info::store(s->matrix_host, Info::pack(Info::busy(1), Info::matrix_first(1), Info::last(1),
                                                   Info::fifo(s->fifo), Info::bus(zmm())));
            Pair::store(s->matrix_host, Pair::pack(Pair::distance(1)));
            Link::store(s->buffer_host, 0);
            Info::store(s->buffer_host,
                        Info::pack(Info::busy(1), Info::last(1), Info::fifo(s->none), Info::bus(zmm())));
            zvl_be_store32(tcpt() + 8, zvl_be_load32(tcpt() + 8) | 1u << 16);
            return [s] { zvi::fbp::Info::fifo.update(s->buffer_host, s->fifo); };
        };
        w.refused = [s](const std::string &where) {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(s->channel)) << where;
        };
        w.state = [this, s, tcpt] {
            using zvi::fbp::Info;
            return std::vector<ZV_U32>{fifo_count(s->fifo), zvl_be_load32(tcpt() + 16),
                                       Info::load(host(ZVI_VBUS_FBP, s->first)), Info::load(s->matrix_host),
                                       Info::load(s->buffer_host)};
        };
        /* Mended, the first descriptor, the chain's buffer and the matrix descriptor go back once each. */
        w.works = [this, s]() -> ZV_status {
            const ZV_status st = ZV_ChannelDelete(s->channel);
            const std::vector<std::uint32_t> e = chip.block<zsim::Zmm>().elements(zmm(), s->fifo);
            for (ZV_U32 bd : {s->first, s->matrix, s->buffer})
                EXPECT_EQ(1, std::count(e.begin(), e.end(), bd)) << "back once: " << bd;
            return st;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- the road's log channel (its receive) ---------------------------------------- */
    /* The element the receive takes off the log channel's FIFO and the
       buffer word of the descriptor it names are the firmware's. Out of its
       memory: an element whose descriptor runs past the end of the buffer
       memory; inside its memory: a logged frame's buffer word naming a
       buffer of the log pool no descriptor holds (one the pool has free).
       The receive refuses: nothing handed over or reported, the fresh
       buffer back in the pool, the descriptor as the firmware left it, on
       no FIFO (its buffer word would send the firmware writing where no
       buffer of its is). The element it took is its one change. */
    Walk log_receive()
    {
        struct Log {
            ZVI_qnode_record *node = nullptr;
            ZV_U32 fifo = 0; /* the log channel's */
            ZV_U32 bd = 0;   /* the logged frame's descriptor; 0 for none */
            ZV_U32 held = 0; /* its buffer word as logged */
        };
        auto s = std::make_shared<Log>();
        auto bd_host = [this](ZV_U32 bd) { return host(ZVI_VBUS_FBP, bd); };
        /* What the firmware does for a logged frame: a descriptor of the
           logging queue's FIFO gets the log header (a kind of its own,
           which names nothing) and the frame's length, and goes onto the
           log channel's FIFO. */
        auto log_frame = [this, s, bd_host]() -> ZV_U32 {
            ZV_U32 bd = 0;
            EXPECT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm(), s->node->fifo, &bd));
            const uintptr_t buffer = s->node->pool->host_offset + zvi::fbp::Buffer::load(bd_host(bd));
            zvl_be_store32(buffer, 7u << 24);
            zvl_be_store32(buffer + 4, 0);
            zvi::fbp::Info::length.update(bd_host(bd), 8 + 20);
            EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm(), s->fifo, bd, bd_host(bd), 0));
            return bd;
        };
        struct Received {
            ZV_data_segment segment{};
            ZV_data_unit du{};
            ZV_iw_log_data_return r{9, 9, 9, 9};
            ZV_status st = ZV_OK;
        };
        auto receive = [this]() {
            auto got = std::make_unique<Received>();
            got->du.type = ZV_DATA_TYPE_NONE;
            got->du.segment = &got->segment;
            got->du.segments = 1;
            got->du.info = reinterpret_cast<uintptr_t>(&got->r);
            got->st = ZV_HostReceive(h().log_channel, &got->du);
            return got;
        };
        Walk w;
        w.what = "interworking log receive (the FIFO element and the descriptor's buffer word)";
        w.kinds = {Kind::Outside, Kind::Inside};
        w.arm = [this, s]() -> ::testing::AssertionResult {
            s->node = ZVI_RegistryQnodeGet(h().log_qnode);
            const ZVI_iw_global_record *iw = zvi::find<zvi::slot::IwGlobal>(0);
            if (!s->node || !s->node->pool || !iw || !h().log_channel)
                return ::testing::AssertionFailure() << "no logging queue";
            s->fifo = iw->iw_logging_info.word1;
            return ::testing::AssertionSuccess();
        };
        w.corrupt = [this, s, bd_host, log_frame](Kind k) -> std::function<void()> {
            using zvi::fbp::Buffer;
            if (k == Kind::Outside) {
                const ZVI_vbank *bank =
                    ZVI_RegistryVBank(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP));
                EXPECT_NE(nullptr, bank);
                s->bd = 0;
                const ZV_U32 element = bank ? static_cast<ZV_U32>(bank->end) - 8u : 0;
                EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPutHostCmd(0, zmm(), s->fifo, element));
                /* the next frame the firmware logs is a sound one */
                return [s, log_frame] { s->bd = log_frame(); };
            }
            s->bd = log_frame();
            s->held = Buffer::load(bd_host(s->bd));
            const ZV_U32 free_buffer = ZVI_NpoolAlloc(s->node->pool);
            EXPECT_NE(0u, free_buffer);
            EXPECT_EQ(ZV_OK, ZVI_NpoolFree(s->node->pool, free_buffer));
            Buffer::store(bd_host(s->bd), free_buffer);
            /* the word put back and the descriptor logged again */
            return [this, s, bd_host] {
                Buffer::store(bd_host(s->bd), s->held);
                EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm(), s->fifo, s->bd, bd_host(s->bd), 0));
            };
        };
        w.refused = [receive](const std::string &where) {
            const auto got = receive();
            EXPECT_EQ(zdrv_error, got->st) << where;
            EXPECT_EQ(0u, got->du.used) << where << ": nothing handed over";
            EXPECT_EQ(9u, got->r.kind) << where << ": nothing reported";
        };
        w.state = [this, s, bd_host] {
            std::vector<ZV_U32> v{fifo_count(s->node->fifo), s->node->pool->free};
            for (ZV_U32 o = 0; s->bd && o < 16; o += 4)
                v.push_back(zvl_be_load32(bd_host(s->bd) + o));
            return v;
        };
        w.takes = [this, s](zdrv_roads::Counts &c) { c.fifo[{zmm(), s->fifo}]--; };
        /* Mended, the frame is received, its buffer the application's (a
           buffer of the log pool), the descriptor back on the logging queue once. */
        w.works = [this, s, receive]() -> ZV_status {
            const auto got = receive();
            if (got->st != ZV_OK)
                return got->st;
            EXPECT_EQ(1u, got->du.used);
            EXPECT_EQ(20u, got->du.size);
            EXPECT_EQ(ZV_OK, ZV_PoolFree(got->segment.pool, got->segment.data));
            const std::vector<std::uint32_t> e = chip.block<zsim::Zmm>().elements(zmm(), s->node->fifo);
            EXPECT_EQ(1, std::count(e.begin(), e.end(), s->bd)) << "the descriptor back once";
            return ZV_OK;
        };
        w.release = [this] { return road().release() ? ZV_status{ZV_OK} : zdrv_error; };
        return w;
    }

    /* ---- the queued chain of a TDM-switch receive channel (its delete) --------------- */
    /* A receive channel of the road's TDM switch (frame 0 of its one line:
       connection 0) whose queue the firmware filled: QAT word 4 names a
       descriptor linked to the channel's own (QAT word 1). The channel's
       own names a FIFO no one allocated (word 8 is the chip's word too):
       its put would fail, so the delete is refused with the put's status
       before the first descriptor goes back. */
    Walk tdm_switch_receive()
    {
        struct Chain {
            ZV_handle channel = 0;
            uintptr_t qat = 0;
            ZV_U32 fifo = 0, none = 0, own = 0, queued = 0;
        };
        auto s = std::make_shared<Chain>();
        auto bd_host = [this](ZV_U32 bd) { return host(ZVI_VBUS_FBP, bd); };
        Walk w;
        w.what = "queued chain of a TDM-switch receive channel (channel delete)";
        w.kinds = {Kind::Fifo};
        w.arm = [this, s]() -> ::testing::AssertionResult {
            const ZVI_tdm_switch_module *m = zvi::find<zvi::slot::TdmSwitch>(0);
            if (!m || !m->table[ZVI_TDMSW_QAT].host)
                return ::testing::AssertionFailure() << "no TDM switch";
            s->qat = m->table[ZVI_TDMSW_QAT].host;
            if (::testing::AssertionResult r = iw_node_fifo(s->fifo); !r)
                return r;
            return unallocated_fifo(s->none);
        };
        w.corrupt = [this, s, bd_host](Kind) -> std::function<void()> {
            using zvi::fbp::Info;
            ZV_ch_trans_tdm_switch_rx c{0, 4, 2, 0};
            s->channel = ZV_ChannelCreate(0x51, h().tdm_switch_device, h().iw_qnode, 0, ZV_CHANNEL_TDM_SWITCH, &c);
            EXPECT_FALSE(ZV_ERROR_P(s->channel)) << std::hex << s->channel;
            s->own = zvl_be_load32(s->qat + 4);
            EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, s->fifo, 0, 0, 1, &s->queued, nullptr));
            zvi::fbp::Link::store(bd_host(s->queued), s->own);
            zvl_be_store32(s->qat + 16, s->queued);
            Info::fifo.update(bd_host(s->own), s->none);
            return [s, bd_host] { Info::fifo.update(bd_host(s->own), s->fifo); };
        };
        w.refused = [s](const std::string &where) {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(s->channel)) << where;
        };
        w.state = [this, s, bd_host] {
            using zvi::fbp::Info;
            return std::vector<ZV_U32>{fifo_count(s->fifo), zvl_be_load32(s->qat + 16), zvl_be_load32(s->qat + 4),
                                       Info::load(bd_host(s->queued)), Info::load(bd_host(s->own))};
        };
        /* Mended, the delete gives both back once. */
        w.works = [this, s]() -> ZV_status {
            const ZV_status st = ZV_ChannelDelete(s->channel);
            const std::vector<std::uint32_t> e = chip.block<zsim::Zmm>().elements(zmm(), s->fifo);
            for (ZV_U32 bd : {s->queued, s->own}) {
                EXPECT_EQ(1, std::count(e.begin(), e.end(), bd)) << "back once: " << bd;
            }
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
            case Kind::Inside: /* not kinds of this chain */
            case Kind::Fifo:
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
        w.object_only = true;
        return w;
    }
};

TEST_F(CorruptedWords, EachWalkRefusesABrokenWordAndTakesNothing)
{
    using V = zdrv_test::FullRoad::Variant;
    const std::vector<std::pair<V, std::function<Walk()>>> walks = {
        {V::Main, [this] { return forwarding_hash(); }},
        {V::Main, [this] { return forwarding_hash_from_chip(); }},
        {V::Main, [this] { return learning_ring(); }},
        {V::Main, [this] { return pppmux_queues(); }},
        {V::Main, [this] { return host_receive(); }},
        {V::Main, [this] { return sssar_channel(); }},
        {V::Main, [this] { return gftd_flush(); }},
        {V::Main, [this] { return debug_base(); }},
        {V::Main, [this] { return linked_pool(); }},
        {V::Main, [this] { return multicast_copy(); }},
        {V::Main, [this] { return matrix_copy(); }},
        {V::Main, [this] { return queue_links(); }},
        {V::Main, [this] { return matrix_fifo(); }},
        {V::Itdm, [this] { return itdm_flow(); }},
        {V::IwLog, [this] { return log_receive(); }},
        {V::TdmSwitch, [this] { return tdm_switch_receive(); }},
    };
    bool first = true;
    for (const auto &[variant, make] : walks) {
        if (!first || variant != V::Main) {
            zsim::install_and_reset();
            use(variant);
        }
        first = false;
        ASSERT_TRUE(road().up());
        const Walk w = make();
        SCOPED_TRACE(w.what);
        ASSERT_TRUE(w.arm());
        for (const Kind k : w.kinds) {
            const std::string where = std::string(w.what) + ", " + name(k);
            const std::function<void()> mend = w.corrupt(k);
            const std::vector<ZV_U32> before = w.state();
            zdrv_roads::Counts counts = zdrv_roads::Counts::take();
            {
                zdrv_test::ErrorCapture errors;
                w.refused(where);
            }
            if (w.takes)
                w.takes(counts);
            EXPECT_EQ(before, w.state()) << where << ": nothing taken, nothing given back";
            EXPECT_EQ("", zdrv_roads::Counts::take().differences(counts)) << where << ": FIFO, pool and memory counts";
            EXPECT_TRUE(zdrv_test::registry_lock_free()) << where;
            mend();
            EXPECT_EQ(ZV_OK, w.works()) << where << ": the mended chain is walked again";
        }
        /* With a word left broken, the object still goes. */
        (void)w.corrupt(w.kinds.back());
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_OK, w.release()) << w.what;
        }
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << w.what;
        if (w.object_only) {
            EXPECT_TRUE(road().release()) << w.what;
        }
    }
}

/* The free FTD list's links lie in FTD memory beside what the firmware
   writes: a link out of the FTD areas, a link to itself, a link back to an
   FTD already handed out (a cycle) or a link into the CIR/EIR pairs laid
   out behind the regular FTDs (the second FTD of a free pair) is never
   followed. The transmit channel create that meets it still gets the good
   entry at the head; the list ends there (the error reported), so the next
   create finds none (ZV_ERR_FTD), no FTD ever serves two channels, and the
   pairs stay whole for the channels that take pairs. */
TEST_F(CorruptedWords, AFreeFtdLinkNeverHandsAnFtdOutTwice)
{
    use(zdrv_test::FullRoad::Variant::CirEir);
    ASSERT_TRUE(road().up());
    ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0);
    ASSERT_NE(nullptr, pool);
    const zdrv_test::FullRoad::Handles &h = road().h;
    static ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_U32 tag = 40;
    auto create = [&](ZV_handle *out) -> ZV_status {
        ZV_ch_hdlc c{1, 0, 1, 0, 0, 0, wfq, 300, 0, 2};
        *out = ZV_ChannelCreate(tag++, h.hdlc_device, h.host_qnode, 1, ZV_CHANNEL_HDLC, &c);
        return ZV_ERROR_P(*out) ? static_cast<ZV_status>(*out) : ZV_status{ZV_OK};
    };
    auto ftd_of = [](ZV_handle ch) {
        return zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(ch))->ftd_set[ZVI_CH_FTD_PKT].ftd;
    };
    auto link = [pool](ZV_U32 ftd) { return pool->regular.host_offset + ftd; };
    const ZV_U32 pair = pool->cir_eir.head; /* a free pair: two FTDs */
    ASSERT_NE(0u, pair);
    /* The cycle first: it needs two free entries, and each kind ends the list. */
    for (const Kind k : {Kind::Cycle, Kind::Outside, Kind::Self, Kind::Inside}) {
        SCOPED_TRACE(name(k));
        std::vector<ZV_handle> made;
        const ZV_U32 head = pool->regular.head;
        ASSERT_NE(0u, head);
        if (k == Kind::Inside) {
            zvl_be_store32(link(head), pair + 64);
        } else if (k == Kind::Cycle) {
            ZV_handle a = 0;
            ASSERT_EQ(ZV_OK, create(&a));
            made.push_back(a);
            ASSERT_EQ(head, ftd_of(a));
            ASSERT_NE(0u, pool->regular.head);
            zvl_be_store32(link(pool->regular.head), head); /* back to the FTD channel a holds */
        } else {
            zvl_be_store32(link(head), k == Kind::Outside ? kOutside : head);
        }
        {
            zdrv_test::ErrorCapture errors;
            ZV_handle x = 0, y = 0;
            EXPECT_EQ(ZV_OK, create(&x)) << "the entry at the head is good";
            if (!ZV_ERROR_P(x))
                made.push_back(x);
            EXPECT_EQ(1u, errors.count(ZV_ERR_ZDRV)) << "the bad link reported";
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FTD), create(&y)) << "the list ends at the bad link";
        }
        EXPECT_TRUE(zdrv_test::registry_lock_free());
        std::vector<ZV_U32> ftds;
        for (ZV_handle ch : made)
            ftds.push_back(ftd_of(ch));
        std::sort(ftds.begin(), ftds.end());
        EXPECT_EQ(ftds.end(), std::adjacent_find(ftds.begin(), ftds.end())) << "an FTD serves one channel";
        for (ZV_U32 ftd : ftds) {
            EXPECT_TRUE(ftd != pair && ftd != pair + 64) << std::hex << ftd << ": an FTD of a pair";
        }
        EXPECT_EQ(pair, pool->cir_eir.head) << "the pair still free, whole";
        /* The channels go and their FTDs start the list again. */
        for (ZV_handle ch : made)
            EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        EXPECT_NE(0u, pool->regular.head);
    }
    EXPECT_TRUE(road().release());
}

} // namespace
