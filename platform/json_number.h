// The JSON number grammar, written once for the reader (which reports where a
// number goes wrong) and for JsonValue::number (which checks a whole text):
//   -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
#pragma once

namespace dorvex {

enum class NumberFault { NONE, NO_DIGITS, NO_FRACTION_DIGITS, NO_EXPONENT_DIGITS, LEADING_ZERO };

// Scans one number from the front of a text walked by `peek` (the next byte,
// or -1 at the end) and `advance`. `integer` tells whether it had neither a
// fraction nor an exponent. A digit right after the number (a leading zero,
// as in "01") is a fault; any other byte ends the number.
template <class Peek, class Advance>
NumberFault scan_json_number(const Peek& peek, const Advance& advance, bool& integer) {
    const auto at_digit = [&] {
        const int c = peek();
        return c >= '0' && c <= '9';
    };
    const auto digits = [&] {
        bool any = false;
        for (; at_digit(); any = true) advance();
        return any;
    };
    integer = true;
    if (peek() == '-') advance();
    if (peek() == '0')
        advance();
    else if (!digits())
        return NumberFault::NO_DIGITS;
    if (peek() == '.') {
        advance();
        integer = false;
        if (!digits()) return NumberFault::NO_FRACTION_DIGITS;
    }
    if (peek() == 'e' || peek() == 'E') {
        advance();
        integer = false;
        if (peek() == '+' || peek() == '-') advance();
        if (!digits()) return NumberFault::NO_EXPONENT_DIGITS;
    }
    return at_digit() ? NumberFault::LEADING_ZERO : NumberFault::NONE;
}

}  // namespace dorvex
