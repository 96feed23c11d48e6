/*
 * Keeps a record of size, corner and states per window label in one mutex-guarded cache and
 * carries it between runs in a small binary file. Initialization decodes the file into the cache,
 * so it has to run before windows are created for their stored records to be applied. A window's
 * creation or a command applies its record, a close request refreshes it, and exit or a save
 * command captures the open windows and writes the cache out. Corners are converted to physical
 * pixels on capture and back to logical ones on restore, against the monitor that holds them.
 */
#include "window_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "app_handle.h"
#include "atomic_file.h"
#include "le_bytes.h"
#include "window.h"

namespace shell {

namespace window_state {

namespace {

// The bytes of a record besides its label: length, two doubles, two integers,
// four states.
constexpr std::uint64_t kRecordBytes = 8 + 8 + 8 + 4 + 4 + 4;

// Far beyond any real file; a bigger one is damage and is not read into memory.
constexpr qint64 kMaxFileSize = 16ll << 20;

// A stored size beyond what a window can take (or not a size at all) is not applied.
bool soundExtent(double v) { return std::isfinite(v) && v >= 1 && v <= kMaxWindowExtent; }

}  // namespace

// The order of the fields has to match decode, since nothing in the bytes names them. One record
// labelled "main" takes 8 bytes of count, 36 fixed bytes and 4 of label, 48 in all.
QByteArray encode(const Cache& cache) {
  le_bytes::Writer w;
  w.u64(std::uint64_t(cache.size()));
  for (const auto& [label, r] : cache) {
    w.text(label);
    w.f64(r.width);
    w.f64(r.height);
    w.i32(r.x);
    w.i32(r.y);
    w.boolean(r.maximized);
    w.boolean(r.visible);
    w.boolean(r.decorated);
    w.boolean(r.fullscreen);
  }
  return w.bytes();
}

std::optional<Cache> decode(QByteArrayView bytes) {
  le_bytes::Reader in(bytes);
  const auto n = in.count(kRecordBytes);
  if (!n) return std::nullopt;
  Cache cache;
  for (std::uint64_t i = 0; i < *n; ++i) {
    const auto label = in.text();
    const auto width = in.f64();
    const auto height = in.f64();
    const auto x = in.i32();
    const auto y = in.i32();
    const auto maximized = in.boolean();
    const auto visible = in.boolean();
    const auto decorated = in.boolean();
    const auto fullscreen = in.boolean();
    // Checked before any value is dereferenced. One unreadable field rejects the whole input, and
    // the records gathered so far are dropped with it.
    if (!label || !width || !height || !x || !y || !maximized || !visible || !decorated || !fullscreen) return std::nullopt;
    cache[*label] = Record{*width, *height, *x, *y, *maximized, *visible, *decorated, *fullscreen};
  }
  // Bytes left over after the last record mean that the count and the content disagree, so the
  // input is refused.
  if (!in.atEnd()) return std::nullopt;
  return cache;
}

Monitor Monitor::of(const QScreen& screen) { return {screen.geometry(), screen.devicePixelRatio()}; }

// Only the distance from the screen's corner is scaled. On a screen at (1920, 0) with scale 1.5,
// (2020, 100) lies 100 by 100 in, which becomes 150 by 150 and gives (2070, 150); toLogical turns
// that back into (2020, 100).
QPoint Monitor::toPhysical(QPoint p) const {
  const QPoint o = logical.topLeft();
  return o + QPoint(int(std::lround((p.x() - o.x()) * scale)), int(std::lround((p.y() - o.y()) * scale)));
}

QPoint Monitor::toLogical(QPoint p) const {
  const QPoint o = logical.topLeft();
  return o + QPoint(int(std::lround((p.x() - o.x()) / scale)), int(std::lround((p.y() - o.y()) / scale)));
}

bool Monitor::holds(QPoint p) const {
  // In 64 bits: a corner near the 32-bit limits must not wrap around.
  const qint64 left = logical.x(), top = logical.y();
  // A screen at x 1920, 1280 logical pixels wide at scale 1.5, ends at 1920 + 1920 = 3840, so x
  // 3839 is on it and 3840 is not.
  const qint64 right = left + std::llround(logical.width() * scale);
  const qint64 bottom = top + std::llround(logical.height() * scale);
  return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom;
}

}  // namespace window_state

namespace {

using window_state::Monitor;
using window_state::Record;

bool frameless(const QWidget& w) { return w.windowFlags().testFlag(Qt::FramelessWindowHint); }

// A maximised, full-screen or minimised window shows no geometry of its own;
// what it is kept as is the normal one it returns to (Qt tracks it), as the
// inner rectangle and the outer corner.
struct NormalGeometry {
  QRect inner;
  QPoint outerCorner;
};
// The size is later taken from the inner rectangle and the position from the outer corner. For a
// maximised window whose contents now start 8 right of and 30 below its frame, a normal inner
// corner of (208, 230) gives the outer corner (200, 200). Without a valid normal rectangle there
// is no result, and capture keeps what it had.
std::optional<NormalGeometry> normalGeometry(const QWidget& w) {
  if (!w.isMaximized() && !w.isFullScreen() && !w.isMinimized()) return NormalGeometry{w.geometry(), w.frameGeometry().topLeft()};
  const QRect inner = w.normalGeometry();
  if (!inner.isValid()) return std::nullopt;
  // The frame's offset as the window has it now; the best estimate there is.
  return NormalGeometry{inner, inner.topLeft() - (w.geometry().topLeft() - w.frameGeometry().topLeft())};
}

std::uint32_t flagsArg(Invocation& inv) {
  const double v = args::optionalNumber(inv, QStringLiteral("flags"), window_state::kAll);
  // Written as a negated range so that NaN fails too. It has to precede the cast, because
  // converting an out-of-range double to an integer is undefined. A value such as 64 passes here
  // and is refused by the mask check below.
  if (!(v >= 0 && v <= 4294967295.0) || v != std::floor(v))
    throw CommandError(QStringLiteral("invalid args `flags` for command `%1`: expected a 32-bit unsigned integer").arg(inv.command));
  const auto flags = std::uint32_t(v);
  if (flags & ~std::uint32_t(window_state::kAll)) throw CommandError(QStringLiteral("Invalid state flags bits: %1").arg(flags));
  return flags;
}

}  // namespace

WindowStateComponent::WindowStateComponent(std::uint32_t flags) : flags_(flags & window_state::kAll) {}

void WindowStateComponent::initialize(AppHandle& app, const QJsonValue& config) {
  (void)config;
  // Set ahead of the early returns, because the later write needs the path even when there was no
  // file to read.
  path_ = app.appConfigDir() + '/' + QLatin1String(window_state::kFileName);
  QFile f(path_);
  if (!f.exists()) return;
  std::optional<window_state::Cache> read;
  if (f.size() <= window_state::kMaxFileSize && f.open(QIODevice::ReadOnly)) read = window_state::decode(f.readAll());
  if (!read) {
    std::fprintf(stderr, "ignoring %s: not a readable window state file; it is written anew at exit\n", path_.toUtf8().constData());
    return;
  }
  std::lock_guard lock(mu_);
  cache_ = std::move(*read);
}

window_state::Cache WindowStateComponent::snapshot() const {
  std::lock_guard lock(mu_);
  return cache_;
}

bool WindowStateComponent::handle(const QString& operation, Invocation& inv) {
  if (operation == QLatin1String("save_window_state")) {
    // The flags are checked before any window is captured, so a bad argument leaves the cache and
    // the file as they were.
    captureOpenAndWrite(*inv.app, flagsArg(inv));
    inv.reply->resolve(QJsonValue());
    return true;
  }
  if (operation == QLatin1String("restore_state")) {
    const QString label = args::requireString(inv, QStringLiteral("label"));
    const std::uint32_t flags = flagsArg(inv);
    WebWindow* w = inv.app->window(label);
    if (!w) throw CommandError(QStringLiteral("Couldn't find window with label: %1").arg(label));
    restore(label, *w, flags);
    inv.reply->resolve(QJsonValue());
    return true;
  }
  return false;
}

void WindowStateComponent::onWindowCreated(AppHandle& app, const QString& label, QWidget& window) {
  (void)app;
  restore(label, window, flags_);
}

// Taken while the window still exists; the exit pass visits only windows that are still open, and
// this record stays in the cache for it to write.
void WindowStateComponent::onWindowCloseRequested(AppHandle& app, const QString& label, QWidget& window) {
  (void)app;
  capture(label, window, flags_);
}

void WindowStateComponent::onExit(AppHandle& app) { captureOpenAndWrite(app, flags_); }

// Frame, size and position are applied before the maximised and full-screen states, so that the
// window has its normal geometry to return to, and showing comes last. The mutex is held
// throughout and is not recursive, so nothing called from here may enter this component's cache
// again.
void WindowStateComponent::restore(const QString& label, QWidget& w, std::uint32_t flags) {
  std::lock_guard lock(mu_);
  const auto it = cache_.find(label);
  if (it == cache_.end()) {
    // First sight of this window: its configured size and states. Where the
    // system will put it is not known before it is shown.
    Record r;
    r.width = w.width();
    r.height = w.height();
    r.x = r.y = window_state::kUnplaced;
    r.maximized = w.isMaximized();
    r.visible = w.isVisible();
    r.decorated = !frameless(w);
    r.fullscreen = w.isFullScreen();
    cache_[label] = r;
    return;
  }
  const Record r = it->second;
  // An all-default record carries no state; applied as it stands, it would take the frame off a
  // decorated window.
  if (r.isEmpty()) return;
  // Equality here means a mismatch: a frameless window that should be decorated, or a framed one
  // that should not be. Otherwise the flags stay untouched.
  if ((flags & window_state::kDecorations) && frameless(w) == r.decorated) {
    // Changing window flags hides a shown window; show it again.
    const bool shown = w.isVisible();
    w.setWindowFlag(Qt::FramelessWindowHint, !r.decorated);
    if (shown) w.show();
  }
  if ((flags & window_state::kSize) && window_state::soundExtent(r.width) && window_state::soundExtent(r.height))
    w.resize(int(std::lround(r.width)), int(std::lround(r.height)));
  if (flags & window_state::kPosition) {
    for (QScreen* s : QGuiApplication::screens()) {
      const Monitor m = Monitor::of(*s);
      // The first screen holding the corner decides the conversion. If none does, as with
      // kUnplaced or a monitor since removed, the window is not moved.
      if (m.holds({r.x, r.y})) {
        w.move(m.toLogical({r.x, r.y}));
        break;
      }
    }
  }
  Qt::WindowStates state = w.windowState();
  // A stored maximised state is only ever added, while full screen is set or cleared to match the
  // record.
  if ((flags & window_state::kMaximized) && r.maximized) state |= Qt::WindowMaximized;
  if (flags & window_state::kFullscreen) state.setFlag(Qt::WindowFullScreen, r.fullscreen);
  if (state != w.windowState()) w.setWindowState(state);
  if ((flags & window_state::kVisible) && r.visible) {
    w.show();
    w.activateWindow();
  }
}

void WindowStateComponent::capture(const QString& label, QWidget& w, std::uint32_t flags) {
  std::lock_guard lock(mu_);
  // Creates a default record for a label not seen before. Parts left out of the flags keep their
  // earlier values.
  Record& r = cache_[label];
  if (flags & window_state::kMaximized) r.maximized = w.isMaximized();
  if (flags & window_state::kFullscreen) r.fullscreen = w.isFullScreen();
  if (flags & window_state::kDecorations) r.decorated = !frameless(w);
  if (flags & window_state::kVisible) r.visible = w.isVisible();
  const auto normal = normalGeometry(w);
  if (!normal) return;  // the earlier geometry stays
  if ((flags & window_state::kSize) && normal->inner.width() > 0 && normal->inner.height() > 0) {
    r.width = normal->inner.width();
    r.height = normal->inner.height();
  }
  if ((flags & window_state::kPosition) && w.screen()) {
    const Monitor m = Monitor::of(*w.screen());
    const QPoint corner = m.toPhysical(normal->outerCorner);
    // A corner off the window's own screen is not stored and the previous one stays: with a screen
    // at (0, 0), a window dragged to x -10 keeps its last corner on the screen.
    if (m.holds(corner)) {
      r.x = corner.x();
      r.y = corner.y();
    }
  }
}

// Must be called without the mutex, which capture and snapshot each take for themselves. Encoding
// and writing then work on a copy, so the lock is not held during file access. A failed write is
// printed and not passed on to the caller.
void WindowStateComponent::captureOpenAndWrite(AppHandle& app, std::uint32_t flags) {
  for (const QString& label : app.windowLabels())
    if (WebWindow* w = app.window(label)) capture(label, *w, flags);
  const QByteArray bytes = window_state::encode(snapshot());
  QDir().mkpath(QFileInfo(path_).path());
  try {
    atomic_file::write(path_, bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not save the window state to %s: %s\n", path_.toUtf8().constData(), e.what());
  }
}

}  // namespace shell
