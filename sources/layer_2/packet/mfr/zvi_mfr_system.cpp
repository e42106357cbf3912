/*
 * Multilink Frame Relay systems: create and modify before the commit,
 * delete after it (see zvi_mfr.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mfr/zvi_mfr_system"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/scheduler/zvi_psu.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/mfr/zvi_mfr.h"

namespace {

// Creates, modifies and deletes a chip's multilink Frame Relay systems, at most one per port
// interface, whose number also indexes the system in the module and in its handle. Create checks
// the config, makes the module record if the chip has none, and adds the system's sizes to the
// module's totals. Modify changes the debug mode alone and passes it to the system's bundles;
// delete refuses while bundles remain. Each of the three runs under a RegistryCall that ties it to
// its phase.
constexpr ZV_U32 kLimit[ZVI_MFR_SYSTEMS] = {ZV_MFR_MAX_ZMUX, ZV_MFR_MAX_TDI};
constexpr ZV_U32 kHashSizes = 16;
constexpr ZV_U32 kPacketKind[ZVI_MFR_SYSTEMS] = {6, 7}; /* ZVI_PacketConfigureMfr: over UPI, over TDM */

ZV_status check(const ZV_mfr_system *c)
{
    if (!c)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (c->port_interface >= ZVI_MFR_SYSTEMS)
        return ZVI_ERROR(ZV_ERR_MFR_PORT_INTERFACE);
    const ZV_U32 limit = kLimit[c->port_interface];
    // A power of two has one bit set, so 64 & 63 is 0 and passes, while 96 & 95 is 64 and fails.
    // Zero needs its own test because it would pass the mask.
    const bool seq_ok = c->seq_table_size != 0 && (c->seq_table_size & (c->seq_table_size - 1)) == 0;
    // There must be at least as many links as bundles, and both stay within the interface's limit.
    // One of the two channel counts may be zero, but not both.
    if (c->max_bundles == 0 || c->max_bundles > limit || c->max_links < c->max_bundles || c->max_links > limit ||
        (c->max_rx_channels == 0 && c->max_tx_channels == 0) || c->tlpt_code == 0 || !seq_ok ||
        c->hash_size >= kHashSizes)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZV_OK;
}

/* The link table: a LIFO over max_links entries (ZMUX), or the fixed table
   indexed by TDM-interface port number (TDI). */
ZV_status link_table(ZVI_mfr_system &s)
{
    const bool tdi = s.config.port_interface == ZV_MFR_PORT_INTERFACE_TDI;
    const ZV_U32 entries = tdi ? ZVI_MFR_TDI_LINK_TABLE : s.config.max_links;
    s.link_table = static_cast<ZVI_mfr_link_slot *>(std::calloc(entries, sizeof(ZVI_mfr_link_slot)));
    if (!s.link_table)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    s.link_table_entries = entries;
    s.tx_mode = 0;
    // The fixed table is indexed directly by port number, so it needs no free list.
    if (tdi)
        return ZV_OK;
    // If this fails, the table is already attached to s, and ZV_MfrSystemCreate hands s to
    // ZVI_MfrSystemReleaseResources.
    return ZVI_ListLifoCreate(&s.link_lifo, s.link_table, entries, sizeof(ZVI_mfr_link_slot));
}

/* The system of a handle (class 31, subtype 0), with its module. */
struct Found {
    ZVI_mfr_module *module;
    ZVI_mfr_system *system;
};
ZV_status system_of(const zvi::Handle &h, Found &out)
{
    // The index comes from the caller's handle, so it is bounded before it is used on systems[].
    if (h.index >= ZVI_MFR_SYSTEMS)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    ZVI_mfr_module *m = zvi::mfr::module(h.chip);
    ZVI_mfr_system *s = m ? m->systems[h.index] : nullptr;
    if (!s)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM_UNINITIALIZED);
    // Create stores the record's own address in self; a record that was cleared or copied
    // elsewhere no longer matches.
    if (s->self != s)
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM);
    out = Found{m, s};
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_handle ZV_MfrSystemCreate(ZV_U32 chip_word, const ZV_mfr_system *config)
{
    if (ZV_status s = check(config); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip);
    if (!call)
        return call.status();
    const ZV_U32 pi = config->port_interface;
    ZVI_mfr_module *m = zvi::mfr::module(chip);
    if (!m)
        if (ZV_status s = ZVI_MfrRegistryInit(chip, &m); ZV_ERROR_P(s))
            return s;
    if (m->systems[pi]) {
        /* A first create always finds its slot empty: nothing to give back. */
        return ZVI_ERROR(ZV_ERR_MFR_SYSTEM_DUPLICATE);
    }
    auto *s = static_cast<ZVI_mfr_system *>(std::calloc(1, sizeof(ZVI_mfr_system)));
    if (!s) {
        (void)ZVI_MfrSystemReleaseResources(chip, m, nullptr, pi);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    // The record goes into its slot before the steps that can fail, and each failure below goes
    // through the one release call.
    m->systems[pi] = s;
    s->config = *config;
    s->self = s;
    ZV_status st = ZVI_PsuMaxSduRegister(chip, config->max_sdu);
    if (!ZV_ERROR_P(st))
        st = link_table(*s);
    if (!ZV_ERROR_P(st))
        st = ZVI_PacketConfigureMfr(chip, kPacketKind[pi]);
    if (ZV_ERROR_P(st)) {
        (void)ZVI_MfrSystemReleaseResources(chip, m, s, pi);
        return st;
    }
    // The totals grow only after every step that can fail, so a failed create adds nothing to
    // them.
    m->total_bundles += config->max_bundles;
    m->total_links += config->max_links;
    m->total_rx += config->max_rx_channels;
    m->total_tx += config->max_tx_channels;
    // The sequence and hash sizes are kept as maxima, not sums: systems with 64 and 256 leave 256.
    if (config->seq_table_size > m->largest_seq)
        m->largest_seq = config->seq_table_size;
    if (config->hash_size > m->largest_hash)
        m->largest_hash = config->hash_size;
    m->system_count++;
    s->handle = zvi::handle_make(ZVI_HANDLE_MFR, ZVI_MFR_SUBTYPE_SYSTEM, chip, pi);
    return s->handle;
}

ZV_status ZV_MfrSystemModify(ZV_handle system, ZV_U32 command, const ZV_mfr_system *config)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_MFR || zvi::handle_subtype(system) != ZVI_MFR_SUBTYPE_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (command != ZV_MFR_SYSTEM_MODIFY_DEBUG)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const zvi::Handle h{zvi::handle_class(system), zvi::handle_subtype(system), zvi::handle_chip(system),
                        zvi::handle_index(system)};
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, h.chip);
    if (!call)
        return call.status();
    Found f{};
    if (ZV_status s = system_of(h, f); ZV_ERROR_P(s))
        return s;
    // An unchanged mode returns early and touches no bundle.
    if (config->debug_mode == f.system->config.debug_mode)
        return ZV_OK;
    f.system->config.debug_mode = config->debug_mode;
    // The bundle array is shared by all systems of the module, so the loop covers the module's
    // total and picks out this system's bundles by their system pointer. With no array yet, it
    // does nothing.
    for (ZV_U32 i = 0; f.module->bundles && i < f.module->total_bundles; i++) {
        ZVI_mfr_bundle *b = zvi::mfr::bundle_at(f.module, i);
        if (b && b->system == f.system)
            if (ZV_status s = ZVI_MfrBundleUpdateDebugStats(b, config->debug_mode); ZV_ERROR_P(s))
                return s;
    }
    return ZV_OK;
}

ZV_status ZV_MfrSystemDelete(ZV_handle system)
{
    const ZV_U32 chip = zvi::handle_chip(system);
    // The registry call comes before the handle's class is tested, so a wrong phase is reported
    // ahead of a wrong handle.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    if (zvi::handle_class(system) != ZVI_HANDLE_MFR || zvi::handle_subtype(system) != ZVI_MFR_SUBTYPE_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const zvi::Handle h{ZVI_HANDLE_MFR, ZVI_MFR_SUBTYPE_SYSTEM, chip, zvi::handle_index(system)};
    Found f{};
    if (ZV_status s = system_of(h, f); ZV_ERROR_P(s))
        return s;
    if (f.system->bundle_count != 0)
        return ZVI_ERROR(ZV_ERR_MFR_BUNDLE_EXISTS_IN_THE_SYSTEM);
    f.module->system_count--;
    return ZVI_MfrSystemReleaseResources(chip, f.module, f.system, h.index);
}

} // extern "C"
