/*
 * How the utility library prints: every message is formatted into a buffer of
 * ZVU_MESSAGE_SIZE bytes (a longer one is cut there) and handed whole to the
 * output sink ZVU_Dump (include/zdrv_zeltools.h). Text that comes from outside
 * (a command word, a register name) is always an argument, never a format.
 */
#ifndef ZVU_OUTPUT_H
#define ZVU_OUTPUT_H

#include "zdrv_zeltools.h"

#define ZVU_MESSAGE_SIZE 10000u

#ifdef __cplusplus
extern "C" {
#endif

/* Tests (builds with the tests only): the sink, the file name and the output
   file back to their state at load (an open file is closed). */
void ZVUI_OutputTestReset(void);

#ifdef __cplusplus
}

namespace zvu {

/* Formats and hands the text to ZVU_Dump; its result. */
int print(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* A rule of n copies of c, as one message. */
void repeat(char c, int n);

} // namespace zvu
#endif

#endif
