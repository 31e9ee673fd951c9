/*
 * Offers quick sign-in in a bottom sheet and, on a yes, carries out the enrolment. The sheet's
 * buttons and its dismissal settle one shared Deferred, and offerQuickSheet waits on it, closes
 * the sheet and goes on to enableQuickFlow. That flow repeats the enrolment with a typed password
 * until it succeeds, fails for another reason or the user gives up. After each wait the calling
 * widget is looked up again through a WidgetWatch before anything is shown on it.
 */
#include "app/screens/bots/quick_offer.h"

#include <utility>

#include "app/api/api_exception.h"
#include "app/appearance/plimo_palette.h"
#include "app/controls/bottom_sheet.h"
#include "app/controls/toast.h"
#include "app/controls/top_notice.h"
#include "app/controls/widget_watch.h"
#include "app/localisation/localisation.h"
#include "app/records/quick_key.h"
#include "app/screens/bots/quick_password_dialog.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// The selector repeats the key that the constructor gives the "Để sau" button; the two strings
// have to stay the same.
constexpr const char* kStyle =
    "#quick-offer-later { color: @plimo_teal_text; min-height: 44px; background-image: none; border: none;"
    " background-color: transparent; }";

// Plain text in a colour and a pixel size (never markup).
void paint(Gtk::Label& label, const std::string& text, Argb colour, double size, bool bold = false) {
  label.set_text(text);
  chat::stylePlainLabel(label, colour, size, bold);
}

}  // namespace

QuickOfferSheet::QuickOfferSheet(QuickCalls& calls, async::Deferred<std::optional<bool>> answer)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      _calls(calls),
      _answer(std::move(answer)),
      _on(GradientButtonOptions{.label = std::string(tr("Bật")), .key = "quick-offer-on"}) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "quick-offer");
  set_margin_start(24);
  set_margin_end(24);
  set_margin_top(18);
  set_margin_bottom(20);
  _icon.get_style_context()->add_class("plimo-icon");
  toolkit::setControlKey(_icon, "quick-offer-icon");
  pack_start(_icon, Gtk::PACK_SHRINK);
  _title.set_justify(Gtk::JUSTIFY_CENTER);
  _title.set_line_wrap(true);
  // With wrapping on, this keeps the label's natural width small, so the text wraps at the width
  // the sheet gives it and does not ask for one long line.
  _title.set_max_width_chars(1);
  toolkit::setControlKey(_title, "quick-offer-title");
  pack_start(_title, Gtk::PACK_SHRINK);
  _text.set_justify(Gtk::JUSTIFY_CENTER);
  _text.set_line_wrap(true);
  _text.set_max_width_chars(1);
  toolkit::setControlKey(_text, "quick-offer-text");
  pack_start(_text, Gtk::PACK_SHRINK);
  _on.set_margin_top(8);
  _on.setOnTap([this] { _answer.resolve(true); });
  pack_start(_on, Gtk::PACK_SHRINK);
  _later.set_label(std::string(tr("Để sau")));
  _later.set_relief(Gtk::RELIEF_NONE);
  toolkit::setControlKey(_later, "quick-offer-later");
  _later.signal_clicked().connect([this] { _answer.resolve(false); });
  pack_start(_later, Gtk::PACK_SHRINK);
  // The texts depend on the method's name, which can change while the sheet is up.
  _changed = _calls.signalChanged().connect(sigc::mem_fun(*this, &QuickOfferSheet::_refresh));
  _refresh();
  show_all();
}

// The slot points at this sheet, while the calls object is shared and can live longer.
QuickOfferSheet::~QuickOfferSheet() { _changed.disconnect(); }

void QuickOfferSheet::_refresh() {
  const std::string name = _calls.quickName();
  const Argb text = PlimoPalette::current().text;
  // The label's text is the icon's name: "Face ID" gives "face", and any other method name gives
  // "fingerprint".
  paint(_icon, name == "Face ID" ? "face" : "fingerprint", PlimoPalette::current().tealText, 56);
  paint(_title, trf("Lần sau vào bằng {name}?", {{"name", name}}), text, 19, true);
  paint(_text,
                      trf("Mở PLIMO Chat bằng {name}, không cần gõ mật khẩu. Ảnh khuôn mặt và vân tay không rời máy này.",
                          {{"name", name}}),
                      palette::muted(), 14);
}

async::Task<void> offerQuickSheet(Gtk::Widget& context, std::shared_ptr<QuickCalls> calls) {
  // The offer counts as made for this run whatever comes of it.
  async::spawn(calls->answerQuickOffer(true), "quick sign-in");
  auto watch = std::make_unique<WidgetWatch>(context);
  async::Deferred<std::optional<bool>> answer;
  auto* content = Gtk::make_managed<QuickOfferSheet>(*calls, answer);
  const std::string name = calls->quickName();
  BottomSheet* sheet = BottomSheet::show(
      context, *content,
      BottomSheetOptions{.key = "quick-offer-sheet", .scrimKey = "quick-offer-scrim",
                         .name = trf("Lần sau vào bằng {name}?", {{"name", name}}), .maxWidth = 600},
      [answer]() mutable { answer.resolve(std::nullopt); });
  // The user can dismiss the sheet during the wait, which would leave the raw pointer dangling;
  // the weak pointer tells whether it may still be used.
  std::weak_ptr<bool> shown = sheet != nullptr ? sheet->alive() : std::weak_ptr<bool>();
  // Without a sheet nothing would settle the answer, so the wait is skipped. The value is read
  // before close(), so the dismissal callback cannot change it.
  std::optional<bool> said = sheet != nullptr ? co_await answer.wait() : std::nullopt;
  // "Bật" or "Để sau" settled the answer from inside the sheet: it goes now.
  if (!shown.expired()) sheet->close();
  // A dismissed sheet counts like "Để sau". Both go on to the last line, as does a yes whose
  // screen is gone or whose enrolment failed.
  if (said.value_or(false) && watch->get() != nullptr) {
    if (co_await enableQuickFlow(*watch->get(), calls)) co_return;
  }
  co_await calls->answerQuickOffer(false);
}

// The first try has no password. If the service then wants one, the dialog opens without an error;
// when a typed password is turned down, the next dialog opens with `wrong` set.
async::Task<bool> enableQuickFlow(Gtk::Widget& context, std::shared_ptr<QuickCalls> calls) {
  auto watch = std::make_unique<WidgetWatch>(context);
  std::optional<std::string> password;
  while (true) {
    bool wrong = false;
    try {
      if (co_await calls->enableQuick(password)) {
        if (Gtk::Widget* shown = watch->get()) {
          TopNotice::show(*shown, trf("Đã bật đăng nhập bằng {name}.", {{"name", calls->quickName()}}));
        }
        co_return true;
      }
      if (!calls->quickNeedsPassword() || watch->get() == nullptr) co_return false;
      // A refusal without an exception means a wrong password only if one was sent.
      wrong = password.has_value();
    } catch (const ApiException& e) {
      // Only "password_wrong" is worth another try; other errors are told and end the flow.
      if (e.code != "password_wrong" || watch->get() == nullptr) {
        if (Gtk::Widget* shown = watch->get()) toast(*shown, e.error);
        co_return false;
      }
      wrong = true;
    } catch (const QuickKeyError&) {
      if (Gtk::Widget* shown = watch->get()) toast(*shown, std::string(tr("Không bật được, thử lại sau.")));
      co_return false;
    }
    // Stands after the handlers because C++ allows no co_await inside a catch block; `wrong`
    // carries the result out to here. The widget is known to exist, since both ways to this line
    // checked it with no wait in between.
    std::optional<std::string> typed = co_await askQuickPassword(*watch->get(), calls->quickName(), wrong).wait();
    // No password means the user closed the dialog, which ends the flow without a message.
    if (!typed) co_return false;
    password = std::move(typed);
  }
}

}  // namespace plimo
