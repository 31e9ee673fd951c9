/*
 * Copies an outbox entry's fields into an upload request; an entry without a clip path yields an
 * empty path rather than an error here.
 */
#include "app/voice/voice_clip_upload.h"

namespace plimo::voice {

FilesApi::VoiceClip voiceClipUpload(const OutboxEntry& entry) {
  FilesApi::VoiceClip clip;
  clip.chatId = entry.chat;
  clip.clientId = entry.clientId;
  clip.durationMs = entry.durationMs;
  clip.fileName = entry.filename();
  clip.mime = entry.mime;
  clip.path = entry.clipPath.value_or("");
  clip.replyTo = entry.replyTo;
  clip.voiceMode = entry.voiceMode;
  clip.waveform = entry.waveform;
  return clip;
}

}  // namespace plimo::voice
