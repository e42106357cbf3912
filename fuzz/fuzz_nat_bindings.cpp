// libFuzzer entry: the binding lists of a NAT system are application text.
// The input is the text (up to its first NUL). The driver's parse and a
// reference parse written here from the list grammar must agree on whether
// the list is accepted and on its number of bindings; the entry-by-entry
// parse the pools are filled with must read nothing past the text's end and
// give the same total.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "iw/nat/zvi_iw_nat.h"
#include "zdrv.h"

namespace {

std::vector<std::string> split(const std::string &s, char c)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = s.find(c, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool decimal(const std::string &s, std::uint64_t &v)
{
    if (s.empty() || s.size() > 10)
        return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

/* The number of bindings, or -1 when the list is refused. */
long long reference(const std::string &text)
{
    if (text.empty())
        return 0;
    long long total = 0;
    for (const std::string &entry : split(text, ';')) {
        const std::vector<std::string> fields = split(entry, '/');
        if (fields.size() != 2 && fields.size() != 3)
            return -1;
        const std::vector<std::string> octets = split(fields[0], '.');
        if (octets.size() != 4)
            return -1;
        std::uint64_t address = 0;
        for (const std::string &o : octets) {
            std::uint64_t v = 0;
            if (!decimal(o, v) || v > 255)
                return -1;
            address = address << 8 | v;
        }
        std::uint64_t a = 0, b = 0;
        if (!decimal(fields[1], a) || (fields.size() == 3 && !decimal(fields[2], b)))
            return -1;
        const bool ports = fields.size() == 3;
        const std::uint64_t count = ports ? b : a;
        if (count == 0 || count > 65535)
            return -1;
        if (ports ? a + count > 65536 : address + count > (std::uint64_t{1} << 32))
            return -1;
        total += static_cast<long long>(count);
        if (total > 65535)
            return -1;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    /* the exact bytes: a read past the NUL is a read past the allocation */
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    ZV_U32 count = 0;
    const ZV_status s = ZVI_IwNatNumOfBindings(copy.data(), &count);
    const long long expected = reference(text);
    if (ZV_ERROR_P(s) != (expected < 0))
        std::abort();
    if (expected < 0)
        return 0;
    if (count != static_cast<ZV_U32>(expected))
        std::abort();
    ZV_U32 pos = 0, total = 0;
    while (copy[pos] != '\0') {
        ZVI_nat_binding_entry entry{};
        const ZV_U32 before = pos;
        if (ZV_ERROR_P(ZVI_IwNatParser(copy.data(), &pos, &entry)) || pos <= before || pos > text.size())
            std::abort();
        total += entry.count;
    }
    if (total != count)
        std::abort();
    return 0;
}
