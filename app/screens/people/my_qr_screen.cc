/*
 * Builds the page that shows the signed-in account's QR code, and opens that page for others to
 * await. The screen works out the person link once, in its constructor, and both the painted code
 * and the share button use that same string. pushMyQr turns the closing of the page into a
 * Deferred, and showMyQr waits on it and follows a link if one came back. Account data is read at
 * construction, so a later change of name or picture does not reach a page that is already open.
 */
#include "app/screens/people/my_qr_screen.h"

#include <gtkmm/adjustment.h>

#include <exception>
#include <utility>

#include "app/appearance/text_size.h"
#include "app/controls/copy_text.h"
#include "app/controls/toast.h"
#include "app/controls/widget_watch.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/people/people_rows.h"
#include "app/state/app_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

const std::string kStyle =
    ".my-qr-plate { background-color: #ffffff; border-radius: 18px; padding: 16px; }"
    ".my-qr-name { color: @plimo_text; font-size: " + cssFontSize(19) + "; font-weight: 700; }";

}  // namespace

QrCodeView::QrCodeView(std::string text, int size) : _painter(std::move(text)), _size(size) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

// Paints at the shorter side of the allocation so that the code stays square: 208 by 240 gives
// 208. The requested size stands in while the allocation is empty. Returning true ends the draw
// signal here.
bool QrCodeView::on_draw(const Cairo::RefPtr<Cairo::Context>& canvas) {
  const int side = std::min(get_allocated_width(), get_allocated_height());
  _painter.paint(canvas, side > 0 ? side : _size);
  return true;
}

MyQrScreen::MyQrScreen(AppState& state, AvatarSources avatars) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _state(state) {
  installGroupStyles();
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("group-screen");
  toolkit::setControlKey(*this, "my-qr");
  const std::string title(tr("Mã QR của tôi"));
  get_accessible()->set_name(title);
  const Account* me = _state.user();
  // Without an account the username is empty, which leaves out the handle and greys the share
  // button further down.
  const std::string username = me != nullptr ? me->username : "";
  _link = myPersonLink(username);

  buildPeopleBar(_bar, _back, _title, "arrow_back", "my-qr-back", title);
  _back.signal_clicked().connect([this] {
    // No scanner here: the page always closes without a link.
    if (toolkit::Navigator* navigator = toolkit::Navigator::near(*this)) navigator->maybePop();
  });

  _column.set_halign(Gtk::ALIGN_CENTER);
  // 312 is a minimum width; with the two 24 margins the page needs 360 across, and since the
  // scroller below never scrolls sideways, that becomes the page's own minimum. The height is left
  // to the content.
  _column.set_size_request(312, -1);
  _column.set_margin_start(24);
  _column.set_margin_end(24);
  _column.set_margin_top(12);
  _column.set_margin_bottom(24);
  if (me != nullptr) {
    auto* face = Gtk::make_managed<Avatar>(avatars,
                                           Avatar::Inputs{.id = me->id, .name = me->name, .avatar = me->avatar, .size = 64});
    face->set_size_request(64, 64);
    face->set_halign(Gtk::ALIGN_CENTER);
    _column.pack_start(*face, Gtk::PACK_SHRINK);
  }
  Gtk::Label* name = groupLabel(me != nullptr ? me->name : "", "my-qr-name", false);
  name->set_xalign(0.5);
  name->set_justify(Gtk::JUSTIFY_CENTER);
  name->set_line_wrap(true);
  _column.pack_start(*name, Gtk::PACK_SHRINK);
  if (!username.empty()) {
    Gtk::Label* handle = groupLabel("@" + username, "group-muted");
    handle->set_xalign(0.5);
    toolkit::setControlKey(*handle, "my-qr-username");
    _column.pack_start(*handle, Gtk::PACK_SHRINK);
  }
  auto* plate = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  plate->get_style_context()->add_class("my-qr-plate");
  plate->set_halign(Gtk::ALIGN_CENTER);
  plate->set_margin_top(8);
  toolkit::setControlKey(*plate, "my-qr-plate");
  // The 208 code with the plate's padding of 16 on each side makes a white square of 240.
  auto* code = Gtk::make_managed<QrCodeView>(_link, kCodeSize);
  toolkit::setControlKey(*code, "my-qr-code");
  code->get_accessible()->set_role(Atk::ROLE_IMAGE);
  code->get_accessible()->set_name(trf("Mã QR của liên kết {link}", {{"link", _link}}));
  plate->pack_start(*code, Gtk::PACK_SHRINK);
  _column.pack_start(*plate, Gtk::PACK_SHRINK);
  Gtk::Label* help = groupLabel(
      std::string(tr("Người khác quét mã này bằng PLIMO Chat (hoặc camera) để nhắn tin cho anh/chị.")), "group-muted",
      false);
  help->set_xalign(0.5);
  help->set_justify(Gtk::JUSTIFY_CENTER);
  help->set_line_wrap(true);
  help->set_max_width_chars(40);
  _column.pack_start(*help, Gtk::PACK_SHRINK);
  auto* share = Gtk::make_managed<Gtk::Button>();
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  line->set_halign(Gtk::ALIGN_CENTER);
  line->pack_start(*groupGlyph("link"), Gtk::PACK_SHRINK);
  const std::string shareText(tr("Chia sẻ liên kết của tôi"));
  line->pack_start(*Gtk::make_managed<Gtk::Label>(shareText), Gtk::PACK_SHRINK);
  share->add(*line);
  share->get_style_context()->add_class("group-filled");
  share->set_size_request(-1, 44);
  share->get_accessible()->set_name(shareText);
  share->set_sensitive(!username.empty());
  toolkit::setControlKey(*share, "my-qr-share");
  share->signal_clicked().connect([this] { _share(); });
  _column.pack_start(*share, Gtk::PACK_SHRINK);

  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _scroll.add(_column);
  pack_start(_bar, Gtk::PACK_SHRINK);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// copyText reports trouble by throwing, so the early return keeps the success toast from following
// a failed copy.
void MyQrScreen::_share() {
  try {
    copyText(_link);
  } catch (const std::exception& e) {
    g_warning("people: copying the own link failed: %s", e.what());
    toast(*this, std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại.")), std::nullopt, true);
    return;
  }
  toast(*this, std::string(tr("Đã sao chép liên kết")));
}

async::Deferred<std::optional<ScannedLink>> pushMyQr(Gtk::Widget& context, AppState& state, AvatarSources avatars) {
  async::Deferred<std::optional<ScannedLink>> result;
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) {
    // With nowhere to push, the result is settled at once; otherwise a caller awaiting it would
    // never resume.
    result.resolve(std::nullopt);
    return result;
  }
  auto route = std::make_unique<toolkit::PageRoute>(std::make_unique<MyQrScreen>(state, avatars), /*swipeBack=*/true);
  // Set before the push, because the route is moved into the navigator there. The lambda is
  // mutable since it resolves its own captured copy of the Deferred.
  route->onPopped([result](const std::any& popped) mutable {
    // The pointer form of any_cast yields null for an empty or different value instead of
    // throwing, so a plain back press resolves to none.
    const auto* link = std::any_cast<ScannedLink>(&popped);
    result.resolve(link != nullptr ? std::optional<ScannedLink>(*link) : std::nullopt);
  });
  navigator->push(std::move(route));
  return result;
}

async::Task<void> showMyQr(Gtk::Widget& context, AppState& state, AvatarSources avatars, std::function<void()> afterOpen) {
  // The page can stay open for long and `context` may be destroyed meanwhile, so the watch is made
  // before the first wait and asked again after each one.
  WidgetWatch watch(context);
  std::optional<ScannedLink> link = co_await pushMyQr(context, state, avatars).wait();
  if (!link || watch.get() == nullptr) co_return;
  co_await openScannedLink(context, state, *link, avatars);
  if (watch.get() != nullptr && afterOpen) afterOpen();
}

}  // namespace plimo
