// A committed chip (the serial fixture's: TDM group 9 with its HDLC and
// Frame Relay tables, DLCI hash on, queue nodes) with TDM port 4 and a real
// transparent multichannel device on it, made before the system commit so
// that the transparent commit runs the multichannel commit: a 32-slot line
// of eight TMR entries of four slots, 2 transmit and 2 receive channel
// entries in each of multiframes 0 and 1 (so a TSAT pool for either frame
// bit: indexes 0-1 and 2-3, whose channel indexes stay within the serial
// fixture's four PHYs of group 9; and the parent carries CAS), HDLC and
// Frame Relay devices with direct DLCI tables of 16 DLCIs per channel. What the tests compare is read
// back from the parent's own record (view(), pools, TMR information nodes).
//
//     class MyTest : public MchTest {};
//     TEST_F(MyTest, X) {
//         ZV_device_mc_hdlc c = hdlc({1, 2});
//         ZV_handle d = ZV_DeviceCreate(parent_handle(), 0, ZVI_DEV_MC_HDLC, &c);
//     }
#ifndef MCH_FIXTURE_H
#define MCH_FIXTURE_H

#include <initializer_list>
#include <vector>

#include "core/system/zvi_mch_trans.h"
#include "core/zvi_device.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "layer_2/packet/mch/zvi_mc.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_mch.h"
#include "packet_serial/serial_fixture.h"
#include "zdrv_device.h"
#include "zdrv_mch.h"
#include "zdrv_port.h"
#include "zdrv_tdm.h"
#include "zdrv_trans.h"
#include "zsim_mch.h"
#include "zsim_tdi.h"

class MchTest : public SerialTest {
public:
    static constexpr ZV_U32 kPort = 4, kShare = 2, kDlcis = 16;
    static constexpr ZV_U32 kParentEntry = ZVI_DEVICE_TDI_TRANS + kPort;

protected:
    /* The transparent tables and channel entries live on virtual buses 6 and 7. */
    ZV_context default_context() override
    {
        ZV_context ctx = SerialTest::default_context();
        ctx.bus_bank[6] = ZV_bus_bank{2, 0};
        ctx.bus_bank[7] = ZV_bus_bank{2, 0};
        return ctx;
    }

    bool prepare() override
    {
        if (!SerialTest::prepare())
            return false;
        ZV_port_tdm c{};
        slots_ = {{8, 4}, {0, 0}};
        c.slotgroups = slots_.data();
        c.pkt_limits.max_tx_channels = c.pkt_limits.max_rx_channels = 16;
        for (ZV_U32 m = 0; m < 2; m++)
            c.trans_limits.tx[m] = c.trans_limits.rx[m] = kShare;
        if (ZV_PortCreate(0, kPort, &c) != 0x0C200000u + kPort)
            return false;
        ext_ = ZV_device_tdm_trans_mch{};
        ext_.bus = 1, ext_.opmode = 2, ext_.protocol = 2, ext_.n_flags = 2, ext_.max_sdu = 1536;
        ext_.dlci_count = kDlcis, ext_.dlci_lookup = 0;
        ranges_ = {{0, 31}};
        ZV_device_tdm_trans t{};
        t.n_ranges = 1;
        t.ranges = ranges_.data();
        t.mode = ZVI_MCH_PARENT_32_SLOTS;
        t.extension = &ext_;
        return ZV_DeviceCreate(0x0C200000u + kPort, 0, ZVI_DEV_TRANS, &t) == parent_handle();
    }

    static ZV_handle parent_handle() { return zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_TDI_TRANS, 0, kParentEntry); }
    ZVI_tdi_trans_device &parent() { return *ZVI_RegistryDeviceTransGet(0, kParentEntry); }
    /* The parent as its multichannel devices read it. */
    ZVI_mch_parent view()
    {
        ZVI_mch_parent v{};
        EXPECT_EQ(ZV_OK, ZVI_TransMchParent(0, kParentEntry, &v));
        return v;
    }
    ZVI_mch_global &global() { return *zvi::find<zvi::slot::MchGlobal>(0); }
    ZVI_port_group &tdm_group() { return zvi::find<zvi::slot::PortGroup>(0)[9]; }
    ZVI_tdi_port_record &port() { return *ZVI_TdiPortRecord(0, kPort); }

    /* The parent's TSAT pools: the first index of a frame bit's pool, the
       indexes taken (bit t for index t), and every index taken or free. */
    ZV_U32 first_tsat(ZV_U8 frame_bit) { return parent().res.tx_pool[frame_bit].first; }
    ZV_U64 taken()
    {
        ZV_U64 t = 0;
        for (const ZVI_trans_tsat_pool &p : {parent().res.tx_pool[0], parent().res.tx_pool[1]})
            for (ZV_U32 i = 0; i < p.count; i++)
                if (p.words[i] & 0xFF)
                    t |= ZV_U64{1} << (p.first + i);
        return t;
    }
    void fill_pools(bool full)
    {
        for (ZVI_trans_tsat_pool &p : {std::ref(parent().res.tx_pool[0]), std::ref(parent().res.tx_pool[1])})
            for (ZV_U32 i = 0; i < p.count; i++)
                p.words[i] = full ? 1 : 0;
    }
    /* The parent's TMR information nodes: the k-th of the list, and how many. */
    ZVI_tmr_info &node(ZV_U32 k)
    {
        ZVI_tmr_info *n = parent().tmr;
        while (k-- && n)
            n = n->next;
        EXPECT_NE(nullptr, n);
        return *n;
    }
    ZV_U32 nodes()
    {
        ZV_U32 n = 0;
        for (const ZVI_tmr_info *t = parent().tmr; t; t = t->next)
            n++;
        return n;
    }

    /* What the transparent commit hands the multichannel commit: its RGPT,
       TGPT and statistics tables. */
    ZVI_mch_commit_record handed()
    {
        const ZVI_trans_global &t = *ZVI_TransGlobal(0);
        return {{t.rgpt_bus, t.tgpt_bus}, t.rgpt_bus, t.tgpt_bus, t.stats_bus};
    }
    /* The multichannel commit once more as the transparent commit runs it, on
       the global record as the test left it; the tables and areas of the
       system commit's run are forgotten first so that only this run's show. */
    ZV_status mch_commit(ZV_U32 modes = 0)
    {
        ZVI_mch_global &g = global();
        g.modes = modes;
        for (ZV_U32 &t : g.tables)
            t = 0;
        g.rx_area = g.tx_area = 0;
        g.rx_area_bus = g.tx_area_bus = 0;
        return ZVI_TransMchCommit(0);
    }

    ZV_device_mc_hdlc hdlc(std::initializer_list<ZV_U32> slots, ZV_U8 frame_bit = 0)
    {
        lists_.emplace_back(slots);
        ZV_device_mc_hdlc c{};
        c.n_slots = static_cast<ZV_U32>(lists_.back().size());
        c.slots = lists_.back().data();
        c.frame_bit = frame_bit;
        c.rx_value[0] = 0x100;
        return c;
    }
    ZV_device_mc_fr fr(std::initializer_list<ZV_U32> slots, ZV_U8 lookup = ZVI_FR_LOOKUP_DIRECT)
    {
        lists_.emplace_back(slots);
        ZV_device_mc_fr c{};
        c.n_slots = static_cast<ZV_U32>(lists_.back().size());
        c.slots = lists_.back().data();
        c.lookup_mode = lookup;
        c.n_dlci = 8;
        c.first_dlci = 16;
        c.rx_max_sdu = 1600;
        c.rx_queue = fr_host_;
        return c;
    }
    /* Slots first, first + 1, ..., n of them. */
    static std::vector<ZV_U32> run(ZV_U32 first, ZV_U32 n)
    {
        std::vector<ZV_U32> v(n);
        for (ZV_U32 k = 0; k < n; k++)
            v[k] = first + k;
        return v;
    }

    /* The parent's TSAT words of index t: transmit word 4 / receive word 8, and any word. */
    ZV_U32 tsat_word(bool tx, ZV_U32 t, ZV_U32 offset)
    {
        const ZVI_mch_parent v = view();
        return zvl_be_load32(v.host_offset + (tx ? v.tx_tsat : v.rx_tsat) + ZVI_MCH_TSAT_BYTES * t + offset);
    }
    void set_tsat_word(bool tx, ZV_U32 t, ZV_U32 offset, ZV_U32 value)
    {
        const ZVI_mch_parent v = view();
        zvl_be_store32(v.host_offset + (tx ? v.tx_tsat : v.rx_tsat) + ZVI_MCH_TSAT_BYTES * t + offset, value);
    }
    ZVI_mch_device *device(ZV_handle h)
    {
        auto c = zvi::ChipContext::of(0);
        auto *head = static_cast<ZVI_device_record *>(c.entry(zvi::handle_index(h)).object);
        return head ? zvi::device_record<ZVI_mch_device>(head) : nullptr;
    }

private:
    ZV_device_tdm_trans_mch ext_{};
    std::vector<ZV_tdm_slot_range> ranges_;
    std::vector<ZV_tdm_slotgroup> slots_;
    std::vector<std::vector<ZV_U32>> lists_;
};

#endif
