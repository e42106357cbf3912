/*
 * Display printers, the dump line writer and ZV_Display.
 * Invariants are listed in zvi_display.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_display"
#include "core/zvi_status.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "zvl_access.h"
#include "core/zvi_display.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"

namespace {

/* The state in force before ZV_SysInit has put one into the registry. */
ZVI_dump_state own_state = {1, nullptr, nullptr, 0, 0, {}};

// Looks the state up afresh on every call, so output moves to the registry's state as soon as
// there is one. The fallback keeps its own destinations and count, and nothing is carried over
// between the two.
ZVI_dump_state *dump_state()
{
    if (ZVI_dump_state *s = ZVI_RegistryGlobalLockDump())
        return s;
    return &own_state;
}

// Leaves the state with no destination at all, so a caller that wants output must set one
// afterwards. The buffer is only forgotten, not freed, because it belongs to whoever supplied it.
void reset(ZVI_dump_state *s)
{
    if (s->file)
        fclose(s->file);
    s->to_stdout = 0;
    s->file = nullptr;
    s->buffer = nullptr;
    s->limit = 0;
    s->count = 0;
}

/* The count is "bytes written so far"; it stops at its largest value rather
   than wrap, so the memory sink's limit test stays sound. */
void add_count(ZVI_dump_state *s, size_t len)
{
    const uint64_t sum = uint64_t{s->count} + len;
    s->count = sum > UINT32_MAX ? UINT32_MAX : ZV_U32(sum);
}

// Field width for an empty string, which printf pads to that many spaces: level 2 gives 9. The
// modulo keeps the width between 1 and 253, so level 64 starts again at 1.
int indent(ZV_U32 level) { return int(4 * (level % 64) + 1); }

/* Formats into the state's line (cut at its size) and writes it out. */
[[gnu::format(printf, 1, 2)]] void emit(const char *format, ...)
{
    // The line buffer is part of the shared state, so each call overwrites the previous text. A
    // line that is cut also loses its closing newline.
    ZVI_dump_state *s = dump_state();
    va_list args;
    va_start(args, format);
    vsnprintf(s->line, sizeof s->line, format, args);
    va_end(args);
    ZVI_DumpString(s->line);
}

/* A host address as an at-least-8-digit hex number: 0x%08x on the 32-bit
   target, all its digits on a 64-bit host. */
#define ZVI_ADDRESS_FORMAT "0x%08" PRIxPTR

// The level is compared first, so a value that is filtered out produces no pointer message either.
// The size of T serves as the required alignment: a 64-bit value must lie on an 8-byte boundary,
// while for text only NULL is refused.
template <typename T> bool printable(ZV_U32 level, ZV_U32 max_level, const char *label, const T *value)
{
    return max_level >= level && ZVI_DumpPtrIsOk(level, label, value, sizeof(T));
}

} // namespace

extern "C" {

/* ---- records kept in the registry ---------------------------------------- */

ZVI_dump_state *ZVI_DumpStateNew(void)
{
    auto *s = static_cast<ZVI_dump_state *>(ZVI_dirty_malloc(sizeof(ZVI_dump_state)));
    // On allocation failure NULL is returned. Otherwise the whole record is cleared before stdout
    // is switched on, so file and buffer start out unset.
    if (s) {
        *s = {};
        s->to_stdout = 1;
    }
    return s;
}

ZVI_display_record *ZVI_DisplayRecordNew(void)
{
    auto *r = static_cast<ZVI_display_record *>(ZVI_dirty_malloc(sizeof(ZVI_display_record)));
    if (r)
        *r = {0, 0};
    return r;
}

// Closes the state's file and frees the record, so the registry must not hand this state out
// afterwards. The fallback state is reset in either case, even for NULL, and gets stdout back
// because reset leaves it without a destination.
void ZVI_DumpStateDelete(ZVI_dump_state *state)
{
    if (state) {
        reset(state);
        free(state);
    }
    reset(&own_state);
    own_state.to_stdout = 1;
}

/* ---- destination and line writer ------------------------------------------ */

void ZVI_DumpInitialize(const ZV_display_destination *destination)
{
    ZVI_dump_state *s = dump_state();
    // Resetting before anything is opened closes the previous file first and restarts the count at
    // zero, so the count covers one destination setup only.
    reset(s);
    if (!destination) {
        s->to_stdout = 1;
        return;
    }
    // Stdout, file and buffer are independent and may all be active together. A file is opened for
    // appending; if that fails, the file pointer stays NULL and file output is skipped without an
    // error. The buffer is borrowed and must stay valid until the destination is replaced.
    s->to_stdout = destination->to_stdout;
    if (destination->file)
        s->file = fopen(destination->file, "a");
    if (destination->buffer) {
        s->buffer = destination->buffer;
        s->limit = destination->limit;
    }
}

void ZVI_DumpStdout(void)
{
    const ZV_display_destination d = {1, nullptr, nullptr, 0};
    ZVI_DumpInitialize(&d);
}

void ZVI_DumpFile(const char *path)
{
    const ZV_display_destination d = {0, path, nullptr, 0};
    ZVI_DumpInitialize(&d);
}

// Closes only the file. Stdout, the buffer and the count stay as they are, so a second call
// returns the same count unless more was written in between.
ZV_U32 ZVI_DumpTerminate(void)
{
    ZVI_dump_state *s = dump_state();
    if (s->file) {
        fclose(s->file);
        s->file = nullptr;
    }
    return s->count;
}

void ZVI_DumpString(const char *line)
{
    if (!line)
        return;
    ZVI_dump_state *s = dump_state();
    const size_t len = strlen(line);
    if (s->to_stdout) {
        fputs(line, stdout);
        add_count(s, len);
    }
    if (s->file) {
        fputs(line, s->file);
        // Flushing after each line hands the text to the system at once, so it is not lost in the
        // stdio buffer if the program stops abruptly.
        fflush(s->file);
        add_count(s, len);
    }
    // The strict comparison reserves room for the terminating NUL. With only the buffer active,
    // limit 16 and count 10, a line of 5 fits (15 < 16) and its NUL takes the last byte, while a
    // line of 6 is dropped whole. The pointer advances by the length without the NUL, so the next
    // line overwrites it and the buffer remains one string.
    if (s->buffer && uint64_t{s->count} + len < s->limit) {
        memcpy(s->buffer, line, len + 1);
        s->buffer += len;
        add_count(s, len);
    }
}

/* ---- typed printers --------------------------------------------------------- */

ZV_U32 ZVI_DumpPtrIsOk(ZV_U32 level, const char *label, const void *pointer, ZV_U32 alignment)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    // Testing for alignment 0 or 1 first avoids a modulo by zero. NULL fails whatever the
    // alignment and is reported with the same message as a misaligned pointer.
    if (p != 0 && (alignment <= 1 || p % alignment == 0))
        return 1;
    emit("%*s%s: misaligned pointer value is " ZVI_ADDRESS_FORMAT "\n", indent(level), "", label, p);
    return 0;
}

ZV_U32 ZVI_DumpPtrIsValid(ZV_U32 level, const char *label, const void *pointer)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    if (ZVI_IsMemoryAddressValid(p))
        return 1;
    emit("%*s%s: invalid pointer value is " ZVI_ADDRESS_FORMAT "\n", indent(level), "", label, p);
    return 0;
}

void ZVI_Dump_string(ZV_U32 level, ZV_U32 max_level, const char *label, const char *text)
{
    if (printable(level, max_level, label, text))
        emit("%*s%s: %s\n", indent(level), "", label, text);
}

/* A char is shown as its byte, whatever the signedness of char. */
void ZVI_Dump_char(ZV_U32 level, ZV_U32 max_level, const char *label, const char *value)
{
    if (printable(level, max_level, label, value))
        emit("%*s%s: 0x%02x\n", indent(level), "", label, unsigned(static_cast<unsigned char>(*value)));
}

void ZVI_Dump_unsigned_char(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_U8 *value)
{
    if (printable(level, max_level, label, value))
        emit("%*s%s: 0x%02x\n", indent(level), "", label, unsigned(*value));
}

void ZVI_Dump_signed_char(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_S8 *value)
{
    if (printable(level, max_level, label, value))
        emit("%*s%s: %d\n", indent(level), "", label, int(*value));
}

void ZVI_Dump_short(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_S16 *value)
{
    if (printable(level, max_level, label, value))
        emit("%*s%s: %d\n", indent(level), "", label, int(*value));
}

void ZVI_Dump_unsigned_short(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_U16 *value)
{
    if (printable(level, max_level, label, value))
        emit("%*s%s: 0x%04x\n", indent(level), "", label, unsigned(*value));
}

void ZVI_Dump_int(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_S32 *value)
{
    if (printable(level, max_level, label, value))
        emit("%*s%s: %d\n", indent(level), "", label, int(*value));
}

void ZVI_Dump_unsigned_int(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_U32 *value)
{
    if (printable(level, max_level, label, value))
        emit("%*s%s: 0x%08x\n", indent(level), "", label, unsigned(*value));
}

void ZVI_Dump_signed_long_long(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_S64 *value)
{
    if (printable(level, max_level, label, value)) {
        // Converting to unsigned first makes the shift independent of the sign, so the value
        // appears as its two's complement bits: -1 prints as sixteen f digits.
        const ZV_U64 v = ZV_U64(*value);
        emit("%*s%s: 0x%08x%08x\n", indent(level), "", label, unsigned(v >> 32), unsigned(v));
    }
}

void ZVI_Dump_unsigned_long_long(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_U64 *value)
{
    if (printable(level, max_level, label, value))
        emit("%*s%s: 0x%08x%08x\n", indent(level), "", label, unsigned(*value >> 32), unsigned(*value));
}

// Takes the value itself rather than a pointer to it, so there is nothing to check before reading
// and zero is printed like any other value.
void ZVI_Dump_pointer_value(ZV_U32 level, ZV_U32 max_level, const char *label, uintptr_t value)
{
    if (max_level >= level)
        emit("%*s%s: " ZVI_ADDRESS_FORMAT "\n", indent(level), "", label, value);
}

void ZVI_Dump_void(ZV_U32, ZV_U32, const char *, const void *) {}

void ZVI_Display(void) {}

/* ---- shorthands --------------------------------------------------------------- */

void ZVI_StringDisplay(ZV_U32 level, const char *label, const char *text)
{
    // Passing the same number as level and maximum makes the level test succeed always, so the
    // shorthands print at any depth.
    ZVI_Dump_string(level, level, label, text);
}

void ZVI_UintDisplay(ZV_U32 level, const char *label, ZV_U32 value)
{
    ZVI_Dump_unsigned_int(level, level, label, &value);
}

void ZVI_NuintDisplay(ZV_U32 level, const char *label, ZV_U32 value)
{
    if (value != 0)
        ZVI_UintDisplay(level, label, value);
}

void ZVI_IntDisplay(ZV_U32 level, const char *label, ZV_S32 value)
{
    ZVI_Dump_int(level, level, label, &value);
}

void ZVI_NintDisplay(ZV_U32 level, const char *label, ZV_S32 value)
{
    if (value != 0)
        ZVI_IntDisplay(level, label, value);
}

/* ---- chip word table ------------------------------------------------------------ */

void ZVUI_DpsTableDisplay(ZV_U32 level, uintptr_t address, ZV_U32 count, const char *label)
{
    /* The virtual bank whose uncached host window holds the address. */
    uintptr_t window_end = 0;
    bool found = false;
    const ZV_U32 banks = ZVI_RegistryMemoryNvBanksGet();
    // Banks are numbered from 1, and the search is bounded by both the registry's count and the
    // last known bank. It stops at the first window that holds the address.
    for (ZV_U32 v = 1; v <= banks && v <= ZVI_VBANK_LAST && !found; ++v) {
        // The no-window marker has to be tested before the offset is added to the bank's base and
        // end, or it would yield a meaningless range.
        const uintptr_t offset = ZVI_RegistryGlobalLockVBankUncashedOffset(v);
        if (offset == ZVI_VBANK_NO_WINDOW)
            continue;
        const uintptr_t start = ZVI_RegistryGlobalLockVBankBase(v) + offset;
        const uintptr_t end = ZVI_RegistryGlobalLockVBankEnd(v) + offset;
        if (start <= address && address < end) {
            found = true;
            window_end = end;
        }
    }
    if (!found) {
        ZVI_Dump_string(level + 1, level + 1, "ERROR", "Memory location not in a valid bus\n");
        return;
    }
    /* Every word the table reads (count bytes, the last word whole) must lie
       inside the window. */
    const ZV_U32 words = count / 4 + (count % 4 != 0);
    // Dividing the remaining space, instead of multiplying the word count, cannot overflow. With
    // 18 bytes left 4 words fit, so a count of 17, which needs 5 words, is refused.
    if (words > (window_end - address) / 4) {
        ZVI_Dump_string(level + 1, level + 1, "ERROR", "Memory locations are not allocated on a single bus\n");
        return;
    }
    if (address % 4 != 0) {
        ZVI_Dump_string(level + 1, level + 1, "ERROR", "pointer must be aligned to 4");
        return;
    }

    char text[32];
    snprintf(text, sizeof text, "0x%" PRIxPTR, address);
    ZVI_Dump_string(level, level, label, text);
    // Each word takes 11 characters ("0x", eight digits, a space), so four words and the NUL fill
    // the row exactly.
    char row[4 * 11 + 1] = "";
    size_t used = 0;
    for (ZV_U32 offset = 0; offset < count; offset += 4) {
        used += snprintf(row + used, sizeof row - used, "0x%08x ", unsigned(zvl_be_load32(address + offset)));
        // True at offsets 12, 28, 44 and so on, the fourth word of a row. The row is then printed
        // under the address of its first word, 12 bytes back, and emptied. A count of 20 gives one
        // full row and leaves one word for the print after the loop.
        if ((offset & 0xF) == 0xC) {
            snprintf(text, sizeof text, "0x%" PRIxPTR, address + offset - 12);
            ZVI_Dump_string(level + 1, level + 1, text, row);
            row[0] = '\0';
            used = 0;
        }
    }
    if (used != 0)
        ZVI_Dump_string(level + 1, level + 1, label, row);
}

/* ---- public ------------------------------------------------------------------ */

ZV_status ZV_Display(ZV_U32 chip, ZV_display_command command, ZV_display_flags flags,
                     const ZV_display_destination *destination)
{
    (void)chip;
    (void)command;
    (void)flags;
    /* Without a driver the call is refused as an internal failure. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::OnState{ZV_ERR_ZDRV});
    // A refused call returns before the destination is touched, so the previous one stays in
    // force.
    if (!call)
        return call.status();
    // Set before printing so that the message reaches the caller's destination. That destination
    // remains in force after the return, and a file opened here stays open until it is terminated
    // or replaced.
    ZVI_DumpInitialize(destination);
    ZVI_Dump_string(0, 0, "ZV_Display requires MODULE_DUMP", "");
    call.release();
    return ZVI_ERROR(ZV_ERR_DISPLAY_REQUIRE_MODULES_DUMP_AND_DISPLAY);
}

} // extern "C"
