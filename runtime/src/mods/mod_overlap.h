#pragma once
// Byte-level agreement between the writes, overlays and plug-ins a plan
// collects, and the merge that keeps one list in which no two entries
// disagree about any byte. A mismatch address is written only on true.
#include <cstdint>
#include <functional>
#include <string>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

using ModSpanVisitor = std::function<void(uint64_t address, const uint8_t* guard, const uint8_t* bytes, size_t size)>;

void for_each_owned_span(const ModResolution::Write& write, const ModSpanVisitor& visitor);
bool identical_write(const ModResolution::Write& a, const ModResolution::Write& b);
bool write_guard_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& mismatch);
bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b);
bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& mismatch);
bool write_overlaps_range(const ModResolution::Write& write, ModPatchTarget target, uint64_t location, uint64_t size);
bool write_overlay_mismatch(const ModResolution::Write& write, const ModResolution::Overlay& overlay,
                            uint64_t& mismatch);
bool ranges_overlap(ModPatchTarget a_target, uint64_t a_location, uint64_t a_size, ModPatchTarget b_target,
                    uint64_t b_location, uint64_t b_size);
bool overlay_overlap_mismatch(const ModResolution::Overlay& a, const ModResolution::Overlay& b, uint64_t& mismatch);
const char* mod_patch_target_name(ModPatchTarget target);
std::string overlap_resource(ModPatchTarget target, uint64_t a_location, uint64_t a_size, uint64_t b_location,
                             uint64_t b_size);
std::string byte_resource(ModPatchTarget target, uint64_t location);
bool valid_write(const ModResolution::Write& write);
// Merges plug-ins, then writes, then overlays of plan in place; each
// collision adds a diagnostic and its message to the plan's errors.
void merge_plan_contributions(ModResolution& plan);

}  // namespace TarnwheelV4
