#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class Model;
class Router;
struct CallerChat;
struct LateCopies;
struct Services;

// The route table: one function per endpoint family, each adding its family's routes; DevServer
// calls each once at start, in any order (the router ranks literal segments above parameters).
// A new family adds its routes_<family>.cc, a line here and one in DevServer::_addRoutes.
// "<chat>" stands for "/api/v1/people/{person}" and "/api/v1/groups/{group}" (addChatRoute).
//
// Version, sign-in, sign-up, sign-out, /me and tickets.
void addAccountRoutes(Router& router, Services& services);
// The live socket handshake (kSocketPath).
void addSocketRoutes(Router& router, Services& services);
// Everything under kControlPrefix but uploads and files.
void addControlRoutes(Router& router, Services& services);
// /api/v1/chats/search.
void addSearchRoutes(Router& router, Services& services);
// /api/v1/share-links.
void addShareLinkRoutes(Router& router, Router& control, Services& services);
// /api/v1/consents/{bot} and a chat's consents and usage.
void addConsentRoutes(Router& router, Services& services);
// <chat>/pinbar, <chat>/pins, <chat>/plan/hidden; the chat's plan through /_control/chats/{chat}/plan.
void addPinRoutes(Router& router, Router& control, Services& services);
// Pins and a plan of a chat made without a request (the demo world's): `pins` as (message, pinned by,
// by the bot), oldest first, none remembered; `plan` as the control interface takes it.
void seedPins(Model& model, int64_t chat, const std::vector<std::tuple<int64_t, int64_t, bool>>& pins, Json plan);
// /api/v1/folders.
void addFolderRoutes(Router& router, Services& services);
// A folder of `account` made without a request (the demo world's); `chats` are visible chat ids.
void seedFolder(Model& model, int64_t account, std::string title, std::string emoji, std::vector<int64_t> chats);
// <chat>/files, <chat>/voice, speech and transcripts, /api/v1/files, link images, voices, avatar
// pictures and uploads, <chat>/shared.
void addMediaRoutes(Router& router, Services& services);
// Resumable uploads (/api/v1/uploads/{upload}) and their control (/_control/uploads, /_control/files).
void addUploadRoutes(Router& api, Router& control, Services& services);
// /api/v1/storage.
void addStorageRoutes(Router& router, Router& control, Services& services);
// /api/v1/calls, call rooms, group calls.
void addCallRoutes(Router& router, Services& services);
// /_control/rooms: rooms, rings, room ends and mismatching join answers.
void addCallRoomControls(Router& control, Services& services);
// People by name and search, contacts, accounts, bots and own bots.
void addPeopleRoutes(Router& router, Services& services);
// /api/v1/groups and their members, settings and invites.
void addGroupRoutes(Router& router, Services& services);
// The chat list, the difference, saved messages, <chat>/messages.
void addChatRoutes(Router& router, Services& services);
// Sending, editing, recalling, forwarding and reading messages; drafts.
void addMessageRoutes(Router& router, Services& services);
// /_control/copies: the next forwards copy later, or fail to copy.
void addForwardRoutes(Router& control, Services& services);
// Whether the forward being answered copies later, counting it down; and the news of one copy that
// failed, to the account that forwarded.
LateCopies takeLateCopies(Services& services);
void tellCopyFailed(Services& services, int64_t account, int64_t chat, int64_t sourceId, int64_t sourceChat,
                    const std::string& code);
// Own account, privacy, preferences, devices, blocks, reports and servers.
void addProfileRoutes(Router& router, Services& services);
// /api/v1/avatars/presets.
void addAvatarRoutes(Router& router, Services& services);
// /api/v1/quick: quick sign-in keys.
void addQuickRoutes(Router& router, Services& services);
// The relay of room key frames between the sockets of a room session; /_control/room_keys.
void addRoomKeyRoutes(Router& control, Services& services);
// The relay of a person's "typing" frames to the other person of the chat.
void addTypingRelay(Services& services);

// A voice send under a client id that the caller's chat already holds: the first message again
// (recorded as a repeat in the ledger); none for a new or empty client id (routes_voice.cc).
std::optional<Reply> repeatedVoice(Services& services, const CallerChat& chat, const std::string& clientId);
// Puts a voice message sent with a client id into the ledger ("" records nothing).
void recordVoiceSend(Services& services, const CallerChat& chat, const std::string& clientId, const Json& message);

// A file message made from a finished resumable upload: the message post whose JSON `body` carries a
// "file_receipt" (with "caption", "album", "client_id", "reply_to"); the file gets the upload's bytes.
Reply sendFileByReceipt(Services& services, const CallerChat& chat, const Json& body);

// A multipart file send whose client id the caller already used: the answer of the first send (its
// message and the rest of its album), counted as a repeat in the ledger; none for a new client id.
// recordFileSend puts the first send's messages in the ledger.
std::optional<Reply> repeatedFileSend(Services& services, const CallerChat& chat, const std::string& clientId);
void recordFileSend(Services& services, const CallerChat& chat, const std::string& clientId, const Json& messages);

// The live socket path; its handshake also goes through the router (GET), which decides who
// may connect.
inline constexpr const char* kSocketPath = "/api/v1/ws";
// The reserved prefix of the test control interface; never logged, never matched by rules.
inline constexpr const char* kControlPrefix = "/_control/";

// The subprotocols a socket handshake offers, in order.
std::vector<std::string> socketProtocols(const Request& request);

// Read-aloud segment `index` and voice samples: short WAV tones (routes_speech.cc).
std::string speechSegmentAudio(int64_t index, int64_t lengthMs = 250);
std::string voiceSampleAudio();

// A handshake accepted by the socket route has completed: keep the connection and greet it.
void welcomeSocket(Services& services, SoupWebsocketConnection* connection, int64_t account);

}  // namespace plimo::dev
