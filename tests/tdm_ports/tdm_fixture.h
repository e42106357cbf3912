// TDM ports on the simulated chip after ZV_SysInit: port configurations over
// the fixture's slot groups, the port record and the sixteen TDI blocks of
// the chip (zsim::Tdi).
//
//     class MyTest : public TdmTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ZV_port_tdm c = config({{1, 24}, {0, 0}});
//         ASSERT_EQ(handle(5), ZV_PortCreate(0, 5, &c));
//         record(5).tmr[2] ...
//     }
#ifndef TDM_FIXTURE_H
#define TDM_FIXTURE_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_tdi_reg.h"
#include "layer_1/tdi/zvi_tdi.h"
#include "system/system_fixture.h"
#include "zdrv_port.h"
#include "zdrv_tdm.h"
#include "zsim.h"
#include "zsim_tdi.h"

class TdmTest : public SystemTest {
protected:
    bool up() { return sys_init(default_context()); }

    static ZV_handle handle(ZV_U32 port) { return 0x0C200000u | port; }
    static ZV_handle alloc_handle(ZV_U32 port) { return 0x64200000u | port; }

    /* A configuration over the slot groups given (kept by the fixture). */
    ZV_port_tdm config(std::initializer_list<ZV_tdm_slotgroup> groups)
    {
        groups_.emplace_back(groups);
        ZV_port_tdm c{};
        c.slotgroups = groups_.back().data();
        return c;
    }

    ZVI_tdi_port_record &record(ZV_U32 port) { return *ZVI_TdiPortRecord(0, port); }
    ZVI_registry_resource_entry &entry(ZV_U32 k) { return *ZVI_RegistryResourceEntryGet(0, k); }
    zsim::Tdi &tdi() { return chip.block<zsim::Tdi>(); }
    std::uint32_t reg(ZV_U32 port, std::uint32_t off) { return tdi().reg(port - 4, off); }

    /* The map of a port as {protocol, slots} pairs up to the entry flagged last. */
    static std::vector<std::pair<int, int>> map(const ZVI_tdi_port_record &r)
    {
        std::vector<std::pair<int, int>> m;
        for (const ZVI_tmr_entry &e : r.tmr) {
            m.emplace_back(e.protocol, e.count + 1);
            if (e.flags & ZVI_TMR_LAST)
                break;
        }
        return m;
    }

    std::vector<std::vector<ZV_tdm_slotgroup>> groups_;
};

#endif
