#pragma once
// One top-level window hosting one web view, addressed by its label.
#include <QPointer>
#include <QWidget>

#include "config.h"

class QWebEngineView;
class QWebEnginePage;
class QWebChannel;
class QWebEngineProfile;
class QVBoxLayout;

namespace shell {

class App;
class Bridge;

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

  void load();
  void setMenuBar(QWidget* menuBar);

 signals:
  void closed(const QString& label);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  App* app_;
  WindowConfig cfg_;
  QString label_;
  QVBoxLayout* layout_;
  QWebEngineView* view_;
  QWebEnginePage* page_;
  QWebChannel* channel_;
  Bridge* bridge_;
};

}  // namespace shell
