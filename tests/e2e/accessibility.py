"""What a screen reader finds in the running program, read through AT-SPI
(pyatspi) on the private accessibility bus that accessibility.sh starts.

Walks the main window, the error box, the Source dialog and the About box
and checks their names, roles, states, descriptions and label relations.
Buttons are pressed through their AT-SPI actions, as a screen reader does;
menus and dialogs are opened and closed with keys (xdotool), since an action
that opens a modal window would hold the answer until the window closes.

usage: accessibility.py main|frozen
  main    the whole walk, against the program as started (no frame file yet)
  frozen  the live picture's state when the camera goes away and comes back
"""
import os
import subprocess
import sys
import time

import pyatspi

# The bound of each wait in seconds, as for the scenarios (lib.sh).
TIMEOUT = float(os.environ.get("E2E_TIMEOUT", "30"))
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def wait_for(what, find, timeout=TIMEOUT, last=None):
    """find() until it answers something; None (and a failure) on time-out.
    last(), when given, tells what there was instead."""
    end = time.monotonic() + timeout
    while True:
        try:
            found = find()
        except Exception:  # the tree changes under us while we read it
            found = None
        if found:
            return found
        if time.monotonic() > end:
            instead = ""
            if last is not None:
                try:
                    instead = " (is %s)" % last()
                except Exception:
                    instead = " (unreadable)"
            fail("not found within %g s: %s%s" % (timeout, what, instead))
            return None
        time.sleep(0.1)


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True)


# ---- reading the tree ----


def role(acc):
    return acc.getRoleName()


def states(acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def children(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child


def walk(acc):
    yield acc
    for child in children(acc):
        yield from walk(child)


def shown(acc):
    return "showing" in states(acc)


def find(root, role_name=None, name=None, only_shown=True):
    for acc in walk(root):
        if role_name is not None and role(acc) != role_name:
            continue
        if name is not None and acc.name != name:
            continue
        if only_shown and not shown(acc):
            continue
        return acc
    return None


def find_all(root, role_name):
    return [a for a in walk(root) if role(a) == role_name and shown(a)]


def labelled_by(acc):
    """The names of the labels that the control says label it."""
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def labelled(root, label):
    """The shown control that the label |label| labels."""
    for acc in walk(root):
        if shown(acc) and label in labelled_by(acc):
            return acc
    return None


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for a in children(desktop):
        if (a.name or "").lower() == "vistrel":
            return a
    return None


def window(role_name, name=None):
    """A shown top-level window of the program."""
    a = app()
    if a is None:
        return None
    for w in children(a):
        if role(w) == role_name and (name is None or w.name == name) and shown(w):
            return w
    return None


def active(role_name, name=None):
    """A shown top-level window that has become the active one (keys go there)."""
    def find_active():
        w = window(role_name, name)
        return w if w is not None and "active" in states(w) else None
    return find_active


def gone(role_name, name=None):
    return lambda: window(role_name, name) is None


def press(acc):
    """The button's own action, as a screen reader's "press" does it."""
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("Press" in names, "%s: no Press action (%s)" % (acc.name, names))
    action.doAction(names.index("Press"))


def expect(acc, what, role_name, name, states_in=(), description=None):
    if not check(acc is not None, what + ": missing"):
        return
    check(role(acc) == role_name, "%s: role %r, expected %r" % (what, role(acc), role_name))
    check(acc.name == name, "%s: name %r, expected %r" % (what, acc.name, name))
    missing = set(states_in) - states(acc)
    check(not missing, "%s: states %s lack %s" % (what, sorted(states(acc)), sorted(missing)))
    if description is not None:
        check(acc.description == description,
              "%s: description %r, expected %r" % (what, acc.description, description))


def description_becomes(acc, text, what):
    wait_for("%s described as %r" % (what, text), lambda: acc.description == text,
             last=lambda: repr(acc.description))


# ---- the walk ----

MAIN = "Vistrel Designed by Jemsor"
BUTTONS = ["Take Picture", "Source", "Start Cam", "Save Picture"]


def main_window():
    main = wait_for("main window", active("frame", MAIN))
    if main is None:
        return None
    expect(main, "main window", "frame", MAIN, {"active", "resizable", "showing"})
    for caption in BUTTONS:
        expect(find(main, "push button", caption), caption, "push button", caption,
               {"focusable", "enabled", "showing"})
    take = find(main, "push button", "Take Picture")
    check(take is not None and "focused" in states(take), "Take Picture has not the focus first")
    bar = find(main, "menu bar")
    menu = bar and find(bar, "menu item", "Menu")
    check(menu is not None, "no menu bar with Menu")
    if menu:
        entries = [e.name for e in walk(menu) if role(e) == "menu item" and e is not menu]
        check(entries == ["About Jemsor", "Exit"], "entries of Menu: %s" % entries)
    expect(find(main, "filler", "Camera preview"), "live picture before Start Cam", "filler",
           "Camera preview", description="No camera started")
    expect(find(main, "image", "Picture taken"), "taken picture before Take Picture", "image",
           "Picture taken", {"showing"}, description="No picture")
    panels = [p.name for p in find_all(main, "panel")]
    check(panels == [MAIN, ""], "panels: %s" % panels)
    return main


def error_box(main):
    # Take Picture before any frame was written: the error box, an alert.
    press(find(main, "push button", "Take Picture"))
    box = wait_for("error box", active("alert"))
    if box is None:
        return
    text = "Cannot open file C://img.BMP."
    expect(box, "error box", "alert", "Vistrel", {"active", "modal", "showing"}, text)
    check(find(box, "label", text) is not None, "error box: no label reading %r" % text)
    check(find(box, "image", "Error") is not None, "error box: its icon does not read Error")
    ok = find(box, "push button", "OK")
    check(ok is not None and "focused" in states(ok), "error box: OK is not focused")
    keys("Escape")
    wait_for("error box closed by Escape", gone("alert"))
    expect(find(main, "image", "Picture taken"), "taken picture after the error", "image",
           "Picture taken", description="No picture")


def preview_and_picture(main):
    press(find(main, "push button", "Start Cam"))
    live = wait_for("live picture", lambda: find(main, "image", "Camera preview"))
    if live is None:
        return
    expect(live, "live picture", "image", "Camera preview", {"showing"})
    description_becomes(live, "Previewing", "live picture")
    check(find(main, "filler", "Camera preview") is None,
          "the live picture is named twice after Start Cam")
    press(find(main, "push button", "Take Picture"))
    picture = find(main, "image", "Picture taken")
    description_becomes(picture, "640 by 480 pixels", "taken picture")


def source_dialog(main):
    press(find(main, "push button", "Source"))
    dialog = wait_for("Source dialog", active("dialog", "Video Source"))
    if dialog is None:
        return
    expect(dialog, "Source dialog", "dialog", "Video Source", {"active", "modal", "showing"})
    tabs = [t.name for t in walk(dialog) if role(t) == "page tab"]
    check(tabs == ["Controls", "Format"], "Source dialog pages: %s" % tabs)
    # Every control is tied to the label beside it and named by it; a list
    # is named by its choice, as lists are here, and labelled by its label.
    controls = [a for a in walk(dialog)
                if role(a) in ("slider", "spin button", "check box", "combo box") and shown(a)]
    check(len(controls) >= 6, "Source dialog shows only %d controls" % len(controls))
    for c in controls:
        check(c.name != "", "Source dialog: a %s without a name" % role(c))
        if role(c) in ("slider", "check box"):
            check(labelled_by(c) == [c.name],
                  "%s %r is labelled by %s" % (role(c), c.name, labelled_by(c)))
    for label, role_name in (("Brightness", "slider"), ("White Balance, Automatic", "check box"),
                             ("Power Line Frequency", "combo box"), ("Auto Exposure", "combo box")):
        c = labelled(dialog, label)
        check(c is not None and role(c) == role_name,
              "%s labels %s" % (label, role(c) if c else "nothing"))
    check(find(dialog, "spin button", "Brightness") is not None, "no number box Brightness")
    check(find(dialog, "push button", "Pan, Reset") is not None, "no button Pan, Reset")
    for caption in ("OK", "Cancel", "Restore Defaults"):
        check(find(dialog, "push button", caption) is not None, "no %s button" % caption)
    defaults = find(dialog, "push button", "Restore Defaults")
    if defaults is not None:
        check("forgets the settings kept" in defaults.description,
              "Restore Defaults is described as %r" % defaults.description)
    # The Format page, from the keyboard: its three lists, labelled.
    keys("ctrl+Tab")
    size = wait_for("Frame size list", lambda: labelled(dialog, "Frame size"))
    pixel = labelled(dialog, "Pixel format")
    rate = labelled(dialog, "Frame rate")
    for lst, name in ((size, "Frame size"), (pixel, "Pixel format"), (rate, "Frame rate")):
        if check(lst is not None and role(lst) == "combo box", "no list " + name):
            items = [i.name for i in walk(lst) if role(i) in ("list item", "menu item")]
            check(len(items) >= 1 and all(items), "%s items: %s" % (name, items))
            check(lst.name in items, "%s reads %r, not one of its items" % (name, lst.name))
    if size is not None:
        check(size.name == "640 x 480", "Frame size reads %r" % size.name)
    if rate is not None:
        check(rate.name == "30 fps", "Frame rate reads %r" % rate.name)
    keys("Escape")
    wait_for("Source dialog closed by Escape", gone("dialog", "Video Source"))


def about_box(main):
    # F10 goes to the active window: the main window again once the Source
    # dialog has gone.
    if not wait_for("the main window active after the Source dialog", active("frame", MAIN)):
        return
    keys("F10")
    wait_for("menu opened by F10",
             lambda: [e for e in walk(main) if role(e) == "menu item" and e.name == "About Jemsor"
                      and shown(e)])
    keys("Return")
    box = wait_for("About box", active("dialog", "About Jemsor"))
    if box is None:
        return
    expect(box, "About box", "dialog", "About Jemsor", {"active", "modal", "showing"})
    labels = sorted(l.name for l in find_all(box, "label"))
    check(labels == sorted(["Jemsor designs camera software and takes pictures of everything",
                            "Ostrevo", "Vistrel V1.0", "jemsor@example.com"]),
          "About box labels: %s" % labels)
    expect(find(box, "image", "Picture of a webcam"), "About picture", "image",
           "Picture of a webcam", description="237 by 214 pixels")
    expect(find(box, "image", "Logo"), "About logo", "image", "Logo",
           description="100 by 100 pixels")
    close = find(box, "push button", "Close")
    expect(close, "Close", "push button", "Close", {"focusable", "focused"})
    keys("Return")
    wait_for("About box closed by Enter on Close", gone("dialog", "About Jemsor"))
    wait_for("the main window active again after the About box", active("frame", MAIN))


def frozen():
    main = wait_for("main window", lambda: window("frame", MAIN))
    if main is None:
        return
    press(find(main, "push button", "Start Cam"))
    live = wait_for("live picture", lambda: find(main, "image", "Camera preview"))
    if live is None:
        return
    description_becomes(live, "Previewing", "live picture")
    description_becomes(live, "Frozen: camera disconnected", "live picture with its camera gone")
    description_becomes(live, "Previewing", "live picture with its camera back")


def run():
    if sys.argv[1:] == ["main"]:
        main = main_window()
        if main is not None:
            error_box(main)
            preview_and_picture(main)
            source_dialog(main)
            about_box(main)
    elif sys.argv[1:] == ["frozen"]:
        frozen()
    else:
        print(__doc__)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(run())
