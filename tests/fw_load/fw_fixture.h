// A simulated chip brought to "system init done, firmware registered": the
// driver initialised, chip 0's memory map filled, its capability record
// filled from the chip and its engine groups registered with images from the
// stand-in builder, and its thread-arbiter record made. Tests of the firmware
// load and the firmware global parameters start from it:
//
//     class MyTest : public FwTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(bring_up_firmware({image_of(100)}, 2, 65536));
//         ...
//         code_memory().code(0)                   // what group 0 holds
//     }
#ifndef FW_FIXTURE_H
#define FW_FIXTURE_H

#include <cstdint>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_image.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "memory/memory_fixture.h"
#include "zsim_code_memory.h"

class FwTest : public MemoryTest {
protected:
    using Bytes = std::vector<ZV_U8>;
    using Words = std::vector<ZV_U32>;

    /* An image whose identity section at address 0 holds `words` data words
       (at least the nine of the identity block), features as given; the code
       words after the identity block differ from each other and from the
       filler word. */
    static zvdps::ImageBuilder image_of(ZV_U32 words, std::vector<unsigned> features = {})
    {
        zvdps::ImageBuilder b;
        b.version(0x00010002);
        for (unsigned f : features)
            b.feature(f);
        Words code;
        for (ZV_U32 i = zvdps::kIdentityWords; i < words; ++i)
            code.push_back(0xA5000000u ^ (i * 2654435761u));
        b.identity_code(code);
        return b;
    }

    /* Driver init, memory map, capabilities (engine groups and code-memory
       size as given), default TRS masks, TA record; then the images of
       `builders` registered (group g runs image g on chips with fewer than
       three groups, else the image that bit g of mask selects). */
    ::testing::AssertionResult bring_up_firmware(const std::vector<zvdps::ImageBuilder> &builders, ZV_U32 groups,
                                                 ZV_U32 code_words, ZV_U32 mask = 0)
    {
        if (auto r = bring_up(); !r)
            return r;
        if (ZV_status s = ZVI_CapabilityCreate(0); s != ZV_OK)
            return ::testing::AssertionFailure() << "ZVI_CapabilityCreate: " << std::hex << s;
        if (ZV_status s = ZVI_CapabilityHwDevice(0); s != ZV_OK)
            return ::testing::AssertionFailure() << "ZVI_CapabilityHwDevice: " << std::hex << s;
        if (auto r = set_caps(groups, code_words); !r)
            return r;
        ZVI_trs_allocation *trs = ZVI_RegistryChipBlockGet(0)->trs_allocation;
        trs->word[0] = trs->word[1] = 0xFFFFFFFFu;
        if (ZV_status s = ZVI_TaInitialize(0); s != ZV_OK)
            return ::testing::AssertionFailure() << "ZVI_TaInitialize: " << std::hex << s;
        return register_images(builders, mask);
    }

    ::testing::AssertionResult set_caps(ZV_U32 groups, ZV_U32 code_words)
    {
        if (ZVI_CapabilitySet(0, ZVI_CAP_ZELHIVE_LIMIT, groups) != ZV_OK ||
            ZVI_CapabilitySet(0, ZVI_CAP_RAM_LIMIT, code_words) != ZV_OK)
            return ::testing::AssertionFailure() << "capability set";
        return ::testing::AssertionSuccess();
    }

    /* (Re-)registers the images; images_[s] is what the driver holds for s. */
    ::testing::AssertionResult register_images(const std::vector<zvdps::ImageBuilder> &builders, ZV_U32 mask = 0)
    {
        images_.clear();
        tables_.clear();
        for (const auto &b : builders) {
            images_.push_back(b.image());
            tables_.push_back(b.pc_table());
        }
        while (images_.size() < 2) {
            images_.push_back(images_.front());
            tables_.push_back(tables_.front());
        }
        ZV_U8 *const images[2] = {images_[0].data(), images_[1].data()};
        ZV_U16 *const tables[2] = {tables_[0].data(), tables_[1].data()};
        if (ZV_status s = ZVI_DpsFeatures(0, tables, images, mask); s != ZV_OK)
            return ::testing::AssertionFailure() << "ZVI_DpsFeatures: " << std::hex << s;
        return ::testing::AssertionSuccess();
    }

    /* Word i of the image the driver registered as image s (after its stamp). */
    ZV_U32 image_word(unsigned s, ZV_U32 i) { return zvi::dps::word(images_.at(s).data(), i); }

    zsim::CodeMemory &code_memory() { return chip.block<zsim::CodeMemory>(); }
    ZVI_ta_record *ta() { return zvi::find<zvi::slot::Ta>(0); }
    ZVI_firmware_image_record *group_record(ZV_U32 g)
    {
        return zvi::find<zvi::slot::Zelhive>(0, g);
    }

    std::vector<Bytes> images_;
    std::vector<std::vector<ZV_U16>> tables_;
};

#endif
