// Multichannel HDLC and Frame Relay devices on a real transparent
// multichannel parent: create, the parent's TSAT words, slot rules, enable and disable
// with the TMR use counts and the firmware's release, modify and delete.
#include <gtest/gtest.h>

#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_port_group.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "mch_fixture.h"
#include "support/error_capture.h"
#include "zdrv_device.h"
#include "zvl_access.h"

namespace {

// Drives the public device calls (create, enable, disable, modify, delete, statistics) on children
// of one multichannel parent and compares what they leave in chip memory and in the driver's
// records. The fixture supplies the parent; each test creates devices on it, then reads the TSAT
// words, the slot map, the use counts and the registry entry at 2205 plus the TSAT index. Create
// adds bits to words that already hold some, so tests either clear or seed the words first or save
// them for comparison. Tests that disable a device also need the simulated firmware, which must
// release the entry before the disable can succeed.
constexpr ZV_status dev_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

// Adds handle arithmetic and word access to the shared parent setup. The helpers rest on one rule:
// a device at TSAT index t is registered as entry 2205 + t, and its handle carries the same number
// in the low bits.
class MchDevices : public MchTest {
protected:
    void SetUp() override
    {
        MchTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check global() would be used after a failed setup.
        if (HasFatalFailure())
            return;
        // Several tests read and write transmit entries at offsets from tx_area, so a zero base
        // has to stop the test here.
        ASSERT_NE(0u, global().tx_area) << "the multichannel commit ran inside the system commit";
    }
    ZV_handle create(ZV_U32 type, void *config) { return ZV_DeviceCreate(parent_handle(), 0, type, config); }
    // For TSAT 0 and HDLC this gives 0x60000000 | 0xA00000 | 0x89D = 0x60A0089D, 0x89D being 2205.
    // The type is part of the handle, so the same index gives a different handle for a Frame Relay
    // device.
    static ZV_handle handle(ZV_U32 type, ZV_U32 tsat) { return 0x60000000u | type << 20 | (2205 + tsat); }
    // A null object pointer is the sign that the index is unregistered, which is how tests tell
    // that a refused create or a delete left nothing behind.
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
    // Slot s is bit 31 - s, so slots 1 and 2 give 0x40000000 | 0x20000000.
    EXPECT_EQ(0x60000000u, d->mask) << "slot 0 is the top bit of the parent's slot map";
    EXPECT_EQ(0u, d->s.head.phy) << "line base 0 + TSAT 0";
    EXPECT_EQ(0x1090089Du, d->s.head.handle);
    EXPECT_EQ(view().max_sdu, d->s.tx_max_sdu) << "the parent's";
    EXPECT_EQ(1536u, d->s.tx_max_sdu);
    // One node covers four slots, 0-3 for the first, so slots 1 and 2 need just one.
    EXPECT_EQ(1u, d->n_nodes);
    // With the last argument 1 the device's own handle comes back for the entry; with 0, in the
    // next check, it is the parent's.
    EXPECT_EQ(h, ZVI_MchDeviceHandleCreate(0, 2205, 1));
    EXPECT_EQ(parent_handle(), ZVI_MchDeviceHandleCreate(0, 2205, 0));
    const ZVI_mch_global &g = global();
    // Entries are 64 bytes apart and big-endian, and bit 31 of the first word marks a free one.
    // DisableWaitsForTheFirmware clears that bit to make an entry look busy.
    for (ZV_U32 k = 0; k < 4; k++)
        EXPECT_EQ(0x80000000u, zvl_be_load32(g.tx_area + 64 * k)) << "transmit entry " << k << " free";
    EXPECT_EQ(1u, taken()) << "TSAT 0 taken";
}

/* The parent's TSAT words by kind, slots, frame bit, operation mode and TSAT bit. */
TEST_F(MchDevices, TsatWords)
{
    struct Case {
        const char *what;
        ZV_U32 type;
        std::vector<ZV_U32> slots;
        ZV_U8 frame_bit, opmode, tsat_bit;
        // The words are sums of independent bits. For slot 5 with frame bit 1, tx is 0x10000000
        // for the frame bit, 0x04000000 for a single slot and 0x20 for operation mode 0, together
        // 0x14000020. Two slots drop the 0x04000000. Frame Relay adds 0x01000000 to tx and 0x8 to
        // rx, and a whole line adds 0xC0000000 and 0xC000.
        ZV_U32 tx, rx, mask;
    } const cases[] = {
        {"hdlc", ZVI_DEV_MC_HDLC, {1, 2}, 0, 0, 0, 0x00000020u, 0, 0x60000000u},
        {"frame relay", ZVI_DEV_MC_FR, {1, 2}, 0, 0, 0, 0x01000020u, 0x8, 0x60000000u},
        {"whole line", ZVI_DEV_MC_HDLC, run(0, 32), 0, 0, 0, 0xC0000020u, 0xC000, 0xFFFFFFFFu},
        {"one slot, frame bit 1", ZVI_DEV_MC_HDLC, {5}, 1, 0, 0, 0x14000020u, 0x1000, 0x04000000u},
        {"two slots, frame bit 1", ZVI_DEV_MC_HDLC, {5, 6}, 1, 0, 0, 0x10000020u, 0x1000, 0x06000000u},
        {"operation mode, TSAT bit", ZVI_DEV_MC_HDLC, {1, 2}, 0, 1, 1, 0x28000000u, 0x40, 0x60000000u},
    };
    for (const Case &k : cases) {
        const ZV_U32 t = first_tsat(k.frame_bit); /* each frame bit has its own pool */
        // Both the parent's commit and a previous delete leave bits here and create keeps them, so
        // the words are zeroed on each pass to compare the device's own bits exactly.
        set_tsat_word(true, t, 4, 0), set_tsat_word(false, t, 8, 0);
        ZV_device_mc_hdlc h{};
        // Starts from the fixture's configuration rather than zeros, since a Frame Relay create
        // refuses zero DLCIs and a zero receive queue.
        ZV_device_mc_fr f = fr({});
        h.n_slots = f.n_slots = static_cast<ZV_U32>(k.slots.size());
        h.slots = f.slots = k.slots.data();
        h.frame_bit = f.frame_bit = k.frame_bit;
        h.opmode = f.opmode = k.opmode;
        h.tsat_bit = f.tsat_bit = k.tsat_bit;
        const ZV_handle d = k.type == ZVI_DEV_MC_FR ? create(k.type, &f) : create(k.type, &h);
        ASSERT_EQ(handle(k.type, t), d) << k.what << std::hex << " " << d;
        EXPECT_EQ(k.tx, words(t).first) << k.what;
        EXPECT_EQ(k.rx, words(t).second) << k.what;
        EXPECT_EQ(k.mask, device(d)->mask) << k.what;
        // The next case may want the same slots and the same index, so each device has to go
        // before the loop continues.
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d)) << k.what;
        EXPECT_TRUE(entry_empty(t)) << k.what;
        EXPECT_EQ(0u, taken()) << k.what;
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
    // Slot 3 is valid and 32 is one past the last, so a single bad number refuses the whole list.
    c = hdlc({3, 32});
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_ALLOCATION), create(ZVI_DEV_MC_HDLC, &c));
    /* 24-slot parent: 24 slots take the whole line, 25 are too many */
    parent().mode = ZVI_MCH_PARENT_24_SLOTS; /* the parent read as a 24-slot line */
    // The create rules depend on the mode, so the test first makes sure that the changed record is
    // what view() reports.
    ASSERT_EQ(ZVI_MCH_PARENT_24_SLOTS, view().mode);
    std::vector<ZV_U32> line = run(0, 24), over = run(0, 25);
    c.slots = over.data(), c.n_slots = 25;
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_ALLOCATION), create(ZVI_DEV_MC_HDLC, &c));
    c.slots = line.data(), c.n_slots = 24;
    const ZV_U32 committed = words(0).first; /* what the parent's commit left in the word */
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), d);
    // Slots 0-23 fill bits 31 down to 8; the low eight bits stay clear because the line has no
    // such slots.
    EXPECT_EQ(0xFFFFFF00u, device(d)->mask);
    EXPECT_EQ(nodes(), device(d)->n_nodes) << "every node of the parent";
    // Whole line is judged against the parent's slot count: 24 of 24 sets the same 0xC0000000 that
    // 32 of 32 does, added to what was already in the word.
    EXPECT_EQ(committed | 0xC0000020u, words(0).first);
    EXPECT_EQ(1u, taken()) << "the refused creates gave their index back";
}

TEST_F(MchDevices, SlotConflictsByFrameBit)
{
    ErrorCapture errors;
    // The masks are 0x60000000 and 0x30000000; they overlap in 0x20000000, slot 2.
    ZV_device_mc_hdlc a = hdlc({1, 2}), b = hdlc({2, 3});
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), create(ZVI_DEV_MC_HDLC, &a));
    // TSAT 1 is the index the second device would have received, so its words are saved to show
    // that the refusal did not touch them.
    const auto before = words(1);
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_CONFLICT), create(ZVI_DEV_MC_HDLC, &b));
    EXPECT_TRUE(entry_empty(1));
    EXPECT_EQ(before, words(1));
    EXPECT_EQ(1u, taken());
    // Nothing but the frame bit changes, so the slot map is kept apart for each frame bit and slot
    // 2 can be used once in each.
    b.frame_bit = 1;
    EXPECT_EQ(handle(ZVI_DEV_MC_HDLC, first_tsat(1)), create(ZVI_DEV_MC_HDLC, &b))
        << "the other frame bit shares the slot";
}

TEST_F(MchDevices, RefusedCreates)
{
    ErrorCapture errors;
    ZV_device_mc_hdlc c = hdlc({1});
    struct Case {
        const char *what;
        ZV_status expect;
        // The lambdas change c and the port through references, so their effects outlast the case;
        // the loop must undo them before it calls the next one.
        std::function<void()> arrange;
    } const cases[] = {
        {"unframed port", dev_err(ZV_ERR_MCH_TDM_FRAMEMODE_NOT_FRAMED), [&] { port().ttm_copy = 1; }},
        {"frame bit", dev_err(ZV_ERR_MCH_FRAME_INVALID), [&] { c.frame_bit = 2; }},
        {"operation mode", dev_err(ZV_ERR_MCH_OPMODE_INVALID), [&] { c.opmode = 2; }},
        {"no TSAT index left", dev_err(ZV_ERR_NO_FREE_CHANNEL), [&] { fill_pools(true); }},
        {"transmit mode", dev_err(ZV_ERR_CONFIG), [&] { c.tx_mode = 2; }},
    };
    for (const Case &k : cases) {
        c = hdlc({1});
        port().ttm_copy = 0;
        fill_pools(false);
        // Nonzero seeds make a stray clear or an added bit visible after a refusal. They are also
        // the values a device on part of the line leaves behind when deleted (see DeleteWords).
        set_tsat_word(true, 0, 4, 0x40), set_tsat_word(false, 0, 8, 0x78000000u);
        k.arrange();
        EXPECT_EQ(k.expect, create(ZVI_DEV_MC_HDLC, &c)) << k.what;
        EXPECT_TRUE(entry_empty(0)) << k.what;
        EXPECT_EQ(0x40u, words(0).first) << k.what << ": the transmit TSAT word as it was";
        EXPECT_EQ(0x78000000u, words(0).second) << k.what;
    }
    // c still holds the last case's transmit mode 2, so getting the handle error shows that the
    // parent is judged before that field.
    EXPECT_EQ(dev_err(ZV_ERR_HANDLE), ZV_DeviceCreate(zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, 1300), 0,
                                                      ZVI_DEV_MC_HDLC, &c))
        << "a device that is no transparent multichannel device";
    /* after the refusals the index is free and a create on it succeeds */
    c = hdlc({1});
    fill_pools(false);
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
        {"more DLCIs than the area", dev_err(ZV_ERR_FR_N_DLCI_INVALID),
         [this](ZV_device_mc_fr &c) { c.n_dlci = static_cast<ZV_U16>(view().dlci_entries + 1); }},
        {"lookup mode", dev_err(ZV_ERR_BAD_LOOKUP_MODE), [](ZV_device_mc_fr &c) { c.lookup_mode = 3; }},
        {"receive SDU", dev_err(ZV_ERR_FR_MAX_SDU_TOO_LARGE), [](ZV_device_mc_fr &c) { c.rx_max_sdu = 16321; }},
        {"receive queue", dev_err(ZV_ERR_FR_RX_QUEUE), [](ZV_device_mc_fr &c) { c.rx_queue = 0; }},
    };
    for (const Case &k : cases) {
        // A fresh valid configuration for each case, so the one field that arrange() spoils is
        // what decides the error.
        ZV_device_mc_fr c = fr({1});
        k.arrange(c);
        EXPECT_EQ(k.expect, create(ZVI_DEV_MC_FR, &c)) << k.what;
        EXPECT_TRUE(entry_empty(0)) << k.what;
    }
    /* a parent without DLCI table areas */
    const ZV_U32 areas = parent().dlci_bus;
    parent().dlci_bus = 0;
    ASSERT_EQ(1u, view().table_forbidden);
    ZV_device_mc_fr c = fr({1});
    EXPECT_EQ(dev_err(ZV_ERR_FR_RANGE_LOOKUP_NOT_ALLOWED), create(ZVI_DEV_MC_FR, &c));
    parent().dlci_bus = areas;

    /* TSAT 1's area of the parent's DLCI tables, cleared */
    ZV_device_mc_fr first = fr({1}), second = fr({2});
    const ZVI_mch_parent v = view();
    ASSERT_EQ(kDlcis, v.dlci_entries);
    ASSERT_NE(0u, v.dlci_bus);
    ASSERT_EQ(handle(ZVI_DEV_MC_FR, 0), create(ZVI_DEV_MC_FR, &first));
    // Entries are 16 bits wide and each TSAT has dlci_entries of them, so TSAT 1's area starts 2 *
    // dlci_entries bytes in. The marker must be written before the second create, or the zero read
    // afterwards would prove nothing.
    zvl_be_store16(v.dlci_host + 2 * v.dlci_entries, 0x1234);
    const ZV_handle d = create(ZVI_DEV_MC_FR, &second);
    ASSERT_EQ(handle(ZVI_DEV_MC_FR, 1), d);
    EXPECT_EQ(v.dlci_bus + 2 * v.dlci_entries, device(d)->s.lookup_bus);
    EXPECT_EQ(0u, zvl_be_load16(v.dlci_host + 2 * v.dlci_entries));
    EXPECT_EQ(16u, device(d)->s.lookup_base);
}

/* Two devices on one TMR entry (different frame bits): the entry is written
   by the first enable and by the last disable only. */
TEST_F(MchDevices, SharedTmrEntry)
{
    zsim::MchFirmware fw(chip);
    ASSERT_EQ(1u, view().cas) << "channel entries in multiframe 1";
    // Slots 1, 2 and 3 all belong to the node for slots 0-3, so both devices count on the same TMR
    // entry although their frame bits differ.
    ZV_device_mc_hdlc a = hdlc({1, 2}), b = hdlc({3}, 1);
    const ZV_handle da = create(ZVI_DEV_MC_HDLC, &a), db = create(ZVI_DEV_MC_HDLC, &b);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), da);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, first_tsat(1)), db);
    ZVI_tmr_info &n = node(0);
    ASSERT_EQ(0u, n.position) << "slots 0-3";
    ZVI_tmr_entry &tmr = port().tmr[n.tmr];
    // Writes made before this point are in the simulator's log too, so the checks below count from
    // this number.
    const size_t writes = tdi().tmr_writes(n.tmr).size();
    // The record is put in a state the enable does not produce, so the protocol and flags seen
    // afterwards must come from its write.
    tmr.protocol = ZVI_TDI_PROTO_FREE;
    tmr.flags = 0;
    // Direction 1 is transmit: the slot map 0x60000000 turns up in word 0 of the transmit TSAT.
    // Direction 0 does the same on the receive side.
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(da, 1));
    EXPECT_EQ(writes + 1, tdi().tmr_writes(n.tmr).size());
    EXPECT_EQ(ZVI_TDI_PROTO_TRANS, tmr.protocol);
    EXPECT_EQ(0x1Eu, tmr.flags) << "CAS: ten2, sel2, ten1, sel1";
    EXPECT_EQ(0x60000000u, tsat_word(true, 0, 0));
    tmr.protocol = ZVI_TDI_PROTO_FREE; /* a second write would show */
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(db, 1));
    EXPECT_EQ(writes + 1, tdi().tmr_writes(n.tmr).size());
    EXPECT_EQ(2u, n.uses);
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(da, 1));
    EXPECT_EQ(1u, n.uses);
    EXPECT_EQ(writes + 1, tdi().tmr_writes(n.tmr).size());
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, tmr.protocol) << "left in place";
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(db, 1));
    EXPECT_EQ(0u, n.uses);
    EXPECT_EQ(writes + 2, tdi().tmr_writes(n.tmr).size());
    EXPECT_EQ(ZVI_TDI_PROTO_TRANS, tmr.protocol);
    // 0x1E without 0x0A is 0x14. The last disable rewrites the entry with both ten bits off and
    // the sel bits kept, and sets the protocol to TRANS again.
    EXPECT_EQ(0x14u, tmr.flags) << "ten2 and ten1 cleared";
    // Each disable waits for its own release, including the first, which leaves the TMR entry
    // alone.
    EXPECT_EQ(2u, fw.releases());
}

TEST_F(MchDevices, ReceiveEnableNeedsItsChannel)
{
    ErrorCapture errors;
    ZV_device_mc_hdlc c = hdlc({1});
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), d);
    // Direction 2 includes receive, and the missing receive channel is found before any use count
    // is raised, so there is nothing to roll back.
    EXPECT_EQ(dev_err(ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED), ZV_DeviceEnable(d, 2));
    EXPECT_EQ(0u, node(0).uses) << "nothing enabled";
    // A nonzero handle in this field is enough for the enable to go ahead; HdlcReceiveChannel gets
    // the same result with a real channel.
    device(d)->s.rx_channel = 0x04000000u; /* a receive channel, as its create leaves it */
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 0));
    EXPECT_EQ(0x40000000u, tsat_word(false, 0, 0));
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
    // The use count has to survive the failure, because the device still counts as enabled and the
    // same disable is repeated below and must bring it from 1 to 0.
    EXPECT_EQ(dev_err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_DeviceDisable(d, 1));
    EXPECT_EQ(1u, node(0).uses) << "the use counts stay";
    /* the entry released after 3 polls; a transmit entry the firmware still
       holds is freed with it */
    set_tsat_word(true, 0, 8, 0);
    const ZVI_mch_global &g = global();
    // Bit 31 off makes entry 1 look in use. It is then handed to the simulated firmware, and the
    // retried disable has to set the bit again, giving 0x80000000.
    zvl_be_store32(g.tx_area + 64, 0);
    fw.tx_entries(view().mem_bus, view().tx_tsat + 8, g.tx_area_bus + 64, 1);
    fw.release().answer_after(3);
    EXPECT_EQ(ZV_OK, ZV_DeviceDisable(d, 1));
    EXPECT_EQ(0u, node(0).uses);
    EXPECT_EQ(0u, tsat_word(true, 0, 8) & 0x87);
    EXPECT_EQ(0x80000000u, zvl_be_load32(g.tx_area + 64));
}

TEST_F(MchDevices, Modify)
{
    ErrorCapture errors;
    zsim::MchFirmware fw(chip);
    ZV_device_mc_hdlc c = hdlc({5}, 1);
    const ZV_U32 t = first_tsat(1);
    const auto committed = words(t); /* what the parent's commit left in the words */
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, t), d);
    ASSERT_EQ(committed.first | 0x14000020u, words(t).first);
    c = hdlc({5, 6}, 1);
    c.opmode = 1, c.tsat_bit = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(d, ZV_MCH_MODIFY_SLOTS | ZV_MCH_MODIFY_OPMODE | ZV_MCH_MODIFY_TSAT_BIT, &c));
    // The frame bit gives 0x10000000, the mode 0x08000000 and the TSAT bit 0x20000000, together
    // 0x38000000. Bits that no longer apply are removed, while those left by the commit stay.
    EXPECT_EQ(committed.first | 0x38000000u, words(t).first)
        << "two slots: bit 26 off; mode bit 27, TSAT bit 29, bit 5 off";
    EXPECT_EQ(committed.second | 0x1040u, words(t).second);
    EXPECT_EQ(0x06000000u, device(d)->mask);
    c = hdlc({5, 40}, 1);
    EXPECT_EQ(dev_err(ZV_ERR_MCH_SLOTS_ALLOCATION), ZV_DeviceModify(d, ZV_MCH_MODIFY_SLOTS, &c));
    // c still lists slot 40, yet the error is about the mode: fields whose flag is not passed are
    // not what the modify is judged on.
    c.opmode = 2;
    EXPECT_EQ(dev_err(ZV_ERR_MCH_OPMODE_INVALID), ZV_DeviceModify(d, ZV_MCH_MODIFY_OPMODE, &c));
    c = hdlc({5}, 1);
    // The flag counts from one and the array from zero, so RX_VALUE2 selects rx_value[1].
    c.rx_value[1] = 77;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(d, ZV_MCH_HDLC_MODIFY_RX_VALUE2, &c));
    EXPECT_EQ(77u, device(d)->s.rx_value[1]);
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 1));
    // The mode in c is valid here, so it is the enabled transmit side alone that blocks the
    // change.
    EXPECT_EQ(dev_err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceModify(d, ZV_MCH_MODIFY_OPMODE, &c));

    ZV_device_mc_fr f = fr({9});
    const ZV_handle h = create(ZVI_DEV_MC_FR, &f);
    ASSERT_EQ(handle(ZVI_DEV_MC_FR, first_tsat(0)), h) << "frame bit 0's pool";
    // Sets the count directly instead of creating a channel; it has to go back to 0 before the
    // modifies that follow.
    device(h)->s.head.tx_channels = 1; /* a transmit channel */
    EXPECT_EQ(dev_err(ZV_ERR_DEV_MOD_TX_CHANNELS_NOT_DELETED), ZV_DeviceModify(h, ZV_MCH_FR_MODIFY_TQ_TYPES, &f));
    device(h)->s.head.tx_channels = 0;
    f.lookup_mode = ZVI_FR_LOOKUP_SINGLE;
    // The order matters: this puts the device into single lookup, and the first DLCI is then
    // refused as a parameter that may not be changed.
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
        // Deleting a whole-line device depends on the parent's transmit channel count. With one
        // channel the whole-line bits stay, 0xC0000000 in tx4 and 0xC000 in rx8; with more they go
        // and rx8 gets 0x2800. A device on some slots leaves just the base values 0x40 and
        // 0x78000000.
        ZV_U32 tx4, rx8;
    } const cases[] = {
        {"whole line, the parent's transmit channels", run(0, 32), 0, 64, 0x78002800u},
        {"whole line, one transmit channel", run(0, 32), 1, 0xC0000040u, 0x7800C000u},
        {"some slots", {1, 2}, 0, 64, 0x78000000u},
    };
    const ZV_U32 own_tx = parent().res.mch_tx;
    // With fewer than two channels the first case would no longer differ from the second.
    ASSERT_GE(own_tx, 2u);
    for (const Case &k : cases) {
        /* 0: the parent as made; otherwise its record read with that many */
        parent().res.mch_tx = k.parent_tx ? k.parent_tx : own_tx;
        set_tsat_word(true, 0, 4, 0), set_tsat_word(false, 0, 8, 0);
        ZV_device_mc_hdlc c{};
        c.n_slots = static_cast<ZV_U32>(k.slots.size()), c.slots = k.slots.data();
        const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
        ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), d) << k.what;
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d)) << k.what;
        EXPECT_EQ(k.tx4, words(0).first) << k.what;
        EXPECT_EQ(k.rx8, words(0).second) << k.what;
        EXPECT_TRUE(entry_empty(0)) << k.what;
        EXPECT_EQ(0u, taken()) << k.what;
    }
    parent().res.mch_tx = own_tx;
    /* the index cannot be given back (the pool no longer holds it): the
       error, and the device stays */
    ZV_device_mc_hdlc c = hdlc({1});
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_EQ(handle(ZVI_DEV_MC_HDLC, 0), d);
    ZVI_trans_tsat_pool &pool = parent().res.tx_pool[0];
    const ZV_U32 count = pool.count;
    // A zero count makes returning the index fail. The delete must then keep the registration and
    // the claimed index, so that the same call succeeds once the count is restored.
    pool.count = 0;
    EXPECT_EQ(dev_err(ZV_ERR_TRANS_CHANNEL_FREE), ZV_DeviceDelete(d));
    pool.count = count;
    EXPECT_FALSE(entry_empty(0));
    EXPECT_EQ(1u, taken());
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(d));
    EXPECT_EQ(0u, taken());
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
    // Creating the channel stores its handle in the device, and that is what lets the receive
    // enable below succeed.
    EXPECT_EQ(ch, device(d)->s.rx_channel);
    EXPECT_EQ(ZV_OK, ZV_DeviceEnable(d, 0));
    EXPECT_EQ(0x40000000u, tsat_word(false, 0, 0));
}

} // namespace

namespace {

/* A multichannel Frame Relay device's statistics are the TDM lines' Frame
   Relay counters of port group 9 at its channel index (the firmware writes
   them; here the test does): two devices read two different rows. */
TEST_F(MchDevices, StatisticsReadTheLinesTablesAtTheChannelIndex)
{
    ZV_device_mc_fr first = fr({1}), second = fr({2});
    const ZV_handle a = create(ZVI_DEV_MC_FR, &first);
    const ZV_handle b = create(ZVI_DEV_MC_FR, &second);
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b)) << std::hex << a << " " << b;
    const ZVI_serial_group &g = zvi::find<zvi::slot::PacketGlobal>(0)->serial[9];
    const ZV_U32 va = device(a)->s.head.phy, vb = device(b)->s.head.phy;
    // The index selects the row, so with equal indexes the second store would overwrite the first
    // and the test could not tell the devices apart.
    ASSERT_NE(va, vb);
    ASSERT_NE(0u, g.fr_rx_stats.host);
    ASSERT_NE(0u, g.fr_tx_stats.host);
    // Receive rows are 64 bytes long and transmit rows 32, so the same channel index lands at
    // different offsets in the two tables.
    zvl_be_store32(zvi::table_entry(g.fr_rx_stats, va, 64) + 0, 1234); /* counter 1: L u32 at 0 */
    zvl_be_store32(zvi::table_entry(g.fr_rx_stats, vb, 64) + 0, 5678);
    zvl_be_store32(zvi::table_entry(g.fr_tx_stats, vb, 32) + 4, 99);   /* counter 18: S u32 at 4 */
    ZV_stats_tdi_fr sa{}, sb{};
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(a, &sa));
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(b, &sb));
    EXPECT_EQ(1234u, sa.counter[0][1]);
    EXPECT_EQ(5678u, sb.counter[0][1]);
    EXPECT_EQ(99u, sb.counter[18][1]);
    ErrorCapture errors;
    EXPECT_EQ(dev_err(ZV_ERR_STATISTICS), ZV_DeviceStatistics(a, nullptr));
}

/* A multichannel HDLC device's counters are the HDLC line counters at its
   channel index; a chip with multichannel devices lays out no TDM
   statistics, so counters 7 and 10 (read there) stay as they were and the
   read still answers ZV_OK. */
TEST_F(MchDevices, HdlcStatisticsReadTheLineEntryWithoutTheTdmStatistics)
{
    ZV_device_mc_hdlc c = hdlc({1, 2});
    const ZV_handle d = create(ZVI_DEV_MC_HDLC, &c);
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    const ZVI_serial_group &g = zvi::find<zvi::slot::PacketGlobal>(0)->serial[9];
    EXPECT_EQ(0u, g.tdm_stats.host) << "no TDM statistics beside multichannel devices";
    const uintptr_t line = zvi::table_entry(g.hdlc_stats, device(d)->s.head.phy, 64);
    ASSERT_NE(0u, line);
    zvl_be_store32(line + 56, 4321); /* counter 2: u32 at 56 */
    zvl_be_store16(line + 24, 12);   /* counter 17: u16 at 24 */
    ZV_stats_tdi_hdlc s{};
    // Counter n is element n - 1, so these are counters 7 and 10. The values 3 and 4 would be lost
    // if the read cleared the structure or stored zeros for them.
    s.counter[6][1] = 3, s.counter[9][1] = 4;
    ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZV_DeviceStatistics(d, &s));
    // The absent table must not be reported as an error either, so the capture has to stay empty.
    EXPECT_TRUE(errors.all().empty());
    EXPECT_EQ(4321u, s.counter[1][1]);
    // The source is a 16-bit field, read at its own width; a 32-bit load at that offset would not
    // give 12.
    EXPECT_EQ(12u, s.counter[16][1]);
    EXPECT_EQ(3u, s.counter[6][1]);
    EXPECT_EQ(4u, s.counter[9][1]);
}

} // namespace
