// The start file of dorvex-audit: everything happens in the front end.
#include "cli/audit_main.h"

int main(int argc, char** argv) {
    return dorvex::audit_main(argc, argv);
}
