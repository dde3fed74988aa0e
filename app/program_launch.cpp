// Finding and starting the programs of the program folder.
#include "program_launch.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"

namespace {

// The program folder: VISTREL_PROGRAM_DIR is relative to the folder of this
// program (the build tree has the same layout as the installed files).
std::string ProgramDir() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return VISTREL_PROGRAM_DIR "/";
  std::string path(self, static_cast<std::size_t>(n));
  path.resize(path.rfind('/') + 1);
  return path + VISTREL_PROGRAM_DIR "/";
}

}  // namespace

int StartProgram(const char* name, char** argv) {
  const std::string program = ProgramDir() + name;
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "vistrel: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return kExitFailed;
}
