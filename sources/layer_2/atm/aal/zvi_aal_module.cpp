/*
 * The ATM adaptation row (see zvi_aal_module.h).
 */
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_aal_module"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal_module.h"

#include "core/host_io/zvi_host_receive.h"
#include "zvl_access.h"

namespace {

void cid_to_segments(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    const ZV_U32 cid = last->protocol >> 24;
    ZV_data_segment *s = du->segment;
    for (ZV_U32 k = 0; k < du->n_active && s; k++, s = s->next)
        s->info = cid;
}

} // namespace

extern "C" {

ZV_status ZVI_RxBddReportCps(uintptr_t entry, ZV_data_segment *segment)
{
    const ZV_U32 word = zvl_be_load32(entry + 8);
    segment->info = ((word >> 5) & 0x1F00u) | (word >> 24);
    const ZV_U32 size = ((word >> 18) & 0x3Fu) + 1;
    segment->data_size = (ZV_U16)size;
    auto *to = static_cast<ZV_U8 *>(segment->data) + segment->displacement;
    for (ZV_U32 i = 0; i < size; i++)
        to[i] = zvl_be_load8(entry + ZVI_BDD_CPS_HEADER + i);
    return ZV_OK;
}

ZV_status ZVI_RxBdReportSssar(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    cid_to_segments(last, du);
    du->status |= (last->protocol >> 13) & 0xF8u;
    return ZV_OK;
}

ZV_status ZVI_RxBdReportSsted(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    cid_to_segments(last, du);
    du->status |= last->protocol & 0xFF03u;
    return ZV_OK;
}

extern const ZVI_bd_hooks ZVI_AalBdHooks = [] {
    ZVI_bd_hooks h{};
    h.rx_bd_report[ZV_DATA_TYPE_AAL1] = ZVI_RxBdReportAal1;
    h.rx_bd_report[ZV_DATA_TYPE_AAL2_SSSAR] = ZVI_RxBdReportSssar;
    h.rx_bd_report[ZV_DATA_TYPE_AAL2_SSTED] = ZVI_RxBdReportSsted;
    h.rx_bdd_report[ZV_DATA_TYPE_AAL2_CPS] = ZVI_RxBddReportCps;
    return h;
}();

extern const ZVI_module_ops ZVI_AalModule =
    zvi::module_record("aal", [](ZVI_module_ops &m) { m.objects.bd_hooks = &ZVI_AalBdHooks; });

} // extern "C"
