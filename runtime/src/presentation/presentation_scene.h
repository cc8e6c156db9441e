#pragma once
// Presentation scenes: snapshots of posed, identified objects from which
// game-specific code builds display-rate in-between pictures. Two scenes
// used alternately (older and newer) are interpolated at a weight into
// camera-space samples, one per vertex of the newer scene; the draw lists
// turn those into projected triangles (psx_presentation.h).
//
// A scene's life: create (all storage at fixed capacities) -> begin
// (building, with epoch, tick and camera) -> resources and objects appended
// -> seal (readable, usable for sampling) -> begin again. A failed append
// or resource poisons the scene until the next begin. Every call reports
// failure as 0 or null and prints nothing; a scene belongs to one thread.
//
// Conventions: times and ticks are the caller's; a quaternion is stored w,
// x, y, z; matrices are row-major; positions are doubles.
#include <cstddef>
#include <cstdint>

extern "C" {

struct PsxPresentationPose {
    double position[3];
    double rotation[4];  // unit quaternion w, x, y, z
    double scale[3];     // non-zero; a reflection is a negative x scale
};

enum { PSX_PRESENTATION_CAMERA_VIEW_LINEAR = 1 };

struct PsxPresentationCamera {
    PsxPresentationPose pose;  // its scale must be exactly (1, 1, 1)
    double focal_x, focal_y, center_x, center_y, near_z;  // pixels; focal and near > 0
    double view_linear[9];  // an extra linear map in camera space (with the flag)
    uint32_t flags;         // PSX_PRESENTATION_CAMERA_VIEW_LINEAR
};

struct PsxPresentationVertex {
    double position[3];  // object space
    float uv[2];
    uint32_t rgba;  // red in the low byte, then green, blue, alpha
};

enum {
    PSX_PRESENTATION_CUT = 1,        // never interpolated
    PSX_PRESENTATION_NATIVE = 2,     // as in the newer scene; never the older side
    PSX_PRESENTATION_AFFINE_UV = 4,  // texture coordinates linear in screen space
};

struct PsxPresentationObject {
    uint64_t identity;  // non-zero, unique within a scene
    uint64_t lifetime, topology;  // interpolated only against equal tags
    PsxPresentationPose pose;
    const PsxPresentationVertex* vertices;
    uint32_t vertex_count;  // a positive multiple of 3: a triangle list
    uint32_t resource;      // a resource of the same scene, added before
    uint32_t flags;         // PSX_PRESENTATION_CUT | NATIVE | AFFINE_UV
};

// One sampled vertex of the newer scene.
struct PsxPresentationSample {
    uint64_t identity;
    uint32_t vertex_index;  // within its object
    uint32_t resource;
    double view[3];  // camera space after view_linear
    float uv[2];
    uint32_t rgba;
    uint32_t flags;    // the object's
    int interpolated;  // matched an object of the older scene
};

struct PsxPresentationScene;

// objects <= 1,048,576, vertices <= 16,777,216, resources <= 1,048,576,
// each and bytes non-zero; null when any allocation fails.
PsxPresentationScene* psx_presentation_scene_create(uint32_t objects, uint32_t vertices, uint32_t resources,
                                                    size_t bytes);
void psx_presentation_scene_destroy(PsxPresentationScene* scene);
// Empties the scene and starts building; 0 (and the scene failed) for an invalid camera.
int psx_presentation_scene_begin(PsxPresentationScene* scene, uint64_t epoch, uint64_t tick,
                                 const PsxPresentationCamera* camera);
// Copies size (> 0) bytes into the byte store; their index in *index.
int psx_presentation_scene_resource(PsxPresentationScene* scene, const void* bytes, size_t size, uint32_t* index);
// Validates and copies an object and its vertices.
int psx_presentation_scene_append(PsxPresentationScene* scene, const PsxPresentationObject* object);
int psx_presentation_scene_seal(PsxPresentationScene* scene);
// A sealed scene's resource; null and size 0 otherwise.
const void* psx_presentation_scene_resource_data(const PsxPresentationScene* scene, uint32_t index, size_t* size);
// A sealed scene's vertex count, else 0.
uint32_t psx_presentation_scene_vertices(const PsxPresentationScene* scene);
// Whether small camera intrinsics changes still interpolate (default off).
void psx_presentation_scene_set_zoom(int on);
int psx_presentation_scene_zoom(void);
// Interpolates from the older scene a (may be null; used only when sealed,
// of b's epoch and an older tick) to the newer b at alpha in 0..1: the
// sampled camera and one sample per vertex of b (capacity at least that).
int psx_presentation_scene_sample(const PsxPresentationScene* a, const PsxPresentationScene* b, double alpha,
                                  PsxPresentationCamera* camera, PsxPresentationSample* out, uint32_t capacity);
// A pose from a 3 x 3 matrix (columns scaled, rigid: unit columns, no
// reflection) and a translation.
int psx_presentation_pose_from_matrix(PsxPresentationPose* out, const double m[9], const double translation[3],
                                      int rigid);
// Forward: position + rotate(point * scale); inverse the reverse.
int psx_presentation_pose_point(const PsxPresentationPose* pose, const double point[3], int inverse,
                                double result[3]);
}
