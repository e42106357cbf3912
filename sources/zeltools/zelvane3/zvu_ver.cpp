/*
 * "ver": the driver and firmware build numbers of every engine group, from
 * word 0 of each group's program RAM (the driver's build in the upper half,
 * the firmware's in the lower), a warning when the groups disagree on the
 * driver's build, and each group's feature words (program-RAM words 1-15).
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_ver"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools/zelvane3/zvu_tb.h"
#include "zv_errors.h"

namespace zvu {

const ZVU_cmd_record zver_cmd = {"ver", "ver", "VER = code VERsion\n\r\tPrints the ZDRV and DPS version number", nullptr, 0,
                                 0, "Prints the ZDRV and DPS version number"};

} // namespace zvu

extern "C" ZV_status ZVU_ZVer(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    ZV_U32 code = 0;
    if (!runs_without_words(zver_cmd, argc, argv, ZV_ERR_ZELTOOLS_INVALID_PARAMETER, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    static ZVU_tb_data r;
    ZV_U32 build = 0; /* remembered over the whole command */
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        if (chips > 1)
            print("\nZelvane%d:\n", static_cast<int>(chip));
        r.num_zh = 0;
        (void)ZVU_ZH(chip, 0, ZVU_ZH_VERSION, &r);
        print("\n");
        for (ZV_U32 g = 0; g < r.num_zh; g++) {
            const ZVU_tb_version &v = r.version[g];
            if (build == 0) {
                build = v.version;
                print("ZDRV Build: %d\n", static_cast<int>(build));
            } else if (v.version != build) {
                print("Warning - different ZDRV build numbers\n");
                print("Zelhive-%d:ZDRV Build: %d\n", static_cast<int>(g), static_cast<int>(v.version));
            }
            print("Zelhive-%d:DPS Build: %04u\n", static_cast<int>(g), v.code_version);
        }
        for (ZV_U32 g = 0; g < r.num_zh; g++) {
            print("\nZH-%d features set:\n", static_cast<int>(g));
            for (ZV_U32 k = 0; k < 15; k++) {
                print("%8.8x ", r.version[g].pram[k]);
                if (k % 5 == 4)
                    print("\n");
            }
        }
        print("\n");
    }
    return ZV_OK;
}
