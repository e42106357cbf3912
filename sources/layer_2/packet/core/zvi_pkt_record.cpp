/*
 * The packet module's records as the commit, the global tables and the
 * generic channel read them (see zvi_pkt_record.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_packet"
#include "core/zvi_status.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_pkt_record.h"
#include "layer_2/packet/core/zvi_populate.h"

namespace zvi::pkt {

ZV_U32 eqos_guard(const ZVI_device_record &d) { return d.eqos_guard; }
bool eqos_pending(const ZVI_device_record &d) { return d.eqos_guard != 0 && d.eqos_mode == 0; }

// The result is the stored address as it stands, so it can be 0 or the no-FTD mark; ftd_present
// tells a real address from these before it is used.
ZV_U32 ftd_address(const ZVI_channel_record &r, bool atm) { return r.ftd_set[atm ? ZVI_CH_FTD_ATM : ZVI_CH_FTD_PKT].ftd; }
ZV_U16 mode_word(const ZVI_channel_record &r) { return r.mode_word; }
void set_wheel_id(ZVI_channel_record &r, ZV_U8 id) { r.wheel_id = id; }
// Writes the packet set's words only. With a small n, the words from n onward keep what an earlier
// call stored.
void save_shaping(ZVI_channel_record &r, const ZV_U32 *words, ZV_U32 n)
{
    // The second bound keeps a large n from writing past the record's array.
    for (ZV_U32 i = 0; i < n && i < ZVI_SHP_WORDS; i++)
        r.shaping_pkt[i] = words[i];
}

ZV_U32 take_mixed_ftd(ZVI_channel_record &r, ZV_U32 type)
{
    // The list is asked with the WFQ shaping type whatever shaping the channel will use, since the
    // extension comes from the same descriptor and not from a second list entry.
    const ZV_U32 ftd = ZVI_GetFTD(&r, static_cast<ZV_U16>(type), ZVI_PKT_SHAPING_WFQ);
    if (ftd == 0)
        return 0;
    /* A mixed FTD: its second half is the extension. */
    ZVI_channel_ftd &set = r.ftd_set[ZVI_CH_FTD_PKT];
    // ZVI_PopulateMixedFtd later reads this address from the set and writes the excess rate there,
    // so it has to be in the record before population.
    set.extension = ftd + ZVI_FTD_BYTES / 2;
    // Cleared so that no pointer of an earlier FTD stays beside the new extension.
    set.ftde = nullptr;
    return ftd;
}

void free_mixed_ftd(ZVI_channel_record &r, ZV_U32 type)
{
    // The call gets the record but no address, so the set must still hold its FTD here and is
    // reset afterwards.
    ZVI_FreeMixedFTD(&r, static_cast<ZV_U16>(type));
    r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
}

ZV_status map_to_wheel(ZV_U32 chip, ZV_U32 *slot, ZV_U32 *wheel, ZV_U8 id) { return ZVI_MapPktChToCw(chip, slot, wheel, id); }

ZV_status populate_mixed(ZV_U32 chip, uintptr_t ftd, ZV_U16 value, ZVI_channel_record *r, ZV_U32 rate, ZV_U32 tq,
                         ZV_U32 slot, ZV_U32 wheel, ZV_U16 control, ZV_U8 type, const void *params,
                         ZV_U32 device_type, ZV_handle group)
{
    // The closing 0 is update_only: this path writes the whole descriptor, not just its rate
    // fields.
    return ZVI_PopulateMixedFtd(chip, ftd, value, r, rate, tq, slot, wheel, control, type,
                                static_cast<const ZV_U32 *>(params), static_cast<ZV_U16>(device_type), group, 0);
}

ZV_status populate(ZV_U32 chip, ZVI_device_record *device, uintptr_t ftd, ZV_U16 value, ZVI_channel_record *r,
                   ZV_U32 rate, ZV_U32 tq, ZV_U32 slot, ZV_U32 wheel, ZV_U16 control, ZV_U8 type, const void *params,
                   ZV_U32 port, ZV_U32 device_type, ZV_U8 nibble)
{
    return ZVI_PopulateFtd(chip, device, ftd, value, r, rate, tq, slot, wheel, control, type,
                           static_cast<const ZV_U32 *>(params), port, static_cast<ZV_U16>(device_type), nibble);
}

// A port past the array reads as having no flags.
ZV_U8 upi_flags(const ZVI_packet_global &g, ZV_U32 port) { return port < ZVI_PKT_UPI_PORTS ? g.upi_flags[port] : 0; }
ZV_U8 tdi_flags(const ZVI_packet_global &g) { return g.tdi_flags; }
ZV_U8 mfr_flags(const ZVI_packet_global &g) { return g.mfr_flags; }
ZV_U32 mch_flags(ZV_U32 chip)
{
    const ZVI_mch_global *m = zvi::find<zvi::slot::MchGlobal>(chip);
    return m ? m->modes : 0;
}

ZV_status ftd_area_commit(ZV_U32 chip) { return ZVI_PktFtdAreaCommit(chip); }

ZV_status tx_enable(ZV_U32 chip, ZVI_memory_map *memory, ZVI_channel_record *r, ZV_U32 ftd)
{
    return zvi::module_call<&ZVI_service_ops::ftd_tx_enable>(ZV_status{ZV_OK}, chip, memory, r, ftd);
}

} // namespace zvi::pkt
