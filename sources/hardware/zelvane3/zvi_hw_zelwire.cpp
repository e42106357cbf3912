/*
 * Zelwire MAC hardware: ports (checks, create, modify, commit, final update,
 * group enable and disable, displays). Devices are in zvi_hw_zelwire_device.cpp.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include "hardware/zelvane3/zvi_hw_zelwire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/zvi_capability.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_enet.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_zelwire_detail.h"
#include "hardware/zelvane3/zvi_hw_zelwire_sgmii.h"
#include "hardware/zelvane3/zvi_hw_zelwire_tables.h"
#include "zvl_platform.h"

using namespace zvi::zelwire;

namespace zvi::zelwire {

// The block number starts at 0 and the lookup's status is not examined, so a lookup that writes
// nothing yields block 0. This is address arithmetic only: neither the lock nor the port range is
// checked here.
uintptr_t block_of(uintptr_t window, ZV_U32 port)
{
    ZV_U32 k = 0;
    ZVI_HwZelwireNumGet(0, port, &k);
    return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZELWIRE) + (uintptr_t)k * ZVI_ZELWIRE_BLOCK_STRIDE;
}

// Looks up the chip's window first, then uses the overload above. A failure is raised under the
// site passed in, so the error is reported against the calling function rather than this helper.
Result<uintptr_t> block_of(const Site &site, ZV_U32 chip, ZV_U32 port)
{
    const ChipContext c = ChipContext::of(chip);
    if (!c)
        return Failure{raise(site, ZV_ERR_ZELVANE)};
    const auto window = c.window(site);
    if (!window)
        return Failure{window.status()};
    return block_of(*window, port);
}

// Callers must test the result for null: the port commit takes null as "no partner" and the final
// commit skips the port.
ZVI_enet_port_record *port_entry_record(ZV_U32 chip, ZV_U32 port)
{
    return zvi::find<zvi::slot::EnetPort>(chip, port);
}

} // namespace zvi::zelwire

namespace {

constexpr ZV_U32 kModeAny = 17;         /* passes the conflict check unchecked */
// A modify overwrites the frame settings word with the second value, which clears bits 25 and 26
// that the create had set and keeps bit 13.
constexpr ZV_U32 kFrameSettings = 0x06002000u, kFrameSettingsModified = 0x2000u;
constexpr ZV_U32 kIpg = 0x40605060u, kHd = 0x0016F037u, kMaxf = 0x600u, kMpem = 0x10001000u;
constexpr ZV_U32 kSgmiiWorkaround = 3;  /* TBI word 13 when the SGMII work-around runs */

bool lock_held() { return ZVI_RegistryLockHeldByCaller(); }

/* The capability that says whether the chip offers a mode on a port. */
constexpr ZV_U32 mode_capability(ZV_U32 mode)
{
    // A number without its own case falls to the default, so the conflict check tests
    // mode_accepted before it asks for a capability.
    switch (mode) {
    case 1: return ZVI_CAP_RMII;
    case 2: return ZVI_CAP_GMII;
    case 4: return ZVI_CAP_SMII;
    case 5: return ZVI_CAP_SS_SMII;
    case 6: case 7: return ZVI_CAP_RGMII;
    case 8: return ZVI_CAP_RTBI;
    case 13: return ZVI_CAP_ENET_MODE_22;
    default: return ZVI_CAP_ENET_MODE_21; /* 10-12, 14-16 */
    }
}

/* Group g's interface code into zwc2 of the image (errors under the group's name). */
ZV_status ZVI_Group0InterfaceCreate(ZV_U32 mode, ZVI_zelwire_image &image)
{
    // This test must come before the table lookup, because the mode is the index into
    // kInterfaceCode. A refused mode leaves the image unchanged.
    if (!mode_accepted(mode))
        return ZVI_ERROR(ZV_ERR_ENET_BAD_INTERFACE_MODE);
    in<Zwc2>(image) = Zwc2::put(in<Zwc2>(image), Zwc2::code[0](kInterfaceCode[mode]));
    return ZV_OK;
}
ZV_status ZVI_Group1InterfaceCreate(ZV_U32 mode, ZVI_zelwire_image &image)
{
    if (!mode_accepted(mode))
        return ZVI_ERROR(ZV_ERR_ENET_BAD_INTERFACE_MODE);
    in<Zwc2>(image) = Zwc2::put(in<Zwc2>(image), Zwc2::code[1](kInterfaceCode[mode]));
    return ZV_OK;
}
ZV_status ZVI_GroupInterfaceCreate(ZV_U32 group, ZV_U32 mode, ZVI_zelwire_image &image)
{
    // Group 0 has its own function; any other group number is handled as group 1.
    return group == 0 ? ZVI_Group0InterfaceCreate(mode, image) : ZVI_Group1InterfaceCreate(mode, image);
}

/* The group's TBI block in the image: the create (and modify) values. */
void tbi_block(ZVI_zelwire_image &image, ZV_U32 chip, ZV_U32 group, ZV_U32 mode, bool modify)
{
    // Only the words of the given group are touched, which lets merge OR the two ports' images
    // later. In a mode that is not a SerDes one, tanad keeps what the image already holds and a
    // modify sets tcntr to zero.
    const TbiValues v = tbi_values(mode);
    if (tbi_serdes_mode(mode)) {
        in<Tbi>(image, tbi(group, kTcntr)) = v.tcntr;
        in<Tbi>(image, tbi(group, kTanad)) = v.tanad;
    } else {
        in<Tbi>(image, tbi(group, kTcntr)) = modify ? 0u : v.tcntr;
    }
    in<Tbi>(image, tbi(group, kTbic)) = v.tbic;
    in<Tbi>(image, tbi(group, 15)) = 0;
    // Word 13 is set at create only; a modify leaves it as the image has it. The capability value
    // starts at 0 and its status is ignored, so a failed read that writes nothing counts as "no
    // work-around".
    if (mode == 14 && !modify) {
        ZV_U32 workaround = 0;
        (void)ZVI_CapabilityRead(chip, ZVI_CAP_SGMII_AN_WORKAROUND, &workaround);
        if (workaround == 1)
            in<Tbi>(image, tbi(group, 13)) = kSgmiiWorkaround;
    }
}

/* The PHYs a port may use (lock held, else none). */
ZV_U32 ZVI_AvailablePhysGet(ZV_U32 chip, ZV_U32 port, ZV_U32 mode, ZV_U32 group)
{
    // The caller receives only a mask, so a missing lock shows up as an empty mask plus the
    // reported error. The port create has already checked the lock when it calls this.
    if (!lock_held()) {
        ZVI_ERROR(ZV_ERR_ZDRV);
        return 0;
    }
    ZV_U32 mask = available_phys(mode, group);
    ZV_U32 sed = 0;
    // Only the first Ethernet port is affected. A mask of 0xF becomes 0xE when SED is on; a failed
    // query leaves the mask whole.
    if (port == ZVI_PORT_ENET_FIRST && ZVI_SedIsEnabled(chip, &sed) == ZV_OK && sed == 1)
        mask &= ~1u; /* the operating system keeps PHY 0 */
    return mask;
}

ZV_status ZVI_CheckZelwireFrequency(const ZVI_enet_port_record *port, const ZVI_enet_port_record *partner)
{
    // The two ports of a pair share one block, so the clock needed is worked out for both
    // together, or for this port alone when it has no partner. The comparison is made in 64 bits,
    // and a clock exactly equal to the need passes.
    const ZV_U64 needed = partner ? needed_clock(port->interface_mode, port->phys_in_use, partner->interface_mode,
                                                 partner->phys_in_use)
                                  : needed_clock(port->interface_mode, port->phys_in_use, std::nullopt, 0);
    if ((ZV_U64)ZVI_RegistrySystemClock() < needed)
        return ZVI_ERROR(ZV_ERR_ENET_TOO_MANY_PHYS_FOR_FREQ);
    return ZV_OK;
}

/* The service table into the image of this port: zwc1 bits 16-19 and the
   ts1 / ts2 nibbles of its entries (nibbles beyond keep their value). */
ZV_status ZVI_TimeslotTableCreate(ZVI_enet_port_record *port, const ZVI_enet_port_record *partner)
{
    if (!lock_held())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Both ports of the pair need at least one PHY in use. A port that has devices is therefore
    // still refused while its existing partner has none.
    if (port->phys_in_use == 0 || (partner && partner->phys_in_use == 0))
        return ZVI_ERROR(ZV_ERR_ENET_PORT_WITHOUT_DEVICE);
    GroupLoad load[2] = {};
    // Each present port fills the slot of its own group, and an absent partner leaves its slot
    // zeroed. The PHY count is the number of set bits in the low 12 bits: phys_in_use 0x7 gives 3.
    for (const ZVI_enet_port_record *p : {static_cast<const ZVI_enet_port_record *>(port), partner})
        if (p)
            load[p->group & 1] = {true, !multi_phy(p->interface_mode), static_cast<ZV_U32>(std::popcount(p->phys_in_use & 0xFFFu))};
    const Table t = service_table(load[0], load[1]);
    switch (t.error) {
    case TableError::single_with_many: return ZVI_ERROR(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS);
    case TableError::too_many_phys: return ZVI_ERROR(ZV_ERR_ENET_BAD_PHY_NUMBER);
    case TableError::too_long: return ZVI_ERROR(ZV_ERR_ZDRV);
    case TableError::none: break;
    }
    ZVI_zelwire_image &image = image_of(port);
    // The field holds the index of the last entry, not the count: a table of 5 entries stores 4.
    // The function merge compares these values to find the longer table.
    in<Zwc1>(image) = Zwc1::put(in<Zwc1>(image), Zwc1::ts_last((ZV_U32)t.count - 1));
    // Eight entries of one nibble each fit in a word. Entry 10 goes to word 10 / 8 = 1 (ts2),
    // nibble 10 % 8 = 2.
    for (std::size_t i = 0; i < t.count; i++)
        in<Ts>(image, (ZV_U32)(i / 8)) = Ts::put(in<Ts>(image, (ZV_U32)(i / 8)), Ts::entry[i % 8](t.entry[i]));
    return ZV_OK;
}

/* The value the block gets: the group-0 port's image OR the group-1 port's,
   the service-table fields whole from the image with the longer table. */
void merge(const ZVI_enet_port_record *port, const ZVI_enet_port_record *partner, ZVI_zelwire_image &out)
{
    // An all-zero image stands in for an absent group, so the OR below needs no special case.
    // Neither port's image is modified; the result goes to the caller's copy.
    static const ZVI_zelwire_image kZero{};
    const ZVI_zelwire_image *by_group[2] = {&kZero, &kZero};
    by_group[port->group & 1] = &image_of(port);
    if (partner && partner->image)
        by_group[partner->group & 1] = &image_of(partner);
    const ZVI_zelwire_image &g0 = *by_group[0], &g1 = *by_group[1];
    // The OR works because the create clears the image and then fills only its own group's words
    // and fields, while a shared word such as mpem starts with the same value in both images.
    for (ZV_U32 i = 0; i < ZVI_ZELWIRE_IMAGE_WORDS; i++)
        out.word[i] = g0.word[i] | g1.word[i];
    // Table lengths cannot be ORed: last indexes 3 and 4 would give 7, a table of eight entries
    // that neither port asked for.
    const ZV_U32 n0 = Zwc1::ts_last.get(in<Zwc1>(g0)), n1 = Zwc1::ts_last.get(in<Zwc1>(g1));
    if (n0 == n1)
        return;
    // A commit recomputes the table only in the image of the port being committed, so the
    // partner's image may still hold one built earlier. Length and both nibble words are taken
    // from the same image to keep the table consistent.
    const ZVI_zelwire_image &longer = n0 > n1 ? g0 : g1;
    in<Zwc1>(out) = Zwc1::ts_last.put(in<Zwc1>(out), Zwc1::ts_last.get(in<Zwc1>(longer)));
    in<Ts>(out, 0) = in<Ts>(longer, 0);
    in<Ts>(out, 1) = in<Ts>(longer, 1);
}

ZV_status group_switch(ZV_handle port, ZVI_enet_port_record *record, ZV_U32 disabled, const zvi::Site &site)
{
    const ZV_U32 chip = zvi::handle_chip(port), id = zvi::handle_index(port);
    if (!record || !record->image)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto block = block_of(site, chip, id);
    if (!block)
        return block.status();
    const ZV_U32 g = record->group & 1;
    // Starts from the register rather than the image, so the other bits of tbic stay as the chip
    // has them and only the disabled field changes.
    const ZV_U32 value = Tbi::put(Tbi::read(*block, tbi(g, kTbic)), Tbi::disabled(disabled));
    Tbi::write(*block, tbi(g, kTbic), value);
    // The image must follow the register: the next port commit copies tbic from the images and
    // would otherwise undo this switch.
    in<Tbi>(image_of(record), tbi(g, kTbic)) = value;
    return ZV_OK;
}

/* Display names of the block's registers, by word index (NULL: not shown). */
struct Named {
    ZV_U32 word;
    const char *name;
};
// Word i of the block is at byte 4 x i, so ipg0, word 104, is read at byte 0x1A0.
constexpr Named kBlockNames[] = {
    {0, "zwc1"}, {1, "zwc2"}, {2, "wpause"}, {3, "ts1"}, {4, "ts2"}, {8, "g0p"}, {9, "g1p"}, {10, "g0fs"},
    {11, "g1fs"}, {104, "ipg0"}, {105, "ipg1"}, {106, "hd0"}, {107, "hd1"}, {108, "maxf0"}, {109, "maxf1"},
    {110, "test0"}, {111, "test1"},
};
// The position in this table is the TBI word number, and null entries are skipped. Words 13 and
// 15, which tbi_block can set, therefore appear neither in the display nor in the array read.
constexpr const char *kTbiNames[16] = {"tcntr", "tstat", nullptr, nullptr, "tanad", "tanl",  "tanex", "tannp",
                                       "tanlp", "texs",  "tjd",   "sgmii", "tbic",  nullptr, nullptr, nullptr};
// The base is the word of PHY 0 and PHY p follows at base + p. For example, mac2 of PHY 3 is word
// 44 + 3 = 47, byte 0xBC.
struct PhyWord {
    ZV_U32 base;
    const char *name;
};
constexpr PhyWord kPhyNames[] = {{20, "ifm"}, {32, "mac1"}, {44, "mac2"}, {56, "ifc"},
                                 {68, "ifs"}, {80, "sa0"},  {92, "sa1"}};

/* Calls show(word, name) for every displayed register, in display order. */
template <typename Show> void each_register(Show show)
{
    // The display and the array reader both use this walk, so an entry added to the tables reaches
    // both of them.
    for (const Named &n : kBlockNames)
        show(n.word, n.name);
    // The buffer is reused for each TBI register, so the callback must use the name during the
    // call and not keep the pointer. The longest name, such as "tbi_regs[0].tcntr", has 17
    // characters.
    char name[32];
    for (ZV_U32 g = 0; g < 2; g++)
        for (ZV_U32 i = 0; i < 16; i++)
            if (kTbiNames[i]) {
                std::snprintf(name, sizeof name, "tbi_regs[%d].%s", (int)g, kTbiNames[i]);
                show(Tbi::at(tbi(g, i)) / 4, name);
            }
    show(Mpem::offset / 4, "mpe.mpem");
    // The four registers of each kind are shown under one name; only their order tells them apart.
    for (ZV_U32 i = 0; i < 4; i++)
        show(Cbfct0::at(i) / 4, "mpe.cbfct_0");
    for (ZV_U32 i = 0; i < 4; i++)
        show(Cbfct1::at(i) / 4, "mpe.cbfct_1");
}

} // namespace

extern "C" {

ZV_status ZVI_HwEnetCheckPortConflicts(ZV_U32 chip, ZV_U32 port, ZV_U32 mode)
{
    if (!lock_held())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // This must precede the accepted-mode test so that mode 17 passes without being looked up in
    // any table.
    if (mode == kModeAny)
        return ZV_OK;
    if (!mode_accepted(mode))
        return ZVI_ERROR(ZV_ERR_ENET_BAD_INTERFACE_MODE);
    ZV_U32 offered = 0;
    // A failed capability read and a capability of 0 are treated alike: the mode is refused as a
    // conflict.
    if (ZVI_CapabilityReadDoublyIndexed(chip, mode_capability(mode), port - ZVI_PORT_ENET_FIRST, 0, &offered) != ZV_OK ||
        offered == 0)
        return ZVI_ERROR(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS);
    const ZV_U32 group = (port - ZVI_PORT_ENET_FIRST) & 1;
    // Mode 13 on the first port of a pair excludes the second. It is refused if the second port
    // has an object or bit 0 of its state set, and the branch below refuses the second port once
    // the first is in mode 13.
    if (group == 0 && mode == 13) {
        ZVI_registry_resource_entry *partner = ZVI_RegistryResourceEntryGet(chip, port + 1);
        if (partner && (partner->object || (partner->state & 1u)))
            return ZVI_ERROR(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS);
    } else if (group == 1) {
        const ZVI_enet_port_record *partner = zvi::port_record<ZVI_enet_port_record>(chip, port - 1);
        if (partner && partner->interface_mode == 13)
            return ZVI_ERROR(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS);
    }
    return ZV_OK;
}

ZV_status ZVI_HwEnetSedCheck(ZV_U32 chip, ZV_U32 port, ZV_U32 mode)
{
    ZV_U32 sed = 0;
    // The check applies only to the first Ethernet port of chip 0 while SED is on. A failed query
    // counts as SED off, and the port is then accepted.
    if (chip != 0 || port != ZVI_PORT_ENET_FIRST || ZVI_SedIsEnabled(chip, &sed) != ZV_OK || sed != 1)
        return ZV_OK;
    const auto block = block_of(ZVI_SITE, chip, port);
    if (!block)
        return block.status();
    // The code is read from the chip, because what matters is the mode already running there. Mode
    // 4 needs code 0 and mode 5 needs code 1; any other mode finds the port in use.
    const ZV_U32 code = Zwc2::code[0].read(*block);
    if (mode == 4 || mode == 5)
        return code == (mode == 4 ? 0u : 1u) ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_SED_IF_MODE_CONFLICT);
    return ZVI_ERROR(ZV_ERR_ENET_PORT_IN_USE_BY_BSP);
}

ZV_status ZVI_HwEnetPortCreate(ZV_U32 chip, ZV_U32 port, const ZV_port_enet *config, ZVI_enet_port_record *record)
{
    if (!lock_held())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The low 7 bits are the mode and bit 7 is the option: 0x8E gives mode 14 with option 1.
    record->interface_mode = config->interface_mode & 0x7F;
    record->interface_option = (config->interface_mode >> 7) & 1;
    // The caller must have filled in the flow mode before this call. On refusal the two mode
    // fields above are already written, but no image has been allocated.
    if (record->head.flow_mode == 0)
        return ZVI_ERROR(ZV_ERR_ENET_BAD_FLOWMODE);
    ZVI_HwEnetPortTodModeSet(record);

    // An image left by an earlier create is reused, so repeating the create does not leak memory.
    if (!record->image) {
        record->image = static_cast<ZV_U32 *>(ZVI_dirty_malloc(sizeof(ZVI_zelwire_image)));
        if (!record->image)
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    const ZV_U32 g = (port - ZVI_PORT_ENET_FIRST) & 1;
    const ZV_U32 mode = record->interface_mode;
    record->group = (ZV_U8)g;
    ZVI_zelwire_image &image = image_of(record);
    // The whole image must be cleared, since the words below are partly set with OR and merge
    // relies on the other group's words being zero.
    std::memset(&image, 0, sizeof image);

    if (ZV_status s = ZVI_GroupInterfaceCreate(g, mode, image); ZV_ERROR_P(s))
        return s;

    in<Zwc1>(image) |= g == 0 ? Zwc1::pack(Zwc1::group0_on(1)) : Zwc1::pack(Zwc1::group1_on(1));
    in<Gp>(image, g) |= speed_value(mode);
    in<Gfs>(image, g) = kFrameSettings;
    in<Ipg>(image, g) |= kIpg;
    in<Hd>(image, g) |= kHd;
    in<Maxf>(image, g) |= kMaxf;
    in<Test>(image, g) = 0;
    in<Mpem>(image) = kMpem;

    tbi_block(image, chip, g, mode, false);
    if (mode == 14) {
        /* The chip's SGMII work-around, recorded by its first mode-14 port. */
        ZV_U32 workaround = 0;
        (void)ZVI_CapabilityRead(chip, ZVI_CAP_SGMII_AN_WORKAROUND, &workaround);
        if (ZV_status s = ZVI_HwEnetSgmiiAnWaRegistryUpdate(chip, ZVI_HwEnetSgmiiAnWaModeOfCapability(workaround));
            ZV_ERROR_P(s))
            return s;
    }
    // The field is not split by group. As merge ORs the images, the block gets it set as soon as
    // one port of the pair has the option clear.
    in<Zwc2>(image) = Zwc2::put(in<Zwc2>(image), Zwc2::no_option(record->interface_option == 0));
    record->available_phys = ZVI_AvailablePhysGet(chip, port, mode, g);

    // The operations are installed last, so a create that fails earlier leaves the record's hooks
    // as they were.
    record->hw.port_modify = ZVI_HwEnetPortModify;
    record->hw.port_commit = ZVI_HwEnetPortCommit;
    record->hw.device_create = ZVI_HwEnetDeviceCreate;
    record->hw.device_enable = ZVI_HwEnetDeviceEnable;
    record->hw.device_disable = ZVI_HwEnetDeviceDisable;
    record->hw.device_commit = ZVI_HwEnetDeviceCommit;
    return ZV_OK;
}

ZV_status ZVI_HwEnetPortModify(ZV_U32 chip, ZV_U32 port, ZVI_enet_port_record *record, ZV_U32 mask,
                               const ZV_port_enet *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_ENET_LAST)
        return ZVI_ERROR(ZV_ERR_ENET_BAD_PORT_NUM);
    // Only mask bit 1, the interface mode, is acted on. Any other change returns ZV_OK before the
    // record is even looked at.
    if (!(mask & 0x2u))
        return ZV_OK;
    if (!record || !record->image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The whole byte is the mode here: a set option bit makes it one the MAC refuses. */
    const ZV_U32 mode = config->interface_mode;
    const ZV_U32 g = record->group & 1;
    ZVI_zelwire_image &image = image_of(record);
    // The mode is checked before the image is touched, so a refused modify changes nothing. On
    // success only the image changes; the port commit carries these words to the chip.
    if (ZV_status s = ZVI_GroupInterfaceCreate(g, mode, image); ZV_ERROR_P(s))
        return s;
    tbi_block(image, chip, g, mode, true);
    in<Gfs>(image, g) = kFrameSettingsModified;
    in<Gp>(image, g) = speed_value(mode);
    return ZV_OK;
}

ZV_status ZVI_HwEnetPortCommit(ZV_U32 chip, uintptr_t window, ZVI_enet_port_record *record, ZV_U32 index, ZV_U32 flag)
{
    (void)flag;
    if (!lock_held())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!record || !record->image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 id = index + ZVI_PORT_ENET_FIRST;
    // The partner is the other port of the pair: the next identifier for group 0, the previous one
    // for group 1.
    const ZVI_enet_port_record *partner = port_entry_record(chip, record->group == 0 ? id + 1 : id - 1);

    // The frequency check and the table build both come before the first register write, so a
    // refused commit leaves the chip as it was.
    if (ZV_status s = ZVI_CheckZelwireFrequency(record, partner); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_TimeslotTableCreate(record, partner); ZV_ERROR_P(s))
        return s;

    ZVI_zelwire_image value;
    merge(record, partner, value);

    const uintptr_t block = block_of(window, id);
    to_chip<Zwc2>(block, value);
    to_chip<Tbi>(block, value, tbi(0, kTbic));
    to_chip<Tbi>(block, value, tbi(1, kTbic));
    ZVL_Delay(3);
    to_chip<Ts>(block, value, 0);
    to_chip<Ts>(block, value, 1);
    // First the new bits are added to what the block holds, then the exact value is written after
    // a delay. Bits already on stay on during the change, and stale ones drop only at the second
    // write: old 1 and new 2 give 3, then 2.
    Zwc1::write(block, Zwc1::read(block) | in<Zwc1>(value));
    ZVL_Delay(1);
    to_chip<Zwc1>(block, value);
    ZVL_Delay(1);
    to_chip<Gp>(block, value, 0);
    to_chip<Gp>(block, value, 1);
    to_chip<Gfs>(block, value, 0);
    to_chip<Gfs>(block, value, 1);
    to_chip<Tbi>(block, value, tbi(0, kTcntr));
    to_chip<Tbi>(block, value, tbi(1, kTcntr));
    return ZV_OK;
}

ZV_status ZVI_HwZelwireCommitFinal(ZV_U32 chip)
{
    if (!lock_held())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id <= ZVI_PORT_ENET_LAST; id++) {
        ZVI_enet_port_record *record = port_entry_record(chip, id);
        // The window is looked up only for a port that exists, so a chip without Ethernet ports
        // cannot fail here. The first error ends the loop; ports already updated stay written.
        if (!record)
            continue;
        const auto c = zvi::ChipContext::of(chip);
        const auto window = c ? c.window(ZVI_SITE) : zvi::Result<uintptr_t>(zvi::Failure{ZVI_ERROR(ZV_ERR_ZELVANE)});
        if (!window)
            return window.status();
        if (ZV_status s = ZVI_HwZelwirePortFinalUpdate(chip, *window, record, id - ZVI_PORT_ENET_FIRST); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_HwZelwirePortFinalUpdate(ZV_U32 chip, uintptr_t window, ZVI_enet_port_record *record, ZV_U32 index)
{
    if (!lock_held())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!record->image)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 id = index + ZVI_PORT_ENET_FIRST;
    const ZV_U32 g = record->group & 1;
    ZVI_zelwire_image &image = image_of(record);

    if (const ZVI_class_table *classes = zvi::find<zvi::slot::EnetMultiClass>(chip)) {
        /* The class blocks of the pair's two ports (blocks by port - 16). */
        const ZV_U32 even = id - g;
        // Both ports' class blocks are read whichever port is being updated. The mpem register is
        // shared by the pair, so each port's write has to carry the fields of both.
        const ZVI_class_block *b[2] = {&classes->block[even - ZVI_CLASS_PORT_FIRST],
                                       &classes->block[even + 1 - ZVI_CLASS_PORT_FIRST]};
        bool has[2];
        ZV_U32 v = in<Mpem>(image);
        for (ZV_U32 k = 0; k < 2; k++) {
            has[k] = b[k]->physical != 0;
            if (!has[k])
                continue;
            /* The mode of the port's multi-class block (3 for a G.999
               device, or the classes' transmit flow-control mode), not the
               port's flow mode. */
            const ZVI_enet_port_record *p = port_entry_record(chip, even + k);
            // A port without a record or without classes counts as mode 0, which sets neither of
            // the mode fields.
            const ZV_U32 mode = p && p->classes ? p->classes->mode : 0;
            if (k == 0) {
                v |= b[k]->last_class;
                v = Mpem::put(v, Mpem::group0_on(1));
                if (mode == 3) v = Mpem::put(v, Mpem::group0_mode3(1));
                if (mode == 2) v = Mpem::put(v, Mpem::group0_mode2(1));
            } else {
                // The second port's last class sits 16 bits higher than the first's: a value of 3
                // becomes 0x00030000.
                v |= b[k]->last_class << 16;
                v = Mpem::put(v, Mpem::group1_on(1));
                if (mode == 3) v = Mpem::put(v, Mpem::group1_mode3(1));
                if (mode == 2) v = Mpem::put(v, Mpem::group1_mode2(1));
            }
        }
        // The code depends on which ports have classes: both gives 4, only the first 0, only the
        // second 5, neither 2.
        const ZV_U32 blocks = has[0] && has[1] ? 0b100u : has[0] ? 0b000u : has[1] ? 0b101u : 0b010u;
        in<Mpem>(image) = Mpem::put(v, Mpem::blocks(blocks));
    }

    const uintptr_t block = block_of(window, id);
    to_chip<Ipg>(block, image, g);
    to_chip<Hd>(block, image, g);
    to_chip<Maxf>(block, image, g);
    to_chip<Test>(block, image, g);
    to_chip<Mpem>(block, image);
    // The tbic word, number 12, is not in this list, so the final update does not alter whether
    // the group is disabled. That word belongs to the port commit and the group switch.
    for (ZV_U32 i : {0u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 13u, 15u})
        to_chip<Tbi>(block, image, tbi(g, i));
    return ZV_OK;
}

ZV_status ZVI_HwZelwireGroupEnable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *record)
{
    (void)direction;
    // The disabled field covers the whole group, so receive and transmit are switched together
    // whatever direction is asked for.
    return group_switch(port, record, 0, ZVI_SITE);
}

ZV_status ZVI_HwZelwireGroupDisable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *record)
{
    (void)direction;
    return group_switch(port, record, 1, ZVI_SITE);
}

ZV_status ZVI_HwEnetFirstPhyIndexGet(ZV_handle port, ZV_U16 *phy)
{
    *phy = ((zvi::handle_index(port) - ZVI_PORT_ENET_FIRST) & 1) ? 4 : 0;
    return ZV_OK;
}

ZV_U32 ZVI_HwEnetDiscardShortFrame(const ZVI_enet_port_record *record)
{
    // A null record gives 0. Otherwise the answer is 1 under the same condition that makes the
    // create set the no_option field.
    return record && record->interface_option == 0 ? 1 : 0;
}

void ZVI_HwZelwirePortDisplay(ZV_U32 level, ZV_handle port)
{
    const ZV_U32 chip = zvi::handle_chip(port), id = zvi::handle_index(port);
    if (id < ZVI_PORT_ENET_FIRST || id > ZVI_PORT_ENET_LAST)
        return;
    const auto block = block_of(ZVI_SITE, chip, id);
    if (!block)
        return;
    ZV_U32 k = 0;
    ZVI_HwZelwireNumGet(chip, id, &k);
    ZVI_UintDisplay(level, "Hw registers of enet port", k);
    // Values come from the chip's registers, not from the image, so changes not yet committed do
    // not show.
    each_register([&](ZV_U32 word, const char *name) { ZVI_UintDisplay(level, name, ZVL_RegRead32(*block + 4 * word)); });
    for (ZV_U32 p = 0; p < ZVI_ZELWIRE_PHYS; p++) {
        ZVI_UintDisplay(level, "Interface", p);
        for (const PhyWord &w : kPhyNames)
            ZVI_UintDisplay(level, w.name, ZVL_RegRead32(*block + 4 * (w.base + p)));
    }
}

void ZVI_HwReadZelwireRegs(ZV_handle port, ZV_U32 *array)
{
    if (!lock_held()) {
        ZVI_ERROR(ZV_ERR_ZDRV);
        return;
    }
    const ZV_U32 chip = zvi::handle_chip(port), id = zvi::handle_index(port);
    if (!array || id < ZVI_PORT_ENET_FIRST || id > ZVI_PORT_ENET_LAST)
        return;
    const auto block = block_of(ZVI_SITE, chip, id);
    if (!block)
        return;
    // The array is indexed by register word, so it must reach the highest word of the walk.
    // Elements for words not read keep the caller's contents.
    each_register([&](ZV_U32 word, const char *) { array[word] = ZVL_RegRead32(*block + 4 * word); });
    for (ZV_U32 p = 0; p < ZVI_ZELWIRE_PHYS; p++)
        for (const PhyWord &w : kPhyNames)
            array[w.base + p] = ZVL_RegRead32(*block + 4 * (w.base + p));
}

void ZVI_HwZelwireImageFree(ZVI_enet_port_record *record)
{
    if (!record)
        return;
    std::free(record->image);
    // Clearing the pointer makes a repeated call harmless, lets the commit and group switch refuse
    // the record, and makes a later create allocate a new image.
    record->image = nullptr;
}

void ZVI_HwEnetPollingAddressesClear(ZV_U32 chip) { (void)chip; }

} // extern "C"
