#include "app/screens/chat/composer/composer_reply_thumb.h"

#include "app/screens/chat/rows/picture_album.h"
#include "app/state/files/file_outbox.h"
#include "app/state/storage/storage_state.h"

namespace plimo::chat {
namespace {

// Decoded at twice the card's 36 pixels, sharp on a doubled screen.
constexpr int kThumbDecodeWidth = 72;

// Through the chat pictures' own loader: its session sends the chat server's credential to that
// server only, and the thumbnail is decoded on a worker within the pixel bound.
async::Task<Glib::RefPtr<Gdk::Pixbuf>> loadThumb(AppState& state, int64_t chat, std::string fileId) {
  StorageState& storage = state.storage();
  co_return co_await loadPicture(storage.fileUrl(chat, fileId, /*thumb=*/true), storage.imageHeaders(chat),
                                 kThumbDecodeWidth);
}

}  // namespace

ReplyLeading replyLeading(AppState& state, int64_t chat, const ReplyRef& ref) {
  ReplyLeading leading;
  if (!ref.file) return leading;
  const ChatFile& file = *ref.file;
  const bool picture = file.isImage() || file.isVideo();
  if (file.isVoice()) {
    leading.icon = "mic";
  } else if (picture) {
    leading.icon = file.isImage() ? "image" : "videocam";
  } else {
    leading.icon = "description";
  }
  if (!picture || file.id.empty() || state.fileOutbox().heldFromStranger(chat, file)) return leading;
  // The picture icon stands while the thumbnail loads and when it fails, for videos too.
  leading.icon = "image";
  const std::string id = file.id;
  leading.picture = ComposerCardPicture{
      .source = id, .description = file.name, .load = [&state, chat, id] { return loadThumb(state, chat, id); }};
  return leading;
}

}  // namespace plimo::chat
