/*
 * Learning ring service and aging passes of bridging systems. See the
 * header for the invariants.
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_learning.h"

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_fdb_walk.h"
#include "iw/bridging/zvi_iw_member_set.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

namespace lq = zvi::iw::learning;

/* The words of a ring entry after its link (the link is lq::Link). */
struct Mac03 : zvl::Reg<Mac03, 4, zvl::RO> {};
struct Words8 : zvl::Reg<Words8, 8, zvl::RO> {  /* u16 MAC bytes 4-5, u16 VLAN word */
    static constexpr Field mac45{16, 16};
    static constexpr Field vlan{0, 16};
};
struct Words12 : zvl::Reg<Words12, 12, zvl::RO> { /* u16 bridge port, u16 aggregation index */
    static constexpr Field bport{16, 16};
    static constexpr Field aggregation{0, 16};
};
static_assert(Words12::pack(Words12::bport(5), Words12::aggregation(40)) == 0x00050028u);

constexpr ZV_U32 kSpecial = 0x4u;
constexpr ZV_U32 kValid = 0x1u;

/* The aggregation handle a learned entry names: type-2 systems by the FIWT
   index the firmware wrote, type-1 systems by the arriving port's transmit
   word. 0 when it names none (an index beyond the tables included). */
ZV_handle learned_aggregation(ZV_U32 chip, const ZVI_iw_bridging &b, ZV_U32 bport, ZV_U32 index)
{
    if (!b.vlan_aware)
        return b.port_tx_table && bport < b.port_tx_words ? b.port_tx_table[bport] : 0;
    const ZVI_iw_flow_agg_entry *agg = ZVI_RegistryFiwt(chip, index);
    if (agg == nullptr || index == 0)
        return 0;
    /* Indexes below the first pool are the fixed actions; a pool index must
       name an aggregation that exists. */
    if (index >= ZVI_FLOW_AGG_RESERVED && !(agg->state & ZVI_FLOW_AGG_STATE_IN_USE))
        return 0;
    return zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, agg->type, chip, index);
}

/* One valid entry into a forwarding rule; the entry is given back. */
void take_entry(ZV_U32 chip, const ZVI_iw_bridging &b, uintptr_t e, ZV_U32 link, ZV_l2_forward *r)
{
    *r = ZV_l2_forward{};
    const ZV_U32 mac03 = Mac03::load(e);
    const ZV_U16 mac45 = static_cast<ZV_U16>(Words8::mac45.load(e));
    for (int i = 0; i < 4; i++)
        r->mac[i] = static_cast<ZV_U8>(mac03 >> (24 - 8 * i));
    r->mac[4] = static_cast<ZV_U8>(mac45 >> 8);
    r->mac[5] = static_cast<ZV_U8>(mac45);
    r->vlan = static_cast<ZV_U16>(Words8::vlan.load(e));
    const ZV_U32 bport = Words12::bport.load(e);
    const ZVI_iw_port_entry *port = bport ? ZVI_RegistryIwPort(chip, bport) : nullptr;
    if (port != nullptr && (port->state & ZVI_IW_PORT_STATE_IN_USE))
        r->bport_tag = static_cast<ZV_U16>(port->tag);
    else
        (void)ZVI_ERROR(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS);

    if (link & kSpecial) {
        r->forward_type = ZV_L2_FORWARD_NONE;
        lq::Link::store(e, link & ~(kSpecial | kValid));
        return;
    }
    const ZV_handle agg = learned_aggregation(chip, b, bport, Words12::aggregation.load(e));
    switch (agg & 0xFFFFu) {
    case 0:
        /* Nothing to forward to: reported, and handed out as a rule with
           nothing to do, so the application's insert passes it by. */
        (void)ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_EXIST);
        r->forward_type = ZV_L2_FORWARD_NONE;
        break;
    case 2:
        r->forward_type = ZV_L2_FORWARD_DIRECT;
        break;
    case 3:
        r->forward_type = ZV_L2_FORWARD_DENY;
        break;
    case 6:
        r->forward_type = ZV_L2_FORWARD_RES_MC;
        break;
    case 15:
        r->forward_type = ZV_L2_FORWARD_SVL;
        break;
    default:
        r->forward_type = ZV_L2_FORWARD_PASS;
        r->aggregation = agg;
        break;
    }
    r->hit_flag = 1;
    lq::Link::store(e, link & ~kValid);
}

/* The handle checks both public calls make. */
ZVI_iw_bridging_system *system_checked(const zvi::Site &site, ZV_handle system, ZV_status *status)
{
    ZVI_iw_bridging_system *s = ZVI_IwBridgingSystemOf(system);
    *status = s ? ZV_status{ZV_OK} : zvi::raise(site, ZV_ERR_HANDLE);
    return s;
}

} // namespace

extern "C" {

ZV_status ZVI_IwLearningQueueService(ZV_handle system, ZV_l2_forward *entries, ZV_U32 max, ZV_U32 *count)
{
    *count = 0;
    ZVI_iw_bridging_system *s = ZVI_IwBridgingSystemOf(system);
    if (s == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_bridging &b = s->bridging;
    if (b.learning != 1 || b.learning_read == 0)
        return ZV_OK;
    const ZV_U32 chip = zvi::handle_chip(system);
    /* The firmware writes the words that hold the links: a ring it broke is
       refused before an entry is taken. */
    if (ZV_status s = ZVI_IwLearningRingCheck(chip, &b); ZV_ERROR_P(s))
        return s;
    uintptr_t at = b.learning_read;
    ZV_U32 n = 0;
    while (n < max) {
        const ZV_U32 link = lq::Link::load(at);
        if (!(link & kValid))
            break;
        uintptr_t next = 0;
        if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_IW_LEARNING_VBUS, link & ZVI_HASH_LINK_ADDRESS,
                                             ZVI_IW_LEARNING_ENTRY, &next);
            ZV_ERROR_P(s))
            break; /* cannot happen on a checked ring: stay on the entry read last */
        take_entry(chip, b, at, link, &entries[n++]);
        at = next;
    }
    b.learning_read = at;
    *count = n;
    return ZV_OK;
}

ZV_status ZV_IwLearningQueueService(ZV_handle system, ZV_l2_forward *entries, ZV_U32 max, ZV_U32 *count)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (count == nullptr || (entries == nullptr && max > 0))
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *count = 0;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    ZV_status st = ZV_OK;
    if (system_checked(ZVI_SITE, system, &st) == nullptr)
        return st;
    return ZVI_IwLearningQueueService(system, entries, max, count);
}

ZV_status ZV_IwAgingUpdate(ZV_handle system)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    ZV_status st = ZV_OK;
    ZVI_iw_bridging_system *s = system_checked(ZVI_SITE, system, &st);
    if (s == nullptr)
        return st;
    const ZVI_iw_bridging &b = s->bridging;
    if (b.fdb_size_code == ZVI_IW_NO_HASH || b.fdb_hash == 0)
        return ZV_OK;
    const ZV_U32 chip = zvi::handle_chip(system);
    const uintptr_t first = ZVI_get_host_from_zelbus(chip, ZVI_HASH_VBUS, b.fdb_hash & ZVI_HASH_LINK_ADDRESS);
    if (first == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_HashTableSearch(nullptr, 0, first, ZVI_FDB_ACTION_AGE, chip, ZVI_HashEntriesGet(b.fdb_size_code),
                               system, nullptr);
}

} // extern "C"
