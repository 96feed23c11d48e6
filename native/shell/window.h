#pragma once
// One top-level window hosting one web view, addressed by its label.
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "config.h"

class QMimeData;
class QWebEngineView;
class QWebEnginePage;
class QWebChannel;
class QWebEngineProfile;
class QVBoxLayout;

namespace shell {

// Reported to every window when files or folders are dropped onto a window
// that takes drops: the payload is the list of dropped absolute paths, the
// source the window they were dropped on. The paths are granted to the file
// scope before the report goes out (a folder with its direct entries).
inline constexpr char kFileDropEvent[] = "shell://file-drop";

class App;
class Bridge;
struct AddressDrop;

// Qt fails on windows far larger than any screen (30000 × 30000 already), so
// no size or position beyond this many logical pixels is ever applied.
inline constexpr double kMaxWindowExtent = 16384;

class WebWindow : public QWidget {
  Q_OBJECT
 public:
  WebWindow(App* app, const WindowConfig& cfg, QWebEngineProfile* profile, const QStringList& pageScripts);
  ~WebWindow() override;

  const QString& label() const { return label_; }
  QWebEngineView* view() const { return view_; }
  Bridge* bridge() const { return bridge_; }
  const WindowConfig& config() const { return cfg_; }
  // The local files of a drop, or nothing when it carries anything else.
  static QStringList droppedPaths(const QMimeData* mime);
  // Whether url is one of the application's own pages: the bundle's origin,
  // or the development server's when pages come from one (devUrl not empty).
  // Nothing else is ever loaded into a window.
  static bool isOwnPage(const QUrl& url, const QString& devUrl);
  // What a window's configured address loads: a bundle path (relative, or
  // absolute without a scheme) on the bundle's origin or the development
  // server's, anything else as it is written.
  static QUrl pageUrl(const QString& address, const QString& devUrl);

  // Loads the window's page (the bundle's, or the development server's).
  void load();
  void setMenuBar(QWidget* menuBar);

 signals:
  void closed(const QString& label);
  // The page goes on to a new document (the first, a reload, a navigation
  // it was allowed).
  void pageLoadStarted(const QString& label);

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // A drop of web addresses from another program (address_drop.h): the
  // bytes written off the main thread, then the report.
  void reportAddressDrop(AddressDrop drop);
  // Cut, Copy, Paste and Select All for a right-click in a text field.
  void showEditMenu(const QPoint& at);

  App* app_;
  WindowConfig cfg_;
  QString label_;
  QVBoxLayout* layout_;
  QWebEngineView* view_;
  QWebEnginePage* page_;
  QWebChannel* channel_;
  Bridge* bridge_ = nullptr;
  int renderersGone_ = 0;
};

}  // namespace shell
