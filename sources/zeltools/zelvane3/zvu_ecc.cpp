/*
 * "ecc", "fmum" and "zfc": the ECC counters, the FIFO manager's address
 * errors and the ZMM FIFO checks. Their bodies come with the ECC data
 * interface; until then they answer their help alone.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_ecc"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {
const ZVU_option_help fifo_options[] = {
    {"list", "checks the fifo linked list"},
    {"base", "set a new value for the fifo base for the HW check"},
    {"offset", "set a new value for the fifo offset for the HW check"},
    {"reg", "checks the HW register for fifo corruption error"},
};
} // namespace

const ZVU_cmd_record fifo_cmd = {
    "zfc", "zfc",
    "ZFC = Zmm Fifo Check\n\r\tcheck the fifo's for corruption and initializes the HW checks registers.\n\r\t"
    "list <zmm_no (0-3)> <fifo_no (0-48)>\n\r\tbase <zmm_no (0-3)> <fifo_no (8-15 | all)>\n\r\t"
    "offset <zmm_no (0-3)> <fifo_no (8-15 | all)>\n\r\treg <zmm_no (0-3)>",
    fifo_options, sizeof fifo_options / sizeof fifo_options[0], 0,
    "check the fifo's for corruption and initializes the HW checks registers."};

const ZVU_cmd_record fmu_cmd = {"fmum", "fmum",
                                "FMUM = Fifo Manager Unit Monitor\n\r\tChecks for address errors in the fifo manager unit",
                                nullptr, 0, 0, "Checks for address errors in the fifo manager unit"};

const ZVU_cmd_record ecc_cmd = {"ecc", "ecc", "ECC = Display ECC counters\n\r\tDisplays the ECC counters", nullptr, 0, 0,
                                "Displays the ECC counters"};

} // namespace zvu

extern "C" {

ZV_status ZVU_ZmmFifoCheck(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::fifo_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

ZV_status ZVUI_FmuErrCheck(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::fmu_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

ZV_status ZVU_EccDisplay(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::ecc_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

} // extern "C"
