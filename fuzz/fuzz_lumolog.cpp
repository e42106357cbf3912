// libFuzzer entry: lumolog's print server against the simulated monitor. The
// input holds the information record the kernel side answers (print buffers'
// and mailbox's addresses, page mask: three big-endian words), then the token
// of a print request (one word), then the bytes of the print window. The
// server must refuse what lies outside its windows and never print more than
// one buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lumolog.h"
#include "zsim_lumo.h"

namespace {

std::uint32_t word(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static zsim::LumoSim sim;
    static std::FILE *out = std::fopen("/dev/null", "w");
    if (size < 16)
        return 0;
    sim.reset();
    sim.info.print_addr = word(data);
    sim.info.mailbox_addr = word(data + 4);
    sim.info.page_mask = word(data + 8);
    const std::uint32_t token = word(data + 12);
    auto window = sim.memory(1);
    std::memcpy(window.data(), data + 16, std::min(size - 16, window.size()));

    lumo::PrintServer server(out);
    if (server.start(lumo::NodePaths{}) == lumo::PrintServer::Start::serving)
        (void)server.serve_token(token);
    server.stop();
    return 0;
}
