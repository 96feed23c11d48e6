// The components every application gets. Their operations are reachable only
// as far as the configuration allows (see App::facilityAllowed), and every
// path they touch is checked against the file scope.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QWindow>
#include <cerrno>
#include <cstring>
#include <map>

#include "app.h"
#include "json.h"
#include "paths.h"
#include "runtime.h"
#include "scope.h"
#include "window.h"

namespace shell {

namespace {

using Handler = std::function<void(Invocation&)>;

// A component whose operations are a name → handler table.
class TableComponent : public Component {
 public:
  explicit TableComponent(QString name) : name_(std::move(name)) {}
  QString name() const override { return name_; }
  bool handle(const QString& op, Invocation& inv) override {
    const auto it = ops_.find(op);
    if (it == ops_.end()) return false;
    it->second(inv);
    return true;
  }

 protected:
  void on(const QString& op, Handler h) { ops_[op] = std::move(h); }

 private:
  QString name_;
  std::map<QString, Handler> ops_;
};

QString withSlash(const QString& dir) { return dir.endsWith('/') ? dir : dir + '/'; }

// ---- event ---------------------------------------------------------------

class EventComponent : public TableComponent {
 public:
  EventComponent() : TableComponent("event") {
    on("emit", [](Invocation& inv) {
      const QString event = args::requireString(inv, "event");
      inv.app->emitAll(event, args::optionalValue(inv, "payload"), inv.windowLabel);
      inv.reply->resolve(QJsonValue());
    });
    on("emit_to", [](Invocation& inv) {
      const QString target = args::requireString(inv, "target");
      const QString event = args::requireString(inv, "event");
      inv.app->emitTo(target, event, args::optionalValue(inv, "payload"));
      inv.reply->resolve(QJsonValue());
    });
  }
};

// ---- fs ------------------------------------------------------------------

QString scoped(Invocation& inv, const QString& key) {
  const QString path = args::requireString(inv, key);
  const QString allowed = inv.app->fsScope().resolveAllowed(path);
  if (allowed.isEmpty()) throw CommandError(QStringLiteral("path not allowed on the configured scope: %1").arg(path));
  return allowed;
}

// File work runs on the async runtime so a slow disk never stalls the window.
void onWorker(Invocation& inv, std::function<QJsonValue()> work) {
  auto reply = inv.reply;
  runtime::spawn([reply, work = std::move(work)] {
    try {
      reply->resolve(work());
    } catch (const CommandError& e) {
      reply->reject(e.text());
    } catch (const std::exception& e) {
      reply->reject(QString::fromUtf8(e.what()));
    }
  });
}

[[noreturn]] void fail(const QString& what, const QString& path, const QString& why) {
  throw CommandError(QStringLiteral("failed to %1 %2: %3").arg(what, path, why));
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (QFileInfo(path).isDir()) fail("read", path, "is a directory");
  if (!f.open(QIODevice::ReadOnly)) fail("read", path, f.errorString());
  return f.readAll();
}

void writeAll(const QString& path, const QByteArray& data) {
  // Written beside the target and renamed over it: a crash mid-write never
  // leaves a truncated file.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) fail("write", path, f.errorString());
  if (f.write(data) != data.size()) fail("write", path, f.errorString());
  if (!f.commit()) fail("write", path, f.errorString());
}

class FsComponent : public TableComponent {
 public:
  FsComponent() : TableComponent("fs") {
    on("read_text_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] { return QJsonValue(QString::fromUtf8(readAll(p))); });
    });
    on("read_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] { return QJsonValue(QString::fromLatin1(readAll(p).toBase64())); });
    });
    on("write_text_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const QString contents = args::requireString(inv, "contents");
      onWorker(inv, [p, contents] {
        writeAll(p, contents.toUtf8());
        return QJsonValue();
      });
    });
    on("write_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const QByteArray data = QByteArray::fromBase64(args::requireString(inv, "contents").toLatin1());
      onWorker(inv, [p, data] {
        writeAll(p, data);
        return QJsonValue();
      });
    });
    on("exists", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      inv.reply->resolve(QFileInfo::exists(p));
    });
    on("read_dir", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] {
        QDir d(p);
        if (!d.exists()) fail("read directory", p, "no such directory");
        QJsonArray out;
        for (const QFileInfo& fi : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
          out.append(QJsonObject{{"name", fi.fileName()},
                                 {"path", fi.absoluteFilePath()},
                                 {"isDirectory", fi.isDir()},
                                 {"isFile", fi.isFile()}});
        }
        return QJsonValue(out);
      });
    });
    on("copy_file", [](Invocation& inv) {
      const QString from = scoped(inv, "source");
      const QString to = scoped(inv, "destination");
      onWorker(inv, [from, to] {
        if (QFileInfo(from).isDir()) fail("copy", from, "is a directory");
        const QString tmp = to + ".part";
        QFile::remove(tmp);
        if (!QFile::copy(from, tmp)) {
          QFile::remove(tmp);
          fail("copy", from, "copy failed");
        }
        QFile::remove(to);
        if (!QFile::rename(tmp, to)) {
          QFile::remove(tmp);
          fail("copy", from, "could not place the copy");
        }
        return QJsonValue();
      });
    });
    on("create_dir", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const bool recursive = args::optionalBool(inv, "recursive", false);
      onWorker(inv, [p, recursive] {
        const bool ok = recursive ? QDir().mkpath(p) : QDir().mkdir(p);
        if (!ok) fail("create directory", p, QFileInfo(p).dir().exists() ? "it may exist already" : "the parent folder does not exist");
        return QJsonValue();
      });
    });
    on("remove_dir", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      const bool recursive = args::optionalBool(inv, "recursive", false);
      onWorker(inv, [p, recursive] {
        QDir d(p);
        if (!d.exists()) fail("remove directory", p, "no such directory");
        const bool ok = recursive ? d.removeRecursively() : QDir().rmdir(p);
        if (!ok) fail("remove directory", p, recursive ? "could not remove everything" : "directory not empty");
        return QJsonValue();
      });
    });
    on("remove_file", [](Invocation& inv) {
      const QString p = scoped(inv, "path");
      onWorker(inv, [p] {
        QFile f(p);
        if (!QFileInfo::exists(p)) fail("remove", p, "No such file or directory (os error 2)");
        if (QFileInfo(p).isDir()) fail("remove", p, "is a directory");
        if (!f.remove()) fail("remove", p, f.errorString());
        return QJsonValue();
      });
    });
    on("rename_file", [](Invocation& inv) {
      const QString from = scoped(inv, "oldPath");
      const QString to = scoped(inv, "newPath");
      onWorker(inv, [from, to] {
        if (::rename(from.toUtf8().constData(), to.toUtf8().constData()) != 0)
          fail("rename", from, QString::fromLocal8Bit(strerror(errno)));
        return QJsonValue();
      });
    });
  }
};

// ---- path ----------------------------------------------------------------

QString resolveSegments(const QJsonArray& segments) {
  QString acc = QDir::currentPath();
  for (const auto& s : segments) {
    const QString seg = s.toString();
    if (seg.isEmpty()) continue;
    acc = seg.startsWith('/') ? seg : acc + '/' + seg;
  }
  QString clean = QDir::cleanPath(acc);
  return clean;
}

class PathComponent : public TableComponent {
 public:
  PathComponent() : TableComponent("path") {
    on("app_data_dir", [](Invocation& inv) { inv.reply->resolve(withSlash(inv.app->appDataDir())); });
    on("app_config_dir", [](Invocation& inv) { inv.reply->resolve(withSlash(inv.app->appConfigDir())); });
    on("download_dir", [](Invocation& inv) { inv.reply->resolve(withSlash(paths::downloadsDir())); });
    on("home_dir", [](Invocation& inv) { inv.reply->resolve(withSlash(paths::homeDir())); });
    on("resolve", [](Invocation& inv) {
      const QJsonValue segs = args::optionalValue(inv, "segments");
      if (!segs.isArray()) throw CommandError(QStringLiteral("invalid args `segments` for command `%1`: expected a sequence of strings").arg(inv.command));
      inv.reply->resolve(resolveSegments(segs.toArray()));
    });
  }
};

// ---- window --------------------------------------------------------------

WindowConfig windowConfigFrom(const QJsonObject& o) {
  WindowConfig c;
  c.label = o.value("label").toString();
  c.url = o.value("url").toString(c.url);
  c.title = o.value("title").toString();
  c.width = o.value("width").toInt(c.width);
  c.height = o.value("height").toInt(c.height);
  c.minWidth = o.value("minWidth").toInt(0);
  c.minHeight = o.value("minHeight").toInt(0);
  c.maxWidth = o.value("maxWidth").toInt(0);
  c.maxHeight = o.value("maxHeight").toInt(0);
  c.x = o.contains("x") ? o.value("x").toInt() : -1;
  c.y = o.contains("y") ? o.value("y").toInt() : -1;
  c.center = o.value("center").toBool(false);
  c.resizable = o.value("resizable").toBool(true);
  c.fullscreen = o.value("fullscreen").toBool(false);
  c.maximized = o.value("maximized").toBool(false);
  c.visible = o.value("visible").toBool(true);
  c.decorations = o.value("decorations").toBool(true);
  c.transparent = o.value("transparent").toBool(false);
  c.focus = o.value("focus").toBool(true);
  c.hiddenTitle = o.value("hiddenTitle").toBool(false);
  c.titleBarTransparent = o.value("titleBarTransparent").toBool(false);
  return c;
}

WebWindow* target(Invocation& inv) {
  const QString label = args::optionalString(inv, "label", inv.windowLabel);
  WebWindow* w = inv.app->window(label);
  if (!w) throw CommandError(QStringLiteral("window not found: %1").arg(label));
  return w;
}

QJsonObject size(const QSize& s) { return {{"width", s.width()}, {"height", s.height()}}; }

class WindowComponent : public TableComponent {
 public:
  WindowComponent() : TableComponent("window") {
    on("create", [](Invocation& inv) {
      const QJsonValue opts = args::optionalValue(inv, "options");
      if (!opts.isObject()) throw CommandError("invalid args `options` for command `plugin:window|create`: expected a map");
      QString error;
      const WindowConfig cfg = windowConfigFrom(opts.toObject());
      WebWindow* w = inv.app->createWindow(cfg, &error);
      if (!w) throw CommandError(error);
      if (cfg.center) centre(w);
      inv.reply->resolve(QJsonValue());
    });
    on("labels", [](Invocation& inv) { inv.reply->resolve(QJsonArray::fromStringList(inv.app->windowLabels())); });
    simple("close", [](WebWindow* w) { w->close(); });
    simple("show", [](WebWindow* w) { w->show(); });
    simple("hide", [](WebWindow* w) { w->hide(); });
    simple("set_focus", [](WebWindow* w) {
      w->show();
      w->raise();
      w->activateWindow();
    });
    simple("center", [](WebWindow* w) { centre(w); });
    simple("maximize", [](WebWindow* w) { w->showMaximized(); });
    simple("unmaximize", [](WebWindow* w) { w->showNormal(); });
    simple("toggle_maximize", [](WebWindow* w) { w->isMaximized() ? w->showNormal() : w->showMaximized(); });
    simple("minimize", [](WebWindow* w) { w->showMinimized(); });
    simple("start_dragging", [](WebWindow* w) {
      if (auto* h = w->windowHandle()) h->startSystemMove();
    });
    on("set_title", [](Invocation& inv) {
      target(inv)->setWindowTitle(args::requireString(inv, "title"));
      inv.reply->resolve(QJsonValue());
    });
    on("set_size", [](Invocation& inv) {
      target(inv)->resize(int(args::optionalNumber(inv, "width", 800)), int(args::optionalNumber(inv, "height", 600)));
      inv.reply->resolve(QJsonValue());
    });
    on("set_min_size", [](Invocation& inv) {
      const QJsonObject s = args::optionalValue(inv, "size").toObject();
      target(inv)->setMinimumSize(s.value("width").toInt(0), s.value("height").toInt(0));
      inv.reply->resolve(QJsonValue());
    });
    on("set_position", [](Invocation& inv) {
      target(inv)->move(int(args::optionalNumber(inv, "x", 0)), int(args::optionalNumber(inv, "y", 0)));
      inv.reply->resolve(QJsonValue());
    });
    on("set_fullscreen", [](Invocation& inv) {
      WebWindow* w = target(inv);
      args::optionalBool(inv, "fullscreen", true) ? w->showFullScreen() : w->showNormal();
      inv.reply->resolve(QJsonValue());
    });
    query("is_maximized", [](WebWindow* w) { return QJsonValue(w->isMaximized()); });
    query("is_minimized", [](WebWindow* w) { return QJsonValue(w->isMinimized()); });
    query("is_fullscreen", [](WebWindow* w) { return QJsonValue(w->isFullScreen()); });
    query("is_visible", [](WebWindow* w) { return QJsonValue(w->isVisible()); });
    query("inner_size", [](WebWindow* w) { return QJsonValue(size(w->size())); });
    query("outer_size", [](WebWindow* w) { return QJsonValue(size(w->frameGeometry().size())); });
    query("outer_position", [](WebWindow* w) {
      return QJsonValue(QJsonObject{{"x", w->frameGeometry().x()}, {"y", w->frameGeometry().y()}});
    });
    query("title", [](WebWindow* w) { return QJsonValue(w->windowTitle()); });
  }

 private:
  static void centre(WebWindow* w) {
    if (QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
      const QRect r = s->availableGeometry();
      w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
    }
  }
  void simple(const QString& op, std::function<void(WebWindow*)> f) {
    on(op, [f](Invocation& inv) {
      f(target(inv));
      inv.reply->resolve(QJsonValue());
    });
  }
  void query(const QString& op, std::function<QJsonValue(WebWindow*)> f) {
    on(op, [f](Invocation& inv) { inv.reply->resolve(f(target(inv))); });
  }
};

// ---- process, app ------------------------------------------------------------

class ProcessComponent : public TableComponent {
 public:
  ProcessComponent() : TableComponent("process") {
    on("relaunch", [](Invocation& inv) {
      inv.reply->resolve(QJsonValue());
      inv.app->relaunch();
    });
    on("exit", [](Invocation& inv) {
      inv.reply->resolve(QJsonValue());
      QCoreApplication::exit(int(args::optionalNumber(inv, "code", 0)));
    });
  }
};

class AppInfoComponent : public TableComponent {
 public:
  AppInfoComponent() : TableComponent("app") {
    on("name", [](Invocation& inv) { inv.reply->resolve(inv.app->config().productName); });
    on("version", [](Invocation& inv) { inv.reply->resolve(inv.app->config().version); });
    on("shell_version", [](Invocation& inv) { inv.reply->resolve(inv.app->config().shellVersion); });
    on("hide", [](Invocation& inv) {
      for (const auto& l : inv.app->windowLabels()) inv.app->window(l)->hide();
      inv.reply->resolve(QJsonValue());
    });
    on("show", [](Invocation& inv) {
      for (const auto& l : inv.app->windowLabels()) inv.app->window(l)->show();
      inv.reply->resolve(QJsonValue());
    });
  }
};

// ---- dialog --------------------------------------------------------------

class DialogComponent : public TableComponent {
 public:
  DialogComponent() : TableComponent("dialog") {
    on("open", [](Invocation& inv) {
      const bool directory = args::optionalBool(inv, "directory", false);
      const bool multiple = args::optionalBool(inv, "multiple", false);
      const bool recursive = args::optionalBool(inv, "recursive", false);
      const QString title = args::optionalString(inv, "title");
      const QString start = args::optionalString(inv, "defaultPath");
      QWidget* parent = inv.app->window(inv.windowLabel);
      QStringList picked;
      if (directory) {
        const QString d = QFileDialog::getExistingDirectory(parent, title, start);
        if (!d.isEmpty()) picked << d;
      } else if (multiple) {
        picked = QFileDialog::getOpenFileNames(parent, title, start, filterText(inv));
      } else {
        const QString f = QFileDialog::getOpenFileName(parent, title, start, filterText(inv));
        if (!f.isEmpty()) picked << f;
      }
      // What the user picked is theirs to reach from the page.
      for (const auto& p : picked) {
        if (directory) inv.app->fsScope().allowDirectory(p, recursive);
        else inv.app->fsScope().allowFile(p);
      }
      if (picked.isEmpty()) inv.reply->resolve(QJsonValue());
      else if (multiple) inv.reply->resolve(QJsonArray::fromStringList(picked));
      else inv.reply->resolve(picked.first());
    });
    on("ask", [](Invocation& inv) {
      const QString message = args::requireString(inv, "message");
      const QString title = args::optionalString(inv, "title", inv.app->config().productName);
      const auto answer = QMessageBox::question(inv.app->window(inv.windowLabel), title, message);
      inv.reply->resolve(answer == QMessageBox::Yes);
    });
  }

 private:
  static QString filterText(Invocation& inv) {
    QStringList parts;
    for (const auto& f : args::optionalValue(inv, "filters").toArray()) {
      const QJsonObject o = f.toObject();
      QStringList globs;
      for (const auto& e : o.value("extensions").toArray()) globs << "*." + e.toString();
      parts << QStringLiteral("%1 (%2)").arg(o.value("name").toString(), globs.join(' '));
    }
    return parts.join(";;");
  }
};

// ---- shell ---------------------------------------------------------------

class ShellComponent : public TableComponent {
 public:
  ShellComponent() : TableComponent("shell") {
    on("execute", [](Invocation& inv) {
      const QString name = args::requireString(inv, "program");
      QStringList argv;
      for (const auto& a : args::optionalValue(inv, "args").toArray()) argv << a.toString();
      const ShellProgram* prog = nullptr;
      for (const auto& p : inv.app->config().shellScope)
        if (p.name == name) prog = &p;
      if (!prog) throw CommandError(QStringLiteral("program not allowed on the configured shell scope: %1").arg(name));
      if (!prog->anyArgs) {
        if (argv.size() != prog->argValidators.size())
          throw CommandError(QStringLiteral("arguments not allowed for %1").arg(name));
        for (int i = 0; i < argv.size(); ++i) {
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
        p.waitForFinished(-1);
        reply->resolve(QJsonObject{{"code", p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1},
                                   {"stdout", QString::fromUtf8(p.readAllStandardOutput())},
                                   {"stderr", QString::fromUtf8(p.readAllStandardError())}});
      });
    });
  }
};

}  // namespace

std::vector<std::unique_ptr<Component>> builtinComponents() {
  std::vector<std::unique_ptr<Component>> v;
  v.push_back(std::make_unique<EventComponent>());
  v.push_back(std::make_unique<FsComponent>());
  v.push_back(std::make_unique<PathComponent>());
  v.push_back(std::make_unique<WindowComponent>());
  v.push_back(std::make_unique<ProcessComponent>());
  v.push_back(std::make_unique<AppInfoComponent>());
  v.push_back(std::make_unique<DialogComponent>());
  v.push_back(std::make_unique<ShellComponent>());
  return v;
}

}  // namespace shell
