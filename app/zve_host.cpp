/*
 * The host side of the test: test frames sent from the host into the
 * bridge, and the receive-indication callback that takes frames the bridge
 * delivers to the host.
 *
 * The callback runs from the driver's event service, a real-time signal
 * handler. The application keeps that signal blocked except while the menu
 * waits for input, so the callback only ever interrupts a read(2). It does
 * not end the program itself: an error it meets is recorded and the menu
 * thread ends the program through terminate_on_error.
 */
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "zve_app.h"
#include "zvl_platform.h"

namespace {

/* Ethernet II, IPv4 and UDP: 10.0.0.44 to 110.23.22.33, ports 1024 to
   38480; the first six bytes are replaced by the destination. */
constexpr ZV_U8 kTemplate[64] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x22, 0x22, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x40, 0x11, 0xEC, 0x57, 0x0A, 0x00, 0x00, 0x2C,
    0x6E, 0x17, 0x16, 0x21,
    0x04, 0x00, 0x96, 0x50, 0x00, 0x1E, 0xD6, 0xFD,
};
constexpr ZV_U16 kFrameBytes = 64;

std::atomic<ZV_status> fatal_status{ZV_OK};
std::atomic<const char *> fatal_text{nullptr};

void set_signal(int how)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, ZVE_EVENT_SIGNAL);
    pthread_sigmask(how, &set, nullptr);
}

/* Whether a status is the error of the driver's own code `code`. */
constexpr bool is_error(ZV_status s, ZV_U32 code)
{
    return ZV_ERROR_P(s) && ZV_STATUS_SPACE(s) == 0 && ZV_STATUS_CODE(s) == code;
}

/* Receives one data unit and frees its first buffer. In the callback
   (`deferred`) an error is handed to the menu thread instead of ending the
   program here. */
void receive_one(ZV_handle channel, ZV_U32 type, const char *greeting, bool deferred)
{
    ZV_data_segment segment{};
    ZV_data_unit du{};
    du.type = type;
    du.segment = &segment;
    du.segments = 1;
    const ZV_status s = ZV_HostReceive(channel, &du);
    if (is_error(s, ZV_ERR_HST_NO_DATA_TO_GET))
        return;
    const auto check = [deferred](ZV_status status, const char *text) {
        if (!ZV_ERROR_P(status))
            return true;
        if (!deferred)
            terminate_on_error(status, text);
        ZV_status none = ZV_OK;
        if (fatal_status.compare_exchange_strong(none, status))
            fatal_text.store(text);
        return false;
    };
    if (!check(s, "ZV_HostReceive Error()"))
        return;
    std::printf("%s", greeting);
    (void)check(ZV_PoolFree(segment.pool, segment.data), "ZV_PoolFree ()");
}

} // namespace

void ZVE_EventSignalBlock() { set_signal(SIG_BLOCK); }
void ZVE_EventSignalUnblock() { set_signal(SIG_UNBLOCK); }

bool ZVE_FatalPending() { return fatal_status.load() != ZV_OK; }

void ZVE_EndIfFatalPending()
{
    const ZV_status s = fatal_status.load();
    if (s == ZV_OK)
        return;
    const char *text = fatal_text.load();
    terminate_on_error(s, text ? text : "");
}

void ZVE_Send_HostData(ZV_handle channel, ZV_U32 data_type, ZV_U32 channel_type, const ZV_U8 *address)
{
    ZV_U8 frame[kFrameBytes];
    std::memcpy(frame, kTemplate, sizeof frame);
    std::memcpy(frame, address, 6);

    const bool iw = data_type == ZV_DATA_TYPE_IW || channel_type == 22;
    const ZV_handle pool = iw ? adjunct_buffer_pool : pool_host;
    auto *buffer = static_cast<ZV_U8 *>(ZV_PoolAlloc(pool));
    if (!buffer) {
        std::printf(iw ? "ZVE_SendHostData: adjanct pool is empty\t" : "ZVE_SendHostData: pool_host is empty\t");
        return;
    }
    std::memset(buffer, '0', kFrameBytes);
    std::memcpy(buffer, frame, kFrameBytes);

    ZV_data_segment segment{};
    segment.size = kFrameBytes;
    segment.pool = pool;
    segment.data = buffer;
    segment.next = nullptr;
    segment.displacement = 0;
    ZV_data_unit du{};
    du.type = data_type;
    du.segment = &segment;
    du.segments = 1;
    du.used = 1;
    du.size = segment.size;
    du.control = 0x2000000;

    std::puts("ZV_HostSend ");
    const auto *bytes = static_cast<const ZV_U8 *>(du.segment->data);
    for (int i = 0; i < kFrameBytes; i++) {
        if (i % 16 == 0)
            std::printf("\n");
        std::printf("0x%02x ", bytes[i]);
    }
    std::printf("\n Data Size = %d \n", du.size);

    const ZV_status s = ZV_HostSend(channel, &du);
    if (iw) {
        if (is_error(s, ZV_ERR_ZMM_HOST_CMD_FAILED)) {
            /* The frame is queued and its buffer is the firmware's: only the
               doorbell failed, so the buffer is not freed here. */
            std::puts("ZV_HostSend doorbell failed");
            return;
        }
        if (is_error(s, ZV_ERR_ZMM_FIFO_PUT) || is_error(s, ZV_ERR_ZMM_FIFO_GET)) {
            /* A failed send leaves its buffer with the caller: give it back
               on either failure, or the pool loses it. */
            if (is_error(s, ZV_ERR_ZMM_FIFO_PUT))
                std::puts("ZV_HostSend FIFO Put failed");
            terminate_on_error(ZV_PoolFree(adjunct_buffer_pool, buffer), "ZV_PoolFree (iw_qnode,segment.data)()");
            return;
        }
        terminate_on_error(s, "ZV_HostSend IW()");
        return;
    }
    terminate_on_error(s, "ZV_HostSend L2()");
    terminate_on_error(ZV_HostRecover(channel, &du), "ZV_HostRecover()");
    ZV_data_segment *seg = du.segment;
    for (ZV_U16 i = 0; i < du.used && seg; i++, seg = seg->next)
        (void)ZV_PoolFree(seg->pool, seg->data);
}

void ZVE_Receive_HostData(ZV_handle channel, ZV_U32 data_type)
{
    receive_one(channel, data_type, "Receive Packet", false);
}

void ZVE_Receive_HostData_IRQ() { receive_one(rx_host_channel, ZV_DATA_TYPE_IW, "Receive Packet ", true); }

int ZVE_L2SendReceiveEnet(ZV_U32 count, const ZV_U8 *address)
{
    for (ZV_U32 i = 0; i < count; i++)
        ZVE_Send_HostData(tx_gbe_channel, ZV_DATA_TYPE_ENET, 22, address);
    (void)ZVL_Delay(100000);
    for (ZV_U32 i = 0; i < count; i++)
        ZVE_Receive_HostData(rx_gbe_channel, ZV_DATA_TYPE_ENET);
    return 0;
}

int ZVE_IWSendReceive(ZV_U32 count, const ZV_U8 *address)
{
    for (ZV_U32 i = 0; i < count; i++)
        ZVE_Send_HostData(tx_host_channel, ZV_DATA_TYPE_IW, 0, address);
    (void)ZVL_Delay(1000);
    for (ZV_U32 i = 0; i < count; i++)
        ZVE_Receive_HostData(rx_host_channel, ZV_DATA_TYPE_IW);
    return 0;
}
