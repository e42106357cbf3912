// The CAS frames of the public calls where circuit emulation lays them out
// (the real ATM, adaptation and transparent rows): the TDM lines' frames of
// the CES commit, which a pseudowire device of another TDM port then shares
// (thread-arbiter base 115 names them, and the pseudowire area is not laid
// out), the TDM lines' host frames of the AAL1 commit, and the frames of a
// UTOPIA port that serves the chip's circuit emulation.
#include <array>
#include <deque>
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "support/error_capture.h"
#include "zdrv_trans.h"
#include "zdrv_upi.h"
#include "zvl_access.h"

namespace {

class TransCesFrames : public AtmChannelTest {
protected:
    static constexpr ZV_U32 kCesPort = 6, kPwPort = 7;
    static constexpr ZV_handle kUpiPort = 0x0C100001u;
    using Frame = std::array<ZV_U8, 32>;

    /* AAL1 channels on the ATM device of TDM port 5, a plain CES device on
       TDM port 6 and a pseudowire CES device on TDM port 7 (and, with `upi`,
       UTOPIA port 1 serving the chip's circuit emulation); committed. */
    ::testing::AssertionResult ready_frames(bool upi)
    {
        context_ = [](ZV_context &c) { c.bus_bank[7] = ZV_bus_bank{2, 0}; };
        Setup s;
        s.aal1 = 4;
        s.before_commit = [this, upi]() -> ZV_status {
            for (const auto &[port, mode] : {std::pair{kCesPort, ZV_U8{1}}, std::pair{kPwPort, ZV_U8{17}}}) {
                ZV_port_tdm p{};
                groups_.push_back({{3, 8}, {0, 0}});
                p.slotgroups = groups_.back().data();
                p.iw_bkgnd = 1;
                for (ZV_U32 m = 0; m < 4; m++)
                    p.trans_limits.tx[m] = p.trans_limits.rx[m] = 4;
                if (ZV_status h = ZV_PortCreate(0, port, &p); h != (0x0C200000u | port))
                    return ZV_ERROR_P(h) ? h : ZV_STATUS_OF(ZV_ERR_PORT);
                ZV_device_tdm_trans_ces &x = ext_.emplace_back();
                x.tx_bus = 1, x.tx_global_bus = 1, x.rx_bus = 1, x.rx_second_bus = 2;
                ZV_device_tdm_trans c{};
                c.n_ranges = 1;
                c.ranges = &range_;
                c.mode = mode;
                c.extension = &x;
                if (ZV_handle d = ZV_DeviceCreate(0x0C200000u | port, 0, ZVI_DEV_TRANS, &c); ZV_ERROR_P(d))
                    return d;
            }
            if (!upi)
                return ZV_OK;
            const ZV_handle h = ZV_PortCreate(0, 1, &upi_);
            return h == kUpiPort ? ZV_status{ZV_OK} : ZV_ERROR_P(h) ? h : ZV_STATUS_OF(ZV_ERR_PORT);
        };
        return ready(s);
    }

    /* The host address of a chip address of virtual bus 6, where the frames lie. */
    static uintptr_t frames_host(ZV_U32 bus) { return ZVI_get_host_from_zelbus(0, 6, bus); }
    static ZV_U32 ta(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k) & ~7u; }
    static ZV_U32 lines()
    {
        ZV_U16 l = 0;
        EXPECT_EQ(ZV_OK, ZVI_Limits(0, 3, &l));
        return l;
    }
    static Frame pattern(ZV_U8 first)
    {
        Frame f{};
        for (ZV_U32 k = 0; k < f.size(); k++)
            f[k] = static_cast<ZV_U8>(first + 3 * k);
        return f;
    }
    static Frame chip_frame(uintptr_t at)
    {
        Frame f{};
        for (ZV_U32 k = 0; k < f.size(); k++)
            f[k] = zvl_be_load8(at + k);
        return f;
    }

    ZV_tdm_slot_range range_{0, 23};
    std::deque<ZV_device_tdm_trans_ces> ext_;
    std::deque<std::vector<ZV_tdm_slotgroup>> groups_;
    ZV_port_atm_limits upi_limits_{{8, 8}};
    ZV_port_pkt_limits upi_pkt_{4, 4, 0, 0, 0};
    ZV_port_upi_atm_ext upi_atm_{0, 50000000u, &upi_limits_, 0, 0, 1, 0};
    ZV_port_upi_packet_ext upi_packet_{0, 0, &upi_pkt_};
    ZV_port_upi_iw_ext upi_iw_{0, 0, {0, 0, 0}};
    ZV_port_upi upi_ = [this] {
        ZV_port_upi u{};
        u.tx_characteristics = u.rx_characteristics = ZV_UPI_MULTI_PHY;
        u.atm_ext = &upi_atm_, u.packet_ext = &upi_packet_, u.iw_ext = &upi_iw_;
        return u;
    }();
};

/* With plain CES devices the CES commit lays out the TDM lines' frames
   (base 115); the pseudowire device of port 7 gets no area of its own, its
   firmware CAS entry is its line's block there, and a frame written through
   either port is the one the firmware reads there. */
TEST_F(TransCesFrames, TdmLinesShareTheCircuitEmulationFrames)
{
    ASSERT_TRUE(ready_frames(false));
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    ASSERT_NE(0u, m.ces_cas_frames[0].bus);
    const ZV_U32 base = ta(115);
    EXPECT_EQ(m.ces_cas_frames[0].bus, base) << "base 115 names the CES commit's frames";
    /* line 3 (port 7), multiframe 0: the fourth 64-byte block */
    EXPECT_EQ(base + 3 * 64, ZVI_TdiTransDpsCasEntryGet(0, 1287 + kPwPort));

    const Frame f = pattern(1);
    ASSERT_EQ(ZV_OK, ZV_CasFrameWrite(0x0C200000u | kPwPort, 3, 0, 0, f.data()));
    EXPECT_EQ(f, chip_frame(frames_host(base) + 3 * 64));
    Frame back{};
    ASSERT_EQ(ZV_OK, ZV_CasFrameRead(0x0C200000u | kCesPort, 3, 0, 0, back.data()));
    EXPECT_EQ(f, back) << "one area for the lines of every port";
    ASSERT_EQ(ZV_OK, ZV_CasFrameRead(0x0C200000u | kCesPort, 2, 0, 0, back.data()));
    EXPECT_EQ(Frame{}.size(), static_cast<size_t>(std::count(back.begin(), back.end(), 0xFF))) << "untouched: all ones";
}

/* The TDM lines' host frames are 32 bytes each, at (multiframe x lines +
   line) x 32 in the AAL1 commit's host frames. */
TEST_F(TransCesFrames, HostFramesOfTdmLines)
{
    ASSERT_TRUE(ready_frames(false));
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    const uintptr_t host = m.host_cas[ZVI_AAL1_PORT_GROUPS - 1u].host; /* the TDM ports' port group */
    ASSERT_NE(0u, host);
    const Frame f = pattern(7);
    ASSERT_EQ(ZV_OK, ZV_CasFrameWrite(0x0C200000u | kCesPort, 2, 1, 1, f.data()));
    EXPECT_EQ(f, chip_frame(host + (1 * lines() + 2) * 32));
    Frame back{};
    ASSERT_EQ(ZV_OK, ZV_CasFrameRead(0x0C200000u | kCesPort, 2, 1, 1, back.data()));
    EXPECT_EQ(f, back);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_CasFrameRead(0x0C200000u | kCesPort, ZV_U8(lines()), 0, 1, back.data()))
        << "a line beyond the chip's";
}

/* A UTOPIA port serving the chip's circuit emulation reaches the frames its
   group names (its block's resource 26): a 64-byte block per line and
   multiframe, whose second half is the host frame it may read but not
   write. */
TEST_F(TransCesFrames, UtopiaPortReachesTheFramesItsGroupNames)
{
    ASSERT_TRUE(ready_frames(true));
    const ZV_U32 frames = ta(32 + 26); /* port 1's block is block 1 */
    ASSERT_NE(0u, frames);
    const uintptr_t block = frames_host(frames) + 1 * 64; /* line 1, multiframe 0 */
    const Frame f = pattern(3);
    ASSERT_EQ(ZV_OK, ZV_CasFrameWrite(kUpiPort, 1, 0, 0, f.data()));
    EXPECT_EQ(f, chip_frame(block));
    const Frame host = pattern(0x80);
    for (ZV_U32 k = 0; k < host.size(); k++)
        zvl_be_store8(block + 32 + k, host[k]);
    Frame back{};
    ASSERT_EQ(ZV_OK, ZV_CasFrameRead(kUpiPort, 1, 0, 1, back.data()));
    EXPECT_EQ(host, back) << "the block's second 32 bytes";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_AAL1_CANT_WRITE_HOST_CASFRAME), ZV_CasFrameWrite(kUpiPort, 1, 0, 1, f.data()));
    EXPECT_EQ(host, chip_frame(block + 32));
}

} // namespace
