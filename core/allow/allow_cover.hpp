#pragma once
// Whether a remembered rule waives the question of a call.
//
// A command rule covers a command equal to it, or one that continues it after a space
// when the rest holds no shell operator (; & | ` $( ) < > or a line break). Bytes are
// compared as they are: here `NPM TEST` is another program than `npm test`.
//
// A path rule covers a path that lies in its folder. Both are taken against the work
// directory (relative ones are joined to it) and compared twice, component by component
// and case-sensitively: once after lexical normalisation, and once after following every
// symbolic link on the way of each (a part that does not exist yet is appended as it
// stands; a dangling link counts as its target). Only when both say so is the path
// covered, so a link inside an allowed folder that leads elsewhere is not.
//
// Reads the file system (links only); any thread.

#include <optional>
#include <string>

#include "allow/allow_rule.hpp"

namespace tavrin::allow {

// False for another tool or scope, and for a path whose links cannot be followed (a loop).
bool allow_rule_covers(const AllowRule& rule, const AllowRule& candidate, const std::optional<std::string>& work_dir);

} // namespace tavrin::allow
