// Whether a name on the file system names anything: the settings that an
// operator points at and that are not there are reported, not silently
// replaced by the defaults.
#pragma once

#include <string>

namespace platform {

// False only when the system says that nothing has this name (or a part of
// the path is no directory); true for anything there, also for what this
// process may not look into.
bool PathExists(const std::string& path);

}  // namespace platform
