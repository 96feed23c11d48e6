#include "scope.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "invocation.h"

namespace shell {

namespace {

// As many symlinks as the kernel follows while opening one path.
constexpr int kMaxLinks = 40;

// Normalises the literal part of a pattern (up to its first glob character)
// so that grants match paths that went through normalize().
QString normalizePattern(const QString& pattern) {
  int cut = pattern.size();
  for (int i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern[i];
    if (c == '*' || c == '?' || c == '[' || c == '\\') {
      cut = i;
      break;
    }
  }
  const int slash = pattern.lastIndexOf('/', cut == pattern.size() ? -1 : cut);
  if (slash <= 0) return pattern;
  const QString literal = pattern.left(slash);
  const QString norm = FsScope::normalize(literal);
  if (norm.isEmpty()) return pattern;
  return FsScope::escapeGlob(norm) + pattern.mid(slash);
}

bool matchAt(const QString& p, int pi, const QString& s, int si) {
  while (pi < p.size()) {
    const QChar c = p[pi];
    if (c == '*') {
      const bool doubleStar = pi + 1 < p.size() && p[pi + 1] == '*';
      if (doubleStar) {
        // "**/" matches zero or more whole folders; a trailing "**" anything.
        int next = pi + 2;
        if (next < p.size() && p[next] == '/') {
          ++next;
          if (matchAt(p, next, s, si)) return true;
          for (int k = si; k < s.size(); ++k)
            if (s[k] == '/' && matchAt(p, next, s, k + 1)) return true;
          return false;
        }
        for (int k = s.size(); k >= si; --k)
          if (matchAt(p, next, s, k)) return true;
        return false;
      }
      for (int k = si; k <= s.size(); ++k) {
        if (matchAt(p, pi + 1, s, k)) return true;
        if (k < s.size() && s[k] == '/') break;
      }
      return false;
    }
    if (si >= s.size()) return false;
    if (c == '?') {
      if (s[si] == '/') return false;
    } else {
      QChar lit = c;
      if (c == '\\' && pi + 1 < p.size()) lit = p[++pi];
      if (lit != s[si]) return false;
    }
    ++pi;
    ++si;
  }
  return si == s.size();
}

}  // namespace

FsScope::FsScope(const QStringList& allow, const QStringList& deny) {
  for (const auto& a : allow) allow_ << normalizePattern(a);
  for (const auto& d : deny) deny_ << normalizePattern(d);
}

// Resolves the path the way the kernel walks it when the file is opened: one
// component at a time, following each symlink where it stands. Only a
// component that does not exist ends the walk on the file system; what
// follows it is taken as plain names, since nothing there can be a link yet.
// Any other failure (too long, a loop, no permission, not a folder) refuses
// the path: its real target cannot be known, yet the kernel may still reach it.
QString FsScope::normalize(const QString& input) {
  if (input.isEmpty() || input.contains(QChar(0))) return {};
  QString path = input;
  if (!QDir::isAbsolutePath(path)) path = QDir::currentPath() + '/' + path;

  QStringList pending = path.split('/', Qt::SkipEmptyParts);
  QString resolved;  // "" stands for the root; never ends with "/"
  bool missing = false;
  int links = 0;
  while (!pending.isEmpty()) {
    const QString part = pending.takeFirst();
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      // Below a missing folder ".." has nothing real to step back from.
      if (missing) return {};
      resolved.truncate(std::max<qsizetype>(0, resolved.lastIndexOf('/')));
      continue;
    }
    const QString candidate = resolved + '/' + part;
    if (missing) {
      resolved = candidate;
      continue;
    }
    const QByteArray native = QFile::encodeName(candidate);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
      if (errno != ENOENT) return {};
      missing = true;
      resolved = candidate;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      // A later component below a file would fail to open anyway; refusing
      // keeps "is allowed" and "can be opened" in agreement.
      if (!pending.isEmpty() && !S_ISDIR(st.st_mode)) return {};
      resolved = candidate;
      continue;
    }
    if (++links > kMaxLinks) return {};
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(native.constData(), buf, sizeof buf);
    if (n <= 0 || n >= ssize_t(sizeof buf)) return {};
    const QString target = QFile::decodeName(QByteArray(buf, int(n)));
    // The target replaces the link's name and is walked like the rest, from
    // the root when absolute, from the link's folder otherwise.
    if (target.startsWith('/')) resolved.clear();
    pending = target.split('/', Qt::SkipEmptyParts) + pending;
  }
  return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

// Escapes glob characters so a literal folder name can prefix a pattern.
QString FsScope::escapeGlob(const QString& s) {
  QString out;
  for (QChar c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool FsScope::globMatch(const QString& pattern, const QString& path) { return matchAt(pattern, 0, path, 0); }

QString FsScope::requireAllowed(const QString& path) const {
  const QString allowed = resolveAllowed(path);
  if (allowed.isEmpty()) throw CommandError(QStringLiteral("path not allowed on the configured scope: %1").arg(path));
  return allowed;
}

QString FsScope::resolveAllowed(const QString& path) const {
  const QString norm = normalize(path);
  if (norm.isEmpty()) return {};
  std::lock_guard lock(mu_);
  for (const auto& d : deny_)
    if (globMatch(d, norm)) return {};
  for (const auto& a : allow_)
    if (globMatch(a, norm)) return norm;
  return {};
}

void FsScope::allowPattern(const QString& pattern) {
  const QString p = normalizePattern(pattern);
  std::vector<std::function<void(const QString&)>> ls;
  {
    std::lock_guard lock(mu_);
    if (!allow_.contains(p)) allow_ << p;
    ls = listeners_;
  }
  for (auto& l : ls) l(p);
}

void FsScope::allowFile(const QString& path) {
  const QString n = normalize(path);
  if (!n.isEmpty()) allowPattern(escapeGlob(n));
}

void FsScope::allowDirectory(const QString& path, bool recursive) {
  const QString n = normalize(path);
  if (n.isEmpty()) return;
  allowPattern(escapeGlob(n));
  allowPattern(escapeGlob(n) + (recursive ? "/**" : "/*"));
}

void FsScope::denyPattern(const QString& pattern) {
  const QString p = normalizePattern(pattern);
  std::lock_guard lock(mu_);
  if (!deny_.contains(p)) deny_ << p;
}

void FsScope::denyFile(const QString& path) {
  const QString n = normalize(path);
  if (!n.isEmpty()) denyPattern(escapeGlob(n));
}

void FsScope::denyDirectory(const QString& path, bool recursive) {
  const QString n = normalize(path);
  if (n.isEmpty()) return;
  denyPattern(escapeGlob(n));
  denyPattern(escapeGlob(n) + (recursive ? "/**" : "/*"));
}

QStringList FsScope::allowedPatterns() const {
  std::lock_guard lock(mu_);
  return allow_;
}

QStringList FsScope::deniedPatterns() const {
  std::lock_guard lock(mu_);
  return deny_;
}

void FsScope::onAllowed(std::function<void(const QString&)> listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

}  // namespace shell
