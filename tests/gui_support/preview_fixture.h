// A test fixture holding an image preview panel in a shown 500 × 450 frame.
#pragma once

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <filesystem>

#include "browser/image_preview_panel.h"
#include "gui_support/gui_test.h"

namespace velmora::testing {

class PreviewFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "preview", wxDefaultPosition, wxSize(500, 450));
    panel = new ImagePreviewPanel(frame);
    frame->Show();
    pump_events(20);
  }
  void TearDown() override {
    frame->Destroy();
    pump_events(10);
  }

  // Asks the panel for the picture and waits until it has shown it (or its
  // caption).
  void show_and_wait(const std::filesystem::path& path) {
    panel->show_image(path);
    EXPECT_TRUE(pump_until([&] { return !panel->waiting(); })) << path;
  }

  wxFrame* frame = nullptr;
  ImagePreviewPanel* panel = nullptr;
};

}  // namespace velmora::testing
