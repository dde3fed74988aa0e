// The desktop's camera portal (org.freedesktop.portal.Camera on the session
// bus): how a sandboxed program is allowed to use the cameras, as a PipeWire
// connection that shows only the camera nodes it may use.
//
// The portal may ask the user, and keeps the answer in its permission store.
// A question it closes unanswered (the program gave up, or ended) is kept as
// a refusal, so a question once asked is never withdrawn here: the answer is
// taken whenever it comes (WaitForCameraPortalAnswer at the end of a run lets
// an open question stand).
#pragma once

#include <functional>
#include <string>

namespace capture {

enum class PortalAccess {
  kGranted,
  kRefused,   // the permission is "no": stored, or the user's answer
  kNoPortal,  // no portal service, or one without cameras
  kPending    // the desktop asks the user; no answer yet
};

// What is known now; asks the portal (once) when nothing is, without
// waiting for the answer.
PortalAccess AskCameraPortal();
// Asks (as above) and waits for the answer up to |timeoutMs|; kPending when
// none came. |waiting| runs once when the answer is not there at once (the
// desktop is asking the user).
PortalAccess AwaitCameraPortal(int timeoutMs, const std::function<void()>& waiting = {});
// A new connection to the PipeWire daemon from the portal (the caller owns
// the fd), or -1 (errno: EACCES when access is refused or not answered yet,
// ENODEV without a portal or a connection from it). Waits for the answer up
// to the time SetCameraPortalWait gave. The run's one connection is
// PortalConnection's (portal_connection.h).
int OpenCameraPortalRemote();
// How long listing and opening wait for the portal's answer (the command
// line: its --timeout; the window: a moment), and what runs once when they
// wait for the user.
void SetCameraPortalWait(int timeoutMs, std::function<void()> waiting = {});
// At the end of a run: waits up to |timeoutMs| for the answer to a question
// still open, so the desktop's question stays until the user answers it.
void WaitForCameraPortalAnswer(int timeoutMs);
// Forgets the answer (tests start new portals).
void ForgetCameraPortalAnswer();

// What to tell the user when cameras cannot be had for |access| (one
// sentence, no trailing period; empty for kGranted).
std::string CameraPortalProblem(PortalAccess access);

inline constexpr const char kAppId[] = "com.ostrevo.Vistrel";

}  // namespace capture
