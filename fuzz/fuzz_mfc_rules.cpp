// Multi-field rule text through the multi-field readers: the first byte picks
// a field (every reader kind: numbers, 24/32/64-bit numbers, MAC, IPv4 and
// IPv6 masks, programmable prefixes, user fields, ports), the rest is split
// at '\n' into the texts of the field's positions (user values for user
// fields). Whatever the text, a reader either records ranges inside their
// chunk or refuses; it never reads or writes past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/core/zvi_iw.h"

namespace {

constexpr ZV_U8 kFields[] = {12, 14, 15, 29, 30, 59, 53, 56, 57, 10, 27, 39, 37, 43, 44, 46, 4, 26};

ZVI_mfc_rule_point_arrays *points()
{
    static ZVI_mfc_rule_point_arrays *p = ZVI_IwMfcRulePointArraysAllocate(200);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || points() == nullptr)
        return 0;
    const ZV_U32 field = kFields[data[0] % sizeof kFields];
    const ZV_U32 prefix = data[1] % 136;
    std::vector<std::string> texts;
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    for (std::size_t at = 0; texts.size() < 8;) {
        const std::size_t end = text.find('\n', at);
        texts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    for (const char *&p : zvi_dfc_rule_first_char_ptr)
        p = nullptr;
    const ZV_U32 position = field == ZVI_DPS_FIELD_ID_UPPT ? ZVI_DFC_RULE_POSITIONS : ZVI_DfcGetFieldStringIndexByIndex(field);
    for (std::size_t i = 0; i < texts.size() && position + i < ZVI_DFC_RULE_POINTERS; ++i)
        zvi_dfc_rule_first_char_ptr[position + i] = texts[i].c_str();

    mfc_holder.points = points();
    g_mfc_holder = &mfc_holder;
    ZVI_MfcDropNewPoints(points());
    ZVI_iw_uppt_entry uppt{};
    uppt.fields = static_cast<ZV_U8>(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        uppt.sizes[i] = static_cast<ZV_U8>(1 + (data[1] >> (i % 4)) % 4);
    uintptr_t parameter = 0;
    if (field == ZVI_DPS_FIELD_ID_UPPT)
        parameter = reinterpret_cast<uintptr_t>(&uppt);
    else if (field == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA)
        parameter = prefix;
    else if (field == ZVI_DPS_FIELD_ID_IN_PORT)
        parameter = data[1] & 1 ? 0xFFFFFFFFu : 0x48000000u | data[1];
    ZVI_parser_info info{};
    ZVI_DfcSetParserInfo(&info, ZVI_MfcGetFieldHighValue(field), static_cast<ZV_U16>(data[1] % 4),
                         static_cast<ZV_U16>(field), 1, static_cast<ZV_U8>(ZVI_DfcGetFieldSizeByIndex(field)));
    const ZV_status s = ZVI_DfcMfcGetFieldFromRuleFpByIndex(field)("rule", field, parameter, &info, 0);
    if (s == ZV_OK) { /* every range recorded lies in a 16-bit chunk and is not empty */
        for (const ZVI_mfc_point_part &p : points()->fresh)
            for (ZV_U32 i = 0; i < p.start_count; ++i)
                if (p.start[i].value > p.end[i].value)
                    std::abort();
    }
    return 0;
}
