#include "cli/restore_main.h"

int main(int argc, char** argv) {
    return dorvex::restore_main(argc, argv);
}
