// The life-cycle rows of the packet and multilink kinds on the full road:
// HDLC and Frame Relay channels on TDM lines, multilink PPP bundles with
// their links and channels, PPPmux groups, multilink Frame Relay bundles
// with their links, bundle device and DLCI channels. Each row makes one more
// object of its kind through the public calls on the committed road,
// enables it, carries a frame each way through the stand-in chip and leaves
// one each way waiting, disables and deletes it, twice; after each round every FIFO,
// pool, bank and heap count is back and no descriptor sits in two places.
#include <gtest/gtest.h>

#include <string>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_packet_tables.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/zvi_pool.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/pppmux/zvi_pppmux.h"
#include "zsim_zmm.h"
#include "zvl_access.h"
#include "roads/life_rows.h"
#include "roads/road_frames.h"
#include "zsim_host_io.h"
#include "zsim_host_io_rx.h"

namespace {

using zdrv_roads::Handles;
using zdrv_roads::LifeObjects;
using zdrv_roads::LifeRow;
using zdrv_roads::life_all;
using zdrv_roads::life_made;
using zdrv_roads::OneBuffer;
using zdrv_roads::receive_two_queued;
using zdrv_roads::send_two_queued;

ZV_U32 packet_wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};

ZV_handle tdm_line(ZV_U32 n) { return 0x0C200000u | n; }

/* Weighted fair queueing on transmit queue 2, which the road's HDLC and
   Frame Relay devices type so. */
ZV_ch_hdlc packet_hdlc() { return ZV_ch_hdlc{1, 0, 1, 0, 0, 0, packet_wfq, 300, 0, 2}; }

ZV_ch_fr packet_fr_tx()
{
    ZV_ch_fr c{};
    c.intmode = 1;
    c.tx_shaping_type = 0;
    c.tx_shaping_params = packet_wfq;
    c.tx_tq = 2;
    return c;
}

ZV_ch_fr packet_fr_rx(ZV_U32 dlci)
{
    ZV_ch_fr c{};
    c.intmode = 1;
    c.dlci = dlci;
    c.rx_queue_depth = 8;
    return c;
}

/* Traffic as the chip carries it. The stand-in chip learns a channel's ring
   where the firmware reads it, from the channel's record. */

/* On a ring transmit channel: a frame of 100 bytes sent, sent on by the
   chip, recovered and its buffer given back; then a second frame handed to
   the ring and left there for the delete. */
ZV_status send_two(ZV_handle tx, ZV_handle pool, ZV_U32 type)
{
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(tx));
    if (!r || !r->host.tx.ring)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    zsim::HostIo io(zsim::Chip::instance());
    unsigned bus = 0, buffer_bus = 0;
    std::uint32_t address = 0, sample = 0;
    for (int frame = 0; frame < 2; frame++) {
        OneBuffer one(pool, type, 100);
        if (!one.seg.data)
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
        if (frame == 0) {
            if (!io.locate(r->host.tx.ring->descriptors, bus, address) ||
                !io.locate(reinterpret_cast<std::uintptr_t>(one.seg.data), buffer_bus, sample)) {
                (void)ZV_PoolFree(pool, one.seg.data);
                return ZV_STATUS_OF(ZV_ERR_ZDRV);
            }
            (void)io.add_tx_ring(bus, address, r->host.tx.ring->size, buffer_bus);
        }
        if (ZV_status st = ZV_HostSend(tx, &one.du); st != ZV_OK) {
            (void)ZV_PoolFree(pool, one.seg.data);
            return st;
        }
        if (frame == 1)
            break;
        if (io.step() != 1 || io.sent().back().bytes.size() != 100)
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
        ZV_data_segment back{};
        ZV_data_unit r_du{};
        r_du.type = type;
        r_du.segment = &back;
        r_du.segments = 1;
        if (ZV_status st = ZV_HostRecover(tx, &r_du); st != ZV_OK)
            return st;
        if (r_du.used != 1 || back.data != one.seg.data)
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
        if (ZV_status st = ZV_PoolFree(back.pool, back.data); st != ZV_OK)
            return st;
    }
    return ZV_OK;
}

/* On a ring receive channel: a frame of `bytes` delivered by the chip,
   taken by ZV_HostReceive and its buffers given back; then a second frame
   delivered and left in the ring for the delete. */
ZV_status receive_two(ZV_handle rx, ZV_U32 type, unsigned bytes)
{
    const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
    if (!r || !r->host_io.ring)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const auto *ring = reinterpret_cast<const ZVI_host_rx_ring *>(r->host_io.ring);
    zsim::HostIo io(zsim::Chip::instance());
    unsigned bus = 0;
    std::uint32_t address = 0;
    if (!io.locate(ring->descriptors, bus, address))
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    zsim::HostIoRx chip_rx(zsim::Chip::instance());
    const unsigned id = chip_rx.add_ring(bus, address, ring->size, ring->buffer_size);
    if (!chip_rx.deliver(id, bytes))
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    ZV_U32 used = 0;
    ZV_status result = zdrv_roads::receive_one(rx, type, bytes, used);
    if (result == ZV_OK && !chip_rx.deliver(id, bytes))
        result = ZV_STATUS_OF(ZV_ERR_ZDRV);
    return result;
}

/* The chip multiplexing on a transmit group: frames that came in from the
   interworking host path wait for their multiplexed frame, one held by the
   group and two queued on its software queue 0 (descriptors of the group's
   queue node, written where the firmware keeps them); the group's disable
   gives them back. */
ZV_status pppmux_frames_waiting(ZV_handle group, ZV_handle qnode)
{
    const ZVI_pppmux_module *m = zvi::find<zvi::slot::Pppmux>(0);
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    if (!m || !m->tx || !node)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const uintptr_t record = m->tx[zvi::handle_index(group)].control - 16;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const unsigned bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
    std::uint32_t bd[3] = {};
    for (std::uint32_t &d : bd)
        if (!zmm.take(bus, node->fifo, d))
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
    zvl_be_store32(base + bd[0], bd[1]);
    zvl_be_store32(record + 48, bd[0]);
    zvl_be_store32(record + 64, bd[1]);
    zvl_be_store32(record + 24, bd[2]);
    zvl_be_store32(record + 16, zvl_be_load32(record + 16) | 0x00010400u);
    return ZV_OK;
}

/* The road's PPPmux groups, multilink PPP links and bundle go, so that the
   HDLC devices of its lines can be links of the row's bundle. */
ZV_status free_mp_devices(const Handles &h)
{
    return life_all({[&] { return ZV_PPPMuxTxGroupDelete(h.pppmux_tx); },
                     [&] { return ZV_PPPMuxRxGroupDelete(h.pppmux_rx); },
                     [&] { return ZV_MpLinkDelete(h.mp_bundle, h.mp_devices[0]); },
                     [&] { return ZV_MpLinkDelete(h.mp_bundle, h.mp_devices[1]); },
                     [&] { return ZV_MpBundleDelete(h.mp_bundle); }});
}

/* A multilink Frame Relay bundle with two links, its bundle device and a
   transmit and a receive DLCI channel; the receive channel enabled too when
   `rx_enabled`. */
LifeRow mfr_row(const char *name, bool rx_enabled, const char *skip = nullptr)
{
    static ZV_mfr_slot_range slots{0, 23};
    return {name,
            [](const Handles &h, LifeObjects &o) {
                auto link = [&](ZV_handle &out, ZV_U32 k) {
                    ZV_mfr_link_tdm l{};
                    l.tag = 17 + k;
                    l.slot_range_count = 1;
                    l.slot_ranges = &slots;
                    l.hdlc_param_a = 2;
                    l.max_tx_ctrl_frames = 2;
                    l.rx_ctrl_word = 0x1234;
                    return life_made(out, ZV_MfrLinkAdd(o.a, tdm_line(zdrv_test::FullRoad::kMfrPorts[k]), 0, &l));
                };
                return life_all({[&] {
                                     ZV_mfr_bundle b{};
                                     b.tx_qnode = b.rx_qnode = h.fr_host_qnode;
                                     b.host_adjunct_pool = h.mfr_adjunct[0];
                                     b.iw_adjunct_pool = h.mfr_adjunct[1];
                                     b.max_sdu = 1600;
                                     return life_made(o.a, ZV_MfrBundleCreate(h.mfr_system, &b));
                                 },
                                 [&] { return link(o.b, 0); }, [&] { return link(o.c, 1); },
                                 [&] {
                                     ZV_device_mfr_fr dc{};
                                     dc.tq_types[0] = dc.tq_types[1] = dc.tq_types[2] = dc.tq_types[3] = 1;
                                     dc.max_sdu = 1600;
                                     dc.rx_qnode = h.fr_host_qnode;
                                     return life_made(o.d, ZV_DeviceCreate(o.a, 0, 12, &dc));
                                 },
                                 [&] {
                                     ZV_ch_fr c = packet_fr_tx();
                                     c.fragment_size = 256;
                                     return life_made(o.e, ZV_ChannelCreate(25, o.d, h.fr_host_qnode, 1, ZV_CHANNEL_FR, &c));
                                 },
                                 [&] {
                                     ZV_ch_fr c = packet_fr_rx(100);
                                     return life_made(o.f, ZV_ChannelCreate(26, o.d, h.fr_host_qnode, 0, ZV_CHANNEL_FR, &c));
                                 }});
            },
            [rx_enabled](const Handles &, LifeObjects &o) {
                return life_all({[&] { return ZV_MfrLinkUninhibit(o.b, ZV_MFR_DIRECTION_BOTH); },
                                 [&] { return ZV_MfrLinkUninhibit(o.c, ZV_MFR_DIRECTION_BOTH); },
                                 [&] { return ZV_ChannelEnable(o.e); },
                                 [&] { return rx_enabled ? ZV_ChannelEnable(o.f) : ZV_status{ZV_OK}; },
                                 [&] { return send_two_queued(o.e); }, [&] { return receive_two_queued(o.f, 300); }});
            },
            [rx_enabled](const Handles &, LifeObjects &o) {
                return life_all({[&] { return rx_enabled ? ZV_ChannelDisable(o.f) : ZV_status{ZV_OK}; },
                                 [&] { return ZV_ChannelDisable(o.e); }, [&] { return ZV_ChannelDelete(o.f); },
                                 [&] { return ZV_ChannelDelete(o.e); }, [&] { return ZV_DeviceDelete(o.d); },
                                 [&] { return ZV_MfrLinkInhibit(o.c, ZV_MFR_DIRECTION_BOTH); },
                                 [&] { return ZV_MfrLinkInhibit(o.b, ZV_MFR_DIRECTION_BOTH); },
                                 [&] { return ZV_MfrLinkDelete(o.c); }, [&] { return ZV_MfrLinkDelete(o.b); },
                                 [&] { return ZV_MfrBundleDelete(o.a); }});
            },
            /* the road's links take the two lines */
            [](const Handles &h) {
                return life_all({[&] { return ZV_MfrLinkDelete(h.mfr_links[0]); },
                                 [&] { return ZV_MfrLinkDelete(h.mfr_links[1]); },
                                 [&] { return ZV_MfrBundleDelete(h.mfr_bundle); }});
            },
            skip};
}

const LifeRow kPacketRows[] = {
    {"HdlcChannels",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              ZV_ch_hdlc c = packet_hdlc();
                              return life_made(o.a, ZV_ChannelCreate(20, h.hdlc_device, h.host_qnode, 1, ZV_CHANNEL_HDLC, &c));
                          },
                          [&] {
                              ZV_ch_hdlc c = packet_hdlc();
                              return life_made(o.b, ZV_ChannelCreate(21, h.hdlc_device, h.host_qnode, 0, ZV_CHANNEL_HDLC, &c));
                          }});
     },
     /* a receive channel runs with its device */
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelEnable(o.a); }, [&] { return ZV_DeviceEnable(h.hdlc_device, 2); },
                          [&] { return send_two(o.a, h.host_pool, ZV_DATA_TYPE_HDLC); },
                          [&] { return receive_two(o.b, ZV_DATA_TYPE_HDLC, 300); }});
     },
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] { return ZV_DeviceDisable(h.hdlc_device, 2); }, [&] { return ZV_ChannelDisable(o.a); },
                          [&] { return ZV_ChannelDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
    {"FrameRelayChannels",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              ZV_ch_fr c = packet_fr_tx();
                              return life_made(o.a, ZV_ChannelCreate(22, h.fr_device, h.fr_host_qnode, 1, ZV_CHANNEL_FR, &c));
                          },
                          [&] {
                              ZV_ch_fr c = packet_fr_rx(20);
                              return life_made(o.b, ZV_ChannelCreate(23, h.fr_device, h.fr_host_qnode, 0, ZV_CHANNEL_FR, &c));
                          }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelEnable(o.a); }, [&] { return ZV_ChannelEnable(o.b); },
                          [&] { return send_two_queued(o.a); }, [&] { return receive_two_queued(o.b, 300); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelDisable(o.b); }, [&] { return ZV_ChannelDisable(o.a); },
                          [&] { return ZV_ChannelDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
    {"MultilinkPppBundleLinksAndChannel",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              ZV_device_mp_bundle c = zdrv_test::road_mp_bundle(h.iw_qnode);
                              return life_made(o.a, ZV_MpBundleCreate(tdm_line(zdrv_test::FullRoad::kMpPorts[0]), &c));
                          },
                          [&] {
                              ZV_ch_hdlc c = packet_hdlc();
                              c.tx_tq = 0;
                              return life_made(o.b, ZV_ChannelCreate(24, o.a, h.host_qnode, 1, ZV_CHANNEL_HDLC, &c));
                          },
                          [&] {
                              ZV_ch_hdlc c = packet_hdlc();
                              return life_made(o.c, ZV_ChannelCreate(25, o.a, h.host_qnode, 0, ZV_CHANNEL_HDLC, &c));
                          },
                          [&] {
                              ZV_mp_link l{};
                              l.link_word = 0x1234;
                              l.ring_bds = 2;
                              return ZV_MpLinkAdd(o.a, h.mp_devices[0], &l);
                          },
                          [&] {
                              ZV_mp_link l{};
                              l.link_word = 0x1235;
                              l.ring_bds = 3;
                              return ZV_MpLinkAdd(o.a, h.mp_devices[1], &l);
                          }});
     },
     /* the adds enabled the links and the bundle; the bundle's channels
        run with the bundle */
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] { return send_two(o.b, h.host_pool, ZV_DATA_TYPE_HDLC); },
                          [&] { return receive_two(o.c, ZV_DATA_TYPE_HDLC, 300); }});
     },
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] { return ZV_MpBundleDisable(o.a, ZV_MP_BOTH); },
                          [&] { return ZV_MpLinkDisable(o.a, h.mp_devices[1], ZV_MP_BOTH); },
                          [&] { return ZV_MpLinkDisable(o.a, h.mp_devices[0], ZV_MP_BOTH); },
                          [&] { return ZV_ChannelDelete(o.c); }, [&] { return ZV_ChannelDelete(o.b); },
                          [&] { return ZV_MpLinkDelete(o.a, h.mp_devices[1]); },
                          [&] { return ZV_MpLinkDelete(o.a, h.mp_devices[0]); },
                          [&] { return ZV_MpBundleDelete(o.a); }});
     },
     free_mp_devices},
    {"PppMuxGroups",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              ZV_pppmux_tx_group t{};
                              t.bundle = h.mp_bundle;
                              t.max_subframe = 64;
                              t.max_mux_frame = 512;
                              t.tx_word_a = 0x11;
                              t.tx_word_b = 0x22;
                              t.qnode = h.iw_qnode;
                              t.tx_flag_a = 1;
                              return life_made(o.a, ZV_PPPMuxTxGroupCreate(h.pppmux_system, &t));
                          },
                          [&] {
                              ZV_pppmux_rx_group r{h.mp_bundle, 64, 512, 0x33, 0x44, 1, 0, 1, 0};
                              return life_made(o.b, ZV_PPPMuxRxGroupCreate(h.pppmux_system, &r));
                          }});
     },
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] { return ZV_PPPMuxTxGroupEnable(o.a); }, [&] { return ZV_PPPMuxRxGroupEnable(o.b); },
                          [&] { return pppmux_frames_waiting(o.a, h.iw_qnode); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_PPPMuxRxGroupDisable(o.b); }, [&] { return ZV_PPPMuxTxGroupDisable(o.a); },
                          [&] { return ZV_PPPMuxRxGroupDelete(o.b); }, [&] { return ZV_PPPMuxTxGroupDelete(o.a); }});
     },
     /* the road's groups take the bundle's PPPmux slots */
     [](const Handles &h) {
         return life_all({[&] { return ZV_PPPMuxTxGroupDelete(h.pppmux_tx); },
                          [&] { return ZV_PPPMuxRxGroupDelete(h.pppmux_rx); }});
     }},
    mfr_row("MultilinkFrameRelayBundleLinksAndDlciChannels", false),
    mfr_row("MultilinkFrameRelayReceiveDlciChannelEnabled", true),
};

class PacketLifeCycles : public zdrv_roads::LifeRowsTest {};

TEST_P(PacketLifeCycles, TwoRoundsGiveEverythingBack) { rounds_on(zdrv_test::FullRoad::Variant::Main); }

INSTANTIATE_TEST_SUITE_P(Rows, PacketLifeCycles, ::testing::ValuesIn(kPacketRows), zdrv_roads::life_row_name);

} // namespace
