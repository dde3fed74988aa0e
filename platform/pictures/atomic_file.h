// Replacing a file in one step: the new content goes to a temporary file in the
// target's folder, is flushed, and is renamed over the target, so a reader sees
// the old file or the new one, never half of one, and a failure leaves any old
// file untouched.
#pragma once

#include <cstddef>
#include <string>

namespace sys {

// Writes |size| bytes to |path| (an already mapped Linux path). Answers false
// and leaves no temporary file behind on any failure; errno tells why. A new
// file gets mode 0666 less the umask; an existing file keeps its mode, and its
// owner and group where the user may set them.
// A read-only existing target is refused, as a plain open for writing would be.
// |durable| flushes the data to disk before the rename (for the user's own
// files). The frame file, rewritten on every snapshot, skips it: its old copy
// is removed just before the new one takes the name, which spares the flush
// some file systems make when a rename replaces a file.
bool WriteFileAtomic(const std::string& path, const void* data, std::size_t size,
                     bool durable = true);

// Saves a file the user named, with the result a plain create-and-write would
// have, but without its risks where that can be had:
//   - a symbolic link is followed and its target replaced; the link stays;
//   - the target is replaced through a temporary file (WriteFileAtomic), so a
//     failed write leaves the old file whole, and its mode, owner and group stay;
//   - where the folder takes no new file (no write permission for the user)
//     but the file itself may be written, the bytes are written into the file.
// Answers false on failure, with errno telling why.
bool SaveUserFile(const std::string& path, const void* data, std::size_t size);

// |path| with symbolic links in its last component followed to the file they
// name (which need not exist). Answers false with errno ELOOP after 40 links.
bool ResolveFinalLinks(const std::string& path, std::string* resolved);

}  // namespace sys
