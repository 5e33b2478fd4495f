/*
 * Carries page calls to their handlers and events back to the pages. handle_message decodes a
 * message, asks the access table, parses the arguments and wraps the reply in an invocation that
 * dispatch routes to the application, a facility or the built-in event and window commands.
 * Listeners are kept per page and belong to the document that registered them; navigation sets
 * them aside and a return from the back/forward cache restores them. emit delivers only to the
 * listeners of each page's current document.
 */
#include "shell/bridge/bridge.h"

#include <algorithm>
#include <utility>

#include "shell/bridge/message.h"

namespace velmaris::embedded {
extern const std::string_view bridge_world_js;
}

namespace velmaris::shell::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::size_t kMaxListenersPerPage = 1024;
// The quotes belong to each placeholder, so a replacement takes the place of the whole string
// literal: a quoted JSON string for the key, a bare number for the limits.
constexpr std::string_view kKeyPlaceholder = "\"@BRIDGE_KEY@\"";
constexpr std::string_view kHandlerPlaceholder = "\"@MESSAGE_HANDLER@\"";
constexpr std::string_view kMaxCallPlaceholder = "\"@MAX_CALL_BYTES@\"";
constexpr std::string_view kMaxHeaderPlaceholder = "\"@MAX_HEADER_BYTES@\"";
constexpr std::string_view kMaxInFlightPlaceholder = "\"@MAX_IN_FLIGHT_BYTES@\"";

std::string dump(const Json& value) {
  // Writes one line and replaces invalid UTF-8 instead of throwing, so a handler's broken text
  // still yields an answer.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement containing `from` cannot loop
  // forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One call on its way to a handler. Answers at most once; null when it is
// released without an answer.
class PageInvocation final : public Invocation {
 public:
  PageInvocation(std::string command, Json args, std::string window, Reply reply)
      : command_(std::move(command)),
        args_(std::move(args)),
        window_(std::move(window)),
        reply_(std::move(reply)) {}
  // Guarantees that the page's call is settled even if the handler forgets it. After an answer, or
  // after answer_later, this does nothing.
  ~PageInvocation() override { resolve(nullptr); }
  PageInvocation(const PageInvocation&) = delete;
  PageInvocation& operator=(const PageInvocation&) = delete;

  const std::string& command() const override { return command_; }
  const Json& args() const override { return args_; }
  const std::string& window_label() const override { return window_; }
  void resolve(Json value) override {
    if (answered_) return;
    // Set before the reply runs, so a nested answer from inside the callback is ignored.
    answered_ = true;
    reply_(ok_envelope(value));
  }
  void reject(std::string error) override {
    if (answered_) return;
    answered_ = true;
    reply_(error_envelope(error));
  }
  std::shared_ptr<Invocation> answer_later() override {
    // Copies the command and arguments but moves the reply: the handler and dispatch may still
    // hold references into this call, while the right to answer must have one owner.
    auto later = std::make_shared<PageInvocation>(command_, args_, window_, std::move(reply_));
    // The new call takes over the old state and this one becomes answered, so its destructor sends
    // no early null. If the call was already answered, the later one starts out answered as well
    // and never touches the moved-from reply.
    later->answered_ = std::exchange(answered_, true);
    return later;
  }

 private:
  std::string command_;
  Json args_;
  std::string window_;
  Reply reply_;
  bool answered_ = false;
};

// A facility's view of a call: the command's own name, without the
// "plugin:<facility>|" prefix; answers go to the page's call.
class FacilityInvocation final : public Invocation {
 public:
  FacilityInvocation(Invocation& call, std::string_view command)
      : call_(&call), command_(command) {}
  // The same for a call answered later, which this one keeps.
  FacilityInvocation(std::shared_ptr<Invocation> later, std::string command)
      : call_(later.get()), later_(std::move(later)), command_(std::move(command)) {}

  const std::string& command() const override { return command_; }
  const Json& args() const override { return call_->args(); }
  const std::string& window_label() const override { return call_->window_label(); }
  void resolve(Json value) override { call_->resolve(std::move(value)); }
  void reject(std::string error) override { call_->reject(std::move(error)); }
  std::shared_ptr<Invocation> answer_later() override {
    // The underlying call hands over its reply first; the new wrapper then owns that later call
    // and keeps the short command name.
    return std::make_shared<FacilityInvocation>(call_->answer_later(), command_);
  }

 private:
  // Must stay declared before later_: members are initialised in declaration order, and the second
  // constructor reads the raw pointer before later_ takes it over.
  Invocation* call_;
  std::shared_ptr<Invocation> later_;
  std::string command_;
};

std::string not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string invalid_args(std::string_view command, std::string_view why) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(why);
}

}  // namespace

std::string ok_envelope(const Json& value) { return "{\"ok\":true,\"value\":" + dump(value) + "}"; }

std::string error_envelope(std::string_view error) {
  return "{\"ok\":false,\"error\":" + dump(Json(std::string(error))) + "}";
}

// Accepts 1 to 256 bytes of ASCII letters, digits and - / : _. "sync:done" passes; "sync.done" and
// "sync done" do not.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Bridge::Bridge(const AccessTable& table, std::string key, Host& host)
    : table_(table), key_(std::move(key)), host_(host) {}

// Values go in as JSON text, so quotes or backslashes in them cannot break the script's syntax.
std::string Bridge::bridge_world_script() const {
  std::string script(embedded::bridge_world_js);
  script = replace_all(std::move(script), kKeyPlaceholder, dump(Json(key_)));
  script = replace_all(std::move(script), kMaxCallPlaceholder, std::to_string(kMaxCallBytes));
  script = replace_all(std::move(script), kMaxHeaderPlaceholder, std::to_string(kMaxHeaderBytes));
  script =
      replace_all(std::move(script), kMaxInFlightPlaceholder, std::to_string(kMaxInFlightBytes));
  return replace_all(std::move(script), kHandlerPlaceholder, dump(Json(kMessageHandler)));
}

// Replies directly on every early exit, and moves `reply` into the invocation only once the call
// is allowed and its arguments are an object. From then on the invocation alone answers.
void Bridge::handle_message(Page& page, std::string_view message, Reply reply) {
  auto decoded = decode_page_call(message, key_);
  if (!decoded) {
    reply(error_envelope(decoded.error()));
    return;
  }
  PageCall& call = *decoded;
  // A notice that a document is showing, not a command, so it restores listeners and is answered
  // without a table lookup.
  if (call.kind == PageCall::Kind::Shown) {
    document_shown(page, call.document_token);
    reply(ok_envelope(nullptr));
    return;
  }

  // The document that made the call, as it named itself at document start.
  CallOrigin origin;
  // If the address does not parse, the origin stays remote without a URL, which no entry matches,
  // so the call is refused.
  if (auto address = url::Url::parse(call.document_url)) {
    origin.context = host_.is_local(*address) ? ExecutionContext::Local : ExecutionContext::Remote;
    origin.url = std::move(*address);
  }
  const std::string window = page.window_label();
  auto allowed = decide(table_, call.command, origin, window, page.webview_label());
  if (!allowed) {
    reply(error_envelope(allowed.error()));
    return;
  }

  // Only an allowed call has its arguments parsed.
  auto args = parse_call_args(call.args_text);
  if (!args) {
    reply(error_envelope(args.error()));
    return;
  }
  // Null arguments become an empty object, so handlers can look up members without a special case.
  if (args->is_null()) *args = Json::object();
  if (!args->is_object()) {
    reply(error_envelope(invalid_args(call.command, "expected a JSON object")));
    return;
  }
  PageInvocation invocation(std::move(call.command), std::move(*args), window, std::move(reply));
  // The token is still intact here; only the command was moved out of the decoded call.
  dispatch(page, call.document_token, invocation);
}

// Names without the prefix go to the application. "plugin:event|listen" is cut to "event|listen",
// then split at the first bar into module "event" and command "listen". An unknown event command
// falls through to the final rejection.
void Bridge::dispatch(Page& page, const std::string& document, Invocation& call) {
  const std::string& name = call.command();
  if (!name.starts_with(kPluginPrefix)) {
    if (!host_.app_command(call)) call.reject(not_found(name));
    return;
  }
  std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    call.reject(not_found(name));
    return;
  }
  std::string_view module = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  if (module == "event") {
    if (command == "listen") return listen(page, document, call);
    if (command == "unlisten") return unlisten(page, document, call);
  } else if (module == "window") {
    Result<void> done = make_error("");
    if (command == "start_dragging") {
      done = page.start_dragging();
    } else if (command == "internal_toggle_maximize") {
      done = page.toggle_maximize();
    } else {
      // Returns here so that the placeholder error in `done` is never sent.
      return call.reject(not_found(name));
    }
    if (done)
      call.resolve(nullptr);
    else
      call.reject(done.error());
    return;
  } else {
    // The short name is only for the facility. If it does not know the command, the rejection
    // below carries the full name.
    FacilityInvocation facility_call(call, command);
    if (host_.facility_command(module, facility_call)) return;
  }
  call.reject(not_found(name));
}

void Bridge::listen(Page& page, const std::string& document, Invocation& call) {
  const Json& args = call.args();
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() ||
      !valid_event_name(event->get_ref<const std::string&>()))
    return call.reject(invalid_args(call.command(), "`event` must be an event name"));
  auto handler = args.find("handler");
  if (handler == args.end() || !handler->is_number_unsigned())
    return call.reject(invalid_args(call.command(), "`handler` must be a handler id"));

  auto& registered = listeners_[&page];
  // Comes before the switch below: a late call from a document already set aside must not push out
  // the listeners of the one now showing.
  if (registered.find_hidden(document) != registered.hidden.end())
    return call.reject("the calling document is gone");
  if (registered.document != document) {
    // Listeners belong to one document; a call from another one means the
    // page has moved on (or a late call of the previous document arrived,
    // whose listeners would never be delivered anyway).
    registered.hide_current();
    registered.document = document;
  }
  Listener listener{event->get<std::string>(), handler->get<std::uint64_t>()};
  // Only the handler id is compared. A repeated id adds nothing, is not held against the limit and
  // still gets the id as its answer.
  bool known = std::any_of(registered.listeners.begin(), registered.listeners.end(),
                           [&](const Listener& l) { return l.handler == listener.handler; });
  if (!known) {
    if (registered.listeners.size() >= kMaxListenersPerPage)
      return call.reject("too many event listeners in this page");
    registered.listeners.push_back(std::move(listener));
  }
  call.resolve(handler->get<std::uint64_t>());
}

void Bridge::unlisten(Page& page, const std::string& document, Invocation& call) {
  const Json& args = call.args();
  auto event = args.find("event");
  if (event == args.end() || !event->is_string())
    return call.reject(invalid_args(call.command(), "`event` must be an event name"));
  auto id = args.find("eventId");
  if (id == args.end() || !id->is_number_unsigned())
    return call.reject(invalid_args(call.command(), "`eventId` must be a listener id"));
  auto it = listeners_.find(&page);
  // Only the current document's list is changed, so a late call from an earlier document cannot
  // remove its successor's listeners. Removing an unknown listener still succeeds with null.
  if (it != listeners_.end() && it->second.document == document) {
    auto& list = it->second.listeners;
    std::erase_if(list, [&](const Listener& l) {
      return l.handler == id->get<std::uint64_t>() &&
             l.event == event->get_ref<const std::string&>();
    });
  }
  call.resolve(nullptr);
}

void Bridge::emit(std::string_view event, const Json& payload) {
  std::string payload_text;  // serialised once, for all pages
  for (auto& [page, registered] : listeners_) {
    // Collects the ids of all matching listeners, so a page gets one script per event however many
    // handlers it has.
    Json handlers = Json::array();
    for (const auto& listener : registered.listeners)
      if (listener.event == event) handlers.push_back(listener.handler);
    if (handlers.empty()) continue;
    // Encoded twice on purpose: the payload {"a":1} becomes the string literal "{\"a\":1}", which
    // the world script receives as text. The result has at least its two quotes, so an empty
    // payload_text reliably means not yet serialised.
    if (payload_text.empty()) payload_text = dump(Json(dump(payload)));
    // The world script drops the delivery unless it is still the document
    // that registered these listeners.
    page->run_in_bridge_world(
        "globalThis.__velmarisBridgeDeliver && globalThis.__velmarisBridgeDeliver(" +
        dump(Json(registered.document)) + "," + dump(Json(std::string(event))) + "," +
        dump(handlers) + "," + payload_text + ");");
  }
}

void Bridge::document_committed(Page& page) {
  auto it = listeners_.find(&page);
  if (it == listeners_.end()) return;
  // The old document may come back from the back/forward cache; until it
  // does, a listen call of it that is still on its way registers nothing.
  it->second.hide_current();
}

void Bridge::document_shown(Page& page, const std::string& document) {
  auto& registered = listeners_[&page];
  // A first showing, or a repeated notice, leaves the current listeners alone.
  if (registered.document == document) return;
  auto hidden = registered.find_hidden(document);
  if (hidden == registered.hidden.end()) return;  // unknown, or held no listeners
  // Moved out and erased before hide_current runs, because that call appends to the same vector
  // and may drop its oldest element, which would invalidate the iterator or discard this very
  // document.
  HiddenDocument restored = std::move(*hidden);
  registered.hidden.erase(hidden);
  registered.hide_current();
  registered.document = std::move(restored.document);
  registered.listeners = std::move(restored.listeners);
}

// An empty token means there is no current document, so a second call in a row adds nothing. A
// document without listeners is still recorded, which lets listen recognise its late calls.
void Bridge::PageListeners::hide_current() {
  if (!document.empty()) {
    hidden.push_back({std::move(document), std::move(listeners)});
    // The oldest document is at the front and goes first, its listeners with it.
    if (hidden.size() > kMaxHiddenDocuments) hidden.erase(hidden.begin());
  }
  // Needed after the moves above, which leave both members valid but with unspecified contents.
  document.clear();
  listeners.clear();
}

std::vector<Bridge::HiddenDocument>::iterator Bridge::PageListeners::find_hidden(
    const std::string& token) {
  return std::find_if(hidden.begin(), hidden.end(),
                      [&](const HiddenDocument& d) { return d.document == token; });
}

// Must be called before the page is destroyed: the map is keyed by its address, and emit calls
// through that pointer. Hidden documents go too.
void Bridge::page_closed(Page& page) { listeners_.erase(&page); }

std::size_t Bridge::listener_count(const Page& page) const {
  // The cast only fits the map's key type; the page is not modified. Listeners of hidden documents
  // are not counted.
  auto it = listeners_.find(const_cast<Page*>(&page));
  return it == listeners_.end() ? 0 : it->second.listeners.size();
}

}  // namespace velmaris::shell::bridge
