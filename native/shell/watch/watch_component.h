#pragma once
// The "fs-watch" component: debounced watches of folders for pages.
//
//   plugin:fs-watch|watch   {id, path, recursive?, delayMs}
//   plugin:fs-watch|unwatch {id}
//
// The page picks the id (letters, digits, "-" and "_") and listens before it
// asks, so no report can come before its listener. Each report goes to the
// calling window only, as the event "fs-watch://<id>" with a list of
// {path, kind} records, kind "Any" (quiet for the delay) or "AnyContinuous"
// (still changing after the delay); paths that fall due together come in one
// report. The folder must lie within the file scope, and so must every path
// reported. A watch lasts until it is unwatched, the page that asked for it
// goes (reload, navigation) or its window closes.
#include <QHash>
#include <QString>
#include <memory>

#include "shell/component.h"

namespace shell::watch {

inline constexpr char kEventPrefix[] = "fs-watch://";
// Per window; each watch holds threads and system watch descriptors.
inline constexpr int kMaxWatchesPerWindow = 16;

class Watch;

class WatchComponent : public Component {
 public:
  WatchComponent();
  ~WatchComponent() override;

  QString name() const override { return QStringLiteral("fs-watch"); }
  bool handle(const QString& operation, Invocation& inv) override;
  // A watch belongs to the document that asked for it: a reload or a
  // navigation ends the window's watches, and so does closing the window.
  void onPageLoadStarted(AppHandle& app, const QString& label) override;
  void onWindowClosed(AppHandle& app, const QString& label) override;
  void onExit(AppHandle& app) override;

 private:
  void watch(Invocation& inv);
  void unwatch(Invocation& inv);
  void endWatchesOf(const QString& label);

  // Keyed by window label and id; touched on the main thread only.
  QHash<QString, std::shared_ptr<Watch>> watches_;
};

std::unique_ptr<Component> makeWatchComponent();

}  // namespace shell::watch
