// VPI/VCI lookup: VCRT size and layout, range validation, the table, VP and
// hash writers through scripted create/enable/disable sequences, the
// extended header and the lookup-mode names.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "atm/atm_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "support/error_capture.h"
#include "zvl_access.h"

namespace {

// Builds the receive lookup tables for one device and checks the words that the writers leave in
// chip memory. commit_with() comes first, since the table addresses in the module record are read
// after its commit. It also fills device_, which the tests hand straight to the lookup functions
// without registering it. In table mode the path runs from the ranges to a block size, an
// allocation and a filled block, whose half-words enable and disable then rewrite. In hash mode
// VCs are keys in a hash, and whole VPs have a table of their own.
class AtmLookup : public AtmTest {
protected:
    /* System init, then the ATM commit with UPI port 0 in `mode` (2 PHYs, VP lookup). */
    void commit_with(ZV_U8 mode)
    {
        ASSERT_TRUE(up(&config_)) << std::hex << status();
        groups()[0].tx_channels = 3;
        groups()[0].rx_channels = 3;
        // The port and the channel counts are set straight in the record and have to be there
        // before ZVI_AtmCommit runs.
        atm()->upi[0] = ZVI_atm_upi_port{1, 0, 0, 0, 1, 0, mode, 1, 0, 0, 0, nullptr};
        ASSERT_EQ(ZV_OK, ZVI_AtmCommit(0));
        device_.head.device.port = zvi::handle_make(ZVI_HANDLE_PORT, 1, 0, 0);
        // The device has to carry the same mode as its port, or the writers would work on a
        // different kind of table from the one committed.
        device_.lookup_mode = mode;
        device_.lookup_group = 0;
        // Index 1 instead of 0 makes a writer that ignores the index miss the addresses checked
        // below.
        device_.index = 1;
    }
    uintptr_t vcrt_host(ZV_U32 offset) const
    {
        // Table words hold offsets within the VCRT's virtual bus, so the bus offset is added to
        // reach them from the host.
        return offset + ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VCRT_VBUS);
    }
    ZVI_atm_device device_{};
};

TEST_F(AtmLookup, VcrtSizeAndLayout)
{
    commit_with(ZVI_ATM_LOOKUP_TABLE);
    // Each range is first VPI, last VPI, first VCI, last VCI, with both ends included. VPI 1 is
    // left out on purpose to make a hole.
    const ZV_vp_vc_block ranges[] = {{0, 0, 32, 63}, {2, 2, 100, 100}};
    device_.ranges = ranges;
    device_.range_count = 2;
    device_.vcrt_pending = 1;
    ZV_U32 size = 0;
    ASSERT_EQ(ZV_OK, ZVI_VcrtBlockSizeCalc(0, &device_, &size));
    // VPIs 0 to 2 take 8 bytes each, the hole included, and each VCI takes a half-word: 24 + 64 +
    // 2 = 90 bytes.
    EXPECT_EQ(3u * 8 + 32 * 2 + 1 * 2, size);
    const uintptr_t entry = atm()->vprt[0] + 8 * device_.index;
    // The block has to be allocated before ZVI_VcrtCheck fills it; its offset is read back from
    // the second word of the entry.
    ASSERT_EQ(ZV_OK, ZVI_VcrtAlloc(0, entry, 0, size));
    ASSERT_EQ(ZV_OK, ZVI_VcrtCheck(0, &device_, 0));
    EXPECT_EQ(0u, device_.vcrt_pending);

    EXPECT_EQ(0x00020000u, zvl_be_load32(entry)); /* last VPI 2, first VPI 0 */
    const ZV_U32 base = zvl_be_load32(entry + 4);
    const uintptr_t l1 = vcrt_host(base);
    // A first-level entry has the last VCI in the high half and the first in the low half,
    // followed by the offset of its half-words.
    EXPECT_EQ((63u << 16) | 32u, zvl_be_load32(l1));
    EXPECT_EQ(base + 24, zvl_be_load32(l1 + 4));
    // Last 0 and first 1 form an interval that holds no VCI, so the hole matches nothing and needs
    // no half-words.
    EXPECT_EQ(1u, zvl_be_load32(l1 + 8)); /* VPI 1: no range */
    EXPECT_EQ(0u, zvl_be_load32(l1 + 12));
    EXPECT_EQ((100u << 16) | 100u, zvl_be_load32(l1 + 16));
    // VPI 2's half-words follow the three entries (24 bytes) and VPI 0's 32 half-words (64 bytes).
    EXPECT_EQ(base + 24 + 64, zvl_be_load32(l1 + 20));
    // All 32 + 1 half-words start as 0xFFFF, the value that a disable also puts back.
    for (ZV_U32 k = 0; k < 33; k++)
        EXPECT_EQ(0xFFFFu, zvl_be_load16(l1 + 24 + 2 * k)) << k;

    /* enable and disable write the VCI's half-word */
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupInsertVpiVci(0, atm(), &device_, 0, 5, 7, 0, 0, 0, 40, 0, 0));
    // The half-word is found relative to the range's first VCI: 40 - 32 = 8.
    EXPECT_EQ(7u, zvl_be_load16(l1 + 24 + 2 * 8));
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupInsertVpiVci(0, atm(), &device_, 0, ZVI_ATM_PROTOCOL_OAM, 9, 0, 0, 2, 100, 0, 0));
    EXPECT_EQ(0u, zvl_be_load16(l1 + 24 + 64)); /* an OAM channel's entry carries 0 */
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupRemoveVpiVci(0, atm(), &device_, 0, 5, 0, 0, 0, 40, 0, 0));
    EXPECT_EQ(0xFFFFu, zvl_be_load16(l1 + 24 + 2 * 8));

    /* the modify's check reads the tables */
    struct Case {
        // The check goes by the ranges and not by what is enabled: 0/32 still holds 0xFFFF and
        // passes. VPI 1 lies within 0 to 2, so its hole is a VCI error, while VPI 3 is past the
        // last one and is a VPI error.
        ZV_U32 vpi, vci, code;
    } checks[] = {{0, 32, 0}, {0, 64, ZV_ERR_VCRANGE}, {1, 32, ZV_ERR_VCRANGE}, {3, 1, ZV_ERR_VPRANGE},
                  {2, 100, 0}};
    for (const Case &c : checks) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.code ? err(c.code) : ZV_status{ZV_OK}, ZVI_AtmVpiVciLookUp(0, &device_, c.vpi, c.vci))
            << c.vpi << "/" << c.vci;
    }
}

TEST_F(AtmLookup, RangesRefusedAndEmpty)
{
    commit_with(ZVI_ATM_LOOKUP_TABLE);
    const ZV_vp_vc_block inverted[] = {{0, 0, 63, 32}};
    device_.ranges = inverted;
    device_.range_count = 1;
    // The odd starting value shows that the empty case below really writes 0.
    ZV_U32 size = 77;
    EXPECT_EQ(err(ZV_ERR_ATM_RANGE), ZVI_VcrtBlockSizeCalc(0, &device_, &size));
    const uintptr_t entry = atm()->vprt[0] + 8 * device_.index;
    // No allocation ran in this test, so a block offset is put in by hand before ZVI_VcrtInit is
    // called.
    zvl_be_store32(entry + 4, 0x100);
    EXPECT_EQ(err(ZV_ERR_ATM_RANGE), ZVI_VcrtInit(0, entry, &device_));

    // The pointer still names the inverted range, but with a count of 0 it must not be read.
    device_.range_count = 0;
    EXPECT_EQ(ZV_OK, ZVI_VcrtBlockSizeCalc(0, &device_, &size));
    EXPECT_EQ(0u, size);
    zvl_be_store32(entry, 0);
    EXPECT_EQ(ZV_OK, ZVI_VcrtInit(0, entry, &device_));
    // Last VPI 0 and first VPI 1 make an empty interval, so no VPI matches this device.
    EXPECT_EQ(1u, zvl_be_load32(entry));

    /* validation: the first range holding the VPI decides */
    const ZV_vp_vc_block two[] = {{0, 7, 32, 63}, {5, 5, 100, 200}};
    device_.ranges = two;
    device_.range_count = 2;
    // 5/150 would fit the second range, but the first one also covers VPI 5 and stops at VCI 63.
    EXPECT_EQ(err(ZV_ERR_VCRANGE), ZVI_AtmLookupTableValidate(&device_, 5, 150));
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupTableValidate(&device_, 5, 40));
    EXPECT_EQ(err(ZV_ERR_VPRANGE), ZVI_AtmLookupTableValidate(&device_, 8, 40));
}

TEST_F(AtmLookup, HashEntriesThroughCreateEnableDisable)
{
    commit_with(ZVI_ATM_LOOKUP_HASH);
    ASSERT_NE(0u, atm()->vpvc[0]);
    /* the model: which (VPI, VCI) carry an enabled channel */
    std::map<std::pair<ZV_U32, ZV_U32>, ZV_U32> enabled;
    // Creation inserts the key with ZVI_ATM_NO_CHANNEL, which parks it until an enable supplies
    // the channel.
    auto create = [&](ZV_U32 vpi, ZV_U32 vci) {
        return ZVI_AtmLookupHashInsert(&device_, vpi, vci, 0, 0, ZVI_ATM_NO_CHANNEL, 0, 0, 0);
    };
    auto expect_create = [&](ZV_U32 vpi, ZV_U32 vci, const char *when) {
        zdrv_test::ErrorCapture errors;
        // Only the presence of a key counts: a create is expected to fail exactly while the model
        // shows the VC as enabled.
        const bool in_use = enabled.count({vpi, vci}) != 0;
        EXPECT_EQ(in_use ? err(ZV_ERR_CH_ALREADY_CREATED) : ZV_status{ZV_OK}, create(vpi, vci)) << when;
    };
    expect_create(1, 33, "first create");
    /* The lookup's creation insert takes a parked key again; a channel's
       create refuses a VC another channel holds before it gets here
       (AtmChannelVcTest). */
    expect_create(1, 33, "a creation insert onto a parked key");
    ASSERT_EQ(ZV_OK, ZVI_AtmLookupInsertVpiVci(0, atm(), &device_, 0x12, 5, 7, 0, 1, 1, 33, 0, 0));
    // The model is kept by hand, so it has to change right after each enable or disable for the
    // next expectation to be right.
    enabled[{1, 33}] = 7;
    expect_create(1, 33, "create once the first is enabled");
    expect_create(1, 34, "a neighbouring VCI");
    ASSERT_EQ(ZV_OK, ZVI_AtmLookupRemoveVpiVci(0, atm(), &device_, 0x12, 5, 0, 1, 1, 33, 0, 0));
    enabled.erase({1, 33});
    expect_create(1, 33, "create after the disable");
    ASSERT_EQ(ZV_OK, ZVI_AtmLookupHashRemove(&device_, 1, 0, 33, 0));
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupHashRemove(&device_, 1, 0, 33, 0)); /* absent: no error */
    /* a member entry is a key of its own */
    ASSERT_EQ(ZV_OK, ZVI_AtmLookupHashInsertMemberStat(&device_, 1, 33, 0x8003, 9, 0, 1));
    // The plain key was removed above, so the create succeeds even though a member entry for the
    // same 1/33 is in the table.
    expect_create(1, 33, "a plain key beside a member key");
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupHashRemoveMemberStat(&device_, 1, 33, 0x8003, 0));
}

TEST_F(AtmLookup, VpEntries)
{
    commit_with(ZVI_ATM_LOOKUP_HASH);
    const uintptr_t vp = atm()->vp[0];
    ASSERT_NE(0u, vp);
    // Each PHY has a row of 4096 four-byte entries, so index 1 with VPI 12 is word 4108, at byte
    // 16432.
    const uintptr_t e = vp + (1 * 4096 + 12) * 4;
    // ZVI_ATM_VP_LEVEL in place of a VCI sends the write to the VP table instead of the hash.
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupInsertVpiVci(0, atm(), &device_, 0x55, 0, 7, 0, 1, 12, ZVI_ATM_VP_LEVEL, 0, 0));
    EXPECT_EQ(0x00550007u, zvl_be_load32(e));
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupRemoveVpiVci(0, atm(), &device_, 0, 14, 0, 1, 12, ZVI_ATM_VP_LEVEL, 0, 0));
    // Removal clears the high half as well, so nothing of the earlier 0x0055 remains.
    EXPECT_EQ(0x0000FFFFu, zvl_be_load32(e));
    const ZVI_atm_member_entry member{12, ZVI_ATM_VP_LEVEL, 0xFFFFFFFFu, 0x0042, 1};
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupInsertVpiVciMemberStat(0, atm(), &device_, 0, 3, 0, &member));
    // A member entry has the member's value in the high half and 0xFFFE in the low half, which
    // sets it apart from the 0xFFFF of a removed entry.
    EXPECT_EQ(0x0042FFFEu, zvl_be_load32(e));
    /* a VPI of 4096, or a key beyond the table's PHYs, reaches no entry */
    zdrv_test::ErrorCapture errors;
    // Unchecked, VPI 4096 in row 1 would land on VPI 0 of the row after it.
    EXPECT_EQ(err(ZV_ERR_VPRANGE), ZVI_AtmVpLookupInsert(atm(), &device_, 4096, 1, 1));
    device_.index = 2;
    EXPECT_EQ(err(ZV_ERR_VPRANGE), ZVI_AtmVpLookupInsert(atm(), &device_, 0, 1, 1));
}

TEST_F(AtmLookup, ExtendedHeaderAndModeNames)
{
    commit_with(ZVI_ATM_LOOKUP_HASH);
    const ZV_U8 header[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Index 2 is found at byte 32, so headers lie 16 bytes apart although only 12 bytes are
    // compared.
    ZVI_AtmExtHeaderCopy(atm(), 2, header);
    for (ZV_U32 i = 0; i < 12; i++)
        EXPECT_EQ(header[i], zvl_be_load8(atm()->ext_header.host + 32 + i)) << i;
    // Without this mode bit the copy has to do nothing: the first byte stays 1 and does not become
    // the 0 of the second header.
    atm()->modes &= ~ZVI_ATM_MODE_EXT_HEADER;
    const ZV_U8 other[12] = {};
    ZVI_AtmExtHeaderCopy(atm(), 2, other);
    EXPECT_EQ(1u, zvl_be_load8(atm()->ext_header.host + 32));

    // The first flag has a name only when it stands alone; together with the second or the third,
    // or with the value 2, the answer is UNKNOWN.
    struct Case {
        ZV_U32 e, u, h, v;
        const char *name;
    } names[] = {{0, 0, 0, 0, "ZV_ATM_LOOKUP_TABLE"},        {0, 0, 0, 1, "ZV_ATM_LOOKUP_VP_AND_TABLE"},
                 {0, 0, 1, 0, "ZV_ATM_LOOKUP_HASH"},         {0, 0, 1, 1, "ZV_ATM_LOOKUP_VP_AND_HASH"},
                 {1, 0, 0, 0, "ZV_ATM_LOOKUP_EXTHDR"},       {0, 1, 0, 0, "ZV_ATM_LOOKUP_TABLE_UNI"},
                 {0, 1, 0, 1, "ZV_ATM_LOOKUP_VP_AND_TABLE_UNI"}, {0, 1, 1, 0, "ZV_ATM_LOOKUP_HASH_UNI"},
                 {0, 1, 1, 1, "ZV_ATM_LOOKUP_VP_AND_HASH_UNI"}, {1, 1, 0, 0, "UNKNOWN"},
                 {1, 0, 1, 0, "UNKNOWN"},                    {2, 0, 0, 0, "UNKNOWN"}};
    for (const Case &c : names)
        EXPECT_STREQ(c.name, ZVI_AtmLookupString(c.e, c.u, c.h, c.v)) << c.e << c.u << c.h << c.v;
}

} // namespace
