// Kept camera settings put to use: applied to a camera when it is opened (at
// start, when it comes back after an unplug or a suspend), and taken from
// the source dialog when the user confirms it.
#pragma once

#include <string>
#include <vector>

#include "camera.h"
#include "camera_settings.h"
#include "control_source.h"

namespace capture {

// Off (--no-settings): cameras are taken as they are; nothing is applied.
void SetKeptSettingsEnabled(bool enabled);
bool KeptSettingsEnabled();

// Applies |kept| to the camera's controls: automatic modes first, then the
// values they allow, skipping controls that are inactive, read-only or gone
// and values the camera already has. Each failure is said once per process
// on standard error (|identity| names the camera there). Answers how many
// controls were set.
int ApplyKeptControls(ControlSource& source, const std::vector<KeptControl>& kept,
                      const std::string& identity);

// Applies what is kept for |identity| to |camera| (stopped): the format, then
// the controls.
void ApplyKeptSettings(Camera& camera, const std::string& identity);

// Keeps what the user confirmed in the source dialog: |changed| (the
// controls changed, with the values they ended with) merged into what was
// kept, each dropped again once back at its default; the format when
// |format| has one. |restoredDefaults|: the defaults button was used, so
// what was kept before goes.
void KeepDialogSettings(const std::string& identity, const std::string& label,
                        const std::vector<ControlInfo>& changed, const FormatOption& format,
                        bool restoredDefaults);

}  // namespace capture
