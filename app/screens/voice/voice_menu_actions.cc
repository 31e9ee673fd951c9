/*
 * Works out which voice entries a row's menu offers and runs the chosen one. Facts and actions use
 * the same helpers, so "speak" and "copy-words" test the row again when chosen and quietly do
 * nothing if it no longer qualifies.
 */
#include "app/screens/voice/voice_menu_actions.h"

#include <optional>

#include "app/async/task.h"
#include "app/controls/copy_text.h"
#include "app/controls/toast.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/voice/voice_bubble.h"
#include "app/screens/voice/voice_guards.h"
#include "app/state/app_state.h"
#include "app/state/voice/voice_state.h"

namespace plimo::voice_views {

namespace {

// The row's one voice message, or null when the row is anything else.
const ChatMessage* oneVoice(const std::vector<ChatMessage>& row) {
  // The size test must come first, since front() on an empty vector is undefined. The pointer
  // returned below points into `row` and lives no longer than its elements.
  if (row.size() != 1 || !row.front().file || row.front().file->kind != "voice") return nullptr;
  return &row.front();
}

// The finished transcript's text, trimmed; empty when there is none to copy.
std::string readyWords(const ChatMessage& voice) {
  // Reads `file` unchecked, so pass only a message that oneVoice returned.
  if (!voice.file->voice || voice.file->voice->transcript.status != "ok") return "";
  return std::string(kit::trim(voice.file->voice->transcript.text));
}

}  // namespace

void voiceMenuFacts(const AppState& state, const std::vector<ChatMessage>& row, message_list::MenuFacts& facts) {
  facts.canSpeak = speakTarget(state, row).has_value();
  const ChatMessage* voice = oneVoice(row);
  facts.oneVoice = voice != nullptr;
  // A finished transcript of nothing but spaces trims to empty and counts as not ready.
  facts.transcriptReady = voice != nullptr && !readyWords(*voice).empty();
}

bool voiceMenuChoice(Gtk::Widget& context, AppState& state, const std::string& value,
                     const std::vector<ChatMessage>& row) {
  if (value == "speak") {
    // True means the value was recognised, not that speech started.
    if (refusedWhileRecording(context, state.playback().voicePlayer())) return true;
    if (std::optional<ChatMessage> target = speakTarget(state, row)) {
      async::spawn(state.owned(state.playback().speak(*target)), "speak");
    }
    return true;
  }
  if (value == "copy-words") {
    const ChatMessage* voice = oneVoice(row);
    const std::string words = voice != nullptr ? readyWords(*voice) : "";
    if (words.empty()) return true;
    copyText(words);
    toast(context, std::string(tr("Đã chép chữ")));
    return true;
  }
  if (value == "edit-words") {
    // Opens no editor itself, only stores the message's key in the shared playback state.
    if (const ChatMessage* voice = oneVoice(row)) state.playback().transcriptEditing().set(VoiceBubble::editKey(*voice));
    return true;
  }
  return false;
}

}  // namespace plimo::voice_views
