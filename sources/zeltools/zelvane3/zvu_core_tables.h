/*
 * What the core dump's sections and its register guards share: the rows of
 * the indirect-register table and the dump's physical addresses of them,
 * and the report of a failed check.
 */
#ifndef ZVU_CORE_TABLES_H
#define ZVU_CORE_TABLES_H

#include "zv_types.h"

namespace zvu {

/* One indirect register group: address and data register offsets from the
   register bus's base, words read, the address step between words, whether
   it needs its own read procedure, and the chip types it exists on. */
struct IndirectRow {
    ZV_U32 address, data, words, step, special, chips;
};

const IndirectRow &indirect_row(ZV_U32 row);
/* The row's registers' physical addresses in the dump being made. */
ZV_U32 indirect_address_of(ZV_U32 row);
ZV_U32 indirect_data_of(ZV_U32 row);

/* Prints a failed check as the five lines of an assertion report. */
void assert_report(const char *source, int line, const char *test);

} // namespace zvu

#endif
