// lumoctl against a simulated monitor that answers at once.
#include "lumoctl.h"
#include "zsim_lumo.h"

int main(int argc, char **argv)
{
    zsim::LumoSim sim;
    return lumoctl_main(argc, argv);
}
