/*
 * Carries settings between the settings store and a camera, with the camera's identity as the key.
 * On the way in, ApplyKeptSettings looks up the entry, changes the format only where it differs,
 * and then passes the controls to ApplyKeptControls. On the way out, KeepDialogSettings merges the
 * confirmed changes into the entry and puts it back. A setting that cannot be applied is reported
 * through SayOnce and the rest still goes ahead. The enabled switch is consulted when applying,
 * not when keeping.
 */
#include "kept_settings.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "libcamera_controls.h"
#include "pixel_formats.h"

namespace capture {
namespace {

bool g_enabled = true;

// Says |what| once per process for the same |key|.
void SayOnce(const std::string& key, const std::string& what) {
  // Lives as long as the process, so a camera that is opened again and again does not repeat its
  // messages. The key decides, not the text: both format messages share one key per camera, and
  // only the first of them is printed.
  static std::set<std::string> said;
  if (!said.insert(key).second) return;
  std::fprintf(stderr, "vistrel: %s\n", what.c_str());
}

// A button triggers an action and a class entry is a heading, so neither has a value to restore.
bool Settable(const ControlInfo& c) {
  return c.type != V4L2_CTRL_TYPE_BUTTON && c.type != V4L2_CTRL_TYPE_CTRL_CLASS && !c.inactive() &&
         !c.readOnly();
}

}  // namespace

void SetKeptSettingsEnabled(bool enabled) {
  g_enabled = enabled;
}

bool KeptSettingsEnabled() {
  return g_enabled;
}

int ApplyKeptControls(ControlSource& source, const std::vector<KeptControl>& kept,
                      const std::string& identity) {
  if (kept.empty()) return 0;
  std::vector<ControlInfo> controls = source.Query();
  int set = 0;
  bool automaticChanged = false;
  for (const std::size_t k : ApplyOrder(kept)) {
    // The control as this way to the camera knows it: a control kept through
    // the camera's V4L2 device may be reached through its libcamera node now,
    // and the other way round.
    KeptControl want;
    if (!KeptAsControl(kept[k], controls, &want)) continue;  // no longer there (or not this way)
    // Always finds an entry, since KeptAsControl only succeeds with an id taken from this same
    // list.
    auto it = std::find_if(controls.begin(), controls.end(),
                           [&](const ControlInfo& c) { return c.id == want.id; });
    ControlInfo& c = *it;
    // An automatic mode set before may have made this one active or inactive.
    if (automaticChanged && !IsAutomaticMode(c.id)) source.Refresh(c);
    // With an unknown value the number shown may be just the default, so being equal proves
    // nothing and the control is set anyway.
    if (!Settable(c) || (c.value == want.value && !c.valueUnknown)) continue;
    if (!source.Set(c, want.value)) {
      // Saved at once, because building the message could change errno.
      const int error = errno;
      SayOnce(identity + "\n" + std::to_string(c.id), "cannot set the kept \"" + c.name + "\" (" +
                                                          std::to_string(want.value) + ") of " +
                                                          identity + ": " + std::strerror(error));
      continue;
    }
    ++set;
    if (IsAutomaticMode(c.id)) automaticChanged = true;
  }
  return set;
}

void ApplyKeptSettings(Camera& camera, const std::string& identity) {
  if (!g_enabled || identity.empty()) return;
  const KeptSettings kept = SettingsStore::Get().Find(identity);
  if (kept.empty()) return;
  if (kept.fourcc) {
    const FormatOption& current = camera.format();
    // Compared with a tolerance, so a kept 29.97 does not restart a camera already at 30000/1001.
    // A kept rate of 0 asks for no particular rate.
    const bool rateToSet = kept.fps > 0 && !SameRate(kept.fps, current.rate().fps());
    if (kept.fourcc != current.pixelFormat || kept.width != current.width ||
        kept.height != current.height || rateToSet) {
      const std::vector<FormatOption> options = camera.Formats();
      auto it = std::find_if(options.begin(), options.end(), [&](const FormatOption& o) {
        return o.pixelFormat == kept.fourcc && o.width == kept.width && o.height == kept.height;
      });
      if (it == options.end()) {
        SayOnce(identity + "\nformat", "the kept format of " + identity + " (" +
                                           FourccText(kept.fourcc) + " " +
                                           std::to_string(kept.width) + "x" +
                                           std::to_string(kept.height) + ") is no longer offered");
      } else {
        // The kept rate, or the one nearest it that the camera still offers.
        FormatOption wanted = *it;
        // A kept 30 becomes 25 when only 25 and 15 are offered now. Without a kept rate the
        // option's own rate stays.
        if (kept.fps > 0) wanted.SetRate(ChooseRate(*it, kept.fps));
        if (!camera.SetFormat(wanted))
          SayOnce(identity + "\nformat",
                  "cannot set the kept format of " + identity + ": " + std::strerror(errno));
      }
    }
  }
  if (!kept.controls.empty()) {
    // Reached whether or not the format could be set, so a format that is gone does not cost the
    // user the controls.
    const std::unique_ptr<ControlSource> source = camera.Controls();
    if (source) ApplyKeptControls(*source, kept.controls, identity);
  }
}

void KeepDialogSettings(const std::string& identity, const std::string& label,
                        const std::vector<ControlInfo>& changed, const FormatOption& format,
                        bool restoredDefaults) {
  if (identity.empty()) return;
  // Using the defaults button counts as a change by itself: the old entry still has to be
  // replaced.
  if (changed.empty() && !format.pixelFormat && !restoredDefaults) return;
  SettingsStore& store = SettingsStore::Get();
  // Starting from an empty entry drops the old format along with the old controls; what is passed
  // in now is then added on top.
  KeptSettings kept = restoredDefaults ? KeptSettings{} : store.Find(identity);
  kept.label = label;
  for (const ControlInfo& c : changed) {
    if (c.type == V4L2_CTRL_TYPE_BUTTON) continue;
    if (c.value == c.defaultValue)
      kept.Drop(c.id);  // back where the driver starts: nothing to keep
    else
      kept.Keep({c.id, c.value, c.name});
  }
  // Without a pixel format the one kept earlier stays as it is.
  if (format.pixelFormat) {
    kept.fourcc = format.pixelFormat;
    kept.width = format.width;
    kept.height = format.height;
    // An unknown rate is stored as 0, which ApplyKeptSettings reads as no rate to set.
    kept.fps = format.rate().fps();
  }
  store.Put(identity, kept);
}

}  // namespace capture
