// Exact-match rules made straight in a bridging system's class block, the way
// a rule create and delete leave them for the EMC build: a new rule in use
// and changed, with its own text, queued on the exact-match list; a deleted
// laid rule as a copy on the exact-match removal list, an unlaid one taken
// off the list.
#ifndef IW_EMC_RULES_H
#define IW_EMC_RULES_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/zvi_handle.h"
#include "iw/classifier/zvi_iw_class_rule.h"
#include "zdrv.h"

namespace emc_test {

struct RuleSpec {
    std::string text;
    ZV_handle filter = 0;
    ZV_U32 kinds = ZVI_CLASS_KIND_EMC;
    ZV_U32 bits = ZVI_CLASS_ACT_1;
    ZV_U32 filter_mask = 0;
};

class RuleTable {
public:
    explicit RuleTable(ZV_handle system) : system_(system) {}

    // Pops the first free entry, wipes it and appends it to the tail of the exact-match list, so
    // rules wait in the order they were created. Returns null when there is no class block or no
    // free entry.
    ZVI_iw_class_flow *create(const RuleSpec &spec)
    {
        ZVI_iw_class_flow_block *b = block();
        if (b == nullptr || b->head < 0)
            return nullptr;
        const ZV_S32 index = b->head;
        ZVI_iw_class_flow &r = b->entries[index];
        b->head = r.next_free;
        // Emptying the free list resets its tail too, because remove() tests the tail to decide
        // whether the next freed entry becomes the head.
        if (b->head < 0)
            b->tail = -1;
        r = ZVI_iw_class_flow{};
        r.state = ZVI_CLASS_RULE_IN_USE | ZVI_CLASS_RULE_NEW;
        r.next_free = -1;
        r.action_bits = spec.bits;
        r.filter_info.filter = spec.filter;
        r.filter_kind = spec.kinds;
        r.filter_mask = spec.filter_mask;
        // The chip number starts at bit 18 and the entry index sits at the bottom: entry 5 on chip
        // 1 gives 0x30640005.
        r.flow = 0x30600000u | (zvi::handle_chip(system_) << 18) | ZV_U32(index);
        r.text = copy_text(spec.text.c_str());
        r.prev = b->emc_tail;
        if (b->emc_tail)
            b->emc_tail->next = &r;
        else
            b->emc_head = &r;
        b->emc_tail = &r;
        return &r;
    }

    // Refuses a rule that is not in use, so a second remove of the same entry fails. r must point
    // into the block's entries, since its index is worked out from its address.
    ZV_status remove(ZVI_iw_class_flow *r)
    {
        ZVI_iw_class_flow_block *b = block();
        if (b == nullptr || !(r->state & ZVI_CLASS_RULE_IN_USE))
            return ZV_STATUS_OF(ZV_ERR_HANDLE);
        // The copy has to be taken before the entry is cleared below: it keeps the image and the
        // built state while the entry itself goes back for reuse.
        if (r->state & ZVI_CLASS_RULE_BUILT) {
            auto *copy = static_cast<ZVI_iw_class_flow *>(std::malloc(sizeof *r));
            *copy = *r;
            // The struct copy still shares the text pointer that is freed further down, so it
            // needs a text of its own.
            copy->text = copy_text(r->text);
            copy->prev = nullptr;
            copy->next = b->emc_removal;
            b->emc_removal = copy;
        }
        // prev is null both for the head of the list and for a rule on no list; comparing with the
        // head tells the two apart.
        if (r->prev != nullptr || b->emc_head == r) { /* still waiting */
            if (r->prev)
                r->prev->next = r->next;
            else if (b->emc_head == r)
                b->emc_head = r->next;
            if (r->next)
                r->next->prev = r->prev;
            else if (b->emc_tail == r)
                b->emc_tail = r->prev;
        }
        std::free(r->text);
        r->text = nullptr;
        r->next = r->prev = nullptr;
        r->state = (r->state | ZVI_CLASS_RULE_DELETED) & ~(ZVI_CLASS_RULE_IN_USE | ZVI_CLASS_RULE_BUILT);
        const ZV_S32 index = ZV_S32(r - b->entries);
        r->next_free = -1;
        // Freed entries join at the tail while create() takes from the head, so a deleted entry is
        // reused after those already free.
        if (b->tail >= 0)
            b->entries[b->tail].next_free = index;
        else
            b->head = index;
        b->tail = index;
        return ZV_OK;
    }

    static bool built(const ZVI_iw_class_flow *r) { return (r->state & ZVI_CLASS_RULE_BUILT) != 0; }
    static bool changed(const ZVI_iw_class_flow *r) { return (r->state & ZVI_CLASS_RULE_NEW) != 0; }
    static const ZV_U8 *image(const ZVI_iw_class_flow *r) { return r->image; }

private:
    ZVI_iw_class_flow_block *block() const
    {
        ZVI_iw_class_flow_block *b = nullptr;
        return ZVI_IwClassBlockGet(system_, &b) == ZV_OK ? b : nullptr;
    }
    static char *copy_text(const char *text)
    {
        if (text == nullptr)
            return nullptr;
        const std::size_t n = std::strlen(text) + 1;
        char *copy = static_cast<char *>(std::malloc(n));
        std::memcpy(copy, text, n);
        return copy;
    }

    ZV_handle system_;
};

} // namespace emc_test

#endif
