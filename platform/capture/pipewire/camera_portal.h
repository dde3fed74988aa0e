// The desktop's camera portal (org.freedesktop.portal.Camera on the session
// bus): how a sandboxed program is allowed to use the cameras, as a PipeWire
// connection that shows only the camera nodes it may use.
#pragma once

namespace capture {

enum class PortalAccess { kGranted, kRefused, kNoPortal };

// Asks the portal for the cameras (the desktop may ask the user). The answer
// is remembered for the rest of the run.
PortalAccess AccessCameraPortal(int timeoutMs = 120000);
// A new connection to the PipeWire daemon from the portal (the caller owns
// the fd), or -1 when the portal gives none or access was refused.
int OpenCameraPortalRemote();
// Forgets the remembered answer (tests start new portals).
void ForgetCameraPortalAnswer();

}  // namespace capture
