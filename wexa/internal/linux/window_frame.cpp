// A native window's frame and content: where they are, how big, and how a
// frame size becomes the size GTK is asked for.
//
// GTK sizes a window by its content (the web view, under the menu bar when
// one is shown; a hidden title bar has no height), and places the frame's
// top left corner, or, for a client-side decorated window, the content's.
// Around the content there is a frame: the window manager's decorations
// (title bar and borders, reported in _NET_FRAME_EXTENTS), or, for a
// client-side decorated window, GTK's own border (less any invisible
// shadow, reported in _GTK_FRAME_EXTENTS). A frame size (the contract's
// Bounds, and sizes without UseContentSize) therefore needs the frame's
// insets, which the window manager decides.
//
// Before the window is first shown, the insets come from the window manager
// on request (_NET_REQUEST_FRAME_EXTENTS, answered within a few
// milliseconds by managers that advertise it). Without an answer, or for
// GTK's own border, they are taken as zero, and the place asked for is asked
// for again, once, when the window is first measured in its normal state
// (not maximised or full screen) with an allocation of its current size.
//
// The content is the web view alone: a menu bar above it is part of the
// frame, as a menu bar is outside the client area of other systems' windows.
// Showing or hiding the bar keeps the frame and moves the content's top.

#include <algorithm>

#include "wexa/internal/linux/menu.hpp"
#include "wexa/internal/linux/window.hpp"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace wexa::gtk {

namespace {

NativeWindow* alive(gpointer data) {
  auto strong = static_cast<std::weak_ptr<NativeWindow>*>(data)->lock();
  if (!strong || strong->closed()) return nullptr;
  return strong.get();  // owned by the framework for the whole callback
}

// A CARDINAL[4] property of the window (left, right, top, bottom, as both
// frame-extent properties are written); none when it is absent.
template <typename Insets>
std::optional<Insets> extentsProperty(GdkWindow* gw, const char* name) {
  if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gw);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gw),
                                        gdk_x11_get_xatom_by_name_for_display(display, name), 0, 4, False, XA_CARDINAL,
                                        &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<Insets> out;
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr) {
    const auto* v = reinterpret_cast<const long*>(data);  // format 32 arrives as longs
    out = Insets{static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3])};
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace

std::optional<NativeWindow::Insets> NativeWindow::requestFrameExtents() {
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) return std::nullopt;
  GdkScreen* screen = gdk_window_get_screen(gw);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
    return std::nullopt;
  }
  GdkDisplay* display = gdk_window_get_display(gw);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = GDK_WINDOW_XID(gw);
  e.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  e.xclient.format = 32;
  XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // The manager answers by setting the property; a fifth of a second at
  // most, after which the insets are measured once the window is shown.
  for (int i = 0; i < 100; ++i) {
    XSync(x, False);
    if (auto extents = extentsProperty<Insets>(gw, "_NET_FRAME_EXTENTS")) return extents;
    g_usleep(2000);
  }
  return std::nullopt;
}

void NativeWindow::place(const platform::Rect& r, bool contentAt, bool contentSize) {
  if (closed_ || window_ == nullptr) return;
  const Insets& d = decoration_;
  const int dw = d.left + d.right;
  const int dh = d.top + d.bottom;
  const platform::Point at = contentAt ? platform::Point{r.X - d.left, r.Y - d.top} : platform::Point{r.X, r.Y};
  const platform::Rect f{at.X, at.Y, contentSize ? r.Width + dw : r.Width, contentSize ? r.Height + dh : r.Height};
  const platform::Rect c{f.X + d.left, f.Y + d.top, f.Width - dw, f.Height - dh};
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, c.Width), std::max(1, c.Height) + menuBarHeight());
  // A window that may not be resized takes the size its content asks for.
  if (!resizable_) gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, c.Width), std::max(1, c.Height));
  // A window that may not move keeps its place once it has one.
  const bool move = movable_ || !measured_;
  if (move) {
    if (hiddenTitleBar_) {
      gtk_window_move(GTK_WINDOW(window_), c.X, c.Y);
    } else {
      gtk_window_move(GTK_WINDOW(window_), f.X, f.Y);
    }
  }
  const int dx = move ? 0 : frame_.X - f.X;
  const int dy = move ? 0 : frame_.Y - f.Y;
  frame_ = {f.X + dx, f.Y + dy, std::max(1, f.Width), std::max(1, f.Height)};
  content_rect_ = {c.X + dx, c.Y + dy, std::max(1, c.Width), std::max(1, c.Height)};
  if (!measured_) target_ = Target{r, contentAt, contentSize};
  asked_ = Target{r, contentAt, contentSize};
}

bool NativeWindow::zoomed() const {
  GdkWindow* gw = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
  const auto state = gw != nullptr ? gdk_window_get_state(gw) : GdkWindowState(0);
  return maximized_ || fullScreen_ || zoomRequested_ ||
         (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

bool NativeWindow::placedAt(const Target& t) const {
  const platform::Rect& at = t.contentAt ? content_rect_ : frame_;
  const platform::Rect& size = t.contentSize ? content_rect_ : frame_;
  return at.X == t.rect.X && at.Y == t.rect.Y && size.Width == t.rect.Width && size.Height == t.rect.Height;
}

void NativeWindow::measure(bool allocating) {
  if (closed_ || window_ == nullptr) return;
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw == nullptr || !gdk_window_is_viewable(gw)) return;  // hidden: what was asked for stands

  // The toplevel's window on screen, and the web view's place in it (GTK's
  // border of a client-side decorated window), from an allocation of the
  // toplevel's current size (until GTK has allocated it, the last one).
  platform::Rect outer{0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)};
  gdk_window_get_origin(gw, &outer.X, &outer.Y);
  GtkAllocation top;
  GtkAllocation view;
  gtk_widget_get_allocation(window_, &top);
  gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
  const bool current = view.x >= 0 && view.y >= 0 && top.width == outer.Width && top.height == outer.Height;
  if (current) {
    inner_ = {view.x, view.y, std::max(0, top.width - view.x - view.width),
              std::max(0, top.height - view.y - view.height)};
  }
  const platform::Rect content{outer.X + inner_.left, outer.Y + inner_.top,
                               std::max(1, outer.Width - inner_.left - inner_.right),
                               std::max(1, outer.Height - inner_.top - inner_.bottom)};

  // The frame: the manager's decorations around the toplevel, less GTK's
  // invisible shadow. (Both from properties, so that the sizes all come
  // from GDK's view of the window, which lags the server's a little.)
  const Insets wm = extentsProperty<Insets>(gw, "_NET_FRAME_EXTENTS").value_or(Insets{});
  const Insets shadow = extentsProperty<Insets>(gw, "_GTK_FRAME_EXTENTS").value_or(Insets{});
  const platform::Rect frame{outer.X - wm.left + shadow.left, outer.Y - wm.top + shadow.top,
                             std::max(1, outer.Width + wm.left + wm.right - shadow.left - shadow.right),
                             std::max(1, outer.Height + wm.top + wm.bottom - shadow.top - shadow.bottom)};

  const Insets decoration{content.X - frame.X, content.Y - frame.Y, frame.X + frame.Width - content.X - content.Width,
                          frame.Y + frame.Height - content.Y - content.Height};
  const bool moved = frame.X != frame_.X || frame.Y != frame_.Y;
  const bool resized = content.Width != content_rect_.Width || content.Height != content_rect_.Height;
  frame_ = frame;
  content_rect_ = content;

  // Maximised or full screen (or about to be), the frame is not the normal
  // one: what is learnt here would be wrong for the normal state.
  const bool zoomed = this->zoomed();
  // Learnt only as GTK allocates the window's current size: a configure or
  // a state change may come before the allocation that matches it.
  if (allocating && current && !zoomed) {
    const bool changed = decoration != decoration_;
    decoration_ = decoration;
    wm_ = wm;
    measured_ = true;
    if (changed) applyGeometryHints();
  }

  // The first measurement of the normal frame with the real decorations:
  // what was asked for before they were known is asked for again, once.
  if (target_ && measured_ && allocating && current && !zoomed) {
    const Target t = *std::exchange(target_, std::nullopt);
    if (!placedAt(t)) {
      // Not from inside GTK's allocation: on the next turn of the loop.
      struct Again {
        std::weak_ptr<NativeWindow> window;
        Target target;
      };
      g_idle_add_full(
          G_PRIORITY_HIGH_IDLE,
          [](gpointer data) -> gboolean {
            const auto* again = static_cast<Again*>(data);
            if (auto w = again->window.lock(); w && !w->closed()) {
              w->place(again->target.rect, again->target.contentAt, again->target.contentSize);
            }
            return G_SOURCE_REMOVE;
          },
          new Again{weak_from_this(), t}, [](gpointer data) { delete static_cast<Again*>(data); });
    }
  }
  if (moved) handler_.Moved();
  if (resized && !closed_) handler_.Resized();
}

// The manager changes its frame (a window made not resizable loses its
// resize handle): the frame's insets change with it, the content stays.
gboolean NativeWindow::onProperty(GtkWidget*, GdkEventProperty* e, gpointer data) {
  NativeWindow* w = alive(data);
  if (w == nullptr || e->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS") || !w->measured_) return FALSE;
  GdkWindow* gw = gtk_widget_get_window(w->window_);
  if (w->zoomed()) return FALSE;
  const Insets wm = extentsProperty<Insets>(gw, "_NET_FRAME_EXTENTS").value_or(Insets{});
  if (wm == w->wm_) return FALSE;
  // Still where the program put it (not moved or resized by the user
  // since): the frame asked for stays the frame.
  const bool asked = w->asked_ && w->placedAt(*w->asked_);
  Insets& d = w->decoration_;
  d = {d.left + wm.left - w->wm_.left, d.top + wm.top - w->wm_.top, d.right + wm.right - w->wm_.right,
       d.bottom + wm.bottom - w->wm_.bottom};
  w->wm_ = wm;
  const platform::Rect& c = w->content_rect_;
  w->frame_ = {c.X - d.left, c.Y - d.top, c.Width + d.left + d.right, c.Height + d.top + d.bottom};
  w->applyGeometryHints();
  if (asked) w->place(w->asked_->rect, w->asked_->contentAt, w->asked_->contentSize);
  return FALSE;
}

gboolean NativeWindow::onMap(GtkWidget*, GdkEvent*, gpointer data) {
  if (NativeWindow* w = alive(data)) {
    auto keep = w->shared_from_this();
    w->measure();
  }
  return FALSE;
}

void NativeWindow::onAllocate(GtkWidget*, GdkRectangle*, gpointer data) {
  if (NativeWindow* w = alive(data)) {
    auto keep = w->shared_from_this();
    w->measure(true);
  }
}

int NativeWindow::menuBarHeight() const { return menu_ != nullptr ? menu_->barHeight() : 0; }

void NativeWindow::menuBarChanged(int delta) {
  if (delta == 0 || closed_) return;
  decoration_.top += delta;
  content_rect_.Y += delta;
  content_rect_.Height = std::max(1, content_rect_.Height - delta);
  applyGeometryHints();
}

// ---------------------------------------------------------------- geometry

platform::Rect NativeWindow::Bounds() { return frame_; }

void NativeWindow::SetBounds(const platform::Rect& r) { place(r, false, false); }

platform::Rect NativeWindow::ContentBounds() { return content_rect_; }

void NativeWindow::SetContentBounds(const platform::Rect& r) { place(r, true, true); }

void NativeWindow::SetMinimumSize(const platform::Size& s) {
  min_ = s;
  applyGeometryHints();
}

void NativeWindow::SetMaximumSize(const platform::Size& s) {
  max_ = s;
  applyGeometryHints();
}

// The limits are the frame's; GTK takes them as sizes of its window.
void NativeWindow::applyGeometryHints() {
  if (window_ == nullptr || closed_) return;
  // GTK's size of the window includes the menu bar.
  const int dw = decoration_.left + decoration_.right;
  const int dh = decoration_.top + decoration_.bottom - menuBarHeight();
  GdkGeometry g{};
  int mask = 0;
  if (min_.Width > 0 || min_.Height > 0) {
    g.min_width = std::max(min_.Width - dw, 1);
    g.min_height = std::max(min_.Height - dh, 1);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (max_.Width > 0 || max_.Height > 0) {
    g.max_width = max_.Width > 0 ? std::max(max_.Width - dw, 1) : G_MAXSHORT;
    g.max_height = max_.Height > 0 ? std::max(max_.Height - dh, 1) : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, mask != 0 ? &g : nullptr,
                                static_cast<GdkWindowHints>(mask));
}

}  // namespace wexa::gtk
