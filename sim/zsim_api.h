/*
 * The simulated chip for programs outside this project, C or C++: one call
 * puts it under the driver. The C++ interface (zsim.h) with its knobs and
 * logs is for the tests.
 */
#ifndef ZSIM_API_H
#define ZSIM_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Puts a fresh simulated chip under the driver: from here on the driver's
   device nodes, control requests, register accesses and sleeps are served by
   the simulation (in virtual time: nothing sleeps for real). Call it before
   ZV_DriverInit, and again only after ZV_DriverRelease. */
void zsim_start(void);

#ifdef __cplusplus
}
#endif

#endif
