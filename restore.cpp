// The start file of dorvex-restore: everything happens in the front end.
#include "cli/restore_main.h"

int main(int argc, char** argv) {
    return dorvex::restore_main(argc, argv);
}
