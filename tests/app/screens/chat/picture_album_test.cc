// Picture albums and the picture viewer in the real root view under Xvfb: an album of one keeps only
// its box, an album of three pages by its arrows and thumbnails, the viewer pages by keys, a zoomed
// picture stops drag paging while the arrow keys still page, and the error look of a picture that
// cannot load. Pictures under <build>/shots/picture-*.png.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <cmath>
#include <memory>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/picture_album.h"
#include "app/screens/chat/rows/picture_download_mark.h"
#include "app/screens/search/chat_pictures.h"
#include "tests/app/controls/root_fixture.h"
#include "tests/support/dev_service.h"
#include "tests/support/loop_until.h"
#include "tests/support/test_picture.h"
#include "toolkit/control_key.h"
#include "toolkit/tick_source.h"

namespace plimo::testing {
namespace {

using chat::AlbumPicture;
using chat::PictureAlbum;

// The fill value is 0xRRGGBBAA, so 0x2DE0C0FF is an opaque colour that the pixel checks below
// compare as 0x2DE0C0, without its last byte.
Glib::RefPtr<Gdk::Pixbuf> colour(uint32_t rgba, int w = 640, int h = 400) {
  auto p = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, w, h);
  p->fill(rgba);
  return p;
}

// Colours go round by i % 4, so the pictures of an album of up to four can be told apart by one
// pixel: the first is E0584A, the second 3B9BFF, the third 2DE0C0. Captions count from 1 while
// indexes count from 0.
std::vector<AlbumPicture> pictures(int n) {
  const uint32_t colours[] = {0xE0584AFF, 0x3B9BFFFF, 0x2DE0C0FF, 0x8B5CF6FF};
  std::vector<AlbumPicture> out;
  for (int i = 0; i < n; ++i) {
    AlbumPicture p;
    p.url = "http://127.0.0.1:1/never";
    Glib::RefPtr<Gdk::Pixbuf> picture = colour(colours[i % 4]);
    // Hands over the ready picture whatever size is asked for. The lambda holds its own reference,
    // which keeps the pixbuf alive after this loop turn ends.
    p.imageFor = [picture](int, bool) { return picture; };
    p.caption = "ảnh " + std::to_string(i + 1) + ".jpg · 640×400 · 120 KB";
    p.onDownload = [] {};
    out.push_back(std::move(p));
  }
  return out;
}

// A page holding one album, built 360 wide and set 40 px in from the top and the left. The box
// owns the album through Gtk::manage, so the raw pointer is good for as long as the page lives.
class AlbumPage : public Gtk::Box {
 public:
  explicit AlbumPage(std::vector<AlbumPicture> p) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    album = Gtk::manage(new PictureAlbum(std::move(p), 360));
    album->set_margin_top(40);
    album->set_margin_start(40);
    pack_start(*album, Gtk::PACK_SHRINK);
    show_all();
  }
  PictureAlbum* album = nullptr;
};

class PictureAlbumTest : public RootFixture {
 protected:
  void SetUp() override { setCurrentLanguage("vi"); }
  AlbumPage& open(int n) { return pushPage(std::make_unique<AlbumPage>(pictures(n))); }
  std::string textOf(const std::string& key) {
    auto* label = dynamic_cast<Gtk::Label*>(findByKey(*root, key));
    return label != nullptr ? label->get_text() : "<none>";
  }
  bool viewerShown() { return findByKey(*root, "photo-album-viewer") != nullptr; }
};

TEST_F(PictureAlbumTest, AnAlbumOfOneHasNoCountArrowsDotsOrStrip) {
  AlbumPage& page = open(1);
  ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
  saveScreenshot(window, "picture-album-of-one");
  EXPECT_EQ(findByKey(*root, "photo-album-count"), nullptr);
  EXPECT_EQ(findByKey(*root, "photo-album-dots"), nullptr);
  EXPECT_EQ(findByKey(*root, "photo-album-thumb-0"), nullptr);
  Gtk::Widget* box = findByKey(*root, "photo-album");
  ASSERT_NE(box, nullptr);
  // The height is no fixed share of the width: 360 gives 245, a narrow 100 still gets 170, and a
  // wide 600 gets 300. The box on screen must agree with the static formula.
  EXPECT_EQ(box->get_allocated_height(), PictureAlbum::boxHeight(360));
  EXPECT_EQ(PictureAlbum::boxHeight(360), 245);
  EXPECT_EQ(PictureAlbum::boxHeight(100), 170);
  EXPECT_EQ(PictureAlbum::boxHeight(600), 300);
}

TEST_F(PictureAlbumTest, AnAlbumOfThreePagesByItsArrowsAndThumbnails) {
  AlbumPage& page = open(3);
  ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
  EXPECT_EQ(textOf("photo-album-count"), "1/3");
  // The arrows are looked for with the pointer over the box. They are found by label and must also
  // be mapped, since a button can exist in the tree while hidden.
  pointAt(*findByKey(*root, "photo-album"));
  ASSERT_TRUE(waitFor([&] { return findWidget(*root, [](Gtk::Widget& w) {
                                      auto* b = dynamic_cast<Gtk::Button*>(&w);
                                      return b != nullptr && b->get_label() == "›" && b->get_mapped();
                                    }) != nullptr; }));
  saveScreenshot(window, "picture-album-of-three-hover");
  // Asks for a mapped "‹", so a left arrow that exists but is hidden on the first page passes as
  // well.
  EXPECT_EQ(findWidget(*root, [](Gtk::Widget& w) {
              auto* b = dynamic_cast<Gtk::Button*>(&w);
              return b != nullptr && b->get_label() == "‹" && b->get_mapped();
            }),
            nullptr)
      << "no left arrow on the first page";
  // Pages count from 0 and the label from 1: go(1) must end as "2/3".
  page.album->go(1);
  ASSERT_TRUE(waitFor([&] { return page.album->page() == 1; }));
  EXPECT_EQ(textOf("photo-album-count"), "2/3");
  auto* dots = dynamic_cast<chat::AlbumDots*>(findByKey(*root, "photo-album-dots"));
  ASSERT_NE(dots, nullptr);
  // The widths travel to their ends, so both are polled together until the second dot is fully
  // wide and the first fully narrow.
  ASSERT_TRUE(waitFor([&] { return dots->width(1) == chat::AlbumDots::kWide && dots->width(0) == chat::AlbumDots::kNarrow; }))
      << "the second dot is the wide one";
  click(*findByKey(*root, "photo-album-thumb-ring-2"));
  ASSERT_TRUE(waitFor([&] { return page.album->page() == 2; }));
  EXPECT_EQ(textOf("photo-album-count"), "3/3");
  // The box shows the third picture, not what was drawn there before.
  Gtk::Widget* box = findByKey(*root, "photo-album");
  int x = 0, y = 0;
  // The point is translated into window coordinates because the pixel readers below work on the
  // window, not on the box.
  ASSERT_TRUE(box->translate_coordinates(window, box->get_allocated_width() / 3, box->get_allocated_height() / 3, x, y));
  EXPECT_TRUE(waitFor([&] { return pixelAt(window, x, y) == 0x2DE0C0u; })) << std::hex << pixelAt(window, x, y);
  // And on the screen, as the window's frames painted it.
  auto onScreen = [&] {
    // Reads one pixel back from the GDK window itself. This is a second source beside pixelAt, so
    // a picture that is right in the widgets but was never painted by a frame fails here.
    Glib::RefPtr<Gdk::Pixbuf> shot = Gdk::Pixbuf::create(window.get_window(), x, y, 1, 1);
    const guint8* p = shot->get_pixels();
    // Packs the bytes as 0xRRGGBB to match the constants: 2D, E0, C0 become 0x2DE0C0.
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_TRUE(waitFor([&] { return onScreen() == 0x2DE0C0u; })) << std::hex << onScreen();
  saveScreenshot(window, "picture-album-of-three-last");
}

TEST_F(PictureAlbumTest, APageTurnScrollsUnderThePagesWithoutMovingThem) {
  // Moving the pages themselves would lay the whole window out again at every frame of a turn.
  AlbumPage& page = open(3);
  ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
  toolkit::Pager& pager = page.album->pager();
  const int width = pager.get_allocated_width();
  Gtk::Widget* first = findByKey(*root, "photo-album-page-0");
  Gtk::Widget* second = findByKey(*root, "photo-album-page-1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Collected over all the polls of the wait: a pager that went straight from 0 to 1 would never
  // set it, and the test would fail although the end position is right.
  bool sawBetween = false;
  page.album->go(1);
  ASSERT_TRUE(waitFor([&] {
    const double at = pager.position();
    sawBetween = sawBetween || (at > 0 && at < 1);
    // Checked at every poll, not just at the end: the first page stays at 0 and the second at one
    // page width while the position moves between them.
    EXPECT_EQ(first->get_allocation().get_x(), 0);
    EXPECT_EQ(second->get_allocation().get_x(), width);
    return at == 1.0;
  }));
  EXPECT_TRUE(sawBetween) << "the turn is animated";
  // The movement is all in the adjustment: position 1.0 equals a scroll of exactly one page width.
  EXPECT_DOUBLE_EQ(pager.get_hadjustment()->get_value(), width);
  int x = 0, y = 0;
  ASSERT_TRUE(pager.translate_coordinates(window, width / 2, pager.get_allocated_height() / 2, x, y));
  // 3B9BFF is the second picture's colour, so the scroll did bring the second page under the
  // middle of the pager.
  EXPECT_TRUE(waitFor([&] { return pixelAt(window, x, y) == 0x3B9BFFu; })) << std::hex << pixelAt(window, x, y);
}

TEST_F(PictureAlbumTest, TheCurrentThumbnailsFrameFadesOverToTheNextOne) {
  AlbumPage& page = open(3);
  ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
  PictureAlbum& album = *page.album;
  EXPECT_EQ(album.frameShown(0), 1.0);
  EXPECT_EQ(album.frameShown(1), 0.0);
  bool sawBetween = false;
  album.go(1);
  ASSERT_TRUE(waitFor([&] {
    // Both values are read in the same poll, with no frame between them, or their sum could not be
    // held to 1.0 so tightly.
    const double leaving = album.frameShown(0), coming = album.frameShown(1);
    if (coming > 0 && coming < 1) {
      sawBetween = true;
      EXPECT_NEAR(leaving + coming, 1.0, 1e-9) << "one fades in as the other fades out";
    }
    return album.page() == 1 && coming == 1.0 && leaving == 0.0;
  }));
  EXPECT_TRUE(sawBetween) << "the frame fades, it does not jump";
  EXPECT_EQ(album.frameShown(2), 0.0);
  // Turned back before the fade ends: it starts from the frames shown then.
  album.go(2);
  // Waits just until the third frame has begun to show, so that the turn back to page 0 can
  // interrupt a fade instead of following a finished one.
  ASSERT_TRUE(waitFor([&] { return album.page() == 2 && album.frameShown(2) > 0; }));
  album.go(0);
  ASSERT_TRUE(waitFor([&] { return album.page() == 0 && album.frameShown(0) == 1.0; }));
  // The pages passed on the way must end at exactly 0, with no faint frame left over from the
  // interrupted fade.
  EXPECT_EQ(album.frameShown(1), 0.0);
  EXPECT_EQ(album.frameShown(2), 0.0);
}

TEST_F(PictureAlbumTest, ADotsWidthChangeTravelsOver200MsFromTheWidthsShown) {
  // Ticks made from the virtual clock drive the dots, so their widths at a given moment depend on
  // advance() and not on how fast the machine draws.
  toolkit::ClockTicks frames(clock);
  auto holder = std::make_unique<Gtk::Box>();
  auto* dots = Gtk::make_managed<chat::AlbumDots>(3, &frames);
  holder->pack_start(*dots, Gtk::PACK_SHRINK);
  holder->show_all();
  pushPage(std::move(holder));
  using chat::AlbumDots;
  EXPECT_EQ(dots->width(0), AlbumDots::kWide);
  EXPECT_EQ(dots->width(1), AlbumDots::kNarrow);
  dots->setCurrent(1);
  advance(clock, std::chrono::milliseconds(100));
  // Kept for two checks: their sum stays one wide plus one narrow dot, so the row keeps its total
  // width, and coming is the starting width for the turn that interrupts this one.
  const double leaving = dots->width(0), coming = dots->width(1);
  EXPECT_GT(leaving, AlbumDots::kNarrow);
  EXPECT_LT(leaving, AlbumDots::kWide);
  EXPECT_GT(coming, AlbumDots::kNarrow);
  EXPECT_LT(coming, AlbumDots::kWide);
  EXPECT_DOUBLE_EQ(leaving + coming, AlbumDots::kWide + AlbumDots::kNarrow) << "one grows as the other shrinks";
  // Turned on again half-way: the change starts from what is shown, never from the ends.
  dots->setCurrent(2);
  // No time has passed since setCurrent(2), so the second dot must still have the width it had
  // half-way. A change that restarted from the wide end would jump here.
  EXPECT_DOUBLE_EQ(dots->width(1), coming);
  advance(clock, std::chrono::milliseconds(50));
  EXPECT_LT(dots->width(1), coming);
  EXPECT_GT(dots->width(2), AlbumDots::kNarrow);
  // 200 ms from the first frame after the change.
  advance(clock, std::chrono::milliseconds(150 + 16));
  // By now 50 + 150 + 16 = 216 ms have passed since setCurrent(2): the 200 ms of the travel and 16
  // ms for the frame it starts from. The widths can therefore be compared with their exact ends.
  EXPECT_EQ(dots->current(), 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(dots->width(i), i == 2 ? AlbumDots::kWide : AlbumDots::kNarrow) << "dot " << i << " at 200 ms";
  }
}

TEST_F(PictureAlbumTest, TheViewerPagesByKeysAndAZoomedPictureStopsDragPaging) {
  AlbumPage& page = open(3);
  ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
  click(*findByKey(*root, "photo-album-page-0"));
  ASSERT_TRUE(waitFor([&] { return viewerShown(); }, &clock));
  advance(clock, std::chrono::milliseconds(300));
  // The viewer writes its count with spaces, "1 / 3", unlike the album's own "1/3".
  EXPECT_EQ(textOf("viewer-count"), "1 / 3");
  saveScreenshot(window, "picture-viewer-first");
  pressKey(window, GDK_KEY_Right);
  ASSERT_TRUE(waitFor([&] { return textOf("viewer-count") == "2 / 3"; }));
  // Zoom the shown picture: drags no longer turn pages, the keys still do and the zoom is reset.
  std::vector<Gtk::Widget*> shields = findAllByKey(*root, "viewer-shield");
  // There is one shield per picture, current or not, so the index picks the page: shields[1] is
  // the second picture, the one the count now names.
  ASSERT_EQ(shields.size(), 3u);
  auto* shown = dynamic_cast<chat::PictureView*>(shields[1]);
  ASSERT_NE(shown, nullptr);
  // The zoom may not exist yet when the page is first shown, so it is awaited before it is used
  // below.
  ASSERT_TRUE(waitFor([&] { return shown->zoom() != nullptr; }));
  auto* pager = dynamic_cast<toolkit::Pager*>(findWidget(*root, [](Gtk::Widget& w) {
    // The album's own pager is still in the tree below the viewer but is just 360 wide; asking for
    // more than 700 picks the viewer's.
    return dynamic_cast<toolkit::Pager*>(&w) != nullptr && w.get_allocated_width() > 700;
  }));
  ASSERT_NE(pager, nullptr);
  // The count can name the new page before the turn has come to rest. Zooming and dragging wait
  // for position 1.0 so that they act on a settled page.
  ASSERT_TRUE(waitFor([&] { return pager->position() == 1.0; }));
  shown->zoom()->zoomAt(2.5, 400, 280);
  pump();
  EXPECT_FALSE(pager->dragPaging());
  saveScreenshot(window, "picture-viewer-zoomed");
  // A drag of 500 px to the left over the zoomed picture. Were drag paging still on, this would be
  // a move towards the third page, which the unchanged count rules out.
  mouseDrag(window, 600, 280, 100, 280);
  pump();
  EXPECT_EQ(textOf("viewer-count"), "2 / 3") << "a drag pans the zoomed picture instead";
  pressKey(window, GDK_KEY_Right);
  ASSERT_TRUE(waitFor([&] { return textOf("viewer-count") == "3 / 3"; }));
  // The reset matters beyond the look: drag paging is tied to the zoom, so a page left zoomed
  // would keep it off for the next one.
  EXPECT_DOUBLE_EQ(shown->zoom()->scale(), 1.0) << "the page left behind is no longer zoomed";
  EXPECT_TRUE(pager->dragPaging());
  pressKey(window, GDK_KEY_Escape);
  ASSERT_TRUE(waitFor([&] { return !viewerShown(); }, &clock));
}

TEST_F(PictureAlbumTest, TheViewerClosesOnlyItselfNeverALayerAboveIt) {
  AlbumPage& page = open(2);
  ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
  click(*findByKey(*root, "photo-album-page-0"));
  ASSERT_TRUE(waitFor([&] { return viewerShown(); }, &clock));
  advance(clock, std::chrono::milliseconds(300));
  auto* close = dynamic_cast<Gtk::Button*>(findByKey(*root, "viewer-close"));
  ASSERT_NE(close, nullptr);
  // The depth tells the layers apart: withViewer counts the viewer on top, one more is the label's
  // route, and one less means that the viewer has gone and nothing else.
  const size_t withViewer = navigator().depth();
  navigator().push(std::make_unique<toolkit::PageRoute>(std::unique_ptr<Gtk::Widget>(Gtk::manage(new Gtk::Label("x")))),
                   false);
  pump();
  ASSERT_EQ(navigator().depth(), withViewer + 1);
  // The viewer's own close (its button, Escape, a gone picture) while another layer stands over it.
  close->clicked();
  advance(clock, std::chrono::milliseconds(300));
  // Both checks are needed: the depth shows that nothing was popped, and viewerShown() that the
  // viewer was not taken out from under the layer either.
  EXPECT_EQ(navigator().depth(), withViewer + 1) << "the layer above the viewer stays";
  EXPECT_TRUE(viewerShown());
  navigator().pop();
  advance(clock, std::chrono::milliseconds(300));
  ASSERT_EQ(navigator().depth(), withViewer);
  // The same button works once the viewer is on top again, so the refused close has not left it
  // disabled or already closing.
  close->clicked();
  ASSERT_TRUE(waitFor([&] { return !viewerShown(); }, &clock));
  EXPECT_EQ(navigator().depth(), withViewer - 1);
}

TEST_F(PictureAlbumTest, TheViewersDownloadButtonFollowsTheDownload) {
  std::vector<AlbumPicture> one = pictures(1);
  // The notifier starts at done, so the mark must show its plain sign from the start, before any
  // change reaches it.
  auto progress = std::make_shared<DownloadProgressNotifier>(DownloadProgress{.phase = DownloadPhase::done});
  one[0].progress = progress;
  int asked = 0;
  one[0].onDownload = [&] { ++asked; };
  AlbumPage& page = pushPage(std::make_unique<AlbumPage>(std::move(one)));
  ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
  click(*findByKey(*root, "photo-album-page-0"));
  ASSERT_TRUE(waitFor([&] { return viewerShown(); }, &clock));
  advance(clock, std::chrono::milliseconds(300));
  Gtk::Widget* button = findByKey(*root, "photo-album-viewer-download");
  ASSERT_NE(button, nullptr);
  auto* mark = dynamic_cast<chat::PictureDownloadMark*>(
      findWidget(*button, [](Gtk::Widget& w) { return dynamic_cast<chat::PictureDownloadMark*>(&w) != nullptr; }));
  ASSERT_NE(mark, nullptr);
  using Look = chat::PictureDownloadMark::Look;
  // What the mark shows for a download state. A share needs a known total: 10 of 0 turns like a
  // waiting download, 25 of 100 gives 0.25, and 150 of 100 is held at 1.0. Done, failed and
  // cancelled all return to the sign, with no share.
  struct Case {
    DownloadProgress progress;
    Look look;
    std::optional<double> share;
  } cases[] = {
      {{.phase = DownloadPhase::waiting}, Look::turning, std::nullopt},
      {{.phase = DownloadPhase::running, .received = 10, .total = 0}, Look::turning, std::nullopt},
      {{.phase = DownloadPhase::running, .received = 25, .total = 100}, Look::share, 0.25},
      {{.phase = DownloadPhase::running, .received = 150, .total = 100}, Look::share, 1.0},
      {{.phase = DownloadPhase::done, .received = 100, .total = 100}, Look::sign, std::nullopt},
      {{.phase = DownloadPhase::failed, .error = "x"}, Look::sign, std::nullopt},
      {{.phase = DownloadPhase::cancelled}, Look::sign, std::nullopt},
  };
  EXPECT_EQ(mark->look(), Look::sign);
  for (const Case& c : cases) {
    // One notifier is set again and again, so each case also tests the step from the look before
    // it, such as turning to share and share back to sign.
    progress->set(c.progress);
    pump();
    EXPECT_EQ(mark->look(), c.look) << int(c.progress.phase) << " " << c.progress.received << "/" << c.progress.total;
    EXPECT_EQ(mark->share(), c.share) << int(c.progress.phase);
    EXPECT_EQ(mark->ticking(), c.look == Look::turning) << "the frame clock runs only while the ring turns";
  }
  // The last case left the download cancelled, where a click must ask for it again. The count of
  // exactly 1 also shows that none of the progress changes above asked by itself.
  click(*button);
  EXPECT_EQ(asked, 1);
}

TEST_F(PictureAlbumTest, PlaceholdersAndTheCurrentThumbnailFrameFollowThePalette) {
  // The dark values are written out, so a change to them is noticed here, while the light ones are
  // taken from the palette's own fields.
  struct Case {
    PlimoPalette palette;
    std::pair<uint32_t, uint32_t> placeholder;
    uint32_t ring;
  } cases[] = {
      {PlimoPalette::dark(), {0xFF0B1226u, 0xFF93A0C4u}, 0xFFFFFFFFu},
      {PlimoPalette::light(), {PlimoPalette::light().panelHigh, PlimoPalette::light().muted}, PlimoPalette::light().teal},
  };
  for (const Case& c : cases) {
    // Set before the page is opened, so the album is built under the palette being tested.
    PlimoPalette::setCurrent(c.palette);
    EXPECT_EQ(chat::rowPictureColours(), c.placeholder);
    AlbumPage& page = open(3);
    ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
    Gtk::Widget* ring = findAllByKey(*root, "photo-album-thumb-ring-0").back();
    // The middle of the frame's left side, as the window draws it.
    int x = 0, y = 0;
    ASSERT_TRUE(ring->translate_coordinates(window, 1, ring->get_allocated_height() / 2, x, y));
    // pixelAt gives no alpha, so FF is put on top before comparing with the palette's 0xAARRGGBB
    // value.
    EXPECT_TRUE(waitFor([&] { return (0xFF000000u | pixelAt(window, x, y)) == c.ring; }))
        << "the current thumbnail's frame: " << std::hex << pixelAt(window, x, y);
    Gtk::Widget* box = findAllByKey(*root, "photo-album").back();
    ASSERT_TRUE(box->translate_coordinates(window, box->get_allocated_width() / 2, box->get_allocated_height() / 2, x, y));
    // The placeholder's colours must not show once the picture is there: the middle of the box has
    // the first picture's own E0584A.
    EXPECT_TRUE(waitFor([&] { return pixelAt(window, x, y) == 0xE0584Au; })) << std::hex << pixelAt(window, x, y);
    saveScreenshot(window, std::string("picture-album-frame-") +
                               (c.palette.brightness == Brightness::light ? "light" : "dark"));
    navigator().pop();
    pump();
  }
  // The current palette is shared by the whole process, so the dark one is put back for the tests
  // that run after this one.
  PlimoPalette::setCurrent(PlimoPalette::dark());
}

TEST_F(PictureAlbumTest, APictureThatCannotLoadShowsItsErrorLookWithTheSite) {
  // These pictures have no imageFor, so they have to be fetched, and nothing is expected to answer
  // on port 1 of the local host.
  std::vector<AlbumPicture> broken(2);
  broken[0].url = "http://127.0.0.1:1/a.png";
  broken[0].link = "https://pictures.example/a.png";
  broken[1].url = "http://127.0.0.1:1/b.png";
  bool goneAsked = false;
  // Answering false says that the picture is not gone, so the failure stays an ordinary error and
  // the view keeps its error look.
  broken[1].isGoneError = [&](const std::exception_ptr&) {
    goneAsked = true;
    return false;
  };
  AlbumPage& page = pushPage(std::make_unique<AlbumPage>(std::move(broken)));
  std::vector<chat::PictureView*> views;
  ASSERT_TRUE(waitFor([&] {
    // Emptied at each poll, because the walk below adds every view it meets and would otherwise
    // count the same ones again.
    views.clear();
    // The predicate never matches, which turns the search into a walk over the whole tree that
    // collects the picture views on the way.
    findWidget(*root, [&](Gtk::Widget& w) {
      if (auto* v = dynamic_cast<chat::PictureView*>(&w)) views.push_back(v);
      return false;
    });
    // The size is tested first because all_of is true for an empty list: without it the wait would
    // end before any view was built.
    return views.size() >= 2 && std::all_of(views.begin(), views.end(), [](auto* v) { return v->failed(); });
  }));
  ASSERT_TRUE(waitFor([&] { return goneAsked; }));
  saveScreenshot(window, "picture-album-error");
  (void)page;
}

// An album whose pictures the service double serves: large pictures, each at its own address.
class ServedAlbumTest : public PictureAlbumTest {
 protected:
  std::vector<AlbumPicture> served(int n) {
    // One rule answers every address under /pictures/, while the addresses differ by index, so the
    // requests for each picture can be counted apart.
    service.addRule(Rule{.method = "GET", .path = "/pictures/*", .times = 0, .status = 200,
                         .bodyBytes = blackPng(2400, 1600), .contentType = "image/png"});
    std::vector<AlbumPicture> out;
    for (int i = 0; i < n; ++i) {
      AlbumPicture p;
      p.url = service.url("/pictures/p" + std::to_string(i) + ".png");
      p.key = "photo-" + std::to_string(i);
      out.push_back(std::move(p));
    }
    return out;
  }
  size_t asked(int i) { return service.requestsTo("GET", "/pictures/p" + std::to_string(i) + ".png").size(); }
  // Null when the key is not in the tree, since dynamic_cast passes null through, so callers test
  // the result before using it.
  chat::PictureView* pageView(int i) { return dynamic_cast<chat::PictureView*>(findByKey(*root, "photo-" + std::to_string(i))); }
  DevService service;
};

TEST_F(ServedAlbumTest, OnlyThePicturesInViewLoadEachOnceForItsPageAndThumbnailAtTheShownWidth) {
  AlbumPage& page = pushPage(std::make_unique<AlbumPage>(served(12)));
  ASSERT_TRUE(waitFor([&] { return pageView(0) != nullptr && pageView(0)->loaded() && pageView(1)->loaded(); }));
  // The strip of a 360 wide album shows six thumbnails: those pictures load, the others wait.
  ASSERT_TRUE(waitFor([&] {
    int loaded = 0;
    // Counts pictures fetched exactly once. A second fetch makes asked(i) 2 and drops that picture
    // from the sum, so the wait cannot succeed with a doubled request.
    for (int i = 0; i < 6; ++i) loaded += asked(i) == 1;
    return loaded == 6;
  }));
  for (int i = 0; i < 12; ++i) EXPECT_LE(asked(i), 1u) << "page and thumbnail share one fetch: " << i;
  for (int i = 6; i < 12; ++i) EXPECT_EQ(asked(i), 0u) << "out of view: " << i;
  EXPECT_FALSE(pageView(11)->wanted());
  EXPECT_TRUE(pageView(11)->get_children().empty()) << "a view holds nothing before its load";
  EXPECT_EQ(pageView(0)->get_children().size(), 1u) << "a loaded view holds its picture alone";
  // Only the pages near the current one are shown: the others cost nothing at each frame.
  auto mappedPages = [&] {
    // Being in the tree is not enough to be listed: all twelve pages exist, and the mapped ones
    // are those that GTK draws. At page 0 they are 0 to 2 and at page 11 they are 9 to 11, up to
    // two pages from the current one.
    std::vector<int> out;
    for (int i = 0; i < 12; ++i) {
      if (findByKey(*root, "photo-album-page-" + std::to_string(i))->get_mapped()) out.push_back(i);
    }
    return out;
  };
  EXPECT_EQ(mappedPages(), (std::vector<int>{0, 1, 2}));
  // Decoded at the width shown, not at the picture's 2400.
  auto* image = dynamic_cast<Gtk::Image*>(findWidget(*pageView(0), [](Gtk::Widget& w) {
    auto* i = dynamic_cast<Gtk::Image*>(&w);
    return i != nullptr && i->get_pixbuf();
  }));
  ASSERT_NE(image, nullptr);
  // Widths on screen are in logical pixels and the pixbuf's in device pixels: at a scale factor of
  // 2 the limit is 720, still far below 2400.
  EXPECT_LE(image->get_pixbuf()->get_width(), 360 * page.album->get_scale_factor());

  page.album->go(11);
  ASSERT_TRUE(waitFor([&] { return pageView(11)->loaded(); }));
  // Jumping to the last page starts its fetch, which had not been asked for before, and the page
  // and its thumbnail again share the one request.
  EXPECT_EQ(asked(11), 1u);
  ASSERT_TRUE(waitFor([&] { return page.album->page() == 11; }));
  EXPECT_EQ(mappedPages(), (std::vector<int>{9, 10, 11}));
}

TEST_F(ServedAlbumTest, AnAlbumShowsAtMostItsBoundOfPictures) {
  // 25 pictures more than the bound: with 40 shown, 65 are given, the count reads "1/40" and the
  // view for index 64 is never made.
  const int many = static_cast<int>(PictureAlbum::kMostPictures) + 25;
  AlbumPage& page = pushPage(std::make_unique<AlbumPage>(served(many)));
  ASSERT_TRUE(waitFor([&] { return page.album->get_allocated_width() > 0; }));
  EXPECT_EQ(textOf("photo-album-count"), "1/" + std::to_string(PictureAlbum::kMostPictures));
  EXPECT_EQ(page.album->pager().count(), static_cast<int>(PictureAlbum::kMostPictures));
  EXPECT_EQ(pageView(many - 1), nullptr);
  // The strip of 40 thumbnails scrolls inside the album's width instead of widening the album.
  EXPECT_EQ(page.album->get_allocated_width(), 360);
  EXPECT_EQ(findByKey(*root, "photo-album")->get_allocated_width(), 360);
  page.album->go(39);
  ASSERT_TRUE(waitFor([&] { return page.album->page() == 39; }));
  Gtk::Widget* last = findByKey(*root, "photo-album-thumb-ring-39");
  int x = 0, y = 0;
  // Measured against the album, not the window, so 0 and 360 are the album's own edges and the
  // whole thumbnail has to lie between them.
  ASSERT_TRUE(last->translate_coordinates(*page.album, 0, 0, x, y));
  EXPECT_GE(x, 0);
  EXPECT_LE(x + last->get_allocated_width(), 360) << "the current thumbnail is scrolled into view";
}

TEST_F(ServedAlbumTest, TheViewersCaptionNamesTheSizeThePictureCameAtWhenNoneWasGiven) {
  std::vector<AlbumPicture> one = served(1);
  one[0].caption = "a.png · 1 KB";
  // Called with the size that was learnt from the loaded picture; the caption set above has none
  // and stands until then.
  one[0].captionOfSize = [](int w, int h) { return "a.png · " + std::to_string(w) + "×" + std::to_string(h) + " · 1 KB"; };
  AlbumPage& page = pushPage(std::make_unique<AlbumPage>(std::move(one)));
  ASSERT_TRUE(waitFor([&] { return pageView(0) != nullptr && pageView(0)->loaded(); }));
  // The view's pixbuf is scaled down for the album, so its own width could not serve for the
  // caption: sentSize keeps the 2400 × 1600 of the file.
  EXPECT_EQ(pageView(0)->sentSize(), std::pair(2400, 1600)) << "decoded smaller, the size it came at is kept";
  click(*findByKey(*root, "photo-album-page-0"));
  ASSERT_TRUE(waitFor([&] { return viewerShown(); }, &clock));
  auto caption = [&] {
    auto* label = dynamic_cast<Gtk::Label*>(findWidget(*root, [](Gtk::Widget& w) {
      // The caption is recognised by its style class, which sets it apart from the viewer's other
      // labels, such as the count.
      return dynamic_cast<Gtk::Label*>(&w) != nullptr && w.get_style_context()->has_class("plimo-viewer-caption");
    }));
    return label != nullptr ? std::string(label->get_text()) : std::string("<none>");
  };
  ASSERT_TRUE(waitFor([&] { return caption() == "a.png · 2400×1600 · 1 KB"; })) << caption();
  (void)page;
}

TEST_F(PictureAlbumTest, AnAlbumBuiltAgainKeepsItsPageOrTheLastWhenShorter) {
  chat::AlbumPages pages;
  // The cases run in order on one store. Page 2 is remembered first; with two pictures it is cut
  // to the last page, 1, and that replaces what was remembered, so four pictures afterwards open
  // at 1 and not at 2.
  struct Case {
    int pictures;
    int expected;
  } cases[] = {{4, 2}, {2, 1}, {4, 1}};
  AlbumPage& first = open(4);
  // The store is given after the album is built, and from then on the album's page is kept under
  // this name.
  first.album->keepPageIn(pages, "album-a");
  ASSERT_TRUE(waitFor([&] { return first.album->get_allocated_width() > 0; }));
  first.album->go(2);
  ASSERT_TRUE(waitFor([&] { return first.album->page() == 2; }));
  navigator().pop();
  pump();
  for (const Case& c : cases) {
    AlbumPage& again = open(c.pictures);
    again.album->keepPageIn(pages, "album-a");
    ASSERT_TRUE(waitFor([&] { return again.album->get_allocated_width() > 0; }));
    EXPECT_EQ(again.album->page(), c.expected) << c.pictures << " pictures";
    // Searched inside this album instead of the root, so a count label elsewhere in the tree
    // cannot be taken for it.
    auto* count = dynamic_cast<Gtk::Label*>(findByKey(*again.album, "photo-album-count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->get_text(), std::to_string(c.expected + 1) + "/" + std::to_string(c.pictures));
    navigator().pop();
    pump();
  }
  AlbumPage& other = open(4);
  other.album->keepPageIn(pages, "album-b");
  EXPECT_EQ(other.album->page(), 0) << "another album starts at its first page";
}

TEST(ChatImageTest, HeightFollowsThePicturesShape) {
  // All at a width of 420. 4000 × 1000 gives 420 × 1000 / 4000 = 105. 1000 × 4000 would give 1680
  // and is held at 420. 100 × 1 would give about 4 and is raised to 60. Without a size the height
  // is 315, three quarters of the width.
  struct Case {
    int64_t w, h;
    int expected;
  } cases[] = {{4000, 1000, 105}, {1000, 4000, 420}, {0, 0, 315}, {100, 1, 60}};
  for (const Case& c : cases) {
    ChatFile file;
    file.width = c.w;
    file.height = c.h;
    EXPECT_EQ(chat::ChatImage::heightFor(file, 420), c.expected) << c.w << "x" << c.h;
  }
}

TEST(FilePictureCacheTest, TheLeastRecentlyUsedGoBeyondTheBound) {
  chat::FilePictureCache cache(100000);
  auto picture = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 100, 100);  // 40 000 bytes
  cache.keep("a", true, 100, picture);
  cache.keep("b", true, 100, picture);
  // The same file with another flag and width is an entry of its own, not a replacement. Three
  // entries would take 120 000 bytes, over the bound of 100 000, so the first one goes and 80 000
  // remain.
  cache.keep("a", false, 800, picture);
  EXPECT_EQ(cache.size(), 2u) << "the oldest entry went";
  EXPECT_LE(cache.bytes(), 100000u);
  // Drops the file's entries whatever their flag and width. Of the two left, one belongs to "a",
  // so "b" stays alone.
  cache.dropFile("a");
  EXPECT_EQ(cache.size(), 1u);
}

TEST(PictureCaption, NamesTheSizeOnlyWhenTheServerGaveIt) {
  // There is no fixture here to set the language, and the expected text depends on it: Vietnamese
  // writes 1048576 bytes as "1,0 MB", with a comma.
  setCurrentLanguage("vi");
  ChatFile known{.id = "f1", .kind = "photo", .name = "a.jpg", .size = 1048576, .width = 640, .height = 400};
  EXPECT_EQ(chat::pictureCaption(known), "a.jpg · 640×400 · 1,0 MB");
  // With no width and height the size part is left out together with its separator, and 21 bytes
  // are shown as 1 KB rather than 0.
  ChatFile unknown{.id = "f2", .kind = "photo", .name = "b.jpg", .size = 21};
  EXPECT_EQ(chat::pictureCaption(unknown), "b.jpg · 1 KB") << "no 0×0 for a size nobody gave";
}

}  // namespace
}  // namespace plimo::testing
