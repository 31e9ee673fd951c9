// The state's accessors of the services it owns.

#include "app/state/app_state_parts.h"

namespace plimo {

// Each accessor dereferences its part without a check, so it may be called only once the state's
// constructor has made that part. The reference is borrowed: Parts keeps ownership, and callers
// must not hold it beyond the state.
RememberedState& AppState::rememberedState() { return *_parts->rememberedState; }
// A const unique_ptr still gives out a mutable object, so the const in the return type is all that
// keeps a const state's services read-only. Leaving it out would still compile.
const RememberedState& AppState::rememberedState() const { return *_parts->rememberedState; }
AccountPrefs& AppState::accountPrefs() { return *_parts->accountPrefs; }
const AccountPrefs& AppState::accountPrefs() const { return *_parts->accountPrefs; }
ConnectionHealth& AppState::health() { return *_parts->health; }
const ConnectionHealth& AppState::health() const { return *_parts->health; }
OriginsState& AppState::origins() { return *_parts->originsState; }
const OriginsState& AppState::origins() const { return *_parts->originsState; }
DeviceCopies& AppState::copies() { return *_parts->deviceCopies; }
const DeviceCopies& AppState::copies() const { return *_parts->deviceCopies; }
PrefsState& AppState::prefsState() { return *_parts->prefsState; }
const PrefsState& AppState::prefsState() const { return *_parts->prefsState; }
HistoryState& AppState::historyState() { return *_parts->historyState; }
const HistoryState& AppState::historyState() const { return *_parts->historyState; }
UpdateState& AppState::updates() { return *_parts->updateState; }
const UpdateState& AppState::updates() const { return *_parts->updateState; }
StorageState& AppState::storage() { return *_parts->storageState; }
const StorageState& AppState::storage() const { return *_parts->storageState; }
QuickState& AppState::quick() { return *_parts->quickState; }
const QuickState& AppState::quick() const { return *_parts->quickState; }
// The first service declared in Parts and so the last destroyed; the services declared after it
// may lean on it to their end.
HomeSections& AppState::sections() { return *_parts->homeSections; }
const HomeSections& AppState::sections() const { return *_parts->homeSections; }
// Has no const twin, so code holding a const state cannot reach it. The same goes for alerts,
// search, groups, events and outbox.
PeopleState& AppState::people() { return *_parts->peopleState; }
DeletesState& AppState::deletes() { return *_parts->deletesState; }
const DeletesState& AppState::deletes() const { return *_parts->deletesState; }
AlertsState& AppState::alerts() { return *_parts->alertsState; }
FoldersState& AppState::folderState() { return *_parts->foldersState; }
const FoldersState& AppState::folderState() const { return *_parts->foldersState; }
// The share-link state beside it in Parts has no accessor here. It is made on first use, and an
// accessor written like these would dereference null before then.
SearchState& AppState::search() { return *_parts->searchState; }
GroupsState& AppState::groups() { return *_parts->groupsState; }
TypingState& AppState::typing() { return *_parts->typingState; }
const TypingState& AppState::typing() const { return *_parts->typingState; }
PinsState& AppState::pins() { return *_parts->pinsState; }
const PinsState& AppState::pins() const { return *_parts->pinsState; }
ChatListRefresh& AppState::refresher() { return *_parts->refresher; }
const ChatListRefresh& AppState::refresher() const { return *_parts->refresher; }
// Declared last in Parts and so destroyed first: it may use the other services to its end, but
// none of them may call it from a destructor.
LiveEvents& AppState::events() { return *_parts->liveEvents; }
DifferenceApply& AppState::differences() { return *_parts->differences; }
const DifferenceApply& AppState::differences() const { return *_parts->differences; }
ThemeSync& AppState::themeSync() { return *_parts->themeSync; }
const ThemeSync& AppState::themeSync() const { return *_parts->themeSync; }
Outbox& AppState::outbox() { return *_parts->outbox; }
FileOutbox& AppState::fileOutbox() { return *_parts->fileOutbox; }
const FileOutbox& AppState::fileOutbox() const { return *_parts->fileOutbox; }
CallsState& AppState::calls() { return *_parts->callsState; }
const CallsState& AppState::calls() const { return *_parts->callsState; }
VoiceState& AppState::playback() { return *_parts->voiceState; }
const VoiceState& AppState::playback() const { return *_parts->voiceState; }
VoiceChatState& AppState::voiceChats() { return *_parts->voiceChatState; }
const VoiceChatState& AppState::voiceChats() const { return *_parts->voiceChatState; }
// Sits between the player and the voice chat in Parts, so at shutdown the voice chat goes first,
// then this, then the player.
VoiceOutbox& AppState::voiceOutbox() { return *_parts->voiceOutbox; }
const VoiceOutbox& AppState::voiceOutbox() const { return *_parts->voiceOutbox; }

}  // namespace plimo
