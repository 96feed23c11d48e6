#pragma once
// The "store" component: JSON key-value files in the app data folder that
// pages read and write by name. Every window works on the same in-memory store
// for a name.
#include <QStringList>
#include <memory>

#include "shell/component.h"
#include "store.h"

namespace shell::store {

// Application-wide event announcing one changed key: {path, key, value}.
inline constexpr char kChangeEvent[] = "store://change";

class StoreComponent : public Component {
 public:
  // refusedNames: files of the app data folder the application keeps for other
  // purposes (its database, its own state); no store may name them.
  explicit StoreComponent(QStringList refusedNames = {}) : refusedNames_(std::move(refusedNames)) {}

  QString name() const override { return QStringLiteral("store"); }
  void initialize(AppHandle& app, const QJsonValue& config) override;
  bool handle(const QString& operation, Invocation& inv) override;
  // Saves the stores that changed; failures go to standard error, one line each.
  void onExit(AppHandle& app) override;

 private:
  QStringList refusedNames_;
  std::unique_ptr<StoreRegistry> registry_;
};

}  // namespace shell::store
