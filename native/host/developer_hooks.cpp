// The one file that KIVARA_DEVELOPER_HOOKS reaches (see CMakeLists.txt), so
// that switching between a default build and a test build recompiles it alone.
#include "host/config.h"

#ifndef KIVARA_DEVELOPER_HOOKS_BUILT
#error "KIVARA_DEVELOPER_HOOKS_BUILT comes from native/host/CMakeLists.txt"
#endif

namespace kivara {

bool developerHooksBuilt() { return KIVARA_DEVELOPER_HOOKS_BUILT != 0; }

}  // namespace kivara
