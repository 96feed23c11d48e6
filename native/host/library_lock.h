#pragma once
// A library in a folder that a sync service copies between machines must not
// be open on two of them at once: each would write its own SQLite file and
// the service would keep one, or mix them. While a library is open, its data
// directory holds its lock file (library/layout.h) naming the machine, the process and the time,
// refreshed every minute and removed at an orderly exit. A fresh lock of
// another machine found when the library opens asks the user first.
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/component.h"

class QTimer;

namespace shell {
class AppHandle;
}

namespace kivara::library_lock {

// A holder refreshes every minute; a lock not refreshed for this long belongs
// to a process that ended without removing it. A time in the future is the
// other machine's clock being ahead of this one's, by however much: fresh.
inline constexpr qint64 kFreshSeconds = 5 * 60;
inline constexpr int kRefreshMs = 60 * 1000;
// Host names longer than this are cut in the warning: the lock file comes
// from a synced folder, and whatever is in it is shown to the user.
inline constexpr int kShownHostChars = 64;

struct Holder {
  QString host;
  qint64 pid = 0;
  QDateTime time;  // UTC
};

QByteArray format(const Holder& holder);
// nullopt for anything that is not a lock this program wrote.
std::optional<Holder> parse(const QByteArray& text);
// Whether a lock found when opening the library is worth a question: it names
// another machine and was refreshed recently.
bool warnsAbout(const Holder& found, const QString& thisHost, const QDateTime& now);
// Plain text: the host name is the lock file's, shown as it is, cut to kShownHostChars.
QString warningText(const QString& host);
// Whether this process's minutely refresh may write the lock over what the
// file holds now: not over a fresh lock of another machine, which took the
// library over after its user chose to open it anyway.
bool refreshes(const std::optional<Holder>& found, const QString& thisHost, const QDateTime& now);

// The lock of the data directory this process opened, as a component so the
// application's orderly exit removes it.
class LibraryLock : public shell::Component {
 public:
  LibraryLock();
  ~LibraryLock() override;

  QString name() const override { return QStringLiteral("library-lock"); }
  bool handle(const QString&, shell::Invocation&) override { return false; }
  void onExit(shell::AppHandle& app) override;

  // Main thread only. Takes the lock of dataDir (normalised, no trailing
  // separator), asking the user first when another machine holds it; then
  // calls done(true). done(false) when the user chose to quit: the
  // application is then closing. Further calls for the same folder while the
  // question is open wait for the same answer.
  void acquire(shell::AppHandle& app, const QString& windowLabel, const QString& dataDir,
               std::function<void(bool)> done);

 private:
  enum class State { None, Asking, Held, Refused };
  void take();
  // takingOver: the user chose to open the library here, whoever holds it.
  void write(bool takingOver);
  void release();
  void settle(bool proceed);

  QString dir_;
  State state_ = State::None;
  std::vector<std::function<void(bool)>> waiting_;
  // Made on first use: the host builds its components before the application object exists.
  std::unique_ptr<QTimer> refresh_;
};

// The process's one lock, registered with the application by the host.
LibraryLock* instance();
std::unique_ptr<LibraryLock> create();

}  // namespace kivara::library_lock
