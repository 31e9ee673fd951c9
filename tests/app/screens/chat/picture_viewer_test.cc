// The picture viewer closing itself in the real root view on a virtual clock, its middle picture
// served by the service double and answered "gone": the arrows, toolbar, caption and counter fade
// out over 120 ms and no longer take the pointer, and with the desktop asking for less motion the
// controls and the viewer go at once; under another layer the viewer stays as it is.

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>

#include <chrono>
#include <memory>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/picture_album.h"
#include "tests/app/controls/root_fixture.h"
#include "tests/support/dev_service.h"
#include "toolkit/control_key.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

using chat::AlbumPicture;
using std::chrono::milliseconds;

class PictureViewerClosingTest : public RootFixture {
 protected:
  static constexpr const char* kGone = "/pictures/gone.png";

  void SetUp() override { setCurrentLanguage("vi"); }
  void TearDown() override { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }

  // Opens the viewer on the second of three pictures; the double holds the second one's request
  // until the test lets it answer "gone".
  void open() {
    service.addRule(Rule{.method = "GET", .path = kGone, .times = 0, .hold = true, .status = 410});
    std::vector<AlbumPicture> pictures(3);
    for (AlbumPicture& p : pictures) {
      p.url = "http://127.0.0.1:1/never";
      auto pixels = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 640, 400);
      pixels->fill(0x3B9BFFFF);
      p.imageFor = [pixels](int, bool) { return pixels; };
    }
    pictures[1].url = service.url(kGone);
    pictures[1].imageFor = nullptr;
    pictures[1].caption = "ảnh 2.jpg";
    pictures[1].onDownload = [this] { ++downloads; };
    pictures[1].isGoneError = [](const std::exception_ptr&) { return true; };
    Gtk::Label& page = pushPage(std::make_unique<Gtk::Label>("chat"));
    async::spawn(chat::showPictureViewer(page, std::move(pictures), 1), "test");
    ASSERT_TRUE(waitFor([&] { return viewerShown() && !service.held().empty(); }));
    withViewer = navigator().depth();
  }
  bool viewerShown() { return findByKey(*root, "photo-album-viewer") != nullptr; }
  // The controls: the two arrows, the toolbar (around its download button), the caption and the
  // counter.
  Gtk::Button& arrow(const char* glyph) {
    return *dynamic_cast<Gtk::Button*>(findWidget(*root, [&](Gtk::Widget& w) {
      auto* b = dynamic_cast<Gtk::Button*>(&w);
      return b != nullptr && b->get_label() == glyph;
    }));
  }
  std::vector<Gtk::Widget*> controls() {
    return {&arrow("‹"), &arrow("›"), findByKey(*root, "photo-album-viewer-download")->get_parent(),
            findWidget(*root, [](Gtk::Widget& w) { return w.get_style_context()->has_class("plimo-viewer-caption"); }),
            findByKey(*root, "viewer-count")};
  }
  // Lets the double answer "gone": the viewer closes itself.
  void gone() {
    ASSERT_EQ(service.releaseAt(kGone), 1);
    ASSERT_TRUE(waitFor([&] { return navigator().depth() == withViewer - 1; })) << "the viewer closes itself";
  }
  // The viewer's own view of the gone picture has given up on it.
  bool goneShown() {
    std::vector<Gtk::Widget*> views = findAllByKey(*root, "viewer-shield");
    auto* view = views.size() == 3 ? dynamic_cast<chat::PictureView*>(views[1]) : nullptr;
    return view != nullptr && view->failed();
  }
  // Every control shows `opacity` (the first frame after the clock moved may still be to come).
  void expectControls(double opacity) {
    ASSERT_TRUE(waitFor([&] {
      for (Gtk::Widget* c : controls()) {
        if (std::abs(c->get_opacity() - opacity) > 0.01) return false;
      }
      return true;
    })) << "controls at " << opacity;
  }

  DevService service;
  size_t withViewer = 0;
  int downloads = 0;
};

TEST_F(PictureViewerClosingTest, TheControlsFadeOutOver120MsAndTakeNoPointerWhileTheViewerClosesItself) {
  open();
  advance(clock, milliseconds(300));  // the viewer is in
  for (Gtk::Widget* c : controls()) ASSERT_NE(c, nullptr);
  expectControls(1.0);
  click(*findByKey(*root, "photo-album-viewer-download"));
  ASSERT_EQ(downloads, 1) << "shown, the toolbar takes the pointer";

  gone();
  clock.advance(milliseconds(60));
  expectControls(0.5);
  int turned = 0;
  arrow("›").signal_clicked().connect([&] { ++turned; });
  click(arrow("›"));
  click(*findByKey(*root, "photo-album-viewer-download"));
  EXPECT_EQ(turned, 0) << "a fading arrow takes no press";
  EXPECT_EQ(downloads, 1) << "a fading toolbar takes no press";
  clock.advance(milliseconds(60));
  for (Gtk::Widget* c : controls()) EXPECT_EQ(c->get_opacity(), 0.0) << "out after 120 ms";
  ASSERT_TRUE(waitFor([&] { return !viewerShown(); }, &clock));
}

TEST_F(PictureViewerClosingTest, UnderAnotherLayerAGonePictureLeavesTheViewerAsItIs) {
  open();
  advance(clock, milliseconds(300));
  navigator().push(std::make_unique<toolkit::PopupRoute>(std::make_unique<Gtk::Label>("over the viewer")), false);
  pump();
  ASSERT_EQ(service.releaseAt(kGone), 1);
  ASSERT_TRUE(waitFor([&] { return goneShown(); }));
  advance(clock, milliseconds(300));
  EXPECT_EQ(navigator().depth(), withViewer + 1) << "neither the viewer nor the layer over it goes";
  EXPECT_TRUE(viewerShown());
  for (Gtk::Widget* c : controls()) {
    EXPECT_TRUE(c->get_visible());
    EXPECT_EQ(c->get_opacity(), 1.0) << "the controls stay";
  }
}

TEST_F(PictureViewerClosingTest, WithLessMotionTheControlsAndTheViewerGoAtOnce) {
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  open();
  pump();
  EXPECT_EQ(findByKey(*root, "photo-album-viewer")->get_opacity(), 1.0) << "the viewer is in at once";
  // What the controls show when the viewer leaves the stack: the viewer goes right after.
  std::vector<Gtk::Widget*> shown = controls();
  std::vector<double> leaving;
  sigc::connection watch = navigator().signalChanged().connect([&] {
    if (leaving.empty()) {
      for (Gtk::Widget* c : shown) leaving.push_back(c->get_opacity());
    }
  });
  gone();
  watch.disconnect();
  EXPECT_EQ(leaving, std::vector<double>(shown.size(), 0.0)) << "the controls are out at once";
  ASSERT_TRUE(waitFor([&] { return !viewerShown(); })) << "gone without the clock moving";
}

}  // namespace
}  // namespace plimo::testing
