// Device nodes and mappings of the monitor driver, through the OS seam.
#include "lumo_os.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "zvl_os.h"

namespace lumo {

NodeFd::~NodeFd() { close(); }

bool NodeFd::open(const std::string &path, bool nofollow)
{
    close();
    fd_ = zvl_os->open(path.c_str(), O_RDWR | (nofollow ? O_NOFOLLOW : 0));
    if (fd_ < 0)
        return false;
    /* Invariant 3: only the driver's nodes, before any request or mapping. */
    struct stat st{};
    if (zvl_os->fstat(fd_, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close();
        errno = ENODEV;
        return false;
    }
    return true;
}

void NodeFd::close()
{
    if (fd_ >= 0)
        zvl_os->close(fd_);
    fd_ = -1;
}

NodeMap::~NodeMap() { unmap(); }

bool NodeMap::map(const NodeFd &node, std::size_t length)
{
    unmap();
    void *p = zvl_os->mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, node.fd(), 0);
    if (p == MAP_FAILED)
        return false;
    base_ = static_cast<volatile unsigned char *>(p);
    length_ = length;
    return true;
}

void NodeMap::unmap()
{
    if (base_)
        zvl_os->munmap(const_cast<unsigned char *>(base_), length_);
    base_ = nullptr;
    length_ = 0;
}

bool read_options(int argc, char **argv, const char *who, Options &opts, std::FILE *out)
{
    enum { opt_nodes = 1 };
    static const option longs[] = {
        {"nodes", required_argument, nullptr, opt_nodes},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // "+": stop at the first word that is not an option; ":": a missing
    // argument is told apart from an unknown option. The messages are ours
    // (opterr 0), and optind 0 starts a fresh scan for each run in one process.
    opterr = 0;
    optind = 0;
    for (;;) {
        const int word = optind > 0 ? optind : 1;
        const int c = getopt_long(argc, argv, "+:h", longs, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case opt_nodes:
            if (optarg[0] == '\0') {
                std::fprintf(out, "%s: --nodes needs a path prefix\n", who);
                return false;
            }
            opts.paths.prefix = optarg;
            break;
        case 'h': opts.help = true; break;
        case ':':
            std::fprintf(out, "%s: --nodes needs a path prefix\n", who);
            return false;
        default:  // a short option is named by optopt, a long one only by its word
            if (opts.unknown_is_word) {
                opts.first = word;
                return true;
            }
            if (optopt != 0)
                std::fprintf(out, "%s: unknown option -%c\n", who, optopt);
            else
                std::fprintf(out, "%s: unknown option %s\n", who, argv[optind - 1]);
            return false;
        }
    }
    opts.first = optind;
    return true;
}

}  // namespace lumo
