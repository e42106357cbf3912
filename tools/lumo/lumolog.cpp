// lumolog: prints the console text of the Lumo monitor.
#include "lumolog.h"

int main(int argc, char **argv) { return lumolog_main(argc, argv); }
