// WiMAX transport aggregations (type 22): encapsulation flags, the IP and
// GRE templates in the extended entry, the L2 template's room, modify, the
// handover-complete command, the flag readers and the general statistics.
#include <gtest/gtest.h>

#include <cstring>

#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "core/zvi_registry_slots.h"
#include "iw_phs/phs_fixture.h"

namespace {

class WimaxFlags : public ::testing::Test {};

/* The flags of every encapsulation mode, with and without decapsulation,
   for a create and for modifies of the mode, the decapsulation and the templates. */
TEST_F(WimaxFlags, EncapsulationFlagsByModeDecapsulationAndMask)
{
    constexpr ZV_U32 kAll = ZVI_FLOW_AGG_ALL, kMode = ZV_WIMAX_CMD_ENCAP_MODE, kDecap = ZV_WIMAX_CMD_DECAP_MODE;
    /* create, decapsulation 0 / 1 */
    const ZV_U32 create[9][2] = {{7, 7}, {0, 1}, {7, 7}, {2, 3}, {0, 1}, {2, 3}, {2, 3}, {7, 7}, {0, 1}};
    for (ZV_U8 mode = 0; mode <= 8; mode++)
        for (ZV_U8 decap = 0; decap <= 1; decap++) {
            ZV_iw_agg_wimax_transport r{};
            r.encap_mode = mode;
            r.decap_mode = decap;
            SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " decapsulation " << int(decap));
            EXPECT_EQ(create[mode][decap], ZVI_IwWimaxTGetEncapsulationFlag(kAll, &r, true));
            EXPECT_EQ(create[mode][decap], ZVI_IwWimaxTGetEncapsulationFlag(kMode | kDecap, &r, false));
            EXPECT_EQ(decap ? 1u : 0u, ZVI_IwWimaxTGetEncapsulationFlag(kDecap, &r, false));
            EXPECT_EQ(2u | (decap ? 1u : 0u),
                      ZVI_IwWimaxTGetEncapsulationFlag(kDecap | ZV_WIMAX_CMD_IP_TEMPLATE, &r, false));
            EXPECT_EQ(5u, ZVI_IwWimaxTGetEncapsulationFlag(ZV_WIMAX_CMD_GRE_TEMPLATE, &r, false));
            /* a modify naming every field also names both templates */
            EXPECT_EQ(7u, ZVI_IwWimaxTGetEncapsulationFlag(kAll, &r, false));
        }
}

class Wimax : public PhsTest {
protected:
    /* The 16-bit one's-complement sum of a header with identification and
       checksum taken as zero, not inverted. */
    static ZV_U16 reference_sum(const ZV_U8 *h)
    {
        ZV_U32 sum = 0;
        for (int k = 0; k < 20; k += 2)
            if (k != 4 && k != 10)
                sum += h[k] << 8 | h[k + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<ZV_U16>(sum);
    }
    static ZV_U32 be(const ZV_U8 *p) { return ZV_U32{p[0]} << 24 | ZV_U32{p[1]} << 16 | ZV_U32{p[2]} << 8 | p[3]; }
    static ZV_U32 header_length(ZV_handle h) { return fiwt_byte(h, 21) & 0x3F; }
};

TEST_F(Wimax, CreateWritesTheTemplatesAndLeavesTheRecordAsItWas)
{
    ASSERT_TRUE(up());
    ZV_iw_agg_wimax_transport r = wimax();
    r.mc_gre_sequence = 1;
    const ZV_iw_agg_wimax_transport before = r;
    const ZV_handle a = create(r);
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    EXPECT_EQ(0, std::memcmp(&before, &r, sizeof r));

    /* IPv4: identification and checksum replaced, the sum in bytes 10-11. */
    ZV_U8 v4[20];
    std::memcpy(v4, r.ip_header, 20);
    v4[4] = v4[5] = 0;
    const ZV_U16 sum = reference_sum(r.ip_header);
    v4[10] = static_cast<ZV_U8>(sum >> 8);
    v4[11] = static_cast<ZV_U8>(sum);
    for (ZV_U32 k = 0; k < 20; k += 4)
        EXPECT_EQ(be(v4 + k), ext_word(a, 32 + k)) << k;
    EXPECT_EQ(0x200088BEu, ext_word(a, 52));
    EXPECT_EQ(0xC0C1C2C3u, ext_word(a, 56));
    /* Mode 0: IPv4 20 + GRE with key 8. */
    EXPECT_EQ(28u, header_length(a));
    EXPECT_EQ(14u, fiwt_byte(a, 23));
    const ZV_U32 mode = fiwt_word(a, 8);
    EXPECT_EQ(0x1000u, mode & 0x1E00u);
    EXPECT_EQ(0u, mode & (1u << 22));
    EXPECT_EQ(1u << 25, mode & (1u << 25));
    EXPECT_EQ(0u, mode & (1u << 20)); /* no PHS */
    for (ZV_U32 k = 0; k < 14; k++)
        EXPECT_EQ(0xA0u + k, fiwt_byte(a, 28 + k));
    ZV_U32 on = 9;
    ASSERT_EQ(ZV_OK, ZV_IwMcGreSequenceNumber(a, &on));
    EXPECT_EQ(1u, on);
}

TEST_F(Wimax, GreOptionsAreReadInOrderAndCountInTheHeaderLength)
{
    ASSERT_TRUE(up());
    struct Case {
        ZV_U8 flags;
        ZV_U32 key, sequence, length;
    } cases[] = {
        {0x20, 0x10111213, 0, 28},          /* key only */
        {0x30, 0x10111213, 0x14151617, 32}, /* key at 126, sequence at 130 */
        {0xB0, 0x14151617, 0x18191A1B, 36}, /* a checksum word first */
        {0x00, 0, 0, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "GRE flags " << std::hex << int(c.flags));
        ZV_iw_agg_wimax_transport r = wimax();
        r.gre_header[0] = c.flags;
        for (ZV_U8 k = 4; k < 16; k++)
            r.gre_header[k] = static_cast<ZV_U8>(0x0C + k);
        const ZV_handle a = create(r);
        ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
        EXPECT_EQ(c.key, ext_word(a, 56));
        EXPECT_EQ(c.sequence, ext_word(a, 60));
        EXPECT_EQ(c.length, header_length(a));
    }
}

TEST_F(Wimax, IpVersionDecidesTheTemplate)
{
    ASSERT_TRUE(up());
    ZV_iw_agg_wimax_transport r = wimax();
    r.ip_header[0] = 0x60;
    for (ZV_U8 k = 1; k < 40; k++)
        r.ip_header[k] = k;
    const ZV_handle a = create(r);
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    EXPECT_EQ(1u << 22, fiwt_word(a, 8) & (1u << 22));
    EXPECT_EQ(48u, header_length(a));
    for (ZV_U32 k = 0; k < 40; k += 4)
        EXPECT_EQ(be(r.ip_header + k), ext_word(a, 12 + k));

    /* Another version is refused. */
    ZV_iw_agg_wimax_transport bad = wimax();
    bad.ip_header[0] = 0x50;
    EXPECT_EQ(code(ZV_ERR_CONFIG), create(bad));
    /* Mode 4 writes no IP template: the header is not looked at. */
    bad.encap_mode = 4;
    const ZV_handle b = create(bad);
    EXPECT_EQ(kWimax, zvi::handle_subtype(b)) << std::hex << b;
}

TEST_F(Wimax, TheL2TemplateFitsItsRoom)
{
    ASSERT_TRUE(up());
    struct Case {
        ZV_U8 direction, length;
        bool accepted;
    } cases[] = {{1, 30, true}, {1, 31, false}, {0, 36, true}, {0, 37, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "PHS " << int(c.direction) << " length " << int(c.length));
        ZV_iw_agg_wimax_transport r = wimax(c.direction, 1);
        r.l2_length = c.length;
        const ZV_handle a = create(r);
        if (c.accepted)
            EXPECT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
        else
            EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE), a);
    }
}

TEST_F(Wimax, ModifyReplacesWhatTheMaskSelects)
{
    ASSERT_TRUE(up());
    ZV_iw_agg_wimax_transport r = wimax(1, 3);
    const ZV_handle a = create(r);
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    const ZV_U32 before = fiwt_word(a, 8);

    r.encap_mode = 3;
    r.flag_46 = 1;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(a, 0, 0, ZV_WIMAX_CMD_ENCAP_MODE, &r));
    EXPECT_EQ(0x400u, fiwt_word(a, 8) & 0x1E00u);
    EXPECT_EQ(before & ~0x1E00u, fiwt_word(a, 8) & ~0x1E00u); /* bit 7 not selected */
    EXPECT_EQ(20u, header_length(a));                          /* IPv4 only now */

    /* A template too long for a PHS aggregation: nothing changes and the
       aggregation stays enabled. */
    r.l2_length = 31;
    const ZV_U32 type_mode = fiwt_word(a, 24);
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE),
              ZV_IwFlowAggregationModify(a, 0, 0, ZV_WIMAX_CMD_L2_TEMPLATE, &r));
    EXPECT_EQ(type_mode, fiwt_word(a, 24));
    EXPECT_NE(0u, zvi::fiwt::Word6::iwft.load(fiwt_of(a)));

    /* A new template goes in through a disable; the PHS words stay. */
    r.l2_length = 4;
    r.l2_template[0] = 0x55;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(a, 0, 0, ZV_WIMAX_CMD_L2_TEMPLATE, &r));
    EXPECT_EQ(4u, fiwt_byte(a, 23));
    EXPECT_EQ(0x55u, fiwt_byte(a, 28));
    EXPECT_EQ(3u, fiwt_byte(a, 59));
    EXPECT_EQ(module()->dl.table, fiwt_word(a, 60));
    EXPECT_NE(0u, zvi::fiwt::Word6::iwft.load(fiwt_of(a)));
}

/* A modify of one template counts, in the header length, every header the
   aggregation's mode sends: the other template as the aggregation keeps
   it. Mode 0 sends the IP header and the GRE header. */
TEST_F(Wimax, ATemplateModifyCountsEveryHeaderTheModeSends)
{
    ASSERT_TRUE(up());
    ZV_iw_agg_wimax_transport r = wimax();
    const ZV_handle a = create(r);
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    ASSERT_EQ(28u, header_length(a)) << "IPv4 20 + GRE with key 8";
    struct Step {
        const char *what;
        ZV_U32 mask;
        void (*change)(ZV_iw_agg_wimax_transport &);
        ZV_U32 length;
    };
    const Step steps[] = {
        {"GRE with key and sequence number", ZV_WIMAX_CMD_GRE_TEMPLATE,
         [](ZV_iw_agg_wimax_transport &m) { m.gre_header[0] = 0x30; }, 20 + 12},
        {"an IPv6 header", ZV_WIMAX_CMD_IP_TEMPLATE,
         [](ZV_iw_agg_wimax_transport &m) {
             m.ip_header[0] = 0x60;
             for (ZV_U8 k = 1; k < 40; k++)
                 m.ip_header[k] = k;
         },
         40 + 12},
        {"GRE with the key alone", ZV_WIMAX_CMD_GRE_TEMPLATE,
         [](ZV_iw_agg_wimax_transport &m) { m.gre_header[0] = 0x20; }, 40 + 8},
        {"an IPv4 header again", ZV_WIMAX_CMD_IP_TEMPLATE,
         [](ZV_iw_agg_wimax_transport &m) { std::memcpy(m.ip_header, wimax().ip_header, 20); }, 20 + 8},
    };
    for (const Step &k : steps) {
        k.change(r);
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(a, 0, 0, k.mask, &r)) << k.what;
        EXPECT_EQ(k.length, header_length(a)) << k.what;
    }
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
}

/* A modify that names every field is a modify: with encapsulation mode 4
   (no template at create) it writes the IP and GRE templates that its
   template bits select, counts both in the header length, and replaces the
   word-8 bits of every field; the aggregation stays the one it was. */
TEST_F(Wimax, AllOnesModifyIsAModifyOfEveryField)
{
    ASSERT_TRUE(up());
    ZV_iw_agg_wimax_transport r = wimax();
    r.encap_mode = 4;
    const ZV_handle a = create(r);
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    EXPECT_EQ(0u, header_length(a));
    EXPECT_EQ(0u, ext_word(a, 52));

    r.flag_46 = 1;
    r.decap_mode = 1;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(a, 0, 0, 0xFFFFFFFFu, &r));
    /* IPv4 20 + GRE with its key 8 */
    EXPECT_EQ(28u, header_length(a));
    EXPECT_EQ(0x200088BEu, ext_word(a, 52));
    EXPECT_EQ(0xC0C1C2C3u, ext_word(a, 56));
    const ZV_U32 mode = fiwt_word(a, 8);
    EXPECT_EQ(0x200u, mode & 0x1E00u); /* mode 4's code */
    EXPECT_EQ(1u << 8, mode & (1u << 8));
    EXPECT_EQ(1u << 7, mode & (1u << 7));
    EXPECT_EQ(0u, mode & (1u << 22));
    EXPECT_EQ(0x0A000001u, ext_word(a, 44)); /* IPv4 source in the template */
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
}

class WimaxHandover : public Wimax {
protected:
    static constexpr ZV_U32 kDeviceEntry = 1302;

    /* A high-speed POS device record planted in a registry entry: directly
       queued, its hardware queue 77. */
    void plant_device()
    {
        auto c = zvi::ChipContext::of(0);
        ASSERT_EQ(nullptr, c.entry(kDeviceEntry).object);
        record_.type = ZVI_DEV_HSPOS;
        record_.hw_queue = 77;
        c.entry(kDeviceEntry).object = &record_;
        c.entry(kDeviceEntry).state |= 1u;
        ZV_U32 subtype = 0;
        while (zvi::family::device_for_handle(ZVI_HANDLE_DEVICE, subtype))
            subtype++;
        device_ = zvi::handle_make(ZVI_HANDLE_DEVICE, subtype, 0, kDeviceEntry);
    }
    void TearDown() override
    {
        if (device_) {
            auto c = zvi::ChipContext::of(0);
            c.entry(kDeviceEntry).object = nullptr;
            c.entry(kDeviceEntry).state &= ~1u;
        }
        Wimax::TearDown();
    }
    const std::vector<zsim::Tgu::HostCommand> &commands() { return chip.block<zsim::Tgu>().host_commands(); }

    ZVI_device_record record_{};
    ZV_handle device_ = 0;
};

TEST_F(WimaxHandover, CodesAndDataWordByType)
{
    ASSERT_TRUE(up());
    plant_device();
    const ZV_handle a = create(wimax());
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    const ZV_U32 codes[9] = {8, 4, 12, 2, 1, 3, 6, 9, 0};
    for (ZV_U32 type = 0; type < 9; type++) {
        ZV_cmd_wimax_transport_handover h{a, device_, type, 2, 0x5A, ZV_U8(type & 1)};
        const size_t n = commands().size();
        ASSERT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_WIMAX_TRANSPORT_HANDOVER, &h)) << type;
        ASSERT_EQ(n + 1, commands().size());
        EXPECT_EQ(0x6E000000u | zvi::handle_index(a), commands().back().command & 0x7FFFFFFFu);
        EXPECT_EQ(0x5Au << 24 | 77u << 14 | (type & 1 ? 0x20u : 0u) | 2u << 4 | codes[type], commands().back().data)
            << type;
    }
}

TEST_F(WimaxHandover, RefusalsAndReaders)
{
    ASSERT_TRUE(up());
    plant_device();
    const ZV_handle a = create(wimax());
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    const size_t n = commands().size();
    ZV_cmd_wimax_transport_handover h{a, device_, 9, 0, 0, 0};
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HostCommand(ZV_CMD_WIMAX_TRANSPORT_HANDOVER, &h));
    h = {a, kPlainTarget, 0, 0, 0, 0};
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HostCommand(ZV_CMD_WIMAX_TRANSPORT_HANDOVER, &h));
    h = {create_hq(hq()), device_, 0, 0, 0, 0};
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HostCommand(ZV_CMD_WIMAX_TRANSPORT_HANDOVER, &h));
    record_.type = 0;
    record_.flow_mode = 0;
    h = {a, device_, 0, 0, 0, 0};
    EXPECT_EQ(code(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED), ZV_HostCommand(ZV_CMD_WIMAX_TRANSPORT_HANDOVER, &h));
    EXPECT_EQ(n, commands().size());

    ZV_U32 status = 9;
    EXPECT_EQ(code(ZV_ERR_UNIMPLEMENTED), ZV_HandoverStatus(a, 1, &status));
    ASSERT_EQ(ZV_OK, ZV_HandoverStatus(a, 0, &status));
    EXPECT_EQ(0u, status);
    zvi::fiwt::Mode::store(fiwt_of(a), fiwt_word(a, 8) | 1u << 27); /* as the firmware sets it */
    ASSERT_EQ(ZV_OK, ZV_HandoverStatus(a, 0, &status));
    EXPECT_EQ(1u, status);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_HandoverStatus(create_hq(hq()), 0, &status));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwMcGreSequenceNumber(0x12345678u, &status));
}

TEST_F(Wimax, GeneralStatistics)
{
    ASSERT_TRUE(up());
    ZV_iw_agg_wimax_transport r = wimax();
    r.gre_header[0] = 0x30;
    for (ZV_U8 k = 4; k < 12; k++)
        r.gre_header[k] = k;
    const ZV_handle a = create(r);
    ASSERT_EQ(kWimax, zvi::handle_subtype(a)) << std::hex << a;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0);
    ASSERT_NE(nullptr, bases);
    const uintptr_t fiwst = bases[ZVI_IW_BASE_FIWST + 1] + zvi::handle_index(a) * 32u;
    const uintptr_t gt = bases[ZVI_IW_BASE_GT_FIWST + 1] + zvi::handle_index(a) * 8u;
    zvl_be_store32(gt, 500);
    for (ZV_U32 k = 0; k < 13; k++)
        zvl_be_store16(fiwst + 4 + 2 * k, static_cast<ZV_U16>(100 + k));
    ZV_iw_wimax_transport_stats s{};
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(a, ZV_IW_STAT_FLOW_AGG, &s));
    EXPECT_EQ(500u, s.counter[0][1]);
    for (ZV_U32 k = 1; k <= 10; k++)
        EXPECT_EQ(99u + k, s.counter[k][1]) << k;
    EXPECT_EQ(0x08090A0Bu, s.counter[11][1]); /* the GRE sequence word */
    EXPECT_EQ(110u, s.counter[12][1]);
    EXPECT_EQ(112u, s.counter[14][1]);
    /* A second read extends the 16-bit counters across a wrap. */
    zvl_be_store16(fiwst + 4, 3);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(a, ZV_IW_STAT_FLOW_AGG, &s));
    EXPECT_EQ(65536u + 3u, s.counter[1][1]);
}

} // namespace
