/*
 * The interworking chip tables (see zvi_iw_tables.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_tables.h"

#include "iw/classifier/zvi_iw_lpm.h"

#include <cstdint>
#include <cstdlib>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "zvl_access.h"

namespace {

/* One table: its virtual bus, size, alignment and allocation error. */
struct TablesTable {
    ZV_U32 vbus;
    // Kept in 64 bits so that products such as systems times entry size reach make() unwrapped,
    // where anything beyond 32 bits is refused.
    uint64_t size;
    ZV_U32 align;
    ZV_status failure;
};

// The sizes the table builders share, worked out once in ZVI_IwAlloc. g is the chip record they
// write their results to, and c is the caller's configuration, which is only read.
struct Layout {
    ZV_U32 chip;
    ZVI_iw_global_record &g;
    const ZV_iw_global &c;
    // n counts flow aggregations including the reserved ones, r routing plus NAT systems, b
    // bridging systems, and p interworking ports plus one. d is 2 with the double DFC option, else
    // 1. k is the number of MFCPT entries owned by real systems, 4 * d for each, and is 0 unless
    // mfc_enable is 1.
    uint64_t n, r, b, p, d, k;
    // The reserved aggregations alone do not count: without external or configured ones, the
    // aggregation tables and the FIWST mode bit are left out.
    bool aggs() const { return n > ZVI_FLOW_AGG_RESERVED; }
};

/* A cleared table; its host address, 0 with *status set on failure. */
uintptr_t make(const Layout &l, const TablesTable &t, ZV_U32 *bus, ZV_status *status, bool clear = true)
{
    uintptr_t host = 0;
    // A size of zero or one that does not fit 32 bits never reaches the allocator; it takes the
    // same path as exhausted memory and gives the table's own error code.
    if (t.size > 0 && t.size <= UINT32_MAX)
        host = ZVI_host_malloc(l.chip, t.vbus, ZV_U32(t.size), t.align);
    if (!host) {
        *status = ZVI_ERROR(t.failure);
        return 0;
    }
    // A caller that passes clear as false must write the entries it relies on itself, as the FIWT
    // does.
    if (clear)
        (void)ZVI_memclr(host, ZV_U32(t.size));
    *bus = ZVI_get_zelbus_from_host(l.chip, t.vbus, host);
    return host;
}

/* A table recorded at base word w of the block. */
ZV_status base_table(const Layout &l, ZV_U32 w, const TablesTable &t)
{
    ZV_status s = ZV_OK;
    ZV_U32 bus = 0;
    const uintptr_t host = make(l, t, &bus, &s);
    if (!host)
        return s;
    // Word w holds the bus address for the hardware and w + 1 the host address for the driver.
    // Both are written only after success, so a failed allocation leaves the pair as it was.
    l.g.iw_bases[w] = bus;
    l.g.iw_bases[w + 1] = host;
    return ZV_OK;
}

// Stores the low 16 bits of v in big-endian order; higher bits are dropped without a check.
void tables_put16(uintptr_t host, ZV_U32 offset, uint64_t v) { zvl_be_store16(host + offset, static_cast<ZV_U16>(v)); }

// Bits are only added to iw_modes, so those set before the call survive. The option fields are
// tested by bit, while the enable fields must be exactly 1.
ZV_status tables_modes(const Layout &l)
{
    const ZV_iw_global &c = l.c;
    ZV_U32 &m = l.g.iw_modes;
    if (c.dfc_options & 1)
        m |= ZVI_IW_MODE_DFC_DOUBLE;
    if (c.dfc_options & 2)
        m |= ZVI_IW_MODE_MPLS_ROUTING;
    if (c.port_flow_ext & 1)
        m |= ZVI_IW_MODE_PORT_FLOW_EXT;
    if (c.port_flow_mode & 1)
        m |= ZVI_IW_MODE_PORT_FLOW;
    if (c.s_tag_mode & 1)
        m |= ZVI_IW_MODE_S_TAG;
    if (c.fr_tx_stats_enable == 1)
        m |= ZVI_IW_MODE_FR_TX_STATS;
    if (c.flow_stat_enable == 1)
        m |= ZVI_IW_MODE_FLOW_STAT;
    if (c.stat_bundles_enable == 1)
        m |= ZVI_IW_MODE_STAT_BUNDLES;
    // The FIWST is allocated together with the aggregation tables, so its mode bit also needs
    // aggregations beyond the reserved ones.
    if (c.fiwst_enable == 1 && l.aggs())
        m |= ZVI_IW_MODE_FIWST;
    return ZV_OK;
}

ZV_status mfc_memory(const Layout &l)
{
    if (l.c.mfc_enable != 1)
        return ZV_OK;
    ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(l.chip);
    if (!mfc)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The bank behind the MFC virtual bus decides the kind of storage: bank 1 gets one plain host
    // area from malloc, any other bank a pool of aligned blocks.
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(l.chip), ZVI_IW_MFC_VBUS);
    if (vbank == 1) {
        mfc->build_area = std::malloc(ZVI_IW_MFC_HOST_AREA);
        return mfc->build_area ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV);
    }
    return ZVI_PoolCreate(&mfc->pool, vbank, ZVI_IW_MFC_BLOCKS, ZVI_IW_MFC_BLOCK, ZVI_IW_MFC_BLOCK_ALIGN);
}

// Builds one allocation of two per-port parts: 4 bytes a port for the extension, then 16 bytes a
// port for port flow or S-tag mode. It must run before sys_info and mac_lookup, which copy the
// recorded bus base into their entries.
ZV_status pfmt(const Layout &l)
{
    const ZV_iw_global &c = l.c;
    const uint64_t ext = (c.port_flow_ext == 1) ? 4 : 0;
    const uint64_t flow = (c.port_flow_mode == 1 || c.s_tag_mode == 1) ? 16 : 0;
    if (ext + flow == 0)
        return ZV_OK;
    ZV_status s = ZV_OK;
    ZV_U32 bus = 0;
    const uintptr_t host = make(l, {18, l.p * (ext + flow), 4, ZV_ERR_IW_PFMT_ALLOCATION}, &bus, &s);
    if (!host)
        return s;
    /* The 4-byte part lies in front of the recorded base. */
    const ZV_U32 front = ZV_U32(l.p * ext);
    // With 9 port slots and both parts, 180 bytes are allocated and the base is recorded 36 bytes
    // in. The extension part is reached at negative offsets, and the allocation's real start is
    // the recorded base less p * ext.
    l.g.iw_bases[ZVI_IW_BASE_PFMT] = bus + front;
    l.g.iw_bases[ZVI_IW_BASE_PFMT + 1] = host + front;
    return ZV_OK;
}

// Called only when aggregations beyond the reserved ones exist. The FIWT gets one entry more than
// n, placed in front of the recorded base.
ZV_status aggregation_tables(const Layout &l)
{
    const ZV_iw_global &c = l.c;
    const uint64_t n = l.n;
    {
        ZV_status s = ZV_OK;
        ZV_U32 bus = 0;
        const uintptr_t host = make(l, {23, (n + 1) * ZVI_FIWT_ENTRY, 64, ZV_ERR_IW_FIWT_ALLOCATION}, &bus, &s,
                                    false);
        if (!host)
            return s;
        // Fills the entry in front of the base with a fixed word. Only this entry and the reserved
        // ones after it are initialised here; make() was told not to clear, so later entries hold
        // undefined contents until they are written.
        for (ZV_U32 w = 0; w < ZVI_FIWT_ENTRY / 4; w++)
            zvl_be_store32(host + 4 * w, ZVI_IW_FIWT_BEFORE_WORD);
        (void)ZVI_memclr(host + ZVI_FIWT_ENTRY, ZVI_FLOW_AGG_RESERVED * ZVI_FIWT_ENTRY);
        // Recording the base one entry in lets aggregation i sit at base + i * ZVI_FIWT_ENTRY,
        // with the filled entry at index -1.
        l.g.iw_bases[ZVI_IW_BASE_FIWT] = bus + ZVI_FIWT_ENTRY;
        l.g.iw_bases[ZVI_IW_BASE_FIWT + 1] = host + ZVI_FIWT_ENTRY;
    }
    if (ZV_status s = base_table(l, ZVI_IW_BASE_SERST,
                                 {11, ZVI_IW_SERST_ENTRIES * ZVI_IW_SERST_ENTRY, 32, ZV_ERR_IW_SERST_ALLOCATION});
        ZV_ERROR_P(s))
        return s;
    if (c.fiwst_enable == 1) {
        if (ZV_status s = base_table(l, ZVI_IW_BASE_FIWST, {26, n * 32, 32, ZV_ERR_IW_FIWST_ALLOCATION}); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = base_table(l, ZVI_IW_BASE_GT_FIWST, {25, n * 8, 8, ZV_ERR_IW_GT_FIWST_ALLOCATION});
            ZV_ERROR_P(s))
            return s;
    }
    if (ZV_status s = base_table(l, ZVI_IW_BASE_AGG_WORDS, {5, n * 4, 4, ZV_ERR_IW_FIWT_ALLOCATION}); ZV_ERROR_P(s))
        return s;
    if (c.fr_tx_stats_enable == 1)
        if (ZV_status s = base_table(l, ZVI_IW_BASE_FR_TX_STATS, {11, n * 32, 32, ZV_ERR_IW_FR_TX_STATS_ALLOCATION});
            ZV_ERROR_P(s))
            return s;
    if (c.flow_stat_enable == 1)
        if (ZV_status s = base_table(l, ZVI_IW_BASE_FLOW_STAT, {11, n * 64, 64, ZV_ERR_IW_FLOW_STAT_ALLOCATION});
            ZV_ERROR_P(s))
            return s;
    if (c.stat_bundles_enable == 1) {
        // Slot 0 is never linked into the free list, hence one slot more than the configured
        // bundles, in the statistics table as well as in the host list.
        const uint64_t count = uint64_t{c.max_stat_bundles} + 1;
        if (ZV_status s = base_table(l, ZVI_IW_BASE_PHY_STAT, {11, count * 64, 64, ZV_ERR_IW_PHY_STAT_ALLOCATION});
            ZV_ERROR_P(s))
            return s;
        ZVI_iw_bundle_list &list = l.g.bundles;
        // Drops the host array of an earlier setup before the list is reset, since the reset
        // overwrites the only pointer used here.
        std::free(list.entries);
        list = ZVI_iw_bundle_list{0, -1, -1, nullptr, 0};
        list.entries = static_cast<ZVI_stats_bundle_entry *>(std::calloc(count, sizeof(ZVI_stats_bundle_entry)));
        if (!list.entries)
            return ZVI_ERROR(ZV_ERR_STATISTIC_BUNDLE_REG_ALLOC_FAILED);
        list.count = c.max_stat_bundles;
        // Links slots 1 to max_stat_bundles in order. With 3 bundles count is 4 and the links run
        // 1, 2, 3, -1, with head 1 and tail 3. With 0 bundles the loop does not run and head and
        // tail stay -1.
        for (ZV_U32 i = 1; i < count; i++) {
            list.entries[i].next = i + 1 < count ? static_cast<ZV_S32>(i + 1) : -1;
            if (list.head < 0)
                list.head = static_cast<ZV_S32>(i);
            list.tail = static_cast<ZV_S32>(i);
        }
        list.initialised = 1;
    }
    return ZV_OK;
}

// Allocates the classifier areas and records them in the DFC and MFC modules rather than in
// iw_bases. Both modules must be present, even for a configuration that needs none of these areas.
ZV_status classifier_tables(const Layout &l)
{
    ZVI_dfc_module *dfc = zvi::find<zvi::slot::Dfc>(l.chip);
    ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(l.chip);
    if (!dfc || !mfc)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_status s = ZV_OK;
    ZV_U32 bus = 0;
    if (l.r + l.b > 0 && l.c.mfc_enable == 1) {
        // Beyond the k entries of the real systems lie 8 * d more: the first 4 * d belong to the
        // extra SYS_INFO entry, the rest to the extra MAC lookup entry. With r 2, b 1 and d 2, k
        // is 24 and the table has 40 entries, or 5120 bytes.
        const uintptr_t host = make(l, {24, (l.k + 8 * l.d) * 128, 128, ZV_ERR_IW_MFCPT_ALLOCATION}, &bus, &s);
        if (!host)
            return s;
        mfc->mfcpt_bus = bus;
        mfc->mfcpt_host = host;
    }
    if (l.r > 0) {
        const uintptr_t host = make(l, {24, l.r * 1024 * l.d, 16, ZV_ERR_IW_MFCPT_ALLOCATION}, &bus, &s);
        if (!host)
            return s;
        dfc->routing_bus = bus;
        // This field keeps only the low 32 bits of the host address; routing_host_ptr holds it in
        // full. The bridging fields below follow the same pattern.
        dfc->routing_host = ZV_U32(host);
        dfc->routing_host_ptr = host;
    }
    if (l.b > 0) {
        const uintptr_t host = make(l, {24, l.b * 1024, 16, ZV_ERR_IW_MFCPT_ALLOCATION}, &bus, &s);
        if (!host)
            return s;
        dfc->bridging_bus = bus;
        dfc->bridging_host = ZV_U32(host);
        dfc->bridging_host_ptr = host;
    }
    return ZV_OK;
}

// Lays out one entry for each routing or NAT system and an extra one behind them, whose host
// address goes into a third base word. Each entry has two halves 32 bytes apart, so offsets 42 and
// 56 repeat fields 10 and 24 for the double DFC option.
ZV_status sys_info(const Layout &l)
{
    if (l.r == 0)
        return ZV_OK;
    if (ZV_status s = base_table(l, ZVI_IW_BASE_SYS_INFO,
                                 {24, (l.r + 1) * ZVI_IW_SYS_INFO_ENTRY, 64, ZV_ERR_IW_SYS_INFO_ALLOCATION});
        ZV_ERROR_P(s))
        return s;
    const uintptr_t base = l.g.iw_bases[ZVI_IW_BASE_SYS_INFO + 1];
    const bool dbl = (l.c.dfc_options & 1) != 0;
    const ZV_U32 pfmt = ZV_U32(l.g.iw_bases[ZVI_IW_BASE_PFMT]);
    const uintptr_t extra = base + l.r * ZVI_IW_SYS_INFO_ENTRY;
    l.g.iw_bases[ZVI_IW_BASE_SYS_INFO + 2] = extra;
    tables_put16(extra, 10, l.k);
    if (dbl)
        tables_put16(extra, 42, l.k + 4);
    for (uint64_t i = 0; i < l.r; i++) {
        const uintptr_t e = base + i * ZVI_IW_SYS_INFO_ENTRY;
        if (l.c.mfc_enable == 1) {
            // System i owns 4 * d consecutive MFCPT entries. With the double option, system 1 gets
            // index 8 in its first half and 12 in its second.
            tables_put16(e, 10, 4 * l.d * i);
            if (dbl)
                tables_put16(e, 42, 4 + 4 * l.d * i);
        }
        // The base is 0 when no port mode asked for a PFMT, and the cleared field is then left
        // alone.
        if (pfmt) {
            zvl_be_store32(e + 24, pfmt);
            if (dbl)
                zvl_be_store32(e + 56, pfmt);
        }
    }
    return ZV_OK;
}

// The bridging counterpart of sys_info: b entries and an extra one behind them. It has no second
// half to fill.
ZV_status mac_lookup(const Layout &l)
{
    (void)ZVI_GenerateCrc32Table();
    if (ZV_status s = base_table(l, ZVI_IW_BASE_MAC_LOOKUP,
                                 {24, (l.b + 1) * ZVI_IW_MACLOOKUP_ENTRY, 64, ZV_ERR_IW_MACLOOKUP_ALLOCATION});
        ZV_ERROR_P(s))
        return s;
    const uintptr_t base = l.g.iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 1];
    const uintptr_t extra = base + l.b * ZVI_IW_MACLOOKUP_ENTRY;
    l.g.iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 2] = extra;
    const ZV_U32 pfmt = ZV_U32(l.g.iw_bases[ZVI_IW_BASE_PFMT]);
    if (l.c.mfc_enable == 1)
        tables_put16(extra, 10, l.k + 4 * l.d);
    for (uint64_t j = 0; j < l.b; j++) {
        const uintptr_t e = base + j * ZVI_IW_MACLOOKUP_ENTRY;
        // Bridging systems take the MFCPT entries after those of the routing and NAT systems. With
        // r 2, b 1 and d 1, k is 12 and the bridging system gets index 8. The largest index stays
        // below k whenever the MFC is enabled; with it disabled k is 0 and nothing is written.
        if (4 * l.d * (l.r + j) < l.k)
            tables_put16(e, 10, 4 * l.d * (l.r + j));
        if (pfmt)
            zvl_be_store32(e + 24, pfmt);
    }
    return ZV_OK;
}

// Sets up what routing, NAT and bridging systems need besides their classifier entries: ports,
// learning queue, VLAN and DSCP maps, and the MAC lookup table when there are bridging systems.
ZV_status tables_system_tables(const Layout &l)
{
    const ZV_iw_global &c = l.c;
    if (ZV_status s = ZVI_IwPortInitialize(l.chip, ZV_U32(l.p)); ZV_ERROR_P(s))
        return s;
    if (c.learning_mode) {
        if (ZV_status s = ZVI_IwLearningQueueAlloc(l.chip); ZV_ERROR_P(s))
            return s;
        // The learning mode is moved up to bit 7 and masked, so a value wider than its field
        // cannot touch other mode bits. It is set only once the queue exists.
        l.g.iw_modes |= (ZV_U32{c.learning_mode} << 7) & ZVI_IW_MODE_LEARNING;
    }
    const uint64_t vlan_maps = uint64_t{c.max_vlan_priority_maps} + 1;
    if (ZV_status s = base_table(l, ZVI_IW_BASE_VLAN_MAPPING, {24, vlan_maps * 64, 64, ZV_ERR_IW_VLAN_MAPPING_ALLOCATION});
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwMapListInitialize(&l.g.vpmt_block, ZV_U32(vlan_maps)); ZV_ERROR_P(s))
        return s;
    /* The DSCP count is kept on 8 bits: 255 maps give none. */
    const ZV_U8 dscp_maps = static_cast<ZV_U8>(c.max_dscp_maps + 1);
    if (dscp_maps != 0) {
        if (ZV_status s = base_table(l, ZVI_IW_BASE_DSCP_MAPPING,
                                     {24, uint64_t{dscp_maps} * 256, 256, ZV_ERR_IW_DSCP_MAPPING_ALLOCATION});
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_IwDscpListInitialize(&l.g.dscp_block, dscp_maps); ZV_ERROR_P(s))
            return s;
    }
    if (l.b > 0)
        return mac_lookup(l);
    return ZV_OK;
}

ZV_status mpls_tables(const Layout &l)
{
    const ZV_iw_global &c = l.c;
    // With the MPLS routing option, each routing system takes an MPLS area too: 1 MPLS and 4
    // routing systems give 5 areas of 8192 bytes. NAT systems do not count here.
    const uint64_t systems = uint64_t{c.max_mpls_systems} + ((c.dfc_options & 2) ? c.max_routing_systems : 0);
    if (systems == 0)
        return ZV_OK;
    if (ZV_status s = base_table(l, ZVI_IW_BASE_MPLS, {12, systems * 8192, 8, ZV_ERR_IW_MPLS_ALLOCATION}); ZV_ERROR_P(s))
        return s;
    if (c.mpls_label_lists == 0)
        return ZV_OK;
    const uint64_t block = uint64_t{c.mpls_label_list_size} * 4;
    // The label lists come from the bank behind bus 12, the same bus as the MPLS table above.
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(l.chip), 12);
    // The block size is checked before the cast, which would otherwise shorten it. A pool failure
    // is reported as an MPLS allocation error, whatever the pool itself returned.
    if (block > UINT32_MAX ||
        ZV_ERROR_P(ZVI_PoolCreate(&l.g.iw_mpls_llst.pool, vbank, c.mpls_label_lists, ZV_U32(block), 32)))
        return ZVI_ERROR(ZV_ERR_IW_MPLS_ALLOCATION);
    return ZV_OK;
}

// Needs the transmit channel count to be in the record already; 0 means no host table and no mode
// bit. With 31 channels the table has 32 entries of 16 bytes.
ZV_status hiit(const Layout &l)
{
    ZVI_iw_tx_channels &t = l.g.iw_tx_channels;
    if (t.count == 0)
        return ZV_OK;
    ZV_status s = ZV_OK;
    ZV_U32 bus = 0;
    /* One entry per record of the host receive group: its free list keeps
       one more record than the count (the sentinel), and released records
       come round again, so any of the count + 1 positions can hold a channel. */
    uintptr_t host = make(l, {24, (uint64_t{t.count} + 1) * 16, 16, ZV_ERR_IW_HIIT_ALLOCATION}, &bus, &s);
    if (!host)
        return s;
    t.hiit = bus;
    t.hiit_host = host;
    host = make(l, {2, 16, 16, ZV_ERR_IW_HIIT_ALLOCATION}, &bus, &s);
    if (!host)
        return s;
    t.hiit_control = bus;
    t.hiit_control_host = host;
    /* What a host send puts on the doorbell FIFO (a FIFO of the same bus):
       the control block's address, never 0, which names no element. */
    t.word0 = bus;
    // Set last, so the mode bit implies that both the table and its control block exist.
    l.g.iw_modes |= ZVI_IW_MODE_HIIT;
    return ZV_OK;
}

// Hands the recorded bus addresses to the TA registers. It reads the results of the earlier steps,
// so a table allocated after this call would not reach the hardware. The first failing write ends
// the loop, with the registers before it already set.
ZV_status ta_bases(const Layout &l)
{
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(l.chip);
    const uintptr_t *b = l.g.iw_bases;
    const ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(l.chip);
    const struct {
        ZV_U32 reg;
        uintptr_t value;
    } regs[] = {
        {192, b[ZVI_IW_BASE_LPM_IPV4]},       {416, b[ZVI_IW_BASE_IW_PORT_EXT]},
        {202, b[ZVI_IW_BASE_LPM_IPV6]},       {193, b[ZVI_IW_BASE_FIWT]},
        {195, b[ZVI_IW_BASE_AGG_WORDS]},      {196, b[ZVI_IW_BASE_UPPT]},
        {197, mfc ? mfc->mfcpt_bus : 0},      {198, b[ZVI_IW_BASE_FIWST]},
        {298, b[ZVI_IW_BASE_GT_FIWST]},       {199, b[ZVI_IW_BASE_SERST]},
        {211, b[ZVI_IW_BASE_MAC_LOOKUP]},     {214, b[ZVI_IW_BASE_VLAN_MAPPING]},
        {212, b[ZVI_IW_BASE_LEARNING]},       {215, b[ZVI_IW_BASE_MPLS]},
        {216, b[ZVI_IW_BASE_EXT_FIWT]},       {201, l.g.iw_tx_channels.hiit},
        {204, b[ZVI_IW_BASE_SYS_INFO]},       {270, b[ZVI_IW_BASE_IW_PORT_STATISTICS]},
        {213, b[ZVI_IW_BASE_IW_PORT_COUNTERS]}, {207, b[ZVI_IW_BASE_FR_TX_STATS]},
        {208, b[ZVI_IW_BASE_FLOW_STAT]},      {209, b[ZVI_IW_BASE_PHY_STAT]},
        {221, b[ZVI_IW_BASE_POLICER_ENTRIES]}, {194, b[ZVI_IW_BASE_DSCP_MAPPING]},
    };
    for (const auto &r : regs)
        if (ZV_status s = ZVI_TaResBSet(ta, r.reg, ZV_U32(r.value)); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

} // namespace

// Sizes and allocates the tables in dependency order, then publishes their addresses. The first
// error is returned at once; tables recorded up to then stay in the record, as nothing is released
// here. iw_max, the transmit channel count and the congestion mode bit must be set in the record
// beforehand.
extern "C" ZV_status ZVI_IwAlloc(ZV_U32 chip, ZVI_iw_global_record *record, const ZV_iw_global *config)
{
    const ZV_iw_global &c = *config;
    // The sums below start from 64-bit values, so large limits cannot wrap before make() checks
    // the size.
    Layout l{chip, *record, c, 0, 0, 0, 0, 0, 0};
    l.n = uint64_t{c.max_ext_aggs} + ZVI_FLOW_AGG_RESERVED + record->iw_max.max_aggs;
    l.r = uint64_t{c.max_routing_systems} + c.max_nat_systems;
    l.b = c.max_bridging_systems;
    l.p = uint64_t{c.max_iw_ports} + 1;
    l.d = (c.dfc_options & 1) ? 2 : 1;
    // For example, 2 routing systems, 1 NAT and 1 bridging system with the double option give (3 +
    // 1) * 4 * 2 = 32 entries.
    l.k = c.mfc_enable == 1 ? (l.r + l.b) * 4 * l.d : 0;

    if (ZV_status s = tables_modes(l); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = mfc_memory(l); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = pfmt(l); ZV_ERROR_P(s))
        return s;
    if (l.aggs())
        if (ZV_status s = aggregation_tables(l); ZV_ERROR_P(s))
            return s;
    // tables_modes does not set this bit, so it reflects what the record held on entry.
    if (record->iw_modes & ZVI_IW_MODE_CONGESTION_V1)
        if (ZV_status s = ZVI_CongestionV1Allocate(chip); ZV_ERROR_P(s))
            return s;
    if (l.aggs() && c.ext_fiwt_enable == 1)
        if (ZV_status s = base_table(l, ZVI_IW_BASE_EXT_FIWT, {23, l.n * 64, 64, ZV_ERR_IW_EXT_FIWT_ALLOCATION});
            ZV_ERROR_P(s))
            return s;
    if (ZV_status s = classifier_tables(l); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = sys_info(l); ZV_ERROR_P(s))
        return s;
    if (c.uppt_entries > 0)
        if (ZV_status s = base_table(l, ZVI_IW_BASE_UPPT,
                                     {24, (uint64_t{c.uppt_entries} + 1) * 16, 16, ZV_ERR_IW_UPPT_ALLOCATION});
            ZV_ERROR_P(s))
            return s;
    // The IPv4 table serves two users: routing systems, when the mode is exactly 1 or has the IPv4
    // bit, and bridging, when its LPM limit is above 0 and the DFC bit is set. NAT systems alone
    // do not ask for it.
    const bool ipv4_lpm = (c.max_routing_systems > 0 && (c.lpm_mode == 1 || (c.lpm_mode & ZV_IW_LPM_IPV4))) ||
                          (record->iw_max.lpm_bridging_limit > 0 && (c.lpm_mode & ZV_IW_LPM_DFC));
    const bool ipv6_lpm = c.max_routing_systems > 0 && (c.lpm_mode & ZV_IW_LPM_IPV6);
    if (ipv4_lpm)
        if (ZV_status s = ZVI_IwLpmIPv4Alloc(chip, record); ZV_ERROR_P(s))
            return s;
    if (ipv6_lpm)
        if (ZV_status s = ZVI_IwLpmIPv6Alloc(chip, record); ZV_ERROR_P(s))
            return s;
    // An MPLS-only configuration skips the ports, maps and learning queue entirely.
    if (l.r + l.b > 0)
        if (ZV_status s = tables_system_tables(l); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = mpls_tables(l); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = hiit(l); ZV_ERROR_P(s))
        return s;
    if (c.compression_limits)
        if (ZV_status s = zvi::module_call<&ZVI_init_ops::iw_compression>(
                zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED), chip, config, ZV_U32{1});
            ZV_ERROR_P(s))
            return s;
    // Must stay the last step, after every table above has its address.
    return ta_bases(l);
}
