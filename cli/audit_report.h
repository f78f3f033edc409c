// The output of dorvex-audit, built whole once the audit is over.
//
// Text, for people: the errors ("EXC PATH: message", "EIX INDEXPATH"), then
// the findings sorted by path ("mis PATH", "mov OLD -> NEW",
// "amb OLD -> N candidates" followed by one "cnd NEW" line per candidate),
// then two summary lines:
//   Directories: D, indexed files: E, new files: N, hashed: H
//   Missing: M, moved: V, ambiguous: A, errors: X
// On a terminal names and messages are shown through visible_name.
//
// JSON, for machines: one object per line in the same order, the summary
// last ("code":"sum"); paths and messages are written the way the index
// writes names, so bytes that are not UTF-8 come back exactly.
#pragma once

#include <string>

#include "core/audit.h"

namespace dorvex {

std::string audit_text(const AuditResult& result, bool escape_names);
std::string audit_json(const AuditResult& result);

}  // namespace dorvex
