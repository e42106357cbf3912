/*
 * ATM core: the chip's ATM module record (resource entry 64,
 * zvi::slot::Atm; absent when the chip has no ATM configuration).
 *
 * Life cycle:
 *   ZV_SysInit     ZVI_SysAtmInit builds the record from ZV_atm_global
 *                  (counts, mode word, SRTS records cleared)
 *   before commit  the ATM features (4, 5, 14, 20, 27) refine it; the ATM
 *                  ports record their lookup facts in `upi` and `tdm`
 *   ZV_SysCommit   ZVI_AtmCommit lays out every table once from the counts
 *                  and fills the descriptor free lists; later changes of the
 *                  counts have no effect on the tables
 *   run time       descriptors are popped and pushed, SRTS values written
 *   release        the record and its host arrays are freed
 *
 * The driver core reads none of it: the module hands over what the firmware
 * global block needs (commit.dps_global).
 */
#ifndef ZVI_ATM_H
#define ZVI_ATM_H

#include <stddef.h>
#include <stdint.h>

#include "core/zvi_channel_host.h"
#include "zdrv_atm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The ATM mode word. */
#define ZVI_ATM_MODE_RX_TIMESTAMP 0x1u       /* bit 0: receive time-stamps (a time-stamp table) */
#define ZVI_ATM_MODE_ABR 0x2u                /* bit 1: ABR */
#define ZVI_ATM_MODE_RX_STATS 0x4u           /* bit 2: receive channel statistics */
#define ZVI_ATM_MODE_TX_STATS 0x8u           /* bit 3: transmit channel statistics */
#define ZVI_ATM_MODE_EXT_HEADER 0x10u        /* bit 4: extended-header table */
#define ZVI_ATM_MODE_TURNAROUND 0x20u        /* bit 5: ATM turnaround enabled */
#define ZVI_ATM_MODE_TURNAROUND_GLOBAL 0x40u /* bit 6: turnaround global mode */
#define ZVI_ATM_MODE_TIMEOUT_CALENDAR 0x80u  /* bit 7: calendar-wheel reassembly time-outs */
#define ZVI_ATM_MODE_TIMEOUT_TIMER 0x100u    /* bit 8: firmware timer-driven reassembly time-outs */
#define ZVI_ATM_MODE_G999 0x200u             /* bit 9: a G.999 device carries ATM (Ethernet device create) */
#define ZVI_ATM_MODE_FEATURE_BITS 0x1Fu      /* bits 0-4: what the ATM-modes feature replaces */

#define ZVI_ATM_VPVC_TABLES 6u  /* lookup groups: 0-3 UPI ports, 4 TDM ports, 5 ATM over Ethernet */
#define ZVI_ATM_LOOKUP_TDM 4u
#define ZVI_ATM_LOOKUP_ENET 5u
#define ZVI_ATM_UPI_PORTS 4u
#define ZVI_ATM_TDM_PORTS 16u
#define ZVI_ATM_SRTS_VALUES 84u
#define ZVI_ATM_PHY_ENTRY_BYTES 32u

/* Descriptor pools (CTDs on virtual bus 10, QTDs on virtual bus 29). */
#define ZVI_ATM_CTD_VBUS 10u
#define ZVI_ATM_QTD_VBUS 29u
#define ZVI_ATM_CTD_32 0u  /* one or more per ATM-scheduled transmit channel */
#define ZVI_ATM_CTD_48 1u  /* one per multi-queue of shaping type 0-2 */
#define ZVI_ATM_CTD_128 2u /* one block per multi-queue of shaping type 3 or 4 */
#define ZVI_ATM_CTD_LISTS 3u
#define ZVI_ATM_QTD_PART_BYTES 24u
#define ZVI_ATM_QTD_BYTES (8u * ZVI_ATM_QTD_PART_BYTES)

/* A chip table: chip (bus) address and host address; both 0 when not made. */
typedef struct ZVI_atm_table {
    ZV_U32 bus;
    uintptr_t host;
} ZVI_atm_table;

/* A free-list node: the chip offset of its descriptor and the next node
   (the node host I/O walks for a channel's CTDs). */
typedef ZVI_ctd_node ZVI_atm_desc_node;

/* A descriptor free list; a descriptor's host address is host_offset plus its
   node's offset. `nodes` is the host block the nodes were carved from. */
typedef struct ZVI_atm_desc_list {
    ZV_U32 count; /* QTD list: descriptors made */
    ZVI_atm_desc_node *head;
    uintptr_t host_offset;
    ZVI_atm_desc_node *nodes;
    ZV_U32 pool;  /* chip address of the pool; 0: none */
    ZV_U32 size;  /* bytes of the pool */
} ZVI_atm_desc_list;

/* A performance-monitoring shadow entry: word 1 bit 0 = initialised, word 2
   the next free entry (-1 last). */
typedef struct ZVI_atm_pm_shadow {
    ZV_U32 word[3];
} ZVI_atm_pm_shadow;

typedef struct ZVI_atm_pm_side {
    ZVI_atm_table table;
    ZV_U32 counter[2];
    ZV_S32 head, tail;         /* free list; -1 empty */
    ZVI_atm_pm_shadow *shadow; /* pm_entries entries; NULL without a table */
} ZVI_atm_pm_side;

/* SRTS devices of one UPI port. */
typedef struct ZVI_atm_srts {
    ZV_U32 committed; /* bit 0: the table exists and carries the values */
    ZVI_atm_table table;
    ZV_U32 value[ZVI_ATM_SRTS_VALUES];
} ZVI_atm_srts;

/* What the ATM commit needs of a UPI port carrying ATM, recorded by the
   port's ATM configuration before the commit. */
typedef struct ZVI_atm_upi_port {
    ZV_U8 atm;               /* 1: ATM in use on the port */
    ZV_U8 zmux;              /* 1: ZMUX interface (PHY count = port limit 8) */
    ZV_U8 single_phy;        /* 1: one PHY; else highest_phy + 1 */
    ZV_U8 second_single_phy;
    ZV_U16 highest_phy;
    ZV_U16 second_highest_phy;
    ZV_U8 lookup_mode;       /* 0 table, 1 hash, 2 or 9 direct */
    ZV_U8 vp_lookup;         /* 1: VP lookup table */
    ZV_U8 ext_stats;         /* 1: PHY extended statistics */
    ZV_U8 oam;               /* set to 1 by the commit unless OAM runs in host mode */
    ZV_U8 ta_group;          /* thread-arbiter group of the port's tables */
    const ZV_U32 *srts_preassigned; /* chip address of an SRTS table made elsewhere; NULL: none */
} ZVI_atm_upi_port;

/* The ATM part of a port group (lookup group g: port groups 0-4 and 10). */
typedef struct ZVI_atm_group {
    ZV_U8 in_use;
    ZV_U8 ext_stats;
    ZV_U8 ta_group;
    ZV_U32 ext_range;        /* a separate extended-statistics range of this many PHYs; 0: none */
    ZVI_atm_table phy_stats;
    ZVI_atm_table phy_ext_stats;
    ZV_U32 phy_ext_entries;  /* 64-byte entries of phy_ext_stats (set with it at the commit) */
} ZVI_atm_group;

struct ZVI_atm_device;
struct ZVI_vc_group;

typedef struct ZVI_atm_record {
    /* kept from system init */
    ZV_U32 turnaround_table; /* bus address of the turnaround table (8-byte entries, virtual bus 13) */
    uintptr_t turnaround_host; /* and its host address; 0 until the commit made it */
    ZV_U32 turnaround_entries;
    ZV_U32 turnaround_word;
    ZV_U32 modes;            /* ATM mode word */
    void *oam_fm;            /* OAM fault-management record, NULL without it */
    uintptr_t vpvc[ZVI_ATM_VPVC_TABLES]; /* host addresses of the lookup groups' hash tables (65,536 entries) */
    ZV_U32 extra_ctds;       /* added to the 32- and 48-byte CTD pools */
    ZV_U16 mq_ubr_plus;      /* 128-byte CTD blocks */
    ZV_U32 pm_entries;       /* PM entries of each side */
    ZV_U16 ebm_groups;       /* set by the cell-switching FIFO allocation */
    ZV_U8 ctd_bus;           /* the physical bus of virtual bus 10 */
    ZV_U8 hier_mode;         /* 0 ASU hierarchical shaping, 1 VC groups */
    ZV_U32 hier_groups;
    ZV_U16 policer_limit[2]; /* handed to the ATM policer */
    ZV_U32 aal2_word[2];     /* handed to the AAL2 module */
    ZV_U16 aal2_cid_range;
    ZV_U8 aal2_byte;
    /* sub-module records, each made by its own init; NULL: none */
    void *aal2;
    void *policer;
    void *aal1;
    void *ch_params;
    void *timeout;
    struct ZVI_vc_group *vc_group_base; /* VC groups (hierarchical mode 1): hier_groups + 1 records */
    struct ZVI_vc_group *vc_group_head, *vc_group_tail;
    void *oam_rx;            /* the OAM receive path (its ring), set up by the first OAM channel */
    /* tables laid out by the commit */
    ZV_U8 committed;
    ZV_U32 tx_channels;      /* T: transmit channel numbers 0..T */
    ZV_U32 rx_channels;      /* R */
    ZV_U32 no_tcpt;          /* F: transmit channel numbers without a TCPT entry */
    ZVI_atm_table rcpt, tcpt, rx_stats, tx_stats, l2iwt, qat;
    ZVI_atm_table timestamps;
    ZVI_atm_table ext_header;
    ZVI_atm_pm_side tx_pm, rx_pm;
    ZVI_atm_table ebm;
    ZV_U32 vprt_bus[ZVI_ATM_VPVC_TABLES];
    uintptr_t vprt[ZVI_ATM_VPVC_TABLES];
    ZV_U32 vprt_entries[ZVI_ATM_VPVC_TABLES]; /* table mode: entries (device indexes); direct: 65,536 */
    ZV_U8 vprt_direct[ZVI_ATM_VPVC_TABLES];   /* 1: the group's table is the 64K direct table */
    ZV_U32 hash_bus[ZVI_ATM_VPVC_TABLES]; /* host addresses: vpvc */
    ZV_U32 vp_bus[ZVI_ATM_VPVC_TABLES];
    uintptr_t vp[ZVI_ATM_VPVC_TABLES];
    ZV_U32 vp_keys[ZVI_ATM_VPVC_TABLES];      /* device keys the VP lookup table was laid out for */
    ZV_U32 phy_entry_size[ZVI_ATM_VPVC_TABLES];
    ZV_U32 phy_count[ZVI_ATM_VPVC_TABLES];
    ZVI_atm_group group[ZVI_ATM_VPVC_TABLES];
    ZVI_atm_desc_list ctd[ZVI_ATM_CTD_LISTS];
    ZVI_atm_desc_list qtd;
    ZVI_atm_srts srts[ZVI_ATM_UPI_PORTS];
    /* the ports' ATM facts, recorded before the commit */
    ZVI_atm_upi_port upi[ZVI_ATM_UPI_PORTS];
    struct ZVI_atm_device *tdm[ZVI_ATM_TDM_PORTS]; /* chain of each existing TDM port's ATM devices */
    ZV_U16 tdm_ports;         /* bit k: TDM port k exists */
    ZV_U16 tdm_chain_first;   /* bit k: the chain's first record takes part */
    /* AAL0 group member statistics (virtual bus 25): entries 1..N free-listed by chip offset, 0 ends */
    ZVI_atm_table member_stats;
    ZV_U32 member_head, member_tail;
    void *abr; /* ABR channel records and tables, NULL without ABR */
    void *switch_queues; /* the cell-switching FIFO allocation's queue descriptors, NULL before it */
    void *g999; /* the ATM records of G.999 streams (zvi_atm_g999.h), NULL before the first */
} ZVI_atm_record;

/* ---- system init and features ---- */

/* With a configuration: builds and installs the record (see ZV_atm_global);
   without one the chip has no ATM module. A failure leaves none installed.
   @return ZV_ERR_RESOURCE_ALLOCATION, ZV_ERR_DPS_FEATURE_UNAVAILABLE (time-out
           mode 2 without firmware feature 103, 3 without 147),
           ZV_ERR_INSUFFICIENT_HIER_GROUPS_AVAILABLE, ZV_ERR_AAL2_CIDRANGE */
ZV_status ZVI_SysAtmInit(ZV_U32 chip, const ZV_atm_global *config);
/* Frees the chip's record and the host arrays its commit made (driver release). */
void ZVI_SysAtmRelease(ZV_U32 chip);
/* count x size zeroed host bytes kept for the chip until its release; NULL when memory is short. */
void *ZVI_AtmHostAlloc(ZV_U32 chip, size_t count, size_t size);
/* Gives back at once a block of ZVI_AtmHostAlloc that nothing names any more
   (a replaced copy); a block the chip does not keep is left alone. */
void ZVI_AtmHostFree(ZV_U32 chip, void *p);
/* A host block made elsewhere (with malloc) given back with the chip's arrays at release; on a
   refusal it is freed at once. @return ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_ZDRV */
ZV_status ZVI_AtmHostAdopt(ZV_U32 chip, void *p);

/* Features 4, 5, 14, 20 (chip word, type, record) and 27 (the device handle as
   chip word). @return ZV_ERR_ZELVANE, ZV_ERR_CONFIG without an ATM module or
   record or for a byte outside its range, ZV_ERR_INSUFFICIENT_HIER_GROUPS_AVAILABLE */
ZV_status ZVI_FeatureInitAtmModes(ZV_U32 chip, ZV_U32 type, void *record);
ZV_status ZVI_FeatureInitAtmLimits(ZV_U32 chip, ZV_U32 type, void *record);
ZV_status ZVI_FeatureInitMqUbrPlus(ZV_U32 chip, ZV_U32 type, void *record);
ZV_status ZVI_FeatureInitAtmHierShapingMode(ZV_U32 chip, ZV_U32 type, void *record);
/* @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 173,
           ZV_ERR_HANDLE, ZV_ERR_ZELVANE, ZV_ERR_NOT_IMPLEMENTED, ZV_ERR_DEVICE,
           ZV_ERR_FEATURE_ALREADY_INITIALIZED */
ZV_status ZVI_FeatureInitAtmEnhancedQoS(ZV_U32 device, ZV_U32 type, void *record);

/* Raises each of the twelve port limits to the configured value where it is larger. */
void ZVI_SetAtmLimits(ZV_U16 *port_limits, const ZV_port_atm_limits *config);

/* Device shaping mode 1 needs module mode 0 and firmware feature 109; mode 2
   needs module mode 1 and feature 97; others need nothing.
   @return ZV_ERR_INCOMPATIBLE_HIER_SHAPING_MODE, ZV_ERR_DPS_FEATURE_UNAVAILABLE */
ZV_status ZVI_AtmHierModeCheck(ZV_U32 chip, const ZVI_atm_record *atm, ZV_U32 device_mode);

/* Free lists: node i holds first + i x size (QTD: size = 8 x part size) and
   points to node i + 1. The nodes are the caller's (count of them). */
void ZVI_CtdInitialize(ZVI_atm_desc_list *list, ZV_U32 first, ZVI_atm_desc_node *nodes, uintptr_t host_offset,
                       ZV_U32 size, ZV_U32 count);
void ZVI_QtdInitialize(ZVI_atm_desc_list *list, ZV_U32 first, ZVI_atm_desc_node *nodes, uintptr_t host_offset,
                       ZV_U32 part_size, ZV_U32 count);
/* The head node, taken off the list; NULL when the pool is exhausted. */
ZVI_atm_desc_node *ZVI_AtmDescPop(ZVI_atm_desc_list *list);
void ZVI_AtmDescPush(ZVI_atm_desc_list *list, ZVI_atm_desc_node *node);

/* Clears the four SRTS device records. */
void ZVI_SrtsDevicesInit(ZVI_atm_record *atm);

/* ---- commit ---- */

/* Lays out the chip's ATM tables (nothing without an ATM module).
   @return the table's allocation error, ZV_ERR_RESOURCE_ALLOCATION,
           ZV_ERR_PMTABLE_REG_ALLOC_FAILED, ZV_ERR_DPS_FEATURE_UNAVAILABLE
           (QTDs without firmware feature 143), the sub-commits' errors */
ZV_status ZVI_AtmCommit(ZV_U32 chip);
/* TPT entries ATM hierarchical shaping takes: one per hierarchical shaping group. */
ZV_U32 ZVI_AtmHierTptEntries(ZV_U32 chip);

/* ---- displays ---- */
void ZVI_PmtsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_TxPmDisplay(ZV_U32 level, ZV_handle handle);
void ZVI_RxPmDisplay(ZV_U32 level, ZV_handle handle);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::atm {

/* Entry 0 of the RCPT: the mode half-word of a disabled channel. */
struct RcptMode : zvl::Reg<RcptMode, 24> {
    static constexpr Field mode{16, 16}; /* u16 at byte 24 */
};
static_assert(RcptMode::pack(RcptMode::mode(0x0D00)) == 0x0D000000u);

/* A VPRT entry (8 bytes). */
struct VprtSpan : zvl::Reg<VprtSpan, 0x0> {
    static constexpr Field last_vpi{16, 16};
    static constexpr Field first_vpi{0, 16}; /* the word 1 (first 1, last 0): no VCRT */
};
struct VprtVcrt : zvl::Reg<VprtVcrt, 0x4> {}; /* offset of the VCRT on virtual bus 12 */

/* SRTS table of an ordinary UPI port: words 0-15 the host's values (device d
   at word d - 4), words 16-31 the firmware's (device d at word 12 + d). */
struct SrtsWord : zvl::Reg<SrtsWord, 0x0, zvl::RW, 32> {};
/* SRTS table of a ZMUX interface: one 8-byte entry per PHY {host, firmware}. */
struct ZmuxSrtsHost : zvl::Reg<ZmuxSrtsHost, 0x0, zvl::RW, 2048, 8> {};
struct ZmuxSrtsFirmware : zvl::Reg<ZmuxSrtsFirmware, 0x4, zvl::RO, 2048, 8> {};

} // namespace zvi::atm
#endif

#endif
