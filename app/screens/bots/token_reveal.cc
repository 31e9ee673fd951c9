/*
 * Shows a bot's token in a popup route that outside taps and ordinary back requests do not close.
 * A created token is put into the page before the push. A rotated one starts as a waiting form,
 * and rotateStep, running in the page's own task group, either swaps in the reveal or pops the
 * route with an error text. Both entry points wait for the route's pop, and its result tells the
 * outcome: a string means failure, no string means that the reveal was closed by its button.
 */
#include "app/screens/bots/token_reveal.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <any>
#include <exception>
#include <memory>
#include <utility>

#include "app/api/api_exception.h"
#include "app/appearance/text_size.h"
#include "app/async/deferred.h"
#include "app/async/task_group.h"
#include "app/controls/copy_text.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_styles.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

const std::string kStyle =
    ".token-label { font-size: " + cssFontSize(13) + "; color: @plimo_muted; }"
    ".token-value { font-family: \"DejaVu Sans Mono\", monospace; font-size: " + cssFontSize(13.5) + "; color: @plimo_text;"
    " border: 1px solid @plimo_line; border-radius: 10px; padding: 8px 10px; }";

// One labelled value that can be copied: the label, the value as selectable text in a bordered box,
// and a copy button under it on the right.
void addCopyable(Gtk::Box& box, const std::string& label, const std::string& value, const std::string& valueKey,
                 const std::string& buttonLabel, const std::string& buttonKey, const std::string& copied) {
  auto* part = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  part->pack_start(*groupLabel(label, "token-label"), Gtk::PACK_SHRINK);
  auto* shown = Gtk::make_managed<Gtk::Label>();
  shown->set_text(value);
  shown->set_xalign(0);
  shown->set_selectable(true);
  shown->set_line_wrap(true);
  // A token has no spaces to break at, so lines may break between any two characters; otherwise
  // one long value would stretch the dialog.
  shown->set_line_wrap_mode(Pango::WRAP_CHAR);
  shown->set_max_width_chars(40);
  shown->get_style_context()->add_class("token-value");
  toolkit::setControlKey(*shown, valueKey);
  part->pack_start(*shown, Gtk::PACK_SHRINK);
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  line->pack_start(*groupGlyph("content_copy"), Gtk::PACK_SHRINK);
  line->pack_start(*Gtk::make_managed<Gtk::Label>(buttonLabel), Gtk::PACK_SHRINK);
  button->add(*line);
  button->get_style_context()->add_class("group-text");
  button->set_halign(Gtk::ALIGN_END);
  button->get_accessible()->set_name(buttonLabel);
  toolkit::setControlKey(*button, buttonKey);
  // The strings are captured by value because the parameters are references that may end with the
  // call, while the handler lives as long as the button. The button's own pointer is fine here,
  // since the handler goes with it.
  button->signal_clicked().connect([button, value, copied] {
    try {
      copyText(value);
    } catch (const std::exception&) {
      logLine("bots", "copying to the clipboard failed");
      // Leaves before the toast, which would otherwise announce a copy that failed. The log line
      // carries neither the value nor the exception's text.
      return;
    }
    toast(*button, copied);
  });
  part->pack_start(*button, Gtk::PACK_SHRINK);
  box.pack_start(*part, Gtk::PACK_SHRINK);
}

// The reveal's content; "Tôi đã lưu" pops its route.
Gtk::Box* buildReveal(const BotInfo& bot, const std::string& token, bool created, std::optional<int64_t> ownerId) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  box->set_size_request(460, -1);
  const std::string title = created ? trf("Đã tạo @{u}", {{"u", bot.username}}) : trf("Token mới của @{u}", {{"u", bot.username}});
  Gtk::Label* heading = groupLabel(title, "group-dialog-title", false);
  box->pack_start(*heading, Gtk::PACK_SHRINK);
  box->get_accessible()->set_name(title);
  Gtk::Label* note =
      groupLabel(std::string(tr("Token chỉ hiện một lần. Máy chủ không lưu bản gốc, nên mất thì phải đổi token mới.")),
                 "group-muted", false);
  note->set_line_wrap(true);
  note->set_max_width_chars(52);
  box->pack_start(*note, Gtk::PACK_SHRINK);
  addCopyable(*box, std::string(tr("Token bot")), token, "bot-token", std::string(tr("Chép token")), "copy-token",
              std::string(tr("Đã chép token")));
  // Without a known owner this block is left out; the token block above and the usage note below
  // are shown either way.
  if (ownerId) {
    addCopyable(*box, std::string(tr("ID PLIMO Chat của anh/chị (chủ bot)")), std::to_string(*ownerId), "owner-id",
                std::string(tr("Chép ID")), "copy-owner-id", std::string(tr("Đã chép ID PLIMO Chat")));
  }
  Gtk::Label* how = groupLabel(
      std::string(tr("Cách dùng: khi thêm bot trên CMS, chọn nền tảng PLIMO Chat, dán token vào ô token và dán ID PLIMO "
                     "Chat này vào ô ID được phép.")),
      "group-muted", false);
  how->set_line_wrap(true);
  how->set_max_width_chars(52);
  box->pack_start(*how, Gtk::PACK_SHRINK);
  auto* done = Gtk::make_managed<Gtk::Button>(std::string(tr("Tôi đã lưu")));
  done->get_style_context()->add_class("group-filled");
  done->set_halign(Gtk::ALIGN_END);
  toolkit::setControlKey(*done, "token-done");
  done->signal_clicked().connect([done] {
    toolkit::Route* route = toolkit::Route::of(*done);
    // pop takes the top route whatever it is, so a click counts only while this page's route is on
    // top. A repeated click after the pop thus leaves the route beneath alone.
    if (route != nullptr && route->navigator() != nullptr && route->isCurrent()) route->navigator()->pop();
  });
  box->pack_start(*done, Gtk::PACK_SHRINK);
  box->show_all();
  return box;
}

// The page of the protected route: it refuses every pop but the explicit one, and shows the reveal,
// or the waiting form until the new token came.
class TokenPage : public Gtk::Box, public toolkit::PopEntry {
 public:
  TokenPage() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
    toolkit::addScreenStyle(kStyle);
    installGroupStyles();
    get_style_context()->add_class("group-dialog");
    toolkit::setControlKey(*this, "token-dialog");
    get_accessible()->set_role(Atk::ROLE_DIALOG);
    // Lets pushProtected put the focus on the page itself, so that no button starts out focused
    // and a stray Enter or Space presses none. on_focus then moves among the children only.
    set_can_focus(true);
  }
  // rotateStep holds a bare pointer to this page, so its work is cancelled before the page's parts
  // are destroyed.
  ~TokenPage() override { _steps.cancelAll(); }

  bool canPop() const override { return false; }

  void reveal(const BotInfo& bot, const std::string& token, bool created, std::optional<int64_t> ownerId) {
    // Clears the waiting form, so the reveal takes its place inside the same route and the dialog
    // neither closes nor reopens. get_children returns a copy of the list, which allows deleting
    // while looping. On a fresh page the loop does nothing.
    for (Gtk::Widget* child : get_children()) delete child;
    Gtk::Box* content = buildReveal(bot, token, created, ownerId);
    pack_start(*content, Gtk::PACK_SHRINK);
    // The screen reader's name follows the content: the page was called after the waiting form
    // until now and takes over the reveal's heading.
    get_accessible()->set_name(content->get_accessible()->get_name());
    show_all();
  }

  void wait() {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    box->set_size_request(360, -1);
    box->pack_start(*groupLabel(std::string(tr("Đổi token")), "group-dialog-title", false), Gtk::PACK_SHRINK);
    Gtk::Label* text = groupLabel(std::string(tr("Đang đổi token…")), "group-muted", false);
    toolkit::setControlKey(*text, "token-wait");
    box->pack_start(*text, Gtk::PACK_SHRINK);
    pack_start(*box, Gtk::PACK_SHRINK);
    get_accessible()->set_name(std::string(tr("Đổi token")));
    show_all();
  }

  async::TaskGroup& steps() { return _steps; }

 protected:
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  async::TaskGroup _steps{"bots"};
};

// Pushes `page` in a route whose barrier does not dismiss it; settles with its pop's result.
async::Deferred<std::any> pushProtected(toolkit::Navigator& navigator, std::unique_ptr<TokenPage> page) {
  // The page moves into the route below, yet it is still needed as the pop entry and for the
  // focus, hence the reference taken first.
  TokenPage& raw = *page;
  async::Deferred<std::any> popped;
  toolkit::Route& route = navigator.push(std::make_unique<toolkit::PopupRoute>(std::move(page), false));
  route.addPopEntry(raw);
  // The lambda keeps a copy of the deferred that shares its result with the returned one, so
  // settling here wakes whoever waits on the other.
  route.onPopped([popped](const std::any& result) mutable { popped.resolve(result); });
  raw.grab_focus();
  return popped;
}

// Needs a non-null exception, since rethrowing a null pointer is undefined. rotateStep keeps to
// this: it gets here only without a token, which means that its catch has run.
std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.error;
  } catch (...) {
  }
  // An answer without a token, or another unreadable one: the waiting dialog must still close.
  logLine("bots", "the new token's request failed unexpectedly");
  return std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
}

// The bot and the request are taken by value because the coroutine's frame outlives the expression
// that starts it; references could dangle after the first suspension.
async::Task<void> rotateStep(TokenPage* page, BotInfo bot, std::function<async::Task<std::string>()> request,
                             std::optional<int64_t> ownerId) {
  std::optional<std::string> token;
  std::exception_ptr failure;
  try {
    // Either this assignment sets the token or the catch sets the failure, so exactly one of the
    // two is filled afterwards.
    token = co_await request();
  } catch (...) {
    failure = std::current_exception();
  }
  // The step ends with the page, so the page is still there.
  if (token) {
    page->reveal(bot, *token, false, ownerId);
    co_return;
  }
  const std::string text = failureText(failure);
  toolkit::Route* route = toolkit::Route::of(*page);
  if (route == nullptr || route->navigator() == nullptr) co_return;
  if (!route->isCurrent()) {
    // Another route lies over the waiting dialog: it goes with the failure once it is on top again.
    async::Deferred<void> onTop;
    // Drops the subscription on each way out, also when the coroutine is destroyed while still
    // waiting; the handler would otherwise go on using a route that may be gone.
    struct Watch {
      sigc::connection connection;
      ~Watch() { connection.disconnect(); }
    } watch{route->navigator()->signalChanged().connect([route, onTop]() mutable {
      if (route->isCurrent()) onTop.resolve();
    })};
    co_await onTop.wait();
    // Looked at again because the routes may have changed between the signal and this resumption.
    if (route->navigator() == nullptr || !route->isCurrent()) co_return;
  }
  // The result must be a std::string: rotateInTokenRoute casts to that exact type and would read
  // another one as a closed reveal, that is, as success.
  route->navigator()->pop(text);
}

}  // namespace

async::Task<void> showCreatedToken(Gtk::Widget& context, const BotInfo& bot, std::string token,
                                   std::optional<int64_t> ownerId) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) co_return;
  auto page = std::make_unique<TokenPage>();
  // Filled before the push, so the dialog has its content and its name from the moment it appears.
  page->reveal(bot, token, true, ownerId);
  co_await pushProtected(*navigator, std::move(page)).wait();
}

async::Task<std::optional<std::string>> rotateInTokenRoute(Gtk::Widget& context, const BotInfo& bot,
                                                           std::function<async::Task<std::string>()> request,
                                                           std::optional<int64_t> ownerId) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  // Without a navigator the request is not started at all, so the bot keeps its token, and the
  // caller gets the same none as after a closed reveal.
  if (navigator == nullptr) co_return std::nullopt;
  auto page = std::make_unique<TokenPage>();
  page->wait();
  TokenPage* raw = page.get();
  async::Deferred<std::any> popped = pushProtected(*navigator, std::move(page));
  // Added only after the push: on failure the step looks up the page's route, and a request that
  // failed at once would find none if it ran earlier.
  raw->steps().add(rotateStep(raw, bot, std::move(request), ownerId));
  const std::any result = co_await popped.wait();
  if (const auto* text = std::any_cast<std::string>(&result)) co_return *text;
  co_return std::nullopt;
}

}  // namespace plimo
