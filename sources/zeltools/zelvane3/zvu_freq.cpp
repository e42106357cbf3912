/*
 * "freq": the bus clock frequencies. The command comes with the bus clock
 * synthesiser registers' reading and programming; until then it answers its
 * help alone.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_freq"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {
const ZVU_option_help freq_options[] = {
    {"change", "changes the bus frequency"},
};
} // namespace

const ZVU_cmd_record freq_cmd = {
    "freq", "freq",
    "FREQ = buses FREQuency changes\n\rchanges the bus frequency.\n\r\tfreq change <bus_no (0-4)> <new_frequency> "
    "[new divider (1-8) - optional]\n\r\tfreq status \n\r\tbus numbers:\n\r\t\tsiu1 -     0\n\r\t\tsiu2 -     1\n\r\t\t"
    "siu4d -    2\n\r\t\tmips -     3\n\r\t\tInteranl - 4\n\r",
    freq_options, 1, 0, "changes the bus frequency."};

} // namespace zvu

extern "C" ZV_status ZVU_Freq(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::freq_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}
