#pragma once
#include <QJsonObject>
#include <QString>

#include "shell/invocation.h"
#include "shell/runtime.h"

namespace kivara {
// The host's own commands. Returns false for a name it does not know.
bool handleCommand(shell::Invocation& inv);

// Whether dir (any spelling: normalised before comparing, a trailing "/" or
// not) is a data directory setup_database registered. Thread-safe. Commands
// that write into a data directory the page names check it with this.
bool isRegisteredDataDir(const QString& dir);

// The data directory a command names in "appDirIncoming", normalised; a
// CommandError unless setup_database registered it.
QString requireDataDir(const QJsonObject& args, const QString& command);

// The text of an errno value, for messages a person reads.
QString errnoText(int err);

// Runs work on the async runtime and answers with what it returns or throws.
// Imports and waits take the long lane; bookkeeping of a few files the short
// one, so it never queues behind a drop.
template <typename Work>
void spawnCommand(shell::Invocation& inv, Work work, shell::runtime::Lane lane = shell::runtime::Lane::Long) {
  const QJsonObject args = inv.args;
  const QString command = inv.command;
  auto reply = inv.reply;
  // The task holds copies and the reply, never a pointer into the
  // application, which may be gone by the time work abandoned at exit runs on.
  shell::runtime::spawn(lane, [args, command, reply, work] {
    try {
      reply->resolve(work(args, command));
    } catch (const shell::CommandError& e) {
      reply->reject(e.text());
    } catch (const std::exception& e) {
      reply->reject(QString::fromUtf8(e.what()));
    }
  });
}
}  // namespace kivara
