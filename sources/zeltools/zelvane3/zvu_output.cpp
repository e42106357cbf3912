/*
 * The output sink and the output file.
 *
 * State (process-wide, unprotected: one command runs at a time):
 *   sink       NULL: standard output; else the application's function
 *   file_name  the name InsertFileName gave ("" at start); file_defined set with it
 *   out_file   the open output file, opened by the first PrintToFile after a
 *              name was given and kept open until the next InsertFileName
 */
#include "zeltools/zelvane3/zvu_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

ZVU_dump_function sink = nullptr;
char file_name[512] = "";
int file_defined = 0;
std::FILE *out_file = nullptr;

} // namespace

extern "C" {

int ZVU_Dump(const char *text)
{
    if (text == nullptr)
        return 0;
    if (sink != nullptr)
        return sink(text);
    const std::size_t n = std::strlen(text);
    return static_cast<int>(std::fwrite(text, 1, n, stdout));
}

void ChangeDumpFunction(ZVU_dump_function function) { sink = function; }

void InsertFileName(const char *name)
{
    if (out_file != nullptr) {
        std::fclose(out_file);
        out_file = nullptr;
    }
    std::snprintf(file_name, sizeof file_name, "%s", name != nullptr ? name : "");
    file_defined = 1;
}

int PrintToFile(const char *text)
{
    if (out_file == nullptr) {
        if (!file_defined) {
            std::fputs("no file was defined, use InsertFileName function", stdout);
            return 0;
        }
        out_file = std::fopen(file_name, "wb");
        if (out_file == nullptr) {
            std::printf("cannot open the output file %s\n", file_name);
            return 0;
        }
    }
    const int n = std::fprintf(out_file, "%s ", text != nullptr ? text : "");
    std::fflush(out_file); /* what was written survives a command that ends the process */
    return n < 0 ? 0 : n;
}

#ifdef ZDRV_TEST_HOOKS
void ZVUI_OutputTestReset(void)
{
    InsertFileName(""); /* closes an open file */
    file_defined = 0;
    sink = nullptr;
}
#endif

} // extern "C"

namespace zvu {

void repeat(char c, int n)
{
    char rule[ZVU_MESSAGE_SIZE];
    const int len = n < 0 ? 0 : n < static_cast<int>(sizeof rule) ? n : static_cast<int>(sizeof rule) - 1;
    std::memset(rule, c, static_cast<std::size_t>(len));
    rule[len] = '\0';
    print("%s", rule);
}

int print(const char *format, ...)
{
    char message[ZVU_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    return ZVU_Dump(message);
}

} // namespace zvu
