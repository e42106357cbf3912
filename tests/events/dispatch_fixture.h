// The chip of the event-queue tests with small channel blocks of its own, so
// that events name channels with known tags:
//
//   group   0: records 0-3    9: records 4-7    10: records 8-11    23: 12-13
//
// in both directions; Rx record i carries tag 0x1000 + i, Tx record i
// 0x2000 + i. The serial arbiter's record exists, so serial lookups of
// hardware ids below 96 work once a test maps them (map_serial).
//
// Every callback type that can be registered records what it hears (heard(),
// of event_queue_fixture.h); the flow-aggregation types and, where a test
// registers it, the receive type record their four words (heard4()).
#ifndef DISPATCH_FIXTURE_H
#define DISPATCH_FIXTURE_H

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "core/zvi_channel.h"
#include "event_queues/event_queue_fixture.h"
#include "hardware/zelvane3/zvi_hw_sa.h"

struct Heard4 {
    ZV_U32 type;
    ZV_U32 who, a, b, c;
};

inline std::vector<Heard4> &heard4()
{
    static std::vector<Heard4> h;
    return h;
}

template <ZV_U32 Type> void hear4(ZV_U32 who, ZV_U32 a, ZV_U32 b, ZV_U32 c) { heard4().push_back({Type, who, a, b, c}); }

class DispatchTest : public EventQueueTest {
protected:
    static constexpr ZV_U32 kRecords = 14;
    static constexpr ZV_U32 rx_tag(ZV_U32 i) { return 0x1000 + i; }
    static constexpr ZV_U32 tx_tag(ZV_U32 i) { return 0x2000 + i; }
    /* The hardware id of TDI serial 48: port 6, packet group 9. */
    static constexpr ZV_U32 kTdiId = 100;

    void SetUp() override
    {
        EventQueueTest::SetUp();
        heard4().clear();
        for (ZV_U32 d = 0; d < 2; d++) {
            slots_[d].assign(kRecords, ZVI_channel_slot{});
            for (ZV_U32 i = 0; i < kRecords; i++)
                slots_[d][i].tag = (d == 0 ? 0x1000 : 0x2000) + i;
            ZVI_channel_block &b = block(d);
            b.slots = slots_[d].data();
            b.count = kRecords;
            for (auto [g, base, limit] : {std::tuple{0u, 0u, 4u}, {9u, 4u, 4u}, {10u, 8u, 4u}, {23u, 12u, 2u}}) {
                b.group[g].base = base;
                b.group[g].limit = limit;
            }
        }
        /* A serial arbiter's record with every profile free (serial 255). */
        sa_ = std::make_unique<ZVI_sa_registry>();
        for (ZVI_sa_profile &p : sa_->profile)
            p.serial = 255;
        ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, sa_.get()));
        register_all(std::make_integer_sequence<ZV_U32, 32>{});
    }

    void TearDown() override
    {
        for (ZV_U32 d = 0; d < 2; d++)
            block(d) = ZVI_channel_block{};
        (void)zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, nullptr);
        EventQueueTest::TearDown();
    }

    ZVI_channel_block &block(ZV_U32 d)
    {
        ZVI_registry_chip &c = reg().chips[0];
        return d == 0 ? c.rx_channels : c.tx_channels;
    }
    ZVI_channel_slot &tx_slot(ZV_U32 i) { return slots_[1][i]; }

    /* Hardware id `id` stands for serial `serial` in the serial arbiter. */
    static void map_serial(ZV_U32 id, ZV_U8 serial) { zvi::find<zvi::slot::Sa>(0)->profile[id].serial = serial; }

    static ZV_U32 dispatch(ZV_U32 word0, ZV_U32 word1, ZV_U32 source = ZVI_DISPATCH_INTERRUPT)
    {
        return ZVI_IntDispatchEvent(0, word0, word1, source);
    }

private:
    static constexpr bool four_words(ZV_U32 t) { return t == 20 || t == 23 || t == 24 || t == 30; }

    template <ZV_U32... T> void register_all(std::integer_sequence<ZV_U32, T...>)
    {
        (register_one<T>(), ...);
    }
    template <ZV_U32 T> void register_one()
    {
        if constexpr (T == 18 || T == 29)
            return; /* refused types */
        else if constexpr (four_words(T))
            ASSERT_EQ(ZV_OK, ZV_ControlRegister(T, reinterpret_cast<ZV_callback>(hear4<T>)));
        else
            register_callback(T, hear<T>);
    }

    std::vector<ZVI_channel_slot> slots_[2];
    std::unique_ptr<ZVI_sa_registry> sa_;
};

#endif
