/*
 * "trs": the registers of chosen TRSs. The dump comes with the TRS-read host
 * command; until then the command answers its help, and the dumps of stuck
 * TRSs that the bus-error report asks for print nothing.
 */
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"

namespace zvu {

namespace {
const ZVU_option_help trs_options[] = {
    {"first TRS number", "TRS number"},
    {":last TRS number", "optional, last TRS number to display"},
    {"-r <reg1> [<reg2>]", "optional, first and last register numbers to display"},
};
} // namespace

const ZVU_cmd_record trs_cmd = {
    "trs", "trs <first TRS number> [:<last TRS number>]  [-r <reg1> [<reg2>]]",
    "Prints the values of registers of a specific TRSs.\n\r\tZelcore writes the registers values from the TRS to the "
    "memory\n\r",
    trs_options, 3, 0, "Prints the values of a specific TRS registers"};

} // namespace zvu

extern "C" ZV_status ZVU_TRSDump(ZV_U32 argc, char **argv)
{
    (void)zvu::answered_help(zvu::trs_cmd, argc, argv);
    return ZV_OK;
}
