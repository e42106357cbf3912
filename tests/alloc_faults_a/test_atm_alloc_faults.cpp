// ATM channels made through ZV_ChannelCreate when memory runs out: each host
// allocation and each chip allocation of each bank is failed in turn; every
// refusal leaves the heaps, the resource table, the CTD free list and the
// number of free channel records as they were, and the first create that
// succeeds gives a channel of the clean call's kind. (A released record,
// after a delete or a refused create, joins the tail of its group's free
// list, so the retry takes the next record.)
#define ZVI_SOURCE "../tests/alloc_faults_a/test_atm_alloc_faults"
#include <sstream>
#include <string>

#include "atm/atm_channel_fixture.h"
#include "core/zvi_channel.h"
#include "zdrv_aal1.h"
#include "support/alloc_faults.h"

namespace {

namespace af = zdrv_test::alloc_faults;

class AtmAllocFaults : public AtmChannelTest {
protected:
    void TearDown() override
    {
        af::disarm();
        AtmChannelTest::TearDown();
    }

    /* The ATM module's free CTDs and the free records of each channel group. */
    static std::string atm_state()
    {
        std::ostringstream s;
        s << "free CTDs:";
        for (ZV_U32 offset : free_ctds())
            s << ' ' << offset;
        const zvi::ChipContext c = zvi::ChipContext::of(0);
        const ZVI_channel_block *blocks[2] = {c.find<zvi::slot::RxChannels>(), c.find<zvi::slot::TxChannels>()};
        for (const ZVI_channel_block *b : blocks) {
            s << "; free records:";
            for (const ZVI_channel_group &g : b->group) {
                ZV_U32 n = 0;
                for (ZV_U32 k = g.head; k != g.tail && n <= g.limit; k = b->slots[g.base + k].record.link)
                    n++;
                s << ' ' << n;
            }
        }
        return s.str();
    }

    af::Subject channel(const char *name, ZV_U16 direction, ZV_U16 type, void *config)
    {
        return af::Subject{name, [this, direction, type, config] { return create(direction, type, config); },
                           ZV_ChannelDelete, false, atm_state};
    }

    ZV_atm_shaping_pcr cbr_{1000, 100, 1000};
};

TEST_F(AtmAllocFaults, ChannelCreatesGiveEverythingBackAtEachFault)
{
    Setup s;
    s.extra_ctds = 8;
    s.members = 4; /* AAL0 group member statistics */
    ASSERT_TRUE(ready(s));
    shaped_wheels();
    ZV_atm_shaping_ubr_plus ubr{};
    ubr.mcr = 1000, ubr.pcr = 4000, ubr.cdvt = 100, ubr.pcr_calendar_selector = 0;
    ubr.mcr_polling_rate = ubr.pcr_polling_rate = 1000;
    ZV_ch_aal5 &ubr_plus = aal5(0, 44);
    ubr_plus.shaping_type = ZV_ATM_SHAPING_UBR_PLUS, ubr_plus.shaping = &ubr;
    const af::Subject subjects[] = {
        channel("AAL5 receive", 0, ZV_CHANNEL_AAL5, &aal5(0, 40)),
        channel("AAL5 transmit", 1, ZV_CHANNEL_AAL5, &aal5(0, 41)),
        channel("AAL5 transmit, UBR+ (two CTDs)", 1, ZV_CHANNEL_AAL5, &ubr_plus),
        channel("AAL0 receive", 0, ZV_CHANNEL_AAL0, &aal0(0, 42)),
        channel("AAL0 transmit", 1, ZV_CHANNEL_AAL0, &aal0(0, 43)),
        channel("AAL0 group", 0, ZVI_ATM_PROTO_AAL0_GROUP, &aal0(0, 45)),
    };
    ZV_U32 refused = 0;
    for (const af::Subject &subject : subjects) {
        refused += af::fail_host(subject);
        refused += af::fail_each_bank(subject);
    }
    EXPECT_GT(refused, 0u) << "the creates take memory";
}

/* AAL1 channels, of the run of indexes the commit set apart for four
   channels each way; constant bit rate on the calendar wheels. */
TEST_F(AtmAllocFaults, Aal1ChannelCreatesGiveEverythingBackAtEachFault)
{
    Setup s;
    s.aal1 = 4;
    ASSERT_TRUE(ready(s));
    shaped_wheels();
    const auto aal1 = [this](ZV_U16 vci) {
        ZV_ch_aal1 c{};
        c.vpi = 1, c.vci = vci;
        c.opmode = ZV_AAL1_STRUCTURED;
        c.struct_block = 24;
        c.shaping_type = ZV_ATM_SHAPING_CBR;
        c.shaping_params = &cbr_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.tdm_line = 1;
        return c;
    };
    ZV_ch_aal1 rx = aal1(40), tx = aal1(41);
    const af::Subject subjects[] = {
        channel("AAL1 receive", 0, ZV_CHANNEL_AAL1, &rx),
        channel("AAL1 transmit", 1, ZV_CHANNEL_AAL1, &tx),
    };
    ZV_U32 refused = 0;
    for (const af::Subject &subject : subjects) {
        refused += af::fail_host(subject);
        refused += af::fail_each_bank(subject);
    }
    EXPECT_GT(refused, 0u) << "the creates take memory";
}

} // namespace
