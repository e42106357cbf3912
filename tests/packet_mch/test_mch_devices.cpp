// Multichannel HDLC and Frame Relay devices on a stand-in transparent
// parent: create, the parent's TSAT words, slot rules, enable and disable
// with the TMR use counts and the firmware's release, modify and delete.
#include <gtest/gtest.h>

#include "core/scheduler/zvi_tpt.h"
#include "mch_fixture.h"
#include "support/error_capture.h"

namespace {

constexpr ZV_status dev_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

class MchDevices : public MchTest {
protected:
    void SetUp() override
    {
        MchTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(0u, global().tx_area) << "the multichannel commit ran inside the system commit";
    }
    ZV_handle create(ZV_U32 type, void *config) { return ZV_DeviceCreate(parent_handle(), 0, type, config); }
    static ZV_handle handle(ZV_U32 type, ZV_U32 tsat) { return 0x60000000u | type << 20 | (2205 + tsat); }
    bool entry_empty(ZV_U32 tsat) { return zvi::ChipContext::of(0).entry(2205 + tsat).object == nullptr; }
    zsim::Tdi &tdi() { return chip.block<zsim::Tdi>(); }
    /* TSAT index t's words as the tests compare them: transmit word 4, receive word 8. */
    std::pair<ZV_U32, ZV_U32> words(ZV_U32 t) { return {tsat_word(true, t, 4), tsat_word(false, t, 8)}; }
};

TEST_F(MchDevices, CreateHdlc)
{
    ZV_device_mc_hdlc c = hdlc({1, 2});
    const ZV_handle h = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), h) << std::hex << h;
    EXPECT_EQ(0x60A0089Du, h);
    ZVI_mch_device *d = device(h);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0x6u, d->mask);
    EXPECT_EQ(0u, d->s.head.phy) << "line base 0 + TSAT 0";
    EXPECT_EQ(0x1090089Du, d->s.head.handle);
    EXPECT_EQ(1536u, d->s.tx_max_sdu) << "the parent's";
    EXPECT_EQ(1u, d->n_nodes);
    EXPECT_EQ(h, ZVI_MchDeviceHandleCreate(0, 2205, 1));
    EXPECT_EQ(parent_handle(), ZVI_MchDeviceHandleCreate(0, 2205, 0));
    const ZVI_mch_global &g = global();
    for (ZV_U32 k = 0; k < 4; k++)
        EXPECT_EQ(0x80000000u, zvl_be_load32(g.tx_area + 64 * k)) << "transmit entry " << k << " free";
    EXPECT_EQ(0u, parent.pool & 1) << "TSAT 0 taken";
}

/* The parent's TSAT words by kind, slots, frame bit, operation mode and TSAT bit. */
TEST_F(MchDevices, TsatWords)
{
    struct Case {
        const char *what;
        ZV_U32 type;
        std::vector<ZV_U32> slots;
        ZV_U8 frame_bit, opmode, tsat_bit;
        ZV_U32 tx, rx, mask;
    } const cases[] = {
        {"hdlc", ZVI_DEV_MC_HDLC, {1, 2}, 0, 0, 0, 0x00000020u, 0, 0x6},
        {"frame relay", ZVI_DEV_MC_FR, {1, 2}, 0, 0, 0, 0x01000020u, 0x8, 0x6},
        {"whole line", ZVI_DEV_MC_HDLC, run(0, 32), 0, 0, 0, 0xC0000020u, 0xC000, 0xFFFFFFFFu},
        {"one slot, frame bit 1", ZVI_DEV_MC_HDLC, {5}, 1, 0, 0, 0x14000020u, 0x1000, 0x20},
        {"two slots, frame bit 1", ZVI_DEV_MC_HDLC, {5, 6}, 1, 0, 0, 0x10000020u, 0x1000, 0x60},
        {"operation mode, TSAT bit", ZVI_DEV_MC_HDLC, {1, 2}, 0, 1, 1, 0x28000000u, 0x40, 0x6},
    };
    for (const Case &k : cases) {
        set_tsat_word(true, 0, 4, 0), set_tsat_word(false, 0, 8, 0);
        ZV_device_mc_hdlc h{};
        ZV_device_mc_fr f = fr({});
        h.n_slots = f.n_slots = static_cast<ZV_U32>(k.slots.size());
        h.slots = f.slots = k.slots.data();
        h.frame_bit = f.frame_bit = k.frame_bit;
        h.opmode = f.opmode = k.opmode;
        h.tsat_bit = f.tsat_bit = k.tsat_bit;
        const ZV_handle d = k.type == ZVI_DEV_MC_FR ? create(k.type, &f) : create(k.type, &h);
        ASSERT_EQ(handle(k.type, 0), d) << k.what << std::hex << " " << d;
        EXPECT_EQ(k.tx, words(0).first) << k.what;
        EXPECT_EQ(k.rx, words(0).second) << k.what;
        EXPECT_EQ(k.mask, device(d)->mask) << k.what;
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d)) << k.what;
        EXPECT_TRUE(entry_empty(0)) << k.what;
    }
}

TEST_F(MchDevices, SlotRules)
{
    ErrorCapture errors;
    /* 32-slot parent: more than 32 slot numbers, or a number of 32 or more */
    std::vector<ZV_U32> many = run(0, 33);
    ZV_device_mc_hdlc c = hdlc({});
    c.slots = many.data(), c.n_slots = 33;
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_ALLOCATION), create(ZVI_DEV_MC_HDLC, &c));
    c = hdlc({3, 32});
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_ALLOCATION), create(ZVI_DEV_MC_HDLC, &c));
    /* 24-slot parent: 24 slots take the whole line, 25 are too many */
    parent.view.mode = ZVI_MCH_PARENT_24_SLOTS;
    std::vector<ZV_U32> line = run(0, 24), over = run(0, 25);
    c.slots = over.data(), c.n_slots = 25;
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_ALLOCATION), create(ZVI_DEV_MC_HDLC, &c));
    c.slots = line.data(), c.n_slots = 24;
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), d);
    EXPECT_EQ(0xFFFFFF00u, device(d)->mask);
    EXPECT_EQ(kNodes, device(d)->n_nodes) << "every node of the parent";
    EXPECT_EQ(0xC0000020u, words(0).first);
    EXPECT_EQ(~ZV_U64{1}, parent.pool) << "the refused creates gave their index back";
}

TEST_F(MchDevices, SlotConflictsByFrameBit)
{
    ErrorCapture errors;
    ZV_device_mc_hdlc a = hdlc({1, 2}), b = hdlc({2, 3});
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), create(ZVI_DEV_MC_HDLC, &a));
    const auto before = words(1);
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_CONFLICT), create(ZVI_DEV_MC_HDLC, &b));
    EXPECT_TRUE(entry_empty(1));
    EXPECT_EQ(before, words(1));
    EXPECT_EQ(~ZV_U64{1}, parent.pool);
    b.frame_bit = 1;
    EXPECT_EQ(handle(ZVI_DEV_MC_HDLC, 1), create(ZVI_DEV_MC_HDLC, &b)) << "the other frame bit shares the slot";
}

TEST_F(MchDevices, RefusedCreates)
{
    ErrorCapture errors;
    ZV_device_mc_hdlc c = hdlc({1});
    struct Case {
        const char *what;
        ZV_status expect;
        std::function<void()> arrange;
    } const cases[] = {
        {"unframed port", dev_err(ZV_ERR_MCH_TDM_FRAMEMODE_NOT_FRAMED), [&] { port().ttm_copy = 1; }},
        {"frame bit", dev_err(ZV_ERR_MCH_FRAME_INVALID), [&] { c.frame_bit = 2; }},
        {"operation mode", dev_err(ZV_ERR_MCH_OPMODE_INVALID), [&] { c.opmode = 2; }},
        {"no TSAT index left", dev_err(ZV_ERR_NO_FREE_CHANNEL), [&] { parent.pool = 0; }},
        {"transmit mode", dev_err(ZV_ERR_CONFIG), [&] { c.tx_mode = 2; }},
    };
    for (const Case &k : cases) {
        c = hdlc({1});
        port().ttm_copy = 0;
        parent.pool = ~ZV_U64{0};
        set_tsat_word(true, 0, 4, 0x40), set_tsat_word(false, 0, 8, 0x78000000u);
        k.arrange();
        EXPECT_EQ(k.expect, create(ZVI_DEV_MC_HDLC, &c)) << k.what;
        EXPECT_TRUE(entry_empty(0)) << k.what;
        EXPECT_EQ(0x40u, words(0).first) << k.what << ": the transmit TSAT word as it was";
        EXPECT_EQ(0x78000000u, words(0).second) << k.what;
    }
    EXPECT_EQ(dev_err(ZV_ERR_HANDLE), ZV_DeviceCreate(zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, 1300), 0,
                                                      ZVI_DEV_MC_HDLC, &c))
        << "a device that is no transparent multichannel device";
    /* after the refusals the index is free and a create on it succeeds */
    c = hdlc({1});
    parent.pool = ~ZV_U64{0};
    port().ttm_copy = 0;
    EXPECT_EQ(handle(ZVI_DEV_MC_HDLC, 0), create(ZVI_DEV_MC_HDLC, &c));
    EXPECT_EQ(0x60u, words(0).first) << "0x40 kept, the device's bit 5 added";
}

TEST_F(MchDevices, FrameRelayLookups)
{
    ErrorCapture errors;
    struct Case {
        const char *what;
        ZV_status expect;
        std::function<void(ZV_device_mc_fr &)> arrange;
    } const cases[] = {
        {"channel operation mode", dev_err(ZV_ERR_FRCH_OPMODE_INVALID), [](ZV_device_mc_fr &c) { c.ch_opmode = 1; }},
        {"header type", dev_err(ZV_ERR_FRCH_HEADER_TYPE_INVALID), [](ZV_device_mc_fr &c) { c.header_type = 2; }},
        {"no DLCIs", dev_err(ZV_ERR_FR_N_DLCI_INVALID), [](ZV_device_mc_fr &c) { c.n_dlci = 0; }},
        {"more DLCIs than the area", dev_err(ZV_ERR_FR_N_DLCI_INVALID), [](ZV_device_mc_fr &c) { c.n_dlci = 17; }},
        {"lookup mode", dev_err(ZV_ERR_BAD_LOOKUP_MODE), [](ZV_device_mc_fr &c) { c.lookup_mode = 3; }},
        {"receive SDU", dev_err(ZV_ERR_FR_MAX_SDU_TOO_LARGE), [](ZV_device_mc_fr &c) { c.rx_max_sdu = 16321; }},
        {"receive queue", dev_err(ZV_ERR_FR_RX_QUEUE), [](ZV_device_mc_fr &c) { c.rx_queue = 0; }},
    };
    for (const Case &k : cases) {
        ZV_device_mc_fr c = fr({1});
        k.arrange(c);
        EXPECT_EQ(k.expect, create(ZVI_DEV_MC_FR, &c)) << k.what;
        EXPECT_TRUE(entry_empty(0)) << k.what;
    }
    parent.view.table_forbidden = 1;
    ZV_device_mc_fr c = fr({1});
    EXPECT_EQ(dev_err(ZV_ERR_FR_RANGE_LOOKUP_NOT_ALLOWED), create(ZVI_DEV_MC_FR, &c));
    parent.view.table_forbidden = 0;

    /* TSAT 1's area of the parent's DLCI tables, cleared */
    ZV_device_mc_fr first = fr({1}), second = fr({2});
    ASSERT_EQ(handle(ZVI_DEV_MC_FR, 0), create(ZVI_DEV_MC_FR, &first));
    zvl_be_store16(parent.view.dlci_host + 2 * kDlcis, 0x1234);
    const ZV_handle d = create(ZVI_DEV_MC_FR, &second);
    ASSERT_EQ(handle(ZVI_DEV_MC_FR, 1), d);
    EXPECT_EQ(parent.view.dlci_bus + 2 * kDlcis, device(d)->s.lookup_bus);
    EXPECT_EQ(0u, zvl_be_load16(parent.view.dlci_host + 2 * kDlcis));
    EXPECT_EQ(16u, device(d)->s.lookup_base);
}

/* Two devices on one TMR entry (different frame bits): the entry is written
   by the first enable and by the last disable only. */
TEST_F(MchDevices, SharedTmrEntry)
{
    zsim::MchFirmware fw(chip);
    parent.view.cas = 1;
    ZV_device_mc_hdlc a = hdlc({1, 2}), b = hdlc({3}, 1);
    const ZV_handle da = create(ZVI_DEV_MC_HDLC, &a), db = create(ZVI_DEV_MC_HDLC, &b);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), da);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 1), db);
    const size_t writes = tdi().tmr_writes(0).size();
    port().tmr[0].protocol = ZVI_TDI_PROTO_FREE;
    port().tmr[0].flags = 0;
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(da, 1));
    EXPECT_EQ(writes + 1, tdi().tmr_writes(0).size());
    EXPECT_EQ(ZVI_TDI_PROTO_TRANS, port().tmr[0].protocol);
    EXPECT_EQ(0x1Eu, port().tmr[0].flags) << "CAS: ten2, sel2, ten1, sel1";
    EXPECT_EQ(0x6u, tsat_word(true, 0, 0));
    port().tmr[0].protocol = ZVI_TDI_PROTO_FREE; /* a second write would show */
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(db, 1));
    EXPECT_EQ(writes + 1, tdi().tmr_writes(0).size());
    EXPECT_EQ(2u, parent.nodes[0].uses);
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(da, 1));
    EXPECT_EQ(1u, parent.nodes[0].uses);
    EXPECT_EQ(writes + 1, tdi().tmr_writes(0).size());
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, port().tmr[0].protocol) << "left in place";
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(db, 1));
    EXPECT_EQ(0u, parent.nodes[0].uses);
    EXPECT_EQ(writes + 2, tdi().tmr_writes(0).size());
    EXPECT_EQ(ZVI_TDI_PROTO_TRANS, port().tmr[0].protocol);
    EXPECT_EQ(0x14u, port().tmr[0].flags) << "ten2 and ten1 cleared";
    EXPECT_EQ(2u, fw.releases());
}

TEST_F(MchDevices, ReceiveEnableNeedsItsChannel)
{
    ErrorCapture errors;
    ZV_device_mc_hdlc c = hdlc({1});
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), d);
    EXPECT_EQ(dev_err(ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED), ZV_DeviceEnable(d, 2));
    EXPECT_EQ(0u, parent.nodes[0].uses) << "nothing enabled";
    device(d)->s.rx_channel = 0x04000000u; /* a receive channel, as its create leaves it */
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 0));
    EXPECT_EQ(0x2u, tsat_word(false, 0, 0));
}

/* The firmware lets go of the entry (now, after some polls, never). */
TEST_F(MchDevices, DisableWaitsForTheFirmware)
{
    ErrorCapture errors;
    zsim::MchFirmware fw(chip);
    ZV_device_mc_hdlc c = hdlc({1});
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 1));
    fw.release().never();
    EXPECT_EQ(dev_err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_DeviceDisable(d, 1));
    EXPECT_EQ(1u, parent.nodes[0].uses) << "the use counts stay";
    /* the entry released after 3 polls; a transmit entry the firmware still
       holds is freed with it */
    set_tsat_word(true, 0, 8, 0);
    const ZVI_mch_global &g = global();
    zvl_be_store32(g.tx_area + 64, 0);
    fw.tx_entries(parent.view.mem_bus, parent.view.tx_tsat + 8, g.tx_area_bus + 64, 1);
    fw.release().answer_after(3);
    EXPECT_EQ(ZV_OK, ZV_DeviceDisable(d, 1));
    EXPECT_EQ(0u, parent.nodes[0].uses);
    EXPECT_EQ(0u, tsat_word(true, 0, 8) & 0x87);
    EXPECT_EQ(0x80000000u, zvl_be_load32(g.tx_area + 64));
}

TEST_F(MchDevices, Modify)
{
    ErrorCapture errors;
    zsim::MchFirmware fw(chip);
    ZV_device_mc_hdlc c = hdlc({5}, 1);
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(0x14000020u, words(0).first);
    c = hdlc({5, 6}, 1);
    c.opmode = 1, c.tsat_bit = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(d, ZV_MCH_MODIFY_SLOTS | ZV_MCH_MODIFY_OPMODE | ZV_MCH_MODIFY_TSAT_BIT, &c));
    EXPECT_EQ(0x38000000u, words(0).first) << "two slots: bit 26 off; mode bit 27, TSAT bit 29, bit 5 off";
    EXPECT_EQ(0x1040u, words(0).second);
    EXPECT_EQ(0x60u, device(d)->mask);
    c = hdlc({5, 40}, 1);
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_ALLOCATION), ZV_DeviceModify(d, ZV_MCH_MODIFY_SLOTS, &c));
    c.opmode = 2;
    EXPECT_EQ(dev_err(ZV_ERR_MCH_OPMODE_INVALID), ZV_DeviceModify(d, ZV_MCH_MODIFY_OPMODE, &c));
    c = hdlc({5}, 1);
    c.rx_value[1] = 77;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(d, ZV_MCH_HDLC_MODIFY_RX_VALUE2, &c));
    EXPECT_EQ(77u, device(d)->s.rx_value[1]);
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 1));
    EXPECT_EQ(dev_err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceModify(d, ZV_MCH_MODIFY_OPMODE, &c));

    ZV_device_mc_fr f = fr({9});
    const ZV_handle h = create(ZVI_DEV_MC_FR, &f);
    ASSERT_EQ(handle(ZVI_DEV_MC_FR, 1), h);
    device(h)->s.head.tx_channels = 1; /* a transmit channel */
    EXPECT_EQ(dev_err(ZV_ERR_DEV_MOD_TX_CHANNELS_NOT_DELETED), ZV_DeviceModify(h, ZV_MCH_FR_MODIFY_TQ_TYPES, &f));
    device(h)->s.head.tx_channels = 0;
    f.lookup_mode = ZVI_FR_LOOKUP_SINGLE;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_MCH_FR_MODIFY_LOOKUP_MODE, &f));
    EXPECT_EQ(dev_err(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED), ZV_DeviceModify(h, ZV_MCH_FR_MODIFY_FIRST_DLCI, &f));
    f.crc_type = 2;
    EXPECT_EQ(dev_err(ZV_ERR_FR_CRCTYPE), ZV_DeviceModify(h, ZV_MCH_FR_MODIFY_CRC_TYPE, &f));
}

TEST_F(MchDevices, DeleteWords)
{
    ErrorCapture errors;
    struct Case {
        const char *what;
        std::vector<ZV_U32> slots;
        ZV_U32 parent_tx;
        ZV_U32 tx4, rx8;
    } const cases[] = {
        {"whole line, two transmit channels", run(0, 32), 8, 64, 0x78002800u},
        {"whole line, one transmit channel", run(0, 32), 1, 0xC0000040u, 0x7800C000u},
        {"some slots", {1, 2}, 8, 64, 0x78000000u},
    };
    for (const Case &k : cases) {
        parent.view.tx_channels = k.parent_tx;
        set_tsat_word(true, 0, 4, 0), set_tsat_word(false, 0, 8, 0);
        ZV_device_mc_hdlc c{};
        c.n_slots = static_cast<ZV_U32>(k.slots.size()), c.slots = k.slots.data();
        const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
        ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), d) << k.what;
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d)) << k.what;
        EXPECT_EQ(k.tx4, words(0).first) << k.what;
        EXPECT_EQ(k.rx8, words(0).second) << k.what;
        EXPECT_TRUE(entry_empty(0)) << k.what;
        EXPECT_EQ(~ZV_U64{0}, parent.pool) << k.what;
    }
    /* the index cannot be given back: the error, and the device stays */
    parent.view.tx_channels = 8;
    ZV_device_mc_hdlc c = hdlc({1});
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    parent.free_answer = dev_err(ZV_ERR_ZDRV);
    EXPECT_EQ(dev_err(ZV_ERR_ZDRV), ZV_DeviceDelete(d));
    EXPECT_FALSE(entry_empty(0));
    parent.free_answer = ZV_OK;
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(d));
}

/* The device's channels are the HDLC channels of the packet layer. */
TEST_F(MchDevices, HdlcReceiveChannel)
{
    ZV_device_mc_hdlc c = hdlc({1});
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), d);
    ZV_ch_hdlc cfg = hdlc_cfg();
    const ZV_handle ch = ZV_ChannelCreate(9, d, host_, 0, ZVI_CH_HDLC, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(ch, device(d)->s.rx_channel);
    EXPECT_EQ(ZV_OK, ZV_DeviceEnable(d, 0));
    EXPECT_EQ(0x2u, tsat_word(false, 0, 0));
}

} // namespace
