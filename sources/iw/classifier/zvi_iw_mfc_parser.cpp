/*
 * The MFC readers. The multi-field classifier's rule points and table build
 * are not part of this driver yet: each reader refuses, so a rule of an MFC
 * filter is never half recorded.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_mfc_parser"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_mfc_parser.h"

namespace {
ZV_status not_built(const char *function)
{
    return ZVI_DebugCallback(ZVI_SOURCE, function, __LINE__, ZV_ERR_UNIMPLEMENTED);
}
} // namespace

extern "C" {

ZV_status ZVI_MfcParseNumber(const char *, ZV_U32, uintptr_t, ZVI_parser_info *, ZV_U32)
{
    return not_built(__func__);
}

ZV_status ZVI_MfcParseNumber32(const char *, ZV_U32, uintptr_t, ZVI_parser_info *, ZV_U32)
{
    return not_built(__func__);
}

ZV_status ZVI_Number64(const char *, ZV_U32, uintptr_t, ZVI_parser_info *, ZV_U32) { return not_built(__func__); }

ZV_status ZVI_Mac(const char *, ZV_U32, uintptr_t, ZVI_parser_info *, ZV_U32) { return not_built(__func__); }

ZV_status ZVI_Ipv4Mask(const char *, ZV_U32, uintptr_t, ZVI_parser_info *, ZV_U32) { return not_built(__func__); }

ZV_status ZVI_MaskIPv6Address(const char *, ZV_U32, uintptr_t, ZVI_parser_info *, ZV_U32)
{
    return not_built(__func__);
}

ZV_status ZVI_MfcParseUppt(const char *, ZV_U32, uintptr_t, ZVI_parser_info *, ZV_U32)
{
    return not_built(__func__);
}

ZV_status ZVI_MfcParseIwPort(const char *, ZV_U32, uintptr_t, ZVI_parser_info *, ZV_U32)
{
    return not_built(__func__);
}

} // extern "C"
