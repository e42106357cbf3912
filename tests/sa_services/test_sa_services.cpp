// Device and port services of the serial arbiter: the system commands 0-4
// (bounds, handle checks, where each lands), device state, user-defined
// words, PCE binding and statistics.
#define ZVI_SOURCE "../tests/sa_services/test_sa_services"
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "sa_services/sa_services_fixture.h"

namespace {

using T = zsim::Cfu;
// These are registry entry indexes as well as the index part of the device handles. They must be
// non-zero, because device() does not register a device given index 0, and different from each
// other, because place() overwrites whatever an entry holds.
constexpr ZV_U32 kEnetDevice = 1307, kEnetDevice2 = 1323, kTdiDevice = 1291;

} // namespace

/* ---- command 4: port priority ------------------------------------------------------- */

TEST_F(SaServicesTest, PortPriorityBoundsAndHandles)
{
    // The base parameters sit on the accepted limits, 15 for the priority and 8191 for each
    // threshold. The error cases below then go one step past a limit, to 16 and 8192.
    ZV_syscmd_port_priority_params p{};
    p.port = port_handle(ZVI_PORT_SUBTYPE_ENET, kEnetPort);
    p.priority = 15;
    for (ZV_U16 &t : p.thresholds)
        t = 8191;
    ASSERT_EQ(ZV_OK, ZVI_HwSetPortPriority(&p));
    EXPECT_EQ(15, cfu_->rx->agents[enet_rx_->index].priority.value);
    EXPECT_EQ(8191, cfu_->rx->agents[enet_rx_->index].priority.thresholds[6]);

    // Each row is a full parameter set with the error code it should give. The text in what names
    // the row when its expectation fails, since all rows run through one loop.
    struct Case {
        const char *what;
        ZV_syscmd_port_priority_params params;
        ZV_U32 code;
    };
    // Copies the valid parameters and changes one thing in the copy. A row can therefore fail only
    // for the reason it names, and p itself stays valid for the call made later without a registry
    // record.
    auto with = [&](auto change) {
        ZV_syscmd_port_priority_params q = p;
        change(q);
        return q;
    };
    const Case cases[] = {
        {"priority 16", with([](auto &q) { q.priority = 16; }), ZV_ERR_CONFIG},
        {"threshold 8192", with([](auto &q) { q.thresholds[3] = 8192; }), ZV_ERR_CONFIG},
        {"TDM port", with([](auto &q) { q.port = port_handle(ZVI_PORT_SUBTYPE_TDM, 4); }), ZV_ERR_UNSUPPORTED},
        {"device handle", with([](auto &q) { q.port = zvi::handle_make(ZVI_HANDLE_DEVICE, 3, 0, 1307); }),
         ZV_ERR_HANDLE},
        {"UPI port without agent", with([](auto &q) { q.port = port_handle(ZVI_PORT_SUBTYPE_UPI, 1); }),
         ZV_ERR_SERIAL_NOT_ALLOC},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sa_status_of(c.code), ZVI_HwSetPortPriority(&c.params)) << c.what;
    EXPECT_EQ(sa_status_of(ZV_ERR_CONFIG), ZVI_HwSetPortPriority(nullptr));

    // The pointer is kept before the slot is emptied, so that the same record can be installed
    // again for the fixture's teardown. The parameters are still the valid ones, which leaves the
    // empty slot as the only cause of the error.
    ZVI_sa_registry *record = sa();
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, nullptr));
    EXPECT_EQ(sa_status_of(ZV_ERR_SA_UNINITIALIZED), ZVI_HwSetPortPriority(&p));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, record));
}

/* ---- commands 1 and 2: smart drop and pause ------------------------------------------- */

TEST_F(SaServicesTest, SmartDropThresholdsLandInThePortsReceiveAgent)
{
    // The priority selects the element of the agent's drop arrays, and the thresholds are held
    // there in units of 32. With priority 7, a threshold of 1000 gives 1000 / 32 = 31 in a[7], the
    // remainder being dropped, and 800 gives exactly 25 in b[7].
    ZV_syscmd_smart_drop_params p{};
    p.port = port_handle(ZVI_PORT_SUBTYPE_UPI, kUpiPort);
    p.priority = 7;
    p.mode = 1;
    p.thresholds[0] = 1000;
    p.thresholds[1] = 800;
    ASSERT_EQ(ZV_OK, ZVI_HwSetSmartDropThresholds(&p));
    const ZVI_cfu_rx_agent &b = cfu_->rx->agents[upi_rx_->index];
    EXPECT_EQ(31, b.drop.a[7]);
    EXPECT_EQ(25, b.drop.b[7]);
    // The Ethernet agent's element for the same priority must still be 0, which shows that the
    // port handle decided which agent was written.
    EXPECT_EQ(0, cfu_->rx->agents[enet_rx_->index].drop.a[7]);

    // The limit is read from the receive record, not written as a number, so the boundary rows
    // follow the configured buffer count. The count itself is accepted and one more is refused.
    const ZV_U32 max = cfu_->rx->buffers;
    struct Case {
        const char *what;
        ZV_U8 priority, mode;
        ZV_U32 t3;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"priority 8", 8, 1, 0, ZV_ERR_CONFIG},
        {"mode 4", 0, 4, 0, ZV_ERR_CONFIG},
        {"threshold above the receive buffers", 0, 2, max + 1, ZV_ERR_CONFIG},
        {"threshold at the receive buffers", 0, 2, max, ZV_OK},
    };
    for (const Case &c : cases) {
        ZV_syscmd_smart_drop_params q = p;
        q.priority = c.priority;
        q.mode = c.mode;
        q.thresholds[3] = c.t3;
        // The accepted row is compared with plain ZV_OK and does not go through sa_status_of,
        // which is used here to build the expected error statuses.
        EXPECT_EQ(c.code ? sa_status_of(c.code) : ZV_status{ZV_OK}, ZVI_HwSetSmartDropThresholds(&q)) << c.what;
    }
    // Priority, mode and thresholds in p are still those of the first, successful call, so only
    // the kind of port can cause this refusal.
    p.port = port_handle(ZVI_PORT_SUBTYPE_TDM, 5);
    EXPECT_EQ(sa_status_of(ZV_ERR_UNSUPPORTED), ZVI_HwSetSmartDropThresholds(&p));
}

// With mode 2, thresholds[2] ends up in pause[0], and the unset marker in thresholds[3] passes the
// bounds check and leaves pause[1] at 0.
TEST_F(SaServicesTest, PauseThresholdsUpToTheReceiveBuffersAndUnsetOnesPass)
{
    const ZV_U32 max = cfu_->rx->buffers;
    ZV_syscmd_pause_params p{};
    p.port = port_handle(ZVI_PORT_SUBTYPE_ENET, kEnetPort);
    p.mode = 2;
    p.thresholds[2] = max;
    p.thresholds[3] = ZV_SYSCMD_PAUSE_UNSET;
    ASSERT_EQ(ZV_OK, ZVI_HwSetAutoPauseThresholds(&p));
    const ZVI_cfu_rx_agent &b = cfu_->rx->agents[enet_rx_->index];
    // The register value is the threshold less 7, divided by 32 and cut to eight bits. A threshold
    // of 1031 would give 1024 / 32 = 32, while 8199 would give 256, which the mask turns into 0.
    EXPECT_EQ(((max - 7) / 32) & 0xFF, b.pause[0]);
    EXPECT_EQ(0u, b.pause[1]); /* unset */

    // From here one field at a time is made wrong, and the previous one is put back to an accepted
    // value first. Without that, a later call could fail on the earlier field and its own check
    // would go untested.
    p.thresholds[2] = max + 1;
    EXPECT_EQ(sa_status_of(ZV_ERR_CONFIG), ZVI_HwSetAutoPauseThresholds(&p));
    p.thresholds[2] = 0;
    p.mode = 4;
    EXPECT_EQ(sa_status_of(ZV_ERR_CONFIG), ZVI_HwSetAutoPauseThresholds(&p));
    p.mode = 1;
    p.port = zvi::handle_make(ZVI_HANDLE_POOL, 0, 0, 1);
    EXPECT_EQ(sa_status_of(ZV_ERR_HANDLE), ZVI_HwSetAutoPauseThresholds(&p));
}

// The two refusals differ: port 39 is reported as unimplemented, while port 21 is a known port
// whose serial has no receive agent, since the fixture fills only the slots for Ethernet port 20
// and UPI port 0.
TEST_F(SaServicesTest, SmartDropEnableNeedsAPortWithAReceiveAgent)
{
    ASSERT_EQ(ZV_OK, ZVI_SaSmartDropEnable(port_handle(ZVI_PORT_SUBTYPE_ENET, kEnetPort), 1));
    EXPECT_EQ(1u, cfu_->rx->agents[enet_rx_->index].drop.drop_enable);
    EXPECT_EQ(sa_status_of(ZV_ERR_UNIMPLEMENTED), ZVI_SaSmartDropEnable(port_handle(ZVI_PORT_SUBTYPE_ENET, 39), 1));
    EXPECT_EQ(sa_status_of(ZV_ERR_SERIAL_NOT_ALLOC), ZVI_SaSmartDropEnable(port_handle(ZVI_PORT_SUBTYPE_ENET, 21), 1));
}

/* ---- command 3: device priority ------------------------------------------------------------ */

TEST_F(SaServicesTest, DevicePriorityReachesTheReceivePortOfADeviceOrOneStreamUpiPort)
{
    // Given a device handle, the command finds the record through its registry entry and stores
    // the priority in the device's receive entry.
    ZVI_device_record *d = device(kEnetDevice, kEnetPort, 3, 5, 0, enet_rx_);
    ZV_syscmd_device_priority_params p{d->handle, 5};
    ASSERT_EQ(ZV_OK, ZVI_HwSetDevicePriority(&p));
    EXPECT_EQ(5, d->sa_device->rx_entry->pce_priority);

    // Index 0 keeps this device out of the registry, so it can be reached only through the port
    // record's port_device. The command follows that pointer when zmux_kind is 4, the one-stream
    // case, which is why a port handle is accepted here.
    ZVI_device_record *port_device = device(0, kUpiPort, ZVI_DEVICE_TYPE_UPI_PORT, 1, 0, upi_rx_);
    upi_port_.zmux_kind = 4;
    upi_port_.head.port_device = port_device;
    p = {port_handle(ZVI_PORT_SUBTYPE_UPI, kUpiPort), 3};
    ASSERT_EQ(ZV_OK, ZVI_HwSetDevicePriority(&p));
    EXPECT_EQ(3, port_device->sa_device->rx_entry->pce_priority);
}

TEST_F(SaServicesTest, DevicePriorityErrors)
{
    ZVI_device_record *d = device(kEnetDevice, kEnetPort, 3, 5, 0, enet_rx_);
    ZVI_device_record *bare = device(kEnetDevice2, kEnetPort, 3, 6, 0, nullptr, false);
    // device() attaches a serial-arbiter side to every record it makes, so it has to be removed by
    // hand. The record stays registered, which separates this case from the handle whose entry
    // holds no device at all.
    bare->sa_device = nullptr;
    ZVI_sa_registry *record = sa();
    struct Case {
        const char *what;
        ZV_syscmd_device_priority_params params;
        ZV_U32 code;
        int arrange; /* 1: one-stream UPI port, 2: no SA record */
    };
    const Case cases[] = {
        {"priority 8", {d->handle, 8}, ZV_ERR_CONFIG, 0},
        {"UPI port of several streams", {port_handle(ZVI_PORT_SUBTYPE_UPI, kUpiPort), 1}, ZV_ERR_HANDLE, 0},
        {"Ethernet port", {port_handle(ZVI_PORT_SUBTYPE_ENET, kEnetPort), 1}, ZV_ERR_HANDLE, 0},
        {"pool handle", {zvi::handle_make(ZVI_HANDLE_POOL, 0, 0, 1), 1}, ZV_ERR_HANDLE, 0},
        {"one-stream UPI port without port device", {port_handle(ZVI_PORT_SUBTYPE_UPI, kUpiPort), 1}, ZV_ERR_ZDRV, 1},
        {"device without serial-arbiter side", {bare->handle, 1}, ZV_ERR_ZDRV, 0},
        {"no device in the entry", {zvi::handle_make(ZVI_HANDLE_DEVICE, 3, 0, 1400), 1}, ZV_ERR_DEVICE, 0},
        {"no SA record", {d->handle, 1}, ZV_ERR_SA_UNINITIALIZED, 2},
    };
    for (const Case &c : cases) {
        // The kind is set for every row, so the one-stream arrangement does not carry over to
        // later rows. port_device is never filled in this test, which is what the one-stream row
        // relies on for its error.
        upi_port_.zmux_kind = c.arrange == 1 ? 4 : 0;
        if (c.arrange == 2) {
            ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, nullptr));
        }
        EXPECT_EQ(sa_status_of(c.code), ZVI_HwSetDevicePriority(&c.params)) << c.what;
        // Runs for every row, including those that did not empty the slot. Installing the saved
        // record again is harmless to them and gives the next row, and the teardown, a registered
        // arbiter.
        ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Sa>(ZVI_SITE, 0, record));
    }
    EXPECT_EQ(sa_status_of(ZV_ERR_CONFIG), ZVI_HwSetDevicePriority(nullptr));
    // None of the refused calls may have stored a priority. Two rows address this very device, one
    // with priority 8 and one without the arbiter record.
    EXPECT_EQ(0, d->sa_device->rx_entry->pce_priority);
}

/* ---- command 0: transmit buffers ------------------------------------------------------------- */

TEST_F(SaServicesTest, BufferCountIsKeptInTheDeviceRecordUntilCommit)
{
    // The record is added directly, not through device(), because that helper would attach a
    // serial-arbiter side and create CFU entries. The buffer count must be storable without either
    // of them.
    ZVI_device_record &d = devices_.emplace_back().head; /* no serial-arbiter side yet, as before commit */
    d.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 3, 0, kEnetDevice);
    place(kEnetDevice, &d);
    ZV_syscmd_tx_buff_size p{d.handle, 48};
    ASSERT_EQ(ZV_OK, ZVI_HwBufferSizeSet(&p));
    EXPECT_EQ(48, d.tx_buffers);

    const ZV_syscmd_tx_buff_size empty{zvi::handle_make(ZVI_HANDLE_DEVICE, 3, 0, 1400), 8};
    EXPECT_EQ(sa_status_of(ZV_ERR_DEVICE), ZVI_HwBufferSizeSet(&empty));
    p.device = port_handle(ZVI_PORT_SUBTYPE_ENET, kEnetPort);
    EXPECT_EQ(sa_status_of(ZV_ERR_HANDLE), ZVI_HwBufferSizeSet(&p));

    // After the state changes to committed, the same handle that was accepted before is refused,
    // and the stored count stays 48 instead of becoming 64.
    commit_state();
    p = {d.handle, 64};
    EXPECT_EQ(sa_status_of(ZV_ERR_TX_BUFFERS_MODIFY_AFTER_ALLOC), ZVI_HwBufferSizeSet(&p));
    EXPECT_EQ(48, d.tx_buffers);
}

/* ---- device state ------------------------------------------------------------------------------ */

TEST_F(SaServicesTest, DeviceStateSwitchesBothCfuPortsOfADevice)
{
    ZVI_device_record *d = device(kEnetDevice, kEnetPort, 3, 5, 2, enet_rx_);
    const ZVI_cfu_tx_entry &tx = *d->sa_device->tx_entry;
    const ZVI_cfu_rx_entry &rx = *d->sa_device->rx_entry;
    // The receive port map is indexed by the first position of the serial plus the PHY, here the
    // base of serial 5 plus PHY 2. A PHY other than 0 is used so that leaving out the addition
    // would show.
    const ZV_U32 position = cfu_->rx->serial_base[5] + 2;

    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStateSet(0, d, ZVI_SA_STATE_BOTH, 1));
    // An agent's word in the enable table has one bit per port, chosen by the port number modulo
    // 32: port 37, for instance, is bit 5.
    EXPECT_EQ(1u, (table(T::kTxAgentPortsEnable, tx.agent_num) >> (tx.cfu_port_num % 32)) & 1u);
    EXPECT_EQ(rx.cfu_port_num, table(T::kRxPortMap, position));

    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStateSet(0, d, ZVI_SA_STATE_BOTH, 0));
    EXPECT_EQ(0u, (table(T::kTxAgentPortsEnable, tx.agent_num) >> (tx.cfu_port_num % 32)) & 1u);
    // A disabled receive port has its map position overwritten with 511 in place of its port
    // number, so the position no longer leads to the port.
    EXPECT_EQ(511u, table(T::kRxPortMap, position));
    EXPECT_EQ((16u << 19) | 0xC2000080u, model().reg(T::kRxPortDisableDpsStatus)); /* Ethernet table base */
    ASSERT_EQ(1u, model().rx_ports_disabled().size());

    /* Receive only: the transmit port stays as it is. */
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStateSet(0, d, ZVI_SA_STATE_RX, 1));
    EXPECT_EQ(0u, (table(T::kTxAgentPortsEnable, tx.agent_num) >> (tx.cfu_port_num % 32)) & 1u);
}

TEST_F(SaServicesTest, DeviceStateLeavesPortsWithoutCfuAndRefusesDevicesWithoutSerialArbiterSide)
{
    // device() gives every port above 3 an Ethernet handle, so the TDM handle has to be set
    // afterwards. This port kind is accepted with ZV_OK although sa_device is null, whereas the
    // Ethernet device below is refused for the same null pointer.
    ZVI_device_record *tdi = device(kTdiDevice, 4, 3, 50, 0, nullptr, false);
    tdi->port = port_handle(ZVI_PORT_SUBTYPE_TDM, 4);
    tdi->sa_device = nullptr;
    // Writes recorded so far are dropped, so the empty list below speaks for the state call alone.
    chip.clear_writes();
    EXPECT_EQ(ZV_OK, ZVI_SaDeviceStateSet(0, tdi, ZVI_SA_STATE_BOTH, 0));
    EXPECT_TRUE(chip.writes().empty());

    ZVI_device_record *bare = device(kEnetDevice, kEnetPort, 3, 5, 0, nullptr, false);
    bare->sa_device = nullptr;
    EXPECT_EQ(sa_status_of(ZV_ERR_DEVICE), ZVI_SaDeviceStateSet(0, bare, ZVI_SA_STATE_TX, 1));
    // The missing serial-arbiter side is reported even with a null result pointer, so the device
    // is checked before a result is stored.
    EXPECT_EQ(sa_status_of(ZV_ERR_DEVICE), ZVI_SaCfuTxEntryGet(bare, nullptr));
    ZV_U16 phy = 0;
    EXPECT_EQ(sa_status_of(ZV_ERR_DEVICE), ZVI_SaCfuTxPhyIndexGet(bare, &phy));
}

TEST_F(SaServicesTest, GracefulDeviceDisableDrainsIntoTheFmuInput)
{
    // The device gets subtype 10 in place of the helper's default 3. Disabling its transmit side
    // needs a drain input, which the test that switches both ports of a default device does not
    // set up.
    ZVI_device_record *d = device(kEnetDevice, kEnetPort, 3, 5, 0, enet_rx_, true, 10);
    const ZVI_cfu_tx_entry &tx = *d->sa_device->tx_entry;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStateSet(0, d, ZVI_SA_STATE_TX, 1));
    /* Without the FMU's drain input there is nowhere to drain to. */
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_SaDeviceStateSet(0, d, ZVI_SA_STATE_TX, 0));
    // The failed disable must leave the transmit port enabled, not half switched off.
    EXPECT_EQ(1u, (table(T::kTxAgentPortsEnable, tx.agent_num) >> (tx.cfu_port_num % 32)) & 1u);

    // calloc leaves the other fields zero, so l1_group is the one recognisable value. It is
    // expected to be the first of the two register writes made by the disable.
    cfu_->tx->fmu_request = static_cast<ZVI_fmu_device *>(std::calloc(1, sizeof(ZVI_fmu_device)));
    cfu_->tx->fmu_request->l1_group = 0x123;
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStateSet(0, d, ZVI_SA_STATE_TX, 0));
    const auto tod = chip.writes_to(zsim::REGISTERS, zsim::Cfu::kBase + 0x03C);
    ASSERT_EQ(2u, tod.size());
    EXPECT_EQ(0x123u, tod[0].value);
    // The second write carries 300, the figure device() passes when it makes the transmit entry.
    // Order matters here: the drain target is written before this value.
    EXPECT_EQ(300u, tod[1].value);
    EXPECT_EQ(0u, (table(T::kTxAgentPortsEnable, tx.agent_num) >> (tx.cfu_port_num % 32)) & 1u);
}

/* ---- user-defined words ------------------------------------------------------------------------ */

TEST_F(SaServicesTest, DeviceUserDefinedWordsBeforeAndAfterCommit)
{
    // Before commit the words are kept in the CFU entries only, so the hardware table still reads
    // 0 while the getter already returns the new word. After commit the same setter also writes
    // the table.
    ZVI_device_record *d = device(kEnetDevice, kEnetPort, 3, 5, 0, enet_rx_);
    const ZV_U32 w = 0x0BAD0001;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceTxUDSet(0, d, &w));
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxUDSet(0, d, &w, nullptr));
    EXPECT_EQ(0u, table(T::kTxPortStatic, d->sa_device->tx_entry->cfu_port_num * 4));
    ZV_U32 r = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceTxUDGet(0, kEnetDevice, &r));
    EXPECT_EQ(w, r);

    commit_state();
    const ZV_U32 w2 = 0x600D0002;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceTxUDSet(0, d, &w2));
    // The transmit table takes 4 words per port and the receive table 8, so the port number is
    // multiplied by a different stride in each. Port 3 would start at word 12 in one and at word
    // 24 in the other.
    EXPECT_EQ(w2, table(T::kTxPortStatic, d->sa_device->tx_entry->cfu_port_num * 4));
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceSpecificCFUEntryUDSet(0, &w2, d->sa_device->rx_entry));
    EXPECT_EQ(w2, table(T::kRxPort, d->sa_device->rx_entry->cfu_port_num * 8));
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxUDGet(0, kEnetDevice, &r));
    EXPECT_EQ(w2, r);

    EXPECT_EQ(sa_status_of(ZV_ERR_DEVICE), ZVI_SaDeviceTxUDGet(0, 1400, &r));
}

TEST_F(SaServicesTest, InternalSwitchAgentWordCombinesClassPhyAndTag)
{
    // The record is not in the registry, because its index is 0. It is found through the
    // multi-class table instead, where the handle's index gives the place: the upper byte counts
    // ports from 20 and the lower byte is the slot.
    ZVI_device_record *cls = device(0, kEnetPort, ZVI_DEVICE_TYPE_INTSW_CLASS, 5, 0, nullptr);
    cls->phy = 0x1A3; /* low 8 bits taken */
    zvi::device_record<ZVI_enet_device_record>(cls)->class_byte = 0x15; /* << 10: 0x5400 */
    cls->tag_word = 0x3F00;   /* << 2 & 0xF800: 0xF800 */
    cls->handle = zvi::handle_make(ZVI_HANDLE_DEVICE_2, 61, 0, 1 * 256 + 7); /* port 21 (block 5), slot 7 */
    multi_class().block[5].device[7] = cls;

    ZVI_cfu_tx_entry *tx = cls->sa_device->tx_entry;
    // Without an internal-switch reference on the transmit entry there is no receive agent to hold
    // the word, and the call reports a wrong state.
    EXPECT_EQ(sa_status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_SaIntswEntryUDSet(0, cls));

    ZVI_aa_entry *irx = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_AaEntryCreate(aa_, ZVI_AA_TYPE_CFU_RX, &irx, 1));
    ZVI_cfu_intsw_reference reference{};
    reference.rx_aa_entry = irx;
    tx->intsw_reference = &reference;
    ASSERT_EQ(ZV_OK, ZVI_SaIntswEntryUDSet(0, cls));
    // The three parts are combined with OR: 0x5400 | 0xF800 | 0xA3 = 0xFCA3. The class and tag
    // parts share bits, so adding them would give a different word.
    EXPECT_EQ(0x5400u | 0xF800u | 0xA3u, irx->intsw_record->word[0]);
    // The reference is a local object while the transmit entry lives on until the driver is
    // released, so the pointer is cleared before the object goes out of scope.
    tx->intsw_reference = nullptr;
}

/* An internal-switch class as the serial allocation leaves it: its transmit
   entry names an internal-switch receive agent bound to its agent block. */
TEST_F(SaServicesTest, InternalSwitchClassAfterCommitWritesItsAgentAndReadsItsCounters)
{
    // The helper is told not to make a transmit entry, because this one needs its internal-switch
    // reference set in the configuration, before its buffers are requested and it is allocated.
    ZVI_device_record *cls = device(0, kEnetPort, ZVI_DEVICE_TYPE_INTSW_CLASS, 5, 0, nullptr, false);
    cls->phy = 3;
    zvi::device_record<ZVI_enet_device_record>(cls)->class_byte = 1;
    cls->handle = zvi::handle_make(ZVI_HANDLE_DEVICE_2, 61, 0, 0 * 256 + 1); /* port 20 (block 4), slot 1 */
    multi_class().block[4].device[1] = cls;
    ZVI_aa_entry *irx = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_AaEntryCreate(aa_, ZVI_AA_TYPE_CFU_RX, &irx, 1));
    ASSERT_EQ(ZV_OK, ZVI_AaEntryAlloc(aa_, irx, 1, 0));
    // Binds the allocated agent entry to its agent block. The block is needed further down, where
    // its start_index locates the agent's word in the hardware table.
    ASSERT_EQ(ZV_OK, ZVI_CfuRxAaEntryAllocSet(cfu_, aa_, irx));
    ZVI_cfu_intsw_reference reference{};
    ZVI_cfu_tx_entry *tx = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryCreate(cfu_, 5, 0, &tx));
    ZVI_cfu_tx_entry_config c{};
    c.intsw_reference = &reference;
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryConfig(cfu_, tx, &c));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryBuffersRequest(cfu_, tx, 16));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, tx_aa_, tx));
    // Comes last because it joins both finished entries, the transmit entry and the receive agent.
    // The test does not fill reference.rx_aa_entry by hand, as the previous test does.
    ASSERT_EQ(ZV_OK, ZVI_CfuRxAaIntswEntryAllocSet(cfu_, tx, irx));
    cls->sa_device->tx_entry = tx;

    commit_state();
    ASSERT_EQ(ZV_OK, ZVI_SaIntswEntryUDSet(0, cls));
    // Each agent has two words in this table, so the second one is at twice the start index plus
    // 1. Class 1 and PHY 3 give 0x400 | 3 = 0x403, with nothing added by the tag word, which is 0.
    EXPECT_EQ((1u << 10) | 3u, table(T::kRxIntswAgent, 2 * irx->block->start_index + 1)); /* the raw second word */

    ZVI_cfu_intsw_port_statistics r{};
    // Different counts are planted at the two offsets, so a mix-up of the transmit and
    // internal-switch tables would show. The entry at 0x300 comes back as counter[32].
    model().set_entry(T::kTxPortStatistics, tx->cfu_port_num + 0x200, 7);
    model().set_entry(T::kRxIntswStatisticsB, irx->index + 0x300, 8);
    ASSERT_EQ(ZV_OK, ZVI_SaIntswMultiClassDeviceStatistics(0, cls, &r));
    EXPECT_EQ(7u, r.tx_port_200.low);
    EXPECT_EQ(8u, r.intsw.counter[32].low);
    // The reset clears the hardware counters and also the caller's record. That record still held
    // 7 and 8 from the read above, so the comparison with a zeroed one has something to detect.
    ASSERT_EQ(ZV_OK, ZVI_SaMultiClassDeviceStatisticsReset(0, cls, &r));
    EXPECT_EQ(0u, table(T::kTxPortStatistics, tx->cfu_port_num + 0x200));
    EXPECT_EQ(0u, table(T::kRxIntswStatisticsB, irx->index + 0x300));
    const ZVI_cfu_intsw_port_statistics zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &r, sizeof r));
    tx->intsw_reference = nullptr;
}

/* ---- PCE ---------------------------------------------------------------------------------------- */

TEST_F(SaServicesTest, PceBindingSetsModeWordsAndTheWorkaroundFlag)
{
    ZVI_device_record *d = device(kEnetDevice, kEnetPort, 3, 5, 0, enet_rx_);
    // The last field is the mode selector: 1 gives pce_mode 3, and 2 is refused below. The binding
    // also sets bit 18 of the entry's user-defined word.
    ZVI_sa_pce_binding b{{1, 2, 3, 4}, 60, 0x2AA, 6, 1};
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxPceBind(0, kEnetDevice, &b));
    const ZVI_cfu_rx_entry &rx = *d->sa_device->rx_entry;
    EXPECT_EQ(3u, rx.pce_mode);
    EXPECT_EQ(60, rx.parser_start);
    EXPECT_EQ(0x2AA, rx.pce_set_index);
    EXPECT_EQ(4u, rx.pce_user_defined[3]);
    EXPECT_EQ(1u, (rx.user_defined >> 18) & 1u);
    b.mode_selector = 2;
    EXPECT_EQ(sa_status_of(ZV_ERR_CONFIG), ZVI_SaDeviceRxPceBind(0, kEnetDevice, &b));

    /* After commit the binding also reaches the port's registers. */
    commit_state();
    // Every value that is checked, apart from the mode, differs from the first binding, so a stale
    // register would be noticed. The entry hw starts empty and is filled from the registers, not
    // from the driver's record.
    b = {{5, 6, 7, 8}, 61, 0x155, 2, 1};
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxPceBind(0, kEnetDevice, &b));
    ZVI_cfu_rx_entry hw{};
    ZVI_CfuRegRxPortControlGet(cfu_->rx->registers, &hw, rx.cfu_port_num);
    EXPECT_EQ(3u, hw.pce_mode);
    EXPECT_EQ(61, hw.parser_start);
    EXPECT_EQ(0x155, hw.pce_set_index);
    EXPECT_EQ(8u, hw.pce_user_defined[3]);

    // The flag starts at 9 so that a written 0 can be told from no write. Binding alone leaves it
    // reading 0; it reads 1 only after the separate set call.
    ZV_U8 flag = 9;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxGetPceaWorkaround(0, d->handle, &flag));
    EXPECT_EQ(0, flag);
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxSetPceaWorkaround(0, kEnetDevice));
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxGetPceaWorkaround(0, d->handle, &flag));
    EXPECT_EQ(1, flag);
    flag = 9;
    // An entry without a device is not an error for this getter: it returns ZV_OK and writes 0,
    // unlike the user-defined word getters.
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxGetPceaWorkaround(0, zvi::handle_make(ZVI_HANDLE_DEVICE, 3, 0, 1400), &flag));
    EXPECT_EQ(0, flag);
}

/* ---- statistics --------------------------------------------------------------------------------- */

TEST_F(SaServicesTest, DeviceStatisticsOfAPortWithoutCfuLeaveTheRecordAlone)
{
    ZVI_device_record *tdi = device(kTdiDevice, 4, 3, 50, 0, nullptr, false);
    tdi->port = port_handle(ZVI_PORT_SUBTYPE_TDM, 4);
    ZVI_cfu_port_statistics s{};
    // A marker value stands in the record, so any write to it, even of a zero count, would be
    // seen. The later read for the Ethernet device gives 12, not 89, so counts replace the old
    // contents and are not added.
    s.tx_port.low = 77;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStatistics(0, kTdiDevice, &s));
    EXPECT_EQ(77u, s.tx_port.low);

    ZVI_device_record *d = device(kEnetDevice, kEnetPort, 3, 5, 0, enet_rx_);
    model().set_entry(T::kTxPortStatistics, d->sa_device->tx_entry->cfu_port_num, 12);
    model().set_entry(T::kRxPortAcceptStatistics, d->sa_device->rx_entry->cfu_port_num, 34);
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStatistics(0, kEnetDevice, &s));
    EXPECT_EQ(12u, s.tx_port.low);
    EXPECT_EQ(34u, s.rx_accept_port.low);
}

TEST_F(SaServicesTest, StatisticsResetKeepsTheClassCountersOfAMultiClassPort)
{
    ZVI_device_record *d = device(kEnetDevice, kEnetPort, 3, 5, 0, enet_rx_);
    const ZV_U32 tp = d->sa_device->tx_entry->cfu_port_num, rp = d->sa_device->rx_entry->cfu_port_num;
    // The transmit counters at offset 0x200 are the ones the reset skips while the port is marked
    // multi-class. The receive counter is cleared either way.
    model().set_entry(T::kTxPortStatistics, tp + 0x200, 5);
    model().set_entry(T::kRxPortAcceptStatistics, rp, 6);
    enet_port_.head.multi_class = 1;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStatisticsReset(0, kEnetDevice, nullptr));
    EXPECT_EQ(0u, table(T::kRxPortAcceptStatistics, rp));
    EXPECT_EQ(5u, table(T::kTxPortStatistics, tp + 0x200));
    enet_port_.head.multi_class = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceStatisticsReset(0, kEnetDevice, nullptr));
    EXPECT_EQ(0u, table(T::kTxPortStatistics, tp + 0x200));
}

TEST_F(SaServicesTest, TotalMultiClassStatisticsSumTheClassesWithCarry)
{
    // The physical device has no transmit entry, so the transmit totals can come only from its
    // classes. The first call fails because the multi-class table is not installed until
    // multi_class() is first used.
    ZVI_device_record *physical = device(kEnetDevice, kEnetPort, 3, 5, 0, enet_rx_, false);
    EXPECT_EQ(sa_status_of(ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED), ZVI_SaTotalMultiClassDevStatistics(0, kEnetDevice,
                                                                                                 nullptr));
    // The table starts at port 16, so port 20 uses block 4. The class range includes both ends: 3
    // to 5 means the three devices placed in slots 3, 4 and 5.
    ZVI_enet_multi_class_block &block = multi_class().block[kEnetPort - 16];
    block.first_class = 3;
    block.last_class = 5;
    block.physical = physical->handle;
    // Chosen to overflow 32 bits: 0xFFFFFFF0 + 0x20 carries 1 into the high word and leaves 0x10,
    // and adding 5 makes the low word 0x15. The second set of counts, 1 + 2 + 3 = 6, stays without
    // a carry.
    const ZV_U32 counts[3] = {0xFFFFFFF0u, 0x20, 5};
    for (ZV_U32 i = 0; i < 3; i++) {
        ZVI_device_record *cls = device(0, kEnetPort, ZVI_DEVICE_TYPE_CLASS, 5, ZV_U16(1 + i), nullptr);
        block.device[3 + i] = cls;
        model().set_entry(T::kTxPortStatistics, cls->sa_device->tx_entry->cfu_port_num, counts[i]);
        model().set_entry(T::kTxPortStatistics, cls->sa_device->tx_entry->cfu_port_num + 0x200, i + 1);
    }
    model().set_entry(T::kRxPortAcceptStatistics, physical->sa_device->rx_entry->cfu_port_num, 99);

    ZVI_cfu_port_statistics s{};
    ASSERT_EQ(ZV_OK, ZVI_SaTotalMultiClassDevStatistics(0, kEnetDevice, &s));
    EXPECT_EQ(1u, s.tx_port.high);
    EXPECT_EQ(0x15u, s.tx_port.low);
    EXPECT_EQ(0u, s.tx_port_200.high);
    EXPECT_EQ(6u, s.tx_port_200.low);
    // The receive count is taken from the physical device, since the classes were made without
    // receive entries.
    EXPECT_EQ(99u, s.rx_accept_port.low);

    EXPECT_EQ(sa_status_of(ZV_ERR_ENET_DEV_UNINITIALIZED), ZVI_SaTotalMultiClassDevStatistics(0, 1400, &s));
}
