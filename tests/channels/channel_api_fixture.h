// The generic channel API on a committed simulated chip, with a protocol
// stand-in: devices placed in their entries with a device operation block
// whose channel create takes a record through ZVI_ChannelAllocate and marks
// it as a protocol module does (state, device, handle, operation set), and a
// module row (the empty transparent row) filling the channel positions with
// recording workers. calls() lists what the stand-in was asked, in order.
//
//     class MyTest : public ChannelApiTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(bring_up());                       // limits, commit, devices
//         ZV_handle ch = create(atm_, 0, ZVI_CH_AAL5);   // through ZV_ChannelCreate
//         ...
//     }
#ifndef CHANNEL_API_FIXTURE_H
#define CHANNEL_API_FIXTURE_H

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/system/zvi_channel_modules.h"
#include "core/zvi_channel_api.h"
#include "objects/objects_fixture.h"
#include "zdrv_channel.h"

namespace channel_test {

/* What the stand-in answers; reset by the fixture. */
struct Knobs {
    ZV_status create = ZV_OK;          /* a protocol create's failure (after its allocation) */
    bool fail_before_allocation = false;
    ZV_U32 disabled = 1;               /* the channel operation set's is_disabled answer */
    ZV_status op = ZV_OK;              /* the channel operations' and positions' answer */
    ZV_U32 preset_flags = 0x3E;        /* flags the protocol create leaves in the record (not bound) */
    ZV_handle l2_owner = 0;            /* the device of a shaping group */
    ZV_U32 depth = 0;                  /* queue depths the positions report */
};
inline Knobs &knobs()
{
    static Knobs k;
    return k;
}
inline std::vector<std::string> &calls() { return objects_test::calls(); }
inline void saw(const std::string &s) { calls().push_back(s); }
using objects_test::hex;

/* ---- the channel operation set ---------------------------------------------------- */

inline ZV_status ch_remove(ZV_handle ch, ZVI_channel_record *, ZV_U32 tx)
{
    saw("remove " + hex(ch) + " " + std::to_string(tx));
    return knobs().op;
}
inline ZV_status ch_enable(ZV_handle ch)
{
    saw("enable " + hex(ch));
    return knobs().op;
}
inline ZV_status ch_disable(ZV_handle ch)
{
    saw("disable " + hex(ch));
    return knobs().op;
}
inline ZV_status ch_modify(ZV_handle ch, ZVI_channel_record *, ZV_U32 command, void *)
{
    saw("modify " + hex(ch) + " " + hex(command));
    return knobs().op;
}
inline ZV_U32 ch_is_disabled(ZV_handle, ZVI_channel_record *, ZV_U32 *a, ZV_U32 *b)
{
    return *a == 0xFFFFFFFFu && *b == 0xFFFFFFFFu ? knobs().disabled : 0xBAD;
}
inline constexpr ZVI_channel_ops kChannelOps = {ch_remove, ch_enable, ch_disable, ch_modify, ch_is_disabled, nullptr};
inline constexpr ZVI_channel_ops kNoOps = {};

/* A protocol's channel create: allocate, mark, install the operation set. */
inline ZV_status allocate(ZV_handle *out, ZV_handle device, ZV_U32 direction, ZV_U32 type,
                          const ZVI_channel_ops *ops = &kChannelOps)
{
    if (knobs().fail_before_allocation)
        return ZV_STATUS_OF(ZV_ERR_CONFIG);
    ZVI_channel_block *block = nullptr;
    const ZV_handle h = ZVI_ChannelAllocate(device, ZVI_CH_HIER_NONE, static_cast<ZV_U16>(direction),
                                            static_cast<ZV_U16>(type), &block);
    if (ZV_ERROR_P(h))
        return h;
    ZVI_channel_record &r = block->slots[zvi::handle_index(h)].record;
    r.state |= ZVI_CH_STATE_EXISTS | (zvi::handle_index(device) << ZVI_CH_STATE_DEVICE_SHIFT) |
               (zvi::handle_subtype(device) << ZVI_CH_STATE_GROUP_SHIFT);
    r.device = device;
    r.handle = h;
    r.ops = ops;
    r.flags = knobs().preset_flags;
    *out = h;
    return knobs().create;
}

inline ZV_status device_channel_create(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle, ZV_U32 direction,
                                       ZV_U32 type, void *)
{
    saw("create " + hex(device) + " " + std::to_string(type) + " tag " + std::to_string(tag));
    /* A shaping group's channel is allocated on the group's device. */
    const ZV_handle on = zvi::handle_class(device) == ZVI_HANDLE_SHAPING_GROUP ? knobs().l2_owner : device;
    return allocate(out, on, direction, type, type == ZVI_CH_FR ? &kNoOps : &kChannelOps);
}
inline constexpr ZVI_device_ops kDeviceOps = {nullptr, nullptr, nullptr, nullptr, nullptr, device_channel_create,
                                              nullptr};

/* ---- the positions ----------------------------------------------------------------------- */

inline ZV_status trans_create(ZV_handle *out, ZV_U32, ZV_handle device, ZV_handle, ZV_U32 direction, ZV_U32 type,
                              void *)
{
    saw("trans create " + std::to_string(type));
    return allocate(out, device, direction, type);
}
inline ZV_status iw_create(ZV_handle *out, ZV_U32, ZV_handle device, ZV_handle, ZV_U32 direction, ZV_U32 type, void *)
{
    saw("iw create");
    return allocate(out, device, direction, type);
}
inline ZV_status named(const std::string &what, ZV_handle h)
{
    saw(what + " " + hex(h));
    return knobs().op;
}
inline ZV_status trans_delete(ZV_handle h, ZVI_channel_record *, ZV_U32) { return named("trans delete", h); }
inline ZV_status trans_enable(ZV_handle h) { return named("trans enable", h); }
inline ZV_status iw_log_enable(ZV_handle h) { return named("iw log enable", h); }
inline ZV_status trans_modify(ZVI_channel_record *r, ZV_U32, ZV_U32, ZV_U32, void *)
{
    return named("trans modify", r->handle);
}
inline ZV_status hdlc_delete(ZVI_channel_record *r, ZV_U32, ZV_U32, ZV_U32) { return named("hdlc delete", r->handle); }
inline ZV_status wred_free(ZV_U32, ZV_U32 reference) { return named("wred free", reference); }
inline ZV_status pq_decrement(ZV_U32 reference) { return named("pq decrement", reference); }
inline ZV_status brute_force(ZV_handle h, ZVI_channel_record *) { return named("brute force", h); }
inline ZV_status atm_move(ZV_handle d, ZV_handle h, ZVI_channel_record *) { return named("atm move " + hex(d), h); }
inline ZV_status atm_stats(ZV_handle h, void *) { return named("atm statistics", h); }
inline ZV_status atm_reset(ZV_handle h, ZV_U32) { return named("atm reset", h); }
inline ZV_status fr_stats(ZV_handle h, void *) { return named("fr statistics", h); }
inline ZV_status qat_counter(ZV_U32, ZV_handle h, ZV_U32 *depth)
{
    *depth = knobs().depth;
    return named("qat counter", h);
}
inline ZV_status l2_owner(ZV_handle, ZV_handle *device)
{
    *device = knobs().l2_owner;
    return ZV_OK;
}
inline ZV_U32 ima_subtype(ZV_U32) { return 7; }
inline ZV_U32 bonding_kind(ZV_U32) { return 2; }
inline ZV_handle mfr_handle(ZV_U32 chip, ZV_U32 index) { return zvi::handle_make(ZVI_HANDLE_MFR, 1, chip, index); }
inline ZV_handle mch_handle(ZV_U32 chip, ZV_U32 index, ZV_U32 kind)
{
    return zvi::handle_make(ZVI_HANDLE_DEVICE_2, 10 + kind, chip, index);
}

inline ZVI_module_ops protocols()
{
    ZVI_module_ops m{};
    m.name = "protocols stand-in";
    auto &c = m.channels;
    c.trans_create = trans_create;
    c.trans_delete = trans_delete;
    c.trans_enable = trans_enable;
    c.trans_modify = trans_modify;
    c.iw_channel_create = iw_create;
    c.iw_log_channel_create = [](ZV_handle *out, ZV_U32, ZV_handle device, ZV_handle) {
        saw("iw log create");
        return allocate(out, device, 0, ZVI_CH_IW_LOG);
    };
    c.iw_log_channel_enable = iw_log_enable;
    c.hdlc_channel_delete = hdlc_delete;
    c.iw_wred_entry_free = wred_free;
    c.iw_pq_counter_decrement = pq_decrement;
    c.atm_brute_force_disable = brute_force;
    c.atm_channel_move = atm_move;
    c.atm_channel_statistics = atm_stats;
    c.atm_channel_statistics_reset = atm_reset;
    c.fr_channel_statistics = fr_stats;
    c.iw_qat_counter_get = qat_counter;
    c.fmu_l2_group_device = l2_owner;
    c.ima_device_subtype = ima_subtype;
    c.bonding_group_kind = bonding_kind;
    c.mfr_device_handle = mfr_handle;
    c.mch_device_handle = mch_handle;
    return m;
}

} // namespace channel_test

class ChannelApiTest : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        channel_test::knobs() = {};
        protocols_ = channel_test::protocols();
        protocols_guard_.emplace(ZVI_MODULE_TRANS, &protocols_);
        bridging_guard_.emplace(ZVI_MODULE_BRIDGING, nullptr); /* the stand-ins serve the log channel */
        /* and the PQ count, WRED entry and QAT counter of a channel and the
           host channel create, in the interworking row's place */
        if (const ZVI_module_ops *iw = ZVI_Module(ZVI_MODULE_IW)) {
            iw_ = *iw;
            iw_.channels.iw_pq_counter_decrement = nullptr;
            iw_.channels.iw_channel_create = nullptr;
            iw_.channels.iw_wred_entry_free = nullptr;
            iw_.channels.iw_qat_counter_get = nullptr;
            iw_guard_.emplace(ZVI_MODULE_IW, &iw_);
        }
    }
    void TearDown() override
    {
        iw_guard_.reset();
        bridging_guard_.reset();
        protocols_guard_.reset();
        if (state() != ZVI_STATE_NONE)
            for (ZV_U32 k : placed_)
                entry(k) = ZVI_registry_resource_entry{};
        ObjectsTest::TearDown();
    }

    /* Limits for ATM channels (group 0), TDI packet channels (group 9) and the
       host device's group 17, the commit, then the devices. */
    bool bring_up()
    {
        if (!up())
            return false;
        limits()[0].word[ZVI_LIMIT_ATM_TX] = 4;
        limits()[0].word[ZVI_LIMIT_ATM_RX] = 4;
        limits()[4].word[ZVI_LIMIT_PKT_TX] = 2;
        limits()[4].word[ZVI_LIMIT_PKT_RX] = 2;
        limits()[38].word[ZVI_LIMIT_PKT_TX] = 2;
        limits()[38].word[ZVI_LIMIT_PKT_RX] = 2;
        if (!commit())
            return false;
        atm_ = place_device(ZVI_HANDLE_DEVICE, 0, 107, ZVI_DEV_ATM);
        host_ = place_device(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_HOST, 1436, ZVI_DEV_HDLC);
        enet_ = place_device(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ENET, 1307, ZVI_DEV_ENET);
        return true;
    }

    ZV_handle place_device(ZV_U32 cls, ZV_U32 subtype, ZV_U32 k, ZV_U32 type)
    {
        ZVI_device_record &r = devices_.emplace_back();
        r.type = static_cast<ZV_U16>(type);
        r.flow_mode = 1;
        r.ops = &channel_test::kDeviceOps;
        entry(k).object = &r;
        entry(k).state = ZVI_DEVICE_STATE_NEW;
        placed_.push_back(k);
        return zvi::handle_make(cls, subtype, 0, k);
    }
    ZVI_device_record &device_record(ZV_handle device) { return *record(zvi::handle_index(device)); }

    ZV_handle create(ZV_handle device, ZV_U16 direction, ZV_U16 type)
    {
        return ZV_ChannelCreate(42, device, kQnode, direction, type, &config_);
    }
    ZVI_channel_record &record_of(ZV_handle channel)
    {
        ZVI_channel_block &b = zvi::handle_class(channel) == ZVI_HANDLE_RX_CHANNEL ? rx() : tx();
        return b.slots[zvi::handle_index(channel)].record;
    }

    static constexpr ZV_handle kQnode = 0x14200001u; /* class 5, kind 2, index 1 */

    ZVI_module_ops protocols_{};
    std::optional<zvi::ModuleOverride> protocols_guard_;
    std::optional<zvi::ModuleOverride> bridging_guard_;
    ZVI_module_ops iw_{};
    std::optional<zvi::ModuleOverride> iw_guard_;
    std::deque<ZVI_device_record> devices_;
    std::vector<ZV_U32> placed_;
    ZV_handle atm_ = 0, host_ = 0, enet_ = 0;
    ZV_U32 config_[4] = {};
};

#endif
