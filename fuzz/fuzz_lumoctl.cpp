// libFuzzer entry: lumoctl's command line and the image file it loads, against
// the simulated monitor. The input is the arguments, each ended by a NUL, up
// to an empty one; what follows is the image file. An argument "@" names that
// file. Whatever the bytes, the tool must neither crash nor reach outside the
// mailbox, the nodes or the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "lumoctl.h"
#include "zsim_lumo.h"

namespace {

constexpr std::size_t kMaxArgs = 24;

std::string image_path()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_lumoctl_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static zsim::LumoSim sim;
    static std::FILE *out = std::fopen("/dev/null", "w");
    sim.reset();

    std::vector<std::string> args{"lumoctl"};
    std::size_t at = 0;
    while (at < size && args.size() < kMaxArgs) {
        std::size_t end = at;
        while (end < size && data[end] != 0)
            ++end;
        if (end == at) { /* the empty argument ends the list */
            ++at;
            break;
        }
        args.emplace_back(reinterpret_cast<const char *>(data + at), end - at);
        at = end < size ? end + 1 : end;
    }
    const std::string path = image_path();
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + at, 1, size - at, f);
        std::fclose(f);
    }
    std::vector<char *> argv;
    for (std::string &a : args) {
        if (a == "@")
            a = path;
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    (void)lumo::lumoctl_run(static_cast<int>(argv.size() - 1), argv.data(), out, out);
    return 0;
}
