/*
 * The text menu and the statistics displays.
 *
 * Input is read with read(2) on standard input, a line at a time into a
 * 256-byte key buffer; only the first character counts, and the rest of a
 * longer line is discarded. The receive event's signal is let in only while
 * the menu waits for input: a read it interrupts is retried, and a fatal
 * error the callback found ends the program from here. End of input acts as
 * q, so a closed input never spins on its last key.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "zve_app.h"

namespace {

// The size includes the closing zero, so at most 255 characters of a line are kept.
constexpr std::size_t kKeyBuffer = 256;

// The strings carry no newline because puts adds one. They are plain text, not tied to the switch
// in ZVE_CLI: a new key needs a case there as well, and the keys a, f and s are handled there
// without being listed here.
constexpr const char *kMenu[] = {
    "Enter: Enet->HierarchicalEnet: 1-EnetPortDev,       2-bPortEnet,       3-FlowAggHierarchicalEnet,  ",
    "       HierarchicalEnet->Enet: 4-HierarchicalEnetPortDev,  5-bPoprtHierarchicalEnet, 6-FlowAggEnet,       ",
    "       HostTermination: 7-bPortHost,  8-FlowAggHost, q-Exit, k-Kill(noDriverRelease) ",
    "       FastFMU: l-FastTxCh,  m-FastDevice ",
    "       HierFMU: n-HierTxCh,  o-HierL2, p-HierL1, r-HierDevice, ",
    "       z- Send Packets ",
};

/* One byte of standard input with the event signal let in. 1: a byte,
   0: end of input, -1: a read error other than an interruption. */
int read_byte(char &c)
{
    // The loop goes round only for an interrupted read; every other outcome returns.
    for (;;) {
        // Output may still sit in the stdio buffer when it lacks a newline or standard output is
        // not a terminal. It has to go out before the read blocks, or the user waits at a screen
        // without the menu.
        std::fflush(stdout);
        // From here to the matching block is the only window in which the receive callback can
        // run. The callback calls printf, so no stdio call of this thread may be placed inside the
        // window.
        ZVE_EventSignalUnblock();
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        // errno is copied at once, because the calls that follow may overwrite it before the EINTR
        // test below.
        const int saved = errno;
        ZVE_EventSignalBlock();
        // This runs after every read, successful or not, and does not return if the callback
        // recorded an error. A byte just read is then dropped along with the program.
        ZVE_EndIfFatalPending();
        if (n == 1)
            return 1;
        if (n == 0)
            return 0;
        // A read cut short by the signal handler has consumed nothing, so repeating it loses no
        // input. Any other error would probably repeat for ever and is passed up as -1.
        if (saved != EINTR)
            return -1;
    }
}

/* Reads one line into key (at most kKeyBuffer - 1 characters kept, the rest
   of the line dropped). False at end of input with nothing read. */
bool read_line(char (&key)[kKeyBuffer])
{
    std::size_t kept = 0;
    // Tells an empty line from the end of input. A lone newline sets it, giving true with an empty
    // key; end of input before any byte leaves it false.
    bool any = false;
    char c;
    for (;;) {
        const int r = read_byte(c);
        // End of input and a read error are treated alike. If the input is a 1 without a newline,
        // this call still returns true with key "1", and the next call returns false.
        if (r <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (kept < kKeyBuffer - 1)
            key[kept++] = c;
    }
    // kept is at most 255 here, so the closing zero always fits.
    key[kept] = '\0';
    return any;
}

void heading(const char *text) { std::puts(text); }

} // namespace

// Runs the menu until q or k returns to ZVE_Main. The other keys break out of the switch only, and
// the menu is printed again. A display that meets an error through ZVE_TerminateOnErrorL ends the
// whole program instead of coming back here.
void ZVE_CLI()
{
    char key[kKeyBuffer];
    for (;;) {
        for (const char *line : kMenu)
            std::puts(line);
        /* A closed input ends the menu as q does. */
        const char k = read_line(key) ? key[0] : 'q';
        // Matching is by the exact character, so Q is not q. An empty line gives a zero character
        // and lands in the default case.
        switch (k) {
        case '1':
            heading("************************* System Stats for Enet Port ********************** ");
            ZVE_DisplayIWSystemStats(port_enet);
            heading("************************* Enet Device Stats ******************************* ");
            ZVE_DisplayEnetDeviceStat(dev_enet);
            break;
        case '2':
            heading("************************* Enet bPort Stats ******************************** ");
            ZVE_DisplayIWPortStats(bport_enet);
            break;
        case '3':
            heading("************************* HierarchicalEnet FlowAgg[0][0][0] Stats ********************** ");
            // Only elements [0][0] and [0][1] of the two-by-four array are shown. To show another
            // flow, add a call with its indices and a heading to match.
            ZVE_DisplayFlowAggStats(agg_hier_enet[0][0]);
            heading("************************* HierarchicalEnet FlowAgg[0][0][1] Stats ********************** ");
            ZVE_DisplayFlowAggStats(agg_hier_enet[0][1]);
            break;
        case '4':
            heading("************************* System Stats for HierarchicalEnet Port ***************** ");
            ZVE_DisplayIWSystemStats(port_hier_enet);
            heading("************************** HierarchicalEnet Device Stats ************************* ");
            ZVE_DisplayEnetDeviceStat(dev_hier_enet);
            break;
        case '5':
            heading("************************* HierarchicalEnet bPort Stats *************************** ");
            ZVE_DisplayIWPortStats(bport_hier_enet);
            break;
        case '6':
            heading("************************* Enet FlowAgg Stats [0] ****************************** ");
            ZVE_DisplayFlowAggStats(agg_enet[0]);
            heading("************************* Enet FlowAgg Stats [1]****************************** ");
            ZVE_DisplayFlowAggStats(agg_enet[1]);
            break;
        case '7':
            heading("************************* Host bPort Stats ******************************** ");
            ZVE_DisplayIWPortStats(bport_host);
            break;
        case '8':
            heading("************************* Host FlowAgg Stats ****************************** ");
            ZVE_DisplayFlowAggStats(agg_host);
            break;
        case 'a':
            heading("********************* ZV_DISPLAY **********************   ");
            (void)ZV_Display(0, 5, 0, nullptr);
            break;
        case 'f':
            heading("********************* SHOW FDB **********************   ");
            // This prints the table's heading lines and then passes an unimplemented status to
            // terminate_on_error.
            ZVE_ShowForwardingRules();
            break;
        // The cases l, m, n, o, p and r make the same call and differ only in the handle. They
        // share the one global destination, whose buffer is charbuff, while case a passes a null
        // destination.
        case 'l':
            heading("************************* Fast[0] L3 channel FMU ******************* ");
            (void)ZV_Display(0, tx_gbe_channel, 8, &destination);
            break;
        case 'm':
            heading("************************* FAST device FMU ******************* ");
            (void)ZV_Display(0, dev_enet, 8, &destination);
            break;
        case 'n':
            heading("************************* Hier[0][0][0] L3 channel FMU ******************* ");
            (void)ZV_Display(0, tx_gbe_hier_channel[0][0], 8, &destination);
            break;
        case 'o':
            heading("************************* L2[0][0] group hier FMU ******************* ");
            (void)ZV_Display(0, l2_group_hier[0], 8, &destination);
            break;
        case 'p':
            heading("************************* L1[0] group hier FMU ******************* ");
            (void)ZV_Display(0, l1_group_hier, 8, &destination);
            break;
        case 'r':
            heading("************************* Hier device FMU ******************* ");
            (void)ZV_Display(0, dev_hier_enet, 8, &destination);
            break;
        case 's':
            heading("********************* ZVE_ShowAvailableBusesMemory **********************   ");
            ZVE_ShowAvailableBusesMemory();
            break;
        case 'z': {
            ZV_U8 address[6];
            // The template address is const, so the loop works on a copy, and every press of z
            // starts again from the same first address.
            std::memcpy(address, enet_dst_mac, sizeof address);
            // Sends eight frames whose destinations differ in the last byte: 00:00:00:0a:00:00 up
            // to 00:00:00:0a:00:07. ZVE_Send_HostData copies the address into the frame before it
            // returns, so changing it afterwards is harmless. When it gets no buffer it prints a
            // message and returns, and the loop goes on to the next address.
            for (int i = 0; i < 8; i++) {
                ZVE_Send_HostData(tx_host_channel, ZV_DATA_TYPE_IW, 0, address);
                address[5]++;
            }
            break;
        }
        // The driver is released here, before the return, because ZVE_Main does no release of its
        // own. Case k differs only in leaving that out.
        case 'q':
            heading("************************* Exiting with Driver Release ********************* ");
            (void)ZV_DriverRelease();
            return;
        case 'k':
            heading("************************* Exiting Driver Still Running! ******************* ");
            return;
        default:
            std::puts("Wrong Key.\n");
            break;
        }
    }
}

/* ---- displays -------------------------------------------------------------------------- */

namespace {
const char kEquals58[] = "==========================================================";
// sizeof counts the closing zero: 58 characters and one more make 59. An edit that changes the
// length stops the build.
static_assert(sizeof kEquals58 == 59);
} // namespace

// The call's status is dropped. The structure is zeroed first, so if nothing is filled in, the
// lines show zeros and not leftover stack contents.
void ZVE_DisplayIWSystemStats(ZV_handle handle)
{
    ZV_iw_global_stats stats{};
    (void)ZV_IwStatistics(handle, &stats);
    std::puts("\nIW Port Statistics of Port ");
    std::puts(kEquals58);
    std::printf("\nDenied packets:          %08x%08x\n", stats.denied_packets[0], stats.denied_packets[1]);
    std::printf("IW BG FBP underrun:      %08x%08x\n", stats.bg_fbp_underrun[0], stats.bg_fbp_underrun[1]);
    std::printf("\n");
}

// The label is padded to 36 columns and the two halves follow one 0x prefix, upper half first: {0,
// 0x1f} prints 0x000000000000001f. The array parameter is really a pointer, so the caller must
// supply two elements.
void ZVE_App_print_U64(const char *label, const ZV_U32 counter[2])
{
    std::printf("  %-36s: 0x%08x%08x\n", label, counter[0], counter[1]);
}

void ZVE_App_print_stats_enet(const ZV_stats_enet *s)
{
    std::puts("  ZV_stats_enet");
// The macro turns the field's name into its label, so ZVE_ENET_COUNTER(rx_packets) prints
// "rx_packets" with s->rx_packets. Renaming a field therefore also changes the output. It relies
// on the parameter being called s.
#define ZVE_ENET_COUNTER(name) ZVE_App_print_U64(#name, s->name)
    ZVE_ENET_COUNTER(rx_packets);
    ZVE_ENET_COUNTER(rx_multicast);
    ZVE_ENET_COUNTER(rx_broadcast);
    ZVE_ENET_COUNTER(rx_err_fcs);
    ZVE_ENET_COUNTER(rx_mac_unknown);
    ZVE_ENET_COUNTER(rx_err_alignment);
    ZVE_ENET_COUNTER(rx_err_length);
    ZVE_ENET_COUNTER(rx_err_code);
    ZVE_ENET_COUNTER(rx_false_carrier);
    ZVE_ENET_COUNTER(rx_undersize);
    ZVE_ENET_COUNTER(rx_oversize);
    ZVE_ENET_COUNTER(rx_jabber);
    ZVE_ENET_COUNTER(rx_dropped);
    ZVE_ENET_COUNTER(tx_packets);
    ZVE_ENET_COUNTER(tx_multicast);
    ZVE_ENET_COUNTER(tx_broadcast);
    ZVE_ENET_COUNTER(tx_dropped);
    ZVE_ENET_COUNTER(tx_jabber);
    ZVE_ENET_COUNTER(tx_err_fcs);
    ZVE_ENET_COUNTER(tx_oversize);
    ZVE_ENET_COUNTER(tx_undersize);
    ZVE_ENET_COUNTER(rx_host_frames);
    ZVE_ENET_COUNTER(rx_iw_frames);
    ZVE_ENET_COUNTER(rx_err_host_full);
    ZVE_ENET_COUNTER(rx_err_fbp_underrun);
    ZVE_ENET_COUNTER(rx_err_nonvalid_mac);
    ZVE_ENET_COUNTER(rx_err_mru);
    ZVE_ENET_COUNTER(rx_err_sdu);
    ZVE_ENET_COUNTER(tx_err_underrun);
    ZVE_ENET_COUNTER(rx_err_overrun);
#undef ZVE_ENET_COUNTER
}

void ZVE_DisplayEnetDeviceStat(ZV_handle device)
{
    ZV_stats_enet stats{};
    // Anything but ZV_OK is reported and the function returns, so a device that cannot be read
    // does not end the menu.
    if (ZV_status s = ZV_DeviceStatistics(device, &stats); s != ZV_OK) {
        std::printf("GetStatistics error Enet : %d\n", static_cast<int>(device));
        return;
    }
    ZVE_App_print_stats_enet(&stats);
}

/* ---- displays the menu does not call ------------------------------------------------------- */

namespace {

/* One counter line: the name and a colon padded to `width`, then the halves. */
int counter_line(const char *name, int width, const ZV_U32 c[2])
{
    // snprintf cuts the label at 63 characters, so a long name cannot overrun the array.
    char label[64];
    std::snprintf(label, sizeof label, "%s:", name);
    // The star takes the column width from the argument. It is a minimum: a label longer than the
    // width is printed whole and pushes the digits right, so each caller's width should exceed its
    // longest name plus the colon.
    return std::printf("%-*s%.8x%.8x\n", width, label, c[0], c[1]);
}

} // namespace

// Each return hands back the result of the print call it ends with, not a driver status. A failed
// read gives one message and no counters, and the program goes on.
int ZVE_DisplayAtmDeviceStat(ZV_handle device)
{
    ZV_stats_upi_atm s{};
    if (ZV_DeviceStatistics(device, &s) != ZV_OK)
        return std::puts("GetStatistics error atm ");
    std::puts("\nStatistics for ATM device:");
    std::puts(kEquals58);
// The longest names below have 20 characters; with the colon that is 21, so width 22 leaves one
// space before the digits.
#define ZVE_LINE(name) counter_line(#name, 22, s.name)
    ZVE_LINE(rx_err_slc);
    ZVE_LINE(rx_err_parity);
    ZVE_LINE(rx_err_addr_mismatch);
    ZVE_LINE(rx_cells);
    ZVE_LINE(rx_last_unknown_addr);
    ZVE_LINE(rx_clp1_cells);
    ZVE_LINE(rx_gfc_cells);
    ZVE_LINE(tx_cells);
    ZVE_LINE(tx_clp1_cells);
    ZVE_LINE(tx_efci_cells);
    ZVE_LINE(rx_oam_cells);
    ZVE_LINE(rx_rm_cells);
    ZVE_LINE(tx_oam_cells);
    ZVE_LINE(tx_rm_cells);
    ZVE_LINE(rx_efci_cells);
    ZVE_LINE(tx_idle_cells);
    ZVE_LINE(rx_clp0_cells);
    ZVE_LINE(tx_clp0_cells);
    ZVE_LINE(rx_crc_err_cells);
    ZVE_LINE(rx_unsupported_cells);
#undef ZVE_LINE
    return std::printf("\n");
}

int ZVE_DisplayPOSDeviceStat(ZV_handle device)
{
    ZV_stats_upi_hdlc s{};
    if (ZV_DeviceStatistics(device, &s) != ZV_OK)
        return std::puts("GetStatistics error pos ");
    std::puts("\nStatistics for POS device:");
    std::puts(kEquals58);
// rx_err_iw_buffer_underrun has 25 characters, 26 with the colon, hence a wider column than the
// ATM display uses.
#define ZVE_LINE(name) counter_line(#name, 28, s.name)
    ZVE_LINE(rx_frames);
    ZVE_LINE(tx_frames);
    ZVE_LINE(rx_err_crc);
    ZVE_LINE(rx_err_phy);
    ZVE_LINE(rx_err_addr_mismatch);
    ZVE_LINE(rx_err_buffer_overrun);
    ZVE_LINE(rx_err_overrun);
    ZVE_LINE(rx_err_sop_eop);
    ZVE_LINE(rx_err_parity);
    ZVE_LINE(rx_err_iw_buffer_underrun);
    ZVE_LINE(rx_err_iw_mru);
    ZVE_LINE(rx_err_maxsdu);
    ZVE_LINE(rx_iw_frames);
    ZVE_LINE(rx_bytes);
    ZVE_LINE(rx_err_bytes);
    ZVE_LINE(tx_bytes);
    ZVE_LINE(rx_err_abort);
    ZVE_LINE(rx_err_iw_l2_parse);
#undef ZVE_LINE
    return std::printf("\n");
}

// Unlike the ATM and POS displays this one ends without a blank line and returns the result of the
// last counter line. That is 50 on success: 33 columns of label, 16 digits and the newline.
int ZVE_DisplayHSPOSDeviceStat(ZV_handle device)
{
    ZV_stats_upi_hspos s{};
    if (ZV_DeviceStatistics(device, &s) != ZV_OK)
        return std::puts("GetStatistics error pos ");
    std::puts("\nStatistics for HS POS device:");
    std::puts(kEquals58);
    int r = 0;
// Each use overwrites r, so only the result of the last line survives.
#define ZVE_LINE(name) r = counter_line(#name, 33, s.name)
    ZVE_LINE(rx_host_frames);
    ZVE_LINE(rx_iw_frames);
    ZVE_LINE(rx_err_host_full);
    ZVE_LINE(rx_err_fbp_underrun);
    ZVE_LINE(rx_err_mru);
    ZVE_LINE(rx_err_sdu);
    ZVE_LINE(rx_err_sm);
    ZVE_LINE(rx_err_parity);
    ZVE_LINE(rx_err_phy);
    ZVE_LINE(tx_frames);
#undef ZVE_LINE
    return r;
}

void ZVE_DisplayAtmRxChannelStat(ZV_handle channel)
{
    ZV_stats_aal5_rx s{};
    // A failed read ends the program here, whereas the device displays above print a message and
    // return.
    ZVE_TerminateOnErrorL(ZV_ChannelStatistics(channel, &s), "ZV_ChannelStatistics");
    std::puts("AAL5 RX CHANNEL STATISTICS:");
    std::puts("----------------------------------");
// The # flag adds 0x only to a nonzero value. {1, 5} prints 0x0000000100000005, but {0, 5} prints
// 0000000000000005 without the prefix, so small counts show none.
#define ZVE_LINE(name, field) std::printf("%-20s= %#8.8x%8.8x\n", name, s.field[0], s.field[1])
    ZVE_LINE("rx_frames", rx_frames);
    ZVE_LINE("aborted_frames", aborted_frames);
    ZVE_LINE("err_crc", err_crc);
    ZVE_LINE("err_size", err_size);
    ZVE_LINE("err_underflow", err_underflow);
    ZVE_LINE("err_maxsdu", err_maxsdu);
    ZVE_LINE("err_iw_underrun", err_iw_underrun);
    ZVE_LINE("err_iw_maxmru", err_iw_maxmru);
    ZVE_LINE("err_cpi", err_cpi);
    ZVE_LINE("clp_frames", clp_frames);
    ZVE_LINE("l3_iw_frames", l3_iw_frames);
    ZVE_LINE("err_ras_timeout", err_ras_timeout);
    ZVE_LINE("rx_clp0_cells", rx_clp0_cells);
    ZVE_LINE("rx_clp1_cells", rx_clp1_cells);
    ZVE_LINE("rx_bytes", rx_bytes);
    ZVE_LINE("rx_clp1_cells", rx_clp1_cells);
#undef ZVE_LINE
    std::puts("\n");
}

void ZVE_DisplayAtmTxChannelStat(ZV_handle channel)
{
    ZV_stats_aal5_tx s{};
    ZVE_TerminateOnErrorL(ZV_ChannelStatistics(channel, &s), "ZV_ChannelStatistics");
    std::puts("AAL5 TX CHANNEL STATISTICS:");
    std::puts("----------------------------------");
// The word Transmitted is part of the format, which is why the label and the field are passed
// separately: tx_frames appears as "Transmitted frames".
#define ZVE_LINE(name, field) std::printf("Transmitted %-15s= %#8.8x%8.8x\n", name, s.field[0], s.field[1])
    ZVE_LINE("frames", tx_frames);
    ZVE_LINE("tx_clp0_cells", tx_clp0_cells);
    ZVE_LINE("tx_clp1_cells", tx_clp1_cells);
    ZVE_LINE("tx_bytes", tx_bytes);
    ZVE_LINE("tx_clp1_frames", tx_clp1_frames);
#undef ZVE_LINE
    std::puts("\n");
}
