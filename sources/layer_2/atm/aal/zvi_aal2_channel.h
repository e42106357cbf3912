/*
 * The channel family of AAL2 CPS channels (type 2): ZV_ChannelCreate goes to
 * the ATM channel create, which calls ZVI_Aal2ChannelCreate (zvi_aal2.h);
 * the other verbs are the ATM channel's.
 */
#ifndef ZVI_AAL2_CHANNEL_H
#define ZVI_AAL2_CHANNEL_H

#include "core/zvi_family.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_channel_family ZVI_Aal2ChannelFamily;

#ifdef __cplusplus
}
#endif

#endif
