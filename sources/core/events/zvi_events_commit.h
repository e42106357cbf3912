/*
 * The wrappers that system commit connects to the chip's interrupt lines.
 * The platform's signal handler runs the handler connected with a line
 * itself, with the chip and the cause bits the signal carried; a wrapper is
 * the entry for a caller that has no signal: it runs the connected handler of
 * its kind for chip 0 with every cause bit the board routes to that kind.
 */
#ifndef ZVI_EVENTS_COMMIT_H
#define ZVI_EVENTS_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void ZVI_IntServiceWrapper(void);
void ZVI_IntOverrunWrapper(void);

#ifdef __cplusplus
}
#endif

#endif
