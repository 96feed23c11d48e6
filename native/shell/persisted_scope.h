#pragma once
// Keeps the file scope's run-time grants across restarts: the allowed and the
// forbidden patterns are written to ".persisted-scope" in the app data folder
// after grants, and given back to the scope when the application starts.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "component.h"

namespace shell {

namespace persisted_scope {

inline constexpr char kFileName[] = ".persisted-scope";

struct Saved {
  QStringList allowed;
  QStringList forbidden;
};

// The file's bytes: little-endian, no header. Each list is a 64-bit count,
// then per pattern a 64-bit byte length and the UTF-8 text.
QByteArray encode(const Saved& saved);
// nullopt when the bytes are not exactly one such encoding: short, a count or
// length beyond the bytes left, invalid UTF-8, or bytes left over.
std::optional<Saved> decode(QByteArrayView bytes);

// The pattern as the file holds it: special characters of a literal name are
// written as one-character classes ("[*]", "[?]", "[[]", "[]]") rather than
// with the scope's backslash escapes; a backslash is written as itself.
QString fileForm(const QString& scopePattern);
// Undoes the class escapes, repeatedly, so that a name escaped twice by an
// earlier writer comes back as itself; doubled long-path prefixes of other
// systems collapse (only at the start, where such a prefix stands).
QString repair(QString pattern);

}  // namespace persisted_scope

class PersistedScopeComponent : public Component {
 public:
  // Replaces a file with the given bytes (the atomic writer; tests count calls).
  using Write = std::function<void(const QString& path, QByteArrayView data)>;
  explicit PersistedScopeComponent(Write write = {});
  ~PersistedScopeComponent() override;

  QString name() const override { return QStringLiteral("persisted-scope"); }
  // Forbids the file, gives the saved patterns back to the scope, writes the
  // file again when there was one, and starts saving after grants.
  void initialize(AppHandle& app, const QJsonValue& config) override;
  bool handle(const QString& operation, Invocation& inv) override;
  // Writes grants no save has covered yet.
  void onExit(AppHandle& app) override;

  struct Keeper;

 private:
  Write write_;
  std::shared_ptr<Keeper> keeper_;
};

}  // namespace shell
