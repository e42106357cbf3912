/*
 * What the EFM-bonding sources share among themselves: the chip's module
 * slots, handle lookups bounded to the module's tables, the free lists,
 * the counter extension and the tables' allocation.
 */
#ifndef ZVI_EFM_BONDING_PARTS_H
#define ZVI_EFM_BONDING_PARTS_H

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

struct ZVI_upi_pkt_device;

namespace zvi::efm {

constexpr ZV_U32 kLinkSubtypeUpi = 1, kLinkSubtypeEnet = 3, kLinkSubtypeG999 = 60;
constexpr ZV_U32 kEnetGroupSubtype = 18;
constexpr ZV_U32 kRxEnabled = 0x2;     /* receive channel flag word: bit 1 enabled */
constexpr ZV_U32 kRxCreatedFlags = 0xA;
constexpr ZV_U32 kRxChannelSubtype = 28;

ZVI_efm_module *&upi_slot(ZV_U32 chip);
ZVI_efm_enet_module *&enet_slot(ZV_U32 chip);

/* `bytes` of chip memory on the virtual bus, cleared; host 0 when none is left. */
ZVI_efm_table chip_table(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bytes, ZV_U32 align);
/* Thread-arbiter table base `reg`. @return ZV_ERR_ZDRV without the record */
ZV_status ta_set(ZV_U32 chip, ZV_U32 reg, ZV_U32 address);

ZV_handle group_handle(ZV_U32 chip, ZV_U32 n);
ZV_handle link_handle(ZV_U32 chip, ZV_U32 n);
/* The group or link a handle names when it is in use; NULL otherwise. */
ZVI_efm_group *group_of(ZVI_efm_module *m, ZV_handle group);
ZVI_efm_link_entry *link_of(ZVI_efm_module *m, ZV_handle link);

template <typename Entry> ZV_S32 list_take(ZV_S32 &head, ZV_S32 &tail, Entry *entries);
template <typename Entry> void list_put(ZV_S32 &head, ZV_S32 &tail, Entry *entries, ZV_S32 n);

void extend32(ZV_efm_bonding_counter &c, ZV_U32 v);
void extend16(ZV_efm_bonding_counter &c, ZV_U16 v);
void group_totals(uintptr_t block, ZV_efm_bonding_counter *c);
uintptr_t group_stats_block(const ZVI_efm_table &stats, ZV_U32 n);

/* The UPI packet device of a member handle; NULL for any other. */
ZVI_upi_pkt_device *member_of(ZV_handle device);
uintptr_t member_stats(ZV_U32 chip, ZV_handle device);

/* The receive-side TGU requests and programming both modules share. */
struct RxTimers {
    ZV_U8 bkgnd_mode, timeout_enable;
    ZV_U32 timeout_period;
    ZV_U32 *rx_request, *timeout_request;
    ZV_U8 *rx_thread, *timeout_tgu;
    const char *rx_name, *timeout_name;
    ZV_U32 rx_word3;
};
ZV_status rx_timers_request(ZVI_alloc_context *a, const RxTimers &t);
ZV_status rx_timers_program(ZVI_alloc_context *a, const RxTimers &t);

/* The RBNT link set and the more-than-8 bit for links 0 .. count - 1. */
void rbnt_links(uintptr_t entry, ZV_U32 count);
/* The same for links at the positions of `links` that hold a handle (over
   Ethernet a link keeps its position until it goes): bit 31 - position of
   each, the more-than-8 bit for more than 8 of them. */
void rbnt_link_slots(uintptr_t entry, const ZV_handle *links, ZV_U32 slots);
/* log2 of a power of two. */
ZV_U32 log2_of(ZV_U32 v);

/* Driver release of the over-Ethernet module. */
void enet_release(ZV_U32 chip);

} // namespace zvi::efm

#endif
