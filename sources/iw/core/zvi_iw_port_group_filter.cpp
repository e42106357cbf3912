/*
 * Port-group filter scheme and tag translations (see the header).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_port"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_port_group_filter.h"

#include "core/zvi_handle.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace zvi::iw::group_filter {
/* Where the filter fields land in the FIWT image. */
using zvi::fiwt::Mode;
// The dual scheme sets both flags of a pair and the single scheme only the single flag, so the
// single flag on its own tells that some filter applies. Which pair is used depends on the
// aggregation type.
struct ModeBits : zvl::Reg<ModeBits, Mode::offset> {
    static constexpr Field dual_low{11, 1};   /* types 27, 29: dual scheme */
    static constexpr Field single_low{12, 1}; /* types 27, 29: a scheme */
    static constexpr Field dual{18, 1};       /* types 1, 2, 18 */
    static constexpr Field single{20, 1};
};
/* The u16 at byte 14 (type 29): the low half of the word at 12. */
struct Word3 : zvl::Reg<Word3, zvi::fiwt::Word3::offset> {
    // The dual fields and the single tag share bits 0-11, so a writer fills one set or the other,
    // and the flags in ModeBits tell how to read them.
    static constexpr Field second{0, 5};      /* dual: the second group */
    static constexpr Field second_mode{5, 1}; /* dual: the second group's mode is 2 */
    static constexpr Field first{6, 5};       /* dual: the first group */
    static constexpr Field tag{0, 12};        /* single: the translated tag */
    static constexpr Field mode{12, 1};       /* single: mode 2; dual: the first group's mode is 2 */
};
// Same layout as Word3 moved up by 16 bits, used for the supported types other than 29: the first
// group sits at bit 6 there and at bit 22 here.
struct PrefixWord : zvl::Reg<PrefixWord, zvi::fiwt::PrefixWord::offset> {
    static constexpr Field second{16, 5};
    static constexpr Field second_mode{21, 1};
    static constexpr Field first{22, 5};
    static constexpr Field tag{16, 12};
    static constexpr Field mode{28, 1};
};
// Group 3 is stored as 4, and 4 << 22 is 0x01000000; the build stops if the first group's field
// moves.
static_assert(PrefixWord::pack(PrefixWord::first(4), PrefixWord::second(0)) == 0x01000000u);
} // namespace zvi::iw::group_filter

namespace {
namespace gf = zvi::iw::group_filter;
constexpr ZV_U8 kDualScheme = 0x80;
// With this value set aside, group numbers 0-4094 become 1-4095 and just fit the 12-bit tag field;
// 4095 + 1 would need a 13th bit.
constexpr ZV_U16 kNoSingleGroup = 4095;
// The 5-bit counterpart: groups 0-30 become 1-31.
constexpr ZV_U8 kGroupFilterNoDualGroup = 31;
constexpr ZV_U32 kTypeInterSystem = 18;
constexpr ZV_U32 kGroupFilterTypeGeneric = 27;
constexpr ZV_U32 kTypeProtection = 29;


bool wide_types(ZV_U32 type) { return type == 1 || type == 2 || type == kTypeInterSystem; }
bool low_types(ZV_U32 type) { return type == kGroupFilterTypeGeneric || type == kTypeProtection; }
/* ORs a packed word into its word of the image (the image starts zeroed). */
template <typename W> void or_in(ZVI_fiwt_image *f, ZV_U32 bits) { f->w[W::offset / 4] |= bits; }
template <typename W> void clear(ZVI_fiwt_image *f, ZV_U32 bits) { f->w[W::offset / 4] &= ~bits; }
using gf::ModeBits;
} // namespace

extern "C" {

// Mode 0x02 gives the single scheme. Mode 0x92 gives the dual one, with mode 2 for both groups
// (bits 2-0 and bits 5-3 are each 010).
ZV_U32 ZVI_IwPortGroupFilterSchemeGet(ZV_U8 mode)
{
    if (mode == 0)
        return ZVI_PORT_GROUP_SCHEME_NONE;
    return (mode & kDualScheme) ? ZVI_PORT_GROUP_SCHEME_DUAL : ZVI_PORT_GROUP_SCHEME_SINGLE;
}

ZV_U16 ZVI_IwPortGroupFilterSingleGroupTagTranslate(ZV_U16 tag)
{
    return tag == kNoSingleGroup ? 0 : static_cast<ZV_U16>(tag + 1);
}

ZV_U8 ZVI_IwPortGroupFilterDualGroupTagTranslate(ZV_U8 group)
{
    return group == kGroupFilterNoDualGroup ? 0 : static_cast<ZV_U8>(group + 1);
}

ZV_U32 ZVI_IwFlowAggIsIwpGroupFilterSupported(ZV_U32 type) { return wide_types(type) || low_types(type) ? 1 : 0; }

// Takes off the two scheme flags and leaves the tag and mode fields as they are. A type outside
// both sets is left alone and still gives ZV_OK.
ZV_status ZVI_IwFlowAggIwPortGroupFilterDisabledParamsSet(ZV_U32 type, ZVI_fiwt_image *fiwt)
{
    if (wide_types(type))
        clear<ModeBits>(fiwt, ModeBits::pack(ModeBits::single(1), ModeBits::dual(1)));
    else if (low_types(type))
        clear<ModeBits>(fiwt, ModeBits::pack(ModeBits::single_low(1), ModeBits::dual_low(1)));
    return ZV_OK;
}

// For type 1, tag 5 and mode 2, this sets bit 20 of the mode word and ORs 0x10060000 into the
// prefix word: bit 28 for mode 2, and the translated tag 6 at bit 16. As it only ORs, tag bits
// left from an earlier write would mix with the new ones.
ZV_status ZVI_IwFlowAggIwPortGroupFilterSingleGroupParamsSet(ZV_U32 type, ZVI_fiwt_image *fiwt, ZV_U16 tag,
                                                             ZV_U8 mode)
{
    const ZV_U32 t = ZVI_IwPortGroupFilterSingleGroupTagTranslate(tag);
    const ZV_U32 mode2 = mode == 2 ? 1 : 0;
    // Type 27 is the mixed case: its scheme flags are the low pair, as for type 29, but its tag
    // goes into the prefix word, as for the wide types.
    if (wide_types(type) || type == kGroupFilterTypeGeneric) {
        if (wide_types(type))
            or_in<ModeBits>(fiwt, ModeBits::pack(ModeBits::single(1)));
        else
            or_in<ModeBits>(fiwt, ModeBits::pack(ModeBits::single_low(1)));
        or_in<gf::PrefixWord>(fiwt, gf::PrefixWord::pack(gf::PrefixWord::mode(mode2), gf::PrefixWord::tag(t)));
    } else if (type == kTypeProtection) {
        or_in<ModeBits>(fiwt, ModeBits::pack(ModeBits::single_low(1)));
        or_in<gf::Word3>(fiwt, gf::Word3::pack(gf::Word3::mode(mode2), gf::Word3::tag(t)));
    }
    return ZV_OK;
}

ZV_status ZVI_IwFlowAggIwPortGroupFilterDualGroupParamsSet(ZV_U32 type, ZVI_fiwt_image *fiwt, ZV_U16 tag, ZV_U8 mode)
{
    /* The inter-system type has no dual-group fields. */
    if (type == kTypeInterSystem)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Tag 0x8083 holds group 3 in bits 4-0 and group 2 in bits 10-6, stored as 4 and 3. With mode
    // 0x82 only the first group has mode 2, so the prefix word gets 0x11030000; type 29 gets the
    // same pattern as 0x1103 in its half word.
    const ZV_U32 first = ZVI_IwPortGroupFilterDualGroupTagTranslate(static_cast<ZV_U8>(tag & 0x1F));
    const ZV_U32 second = ZVI_IwPortGroupFilterDualGroupTagTranslate(static_cast<ZV_U8>((tag >> 6) & 0x1F));
    const ZV_U32 first_mode = (mode & 7) == 2 ? 1 : 0, second_mode = ((mode >> 3) & 7) == 2 ? 1 : 0;
    if (type == 1 || type == 2 || type == kGroupFilterTypeGeneric) {
        if (type == kGroupFilterTypeGeneric)
            or_in<ModeBits>(fiwt, ModeBits::pack(ModeBits::single_low(1), ModeBits::dual_low(1)));
        else
            or_in<ModeBits>(fiwt, ModeBits::pack(ModeBits::single(1), ModeBits::dual(1)));
        or_in<gf::PrefixWord>(fiwt, gf::PrefixWord::pack(gf::PrefixWord::mode(first_mode), gf::PrefixWord::first(first),
                                                         gf::PrefixWord::second_mode(second_mode),
                                                         gf::PrefixWord::second(second)));
    } else if (type == kTypeProtection) {
        or_in<ModeBits>(fiwt, ModeBits::pack(ModeBits::single_low(1), ModeBits::dual_low(1)));
        or_in<gf::Word3>(fiwt, gf::Word3::pack(gf::Word3::mode(first_mode), gf::Word3::first(first),
                                               gf::Word3::second_mode(second_mode), gf::Word3::second(second)));
    }
    return ZV_OK;
}

ZV_status ZVI_IwFlowAggIwPortGroupFilterSet(ZV_U32 type, ZV_U32 iw_port, ZVI_fiwt_image *fiwt)
{
    const ZV_U32 sub = zvi::handle_subtype(iw_port);
    // Only subtypes 1 and 2, the bridging ones, may pass: the cast below reads `shadow` as a
    // bridge-port record, while a routing or NAT port keeps a smaller record of another layout
    // there.
    if (zvi::handle_class(iw_port) != ZVI_HANDLE_IW_PORT || (sub != 1 && sub != 2))
        return ZV_OK;
    const ZVI_iw_port_entry *port = ZVI_RegistryIwPort(zvi::handle_chip(iw_port), zvi::handle_index(iw_port));
    if (!port || !port->shadow)
        return ZV_OK;
    const auto &bp = *static_cast<const ZVI_iw_bport_entry *>(port->shadow);
    // The scheme follows the port's filter mode alone; bit 15 of the stored tag is not looked at
    // here.
    switch (ZVI_IwPortGroupFilterSchemeGet(bp.group_filter_mode)) {
    case ZVI_PORT_GROUP_SCHEME_SINGLE:
        return ZVI_IwFlowAggIwPortGroupFilterSingleGroupParamsSet(type, fiwt, bp.port_group, bp.group_filter_mode);
    case ZVI_PORT_GROUP_SCHEME_DUAL:
        return ZVI_IwFlowAggIwPortGroupFilterDualGroupParamsSet(type, fiwt, bp.port_group, bp.group_filter_mode);
    default:
        return ZVI_IwFlowAggIwPortGroupFilterDisabledParamsSet(type, fiwt);
    }
}

} // extern "C"
