#pragma once
// Whether the resolver's conflict texts may carry ANSI colours, from the environment alone.
namespace quarry::core::compatibility {

// False inside an editor's shell (INSIDE_EMACS set); else as QUARRY_PROGRESS says when it holds
// one of enable/true/1 or disable/false/0 (any letter case); else true unless QUARRY_NO_TERM
// is set. Read afresh at every call.
bool coloredOutput();

}  // namespace quarry::core::compatibility
