// The main window closed, or its run cancelled, at many moments of a folder
// scan and of a conversion run over a tree that mixes good and damaged
// images, with "delete originals" on. At every moment: no crash, no late call
// on the closed window, no partial output, and a source is gone only when its
// output is a whole image.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "gui_support/window_driver.h"
#include "support/badinput_support.h"
#include "support/slowdown.h"

namespace fs = std::filesystem;
using namespace velmora::testing;
using namespace velmora::testing::badinput;

namespace {

constexpr int kMoments = velmora::testing::moments(52);

struct Tree {
  std::vector<std::string> good;  // relative paths
  std::vector<std::string> bad;
  std::map<std::string, std::string> bytes;
};

Tree make_tree(const fs::path& scratch, const fs::path& in) {
  Tree t;
  const std::string png = valid_image_bytes(scratch, velmora::imaging::InputFormat::Png, 48, 32);
  const std::string jpg = valid_image_bytes(scratch, velmora::imaging::InputFormat::Jpeg, 48, 32);
  for (int i = 0; i < 24; ++i) {
    const std::string rel = (i % 3 ? "sub" + std::to_string(i % 3) + "/" : std::string()) + "img" +
                            std::to_string(i) + (i % 2 ? ".jpg" : ".png");
    t.good.push_back(rel);
    t.bytes[rel] = i % 2 ? jpg : png;
  }
  for (const auto& f : generated_bad_files(scratch)) {
    if (!must_fail(f) || t.bad.size() >= 8) continue;
    t.bad.push_back("bad/" + f.name);
    t.bytes["bad/" + f.name] = f.content;
  }
  for (const auto& [rel, content] : t.bytes) {
    fs::create_directories((in / rel).parent_path());
    write_file(in / rel, content);
  }
  return t;
}

bool idle(velmora::ImageConverter* w) {
  return controls_of(w).convert_btn->IsEnabled() && !controls_of(w).cancel_btn->IsShown();
}

}  // namespace

TEST(WindowFaults, CloseOrCancelAtManyMomentsOfScansAndRuns) {
  TempDir scratch;
  velmora::SettingsRecord record = velmora::default_settings(scratch.path() / "data");
  record["delete_originals"] = true;
  record["cleanup_empty_folders"] = true;
  record["save_log_file"] = true;

  int lost = 0, partial = 0, closed_in_scan = 0, closed_in_run = 0, cancelled = 0;
  for (int k = 0; k < kMoments; ++k) {
    SCOPED_TRACE(::testing::Message() << "moment " << k);
    MessageBoxRecorder boxes;
    WindowFixture f(&record);
    velmora::ImageConverter* w = f.window;
    const fs::path in = f.dir.path() / "in";
    const fs::path out = f.dir.path() / "out";
    const Tree tree = make_tree(scratch.path(), in);
    w->use_output_dir(out);
    choose_input_type(w, 0);
    const int kind = k % 3;  // 0 close during the scan, 1 close during the run, 2 cancel the run
    const int delay = (k / 3) * 17 % 240;  // 0 .. 239 ms, spread over the moments
    w->use_input_path(in);
    if (kind == 0) {
      pump_events(delay);
      ++closed_in_scan;
      f.close();
    } else {
      ASSERT_TRUE(pump_until([&] { return status_of(w).StartsWith("Ready - "); }, 60000));
      click(controls_of(w).convert_btn);
      pump_events(delay);
      if (kind == 1) {
        ++closed_in_run;
        f.close();
      } else {
        ++cancelled;
        if (controls_of(w).cancel_btn->IsShown()) click(controls_of(w).cancel_btn);
        EXPECT_TRUE(pump_until([&] { return idle(w); }, 60000));
        f.close();
      }
    }
    EXPECT_FALSE(f.alive());
    pump_events(150);  // calls posted late by the scan or the run find the window gone

    // The outputs: whole images only.
    for (const fs::path& p : regular_files_below(out)) {
      if (!decode_fully(p).ok) {
        ++partial;
        ADD_FAILURE() << "partial or broken output: " << p;
      }
    }
    // A source is gone only when its output is there; damaged ones stay.
    for (const auto& rel : tree.good) {
      if (fs::exists(in / rel)) {
        EXPECT_TRUE(read_bytes(in / rel) == tree.bytes.at(rel)) << rel;
        continue;
      }
      const fs::path produced =
          out / fs::path(rel).parent_path() / (fs::path(rel).stem().string() + ".png");
      if (!decode_fully(produced).ok) {
        ++lost;
        ADD_FAILURE() << rel << " deleted without a whole output";
      }
    }
    for (const auto& rel : tree.bad) {
      if (!fs::exists(in / rel) || read_bytes(in / rel) != tree.bytes.at(rel)) {
        ++lost;
        ADD_FAILURE() << "damaged source lost or changed: " << rel;
      }
    }
  }
  std::cout << "[faults] window: " << closed_in_scan << " closes during scans, " << closed_in_run
            << " closes during runs, " << cancelled << " cancels; " << lost << " files lost, "
            << partial << " partial outputs, 0 crashes\n";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(partial, 0);
}
