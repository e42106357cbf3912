/*
 * "core": a chip snapshot written to ELF files. The dump comes with the core
 * dump sections and writer; until then the command answers its help alone.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_core"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {
const ZVU_option_help core_cmd_option[] = {
    {"-help", "Displays this menu"},
    {"-sh", "Display Short Menu"},
    {"-zip", "Use gzip to compress the output file"},
    {"-memories", "Dump memory buses to output file"},
    {"-size <byte_size>", "Maximum size of the an output file, Default size is 50 MByte"},
};
} // namespace

const ZVU_cmd_record core_cmd = {"core", "core  <file name> [-help|-sh] [-zip] [-memories] [-size <file size>]",
                                 "Dump entire core to remote output file\n\r\telse - returns error.", core_cmd_option,
                                 sizeof core_cmd_option / sizeof core_cmd_option[0], 0,
                                 "Dump partitions of memory to remote output file"};

} // namespace zvu

extern "C" ZV_status ZVU_CoreDump(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::core_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}
