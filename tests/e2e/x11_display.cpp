/*
 * Drives and inspects windows on an X display for the end-to-end tests. Xlib calls share one
 * connection, opened by the first call that needs it and kept until the object is destroyed.
 * Window properties are read through property(), which copies the server's data into a byte
 * vector; callers check the format before taking numbers or atoms out of it. Closing and
 * activating a window go out as client messages. Key presses, screenshots and the window manager
 * are separate programs started through the runner.
 */
#include "x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace velmaris::e2e {
namespace {

using namespace std::chrono_literals;

// Xlib's default handler ends the process on a protocol error. Returning instead lets the failed
// call report through its own result, which viewable(), geometry() and property() check.
int x_error_handler(Display*, XErrorEvent*) { return 0; }  // windows may vanish under us

}  // namespace

// Compares the bare file name exactly: "xprop" matches, "/usr/bin/xprop" does not.
bool is_x11_tool(std::string_view program) {
  for (const char* x_tool : {"xdotool", "xprop", "xwininfo", "import", "openbox", "xdpyinfo"})
    if (program == x_tool) return true;
  return false;
}

X11Display::X11Display(std::string name, fs::path work, Runner runner)
    : name_(std::move(name)), work_(std::move(work)), runner_(std::move(runner)) {}

X11Display::~X11Display() {
  if (connection_) XCloseDisplay(connection_);
}

// Opens on first use, so constructing the object needs no running server. A failed open leaves
// connection_ null, and the next call tries again.
Display* X11Display::connection() {
  require_x11("the X display");
  if (!connection_) {
    connection_ = XOpenDisplay(name_.c_str());
    if (!connection_) throw HarnessError("cannot open X display " + name_);
    XSetErrorHandler(x_error_handler);
  }
  return connection_;
}

Atom X11Display::atom(std::string_view name) {
  // False means the atom is created if nobody has used the name yet, so the result is valid before
  // any client sets such a property.
  return XInternAtom(connection(), std::string(name).c_str(), False);
}

// Gives nullopt when the window is gone or lacks the property. A property that exists but is empty
// gives an empty vector, which has_property() still counts as present.
std::optional<std::pair<Atom, std::vector<unsigned char>>> X11Display::property(WindowId w,
                                                                                Atom prop,
                                                                                int* format_out) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XSync(connection(), False);
  // The length limit counts 32-bit units, so 1 << 20 allows 4 MiB. For an absent property the call
  // still succeeds, and only the type None tells.
  if (XGetWindowProperty(connection(), w, prop, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success ||
      type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // Xlib hands format 32 items over as C longs, whatever their width. With 8-byte longs, four such
  // items make 32 bytes, which is why readers cast to long or Atom and not to a 4-byte type.
  size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
  std::vector<unsigned char> bytes(data, data + count * unit);
  XFree(data);
  if (format_out) *format_out = format;
  return std::make_pair(type, std::move(bytes));
}

std::optional<std::string> X11Display::text_property(WindowId w, std::string_view name) {
  int format = 0;
  auto p = property(w, atom(name), &format);
  if (!p || format != 8) return std::nullopt;
  return std::string(p->second.begin(), p->second.end());
}

std::string X11Display::window_title(WindowId w) {
  if (auto t = text_property(w, "_NET_WM_NAME")) return *t;
  if (auto t = text_property(w, "WM_NAME")) return *t;
  return {};
}

// Walks the window tree depth first, down to three levels below the root. The root itself (depth
// 0) is not matched, and windows at depth 3 are matched but their children are not queried. The
// nested levels matter because a window manager may put a client window inside a frame of its own.
void X11Display::collect(WindowId w, std::string_view title, std::vector<WindowId>& out,
                         int depth) {
  if (depth > 0 && window_title(w) == title) out.push_back(w);
  if (depth >= 3) return;
  Window root_ret = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  // A window that vanished since its parent was listed fails here and just ends this branch.
  if (!XQueryTree(connection(), w, &root_ret, &parent, &kids, &n)) return;
  std::vector<Window> list(kids, kids + n);
  if (kids) XFree(kids);
  for (Window k : list) collect(k, title, out, depth + 1);
}

void X11Display::client_message(WindowId target, WindowId about, std::string_view type,
                                std::array<long, 5> data, long mask) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = about;
  ev.xclient.message_type = atom(type);
  ev.xclient.format = 32;
  for (size_t i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[i];
  // With an empty mask the event goes to the client that created the target window; otherwise it
  // goes to the clients that selected those events on it.
  XSendEvent(connection(), target, False, mask, &ev);
  XFlush(connection());
}

std::vector<WindowId> X11Display::windows_named(std::string_view title) {
  std::vector<WindowId> out;
  collect(DefaultRootWindow(connection()), title, out, 0);
  return out;
}

bool X11Display::viewable(WindowId window) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(connection(), window, &a)) return false;
  return a.map_state == IsViewable;
}

Geometry X11Display::geometry(WindowId window) {
  Display* d = connection();
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a)) throw HarnessError("window vanished");
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a frame, so the window's
  // own corner (0, 0) is translated to root coordinates instead.
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return Geometry{x, y, a.width, a.height};
}

std::array<int, 4> X11Display::frame_extents(WindowId window) {
  std::array<int, 4> out{0, 0, 0, 0};
  int format = 0;
  auto p = property(window, atom("_GTK_FRAME_EXTENTS"), &format);
  // Without usable extents the result stays all zero, and content_geometry() then equals
  // geometry().
  if (!p || format != 32 || p->second.size() < 4 * sizeof(long)) return out;
  const long* v = reinterpret_cast<const long*>(p->second.data());
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<int>(v[i]);
  return out;
}

Geometry X11Display::content_geometry(WindowId window) {
  Geometry g = geometry(window);
  auto [left, right, top, bottom] = frame_extents(window);
  // The extents come as left, right, top, bottom. A 420x320 window at (100, 50) with extents 10,
  // 10, 8, 12 has its content at (110, 58), sized 400x300.
  return Geometry{g.x + left, g.y + top, g.width - left - right, g.height - top - bottom};
}

Geometry X11Display::screen() {
  Display* d = connection();
  XWindowAttributes a{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &a);
  return Geometry{0, 0, a.width, a.height};
}

bool X11Display::has_property(WindowId window, std::string_view name) {
  return property(window, atom(name)).has_value();
}

std::vector<std::string> X11Display::atom_list_property(WindowId window, std::string_view name) {
  std::vector<std::string> out;
  int format = 0;
  auto p = property(window, atom(name), &format);
  if (!p || format != 32 || p->first != XA_ATOM) return out;
  const Atom* atoms = reinterpret_cast<const Atom*>(p->second.data());
  // Each atom occupies a whole long in the copied bytes, so the count divides by sizeof(long).
  size_t n = p->second.size() / sizeof(long);
  for (size_t i = 0; i < n; ++i) {
    char* s = XGetAtomName(connection(), atoms[i]);
    if (s) {
      out.emplace_back(s);
      XFree(s);
    }
  }
  return out;
}

std::pair<std::string, std::string> X11Display::wm_class(WindowId window) {
  XClassHint hint{};
  if (!XGetClassHint(connection(), window, &hint)) return {};
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "",
                                          hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

SizeHints X11Display::size_hints(WindowId window) {
  SizeHints out;
  XSizeHints h{};
  long supplied = 0;
  if (!XGetWMNormalHints(connection(), window, &h, &supplied)) return out;
  // A size is filled in only when its flag is set, so a hint of 0 stays distinct from no hint.
  if (h.flags & PMinSize) out.min_size = std::make_pair(h.min_width, h.min_height);
  if (h.flags & PMaxSize) out.max_size = std::make_pair(h.max_width, h.max_height);
  if (h.flags & PBaseSize) out.base_size = std::make_pair(h.base_width, h.base_height);
  out.program_position = (h.flags & PPosition) != 0;
  out.user_position = (h.flags & USPosition) != 0;
  return out;
}

std::vector<std::string> X11Display::net_wm_state(WindowId window) {
  return atom_list_property(window, "_NET_WM_STATE");
}

std::optional<WindowId> X11Display::active_window() {
  Display* d = connection();
  int format = 0;
  auto p = property(DefaultRootWindow(d), atom("_NET_ACTIVE_WINDOW"), &format);
  if (!p || format != 32 || p->second.size() < sizeof(long)) return std::nullopt;
  WindowId w = *reinterpret_cast<const unsigned long*>(p->second.data());
  // The window manager may store window 0 to say that nothing is active.
  if (w == 0) return std::nullopt;
  return w;
}

// Asks the client itself to close, so it can run its own close handling; the window may still
// exist on return.
void X11Display::close_window(WindowId window) {
  client_message(window, window, "WM_PROTOCOLS",
                 {static_cast<long>(atom("WM_DELETE_WINDOW")), CurrentTime, 0, 0, 0}, NoEventMask);
}

void X11Display::request_size(WindowId window, int width, int height) {
  XResizeWindow(connection(), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // The sync ensures the server has processed the request. A window manager can intercept and
  // alter it, so the new size may come later or differ.
  XSync(connection(), False);
}

void X11Display::minimize(WindowId window) {
  Display* d = connection();
  XIconifyWindow(d, window, DefaultScreen(d));
  XFlush(d);
}

void X11Display::activate(WindowId window) {
  Display* d = connection();
  // Sent to the root with the substructure masks, which is where a window manager listens for such
  // requests.
  client_message(DefaultRootWindow(d), window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0},
                 SubstructureRedirectMask | SubstructureNotifyMask);
}

void X11Display::key(std::string_view chord, std::optional<WindowId> window) {
  require_x11("xdotool");
  if (window) {
    // Waits for the focus to arrive, because the key command below names no window and types into
    // whichever has the focus.
    auto r = runner_.run({"xdotool", "windowfocus", "--sync", std::to_string(*window)}, 30s);
    if (!r.status.success()) throw HarnessError("xdotool windowfocus failed: " + r.err);
  }
  auto r = runner_.run({"xdotool", "key", "--clearmodifiers", std::string(chord)}, 30s);
  if (!r.status.success()) throw HarnessError("xdotool key failed: " + r.err);
}

bool X11Display::window_manager_available() { return ::access("/usr/bin/openbox", X_OK) == 0; }

void X11Display::start_window_manager() {
  require_x11("an X11 window manager");
  if (window_manager_) return;
  if (!window_manager_available())
    throw HarnessError("no window manager installed (package openbox)");
  fs::path config = work_ / "openbox.xml";
  // Focus follows activation only; no decorations get in the way of geometry.
  {
    std::ofstream out(config, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
           "<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
           "<placement><policy>Smart</policy></placement>\n"
           "<desktops><number>1</number></desktops>\n"
           "</openbox_config>\n";
    if (!out) throw HarnessError("cannot write " + config.string());
  }
  window_manager_ = std::make_unique<Process>(
      runner_.start({"openbox", "--config-file", config.string()}, "openbox"));
  Display* d = connection();
  wait_until(
      [&] {
        // Checked before the property on each round, so a crashed openbox fails at once with its
        // error output instead of using up the 30 seconds.
        if (!window_manager_->running())
          throw HarnessError("openbox failed:\n" + window_manager_->err());
        return property(DefaultRootWindow(d), atom("_NET_SUPPORTING_WM_CHECK")).has_value();
      },
      "the window manager", 30s);
}

void X11Display::stop_window_manager() {
  if (window_manager_) window_manager_->terminate();
}

void X11Display::screenshot(const fs::path& file) {
  // The "png:" prefix fixes the format whatever the file's extension.
  auto r = runner_.run({"import", "-window", "root", "png:" + file.string()}, 60s);
  if (!r.status.success()) throw HarnessError("screenshot failed: " + r.err);
}

std::string X11Display::clipboard() {
  Display* d = connection();
  // The selection's owner delivers its answer to a window, so a 1x1 one is created for it and
  // never mapped.
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom into = atom("VELMARIS_E2E_CLIPBOARD");
  XConvertSelection(d, atom("CLIPBOARD"), atom("UTF8_STRING"), into, w, CurrentTime);
  XFlush(d);
  XEvent event{};
  bool answered = false;
  // Polls without blocking, up to 500 times 20 ms, so about 10 seconds. An unanswered request
  // gives an empty text, as does a refusal, which arrives with the property None.
  for (int i = 0; i < 500 && !answered; ++i) {
    answered = XCheckTypedWindowEvent(d, w, SelectionNotify, &event);
    if (!answered) std::this_thread::sleep_for(20ms);
  }
  std::string text;
  if (answered && event.xselection.property != None) {
    if (auto value = property(w, into)) text.assign(value->second.begin(), value->second.end());
  }
  XDestroyWindow(d, w);
  XFlush(d);
  return text;
}

}  // namespace velmaris::e2e
