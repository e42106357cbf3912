// The full road's steps (full_road.h). Each subsystem's configuration is the
// one its own tests bring up, placed on lines of its own so they share one
// chip:
//
//   TDM lines          4, 5 IMA links (their ATM devices alone on the
//                      bonding road); 6, 7 multilink Frame Relay links;
//                      8, 9 HDLC devices of the multilink PPP bundle;
//                      16 ATM device (AAL0/1/2/5, OAM, UPC, VC group);
//                      17 the TDM switch's device (Variant::TdmSwitch)
//   UPI ports          0 ZMUX (a transparent device on PHY 1 with PWE3
//                      channels); 1 ATM of bonded PHYs (G.bond, PHY 5, on
//                      the bonding road);
//                      2 packet over SONET (EFM bonding links on its HDLC
//                      devices 0, 1). The ZMUX and bonding modes exist on
//                      ports 0 and 1 only.
//   Ethernet           26 fast (bridge, routing and multicast targets; PTP
//                      time stamps)
//   host port 38       the interworking host channels
#include "support/full_road.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/features/zvi_limits.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "iw/core/zvi_iw_global.h"
#include "iw/ptp/zvi_ptp.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "support/ces_setup.h"
#include "support/error_capture.h"
#include "zdrv_iw_mpls.h"
#include "zdrv_iw_multicast.h"
#include "zdrv_iw_nat.h"
#include "zdrv_iw_routing.h"
#include "zsim.h"
#include "zsim_host_io.h"
#include "zsim_serial.h"
#include "zsim_trans.h"
#include "zvl_access.h"
#include "zvl_platform.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro of its own, while Clang answers through
// __has_feature. The Clang test sits in a nested #if because a preprocessor without __has_feature
// could not even parse the call. Without either, the watch below compiles to empty bodies and
// HostBlockWatch::available() answers false.
#define FULL_ROAD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FULL_ROAD_ASAN 1
#endif
#endif

#if defined(FULL_ROAD_ASAN)
extern "C" {
// These three belong to the sanitizer runtime and are declared by hand, so the signatures must
// match the runtime's: C linkage carries no types and a mismatch would link without complaint. The
// call returns 0 when the hooks could not be installed.
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
                                              void (*)(const volatile void *));
// Fills trace with up to size return addresses of the call that allocated addr and returns how
// many it wrote. It works from the sanitizer's own record of the block, so it can be asked long
// after the allocation.
std::size_t __asan_get_alloc_stack(void *addr, void **trace, std::size_t size, int *thread_id);
// Writes a text form of the code address into out, cut to size. Of the formats used below, %F
// gives the function, %L the source location and %s the source file alone.
void __sanitizer_symbolize_pc(void *pc, const char *fmt, char *out, std::size_t size);
}
#endif

namespace zdrv_test {

// Fields not set here are zero from the braces. The structure keeps the lookup_modes pointer
// rather than a copy, so the array stays the caller's and must be alive when ZV_ImaSystemCreate is
// called; the road passes a member array for that.
ZV_ima_system road_ima_system(ZV_ima_atm_device *lookup_modes)
{
    ZV_ima_system c{};
    c.port_interface = 4;
    c.max_groups = 2;
    c.max_links = 8;
    c.max_differential_delay = 25;
    // The value 220 sits in the upper 16 bits. The group made in add_multilink_build repeats the
    // same expression, and its frame_time of 28160 is 128 times 220, so a change here has to be
    // carried over to both fields there.
    c.cell_period = 220u << 16;
    c.alarm_set_time = 300;
    c.alarm_clear_time = 1000;
    c.test_time = 5;
    c.lookup_modes = lookup_modes;
    c.tick_period = 100;
    c.event_queue = 1;
    return c;
}

// The queue node is the one parameter because it exists only once a road has made it; the
// remaining fields are fixed so that tests asking for the same bundle get the same one. Fields
// left out are zero.
ZV_device_mp_bundle road_mp_bundle(ZV_handle qnode)
{
    ZV_device_mp_bundle c{};
    c.device_info = 0xB0;
    // This stays within the 64 that the multilink PPP system is given as max_seq_bds in
    // add_multilink_prepare. Raise that limit first if a bundle is to ask for more.
    c.seq_bds = 16;
    c.max_rx_unit = 1500;
    c.long_seq = 1;
    c.timeout_rate = 1000;
    c.max_sdu = 1600;
    c.qnode = qnode;
    c.gap_size = 64;
    return c;
}

// The limits leave room beyond what the road uses: it makes one bundle of the two and two links of
// the eight, so a test can add its own next to them. The bundle's max_sdu of 1600 in
// add_multilink_build equals the system's.
ZV_mfr_system road_mfr_system()
{
    ZV_mfr_system m{};
    m.port_interface = 1; /* TDM lines */
    m.max_bundles = 2;
    m.max_links = 8;
    m.max_rx_channels = 10;
    m.max_tx_channels = 10;
    m.max_sdu = 1600;
    m.seq_table_size = 64;
    m.hash_size = 3;
    m.tlpt_code = 0x22;
    return m;
}

// Gives room for two groups and four links, of which the bonding road takes one group and two
// links. The road copies the result into efm_module_ and hands the module that member's address,
// so the structure does not sit on a step's stack.
ZV_module_efm_bonding road_efm_module()
{
    ZV_module_efm_bonding m{};
    // The loop takes a reference so that it writes the array itself; by value it would change a
    // copy and leave the limits at zero.
    for (ZV_U16 &l : m.pkt_limits)
        l = 8;
    m.max_groups = 2;
    m.max_links = 4;
    m.seq_table_size = 64;
    m.max_tx_sdu = 1536;
    return m;
}

/* ---- host blocks ------------------------------------------------------------------------- */

namespace {

#if defined(FULL_ROAD_ASAN)
/* Live blocks of the watch: an open-addressed table of addresses in static
   storage (the hooks run inside the allocator and must not allocate). */
constexpr std::size_t kWatchSlots = std::size_t{1} << 21;
// A slot has three states. A null p was never used and ends a search; kTomb marks a block that was
// freed and lets the search go on; another value is the address of a live block whose requested
// size is n.
struct WatchSlot {
    const volatile void *p;
    std::size_t n;
};
// Two million slots of static storage, 32 MB with 8-byte pointers and sizes. It starts as zeros,
// which is the empty state of a slot.
WatchSlot g_watch[kWatchSlots];
// The gate of both hooks. Once installed they run for the whole process, so this flag is what
// limits the table to the span between a watch's constructor and its kept() or destructor.
std::atomic<bool> g_watching{false};
// A spin lock rather than a mutex of the library: the hooks run on whichever thread allocates,
// inside the allocator, and a flag needs neither construction nor memory.
std::atomic_flag g_watch_lock = ATOMIC_FLAG_INIT;
// The address 1 can stand for a freed slot because no allocator returns it: blocks are aligned to
// more than one byte.
const volatile void *const kTomb = reinterpret_cast<const volatile void *>(1);
// Set once the runtime has accepted the hooks. There is no call to take them out again, and a
// second installation would record each block twice, so later watches reuse the first one.
bool g_hooks = false;

// Picks the slot where the search for an address begins. Heap blocks are aligned to 16 bytes, so
// the low four bits tell nothing and are shifted out first. The multiplier is odd and the table is
// a power of two, so neighbouring blocks spread without colliding: two aligned addresses share a
// first slot only when they differ by a multiple of 2^21 times 16 bytes, which is 32 MB.
std::size_t watch_slot(const volatile void *p)
{
    return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull % kWatchSlots;
}
// The hook after an allocation. It claims the first free slot of the address's search path. Should
// the table be full, the loop ends after one round and the block goes unrecorded, so a test with
// more than 2^21 live blocks would see too few of them.
void watch_malloc(const volatile void *p, std::size_t n)
{
    // The relaxed read keeps the cost small for the rest of the program, where nothing is watched.
    // A failed allocation reports null, and null would look like an empty slot in the table, so it
    // is turned away here.
    if (!g_watching.load(std::memory_order_relaxed) || !p)
        return;
    // Nothing between this lock and its release may allocate or free: that would enter a hook
    // again on the same thread and wait for ever on the flag already held.
    while (g_watch_lock.test_and_set(std::memory_order_acquire)) {
    }
    // The step wraps at the end of the table, so from slot 2097151 the search goes on at slot 0; k
    // counts the steps and stops the search after one full round.
    for (std::size_t i = watch_slot(p), k = 0; k < kWatchSlots; i = (i + 1) % kWatchSlots, k++)
        if (g_watch[i].p == nullptr || g_watch[i].p == kTomb) {
            // A freed slot is taken as readily as an empty one. No search for an older entry of p
            // is needed, since an address is not handed out again before its free has passed
            // through watch_free.
            g_watch[i] = {p, n};
            break;
        }
    g_watch_lock.clear(std::memory_order_release);
}
// The hook before a release. It follows the path that watch_malloc took. An address it cannot find
// belongs to a block allocated before the watch began and is ignored.
void watch_free(const volatile void *p)
{
    if (!g_watching.load(std::memory_order_relaxed) || !p)
        return;
    while (g_watch_lock.test_and_set(std::memory_order_acquire)) {
    }
    // The search ends at the first slot that was never used, because an insertion would have taken
    // that slot rather than pass it.
    for (std::size_t i = watch_slot(p), k = 0; k < kWatchSlots && g_watch[i].p; i = (i + 1) % kWatchSlots, k++)
        if (g_watch[i].p == p) {
            // The slot must not go back to null. If blocks A and B start at the same slot, B lies
            // one further; with A's slot emptied, the search for B would stop there and B would be
            // reported as kept although it was freed.
            g_watch[i].p = kTomb;
            break;
        }
    g_watch_lock.clear(std::memory_order_release);
}
#endif

} // namespace

// Starts a fresh watch. The table and the flag are shared by the whole process, so only one watch
// can be in use at a time: a second one would wipe the first one's blocks.
HostBlockWatch::HostBlockWatch()
{
#if defined(FULL_ROAD_ASAN)
    // If the runtime refuses, g_hooks stays false and the next watch tries again.
    if (!g_hooks)
        g_hooks = __sanitizer_install_malloc_and_free_hooks(watch_malloc, watch_free) != 0;
    // The table is cleared while the gate is still shut, so no hook writes to it meanwhile. Blocks
    // that are already live are left out on purpose of the table and never count as kept. The cast
    // to void pointer is there because the slots are written as raw bytes.
    std::memset(static_cast<void *>(g_watch), 0, sizeof g_watch);
    g_watching = true;
#endif
}

// Only shuts the gate. The hooks stay installed and return at once on later allocations.
HostBlockWatch::~HostBlockWatch()
{
#if defined(FULL_ROAD_ASAN)
    g_watching = false;
#endif
}

// Lets a test tell an empty answer that means no blocks from one that means no sanitizer: kept()
// returns an empty string in both cases.
bool HostBlockWatch::available()
{
#if defined(FULL_ROAD_ASAN)
    return true;
#else
    return false;
#endif
}

// Lists the blocks that were allocated under the watch, are still live and were asked for by the
// driver, each with its size and allocation stack. Call it after the driver's release. It ends the
// watch, so blocks allocated later are not seen and a second call reads the same table.
std::string HostBlockWatch::kept()
{
    std::string out;
#if defined(FULL_ROAD_ASAN)
    // The gate is shut before anything else because the strings built below allocate. Their blocks
    // would enter the table during the walk over it, and the walk takes no lock.
    g_watching = false;
    for (const WatchSlot &w : g_watch) {
        // Both markers are skipped: an empty slot never held a block and a tomb's block is gone.
        if (w.p == nullptr || w.p == kTomb)
            continue;
        // Twenty-four frames bound the stack that is looked at. A block whose first frame of the
        // road's own sources lies deeper is taken for neither side and is not reported.
        void *trace[24];
        int thread = 0;
        const std::size_t depth = __asan_get_alloc_stack(const_cast<void *>(w.p), trace, 24, &thread);
        std::string stack;
        // At most one of the two becomes true, and the first matching frame from the inside
        // decides. A stack of allocator, /platform/, /sources/, /tests/ counts as the driver's;
        // allocator, /sim/, /sources/, /tests/ counts as the model's, although the driver stands
        // further out.
        bool driver = false, model = false;
        for (std::size_t j = 0; j < depth; j++) {
            char line[512], file[512];
            // One address is translated twice: the readable text goes into the report, and the
            // bare file path serves the decision, where a function name that happens to hold one
            // of the directory names could mislead.
            __sanitizer_symbolize_pc(trace[j], "%F %L", line, sizeof line);
            __sanitizer_symbolize_pc(trace[j], "%s", file, sizeof file);
            const std::string frame = line, source = file;
            /* the innermost frames that are ours tell who asked (by their
               source file: a frame without one, such as the allocator's,
               names only the program, whose path says nothing) */
            if (!driver && !model) {
                // The model and the tests are asked for first, so a path that holds both a /tests/
                // and a /sources/ directory counts as the tests'.
                if (source.find("/sim/") != std::string::npos || source.find("/tests/") != std::string::npos)
                    model = true;
                else if (source.find("/sources/") != std::string::npos || source.find("/platform/") != std::string::npos)
                    driver = true;
            }
            // The frames go on being collected after the side is known, since the report shows the
            // whole stack up to the depth that was captured.
            stack += "    " + frame + "\n";
        }
        // Blocks of the model and of the tests are dropped here: they may outlive the driver, and
        // only what the driver keeps is of interest.
        if (driver)
            out += std::to_string(w.n) + " bytes allocated at\n" + stack;
    }
#endif
    return out;
}

namespace {

/* Device types of ZV_DeviceCreate. */
constexpr ZV_U32 kDevAtm = 0, kDevEnet = 3, kDevHost = 8;
// ZV_DeviceCreate takes the type as a number and its configuration as an untyped address, so each
// constant has to be paired with the matching structure: kDevHdlc with ZV_device_tdm_hdlc on a TDM
// line, but with ZV_device_upi_pos on the UPI packet port.
constexpr ZV_U32 kDevHdlc = 1, kDevTrans = 2, kDevHspos = 4, kDevFr = 9;
/* The channel type of a PWE3 transparent channel. */
constexpr ZV_U32 kChPwe3 = 30;
/* The channel type of a plain transparent channel. */
constexpr ZV_U32 kChTrans = 23;
/* The channel type of an AAL0 group's channel. */
constexpr ZV_U32 kAal0Group = 18;
/* The log channel: its type, on the interworking host device. */
constexpr ZV_U32 kChLog = 29;
// A fixed handle, not h.host_device that the road makes on port 38. It is used in one place, the
// log channel of Variant::IwLog.
constexpr ZV_handle kLogHostDevice = 0x11100000u;
/* Ports. */
constexpr ZV_U32 kEnetPort = 26, kHostPort = 38;

/* bridgedemo's virtual-bus placement: bus 0 parameter, 1 packet, 2
   internal, 3 host, 5 none; the subsystems move what they need below. */
constexpr ZV_U8 kBusOfVirtualBus[ZV_VIRTUAL_BUSES] = {
    /*  0 */ 0, 1, 2, 3, 3, 3, 5, 5, 2, 2,
    /* 10 */ 0, 3, 0, 0, 0, 0, 1, 1, 0, 2,
    /* 20 */ 0, 1, 0, 0, 2, 1, 1, 5, 2, 5,
    /* 30 */ 5, 5, 1, 5, 5, 1, 5, 5, 5, 5,
    /* 40 */ 5, 5, 5, 5, 0, 0, 0, 0, 0, 0,
    /* 50 */ 0, 0, 0, 0, 0,
};

ZV_handle tdm_port(ZV_U32 n) { return 0x0C200000u | n; }

} // namespace

// Only notes the variant and calls nothing in the driver. The phases do the work, in the order
// init, prepare, commit, build, then run and release. Steps hand the driver addresses of members,
// so the road must stay where it is and outlive the driver's use of them.
FullRoad::FullRoad(Variant v) : variant_(v) {}

// Waits until the IMA engine has taken the commands queued for a group, by reading the group's
// command slots in the chip's memory until none is marked pending. It answers an error when the
// system is not committed, when the group is out of range, or when the engine does not get through
// the queue in time.
ZV_status FullRoad::ima_commands_done(ZV_handle group)
{
    const ZVI_ima_system *s = ZVI_ImaSystemOf(zvi::handle_chip(group));
    // The subtraction is unsigned. A handle whose index lies below the first IMA group device
    // wraps to a very large number, and the one test against max_groups below turns it away
    // together with those that are too high.
    const ZV_U32 g = zvi::handle_index(group) - ZVI_IMA_GROUP_DEVICE_FIRST;
    if (!s || !s->committed || g >= s->max_groups)
        return ZV_STATUS_OF(ZV_ERR_IMA_GROUP_NOT_INITIALIZED);
    // The queue starts 924 bytes into the group's block and its slots are 12 bytes apart, so the
    // command word of slot 3 is at 924 + 36 = 960.
    const uintptr_t queue = ZVI_ImaGroupBlock(s, g) + 924; /* slot i's command word at +12 i */
    // Looks through the 32 slots anew at each call and stops at the first whose top bit is set.
    // The words are stored big-endian, so they are read with a load that puts the bits in order
    // whatever the host.
    auto pending = [queue] {
        for (ZV_U32 i = 0; i < 32; i++)
            if (zvl_be_load32(queue + 12 * i) & 0x80000000u)
                return true;
        return false;
    };
    // The first look comes before the first delay, so a queue that is already empty costs no
    // waiting. After 300 delays one more look is made, and only if that one still finds a command
    // does the wait end in an error.
    for (ZV_U32 waits = 0; pending(); waits++) {
        if (waits == 300)
            return ZV_STATUS_OF(ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK);
        (void)ZVL_Delay(200);
    }
    return ZV_OK;
}

// Makes no call into the driver. Taking the driver down is release()'s task and has to be asked
// for, since it can fail and a destructor could not report it.
FullRoad::~FullRoad() = default;

// Joins the two meanings of a create call's result. The driver returns either a handle or an error
// in the same 32-bit value; this stores the value and turns it into a status, ZV_OK for a handle
// and the error itself otherwise, so that a step can end with a single return.
ZV_status FullRoad::made(ZV_handle &out, ZV_handle h)
{
    // The value is stored before it is judged, so after a failure out holds the error code and not
    // a handle. Steps return at once on such a status and do not use the field.
    out = h;
    return ZV_ERROR_P(h) ? h : ZV_status{ZV_OK};
}

// Creates a TDM port of 32 slots, as four map entries of eight, with four transparent channels
// allowed in each entry of the limits. The lines of the iTDM and TDM switch variants come from
// here.
ZV_status FullRoad::tdm_line(ZV_U32 port)
{
    // The list ends with a {0, 0} entry. It lives in slotgroups_ rather than on the stack because
    // the port's configuration holds a pointer to it. Lists added later do not move the entries of
    // this one: each inner vector keeps its own storage.
    std::vector<ZV_tdm_slotgroup> &g = slotgroups_.emplace_back(std::vector<ZV_tdm_slotgroup>{{4, 8}, {0, 0}});
    ZV_port_tdm p{};
    p.slotgroups = g.data();
    for (ZV_U32 m = 0; m < 4; m++)
        p.trans_limits.tx[m] = p.trans_limits.rx[m] = 4;
    // The handle is needed only to judge the result. Callers name the port through tdm_port()
    // afterwards.
    ZV_handle port_handle = 0;
    return made(port_handle, ZV_PortCreate(0, port, &p));
}

::testing::AssertionResult FullRoad::walk(const char *phase, const std::vector<Step> &steps, const Answer &answer)
{
    // One capture serves the whole walk and records the errors the driver raises while the steps
    // run, with the function, file and line that raised them.
    ErrorCapture errors;
    // The steps run in the order they were added and the first bad one ends the walk. Going on
    // would make no sense, since later steps use handles that earlier ones made.
    for (const Step &s : steps) {
        // Cleared before each step, so that an error found afterwards belongs to this step and not
        // to one before it.
        errors.clear();
        const ZV_status st = s.run();
        // The listener hears of a step before its result is judged, so it is also told the status
        // of the step that ends the walk. An empty function means that nobody listens.
        if (answer)
            answer(s.name, st);
        /* A step that answers ZV_OK has raised nothing. */
        if (st == ZV_OK && !errors.empty())
            return ::testing::AssertionFailure() << phase << ": step \"" << s.name << "\" answered ZV_OK yet raised "
                                                 << ZV_ErrorString(errors.last().code) << " in "
                                                 << errors.last().function << " (" << errors.last().file << ":"
                                                 << errors.last().line << ")";
        // A failed step reports its status as a number and as text. The place that raised it is
        // added only when something was captured, because a step may also answer an error of its
        // own making without raising one.
        if (st != ZV_OK) {
            auto r = ::testing::AssertionFailure();
            // The text is always "0x" and eight digits, ten characters and the end mark, so
            // sixteen bytes are enough. The cast gives the format the unsigned type it expects.
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(st));
            r << phase << ": step \"" << s.name << "\" answered " << code << " (" << ZV_ErrorString(st) << ")";
            if (!errors.empty())
                r << ", raised in " << errors.last().function << " (" << errors.last().file << ":"
                  << errors.last().line << ")";
            return r;
        }
    }
    // Reached when no step failed, and also for an empty list, which counts as a success: a family
    // with nothing to do in the current variant passes this way.
    return ::testing::AssertionSuccess();
}

/* ---- init ------------------------------------------------------------------------------- */

void FullRoad::add_init(std::vector<Step> &s)
{
    // Fills the configuration members and calls nothing in the driver. The next two steps depend
    // on it: ZV_SysInit gets the address of context_, which in turn points to the other members
    // filled here.
    s.push_back({"firmware image and context", [this]() -> ZV_status {
                     zvdps::ImageBuilder b = zvdps::standin();
                     // The feature has to be switched on before the image is taken, since image()
                     // is what the chip is given. Without it the PTP module of add_more_prepare
                     // would meet firmware that does not announce PTP.
                     b.feature(ZVI_PTP_FEATURE, true);
                     // The builder is local to the step, so its results go into members; the
                     // context keeps pointers into these two buffers.
                     image_ = b.image();
                     pc_table_ = b.pc_table();
                     // Each interrupt queue gets the same entry. The array is walked by reference
                     // so that the queue data itself is filled.
                     for (ZV_int_queue_entry &q : queues_.queue)
                         q = ZV_int_queue_entry{10, 1};

                     // The structure is reset before it is filled, so a field that is not named
                     // below is zero. The limits that follow bound what the later phases can
                     // create, because a subsystem's tables are sized from them when the chip is
                     // initialised; a new object in a test may need its limit raised here.
                     iw_ = ZV_iw_global{};
                     iw_.max_aggs = 128;
                     /* a second aggregation table (class 14) for the tests that name one */
                     iw_.max_ext_aggs = 2;
                     iw_.max_bridging_systems = 2; /* the road's, and one a test makes of its own */
                     iw_.max_vlan_priority_maps = 1;
                     iw_.max_dscp_maps = 1;
                     iw_.iw_bkgd_entries = 1000;
                     iw_.host_port_limits[0] = 1;
                     /* the road's host transmit channel into the bridge, and one
                        more for a road that sends into another system */
                     iw_.host_port_limits[3] = 2;
                     iw_.policer_mode = 1;
                     iw_.stat_bundles_enable = 1;
                     iw_.flow_stat_enable = 1;
                     iw_.fiwst_enable = 1;
                     // Multicast is switched on together with the group and member limits further
                     // down. The road uses one group with one member and leaves the rest to tests.
                     iw_.mfc_enable = 1;
                     iw_.learning_mode = 1;
                     iw_.port_flow_mode = 1;
                     // The road creates two bridge ports, and its systems set limits of their own
                     // below this one, such as four ports for the bridge and two for the routing
                     // system.
                     iw_.max_iw_ports = 8;
                     iw_.max_mc_groups = 4;
                     iw_.max_mc_members = 16;
                     iw_.uppt_entries = 32;
                     iw_.max_policers = 1;
                     /* routing, MPLS and switching systems */
                     iw_.max_routing_systems = 2;
                     // Three lookup tables are enabled at once and each has its own size below: 64
                     // entries for each of the IP versions and 16 for the classifier's.
                     iw_.lpm_mode = ZV_IW_LPM_IPV4 | ZV_IW_LPM_IPV6 | ZV_IW_LPM_DFC;
                     iw_.lpm_ipv4_size = 64;
                     iw_.lpm_ipv6_size = 64;
                     /* LPM tables of the application's own (class filters) */
                     iw_.lpm_bridging_limit = 2;
                     iw_.lpm_dfc_size = 16;
                     iw_.dfc_options = 0x3;
                     // One MPLS system is allowed here because the routing system made in
                     // add_services_prepare asks for MPLS beside IPv4.
                     iw_.max_mpls_systems = 1;
                     iw_.mpls_label_lists = 4;
                     iw_.mpls_label_list_size = 1024;
                     iw_.max_switching_systems = 2;
                     iw_.ext_fiwt_enable = 1;
                     iw_.fr_tx_stats_enable = 1;
                     iw_.max_nat_systems = 1;
                     iw_.compression_limits = &comp_limits_;

                     // Zeroed and then given the limits that the ATM steps draw on: the VC group,
                     // and the UPC table that add_atm_build attaches to the AAL5 receive channel.
                     atm_ = ZV_atm_global{};
                     atm_.hier_groups = 2;      /* VC groups */
                     atm_.pm_entries = 4;
                     atm_.policer_limit_1 = 4;  /* UPC switching tables */

                     context_ = ZV_context{};
                     context_.max_qnodes = 16;
                     // The table gives the starting placement and the lines below move single
                     // virtual buses, so the order matters. Virtual bus 27, for example, starts on
                     // 5, which means none, and ends on 1, the packet bus, where the delay buffers
                     // can live.
                     for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
                         context_.bus_bank[v] = ZV_bus_bank{kBusOfVirtualBus[v], 0};
                     /* ATM: time stamps, SRTS tables, QTDs on the host bus */
                     for (unsigned v : {5u, 25u, 29u, 33u})
                         context_.bus_bank[v] = ZV_bus_bank{3, 0};
                     /* multilink Frame Relay link tables (6) and sequence tables (36);
                        IMA delay buffers and the multilink PPP sequence table (27) */
                     for (unsigned v : {6u, 27u, 36u})
                         context_.bus_bank[v] = ZV_bus_bank{1, 0};
                     /* multilink PPP: its state on the free-buffer descriptors' bus, its
                        link buffers on the host bus */
                     context_.bus_bank[19] = context_.bus_bank[15];
                     // These two leave the places the table gave them: 16 moves from the packet
                     // bus and 20 from the parameter bus, both to 3, the host bus. The line above
                     // moves 19 from the internal bus to wherever virtual bus 15 lies, here the
                     // parameter bus, and follows if 15 is moved in the table.
                     context_.bus_bank[16] = context_.bus_bank[20] = ZV_bus_bank{3, 0};
                     /* CESoP: the out-of-band CAS table and the PWE3 channels' entries (7),
                        the transparent channels' buffers (37) on the internal bus */
                     context_.bus_bank[7] = context_.bus_bank[37] = ZV_bus_bank{2, 0};
                     /* the V2 policers' external table (40) on the parameter bus */
                     context_.bus_bank[40] = ZV_bus_bank{0, 0};
                     // Both entries get the same image, and the line below gives both the same
                     // table. Image and table come from one builder and must be replaced together.
                     context_.dps_image[0] = context_.dps_image[1] = image_.data();
                     context_.dps_pc_table[0] = context_.dps_pc_table[1] = pc_table_.data();
                     context_.int_queue_data = &queues_;
                     context_.max_pools = 32;
                     // From here on the context refers to the two member structures, so they have
                     // to be complete before ZV_SysInit and must not be reassigned while it reads
                     // them.
                     context_.atm_data = &atm_;
                     context_.iw_data = &iw_;
                     return ZV_OK;
                 }});
    // The driver as a whole is started before the chip, and ZV_SysInit then brings up chip 0 from
    // the context that the first step filled. Every create call of prepare() needs both.
    s.push_back({"ZV_DriverInit", [] { return ZV_DriverInit(); }});
    s.push_back({"ZV_SysInit", [this] { return ZV_SysInit(0, &context_); }});
}

::testing::AssertionResult FullRoad::init()
{
    // The steps are collected first and run afterwards by walk(). The closures read the members
    // when they run, not when they are added.
    std::vector<Step> s;
    add_init(s);
    return walk("init", s);
}

/* ---- before the commit ------------------------------------------------------------------- */

void FullRoad::add_enet_prepare(std::vector<Step> &s)
{
    // The bridge has room for four ports. The road uses two of them, the host's with tag 13 and
    // the Ethernet's with tag 12, and a test may add the others.
    s.push_back({"bridging system", [this]() -> ZV_status {
                     ZV_iw_sys_bridging c{};
                     c.max_flows = 40;
                     c.classification_mode = 2;
                     c.classifier_type = 2;
                     c.max_class_rules = 4;
                     c.learning = 1;
                     c.learning_mode = 1;
                     c.learning_queue_size = 100;
                     c.learning_int_mode = 1;
                     c.learning_int_rate = 1;
                     c.fdb_hash_size = 10;
                     c.member_set_hash_size = 10;
                     c.gap_size = 64;
                     c.max_bridge_ports = 4;
                     // The classifier's settings are kept as raw memory in a member array and are
                     // handed over under the type the driver expects, so the array's layout and
                     // alignment have to suit ZV_dfc_sys_info.
                     c.dfc_info = reinterpret_cast<ZV_dfc_sys_info *>(dfc_info_);
                     return made(h.bridge, ZV_IwSystemCreate(0, ZV_IW_SYSTEM_BRIDGING_VLAN, &c));
                 }});
    // The pool comes first because the queue node takes its handle. Much hangs on this pair: the
    // bridge's channels, the PPP bundle, PDCP, fragmentation, iTDM and the TDM switch queue on
    // h.iw_qnode, and run() takes its frame from h.iw_pool. Both are therefore kept in h.
    s.push_back({"interworking pool and queue node", [this]() -> ZV_status {
                     ZV_pool_buffer_data p{64, 64, 2048, 0, 3, 0};
                     if (ZV_status st = made(h.iw_pool, ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &p)); st != ZV_OK)
                         return st;
                     ZV_qnode_iwq q{0, 64, h.iw_pool};
                     return made(h.iw_qnode, ZV_QNodeCreate(0, ZV_QNODE_IW, &q));
                 }});
    // A host queue node needs two pools, one of data buffers and one of descriptor rings, and both
    // must exist before it does. The multilink PPP receive channels and the G.bond link use this
    // node.
    s.push_back({"host pools and queue node", [this]() -> ZV_status {
                     ZV_pool_buffer_data p{64, 0, 2048, 0, 3, 0};
                     if (ZV_status st = made(h.host_pool, ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &p)); st != ZV_OK)
                         return st;
                     ZV_pool_ring_data r{16, 16, 3, 0};
                     if (ZV_status st = made(h.ring_pool, ZV_PoolCreate(0, ZV_POOL_RING_16, &r)); st != ZV_OK)
                         return st;
                     ZV_qnode_hostq q{h.host_pool, h.ring_pool, 1};
                     return made(h.host_qnode, ZV_QNodeCreate(0, ZV_QNODE_HOST, &q));
                 }});
    s.push_back({"multicast queue node", [this]() -> ZV_status {
                     ZV_qnode_iw_mcq q{0, 16, 64, 2048, 0};
                     return made(h.mc_qnode, ZV_QNodeCreate(0, ZV_QNODE_IW_MULTICAST, &q));
                 }});
    // The device is created on the handle of the port, so the port must succeed first. The CESoP
    // feature in add_trans_prepare names this device as its input, which is one reason why the
    // Ethernet steps come first in prepare().
    s.push_back({"Ethernet port and device", [this]() -> ZV_status {
                     ZV_port_enet p{};
                     p.pkt_limits = ZV_port_pkt_limits{2, 1, 0, 0, 255};
                     p.flowmode = ZV_ENET_FLOWMODE_FAST;
                     p.interface_mode = 12;
                     if (ZV_status st = made(h.enet_port, ZV_PortCreate(0, kEnetPort, &p)); st != ZV_OK)
                         return st;
                     ZV_device_enet d{};
                     d.tx_channels = 2;
                     d.max_sdu = 2048;
                     d.operating_speed = 255;
                     // Every byte of the address is 0xAA. The frame that add_enet_run sends uses
                     // the same six bytes as its source, so the two have to change together.
                     std::memset(d.mac_addr, 0xAA, sizeof d.mac_addr);
                     // The low half of the device's transmit rate: 1000000000 fits in 32 bits, so
                     // the high half can stay zero.
                     d.max_tx_rate_low = 1000000000u;
                     return made(h.enet_device, ZV_DeviceCreate(h.enet_port, 0, kDevEnet, &d));
                 }});
    // Neither the host port nor its device takes a configuration, hence the null pointers. The
    // host channels of the bridge are made on this device.
    s.push_back({"host port and device", [this]() -> ZV_status {
                     if (ZV_status st = made(h.host_port, ZV_PortCreate(0, kHostPort, nullptr)); st != ZV_OK)
                         return st;
                     return made(h.host_device, ZV_DeviceCreate(h.host_port, 0, kDevHost, nullptr));
                 }});
}

void FullRoad::add_atm_prepare(std::vector<Step> &s)
{
    s.push_back({"calendar wheels", [] {
                     /* an ATM wheel for the shaped ATM channels */
                     const ZV_calendar_wheel wheels[2] = {{ZV_CW_TYPE_ATM, 0, 10, 800000}, {ZV_CW_TYPE_END, 0, 0, 0}};
                     // The list of wheels ends with an entry of type ZV_CW_TYPE_END; the driver
                     // reads entries until it meets that one. The array is local to the step and
                     // lives only for the call.
                     return ZV_SysSchedulerCreate(0, wheels);
                 }});
    // Comes before the ATM device, which asks for VC group shaping through hier_mode. The mode
    // applies to the chip and not to a device, so it is a feature of its own.
    s.push_back({"VC group shaping mode", [] {
                     ZV_feature_atm_hier_shaping_mode mode{1};
                     return ZV_FeatureInit(0, ZV_FEATURE_ATM_HIER_SHAPING_MODE, &mode);
                 }});
    // The line carries 24 slots in one group, and the device's range {0, 23} covers them all. A
    // range beyond the port's slots would name slots the port does not have.
    s.push_back({"ATM TDM line and device", [this]() -> ZV_status {
                     std::vector<ZV_tdm_slotgroup> &g = slotgroups_.emplace_back(
                         std::vector<ZV_tdm_slotgroup>{{1, 24}, {0, 0}});
                     ZV_port_tdm p{};
                     p.slotgroups = g.data();
                     // The limits count channels by kind and are set on the port, before any
                     // channel exists. The road makes one AAL1 channel per direction of the two
                     // allowed and one group member of the four, so a test has a few left.
                     p.atm_limits.limit[0] = p.atm_limits.limit[1] = 16;
                     p.atm_limits.limit[4] = p.atm_limits.limit[5] = 2; /* AAL1 */
                     p.atm_limits.limit[11] = 4;                        /* AAL0 group members */
                     if (ZV_status st = made(h.atm_port, ZV_PortCreate(0, kAtmPort, &p)); st != ZV_OK)
                         return st;
                     std::vector<ZV_tdm_slot_range> &r = ranges_.emplace_back(std::vector<ZV_tdm_slot_range>{{0, 23}});
                     ZV_device_tdm_atm d{};
                     d.n_ranges = 1;
                     d.ranges = r.data();
                     d.alpha = 7, d.delta = 6, d.lookup_mode = 1;
                     d.hier_mode = 2; /* shapes through VC groups */
                     // vp_vc_ is a member array that the device's configuration points to, and the
                     // IMA lines' devices point to the same one, so a change to it reaches those
                     // devices as well.
                     d.vp_vc = vp_vc_;
                     return made(h.atm_device, ZV_DeviceCreate(tdm_port(kAtmPort), 0, kDevAtm, &d));
                 }});
    // The ring and buffer pools are made only for this queue node and their handles are not kept.
    // No teardown step deletes them; they stay until the driver is released.
    s.push_back({"ATM host queue node", [this]() -> ZV_status {
                     ZV_pool_ring_data rings{24, 8, 1, 0};
                     ZV_pool_buffer_data buffers{64, 0, 2000, 0, 3, 0};
                     ZV_handle ring_pool = 0, buffer_pool = 0;
                     if (ZV_status st = made(ring_pool, ZV_PoolCreate(0, ZV_POOL_RING_16, &rings)); st != ZV_OK)
                         return st;
                     if (ZV_status st = made(buffer_pool, ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers)); st != ZV_OK)
                         return st;
                     ZV_qnode_hostq q{buffer_pool, ring_pool, 0};
                     return made(h.atm_qnode, ZV_QNodeCreate(0, ZV_QNODE_HOST, &q));
                 }});
    // The same pattern as the ATM host node, with smaller buffers. The AAL1 channels in both
    // directions use this node.
    s.push_back({"CES queue node", [this]() -> ZV_status {
                     ZV_pool_ring_data rings{4, 8, 1, 0};
                     ZV_pool_buffer_data buffers{64, 0, 256, 0, 3, 0};
                     ZV_handle ring_pool = 0, buffer_pool = 0;
                     if (ZV_status st = made(ring_pool, ZV_PoolCreate(0, ZV_POOL_RING_16, &rings)); st != ZV_OK)
                         return st;
                     if (ZV_status st = made(buffer_pool, ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers)); st != ZV_OK)
                         return st;
                     ZV_qnode_ces q{};
                     q.buffer_pool = buffer_pool, q.bd_pool = ring_pool, q.attribute = 2, q.udp_buffers = 3;
                     return made(h.ces_qnode, ZV_QNodeCreate(0, ZV_QNODE_CES, &q));
                 }});
    // Three things AAL2 needs before the commit: the node that holds the CIDs, the node for the
    // CPS packets with its two pools, and the feature that sizes AAL2 as a whole. The CID steps of
    // add_atm_build take both nodes.
    s.push_back({"AAL2 queue nodes and feature", [this]() -> ZV_status {
                     ZV_qnode_cid cid{3, 0, 0, 4, 4, 32};
                     if (ZV_status st = made(h.cid_qnode, ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &cid)); st != ZV_OK)
                         return st;
                     ZV_pool_ring_data r64{8, 8, 1, 0};
                     ZV_pool_buffer_data b{64, 0, 256, 0, 3, 0};
                     ZV_handle d64 = 0, buffers = 0;
                     if (ZV_status st = made(d64, ZV_PoolCreate(0, ZV_POOL_RING_64, &r64)); st != ZV_OK)
                         return st;
                     if (ZV_status st = made(buffers, ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b)); st != ZV_OK)
                         return st;
                     ZV_qnode_two_pool packets{buffers, d64, 0, 0, 0, 0};
                     if (ZV_status st = made(h.cps_qnode, ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &packets)); st != ZV_OK)
                         return st;
                     ZV_feature_aal2 f{16, 16, 0, 1, 1};
                     return ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f);
                 }});
    s.push_back({"policer module", [this]() -> ZV_status {
                     // The module's configuration is a set of pointers to member structures, one
                     // for each kind of policer, so it is assembled in a member too and not on the
                     // step's stack.
                     policer_ = ZV_module_policer{&policer_v2_, &policer_v1_, &policer_atm_, 0};
                     return ZV_ModuleInit(0, ZVI_PolicerModuleInit, &policer_);
                 }});
    s.push_back({"OAM in the firmware", [this]() -> ZV_status {
                     ZV_feature_oam_fm f{};
                     for (ZV_U32 &p : f.parameter)
                         p = 0x11110000u;
                     f.options = 1;
                     f.mode = 0; /* generation by the firmware */
                     // The settings are prepared in a local structure and copied, and the driver
                     // is given the address of the copy, which lives as long as the road.
                     oam_ = f;
                     return ZV_FeatureInit(0, ZV_FEATURE_OAM_FM, &oam_);
                 }});
}


/* ---- multilink: IMA, Frame Relay, PPP -------------------------------------------------------- */

void FullRoad::add_multilink_prepare(std::vector<Step> &s)
{
    // Both lines are made alike: 24 slots, of which the device takes only 0 to 7. The devices'
    // handles are kept in h.ima_devices, because ZV_ImaLinkAdd turns them into the group's links
    // later. In the bonding variant they remain plain ATM devices.
    s.push_back({"IMA lines and their ATM devices", [this]() -> ZV_status {
                     for (ZV_U32 k = 0; k < 2; k++) {
                         const ZV_U32 port = kImaPorts[k];
                         std::vector<ZV_tdm_slotgroup> &g = slotgroups_.emplace_back(
                             std::vector<ZV_tdm_slotgroup>{{1, 24}, {0, 0}});
                         ZV_port_tdm p{};
                         p.slotgroups = g.data();
                         p.atm_limits.limit[0] = p.atm_limits.limit[1] = 8;
                         ZV_handle port_handle = 0;
                         // A failure on one line leaves the loop at once, so the second line is
                         // not attempted.
                         if (ZV_status st = made(port_handle, ZV_PortCreate(0, port, &p)); st != ZV_OK)
                             return st;
                         std::vector<ZV_tdm_slot_range> &r = ranges_.emplace_back(std::vector<ZV_tdm_slot_range>{{0, 7}});
                         ZV_device_tdm_atm d{};
                         d.n_ranges = 1;
                         d.ranges = r.data();
                         d.alpha = 7, d.delta = 6, d.lookup_mode = 1;
                         d.vp_vc = vp_vc_;
                         if (ZV_status st = made(h.ima_devices[k], ZV_DeviceCreate(port_handle, 0, kDevAtm, &d)); st != ZV_OK)
                             return st;
                     }
                     return ZV_OK;
                 }});
    // In the bonding variant the step still runs but makes nothing and leaves h.ima_system at
    // zero. The build step looks at that field, not at the variant, to learn whether there is a
    // system.
    s.push_back({"IMA system", [this]() -> ZV_status {
                     /* the bonding road's G.bond has the IMA engine's table bases */
                     if (variant_ == Variant::Bonding)
                         return ZV_OK;
                     ZV_ima_system c = road_ima_system(ima_modes_);
                     return made(h.ima_system, ZV_ImaSystemCreate(0, &c));
                 }});
    s.push_back({"multilink Frame Relay system and lines", [this]() -> ZV_status {
                     /* the bonding road's EFM bonding has the firmware's table
                        bases; its lines and Frame Relay host queue are made all the same */
                     const ZV_mfr_system m = road_mfr_system();
                     // The choice is made first and its status judged afterwards, so the same path
                     // serves both cases. When the system is left out, h.mfr_system stays zero and
                     // the build step for the bundle passes.
                     const ZV_status system =
                         variant_ == Variant::Bonding ? ZV_status{ZV_OK} : made(h.mfr_system, ZV_MfrSystemCreate(0, &m));
                     if (system != ZV_OK)
                         return system;
                     for (ZV_U32 port : kMfrPorts) {
                         std::vector<ZV_tdm_slotgroup> &g = slotgroups_.emplace_back(
                             std::vector<ZV_tdm_slotgroup>{{1, 24}, {0, 0}});
                         ZV_port_tdm p{};
                         p.slotgroups = g.data();
                         ZV_handle port_handle = 0;
                         if (ZV_status st = made(port_handle, ZV_PortCreate(0, port, &p)); st != ZV_OK)
                             return st;
                     }
                     ZV_pool_buffer_data adj{32, 64, 1024, 0, 3, 0};
                     // Two pools of the same shape: the bundle takes element 0 as its host adjunct
                     // pool and element 1 as its interworking one. The loop works on references so
                     // that the handles land in h.
                     for (ZV_handle &a : h.mfr_adjunct)
                         if (ZV_status st = made(a, ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &adj)); st != ZV_OK)
                             return st;
                     /* on bus 1: the receive thread takes a channel's flush request,
                        a buffer of this pool, from a FIFO of that bus */
                     ZV_pool_buffer_data fr{64, 64, 1024, 0, 1, 0};
                     ZV_handle fr_pool = 0;
                     if (ZV_status st = made(fr_pool, ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &fr)); st != ZV_OK)
                         return st;
                     ZV_qnode_fr_hostq fq{2, 32, fr_pool};
                     // This node serves the bundle in both directions and also the Frame Relay
                     // device of the next step but one, so it must be made even where there is no
                     // multilink Frame Relay system.
                     return made(h.fr_host_qnode, ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &fq));
                 }});
    // Makes two lines of 24 slots, each with an HDLC device over the whole line, then the
    // multilink PPP and PPPmux systems. The bundle that joins the two devices can only be made
    // after the commit, in add_multilink_build.
    s.push_back({"multilink PPP: HDLC lines, systems", [this]() -> ZV_status {
                     for (ZV_U32 k = 0; k < 2; k++) {
                         std::vector<ZV_tdm_slotgroup> &g = slotgroups_.emplace_back(
                             std::vector<ZV_tdm_slotgroup>{{1, 24}, {0, 0}});
                         ZV_port_tdm p{};
                         p.slotgroups = g.data();
                         p.pkt_limits = {8, 8, 0, 0, 1};
                         ZV_handle port_handle = 0;
                         if (ZV_status st = made(port_handle, ZV_PortCreate(0, kMpPorts[k], &p)); st != ZV_OK)
                             return st;
                         std::vector<ZV_tdm_slot_range> &r = ranges_.emplace_back(std::vector<ZV_tdm_slot_range>{{0, 23}});
                         ZV_device_tdm_hdlc d{};
                         d.n_ranges = 1;
                         d.ranges = r.data();
                         d.n_flags = 2, d.tx_mode = 0, d.max_sdu = 1536;
                         if (ZV_status st = made(h.mp_devices[k], ZV_DeviceCreate(port_handle, 0, kDevHdlc, &d)); st != ZV_OK)
                             return st;
                     }
                     ZV_mcmp_system c{};
                     c.mp.max_bundles = kMpBundles;
                     c.mp.max_links = 3;
                     c.mp.buffer_size = 256;
                     c.mp.num_buffers = 16;
                     c.mp.num_bds = 8;
                     c.mp.max_seq_bds = 64;
                     c.mp.iw_bkgnd = 1;
                     c.mp.clock_rate = 8000000;
                     c.mp.clock_divider = 1;
                     c.mp.iw_limits[0] = c.mp.iw_limits[1] = 16;
                     // Only the mp part of the structure is passed. The outer one is filled
                     // because it contains the settings in the form the call takes.
                     if (ZV_status st = made(h.mp_system, ZV_MpSystemCreate(0, &c.mp)); st != ZV_OK)
                         return st;
                     ZV_pppmux_system x{4, 4, 0, {}};
                     return made(h.pppmux_system, ZV_PPPMuxSystemCreate(0, &x));
                 }});
    // Both ports are made in one loop and the devices after it, each of its own type. The receive
    // queue of the Frame Relay device is h.fr_host_qnode, so this step has to follow the multilink
    // Frame Relay one.
    s.push_back({"an HDLC and a Frame Relay line and device", [this]() -> ZV_status {
                     for (ZV_U32 port : {kHdlcPort, kFrPort}) {
                         std::vector<ZV_tdm_slotgroup> &g = slotgroups_.emplace_back(
                             std::vector<ZV_tdm_slotgroup>{{1, 24}, {0, 0}});
                         ZV_port_tdm p{};
                         p.slotgroups = g.data();
                         p.pkt_limits = {8, 8, 0, 0, 1};
                         ZV_handle port_handle = 0;
                         if (ZV_status st = made(port_handle, ZV_PortCreate(0, port, &p)); st != ZV_OK)
                             return st;
                     }
                     // One range list serves both devices, since each covers slots 0 to 23 of its
                     // own line. It stays alive in ranges_.
                     std::vector<ZV_tdm_slot_range> &r = ranges_.emplace_back(std::vector<ZV_tdm_slot_range>{{0, 23}});
                     ZV_device_tdm_hdlc d{};
                     d.n_ranges = 1;
                     d.ranges = r.data();
                     d.n_flags = 2, d.tx_mode = 1, d.max_sdu = 1536;
                     d.tq_types[2] = d.tq_types[3] = 1;
                     if (ZV_status st = made(h.hdlc_device, ZV_DeviceCreate(tdm_port(kHdlcPort), 0, kDevHdlc, &d));
                         st != ZV_OK)
                         return st;
                     ZV_device_tdm_fr f{};
                     f.n_ranges = 1;
                     f.ranges = r.data();
                     // The device carries 32 DLCIs starting at 16, so the last one it accepts is
                     // 47. The rx_max_sdu of 1024 equals the buffer size of the pool behind its
                     // receive queue.
                     f.n_flags = 2, f.max_sdu = 1536, f.n_dlci = 32, f.first_dlci = 16, f.rx_max_sdu = 1024;
                     f.rx_queue = h.fr_host_qnode;
                     f.tq_types[2] = f.tq_types[3] = 1;
                     return made(h.fr_device, ZV_DeviceCreate(tdm_port(kFrPort), 0, kDevFr, &f));
                 }});
}

// Every step here depends on objects made before the commit. The order also matters inside the
// list: PPPmux groups are made on the multilink PPP bundle and come last.
void FullRoad::add_multilink_build(std::vector<Step> &s)
{
    // Without an IMA system, as in the bonding variant, there is nothing to build and the step
    // passes.
    s.push_back({"IMA group and links", [this]() -> ZV_status {
                     if (!h.ima_system)
                         return ZV_OK;
                     ZV_ima_group c{};
                     c.ima_id = 7;
                     c.frame_length = 2;
                     c.version = 1;
                     c.tx_clock = 1;
                     c.min_tx_links = c.min_rx_links = 1;
                     c.alpha = 2, c.beta = 2, c.gamma = 1;
                     c.cell_period = 220u << 16;
                     // This is 220, the upper half of cell_period, times 128. The two describe one
                     // timing and have to be changed together.
                     c.frame_time = 28160;
                     c.max_delay = 20;
                     c.atm_device = &ima_device_;
                     c.restart_delay = 2;
                     c.far_end_time = 1;
                     if (ZV_status st = made(h.ima_group, ZV_ImaGroupCreate(h.ima_system, &c)); st != ZV_OK)
                         return st;
                     // The same device is passed twice, once for each direction, so a link sends
                     // and receives on one line. With the minimum set to one link each way, the
                     // group does not depend on both.
                     for (ZV_U32 k = 0; k < 2; k++) {
                         ZV_ima_link l{};
                         l.direction = 2;
                         l.link_id = ZV_IMA_LINK_ID_ANY;
                         // All six alarm fields are set by hand because zero would be a value like
                         // any other; ZV_IMA_NONE says that the link uses no setting of its own.
                         l.alarm = {ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE};
                         if (ZV_status st = made(h.ima_links[k], ZV_ImaLinkAdd(h.ima_group, h.ima_devices[k], h.ima_devices[k], &l));
                             st != ZV_OK)
                             return st;
                     }
                     /* the engine takes the link adds: a road whose engine cannot
                        find its memory stops here */
                     return ima_commands_done(h.ima_group);
                 }});
    // The bundle sends and receives through the same Frame Relay host node. Its links are made
    // straight on slots of the two lines and need no device, which is why prepare() made only
    // ports there.
    s.push_back({"multilink Frame Relay bundle and links", [this]() -> ZV_status {
                     if (!h.mfr_system)
                         return ZV_OK;
                     ZV_mfr_bundle b{};
                     b.tx_qnode = h.fr_host_qnode;
                     b.rx_qnode = h.fr_host_qnode;
                     b.host_adjunct_pool = h.mfr_adjunct[0];
                     b.iw_adjunct_pool = h.mfr_adjunct[1];
                     b.max_sdu = 1600;
                     if (ZV_status st = made(h.mfr_bundle, ZV_MfrBundleCreate(h.mfr_system, &b)); st != ZV_OK)
                         return st;
                     for (ZV_U32 k = 0; k < 2; k++) {
                         ZV_mfr_link_tdm l{};
                         // The links get the tags 7 and 8, so they can be told apart in what the
                         // driver reports.
                         l.tag = 7 + k;
                         l.slot_range_count = 1;
                         l.slot_ranges = &mfr_slots_;
                         l.hdlc_param_a = 2;
                         l.max_tx_ctrl_frames = 2;
                         l.rx_ctrl_word = 0x1234;
                         if (ZV_status st = made(h.mfr_links[k], ZV_MfrLinkAdd(h.mfr_bundle, tdm_port(kMfrPorts[k]), 0, &l));
                             st != ZV_OK)
                             return st;
                     }
                     return ZV_OK;
                 }});
    // The receive channels come first, then the bundle, then the links that tie each HDLC device
    // to it. The teardown goes the other way: links, bundle, channels.
    s.push_back({"multilink PPP bundle and links", [this]() -> ZV_status {
                     for (ZV_U32 k = 0; k < 2; k++) {
                         // Both channels are number 9, which does not clash because each is made
                         // on a device of its own. mp_wfq_ is a member array that the
                         // configuration points to.
                         ZV_ch_hdlc c{1, 0, 1, 0, 0, 0, mp_wfq_, 300, 0, 1};
                         if (ZV_status st = made(h.mp_rx[k], ZV_ChannelCreate(9, h.mp_devices[k], h.host_qnode, 0, ZV_CHANNEL_HDLC, &c));
                             st != ZV_OK)
                             return st;
                     }
                     ZV_device_mp_bundle c = road_mp_bundle(h.iw_qnode);
                     // The bundle is created on a port, the first of the two lines, and yet takes
                     // links from both; the second line joins through ZV_MpLinkInit.
                     if (ZV_status st = made(h.mp_bundle, ZV_MpBundleCreate(tdm_port(kMpPorts[0]), &c)); st != ZV_OK)
                         return st;
                     for (ZV_handle d : h.mp_devices) {
                         ZV_mp_link l{};
                         l.link_word = 0x1234;
                         l.ring_bds = 2;
                         if (ZV_status st = ZV_MpLinkInit(h.mp_bundle, d, &l); st != ZV_OK)
                             return st;
                     }
                     return ZV_OK;
                 }});
    // Transmit and receive groups sit on the same bundle and agree on 64 bytes for a subframe and
    // 512 for a multiplexed frame, so a frame the one builds is within what the other accepts.
    s.push_back({"PPPmux groups", [this]() -> ZV_status {
                     ZV_pppmux_tx_group t{};
                     t.bundle = h.mp_bundle;
                     t.max_subframe = 64;
                     t.max_mux_frame = 512;
                     t.tx_word_a = 0x11;
                     t.tx_word_b = 0x22;
                     t.qnode = h.iw_qnode;
                     t.tx_flag_a = 1;
                     if (ZV_status st = made(h.pppmux_tx, ZV_PPPMuxTxGroupCreate(h.pppmux_system, &t)); st != ZV_OK)
                         return st;
                     ZV_pppmux_rx_group r{h.mp_bundle, 64, 512, 0x33, 0x44, 1, 0, 1, 0};
                     return made(h.pppmux_rx, ZV_PPPMuxRxGroupCreate(h.pppmux_system, &r));
                 }});
}

/* ---- UPI ports: EFM bonding and G.bond ---------------------------------------------------- */

ZV_port_upi FullRoad::upi_port(ZV_U8 mode)
{
    // This function fills members that each UPI port's configuration points to, and each call
    // fills them again. A caller must therefore create its port before it asks for the next
    // configuration, and changes to the returned structure do not undo what is shared. The mode
    // picks the kind of port and the three extensions are attached whatever the mode.
    upi_atm_limits_.limit[0] = upi_atm_limits_.limit[1] = 8;
    upi_atm_ = ZV_port_upi_atm_ext{0, ZVI_UPI_DEFAULT_CLOCK, &upi_atm_limits_, 0, 0, 1, 0}; /* VP lookup */
    upi_packet_ = ZV_port_upi_packet_ext{0, 0, &upi_pkt_limits_};
    upi_iw_ = ZV_port_upi_iw_ext{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
    ZV_port_upi c{};
    c.upi_mode = mode;
    // Both directions start as multi-PHY. The ZMUX and high-speed POS steps overwrite these fields
    // after the call.
    c.tx_characteristics = c.rx_characteristics = ZV_UPI_MULTI_PHY;
    c.atm_ext = &upi_atm_;
    c.packet_ext = &upi_packet_;
    c.iw_ext = &upi_iw_;
    return c;
}

void FullRoad::add_upi_prepare(std::vector<Step> &s)
{
    // The devices are made in all variants, while the bonding module is set up only in the bonding
    // one. Their handles are kept because the build step turns them into the group's links.
    s.push_back({"UPI packet port, its HDLC devices and the EFM bonding module", [this]() -> ZV_status {
                     ZV_port_upi c = upi_port(1); /* packet over SONET */
                     if (ZV_status st = made(h.upi_pkt_port, ZV_PortCreate(0, kEfmUpi, &c)); st != ZV_OK)
                         return st;
                     for (ZV_U32 k = 0; k < 2; k++) {
                         ZV_device_upi_pos d{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 1, 1}, 0};
                         // The index k is passed as the PHY, so the two devices share one port and
                         // differ only in that number.
                         if (ZV_status st = made(h.efm_devices[k], ZV_DeviceCreate(h.upi_pkt_port, k, kDevHdlc, &d));
                             st != ZV_OK)
                             return st;
                     }
                     if (variant_ != Variant::Bonding)
                         return ZV_OK; /* multilink Frame Relay has the firmware's table bases */
                     // The module is given the address of a member, so its settings outlive the
                     // step.
                     efm_module_ = road_efm_module();
                     return ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &efm_module_);
                 }});
    // The pool, node, port and device are made in this order because each needs the one before it,
    // except the port, which stands alone. In the mixed variant the port gets one more
    // characteristic and the device's first queue parameter is set to zero to match.
    s.push_back({"HSPI receive node, high-speed POS port and device", [this]() -> ZV_status {
                     ZV_pool_buffer_data b{8, 64, 256, 0, 3, 0};
                     if (ZV_status st = made(h.hspi_pool, ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &b)); st != ZV_OK)
                         return st;
                     ZV_qnode_iwq q{2, 100, h.hspi_pool};
                     // The option bit is combined with the queue node's type in one argument. It
                     // marks a node whose free buffers serve the HSPI, which sets it apart from
                     // the other interworking nodes of the road.
                     if (ZV_status st = made(h.hspi_qnode, ZV_QNodeCreate(0, ZV_QNODE_IW | ZV_QNODE_OPTION_HSPI_FBP, &q));
                         st != ZV_OK)
                         return st;
                     ZV_port_upi c = upi_port(2); /* high-speed POS over the HSPI */
                     const bool mixed = variant_ == Variant::HsposMixed;
                     c.tx_characteristics = ZV_UPI_MULTI_PHY | ZV_UPI_FAST | (mixed ? ZV_UPI_MIXED_SHAPING : 0);
                     if (ZV_status st = made(h.hspos_port, ZV_PortCreate(0, kHsposUpi, &c)); st != ZV_OK)
                         return st;
                     /* tx_param and tx_bit_rate are the high and low halves of the
                        device's 64-bit transmit rate: 100 Mbit/s, which the FMU
                        group of its transmit queues can run at; on a port in
                        mixed shaping every queue parameter is 0 (a mixed-flow
                        device) */
                     ZV_device_upi_hspos d{0, 100000000, 1, 2, 0, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 0, 0,
                                           nullptr, nullptr, 1, 1600, 0};
                     // The other seven parameters are zero already, so clearing the first is
                     // enough for the mixed case. Leaving it at 1 would ask for a shaped queue on
                     // a port where the device has to be mixed-flow.
                     if (mixed)
                         d.queue_params[0] = 0;
                     return made(h.hspos_device, ZV_DeviceCreate(h.hspos_port, 0, kDevHspos, &d));
                 }});
    s.push_back({"ZMUX port", [this]() -> ZV_status {
                     // upi_port() sets only entries 0 and 1 of the limits, so this entry keeps the
                     // zero it is given here when the function runs on the next line.
                     upi_atm_limits_.limit[8] = 0;
                     ZV_port_upi c = upi_port(8);
                     c.tx_characteristics = 0;
                     c.rx_characteristics = ZV_UPI_PARITY;
                     // The ZMUX extension and a separate interworking extension replace what
                     // upi_port() attached. Since they are members used by this port alone, a
                     // later call of upi_port() does not disturb them.
                     zmux_ext_ = ZV_port_upi_zmux_ext{1536, ZVI_ZMUX_TRANS_FLAG_CAS, 4, 0};
                     zmux_iw_ = ZV_port_upi_iw_ext{};
                     c.zmux_ext = &zmux_ext_;
                     c.iw_ext = &zmux_iw_;
                     return made(h.zmux_port, ZV_PortCreate(0, kZmuxUpi, &c));
                 }});
    /* G.bond publishes its group tables through the IMA engine's table
       bases: a chip carries one of the two, and G.bond is the bonding road's */
    if (variant_ != Variant::Bonding)
        return;
    // The device is created on the port before the G.bond system, and the group with its link
    // follows only after the commit. The step is added only in the bonding variant, so its handles
    // stay zero elsewhere.
    s.push_back({"UPI ATM port and the G.bond system", [this]() -> ZV_status {
                     ZV_port_upi c = upi_port(10); /* ATM cells of bonded PHYs */
                     if (ZV_status st = made(h.upi_atm_port, ZV_PortCreate(0, kGbondUpi, &c)); st != ZV_OK)
                         return st;
                     /* the port carries ATM devices too, so the commit lays out its VP
                        lookup, which ATM channels on a group need */
                     if (ZV_status st = made(h.upi_atm_device, ZV_DeviceCreate(h.upi_atm_port, kUpiAtmDevicePhy,
                                                                               kDevAtm, &upi_atm_device_));
                         st != ZV_OK)
                         return st;
                     gbond_system_ = ZV_gbond_atm_system{};
                     gbond_system_.max_groups = 2;
                     gbond_system_.max_links = 2;
                     gbond_system_.seq_table_mode = 1;
                     // A bit mask of ports, one bit for each: port 1 gives 0x2. More ports would
                     // be joined with a bitwise or.
                     gbond_system_.upi_ports = 1u << kGbondUpi;
                     gbond_system_.fbp_buffers = 16;
                     gbond_system_.timeout_period = 1000;
                     return made(h.gbond_system, ZV_GbondAtmSystemCreate(0, &gbond_system_));
                 }});
}

// Runs after the transparent steps' prepare phase, because the PWE3 channels on the ZMUX borrow
// the queue nodes made there for the TDM line.
void FullRoad::add_upi_build(std::vector<Step> &s)
{
    s.push_back({"ZMUX transparent device and its PWE3 channels", [this]() -> ZV_status {
                     ZV_device_zmux_trans d{3, 24, 48, 48, 0}; /* T1 with CAS, 24 frames, 48-byte units */
                     if (ZV_status st = made(h.zmux_device, ZV_DeviceCreate(h.zmux_port, 1, kDevTrans, &d)); st != ZV_OK)
                         return st;
                     // One configuration serves both directions. Number 10 is the transmit channel
                     // and number 11 the receive one, told apart by the direction argument, 1 and
                     // 0. The 24 slots and the payload of 48 repeat the figures of the device
                     // above.
                     ZV_ch_trans_pwe3 c{};
                     c.num_slots = 24;
                     c.payload_size = 48;
                     c.jitter_buffer_size = 4;
                     c.tx_udcas = 5;
                     if (ZV_status st = made(h.zmux_pw_tx, ZV_ChannelCreate(10, h.zmux_device, h.trans_tx_qnode, 1, kChPwe3, &c));
                         st != ZV_OK)
                         return st;
                     return made(h.zmux_pw_rx, ZV_ChannelCreate(11, h.zmux_device, h.trans_rx_qnode, 0, kChPwe3, &c));
                 }});
    s.push_back({"EFM bonding group and links", [this]() -> ZV_status {
                     if (variant_ != Variant::Bonding)
                         return ZV_OK;
                     const ZV_efm_bonding_group g{};
                     if (ZV_status st = made(h.efm_group, ZV_EfmBondingGroupCreate(0, &g)); st != ZV_OK)
                         return st;
                     for (ZV_U32 k = 0; k < 2; k++) {
                         // The links join the group in the disabled state; the road never enables
                         // them, and a test that wants traffic has to do so itself.
                         const ZV_efm_bonding_link l{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
                         if (ZV_status st = made(h.efm_links[k], ZV_EfmBondingLinkAdd(h.efm_group, h.efm_devices[k], &l));
                             st != ZV_OK)
                             return st;
                     }
                     return ZV_OK;
                 }});
    if (variant_ != Variant::Bonding)
        return;
    // The link is added on the UPI port by its PHY, not on a device. It uses a PHY of its own,
    // next to that of the ATM device which prepare() put on the same port.
    s.push_back({"G.bond group and link", [this]() -> ZV_status {
                     const ZV_gbond_atm_group g{0, 1000, 0, {}, nullptr, 0};
                     if (ZV_status st = made(h.gbond_group, ZV_GbondAtmGroupCreate(0, &g)); st != ZV_OK)
                         return st;
                     const ZV_gbond_atm_link l{77, h.host_qnode, 0, 0, {}};
                     return made(h.gbond_link, ZV_GbondAtmLinkAdd(h.gbond_group, h.upi_atm_port, kGbondPhy, &l));
                 }});
}

/* ---- PDCP, PTP and the PWE3 egress hash --------------------------------------------------- */

void FullRoad::add_more_prepare(std::vector<Step> &s)
{
    // The PDCP system uses the interworking queue node for both of its queue roles, so the
    // Ethernet steps must have run. There is no handle to keep: the system belongs to the chip,
    // and the calls answer with a plain status.
    s.push_back({"PDCP system and GTP/PDCP statistics groups", [this]() -> ZV_status {
                     const ZV_pdcp_system p{32, h.iw_qnode, h.iw_qnode};
                     if (ZV_status st = ZV_PdcpSystemCreate(0, &p); st != ZV_OK)
                         return st;
                     return ZV_IwGtpPdcpGroupStatsSystemCreate(0, 2);
                 }});
    // Set up before the commit, so that the PWE3 aggregation of add_more_build can choose the
    // hashed egress with egress_hash_mode.
    s.push_back({"PWE3 egress hash", [] {
                     ZV_feature_pwe3_hash f{8192};
                     return ZV_FeatureInit(0, ZV_FEATURE_PWE3_HASH, &f);
                 }});
    // The settings live in a member because the module is handed their address. The clock domain
    // and the port themselves are made by add_ptp_build.
    s.push_back({"PTP module", [this] {
                     ptp_system_ = ZV_ptp_system{};
                     ptp_system_.max_ports = 4;
                     return ZV_ModuleInit(0, ZVI_PtpModuleInit, &ptp_system_);
                 }});
}

void FullRoad::add_more_build(std::vector<Step> &s)
{
    /* the log channel has no delete of its own: it goes with the driver */
    if (variant_ == Variant::IwLog)
        s.push_back({"log channel", [this] {
                         // The queue node was made by add_log_prepare, which prepare() adds for
                         // the same variant. The handle is kept for tests, and no step of
                         // add_more_teardown touches it.
                         const ZV_handle ch = ZV_ChannelCreate(0, kLogHostDevice, h.log_qnode, 0, kChLog, nullptr);
                         return made(h.log_channel, ch);
                     }});
    // The aggregation sends on the Ethernet transmit channel, so the Ethernet family has to be
    // built first. Its handover settings are a member, since the aggregation's configuration only
    // points to them.
    s.push_back({"PDCP aggregation and statistics group", [this]() -> ZV_status {
                     if (ZV_status st = made(h.pdcp_stats_group, ZV_IwGtpPdcpGroupStatsCreate(0)); st != ZV_OK)
                         return st;
                     pdcp_ho_ = ZV_iw_agg_pdcp_ho_ext{};
                     pdcp_ho_.qnode = h.iw_qnode;
                     pdcp_ho_.window_guard = 4;
                     ZV_iw_agg_pdcp a{};
                     a.tag = 0x71;
                     a.txfunc = h.enet_tx;
                     a.mtu = 1500;
                     a.mode = ZV_PDCP_MODE_UPLINK;
                     a.handover = &pdcp_ho_;
                     return made(h.pdcp_agg, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PDCP, &a));
                 }});
    // The transmit side is the AAL0 channel, which makes this step depend on the ATM family. That
    // is why build() puts Family::More behind both Ethernet and ATM.
    s.push_back({"PWE3 aggregation hashing onto the AAL0 transmit channel", [this]() -> ZV_status {
                     ZV_iw_agg_pwe3 a{};
                     a.tag = 0x19;
                     a.txfunc = h.aal0_tx;
                     a.mtu = 1536;
                     a.direction = 1;
                     a.egress_hash_mode = 1;
                     a.qnode = h.atm_qnode;
                     return made(h.pwe3_agg, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PWE3, &a));
                 }});
}

void FullRoad::add_ptp_build(std::vector<Step> &s)
{
    s.push_back({"time stamps on the Ethernet device, PTP clock domain and port", [this]() -> ZV_status {
                     // Only the time stamp types are to change. The mask in the call names them,
                     // so the remaining fields of the two structures can be zero without resetting
                     // the device. Both may be local, as the call is a one-time change.
                     ZV_device_enet_ex x{};
                     x.rx_ts_type = x.tx_ts_type = 2; /* the MAC's type 1 */
                     ZV_device_enet d{};
                     d.extended = &x;
                     if (ZV_status st = ZV_DeviceModify(h.enet_device, ZV_ENET_MOD_TS_TYPES, &d);
                         st != ZV_OK)
                         return st;
                     /* unit 1: a 125 MHz input divided to 8 kHz, time stamps at 125 MHz */
                     ptp_domain_ = ZV_ptp_clock_domain{ZV_PTP_CLOCK_DCO, 0, 125000000, 8000, 1, 0, 2, 0, 125000000};
                     if (ZV_status st = made(h.ptp_domain, ZV_PtpClockDomainCreate(0, &ptp_domain_)); st != ZV_OK)
                         return st;
                     // The port works on the domain just made and on channels of the Ethernet
                     // family: it sends event messages on the Ethernet side and delivers to the
                     // host receive channel. The family must be built after Ethernet and torn down
                     // before it.
                     ptp_port_ = ZV_ptp_port{ZV_PTP_MASTER, 1, h.ptp_domain, h.enet_tx, h.host_rx, h.host_rx, h.enet_rx, 0, 0};
                     return made(h.ptp_port, ZV_PtpPortCreate(0, &ptp_port_));
                 }});
}

::testing::AssertionResult FullRoad::prepare()
{
    // The order carries dependencies. Ethernet comes first because its queue nodes and device are
    // used by the multilink, transparent, PDCP, iTDM and TDM switch steps. The steps of a variant
    // are added at the end, when everything they lean on exists. The whole list has to run before
    // commit(), which lays out the chip's memory from what has been asked for.
    std::vector<Step> s;
    add_enet_prepare(s);
    add_atm_prepare(s);
    add_multilink_prepare(s);
    add_services_prepare(s);
    add_trans_prepare(s);
    add_hc_prepare(s);
    add_upi_prepare(s);
    add_more_prepare(s);
    if (variant_ == Variant::Itdm)
        add_itdm_prepare(s);
    if (variant_ == Variant::IwLog)
        add_log_prepare(s);
    if (variant_ == Variant::TdmSwitch)
        add_tdm_switch_prepare(s);
    if (variant_ == Variant::CirEir)
        s.push_back({"packet scheduling unit with CIR/EIR pairs", [this] {
                         // The settings are kept in a member and the driver is given its address.
                         // kCirEirPairs is the number of pairs the unit is sized for.
                         psu_ = ZV_feature_psu{0, kCirEirPairs, 1600, 0};
                         return ZV_FeatureInit(0, ZV_FEATURE_PSU, &psu_);
                     }});
    return walk("prepare", s);
}

::testing::AssertionResult FullRoad::commit()
{
    // The commit is the first step and the models follow. Their addresses exist only after the
    // driver has laid out its tables, so none of them can be attached earlier.
    std::vector<Step> s;
    s.push_back({"ZV_SysCommit", [] { return ZV_SysCommit(); }});
    s.push_back({"host transmit model", [this]() -> ZV_status {
                     /* The firmware's host transmit task learns its FIFOs at the
                        commit: the four priority FIFOs on the free-buffer bus
                        (virtual bus 15) and the doorbell (virtual bus 2). */
                     host_io_ = std::make_unique<zsim::HostIo>(zsim::Chip::instance());
                     ZV_U32 kind = 0, first = 0, doorbell = 0, hiit = 0;
                     // The driver reports where it put the first FIFO and the doorbell as offsets.
                     // They are combined with the bus numbers from the context, because an offset
                     // alone does not say on which bus it lies.
                     if (ZV_status st = ZVI_ZelkiGetIwData(0, &kind, &first, &doorbell, &hiit); st != ZV_OK)
                         return st;
                     // When the driver reports no such table, there is nothing to attach to and
                     // the model stays idle; the step still succeeds.
                     if (hiit)
                         host_io_->iw_attach(context_.bus_bank[15].bus, first, context_.bus_bank[2].bus, doorbell);
                     return ZV_OK;
                 }});
    s.push_back({"serial firmware's tables", []() -> ZV_status {
                     /* The firmware finds the TDM lines' Frame Relay receive table
                        and their packet transmit entries (the lines', then one per
                        multilink PPP bundle) through the thread arbiter; the
                        stand-in is told them, as the serial fixtures tell it. */
                     ZV_U16 lines = 0;
                     if (ZV_status st = ZVI_Limits(0, ZVI_LIMIT_TDI_PORTS, &lines); st != ZV_OK)
                         return st;
                     // The TDM lines form one port group with shared tables, so the bases are read
                     // from the group and not from a single line.
                     const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[kTdmGroup];
                     const ZVI_packet_global *p = zvi::find<zvi::slot::PacketGlobal>(0);
                     if (!p || !g.gtcpt_pkt_bus)
                         return ZV_STATUS_OF(ZV_ERR_ZDRV);
                     zsim::SerialChannels &serial = zsim::Chip::instance().block<zsim::SerialChannels>();
                     serial.set_fr_rcpt(p->serial[kTdmGroup].fr_rcpt.bus);
                     // The lines' entries come first and those of the bundles follow in the same
                     // table, so the number to watch is the sum of both.
                     serial.watch_tcpt(g.gtcpt_pkt_bus, lines + kMpBundles);
                     return ZV_OK;
                 }});
    s.push_back({"transparent channels' firmware", [this]() -> ZV_status {
                     /* it lets a transparent channel go when asked, as the
                        transparent fixtures' firmware does */
                     trans_fw_ = std::make_unique<zsim::TransFirmware>(zsim::Chip::instance());
                     return ZV_OK;
                 }});
    return walk("commit", s);
}

/* ---- after the commit -------------------------------------------------------------------- */

namespace {

// The settings shared by the Ethernet receive and transmit channels. One structure serves both,
// each direction using its own fields. wfq is kept as a pointer, so the weights must outlive the
// create calls; the road passes a member.
ZV_ch_enet enet_channel(ZV_U32 *wfq)
{
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 1;
    ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
    ch.tx_shaping_params = wfq;
    ch.rx_limit = 2048;
    ch.tx_cwid = 128;
    ch.tx_tq = 0;
    ch.rx_word = 10;
    return ch;
}

// Makes one port of the bridge, with a tag that the forwarding rule can name. Both of the road's
// ports get the host aggregation as their flow aggregation, so that must exist first. The result
// is the port's handle or an error, which the caller passes to made().
ZV_handle bridge_port(ZV_handle bridge, ZV_handle agg_host, ZV_U32 tag)
{
    ZV_bridge_port b{};
    b.tag = tag;
    b.flow_agg = agg_host;
    b.bport_option_a = 1;
    // The VLAN given to frames that carry none. The forwarding rule is entered for VLAN 1 as well,
    // so the untagged frame that run() sends can match it.
    b.default_vlan = 1;
    b.max_mac_addresses = 2000;
    b.port_group = 4095;
    b.bport_option_d = 2;
    b.port_word = 1;
    return ZV_IwPortCreate(bridge, &b);
}

} // namespace

void FullRoad::add_enet_build(std::vector<Step> &s)
{
    // The first object of the host path. The aggregation made next sends to this channel, which is
    // how frames for the host leave the bridge. host_binding_ is a member because the
    // configuration points to it.
    s.push_back({"host receive channel", [this]() -> ZV_status {
                     ZV_ch_iw_rx ch{0, 0, 0, &host_binding_};
                     return made(h.host_rx, ZV_ChannelCreate(0, h.host_device, h.iw_qnode, 0, ZV_CHANNEL_IW_HOST, &ch));
                 }});
    s.push_back({"host aggregation", [this]() -> ZV_status {
                     ZV_iw_agg_bridging a{};
                     a.txfunc = h.host_rx;
                     a.interruptqueue = 1;
                     a.intmode = 1;
                     a.statmode = 1;
                     a.mtu = 1536;
                     return made(h.agg_host, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &a));
                 }});
    // The port and the aggregation refer to each other. The aggregation is therefore made without
    // a port, the port is made with the aggregation, and a modify call then fills in the missing
    // link. Only iw_port matters in that call, as the command names it.
    s.push_back({"host bridge port", [this]() -> ZV_status {
                     if (ZV_status st = made(h.bport_host, bridge_port(h.bridge, h.agg_host, 13)); st != ZV_OK)
                         return st;
                     ZV_iw_agg_bridging a{};
                     a.iw_port = h.bport_host;
                     return ZV_IwFlowAggregationModify(h.agg_host, 0, 0, ZV_IW_FLOW_AGG_CMD_IW_PORT, &a);
                 }});
    // The way into the bridge for frames from the host. The channel is tied to the bridge and
    // enters it by the host bridge port, so both must exist.
    s.push_back({"host transmit channel", [this]() -> ZV_status {
                     ZV_ch_iw_tx ch{h.bridge, 0, 0xFFFF, h.bport_host, 0};
                     return made(h.host_tx, ZV_ChannelCreate(0, h.host_device, h.iw_qnode, 1, ZV_CHANNEL_IW_HOST, &ch));
                 }});
    s.push_back({"Ethernet bridge port", [this] { return made(h.bport_enet, bridge_port(h.bridge, h.agg_host, 12)); }});
    // The receive channel is number 34 and the transmit channel number 17. Nearly every other
    // family leans on h.enet_tx, which its aggregations use as the place to send.
    s.push_back({"Ethernet channels", [this]() -> ZV_status {
                     ZV_ch_enet ch = enet_channel(wfq_);
                     if (ZV_status st = made(h.enet_rx, ZV_ChannelCreate(34, h.enet_device, h.iw_qnode, 0, ZV_CHANNEL_ENET, &ch));
                         st != ZV_OK)
                         return st;
                     return made(h.enet_tx, ZV_ChannelCreate(17, h.enet_device, h.iw_qnode, 1, ZV_CHANNEL_ENET, &ch));
                 }});
    // The receive binding sends what arrives on the channel into the bridge by the Ethernet port.
    // The transmit binding prepares the other channel to take interworking traffic, and the
    // aggregation of the next step needs it in place.
    s.push_back({"Ethernet bindings", [this]() -> ZV_status {
                     ZV_rx_binding_bridging rx{};
                     rx.mru = 1536;
                     rx.input_bport = h.bport_enet;
                     if (ZV_status st = ZV_IwRxBindingCreate(h.enet_rx, h.bridge, h.iw_qnode, &rx); st != ZV_OK)
                         return st;
                     ZV_tx_binding tx{};
                     tx.single_flow = 1;
                     tx.max_threshold = 255;
                     return ZV_IwTxBindingCreate(h.enet_tx, 0, &tx);
                 }});
    // Joins the Ethernet transmit channel with its bridge port. Unlike the host side, the port
    // exists already and can be given at once.
    s.push_back({"Ethernet aggregation", [this]() -> ZV_status {
                     ZV_iw_agg_bridging a{};
                     a.txfunc = h.enet_tx;
                     a.iw_port = h.bport_enet;
                     a.fbp_drop_threshold = 1;
                     a.interruptqueue = 1;
                     a.statmode = 1;
                     a.mtu = 1536;
                     return made(h.agg_enet, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &a));
                 }});
    // Ties one address in VLAN 1 to the Ethernet port and its aggregation. The tag 12 is the one
    // given to that port above. add_enet_run sends to this address, and add_enet_teardown removes
    // the rule by the same address and VLAN, so the three copies of the six bytes must agree.
    s.push_back({"forwarding rule", [this]() -> ZV_status {
                     ZV_l2_forward rule{};
                     rule.vlan = 1;
                     rule.static_flag = 1;
                     rule.forward_type = ZV_L2_FORWARD_PASS;
                     const ZV_U8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
                     std::memcpy(rule.mac, mac, sizeof rule.mac);
                     rule.bport_tag = 12;
                     rule.aggregation = h.agg_enet;
                     return ZV_IwMacAddressInsert(h.bridge, &rule);
                 }});
    // Comes last, because the build works on the ports and rules that the bridge has by then.
    s.push_back({"bridge build", [this] { return ZV_IwSystemBuild(h.bridge); }});
}

void FullRoad::add_atm_build(std::vector<Step> &s)
{
    s.push_back({"ATM device enable", [this] { return ZV_DeviceEnable(h.atm_device, 2); }});
    // Made before the AAL5 channels, since the transmit channel is placed into it. The group
    // itself is unshaped.
    s.push_back({"VC group", [this]() -> ZV_status {
                     ZV_atm_vc_group c{ZV_ATM_SHAPING_UNSHAPED, &unshaped_, 0, 0};
                     return made(h.vc_group, ZV_VcGroupCreate(h.atm_device, &c));
                 }});
    s.push_back({"AAL5 channels", [this]() -> ZV_status {
                     ZV_ch_aal5 c{};
                     c.vpi = 0, c.vci = 40;
                     c.max_sdu = 1500;
                     c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                     c.shaping = &unshaped_;
                     // Only the transmit channel joins the VC group, and it takes the group's
                     // index, not its handle. The field is set back to none before the same
                     // structure is used for the receive channel, since shaping concerns sending
                     // alone.
                     c.hier_group = ZV_VcGroupIndex(h.vc_group);
                     if (ZV_status st = made(h.aal5_tx, ZV_ChannelCreate(0x50, h.atm_device, h.atm_qnode, 1, ZV_CHANNEL_AAL5, &c));
                         st != ZV_OK)
                         return st;
                     c.hier_group = ZV_ATM_NO_HIER_GROUP;
                     return made(h.aal5_rx, ZV_ChannelCreate(0x51, h.atm_device, h.atm_qnode, 0, ZV_CHANNEL_AAL5, &c));
                 }});
    s.push_back({"AAL0 channels", [this]() -> ZV_status {
                     ZV_ch_aal0 c{};
                     c.vpi = 0, c.vci = 41;
                     c.cells_per_buffer = 1;
                     c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                     c.shaping = &unshaped_;
                     c.hier_group = ZV_ATM_NO_HIER_GROUP;
                     if (ZV_status st = made(h.aal0_tx, ZV_ChannelCreate(0x52, h.atm_device, h.atm_qnode, 1, ZV_CHANNEL_AAL0, &c));
                         st != ZV_OK)
                         return st;
                     return made(h.aal0_rx, ZV_ChannelCreate(0x53, h.atm_device, h.atm_qnode, 0, ZV_CHANNEL_AAL0, &c));
                 }});
    // The group is itself a channel, created with the group type and given VCI 42. Its member is a
    // further connection, VCI 43, whose cells are collected in it. The member's description is
    // needed again for the delete, with the same VPI, VCI and count.
    s.push_back({"AAL0 group", [this]() -> ZV_status {
                     ZV_ch_aal0 c{};
                     c.vpi = 0, c.vci = 42;
                     c.cells_per_buffer = 1;
                     c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                     c.shaping = &unshaped_;
                     c.hier_group = ZV_ATM_NO_HIER_GROUP;
                     if (ZV_status st = made(h.aal0_group, ZV_ChannelCreate(0x54, h.atm_device, h.atm_qnode, 0, kAal0Group, &c));
                         st != ZV_OK)
                         return st;
                     ZV_aal0_group_member_vpivci v{};
                     v.vpi = 0, v.vci = 43, v.count = 1;
                     ZV_aal0_group_member m{};
                     m.vpivci = &v;
                     return ZV_Aal0GroupMemberAdd(h.aal0_group, h.atm_device, &m);
                 }});
    // The only ATM channels here with constant bit rate shaping, which uses the calendar wheel
    // that add_atm_prepare set up. Both use the CES queue node in place of the ATM one.
    s.push_back({"AAL1 channels", [this]() -> ZV_status {
                     ZV_ch_aal1 c{};
                     c.vpi = 1, c.vci = 44;
                     c.opmode = ZV_AAL1_STRUCTURED;
                     c.struct_block = 24;
                     c.shaping_type = ZV_ATM_SHAPING_CBR;
                     c.shaping_params = &cbr_;
                     c.shaping_group = ZV_ATM_NO_HIER_GROUP;
                     c.tdm_line = 1;
                     if (ZV_status st = made(h.aal1_tx, ZV_ChannelCreate(0x55, h.atm_device, h.ces_qnode, 1, ZV_CHANNEL_AAL1, &c));
                         st != ZV_OK)
                         return st;
                     return made(h.aal1_rx, ZV_ChannelCreate(0x56, h.atm_device, h.ces_qnode, 0, ZV_CHANNEL_AAL1, &c));
                 }});
    // The CPS channels come first, then the CID group on the transmit channel and a CID on the
    // receive channel. The receive channel accepts CIDs 8 to 15, and the CID made here is 9,
    // inside that range.
    s.push_back({"AAL2 CPS channels, CID group and CID", [this]() -> ZV_status {
                     ZV_ch_aal2 tx{};
                     tx.vpi = 2, tx.vci = 45;
                     tx.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                     tx.shaping_params = &unshaped_;
                     tx.shaping_group = ZV_ATM_NO_HIER_GROUP;
                     if (ZV_status st = made(h.aal2_tx, ZV_ChannelCreate(0x57, h.atm_device, h.cid_qnode, 1, ZV_CHANNEL_AAL2_CPS, &tx));
                         st != ZV_OK)
                         return st;
                     // The receive side gets a fresh structure, since its connection, VPI 1 and
                     // VCI 46, differs from the transmit side's VPI 2 and VCI 45 and it needs the
                     // CID range as well.
                     ZV_ch_aal2 rx{};
                     rx.vpi = 1, rx.vci = 46;
                     rx.max_sdu = 45;
                     rx.cid_low = 8, rx.cid_high = 15;
                     if (ZV_status st = made(h.aal2_rx, ZV_ChannelCreate(0x58, h.atm_device, h.cid_qnode, 0, ZV_CHANNEL_AAL2_CPS, &rx));
                         st != ZV_OK)
                         return st;
                     if (ZV_status st = made(h.cid_group, ZV_CidGroupCreate(h.aal2_tx, h.cid_qnode, h.cps_qnode, ZV_CID_CPS, &cps_));
                         st != ZV_OK)
                         return st;
                     return made(h.cid, ZV_CidCreate(h.aal2_rx, h.cid_qnode, h.cps_qnode, ZV_CID_CPS, 9, &cps_));
                 }});
    // A UPC table acts only once it is attached to a receive channel. The attachment is undone
    // before the table is deleted in add_atm_teardown.
    s.push_back({"UPC table", [this]() -> ZV_status {
                     ZV_atm_upc_cbr c{1000, 50, 1, 1, 0}; /* a policer table */
                     if (ZV_status st = made(h.upc_table, ZV_UpcTableCreate(0, 0, &c)); st != ZV_OK)
                         return st;
                     return ZV_UpcTableAttach(h.aal5_rx, h.upc_table);
                 }});
    // VCI 3 is the one that ATM reserves for segment OAM cells of a virtual path, so this channel
    // takes the maintenance cells of VPI 0, the path on which the AAL5 and AAL0 channels run.
    s.push_back({"OAM receive channel", [this]() -> ZV_status {
                     ZV_ch_aal0 c{};
                     c.vpi = 0, c.vci = 3;
                     c.cells_per_buffer = 1;
                     c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                     c.shaping = &unshaped_;
                     c.hier_group = ZV_ATM_NO_HIER_GROUP;
                     return made(h.oam_rx, ZV_ChannelCreate(0x59, h.atm_device, h.atm_qnode, 0, ZV_CHANNEL_OAM, &c));
                 }});
}

void FullRoad::add_services_prepare(std::vector<Step> &s)
{
    // The three member structures describe the tables for each protocol and are pointed to by the
    // configuration. The system has room for two ports of its own.
    s.push_back({"routing system", [this]() -> ZV_status {
                     ZV_iw_sys_routing c{};
                     c.buffer_gap = 64;
                     c.max_iw_ports = 2;
                     c.routing_modes = ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_MPLS;
                     c.ipv4_sys_info = &v4_;
                     c.ipv6_sys_info = &v6_;
                     c.mpls_sys_info = &mpls_info_;
                     return made(h.routing, ZV_IwSystemCreate(0, 0 /* routing */, &c));
                 }});
    // Makes a NAT system and one session in it. The session is made before the commit, directly
    // after its system, and the address and port ranges it may use are given to the system as
    // text.
    s.push_back({"NAT system and session", [this]() -> ZV_status {
                     ZV_iw_sys_nat c{};
                     c.max_class_rules = 4;
                     c.max_sessions = 4;
                     c.classification_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
                     c.parsing_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
                     c.aging_multiplier = 10;
                     c.address_bindings = "10.0.0.1/1";
                     c.port_bindings = "192.168.0.1/1000/2";
                     c.max_icmp_sessions = 2;
                     c.dfc_sys_info = reinterpret_cast<ZV_dfc_sys_info *>(nat_dfc_);
                     c.max_iw_ports = 2;
                     if (ZV_status st = made(h.nat, ZV_IwSystemCreate(0, ZV_IW_SYSTEM_NAT, &c)); st != ZV_OK)
                         return st;
                     ZV_iw_nat_session n{};
                     n.user_tag = 0x77;
                     // Addresses are plain integers with the first byte of the dotted form on top,
                     // so the number reads from left to right as the address does. Protocol 6
                     // further down is TCP.
                     n.inside_ip = 0xC0A80105u; /* 192.168.1.5 */
                     n.remote_ip = 0x08080808u;
                     n.inside_port = 5000;
                     n.remote_port = 80;
                     n.source_network = 1;
                     n.protocol = 6;
                     n.binding_type = ZV_IW_NAT_SESSION_DYNAMIC;
                     n.aging_timeout = 30;
                     return made(h.nat_session, ZV_IwNatSessionCreate(h.nat, &n));
                 }});
    // The hash and context pools are made on the fragmentation system and are needed by the
    // reassembly group, which add_services_build creates once the aggregation it works on exists.
    s.push_back({"IP fragmentation system and pools", [this]() -> ZV_status {
                     const ZV_iw_ip_fragmentation_system c{2, 2, 2, 2, 1};
                     if (ZV_status st = made(h.ip_frag, ZV_IwIpFragmentationSystemCreate(0, &c)); st != ZV_OK)
                         return st;
                     const ZV_iw_ip_defrag_hash hash{6};
                     if (ZV_status st = made(h.defrag_hash, ZV_IwIpDefragHashPoolCreate(h.ip_frag, &hash)); st != ZV_OK)
                         return st;
                     const ZV_iw_ip_defrag_context context{8};
                     return made(h.defrag_context, ZV_IwIpDefragContextPoolCreate(h.ip_frag, &context));
                 }});
}

void FullRoad::add_services_build(std::vector<Step> &s)
{
    // Fragmentation and reassembly each get a routing aggregation of their own. One structure is
    // used for both with only the tag changed, 0x41 and 0x42; both send on the Ethernet transmit
    // channel.
    s.push_back({"IPv4 routing aggregation, fragmentation and reassembly groups", [this]() -> ZV_status {
                     ZV_iw_agg_ipv4_routing r{};
                     r.tag = 0x41;
                     r.txfunc = h.enet_tx;
                     r.mtu = 1500;
                     r.header_flags = 0x2;
                     if (ZV_status st = made(h.ipv4_agg, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &r));
                         st != ZV_OK)
                         return st;
                     const ZV_iw_ip_frag_group f{h.iw_qnode, 96, 64};
                     if (ZV_status st = made(h.frag_group, ZV_IwIpFragGroupCreate(h.ip_frag, h.ipv4_agg, &f)); st != ZV_OK)
                         return st;
                     r.tag = 0x42;
                     if (ZV_status st = made(h.ipv4_defrag_agg, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &r));
                         st != ZV_OK)
                         return st;
                     // Here the two pools of the prepare phase come into use, first the contexts
                     // and then the hash. The group must be deleted before the aggregation it
                     // stands on.
                     const ZV_iw_ip_defrag_group d{h.defrag_context, h.defrag_hash, h.iw_qnode, 1, 64, 2, 2, 1500, 0};
                     return made(h.defrag_group, ZV_IwIpDefragGroupCreate(h.ip_frag, h.ipv4_defrag_agg, &d));
                 }});
    // The member sends to the host aggregation of the Ethernet family, so a frame to the group
    // reaches the host. The multicast aggregation comes last, as it names the group by its handle.
    s.push_back({"multicast group, member and aggregation", [this]() -> ZV_status {
                     ZV_iw_mc_group g{};
                     g.max_members = 8;
                     g.qnode = h.mc_qnode;
                     g.encaps_gap = 16;
                     if (ZV_status st = made(h.mc_group, ZV_IwMcGroupCreate(0, &g)); st != ZV_OK)
                         return st;
                     ZV_iw_mc_member m{};
                     m.txfunc = h.agg_host;
                     m.member_option = 1;
                     if (ZV_status st = made(h.mc_member, ZV_IwMcMemberAdd(h.mc_group, &m)); st != ZV_OK)
                         return st;
                     ZV_iw_agg_multicast a{};
                     a.tag = 0x99;
                     a.group = h.mc_group;
                     a.mtu = 1500;
                     return made(h.mc_agg, ZV_IwFlowAggregationCreate(0, 9, &a));
                 }});
}

/* ---- transparent TDM, PWE3 and CESoP with clock recovery ----------------------------------- */

void FullRoad::add_trans_prepare(std::vector<Step> &s)
{
    s.push_back({"transparent TDM line, CES device and queue nodes", [this]() -> ZV_status {
                     /* 4 map entries of 8 slots, 4 transparent channels per direction */
                     std::vector<ZV_tdm_slotgroup> &g = slotgroups_.emplace_back(
                         std::vector<ZV_tdm_slotgroup>{{4, 8}, {0, 0}});
                     ZV_port_tdm p{};
                     p.slotgroups = g.data();
                     p.trans_limits.tx[0] = p.trans_limits.rx[0] = 4;
                     p.iw_bkgnd = 1;
                     ZV_handle port_handle = 0;
                     if (ZV_status st = made(port_handle, ZV_PortCreate(0, kTransPort, &p)); st != ZV_OK)
                         return st;
                     // The buses are read from the context and not written as numbers, so the
                     // pools follow if the placement in add_init changes. It works only after
                     // init() has filled the context.
                     const ZV_U8 bus = context_.bus_bank[37].bus, ring_bus = context_.bus_bank[15].bus;
                     ZV_pool_buffer_data bd{40, 64, 256, 0, bus, 0};
                     ZV_pool_ring_data rd{4, 8, ring_bus, 0};
                     ZV_handle pool = 0, rings = 0;
                     if (ZV_status st = made(pool, ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &bd)); st != ZV_OK)
                         return st;
                     if (ZV_status st = made(rings, ZV_PoolCreate(0, ZV_POOL_RING_16, &rd)); st != ZV_OK)
                         return st;
                     // The transmit node and the receive node further down draw buffers from the
                     // same pool; only the transmit node has rings as well.
                     ZV_qnode_hostq tq{pool, rings, 1};
                     if (ZV_status st = made(h.trans_tx_qnode, ZV_QNodeCreate(0, ZV_QNODE_HOST, &tq)); st != ZV_OK)
                         return st;
                     ZV_qnode_iwq rq{0, 40, pool};
                     if (ZV_status st = made(h.trans_rx_qnode, ZV_QNodeCreate(0, ZV_QNODE_IW, &rq)); st != ZV_OK)
                         return st;
                     // The range covers the 32 slots of the line, four map entries of eight. The
                     // channels made later use single slots out of it.
                     std::vector<ZV_tdm_slot_range> &r = ranges_.emplace_back(std::vector<ZV_tdm_slot_range>{{0, 31}});
                     trans_ces_ = ZV_device_tdm_trans_ces{};
                     trans_ces_.tx_bus = 1, trans_ces_.tx_global_bus = bus, trans_ces_.rx_bus = 1;
                     trans_ces_.rx_second_bus = bus, trans_ces_.rx_option_byte = 1;
                     ZV_device_tdm_trans d{};
                     d.n_ranges = 1;
                     d.ranges = r.data();
                     d.mode = 19; /* pseudowire CES */
                     d.rx_cas_frames = 16;
                     d.extension = &trans_ces_;
                     return made(h.trans_device, ZV_DeviceCreate(tdm_port(kTransPort), 0, kDevTrans, &d));
                 }});
    // The feature names the Ethernet device as the input on which packets arrive, so this step
    // depends on add_enet_prepare. The system is made after the feature that sizes it, and clocks_
    // is a member because the configuration points to it.
    s.push_back({"CESoP of the TDM interface with clock recovery, CESoP system", [this]() -> ZV_status {
                     ZV_feature_iw_cesop f{};
                     f.port_interface = ZV_CESOP_PORT_IF_TDM;
                     f.max_abs_pws = 2;
                     f.max_oobc_flows = 1;
                     f.clock_rec_interfaces = 4;
                     f.input_devices_num = 1;
                     f.input_devices[0] = h.enet_device;
                     f.clocks = &clocks_;
                     if (ZV_status st = ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &f); st != ZV_OK)
                         return st;
                     ZV_iw_sys_cesop c{0, 64};
                     return made(h.cesop, ZV_IwSystemCreate(0, ZV_IW_SYSTEM_CESOP, &c));
                 }});
}

void FullRoad::add_trans_build(std::vector<Step> &s)
{
    // The structure serves both directions: number 8 transmits and number 7 receives. The slots
    // come from the member array pw_slot_, and the payload of 32 bytes is repeated in the
    // aggregation of the next step.
    s.push_back({"PWE3 channels on slot 3", [this]() -> ZV_status {
                     ZV_ch_trans_pwe3 c{};
                     c.num_slots = 1;
                     c.slots = pw_slot_;
                     c.jitter_buffer_size = 8;
                     c.payload_size = 32;
                     if (ZV_status st = made(h.pw_tx, ZV_ChannelCreate(8, h.trans_device, h.trans_tx_qnode, 1, kChPwe3, &c));
                         st != ZV_OK)
                         return st;
                     return made(h.pw_rx, ZV_ChannelCreate(7, h.trans_device, h.trans_rx_qnode, 0, kChPwe3, &c));
                 }});
    // Carries packets from the network to the TDM line, so it sends on the PWE3 transmit channel.
    // The 32 is the channel's payload size, and the two must agree. The clock settings are kept in
    // clock_master_, whose address goes into the configuration.
    s.push_back({"PSN2TDM aggregation, a clock-recovery master", [this]() -> ZV_status {
                     clock_master_ = adaptive_clock_rec(1);
                     ZV_iw_agg_cesop r = cesop_master_psn2tdm(0x12, h.pw_tx, 32, &clock_master_);
                     return made(h.psn2tdm, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &r));
                 }});
    // The opposite way, from the TDM line to the network: it sends on the Ethernet channel and so
    // needs that family to be built first.
    s.push_back({"TDM2PSN aggregation", [this]() -> ZV_status {
                     ZV_iw_agg_cesop r = cesop_tdm2psn(0x21, h.enet_tx, 0x80);
                     return made(h.tdm2psn, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &r));
                 }});
    // Each channel is bound after the aggregation it works with. The receive binding names
    // h.tdm2psn, which is why add_trans_teardown has to delete that channel before the
    // aggregation.
    s.push_back({"PWE3 bindings", [this]() -> ZV_status {
                     ZV_iw_tx_binding_cesop t = cesop_tx_binding();
                     if (ZV_status st = ZV_IwTxBindingCreate(h.pw_tx, ZV_IW_TX_BINDING_CESOP, &t); st != ZV_OK)
                         return st;
                     ZV_iw_rx_binding_cesop r{h.tdm2psn};
                     return ZV_IwRxBindingCreate(h.pw_rx, h.cesop, h.trans_rx_qnode, &r);
                 }});
}

/* ---- header compression ------------------------------------------------------------------- */

void FullRoad::add_hc_prepare(std::vector<Step> &s)
{
    // The handle of this system is not kept. No test of the road can name it, and it lasts until
    // the driver is released.
    s.push_back({"PHS system", [] {
                     const ZV_phs_system c{8, 8, 2, 16};
                     ZV_handle system = 0;
                     return made(system, ZV_PhsSystemCreate(0, &c));
                 }});
    // The iTDM variant brings up IPHC where the others bring up ROHC. Both leave their handles in
    // the same three fields, so a test that uses them has to know the variant it runs in.
    if (variant_ == Variant::Itdm) {
        s.push_back({"IPHC system, compressor and decompressor", [this]() -> ZV_status {
                         const ZV_iphc_system c{3, 3, 100, 100};
                         if (ZV_status st = made(h.hc_system, ZV_IphcSystemCreate(0, &c)); st != ZV_OK)
                             return st;
                         const ZV_iphc_compressor comp{0x4000, 5, 9, 0x12, 0x13, 0};
                         if (ZV_status st = made(h.hc_compressor, ZV_IphcCompressorCreate(h.hc_system, &comp)); st != ZV_OK)
                             return st;
                         const ZV_iphc_decompressor decomp{9, 0};
                         return made(h.hc_decompressor, ZV_IphcDecompressorCreate(h.hc_system, &decomp));
                     }});
        return;
    }
    s.push_back({"ROHC system, compressor and decompressor", [this]() -> ZV_status {
                     ZV_rohc_system c{};
                     c.profiles = 0xFFFF;
                     c.features = 0xF;
                     c.num_compressors = c.num_decompressors = 3;
                     c.num_compression_contexts = c.num_decompression_contexts = 100;
                     if (ZV_status st = made(h.hc_system, ZV_RohcSystemCreate(0, &c)); st != ZV_OK)
                         return st;
                     ZV_rohc_compressor comp{};
                     // The compressor and decompressor use one profile bit, which is among those
                     // the system was given with 0xFFFF. Both allow the same highest CID, so what
                     // the one sends the other can take.
                     comp.profiles = 0x20;
                     comp.max_cid = 3;
                     if (ZV_status st = made(h.hc_compressor, ZV_RohcCompressorCreate(h.hc_system, &comp)); st != ZV_OK)
                         return st;
                     ZV_rohc_decompressor decomp{};
                     decomp.profiles = 0x20;
                     decomp.max_cid = 3;
                     return made(h.hc_decompressor, ZV_RohcDecompressorCreate(h.hc_system, &decomp));
                 }});
}

/* ---- iTDM (Variant::Itdm) ----------------------------------------------------------------- */

void FullRoad::add_itdm_prepare(std::vector<Step> &s)
{
    // The feature sizes iTDM and tells which lines belong to it: four in a row from kItdmPort on.
    // Both lines that the next two steps make must lie in that range. Flow numbers start at
    // kItdmFlowId, and the road's flow uses that first number.
    s.push_back({"iTDM feature and system", [this]() -> ZV_status {
                     itdm_feature_ = ZV_feature_iw_itdm{};
                     itdm_feature_.max_flows = 16;
                     itdm_feature_.min_flow_id = kItdmFlowId;
                     itdm_feature_.first_tdm = kItdmPort;
                     itdm_feature_.max_tdm = 4; /* up to kItdmChannelPort */
                     itdm_feature_.max_flows_per_tdm = 4;
                     itdm_feature_.multi_frame = 1;
                     itdm_feature_.channels_per_flow = 16;
                     itdm_feature_.flows_per_mpls = 1;
                     itdm_feature_.mpls_labels = 4;
                     if (ZV_status st = ZV_FeatureInit(0, ZV_FEATURE_IW_ITDM, &itdm_feature_); st != ZV_OK)
                         return st;
                     ZV_iw_sys_itdm_switching c{};
                     c.buffer_gap = 64;
                     return made(h.itdm, ZV_IwSystemCreate(0, ZV_IW_SYSTEM_ITDM, &c));
                 }});
    s.push_back({"iTDM line and its CES device", [this]() -> ZV_status {
                     if (ZV_status st = tdm_line(kItdmPort); st != ZV_OK)
                         return st;
                     // The device covers the 32 slots that tdm_line() gave the port. Its CES
                     // extension is a member, because the device's configuration points to it.
                     std::vector<ZV_tdm_slot_range> &r = ranges_.emplace_back(std::vector<ZV_tdm_slot_range>{{0, 31}});
                     itdm_ces_ = ZV_device_tdm_trans_ces{};
                     itdm_ces_.tx_bus = 1, itdm_ces_.tx_global_bus = 1, itdm_ces_.rx_bus = 1, itdm_ces_.rx_second_bus = 2;
                     itdm_ces_.rx_option_byte = 1;
                     ZV_device_tdm_trans d{};
                     d.n_ranges = 1;
                     d.ranges = r.data();
                     d.mode = 3; /* CES */
                     d.rx_cas_frames = 16;
                     d.extension = &itdm_ces_;
                     if (ZV_status st = made(h.itdm_device, ZV_DeviceCreate(tdm_port(kItdmPort), 0, kDevTrans, &d));
                         st != ZV_OK)
                         return st;
                     /* the transmit channel's host queue node */
                     ZV_pool_buffer_data hb{64, 0, 256, 0, 1, 0};
                     ZV_pool_ring_data rings{8, 16, 1, 0};
                     ZV_handle pool = 0, ring = 0;
                     if (ZV_status st = made(pool, ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &hb)); st != ZV_OK)
                         return st;
                     if (ZV_status st = made(ring, ZV_PoolCreate(0, ZV_POOL_RING_16, &rings)); st != ZV_OK)
                         return st;
                     // Kept in a member of the road rather than in h, since only the iTDM transmit
                     // channel of add_itdm_build uses it.
                     ZV_qnode_hostq q{pool, ring, 1};
                     return made(itdm_qnode_, ZV_QNodeCreate(0, ZV_QNODE_HOST, &q));
                 }});
    // A second line with a device in iTDM mode, without channels on it. Its handle is kept so that
    // a test can make them.
    s.push_back({"a line of iTDM channels and its iTDM device", [this]() -> ZV_status {
                     if (ZV_status st = tdm_line(kItdmChannelPort); st != ZV_OK)
                         return st;
                     std::vector<ZV_tdm_slot_range> &r = ranges_.emplace_back(std::vector<ZV_tdm_slot_range>{{0, 31}});
                     ZV_device_tdm_trans d{};
                     d.n_ranges = 1;
                     d.ranges = r.data();
                     d.multiframes = 1;
                     d.mode = 35; /* iTDM, 32 slots */
                     d.rx_cas_frames = 16;
                     d.extension = &itdm_ext_;
                     return made(h.itdm_channel_device, ZV_DeviceCreate(tdm_port(kItdmChannelPort), 0, kDevTrans, &d));
                 }});
}

void FullRoad::add_itdm_build(std::vector<Step> &s)
{
    // Takes two slots from the member array itdm_slots_, on the CES device and not on the iTDM
    // one.
    s.push_back({"iTDM transmit channel", [this]() -> ZV_status {
                     ZV_ch_trans t{};
                     t.n_slots = 2;
                     t.slots = itdm_slots_;
                     return made(h.itdm_tx, ZV_ChannelCreate(8, h.itdm_device, itdm_qnode_, 1, kChTrans, &t));
                 }});
    // Makes the ingress aggregation, then the egress one, then the flow that ties the two
    // together. The ingress side and the flow must carry the same flow number, and it has to lie
    // in the range given to the feature.
    s.push_back({"iTDM aggregations and flow", [this]() -> ZV_status {
                     itdm_ingress_ = ZV_iw_agg_itdm_ingress{};
                     itdm_ingress_.retrans_threshold = 5;
                     itdm_ingress_.l2_length = 4;
                     // Fills the 28 bytes of the header with 0xA0 up to 0xBB, so each byte is
                     // different and a byte out of place can be recognised. l2_length above says
                     // that four of them count.
                     for (ZV_U32 k = 0; k < 28; k++)
                         itdm_ingress_.l2_header[k] = static_cast<ZV_U8>(0xA0 + k);
                     itdm_ingress_.label = 0x12345678u;
                     itdm_ingress_.flow_id = kItdmFlowId;
                     itdm_ingress_.iw_qnode = h.iw_qnode;
                     ZV_iw_agg_itdm a{};
                     a.tag = 0x7A6;
                     a.txfunc = h.itdm_tx;
                     a.fbp_drop_threshold = 0x1234;
                     a.ingress = &itdm_ingress_;
                     if (ZV_status st = made(h.itdm_in, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM, &a)); st != ZV_OK)
                         return st;
                     ZV_iw_agg_itdm b{};
                     b.tag = 0x7A7;
                     b.fbp_drop_threshold = 0x1234;
                     if (ZV_status st = made(h.itdm_out, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM_B, &b)); st != ZV_OK)
                         return st;
                     ZV_iw_itdm_egress_flow f{};
                     f.context = 0xC0DE;
                     f.flow_id = kItdmFlowId;
                     f.maxt_tx_threshold = 9;
                     f.tx_threshold = 3;
                     f.ingress_flow_agg = h.itdm_in;
                     f.egress_flow_agg = h.itdm_out;
                     return made(h.itdm_flow, ZV_IwItdmFlowCreate(0, ZV_IW_FLOW_AGG_ITDM_B, &f));
                 }});
}

/* ---- the interworking log (Variant::IwLog) and the TDM switch (Variant::TdmSwitch) -------- */

void FullRoad::add_log_prepare(std::vector<Step> &s)
{
    // Makes the pool first and then the logging node that draws on it. The log channel is put on
    // the node in add_more_build.
    s.push_back({"logging queue node", [this]() -> ZV_status {
                     ZV_pool_buffer_data p{8, 0, 256, 0, 3, 0};
                     if (ZV_status st = made(h.log_pool, ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &p)); st != ZV_OK)
                         return st;
                     ZV_qnode_iw_log q{kLogBuffers, h.log_pool, 0x21, 1};
                     return made(h.log_qnode, ZV_QNodeCreate(0, ZV_QNODE_IW_LOG, &q));
                 }});
}

void FullRoad::add_tdm_switch_prepare(std::vector<Step> &s)
{
    // The feature comes first and claims one line from kTdmSwitchPort on; the line and the device
    // in switch mode follow. It queues on the interworking node, so the Ethernet steps must have
    // run.
    s.push_back({"TDM switch, its line and device", [this]() -> ZV_status {
                     tdm_switch_feature_ = ZV_feature_tdm_switch{};
                     tdm_switch_feature_.max_tdm = 1;
                     tdm_switch_feature_.max_channels_per_tdm = 4;
                     tdm_switch_feature_.first_tdm = kTdmSwitchPort;
                     tdm_switch_feature_.multi_frame = 1;
                     tdm_switch_feature_.iw_qnode = h.iw_qnode;
                     if (ZV_status st = ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &tdm_switch_feature_); st != ZV_OK)
                         return st;
                     if (ZV_status st = tdm_line(kTdmSwitchPort); st != ZV_OK)
                         return st;
                     /* a device of the switch (mode 66: 32 slots), its frames in two multiframes */
                     std::vector<ZV_tdm_slot_range> &r = ranges_.emplace_back(std::vector<ZV_tdm_slot_range>{{0, 31}});
                     tdm_switch_ces_ = ZV_device_tdm_trans_ces{};
                     tdm_switch_ces_.tx_bus = 1, tdm_switch_ces_.tx_global_bus = 1, tdm_switch_ces_.rx_bus = 1;
                     tdm_switch_ces_.rx_second_bus = 2, tdm_switch_ces_.rx_option_byte = 1;
                     ZV_device_tdm_trans d{};
                     d.n_ranges = 1;
                     d.ranges = r.data();
                     d.multiframes = 1;
                     d.mode = 66;
                     d.rx_cas_frames = 16;
                     d.extension = &tdm_switch_ces_;
                     return made(h.tdm_switch_device, ZV_DeviceCreate(tdm_port(kTdmSwitchPort), 0, kDevTrans, &d));
                 }});
}

// Adds the build steps of one family. Both forms of build() use it, so a family brings up the same
// objects whether it is built alone or with the others.
void FullRoad::add_build(Family f, std::vector<Step> &s)
{
    switch (f) {
    case Family::Enet: add_enet_build(s); break;
    case Family::Atm: add_atm_build(s); break;
    case Family::Multilink: add_multilink_build(s); break;
    case Family::Services: add_services_build(s); break;
    case Family::Trans: add_trans_build(s); break;
    case Family::Upi: add_upi_build(s); break;
    case Family::More: add_more_build(s); break;
    case Family::Ptp: add_ptp_build(s); break;
    case Family::Itdm:
        // In another variant the family adds no step, and walk() reports an empty list as a
        // success. Callers can therefore go through all families without asking for the variant.
        if (variant_ == Variant::Itdm)
            add_itdm_build(s);
        break;
    }
}

::testing::AssertionResult FullRoad::build()
{
    // The order follows the handles that are used. Ethernet comes first because its transmit
    // channel serves services, transparent, PDCP and PTP; More comes after ATM for its AAL0
    // channel.
    std::vector<Step> s;
    for (Family f : {Family::Enet, Family::Atm, Family::Multilink, Family::Services, Family::Trans, Family::Upi,
                     Family::More, Family::Ptp, Family::Itdm})
        add_build(f, s);
    return walk("build", s);
}

::testing::AssertionResult FullRoad::build(Family f, const Answer &answer)
{
    // Builds one family on its own. The families it leans on must already be up, because the steps
    // take their handles from h without checking them.
    std::vector<Step> s;
    add_build(f, s);
    return walk("build", s, answer);
}

::testing::AssertionResult FullRoad::tear_down(Family f, const Answer &answer)
{
    // Takes one family down. Families that lean on another have to go before it, so More, Ptp,
    // Trans and Services precede Enet. The handles are forgotten as they go, which lets build(f)
    // bring the family up again.
    std::vector<Step> s;
    switch (f) {
    case Family::Enet: add_enet_teardown(s); break;
    case Family::Multilink: add_multilink_teardown(s); break;
    case Family::Services: add_services_teardown(s); break;
    case Family::Trans: add_trans_teardown(s); break;
    case Family::Upi: add_upi_teardown(s); break;
    case Family::More: add_more_teardown(s); break;
    case Family::Ptp: add_ptp_teardown(s); break;
    case Family::Itdm: add_itdm_teardown(s); break;
    case Family::Atm: add_atm_teardown(s); break;
    }
    return walk("tear down", s, answer);
}

/* ---- teardowns: each family's objects deleted in reverse ---------------------------------- */

namespace {

/* A delete of a handle the road holds; the handle is forgotten once it is
   gone, and one the road never made is passed over. */
ZV_status gone(ZV_handle &h, const std::function<ZV_status(ZV_handle)> &remove)
{
    // Zero means never made or already gone. This makes a teardown harmless to repeat and lets one
    // list serve variants that leave out some of the objects.
    if (!h)
        return ZV_OK;
    const ZV_status st = remove(h);
    // The handle is cleared only after a good answer. When the driver refuses, the road still
    // holds it, so the delete can be tried again.
    if (st == ZV_OK)
        h = 0;
    return st;
}

// Two short forms for the deletes that occur most; the handle is passed by reference so that
// gone() can clear the field in h.
ZV_status channel_gone(ZV_handle &h) { return gone(h, ZV_ChannelDelete); }
ZV_status agg_gone(ZV_handle &h) { return gone(h, ZV_IwFlowAggregationDelete); }

} // namespace

void FullRoad::add_enet_teardown(std::vector<Step> &s)
{
    // The rule names the aggregation and is removed before it. Address and VLAN are enough to find
    // it. The aggregation's handle serves as the sign that there is a rule, since the rule was
    // entered with it and the next step clears it.
    s.push_back({"forwarding rule remove", [this]() -> ZV_status {
                     if (!h.agg_enet)
                         return ZV_OK; /* the rule was never inserted */
                     ZV_l2_forward rule{};
                     rule.vlan = 1;
                     const ZV_U8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
                     std::memcpy(rule.mac, mac, sizeof rule.mac);
                     return ZV_IwMacAddressRemove(h.bridge, &rule);
                 }});
    s.push_back({"Ethernet aggregation delete", [this] { return agg_gone(h.agg_enet); }});
    // The channel is taken off its bridge port first. The port is deleted two steps later than the
    // channel, when nothing refers to it any more.
    s.push_back({"Ethernet receive binding leaves the bridge", [this]() -> ZV_status {
                     if (!h.enet_rx)
                         return ZV_OK;
                     ZV_rx_binding_bridging rx{};
                     rx.mru = 1536;
                     rx.input_bport = h.bport_enet;
                     return ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &rx);
                 }});
    s.push_back({"Ethernet receive delete", [this] { return channel_gone(h.enet_rx); }});
    s.push_back({"Ethernet transmit delete", [this] { return channel_gone(h.enet_tx); }});
    s.push_back({"Ethernet bridge port delete", [this] { return gone(h.bport_enet, ZV_IwPortDelete); }});
    // The host side goes last, because the Ethernet port also named the host aggregation. The
    // transmit channel refers to the host port, the port to the aggregation and the aggregation to
    // the receive channel, so they are deleted in that order.
    s.push_back({"host transmit delete", [this] { return channel_gone(h.host_tx); }});
    s.push_back({"host bridge port delete", [this] { return gone(h.bport_host, ZV_IwPortDelete); }});
    s.push_back({"host aggregation delete", [this] { return agg_gone(h.agg_host); }});
    s.push_back({"host receive delete", [this] { return channel_gone(h.host_rx); }});
}

void FullRoad::add_atm_teardown(std::vector<Step> &s)
{
    s.push_back({"OAM receive delete", [this] { return channel_gone(h.oam_rx); }});
    // The table is detached from the AAL5 receive channel while that channel still exists; the
    // channel itself is deleted several steps later. When either handle is zero the detach is left
    // out.
    s.push_back({"UPC table detach and delete", [this]() -> ZV_status {
                     if (h.upc_table && h.aal5_rx)
                         if (ZV_status st = ZV_UpcTableDetach(h.aal5_rx); st != ZV_OK)
                             return st;
                     return gone(h.upc_table, ZV_UpcTableDelete);
                 }});
    // The CID sits on the receive channel and the group on the transmit channel, so both have to
    // be gone before the next step deletes the channels.
    s.push_back({"CID and CID group delete", [this]() -> ZV_status {
                     if (ZV_status st = gone(h.cid, ZV_CidDelete); st != ZV_OK)
                         return st;
                     return gone(h.cid_group, ZV_CidGroupDelete);
                 }});
    s.push_back({"AAL2 CPS channels delete", [this]() -> ZV_status {
                     if (ZV_status st = channel_gone(h.aal2_rx); st != ZV_OK)
                         return st;
                     return channel_gone(h.aal2_tx);
                 }});
    s.push_back({"AAL1 channels delete", [this]() -> ZV_status {
                     if (ZV_status st = channel_gone(h.aal1_rx); st != ZV_OK)
                         return st;
                     return channel_gone(h.aal1_tx);
                 }});
    // The member is described again with the values it was added with, VPI 0, VCI 43 and a count
    // of one, as it has no handle. The group channel is deleted only once its member has left.
    s.push_back({"AAL0 group member and group delete", [this]() -> ZV_status {
                     if (!h.aal0_group)
                         return ZV_OK;
                     ZV_aal0_group_member_vpivci v{};
                     v.vpi = 0, v.vci = 43, v.count = 1;
                     ZV_aal0_group_member m{};
                     m.vpivci = &v;
                     if (ZV_status st = ZV_Aal0GroupMemberDelete(h.aal0_group, h.atm_device, &m); st != ZV_OK)
                         return st;
                     return channel_gone(h.aal0_group);
                 }});
    s.push_back({"AAL0 channels delete", [this]() -> ZV_status {
                     if (ZV_status st = channel_gone(h.aal0_rx); st != ZV_OK)
                         return st;
                     return channel_gone(h.aal0_tx);
                 }});
    s.push_back({"AAL5 channels delete", [this]() -> ZV_status {
                     if (ZV_status st = channel_gone(h.aal5_rx); st != ZV_OK)
                         return st;
                     return channel_gone(h.aal5_tx);
                 }});
    // Follows the AAL5 channels, as the transmit channel was placed in the group. The device is
    // disabled after this, matching the enable with which add_atm_build began; it is not deleted,
    // since it was made before the commit.
    s.push_back({"VC group delete", [this] { return gone(h.vc_group, ZV_VcGroupDelete); }});
    s.push_back({"ATM device disable", [this] { return h.atm_device ? ZV_DeviceDisable(h.atm_device, 2) : ZV_status{ZV_OK}; }});
}

void FullRoad::add_multilink_teardown(std::vector<Step> &s)
{
    // The PPPmux groups stand on the bundle and leave before it, the receive group first, as it
    // was made last.
    s.push_back({"PPPmux groups delete", [this]() -> ZV_status {
                     if (ZV_status st = gone(h.pppmux_rx, ZV_PPPMuxRxGroupDelete); st != ZV_OK)
                         return st;
                     return gone(h.pppmux_tx, ZV_PPPMuxTxGroupDelete);
                 }});
    s.push_back({"multilink PPP links and bundle delete", [this]() -> ZV_status {
                     /* a device the road no longer holds has no link to delete */
                     for (ZV_handle d : {h.mp_devices[1], h.mp_devices[0]})
                         if (ZV_status st = h.mp_bundle && d ? ZV_MpLinkDelete(h.mp_bundle, d) : ZV_status{ZV_OK};
                             st != ZV_OK)
                             return st;
                     // Deleted once its links are gone. From then on h.mp_bundle is zero, so a
                     // repeated teardown skips the link deletes, which need the bundle's handle.
                     if (ZV_status st = gone(h.mp_bundle, ZV_MpBundleDelete); st != ZV_OK)
                         return st;
                     // The list holds reference wrappers, so each pass works on the field in h and
                     // channel_gone() can clear it. A list of plain handles would hold copies, and
                     // the road would keep stale numbers.
                     for (ZV_handle &ch : {std::ref(h.mp_rx[1]), std::ref(h.mp_rx[0])})
                         if (ZV_status st = channel_gone(ch); st != ZV_OK)
                             return st;
                     return ZV_OK;
                 }});
    s.push_back({"multilink Frame Relay links and bundle delete", [this]() -> ZV_status {
                     for (ZV_handle &l : {std::ref(h.mfr_links[1]), std::ref(h.mfr_links[0])})
                         if (ZV_status st = gone(l, ZV_MfrLinkDelete); st != ZV_OK)
                             return st;
                     return gone(h.mfr_bundle, ZV_MfrBundleDelete);
                 }});
    // A link is deleted through its group and the group through its system, which takes two
    // arguments. The small functions supply the owner's handle and leave gone() the handle to be
    // deleted; this needs the group's handle to stay set until its links are gone.
    s.push_back({"IMA links and group delete", [this]() -> ZV_status {
                     for (ZV_handle &l : {std::ref(h.ima_links[1]), std::ref(h.ima_links[0])})
                         if (ZV_status st = gone(l, [this](ZV_handle x) { return ZV_ImaLinkDelete(h.ima_group, x); });
                             st != ZV_OK)
                             return st;
                     return gone(h.ima_group, [this](ZV_handle g) { return ZV_ImaGroupDelete(h.ima_system, g); });
                 }});
}

void FullRoad::add_services_teardown(std::vector<Step> &s)
{
    // The aggregation goes first because it names the group, then the member, which is deleted
    // through the group, and the group last.
    s.push_back({"multicast aggregation, member and group delete", [this]() -> ZV_status {
                     if (ZV_status st = agg_gone(h.mc_agg); st != ZV_OK)
                         return st;
                     if (ZV_status st = gone(h.mc_member, [this](ZV_handle m) { return ZV_IwMcMemberDelete(h.mc_group, m); });
                         st != ZV_OK)
                         return st;
                     return gone(h.mc_group, ZV_IwMcGroupDelete);
                 }});
    // The reassembly group stands on its aggregation and leaves first; the next step treats the
    // fragmentation group in the same way. The pools and the system behind them were made before
    // the commit and remain.
    s.push_back({"reassembly group and its aggregation delete", [this]() -> ZV_status {
                     if (ZV_status st = gone(h.defrag_group, ZV_IwIpDefragGroupDelete); st != ZV_OK)
                         return st;
                     return agg_gone(h.ipv4_defrag_agg);
                 }});
    s.push_back({"fragmentation group and its aggregation delete", [this]() -> ZV_status {
                     if (ZV_status st = gone(h.frag_group, ZV_IwIpFragGroupDelete); st != ZV_OK)
                         return st;
                     return agg_gone(h.ipv4_agg);
                 }});
}

void FullRoad::add_trans_teardown(std::vector<Step> &s)
{
    s.push_back({"TDM2PSN aggregation delete", [this]() -> ZV_status {
                     /* the receive channel's binding names it: the channel goes first */
                     if (ZV_status st = channel_gone(h.pw_rx); st != ZV_OK)
                         return st;
                     return agg_gone(h.tdm2psn);
                 }});
    // The aggregation sends on the PWE3 transmit channel, so it has to go before the channel that
    // the next step deletes.
    s.push_back({"PSN2TDM aggregation delete", [this] { return agg_gone(h.psn2tdm); }});
    s.push_back({"PWE3 transmit delete", [this] { return channel_gone(h.pw_tx); }});
}

void FullRoad::add_upi_teardown(std::vector<Step> &s)
{
    // Outside the bonding variant the handles of this step and the next are zero, so both pass
    // without a call into the driver.
    s.push_back({"G.bond link and group delete", [this]() -> ZV_status {
                     if (ZV_status st = gone(h.gbond_link, ZV_GbondAtmLinkDelete); st != ZV_OK)
                         return st;
                     return gone(h.gbond_group, ZV_GbondAtmGroupDelete);
                 }});
    s.push_back({"EFM bonding links and group delete", [this]() -> ZV_status {
                     for (ZV_handle &l : {std::ref(h.efm_links[1]), std::ref(h.efm_links[0])})
                         if (ZV_status st = gone(l, ZV_EfmBondingLinkDelete); st != ZV_OK)
                             return st;
                     return gone(h.efm_group, ZV_EfmBondingGroupDelete);
                 }});
    // The two channels live on the device and are deleted first. The device is deleted too, unlike
    // those of other families, because it was made in the build phase and not before the commit.
    s.push_back({"ZMUX channels and device delete", [this]() -> ZV_status {
                     if (ZV_status st = channel_gone(h.zmux_pw_rx); st != ZV_OK)
                         return st;
                     if (ZV_status st = channel_gone(h.zmux_pw_tx); st != ZV_OK)
                         return st;
                     return gone(h.zmux_device, ZV_DeviceDelete);
                 }});
}

void FullRoad::add_ptp_teardown(std::vector<Step> &s)
{
    // The port runs on the clock domain, so the domain can only go once the port has gone. The
    // time stamp types set on the Ethernet device are left as they are.
    s.push_back({"PTP port and clock domain delete", [this]() -> ZV_status {
                     if (ZV_status st = gone(h.ptp_port, ZV_PtpPortDelete); st != ZV_OK)
                         return st;
                     return gone(h.ptp_domain, ZV_PtpClockDomainDelete);
                 }});
}

void FullRoad::add_more_teardown(std::vector<Step> &s)
{
    // Sends on the AAL0 channel, so this family is to be taken down before the ATM one. The PDCP
    // aggregation below likewise has to go before the Ethernet transmit channel.
    s.push_back({"PWE3 aggregation delete", [this] { return agg_gone(h.pwe3_agg); }});
    s.push_back({"PDCP aggregation and statistics group delete", [this]() -> ZV_status {
                     if (ZV_status st = agg_gone(h.pdcp_agg); st != ZV_OK)
                         return st;
                     return gone(h.pdcp_stats_group, ZV_IwGtpPdcpGroupStatsDelete);
                 }});
}

void FullRoad::add_itdm_teardown(std::vector<Step> &s)
{
    // The flow names both aggregations and goes first. The ingress aggregation also names the
    // transmit channel that the next step deletes. In other variants the handles are zero and both
    // steps pass.
    s.push_back({"iTDM flow and aggregations delete", [this]() -> ZV_status {
                     if (ZV_status st = gone(h.itdm_flow, ZV_IwItdmFlowDelete); st != ZV_OK)
                         return st;
                     if (ZV_status st = agg_gone(h.itdm_out); st != ZV_OK)
                         return st;
                     return agg_gone(h.itdm_in);
                 }});
    s.push_back({"iTDM transmit delete", [this] { return channel_gone(h.itdm_tx); }});
}

/* ---- run --------------------------------------------------------------------------------- */

void FullRoad::add_enet_run(std::vector<Step> &s)
{
    // The channels are enabled before the port and the device, so that they are ready when the
    // line begins to carry traffic. The argument 2 is the same for port and device.
    s.push_back({"Ethernet enables", [this]() -> ZV_status {
                     for (ZV_handle ch : {h.enet_tx, h.enet_rx})
                         if (ZV_status st = ZV_ChannelEnable(ch); st != ZV_OK)
                             return st;
                     if (ZV_status st = ZV_PortEnable(h.enet_port, 2); st != ZV_OK)
                         return st;
                     return ZV_DeviceEnable(h.enet_device, 2);
                 }});
    s.push_back({"a frame from the host into the bridge", [this]() -> ZV_status {
                     auto *buffer = static_cast<ZV_U8 *>(ZV_PoolAlloc(h.iw_pool));
                     if (!buffer)
                         return ZV_STATUS_OF(ZV_ERR_ZDRV);
                     // The whole 64 bytes are cleared before the header is written, so the part
                     // behind the first 14 bytes is zero and not what the pool's memory held
                     // before.
                     std::memset(buffer, 0, 64);
                     // The destination is the address of the forwarding rule, the source is the
                     // Ethernet device's own address, and 0x0800 is the type of IPv4.
                     const ZV_U8 header[14] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x08, 0x00};
                     std::memcpy(buffer, header, sizeof header);
                     // One segment holds the whole frame, so its size and that of the data unit
                     // are both 64. The segment names the pool, which tells where the buffer
                     // belongs once it has been sent.
                     ZV_data_segment seg{};
                     seg.size = 64;
                     seg.pool = h.iw_pool;
                     seg.data = buffer;
                     ZV_data_unit du{};
                     du.type = ZV_DATA_TYPE_IW;
                     du.segment = &seg;
                     du.segments = 1;
                     du.used = 1;
                     du.size = 64;
                     du.control = 0x2000000;
                     const ZV_status st = ZV_HostSend(h.host_tx, &du);
                     // A send that fails leaves the buffer with the caller, so it is given back to
                     // the pool here. After a good send the buffer is on its way through the chip
                     // and must not be freed.
                     if (st != ZV_OK) {
                         (void)ZV_PoolFree(h.iw_pool, buffer);
                         return st;
                     }
                     // A good answer from the driver is not enough: exactly one frame must have
                     // reached the transmit model. None would mean that the doorbell or the FIFO
                     // was not where commit() had been told.
                     if (host_io_->iw_sent().size() != 1)
                         return ZV_STATUS_OF(ZV_ERR_ZDRV);
                     return ZV_OK;
                 }});
}

::testing::AssertionResult FullRoad::run()
{
    std::vector<Step> s;
    add_enet_run(s);
    return walk("run", s);
}

::testing::AssertionResult FullRoad::release()
{
    // The two models were attached to the chip after the commit and are dropped before the driver
    // goes, the reverse of how they came. After this, run() can no longer be used, since it asks
    // the host model what was sent.
    host_io_.reset();
    trans_fw_.reset();
    std::vector<Step> s;
    s.push_back({"ZV_DriverRelease", [] { return ZV_DriverRelease(); }});
    return walk("release", s);
}

::testing::AssertionResult FullRoad::up()
{
    // Takes the road from nothing to built through the four phases, calling each through a pointer
    // to the member function. The first phase that fails ends it, and its message names the phase
    // and the step. Traffic and release are left to the caller.
    for (auto phase : {&FullRoad::init, &FullRoad::prepare, &FullRoad::commit, &FullRoad::build})
        if (auto r = (this->*phase)(); !r)
            return r;
    return ::testing::AssertionSuccess();
}

} // namespace zdrv_test
