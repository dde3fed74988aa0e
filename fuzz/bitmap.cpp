// The bitmap file reader on arbitrary bytes: every input must decode or be
// refused with a status, without reading outside its bytes or allocating
// beyond the pixel limit. Reading the same bytes from a file (the in-place
// row reads) must give the same answer and the same pixels as from memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "dib_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A smaller pixel limit than the program's keeps each run quick; the checks
  // that guard it are the same.
  const sys::DibLimits limits{std::uint64_t{1} << 22};
  sys::DibImage fromMemory;
  const sys::DibStatus status = sys::DecodeDib(data, size, fromMemory, limits);

  static const int fd = ::memfd_create("bitmap", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) __builtin_trap();
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
  sys::DibImage fromFile;
  if (sys::DecodeDibFile(fd, fromFile, limits) != status) __builtin_trap();

  if (status != sys::DibStatus::kOk) {
    if (fromMemory.pixels || fromFile.pixels) __builtin_trap();
    return 0;
  }
  if (fromMemory.width != fromFile.width || fromMemory.height != fromFile.height ||
      fromMemory.stride != fromFile.stride)
    __builtin_trap();
  if (fromMemory.width < 0 || fromMemory.height < 0 ||
      fromMemory.stride != sys::DibStride24(fromMemory.width))
    __builtin_trap();
  if (!fromMemory.pixels) return 0;
  const std::size_t bytes = fromMemory.stride * static_cast<std::size_t>(fromMemory.height);
  if (std::memcmp(fromMemory.pixels.get(), fromFile.pixels.get(), bytes) != 0) __builtin_trap();
  return 0;
}
