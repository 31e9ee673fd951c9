#pragma once

// The services the application state owns, each beside its side of the state (the adapter that
// implements the service's links interface on the state). Private to the state's own units: a view
// reaches a service through the state's accessor and never includes this header.
//
// The members are declared in the order they are destroyed in reverse: each after everything it
// leans on. The state makes them in its constructor (app_state_session.cc); a member that another
// refers to is never declared below it.

#include <memory>

#include "app/state/app_state.h"

namespace plimo {

struct AppState::Parts {
  // ---- Sides of the state: each implements one service's links interface (app_state_<area>_links.h
  // and the units named beside them). Nested here, they reach the state's private members.
  class AccountSide;     // app_state_account_links.h
  class AlertsSide;      // app_state_people_links.h
  class CallsSide;       // app_state_calls_links.h
  template <class Links>
  class ChatMapSide;     // app_state_people_links.h: the people's and groups' reach into the chat map
  class CopiesSide;      // app_state_copies_links.h
  class DeletesSide;     // app_state_deletes_links.h
  class DifferenceSide;  // app_state_refresh_links.h
  class FileSide;        // files/file_links_of_state.cc
  class FolderLinks;     // app_state_folder_links.h
  class GroupsSide;      // app_state_people_links.h
  class HealthSide;      // app_state_session.cc
  class HistoryBridge;   // app_state_history_links.h
  class LiveEventsSide;  // app_state_events_links.h
  class OriginsSide;     // app_state_origins_links.h
  class OutboxSide;      // app_state_outbox_links.h
  class PeopleSide;      // app_state_people_links.h
  class PrefsSide;       // app_state_prefs_links.h
  class QuickSide;       // app_state_session.cc
  class RefreshSide;     // app_state_refresh_links.h
  class SearchSide;      // app_state_search_side.cc
  class SectionsSide;    // app_state_sections_links.h
  class StorageSide;     // storage/storage_links_of_state.cc
  class ThemeSide;       // app_state_prefs_links.h
  struct TypingHooks;    // app_state_session.cc
  class UpdateSide;      // app_state_session.cc
  class VoiceChatsSide;  // app_state_voice_links.h
  class VoiceOutboxSide; // app_state_voice_outbox_links.h
  class VoiceSide;       // app_state_voice_links.h

  // ---- Members, in dependency order -------------------------------------------------------------------

  // The home sections (app/state/sections/).
  std::unique_ptr<SectionsSide> sectionsSide;
  std::unique_ptr<HomeSections> homeSections;
  // Deleting messages and clearing histories (app/state/deletes/).
  std::unique_ptr<DeletesSide> deletesSide;
  std::unique_ptr<DeletesState> deletesState;
  // Chat folders (app/state/folders/).
  std::unique_ptr<FolderLinks> folderLinks;
  std::unique_ptr<FoldersState> foldersState;
  // The search's side, before the search and the share-link state, which lean on it
  // (app_state_search_side.cc makes both).
  std::unique_ptr<SearchSide, void (*)(SearchSide*)> searchSide{nullptr, nullptr};
  std::unique_ptr<SearchState> searchState;
  // Groups, their members and bots (app/state/groups/), and typing (app/state/typing/).
  std::unique_ptr<GroupsSide> groupsSide;
  std::unique_ptr<GroupsState> groupsState;
  std::unique_ptr<TypingHooks> typingHooks;
  std::unique_ptr<TypingState> typingState;
  // The chat-list refresh (app/state/refresh/) and the difference apply (app/state/difference/).
  std::unique_ptr<RefreshSide> refreshSide;
  std::unique_ptr<ChatListRefresh> refresher;
  std::unique_ptr<DifferenceSide> differenceSide;
  std::unique_ptr<DifferenceApply> differences;

  std::unique_ptr<RememberedState> rememberedState;
  // The history windows (app/state/history/). They reach the pins service and the store below only
  // while running steps, which end before any member goes; going, they touch neither.
  std::unique_ptr<HistoryBridge> historyBridge;
  std::unique_ptr<HistoryState> historyState;

  // The connection health (app/state/health/).
  std::unique_ptr<HealthSide> healthSide;
  std::unique_ptr<ConnectionHealth> health;
  // The clients of further origins, the sync keepers and the live sockets (app/state/origins/): the
  // sockets tell the health above.
  std::unique_ptr<OriginsSide> originsSide;
  std::unique_ptr<OriginsState> originsState;

  std::unique_ptr<AlertsSide> alertsSide;
  std::unique_ptr<AlertsState> alertsState;

  // The device message store and the JSON chat cache writes (app/state/copies/): after the home
  // client, the chat cache and the history windows they use.
  std::unique_ptr<CopiesSide> copiesSide;
  std::unique_ptr<DeviceCopies> deviceCopies;
  std::unique_ptr<UpdateSide> updateSide;
  // The storage service and its side of the state, which it leans on (app/state/storage/).
  std::unique_ptr<StorageLinks> storageLinks;
  std::unique_ptr<StorageState> storageState;
  std::unique_ptr<QuickSide> quickSide;
  // The update check and quick sign-in (app/state/update/, app/state/quick/).
  std::unique_ptr<UpdateState> updateState;
  std::unique_ptr<QuickState> quickState;
  // Pins, plans and bot work (app/state/pins/).
  std::unique_ptr<PinsState> pinsState;

  // The theme and wallpaper choices (app/state/theme/).
  std::unique_ptr<ThemeSide> themeSide;
  std::unique_ptr<ThemeSync> themeSync;
  // Push, consents and the settings page (app/state/prefs/).
  std::unique_ptr<PrefsSide> prefsSide;
  std::unique_ptr<PrefsState> prefsState;
  // The synced preferences and drafts (app/state/account/): after the theme sync, which their loads
  // and frames lean on.
  std::unique_ptr<AccountSide> accountSide;
  std::unique_ptr<AccountPrefs> accountPrefs;
  // Blocks, contacts, person profiles, the saved summary's loads and the avatars (app/state/people/).
  std::unique_ptr<PeopleSide> peopleSide;
  std::unique_ptr<PeopleState> peopleState;

  // The sends in flight (app/state/outbox/): their policies' tries use the clients above, so they go
  // before them.
  std::unique_ptr<OutboxSide> outboxSide;
  std::unique_ptr<Outbox> outbox;

  // The share-link state (app_state_search_side.cc); made on first use, gone before the clients.
  std::unique_ptr<ShareLinksState, void (*)(ShareLinksState*)> shares{nullptr, nullptr};

  // File sends in flight and their uploaders (app/state/files/); the uploaders use the clients.
  std::unique_ptr<FileOutboxLinks> fileLinks;
  std::unique_ptr<FileOutbox> fileOutbox;

  // The voice player, the device choice and the sound output count (app/state/voice/): after the
  // clients, before the recording session and the call side, which lean on the device choice.
  std::unique_ptr<VoiceSide> voiceSide;
  std::unique_ptr<VoiceState> voiceState;

  // The recording session, its clip folder and the voice queue (app/state/voice_send/): after the
  // device choice and the player, so the session (and its device watch) goes first; before the voice
  // chat, whose microphone writes in the clip folder.
  std::unique_ptr<VoiceOutboxSide> voiceOutboxSide;
  std::unique_ptr<VoiceOutbox> voiceOutbox;
  // The voice chat with a bot (app/state/voice_chat/): it goes before the clip folder and the player.
  std::unique_ptr<VoiceChatsSide> voiceChatsSide;
  std::unique_ptr<VoiceChatState> voiceChatState;

  // One-to-one calls and group call rooms (app/state/calls/). The call devices lean on the audio
  // devices: declared after them, the call side goes first.
  std::unique_ptr<CallsSide> callsSide;
  std::unique_ptr<CallsState> callsState;

  // The live event dispatch (app/state/events/): it hands the frames to every service above, so it
  // comes after them all.
  std::unique_ptr<LiveEventsSide> liveEventsSide;
  std::unique_ptr<LiveEvents> liveEvents;
};

}  // namespace plimo
