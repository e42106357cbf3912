/*
 * NAT systems: the binding lists, create, build and delete, the family
 * operations, sessions, aging and the analysis prefix (see zvi_iw_nat.h).
 *
 *   free index --create (hash, pools, status words, ICMP ring, DFC)--> created
 *   created --build (MFC / EMC / DFC filters)--> built
 *   created --delete (no class rule)--> free index (every key, pool, status
 *            word and ring record given back)
 *
 *   session: free --create--> active (2) --delete / expiry--> free
 */
#define ZVI_SOURCE "../sources/iw/nat/zvi_iw_nat"
#include "core/zvi_status.h"

#include "iw/nat/zvi_iw_nat.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/classifier/zvi_iw_class_rule.h"
#include "iw/classifier/zvi_iw_emc.h"
#include "iw/classifier/zvi_iw_mfc_system.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/routing/zvi_iw_routing.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

// Runs NAT systems: it parses binding lists into pools, keeps sessions in a fixed array, and finds
// both by keys in one hash per system. A session create looks up the private key, takes or shares
// a binding, takes a free session, inserts a private and a public key and writes the status word
// that the firmware then updates. Deleting undoes this from the stored fields, so keys must be
// removed before a binding is cleared or freed. The family operations serve the interworking core,
// and the public calls enter through a RegistryCall before they touch a session. Aging runs when
// ZV_IwNatSessionManage is called, one pass per call.
constexpr ZV_U32 kDfcMfc = 0x2, kDfcEmc = 0x1;
constexpr ZV_U32 kWhich = 1; /* NAT systems classify IPv4 only */
// Set by the create once the parsing mode is accepted; ZVI_CreateNatFeatures updates the DFC
// filters only in this state.
constexpr ZV_U8 kParsingBuilt = 4;
// Marks a binding that was allocated for one static session. Pool bindings come zeroed from calloc
// and so do not carry it.
constexpr ZV_U32 kStaticMark = 2;
constexpr ZV_U8 kProtocolTcp = 6, kProtocolUdp = 17;

ZVI_iw_system_tables *tables_of(ZV_U32 chip) { return zvi::find<zvi::slot::IwSystems>(chip); }

/* ---- binding lists ------------------------------------------------------------------- */

/* A decimal number of at most 10 digits; false without a digit. */
bool number(const char *text, ZV_U32 &pos, uint64_t &value)
{
    // On success the position rests on the first character after the digits. Ten digits can exceed
    // 32 bits (9999999999), which is why the value is 64 bits wide and the caller checks the
    // range.
    value = 0;
    ZV_U32 digits = 0;
    while (text[pos] >= '0' && text[pos] <= '9') {
        if (++digits > 10)
            return false;
        value = value * 10 + static_cast<ZV_U32>(text[pos] - '0');
        pos++;
    }
    return digits > 0;
}

bool expect(const char *text, ZV_U32 &pos, char c)
{
    // The position moves only on a match, so a failed call can serve as a test for an optional
    // character. The terminating zero matches none of the separators asked for, so the scan stops
    // there.
    if (text[pos] != c)
        return false;
    pos++;
    return true;
}

/* ---- pools --------------------------------------------------------------------------- */

template <typename Record> void list_append(ZV_S32 &head, ZV_S32 &tail, Record *records, ZV_U32 index)
{
    // The new last record must end the chain before anything links to it. Appending 0, 1, 2 to an
    // empty list gives head 0, links 0 to 1 to 2 to -1, and tail 2.
    records[index].link = -1;
    if (tail < 0)
        head = static_cast<ZV_S32>(index);
    else
        records[tail].link = static_cast<ZV_S32>(index);
    tail = static_cast<ZV_S32>(index);
}

template <typename Record> ZV_S32 list_take(ZV_S32 &head, ZV_S32 &tail, Record *records)
{
    // Taking the last record leaves the head at -1, and the tail must follow: list_append and
    // list_push recognise an empty list by its tail, and a stale one would link new records behind
    // a record in use.
    const ZV_S32 i = head;
    if (i < 0)
        return -1;
    head = records[i].link;
    if (head < 0)
        tail = -1;
    records[i].link = -1;
    return i;
}

/* Back at the head: the pool hands it out next, as before it was taken. */
template <typename Record> void list_push(ZV_S32 &head, ZV_S32 &tail, Record *records, ZV_U32 index)
{
    // In an empty list the pushed record is also the last one, so the tail is set to it as well.
    records[index].link = head;
    head = static_cast<ZV_S32>(index);
    if (tail < 0)
        tail = head;
}

/* The bindings of one parsed entry, from binding n on (n moves past them,
   never beyond count): its public address (one per binding for kind 0),
   kind, and for kind 1 one port per binding. */
void ZVI_IwNatInitBindingData(ZVI_nat_binding_pool &pool, const ZVI_nat_binding_entry &entry, ZV_U32 count, ZV_U32 &n)
{
    // A kind 0 entry of count 3 at address A fills A, A+1 and A+2 with port 0. A kind 1 entry with
    // port 1000 and count 3 fills ports 1000, 1001 and 1002 on the one address A. The parser has
    // already refused ranges that would wrap.
    for (ZV_U32 k = 0; k < entry.count && n < count; k++, n++) {
        ZVI_nat_binding &b = pool.bindings[n];
        b.kind = entry.kind;
        b.public_ip = entry.kind == 0 ? entry.address + k : entry.address;
        b.port = entry.kind == 1 ? static_cast<ZV_U16>(entry.port + k) : 0;
    }
}

ZV_status ZVI_IwNatAddressBindingInit(ZVI_nat_binding_pool &pool, const char *text)
{
    // The pool is made empty before anything can fail, so entry_release can run on it after an
    // error at any step.
    pool = ZVI_nat_binding_pool{0, -1, -1, 0, nullptr};
    ZV_U32 count = 0;
    if (ZV_status s = ZVI_IwNatNumOfBindings(text, &count); ZV_ERROR_P(s))
        return s;
    // A null or empty list is valid and leaves an empty pool. It also keeps a null text away from
    // the fill loop below, which reads it without a check.
    if (count == 0)
        return ZV_OK;
    pool.bindings = static_cast<ZVI_nat_binding *>(std::calloc(count, sizeof(ZVI_nat_binding)));
    if (!pool.bindings)
        return ZVI_ERROR(ZV_ERR_IW_NAT_BINDING_REG_ALLOC_FAILED);
    pool.count = count;
    // The bindings are chained in list order before they are filled, so the first address or port
    // named in the text is handed out first.
    for (ZV_U32 i = 0; i < count; i++)
        list_append(pool.head, pool.tail, pool.bindings, i);
    pool.ready = 1;
    /* the fill pass reads the list with the parse the count pass used */
    ZV_U32 pos = 0, n = 0;
    // The position advances by whole entries and ends on the terminating zero. With n starting at
    // 0, each entry continues where the previous one stopped in the array.
    while (text[pos] != '\0') {
        ZVI_nat_binding_entry entry{};
        if (ZV_status s = ZVI_IwNatParser(text, &pos, &entry); ZV_ERROR_P(s))
            return s;
        ZVI_IwNatInitBindingData(pool, entry, count, n);
    }
    return ZV_OK;
}

ZV_status ZVI_IwNatSessionInit(ZV_U32 chip, ZVI_nat_session_pool &pool, ZV_U32 count)
{
    // A count of 0 leaves this empty pool and still answers ZV_OK; every create then ends with
    // ZV_ERR_IW_NAT_NO_FREE_SESSION, as no index is free.
    pool = ZVI_nat_session_pool{0, -1, -1, 0, nullptr, 0};
    if (count == 0)
        return ZV_OK;
    pool.sessions = static_cast<ZVI_nat_session *>(std::calloc(count, sizeof(ZVI_nat_session)));
    if (!pool.sessions)
        return ZVI_ERROR(ZV_ERR_IW_SESSION_REG_ALLOC_FAILED);
    // The host address goes straight into the pool, so entry_release finds it whatever fails
    // later. If this allocation fails, the session array stays in the pool with count 0 and is
    // freed by the same path.
    pool.status_host = ZVI_host_malloc(chip, ZVI_NAT_STATUS_VBUS, count * 8u, 8);
    if (!pool.status_host)
        return ZVI_ERROR(ZV_ERR_IW_NAT_ALLOCATION);
    ZVI_memclr(pool.status_host, count * 8u);
    pool.count = count;
    for (ZV_U32 i = 0; i < count; i++) {
        // Session i owns status word i for the life of the pool, 8 bytes apart: session 3 uses the
        // word at offset 24. The free list changes who uses an index, not which word belongs to
        // it.
        list_append(pool.head, pool.tail, pool.sessions, i);
        pool.sessions[i].status_word = pool.status_host + uintptr_t{i} * 8u;
    }
    pool.ready = 1;
    return ZV_OK;
}

/* ---- keys ---------------------------------------------------------------------------- */

struct Key {
    // The bytes that the hash compares. Private, public and inside-host keys share this form and
    // the same hash.
    ZV_U8 b[ZVI_NAT_KEY_BYTES];
};

Key private_key(const ZVI_nat_session &s)
{
    // The ports travel as one word, inside port in the high half: inside port 1000 and remote port
    // 80 give 0x03E80050.
    Key k{};
    ZVI_IwNatKey(k.b, s.inside_ip, s.remote_ip, ZV_U32{s.inside_port} << 16 | s.remote_port, s.protocol);
    return k;
}

ZV_U16 public_port(const ZVI_nat_session &s)
{
    // Only a kind 1 binding replaces the port. With a kind 0 binding the public side keeps the
    // inside port, so a change of the inside port also changes the public key.
    return s.binding && s.binding->kind == 1 ? s.binding->port : s.inside_port;
}

Key public_key(const ZVI_nat_session &s)
{
    // Reads the session's binding, so it must be called while the binding is still attached.
    // Without one the key is built with public address 0 and would no longer match the key that
    // was inserted.
    Key k{};
    ZVI_IwNatKey(k.b, s.binding ? s.binding->public_ip : 0, s.remote_ip,
                 ZV_U32{public_port(s)} << 16 | s.remote_port, s.protocol);
    return k;
}

Key host_key(ZV_U32 inside_ip)
{
    // Remote address, ports and protocol are 0, so one key stands for the inside host whatever its
    // sessions talk to. It leads to the pool 1 binding that those sessions share.
    Key k{};
    ZVI_IwNatKey(k.b, inside_ip, 0, 0, 0);
    return k;
}

#ifdef ZDRV_TEST_HOOKS
// Counts the inserts still let through before the forced failure.
ZV_U32 g_fail_after = 0;
// The forced failure is armed while this is not 0; insert_new clears it when it fires, so it
// strikes once.
ZV_status g_fail_status = 0;
#endif

/* A session key's insert: ZV_OK only when the key is new. */
ZV_status insert_new(ZVI_hash_holder *hash, const Key &k, ZV_U32 data, ZV_status taken)
{
#ifdef ZDRV_TEST_HOOKS
    if (g_fail_status != 0) {
        if (g_fail_after == 0) {
            const ZV_status s = g_fail_status;
            g_fail_status = 0;
            return s;
        }
        g_fail_after--;
    }
#endif
    // The insert can succeed as a call and still not place a new key. The outcome tells the two
    // apart, and the caller chooses through `taken` which error a key already present gives.
    ZV_U32 outcome = 0;
    if (ZV_status s = ZVI_IwNatHashInsert(hash, k.b, data, &outcome); ZV_ERROR_P(s))
        return s;
    return outcome == ZVI_HASH_OUTCOME_PLACED ? ZV_status{ZV_OK} : ZVI_ERROR(taken);
}

/* A removal that must be confirmed. */
ZV_status remove_key(ZVI_hash_holder *hash, const Key &k)
{
    // Whatever the hash reports, the caller sees ZV_ERR_IW_NAT_HASH. Undo paths call
    // ZVI_IwNatHashRemove directly instead, since they already have an error to answer.
    const ZV_status s = ZVI_IwNatHashRemove(hash, k.b);
    return ZV_ERROR_P(s) ? ZVI_ERROR(ZV_ERR_IW_NAT_HASH) : ZV_status{ZV_OK};
}

/* A session's keys into the hash, the private side's first (each when its
   flag says): both must be new; a refusal takes out what it put in. */
ZV_status ZVI_IwNatSessionHashAdd(ZVI_hash_holder *hash, const Key &priv, const Key &pub, ZV_U32 ref, bool with_priv,
                                  bool with_pub)
{
    // The flags exist for a modify that changes one key only. Inserting an unchanged key again
    // would find it present and refuse the whole change.
    if (with_priv)
        if (ZV_status st = insert_new(hash, priv, ref, ZV_ERR_IW_NAT_SESSION_EXIST); ZV_ERROR_P(st))
            return st;
    if (with_pub)
        if (ZV_status st = insert_new(hash, pub, ref, ZV_ERR_IW_NAT_HASH); ZV_ERROR_P(st)) {
            // Only a private key inserted by this call is taken out. If the flag is off, the key
            // in the hash belongs to the session as it stands and must stay.
            if (with_priv)
                (void)ZVI_IwNatHashRemove(hash, priv.b);
            return st;
        }
    return ZV_OK;
}

/* A session's keys out of the hash (each when its flag says); both removals
   are tried and the first failure answered. */
ZV_status ZVI_IwNatSessionHashRemove(ZVI_hash_holder *hash, const Key &priv, const Key &pub, bool with_priv,
                                     bool with_pub)
{
    // Both removals run even if the first fails, so that one bad key does not leave the other
    // behind. When both fail, the private side's status is the one kept.
    ZV_status first = ZV_OK;
    if (with_priv)
        if (ZV_status st = remove_key(hash, priv); ZV_ERROR_P(st))
            first = st;
    if (with_pub)
        if (ZV_status st = remove_key(hash, pub); ZV_ERROR_P(st) && !ZV_ERROR_P(first))
            first = st;
    return first;
}

/* The pool a binding of the system came from (0 or 1), -1 for a static one. */
int pool_of(const ZVI_iw_nat_system &e, const ZVI_nat_binding *b)
{
    // Membership is decided by address: a binding belongs to a pool when it lies inside that
    // pool's array. The answer is therefore right only while the arrays are still allocated and
    // attached.
    for (int p = 0; p < 2; p++)
        if (b && e.pools[p].bindings && b >= e.pools[p].bindings && b < e.pools[p].bindings + e.pools[p].count)
            return p;
    return -1;
}

/* ---- status words ------------------------------------------------------------------- */

/* The status word's chip address and the ZMM that serves its bus. */
bool status_place(ZV_U32 chip, uintptr_t host, ZV_U8 *zmm, ZV_U32 *address)
{
    // Without a memory map there is no bus to address. Both callers then return without touching
    // the word and report nothing.
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(chip);
    if (!map)
        return false;
    *zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_NAT_STATUS_VBUS);
    *address = ZVI_get_zelbus_from_host(chip, ZVI_NAT_STATUS_VBUS, host);
    return true;
}

/* The firmware changes the activity bits at any time: bits of the word are
   set and cleared with the ZMM's atomic commands, never by a host
   read-modify-write. */
void status_bit(ZV_U32 chip, uintptr_t host, ZV_U32 bit, bool set)
{
    ZV_U8 zmm = 0;
    ZV_U32 address = 0;
    if (!status_place(chip, host, &zmm, &address))
        return;
    (void)(set ? ZVI_ZmmAtomicBitSet(chip, zmm, bit, address) : ZVI_ZmmAtomicBitClear(chip, zmm, bit, address));
}

void status_clear_activity(ZV_U32 chip, uintptr_t host)
{
    ZV_U8 zmm = 0;
    ZV_U32 address = 0;
    if (!status_place(chip, host, &zmm, &address))
        return;
    // The mask keeps every bit except the activity bits, so the atomic AND clears those and leaves
    // changes the firmware makes to other bits in place.
    ZV_U32 mask = ~ZVI_NAT_STATUS_ACTIVITY;
    (void)ZVI_ZmmAtomicAndWithMask(chip, zmm, &mask, address);
}

/* ---- system entries ----------------------------------------------------------------- */

ZV_U32 nat_first(ZV_U32 chip)
{
    // NAT indexes start after the routing ones. With 16 routing and 8 NAT systems this is 16,
    // nat_end is 24, and the NAT indexes are 16 to 23.
    const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip);
    return m ? m->routing_systems : 0;
}

ZV_U32 nat_end(ZV_U32 chip)
{
    // The end is exclusive. Without the chip's limits both functions answer 0, a range that holds
    // no index.
    const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip);
    return m ? ZV_U32{m->routing_systems} + m->nat_systems : 0;
}

/* Every key the system's hash still holds, and the hash itself. The
   engine does not walk a table it deletes, so the level-2 blocks of live
   keys are given back key by key first. */
void hash_release(ZVI_iw_nat_system &e)
{
    if (!e.hash)
        return;
    // The keys are rebuilt from the session fields, which is why this must run while the sessions
    // and their bindings are intact. A session that is not active has no keys in the hash.
    for (ZV_U32 i = 0; e.sessions.sessions && i < e.sessions.count; i++) {
        const ZVI_nat_session &s = e.sessions.sessions[i];
        if (s.state != ZVI_NAT_SESSION_ACTIVE)
            continue;
        (void)ZVI_IwNatHashRemove(e.hash, private_key(s).b);
        (void)ZVI_IwNatHashRemove(e.hash, public_key(s).b);
        // Several sessions of one inside host share its key. The first one removes it, and for the
        // others the lookup gives 0 and the removal is skipped.
        ZV_U32 data = 0; /* its inside host's key, gone after the host's first session here */
        if (pool_of(e, s.binding) == 0 && ZVI_IwNatHashGetData(e.hash, host_key(s.inside_ip).b, &data) == ZV_OK &&
            data != 0)
            (void)ZVI_IwNatHashRemove(e.hash, host_key(s.inside_ip).b);
    }
    // ICMP records keep the two key words they were inserted with, so the key is assembled from
    // those and not from ports. Active is tested as a bit here, not as the whole state.
    for (ZV_U32 i = 0; e.icmp.records && i < e.icmp.size; i++) {
        const ZVI_nat_session &r = e.icmp.records[i];
        if (!(r.state & ZVI_NAT_SESSION_ACTIVE))
            continue;
        Key k{};
        ZVI_IwNatKey(k.b, r.icmp_address, r.key_words[0], r.key_words[1], r.protocol);
        (void)ZVI_IwNatHashRemove(e.hash, k.b);
    }
    (void)ZVI_HashDelete(e.hash);
    // A later call returns at the check at the top and does not delete the hash again.
    e.hash = nullptr;
}

/* Everything the entry keeps; the chip memory only when asked (at driver
   release it goes with the driver's). */
void entry_release(ZVI_iw_nat_system &e, ZV_U32 chip, bool chip_memory_too)
{
    // This comes first because the hash keys are derived from sessions and bindings that are freed
    // below.
    hash_release(e);
    // Static bindings belong to their sessions and are recognised by lying in neither pool. The
    // loop therefore has to run before the pool arrays are freed.
    for (ZV_U32 i = 0; e.sessions.sessions && i < e.sessions.count; i++) {
        ZVI_nat_session &s = e.sessions.sessions[i];
        if (s.state == ZVI_NAT_SESSION_ACTIVE && s.binding && pool_of(e, s.binding) < 0)
            std::free(s.binding); /* a static binding */
        s.binding = nullptr;
    }
    for (ZVI_nat_binding_pool &p : e.pools)
        std::free(p.bindings);
    std::free(e.sessions.sessions);
    if (chip_memory_too && e.sessions.status_host)
        (void)ZVI_host_free(chip, ZVI_NAT_STATUS_VBUS, e.sessions.status_host);
    std::free(e.icmp.records);
    // When chip memory is to be left alone, the bus is marked host owned before the hash is
    // deleted.
    if (e.dfc.emc) {
        if (!chip_memory_too)
            e.dfc.emc->bus = ZVI_HASH_BUS_HOST_OWNED;
        (void)ZVI_HashDelete(e.dfc.emc);
    }
    std::free(e.dfc.filters);
    ZVI_IwGeneralFlowRelease(&e.flows);
    ZVI_IwClassRelease(&e.classes);
    std::free(e.ports.shadows);
    // Only some pointers are cleared here, so the entry must not be released a second time as it
    // stands. ZVI_IwNatSystemDelete and undo overwrite it with fresh_entry afterwards.
    e.ports.shadows = nullptr;
    ZVI_IwSystemRxFuncsFree(&e.head);
}

ZVI_iw_nat_system fresh_entry()
{
    // Zeroed memory alone would not do: 0 is a valid index, so every list end must be set to -1 to
    // mean empty.
    ZVI_iw_nat_system e{};
    e.flows.head = e.flows.tail = e.flows.scheduled_head = e.flows.scheduled_tail = -1;
    e.pools[0] = e.pools[1] = ZVI_nat_binding_pool{0, -1, -1, 0, nullptr};
    e.sessions = ZVI_nat_session_pool{0, -1, -1, 0, nullptr, 0};
    return e;
}

/* ---- family operations -------------------------------------------------------------- */

ZVI_iw_system_entry *head(ZV_handle system)
{
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    return e ? &e->head : nullptr;
}

ZV_status create(ZV_handle *system, ZV_U32 chip, ZV_U32, void *config)
{
    return ZVI_IwNatSystemCreate(chip, system, static_cast<const ZV_iw_sys_nat *>(config));
}

void undo(ZV_handle system)
{
    // Uses the plain entry lookup and not the one for created systems, because it runs while a
    // create is being refused.
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    ZVI_iw_system_tables *t = tables_of(zvi::handle_chip(system));
    if (!e || !t)
        return;
    // The DFC filters are deleted through the system handle, so this must happen while the entry
    // and its handle slot are still valid. Its result is dropped, as the create already has its
    // own error.
    if (e->dfc.filters)
        (void)ZVI_IwDfcDelete(system, kWhich);
    entry_release(*e, zvi::handle_chip(system), true);
    *e = fresh_entry();
    const ZV_U32 index = zvi::handle_index(system);
    // The handle slot is cleared before the index returns to the free list, so the old handle no
    // longer matches in ZVI_IwNatSystemCreated or dfc_block.
    t->nat_pool.handles[index].handle = 0;
    list_push(t->nat_pool.head, t->nat_pool.tail, t->nat_pool.handles, index);
}

ZV_status block(ZV_handle system, void **out, ZV_U32)
{
    // Gives the same flow block as flow_block below, without a check of the flow kind.
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = &e->flows;
    return ZV_OK;
}

ZV_status flow_block(ZV_handle system, ZV_U32 kind, ZVI_iw_general_flow_block **out)
{
    // A NAT system holds IPv4 flows only, and any other kind is refused before the handle is
    // looked at.
    if (kind != ZVI_IW_FLOW_KIND_IPV4)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = &e->flows;
    return ZV_OK;
}

ZV_status class_block(ZV_handle system, void **out)
{
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = &e->classes;
    return ZV_OK;
}

/* NAT slots of the tables routing and NAT systems share follow the routing
   ones: a NAT index is already past them. */
ZV_status dfc_block(ZV_handle system, ZV_U32, ZVI_dfc_filter_block **out, ZV_U32 *slot)
{
    // Comparing the stored handle as well refuses a system whose index is in range but not taken,
    // for which ZVI_IwNatEntry alone would still give an entry.
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    const ZVI_iw_system_tables *t = tables_of(zvi::handle_chip(system));
    if (!e || !t || !t->nat_pool.handles || t->nat_pool.handles[zvi::handle_index(system)].handle != system)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = &e->dfc;
    *slot = zvi::handle_index(system);
    return ZV_OK;
}

/* ZV_IwSystemModify: the buffer gap only, from byte 12 of the configuration
   (the create reads that byte as the option byte). */
ZV_status modify(ZV_handle system, ZV_U32 command, const void *config, ZV_U32 apply, ZV_U8 *gap)
{
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    const auto *c = static_cast<const ZV_iw_sys_nat *>(config);
    return ZVI_IwSystemGapModify(e ? &e->buffer_gap : nullptr, command, c ? &c->option_byte : nullptr, apply, gap);
}

ZV_status remove(ZV_handle system)
{
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // A system with class rules is refused here, before anything is torn down, so the caller can
    // remove the rules and try again.
    if (ZV_status s = ZVI_IwClassEmpty(&e->classes); ZV_ERROR_P(s))
        return s;
    // Filters go first, then the MFC entries. A failure of either returns at once and leaves the
    // entry's pools, sessions and hash in place.
    if (e->dfc.filters) {
        if (ZV_status s = ZVI_IwDfcDelete(system, kWhich); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_MfcFreeAll(system, kWhich); ZV_ERROR_P(s))
            return s;
    }
    return ZVI_IwNatSystemDelete(zvi::handle_chip(system), system, 0);
}

void release(void *entries, ZV_U32 count)
{
    auto *e = static_cast<ZVI_iw_nat_system *>(entries);
    // Chip 0 is a filler: entry_release uses its chip argument only when it frees chip memory,
    // which is not asked for here. The entries array itself is not freed.
    for (ZV_U32 i = 0; i < count; i++)
        entry_release(e[i], 0, false);
}

/* ---- sessions ---------------------------------------------------------------------- */

/* The system of a session call: class 16, subtype 8, an index of the NAT
   table, created. */
ZV_status system_of(ZV_handle system, ZVI_iw_nat_system **out)
{
    *out = ZVI_IwNatSystemCreated(system);
    return *out ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_HANDLE);
}

ZV_status session_of(ZVI_iw_nat_system *e, ZV_handle session, ZVI_nat_session **out)
{
    *out = nullptr;
    // Two different errors: a handle of another class or beyond the pool is ZV_ERR_HANDLE, while a
    // well-formed handle whose session is free or of another kind is
    // ZV_ERR_IW_NAT_SESSION_NOT_ACTIVE.
    if (zvi::handle_class(session) != ZVI_HANDLE_NAT_SESSION || zvi::handle_index(session) >= e->sessions.count)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = ZVI_IwNatSessionActive(e, session);
    return *out ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_IW_NAT_SESSION_NOT_ACTIVE);
}

/* A session's status word as it starts: its protocol's bit (UDP, TCP) and
   the no-aging bit. */
ZV_U32 ZVI_IwNatSmPoolInit(ZV_U8 protocol, ZV_U8 no_aging)
{
    // A protocol other than UDP or TCP gets neither bit, so the TCP rules of the aging pass do not
    // apply to it.
    ZV_U32 v = protocol == kProtocolUdp ? ZVI_NAT_STATUS_UDP : protocol == kProtocolTcp ? ZVI_NAT_STATUS_TCP : 0;
    return v | (no_aging == 1 ? ZVI_NAT_STATUS_NO_AGING : 0);
}

ZV_U32 session_index(const ZVI_iw_nat_system &e, const ZVI_nat_session &s)
{
    // Valid only for a reference into the system's own array. A copy of a session, such as the
    // changed one in session_modify, would give a meaningless index.
    return static_cast<ZV_U32>(&s - e.sessions.sessions);
}

/* A dynamic session's binding: the one its inside host already has, else
   pool 1's head (its inside-host key inserted), else pool 2's head.
   *fresh: the binding was taken now. */
ZV_status ZVI_IwNatAddressBind(ZVI_iw_nat_system &e, ZV_U32 inside_ip, ZVI_nat_binding **out, bool *fresh)
{
    *fresh = false;
    // The inside host's key is looked up first so that its sessions keep one public address. Data
    // 0 means that the host has no pool 1 binding yet.
    const Key k = host_key(inside_ip);
    ZV_U32 data = 0;
    if (ZV_status s = ZVI_IwNatHashGetData(e.hash, k.b, &data); ZV_ERROR_P(s))
        return s;
    if (data != 0) {
        // The reference is checked for its kind and range before it indexes the array. A shared
        // binding is answered with *fresh false, which keeps bind_undo from returning it to the
        // pool while other sessions use it.
        if ((data & ZVI_NAT_REF_KIND) != ZVI_NAT_REF_BINDING || (data & ZVI_NAT_REF_INDEX) >= e.pools[0].count)
            return ZVI_ERROR(ZV_ERR_IW_NAT_HASH);
        *out = &e.pools[0].bindings[data & ZVI_NAT_REF_INDEX];
        return ZV_OK;
    }
    ZVI_nat_binding_pool &p1 = e.pools[0];
    if (p1.head >= 0) {
        const ZV_U32 i = static_cast<ZV_U32>(p1.head);
        ZV_U32 outcome = 0;
        // The key goes in while the binding is still on the free list. If the insert fails, the
        // pool has not changed and there is nothing to undo.
        if (ZV_status s = ZVI_IwNatHashInsert(e.hash, k.b, ZVI_NAT_REF_BINDING | i, &outcome); ZV_ERROR_P(s))
            return s;
        if (outcome != ZVI_HASH_OUTCOME_PLACED)
            return ZVI_ERROR(ZV_ERR_IW_NAT_HASH);
        (void)list_take(p1.head, p1.tail, p1.bindings);
        *out = &p1.bindings[i];
        *fresh = true;
        return ZV_OK;
    }
    ZVI_nat_binding_pool &p2 = e.pools[1];
    // Bindings of pool 2 get no inside-host key, so they are not shared: each session that falls
    // through to this pool takes one of its own.
    const ZV_S32 j = list_take(p2.head, p2.tail, p2.bindings);
    if (j < 0)
        return ZVI_ERROR(ZV_ERR_IW_NAT_NO_FREE_SESSION);
    *out = &p2.bindings[j];
    *fresh = true;
    return ZV_OK;
}

/* A binding taken for a create that is refused goes back where it was: at
   the head of its pool, its key removed. */
void bind_undo(ZVI_iw_nat_system &e, ZVI_nat_binding *b, ZV_U32 inside_ip, bool fresh)
{
    // A static binding is simply freed, as no one else can hold it. A pool binding goes back only
    // if this create took it, and only pool 1 has an inside-host key to remove.
    const int p = pool_of(e, b);
    if (p < 0) {
        std::free(b);
        return;
    }
    if (!fresh)
        return;
    if (p == 0)
        (void)ZVI_IwNatHashRemove(e.hash, host_key(inside_ip).b);
    ZVI_nat_binding_pool &pool = e.pools[p];
    list_push(pool.head, pool.tail, pool.bindings, static_cast<ZV_U32>(b - pool.bindings));
}

/* A session for a binding taken by the create: the free list's head, its
   private-side and public-side keys; a refusal gives back the session, the
   keys and the binding. */
ZV_handle ZVI_IwNatSessionAllocate(ZVI_iw_nat_system &e, ZV_handle system, const ZV_iw_nat_session &c,
                                   ZVI_nat_binding *binding, bool fresh, const Key &priv)
{
    ZVI_nat_session_pool &pool = e.sessions;
    // The binding is already held at this point, so running out of sessions must give it back as
    // well.
    const ZV_S32 index = list_take(pool.head, pool.tail, pool.sessions);
    if (index < 0) {
        bind_undo(e, binding, c.inside_ip, fresh);
        return ZVI_ERROR(ZV_ERR_IW_NAT_NO_FREE_SESSION);
    }
    ZVI_nat_session &s = pool.sessions[index];
    // Taken after the list gave up the record, so the copy keeps its status word address.
    // Restoring it on a refusal drops the new fields, and list_push then sets the link.
    const ZVI_nat_session before = s;
    s.state = ZVI_NAT_SESSION_ACTIVE;
    s.user_tag = c.user_tag;
    s.inside_ip = c.inside_ip;
    s.remote_ip = c.remote_ip;
    s.inside_port = c.inside_port;
    s.remote_port = c.remote_port;
    s.protocol = c.protocol;
    s.aging_timeout = c.aging_timeout;
    s.idle_count = 0;
    s.binding_type = c.binding_type;
    s.no_aging = c.binding_type;
    s.extended = 0;
    s.expiry_callback = c.expiry_callback;
    s.binding = binding;
    // The binding's kind becomes the handle's subtype, so the handle depends on kind, chip and
    // index.
    s.handle = zvi::handle_make(ZVI_HANDLE_NAT_SESSION, binding->kind, zvi::handle_chip(system),
                                static_cast<ZV_U32>(index));
    const ZV_U32 ref = ZVI_NAT_REF_SESSION | static_cast<ZV_U32>(index);
    // Undoes in reverse: the session record, its place at the head of the free list, then the
    // binding. The keys need no step here, because ZVI_IwNatSessionHashAdd removes what it
    // inserted.
    const auto refuse = [&](ZV_status st) {
        s = before;
        list_push(pool.head, pool.tail, pool.sessions, static_cast<ZV_U32>(index));
        bind_undo(e, binding, c.inside_ip, fresh);
        return st;
    };
    // The session's binding and ports must be set before this line, since the public key is read
    // from them.
    if (ZV_status st = ZVI_IwNatSessionHashAdd(e.hash, priv, public_key(s), ref, true, true); ZV_ERROR_P(st))
        return refuse(st);
    // Counts the sessions that share a pool 1 binding. It is raised only after the last step that
    // can fail, so bind_undo never has to lower it.
    if (binding->static_mark != kStaticMark && pool_of(e, binding) == 0)
        binding->use_count++;
    // The word may still hold bits from the index's former session; the full store replaces them
    // all. The order is big-endian, matching the load in the aging rule.
    zvl_be_store32(s.status_word, ZVI_IwNatSmPoolInit(s.protocol, s.no_aging));
    return s.handle;
}

ZV_handle session_create(ZVI_iw_nat_system &e, ZV_handle system, ZV_iw_nat_session &c)
{
    // A dynamic session must come from source network 1; a static one is exempt because its
    // binding is given by the caller.
    if (c.source_network != 1 && c.binding_type != ZV_IW_NAT_SESSION_STATIC)
        return ZVI_ERROR(ZV_ERR_IW_NAT_SOURCE_NETWORK);
    // Only the fields that go into the private key are filled. Using private_key for the probe
    // keeps the lookup and the later insert on the same key layout.
    ZVI_nat_session probe{};
    probe.inside_ip = c.inside_ip;
    probe.remote_ip = c.remote_ip;
    probe.inside_port = c.inside_port;
    probe.remote_port = c.remote_port;
    probe.protocol = c.protocol;
    const Key priv = private_key(probe);
    ZV_U32 data = 0;
    // Duplicates are looked for before a binding is taken, so a repeated create costs no pool
    // entry and has nothing to undo.
    if (ZV_status s = ZVI_IwNatHashGetData(e.hash, priv.b, &data); ZV_ERROR_P(s))
        return s;
    if (data != 0) {
        if ((data & ZVI_NAT_REF_KIND) == ZVI_NAT_REF_SESSION && (data & ZVI_NAT_REF_INDEX) < e.sessions.count)
            c.existing_session = e.sessions.sessions[data & ZVI_NAT_REF_INDEX].outbound_agg;
        return ZVI_ERROR(ZV_ERR_IW_NAT_SESSION_EXIST);
    }
    ZVI_nat_binding *binding = nullptr;
    bool fresh = false;
    if (c.binding_type == ZV_IW_NAT_SESSION_DYNAMIC) {
        if (ZV_status s = ZVI_IwNatAddressBind(e, c.inside_ip, &binding, &fresh); ZV_ERROR_P(s))
            return s;
    } else if (c.binding_type == ZV_IW_NAT_SESSION_STATIC) {
        if (!c.static_binding)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        // The binding is a private heap record copied from the caller's. The session owns it from
        // here: bind_undo frees it on a refusal and ZVI_IwNatAddressUnbind when the session ends.
        binding = static_cast<ZVI_nat_binding *>(std::calloc(1, sizeof(ZVI_nat_binding)));
        if (!binding)
            return ZVI_ERROR(ZV_ERR_IW_NAT_BINDING_REG_ALLOC_FAILED);
        binding->static_mark = kStaticMark;
        binding->link = -1;
        binding->public_ip = c.static_binding->public_ip;
        // Any port mode other than 1 becomes kind 0 with port 0, and the session then shows its
        // inside port on the public side.
        binding->kind = c.static_binding->port_mode == 1 ? 1 : 0;
        binding->port = binding->kind == 1 ? c.static_binding->public_port : 0;
        fresh = true;
    } else {
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    }

    return ZVI_IwNatSessionAllocate(e, system, c, binding, fresh, priv);
}

ZV_status session_modify(ZVI_iw_nat_system &e, ZVI_nat_session &s, ZV_U32 command, const ZV_iw_nat_session &c)
{
    const ZV_U32 chip = zvi::handle_chip(s.handle);
    if (command & (ZV_IW_NAT_CMD_INSIDE_PORT | ZV_IW_NAT_CMD_REMOTE_PORT)) {
        // The new ports are tried on a copy. The session itself changes only after both new keys
        // are in the hash, so a refusal leaves it as it was.
        ZVI_nat_session changed = s;
        if (command & ZV_IW_NAT_CMD_INSIDE_PORT)
            changed.inside_port = c.inside_port;
        if (command & ZV_IW_NAT_CMD_REMOTE_PORT)
            changed.remote_port = c.remote_port;
        const Key old_priv = private_key(s), old_pub = public_key(s);
        const Key new_priv = private_key(changed), new_pub = public_key(changed);
        // Only keys whose bytes differ are moved. Going from inside port 1000 to 1001 moves the
        // private key alone with a kind 1 binding, but both keys with kind 0, where the public
        // port is the inside port.
        const bool priv_moves = std::memcmp(old_priv.b, new_priv.b, sizeof old_priv.b) != 0;
        const bool pub_moves = std::memcmp(old_pub.b, new_pub.b, sizeof old_pub.b) != 0;
        // New and old keys carry the same reference, so the session can be found by either while
        // both are in the hash.
        const ZV_U32 ref = ZVI_NAT_REF_SESSION | session_index(e, s);
        /* both new keys in before the old ones go: a refusal removes what it
           inserted and leaves the session as it was */
        if (ZV_status st = ZVI_IwNatSessionHashAdd(e.hash, new_priv, new_pub, ref, priv_moves, pub_moves); ZV_ERROR_P(st))
            return st;
        const ZV_status first = ZVI_IwNatSessionHashRemove(e.hash, old_priv, old_pub, priv_moves, pub_moves);
        // The ports are stored even if removing an old key failed: the new keys are already in
        // place, and the session must match them to be removable later.
        s.inside_port = changed.inside_port;
        s.remote_port = changed.remote_port;
        /* the inbound aggregation restores the inside port */
        if ((command & ZV_IW_NAT_CMD_INSIDE_PORT) && s.binding && s.binding->kind == 1 && s.inbound_agg != 0)
            if (const uintptr_t fiwt = ZVI_RegistryGetDpsFiwt(s.inbound_agg))
                zvl_be_store16(fiwt + 16, s.inside_port);
        // The failure is reported only now, after ports and aggregation agree. The remaining
        // commands of the same call are then not applied.
        if (ZV_ERROR_P(first))
            return first;
    }
    if (command & ZV_IW_NAT_CMD_NO_AGING) {
        s.no_aging = c.binding_type;
        status_bit(chip, s.status_word, 18, s.no_aging == 1);
    }
    if (command & ZV_IW_NAT_CMD_AGING_TIMEOUT)
        s.aging_timeout = c.aging_timeout;
    if (command & ZV_IW_NAT_CMD_EXPIRY_CALLBACK)
        s.expiry_callback = c.expiry_callback;
    return ZV_OK;
}

/* The aging rule of one active session: true when it expires. */
bool ZVI_IwNatSessionMonitor(ZVI_iw_nat_system &e, ZVI_nat_session &s, ZV_U32 chip)
{
    // The word is read once, and all tests below use that one snapshot.
    const ZV_U32 status = zvl_be_load32(s.status_word);
    if (status & ZVI_NAT_STATUS_NO_AGING)
        return false;
    // A TCP session with an end bit set expires at once, whatever its idle count or timeout.
    if ((status & ZVI_NAT_STATUS_TCP) && (status & ZVI_NAT_STATUS_END))
        return true;
    if ((status & ZVI_NAT_STATUS_ACTIVITY) && s.extended == 0) {
        // The timeout is doubled once per session: with 60 it becomes 120, and the extended flag
        // keeps a later pass from doubling it again.
        if ((status & ZVI_NAT_STATUS_TCP) && (status & ZVI_NAT_STATUS_EXTEND)) {
            s.extended = 1;
            s.aging_timeout = static_cast<ZV_U16>(s.aging_timeout * 2u);
        }
        // Clearing the bits lets the next pass see whether there was traffic in between, and the
        // idle count starts over.
        status_clear_activity(chip, s.status_word);
        s.idle_count = 0;
        return false;
    }
    s.idle_count++;
    // The multiplier scales passes to the timeout's unit. With multiplier 10 and timeout 60, the
    // fifth idle pass gives 50 and keeps the session, and the sixth gives 60 and expires it.
    return ZV_U32{e.aging_multiplier} * s.idle_count >= s.aging_timeout;
}

/* The analysis record of a prefix. */
void ZVI_IwNatDataUnitToAnalyzeInfo(const ZV_U8 *p, ZV_iw_nat_analyze_info *info)
{
    // Assembles bytes in network order, so the result does not depend on the host's byte order or
    // on the alignment of the prefix.
    const auto word = [&](ZV_U32 at) {
        return ZV_U32{p[at]} << 24 | ZV_U32{p[at + 1]} << 16 | ZV_U32{p[at + 2]} << 8 | p[at + 3];
    };
    info->source_ip = word(0);
    info->destination_ip = word(4);
    info->source_port = static_cast<ZV_U16>(p[8] << 8 | p[9]);
    info->destination_port = static_cast<ZV_U16>(p[10] << 8 | p[11]);
    // The two highest bits of byte 12 give the direction: 0x80 means outbound only, 0x40 inbound
    // only.
    info->outbound = (p[12] >> 7) & 1;
    info->inbound = (p[12] >> 6) & 1;
    info->protocol = p[13];
}

} // namespace

namespace {

/* Whether a NAT aggregation names the session's status word. */
bool session_named(ZV_handle system, ZV_handle session)
{
    // The name is made from the session's index and not its handle, because the status word
    // belongs to the index and outlives the session.
    return zvi::names::held(zvi::handle_chip(system),
                            zvi::iw::names::nat_status_word(system, zvi::handle_index(session)));
}

/* The system's record and then the session's, for the calls on one session. */
ZV_status system_session(ZV_handle system, ZV_handle session, ZVI_iw_nat_system **e, ZVI_nat_session **s)
{
    // The system must be resolved first: the session's index is checked against that system's own
    // count.
    if (ZV_status st = system_of(system, e); ZV_ERROR_P(st))
        return st;
    return session_of(*e, session, s);
}

} // namespace

extern "C" {

/* ---- binding lists ------------------------------------------------------------------- */

ZV_status ZVI_IwNatParser(const char *text, ZV_U32 *pos, ZVI_nat_binding_entry *entry)
{
    // Parsing works on a copy of the position. The caller's position and entry are written only
    // after every check has passed.
    ZV_U32 p = *pos;
    uint64_t octet[4] = {};
    for (int i = 0; i < 4; i++) {
        // The first octet has no dot in front, the other three need one. Each must be at most 255,
        // so the shifts below cannot overlap.
        if ((i > 0 && !expect(text, p, '.')) || !number(text, p, octet[i]) || octet[i] > 255)
            return ZVI_ERROR(ZV_ERR_PARAMETER);
    }
    uint64_t first = 0, second = 0;
    if (!expect(text, p, '/') || !number(text, p, first))
        return ZVI_ERROR(ZV_ERR_PARAMETER);
    // The second slash changes the meaning of the first number. "/4" after the address means 4
    // addresses, while "/1000/8" means 8 ports from 1000 on that one address.
    const bool ports = expect(text, p, '/');
    if (ports && !number(text, p, second))
        return ZVI_ERROR(ZV_ERR_PARAMETER);
    /* an entry ends the text or is followed by ';' and another entry */
    if (text[p] == ';') {
        // Steps past the separator so that the next call starts on an entry. A trailing ';' is
        // refused here because the callers' loops would otherwise just see the end of the text.
        p++;
        if (text[p] == '\0')
            return ZVI_ERROR(ZV_ERR_PARAMETER);
    } else if (text[p] != '\0') {
        return ZVI_ERROR(ZV_ERR_PARAMETER);
    }
    const uint64_t address = octet[0] << 24 | octet[1] << 16 | octet[2] << 8 | octet[3];
    const uint64_t count = ports ? second : first;
    if (count == 0 || count > ZV_IW_NAT_MAX_BINDINGS)
        return ZVI_ERROR(ZV_ERR_PARAMETER);
    // The sum is one past the last value, so equality is allowed: port 65530 with count 6 ends at
    // 65535 and passes, while count 7 is refused. Addresses are held to 32 bits in the same way.
    if (ports ? first + count > 0x10000u : address + count > 0x100000000ull)
        return ZVI_ERROR(ZV_ERR_PARAMETER);
    entry->address = static_cast<ZV_U32>(address);
    entry->port = ports ? static_cast<ZV_U32>(first) : 0;
    entry->count = static_cast<ZV_U32>(count);
    entry->kind = ports ? 1 : 0;
    *pos = p;
    return ZV_OK;
}

ZV_status ZVI_IwNatNumOfBindings(const char *text, ZV_U32 *count)
{
    *count = 0;
    // A missing list counts as no bindings and is not an error.
    if (!text)
        return ZV_OK;
    ZV_U32 pos = 0;
    uint64_t total = 0;
    while (text[pos] != '\0') {
        ZVI_nat_binding_entry entry{};
        if (ZV_status s = ZVI_IwNatParser(text, &pos, &entry); ZV_ERROR_P(s))
            return s;
        // The limit applies to the whole list and is tested after each entry. Since a single entry
        // is held to the same limit, the 64-bit sum cannot overflow.
        total += entry.count;
        if (total > ZV_IW_NAT_MAX_BINDINGS)
            return ZVI_ERROR(ZV_ERR_PARAMETER);
    }
    *count = static_cast<ZV_U32>(total);
    return ZV_OK;
}

/* ---- systems ------------------------------------------------------------------ */

const ZVI_iw_system_type_ops ZVI_IwNatSystemType = {
    .entry_size = sizeof(ZVI_iw_nat_system),
    .create = create,
    .undo = undo,
    .head = head,
    .block = block,
    .flow_block = flow_block,
    .class_block = class_block,
    .dfc_block = dfc_block,
    .modify = modify,
    .remove = remove,
    .release = release,
    .flow_fiwt_index = nullptr,
};

ZV_U32 ZVI_IwNatPropSize(void) { return sizeof(ZVI_iw_nat_system); }

// Checks class, subtype and index range but not whether the system exists, so create and undo can
// reach an entry that is not yet marked created. Session calls use ZVI_IwNatSystemCreated instead.
ZVI_iw_nat_system *ZVI_IwNatEntry(ZV_handle system)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM || zvi::handle_subtype(system) != ZVI_IW_SYSTEM_NAT)
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    ZVI_iw_system_tables *t = tables_of(chip);
    if (!t || !t->nat || index < nat_first(chip) || index >= nat_end(chip))
        return nullptr;
    // The array is indexed by the full system index, without subtracting nat_first, so it must
    // reach up to nat_end.
    return &static_cast<ZVI_iw_nat_system *>(t->nat)[index];
}

ZVI_iw_nat_system *ZVI_IwNatSystemCreated(ZV_handle system)
{
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    const ZVI_iw_system_tables *t = tables_of(zvi::handle_chip(system));
    // Requires both the created state and a matching stored handle; either alone could hold for an
    // entry that is being set up or has been given back.
    if (!e || !(e->head.state & ZVI_IW_SYSTEM_CREATED) || !t ||
        t->nat_pool.handles[zvi::handle_index(system)].handle != system)
        return nullptr;
    return e;
}

ZV_status ZVI_IwNatSystemCreate(ZV_U32 chip, ZV_handle *system, const ZV_iw_sys_nat *config)
{
    // The status is also written to *system, so a caller that looks only at the handle sees the
    // error too.
    const auto fail = [&](ZV_status s) {
        *system = s;
        return s;
    };
    if (config->classification_mode != ZV_IW_NAT_CLASSIFICATION_DFC)
        return fail(ZVI_ERROR(ZV_ERR_BAD_CLASSIFICATION_MODE));
    ZVI_iw_system_tables *t = tables_of(chip);
    ZV_U32 index = 0;
    const ZV_status taken =
        t && t->nat ? ZVI_IwSystemIndexTake(&t->nat_pool, &index) : ZVI_ERROR(ZV_ERR_NO_FREE_IW_SYS);
    if (ZV_ERROR_P(taken))
        return fail(taken);
    // The handle is stored in its slot before the setup steps, because undo and ZVI_DfcInit are
    // given the handle and not the entry.
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, ZVI_IW_SYSTEM_NAT, chip, index);
    *system = handle;
    t->nat_pool.handles[index].handle = handle;
    ZVI_iw_nat_system &e = static_cast<ZVI_iw_nat_system *>(t->nat)[index];
    // Resets what an earlier system left, and must come before the first possible refusal: undo
    // releases whatever pointers the entry holds.
    e = fresh_entry();
    /* Everything taken from here is given back with the index. */
    const auto refuse = [&](ZV_status s) {
        undo(handle);
        return fail(s);
    };
    if (config->max_class_rules == 0)
        return refuse(ZVI_ERROR(ZV_ERR_IW_MAX_MFC_RULES_NUMBER));
    // The information is copied into the entry, and ZVI_DfcInit below is given that copy. Without
    // any from the caller it stays zeroed.
    if (config->dfc_sys_info)
        e.dfc_info = *config->dfc_sys_info;
    e.hash = ZVI_IwNatHashCreate(chip);
    if (!e.hash)
        return refuse(ZVI_ERROR(ZV_ERR_IW_NAT_ALLOCATION));
    // Pool 1 comes from the address list and pool 2 from the port list. Sessions of one inside
    // host share a binding of the first and take separate ones from the second.
    if (ZV_status s = ZVI_IwNatAddressBindingInit(e.pools[0], config->address_bindings); ZV_ERROR_P(s))
        return refuse(s);
    if (ZV_status s = ZVI_IwNatAddressBindingInit(e.pools[1], config->port_bindings); ZV_ERROR_P(s))
        return refuse(s);
    if (ZV_status s = ZVI_IwNatSessionInit(chip, e.sessions, config->max_sessions); ZV_ERROR_P(s))
        return refuse(s);
    if (ZV_status s = ZVI_IwNatIcmpSessionPoolInit(&e, config); ZV_ERROR_P(s))
        return refuse(s);
    if (ZV_status s = ZVI_IwRouteIPv4Initialize(&e.flows, 0); ZV_ERROR_P(s))
        return refuse(s);
    if (ZV_status s = ZVI_IwClassInitialize(&e.classes, config->max_class_rules); ZV_ERROR_P(s))
        return refuse(s);
    e.max_sessions = config->max_sessions;
    e.option_byte = config->option_byte;
    e.classification_mode = config->classification_mode;
    e.aging_multiplier = config->aging_multiplier;
    e.max_class_rules = config->max_class_rules;
    e.head.build = ZVI_CreateNatFeatures;
    if (config->parsing_mode != ZV_IW_NAT_CLASSIFICATION_DFC)
        return refuse(ZVI_ERROR(ZV_ERR_BAD_PARSING_MODE));
    e.parsing_state = kParsingBuilt;
    // Last of the steps, so the entry is otherwise complete when it is called by handle. A failure
    // still goes through undo like the ones before.
    if (ZV_status s = ZVI_DfcInit(handle, &e.dfc_info, kWhich); ZV_ERROR_P(s))
        return refuse(s);
    return ZV_OK;
}

ZV_status ZVI_IwNatSystemDelete(ZV_U32 chip, ZV_handle system, ZV_U32)
{
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // entry_release frees the port table's shadows. Moving the table out first makes it free a
    // null pointer, and the table is put back after the reset for its later release.
    const ZVI_iw_port_table ports = e->ports; /* the core releases the port table */
    e->ports = ZVI_iw_port_table{};
    entry_release(*e, chip, true);
    *e = fresh_entry();
    e->ports = ports;
    return ZV_OK;
}

ZV_status ZVI_CreateNatFeatures(ZV_handle system)
{
    ZVI_iw_nat_system *e = ZVI_IwNatEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Nothing is built for another classification mode; ZVI_IwNatSystemCreate does not accept one.
    if (e->classification_mode != ZV_IW_NAT_CLASSIFICATION_DFC)
        return ZV_OK;
    // The kinds are bits, so a system can have the MFC, the EMC or both. They are created before
    // the DFC filters are updated below.
    if (e->dfc.kinds & kDfcMfc)
        if (ZV_status s = ZVI_IwSystemCreateMfc(system, 2, e->dfc.mfc_filter); ZV_ERROR_P(s))
            return s;
    if (e->dfc.kinds & kDfcEmc)
        if (ZV_status s = ZVI_IwSystemCreateEmc(system, 2); ZV_ERROR_P(s))
            return s;
    if (e->parsing_state == kParsingBuilt)
        if (ZV_status s = ZVI_IwSystemUpdateDfcFilters(system, kWhich); ZV_ERROR_P(s))
            return s;
    // Set only when every step has succeeded, so a failed build does not leave the classes marked
    // as built.
    e->classes.flags |= ZVI_IW_CLASS_BUILT;
    return ZV_OK;
}

/* ---- sessions ------------------------------------------------------------------ */

ZVI_nat_session *ZVI_IwNatSessionActive(ZVI_iw_nat_system *e, ZV_handle session)
{
    // The class is tested before the index is used, since the index of another kind of handle
    // means nothing here.
    if (!e || zvi::handle_class(session) != ZVI_HANDLE_NAT_SESSION)
        return nullptr;
    const ZV_U32 i = zvi::handle_index(session);
    if (i >= e->sessions.count)
        return nullptr;
    ZVI_nat_session &s = e->sessions.sessions[i];
    // Comparing the whole handle also refuses one whose kind or chip differs from that of the
    // session now at the index.
    return s.state == ZVI_NAT_SESSION_ACTIVE && s.handle == session ? &s : nullptr;
}

ZV_status ZVI_IwNatAddressUnbind(ZVI_iw_nat_system *e, ZVI_nat_binding *binding, ZV_U32 inside_ip)
{
    const int p = pool_of(*e, binding);
    if (p < 0) {
        // A binding outside both pools is a static session's own record; it is gone after this
        // call, so the caller must have dropped its pointer.
        std::free(binding);
        return ZV_OK;
    }
    ZVI_nat_binding_pool &pool = e->pools[p];
    const ZV_U32 index = static_cast<ZV_U32>(binding - pool.bindings);
    if (p == 0) {
        // With two sessions of one inside host the count goes from 2 to 1 and the binding stays
        // with the host. The next unbind brings it to 0, and only then do the key and the binding
        // go.
        if (binding->use_count > 0)
            binding->use_count--;
        if (binding->use_count > 0)
            return ZV_OK;
        const ZV_status s = remove_key(e->hash, host_key(inside_ip));
        // The binding becomes free even if its key could not be removed; the failure is only
        // reported. It joins the tail, so bindings that have been free for longer are reused
        // first.
        list_append(pool.head, pool.tail, pool.bindings, index);
        return s;
    }
    list_append(pool.head, pool.tail, pool.bindings, index);
    return ZV_OK;
}

ZV_status ZVI_IwNatSessionFree(ZVI_iw_nat_system *e, ZVI_nat_session *s)
{
    // The keys must go before the binding pointer is cleared, because public_key reads the address
    // and port from it.
    ZV_status first = ZVI_IwNatSessionHashRemove(e->hash, private_key(*s), public_key(*s), true, true);
    ZVI_nat_binding *binding = s->binding;
    const ZV_U32 inside_ip = s->inside_ip;
    s->state = 0;
    s->binding = nullptr;
    // The index is free from here on, whatever the removal above answered. An error returned by
    // this call therefore does not mean that the session still exists.
    list_append(e->sessions.head, e->sessions.tail, e->sessions.sessions, session_index(*e, *s));
    if (binding)
        if (ZV_status st = ZVI_IwNatAddressUnbind(e, binding, inside_ip); ZV_ERROR_P(st) && !ZV_ERROR_P(first))
            first = st;
    return first;
}

ZV_status ZVI_IwNatDataUnitProcess(const ZV_data_unit *du, ZV_U8 prefix[ZVI_NAT_PREFIX_BYTES])
{
    if (!du || !du->segment || !du->segment->data)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    const ZV_data_segment &seg = *du->segment;
    /* The firmware writes the prefix into the 20 bytes just before the
       frame's first byte, in the buffer's headroom. The receive hands the
       segment with its data at that first byte, so the headroom lies before
       `data`: it is bounded by the start of the pool block that holds the
       frame, one of the pool's own or of a run it adopted (the ring buffers
       a host receive hands out), or, for a buffer of no pool, by `data`
       itself. A frame without that much room carries no prefix. */
    const uintptr_t first = reinterpret_cast<uintptr_t>(seg.data) + seg.displacement;
    // For a buffer of no pool the room counted is the displacement alone: 32 leaves enough for the
    // 20 bytes, while 0 is refused.
    uintptr_t start = reinterpret_cast<uintptr_t>(seg.data);
    if (const ZVI_npool *pool = seg.pool ? ZVI_PoolSlotGet(seg.pool) : nullptr;
        pool && first >= pool->host_offset && first - pool->host_offset <= 0xFFFFFFFFu) {
        ZV_U32 block = 0;
        if (ZVI_NpoolBlockStart(pool, static_cast<ZV_U32>(first - pool->host_offset), &block))
            start = pool->host_offset + block;
    }
    // The first test matters because the difference is unsigned: a frame address before the block
    // start would otherwise wrap to a huge room and pass.
    if (first < start || first - start < ZVI_NAT_PREFIX_BYTES)
        return ZVI_ERROR(ZV_ERR_IW_NAT_PACKET_FORMAT);
    std::memcpy(prefix, reinterpret_cast<const ZV_U8 *>(first - ZVI_NAT_PREFIX_BYTES), ZVI_NAT_PREFIX_BYTES);
    return ZV_OK;
}

#ifdef ZDRV_TEST_HOOKS
void ZVI_IwNatTestFailInsert(ZV_U32 successes, ZV_status status)
{
    // With 1 success and an error status, the private key of the next session goes in and its
    // public key fails, which exercises the removal in ZVI_IwNatSessionHashAdd.
    g_fail_after = successes;
    g_fail_status = status;
}
#endif

/* ---- public calls ----------------------------------------------------------------- */

ZV_handle ZV_IwNatSessionCreate(ZV_handle system, ZV_iw_nat_session *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_iw_nat_system *e = nullptr;
    if (ZV_status s = system_of(system, &e); ZV_ERROR_P(s))
        return s;
    // The result is either a session handle or an error status in the same value. The
    // configuration is passed on writable because a duplicate is reported through its
    // existing_session field.
    return session_create(*e, system, *config);
}

ZV_status ZV_IwNatSessionModify(ZV_handle system, ZV_handle session, ZV_U32 command, const ZV_iw_nat_session *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_iw_nat_system *e = nullptr;
    ZVI_nat_session *s = nullptr;
    if (ZV_status st = system_session(system, session, &e, &s); ZV_ERROR_P(st))
        return st;
    return session_modify(*e, *s, command, *config);
}

ZV_status ZV_IwNatSessionDelete(ZV_handle system, ZV_handle session)
{
    // A handle of the wrong class is refused before the registry call, so this answer does not
    // depend on the driver's state.
    if (zvi::handle_class(session) != ZVI_HANDLE_NAT_SESSION)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    ZVI_iw_nat_system *e = nullptr;
    ZVI_nat_session *s = nullptr;
    if (ZV_status st = system_session(system, session, &e, &s); ZV_ERROR_P(st))
        return st;
    /* NAT aggregations translate with its status word: the next session of
       the index would take it. */
    if (session_named(system, session))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY);
    return ZVI_IwNatSessionFree(e, s);
}

ZV_status ZV_IwNatSessionGetInfo(ZV_handle system, ZV_handle session, ZV_iw_nat_session_info *info)
{
    if (zvi::handle_class(session) != ZVI_HANDLE_NAT_SESSION || zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    if (!info)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_iw_nat_system *e = nullptr;
    ZVI_nat_session *s = nullptr;
    if (ZV_status st = system_session(system, session, &e, &s); ZV_ERROR_P(st))
        return st;
    info->user_tag = s->user_tag;
    // The public side is read from the binding, and a kind 0 binding reports the inside port as
    // the public one.
    info->public_ip = s->binding ? s->binding->public_ip : 0;
    info->remote_ip = s->remote_ip;
    info->public_port = public_port(*s);
    info->remote_port = s->remote_port;
    info->unused_a = info->unused_b = 255;
    info->protocol = s->protocol;
    info->binding_type = s->binding_type;
    info->aging_timeout = s->aging_timeout;
    return ZV_OK;
}

ZV_status ZV_IwNatSessionManage(ZV_handle system)
{
    // Kept across rounds, so a pass resumes after the session that expired last and looks at each
    // index at most once.
    ZV_U32 next = 0;
    for (bool first = true;; first = false) {
        ZV_handle expired = 0;
        ZV_iw_nat_expiry_fn callback = nullptr;
        {
            zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
            // An error counts only in the first round. Later it means that the driver or system
            // went away while the lock was free, and the pass ends as done.
            if (!call)
                return first ? call.status() : ZV_status{ZV_OK};
            /* the lock was let go around the last expiry: the system may be
               gone since */
            ZVI_iw_nat_system *e = ZVI_IwNatSystemCreated(system);
            if (!e)
                return first ? ZVI_ERROR(ZV_ERR_HANDLE) : ZV_status{ZV_OK};
            const ZV_U32 chip = zvi::handle_chip(system);
            // Stops after one expired session, since it must be handled without the lock. The
            // increment still runs, so the next round begins behind it.
            for (; next < e->sessions.count && expired == 0; next++) {
                ZVI_nat_session &s = e->sessions.sessions[next];
                if (s.state != ZVI_NAT_SESSION_ACTIVE)
                    continue;
                // Saved because the aging rule raises the count before it answers.
                const ZV_U16 idle = s.idle_count;
                if (!ZVI_IwNatSessionMonitor(*e, s, chip))
                    continue;
                /* Without a callback the pass would delete it, which its
                   aggregations refuse: it stays active, its count where it
                   was, and goes at the first pass after they are gone. */
                if (!s.expiry_callback && session_named(system, s.handle)) {
                    s.idle_count = idle;
                    continue;
                }
                // A session with a callback stays active unless the callback deletes it, so its
                // idle count starts over.
                s.idle_count = 0;
                // Handle and callback are copied out because the session record must not be used
                // once the block ends and the lock is released.
                expired = s.handle;
                callback = s.expiry_callback;
            }
        }
        if (expired == 0)
            return ZV_OK;
        // Runs outside the registry call, so the callback can use the public session calls.
        // Without one, the session is deleted through the public call, which checks system and
        // session again.
        if (callback)
            callback(expired);
        else
            (void)ZV_IwNatSessionDelete(system, expired);
    }
}

ZV_status ZV_IwNatDataUnitAnalyze(ZV_iw_nat_analyze_info *info, const ZV_data_unit *data_unit)
{
    /* a frame with nothing to read is refused whatever the driver's state,
       as the ICMP translation refuses it */
    if (!data_unit || !data_unit->segment || !data_unit->segment->data)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    if (!info)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The prefix is copied into a local buffer first, so the caller's record stays untouched when
    // the frame has no room for one.
    ZV_U8 p[ZVI_NAT_PREFIX_BYTES] = {};
    if (ZV_status s = ZVI_IwNatDataUnitProcess(data_unit, p); ZV_ERROR_P(s))
        return s;
    ZVI_IwNatDataUnitToAnalyzeInfo(p, info);
    return ZV_OK;
}

} // extern "C"
