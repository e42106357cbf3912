// Generic (27) and internal-switching (35) aggregations on the committed
// chip of the transmit-binding fixture, with two GPMT tables, the policer
// and GPE modules and one PECS whose service function the test steers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_policer.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_generic_agg.h"
#include "iw/core/zvi_iw_gpe.h"
#include "iw/core/zvi_iw_gpmt.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "iw_tx_binding/binding_fixture.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zdrv_clock_rec.h"
#include "zdrv_congestion.h"
#include "zdrv_enet.h"
#include "zdrv_gpe.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_cesop.h"
#include "zdrv_iw_generic_agg.h"
#include "zdrv_iw_gpmt.h"
#include "zdrv_policer.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_scheduler.h"
#include "zdrv_shaping.h"
#include "zdrv_upi.h"

namespace {

// Turns a bare error code into the status a driver call returns. The case tables below hold the
// bare code, and some use 0 in that column for a case that must succeed.
constexpr ZV_status generic_agg_err(ZV_U32 code) { return ZV_STATUS_OF(code); }
constexpr ZV_U32 kGeneric = 27, kIntsw = 35;
// Bits of the mode word, which is word 2 of a shadow image and lies at byte offset 8 of an entry
// in chip memory. Modify commands are a separate word whose bits have other meanings: command bit
// 25, for example, asks for a new input port and has nothing to do with kExtendedBit.
constexpr ZV_U32 kPecsBit = 1u << 21, kExtendedBit = 1u << 25, kGpmtBit = 1u << 15;

/* What the PECS' service function answers. */
struct Service {
    ZV_U8 has_global = 0;
    std::vector<ZV_U8> bytes;
};
// Shared by the test body and service_fn, which gets nothing from the fixture. SetUp puts it back
// to its defaults, so bytes or a has_global left by one test do not reach the next.
Service service;

// Answers the "needs global information" question with one byte and treats each other operation as
// a conversion request. The input is ignored: what a test puts in service.bytes is the converted
// result, whatever flow information it passed. It reports success in both branches.
ZV_U32 service_fn(ZV_U32 op, void *, void *output)
{
    if (op == ZV_PECS_OP_HAS_GLOBAL) {
        static_cast<ZV_U8 *>(output)[0] = service.has_global;
        return 0;
    }
    auto *c = static_cast<ZV_pecs_converted *>(output);
    // This hands out a pointer into the vector's own storage, not a copy, so the result holds
    // until a test next changes service.bytes.
    c->bytes = service.bytes.data();
    c->length = static_cast<ZV_U32>(service.bytes.size());
    return 0;
}

// Fixture for the aggregation tests. SetUp does not start the chip: a test calls up() first, with
// the options it needs, and then works at one of two levels. shadow() builds the entry images in
// memory from chosen command bits, while create() and the modify command go through the public
// calls and are judged by reading the chip's entry back.
class GenericAgg : public BindingTest {
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        service = Service{};
    }
    /* `ces`: the chip also shapes CES traffic (ces_prepare), so a generic
       aggregation's output can be a CES-shaped channel (ces_output). */
    void up(bool gpmt = true, bool mirror_node = false, bool ces = false)
    {
        if (ces) {
            zvdps::ImageBuilder b = zvdps::standin();
            b.feature(ZVI_CESOP_FEATURE_FRAMER, true);
            b.feature(ZVI_CLOCK_REC_FEATURE_FRAMER, true);
            image_ = b.image();
            pc_table_ = b.pc_table();
        }
        iw_config_ = bridgedemo_iw();
        iw_config_.host_port_limits[0] = 8;
        // The flow-information test expects bytes beyond the 36th to land in an extension entry,
        // so the extended entries are switched on for the whole fixture.
        iw_config_.ext_fiwt_enable = 1;
        if (ces) /* the congestion profiles an MCP binding needs */
            iw_config_.congestion_profiles = profiles_.data();
        if (gpmt) {
            iw_config_.feature_flags |= ZV_IW_FEATURE_GPMT;
            // Two tables give the valid indices 0 and 1. The tests rely on both ends: index 1 is a
            // value that differs from an untouched zero field, and index 2 is the first one out of
            // range.
            iw_config_.gpmt_tables = 2;
        }
        ZV_context ctx = default_context();
        if (ces) /* the CESoP tables and the ZMUX port's patterns need a real bus */
            ctx.bus_bank[ZVI_CESOP_VBUS_OOBC] = ctx.bus_bank[6] = ctx.bus_bank[37] = ZV_bus_bank{2, 0};
        ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
        ZV_module_policer policers{nullptr, nullptr, nullptr, 0};
        ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_PolicerModuleInit, &policers));
        ZV_module_gpe_init gpe{2, 2};
        ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_GpeModuleInit, &gpe));
        // These arrays are fixture members because image_info_ holds pointers into them; as locals
        // they would be gone when up() returns, while the tests still use the PECS.
        words_ = {0, 2, 0x11, 0x22};
        relocations_ = {0, 1};
        image_info_ = ZV_pecs_image_info{words_.data(), relocations_.data(), 0, "flow"};
        const ZV_gpe_pecs p{&image_info_, service_fn};
        pecs_ = ZV_GpePecsCreate(0, 0, &p);
        ASSERT_FALSE(ZV_ERROR_P(pecs_));
        if (mirror_node) {
            /* An interworking queue node a port can mirror to. */
            ZV_pool_buffer_data pd{8, 64, 2048, 0, 3, 0};
            const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
            ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
            ZV_qnode_iwq q{0, 8, pool};
            mirror_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
            ASSERT_FALSE(ZV_ERROR_P(mirror_)) << std::hex << mirror_;
        }
        // A failed ASSERT inside ces_prepare returns from ces_prepare alone. The wrapper makes
        // up() stop as well, so a half-built CES setup is not committed.
        if (ces) {
            ASSERT_NO_FATAL_FAILURE(ces_prepare());
        }
        ASSERT_TRUE(commit()) << std::hex << status();
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        /* Input port 3, of routing system 0, as its create leaves it. */
        ZVI_iw_port_entry *input = ZVI_RegistryIwPort(0, kInputPort);
        ASSERT_NE(nullptr, input);
        *input = ZVI_iw_port_entry{};
        input->state = ZVI_IW_PORT_STATE_IN_USE;
        input->system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 0, 0, 0);
        // This value means the port mirrors nowhere, so the MTU is not held against the buffer
        // size of a mirror queue node.
        input->mirror_qnode = 0xFFFFFFFFu;
    }
    static constexpr ZV_U32 kInputPort = 3;
    // The starting configuration that each test alters, with unnamed fields at zero. Its output is
    // a PCE object, which a public create refuses here with ZV_ERR_PCE_OBJECT_NOT_FOUND. A test
    // that needs the create to succeed therefore replaces txfunc with a channel from
    // generic_output; shadow tests can leave it, as their command bits do not ask for the output.
    static ZV_iw_agg_generic config()
    {
        ZV_iw_agg_generic c{};
        c.tag = 7;
        c.txfunc = 0xBC900000u; /* a PCE object */
        c.iw_port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 0, 0, kInputPort);
        c.mtu = 1500;
        return c;
    }
    /* Before the commit, what a CES-shaped Ethernet channel needs: UPI port
       0 a socket framer whose CESoP interface recovers clocks with CES
       shaping on, fed by an Ethernet device of a fast-flow port (the device
       the shaped channels go on), an interworking queue node for them, a
       packet wheel group with CES shaping. */
    void ces_prepare()
    {
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1)); /* the chip has a socket framer */
        zmux_ = ZV_port_upi_zmux_ext{1536, ZVI_ZMUX_TRANS_FLAG_CAS, 4, 0};
        ZV_port_upi upi{};
        upi.upi_mode = 18;
        upi.rx_characteristics = ZV_UPI_PARITY;
        upi.zmux_ext = &zmux_;
        ASSERT_FALSE(ZV_ERROR_P(ZV_PortCreate(0, 0, &upi)));
        ZV_port_enet p{};
        p.pkt_limits = ZV_port_pkt_limits{2, 1, 0, 0, 255};
        // port_ces_shaping_ is read here, inside up(), so a test has to set it before calling
        // up(); a later change has no effect on the port.
        p.flowmode = ZV_ENET_FLOWMODE_FAST | (port_ces_shaping_ ? ZV_ENET_FLOW_CES_SHAPING : 0);
        p.interface_mode = 12;
        const ZV_handle port = ZV_PortCreate(0, 26, &p);
        ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
        ZV_device_enet d{};
        d.tx_channels = 2;
        d.max_sdu = 2048;
        d.operating_speed = 255;
        std::memset(d.mac_addr, 0xAA, sizeof d.mac_addr);
        d.max_tx_rate_low = 1000000000u;
        // The device comes before the CESoP feature below, which takes its handle as the input
        // device. Tests also open their own transmit channels on it.
        enet_device_ = ZV_DeviceCreate(port, 0, 3, &d);
        ASSERT_FALSE(ZV_ERROR_P(enet_device_)) << std::hex << enet_device_;
        ZV_pool_buffer_data pd{16, 64, 2048, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
        ZV_qnode_iwq q{0, 16, pool};
        ces_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        ASSERT_FALSE(ZV_ERROR_P(ces_qnode_)) << std::hex << ces_qnode_;
        ZV_feature_iw_cesop f{};
        f.port_interface = ZV_CESOP_PORT_IF_FRAMER;
        f.clock_rec_interfaces = 4;
        f.input_devices_num = 1;
        f.input_devices[0] = enet_device_;
        // Clocks and shaping are passed by address, which is why they are members and not locals
        // of this function.
        f.clocks = &clocks_;
        f.ces_shaping = &shaping_;
        ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &f));
        // The list is closed by the ZV_CW_TYPE_END entry. The shaped channels name the second
        // wheel by its number, kCesWheel, in tx_cwid, so the number here and the one in the
        // channel configuration have to stay the same.
        const ZV_calendar_wheel wheels[] = {{ZV_CW_TYPE_PACKET, 1, 1000000, 10000000},
                                            {ZV_CW_TYPE_PKT_CES, kCesWheel, 100000, 1000000},
                                            {ZV_CW_TYPE_END, 0, 0, 0}};
        ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, wheels));
    }
    /* A fast Ethernet transmit channel, CES-shaped (so reached through its
       queue), made through the channel create, bound with the binding that
       gives it drop kind `kind`: a generic aggregation's output. */
    ZV_handle generic_output(ZV_U8 tag, ZV_U8 kind)
    {
        ZV_ch_enet ch{};
        ch.intmode = 1;
        ch.iwmode = 1;
        ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ | ZV_CH_ENET_SHAPING_CES;
        ch.tx_shaping_params = wfq_;
        ch.tx_cwid = kCesWheel;
        // Tag 1 gets transmit queue 1 and tag 2 gets queue 0, so the two outputs that one test
        // opens side by side have different tx_tq values.
        ch.tx_tq = static_cast<ZV_U8>(tag & 1);
        const ZV_handle h = ZV_ChannelCreate(tag, enet_device_, ces_qnode_, 1, ZV_CHANNEL_ENET, &ch);
        // EXPECT is used because gtest's fatal assertions need a function that returns void, and
        // this one returns the handle. The channel record is therefore read only when the handle
        // is good, and the caller gets the handle back even after a failure.
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        if (!ZV_ERROR_P(h)) {
            EXPECT_EQ(ZVI_PKT_FLAGS_CES_SHAPING, tx_record(h).packet_mode & ZVI_PKT_FLAGS_CES_SHAPING)
                << "bit 17 of the channel's flags: the create shaped it";
        }
        // Set up before the binding call so that, if the binding is refused, the failure message
        // can name the driver function that reported the error.
        zdrv_test::ErrorCapture errors;
        ZV_status bound = ZV_OK;
        ZV_tx_binding plain{};
        ZV_tx_binding_fmu fmu{};
        fmu.value = 4;
        // Maps the wanted drop kind to the binding type that produces it. The default branch
        // serves ZVI_TX_DROP_FMU_TAILDROP, and a kind not listed above would be bound as tail-drop
        // too.
        switch (kind) {
        case ZVI_TX_DROP_PLAIN: bound = ZV_IwTxBindingCreate(h, ZV_IW_TX_BINDING_PLAIN, &plain); break;
        case ZVI_TX_DROP_MCP: bound = ZV_IwTxBindingCreate(h, ZV_IW_TX_BINDING_MCP, &fmu); break;
        default: bound = ZV_IwTxBindingCreate(h, ZV_IW_TX_BINDING_FMU_TAILDROP, &fmu); break;
        }
        EXPECT_EQ(ZV_status{ZV_OK}, bound) << std::hex << bound << (errors.empty() ? "" : " in " + errors.last().function);
        return h;
    }
    // Makes two maps and returns the second, whose index is 1. An index of 0 could not be told
    // from a field that was not written. It needs up() to have run with gpmt on, since that is
    // what configures two tables.
    ZV_handle second_gpmt()
    {
        ZV_iw_gpmt table{};
        table.priorities = 1;
        for (ZV_iw_gpmt_entry &e : table.entries)
            e.flags = ZV_IW_GPMT_ENQUEUE_PRIORITY;
        (void)ZV_IwGenericPriorityMapCreate(0, &table);
        return ZV_IwGenericPriorityMapCreate(0, &table);
    }
    // Passes a copy to the driver, so the caller's configuration stays as the test wrote it and
    // can be altered again for a modify.
    ZV_status create(const ZV_iw_agg_generic &c)
    {
        ZV_iw_agg_generic copy = c;
        return ZV_IwFlowAggregationCreate(0, kGeneric, &copy);
    }
    // Takes the first of the two counts and passes null for the second. Tests compare it before
    // and after a refused create: an equal count shows that the refusal left no aggregation
    // allocated.
    ZV_U32 free_first()
    {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZV_IwFlowAggPoolStats(0, &n, nullptr));
        return n;
    }
    /* An aggregation of type `type` laid by hand, as a create leaves it. */
    ZV_handle made(ZV_U32 type)
    {
        const ZV_handle h = ZVI_GetFlowAggHandle(0, 0, type);
        EXPECT_FALSE(ZV_ERROR_P(h));
        ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
        e->state = ZVI_FLOW_AGG_STATE_IN_USE;
        e->type = type;
        e->handle = h;
        e->binding = -1;
        // No create has run to set the modify callback, so it is set here for the generic type;
        // another type gets none.
        e->modify_cb = type == kGeneric ? ZVI_IwGenericFlowAggregationModify : nullptr;
        return h;
    }
    // Address of an entry in chip memory. Word n of an image is read at offset 4 * n through the
    // big-endian accessors, so the mode word w[2] is at offset 8.
    static uintptr_t fiwt(ZV_U32 index) { return ZVI_IwFiwtEntryAddress(0, index); }
    // Runs the step that fills the images, with no chip entry involved. Both images are cleared on
    // each call, so a bit found afterwards was set by this call and not by an earlier case. The
    // command bits choose which parts of the configuration are looked at, and the software entry
    // is a throwaway.
    ZV_status shadow(const ZV_iw_agg_generic &c, ZV_U32 command)
    {
        f_ = ZVI_fiwt_image{};
        ext_ = ZVI_fiwt_image{};
        ZVI_iw_flow_agg_entry e{};
        return ZVI_IwGenericSpecificShadow(kGeneric, 0, 0xFFFFFFFFu, command, &c, &f_, &ext_, &e);
    }

    std::vector<ZV_U32> words_, relocations_;
    ZV_pecs_image_info image_info_{};
    ZV_handle pecs_ = 0;
    ZV_handle mirror_ = 0;
    ZVI_fiwt_image f_{}, ext_{};
    // Wheel number shared by the scheduler's wheel list and the tx_cwid of the shaped channels.
    static constexpr ZV_U8 kCesWheel = 2;
    ZV_port_upi_zmux_ext zmux_{};
    const ZV_clock_rec_clocks clocks_{100000000, 0, 100000000};
    const ZV_clock_rec_ces_shaping shaping_{1, 3, 0x5A};
    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_handle enet_device_ = 0, ces_qnode_ = 0;
    /* the Ethernet port of ces_prepare shapes CES traffic itself (its flow
       bit 5), so its port group lays out a QAT at the commit */
    bool port_ces_shaping_ = false;
    // The interworking configuration holds a pointer to this storage when CES is on, so the vector
    // has to keep its size and outlive up().
    std::vector<ZV_cong_profile_entry_v1> profiles_ = std::vector<ZV_cong_profile_entry_v1>(2048);
};

// Each row spoils one field of a configuration whose output is already refusable. Since the rows
// before the last expect their own code and not ZV_ERR_PCE_OBJECT_NOT_FOUND, the table also fixes
// the order of checks: these fields are looked at before the PCE object is looked up. The last row
// changes nothing and reaches that lookup.
TEST_F(GenericAgg, CreateRefusalsTakeNoAggregation)
{
    up();
    const ZV_U32 before = free_first();
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(ZV_iw_agg_generic &);
        ZV_U32 code;
    };
    const Case cases[] = {
        {"pool selector 1", [](ZV_iw_agg_generic &c) { c.pool_selector = 1; }, ZV_ERR_IW_GENERIC_FLOW_AGG_ILLEGAL_TYPE},
        {"pool selector 2", [](ZV_iw_agg_generic &c) { c.pool_selector = 2; }, ZV_ERR_IW_FLOW_AGG_INVALID_TYPE},
        {"err_pkt_mode 2", [](ZV_iw_agg_generic &c) { c.err_pkt_mode = 2; }, ZV_ERR_IW_FLOW_AGG_INVALID_ERR_PKT_MODE},
        {"interruptqueue 4", [](ZV_iw_agg_generic &c) { c.interruptqueue = 4; }, ZV_ERR_IW_FLOW_AGG_INVALID_IRQT},
        {"intmode 2", [](ZV_iw_agg_generic &c) { c.intmode = 2; }, ZV_ERR_IW_FLOW_AGG_INVALID_INTMODE},
        {"statmode 2", [](ZV_iw_agg_generic &c) { c.statmode = 2; }, ZV_ERR_IW_FLOW_AGG_INVALID_STAT_MODE},
        {"timestamp_mode 1", [](ZV_iw_agg_generic &c) { c.timestamp_mode = 1; },
         ZV_ERR_IW_GENERIC_FLOW_AGG_ILLEGAL_TIME_STAMP_MODE},
        {"rfcs 2", [](ZV_iw_agg_generic &c) { c.rfcs = 2; }, ZV_ERR_IW_FLOW_AGG_INVALID_RFCS},
        {"a v1 policer", [](ZV_iw_agg_generic &c) { c.policer = 0x90100001u; }, ZV_ERR_IW_GENERIC_FLOW_AGG_NOT_V2_POLICER},
        {"not a policer", [](ZV_iw_agg_generic &c) { c.policer = 0x14000001u; }, ZV_ERR_IW_POLICER_INVALID_HANDLE},
        {"no such PECS", [](ZV_iw_agg_generic &c) { c.pecs = 0xC0100002u; }, ZV_ERR_GPE_PECS_INVALID_HANDLE},
        {"no such record", [](ZV_iw_agg_generic &c) { c.pecs_global_info = 0xC0200001u; },
         ZV_ERR_GPE_PECS_GLOBAL_INFO_INVALID_HANDLE},
        {"a plain class-47 target", [](ZV_iw_agg_generic &c) { c.txfunc = 0xBC000000u; }, ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC},
        {"an unbound channel", [](ZV_iw_agg_generic &c) { c.txfunc = 0x08000001u; }, ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC},
        {"a port handle as input port", [](ZV_iw_agg_generic &c) { c.iw_port = 0x0C000001u; },
         ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"no input port", [](ZV_iw_agg_generic &c) { c.iw_port = 0; }, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"a PCE object without the PCE module", [](ZV_iw_agg_generic &) {}, ZV_ERR_PCE_OBJECT_NOT_FOUND},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZV_iw_agg_generic c = config();
        k.change(c);
        EXPECT_EQ(generic_agg_err(k.code), create(c));
        // Compared after each case, so a leaked entry is reported under the case that lost it.
        EXPECT_EQ(before, free_first());
    }
}

TEST_F(GenericAgg, AMirroringInputPortNeedsBuffersOfTheMtuAndSetsTheMirrorBit)
{
    up(true, true);
    // The first constant is a bit of the modify command, the other two are bits of the entry's
    // mode word.
    constexpr ZV_U32 kIwPortCmd = 1u << 25, kMirrorBit = 1u << 16, kBridgingBit = 1u << 20;
    /* Input port 1 of a VLAN-aware bridging system, as its create leaves it,
       mirroring to the queue node; port 2 mirrors nowhere. */
    for (ZV_U32 i : {1u, 2u}) {
        ZVI_iw_port_entry *p = ZVI_RegistryIwPort(0, i);
        ASSERT_NE(nullptr, p);
        *p = ZVI_iw_port_entry{};
        p->state = ZVI_IW_PORT_STATE_IN_USE;
        p->system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 0);
        p->mirror_qnode = i == 1 ? mirror_ : 0xFFFFFFFFu;
    }
    const ZVI_qnode_record *node = zvi::find<zvi::slot::QNode>(0, zvi::handle_index(mirror_));
    ASSERT_TRUE(node && node->pool);
    // The limit is read from the pool's record and not assumed from the size up() asked for, so
    // the two boundary rows test exactly the last MTU that fits and the first that does not.
    const ZV_U32 buffer = node->pool->entry_size;

    // Port 1 mirrors, so an MTU equal to the buffer passes and one byte more is refused. Port 2
    // takes 9000 because there is no mirror buffer to fit. Both accepted rows expect the bridging
    // bit, which follows from the system type and not from mirroring.
    struct Case {
        ZV_U32 port;
        ZV_U32 mtu;
        ZV_status status;
        ZV_U32 mode_bits;
    } cases[] = {
        {1, buffer, ZV_OK, kMirrorBit | kBridgingBit},
        {1, buffer + 1, generic_agg_err(ZV_ERR_IW_MIRROR_QNODE_BUFFER_SIZE_IS_TOO_SMALL), 0},
        {2, 9000, ZV_OK, kBridgingBit},
    };
    for (const Case &k : cases) {
        ZV_iw_agg_generic c = config();
        c.iw_port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, k.port);
        c.mtu = static_cast<ZV_U16>(k.mtu);
        EXPECT_EQ(k.status, shadow(c, kIwPortCmd)) << "port " << k.port << " mtu " << k.mtu;
        // After a refusal the image is not part of the contract, so its bits are compared for
        // accepted rows.
        if (k.status == ZV_OK) {
            EXPECT_EQ(k.mode_bits, f_.w[2] & (kMirrorBit | kBridgingBit)) << "port " << k.port;
        }
    }
    /* Through the public create: the refusal takes no aggregation. */
    const ZV_U32 before = free_first();
    // The output here is still the PCE object, which would be refused as well; getting the mirror
    // code shows that the MTU check comes first.
    ZV_iw_agg_generic c = config();
    c.iw_port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, 1);
    c.mtu = static_cast<ZV_U16>(buffer + 1);
    EXPECT_EQ(generic_agg_err(ZV_ERR_IW_MIRROR_QNODE_BUFFER_SIZE_IS_TOO_SMALL), create(c));
    EXPECT_EQ(before, free_first());
}

/* A modify of the input port (bit 25, with or without the GPMT bit 31)
   writes the new bridge port's single-group filter in place of the old
   port's: its scheme bit and its tag (group + 1) in the prefix word. */
TEST_F(GenericAgg, ANewInputPortsGroupFilterReplacesTheOldOnes)
{
    up(true, false, true);
    constexpr ZV_U32 kIwPortCmd = 1u << 25, kGpmtCmd = 1u << 31, kSchemeBit = 1u << 12;
    // The registry entries point at these records. Being static, they stay valid even if an ASSERT
    // leaves the test before the last loop detaches them. Index 0 is unused so that a record's
    // index equals its port number.
    static ZVI_iw_bport_entry records[3];
    for (ZV_U32 i : {1u, 2u}) {
        ZVI_iw_port_entry *p = ZVI_RegistryIwPort(0, i);
        ASSERT_NE(nullptr, p);
        *p = ZVI_iw_port_entry{};
        p->state = ZVI_IW_PORT_STATE_IN_USE;
        p->system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 0);
        p->mirror_qnode = 0xFFFFFFFFu;
        records[i] = ZVI_iw_bport_entry{};
        records[i].group_filter_mode = 1;
        // The stored tag is the group plus one: group 5 on port 1 reads back as 6, and group 9 on
        // port 2 as 10.
        records[i].port_group = i == 1 ? 5 : 9;
        p->shadow = &records[i];
    }
    ZV_iw_agg_generic c = config();
    c.txfunc = generic_output(1, ZVI_TX_DROP_PLAIN);
    c.iw_port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, 1);
    const ZV_handle a = create(c);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    const uintptr_t f = fiwt(zvi::handle_index(a));
    // The tag takes bits 27-16 of word 5, at byte offset 20. The same word carries the GPMT index
    // in its low byte, so the shift and mask keep that out of the comparison.
    auto tag = [&] { return (zvl_be_load32(f + 20) >> 16) & 0xFFFu; };
    EXPECT_EQ(6u, tag());
    EXPECT_EQ(kSchemeBit, zvl_be_load32(f + 8) & kSchemeBit);

    c.iw_port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, 2);
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, kIwPortCmd, &c));
    EXPECT_EQ(10u, tag()) << "bit 25 alone";
    c.iw_port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, 1);
    // Going back to port 1 makes the expected tag change from 10 to 6, so a modify that skipped
    // the filter when both command bits are given would still show 10.
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, kIwPortCmd | kGpmtCmd, &c));
    EXPECT_EQ(6u, tag()) << "bits 25 and 31";
    /* A port without a filter clears the scheme bit. */
    records[2].group_filter_mode = 0;
    c.iw_port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, 2);
    // The port record was changed in place through the registry's pointer, and the entry follows
    // it only when a modify names the port again.
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, kIwPortCmd, &c));
    EXPECT_EQ(0u, zvl_be_load32(f + 8) & kSchemeBit);
    // Drops the registry's pointers to the test's own records before the fixture is torn down.
    for (ZV_U32 i : {1u, 2u})
        ZVI_RegistryIwPort(0, i)->shadow = nullptr;
}

// An entry holds 36 bytes of flow information in words 7 to 15 (9 words of 4 bytes), and the
// extension takes up to 64 more, which gives the limit of 100. The four sizes are the two sides of
// each boundary: 36 needs no extension, 37 does, 100 is still accepted and 101 is refused.
TEST_F(GenericAgg, FlowInformationFillsTheEntryThenItsExtension)
{
    up();
    ZV_iw_agg_generic c = config();
    c.pecs = pecs_;
    c.pecs_flow_info = &service;
    struct Case {
        ZV_U32 bytes, code;
        bool extended;
    } const cases[] = {{36, 0, false}, {37, 0, true}, {100, 0, true}, {101, ZV_ERR_IW_GENERIC_FLOW_AGG_INVALID_PECS_FLOW_INFO_SIZE, false}};
    zdrv_test::ErrorCapture errors;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.bytes);
        service.bytes.clear();
        // Each byte holds its position counted from 1, so a word shows where it came from: bytes
        // 1-4 read as 0x01020304, bytes 33-36 as 0x21222324, and byte 37 as 0x25 at the top of the
        // extension's first word.
        for (ZV_U32 i = 0; i < k.bytes; i++)
            service.bytes.push_back(static_cast<ZV_U8>(i + 1));
        if (k.code) {
            EXPECT_EQ(generic_agg_err(k.code), shadow(c, ZV_IW_GENERIC_CMD_PECS));
            continue;
        }
        ASSERT_EQ(ZV_OK, shadow(c, ZV_IW_GENERIC_CMD_PECS));
        EXPECT_EQ(kPecsBit, f_.w[2] & kPecsBit);
        EXPECT_EQ(k.extended ? kExtendedBit : 0u, f_.w[2] & kExtendedBit);
        EXPECT_EQ(ZVI_RegistryGpePecsEntry(0, pecs_)->entry_point, f_.w[3] & 0xFFFF);
        EXPECT_EQ(0x01020304u, f_.w[7]);
        EXPECT_EQ(0x21222324u, f_.w[15]) << "bytes 33-36 end the entry";
        EXPECT_EQ(k.extended ? 0x25000000u : 0u, ext_.w[0] & 0xFF000000u) << "byte 37 opens the extension";
    }
    /* A PECS that needs global information needs its handle. */
    service.bytes = {1};
    // The configuration still has no global-information handle, so the service's answer alone
    // decides. With 1 the shadow is refused for the missing handle; with 0 it is accepted and the
    // upper half of word 4 is filled with 0xFFFF.
    service.has_global = 1;
    EXPECT_EQ(generic_agg_err(ZV_ERR_IW_GENERIC_FLOW_AGG_PECS_GLOBAL_INFO_HANDLE_MISSING),
              shadow(c, ZV_IW_GENERIC_CMD_PECS | ZV_IW_GENERIC_CMD_GLOBAL_INFO));
    service.has_global = 0;
    ASSERT_EQ(ZV_OK, shadow(c, ZV_IW_GENERIC_CMD_PECS | ZV_IW_GENERIC_CMD_GLOBAL_INFO));
    EXPECT_EQ(0xFFFFu, f_.w[4] >> 16) << "no global information needed";
}

TEST_F(GenericAgg, GpmtHandles)
{
    up();
    ZV_iw_gpmt table{};
    table.priorities = 1;
    for (ZV_iw_gpmt_entry &e : table.entries)
        e.flags = ZV_IW_GPMT_ENQUEUE_PRIORITY;
    ZV_iw_agg_generic c = config();
    // The first handle is overwritten on purpose: the second map has index 1, which makes the low
    // byte checked below differ from a cleared image.
    c.gpmt = ZV_IwGenericPriorityMapCreate(0, &table);
    c.gpmt = ZV_IwGenericPriorityMapCreate(0, &table);
    ASSERT_EQ(0x78800001u, c.gpmt);
    ASSERT_EQ(ZV_OK, shadow(c, ZV_IW_GENERIC_CMD_GPMT));
    EXPECT_EQ(1u, f_.w[5] & 0xFF);
    EXPECT_EQ(kGpmtBit, f_.w[2] & kGpmtBit);
    zdrv_test::ErrorCapture errors;
    c.gpmt = 0x78800002u;
    EXPECT_EQ(generic_agg_err(ZV_ERR_IW_GPMT_INVALID_HANDLE), shadow(c, ZV_IW_GENERIC_CMD_GPMT)) << "beyond the chip's tables";
    // The index is the valid 1 again, but the upper part of the handle differs from a map's 0x788,
    // so this refusal is about the kind of handle and not its range.
    c.gpmt = 0x78700001u;
    EXPECT_EQ(generic_agg_err(ZV_ERR_IW_GPMT_INVALID_HANDLE), shadow(c, ZV_IW_GENERIC_CMD_GPMT));
}

// The handle is the same one that is accepted when two tables are configured. Without the GPMT
// feature the step succeeds and writes neither the index nor the mode bit, where it might have
// been expected to refuse.
TEST_F(GenericAgg, AGpmtHandleOnAChipWithoutTablesIsIgnored)
{
    up(false);
    ZV_iw_agg_generic c = config();
    c.gpmt = 0x78800001u;
    ASSERT_EQ(ZV_OK, shadow(c, ZV_IW_GENERIC_CMD_GPMT));
    EXPECT_EQ(0u, f_.w[2] & kGpmtBit);
    EXPECT_EQ(0u, f_.w[5]);
}

TEST_F(GenericAgg, AGpmtModifyChangesOnlyItsByteAndBit)
{
    up();
    ZV_iw_gpmt table{};
    table.priorities = 1;
    for (ZV_iw_gpmt_entry &e : table.entries)
        e.flags = ZV_IW_GPMT_ENQUEUE_PRIORITY;
    (void)ZV_IwGenericPriorityMapCreate(0, &table);
    const ZV_handle g1 = ZV_IwGenericPriorityMapCreate(0, &table);
    const ZV_handle h = made(kGeneric);
    const uintptr_t e = fiwt(zvi::handle_index(h));
    // The entry is seeded with recognisable patterns, so that a modify which rewrites a whole
    // word, instead of merging its own field, is caught.
    zvl_be_store32(e + 8, 0x2C000300u);
    zvl_be_store32(e + 20, 0xABCDEF00u);
    zvl_be_store32(e + 28, 0x55555555u);
    ZV_iw_agg_generic c = config();
    c.gpmt = g1;
    // statmode and rfcs are set although the first command does not ask for them. They must not
    // reach the entry with the GPMT command.
    c.statmode = 1;
    c.rfcs = 1;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(h, 0, ZV_IW_GENERIC_CMD_GPMT, &c));
    EXPECT_EQ(0x2C008300u, zvl_be_load32(e + 8)) << "bit 15 only";
    EXPECT_EQ(0xABCDEF01u, zvl_be_load32(e + 20)) << "the low byte only";
    EXPECT_EQ(0x55555555u, zvl_be_load32(e + 28));
    // The software entry keeps its own copy of the mode word, which has to follow the chip's.
    EXPECT_EQ(0x2C008300u, ZVI_IwFlowAggEntry(h)->fiwt_mode);

    /* The modes bit takes its own bits and no others. */
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(h, 0, ZV_IW_GENERIC_CMD_MODES, &c));
    // From 0x2C008300 the command clears bits 29, 9 and 8, giving 0x0C008000. Bit 26 was already
    // set and stays so for statmode 1. Bit 23, where a create puts rfcs, stays clear even though
    // c.rfcs is 1, so rfcs is not among this command's modes.
    EXPECT_EQ(0x0C008000u, zvl_be_load32(e + 8)) << "bit 29 cleared, 26 set, 9-8 cleared, 27 kept";
}

// Drop kinds are written straight into the channel's record, without a binding call, because the
// step under test reads just that field. This also lets the test plant ZVI_TX_DROP_ECNG, which a
// generic aggregation has to refuse.
TEST_F(GenericAgg, TheBindingStepReadsTheChannelsBindingKind)
{
    up();
    const ZV_handle ch = tx_channel(1);
    struct Case {
        ZV_U8 kind;
        ZV_U32 code, set, clear;
    } const cases[] = {
        {ZVI_TX_DROP_PLAIN, 0, 0, (1u << 22) | (1u << 28)},
        {ZVI_TX_DROP_MCP, 0, 1u << 22, 1u << 28},
        {ZVI_TX_DROP_FMU_TAILDROP, 0, 1u << 28, 1u << 22},
        {ZVI_TX_DROP_ECNG, ZV_ERR_BAD_TX_BINDING_TYPE, 0, 0},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.kind));
        tx_record(ch).drop_mode = k.kind;
        // Bits 28, 27 and 22 all start set, so each clearing the table asks for is a visible
        // change: plain leaves neither 28 nor 22, MCP keeps 22 and tail-drop keeps 28.
        ZV_U32 mode = 0x18400000u, out = 0;
        const ZV_status s = ZVI_IwGenericFiwtBinding(ch, 0xFFFFFFFFu, &mode, &out, 0, ZV_IW_FLOW_AGG_CMD_TXFUNC);
        if (k.code) {
            EXPECT_EQ(generic_agg_err(k.code), s);
            continue;
        }
        ASSERT_EQ(ZV_OK, s);
        EXPECT_EQ(k.set, mode & k.set);
        EXPECT_EQ(0u, mode & k.clear);
        EXPECT_EQ(0u, mode & (1u << 27)) << "a channel clears bit 27";
    }
    ZV_U32 mode = 0, out = 0;
    // A port handle is no valid output. It is refused when the command carries the output bit, and
    // passes unnoticed when the bit is absent.
    EXPECT_EQ(generic_agg_err(ZV_ERR_ZDRV), ZVI_IwGenericFiwtBinding(0x0C000001u, 0, &mode, &out, 0, ZV_IW_FLOW_AGG_CMD_TXFUNC));
    EXPECT_EQ(ZV_OK, ZVI_IwGenericFiwtBinding(0x0C000001u, 0, &mode, &out, 0, 0)) << "not asked: nothing done";
}

/* A fast channel's modify that its FMU flow refuses changes nothing: the
   channel keeps the drop kind of its binding, which the aggregations that
   forward to it read. */
TEST_F(GenericAgg, ARefusedFastModifyKeepsTheChannelsDropKind)
{
    up(true, false, true);
    const ZV_handle taildrop = generic_output(2, ZVI_TX_DROP_FMU_TAILDROP);
    // The bare 8 is the value the tail-drop binding leaves in drop_mode; a plain binding leaves 0.
    // The refused modify below asks for plain, so writing the kind before checking the command
    // would show up as 0.
    ASSERT_EQ(8u, tx_record(taildrop).drop_mode) << "bound as an FMU tail-drop flow";
    ZV_tx_binding plain{};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FAST_FLOW_TX_BINDING_MOD_INVALID_COMMAND),
              ZV_IwTxBindingModify(taildrop, 0x1, ZV_IW_TX_BINDING_PLAIN, &plain))
        << "a fast flow's modify takes the threshold bit only";
    EXPECT_EQ(8u, tx_record(taildrop).drop_mode);
    EXPECT_TRUE(tx_record(taildrop).state & ZVI_CH_STATE_PQ_COUNT);
}

/* A fast channel is bound through its FMU flow whether or not it was made
   for interworking: a host-mode fast channel that no binding marked has no
   binding to modify, and the modify binds nothing. */
TEST_F(GenericAgg, AFastModifyOfAChannelNeverBoundBindsNothing)
{
    up(true, false, true);
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 0;
    ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
    ch.tx_shaping_params = wfq_;
    const ZV_handle h = ZV_ChannelCreate(3, enet_device_, ces_qnode_, 1, ZV_CHANNEL_ENET, &ch);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // Makes sure the channel really takes the fast path; otherwise the refusals below would say
    // nothing about FMU flows.
    ASSERT_NE(0, ZVI_ChannelIsFastByHandle(h));
    // A marker that differs from the 0 and 8 which plain and tail-drop bindings write, so any
    // write by the refused modifies is seen.
    tx_record(h).drop_mode = 0x5A;
    ZV_tx_binding plain{};
    ZV_tx_binding_fmu fmu{};
    fmu.value = 4;
    zdrv_test::ErrorCapture errors;
    // Command 0x4 is used, not the 0x1 that a fast flow refuses as an invalid command, so the
    // error here comes from the missing binding.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CHANNEL_NOT_BOUND),
              ZV_IwTxBindingModify(h, 0x4, ZV_IW_TX_BINDING_PLAIN, &plain));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CHANNEL_NOT_BOUND),
              ZV_IwTxBindingModify(h, 0x4, ZV_IW_TX_BINDING_FMU_TAILDROP, &fmu));
    EXPECT_FALSE(tx_record(h).state & ZVI_CH_STATE_PQ_COUNT);
    EXPECT_EQ(0x5Au, tx_record(h).drop_mode);
}

/* Type 9 binds a CES-shaped channel through its FMU flow and its QAT entry.
   An Ethernet channel's QAT entry is in its port group's QAT, which the
   commit lays out when a port of the group shapes CES traffic itself; on a
   port that does not, the channel has no QAT entry: the binding is refused
   with ZV_ERR_ZDRV and binds nothing, the FMU flow included. */
class FastAndQatBinding : public GenericAgg, public ::testing::WithParamInterface<bool> {};

TEST_P(FastAndQatBinding, BindsThroughThePortGroupsQatOrNothing)
{
    // Has to come before up(), which creates the Ethernet port and commits; the group's QAT is
    // laid out, or not, at that point.
    port_ces_shaping_ = GetParam();
    up(true, false, true);
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 1;
    ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ | ZV_CH_ENET_SHAPING_CES;
    ch.tx_shaping_params = wfq_;
    ch.tx_cwid = kCesWheel;
    const ZV_handle h = ZV_ChannelCreate(3, enet_device_, ces_qnode_, 1, ZV_CHANNEL_ENET, &ch);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // The record of the group that the Ethernet port made in ces_prepare belongs to. Its qat and
    // tx_channels fields give the range in which the channel's entry must lie.
    const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[10];
    ZV_tx_binding plain{};
    plain.max_threshold = 0x40;
    tx_record(h).drop_mode = 0x5A; /* a mark the FMU step overwrites */
    zdrv_test::ErrorCapture errors;
    const ZV_status bound = ZV_IwTxBindingCreate(h, ZV_IW_TX_BINDING_FAST_AND_QAT, &plain);
    if (!port_ces_shaping_) {
        EXPECT_EQ(0u, g.qat) << "no port of the group shapes: no QAT";
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), bound);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CHANNEL_NOT_BOUND),
                  ZV_IwTxBindingModify(h, 0x4, ZV_IW_TX_BINDING_PLAIN, &plain))
            << "nothing was bound";
        EXPECT_FALSE(tx_record(h).state & ZVI_CH_STATE_PQ_COUNT);
        EXPECT_EQ(0x5Au, tx_record(h).drop_mode) << "the FMU flow took no binding";
        return;
    }
    ASSERT_EQ(ZV_status{ZV_OK}, bound) << std::hex << bound << (errors.empty() ? "" : " in " + errors.last().function);
    ASSERT_NE(0u, g.qat);
    const uintptr_t e = ZVI_IwQatEntry(h);
    ASSERT_NE(0u, e);
    // An entry is 32 bytes and the group has one for each of its tx_channels, so the address must
    // fall in [qat, qat + tx_channels * 32).
    EXPECT_TRUE(e >= g.qat && e < g.qat + uintptr_t{g.tx_channels} * 32u) << "an entry of the group's QAT";
    EXPECT_EQ(1u, zvl_be_load32(e)) << "queue word after a create";
    // For max_threshold 0x40 the word at offset 12 is 0x4000.
    EXPECT_EQ(0x40u * 256u, zvl_be_load32(e + 12)) << "threshold x 256";
    EXPECT_EQ(0u, tx_record(h).drop_mode) << "plain";
}

/* Type 9 on a channel with an FMU flow answers what the flow's binding
   answers: a flow that refuses binds nothing through the QAT either (else
   the QAT would queue into a flow without the binding's threshold). No
   public call leaves a live channel's flow without its FIFO, so the refusal
   is planted here by pointing the flow at no FIFO, and put back after. */
TEST_F(GenericAgg, FastAndQatAnswersWhatTheFlowAnswers)
{
    port_ces_shaping_ = true;
    up(true, false, true);
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 1;
    ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ | ZV_CH_ENET_SHAPING_CES;
    ch.tx_shaping_params = wfq_;
    ch.tx_cwid = kCesWheel;
    const ZV_handle h = ZV_ChannelCreate(3, enet_device_, ces_qnode_, 1, ZV_CHANNEL_ENET, &ch);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ASSERT_NE(nullptr, tx_record(h).fmu);
    // The entry is shown to exist first, so the refusal below cannot be the one for a port without
    // a QAT; it has to come from the flow.
    const uintptr_t e = ZVI_IwQatEntry(h);
    ASSERT_NE(0u, e);
    // Fills the 32 bytes of the entry with a pattern, so that a QAT write made before the flow
    // refused would be noticed in whichever word it fell.
    for (ZV_U32 w = 0; w < 8; w++)
        zvl_be_store32(e + 4 * w, 0xA5A5A5A5u);
    ZV_tx_binding plain{};
    plain.max_threshold = 0x40;
    tx_record(h).drop_mode = 0x5A;

    const ZV_U32 fifo = tx_record(h).fmu->fifo;
    // From here until the saved FIFO is put back, the flow cannot take a binding. No ASSERT stands
    // between the two, so the test cannot return with the flow left in this state.
    tx_record(h).fmu->fifo = ZVI_FMU_NO_L3;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwTxBindingCreate(h, ZV_IW_TX_BINDING_FAST_AND_QAT, &plain));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CHANNEL_NOT_BOUND),
                  ZV_IwTxBindingModify(h, 0x4, ZV_IW_TX_BINDING_PLAIN, &plain))
            << "nothing was bound";
    }
    EXPECT_FALSE(tx_record(h).state & ZVI_CH_STATE_PQ_COUNT);
    EXPECT_EQ(0x5Au, tx_record(h).drop_mode);
    for (ZV_U32 w = 0; w < 8; w++)
        EXPECT_EQ(0xA5A5A5A5u, zvl_be_load32(e + 4 * w)) << "QAT word " << w;

    tx_record(h).fmu->fifo = fifo;
    // The same channel and the same binding now succeed, which ties the refusal above to the FIFO
    // and to nothing else in the setup.
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(h, ZV_IW_TX_BINDING_FAST_AND_QAT, &plain));
    EXPECT_EQ(0x40u * 256u, zvl_be_load32(e + 12)) << "threshold x 256";
    EXPECT_EQ(0u, tx_record(h).drop_mode) << "plain";
}

// Runs the test once with a port that does not shape and once with one that does. The names
// returned here become part of the test names, which gtest restricts to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(PortShapes, FastAndQatBinding, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "PortShapesCesTraffic" : "PortDoesNotShape");
                         });

/* The binding changes only the binding bits of a generic aggregation's mode
   word (22, 28 by the channel's drop kind; 27 cleared for a channel): its
   GPMT bit 15 and its own bits 23-16 stay as the create wrote them, through
   the create and through a modify of the output. The create leaves the
   output word and the drop threshold alone. */
TEST_F(GenericAgg, ABoundAggregationKeepsItsOwnModeBits)
{
    up(true, false, true);
    const ZV_handle mcp = generic_output(1, ZVI_TX_DROP_MCP), taildrop = generic_output(2, ZVI_TX_DROP_FMU_TAILDROP);
    ZV_iw_agg_generic c = config();
    c.txfunc = mcp;
    c.gpmt = second_gpmt();
    c.rfcs = 1;
    c.statmode = 1;
    /* A drop threshold an earlier aggregation left in every entry. */
    for (ZV_U32 i = 32; i < 32u + iw_config_.max_aggs; i++)
        zvi::fiwt::Word6::fbp_drop_threshold.update(fiwt(i), 0xABCD);
    const ZV_handle h = create(c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const uintptr_t e = fiwt(zvi::handle_index(h));
    // The mode word is compared as a whole, so a stray bit fails too: with the MCP output it must
    // be 0x04C08000, and after the change to the tail-drop output 0x14808000.
    constexpr ZV_U32 kOwn = 1u << 26 | 1u << 23 | 1u << 15; /* statmode, rfcs, GPMT */
    EXPECT_EQ(kOwn | 1u << 22, zvl_be_load32(e + 8)) << std::hex << zvl_be_load32(e + 8);
    // Offset 26 is the low half of word 6, the field the loop above seeded.
    EXPECT_EQ(0xABCDu, zvl_be_load16(e + 26)) << "the drop threshold is not the create's";

    c.txfunc = taildrop;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(h, 0, ZV_IW_FLOW_AGG_CMD_TXFUNC, &c));
    EXPECT_EQ(kOwn | 1u << 28, zvl_be_load32(e + 8)) << std::hex << zvl_be_load32(e + 8);
    // The output is kept in the software entry as well. Both sides are cast to the same unsigned
    // type, as the field can also hold -1.
    EXPECT_EQ(ZV_U32(taildrop), ZV_U32(ZVI_IwFlowAggEntry(h)->binding));
}

/* The entry keeps the PECS, its global-information handle and whether the
   PECS needs one: a modify of the global-information handle alone is held
   against that. */
TEST_F(GenericAgg, AGlobalInformationModifyAloneKnowsThePecsNeedsOne)
{
    up(true, false, true);
    // Set before the create, because that is when the entry records whether its PECS needs global
    // information.
    service.has_global = 1;
    service.bytes = {1, 2};
    const ZV_handle gi = ZV_GpePecsGlobalInfoCreate(pecs_, 0, nullptr);
    ASSERT_FALSE(ZV_ERROR_P(gi)) << std::hex << gi;
    ZV_iw_agg_generic c = config();
    c.txfunc = generic_output(1, ZVI_TX_DROP_PLAIN);
    c.pecs = pecs_;
    c.pecs_flow_info = &service;
    c.pecs_global_info = gi;
    const ZV_handle h = create(c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const uintptr_t e = fiwt(zvi::handle_index(h));
    // Offset 16 is the upper half of word 4, which takes the low 16 bits of the global-information
    // handle.
    ASSERT_EQ(gi & 0xFFFFu, zvl_be_load16(e + 16));

    zdrv_test::ErrorCapture errors;
    c.pecs_global_info = 0;
    EXPECT_EQ(generic_agg_err(ZV_ERR_IW_GENERIC_FLOW_AGG_PECS_GLOBAL_INFO_HANDLE_MISSING),
              ZV_IwFlowAggregationModifyCmd(h, 0, ZV_IW_GENERIC_CMD_GLOBAL_INFO, &c));
    EXPECT_EQ(gi & 0xFFFFu, zvl_be_load16(e + 16)) << "the refused modify wrote nothing";
    c.pecs_global_info = gi;
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(h, 0, ZV_IW_GENERIC_CMD_GLOBAL_INFO, &c));
    EXPECT_EQ(gi & 0xFFFFu, zvl_be_load16(e + 16)) << "not 0xFFFF: the PECS needs it";
}

TEST_F(GenericAgg, StatisticsOfThirteenCounters)
{
    up();
    const ZV_handle h = made(kGeneric);
    const ZV_U32 i = zvi::handle_index(h);
    // Counters are found by the aggregation's index: 32 bytes for each in one table, where the
    // 16-bit counters lie, and 8 bytes in the other, which holds the 32-bit one.
    const uintptr_t fiwst = g_->iw_bases[ZVI_IW_BASE_FIWST + 1] + 32 * i;
    const uintptr_t gt = g_->iw_bases[ZVI_IW_BASE_GT_FIWST + 1] + 8 * i;
    ZV_iw_generic_flow_stats s{};
    // The first reading is placed just below each counter's limit so that the second one wraps.
    // The 32-bit counter goes from 0xFFFFFFF0 to 3, which must give a high word of 1 and a low
    // word of 3.
    zvl_be_store32(gt, 0xFFFFFFF0u);
    zvl_be_store16(fiwst + 8, 0xFFF0);
    zvl_be_store16(fiwst + 12, 5);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(h, ZV_IW_STAT_GENERIC_AGG, &s));
    zvl_be_store32(gt, 3);
    zvl_be_store16(fiwst + 8, 2);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(h, ZV_IW_STAT_GENERIC_AGG, &s));
    EXPECT_EQ(1u, s.counter[0][0]);
    EXPECT_EQ(3u, s.counter[0][1]);
    EXPECT_EQ(0u, s.counter[1][0]);
    EXPECT_EQ(0x10002u, s.counter[1][1]) << "a 16-bit counter wraps by 65,536";
    // This counter did not move between the two readings, so its 5 must be counted once and not
    // added again.
    EXPECT_EQ(5u, s.counter[12][1]) << "counter 13: the halfword at 12";
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(h, ZV_IW_STAT_GENERIC_AGG, &s));
    EXPECT_EQ(0u, s.counter[0][1]);
    // The reset also clears the counter in chip memory, not just the returned totals.
    EXPECT_EQ(0u, zvl_be_load32(gt));
}

TEST_F(GenericAgg, InternalSwitchingAggregations)
{
    up();
    const ZV_handle ch = tx_channel(2);
    // The channel is made to look like one on an internal-switching device by planting that
    // device's handle in its record. Channel 3 below is left without it and is refused as an
    // output for that reason.
    tx_record(ch).device = zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_INTSW_CLASS, 0, 3);
    ZV_iw_agg_intsw c{9, ch, 0, 0};
    const ZV_U32 before = free_first();
    zdrv_test::ErrorCapture errors;
    c.intsw_reserved = 1;
    EXPECT_EQ(generic_agg_err(ZV_ERR_IW_INTSW_ILLEGAL_CONFIG), ZV_IwFlowAggregationCreate(0, kIntsw, &c));
    c.intsw_reserved = 0;
    c.txfunc = tx_channel(3);
    EXPECT_EQ(generic_agg_err(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC), ZV_IwFlowAggregationCreate(0, kIntsw, &c));
    EXPECT_EQ(before, free_first());
    c.txfunc = ch;
    const ZV_handle h = ZV_IwFlowAggregationCreate(0, kIntsw, &c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // Words 1 to 15 of the entry must be zero: this type uses no mode bits, no flow information
    // and no GPMT index. Word 0 is left out of the check.
    for (ZV_U32 off = 4; off < 64; off += 4)
        EXPECT_EQ(0u, zvl_be_load32(fiwt(zvi::handle_index(h)) + off)) << off;
    EXPECT_EQ(ZV_handle(ZVI_IwFlowAggEntry(h)->binding), ch);
    EXPECT_EQ(generic_agg_err(ZV_ERR_INVALID_IW_TYPE), ZV_IwFlowAggregationModifyCmd(h, 0, 1, &c)) << "no modify";
}

} // namespace
