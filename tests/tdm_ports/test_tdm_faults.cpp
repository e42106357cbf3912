// HDLC and Frame Relay devices of a TDM line when host memory runs out: each
// host allocation of a create and of a pre-allocation is failed in turn.
// Every refusal answers ZV_ERR_MEMORY_ALLOCATION, leaves the slot's entry,
// its records and the port as they were, and the system commit that follows
// succeeds. (A record a refusal kept would be reported by the leak check at
// the end of the program; the host bytes are not compared, as the simulated
// chip keeps logs of the register writes.)
//
// Host allocations are failed through the linker: this program is linked
// with the C allocation functions wrapped (CMakeLists.txt), so every call
// the driver makes reaches the counter below first.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "layer_2/packet/tdi/zvi_tdi_serial.h"
#include "support/error_capture.h"
#include "tdm_ports/tdm_fixture.h"
#include "zdrv_device.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

/* Armed: `left` more allocations are served, then every one fails. */
struct TdmHostFaults {
    bool armed = false;
    std::size_t left = 0;
    bool failed = false;
} g_tdm_host;

bool tdm_serve()
{
    if (!g_tdm_host.armed)
        return true;
    if (g_tdm_host.left == 0) {
        g_tdm_host.failed = true;
        return false;
    }
    g_tdm_host.left--;
    return true;
}

} // namespace

extern "C" {
void *__real_malloc(std::size_t);
void *__real_calloc(std::size_t, std::size_t);
void *__real_realloc(void *, std::size_t);
void *__wrap_malloc(std::size_t n) { return tdm_serve() ? __real_malloc(n) : nullptr; }
void *__wrap_calloc(std::size_t n, std::size_t size) { return tdm_serve() ? __real_calloc(n, size) : nullptr; }
void *__wrap_realloc(void *p, std::size_t n) { return tdm_serve() ? __real_realloc(p, n) : nullptr; }
}

namespace {

constexpr ZV_U32 kTdmFaultsLastStep = 20; /* far more allocations than a create makes */
constexpr ZV_U32 kTdmFaultsPort = 5;
constexpr ZV_U32 kTdmFaultsSlot = kTdmFaultsPort + 1271;

class TdmFaults : public TdmTest {
protected:
    void TearDown() override
    {
        g_tdm_host = TdmHostFaults{};
        TdmTest::TearDown();
    }

    /* The chip up, a receive queue for Frame Relay devices and TDM port 5 of
       24 slots in entries of 8. */
    bool line_up()
    {
        if (!up())
            return false;
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        ZV_qnode_iwq iq{1, 64, pool};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        ZV_port_tdm c = config({{1, 24}, {0, 0}});
        c.pkt_limits = {8, 8, 0, 0, 1};
        return !ZV_ERROR_P(pool) && !ZV_ERROR_P(qnode_) &&
               ZV_PortCreate(0, kTdmFaultsPort, &c) == handle(kTdmFaultsPort);
    }

public:
    /* The configurations the calls use (the subjects' lambdas read them). */
    ZV_device_tdm_hdlc hdlc()
    {
        ZV_device_tdm_hdlc c{};
        c.n_ranges = 1;
        c.ranges = &range_;
        c.n_flags = 2, c.tx_mode = 1, c.max_sdu = 1536;
        return c;
    }
    ZV_device_tdm_fr fr()
    {
        ZV_device_tdm_fr c{};
        c.n_ranges = 1;
        c.ranges = &range_;
        c.n_flags = 2, c.max_sdu = 1536, c.n_dlci = 32, c.first_dlci = 16, c.rx_max_sdu = 1536;
        c.rx_queue = qnode_;
        return c;
    }

protected:
    /* The slot's records, head first, as their addresses. */
    std::vector<const void *> chain()
    {
        std::vector<const void *> c;
        for (auto *d = static_cast<const ZVI_tdi_serial_device *>(entry(kTdmFaultsSlot).object); d; d = d->next)
            c.push_back(d);
        return c;
    }

    struct Subject {
        const char *name;
        std::function<void(TdmFaults &)> before; /* unarmed; may be empty */
        std::function<ZV_handle(TdmFaults &)> call;
    };

    /* The call with one more allocation served at each try, on a fresh
       system each time, until it succeeds; answers the refused tries. */
    ZV_U32 fail_each(const Subject &subject)
    {
        for (ZV_U32 step = 0; step < kTdmFaultsLastStep; step++) {
            SCOPED_TRACE(testing::Message() << subject.name << ", fault at step " << step);
            if (!line_up()) {
                ADD_FAILURE() << "line up: " << std::hex << status();
                return step;
            }
            if (subject.before)
                subject.before(*this);
            const void *object = entry(kTdmFaultsSlot).object;
            const ZV_U32 state = entry(kTdmFaultsSlot).state;
            const std::vector<const void *> records = chain();
            const ZVI_tdi_port_record port = record(kTdmFaultsPort);
            ZV_handle h = 0;
            {
                zdrv_test::ErrorCapture quiet;
                g_tdm_host = TdmHostFaults{true, step, false};
                h = subject.call(*this);
                g_tdm_host.armed = false;
            }
            if (!ZV_ERROR_P(h)) {
                EXPECT_FALSE(g_tdm_host.failed) << "a served call after a failed host allocation";
                (void)ZV_DriverRelease();
                return step;
            }
            EXPECT_TRUE(g_tdm_host.failed) << "refused without a failed allocation";
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MEMORY_ALLOCATION), h);
            EXPECT_EQ(object, entry(kTdmFaultsSlot).object);
            EXPECT_EQ(state, entry(kTdmFaultsSlot).state);
            EXPECT_EQ(records, chain());
            EXPECT_EQ(port.protocol_mode, record(kTdmFaultsPort).protocol_mode);
            EXPECT_EQ(map(port), map(record(kTdmFaultsPort)));
            EXPECT_EQ(port.hdlc_rx_pc, record(kTdmFaultsPort).hdlc_rx_pc);
            EXPECT_TRUE(commit()) << "the commit after the refusal: " << std::hex << status();
            (void)ZV_DriverRelease();
        }
        ADD_FAILURE() << subject.name << ": never served";
        return kTdmFaultsLastStep;
    }

    ZV_tdm_slot_range range_{8, 15};
    ZV_handle qnode_ = 0;
};

TEST_F(TdmFaults, EachHostAllocationFailedInTurnLeavesTheLineAsItWas)
{
    const ZV_handle line = handle(kTdmFaultsPort);
    const Subject subjects[] = {
        {"HDLC create on a bare line", {},
         [line](TdmFaults &t) {
             ZV_device_tdm_hdlc c = t.hdlc();
             return ZV_DeviceCreate(line, 0, ZVI_DEV_HDLC, &c);
         }},
        {"Frame Relay create over a pre-allocated record",
         [line](TdmFaults &t) {
             ZV_device_tdm_fr c = t.fr();
             ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceAlloc(line, 0, ZVI_DEV_FR, &c)));
         },
         [line](TdmFaults &t) {
             ZV_device_tdm_fr c = t.fr();
             return ZV_DeviceCreate(line, 0, ZVI_DEV_FR, &c);
         }},
        {"Frame Relay pre-allocation on a bare line", {},
         [line](TdmFaults &t) {
             ZV_device_tdm_fr c = t.fr();
             return ZV_DeviceAlloc(line, 0, ZVI_DEV_FR, &c);
         }},
        {"HDLC pre-allocation behind another",
         [line](TdmFaults &t) {
             ZV_device_tdm_hdlc c = t.hdlc();
             ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceAlloc(line, 0, ZVI_DEV_HDLC, &c)));
         },
         [line](TdmFaults &t) {
             ZV_device_tdm_hdlc c = t.hdlc();
             return ZV_DeviceAlloc(line, 0, ZVI_DEV_HDLC, &c);
         }},
    };
    for (const Subject &s : subjects)
        EXPECT_GT(fail_each(s), 0u) << s.name << ": the call takes host memory";
}

} // namespace
