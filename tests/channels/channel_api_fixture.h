// The generic channel API on a committed simulated chip, with stand-in
// families for the channel kinds not built yet: devices placed in their
// entries whose family's channel create takes a record through
// ZVI_ChannelAllocate and marks it as a protocol module does (state, device,
// handle), channel families of the ATM (AAL5, AAL2 CPS), layer-2 code and
// transparent types with recording verbs (listed after their modules' own
// families in the ATM, switching and transparent rows), and the transparent
// row filling the channel positions with recording workers. HDLC, Frame
// Relay, Ethernet, interworking host and log channels are their modules'
// own families. calls() lists what the stand-ins were asked, in order.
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

#include "core/system/zvi_services.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_family.h"
#include "layer_2/packet/mch/zvi_mc.h"
#include "objects/objects_fixture.h"
#include "support/planted_device.h"
#include "zdrv_channel.h"

namespace channel_test {

/* What the stand-ins answer; reset by the fixture. */
struct Knobs {
    ZV_status create = ZV_OK;          /* a protocol create's failure (after its allocation) */
    bool fail_before_allocation = false;
    ZV_U32 disabled = 1;               /* the channel families' is_disabled answer */
    ZV_status op = ZV_OK;              /* the channel verbs' and positions' answer */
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

/* ---- recording channel verbs -------------------------------------------------------------- */

inline ZV_status named(const std::string &what, ZV_handle h)
{
    saw(what + " " + hex(h));
    return knobs().op;
}
inline ZV_status ch_remove(const ZVI_channel_ref *c)
{
    saw("remove " + hex(c->handle) + " " + std::to_string(c->tx));
    return knobs().op;
}
inline ZV_status ch_enable(const ZVI_channel_ref *c) { return named("enable", c->handle); }
inline ZV_status ch_disable(const ZVI_channel_ref *c) { return named("disable", c->handle); }
inline ZV_status ch_modify(const ZVI_channel_ref *c, ZV_U32 command, void *)
{
    saw("modify " + hex(c->handle) + " " + hex(command));
    return knobs().op;
}
inline ZV_U32 ch_is_disabled(const ZVI_channel_ref *, ZV_U32 *a, ZV_U32 *b)
{
    return *a == 0xFFFFFFFFu && *b == 0xFFFFFFFFu ? knobs().disabled : 0xBAD;
}
inline ZV_status atm_move(const ZVI_channel_ref *c, ZV_handle d) { return named("atm move " + hex(d), c->handle); }
inline ZV_status atm_stats(const ZVI_channel_ref *c, void *) { return named("atm statistics", c->handle); }
inline ZV_status atm_reset(const ZVI_channel_ref *c, ZV_U32) { return named("atm reset", c->handle); }
inline ZV_status cps_stats(const ZVI_channel_ref *c, void *) { return named("cps statistics", c->handle); }
inline ZV_status trans_delete(const ZVI_channel_ref *c) { return named("trans delete", c->handle); }
inline ZV_status trans_enable(const ZVI_channel_ref *c) { return named("trans enable", c->handle); }
inline ZV_status trans_modify(const ZVI_channel_ref *c, ZV_U32, void *) { return named("trans modify", c->handle); }

/* A protocol's channel create: allocate and mark the record. */
inline ZV_status allocate(ZV_handle *out, ZV_handle device, ZV_U32 direction, ZV_U32 type)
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
    return allocate(out, on, direction, type);
}

inline ZV_status trans_create(ZV_handle *out, ZV_U32, ZV_handle device, ZV_handle, ZV_U32 direction, ZV_U32 type,
                              void *)
{
    saw("trans create " + std::to_string(type));
    return allocate(out, device, direction, type);
}

/* ---- the stand-in families ------------------------------------------------------------------ */

/* The devices the fixture places: their family creates every channel made on them. */
inline ZVI_device_family device_family()
{
    ZVI_device_family f{};
    f.name = "protocol device stand-in";
    f.channel_create = device_channel_create;
    return f;
}
/* A channel family with the recording verbs of every protocol. */
inline ZVI_channel_family recording(const char *name, uint64_t types)
{
    ZVI_channel_family f{};
    f.name = name;
    f.types = types;
    f.enable = ch_enable;
    f.disable = ch_disable;
    f.modify = ch_modify;
    f.remove = ch_remove;
    f.is_disabled = ch_is_disabled;
    return f;
}
inline ZVI_channel_family atm_family()
{
    ZVI_channel_family f = recording("ATM stand-in", ZVI_TYPE_BIT(ZVI_CH_AAL5));
    f.move = atm_move;
    f.statistics = atm_stats;
    f.statistics_reset = atm_reset;
    return f;
}
/* AAL2 CPS channels: statistics only, no operations. */
inline ZVI_channel_family cps_family()
{
    ZVI_channel_family f{};
    f.name = "AAL2 CPS stand-in";
    f.types = ZVI_TYPE_BIT(ZVI_CH_AAL2_CPS);
    f.statistics = cps_stats;
    return f;
}
inline ZVI_channel_family trans_family()
{
    ZVI_channel_family f{};
    f.name = "transparent stand-in";
    f.types = ZVI_TYPE_BIT(ZVI_CH_TRANS) | ZVI_TYPE_BIT(ZVI_CH_ITDM) | ZVI_TYPE_BIT(ZVI_CH_TDM_SWITCH) |
              ZVI_TYPE_BIT(ZVI_CH_PWE3_TRANS);
    f.flags = ZVI_CHANNEL_FAMILY_ANY_DEVICE;
    f.create = trans_create;
    f.enable = trans_enable;
    f.modify = trans_modify;
    f.remove = trans_delete;
    return f;
}

/* ---- the positions ----------------------------------------------------------------------- */

inline ZV_status wred_free(ZV_U32, ZV_U32 reference) { return named("wred free", reference); }
inline ZV_status pq_decrement(ZV_U32 reference) { return named("pq decrement", reference); }
inline ZV_status brute_force(ZV_handle h, ZVI_channel_record *) { return named("brute force", h); }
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
/* The transparent row (not built): the stand-in transparent family and the
   channel positions of the modules not built or set aside. */
inline ZVI_module_ops protocols(const ZVI_channel_family *const *channels)
{
    ZVI_module_ops m{};
    m.name = "protocols stand-in";
    m.families.channels = channels;
    auto &c = m.channel_services;
    c.iw_wred_entry_free = wred_free;
    c.iw_pq_counter_decrement = pq_decrement;
    c.atm_brute_force_disable = brute_force;
    c.iw_qat_counter_get = qat_counter;
    c.fmu_l2_group_device = l2_owner;
    c.ima_device_subtype = ima_subtype;
    c.bonding_group_kind = bonding_kind;
    return m;
}

} // namespace channel_test

class ChannelApiTest : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        channel_test::knobs() = {};
        protocols_ = channel_test::protocols(trans_list_);
        protocols_guard_.emplace(ZVI_MODULE_TRANS, &protocols_);
        /* The generic layer's own work is what these tests watch: a recording
           AAL5 family stands ahead of the ATM row's real one. */
        atm_added_.emplace(ZVI_MODULE_ATM, std::initializer_list<const ZVI_device_family *>{},
                           std::initializer_list<const ZVI_channel_family *>{&atm_family_, &cps_family_},
                           objects_test::AddedFamilies::Place::ahead);
        /* and the stand-in row's forced disable in the ATM row's place */
        if (const ZVI_module_ops *atm = ZVI_Module(ZVI_MODULE_ATM)) {
            atm_row_ = *atm;
            atm_row_.channel_services.atm_brute_force_disable = nullptr;
            atm_guard_.emplace(ZVI_MODULE_ATM, &atm_row_);
        }
        switching_added_.emplace(ZVI_MODULE_SWITCHING, std::initializer_list<const ZVI_device_family *>{},
                                 std::initializer_list<const ZVI_channel_family *>{&l2_code_family_});
        /* The PQ count, WRED entry and QAT counter of a channel are the
           stand-in row's, in the interworking row's place. */
        if (const ZVI_module_ops *iw = ZVI_Module(ZVI_MODULE_IW)) {
            iw_ = *iw;
            iw_.channel_services.iw_pq_counter_decrement = nullptr;
            iw_.channel_services.iw_wred_entry_free = nullptr;
            iw_.channel_services.iw_qat_counter_get = nullptr;
            iw_guard_.emplace(ZVI_MODULE_IW, &iw_);
        }
    }
    void TearDown() override
    {
        iw_guard_.reset();
        switching_added_.reset();
        atm_guard_.reset();
        atm_added_.reset();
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

    /* A device record placed in entry k with the fixture's device family (an
       Ethernet device with the Ethernet family, as its create leaves it). */
    ZV_handle place_device(ZV_U32 cls, ZV_U32 subtype, ZV_U32 k, ZV_U32 type)
    {
        ZVI_device_record &r = devices_.emplace_back().head;
        r.type = static_cast<ZV_U16>(type);
        r.flow_mode = 1;
        r.family = type == ZVI_DEV_ENET                                   ? &ZVI_EnetDeviceFamily
                   : type == ZVI_DEV_MC_HDLC || type == ZVI_DEV_MC_FR ? &ZVI_MchDeviceFamily
                                                                      : &device_family_;
        r.handle = zvi::handle_make(cls, subtype, 0, k);
        entry(k).object = &r;
        entry(k).state = ZVI_DEVICE_STATE_NEW;
        placed_.push_back(k);
        return r.handle;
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

    ZVI_device_family device_family_ = channel_test::device_family();
    ZVI_channel_family atm_family_ = channel_test::atm_family();
    ZVI_channel_family cps_family_ = channel_test::cps_family();
    ZVI_channel_family l2_code_family_ = channel_test::recording("layer-2 code stand-in", ZVI_TYPE_BIT(ZVI_CH_L2_CODE));
    ZVI_channel_family trans_family_ = channel_test::trans_family();
    const ZVI_channel_family *trans_list_[2] = {&trans_family_, nullptr};
    ZVI_module_ops protocols_{};
    std::optional<zvi::ModuleOverride> protocols_guard_;
    std::optional<objects_test::AddedFamilies> atm_added_, switching_added_;
    ZVI_module_ops atm_row_{};
    std::optional<zvi::ModuleOverride> atm_guard_;
    ZVI_module_ops iw_{};
    std::optional<zvi::ModuleOverride> iw_guard_;
    std::deque<zdrv_test::PlantedDevice> devices_;
    std::vector<ZV_U32> placed_;
    ZV_handle atm_ = 0, host_ = 0, enet_ = 0;
    ZV_U32 config_[4] = {};
};

#endif
