#include "commands.h"
#include "downloads.h"
#include "thumbnail_command.h"
#include "library_check.h"
#include "library_lock.h"
#include "named_files.h"
#include "set_aside.h"
#include "recovery_command.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/db/migrations.h"
#include "library/import/facts.h"
#include "library/import/import.h"
#include "library/import/thumbnail.h"
#include "library/import/import_journal.h"
#include "library/layout.h"
#include "shell/platform/platform.h"
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/runtime.h"
#include "shell/scope.h"
#include "shell/sql/component.h"

namespace kivara {

namespace {

// The data directories setup_database registered, normalised. Imports write
// only into one of these: an import's appDirIncoming comes from the page, and
// the page could name any folder.
std::mutex registeredMu;
QSet<QString> registered;

void setupDatabase(shell::Invocation& inv) {
  const QString dir = shell::args::requirePath(inv, QStringLiteral("appDirIncoming"));
  // The database and everything imported next to it are files the pages then
  // reach through the file scope, so the folder must lie within it.
  const QString normalised = shell::FsScope::normalize(dir);
  if (normalised.isEmpty() || !inv.app->fsScope().isAllowed(library::layout::databaseFile(normalised)))
    throw shell::CommandError(QStringLiteral("data directory not allowed on the configured scope: %1").arg(dir));
  if (const QString refusal = library_check::dataDirRefusal(normalised); !refusal.isEmpty())
    throw shell::CommandError(refusal);
  std::printf("Setting up database %s\n", dir.toUtf8().constData());
  std::fflush(stdout);
  const QString connection = library::layout::connectionText(dir);
  // A failed registration is not the caller's concern: opening the database
  // reports it.
  if (inv.app->registerComponent(std::make_unique<shell::sql::SqlComponent>(connection, library::migrations(),
                                                                       library::schemaStatements()))) {
    std::lock_guard lock(registeredMu);
    registered.insert(normalised);
  }
  auto* lock = library_lock::instance();
  if (!lock) {
    inv.reply->resolve(QStringLiteral("Database Ready"));
    return;
  }
  // The page opens the database once this is answered, so a library open on
  // another machine is answered only when the user chose to open it anyway.
  auto reply = inv.reply;
  lock->acquire(*inv.app, inv.windowLabel, normalised, [reply, dir](bool proceed) {
    if (proceed) reply->resolve(QStringLiteral("Database Ready"));
    else reply->reject(QStringLiteral("the library in %1 is open on another machine").arg(dir));
  });
}

// The data directory of a host command, normalised; refused unless
// setup_database registered it.
// Whether path lies inside the inbox of the (normalised) data directory.
bool inInbox(const QString& dataDir, const QString& path) {
  return path.startsWith(library::layout::inboxFolder(dataDir) + QLatin1Char('/'));
}

void handleFileDrop(shell::Invocation& inv) {
  // Checked here, on the main thread, like every other command's paths.
  const QString path = shell::args::requirePath(inv, QStringLiteral("path"));
  const QString dir = requireDataDir(inv.args, inv.command);
  // Dropped and picked files are granted to the scope when the user drops
  // or picks them, and the inbox lies inside the data directory.
  const QString source = inv.app->fsScope().requireAllowed(path);
  spawnCommand(inv, [path, dir, source](const QJsonObject& args, const QString&) -> QJsonValue {
    // Noted before its copy lands: this process's recovery leaves it to the
    // page's import flow, and the marker at exit names it (the page writes
    // the row only after the answer).
    library::ImportOptions options;
    const auto note = [&](const QString& uuid, const QString& extension) { recovery_command::noteImport(dir, uuid, extension); };
    if (!args.value(QStringLiteral("inbox")).toBool(false)) {
      options.beforeCopy = [&](const QString& uuid, const QString& extension, const library::SourceStamp&) { note(uuid, extension); };
      return library::importFile(source, dir, options);
    }

    // From the inbox: a file another program is still writing is left for
    // later, and the import is journaled before its copy lands, so that a
    // crash cannot turn it into two entries.
    if (!inInbox(dir, source)) throw shell::CommandError(QStringLiteral("not in the inbox: %1").arg(path));
    options.refuseHeldOpen = true;
    QString journaled;
    options.beforeCopy = [&](const QString& uuid, const QString& extension, const library::SourceStamp& stamp) {
      library::import_journal::add(dir, {source, uuid, extension, stamp, false});
      journaled = uuid;
      note(uuid, extension);
    };
    try {
      return library::importFile(source, dir, options);
    } catch (const library::HeldOpen&) {
      return QStringLiteral("{ \"heldOpen\": true }");
    } catch (...) {
      // Nothing was copied: a record would only make the next start look.
      if (!journaled.isEmpty()) library::import_journal::drop(dir, journaled);
      throw;
    }
  });
}

// The UUID and extension of an import's copy, as the page names them; text
// that could step out of lib/ or thumbs/ is refused.
std::pair<QString, QString> requireCopyName(const QJsonObject& args, const QString& command) {
  const QString uuid = shell::args::requireString(args, QStringLiteral("uuid"), command);
  if (!library::layout::isUuidText(uuid)) throw shell::CommandError(QStringLiteral("not an entry's UUID: %1").arg(uuid));
  const QString extension = args.value(QStringLiteral("extension")).toString();
  if (!library::layout::isExtensionText(extension))
    throw shell::CommandError(QStringLiteral("not an extension: %1").arg(extension));
  return {uuid, extension};
}

// Takes an import's copy back out of lib/ and thumbs/ (the row was never
// written) and drops its journal record. A copy that cannot be removed is
// recorded as given up, so that recovery removes it instead of adopting an
// entry the person was told could not be imported.
void discardImport(shell::Invocation& inv) {
  spawnCommand(inv, [](const QJsonObject& args, const QString& command) -> QJsonValue {
    const QString dir = requireDataDir(args, command);
    const auto [uuid, extension] = requireCopyName(args, command);
    QStringList failures;
    const QString files[] = {
        library::layout::thumbnailFile(dir, uuid),
        library::layout::libraryFile(dir, uuid, extension),
    };
    for (const QString& file : files) {
      if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
        failures << QStringLiteral("%1: %2").arg(file, errnoText(errno));
    }
    if (failures.isEmpty()) {
      library::import_journal::drop(dir, uuid);
      return QJsonValue();
    }
    library::import_journal::add(dir, {QString(), uuid, extension, {}, true});
    throw shell::CommandError(QStringLiteral("could not remove %1").arg(failures.join(QStringLiteral(", "))));
  }, shell::runtime::Lane::Short);
}

// Removes an imported file from the inbox, but only when it is still the
// file that was copied (same size and modification time as the copy's
// source) and nobody has it open for writing; its journal record goes with
// it. Answers what happened: "removed", "gone" (no file there any more),
// "changed" (written to since: a new file, left in place), "held" (open for
// writing: left, and its record kept, to be asked again), "unknown" (no
// record of that import).
void finishInboxImport(shell::Invocation& inv) {
  spawnCommand(inv, [](const QJsonObject& args, const QString& command) -> QJsonValue {
    const QString dir = requireDataDir(args, command);
    const QString uuid = requireCopyName(args, command).first;
    const std::optional<library::import_journal::Record> record = library::import_journal::find(dir, uuid);
    if (!record || record->givenUp || record->source.isEmpty()) return QStringLiteral("unknown");
    // The journal is a file in the data directory, which pages can write:
    // only a file inside the inbox (links resolved) is ever removed through it.
    const QString source = shell::FsScope::normalize(record->source);
    if (source.isEmpty() || !inInbox(dir, source)) {
      library::import_journal::drop(dir, uuid);
      return QStringLiteral("unknown");
    }
    const QByteArray name = QFile::encodeName(source);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ENOENT) throw shell::CommandError(QStringLiteral("cannot open %1: %2").arg(source, errnoText(errno)));
      library::import_journal::drop(dir, uuid);
      return QStringLiteral("gone");
    }
    QString state;
    library::SourceStamp now;
    struct stat opened {}, named {};
    const int err = shell::platform::fileStamp(fd, &now);
    if (err != 0 || ::fstat(fd, &opened) != 0) {
      ::close(fd);
      throw shell::CommandError(QStringLiteral("cannot read %1: %2").arg(source, errnoText(err ? err : errno)));
    }
    if (now != record->stamp) {
      state = QStringLiteral("changed");
    } else if (shell::platform::writersOf(fd) == shell::platform::Writers::Present) {
      state = QStringLiteral("held");
    } else if (::lstat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      // Replaced under its name since it was opened: that is another file.
      state = QStringLiteral("changed");
    } else if (::unlink(name.constData()) != 0) {
      const int unlinkErr = errno;
      ::close(fd);
      throw shell::CommandError(QStringLiteral("could not remove %1: %2").arg(source, errnoText(unlinkErr)));
    } else {
      state = QStringLiteral("removed");
    }
    ::close(fd);
    if (state != QLatin1String("held")) library::import_journal::drop(dir, uuid);
    return state;
  }, shell::runtime::Lane::Short);
}

// The journal's records, for the start-up recovery and the inbox.
void importJournal(shell::Invocation& inv) {
  spawnCommand(inv, [](const QJsonObject& args, const QString& command) -> QJsonValue {
    const QString dir = requireDataDir(args, command);
    QJsonArray out;
    for (const auto& r : library::import_journal::read(dir)) {
      QJsonObject o{{"uuid", r.uuid}, {"extension", r.extension}, {"givenUp", r.givenUp}};
      if (!r.source.isEmpty()) o.insert(QStringLiteral("source"), r.source);
      out.append(o);
    }
    return out;
  }, shell::runtime::Lane::Short);
}

// The facts of entries imported before the import recorded them, for the
// page's background backfill: a few at a time, so an exit never waits long.
// Answers one object per entry asked: its uuid and facts, or why there are
// none (the file is missing, say). Never a name: nobody knows it any more.
constexpr int kMaxFactsPerCall = 64;

void entryFacts(shell::Invocation& inv) {
  spawnCommand(inv, [](const QJsonObject& args, const QString& command) -> QJsonValue {
    const QString dir = requireDataDir(args, command);
    const QJsonArray entries = args.value(QStringLiteral("entries")).toArray();
    if (entries.size() > kMaxFactsPerCall)
      throw shell::CommandError(QStringLiteral("at most %1 entries at a time").arg(kMaxFactsPerCall));
    const library::ImageWork work;
    QStringList out;
    for (const QJsonValue& e : entries) {
      if (shell::runtime::shuttingDown()) break;
      const auto [uuid, extension] = requireCopyName(e.toObject(), command);
      QString item = QLatin1String("{ \"uuid\": ") + QString::fromUtf8(shell::json::quote(uuid));
      try {
        item += QLatin1String(", \"facts\": ") +
                library::factsJson(library::factsOf(library::layout::libraryFile(dir, uuid, extension)));
      } catch (const library::FactsError& err) {
        item += QLatin1String(", \"error\": ") + QString::fromUtf8(shell::json::quote(QString::fromUtf8(err.what())));
      }
      out << item + QLatin1String(" }");
    }
    return QLatin1Char('[') + out.join(QLatin1String(", ")) + QLatin1Char(']');
  });
}

// Answers {kind, error} once the library's database can be opened, or with
// what keeps it from opening; a lock held by another program is waited for
// first. Asked before the page opens the database, so the bridge's one run of
// the upgrades is not spent on a library that cannot open.
void checkDatabase(shell::Invocation& inv) {
  const QString path = library::layout::databaseFile(requireDataDir(inv.args, inv.command));
  spawnCommand(inv, [path](const QJsonObject&, const QString&) -> QJsonValue {
    library_check::Waiting waiting;
    waiting.stop = [] { return shell::runtime::shuttingDown(); };
    const library_check::Result r = library_check::check(path, waiting);
    return QJsonObject{{"kind", library_check::kindName(r.kind)}, {"error", r.error}};
  });
}

// Whether a folder may become the data directory: null, or why not. Asked
// when the user chooses one, before the choice is written and the
// application restarts into it.
void checkDataDir(shell::Invocation& inv) {
  const QString dir = shell::args::requirePath(inv, QStringLiteral("path"));
  const QString normalised = shell::FsScope::normalize(dir);
  if (normalised.isEmpty()) {
    inv.reply->resolve(QStringLiteral("%1 cannot be reached").arg(dir));
    return;
  }
  const QString refusal = library_check::dataDirRefusal(normalised);
  inv.reply->resolve(refusal.isEmpty() ? QJsonValue() : QJsonValue(refusal));
}

}  // namespace

QString requireDataDir(const QJsonObject& args, const QString& command) {
  const QString dir = shell::args::requirePath(args, QStringLiteral("appDirIncoming"), command);
  if (!isRegisteredDataDir(dir))
    throw shell::CommandError(QStringLiteral("not a data directory set up with setup_database: %1").arg(dir));
  return shell::FsScope::normalize(dir);
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool isRegisteredDataDir(const QString& dir) {
  const QString normalised = shell::FsScope::normalize(dir);
  if (normalised.isEmpty()) return false;
  std::lock_guard lock(registeredMu);
  return registered.contains(normalised);
}

bool handleCommand(shell::Invocation& inv) {
  if (inv.command == QLatin1String("setup_database")) {
    setupDatabase(inv);
    return true;
  }
  if (inv.command == QLatin1String("check_database")) {
    checkDatabase(inv);
    return true;
  }
  if (inv.command == QLatin1String("check_data_dir")) {
    checkDataDir(inv);
    return true;
  }
  if (inv.command == QLatin1String("handle_file_drop_event")) {
    handleFileDrop(inv);
    return true;
  }
  if (inv.command == QLatin1String("discard_import")) {
    discardImport(inv);
    return true;
  }
  if (inv.command == QLatin1String("finish_inbox_import")) {
    finishInboxImport(inv);
    return true;
  }
  if (inv.command == QLatin1String("entry_facts")) {
    entryFacts(inv);
    return true;
  }
  if (inv.command == QLatin1String("import_journal")) {
    importJournal(inv);
    return true;
  }
  if (handleThumbnailCommand(inv)) return true;
  if (recovery_command::handle(inv)) return true;
  if (named_files::handle(inv)) return true;
  if (set_aside::handle(inv)) return true;
  if (downloads::handle(inv)) return true;
  return false;
}

}  // namespace kivara
