/*
 * Turns a media server's signalling address into an HTTP address and posts one control request to
 * it without waiting. Each request carries a heap-allocated label through the asynchronous call;
 * the completion callback logs a failure under that label and then frees it. The requests share
 * one session and need a running main loop to complete.
 */
#include "tools/dev_service/media_control.h"

#include <libsoup/soup.h>

#include <cstdio>

namespace plimo::dev {

namespace {

SoupSession* session() {
  // Made on first use and kept for the life of the process; the timeout is in seconds.
  static SoupSession* shared = soup_session_new_with_options("timeout", 5, nullptr);
  return shared;
}

std::string escaped(const std::string& text) {
  // With no characters exempted, separators are escaped too: "a b&c" becomes "a%20b%26c" and
  // cannot start a new query parameter.
  gchar* out = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = out;
  g_free(out);
  return result;
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* target = static_cast<std::string*>(data);
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  SoupMessage* message = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  if (error != nullptr) {
    std::fprintf(stderr, "plimo_dev_service: media server %s: %s\n", target->c_str(), error->message);
    g_error_free(error);
  } else if (message != nullptr && soup_message_get_status(message) >= 300) {
    std::fprintf(stderr, "plimo_dev_service: media server %s answered %u\n", target->c_str(),
                 soup_message_get_status(message));
  }
  // A failed send gives no body, but the label has to be freed on both paths.
  if (body != nullptr) g_bytes_unref(body);
  delete target;
}

}  // namespace

void askMediaServer(const std::string& mediaUrl, const std::string& path, const std::string& room,
                    const std::string& identity, const std::string& query) {
  // The control routes listen beside the signalling, on the same host and port.
  std::string base;
  if (mediaUrl.rfind("ws://", 0) == 0) base = "http://" + mediaUrl.substr(5);
  else if (mediaUrl.rfind("wss://", 0) == 0) base = "https://" + mediaUrl.substr(6);
  else return;
  if (const size_t slash = base.find('/', base.find("://") + 3); slash != std::string::npos) base.resize(slash);
  std::string url = base + path + "?identity=" + escaped(identity) + "&room=" + escaped(room);
  // Added as it is, so the caller passes text already in query form.
  if (!query.empty()) url += "&" + query;
  SoupMessage* message = soup_message_new("POST", url.c_str());
  if (message == nullptr) return;
  soup_session_send_and_read_async(session(), message, G_PRIORITY_DEFAULT, nullptr, answered,
                                   new std::string(path + " " + identity));
  g_object_unref(message);
}

}  // namespace plimo::dev
