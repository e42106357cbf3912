// Free-buffer-pool descriptors on virtual bus 15: the pair arithmetic, taking
// descriptors from and giving them back to their ZMM FIFOs (the simulated
// ZMM holds the FIFOs), matrix chains with multicast buffers, and the
// interworking descriptor image.
#include "host_io/host_io_fixture.h"

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/packet/core/zvi_bd_walk.h"
#include "support/error_capture.h"
#include "zsim_zmm.h"

#include <functional>

namespace {

using namespace zvi::fbp;

class Fbp : public HostIoTest {
protected:
    static constexpr ZV_U32 kDescriptors = 8;

    void SetUp() override
    {
        HostIoTest::SetUp();
        ASSERT_TRUE(up());
        map_ = ZVI_MemoryMapGet(0);
        zmm_ = ZVI_MemoryBusOfVirtualBus(map_, ZVI_VBUS_FBP);
        base_ = ZVI_MemoryOffsetOfVirtualBus(map_, ZVI_VBUS_FBP);
        const uintptr_t host = ZVI_host_malloc(0, ZVI_VBUS_FBP, kDescriptors * 16, 16);
        ASSERT_NE(0u, host);
        for (ZV_U32 i = 0; i < kDescriptors; i++)
            offset_[i] = static_cast<ZV_U32>(host + 16 * i - base_);
        /* Three FIFOs a descriptor can name (0-15) that no one uses: two made
           empty FIFOs, one left unallocated. */
        ZV_U32 found = 0;
        for (ZV_U32 f = 15; f > 0 && found < 3; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f)) {
                if (found < 2) {
                    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_, f, 0, 0, 0, 64, 7, 0));
                }
                fifo_[found++] = f;
            }
        ASSERT_EQ(3u, found);
    }

    uintptr_t host(ZV_U32 i) const { return base_ + offset_[i]; }
    zsim::Zmm &model() { return chip.block<zsim::Zmm>(); }
    std::vector<std::uint32_t> on_fifo(ZV_U32 k) { return model().elements(zmm_, fifo_[k]); }

    /* Descriptor i as a pool's: its FIFO, bus and flags in word +8. */
    void describe(ZV_U32 i, ZV_U32 fifo, ZV_U32 info_bits = 0, ZV_U32 link = 0, ZV_U32 pair = 0)
    {
        Link::store(host(i), link);
        Buffer::store(host(i), 0x40001000u + i);
        Info::store(host(i), Info::pack(Info::busy(1), Info::fifo(fifo), Info::bus(3), Info::length(60)) | info_bits);
        Pair::store(host(i), pair);
    }

    ZVI_memory_map *map_ = nullptr;
    ZV_U8 zmm_ = 0;
    uintptr_t base_ = 0;
    ZV_U32 offset_[kDescriptors]{};
    ZV_U32 fifo_[3]{}; /* fifo_[2] is never allocated */
};

TEST_F(Fbp, PairedDescriptorAddress)
{
    struct Case {
        ZV_U32 pair_word;
        uintptr_t address, paired;
    };
    const Case cases[] = {
        {0x3800, 0x1000, 0xFD0},  /* 3 x 16 below */
        {0x3000, 0x1000, 0x1030}, /* 3 x 16 above */
        {0x0000, 0x1000, 0x1000},
        {0x3FF, 0x1000, 0x1000},  /* the first segment's length is no distance */
        {0xFFFFF000u, 0x10, 0x10 + 0xFFFFFu * 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pair_word);
        Pair::store(host(0), c.pair_word);
        EXPECT_EQ(c.paired, ZVI_CalculateSecondBdAddress(host(0), c.address));
        EXPECT_EQ(c.paired, ZVI_CalculateSecondBdAddressFromDataInfo(0xFFFFFFFFu, c.address, c.pair_word));
    }

    /* Descriptor 3 pairs with descriptor 5 (two 16-byte steps above); its link names 7. */
    Pair::store(host(3), Pair::pack(Pair::distance(2), Pair::first_length(100)));
    Link::store(host(3), offset_[7]);
    ZV_U32 out = 0;
    EXPECT_EQ(offset_[5], ZVI_MatrixChainingNextBd(host(3), &out, base_));
    EXPECT_EQ(offset_[5], out);
    EXPECT_EQ(offset_[5], ZVI_TakeNextBdAddress(host(3), 1, &out, base_));
    EXPECT_EQ(offset_[7], ZVI_TakeNextBdAddress(host(3), 0, &out, base_));
    EXPECT_EQ(offset_[7], out);
}

TEST_F(Fbp, LayerTwoProtocolToChannelType)
{
    const ZV_U32 expected[] = {22, 21, 2, 2, 23, 5, 0xFFFF, 26, 22, 21, 0, 27, 0xFFFF, 0xFFFF};
    for (ZV_U32 p = 0; p < std::size(expected); p++)
        EXPECT_EQ(expected[p], ZVI_ReverseL2ProtConvert(p)) << p;
    EXPECT_EQ(0xFFFFu, ZVI_ReverseL2ProtConvert(0xFFFFFFFFu));
}

TEST_F(Fbp, TakeAndGiveBack)
{
    for (ZV_U32 i = 0; i < 3; i++) {
        describe(i, fifo_[0], (1u << 29) | (1u << 25), 0x1234, 0x5000);
        ASSERT_EQ(ZV_OK, ZVI_BdFreeToFbp(0, offset_[i], nullptr));
    }
    ASSERT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[1], offset_[2]}), on_fifo(0));

    /* Without initialisation the descriptor comes as it is. */
    ZV_U32 offset = 0;
    uintptr_t bd = 0;
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo_[0], 2, 0, 0, &offset, &bd));
    EXPECT_EQ(offset_[0], offset);
    EXPECT_EQ(host(0), bd);
    EXPECT_EQ(1u, Info::busy.load(bd));

    /* With it: link and pair cleared, the buffer's low byte cleared, word +8
       just the bus given and the descriptor's own FIFO. */
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo_[0], 2, 0, 1, &offset, &bd));
    EXPECT_EQ(offset_[1], offset);
    EXPECT_EQ(0u, Link::load(bd));
    EXPECT_EQ(0u, Pair::load(bd));
    EXPECT_EQ(0x40001000u, Buffer::load(bd));
    EXPECT_EQ(Info::pack(Info::fifo(fifo_[0]), Info::bus(2)), Info::load(bd));

    /* The group get takes from the lowest FIFO of the group that holds one. */
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo_[0], 1, 1, 1, &offset, &bd));
    EXPECT_EQ(offset_[2], offset);
    EXPECT_TRUE(on_fifo(0).empty());

    /* An empty FIFO: its status, the outputs untouched. */
    offset = 0xAAAA;
    bd = 0xBBBB;
    EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_GET), ZVI_BdAllocateFromFbp(0, fifo_[0], 2, 0, 1, &offset, &bd));
    EXPECT_EQ(0xAAAAu, offset);
    EXPECT_EQ(0xBBBBu, bd);
}

TEST_F(Fbp, GiveBackReportsTheLinkOnlyWhenThePutTookIt)
{
    describe(0, fifo_[1], 0, offset_[4]);
    ZV_U32 link = 0;
    ASSERT_EQ(ZV_OK, ZVI_BdFreeToFbp(0, offset_[0], &link));
    EXPECT_EQ(offset_[4], link);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0]}), on_fifo(1));

    /* A FIFO no one allocated refuses the put. */
    describe(1, fifo_[2], 0, offset_[4]);
    link = 0xFFFF;
    EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_BdFreeToFbp(0, offset_[1], &link));
    EXPECT_EQ(0u, link);
}

/* Callers hand it offsets they read back from chip memory: one that names
   no whole descriptor of the bus's bank is refused before anything is read
   or put (under ASan a read through it would be caught). */
TEST_F(Fbp, GiveBackRefusesAnOffsetThatNamesNoDescriptor)
{
    const ZVI_vbank *bank = ZVI_RegistryVBank(ZVI_MemoryVbankOfVirtualBus(map_, ZVI_VBUS_FBP));
    ASSERT_NE(nullptr, bank);
    const struct {
        const char *name;
        ZV_U32 offset;
    } cases[] = {{"zero", 0},
                 {"far beyond the bank", 0x7FFFFFF0u},
                 {"not 4-aligned", offset_[0] + 2},
                 {"a descriptor cut by the bank's end", bank->end - 8},
                 {"below the bank", bank->base - 16}};
    describe(0, fifo_[0]);
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        ZV_U32 link = 0xFFFF;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_BdFreeToFbp(0, t.offset, &link));
        EXPECT_EQ(0u, link);
    }
    EXPECT_TRUE(on_fifo(0).empty());
}

TEST_F(Fbp, ReleasingAFirstDescriptorClearsBits31And18AndGoesToItsOwnFifo)
{
    /* An odd FIFO number: its low bit is bit 18 of word +8. */
    ZV_U32 odd = fifo_[0] % 2 ? fifo_[0] : fifo_[1];
    ZV_U32 k = odd == fifo_[0] ? 0 : 1;
    ASSERT_EQ(1u, odd % 2);
    describe(2, odd, 1u << 29);
    const ZV_U32 before = Info::load(host(2));
    ASSERT_EQ(ZV_OK, ZVI_ReleaseFirstBd(0, host(2), offset_[2], map_));
    EXPECT_EQ(before & ~0x80040000u, Info::load(host(2))) << "bits 31 and 18 cleared, the rest kept";
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[2]}), on_fifo(k)) << "the FIFO the word named before";
}

/* A chain read from chip memory that never ends is refused before any descriptor goes back: none is returned twice and the
   walk does not run for ever. */
TEST_F(Fbp, AMatrixChainThatDoesNotEndIsRefusedWholeBeforeAnythingGoesBack)
{
    struct Case {
        const char *what;
        ZV_U32 link_of_6; /* 2 -> 6 -> this */
    };
    const Case cases[] = {
        {"a cycle back to the first buffer", offset_[2]},
        {"a descriptor linking to itself", offset_[6]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        describe(0, fifo_[0], 1u << 29, 0, Pair::pack(Pair::distance(2)));
        describe(2, fifo_[0], 0, offset_[6]);
        describe(6, fifo_[1], 0, c.link_of_6);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_BdFreeMatrixBufferChain(0, host(0), offset_[0], base_));
        EXPECT_TRUE(on_fifo(0).empty());
        EXPECT_TRUE(on_fifo(1).empty());
        EXPECT_EQ(1u, Info::busy.load(host(2)));
        EXPECT_EQ(1u, Info::busy.load(host(6)));
    }
}

// First descriptor 0 pairs with 2; 2 links to 6 (a copy of a replicated
// buffer, given back through the multicast module), 6 to 4, which ends the
// chain (bit 28) although its link word names 5. The copy's buffer header is
// named in the word after its descriptor (descriptor 7's first word): the
// element's FIFO, the element, then the release counter (copies << 16 |
// copies released).
TEST_F(Fbp, MatrixChainGoesBackDescriptorByDescriptor)
{
    const uintptr_t header = ZVI_host_malloc(0, zmm_, 16, 256);
    ASSERT_NE(0u, header);
    const ZV_U32 element = offset_[1];
    const auto build = [&](ZV_U32 copy_fifo, ZV_U32 counter) {
        describe(0, fifo_[0], 1u << 29, 0, Pair::pack(Pair::distance(2)));
        describe(2, fifo_[0], 0, offset_[6]);
        describe(6, copy_fifo, 1u << 25, offset_[4]);
        Info::bus.update(host(6), zmm_);
        Link::store(host(7), ZVI_get_zelbus_from_host(0, zmm_, header));
        describe(4, fifo_[1], 1u << 28, offset_[5]);
        describe(5, fifo_[1]);
        zvl_be_store32(header, fifo_[0] << 20);
        zvl_be_store32(header + 4, element);
        zvl_be_store32(header + 8, counter);
    };

    /* The last of two copies: the shared element goes back before the copy's descriptor. */
    build(fifo_[1], 0x00020001u);
    ASSERT_EQ(ZV_OK, ZVI_BdFreeMatrixBufferChain(0, host(0), offset_[0], base_));
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[2], element}), on_fifo(0));
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[6], offset_[4]}), on_fifo(1));
    EXPECT_EQ(0x00020002u, zvl_be_load32(header + 8));
    for (ZV_U32 i : {2u, 6u, 4u})
        EXPECT_EQ(0u, Info::busy.load(host(i))) << i;
    EXPECT_EQ(1u, Info::busy.load(host(0))); /* the first descriptor is its owner's */
    EXPECT_EQ(1u, Info::busy.load(host(5)));
}

/* The chain of the test above, one FIFO number in it naming a FIFO no one
   allocated: a plain descriptor's, the copy's, or the shared element's that
   the last copy gives back. The put to it would fail; the chain is refused
   with that status before the descriptors ahead of it go back (a later
   delete would give those back a second time), nothing counted released. */
TEST_F(Fbp, AMatrixChainNamingAFifoNoPutTakesIsRefusedBeforeAnythingGoesBack)
{
    const uintptr_t header = ZVI_host_malloc(0, zmm_, 16, 256);
    ASSERT_NE(0u, header);
    struct Case {
        const char *what;
        ZV_U32 fifo_of_4, copy_fifo, element_fifo;
        ZV_U32 counter;
    };
    const Case cases[] = {
        {"the descriptor after the copy", fifo_[2], fifo_[1], fifo_[0], 0x00020001u},
        {"the copy, not the last", fifo_[1], fifo_[2], fifo_[0], 0x00030000u},
        {"the copy, the last", fifo_[1], fifo_[2], fifo_[0], 0x00020001u},
        {"the last copy's shared element", fifo_[1], fifo_[1], fifo_[2], 0x00020001u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        describe(0, fifo_[0], 1u << 29, 0, Pair::pack(Pair::distance(2)));
        describe(2, fifo_[0], 0, offset_[6]);
        describe(6, c.copy_fifo, 1u << 25, offset_[4]);
        Info::bus.update(host(6), zmm_);
        Link::store(host(7), ZVI_get_zelbus_from_host(0, zmm_, header));
        describe(4, c.fifo_of_4, 1u << 28);
        zvl_be_store32(header, c.element_fifo << 20);
        zvl_be_store32(header + 4, offset_[1]);
        zvl_be_store32(header + 8, c.counter);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_BdFreeMatrixBufferChain(0, host(0), offset_[0], base_));
        EXPECT_TRUE(on_fifo(0).empty());
        EXPECT_TRUE(on_fifo(1).empty());
        EXPECT_EQ(c.counter, zvl_be_load32(header + 8)) << "no copy counted released";
        for (ZV_U32 i : {2u, 6u, 4u})
            EXPECT_EQ(1u, Info::busy.load(host(i))) << i;
    }
}

/* Two copies of one shared buffer in the chain, the second the last of
   its copies: its release puts the shared element back, here to a FIFO no
   one allocated. The chain is refused with the put's status before the
   first copy goes back or is counted released. */
TEST_F(Fbp, TheSecondCopyOfASharedBufferIsCheckedAsTheLast)
{
    const uintptr_t header = ZVI_host_malloc(0, zmm_, 16, 256);
    ASSERT_NE(0u, header);
    describe(0, fifo_[0], 1u << 29, 0, Pair::pack(Pair::distance(2)));
    describe(2, fifo_[0], 1u << 25, offset_[6]);
    Info::bus.update(host(2), zmm_);
    Link::store(host(3), ZVI_get_zelbus_from_host(0, zmm_, header));
    describe(6, fifo_[1], 1u << 25, offset_[4]);
    Info::bus.update(host(6), zmm_);
    Link::store(host(7), ZVI_get_zelbus_from_host(0, zmm_, header));
    describe(4, fifo_[1], 1u << 28);
    zvl_be_store32(header, fifo_[2] << 20);
    zvl_be_store32(header + 4, offset_[1]);
    zvl_be_store32(header + 8, 0x00020000u); /* two copies, none released */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_BdFreeMatrixBufferChain(0, host(0), offset_[0], base_));
    EXPECT_TRUE(on_fifo(0).empty());
    EXPECT_TRUE(on_fifo(1).empty());
    EXPECT_EQ(0x00020000u, zvl_be_load32(header + 8)) << "no copy counted released";
    for (ZV_U32 i : {2u, 6u, 4u})
        EXPECT_EQ(1u, Info::busy.load(host(i))) << i;
}

/* The queue walks of the channel deletes that hand multicast copies to
   their release: the serial walk of HDLC, Frame Relay and EFM bonding, the
   Ethernet release of interworking descriptors, the ATM AAL5 chain free. */
struct QueueWalk {
    const char *what;
    std::function<ZV_status(ZV_U32 first)> give_back;
};
std::vector<QueueWalk> queue_walks()
{
    return {
        {"serial descriptor walk",
         [](ZV_U32 first) {
             const zvi::Site site{"test_fbp_bd", "walk", 0};
             const auto bus = zvi::serial::bd_bus(site, 0);
             return bus ? zvi::serial::bd_walk(site, bus.value(), first, zvi::serial::BdWalk{false, 0, true})
                        : bus.status();
         }},
        {"Ethernet interworking descriptors", [](ZV_U32 first) { return ZVI_ReleaseAllIwBds(0, first); }},
        {"ATM AAL5 chain", [](ZV_U32 first) { return ZVI_AtmDescriptorChainFree(0, first, 1, 0, nullptr); }},
    };
}

/* The queue walks of the channel deletes (the serial walk of HDLC, Frame
   Relay and EFM bonding, the Ethernet release of interworking descriptors,
   the ATM AAL5 chain free) over one chain holding two copies of one shared
   buffer, 2 -> 4 -> 6, copies 2 and 6 with a plain descriptor between them.
   The header counts two copies, none released: the second copy's release is
   the last and puts the shared element back first. With the element's FIFO
   one no one allocated, that put would fail after the first copy and the
   plain descriptor went back (and the first copy was counted): the walk is
   refused before anything goes back. With a sound header both copies and
   the plain descriptor go back once each, the element once, before the
   second copy. */
TEST_F(Fbp, EveryQueueWalkChecksTheElementOfTheLastOfTwoCopies)
{
    const uintptr_t header = ZVI_host_malloc(0, zmm_, 16, 256);
    ASSERT_NE(0u, header);
    const ZV_U32 element = offset_[1];
    const auto build = [&](ZV_U32 element_fifo) {
        for (ZV_U32 copy : {2u, 6u}) {
            describe(copy, fifo_[1], 1u << 25, copy == 2 ? offset_[4] : 0);
            Info::bus.update(host(copy), zmm_);
            Link::store(host(copy + 1), ZVI_get_zelbus_from_host(0, zmm_, header)); /* the copy's word 16 */
        }
        describe(4, fifo_[1], 0, offset_[6]);
        Info::last.update(host(6), 1);
        zvl_be_store32(header, element_fifo << 20);
        zvl_be_store32(header + 4, element);
        zvl_be_store32(header + 8, 0x00020000u); /* two copies, none released */
    };
    /* Each walk starts from empty FIFOs. */
    const auto empty_fifos = [&] {
        for (ZV_U32 k : {0u, 1u})
            for (size_t n = on_fifo(k).size(); n > 0; n--) {
                ZV_U32 taken = 0;
                ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, fifo_[k], &taken));
            }
    };
    for (const QueueWalk &w : queue_walks()) {
        SCOPED_TRACE(w.what);
        empty_fifos();
        build(fifo_[2]);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), w.give_back(offset_[2]));
        }
        EXPECT_TRUE(on_fifo(0).empty());
        EXPECT_TRUE(on_fifo(1).empty());
        EXPECT_EQ(0x00020000u, zvl_be_load32(header + 8)) << "no copy counted released";
        for (ZV_U32 i : {2u, 4u, 6u})
            EXPECT_EQ(1u, Info::busy.load(host(i))) << i;

        empty_fifos();
        build(fifo_[0]);
        EXPECT_EQ(ZV_OK, w.give_back(offset_[2]));
        EXPECT_EQ((std::vector<std::uint32_t>{element}), on_fifo(0));
        EXPECT_EQ((std::vector<std::uint32_t>{offset_[2], offset_[4], offset_[6]}), on_fifo(1));
        EXPECT_EQ(0x00020002u, zvl_be_load32(header + 8));
        for (ZV_U32 i : {2u, 4u, 6u})
            EXPECT_EQ(0u, Info::busy.load(host(i))) << i;
    }
}

/* Three copies of one shared buffer in one queue walk: two in the matrix
   chain of descriptor 0 (0 pairs with 2; 2 -> 4, 4 the chain's last) and
   the third in the main chain after 0 (0 -> 6). Each release adds one to
   the header's counter, and only the release after which its two halves
   are equal puts the shared element back, before its own descriptor. With
   an element FIFO no put takes, the walk is refused before anything goes
   back when one of the walk's releases is that one, and gives everything
   back, the element staying, when none is. */
TEST_F(Fbp, OfThreeCopiesInOneWalkOnlyTheReleaseThatEqualsTheHalvesPutsTheElement)
{
    const uintptr_t header = ZVI_host_malloc(0, zmm_, 16, 256);
    ASSERT_NE(0u, header);
    const uintptr_t element_host = ZVI_host_malloc(0, ZVI_VBUS_FBP, 16, 16);
    ASSERT_NE(0u, element_host);
    const ZV_U32 element = static_cast<ZV_U32>(element_host - base_);
    struct Case {
        const char *what;
        ZV_U32 counter, element_fifo;
        bool refused;                        /* else all back */
        std::vector<std::uint32_t> elements; /* on the element's FIFO after */
        ZV_U32 counter_after;
    };
    const Case cases[] = {
        {"three copies, none released: the third release is the last", 0x00030000u, fifo_[2], true, {}, 0x00030000u},
        {"five copies, two released: the third release is the last", 0x00050002u, fifo_[2], true, {}, 0x00050002u},
        {"three copies, a FIFO that takes the element", 0x00030000u, fifo_[0], false, {element}, 0x00030003u},
        {"four copies: one is left after the walk", 0x00040000u, fifo_[2], false, {}, 0x00040003u},
    };
    const auto empty_fifos = [&] {
        for (ZV_U32 k : {0u, 1u})
            for (size_t n = on_fifo(k).size(); n > 0; n--) {
                ZV_U32 taken = 0;
                ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, fifo_[k], &taken));
            }
    };
    for (const QueueWalk &w : queue_walks())
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << w.what << ": " << c.what);
            empty_fifos();
            describe(0, fifo_[1], 1u << 29, offset_[6], Pair::pack(Pair::distance(2)));
            describe(2, fifo_[1], 1u << 25, offset_[4]);
            describe(4, fifo_[1], 1u << 25 | 1u << 28);
            describe(6, fifo_[1], 1u << 25 | 1u << 28);
            for (ZV_U32 copy : {2u, 4u, 6u}) {
                Info::bus.update(host(copy), zmm_);
                Link::store(host(copy + 1), ZVI_get_zelbus_from_host(0, zmm_, header)); /* the copy's word 16 */
            }
            zvl_be_store32(header, c.element_fifo << 20);
            zvl_be_store32(header + 4, element);
            zvl_be_store32(header + 8, c.counter);
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(c.refused ? status_of(ZV_ERR_ZMM_FIFO_PUT) : ZV_status{ZV_OK}, w.give_back(offset_[0]));
            EXPECT_EQ(c.counter_after, zvl_be_load32(header + 8));
            EXPECT_EQ(c.elements, on_fifo(0));
            const std::vector<std::uint32_t> back = {offset_[2], offset_[4], offset_[0], offset_[6]};
            EXPECT_EQ(c.refused ? std::vector<std::uint32_t>{} : back, on_fifo(1));
            for (ZV_U32 i : {0u, 2u, 4u, 6u})
                EXPECT_EQ(c.refused ? 1u : 0u, Info::busy.load(host(i))) << i;
        }
}

/* A descriptor of both chains a queue walk gives back: descriptor 4 ends
   the matrix chain of descriptor 0 (0 pairs with 2; 2 -> 4) and is also the
   next of 0 in the queue (0 -> 4). Each chain ends and holds no cycle, but
   the walk would give 4 back twice: it is refused before anything goes
   back. */
TEST_F(Fbp, EveryQueueWalkRefusesADescriptorOfBothItsChains)
{
    for (const QueueWalk &w : queue_walks()) {
        SCOPED_TRACE(w.what);
        describe(0, fifo_[1], 1u << 29, offset_[4], Pair::pack(Pair::distance(2)));
        describe(2, fifo_[1], 0, offset_[4]);
        describe(4, fifo_[1], 1u << 28);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), w.give_back(offset_[0]));
        EXPECT_TRUE(on_fifo(1).empty());
        for (ZV_U32 i : {0u, 2u, 4u})
            EXPECT_EQ(1u, Info::busy.load(host(i))) << i;
    }
}

/* A copy in the chain whose shared buffer the multicast release refuses
   (its header, or for the last copy its element, out of memory) refuses the
   chain before the plain descriptor ahead of it goes back: a later delete
   would otherwise give that one back a second time. */
TEST_F(Fbp, AMatrixChainWithABrokenCopyIsRefusedBeforeAnythingGoesBack)
{
    const uintptr_t header = ZVI_host_malloc(0, zmm_, 16, 256);
    ASSERT_NE(0u, header);
    const ZV_U32 good = ZVI_get_zelbus_from_host(0, zmm_, header);
    struct Case {
        const char *what;
        ZV_U32 buffer_word; /* word 16 of the copy */
        ZV_U32 element;     /* header word 1 */
        ZV_U32 counter;     /* header word 2 */
    };
    const Case cases[] = {
        {"the shared buffer outside its bus", 0x7FFFFF00u, offset_[1], 0x00020000u},
        {"the last copy's element outside the descriptors' memory", good, 0x7FFFFFF0u, 0x00020001u},
        {"the last copy's element not aligned", good, offset_[1] + 2, 0x00020001u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        describe(0, fifo_[0], 1u << 29, 0, Pair::pack(Pair::distance(2)));
        describe(2, fifo_[0], 0, offset_[6]);
        describe(6, fifo_[1], 1u << 25, offset_[4]);
        Info::bus.update(host(6), zmm_);
        Link::store(host(7), c.buffer_word);
        describe(4, fifo_[1], 1u << 28);
        zvl_be_store32(header, fifo_[0] << 20);
        zvl_be_store32(header + 4, c.element);
        zvl_be_store32(header + 8, c.counter);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_BdFreeMatrixBufferChain(0, host(0), offset_[0], base_));
        EXPECT_TRUE(on_fifo(0).empty());
        EXPECT_TRUE(on_fifo(1).empty());
        EXPECT_EQ(c.counter, zvl_be_load32(header + 8)) << "no copy counted released";
        for (ZV_U32 i : {2u, 6u, 4u})
            EXPECT_EQ(1u, Info::busy.load(host(i))) << i;
    }
}

TEST_F(Fbp, InterworkingDescriptorImage)
{
    struct Case {
        ZV_U32 capability_84;
        bool with_words;
        ZV_U32 word2_in, value, bus, fifo;
        ZV_U32 word2, word3;
    };
    const Case cases[] = {
        /* bits 21-16 of the given word make way for the FIFO and bus */
        {0, true, 0x903F0040u, 2, 1, 5, 0x90150040u, 0x77},
        {0, false, 0, 2, 1, 5, 0x00150000u, 0},
        /* with capability 84, bits 23-22 are the inverse of value's low two bits */
        {1, true, 0x90000040u, 2, 1, 5, 0x90550040u, 0x77},
        {1, true, 0x90C00040u, 3, 3, 15, 0x903F0040u, 0x77},
        {1, false, 0, 0, 0, 0, 0x00C00000u, 0},
        /* numbers too wide for their fields stay in them */
        {0, false, 0, 0, 7, 0x13, 0x000F0000u, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word2_in << " cap " << c.capability_84);
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_DPS_BD_BUS_INSIDE_BD, c.capability_84));
        ZV_U32 w2 = c.word2_in, w3 = 0x77;
        ZVI_BdIwInit(0, host(6), 0x11, 0x22, c.with_words ? &w2 : nullptr, c.with_words ? &w3 : nullptr, c.value,
                     c.bus, c.fifo);
        EXPECT_EQ(0x11u, Link::load(host(6)));
        EXPECT_EQ(0x22u, Buffer::load(host(6)));
        EXPECT_EQ(c.word2, Info::load(host(6)));
        EXPECT_EQ(c.word3, Pair::load(host(6)));
        if (c.with_words) {
            EXPECT_EQ(c.word2, w2);
            EXPECT_EQ(c.word3, w3);
        }
    }
}

} // namespace
