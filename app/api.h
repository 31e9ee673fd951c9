#pragma once

// The client of one server origin: the request pipeline every service operation goes through, the
// identifiers requests carry, tickets for other origins and the routing of room-key frames.
//
// Endpoint methods are members of Api kept in their own files (api_<area>.cc). They build URLs with
// `_u`; every server-given id put into a path goes through kit::encodePathSegment first.

#include <libsoup/soup.h>
#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/api_exception.h"
#include "app/api_session.h"
#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"
#include "app/async/soup.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/kit/url.h"
#include "app/ticket_box.h"

namespace plimo {

class LiveSocket;
// Records of the account, people, chat, avatar and quick sign-in operations (endpoints a).
struct Account;
struct AvatarCatalogAnswer;
struct BotInfo;
struct ChatMessage;
struct ChatSummary;
struct ChatsWithMark;
struct ClearReply;
struct CreatedBot;
struct DeleteReply;
struct Difference;
struct ForwardReply;
struct GroupPreview;
struct HistoryPage;
struct HistoryWindow;
struct Member;
struct PersonInfo;
struct Prefs;
struct Privacy;
struct QuickEnrolment;
struct ReadState;
struct SavedInfo;
struct SeenBy;
struct SyncMark;
// The answer of a request to an upload URL (app/net/store_upload.h).
struct UploadAnswer;
class IncomingFile;
namespace testing {
struct ApiAccess;
}

using Millis = std::chrono::milliseconds;
// Query parameters in the order they are written.
using Query = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The body of a response, read by one reader. The request's switch leaves `Api::requests` exactly once:
// at the end of the body, when the reader cancels (or drops the body), or when the request is aborted.
class ApiBody {
 public:
  ApiBody() = default;
  ApiBody(ApiBody&&) noexcept = default;
  ApiBody& operator=(ApiBody&& other) noexcept;
  ~ApiBody();

  // The next piece of the body, at most `maxBytes`; nullopt at the end. After an abort the first read
  // throws async::AbortedError naming the request URL and later reads give the end. A broken
  // connection throws async::TransportError.
  async::Task<std::optional<std::string>> next(size_t maxBytes = 65536);
  // The rest of the body; throws FormatError once it grows beyond `maxBytes`.
  async::Task<std::string> readAll(size_t maxBytes = async::kDefaultMaxBody);
  // The reader gives up: the connection is dropped and the switch released.
  void cancel();
  bool released() const;

 private:
  friend class Api;
  struct State;
  explicit ApiBody(std::shared_ptr<State> state) : _state(std::move(state)) {}
  std::shared_ptr<State> _state;
};

// A response whose headers have arrived; its body is still streaming.
struct ApiResponse {
  int status = 0;
  std::string url;
  async::GObjectPtr<SoupMessage> message;
  async::SoupHeadersPtr headers;
  ApiBody body;

  // The first value of a response header (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class Api {
 public:
  // Header deadlines: reads, writes, and the short one that quick checks pass explicitly.
  static constexpr Millis kReadTimeout{20000};
  static constexpr Millis kWriteTimeout{30000};
  static constexpr Millis kQuickTimeout{5000};

  struct Options {
    // Default: defaultOrigin().
    std::optional<kit::Origin> origin;
    // Default: a new signed-out session.
    std::shared_ptr<ApiSession> session;
    // None on the home client; set on every client of another origin.
    std::shared_ptr<TicketBox> tickets;
    // The HTTP client of ordinary requests; default: a new one of this Api.
    async::GObjectPtr<SoupSession> client;
  };

  // The home client talks to defaultOrigin() and signs in with the session token. `clock` times the
  // header deadlines and the tickets; it must outlive the Api.
  explicit Api(async::Clock& clock, Options options = {});
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // The service's public web site over HTTPS, or PLIMOCHAT_ORIGIN when it holds an absolute http or
  // https URL (read once per run).
  static kit::Origin defaultOrigin();

  // ---- Fields -------------------------------------------------------------------------------------

 private:
  // Declared first: onUnauthorized is bound to it.
  std::shared_ptr<ApiSession> _session;

 public:
  kit::Origin origin;
  std::shared_ptr<TicketBox> tickets;

  // The session this client shares with the home client and every client derived from it.
  ApiSession& session() const { return *_session; }
  // The session's hook, named here for LiveSocket, which still reaches it through its Api.
  std::function<void()>& onUnauthorized;

  // The caller's abort trigger of the request whose result onNetworkResult is reporting; set only
  // during that call.
  std::optional<async::AbortTrigger> currentAbortTrigger;

  SoupSession* client() const { return _client.get(); }
  // The upload client, made on first use and kept for the rest of the run.
  SoupSession* uploadClient();
  async::Clock& clock() const { return *_clock; }

  // ---- Requests -----------------------------------------------------------------------------------

  // Fires the switch of every running request. A request still waiting for its ticket goes on.
  void abortRequests();
  // Requests between sending and the end of their body.
  size_t runningRequests() const;

  // GET "/api/v1/version": its "version", "" when absent.
  async::Task<std::string> webVersion(std::optional<async::AbortTrigger> abortTrigger = {});

  // ---- Identifiers --------------------------------------------------------------------------------

  bool isPerson(int64_t chatId) const;
  std::string chatPath(int64_t chatId) const;

  static std::string capsFor();
  // capsFor(), made once.
  static const std::string& caps();
  static std::vector<std::string> pushCapsFor(std::string_view caps, std::string_view platform);
  // 16 lowercase hexadecimal digits from the secure source, made once per run.
  static const std::string& deviceId();
  // deviceId(), "_" and 16 fresh hexadecimal digits.
  static std::string newClientId();

  // ---- Other origins ------------------------------------------------------------------------------

  // POST "/api/v1/ticket" on this (home) client for the origin `url`. An answer without a text
  // "ticket" and a number "expires_at" fails with FormatError.
  async::Task<Ticket> ticketFor(std::string url);
  // The client of another origin, authorised by tickets that this client fetches. Shares this
  // client's session, but never sends its token, takes or drops one, or reports a refusal to
  // onUnauthorized. This client must outlive it. Throws std::invalid_argument for a text that is
  // not an absolute http or https URL.
  std::unique_ptr<Api> at(std::string_view origin);

  // ---- Live socket --------------------------------------------------------------------------------

  std::string socketUrl() const;
  // "Authorization" with the session token on the home origin (none when the token is empty); none
  // on other origins.
  HeaderList socketHeaders() const;
  // None on the home origin; "plimochat" and "ticket." + a fresh ticket on other origins.
  async::Task<std::vector<std::string>> socketProtocols();

  // ---- endpoints a ----
  // The operations below run on the UI loop and fail with ApiException for every transport or
  // server failure; an answer of the wrong shape fails with FormatError. The records are declared in
  // app/<record>.h (account.h, prefs.h, history_window.h, ...).

  // Changes since a sync position: GET "/api/v1/chats/difference".
  async::Task<Difference> difference(SyncMark mark);

  // Account, sign-in and devices. The sign-in operations take the answer's session token (and call
  // onTokenTaken); logout always drops it, deleteAccount only on success.
  async::Task<Account> login(std::string username, std::string password);
  async::Task<Account> registerAccount(std::string username, std::string password, std::string name,
                                       bool acceptTerms);
  // None when the session was refused (401); never reports that 401 to onUnauthorized.
  async::Task<std::optional<Account>> me();
  async::Task<void> logout();
  async::Task<void> deleteAccount(std::string password);
  async::Task<void> changePassword(std::string current, std::string fresh);
  // The about text the server keeps.
  async::Task<std::string> putAbout(std::string about);
  async::Task<Prefs> prefs();
  // `changes`: only the changed settings keys, in the order given.
  async::Task<Prefs> saveSettings(Json changes);
  // `changes`: {"pinned": bool} or {"mute": "" | "always" | "night"}.
  async::Task<Prefs> saveChatPref(int64_t chatId, Json changes);
  async::Task<Privacy> privacy();
  async::Task<Privacy> putPrivacy(Json changes);
  async::Task<void> registerDevice(std::string token, std::string env, bool previews, int64_t tzOffset,
                                   std::string alerts = {}, std::string kind = {});
  async::Task<void> registerFcmDevice(std::string token, std::string alerts, int64_t decryptFail, std::string key,
                                      bool previews, int64_t tzOffset);
  async::Task<void> removeDevice(std::string token);
  async::Task<std::vector<std::string>> servers();
  // The update manifest, as the server sent it.
  async::Task<Json> desktopBuild();
  async::Task<std::vector<Member>> blocks();
  async::Task<std::vector<Member>> block(int64_t accountId);
  async::Task<std::vector<Member>> unblock(int64_t accountId);
  async::Task<void> report(int64_t accountId, int64_t chatId, int64_t messageId, std::string note,
                           std::string reason);
  // A sign-in answer's "token", when it is text, becomes the session token (onTokenTaken is told).
  void _tookSession(const Json& answer);

  // The avatar preset catalogue, asked with "If-None-Match" when `etag` is not empty.
  async::Task<AvatarCatalogAnswer> avatarCatalog(std::string etag);

  // Quick sign-in. Signatures and public keys are raw bytes; they travel as base64url.
  async::Task<std::string> quickChallenge(std::string keyId);
  async::Task<Account> quickLogin(std::string challenge, std::string keyId, std::string signature);
  async::Task<QuickEnrolment> quickEnrollBegin(std::optional<std::string> password);
  async::Task<void> quickEnrollFinish(std::string deviceName, std::string keyId, std::string platform,
                                      std::string publicKey, std::string signature);
  async::Task<void> quickDelete(std::string keyId);

  // People, contacts and search. A user name loses its first "@" and surrounding white space.
  async::Task<PersonInfo> person(std::string name);
  async::Task<std::vector<PersonInfo>> contacts();
  async::Task<PersonInfo> putContact(int64_t accountId, std::optional<std::string> alias = std::nullopt);
  async::Task<void> deleteContact(int64_t accountId);
  async::Task<std::vector<PersonInfo>> searchPeople(std::string q);
  async::Task<std::vector<Member>> searchAccounts(std::string q);
  async::Task<std::vector<BotInfo>> searchBots(std::string q);
  async::Task<std::vector<GroupPreview>> searchGroups(std::string q);
  async::Task<BotInfo> findBot(std::string name);

  // Groups, addressed by their chat id (below minus 10^12; any other id throws std::invalid_argument).
  async::Task<GroupPreview> findGroup(std::string invite, std::string username);
  async::Task<BotInfo> joinGroup(std::string invite, std::string username);
  async::Task<BotInfo> createGroup(std::string title, std::optional<int64_t> leaderId, std::vector<int64_t> members);
  async::Task<BotInfo> groupInfo(int64_t chatId);
  async::Task<BotInfo> updateGroup(int64_t chatId, std::optional<bool> isPublic,
                                   std::optional<std::string> username);
  async::Task<BotInfo> rotateInvite(int64_t chatId);
  async::Task<void> addMember(int64_t chatId, int64_t accountId);
  async::Task<void> setRole(int64_t chatId, int64_t accountId, std::string role);
  async::Task<void> removeMember(int64_t chatId, int64_t accountId);
  async::Task<void> leaveGroup(int64_t chatId);
  async::Task<void> deleteGroup(int64_t chatId);

  // The user's own bots.
  async::Task<std::vector<BotInfo>> myBots();
  async::Task<CreatedBot> createBot(std::string username, std::string name);
  async::Task<BotInfo> renameBot(int64_t botId, std::string name);
  // The bot's new access token.
  async::Task<std::string> rotateToken(int64_t botId);
  async::Task<void> deleteBot(int64_t botId);

  // Chats, history and messages.
  async::Task<std::vector<ChatSummary>> chats();
  async::Task<ChatsWithMark> chatsWithMark();
  // The newest page (`before` 0) or the page before a message.
  async::Task<HistoryPage> history(int64_t chatId, int64_t before = 0);
  async::Task<HistoryWindow> historyAround(int64_t chatId, int64_t messageId, int64_t limit = 50);
  async::Task<ChatMessage> sendText(int64_t chatId, std::string text, std::optional<std::string> clientId,
                                    std::optional<int64_t> replyTo,
                                    std::optional<async::AbortTrigger> abort = std::nullopt);
  async::Task<ChatMessage> edit(int64_t chatId, int64_t messageId, std::string text);
  async::Task<DeleteReply> deleteMessages(int64_t chatId, std::vector<int64_t> ids, bool forBoth);
  async::Task<void> recall(int64_t chatId, int64_t messageId, bool forBoth);
  async::Task<ClearReply> clearChat(int64_t chatId, int64_t upto, bool forBoth);
  async::Task<ForwardReply> forward(int64_t personId, int64_t fromChatId, std::vector<int64_t> ids,
                                    std::string clientId);
  async::Task<ForwardReply> forwardToGroup(int64_t groupChatId, int64_t fromChatId, std::vector<int64_t> ids,
                                           std::string clientId);
  async::Task<ForwardReply> saveToSaved(int64_t chatId, std::vector<int64_t> ids,
                                        std::optional<std::string> clientId);
  async::Task<SavedInfo> savedInfo();
  async::Task<ReadState> markRead(int64_t chatId, int64_t upTo);
  async::Task<void> pressButton(int64_t chatId, int64_t messageId, std::string data);
  async::Task<SeenBy> seenBy(int64_t groupChatId, int64_t messageId);
  async::Task<void> saveDraft(int64_t chatId, std::string text);
  // ---- end endpoints a ----

  // ---- endpoints b ----
  // Result records live in their own headers (pin_bar_data.h, pin_page.h, search_page.h,
  // search_failures.h, folder_snapshot.h, usage_report.h, member.h, chat_message.h, speech_start.h,
  // voice_list.h, voice_unsupported.h, turn_ticket.h, call_history.h); include those to use them.
  // Every call fails with ApiException unless it says otherwise; strict records fail with
  // FormatError.

  // Pins and the pin bar.
  static constexpr Millis kPinBarDeadline{15000};
  // The whole call is limited to kPinBarDeadline: past it the call fails as a failed connection
  // (status 0) while the request goes on and its late answer is dropped. "pins" must be an object.
  async::Task<struct PinBarData> pinBar(int64_t chatId);
  // Without `remember` the body is an empty object.
  async::Task<void> pin(int64_t chatId, int64_t messageId, std::optional<bool> remember = std::nullopt);
  async::Task<void> unpin(int64_t chatId, int64_t messageId);
  // The number of removed pins.
  async::Task<int64_t> unpinAll(int64_t chatId);
  // 50 pins from `offset`.
  async::Task<struct PinPage> pinList(int64_t chatId, int64_t offset, bool rememberedOnly);
  async::Task<void> hidePlan(int64_t chatId, std::string planId);
  async::Task<void> showPlan(int64_t chatId);

  // Search, share links, consents and usage.
  // One page of 30 hits, over all chats or in `chatId`; `count` asks the total, in one chat only.
  // Fails with SearchOffline, SearchOff, SearchUnsupported, async::AbortedError once `abortTrigger`
  // fired (at once, also during the busy pause), an ApiException of another status, or FormatError.
  // A busy answer (429, 503 "search_busy") is tried once more after its retry-after (0 to 5 s).
  async::Task<struct SearchPage> searchMessages(std::string query,
                                                std::optional<async::AbortTrigger> abortTrigger,
                                                std::optional<int64_t> chatId = std::nullopt,
                                                bool count = false,
                                                std::optional<std::string> cursor = std::nullopt);
  // "/api/v1/share-links" + `subPath` ("" or starting with "/", already encoded); the answer object.
  async::Task<Json> shareGet(std::string subPath, std::optional<Query> query = std::nullopt);
  async::Task<Json> shareSend(std::string method, std::string subPath, std::optional<Json> body = std::nullopt);
  // The consent calls wait kQuickTimeout for the answer's headers.
  async::Task<bool> consentNeeded(int64_t botId);
  // The group's bots that still need consent, each marked as a bot.
  async::Task<std::vector<struct Member>> groupConsentNeeded(int64_t groupChatId);
  async::Task<void> giveConsent(int64_t botId);
  async::Task<std::vector<struct Member>> giveGroupConsent(int64_t groupChatId, std::vector<int64_t> botIds);
  async::Task<struct UsageReport> botUsage(int64_t chatId);

  // Folders. A stale version fails with 409 "folders_changed" whose body is the current snapshot.
  async::Task<struct FolderSnapshot> folders();
  async::Task<struct FolderCreated> createFolder(int64_t version, std::string title, std::string emoji,
                                                 std::vector<int64_t> chats);
  async::Task<struct FolderSnapshot> updateFolder(int64_t version, int64_t folderId, std::vector<int64_t> chats,
                                                  std::string emoji, std::string title);
  async::Task<struct FolderSnapshot> deleteFolder(int64_t version, int64_t folderId);
  async::Task<struct FolderSnapshot> orderFolders(int64_t version, std::vector<int64_t> ids);
  async::Task<struct FolderSnapshot> setFolderChat(int64_t version, int64_t folderId, int64_t chatId, bool member);

  // Files, voice and speech.
  static constexpr int64_t kMaxFileBytes = 52428800;

  struct VoiceClip {
    int64_t chatId = 0;
    std::optional<async::AbortTrigger> abortTrigger;
    bool autoText = false;
    std::string clientId;  // "" sends none
    int64_t durationMs = 0;
    std::string fileName;  // "voice." + the clip's extension
    std::string mime;
    std::string path;  // streamed from here; "" is an argument error
    std::optional<int64_t> replyTo;
    bool voiceMode = false;
    std::vector<int> waveform;  // levels; none sends no "waveform"
  };
  struct VoiceReceipt {
    int64_t chatId = 0;
    std::string receipt;  // of the resumable upload
    bool autoText = false;
    std::function<void()> check;  // the caller's liveness check, run before and after authorisation
    std::string clientId;
    int64_t durationMs = 0;
    std::optional<int64_t> replyTo;
    bool voiceMode = false;
    std::vector<int> waveform;
  };
  struct PlayerPass {
    HeaderList headers;
    int64_t expiryMs = 0;  // the ticket's expiry, milliseconds since the epoch
  };

  // Refuses a file send into a group chat while `groupFiles` is off (400 "group_files_unsupported").
  void _checkFileSendAllowed(int64_t chatId) const;
  // One multipart POST. A file above kMaxFileBytes fails with 413 and an unreadable one with 400,
  // both before anything is sent; "client_id" goes only to person and group chats.
  async::Task<std::vector<struct ChatMessage>> sendFiles(int64_t chatId,
                                                         std::vector<std::shared_ptr<class IncomingFile>> files,
                                                         std::string caption, std::optional<int64_t> replyTo,
                                                         std::optional<std::string> clientId = std::nullopt);
  // The clip is streamed from its path. A server without the multipart voice route (404 or 405
  // that is not a service answer) fails with VoiceUnsupported.
  async::Task<struct ChatMessage> sendVoice(VoiceClip clip);
  async::Task<struct ChatMessage> sendVoiceReceipt(VoiceReceipt post);
  async::Task<struct ChatMessage> sendFileReceipt(int64_t chatId, std::string receipt, std::string caption,
                                                  std::optional<std::string> album, std::function<void()> check,
                                                  std::string clientId, std::optional<int64_t> replyTo);
  std::string fileUrl(std::string_view fileId, bool thumb = false) const;
  // The streamed answer; a status above 399 is read whole and thrown. `downloadAbort` is the cancel
  // signal of the running download.
  async::Task<ApiResponse> openFile(std::string fileId, std::optional<async::AbortTrigger> downloadAbort = std::nullopt);
  // Asks for the first byte only and drops the body unread.
  async::Task<void> checkFile(std::string fileId);
  // The file URL on the home origin; a link asked from another origin elsewhere.
  async::Task<std::string> fileLink(std::string fileId);
  // The bearer of picture loads: the session token, or the held ticket (never fetched); none when
  // empty.
  HeaderList imageHeaders() const;
  std::string linkImageUrl(std::string_view link) const;
  // Other origins only (std::logic_error on the home client): a ticket with at least 120 s left.
  async::Task<PlayerPass> playerPass(bool renew = false);
  async::Task<struct SpeechStart> startSpeech(int64_t chatId, int64_t messageId, std::string voice, bool voiceMode);
  std::string speechUrl(int64_t chatId, std::string_view sid, int64_t index,
                        std::optional<std::string> format = std::nullopt, bool m4a = false) const;
  // Nothing is sent in a person chat.
  async::Task<void> markListened(int64_t chatId, int64_t messageId);
  async::Task<struct ChatMessage> retryTranscript(int64_t chatId, int64_t messageId);
  async::Task<struct ChatMessage> editTranscript(int64_t chatId, int64_t messageId, std::string text);
  async::Task<struct VoiceList> voices();
  std::string voiceSampleUrl(std::string_view voiceId) const;
  // The avatar of a group (when `groupChatId` is given), of an own bot, or of the account. Each
  // gives the new avatar text.
  async::Task<std::string> uploadAvatar(std::string bytes, std::optional<int64_t> botId = std::nullopt,
                                        std::optional<int64_t> groupChatId = std::nullopt);
  async::Task<std::string> choosePresetAvatar(std::string presetId, std::optional<int64_t> botId = std::nullopt,
                                              std::optional<int64_t> groupChatId = std::nullopt);
  async::Task<void> removeAvatar(std::optional<int64_t> botId = std::nullopt,
                                 std::optional<int64_t> groupChatId = std::nullopt);
  // `type` is "media", "files" or "links"; `before` above 0 pages back from that message.
  async::Task<std::vector<struct ChatMessage>> shared(int64_t personId, std::string type, int64_t before = 0);

  // Calls, rooms and storage.
  async::Task<struct TurnTicket> turnTicket();
  async::Task<void> reportCall(std::string callId, std::optional<Json> quality = std::nullopt,
                               std::optional<int64_t> rating = std::nullopt);
  // `before` in whole seconds since the epoch.
  async::Task<struct CallHistory> callHistory(int64_t limit, std::optional<int64_t> before = std::nullopt,
                                              std::optional<std::string> beforeId = std::nullopt);
  async::Task<void> callsSeen();
  // The missed count left.
  async::Task<int64_t> clearCalls();
  async::Task<int64_t> deleteCall(std::string id);
  // The join answers, unread.
  async::Task<Json> createGroupCall(int64_t groupId, std::string deviceId, std::string publicKey);
  async::Task<Json> joinCallRoom(std::string roomId, std::string deviceId, std::string publicKey);
  async::Task<void> manageCallRoom(std::string roomId, std::string action, std::string identity);
  async::Task<void> declineGroupCall(std::string roomId);
  // "/api/v1/storage" + `suffix`; the answer object.
  async::Task<Json> storageGet(std::string suffix, Query query = {});
  async::Task<Json> storageDelete(Json body);

 private:
  std::string _avatarPath(std::optional<int64_t> botId, std::optional<int64_t> groupChatId) const;
  // What `_read` makes of a response whose body `text` was read already: the answer object, or the
  // ApiException of its status. For operations that look at the body before deciding how to fail.
  Json _answerOf(const ApiResponse& response, std::string_view text, bool notifyUnauthorized = true);
  async::Task<Json> _multipart(std::string path, class MultipartForm& form,
                               std::optional<async::AbortTrigger> abortTrigger, bool voice);
  async::Task<struct PinBarData> _pinBarNow(int64_t chatId);
  // Pin-bar requests that outlived their deadline; cancelled with this client.
  std::list<async::Task<void>> _lateAnswers;

 public:
  // ---- end endpoints b ----

  // ---- uploads ----
  // The requests of the resumable upload that StoreUpload (app/net/store_upload.h) drives. The two JSON
  // calls apply the group-file rule of _checkFileSendAllowed first, then go through the write request
  // with `check` as its guard.

  // POST chat path + "/uploads" {"name", "size", "mime", "kind"}: the reservation answer.
  async::Task<Json> reserveUpload(int64_t chatId, std::shared_ptr<IncomingFile> file, std::function<void()> check,
                                  std::string kind);
  // POST chat path + "/uploads/" + the encoded id + "/ticket" {}: a fresh ticket (and URL).
  async::Task<Json> refreshUploadTicket(int64_t chatId, std::string uploadId, std::function<void()> check);
  // "HEAD" or "PUT" to the absolute upload `url` on the upload client, with no header deadline and only
  // "Authorization: PLIMO-Upload <ticket>" and, when given, "Content-Range". With `bytes` and
  // `onBytesSent` it reports the body bytes handed to the connection after each slice. The whole
  // answer, whatever its status; async::AbortedError once `abort` fired or abortRequests() stopped it,
  // async::TransportError when no HTTP answer came.
  async::Task<UploadAnswer> uploadBytes(std::string method, std::string url, std::string ticket,
                                        async::AbortSignal abort, std::optional<async::BytesPtr> bytes = std::nullopt,
                                        std::optional<std::string> range = std::nullopt,
                                        std::function<void(uint64_t)> onBytesSent = {});
  // ---- end uploads ----

  // ---- Room-key frames ----------------------------------------------------------------------------

  using RoomListener = std::function<void(const Json& frame)>;

  // Registers the listener of a room key session and hands it the frames that came early, in order.
  // Throws std::logic_error when the session has a listener already. The returned function removes
  // the registration while it is still this listener's; it is safe after the Api is gone.
  std::function<void()> listenRoomSession(const std::string& session, RoomListener listener);
  // Sends on this origin's ready socket; dropped when there is none.
  void sendRoomKeyFrame(const Json& frame);
  // true when this origin's socket becomes ready, false when it is lost or closed.
  sigc::signal<void(bool)>& roomSocketConnections() { return _roomConnections; }
  LiveSocket* roomSocket() const { return _roomSocket; }
  size_t earlyRoomFrameCount() const { return _earlyRoomFrames.size(); }

 private:
  friend class LiveSocket;
  friend class ApiBody;
  friend struct testing::ApiAccess;

  using BuildRequest = std::function<async::GObjectPtr<SoupMessage>(const async::AbortSignal&)>;

  struct HeadersOptions {
    std::optional<async::AbortTrigger> abortTrigger;
    SoupSession* client = nullptr;
    bool headerDeadline = true;
    std::optional<Millis> timeout;
    // A caller's abort that is a signal only; it stops the request like `abortTrigger`.
    std::optional<async::AbortSignal> abortSignal;
  };
  struct GetOptions {
    Query query;
    std::optional<Millis> timeout;
    std::optional<async::AbortTrigger> abortTrigger;
  };
  struct SendOptions {
    std::optional<Json> body;
    Query query;
    std::function<void()> guard;
    std::optional<Millis> timeout;
    std::optional<async::AbortTrigger> abortTrigger;
  };
  struct RequestSet;
  struct EarlyRoomFrame {
    uint64_t id;
    std::string session;
    Json frame;
    std::unique_ptr<async::Timer> timer;
  };

  // The read request.
  async::Task<Json> _get(std::string path, GetOptions options);
  // The write request.
  async::Task<Json> _send(std::string method, std::string path, SendOptions options);
  // The sending step every request goes through: completes when the headers arrive.
  async::Task<ApiResponse> _headers(BuildRequest buildRequest, HeadersOptions options);
  // The JSON object of a whole response, or ApiException for a status of 400 or more.
  async::Task<Json> _read(ApiResponse& response, bool notifyUnauthorized = true);
  async::Task<HeaderList> _pass();
  async::Task<HeaderList> _passBeforeWrite();
  std::string _u(std::string_view path, const Query& query = {},
                 std::optional<std::string_view> scheme = std::nullopt) const;
  static bool _rejectedBeforeWrite(const ApiResponse& response, const Json& answer,
                                   std::string_view text);
  // The body is well-formed UTF-8 holding a JSON object whose "error" is text: an answer of the
  // service, as opposed to a route that does not exist (a bare 404 or 405).
  static bool _isApiError(std::string_view bodyText);
  void _httpResult(int status, const std::optional<async::AbortTrigger>& abortTrigger);
  ApiBody _bodyWithAbort(async::HttpResponse response, std::string url,
                         const async::AbortSignal& abort, std::function<void()> release);
  bool _bearerSession() const { return !tickets && !_session->token.empty(); }
  static async::GObjectPtr<SoupMessage> _message(std::string_view method, const std::string& url,
                                                 const HeaderList& headers);

  void _receiveRoomFrame(const Json& frame);
  void _roomSocketReady(LiveSocket* socket);
  void _roomSocketLost(LiveSocket* socket);

  // Never null.
  async::Clock* _clock;
  async::GObjectPtr<SoupSession> _client;
  async::GObjectPtr<SoupSession> _uploadClient;
  std::shared_ptr<RequestSet> _requests;
  LiveSocket* _roomSocket = nullptr;
  sigc::signal<void(bool)> _roomConnections;
  std::map<std::string, std::pair<uint64_t, RoomListener>> _roomSessions;
  std::list<EarlyRoomFrame> _earlyRoomFrames;
  uint64_t _lastRoomId = 0;
  // Weak handles of it tell late callbacks (a body read, a cancel function) that the Api is gone.
  std::shared_ptr<Api*> _alive;
};

}  // namespace plimo
