/*
 * The forwarding-hash walk: rule search for the application (action 0) and
 * aging (action 1). See the header for the order and the invariants.
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_fdb_walk.h"

#include <stdlib.h>
#include <string.h>

#include <optional>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_member_set.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kVlanId = 0x0FFFu;
constexpr ZV_U32 kVlanForms = 0x3000u;
constexpr ZV_U32 kVlanUnknownUnicast = 0x1000u;
constexpr ZV_U32 kVlanUnknownMulticast = 0x2000u;
constexpr ZV_U32 kFlagAging = ZVI_HASH_FLAG_ACTIVE;
constexpr ZV_U32 kFlagStatic = ZVI_HASH_FLAG_STATIC;
constexpr ZV_U32 kFlagDenySource = ZVI_HASH_FLAG_AUX;
/* A chain longer than this is a broken table, not a long chain. */
constexpr ZV_U32 kMaxChain = 0x10000u;

/* One 16-byte hash entry in chip memory. */
struct HashEntry {
    uintptr_t at;
    ZV_U32 link() const { return zvl_be_load32(at + ZVI_HASH_OFF_LINK); }
    ZV_U32 key0() const { return zvl_be_load32(at + ZVI_HASH_OFF_KEY0); }
    ZV_U16 key1() const { return zvl_be_load16(at + ZVI_HASH_OFF_KEY1); }
    ZV_U16 vlan() const { return zvl_be_load16(at + ZVI_HASH_OFF_KEY2); }
    ZV_U16 port() const { return zvl_be_load16(at + ZVI_HASH_OFF_RESULT); }
    ZV_U16 state() const { return zvl_be_load16(at + ZVI_HASH_OFF_TAG); }
    HashEntry slot(ZV_U32 n) const { return HashEntry{at + n * ZVI_HASH_ENTRY_SIZE}; }
};

/* The action a result stands for. */
ZV_U8 action_of(ZV_U32 result)
{
    switch (result) {
    case ZVI_FDB_RESULT_DENY:
        return ZV_L2_FORWARD_DENY;
    case ZVI_FDB_RESULT_DIRECT:
        return ZV_L2_FORWARD_DIRECT;
    case ZVI_FDB_RESULT_RES_MC:
        return ZV_L2_FORWARD_RES_MC;
    case ZVI_FDB_RESULT_SVL:
        return ZV_L2_FORWARD_SVL;
    default:
        return ZV_L2_FORWARD_PASS;
    }
}

/* A queue of records in blocks of ZVI_FDB_QUEUE_BLOCK, at most
   ZVI_FDB_QUEUE_BLOCKS blocks; blocks stay allocated from bucket to bucket. */
template <typename Rec> class BlockQueue {
public:
    BlockQueue() = default;
    BlockQueue(const BlockQueue &) = delete;
    BlockQueue &operator=(const BlockQueue &) = delete;
    ~BlockQueue() { release(); }

    /* The pointer array. @return ZV_ERR_MEMORY_ALLOCATION without memory */
    ZV_status open()
    {
        blocks_ = static_cast<Rec **>(calloc(ZVI_FDB_QUEUE_BLOCKS, sizeof(Rec *)));
        return blocks_ ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    /* Appends a record; a full queue or a failed allocation frees the blocks. */
    ZV_status push(const Rec &r)
    {
        if (count_ == ZVI_FDB_QUEUE_BLOCK || size() == 0) {
            const ZV_U32 next = size() == 0 ? 0 : current_ + 1;
            if (next >= ZVI_FDB_QUEUE_BLOCKS) {
                free_blocks();
                return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
            }
            if (blocks_[next] == nullptr) {
                blocks_[next] = static_cast<Rec *>(malloc(ZVI_FDB_QUEUE_BLOCK * sizeof(Rec)));
                if (blocks_[next] == nullptr) {
                    free_blocks();
                    return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
                }
                allocated_++;
            }
            memset(blocks_[next], 0, ZVI_FDB_QUEUE_BLOCK * sizeof(Rec));
            current_ = next;
            count_ = 0;
            used_ = true;
        }
        blocks_[current_][count_++] = r;
        return ZV_OK;
    }
    /* Each record in order until fn answers an error. */
    template <typename Fn> ZV_status each(Fn &&fn)
    {
        if (size() == 0)
            return ZV_OK;
        for (ZV_U32 b = 0; b <= current_; b++) {
            const ZV_U32 n = b < current_ ? ZVI_FDB_QUEUE_BLOCK : count_;
            for (ZV_U32 i = 0; i < n; i++)
                if (ZV_status s = fn(blocks_[b][i]); ZV_ERROR_P(s))
                    return s;
        }
        return ZV_OK;
    }
    void reset()
    {
        current_ = 0;
        count_ = 0;
        used_ = false;
    }
    ZV_U32 size() const { return used_ ? current_ * ZVI_FDB_QUEUE_BLOCK + count_ : 0; }

private:
    void free_blocks()
    {
        for (ZV_U32 b = 0; blocks_ && b < allocated_; b++) {
            free(blocks_[b]);
            blocks_[b] = nullptr;
        }
        allocated_ = 0;
        reset();
    }
    void release()
    {
        free_blocks();
        free(blocks_);
        blocks_ = nullptr;
    }

    Rec **blocks_ = nullptr;
    ZV_U32 allocated_ = 0; /* blocks allocated (they are used in order) */
    ZV_U32 current_ = 0;
    ZV_U32 count_ = 0;     /* records in the current block */
    bool used_ = false;
};

/* An entry the aging pass removes once its bucket has been read. */
struct AgingRecord {
    ZV_U32 mac03;
    ZV_U16 mac45;
    ZV_U16 vlan;
    ZV_U16 pending;
    ZV_U16 unused;
};
static_assert(sizeof(AgingRecord) == 12);

/* Appends forwarding entry `e` to the aging list, pending removal. */
ZV_status ZVI_InsertAgingMacArray(BlockQueue<AgingRecord> &aging, const HashEntry &e)
{
    return aging.push(AgingRecord{e.key0(), e.key1(), e.vlan(), 1, 0});
}
static_assert(sizeof(ZV_l2_forward) == 24);

/* Removes a forwarding entry by MAC and VLAN word (the bridge port behind it
   gives back one entry). */
ZV_status remove_entry(ZV_handle system, ZVI_iw_bridging *bridging, ZV_U32 mac03, ZV_U16 mac45, ZV_U16 vlan)
{
    ZVI_hash_entry key{};
    key.key0 = mac03;
    key.key1 = mac45;
    key.key2 = vlan;
    return ZVI_IwMacAddressRemove(system, &key, ZVI_HASH_MODE_MAC_REMOVE, bridging);
}

/* One walk's state. */
struct Walk {
    ZV_U32 chip = 0;
    ZV_handle system = 0;
    ZVI_iw_bridging *bridging = nullptr;
    ZV_U32 action = 0;
    const ZV_l2_forward *rule = nullptr;
    ZV_U32 mask = 0;
    ZV_U32 rule_vlan = 0; /* the rule's VLAN word: id and the form's bit */
    ZV_U32 bport = 0;     /* index of the rule's bridge port (mask 0x020) */
    const ZVI_walk_unlock *unlock = nullptr;
    ZVI_iw_list_callback report = nullptr; /* callback 33, as the walk began */
    bool lock_lost = false;
    BlockQueue<ZV_l2_forward> results;
    BlockQueue<AgingRecord> aging;

    /* A link word is the firmware's as much as the driver's: it is followed
       only to `bytes` bytes inside the hash's bus (else ZV_ERR_ZDRV, raised
       by the conversion). */
    ZV_status follow(ZV_U32 link, ZV_U32 bytes, HashEntry *out) const
    {
        uintptr_t host = 0;
        if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_HASH_VBUS, link & ZVI_HASH_LINK_ADDRESS, bytes, &host);
            ZV_ERROR_P(s))
            return s;
        *out = HashEntry{host};
        return ZV_OK;
    }

    /* A slot's chain: every link inside the bus and no entry met twice (a
       self-link or a cycle); the walk below only runs over sound buckets. */
    ZV_status chain_sound(ZV_U32 link) const
    {
        ZV_U32 slow = link, fast = link;
        for (;;) {
            for (int k = 0; k < 2; k++) {
                if (fast <= ZVI_HASH_LINK_FLAGS)
                    return ZV_OK;
                HashEntry e{};
                if (ZV_status s = follow(fast, ZVI_HASH_ENTRY_SIZE, &e); ZV_ERROR_P(s))
                    return s;
                fast = e.link();
            }
            HashEntry e{};
            if (ZV_status s = follow(slow, ZVI_HASH_ENTRY_SIZE, &e); ZV_ERROR_P(s))
                return s;
            slow = e.link();
            if (fast > ZVI_HASH_LINK_FLAGS && (slow & ZVI_HASH_LINK_ADDRESS) == (fast & ZVI_HASH_LINK_ADDRESS))
                return ZVI_ERROR(ZV_ERR_ZDRV);
        }
    }

    /* A bucket's level-2 block and the chains of its slots. */
    ZV_status bucket_sound(HashEntry b) const
    {
        if (b.state() != ZVI_FDB_RESULT_LINK)
            return ZV_OK;
        HashEntry l2{};
        if (ZV_status s = follow(b.link(), ZVI_HASH_BLOCK_SIZE, &l2); ZV_ERROR_P(s))
            return s;
        for (ZV_U32 n = 0; n < ZVI_HASH_LEVEL2_SLOTS; n++)
            if (l2.slot(n).state() == ZVI_FDB_RESULT_LINK)
                if (ZV_status s = chain_sound(l2.slot(n).link()); ZV_ERROR_P(s))
                    return s;
        return ZV_OK;
    }

    ZV_status visit(HashEntry e)
    {
        if (e.state() < ZVI_FDB_RESULT_DIRECT)
            return ZV_OK;
        if (action == ZVI_FDB_ACTION_FIND) {
            ZV_l2_forward out;
            if (ZVI_IwCheckValue(chip, e.at, rule, rule_vlan, bport, mask, &out))
                return results.push(out);
            return ZV_OK;
        }
        const ZV_U32 link = e.link();
        if (link & kFlagAging) {
            zvl_be_store32(e.at + ZVI_HASH_OFF_LINK, link & ~kFlagAging);
            return ZV_OK;
        }
        if (link & kFlagStatic)
            return ZV_OK;
        return ZVI_InsertAgingMacArray(aging, e);
    }

    /* A level-2 block: slot by slot, a slot's chain before the slot. */
    ZV_status block(HashEntry l2)
    {
        for (ZV_U32 n = 0; n < ZVI_HASH_LEVEL2_SLOTS; n++) {
            const HashEntry s = l2.slot(n);
            if (s.state() == ZVI_FDB_RESULT_LINK) {
                ZV_U32 link = s.link();
                for (ZV_U32 steps = 0; link > ZVI_HASH_LINK_FLAGS && steps < kMaxChain; steps++) {
                    HashEntry c{};
                    if (ZV_status st = follow(link, ZVI_HASH_ENTRY_SIZE, &c); ZV_ERROR_P(st))
                        return st;
                    link = c.link();
                    if (ZV_status st = visit(c); ZV_ERROR_P(st))
                        return st;
                }
            }
            if (ZV_status st = visit(s); ZV_ERROR_P(st))
                return st;
        }
        return ZV_OK;
    }

    /* Hands the queued results to callback 33, the lock let go around each. */
    ZV_status deliver()
    {
        const ZV_status s = results.each([this](ZV_l2_forward &r) -> ZV_status {
            if (report == nullptr)
                return ZV_OK;
            if (unlock)
                unlock->give(unlock->context);
            report(&r);
            if (unlock)
                if (ZV_status t = unlock->take(unlock->context); ZV_ERROR_P(t)) {
                    lock_lost = true;
                    return t;
                }
            return ZV_OK;
        });
        results.reset();
        return s;
    }

    /* The aging pass's removals of a bucket's block and chains. */
    ZV_status remove_collected()
    {
        const ZV_status s = aging.each([this](AgingRecord &r) -> ZV_status {
            if (!r.pending)
                return ZV_OK;
            r.pending = 0;
            return remove_entry(system, bridging, r.mac03, r.mac45, r.vlan);
        });
        aging.reset();
        return s;
    }

    ZV_status bucket(HashEntry b)
    {
        const ZV_U16 state = b.state();
        if (state == ZVI_FDB_RESULT_EMPTY)
            return ZV_OK;
        if (state == ZVI_FDB_RESULT_LINK) {
            HashEntry l2{};
            if (ZV_status s = follow(b.link(), ZVI_HASH_BLOCK_SIZE, &l2); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = block(l2); ZV_ERROR_P(s))
                return s;
        }
        if (action == ZVI_FDB_ACTION_FIND) {
            if (ZV_status s = visit(b); ZV_ERROR_P(s))
                return s;
            return deliver();
        }
        if (state == ZVI_FDB_RESULT_LINK)
            /* The removals rebuild the bucket: an entry popped into it has
               been aged through its slot already and is left alone. */
            return remove_collected();
        const ZV_U32 link = b.link();
        if (link & kFlagAging) {
            zvl_be_store32(b.at + ZVI_HASH_OFF_LINK, link & ~kFlagAging);
            return ZV_OK;
        }
        if (link & kFlagStatic)
            return ZV_OK;
        return remove_entry(system, bridging, b.key0(), b.key1(), b.vlan());
    }

    /* Mask 0x001 | 0x002: the entries are looked up, not walked. */
    ZV_status direct()
    {
        static constexpr ZV_U8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        auto lookup = [this](const ZV_l2_forward &r, ZV_U32 flags, ZV_U32 test_mask, ZV_U32 vlan_word) -> ZV_status {
            uintptr_t entry = 0;
            const ZV_status s = ZVI_IwMacAddressFind(system, &r, &entry, flags);
            if (ZV_ERROR_P(s))
                return s;
            ZV_l2_forward out;
            if (entry && ZVI_IwCheckValue(chip, entry, rule, vlan_word, bport, test_mask, &out))
                return results.push(out);
            return ZV_OK;
        };
        ZV_status s = ZV_OK;
        if ((mask & ZV_FDB_MATCH_ADDRESS_TYPE) || memcmp(rule->mac, kBroadcast, sizeof kBroadcast) != 0) {
            s = lookup(*rule, (mask & ZV_FDB_MATCH_ADDRESS_TYPE) ? ZVI_MAC_FIND_ADDRESS_TYPE : 0, mask, rule_vlan);
        } else {
            static constexpr ZV_U8 kForms[3] = {ZV_L2_ADDRESS_ORDINARY, ZV_L2_ADDRESS_BROADCAST,
                                                ZV_L2_ADDRESS_MULTICAST};
            static constexpr ZV_U32 kFormBits[3] = {0, kVlanUnknownUnicast, kVlanUnknownMulticast};
            for (ZV_U32 f = 0; f < 3 && !ZV_ERROR_P(s); f++) {
                ZV_l2_forward r = *rule;
                r.address_type = kForms[f];
                s = lookup(r, ZVI_MAC_FIND_ADDRESS_TYPE, mask | ZV_FDB_MATCH_ADDRESS_TYPE,
                           (rule->vlan & kVlanId) | kFormBits[f]);
            }
        }
        if (ZV_ERROR_P(s))
            return s;
        return deliver();
    }
};

} // namespace

extern "C" {

ZV_U32 ZVI_IwCheckValue(ZV_U32 chip, uintptr_t entry, const ZV_l2_forward *rule, ZV_U32 rule_vlan_word,
                        ZV_U32 bport, ZV_U32 mask, ZV_l2_forward *out)
{
    const HashEntry e{entry};
    const ZV_U32 link = e.link();
    const ZV_U32 key0 = e.key0();
    const ZV_U16 key1 = e.key1();
    const ZV_U32 vlan = e.vlan();
    const ZV_U32 result = e.state();
    const ZV_U8 action = action_of(result);
    if (result < ZVI_FDB_RESULT_DIRECT)
        return 0;
    if (mask & ZV_FDB_MATCH_MAC) {
        const ZV_U32 r0 = (ZV_U32{rule->mac[0]} << 24) | (ZV_U32{rule->mac[1]} << 16) | (ZV_U32{rule->mac[2]} << 8) |
                          rule->mac[3];
        const ZV_U16 r1 = static_cast<ZV_U16>((rule->mac[4] << 8) | rule->mac[5]);
        if (key0 != r0 || key1 != r1)
            return 0;
    }
    if ((mask & ZV_FDB_MATCH_VLAN) && (vlan & kVlanId) != (rule->vlan & kVlanId))
        return 0;
    if (mask & ZV_FDB_MATCH_AGGREGATION) {
        const ZV_U32 index = zvi::handle_index(rule->aggregation);
        if (result >= ZVI_FDB_RESULT_FIRST_AGG ? result != index : index != 0)
            return 0;
    }
    if ((mask & ZV_FDB_MATCH_AGING) && (link & kFlagAging) != (rule->hit_flag ? kFlagAging : 0))
        return 0;
    if ((mask & ZV_FDB_MATCH_STATIC) && (link & kFlagStatic) != (rule->static_flag ? kFlagStatic : 0))
        return 0;
    if ((mask & ZV_FDB_MATCH_BPORT) && e.port() != bport)
        return 0;
    if ((mask & ZV_FDB_MATCH_DENY_SOURCE) && (link & kFlagDenySource) != (rule->aux_flag ? kFlagDenySource : 0))
        return 0;
    if ((mask & ZV_FDB_MATCH_ADDRESS_TYPE) && (vlan & kVlanForms) != (rule_vlan_word & kVlanForms))
        return 0;
    if ((mask & ZV_FDB_MATCH_ACTION) && action != rule->forward_type)
        return 0;

    *out = ZV_l2_forward{};
    out->mac[0] = static_cast<ZV_U8>(key0 >> 24);
    out->mac[1] = static_cast<ZV_U8>(key0 >> 16);
    out->mac[2] = static_cast<ZV_U8>(key0 >> 8);
    out->mac[3] = static_cast<ZV_U8>(key0);
    out->mac[4] = static_cast<ZV_U8>(key1 >> 8);
    out->mac[5] = static_cast<ZV_U8>(key1);
    const ZVI_iw_port_entry *port = ZVI_RegistryIwPort(chip, e.port());
    out->bport_tag = port ? static_cast<ZV_U16>(port->tag) : 0;
    out->vlan = static_cast<ZV_U16>(vlan & kVlanId);
    out->forward_type = action;
    if (action == ZV_L2_FORWARD_PASS) {
        /* The result is the firmware's word: an index beyond the pools names
           no aggregation and is reported with type 0. */
        const ZVI_iw_flow_agg_entry *agg = ZVI_RegistryFiwt(chip, result);
        const ZV_U32 type = agg ? agg->type : 0;
        out->aggregation = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, type, chip, result);
    }
    out->static_flag = (link & kFlagStatic) ? 1 : 0;
    out->hit_flag = (link & kFlagAging) ? 1 : 0;
    out->aux_flag = (link & kFlagDenySource) ? 1 : 0;
    const ZV_U32 forms = vlan & kVlanForms;
    out->address_type = forms == kVlanUnknownUnicast     ? ZV_L2_ADDRESS_BROADCAST
                        : forms == kVlanUnknownMulticast ? ZV_L2_ADDRESS_MULTICAST
                                                         : ZV_L2_ADDRESS_ORDINARY;
    return 1;
}

ZV_status ZVI_HashTableSearch(const ZV_l2_forward *rule, ZV_U32 mask, uintptr_t first, ZV_U32 action, ZV_U32 chip,
                              ZV_U32 buckets, ZV_handle system, const ZVI_walk_unlock *unlock)
{
    ZVI_iw_bridging_system *s = ZVI_IwBridgingSystemOf(system);
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(chip);
    if (s == nullptr || map == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    Walk w;
    w.chip = chip;
    w.system = system;
    w.bridging = &s->bridging;
    w.action = action;
    w.rule = rule;
    w.mask = mask;
    w.unlock = unlock;
    if (action == ZVI_FDB_ACTION_FIND) {
        if (ZV_status st = w.results.open(); ZV_ERROR_P(st))
            return st;
        w.report = ZVI_IwListCallbackGet(ZV_CALLBACK_FORWARDING_RULE);
        ZV_U32 form = 0;
        if (rule->address_type == ZV_L2_ADDRESS_BROADCAST)
            form = kVlanUnknownUnicast;
        else if (rule->address_type == ZV_L2_ADDRESS_MULTICAST)
            form = kVlanUnknownMulticast;
        w.rule_vlan = (rule->vlan & kVlanId) | form;
        if (mask & ZV_FDB_MATCH_BPORT) {
            /* A tag no port carries matches no entry. */
            const ZV_U16 *tags = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
            w.bport = tags ? tags[rule->bport_tag] : ZVI_IW_PORT_TAG_NONE;
        }
    } else if (ZV_status st = w.aging.open(); ZV_ERROR_P(st)) {
        return st;
    }

    /* While callbacks may run, the system cannot be deleted under the walk. */
    ZVI_iw_bridging *const bridging = w.bridging;
    bridging->walks++;
    ZV_status st = ZV_OK;
    if (action == ZVI_FDB_ACTION_FIND && (mask & ZV_FDB_MATCH_MAC) && (mask & ZV_FDB_MATCH_VLAN)) {
        st = w.direct();
    } else {
        /* The whole table is read before anything is aged, removed or
           handed over: a corrupted link refuses the walk with nothing done. */
        for (ZV_U32 b = 0; b < buckets && !ZV_ERROR_P(st); b++)
            st = w.bucket_sound(HashEntry{first + uintptr_t{b} * ZVI_HASH_ENTRY_SIZE});
        for (ZV_U32 b = 0; b < buckets && !ZV_ERROR_P(st); b++)
            st = w.bucket(HashEntry{first + uintptr_t{b} * ZVI_HASH_ENTRY_SIZE});
    }
    if (!w.lock_lost)
        bridging->walks--;
    return st;
}

} // extern "C"

namespace {

/* The public call's hold on the lock, let go around each callback. */
struct FindUnlock {
    zvi::RegistryCall &call;
    std::optional<zvi::RegistryLock> again;
    ZV_U32 life; /* the registry's life the walk began in */

    static void give(void *c)
    {
        auto *self = static_cast<FindUnlock *>(c);
        if (self->again)
            self->again.reset();
        else
            self->call.release();
    }
    static ZV_status take(void *c)
    {
        auto *self = static_cast<FindUnlock *>(c);
        const zvi::Site site = ZVI_SITE;
        self->again.emplace(site);
        if (!*self->again) {
            const ZV_status s = self->again->status();
            self->again.reset();
            return s;
        }
        /* The driver may have been released (and its tables freed) while the
           callback ran, and a new one brought up: the walk goes on only over
           the driver it began on. */
        if (ZVI_RegistryLife() != self->life ||
            !zvi::phase_holds(zvi::Phase::AfterDriverInit, ZVI_RegistryGlobalLockState())) {
            self->again.reset();
            return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
        }
        return ZV_OK;
    }
};

} // namespace

extern "C" {

ZV_status ZV_IwForwardingRuleFindAll(ZV_handle system, const ZV_l2_forward *rule, ZV_U32 mask)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const ZV_U32 type = zvi::handle_subtype(system);
    if (type != ZVI_IW_SYSTEM_BRIDGING_1 && type != ZVI_IW_SYSTEM_BRIDGING_2)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_iw_bridging_system *s = ZVI_IwBridgingSystemOf(system);
    if (s == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_iw_bridging &b = s->bridging;
    if (b.fdb_size_code == ZVI_IW_NO_HASH || b.fdb_hash == 0)
        return ZV_OK;
    const ZV_U32 chip = zvi::handle_chip(system);
    const uintptr_t first = ZVI_get_host_from_zelbus(chip, ZVI_HASH_VBUS, b.fdb_hash & ZVI_HASH_LINK_ADDRESS);
    if (first == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_l2_forward copy = *rule;
    FindUnlock hold{call, std::nullopt, ZVI_RegistryLife()};
    const ZVI_walk_unlock unlock{&hold, &FindUnlock::give, &FindUnlock::take};
    return ZVI_HashTableSearch(&copy, mask, first, ZVI_FDB_ACTION_FIND, chip, ZVI_HashEntriesGet(b.fdb_size_code),
                               system, &unlock);
}

} // extern "C"
