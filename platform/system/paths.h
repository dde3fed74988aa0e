// Path mapping shared by every file operation of the platform.
//
// Paths that start with a drive letter ("C:", "c:\\x", "C://img.BMP") live in a
// private per-user folder: $XDG_DATA_HOME/vistrel/drive_<letter> (default
// ~/.local/share/vistrel/drive_<letter>), created with mode 0700 on first use.
// Both '/' and '\\' separate, and repeated separators collapse. Any other path
// is an ordinary Linux path and is left as it is.
#pragma once

#include <string>

namespace sys {

// True when |path| starts with a drive letter followed by ':'.
bool HasDriveLetter(const std::string& path);

// The Linux path for |path|. For drive paths the drive folder is created if it
// is missing; "." and ".." components of a drive path are dropped so a drive
// path never leaves its drive folder.
std::string MapPath(const std::string& path);

// The root folder of the drive folders, without creating it.
std::string DriveRoot();

}  // namespace sys
