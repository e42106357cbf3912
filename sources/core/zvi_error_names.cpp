// Name tables of the driver's error codes and of the registry lock-order
// levels. Each table is indexed by value and holds the enumerator's own name;
// both are built from the lists in zv_error_list.h, the same lists the
// enumerations in zv_errors.h come from. The checks at the end of this file
// catch a list whose values are not their positions, a short table or a
// shifted end.

#include "zv_errors.h"

#include <cstddef>
#include <string_view>

#define ZVI_ERROR_LIST_NAME(name, value) #name,
#define ZVI_ERROR_LIST_VALUE(name, value) value,

constexpr const char *const ZV_error_name[] = {ZV_ERROR_LIST(ZVI_ERROR_LIST_NAME)};

constexpr const char *const zvi_registry_precedence_lock_names[] = {
    ZVI_REGISTRY_PRECEDENCE_LOCK_LIST(ZVI_ERROR_LIST_NAME)};

namespace {

// The tables are declared with their bounds in the header, so an initializer
// list that came up short would be padded with null pointers rather than
// rejected; insist on a name in every slot.
template <std::size_t N>
constexpr bool every_entry_named(const char *const (&table)[N])
{
    for (const char *name : table) {
        if (name == nullptr || *name == '\0')
            return false;
    }
    return true;
}

// The tables are indexed by value, so each line's value must be its position.
template <std::size_t N>
constexpr bool values_are_positions(const long (&values)[N])
{
    for (std::size_t i = 0; i < N; i++) {
        if (values[i] != static_cast<long>(i))
            return false;
    }
    return true;
}

constexpr long error_values[] = {ZV_ERROR_LIST(ZVI_ERROR_LIST_VALUE)};
constexpr long lock_values[] = {ZVI_REGISTRY_PRECEDENCE_LOCK_LIST(ZVI_ERROR_LIST_VALUE)};

} // namespace

#undef ZVI_ERROR_LIST_NAME
#undef ZVI_ERROR_LIST_VALUE

static_assert(values_are_positions(error_values), "an error code's value must be its position in the list");
static_assert(values_are_positions(lock_values), "a lock-order level's value must be its position in the list");

static_assert(sizeof(ZV_error_name) / sizeof(ZV_error_name[0]) == ZV_TOTAL_ERRORS + 1);
static_assert(sizeof(ZV_error_name) / sizeof(ZV_error_name[0]) == 2362);
static_assert(every_entry_named(ZV_error_name));
static_assert(std::string_view(ZV_error_name[ZV_OK]) == "ZV_OK");
static_assert(std::string_view(ZV_error_name[ZV_TOTAL_ERRORS]) == "ZV_TOTAL_ERRORS");
static_assert(ZV_TOTAL_ERRORS - 1 < (1 << 18), "every code must fit the status word's code field");

static_assert(sizeof(zvi_registry_precedence_lock_names) / sizeof(zvi_registry_precedence_lock_names[0]) ==
              ZVI_REGISTRY_PRECEDENCE_LOCK_LAST + 1);
static_assert(sizeof(zvi_registry_precedence_lock_names) / sizeof(zvi_registry_precedence_lock_names[0]) == 69);
static_assert(every_entry_named(zvi_registry_precedence_lock_names));
static_assert(std::string_view(zvi_registry_precedence_lock_names[ZVI_REGISTRY_PRECEDENCE_LOCK_LAST]) ==
              "ZVI_REGISTRY_PRECEDENCE_LOCK_LAST");
