// A shared library loaded at run time (dlopen), for the parts of the server that pull in large
// client libraries only when a setting asks for them. The library stays loaded while its owner
// lives; code and objects from it must not outlive the owner.
#pragma once

#include <memory>
#include <string>
#include <variant>

namespace dartem::sys {

class SharedLibrary {
  public:
    // The loader's reason when the file cannot be loaded (missing, or a library it needs is).
    static std::variant<SharedLibrary, std::string> open(const std::string& path);

    // The address of an exported symbol, or nothing.
    void* symbol(const char* name) const;

  private:
    struct Close {
        void operator()(void* handle) const;
    };
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    std::unique_ptr<void, Close> handle_;
};

// The folder of the running executable (/proc/self/exe), without a trailing slash; empty when it
// cannot be read.
std::string executable_folder();

}  // namespace dartem::sys
