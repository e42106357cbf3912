// Receive bindings of AAL5 channels made for interworking: what the create
// leaves on the channel record for the binding, the receive parameters and
// the L2IWT entry a binding to a switching system writes, the modify and
// leave that follow, and the refusal of a channel made for the host.
#include <array>

#include "atm/atm_channel_fixture.h"
#include "support/error_capture.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_switching.h"
#include "zdrv_iw_system.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

using zdrv_test::ErrorCapture;

constexpr ZV_U16 kAtmIwRxMark = 0x0800;  /* record flag word: made for interworking */
constexpr ZV_U32 kAtmIwRxBound = 0x10;   /* state word: prepared for a binding */
constexpr ZV_U16 kAtmIwRxIwBuffers = 1100; /* the interworking buffers: 22 whole cells and 44 bytes */
constexpr ZV_U8 kAtmIwRxGap = 64;

class AtmIwRxBindingTest : public AtmChannelTest {
protected:
    /* The chip with an interworking queue node next to the host one, and a
       switching system to bind to. */
    ::testing::AssertionResult ready_iw()
    {
        iw_config_.max_switching_systems = 1;
        Setup s;
        s.before_commit = [this] {
            iw_qnode_ = iw_qnode(kAtmIwRxIwBuffers);
            return ZV_ERROR_P(iw_qnode_) ? ZV_status{iw_qnode_} : ZV_status{ZV_OK};
        };
        if (auto r = ready(s); !r)
            return r;
        ZV_iw_sys_fr_switching sys{4, kAtmIwRxGap};
        system_ = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_SWITCHING_7, &sys);
        if (ZV_ERROR_P(system_))
            return ::testing::AssertionFailure() << "ZV_IwSystemCreate " << std::hex << system_;
        return ::testing::AssertionSuccess();
    }
    /* An AAL5 receive channel on the host queue node; `iw` 1 hands its
       frames to an interworking system once bound. */
    ZV_handle rx(ZV_U16 vci, ZV_U8 iw)
    {
        ZV_ch_aal5 &c = aal5(0, vci);
        c.iw_mode = iw;
        return create(0, ZV_CHANNEL_AAL5, &c);
    }
    static ZVI_channel_record &record(ZV_handle ch) { return *zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(ch)); }
    static uintptr_t l2iwt(ZV_handle ch) { return atm()->l2iwt.host + 16u * zvi::handle_index(ch); }
    template <ZV_U32 N> static std::array<ZV_U16, N> halves(uintptr_t at)
    {
        std::array<ZV_U16, N> h{};
        for (ZV_U32 k = 0; k < N; k++)
            h[k] = zvl_be_load16(at + 2 * k);
        return h;
    }
    ZV_status bind(ZV_handle ch) { return ZV_IwRxBindingCreate(ch, system_, iw_qnode_, &bind_); }
    ZV_status modify(ZV_handle ch, ZV_U32 mask) { return ZV_IwRxBindingModify(ch, system_, iw_qnode_, mask, &bind_); }

    ZV_handle iw_qnode_ = 0, system_ = 0;
    ZV_rx_binding_fr_switching bind_{0, 0x100, 0, 0};
};

/* The binding reads what the create left on the record: the mark, the
   buffer bus as the descriptor mode and the reassembly limit; it writes
   the limit and the interworking buffer size in whole cells into the
   channel's receive parameters, and leaves the entry's bytes 8-9 (the
   create's buffer size) alone. */
TEST_F(AtmIwRxBindingTest, AnInterworkingChannelBindsToASwitchingSystem)
{
    ASSERT_TRUE(ready_iw());
    const ZV_handle ch = rx(50, 1);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_channel_record &r = record(ch);
    const ZV_U16 bus = (ctx(ch).mode_word >> 6) & 3u;
    EXPECT_TRUE(r.mode_word & kAtmIwRxMark);
    EXPECT_EQ(bus, (r.mode_word >> 6) & 3u) << "the buffer bus is the descriptor mode";
    EXPECT_EQ(1507u, r.rx_max_sdu) << "the limit its receive parameters hold";
    EXPECT_EQ(1507u, zvl_be_load16(rcpt(ch) + 28));
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_ChannelEnable(ch)) << "not before its binding";
    }
    const ZV_U16 create_size = zvl_be_load16(l2iwt(ch) + 8);

    ASSERT_EQ(ZV_OK, bind(ch));
    EXPECT_EQ(1507u, zvl_be_load16(rcpt(ch) + 28));
    EXPECT_EQ(kAtmIwRxIwBuffers / 48u * 48u, zvl_be_load16(rcpt(ch) + 30)) << "rounded down to whole cells";
    EXPECT_TRUE(record(ch).state & kAtmIwRxBound);
    EXPECT_EQ(0x400u, zvl_be_load16(l2iwt(ch)) & 0x400u) << "the switching image merged in";
    EXPECT_EQ(ZV_U32{kAtmIwRxGap} << 8 | bus, zvl_be_load16(l2iwt(ch) + 6) & 0xFF03u) << "gap and descriptor mode";
    EXPECT_EQ(create_size, zvl_be_load16(l2iwt(ch) + 8));

    /* The limit is the channel's own: a modify of it is refused and writes nothing. */
    const auto params = halves<16>(rcpt(ch));
    const auto entry = halves<8>(l2iwt(ch));
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_UNSUPPORTED_COMMAND), modify(ch, ZV_IW_RX_BIND_MOD_MRU));
    }
    EXPECT_EQ(params, halves<16>(rcpt(ch)));
    EXPECT_EQ(entry, halves<8>(l2iwt(ch)));

    /* Leaving the system clears the limit; joining again restores it. */
    ASSERT_EQ(ZV_OK, modify(ch, ZV_IW_RX_BIND_MOD_LEAVE));
    EXPECT_EQ(0u, zvl_be_load16(rcpt(ch) + 28));
    EXPECT_EQ(kAtmIwRxIwBuffers / 48u * 48u, zvl_be_load16(rcpt(ch) + 30));
    EXPECT_EQ(create_size, zvl_be_load16(l2iwt(ch) + 8));
    ASSERT_EQ(ZV_OK, modify(ch, ZV_IW_RX_BIND_MOD_JOIN));
    EXPECT_EQ(1507u, zvl_be_load16(rcpt(ch) + 28));

    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(ch)) << "bound: the enable goes on";
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(ch));
}

/* A channel made for the host is refused and takes nothing: not marked,
   its receive parameters and entry as the create left them. A record
   reused by a host channel keeps nothing of an interworking one. */
TEST_F(AtmIwRxBindingTest, AHostChannelIsRefusedAndTakesNothing)
{
    ASSERT_TRUE(ready_iw());
    /* Every free record as an interworking channel with a limit left it. */
    for (ZV_U32 i = 0; i < 64; i++)
        if (ZVI_channel_record *free = zvi::find<zvi::slot::RxChannel>(0, i);
            free && !(free->state & ZVI_CH_STATE_EXISTS)) {
            free->mode_word = static_cast<ZV_U16>((free->mode_word & ~0xC0u) | kAtmIwRxMark | 0x40u);
            free->rx_max_sdu = 0xBEEF;
        }
    const ZV_handle host = rx(52, 0);
    ASSERT_FALSE(ZV_ERROR_P(host)) << std::hex << host;
    EXPECT_FALSE(record(host).mode_word & kAtmIwRxMark);
    ASSERT_EQ(0xC0u, ctx(host).mode_word & 0xC0u) << "buffers on bus 3";
    EXPECT_EQ(0xC0u, record(host).mode_word & 0xC0u);
    EXPECT_EQ(1507u, record(host).rx_max_sdu);

    const auto params = halves<16>(rcpt(host));
    const auto entry = halves<8>(l2iwt(host));
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_NOT_IW_CHANNEL), bind(host));
        EXPECT_EQ(err(ZV_ERR_NOT_IW_CHANNEL), modify(host, ZV_IW_RX_BIND_MOD_JOIN));
    }
    EXPECT_EQ(params, halves<16>(rcpt(host)));
    EXPECT_EQ(entry, halves<8>(l2iwt(host)));
    EXPECT_FALSE(record(host).state & kAtmIwRxBound);
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(host)) << "a host channel needs no binding";
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(host));
}

} // namespace
