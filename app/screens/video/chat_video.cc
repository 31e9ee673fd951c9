/*
 * Fills a VideoBubbleInput for one chat file, binding download, progress and cancel to that file,
 * and hands the finished bubble to the caller as its owner.
 */
#include "app/screens/video/chat_video.h"

#include "app/message_list/bubble_marks.h"
#include "app/screens/search/chat_file_actions.h"
#include "app/screens/video/video_bubble.h"
#include "app/selection/download_actions.h"

namespace plimo::video {

std::unique_ptr<Gtk::Widget> chatVideo(Gtk::Widget& page, AppState& state, async::Clock& clock, const ChatFile& file,
                                       int width) {
  const selection::FileActionContext context = chat::fileActionContext(page, state, [] { return true; });
  // The callbacks outlive this call, so they hold the state by pointer and the file by copy; the
  // state must outlive the bubble.
  AppState* s = &state;
  VideoBubbleInput in;
  in.file = file;
  in.width = width;
  in.label = message_list::sizeText(file.size);
  in.download = [context, s, file] { async::spawn(selection::downloadChatFile(context, *s, file), "video"); };
  in.progress = selection::watchChatDownload(state, file);
  in.cancel = [s, file] { selection::cancelChatDownload(*s, file); };
  return std::make_unique<VideoBubble>(state, clock, std::move(in));
}

}  // namespace plimo::video
