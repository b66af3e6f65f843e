/*
 * Owns one dlopen handle, which is given back once: by close, which also checks that the library
 * is gone, or else by the destructor.
 */
#include "sim/plugin_library.h"

#include <dlfcn.h>

namespace sim {

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return nullptr;
  }
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, path));
}

PluginLibrary::PluginLibrary(void* handle, std::string path)
    : handle_(handle), path_(std::move(path)), image_(MapOfLibrary(handle)) {}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* PluginLibrary::symbol(const char* name) const {
  return dlsym(handle_, name);
}

bool PluginLibrary::close(std::string& problem) {
  if (handle_ == nullptr) return true;
  dlclose(handle_);
  // Cleared so that the destructor does not close the handle a second time.
  handle_ = nullptr;
  // RTLD_NOLOAD finds the library only if it is still resident; a hit takes a reference, which
  // must be returned.
  if (void* again = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(again);
    problem = "it is still mapped after dlclose";
    return false;
  }
  if (image_.loadBase != 0 && IsImageLoaded(image_.loadBase)) {
    problem = "its image is still mapped after dlclose";
    return false;
  }
  return true;
}

}  // namespace sim
