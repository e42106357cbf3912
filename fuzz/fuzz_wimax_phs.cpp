// libFuzzer entry: WiMAX transport configurations (their IP and GRE
// templates, encapsulation modes, L2 template lengths and PHS attachment)
// and the PHS rules added to them. The input is a type-22 record (its
// destination and pool forced to ones the chip has), a modify mask, then
// rules of 11 bytes each {PHSI, size, PHSV, 8 mask bytes}. Whatever the
// input, the create and modify answer a status without writing outside the
// aggregation's entries, every rule is added or refused, and deleting the
// rules and the aggregation gives back every rule entry and table: the free
// lists end as they began.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "fuzz_context.h"
#include "iw/phs/zvi_phs.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr ZV_handle kPlainTarget = 0xBC000000u; /* class 47: bound without a record */
constexpr std::size_t kRecord = sizeof(ZV_iw_agg_wimax_transport), kRule = 11;

struct Chip {
    bool ok = false;
    std::vector<ZV_U8> image;
    std::vector<ZV_U16> pcs;
    ZV_int_queue_table queues{};
    ZV_iw_global iw{};

    Chip()
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        const zvdps::ImageBuilder b = zvdps::standin();
        image = b.image();
        pcs = b.pc_table();
        if (ZV_DriverInit() != ZV_OK)
            return;
        iw.max_aggs = 8;
        iw.ext_fiwt_enable = 1;
        iw.fiwst_enable = 1;
        ZV_context ctx = zdrv_fuzz::context(image, pcs, queues, &iw);
        ctx.bus_bank[ZVI_PHS_VBUS] = ZV_bus_bank{1, 0}; /* PHS tables in memory, not the register window */
        if (ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        const ZV_phs_system s{4, 4, 2, 16};
        if (ZV_PhsSystemCreate(0, &s) != 0x8C800000u || ZV_SysCommit() != ZV_OK)
            return;
        ok = true;
    }
};

Chip &chip()
{
    static Chip c;
    return c;
}

/* Free entries of each list, walked within its array. */
template <class T> std::size_t free_count(const T *records, std::size_t count, ZV_S32 head)
{
    std::size_t n = 0;
    for (ZV_S32 k = head; k >= 0 && static_cast<std::size_t>(k) < count && n <= count; k = records[k].next)
        n++;
    return n;
}
std::array<std::size_t, 3> free_lists()
{
    const ZVI_phs_module *m = zvi::find<zvi::slot::Phs>(0);
    return {free_count(m->ul.records, m->ul.count, m->ul.head), free_count(m->dl.records, m->dl.count, m->dl.head),
            free_count(m->table_records, m->tables, m->table_head)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Chip &c = chip();
    if (!c.ok)
        std::abort(); /* the simulated chip always comes up */
    if (size < kRecord + 4)
        return 0;
    ZV_iw_agg_wimax_transport r{};
    std::memcpy(&r, data, kRecord);
    r.txfunc = kPlainTarget;
    r.iw_port = 0;
    r.pool_selector = 0;
    r.priority_map = 0;
    r.fbp_drop_threshold = 0;
    ZV_U32 mask = 0;
    std::memcpy(&mask, data + kRecord, 4);
    const auto before = free_lists();

    const ZV_handle a = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_WIMAX_TRANSPORT, &r);
    if (ZV_ERROR_P(a)) {
        if (free_lists() != before)
            std::abort(); /* a refused create gives back what it took */
        return 0;
    }
    ZV_iw_agg_wimax_transport m = r;
    std::memcpy(&m, data, kRecord);
    m.txfunc = kPlainTarget;
    m.iw_port = 0;
    m.priority_map = 0;
    (void)ZV_IwFlowAggregationModify(a, 0, 0, mask & 0x007FFE00u, &m);

    std::array<ZV_U8, 64> field{};
    for (std::size_t k = 0; k < field.size(); k++)
        field[k] = static_cast<ZV_U8>(k);
    std::vector<ZV_U8> added;
    for (std::size_t at = kRecord + 4; at + kRule <= size; at += kRule) {
        std::array<ZV_U8, 8> phsm{};
        std::memcpy(phsm.data(), data + at + 3, 8);
        const ZV_phs_rule rule{data[at], data[at + 1], data[at + 2], field.data(), phsm.data()};
        if (ZV_PhsAdd(0, a, &rule) == ZV_OK)
            added.push_back(data[at]);
    }
    for (ZV_U8 phsi : added)
        if (ZV_PhsDelete(0, a, phsi) != ZV_OK)
            std::abort();
    if (ZV_IwFlowAggregationDelete(a) != ZV_OK || free_lists() != before)
        std::abort();
    return 0;
}
