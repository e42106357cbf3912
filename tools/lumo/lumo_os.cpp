// Device nodes and mappings of the monitor driver, through the OS seam.
#include "lumo_os.h"

#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>

#include "zvl_os.h"

namespace lumo {

NodeFd::~NodeFd() { close(); }

bool NodeFd::open(const std::string &path, bool nofollow)
{
    close();
    fd_ = zvl_os->open(path.c_str(), O_RDWR | (nofollow ? O_NOFOLLOW : 0));
    return fd_ >= 0;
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

int take_nodes_option(int argc, char **argv, NodePaths &paths)
{
    if (argc < 2 || std::strcmp(argv[1], "--nodes") != 0)
        return 0;
    if (argc < 3 || argv[2][0] == '\0')
        return -1;
    paths.prefix = argv[2];
    return 2;
}

}  // namespace lumo
