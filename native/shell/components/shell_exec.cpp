// Runs the programs the shell scope names, with arguments it accepts.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "shell/app_handle.h"
#include "shell/runtime.h"
#include "table.h"

namespace shell {

namespace {

// Runs a configured program for a page and answers with its exit code and output. The handler
// looks the name up in the shell scope and checks the arguments before any work is queued, so a
// refusal is thrown as a CommandError. The process itself runs on a worker, which reports through
// the shared reply.
class ShellComponent : public TableComponent {
 public:
  ShellComponent() : TableComponent("shell") {
    on("execute", [](Invocation& inv) {
      const QString name = args::requireString(inv, "program");
      QStringList argv;
      // A value that is not an array yields no arguments, and an element that is not a string
      // becomes an empty one.
      for (const auto& a : args::optionalValue(inv, "args").toArray()) argv << a.toString();
      // A program receives its arguments cut at the first NUL, so what the
      // validators passed would not be what runs.
      for (const auto& a : argv) args::checkPath(a, "args", inv.command);
      const ShellProgram* prog = nullptr;
      // The loop does not stop at a match, so the last of several entries with one name applies.
      for (const auto& p : inv.app->config().shellScope)
        if (p.name == name) prog = &p;
      if (!prog) throw CommandError(QStringLiteral("program not allowed on the configured shell scope: %1").arg(name));
      if (!prog->anyArgs) {
        if (argv.size() != prog->argValidators.size())
          throw CommandError(QStringLiteral("arguments not allowed for %1").arg(name));
        for (int i = 0; i < argv.size(); ++i) {
          // Anchoring makes the pattern cover the whole argument: "a|b" accepts "a" but not "ab".
          // Validators pair with arguments by position, hence the equal counts required above.
          const QRegularExpression re(QRegularExpression::anchoredPattern(prog->argValidators[i]));
          if (!re.match(argv[i]).hasMatch()) throw CommandError(QStringLiteral("arguments not allowed for %1").arg(name));
        }
      }
      const QString program = prog->program;
      auto reply = inv.reply;
      runtime::spawn([reply, program, argv] {
        QProcess p;
        p.start(program, argv);
        if (!p.waitForStarted(10000)) {
          reply->reject(QStringLiteral("failed to start %1: %2").arg(program, p.errorString()));
          return;
        }
        // No time limit: the worker stays occupied until the program ends. A crash is reported as
        // code -1.
        p.waitForFinished(-1);
        reply->resolve(QJsonObject{{"code", p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1},
                                   {"stdout", QString::fromUtf8(p.readAllStandardOutput())},
                                   {"stderr", QString::fromUtf8(p.readAllStandardError())}});
      });
    });
  }
};

}  // namespace

std::unique_ptr<Component> makeShellComponent() { return std::make_unique<ShellComponent>(); }

}  // namespace shell
