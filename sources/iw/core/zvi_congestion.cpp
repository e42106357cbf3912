/*
 * Congestion profiles (see zvi_congestion.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_congestion"
#include "core/zvi_status.h"

#include "iw/core/zvi_congestion.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_chip_list.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

// Builds, fills and reads the congestion profile tables of up to four chips, in two entry formats.
// Init creates a host-side module record per chip, kept in `made` and installed in the registry;
// its commit later allocates the tables in chip memory and publishes their addresses in iw_bases.
// A set call then picks a setter by kind, which checks the record, encodes it into two big-endian
// words and writes them at the entry's address. Once the version-2 profile table exists, version-1
// sets are refused, because both formats share the same iw_bases words. Statistics exist only for
// version 2.
constexpr ZV_U32 kChips = 4;
constexpr ZV_U32 kThresholdLimit = 0x80000;  /* thresholds fit 19 bits */
// Full scale of a version-2 drop value: 10000 becomes 8191 or 127, depending on the chip's format.
constexpr ZV_U32 kV2DropMax = 10000;
// Cannot be mistaken for a computed shift, since those run from 14 to 33.
constexpr ZV_U32 kTailDropShift = 0x80;

/* A version-1 entry: 24-bit minimum, 24-bit maximum, drop value, slope shift. */
namespace v1 {
// A Field is given as lowest bit, then width: min{8, 24} puts 0x800 at 0x00080000. The maximum is
// split over both words, so a maximum of 0x11000 stores 1 here and 0x1000 in Word1.
struct Word0 : zvl::Reg<Word0, 0> {
    static constexpr Field min{8, 24};       /* minimum threshold (0 for a tail drop) */
    static constexpr Field max_high{0, 8};   /* bits 23-16 of the maximum */
};
struct Word1 : zvl::Reg<Word1, 4> {
    static constexpr Field max_low{16, 16};  /* bits 15-0 of the maximum */
    static constexpr Field drop{8, 8};       /* percentage * 255 / 100, or 255 / n */
    static constexpr Field shift{0, 8};      /* 32 - log2(max - min); 0x80 for a tail drop */
};
static_assert(Word0::pack(Word0::min(0x800), Word0::max_high(0)) == 0x00080000u);
// With the assertion above, this is the entry for minimum 0x800, maximum 0x1000 and full drop: the
// difference 0x800 is 2 to the 11th, and 32 - 11 = 0x15.
static_assert(Word1::pack(Word1::max_low(0x1000), Word1::drop(0xFF), Word1::shift(0x15)) == 0x1000FF15u);
} // namespace v1

/* A version-2 entry; word 0 differs by capability 34. */
namespace v2 {
struct Word0Cap2 : zvl::Reg<Word0Cap2, 0> {
    static constexpr Field min{13, 19};      /* minimum / 256 (WRED only) */
    static constexpr Field drop{0, 13};      /* drop * 8191 / 10000 */
};
// Here the WRED bit sits in word 0 and takes room from the drop value, so this format leaves bit 9
// of word 1 at 0.
struct Word0Cap1 : zvl::Reg<Word0Cap1, 0> {
    static constexpr Field min{13, 19};
    static constexpr Field wred{7, 1};
    static constexpr Field drop{0, 7};       /* drop * 127 / 10000 */
};
struct Word1 : zvl::Reg<Word1, 4> {
    static constexpr Field max{13, 19};      /* maximum / 256, or as given in mode 3 */
    static constexpr Field wred{9, 1};       /* capability 2 only */
    static constexpr Field flag{8, 1};
    static constexpr Field scaled{7, 1};     /* modes 0 and 1 */
    static constexpr Field one{6, 1};        /* always 1 */
};
static_assert(Word0Cap2::pack(Word0Cap2::min(2), Word0Cap2::drop(8191)) == 0x00005FFFu);
// With the assertion above, this is a WRED entry for raw thresholds 512 and 1024 and drop 10000:
// 512 / 256 = 2 and 1024 / 256 = 4.
static_assert(Word1::pack(Word1::max(4), Word1::wred(1), Word1::scaled(1), Word1::one(1)) == 0x000082C0u);
} // namespace v2

/* Counter k of a version-2 statistics entry (kept by the firmware). */
struct StatsCounter : zvl::Reg<StatsCounter, 0, zvl::RO, 4> {};

ZVI_congestion_module *made[kChips] = {};

// Clearing the lowest set bit leaves 0 only when a single bit was set; 0 itself is rejected
// explicitly.
bool power_of_two(ZV_U32 n) { return n != 0 && (n & (n - 1)) == 0; }

// Rounds down and gives 0 for 0. Its caller passes only powers of two, so the result there is
// exact: 0x800 gives 11.
ZV_U32 log2_of(ZV_U32 n)
{
    ZV_U32 r = 0;
    while (n >>= 1)
        r++;
    return r;
}

/* The table the version-1 setter writes: word 24 of iw_bases. */
uintptr_t v1_table(const uintptr_t *bases) { return bases[ZVI_IW_BASE_CONGESTION_V1 + 1]; }

// A configured version 2 does not count until its commit has stored a host address, so a version-1
// table loaded earlier can still be set up to that point.
bool v2_in_use(const ZVI_congestion_state *state) { return state && state->v2 && state->v2->profiles_host; }

/* The version-1 setter with the limit it is given. */
ZV_status set_v1(ZV_U32 chip, ZV_U32 entry, ZV_U32 limit, const ZVI_congestion_state *state, const void *record)
{
    if (entry >= limit)
        return ZVI_ERROR(ZV_ERR_CONG_PROF_TABLE_ENTRY);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    // After the version-2 commit, word 24 of iw_bases holds the version-2 table's address. Without
    // this test an entry in the version-1 format would be written into that table.
    if (v2_in_use(state))
        return ZVI_ERROR(ZV_ERR_CONGESTION_TYPE);
    if (!v1_table(bases))
        return ZVI_ERROR(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED);
    return ZVI_V1CongestionProfileEntrySet(chip, v1_table(bases) + uintptr_t{entry} * ZVI_CONG_ENTRY,
                                           static_cast<const ZV_cong_profile_entry_v1 *>(record));
}

// Copes with a partly built record: a NULL module, state or version-2 part is allowed. Only host
// records are freed; chip memory is not touched.
void free_module(ZVI_congestion_module *m)
{
    if (!m)
        return;
    if (m->state)
        std::free(m->state->v2);
    std::free(m->state);
    std::free(m);
}

/* The checks the two statistics calls share; the profile's counters. */
zvi::Result<uintptr_t> stats_entry(ZV_U32 chip, ZV_U32 kind, ZV_U32 entry)
{
    const ZVI_congestion_module *m = ZVI_CongestionModule(chip);
    if (!m || !m->state)
        return zvi::Failure{ZVI_ERROR(ZV_ERR_ZDRV)};
    if (kind == ZV_CONGESTION_V1)
        return zvi::Failure{ZVI_ERROR(ZV_ERR_CONGESTION_TYPE)};
    const ZVI_congestion_v2_state *v2 = m->state->v2;
    if (!v2)
        return zvi::Failure{ZVI_ERROR(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED)};
    if (entry >= v2->count)
        return zvi::Failure{ZVI_ERROR(ZV_ERR_CONGESTION_V2_MAXIMUM_EXCEEDED)};
    if (!v2->stats_host)
        return zvi::Failure{ZVI_ERROR(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED)};
    return v2->stats_host + uintptr_t{entry} * ZVI_CONG_V2_STATS_ENTRY;
}

/* Counter k's running total: the chip's 32-bit counter replaces the low
   half; a counter below the previous low half wrapped. */
void merge(ZV_U32 total[2], ZV_U32 counter)
{
    if (counter < total[1])
        total[0]++;
    total[1] = counter;
}

/* Frees the version-1 table when one is allocated; words 23/24 cleared. */
void free_v1_table(ZV_U32 chip, uintptr_t *bases)
{
    if (bases[ZVI_IW_BASE_CONGESTION_V1])
        (void)zvi::iw::chip_free_address(ZVI_MemoryMapGet(chip), ZVI_CONG_V1_BUS,
                                         static_cast<ZV_U32>(bases[ZVI_IW_BASE_CONGESTION_V1]));
    // Both words go to 0 so that the version-1 setters find no table and report it, instead of
    // writing to freed memory.
    bases[ZVI_IW_BASE_CONGESTION_V1] = 0;
    bases[ZVI_IW_BASE_CONGESTION_V1 + 1] = 0;
}

/* A cleared block of the version-2 bus: host address, 0 when short. */
uintptr_t v2_block(ZV_U32 chip, uint64_t size, ZV_U32 align)
{
    if (size == 0 || size > UINT32_MAX)
        return 0;
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_CONG_V2_BUS, static_cast<ZV_U32>(size), align);
    if (host)
        (void)ZVI_memclr(host, static_cast<ZV_U32>(size));
    return host;
}

// Swaps the chip over to version 2. The state's addresses are filled in only once both blocks
// exist, so a failed allocation leaves profiles_host at 0 and a later commit tries again.
ZV_status commit_v2(ZV_U32 chip, ZVI_iw_global_record &g, ZVI_congestion_v2_state &v2)
{
    // Must come before words 23 and 24 are overwritten below, because word 23 is the only address
    // the free has to work with.
    free_v1_table(chip, g.iw_bases);
    const uintptr_t profiles = v2_block(chip, uint64_t{v2.count} * ZVI_CONG_ENTRY, ZVI_CONG_ENTRY);
    if (!profiles)
        return ZVI_ERROR(ZV_ERR_IW_CONG_PT_ALLOCATION);
    const uintptr_t stats = v2_block(chip, uint64_t{v2.count} * ZVI_CONG_V2_STATS_ENTRY, ZVI_CONG_V2_STATS_ENTRY);
    // Gives the profile block back, since nothing has recorded its address yet.
    if (!stats) {
        (void)zvi::iw::chip_free_address(ZVI_MemoryMapGet(chip), ZVI_CONG_V2_BUS,
                                         ZVI_get_zelbus_from_host(chip, ZVI_CONG_V2_BUS, profiles));
        return ZVI_ERROR(ZV_ERR_IW_CONG_PT_ALLOCATION);
    }
    // From here v2_in_use is true and version-1 sets are refused.
    v2.profiles_host = profiles;
    v2.profiles_bus = ZVI_get_zelbus_from_host(chip, ZVI_CONG_V2_BUS, profiles);
    v2.stats_host = stats;
    v2.stats_bus = ZVI_get_zelbus_from_host(chip, ZVI_CONG_V2_BUS, stats);
    // Word 23 takes the bus address and word 24 the host address, the same pairing the version-1
    // table uses.
    g.iw_bases[ZVI_IW_BASE_CONGESTION_V1] = v2.profiles_bus;
    g.iw_bases[ZVI_IW_BASE_CONGESTION_V1 + 1] = v2.profiles_host;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_TaResBSet(ta, ZVI_CONG_TA_PROFILES, v2.profiles_bus); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_TaResBSet(ta, ZVI_CONG_TA_V2_STATS, v2.stats_bus); ZV_ERROR_P(s))
        return s;
    g.iw_modes |= ZVI_IW_MODE_CONGESTION_V1;
    return ZV_OK;
}

} // namespace

extern "C" {

// The made entry alone is not enough: it can outlast the registry that named it. Comparing the
// slot with this record's ops shows whether the record still belongs to the current registry.
ZVI_congestion_module *ZVI_CongestionModule(ZV_U32 chip)
{
    if (chip >= kChips || !made[chip])
        return nullptr;
    /* The registry names the record only while this module's is installed. */
    return zvi::find<zvi::slot::Congestion>(chip) == &made[chip]->ops ? made[chip] : nullptr;
}

// Allocates no table; that waits for the commit. The record is installed last, so each earlier
// failure only has to free host memory.
ZV_status ZVI_CongestionModuleInit(ZV_U32 chip_word, void *configuration)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (!ZVI_RegistryGlobalLockGet() || chip >= ZVI_RegistryGlobalLockNZelvanes() || chip >= kChips)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const auto *config = static_cast<const ZV_module_congestion *>(configuration);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (zvi::find<zvi::slot::Congestion>(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED);

    // Zeroed memory matters here: NULL setters mean the kind is unavailable, and a zero
    // profiles_host means not yet committed.
    auto *m = static_cast<ZVI_congestion_module *>(std::calloc(1, sizeof(ZVI_congestion_module)));
    auto *state = static_cast<ZVI_congestion_state *>(std::calloc(1, sizeof(ZVI_congestion_state)));
    if (!m || !state) {
        std::free(m);
        std::free(state);
        return ZVI_ERROR(ZV_ERR_CONGESTION_MODULE_ALLOCATION);
    }
    m->ops.commit = ZVI_CongestionCommit;
    m->state = state;
    // With no profiles the module is still installed, but it has no setters, its commit does
    // nothing and its set calls report an undefined registry.
    if (config->profiles != 0) {
        // Only version 1 is capped: 4096 configured profiles give 2048 here and 4096 in the
        // version-2 count.
        state->v1_count = static_cast<ZV_U16>(config->profiles < ZVI_CONG_V1_PROFILES ? config->profiles
                                                                                      : ZVI_CONG_V1_PROFILES);
        state->set[ZV_CONGESTION_V1] = ZVI_CongestionProfileSetV1;
        ZV_U32 format = 0;
        if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_FMU_WRED, &format); ZV_ERROR_P(s)) {
            free_module(m);
            return s;
        }
        // Any other capability value leaves the module with version 1 only.
        if (format == 1 || format == 2) {
            state->v2 = static_cast<ZVI_congestion_v2_state *>(std::calloc(1, sizeof(ZVI_congestion_v2_state)));
            if (!state->v2) {
                free_module(m);
                return ZVI_ERROR(ZV_ERR_CONGESTION_MODULE_ALLOCATION);
            }
            state->v2->count = config->profiles;
            state->set[ZV_CONGESTION_V2] = ZVI_CongestionProfileSetV2;
        }
    }
    if (ZV_status s = zvi::install<zvi::slot::Congestion>(ZVI_SITE, chip, &m->ops); ZV_ERROR_P(s)) {
        free_module(m);
        return s;
    }
    // The slot was found empty above, so this old record is no longer installed and nothing in the
    // registry points at it.
    free_module(made[chip]); /* a record left from a released driver */
    made[chip] = m;
    return ZV_OK;
}

void ZVI_CongestionRelease(ZV_U32 chip)
{
    if (chip >= kChips || !made[chip])
        return;
    // The slot is cleared only if it still names this record, so another module's entry is left
    // alone. This comes before the free, or the registry would keep a dangling pointer.
    if (const zvi::ChipContext c = zvi::ChipContext::of(chip); c && c.find<zvi::slot::Congestion>() == &made[chip]->ops)
        c.install<zvi::slot::Congestion>(nullptr);
    free_module(made[chip]);
    made[chip] = nullptr;
}

// Can be repeated: the mode bit skips the version-1 stage and a nonzero profiles_host skips the
// version-2 stage, so entries set since the last commit are not blanked.
ZV_status ZVI_CongestionCommit(ZV_U32 chip)
{
    ZVI_congestion_module *m = ZVI_CongestionModule(chip);
    if (!m || !m->state)
        return ZV_OK;
    ZVI_congestion_state &state = *m->state;
    if (state.v1_count == 0 && !state.v2)
        return ZV_OK;
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    // This stage also runs when version 2 is configured; commit_v2 then frees the table made here.
    if (state.v1_count && !(g->iw_modes & ZVI_IW_MODE_CONGESTION_V1)) {
        if (ZV_status s = ZVI_CongestionV1Allocate(chip); ZV_ERROR_P(s))
            return s;
        const ZV_cong_profile_entry_v1 empty{};
        // All 2048 entries are written, even when fewer are configured. An all-zero record is
        // accepted by the encoder and stored as words 0 and 0x0000FF21: drop 255, shift 33.
        for (ZV_U32 i = 0; i < ZVI_CONG_V1_PROFILES; i++)
            if (ZV_status s = ZVI_V1CongestionProfileEntrySet(chip, v1_table(g->iw_bases) + i * ZVI_CONG_ENTRY,
                                                              &empty);
                ZV_ERROR_P(s))
                return s;
        g->iw_modes |= ZVI_IW_MODE_CONGESTION_V1;
    }
    if (state.v2 && !state.v2->profiles_host)
        return commit_v2(chip, *g, *state.v2);
    return ZV_OK;
}

// All checks come before the first store, so a refused record changes nothing in the table.
ZV_status ZVI_V1CongestionProfileEntrySet(ZV_U32, uintptr_t address, const ZV_cong_profile_entry_v1 *record)
{
    const ZV_cong_profile_entry_v1 &r = *record;
    const bool tail = r.tail_drop != 0;
    if (r.max_threshold >= kThresholdLimit)
        return ZVI_ERROR(ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE);
    // Unsigned, so a minimum above the maximum wraps to a value over 0xFFF80000. That is never a
    // power of two, so the test below refuses it for entries other than tail drop.
    const ZV_U32 difference = r.max_threshold - r.min_threshold;
    if (!tail) {
        if (r.min_threshold >= kThresholdLimit)
            return ZVI_ERROR(ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE);
        if (difference != 0 && !power_of_two(difference))
            return ZVI_ERROR(ZV_ERR_CONG_PROF_MAXT_MINUS_MINT_MUST_BE_POWER_OF_TWO);
    }
    ZV_U32 drop = 0;
    // The flag bit selects a percentage: 50 gives 50 * 255 / 100 = 127. Its range is checked for a
    // tail drop too, although the stored drop is then 0.
    if (r.drop_probability & ZV_CONG_DROP_PERCENT) {
        const ZV_U32 percent = r.drop_probability & ~ZV_CONG_DROP_PERCENT;
        if (percent > 100)
            return ZVI_ERROR(ZV_ERR_CONG_PROF_DROP_PROB_CANNOT_BE_MORE_THAN_100);
        if (percent == 0)
            return ZVI_ERROR(ZV_ERR_CONG_PROF_DROP_PROB);
        drop = percent * 255 / 100;
    } else if (!tail) {
        const bool all_zero = r.max_threshold == 0 && r.min_threshold == 0 && r.drop_probability == 0;
        // Without the flag the value is a divisor n, meaning one in n: 4 gives 255 / 4 = 63. Zero
        // is no power of two, so it passes only in an all-zero record.
        if (power_of_two(r.drop_probability))
            drop = 255 / r.drop_probability;
        else if (all_zero)
            drop = 255;
        else
            return ZVI_ERROR(ZV_ERR_CONG_PROF_DROP_PROB);
    }
    using namespace v1;
    const ZV_U32 min = tail ? 0 : r.min_threshold;
    // Equal thresholds get 33, because 32 already stands for a difference of 1.
    const ZV_U32 shift = tail ? kTailDropShift : difference == 0 ? 33 : 32 - log2_of(difference);
    Word0::store(address, Word0::pack(Word0::min(min), Word0::max_high(r.max_threshold >> 16)));
    Word1::store(address, Word1::pack(Word1::max_low(r.max_threshold & 0xFFFF), Word1::drop(tail ? 0 : drop),
                                      Word1::shift(shift)));
    return ZV_OK;
}

// Expects thresholds already in table units and range-checked by the caller; only the drop is
// scaled here. Wred and bit7 go into one-bit fields as given, while any nonzero flag becomes 1.
ZV_status ZV_CongestionProfileV2RegSet(ZV_U32 chip, uintptr_t address, ZV_U32 min, ZV_U32 max, ZV_U32 drop,
                                       ZV_U32 wred, ZV_U32 flag, ZV_U32 bit7)
{
    ZV_U32 format = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_FMU_WRED, &format); ZV_ERROR_P(s))
        return s;
    ZV_U32 word0 = 0, word1 = 0;
    using namespace v2;
    if (format == 2) {
        // 5000 gives 5000 * 8191 / 10000 = 4095; the product for 10000 still fits 32 bits.
        word0 = Word0Cap2::pack(Word0Cap2::min(min), Word0Cap2::drop(drop * 8191 / kV2DropMax));
        word1 = Word1::pack(Word1::max(max), Word1::wred(wred), Word1::flag(flag ? 1 : 0), Word1::scaled(bit7),
                            Word1::one(1));
    } else if (format == 1) {
        word0 = Word0Cap1::pack(Word0Cap1::min(min), Word0Cap1::wred(wred), Word0Cap1::drop(drop * 127 / kV2DropMax));
        word1 = Word1::pack(Word1::max(max), Word1::flag(flag ? 1 : 0), Word1::scaled(bit7), Word1::one(1));
    } else {
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    // Both words are complete before the first store, so an unsupported format leaves the entry
    // untouched.
    zvl_be_store32(address, word0);
    zvl_be_store32(address + 4, word1);
    return ZV_OK;
}

ZV_status ZVI_CongestionProfileSetV1(ZV_U32 chip, ZV_U32 entry, ZVI_congestion_state *state, const void *record)
{
    // Without a state the limit is the full table of 2048 entries.
    return set_v1(chip, entry, state ? state->v1_count : ZVI_CONG_V1_PROFILES, state, record);
}

ZV_status ZVI_CongestionProfileSetV2(ZV_U32 chip, ZV_U32 entry, ZVI_congestion_state *state, const void *record)
{
    const ZVI_congestion_v2_state *v2 = state ? state->v2 : nullptr;
    if (!v2)
        return ZVI_ERROR(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED);
    if (entry >= v2->count)
        return ZVI_ERROR(ZV_ERR_CONGESTION_V2_MAXIMUM_EXCEEDED);
    if (!v2->profiles_host)
        return ZVI_ERROR(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED);
    // The record is untyped, so the caller must pass the structure that matches the kind.
    const auto &r = *static_cast<const ZV_cong_profile_entry_v2 *>(record);
    const uintptr_t address = v2->profiles_host + uintptr_t{entry} * ZVI_CONG_ENTRY;
    switch (r.mode) {
    case ZV_CONG_V2_WRED: {
        const ZV_U32 min = r.min_threshold / 256, max = r.max_threshold / 256;
        // Compared after the division: 0x100 and 0x1FF both become 1 and are refused, although the
        // raw values differ.
        if (min >= max)
            return ZVI_ERROR(ZV_ERR_CONGESTION_MINT_MORE_THAN_MAXT);
        if (r.drop_probability > kV2DropMax)
            return ZVI_ERROR(ZV_ERR_CONG_PROF_V2_DROP_FIELD_CANNOT_BE_MORE_THAN_10000);
        if (min >= kThresholdLimit || max >= kThresholdLimit)
            return ZVI_ERROR(ZV_ERR_CONGESTION_TOO_LARGE_THRESHOLD);
        return ZV_CongestionProfileV2RegSet(chip, address, min, max, r.drop_probability, 1, r.flag, 1);
    }
    case ZV_CONG_V2_SCALED: {
        const ZV_U32 max = r.max_threshold / 256;
        if (max >= kThresholdLimit)
            return ZVI_ERROR(ZV_ERR_CONGESTION_TOO_LARGE_THRESHOLD);
        return ZV_CongestionProfileV2RegSet(chip, address, 0, max, 0, 0, r.flag, 1);
    }
    case ZV_CONG_V2_UNSCALED:
        // The value is stored undivided, so the limit applies to it directly; in the other modes
        // the raw value may reach just under 0x8000000.
        if (r.max_threshold >= kThresholdLimit)
            return ZVI_ERROR(ZV_ERR_CONGESTION_TOO_LARGE_THRESHOLD);
        return ZV_CongestionProfileV2RegSet(chip, address, 0, r.max_threshold, 0, 0, r.flag, 0);
    default:
        return ZVI_ERROR(ZV_ERR_CONGESTION_WRONG_MODE);
    }
}

// The configuration must supply 2048 records and the table must already exist. Entries before a
// refused record stay written.
ZV_status ZVI_IwGlobalV1CongestionTableInit(ZV_U32 chip, const ZV_iw_global *config)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (!v1_table(bases))
        return ZVI_ERROR(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED);
    const auto *profiles = static_cast<const ZV_cong_profile_entry_v1 *>(config->congestion_profiles);
    for (ZV_U32 i = 0; i < ZVI_CONG_V1_PROFILES; i++)
        if (ZV_status s = ZVI_V1CongestionProfileEntrySet(chip, v1_table(bases) + i * ZVI_CONG_ENTRY, &profiles[i]);
            ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZV_CongestionProfileEntrySet(ZV_U32 chip, ZV_U32 kind, ZV_U32 entry, const void *record)
{
    // Also keeps the index into the two-element setter array in range.
    if (kind > ZV_CONGESTION_V2)
        return ZVI_ERROR(ZV_ERR_CONGESTION_TYPE);
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    if (ZVI_congestion_module *m = ZVI_CongestionModule(chip)) {
        ZVI_congestion_setter set = m->state ? m->state->set[kind] : nullptr;
        if (!set)
            return ZVI_ERROR(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED);
        return set(chip, entry, m->state, record);
    }
    if (kind == ZV_CONGESTION_V2)
        return ZVI_ERROR(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED);
    // With no module, a version-1 table set up by the interworking init can still be changed.
    return set_v1(chip, entry, ZVI_CONG_V1_PROFILES, nullptr, record);
}

// Adds to the caller's totals instead of replacing them, so they should start at zero and be kept
// between calls.
ZV_status ZV_CongestionProfileStatistics(ZV_U32 chip, ZV_U32 kind, ZV_U32 entry, ZV_cong_profile_stats *stats)
{
    if (kind > ZV_CONGESTION_V2)
        return ZVI_ERROR(ZV_ERR_CONGESTION_TYPE);
    if (!stats)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    const auto e = stats_entry(chip, kind, entry);
    if (!e)
        return e.status();
    for (ZV_U32 k = 0; k < 4; k++)
        merge(stats->counter[k], StatsCounter::load(*e, k));
    return ZV_OK;
}

ZV_status ZV_CongestionProfileStatisticsReset(ZV_U32 chip, ZV_U32 kind, ZV_U32 entry, ZV_cong_profile_stats *stats)
{
    if (kind > ZV_CONGESTION_V2)
        return ZVI_ERROR(ZV_ERR_CONGESTION_TYPE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    const auto e = stats_entry(chip, kind, entry);
    if (!e)
        return e.status();
    (void)ZVI_memclr(*e, ZVI_CONG_V2_STATS_ENTRY);
    // Totals left at their old values would make the next read see a smaller counter and count a
    // wrap that never happened.
    if (stats)
        std::memset(stats, 0, sizeof *stats);
    return ZV_OK;
}

ZV_status ZV_CongestionProfileEntryDisplay(ZV_U32, ZV_U32, ZV_U32) { return ZV_OK; }

} // extern "C"
