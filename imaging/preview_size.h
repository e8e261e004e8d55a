// Where a preview shows its picture: fitted into its box, or zoomed and
// moved by the user. Plain arithmetic in device pixels (the screen's own
// pixels, two to a point on a doubled display), without a window, so that
// the panel that draws and the worker that decodes agree on every pixel.
//
// A zoom is the number of device pixels that one pixel of the picture
// takes: 1 is "100 %". The view keeps the point of the picture that lies at
// the box's centre, as fractions of the picture's width and height, so that
// a box that changes size keeps what the user looked at in the middle.
#pragma once

#include <array>

namespace velmora {

// Above this the picture shows its pixels as blocks; more is pointless.
inline constexpr double PREVIEW_MAX_ZOOM = 8.0;

// The zooms that zooming in and out steps through, smallest first; the fit
// of the picture into its box lies between two of them, or below them all.
inline constexpr std::array<double, 15> PREVIEW_ZOOM_STEPS = {
    1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2,         2.0 / 3,
    1.0,      1.5,      2.0,     3.0,     4.0,     6.0,     PREVIEW_MAX_ZOOM};

struct PreviewView {
  int box_width = 0;  // the room for the picture, device pixels
  int box_height = 0;
  double zoom = 0;  // 0: fitted into the box
  // The point of the picture at the box's centre (fractions of its size).
  double centre_x = 0.5;
  double centre_y = 0.5;
};

// A view worked out for a picture of a given size.
struct PreviewLayout {
  double zoom = 0;  // the zoom in force (a fitted view's fit)
  bool fitted = true;
  // The whole picture at that zoom, and where its top left corner lies in
  // the box (negative where it is larger than the box and moved).
  int zoomed_width = 0;
  int zoomed_height = 0;
  int left = 0;
  int top = 0;
  // The part of the zoomed picture inside the box.
  int visible_x = 0;
  int visible_y = 0;
  int visible_width = 0;
  int visible_height = 0;
};

// The zoom that fits a picture of width x height (both above 0) whole into
// a box: the larger of its two reductions, never above 1 (a small picture
// is not enlarged to fill the box).
double preview_fit_zoom(int width, int height, int box_width, int box_height);

// Where the picture lies for `view`: centred on an axis where it is
// smaller than the box, and moved no further than its edges where larger.
PreviewLayout layout_preview(int width, int height, const PreviewView& view);

// The view after zooming in (`steps` > 0) or out (< 0) by that many steps
// of PREVIEW_ZOOM_STEPS, keeping the picture's point under (x, y) of the
// box where it is; zooming out to the fit or beyond fits the picture again.
PreviewView zoom_preview(int width, int height, const PreviewView& view, int steps, int x, int y);

// Between a fitted view and "100 %" (zoom 1) at the point (x, y) of the box.
PreviewView toggle_preview_fit(int width, int height, const PreviewView& view, int x, int y);

// The view moved by dx, dy device pixels, as a drag of the picture does.
PreviewView pan_preview(int width, int height, const PreviewView& view, int dx, int dy);

}  // namespace velmora
