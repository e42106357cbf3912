/*
 * The generic processing engine (see zvi_iw_gpe.h).
 */
#define ZVI_SOURCE "../sources/iw/iwgp/zvi_gpe"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_gpe.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps_load.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kGpeChips = 4;
constexpr ZV_U32 kPecsSubtype = 1, kGlobalInfoSubtype = 2;
constexpr ZV_U32 kImageCodeLimit = 6; /* ZVI_Limits: words of the firmware image */
constexpr ZV_U32 kMark = 0x8000;

// Owns one module record per chip. The registry slot points at the ops member inside the same
// allocation, so the slot has to be changed before a record here is freed.
ZVI_gpe_module *gpe_made[kGpeChips] = {};

struct Mark : zvl::Reg<Mark, 0x0> {
    static constexpr Field mark{16, 16}; /* 0x8000 while the driver rewrites the record */
};

/* Indices 1 .. n linked in ascending order. */
template <typename E> void link_all(E *entries, ZV_U32 n, ZV_U32 &head, ZV_U32 &tail, ZV_U32 &free)
{
    // Index 0 means "no entry", so slot 0 stays out of the list and a link of 0 ends it. With n =
    // 3 the links of entries 1, 2, 3 become 2, 3, 0.
    for (ZV_U32 i = 1; i <= n; i++)
        entries[i].link = i < n ? i + 1 : 0;
    // With n = 0 head, tail and free are all 0, and the first take answers 0.
    head = n ? 1 : 0;
    tail = n;
    free = n;
}

// Pops the head of the free list and returns its index, or 0 when the list is empty. The entry's
// state is left alone: the caller has to set it before the index counts as used.
template <typename E> ZV_U32 take(E *entries, ZV_U32 &head, ZV_U32 &tail, ZV_U32 &free)
{
    const ZV_U32 i = head;
    if (i == 0)
        return 0;
    head = entries[i].link;
    // Taking the last entry must clear tail as well, because give_back tests tail to tell whether
    // it starts a new list.
    if (head == 0)
        tail = 0;
    entries[i].link = 0;
    free--;
    return i;
}

// Appends at the tail, so a returned index is reused last: from 1, 2, 3, taking 1 and giving it
// back leaves 2, 3, 1. Nothing checks for an index given back twice; callers return an index once,
// on their failure path.
template <typename E> void give_back(E *entries, ZV_U32 i, ZV_U32 &head, ZV_U32 &tail, ZV_U32 &free)
{
    // Clearing the whole entry drops its state, which makes a handle to it fail
    // ZVI_GpeHandleCheck, and sets its link to 0 as the new end of the list.
    entries[i] = E{};
    if (tail)
        entries[tail].link = i;
    else
        head = i;
    tail = i;
    free++;
}

void gpe_free_module(ZVI_gpe_module *m)
{
    if (!m)
        return;
    // free accepts null, so a module whose arrays were only partly allocated can be passed here
    // too.
    std::free(m->pecs.entries);
    std::free(m->global_info.entries);
    std::free(m);
}

/* The converted bytes of a service call (operation 0 or 1). */
ZV_status convert(ZV_pecs_service service, ZV_U32 op, void *input, ZV_pecs_converted *out, ZV_U32 convert_error,
                  ZV_U32 size_error, ZV_U32 limit)
{
    *out = ZV_pecs_converted{};
    // A missing service, a non-zero answer and a length without bytes all count as conversion
    // errors. A length of 0 is accepted even with null bytes.
    if (!service || service(op, input, out) != 0 || (out->length && !out->bytes))
        return ZVI_ERROR(convert_error);
    // The limit is checked before any byte is copied, since write_record stores c.length bytes
    // without a bound of its own.
    if (out->length > limit)
        return ZVI_ERROR(size_error);
    return ZV_OK;
}

bool has_global_info(ZV_pecs_service service, void *input)
{
    // Cleared first, so a service that returns 0 without writing an answer counts as having no
    // global information. Only the first byte decides.
    ZV_U8 answer[4] = {};
    return service && service(ZV_PECS_OP_HAS_GLOBAL, input, answer) == 0 && answer[0] != 0;
}

/* The module of a chip after the checks every call makes. */
ZVI_gpe_module *module_checked(ZV_U32 chip, ZV_status *status)
{
    ZV_U32 present = 0;
    ZVI_gpe_module *m = ZVI_RegistryGpe(chip);
    // Both the capability and the installed record are needed. Init sets the capability as its
    // last step, so a module still being set up is refused here.
    if (ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_CAP_GPE, &present)) || !present || !m) {
        *status = ZVI_ERROR(ZV_ERR_GPE_MODULE_NOT_INITIALIZED);
        return nullptr;
    }
    return m;
}

// The two assertions below show the layout: subtype 1 on chip 1 with index 3 gives 0x100000 +
// 0x40000 + 3 under the class bits 0xC0000000.
constexpr ZV_handle gpe_handle(ZV_U32 subtype, ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(ZVI_HANDLE_GPE, subtype, chip, index);
}
static_assert(gpe_handle(kPecsSubtype, 1, 3) == 0xC0140003u);
static_assert(gpe_handle(kGlobalInfoSubtype, 0, 1) == 0xC0200001u);

/* Writes converted bytes into record i of the chip array, last to first. */
void write_record(const ZVI_gpe_global_info_block &b, ZV_U32 i, const ZV_pecs_converted &c)
{
    // Records are addressed by the entry index directly, which is why ZVI_GpeCommit allocates one
    // record more than the count.
    const uintptr_t at = b.host + uintptr_t{i} * ZVI_GPE_GI_RECORD;
    for (ZV_U32 k = c.length; k-- > 0;)
        zvl_be_store8(at + ZVI_GPE_GI_DATA + k, c.bytes[k]);
}

} // namespace

extern "C" {

ZVI_gpe_module *ZVI_RegistryGpe(ZV_U32 chip)
{
    if (chip >= kGpeChips || !gpe_made[chip])
        return nullptr;
    // The slot has to name this very record. One left in gpe_made after its slot was emptied is
    // therefore not handed out, although its memory still exists.
    return zvi::find<zvi::slot::Gpe>(chip) == &gpe_made[chip]->ops ? gpe_made[chip] : nullptr;
}

ZVI_gpe_pecs_entry *ZVI_RegistryGpePecsEntry(ZV_U32 chip, ZV_U32 handle_or_index)
{
    ZVI_gpe_module *m = ZVI_RegistryGpe(chip);
    // The low 16 bits are the index in both forms, so a handle and a bare index work alike.
    // Neither the handle's other bits nor the entry's state is checked; callers needing that use
    // ZVI_GpeHandleCheck.
    const ZV_U32 i = handle_or_index & 0xFFFF;
    return m && i >= 1 && i <= m->pecs.count ? &m->pecs.entries[i] : nullptr;
}

/* The module's operation record with a cleared GPE record and its PECS and
   global-information arrays (slot 0 unused); null, nothing kept, when host
   memory is short. */
static ZVI_gpe_module *ZVI_GpeModuleRegistryCreate(ZV_U32 pecs, ZV_U32 global_info)
{
    auto *m = static_cast<ZVI_gpe_module *>(std::calloc(1, sizeof(ZVI_gpe_module)));
    if (m) {
        m->pecs.entries = static_cast<ZVI_gpe_pecs_entry *>(std::calloc(pecs + 1u, sizeof(ZVI_gpe_pecs_entry)));
        m->global_info.entries =
            static_cast<ZVI_gpe_global_info_entry *>(std::calloc(global_info + 1u, sizeof(ZVI_gpe_global_info_entry)));
    }
    // Either array may have failed on its own; the shared release path gives back whatever was
    // obtained.
    if (!m || !m->pecs.entries || !m->global_info.entries) {
        gpe_free_module(m);
        return nullptr;
    }
    m->ops.commit = ZVI_GpeCommit;
    return m;
}

ZV_status ZVI_GpeModuleInit(ZV_U32 chip_word, void *configuration)
{
    // The argument is a word with the chip in its handle bits, not a plain chip number.
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    // The chip has to be within the registry's count and also within gpe_made, which is indexed
    // with it later.
    if (!ZVI_RegistryGlobalLockGet() || chip >= ZVI_RegistryGlobalLockNZelvanes() || chip >= kGpeChips)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const auto *config = static_cast<const ZV_module_gpe_init *>(configuration);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The installed slot decides, not gpe_made: a leftover record does not block a new init and is
    // freed further down.
    if (zvi::find<zvi::slot::Gpe>(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED);
    /* Both counts before anything is installed. */
    if (config->max_pecs > ZV_GPE_MAX_PECS)
        return ZVI_ERROR(ZV_ERR_GPE_INIT_ILLEGAL_NUM_OF_PECS);
    if (config->max_global_info > ZV_GPE_MAX_GLOBAL_INFO)
        return ZVI_ERROR(ZV_ERR_GPE_INIT_ILLEGAL_NUM_OF_PECS_GLOBAL_INFO);
    // Both limits are read before the module is allocated, so a failure here has nothing to give
    // back.
    ZV_U16 image_words = 0;
    ZV_U32 code_words = 0;
    if (ZV_status s = ZVI_Limits(chip, kImageCodeLimit, &image_words); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_RAM_LIMIT, &code_words); ZV_ERROR_P(s))
        return s;

    ZVI_gpe_module *m = ZVI_GpeModuleRegistryCreate(config->max_pecs, config->max_global_info);
    if (!m)
        return ZVI_ERROR(ZV_ERR_GPE_MODULE_ALLOCATION);
    ZVI_gpe_pecs_block &p = m->pecs;
    p.count = config->max_pecs;
    link_all(p.entries, p.count, p.head, p.tail, p.free);
    // PECS code is placed behind the firmware image. With 200 image words and 1000 code words,
    // next_code_word starts at 200 and last_code_word is 999.
    p.next_code_word = image_words;
    p.last_code_word = static_cast<ZV_U16>(code_words - 1);
    ZVI_gpe_global_info_block &g = m->global_info;
    g.count = config->max_global_info;
    link_all(g.entries, g.count, g.head, g.tail, g.free);

    // Installed before gpe_made changes: on a refusal the new record is freed and the earlier
    // state of gpe_made stands.
    if (ZV_status s = zvi::install<zvi::slot::Gpe>(ZVI_SITE, chip, &m->ops); ZV_ERROR_P(s)) {
        gpe_free_module(m);
        return s;
    }
    gpe_free_module(gpe_made[chip]); /* a record left from a released driver */
    gpe_made[chip] = m;
    return ZVI_CapabilitySet(chip, ZVI_CAP_GPE, 1);
}

ZV_status ZVI_GpeCommit(ZV_U32 chip)
{
    ZVI_gpe_module *m = ZVI_RegistryGpe(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZVI_gpe_global_info_block &g = m->global_info;
    // One record more than the count, because record 0 goes unused: a count of 4 takes 5 records.
    // A count of 0 still allocates one.
    const ZV_U32 bytes = (ZV_U32{g.count} + 1) * ZVI_GPE_GI_RECORD;
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_GPE_GI_VBUS, bytes, ZVI_GPE_GI_RECORD);
    if (!host)
        return ZVI_ERROR(ZV_ERR_GPE_PECS_GLOBAL_INFO_ALLOCATION);
    (void)ZVI_memclr(host, bytes);
    // A non-zero host address also tells ZV_GpePecsGlobalInfoCreate that the commit has provided
    // the array.
    g.host = host;
    g.bus = ZVI_get_zelbus_from_host(chip, ZVI_GPE_GI_VBUS, host);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_TaResBSet(ta, ZVI_GPE_GI_TA, g.bus);
}

ZV_status ZVI_GpeHandleCheck(ZV_U32 chip, ZV_handle handle)
{
    const ZVI_gpe_module *m = ZVI_RegistryGpe(chip);
    const ZV_U32 sub = zvi::handle_subtype(handle), i = handle & 0xFFFF;
    if (!m || zvi::handle_class(handle) != ZVI_HANDLE_GPE || zvi::handle_chip(handle) != chip)
        return ZV_STATUS_OF(ZV_ERR_HANDLE);
    // Stays 0 for an unknown subtype or an index outside 1 to count, so these fail the same test
    // as a free entry.
    ZV_U32 state = 0;
    if (sub == kPecsSubtype && i >= 1 && i <= m->pecs.count)
        state = m->pecs.entries[i].state;
    else if (sub == kGlobalInfoSubtype && i >= 1 && i <= m->global_info.count)
        state = m->global_info.entries[i].state;
    // An entry in use but not ready is one whose creation is still converting its parameters; its
    // handle is refused until the record is written.
    if (!(state & ZVI_GPE_STATE_IN_USE) || (state & ZVI_GPE_STATE_NOT_READY))
        return ZV_STATUS_OF(ZV_ERR_HANDLE);
    return ZV_OK;
}

ZV_handle ZV_GpePecsCreate(ZV_U32 chip, ZV_U32 object_type, const ZV_gpe_pecs *pecs)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZV_status st = ZV_OK;
    ZVI_gpe_module *m = module_checked(chip, &st);
    if (!m)
        return st;
    if (object_type != 0)
        return ZVI_ERROR(ZV_ERR_GPE_PECS_OBJ_TYPE_NOT_SUPPORTED);
    if (!pecs || !pecs->image)
        return ZVI_ERROR(ZV_ERR_PECS_SERVICE_FUNCTION_NOT_EXIST);
    const ZV_pecs_image_info &image = *pecs->image;
    if (!image.section || !image.relocations)
        return ZVI_ERROR(ZV_ERR_PECS_IMAGE_NOT_EXIST);
    ZVI_gpe_pecs_block &p = m->pecs;
    const ZV_U32 n = image.section[1];
    // Summed in 64 bits because n comes from the image: 0x100 + 0xFFFFFF80 would wrap to 0x80 in
    // 32 bits and pass. A sum equal to last_code_word is accepted.
    if (uint64_t{p.next_code_word} + n > p.last_code_word)
        return ZVI_ERROR(ZV_ERR_PECS_SECTION_MEMORY_EXCEED);
    /* An index first: a refusal loads no code. */
    const ZV_U32 index = take(p.entries, p.head, p.tail, p.free);
    if (index == 0)
        return ZVI_ERROR(ZV_ERR_GPE_NUM_OF_PECS_EXCEEDED);
    ZVI_dps_section section{image.section, image.relocations};
    const ZV_U32 offset = p.next_code_word;
    // Packs the load offset in the upper half and the word count in the lower: offset 0x200 with
    // 0x40 words gives 0x02000040. The check above keeps n within 16 bits, so the halves cannot
    // overlap.
    if (ZV_status s = ZVI_DpsSectionCommit(chip, &section, offset << 16 | n); ZV_ERROR_P(s)) {
        give_back(p.entries, index, p.head, p.tail, p.free);
        return s;
    }
    // Advanced only after the load succeeded, so a failed load leaves the same code words for the
    // next create.
    p.next_code_word = static_cast<ZV_U16>(offset + n);
    ZVI_gpe_pecs_entry &e = p.entries[index];
    // The image gives its entry point relative to its own start: 0x10 in an image loaded at 0x200
    // becomes 0x210.
    e.entry_point = static_cast<ZV_U16>(offset + image.relocations[1]);
    e.code_offset = static_cast<ZV_U16>(offset);
    e.code_size = static_cast<ZV_U16>(n);
    e.service = pecs->service;
    std::memset(e.name, 0, sizeof e.name);
    if (image.name)
        std::strncpy(e.name, image.name, ZV_GPE_PECS_NAME);
    // Set last, since this bit is what makes the handle pass ZVI_GpeHandleCheck.
    e.state = ZVI_GPE_STATE_IN_USE;
    return gpe_handle(kPecsSubtype, chip, index);
}

ZV_handle ZV_GpePecsGlobalInfoCreate(ZV_handle pecs, ZV_U32 type, void *parameters)
{
    const ZV_U32 chip = zvi::handle_chip(pecs);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZV_status st = ZV_OK;
    ZVI_gpe_module *m = module_checked(chip, &st);
    if (!m)
        return st;
    // The subtype is tested separately because ZVI_GpeHandleCheck also accepts global-information
    // handles, whose index would select an unrelated PECS entry.
    if (zvi::handle_subtype(pecs) != kPecsSubtype || ZV_ERROR_P(ZVI_GpeHandleCheck(chip, pecs)))
        return ZVI_ERROR(ZV_ERR_GPE_PECS_INVALID_HANDLE);
    const ZVI_gpe_pecs_entry &owner = m->pecs.entries[pecs & 0xFFFF];
    if (!has_global_info(owner.service, nullptr))
        return ZVI_ERROR(ZV_ERR_PECS_GLOBAL_INFO_NOT_SUPPORTED);
    ZVI_gpe_global_info_block &g = m->global_info;
    if (!g.host)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    const ZV_U32 index = take(g.entries, g.head, g.tail, g.free);
    if (index == 0)
        return ZVI_ERROR(ZV_ERR_GPE_NUM_OF_PECS_GLOBAL_INFO_EXCEEDED);
    // Marks the entry as taken but unusable while the application's service runs in convert.
    g.entries[index].state = ZVI_GPE_STATE_IN_USE | ZVI_GPE_STATE_NOT_READY;
    ZV_status s = ZV_OK;
    ZV_pecs_converted c{};
    if (type != 0)
        s = ZVI_ERROR(ZV_ERR_GPE_PECS_GLOBAL_INFO_TYPE_NOT_SUPPORTED);
    else
        s = convert(owner.service, ZV_PECS_OP_GLOBAL_INFO, parameters, &c, ZV_ERR_PECS_GLOBAL_INFO_CONVERT_ERR,
                    ZV_ERR_PECS_GLOBAL_INFO_INVALID_SIZE, ZV_GPE_GLOBAL_INFO_BYTES);
    // An unsupported type and a failed conversion both arrive here with the index already taken,
    // so both must return it.
    if (ZV_ERROR_P(s)) {
        give_back(g.entries, index, g.head, g.tail, g.free);
        return s;
    }
    write_record(g, index, c);
    // Replaces the whole entry after the record is written, which drops the not-ready bit. The
    // stored PECS handle is how a later modify finds the service again.
    g.entries[index] = ZVI_gpe_global_info_entry{ZVI_GPE_STATE_IN_USE, 0, pecs, 0};
    return gpe_handle(kGlobalInfoSubtype, chip, index);
}

ZV_status ZV_GpePecsGlobalInfoModify(ZV_handle global_info, ZV_U32 flags, void *parameters)
{
    const ZV_U32 chip = zvi::handle_chip(global_info);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_gpe_module *m = ZVI_RegistryGpe(chip);
    if (!m || zvi::handle_subtype(global_info) != kGlobalInfoSubtype ||
        ZV_ERROR_P(ZVI_GpeHandleCheck(chip, global_info)))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!(flags & ZV_GPE_GLOBAL_INFO_MODIFY))
        return ZVI_ERROR(ZV_ERR_PECS_GLOBAl_INFO_MODIFY_ILLEGAL_COMMAND);
    ZVI_gpe_global_info_block &g = m->global_info;
    const ZV_U32 index = global_info & 0xFFFF;
    const ZVI_gpe_global_info_entry &e = g.entries[index];
    if (e.type != 0)
        return ZVI_ERROR(ZV_ERR_GPE_PECS_GLOBAL_INFO_TYPE_NOT_SUPPORTED);
    const ZVI_gpe_pecs_entry *owner = ZVI_RegistryGpePecsEntry(chip, e.pecs);
    ZV_pecs_converted c{};
    // The conversion finishes before the record is touched, so a refused modify leaves its old
    // contents in place.
    if (ZV_status s = convert(owner ? owner->service : nullptr, ZV_PECS_OP_GLOBAL_INFO, parameters, &c,
                              ZV_ERR_PECS_GLOBAL_INFO_CONVERT_ERR, ZV_ERR_PECS_GLOBAL_INFO_INVALID_SIZE,
                              ZV_GPE_GLOBAL_INFO_BYTES);
        ZV_ERROR_P(s))
        return s;
    const uintptr_t at = g.host + uintptr_t{index} * ZVI_GPE_GI_RECORD;
    // The mark must enclose the byte-wise store, during which the record is a mix of old and new
    // data. Creation does without it, as its handle has not been returned yet.
    Mark::mark.update(at, kMark);
    write_record(g, index, c);
    Mark::mark.update(at, 0);
    return ZV_OK;
}

void ZVI_GpeRelease(ZV_U32 chip)
{
    if (chip >= kGpeChips || !gpe_made[chip])
        return;
    // The slot is emptied before the record is freed, or it would point into released memory. It
    // is left alone when it does not name this record.
    if (const zvi::ChipContext c = zvi::ChipContext::of(chip); c && c.find<zvi::slot::Gpe>() == &gpe_made[chip]->ops)
        c.install<zvi::slot::Gpe>(nullptr);
    gpe_free_module(gpe_made[chip]);
    gpe_made[chip] = nullptr;
}

} // extern "C"
