/*
 * Composes the texts around deleting messages: the question, the body with its warnings, and the
 * notice for each outcome. Singular and plural are separate strings, chosen by whether the count
 * is 1. The functions keep no state and depend on their arguments and the current translations.
 */
#include "app/selection/delete_texts.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "app/localisation/localisation.h"

namespace plimo::selection {

std::string deleteTitle(size_t count) {
  return count == 1 ? std::string(tr("Xoá 1 tin?")) : trf("Xoá {n} tin?", {{"n", count}});
}

std::string deleteBody(const ChatFacts& chat, const std::vector<ChatMessage>& messages) {
  std::string body(tr("Tin sẽ biến mất khỏi chat này trên mọi thiết bị của anh/chị. Không hoàn tác được."));
  if (!chat.saved) {
    // A list searched by name, rather than a map, keeps the paragraphs in order of first
    // appearance: messages from B, A, B give B with 2, then A with 1.
    std::vector<std::pair<std::string, int>> authors;
    for (const ChatMessage& message : messages) {
      // In a group the sender record decides whether a bot wrote the message, and a message
      // without a sender is not counted. Elsewhere the `fromBot` flag decides, and the profile
      // name stands in for a missing sender.
      const bool counted = chat.group ? (message.from && message.from->isBot) : message.fromBot;
      if (!counted) continue;
      const std::string name = message.from ? message.from->name : chat.profileName;
      auto found = std::find_if(authors.begin(), authors.end(), [&](const auto& a) { return a.first == name; });
      if (found == authors.end()) {
        authors.emplace_back(name, 1);
      } else {
        ++found->second;
      }
    }
    for (const auto& [name, count] : authors) {
      body += "\n\n";
      body += count == 1 ? trf("Có 1 tin của {bot}. Tin đã xoá sẽ không hiện lại, kể cả khi {bot} đang làm việc.",
                               {{"bot", name}})
                         : trf("Có {k} tin của {bot}. Tin đã xoá sẽ không hiện lại, kể cả khi {bot} đang làm việc.",
                               {{"k", count}, {"bot", name}});
    }
  }
  // The server deletes a group's messages for every member, the user's own ones too; only a staged
  // copy that never reached it leaves this device alone.
  if (chat.group && std::any_of(messages.begin(), messages.end(), [](const ChatMessage& m) { return !m.pending; })) {
    body += "\n\n" + std::string(tr("Tin sẽ bị xoá cho mọi người trong nhóm."));
  }
  return body;
}

std::optional<Notice> outcomeNotice(const DeleteOutcome& outcome, bool deleted) {
  // There is one overload per outcome, so an outcome type added to the variant without one here
  // fails to compile.
  struct Visit {
    bool deleted;
    std::optional<Notice> operator()(const DeleteDone& done) const {
      // Only success depends on `deleted`: a finished clearing stays silent, while failures of
      // both kinds give a warning.
      if (!deleted) return std::nullopt;
      return Notice{done.count == 1 ? std::string(tr("Đã xoá 1 tin")) : trf("Đã xoá {n} tin", {{"n", done.count}}),
                    false};
    }
    std::optional<Notice> operator()(const DeleteFailed& failed) const { return Notice{failed.message, true}; }
    std::optional<Notice> operator()(const DeleteOffline&) const {
      return Notice{std::string(tr("Cần có mạng để xoá tin.")), true};
    }
    std::optional<Notice> operator()(const DeleteUnsupported&) const {
      return Notice{std::string(tr("Máy chủ của chat này chưa hỗ trợ xoá tin của bot, thử lại sau.")), true};
    }
    std::optional<Notice> operator()(const DeleteRateLimited& limited) const {
      return Notice{trf("Xoá nhanh quá, thử lại sau {n} giây.", {{"n", limited.retryAfter}}), true};
    }
    std::optional<Notice> operator()(const DeleteNotAllowed&) const {
      return Notice{std::string(tr("Có tin anh/chị không được xoá.")), true};
    }
  };
  return std::visit(Visit{deleted}, outcome);
}

}  // namespace plimo::selection
