/*
 * What the packet commit, the global tables and the generic packet channel
 * read of the records other parts of the packet module own: the packet
 * global record, the packet and ATM descriptor sets of a channel, the
 * packet device fields, the FTD lists and their population. One place, so
 * the code above names a field once.
 */
#ifndef ZVI_PKT_RECORD_H
#define ZVI_PKT_RECORD_H

#ifndef __cplusplus
#error "layer_2/packet/core/zvi_pkt_record.h is C++ only"
#endif

#include <stdint.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "layer_2/packet/zvi_packet_init.h"
#include "zv_types.h"
#include "zvl_reg.h"

namespace zvi::pkt {

inline constexpr ZV_U32 kFtdVbus = 14; /* the FTD area's virtual bus */

/* The FTD words this side touches. */
struct FtdControl : zvl::Reg<FtdControl, 0x04> {
    static constexpr Field control{0, 16};
    static constexpr Field active{7, 1};  /* the PSU serves the descriptor */
};
struct FtdRing0 : zvl::Reg<FtdRing0, 0x28> {}; /* transmit ring words */
struct FtdRing1 : zvl::Reg<FtdRing1, 0x2C> {};

/* ---- devices ---- */

/* A per-PHY device (bit 31 of its multi-PHY word): known by its PHY number. */
inline bool per_phy(const ZVI_device_record &d) { return (d.multi_phy & ZVI_MULTI_PHY_ZMUX) != 0; }
inline ZV_U32 phy_number(const ZVI_device_record &d) { return d.zmux_phy; }
inline ZV_U32 device_number(const ZVI_device_record &d) { return d.phy; }
/* The enhanced-QoS guard word, and "guard set while the mode is off". */
ZV_U32 eqos_guard(const ZVI_device_record &d);
bool eqos_pending(const ZVI_device_record &d);

/* ---- channels ---- */

inline bool ftd_present(ZV_U32 ftd) { return ftd != 0 && ftd != 0xFFFFFFFFu; }
/* The FTD of the ATM set (atm) or the packet set. */
ZV_U32 ftd_address(const ZVI_channel_record &r, bool atm);
ZV_U16 mode_word(const ZVI_channel_record &r);
void set_wheel_id(ZVI_channel_record &r, ZV_U8 id);
void save_shaping(ZVI_channel_record &r, const ZV_U32 *words, ZV_U32 n);
/* A regular FTD whose second half is the extension; 0 when the list is empty. */
ZV_U32 take_mixed_ftd(ZVI_channel_record &r, ZV_U32 type);
void free_mixed_ftd(ZVI_channel_record &r, ZV_U32 type);

/* ---- wheels and population ---- */

ZV_status map_to_wheel(ZV_U32 chip, ZV_U32 *slot, ZV_U32 *wheel, ZV_U8 id);
ZV_status populate_mixed(ZV_U32 chip, uintptr_t ftd, ZV_U16 value, ZVI_channel_record *r, ZV_U32 rate, ZV_U32 tq,
                         ZV_U32 slot, ZV_U32 wheel, ZV_U16 control, ZV_U8 type, const void *params,
                         ZV_U32 device_type, ZV_handle group);
ZV_status populate(ZV_U32 chip, ZVI_device_record *device, uintptr_t ftd, ZV_U16 value, ZVI_channel_record *r, ZV_U32 rate,
                   ZV_U32 tq, ZV_U32 slot, ZV_U32 wheel, ZV_U16 control, ZV_U8 type, const void *params,
                   ZV_U32 port, ZV_U32 device_type, ZV_U8 nibble);

/* ---- the packet global record ---- */

ZV_U8 upi_flags(const ZVI_packet_global &g, ZV_U32 port);
ZV_U8 tdi_flags(const ZVI_packet_global &g);
ZV_U8 mfr_flags(const ZVI_packet_global &g);
/* The multichannel global record's flags word (bit 2 HDLC, bit 3 Frame Relay); 0 without it. */
ZV_U32 mch_flags(ZV_U32 chip);

/* ---- commit and transmit ---- */

/* The FTD area, its lists and the FMU's FTD base. */
ZV_status ftd_area_commit(ZV_U32 chip);
/* The PSU transmit enable of the channel's FTD. */
ZV_status tx_enable(ZV_U32 chip, ZVI_memory_map *memory, ZVI_channel_record *r, ZV_U32 ftd);

} // namespace zvi::pkt

#endif
