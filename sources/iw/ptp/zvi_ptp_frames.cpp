/*
 * The per-frame steps of PTP (see zvi_ptp.h): the transmit-descriptor words
 * of a frame sent on a PTP port, the FIWT binding of an aggregation whose
 * destination is a PTP port, and the timestamp of a frame returned to the
 * host. Host I/O and the interworking binding call them through the module's
 * record, under their hold of the registry lock.
 *
 * Transmit words (word A is 0x08000000 for both logics):
 *
 *   internal B  7-0 port index | 8 statistics | 15-12 loopback sequence | 23-16 timestamp offset
 *               | 24 transmit | 25 loopback | 31-26 Ethernet port - 20
 *   external B  bus type | 5 statistics | 6 loopback | 7 checksum | 15-8 timestamp offset | 31-24 port index
 *
 * External logic: a 12-byte in-band command at the timestamp offset of the
 * frame: the domain's address in the logic, the loopback channel's QAT
 * address, the read gaps and read mode, three zero bytes.
 */
#define ZVI_SOURCE "../sources/iw/ptp/zvi_ptp"
#include "core/zvi_status.h"

#include "core/zvi_channel.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/ptp/zvi_ptp.h"
#include "zdrv_data_unit.h"
#include "zdrv_host_rx.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kWordA = 0x08000000u;
constexpr ZV_U32 kTimestampBytes = 10;                 /* 16-bit high seconds, 32-bit seconds, 32-bit ns */
constexpr ZV_U32 kInbandBytes = 12;
constexpr ZV_U32 kInbandFirst = 48, kInbandLast = 116;
constexpr ZV_U32 kSequenceLast = 15;
constexpr ZV_U32 kLoopbackFlag = 1u << 27;             /* descriptor flags: a transmit loopback frame */
constexpr ZV_U32 kBindingInternal = 1u << 19;
constexpr ZV_U32 kBindingExternal = 0x80000u;
constexpr ZV_U32 kFiwtPortByte = 35;
constexpr ZV_U64 kSecondsMask = 0xFFFFFFFFFFFFull;     /* 48-bit seconds */

struct PortRef {
    ZVI_ptp_module *m;
    ZVI_ptp_port_entry *e;
    ZV_U32 index;
};

/* The checks every port-handle slot makes. */
ZV_status port_ref(ZV_handle port, PortRef *out)
{
    if (zvi::handle_class(port) != ZVI_HANDLE_PTP_DOMAIN || zvi::handle_subtype(port) != ZVI_PTP_SUBTYPE_PORT)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_HANDLE);
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, zvi::handle_chip(port)); ZV_ERROR_P(s))
        return s;
    const ZV_U32 i = (port >> 8) & 0xFF;
    if (i >= m->port_count || !m->ports)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_HANDLE);
    if (!m->ports[i].in_use)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_UNINITIALIZED);
    *out = {m, &m->ports[i], i};
    return ZV_OK;
}

/* Where the port's clock domain sits in the external logic. */
ZV_U32 ext_domain_address(const ZVI_ptp_module &m, ZV_handle domain)
{
    return m.ext.address_start + m.ext.ts_registers_offset + (domain & 0xF) * m.ext.clock_domain_space_size;
}

/* The first buffer's data. */
uintptr_t frame_data(const ZV_data_unit &du)
{
    const ZV_data_segment *seg = du.segment;
    return seg && seg->data ? reinterpret_cast<uintptr_t>(seg->data) + seg->displacement : 0;
}

ZV_U32 du_offset(const ZV_data_unit &du) { return du.control & ZV_PTP_DU_OFFSET_MASK; }

/* The checks of both bindings: a host-queue aggregation to a port whose domain the module has. */
ZV_status binding_port(ZV_handle destination, ZV_U32 type, uintptr_t fiwt_entry, PortRef *p)
{
    if (type != ZVI_FLOW_AGG_TYPE_HOST_QUEUE)
        return ZVI_ERROR(ZV_ERR_PTP_IW_FLOW_AGG_ILL_TXFUNC);
    if (ZV_status s = port_ref(destination, p); ZV_ERROR_P(s))
        return s;
    if ((destination & 0xF) >= p->m->domain_count)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE);
    if (!fiwt_entry)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_DPS_FIWT);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_handle ZVI_PtpTxBDL2PIAdjust(ZV_handle port, ZV_data_unit *du, ZV_U32 *word_a, ZV_U32 *word_b)
{
    /* 1. */
    if (!du)
        return ZVI_ERROR(ZV_ERR_PTP_DATA_UNIT_NULL);
    PortRef p{};
    if (ZV_status s = port_ref(port, &p); ZV_ERROR_P(s))
        return s;
    const bool transmit = du->control & ZV_PTP_DU_TRANSMIT, loopback = du->control & ZV_PTP_DU_LOOPBACK;
    const bool checksum = du->control & ZV_PTP_DU_CHECKSUM;
    const ZV_U32 offset = du_offset(*du);
    if (transmit && checksum)
        return ZVI_ERROR(ZV_ERR_PTP_COMMAND_CHECKSUM_AND_TX_NOT_SUPPORTED);
    if (!transmit && !loopback)
        return ZVI_ERROR(ZV_ERR_PTP_COMMAND_TX_OR_LBE_MUST_BE_SET);
    if (du->size < offset + kTimestampBytes)
        return ZVI_ERROR(ZV_ERR_PTP_TS_OFFSET_EXCEEDS_FRAME_LENGTH);
    /* 2. */
    ZVI_enet_device_record *d = nullptr;
    if (ZV_status s = ZVI_PtpEnetDevFromChannleGet(&d, p.e->config.tx_channel); ZV_ERROR_P(s))
        return s;
    const ZV_U32 enet_port = zvi::handle_index(d->head.port);
    if (enet_port < ZVI_PTP_ENET_PORT_FIRST || enet_port > ZVI_PTP_ENET_PORT_LAST)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    /* 3. */
    ZV_U32 b = 0;
    if (loopback) {
        p.e->sequence = static_cast<ZV_U8>(p.e->sequence % kSequenceLast + 1);
        b |= ZV_U32{p.e->sequence} << 12;
    }
    /* 4. */
    b |= p.index | ZV_U32{p.e->config.statistics} << 8 | offset << 16 | ZV_U32{transmit} << 24 |
         ZV_U32{loopback} << 25 | (enet_port - ZVI_PTP_ENET_PORT_FIRST) << 26;
    *word_a = kWordA;
    *word_b = b;
    return p.e->config.tx_channel;
}

ZV_handle ZVI_PtpTxBDHSPIAdjust(ZV_handle port, ZV_data_unit *du, ZV_U32 *word_a, ZV_U32 *word_b)
{
    if (!du)
        return ZVI_ERROR(ZV_ERR_PTP_DATA_UNIT_NULL);
    const ZV_U32 offset = du_offset(*du);
    if (offset < kInbandFirst || offset > kInbandLast)
        return ZVI_ERROR(ZV_ERR_PTP_DATA_UNIT_PKT_INBAND_OFFSET);
    PortRef p{};
    if (ZV_status s = port_ref(port, &p); ZV_ERROR_P(s))
        return s;
    /* The command goes into the frame: all of it must lie in the first buffer. */
    const uintptr_t data = frame_data(*du);
    if (!data || du->size < offset + kInbandBytes || du->segment->size < offset + kInbandBytes)
        return ZVI_ERROR(ZV_ERR_PTP_DATA_UNIT_PKT_INBAND_OFFSET);
    ZV_U32 qat = 0;
    if (ZV_status s = ZVI_PtpGetQATFromHostChannel(&qat, p.e->config.rx_host_lb_channel); ZV_ERROR_P(s))
        return s;
    const ZVI_ptp_module &m = *p.m;
    const bool loopback = du->control & ZV_PTP_DU_LOOPBACK, checksum = du->control & ZV_PTP_DU_CHECKSUM;
    *word_a = kWordA;
    *word_b = m.ext.hw_bustype | ZV_U32{p.e->config.statistics} << 5 | ZV_U32{loopback} << 6 |
              ZV_U32{checksum} << 7 | offset << 8 | p.index << 24;
    const uintptr_t at = data + offset;
    zvl_be_store32(at, ext_domain_address(m, p.e->config.clock_domain));
    zvl_be_store32(at + 4, qat);
    zvl_be_store8(at + 8, static_cast<ZV_U8>(m.ext.read_gaps << 4 | m.ext.ts_read_mode << 6));
    for (ZV_U32 k = 9; k < kInbandBytes; k++)
        zvl_be_store8(at + k, 0);
    return p.e->config.tx_channel;
}

ZV_status ZVI_PtpL2PIFiwtBinding(ZV_handle *destination, ZV_U32 *flags, uintptr_t fiwt_entry, ZV_U32 type)
{
    PortRef p{};
    if (ZV_status s = binding_port(*destination, type, fiwt_entry, &p); ZV_ERROR_P(s))
        return s;
    zvl_be_store8(fiwt_entry + kFiwtPortByte, static_cast<ZV_U8>(p.index));
    *destination = p.e->config.rx_host_channel;
    *flags |= kBindingInternal;
    return ZV_OK;
}

ZV_status ZVI_PtpHSPIFiwtBinding(ZV_handle *destination, ZV_U32 *flags, uintptr_t fiwt_entry, ZV_U32 type)
{
    PortRef p{};
    if (ZV_status s = binding_port(*destination, type, fiwt_entry, &p); ZV_ERROR_P(s))
        return s;
    const ZVI_ptp_module &m = *p.m;
    const ZVI_ptp_domain_entry &d = m.domains[*destination & 0xF];
    zvl_be_store32(fiwt_entry + 28, d.ts_period_low);
    zvl_be_store16(fiwt_entry + 32, d.ts_period_high);
    zvl_be_store8(fiwt_entry + 34, static_cast<ZV_U8>(m.ext.read_gaps | m.ext.ts_read_mode << 2));
    zvl_be_store8(fiwt_entry + kFiwtPortByte, static_cast<ZV_U8>(p.index));
    zvl_be_store32(fiwt_entry + 36, ext_domain_address(m, p.e->config.clock_domain));
    zvl_be_store32(fiwt_entry + 40, 0x80000000u);
    *destination = p.e->config.rx_host_channel;
    *flags += m.ext.hw_bustype + kBindingExternal;
    return ZV_OK;
}

void ZVI_PtpOffsetCorrect(ZV_ptp_data_return *ts, ZV_S32 offset)
{
    ZV_U64 seconds = (ZV_U64{ts->seconds_high & 0xFFFFu} << 32) | ts->seconds_low;
    ZV_S64 ns = ZV_S64{ts->nanoseconds} - offset;
    while (ns < 0) {
        if (seconds == 0) {
            ns = 0; /* no time before 0 s */
            break;
        }
        seconds--;
        ns += ZV_PTP_NS_PER_SECOND;
    }
    while (ns >= ZV_S64{ZV_PTP_NS_PER_SECOND}) {
        seconds = (seconds + 1) & kSecondsMask;
        ns -= ZV_PTP_NS_PER_SECOND;
    }
    ts->seconds_high = static_cast<ZV_U32>(seconds >> 32);
    ts->seconds_low = static_cast<ZV_U32>(seconds);
    ts->nanoseconds = static_cast<ZV_U32>(ns);
}

ZV_status ZVI_PtpDataReturnAdjust(ZV_U32 chip, ZV_iw_data_return *info, uintptr_t header, ZV_data_unit *du,
                                  ZV_U32 info_word, ZV_U32 frame_flags)
{
    (void)info_word;
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, chip); ZV_ERROR_P(s))
        return s;
    ZV_ptp_data_return *out = info ? info->ptp : nullptr;
    if (!out)
        return ZV_OK; /* the application asked for no timestamp */
    ZV_ptp_data_return ts{};
    ZV_U32 index = 0;
    ZV_S32 offset = 0;
    const bool loopback = header == 0 || (frame_flags & kLoopbackFlag);
    if (loopback) {
        /* 2. The transmit timestamp in the frame; only a timestamp wholly inside it is read. */
        if (!du)
            return ZVI_ERROR(ZV_ERR_PTP_DATA_UNIT_NULL);
        const uintptr_t data = frame_data(*du);
        ZV_U32 o = 0;
        if (m->internal) {
            o = (frame_flags >> 16) & 0xFF;
            index = frame_flags & 0xFF;
        } else {
            o = du->size >= kTimestampBytes ? du->size - kTimestampBytes : du->size;
            index = frame_flags >> 24;
        }
        if (!data || o + kTimestampBytes > du->size || o + kTimestampBytes > du->segment->size)
            return ZVI_ERROR(ZV_ERR_PTP_TS_OFFSET_EXCEEDS_FRAME_LENGTH);
        ts.kind = ZV_PTP_RETURN_LOOPBACK;
        ts.seconds_high = zvl_be_load16(data + o);
        ts.seconds_low = zvl_be_load32(data + o + 2);
        ts.nanoseconds = zvl_be_load32(data + o + 6);
    } else {
        /* 3. The receive timestamp in the descriptor. */
        const ZV_U32 w16 = zvl_be_load32(header + 16), w20 = zvl_be_load32(header + 20),
                     w24 = zvl_be_load32(header + 24);
        ts.kind = ZV_PTP_RETURN_RECEIVED;
        if (m->internal) {
            ts.seconds_high = w16 >> 16;
            ts.seconds_low = (w16 & 0xFFFFu) << 16 | w20 >> 16;
            ts.nanoseconds = (w20 & 0xFFFFu) << 16 | w24 >> 16;
            ts.sub_nanoseconds = static_cast<ZV_U16>(w24);
        } else {
            ts.seconds_high = w16 & 0xFFFFu;
            ts.seconds_low = w20;
            ts.nanoseconds = w24;
        }
        const ZV_U32 aggregation = zvl_be_load16(header);
        const ZVI_iw_flow_agg_entry *e =
            ZVI_IwFlowAggEntry(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 0, chip, aggregation));
        if (!e)
            e = ZVI_IwFlowAggEntry(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG_2, 0, chip, aggregation));
        if (!e || !(e->state & ZVI_FLOW_AGG_STATE_IN_USE))
            return ZVI_ERROR(ZV_ERR_PTP_IW_FLOW_UNINITIALIZED);
        const uintptr_t fiwt = ZVI_IwFiwtEntryAddress(chip, aggregation);
        if (!fiwt)
            return ZVI_ERROR(ZV_ERR_PTP_NULL_DPS_FIWT);
        index = zvl_be_load8(fiwt + kFiwtPortByte);
    }
    /* 4. */
    if (index >= m->port_count || !m->ports)
        return ZVI_ERROR(ZV_ERR_PTP_PORT_HANDLE);
    const ZVI_ptp_port_entry &port = m->ports[index];
    ts.port = zvi::handle_make(ZVI_HANDLE_PTP_DOMAIN, ZVI_PTP_SUBTYPE_PORT, chip,
                               index << 8 | (port.config.clock_domain & 0xFF));
    /* 5. */
    offset = loopback ? port.config.tx_offset : port.config.rx_offset;
    ZVI_PtpOffsetCorrect(&ts, offset);
    *out = ts;
    return ZV_OK;
}

} // extern "C"
