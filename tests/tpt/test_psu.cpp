// The packet scheduling unit: its feature and the largest transmit SDU, the
// hierarchical-shaping word, and the flushes that hand frame transmit
// descriptors (FTDs) back from TPT transmit queues and from hardware FIFOs.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_sched.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "tpt/tpt_fixture.h"
#include "core/zvi_display.h"
#include "zdrv_psu.h"
#include "zdrv_scheduler.h"

namespace {

constexpr ZV_U32 kFtds = 16;

class Psu : public TptTest {
protected:
    ZV_status feature(ZV_U16 sdu)
    {
        ZV_feature_psu r{0, 0, sdu, 0}; /* no CIR/EIR pairs: no port group here carries the FTDs the packet commit would carve them from */
        return ZV_FeatureInit(0, ZV_FEATURE_PSU, &r);
    }
    void packet_wheels(bool on) { zvi::find<zvi::slot::Scheduler>(0)->pkt_wheels = on ? 1 : 0; }

    /* An FTD area of kFtds FTDs on virtual bus 14 (the packet layer's), every FTD queued. */
    void ftd_area()
    {
        host_ = ZVI_host_malloc(0, 14, kFtds * ZVI_FTD_SIZE, ZVI_FTD_SIZE);
        ASSERT_NE(0u, host_);
        area_ = ZVI_get_zelbus_from_host(0, 14, host_);
        ASSERT_EQ(ZV_OK, ZVI_PsuFtdAreaSet(0, area_, kFtds * ZVI_FTD_SIZE, host_ - area_));
        for (ZV_U32 i = 0; i < kFtds; i++) {
            zvl_be_store32(host_ + i * ZVI_FTD_SIZE, 0);
            zvl_be_store32(host_ + i * ZVI_FTD_SIZE + 4, 0xFFFF);
        }
    }
    ZV_U32 ftd(ZV_U32 i) { return area_ + i * ZVI_FTD_SIZE; }
    void link(ZV_U32 i, ZV_U32 to) { zvl_be_store32(host_ + i * ZVI_FTD_SIZE, to); }
    bool queued(ZV_U32 i) { return (zvl_be_load32(host_ + i * ZVI_FTD_SIZE + 4) & 0x80u) != 0; }
    std::vector<ZV_U32> returned()
    {
        std::vector<ZV_U32> out;
        for (ZV_U32 i = 0; i < kFtds; i++)
            if (!queued(i))
                out.push_back(i);
        return out;
    }
    /* TQ q of entry e: first and last FTD, and its bit in word 0 (bits 27,
       26, 25 and 24 mark TQ 0, 1, 2 and 3). */
    void tq(ZV_U32 e, ZV_U32 q, ZV_U32 first, ZV_U32 last)
    {
        set_word(e, 1 + q, first);
        set_word(e, 5 + q, last);
        set_word(e, 0, word(e, 0) | 1u << (27 - q));
    }

    uintptr_t host_ = 0;
    ZV_U32 area_ = 0;
};

TEST_F(Psu, FeatureAndMaximumSdu)
{
    ASSERT_TRUE(up());
    EXPECT_EQ(status_of(ZV_ERR_PSU_FEATURE_NOT_INITIALIZED), ZVI_CheckPsuFeatureInit(0));
    EXPECT_EQ(status_of(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_PSU_2, nullptr));
    ASSERT_EQ(ZV_OK, feature(2048));
    EXPECT_EQ(ZV_OK, ZVI_CheckPsuFeatureInit(0));
    EXPECT_EQ(2048u, ZVI_PsuMaxSduGet(0));
    ASSERT_EQ(ZV_OK, ZVI_PsuMaxSduRegister(0, 1536)); /* a smaller device leaves it */
    EXPECT_EQ(2048u, ZVI_PsuMaxSduGet(0));
    ASSERT_EQ(ZV_OK, ZVI_PsuMaxSduRegister(0, 3000));
    EXPECT_EQ(3000u, ZVI_PsuMaxSduGet(0));
    ASSERT_TRUE(commit()) << std::hex << status();

    /* Without packet wheels nothing was sized for it: accepted. */
    EXPECT_EQ(ZV_OK, ZVI_PsuMaxSduRegister(0, 4096));
    packet_wheels(true);
    EXPECT_EQ(status_of(ZV_ERR_PSU_MAXSDU_VIOLATION), ZVI_PsuMaxSduRegister(0, 4096));
    EXPECT_EQ(ZV_OK, ZVI_PsuMaxSduRegister(0, 3000));
    EXPECT_EQ(3000u, ZVI_PsuMaxSduGet(0));
    packet_wheels(false);
    EXPECT_EQ(status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), feature(2048)); /* before the commit only */
}

TEST_F(Psu, HierarchicalShapingWord)
{
    ASSERT_TRUE(up());
    ZV_U32 v = 7;
    EXPECT_EQ(status_of(ZV_ERR_CIR_LESS_THAN_MIN), ZVI_PsuHierShapingConfig(0, 31, &v));
    EXPECT_EQ(7u, v);
    EXPECT_EQ(ZV_OK, ZVI_PsuHierShapingConfig(0, 32, &v));
    EXPECT_EQ(0xFFFFFFFFu, v); /* 400 MHz x 512 / 32 does not fit: the largest word */
    EXPECT_EQ(ZV_OK, ZVI_PsuHierShapingConfig(0, 10000000000ull, &v));
    EXPECT_EQ(20u, v); /* rates beyond 32 bits */
}

TEST_F(Psu, SoftwareQueuesReturnTheirFtdsThenTheEntryIsCleared)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateUpi(&tpt(), 0, 1));
    ASSERT_TRUE(commit()) << std::hex << status();
    ftd_area();
    /* TQ 0: 2 -> 3 -> 4 (last 4; 4 still links on to 5). TQ 1: first = last = 6,
       which links to 7. TQ 2: FTDs but its bit clear. TQ 3: 9 -> 0 before its last. */
    link(2, ftd(3)), link(3, ftd(4)), link(4, ftd(5));
    tq(1, 0, ftd(2), ftd(4));
    link(6, ftd(7));
    tq(1, 1, ftd(6), ftd(6));
    set_word(1, 3, ftd(8));
    tq(1, 3, ftd(9), ftd(10));
    ASSERT_EQ(ZV_OK, ZVI_PsuSwTqFlush(0, 1, 0));
    EXPECT_EQ((std::vector<ZV_U32>{2, 3, 4, 6, 9}), returned());
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(0u, word(1, w)) << w;
}

TEST_F(Psu, SoftwareQueueWalkStaysInTheFtdArea)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateUpi(&tpt(), 0, 1));
    ASSERT_TRUE(commit()) << std::hex << status();
    /* FTD 2 links beyond the area, off an FTD boundary, and back to FTD 1. */
    for (ZV_U32 k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        ftd_area();
        const ZV_U32 next = k == 0 ? ftd(kFtds) : k == 1 ? ftd(3) + 4 : ftd(1);
        link(1, ftd(2));
        link(2, next);
        tq(1, 0, ftd(1), ftd(12));
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_PsuSwTqFlush(0, 1, 0));
        EXPECT_NE(0u, word(1, 0)); /* not cleared */
    }
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_PsuSwTqFlush(0, 2, 0)); /* beyond the committed table */
}

/* On a chip whose virtual bus 10 lies on another bus than 14: the FIFOs
   are the Ethernet ports' transmit-queue FIFOs, taken on virtual bus 14. */
TEST_F(Psu, HardwareQueuesEmptyTheirFifos)
{
    ZV_context ctx = default_context();
    ctx.bus_bank[10] = ZV_bus_bank{1, 0};
    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    ftd_area();
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);
    ASSERT_NE(bus, ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 10));
    const ZV_U32 first = 40;
    for (ZV_U32 f = first; f < first + 4; f++)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus, f, 0, 0, 0, 8, 1, 0)) << f;
    const struct {
        ZV_U32 fifo, ftd;
    } put[] = {{40, 1}, {40, 2}, {42, 5}, {43, 7}, {43, 8}};
    for (const auto &p : put)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, p.fifo, ftd(p.ftd), 0, 0));
    ASSERT_EQ(ZV_OK, ZVI_PsuHwTqFlush(0, first));
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 5, 7, 8}), returned());
    for (ZV_U32 f = first; f < first + 4; f++) {
        ZV_U32 n = 99;
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoState(0, bus, f, &n));
        EXPECT_EQ(0u, n) << f;
    }
    /* An element outside the FTD area is not written through. */
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, 41, ftd(kFtds), 0, 0));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_PsuHwTqFlush(0, first));
}

/* What a display sends to a memory sink. */
std::string captured(const std::function<void()> &print)
{
    static char buffer[4096];
    memset(buffer, 0, sizeof buffer);
    const ZV_display_destination to_buffer = {0, nullptr, buffer, sizeof buffer};
    ZVI_DumpInitialize(&to_buffer);
    print();
    ZVI_DumpStateDelete(nullptr);
    return buffer;
}

/* bridgedemo's packet wheel with its PSU feature: the commit sizes the wheel
   for the registered SDU, and the display tells it. */
TEST_F(Psu, DisplayAfterTheCommit)
{
    ASSERT_TRUE(up());
    EXPECT_EQ("Packet scheduler for Zelvane 0\n"
              "     Status: Unused\n"
              "     Number of PSU calendar wheels: 0x00000000\n"
              "     Number of PSU schedulers: 0x00000000\n"
              "     Max Tx sdu: 0x00000000\n",
              captured([] { ZVI_PsuDisplay(0, 0); }));
    const ZV_calendar_wheel wheels[] = {{ZV_CW_TYPE_PACKET, 128, 10000000, 100000000}, {ZV_CW_TYPE_END, 0, 0, 0}};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, wheels));
    ASSERT_EQ(ZV_OK, feature(2048));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(2048u, zvi::find<zvi::slot::Scheduler>(0)->max_sdu);
    EXPECT_EQ(32u, zvi::find<zvi::slot::Scheduler>(0)->groups->slots[0]);

    const std::string psu = captured([] { ZVI_PsuDisplay(0, 0); });
    const std::string head = "Packet scheduler for Zelvane 0\n"
                             "     Status: Used\n"
                             "     Number of PSU calendar wheels: 0x00000001\n"
                             "     Calendar Wheel[0]: \n"
                             "         CW Base address   : ";
    EXPECT_EQ(head, psu.substr(0, head.size()));
    EXPECT_NE(std::string::npos, psu.find("\n         CW size    : ")) << psu;
    const std::string tail = "     Number of PSU schedulers: 0x00000001\n"
                             "     Max Tx sdu: 0x00000800\n";
    ASSERT_GE(psu.size(), tail.size());
    EXPECT_EQ(tail, psu.substr(psu.size() - tail.size()));

    /* the schedulers' display: the ATM unit (unused), then the packet unit, one level deeper */
    const std::string all = captured([] { ZVI_SchedulersDisplay(0, 0); });
    const size_t atm = all.find("ATM scheduler for Zelvane 0\n         Status: Unused\n"
                                "         Number of ASU calendar wheels: 0x00000000\n"
                                "         Number of ASU schedulers: 0x00000000\n");
    const size_t pkt = all.find("Packet scheduler for Zelvane 0\n         Status: Used\n");
    EXPECT_EQ(0u, all.find("Schedulers for Zelvane 0\n"));
    EXPECT_NE(std::string::npos, atm);
    EXPECT_NE(std::string::npos, pkt);
    EXPECT_LT(atm, pkt);
}

} // namespace
