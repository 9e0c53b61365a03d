#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/error.hpp"

namespace velmora::shell {

// dlopen wants a file, and the module travels inside the executable as bytes.
// The image goes into an anonymous memory file when the system allows it.
// Some refuse: memfd_create without MFD_NOEXEC_SEAL under vm.memfd_noexec=2,
// or a security module that denies executable mappings of memory files. Then
// the same image is written to a file only this user can reach (a folder of
// mode 0700 named for `identifier` in the runtime folder, else in the cache
// folder), loaded from there and removed at once; an unnamed O_TMPFILE file
// when the file system has them, so nothing is ever left behind.
//
// `name` names the module in errors ("the {name} module") and its files.
struct ModuleName {
    const char* file;  // "velmora-gtk"
    const char* what;  // "window-system"
};
inline constexpr ModuleName kWindowSystemModule{"velmora-gtk", "window-system"};

// Local: the module's symbols serve only the module. Global: they also serve
// every module loaded after it (the application module holds the core that
// the window-system and update modules are linked against).
enum class ModuleScope { Local, Global };

// An image that lies in this program's own file is copied from that file by
// the kernel, so its pages are never mapped into this process beside the
// module's own copy.
Result<void*> loadModuleImage(std::span<const std::byte> image, const std::string& identifier,
                              ModuleName name = kWindowSystemModule,
                              ModuleScope scope = ModuleScope::Local);

}  // namespace velmora::shell
