// An IMA group create when memory runs out: each host allocation and each
// chip allocation of each bank is failed in turn; every refusal leaves the
// heaps, the resource table and the system's set of groups as they were,
// and the first create that succeeds gives the clean call's handle.
#define ZVI_SOURCE "../tests/alloc_faults_a/test_ima_alloc_faults"
#include <sstream>
#include <string>

#include "ima/ima_fixture.h"
#include "support/alloc_faults.h"

namespace {

namespace ima_af = zdrv_test::alloc_faults;

class ImaAllocFaults : public ImaTest {
protected:
    void TearDown() override
    {
        ima_af::disarm();
        ImaTest::TearDown();
    }

    /* The shaping rate tables (virtual bus 9) off the internal bus, whose
       memory a delete may not give back. */
    ZV_context default_context() override
    {
        ZV_context ctx = ImaTest::default_context();
        ctx.bus_bank[9] = ZV_bus_bank{3, 0};
        return ctx;
    }

    /* The groups the IMA system holds. */
    static std::string groups_taken()
    {
        std::ostringstream s;
        for (ZV_U32 w : ima().group_set)
            s << std::hex << w << ' ';
        return s.str();
    }
};

/* A plain group, one resolving VPI/VCI through its own VC table, and one
   shaped hierarchically (its key list and the shaping groups' tables and
   TPT entries). */
TEST_F(ImaAllocFaults, GroupCreatesGiveEverythingBackAtEachFault)
{
    static const ZV_ima_vc_range kRange[] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    atm_global_.hier_groups = 4; /* hierarchical TPT entries for the shaped group's key */
    ASSERT_TRUE(up([](ZV_ima_system &c) { c.vc_range_list_count = 1, c.vc_range_lists = kRange; }));
    ZV_ima_group plain = group_config();
    ZV_ima_atm_device table_mode{0, 0, 0, 0, 0, 0};
    ZV_ima_group table = group_config();
    table.atm_device = &table_mode;
    table.vc_ranges = kRange;
    ZV_ima_atm_device hier = atm_device_;
    hier.shaping_mode = 1;
    hier.shaping_group = 5;
    ZV_ima_group shaped = group_config();
    shaped.atm_device = &hier;
    const auto group = [](const char *name, const ZV_ima_group &c) {
        return ima_af::Subject{name, [&c] { return ZV_ImaGroupCreate(system(), &c); },
                               [](ZV_handle g) { return ZV_ImaGroupDelete(system(), g); }, true, groups_taken};
    };
    const ima_af::Subject subjects[] = {
        group("plain group", plain),
        group("table-mode group", table),
        group("hierarchically shaped group", shaped),
    };
    ZV_U32 refused = 0;
    for (const ima_af::Subject &subject : subjects) {
        refused += ima_af::fail_host(subject);
        refused += ima_af::fail_each_bank(subject);
    }
    EXPECT_GT(refused, 0u) << "the shaped group takes memory";
}

} // namespace
