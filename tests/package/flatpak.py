#!/usr/bin/env python3
"""The Flatpak manifest, as far as it can be checked without the runtime: it
parses, it is the application the desktop entry and the AppStream metadata
name, it runs on the KDE runtime's Qt 6 with a window on Wayland (X11 only as
the fallback), and it reaches cameras through the camera portal alone (no
device, no host file system, no PipeWire socket).

  flatpak.py MANIFEST DESKTOP_ENTRY METAINFO APP_ID
"""
import configparser
import os
import sys
import xml.etree.ElementTree as ET

try:
    import yaml
except ImportError:
    sys.exit("FAIL: python3-yaml is missing (scripts/install-deps)")

manifest_path, desktop_path, metainfo_path, app_id = sys.argv[1:5]
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


with open(manifest_path, encoding="utf-8") as f:
    manifest = yaml.safe_load(f)
if not isinstance(manifest, dict):
    sys.exit("FAIL: %s is no YAML mapping" % manifest_path)

# One application id everywhere.
got = manifest.get("app-id") or manifest.get("id")
if got != app_id:
    fail("the manifest's app-id is %r, the project's %r" % (got, app_id))
if os.path.basename(desktop_path) != app_id + ".desktop":
    fail("the desktop entry %s is not named by the app id" % desktop_path)
entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(desktop_path, encoding="utf-8")
if entry.get("Desktop Entry", "Icon", fallback=None) != app_id:
    fail("the desktop entry's icon is not %s" % app_id)
exec_line = entry.get("Desktop Entry", "Exec", fallback="")
if exec_line.split()[:1] != [manifest.get("command")]:
    fail("the desktop entry runs %r, the manifest's command is %r" %
         (exec_line, manifest.get("command")))
meta = ET.parse(metainfo_path).getroot()
if meta.findtext("id") != app_id:
    fail("the AppStream id is %r" % meta.findtext("id"))
if meta.findtext("launchable") != app_id + ".desktop":
    fail("the AppStream launchable is %r" % meta.findtext("launchable"))

# The KDE runtime, Qt 6.
if manifest.get("runtime") != "org.kde.Platform" or manifest.get("sdk") != "org.kde.Sdk":
    fail("not on the KDE runtime: %r / %r" % (manifest.get("runtime"), manifest.get("sdk")))
if not str(manifest.get("runtime-version", "")).startswith("6."):
    fail("runtime-version %r is no KDE 6 (Qt 6) runtime" % manifest.get("runtime-version"))

# The sandbox's holes.
args = manifest.get("finish-args") or []
for want in ("--socket=wayland", "--socket=fallback-x11"):
    if want not in args:
        fail("finish-args lack " + want)
for arg in args:
    if arg.startswith("--device="):
        fail("finish-args give a device (%s): cameras come through the portal" % arg)
    if arg in ("--socket=x11", "--socket=pipewire") or "pipewire" in arg:
        fail("finish-args open %s" % arg)
    if arg.startswith("--filesystem=") and arg.split("=", 1)[1].split(":")[0] in (
            "host", "host-os", "host-etc", "home", "/", "/dev", "xdg-run/pipewire-0"):
        fail("finish-args share %s" % arg)

# The program's module is built from this source tree, without its tests.
modules = manifest.get("modules") or []
names = [m.get("name") for m in modules if isinstance(m, dict)]
if not names or names[-1] != "vistrel":
    fail("the last module is not vistrel: %r" % names)
else:
    program = modules[-1]
    sources = program.get("sources") or []
    here = os.path.dirname(os.path.abspath(manifest_path))
    dirs = [s for s in sources if s.get("type") == "dir"]
    if not dirs or not os.path.isfile(
            os.path.join(here, dirs[0].get("path", ""), "CMakeLists.txt")):
        fail("the vistrel module is not built from the source tree")
    opts = program.get("config-opts") or []
    if "-DVISTREL_TESTS=OFF" not in opts:
        fail("the vistrel module builds the tests (GoogleTest is not in the runtime)")
for m in modules:
    for s in (m.get("sources") or []) if isinstance(m, dict) else []:
        if s.get("type") in ("archive", "file") and not s.get("sha256"):
            fail("module %s: a download without its sha256" % m.get("name"))

if failures:
    sys.exit(1)
print("%s: %s on %s//%s, finish-args %s" % (manifest_path, app_id, manifest["runtime"],
                                            manifest["runtime-version"], " ".join(args)))
