// Reads genet's version at compile time (genet/version.hpp, installed with
// the library) and checks it against the library it links.
#include <cstdio>
#include <cstring>

#include <genet/genet.hpp>  // includes genet/version.hpp

// Code can depend on the version before it is compiled: here, the checkpoint
// format 2 and the format-1 reader came with 0.1.0.
#if GENET_VERSION_NUMBER < 100
#error "this example needs genet 0.1.0 or later"
#endif
static_assert(GENET_VERSION_MAJOR == 0 && GENET_VERSION_MINOR >= 1, "genet 0.1 or a later 0.x");

int main() {
  std::printf("compiled against genet %s (%d.%d.%d), linked with genet %s\n", GENET_VERSION_STRING,
              GENET_VERSION_MAJOR, GENET_VERSION_MINOR, GENET_VERSION_PATCH, genet::version());
  // The header and the library come from one install.
  return std::strcmp(GENET_VERSION_STRING, genet::version()) == 0 ? 0 : 1;
}
