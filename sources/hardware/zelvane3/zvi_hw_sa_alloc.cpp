/*
 * Serial and agent allocation at system commit (see zvi_hw_sa_alloc.h).
 *
 * Invariants:
 *  1. Every serial slot written holds an entry created here; a sharing
 *     Ethernet port's transmit slot holds its owner's entry.
 *  2. Host records made here (ZVI_sa_device, the UPI port devices) belong to
 *     the SA record and go with it.
 *  3. Nothing is committed to the chip here before the system is committed,
 *     except the TDI polling values.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_sa_alloc"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_sa_alloc.h"

#include <array>
#include <cstring>

#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_port.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"

namespace {

using Words = std::array<ZV_U32, 2>;

/* ---- receive-agent configurations ---------------------------------------------- */

constexpr ZV_U8 kDropA[8] = {32, 28, 24, 20, 16, 12, 8, 4};
// Drop tables a and b each hold eight falling steps that end at 4, and both are copied whole into
// every receive configuration before the port kind is looked at.
constexpr ZV_U8 kDropB[8] = {25, 22, 19, 16, 13, 10, 7, 4};
// Fill byte for the whole of arrays c and d. It goes through memset, so it has to stay a
// single-byte value.
constexpr ZV_U8 kDropCD = 100;
constexpr ZV_U8 kIntswDropD = 255;
constexpr ZV_U16 kUpiThresholds[7] = {6, 10, 14, 18, 22, 26, 30};
constexpr ZV_U16 kEnetThresholds[7] = {31, 47, 63, 79, 95, 111, 127};
// Six pause values in the order pause_0 to pause_5. The type is signed because the last two
// entries are -1. The XGI row below differs from this one in its first three values and shares the
// last three.
constexpr ZV_S32 kUpiPause[6] = {1024, 992, 832, 800, -1, -1};
constexpr ZV_S32 kEnetPause[6] = {1024, 960, 864, 800, -1, -1};
constexpr ZV_S32 kXgiPause[6] = {3200, 3136, 864, 800, -1, -1};

// Port numbers are unsigned and the UPI range starts at 0, so an upper bound is enough here.
bool is_upi(ZV_U32 p) { return p <= ZVI_PORT_UPI_LAST; }
bool is_tdi(ZV_U32 p) { return p >= ZVI_PORT_TDI_FIRST && p <= ZVI_PORT_TDI_LAST; }
bool is_enet(ZV_U32 p) { return p >= ZVI_PORT_ENET_FIRST && p <= ZVI_PORT_ENET_LAST; }
// Compares with the two end points instead of testing a range, so it holds only while the XGI
// ports are exactly the first and the last one.
bool is_xgi(ZV_U32 p) { return p == ZVI_PORT_XGI_FIRST || p == ZVI_PORT_XGI_LAST; }

/* Packet port-group configuration kinds that give a UPI transmit serial the
   long-frame TRS limit (both set). */
constexpr ZV_U32 kPacketLongTxKinds = 1u << 5 | 1u << 6;

/* The class count of an Ethernet port that is not created. */
constexpr ZV_U16 kClassesNotCreated = 0xFFFF;

/* The receive-agent configuration of a port (0-3, 20-37, 39). */
ZVI_cfu_rx_agents_config rx_agents_config(ZV_U32 port, ZV_U32 kind)
{
    // Zeroing matters: port 39 never gets its priority thresholds written, and e and f are not set
    // for ordinary ports, so these keep the zero from here.
    ZVI_cfu_rx_agents_config c{};
    c.drop_enable = 1;
    c.drop2_enable = 0;
    std::memcpy(c.a, kDropA, sizeof c.a);
    std::memcpy(c.b, kDropB, sizeof c.b);
    std::memset(c.c, kDropCD, sizeof c.c);
    std::memset(c.d, kDropCD, sizeof c.d);
    // The Ethernet rows are the default. UPI replaces both pointers, while XGI replaces the pause
    // row alone and keeps the Ethernet thresholds.
    const ZV_S32 *pause = kEnetPause;
    const ZV_U16 *thresholds = kEnetThresholds;
    c.priority_value = 1;
    if (is_upi(port)) {
        thresholds = kUpiThresholds;
        pause = kUpiPause;
    } else if (is_xgi(port)) {
        pause = kXgiPause;
    }
    // Port 39 runs without pause values and with priority value 0, so neither of the pointers
    // chosen above is read for it.
    if (port == 39) {
        c.priority_value = 0;
        c.pause_0 = c.pause_1 = c.pause_2 = c.pause_3 = c.pause_4 = c.pause_5 = 0;
    } else {
        std::memcpy(c.priority_thresholds, thresholds, sizeof c.priority_thresholds);
        c.pause_0 = pause[0];
        c.pause_1 = pause[1];
        c.pause_2 = pause[2];
        c.pause_3 = pause[3];
        c.pause_4 = pause[4];
        c.pause_5 = pause[5];
    }
    // Has to come after the general fill because it overrides parts of it: b becomes 0 and d
    // becomes 255, while a, c, the thresholds and the pause values stay as the port type set them.
    if (kind == ZVI_SA_PORT_INTSW_RX) {
        std::memset(c.b, 0, sizeof c.b);
        std::memset(c.d, kIntswDropD, sizeof c.d);
        std::memset(c.e, 0, sizeof c.e);
        std::memset(c.f, 0, sizeof c.f);
    }
    return c;
}

/* ---- TGU purposes ---------------------------------------------------------------------- */

struct TguPurpose {
    // Compared with the owner word of a TGU. Values below 256 must match as a whole, while the
    // 0xFF00 entry matches on any shared bit.
    ZV_U32 purpose;
    // Index into the word array of the TRS allocation record, giving the TRS limit of the entry.
    ZV_U8 limit_word;
    ZV_U8 mask_word; /* first of the two mask words */
    ZV_U8 slot;      /* 0xFF00: slots 76-83 by bit */
};

// Lies above 255, which is what makes ZVI_SaTguConfig treat it as a set of bits and not as one
// purpose number.
constexpr ZV_U32 kPurposeByBit = 0xFF00;
constexpr ZV_U8 kSlotByBitFirst = 76;

// ZVI_SaTguAlloc walks this table from top to bottom, so its order is the order in which the
// entries are created. Reading one row: {28, 51, 53, 109} means purpose 28 takes its limit from
// word 51, its group masks from word 53 on, and is stored in serial slot 109.
constexpr TguPurpose kTguPurposes[] = {
    {26, 49, 0, 108}, {20, 48, 0, 106}, {15, 43, 0, 98},  {16, 44, 0, 99},  {2, 14, 0, 84},
    {3, 15, 0, 85},   {4, 23, 0, 86},   {9, 21, 0, 91},   {10, 22, 0, 92},  {13, 39, 0, 96},
    {14, 40, 0, 97},  {5, 20, 0, 87},   {6, 17, 0, 88},   {37, 18, 0, 113}, {kPurposeByBit, 26, 0, kSlotByBitFirst},
    {11, 24, 0, 93},  {30, 25, 0, 94},  {28, 51, 53, 109}, {31, 52, 55, 110}, {7, 13, 0, 89},
    {8, 19, 0, 90},   {12, 38, 0, 95},  {29, 50, 0, 111}, {17, 42, 0, 100}, {18, 45, 0, 101},
    {40, 57, 0, 114}, {19, 16, 0, 112},
};

// Linear search by exact number. An unknown purpose gives a null pointer, which ZVI_SaTguConfig
// turns into an error before it touches a TGU.
const TguPurpose *purpose_of(ZV_U32 purpose)
{
    for (const TguPurpose &p : kTguPurposes)
        if (p.purpose == purpose)
            return &p;
    return nullptr;
}

/* ---- small helpers ------------------------------------------------------------------------ */

ZV_status trs_record(const zvi::Site &site, ZV_U32 chip, ZVI_trs_allocation **out)
{
    // A chip without a context returns the context's own status, while a chip that has a context
    // but no TRS allocation record gives ZV_ERR_ZDRV. On success *out is not null, so callers use
    // it without a further check.
    const auto c = zvi::chip_context(site, chip);
    if (!c)
        return c.status();
    *out = c->find<zvi::slot::TrsAllocation>();
    if (*out == nullptr)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

/* The two mask words of an AA entry (high = groups 3 and 2, low = groups 1
   and 0) from the four group masks kept from word `first` on, group 0 first
   in memory: the words themselves are not in that order. */
Words trs_mask_words(const ZVI_trs_allocation &trs, ZV_U32 first)
{
    // With group masks m = {1, 2, 3, 4} for groups 0 to 3, the result is {0x00040003, 0x00020001}:
    // the higher group sits in the upper half of each word, and the high word comes first.
    ZV_U16 m[ZVI_SA_GROUPS];
    ZVI_TrsAllocationMasksGet(&trs, first, m);
    return {ZV_U32(m[3]) << 16 | m[2], ZV_U32(m[1]) << 16 | m[0]};
}

bool entry_used(const ZVI_resource_table *entries, ZV_U32 k)
{
    // The order of the tests matters: the range check on k must pass before the table is indexed.
    // Bit 0 of the state marks an entry in use, and the object pointer is required as well because
    // the caller goes on to read the device record behind it.
    return k < ZVI_RESOURCE_ENTRIES && (entries->entry[k].state & 1u) && entries->entry[k].object != nullptr;
}

/* One CFU transmit entry on a private serial for a device that only
   transmits (scheduler nodes, link-aggregation groups, EFM-bonding groups). */
struct PrivateTx {
    // The rows below are filled by position, so the order of these fields must match the
    // initialisers in the scheduler, link-aggregation and EFM-bonding steps.
    ZV_U32 cfu_serial;
    ZV_U32 entry_point;
    // Serial under which the profile is installed. It is separate from cfu_serial, which names the
    // transmit entry itself.
    ZV_U32 profile_serial;
    ZV_U32 buffers;
    ZV_U8 requests_limit;
    ZV_U32 du_size;
    bool wait_from_table; /* wait entry of 512 bits, else 0 */
};

// Attaches one SA device to the given record, then creates a transmit entry, requests its buffers,
// installs its profile, configures it and places it on the agents of tx. The profile step must
// precede the configuration because it yields the profile_id used there. tx must already have its
// agents, which the callers see to. phy numbers the entry and is narrowed to 16 bits.
ZV_status private_tx_entry(ZV_U32 chip, ZVI_sa_registry *record, ZVI_aa_entry *tx, ZVI_device_record *device,
                           ZV_U32 phy, const PrivateTx &k)
{
    // A group that has no device record ends the whole step with an error; it is not skipped.
    if (device == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_cfu *cfu = record->cfu;
    ZVI_sa_device *sa = nullptr;
    if (ZV_status s = ZVI_SaDeviceAllocate(record, device, &sa); ZV_ERROR_P(s))
        return s;
    ZVI_cfu_tx_entry *t = nullptr;
    if (ZV_status s = ZVI_CfuTxEntryCreate(cfu, ZV_U8(k.cfu_serial), ZV_U16(phy), &t); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CfuTxEntryBuffersRequest(cfu, t, k.buffers); ZV_ERROR_P(s))
        return s;
    ZV_U32 profile = 0;
    // Filled by the profile installation through its last parameter and not read afterwards.
    ZV_U16 mask[4];
    if (ZV_status s = ZVI_SaPctInstall(chip, k.entry_point, 0, 1, ZV_U8(k.profile_serial), &profile, nullptr, mask);
        ZV_ERROR_P(s))
        return s;
    ZVI_cfu_tx_entry_config c{};
    c.profile_id = ZV_U8(profile);
    c.user_defined = 0;
    c.requests_limit = k.requests_limit;
    c.du_size = k.du_size;
    c.priority_profile_entry = 0;
    c.wait_entry = k.wait_from_table ? ZV_U8(ZVI_CfuTxWaitEntryGet(cfu, 512)) : 0;
    c.tod_input_number = ZVI_SA_TOD_NONE;
    c.tx_stats_en = 0;
    if (ZV_status s = ZVI_CfuTxEntryConfig(cfu, t, &c); ZV_ERROR_P(s))
        return s;
    sa->tx_entry = t;
    return ZVI_CfuTxEntryAlloc(cfu, tx, t);
}

/* ---- the steps -------------------------------------------------------------------------------- */

ZV_status ZVI_SaUpiAlloc(ZV_U32 chip, ZVI_sa_registry *record)
{
    // For each created UPI port this makes the receive and transmit AA entries, gives them agents,
    // and then hangs a CFU entry pair for each device on them. Agents come before devices, because
    // the CFU entries are allocated onto an AA entry. The transmit agents taken here also count
    // against the Ethernet budget worked out later.
    ZVI_aa *aa = record->aa;
    ZVI_cfu *cfu = record->cfu;
    for (ZV_U32 i = 0; i < ZVI_HwUpiMaxNumGet(); i++) {
        ZVI_port_params port;
        // A port that was never created is no error and is passed over.
        if (!ZVI_SaPortParams(chip, i, &port))
            continue;
        if (port.head == nullptr)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_aa_entry *rx = nullptr, *tx = nullptr;
        if (ZV_status s = ZVI_SaPortCreate(chip, i, ZVI_SA_PORT_BOTH, &rx, &tx); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AaEntryAlloc(aa, rx, 1, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_CfuRxAaEntryAllocSet(cfu, aa, rx); ZV_ERROR_P(s))
            return s;
        ZVI_device_record *port_device = nullptr;
        // A port with a nonzero stream is served as a single device, so one transmit agent is
        // enough and one device record is made up to stand for the port.
        if (port.stream != 0) {
            if (ZV_status s = ZVI_AaEntryAlloc(aa, tx, 1, 0); ZV_ERROR_P(s))
                return s;
            // The memory belongs to the SA record, so it must not be freed through the port, even
            // though the port head is given a pointer to it below.
            port_device = static_cast<ZVI_device_record *>(ZVI_SaOwnedAlloc(record, sizeof(ZVI_device_record)));
            if (port_device == nullptr)
                return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
            port_device->type = ZVI_DEVICE_TYPE_UPI_PORT;
            // The handle packs the chip and the UPI number, so code that gets this record can find
            // the port the same way as for a real device.
            port_device->port = zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_UPI, chip, i);
            port.head->port_device = port_device;
        } else if (ZV_status s = ZVI_AaEntryAlloc(aa, tx, (port.phy_bound + 32u) / 32u, port.agents_from_top);
                   ZV_ERROR_P(s)) {
            return s;
        }
        // device_bound is the highest device index and not a count, hence the + 1. In the same way
        // the agent count above is (phy_bound + 32) / 32: a bound of 31 gives 1 agent, a bound of
        // 32 gives 2.
        const ZV_U32 devices = port_device ? 1 : ZV_U32(port.device_bound) + 1;
        for (ZV_U32 n = 0; n < devices; n++) {
            ZVI_device_record *device = port_device ? port_device : (port.devices ? port.devices[n] : nullptr);
            // The device table may have holes, and it may be missing altogether. Both cases come
            // out as null here and are skipped.
            if (device == nullptr)
                continue;
            ZVI_sa_device *sa = nullptr;
            if (ZV_status s = ZVI_SaDeviceAllocate(record, device, &sa); ZV_ERROR_P(s))
                return s;
            ZVI_cfu_rx_entry *rxc = nullptr;
            ZVI_cfu_tx_entry *txc = nullptr;
            if (ZV_status s = ZVI_SaDeviceCreate(chip, device, ZVI_SA_DEVICE_BOTH, &rxc, &txc); ZV_ERROR_P(s))
                return s;
            sa->rx_entry = rxc;
            sa->tx_entry = txc;
            if (ZV_status s = ZVI_CfuRxEntryAlloc(cfu, rx, rxc, 0); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = ZVI_CfuTxEntryAlloc(cfu, tx, txc); ZV_ERROR_P(s))
                return s;
            /* A port that transmits as one stream is a ZMUX interface (UPI port i is
               interface i + 1): the agent of its one transmit entry serves its requests. */
            if (port_device && i < ZVI_CFU_ZMUX_INTERFACES)
                cfu->tx->zmux_request[i] = ZVI_cfu_zmux_request{1, txc->cfu_port_num};
        }
    }
    return ZV_OK;
}

/* The Ethernet and XGI ports and devices of the chip, as the transmit-agent
   budget counts them: the Ethernet module's summary (ZVI_EnetDevsNum); a
   chip without the module has no Ethernet port. */
ZV_status enet_summary(ZV_U32 chip, ZVI_enet_devs_num *s)
{
    *s = ZVI_enet_devs_num{};
    // The callback runs when the Ethernet module is absent. It sets each port to the "none" kind,
    // since the zero left by the clearing above would be read as kind 0, one of the two kinds that
    // can share a transmit entry.
    return zvi::module_call<&ZVI_sa_ops::enet_devs_num>(
        [s] {
            for (ZV_U32 i = 0; i < 16; i++) {
                s->kind[i] = ZVI_PORT_MODE_CLASS_NONE;
                s->classes[i] = kClassesNotCreated;
            }
            return ZV_status{ZV_OK};
        },
        chip, s);
}

/* Which Ethernet ports keep their own transmit entry. */
ZV_status ZVI_SaAgentsAllocPerEnetPorts(ZVI_aa *aa, const ZVI_enet_devs_num &sum, bool keep[16])
{
    // Decides by port number which ports own a transmit entry. It starts from "all do" and takes
    // entries away only when the free agents do not suffice: kind 0 ports are packed first, then
    // kind 1 ports are paired. The ports it clears are served in ZVI_SaEnetAlloc by the nearest
    // earlier owner of the same kind, so both functions must walk the ports in the same ascending
    // order.
    for (ZV_U32 i = 0; i < 16; i++)
        keep[i] = true;
    ZV_U32 used = ZVI_AaUsedAgentsGet(aa, 2); /* group 2: the CFU transmit agents */
    // Adds one agent per started block of 32 classes, so 33 classes cost 2. The value 0xFFFF marks
    // a port that is not created, and 0 a port without classes; both are left out.
    for (ZV_U32 n : sum.classes)
        if (n >= 1 && n <= 0xFFFE)
            used += (n + 31) / 32;
    // The sum is unsigned and wraps when more than 16 agents are asked for. Narrowing it to a
    // signed byte turns that back into a negative number: 16 - 20 gives 0xFFFFFFFC, whose low byte
    // 0xFC reads as -4 and is caught by the test below.
    const auto budget =
        ZV_S8(ZV_U8(16 - sum.kind_ports[2] - sum.xgi_plain_ports - (sum.class_total + 31) / 32 - used));
    if (budget <= 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_AA_ENTRY);
    const ZV_S32 free_entries = budget;
    ZV_S32 groups = ZV_S32(sum.kind_ports[0]);
    const ZV_S32 class1 = ZV_S32(sum.kind_ports[1]);
    // Not enough agents for one each, so kind 0 ports are packed and groups is counted again from
    // zero. Example with device counts 20, 10 and 8: the first port opens a group, the second
    // joins it (30), the third would make 38 and opens a second group. Result: groups = 2 and only
    // the middle port loses its entry.
    if (free_entries < groups + class1) {
        groups = 0;
        ZV_U32 group_devices = 0;
        for (ZV_U32 i = 0; i < 16; i++) {
            if (sum.kind[i] != 0)
                continue;
            // The groups > 0 test makes the first kind 0 port an owner whatever its size. A port
            // is compared with the latest group alone, because a sharing port can only reach the
            // owner last seen.
            if (groups > 0 && group_devices + sum.devices[i] <= 32) {
                group_devices += sum.devices[i];
                keep[i] = false;
            } else {
                groups++;
                group_devices = sum.devices[i];
            }
        }
    }
    // Still too many, so kind 1 ports go two to an entry, rounded up: 5 ports need 3 agents. If
    // even that does not fit, the allocation fails.
    if (free_entries < groups + class1) {
        if (free_entries < groups + (class1 + 1) / 2)
            return ZVI_ERROR(ZV_ERR_NO_FREE_AA_ENTRY);
        // The flag flips only on kind 1 ports, so a pair may have ports of other kinds between its
        // two members. The first of a pair keeps its entry and the second gives it up.
        bool second = false;
        for (ZV_U32 i = 0; i < 16; i++) {
            if (sum.kind[i] != 1)
                continue;
            keep[i] = !second;
            second = !second;
        }
    }
    return ZV_OK;
}

/* The second CFU receive entry of a device of port j. */
ZV_status enet_second_rx(ZV_U32 chip, ZVI_sa_registry *record, ZV_U32 j, ZVI_aa_entry *rx, ZVI_enet_device_record *d)
{
    // The block number feeds the serial of ports below 36 only; ports 36 and 37 have fixed
    // serials. For j = 21 in block 0 the serial is 17 + 0 + 1 = 18, and in block 1 it would be 32.
    ZV_U32 block = 0;
    ZVI_HwZelwireNumGet(chip, j, &block);
    const ZV_U32 serial = j == 36 ? 118 : j == 37 ? 120 : 17 + 14 * block + (j - 20) % 2;
    // The profile serials form one unbroken run: port 20 gives 98, port 35 gives 113, and the two
    // fixed values 114 and 115 continue it.
    const ZV_U32 profile_serial = j == 36 ? 114 : j == 37 ? 115 : 98 + j - 20;
    ZVI_cfu_rx_entry *rx2 = nullptr;
    if (ZV_status s = ZVI_CfuRxEntryCreate(record->cfu, ZV_U8(serial), 0, &rx2); ZV_ERROR_P(s))
        return s;
    ZV_U32 profile = 0;
    ZV_U16 mask[4];
    if (ZV_status s = ZVI_SaPctInstall(chip, 98, 0, 1, ZV_U8(profile_serial), &profile, nullptr, mask); ZV_ERROR_P(s))
        return s;
    ZVI_cfu_rx_entry_config c{};
    c.profile_id = ZV_U8(profile);
    c.du_size = 7;
    c.rx_stats_en = d->rx2_stats_enable;
    if (ZV_status s = ZVI_CfuRxEntryConfig(record->cfu, rx2, &c); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CfuRxEntryAlloc(record->cfu, rx, rx2, 0); ZV_ERROR_P(s))
        return s;
    // Kept in the device record because the SA device has its receive field taken by the first
    // entry. The second entry uses the same receive channel as the first.
    d->rx2_entry = rx2;
    d->rx2_channel = d->head.rx_channel;
    return ZV_OK;
}

// Walks the Ethernet ports and then the XGI ports in ascending order. Each created port gets its
// own receive entry; its transmit entry is either its own or that of an earlier owner, as keep
// says. The devices of the port are then attached to the two, with multi-class devices handed on
// to ZVI_SaEnetMultiClassAlloc. sum and keep must come from the same summary, or a sharing port
// may find no owner.
ZV_status ZVI_SaEnetAlloc(ZV_U32 chip, ZVI_sa_registry *record, ZVI_resource_table *entries,
                          const ZVI_enet_devs_num &sum, const bool keep[16])
{
    ZVI_aa *aa = record->aa;
    ZVI_cfu *cfu = record->cfu;
    ZVI_aa_entry *intsw = nullptr;
    ZVI_aa_entry *owner[2] = {nullptr, nullptr};
    bool owner0_double_pending = false;
    for (ZV_U32 j = ZVI_PORT_ENET_FIRST; j <= ZVI_PORT_XGI_LAST; j++) {
        ZVI_port_params port;
        if (!ZVI_SaPortParams(chip, j, &port))
            continue;
        // Index into sum.kind and keep, which have 16 elements. For the XGI ports it runs past
        // them, which is why the tests below check the port type before they index.
        const ZV_U32 i = j - ZVI_PORT_ENET_FIRST;
        const bool multi = port.multi_class;
        ZVI_aa_entry *rx = nullptr, *tx = nullptr;
        if (ZV_status s = ZVI_SaPortCreate(chip, j, ZVI_SA_PORT_RX, &rx, nullptr); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AaEntryAlloc(aa, rx, 1, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_CfuRxAaEntryAllocSet(cfu, aa, rx); ZV_ERROR_P(s))
            return s;
        // One entry is made at the first multi-class port and used by all later ones. Creating it
        // writes the transmit slot of port j, so this must stay ahead of the block below, which
        // puts the port's own or its owner's entry into that slot.
        if (multi && intsw == nullptr && sum.class_total != 0) {
            if (ZV_status s = ZVI_SaPortCreate(chip, j, ZVI_SA_PORT_TX, nullptr, &intsw); ZV_ERROR_P(s))
                return s;
            if (intsw == nullptr)
                return ZVI_ERROR(ZV_ERR_NULL_PTR);
            intsw->intsw = 2;
            if (ZV_status s = ZVI_AaEntryAlloc(aa, intsw, 1, 1); ZV_ERROR_P(s))
                return s;
        }
        const ZV_U32 mode_class = is_enet(j) ? sum.kind[i] : ZVI_PORT_MODE_CLASS_NONE;
        // is_xgi must be tested first, since it keeps keep[i] from being read for ports that have
        // no element there.
        if (is_xgi(j) || keep[i]) {
            if (ZV_status s = ZVI_SaPortCreate(chip, j, ZVI_SA_PORT_TX, nullptr, &tx); ZV_ERROR_P(s))
                return s;
            if (tx == nullptr)
                return ZVI_ERROR(ZV_ERR_NULL_PTR);
            /* A multi-class port: an agent per 32 of the classes it was set up for. */
            ZV_U32 count = 1;
            if (multi)
                count = (ZV_U32{port.classes} + 31) / 32;
            if (ZV_status s = ZVI_AaEntryAlloc(aa, tx, count, 0); ZV_ERROR_P(s))
                return s;
            // Remembers the latest owner of each sharing kind. A new kind 0 owner also arms the
            // flag that lets its TRS number be doubled once.
            if (mode_class == 0) {
                owner[0] = tx;
                owner0_double_pending = true;
            } else if (mode_class == 1) {
                owner[1] = tx;
            }
        } else {
            // Kinds other than 0 and 1 never share, so they get null here and end in an error, as
            // does a sharing port with no owner before it.
            tx = mode_class <= 1 ? owner[mode_class] : nullptr;
            if (tx == nullptr)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            // An entry that serves more than one port has its TRS number doubled. Kind 1 entries
            // have a single sharer, so each sharing port may double. A kind 0 entry can have
            // several sharers, so the pending flag limits it to the first of them.
            if (mode_class == 1) {
                ZVI_AaDoubleTrsNumber(tx);
            } else if (owner0_double_pending) {
                ZVI_AaDoubleTrsNumber(tx);
                owner0_double_pending = false;
            }
            ZV_U32 tx_serial = 0;
            // Asks for the transmit serial alone, so that this port's slot can be pointed at the
            // owner's entry; lookups by serial then work for a sharing port too.
            ZVI_SaSerialGet(j, nullptr, &tx_serial, nullptr, nullptr);
            record->serial_entry[tx_serial] = tx;
        }
        // Once a device of the port has both flags set, this stays true for all later devices of
        // the same port, so the order of the devices matters.
        bool g999_shared = false;
        for (ZV_U32 n = ZVI_HwEnetDeviceFirst(j); n < ZVI_HwEnetMaxDeviceNumber(j); n += ZVI_HwEnetDeviceOffset(j)) {
            const ZV_U32 k = n + ZVI_ENET_DEVICE_ENTRY_FIRST;
            if (!entry_used(entries, k))
                continue;
            ZVI_registry_resource_entry *device_entry = &entries->entry[k];
            ZVI_device_record *d = zvi::entry_record<zvi::slot::Device>(device_entry);
            ZVI_enet_device_record *e = zvi::device_record<ZVI_enet_device_record>(d);
            // The low 16 bits of the port handle carry the port number. A device found in this
            // port's range but tied to another port means inconsistent tables.
            if ((d->port & 0xFFFFu) != j)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            if (e->g999 == 1 && e->g999_tx == 1)
                g999_shared = true;
            // Devices of a multi-class port normally get no transmit entry here, because their
            // transmit side is built per class below. The shared G.999 case is the exception and
            // gets both.
            const bool own_tx = !multi || g999_shared;
            ZVI_sa_device *sa = nullptr;
            if (ZV_status s = ZVI_SaDeviceAllocate(record, d, &sa); ZV_ERROR_P(s))
                return s;
            ZVI_cfu_rx_entry *rxc = nullptr;
            ZVI_cfu_tx_entry *txc = nullptr;
            if (ZV_status s = ZVI_SaDeviceCreate(chip, d, own_tx ? ZVI_SA_DEVICE_BOTH : ZVI_SA_DEVICE_RX, &rxc, &txc);
                ZV_ERROR_P(s))
                return s;
            sa->rx_entry = rxc;
            if (ZV_status s = ZVI_CfuRxEntryAlloc(cfu, rx, rxc, e->intsw_rx == 1); ZV_ERROR_P(s))
                return s;
            if (own_tx) {
                sa->tx_entry = txc;
                if (ZV_status s = ZVI_CfuTxEntryAlloc(cfu, tx, txc); ZV_ERROR_P(s))
                    return s;
            }
            if (multi) {
                // The flag was read above and is held at 0 while the multi-class allocation runs.
                // The value that counts is passed as an argument and stored into the record
                // afterwards.
                e->g999_tx = 0;
                if (ZV_status s = ZVI_SaEnetMultiClassAlloc(chip, record, entries, device_entry, d, d, rx, tx, intsw,
                                                            g999_shared);
                    ZV_ERROR_P(s))
                    return s;
            }
            e->g999_tx = g999_shared;
            if (e->rx2 != 0)
                if (ZV_status s = enet_second_rx(chip, record, j, rx, e); ZV_ERROR_P(s))
                    return s;
        }
    }
    return ZV_OK;
}

ZV_status ZVI_SaTdiAlloc(ZV_U32 chip, ZVI_sa_registry *record)
{
    // TDI ports have fixed agent numbers, two per port: port n receives on 64 + 2n and transmits
    // on 65 + 2n. The polling value is that agent number less 48, so port 1 has agents 66 and 67
    // and polling values 18 and 19. A change to one formula must be matched in the other.
    for (ZV_U32 k = ZVI_PORT_TDI_FIRST; k < ZVI_PORT_TDI_FIRST + ZVI_HwTdmMaxNumGet(); k++) {
        ZVI_port_params params;
        if (!ZVI_SaPortParams(chip, k, &params))
            continue;
        void *port = params.head;
        const ZV_U32 n = k - ZVI_PORT_TDI_FIRST;
        ZVI_aa_entry *rx = nullptr, *tx = nullptr;
        if (ZV_status s = ZVI_SaPortCreate(chip, k, ZVI_SA_PORT_BOTH, &rx, &tx); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AaEntrySpecificAlloc(record->aa, rx, 64 + 2 * n); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTdiSetSaPollingRx(chip, n, port, 16 + 2 * n); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AaEntrySpecificAlloc(record->aa, tx, 65 + 2 * n); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTdiSetSaPollingTx(chip, n, port, 17 + 2 * n); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_SaTguAlloc(ZV_U32 chip, ZVI_sa_registry *record)
{
    // Runs each row of the purpose table through ZVI_SaTguConfig with the limit and masks the TRS
    // record holds for it. A purpose that no TGU has as its owner creates nothing and is no error.
    ZVI_tgu_registry *tgus = zvi::find<zvi::slot::Tgu>(chip);
    ZVI_trs_allocation *trs = nullptr;
    if (tgus == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = trs_record(ZVI_SITE, chip, &trs); ZV_ERROR_P(s))
        return s;
    for (const TguPurpose &p : kTguPurposes) {
        const Words masks = trs_mask_words(*trs, p.mask_word);
        if (ZV_status s = ZVI_SaTguConfig(chip, tgus, record, p.purpose, trs->word[p.limit_word], masks.data());
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_SaSchedulerAlloc(ZV_U32 chip, ZVI_sa_registry *record)
{
    // A chip without a scheduler has nothing to set up, which counts as success.
    const ZVI_scheduler *sched = zvi::find<zvi::slot::Scheduler>(chip);
    if (sched == nullptr)
        return ZV_OK;
    /* The scheduler's nodes are its wheel groups; a CES-shaped packet group
       transmits through a CFU entry of its CES block's device. */
    auto cfu_node = [](const ZVI_cw_group *g) {
        return g->kind == ZVI_CW_KIND_PACKET && g->ces == 1 && g->ces_block != nullptr;
    };
    // A first pass over the groups, so that the port on serial 41 and its agent are taken only
    // when at least one group will use them.
    bool any = false;
    for (const ZVI_cw_group *g = sched->groups; g; g = g->next)
        any = any || cfu_node(g);
    if (!any)
        return ZV_OK;
    ZVI_aa_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaPortCreate(chip, 41, ZVI_SA_PORT_TX, nullptr, &tx); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_AaEntryAlloc(record->aa, tx, 1, 0); ZV_ERROR_P(s))
        return s;
    constexpr PrivateTx kind{122, 122, 116, 32, 31, 0, true};
    // Counts the matching groups only, so the numbers handed to the entries have no gaps even when
    // other groups stand between them in the list.
    ZV_U32 number = 0;
    for (const ZVI_cw_group *g = sched->groups; g; g = g->next) {
        if (!cfu_node(g))
            continue;
        if (ZV_status s = private_tx_entry(chip, record, tx, &g->ces_block->device, number++, kind); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* The private transmit entries of an optional module's groups (link
   aggregation, EFM bonding over Ethernet): a transmit port on the module's
   serial, its agents (one, or one per 32 groups), then an entry for each
   group's device record. Without the module's record, nothing. */
template <typename Ops>
ZV_status group_tx_entries(ZV_U32 chip, ZVI_sa_registry *record, const Ops *ops, ZV_U32 serial, bool agent_per_32,
                           const PrivateTx &kind)
{
    if (ops == nullptr)
        return ZV_OK;
    ZVI_aa_entry *tx = nullptr;
    if (ZV_status s = ZVI_SaPortCreate(chip, serial, ZVI_SA_PORT_TX, nullptr, &tx); ZV_ERROR_P(s))
        return s;
    const ZV_U32 groups = ops->group_count ? ops->group_count(ops) : 0;
    // Up to 31 groups, or with agent_per_32 off, a single agent serves them all. With it on, 40
    // groups give (40 + 31) / 32 = 2. With no groups at all the port and its one agent are still
    // made.
    const ZV_U32 agents = agent_per_32 && groups > 31 ? (groups + 31) / 32 : 1;
    if (ZV_status s = ZVI_AaEntryAlloc(record->aa, tx, agents, 0); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 g = 0; g < groups; g++) {
        // Each group number below the count must have a device record, since a null one makes
        // private_tx_entry fail.
        ZVI_device_record *d = ops->device_of_group ? ops->device_of_group(chip, g) : nullptr;
        if (ZV_status s = private_tx_entry(chip, record, tx, d, g, kind); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_SaLagAlloc(ZV_U32 chip, ZVI_sa_registry *record)
{
    // All groups share one agent here, because the call below passes false for agent_per_32.
    constexpr PrivateTx kind{123, 118, 117, 32, 31, 0, true};
    return group_tx_entries(chip, record, zvi::find<zvi::slot::LinkAggregation>(chip), 39, false, kind);
}

} // namespace

extern "C" {

// Fills the default group masks and picks the TRS limit word from port type, direction and port
// settings. It changes nothing on the entry itself. ZVI_SaPortCreate calls it once per direction.
ZV_status ZVI_SaAaEntryConfigBuild(ZV_U32 chip, ZVI_sa_registry *record, ZV_U32 port, ZVI_resource_table *entries,
                                   ZV_U32 kind, ZVI_aa_entry_config *c)
{
    (void)record;
    ZVI_trs_allocation *trs = nullptr;
    if (ZV_status s = trs_record(ZVI_SITE, chip, &trs); ZV_ERROR_P(s))
        return s;
    const ZV_U32 *w = trs->word;
    const Words masks = trs_mask_words(*trs, ZVI_TRS_WORD_DEFAULT_MASK);
    c->trs_mask_high = masks[0];
    c->trs_mask_low = masks[1];
    // Any kind other than transmit is taken as receive, including ZVI_SA_PORT_BOTH. A caller that
    // wants the transmit limit must therefore pass ZVI_SA_PORT_TX explicitly.
    const bool transmit = kind == ZVI_SA_PORT_TX;
    const bool intsw = kind == ZVI_SA_PORT_INTSW_RX;
    ZV_U32 limit = 0;
    ZVI_port_params p;
    // Not being created is an error for UPI, TDI and Ethernet ports alone, as their limits depend
    // on p. The branches for the other ports do not read p.
    const bool created = ZVI_SaPortParams(chip, port, &p) != 0;
    if (is_upi(port)) {
        if (!created)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (p.first != 0) {
            limit = transmit ? w[36] : p.extension == 1 ? w[31] : w[32];
        } else if (!transmit) {
            if (p.extension != 1)
                limit = w[33];
            else if (p.mode1 != 1)
                limit = w[35];
            else
                limit = (w[34] & 0xFFu) + ((p.stream == 4 && p.level == 2) ? 12 : 0);
        } else if ((p.packet_config & kPacketLongTxKinds) == kPacketLongTxKinds) {
            limit = w[41];
        } else {
            limit = p.mode1 == 1 ? w[36] : w[37];
        }
    } else if (is_tdi(port)) {
        if (entries == nullptr || !created)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        limit = transmit ? w[30] : p.large_rx_limit ? w[28] : w[29];
    } else if (is_enet(port)) {
        if (!created)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (p.mode13 || p.listed)
            limit = transmit ? w[7] : intsw ? w[8] : p.mode_byte == 1 ? w[5] : w[6];
        else
            limit = (transmit || intsw) ? w[4] : p.mode_byte == 1 ? w[2] : w[3];
    } else if (is_xgi(port)) {
        limit = transmit ? w[10] : intsw ? w[11] : w[9];
    } else if (port == 39) {
        limit = w[58];
    } else if (port == 40) {
        limit = w[59];
    } else if (port == 41) {
        limit = w[60];
    } else {
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
    // The entry holds 8 bits, so just the low byte of the chosen word counts: 0x0120 would become
    // 0x20.
    c->max_trs = ZV_U8(limit);
    return ZV_OK;
}

// Creates, configures and registers the AA entries of a port. Receive is done for each kind but
// ZVI_SA_PORT_TX, transmit for TX and BOTH. The output pointer of a direction that is not asked
// for is never written, so callers may pass null for it. No agents are taken here: the caller must
// allocate them afterwards.
ZV_status ZVI_SaPortCreate(ZV_U32 chip, ZV_U32 port, ZV_U32 kind, ZVI_aa_entry **rx_entry, ZVI_aa_entry **tx_entry)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    ZV_U32 rx_serial = 0, tx_serial = 0, rx_type = 0, tx_type = 0;
    if (ZV_status s = ZVI_SaSerialGet(port, &rx_serial, &tx_serial, &rx_type, &tx_type); ZV_ERROR_P(s))
        return s;
    ZVI_resource_table *entries = ZVI_RegistryResourceTableGet(chip);
    ZVI_aa *aa = record->aa;
    if (kind != ZVI_SA_PORT_TX) {
        ZVI_aa_entry *e = nullptr;
        ZVI_aa_entry_config c{};
        if (ZV_status s = ZVI_AaEntryCreate(aa, rx_type, &e, kind == ZVI_SA_PORT_INTSW_RX); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_SaAaEntryConfigBuild(chip, record, port, entries, kind, &c); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AaEntryConfig(aa, e, &c); ZV_ERROR_P(s))
            return s;
        // These are the ports whose receive agents get a CFU configuration. TDI ports are left
        // out.
        if (is_upi(port) || is_enet(port) || is_xgi(port) || port == 39) {
            const ZVI_cfu_rx_agents_config a = rx_agents_config(port, kind);
            if (ZV_status s = ZVI_CfuRxAgentsConfig(record->cfu, e, &a); ZV_ERROR_P(s))
                return s;
        }
        // The created mark and the serial slot are set only after all configuration calls
        // succeeded, so a slot never points at an entry that was left half configured.
        e->state |= ZVI_AA_ENTRY_CREATED;
        record->serial_entry[rx_serial] = e;
        *rx_entry = e;
    }
    if (kind == ZVI_SA_PORT_TX || kind == ZVI_SA_PORT_BOTH) {
        ZVI_aa_entry *e = nullptr;
        ZVI_aa_entry_config c{};
        if (ZV_status s = ZVI_AaEntryCreate(aa, tx_type, &e, 0); ZV_ERROR_P(s))
            return s;
        // Passes ZVI_SA_PORT_TX and not kind, because BOTH would select the receive limit.
        if (ZV_status s = ZVI_SaAaEntryConfigBuild(chip, record, port, entries, ZVI_SA_PORT_TX, &c); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AaEntryConfig(aa, e, &c); ZV_ERROR_P(s))
            return s;
        e->state |= ZVI_AA_ENTRY_CREATED;
        record->serial_entry[tx_serial] = e;
        *tx_entry = e;
    }
    return ZV_OK;
}

ZV_status ZVI_SaTguConfig(ZV_U32 chip, ZVI_tgu_registry *tgus, ZVI_sa_registry *record, ZV_U32 purpose, ZV_U32 limit,
                          const ZV_U32 mask_words[2])
{
    // The lookup checks the purpose and supplies the serial slot. The limit and masks come from
    // the caller, so they can differ from those the TRS record holds.
    const TguPurpose *p = purpose_of(purpose);
    if (p == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_status status = ZV_OK;
    for (ZV_U32 i = 0; i < ZVI_HwTguCount(); i++) {
        const ZV_U32 word = tgus->entry[i].owner;
        // An owner word of 0x0300 matches the purpose 0xFF00 because they share bits, whereas an
        // owner word of 26 matches purpose 26 and nothing else.
        if (purpose >= 256 ? (word & purpose) == 0 : word != purpose)
            continue;
        ZVI_aa_entry *e = nullptr;
        const ZVI_aa_entry_config c{ZV_U8(limit), mask_words[0], mask_words[1]};
        if (ZV_status s = ZVI_AaEntryCreate(record->aa, ZVI_AA_TYPE_TGU, &e, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AaEntryConfig(record->aa, e, &c); ZV_ERROR_P(s))
            return s;
        // The agent number is fixed by the TGU's index, so TGU 0 has agent 48, and each TGU needs
        // its own entry even when several share a purpose.
        if (ZV_status s = ZVI_AaEntrySpecificAlloc(record->aa, e, 48 + i); ZV_ERROR_P(s))
            return s;
        status = ZVI_HwTguAddrSet(tgus, i);
        if (ZV_ERROR_P(status))
            return status;
        if (purpose == kPurposeByBit) {
            // One entry may fill several slots: an owner word of 0x0300 has bits 8 and 9 set and
            // puts the same entry into slots 76 and 77.
            for (ZV_U32 b = 8; b <= 15; b++)
                if (word & (1u << b))
                    record->serial_entry[kSlotByBitFirst + b - 8] = e;
            continue;
        }
        // If several TGUs have the same purpose, the slot ends up with the entry of the highest
        // index, since each match overwrites the one before.
        record->serial_entry[p->slot] = e;
        // Before the system commit the entry is only recorded and waits for that commit. When a
        // TGU is configured later on, it has to be committed at once.
        if (ZVI_RegistryGlobalLockAfterSysCommit())
            status = ZVI_AaEntryCommit(record->aa, e, 1);
    }
    (void)chip;
    return status;
}

ZV_status ZVI_SaEfmBondingAlloc(ZV_U32 chip, ZVI_sa_registry *record, ZVI_resource_table *entries)
{
    (void)entries;
    // Differs from the other two private kinds in having 10 buffers, a request limit of 1, a
    // du_size of 7 and wait entry 0 instead of one looked up in the table.
    constexpr PrivateTx kind{116, 120, 118, 10, 1, 7, false};
    return group_tx_entries(chip, record, zvi::find<zvi::slot::EfmBondingEnet>(chip), 40, true, kind);
}

// Runs the allocation steps in a fixed order and stops at the first that fails. The CFU is
// configured before any entry is created on it. The UPI step must precede the Ethernet budget,
// which counts the transmit agents already in use, and the budget must precede the Ethernet step
// that follows its keep array.
ZV_status ZVI_AllocSa(ZV_U32 chip, ZVI_resource_table *entries)
{
    if (entries == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CfuConfig(record->cfu); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaUpiAlloc(chip, record); ZV_ERROR_P(s))
        return s;
    ZVI_enet_devs_num summary;
    if (ZV_status s = enet_summary(chip, &summary); ZV_ERROR_P(s))
        return s;
    bool keep[16];
    if (ZV_status s = ZVI_SaAgentsAllocPerEnetPorts(record->aa, summary, keep); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaEnetAlloc(chip, record, entries, summary, keep); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaTdiAlloc(chip, record); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaTguAlloc(chip, record); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaSchedulerAlloc(chip, record); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SaLagAlloc(chip, record); ZV_ERROR_P(s))
        return s;
    return ZVI_SaEfmBondingAlloc(chip, record, entries);
}

} // extern "C"
