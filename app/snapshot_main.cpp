// The command program: a picture (--snapshot) or the camera list (--list)
// where PipeWire cameras can be reached (a daemon's socket is there, or
// PipeWire or the camera portal is asked for): the installed command's own
// work, with the PipeWire cameras in the list, on Qt Core (the portal speaks
// D-Bus through it) and nothing of the GUI. The installed command starts it.
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "camera_portal.h"
#include "command_line.h"
#include "capture_way.h"
#include "pipewire_access.h"
#include "snapshot_command.h"

namespace {

void Report(const std::string& message) {
  std::fprintf(stderr, "vistrel: %s\n", message.c_str());
}

// In a sandbox without the portal's cameras: why, and the exit status. False
// when the portal is not the reason.
bool PortalProblem(const CommandLine& line, int* status) {
  if (capture::SelectedCaptureWay() != capture::CaptureWay::kPortal) return false;
  const capture::PortalAccess access = capture::AskCameraPortal();
  switch (access) {
    case capture::PortalAccess::kGranted:
      return false;
    case capture::PortalAccess::kPending: {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", line.timeoutMs / 1000.0);
      Report(std::string("no answer from the desktop within ") + seconds +
             " s on whether Vistrel may use the camera");
      *status = kExitNotAllowed;
      return true;
    }
    case capture::PortalAccess::kRefused:
      *status = kExitNotAllowed;
      break;
    case capture::PortalAccess::kNoPortal:
      *status = kExitNoCamera;
      break;
  }
  Report(capture::CameraPortalProblem(access));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, &line, &error)) {
    std::fprintf(stderr, "vistrel: %s (see vistrel --help)\n", error.c_str());
    return kExitUsage;
  }
  if (line.action != CommandLine::Action::kSnapshot && line.action != CommandLine::Action::kList) {
    std::fprintf(stderr, "vistrel: this program takes pictures and lists cameras; run vistrel\n");
    return kExitUsage;
  }
  static char name[] = "vistrel";
  static char* qtArgv[] = {name, nullptr};
  int qtArgc = 1;
  QCoreApplication app(qtArgc, qtArgv);  // the portal's replies come through it
  QCoreApplication::setApplicationName(QStringLiteral("vistrel"));
  capture::UsePipeWireCameras();
  // In a sandbox the desktop may ask the user first: said once, and waited
  // for as long as a picture is.
  SetPortalCheck(PortalProblem);
  capture::SetCameraPortalWait(line.timeoutMs, [] {
    std::fprintf(stderr, "vistrel: waiting for the desktop's permission to use the camera\n");
  });
  return line.action == CommandLine::Action::kList ? RunList(line) : RunSnapshot(line);
}
