// The copyable id in the real root view: without a notice of the caller's, a click puts the digits on
// the clipboard and shows "Đã chép ID" as the top notice, once.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/controls/copyable_id.h"
#include "app/controls/top_notice.h"
#include "tests/app/controls/root_fixture.h"

namespace plimo::testing {
namespace {

class CopyableIdNoticeTest : public RootFixture {
 protected:
  ~CopyableIdNoticeTest() override { TopNotice::clear(); }

  std::string noticeText() {
    Gtk::Widget* notice = findByKey(*root, "top-notice");
    std::string text;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* label = dynamic_cast<Gtk::Label*>(&w); label != nullptr && text.empty() &&
                                                        w.get_style_context()->has_class("top-notice-message")) {
        text = label->get_text();
      }
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (auto* child : c->get_children()) walk(*child);
      }
    };
    if (notice != nullptr) walk(*notice);
    return text;
  }
};

TEST_F(CopyableIdNoticeTest, ACopyShowsTheTopNoticeOnce) {
  Gtk::Clipboard::get()->set_text("before");
  auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* id = Gtk::manage(new CopyableId(1234));
  page->pack_start(*id, Gtk::PACK_SHRINK);
  page->show_all();
  pushPage(std::move(page));
  click(*id);
  ASSERT_TRUE(waitFor([&] { return !noticeText().empty(); }, &clock));
  EXPECT_EQ(noticeText(), "Đã chép ID");
  EXPECT_EQ(findAllByKey(*root, "top-notice").size(), 1u);
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "1234");
}

}  // namespace
}  // namespace plimo::testing
