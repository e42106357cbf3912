/*
 * "tab", "taom", "taot" and "tast": the thread arbiter's bases, order
 * monitor, order table and TRS status. Their bodies come with the thread-
 * arbiter data interface; until then they answer their help alone, and
 * "taom", which the bus-error report runs, finds no ordering error.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_ta"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {
const ZVU_option_help ta_options[] = {
    {"[base]", "optional, base to be printed"},
    {"-short", "optional, displays only the address without the siu"},
};
const ZVU_option_help ord_options[] = {
    {"-zv_no <zv_no>", "optional - Zelvane number who's order monitor to check."},
};
} // namespace

const ZVU_cmd_record ta_cmd = {"tab", "tab [base] [-short]",
                               "TAB = Thread Arbiter Base table\n\r\tPrints the thread arbiter base registers", ta_options,
                               2, 0, "Prints the thread arbiter base registers"};

const ZVU_cmd_record ord_cmd = {
    "taom", "taom [-zv_no <zv_no>]",
    "TAOM = Thread Arbiter Order Monitor.\n\r\tChecks the order monitor register for order or coherency problems.\n\r\t"
    "Returns the error type and the TRS number for the first error occurred",
    ord_options, 1, 0, "Check the order monitor for order or coherency problems"};

const ZVU_cmd_record ta_order_cmd = {"taot", "taot",
                                     "TAOT = Thread Arbiter Order Table\n\r\tPrints the thread arbiter order registers",
                                     nullptr, 0, 0, "Prints the thread arbiter order registers"};

const ZVU_cmd_record trs_stat_cmd = {"tast", "tast",
                                     "TAST = Thread Arbiter Status Table\n\r\tPrints the current status of the TRSs\n\r\t"
                                     "Prints the device each TRS requested when last entered the TA.",
                                     nullptr, 0, 0, "Prints the current status of the TRSs"};

} // namespace zvu

extern "C" {

ZV_status ZVU_TARegs(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::ta_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

ZV_status ZVU_OrdMonReg(ZV_U32 argc, char **argv)
{
    (void)zvu::answered_help(zvu::ord_cmd, argc, argv);
    return ZV_OK;
}

ZV_status ZVU_TAOrder(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::ta_order_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

ZV_status ZVU_TRSStat(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::trs_stat_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

} // extern "C"
