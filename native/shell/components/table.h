#pragma once
// Shared by the built-in components: a component whose operations are a
// name → handler table, and the constructors builtinComponents() assembles.
#include <functional>
#include <map>
#include <memory>

#include "shell/component.h"
#include "shell/invocation.h"

namespace shell {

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

// An event name a page chose for the shell to emit (event, a menu entry's, a
// drag's end): returned as it is, or a CommandError for a name under
// kShellEventPrefix, which only the shell emits.
QString pageEventName(const QString& command, const QString& event);

std::unique_ptr<Component> makeEventComponent();
std::unique_ptr<Component> makeFsComponent();
std::unique_ptr<Component> makePathComponent();
std::unique_ptr<Component> makeWindowComponent();
std::unique_ptr<Component> makeProcessComponent();
std::unique_ptr<Component> makeAppInfoComponent();
std::unique_ptr<Component> makeDialogComponent();
std::unique_ptr<Component> makeShellComponent();
std::unique_ptr<Component> makeUpdaterComponent();
std::unique_ptr<Component> makeDragComponent();
std::unique_ptr<Component> makeContextMenuComponent();
std::unique_ptr<Component> makeClipboardComponent();

}  // namespace shell
