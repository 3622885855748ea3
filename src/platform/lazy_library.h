// LazyLibrary: a shared library that the program opens only when one of its
// functions is first called, so that a run which never needs it never maps it
// (nor the libraries it pulls in). The first call opens it, once per process;
// every thread may call at once. A library that cannot be opened stays closed
// for the life of the process, and error() keeps the loader's reason.
//
// Instances are meant to live in function-local statics of the forwarding
// code that wraps one library.
#pragma once

#include <mutex>
#include <string>

namespace tamrisk::platform {

class LazyLibrary {
 public:
  explicit LazyLibrary(std::string soname) : soname_(std::move(soname)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Opens the library on the first call; false when it cannot be opened.
  bool open();
  // The symbol's address, or null when the library or the symbol is missing.
  void* symbol(const char* name);
  // The loader's reason when open() failed; empty otherwise.
  const std::string& error();
  const std::string& soname() const { return soname_; }

 private:
  std::string soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace tamrisk::platform
