// The ledger of names held against the records on the built full road: every
// handle a live record keeps of another object is read from the record
// itself and must be listed in the chip's ledger under that record, at
// least as many times as the records keep it. A name stored without going
// through the ledger is one a delete would not see.
//
// The records read: flow aggregations (their target, their input port, their
// policer, their statistics groups), interworking ports (their system, their
// destination or fixed aggregation, their mirror aggregations), receive
// channels (their input bridge port, their system while on its list), host
// transmit channels (their system and input port; they lie in the receive
// block) and PPPmux groups (their bundle).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_channel.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_port.h"
#include "layer_2/packet/pppmux/zvi_pppmux.h"
#include "support/full_road.h"

namespace {

using zvi::names::Object;

/* The names the records keep: (named, holder) -> how many. */
class KeptNames {
public:
    /* `holder` keeps `word` (a handle of class `cls`, or of any class). */
    void add(const char *what, Object holder, ZV_U32 word, ZV_U32 cls = zvi::iw::names::kAnyClass)
    {
        if (const std::optional<Object> named = zvi::iw::names::name_of(word, cls))
            add(what, holder, *named);
    }
    void add(const char *what, Object holder, Object named)
    {
        Kept &k = kept_[{named, holder}];
        k.count++;
        k.what = what;
    }
    /* One line per pair the ledger lists fewer times than the records keep it. */
    std::string missing(ZV_U32 chip) const
    {
        std::string out;
        for (const auto &[pair, k] : kept_) {
            const ZV_U32 listed = zvi::names::count(chip, pair.first, pair.second);
            if (listed >= k.count)
                continue;
            char line[192];
            std::snprintf(line, sizeof line, "%s: holder %u/0x%X keeps %u name(s) of %u/0x%X, the ledger lists %u\n",
                          k.what, static_cast<unsigned>(pair.second.kind), static_cast<unsigned>(pair.second.index),
                          static_cast<unsigned>(k.count), static_cast<unsigned>(pair.first.kind),
                          static_cast<unsigned>(pair.first.index), static_cast<unsigned>(listed));
            out += line;
        }
        return out;
    }
    size_t size() const { return kept_.size(); }

private:
    struct Less {
        static std::pair<ZV_U32, ZV_U32> key(Object o) { return {o.kind, o.index}; }
        bool operator()(const std::pair<Object, Object> &a, const std::pair<Object, Object> &b) const
        {
            return std::make_pair(key(a.first), key(a.second)) < std::make_pair(key(b.first), key(b.second));
        }
    };
    struct Kept {
        ZV_U32 count = 0;
        const char *what = "";
    };
    std::map<std::pair<Object, Object>, Kept, Less> kept_;
};

/* Flow aggregations: both pools, in index order, the first pool's handles
   first (an index past the first pool is the second's). */
void ledger_aggregations(ZV_U32 chip, KeptNames &kept)
{
    ZV_U32 index = 0;
    for (ZV_U32 cls : {ZV_U32{ZVI_HANDLE_IW_FLOW_AGG}, ZV_U32{ZVI_HANDLE_IW_FLOW_AGG_2}}) {
        for (;; index++) {
            const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(zvi::handle_make(cls, 0, chip, index));
            if (!e)
                break;
            if (!(e->state & 1u) || !e->handle)
                continue;
            const Object me = zvi::names::of_handle(e->handle);
            kept.add("aggregation target", me, static_cast<ZV_U32>(e->binding));
            if (const auto port = zvi::iw::names::name_of(e->iw_port, ZVI_HANDLE_IW_PORT))
                kept.add("aggregation input port", zvi::iw::names::input_port_holder(me, e->iw_port), *port);
            kept.add("aggregation policer", me, e->policer);
            for (ZV_U32 g : e->group_stats)
                kept.add("aggregation statistics group", me, g);
        }
    }
}

/* Interworking ports: the chip's one table. */
void ledger_ports(ZV_U32 chip, KeptNames &kept)
{
    const ZVI_iw_port_list *list = zvi::find<zvi::slot::IwPorts>(chip);
    for (ZV_U32 i = 1; list && i < list->count; i++) {
        const ZVI_iw_port_entry *e = ZVI_IwPortEntry(chip, i);
        if (!e || !(e->state & ZVI_IW_PORT_STATE_IN_USE) || (e->state & ZVI_IW_PORT_STATE_DELETED))
            continue;
        const Object me = zvi::iw::names::port(i);
        kept.add("port system", me, e->system, ZVI_HANDLE_IW_SYSTEM);
        kept.add("port aggregation", me, e->input_port);
        for (ZV_U32 m : e->type_specific)
            kept.add("port mirror", me, m);
    }
}

/* The host channels' entries: the system and the input port a host
   transmit channel's frames enter at. */
void ledger_host_channel(ZVI_channel_record *r, KeptNames &kept)
{
    const Object me = zvi::names::of_handle(r->handle);
    const ZVI_iw_host_channel *ctx = ZVI_IwHostChannelContext(r);
    kept.add("host transmit channel system", me, ctx->system, ZVI_HANDLE_IW_SYSTEM);
    kept.add("host transmit channel input port", me, ctx->head.iw_port, ZVI_HANDLE_IW_PORT);
}

/* Channel records of both directions. */
void ledger_channels(ZV_U32 chip, KeptNames &kept)
{
    if (const ZVI_channel_block *b = zvi::find<zvi::slot::RxChannels>(chip))
        for (ZV_U32 i = 0; i < b->count; i++) {
            ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(chip, i);
            if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
                continue;
            if (zvi::handle_subtype(r->handle) == ZVI_CH_IW_HOST) {
                ledger_host_channel(r, kept);
                continue;
            }
            const Object me = zvi::names::of_handle(r->handle);
            kept.add("receive channel input bridge port", me, r->iw_bridging.bport, ZVI_HANDLE_IW_PORT);
            if (r->flags & 1u) /* on its system's list */
                kept.add("receive channel system", me, r->iw_bridging.system, ZVI_HANDLE_IW_SYSTEM);
        }
    if (const ZVI_channel_block *b = zvi::find<zvi::slot::TxChannels>(chip))
        for (ZV_U32 i = 0; i < b->count; i++) {
            ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(chip, i);
            if (r && (r->state & ZVI_CH_STATE_EXISTS) && zvi::handle_subtype(r->handle) == ZVI_CH_IW_HOST)
                ledger_host_channel(r, kept);
        }
}

/* PPPmux groups, by slot (a group's handle: subtype 1 transmit, 2 receive). */
void ledger_pppmux(ZV_U32 chip, KeptNames &kept)
{
    const ZVI_pppmux_module *m = zvi::find<zvi::slot::Pppmux>(chip);
    if (!m || !m->created)
        return;
    for (ZV_U32 slot = 0; m->tx && slot < m->num_tx_groups; slot++)
        if (m->tx[slot].flags & 1u)
            kept.add("PPPmux transmit group bundle",
                     zvi::names::of_handle(zvi::handle_make(ZVI_HANDLE_PPPMUX, 1, chip, slot)), m->tx[slot].bundle);
    for (ZV_U32 slot = 0; m->rx && slot < m->num_rx_groups; slot++)
        if (m->rx[slot].flags & 1u)
            kept.add("PPPmux receive group bundle",
                     zvi::names::of_handle(zvi::handle_make(ZVI_HANDLE_PPPMUX, 2, chip, slot)), m->rx[slot].bundle);
}

class LedgerNames : public FullRoadTest, public ::testing::WithParamInterface<zdrv_test::FullRoad::Variant> {};

TEST_P(LedgerNames, EveryNameALiveRecordKeepsIsInTheLedger)
{
    use(GetParam());
    ASSERT_TRUE(road().up());
    KeptNames kept;
    ledger_aggregations(0, kept);
    ledger_ports(0, kept);
    ledger_channels(0, kept);
    ledger_pppmux(0, kept);
    /* the road's bridge alone keeps names of its ports, aggregations,
       channels and system: a walk that found none read nothing */
    EXPECT_GE(kept.size(), 10u);
    EXPECT_EQ("", kept.missing(0));
}

using LedgerVariant = zdrv_test::FullRoad::Variant;
INSTANTIATE_TEST_SUITE_P(Roads, LedgerNames,
                         ::testing::Values(LedgerVariant::Main, LedgerVariant::Itdm, LedgerVariant::Bonding,
                                           LedgerVariant::HsposMixed, LedgerVariant::IwLog, LedgerVariant::TdmSwitch,
                                           LedgerVariant::CirEir),
                         [](const ::testing::TestParamInfo<LedgerVariant> &i) {
                             switch (i.param) {
                             case LedgerVariant::Main: return std::string("Main");
                             case LedgerVariant::Itdm: return std::string("Itdm");
                             case LedgerVariant::Bonding: return std::string("Bonding");
                             case LedgerVariant::HsposMixed: return std::string("HsposMixed");
                             case LedgerVariant::IwLog: return std::string("IwLog");
                             case LedgerVariant::TdmSwitch: return std::string("TdmSwitch");
                             case LedgerVariant::CirEir: return std::string("CirEir");
                             }
                             return std::string("Unknown");
                         });

} // namespace
