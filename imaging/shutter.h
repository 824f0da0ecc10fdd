// Display shutters: the opening of an image that stays visible, as a circle,
// ellipse, rectangle or polygon. Coordinates are pixel columns and rows in
// storage order.
#pragma once

#include <cstdint>

class shutterBase {
public:
    enum Shape : uint32_t { kNone = 0, kCircle = 1, kEllipse = 2, kRect = 3, kPolygon = 4 };

    explicit shutterBase(uint32_t shapeCode = kNone);
    virtual ~shutterBase();

    virtual bool IsInside(int32_t x, int32_t y);
    // Mirror inside a frame of width x height; horizontal mirrors columns.
    virtual bool FlipShape(bool horizontal, int32_t width, int32_t height);
    // Rotate by 270 degrees (true) or 90 degrees (false) inside the frame.
    virtual bool RotateShape(bool by270, int32_t width, int32_t height);

    uint32_t ShapeCode() const { return m_shapeCode; }
    // Byte 0 fills hidden 8-bit pixels; bytes 0..2 (blue, green, red) fill
    // hidden 24 and 32-bit pixels.
    uint8_t* Fill() { return m_fill; }
    const uint8_t* Fill() const { return m_fill; }

protected:
    uint32_t m_shapeCode;
    uint8_t m_fill[4];
};

struct ShutterPoint {
    int32_t x;
    int32_t y;
};

// Mirroring and rotation of point lists inside a frame of width w, height h.
void FlipPoints(ShutterPoint* points, int32_t count, bool horizontal, int32_t w, int32_t h);
void RotatePoints(ShutterPoint* points, int32_t count, int32_t angle, int32_t w, int32_t h);

class shutterCircle : public shutterBase {
public:
    shutterCircle(int32_t centreX, int32_t centreY, int32_t radius);
    bool IsInside(int32_t x, int32_t y) override;
    bool FlipShape(bool horizontal, int32_t width, int32_t height) override;
    bool RotateShape(bool by270, int32_t width, int32_t height) override;

    ShutterPoint m_centre;
    int32_t m_radius;
};

// Ellipse and rectangle share an inclusive bounding box.
class shutterBox : public shutterBase {
public:
    shutterBox(uint32_t shapeCode, int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool FlipShape(bool horizontal, int32_t width, int32_t height) override;
    bool RotateShape(bool by270, int32_t width, int32_t height) override;

    int32_t m_left;
    int32_t m_top;
    int32_t m_right;
    int32_t m_bottom;

private:
    void Normalise();
};

class shutterEllipse : public shutterBox {
public:
    shutterEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool IsInside(int32_t x, int32_t y) override;
};

class shutterRect : public shutterBox {
public:
    shutterRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool IsInside(int32_t x, int32_t y) override;
};

class shutterPolygon : public shutterBase {
public:
    // A vertex array that cannot be allocated leaves a polygon without vertices.
    shutterPolygon(const ShutterPoint* vertices, int32_t count);
    shutterPolygon(const shutterPolygon& other);
    shutterPolygon& operator=(const shutterPolygon& other);
    ~shutterPolygon() override;

    bool IsInside(int32_t x, int32_t y) override;
    bool FlipShape(bool horizontal, int32_t width, int32_t height) override;
    bool RotateShape(bool by270, int32_t width, int32_t height) override;

    const ShutterPoint* Vertices() const { return m_vertices; }
    int32_t VertexCount() const { return m_count; }

private:
    void SetVertices(const ShutterPoint* vertices, int32_t count);
    void DiscardRegion();

    ShutterPoint* m_vertices;
    int32_t m_count;
    // Cached polygon region (a GDI region handle), made at the first hit test.
    void* m_region;
};

// The shutter slot of an image.
struct ShutterSlot {
    uint8_t hidden = 0;  // 0: the shutter is applied when rendering
    shutterBase* shutter = nullptr;

    void Delete();
};

// Makes target a copy of source: the hidden flag and a fresh copy of the shape
// (without its fill). target's own shutter must already be deleted.
void CopyShutterSlot(ShutterSlot& target, const ShutterSlot& source);
