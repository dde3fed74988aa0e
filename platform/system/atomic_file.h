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
// file gets mode 0666 less the umask; an existing file keeps its mode.
// A read-only existing target is refused, as a plain open for writing would be.
// |durable| flushes the data to disk before the rename (for the user's own
// files). The frame file, rewritten on every snapshot, skips it: its old copy
// is removed just before the new one takes the name, which spares the flush
// some file systems make when a rename replaces a file.
bool WriteFileAtomic(const std::string& path, const void* data, std::size_t size,
                     bool durable = true);

}  // namespace sys
