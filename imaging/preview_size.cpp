/*
 * Turns a stored view into whole-pixel positions, and turns each zoom, toggle or drag back into a
 * new view. Nothing is kept between calls: the caller holds the view and passes it in again with
 * the same picture size. Zooming and toggling both end in zoomed_at, which reads the current
 * layout, then solves for the centre that place_axis will later turn back into the wanted
 * position. Stored centres may therefore point past an edge; the layout limits them.
 */
#include "imaging/preview_size.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Two zooms closer than this count as the same.
constexpr double SAME = 1e-9;

struct Axis {
  int left = 0;
  int visible = 0;  // where the box starts within the zoomed picture
  int shown = 0;    // how much of it the box shows
};

// For a picture 1000 wide in a box of 400, centre 0.9 wants left = 200 - 900 = -700; the clamp to
// [-600, 0] gives -600, so 600 pixels are hidden and 400 shown.
Axis place_axis(int zoomed, int box, double centre) {
  Axis a;
  if (zoomed <= box) {
    a.left = (box - zoomed) / 2;
  } else {
    const long wanted = std::lround(box / 2.0 - centre * zoomed);
    a.left = static_cast<int>(std::clamp<long>(wanted, box - zoomed, 0));
  }
  a.visible = std::max(0, -a.left);
  a.shown = std::max(0, std::min(zoomed - a.visible, box - std::max(a.left, 0)));
  return a;
}

// The view at `zoom` that keeps the picture's point under (x, y) in place.
PreviewView zoomed_at(int width, int height, const PreviewView& view, double zoom, int x, int y) {
  const PreviewLayout before = layout_preview(width, height, view);
  const double fit = preview_fit_zoom(width, height, view.box_width, view.box_height);
  PreviewView after = view;
  // A zoom at or below the fit is stored as 0, so the picture goes on following the box when that
  // changes size.
  if (zoom <= fit * (1 + SAME)) {
    after.zoom = 0;
    after.centre_x = after.centre_y = 0.5;
    return after;
  }
  after.zoom = std::min(zoom, PREVIEW_MAX_ZOOM);
  // A point beside the picture counts as its nearest edge.
  const double fx = std::clamp(double(x - before.left) / before.zoomed_width, 0.0, 1.0);
  const double fy = std::clamp(double(y - before.top) / before.zoomed_height, 0.0, 1.0);
  const double zoomed_width = width * after.zoom, zoomed_height = height * after.zoom;
  // Solves place_axis's left = box / 2 - centre * zoomed for the centre.
  after.centre_x = (view.box_width / 2.0 - (x - fx * zoomed_width)) / zoomed_width;
  after.centre_y = (view.box_height / 2.0 - (y - fy * zoomed_height)) / zoomed_height;
  return after;
}

}  // namespace

double preview_fit_zoom(int width, int height, int box_width, int box_height) {
  if (width <= 0 || height <= 0) return 1.0;
  // An empty box counts as one pixel, which keeps the fit above 0, the value that means fitted.
  const double fit =
      std::min(double(std::max(1, box_width)) / width, double(std::max(1, box_height)) / height);
  return std::min(1.0, fit);
}

PreviewLayout layout_preview(int width, int height, const PreviewView& view) {
  PreviewLayout l;
  if (width <= 0 || height <= 0) return l;
  l.fitted = view.zoom <= 0;
  l.zoom = l.fitted ? preview_fit_zoom(width, height, view.box_width, view.box_height) : view.zoom;
  // At least one pixel, since very flat pictures would round to 0 and other functions divide by
  // this size.
  l.zoomed_width = std::max(1, static_cast<int>(std::lround(width * l.zoom)));
  l.zoomed_height = std::max(1, static_cast<int>(std::lround(height * l.zoom)));
  const Axis x = place_axis(l.zoomed_width, view.box_width, view.centre_x);
  const Axis y = place_axis(l.zoomed_height, view.box_height, view.centre_y);
  l.left = x.left;
  l.top = y.left;
  l.visible_x = x.visible;
  l.visible_y = y.visible;
  l.visible_width = x.shown;
  l.visible_height = y.shown;
  return l;
}

PreviewView zoom_preview(int width, int height, const PreviewView& view, int steps, int x, int y) {
  const double fit = preview_fit_zoom(width, height, view.box_width, view.box_height);
  double zoom = view.zoom > 0 ? view.zoom : fit;
  for (; steps > 0; --steps) {
    // The margin keeps rounding from finding the current step again. From a fit of 0.3 the first
    // step is 1/3.
    const auto next = std::find_if(PREVIEW_ZOOM_STEPS.begin(), PREVIEW_ZOOM_STEPS.end(),
                                   [&](double step) { return step > zoom * (1 + SAME); });
    zoom = next == PREVIEW_ZOOM_STEPS.end() ? PREVIEW_MAX_ZOOM : *next;
  }
  for (; steps < 0; ++steps) {
    const auto below = std::find_if(PREVIEW_ZOOM_STEPS.rbegin(), PREVIEW_ZOOM_STEPS.rend(),
                                    [&](double step) { return step < zoom * (1 - SAME); });
    // With a fit of 0.3, stepping down from 1/3 finds 1/4 and is raised to 0.3, which zoomed_at
    // stores as fitted.
    zoom = below == PREVIEW_ZOOM_STEPS.rend() ? fit : std::max(*below, fit);
  }
  return zoomed_at(width, height, view, zoom, x, y);
}

PreviewView toggle_preview_fit(int width, int height, const PreviewView& view, int x, int y) {
  const double fit = preview_fit_zoom(width, height, view.box_width, view.box_height);
  const bool fitted = view.zoom <= 0 || view.zoom <= fit * (1 + SAME);
  // A picture no larger than its box has fit 1, so it stays fitted either way.
  return zoomed_at(width, height, view, fitted ? 1.0 : fit, x, y);
}

PreviewView pan_preview(int width, int height, const PreviewView& view, int dx, int dy) {
  const PreviewLayout l = layout_preview(width, height, view);
  if (l.fitted) return view;
  // From where the picture lies now, so that a drag against an edge that
  // holds it does not store up a move the other way.
  PreviewView moved = view;
  moved.centre_x = (view.box_width / 2.0 - (l.left + dx)) / l.zoomed_width;
  moved.centre_y = (view.box_height / 2.0 - (l.top + dy)) / l.zoomed_height;
  moved.centre_x = std::clamp(moved.centre_x, 0.0, 1.0);
  moved.centre_y = std::clamp(moved.centre_y, 0.0, 1.0);
  return moved;
}

}  // namespace velmora
