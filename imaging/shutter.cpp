#include "imaging/shutter.h"

#include "platform/win32.h"

#include <cstring>
#include <new>

namespace {

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

shutterBase::shutterBase(uint32_t shapeCode) : m_shapeCode(shapeCode), m_fill{0, 0, 0, 0} {}

shutterBase::~shutterBase() = default;

bool shutterBase::IsInside(int32_t, int32_t) { return true; }

bool shutterBase::FlipShape(bool, int32_t, int32_t) { return false; }

bool shutterBase::RotateShape(bool, int32_t, int32_t) { return false; }

void FlipPoints(ShutterPoint* points, int32_t count, bool horizontal, int32_t w, int32_t h) {
    if (points == nullptr || count <= 0 || w == 0 || h == 0) return;
    for (int32_t i = 0; i < count; ++i) {
        if (horizontal) {
            points[i].x = w - 1 - points[i].x;
        } else {
            points[i].y = h - 1 - points[i].y;
        }
    }
}

void RotatePoints(ShutterPoint* points, int32_t count, int32_t angle, int32_t w, int32_t h) {
    if (points == nullptr || count <= 0 || w == 0 || h == 0) return;
    angle %= 360;
    if (angle < 0) angle += 360;
    for (int32_t i = 0; i < count; ++i) {
        const ShutterPoint p = points[i];
        switch (angle) {
            case 90: points[i] = ShutterPoint{p.y, w - 1 - p.x}; break;
            case 180: points[i] = ShutterPoint{w - 1 - p.x, h - 1 - p.y}; break;
            case 270: points[i] = ShutterPoint{h - 1 - p.y, p.x}; break;
            default: break;
        }
    }
}

shutterCircle::shutterCircle(int32_t centreX, int32_t centreY, int32_t radius)
    : shutterBase(kCircle), m_centre{centreX, centreY}, m_radius(radius) {}

// Squares are taken in 64 bits so that large circles do not overflow.
bool shutterCircle::IsInside(int32_t x, int32_t y) {
    if (m_radius < 1) return false;
    const int64_t dx = Abs64(int64_t(x) - m_centre.x);
    const int64_t dy = Abs64(int64_t(y) - m_centre.y);
    if (dx > m_radius || dy > m_radius) return false;
    return int64_t(m_radius) * m_radius - dy * dy - dx * dx >= 0;
}

bool shutterCircle::FlipShape(bool horizontal, int32_t width, int32_t height) {
    FlipPoints(&m_centre, 1, horizontal, width, height);
    return true;
}

bool shutterCircle::RotateShape(bool by270, int32_t width, int32_t height) {
    RotatePoints(&m_centre, 1, by270 ? 270 : 90, width, height);
    return true;
}

shutterBox::shutterBox(uint32_t shapeCode, int32_t left, int32_t top, int32_t right, int32_t bottom)
    : shutterBase(shapeCode), m_left(left), m_top(top), m_right(right), m_bottom(bottom) {}

void shutterBox::Normalise() {
    if (m_left > m_right) {
        const int32_t t = m_left;
        m_left = m_right;
        m_right = t;
    }
    if (m_top > m_bottom) {
        const int32_t t = m_top;
        m_top = m_bottom;
        m_bottom = t;
    }
}

bool shutterBox::FlipShape(bool horizontal, int32_t width, int32_t height) {
    ShutterPoint corners[2] = {{m_left, m_top}, {m_right, m_bottom}};
    FlipPoints(corners, 2, horizontal, width, height);
    m_left = corners[0].x;
    m_top = corners[0].y;
    m_right = corners[1].x;
    m_bottom = corners[1].y;
    Normalise();
    return true;
}

bool shutterBox::RotateShape(bool by270, int32_t width, int32_t height) {
    ShutterPoint corners[2] = {{m_left, m_top}, {m_right, m_bottom}};
    RotatePoints(corners, 2, by270 ? 270 : 90, width, height);
    m_left = corners[0].x;
    m_top = corners[0].y;
    m_right = corners[1].x;
    m_bottom = corners[1].y;
    Normalise();
    return true;
}

shutterEllipse::shutterEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : shutterBox(kEllipse, left, top, right, bottom) {}

// Products are taken in 64 bits: a²b² passes 2^31 for boxes of a few hundred pixels.
bool shutterEllipse::IsInside(int32_t x, int32_t y) {
    const int64_t a = (int64_t(m_right) - m_left + 1) / 2;
    const int64_t b = (int64_t(m_bottom) - m_top + 1) / 2;
    const int64_t dx = Abs64(int64_t(x) - m_left - a);
    const int64_t dy = Abs64(int64_t(y) - m_top - b);
    if (dx > a || dy > b) return false;
    return a * a * b * b - dx * dx * b * b - dy * dy * a * a >= 0;
}

shutterRect::shutterRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : shutterBox(kRect, left, top, right, bottom) {}

bool shutterRect::IsInside(int32_t x, int32_t y) {
    return m_left <= x && x <= m_right && m_top <= y && y <= m_bottom;
}

shutterPolygon::shutterPolygon(const ShutterPoint* vertices, int32_t count)
    : shutterBase(kPolygon), m_vertices(nullptr), m_count(0), m_region(nullptr) {
    SetVertices(vertices, count);
}

shutterPolygon::shutterPolygon(const shutterPolygon& other)
    : shutterBase(kPolygon), m_vertices(nullptr), m_count(0), m_region(nullptr) {
    SetVertices(other.m_vertices, other.m_count);
}

shutterPolygon& shutterPolygon::operator=(const shutterPolygon& other) {
    if (this != &other) SetVertices(other.m_vertices, other.m_count);
    return *this;
}

shutterPolygon::~shutterPolygon() {
    DiscardRegion();
    delete[] m_vertices;
}

void shutterPolygon::SetVertices(const ShutterPoint* vertices, int32_t count) {
    DiscardRegion();
    delete[] m_vertices;
    m_vertices = nullptr;
    m_count = 0;
    if (vertices == nullptr || count <= 0) return;
    m_vertices = new (std::nothrow) ShutterPoint[size_t(count)];
    if (m_vertices == nullptr) return;
    std::memcpy(m_vertices, vertices, size_t(count) * sizeof(ShutterPoint));
    m_count = count;
}

void shutterPolygon::DiscardRegion() {
    if (m_region != nullptr) DeleteObject(static_cast<HGDIOBJ>(m_region));
    m_region = nullptr;
}

bool shutterPolygon::IsInside(int32_t x, int32_t y) {
    if (m_region == nullptr && m_count > 0) {
        POINT* points = new (std::nothrow) POINT[size_t(m_count)];
        if (points == nullptr) return false;
        for (int32_t i = 0; i < m_count; ++i) {
            points[i].x = m_vertices[i].x;
            points[i].y = m_vertices[i].y;
        }
        m_region = CreatePolygonRgn(points, m_count, WINDING);
        delete[] points;
    }
    if (m_region == nullptr) return false;
    return PtInRegion(static_cast<HRGN>(m_region), x, y) != 0;
}

bool shutterPolygon::FlipShape(bool horizontal, int32_t width, int32_t height) {
    DiscardRegion();
    FlipPoints(m_vertices, m_count, horizontal, width, height);
    return true;
}

bool shutterPolygon::RotateShape(bool by270, int32_t width, int32_t height) {
    DiscardRegion();
    RotatePoints(m_vertices, m_count, by270 ? 270 : 90, width, height);
    return true;
}

void ShutterSlot::Delete() {
    delete shutter;
    shutter = nullptr;
}

namespace {

// Copies for each shape code; a source whose class does not match its code
// gives no copy.
shutterBase* CopyBase(const shutterBase& s) { return new (std::nothrow) shutterBase(s.ShapeCode()); }

shutterBase* CopyCircle(const shutterBase& s) {
    const shutterCircle* c = dynamic_cast<const shutterCircle*>(&s);
    return c == nullptr ? nullptr
                        : new (std::nothrow) shutterCircle(c->m_centre.x, c->m_centre.y, c->m_radius);
}

shutterBase* CopyEllipse(const shutterBase& s) {
    const shutterEllipse* e = dynamic_cast<const shutterEllipse*>(&s);
    return e == nullptr ? nullptr
                        : new (std::nothrow) shutterEllipse(e->m_left, e->m_top, e->m_right, e->m_bottom);
}

shutterBase* CopyRect(const shutterBase& s) {
    const shutterRect* r = dynamic_cast<const shutterRect*>(&s);
    return r == nullptr ? nullptr
                        : new (std::nothrow) shutterRect(r->m_left, r->m_top, r->m_right, r->m_bottom);
}

shutterBase* CopyPolygon(const shutterBase& s) {
    const shutterPolygon* p = dynamic_cast<const shutterPolygon*>(&s);
    return p == nullptr ? nullptr : new (std::nothrow) shutterPolygon(p->Vertices(), p->VertexCount());
}

shutterBase* (*const kShutterCopiers[])(const shutterBase&) = {
    CopyBase, CopyCircle, CopyEllipse, CopyRect, CopyPolygon,
};

}  // namespace

void CopyShutterSlot(ShutterSlot& target, const ShutterSlot& source) {
    target.shutter = nullptr;
    target.hidden = source.hidden;
    if (source.shutter == nullptr) return;
    const uint32_t code = source.shutter->ShapeCode();
    if (code >= sizeof kShutterCopiers / sizeof kShutterCopiers[0]) return;
    target.shutter = kShutterCopiers[code](*source.shutter);
}
