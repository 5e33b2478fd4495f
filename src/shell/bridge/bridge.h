// The page bridge, platform-neutral: decides and dispatches the calls that
// pages post, and delivers events to the pages that listen for them.
//
// Who is calling. On this web engine a script message handler registered in
// a page's main script world is reachable from every frame, cross-origin
// iframes included, and the native side learns nothing about the sender;
// the view's current address may also already be the next document's when a
// message posted by the previous one is processed. So the identity of the
// caller is fixed inside the page, where it cannot be forged:
//
//   - the message handler is registered in a script world of our own (not
//     the page's world), and the one script living in that world
//     (page/bridge-world.js) is injected at document start into the
//     top-level frame only. Frames get nothing; page script of any frame
//     cannot reach that world's globals, its message handler or its
//     built-ins, so it can neither read the invocation key nor replace the
//     functions the bridge relies on;
//   - at document start that script captures the invocation key, the
//     document's own address and a random token naming the document, and
//     sends them with every call. The page's global object
//     (page/bridge.js, in the page's world) reaches it only through DOM
//     events carrying JSON text;
//   - the native side decides every call on the address carried by the call
//     (local when it is under the embedded-content scheme, remote otherwise),
//     never on the view's current address, so a call posted just before a
//     navigation is decided for the document that made it.
//
// Threads: everything here runs on the main thread (the shell marshals
// AppHandle::emit there).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/acl.h"
#include "shell/bridge/invocation.h"
#include "shell/bridge/json.h"
#include "support/result.h"
#include "support/url.h"

namespace velmaris::shell::bridge {

// The name of the script world that holds the bridge's own script and of the
// message handler registered in it.
inline constexpr const char* kScriptWorld = "velmaris-bridge";
inline constexpr const char* kMessageHandler = "velmarisBridge";

// What the bridge reaches in the running application (the shell's runtime).
class Host {
 public:
  virtual ~Host() = default;
  // The application's command handler; false when it does not know the
  // command.
  virtual bool app_command(Invocation& call) = 0;
  // Hands "plugin:<facility>|<command>" to the facility registered under
  // that name, with the bare <command> as the call's command(); false when
  // there is no such facility or it does not know the command.
  virtual bool facility_command(std::string_view facility, Invocation& call) = 0;
  // True for addresses served under the shell's embedded-content scheme.
  virtual bool is_local(const url::Url& address) const = 0;
};

// One web view as the bridge sees it (the backend implements it).
class Page {
 public:
  virtual ~Page() = default;
  virtual std::string window_label() const = 0;
  virtual std::string webview_label() const = 0;
  // Starts moving the window with the pointer, if the primary button is
  // still held; otherwise an error.
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> toggle_maximize() = 0;
  // Runs `script` in the bridge's script world of the current top-level
  // document. Fire and forget.
  virtual void run_in_bridge_world(std::string script) = 0;
};

// The answer to one call, JSON text for the bridge's world script:
// {"ok":true,"value":<value>} or {"ok":false,"error":"<text>"}.
using Reply = std::function<void(std::string envelope)>;

std::string ok_envelope(const Json& value);
std::string error_envelope(std::string_view error);

class Bridge {
 public:
  // `key` is the launch's invocation key; `table` and `host` must outlive
  // the bridge.
  Bridge(const AccessTable& table, std::string key, Host& host);

  // Handles one message posted by the bridge's world script of `page`.
  // `reply` is called exactly once, before or after this returns.
  //
  // Order: the invocation key (and the message's shape); the access table,
  // on the command name, the window label and the calling document's
  // address; only then the arguments and the command's handler.
  void handle_message(Page& page, std::string_view message, Reply reply);

  // Delivers `event` with `payload` to every document that listens for it.
  void emit(std::string_view event, const Json& payload);

  // The main frame of `page` committed a new document: the old document's
  // listeners are gone.
  void document_committed(Page& page);
  // `page` is being destroyed.
  void page_closed(Page& page);

  // The bridge world's script with the invocation key filled in.
  std::string bridge_world_script() const;

  const std::string& key() const { return key_; }
  const AccessTable& table() const { return table_; }
  std::size_t listener_count(const Page& page) const;

 private:
  struct Listener {
    std::string event;
    std::uint64_t handler = 0;
  };
  struct PageListeners {
    std::string document;  // token of the document the listeners belong to
    std::vector<Listener> listeners;
    std::vector<std::string> gone;  // tokens of the last documents replaced by a navigation
  };

  void dispatch(Page& page, const std::string& document, Invocation& call);
  void listen(Page& page, const std::string& document, Invocation& call);
  void unlisten(Page& page, const std::string& document, Invocation& call);

  const AccessTable& table_;
  std::string key_;
  Host& host_;
  std::map<Page*, PageListeners> listeners_;
};

// Event names a page may listen for: 1 to 256 characters of letters, digits
// and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace velmaris::shell::bridge
