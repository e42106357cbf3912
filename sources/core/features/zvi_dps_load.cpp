// Writes firmware words into the code memory of the registered engine groups, either each group's
// whole image or one relocated section. Both paths set the address register, stream words through
// the data register and keep the next word address in a counter that is handed to the pad call.
// The image path walks each image twice, to measure and then to write. The section path checks the
// placement, saves the caller's words, then restores and relocates them for each group.
#define ZVI_SOURCE "../sources/core/features/zvi_dps_load"
#include "core/zvi_status.h"

#include "core/features/zvi_dps_load.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_image.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "zvl_access.h"

namespace dps = zvi::dps;

namespace {

#ifdef ZDRV_TEST_HOOKS
bool fail_copy = false; /* ZVI_DpsTestFailSectionCopy */
#endif

/* Whether a test asked the working copy to fail (never outside test builds). */
bool copy_refused()
{
#ifdef ZDRV_TEST_HOOKS
    return fail_copy;
#else
    return false;
#endif
}

/* ---- relocation fields ------------------------------------------------------ */

constexpr zvl::Field kRel2{0, 7, 5};   /* type 2: bits 7-11 */
constexpr zvl::Field kRel3Low{0, 7, 7}; /* type 3: value bits 0-6 */
constexpr zvl::Field kRel3High{0, 21, 1}; /* type 3: value bit 7 */
constexpr zvl::Field kRel4{0, 7, 16};  /* type 4: bits 7-22 */
constexpr zvl::Field kRel7{0, 4, 16};  /* type 7: bits 4-19 */

/* Adds t to the field of `type` in word w, modulo the field's width.
   Returns false for an invalid type (w untouched). */
bool relocate(ZV_U32 &w, ZV_U32 type, ZV_U32 t)
{
    // Unsigned wrap-around makes a negative displacement work: a 5-bit field holding 3 with t =
    // 0xFFFFFFFF becomes 2.
    auto add = [&](const zvl::Field &f) { w = f.put(w, f.get(w) + t); };
    switch (type) {
    case 0:
    case 6:
    case 8:
    case 9:
        return true;
    case 2:
        add(kRel2);
        return true;
    case 3: {
        // The two pieces are joined before the addition so that a carry out of value bit 6 reaches
        // word bit 21: 0x7F plus 1 gives 0x80, stored as low part 0 and high part 1.
        const ZV_U32 value = (kRel3High.get(w) << kRel3Low.width) | kRel3Low.get(w);
        const ZV_U32 sum = (value + t) & 0xFFu;
        w = kRel3High.put(kRel3Low.put(w, sum), sum >> kRel3Low.width);
        return true;
    }
    case 4:
        add(kRel4);
        return true;
    case 7:
        add(kRel7);
        return true;
    default:
        return false;
    }
}

/* ---- engine-group code registers ------------------------------------------------ */

/* Host address of engine group g's code registers. */
uintptr_t code_registers(uintptr_t window, ZV_U32 g)
{
    return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZELHIVES) + ZVI_DPS_CODE_STRIDE * g;
}

/* The caller's section words as they came, put back on every path. */
struct PristineCopy {
    ZV_U32 *target;
    ZV_U32 words;
    ZV_U32 *copy;
    PristineCopy(ZV_U32 *section, ZV_U32 n) : target(section), words(0), copy(nullptr)
    {
        // Formed in 64 bits so that a section size near 2^32 cannot wrap into a small allocation.
        const std::uint64_t count = static_cast<std::uint64_t>(n) + dps::kHeaderWords;
        if (copy_refused() || count * sizeof(ZV_U32) > SIZE_MAX)
            return;
        copy = static_cast<ZV_U32 *>(ZVI_dirty_malloc(static_cast<size_t>(count) * sizeof(ZV_U32)));
        if (copy) {
            words = static_cast<ZV_U32>(count);
            std::memcpy(copy, target, sizeof(ZV_U32) * words);
        }
    }
    void restore() const { std::memcpy(target, copy, sizeof(ZV_U32) * words); }
    ~PristineCopy()
    {
        if (copy) {
            restore();
            std::free(copy);
        }
    }
    PristineCopy(const PristineCopy &) = delete;
    PristineCopy &operator=(const PristineCopy &) = delete;
};

} // namespace

extern "C" {

ZV_status ZVI_DpsCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    ZV_U16 groups = 0;
    ZV_U16 limit = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &groups); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_DPS_IMAGE, &limit); ZV_ERROR_P(s))
        return s;

    for (ZV_U32 g = 0; g < groups && g < ZVI_DPS_GROUPS; ++g) {
        ZVI_firmware_image_record *record = c.find<zvi::slot::Zelhive>(g);
        if (record == nullptr)
            continue;
        /* The whole image is measured before anything of the group is
           written: more data words than the limit, in whichever section,
           and the image cannot be loaded. */
        const dps::WalkResult measured = dps::walk(record->image, limit, [](const dps::Section &) { return true; });
        if (measured.end != dps::WalkEnd::marker)
            return ZVI_ERROR(ZV_ERR_DPS_IMAGE_EXCEEDS_LIMIT);

        const uintptr_t regs = code_registers(*window, g);
        ZV_U32 count = 0;
        // The same image and limit as in the measuring walk, so this one visits the same sections
        // and its result needs no check.
        dps::walk(record->image, limit, [&](const dps::Section &s) {
            ZVL_RegWrite32(regs + ZVI_DPS_CODE_ADDRESS, s.address);
            // Restarted for each section: 4 words at 0x100 followed by 2 words at 0x40 leave 0x42
            // for the pad, not 0x104.
            count = s.address;
            for (ZV_U32 k = 0; k < s.count; ++k) {
                ZVL_RegWrite32(regs + ZVI_DPS_CODE_DATA, dps::word(record->image, s.data(k)));
                ++count;
            }
            return true;
        });
        if (ZV_status s = ZVI_DpsCommitImagePad(chip, regs, &count); ZV_ERROR_P(s))
            return s;
        // Set only once the pad has succeeded; a failed load does not reach this line.
        record->image_length = measured.at;
    }
    return ZV_OK;
}

ZV_status ZVI_DpsResolveRel(ZV_U32 *words, const ZV_U32 *relocations, ZV_U32 pc, ZV_U32 group)
{
    (void)group;
    if (relocations == nullptr || relocations[0] == 0)
        return ZV_OK;
    const ZV_U32 count = relocations[0];
    const ZV_U32 link_base = relocations[1];
    const ZV_U32 n = words[1];
    ZV_U32 *data = words + dps::kHeaderWords;
    // Modulo 2^32, so code placed below its link base works too: pc 0x100 and base 0x400 give
    // 0xFFFFFD00, and a type 4 field of 0x410 with addend 0 becomes 0x110.
    const ZV_U32 t0 = pc - link_base;
    for (ZV_U32 i = 0; i < count; ++i) {
        const ZV_U32 *r = relocations + ZVI_DPS_RELOC_HEADER_WORDS + ZVI_DPS_RELOC_RECORD_WORDS * i;
        const ZV_U32 offset = r[0], type = r[1], addend = r[2];
        // The offset is tested first, which keeps data[offset] inside the section; the test also
        // applies to types that change no field.
        if (offset >= n || !relocate(data[offset], type, t0 + addend))
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    return ZV_OK;
}

ZV_status ZVI_DpsSectionCommit(ZV_U32 chip, ZVI_dps_section *section, ZV_U32 placement)
{
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    const auto window = c->window(ZVI_SITE);
    if (!window)
        return window.status();
    ZV_U16 groups = 0;
    ZV_U32 size = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &groups); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_RAM_LIMIT, &size); ZV_ERROR_P(s))
        return s;
    // A placement of 0x01000020 means 0x20 words at address 0x100. Both halves are 16 bits wide,
    // so pc + n below cannot overflow.
    const ZV_U32 pc = placement >> 16;
    const ZV_U32 n = placement & 0xFFFF;
    ZV_U32 *words = section->words;
    /* The last code-memory word is left to the filler. */
    if (n > words[1] || pc + n >= size)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    // Covers the whole section, not just the n words placed, because a relocation may touch any
    // data word. Once the copy exists, each return below restores the caller's words through the
    // destructor.
    const PristineCopy pristine(words, words[1]);
    if (pristine.copy == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);

    for (ZV_U32 g = 0; g < groups && g < ZVI_DPS_GROUPS; ++g) {
        if (c->find<zvi::slot::Zelhive>(g) == nullptr)
            continue;
        // Without this a second group would get t added twice: a field of 4 with t = 3 would read
        // 7 in the first group and 10 in the next.
        pristine.restore();
        // The outcome does not depend on g, so a bad record stops the first registered group
        // before any register write.
        if (ZV_status s = ZVI_DpsResolveRel(words, section->relocations, pc, g); ZV_ERROR_P(s))
            return s;
        const uintptr_t regs = code_registers(*window, g);
        ZVL_RegWrite32(regs + ZVI_DPS_CODE_ADDRESS, pc);
        ZV_U32 count = pc;
        for (ZV_U32 k = 0; k < n; ++k) {
            ZVL_RegWrite32(regs + ZVI_DPS_CODE_DATA, words[dps::kHeaderWords + k]);
            ++count;
        }
        if (ZV_status s = ZVI_DpsCommitImagePad(chip, regs, &count); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

#ifdef ZDRV_TEST_HOOKS
void ZVI_DpsTestFailSectionCopy(ZV_U32 on) { fail_copy = on != 0; }
#endif

} // extern "C"
