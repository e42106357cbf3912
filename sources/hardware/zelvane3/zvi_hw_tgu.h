/*
 * Timing units (TGUs): chip blocks that start firmware threads on their own.
 * At each tick of its receive-mux source (a baud-rate generator, a ZMM FIFO
 * holding elements, or an external input) a TGU requests a thread that runs
 * a program-counter-table entry under the serial id the TGU carries. The
 * chip has 16; TGU t has eight 32-bit registers at window + 0x6200 + 32 t,
 * declared with their fields in zvi::tgu below.
 *
 * Life cycle (all under the registry lock):
 *
 *   system init   ZVI_TguInitialize: record created, all 16 entries free
 *   commit        ZVI_HwTguInventory + ZVI_BrgInventory: free lists
 *                 modules file requests (phase 0)
 *                 ZVI_AllocateTgusBrgs: every request granted, or failure
 *                 modules program their entries in the record (phase 1)
 *                 ZVI_BrgCommit, ZVI_TguCommit: records written to the chip
 *   run time      enable / disable / TCR3 / request counters
 *   release       ZVI_HwTguDisableDirect / ZVI_HwTguThreadModeDirectSet on
 *                 the registers, then the record is freed (ZVI_TguRelease)
 *
 * Invariants:
 *  1. An entry whose owner code is 0 is free; ZVI_TguCommit writes only the
 *     registers of owned entries.
 *  2. The free lists hold distinct members; allocation takes members from
 *     the end of a list, so with the lists in ascending order after the
 *     inventory the highest free TGU and BRG pair go first.
 *  3. A receive-mux source of 10-13 (a ZMM FIFO) is only ever combined with
 *     mode 2; every builder refuses other modes and changes nothing.
 */
#ifndef ZVI_HW_TGU_H
#define ZVI_HW_TGU_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_TGU_COUNT 16u
#define ZVI_TGU_REQUESTS 16u
#define ZVI_TGU_LISTS 18u
#define ZVI_TGU_LIST_MEMBERS 16u
#define ZVI_TGU_REQUEST_KINDS 9u
#define ZVI_TGU_REQUEST_NAME 30u
#define ZVI_TGU_FIRST_SERIAL 76u /* the serial of TGU t is 76 + t */

/* Register words of a TGU (byte offsets from its block; zvi::tgu below). */
#define ZVI_TGU_REG_SERIAL_ID 0x0u
#define ZVI_TGU_REG_WORD1 0x4u
#define ZVI_TGU_REG_CONTROL 0x8u
#define ZVI_TGU_REG_REQUESTS 0xCu
#define ZVI_TGU_REG_THREAD 0x10u
#define ZVI_TGU_REG_TCR3 0x14u

/* The control word (register word 2; its fields are zvi::tgu::Control). */
typedef ZV_U32 ZVI_tgu_control_word;
#define ZVI_TGU_ZMM_REQUEST_MODE 2u
#define ZVI_TGU_RMUX_FIFO_FIRST 10u
#define ZVI_TGU_RMUX_FIFO_LAST 13u
#define ZVI_TGU_RMUX_EXT_FIRST 14u

/* Owner codes with a meaning outside their module. */
#define ZVI_TGU_OWNER_FREE 0u
#define ZVI_TGU_OWNER_HOST_CMD 7u
#define ZVI_TGU_OWNER_IW_HOST_TX 8u
#define ZVI_TGU_OWNER_TCR3 40u /* TCR3 may be rewritten at run time */

/* One TGU as the driver keeps it: register words 0-2, 4 and 5, in the order
   of the record. */
typedef struct ZVI_tgu_entry {
    ZV_U32 owner;                 /* 0 free, else the owning module's code */
    ZV_U32 serial_id;             /* register word 0 */
    ZV_U32 word1;                 /* register word 1 */
    ZVI_tgu_control_word control; /* register word 2 */
    ZV_U32 spare;                 /* not written to the chip */
    ZV_U32 thread;                /* register word 4: ZMM thread word */
    ZV_U32 tcr3;                  /* register word 5 */
    ZV_U32 reserved[2];           /* cleared at init */
} ZVI_tgu_entry;

/* A list of up to 16 TGU, BRG or request numbers. */
typedef struct ZVI_tgu_list {
    ZV_U8 count;
    ZV_U8 member[ZVI_TGU_LIST_MEMBERS];
} ZVI_tgu_list;

/* The inventory lists, in record order. Lists 0-1 and 5-8 are only cleared. */
enum {
    ZVI_TGU_LIST_SINGLE_BRGS = 2, /* free BRGs whose pair partner is taken */
    ZVI_TGU_LIST_BRG_PAIRS = 3,   /* free pairs, by their even member */
    ZVI_TGU_LIST_FREE_TGUS = 4,
    ZVI_TGU_LIST_REQUESTS = 9     /* request lists of kinds 1, 0, 2, 3, ..., 8 */
};

/* A module's request, filed at commit. Kinds:
     0  one TGU and a BRG pair (an even BRG and the next)
     1  one TGU and one BRG
     2  two TGUs and one BRG
     3  the TGU named in `tgu` (fixed)
     4-8 one TGU each */
typedef struct ZVI_tgu_request {
    char name[ZVI_TGU_REQUEST_NAME]; /* for display, null-terminated */
    ZV_U8 kind;
    ZV_U8 granted; /* 1 once granted */
    ZV_U8 brg;
    ZV_U8 brg2;
    ZV_U8 tgu; /* kind 3: the TGU wanted */
    ZV_U8 tgu2;
} ZVI_tgu_request;

/* The chip's TGU record (zvi::slot::Tgu). */
typedef struct ZVI_tgu_registry {
    ZVI_tgu_entry entry[ZVI_TGU_COUNT];
    ZVI_tgu_list list[ZVI_TGU_LISTS];
    ZVI_tgu_request request[ZVI_TGU_REQUESTS];
    ZV_U8 request_count;
} ZVI_tgu_registry;

/* The request list of a kind (0-8). */
ZV_U32 ZVI_TguRequestList(ZV_U32 kind);

/* ---- records and commit --------------------------------------------------- */

/* Creates the chip's TGU record (all entries clear) and installs it.
   @return ZV_ERR_RESOURCE_ALLOCATION when it cannot be allocated */
ZV_status ZVI_TguInitialize(ZV_U32 chip);

/* Writes every owned entry to its TGU's registers: request counter 0, then
   words 0, 1, 2, 4 and 5; each TGU's serial id gets TA order entry 0 first.
   In SED mode STL entry 1 of the serial arbiter is emptied while the TGUs are
   rewritten and restored afterwards.
   @return ZV_ERR_DEVICE without a TGU record
   @return ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE when, in SED mode,
           the serial counters of STL entry 1 do not drain (entry restored)
   @return the register window's or the serial arbiter's failure */
ZV_status ZVI_TguCommit(ZV_U32 chip);

/* The interworking host-transmit channels as the TGU allocation sees them:
   how many there are, and the TGU and FIFO it gives their transmit task. */
typedef struct ZVI_tgu_host_tx {
    ZV_U16 count; /* host-transmit channels; 0: nothing to do */
    ZV_U16 tgu;   /* set by phase 1 */
    ZV_U16 fifo;  /* set by phase 1 */
} ZVI_tgu_host_tx;

/* The interworking host-transmit TGU: phase 0 files its request (kind 3,
   TGU 0, "iw_host_tx") and claims FIFO 0 or 1 of the ZMM of virtual bus 2;
   phase 1 programs the granted TGU and gives the block its TGU and FIFO.
   Nothing to do without a block or without host-transmit channels.
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS (phase 0, table full)
   @return ZV_ERR_RESOURCE_CONFLICT (phase 0, FIFOs 0 and 1 both taken)
   @return ZV_ERR_ALLOCATION (phase 1, request not granted)
   @return ZV_ERR_ZDRV without the record, request or FIFO word
   @return the failure of any service it calls */
ZV_status ZVI_HwTguAllocHostTx(ZV_U32 chip, ZVI_tgu_registry *record, ZVI_tgu_host_tx *block, ZV_U32 *request,
                               ZV_U32 *fifo, ZV_U32 phase);

/* Writes TGU t's TCR3 from its entry.
   @return ZV_ERR_ZDRV without a record, for t (low byte) of 16 or more, or
           for an entry whose owner code is not 40 */
ZV_status ZVI_TguSetTcr3(ZV_U32 chip, ZV_U32 t);

/* Releases the chip's TGU record (driver release). */
void ZVI_TguRelease(ZV_U32 chip);

/* ---- register accessors --------------------------------------------------- */

/* Number of timing units: 16. */
ZV_U32 ZVI_HwTguCount(void);

/* Register block of TGU t, and its control register, in a register window. */
uintptr_t ZVI_HwTguBase(uintptr_t window, ZV_U32 t);
uintptr_t ZVI_HwTguControlRegister(uintptr_t window, ZV_U32 t);

/* Clears the enable bit of the control word at `reg` (the control register
   of a TGU, ZVI_HwTguControlRegister). */
void ZVI_HwTguDisableDirect(uintptr_t reg);

/* Writes the whole control word at `reg` from its fields, with (zmm * 4 + 3)
   in the ZMM field.
   @return ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE for a source of 10-13 with a mode
           other than 2 (nothing written) */
ZV_status ZVI_HwTguThreadModeDirectSet(uintptr_t reg, ZV_U32 enable, ZV_U32 mode, ZV_U32 source, ZV_U32 flag,
                                       ZV_U32 zmm, ZV_U32 entry, ZV_U32 low, ZV_U32 top);

/* ORs the same fields (without the low field) into entry t's control word,
   which must be clear of them before.
   @return ZV_ERR_TGU_RMUX_BAD_TGU_INDEX for t of 16 or more
   @return ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE as above (nothing changed) */
ZV_status ZVI_HwTguThreadModeSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 enable, ZV_U32 mode, ZV_U32 source,
                                 ZV_U32 flag, ZV_U32 zmm, ZV_U32 entry, ZV_U32 top);

/* Entry t's ZMM thread word: the control word's ZMM field, the flag and the
   FIFO `value`. @return ZV_ERR_TGU_RMUX_BAD_TGU_INDEX for t of 16 or more */
ZV_status ZVI_HwTguThreadZmmSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 flag, ZV_U32 value);
/* The same binding as the interworking threads name it: TGU t's thread to
   FIFO `fifo` of memory unit `unit`, whose request code (unit * 4 + 3, as
   in the mode word) goes into bits 31-28; the empty-FIFO flag stays clear.
   @return ZV_ERR_TGU_RMUX_BAD_TGU_INDEX for t of 16 or more
   @return ZV_ERR_BAD_BUS_NUMBER for a unit the chip cannot have (nothing changed) */
ZV_status ZVI_HwTguThreadRuvSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 unit, ZV_U32 fifo);

/* Entry t's receive-mux source.
   @return ZV_ERR_TGU_RMUX_BAD_TGU_INDEX, ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE for a
           source of 10-13 while the entry's mode is not 2 (nothing changed) */
ZV_status ZVI_HwTguRmuxSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 source);

/* Entry t's own index in its low field. */
ZV_status ZVI_HwTguAddrSet(ZVI_tgu_registry *record, ZV_U32 t);

/* Entry t's enable bit. */
ZV_status ZVI_HwTguEnabledSet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 on);
ZV_status ZVI_HwTguEnabledGet(ZVI_tgu_registry *record, ZV_U32 t, ZV_U32 *on);

/* Receive-mux source codes.
   @return ZV_ERR_TGU_RMUX_BAD_TGU_INDEX (t >= 16), _BAD_BRG_INDEX (brg >= 10),
           _BAD_BUS_INDEX (bus >= 4), _BAD_FIFO_INDEX (fifo >= 48),
           _BAD_EXT_INDEX (input >= 2); source unwritten */
ZV_status ZVI_HwTguBrgRmux(ZV_U32 t, ZV_U32 brg, ZV_U32 *source);
ZV_status ZVI_HwTguBusFifoRmux(ZV_U32 t, ZV_U32 bus, ZV_U32 fifo, ZV_U32 *source);
ZV_status ZVI_HwTguExtRmux(ZV_U32 t, ZV_U32 input, ZV_U32 *source);

/* The serial-id word of hardware serial id `id`. */
ZV_U32 ZVI_TguTcr2SerialId(ZV_U32 id);

/* A register word 1 with `value` in its base field (the second argument is
   not used). */
ZV_U32 ZVI_HwTguControlBase(ZV_U32 value, ZV_U32 ignored);

/* Run time: set / clear entry t's enable and write its control word (with
   the thread word too on enable when the source is a FIFO). Without the
   register window only the entry changes and the window's failure is
   returned. */
ZV_status ZVI_HwTguEnable(ZV_U32 chip, ZVI_tgu_registry *record, ZV_U32 t);
ZV_status ZVI_HwTguDisable(ZV_U32 chip, ZVI_tgu_registry *record, ZV_U32 t);

/* Reads TGU t's request counter. */
ZV_status ZVI_HwTguRequestCounterGet(ZV_U32 chip, ZV_U32 t, ZV_U32 *count);

/* Waits until TGU t has no outstanding thread request: at most 10,000
   readings, 100 us apart.
   @return ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE when it never drains */
ZV_status ZVI_HwTguCheckTransmittFinished(ZV_U32 chip, ZV_U32 t);

/* ---- allocation ------------------------------------------------------------ */

/* Fills the free-TGU list (owner code 0, in index order) and clears the four
   lists after it. The first argument is not read. @return ZV_OK */
ZV_status ZVI_HwTguInventory(void *ignored, ZVI_tgu_registry *record);

/* Grants every filed request.
   @return ZV_ERR_ZDRV for a request kind of 9 or more
   @return ZV_ERR_TGU_UNAVAILABLE when the free TGUs are too few (nothing granted)
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_BRGS when the free BRGs are too few
   @return ZV_ERR_ALLOCATING_FIXED_TGU when a fixed TGU is taken by someone else
   @return ZV_ERR_BRG_UNAVAILABLE when the kind-0 requests outnumber the pairs
   Requests granted before a failure stay granted. */
ZV_status ZVI_AllocateTgusBrgs(ZV_U32 chip, ZVI_tgu_registry *record);

/* The first of FIFOs 0-47 of the virtual bus's ZMM that is not allocated
   (not claimed here).
   @return ZV_ERR_INSUFFICIENT_FIFOS when all 48 are allocated */
ZV_status ZVI_AllocFifoForTguBus(ZV_U32 chip, void *ignored, ZV_U32 vbus, ZV_U32 *fifo);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::tgu {

/* ---- the registers of TGU t, from its block (ZVI_HwTguBase) ------------------ */

struct SerialId : zvl::Reg<SerialId, ZVI_TGU_REG_SERIAL_ID> { /* serial-id word (RW) */
    static constexpr Field id{23, 9};                           /* 2 x hardware serial id + 1 */
};
static_assert(SerialId::pack(SerialId::id(2 * 3 + 1)) == 0x03800000u);

struct Word1 : zvl::Reg<Word1, ZVI_TGU_REG_WORD1> { /* module-defined word (RW) */
    static constexpr Field tgu{8, 24};                /* the interworking host-transmit TGU: its own index */
    static constexpr Field base{19, 13};              /* ZVI_HwTguControlBase */
};
static_assert(Word1::pack(Word1::base(12)) == 0x00600000u && Word1::pack(Word1::tgu(5)) == 0x500u);

struct Control : zvl::Reg<Control, ZVI_TGU_REG_CONTROL> { /* control word (RW) */
    static constexpr Field low{0, 8};                       /* module-defined low field */
    static constexpr Field address{0, 6};                   /* the TGU's own index, in the low field */
    static constexpr Field entry{8, 8};                     /* program-counter-table entry of the thread */
    static constexpr Field source{16, 4};                   /* 0-9 BRG, 10-13 FIFO of bus 0-3, 14-15 input */
    static constexpr Field zmm{20, 4};                      /* (ZMM << 2) | 3: the ZMM whose FIFO feeds the thread */
    static constexpr Field top{24, 4};                      /* module-defined field */
    static constexpr Field flag{28, 1};                     /* 1 for the interworking host-transmit TGU */
    static constexpr Field mode{29, 2};                     /* FIFO sources (10-13) need mode 2 */
    static constexpr Field enable{31, 1};                   /* requests threads */
};
static_assert(Control::pack(Control::enable(1), Control::mode(2), Control::flag(1), Control::zmm(2 * 4 + 3),
                            Control::source(12), Control::entry(0x23)) == 0xD0BC2300u);

struct Requests : zvl::Reg<Requests, ZVI_TGU_REG_REQUESTS> {}; /* outstanding thread requests (RW: 0 at commit) */

struct Thread : zvl::Reg<Thread, ZVI_TGU_REG_THREAD> { /* ZMM thread word (RW) */
    static constexpr Field fifo{0, 6};                   /* the FIFO that feeds the thread */
    static constexpr Field flag{6, 1};                   /* optional flag */
    static constexpr Field zmm{28, 4};                   /* the control word's ZMM field */
};
static_assert(Thread::pack(Thread::zmm(0xB), Thread::flag(1), Thread::fifo(7)) == 0xB0000047u);

struct Tcr3 : zvl::Reg<Tcr3, ZVI_TGU_REG_TCR3> {}; /* TCR3 (RW), module-defined */

} // namespace zvi::tgu
#endif

#endif
