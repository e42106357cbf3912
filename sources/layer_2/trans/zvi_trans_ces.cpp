/*
 * The transparent CES peripheral record of a chip (see zvi_trans.h): the
 * two words a TDM port's circuit-emulation peripheral init hands over,
 * kept in the registry's transparent CES entry from that init to the
 * driver's release.
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_ces"
#include "core/zvi_status.h"

#include <cstdlib>

#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/trans/zvi_trans.h"

/* The record the registry's transparent CES entry holds. */
struct ZVI_trans_ces_module {
    ZV_U32 word[2];
};

namespace {

constexpr ZV_U32 kHostCas = 1; /* the only peripheral type of a TDM port */

} // namespace

extern "C" {

ZV_status ZVI_TransCesPeripheralInit(ZV_handle port, ZV_U32 type, const ZV_U32 *data)
{
    const zvi::Site site = ZVI_SITE;
    if (!ZVI_RegistryGlobalLockNZelvanes())
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (type != kHostCas)
        return zvi::raise(site, ZV_ERR_PERIPHERAL_UNSUPPORTED);
    const ZV_U32 chip = zvi::handle_chip(port);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || !c.find<zvi::slot::Port>(zvi::handle_index(port)))
        return zvi::raise(site, ZV_ERR_PORT);
    if (!data)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    ZVI_trans_ces_module *r = c.find<zvi::slot::TransCes>();
    if (!r) {
        r = static_cast<ZVI_trans_ces_module *>(std::calloc(1, sizeof *r));
        if (!r)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        if (ZV_status s = zvi::install<zvi::slot::TransCes>(site, chip, r); ZV_ERROR_P(s)) {
            std::free(r);
            return s;
        }
    }
    r->word[0] = data[0];
    r->word[1] = data[1];
    return ZV_OK;
}

const ZV_U32 *ZVI_TransCesPeripheral(ZV_U32 chip)
{
    const ZVI_trans_ces_module *r = zvi::find<zvi::slot::TransCes>(chip);
    return r ? r->word : nullptr;
}

void ZVI_TransCesRelease(ZV_U32 chip)
{
    if (ZVI_trans_ces_module *r = zvi::find<zvi::slot::TransCes>(chip)) {
        (void)zvi::install<zvi::slot::TransCes>(ZVI_SITE, chip, nullptr);
        std::free(r);
    }
}

} // extern "C"
