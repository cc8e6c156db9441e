#pragma once
// The replay's code set: which overlay libraries a run had (the observer
// hears every library a rescan indexes and every one a commit loads), and
// admission, which restricts a played-back run to the recorded ones.
#include <cstdint>

extern "C" {
// ev: 'I' a rescan indexed the unit, 'R' a rescan ended (unit null), 'L' a
// publication commit loaded the unit.
typedef void (*OverlayCodeObserver)(char ev, const char* unit);
void overlay_loader_set_code_observer(OverlayCodeObserver fn);
// Admission on (any earlier admission ended): only admitted units load.
void overlay_loader_admit_begin(void);
// unit is a unit line recorded on any platform; 1 admitted (or already),
// 0 when it does not fit or memory ran out.
int overlay_loader_admit(const char* unit);
void overlay_loader_admit_end(void);
int overlay_loader_admitting(void);
// A rescan the replay asked for: runs while admission holds ordinary ones.
int overlay_loader_admit_rescan(void);
// 1 when the unit is loaded or its file is in the cache.
int overlay_loader_unit_present(const char* unit);
// 1 loaded (now or before), 0 not present, -1 failed or loading not allowed.
int overlay_loader_load_unit(const char* unit);
// One "unit\n" line per indexed library, then per loaded library the index
// lacks; owned by the caller (free). Null when the loader is inactive.
char* overlay_loader_code_set_lines(uint32_t* count);
}
