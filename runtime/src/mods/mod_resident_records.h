#pragma once
// The status of every prepared resident pack, one record per title and
// format in first-use order, for the status report.
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_resident.h"

namespace TarnwheelV4 {

struct ResidentRecord {
    std::string title, format, state, error, path;
    const PSXResidentPack* pack = nullptr;
    double ms = 0;
};
const std::vector<ResidentRecord>& mod_resident_records();

// Pack figures for reports; 0 for null.
uint32_t mod_resident_pack_blobs(const PSXResidentPack* pack);
uint64_t mod_resident_pack_bytes(const PSXResidentPack* pack);

}  // namespace TarnwheelV4
