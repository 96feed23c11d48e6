// Native file drags out of a window: the page asks when its own drag starts
// (and cancels that one); the files are offered for copying only, as URLs
// and, for a single image, as the image's own bytes too, so targets that take
// data rather than files (browsers, chat programs) get the file unchanged (an
// animated GIF stays animated).
//
//   start_drag {items: [path], icon: path, event: name}
//     answers once the drag is under way; when it ends, emits `event` to the
//     calling window with {result: "Dropped" | "Cancel"}, exactly once.
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include "shell/app_handle.h"
#include "shell/scope.h"
#include "shell/test_hooks.h"
#include "shell/window.h"
#include "table.h"

namespace shell {

namespace {

// The longer side of the picture under the pointer.
constexpr int kDragImageSide = 128;
// Copy only: the library file stays where it is whatever the target prefers.
constexpr Qt::DropAction kOffered = Qt::CopyAction;

// URLs at once; the image's bytes only when a target asks for them, so a
// large file is not read for a drop onto the desktop.
class FileDragData : public QMimeData {
 public:
  FileDragData(const QStringList& paths) {
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(p);
    setUrls(urls);
    if (paths.size() == 1) {
      const QMimeType type = QMimeDatabase().mimeTypeForFile(paths.first());
      if (type.name().startsWith(QLatin1String("image/"))) {
        imagePath_ = paths.first();
        imageType_ = type.name();
      }
    }
  }

  QStringList formats() const override {
    QStringList f = QMimeData::formats();
    if (!imageType_.isEmpty()) f << imageType_;
    return f;
  }
  bool hasFormat(const QString& type) const override {
    return (!imageType_.isEmpty() && type == imageType_) || QMimeData::hasFormat(type);
  }

 protected:
  QVariant retrieveData(const QString& type, QMetaType as) const override {
    if (!imageType_.isEmpty() && type == imageType_) {
      QFile f(imagePath_);
      return f.open(QIODevice::ReadOnly) ? QVariant(f.readAll()) : QVariant();
    }
    return QMimeData::retrieveData(type, as);
  }

 private:
  QString imagePath_;
  QString imageType_;
};

QString scopedFile(Invocation& inv, const QString& path, const QString& key) {
  args::checkPath(path, key, inv.command);
  return inv.app->fsScope().requireAllowed(path);
}

QPixmap dragImage(const QString& path) {
  QImageReader reader(path);
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kDragImageSide || size.height() > kDragImageSide))
    reader.setScaledSize(size.scaled(kDragImageSide, kDragImageSide, Qt::KeepAspectRatio));
  return QPixmap::fromImage(reader.read());
}

class DragComponent : public TableComponent {
 public:
  DragComponent() : TableComponent("drag") {
    on("start_drag", [](Invocation& inv) {
      const QString event = pageEventName(inv.command, args::requireString(inv, "event"));
      QStringList items;
      for (const auto& v : args::optionalValue(inv, "items").toArray()) {
        if (!v.isString()) throw CommandError(QStringLiteral("failed to drop items: every item must be a path"));
        items << scopedFile(inv, v.toString(), "items");
      }
      if (items.isEmpty()) throw CommandError(QStringLiteral("failed to drop items: nothing to drag"));
      for (const auto& p : items)
        if (!QFileInfo(p).isFile()) throw CommandError(QStringLiteral("failed to drop items: %1 is not a file").arg(p));
      const QString icon = scopedFile(inv, args::requirePath(inv, "icon"), "icon");
      if (!QFileInfo(icon).isFile()) throw CommandError(QStringLiteral("drag image not found"));
      const QPixmap pixmap = dragImage(icon);
      if (pixmap.isNull()) throw CommandError(QStringLiteral("drag image not found"));
      WebWindow* window = inv.app->window(inv.windowLabel);
      if (!window) throw CommandError(QStringLiteral("unsupported window handle"));

      auto* drag = new QDrag(window->view());
      drag->setMimeData(new FileDragData(items));
      drag->setPixmap(pixmap);
      drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
      if (inv.app->config().testHooks) test_hooks::recordDrag(*drag, kOffered);
      inv.reply->resolve(QJsonValue());

      // exec() runs a loop of its own until the drop; started from the event
      // loop rather than inside this request, so the answer has gone out.
      AppHandle* app = inv.app;
      const QString label = inv.windowLabel;
      QPointer<QDrag> guard(drag);
      QTimer::singleShot(0, window, [app, label, event, guard] {
        QString result = QStringLiteral("Cancel");
        // Once the button is up the drag would stick to the pointer until the
        // next click; a drag released before it could start ends here.
        if (guard && QGuiApplication::mouseButtons() != Qt::NoButton) {
          if (guard->exec(kOffered, kOffered) == kOffered) result = QStringLiteral("Dropped");
        }
        if (guard) guard->deleteLater();
        app->emitTo(label, event, QJsonObject{{"result", result}});
      });
    });
  }
};

}  // namespace

std::unique_ptr<Component> makeDragComponent() { return std::make_unique<DragComponent>(); }

}  // namespace shell
