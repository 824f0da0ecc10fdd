// Message boxes and polygon regions of our Win32 layer.
#include "platform/win32.h"
#include "platform/host_api.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

struct HRGN__ {
    std::vector<POINT> vertices;
    int fillMode;
};

namespace {

std::atomic<uint32_t> g_message_boxes{0};

std::mutex g_region_lock;
// Live regions, so that DeleteObject can refuse handles it never gave out.
std::set<HRGN__*>& live_regions() {
    static std::set<HRGN__*> regions;
    return regions;
}

constexpr int64_t kCoordinateLimit = int64_t(1) << 27;

bool coordinate_fits(LONG value) { return value >= -kCoordinateLimit && value <= kCoordinateLimit; }

// Winding number (or crossing count) at the centre of pixel (x, y). Work is
// done at twice the scale so that the centre has integer coordinates; an
// edge counts when it crosses the centre's scanline strictly to the right of
// the centre, so an edge through the centre belongs to the pixel only when it
// is a left edge.
int crossings(const HRGN__& region, int x, int y, bool winding) {
    const int64_t cx = 2 * int64_t(x) + 1;
    const int64_t cy = 2 * int64_t(y) + 1;
    int total = 0;
    const size_t n = region.vertices.size();
    for (size_t i = 0; i < n; ++i) {
        const POINT& a = region.vertices[i];
        const POINT& b = region.vertices[(i + 1) % n];
        const int64_t ax = 2 * int64_t(a.x), ay = 2 * int64_t(a.y);
        const int64_t bx = 2 * int64_t(b.x), by = 2 * int64_t(b.y);
        // Scanlines fall between integer rows, so they never meet a vertex.
        const bool upward = ay < cy && by > cy;
        const bool downward = by < cy && ay > cy;
        if (!upward && !downward) continue;
        // Crossing x = ax + (cy - ay) * (bx - ax) / (by - ay); compare it with
        // cx without dividing, minding the sign of the denominator.
        const int64_t dy = by - ay;
        const int64_t lhs = (ax - cx) * dy + (cy - ay) * (bx - ax);
        const bool right_of_centre = dy > 0 ? lhs > 0 : lhs < 0;
        if (!right_of_centre) continue;
        total += winding ? (upward ? 1 : -1) : 1;
    }
    return total;
}

}  // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::string line = "MessageBox [";
    line += caption != nullptr ? caption : "";
    line += "] ";
    line += text != nullptr ? text : "";
    line += "\n";
    OutputDebugStringA(line.c_str());
    g_message_boxes.fetch_add(1);
    return IDOK;
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
    if (points == nullptr || count < 2) return nullptr;
    if (fillMode != ALTERNATE && fillMode != WINDING) return nullptr;
    for (int i = 0; i < count; ++i) {
        if (!coordinate_fits(points[i].x) || !coordinate_fits(points[i].y)) return nullptr;
    }
    HRGN__* region = new (std::nothrow) HRGN__;
    if (region == nullptr) return nullptr;
    region->vertices.assign(points, points + count);
    region->fillMode = fillMode;
    std::lock_guard<std::mutex> hold(g_region_lock);
    live_regions().insert(region);
    return region;
}

BOOL PtInRegion(HRGN region, int x, int y) {
    if (region == nullptr) return FALSE;
    {
        std::lock_guard<std::mutex> hold(g_region_lock);
        if (live_regions().count(region) == 0) return FALSE;
    }
    const int total = crossings(*region, x, y, region->fillMode == WINDING);
    return region->fillMode == WINDING ? total != 0 : (total & 1) != 0;
}

BOOL DeleteObject(HGDIOBJ object) {
    HRGN__* region = static_cast<HRGN__*>(object);
    {
        std::lock_guard<std::mutex> hold(g_region_lock);
        if (live_regions().erase(region) == 0) return FALSE;
    }
    delete region;
    return TRUE;
}

namespace trawlex_host {

uint32_t message_box_count() { return g_message_boxes.load(); }

}  // namespace trawlex_host
