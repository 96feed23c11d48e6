// The components every application gets. Their operations are reachable only
// as far as the configuration allows (see App::facilityAllowed), and every
// path they touch is checked against the file scope. Each lives in its own
// file under components/.
#include "app.h"
#include "components/table.h"
#include "watch/watch_component.h"

namespace shell {

std::vector<std::unique_ptr<Component>> builtinComponents() {
  std::vector<std::unique_ptr<Component>> v;
  v.push_back(makeEventComponent());
  v.push_back(makeFsComponent());
  v.push_back(makePathComponent());
  v.push_back(makeWindowComponent());
  v.push_back(makeProcessComponent());
  v.push_back(makeAppInfoComponent());
  v.push_back(makeDialogComponent());
  v.push_back(makeShellComponent());
  v.push_back(watch::makeWatchComponent());
  v.push_back(makeUpdaterComponent());
  v.push_back(makeDragComponent());
  v.push_back(makeContextMenuComponent());
  v.push_back(makeClipboardComponent());
  return v;
}

}  // namespace shell
