// lumolog against a simulated monitor whose print side sends each line of standard input
// as a print request of core 0, thread 0.
#include <cstdio>
#include <cstring>

#include "lumolog.h"
#include "zsim_lumo.h"

int main(int argc, char **argv)
{
    (void)argv;
    if (argc > 1) {
        std::fputs("Usage: lumolog-sim < TEXT\n", stderr);
        return 1;
    }
    zsim::LumoSim sim;
    lumo::PrintServer server;
    switch (server.start(lumo::NodePaths{})) {
    case lumo::PrintServer::Start::disabled: return 0;
    case lumo::PrintServer::Start::failed: return 255;
    case lumo::PrintServer::Start::serving: break;
    }
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        if (sim.print(0, 0, line) != 0) {
            std::perror("lumolog-sim: signal 64");
            return 255;
        }
        server.serve_once();
    }
    return 0;
}
