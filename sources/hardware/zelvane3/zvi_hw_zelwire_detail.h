/*
 * What the Zelwire port and device halves share (C++, inside the MAC code).
 */
#ifndef ZVI_HW_ZELWIRE_DETAIL_H
#define ZVI_HW_ZELWIRE_DETAIL_H

#ifndef __cplusplus
#error "hardware/zelvane3/zvi_hw_zelwire_detail.h is C++ only"
#endif

#include "core/zvi_result.h"
#include "core/zvi_device.h"
#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"

namespace zvi::zelwire {

/* Block of MAC port `port` in the register window. */
uintptr_t block_of(uintptr_t window, ZV_U32 port);
/* The same from the chip's register window (its absence raised at `site`). */
Result<uintptr_t> block_of(const Site &site, ZV_U32 chip, ZV_U32 port);
/* A port's register image (the record's image words). */
inline ZVI_zelwire_image &image_of(const ZVI_enet_port_record *record)
{
    return *reinterpret_cast<ZVI_zelwire_image *>(record->image);
}
static_assert(sizeof(ZVI_zelwire_image) == 4 * ZVI_ENET_IMAGE_WORDS);

/* The record in port `port`'s entry, created or not; NULL when none. */
ZVI_enet_port_record *port_entry_record(ZV_U32 chip, ZV_U32 port);

} // namespace zvi::zelwire

#endif
