// Host send and recovery on descriptor rings: frame mode, buffer mode, cells
// sent as frames, the re-enable rule, the transmit hooks of AAL5 and AAL2,
// the handle dispatch, and recovery after the simulated chip has sent.
#include "host_send/host_send_fixture.h"

#include "host_receive/cid_fixture.h"
#include "zsim_semaphores.h"

namespace {

using namespace zvi::bd;

class RingSend : public HostSendTest {
protected:
    /* n one-segment frames sent, sent by the chip and recovered, so the
       ring's put and recovery indices stand at n mod size. */
    void advance(ZV_handle ch, ZVI_host_ring *ring, ZV_U32 n)
    {
        for (ZV_U32 i = 0; i < n; i++) {
            Unit u = unit(ZV_DATA_TYPE_HDLC, {10});
            ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
            ASSERT_EQ(1u, io->step(ring_id(ring), 1));
            Empty e = empty(1);
            ASSERT_EQ(ZV_OK, ZV_HostRecover(ch, &e.du));
            ASSERT_EQ(1u, e.du.used);
            ASSERT_EQ(ZV_OK, ZV_PoolFree(e.seg[0].pool, e.seg[0].data));
        }
        io->clear_sent();
    }
};

TEST_F(RingSend, ThreeSegmentFrameWrapsAndIsHandedOverWhole)
{
    ZVI_host_ring *ring = tx_ring(ZVI_BD_RING_FLAG);
    const ZV_handle ch = tx_channel(ZVI_CH_HDLC, ring);
    advance(ch, ring, 7);
    ASSERT_EQ(7u, ring->put);

    Unit u = unit(ZV_DATA_TYPE_HDLC, {100, 200, 50});
    u.du.control = 0x00A50000u;
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
    EXPECT_EQ(2u, ring->put);
    EXPECT_EQ(8u - 3u, ring->free);
    /* Descriptors 7, 0, 1; only 1 is last and carries the unit's bits 31-16;
       every rewrite kept the ring flag. */
    const uintptr_t d = ring->descriptors;
    EXPECT_EQ(ZVI_BD_READY | ZVI_BD_RING_FLAG | 100u, control(d, 7));
    EXPECT_EQ(ZVI_BD_READY | ZVI_BD_RING_FLAG | 200u, control(d, 0));
    EXPECT_EQ(ZVI_BD_READY | ZVI_BD_RING_FLAG | ZVI_BD_LAST | 0x00A50000u | 50u, control(d, 1));
    EXPECT_EQ(0u, control(d, 2) & ZVI_BD_READY);
    EXPECT_EQ(bus_of(buffers(), u.seg[1].data), buffer(d, 0));

    ASSERT_EQ(1u, io->step());
    EXPECT_EQ(0u, io->incomplete());
    EXPECT_EQ((std::vector<unsigned>{7, 0, 1}), io->sent()[0].descriptors);
    EXPECT_EQ(bytes_of(u), io->sent()[0].bytes);
}

TEST_F(RingSend, RefusedFramesLeaveTheRingAsItWas)
{
    ZVI_host_ring *ring = tx_ring();
    const ZV_handle ch = tx_channel(ZVI_CH_HDLC, ring);
    /* used 0: nothing happens at all, not even a check of the handle. */
    Unit none = unit(ZV_DATA_TYPE_HDLC, {});
    EXPECT_EQ(ZV_OK, ZV_HostSend(0x12345678u, &none.du));

    Unit six = unit(ZV_DATA_TYPE_HDLC, {1, 1, 1, 1, 1, 1});
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &six.du));
    const ZVI_host_ring before = *ring;
    Unit three = unit(ZV_DATA_TYPE_HDLC, {10, 10, 10});
    {
        ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU), ZV_HostSend(ch, &three.du));
    }
    Unit bad_pool = unit(ZV_DATA_TYPE_HDLC, {10});
    bad_pool.seg[0].pool = zvi::handle_make(ZVI_HANDLE_POOL, 0, 0, 0x3FFF0);
    {
        ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_POOL), ZV_HostSend(ch, &bad_pool.du));
    }
    EXPECT_EQ(before.put, ring->put);
    EXPECT_EQ(before.free, ring->free);
    EXPECT_EQ(before.recovery, ring->recovery);
    EXPECT_EQ(0u, control(ring->descriptors, 6) & ZVI_BD_READY);
}

TEST_F(RingSend, InputAndHandleRefusals)
{
    ZVI_host_ring *ring = tx_ring();
    const ZV_handle ch = tx_channel(ZVI_CH_HDLC, ring);
    Unit u = unit(ZV_DATA_TYPE_HDLC, {10, 10});
    struct Case {
        const char *what;
        ZV_handle handle;
        ZV_U32 type;
        ZV_U16 segments;
        bool null_data;
        ZV_U32 code;
    } cases[] = {
        {"more used than offered", ch, ZV_DATA_TYPE_HDLC, 1, false, ZV_ERR_HST_INVALID_INPUT},
        {"segment without data", ch, ZV_DATA_TYPE_HDLC, 2, true, ZV_ERR_HST_INVALID_INPUT},
        {"type 12", ch, ZV_DATA_TYPE_NONE, 2, false, ZV_ERR_ZDRV},
        {"channel not in use", zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_HDLC, 0, 5), ZV_DATA_TYPE_HDLC, 2,
         false, ZV_ERR_HST_INVALID_CHANNEL},
        {"receive class, not IW host", zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_HDLC, 0, 0), ZV_DATA_TYPE_IW, 2,
         false, ZV_ERR_HANDLE},
        {"IW host with another type", zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_IW_HOST, 0, 0),
         ZV_DATA_TYPE_HDLC, 2, false, ZV_ERR_HST_INVALID_INPUT},
        {"IW type on a transmit channel", ch, ZV_DATA_TYPE_IW, 2, false, ZV_ERR_DATA_UNIT_INCOMPATIBLE},
        {"MFR link without the module", zvi::handle_make(ZVI_HANDLE_MFR, 0, 0, 1), ZV_DATA_TYPE_FR, 2, false,
         ZV_ERR_HANDLE},
        {"bonding link without G.bond", zvi::handle_make(ZVI_HANDLE_BONDING_LINK, 0, 0, 1), ZV_DATA_TYPE_HDLC, 2,
         false, ZV_ERR_INCORRECT_REGISTRY_STATE},
        {"link aggregation not started", zvi::handle_make(ZVI_HANDLE_LINK_AGGREGATION, 0, 0, 1), ZV_DATA_TYPE_HDLC, 2,
         false, ZV_ERR_INCORRECT_REGISTRY_STATE},
        {"a pool handle", buffers_, ZV_DATA_TYPE_HDLC, 2, false, ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        u.du.type = c.type;
        u.du.segments = c.segments;
        void *data = u.seg[1].data;
        if (c.null_data)
            u.seg[1].data = nullptr;
        ErrorCapture errors;
        EXPECT_EQ(status_of(c.code), ZV_HostSend(c.handle, &u.du));
        u.seg[1].data = data;
    }
    EXPECT_EQ(ring->size, ring->free);
    ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_HST_INVALID_INPUT), ZV_HostSend(ch, nullptr));
}

TEST_F(RingSend, BufferModeMarksEveryNthBuffer)
{
    struct Case {
        ZV_U32 interval;
        std::vector<unsigned> marked;
    } cases[] = {{2, {0, 2, 4}}, {8, {0, 4}}, {5, {0, 4}}, {1, {0, 1, 2, 3, 4}}, {0, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        ZVI_host_ring *ring = tx_ring(ZVI_BD_RING_FLAG | ZVI_BD_FIRST);
        const ZV_handle ch = tx_channel(ZVI_CH_TRANS, ring);
        Unit u = unit(ZV_DATA_TYPE_TRANS, {4, 4, 4, 4, 4});
        u.du.control = 0x01230000u | (c.interval << 8);
        ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
        std::vector<unsigned> marked;
        for (unsigned j = 0; j < 5; j++) {
            const ZV_U32 w = control(ring->descriptors, j);
            /* Each buffer handed over alone, bit 27 of the old word gone, the
               ring flag kept, the unit's bits 31-16 on every one. */
            EXPECT_EQ(ZVI_BD_READY | ZVI_BD_RING_FLAG | 0x01230000u | 4u, w & ~ZVI_BD_INTERRUPT);
            if (w & ZVI_BD_INTERRUPT)
                marked.push_back(j);
        }
        EXPECT_EQ(c.marked, marked);
    }
}

TEST_F(RingSend, RecoveryStopsAtTheFirstDescriptorTheChipStillOwns)
{
    ZVI_host_ring *ring = tx_ring();
    const ZV_handle ch = tx_channel(ZVI_CH_HDLC, ring);
    std::vector<Unit> sent;
    for (int i = 0; i < 4; i++) {
        sent.push_back(unit(ZV_DATA_TYPE_HDLC, {32}));
        sent.back().seg[0].displacement = static_cast<ZV_S16>(4 * i);
        ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &sent.back().du));
    }
    ASSERT_EQ(2u, io->step(ring_id(ring), 2));

    Empty e = empty(4);
    ASSERT_EQ(ZV_OK, ZV_HostRecover(ch, &e.du));
    ASSERT_EQ(2u, e.du.used);
    EXPECT_EQ(2u, ring->recovery);
    EXPECT_EQ(8u - 2u, ring->free);
    for (int i = 0; i < 2; i++) {
        /* The buffer's start, whatever displacement it was sent with. */
        EXPECT_EQ(sent[i].seg[0].data, e.seg[i].data);
        EXPECT_EQ(0, e.seg[i].displacement);
        EXPECT_EQ(buffers_, e.seg[i].pool);
        EXPECT_EQ(0u, buffer(ring->descriptors, i));
    }

    /* One segment offered: at most one back, though two are released. */
    ASSERT_EQ(2u, io->step());
    Empty one = empty(1);
    ASSERT_EQ(ZV_OK, ZV_HostRecover(ch, &one.du));
    EXPECT_EQ(1u, one.du.used);
    EXPECT_EQ(sent[2].seg[0].data, one.seg[0].data);
    EXPECT_EQ(3u, ring->recovery);

    /* Every pointer handed back can be freed and sent again. */
    for (ZV_data_segment *s : {&e.seg[0], &e.seg[1], &one.seg[0]})
        ASSERT_EQ(ZV_OK, ZV_PoolFree(s->pool, s->data));
}

/* A one-buffer frame's traffic on the chip's buses: each call takes and
   gives the registry lock's semaphore once; the send reads the descriptor's
   control word (its bit 29) and protocol word and writes the buffer,
   protocol and control words; the recovery reads the control word and
   clears the buffer word. */
TEST_F(RingSend, AOneBufferFrameTouchesOnlyItsDescriptorWordsAndTheLock)
{
    ZVI_host_ring *ring = tx_ring();
    const ZV_handle ch = tx_channel(ZVI_CH_HDLC, ring);
    advance(ch, ring, 3);
    auto &sem = chip.block<zsim::HwSemaphores>();
    struct Traffic {
        std::uint64_t reg_reads, reg_writes, mem_reads, mem_writes;
        unsigned lock_rounds;
    };
    const auto traffic = [&](auto call) {
        const zsim::BusCounts before = chip.bus_counts();
        const unsigned takes = sem.takes(4);
        call();
        const zsim::BusCounts d = chip.bus_counts().since(before);
        return Traffic{d.register_reads(), d.register_writes(), d.memory_reads(), d.memory_writes(),
                       sem.takes(4) - takes};
    };
    Unit u = unit(ZV_DATA_TYPE_HDLC, {64});
    const Traffic send = traffic([&] { ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du)); });
    ASSERT_EQ(1u, io->step(ring_id(ring), 1));
    Empty e = empty(1);
    const Traffic recover = traffic([&] { ASSERT_EQ(ZV_OK, ZV_HostRecover(ch, &e.du)); });
    ASSERT_EQ(1u, e.du.used);

    EXPECT_EQ(1u, send.lock_rounds);
    EXPECT_EQ(1u, send.reg_reads);
    EXPECT_EQ(1u, send.reg_writes);
    EXPECT_EQ(2u, send.mem_reads);
    EXPECT_EQ(3u, send.mem_writes);
    EXPECT_EQ(1u, recover.lock_rounds);
    EXPECT_EQ(1u, recover.reg_reads);
    EXPECT_EQ(1u, recover.reg_writes);
    EXPECT_EQ(1u, recover.mem_reads);
    EXPECT_EQ(1u, recover.mem_writes);
    ASSERT_EQ(ZV_OK, ZV_PoolFree(e.seg[0].pool, e.seg[0].data));
}

TEST_F(RingSend, RecoverRefusals)
{
    ZVI_host_ring *ring = tx_ring();
    const ZV_handle ch = tx_channel(ZVI_CH_HDLC, ring);
    const ZV_handle fr = tx_channel(ZVI_CH_FR, ring, 1);
    Empty e = empty(2);
    struct Case {
        const char *what;
        ZV_handle handle;
        ZV_U32 code;
    } cases[] = {
        {"Frame Relay channel", fr, ZV_ERR_HST_INVALID_CHANNEL},
        {"channel not in use", zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_HDLC, 0, 4), ZV_ERR_HST_INVALID_CHANNEL},
        {"IW host channel", zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_IW_HOST, 0, 0), ZV_ERR_HANDLE},
        {"CPS CID", zvi::handle_make(ZVI_HANDLE_TX_CID, 3, 0, 0), ZV_ERR_HST_INVALID_CHANNEL},
        {"no CID", zvi::handle_make(ZVI_HANDLE_TX_CID, 4, 0, 0), ZV_ERR_INUSE},
        {"a device", zvi::handle_make(ZVI_HANDLE_DEVICE, 1, 0, 0), ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        EXPECT_EQ(status_of(c.code), ZV_HostRecover(c.handle, &e.du));
    }
    ErrorCapture errors;
    e.seg[0].next = nullptr; /* a chain shorter than segments */
    EXPECT_EQ(status_of(ZV_ERR_HST_INVALID_INPUT), ZV_HostRecover(ch, &e.du));
    Empty none = empty(0);
    EXPECT_EQ(status_of(ZV_ERR_HST_INVALID_INPUT), ZV_HostRecover(ch, &none.du));
}

TEST_F(RingSend, OamCellOnAnAtmMode3DeviceGoesAsOneFrame)
{
    ZVI_host_ring *ring = tx_ring();
    const ZV_handle dev = atm_device();
    atm_device_.atm_mode = 3;
    const ZV_handle ch = tx_channel(ZVI_CH_AAL0, ring, 0, dev);
    Unit cell = unit(ZV_DATA_TYPE_AAL0_OAM, {48});
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &cell.du));
    EXPECT_EQ(ZV_U32{ZV_DATA_TYPE_AAL5}, cell.du.type);
    EXPECT_EQ(ZVI_BD_READY | ZVI_BD_LAST | ZVI_BD_FRAME_FLAG | 48u, control(ring->descriptors, 0));

    Unit plain = unit(ZV_DATA_TYPE_AAL0, {48});
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &plain.du));
    EXPECT_EQ(ZVI_BD_READY | ZVI_BD_LAST | 48u, control(ring->descriptors, 1));

    ErrorCapture errors;
    Unit two = unit(ZV_DATA_TYPE_AAL0_OAM, {24, 24});
    EXPECT_EQ(status_of(ZV_ERR_NUM_OF_CELLS_NEQ_ONE), ZV_HostSend(ch, &two.du));
    EXPECT_EQ(ZV_U32{ZV_DATA_TYPE_AAL5}, two.du.type);
    Unit big = unit(ZV_DATA_TYPE_AAL0, {49});
    EXPECT_EQ(status_of(ZV_ERR_NUM_OF_CELLS_NEQ_ONE), ZV_HostSend(ch, &big.du));
    EXPECT_EQ(2u, ring->put);

    /* On another device cells go buffer by buffer. */
    atm_device_.atm_mode = 0;
    Unit cells = unit(ZV_DATA_TYPE_AAL0, {48, 48});
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &cells.du));
    EXPECT_EQ(ZV_U32{ZV_DATA_TYPE_AAL0}, cells.du.type);
    EXPECT_EQ(4u, ring->put);
    /* Without a device record: refused. */
    tx_record().device = zvi::handle_make(ZVI_HANDLE_DEVICE, 1, 0, kDeviceEntry + 1);
    EXPECT_EQ(status_of(ZV_ERR_DEVICE), ZV_HostSend(ch, &cells.du));
}

/* The channel's operation set as the re-enable rule sees it. */
struct Reenable {
    ZV_U32 disabled = 1;
    ZV_status answer = ZV_OK;
    int enables = 0;
} reenable;
ZV_U32 is_disabled(const ZVI_channel_ref *, ZV_U32 *, ZV_U32 *) { return reenable.disabled; }
ZV_status enable(const ZVI_channel_ref *)
{
    reenable.enables++;
    return reenable.answer;
}

TEST_F(RingSend, AFullRingReenablesADisabledChannel)
{
    ZVI_channel_family trans{};
    trans.name = "transparent stand-in";
    trans.types = ZVI_TYPE_BIT(ZVI_CH_TRANS);
    trans.enable = enable;
    trans.is_disabled = is_disabled;
    const ZVI_channel_family *const families[] = {&trans, nullptr};
    ZVI_module_ops module{};
    module.name = "transparent stand-in";
    module.families.channels = families;
    zvi::ModuleOverride row(ZVI_MODULE_TRANS, &module);
    struct Case {
        const char *what;
        ZV_U32 disabled;
        ZV_status answer;
        ZV_status expect;
        int enables;
    } cases[] = {
        {"enabled channel", 0, ZV_OK, status_of(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU), 0},
        {"re-enabled", 1, ZV_OK, status_of(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU), 1},
        {"enable fails", 1, status_of(ZV_ERR_PROTOCOL), status_of(ZV_ERR_PROTOCOL), 1},
        {"enable answers a value: still not sent", 1, 7, status_of(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZVI_host_ring *ring = tx_ring();
        const ZV_handle ch = tx_channel(ZVI_CH_TRANS, ring);
        reenable = Reenable{c.disabled, c.answer, 0};
        Unit fill = unit(ZV_DATA_TYPE_TRANS, {1, 1, 1, 1, 1, 1, 1});
        ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &fill.du));
        Unit two = unit(ZV_DATA_TYPE_AAL1, {1, 1});
        ErrorCapture errors;
        EXPECT_EQ(c.expect, ZV_HostSend(ch, &two.du));
        EXPECT_EQ(c.enables, reenable.enables);
        EXPECT_EQ(1u, ring->free);
    }
}

TEST_F(RingSend, Aal5HookMovesControlBitsIntoTheProtocolWords)
{
    ZVI_host_ring *ring = tx_ring();
    const ZV_handle ch = tx_channel(ZVI_CH_AAL5, ring);
    zvi::bd::Protocol::store(bd(ring->descriptors, 0), 0xFFFFFFFFu);
    zvi::bd::Protocol::store(bd(ring->descriptors, 1), 0);
    Unit u = unit(ZV_DATA_TYPE_AAL5, {40, 40});
    u.du.control = 0x5A02u; /* UU 0x5A, congestion on, CLP off */
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
    EXPECT_EQ(0xFFFEFFFFu, protocol(ring->descriptors, 0)); /* bit 16 := 0, bit 18 := 1 */
    EXPECT_EQ(0x5A00u, protocol(ring->descriptors, 1));

    /* One descriptor: both adjustments land on the same words. */
    Unit one = unit(ZV_DATA_TYPE_AAL5, {40});
    one.du.control = 0x1101u;
    zvi::bd::Protocol::store(bd(ring->descriptors, 2), 0);
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &one.du));
    EXPECT_EQ(0x00011100u, protocol(ring->descriptors, 2));
}

/* The kicks as the packet and ATM modules would receive them. */
struct Kicks {
    std::vector<ZV_U32> ftd, ctd;
} kicks;
ZV_status ftd_kick(ZV_U32, ZVI_memory_map *, ZVI_channel_record *, ZV_U32 ftd)
{
    kicks.ftd.push_back(ftd);
    return ZV_OK;
}
ZV_status ctd_kick(ZVI_channel_record *, ZVI_memory_map *, ZV_U32, ZV_U32, ZV_U32 ctd)
{
    kicks.ctd.push_back(ctd);
    return ZV_OK;
}

TEST_F(RingSend, KicksAndCtdNotifications)
{
    ZVI_module_ops row{};
    row.name = "kicks";
    row.services.ftd_tx_enable = ftd_kick;
    row.services.ctd_tx_enable = ctd_kick;
    zvi::ModuleOverride guard(ZVI_MODULE_PACKET, &row); /* in place of the packet module's transmit enable */
    kicks = Kicks{};
    /* The record words a channel create leaves (its FTD population or the
       ATM create; tests/atm and tests/packet_serial go through them): this
       test watches only the send's order on hand-made channels. */
    ZVI_ctd_node second{0x2000, nullptr}, first{0x1000, &second};

    ZVI_host_ring *ring = tx_ring();
    const ZV_handle hdlc = tx_channel(ZVI_CH_HDLC, ring);
    tx_record().mode_word = ZVI_TX_KICK_FTD << ZVI_TX_KICK_SHIFT;
    tx_record().ftd_set[ZVI_CH_FTD_PKT].ftd = 0xF7D;
    Unit u = unit(ZV_DATA_TYPE_HDLC, {10});
    ASSERT_EQ(ZV_OK, ZV_HostSend(hdlc, &u.du));
    EXPECT_EQ((std::vector<ZV_U32>{0xF7D}), kicks.ftd);

    ZVI_host_ring *atm = tx_ring();
    const ZV_handle aal5 = tx_channel(ZVI_CH_AAL5, atm, 1);
    tx_record(1).mode_word = 2u << ZVI_TX_KICK_SHIFT;
    tx_record(1).host.tx.ctd_list = &first;
    tx_record(1).state |= ZVI_CH_STATE_CTD_NOTIFY;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const unsigned notify_bus = map->bus_of_vbus[ZVI_VBUS_CTD_NOTIFY];
    ASSERT_LT(notify_bus, 4u);
    const unsigned commands = chip.block<zsim::Zmm>().executed(notify_bus);
    Unit frame = unit(ZV_DATA_TYPE_AAL5, {40});
    ASSERT_EQ(ZV_OK, ZV_HostSend(aal5, &frame.du));
    EXPECT_EQ(commands + 2, chip.block<zsim::Zmm>().executed(notify_bus)); /* one per CTD */
    EXPECT_EQ((std::vector<ZV_U32>{0x1000}), kicks.ctd);

    /* No kick mode: nothing kicked. */
    tx_record(1).mode_word = 0;
    ASSERT_EQ(ZV_OK, ZV_HostSend(aal5, &frame.du));
    EXPECT_EQ(1u, kicks.ctd.size());
}

/* ---- AAL2 transmit CIDs of a committed chip --------------------------------------------- */

class CidSend : public CidTest {
protected:
    struct CidUnit {
        ZV_data_unit du{};
        std::vector<ZV_data_segment> seg;
    };
    /* One fresh buffer per size, byte k of every segment k, linked in order. */
    CidUnit cid_unit(ZV_U32 type, std::initializer_list<ZV_U16> sizes, ZV_U32 control = 0)
    {
        CidUnit u;
        for (ZV_U16 size : sizes) {
            ZV_data_segment g{};
            g.size = size;
            g.pool = cid_buffers_;
            g.data = ZV_PoolAlloc(cid_buffers_);
            EXPECT_NE(nullptr, g.data);
            for (ZV_U32 k = 0; g.data && k < size && k < kCidBuffer; k++)
                static_cast<ZV_U8 *>(g.data)[k] = static_cast<ZV_U8>(k);
            u.du.size = static_cast<ZV_U16>(u.du.size + size);
            u.seg.push_back(g);
        }
        for (ZV_U32 k = 0; k + 1 < u.seg.size(); k++)
            u.seg[k].next = &u.seg[k + 1];
        u.du.type = type;
        u.du.control = control;
        u.du.segment = u.seg.data();
        u.du.segments = u.du.used = static_cast<ZV_U16>(u.seg.size());
        return u;
    }
    /* ZMM commands run on the bus of the CID notifications. */
    unsigned notifications()
    {
        return chip.block<zsim::Zmm>().executed(ZVI_MemoryMapGet(0)->bus_of_vbus[ZVI_VBUS_CID_NOTIFY]);
    }
};

TEST_F(CidSend, FramesAndCpsPacketsGoOnTheirCidsRings)
{
    ASSERT_TRUE(cids_up());
    const ZV_handle sssar = ZV_CidCreate(tx_channel_, cid_node_, frame_node_, ZV_CID_SSSAR, 9, &sssar_);
    ZV_cid_cps second_queue = cps_;
    second_queue.queue = 1; /* each CID of the channel has a transmit queue of its own */
    const ZV_handle cps = ZV_CidCreate(tx_channel_, cid_node_, packet_node_, ZV_CID_CPS, 10, &second_queue);
    ASSERT_EQ(ZVI_HANDLE_TX_CID, zvi::handle_class(sssar)) << std::hex << sssar;
    ASSERT_EQ(ZVI_HANDLE_TX_CID, zvi::handle_class(cps)) << std::hex << cps;
    ZVI_aal2_group &frames = group_of(sssar), &packets = group_of(cps);
    ASSERT_NE(nullptr, frames.ring.tx);
    ASSERT_NE(nullptr, packets.direct);
    ASSERT_LT(ZVI_MemoryMapGet(0)->bus_of_vbus[ZVI_VBUS_CID_NOTIFY], 4u);

    /* A frame: the CID, the UUI bits and the rest of the first protocol
       word kept; the chip told through the notification bus. */
    const uintptr_t first = frames.ring.tx->descriptors;
    Protocol::store(first, 0xFFFFFFFFu);
    const unsigned before = notifications();
    CidUnit frame = cid_unit(ZV_DATA_TYPE_AAL2_SSSAR, {20, 8}, 0xF8u);
    ASSERT_EQ(ZV_OK, ZV_HostSend(sssar, &frame.du));
    EXPECT_EQ((9u << 24) | 0xE0FFFFu | (0xF8u << 13), Protocol::load(first));
    EXPECT_EQ(before + 1, notifications());

    /* A packet: copied into the next entry behind its CID and length/UUI half-word. */
    ZVI_direct_ring &direct = *packets.direct;
    CidUnit packet = cid_unit(ZV_DATA_TYPE_AAL2_CPS, {5}, 0x08u);
    ASSERT_EQ(ZV_OK, ZV_HostSend(cps, &packet.du));
    const uintptr_t entry = direct.entries;
    EXPECT_EQ(10u, zvl_be_load8(entry + 8));
    EXPECT_EQ((4u << 10) | (0x08u << 2), zvl_be_load16(entry + 9));
    for (ZV_U32 k = 0; k < 5; k++)
        EXPECT_EQ(k, zvl_be_load8(entry + ZVI_BDD_CPS_HEADER + k));
    EXPECT_NE(0u, Control::load(entry) & ZVI_BD_READY);
    EXPECT_EQ(0u, Control::load(entry) & ZVI_BD_INTERRUPT);
    EXPECT_EQ(1u, direct.put);

    /* A packet larger than an entry holds is refused before anything is
       written; the length field says 1 to 64 bytes: 0 and 65 are refused. */
    ErrorCapture errors;
    CidUnit big = cid_unit(ZV_DATA_TYPE_AAL2_CPS, {static_cast<ZV_U16>(entry_size() - ZVI_BDD_CPS_HEADER + 1)});
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU), ZV_HostSend(cps, &big.du));
    for (const ZV_U16 size : {ZV_U16{0}, ZV_U16{65}}) {
        CidUnit wrong = cid_unit(ZV_DATA_TYPE_AAL2_CPS, {size});
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HST_INVALID_INPUT), ZV_HostSend(cps, &wrong.du)) << size;
    }
    EXPECT_EQ(1u, direct.put);

    /* The chip releases the entry: the next send reclaims it first. */
    Control::store(entry, Control::load(entry) & ~ZVI_BD_READY);
    const ZV_U16 free_before = direct.free;
    ASSERT_EQ(ZV_OK, ZV_HostSend(cps, &packet.du));
    EXPECT_EQ(free_before, direct.free);
    EXPECT_EQ(2u, direct.put);
}

} // namespace

namespace {

// The chip model itself: a frame whose first descriptor is handed over
// before the rest is flagged and left alone; a held ring keeps its frames.
TEST_F(RingSend, ModelFlagsEarlyFirstDescriptorsAndHoldsRings)
{
    ZVI_host_ring *ring = tx_ring();
    const unsigned id = ring_id(ring);
    const uintptr_t d = ring->descriptors;
    Buffer::store(bd(d, 0), ZVI_NpoolAlloc(buffers()));
    Buffer::store(bd(d, 1), ZVI_NpoolAlloc(buffers()));
    Control::store(bd(d, 0), ZVI_BD_READY | 4u);
    EXPECT_EQ(0u, io->step());
    EXPECT_EQ(1u, io->incomplete());
    Control::store(bd(d, 1), ZVI_BD_READY | ZVI_BD_LAST | 4u);
    io->hold(id, true);
    EXPECT_EQ(0u, io->step());
    EXPECT_EQ(1u, io->step(id, 1));
    EXPECT_EQ((std::vector<unsigned>{0, 1}), io->sent()[0].descriptors);
    EXPECT_EQ(0u, control(d, 0) & ZVI_BD_READY);
    EXPECT_EQ(0u, control(d, 1) & ZVI_BD_READY);
    EXPECT_EQ(2u, io->next(id));
}

// The model keeps its sent-frame records across clears (a steady stream
// allocates nothing): a short frame after a longer one carries only its own
// words.
TEST_F(RingSend, ModelReusesItsSentRecordsWithOnlyTheNewFramesWords)
{
    ZVI_host_ring *ring = tx_ring();
    const ZV_handle ch = tx_channel(ZVI_CH_HDLC, ring);
    Unit three = unit(ZV_DATA_TYPE_HDLC, {100, 200, 50});
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &three.du));
    ASSERT_EQ(1u, io->step());
    io->clear_sent();
    EXPECT_TRUE(io->sent().empty());
    Empty back = empty(3);
    ASSERT_EQ(ZV_OK, ZV_HostRecover(ch, &back.du));
    ASSERT_EQ(3u, back.du.used);

    Unit one = unit(ZV_DATA_TYPE_HDLC, {40});
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &one.du));
    ASSERT_EQ(1u, io->step());
    ASSERT_EQ(1u, io->sent().size());
    const zsim::HostIo::TxFrame &f = io->sent()[0];
    EXPECT_EQ((std::vector<unsigned>{3}), f.descriptors);
    EXPECT_EQ(bytes_of(one), f.bytes);
    EXPECT_EQ(1u, f.control.size());
    EXPECT_EQ(1u, f.protocol.size());
}

} // namespace
