#include "watch_component.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "debouncer.h"
#include "shell/app_handle.h"
#include "shell/platform/platform.h"
#include "shell/scope.h"

namespace shell::watch {

namespace {

QString key(const QString& label, const QString& id) { return label + QLatin1Char('\n') + id; }

// The longest delay asked for is an hour: far beyond any use, and short of
// overflowing the clock's arithmetic.
constexpr double kMaxDelayMs = 3600.0 * 1000.0;

}  // namespace

// One running watch: the platform's raw changes go into the debouncer; a
// thread of its own takes what falls due and emits it to the window.
class Watch {
 public:
  Watch(AppHandle& app, QString label, QString event, Clock::duration delay)
      : app_(app), label_(std::move(label)), event_(std::move(event)), debouncer_(delay) {
    // Paths falling due within a quarter of the delay of the first one come in
    // its report.
    gather_ = std::max<Clock::duration>(delay / 4, std::chrono::milliseconds(1));
  }
  ~Watch() { stop(); }

  int start(const QString& folder, bool recursive) {
    int err = 0;
    folder_ = platform::watchFolder(folder, recursive, [this](const QStringList& paths) { changed(paths); }, &err);
    if (!folder_) return err ? err : EIO;
    ticker_ = std::thread([this] { run(); });
    return 0;
  }

  void stop() {
    if (folder_) folder_->stop();
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
  }

 private:
  void changed(const QStringList& paths) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mu_);
      for (const QString& p : paths) debouncer_.touch(p, now);
    }
    cv_.notify_all();
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopping_) return;
      const auto next = debouncer_.nextDue();
      if (!next) {
        cv_.wait(lock);
        continue;
      }
      const auto wakeAt = *next + gather_;
      if (Clock::now() < wakeAt) {
        cv_.wait_until(lock, wakeAt);
        continue;
      }
      const QList<Due> due = debouncer_.take(Clock::now());
      lock.unlock();
      emitReport(due);
      lock.lock();
    }
  }

  void emitReport(const QList<Due>& due) {
    QJsonArray report;
    for (const Due& d : due) {
      // A deny pattern may cover part of the folder; what it covers stays unseen.
      if (!app_.fsScope().isAllowed(d.path)) continue;
      report.append(QJsonObject{{"path", d.path},
                                {"kind", d.kind == Kind::Any ? QStringLiteral("Any") : QStringLiteral("AnyContinuous")}});
    }
    if (!report.isEmpty()) app_.emitTo(label_, event_, report);
  }

  AppHandle& app_;
  const QString label_;
  const QString event_;
  Clock::duration gather_;
  std::unique_ptr<platform::FolderWatch> folder_;
  std::thread ticker_;
  std::mutex mu_;
  std::condition_variable cv_;
  Debouncer debouncer_;
  bool stopping_ = false;
};

WatchComponent::WatchComponent() = default;
WatchComponent::~WatchComponent() = default;

bool WatchComponent::handle(const QString& operation, Invocation& inv) {
  if (operation == QLatin1String("watch")) {
    watch(inv);
    return true;
  }
  if (operation == QLatin1String("unwatch")) {
    unwatch(inv);
    return true;
  }
  return false;
}

void WatchComponent::watch(Invocation& inv) {
  static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  const QString id = args::requireString(inv, QStringLiteral("id"));
  if (!idPattern.match(id).hasMatch())
    throw CommandError(QStringLiteral("watch id %1 must be 1 to 64 letters, digits, \"-\" or \"_\"").arg(id));
  const QString path = args::requirePath(inv, QStringLiteral("path"));
  const bool recursive = args::optionalBool(inv, QStringLiteral("recursive"), false);
  const double delayMs = args::optionalNumber(inv, QStringLiteral("delayMs"), -1);
  if (!(delayMs >= 0 && delayMs <= kMaxDelayMs))
    throw CommandError(QStringLiteral("delayMs must be a number of milliseconds from 0 to %1").arg(kMaxDelayMs));

  const QString folder = inv.app->fsScope().requireAllowed(path);
  if (!QFileInfo(folder).isDir()) throw CommandError(QStringLiteral("failed to watch %1: not a folder").arg(path));

  const QString k = key(inv.windowLabel, id);
  if (watches_.contains(k)) throw CommandError(QStringLiteral("a watch with id %1 is already running in this window").arg(id));
  const QString prefix = key(inv.windowLabel, QString());
  int inWindow = 0;
  for (auto it = watches_.cbegin(); it != watches_.cend(); ++it)
    if (it.key().startsWith(prefix)) ++inWindow;
  if (inWindow >= kMaxWatchesPerWindow)
    throw CommandError(QStringLiteral("too many watches in this window (at most %1)").arg(kMaxWatchesPerWindow));

  const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delayMs));
  auto w = std::make_shared<Watch>(*inv.app, inv.windowLabel, QLatin1String(kEventPrefix) + id, delay);
  if (const int err = w->start(folder, recursive))
    throw CommandError(QStringLiteral("failed to watch %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err))));
  watches_.insert(k, std::move(w));
  inv.reply->resolve(QJsonValue());
}

void WatchComponent::unwatch(Invocation& inv) {
  const QString id = args::requireString(inv, QStringLiteral("id"));
  // Stopping an unknown or stopped watch is no error: the page may ask twice.
  const auto w = watches_.take(key(inv.windowLabel, id));
  inv.reply->resolve(QJsonValue());
  // The threads end within moments; the reply has gone already.
  if (w) w->stop();
}

void WatchComponent::endWatchesOf(const QString& label) {
  const QString prefix = key(label, QString());
  std::vector<std::shared_ptr<Watch>> ended;
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (it.key().startsWith(prefix)) {
      ended.push_back(it.value());
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& w : ended) w->stop();
}

void WatchComponent::onPageLoadStarted(AppHandle& app, const QString& label) {
  (void)app;
  endWatchesOf(label);
}

void WatchComponent::onWindowClosed(AppHandle& app, const QString& label) {
  (void)app;
  endWatchesOf(label);
}

void WatchComponent::onExit(AppHandle& app) {
  (void)app;
  for (auto& w : watches_) w->stop();
  watches_.clear();
}

std::unique_ptr<Component> makeWatchComponent() { return std::make_unique<WatchComponent>(); }

}  // namespace shell::watch
