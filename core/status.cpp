/*
 * Maps each Status to its code and its log level; every enumerator has a code of three characters.
 */
#include "core/status.h"

namespace dorvex {

std::string_view status_code(Status status) {
    switch (status) {
        case Status::ERR_DMG:
            return "DMG";
        case Status::ERR_IDX:
            return "EIX";
        case Status::WARN_OLD:
            return "old";
        case Status::NEW:
            return "new";
        case Status::UPDATE:
            return "upd";
        case Status::OK:
            return "ok ";
        case Status::IGNORE:
            return "ign";
        case Status::INTERNALEXCEPTION:
            return "EXC";
        case Status::UPDATE_INDEX:
            return "iup";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to Status.
    return "???";
}

int get_level(Status status) {
    if (status == Status::INTERNALEXCEPTION) return CRITICAL;
    if (status == Status::ERR_DMG || status == Status::ERR_IDX) return ERROR;
    if (status == Status::WARN_OLD) return WARNING;
    if (status == Status::NEW || status == Status::UPDATE || status == Status::OK ||
        status == Status::IGNORE)
        return INFO;
    // UPDATE_INDEX is the only enumerator that ends here.
    return DEBUG;
}

}  // namespace dorvex
