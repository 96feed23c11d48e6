#include "recovery_command.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "commands.h"
#include "library/import/import_journal.h"
#include "library/recovery/recovery.h"
#include "shell/platform/platform.h"
#include "shell/runtime.h"
#include "shell/scope.h"

namespace kivara::recovery_command {

namespace {

namespace recovery = library::recovery;

// When this process started: a hidden partial written since may belong to
// work of this process, and is left for it.
const std::int64_t processStartNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

struct Session {
  bool recovered = false;
  std::vector<recovery::LibraryName> unsettled;
  QSet<QString> imports;  // this process's, by UUID
};

std::mutex sessionsMu;
QHash<QString, Session> sessions;  // by normalised data directory

QJsonValue recoverLibrary(const QString& dir) {
  QSet<QString> givenUp;
  // Without the journal nothing is known to be given up; adopting is then
  // the choice that loses nothing.
  try {
    for (const auto& r : library::import_journal::read(dir))
      if (r.givenUp) givenUp.insert(r.uuid);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recovery: the import journal cannot be read: %s\n", e.what());
  }
  QSet<QString> imports;
  {
    std::lock_guard lock(sessionsMu);
    imports = sessions[dir].imports;
  }
  recovery::Result r = recovery::recover(dir, {processStartNs, givenUp, imports});
  for (const auto& name : r.discarded) library::import_journal::drop(dir, name.uuid);

  QJsonArray orphans;
  {
    std::lock_guard lock(sessionsMu);
    Session& s = sessions[dir];
    s.recovered = true;
    // An import that began during the listing was noted before its copy
    // landed, so a copy the listing saw is in the set by now.
    std::erase_if(r.orphans, [&](const recovery::Orphan& o) { return s.imports.contains(o.name.uuid); });
    for (const auto& o : r.orphans) s.unsettled.push_back(o.name);
  }
  for (const auto& o : r.orphans)
    orphans.append(QJsonObject{{"uuid", o.name.uuid}, {"extension", o.name.extension}, {"thumbnail", o.hasThumbnail}});
  QJsonArray discarded;
  for (const auto& d : r.discarded) discarded.append(d.uuid);
  std::printf("Recovery of %s: %s, %d without a row, %d partials and %d given-up copies removed\n",
              dir.toUtf8().constData(), r.listed ? "listed" : "skipped after an orderly exit", int(r.orphans.size()),
              r.partialsRemoved, int(r.discarded.size()));
  std::fflush(stdout);
  // A listing of many names leaves much freed memory the allocator keeps.
  if (r.listed) shell::platform::releaseFreeMemory();
  return QJsonObject{{"listed", r.listed},
                     {"orphans", orphans},
                     {"partialsRemoved", r.partialsRemoved},
                     {"discarded", discarded},
                     {"failures", QJsonArray::fromStringList(r.failures)}};
}

class OrderlyExitMarker : public shell::Component {
 public:
  QString name() const override { return QStringLiteral("orderly-exit-marker"); }
  bool handle(const QString&, shell::Invocation&) override { return false; }
  void onExit(shell::AppHandle&) override {
    // Work abandoned at exit may still add names: no marker then.
    const bool settled = shell::runtime::drainFor(std::chrono::milliseconds(0));
    std::lock_guard lock(sessionsMu);
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (!it->recovered) continue;
      if (settled) recovery::writeMarker(it.key(), it->unsettled);
      else recovery::removeMarker(it.key());
    }
  }
};

}  // namespace

void noteImport(const QString& dir, const QString& uuid, const QString& extension) {
  std::lock_guard lock(sessionsMu);
  Session& s = sessions[dir];
  s.unsettled.push_back({uuid, extension});
  s.imports.insert(uuid);
}

bool handle(shell::Invocation& inv) {
  if (inv.command != QLatin1String("recover_library")) return false;
  const QString given = shell::args::requirePath(inv, QStringLiteral("appDirIncoming"));
  if (!isRegisteredDataDir(given))
    throw shell::CommandError(QStringLiteral("not a data directory set up with setup_database: %1").arg(given));
  const QString dir = shell::FsScope::normalize(given);
  auto reply = inv.reply;
  shell::runtime::spawn(shell::runtime::Lane::Long, [dir, reply] {
    try {
      reply->resolve(recoverLibrary(dir));
    } catch (const std::exception& e) {
      reply->reject(QString::fromUtf8(e.what()));
    }
  });
  return true;
}

std::unique_ptr<shell::Component> create() { return std::make_unique<OrderlyExitMarker>(); }

}  // namespace kivara::recovery_command
