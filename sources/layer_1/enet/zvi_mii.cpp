/*
 * MII management: the public calls and the MII object.
 *
 * Invariants:
 *  1. Every call takes the registry lock, then refuses a driver that is not
 *     initialised and a chip that has not been through ZV_SysInit, before its
 *     worker runs.
 *  2. One MII object per chip, installed by the create between driver init
 *     and the commit; the create answers ZV_ERR_UNSUPPORTED with it
 *     installed (the chip family makes no hardware object). Reads and writes
 *     need no object.
 *  3. A read refuses a missing out pointer before any register is touched.
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_mii"
#include "layer_1/enet/zvi_mii.h"

#include <cstdlib>

#include "core/features/zvi_limits.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_mii.h"
#include "zdrv_enet_phy.h"

namespace {

/* Invariant 1: the lock, then the driver's state, then the chip's. */
struct MiiCall {
    zvi::RegistryCall call;
    ZV_status status = ZV_OK;
    uintptr_t window = 0;

    MiiCall(const zvi::Site &site, ZV_U32 chip) : call(site, zvi::Phase::AfterDriverInit, chip)
    {
        if (!call) {
            status = call.status();
            return;
        }
        const zvi::ChipContext &c = call.chip();
        if (!c || !(c.resources().chip_state & 1u)) {
            status = zvi::raise(site, ZV_ERR_ZELVANE_UNINITIALIZED);
            return;
        }
        const auto w = c.window(site);
        if (!w) {
            status = w.status();
            return;
        }
        window = *w;
    }
    bool ok() const { return !ZV_ERROR_P(status) && call; }
};

} // namespace

extern "C" {

ZV_status ZV_SysMiiMgmtCreate(ZV_U32 chip, const ZV_mii_mgmt *config)
{
    const zvi::Site site = ZVI_SITE;
    MiiCall m(site, chip);
    if (!m.ok())
        return m.status;
    ZV_U32 kind = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_NO_MII_MGMT, &kind); ZV_ERROR_P(s))
        return s;
    if (kind == 0)
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (!ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit())
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    const zvi::ChipContext &c = m.call.chip();
    if (c.find<zvi::slot::MiiMgmt>())
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    auto *object = static_cast<ZVI_mii_mgmt_module *>(ZVI_dirty_malloc(sizeof(ZVI_mii_mgmt_module)));
    if (!object)
        return zvi::raise(site, ZV_ERR_ZDRV);
    object->word = 0;
    c.install<zvi::slot::MiiMgmt>(object); /* invariant 2 */
    return ZVI_HwSysMiiMgmtCreate(chip);
}

ZV_status ZV_SysMiiMgmtClockConfig(ZV_U32 chip, ZV_U32 mdio, ZV_U32 divider)
{
    MiiCall m(ZVI_SITE, chip);
    if (!m.ok())
        return m.status;
    return ZV_HwSysMiiMgmtClockConfig(chip, m.window, mdio, divider);
}

ZV_status ZV_SysMiiMgmtRead(ZV_U32 chip, ZV_U32 phy, ZV_U32 reg, ZV_U32 *value)
{
    if (!value) /* invariant 3 */
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    MiiCall m(ZVI_SITE, chip);
    if (!m.ok())
        return m.status;
    return ZV_HwSysMiiMgmtRead(chip, m.window, phy, reg, value);
}

ZV_status ZV_SysMiiMgmtWrite(ZV_U32 chip, ZV_U32 phy, ZV_U32 reg, ZV_U32 value)
{
    MiiCall m(ZVI_SITE, chip);
    if (!m.ok())
        return m.status;
    return ZV_HwSysMiiMgmtWrite(chip, m.window, phy, reg, value);
}

ZV_status ZVI_MiiMgmtCommit(ZV_U32 chip)
{
    ZV_U16 limit = 0;
    if (ZV_status s = ZVI_Limits(chip, 0, &limit); ZV_ERROR_P(s))
        return s;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || !c.find<zvi::slot::MiiMgmt>())
        return ZV_OK;
    return ZVI_HwMiiMgmtCommit(chip, c.window());
}

void ZVI_MiiMgmtRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    if (ZVI_mii_mgmt_module *object = c.find<zvi::slot::MiiMgmt>()) {
        c.install<zvi::slot::MiiMgmt>(nullptr);
        std::free(object);
    }
}

} // extern "C"
