// EFM bonding over UPI links on the simulated chip: UPI port 0 in POS mode
// (slow mode) with HDLC devices on its first PHYs, the module started with
// ZV_ModuleInit and the system committed, all through the real module table.
// The simulated firmware finds port 0's TCPT entries through the port's
// thread-arbiter page and confirms a link's transmit disable kFirmwareStopUs
// of virtual time after the request (firmware_runs() lets that time pass).
//
//     class MyTest : public EfmTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(efm_up(4));                      // 4 devices, receive nodes, module, commit
//         ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
//         ZV_handle l = ZV_EfmBondingLinkAdd(g, device(0), &link_);
//     }
#ifndef EFM_FIXTURE_H
#define EFM_FIXTURE_H

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_records.h"
#include "upi_devices/upi_pkt_fixture.h"
#include "zdrv_efm_bonding.h"
#include "zdrv_system.h"
#include "zsim_psu.h"
#include "zvl_access.h"

class EfmTest : public UpiPktTest {
protected:
    /* The configuration the tests start from: 4 groups, 40 links, sequence
       tables of 64, no background thread, no time-out. */
    static ZV_module_efm_bonding module_config()
    {
        ZV_module_efm_bonding m{};
        for (ZV_U16 &l : m.pkt_limits)
            l = 8;
        m.max_groups = 4;
        m.max_links = 40;
        m.seq_table_size = 64;
        m.max_tx_sdu = 1536;
        return m;
    }

    /* Port 0 with `devices` HDLC devices, the module, the commit. */
    bool efm_up(ZV_U32 devices, ZV_module_efm_bonding m = module_config())
    {
        if (!efm_port())
            return false;
        for (ZV_U32 k = 0; k < devices; k++)
            if (ZV_DeviceCreate(handle(0), k, ZVI_DEV_HDLC, &pos_) != device(k))
                return false;
        /* The HSPI's receive node: the resource allocation fills its FIFO,
           14, from which the commit takes the groups' receive queues. */
        if (hspi_buffers_) {
            ZV_pool_buffer_data hspi_buffers{hspi_buffers_, 64, 1024, 0, kPoolBus, 0};
            hspi_pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &hspi_buffers);
            ZV_qnode_iwq hq{kNodeFlag, hspi_buffers_, hspi_pool_};
            hspi_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW | ZV_QNODE_OPTION_HSPI_FBP, &hq);
            if (ZV_ERROR_P(hspi_pool_) || ZV_ERROR_P(hspi_qnode_)) {
                last_ = ZV_ERROR_P(hspi_pool_) ? hspi_pool_ : hspi_qnode_;
                return false;
            }
        }
        ZV_pool_buffer_data buffers{32, kDataOffset, 1024, 0, kPoolBus, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &buffers);
        ZV_qnode_iwq iq{kNodeFlag, 32, pool_};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        if (ZV_ERROR_P(pool_) || ZV_ERROR_P(qnode_)) {
            last_ = ZV_ERROR_P(pool_) ? pool_ : qnode_;
            return false;
        }
        if (!before_commit())
            return false;
        cfg_ = m;
        if (ZV_status s = ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &cfg_); s != ZV_OK) {
            last_ = s;
            return false;
        }
        if (!commit())
            return false;
        chip.block<zsim::Psu>().efm_link_stop().answer_after(kFirmwareStopUs);
        return true;
    }

    /* pos_port() on a system with room for the HSPI receive node and its
       pool besides the tests' own. */
    bool efm_port()
    {
        ZV_context ctx = default_context();
        ctx.bus_bank[38] = ZV_bus_bank{0, 0};
        ctx.max_pools += 2;
        ctx.max_qnodes += 1;
        if (!sys_init(ctx))
            return false;
        ZV_port_upi c = config(1, kMulti, kMulti);
        return ZV_PortCreate(0, 0, &c) == handle(0);
    }

    /* What a test adds to the system before the module starts (pools, queue nodes). */
    virtual bool before_commit() { return true; }

    static ZV_handle device(ZV_U32 k) { return device_handle(0, k); }
    static ZV_handle group_handle(ZV_U32 n) { return 0x80E00000u | (11629 + n); }
    static ZV_handle link_handle(ZV_U32 n) { return 0x84100000u | n; }
    ZVI_efm_module *module() const { return ZVI_EfmModule(0); }

    /* Host views of the chip tables. */
    uintptr_t rbnt(ZV_U32 n) const { return module()->rbnt.host + 64u * n; }
    ZV_U32 link_set(ZV_U32 n) const { return zvi::efm::rbnt::LinkSet::load(rbnt(n)); }
    bool many_links(ZV_U32 n) const { return zvi::efm::rbnt::Word56::many_links.load(rbnt(n)) != 0; }
    uintptr_t tcpt(ZV_U32 k) const { return ZVI_EfmBondingTcptEntry(0, device(k)); }
    uintptr_t rcpt(ZV_U32 k) const { return ZVI_EfmBondingRcptEntry(0, device(k)); }
    /* Virtual time for the firmware to stop the links whose disable it was asked. */
    static constexpr unsigned kFirmwareStopUs = 1000;
    void firmware_runs()
    {
        chip.advance_us(1); /* the firmware sees the request */
        chip.advance_us(kFirmwareStopUs);
    }
    /* The firmware's report that a group's receive side stopped. */
    void firmware_stops_rx(ZV_U32 n) const { zvi::efm::rbnt::Word12::stopped.update(rbnt(n), 1); }

    /* The interworking queue node whose buffers take a group's received
       frames: its pool on bus 3 with data offset 0x48, mode flag 2. */
    static constexpr ZV_U8 kPoolBus = 3, kNodeFlag = 2;
    static constexpr ZV_U16 kDataOffset = 0x48;
    ZV_handle pool_ = 0, qnode_ = 0, hspi_pool_ = 0, hspi_qnode_ = 0;
    /* the buffers of the HSPI receive node's pool; 0: no such node */
    ZV_U32 hspi_buffers_ = 16;

    ZV_module_efm_bonding cfg_{};
    ZV_efm_bonding_group group_{};
    ZV_efm_bonding_link link_{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
};

#endif
