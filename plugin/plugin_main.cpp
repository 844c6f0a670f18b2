// The library's one export: the host calls it once after loading the library, and from
// then on the plugin runs only when the host calls a function its records name.
#include "catalogue.h"
#include "frame/host_interface.h"
#include "frame/version_flags.h"

extern "C" __attribute__((visibility("default"))) void ORVAPluginMain(EntryResolver resolver) {
  ConnectHost(resolver);
  // A toolbox that will not start is not fatal here: members that need it ask again.
  ORVAenterMovies();
  RecordToolboxVersion();
  RegisterCatalogue();
}
