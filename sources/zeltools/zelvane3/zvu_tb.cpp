/*
 * "tb": the engine groups' trace buffers. The command comes with the trace-
 * buffer access; until then it answers its help, and "tb dump", which the
 * bus-error report runs, prints nothing.
 */
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"

namespace zvu {

namespace {
const ZVU_option_help tb_options[] = {
    {"init", "Initialize trace buffer"},
    {"  -w", "Trace buffer wrap disable"},
    {"  -t", "Task switch trace disable"},
    {"  -c", "Change of flow trace disable"},
    {"  -r", "Register trace disable"},
    {"  -s", "Enable automatic writes of SYNC entries to the trace-buffers"},
    {"  -e", "End trace disable"},
    {"  -start_addr", "Activate the address trace condition - Start Address"},
    {"  -end_addr  ", "Activate the address trace condition - End Address"},
    {"  -trace_all", "Activate the trace all condition"},
    {"  -serial", "Activate the serial trace condition"},
    {"      serial Name   ", "Serials to trace- at least 1 should be given"},
    {"  -trs [trs_num]", "Activate the TRS trace condition. Trace only TRS number trs_num"},
    {"  -counter", "Events counter - will enable the trace only after counter + 1\n\r \t\t     occurrences of the trace condition"},
    {"  -et_counter", "End-trace counter- end trace occurs after counter +1 end-trace signals"},
    {"  -et_mask", "Mask for the 8 End Trace inputs"},
    {"      et_mask", "0 - means that the input is not active. mask should start with 0x"},
    {"  -no_stop_trace", "Do not stop tracing upon end-trace event"},
    {"  -no_stop_zc", "Do not stop zelcores upon end-trace event"},
    {"  -no_stop", "Do not stop trace or zelcores upon end-trace event"},
    {"dump", "Dump the trace buffer"},
    {"presc <presc_val>", "Set the prescalar value to presc_val"},
    {"status", "Print current status of trace options"},
};
} // namespace

const ZVU_cmd_record tb_cmd = {
    "tb",
    "tb init [-w, -t, -c, -r, -s, -e] \n\r\t\t[-no_stop_trace | -no_stop_zc | -no_stop] \n\r\t\t"
    "[-start_addr <start_addr> [sa_mask_val]] \n\r\t\t[-end_addr   <end_addr>   [ea_mask_val]] \n\r\t\t"
    "[-trace_all\n\r\t\t[-serial <serial1> [serial2] [serial3] [serial4] [serial5]]\n\r\t\t[-trs <trs_num>]\n\r\t\t"
    "[-counter <0-15> ]\n\r\t\t[-et_counter <0-63>]\n\r\t\t[-et_mask <et_mask>]\n\r\t    dump\n\r\t    "
    "presc <presc_val>\n\r\t    status\n\r",
    "TB = Trace Buffer\n\r\tTrace buffer initialization options, dump command, prescalar setting and\n\t\tstatus "
    "prints.\n\r",
    tb_options,
    sizeof tb_options / sizeof tb_options[0],
    0,
    "Trace buffer initialization options, dump command, prescalar setting and \n\r\t\t\tstatus prints"};

static_assert(sizeof tb_options / sizeof tb_options[0] == 23);

} // namespace zvu

extern "C" ZV_status ZVU_TraceBuffer(ZV_U32 argc, char **argv)
{
    (void)zvu::answered_help(zvu::tb_cmd, argc, argv);
    return ZV_OK;
}
