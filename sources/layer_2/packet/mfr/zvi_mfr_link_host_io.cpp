/*
 * A member link's control frames: ZV_HostSend and ZV_HostReceive on a link
 * handle put frames on the link's transmit control queue and take them from
 * its receive control queue. The counts the firmware shares (TLPT word 9,
 * RLPT halfword 18) change only by the memory manager's atomic steps.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mfr/zvi_mfr_link_host_io"
#include "core/zvi_status.h"

#include "core/host_io/zvi_channel_host_io.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/host_io/zvi_host_send.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_pool.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "layer_2/packet/mfr/zvi_mfr_tables.h"
#include "zdrv_data_unit.h"

namespace {

constexpr ZV_U32 kCountVbus = 6;

ZV_status checks(ZV_handle link, const ZV_data_unit *unit)
{
    if (zvi::handle_class(link) != ZVI_HANDLE_MFR || zvi::handle_subtype(link) != ZVI_MFR_SUBTYPE_LINK)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!unit || unit->type != ZV_DATA_TYPE_FR)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_MfrLinkSend(ZV_handle link, ZV_data_unit *unit)
{
    if (ZV_status s = checks(link, unit); ZV_ERROR_P(s))
        return s;
    ZVI_mfr_link *l = nullptr;
    if (ZV_status s = ZVI_MfrLinkRegistry(link, nullptr, &l, nullptr); ZV_ERROR_P(s))
        return s;
    ZVI_mfr_ctrl_queue &q = l->tx_queue;
    if (!q.current || !l->tlpt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (zvi::mfr::tlpt::TxWord::queued.load(l->tlpt) >= zvi::mfr::max_tx_ctrl_frames(*l))
        return ZVI_ERROR(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU);
    uintptr_t current = q.current;
    if (ZV_status s = ZVI_SendFrameDirect(q.chip, q.current, q.pool, q.fifo, unit, ZV_U32{unit->size} << 16, &current);
        ZV_ERROR_P(s))
        return s;
    q.current = current;
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(q.chip), kCountVbus);
    return ZVI_ZmmAtomicIncrement(q.chip, zmm, 0, l->tx_word_bus, nullptr);
}

ZV_status ZVI_MfrLinkReceive(ZV_handle link, ZV_data_unit *unit)
{
    if (ZV_status s = checks(link, unit); ZV_ERROR_P(s))
        return s;
    ZVI_mfr_link *l = nullptr;
    if (ZV_status s = ZVI_MfrLinkRegistry(link, nullptr, &l, nullptr); ZV_ERROR_P(s))
        return s;
    ZVI_mfr_ctrl_queue &q = l->rx_queue;
    if (!q.current || !l->rx_current || !q.pool)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_channel_host_io io{};
    io.ring = l->rx_current;
    io.fr_previous_anchor = l->rx_current;
    io.fr_count = l->rx_count;
    io.fr_fifo = q.fifo;
    io.fr_chip_handle = link;
    io.fr_counter = l->rx_count_bus;
    io.fr_counter_vbus = kCountVbus; /* the RLPT's count lives on virtual bus 6 */
    io.fr_refill = q.pool;
    io.fr_segment_pool = q.pool->handle;
    const ZV_status s = ZVI_ReceiveFrameDirect(q.chip, &io, unit);
    l->rx_current = io.ring;
    l->rx_count = io.fr_count;
    q.current = io.ring;
    return s;
}

} // extern "C"
