/*
 * Puts a question between a tapped link and `open`: both entry points return false when nothing
 * was opened and share askThenOpen for the dialog.
 */
#include "app/screens/chat/rows/link_opening.h"

#include "app/controls/confirm_in_app.h"
#include "app/message_list/link_safety.h"

namespace plimo::chat {

namespace {

async::Task<bool> askThenOpen(Gtk::Widget& context, message_list::OpenLinkQuestion question, OpenAddress open) {
  // The dialog lives on the navigator, not on `context`: nothing of the context is touched after it.
  async::Deferred<bool> answer = confirmInApp(context, question.title, question.body, question.confirm);
  // Question and callback were taken by value, so they live through this wait.
  const bool confirmed = co_await answer.wait();
  if (!confirmed) co_return false;
  open(question.url);
  co_return true;
}

}  // namespace

async::Task<bool> openMessageLink(Gtk::Widget& context, message_list::LiveSpan span, OpenAddress open) {
  if (span.kind != message_list::LiveSpan::Kind::Link) co_return false;
  // `opensAtOnce` decides whether the reader is asked; the same target opens either way.
  if (span.opensAtOnce) {
    open(span.target);
    co_return true;
  }
  message_list::OpenLinkQuestion question = message_list::openLinkQuestion(span.target, span.directing);
  co_return co_await askThenOpen(context, std::move(question), std::move(open));
}

async::Task<bool> openButtonLink(Gtk::Widget& context, std::string url, OpenAddress open) {
  // No question means the address is refused: false comes back without a dialog.
  std::optional<message_list::OpenLinkQuestion> question = message_list::buttonLinkQuestion(url);
  if (!question) co_return false;
  co_return co_await askThenOpen(context, std::move(*question), std::move(open));
}

}  // namespace plimo::chat
