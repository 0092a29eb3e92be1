#pragma once
// The songs a user names on the command line: files as given, folders as the songs they hold in
// name order (sub-folders included, at their place in that order).

#include <string>
#include <vector>

namespace zarno::sound {

// Whether a file name looks like a song (by its extension, any letter case); folders hold other
// files too, and only these are taken from them.
bool isSongFileName(const std::string& name);

// The playlist of `arguments` (files or folders). A name that does not exist, or a folder that
// cannot be read, adds one line to `problems` and nothing to the list.
std::vector<std::string> buildPlaylist(const std::vector<std::string>& arguments, std::vector<std::string>* problems = nullptr);

}  // namespace zarno::sound
