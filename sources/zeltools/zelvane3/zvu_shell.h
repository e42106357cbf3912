/*
 * What every zeltools command handler uses: its command record (the help it
 * prints), the generic option parser and the help printer.
 *
 * A handler is handler(argc, argv) -> ZV_status with argv[0] its command word
 * and argv[1..argc-1] its words (argc may be 0 with argv NULL: no words). It
 * parses its words against an array of parse items it builds on its stack,
 * answers "-help" (full help) and "-sh" (its short line) from its record and
 * prints only through ZVU_Dump.
 *
 * Parsing (ZVUI_Generic_Parsing): each word, from argv[1] on, is offered to
 * the items in array order; the first that accepts it takes it:
 *   kind 3 (flag)          the word equal to its name;
 *   kind 2 (flag + values) the word equal to its name, then one word per value
 *                          slot: a required slot takes the next word (missing
 *                          or illegal: the parse fails), an optional one takes
 *                          it only when it is a legal value, else leaves it for
 *                          the next try;
 *   kind 1 (prefix)        a word that begins with its name; the rest must be
 *                          a legal value of its first slot;
 *   kind 0 (positional)    takes part in no match: a word no item takes goes
 *                          to the current positional item (the next one after
 *                          each use), and fails the parse when there is none or
 *                          it is not a legal value.
 * A failure prints its reason and returns ZV_ERR_ZELTOOLS_INVALID_PARAMETER;
 * what was filled before it stays. Values: decimal (digits only), hexadecimal
 * (digits with an optional 0x or 0X), both fitting 32 bits; text (any word,
 * kept to 49 characters).
 */
#ifndef ZVU_SHELL_H
#define ZVU_SHELL_H

#include <stddef.h>

#include "zv_types.h"

#define ZVU_NAME_SIZE 50u      /* an option name or a text value: 49 characters and the NUL */
#define ZVU_NAME_WORDS 13u     /* ZVU_NAME_SIZE rounded up to whole words */
#define ZVU_PARSE_VALUES 5u    /* value slots of an item */

/* Kinds of parse item. */
#define ZVU_ITEM_POSITIONAL 0u /* a value on its own */
#define ZVU_ITEM_PREFIX 1u     /* name and value in one word (":16") */
#define ZVU_ITEM_VALUES 2u     /* a flag word followed by up to five value words */
#define ZVU_ITEM_FLAG 3u       /* a flag word alone */

/* Value types of a slot. */
#define ZVU_VALUE_DECIMAL 0u
#define ZVU_VALUE_HEX 1u
#define ZVU_VALUE_TEXT 2u

/* One value slot of a parse item (16 words). */
typedef struct ZVU_parse_value {
    ZV_U32 type;                          /* ZVU_VALUE_* */
    ZV_U32 value;                         /* result: decimal and hexadecimal types */
    char text[ZVU_NAME_WORDS * 4];        /* result: text type (at most 49 characters) */
    ZV_U32 optional;                      /* non-zero: may be left out (kind 2 only) */
} ZVU_parse_value;

/* One option of a command's parse (97 words). */
typedef struct ZVU_parse_item {
    ZV_U32 kind;                          /* ZVU_ITEM_* */
    char name[ZVU_NAME_WORDS * 4];        /* the option word ("-help", ":"); empty for kind 0 */
    ZV_U32 present;                       /* result: the option (or the value) was found */
    ZV_U32 optional_given;                /* result: an optional value of a kind-2 item was taken */
    ZV_U32 value_count;                   /* slots used: 0-5 (kind 2); kinds 0 and 1 use slot 0 */
    ZVU_parse_value values[ZVU_PARSE_VALUES];
} ZVU_parse_item;

#ifdef __cplusplus
static_assert(sizeof(ZVU_parse_value) == 16 * 4, "a value slot is 16 words");
#endif
#ifdef __cplusplus
static_assert(sizeof(ZVU_parse_item) == 97 * 4, "a parse item is 97 words");
#endif

/* One option pair of a command's help. */
typedef struct ZVU_option_help {
    const char *option;
    const char *help;
} ZVU_option_help;

/* A command's help record (seven words on the target). */
typedef struct ZVU_cmd_record {
    const char *name;                 /* the command word */
    const char *synopsis;
    const char *description;          /* printed under DESCRIPTION */
    const ZVU_option_help *options;   /* NULL when there are none */
    ZV_U32 option_count;
    ZV_U32 reserved;                  /* 0 */
    const char *short_description;    /* the command list's line */
} ZVU_cmd_record;

#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(sizeof(ZVU_cmd_record) == 28, "a command record is seven words on the target");
#endif

/* A command handler. */
typedef ZV_status (*ZVU_cmd_handler)(ZV_U32 argc, char **argv);

#ifdef __cplusplus
extern "C" {
#endif

/* Parses argv[1..argc-1] against the items (see above).
   @return ZV_OK (also with no word)
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER after printing why */
ZV_status ZVUI_Generic_Parsing(ZVU_parse_item *items, ZV_U32 item_count, char **argv, ZV_U32 argc);
/* Clears every item's results (present, optional value given, slot texts). */
void ZVUI_Init_Structurs(ZVU_parse_item *items, ZV_U32 item_count);
/* Index of the first kind-0 item at or after `from`, or -1. */
int ZVUI_Find_Next_Primary(const ZVU_parse_item *items, ZV_U32 item_count, ZV_U32 from);
/* 1 when the word is a legal value of the type, else 0 after printing why. */
int ZVUI_Is_Legal_Data_Type(const char *word, ZV_U32 type);
/* Converts the word into the slot by the slot's type (nothing for an empty word). */
void ZVUI_Fill_Data(ZVU_parse_value *slot, const char *word);
/* Prints the record as full help (full non-zero) or as its short line.
   @return ZV_OK
   @return ZV_ERR_ZELTOOLS_INIT without a record (nothing printed) */
ZV_status ZVUI_Help(const ZVU_cmd_record *record, ZV_U32 full);

/* A line whose first word takes the program-word place ("zeltools map ZMM"):
   split at blanks, quotes and opening braces, at most 511 characters and 16
   words.
   @return the dispatcher's status
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER for a longer line
   @return ZV_ERR_ZELTOOLS_INTERNAL when a word's block cannot be allocated */
ZV_status ZVUI_RunVXW(const char *line);
ZV_status ZVUI_RunZelMon(const char *line);

/* The handler ZcuMain installs for SIGINT, SIGALRM, SIGSEGV and SIGBUS. */
void signal_handler(int sig);

/* Tests (builds with the tests only): ZVUI_RunVXW's word blocks after the
   next `successes` are refused; the reset grants them again. */
void ZVUI_RunVxwTestFailAfter(ZV_U32 successes);
void ZVUI_RunVxwTestFailReset(void);

#ifdef __cplusplus
}

namespace zvu {

/* A parse item of the given kind and name, its first `slots` value slots of
   `type` (optional for kind 2 when `optional`). */
ZVU_parse_item item(ZV_U32 kind, const char *name, ZV_U32 slots = 0, ZV_U32 type = ZVU_VALUE_TEXT,
                    bool optional = false);

/* The value of a 32-bit decimal or hexadecimal word, or false (nothing
   else after the digits; hexadecimal with an optional 0x or 0X). */
bool decimal_value(const char *word, ZV_U32 *value);
bool hex_value(const char *word, ZV_U32 *value);

/* For a command whose body comes later: when one of its words is "-help" or
   "-sh", prints its full help or its short line and answers true. */
bool answered_help(const ZVU_cmd_record &record, ZV_U32 argc, char **argv);

/* For a command whose only words are "-help" and "-sh": true when it is to
   run; false when its words were its help (printed; *code 0) or did not
   parse ("ERROR: Parsing Failed" printed; *code = refusal, for the command
   to raise). */
bool runs_without_words(const ZVU_cmd_record &record, ZV_U32 argc, char **argv, ZV_U32 refusal, ZV_U32 *code);
/* The records of the 26 commands, in the command table's order. */
extern const ZVU_cmd_record dmap_cmd, bus_map_cmd, hbm_cmd, core_cmd, fifo_cmd, map_cmd, mc_cmd, md_cmd, mf_cmd,
    mm_cmd, sta_dump_cmd, sa_dump_cmd, stl_cmd, ta_cmd, ord_cmd, zver_cmd, ta_order_cmd, trs_stat_cmd, tb_cmd,
    trs_cmd, util_cmd, fmu_cmd, bus_util_cmd, freq_cmd, ecc_cmd, pce_cmd;

/* The command table: word, handler, record, in the dispatcher's order. */
struct Command {
    const char *word;
    ZVU_cmd_handler handler;
    const ZVU_cmd_record *record;
};
inline constexpr size_t kCommands = 26;
extern const Command commands[kCommands];

} // namespace zvu
#endif

#endif
