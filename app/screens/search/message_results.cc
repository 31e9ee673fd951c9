/*
 * Decides what the home search shows, as plain data that can be checked without a display.
 * orderResultsForTab arranges the name results, while MessageResults::children turns a merged view
 * and its flags into a list of keyed rows. Note rows take their wording from noteText, which the
 * in-chat find uses as well. Keys are built from kinds, servers and message ids and not from
 * positions, so a row keeps its key when others appear around it.
 */
#include "app/screens/search/message_results.h"

#include <algorithm>

#include "app/kit/url.h"
#include "app/localisation/localisation.h"

namespace plimo {

GlobalResults orderResultsForTab(GlobalResults results, HomeTab tab) {
  // A stable partition keeps each part's order: in the bot tab, person A, bot B, person C, bot D
  // become B, D, A, C.
  std::stable_partition(results.chats.begin(), results.chats.end(),
                        [tab](const ChatSummary& row) { return chatTab(row.info) == tab; });
  if (tab == HomeTab::bot) {
    results.sections = {FoundSection::bots, FoundSection::people, FoundSection::groups};
  } else {
    results.sections = {FoundSection::people, FoundSection::groups, FoundSection::bots};
  }
  return results;
}

// Only for display; keys and retries keep the full host text, so two servers that shorten to the
// same name stay apart.
std::string shownHost(const std::string& host) {
  if (std::optional<kit::Origin> origin = kit::parseOrigin(host)) return origin->host;
  return host;
}

std::string_view noteKindName(NoteKind kind) {
  // No default case, so a compiler can warn when a new kind is not handled; the return after the
  // switch covers values outside the enum.
  switch (kind) {
    case NoteKind::unsupported: return "unsupported";
    case NoteKind::slow: return "slow";
    case NoteKind::unfinished: return "unfinished";
    case NoteKind::timeout: return "timeout";
    case NoteKind::building: return "building";
    case NoteKind::offline: return "offline";
  }
  return "offline";
}

std::string noteText(const ServerNote& note) {
  const std::string host = shownHost(note.host);
  switch (note.kind) {
    case NoteKind::unsupported:
      return trf("Máy chủ {host} chưa hỗ trợ tìm tin, tin ở các chat trên máy đó chưa có trong kết quả.",
                 {{"host", host}});
    case NoteKind::slow: return trf("Chưa tìm được ở máy chủ {host}", {{"host", host}});
    case NoteKind::unfinished: return trf("Chưa tìm được hết ở máy chủ {host}", {{"host", host}});
    case NoteKind::timeout:
      return trf("Máy chủ {host} chưa tìm xong câu này, thêm từ để thu hẹp.", {{"host", host}});
    case NoteKind::building:
      return trf("Máy chủ {host} đang chuẩn bị tìm kiếm, tin cũ có thể chưa hiện.", {{"host", host}});
    // children() leaves this note out and adds its own offline row; the in-chat find does show
    // this text.
    case NoteKind::offline: return std::string(tr("Không có mạng. Tìm lại khi có kết nối."));
  }
  return {};
}

namespace {

ResultRow noteRow(const ServerNote& note) {
  ResultRow row;
  row.kind = ResultRowKind::note;
  row.key = "msg-note-" + std::string(noteKindName(note.kind)) + "-" + note.host;
  row.text = noteText(note);
  // Only these two kinds offer a retry.
  if (note.kind == NoteKind::slow || note.kind == NoteKind::unfinished) row.retryHost = note.host;
  row.warning = note.kind == NoteKind::unsupported;
  return row;
}

}  // namespace

// Row order is fixed: notes, error, offline, hits, unfinished notes, then the empty block or the
// end line.
std::vector<ResultRow> MessageResults::children() const {
  // Static empty lists give the references below something lasting to bind to when there is no
  // view, without copying the hits when there is one.
  static const std::vector<SearchHit> kNoHits;
  static const std::vector<ServerNote> kNoNotes;
  const std::vector<SearchHit>& hits = view ? view->hits : kNoHits;
  const std::vector<ServerNote>& notes = view ? view->notes : kNoNotes;
  // Being offline matters only when there is nothing to show; with hits present, an offline note
  // adds no row.
  const bool offline =
      hits.empty() && std::any_of(notes.begin(), notes.end(), [](const ServerNote& n) { return n.kind == NoteKind::offline; });
  std::vector<ResultRow> rows;
  for (const ServerNote& note : notes) {
    // Unfinished notes wait until after the hits, since they speak of what is missing from the end
    // of the list.
    if (note.kind != NoteKind::unfinished && note.kind != NoteKind::offline) rows.push_back(noteRow(note));
  }
  if (failed) {
    rows.push_back(ResultRow{.kind = ResultRowKind::error, .key = "msg-error",
                             .text = std::string(tr("Không tìm được, thử lại"))});
  }
  if (offline) {
    rows.push_back(ResultRow{.kind = ResultRowKind::offline, .key = "msg-offline",
                             .text = std::string(tr("Không có mạng. Tìm lại khi có kết nối."))});
  }
  for (size_t i = 0; i < hits.size(); ++i) {
    const SearchHit& hit = hits[i];
    rows.push_back(ResultRow{.kind = ResultRowKind::hit,
                             .key = "msg-hit-" + hit.server + "-" + std::to_string(hit.message.id),
                             .hit = i,
                             .selected = selected && selected->first == hit.server && selected->second == hit.message.id});
  }
  for (const ServerNote& note : notes) {
    if (note.kind == NoteKind::unfinished) rows.push_back(noteRow(note));
  }
  // Claims that nothing was found only when the search is settled: loading over, no further pages,
  // and neither a failure nor a lost connection to explain the gap.
  if (view && !view->loading && hits.empty() && view->exhausted && !failed && !offline) {
    rows.push_back(ResultRow{.kind = ResultRowKind::empty, .key = "msg-empty",
                             .text = trf("Không thấy tin nào có đủ các từ “{q}”.", {{"q", query}})});
  }
  // Needs hits, so it never appears together with the empty block.
  if (!hits.empty() && view && !view->exhausted) {
    rows.push_back(ResultRow{.kind = ResultRowKind::more, .key = "msg-more",
                             .text = std::string(tr("Cuộn xuống để tải thêm"))});
  }
  return rows;
}

}  // namespace plimo
