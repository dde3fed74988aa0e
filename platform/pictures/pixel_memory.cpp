// Memory for pictures' pixels: whole pages, mapped in advance.
#include "pixel_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace sys {
namespace {

// From this size on, pixels get a mapping of their own.
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundUp(std::size_t n, std::size_t unit) {
  return (n + unit - 1) / unit * unit;
}

// Whether memory that asks for transparent huge pages may get them ("always"
// or "madvise"; not "never", nor a kernel without them).
bool hugePagesOnRequest() {
  static const bool answer = [] {
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
    if (!f) return false;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return read && (std::strstr(line, "[always]") || std::strstr(line, "[madvise]"));
  }();
  return answer;
}

// Maps every page of [p, p + length) for writing; false when there is no
// memory for them.
bool populate(std::uint8_t* p, std::size_t length) {
  if (::madvise(p, length, MADV_POPULATE_WRITE) == 0) return true;
  if (errno != EINVAL) return false;
  // An older kernel: one write per page maps it.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < length; i += page) p[i] = 0;
  return true;
}

// |length| bytes (whole pages) starting on a kHugePage boundary: one huge
// page more is reserved, and what lies before the boundary and after the end
// is given back.
std::uint8_t* mapAligned(std::size_t length) {
  const std::size_t reserved = length + kHugePage;
  void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = roundUp(start, kHugePage);
  const std::size_t head = aligned - start;
  const std::size_t tail = reserved - head - length;
  if (head > 0) ::munmap(raw, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  return reinterpret_cast<std::uint8_t*>(aligned);
}

}  // namespace

void PixelDeleter::operator()(std::uint8_t* p) const {
  if (size >= kMapThreshold)
    ::munmap(p, size);
  else
    std::free(p);
}

PixelBuffer AllocatePixels(std::size_t size) {
  if (size < kMapThreshold)
    return PixelBuffer(static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1)),
                       PixelDeleter{size});
  if (size > SIZE_MAX - 2 * kHugePage) return PixelBuffer(nullptr, PixelDeleter{0});
  // Whole huge pages where they are to be had: the last one, partly used,
  // costs less to fill than the ordinary pages it replaces would with their
  // faults. Otherwise whole ordinary pages.
  const bool huge = hugePagesOnRequest();
  const std::size_t length =
      roundUp(size, huge ? kHugePage : static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  std::uint8_t* p = mapAligned(length);
  if (!p) return PixelBuffer(nullptr, PixelDeleter{0});
  if (huge) (void)::madvise(p, length, MADV_HUGEPAGE);
  if (!populate(p, length)) {
    ::munmap(p, length);
    return PixelBuffer(nullptr, PixelDeleter{0});
  }
  return PixelBuffer(p, PixelDeleter{length});
}

}  // namespace sys
