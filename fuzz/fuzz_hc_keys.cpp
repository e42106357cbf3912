// libFuzzer entry: header-compression classifier key descriptions and the
// packet headers keyed by them. The input is a description (pairs of
// {length, offset} up to an end pair, at most ten pairs read), a CID and a
// header. Whatever the description, its check refuses it or accepts one that
// fits the chip's 16-byte slot and a 48-byte key, writing nothing outside
// the slot; an accepted description then keys flows of a live classifier on
// the simulated chip: an insert places the key (or finds no memory) and the
// delete that follows removes it, leaving the hash as it was.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "fuzz_context.h"
#include "iw/header_compression/zvi_iw_hc.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr std::size_t kHeaderBytes = 512; /* any offset (255) and length (127) */
constexpr ZV_U8 kGuard = 0x5A;

/* One chip with one classifier bound to a compression group, made once. */
struct Chip {
    bool ok = false;
    ZV_handle classifier = 0;
    std::vector<ZV_U8> image;
    std::vector<ZV_U16> pcs;
    ZV_int_queue_table queues{};
    ZV_iw_global iw{};
    ZV_iw_compression_limits limits{1, 0, 1, 1, 0};

    Chip()
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0); /* millions of runs: no register log */
        const zvdps::ImageBuilder b = zvdps::standin();
        image = b.image();
        pcs = b.pc_table();
        if (ZV_DriverInit() != ZV_OK)
            return;
        ZV_context ctx = zdrv_fuzz::context(image, pcs, queues, &iw);
        iw.compression_limits = &limits;
        if (ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        static const ZV_U8 first[] = {1, 0, ZV_IW_COMP_KEY_END, ZV_IW_COMP_KEY_END};
        ZV_iw_comp_classifier c{};
        c.lookup_keys[0] = first;
        classifier = ZV_IwCompClassifierCreate(0, &c);
        const ZV_iw_comp_context_pool p{4, 0, 0, 0};
        ZV_iw_comp_group g{};
        g.context_pool = ZV_IwCompPoolCreate(0, &p);
        g.last_cid = 3;
        g.classifier_enable = 1;
        g.classifier = classifier;
        ok = !ZV_ERROR_P(classifier) && !ZV_ERROR_P(ZV_IwCompGroupCreate(0, &g));
    }
};

Chip &chip()
{
    static Chip c;
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Chip &c = chip();
    if (!c.ok)
        std::abort(); /* the simulated chip always comes up */
    /* The description: pairs up to an end pair, at most ten read; the CID; the header. */
    std::vector<ZV_U8> description;
    std::size_t at = 0;
    for (int pair = 0; pair < 10 && at + 2 <= size; pair++, at += 2) {
        description.insert(description.end(), {data[at], data[at + 1]});
        if (data[at] == ZV_IW_COMP_KEY_END || data[at + 1] == ZV_IW_COMP_KEY_END)
            break;
    }
    description.insert(description.end(), {ZV_IW_COMP_KEY_END, ZV_IW_COMP_KEY_END});
    ZV_U16 cid = 0;
    if (at + 2 <= size) {
        cid = static_cast<ZV_U16>(data[at] << 8 | data[at + 1]);
        at += 2;
    }
    std::array<ZV_U8, kHeaderBytes> header{};
    std::memcpy(header.data(), data + at, std::min(size - at, header.size()));

    /* The check, on a slot between guards. */
    ZVI_comp_classifier_entry scratch{};
    std::array<ZV_U8, 48> slot;
    slot.fill(kGuard);
    ZV_U32 sum = 0;
    const ZV_status s = ZVI_IwCompClassInsertDktEntry(&scratch, reinterpret_cast<uintptr_t>(slot.data() + 16),
                                                      description.data(), &sum);
    for (std::size_t k = 0; k < 16; k++)
        if (slot[k] != kGuard || slot[32 + k] != kGuard || (ZV_ERROR_P(s) && slot[16 + k] != kGuard))
            std::abort(); /* a write outside the slot, or by a refused description */
    if (ZV_ERROR_P(s))
        return 0;
    if (sum + 2 > ZV_IW_COMP_KEY_MAX)
        std::abort();
    std::array<ZV_U8, ZV_IW_COMP_KEY_MAX + 16> key;
    key.fill(kGuard);
    const ZV_iw_comp_classifier_entry flow{0, header.data(), cid};
    if (ZVI_IwCompClassifierMakeKey(&scratch, &flow, key.data(), 7) != ZV_OK)
        std::abort();
    for (std::size_t k = ZV_IW_COMP_KEY_MAX; k < key.size(); k++)
        if (key[k] != kGuard)
            std::abort();

    /* The live classifier keyed by the description. */
    ZVI_comp_classifier_entry &live = zvi::find<zvi::slot::Iphc>(0)->classifier[0];
    if (ZVI_IwCompClassInsertDktEntry(&live, live.record_host + 16, description.data(), &sum) != ZV_OK)
        std::abort();
    live.key_length = sum + 2;
    live.hash->params->key_size = live.key_length;
    const ZV_status inserted = ZV_IwCompClassifierEntryInsert(c.classifier, &flow);
    if (inserted == ZV_OK) {
        if (ZV_IwCompClassifierEntryDelete(c.classifier, &flow) != ZV_OK)
            std::abort(); /* what was placed is found again */
    } else if (inserted != ZV_STATUS_OF(ZV_ERR_HASH_ALLOCATION)) {
        std::abort();
    }
    return 0;
}
