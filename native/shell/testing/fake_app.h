/*
 * Stands in for the application where a component needs an AppHandle. Both folder getters answer
 * with the one path given to the constructor, while emitAll and emitTo append to the same public
 * list in call order. Requests for windows and components come back null, empty or false, and
 * leave the QString out-parameter untouched.
 */
#pragma once
// An application handle for component tests: folders in one place, emitted
// events recorded, no windows.
#include <QJsonValue>
#include <QList>
#include <QString>

#include "shell/app_handle.h"
#include "shell/scope.h"

namespace shell::testing {

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(QString dir) : dir_(std::move(dir)) {}

  struct Emitted {
    QString event;
    QJsonValue payload;
    // The sender's label after emitAll, but the receiver's label after emitTo.
    QString source;
  };
  QList<Emitted> emitted;

  const ShellConfig& config() const override { return config_; }
  QString appDataDir() const override { return dir_; }
  QString appConfigDir() const override { return dir_; }
  FsScope& fsScope() override { return scope_; }
  void emitAll(const QString& event, const QJsonValue& payload, const QString& sourceLabel) override {
    emitted.append({event, payload, sourceLabel});
  }
  void emitTo(const QString& label, const QString& event, const QJsonValue& payload) override {
    emitted.append({event, payload, label});
  }
  WebWindow* window(const QString&) const override { return nullptr; }
  QStringList windowLabels() const override { return {}; }
  WebWindow* createWindow(const WindowConfig&, QString*) override { return nullptr; }
  bool registerComponent(std::unique_ptr<Component>, QString*) override { return false; }
  void relaunch() override {}

 private:
  QString dir_;
  ShellConfig config_;
  FsScope scope_;
};

}  // namespace shell::testing
