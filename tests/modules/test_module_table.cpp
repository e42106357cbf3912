// The module table: a stand-in module put in a row (zvi::ModuleOverride) is
// called at its positions with the phase's context, a position served by two
// rows calls both in row order, and an empty row gives each position its
// not-configured answer, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "system/system_fixture.h"

namespace {

constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

/* What the stand-in modules saw, in order, and the commit step running. */
std::vector<std::string> seen;
std::string commit_step;
ZV_status answer = ZV_OK;

void commit_observe(ZV_U32, const char *name) { commit_step = name; }

class ModuleTable : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        seen.clear();
        commit_step.clear();
        answer = ZV_OK;
    }
    /* Every row emptied for the life of the returned guards. */
    static std::vector<std::unique_ptr<zvi::ModuleOverride>> empty_table()
    {
        std::vector<std::unique_ptr<zvi::ModuleOverride>> guards;
        for (ZV_U32 id = 0; id < ZVI_MODULES; id++)
            guards.push_back(std::make_unique<zvi::ModuleOverride>(static_cast<ZVI_module_id>(id), nullptr));
        return guards;
    }
};

TEST_F(ModuleTable, AnOverrideHoldsItsRowForItsLife)
{
    const ZVI_module_ops *packet = ZVI_Module(ZVI_MODULE_PACKET);
    ASSERT_NE(nullptr, packet);
    ZVI_module_ops standin{};
    {
        zvi::ModuleOverride outer(ZVI_MODULE_PACKET, &standin);
        EXPECT_EQ(&standin, ZVI_Module(ZVI_MODULE_PACKET));
        {
            zvi::ModuleOverride inner(ZVI_MODULE_PACKET, nullptr);
            EXPECT_EQ(nullptr, ZVI_Module(ZVI_MODULE_PACKET));
        }
        EXPECT_EQ(&standin, ZVI_Module(ZVI_MODULE_PACKET));
    }
    EXPECT_EQ(packet, ZVI_Module(ZVI_MODULE_PACKET));
    EXPECT_EQ(nullptr, ZVI_Module(ZVI_MODULES)); /* beyond the table */
}

/* ---- a stand-in module at its positions ------------------------------------------ */

ZV_status pkt_commit(ZV_U32 chip)
{
    seen.push_back("pkt chip " + std::to_string(chip) + " in " + commit_step);
    return answer;
}

/* The allocation context as the hook sees it, against the chip's records. */
std::string context_of(const ZVI_alloc_context *a)
{
    std::string s = "chip " + std::to_string(a->chip);
    if (a->resources != ZVI_RegistryResourceTableGet(0) || a->memory != ZVI_MemoryMapGet(0) ||
        a->tgu != zvi::find<zvi::slot::Tgu>(0) || a->brg != zvi::find<zvi::slot::Brg>(0) || a->fifos == nullptr)
        s += " (records differ)";
    return s;
}

ZV_status mfr_tgu(ZVI_alloc_context *a, ZV_U32 phase)
{
    /* Phase 0 files a request; phase 1 finds it granted and its word kept. */
    if (phase == 0) {
        a->word.mfr = a->tgu->request_count;
        a->tgu->request[a->tgu->request_count++] = ZVI_tgu_request{"mfr", 1, 0, 0, 0, 0, 0};
    }
    const ZVI_tgu_request &q = a->tgu->request[a->word.mfr];
    seen.push_back("mfr " + std::to_string(phase) + " " + context_of(a) + " request " + q.name +
                   (q.granted ? " granted" : ""));
    return ZV_OK;
}

ZV_status pppmux_fifo(ZVI_alloc_context *a)
{
    seen.push_back(std::string("pppmux ") + context_of(a) + (a->free_fifos ? " with free FIFOs" : ""));
    return ZV_OK;
}

void observe_allocation(ZV_U32, ZV_U32 phase) { seen.push_back("[" + std::to_string(phase) + "]"); }

TEST_F(ModuleTable, AStandInModuleIsCalledAtItsPositionsWithTheirContext)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    /* The packet row as built, plus a commit and two allocation hooks. */
    ZVI_module_ops standin = *ZVI_Module(ZVI_MODULE_PACKET);
    standin.commit.pkt = pkt_commit;
    standin.alloc.mfr_tgu = mfr_tgu;
    standin.alloc.pppmux_fifo = pppmux_fifo;
    zvi::ModuleOverride guard(ZVI_MODULE_PACKET, &standin);
    ZVI_SysCommitObserverSet(commit_observe);
    ZVI_HwResourceAllocateObserverSet(observe_allocation);

    const bool ok = commit();
    ZVI_HwResourceAllocateObserverSet(nullptr);
    ASSERT_TRUE(ok) << std::hex << status();
    EXPECT_EQ((std::vector<std::string>{
                  "mfr 0 chip 0 request mfr",
                  "[1]", "[2]", /* grant */
                  "mfr 1 chip 0 request mfr granted",
                  "[3]",
                  "pppmux chip 0 with free FIFOs",
                  "[4]",
                  "pkt chip 0 in ZVI_PktCommit",
              }),
              seen);
}

TEST_F(ModuleTable, TheStandInsFailureEndsTheCommitAtItsStep)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZVI_module_ops standin{};
    standin.commit.pkt = pkt_commit;
    zvi::ModuleOverride guard(ZVI_MODULE_TRANS, &standin);
    ZVI_SysCommitObserverSet(commit_observe);
    answer = err(ZV_ERR_CONFIG);
    EXPECT_FALSE(commit());
    EXPECT_EQ(err(ZV_ERR_CONFIG), status());
    EXPECT_EQ("ZVI_PktCommit", commit_step) << "nothing after it ran";
    EXPECT_EQ(ZVI_STATE_COMMIT_FAILED, state());
    EXPECT_TRUE(lock_free());
}

/* Two rows serve one position: both, in row order, until one fails. */
ZV_status first_pkt(ZV_U32)
{
    seen.push_back("first");
    return answer;
}
ZV_status second_pkt(ZV_U32)
{
    seen.push_back("second");
    return ZV_OK;
}

TEST_F(ModuleTable, APositionOfTwoRowsCallsThemInRowOrder)
{
    ZVI_module_ops first{}, second{};
    first.commit.pkt = first_pkt;
    second.commit.pkt = second_pkt;
    zvi::ModuleOverride a(ZVI_MODULE_OBJECTS, &first);
    zvi::ModuleOverride b(ZVI_MODULE_ZELTOOLS, &second);
    zvi::ModuleOverride none(ZVI_MODULE_PACKET, nullptr); /* the packet row serves the position too */
    EXPECT_EQ(ZV_OK, zvi::module_step<&ZVI_commit_ops::pkt>(0));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), seen);

    seen.clear();
    answer = err(ZV_ERR_CONFIG);
    EXPECT_EQ(err(ZV_ERR_CONFIG), zvi::module_step<&ZVI_commit_ops::pkt>(0));
    EXPECT_EQ((std::vector<std::string>{"first"}), seen);
}

/* A port handed to the serial arbiter by a module's sa.port: its AA entries
   take the TRS limits its parameters select. */
ZVI_port_head tdi_head{};
ZV_U32 tdi_port(ZV_U32, ZV_U32 port, ZVI_port_params *p)
{
    if (port != 4)
        return 0;
    p->head = &tdi_head;
    p->large_rx_limit = 1;
    return 1;
}

TEST_F(ModuleTable, TheSerialArbiterTakesAPortFromItsModulesParameters)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZVI_module_ops standin{};
    standin.sa.port = tdi_port;
    zvi::ModuleOverride guard(ZVI_MODULE_TDI, &standin);
    ASSERT_TRUE(commit()) << std::hex << status();

    ZVI_trs_allocation *trs = zvi::find<zvi::slot::TrsAllocation>(0);
    ASSERT_NE(nullptr, trs);
    const auto *sa = static_cast<const ZVI_sa_registry *>(ZVI_RegistryResourceEntryGet(0, ZVI_RES_SA)->object);
    const ZVI_aa_entry *rx = sa->serial_entry[2 * 4 + 36];
    const ZVI_aa_entry *tx = sa->serial_entry[2 * 4 + 37];
    ASSERT_NE(nullptr, rx);
    ASSERT_NE(nullptr, tx);
    EXPECT_EQ(ZV_U8(trs->word[28]), rx->max_trs) << "the larger receive limit";
    EXPECT_EQ(ZV_U8(trs->word[30]), tx->max_trs);
    EXPECT_EQ(nullptr, sa->serial_entry[2 * 5 + 36]) << "port 5 was not created";
}

/* ---- empty rows ----------------------------------------------------------------- */

TEST_F(ModuleTable, AnEmptyTableStillTakesTheChipThroughItsLifeCycle)
{
    const auto guards = empty_table();
    static std::vector<std::string> steps;
    steps.clear();
    ZVI_SysCommitObserverSet([](ZV_U32, const char *name) { steps.push_back(name); });
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    /* No module installs its records: the packet, HSPI and multichannel
       globals and the gap sizes are absent. */
    for (ZV_U32 entry : {ZVI_RES_PACKET_GLOBAL, ZVI_RES_HSPI_GLOBAL, ZVI_RES_MCH_GLOBAL, ZVI_RES_IW_GAP_SIZE})
        EXPECT_FALSE(ZVI_RegistryResourceEntryValidCheck(0, entry)) << entry;
    raised().clear();
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_TRUE(raised().empty()) << "a commit or allocation position without a module answers ZV_OK";
    /* Every step is still reported under its name. */
    EXPECT_EQ(6u + 40u + 1u, steps.size());
    EXPECT_NE(steps.end(), std::find(steps.begin(), steps.end(), "ZVI_PktCommit"));
    EXPECT_EQ("interrupts", steps.back());
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
}

TEST_F(ModuleTable, EmptyRowsAnswerOnceInTheCore)
{
    zvi::ModuleOverride atm(ZVI_MODULE_ATM, nullptr);
    zvi::ModuleOverride aal(ZVI_MODULE_AAL, nullptr); /* the adaptation layers hang on the ATM record */
    zvi::ModuleOverride iw(ZVI_MODULE_IW, nullptr);

    /* System init: an ATM configuration nobody takes is refused. */
    ZV_context ctx = default_context();
    alignas(8) unsigned char atm_config[64] = {};
    ctx.atm_data = reinterpret_cast<ZV_atm_global *>(atm_config);
    raised().clear();
    EXPECT_FALSE(sys_init(ctx));
    EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), status());
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ(ZV_ERR_UNIMPLEMENTED, raised()[0].code);
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();

    struct Case {
        const char *what;
        ZV_status (*call)();
        ZV_status expect;
        const char *raiser;
    };
    const Case cases[] = {
        {"turnaround feature", [] { return ZV_FeatureInit(0, ZV_FEATURE_ATM_TURNAROUND_0, nullptr); },
         err(ZV_ERR_ZDRV), "ZVI_FeatureInitAtmTurnaround"},
        {"turnaround feature on a chip the board lacks",
         [] { return ZV_FeatureInit(1u << 18, ZV_FEATURE_ATM_TURNAROUND_1, nullptr); }, err(ZV_ERR_ZELVANE),
         "ZVI_FeatureInitAtmTurnaround"},
        {"host port's statistics entry",
         [] {
             ZV_U32 id = 0;
             return ZVI_HwDeviceIwGlobalStatisticsOffset(ZVI_IW_HOST_PORT, 0, &id);
         },
         err(ZV_ERR_IW_GLOBAL_UNDEFINED), "host_port_serial"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(c.expect, c.call());
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ(c.raiser, raised()[0].function);
        EXPECT_TRUE(lock_free());
    }
}

} // namespace
