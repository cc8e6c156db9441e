#pragma once
// The canonical text of a resolved plan, whose SHA-256 is the plan's
// fingerprint. Host-only features, their resources and host-only plug-ins
// stay out, so host and guests of one netplay game agree.
#include <map>
#include <string>
#include <vector>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

std::string hex_bytes(const std::vector<uint8_t>& bytes);
std::string canonical_resolution(const std::vector<const ModPackage*>& ordered,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& source_disc_sha256);

}  // namespace TarnwheelV4
