/*
 * Firmware load: writing the registered program images into the engine
 * groups' code memory at system commit (ZVI_DpsCommit), and loading a single
 * relocatable code section at run time (ZVI_DpsSectionCommit, used by the
 * generic processing engine to place its code).
 *
 * Code memory is reached through two registers per engine group g, at
 * register window + block 36 + 0x100 g: the address register (+0, a word
 * address) and the data register (+4); each write to the data register
 * stores one word and advances the address. An image or section is followed
 * by one to eight filler words (ZVI_DpsCommitImagePad).
 *
 * Run-time section (host-order u32 words, owned by the caller):
 *     words       { load address (not used), n, n data words }
 *     relocations { count, link base, count x { offset, type, addend } }
 * A relocation adds t = code address - link base + addend, modulo 2^width,
 * to one field of data word `offset`; the rest of the word is kept:
 *
 *     type            field
 *     0, 6, 8, 9      none
 *     2               bits 7-11
 *     3               8 bits: value bits 0-6 in word bits 7-13, bit 7 in bit 21
 *     4               bits 7-22
 *     7               bits 4-19
 *     1, 5, 10 and up invalid
 *
 * Invariants:
 *  1. Nothing of an engine group is written before its whole image has been
 *     measured: an image whose data words exceed the image limit
 *     (ZVI_Limits kind 6), in any section, is refused before the group's
 *     first register write.
 *  2. Every engine group receives the section relocated once, from the
 *     caller's words as given: each group starts from a pristine copy.
 *  3. ZVI_DpsSectionCommit hands the caller's words back bit for bit as they
 *     were, on success and on every failure.
 *  4. No code-memory write reaches the last word of code memory or beyond
 *     from a run-time section (the filler after it may take the last word).
 *
 * All of it runs under the registry lock of the public call that leads here.
 */
#ifndef ZVI_DPS_LOAD_H
#define ZVI_DPS_LOAD_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Relocation list header and record sizes, in words. */
#define ZVI_DPS_RELOC_HEADER_WORDS 2u
#define ZVI_DPS_RELOC_RECORD_WORDS 3u

/* A relocatable code section. */
typedef struct ZVI_dps_section {
    ZV_U32 *words;       /* { load address, n, n data words } */
    ZV_U32 *relocations; /* { count, link base, count x { offset, type, addend } } */
} ZVI_dps_section;

/* Loads every registered engine group's image (system commit, after the
   hardware resource allocation): for each section its load address to the
   address register, then its data words; after the last section the filler
   words; the group's record then holds the image length (words before the
   end marker).
   @return ZV_ERR_ZDRV when the chip has no registry tables
   @return ZV_ERR_DPS_IMAGE_EXCEEDS_LIMIT when a group's image holds more data
           words than the image limit; groups before it stay loaded
   @return the failure of the register window, the limits or the pad */
ZV_status ZVI_DpsCommit(ZV_U32 chip);

/* Relocates a section for code address (placement >> 16) and writes its
   first (placement & 0xFFFF) data words into the code memory of every
   registered engine group at that address, each followed by the filler.
   @return ZV_ERR_ZDRV when more words are asked for than the section holds,
           when the section would reach the last code-memory word, or for an
           invalid relocation (nothing written in the first two cases)
   @return ZV_ERR_RESOURCE_ALLOCATION when the working copy cannot be had
   @return the failure of the register window, the limits, the capability
           read or the pad
   The caller's words are as given afterwards, whatever the outcome. */
ZV_status ZVI_DpsSectionCommit(ZV_U32 chip, ZVI_dps_section *section, ZV_U32 placement);

/* Relocates a section's words in place for code address pc (the group
   argument is kept for the callers; every group is relocated alike).
   @return ZV_ERR_ZDRV for a relocation of an invalid type or whose word offset
           lies beyond the section (the records before it stay applied) */
ZV_status ZVI_DpsResolveRel(ZV_U32 *words, const ZV_U32 *relocations, ZV_U32 pc, ZV_U32 group);

/* Tests only (defined in test builds, ZDRV_TEST_HOOKS): while on, the working
   copy of ZVI_DpsSectionCommit cannot be had (as when host memory runs out). */
void ZVI_DpsTestFailSectionCopy(ZV_U32 on);

#ifdef __cplusplus
}
#endif

#endif
