/*
 * The AAL2 descriptor hooks (see zvi_aal2_bd_hooks.h).
 */
#include "layer_2/atm/aal/zvi_aal2_bd_hooks.h"

#include "core/host_io/zvi_host_receive.h"

#include "zvl_access.h"

#include <algorithm>

extern "C" {

// Works on the first descriptor's protocol word alone. The mask 0xE0FFFF leaves bits 20..16 and
// 31..24 empty: control bits 7..3 land in the first gap (control 0x28 gives 0x50000) and the
// ring's protocol byte fills the second.
ZV_status ZVI_TxBdAdjustSssar(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring)
{
    (void)last;
    const ZV_U32 c = du->control;
    first->protocol = ((ZV_U32)ring->protocol << 24) | (first->protocol & 0xE0FFFFu) | ((c & 0xF8u) << 13);
    return ZV_OK;
}

ZV_status ZVI_TxBdAdjustSsted(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring)
{
    (void)last;
    const ZV_U32 c = du->control;
    // Bits 23..21 and 7..2 survive from the old word; bits 15..8 and 1..0 come from the same
    // places in control.
    first->protocol = (first->protocol & 0xE000FCu) | (c & 0xFF00u) | (c & 3u) | ((ZV_U32)ring->protocol << 24) |
                      ((c & 0xF8u) << 13);
    return ZV_OK;
}

ZV_status ZVI_TxBddAdjustCps(uintptr_t entry, ZV_data_unit *du, ZV_data_segment *segment, ZVI_direct_ring *ring)
{
    const ZV_U32 size = segment->size;
    zvl_be_store8(entry + 8, ring->protocol);
    // Length less one sits in bits 15..10 and control bits 7..3 in bits 9..5: size 48 with control
    // 0x28 gives 0xBC00 | 0xA0 = 0xBCA0.
    zvl_be_store16(entry + 9, (ZV_U16)(((size - 1u) << 10) | ((du->control & 0xF8u) << 2)));
    const auto *data = static_cast<const ZV_U8 *>(segment->data) + segment->displacement;
    for (ZV_U32 i = 0; i < size; i++)
        zvl_be_store8(entry + 11 + i, data[i]);
    return ZV_OK;
}

namespace {

void cid_to_segments(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    // The unit's segments share one CID, read from the last descriptor; segments past the used
    // count keep their old info.
    const ZV_U32 cid = last->protocol >> 24;
    ZV_data_segment *s = du->segment;
    for (ZV_U32 k = 0; k < du->used && s; k++, s = s->next)
        s->info = cid;
}

} // namespace

ZV_status ZVI_RxBddReportCps(uintptr_t entry, ZV_data_segment *segment)
{
    const ZV_U32 word = zvl_be_load32(entry + 8);
    // Undoes the transmit packing: header bits 17..13 move to info bits 12..8 and the CID fills
    // the low byte, so CID 9 sent with control 0x28 reads 0x509.
    segment->info = ((word >> 5) & 0x1F00u) | (word >> 24);
    /* The length field may say more than the entry or the buffer holds: the
       copy stops at the room the caller gave. */
    const ZV_U32 size = std::min<ZV_U32>(((word >> 18) & 0x3Fu) + 1, segment->size);
    segment->size = (ZV_U16)size;
    auto *to = static_cast<ZV_U8 *>(segment->data) + segment->displacement;
    for (ZV_U32 i = 0; i < size; i++)
        to[i] = zvl_be_load8(entry + ZVI_BDD_CPS_HEADER + i);
    return ZV_OK;
}

ZV_status ZVI_RxBdReportSssar(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    cid_to_segments(last, du);
    // The reverse of the transmit shift by 13, ORed in so that status bits already set stay.
    du->status |= (last->protocol >> 13) & 0xF8u;
    return ZV_OK;
}

ZV_status ZVI_RxBdReportSsted(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    cid_to_segments(last, du);
    du->status |= last->protocol & 0xFF03u;
    return ZV_OK;
}

extern const ZVI_bd_hooks ZVI_Aal2BdHooks = [] {
    // Value-initialised, so data types without a row here keep a null hook.
    ZVI_bd_hooks h{};
    h.tx_bd_adjust[ZV_DATA_TYPE_AAL2_SSSAR] = ZVI_TxBdAdjustSssar;
    h.tx_bd_adjust[ZV_DATA_TYPE_AAL2_SSTED] = ZVI_TxBdAdjustSsted;
    h.tx_bdd_adjust[ZV_DATA_TYPE_AAL2_CPS] = ZVI_TxBddAdjustCps;
    h.rx_bd_report[ZV_DATA_TYPE_AAL1] = ZVI_RxBdReportAal1;
    h.rx_bd_report[ZV_DATA_TYPE_AAL2_SSSAR] = ZVI_RxBdReportSssar;
    h.rx_bd_report[ZV_DATA_TYPE_AAL2_SSTED] = ZVI_RxBdReportSsted;
    h.rx_bdd_report[ZV_DATA_TYPE_AAL2_CPS] = ZVI_RxBddReportCps;
    return h;
}();

} // extern "C"
