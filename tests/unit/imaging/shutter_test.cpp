#include "imaging/shutter.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <memory>

struct HitCase {
    int32_t x, y;
    bool inside;
};

TEST(Shutter, HitTests) {
    struct ShapeCases {
        const char* what;
        std::unique_ptr<shutterBase> shape;
        std::vector<HitCase> hits;
    };
    const ShutterPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    ShapeCases cases[] = {
        {"base", std::make_unique<shutterBase>(), {{-100, 7, true}}},
        {"circle (5,5) r3", std::make_unique<shutterCircle>(5, 5, 3),
         {{5, 8, true}, {8, 5, true}, {8, 8, false}, {7, 7, true}, {5, 9, false}, {2, 5, true}}},
        {"circle r0", std::make_unique<shutterCircle>(5, 5, 0), {{5, 5, false}}},
        {"ellipse (0,0)-(9,5)", std::make_unique<shutterEllipse>(0, 0, 9, 5),
         {{5, 3, true}, {0, 0, false}, {0, 3, true}, {10, 3, true}, {11, 3, false}}},
        {"large ellipse", std::make_unique<shutterEllipse>(0, 0, 3999, 3999),
         {{2000, 2000, true}, {0, 2000, true}, {100, 100, false}}},
        {"rect (2,2)-(4,3)", std::make_unique<shutterRect>(2, 2, 4, 3),
         {{2, 2, true}, {4, 3, true}, {5, 3, false}, {3, 1, false}}},
        // Region edges: left and top inside, right and bottom outside.
        {"polygon square", std::make_unique<shutterPolygon>(square, 4),
         {{5, 5, true}, {15, 5, false}, {0, 0, true}, {0, 9, true}, {9, 9, true}, {10, 5, false},
          {5, 10, false}, {-1, 5, false}}},
        {"polygon none", std::make_unique<shutterPolygon>(nullptr, 0), {{0, 0, false}}},
    };
    for (ShapeCases& c : cases) {
        for (const HitCase& h : c.hits) {
            EXPECT_EQ(c.shape->IsInside(h.x, h.y), h.inside) << c.what << " at " << h.x << "," << h.y;
        }
    }
}

TEST(Shutter, PolygonFlipMovesVerticesAndRebuildsItsRegion) {
    const ShutterPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    shutterPolygon polygon(square, 4);
    EXPECT_FALSE(polygon.IsInside(15, 5));  // builds the region
    EXPECT_TRUE(polygon.FlipShape(true, 20, 20));
    const ShutterPoint expected[] = {{19, 0}, {9, 0}, {9, 10}, {19, 10}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(polygon.Vertices()[i].x, expected[i].x);
        EXPECT_EQ(polygon.Vertices()[i].y, expected[i].y);
    }
    EXPECT_TRUE(polygon.IsInside(15, 5));
    EXPECT_FALSE(polygon.IsInside(5, 5));
    EXPECT_TRUE(polygon.RotateShape(false, 20, 20));
    // (19,0),(9,0),(9,10),(19,10) -> (0,0),(0,10),(10,10),(10,0)
    EXPECT_TRUE(polygon.IsInside(5, 5));
}

TEST(Shutter, FlipsAndRotations) {
    shutterCircle circle(10, 20, 4);
    EXPECT_TRUE(circle.RotateShape(false, 100, 50));
    EXPECT_EQ(circle.m_centre.x, 20);
    EXPECT_EQ(circle.m_centre.y, 89);
    EXPECT_TRUE(circle.RotateShape(true, 100, 50));
    EXPECT_EQ(circle.m_centre.x, 50 - 1 - 89);
    EXPECT_EQ(circle.m_centre.y, 20);

    shutterCircle unchanged(3, 4, 1);
    EXPECT_TRUE(unchanged.FlipShape(true, 0, 20));
    EXPECT_EQ(unchanged.m_centre.x, 3);
    EXPECT_TRUE(unchanged.FlipShape(false, 10, 20));
    EXPECT_EQ(unchanged.m_centre.y, 15);

    shutterRect rect(1, 1, 3, 2);
    EXPECT_TRUE(rect.RotateShape(true, 10, 8));
    EXPECT_EQ(rect.m_left, 5);
    EXPECT_EQ(rect.m_top, 1);
    EXPECT_EQ(rect.m_right, 6);
    EXPECT_EQ(rect.m_bottom, 3);

    shutterEllipse ellipse(0, 0, 3, 1);
    EXPECT_TRUE(ellipse.FlipShape(true, 10, 10));
    EXPECT_EQ(ellipse.m_left, 6);
    EXPECT_EQ(ellipse.m_right, 9);

    shutterBase base;
    EXPECT_FALSE(base.FlipShape(true, 10, 10));
    EXPECT_FALSE(base.RotateShape(true, 10, 10));
}

TEST(Shutter, PointRotationBy180AndOtherAngles) {
    ShutterPoint p[1] = {{2, 3}};
    RotatePoints(p, 1, 540, 10, 8);
    EXPECT_EQ(p[0].x, 7);
    EXPECT_EQ(p[0].y, 4);
    RotatePoints(p, 1, 45, 10, 8);
    EXPECT_EQ(p[0].x, 7);
}

TEST(ShutterSlot, CopyMakesAFreshShapeWithoutItsFill) {
    ShutterSlot source;
    source.hidden = 1;
    source.shutter = new shutterCircle(5, 6, 7);
    source.shutter->Fill()[0] = 50;
    source.shutter->Fill()[1] = 60;
    source.shutter->Fill()[2] = 70;
    ShutterSlot target;
    CopyShutterSlot(target, source);
    EXPECT_EQ(target.hidden, 1);
    ASSERT_NE(target.shutter, nullptr);
    ASSERT_NE(target.shutter, source.shutter);
    const shutterCircle* copy = dynamic_cast<const shutterCircle*>(target.shutter);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_centre.x, 5);
    EXPECT_EQ(copy->m_centre.y, 6);
    EXPECT_EQ(copy->m_radius, 7);
    EXPECT_EQ(copy->Fill()[0], 0);
    EXPECT_EQ(copy->Fill()[2], 0);
    target.Delete();
    source.Delete();
}

TEST(ShutterSlot, PolygonCopyOwnsItsVertices) {
    const ShutterPoint triangle[] = {{0, 0}, {8, 0}, {0, 8}};
    ShutterSlot source;
    source.shutter = new shutterPolygon(triangle, 3);
    ShutterSlot target;
    CopyShutterSlot(target, source);
    source.Delete();
    ASSERT_NE(target.shutter, nullptr);
    EXPECT_EQ(target.shutter->ShapeCode(), uint32_t(shutterBase::kPolygon));
    EXPECT_TRUE(target.shutter->IsInside(1, 1));
    EXPECT_FALSE(target.shutter->IsInside(6, 6));
    target.Delete();
}

TEST(ShutterSlot, MismatchedOrUnknownShapesAreNotCopied) {
    ShutterSlot source;
    source.shutter = new shutterBase(shutterBase::kCircle);  // claims to be a circle
    ShutterSlot target;
    CopyShutterSlot(target, source);
    EXPECT_EQ(target.shutter, nullptr);
    source.Delete();
    source.shutter = new shutterBase(5);
    CopyShutterSlot(target, source);
    EXPECT_EQ(target.shutter, nullptr);
    source.Delete();
    CopyShutterSlot(target, source);  // empty slot
    EXPECT_EQ(target.shutter, nullptr);
}

// The Win32 layer's regions, as the polygon shutter sees them.
TEST(GdiRegion, FillModesAndEdges) {
    // A pentagram: its centre has winding number 2, so only WINDING fills it.
    const POINT star[] = {{50, 0}, {79, 90}, {2, 35}, {97, 35}, {21, 90}};
    HRGN winding = CreatePolygonRgn(star, 5, WINDING);
    HRGN alternate = CreatePolygonRgn(star, 5, ALTERNATE);
    ASSERT_NE(winding, nullptr);
    ASSERT_NE(alternate, nullptr);
    EXPECT_TRUE(PtInRegion(winding, 50, 50));
    EXPECT_FALSE(PtInRegion(alternate, 50, 50));
    EXPECT_TRUE(PtInRegion(winding, 50, 10));  // a point of the star
    EXPECT_TRUE(PtInRegion(alternate, 50, 10));
    EXPECT_FALSE(PtInRegion(winding, 5, 80));
    EXPECT_TRUE(DeleteObject(winding));
    EXPECT_TRUE(DeleteObject(alternate));
    EXPECT_FALSE(DeleteObject(winding));  // no longer a live handle

    // Clockwise and counter-clockwise give the same pixels.
    const POINT clockwise[] = {{2, 1}, {6, 1}, {6, 4}, {2, 4}};
    const POINT counter[] = {{2, 1}, {2, 4}, {6, 4}, {6, 1}};
    HRGN a = CreatePolygonRgn(clockwise, 4, WINDING);
    HRGN b = CreatePolygonRgn(counter, 4, WINDING);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool expected = x >= 2 && x < 6 && y >= 1 && y < 4;
            EXPECT_EQ(PtInRegion(a, x, y) != 0, expected) << x << "," << y;
            EXPECT_EQ(PtInRegion(b, x, y) != 0, expected) << x << "," << y;
        }
    }
    DeleteObject(a);
    DeleteObject(b);

    const POINT one[] = {{1, 1}};
    EXPECT_EQ(CreatePolygonRgn(one, 1, WINDING), nullptr);
    const POINT distant[] = {{0, 0}, {1 << 28, 0}, {0, 5}};
    EXPECT_EQ(CreatePolygonRgn(distant, 3, WINDING), nullptr);
    EXPECT_EQ(CreatePolygonRgn(clockwise, 4, 3), nullptr);
}
