/*
 * Keeps a small JSON file beside a library that tells which machine and process has it open, and
 * asks before opening one that another machine claimed recently. acquire() reads that file and
 * either takes the lock at once or shows a dialog, with the callers queued until settle() answers
 * them. While the lock is held, a timer rewrites the file to keep its time fresh; release() ends
 * that on exit or when the folder changes. The lock is advisory: a failed write is only reported
 * on stderr.
 */
#include "library_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <cstdio>

#include "library/layout.h"
#include "shell/app_handle.h"
#include "shell/atomic_file.h"
#include "shell/window.h"

namespace kivara::library_lock {

namespace {

// Does not own the object; the constructor sets it and the destructor clears it, unless a newer
// instance has replaced it.
LibraryLock* current = nullptr;

QString lockPath(const QString& dir) { return library::layout::lockFile(dir); }

Holder thisProcess() {
  return {QSysInfo::machineHostName(), QCoreApplication::applicationPid(), QDateTime::currentDateTimeUtc()};
}

void warn(const QString& text) {
  const QByteArray line = (text + QLatin1Char('\n')).toUtf8();
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

}  // namespace

// The time is written in UTC, so machines in different time zones can compare it.
QByteArray format(const Holder& holder) {
  const QJsonObject o{{"host", holder.host},
                      {"pid", holder.pid},
                      {"time", holder.time.toUTC().toString(Qt::ISODate)}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Anything incomplete, such as an empty host or an invalid time, yields no holder, and acquire()
// then treats the library as free.
std::optional<Holder> parse(const QByteArray& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const QJsonValue host = o.value("host"), pid = o.value("pid"), time = o.value("time");
  if (!host.isString() || host.toString().isEmpty() || !pid.isDouble() || !time.isString()) return std::nullopt;
  const QDateTime at = QDateTime::fromString(time.toString(), Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  return Holder{host.toString(), qint64(pid.toDouble()), at.toUTC()};
}

namespace {
// The lock file's holder, when there is a file and it names one.
std::optional<Holder> readHolder(const QString& path) {
  QFile file(path);
  // A missing file and an unreadable one look the same to the callers: nobody holds the library.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return parse(file.read(4096));
}
}  // namespace

// Another process on this same host never causes a warning. A time in the future, from a clock
// that runs ahead, gives a negative difference and so counts as fresh.
bool warnsAbout(const Holder& found, const QString& thisHost, const QDateTime& now) {
  if (found.host == thisHost) return false;
  return found.time.secsTo(now) <= kFreshSeconds;
}

QString warningText(const QString& host) {
  QString shown;
  // The name comes from a file, so line breaks and other unprintable characters are replaced
  // before they can reshape the message.
  for (QChar c : host) shown += c.isPrint() ? c : QChar(QChar::ReplacementCharacter);
  if (shown.size() > kShownHostChars) shown = shown.left(kShownHostChars) + QChar(0x2026);
  return QStringLiteral("This library is open on %1. Opening it here at the same time can damage it.").arg(shown);
}

// True when there is no readable holder, when it is this host, or when its claim has gone stale.
bool refreshes(const std::optional<Holder>& found, const QString& thisHost, const QDateTime& now) {
  return !found || !warnsAbout(*found, thisHost, now);
}

LibraryLock::LibraryLock() { current = this; }

LibraryLock::~LibraryLock() {
  if (current == this) current = nullptr;
}

LibraryLock* instance() { return current; }
std::unique_ptr<LibraryLock> create() { return std::make_unique<LibraryLock>(); }

// done may run before this returns or later, once the dialog is answered; callers must cope with
// both.
void LibraryLock::acquire(shell::AppHandle& app, const QString& windowLabel, const QString& dataDir,
                          std::function<void(bool)> done) {
  if (dataDir != dir_) {
    // A page reloaded into another folder: the earlier library is no longer open here.
    release();
    dir_ = dataDir;
    // release() resets the state only from Held; this also forgets a refusal given for the earlier
    // folder.
    state_ = State::None;
  }
  switch (state_) {
    // A page that asks again for the same folder gets the earlier answer without a second dialog.
    case State::Held: done(true); return;
    case State::Refused: done(false); return;
    case State::Asking: waiting_.push_back(std::move(done)); return;
    case State::None: break;
  }

  const std::optional<Holder> found = readHolder(lockPath(dir_));
  if (!found || !warnsAbout(*found, QSysInfo::machineHostName(), QDateTime::currentDateTimeUtc())) {
    take();
    done(true);
    return;
  }

  state_ = State::Asking;
  waiting_.push_back(std::move(done));
  auto* box = new QMessageBox(QMessageBox::Warning, app.config().productName, warningText(found->host),
                              QMessageBox::NoButton, app.window(windowLabel));
  // Keeps a host name that contains markup from being rendered as such.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  QPushButton* open = box->addButton(QStringLiteral("Open anyway"), QMessageBox::AcceptRole);
  QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
  // Quit is both the default and the escape button, so pressing Enter or Escape does not open the
  // library.
  box->setDefaultButton(quit);
  box->setEscapeButton(quit);
  shell::AppHandle* handle = &app;
  // show() below returns at once, so the rest of the decision happens here. With box as context,
  // the connection ends with the dialog.
  QObject::connect(box, &QMessageBox::finished, box, [this, box, open, handle] {
    const bool proceed = box->clickedButton() == open;
    if (proceed) {
      // Comes before settle(), so the lock is already held when the waiting callers run.
      take();
    } else {
      state_ = State::Refused;
      // The orderly way out: closing every window ends the event loop and
      // runs the exit hooks.
      for (const QString& label : handle->windowLabels())
        if (auto* w = handle->window(label)) w->close();
    }
    settle(proceed);
  });
  box->show();
}

void LibraryLock::settle(bool proceed) {
  // The queue is emptied before the calls, so a callback may call acquire() again without
  // disturbing this loop.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& f : waiting) f(proceed);
}

void LibraryLock::take() {
  // Must precede write(), which does nothing in any other state.
  state_ = State::Held;
  write(true);
  // Created once and reused when a later folder is taken.
  if (!refresh_) {
    refresh_ = std::make_unique<QTimer>();
    refresh_->setInterval(kRefreshMs);
    QObject::connect(refresh_.get(), &QTimer::timeout, [this] { write(false); });
  }
  refresh_->start();
}

// takingOver overwrites even another machine's fresh claim, as after "Open anyway"; the timer
// passes false and gives way to such a claim.
void LibraryLock::write(bool takingOver) {
  if (state_ != State::Held) return;
  const QString path = lockPath(dir_);
  const std::optional<Holder> found = readHolder(path);
  // refreshes() is true without a holder, so found is certain to have a value inside this branch.
  if (!takingOver && !refreshes(found, QSysInfo::machineHostName(), QDateTime::currentDateTimeUtc())) {
    warn(QStringLiteral("the library lock was taken over by %1; it is left to them").arg(found->host));
    // Said once: refreshing on would only say it again every minute.
    refresh_->stop();
    return;
  }
  try {
    shell::atomic_file::write(path, format(thisProcess()));
  } catch (const std::exception& e) {
    // The library works without its lock; only the warning on another machine is lost.
    warn(QStringLiteral("could not write the library lock: %1").arg(QString::fromUtf8(e.what())));
  }
}

void LibraryLock::release() {
  if (refresh_) refresh_->stop();
  // After a refusal the file belongs to the other machine and stays untouched.
  if (state_ != State::Held) return;
  state_ = State::None;
  const QString path = lockPath(dir_);
  // Another machine may have opened the library anyway and written its own.
  const std::optional<Holder> found = readHolder(path);
  const Holder self = thisProcess();
  // The time is left out of the comparison, since self carries the present moment and the file
  // that of its last write.
  if (found && found->host == self.host && found->pid == self.pid) QFile::remove(path);
}

// A file left behind would make other machines warn until its time had gone stale.
void LibraryLock::onExit(shell::AppHandle&) { release(); }

}  // namespace kivara::library_lock
