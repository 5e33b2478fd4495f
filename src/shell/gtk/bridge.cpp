// The page bridge's WebKit side: installs the bridge in every web view and
// carries messages between the pages and the platform-neutral bridge core
// (shell/bridge/bridge.h, which explains how callers are identified).
//
// Per web view:
//   - the bridge's own script, in the script world "velmaris-bridge", top-level
//     frame, document start; the message handler is registered in that world
//     only, with replies, so each call's promise is answered natively and no
//     script of the page's own world, nor any frame, can post to it;
//   - the global page scripts (BuildContext::global_scripts, the page's
//     world, top-level frame, document start, in order);
//   - the main frame committing a new document drops the old document's
//     event listeners.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/assets.h"
#include "shell/backend.h"
#include "shell/bridge/bridge.h"
#include "shell/context.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/user_script.h"
#include "shell/runtime.h"

namespace velmaris::shell::gtk {
namespace {

constexpr const char* kPageKey = "velmaris-bridge-page";

// The runtime as the bridge core reaches it.
class RuntimeHost final : public bridge::Host {
 public:
  explicit RuntimeHost(Runtime& runtime) : rt_(runtime) {}

  bool app_command(Invocation& call) override {
    const CommandHandler& handler = rt_.command_handler();
    return handler ? handler(rt_.handle(), call) : false;
  }
  bool facility_command(std::string_view facility, Invocation& call) override {
    Facility* f = rt_.facility_by_name(facility);
    return f != nullptr && f->handle_command(rt_.handle(), call);
  }
  bool is_local(const url::Url& address) const override { return is_local_uri(address.href()); }

 private:
  Runtime& rt_;
};

}  // namespace

struct PageBridge::State {
  explicit State(Runtime& runtime)
      : host(runtime), core(runtime.context().acl, runtime.invocation_key(), host) {}
  RuntimeHost host;
  bridge::Bridge core;
};

namespace {

// One web view as the bridge sees it. Owned by the web view (object data);
// dies with it.
class ViewPage final : public bridge::Page {
 public:
  ViewPage(std::weak_ptr<PageBridge::State> bridge, WindowImpl& window, WebKitWebView* view,
           WebKitUserContentManager* ucm)
      : bridge_(std::move(bridge)), window_(window), view_(view), ucm_(retain(ucm)) {}
  ~ViewPage() override {
    handlers_.disconnect();
    if (auto state = bridge_.lock()) state->core.page_closed(*this);
  }

  // The bridge, or null once the backend that owned it is gone.
  std::shared_ptr<PageBridge::State> bridge() const { return bridge_.lock(); }

  std::string window_label() const override { return window_.label(); }
  std::string webview_label() const override { return window_.label(); }

  Result<void> start_dragging() override { return window_.start_dragging(); }
  Result<void> toggle_maximize() override { return window_.toggle_maximize(); }

  void run_in_bridge_world(std::string script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        bridge::kScriptWorld, nullptr, nullptr, nullptr, nullptr);
  }

  // Calls `handler` with this page for `ucm`'s `signal`, until this goes.
  void connect(const char* signal, GCallback handler) {
    handlers_.connect(ucm_.get(), signal, handler, this);
  }

 private:
  std::weak_ptr<PageBridge::State> bridge_;
  WindowImpl& window_;
  WebKitWebView* view_;  // owns this object
  GObjectPtr<WebKitUserContentManager> ucm_;
  SignalConnections handlers_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* page = static_cast<ViewPage*>(data);
  // The answer may come after this returns: hold the reply and the
  // context in which to make the answer's value.
  std::shared_ptr<WebKitScriptMessageReply> held = retain(reply);
  std::shared_ptr<JSCContext> ctx = retain(jsc_value_get_context(value));
  auto answer = [held, ctx](std::string envelope) {
    // The envelope is JSON text: it holds no NUL byte.
    GObjectPtr<JSCValue> text(jsc_value_new_string(ctx.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(held.get(), text.get());
  };
  auto state = page->bridge();
  if (state == nullptr || !jsc_value_is_string(value)) {
    answer(bridge::error_envelope("page call refused: message is not text"));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  state->core.handle_message(*page, text ? std::string_view(text.get()) : std::string_view(),
                             std::move(answer));
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* page = static_cast<ViewPage*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto state = page->bridge()) state->core.document_committed(*page);
}

}  // namespace

PageBridge::PageBridge(Runtime& runtime) : rt_(runtime), state_(std::make_shared<State>(runtime)) {
  runtime.set_emit_hook(
      [state = state_.get()](std::string_view event, const Json& payload) -> Result<void> {
        state->core.emit(event, payload);
        return {};
      });
}

PageBridge::~PageBridge() { rt_.set_emit_hook(nullptr); }

void PageBridge::install(WindowImpl& window, WebKitWebView* view, WebKitUserContentManager* ucm) {
  auto* page = new ViewPage(state_, window, view, ucm);
  g_object_set_data_full(G_OBJECT(view), kPageKey, page,
                         [](gpointer p) { delete static_cast<ViewPage*>(p); });

  add_document_start_script(ucm, state_->core.bridge_world_script(), bridge::kScriptWorld);
  for (const std::string& script : rt_.context().global_scripts)
    add_document_start_script(ucm, script);

  const std::string signal =
      std::string("script-message-with-reply-received::") + bridge::kMessageHandler;
  page->connect(signal.c_str(), G_CALLBACK(on_message));
  webkit_user_content_manager_register_script_message_handler_with_reply(
      ucm, bridge::kMessageHandler, bridge::kScriptWorld);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), page);
}

}  // namespace velmaris::shell::gtk
