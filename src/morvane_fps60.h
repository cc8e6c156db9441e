#pragma once
// The 60 fps presentation: each main ordering-table submit is walked
// twice (collect, match, build) into a triangle list of the new game frame
// moved back by half its motion; the list is published to the presenting
// thread, whose provider and prepare callback show it on repeated display
// refreshes. Publication swaps between three fixed slots so that the
// presenting thread renders without holding the lock and the guest thread
// never writes the slot being rendered.
#include <cstdint>

#include "psx_presentation.h"

struct GpuDisplayInfo;
struct GpuDrawingEnvironment;

// The presentation and GPU services the pass uses; null members (or a
// null table) mean the renderer's own.
struct QzGpuOps {
    uint64_t (*snapshot)(void);
    int (*render)(const PsxPresentationTriangle* tri, uint32_t count, const PsxPresentationMaterial* mat,
                  uint32_t materials);
    void (*release)(uint64_t id);
    uint64_t (*output_version)(void);
    void (*sync)(const char* reason);
    void (*display)(GpuDisplayInfo* out);
    void (*environment)(GpuDrawingEnvironment* out);
};
void qz_fps60_set_ops(const QzGpuOps* ops);

// Presenting thread.
int qz_provider(void* user, int x, int y, int w, int h, int repeated, int crop[4]);
uint64_t qz_prepare(void* user, double alpha);

// Guest thread. qz_publish returns the snapshot id of the slot it reused
// (no longer referenced, 0 = none) for the caller to release; qz_unpublish
// waits for a running prepare to leave, releases the older slots' ids and
// returns the newest one's.
uint64_t qz_publish(uint64_t texture);
uint64_t qz_unpublish(void);
// Step one of every submit: a waiting published frame is superseded.
void qz_frame_begin(void);

// Publication counters as the presenting thread sees them.
uint32_t qz_pub_id(void);
uint32_t qz_shown_id(void);
int qz_ready(void);
