// Fixtures of the CFU tests.
//
// CfuRegTest: the simulated chip with its register window mapped; the two
// halves of the CFU block at tx() and rx(); errors raised through debug slot 0
// are collected.
//
// CfuTest: a chip as system init leaves it for the CFU: a registry of one chip
// with its register window, its capability record (receive buffer capability
// 4,096 on the default revision) and a hardware-device record whose
// internal-RAM partition gives one extra transmit and one extra receive unit
// (transmit 4,096 buffers, receive 4,096 + 2,048 = 6,144). The CFU record is created
// in SetUp. Agent-arbiter entries are built by hand (aa_entry()).
#ifndef CFU_FIXTURE_H
#define CFU_FIXTURE_H

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "support/error_capture.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "zsim_cfu.h"
#include "zsim_fixture.h"
#include "zv_errors.h"
#include "zvl_platform.h"

constexpr ZV_status status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class CfuRegTest : public SimTest {
protected:
    static constexpr const char *kRegSource = "../../sources/hardware/zelvane3/zvi_hw_cfu_reg";
    static constexpr const char *kCoreSource = "../../sources/hardware/zelvane3/zvi_hw_cfu";

    void SetUp() override
    {
        SimTest::SetUp();
        zvi_debug_registry = {};
        errors_.emplace();
        window_ = ZVL_RegBaseGet(0);
        ASSERT_NE(0u, window_);
    }

    void TearDown() override
    {
        errors_.reset();
        zvi_debug_registry = {};
        SimTest::TearDown();
    }

    /* The errors raised through debug slot 0, in order. */
    zdrv_test::ErrorCapture &raised() { return *errors_; }

    uintptr_t tx() const { return window_ + zsim::Cfu::kBase; }
    uintptr_t rx() const { return window_ + zsim::Cfu::kBase + zsim::Cfu::kRxHalf; }
    zsim::Cfu &cfu_model() { return chip.block<zsim::Cfu>(); }

    /* Register writes to one block offset of the CFU. */
    std::vector<zsim::Access> writes_to(ZV_U32 block_offset) const
    {
        return chip.writes_to(zsim::REGISTERS, zsim::Cfu::kBase + block_offset);
    }
    std::vector<zsim::Access> cfu_writes() const
    {
        std::vector<zsim::Access> r;
        for (const zsim::Access &a : chip.writes())
            if (a.bus == zsim::REGISTERS && a.offset - zsim::Cfu::kBase < zsim::Cfu::kSize)
                r.push_back(a);
        return r;
    }

    uintptr_t window_ = 0;

private:
    std::optional<zdrv_test::ErrorCapture> errors_;
};

class CfuTest : public CfuRegTest {
protected:
    static constexpr ZV_U32 kTxBuffers = 4096;        /* (1 + 1) x 2048 */
    static constexpr ZV_U32 kRxBuffers = 4096 + 2048; /* capability 36 + 1 x 2048 */

    void SetUp() override
    {
        CfuRegTest::SetUp();
        ZVI_RegistryClear();
        tables_ = static_cast<ZVI_resource_table *>(std::calloc(1, sizeof(ZVI_resource_table)));
        ZVI_RegistryResourcesSet(tables_);
        ZVI_RegistryNZelvanesSet(1);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
        ASSERT_EQ(ZV_OK, ZVI_RegistryRegisterBaseInstall(0, window_));
        ASSERT_EQ(ZV_OK, ZVI_CapabilityCreate(0));
        ASSERT_EQ(ZV_OK, ZVI_CapabilityPlatform(0));
        ASSERT_EQ(ZV_OK, ZVI_CapabilityHwDevice(0));
        ram_.cfu_tx = 1;
        ram_.cfu_rx = 1;
        device_.internal_ram = &ram_;
        ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::HwDevice>(ZVI_SITE, 0, &device_));
        ASSERT_EQ(ZV_OK, ZVI_CfuInitialize(0, &cfu_));
        ASSERT_EQ(ZV_OK, ZVI_CfuConfig(cfu_));
        chip.clear_writes();
        raised().clear();
    }

    void TearDown() override
    {
        ZVI_CfuRelease(cfu_);
        zvi::install<zvi::slot::HwDevice>(ZVI_SITE, 0, nullptr);
        ZVI_CapabilityRelease(0);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
        ZVI_RegistryClear();
        std::free(tables_);
        CfuRegTest::TearDown();
    }

    ZVI_cfu_rx &rxh() { return *cfu_->rx; }
    ZVI_cfu_tx &txh() { return *cfu_->tx; }

    /* An agent-arbiter entry with one block of `size` agents from `start`. */
    ZVI_aa_entry *aa_entry(ZV_U8 index, ZV_U8 start, ZV_U8 size, ZV_U32 intsw = 0,
                           ZV_U8 state = ZVI_AA_ENTRY_CREATED | ZVI_AA_ENTRY_ALLOCATED | ZVI_AA_ENTRY_CONFIGURED)
    {
        blocks_.push_back(ZVI_aa_agent_block{0, static_cast<ZV_U8>(start / 16), start, size, nullptr});
        entries_.push_back(ZVI_aa_entry{});
        ZVI_aa_entry &e = entries_.back();
        e.state = state;
        e.index = index;
        e.block = &blocks_.back();
        e.blocks_count = 1;
        e.intsw = intsw;
        if (intsw) {
            records_.push_back(ZVI_cfu_intsw_agent{});
            e.intsw_record = &records_.back();
        }
        return &e;
    }

    ZVI_cfu_rx_entry *rx_entry(ZV_U8 serial, ZV_U16 phy, ZV_U32 du_size = 0)
    {
        ZVI_cfu_rx_entry *e = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_CfuRxEntryCreate(cfu_, serial, phy, &e));
        ZVI_cfu_rx_entry_config c{};
        c.du_size = du_size;
        EXPECT_EQ(ZV_OK, ZVI_CfuRxEntryConfig(cfu_, e, &c));
        return e;
    }

    ZVI_cfu_tx_entry *tx_entry(ZV_U8 serial, ZV_U16 phy, ZV_U32 buffers = 16,
                               ZVI_cfu_intsw_reference *reference = nullptr)
    {
        ZVI_cfu_tx_entry *e = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryCreate(cfu_, serial, phy, &e));
        ZVI_cfu_tx_entry_config c{};
        c.intsw_reference = reference;
        EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryConfig(cfu_, e, &c));
        EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryBuffersRequest(cfu_, e, buffers));
        return e;
    }

    ZVI_cfu *cfu_ = nullptr;
    ZVI_aa aa_{};
    ZVI_internal_ram ram_{};
    ZVI_hw_device device_{};

private:
    ZVI_resource_table *tables_ = nullptr;
    std::deque<ZVI_aa_agent_block> blocks_;
    std::deque<ZVI_aa_entry> entries_;
    std::deque<ZVI_cfu_intsw_agent> records_;
};

#endif
