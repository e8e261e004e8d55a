#include "imaging/preview_size.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

PreviewView box(int w, int h) {
  PreviewView v;
  v.box_width = w;
  v.box_height = h;
  return v;
}

// The point of the picture (in its own pixels) that lies at (x, y) of the box.
std::pair<double, double> picture_point(int width, int height, const PreviewView& view, int x,
                                        int y) {
  const PreviewLayout l = layout_preview(width, height, view);
  return {double(x - l.left) / l.zoomed_width * width,
          double(y - l.top) / l.zoomed_height * height};
}

// A fitted picture lies whole inside the box, touching it on one axis,
// centred on the other; a small one is not enlarged.
TEST(PreviewFit, TheWholePictureFitsTheBoxKeepingItsProportions) {
  struct Case {
    int w, h, box_w, box_h;
    int zoomed_w, zoomed_h, left, top;
  };
  const Case cases[] = {
      {2560, 1664, 400, 250, 385, 250, 7, 0},     // the box is wider than the picture
      {400, 250, 400, 120, 192, 120, 104, 0},     // a box shorter than 300: no crop
      {1664, 2560, 1000, 500, 325, 500, 337, 0},  // portrait
      {4000, 1000, 500, 500, 500, 125, 0, 187},   // wide
      {200, 100, 400, 300, 200, 100, 100, 100},   // small: not enlarged
      {5000, 1, 400, 300, 400, 1, 0, 149},        // thin: a line one pixel thick
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h);
    const PreviewLayout l = layout_preview(c.w, c.h, box(c.box_w, c.box_h));
    EXPECT_TRUE(l.fitted);
    EXPECT_EQ(l.zoomed_width, c.zoomed_w);
    EXPECT_EQ(l.zoomed_height, c.zoomed_h);
    EXPECT_EQ(l.left, c.left);
    EXPECT_EQ(l.top, c.top);
    EXPECT_LE(l.left + l.zoomed_width, c.box_w);
    EXPECT_LE(l.top + l.zoomed_height, c.box_h);
    EXPECT_EQ(l.visible_width, l.zoomed_width);
    EXPECT_EQ(l.visible_height, l.zoomed_height);
  }
}

// Zooming in and out keeps the picture's point under the pointer in place,
// steps through the table, never passes PREVIEW_MAX_ZOOM, and zooming out to
// the fit or below fits the picture again.
TEST(PreviewZoom, ZoomsAroundThePointerWithinItsLimits) {
  const int w = 4000, h = 3000;
  const PreviewView fitted = box(800, 600);
  ASSERT_DOUBLE_EQ(layout_preview(w, h, fitted).zoom, 0.2);
  const auto [px, py] = picture_point(w, h, fitted, 600, 150);

  const PreviewView in = zoom_preview(w, h, fitted, 1, 600, 150);
  EXPECT_DOUBLE_EQ(in.zoom, 0.25);
  const auto [qx, qy] = picture_point(w, h, in, 600, 150);
  EXPECT_NEAR(qx, px, 4.0);  // within a pixel of the box, at a quarter
  EXPECT_NEAR(qy, py, 4.0);

  const PreviewView far_in = zoom_preview(w, h, in, 40, 600, 150);
  EXPECT_DOUBLE_EQ(far_in.zoom, PREVIEW_MAX_ZOOM);
  const auto [rx, ry] = picture_point(w, h, far_in, 600, 150);
  EXPECT_NEAR(rx, qx, 1.0);
  EXPECT_NEAR(ry, qy, 1.0);

  EXPECT_DOUBLE_EQ(zoom_preview(w, h, far_in, -1, 10, 10).zoom, 6.0);
  const PreviewView out = zoom_preview(w, h, in, -1, 600, 150);
  EXPECT_EQ(out.zoom, 0);  // fitted again
  EXPECT_EQ(zoom_preview(w, h, fitted, -3, 600, 150).zoom, 0);
}

// A double click goes from the fit to one picture pixel per device pixel
// at the pointer, and back.
TEST(PreviewZoom, TogglesBetweenTheFitAndOneToOne) {
  const int w = 2560, h = 1664;
  const PreviewView fitted = box(640, 416);
  const auto [px, py] = picture_point(w, h, fitted, 100, 300);
  const PreviewView actual = toggle_preview_fit(w, h, fitted, 100, 300);
  EXPECT_DOUBLE_EQ(actual.zoom, 1.0);
  const auto [qx, qy] = picture_point(w, h, actual, 100, 300);
  EXPECT_NEAR(qx, px, 4.0);
  EXPECT_NEAR(qy, py, 4.0);
  EXPECT_EQ(toggle_preview_fit(w, h, actual, 5, 5).zoom, 0);
  // A picture smaller than the box is shown at 1 already: nothing to toggle.
  EXPECT_EQ(toggle_preview_fit(200, 100, box(400, 300), 5, 5).zoom, 0);
}

// Dragging moves a zoomed picture with the pointer, but never past its
// edges, and a drag against an edge stores up nothing.
TEST(PreviewPan, MovesWithTheDragAndStopsAtTheEdges) {
  const int w = 2000, h = 1000;
  PreviewView v = box(500, 400);
  v.zoom = 1.0;
  PreviewLayout l = layout_preview(w, h, v);
  EXPECT_EQ(l.left, 250 - 1000);  // centred on the picture's middle
  EXPECT_EQ(l.top, 200 - 500);
  EXPECT_EQ(l.visible_x, 750);
  EXPECT_EQ(l.visible_width, 500);

  v = pan_preview(w, h, v, 120, -30);
  l = layout_preview(w, h, v);
  EXPECT_EQ(l.left, -750 + 120);
  EXPECT_EQ(l.top, -300 - 30);

  v = pan_preview(w, h, v, 5000, 5000);
  l = layout_preview(w, h, v);
  EXPECT_EQ(l.left, 0);
  EXPECT_EQ(l.top, 0);
  v = pan_preview(w, h, v, -10, -10);  // back from the corner at once
  l = layout_preview(w, h, v);
  EXPECT_EQ(l.left, -10);
  EXPECT_EQ(l.top, -10);

  // A fitted picture does not move.
  const PreviewView fitted = box(500, 400);
  const PreviewView moved = pan_preview(w, h, fitted, 50, 50);
  EXPECT_EQ(layout_preview(w, h, moved).left, layout_preview(w, h, fitted).left);
}

}  // namespace
}  // namespace velmora
