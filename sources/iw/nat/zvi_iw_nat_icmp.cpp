/*
 * ICMP translation of NAT systems (see zvi_iw_nat.h): outbound queries take
 * a record of a fixed ring that maps the query identifier to the ring index
 * and the source address to the system's first public address; replies come
 * back through that record; errors about a translated flow come back
 * through the flow's session.
 *
 * Every field is read and written byte by byte, so a frame at any address
 * is translated in place, and only after the last check: a refused frame is
 * left as it was.
 */
#define ZVI_SOURCE "../sources/iw/nat/zvi_iw_nat_icmp"
#include "core/zvi_status.h"

#include <cstdlib>

#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "iw/nat/zvi_iw_nat.h"

namespace {

constexpr ZV_U32 kIpHeader = 20, kIpSource = 12, kIpDestination = 16;
constexpr ZV_U32 kKindQuery = 1, kKindError = 2, kKindUnsupported = 4;
constexpr ZV_U8 kOutbound = 0x80, kInbound = 0x40;
constexpr ZV_U8 kProtocolIcmp = 1;
constexpr ZV_U32 kTranslated = 1u << 26; /* data unit control word: translated by the host */

ZV_U32 load32(const ZV_U8 *p) { return ZV_U32{p[0]} << 24 | ZV_U32{p[1]} << 16 | ZV_U32{p[2]} << 8 | p[3]; }
ZV_U16 load16(const ZV_U8 *p) { return static_cast<ZV_U16>(p[0] << 8 | p[1]); }
void store32(ZV_U8 *p, ZV_U32 v)
{
    for (int b = 0; b < 4; b++)
        p[b] = static_cast<ZV_U8>(v >> (24 - 8 * b));
}
void store16(ZV_U8 *p, ZV_U16 v)
{
    p[0] = static_cast<ZV_U8>(v >> 8);
    p[1] = static_cast<ZV_U8>(v);
}

/* The system's public address for ICMP queries: the first entry of the
   first list that has one. */
ZV_status public_address(const ZV_iw_sys_nat &c, ZV_U32 *address)
{
    for (const char *text : {c.address_bindings, c.port_bindings}) {
        if (!text || text[0] == '\0')
            continue;
        ZV_U32 pos = 0;
        ZVI_nat_binding_entry entry{};
        ZV_status s = ZVI_IwNatParser(text, &pos, &entry);
        if (ZV_ERROR_P(s) && text == c.address_bindings)
            continue; /* the second list may still give one */
        if (ZV_ERROR_P(s))
            return s;
        *address = entry.address;
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_IW_NAT_ADDRESS_CONFIG);
}

ZV_U32 port_word(ZV_U16 id, ZV_U8 protocol, ZV_U16 port)
{
    return ZV_U32{id} << 16 | (protocol == kProtocolIcmp ? 0u : port);
}

} // namespace

extern "C" {

ZV_status ZVI_IwNatIcmpSessionPoolInit(ZVI_iw_nat_system *e, const ZV_iw_sys_nat *config)
{
    ZVI_nat_icmp_ring &r = e->icmp;
    r = ZVI_nat_icmp_ring{0, config->max_icmp_sessions, 0, nullptr};
    /* The public address is the system's whether or not it keeps a ring:
       a system without one is refused, ring or not. It is found before the
       ring is taken, so a refusal leaves nothing. */
    ZV_U32 address = 0;
    if (ZV_status s = public_address(*config, &address); ZV_ERROR_P(s))
        return s;
    if (r.size == 0) {
        r.ready = 1;
        return ZV_OK;
    }
    r.records = static_cast<ZVI_nat_session *>(std::calloc(r.size, sizeof(ZVI_nat_session)));
    if (!r.records)
        return ZVI_ERROR(ZV_ERR_IW_SESSION_REG_ALLOC_FAILED);
    for (ZV_U32 i = 0; i < r.size; i++) {
        r.records[i].icmp_address = address;
        r.records[i].icmp_id = i;
    }
    r.ready = 1;
    return ZV_OK;
}

ZV_status ZVI_IwNatIcmpSessionCreate(ZVI_iw_nat_system *e, const ZV_U8 *prefix, ZVI_nat_session **out)
{
    ZVI_nat_icmp_ring &r = e->icmp;
    if (r.size == 0 || !r.records)
        return ZVI_ERROR(ZV_ERR_IW_NAT_ICMP_REPLY_TIMEOUT);
    const ZV_U32 i = r.next;
    ZVI_nat_session &rec = r.records[i];
    /* the oldest record is taken whatever its state: a reply that comes
       later than `size` queries finds no record */
    if (rec.state & ZVI_NAT_SESSION_ACTIVE) {
        ZV_U8 old[ZVI_NAT_KEY_BYTES];
        ZVI_IwNatKey(old, rec.icmp_address, rec.key_words[0], rec.key_words[1], rec.protocol);
        const ZV_status s = ZVI_IwNatHashRemove(e->hash, old);
        if (ZV_ERROR_P(s) && ZV_STATUS_OF(s) != ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH))
            return ZVI_ERROR(ZV_ERR_IW_NAT_HASH);
        rec.state = 0;
    }
    const ZV_U8 protocol = prefix[13];
    const ZV_U32 word1 = (prefix[12] & kInbound) ? load32(prefix) : load32(prefix + 4);
    const ZV_U32 word2 = port_word(static_cast<ZV_U16>(rec.icmp_id & 0xFFFFu), protocol, load16(prefix + 10));
    ZV_U8 key[ZVI_NAT_KEY_BYTES];
    ZVI_IwNatKey(key, rec.icmp_address, word1, word2, protocol);
    ZV_U32 outcome = 0;
    if (ZV_status s = ZVI_IwNatHashInsert(e->hash, key, ZVI_NAT_REF_ICMP | i, &outcome); ZV_ERROR_P(s))
        return s;
    if (outcome != ZVI_HASH_OUTCOME_PLACED && outcome != ZVI_HASH_OUTCOME_SAME_DATA)
        return ZVI_ERROR(ZV_ERR_IW_NAT_HASH);
    r.next = (r.next + 1) % r.size;
    rec.state = ZVI_NAT_SESSION_ACTIVE;
    rec.inside_ip = load32(prefix);
    rec.remote_ip = load32(prefix + 4);
    rec.inside_port = load16(prefix + 8);
    rec.remote_port = 0;
    rec.aging_timeout = 0;
    rec.binding_type = 0;
    rec.protocol = protocol;
    rec.handle = 0;
    rec.expiry_callback = nullptr;
    rec.key_words[0] = word1;
    rec.key_words[1] = word2;
    *out = &rec;
    return ZV_OK;
}

ZV_status ZVI_IwNatIcmpHeaderChecksumRecalc(ZV_U16 old_value, ZV_U16 old_checksum, ZV_U16 new_value,
                                            ZV_U16 *checksum)
{
    const ZV_U32 x = ZV_U32{new_value} - old_value - old_checksum - 0x10000u;
    const ZV_U32 y = (x & 0xFFFFu) + (x >> 16);
    *checksum = static_cast<ZV_U16>(~(y + (y >> 16)) & 0xFFFFu);
    return ZV_OK;
}

ZV_status ZVI_IwNatIcmpHeaderChecksum(const ZV_U8 *bytes, ZV_U32 length, ZV_U16 *checksum)
{
    uint64_t sum = 0;
    for (ZV_U32 k = 0; k + 1 < length; k += 2)
        sum += ZV_U32{bytes[k]} << 8 | bytes[k + 1];
    if (length & 1)
        sum += ZV_U32{bytes[length - 1]} << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFFu) + (sum >> 16);
    *checksum = static_cast<ZV_U16>(~sum & 0xFFFFu);
    return ZV_OK;
}

ZV_status ZVI_IwNatIcmpTranslate(ZVI_iw_nat_system *e, const ZV_U8 *prefix, ZV_U8 *frame, ZV_U32 size)
{
    const ZV_U8 flags = prefix[12];
    const ZV_U32 kind = flags & 0x3Fu;
    const ZV_U8 protocol = prefix[13];
    const ZV_U32 header = prefix[15];
    if (kind == kKindUnsupported)
        return ZVI_ERROR(ZV_ERR_IW_NAT_ICMP_UNSUPPORTED);
    const bool query_out = kind == kKindQuery && (flags & kOutbound);
    const bool reply_in = kind == kKindQuery && !query_out && (flags & kInbound);
    if (!query_out && !reply_in && kind != kKindError)
        return ZVI_ERROR(ZV_ERR_IW_NAT_PACKET_FORMAT);
    /* every field the translation touches must lie in the frame */
    const ZV_U32 needs = kind == kKindQuery ? header + 6 : header + 30;
    if (size < kIpHeader || needs > size)
        return ZVI_ERROR(ZV_ERR_IW_NAT_PACKET_FORMAT);

    ZV_U32 address = 0;
    ZV_U16 id = 0;
    if (query_out) {
        ZVI_nat_session *rec = nullptr;
        if (ZV_status s = ZVI_IwNatIcmpSessionCreate(e, prefix, &rec); ZV_ERROR_P(s))
            return s;
        address = rec->icmp_address;
        id = static_cast<ZV_U16>(rec->icmp_id & 0xFFFFu);
    } else {
        const ZV_U32 src = load32(prefix), dst = load32(prefix + 4);
        const ZV_U16 sport = load16(prefix + 8), dport = load16(prefix + 10);
        ZV_U8 key[ZVI_NAT_KEY_BYTES];
        if (reply_in)
            ZVI_IwNatKey(key, dst, src, port_word(sport, protocol, dport), protocol);
        else
            ZVI_IwNatKey(key, src, dst, port_word(sport, protocol, dport), protocol);
        ZV_U32 data = 0;
        if (ZV_status s = ZVI_IwNatHashGetData(e->hash, key, &data); ZV_ERROR_P(s))
            return s;
        const ZV_U32 index = data & ZVI_NAT_REF_INDEX;
        const ZVI_nat_session *found = nullptr;
        if ((data & ZVI_NAT_REF_KIND) == ZVI_NAT_REF_ICMP && index < e->icmp.size)
            found = &e->icmp.records[index];
        else if ((data & ZVI_NAT_REF_KIND) == ZVI_NAT_REF_SESSION && index < e->sessions.count)
            found = &e->sessions.sessions[index];
        if (!found)
            return ZVI_ERROR(ZV_ERR_IW_NAT_ICMP_DEST_NOT_FOUND);
        address = found->inside_ip;
        id = found->inside_port;
    }

    store32(frame + (query_out ? kIpSource : kIpDestination), address);
    ZV_U8 *icmp = frame + header;
    if (kind == kKindQuery) {
        ZV_U16 checksum = 0;
        (void)ZVI_IwNatIcmpHeaderChecksumRecalc(load16(icmp + 4), load16(icmp + 2), id, &checksum);
        store16(icmp + 4, id);
        store16(icmp + 2, checksum);
    } else {
        store32(icmp + 20, address);
        store16(icmp + 28, id);
    }
    return ZV_OK;
}

ZV_status ZVI_IwNatIcmpDataUnitProcess(ZVI_iw_nat_system *e, ZV_data_unit *du)
{
    ZV_U8 prefix[ZVI_NAT_PREFIX_BYTES];
    if (ZV_status s = ZVI_IwNatDataUnitProcess(du, prefix); ZV_ERROR_P(s))
        return s;
    ZV_data_segment &seg = *du->segment;
    ZV_U8 *frame = static_cast<ZV_U8 *>(seg.data) + seg.displacement;
    if (ZV_status s = ZVI_IwNatIcmpTranslate(e, prefix, frame, seg.size); ZV_ERROR_P(s))
        return s;
    du->control |= kTranslated;
    return ZV_OK;
}

ZV_status ZV_IwNatIcmpDataUnitProcess(ZV_handle system, ZV_data_unit *data_unit)
{
    if (!data_unit || !data_unit->segment || !data_unit->segment->data)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    ZVI_iw_nat_system *e = ZVI_IwNatSystemCreated(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_IwNatIcmpDataUnitProcess(e, data_unit);
}

} // extern "C"
