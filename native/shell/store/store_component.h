#pragma once
// The "store" component: JSON key-value files that pages read and write by
// path. Every window works on the same in-memory store for a path.
#include <memory>

#include "shell/component.h"
#include "store.h"

namespace shell::store {

// Application-wide event announcing one changed key: {path, key, value}.
inline constexpr char kChangeEvent[] = "store://change";

class StoreComponent : public Component {
 public:
  QString name() const override { return QStringLiteral("store"); }
  void initialize(AppHandle& app, const QJsonValue& config) override;
  bool handle(const QString& operation, Invocation& inv) override;
  // Saves every store; failures go to standard error, one line each.
  void onExit(AppHandle& app) override;

 private:
  std::unique_ptr<StoreRegistry> registry_;
};

}  // namespace shell::store
