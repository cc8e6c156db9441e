#pragma once
// One declared patch to at most one guarded write: literal bytes, a whole
// option value encoded at an offset of the guard, or sparse fields that
// keep only the bytes that differ from the guard.
#include <string>
#include <vector>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

bool encode_unsigned_value(ModValueEncoding encoding, int64_t value, std::vector<uint8_t>& out);
// Appends zero or one write to writes and zero or one error to errors.
void mod_patch_to_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                        std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors);

}  // namespace TarnwheelV4
