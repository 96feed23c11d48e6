// The one file the version setting reaches (see CMakeLists.txt).
#include "host/config.h"

#ifndef KIVARA_VERSION
#error "KIVARA_VERSION comes from native/host/CMakeLists.txt"
#endif

namespace kivara {

const char* builtVersion() { return KIVARA_VERSION; }

}  // namespace kivara
