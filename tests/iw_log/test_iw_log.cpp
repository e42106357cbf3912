// The interworking log module on the driver's own module table: the logging
// queue turns the chip's log mode on once, which every log option then
// needs (bridging systems, bridge ports, DFC indirect actions, the log
// channel); and frames the firmware logs reach the application through the
// log channel with the bridge port, system and classifier filter they name.
#define ZVI_SOURCE "../tests/iw_log/test_iw_log"
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw_ports/port_fixture.h"
#include "support/error_capture.h"
#include "zdrv_channel.h"
#include "zdrv_host_rx.h"
#include "zdrv_iw_class.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

using namespace zvi::fbp;

constexpr ZV_handle kLogHostDevice = 0x11100000u; /* class 4, the interworking host device */
constexpr ZV_U32 kLogChannelType = 29;
constexpr ZV_U32 kLogMode = 0x20000;
constexpr ZV_U16 kLogBuffers = 2;

class IwLog : public PortTest {
protected:
    void SetUp() override
    {
        PortTest::SetUp();
        iw_config_.max_bridging_systems = 2;
        iw_config_.feature_flags |= ZV_IW_FEATURE_INDIRECT_ACTIONS;
        iw_config_.max_indirect_actions = 2;
    }

    /* A host buffer pool of eight 256-byte buffers (one taken by each receive)
       and the logging queue on it. */
    ZV_handle log_queue()
    {
        ZV_pool_buffer_data d{8, 0, 256, 0, 3, 0};
        log_pool_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
        EXPECT_FALSE(ZV_ERROR_P(log_pool_)) << std::hex << log_pool_;
        ZV_qnode_iw_log cfg{kLogBuffers, log_pool_, 0x21, 1};
        return ZV_QNodeCreate(0, ZV_QNODE_IW_LOG, &cfg);
    }

    static ZV_iw_sys_bridging logging_system()
    {
        ZV_iw_sys_bridging c = bridgedemo_system();
        c.log = 1;
        return c;
    }

    ZV_handle log_pool_ = 0;
};

TEST_F(IwLog, TheLoggingQueueTurnsLoggingOnOncePerChip)
{
    ASSERT_TRUE(up());
    zdrv_test::ErrorCapture errors;
    ZV_iw_sys_bridging cfg = logging_system();
    EXPECT_EQ(code(ZV_ERR_IW_LOG_MODULE_IS_DISABLED), ZV_IwSystemCreate(0, 2, &cfg)) << "no logging queue yet";

    const ZV_handle qnode = log_queue();
    ASSERT_FALSE(ZV_ERROR_P(qnode)) << std::hex << qnode;
    EXPECT_EQ(1u, ZVI_RegistryIwModesCheck(0, kLogMode));
    ZV_qnode_iw_log again{2, log_pool_, 0x21, 1};
    EXPECT_EQ(code(ZV_ERR_QNODE_IW_LOG_ALREADY_CREATED), ZV_QNodeCreate(0, ZV_QNODE_IW_LOG, &again));

    /* Every log option is accepted from now on. */
    const ZV_handle sys = ZV_IwSystemCreate(0, 2, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(sys)) << std::hex << sys;
    EXPECT_EQ(1u, ZVI_RegistryIwBridging(0, zvi::handle_index(sys))->log);
    ZV_bridge_port p = bridgedemo_port(5);
    p.log = 1;
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
    EXPECT_EQ(1u, record(port).log);

    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_U8 types[] = {ZV_DFC_INDIRECT_LOG};
    ZV_dfc_indirect_param param{};
    param.halves[0] = 0x123;
    const ZV_dfc_indirect_action action{1, types, &param};
    const ZV_handle indirect = ZV_IwDfcIndirectActionCreate(0, &action);
    EXPECT_FALSE(ZV_ERROR_P(indirect)) << std::hex << indirect;

    const ZV_handle channel = ZV_ChannelCreate(0, kLogHostDevice, qnode, 0, kLogChannelType, nullptr);
    ASSERT_FALSE(ZV_ERROR_P(channel)) << std::hex << channel;
    EXPECT_EQ(ZVI_HANDLE_RX_CHANNEL, zvi::handle_class(channel));
    EXPECT_EQ(kLogChannelType, zvi::handle_subtype(channel));
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(channel));
}

/* Two bridging systems with a DFC each (VLAN-unaware and VLAN-aware), a
   bridge port on each, the logging queue and, after the commit, the log
   channel; the firmware's part, logging a frame, done by the test. */
class IwLogReceive : public IwLog {
protected:
    void SetUp() override
    {
        IwLog::SetUp();
        ASSERT_TRUE(up());
        qnode_ = log_queue();
        ASSERT_FALSE(ZV_ERROR_P(qnode_)) << std::hex << qnode_;
        for (ZV_U32 type : {1u, 2u}) {
            ZV_dfc_sys_info dfc{6, 1, 0, 0};
            ZV_iw_sys_bridging cfg = classifying_bridging(&dfc, 4);
            const ZV_handle sys = ZV_IwSystemCreate(0, type, &cfg);
            ASSERT_FALSE(ZV_ERROR_P(sys)) << std::hex << sys;
            systems_.push_back(sys);
            for (ZV_U32 k = 0; k < 2; k++) {
                ZV_classification_filter f{};
                f.fields = ZV_CLASS_FIELDS_ID_LIST;
                f.field_ids[0] = 29;
                f.field_ids[1] = ZV_FIELD_ID_LIST_END;
                f.src_prefix_length = static_cast<ZV_U8>(16 + 8 * k);
                f.no_match_action = 2;
                f.type = ZV_CLASS_FILTER_EMC;
                const ZV_handle filter = ZV_IwClassFilterAdd(sys, &f);
                ASSERT_FALSE(ZV_ERROR_P(filter)) << std::hex << filter;
                filters_.push_back(filter);
            }
            ZV_bridge_port p = bridgedemo_port(10 + type);
            const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
            ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
            ports_.push_back(port);
        }
        ASSERT_TRUE(commit()) << std::hex << status();
        channel_ = ZV_ChannelCreate(0, kLogHostDevice, qnode_, 0, kLogChannelType, nullptr);
        ASSERT_FALSE(ZV_ERROR_P(channel_)) << std::hex << channel_;
        const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
        zmm_ = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        vbus15_ = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
        node_ = ZVI_RegistryQnodeGet(qnode_);
        ASSERT_NE(nullptr, node_);
        descriptors_ = on_queue();
        ASSERT_EQ(kLogBuffers, descriptors_.size());
        for (ZV_U32 offset : descriptors_)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, node_->fifo, offset, vbus15_ + offset, 0));
    }

    /* What the firmware does for a logged frame: a descriptor of the log
       queue's FIFO gets the 8-byte log header and the frame's length, and
       goes onto the log channel's FIFO. Answers the buffer's host address. */
    uintptr_t log_frame(ZV_U8 kind, ZV_U16 iw_port, ZV_U16 value, ZV_U16 length)
    {
        ZV_U32 offset = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, node_->fifo, &offset));
        const uintptr_t bd = vbus15_ + offset;
        last_bd_ = bd;
        const uintptr_t buffer = node_->pool->host_offset + Buffer::load(bd);
        zvl_be_store32(buffer, ZV_U32{kind} << 24);
        zvl_be_store32(buffer + 4, ZV_U32{iw_port} << 16 | value);
        Info::length.update(bd, length);
        const ZV_U32 log_fifo = zvi::find<zvi::slot::IwGlobal>(0)->iw_logging_info.word1;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, log_fifo, offset, bd, 0));
        return buffer;
    }

    ZV_status receive(ZV_iw_log_data_return &r)
    {
        segment_ = ZV_data_segment{};
        du_ = ZV_data_unit{};
        du_.type = ZV_DATA_TYPE_NONE;
        du_.segment = &segment_;
        du_.segments = 1;
        du_.info = reinterpret_cast<uintptr_t>(&r);
        return ZV_HostReceive(channel_, &du_);
    }

    /* The descriptors on the log queue's FIFO, taken off it (sorted). */
    std::vector<ZV_U32> on_queue()
    {
        std::vector<ZV_U32> v;
        ZV_U32 offset = 0;
        while (ZVI_ZmmFifoGet(0, zmm_, node_->fifo, &offset) == ZV_OK)
            v.push_back(offset);
        std::sort(v.begin(), v.end());
        return v;
    }

    ZV_handle qnode_ = 0, channel_ = 0;
    ZVI_qnode_record *node_ = nullptr;
    std::vector<ZV_handle> systems_, filters_, ports_;
    ZV_U8 zmm_ = 0;
    uintptr_t vbus15_ = 0;
    ZV_data_segment segment_{};
    ZV_data_unit du_{};
    std::vector<ZV_U32> descriptors_; /* the log queue's, as the commit rang them */
    uintptr_t last_bd_ = 0;           /* the descriptor of the latest logged frame */
};

TEST_F(IwLogReceive, LoggedFramesNameTheirPortSystemAndFilter)
{
    struct Case {
        const char *what;
        ZV_U8 kind;
        ZV_U32 at;    /* the system, port and filter of the case */
        ZV_U16 value; /* kind 0: classifier (system index) << 8 | filter number + 1 */
        ZV_U16 size;  /* of the frame behind its 8-byte header */
        ZV_iw_log_data_return expected;
    };
    const auto value_of = [&](ZV_U32 sys, ZV_U32 filter) {
        return static_cast<ZV_U16>(zvi::handle_index(systems_[sys]) << 8 | (filter + 1));
    };
    const Case cases[] = {
        {"filter 0 of the VLAN-unaware system", 0, 0, value_of(0, 0), 60, {0, filters_[0], systems_[0], ports_[0]}},
        {"filter 1 of the VLAN-aware system", 0, 1, value_of(1, 1), 60, {0, filters_[3], systems_[1], ports_[1]}},
        {"another event: the value without bit 15", 1, 1, 0x8123, 60, {1, 0x0123, systems_[1], ports_[1]}},
        {"a header alone", 1, 0, 0x0042, 0, {1, 0x0042, systems_[0], ports_[0]}},
        {"a kind of its own names nothing", 7, 0, value_of(0, 0), 12, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_U32 port_index = zvi::handle_index(ports_[c.at]);
        const uintptr_t buffer =
            log_frame(c.kind, static_cast<ZV_U16>(port_index), c.value, static_cast<ZV_U16>(8 + c.size));
        ZV_iw_log_data_return r{9, 9, 9, 9};
        ASSERT_EQ(ZV_OK, receive(r));
        EXPECT_EQ(1u, du_.used);
        EXPECT_EQ(c.size, segment_.size);
        EXPECT_EQ(c.size, du_.size);
        EXPECT_EQ(buffer + 8, reinterpret_cast<uintptr_t>(segment_.data));
        EXPECT_EQ(log_pool_, segment_.pool);
        EXPECT_NE(buffer, node_->pool->host_offset + Buffer::load(last_bd_)) << "the descriptor has a fresh buffer";
        EXPECT_EQ(c.expected.kind, r.kind);
        EXPECT_EQ(c.expected.filter_handle, r.filter_handle);
        EXPECT_EQ(c.expected.iw_system, r.iw_system);
        EXPECT_EQ(c.expected.iw_port, r.iw_port);
        /* The logged buffer is the application's, a buffer of the log pool. */
        const ZV_U32 free_before = node_->pool->free;
        EXPECT_EQ(ZV_OK, ZV_PoolFree(segment_.pool, segment_.data));
        EXPECT_EQ(free_before + 1, node_->pool->free);
    }
    EXPECT_EQ(descriptors_, on_queue()) << "each descriptor back on the queue's FIFO";
    ZV_iw_log_data_return r{};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HST_NO_DATA_TO_GET), receive(r)) << "nothing more logged";
}

TEST_F(IwLogReceive, AClassifierTheChipDoesNotHaveIsRefused)
{
    zdrv_test::ErrorCapture errors;
    ZV_iw_log_data_return none{};
    receive(none);
    du_.info = 0;
    EXPECT_EQ(code(ZV_ERR_HST_INVALID_INPUT), ZV_HostReceive(channel_, &du_)) << "no record to report in";
    /* A classifier number past the chip's bridging systems. */
    log_frame(0, static_cast<ZV_U16>(zvi::handle_index(ports_[0])), 5u << 8 | 1u, 8);
    ZV_iw_log_data_return r{};
    EXPECT_EQ(code(ZV_ERR_HANDLE), receive(r));
    EXPECT_EQ(ports_[0], r.iw_port) << "what was found before the refusal stays";
    EXPECT_EQ(descriptors_, on_queue()) << "the descriptor goes back all the same";
}

/* The element the firmware puts on the log channel's FIFO and the buffer
   word of the descriptor it names are the chip's words: an element that
   names no whole descriptor of the buffer memory, or a buffer word that
   names no taken buffer of the log pool, is refused with ZV_ERR_ZDRV before
   anything is read through it. The fresh buffer goes back to the pool, the
   descriptor stays off every FIFO with its words as the firmware left them,
   the unit counts nothing; the next frame logged is received. */
TEST_F(IwLogReceive, AWildElementOrBufferWordIsRefusedAndTouchesNothing)
{
    const ZV_U32 log_fifo = zvi::find<zvi::slot::IwGlobal>(0)->iw_logging_info.word1;
    const ZVI_vbank *bank = ZVI_RegistryVBank(ZVI_MemoryVbankOfVirtualBus(zvi::find<zvi::slot::Memory>(0), ZVI_VBUS_FBP));
    ASSERT_NE(nullptr, bank);
    /* A buffer of the log pool that no descriptor holds (still free). */
    const ZV_U32 free_buffer = static_cast<ZV_U32>(ZVI_CpoolAlloc(node_->pool) - node_->pool->host_offset);
    ASSERT_EQ(ZV_OK, ZVI_NpoolFree(node_->pool, free_buffer));
    struct Case {
        const char *what;
        ZV_U32 element; /* 0: a logged frame whose buffer word becomes `buffer` */
        ZV_U32 buffer;
    };
    const Case cases[] = {
        {"an element whose descriptor runs past the buffer memory", static_cast<ZV_U32>(bank->end) - 8u, 0},
        {"a buffer word out of every memory", 0, 0xFFFFFFC0u},
        {"a buffer word naming a buffer the pool has not handed out", 0, free_buffer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uintptr_t bd = 0;
        ZV_U32 held = 0;
        std::vector<ZV_U32> words;
        if (c.element) {
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPutHostCmd(0, zmm_, log_fifo, c.element));
        } else {
            log_frame(0, static_cast<ZV_U16>(zvi::handle_index(ports_[0])), 1, 8 + 60);
            bd = last_bd_;
            held = Buffer::load(bd);
            Buffer::store(bd, c.buffer);
            for (ZV_U32 o = 0; o < 16; o += 4)
                words.push_back(zvl_be_load32(bd + o));
        }
        const ZV_U32 free_before = node_->pool->free;
        ZV_iw_log_data_return r{9, 9, 9, 9};
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(code(ZV_ERR_ZDRV), receive(r));
        }
        EXPECT_EQ(0u, du_.used) << "nothing handed over";
        EXPECT_EQ(free_before, node_->pool->free) << "the fresh buffer back in the pool";
        EXPECT_EQ(9u, r.kind) << "nothing reported";
        std::vector<ZV_U32> left;
        for (ZV_U32 o = 0; bd && o < 16; o += 4)
            left.push_back(zvl_be_load32(bd + o));
        EXPECT_EQ(words, left) << "the descriptor as the firmware left it";
        if (bd) {
            const std::vector<ZV_U32> queue = on_queue();
            EXPECT_EQ(queue.end(), std::find(queue.begin(), queue.end(), static_cast<ZV_U32>(bd - vbus15_)))
                << "the descriptor with the wild buffer word stays off the queue";
            for (ZV_U32 offset : queue) {
                ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, node_->fifo, offset, vbus15_ + offset, 0));
            }
            /* mended by hand: the word put back, the descriptor back on its queue */
            Buffer::store(bd, held);
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, node_->fifo, static_cast<ZV_U32>(bd - vbus15_), bd, 0));
        }
    }
    /* The next frame logged is received. */
    log_frame(1, static_cast<ZV_U16>(zvi::handle_index(ports_[0])), 0x42, 8 + 20);
    ZV_iw_log_data_return r{};
    EXPECT_EQ(ZV_OK, receive(r));
    EXPECT_EQ(20u, du_.size);
    EXPECT_EQ(descriptors_, on_queue()) << "each descriptor on the queue's FIFO once";
}

} // namespace
