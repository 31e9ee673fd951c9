#pragma once

// The multipart voice upload of an unsent entry, as every sender of the queue makes it.

#include "app/api/files_api.h"
#include "app/voice/outbox_entry.h"

namespace plimo::voice {

// The entry's clip with its facts, client id and reply target; no abort trigger and no automatic
// transcript (the caller sets them).
FilesApi::VoiceClip voiceClipUpload(const OutboxEntry& entry);

}  // namespace plimo::voice
