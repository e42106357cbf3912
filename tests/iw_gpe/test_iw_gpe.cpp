// The generic processing engine on bridgedemo's chip: PECS sections placed
// behind the firmware image, global-information records read from the chip
// array at TA base 413.
#include <gtest/gtest.h>

#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw_gpe.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_gpe.h"
#include "zvl_access.h"

namespace {

// Runs the processing engine's module init, the creation of code sections and the creation and
// change of global-information records through the public calls, then checks returned handles and
// codes, the host-side blocks and the bytes in chip memory. One service answer at file level is
// shared by gpe_service_fn and the tests: a test sets it, the driver calls the function during a
// record call, and SetUp puts it back. The module must be initialised before a section is created,
// and records also need the commit. Refused calls are followed by a look at the counts, which must
// not have moved.
constexpr ZV_status gpe_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

/* What the service function answers. */
struct GpeService {
    ZV_U8 has_global = 1;
    ZV_U32 result = 0;
    std::vector<ZV_U8> bytes;
    // Makes the conversion answer a null pointer while the length still comes from the vector, so
    // a length without bytes can be produced.
    bool null_bytes = false;
};
GpeService gpe_service;

// Two paths: the has-global question writes one byte and answers 0 whatever the set result is; any
// other operation is treated as a conversion and answers gpe_service.result.
ZV_U32 gpe_service_fn(ZV_U32 op, void *, void *output)
{
    if (op == ZV_PECS_OP_HAS_GLOBAL) {
        static_cast<ZV_U8 *>(output)[0] = gpe_service.has_global;
        return 0;
    }
    auto *c = static_cast<ZV_pecs_converted *>(output);
    // The driver gets a pointer into the vector's own storage, so a test must finish changing the
    // bytes before it makes the call.
    c->bytes = gpe_service.null_bytes ? nullptr : gpe_service.bytes.data();
    c->length = static_cast<ZV_U32>(gpe_service.bytes.size());
    return gpe_service.result;
}

class Gpe : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        // The answer is a file-level object and outlives each fixture, so a failure set up by one
        // test would otherwise reach the next.
        gpe_service = GpeService{};
    }
    void init(ZV_U16 pecs = 2, ZV_U16 records = 2)
    {
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ZV_module_gpe_init m{pecs, records};
        ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_GpeModuleInit, &m));
    }
    /* A section of n words, entry offset 2, no relocations. */
    ZV_gpe_pecs pecs(ZV_U32 n)
    {
        // For n = 8 this holds 10 words: a 0, the size 8, then eight code words of 0x11111111.
        words_.assign(n + 2, 0x11111111u);
        words_[0] = 0;
        words_[1] = n;
        relocations_ = {0, 2};
        // The result points at image_info_, which points into both vectors. A further call of pecs
        // rewrites them in place, so a ZV_gpe_pecs made earlier then describes the newer section.
        image_info_ = ZV_pecs_image_info{words_.data(), relocations_.data(), 0, "a pecs name longer than 29 chars"};
        return ZV_gpe_pecs{&image_info_, gpe_service_fn};
    }
    // Needs a successful module init: before it the registry answers null and there is nothing to
    // refer to.
    ZVI_gpe_module &module() { return *ZVI_RegistryGpe(0); }
    uintptr_t record(ZV_handle gi)
    {
        // The low three bits of the register value are not part of the address and are masked off.
        // Records are 64 bytes apart and indexed by the handle's low 16 bits, so 0xC0200001 lies
        // at offset 64.
        const ZV_U32 bus = ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), ZVI_GPE_GI_TA) & ~7u;
        return ZVI_get_host_from_zelbus(0, ZVI_GPE_GI_VBUS, bus) + 64 * (gi & 0xFFFF);
    }

    std::vector<ZV_U32> words_, relocations_;
    ZV_pecs_image_info image_info_{};
};

TEST_F(Gpe, ModuleInitChecksBothCountsFirst)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    // Each row exceeds one limit by one, 50 sections and 254 records, and keeps the other count
    // legal, so the code shows which check refused it.
    struct Case {
        ZV_U16 pecs, records;
        ZV_U32 code;
    } const cases[] = {{51, 1, ZV_ERR_GPE_INIT_ILLEGAL_NUM_OF_PECS},
                       {1, 255, ZV_ERR_GPE_INIT_ILLEGAL_NUM_OF_PECS_GLOBAL_INFO}};
    for (const Case &k : cases) {
        ZV_module_gpe_init m{k.pecs, k.records};
        EXPECT_EQ(gpe_err(k.code), ZV_ModuleInit(0, ZVI_GpeModuleInit, &m));
        EXPECT_EQ(nullptr, ZVI_RegistryGpe(0)) << "nothing installed";
        // Starts at 9 so that the 0 expected below must come from the read.
        ZV_U32 gpe = 9;
        ASSERT_EQ(ZV_OK, ZVI_CapabilityRead(0, ZVI_CAP_GPE, &gpe));
        EXPECT_EQ(0u, gpe);
    }
    const ZV_gpe_pecs p = pecs(4);
    EXPECT_EQ(gpe_err(ZV_ERR_GPE_MODULE_NOT_INITIALIZED), ZV_GpePecsCreate(0, 0, &p));
    // The largest legal counts are accepted after two refusals, which shows that a refused init
    // does not count as an initialised module.
    ZV_module_gpe_init m{50, 254};
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_GpeModuleInit, &m));
    EXPECT_EQ(gpe_err(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED), ZV_ModuleInit(0, ZVI_GpeModuleInit, &m));
    EXPECT_EQ(50u, module().pecs.count);
    EXPECT_EQ(254u, module().global_info.count);
    ASSERT_TRUE(commit()) << std::hex << status();
}

TEST_F(Gpe, SectionsArePlacedBehindTheImageUpToTheLastCodeWord)
{
    // Room for three sections while only two creates succeed, so the refusals below cannot come
    // from the count.
    init(3);
    ZVI_gpe_pecs_block &b = module().pecs;
    const ZV_U32 first = b.next_code_word;
    ZV_gpe_pecs p = pecs(8);
    const ZV_handle a = ZV_GpePecsCreate(0, 0, &p);
    EXPECT_EQ(0xC0100001u, a);
    const ZVI_gpe_pecs_entry &e = *ZVI_RegistryGpePecsEntry(0, a);
    EXPECT_EQ(first + 2, e.entry_point);
    EXPECT_EQ(first, e.code_offset);
    EXPECT_EQ(8u, e.code_size);
    // The name keeps the first 29 of its 32 characters.
    EXPECT_STREQ("a pecs name longer than 29 ch", e.name);
    // Only the eight code words use up space; the two leading words of the section do not.
    EXPECT_EQ(first + 8, b.next_code_word);

    zdrv_test::ErrorCapture errors;
    // With next at 100 and last at 200 this asks for 101 words and is refused; the 100 words tried
    // next fit and bring next to 200.
    p = pecs(b.last_code_word - b.next_code_word + 1);
    EXPECT_EQ(gpe_err(ZV_ERR_PECS_SECTION_MEMORY_EXCEED), ZV_GpePecsCreate(0, 0, &p)) << "one word more";
    p = pecs(b.last_code_word - b.next_code_word);
    EXPECT_EQ(0xC0100002u, ZV_GpePecsCreate(0, 0, &p)) << "ending at the last usable word";
    EXPECT_EQ(b.last_code_word, b.next_code_word);

    p = pecs(0);
    EXPECT_EQ(gpe_err(ZV_ERR_GPE_PECS_OBJ_TYPE_NOT_SUPPORTED), ZV_GpePecsCreate(0, 1, &p));
    ZV_gpe_pecs none{nullptr, gpe_service_fn};
    EXPECT_EQ(gpe_err(ZV_ERR_PECS_SERVICE_FUNCTION_NOT_EXIST), ZV_GpePecsCreate(0, 0, &none));
    // p still points at image_info_, so clearing the member changes what the next call sees
    // without building p again.
    image_info_.section = nullptr;
    EXPECT_EQ(gpe_err(ZV_ERR_PECS_IMAGE_NOT_EXIST), ZV_GpePecsCreate(0, 0, &p));
}

TEST_F(Gpe, ThePecsBeyondTheCountLoadsNothing)
{
    init(1);
    ZV_gpe_pecs p = pecs(4);
    ASSERT_EQ(0xC0100001u, ZV_GpePecsCreate(0, 0, &p));
    // Taken after the successful create, so an equal value later means the refused one placed no
    // code.
    const ZV_U32 next = module().pecs.next_code_word;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(gpe_err(ZV_ERR_GPE_NUM_OF_PECS_EXCEEDED), ZV_GpePecsCreate(0, 0, &p));
    EXPECT_EQ(next, module().pecs.next_code_word) << "the code word stays";
}

TEST_F(Gpe, GlobalInformationRecords)
{
    init(1, 2);
    ZV_gpe_pecs p = pecs(4);
    const ZV_handle pe = ZV_GpePecsCreate(0, 0, &p);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(gpe_err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_GpePecsGlobalInfoCreate(pe, 0, nullptr)) << "before the commit";
    ASSERT_TRUE(commit()) << std::hex << status();

    struct Case {
        const char *what;
        ZV_U32 type, result, length;
        bool null_bytes;
        ZV_U32 code;
    } const refused[] = {
        {"57 bytes", 0, 0, 57, false, ZV_ERR_PECS_GLOBAL_INFO_INVALID_SIZE},
        {"a failed conversion", 0, 1, 4, false, ZV_ERR_PECS_GLOBAL_INFO_CONVERT_ERR},
        {"a length without bytes", 0, 0, 4, true, ZV_ERR_PECS_GLOBAL_INFO_CONVERT_ERR},
        {"type 1", 1, 0, 4, false, ZV_ERR_GPE_PECS_GLOBAL_INFO_TYPE_NOT_SUPPORTED},
    };
    // The rows fail at the size, the conversion and the type. The free count must be back at 2
    // after each, or later rows would run out of records and answer another code.
    for (const Case &k : refused) {
        SCOPED_TRACE(k.what);
        gpe_service.result = k.result;
        gpe_service.bytes.assign(k.length, 0xAB);
        gpe_service.null_bytes = k.null_bytes;
        EXPECT_EQ(gpe_err(k.code), ZV_GpePecsGlobalInfoCreate(pe, k.type, nullptr));
        EXPECT_EQ(2u, module().global_info.free) << "the index went back";
    }
    gpe_service = GpeService{};
    // 56 bytes are the most a record takes: 64 less the 8 in front of the data. Byte i holds i +
    // 1, so a shifted or missing byte shows.
    for (ZV_U32 i = 0; i < 56; i++)
        gpe_service.bytes.push_back(static_cast<ZV_U8>(i + 1));
    const ZV_handle gi = ZV_GpePecsGlobalInfoCreate(pe, 0, nullptr);
    EXPECT_EQ(0xC0200001u, gi);
    EXPECT_EQ(0u, zvl_be_load32(record(gi)));
    for (ZV_U32 i = 0; i < 56; i++)
        EXPECT_EQ(i + 1, zvl_be_load8(record(gi) + 8 + i)) << i;

    // Shorter than the first data on purpose: the modify writes 9, 8, 7 and byte 3 keeps the 4
    // from the create, giving 0x09080704.
    gpe_service.bytes = {9, 8, 7};
    EXPECT_EQ(gpe_err(ZV_ERR_PECS_GLOBAl_INFO_MODIFY_ILLEGAL_COMMAND), ZV_GpePecsGlobalInfoModify(gi, 0, nullptr));
    ASSERT_EQ(ZV_OK, ZV_GpePecsGlobalInfoModify(gi, ZV_GPE_GLOBAL_INFO_MODIFY, nullptr));
    EXPECT_EQ(0x09080704u, zvl_be_load32(record(gi) + 8));
    EXPECT_EQ(0u, zvl_be_load16(record(gi))) << "the update mark is down again";
    // Index 2 lies within the configured two records but has not been created yet.
    EXPECT_EQ(gpe_err(ZV_ERR_HANDLE), ZV_GpePecsGlobalInfoModify(0xC0200002u, ZV_GPE_GLOBAL_INFO_MODIFY, nullptr));
    EXPECT_EQ(gpe_err(ZV_ERR_HANDLE), ZV_GpePecsGlobalInfoModify(pe, ZV_GPE_GLOBAL_INFO_MODIFY, nullptr));

    EXPECT_EQ(0xC0200002u, ZV_GpePecsGlobalInfoCreate(pe, 0, nullptr));
    EXPECT_EQ(gpe_err(ZV_ERR_GPE_NUM_OF_PECS_GLOBAL_INFO_EXCEEDED), ZV_GpePecsGlobalInfoCreate(pe, 0, nullptr));
    EXPECT_EQ(gpe_err(ZV_ERR_GPE_PECS_INVALID_HANDLE), ZV_GpePecsGlobalInfoCreate(gi, 0, nullptr));
    EXPECT_EQ(gpe_err(ZV_ERR_GPE_PECS_INVALID_HANDLE), ZV_GpePecsGlobalInfoCreate(0xC0100002u, 0, nullptr));
    // Both records are taken by now, yet the answer is about missing support and not the count, so
    // the service function is asked before a record is looked for.
    gpe_service.has_global = 0;
    EXPECT_EQ(gpe_err(ZV_ERR_PECS_GLOBAL_INFO_NOT_SUPPORTED), ZV_GpePecsGlobalInfoCreate(pe, 0, nullptr));
}

} // namespace
