// How the shell holds what GLib hands out, in one idiom:
//   - every reference kept beyond a call is a std::unique_ptr with the type's
//     own release (GObjectPtr<T>, GVariantPtr, ...; the engine's types in
//     gtk/gobject_ptr.h): one owner, released when it goes;
//   - adopt(p) holds a reference we were given (a "transfer full" return),
//     retain(p) takes one of our own (sinking a floating one, as a container
//     would);
//   - SignalConnections disconnects the handlers it connected when it goes,
//     unless their object went first.
// Within one function g_autoptr / g_autofree serve as well.
#pragma once

#include <glib-object.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace velmaris::shell {

// A unique_ptr deleter that calls `Release` (never with null).
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<g_object_unref>>;
using GErrorPtr = std::unique_ptr<GError, ReleaseWith<g_error_free>>;
using GCharPtr = std::unique_ptr<gchar, ReleaseWith<g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, ReleaseWith<g_variant_unref>>;
// A list whose elements are not ours (g_list_copy, a list built to pass on).
using GListPtr = std::unique_ptr<GList, ReleaseWith<g_list_free>>;

template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}
inline GVariantPtr adopt(GVariant* value) { return GVariantPtr(value); }

template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object != nullptr ? g_object_ref_sink(object) : nullptr);
}
inline GVariantPtr retain(GVariant* value) {
  return GVariantPtr(value != nullptr ? g_variant_ref_sink(value) : nullptr);
}

// Signal handlers connected for as long as this lives: disconnected when it
// goes or on disconnect(), each unless its object was disposed first. Not
// movable: the objects' weak references point here.
class SignalConnections {
 public:
  SignalConnections() = default;
  ~SignalConnections() { disconnect(); }
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;

  void connect(gpointer object, const char* signal, GCallback handler, gpointer data,
               GConnectFlags flags = G_CONNECT_DEFAULT) {
    const gulong id = g_signal_connect_data(object, signal, handler, data, nullptr, flags);
    if (id == 0) return;
    auto* instance = G_OBJECT(object);
    if (std::none_of(handlers_.begin(), handlers_.end(),
                     [&](const Handler& h) { return h.object == instance; })) {
      g_object_weak_ref(instance, on_gone, this);
    }
    handlers_.push_back({instance, id});
  }

  void disconnect() {
    for (std::size_t i = 0; i < handlers_.size(); ++i) {
      GObject* object = handlers_[i].object;
      if (g_signal_handler_is_connected(object, handlers_[i].id))
        g_signal_handler_disconnect(object, handlers_[i].id);
      if (std::none_of(handlers_.begin() + static_cast<std::ptrdiff_t>(i) + 1, handlers_.end(),
                       [&](const Handler& h) { return h.object == object; })) {
        g_object_weak_unref(object, on_gone, this);
      }
    }
    handlers_.clear();
  }

 private:
  struct Handler {
    GObject* object;
    gulong id;
  };
  static void on_gone(gpointer self, GObject* gone) {
    auto& handlers = static_cast<SignalConnections*>(self)->handlers_;
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                  [&](const Handler& h) { return h.object == gone; }),
                   handlers.end());
  }
  std::vector<Handler> handlers_;
};

// The message of a GError, or `fallback` when there is none.
inline std::string error_text(const GError* error, const char* fallback = "unknown error") {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

}  // namespace velmaris::shell
