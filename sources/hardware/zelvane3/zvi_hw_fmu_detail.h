/*
 * What the FMU's source files share: the chip's state found by handle or
 * chip, the parents of groups, and the shaping parameters of a create.
 */
#ifndef ZVI_HW_FMU_DETAIL_H
#define ZVI_HW_FMU_DETAIL_H

#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_fmu_reg.h"

namespace zvi::fmu {

/* Class-24 subtypes a group may hang on. */
inline constexpr ZV_U32 kLagSubtype = 17;
inline constexpr ZV_U32 kEfmSubtype = 18;
inline constexpr ZV_U32 kClassSubtype = 60;
inline constexpr ZV_U32 kIntswClassSubtype = 61;

inline constexpr ZV_handle l1_group_handle(ZV_U32 chip, ZV_U32 index)
{
    return handle_make(ZVI_HANDLE_SHAPING_GROUP, ZVI_SHAPING_L1_GROUP, chip, index);
}
inline constexpr ZV_handle l2_group_handle(ZV_U32 chip, ZV_U32 index)
{
    return handle_make(ZVI_HANDLE_SHAPING_GROUP, ZVI_SHAPING_L2_GROUP, chip, index);
}
inline constexpr ZV_handle l1_block_handle(ZV_U32 chip, ZV_U32 index)
{
    return handle_make(ZVI_HANDLE_SHAPING_GROUP, ZVI_SHAPING_L1_BLOCK, chip, index);
}
inline constexpr ZV_handle l2_block_handle(ZV_U32 chip, ZV_U32 index)
{
    return handle_make(ZVI_HANDLE_SHAPING_GROUP, ZVI_SHAPING_L2_BLOCK, chip, index);
}
static_assert(l1_group_handle(0, 7) == 0xA8000007u && l2_group_handle(1, 3) == 0xA8140003u);
static_assert(l1_block_handle(0, 0) == 0xA8200000u && l2_block_handle(0, 9) == 0xA8300009u);

inline constexpr bool is_shaping(ZV_handle h, ZV_U32 subtype)
{
    return handle_class(h) == ZVI_HANDLE_SHAPING_GROUP && handle_subtype(h) == subtype;
}
/* The group index a class-42 handle carries (bits 15-0). */
inline constexpr ZV_U32 group_index(ZV_handle h) { return h & 0xFFFFu; }

/* The chip's FMU state; NULL when the chip or its hardware device has none. */
inline ZVI_fmu_state *state_of(ZV_U32 chip)
{
    const ChipContext c = ChipContext::of(chip);
    ZVI_hw_device *hw = c ? c.hw_device() : nullptr;
    return hw ? hw->fmu : nullptr;
}

/* A group's parent device as the FMU sees it. */
struct Parent {
    ZVI_device_record *record = nullptr;
    ZV_U32 class_index = ZVI_FMU_NO_CLASS;
    bool lag_or_efm = false; /* link-aggregation or EFM-bonding device */
    bool lag = false;
    bool multi_class = false;
};

/* The device behind a parent handle (class 4; class 24 subtypes 17, 18, 60,
   61); record NULL for a handle of another kind or without a record. */
Parent parent_of(ZV_handle parent);
/* Whether a handle is of a kind an L1 group may hang on. */
bool parent_kind(ZV_handle parent);

/* The committed and excess parts of type-8 parameters. */
struct Rates {
    ZV_U64 cir = 0, eir = 0;
    ZV_U32 cir_limit = 0, eir_limit = 0;
};

/* What every group record of a level keeps of its shaping (L1, L2 and L3 share
   the field names). Fills the record from the type and parameters; `units`
   is the record's units on entry (the device's) and may be changed.
   @return ZV_ERR_FMU_SHAPING_PARAMS_NOT_NULL, ZV_ERR_UNSUPPORTED,
           ZV_ERR_BAD_SHAPING_TYPE, the divider errors */
template <typename G> ZV_status shaping_fill(const Site &site, ZVI_fmu_state &s, G &g, ZV_U8 type, const void *params);

/* Fixed-priority type 8 or strict type 5: a group that must be placed by a block. */
inline bool strict_like(ZV_U8 type, const void *params)
{
    if (type == ZV_FMU_SHAPING_STRICT)
        return true;
    return type == ZV_FMU_SHAPING_CIR_EIR && params &&
           (static_cast<const ZV_fmu_shaping_cir_eir *>(params)->mode & ZV_FMU_SHAPING_FIXED_PRIORITY);
}

/* Writes a level's group to the hardware as its enable does (credit limits,
   then rates), by its stored type. @return ZV_ERR_ZDRV for another type */
template <typename G> ZV_status shaping_write(ZVI_fmu_state &s, const G &g, ZV_U32 index, ZV_U32 level);

} // namespace zvi::fmu

#endif
