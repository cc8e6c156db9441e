#pragma once
// The save-state content scope of the committed mod plan: empty while the
// states of the game without mods fit it, else a 64-digit identity that
// keeps its states apart. Main thread only.
#include <string>

namespace TarnwheelV4 {

// Empty without mods or without a package asking for isolated states; the
// plan's fingerprint when one does and the plan is verified; a digest of
// that and the live immediate selectors when selector fixes run. False
// with the reason when no scope can be given.
bool mod_runtime_savestate_scope(std::string* scope, std::string* error);

}  // namespace TarnwheelV4
