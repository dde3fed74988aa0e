// Published properties of the library's own component classes.
#include "registry.h"

void RegisterStandardClasses() {
  RegisterClass<TComponent>("TComponent", "")
      .Integer(
          "Tag", [](TComponent& c) { return c.Tag; },
          [](TComponent& c, std::int64_t v) { c.Tag = static_cast<int>(v); }, 0);
}
