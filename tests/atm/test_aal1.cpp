// AAL1 channels on the real ATM and adaptation rows: the parameter entries of
// each mode, the refusals that leave the chip and the pools as they were,
// CAS runs, underrun patterns, modify in each direction's order, delete, the
// underrun and state queries and host CAS.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/hash/zvi_hash_table.h"
#include "core/zvi_device.h"
#include "core/zvi_pool.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_ces.h"
#include "layer_2/atm/core/zvi_atm_hash.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "support/error_capture.h"
#include "zdrv_aal1.h"
#include "zvl_access.h"

namespace {

// Drives AAL1 channels through the create, modify, delete and state calls and checks the outcome
// in the memory behind them: the parameter tables, CAS maps, BD rings, free counters and lookup
// hash. The fixture brings the chip up with a CES queue node beside the host one, hands out
// channel parameters that are valid until a test changes them, and can snapshot what a refusal
// must leave alone. A test has to get through ready_aal1() first, because the accessors
// dereference records that exist only after it. Table words are stored big-endian, so they are
// read through these loads and not through plain pointers.
std::uint32_t aal1_be32(uintptr_t a) { return zvl_be_load32(a); }
std::uint16_t aal1_be16(uintptr_t a) { return zvl_be_load16(a); }

/* The hash as oracle: whether the device's VP/VC hash holds a channel key of
   (VPI, VCI), parked or not. The probe takes the key out. */
bool aal1_key_taken_out(ZV_handle port, ZV_handle device, ZV_U32 vpi, ZV_U32 vci)
{
    ZVI_atm_device *d = zvi::device_record<ZVI_atm_device>(
        zvi::ChipContext::of(0).find<zvi::slot::Device>(zvi::handle_index(device)));
    ZVI_atm_hash_param p{};
    // VPI goes in the upper half and VCI in the lower: VPI 1, VCI 40 gives 0x00010028.
    p.key_word = vpi << 16 | vci;
    p.key_half = static_cast<ZV_U16>(ZVI_AtmDeviceKey(d, 1));
    const ZVI_hash_place place{{ZVI_GetVpVcHashPtr(port, 0, zvi::find<zvi::slot::Atm>(0)), 0xFFFFu}, 0,
                               ZVI_HASH_KIND_CIRCUIT};
    const ZVI_hash_entry key = ZVI_HashAtmKey(&p);
    // Finding no key is the result the callers want, so the error of a failed removal is expected
    // and captured here.
    zdrv_test::ErrorCapture absent;
    // A true result has already changed the hash: the channel owning the key could no longer be
    // looked up or cleanly deleted. Use it only where the key should be gone, as the callers do
    // with EXPECT_FALSE.
    return ZVI_HashPlaceRemove(&place, &key, ZVI_HASH_MODE_ATM_REMOVE) == ZV_OK;
}

} // namespace

class Aal1ChannelTest : public AtmChannelTest {
protected:
    // Channels reserved per direction. The module's count is one higher, 5, because the free
    // list's sentinel takes an entry too.
    static constexpr ZV_U16 kAal1 = 4;
    // Small enough for a test to take every pattern buffer and see the next request refused.
    static constexpr ZV_U16 kUdpBuffers = 3;

    /* A CES queue node of its own pools beside the host one, made before the commit. */
    ::testing::AssertionResult ready_aal1(ZV_U32 udp = kUdpBuffers, ZV_U16 bd_ring = 8)
    {
        Setup s;
        s.aal1 = kAal1;
        // The pools come before the node because the node is created from their handles. The first
        // error is returned, so a failed pool is reported as itself and not as a failed node.
        s.before_commit = [this, udp, bd_ring]() -> ZV_status {
            // The second value is the ring length: with the default of 8 a ring of 9 BDs is
            // refused, which CesRingsOfStructuresWithCas relies on.
            ZV_pool_ring_data rings{4, bd_ring, 1, 0};
            ZV_pool_buffer_data buffers{64, 0, 256, 0, 3, 0};
            ces_bd_pool_ = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
            ces_buffer_pool_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
            if (ZV_ERROR_P(ces_bd_pool_) || ZV_ERROR_P(ces_buffer_pool_))
                return ZV_ERROR_P(ces_bd_pool_) ? ces_bd_pool_ : ces_buffer_pool_;
            ZV_qnode_ces q{};
            // The attribute value 2 comes back in bits 1-0 of the transmit entry's halfword at
            // offset 24, where UnderrunPatternsFillTheirBuffer looks for it.
            q.buffer_pool = ces_buffer_pool_, q.bd_pool = ces_bd_pool_, q.attribute = 2, q.udp_buffers = udp;
            ces_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_CES, &q);
            return ZV_ERROR_P(ces_qnode_) ? ces_qnode_ : ZV_status{ZV_OK};
        };
        const auto r = ready(s);
        // The wheels are set up only on a chip that came up; otherwise the failed result goes back
        // untouched for the caller's ASSERT_TRUE.
        if (r)
            shaped_wheels();
        return r;
    }

    ZV_ch_aal1 &aal1(ZV_U8 mode, ZV_U16 vci)
    {
        ZV_ch_aal1 &c = aal1_.emplace_back();
        c.vpi = 1, c.vci = vci;
        c.opmode = mode;
        // Structured modes need a nonzero block. The 24 used here shows up as 0x18 in the low bits
        // of the fill halfword; unstructured modes leave those bits 0.
        c.struct_block = mode >= ZV_AAL1_STRUCTURED ? 24 : 0;
        c.shaping_type = ZV_ATM_SHAPING_CBR;
        // All channels point at the one contract in the fixture, so a change to cbr_ reaches every
        // parameter set handed out so far.
        c.shaping_params = &cbr_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.tdm_line = 1;
        return c;
    }
    // Creates on a node of the caller's choice, which is how a channel gets onto the CES node.
    // Direction 1 is transmit and 0 is receive.
    ZV_handle create_on(ZV_handle qnode, ZV_U16 direction, ZV_ch_aal1 &c)
    {
        return ZV_ChannelCreate(0x55, device_handle(), qnode, direction, ZV_CHANNEL_AAL1, &c);
    }

    static ZVI_aal1_module &module() { return *ZVI_Aal1Module(0); }
    static ZVI_qnode_record &ces_record(ZV_handle q) { return *ZVI_RegistryQnodeGet(q); }

    /* Everything a refused create could have touched. */
    struct State {
        std::vector<std::uint32_t> tcpt, rcpt;
        std::vector<std::uint8_t> cas_used;
        ZV_U32 ring_free = 0, buffer_free = 0, ces_bd_free = 0, udp_free = 0;
        // Memberwise comparison: a field added to State takes part in the refusal checks as soon
        // as state() fills it.
        bool operator==(const State &) const = default;
    };
    // Reads the counters of both queue nodes and the whole AAL1 run of both tables, sentinel entry
    // included, so a stray write to a neighbouring channel's entry shows up as well as one to the
    // channel's own.
    State state() const
    {
        State s;
        const ZVI_aal1_module &m = module();
        for (ZV_U32 d = 0; d < 2; d++)
            for (ZV_U32 i = 0; i < m.count[d]; i++)
                for (ZV_U32 w = 0; w < 8; w++) {
                    // An entry is 32 bytes, eight words. Word 3 of table index 5 lies at 5 x 32 +
                    // 12 = 172 bytes from the table's start; d = 1 picks the transmit table.
                    const uintptr_t e = (d ? atm()->tcpt.host : atm()->rcpt.host) + (m.first[d] + i) * 32u + 4u * w;
                    (d ? s.tcpt : s.rcpt).push_back(aal1_be32(e));
                }
        // The in-use maps of every line and format are flattened in a fixed order, so two
        // snapshots differ when a run is taken, freed or moved.
        for (ZV_U32 l = 0; l < m.lines; l++)
            for (const auto &f : m.cas[l].used)
                s.cas_used.insert(s.cas_used.end(), std::begin(f), std::end(f));
        s.ring_free = ZVI_RegistryQnodeGet(qnode_)->body.host.ring_slot->free;
        s.buffer_free = ZVI_RegistryQnodeGet(qnode_)->body.host.buffer_slot->free;
        s.ces_bd_free = ces_record(ces_qnode_).body.ces.bd_slot->free;
        s.udp_free = ces_record(ces_qnode_).body.ces.udp_free;
        return s;
    }

    ZV_atm_shaping_pcr cbr_{1000, 100, 1000};
    // A deque, since adding at its end leaves references to earlier elements valid. Tests hold two
    // or more of these at once, which a growing vector would break.
    std::deque<ZV_ch_aal1> aal1_;
    // Filled by the hook in ready_aal1(); they are 0 until it has run.
    ZV_handle ces_qnode_ = 0, ces_bd_pool_ = 0, ces_buffer_pool_ = 0;
};

TEST_F(Aal1ChannelTest, TheCommitTakesARunOfIndexesAndLaysOutTheAreas)
{
    ASSERT_TRUE(ready_aal1());
    const ZVI_aal1_module &m = module();
    EXPECT_EQ(1u, m.in_use);
    EXPECT_EQ(kAal1 + 1u, m.count[0]) << "the channels and their list's sentinel";
    EXPECT_EQ(kAal1 + 1u, m.count[1]);
    const ZVI_channel_group &atm_rx = ZVI_RegistryChipBlockGet(0)->rx_channels.group[0];
    // The ordinary ATM receive group has to start exactly where the run ends: an overlap would
    // hand one index to two owners, a gap would lose indexes.
    EXPECT_EQ(m.first[0] + m.count[0], atm_rx.base + atm_rx.first) << "ATM group 0 goes on after the run";
    ASSERT_GT(m.lines, 2u);
    // One expectation covers two rules: a misaligned address is turned into 0, so it fails just as
    // a missing area does.
    EXPECT_NE(0u, m.area_bus[0] % 128 == 0 ? m.area_bus[0] : 0u) << "128-byte aligned receive area";
    EXPECT_EQ(0u, m.area_bus[1] % 64);
    EXPECT_EQ(0u, m.cas_bus % 32);
    /* Host CAS frames for the port group whose ports carry AAL1 channels: the TDM ports' (4). */
    const ZVI_ces_area &frames = m.host_cas[4];
    ASSERT_NE(0u, frames.bus);
    // 64 bytes for each line in each format, so an area for 3 lines would be 3 x 64 x 4 = 768
    // bytes.
    EXPECT_EQ(m.lines * 64u * 4u, frames.bytes) << "lines x 64 x four multiframe formats";
    for (ZV_U32 k = 0; k < frames.bytes; k += 4)
        ASSERT_EQ(0xFFFFFFFFu, aal1_be32(frames.host + k)) << "host CAS frames start all ones at " << k;
    for (ZV_U32 g = 0; g < 4; g++) {
        EXPECT_EQ(0u, m.host_cas[g].bus) << "UPI port group " << g << " carries no AAL1 channel";
        EXPECT_EQ(0u, m.host_cas_flag[g]);
    }
    /* Every AAL1 channel takes an index of the run, and the run is not handed to other ATM channels. */
    std::vector<ZV_handle> made;
    for (ZV_U16 k = 0; k < kAal1; k++) {
        const ZV_handle ch = create(0, ZV_CHANNEL_AAL1, &aal1(0, static_cast<ZV_U16>(40 + k)));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        const ZV_U32 i = zvi::handle_index(ch);
        // The run is half open: first is the lowest index and first + count is already outside.
        EXPECT_TRUE(i >= m.first[0] && i < m.first[0] + m.count[0]) << i;
        made.push_back(ch);
    }
    // The fifth create fails although count is 5, because the sentinel's entry is not handed out.
    // VCI 50 is unused, so the refusal cannot come from a pair already taken.
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), create(0, ZV_CHANNEL_AAL1, &aal1(0, 50)));
    // VCI 40 is in use on VPI 1, but this channel is on VPI 0, so the pairs do not collide.
    const ZV_handle plain = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(plain));
    EXPECT_GE(zvi::handle_index(plain), m.first[0] + m.count[0]) << "AAL5 channels live past the AAL1 run";
}

// Creates one channel per direction for each row and compares whole table words, so a bit that
// should have stayed clear fails the test as surely as a missing one.
TEST_F(Aal1ChannelTest, EntriesOfEachMode)
{
    ASSERT_TRUE(ready_aal1());
    struct Case {
        ZV_U8 mode;
        ZV_U16 pfc;
        std::uint32_t tx_control, rx_control;
        std::uint16_t tx_fill, rx_fill;
    };
    /* Receive keeps bits 31, 18 and 6; bits 3-0 are the node's buses (rings on 1, buffers on 3). */
    const std::uint32_t buses = 1u | 3u << 2;
    // The fill halfword holds the fill size from bit 10 up and the block below it. With pfc_size 0
    // transmit uses the full 47 payload bytes, 47 << 10 = 0xBC00, and block 24 makes it 0xBC18;
    // receive leaves the size 0. A size of 20 gives 20 << 10 = 0x5000 both ways and also sets
    // 0x00200000 in the control word.
    const Case cases[] = {
        {0, 0, 0x00000000u, 0x80040040u, 0xBC00, 0x0000},
        {1, 0, 0x00800000u, 0x80840040u, 0xBC00, 0x0000},
        {2, 0, 0x00400000u, 0x80440840u, 0xBC18, 0x0018},
        {3, 0, 0x00400000u, 0x80440C40u, 0xBC18, 0x0018},
        {4, 0, 0x00400000u, 0x804C0C40u, 0xBC18, 0x0018},
        {0, 20, 0x00200000u, 0x80240040u, 0x5000, 0x5000},
    };
    ZV_U16 vci = 40;
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(k.mode) << " pfc " << k.pfc);
        ZV_ch_aal1 &t = aal1(k.mode, vci);
        t.pfc_size = k.pfc;
        const ZV_handle tx = create(1, ZV_CHANNEL_AAL1, &t);
        ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
        const uintptr_t te = tcpt(tx);
        EXPECT_NE(0u, aal1_be32(te)) << "a host node's ring";
        // The bus bits are common to all rows, 1 | 3 << 2 = 0xD, and are added here so that the
        // table shows only what the mode and fill change.
        EXPECT_EQ(k.tx_control | buses, aal1_be32(te + 8));
        EXPECT_EQ(0x100u, aal1_be32(te + 12)) << "line 1 at bits 15-8";
        EXPECT_EQ(k.tx_fill, aal1_be16(te + 16));
        EXPECT_EQ(0x0100u, aal1_be16(te + 24));
        // VPI and VCI stand where an ATM cell header has them: VPI 1 and VCI 40 give 0x00100280.
        EXPECT_EQ((1u << 20) | (ZV_U32{vci} << 4), aal1_be32(te + 28));

        ZV_ch_aal1 &r = aal1(k.mode, vci);
        r.pfc_size = k.pfc;
        // The CAS fields are set for every mode, though only modes 3 and 4 may use them: the check
        // of word 3 expects the byte count at bit 11 there and 0 in the lower modes.
        r.cas_bytes = 2, r.cas_slots = 0xC0000000u, r.min_buffer = 100;
        const ZV_handle rx = create(0, ZV_CHANNEL_AAL1, &r);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        const uintptr_t re = rcpt(rx);
        EXPECT_EQ(k.rx_control | buses, aal1_be32(re + 8));
        EXPECT_EQ(k.mode >= 3 ? 2u << 11 : 0u, aal1_be32(re + 12));
        EXPECT_EQ(0x0190u, aal1_be16(re + 24));
        EXPECT_EQ(k.rx_fill, aal1_be16(re + 28));
        EXPECT_EQ(100u, aal1_be16(re + 30));
        // Six rows run on four indexes per direction, so both channels must go before the next row
        // or the fifth would find no free channel.
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
        vci++;
    }
}

TEST_F(Aal1ChannelTest, RefusalsLeaveTheChipAndThePoolsAsTheyWere)
{
    ASSERT_TRUE(ready_aal1());
    // As long as one pattern buffer, whose spacing is 600 bytes. The block of 601 in the table is
    // one byte too many for both, so it has to be refused before any copy.
    const std::array<ZV_U8, 600> big{};
    struct Case {
        const char *what;
        ZV_U16 direction;
        // Picks the node. An underrun mode is refused outright on a host node, so the other
        // pattern refusals can be reached only on the CES node.
        bool ces;
        // A plain function pointer, which a lambda converts to only when it captures nothing; the
        // pattern is therefore passed in as an argument.
        void (*set)(ZV_ch_aal1 &, const ZV_U8 *);
        ZV_U32 code;
    };
    // Several rows sit just past a limit: 48 is one over the 47 bytes of a full cell, and 1024 is
    // one over what the ten bits below the fill size can hold. Each row changes only what its
    // refusal needs, so that another check does not answer first.
    const Case cases[] = {
        {"pfc 48", 1, false, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.pfc_size = 48; }, ZV_ERR_AAL1_CH_PFC_SIZE},
        {"block 0", 1, false, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.opmode = 2, c.struct_block = 0; },
         ZV_ERR_AAL1_CH_STRUCT_BLOCK},
        {"block 1024", 0, false, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.opmode = 3, c.struct_block = 1024; },
         ZV_ERR_AAL1_CH_STRUCT_BLOCK},
        {"opmode 5", 0, false, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.opmode = 5; }, ZV_ERR_CONFIG},
        {"udpmode on a host node", 1, false, [](ZV_ch_aal1 &c, const ZV_U8 *p) { c.udpmode = 1, c.udpattern = p; },
         ZV_ERR_AAL1_CH_HOST_WITH_UDPMODE},
        {"udpmode without pattern", 1, true, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.udpmode = 1; },
         ZV_ERR_AAL1_CH_UDPATTERN},
        {"dummymode 2", 0, false, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.dummymode = 2; }, ZV_ERR_AAL1_CH_DUMMYMODE},
        {"line", 1, true, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.tdm_line = 255; }, ZV_ERR_AAL1_CH_TDM_NUMBER},
        {"mframe 4", 0, false, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.mframe = 4; }, ZV_ERR_AAL1_CH_MFRAME_INVALID},
        {"min_buffer", 0, true, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.min_buffer = 4000; },
         ZV_ERR_AAL1_CH_BUFFER_INVALID},
        {"CAS pfc below the CAS bytes", 0, false,
         [](ZV_ch_aal1 &c, const ZV_U8 *) { c.opmode = 3, c.struct_block = 24, c.pfc_size = 1, c.cas_bytes = 2, c.cas_slots = 1; },
         ZV_ERR_AAL1_CH_PFC_SIZE},
        {"shaping type 2", 1, true, [](ZV_ch_aal1 &c, const ZV_U8 *) { c.shaping_type = 2; },
         ZV_ERR_BAD_SHAPING_TYPE},
        {"a pattern larger than its buffer", 1, true,
         [](ZV_ch_aal1 &c, const ZV_U8 *p) { c.opmode = 2, c.struct_block = 601, c.udpattern = p; },
         ZV_ERR_AAL1_CH_STRUCT_BLOCK},
        {"CAS slots no run can hold", 0, true,
         [](ZV_ch_aal1 &c, const ZV_U8 *) { c.opmode = 3, c.struct_block = 24, c.cas_bytes = 1, c.cas_slots = 0; },
         ZV_ERR_CAS_SLOTS_OVERFLOW},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Fresh parameters for every row, so one row's settings cannot carry over into the next
        // and change its error code.
        ZV_ch_aal1 &c = aal1(0, 40);
        k.set(c, big.data());
        const State before = state();
        EXPECT_EQ(err(k.code), create_on(k.ces ? ces_qnode_ : qnode_, k.direction, c));
        EXPECT_TRUE(before == state());
    }
    /* Nothing was lost: every index of the run is still there. */
    for (ZV_U16 k = 0; k < kAal1; k++)
        ASSERT_FALSE(ZV_ERROR_P(create(1, ZV_CHANNEL_AAL1, &aal1(0, static_cast<ZV_U16>(40 + k)))));
}

TEST_F(Aal1ChannelTest, InterruptModeKeepsItsLowestBit)
{
    ASSERT_TRUE(ready_aal1());
    ZV_ch_aal1 &c = aal1(0, 40);
    // 3 has two bits set and only the lowest counts: 3 & 1 = 1. The create stores the reduced
    // value in the caller's structure, so the parameters cannot be const.
    c.intmode = 3;
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL1, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    EXPECT_EQ(1u, c.intmode) << "written back";
    EXPECT_EQ(0x40u, aal1_be16(rcpt(rx) + 24) & 0x40u);
    EXPECT_EQ(0x2u, ctx(rx).mode_word & 0x2u);
}

TEST_F(Aal1ChannelTest, CasRunsAreReservedAndFreedOnTheirLine)
{
    ASSERT_TRUE(ready_aal1());
    ZV_ch_aal1 &c = aal1(ZV_AAL1_STRUCTURED_CAS, 40);
    // Slots count from the top bit, so 0xF0000000 is slots 0 to 3. Two slots share a CAS byte,
    // which makes 2 bytes for four slots.
    c.cas_slots = 0xF0000000u, c.cas_type = 0, c.cas_bytes = 2, c.mframe = 1;
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL1, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZVI_cas_table &t = module().cas[1];
    for (ZV_U32 k = 0; k < 4; k++) {
        // An entry holds its slot number, and the last one of a run is marked with 0x40: 0, 1, 2,
        // then 0x40 | 3 = 0x43.
        EXPECT_EQ(k == 3 ? 0x43u : k, zvl_be_load8(t.block[1] + k)) << k;
        EXPECT_EQ(1u, t.used[1][k]);
    }
    EXPECT_EQ(0u, t.used[1][4]);
    // Bits 25-21 of word 4 give the index of the run's first entry, five bits for the 32 entries
    // of a line and format.
    EXPECT_EQ(0u, (aal1_be32(rcpt(rx) + 16) >> 21) & 0x1Fu) << "the run's first entry";
    EXPECT_EQ(1u << 30, aal1_be32(rcpt(rx) + 16) & 0xC0000000u) << "mframe";
    /* A second channel on the line and format takes the next run. */
    ZV_ch_aal1 &d = aal1(ZV_AAL1_STRUCTURED_CAS, 41);
    // Slot 0 is already named by the first channel, yet this is accepted: the entries are what is
    // reserved, not the slot numbers. The run starts at 4, the first free entry.
    d.cas_slots = 0x80000000u, d.cas_bytes = 1, d.mframe = 1;
    const ZV_handle second = create(0, ZV_CHANNEL_AAL1, &d);
    ASSERT_FALSE(ZV_ERROR_P(second));
    EXPECT_EQ(4u, (aal1_be32(rcpt(second) + 16) >> 21) & 0x1Fu);
    /* A line modify does not move the run: the delete frees it where it was taken. */
    ZV_ch_aal1 m = c;
    m.tdm_line = 2;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_AAL1_MOD_LINE, &m));
    EXPECT_EQ(2u << 28, aal1_be32(rcpt(rx) + 12) & 0xF0000000u);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    for (ZV_U32 k = 0; k < 4; k++)
        EXPECT_EQ(0u, t.used[1][k]) << k;
    // The second channel still holds entry 4, so the four entries from 0 are the first run long
    // enough.
    const ZV_handle again = create(0, ZV_CHANNEL_AAL1, &c);
    ASSERT_FALSE(ZV_ERROR_P(again));
    EXPECT_EQ(0u, (aal1_be32(rcpt(again) + 16) >> 21) & 0x1Fu) << "the freed run is taken again";
}

TEST_F(Aal1ChannelTest, UnderrunPatternsFillTheirBuffer)
{
    ASSERT_TRUE(ready_aal1());
    std::array<ZV_U8, 32> pattern{};
    // Distinct nonzero bytes, 0xA0 to 0xBF, so a shifted, swapped or unwritten byte cannot pass
    // for the right one.
    for (ZV_U32 k = 0; k < pattern.size(); k++)
        pattern[k] = static_cast<ZV_U8>(0xA0 + k);
    // 20 is a whole number of 32-bit words and 22 leaves two bytes over, so the tail of the copy
    // is covered too. Both are below the pattern's 32 bytes, which keeps pattern[block] in range.
    for (ZV_U16 block : {20, 22}) {
        SCOPED_TRACE(block);
        ZV_ch_aal1 &c = aal1(ZV_AAL1_STRUCTURED, 40);
        c.struct_block = block, c.udpattern = pattern.data(), c.udpmode = 1;
        const ZV_handle tx = create_on(ces_qnode_, 1, c);
        ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
        const ZVI_aal1_channel &ch = *ZVI_Aal1Channel(0, 1, zvi::handle_index(tx));
        ASSERT_NE(0u, ch.udp_host);
        for (ZV_U32 k = 0; k < block; k++)
            EXPECT_EQ(pattern[k], zvl_be_load8(ch.udp_host + k)) << k;
        EXPECT_NE(pattern[block], zvl_be_load8(ch.udp_host + block)) << "nothing past the block";
        EXPECT_EQ(0u, aal1_be32(tcpt(tx))) << "a CES node's channel waits for its CES ring";
        EXPECT_EQ(0x8000u, aal1_be16(tcpt(tx) + 24) & 0x8000u);
        EXPECT_EQ(0x102u, aal1_be16(tcpt(tx) + 24) & 0x103u) << "the node's attribute byte at bits 1-0";
        // Read while the channel still holds its buffer, so the delete has to raise it by exactly
        // one.
        const ZV_U32 free_before = ces_record(ces_qnode_).body.ces.udp_free;
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
        EXPECT_EQ(free_before + 1, ces_record(ces_qnode_).body.ces.udp_free) << "the buffer comes back";
    }
    /* Without a pattern: no buffer, and a later pattern has nowhere to go. */
    ZV_ch_aal1 &c = aal1(0, 41);
    // Accepted without a buffer. Buffers are assigned at create only, so both the pattern and the
    // mode modify below are refused.
    const ZV_handle tx = create_on(ces_qnode_, 1, c);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    zdrv_test::ErrorCapture errors;
    c.udpattern = pattern.data();
    EXPECT_EQ(err(ZV_ERR_CH_MOD_AAL1_TX_UDPATTERN), ZV_ChannelModify(tx, ZV_AAL1_MOD_UDPATTERN, &c));
    // The comma expression sets udpmode first and then yields c itself, so the modify sees the new
    // value.
    EXPECT_EQ(err(ZV_ERR_CH_MOD_AAL1_TX_UDPMODE), ZV_ChannelModify(tx, ZV_AAL1_MOD_UDPMODE, &(c.udpmode = 1, c)));
}

// Free buffers form a queue: the one returned first is handed out first. The test empties it,
// refills it backwards and checks that refused returns neither change the count nor get into the
// queue.
TEST_F(Aal1ChannelTest, UnderrunPatternBuffersComeBackInTheOrderReturned)
{
    ASSERT_TRUE(ready_aal1());
    ZVI_qnode_record &q = ces_record(ces_qnode_);
    const ZV_U32 area = q.body.ces.udp_area;
    ZV_U32 got[kUdpBuffers] = {};
    uintptr_t host = 0;
    for (ZV_U32 &g : got)
        ASSERT_EQ(ZV_OK, ZVI_CesQnodeUdpGet(&q, &g, &host));
    // Buffers lie 600 bytes apart and are first handed out in address order.
    EXPECT_EQ((std::vector<ZV_U32>{area, area + 600, area + 1200}), std::vector<ZV_U32>(std::begin(got), std::end(got)));
    zdrv_test::ErrorCapture errors;
    // got[0] is the output argument of a call that must fail. It has to keep its address, since
    // the loop below returns that buffer.
    EXPECT_EQ(err(ZV_ERR_CESQ_UDP_GET), ZVI_CesQnodeUdpGet(&q, &got[0], &host));
    struct Refused {
        const char *what;
        ZV_U32 address;
    };
    // Counts 2, 1, 0. The test of k comes before the decrement, so the unsigned counter stops
    // cleanly at 0. The queue then holds got[2], got[1], got[0].
    for (ZV_U32 k = kUdpBuffers; k-- > 0;)
        ASSERT_EQ(ZV_OK, ZVI_CesQnodeUdpFree(&q, got[k]));
    EXPECT_EQ(err(ZV_ERR_CESQ_UDP_FREE), ZVI_CesQnodeUdpFree(&q, got[1])) << "every buffer is free";
    ZV_U32 taken = 0;
    ASSERT_EQ(ZV_OK, ZVI_CesQnodeUdpGet(&q, &taken, &host));
    EXPECT_EQ(got[2], taken) << "the first one returned";
    // One buffer is out at this point, so a free is not refused merely because the area is full
    // and the address itself has to be judged. area + 604 misses a start by 4 bytes, area - 600
    // and area + 1800 are whole steps outside the three buffers, and got[1] is still queued.
    for (const Refused &r : {Refused{"off a buffer's start", area + 604}, Refused{"below the area", area - 600},
                              Refused{"past the area", area + 1800}, Refused{"already free", got[1]}}) {
        SCOPED_TRACE(r.what);
        const ZV_U32 free_before = q.body.ces.udp_free;
        EXPECT_EQ(err(ZV_ERR_CESQ_UDP_FREE), ZVI_CesQnodeUdpFree(&q, r.address));
        EXPECT_EQ(free_before, q.body.ces.udp_free);
    }
    // The queue goes on with got[1] and then got[0], so none of the refused addresses entered it.
    ASSERT_EQ(ZV_OK, ZVI_CesQnodeUdpGet(&q, &taken, &host));
    EXPECT_EQ(got[1], taken);
    ASSERT_EQ(ZV_OK, ZVI_CesQnodeUdpGet(&q, &taken, &host));
    EXPECT_EQ(got[0], taken);
}

TEST_F(Aal1ChannelTest, ANodeWithoutPatternBuffersHandsNoneOut)
{
    ASSERT_TRUE(ready_aal1(0));
    ZVI_qnode_record &q = ces_record(ces_qnode_);
    EXPECT_EQ(0u, q.body.ces.udp_area) << "nothing allocated";
    ZV_U32 chip_address = 0;
    uintptr_t host = 0;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CESQ_UDP_GET), ZVI_CesQnodeUdpGet(&q, &chip_address, &host));
    std::array<ZV_U8, 32> pattern{};
    ZV_ch_aal1 &c = aal1(0, 40);
    c.udpattern = pattern.data();
    // udpmode is 0 here; giving a pattern is enough to ask for a buffer, and with none to be had
    // the whole create fails.
    EXPECT_EQ(err(ZV_ERR_CESQ_UDP_GET), create_on(ces_qnode_, 1, c));
}

// Builds transmit rings directly on the node's pools, without a channel, and walks their BDs. Both
// free counters have to end where they began, so every ring made here must also be deleted here.
TEST_F(Aal1ChannelTest, CesRingsOfStructuresWithCas)
{
    ASSERT_TRUE(ready_aal1());
    ZVI_qnode_ces &q = ces_record(ces_qnode_).body.ces;
    const ZV_U32 bd_free = q.bd_slot->free, buffer_free = q.buffer_slot->free;
    ZVI_ces_ring *ring = nullptr;
    ZV_U32 first = 0;
    constexpr ZV_U32 kUdp = 0x1000, kBytes = 8, kCas = 2;
    // Six BDs, three to a structure, that is two structures of 3 x 8 bytes. 0x40000000 is a flag
    // put into every control word.
    ASSERT_EQ(ZV_OK, ZVI_BdRingCreateCesTdmToAtm(&ring, q.bd_slot, q.buffer_slot, 6, 3, kCas, kBytes, kUdp,
                                                 0x40000000u, &first));
    ASSERT_NE(nullptr, ring);
    // A BD is 16 bytes, four words. The ring pointer is captured by reference, so the lambda must
    // not be called once the delete has set it to null.
    auto word = [&](ZV_U32 bd, ZV_U32 w) { return aal1_be32(ring->first + bd * 16u + 4u * w); };
    // The low part is the length: 8 bytes, and 8 + 2 = 0xA in a structure's last BD, which carries
    // the CAS bytes. 0x10000000 marks a structure's first BD.
    const std::uint32_t control[6] = {0x50000008u, 0x40000008u, 0x4000000Au,
                                      0x50000008u, 0x40000008u, 0x4000000Au};
    for (ZV_U32 b = 0; b < 6; b++) {
        SCOPED_TRACE(b);
        // Word 0 links to the next BD by chip address, and the last one wraps round: for b = 5, (5
        // + 1) % 6 = 0 leads back to the first.
        EXPECT_EQ(first + ((b + 1) % 6) * 16u, word(b, 0));
        EXPECT_EQ(control[b], word(b, 1));
        // BD 4 is the second of its structure, 4 % 3 = 1, so it points at 0x1000 + 8 = 0x1008.
        EXPECT_EQ(kUdp + (b % 3) * kBytes, word(b, 2)) << "the pattern walked per structure";
    }
    // Buffers go to the whole block and not just to the six BDs in use. That is why a later
    // rewrite at another length needs no new ones.
    for (ZV_U32 b = 0; b < ring->block; b++)
        EXPECT_NE(0u, word(b, 3)) << "every BD of the block holds a buffer: " << b;
    EXPECT_EQ(buffer_free - ring->block, q.buffer_slot->free);
    /* Without CAS every BD names the pattern itself, whatever the structure. */
    ZVI_ces_ring *plain = nullptr;
    ZV_U32 plain_first = 0;
    ASSERT_EQ(ZV_OK, ZVI_BdRingCreateCesTdmToAtm(&plain, q.bd_slot, q.buffer_slot, 6, 3, 0, kBytes, kUdp,
                                                 0x40000000u, &plain_first));
    for (ZV_U32 b = 0; b < 6; b++) {
        SCOPED_TRACE(b);
        EXPECT_EQ(0x40000000u | kBytes, aal1_be32(plain->first + b * 16u + 4));
        EXPECT_EQ(kUdp, aal1_be32(plain->first + b * 16u + 8)) << "the pattern's address";
    }
    ASSERT_EQ(ZV_OK, ZVI_BdRingDeleteCes(&plain));
    /* A rewrite at another length keeps the buffers. */
    const ZV_U32 buffer3 = word(3, 3);
    // Shortens the ring to three BDs with no CAS and no flags. BD 3 drops out of the loop but
    // keeps its buffer, so the delete can still give back the full block.
    ASSERT_EQ(ZV_OK, ZVI_BdRingUpdateCesTdmToAtm(ring, 3, 3, 0, kBytes, 0, 0, &first));
    EXPECT_EQ(first, word(2, 0)) << "the third BD links back";
    EXPECT_EQ(kBytes, word(2, 1)) << "no CAS bytes";
    EXPECT_EQ(buffer3, word(3, 3));
    ASSERT_EQ(ZV_OK, ZVI_BdRingDeleteCes(&ring));
    EXPECT_EQ(nullptr, ring);
    EXPECT_EQ(bd_free, q.bd_slot->free);
    EXPECT_EQ(buffer_free, q.buffer_slot->free);

    zdrv_test::ErrorCapture errors;
    // The pool's rings hold 8 BDs, so 0 and 9 are just outside on either side. A refusal must not
    // cost a ring.
    for (ZV_U32 length : {0u, 9u}) {
        EXPECT_EQ(err(ZV_ERR_POOL), ZVI_BdRingCreateCesAtmToTdm(&ring, q.bd_slot, q.buffer_slot, length, 0, 0, &first));
        EXPECT_EQ(bd_free, q.bd_slot->free) << length;
    }
}

// A modify with several flags is not all or nothing: steps done before the refused one stay, later
// ones are not reached. The order differs by direction, so the refused field is chosen to fall in
// the middle of each.
TEST_F(Aal1ChannelTest, ModifyAppliesInEachDirectionsOrderAndStopsAtARefusal)
{
    ASSERT_TRUE(ready_aal1());
    zdrv_test::ErrorCapture errors;
    /* Transmit: interrupt mode, then mode, fill (refused) and dummy mode, then the line. */
    ZV_ch_aal1 &t = aal1(0, 40);
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL1, &t);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    const std::uint32_t w2 = aal1_be32(tcpt(tx) + 8), w3 = aal1_be32(tcpt(tx) + 12);
    ZV_ch_aal1 m = t;
    // All four changes go in one call, and only the fill size, one over 47, is unacceptable.
    m.intmode = 1, m.opmode = 2, m.struct_block = 40, m.pfc_size = 48, m.tdm_line = 2;
    EXPECT_EQ(err(ZV_ERR_AAL1_CH_PFC_SIZE),
              ZV_ChannelModify(tx, ZV_AAL1_MOD_INTMODE | ZV_AAL1_MOD_OPMODE | ZV_AAL1_MOD_PFC | ZV_AAL1_MOD_LINE, &m));
    EXPECT_EQ(0x40u, aal1_be16(tcpt(tx) + 24) & 0x40u) << "what came before the refusal stays";
    EXPECT_EQ(w2, aal1_be32(tcpt(tx) + 8)) << "word 2 waits for mode, fill and dummy mode together";
    EXPECT_EQ(w3, aal1_be32(tcpt(tx) + 12)) << "the line comes after them";
    m.pfc_size = 30;
    ASSERT_EQ(ZV_OK,
              ZV_ChannelModify(tx, ZV_AAL1_MOD_INTMODE | ZV_AAL1_MOD_OPMODE | ZV_AAL1_MOD_PFC | ZV_AAL1_MOD_LINE, &m));
    // Bits 23-21 are replaced as a group: 0x00400000 for structured and 0x00200000 for partial
    // fill make 0x00600000. The rest of the word must survive.
    EXPECT_EQ((w2 & ~0x00E00000u) | 0x00600000u, aal1_be32(tcpt(tx) + 8)) << "structured, partially filled";
    // 30 x 1024 + 40 = 30760, the same layout as after a create.
    EXPECT_EQ(ZV_U16{30u << 10 | 40u}, aal1_be16(tcpt(tx) + 16));
    EXPECT_EQ(0x200u, aal1_be32(tcpt(tx) + 12));

    /* Receive: the line (refused) comes before dummy mode, fill and mode. */
    ZV_ch_aal1 &r = aal1(0, 41);
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL1, &r);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    const std::uint32_t rw2 = aal1_be32(rcpt(rx) + 8);
    ZV_ch_aal1 n = r;
    n.min_buffer = 64, n.intmode = 1, n.tdm_line = 255, n.dummymode = 1;
    EXPECT_EQ(err(ZV_ERR_AAL1_CH_TDM_NUMBER),
              ZV_ChannelModify(rx, ZV_AAL1_MOD_MIN_BUFFER | ZV_AAL1_MOD_INTMODE | ZV_AAL1_MOD_LINE |
                                       ZV_AAL1_MOD_DUMMYMODE, &n));
    EXPECT_EQ(64u, aal1_be16(rcpt(rx) + 30));
    EXPECT_EQ(0x40u, aal1_be16(rcpt(rx) + 24) & 0x40u);
    EXPECT_EQ(rw2, aal1_be32(rcpt(rx) + 8));
    /* A mode change to CAS takes a run; back to mode 0 gives it up. */
    n.tdm_line = 1, n.opmode = 3, n.struct_block = 24, n.cas_bytes = 1, n.cas_slots = 0x80000000u;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_AAL1_MOD_OPMODE | ZV_AAL1_MOD_DUMMYMODE, &n));
    // 0x00100000 is dummy mode and 0x00400C00 is mode 3, the same bits a create in that mode sets.
    EXPECT_EQ(rw2 | 0x00100000u | 0x00400C00u, aal1_be32(rcpt(rx) + 8));
    EXPECT_EQ(1u << 11, aal1_be32(rcpt(rx) + 12));
    EXPECT_EQ(1u, module().cas[1].used[0][0]);
    n.opmode = 0;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_AAL1_MOD_OPMODE, &n));
    EXPECT_EQ(0u, module().cas[1].used[0][0]);
    // Only the mode bits go. Dummy mode was not named in this modify, so its bit remains.
    EXPECT_EQ(rw2 | 0x00100000u, aal1_be32(rcpt(rx) + 8));
}

/* A receive mode change gives up the channel's CAS run before it takes the
   new one: refused for want of a free run, the channel keeps the run it held
   (its entries, its index and the line's in-use map as they were); accepted,
   the new run may reuse the entries the old one had. */
TEST_F(Aal1ChannelTest, AFailedCasModeChangeKeepsTheRunItHeld)
{
    ASSERT_TRUE(ready_aal1());
    ZV_ch_aal1 &a = aal1(ZV_AAL1_STRUCTURED_CAS, 40);
    a.cas_slots = 0xF0000000u, a.cas_bytes = 2; /* line 1, format 0: entries 0-3 */
    ZV_ch_aal1 &b = aal1(ZV_AAL1_STRUCTURED_CAS, 41);
    b.cas_slots = 0x0F000000u, b.cas_bytes = 2; /* entries 4-7 */
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL1, &a);
    const ZV_handle other = create(0, ZV_CHANNEL_AAL1, &b);
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(other)) << std::hex << rx << " " << other;
    const ZVI_aal1_channel &ch = *ZVI_Aal1Channel(0, 0, zvi::handle_index(rx));
    const ZVI_cas_table &t = module().cas[1];
    const auto in_use = [&t] { return std::count(std::begin(t.used[0]), std::end(t.used[0]), 1); };

    /* 25 slots: with entries 0-3 given back the longest free run is 8-31. */
    const State before = state();
    ZV_ch_aal1 m = a;
    // 25 slots need 13 bytes, two slots to a byte rounded up. The other channel holds 4-7, so even
    // with 0-3 given back the longest run is 24 entries, one short.
    m.cas_slots = 0xFFFFFF80u, m.cas_bytes = 13;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CAS_SLOTS_OVERFLOW), ZV_ChannelModify(rx, ZV_AAL1_MOD_OPMODE, &m));
    }
    EXPECT_TRUE(before == state()) << "the RCPT entries and the in-use maps as they were";
    EXPECT_EQ(0u, ch.cas_index);
    // The top bit stands for entry 0, where the kept run begins.
    EXPECT_EQ(0x80000000u, ch.cas_mask);
    EXPECT_EQ(8, in_use());

    /* Four other slots fit the entries the channel gives up. */
    m.cas_slots = 0x00F00000u, m.cas_bytes = 2;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_AAL1_MOD_OPMODE, &m));
    EXPECT_EQ(0u, (aal1_be32(rcpt(rx) + 16) >> 21) & 0x1Fu);
    // The slots are now 8 to 11 in the same four entries: 8, 9, 10, then 0x40 | 11 = 0x4B.
    for (ZV_U32 k = 0; k < 4; k++)
        EXPECT_EQ(k == 3 ? 0x4Bu : 8u + k, zvl_be_load8(t.block[0] + k)) << k;
    EXPECT_EQ(8, in_use());
    /* 24 slots take entries 8-31 and give 0-3 up. */
    m.cas_slots = 0xFFFFFF00u, m.cas_bytes = 12;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_AAL1_MOD_OPMODE, &m));
    // Entries 0-3 are free again but too short for 24 slots, and 4-7 belong to the other channel,
    // so the run starts at 8 and fills the map to its end. In use are then 4 + 24 = 28.
    EXPECT_EQ(8u, (aal1_be32(rcpt(rx) + 16) >> 21) & 0x1Fu);
    EXPECT_EQ(12u << 11, aal1_be32(rcpt(rx) + 12) & (0x1Fu << 11));
    EXPECT_EQ(0u, t.used[0][0]);
    EXPECT_EQ(1u, t.used[0][8]);
    EXPECT_EQ(28, in_use());
}

// Plays the chip's part by writing ring and table words by hand, then asks for the state. Each
// change to the transmit side is undone before the next, so that one cause is tested at a time.
TEST_F(Aal1ChannelTest, UnderrunAndReceiveEventStates)
{
    ASSERT_TRUE(ready_aal1());
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL1, &aal1(0, 40));
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL1, &aal1(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(tx) || ZV_ERROR_P(rx));
    const uintptr_t e = tcpt(tx);
    const ZV_U32 ring_bus = aal1_be32(e);
    const uintptr_t bd0 = ctx(tx).ring.tx->descriptors;
    // The top bit of the control word says the chip owns the BD. One owned BD is enough to rule
    // out an underrun.
    zvl_be_store32(bd0, 0x80000000u); /* an indirect BD: control word first */
    // No valid state is expected to be 9, so a call that returns ZV_OK without writing the result
    // is noticed.
    ZV_U32 state = 9;
    ASSERT_EQ(ZV_OK, ZV_CesChannelState(tx, &state));
    EXPECT_EQ(ZV_CES_STATE_NONE, state) << "the chip owns the BD word 0 names";
    zvl_be_store32(e + 8, aal1_be32(e + 8) | 0x00080000u);
    ASSERT_EQ(ZV_OK, ZV_CesChannelState(tx, &state));
    EXPECT_EQ(ZV_CES_STATE_TX_UNDERRUN, state) << "the firmware's underrun bit";
    zvl_be_store32(e + 8, aal1_be32(e + 8) & ~0x00080000u);
    zvl_be_store32(bd0, 0);
    EXPECT_EQ(1u, ZVI_Aal1ChannelTxUnderrun(0, zvi::handle_index(tx), &ctx(tx))) << "no BD owned by the chip";
    // One BD before the ring's start. The BDs are still all unowned, yet no underrun is reported,
    // because a word 0 that points outside the ring says nothing about it.
    zvl_be_store32(e, ring_bus - 16);
    EXPECT_EQ(0u, ZVI_Aal1ChannelTxUnderrun(0, zvi::handle_index(tx), &ctx(tx))) << "word 0 outside the ring";
    zvl_be_store32(e, ring_bus);

    zvl_be_store32(rcpt(rx) + 16, aal1_be32(rcpt(rx) + 16) | 0x20000000u);
    ASSERT_EQ(ZV_OK, ZV_CesChannelState(rx, &state));
    EXPECT_EQ(ZV_CES_STATE_RX_EVENT, state);
    EXPECT_EQ(0u, aal1_be32(rcpt(rx) + 16) & 0x20000000u) << "the event is cleared";
    // The first query consumed the event, so asking again must find nothing: one event is reported
    // once.
    ASSERT_EQ(ZV_OK, ZV_CesChannelState(rx, &state));
    EXPECT_EQ(ZV_CES_STATE_NONE, state);

    zdrv_test::ErrorCapture errors;
    ZV_S16 cdv = 0;
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_CesChannelGetCDV(tx, &cdv)) << "no CDV cell on this side";
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_CesChannelState(create(0, ZV_CHANNEL_AAL5, &aal5(0, 42)), &state));
}

// Writes the frame register as the chip would and checks that the query reports the change and
// clears it, for this channel alone.
TEST_F(Aal1ChannelTest, HostCasReportsAChangeOnce)
{
    ASSERT_TRUE(ready_aal1());
    ZV_ch_aal1 &c = aal1(ZV_AAL1_STRUCTURED_HOST_CAS, 40);
    c.cas_bytes = 1, c.cas_slots = 0x40000000u, c.mframe = 2, c.tdm_line = 1;
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL1, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    /* The TDM ports' host CAS base + 128 + line x 16 + mframe x 4 */
    const uintptr_t reg = module().host_cas[4].host + 128u + 1u * 16u + 2u * 4u;
    EXPECT_EQ(0xFFFFFFFFu, aal1_be32(reg));
    EXPECT_EQ(1u, ZV_HostCasUpdated(rx)) << "the frames start all ones";
    // The channel's slot is 1, but its bit follows the run's first entry, which is 0, hence the
    // top bit. The other 31 bits belong to other channels and must stay set.
    EXPECT_EQ(0x7FFFFFFFu, aal1_be32(reg)) << "only the channel's bit (its run's first entry, 0) is cleared";
    EXPECT_EQ(0u, ZV_HostCasUpdated(rx));
    // Setting the bit again stands for a new change, which has to be reported again.
    zvl_be_store32(reg, 0x80000000u);
    EXPECT_EQ(1u, ZV_HostCasUpdated(rx));
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL1, &aal1(0, 41));
    EXPECT_EQ(0u, ZV_HostCasUpdated(tx)) << "transmit handles have none";
    EXPECT_EQ(0u, ZV_HostCasUpdated(create(0, ZV_CHANNEL_AAL5, &aal5(0, 42))));
}

/* A receive channel's VPI/VCI modify moves the key its create placed in the
   device's hash: the old pair is free for another channel at once, and
   after the delete no key of either pair is left. A move onto a pair
   another channel holds is refused and the channel keeps its own. */
TEST_F(Aal1ChannelTest, AReceivePairModifyMovesItsLookupKey)
{
    ASSERT_TRUE(ready_aal1());
    // The second round repeats the moves on VCIs 41 and 81 in the hash the first round left
    // behind, so a leftover of the first would show.
    for (ZV_U16 round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ZV_ch_aal1 &r = aal1(0, static_cast<ZV_U16>(40 + round));
        const ZV_handle rx = create(0, ZV_CHANNEL_AAL1, &r);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        ZV_ch_aal1 m = r;
        m.vci = static_cast<ZV_U16>(80 + round);
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_AAL1_MOD_VPI_VCI, &m));
        EXPECT_EQ(ZV_U32{m.vci}, ctx(rx).vci);
        EXPECT_FALSE(aal1_key_taken_out(port_handle(), device_handle(), 1, r.vci)) << "the old pair's key moved";

        /* the new pair is the channel's, the old one free */
        const ZV_handle other = create(0, ZV_CHANNEL_AAL5, &aal5(1, 90));
        ASSERT_FALSE(ZV_ERROR_P(other));
        {
            zdrv_test::ErrorCapture errors;
            // The AAL5 channel asks for the same VPI and VCI as the moved AAL1 channel: the pair
            // is exclusive across channel types.
            EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), create(0, ZV_CHANNEL_AAL5, &aal5(1, m.vci)));
            ZV_ch_aal1 onto = m;
            onto.vci = 90;
            EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), ZV_ChannelModify(rx, ZV_AAL1_MOD_VPI_VCI, &onto));
            EXPECT_EQ(ZV_U32{m.vci}, ctx(rx).vci) << "a refused move keeps the pair";
        }
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(other));
        // Creating a channel on the old pair proves it free in practice, beyond the key being
        // absent.
        const ZV_handle old_pair = create(0, ZV_CHANNEL_AAL5, &aal5(1, r.vci));
        EXPECT_FALSE(ZV_ERROR_P(old_pair)) << "the old pair is free";
        // EXPECT does not end the test, so the delete is guarded against an error value in place
        // of a handle.
        if (!ZV_ERROR_P(old_pair)) {
            ASSERT_EQ(ZV_OK, ZV_ChannelDelete(old_pair));
        }

        // This delete is checked after an enable and disable with 1000 us of chip time passed; the
        // other tests here delete channels that were never enabled.
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
        chip.advance_us(1000);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
        EXPECT_FALSE(aal1_key_taken_out(port_handle(), device_handle(), 1, r.vci));
        EXPECT_FALSE(aal1_key_taken_out(port_handle(), device_handle(), 1, m.vci));
    }
}

TEST_F(Aal1ChannelTest, ChannelsLiveThroughTheAtmChannelCalls)
{
    ASSERT_TRUE(ready_aal1());
    ZV_ch_aal1 &t = aal1(0, 40);
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL1, &t);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    EXPECT_EQ(ZV_ATM_SHAPING_CBR, ctx(tx).protocol_word & ZVI_ATM_PW_SHAPING) << "shaped at its CBR contract";
    EXPECT_EQ(1u, ctx(tx).ctd_count);
    // Counted after the create, while the channel holds its CTD and ring, so the delete must raise
    // each count by one.
    const auto free_ctds_before = free_ctds().size();
    const ZV_U32 ring_free = ZVI_RegistryQnodeGet(qnode_)->body.host.ring_slot->free;
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(free_ctds_before + 1, free_ctds().size()) << "its CTD goes back";
    EXPECT_EQ(ring_free + 1, ZVI_RegistryQnodeGet(qnode_)->body.host.ring_slot->free) << "and its ring";
    // The handle is no longer valid for channel calls, but its index still finds the record, which
    // has to be marked free.
    EXPECT_EQ(0u, ZVI_Aal1Channel(0, 1, zvi::handle_index(tx))->in_use);
}

/* With AAL1 receive channels every index the ATM group hands out, however
   its free list has rotated, lies inside the receive tables: the group's
   last index comes into use after a full create-and-delete round, and a
   channel there must still be made and stay within the RCPT. */
TEST_F(Aal1ChannelTest, EveryAtmReceiveIndexLiesInsideTheReceiveTables)
{
    ASSERT_TRUE(ready_aal1());
    zdrv_test::ErrorCapture errors;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::vector<ZV_handle> made;
        // The loop normally ends at the first refused create, when the group is used up; the bound
        // of 4096 only keeps it finite.
        for (ZV_U16 vci = 40; vci < 40 + 4096; vci++) {
            const ZV_handle h = create(0, ZV_CHANNEL_AAL5, &aal5(0, vci));
            if (ZV_ERROR_P(h))
                break;
            made.push_back(h);
        }
        // Without this a create that failed at once would leave nothing to check and the round
        // would pass.
        ASSERT_FALSE(made.empty());
        for (const ZV_handle h : made) {
            EXPECT_LT(zvi::handle_index(h), atm()->rx_channels) << std::hex << h;
        }
        // Deleting in reverse order changes the order of the free list, so the next round gets its
        // indexes in another sequence.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            ASSERT_EQ(ZV_OK, ZV_ChannelDelete(*it));
        }
    }
}
