/*
 * Firmware data of the IMA engine, delivered with the engine image: the
 * first 350 words of the engine's common area and its IMA frame
 * synchronisation table (12 rows of 16 words of {condition mask, next state
 * or action code, value} triples). The driver copies them as they stand;
 * their meaning belongs to the engine. The values here are those of the
 * stand-in engine image the simulated chip runs.
 */
#ifndef ZVI_IMA_COMMON_DATA_H
#define ZVI_IMA_COMMON_DATA_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZV_U32 zvi_ima_common_data[350];
extern const ZV_U32 zvi_ima_iefsm_table[192];

#ifdef __cplusplus
}
#endif

#endif
