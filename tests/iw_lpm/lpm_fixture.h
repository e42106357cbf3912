// A chip through ZV_SysInit with bridgedemo's interworking configuration plus
// LPM for class filters (four tables, `nodes` 16-entry nodes and as many
// prefix flows), and what the trie tests read back: a firmware-style lookup
// over the chip image, the trie's reachable nodes and the free list.
#ifndef LPM_FIXTURE_H
#define LPM_FIXTURE_H

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "iw/classifier/zvi_iw_lpm.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "core/memory/zvi_mem_free_list.h"
#include "system/system_fixture.h"
#include "zdrv_iw_lpm.h"
#include "zvl_access.h"

inline ZV_status code(ZV_U32 c) { return ZV_STATUS_OF(c); }

/* What a lookup ends on: a result entry's three fields. */
struct Hit {
    ZV_U16 result;
    ZV_U16 flags;
    ZV_U32 pointer;
    bool operator==(const Hit &) const = default;
};

inline std::ostream &operator<<(std::ostream &o, const Hit &h)
{
    return o << "{result 0x" << std::hex << h.result << ", flags 0x" << h.flags << ", pointer 0x" << h.pointer << "}";
}

class LpmTest : public SystemTest {
protected:
    /* Driver and system init with LPM for class filters. */
    ::testing::AssertionResult lpm_up(ZV_U32 nodes)
    {
        iw_config_.lpm_mode = ZV_IW_LPM_DFC;
        iw_config_.lpm_bridging_limit = 4;
        iw_config_.lpm_dfc_size = nodes;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit 0x" << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    /* A created table (mode 2: no aggregation needed) and its trie. */
    ZV_handle table(ZVI_lpm_trie *trie, ZV_U8 mode = ZV_IW_LPM_MODE_B1)
    {
        ZV_iw_ipv4_lpm_dfc cfg{mode, 0, 0};
        const ZV_handle t = ZV_IwLpmTableCreate(0, 0, &cfg);
        if (trie) {
            EXPECT_EQ(ZVI_LpmTableTrie(0, t & 0x3FFFF, trie), ZV_OK);
        }
        return t;
    }

    static ZVI_mem_free_list &free_list(ZV_U32 type) { return ZVI_RegistryChipBlockGet(0)->free_lists[type - 1]; }

    static std::set<ZV_U32> free_nodes(ZV_U32 type)
    {
        std::set<ZV_U32> s;
        for (auto *n = static_cast<ZVI_mem_free_list_node *>(free_list(type).head); n; n = n->next)
            s.insert(n->value);
        return s;
    }

    /* The firmware's walk: first-level entry, then nodes, until a result. */
    static Hit lookup(const ZVI_lpm_trie &t, uint64_t key)
    {
        const bool wide = t.key_bits == 64;
        ZV_U32 f = 0, g = wide ? 16 : 12;
        uintptr_t level = t.table;
        for (int depth = 0; depth < 8; depth++) {
            const ZV_U32 slot = static_cast<ZV_U32>(key >> (64 - f - g)) & ((1u << g) - 1);
            const uint64_t e = zvl_be_load64(level + slot * 8u);
            const ZV_U16 flags = static_cast<ZV_U16>(e >> 16);
            if (flags & ZVI_LPM_FLAG_RESULT)
                return Hit{static_cast<ZV_U16>(e), flags, static_cast<ZV_U32>(e >> 32)};
            level = ZVI_get_host_from_zelbus(0, ZVI_LPM_VBUS, static_cast<ZV_U32>(e >> 32));
            f += g;
            g = wide ? 8 : 4;
        }
        ADD_FAILURE() << "walk deeper than the trie";
        return Hit{};
    }

    /* Bus addresses of every node reachable from the first level's chip table. */
    static void reachable(const ZVI_lpm_trie &t, std::set<ZV_U32> *out)
    {
        const bool wide = t.key_bits == 64;
        const ZV_U32 first = wide ? ZVI_LPM_FIRST_LEVEL_64 : ZVI_LPM_FIRST_LEVEL_32;
        const ZV_U32 slots = wide ? ZVI_LPM_NODE_64 : ZVI_LPM_NODE_32;
        std::vector<ZV_U32> todo;
        for (ZV_U32 i = 0; i < first; i++) {
            const uint64_t e = zvl_be_load64(t.table + i * 8u);
            if (!((e >> 16) & ZVI_LPM_FLAG_RESULT))
                todo.push_back(static_cast<ZV_U32>(e >> 32));
        }
        while (!todo.empty()) {
            const ZV_U32 bus = todo.back();
            todo.pop_back();
            ASSERT_TRUE(out->insert(bus).second) << "node 0x" << std::hex << bus << " reached twice";
            const uintptr_t h = ZVI_get_host_from_zelbus(0, ZVI_LPM_VBUS, bus);
            for (ZV_U32 i = 0; i < slots; i++) {
                const uint64_t e = zvl_be_load64(h + i * 8u);
                if (!((e >> 16) & ZVI_LPM_FLAG_RESULT))
                    todo.push_back(static_cast<ZV_U32>(e >> 32));
            }
        }
    }
};

#endif
