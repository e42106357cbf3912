// A chip through ZV_SysInit with the stand-in firmware (every feature
// offered) and, in place of the interworking configuration, a small
// interworking record built here: four bridging systems in their pool, eight
// interworking ports, a MACLOOKUP table, the learning table and the modes a
// test asks for.
//
//     class MyTest : public IwSystemTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(iw_up(kModesAll));
//         ZV_iw_sys_bridging cfg = bridgedemo_bridging();
//         ZV_handle h = ZV_IwSystemCreate(0, 2, &cfg);
//     }
#ifndef IW_SYSTEM_FIXTURE_H
#ifndef ZVI_SOURCE
#define ZVI_SOURCE "tests/iw_systems"
#endif
#define IW_SYSTEM_FIXTURE_H

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_init.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "iw/core/zvi_iw_system.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "system/system_fixture.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

// iw_up has to succeed before a test uses anything else here: it fills global_ and tables_, and
// the address helpers at the end compute from the bases it stores in the record. The driver
// reaches both objects through its registry, while this class keeps the ownership. TearDown
// therefore withdraws the registry's pointers first, frees the memory by hand next, and shuts the
// system down last.
class IwSystemTest : public SystemTest {
protected:
    // The MACLOOKUP table is made one entry longer than this, so it has five.
    static constexpr ZV_U32 kSystems = 4;
    static constexpr ZV_U32 kPorts = 8;
    // The same virtual bus must serve the allocation and the address conversion in iw_up.
    static constexpr ZV_U32 kMacLookupVbus = 24;
    static constexpr ZV_U32 kPfmt = 0x00ABC000; /* a chip address the MACLOOKUP entry must carry */
    // The sum is 0x25180. Tests mask single bits out of it, such as 0x20000, which governs
    // logging.
    static constexpr ZV_U32 kModesAll = 0x180 | 0x1000 | 0x4000 | 0x20000;

    void TearDown() override
    {
        // Null when iw_up was not called or stopped at system init, so there is nothing to
        // withdraw or free.
        if (global_) {
            (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
            // The block points into this fixture, so the pointer goes before the tables do.
            if (ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(0))
                c->iw_systems = nullptr;
            // It works on the record's contents and so has to run before the record is freed.
            ZVI_IwInitPartsRelease(global_); /* what the commit's policer and flow-rule steps made */
            std::free(global_);
            // The pool pointer is null when iw_up failed before making the pool. Entries no test
            // created hold null pointers, which free accepts.
            for (ZV_U32 i = 0; tables_.bridging && i < kSystems; i++) {
                ZVI_iw_bridging_system &e = tables_.bridging[i];
                std::free(e.bridging.vlan_table);
                std::free(e.bridging.port_tx_table);
                std::free(e.bridging.bports.ports);
                std::free(e.flows.entries);
                std::free(e.flows.side);
                std::free(e.classes.entries);
                for (ZVI_iw_rx_func *list : {e.bridging.head.rx_channels, e.bridging.head.rx_devices})
                    while (list) {
                        // The link is read before its node is freed.
                        ZVI_iw_rx_func *next = list->next;
                        std::free(list);
                        list = next;
                    }
            }
            std::free(tables_.bridging);
            std::free(tables_.bridging_pool.handles);
            // Tests with several cases call TearDown themselves. A null here makes a further call
            // skip the whole block.
            global_ = nullptr;
        }
        SystemTest::TearDown();
    }

    /* System init without an interworking configuration, then the record. */
    ::testing::AssertionResult iw_up(ZV_U32 modes)
    {
        ZV_context ctx = default_context();
        ctx.iw_data = nullptr;
        ctx.max_pools = 8; /* a hierarchical queue's data and descriptor pools */
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        // Zeroed, so every mode, limit and base not set below reads as 0. The member is assigned
        // before the install, which lets TearDown free the record after a later failure.
        global_ = static_cast<ZVI_iw_global_record *>(std::calloc(1, sizeof(ZVI_iw_global_record)));
        global_->iw_modes = modes;
        global_->iw_max.bridging_systems = kSystems;
        global_->iw_max.iw_ports = kPorts;
        if (zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, global_) != ZV_OK)
            return ::testing::AssertionFailure() << "install the interworking record";
        const uintptr_t ml = ZVI_host_malloc(0, kMacLookupVbus, (kSystems + 1) * ZVI_IW_MACLOOKUP_ENTRY, 64);
        if (!ml)
            return ::testing::AssertionFailure() << "MACLOOKUP";
        // Cleared so that a test finds only what the driver wrote to an entry.
        std::memset(reinterpret_cast<void *>(ml), 0, (kSystems + 1) * ZVI_IW_MACLOOKUP_ENTRY);
        // A table's base takes two neighbouring slots: the bus address first, the host address
        // after it.
        global_->iw_bases[ZVI_IW_BASE_MAC_LOOKUP] = ZVI_get_zelbus_from_host(0, kMacLookupVbus, ml);
        global_->iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 1] = ml;
        global_->iw_bases[ZVI_IW_BASE_PFMT] = kPfmt;
        // This call gets only the chip number, so the record has to be installed by now.
        if (ZVI_IwLearningQueueAlloc(0) != ZV_OK)
            return ::testing::AssertionFailure() << "learning table";
        if (ZVI_IwSystemInitialize(kSystems, 0, &tables_.bridging_pool, reinterpret_cast<void **>(&tables_.bridging),
                                   sizeof(ZVI_iw_bridging_system)) != ZV_OK)
            return ::testing::AssertionFailure() << "bridging pool";
        // Published last, once the pool behind it exists.
        ZVI_RegistryChipBlockGet(0)->iw_systems = &tables_;
        return ::testing::AssertionSuccess();
    }

    /* bridgedemo's bridging system. */
    static ZV_iw_sys_bridging bridgedemo_bridging()
    {
        // Fields not named below stay 0. The caller gets a copy and may change it.
        ZV_iw_sys_bridging c{};
        c.tag = 0x77;
        c.max_flows = 16;
        c.classification_mode = 1;
        c.learning = 1;
        c.learning_mode = 1;
        c.learning_queue_size = 100;
        c.learning_int_mode = 1;
        c.learning_int_rate = 1;
        c.fdb_hash_size = 10;
        c.member_set_hash_size = 10;
        c.gap_size = 64;
        c.max_bridge_ports = 4;
        return c;
    }

    /* Withdraws (or offers again) firmware feature f on every engine group. */
    static void feature(ZV_U32 f, bool on)
    {
        // Groups with no firmware record, no bitmap or too few bitmap words are skipped silently.
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > f / 32) {
                    // Feature 48 is bit 16 of word 1, since 48 / 32 = 1 and 48 % 32 = 16.
                    if (on)
                        r->feature_bitmap[f / 32] |= 1u << (f % 32);
                    else
                        r->feature_bitmap[f / 32] &= ~(1u << (f % 32));
                }
    }

    // Host address of an entry, taken from the second slot of the base pair. The index is not
    // checked; 0 to 4 lie inside the table.
    uintptr_t maclookup(ZV_U32 index) const
    {
        return global_->iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 1] + index * ZVI_IW_MACLOOKUP_ENTRY;
    }
    // Works like maclookup, on the table that the learning allocation in iw_up made.
    uintptr_t learning_entry(ZV_U32 index) const
    {
        return global_->iw_bases[ZVI_IW_BASE_LEARNING + 1] + index * ZVI_IW_LEARNING_TABLE_ENTRY;
    }
    // Refers into the pool itself, so it is valid until TearDown; index must be below kSystems.
    ZVI_iw_bridging_system &entry(ZV_U32 index) { return tables_.bridging[index]; }
    static uintptr_t host(ZV_U32 vbus, ZV_U32 bus) { return ZVI_get_host_from_zelbus(0, vbus, bus); }

    // Owned here. It also tells TearDown whether there is anything to undo.
    ZVI_iw_global_record *global_ = nullptr;
    ZVI_iw_system_tables tables_{};
};

#endif
