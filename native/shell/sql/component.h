#pragma once
// The database bridge as a shell component: "plugin:sql|load", "execute",
// "select" and "close".
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "shell/component.h"
#include "shell/sql/bridge.h"
#include "shell/sql/migration.h"

namespace shell::sql {

class SqlComponent : public shell::Component {
 public:
  // Initialising makes connection loadable through "load"; migrations become
  // pending under it, and the schema statements run at its every open, if
  // this is the first registration in the process (see
  // Bridge::registerShared and Bridge::setSchema).
  SqlComponent(QString connection, QList<Migration> migrations, QStringList schema = {});

  QString name() const override { return QStringLiteral("sql"); }
  // Creates the configuration folder (throws when it cannot) and joins the
  // process-wide bridge.
  void initialize(AppHandle& app, const QJsonValue& config) override;
  bool handle(const QString& operation, Invocation& inv) override;
  void onExit(AppHandle& app) override;

  const std::shared_ptr<Bridge>& bridge() const { return bridge_; }

  // Reads the operation's arguments (throwing CommandError on bad ones) and
  // queues it on the bridge's database thread, answering on inv.reply. "load"
  // opens only connection texts a registration made loadable. False for an
  // unknown operation. Shared with tools that serve the bridge without a
  // window.
  static bool dispatch(const std::shared_ptr<Bridge>& bridge, const QString& operation, Invocation& inv);

 private:
  QString connection_;
  QList<Migration> migrations_;
  QStringList schema_;
  std::shared_ptr<Bridge> bridge_;
};

}  // namespace shell::sql
