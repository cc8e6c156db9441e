// Both backdrops redraw from scratch every frame into fixed local storage;
// only the tower layout is cached. Gradients recolour the vertices a fill
// just added instead of drawing more geometry.
#include "shell_backgrounds.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include <SDL.h>
#include <imgui_internal.h>

#include "host/host_sdl_lib.h"

namespace ps2_background {

// An integer hash mapped to 0..1, both ends included: xors and multiplies mix the seed, then the
// low 16 bits are divided by 65535. The same seed gives the same value, which keeps tower layout,
// tones and specks steady although the scene is redrawn every frame. Seed 0 gives exactly 0.
float noise(unsigned int seed)
{
    seed ^= seed >> 16;
    seed *= 0x7FEB352Du;
    seed ^= seed >> 15;
    seed *= 0x846CA68Bu;
    seed ^= seed >> 16;
    return (float)(seed & 0xFFFFu) / 65535.0f;
}

// Hashes each of the 120 cells of a 12 by 10 grid to a rank, sorts them and keeps the first 90, so
// the 30 empty cells look scattered yet fall in the same places on every run. The first call
// builds the table; later calls return the same array.
const Column* columns()
{
    static Column cols[90];
    static bool built = false;
    if (built) return cols;
    struct Cell {
        float rank;
        int index;
    } cells[120];
    for (int i = 0; i < 120; ++i) cells[i] = {noise(31u * (unsigned)i + 117u), i};
    // Equal ranks fall back to the cell index, so the order does not depend on how the sort treats
    // ties.
    std::sort(cells, cells + 120, [](const Cell& a, const Cell& b) {
        return a.rank < b.rank || (a.rank == b.rank && a.index < b.index);
    });
    for (int k = 0; k < 90; ++k) {
        const int a = cells[k].index;
        Column& c = cols[k];
        // Centres the grid on the origin: columns 0..11 give x from -12.375 to 12.375, rows 0..9
        // give z from -7.74 to 7.74. The pitch of 2.25 by 1.72 exceeds the 1.58 by 1.36 footprint,
        // so neighbours do not touch.
        c.x = ((float)(a % 12) - 5.5f) * 2.25f;
        c.z = ((float)(a / 12) - 4.5f) * 1.72f;
        c.width = 1.58f;
        c.length = 1.36f;
        // Distinct for every cell. cap_detail relies on that to recognise a column's own entry by
        // its seed.
        c.seed = 47u * (unsigned)a + 809u;
        // Heights run from 3.3 to 11.9.
        c.height = 3.3f + 8.6f * noise(c.seed);
    }
    built = true;
    return cols;
}

// Eases the camera from 31 down to 30 units over the first six seconds with a smoothstep, so it
// starts and stops without a jerk. At time 3, intro is 0.5, the eased value is 0.5 and the result
// is 30.5. Times outside 0..6 hold the nearer end value.
float camera_height(float time)
{
    float intro = time / 6.0f;
    intro = intro < 0 ? 0 : intro > 1 ? 1 : intro;
    return 31.0f - intro * intro * (3.0f - 2.0f * intro);
}

}  // namespace ps2_background

namespace {

using ps2_background::Column;
using ps2_background::noise;

struct Point {
    float x, y, z;
};

// One quad waiting to be depth sorted. With gradient set, points 0 and 1 must be the floor edge
// and 2 and 3 the top edge. column is the tower index on a cap and -1 on other faces.
struct Face {
    Point points[4];
    ImU32 color;
    float depth;
    int column;
    bool gradient;
};

// An orbit camera looking at the point (0, aim, 0). sine and cosine hold its turn about the
// vertical axis; vertical and horizontal are the parts of the unit vector from the target to the
// eye, so their squares must sum to 1.
struct Camera {
    ImVec2 origin, size;
    float sine, cosine, distance, vertical, horizontal, focal, aim;
    // Distance along the view axis, larger when farther. The aim point itself gives exactly
    // distance.
    float depth(const Point& p) const
    {
        return distance - horizontal * (sine * p.x + cosine * p.z) - vertical * (p.y - aim);
    }
    // Perspective projection into the rectangle, with the aim point at its centre. The vertical
    // term is subtracted because screen y grows downwards. Depth is held at 2 or more, so a point
    // at or behind the eye cannot divide by zero or flip over.
    ImVec2 project(const Point& p) const
    {
        const float d = depth(p);
        const float s = focal / (d > 2.0f ? d : 2.0f);
        return ImVec2(origin.x + size.x / 2 + (cosine * p.x - sine * p.z) * s,
                      origin.y + size.y / 2 - (horizontal * (p.y - aim) - vertical * (sine * p.x + cosine * p.z)) * s);
    }
};

// Room for the whole scene: 90 towers with at most two sides and a cap make 270 faces, and 4 pairs
// of cubes with 6 faces each make 48, 318 in all. Raise it when adding geometry, since add_face
// drops what does not fit.
constexpr int kMaxFaces = 320;

float clampf01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Clamps each colour channel to 0..255, since a larger value would spill into its neighbour when
// packed. alpha is not clamped, so callers must pass it in range.
ImU32 shade(float r, float g, float b, int alpha)
{
    auto c = [](float v) { return (unsigned)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return IM_COL32(c(r), c(g), c(b), alpha);
}

ImU32 rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

// Turns the point about x, then y, then z. The order matters: corners and normals of a cube must
// go through the same call with the same angles to stay matched.
Point rotate(const Point& p, float ax, float ay, float az)
{
    const float y1 = p.y * cosf(ax) - p.z * sinf(ax), z1 = p.y * sinf(ax) + p.z * cosf(ax);
    const float x2 = p.x * cosf(ay) + z1 * sinf(ay), z2 = -p.x * sinf(ay) + z1 * cosf(ay);
    const float x3 = x2 * cosf(az) - y1 * sinf(az), y3 = x2 * sinf(az) + y1 * cosf(az);
    return {x3, y3, z2};
}

// The cross product's sign gives the winding on screen. A face seen from behind projects reversed,
// so corners 1 and 3 are swapped to hand every quad over clockwise. Corner 0 stays first either
// way.
void quad(ImDrawList* draw, const ImVec2 p[4], ImU32 color)
{
    const float c = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    if (c >= 0)
        draw->AddQuadFilled(p[0], p[1], p[2], p[3], color);
    else
        draw->AddQuadFilled(p[0], p[3], p[2], p[1], color);
}

// Stores a face with the mean depth of its four corners as the sort key. Once the array is full,
// further faces are silently ignored.
void add_face(Face* faces, int* n, const Camera& cam, const Point (&pts)[4], ImU32 color, int column, bool gradient)
{
    if (*n >= kMaxFaces) return;
    Face& f = faces[(*n)++];
    // pts is a reference to an array, so sizeof covers all four points; as a plain pointer
    // parameter it would copy too little.
    memcpy(f.points, pts, sizeof pts);
    f.color = color;
    f.column = column;
    f.gradient = gradient;
    // The array is static and still holds last frame's depth, so the sum has to start from zero.
    f.depth = 0;
    for (const Point& p : pts) f.depth += cam.depth(p) / 4;
}

void fill_rect_at(ImDrawList* draw, const Camera& cam, float y, float x0, float z0, float x1, float z1, ImU32 color)
{
    const ImVec2 p[4] = {cam.project({x0, y, z0}), cam.project({x1, y, z0}), cam.project({x1, y, z1}),
                         cam.project({x0, y, z1})};
    quad(draw, p, color);
}

// Draws onto a tower's top: first 24 faint specks, then shadows of taller towers. It must follow
// the cap's own fill, which would otherwise cover it.
void cap_detail(ImDrawList* draw, const Camera& cam, const Column& c)
{
    const float y = c.height, left = c.x - c.width / 2, back = c.z - c.length / 2;
    for (int i = 0; i < 24; ++i) {
        const unsigned s = c.seed + 173u * (unsigned)i;
        // Offsets reach at most 0.92 of the cap and sizes at most 0.05, so a speck ends by 0.97
        // and stays inside the edge.
        const float sx = left + (0.04f + 0.88f * noise(s + 1)) * c.width;
        const float sz = back + (0.04f + 0.88f * noise(s + 2)) * c.length;
        const float w = c.width * (0.018f + 0.032f * noise(s + 3));
        const float d = c.length * (0.018f + 0.032f * noise(s + 4));
        fill_rect_at(draw, cam, y, sx, sz, sx + w, sz + d, (i & 1) ? rgba(235, 237, 244, 18) : rgba(9, 12, 20, 22));
    }
    const Column* all = ps2_background::columns();
    int shadows = 0;
    for (int k = 0; k < 90 && shadows < 4; ++k) {
        const Column& o = all[k];
        if (o.seed == c.seed || o.height <= c.height) continue;
        const float delta = o.height - c.height;
        // A shadow slides towards +x and -z in proportion to the height difference, away from the
        // light used for the cubes. A tower 4 units taller shifts its shadow by 1.24 in x and
        // -0.68 in z.
        const float cx = o.x + 0.31f * delta, cz = o.z - 0.17f * delta;
        // The shadow is cut to this cap's rectangle; an empty overlap is skipped below and does
        // not count towards the limit of four.
        const float x0 = std::max(cx - o.width / 2, left), x1 = std::min(cx + o.width / 2, left + c.width);
        const float z0 = std::max(cz - o.length / 2, back), z1 = std::min(cz + o.length / 2, back + c.length);
        if (x0 >= x1 || z0 >= z1) continue;
        fill_rect_at(draw, cam, y, x0, z0, x1, z1, rgba(8, 12, 25, 92));
        ++shadows;
    }
}

// Recolours the vertices added since `from` towards the floor colour by
// their position between the base and top edges.
void fade_vertices(ImDrawList* draw, int from, ImVec2 base, ImVec2 top, ImU32 color)
{
    const float r = (float)((color >> IM_COL32_R_SHIFT) & 255), g = (float)((color >> IM_COL32_G_SHIFT) & 255),
                b = (float)((color >> IM_COL32_B_SHIFT) & 255);
    const ImVec2 axis(top.x - base.x, top.y - base.y);
    const float len2 = axis.x * axis.x + axis.y * axis.y;
    for (int i = from; i < draw->VtxBuffer.Size; ++i) {
        ImDrawVert& v = draw->VtxBuffer[i];
        // When base and top fall on almost the same pixel there is no direction to fade along, and
        // t stays 1, which keeps the face's own colour.
        float t = 1.0f;
        if (len2 > 0.001f) t = clampf01(((v.pos.x - base.x) * axis.x + (v.pos.y - base.y) * axis.y) / len2);
        const float k = t * t * (3 - 2 * t);
        // Only the colour changes; each vertex keeps the alpha its fill gave it.
        const unsigned a = (v.col >> IM_COL32_A_SHIFT) & 255;
        // 22, 22, 24 repeats the backdrop fill in draw_ps2_startup_background, so tower feet melt
        // into the floor; change both together. Halfway up, k is 0.5 and a red of 70 becomes 46.
        v.col = IM_COL32((unsigned)(22 + (r - 22) * k), (unsigned)(22 + (g - 22) * k), (unsigned)(24 + (b - 24) * k), a);
    }
}

// n translucent discs of one colour around one centre, radii ascending:
// drawn as one disc and n - 1 rings, each holding the alpha its depth of
// overlapping discs compounds to, so every pixel is filled once (the same
// picture as n stacked discs at a fraction of the fill).
void stacked_discs(ImDrawList* draw, ImVec2 c, const float* radii, int n, int r, int g, int b, int alpha, int segments)
{
    const ImVec2 uv = draw->_Data->TexUvWhitePixel;
    for (int k = 0; k < n; ++k) {
        const int depth = n - k;
        // Ring k lies under n - k of the stacked discs. With alpha 5 and n = 8, the centre
        // compounds to 37 and the outermost ring keeps 5.
        const float a = 1.0f - powf(1.0f - (float)alpha / 255.0f, (float)depth);
        const ImU32 col = rgba(r, g, b, (int)(a * 255.0f + 0.5f));
        if (k == 0) {
            // The same segment count as the rings puts the disc's corners on the first ring's
            // inner corners, leaving no gap or overlap. Both callers switch off anti-aliased fill
            // for this, since a soft fringe would overlap the ring.
            draw->AddCircleFilled(c, radii[0], col, segments);
            continue;
        }
        const float inner = radii[k - 1], outer = radii[k];
        // The reservation must match what is written below: two vertices and two triangles per
        // segment.
        draw->PrimReserve(segments * 6, segments * 2);
        // Read after PrimReserve, which may start a new vertex offset and reset the index, and
        // before PrimWriteVtx, which advances it.
        const ImDrawIdx base = (ImDrawIdx)draw->_VtxCurrentIdx;
        for (int i = 0; i < segments; ++i) {
            const float t = 6.28318530718f * (float)i / (float)segments;
            const float cs = cosf(t), sn = sinf(t);
            draw->PrimWriteVtx(ImVec2(c.x + inner * cs, c.y + inner * sn), uv, col);
            draw->PrimWriteVtx(ImVec2(c.x + outer * cs, c.y + outer * sn), uv, col);
        }
        for (int i = 0; i < segments; ++i) {
            // The modulo joins the last segment back to the first pair of vertices, closing the
            // ring.
            const ImDrawIdx i0 = (ImDrawIdx)(base + 2 * i), i1 = (ImDrawIdx)(base + 2 * ((i + 1) % segments));
            draw->PrimWriteIdx(i0);
            draw->PrimWriteIdx((ImDrawIdx)(i0 + 1));
            draw->PrimWriteIdx((ImDrawIdx)(i1 + 1));
            draw->PrimWriteIdx(i0);
            draw->PrimWriteIdx((ImDrawIdx)(i1 + 1));
            draw->PrimWriteIdx(i1);
        }
    }
}

}  // namespace

void draw_ps2_startup_background(ImDrawList* draw, ImVec2 origin, ImVec2 size, float time)
{
    if (!draw || size.x <= 0 || size.y <= 0) return;
    // A NaN or infinite time would otherwise spread through the camera into every projected point.
    if (!isfinite(time)) time = 0;
    const float W = size.x, H = size.y;
    const float vert = ps2_background::camera_height(time);
    Camera cam;
    cam.origin = origin;
    cam.size = size;
    cam.distance = sqrtf(vert * vert + 1.65f * 1.65f);
    // The view sways slowly between -0.01 and 0.06 radians, about 140 seconds per cycle.
    const float angle = 0.025f + 0.035f * sinf(0.045f * time);
    cam.sine = sinf(angle);
    cam.cosine = cosf(angle);
    cam.vertical = vert / cam.distance;
    cam.horizontal = 1.65f / cam.distance;
    cam.focal = 0.92f * H;
    cam.aim = 2.6f;
    // The camera's position in world space, built from the same angle, 1.65 offset and 2.6 aim as
    // cam. It decides which faces point at the viewer, so it must change along with them.
    const Point eye = {1.65f * sinf(angle), vert + 2.6f, 1.65f * cosf(angle)};
    const ImVec2 mx(origin.x + W, origin.y + H);

    // Thousands of small fills a frame: without anti-aliased fringes they
    // cost a third of the vertices, and the faces meet edge to edge anyway.
    const ImDrawListFlags saved_flags = draw->Flags;
    draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    draw->PushClipRect(origin, mx, true);
    draw->AddRectFilled(origin, mx, rgba(22, 22, 24, 255));
    const ImVec2 glow = cam.project({0, 4, 0});
    float glow_radii[8];
    // Radii from 0.152 to 0.376 of the height, ascending as stacked_discs requires.
    for (int i = 1; i <= 8; ++i) glow_radii[i - 1] = H * (0.12f + 0.032f * (float)i);
    stacked_discs(draw, glow, glow_radii, 8, 29, 45, 102, 5, 32);

    static Face faces[kMaxFaces];
    int n = 0;
    const Column* cols = ps2_background::columns();
    for (int k = 0; k < 90; ++k) {
        const Column& c = cols[k];
        const float x0 = c.x - c.width / 2, x1 = c.x + c.width / 2, z0 = c.z - c.length / 2, z1 = c.z + c.length / 2;
        const float h = c.height;
        const float r = hypotf(c.x, c.z);
        // Full brightness up to 7 units from the centre, then darker with distance, down to about
        // 0.68 at the grid's corners.
        const float edge = 1 - 0.38f * clampf01((r - 7) / 9);
        const float tone = (0.66f + 0.39f * noise(c.seed + 5)) * edge;
        const float blue = std::max(0.0f, 1 - r / 14);
        const ImU32 cap = shade(174 * tone, 180 * tone, 195 * tone, 255);
        const ImU32 dim = shade(48 * tone, 53 * tone, 65 * tone + 14 * blue, 255);
        const ImU32 lit = shade(69 * tone, 74 * tone, 87 * tone + 15 * blue, 255);
        // Only sides turned towards the eye are added, at most one per axis. Sides facing -x or +z
        // take the lit colour, matching the light direction used for the cubes. Each list starts
        // with its two floor points, as the gradient needs.
        if (eye.x > x1) {
            const Point p[4] = {{x1, 0, z0}, {x1, 0, z1}, {x1, h, z1}, {x1, h, z0}};
            add_face(faces, &n, cam, p, dim, -1, true);
        } else if (eye.x < x0) {
            const Point p[4] = {{x0, 0, z1}, {x0, 0, z0}, {x0, h, z0}, {x0, h, z1}};
            add_face(faces, &n, cam, p, lit, -1, true);
        }
        if (eye.z > z1) {
            const Point p[4] = {{x1, 0, z1}, {x0, 0, z1}, {x0, h, z1}, {x1, h, z1}};
            add_face(faces, &n, cam, p, lit, -1, true);
        } else if (eye.z < z0) {
            const Point p[4] = {{x0, 0, z0}, {x1, 0, z0}, {x1, h, z0}, {x0, h, z0}};
            add_face(faces, &n, cam, p, dim, -1, true);
        }
        const Point top[4] = {{x0, h, z0}, {x1, h, z0}, {x1, h, z1}, {x0, h, z1}};
        add_face(faces, &n, cam, top, cap, k, false);
    }

    const Point anchors[4] = {{-8.5f, 11.0f, -4.7f}, {7.6f, 11.3f, -4.0f}, {-7.8f, 11.4f, 6.3f}, {-1.0f, 12.1f, -0.3f}};
    // Corner numbers are bit masks: bit 0 is +x, bit 1 is +y, bit 2 is +z, so corner 5 is (+, -,
    // +). Row f here must stay paired with row f of kNormals.
    static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    static const Point kNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (int k = 0; k < 4; ++k) {
        Point centre = anchors[k];
        centre.y += 0.25f * sinf(0.5f * time + 1.6f * (float)k);
        const float phase = 1.4f * (float)k;
        // Each anchor carries two nested cubes; the inner one turns the other way about x.
        for (int j = 0; j < 2; ++j) {
            const bool inner = j == 1;
            const float ax = phase + time * (inner ? -0.17f : 0.2f);
            const float ay = phase + time * (inner ? 0.21f : 0.29f);
            const float az = 0.3f * phase + 0.11f * time;
            const float half = inner ? 0.86f : 1.37f;
            Point corner[8];
            for (int c = 0; c < 8; ++c) {
                const Point local = {(c & 1) ? half : -half, (c & 2) ? half : -half, (c & 4) ? half : -half};
                const Point r = rotate(local, ax, ay, az);
                corner[c] = {r.x + centre.x, r.y + centre.y, r.z + centre.z};
            }
            for (int f = 0; f < 6; ++f) {
                const Point nrm = rotate(kNormals[f], ax, ay, az);
                // Positive when the face points towards the eye, measured from the cube's centre.
                // Faces pointing away are still drawn, at about half the alpha, so they show
                // through the glass.
                const float facing = nrm.x * (eye.x - centre.x) + nrm.y * (eye.y - centre.y) + nrm.z * (eye.z - centre.z);
                const float light = std::max(0.0f, -0.31f * nrm.x + 0.93f * nrm.y + 0.17f * nrm.z);
                const int alpha = inner ? (facing > 0 ? 104 : 56) : (facing > 0 ? 63 : 31);
                const Point p[4] = {corner[kFaces[f][0]], corner[kFaces[f][1]], corner[kFaces[f][2]],
                                    corner[kFaces[f][3]]};
                add_face(faces, &n, cam, p, shade(61 + 62 * light, 71 + 62 * light, 97 + 71 * light, alpha), -1, false);
            }
        }
    }

    static Face* order[kMaxFaces];
    for (int i = 0; i < n; ++i) order[i] = &faces[i];
    // The draw list has no depth test, so faces are painted farthest first. The translucent cubes
    // also need this order to blend over what lies behind them. Sorting pointers avoids moving
    // whole faces.
    std::sort(order, order + n, [](const Face* a, const Face* b) { return a->depth > b->depth; });
    for (int i = 0; i < n; ++i) {
        const Face& f = *order[i];
        ImVec2 p[4];
        for (int k = 0; k < 4; ++k) p[k] = cam.project(f.points[k]);
        // Taken before the fill, so that fade_vertices touches this face's vertices alone.
        const int from = draw->VtxBuffer.Size;
        quad(draw, p, f.color);
        if (f.gradient) {
            const ImVec2 base((p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2);
            const ImVec2 top((p[2].x + p[3].x) / 2, (p[2].y + p[3].y) / 2);
            fade_vertices(draw, from, base, top, f.color);
        }
        // Drawn right after its own cap, so nearer faces painted later still cover the details.
        if (f.column >= 0) cap_detail(draw, cam, cols[f.column]);
    }

    for (int i = 0; i < 7; ++i) {
        // Phases of 0.897 spread the seven lights almost evenly around the circle at time 0 (7 x
        // 0.897 is about 6.28). Their speeds differ slightly, so they drift apart. Painted after
        // the sorted faces, they are not hidden by towers.
        const float a = time * (0.4f + 0.033f * (float)i) + 0.897f * (float)i;
        const float r = 4 + 0.38f * (float)i;
        const ImVec2 at = cam.project({r * cosf(a), 10.3f + 1.5f * sinf(1.3f * a), r * sinf(a)});
        const bool warm = i == 1 || i == 5;
        draw->AddCircleFilled(at, 7, warm ? rgba(188, 80, 66, 10) : rgba(123, 157, 230, 12), 12);
        draw->AddCircleFilled(at, 3.2f, warm ? rgba(220, 108, 87, 35) : rgba(161, 190, 244, 45), 10);
        draw->AddCircleFilled(at, 1.3f, rgba(225, 228, 242, 130), 8);
    }

    const ImU32 dark = rgba(0, 0, 0, 155), clear = rgba(0, 0, 0, 0);
    const float vx = 0.18f * W, vy = 0.16f * H;
    // Four edge gradients form a vignette. Colours go clockwise from the upper left corner; the
    // strips overlap in the corners, which therefore come out darkest.
    draw->AddRectFilledMultiColor(origin, ImVec2(origin.x + vx, mx.y), dark, clear, clear, dark);
    draw->AddRectFilledMultiColor(ImVec2(mx.x - vx, origin.y), mx, clear, dark, dark, clear);
    draw->AddRectFilledMultiColor(origin, ImVec2(mx.x, origin.y + vy), dark, dark, clear, clear);
    draw->AddRectFilledMultiColor(ImVec2(origin.x, mx.y - vy), mx, clear, clear, dark, dark);
    draw->PopClipRect();
    // The draw list belongs to the caller, so its flags and clip rectangle are put back as they
    // were.
    draw->Flags = saved_flags;
}

namespace gamecube_background {

// Writes a square with cut corners, slightly sheared, clockwise from the left end of the top edge.
// inset shrinks it about the centre: radius 100 and inset 0.025 give 97.5. Callers rely on the
// order: 0 to 1 is the top edge, 4 to 5 the bottom, 7 to 0 the upper left cut.
void face(ImVec2 centre, float radius, float inset, ImVec2 out[8])
{
    static const float kUnit[8][2] = {{-0.89f, -1}, {0.89f, -1}, {1, -0.89f}, {1, 0.89f},
                                      {0.89f, 1},   {-0.89f, 1}, {-1, 0.89f}, {-1, -0.89f}};
    const float e = radius * (1 - inset);
    for (int i = 0; i < 8; ++i) {
        const float u = kUnit[i][0], v = kUnit[i][1];
        out[i] = ImVec2(centre.x + e * (0.93f * u - 0.1f * v), centre.y + e * (0.085f * u + v));
    }
}

// Fills the outline flat, then recolours the new vertices from light at corner 0 to dark at the
// opposite corner 4. The alpha comes from light alone; the one in dark is ignored.
void glass(ImDrawList* draw, const ImVec2 outline[8], ImU32 light, ImU32 dark)
{
    const int from = draw->VtxBuffer.Size;
    draw->AddConvexPolyFilled(outline, 8, light);
    const ImVec2 axis(outline[4].x - outline[0].x, outline[4].y - outline[0].y);
    const float len2 = axis.x * axis.x + axis.y * axis.y;
    // With no diagonal to measure along, the flat light fill stays.
    if (len2 <= 0) return;
    auto ch = [](ImU32 c, int shift) { return (float)((c >> shift) & 255); };
    for (int i = from; i < draw->VtxBuffer.Size; ++i) {
        ImDrawVert& v = draw->VtxBuffer[i];
        const float t = clampf01(((v.pos.x - outline[0].x) * axis.x + (v.pos.y - outline[0].y) * axis.y) / len2);
        // Keeping each vertex's alpha preserves the transparent outer vertices of an anti-aliased
        // fill, and so its soft edge.
        const unsigned a = (v.col >> IM_COL32_A_SHIFT) & 255;
        v.col = IM_COL32((unsigned)(ch(light, IM_COL32_R_SHIFT) + (ch(dark, IM_COL32_R_SHIFT) - ch(light, IM_COL32_R_SHIFT)) * t),
                         (unsigned)(ch(light, IM_COL32_G_SHIFT) + (ch(dark, IM_COL32_G_SHIFT) - ch(light, IM_COL32_G_SHIFT)) * t),
                         (unsigned)(ch(light, IM_COL32_B_SHIFT) + (ch(dark, IM_COL32_B_SHIFT) - ch(light, IM_COL32_B_SHIFT)) * t),
                         a);
    }
}

void edge(ImDrawList* draw, const ImVec2 outline[8], ImU32 color, float thickness)
{
    draw->AddPolyline(outline, 8, color, ImDrawFlags_Closed, thickness);
}

}  // namespace gamecube_background

void draw_gamecube_background(ImDrawList* draw, ImVec2 origin, ImVec2 size, double time)
{
    if (!draw || size.x <= 0 || size.y <= 0) return;
    if (!isfinite(time)) time = 0;
    namespace gc = gamecube_background;
    const float W = size.x, H = size.y;
    const ImVec2 mx(origin.x + W, origin.y + H);
    draw->AddRectFilledMultiColor(origin, mx, rgba(13, 10, 29, 255), rgba(28, 18, 56, 255), rgba(17, 12, 37, 255),
                                  rgba(9, 7, 20, 255));
    // Fits the tile to the height, or to the width in narrow windows. 1920 x 1080 gives min(453.6,
    // 537.6) = 453.6; 600 x 1000 gives min(420, 322) = 322.
    const float radius = std::min(0.42f * H, 0.7f * std::max(0.4f * W, 0.46f * H));
    const ImVec2 anchor(origin.x + W / 2, origin.y + H / 2);
    float rings[16];
    for (int ring = 1; ring <= 16; ++ring) rings[ring - 1] = radius * (0.3f + 0.064f * (float)ring);
    const ImDrawListFlags saved_flags = draw->Flags;
    draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    stacked_discs(draw, anchor, rings, 16, 84, 64, 166, 4, 64);
    draw->Flags = saved_flags;
    // Only the tile bobs, by 1.7 percent of the height; the glow stays at anchor. The sine is
    // taken in double, so a long running time does not make the motion coarse.
    const ImVec2 centre(anchor.x, anchor.y + 0.017f * H * (float)sin(0.9 * time));
    ImVec2 o[8];
    gc::face(ImVec2(centre.x + 0.053f * radius, centre.y - 0.069f * radius), radius, 0, o);
    gc::glass(draw, o, rgba(56, 94, 112, 122), rgba(33, 28, 81, 122));
    gc::edge(draw, o, rgba(114, 141, 176, 154), 1.5f);
    struct Tile {
        float inset;
        ImU32 light, dark;
    };
    // Painted in this order, each pane smaller than the one before and blended over it.
    const Tile tiles[4] = {{0, rgba(89, 126, 126, 190), rgba(36, 27, 100, 190)},
                           {0.025f, rgba(139, 167, 172, 149), rgba(66, 56, 147, 149)},
                           {0.064f, rgba(34, 53, 76, 220), rgba(23, 17, 61, 220)},
                           {0.095f, rgba(77, 113, 110, 185), rgba(33, 23, 82, 185)}};
    ImVec2 hl[8];
    for (const Tile& t : tiles) {
        gc::face(centre, radius, t.inset, o);
        gc::glass(draw, o, t.light, t.dark);
        // Exact float comparison works here because the insets are the same literals as in the
        // table; changing one there means changing its test too.
        if (t.inset == 0) gc::edge(draw, o, rgba(181, 181, 228, 145), 1.35f);
        if (t.inset == 0.095f) gc::edge(draw, o, rgba(149, 161, 201, 92), 1.3f);
        // The highlight lines after the loop read hl, and only the 0.025 pane fills it, so that
        // entry must stay in the table.
        if (t.inset == 0.025f) memcpy(hl, o, sizeof hl);
    }
    draw->AddLine(hl[0], hl[1], rgba(210, 236, 226, 162), 2);
    draw->AddLine(hl[7], hl[0], rgba(194, 221, 219, 140), 1.7f);
    draw->AddLine(hl[4], hl[5], rgba(133, 114, 224, 147), 2);
}

// Compares by prefix and case, so a longer name that begins with a listed one also matches. Null
// and unlisted names, such as "wayland", give false.
bool sdl_driver_has_global_mouse(const char* driver)
{
    if (!driver) return false;
    static const char* const kDrivers[] = {"windows", "cocoa", "x11", "DIVE", "VMAN"};
    for (const char* d : kDrivers)
        if (strncmp(driver, d, strlen(d)) == 0) return true;
    return false;
}

// SDL reports a null driver until its video part is initialised, so asking earlier gives false.
bool sdl_has_global_mouse() { return sdl_driver_has_global_mouse(SDL_GetCurrentVideoDriver()); }
