/*
 * The chip utility library (zeltools): a debug shell of 26 commands that read
 * and change the chip's registers and memory directly through the process's
 * mapping of the chip's buses, and the data interfaces under them.
 *
 * It runs on the caller's thread and takes no registry lock; its state (the
 * bus map copy, the output sink, the output file) is process-wide and
 * unprotected, so one command runs at a time in the process. Everything it
 * prints goes through ZVU_Dump.
 */
#ifndef ZDRV_ZELTOOLS_H
#define ZDRV_ZELTOOLS_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- command line -------------------------------------------------------- */

/* Runs one command line: words split at blanks, at most 127 characters, at
   most 9 words after the command word, each at most 49 characters.
   @return the command's status (its own Part of the library says which)
   @return ZV_ERR_ZELTOOLS_INIT for a line without a command word, or a word
           that names no command (after their messages)
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER for a line over the limits (after
           a message; nothing of it is run) */
ZV_status ZVU_ZeltoolsCall(const char *line);

/* The dispatcher: argv[0] the program word, argv[1] the command word, the rest
   the command's words. "--help", "-help" and "-h" print the command list.
   A SIGINT, SIGALRM, SIGSEGV or SIGBUS while a command runs prints its line
   and ends the process with the signal's number; the application's own
   actions for them are back in place when this returns.
   @return the command's status, 0 for the list
   @return ZV_ERR_ZELTOOLS_INIT with fewer than two words or an unknown word */
ZV_status ZcuMain(ZV_U32 argc, char **argv);

/* ---- output sink ---------------------------------------------------------- */

/* A sink takes one finished text and returns what ZVU_Dump returns for it. */
typedef int (*ZVU_dump_function)(const char *text);

/* Hands the text to the installed sink and returns its result; with none,
   writes the text unchanged to standard output and returns its length. */
int ZVU_Dump(const char *text);
/* Installs the sink; NULL returns the library's output to standard output. */
void ChangeDumpFunction(ZVU_dump_function function);
/* Names the output file of PrintToFile (at most 511 characters kept). An
   output file that is open is closed: the next PrintToFile opens the new one. */
void InsertFileName(const char *name);
/* Writes the text and one blank to the output file, opened (emptied) by the
   first call after InsertFileName. With no name given, or a file that cannot
   be opened, says so on standard output and writes nothing.
   @return the number of characters written */
int PrintToFile(const char *text);

/* ---- memory data interface ------------------------------------------------ */

/* ZVU_MEM operation codes. */
#define ZVU_MEM_GET_PHYSICAL 0u    /* address is a chip bus address */
#define ZVU_MEM_GET_HOST 1u        /* address is a host address in a bus mapping */
#define ZVU_MEM_MODIFY_PHYSICAL 2u
#define ZVU_MEM_MODIFY_HOST 3u
#define ZVU_MEM_FILL_PHYSICAL 4u
#define ZVU_MEM_FILL_HOST 5u

/* The argument of every memory operation. */
typedef struct ZVU_mem_request {
    uintptr_t address; /* first byte: a chip bus address (32 bits) or a host address, by operation */
    ZV_U32 length;     /* get, fill: bytes; modify: access width 1, 2 or 4 */
    ZV_U8 *data;       /* get: length bytes in memory order; fill: data[0] the byte;
                          modify: the address of a ZV_U32 whose low 8, 16 or 32 bits are written */
} ZVU_mem_request;

/* Runs operation `op` (ZVU_MEM_*) on chip `chip`; `reserved` is not read.
   Every access is one naturally aligned 8-, 16- or 32-bit load or store.
   @return ZV_OK
   @return ZV_ERR_ZELTOOLS for an op above 5, an address outside the chip's
           bus windows (a chip bus address also prints "ERROR: 0x%08x Is Not A
           Valid Physical Address !"), a range whose last byte lies outside
           the window of its first, or a modify width other than 1, 2 or 4
   @return ZV_ERR_NULL_PTR without a request, or without data where the
           operation needs it */
ZV_status ZVU_MEM(ZV_U32 chip, ZV_U32 reserved, ZV_U32 op, ZVU_mem_request *request);
/* The three operations; `physical` non-zero: the request's address is a chip
   bus address, zero: a host address. Statuses as ZVU_MEM's. */
ZV_status ZVU_MemGet(ZV_U32 chip, ZVU_mem_request *request, ZV_U32 physical);
ZV_status ZVU_MemModify(ZV_U32 chip, ZVU_mem_request *request, ZV_U32 physical);
ZV_status ZVU_MemFill(ZV_U32 chip, ZVU_mem_request *request, ZV_U32 physical);

/* Number of chips the library works on (1 on this board). */
ZV_U32 ZVU_GetNumOfZelvanes(void);

#ifdef __cplusplus
}
#endif

#endif
