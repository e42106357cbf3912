// lumoctl: sends one command to the Lumo monitor.
#include "lumoctl.h"

int main(int argc, char **argv) { return lumoctl_main(argc, argv); }
