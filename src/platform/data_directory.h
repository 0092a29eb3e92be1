#pragma once
// The directory that holds every file the system writes: $ZARNO_HOME when set, otherwise
// $XDG_DATA_HOME/zarno, otherwise ~/.local/share/zarno.

#include <string>
#include <string_view>

namespace zarno::platform {

// The directory's path, without a trailing '/'. It is created, with its parents, when it does
// not exist yet; when that fails the path is still returned and writing into it fails.
std::string dataDirectory();

// The path of the file `name` in the data directory.
std::string dataFilePath(std::string_view name);

}  // namespace zarno::platform
