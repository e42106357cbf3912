/*
 * Three firmware services on engine threads that a timing unit (TGU) starts:
 * software time stamps (a thread that advances a word in chip memory), the
 * token thread (two threads handing out tokens from a pool) and the
 * millisecond timer (a thread ticking every millisecond for up to four
 * clients).
 *
 * Each follows the two phases of the commit's resource allocation: the
 * request phase files its TGU request, the grant phase programs the granted
 * TGU and its baud-rate generators (BRGs); the token thread then takes its
 * FIFOs and token pool, and the commits publish the words the firmware reads
 * through thread-arbiter base registers (236 time-stamp word, 295 client
 * table, 296 token-thread word).
 *
 *   software time stamps   feature 8 (enabled) --request/grant--> commit: word
 *   token thread           first system create (registry) --request/grant-->
 *                          FIFOs, pool --commit--> word, TGUs
 *   millisecond timer      first client (record, table) --request/grant-->
 *                          commit: table published
 *
 * Invariants:
 *  1. A service never asked for takes nothing and answers ZV_OK at every
 *     step: no request, no grant, no chip memory, no base register.
 *  2. A request is filed only at an index below the number of TGUs; a grant
 *     programs only a request that was granted.
 *  3. Time-to-tick products are taken in 64 bits; a period two chained BRGs
 *     cannot give is refused, never programmed short.
 *  4. The token thread's registry exists once per chip, whatever the number
 *     of systems that ask for it.
 */
#ifndef ZVI_SW_TS_H
#define ZVI_SW_TS_H

#include <stdint.h>

#include "zdrv_time.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_tgu_registry;
struct ZVI_brg_entry;
struct ZVI_memory_map;

/* Software time stamps: fields of the chip's registry block (zvi::slot::SwTimestamp). */
typedef struct ZVI_sw_timestamp {
    ZV_U32 enabled; /* bit 0 */
    ZV_U32 period;  /* microseconds */
    ZV_U32 tgu;
    ZV_U32 brg;     /* single or first stage */
    ZV_U32 brg2;    /* second stage */
} ZVI_sw_timestamp;

#define ZVI_TOKEN_UNASSIGNED 238u

/* The token thread's registry (resource entry, zvi::slot::TokenThread). */
typedef struct ZVI_token_thread_registry {
    ZV_U8 pool_fifo; /* the token pool's FIFO */
    ZV_U8 fifo1;     /* FIFO of thread 1 */
    ZV_U8 fifo2;     /* FIFO of thread 2 */
    ZV_U8 tgu1;      /* TGU of thread 1 */
    ZV_U8 tgu2;      /* TGU of thread 2 */
} ZVI_token_thread_registry;

#define ZVI_MS_TIMER_CLIENTS 4u
#define ZVI_MS_TIMER_TABLE_SIZE 36u /* count, then four entries of two words */

/* The millisecond timer (resource entry, zvi::slot::MillisecondTimer). */
typedef struct ZVI_millisecond_timer {
    uintptr_t table_host; /* client table (virtual bus 0) */
    ZV_U32 table;         /* its chip address */
    ZV_U16 tgu;
    ZV_U16 brg;
    ZV_U16 brg2;
} ZVI_millisecond_timer;

/* ---- software time stamps ------------------------------------------------------- */

/* ZV_FeatureInit feature 8 (chip in bits 19-18), also the interworking
   policers: enabled, period kept.
   @return ZV_ERR_CONFIG for a NULL record or a period of 0
   @return ZV_ERR_ZELVANE for a chip out of range, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_SwTimestampInit(ZV_U32 chip_word, const ZV_feature_sw_timestamp *record);

/* Takes back a start that a failed module init made: disabled and without a
   period again, as before that start (the record stays for driver release). */
void ZVI_SwTimestampStop(ZV_U32 chip);

/* 1 when software time stamps are enabled on the chip. */
ZV_U32 ZVI_SwTimestampIsInitialized(ZV_U32 chip);

/* The TGU: request (grant 0) or grant phase; nothing when not enabled.
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS (request, table full)
   @return ZV_ERR_ALLOCATION (grant, request not granted)
   @return ZV_ERR_SW_TIMESTAMP_CYCLE_TIME_TOO_BIG when two BRGs cannot give the period
   @return the timing, BRG-mux, program-counter and TGU failures */
ZV_status ZVI_SwTimestampTguAlloc(ZV_U32 chip, struct ZVI_tgu_registry *tgu, struct ZVI_brg_entry *brg,
                                  ZV_U32 *slot, ZV_U32 grant);

/* System commit: the time-stamp word (virtual bus 2), cleared, at TA base 236.
   @return ZV_ERR_SW_TIMESTAMP_ALLOCATION without chip memory */
ZV_status ZVI_SwTimestampCommit(ZV_U32 chip);

/* ---- token thread ------------------------------------------------------------------ */

/* Creates the chip's registry once (every byte 238).
   @return ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_ZELVANE for a chip out of range */
ZV_status ZVI_AllocateTokenThreadRegistry(ZV_U32 chip);

/* The two TGUs: request (grant 0) or grant phase. `slots` keeps the pair of
   request indexes between the phases: first in bits 7-0, second in 15-8.
   @return ZV_ERR_BAD_BUS_NUMBER when virtual bus 15 is not on bus 0-3
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS (table full, or not granted) */
ZV_status ZVI_TguAllocTokenThread(ZV_U32 chip, const struct ZVI_memory_map *map, struct ZVI_tgu_registry *tgu,
                                  ZV_U32 *slots, ZV_U32 grant);

/* The threads' FIFOs on the bus of virtual bus 15, set up empty.
   @return ZV_ERR_INSUFFICIENT_FIFOS, the FIFO set-up's failure */
ZV_status ZVI_FifoAllocTokenThreadFifo(ZV_U32 chip, const struct ZVI_memory_map *map);

/* The token pool: 1,024 chained 32-byte buffers on virtual bus 15 in a FIFO of
   that bus, whose free count (free[bus]) falls by one.
   @return ZV_ERR_INSUFFICIENT_FIFOS, ZV_ERR_MEMORY_ALLOCATION, the FIFO set-up's failure */
ZV_status ZVI_FifoAllocTokenThreadFbp(ZV_U32 chip, ZV_U32 *free);

/* The token-thread word (virtual bus 2, TA base 296) and both TGUs.
   @return ZV_ERR_MEMORY_ALLOCATION, the program-counter, serial and TGU failures */
ZV_status ZVI_CommitTokenThread(ZV_U32 chip);

/* ---- millisecond timer ---------------------------------------------------------------- */

/* Adds a client {b << 16, a}.
   @return ZV_ERR_MST_UNAVAILABLE without firmware feature 218
   @return ZV_ERR_MST_ALL_USED for a fifth client
   @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_MillisecondTimerRegister(ZV_U32 chip, ZV_U16 a, ZV_U16 b);

/* The TGU with two BRGs: request, then grant.
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS, ZV_ERR_ALLOCATION, and the BRG-mux,
           program-counter and TGU failures */
ZV_status ZVI_MillisecondTimerRequest(ZV_U32 chip, const struct ZVI_memory_map *map, struct ZVI_tgu_registry *tgu,
                                      ZV_U32 *slot);
ZV_status ZVI_MillisecondTimerGrant(ZV_U32 chip, const struct ZVI_memory_map *map, struct ZVI_tgu_registry *tgu,
                                    struct ZVI_brg_entry *brg, ZV_U32 slot);

/* System commit: the client table at TA base 295. */
ZV_status ZVI_MillisecondTimerCommit(ZV_U32 chip);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::sw_ts {

/* The token-thread word (chip memory, read by the firmware). */
struct TokenWord : zvl::Reg<TokenWord, 0x0> {
    static constexpr Field fifo2{0, 8};
    static constexpr Field pool_low{8, 8};
    static constexpr Field fifo1{16, 8};
    static constexpr Field pool{24, 8};
};
static_assert(TokenWord::pack(TokenWord::pool(5), TokenWord::fifo1(6), TokenWord::pool_low(5),
                              TokenWord::fifo2(7)) == 0x05060507u);

/* The millisecond-timer client table (chip memory, read by the firmware). */
struct ClientCount : zvl::Reg<ClientCount, 0x0> {};
struct ClientSecond : zvl::Reg<ClientSecond, 0x4, zvl::RW, ZVI_MS_TIMER_CLIENTS, 8> { /* [k] word 0 */
    static constexpr Field value{16, 16};
};
struct ClientFirst : zvl::Reg<ClientFirst, 0x8, zvl::RW, ZVI_MS_TIMER_CLIENTS, 8> { /* [k] word 1 */
    static constexpr Field value{0, 16};
};

/* A BRG count word: the count less the divisor decrement, the run bit, and
   for the second stage of a chained pair the chain bits. */
struct BrgCount : zvl::Reg<BrgCount, 0x0> {
    static constexpr Field count{0, 16};
    static constexpr Field chained{29, 2};
    static constexpr Field run{31, 1};
};
static_assert(BrgCount::pack(BrgCount::run(1), BrgCount::chained(3), BrgCount::count(15)) == 0xE000000Fu);

} // namespace zvi::sw_ts
#endif

#endif
