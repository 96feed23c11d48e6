// A stand-in for the desktop's file manager on a private session bus: it owns
// org.freedesktop.FileManager1 and writes every ShowItems call as one JSON
// line ({"uris": [...], "startupId": "..."}) to the file named by its
// argument. "ready" on standard output says the name is taken.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <cstdio>

class FileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  explicit FileManager(QString log) : log_(std::move(log)) {}

 public slots:
  void ShowItems(const QStringList& uris, const QString& startupId) { record("ShowItems", uris, startupId); }
  void ShowFolders(const QStringList& uris, const QString& startupId) { record("ShowFolders", uris, startupId); }

 private:
  void record(const char* method, const QStringList& uris, const QString& startupId) {
    QFile f(log_);
    if (!f.open(QIODevice::Append)) return;
    const QJsonObject line{{"method", QString::fromLatin1(method)},
                           {"uris", QJsonArray::fromStringList(uris)},
                           {"startupId", startupId}};
    f.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
  }
  QString log_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake-file-manager <log file>\n");
    return 2;
  }
  FileManager fm(QString::fromLocal8Bit(argv[1]));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fm, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
    std::fprintf(stderr, "fake-file-manager: %s\n", bus.lastError().message().toLocal8Bit().constData());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "fake_file_manager.moc"
