// The life-cycle rows of bonding groups on the full road: EFM bonding
// groups with their links and with a receive channel taking frames from the
// group's software receive queue (on the bonding road, where EFM bonding
// runs in place of multilink Frame Relay) and G.bond groups with a link.
// Each row makes one more object of its kind through the public calls on
// the committed road, enables it, disables and deletes it, twice; after each
// round every FIFO, pool, bank and heap count is back and no descriptor sits
// in two places.
#include <gtest/gtest.h>

#include <string>

#include "roads/life_rows.h"
#include "support/error_capture.h"
#include "zvl_platform.h"

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"
#include "zsim_host_io_rx.h"

namespace {

using zdrv_roads::Handles;
using zdrv_roads::LifeObjects;
using zdrv_roads::LifeRow;
using zdrv_roads::life_all;
using zdrv_roads::life_made;

/* ---- EFM bonding over the UPI packet port's HDLC devices ------------------------------------ */

/* On a group's receive channel: a frame of `bytes` chained by the chip
   behind the anchor of the group's software receive queue (descriptors of
   FIFO 14, which the HSPI receive node fills), taken by ZV_HostReceive and
   its buffer given back; then a second frame chained and left there for the
   delete. The queue entry's waiting count is a 32-bit word that stays below
   65536 here: its low half (at +2) is the 16-bit count the chip model
   raises. */
ZV_status efm_receive_two(ZV_handle rx, ZV_handle group, unsigned bytes)
{
    const ZVI_efm_module *m = ZVI_EfmModule(0);
    const ZV_U32 n = zvi::handle_index(group) - ZVI_EFM_GROUP_FIRST;
    if (!m || !m->rx_anchors || n >= m->max_groups || !m->rx_anchors[n])
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const std::uint32_t anchor = m->rx_anchors[n];
    const unsigned fifo = zvi::fbp::Info::fifo.get(zvi::fbp::Info::load(ZVI_MemoryOffsetOfVirtualBus(map, 15) + anchor));
    const std::uint32_t entry = (m->rx_queues.bus & ~3u) + n * 32u;
    zsim::HostIoRx chip_rx(zsim::Chip::instance());
    const unsigned id =
        chip_rx.add_direct(ZVI_MemoryBusOfVirtualBus(map, 15), anchor, fifo, m->rx_queues.bus & 3u, entry + 2);
    return zdrv_roads::receive_direct_two(chip_rx, id, rx, ZV_DATA_TYPE_ENET, bytes);
}

/* An EFM bonding group with a link, added disabled, on each of the port's
   two devices; and a group with its receive channel on the HSPI receive
   node, a frame received and one left waiting at the delete. (Links enabled
   and disabled again: the next block.) */
const LifeRow kEfmRows[] = {
    {"EfmGroupReceiveChannel",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              const ZV_efm_bonding_group g{};
                              return life_made(o.a, ZV_EfmBondingGroupCreate(0, &g));
                          },
                          [&] {
                              ZV_ch_efm_bonding c{};
                              c.intmode = 1;
                              c.rx_size = 1536;
                              return life_made(o.b, ZV_ChannelCreate(30, o.a, h.hspi_qnode, 0, ZV_CHANNEL_L2_CODE, &c));
                          }});
     },
     [](const Handles &, LifeObjects &o) { return efm_receive_two(o.b, o.a, 300); },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelDisable(o.b); }, [&] { return ZV_ChannelDelete(o.b); },
                          [&] { return ZV_EfmBondingGroupDelete(o.a); }});
     }},
    {"EfmBondingGroupAndLinks",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              const ZV_efm_bonding_group g{};
                              return life_made(o.a, ZV_EfmBondingGroupCreate(0, &g));
                          },
                          [&] {
                              const ZV_efm_bonding_link l{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
                              return life_made(o.b, ZV_EfmBondingLinkAdd(o.a, h.efm_devices[0], &l));
                          },
                          [&] {
                              const ZV_efm_bonding_link l{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
                              return life_made(o.c, ZV_EfmBondingLinkAdd(o.a, h.efm_devices[1], &l));
                          }});
     },
     /* the group flag changed and back */
     [](const Handles &, LifeObjects &o) {
         const ZV_U8 on = 1, off = 0;
         return life_all({[&] { return ZV_EfmBondingGroupModify(o.a, ZV_EFM_BONDING_GROUP_MOD_FLAG, &on); },
                          [&] { return ZV_EfmBondingGroupModify(o.a, ZV_EFM_BONDING_GROUP_MOD_FLAG, &off); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_EfmBondingLinkDelete(o.c); }, [&] { return ZV_EfmBondingLinkDelete(o.b); },
                          [&] { return ZV_EfmBondingGroupDelete(o.a); }});
     },
     /* the road's links take the two devices */
     [](const Handles &h) {
         return life_all({[&] { return ZV_EfmBondingLinkDelete(h.efm_links[1]); },
                          [&] { return ZV_EfmBondingLinkDelete(h.efm_links[0]); }});
     }},
};

class EfmLifeCycles : public zdrv_roads::LifeRowsTest {};

TEST_P(EfmLifeCycles, TwoRoundsGiveEverythingBack) { rounds_on(zdrv_test::FullRoad::Variant::Bonding); }

INSTANTIATE_TEST_SUITE_P(Rows, EfmLifeCycles, ::testing::ValuesIn(kEfmRows), zdrv_roads::life_row_name);

/* ---- EFM bonding links enabled, then disabled and deleted ------------------------------------ */

/* A link's delete needs the firmware's word that it stopped the link's
   transmit side (the status bit it sets after the disable request); the
   application lets the firmware run and asks again, a bounded number of
   times. */
ZV_status efm_link_delete_once_stopped(ZV_handle link)
{
    /* Each refused try raises its refusal, heard here; the try that is not
       refused is held to its answer: if ZV_OK, it has raised nothing. */
    for (int tries = 0; tries < 100; tries++) {
        zdrv_test::ErrorCapture raised;
        const ZV_status st = ZV_EfmBondingLinkDelete(link);
        if (st != ZV_STATUS_OF(ZV_ERR_EFM_BONDING_LINK_NOT_DISABLED)) {
            if (st == ZV_OK)
                for (const zdrv_test::RaisedError &e : raised)
                    ADD_FAILURE() << "ZV_EfmBondingLinkDelete answered ZV_OK yet raised " << ZV_ErrorString(e.code)
                                  << " in " << e.function;
            return st;
        }
        (void)ZVL_Delay(10);
    }
    return ZV_EfmBondingLinkDelete(link);
}

/* A group with a link on each of the port's two devices, both added
   disabled, enabled, then disabled again and deleted. */
const LifeRow kEfmLinkRows[] = {
    {"EfmBondingLinksEnabledThenDisabled",
     [](const Handles &h, LifeObjects &o) {
         const ZV_efm_bonding_link l{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
         return life_all({[&] {
                              const ZV_efm_bonding_group g{};
                              return life_made(o.a, ZV_EfmBondingGroupCreate(0, &g));
                          },
                          [&] { return life_made(o.b, ZV_EfmBondingLinkAdd(o.a, h.efm_devices[0], &l)); },
                          [&] { return life_made(o.c, ZV_EfmBondingLinkAdd(o.a, h.efm_devices[1], &l)); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_EfmBondingLinkEnable(o.b); }, [&] { return ZV_EfmBondingLinkEnable(o.c); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_EfmBondingLinkDisable(o.b); }, [&] { return ZV_EfmBondingLinkDisable(o.c); },
                          [&] { return efm_link_delete_once_stopped(o.c); },
                          [&] { return efm_link_delete_once_stopped(o.b); },
                          [&] { return ZV_EfmBondingGroupDelete(o.a); }});
     },
     /* the road's links take the two devices */
     [](const Handles &h) {
         return life_all({[&] { return ZV_EfmBondingLinkDelete(h.efm_links[1]); },
                          [&] { return ZV_EfmBondingLinkDelete(h.efm_links[0]); }});
     }},
};

class EfmLinkLifeCycles : public zdrv_roads::LifeRowsTest {};

TEST_P(EfmLinkLifeCycles, TwoRoundsGiveEverythingBack) { rounds_on(zdrv_test::FullRoad::Variant::Bonding); }

INSTANTIATE_TEST_SUITE_P(Rows, EfmLinkLifeCycles, ::testing::ValuesIn(kEfmLinkRows), zdrv_roads::life_row_name);

/* ---- G.bond over the UPI ATM port's PHYs ---------------------------------------------------- */

/* A cell of 52 bytes in a fresh buffer of the link's queue node's pool,
   handed to the link's ring (an ASM cell): no firmware sends it on, so it is
   still in the ring at the delete. */
ZV_status links_cell_left_in_ring(ZV_handle link, ZV_handle pool)
{
    ZV_data_segment seg{};
    seg.pool = pool;
    seg.data = ZV_PoolAlloc(pool);
    if (!seg.data)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    seg.size = 52;
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_AAL0;
    du.segment = &seg;
    du.segments = du.used = 1;
    du.size = 52;
    const ZV_status st = ZV_HostSend(link, &du);
    if (st != ZV_OK)
        (void)ZV_PoolFree(pool, seg.data);
    return st;
}

const LifeRow kLinkRows[] = {
    /* A second G.bond group with a link on another PHY of the port (the
       bonding road's), both directions uninhibited and a cell sent on the
       link. */
    {"GbondGroupAndLinkWithACellInItsRing",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              const ZV_gbond_atm_group g{0, 1000, 0, {}, nullptr, 0};
                              return life_made(o.a, ZV_GbondAtmGroupCreate(0, &g));
                          },
                          [&] {
                              const ZV_gbond_atm_link l{78, h.host_qnode, 0, 0, {}};
                              return life_made(o.b, ZV_GbondAtmLinkAdd(o.a, h.upi_atm_port, zdrv_test::FullRoad::kGbondPhy + 1, &l));
                          }});
     },
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] { return ZV_GbondAtmLinkUninhibit(o.b, 2); },
                          [&] { return links_cell_left_in_ring(o.b, h.host_pool); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_GbondAtmLinkInhibit(o.b, 2); }, [&] { return ZV_GbondAtmLinkDelete(o.b); },
                          [&] { return ZV_GbondAtmGroupDelete(o.a); }});
     }},
};

class LinkLifeCycles : public zdrv_roads::LifeRowsTest {};

TEST_P(LinkLifeCycles, TwoRoundsGiveEverythingBack) { rounds_on(zdrv_test::FullRoad::Variant::Bonding); }

INSTANTIATE_TEST_SUITE_P(Rows, LinkLifeCycles, ::testing::ValuesIn(kLinkRows), zdrv_roads::life_row_name);

} // namespace
