/*
 * Channel transmit descriptors (CTDs): the 32-byte records the ATM scheduler
 * visits on its calendar wheels, their 16-byte multi-queue extension, and
 * the host commands that hand a CTD to the scheduler (enable), take it back
 * (disable) and change a multi-queue weight.
 *
 * A CTD is written whole while its channel is disabled; the enable command
 * is what hands it over. The host-command parameter block is shared by every
 * disable of the chip, so it is reused only once the firmware has released
 * it (busy bit 31 clear).
 */
#ifndef ZVI_ATM_CTD_H
#define ZVI_ATM_CTD_H

#include <stdint.h>

#include "core/zvi_channel.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CTD_BYTES 32u
#define ZVI_CTDE_BYTES 16u
#define ZVI_CTD_CMD_ENABLE 0x28000000u
#define ZVI_CTD_CMD_DISABLE 0x28040000u
#define ZVI_MQ_CMD_WEIGHT 0x20010000u
#define ZVI_CTD_UNUSED_SLOT 0xFFFFFFFFu /* first word of an unused slot of a 128-byte block */
#define ZVI_MQ_KIND_DRR 3u
#define ZVI_MQ_KIND_SHAPED 5u

/* What the transmit side of a channel's creation hands the CTD code: its
   transmit queue, cells-per-slot mode and shaping contract (the channel
   creation fills the rest of it). */
typedef struct ZVI_atm_ch_params {
    ZV_U32 protocol;          /* ATM protocol (channel subtype) */
    ZV_U8 aal2_option;        /* AAL2 channels: 1 in option-1 mode */
    ZV_U8 tq;                 /* TQ index */
    ZV_U8 cps_mode;           /* ZVI_CPS_* */
    ZV_U8 no_auto_deactivate; /* 1: a negative polling rate is refused */
    ZV_U8 shaping_type;       /* ZV_ATM_SHAPING_* */
    const void *shaping;      /* the shaping record of that type */
    ZV_U8 calendar_selector;
    ZV_U16 mq_weight;
    /* what the channel creation and its protocol's creator fill */
    ZV_handle handle;         /* the new channel */
    ZV_U32 index;             /* bits 17-0 of the handle */
    ZV_U32 vpi;               /* 0x8000: a bypass entry */
    ZV_U32 vci;               /* ZVI_ATM_VP_LEVEL, 0x40000000 bypass */
    ZV_U32 cell_header;       /* transmit: VPI << 20 | VCI << 4 */
    ZV_U8 descriptor_bus;     /* of the queue node */
    ZV_U8 buffer_bus;
    ZV_U8 qnode_option;
    ZV_U8 mq_queue;           /* transmit: the queue inside its multi-queue */
    ZV_handle mq;             /* transmit: the multi-queue block, 0 none */
    ZV_U16 hier_group;        /* transmit: 0xFFFF none */
    ZV_U16 lookup_value;      /* receive: direct lookup by value */
    const ZV_atm_mq_shaping_pcr *mq_shaping;
} ZVI_atm_ch_params;

/* Fills the CTD at host address `ctd` (left untouched on failure).
   @return the errors of ZVI_TqIndexFind and ZVI_CalcAtmShapingParams */
ZV_status ZVI_PopulateCtd(ZV_U32 chip, void *device_table, uintptr_t ctd, ZV_U32 value,
                          const ZVI_atm_ch_params *params, ZV_U32 wheel, ZV_U32 wheel2, ZVI_atm_device *device,
                          ZV_U32 *burst, ZV_U16 *mode_word, ZV_U32 second, ZV_U32 hier_group, ZV_U32 variant);

/* The multi-queue extension of the CTD block at `ctd`. Always ZV_OK. */
ZV_status ZVI_PopulateCtde(void *device_table, void *extension_table, uintptr_t ctd, ZV_handle mq, ZV_U32 queue,
                           ZV_U32 weight, ZV_U32 first, ZV_U32 type, ZV_U32 cell_header, ZV_U32 qtd);

/* Enable: 0x28000000 | TA base << 19 | CTD bus << 16 | channel index, data = the CTD's pool offset. */
ZV_status ZVI_IssueCtdTxEnable(const ZVI_channel_record *channel, void *memory, ZV_U32 index, ZV_U32 chip,
                               ZV_U32 ctd_offset);
/* Disable through the parameter block: {0x80000000 | mode << 30, value, second}.
   @return ZV_ERR_PREVIOUS_HOST_CMD_FAILED while the block stays busy (untouched) */
ZV_status ZVI_IssueCtdTxDisable(const ZVI_channel_record *channel, void *memory, ZV_U32 index, ZV_U32 chip,
                                ZV_U32 value, ZV_U32 second, ZV_U32 mode);
/* Polls the block's busy bit up to 5,000 times, 1 us apart; `error` when it stays set. */
ZV_status ZVI_AsuTxHostCmdCheck(uintptr_t block, ZV_U32 error);
/* @return ZV_ERR_CH_NOT_DISABLED_BY_DPS while a requested disable is not done */
ZV_status ZVI_CHDCheck(uintptr_t ctd);
/* @return ZV_ERR_CONFIG without an ATM module; the TA base's and host command's errors */
ZV_status ZVI_AtmDrrMQChWeightModify(ZV_U32 chip, const ZVI_channel_record *channel, ZVI_atm_ch_params *params,
                                     ZV_U32 queue, ZV_U32 weight);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::atm_ctd {

/* A CTD (32 bytes, chip memory). */
struct Work : zvl::Reg<Work, 0x0> {};                        /* firmware work word */
struct Queue : zvl::Reg<Queue, 0x4> {
    static constexpr Field queue{16, 16};                     /* bits 1-0 wheel, 15-2 TPT index */
    static constexpr Field flags{0, 16};                      /* ZVI_CTD_FLAG_* */
    static constexpr Field active{7, 1};                      /* kept by the firmware */
};
struct Value : zvl::Reg<Value, 0x8> {
    static constexpr Field value{0, 16};                      /* channel index or the MQ's queue base */
};
struct Zero : zvl::Reg<Zero, 0xC> {};
struct Burst : zvl::Reg<Burst, 0x10> {};                      /* VBR burst tolerance in slots */
struct Increments : zvl::Reg<Increments, 0x14> {
    static constexpr Field pcr{16, 16};
    static constexpr Field scr{0, 16};
};
struct Rate : zvl::Reg<Rate, 0x18> {
    static constexpr Field pcr_fraction{24, 8};
    static constexpr Field scr_fraction{16, 8};
    static constexpr Field disable_request{15, 1};           /* set by the host */
    static constexpr Field limit_low{0, 15};
};
struct Limits : zvl::Reg<Limits, 0x1C> {
    static constexpr Field mq_mark{30, 2};                    /* 2 first CTD of a multi-queue, 3 UBR+/high speed */
    static constexpr Field exponent{26, 4};
    static constexpr Field limit_high{16, 10};
    static constexpr Field cdvt{0, 16};                       /* 0xFFFF: no limit */
};
static_assert(Limits::pack(Limits::mq_mark(2), Limits::exponent(3), Limits::limit_high(0x3FF), Limits::cdvt(5)) ==
              0x8FFF0005u);

/* Its multi-queue extension (bytes 32-47 of the block). */
struct ExtMode : zvl::Reg<ExtMode, 0x20> {};                 /* mode 1: 0x000F00FF shaped, else 0x000700FF */
struct ExtHeader : zvl::Reg<ExtHeader, 0x24> {};             /* mode 1: cell header; kind 3: DRR weights of queues 4-7 */
struct ExtQtd : zvl::Reg<ExtQtd, 0x28> {};
struct ExtZero : zvl::Reg<ExtZero, 0x2C> {};

/* The host-command parameter block. */
struct Control : zvl::Reg<Control, 0x0> {
    static constexpr Field busy{31, 1};
    static constexpr Field mode{30, 1};
};
struct Param1 : zvl::Reg<Param1, 0x4> {};
struct Param2 : zvl::Reg<Param2, 0x8> {};

/* Command words. */
constexpr ZV_U32 command(ZV_U32 base, ZV_U32 ta_base, ZV_U32 bus, ZV_U32 index)
{
    return base | ta_base << 19 | (bus & 7u) << 16 | (index & 0xFFFFu);
}
static_assert(command(ZVI_CTD_CMD_ENABLE, 8, 2, 0x1234) == 0x28421234u);

} // namespace zvi::atm_ctd
#endif

#endif
