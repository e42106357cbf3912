// Serial allocation at system commit: which AA entries, agents and CFU
// entries the ports and devices of a chip get.
#define ZVI_SOURCE "../tests/sa_alloc/test_sa_alloc"
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa_alloc.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "layer_1/enet/zvi_enet_sa.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "sa/sa_fixture.h"

namespace {

class SaAlloc : public SaTest {
protected:
    void SetUp() override
    {
        SaTest::SetUp();
        ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
        ASSERT_EQ(ZV_OK, ZVI_TguInitialize(0));
        raised().clear();
    }

    void TearDown() override
    {
        ZVI_SaOwnedTestFailAfter(-1);
        for (ZV_U32 k : used_)
            place(k, nullptr);
        SaTest::TearDown();
    }

    void place(ZV_U32 k, void *object)
    {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, k);
        e->object = object;
        e->state = object ? 1 : 0;
        if (object)
            used_.push_back(k);
    }

    /* A multi-class port (multi 1) is set up for `classes` classes. */
    ZVI_enet_port_record &enet_port(ZV_U32 port, ZV_U32 mode, ZV_U32 multi = 0, ZV_U16 classes = 0)
    {
        auto &r = enet_ports_.emplace_back();
        r.interface_mode = mode;
        r.head.multi_class = multi;
        if (multi) {
            r.classes = &class_ports_.emplace_back();
            r.classes->configured = classes;
        }
        place(port, &r);
        return r;
    }

    /* Device number n (resource entry n + 1307) on port. */
    ZVI_device_record &device(ZV_U32 number, ZV_U32 port, ZV_U32 phy = 0)
    {
        auto &d = devices_.emplace_back().head;
        d.port = port;
        d.phy = phy;
        d.type = 3;
        place(number + ZVI_ENET_DEVICE_ENTRY_FIRST, &d);
        return d;
    }

    /* The Ethernet record of a device made by device(). */
    static ZVI_enet_device_record &enet(ZVI_device_record &d) { return *zvi::device_record<ZVI_enet_device_record>(&d); }

    /* Plain Ethernet port with n devices (numbers port - 20 + 16k). */
    void enet_with_devices(ZV_U32 port, ZV_U32 mode, ZV_U32 n)
    {
        enet_port(port, mode);
        for (ZV_U32 k = 0; k < n; k++)
            device(port - 20 + 16 * k, port, k);
    }

    /* Takes `n` agents of group 2 before allocation. */
    void use_tx_agents(ZV_U32 n)
    {
        ZVI_aa_entry *e = nullptr;
        ASSERT_EQ(ZV_OK, ZVI_AaEntryCreate(sa()->aa, ZVI_AA_TYPE_CFU_TX, &e, 0));
        ASSERT_EQ(ZV_OK, ZVI_AaEntryAlloc(sa()->aa, e, n, 0));
    }

    ZV_status alloc() { return ZVI_AllocSa(0, ZVI_RegistryResourceTableGet(0)); }

    ZVI_aa_entry *slot(ZV_U32 s) { return sa()->serial_entry[s]; }
    static ZV_U32 tx_slot(ZV_U32 port) { return 2 * port - 31; }

    std::deque<ZVI_enet_port_record> enet_ports_;
    std::deque<ZVI_enet_class_port> class_ports_;
    std::deque<ZVI_enet_device_record> devices_;
    std::vector<ZV_U32> used_;
};

/* ---- Ethernet transmit-agent budget ------------------------------------------- */

TEST_F(SaAlloc, PlainClassZeroPortsAreGroupedUpToThirtyTwoDevices)
{
    /* 16 agents: 14 taken leave a budget of 2 for five class-0 ports of 8
       devices: the first four fill a group of exactly 32. */
    use_tx_agents(14);
    for (ZV_U32 p = 20; p < 25; p++)
        enet_with_devices(p, 0, 8);
    ASSERT_EQ(ZV_OK, alloc());
    ZVI_aa_entry *first = slot(tx_slot(20));
    ASSERT_NE(nullptr, first);
    ZVI_aa_entry *second = slot(tx_slot(24));
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, slot(tx_slot(21)));
    EXPECT_EQ(first, slot(tx_slot(22)));
    EXPECT_EQ(first, slot(tx_slot(23)));
    /* The owner's TRS limit doubled once for its first sharer only. */
    const ZV_U32 w7 = trs().word[7];
    EXPECT_EQ(std::min<ZV_U32>(2 * w7, 63), first->max_trs);
    EXPECT_EQ(w7, second->max_trs) << "the second group owner keeps its limit: no pending doubling";
    /* Every device got its own CFU transmit entry on its group's agent. */
    EXPECT_EQ(first->block->start_index - 32u, devices_[0].head.sa_device->tx_entry->agent_num);
    EXPECT_EQ(first->block->start_index - 32u, devices_[31].head.sa_device->tx_entry->agent_num);
    EXPECT_EQ(second->block->start_index - 32u, devices_[32].head.sa_device->tx_entry->agent_num);
}

TEST_F(SaAlloc, ClassOnePortsArePairedOrTheBudgetFails)
{
    struct Case {
        ZV_U32 taken;   /* agents of group 2 used before */
        ZV_U32 code;    /* 0: allocation passes */
    } cases[] = {{14, 0}, {15, ZV_ERR_NO_FREE_AA_ENTRY}, {16, ZV_ERR_NO_FREE_AA_ENTRY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taken);
        TearDown();
        SetUp();
        use_tx_agents(c.taken);
        for (ZV_U32 p = 20; p < 23; p++)
            enet_with_devices(p, 2, 1); /* interface mode 2: class 1 */
        const ZV_status s = alloc();
        if (c.code) {
            EXPECT_EQ(sa_status_of(c.code), s);
            continue;
        }
        ASSERT_EQ(ZV_OK, s);
        EXPECT_EQ(slot(tx_slot(20)), slot(tx_slot(21)));
        EXPECT_NE(slot(tx_slot(20)), slot(tx_slot(22)));
        EXPECT_EQ(std::min<ZV_U32>(2 * trs().word[7], 63), slot(tx_slot(20))->max_trs);
    }
}

TEST_F(SaAlloc, NoEthernetPortStillNeedsOneFreeAgent)
{
    use_tx_agents(15);
    EXPECT_EQ(ZV_OK, alloc());
    TearDown();
    SetUp();
    use_tx_agents(16);
    EXPECT_EQ(sa_status_of(ZV_ERR_NO_FREE_AA_ENTRY), alloc());
    EXPECT_EQ("ZVI_SaAgentsAllocPerEnetPorts", raised().back().function);
}

/* ---- device CFU entries ---------------------------------------------------------- */

TEST_F(SaAlloc, PbPathDeviceTakesItsDataUnitAndBuffersFromThePbWord)
{
    enet_port(20, 13);
    ZVI_device_record &pb = device(0, 20);
    enet(pb).pb_buffers = 640;
    enet(pb).enet_stats_enable = 1;
    ASSERT_EQ(ZV_OK, alloc());
    ASSERT_NE(nullptr, pb.sa_device);
    const ZVI_cfu_tx_entry *tx = pb.sa_device->tx_entry;
    ASSERT_NE(nullptr, tx);
    EXPECT_EQ(10u, tx->du_size);
    EXPECT_EQ(70u, tx->requested_fifo_size) << "7 x (640 / 64), no active-request workaround on the PB path";
    EXPECT_EQ(0u, tx->active_requests);
    EXPECT_EQ(1u, tx->tx_stats_en);
    EXPECT_EQ(5u, tx->serial_num);
    EXPECT_EQ(7u, pb.sa_device->rx_entry->du_size);
}

TEST_F(SaAlloc, DefaultBuffersAndTheActiveRequestWorkaround)
{
    enet_port(20, 13);
    ZVI_device_record &off_pb = device(0, 20);
    enet(off_pb).pb_exclude = 1;         /* mode 13 but off the PB path: 24 + 7 + 1 */
    enet_port(22, 1);                    /* class 0, mode not listed: 8, no workaround */
    ZVI_device_record &plain = device(2, 22);
    enet_port(36, 0);                    /* XGI: 24 + 7 + 1 */
    ZVI_device_record &xgi = device(128, 36);
    enet_port(24, 2);
    ZVI_device_record &counted = device(4, 24);
    counted.tx_buffers = 40;             /* set before commit: 40 + 7 + 1 */
    ASSERT_EQ(ZV_OK, alloc());
    EXPECT_EQ(32u, off_pb.sa_device->tx_entry->requested_fifo_size);
    EXPECT_EQ(1u, off_pb.sa_device->tx_entry->active_requests);
    EXPECT_EQ(8u, plain.sa_device->tx_entry->requested_fifo_size);
    EXPECT_EQ(32u, xgi.sa_device->tx_entry->requested_fifo_size);
    EXPECT_EQ(117u, xgi.sa_device->tx_entry->serial_num);
    EXPECT_EQ(40u, counted.sa_device->tx_buffers);
    EXPECT_EQ(48u, counted.sa_device->tx_entry->requested_fifo_size);
}

TEST_F(SaAlloc, UpiPortWithOneStreamGetsOneTransmitEntryWhateverItsDevices)
{
    ZVI_upi_port_record port{};
    port.zmux_kind = 1;     /* one transmit stream */
    port.tx.multi_phy = 1;  /* eight buffers */
    port.packet = 0;
    port.rx_sm = 10;
    port.tx_sm = 11;
    port.head.highest_phy = 1;
    ZVI_device_record d0{}, d1{};
    place(2, &port);
    place(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * 2, &d0);
    place(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * 2 + 1, &d1);
    ASSERT_EQ(ZV_OK, alloc());
    ZVI_device_record *port_device = port.head.port_device;
    ASSERT_NE(nullptr, port_device);
    EXPECT_EQ(15u, port_device->type);
    EXPECT_EQ(0x0C100002u, port_device->port);
    EXPECT_EQ(nullptr, d0.sa_device);
    EXPECT_EQ(nullptr, d1.sa_device);
    const ZVI_cfu_tx_entry *tx = port_device->sa_device->tx_entry;
    ASSERT_NE(nullptr, tx);
    EXPECT_EQ(8u, tx->requested_fifo_size) << "eight-buffer flag, no workaround on UPI ports";
    /* The port is ZMUX interface 3: bound, served by the agent of its one entry. */
    EXPECT_EQ(1u, sa()->cfu->tx->zmux_request[2].flag);
    EXPECT_EQ(tx->cfu_port_num, sa()->cfu->tx->zmux_request[2].port);
    for (ZV_U32 other : {0u, 1u, 3u})
        EXPECT_EQ(0u, sa()->cfu->tx->zmux_request[other].flag) << "interface " << other + 1;
    int tx_entries = 0;
    for (ZVI_cfu_tx_entry *e = sa()->cfu->tx->entries; e; e = e->next)
        tx_entries++;
    EXPECT_EQ(1, tx_entries);
}

/* A UPI port whose packet group runs ZMUX packet mode (packet configuration
   5) and a multilink Frame Relay system over UPI (configuration 6) takes the
   transmit TRS limit of word 41; the configuration comes from the packet
   layer's own notes, made by the port and MFR creates. */
TEST_F(SaAlloc, UpiPortWithZmuxPacketsAndMultilinkFrameRelayTakesTransmitWord41)
{
    ZVI_upi_port_record port{};
    port.rx_sm = 10;
    port.tx_sm = 11;
    place(2, &port);
    const ZVI_trs_allocation *trs = zvi::find<zvi::slot::TrsAllocation>(0);
    ASSERT_NE(nullptr, trs);
    ZVI_aa_entry_config plain{}, both{};
    ASSERT_EQ(ZV_OK, ZVI_SaAaEntryConfigBuild(0, sa(), 2, ZVI_RegistryResourceTableGet(0), ZVI_SA_PORT_TX, &plain));
    if (ZVI_RegistryPacketGlobal(0) == nullptr) { /* the packet layer's record, as system init makes it */
        ASSERT_EQ(ZV_OK, ZVI_SysPacketInit(0));
    }
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureUpi(0, 2, 7, nullptr)); /* a ZMUX packet mode */
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureMfr(0, 6));             /* MFR over UPI */
    ASSERT_EQ(ZV_OK, ZVI_SaAaEntryConfigBuild(0, sa(), 2, ZVI_RegistryResourceTableGet(0), ZVI_SA_PORT_TX, &both));
    EXPECT_EQ(ZV_U8(trs->word[41]), both.max_trs);
    EXPECT_EQ(ZV_U8(trs->word[37]), plain.max_trs);
}

TEST_F(SaAlloc, TimeOfDayInputFromTheSourceType)
{
    enet_port(20, 2);
    ZVI_device_record &d = device(0, 20);
    ASSERT_EQ(ZV_OK, alloc());
    ZVI_cfu_tx_entry *tx = d.sa_device->tx_entry;
    tx->wait_entry = 3;
    ASSERT_EQ(ZV_OK, ZVI_HwDeviceTodSet(0, &d, 4, 40));
    EXPECT_EQ(511u, tx->tod_input_number);
    EXPECT_EQ(3u, tx->wait_entry);
    ASSERT_EQ(ZV_OK, ZVI_HwDeviceTodSet(0, &d, 2, 40));
    EXPECT_EQ(342u, tx->tod_input_number);
    EXPECT_EQ(0u, tx->wait_entry);
}

TEST_F(SaAlloc, MultiClassClassesOnAGdotShared)
{
    /* Classes 3 to 5 of a G.999-shared port: transmit PHYs 1, 2 and 3. */
    enet_port(20, 2, 1, 6);
    ZVI_device_record &phys = device(0, 20);
    enet(phys).g999 = 1;
    enet(phys).g999_tx = 1;
    auto table = std::make_unique<ZVI_enet_multi_class>();
    ZVI_enet_device_record classes[3]{};
    ZVI_enet_multi_class_block &b = table->block[20 - 16];
    b.first_class = 3;
    b.last_class = 5;
    for (ZV_U32 i = 0; i < 3; i++) {
        classes[i].head.type = 60;
        b.device[3 + i] = &classes[i].head;
    }
    place(ZVI_RES_ENET_MULTI_CLASS, table.get());
    ASSERT_EQ(ZV_OK, alloc());
    for (ZV_U32 i = 0; i < 3; i++) {
        ASSERT_NE(nullptr, classes[i].head.sa_device);
        EXPECT_EQ(i + 1, classes[i].head.sa_device->tx_entry->phy_num);
        EXPECT_EQ(phys.sa_device->rx_entry, classes[i].head.sa_device->rx_entry);
    }
    EXPECT_EQ(0u, phys.sa_device->tx_entry->phy_num);
    EXPECT_EQ(1u, enet(phys).g999_tx);
}

/* A multi-class port keeps its transmit entry with an agent per 32 of the
   classes it was set up for, however many class devices it has made. */
TEST_F(SaAlloc, MultiClassPortTakesAnAgentPerThirtyTwoConfiguredClasses)
{
    /* Four multi-class ports with three class devices each. */
    struct Case {
        ZV_U32 port;
        ZV_U16 configured;
        ZV_U32 agents;
    } const cases[] = {{20, 6, 1}, {22, 32, 1}, {24, 33, 2}, {26, 40, 2}};
    auto table = std::make_unique<ZVI_enet_multi_class>();
    std::array<std::array<ZVI_enet_device_record, 3>, 4> classes{};
    for (ZV_U32 c = 0; c < 4; c++) {
        const Case &k = cases[c];
        enet_port(k.port, 2, 1, k.configured);
        device(k.port - 20, k.port);
        ZVI_enet_multi_class_block &b = table->block[k.port - 16];
        b.first_class = 0;
        b.last_class = 2;
        for (ZV_U32 i = 0; i < 3; i++) {
            classes[c][i].head.type = 60;
            b.device[i] = &classes[c][i].head;
        }
    }
    place(ZVI_RES_ENET_MULTI_CLASS, table.get());
    ASSERT_EQ(ZV_OK, alloc());
    for (const Case &k : cases) {
        ASSERT_NE(nullptr, slot(tx_slot(k.port))) << k.port;
        ASSERT_NE(nullptr, slot(tx_slot(k.port))->block) << k.port;
        EXPECT_EQ(k.agents, slot(tx_slot(k.port))->block->block_size) << k.configured << " classes";
    }
}

TEST_F(SaAlloc, InternalSwitchClassGetsItsOwnReceiveAgentAndProfile)
{
    /* A multi-class port with a plain class and an internal-switch class;
       its physical device also has a second receive entry. */
    enet_port(20, 2, 1, 2);
    ZVI_device_record &phys = device(0, 20);
    enet(phys).rx2 = 1;
    auto table = std::make_unique<ZVI_enet_multi_class>();
    ZVI_enet_device_record classes[2]{};
    ZVI_enet_multi_class_block &b = table->block[20 - 16];
    b.first_class = 0;
    b.last_class = 1;
    classes[0].head.type = 60;
    classes[1].head.type = 61;
    b.device[0] = &classes[0].head;
    b.device[1] = &classes[1].head;
    table->class_total = 1; /* in production the internal-switch class create counts it */
    place(ZVI_RES_ENET_MULTI_CLASS, table.get());
    ASSERT_EQ(ZV_OK, alloc());
    ZVI_cfu_tx_entry *t = classes[1].head.sa_device->tx_entry;
    ASSERT_NE(nullptr, t);
    ASSERT_NE(nullptr, t->intsw_reference);
    ZVI_aa_entry *irx = t->intsw_reference->rx_aa_entry;
    ASSERT_NE(nullptr, irx);
    EXPECT_EQ(irx->block->start_index, classes[1].intsw_agent);
    EXPECT_EQ(t->cfu_port_num, classes[1].intsw_cfu_port);
    EXPECT_EQ(32u, t->requested_fifo_size);
    /* The internal-switch transmit profile of port 20 (map serial 20 + 99). */
    EXPECT_EQ(sa()->serial_profile[119], t->intsw_reference->profile);
    EXPECT_EQ(15u, t->agent_num) << "the chip's internal-switch transmit agent comes from the top";
    EXPECT_EQ(0u, classes[0].head.sa_device->tx_entry->agent_num);
    /* The second receive entry of the physical device, on serial 17. */
    ASSERT_NE(nullptr, enet(phys).rx2_entry);
    EXPECT_EQ(17u, enet(phys).rx2_entry->serial_num);
    EXPECT_EQ(phys.sa_device->rx_entry->agent_num, enet(phys).rx2_entry->agent_num);
}

/* ---- TGUs, scheduler, link aggregation -------------------------------------------- */

TEST_F(SaAlloc, TguPurposesFillTheirSlots)
{
    auto *tgus = zvi::find<zvi::slot::Tgu>(0);
    tgus->entry[3].owner = (1u << 8) | (1u << 10);
    tgus->entry[5].owner = 26;
    ASSERT_EQ(ZV_OK, alloc());
    ZVI_aa_entry *e = slot(76);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(e, slot(78));
    EXPECT_EQ(nullptr, slot(77));
    EXPECT_EQ(48u + 3, e->block->start_index);
    ASSERT_NE(nullptr, slot(108));
    EXPECT_EQ(trs().word[49], slot(108)->max_trs);
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_SaTguConfig(0, tgus, sa(), 99, 1, trs().word));
}

TEST_F(SaAlloc, EntryMasksPutGroupsTwoAndThreeInTheHighWord)
{
    /* Engines in groups 0 and 1 only: port entries may use no TRS of groups
       2 and 3. A TGU purpose with its own masks takes them group by group. */
    engines(6);
    ASSERT_EQ(ZV_OK, ZVI_SetTrsStl(0));
    const ZV_U16 ep93[4] = {0x0001, 0x0002, 0x0004, 0x0008};
    ZVI_TrsAllocationMasksSet(&trs(), ZVI_TRS_WORD_EP93_MASK, ep93);
    zvi::find<zvi::slot::Tgu>(0)->entry[2].owner = 28;
    enet_port(20, 2);
    device(0, 20);
    ASSERT_EQ(ZV_OK, alloc());
    for (ZV_U32 s : {2u * 20 - 32, tx_slot(20)}) {
        SCOPED_TRACE(s);
        ASSERT_NE(nullptr, slot(s));
        EXPECT_EQ(0u, slot(s)->trs_mask_high);
        EXPECT_EQ(0xFFFFFFFFu, slot(s)->trs_mask_low);
    }
    ASSERT_NE(nullptr, slot(109));
    EXPECT_EQ(0x00080004u, slot(109)->trs_mask_high);
    EXPECT_EQ(0x00020001u, slot(109)->trs_mask_low);
}

ZV_U32 one_group(const ZVI_link_aggregation_ops *) { return 1; }
ZVI_device_record lag_device{};
ZVI_device_record *lag_group(ZV_U32, ZV_U32) { return &lag_device; }

TEST_F(SaAlloc, LinkAggregationTakesSlot117AfterTheScheduler)
{
    /* A CES-shaped packet group and a plain one: only the first has a transmit entry. */
    ZVI_ces_block block{}, plain_block{};
    ZVI_device_record &node_device = block.device;
    ZVI_cw_group plain{};
    plain.kind = ZVI_CW_KIND_PACKET;
    plain.ces_block = &plain_block;
    ZVI_cw_group group{};
    group.kind = ZVI_CW_KIND_PACKET;
    group.ces = 1;
    group.ces_block = &block;
    plain.next = &group;
    ZVI_scheduler sched{};
    sched.groups = &plain;
    zvi::install<zvi::slot::Scheduler>(ZVI_SITE, 0, &sched);
    used_.push_back(ZVI_RES_SCHEDULER);
    ZVI_link_aggregation_ops lag{};
    lag.group_count = one_group;
    lag.device_of_group = lag_group;
    place(ZVI_RES_LINK_AGGREGATION, &lag);
    lag_device = {};
    ASSERT_EQ(ZV_OK, alloc());
    ASSERT_NE(nullptr, node_device.sa_device);
    ASSERT_NE(nullptr, lag_device.sa_device);
    EXPECT_EQ(nullptr, plain_block.device.sa_device);
    EXPECT_EQ(122u, node_device.sa_device->tx_entry->serial_num);
    EXPECT_EQ(123u, lag_device.sa_device->tx_entry->serial_num);
    EXPECT_EQ(32u, lag_device.sa_device->tx_entry->requested_fifo_size);
    /* The slot holds the link-aggregation entry, the one lag_device's entry hangs on. */
    ZVI_aa_entry *e = slot(117);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(e->block->start_index - 32u, lag_device.sa_device->tx_entry->agent_num);
    EXPECT_NE(e->block->start_index - 32u, node_device.sa_device->tx_entry->agent_num);
}

/* ---- errors ------------------------------------------------------------------------- */

TEST_F(SaAlloc, DeviceRecordThatCannotBeMadeIsReportedAsItsAllocation)
{
    enet_port(20, 2);
    ZVI_device_record &d = device(0, 20);
    ZVI_SaOwnedTestFailAfter(0);
    EXPECT_EQ(sa_status_of(ZV_ERR_RESOURCE_ALLOCATION), alloc());
    ASSERT_FALSE(raised().empty());
    EXPECT_EQ("ZVI_SaDeviceAllocate", raised().back().function);
    EXPECT_EQ(nullptr, d.sa_device);
}

TEST_F(SaAlloc, DeviceOfAnotherPortIsRefused)
{
    enet_port(20, 2);
    enet_port(21, 2);
    device(1, 20); /* number 1 is port 21's */
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), alloc());
    EXPECT_EQ("ZVI_SaEnetAlloc", raised().back().function);
}

TEST_F(SaAlloc, TransmitBufferCountSetBeforeCommitIsKept)
{
    /* The count lives in the device record until the ZVI_sa_device exists. */
    enet_port(21, 1);
    ZVI_device_record &d = device(1, 21);
    d.tx_buffers = 12;
    ASSERT_EQ(ZV_OK, alloc());
    EXPECT_EQ(12u, d.sa_device->tx_buffers);
    EXPECT_EQ(12u, d.sa_device->tx_entry->requested_fifo_size) << "mode 1 is not listed: no workaround";
}

} // namespace
