// Built into the application only in sanitizer builds, first of its
// sources.
//
// The executable's copy of libstdc++'s out-of-line shared_ptr release
// (`_M_release_last_use_cold`, a weak template function) is the one the
// dynamic linker gives every library, the web engine's JavaScript library
// among them. That library is built without run-time type information, so
// an instrumented copy's type check finds no valid type in the engine's
// control blocks when its VM is destroyed and ends the process; GCC's
// fatal checks take no suppressions. This file is compiled without that
// one check, and the link keeps the first copy it meets: this one. Every
// other object of the program keeps every check.
#include <memory>

namespace raz::app {

[[gnu::used]] void instantiate_unchecked_shared_ptr_release() {
  auto value = std::make_shared<int>(0);
  value.reset();
}

}  // namespace raz::app
