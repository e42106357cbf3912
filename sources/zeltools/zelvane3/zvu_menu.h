/*
 * The text menu engine: numbered menus on the console, each item opening a
 * sub-menu or calling a function with the line the user typed ("3 7" selects
 * item 3 and hands it the 7), four hot keys between menus, and automation:
 * a byte-coded control string replayed as if its lines had been typed.
 *
 * A menu is an array of entries: entry 0 the header (item count, title,
 * upper menu), entries 1..count the items.
 *
 * Invariants:
 *  1. The current menu changes only through the operations below; a menu
 *     with no upper menu keeps "^" where it is.
 *  2. A control string is outside input: its length is given, no byte past
 *     it is read, and one that does not fit the script rows (more than 9
 *     path items, parameters beyond 1,535 characters or beyond a row of 255)
 *     is refused with its parsing message before anything is replayed.
 *  3. Typed lines are never recorded into the script rows.
 *  4. Replay mode is on at load; once a line is asked for with no scripted
 *     row left it is off for the rest of the process, and every later line
 *     comes from the console.
 *
 * The engine's state is process-wide and unlocked: one dialogue at a time.
 */
#ifndef ZVU_MENU_H
#define ZVU_MENU_H

#include "zv_types.h"

#define ZVU_MENU_LINE 256u        /* a line: 255 characters and the NUL */
#define ZVU_SCRIPT_ROWS 10u       /* rows of a replayed script */
#define ZVU_PATH_ITEMS 9u         /* menu items of a control string's path */
#define ZVU_PARAMETER_TEXT 1536u  /* a control string's parameters: 1,535 characters and the NUL */

/* Item kinds. */
#define ZVU_MENU_SUBMENU 0u  /* opens the item's menu */
#define ZVU_MENU_FUNCTION 1u /* calls the item's function with the typed line */

/* Display types of an item. */
#define ZVU_SHOW_HIDDEN 0          /* "n. This option is not visible"; not selectable */
#define ZVU_SHOW_TEXT 1            /* "n. text" */
#define ZVU_SHOW_HIDDEN_LINE 2     /* type 0 and a separator line */
#define ZVU_SHOW_TEXT_LINE 3       /* type 1 and a separator line */
#define ZVU_SHOW_HELP 5            /* "?. Help": "?" selects this item */

/* A menu item's function: the whole typed line; its result is the engine's. */
typedef int (*ZVU_menu_function)(char *line);

/* One entry of a menu (four words on the target). The header's first word
   is the item count and its target the upper menu; an item's first word is
   its kind and its target a sub-menu or a function. */
typedef struct ZVU_menu_entry {
    ZV_U32 word;          /* header: item count; item: ZVU_MENU_* kind */
    ZV_S8 display;        /* header: 1; item: ZVU_SHOW_* */
    ZV_U8 reserved[3];
    const char *text;     /* header: the title; item: its text */
    union {
        const struct ZVU_menu_entry *menu; /* header: upper menu; kind 0: the sub-menu */
        ZVU_menu_function function;        /* kind 1 */
    } target;
} ZVU_menu_entry;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVU_menu_entry) == 16, "a menu entry is four words on the target");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The banner under the header's asterisks (settable). */
extern const char *ZVU_STR_MENU_HDR;

/* menu becomes the current, previous and main menu. */
void ZVUI_BindMenuStruct(const ZVU_menu_entry *menu);
/* current = main; previous = current, current = menu; current = its upper
   menu. None displays anything. */
void ZVUI_SetMainMenu(void);
void ZVUI_SetMenu(const ZVU_menu_entry *menu);
void ZVUI_SetUpperMenu(void);
/* The current menu (NULL before a bind). */
const ZVU_menu_entry *ZVUI_CurrentMenu(void);

void ZVUI_DisplayHeader(void);
/* The header, the current menu's name and one line per item. */
void ZVUI_DisplayMenu(void);

/* One line: empty or a line end alone does nothing; a hot key is handled;
   anything else goes to ZVUI_EvaluateCommand. 0, or the item function's
   result. */
int ZVUI_MenuEngine(char *line);
/* By the first character: "!" main menu, "=" redisplay, "^" upper menu,
   "p" the previous menu (swapped with the current); each then displays.
   0, or -1 for anything else. */
int ZVUI_EvaluateHotKey(const char *line);
/* The line's leading decimal number (or "?" alone: the help item) selects an
   item of the current menu; a number outside it or a hidden item does
   nothing (0). */
int ZVUI_EvaluateCommand(char *line);
/* Ends the process with status 1 (the menus' Quit item). */
void ZVUI_QuitNoReset(void) __attribute__((noreturn));

/* The next line, scripted (printed as "Auto instruction: ...") or read from
   standard input into `line` (ZVU_MENU_LINE bytes); NULL at the end of
   input. */
char *ZVUI_Gets(char *line);
/* 2 n lower-case hexadecimal digits of the bytes and a NUL. */
void ZVUI_TranslateHexToAscii(const ZV_U8 *bytes, char *text, ZV_U32 n);
/* The reverse; a character that is no hexadecimal digit keeps the nibble of
   the byte before. */
void ZVUI_TranslateAsciiToHex(ZV_U8 *bytes, const char *text, ZV_U32 n);
/* Builds the script rows from a path (hexadecimal digit pairs, at most
   ZVU_PATH_ITEMS) and a parameter text; with from_current 0 the first row
   returns to the main menu. The number of rows to replay, 0 when the path or
   the parameters do not fit (nothing built). */
ZV_U32 ZVUI_FillAutomationArray(const char *path, const char *parameters, ZV_U32 from_current);
/* Decodes `length` bytes of control string and replays them through the
   engine; a string that does not parse prints why and replays nothing.
   @return ZV_OK
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER when it did not parse */
ZV_status ZVUI_EvaluateControlString(const ZV_U8 *control, ZV_U32 length, ZV_U32 from_current);

/* Tests (builds with the tests only): the engine and its script back to
   their state at load (replay mode on, no menu). */
void ZVUI_MenuTestReset(void);

#ifdef __cplusplus
}
#endif

#endif
