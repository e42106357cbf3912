// The generic port layer: create and allocate by chip, identifier and phase,
// the calls on port handles, the port commit's order, the host port's limits,
// the arrays of system init and the port display.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/system/zvi_module_records.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_tdi_reg.h"
#include "hardware/zelvane3/zvi_hw_upi_reg.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_tables.h"
#include "iw/core/zvi_registry_iw.h"
#include "objects_fixture.h"
#include "zsim_tdi.h"
#include "zsim_upi.h"
#include "zvl_access.h"

namespace {

using objects_test::PortConfig;

class Ports : public ObjectsTest {
protected:
    /* The raiser of the one error the last call raised ("" for none). */
    std::string raiser()
    {
        return raised().size() == 1 ? raised()[0].file + ":" + raised()[0].function : std::string();
    }

    std::string captured(const std::function<void()> &print)
    {
        char buffer[2048] = {};
        const ZV_display_destination d = {0, nullptr, buffer, sizeof buffer};
        ZVI_DumpInitialize(&d);
        print();
        const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
        ZVI_DumpInitialize(&nowhere);
        return buffer;
    }

    /* The registers of the chip's UPI and TDI blocks. */
    std::uint32_t upi_reg(ZV_U32 port, std::uint32_t off) { return chip.block<zsim::Upi>().reg(port, off); }
    std::uint32_t tdi_reg(ZV_U32 port, std::uint32_t off) { return chip.block<zsim::Tdi>().reg(port - 4, off); }
};

PortConfig any_config;
/* What the Ethernet module takes for a port: fast, interface mode 12. */
ZV_port_enet enet_config = objects_test::enet_port_config({});

TEST_F(Ports, CreateChecksChipIdentifierStateAndChip)
{
    /* Before driver init: the host port is a constant, the rest is refused
       in order: chip, identifier, configuration, state. */
    struct Case {
        const char *what;
        ZV_U32 chip, id;
        void *config;
        ZV_handle expect;
    };
    const Case before[] = {
        {"host port", 0, 38, nullptr, 0x0C400026u},
        {"host port of chip 2", 2, 38, nullptr, 0x0C480026u},
        {"chip 4, before the identifier", 4, 39, &any_config, err(ZV_ERR_ZELVANE)},
        {"identifier 39", 0, 39, &any_config, err(ZV_ERR_PORT)},
        {"no configuration", 0, 20, nullptr, err(ZV_ERR_CONFIG)},
        {"no driver", 0, 20, &any_config, err(ZV_ERR_INCORRECT_REGISTRY_STATE)},
    };
    for (const Case &c : before) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, ZV_PortCreate(c.chip, c.id, c.config));
    }

    ASSERT_TRUE(up()) << std::hex << status();
    const Case after_init[] = {
        {"host port", 1, 38, nullptr, 0x0C440026u},
        {"a chip the board lacks", 1, 20, &any_config, err(ZV_ERR_ZELVANE)},
        {"identifier taken as 16 bits", 0, 0x10000u + 20, &enet_config, 0x0C300014u},
    };
    for (const Case &c : after_init) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, ZV_PortCreate(c.chip, c.id, c.config));
        EXPECT_TRUE(lock_free());
    }

    /* The chip lacks port 22, then the chip is not initialised. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, 90, 22, 0));
    raised().clear();
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZV_PortCreate(0, 22, &any_config));
    EXPECT_EQ("../sources/core/zvi_port:ZV_PortCreate", raiser());
    reg().resources[0].chip_state &= ~1u;
    EXPECT_EQ(err(ZV_ERR_ZELVANE_UNINITIALIZED), ZV_PortCreate(0, 21, &any_config));
    reg().resources[0].chip_state |= 1u;
    EXPECT_TRUE(lock_free());
    /* Only the identifier-20 create reached its module: the Ethernet module made the port. */
    EXPECT_NE(nullptr, enet_port(20));
    EXPECT_EQ(nullptr, enet_port(21));
    EXPECT_EQ(nullptr, enet_port(22));
}

TEST_F(Ports, CreateDispatchesByKindAndTheFamilyDecidesASecondCreate)
{
    ASSERT_TRUE(up()) << std::hex << status();
    EXPECT_EQ(0x0C100002u, port(2));
    EXPECT_EQ(0x0C200004u, port(4));
    EXPECT_EQ(0x0C200007u, port(7)); /* TDI number 3: the reduced kind is the TDI family's own */
    EXPECT_EQ(0x0C300023u, port(35));
    raised().clear();
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_PortCreate(0, 35, port_config(35)));
    EXPECT_EQ("../sources/layer_1/enet/zvi_enet:ZVI_EnetPortCreate", raiser()) << "the Ethernet family refuses";
    /* Each kind's module made its own record, and only for the ports asked. */
    ASSERT_NE(nullptr, ZVI_UpiPortRecord(0, 2));
    EXPECT_EQ(nullptr, ZVI_UpiPortRecord(0, 1));
    for (ZV_U32 id : {4u, 7u}) {
        ASSERT_NE(nullptr, ZVI_TdiPortRecord(0, id)) << id;
        EXPECT_EQ(24u, ZVI_TdiPortRecord(0, id)->total_slots) << id;
        EXPECT_EQ(1u, entry(id).state & 1u) << id;
    }
    EXPECT_EQ(nullptr, ZVI_TdiPortRecord(0, 5));
    EXPECT_EQ(1u, entry(2).state & 1u);
    EXPECT_EQ(1u, entry(35).state & 1u);
    EXPECT_TRUE(lock_free());
}

/* Interworking statistics of a port created after the commit: the entry of
   the hardware id of the port's receive serial is cleared, and nothing else.
   A serial the commit gave no profile has no id yet, and a TDM serial's id
   (serial + 52) lies past the table's 96 entries: such a port is created all
   the same, with nothing cleared and nothing raised. */
TEST_F(Ports, CreateAfterTheCommitClearsThePortsInterworkingStatistics)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const uintptr_t table = ZVI_RegistryIwGlobalIwBasesGet(0)[ZVI_IW_BASE_SERST + 1];
    ASSERT_NE(0u, table);
    const auto dirty = [table](ZV_U32 entry) {
        for (ZV_U32 w = 0; w < ZVI_IW_SERST_ENTRY / 4; w++)
            zvl_be_store32(table + entry * ZVI_IW_SERST_ENTRY + 4 * w, 0xA5A50000u + w);
    };
    const auto is_clear = [table](ZV_U32 entry) {
        for (ZV_U32 w = 0; w < ZVI_IW_SERST_ENTRY / 4; w++)
            if (zvl_be_load32(table + entry * ZVI_IW_SERST_ENTRY + 4 * w) != 0)
                return false;
        return true;
    };

    dirty(46);
    port(5);
    EXPECT_FALSE(is_clear(46)) << "before the commit nothing is cleared";
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_NE(nullptr, entry(ZVI_RES_IW_GLOBAL).object); /* the chip has its interworking globals */
    /* UPI port 2's receive serial 4 has hardware id 90 (as the serial
       arbiter would have given it); Ethernet port 21's serial 10 has none. */
    ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(0);
    ASSERT_NE(nullptr, sa);
    ASSERT_EQ(255u, sa->serial_profile[4]);
    ASSERT_EQ(255u, sa->serial_profile[10]);
    sa->serial_profile[4] = 90;

    constexpr ZV_U32 kNone = 0xFFFFFFFFu;
    struct Case {
        const char *what;
        ZV_U32 id;
        ZV_handle handle;
        ZV_U32 serial;
        ZV_U32 hw_id;
    };
    const Case cases[] = {
        {"UPI port 2", 2, 0x0C100002u, 4, 90},
        {"TDM port 4", 4, 0x0C200004u, 44, kNone},
        {"TDM port 19", 19, 0x0C200013u, 74, kNone},
        {"Ethernet port 21", 21, 0x0C300015u, 10, kNone},
    };
    for (const Case &c : cases) {
        dirty(c.serial);
        if (c.hw_id != kNone)
            dirty(c.hw_id);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(c.handle, ZV_PortCreate(0, c.id, port_config(c.id)));
        EXPECT_TRUE(raised().empty());
        if (c.hw_id != kNone) {
            EXPECT_TRUE(is_clear(c.hw_id));
        }
        EXPECT_FALSE(is_clear(c.serial)) << "the serial number names no entry";
        EXPECT_TRUE(lock_free());
    }
    EXPECT_FALSE(is_clear(46)) << "port 5 was not created again";

    /* A refused second create keeps the counters of the port that runs. */
    sa->serial_profile[10] = 91;
    dirty(91);
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_PortCreate(0, 21, port_config(21)));
    EXPECT_FALSE(is_clear(91));

    /* Without interworking globals there is nothing to clear. */
    void *const globals = entry(ZVI_RES_IW_GLOBAL).object;
    entry(ZVI_RES_IW_GLOBAL).object = nullptr;
    dirty(52);
    EXPECT_EQ(0x0C200008u, port(8));
    entry(ZVI_RES_IW_GLOBAL).object = globals; /* given back at driver release */
    EXPECT_FALSE(is_clear(52));
    EXPECT_TRUE(lock_free());
}

TEST_F(Ports, AllocReservesTdiPortsOnly)
{
    ASSERT_TRUE(up()) << std::hex << status();
    struct Case {
        ZV_U32 id;
        ZV_handle expect;
    };
    for (const Case &c : {Case{2, err(ZV_ERR_UNIMPLEMENTED)}, Case{20, err(ZV_ERR_PORT)}, Case{38, err(ZV_ERR_PORT)},
                          Case{39, err(ZV_ERR_PORT)}, Case{4, 0x64200004u}, Case{19, 0x64200013u}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.expect, ZV_PortAlloc(0, c.id, port_config(c.id)));
        EXPECT_TRUE(lock_free());
    }
    /* The TDI module reserved records without operations; the UPI port got none. */
    ASSERT_NE(nullptr, ZVI_TdiPortRecord(0, 19));
    EXPECT_EQ(nullptr, ZVI_TdiPortRecord(0, 19)->head.ops);
    EXPECT_EQ(nullptr, ZVI_UpiPortRecord(0, 2));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PortAlloc(0, 5, nullptr));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PortAlloc(0, 5, port_config(5)));
    EXPECT_EQ(nullptr, ZVI_TdiPortRecord(0, 5));
    EXPECT_TRUE(lock_free());
}

TEST_F(Ports, EnableAndDisableBySubtype)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle enet = port(20);
    const ZV_handle tdi = port(4);
    const ZV_handle upi = port(1);
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PortEnable(enet, ZV_DIRECTION_BOTH));
    ASSERT_TRUE(commit()) << std::hex << status();
    namespace U = zvi::upi;
    ASSERT_EQ(0u, U::Umr1t::enable.get(upi_reg(1, 0x00)));

    struct Case {
        const char *what;
        ZV_status (*call)(ZV_handle, ZV_U32);
        ZV_handle handle;
        ZV_status expect;
    };
    const Case cases[] = {
        {"TDI enable", ZV_PortEnable, tdi, ZV_OK},
        {"host disable", ZV_PortDisable, 0x0C400026u, ZV_OK},
        {"subtype 5", ZV_PortEnable, 0x0C500000u, err(ZV_ERR_PORT)},
        {"a device handle", ZV_PortEnable, 0x10400000u, err(ZV_ERR_HANDLE)},
        {"index 39", ZV_PortDisable, 0x0C300027u, err(ZV_ERR_PORT)},
        {"Ethernet through its family", ZV_PortEnable, enet, ZV_OK},
        {"UPI through its family", ZV_PortEnable, 0x0C100001u, ZV_OK},
        {"Ethernet identifier 21 without a port: the family finds no record", ZV_PortEnable, 0x0C300015u,
         err(ZV_ERR_ZDRV)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, c.call(c.handle, ZV_DIRECTION_TX));
        EXPECT_TRUE(lock_free());
    }
    /* The UPI family opened the transmit side of port 1 and closes it. */
    EXPECT_EQ(1u, U::Umr1t::enable.get(upi_reg(1, 0x00)));
    EXPECT_EQ(0u, U::Umr1r::enable.get(upi_reg(1, 0x08)));
    EXPECT_EQ(ZV_OK, ZV_PortDisable(upi, ZV_DIRECTION_TX));
    EXPECT_EQ(0u, U::Umr1t::enable.get(upi_reg(1, 0x00)));
    /* The Ethernet family opened the transmit side of port 20 and closes it. */
    EXPECT_EQ(ZVI_ENET_PORT_TX_ENABLED, entry(20).state & ZVI_ENET_PORT_TX_ENABLED);
    EXPECT_EQ(ZV_OK, ZV_PortDisable(enet, ZV_DIRECTION_TX));
    EXPECT_EQ(0u, entry(20).state & ZVI_ENET_PORT_TX_ENABLED);
}

TEST_F(Ports, SmartDropAndModifyRefuseBeforeTheLock)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle enet = port(20);
    const ZV_handle tdi = port(4);
    ZV_port_tdm m = *static_cast<ZV_port_tdm *>(port_config(4));
    m.diagm = 2;
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PortModify(tdi, 1, &m));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(0u, ZVI_TdiPortRecord(0, 4)->diagm);

    struct Case {
        const char *what;
        std::function<ZV_status()> call;
        ZV_status expect;
    };
    const Case cases[] = {
        {"smart drop of a device", [] { return ZV_PortSmartDrop(0x10000000u, 1); }, err(ZV_ERR_HANDLE)},
        {"smart drop of a TDI port", [] { return ZV_PortSmartDrop(0x0C200004u, 1); }, err(ZV_ERR_UNSUPPORTED)},
        {"smart drop of the host port", [] { return ZV_PortSmartDrop(0x0C400026u, 1); }, err(ZV_ERR_UNSUPPORTED)},
        {"modify of a device", [] { return ZV_PortModify(0x10000000u, 1, &any_config); }, err(ZV_ERR_HANDLE)},
        {"modify of a port without record", [] { return ZV_PortModify(0x0C300015u, 1, &any_config); },
         err(ZV_ERR_PORT)},
        {"modify of index 39", [] { return ZV_PortModify(0x0C300027u, 1, &any_config); }, err(ZV_ERR_PORT)},
        {"modify through the port's operation", [&] { return ZV_PortModify(tdi, 1, &m); }, ZV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(c.expect, c.call());
        EXPECT_EQ(c.expect == ZV_OK ? 0u : 1u, raised().size());
        EXPECT_TRUE(lock_free());
    }
    /* Only the last call reached the TDI port's modify, which took the field and wrote the control register. */
    EXPECT_EQ(2u, ZVI_TdiPortRecord(0, 4)->diagm);
    EXPECT_EQ(2u, zvi::tdi::Tcr::diagm.get(tdi_reg(4, 0x80)));
    /* Smart drop of an Ethernet port is the serial arbiter's. */
    const ZV_status sa = ZV_PortSmartDrop(enet, 1);
    EXPECT_EQ(sa, ZVI_SaSmartDropEnable(enet, 1));
    EXPECT_TRUE(lock_free());
}

/* The positions of the port commit the test can stand a recorder in log
   themselves with whether the TDI commit had written its port's serial
   interface word by then; one may fail. In the multilink PPP and IMA rows
   (copies of the real rows, every other slot their own) recorders take the
   system-commit slots: they watch the order in which the core's port commit
   reaches them; what those commits do is the multilink and IMA tests'. */
std::string failing;
std::function<std::string()> written;
std::vector<std::string> steps;
ZV_status step(const char *name)
{
    steps.push_back(std::string(name) + " " + written());
    return failing == name ? ZV_STATUS_OF(ZV_ERR_ZDRV) : ZV_status{ZV_OK};
}
ZV_status enet_hw_commit(ZV_U32, uintptr_t, ZVI_enet_port_record *, ZV_U32, ZV_U32) { return step("enet"); }
ZV_status mp_commit(ZV_U32) { return step("mp"); }
ZV_status ima_commit(ZV_U32) { return step("ima"); }
ZV_status gbond_commit(ZV_U32) { return step("gbond"); }
ZV_status efm_commit(ZV_U32) { return step("efm"); }

TEST_F(Ports, CommitRunsTheKindsAndSystemsInOrder)
{
    failing.clear();
    steps.clear();
    ASSERT_NE(nullptr, ZVI_Module(ZVI_MODULE_MLPPP));
    ASSERT_NE(nullptr, ZVI_Module(ZVI_MODULE_IMA));
    ZVI_module_ops mp_row = *ZVI_Module(ZVI_MODULE_MLPPP), ima_row = *ZVI_Module(ZVI_MODULE_IMA);
    mp_row.services.mp_system_commit = mp_commit;
    ima_row.services.ima_system_commit = ima_commit;
    zvi::ModuleOverride mp_guard(ZVI_MODULE_MLPPP, &mp_row);
    zvi::ModuleOverride ima_guard(ZVI_MODULE_IMA, &ima_row);
    ASSERT_TRUE(up()) << std::hex << status();
    /* On a chip without the L2PI the Ethernet port commit reaches each port's hardware half. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0));
    port(0);
    port(4);
    /* The Ethernet family commits port 20 through the port's hardware half. */
    port(20);
    enet_port(20)->hw.port_commit = enet_hw_commit;
    /* A key only the TDI commit's write shows. */
    ZVI_TdiPortRecord(0, 4)->master_key = 0x3FF;
    written = [this] { return zvi::tdi::Sicr1::master_key.get(tdi_reg(4, 0x88)) == 0x3FF ? "T" : "-"; };
    ASSERT_EQ("-", written());

    /* The UPI ports commit first: their refusal ends the step before the TDI
       and Ethernet ports. */
    ZVI_UpiPortRecord(0, 0)->sm_unavailable = 1;
    EXPECT_EQ(err(ZV_ERR_UPI_STATE_MACHINE_UNAVAILABLE), ZVI_PortCommit(0));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ("-", written());
    ZVI_UpiPortRecord(0, 0)->sm_unavailable = 0;

    /* Without the multilink, IMA, G.bond and EFM-bonding records their steps
       are skipped; the TDI ports were committed before the Ethernet ones. */
    ASSERT_EQ(ZV_OK, ZVI_PortCommit(0));
    EXPECT_EQ((std::vector<std::string>{"enet T"}), steps);

    int mlppp = 0, ima = 0;
    ZVI_gbond_ops gbond{};
    gbond.system_commit = gbond_commit;
    ZVI_efm_bonding_ops efm{};
    efm.commit = efm_commit;
    entry(ZVI_RES_MLPPP).object = &mlppp;
    entry(ZVI_RES_IMA).object = &ima;
    entry(ZVI_RES_GBOND).object = &gbond;
    entry(ZVI_RES_EFM_BONDING).object = &efm;
    steps.clear();
    ASSERT_EQ(ZV_OK, ZVI_PortCommit(0));
    EXPECT_EQ((std::vector<std::string>{"enet T", "mp T", "ima T", "gbond T", "efm T"}), steps);

    /* The first failure ends the step. */
    failing = "ima";
    steps.clear();
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_PortCommit(0));
    EXPECT_EQ((std::vector<std::string>{"enet T", "mp T", "ima T"}), steps);
    for (ZV_U32 k : {ZVI_RES_MLPPP, ZVI_RES_IMA, ZVI_RES_GBOND, ZVI_RES_EFM_BONDING})
        entry(k).object = nullptr;
    written = nullptr;
}

TEST_F(Ports, SystemInitInstallsClearedArraysAndTheHostPortTakesItsLimits)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZVI_port_limit *l = limits();
    const ZVI_port_group *g = groups();
    ASSERT_NE(nullptr, l);
    ASSERT_NE(nullptr, g);
    const ZVI_port_limit zero_limit{};
    const ZVI_port_group zero_group{};
    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++)
        EXPECT_EQ(0, std::memcmp(&zero_limit, &l[i], sizeof zero_limit)) << i;
    for (ZV_U32 i = 0; i < ZVI_PORT_GROUPS; i++)
        EXPECT_EQ(0, std::memcmp(&zero_group, &g[i], sizeof zero_group)) << i;

    ASSERT_EQ(ZV_OK, ZVI_PortLimitSet(0, 11, 12, 13, 14));
    const ZV_U16 *host = l[ZVI_PORT_HOST].word;
    EXPECT_EQ((std::vector<ZV_U16>{11, 14, 12, 13}), std::vector<ZV_U16>(host + 12, host + 16));
    EXPECT_EQ(0u, host[11] | host[16] | l[37].word[12]);
}

TEST_F(Ports, TheHolderTablesNameEachFamilysPortGroup)
{
    struct Case {
        ZV_U32 holder;
        ZV_U16 atm, pkt, trans;
    };
    constexpr ZV_U16 N = ZVI_PORT_GROUP_NONE;
    for (const Case &c : {Case{0, 0, 5, N}, Case{3, 0, 8, N}, Case{4, 0, 9, 22}, Case{19, 0, 9, 22}, Case{20, 0, 10, N},
                          Case{35, 0, 10, N}, Case{36, N, 10, N}, Case{37, N, 10, N}, Case{38, N, 17, N},
                          Case{39, N, 9, N}, Case{40, 0, N, N}, Case{42, N, N, N}, Case{43, N, 14, N},
                          Case{44, N, N, N}, Case{45, 0, 16, 0}, Case{46, 0, 0, 0}}) {
        SCOPED_TRACE(c.holder);
        EXPECT_EQ(c.atm, ZVI_pg_atm[c.holder]);
        EXPECT_EQ(c.pkt, ZVI_pg_pkt[c.holder]);
        EXPECT_EQ(c.trans, ZVI_pg_trans[c.holder]);
    }
}

TEST_F(Ports, DisplayCountsCreatedPortsAndShowsTheirHandles)
{
    ASSERT_TRUE(up()) << std::hex << status();
    port(4);
    port(20);
    reg().display->show_counts = 0;
    reg().display->show_handles = 0;
    EXPECT_EQ(" Number of initialized ports: 0x00000002\n", captured([] { ZVI_PortsDisplay(0, 0); }));
    reg().display->show_counts = 1;
    reg().display->show_handles = 1;
    EXPECT_EQ(" Number of allocated ports: 0x00000026\n"
              " Number of initialized ports: 0x00000002\n"
              " Port handle: 0x0c200004\n"
              " Port handle: 0x0c300014\n",
              captured([] { ZVI_PortsDisplay(0, 0); }));
}

} // namespace
