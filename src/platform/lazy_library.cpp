#include "platform/lazy_library.h"

#include <dlfcn.h>

namespace tamrisk::platform {

bool LazyLibrary::open() {
  std::call_once(once_, [this] {
    // RTLD_LOCAL: the library's symbols serve only the forwarders that asked
    // for it, never a module loaded later that brings its own copy.
    handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* reason = dlerror();
      error_ = reason ? reason : "cannot open " + soname_;
    }
  });
  return handle_ != nullptr;
}

void* LazyLibrary::symbol(const char* name) {
  if (!open()) return nullptr;
  return dlsym(handle_, name);
}

const std::string& LazyLibrary::error() {
  open();
  return error_;
}

}  // namespace tamrisk::platform
