/*
 * The monitor driver's device nodes, reached only through the OS seam.
 *
 * Invariants:
 *  1. Every descriptor and mapping taken here is given back by its owner's
 *     destructor through the same seam, on every path.
 *  2. Node paths come only from NodePaths: the default /dev/zv_lumo1..3, or a
 *     prefix given on the command line.
 *  3. A path that opens but is not a character device (an ordinary file a
 *     wrong prefix names) is refused at its open, before any control request
 *     or mapping could write a mailbox into it.
 */
#ifndef LUMO_OS_H
#define LUMO_OS_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace lumo {

/* Node n (1 print buffers, 2 management, 3 second window) is prefix + n. */
struct NodePaths {
    static constexpr const char *default_prefix = "/dev/zv_lumo";
    std::string prefix = default_prefix;

    std::string path(int node) const { return prefix + static_cast<char>('0' + node); }
};

inline constexpr int node_print = 1;
inline constexpr int node_mgmt = 2;
inline constexpr int node_second = 3;

/* An open device node. */
class NodeFd {
public:
    NodeFd() = default;
    ~NodeFd();
    NodeFd(const NodeFd &) = delete;
    NodeFd &operator=(const NodeFd &) = delete;

    /* Opens read-write; without following a symbolic link when `nofollow`.
       False (errno ENODEV) for a path that is not a character device. */
    bool open(const std::string &path, bool nofollow);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

/* A shared, writable mapping of a node at offset 0. */
class NodeMap {
public:
    NodeMap() = default;
    ~NodeMap();
    NodeMap(const NodeMap &) = delete;
    NodeMap &operator=(const NodeMap &) = delete;

    bool map(const NodeFd &node, std::size_t length);
    void unmap();
    volatile unsigned char *base() const { return base_; }
    std::size_t length() const { return length_; }

private:
    volatile unsigned char *base_ = nullptr;
    std::size_t length_ = 0;
};

/* What the tools' options asked for. */
struct Options {
    NodePaths paths;    // --nodes PREFIX
    bool help = false;  // --help or -h
    int first = 1;      // argv index of the first word after the options
    // An option-like word that is no option of the tools is left as the first
    // word (lumoctl reads it as an unknown command) rather than refused.
    bool unknown_is_word = false;
};

/*
 * Reads the options both tools take, with getopt_long, up to the first word
 * that is not one (so a command's own words are never read as options):
 *   --nodes PREFIX, --nodes=PREFIX   node n is PREFIX followed by n
 *   --help, -h                       show the usage
 *   --                               ends the options
 * Returns false after printing "<who>: ..." on `out` for an option that is
 * not known or a --nodes without a prefix (a usage error).
 */
bool read_options(int argc, char **argv, const char *who, Options &opts, std::FILE *out);

}  // namespace lumo

#endif
