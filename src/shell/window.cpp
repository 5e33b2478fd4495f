#include "shell/window.h"

#include "shell/backend.h"
#include "shell/runtime.h"

namespace velmaris::shell {

namespace {

template <class Fn>
Result<void> on_live(Runtime& rt, const std::shared_ptr<WindowImpl>& impl, Fn fn) {
  return rt.call_on_main<Result<void>>([&]() -> Result<void> {
    if (!impl->alive()) return make_error("the window \"" + impl->label() + "\" is closed");
    return fn(*impl);
  });
}

}  // namespace

bool allow_navigation(const NavigationHandler& handler, const char* address, bool user_gesture) {
  if (!handler) return true;
  if (address == nullptr) return false;
  auto parsed = url::Url::parse(address);
  return parsed && handler(*parsed, user_gesture);
}

std::string Window::label() const { return impl_->label(); }

Result<void> Window::unminimize() {
  return on_live(*rt_, impl_, [](WindowImpl& w) { return w.unminimize(); });
}
Result<void> Window::show() {
  return on_live(*rt_, impl_, [](WindowImpl& w) { return w.show(); });
}
Result<void> Window::set_focus(const std::string& activation_token) {
  return on_live(*rt_, impl_,
                 [&activation_token](WindowImpl& w) { return w.set_focus(activation_token); });
}
Result<void> Window::close() {
  return on_live(*rt_, impl_, [](WindowImpl& w) { return w.close(); });
}
Result<void> Window::minimize() {
  return on_live(*rt_, impl_, [](WindowImpl& w) { return w.minimize(); });
}
Result<void> Window::toggle_maximize() {
  return on_live(*rt_, impl_, [](WindowImpl& w) { return w.toggle_maximize(); });
}
Result<void> Window::toggle_fullscreen() {
  return on_live(*rt_, impl_, [](WindowImpl& w) { return w.toggle_fullscreen(); });
}
std::string Window::url() const {
  return rt_->call_on_main<std::string>([&] { return impl_->url(); });
}

WindowBuilder::WindowBuilder(AppHandle app, std::string label, url::Url remote_url)
    : app_(std::move(app)), spec_{.label = std::move(label), .url = std::move(remote_url)} {}

WindowBuilder& WindowBuilder::title(std::string title) {
  spec_.title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(int width, int height) {
  spec_.inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
  spec_.min_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::center() {
  spec_.center = true;
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) {
  spec_.on_navigation = std::move(handler);
  return *this;
}
WindowBuilder& WindowBuilder::on_download(DownloadHandler handler) {
  spec_.on_download = std::move(handler);
  return *this;
}
WindowBuilder& WindowBuilder::user_agent(std::string user_agent) {
  spec_.user_agent = std::move(user_agent);
  return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  spec_.initialization_scripts.push_back(std::move(script));
  return *this;
}
WindowBuilder& WindowBuilder::title_bar_style(TitleBarStyle style) {
  spec_.title_bar_style = style;
  return *this;
}
WindowBuilder& WindowBuilder::hidden_title(bool hidden) {
  spec_.hidden_title = hidden;
  return *this;
}

WindowBuilder& WindowBuilder::ask_permissions(bool ask) {
  spec_.ask_permissions = ask;
  return *this;
}

WindowBuilder& WindowBuilder::remember_state(bool remember) {
  spec_.remember_state = remember;
  return *this;
}

Result<Window> WindowBuilder::build() {
  auto rt = app_.runtime().shared_from_this();
  auto created = rt->create_window(spec_);
  if (!created) return created.failure();
  return Window(rt, std::move(*created));
}

}  // namespace velmaris::shell
