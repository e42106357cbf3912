/*
 * The access logs of the chip and of its block models: each keeps at most
 * the chip's write-log limit of entries, and every access of the driver
 * appends to one, so an entry is built in place (no temporary record per
 * access, which under the sanitizers costs a poisoned stack frame each).
 */
#ifndef ZSIM_LOG_H
#define ZSIM_LOG_H

#include <cstddef>
#include <vector>

namespace zsim {

/* Appends an entry to `log` unless it holds `limit` already; `fill` sets
   the new entry's fields. */
template <typename Entry, typename Fill> inline void log_append(std::vector<Entry> &log, std::size_t limit, Fill &&fill)
{
    if (log.size() < limit)
        fill(log.emplace_back());
}

} // namespace zsim

#endif
