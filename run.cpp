// The program's start file: everything happens in the front end.
#include "cli/main.h"

int main(int argc, char** argv) {
    return dorvex::main(argc, argv);
}
