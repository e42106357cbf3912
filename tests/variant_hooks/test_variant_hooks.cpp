// Chip-variant hooks: image padding, queue-node options and descriptor areas,
// the transmit-queue modes of UPI POS devices, the interworking port
// extension table and statistics entries, device interface numbers.
#define ZVI_SOURCE "../tests/variant_hooks/test_variant_hooks"
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/zvi_device.h"
#include "core/zvi_node.h"
#include "core/zvi_port.h"
#include "core/zvi_registry_slots.h"
#include "fw_load/fw_fixture.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "iw/core/zvi_iw_init.h"
#include "iw/core/zvi_registry_iw.h"
#include "layer_1/enet/zvi_enet_multi_class.h"

namespace {

// Exercises the hooks on plain local records where that is enough, and otherwise on a simulated
// chip with firmware brought up, where memory, capabilities and registry slots can be changed per
// test. Case tables pin the limits of a rule, and preset marker values show what a refused call
// leaves untouched. Records placed in the registry belong to the test or its fixture, so they are
// taken out again before their memory goes.
constexpr ZV_U32 kZelhives = 0x6400;

class VariantTest : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_TRUE(bring_up_firmware({image_of(16)}, 2, 65536));
    }
    ZV_U32 error() { return raised().empty() ? 0 : raised().back().code; }
    // The address has three parts: the mapped window of chip 0, the offset of the code registers,
    // and g strides.
    uintptr_t code_registers(ZV_U32 g)
    {
        const auto window = zvi::window(ZVI_SITE, 0);
        EXPECT_EQ(window.status(), ZV_OK);
        return *window + kZelhives + ZVI_DPS_CODE_STRIDE * g;
    }
};

/* ---- image pad -------------------------------------------------------------------- */

TEST_F(VariantTest, ImagePadWritesOneToEightFillerWords)
{
    // The number written is the room left below the limit, held between 1 and 8: 65536 - 65533
    // gives 3, 32768 - 32000 = 768 is cut to 8, and 60000 over a limit of 49152 still gives 1.
    struct Case {
        ZV_U32 size, count, written;
    };
    const Case cases[] = {
        {65536, 0, 8},     {65536, 65528, 8}, {65536, 65533, 3},
        {65536, 65535, 1}, {65536, 65536, 1}, /* already at the size: still one */
        {49152, 60000, 1}, {32768, 32000, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.count);
        ASSERT_EQ(ZVI_CapabilitySet(0, ZVI_CAP_RAM_LIMIT, c.size), ZV_OK);
        code_memory().reset();
        // The filler is expected from word 100 on, so the pad goes where this register points and
        // not to the position given by count.
        chip.reg_write(zsim::REGISTERS, kZelhives + 0x200, 100); /* group 2 */
        ZV_U32 count = c.count;
        ASSERT_EQ(ZVI_DpsCommitImagePad(0, code_registers(2), &count), ZV_OK);
        EXPECT_EQ(count, c.count + c.written);
        EXPECT_EQ(code_memory().data_writes(2), c.written);
        for (ZV_U32 k = 0; k < c.written; ++k)
            EXPECT_EQ(code_memory().word(2, 100 + k), ZVI_DPS_PAD_WORD);
    }
}

TEST_F(VariantTest, ImagePadWithoutCapabilitiesWritesNothing)
{
    ZV_U32 count = 5;
    // The limit is a capability, so without capabilities the hook must fail before it moves count
    // or writes a word.
    ASSERT_EQ(ZVI_CapabilityRelease(0), ZV_OK);
    EXPECT_TRUE(ZV_ERROR_P(ZVI_DpsCommitImagePad(0, code_registers(0), &count)));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(code_memory().data_writes(0), 0u);
}

/* ---- queue nodes ---------------------------------------------------------------------- */

TEST(QnodeHooks, BufferCountCheck)
{
    // The rows also fix the order of the checks. Zero is a mismatch with or without the jumbo
    // flag; then the flag decides, even for 0x80000, which is over the limit too. Without the flag
    // 1 to 0x7FFFF is the valid range.
    struct Case {
        ZV_U32 count, jumbo;
        ZV_status status;
    };
    const Case cases[] = {
        {1, 0, ZV_OK},
        {0x7FFFF, 0, ZV_OK},
        {0x80000, 0, ZV_STATUS_OF(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {0xFFFFFFFF, 0, ZV_STATUS_OF(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {0, 0, ZV_STATUS_OF(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {0, 1, ZV_STATUS_OF(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {100, 1, ZV_STATUS_OF(ZV_ERR_JUMBO_QNODE_IN_ZV2)},
        {0x80000, 1, ZV_STATUS_OF(ZV_ERR_JUMBO_QNODE_IN_ZV2)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZVI_QnodeIwBufferNumCheck(c.count, c.jumbo), c.status) << c.count << " " << c.jumbo;
}

TEST(QnodeHooks, OptionModeBlockOnlyOnce)
{
    ZVI_qnode_record node{};
    // 0x12 comes back as 0x13: the hook adds bit 0, which marks a node that has its option block.
    ASSERT_EQ(ZVI_QnodeInsertOptModes(0, &node, 0x12), ZV_OK);
    ASSERT_NE(node.opt_mode, nullptr);
    EXPECT_EQ(*node.opt_mode, ZVI_QNODE_OPT_MODE);
    EXPECT_EQ(node.option_bits, 0x13);
    ZV_U8 *block = node.opt_mode;
    // The second insertion must fail before it changes the node, or the first block would be lost
    // and 0x40 would appear in the option bits.
    EXPECT_EQ(ZVI_QnodeInsertOptModes(0, &node, 0x40), ZV_STATUS_OF(ZV_ERR_ZDRV));
    EXPECT_EQ(node.opt_mode, block);
    EXPECT_EQ(node.option_bits, 0x13);
    std::free(node.opt_mode);
}

TEST(QnodeHooks, FmuOptionModeCheck)
{
    struct Case {
        ZV_U16 kind;
        ZV_U8 option_bits;
        ZV_U32 mode;
        ZV_status status;
    };
    // The error needs three things together: kind 2 or 15, bit 0 of the option bits clear, and 1
    // in the low half of the mode. Each passing row breaks one of them. Option bits 0x2 do not
    // help, because bit 0 is still clear.
    const Case cases[] = {
        {2, 0, 1, ZV_STATUS_OF(ZV_ERR_MISSING_FMU_QNODE_OPT_MODE)},
        {2, 0, 0x50001, ZV_STATUS_OF(ZV_ERR_MISSING_FMU_QNODE_OPT_MODE)}, /* low 16 bits count */
        {15, 0x2, 1, ZV_STATUS_OF(ZV_ERR_MISSING_FMU_QNODE_OPT_MODE)},
        {2, 1, 1, ZV_OK},
        {14, 0, 1, ZV_OK},
        {2, 0, 0, ZV_OK},
        {2, 0, 2, ZV_OK},
    };
    for (const Case &c : cases) {
        ZVI_qnode_record node{};
        node.kind = c.kind;
        node.option_bits = c.option_bits;
        EXPECT_EQ(ZVI_HwHspiQnodeOptionalCheck(&node, c.mode), c.status) << c.kind << " " << c.mode;
    }
}

TEST_F(VariantTest, DescriptorAreas)
{
    const ZV_U32 vbank = vbank_of(ZVI_VBUS_FBP);

    /* A node with its option bit keeps the area it has. */
    ZVI_qnode_record optioned{};
    optioned.option_bits = 1;
    optioned.bd_area = 0x1230;
    // The hook moves what remains into count even when it allocates nothing: 0 and 40 become 40
    // and 0.
    ZV_U32 count = 0, remaining = 40;
    EXPECT_EQ(ZVI_QnodeIwBdAlloc(0, &optioned, map(), 16, &count, &remaining), 0x1230u);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(remaining, 0u);

    /* Others get count x size bytes aligned to size on virtual bus 15. */
    for (ZV_U16 kind : {ZV_U16{2}, ZV_U16{15}}) {
        SCOPED_TRACE(kind);
        ZVI_qnode_record node{};
        node.kind = kind;
        count = 0, remaining = 10;
        const ZV_U32 area = ZVI_QnodeIwBdAlloc(0, &node, map(), 64, &count, &remaining);
        ASSERT_NE(area, 0u);
        EXPECT_EQ(area % 64, 0u);
        EXPECT_EQ(count, 10u);
        EXPECT_EQ(remaining, 0u);
        // Kind 15 keeps its area in a field of its own, and the other field must stay 0.
        EXPECT_EQ(kind == 15 ? node.weighted_bd_area : node.bd_area, area);
        EXPECT_EQ(kind == 15 ? node.bd_area : node.weighted_bd_area, 0u);
        /* The area is really taken: the next one lies elsewhere. */
        const ZV_U32 next = ZVI_memalloc(vbank, 64, 64);
        // The first area covers 10 x 64 = 640 bytes. The new block may lie on either side of it,
        // but must not overlap.
        EXPECT_TRUE(next >= area + 640 || next + 64 <= area);
    }

    /* The logging node ignores the option bit. */
    ZVI_qnode_record log{};
    log.option_bits = 1;
    count = 0, remaining = 4;
    const ZV_U32 area = ZVI_QnodeLogIwBdAlloc(0, &log, map(), 16, &count, &remaining);
    EXPECT_NE(area, 0u);
    EXPECT_EQ(log.bd_area, area);
    EXPECT_EQ(count, 4u);

    /* A failed allocation answers 0 but has moved the count. */
    fail_vbus(ZVI_VBUS_FBP, 0);
    // Allocations on this bus fail from here on, so these cases come last. A caller has to test
    // the returned address, because count 7 and remaining 0 look just as they do after a success.
    ZVI_qnode_record node{};
    count = 0, remaining = 7;
    EXPECT_EQ(ZVI_QnodeIwBdAlloc(0, &node, map(), 16, &count, &remaining), 0u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(node.bd_area, 0u);
    count = 0, remaining = 7;
    EXPECT_EQ(ZVI_QnodeLogIwBdAlloc(0, &log, map(), 16, &count, &remaining), 0u);
    EXPECT_EQ(log.bd_area, area);
}

/* ---- UPI transmit-queue modes --------------------------------------------------------------- */

class TqModeTest : public VariantTest {
protected:
    void SetUp() override
    {
        VariantTest::SetUp();
        // At 0 the hook works out a mode for the port; at 1 it skips that and copies the port's
        // word.
        ASSERT_EQ(ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 0), ZV_OK);
        port_.tq_word = 0x20;
    }
    /* An HDLC device of handle index `index` on `phy`: the status, and the
       device's transmit-queue word. */
    ZV_status hdlc(ZV_U32 phy, ZV_U32 index, ZV_U32 *word)
    {
        ZVI_hdlc_device_record device{};
        // The marker 0xEEEE tells a word left alone from one set to 0. In the call below, 0xABCD
        // in the upper half of the PHY argument shows that the low 16 bits alone count.
        device.head.handle = 0x10500000u | index; /* class 4, subtype 5, chip 0 */
        device.tq_word = 0xEEEE;
        const ZV_status s = ZVI_HwPosTqModeSet(&port_, &device.head, 0xABCD0000u | phy, 0x10001);
        *word = device.tq_word;
        return s;
    }
    ZVI_port_head port_{};
};

/* Sequences of devices on one port: after each, the port's mode and the
   device's word (0xEEEE: left as it was). */
TEST_F(TqModeTest, HdlcSequences)
{
    struct Step {
        ZV_U32 phy, index;
        ZV_U32 code;
        ZV_U8 mode;
        ZV_U32 word;
    };
    // With the flag set, the device index matters too. In mode 8 PHY 127 is refused at index 5,
    // but at index 0 it moves the port to mode 16; there PHY 10 is refused at index 6 and accepted
    // at index 0.
    struct Scenario {
        const char *what;
        ZV_U8 flag;
        std::vector<Step> steps;
    };
    // Without the flag, the result depends on the devices before. PHY 60 as the first device gives
    // mode 32, but after PHYs 0 to 2 have set mode 3 it gives 128 and its own word becomes 0. From
    // 32, PHY 10 moves the port to 64 and PHY 1 then to 128. In mode 32 PHY 74 still passes and
    // PHY 75 is refused, which changes neither mode nor word.
    const Scenario scenarios[] = {
        {"low PHYs then a high one", 0,
         {{0, 0, 0, 3, 0x20}, {1, 1, 0, 3, 0x20}, {2, 2, 0, 3, 0x20}, {60, 3, 0, 128, 0}, {3, 4, 0, 128, 0x20},
          {1, 5, 0, 128, 0x20}}},
        {"no mode flag: 32, then PHY 80 refused", 0,
         {{60, 0, 0, 32, 0x20}, {80, 1, ZV_ERR_PHY, 32, 0xEEEE}, {10, 1, 0, 64, 0x20}, {1, 2, 0, 128, 0x20}}},
        {"no mode flag: first device on a low-middle PHY", 0, {{10, 0, 0, 64, 0x20}, {20, 0, 0, 64, 0x20}}},
        {"no mode flag: PHY 74 and 75", 0, {{74, 0, 0, 32, 0x20}, {75, 0, ZV_ERR_PHY, 32, 0xEEEE}}},
        {"mode flag: shared then wide", 1,
         {{10, 3, 0, 8, 0x20}, {126, 4, 0, 8, 0x20}, {127, 5, ZV_ERR_UPI_INVALID_PHY_CONFIG, 8, 0xEEEE},
          {127, 0, 0, 16, 0x20}, {10, 6, ZV_ERR_UPI_INVALID_PHY_CONFIG, 16, 0xEEEE}, {10, 0, 0, 16, 0x20}}},
        {"mode flag: low PHY after the shared mode", 1, {{10, 3, 0, 8, 0x20}, {0, 4, 0, 128, 0x20}}},
    };
    for (const Scenario &sc : scenarios) {
        SCOPED_TRACE(sc.what);
        // The mode must carry over from step to step, but not from one scenario to the next.
        port_.tq_mode = 0;
        port_.tq_mode_flag = sc.flag;
        for (const Step &st : sc.steps) {
            SCOPED_TRACE(testing::Message() << "PHY " << st.phy << " index " << st.index);
            ZV_U32 word = 0;
            EXPECT_EQ(hdlc(st.phy, st.index, &word), st.code ? ZV_STATUS_OF(st.code) : ZV_status{ZV_OK});
            EXPECT_EQ(port_.tq_mode, st.mode);
            EXPECT_EQ(word, st.word);
        }
    }
}

TEST_F(TqModeTest, ChipsWithTheQueueModeCapabilityOnlyCopyTheWord)
{
    ASSERT_EQ(ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 1), ZV_OK);
    ZV_U32 word = 0;
    EXPECT_EQ(hdlc(80, 3, &word), ZV_OK);
    EXPECT_EQ(word, 0x20u);
    EXPECT_EQ(port_.tq_mode, 0);
}

TEST_F(TqModeTest, FrameRelayDevicesShareThePortWordOnTheFirstFourPhys)
{
    port_.tq_mode = 64;
    // The upper half is ignored: 0x10004 counts as PHY 4 and gets 0, 0x10002 counts as PHY 2 and
    // gets 0x20. The port's mode, preset to 64, takes no part and stays.
    for (ZV_U32 phy : {0u, 3u, 4u, 0x10004u, 0x10002u}) {
        ZVI_hdlc_device_record device{};
        device.tq_word = 0xEEEE;
        ASSERT_EQ(ZVI_HwPosTqModeSet(&port_, &device.head, phy, 0x20009), ZV_OK);
        EXPECT_EQ(device.tq_word, (phy & 0xFFFF) < 4 ? 0x20u : 0u) << phy;
    }
    EXPECT_EQ(port_.tq_mode, 64);
}

/* ---- interworking --------------------------------------------------------------------------- */

class IwHooksTest : public VariantTest {
protected:
    void TearDown() override
    {
        // The slot is emptied before the record is freed, so the base tear-down cannot reach freed
        // memory through the registry.
        if (iw_) {
            zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
            std::free(iw_);
        }
        VariantTest::TearDown();
    }
    // Installs a zeroed record which the fixture owns until TearDown. Call it once per test, since
    // iw_ can hold and release a single record.
    ZVI_iw_global_record &iw_global()
    {
        iw_ = static_cast<ZVI_iw_global_record *>(std::calloc(1, sizeof(ZVI_iw_global_record)));
        EXPECT_EQ(zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, iw_), ZV_OK);
        return *iw_;
    }
    ZVI_iw_global_record *iw_ = nullptr;
};

TEST_F(IwHooksTest, PortExtensionTable)
{
    EXPECT_EQ(ZVI_IwPortExtTableAllocate(0, 4), ZV_STATUS_OF(ZV_ERR_IW_GLOBAL_UNDEFINED));

    ZVI_iw_global_record &iw = iw_global();
    /* Leave dirt where the table will be laid out. */
    const ZV_U32 vbank = vbank_of(ZVI_IW_PORT_EXT_VBUS);
    // A table for 5 ports is 5 x 64 = 320 bytes, or 80 words. Filling such a block with ones and
    // freeing it lets the hook's allocation land on it again, as the check against dirty confirms;
    // zeros found there later are the hook's work.
    const ZV_U32 dirty = ZVI_memalloc(vbank, 5 * 64, 64);
    ASSERT_NE(dirty, 0u);
    for (ZV_U32 i = 0; i < 5 * 16; ++i)
        chip.set_mem32(bus_of(ZVI_IW_PORT_EXT_VBUS), dirty + 4 * i, 0xFFFFFFFF);
    ASSERT_EQ(ZVI_free(vbank, dirty), ZV_OK);

    ASSERT_EQ(ZVI_IwPortExtTableAllocate(0, 5), ZV_OK);
    const ZV_U32 bus = static_cast<ZV_U32>(iw.iw_bases[ZVI_IW_BASE_IW_PORT_EXT]);
    EXPECT_EQ(bus, dirty);
    EXPECT_EQ(bus % 64, 0u);
    // The following base is the same table with the virtual bus's memory offset added, so the two
    // belong together.
    EXPECT_EQ(iw.iw_bases[ZVI_IW_BASE_IW_PORT_EXT + 1],
              bus + ZVI_MemoryOffsetOfVirtualBus(map(), ZVI_IW_PORT_EXT_VBUS));
    for (ZV_U32 i = 0; i < 5 * 16; ++i)
        EXPECT_EQ(chip_word(ZVI_IW_PORT_EXT_VBUS, bus + 4 * i), 0u) << i;

    fail_vbus(ZVI_IW_PORT_EXT_VBUS, 0);
    EXPECT_EQ(ZVI_IwPortExtTableAllocate(0, 5), ZV_STATUS_OF(ZV_ERR_IW_PORT_EXT_ALLOCATION));
    EXPECT_EQ(iw.iw_bases[ZVI_IW_BASE_IW_PORT_EXT], bus);
}

TEST_F(IwHooksTest, GlobalStatisticsEntryOfAPort)
{
    /* The entry is the hardware id of the port's receive serial: UPI port p
       serial 2p, TDM port p serial 2(p + 18), Ethernet port p serial 2p - 32,
       the host port the serial 76 + its transmit TGU. The serial arbiter
       gives the ids (a chosen profile per serial here); the TDM serials'
       fixed ids, serial + 52 (96-126), lie past the table's 96 entries. */
    constexpr ZV_U32 kNone = 0xFFFFFFFFu;
    ZV_U32 id = 0;
    // Port 5 has serial 2 x 23 = 46 and the fixed id 98, so nothing is looked up and the call
    // succeeds without an entry. Port 0 below does need the lookup.
    EXPECT_EQ(ZVI_HwDeviceIwGlobalStatisticsOffset(5, 0, &id), ZV_OK) << "no serial-arbiter record needed";
    EXPECT_EQ(id, kNone);
    id = 0;
    EXPECT_TRUE(ZV_ERROR_P(ZVI_HwDeviceIwGlobalStatisticsOffset(0, 0, &id))) << "no serial-arbiter record";
    EXPECT_EQ(id, kNone);

    /* A serial arbiter's record with no profile but those given here. */
    auto record = std::make_unique<ZVI_sa_registry>();
    ZVI_sa_registry &sa = *record;
    // 255 marks a serial without an id; the zeros of a new record would pass for id 0.
    for (ZV_U32 &p : sa.serial_profile)
        p = 255;
    ASSERT_EQ(zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, record.get()), ZV_OK);
    // Declared after record, so it is destroyed first: the slot is emptied before the record is
    // freed, even when an ASSERT leaves the test early.
    struct Uninstall {
        ~Uninstall() { (void)zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, nullptr); }
    } uninstall;
    sa.serial_profile[0] = 5;       /* UPI port 0 */
    sa.serial_profile[6] = 33;      /* UPI port 3 */
    sa.serial_profile[8] = 17;      /* Ethernet port 20 */
    sa.serial_profile[42] = 95;     /* Ethernet port 37: the table's last entry */
    sa.serial_profile[76 + 3] = 40; /* the TGU of the host port's transmit task */
    sa.serial_profile[1] = 60;      /* a transmit serial: no port's entry */

    struct Case {
        ZV_U32 port;
        ZV_status status;
        ZV_U32 id;
    };
    // ZV_OK with kNone means a valid port without an entry, which is not an error. Port 4 has
    // serial 2 x 22 = 44 and id 96, the first past the table. Port 20 has serial 40 - 32 = 8, and
    // port 37 has serial 74 - 32 = 42.
    const Case before_iw[] = {
        {0, ZV_OK, 5},
        {3, ZV_OK, 33},
        {20, ZV_OK, 17},
        {37, ZV_OK, 95},
        {1, ZV_STATUS_OF(ZV_ERR_INVALID_SERIAL_INDEX), kNone}, /* serial 2 has no id yet */
        {21, ZV_STATUS_OF(ZV_ERR_INVALID_SERIAL_INDEX), kNone},
        {4, ZV_OK, kNone}, /* serial 44: id 96 */
        {5, ZV_OK, kNone},
        {19, ZV_OK, kNone}, /* serial 74: id 126 */
        {38, ZV_STATUS_OF(ZV_ERR_IW_GLOBAL_UNDEFINED), kNone},
        {39, ZV_STATUS_OF(ZV_ERR_PORT), kNone},
        {0xFFFFFFFF, ZV_STATUS_OF(ZV_ERR_PORT), kNone},
    };
    for (const Case &c : before_iw) {
        id = 0;
        EXPECT_EQ(ZVI_HwDeviceIwGlobalStatisticsOffset(c.port, 0, &id), c.status) << c.port;
        EXPECT_EQ(id, c.id) << c.port;
    }

    ZVI_iw_global_record &iw = iw_global();
    // TGU 3 leads to serial 79 and its profile 40. TGU 4 leads to serial 80, still at 255, and id
    // must then go from 40 back to kNone.
    iw.iw_tx_channels.tgu = 3;
    id = 0;
    EXPECT_EQ(ZVI_HwDeviceIwGlobalStatisticsOffset(38, 0, &id), ZV_OK);
    EXPECT_EQ(id, 40u);
    iw.iw_tx_channels.tgu = 4; /* a TGU without a profile */
    EXPECT_EQ(ZVI_HwDeviceIwGlobalStatisticsOffset(38, 0, &id), ZV_STATUS_OF(ZV_ERR_INVALID_SERIAL_INDEX));
    EXPECT_EQ(id, kNone);
}

/* ---- device interface numbers ------------------------------------------------------------------ */

TEST_F(VariantTest, DeviceInterfaceNumbers)
{
    ZVI_device_record device{};
    device.interface_number = 7;
    // The low bits of a handle are the index of this entry; 0x40000 is the lowest chip bit, so the
    // same index under 0x10A40000 asks chip 1.
    ZVI_registry_resource_entry *entry = ZVI_RegistryResourceEntryGet(0, 1307);
    entry->object = &device;
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(0x10A00000u | 1307), 7u);
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(0x10A00000u | 1308), 0u); /* empty entry */
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(0x10A40000u | 1307), 0u); /* chip 1: none */

    /* Multi-class class devices: block index / 256 + 4 (port 21: block 5), slot index % 256. */
    const ZV_handle class_device = 0x63C00000u | (1 * 256 + 9); /* class 24, subtype 60 */
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(class_device), 0u);     /* no multi-class table */
    auto *table = static_cast<ZVI_enet_multi_class *>(std::calloc(1, sizeof(ZVI_enet_multi_class)));
    ZVI_device_record class_record{};
    class_record.interface_number = 12;
    table->block[5].device[9] = &class_record;
    ASSERT_EQ(zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, table), ZV_OK);
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(class_device), 12u);
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(class_device + 1), 0u);
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(0x63D00000u | (1 * 256 + 9)), 12u); /* subtype 61 */
    // Block 40 + 4 = 44 has to be turned down before the table is indexed.
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(0x63C00000u | (40 * 256)), 0u);     /* beyond the table */
    /* Another class-24 subtype goes through the device table. */
    EXPECT_EQ(ZVI_DeviceInterfaceNumGet(0x60A00000u | 1307), 7u);

    // The slot is emptied before the table is freed. The entry is cleared too, because device is a
    // local of this test and the base tear-down runs after it is gone.
    zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, nullptr);
    std::free(table);
    entry->object = nullptr;
}

} // namespace
