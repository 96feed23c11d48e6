#pragma once
// Windows reopen where they were left: per window label, the size, position
// and states are kept in memory, applied when a window is created, taken from
// the window when it is asked to close, and written to ".window-state" in the
// configuration folder when the application leaves its event loop.
#include <QByteArray>
#include <QByteArrayView>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "component.h"

class QScreen;

namespace shell {

namespace window_state {

inline constexpr char kFileName[] = ".window-state";

// Which parts of a window's state are kept.
enum Flag : std::uint32_t {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
  kAll = 63,
};

struct Record {
  double width = 0;   // inner size, logical pixels
  double height = 0;
  std::int32_t x = 0;  // outer top-left corner, physical pixels
  std::int32_t y = 0;
  bool maximized = false;
  bool visible = false;
  bool decorated = false;
  bool fullscreen = false;

  bool isEmpty() const { return *this == Record{}; }
  bool operator==(const Record&) const = default;
};

// By label; a label appears once.
using Cache = std::map<QString, Record>;

// The file's bytes: little-endian, no header; a 64-bit record count, then per
// record the label (64-bit byte length, UTF-8), the two sizes as doubles, the
// corner as two signed 32-bit integers and the four states as one byte each.
QByteArray encode(const Cache& cache);
// nullopt unless the bytes are exactly one such encoding (see le_bytes.h for
// what is refused); a label given twice keeps its last record.
std::optional<Cache> decode(QByteArrayView bytes);

// A monitor as the placement rule sees it. Qt keeps a screen's top-left corner
// the same in logical and physical pixels and scales only what lies beyond it.
struct Monitor {
  QRect logical;  // QScreen::geometry()
  double scale = 1.0;

  static Monitor of(const QScreen& screen);
  QPoint toPhysical(QPoint logicalPoint) const;
  QPoint toLogical(QPoint physicalPoint) const;
  // Whether a physical point lies on the monitor: its left and top edges
  // belong to it, its right and bottom edges to whatever lies beyond.
  bool holds(QPoint physicalPoint) const;
};

// The corner stored for a window no system placement was known for: it lies
// on no monitor, so the window is placed by the system again.
inline constexpr std::int32_t kUnplaced = std::numeric_limits<std::int32_t>::min();

}  // namespace window_state

class WindowStateComponent : public Component {
 public:
  // flags: the parts of the state kept for every window (window_state::Flag).
  explicit WindowStateComponent(std::uint32_t flags = window_state::kAll);

  QString name() const override { return QStringLiteral("window-state"); }
  // Reads the file; a missing or damaged one gives an empty cache.
  void initialize(AppHandle& app, const QJsonValue& config) override;
  // "save_window_state" {flags}: captures every open window and writes the
  // file. "restore_state" {label, flags}: applies a window's record again.
  bool handle(const QString& operation, Invocation& inv) override;
  void onWindowCreated(AppHandle& app, const QString& label, QWidget& window) override;
  void onWindowCloseRequested(AppHandle& app, const QString& label, QWidget& window) override;
  // Captures the windows still open and writes the whole file.
  void onExit(AppHandle& app) override;

  // The records as they stand.
  window_state::Cache snapshot() const;

 private:
  void restore(const QString& label, QWidget& w, std::uint32_t flags);
  void capture(const QString& label, QWidget& w, std::uint32_t flags);
  void captureOpenAndWrite(AppHandle& app, std::uint32_t flags);

  std::uint32_t flags_;
  QString path_;
  mutable std::mutex mu_;  // guards cache_
  window_state::Cache cache_;
};

}  // namespace shell
