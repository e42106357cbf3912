// The error-name tables are what the driver prints for every failure, and the
// codes are what applications compare: a name shifted by one position, a
// duplicated name or a lost entry would make every report after it lie.

#include "zv_errors.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

/* error_list_c.c: the lists and the tables as seen from C. */
extern "C" {
extern const char *const zv_c_error_names[];
extern const int zv_c_error_values[];
extern const unsigned zv_c_error_count;
extern const char *const zv_c_lock_names[];
extern const int zv_c_lock_values[];
extern const unsigned zv_c_lock_count;
const char *zv_c_printed_name(ZV_error_code code);
const char *zv_c_printed_level(ZVI_registry_precedence_lock_order level);
}

namespace {

constexpr std::size_t kErrorNames = std::size(ZV_error_name);
constexpr std::size_t kLockNames = std::size(zvi_registry_precedence_lock_names);

// One row per sampled code: the position the code has in the list, the
// enumerator's value and the enumerator's own spelling.
struct SampledCode {
    int position;
    int value;
    std::string_view spelling;
};

#define SAMPLE(position, enumerator) SampledCode{position, enumerator, #enumerator}

// Codes spread over the whole range, including the ones with unusual
// prefixes or spellings and the ones the driver core raises most.
constexpr SampledCode kSampleCodes[] = {
    SAMPLE(0, ZV_OK),
    SAMPLE(1, ZV_ERR_ZDRV_PRECEDENCE_LOCK_ORDER),
    SAMPLE(15, ZV_ERR_INIT),
    SAMPLE(17, ZV_ERR_ZDRV),
    SAMPLE(19, ZV_ERR_HANDLE),
    SAMPLE(38, ZV_ERR_ZDRV_ALREADY_INITIALIZED),
    SAMPLE(40, ZV_ERR_MEMORY_ALLOCATION),
    SAMPLE(73, ZV_ERR_BSP_ZELVANES_INVALID),
    SAMPLE(74, ZV_ERR_BSP_BANKS_INVALID),
    SAMPLE(76, ZV_ERR_BSP_ALLOC_REGISTRY),
    SAMPLE(408, ZVI_ERR_IW_ENET_OAM_IGNORE_OAM_LOOKUPS_ON_GENERIC_PATH),
    SAMPLE(409, ZV_ERR_POOL_SIZE),
    SAMPLE(468, ZV_INVALID_IW_LPM_FLOW_EXISTS_IN_HASH),
    SAMPLE(1048, ZV_ERR_INCORRECT_REGISTRY_STATE),
    SAMPLE(1068, ZV_ERR_INVALID_EVENT),
    SAMPLE(1093, ZV_ERR_FEATURE_UNAVAILABLE),
    SAMPLE(1132, ZV_ERR_TS_TIMER_DISABLED),
    SAMPLE(1581, ZV_PKA_ERR_INVALID_OPERAND_SIZE),
    SAMPLE(1834, ZV_ERR_NAMESPACE_UNAVAILABLE),
    SAMPLE(1924, ZV_INVALID_PRIORITY_MAP_TYPE),
    SAMPLE(1959, ZV_ZVL_SEM_INIT_FAILED),
    SAMPLE(1960, ZV_ZVL_SEM_INCREMENT_FAILED),
    SAMPLE(1961, ZV_ZVL_SEM_DECREMENT_SLEEP_FAILED),
    SAMPLE(1962, ZV_ZVL_SEM_DESTROY_FAILED),
    SAMPLE(1963, ZV_ZVL_THREAD_INIT_FAILED),
    SAMPLE(1964, ZV_ZVL_THREAD_DESTROY_FAILED),
    SAMPLE(1985, ZV_ERR_ZDRV_MODULE_UNINITIALIZED),
    SAMPLE(2295, ZV_ERR_PECS_GLOBAl_INFO_MODIFY_ILLEGAL_COMMAND),
    SAMPLE(2360, ZV_ERR_PCE_RULE_RESULT_FLOW_MIRROR_ILLEGAL_VALUE),
    SAMPLE(2361, ZV_TOTAL_ERRORS),
};

#undef SAMPLE

TEST(ErrorNames, TableHoldsEveryCodeAndTheSentinel)
{
    EXPECT_EQ(kErrorNames, 2362u);
    EXPECT_EQ(static_cast<std::size_t>(ZV_TOTAL_ERRORS) + 1, kErrorNames);
    EXPECT_EQ(ZV_TOTAL_ERRORS, 2361);
    // The largest real code must fit the 18-bit code field of a status.
    EXPECT_LT(ZV_TOTAL_ERRORS - 1, 1 << 18);
}

TEST(ErrorNames, EveryNameIsPresentAndUnique)
{
    std::set<std::string_view> seen;
    for (std::size_t code = 0; code < kErrorNames; ++code) {
        const char *name = ZV_error_name[code];
        ASSERT_NE(name, nullptr) << "code " << code;
        ASSERT_NE(*name, '\0') << "code " << code;
        EXPECT_TRUE(seen.insert(name).second) << "code " << code << " repeats " << name;
    }
}

// Each sampled enumerator must sit at its position in the list and its
// table entry must be its own name.
TEST(ErrorNames, SampledCodesNameTheirEnumerator)
{
    for (const SampledCode &sample : kSampleCodes) {
        SCOPED_TRACE(std::string(sample.spelling));
        EXPECT_EQ(sample.value, sample.position);
        ASSERT_GE(sample.value, 0);
        ASSERT_LT(static_cast<std::size_t>(sample.value), kErrorNames);
        EXPECT_EQ(std::string_view(ZV_error_name[sample.value]), sample.spelling);
    }
}

TEST(ErrorNames, PrefixesAreDistributedAsListed)
{
    auto starts = [](std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; };
    int err = 0, invalid = 0, internal = 0;
    std::set<int> internal_codes, other_codes;
    for (std::size_t code = 0; code < kErrorNames; ++code) {
        std::string_view name = ZV_error_name[code];
        if (starts(name, "ZV_ERR_")) {
            ++err;
        } else if (starts(name, "ZV_INVALID_")) {
            ++invalid;
        } else if (starts(name, "ZVI_ERR_")) {
            ++internal;
            internal_codes.insert(static_cast<int>(code));
        } else {
            EXPECT_TRUE(starts(name, "ZV_")) << "code " << code << " " << name;
            other_codes.insert(static_cast<int>(code));
        }
    }
    EXPECT_EQ(err, 2299);
    EXPECT_EQ(invalid, 53);
    EXPECT_EQ(internal, 1);
    EXPECT_EQ(internal_codes, (std::set<int>{408}));
    EXPECT_EQ(other_codes, (std::set<int>{0, 1581, 1959, 1960, 1961, 1962, 1963, 1964, 2361}));
}

TEST(LockOrderNames, TableNamesEveryLevel)
{
    EXPECT_EQ(kLockNames, 69u);
    EXPECT_EQ(static_cast<std::size_t>(ZVI_REGISTRY_PRECEDENCE_LOCK_LAST) + 1, kLockNames);

    struct Level {
        int level;
        std::string_view name;
    };
    const Level kLevels[] = {
        {ZVI_REGISTRY_PRECEDENCE_LOCK_NOT_LOCKED, "ZVI_REGISTRY_PRECEDENCE_LOCK_NOT_LOCKED"},
        {ZVI_REGISTRY_PRECEDENCE_LOCK_V_BANK, "ZVI_REGISTRY_PRECEDENCE_LOCK_V_BANK"},
        {ZVI_REGISTRY_PRECEDENCE_LOCK_IW_PORT, "ZVI_REGISTRY_PRECEDENCE_LOCK_IW_PORT"},
        {ZVI_REGISTRY_PRECEDENCE_LOCK_FIELDS_COLLECTORS_FUNCTIONS,
         "ZVI_REGISTRY_PRECEDENCE_LOCK_FIELDS_COLLECTORS_FUNCTIONS"},
        {ZVI_REGISTRY_PRECEDENCE_LOCK_LAST, "ZVI_REGISTRY_PRECEDENCE_LOCK_LAST"},
    };
    EXPECT_EQ(ZVI_REGISTRY_PRECEDENCE_LOCK_NOT_LOCKED, 0);
    EXPECT_EQ(ZVI_REGISTRY_PRECEDENCE_LOCK_V_BANK, 1);
    EXPECT_EQ(ZVI_REGISTRY_PRECEDENCE_LOCK_IW_PORT, 41);
    EXPECT_EQ(ZVI_REGISTRY_PRECEDENCE_LOCK_FIELDS_COLLECTORS_FUNCTIONS, 67);
    EXPECT_EQ(ZVI_REGISTRY_PRECEDENCE_LOCK_LAST, 68);
    for (const Level &l : kLevels)
        EXPECT_EQ(std::string_view(zvi_registry_precedence_lock_names[l.level]), l.name);

    std::set<std::string_view> seen;
    for (std::size_t level = 0; level < kLockNames; ++level) {
        std::string_view name = zvi_registry_precedence_lock_names[level];
        EXPECT_EQ(name.substr(0, 29), "ZVI_REGISTRY_PRECEDENCE_LOCK_") << "level " << level;
        EXPECT_TRUE(seen.insert(name).second) << "level " << level << " repeats " << name;
    }
}

// A C program builds its enumerations from the same lists: every code has
// the same value and name there, and the tables it reaches are the driver's.
TEST(ErrorNames, CSeesTheSameCodesAndNames)
{
    ASSERT_EQ(zv_c_error_count, kErrorNames);
    for (unsigned code = 0; code < zv_c_error_count; ++code) {
        EXPECT_EQ(zv_c_error_values[code], static_cast<int>(code));
        EXPECT_STREQ(zv_c_error_names[code], ZV_error_name[code]) << "code " << code;
    }
    ASSERT_EQ(zv_c_lock_count, kLockNames);
    for (unsigned level = 0; level < zv_c_lock_count; ++level) {
        EXPECT_EQ(zv_c_lock_values[level], static_cast<int>(level));
        EXPECT_STREQ(zv_c_lock_names[level], zvi_registry_precedence_lock_names[level]) << "level " << level;
    }
    EXPECT_EQ(zv_c_printed_name(ZV_ERR_PECS_GLOBAl_INFO_MODIFY_ILLEGAL_COMMAND), ZV_error_name[2295]);
    EXPECT_EQ(zv_c_printed_level(ZVI_REGISTRY_PRECEDENCE_LOCK_IW_PORT), zvi_registry_precedence_lock_names[41]);
}

} // namespace
