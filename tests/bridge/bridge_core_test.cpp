// The bridge core between pages and handlers: the order of its checks, the
// answers, and events that reach only the documents that listen.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge/acl.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/message.h"

namespace velmaris::shell::bridge {
namespace {

// Ends in a slash, which the tests rely on when they append to it: kOrigin + "later" is another
// path of the service and kOrigin + "*" a pattern for the access table.
const std::string kOrigin = VELMARIS_TEST_WEB_ORIGIN;
// Holds no quote or backslash, so the world-script test can search for it verbatim between double
// quotes.
const std::string kKey = "k3Y!k3Y!k3Y!k3Y!k3Y!";
// An ordinary https address that parses, so a call carrying it gets past decoding and its refusal
// comes from the access table.
const std::string kPartner = "https://accounts.google.com/signin";

// The application and facilities as the bridge reaches them: named commands
// that record their calls.
class RecordingHost : public Host {
 public:
  using Command = std::function<void(Invocation&)>;
  // Looked up on each call, so a test may add handlers after the bridge has been built. A name
  // missing here makes app_command return false, which the bridge answers with "Command ... not
  // found".
  std::map<std::string, Command> commands;
  std::map<std::string, Command> facility_commands;  // by the facility's own command name
  // Filled in call order. An application command missing from `commands` leaves no entry, while a
  // facility call leaves one even when its command is unknown.
  std::vector<std::string> reached;

  bool app_command(Invocation& call) override { return run(commands, call); }
  // The facility is noted before the lookup, so "plugin:nowhere|x" leaves "facility nowhere"
  // although no handler is named x. The facility's name takes no part in the lookup itself: one
  // table serves all facilities.
  bool facility_command(std::string_view facility, Invocation& call) override {
    reached.push_back("facility " + std::string(facility));
    return run(facility_commands, call);
  }
  bool is_local(const url::Url& address) const override { return is_local_uri(address.href()); }

 private:
  // Returning true means that a handler was found, not that it answered. The "silent" handler
  // returns without resolving, and the bridge then supplies the answer.
  bool run(std::map<std::string, Command>& table, Invocation& call) {
    auto it = table.find(call.command());
    if (it == table.end()) return false;
    reached.push_back(call.command());
    it->second(call);
    return true;
  }
};

// Stands in for a web view inside a window. Both labels come from one string, so a page built as
// "settings" differs from the default in window and web view alike. Scripts are stored rather than
// run, and deliveries() reads them back.
class RecordingPage : public Page {
 public:
  explicit RecordingPage(std::string label = "main") : label_(std::move(label)) {}
  std::string window_label() const override { return label_; }
  std::string webview_label() const override { return label_; }
  Result<void> start_dragging() override {
    // Counted before the error is looked at, so a failed attempt adds one too.
    ++drags;
    if (drag_error) return make_error(*drag_error);
    return {};
  }
  Result<void> toggle_maximize() override {
    ++toggles;
    return {};
  }
  void run_in_bridge_world(std::string script) override { scripts.push_back(std::move(script)); }

  int drags = 0, toggles = 0;
  // Unset means that dragging succeeds. A text set here is what the page receives as the error of
  // its call.
  std::optional<std::string> drag_error;
  std::vector<std::string> scripts;

 private:
  std::string label_;
};

// The header line of a call from the document "d" at `address`.
std::string header(const std::string& address, const std::string& command) {
  // dump() without an indent writes a single line and escapes newlines inside strings, so the
  // first raw newline of a message marks the end of its header.
  return Json({{"key", kKey}, {"url", address}, {"doc", "d"}, {"cmd", command}}).dump();
}

// Loaded on first use and then shared by the tests of this program. It is const, so no test can
// change the grants another one sees.
const AccessTable& shipped_table() {
  static const AccessTable t = std::move(AccessTable::embedded().value());
  return t;
}

// GoogleTest builds a new fixture for each test, so listeners and recorded calls do not carry
// over. The members are public because the case table below reaches them through a BridgeCore&,
// which C++ does not allow for protected members from inside the derived test class.
class BridgeCore : public ::testing::Test {
 public:
  BridgeCore() : bridge_(shipped_table(), kKey, host_) {
    host_.commands["take_deep_links"] = [](Invocation& call) { call.resolve(Json::array()); };
    // Echoes its arguments, so a test can see from the answer that the text after the header line
    // was parsed and handed to the handler.
    host_.commands["open_external"] = [](Invocation& call) { call.resolve(call.args()); };
  }

  // Posts a call as the bridge's world script would and returns the answer.
  Json call(Page& page, const std::string& command, Json args = Json::object(),
            const std::string& address = kOrigin, const std::string& document = "doc-1",
            std::optional<std::string> key = kKey) {
    Json header = {{"url", address}, {"doc", document}, {"cmd", command}};
    // Without a key the member is left out altogether instead of being sent as null. The two are
    // different refusals: "missing invocation key" here, "invalid invocation key" for a value that
    // does not match.
    if (key) header["key"] = *key;
    // A discarded value stands for "no arguments at all" and leaves nothing after the newline. A
    // null value is sent as the text null, and so is a bare {} passed for `args`, because it
    // default-constructs a Json.
    return post(page, header.dump() + "\n" + (args.is_discarded() ? "" : args.dump()));
  }
  // Works for calls answered before handle_message returns. The callback writes to a local vector,
  // so a handler that keeps its call for later needs a test that owns the answers itself, as
  // AHandlerMayAnswerAfterItHasReturned does.
  Json post(Page& page, const std::string& message) {
    std::vector<std::string> answers;
    bridge_.handle_message(page, message,
                           [&](std::string envelope) { answers.push_back(std::move(envelope)); });
    EXPECT_EQ(answers.size(), 1u) << "every call is answered exactly once";
    // After a failed count the test carries on, so an empty list yields a null Json instead of
    // reading a front element that does not exist.
    return answers.empty() ? Json() : Json::parse(answers.front());
  }
  // Tests compare the whole envelope, so an additional or missing member fails them as surely as a
  // wrong value.
  static Json ok(Json value) { return {{"ok", true}, {"value", std::move(value)}}; }
  static Json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

  // Declared before bridge_ because members are initialized in declaration order and bridge_ is
  // built from host_. It is also destroyed after bridge_.
  RecordingHost host_;
  Bridge bridge_;
  // Carries the default label "main", the window in which the shipped table grants commands.
  RecordingPage page_;
};

// The plain path through the bridge: decode the header, decide with the shipped table, parse the
// arguments, run the handler, wrap its answer. The other tests change one part of this.
TEST_F(BridgeCore, AnswersTheServicePage) {
  EXPECT_EQ(call(page_, "take_deep_links"), ok(Json::array()));
  EXPECT_EQ(call(page_, "open_external", {{"url", "https://example.org/"}}),
            ok({{"url", "https://example.org/"}}));
  EXPECT_EQ(host_.reached, (std::vector<std::string>{"take_deep_links", "open_external"}));
}

TEST_F(BridgeCore, RefusesBeforeAnyHandlerRuns) {
  // Each case holds a function instead of a finished answer, so the call is made inside the loop,
  // where SCOPED_TRACE can name it.
  struct Case {
    std::string name;
    std::function<Json(BridgeCore&)> run;
    Json answer;
  };
  // Its calls carry the service's address and the right key, so the window label is the only thing
  // left to refuse them for.
  RecordingPage other("settings");
  const std::string acl = " not allowed by ACL";
  const Case cases[] = {
      {"no key",
       [](BridgeCore& t) {
         return t.call(t.page_, "take_deep_links", {}, kOrigin, "d", std::nullopt);
       },
       error("page call refused: missing invocation key")},
      {"wrong key",
       [](BridgeCore& t) { return t.call(t.page_, "take_deep_links", {}, kOrigin, "d", "x"); },
       error("page call refused: invalid invocation key")},
      {"not JSON", [](BridgeCore& t) { return t.post(t.page_, "take_deep_links"); },
       error("page call refused: message is not valid JSON")},
      {"partner page",
       [](BridgeCore& t) { return t.call(t.page_, "take_deep_links", {}, kPartner); },
       error("Command take_deep_links" + acl)},
      {"partner page, bad args",
       [](BridgeCore& t) { return t.call(t.page_, "open_external", Json::array({1}), kPartner); },
       error("Command open_external" + acl)},
      // The arguments of a refused call are never parsed: broken JSON, or
      // nesting that the parser would refuse, does not change the answer.
      {"partner page, arguments that are not JSON",
       [](BridgeCore& t) {
         return t.post(t.page_, header(kPartner, "open_external") + "\n{\"url\":");
       },
       error("Command open_external" + acl)},
      {"partner page, deeply nested arguments",
       [](BridgeCore& t) {
         return t.post(t.page_,
                       header(kPartner, "take_deep_links") + "\n" + std::string(100000, '['));
       },
       error("Command take_deep_links" + acl)},
      {"partner page, event subscription",
       [](BridgeCore& t) {
         // The same subscription succeeds from the service's address, so the refusal comes from
         // the address and not from the arguments.
         return t.call(t.page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 1}},
                       kPartner);
       },
       error("Command plugin:event|listen" + acl)},
      {"other window", [&other](BridgeCore& t) { return t.call(other, "take_deep_links"); },
       error("Command take_deep_links" + acl)},
      {"emit",
       [](BridgeCore& t) {
         // Comes from the service's own page in the main window: pages may listen to events but
         // not send them.
         return t.call(t.page_, "plugin:event|emit", {{"event", "deep-link"}});
       },
       error("Command plugin:event|emit" + acl)},
      {"deep-link facility",
       [](BridgeCore& t) { return t.call(t.page_, "plugin:deep-link|get_current"); },
       error("Command plugin:deep-link|get_current" + acl)},
      {"opener facility",
       [](BridgeCore& t) {
         // The service may ask for this address through open_external. Naming the facility's
         // command directly is a separate permission, which the shipped table does not give.
         return t.call(t.page_, "plugin:opener|open_url", {{"url", "https://example.org/"}});
       },
       error("Command plugin:opener|open_url" + acl)},
      {"unparseable address",
       [](BridgeCore& t) { return t.call(t.page_, "take_deep_links", {}, "::"); },
       error("Command take_deep_links" + acl)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(*this), c.answer);
  }
  // One host serves all the cases, so this single check after the loop covers each of them.
  EXPECT_TRUE(host_.reached.empty());
}

TEST_F(BridgeCore, DecidesOnTheAddressTheCallCarries) {
  // The same page (web view) with two documents: the partner's call is
  // refused even when the service's call came first, and the other way round.
  EXPECT_EQ(call(page_, "take_deep_links", {}, kOrigin, "service"), ok(Json::array()));
  EXPECT_EQ(call(page_, "take_deep_links", {}, kPartner, "partner"),
            error("Command take_deep_links not allowed by ACL"));
  // Three document tokens have called by now without a document_committed in between. Commands
  // like this one are decided by address and window; only the event subscriptions depend on which
  // document is current.
  EXPECT_EQ(call(page_, "take_deep_links", {}, kOrigin + "later", "service-2"), ok(Json::array()));
}

TEST_F(BridgeCore, TheLocalPageIsGrantedToo) {
  // The local page has no https address. It is recognized by its scheme and granted by a table
  // entry of its own.
  EXPECT_EQ(
      call(page_, "take_deep_links", {}, std::string(kLocalScheme) + "://localhost/index.html"),
      ok(Json::array()));
}

TEST_F(BridgeCore, ChecksArgumentsOnlyAfterTheDecision) {
  // [1] is valid JSON, so it passes the parser and fails on its shape. The message therefore names
  // the command, unlike the two parse errors below.
  EXPECT_EQ(call(page_, "open_external", Json::array({1})),
            error("invalid args for command `open_external`: expected a JSON object"));
  EXPECT_EQ(post(page_, header(kOrigin, "open_external") + "\n{\"url\":"),
            error("page call refused: message is not valid JSON"));
  // A thousand open brackets are also incomplete JSON, yet the answer is about depth: nesting is
  // measured before the text is parsed.
  EXPECT_EQ(post(page_, header(kOrigin, "open_external") + "\n" + std::string(1000, '[')),
            error("page call refused: message nested too deeply"));
  // Checked here, ahead of the two calls below that do reach a handler.
  EXPECT_TRUE(host_.reached.empty());
  EXPECT_EQ(call(page_, "take_deep_links", nullptr), ok(Json::array()));  // null means none
  EXPECT_EQ(call(page_, "take_deep_links", Json(Json::value_t::discarded)),
            ok(Json::array()));  // absent
}

// A table granting commands that the shipped one does not, to reach the
// dispatcher's own answers.
class BridgeDispatch : public BridgeCore {
 protected:
  // The base class is built first, so host_ already exists, and both bridges share it. table_ is
  // declared ahead of open_ because open_ is constructed from it.
  BridgeDispatch() : table_(make_table()), open_(table_, kKey, host_) {}
  static AccessTable make_table() {
    const Json entry = {{"context", "remote"}, {"url", kOrigin + "*"}, {"windows", {"main"}}};
    Json allowed;
    // Names without a handler are listed on purpose to get past the table. With the shipped one,
    // "unknown_command" would be answered "not allowed by ACL" and the "not found" answers could
    // not be seen.
    for (const char* name :
         {"unknown_command", "silent", "plugin:deep-link|get_current", "plugin:deep-link|nothing",
          "plugin:nowhere|x", "plugin:window|close", "plugin:window|start_dragging",
          "plugin:window|internal_toggle_maximize", "plugin:event|emit", "plugin:malformed",
          "later", "plugin:deep-link|later"})
      allowed[name] = {entry};
    return std::move(AccessTable::from_resolved({{"allowed", allowed}}).value());
  }
  // The counterpart of call() for the second bridge, with page, address and document fixed, since
  // here only the command and its arguments vary.
  Json call_open(const std::string& command, Json args = Json::object()) {
    Json header = {{"key", kKey}, {"url", kOrigin}, {"doc", "d"}, {"cmd", command}};
    std::vector<std::string> answers;
    open_.handle_message(page_, header.dump() + "\n" + args.dump(),
                         [&](std::string e) { answers.push_back(std::move(e)); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Json() : Json::parse(answers.front());
  }
  AccessTable table_;
  Bridge open_;
};

TEST_F(BridgeDispatch, AnswersEveryRoute) {
  // Returns without resolving or rejecting. The page still gets its one answer, which is null.
  host_.commands["silent"] = [](Invocation&) {};
  host_.facility_commands["get_current"] = [](Invocation& call) {
    // One string in braces becomes a JSON array with one element, so the page receives a list and
    // not a bare string.
    call.resolve({"velmaris://a"});
    call.reject("too late");  // a second answer is dropped
  };
  EXPECT_EQ(call_open("unknown_command"), error("Command unknown_command not found"));
  EXPECT_EQ(call_open("silent"), ok(nullptr));
  EXPECT_EQ(call_open("plugin:deep-link|get_current"), ok({"velmaris://a"}));
  EXPECT_EQ(call_open("plugin:deep-link|nothing"),
            error("Command plugin:deep-link|nothing not found"));
  EXPECT_EQ(call_open("plugin:nowhere|x"), error("Command plugin:nowhere|x not found"));
  // Window and event commands are handled inside the bridge: the list of reached handlers below
  // has no "facility window" or "facility event", even for names the bridge does not know.
  EXPECT_EQ(call_open("plugin:window|close"), error("Command plugin:window|close not found"));
  EXPECT_EQ(call_open("plugin:event|emit"), error("Command plugin:event|emit not found"));
  // Has the prefix but no "|" between facility and command, so it cannot be split and no facility
  // is asked.
  EXPECT_EQ(call_open("plugin:malformed"), error("Command plugin:malformed not found"));
  // Facilities see their own command names.
  EXPECT_EQ(host_.reached, (std::vector<std::string>{"silent", "facility deep-link", "get_current",
                                                     "facility deep-link", "facility nowhere"}));
}

// A handler that knows its answer only later (the file manager's, say)
// answers after it has returned, exactly once; one that never does answers
// null when it lets the call go.
TEST_F(BridgeDispatch, AHandlerMayAnswerAfterItHasReturned) {
  std::vector<std::shared_ptr<Invocation>> kept;
  // answer_later() moves the right to answer into the object it returns. From then on that object,
  // and no longer `call`, decides what the page hears.
  host_.commands["later"] = [&](Invocation& call) { kept.push_back(call.answer_later()); };
  host_.facility_commands["later"] = [&](Invocation& call) {
    kept.push_back(call.answer_later());
    call.resolve("now");  // the answer has moved on: dropped
  };
  std::vector<Json> answers;
  for (const char* command : {"later", "plugin:deep-link|later", "later"}) {
    const Json header = {{"key", kKey}, {"url", kOrigin}, {"doc", "d"}, {"cmd", command}};
    // Each call gets a callback that writes to the same list, so the list shows the order in which
    // answers were given, not the order of the calls.
    open_.handle_message(page_, header.dump() + "\n{}",
                         [&](std::string e) { answers.push_back(Json::parse(e)); });
  }
  EXPECT_TRUE(answers.empty()) << "answered before the handlers did";
  // Fatal on failure, because the lines below index into `kept`.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1]->command(), "later");  // still the facility's own name
  // The second call is settled before the first to show that pending calls are independent. The
  // answers arrive as "not found", "done" and finally null for the call that is let go.
  kept[1]->reject("not found");
  kept[0]->resolve("done");
  kept[0]->reject("twice");  // a second answer is dropped
  kept.clear();              // the third lets its call go unanswered
  EXPECT_EQ(answers, (std::vector<Json>{error("not found"), ok("done"), ok(nullptr)}));
}

TEST_F(BridgeDispatch, ReachesTheWindow) {
  EXPECT_EQ(call_open("plugin:window|start_dragging"), ok(nullptr));
  EXPECT_EQ(call_open("plugin:window|internal_toggle_maximize"), ok(nullptr));
  // The first drag ran without an error. From here on the page fails, and its text must reach the
  // caller unchanged.
  page_.drag_error = "the primary button is not held";
  EXPECT_EQ(call_open("plugin:window|start_dragging"), error("the primary button is not held"));
  // Both attempts count, the failed one included, which shows that the bridge asked the page each
  // time.
  EXPECT_EQ(page_.drags, 2);
  EXPECT_EQ(page_.toggles, 1);
}

// ---- Events ----

// The deliveries `page` received, as (document, event, handler ids, payload).
struct Delivery {
  std::string document, event;
  // `payload` is the value after its second decoding, not the text that stood in the script.
  Json handlers, payload;
};
// Reads each script as the page would. For a script ending in
// globalThis.__velmarisBridgeDeliver("doc-1","deep-link",[7],"null"); the part between the
// parentheses is wrapped in brackets and parsed as a JSON array, giving the document, the event,
// the handlers [7] and the text null. An argument that is not a valid JSON literal makes the parse
// throw.
std::vector<Delivery> deliveries(const RecordingPage& page) {
  std::vector<Delivery> out;
  const std::string call = "globalThis.__velmarisBridgeDeliver(";
  for (const auto& script : page.scripts) {
    auto at = script.rfind(call);
    EXPECT_NE(at, std::string::npos) << script;
    if (at == std::string::npos) continue;
    std::string args = script.substr(at + call.size());
    // Cuts at the last ");" so that the same characters inside a payload do not end the arguments
    // early.
    args = "[" + args.substr(0, args.rfind(");")) + "]";
    Json parsed = Json::parse(args);
    // The payload travels as a JSON text inside a string literal, so it takes two parses: the
    // outer one yields the text, this one the value.
    out.push_back({parsed[0], parsed[1], parsed[2], Json::parse(parsed[3].get<std::string>())});
  }
  return out;
}

TEST_F(BridgeCore, DeliversEventsOnlyToListeningDocuments) {
  // Has the default label "main", so its refusal below is due to the partner's address and not to
  // the window.
  RecordingPage partner_view;  // another web view showing a partner page
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 7}}), ok(7));
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link://new-url"}, {"handler", 8}}),
            ok(8));
  EXPECT_EQ(
      call(partner_view, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 1}}, kPartner),
      error("Command plugin:event|listen not allowed by ACL"));

  bridge_.emit("deep-link", nullptr);
  // Nobody listens to this name, so no script is run for it. That leaves two deliveries for three
  // emits.
  bridge_.emit("something-else", 1);
  bridge_.emit("deep-link://new-url", {"velmaris://x"});
  auto got = deliveries(page_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].document, "doc-1");
  EXPECT_EQ(got[0].event, "deep-link");
  EXPECT_EQ(got[0].handlers, Json::array({7}));
  EXPECT_EQ(got[0].payload, nullptr);
  EXPECT_EQ(got[1].event, "deep-link://new-url");
  EXPECT_EQ(got[1].handlers, Json::array({8}));
  EXPECT_EQ(got[1].payload, Json::array({"velmaris://x"}));
  EXPECT_TRUE(partner_view.scripts.empty());
}

TEST_F(BridgeCore, ListenersVanishWithTheirDocument) {
  ASSERT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 1}}), ok(1));
  // Only the page is passed, not a token. The bridge learns which document is now current from
  // that document's own messages, which is why "doc-2" can register below without being announced.
  bridge_.document_committed(page_);
  EXPECT_EQ(bridge_.listener_count(page_), 0u);
  bridge_.emit("deep-link", nullptr);
  EXPECT_TRUE(page_.scripts.empty());

  // A listen call of the old document arriving after the navigation
  // registers nothing.
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 2}}, kOrigin,
                 "doc-1"),
            error("the calling document is gone"));
  // The new document registers its own.
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 3}}, kOrigin,
                 "doc-2"),
            ok(3));
  bridge_.emit("deep-link", nullptr);
  auto got = deliveries(page_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].document, "doc-2");
  EXPECT_EQ(got[0].handlers, Json::array({3}));
}

// A document shown again from the back/forward cache gets its listeners
// back; one that was never kept aside (or is unknown) does not become
// current by saying it was shown.
TEST_F(BridgeCore, ListenersComeBackWithTheirDocument) {
  // Builds the notice a document posts when it is shown again: an "op" in place of a "cmd", and no
  // line of arguments.
  auto shown = [&](const std::string& document, std::optional<std::string> key = kKey) {
    Json header = {{"url", kOrigin}, {"doc", document}, {"op", "shown"}};
    if (key) header["key"] = *key;
    return post(page_, header.dump());
  };
  ASSERT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 1}}, kOrigin,
                 "service"),
            ok(1));
  bridge_.document_committed(page_);  // to a partner page, which listens to nothing
  bridge_.document_committed(page_);  // back: restored from the cache
  EXPECT_EQ(shown("service", "wrong"), error("page call refused: invalid invocation key"));
  // The message with the wrong key changed nothing: the listeners are still set aside.
  EXPECT_EQ(bridge_.listener_count(page_), 0u);
  EXPECT_EQ(shown("service"), ok(nullptr));
  EXPECT_EQ(bridge_.listener_count(page_), 1u);
  // Being shown made "service" current again, so it can add to its restored listeners. The
  // delivery below carries both handlers, in the order they were registered.
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 2}}, kOrigin,
                 "service"),
            ok(2));
  bridge_.emit("deep-link", nullptr);
  auto got = deliveries(page_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].document, "service");
  EXPECT_EQ(got[0].handlers, Json::array({1, 2}));

  // Leaving again and loading a fresh document: a stranger's "shown" is
  // ignored, the fresh document's listeners stand.
  bridge_.document_committed(page_);
  ASSERT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 3}}, kOrigin,
                 "fresh"),
            ok(3));
  // Answered like a notice that took effect, so the page cannot tell from the answer that it was
  // ignored. The listener count is what shows it.
  EXPECT_EQ(shown("stranger"), ok(nullptr));
  EXPECT_EQ(bridge_.listener_count(page_), 1u);
  // deliveries() goes through all stored scripts, so without this the earlier delivery to
  // "service" would be counted again.
  page_.scripts.clear();
  bridge_.emit("deep-link", nullptr);
  got = deliveries(page_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].document, "fresh");
  // The hidden "service" document can still come back, and "fresh" is then
  // the one kept aside.
  EXPECT_EQ(shown("service"), ok(nullptr));
  // Handlers 1 and 2 of "service". Handler 3 of "fresh" is set aside and not counted, since the
  // count covers the current document only.
  EXPECT_EQ(bridge_.listener_count(page_), 2u);
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 4}}, kOrigin,
                 "fresh"),
            error("the calling document is gone"));
}

TEST_F(BridgeCore, UnlistenStopsDelivery) {
  ASSERT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 1}}), ok(1));
  ASSERT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 2}}), ok(2));
  ASSERT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", 2}}),
            ok(2));  // once only
  // Two, not three: the repeated listen for handler 2 returned its id again but added no second
  // entry, so an event cannot run that handler twice.
  EXPECT_EQ(bridge_.listener_count(page_), 2u);
  // `eventId` is the number that listen returned, which is the handler id the page chose. Handler
  // 2 on the same event stays registered.
  EXPECT_EQ(call(page_, "plugin:event|unlisten", {{"event", "deep-link"}, {"eventId", 1}}),
            ok(nullptr));
  bridge_.emit("deep-link", nullptr);
  auto got = deliveries(page_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].handlers, Json::array({2}));
  bridge_.page_closed(page_);
  EXPECT_EQ(bridge_.listener_count(page_), 0u);
}

TEST_F(BridgeCore, RefusesMalformedSubscriptions) {
  const std::string bad_event =
      "invalid args for command `plugin:event|listen`: `event` must be an event name";
  const std::string bad_handler =
      "invalid args for command `plugin:event|listen`: `handler` must be a handler id";
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"handler", 1}}), error(bad_event));
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", ""}, {"handler", 1}}), error(bad_event));
  // An event name ends up in the script that delivers the event, so quotes and parentheses are
  // refused when the page subscribes.
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "a\");alert(1);//"}, {"handler", 1}}),
            error(bad_event));
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", std::string(257, 'a')}, {"handler", 1}}),
            error(bad_event));
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}}), error(bad_handler));
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", -1}}),
            error(bad_handler));
  // The text "1" is not converted to a number.
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "deep-link"}, {"handler", "1"}}),
            error(bad_handler));
  EXPECT_EQ(
      call(page_, "plugin:event|unlisten", {{"event", "deep-link"}}),
      error("invalid args for command `plugin:event|unlisten`: `eventId` must be a listener id"));
  // None of the refused calls left a listener behind.
  EXPECT_EQ(bridge_.listener_count(page_), 0u);
}

// 1024 listeners are accepted and the next one is refused. The cap concerns how many there are,
// not the ids, and it applies even when they all share one event.
TEST_F(BridgeCore, CapsListenersPerDocument) {
  for (int i = 1; i <= 1024; ++i)
    ASSERT_EQ(call(page_, "plugin:event|listen", {{"event", "e"}, {"handler", i}}), ok(i));
  EXPECT_EQ(call(page_, "plugin:event|listen", {{"event", "e"}, {"handler", 5000}}),
            error("too many event listeners in this page"));
}

TEST_F(BridgeCore, EventPayloadsCannotBreakOutOfTheDeliveryScript) {
  ASSERT_EQ(call(page_, "plugin:event|listen", {{"event", "e"}, {"handler", 1}}), ok(1));
  // Tries to end the string and the call, to close a script element, and to break the line with
  // U+2028. The final byte is not valid UTF-8, which nlohmann's dump() answers with an exception
  // by default, yet the event must still be delivered.
  const Json payload = {{"text", "\");throw 1;//</script>\u2028\xff"}};
  bridge_.emit("e", payload);
  auto got = deliveries(page_);
  ASSERT_EQ(got.size(), 1u);
  // Compares the first 12 characters, up to the first slash of the comment sign. The invalid last
  // byte cannot come back from JSON unchanged, so the full text is not compared.
  EXPECT_EQ(got[0].payload["text"].get<std::string>().substr(0, 12), "\");throw 1;/");
}

TEST(BridgeWorldScript, CarriesTheKeyAndTheHandlerName) {
  RecordingHost host;
  Bridge bridge(shipped_table(), kKey, host);
  const std::string script = bridge.bridge_world_script();
  // The searches are for exact source text, so renaming a constant in the script or changing its
  // spacing means changing this test as well.
  EXPECT_NE(script.find("const key = \"" + kKey + "\";"), std::string::npos);
  EXPECT_NE(script.find(std::string("const handlerName = \"") + kMessageHandler + "\";"),
            std::string::npos);
  // The limit in the script is written from the C++ constant, so the script and the bridge cannot
  // drift apart on the size of a call.
  EXPECT_NE(script.find("const maxCall = " + std::to_string(kMaxCallBytes) + ";"),
            std::string::npos);
  EXPECT_EQ(script.find("@BRIDGE_KEY@"), std::string::npos);
  EXPECT_EQ(script.find("@MAX_CALL_BYTES@"), std::string::npos);
  // Every limit the script keeps is filled in: no placeholder is left.
  EXPECT_EQ(script.find("\"@"), std::string::npos);
  EXPECT_NE(script.find("const maxInFlightBytes = " + std::to_string(kMaxInFlightBytes) + ";"),
            std::string::npos);
}

}  // namespace
}  // namespace velmaris::shell::bridge
