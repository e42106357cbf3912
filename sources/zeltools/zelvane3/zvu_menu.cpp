/*
 * The text menu engine and its automation replay (see zvu_menu.h).
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_menu"
#include "zeltools/zelvane3/zvu_menu.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zv_errors.h"

// Runs numbered console menus and replays byte-coded control strings through the same path as
// typed lines. A line goes from ZVUI_Gets to ZVUI_MenuEngine, which tries it as a hot key and then
// as an item number; the result is a new current menu or a call of the item's function. A control
// string is decoded into a path and a parameter text, turned into text rows, then fed through that
// path. The engine object holds the menu position, the script object the rows and the replay
// position. Bind a menu first: until then no line selects anything.
const char *ZVU_STR_MENU_HDR = "  PCE monitoring menu        ";

namespace {

/* Control-string markers. */
constexpr ZV_U8 kEnd = 0xFF;     /* ends the path and the parameters */
constexpr ZV_U8 kItem = 0xDD;    /* before each path item; a decimal parameter */
constexpr ZV_U8 kText = 0xBB;    /* a parameter given as text */
constexpr ZV_U8 kChars = 0xCC;   /* four characters */
constexpr ZV_U8 kHex = 0xEE;     /* a hexadecimal parameter */

const char *const kPathError = "Parsing Error - separate menu indexes by dd\n";
const char *const kParameterError = "Parsing Error - precede parameters by cc - (ZV_CHAR format),dd - (decimal format) "
                                    "or ee - (hexadecimal format)";
constexpr int kRule = 73; /* the width of the header's and the separators' lines */

struct Engine {
    const ZVU_menu_entry *current = nullptr;
    // The menu "p" swaps with. Moving to the main or the upper menu leaves it alone; ZVUI_SetMenu
    // records it.
    const ZVU_menu_entry *previous = nullptr;
    const ZVU_menu_entry *main = nullptr;
    // Index of the "?" row, set while a menu is displayed and kept until another help row is
    // shown; 0 selects nothing.
    int help_item = 0;
};
Engine engine;

/* The script being replayed. */
struct Script {
    char rows[ZVU_SCRIPT_ROWS][ZVU_MENU_LINE] = {};
    ZV_U32 count = 0;      /* rows built */
    ZV_U32 next = 0;       /* the next row to replay */
    bool replaying = true; /* off for good once a line is asked for past the last row */
    // Item numbers decoded by parse_path; only as many leading bytes as it returned belong to the
    // current string.
    ZV_U8 path[ZVU_PARAMETER_TEXT] = {};
};
Script script;

void rule(char c)
{
    char line[kRule + 1];
    std::memset(line, c, kRule);
    line[kRule] = '\0';
    zvu::print("%s\n", line);
}

int item_count(const ZVU_menu_entry *menu) { return menu ? static_cast<int>(menu[0].word) : 0; }

/* The line's leading decimal digits (0 without any; saturated). */
int leading_number(const char *line)
{
    long n = 0;
    for (const char *p = line; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(n);
}

bool only_question_mark(const char *line)
{
    // fgets keeps the line end while scripted rows have none, so "?", "?\n" and "?\r\n" all count
    // as the mark alone.
    return line[0] == '?' && (line[1] == '\0' || (line[1] == '\n' && line[2] == '\0') ||
                              (line[1] == '\r' && line[2] == '\n' && line[3] == '\0'));
}

/* Appends `add` to the text of `size` bytes; false (text unchanged) when it
   does not fit. */
bool append(char *text, std::size_t size, const char *add)
{
    const std::size_t have = std::strlen(text), more = std::strlen(add);
    // Equality is refused too, because the NUL needs a byte: in 256 bytes, "3" takes 254 more
    // characters but not 255.
    if (have + more >= size)
        return false;
    std::memcpy(text + have, add, more + 1);
    return true;
}

// Only lower-case digits are decoded; any other character, upper-case A-F included, returns
// `keep`, the caller's last value for that nibble.
int hex_nibble(char c, int keep)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return keep;
}

/* Reads the control string's path into script.path; the item count, or -1
   (after the message) when it does not parse. */
int parse_path(const ZV_U8 *control, ZV_U32 length, ZV_U32 *at)
{
    // An end marker at once is an empty path, which is valid: the parameters then follow with no
    // item selected.
    if (*at < length && control[*at] == kEnd) {
        ++*at;
        return 0;
    }
    int items = 0;
    for (;;) {
        // The length test comes first so that both bytes of a pair are known to exist. Example: DD
        // 03 DD 02 FF stores 3 and 2, returns 2 and leaves *at at 5, the first parameter byte.
        if (*at + 2 > length || control[*at] != kItem || items == static_cast<int>(ZVU_PATH_ITEMS)) {
            zvu::print("%s", kPathError);
            return -1;
        }
        script.path[items++] = control[*at + 1];
        *at += 2;
        if (*at < length && control[*at] == kEnd) {
            ++*at;
            return items;
        }
    }
}

/* Reads the parameters into `text` (ZVU_PARAMETER_TEXT bytes); false (after
   the message) when they do not parse or fit. */
bool parse_parameters(const ZV_U8 *control, ZV_U32 length, ZV_U32 at, char *text)
{
    text[0] = '\0';
    if (at < length && control[at] == kEnd)
        return true;
    if (at < length && control[at] == kText) {
        // Text form: marker, length byte, one byte that is skipped, then the characters. Testing
        // at + 3 first keeps the unsigned subtraction from wrapping below zero.
        if (at + 3 > length || control[at + 1] > length - at - 3) {
            zvu::print("%s", kParameterError);
            return false;
        }
        const ZV_U32 n = control[at + 1];
        // The length is a single byte, at most 255, so the text and its NUL always fit.
        char given[256];
        std::memcpy(given, control + at + 3, n);
        given[n] = '\0';
        if (!append(text, ZVU_PARAMETER_TEXT, " ") || !append(text, ZVU_PARAMETER_TEXT, given)) {
            zvu::print("%s", kParameterError);
            return false;
        }
        return true;
    }
    for (;;) {
        if (at < length && control[at] == kEnd)
            return true;
        // Each value takes five bytes, a marker and four data bytes. Running out of bytes before
        // the end marker is an error, so this form must be terminated.
        if (at + 5 > length || (control[at] != kChars && control[at] != kItem && control[at] != kHex)) {
            zvu::print("%s", kParameterError);
            return false;
        }
        const ZV_U8 *v = control + at + 1;
        // The first byte is the most significant: DD 00 00 01 02 gives 258 and appends " 258",
        // while the same bytes after EE append " 102".
        const ZV_U32 value = (ZV_U32{v[0]} << 24) | (ZV_U32{v[1]} << 16) | (ZV_U32{v[2]} << 8) | v[3];
        char one[16] = " ";
        if (control[at] == kChars) {
            int k = 0;
            // Leading NULs are padding: 00 00 'a' 'b' appends " ab".
            while (k < 4 && v[k] == 0)
                k++;
            if (k == 4) { /* four NUL bytes: no parameter */
                at += 5;
                continue;
            }
            std::memcpy(one + 1, v + k, 4 - k);
            one[1 + 4 - k] = '\0';
        } else {
            std::snprintf(one + 1, sizeof one - 1, control[at] == kItem ? "%u" : "%x", value);
        }
        if (!append(text, ZVU_PARAMETER_TEXT, one)) {
            zvu::print("%s", kParameterError);
            return false;
        }
        at += 5;
    }
}

} // namespace

extern "C" {

void ZVUI_BindMenuStruct(const ZVU_menu_entry *menu)
{
    engine.current = engine.previous = engine.main = menu;
}

void ZVUI_SetMainMenu(void) { engine.current = engine.main; }

void ZVUI_SetMenu(const ZVU_menu_entry *menu)
{
    // The old menu is saved before it is overwritten, so "p" can return to it.
    engine.previous = engine.current;
    engine.current = menu;
}

void ZVUI_SetUpperMenu(void)
{
    // A header without an upper menu leaves the position unchanged, so "^" at the top only
    // redisplays.
    if (engine.current && engine.current[0].target.menu)
        engine.current = engine.current[0].target.menu;
}

const ZVU_menu_entry *ZVUI_CurrentMenu(void) { return engine.current; }

void ZVUI_DisplayHeader(void)
{
    zvu::print("\n\n");
    rule('*');
    zvu::print("%s\n", ZVU_STR_MENU_HDR ? ZVU_STR_MENU_HDR : "");
    zvu::print("%s\n", "  Hot keys: !-Main Menu ^-Upper Menu =-Display Cur Menu  p-Prev Menu    ");
}

void ZVUI_DisplayMenu(void)
{
    const ZVU_menu_entry *menu = engine.current;
    ZVUI_DisplayHeader();
    if (!menu)
        return;
    zvu::print("  Name: %s  \n", menu[0].text ? menu[0].text : "");
    for (int i = 1; i <= item_count(menu); i++) {
        const ZVU_menu_entry &e = menu[i];
        switch (e.display) {
        case ZVU_SHOW_HIDDEN:
        case ZVU_SHOW_HIDDEN_LINE:
            zvu::print("%d. This option is not visible\n", i);
            break;
        case ZVU_SHOW_TEXT:
        case ZVU_SHOW_TEXT_LINE:
            zvu::print("%d. %s\n", i, e.text ? e.text : "");
            break;
        case ZVU_SHOW_HELP:
            zvu::print("?. Help\n");
            engine.help_item = i;
            break;
        default:
            break;
        }
        if (e.display == ZVU_SHOW_HIDDEN_LINE || e.display == ZVU_SHOW_TEXT_LINE)
            rule('-');
    }
}

int ZVUI_EvaluateHotKey(const char *line)
{
    // Only the first character decides, so any line starting with "p" is taken as a hot key; a
    // null line falls to the default.
    switch (line ? line[0] : '\0') {
    case '!':
        ZVUI_SetMainMenu();
        break;
    case '=':
        break;
    case '^':
        ZVUI_SetUpperMenu();
        break;
    case 'p': {
        // The two menus are exchanged rather than popped, so pressing "p" twice returns to the
        // starting menu.
        const ZVU_menu_entry *was = engine.current;
        engine.current = engine.previous;
        engine.previous = was;
        break;
    }
    default:
        return -1;
    }
    ZVUI_DisplayMenu();
    return 0;
}

int ZVUI_EvaluateCommand(char *line)
{
    const ZVU_menu_entry *menu = engine.current;
    if (!menu || !line)
        return 0;
    const int n = only_question_mark(line) ? engine.help_item : leading_number(line);
    // Rejects the 0 that leading_number gives for a line without digits, and keeps the index
    // inside the item array before menu[n] is read.
    if (n < 1 || n > item_count(menu) || menu[n].display == ZVU_SHOW_HIDDEN)
        return 0;
    const ZVU_menu_entry &e = menu[n];
    // The function receives the whole line, selection number included: for "3 7" it has to skip
    // the 3 itself.
    if (e.word == ZVU_MENU_FUNCTION)
        return e.target.function ? e.target.function(line) : 0;
    if (e.word == ZVU_MENU_SUBMENU && e.target.menu) {
        ZVUI_SetMenu(e.target.menu);
        ZVUI_DisplayMenu();
    }
    return 0;
}

int ZVUI_MenuEngine(char *line)
{
    if (!line || line[0] == '\0' || std::strcmp(line, "\n") == 0)
        return 0;
    // Hot keys are tried first; a result of -1 means the line was not one and is still unhandled.
    if (ZVUI_EvaluateHotKey(line) == 0)
        return 0;
    return ZVUI_EvaluateCommand(line);
}

void ZVUI_QuitNoReset(void) { std::exit(1); }

char *ZVUI_Gets(char *line)
{
    // Tested before a row is read, so script.rows is never indexed past the rows built. Item
    // functions that ask for a line through here consume rows of the same script.
    if (script.next >= script.count)
        script.replaying = false;
    if (script.replaying) {
        std::memcpy(line, script.rows[script.next], ZVU_MENU_LINE);
        zvu::print("Auto instruction: %s\n", line);
        script.next++;
        return line;
    }
    if (std::fgets(line, ZVU_MENU_LINE, stdin) == nullptr)
        return nullptr;
    return line;
}

void ZVUI_TranslateHexToAscii(const ZV_U8 *bytes, char *text, ZV_U32 n)
{
    static const char digits[] = "0123456789abcdef";
    for (ZV_U32 i = 0; i < n; i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    text[2 * n] = '\0';
}

void ZVUI_TranslateAsciiToHex(ZV_U8 *bytes, const char *text, ZV_U32 n)
{
    // Both nibbles live across iterations so that a bad character can reuse the previous byte's:
    // "12x4" gives 0x12, then 0x14.
    int high = 0, low = 0;
    for (ZV_U32 i = 0; i < n; i++) {
        high = hex_nibble(text[2 * i], high);
        low = hex_nibble(text[2 * i + 1], low);
        bytes[i] = static_cast<ZV_U8>((high << 4) | low);
    }
}

ZV_U32 ZVUI_FillAutomationArray(const char *path, const char *parameters, ZV_U32 from_current)
{
    // Cleared first and set again only on success, so a refused path or parameter text leaves no
    // rows to replay.
    script.count = 0;
    const std::size_t digits = path ? std::strlen(path) : 0;
    // Two digits make one item; an odd last digit is dropped.
    const ZV_U32 n = static_cast<ZV_U32>(digits / 2);
    if (n > ZVU_PATH_ITEMS)
        return 0;
    ZV_U8 items[ZVU_PATH_ITEMS];
    ZVUI_TranslateAsciiToHex(items, path ? path : "", n);
    ZV_U32 rows = 0;
    // Path "0a03" with parameters " 7" gives the rows "!", "10", "3 7"; from the current menu it
    // gives "10", "3", " 7".
    if (from_current == 0)
        std::snprintf(script.rows[rows++], ZVU_MENU_LINE, "!");
    for (ZV_U32 i = 0; i < n; i++)
        std::snprintf(script.rows[rows++], ZVU_MENU_LINE, "%d", items[i]);
    /* The parameters go with the last selection; from the current menu they
       are a row of their own, replayed like the others. */
    if (rows == n)
        script.rows[rows++][0] = '\0';
    // Row n is the last selection when "!" took row 0, and the extra empty row otherwise. With an
    // empty path from the main menu it is the "!" row itself.
    if (parameters && !append(script.rows[n], ZVU_MENU_LINE, parameters))
        return 0;
    script.count = rows;
    // Both layouts hold n + 1 rows, at most 10 for 9 items, which is exactly what script.rows has
    // room for.
    return n + 1;
}

ZV_status ZVUI_EvaluateControlString(const ZV_U8 *control, ZV_U32 length, ZV_U32 from_current)
{
    if (!control)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U32 at = 0;
    const int items = parse_path(control, length, &at);
    if (items < 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    static char parameters[ZVU_PARAMETER_TEXT];
    // Both parts are decoded before any row is built, so a bad parameter stops the string before
    // its path moves the menu.
    if (!parse_parameters(control, length, at, parameters))
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    char path[2 * ZVU_PATH_ITEMS + 1];
    ZVUI_TranslateHexToAscii(script.path, path, static_cast<ZV_U32>(items));
    const ZV_U32 n = ZVUI_FillAutomationArray(path, parameters, from_current);
    // The path already passed its limit of 9 items, so 0 here can only come from the parameters.
    if (n == 0) { /* the parameters do not fit the row of the last selection */
        zvu::print("%s", kParameterError);
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    // Rewinds to the first row; the position still stands where the preceding replay left it.
    script.next = 0;
    for (ZV_U32 i = 0; i < n; i++) {
        char line[ZVU_MENU_LINE];
        zvu::print("\n");
        if (ZVUI_Gets(line) == nullptr)
            break;
        ZVUI_MenuEngine(line);
    }
    return ZV_OK;
}

#ifdef ZDRV_TEST_HOOKS
void ZVUI_MenuTestReset(void)
{
    engine = Engine{};
    script = Script{};
}
#endif

} // extern "C"
