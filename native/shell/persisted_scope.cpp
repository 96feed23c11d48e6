#include "persisted_scope.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app_handle.h"
#include "atomic_file.h"
#include "le_bytes.h"
#include "runtime.h"
#include "scope.h"

namespace shell {

namespace persisted_scope {

namespace {

// Far beyond any real file (a pattern per file ever dropped); a bigger one is
// damage and is not read into memory.
constexpr qint64 kMaxFileSize = 64ll << 20;

bool readList(le_bytes::Reader& r, QStringList& out) {
  // Each pattern takes at least its 8-byte length.
  const auto n = r.count(8);
  if (!n) return false;
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto text = r.text();
    if (!text) return false;
    out << *text;
  }
  return true;
}

void writeList(le_bytes::Writer& w, const QStringList& list) {
  w.u64(std::uint64_t(list.size()));
  for (const auto& p : list) w.text(p);
}

}  // namespace

QByteArray encode(const Saved& saved) {
  le_bytes::Writer w;
  writeList(w, saved.allowed);
  writeList(w, saved.forbidden);
  return w.bytes();
}

std::optional<Saved> decode(QByteArrayView bytes) {
  le_bytes::Reader r(bytes);
  Saved s;
  if (!readList(r, s.allowed) || !readList(r, s.forbidden) || !r.atEnd()) return std::nullopt;
  return s;
}

QString fileForm(const QString& scopePattern) {
  QString out;
  out.reserve(scopePattern.size());
  for (qsizetype i = 0; i < scopePattern.size(); ++i) {
    const QChar c = scopePattern[i];
    if (c != '\\' || i + 1 == scopePattern.size()) {
      out += c;
      continue;
    }
    const QChar lit = scopePattern[++i];
    if (lit == '*' || lit == '?' || lit == '[' || lit == ']') out += QLatin1Char('[') + lit + QLatin1Char(']');
    else out += lit;
  }
  return out;
}

QString repair(QString pattern) {
  static const std::pair<QLatin1String, QLatin1String> anywhere[] = {
      {QLatin1String("[[]"), QLatin1String("[")},
      {QLatin1String("[]]"), QLatin1String("]")},
      {QLatin1String("[?]"), QLatin1String("?")},
      {QLatin1String("[*]"), QLatin1String("*")},
  };
  // Long-path prefixes only ever stand at the start of a path; elsewhere the
  // same characters are part of a name here and must stay as they are.
  static const std::pair<QLatin1String, QLatin1String> prefixes[] = {
      {QLatin1String("\\?\\?"), QLatin1String("\\?")},
      {QLatin1String("\\\\?\\\\?\\"), QLatin1String("\\\\?\\")},
      {QLatin1String("\\\\?\\\\\\?\\"), QLatin1String("\\\\?\\")},
  };
  // Every replacement shortens the text, so this ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [from, to] : anywhere) {
      if (pattern.contains(from)) {
        pattern.replace(from, to);
        changed = true;
      }
    }
    for (const auto& [from, to] : prefixes) {
      if (pattern.startsWith(from)) {
        pattern.replace(0, from.size(), to);
        changed = true;
      }
    }
  }
  return pattern;
}

}  // namespace persisted_scope

namespace {

enum class Kind { File, Entries, Everything };
struct Grant {
  QString path;
  Kind kind;
};

// How a saved pattern is given back: by its ending as written ("/**" for a
// folder and everything below it, "/*" for a folder's direct entries, a file
// otherwise), with the rest repaired to the literal path it names. The ending
// is read before repairing, so a file named "*" (written "[*]") stays one file
// instead of opening its whole folder. A pattern that could reach more than
// what was granted (the root, a relative path, "." or "..") is refused.
std::optional<Grant> grantFrom(const QString& saved) {
  Grant g{saved, Kind::File};
  if (saved.endsWith(QLatin1String("/**"))) {
    g.kind = Kind::Everything;
    g.path.chop(3);
  } else if (saved.endsWith(QLatin1String("/*"))) {
    g.kind = Kind::Entries;
    g.path.chop(2);
  }
  g.path = persisted_scope::repair(g.path);
  if (!g.path.startsWith('/') || g.path.contains(QChar(0))) return std::nullopt;
  const QStringList parts = g.path.split('/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return std::nullopt;
  for (const auto& p : parts)
    if (p == QLatin1String(".") || p == QLatin1String("..")) return std::nullopt;
  return g;
}

void giveBack(FsScope& scope, const QStringList& saved, bool allow) {
  QSet<QString> present;
  for (const auto& p : allow ? scope.allowedPatterns() : scope.deniedPatterns()) present << persisted_scope::fileForm(p);
  for (const auto& text : saved) {
    // The built-in patterns come back this way; they are in force already.
    if (present.contains(text)) continue;
    auto g = grantFrom(text);
    // The text names no root, but a link on its way may lead there (a link
    // to "/" made since it was saved): what it resolves to is checked too.
    if (g && FsScope::normalize(g->path) == QLatin1String("/")) g.reset();
    if (!g) {
      std::fprintf(stderr,
                   "dropped the saved access pattern \"%s\": the root (by name or through a link), relative paths, \".\" and \"..\" are never restored\n",
                   text.toUtf8().constData());
      continue;
    }
    if (g->kind == Kind::File) allow ? scope.allowFile(g->path) : scope.denyFile(g->path);
    else allow ? scope.allowDirectory(g->path, g->kind == Kind::Everything) : scope.denyDirectory(g->path, g->kind == Kind::Everything);
  }
}

}  // namespace

// Shared with the scope's grant listener, which may outlive the component.
struct PersistedScopeComponent::Keeper : std::enable_shared_from_this<Keeper> {
  FsScope* scope = nullptr;
  QString dir;
  QString path;
  Write write;

  std::mutex mu;               // guards the fields below
  QPointer<QObject> mainLoop;  // where a save is scheduled; gone with the component
  bool scheduled = false;
  std::uint64_t granted = 0;  // grants noticed so far
  std::uint64_t saved = 0;    // grants the file on disk covers

  std::mutex writeMu;  // one write at a time, each with the newest patterns

  // A drop or a dialog answer grants its paths in one go on the main thread;
  // the save waits for the event loop, so they all land in one write.
  void noticeGrant() {
    std::lock_guard lock(mu);
    ++granted;
    if (scheduled || !mainLoop) return;
    scheduled = true;
    QMetaObject::invokeMethod(
        mainLoop.data(),
        [self = shared_from_this()] {
          {
            std::lock_guard l(self->mu);
            self->scheduled = false;
          }
          runtime::spawn(runtime::Lane::Short, [self] { self->save(); });
        },
        Qt::QueuedConnection);
  }

  void save() {
    std::lock_guard writing(writeMu);
    std::uint64_t covers = 0;
    {
      std::lock_guard lock(mu);
      covers = granted;
    }
    persisted_scope::Saved s;
    for (const auto& p : scope->allowedPatterns()) s.allowed << persisted_scope::fileForm(p);
    for (const auto& p : scope->deniedPatterns()) s.forbidden << persisted_scope::fileForm(p);
    QDir().mkpath(dir);
    try {
      write(path, persisted_scope::encode(s));
    } catch (const std::exception& e) {
      // The grants stay in force for this run; the next save tries again.
      std::fprintf(stderr, "could not save the access scope to %s: %s\n", path.toUtf8().constData(), e.what());
      return;
    }
    std::lock_guard lock(mu);
    saved = std::max(saved, covers);
  }

  void flush() {
    {
      std::lock_guard lock(mu);
      if (saved >= granted) return;
    }
    save();
  }
};

PersistedScopeComponent::PersistedScopeComponent(Write write) : write_(std::move(write)) {
  if (!write_) write_ = [](const QString& path, QByteArrayView data) { atomic_file::write(path, data, 0600); };
}

PersistedScopeComponent::~PersistedScopeComponent() {
  if (!keeper_) return;
  QObject* loop = nullptr;
  {
    std::lock_guard lock(keeper_->mu);
    loop = keeper_->mainLoop.data();
    keeper_->mainLoop = nullptr;
  }
  delete loop;  // drops a save still waiting in the event queue
}

void PersistedScopeComponent::initialize(AppHandle& app, const QJsonValue& config) {
  (void)config;
  const QString dir = app.appDataDir();
  if (dir.isEmpty()) return;
  auto k = std::make_shared<Keeper>();
  k->scope = &app.fsScope();
  k->dir = dir;
  k->path = dir + '/' + QLatin1String(persisted_scope::kFileName);
  k->write = write_;
  k->mainLoop = new QObject;

  FsScope& scope = app.fsScope();
  scope.denyFile(k->path);
  QFile f(k->path);
  if (f.exists()) {
    std::optional<persisted_scope::Saved> saved;
    if (f.size() <= persisted_scope::kMaxFileSize && f.open(QIODevice::ReadOnly)) saved = persisted_scope::decode(f.readAll());
    if (saved) {
      giveBack(scope, saved->allowed, true);
      giveBack(scope, saved->forbidden, false);
    } else {
      std::fprintf(stderr, "ignoring %s: not a readable access scope file; it is written anew\n", k->path.toUtf8().constData());
    }
    // Repaired or replaced content goes back to disk at once.
    k->save();
  }
  scope.onAllowed([k](const QString&) { k->noticeGrant(); });
  keeper_ = std::move(k);
}

bool PersistedScopeComponent::handle(const QString& operation, Invocation& inv) {
  (void)operation;
  (void)inv;
  return false;  // nothing for pages: the file is the scope's own business
}

void PersistedScopeComponent::onExit(AppHandle& app) {
  (void)app;
  if (keeper_) keeper_->flush();
}

}  // namespace shell
