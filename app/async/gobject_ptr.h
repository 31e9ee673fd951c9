#pragma once

// Owning handles for GLib's reference-counted values. One reference per handle: copying adds one,
// destruction drops one. `adopt` takes over a reference the caller already owns (a `transfer full`
// return); `retain` adds a new one (a `transfer none` return or a borrowed pointer).

#include <glib-object.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace plimo::async {

template <class T, class Traits>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  ~RefPtr() { reset(); }

  RefPtr(const RefPtr& other) : _p(other._p) {
    if (_p) Traits::ref(_p);
  }
  RefPtr(RefPtr&& other) noexcept : _p(std::exchange(other._p, nullptr)) {}
  RefPtr& operator=(const RefPtr& other) {
    if (this != &other) {
      T* old = std::exchange(_p, other._p);
      if (_p) Traits::ref(_p);
      if (old) Traits::unref(old);
    }
    return *this;
  }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(_p, std::exchange(other._p, nullptr));
      if (old) Traits::unref(old);
    }
    return *this;
  }

  // Takes over a reference the caller owns. nullptr gives an empty handle.
  static RefPtr adopt(T* p) {
    RefPtr r;
    r._p = p;
    return r;
  }
  // Adds a reference to `p`. nullptr gives an empty handle.
  static RefPtr retain(T* p) {
    if (p) Traits::ref(p);
    return adopt(p);
  }

  T* get() const { return _p; }
  T* operator->() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }
  // Gives the reference to the caller (for `transfer full` parameters).
  [[nodiscard]] T* release() { return std::exchange(_p, nullptr); }
  void reset() {
    if (T* old = std::exchange(_p, nullptr)) Traits::unref(old);
  }

  friend bool operator==(const RefPtr& a, const RefPtr& b) { return a._p == b._p; }
  friend bool operator==(const RefPtr& a, std::nullptr_t) { return a._p == nullptr; }

 private:
  T* _p = nullptr;
};

namespace detail {
struct GObjectRefTraits {
  static void ref(gpointer p) { g_object_ref(p); }
  static void unref(gpointer p) { g_object_unref(p); }
};
struct GBytesRefTraits {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
struct SoupHeadersRefTraits {
  static void ref(SoupMessageHeaders* p) { soup_message_headers_ref(p); }
  static void unref(SoupMessageHeaders* p) { soup_message_headers_unref(p); }
};
struct GMainContextRefTraits {
  static void ref(GMainContext* p) { g_main_context_ref(p); }
  static void unref(GMainContext* p) { g_main_context_unref(p); }
};
struct GSourceRefTraits {
  static void ref(GSource* p) { g_source_ref(p); }
  static void unref(GSource* p) { g_source_unref(p); }
};
struct GUriRefTraits {
  static void ref(GUri* p) { g_uri_ref(p); }
  static void unref(GUri* p) { g_uri_unref(p); }
};
}  // namespace detail

// Any GObject: GObjectPtr<SoupSession>, GObjectPtr<GCancellable>, GObjectPtr<GInputStream>...
template <class T>
using GObjectPtr = RefPtr<T, detail::GObjectRefTraits>;
using BytesPtr = RefPtr<GBytes, detail::GBytesRefTraits>;
using SoupHeadersPtr = RefPtr<SoupMessageHeaders, detail::SoupHeadersRefTraits>;
using MainContextPtr = RefPtr<GMainContext, detail::GMainContextRefTraits>;
using SourcePtr = RefPtr<GSource, detail::GSourceRefTraits>;
using UriPtr = RefPtr<GUri, detail::GUriRefTraits>;

template <class T>
GObjectPtr<T> adoptGObject(T* p) {
  return GObjectPtr<T>::adopt(p);
}
template <class T>
GObjectPtr<T> retainGObject(T* p) {
  return GObjectPtr<T>::retain(p);
}

// The bytes of a GBytes as a view (empty for none); valid while the GBytes lives.
inline std::string_view bytesView(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data ? std::string_view(data, size) : std::string_view();
}

// A GError owner: frees the error at scope end. Pass `out()` where GLib wants a GError**.
class ErrorHolder {
 public:
  ErrorHolder() = default;
  ~ErrorHolder() { g_clear_error(&_e); }
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  GError** out() {
    g_clear_error(&_e);
    return &_e;
  }
  GError* get() const { return _e; }
  explicit operator bool() const { return _e != nullptr; }
  GError* operator->() const { return _e; }

 private:
  GError* _e = nullptr;
};

// A GObject signal connection that is disconnected when the holder goes away, so a handler that
// points at its owner can never run after the owner is gone. Keeps a weak pointer to the instance,
// so it is harmless when the instance died first.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handlerId) : _instance(instance), _id(handlerId) {
    if (_instance) g_object_add_weak_pointer(G_OBJECT(_instance), &_instance);
  }
  ~SignalConnection() { disconnect(); }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { moveFrom(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      moveFrom(other);
    }
    return *this;
  }

  void disconnect() {
    if (_instance) {
      if (_id) g_signal_handler_disconnect(_instance, _id);
      g_object_remove_weak_pointer(G_OBJECT(_instance), &_instance);
    }
    _instance = nullptr;
    _id = 0;
  }
  bool connected() const { return _instance != nullptr && _id != 0; }

 private:
  void moveFrom(SignalConnection& other) {
    _instance = other._instance;
    _id = other._id;
    if (_instance) {
      g_object_remove_weak_pointer(G_OBJECT(_instance), &other._instance);
      g_object_add_weak_pointer(G_OBJECT(_instance), &_instance);
    }
    other._instance = nullptr;
    other._id = 0;
  }

  gpointer _instance = nullptr;
  gulong _id = 0;
};

}  // namespace plimo::async
