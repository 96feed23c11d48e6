#pragma once
// The file scope: which paths pages may touch through file access.
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

namespace shell {

class FsScope {
 public:
  // Patterns are glob texts: "**" any depth, "*" any name part, "?" one character.
  FsScope(const QStringList& allow = {}, const QStringList& deny = {});

  // Grants at run time. A folder is granted with its direct entries, or with
  // everything below it when recursive.
  void allowPattern(const QString& pattern);
  void allowFile(const QString& path);
  void allowDirectory(const QString& path, bool recursive);
  // Refusals win over every grant. Taken like the grants above; no notice.
  void denyFile(const QString& path);
  void denyDirectory(const QString& path, bool recursive);

  // The patterns in force, in the order they were added.
  QStringList allowedPatterns() const;
  QStringList deniedPatterns() const;

  // The normalised form of path (see normalize) when the scope allows it; an
  // empty text otherwise. Use the answer, not path: they are the same file.
  QString resolveAllowed(const QString& path) const;
  bool isAllowed(const QString& path) const { return !resolveAllowed(path).isEmpty(); }
  // resolveAllowed for a command: a path the scope refuses fails the command
  // with the one refusal text every component gives (a CommandError).
  QString requireAllowed(const QString& path) const;

  // Called with each pattern granted at run time (after it is in force).
  void onAllowed(std::function<void(const QString& pattern)> listener);

  // The normalisation used before matching; also for comparing two spellings
  // of one folder. Walks the path
  // one component at a time through the file system, following symlinks (at
  // most 40) where they stand, so a dangling link yields its target. From the
  // first component that does not exist on, the rest are plain names, and a
  // ".." among them makes the path unusable (empty result); so does any other
  // failure to resolve a component (too long, a loop, no permission, below a
  // file) and a NUL anywhere in the path.
  static QString normalize(const QString& path);
  static bool globMatch(const QString& pattern, const QString& path);
  // A literal path as a pattern: each "*", "?", "[", "]" and backslash gets a
  // backslash before it.
  static QString escapeGlob(const QString& text);

 private:
  void denyPattern(const QString& pattern);

  mutable std::mutex mu_;
  QStringList allow_;
  QStringList deny_;
  std::vector<std::function<void(const QString&)>> listeners_;
};

}  // namespace shell
