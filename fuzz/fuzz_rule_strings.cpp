// libFuzzer entry: rule strings are application text. The first input byte
// chooses one of a few filter shapes (its fields and, for user-programmable
// fields, their sizes); the rest is the rule text. The text goes through the
// rule-string check and, when the check accepts it, through the EMC reader of
// every field of the filter, as the key build does. Every refusal must be a
// status; a reader must never write past the key it is given, and the values
// of one rule never make a key longer than 32 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "zdrv.h"

namespace {

struct Shape {
    std::vector<ZV_U8> fields; /* firmware field ids */
    std::vector<ZV_U8> user;   /* sizes of the user fields (field 4) */
    ZV_U32 prefix = 0;         /* prefix length of fields 46 and 50, in bits */
};

const std::array<Shape, 7> kShapes = {{
    {{27}, {}, 0},                 /* IPv4 source address: two positions */
    {{39}, {}, 0},                 /* its 24 most significant bits */
    {{10, 13, 30}, {}, 0},         /* source MAC, VLAN tag, protocol */
    {{44, 45, 59, 21}, {}, 0},     /* IPv6 source halves, GRE protocol, Ethernet type */
    {{4, 12, 29}, {1, 2, 4}, 0},   /* user fields, destination MAC type, TOS */
    {{46, 57, 58}, {}, 112},       /* IPv6 programmable source prefix, GTP TEID, GRE key */
    {{43, 15, 14}, {}, 0},         /* IPv6 source, VLAN priority and id */
}};

/* The rule-string positions a filter's rules fill. */
std::array<ZV_U32, 3> positions_of(const Shape &shape)
{
    std::array<ZV_U32, 3> bits{};
    auto set = [&bits](ZV_U32 position) {
        if (position < ZVI_DFC_RULE_POSITIONS)
            bits[position / 32] |= 1u << (position % 32);
    };
    auto position = [](ZV_U32 id) { return ZV_U32(ZVI_DfcGetFieldStringIndexByIndex(id)); };
    for (ZV_U8 id : shape.fields) {
        switch (id) {
        case 4:
            break;
        case 13:
        case 27:
        case 28:
            set(position(id));
            set(position(id) + 1);
            break;
        case 37:
        case 38:
        case 39:
        case 46:
            set(position(44));
            set(position(45));
            break;
        default:
            set(position(id));
        }
    }
    return bits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Shape &shape = kShapes[data[0] % kShapes.size()];
    const std::string rule(reinterpret_cast<const char *>(data + 1), size - 1);

    ZVI_iw_uppt_entry uppt{};
    uppt.fields = static_cast<ZV_U8>(shape.user.size());
    for (std::size_t i = 0; i < shape.user.size(); ++i) {
        uppt.offsets[i] = static_cast<ZV_U8>(4 * i);
        uppt.sizes[i] = shape.user[i];
    }
    const std::array<ZV_U32, 3> bits = positions_of(shape);

    /* The number lists the readers are built on, directly. */
    ZV_U32 numbers[8];
    if (ZVI_IwDfcStringParse(rule.c_str(), '.', '/', 8, numbers) > 9)
        std::abort();

    const ZV_status checked =
        ZVI_DfcCheckRuleStringValidity(rule.c_str(), bits.data(), shape.user.empty() ? nullptr : &uppt);
    if (checked != ZV_OK)
        return 0;

    /* The key as the EMC key build makes it: byte 0, then each reader's bytes;
       a guard zone behind the 32 bytes catches a reader that writes past. */
    constexpr std::size_t kGuard = 64;
    std::array<ZV_U8, ZVI_DFC_EMC_KEY_BYTES + kGuard> key{};
    std::memset(key.data() + ZVI_DFC_EMC_KEY_BYTES, 0xA5, kGuard);
    std::size_t used = 1;
    for (ZV_U8 id : shape.fields) {
        const ZVI_emc_reader read = ZVI_DfcEmcGetFieldFromRuleFpByIndex(id);
        if (read == nullptr)
            continue;
        uintptr_t parameter = 0;
        if (id == 4)
            parameter = reinterpret_cast<uintptr_t>(&uppt);
        else if (id == 46 || id == 50)
            parameter = shape.prefix;
        ZV_U8 value[ZVI_DFC_EMC_KEY_BYTES + kGuard];
        std::memset(value, 0xA5, sizeof value);
        ZV_U32 length = 0;
        if (read(rule.c_str(), id, parameter, &length, value) != ZV_OK)
            return 0;
        for (std::size_t i = ZVI_DFC_EMC_KEY_BYTES; i < sizeof value; ++i)
            if (value[i] != 0xA5)
                std::abort(); /* a reader wrote past a whole key */
        if (length > ZVI_DFC_EMC_KEY_BYTES - used)
            std::abort(); /* one rule's values overflow the key */
        std::memcpy(key.data() + used, value, length);
        used += length;
    }
    for (std::size_t i = ZVI_DFC_EMC_KEY_BYTES; i < key.size(); ++i)
        if (key[i] != 0xA5)
            std::abort();
    return 0;
}
