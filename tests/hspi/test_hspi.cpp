// The high-speed packet interface on the simulated chip after ZV_SysInit:
// the queue-node binding of ZV_QNodeCreate's option 0x200 to the class FIFOs
// (with and without dedicated FIFOs), the FIFO queries, the table
// allocators, the RCPT and TCPT field modifies, the receive-channel set-up
// on a port group, the transmit restart and the buffer flush.
#include <gtest/gtest.h>

#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zsim_zmm.h"

namespace {

// Checks the packet interface from three sides: binding queue nodes to class FIFOs, building and
// editing the per-PHY table entries, and flushing buffers out of FIFOs. up() builds a firmware
// image with the wanted feature bits and starts the system, and it has to succeed before a test
// uses pool(), iw_node(), global() or fifo(). Binding tests go through the public pool and node
// creates and then look at the FIFO state and the global record. The modify tests work on plain
// host memory laid out like a table entry, and the flush tests put hand-made buffers on a FIFO and
// drain the FIFOs afterwards to see where each one went.
ZV_status hspi_err(ZV_U32 code) { return ZV_STATUS_OF(code); }
constexpr ZV_U32 kHspi = ZV_QNODE_OPTION_HSPI_FBP;
// The class goes into option bits 10 and 11: class 2 is 0x800, and with the binding option 0x200 a
// node asks for 0xA00.
constexpr ZV_U32 cls(ZV_U32 c) { return c << 10; }

class Hspi : public SystemTest {
protected:
    void TearDown() override
    {
        if (gap_installed_ && state() != ZVI_STATE_NONE)
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_hspi", "fixture", 0}, 0, nullptr);
        SystemTest::TearDown();
    }

    /* ZV_SysInit with the stand-in firmware, less feature 142 when asked. */
    bool up(bool dedicated = true, bool feature149 = true)
    {
        // The feature bits are part of the firmware image, so they have to be chosen before system
        // init runs.
        auto image = zvdps::standin();
        image.feature(ZVI_HSPI_FEATURE_DEDICATED, dedicated).feature(ZVI_HSPI_FEATURE_RCPT_BLOCK, feature149);
        image_ = image.image();
        ZV_context ctx = default_context();
        ctx.max_qnodes = 8;
        ctx.max_pools = 8;
        if (!sys_init(ctx))
            return false;
        if (!zvi::find<zvi::slot::IwGapSize>(0)) {
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_hspi", "fixture", 0}, 0, &gap_);
            gap_installed_ = true;
        }
        return true;
    }

    // A failure is an EXPECT because ASSERT needs a function returning void; the error status then
    // comes back in place of the handle.
    ZV_handle pool(ZV_U16 size, ZV_U16 offset = 64, ZV_U8 bus = 3)
    {
        ZV_pool_buffer_data d{4, offset, size, 0, bus, 0};
        const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }
    ZV_handle iw_node(ZV_handle p, ZV_U32 option)
    {
        ZV_qnode_iwq cfg{1, 100, p};
        return ZV_QNodeCreate(0, 2 | option, &cfg);
    }
    ZVI_hspi_global &global() { return *zvi::find<zvi::slot::HspiGlobal>(0); }
    ZVI_fifo_entry &fifo(ZV_U32 f) { return zvi::find<zvi::slot::Fifo>(0)->entries[bus_of(15)][f]; }

    ZVI_iw_gap_size gap_{256, 32, 128};
    bool gap_installed_ = false;
};

TEST_F(Hspi, SysInitInstallsAClearedGlobalRecord)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZVI_hspi_global &g = global();
    EXPECT_EQ(0u, g.in_use);
    EXPECT_EQ(0u, g.enet);
    EXPECT_EQ(0u, g.dedicated);
    for (const auto *n : g.class_node)
        EXPECT_EQ(nullptr, n);
}

TEST_F(Hspi, BindingWithDedicatedFifosTakesTheClassFifo)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle big = pool(1536), small = pool(900), odd = pool(4608, 32);
    struct Case {
        const char *what;
        ZV_handle pool;
        ZV_U32 option;
        ZV_status expect;
        ZV_U32 fifo;        /* the class's FIFO */
    };
    // Class c takes FIFO 14 - c, so classes 0 to 3 map to 14, 13, 12 and 11. The order of the rows
    // matters: the second needs the FIFO that the first has taken. The 900-byte pool is too small
    // for class 1 (960) but large enough for class 0 (192).
    const Case cases[] = {
        {"class 2 (1536) takes FIFO 12", big, cls(2), ZV_OK, 12},
        {"class 2 again: the FIFO is taken", big, cls(2), hspi_err(ZV_ERR_DEDICATED_RX_HWQ_ALREADY_INITIALIZED), 12},
        {"class 1 (960) with 900-byte buffers", small, cls(1), hspi_err(ZV_ERR_RX_HWQ_QNODE_CLASS_SIZE_INCOMPATIBLE), 13},
        {"class 3 with an adjunct offset of 32", odd, cls(3),
         hspi_err(ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE), 11},
        {"class 0 (192) takes FIFO 14", small, cls(0), ZV_OK, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Read afresh for each row, because the refused second row finds its FIFO already bound
        // while the other refused rows find theirs unbound.
        const ZV_U32 before = fifo(c.fifo).state;
        const ZV_handle h = iw_node(c.pool, kHspi | c.option);
        if (c.expect != ZV_OK) {
            EXPECT_EQ(c.expect, h);
            EXPECT_EQ(before, fifo(c.fifo).state) << "a refused binding leaves the FIFO as it was";
            continue;
        }
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        const ZVI_qnode_record *n = ZVI_RegistryQnodeGet(h);
        EXPECT_EQ(c.fifo, n->fifo);
        EXPECT_EQ(ZVI_FIFO_STATE_HSPI, fifo(c.fifo).state);
        EXPECT_EQ(n, global().class_node[(c.option >> 10) & 3]);
    }
    EXPECT_EQ(nullptr, global().class_node[1]);
    EXPECT_EQ(nullptr, global().class_node[3]) << "the refused adjunct offset binds nothing";
    EXPECT_EQ(1u, global().dedicated);
}

TEST_F(Hspi, BindingWithoutDedicatedFifosKnowsOnlyClassZero)
{
    ASSERT_TRUE(up(false)) << std::hex << status();
    const ZV_handle p = pool(256);
    EXPECT_EQ(hspi_err(ZV_ERR_QNODE_OPT_NOT_SUPPORTED), iw_node(p, kHspi | cls(1)));
    const ZV_handle h = iw_node(p, kHspi);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(14u, ZVI_RegistryQnodeGet(h)->fifo);
    EXPECT_EQ(0u, global().dedicated);
    // The class 0 FIFO is exclusive here too: the first node stays bound, so the second gets the
    // same error as with dedicated FIFOs.
    EXPECT_EQ(hspi_err(ZV_ERR_DEDICATED_RX_HWQ_ALREADY_INITIALIZED), iw_node(p, kHspi))
        << "a second node of the same class";

    /* The FIFO queries follow the same feature. */
    for (ZV_U32 f : {10u, 11u, 13u, 14u, 15u}) {
        // ZVI_HspiMultiFifo is 0 for all of these without the feature, while ZVI_HspiFifo still
        // knows FIFO 14, the one class 0 uses.
        EXPECT_EQ(0u, ZVI_HspiMultiFifo(0, f)) << f;
        EXPECT_EQ(f == 14 ? 1u : 0u, ZVI_HspiFifo(0, f)) << f;
    }
}

TEST_F(Hspi, FifoQueriesWithDedicatedFifos)
{
    ASSERT_TRUE(up()) << std::hex << status();
    // 10 and 15 sit just outside the range 11 to 14 and catch a bound that is off by one.
    for (ZV_U32 f : {10u, 11u, 12u, 13u, 14u, 15u}) {
        const ZV_U32 in = f >= 11 && f <= 14 ? 1 : 0;
        EXPECT_EQ(in, ZVI_HspiMultiFifo(0, f)) << f;
        EXPECT_EQ(in, ZVI_HspiFifo(0, f)) << f;
    }
}

TEST_F(Hspi, TablesAreClearedAlignedAndNeverEmpty)
{
    ASSERT_TRUE(up()) << std::hex << status();
    using Alloc = ZV_status (*)(void *, ZV_U32, ZV_U32, ZV_U32 *, uintptr_t *);
    struct Case {
        const char *what;
        Alloc alloc;
        ZV_U32 vbus, bytes, code;
    };
    const Case cases[] = {
        {"RCPT", ZVI_HspiRcptAlloc, 14, 64, ZV_ERR_HSPI_RCPT_ALLOCATION},
        {"TCPT", ZVI_HspiTcptAlloc, 14, 32, ZV_ERR_HSPI_TCPT_ALLOCATION},
        {"statistics", ZVI_HspiStatsAlloc, 11, 32, ZV_ERR_HSPI_STATS_ALLOCATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Counts below, at and above the limit: a request for 300 succeeds but yields 256 entries.
        for (ZV_U32 n : {2u, 256u, 300u}) {
            ZV_U32 bus = 0;
            uintptr_t host = 0;
            ASSERT_EQ(ZV_OK, c.alloc(nullptr, 0, n, &bus, &host)) << n;
            EXPECT_EQ(0u, bus % c.bytes);
            const ZV_U32 entries = n > 256 ? 256 : n;
            // Reads the last word of the last entry. For the RCPT with 300 requested this is 255 *
            // 64 + 64 - 4 = 16380 bytes past the start.
            EXPECT_EQ(0u, chip_word(c.vbus, bus + (entries - 1) * c.bytes + c.bytes - 4))
                << "the last of " << entries << " entries is cleared";
        }
        ZV_U32 bus = 0;
        uintptr_t host = 0;
        EXPECT_EQ(hspi_err(c.code), c.alloc(nullptr, 0, 0, &bus, &host)) << "no PHY: no table";
        // Makes allocation on this bus fail; the call with 1000 lifts that again. Otherwise the
        // TCPT row and the L2IWT below would fail too, since they share virtual bus 14 with the
        // RCPT.
        fail_vbus(c.vbus, 0);
        EXPECT_EQ(hspi_err(c.code), c.alloc(nullptr, 0, 2, &bus, &host));
        fail_vbus(c.vbus, 1000);
    }
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    ASSERT_EQ(ZV_OK, ZVI_HspiL2iwtAlloc(nullptr, 0, 3, 16, &bus, &host));
    // 3 * 16 entries of 16 bytes make 768 bytes, so the last word is at 764.
    EXPECT_EQ(0u, chip_word(14, bus + 3 * 16 * 16 - 4));
    EXPECT_EQ(hspi_err(ZV_ERR_HSPI_L2IWT_ALLOCATION), ZVI_HspiL2iwtAlloc(nullptr, 0, 3, 0, &bus, &host));
}

/* A 64-byte RCPT entry and a 32-byte TCPT entry in host memory, big-endian. */
struct Entries {
    // Starts zeroed, so the bits set in an expected word are the ones the call wrote, unless a
    // test stored some first. The alignment suits the word loads and stores made through the
    // addresses from r() and t().
    alignas(8) ZV_U8 rcpt[64] = {};
    alignas(8) ZV_U8 tcpt[32] = {};
    uintptr_t r() { return reinterpret_cast<uintptr_t>(rcpt); }
    uintptr_t t() { return reinterpret_cast<uintptr_t>(tcpt); }
};

TEST_F(Hspi, RcptModifyAppliesEachMaskBit)
{
    ASSERT_TRUE(up(true, false)) << std::hex << status();
    ZVI_qnode_record node{};
    ZVI_npool p{};
    p.bus = 2;
    p.data_offset = 128;
    node.kind = ZVI_QNODE_KIND_IW;
    node.pool = &p;
    // FIFO 12 would mean class 2 while the class byte below says 1, so the expected 1 shows which
    // of the two is used.
    node.fifo = 12;
    node.body.iw.flag = 1; /* the node's class byte: what byte 23 takes, whatever its FIFO */
    ZVI_device_record dev{};
    struct Case {
        const char *what;
        ZV_U32 mask;
        ZV_U16 e;
        ZV_U32 control, word20, word16;
    };
    // The limit lands in the upper half of word 20: 10 is raised to 64 = 0x40, giving 0x00400000.
    // Mask 0x203 has three bits and sets 0x80, 0x40 and 0x08, together 0xC8. Pool bus 2 goes in
    // twice, at bits 26 and 2, as 0x08000008.
    const Case cases[] = {
        {"limit 10 is raised to 64", 0x010, 10, 0, 0x00400000, 0},
        {"limit 1500", 0x010, 1500, 0, 0x05DC0000, 0},
        {"statistics, option, flag", 0x203, 0, 0, 0x000000C8, 0},
        {"interworking and type 3", 0x104, 0, 0x00110000, 0, 0},
        {"adjunct byte", 0x020, 0, 0, 0x00002A00, 0},
        {"block byte without feature 149: not written", 0x080, 0, 0, 0, 0},
        {"pool bus and node class", 0x040, 0, 0x08000008, 0x00000001, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Entries x;
        // Apart from the mask and the limit the arguments are the same in every row, so what stays
        // zero shows that values whose mask bit is clear aren't written.
        EXPECT_EQ(ZV_OK, ZVI_HspiDeviceRxModify(x.r(), &dev, c.mask, 1, 3, 1, c.e, 1, 0x12, 0x2A, &node, 1));
        EXPECT_EQ(c.control, zvl_be_load32(x.r() + 12));
        EXPECT_EQ(c.word20, zvl_be_load32(x.r() + 20));
        EXPECT_EQ(c.word16, zvl_be_load32(x.r() + 16));
    }
    /* An adjunct offset off 64 is reported, and the modify still applies. */
    p.data_offset = 32;
    Entries x;
    EXPECT_EQ(hspi_err(ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE),
              ZVI_HspiDeviceRxModify(x.r(), &dev, 0x050, 0, 0, 0, 100, 0, 0, 0, &node, 0));
    EXPECT_EQ(0x08000008u, zvl_be_load32(x.r() + 12));
    EXPECT_EQ(0x00640001u, zvl_be_load32(x.r() + 20));
    // A null node is refused when mask bit 0x040 asks for its pool; the next test passes null
    // without that bit and succeeds.
    EXPECT_EQ(hspi_err(ZV_ERR_QNODE), ZVI_HspiDeviceRxModify(x.r(), &dev, 0x040, 0, 0, 0, 0, 0, 0, 0, nullptr, 0));
    EXPECT_EQ(hspi_err(ZV_ERR_PHY), ZVI_HspiDeviceRxModify(0, &dev, 0x010, 0, 0, 0, 10, 0, 0, 0, &node, 0));
}

TEST_F(Hspi, RcptBlockByteNeedsFeature149)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_device_record dev{};
    Entries x;
    EXPECT_EQ(ZV_OK, ZVI_HspiDeviceRxModify(x.r(), &dev, 0x080, 0, 0, 0, 0, 0, 0x12, 0, nullptr, 0));
    EXPECT_EQ(0x12u, x.rcpt[16]);
}

TEST_F(Hspi, ReceiveChannelSetUpOnAPortGroup)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_npool p{};
    p.bus = 1;
    p.data_offset = 64;
    p.entry_size = 1536;
    p.block_size = 1664;
    ZVI_qnode_record node{};
    node.kind = ZVI_QNODE_KIND_IW;
    node.pool = &p;
    node.fifo = 14;
    ZVI_device_record dev{};
    dev.type = ZVI_DEV_ENET;
    ZVI_port_group g{};
    EXPECT_EQ(hspi_err(ZV_ERR_PHY), ZVI_HspiRxChannelCreate(3, &dev, &node, &g, 0, 1, 1, 0x55, 1500, 1))
        << "no RCPT laid out: nothing written";

    ASSERT_EQ(ZV_OK, ZVI_HspiRcptAlloc(nullptr, 0, 2, &g.hspi_rcpt.bus, &g.hspi_rcpt.host));
    g.hspi_rcpt.entries = 2;
    // One 32-byte software queue descriptor per PHY, in host memory that the group points to, so
    // the vector has to outlive the create and the read below.
    std::vector<ZV_U8> sw(2 * 32);
    g.sw_queue_host = reinterpret_cast<uintptr_t>(sw.data());
    EXPECT_EQ(hspi_err(ZV_ERR_PHY), ZVI_HspiRxChannelCreate(3, &dev, &node, &g, 2, 1, 1, 0x55, 1500, 1))
        << "PHY 2 is beyond a table of two";
    ASSERT_EQ(ZV_OK, ZVI_HspiRxChannelCreate(3, &dev, &node, &g, 1, 1, 3, 0x55, 1500, 1));
    const uintptr_t e = g.hspi_rcpt.host + 64;
    // Bus 1 at bits 26 and 2 gives 0x04000004; interworking and type add 0x00110000.
    EXPECT_EQ(0x04110004u, zvl_be_load32(e + 12)) << "pool bus 1 twice, interworking, type 3";
    // The shift drops the remainder: 1664 / 256 = 6.5 is stored as 6.
    EXPECT_EQ(1664u >> 8, zvl_be_load32(e + 16) >> 24) << "block size >> 8";
    // 1500 is 0x05DC, the adjunct byte 0x40 is the pool's data offset 64, and 0xC0 holds the flag
    // and interrupt mode over class 0.
    EXPECT_EQ(0x05DC40C0u, zvl_be_load32(e + 20)) << "limit, adjunct byte, flag, interrupt mode, class 0";
    EXPECT_EQ(0x55u, zvl_be_load16(g.sw_queue_host + 32 + 4)) << "the PHY's software queue descriptor";
    EXPECT_EQ(0u, zvl_be_load32(g.hspi_rcpt.host + 12)) << "PHY 0 untouched";
}

TEST_F(Hspi, TransmitModifyAndRestartOnTheHspiRoad)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 85, 0));
    ZVI_device_record dev{};
    Entries x;
    // Starts with class 3 so that the class field must be cleared before it is written: an OR
    // alone would leave 3 and give 0x004B.
    zvl_be_store16(x.t() + 20, 0x0003);
    EXPECT_EQ(ZV_OK, ZVI_HspiDeviceTxModify(x.t(), &dev, 0xB, 1, 3, 2));
    EXPECT_EQ(0x004Au, zvl_be_load16(x.t() + 20)) << "bit 3, bit 6 and class 2 in place of 3";

    EXPECT_EQ(hspi_err(ZV_ERR_CMD_TX_RESTART_NOT_REQUIRED), ZVI_HspiDeviceTxRestart(0, x.t())) << "a running PHY";
    // Bits 0 and 8 are there to prove that the restart clears bit 1 and keeps its neighbours.
    zvl_be_store16(x.t() + 8, 0x0103);
    EXPECT_EQ(ZV_OK, ZVI_HspiDeviceTxRestart(0, x.t()));
    EXPECT_EQ(0x0101u, zvl_be_load16(x.t() + 8)) << "only the stopped bit cleared";
    EXPECT_EQ(hspi_err(ZV_ERR_PHY), ZVI_HspiDeviceTxRestart(0, 0));

    /* With the L2PI there is nothing to restart. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 85, 1));
    EXPECT_EQ(ZV_OK, ZVI_HspiDeviceTxRestart(0, x.t()));
}

TEST_F(Hspi, BufferFlushReturnsBuffersToTheirPools)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_U8 bus = static_cast<ZV_U8>(bus_of(15));
    // The call names a first FIFO and a count, here 11 to 14.
    EXPECT_EQ(ZV_OK, ZVI_HspiBufferFlush(0, 11, 4)) << "FIFOs never allocated: nothing to take";
    for (ZV_U32 f : {8u, 9u, 10u})
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus, f, 0, 0, 0, 16, 99, 0)) << f;
    EXPECT_EQ(ZV_OK, ZVI_HspiBufferFlush(0, 8, 1)) << "an empty FIFO";

    /* Three buffers on FIFO 8: two name pool FIFO 10, one names FIFO 8 itself. */
    const ZV_U32 base = ZVI_memalloc(vbank_of(15), 3 * 64, 64);
    ASSERT_NE(0u, base);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map(), 15);
    const ZV_U32 pool_fifo[3] = {10, 8, 10};
    for (ZV_U32 i = 0; i < 3; i++) {
        // The header word at offset 8 names the pool FIFO from bit 18 up: FIFO 10 is stored as
        // 0x280000.
        zvl_be_store32(offset + base + 64 * i + 8, pool_fifo[i] << 18);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, 8, base + 64 * i, offset + base + 64 * i, 1));
    }
    // Buffer 1 goes back to the FIFO being flushed, so a loop that simply ran until FIFO 8 was
    // empty would not end.
    ASSERT_EQ(ZV_OK, ZVI_HspiBufferFlush(0, 8, 2)) << "ends although a buffer names its own FIFO";
    std::vector<ZV_U32> on10, on8;
    ZV_U32 e = 0;
    // Both a failed get and a zero entry end the drain, and the vector keeps the order in which
    // the FIFO gave the buffers out.
    while (ZVI_ZmmFifoGet(0, bus, 10, &e) == ZV_OK && e)
        on10.push_back(e);
    while (ZVI_ZmmFifoGet(0, bus, 8, &e) == ZV_OK && e)
        on8.push_back(e);
    EXPECT_EQ((std::vector<ZV_U32>{base, base + 128}), on10);
    EXPECT_EQ((std::vector<ZV_U32>{base + 64}), on8) << "put back once";
}

/* A drained buffer whose header names a FIFO no put takes refuses the flush
   with the put's status before any buffer goes to a pool: every drained one
   is back on the FIFO it came from, in order, none lost. */
TEST_F(Hspi, BufferFlushRefusedWholeKeepsEveryBuffer)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_U8 bus = static_cast<ZV_U8>(bus_of(15));
    for (ZV_U32 f : {8u, 10u})
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus, f, 0, 0, 0, 16, 99, 0)) << f;
    const ZV_U32 base = ZVI_memalloc(vbank_of(15), 3 * 64, 64);
    ASSERT_NE(0u, base);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map(), 15);
    const ZV_U32 pool_fifo[3] = {10, 12, 10}; /* 12: never allocated */
    for (ZV_U32 i = 0; i < 3; i++) {
        zvl_be_store32(offset + base + 64 * i + 8, pool_fifo[i] << 18);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, 8, base + 64 * i, offset + base + 64 * i, 1));
    }
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(hspi_err(ZV_ERR_ZMM_FIFO_PUT), ZVI_HspiBufferFlush(0, 8, 1));
    }
    std::vector<ZV_U32> on10, on8;
    ZV_U32 e = 0;
    while (ZVI_ZmmFifoGet(0, bus, 10, &e) == ZV_OK && e)
        on10.push_back(e);
    while (ZVI_ZmmFifoGet(0, bus, 8, &e) == ZV_OK && e)
        on8.push_back(e);
    EXPECT_TRUE(on10.empty()) << "nothing went to a pool";
    // Buffer 0 could have gone to FIFO 10 but is here too, still ahead of the others.
    EXPECT_EQ((std::vector<ZV_U32>{base, base + 64, base + 128}), on8);
}

/* A put back to the FIFO a buffer was drained from can be refused too (the
   chip filled that FIFO since the drain): the buffer then goes to the pool
   FIFO its header names rather than nowhere, and the flush answers the
   status of the failure that ended it. Both ways out of a flush: a header
   naming a FIFO no put takes (that buffer has no home left), and a full
   pool FIFO. */
TEST_F(Hspi, BufferFlushPutBackRefusedSendsBuffersToTheirPools)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_U8 bus = static_cast<ZV_U8>(bus_of(15));
    for (ZV_U32 f : {8u, 10u, 11u})
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus, f, 0, 0, 0, 16, 99, 0)) << f;
    const ZV_U32 base = ZVI_memalloc(vbank_of(15), 3 * 64, 64);
    ASSERT_NE(0u, base);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map(), 15);
    auto &zmm = chip.block<zsim::Zmm>();
    struct Row {
        const char *what;
        ZV_U32 pool_fifo[3];
        ZV_U32 full; /* a pool FIFO that refuses every put, besides FIFO 8 */
        std::vector<ZV_U32> on10, on11; /* buffer numbers */
    };
    // In row one buffer 1 names FIFO 12 and ends up on neither list, while 0 and 2 reach FIFOs 10
    // and 11. In row two FIFO 10 is full as well as FIFO 8, so buffers 0 and 2 have nowhere to go
    // and buffer 1 alone arrives, on FIFO 11.
    const Row rows[] = {
        {"a header naming a FIFO never allocated", {10, 12, 11}, 0, {0}, {2}},
        {"a full pool FIFO", {10, 11, 10}, 10, {}, {1}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (ZV_U32 i = 0; i < 3; i++) {
            zvl_be_store32(offset + base + 64 * i + 8, r.pool_fifo[i] << 18);
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, 8, base + 64 * i, offset + base + 64 * i, 1));
        }
        // Has to come after the puts, which a full FIFO 8 would refuse.
        zmm.force_full(bus, 8, true);
        if (r.full)
            zmm.force_full(bus, r.full, true);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(hspi_err(ZV_ERR_ZMM_FIFO_PUT), ZVI_HspiBufferFlush(0, 8, 1));
        }
        // Lifted before the next row, which puts the same three buffers on FIFO 8 again.
        zmm.force_full(bus, 8, false);
        if (r.full)
            zmm.force_full(bus, r.full, false);
        std::vector<ZV_U32> on10, on11, on10_want, on11_want;
        ZV_U32 e = 0;
        while (ZVI_ZmmFifoGet(0, bus, 10, &e) == ZV_OK && e)
            on10.push_back(e);
        while (ZVI_ZmmFifoGet(0, bus, 11, &e) == ZV_OK && e)
            on11.push_back(e);
        for (ZV_U32 i : r.on10)
            on10_want.push_back(base + 64 * i);
        for (ZV_U32 i : r.on11)
            on11_want.push_back(base + 64 * i);
        EXPECT_EQ(on10_want, on10);
        EXPECT_EQ(on11_want, on11);
        EXPECT_EQ(ZVI_ZmmFifoGet(0, bus, 8, &e), hspi_err(ZV_ERR_ZMM_FIFO_GET)) << "FIFO 8 stays empty";
    }
}

} // namespace
