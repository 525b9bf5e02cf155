#!/usr/bin/python3
"""The real program on a real X11 desktop.

Starts Xvfb, a window manager (openbox) and a system tray (trayer), then the
built program on the virtual cameras in a temporary settings home. Controls
are found through the accessibility bus (AT-SPI) and driven with the real
mouse and keyboard (xdotool). Then the same without a tray, and on a
StatusNotifier host (xfce4-panel's status tray: the D-Bus tray of KDE, GNOME
and XFCE), driven over D-Bus as a panel drives it. Run inside
dbus-run-session.

  desktop_test.py PROGRAM TESTCAM_DIR [--look DIR | --skip REASON]

With --look, it only takes screenshots (main window, Setup with a logo
preview, About box) into DIR, for a person to look at.
"""

import glob
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi
from gi.repository import Gio, GLib

# Every wait is bounded; a loaded machine gets this much more time.
SLOW = float(os.environ.get("DESKTOP_TEST_SLOWNESS", "1"))
GRAB_INTERVAL = 2  # seconds of countdown: a grab every 3 seconds


class Failure(Exception):
    pass


XFCONFD = next(iter(glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd")), "xfconfd")

# One small panel at the bottom right holding only the status tray.
PANEL_LAYOUT = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=1200;y=780"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

SNI = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"


def bus_call(dest, path, interface, method, args=None):
    """A method call on the session bus; its reply, unpacked."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync(dest, path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                          int(20000 * SLOW), None)
    return reply.unpack() if reply is not None else ()


def bus_has_name(name):
    return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    GLib.Variant("(s)", (name,)))[0]


def bus_property(dest, path, interface, name):
    try:
        return bus_call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (interface, name)))[0]
    except GLib.Error:
        return None


def watcher_property(name):
    return bus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        name)


def status_items_of(pid):
    """The StatusNotifier items a process has registered: (service, path)."""
    found = []
    for item in watcher_property("RegisteredStatusNotifierItems") or []:
        service, slash, path = item.partition("/")
        path = slash + path if slash else "/StatusNotifierItem"
        try:
            owner = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", GLib.Variant("(s)", (service,)))[0]
        except GLib.Error:
            continue
        if owner == pid:
            found.append((service, path))
    return found


def menu_items(service, menu_path):
    """The exported menu's items as a host reads them: label -> id, in order
    (mnemonic underscores removed), separators left out."""
    _revision, layout = bus_call(service, menu_path, DBUSMENU, "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])))
    items = {}

    def walk(node):
        item_id, props, children = node
        label = props.get("label")
        if label is not None and props.get("type") != "separator":
            items[label.replace("__", "\0").replace("_", "").replace("\0", "_")] = item_id
        for child in children:
            walk(child)

    walk(layout)
    return items


def gdbus(*args):
    """gdbus itself, as a panel's calls look on the bus."""
    r = subprocess.run(["gdbus", "call", "--session"] + list(args), capture_output=True, text=True,
                       timeout=60 * SLOW)
    if r.returncode != 0:
        raise Failure(f"gdbus call {' '.join(args)} failed: {r.stderr.strip()}")
    return r.stdout


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for(what, predicate, timeout):
    start = time.monotonic()
    deadline = start + timeout * SLOW
    while True:
        value = predicate()
        if value:
            if time.monotonic() - start > 3:
                log(f"  (waited {time.monotonic() - start:.1f} s for {what})")
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout * SLOW:.0f} s waiting for {what}")
        time.sleep(0.1)


class Desktop:
    """Xvfb + openbox + trayer, and the processes started on them."""

    def __init__(self, work):
        self.work = work
        self.procs = []
        self.env = dict(os.environ)
        self.trayer = None

    def start_x(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.work, "xvfb.log"), "w"))
        os.close(write_fd)
        self.procs.append(xvfb)
        number = b""
        deadline = time.monotonic() + 30 * SLOW
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                raise Failure("Xvfb did not start (see xvfb.log)")
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise Failure("Xvfb did not report its display")
            number += chunk
        os.close(read_fd)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        log(f"Xvfb on {self.env['DISPLAY']}")

    def start_wm(self):
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("openbox to manage the screen",
                 lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False), 30)

    def start_tray(self):
        self.trayer = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120",
             "--heighttype", "pixel", "--height", "28", "--transparent", "false", "--tint", "0xdddddd"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(self.trayer)
        wait_for("trayer's panel", lambda: self.tray_panel() is not None, 30)

    def stop_tray(self):
        self.trayer.terminate()
        self.trayer.wait(timeout=30 * SLOW)
        wait_for("trayer's panel to go", lambda: self.tray_panel() is None, 30)

    def start_status_notifier_host(self):
        """xfce4-panel with only its status tray, which is the watcher
        (org.kde.StatusNotifierWatcher) and a host; its settings daemon
        (xfconfd) is started here so that it reads our panel layout."""
        config = os.path.join(self.work, "xfce-config")
        folder = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_LAYOUT)
        env = dict(self.env, XDG_CONFIG_HOME=config)
        self.procs.append(subprocess.Popen([XFCONFD], env=env, stdout=subprocess.DEVNULL,
                                           stderr=open(os.path.join(self.work, "xfconfd.log"), "w")))
        wait_for("xfconfd on the session bus", lambda: bus_has_name("org.xfce.Xfconf"), 30)
        self.procs.append(subprocess.Popen(["xfce4-panel", "--disable-wm-check"], env=env,
                                           stdout=subprocess.DEVNULL,
                                           stderr=open(os.path.join(self.work, "xfce4-panel.log"), "w")))
        wait_for("the panel's status tray to host StatusNotifier items",
                 lambda: watcher_property("IsStatusNotifierHostRegistered"), 60)
        log("xfce4-panel: StatusNotifier watcher and host registered")

    def run(self, argv, check=True):
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=60 * SLOW)
        if check and r.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed: {r.stderr.strip()}")
        return r.stdout

    def tree(self):
        return self.run(["xwininfo", "-root", "-tree"], check=False)

    def tray_panel(self):
        for line in self.tree().splitlines():
            if '"panel": ("panel" "trayer")' in line:
                return line.split()[0]
        return None

    def tray_icon(self):
        """The program's icon window embedded in the tray, with its centre."""
        panel = self.tray_panel()
        if not panel:
            return None
        for line in self.run(["xwininfo", "-tree", "-id", panel], check=False).splitlines():
            if '("vornetcam"' in line:
                wid = line.split()[0]
                info = self.run(["xwininfo", "-id", wid], check=False)
                vals = {}
                for l in info.splitlines():
                    l = l.strip()
                    for key in ("Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"):
                        if l.startswith(key):
                            vals[key] = int(l.split(":")[1])
                if len(vals) == 4 and "IsViewable" in info:
                    return wid, (vals["Absolute upper-left X:"] + vals["Width:"] // 2,
                                 vals["Absolute upper-left Y:"] + vals["Height:"] // 2)
        return None

    def icon_pixels(self, wid):
        r = subprocess.run(["import", "-window", wid, "-depth", "8", "rgb:-"], env=self.env,
                           capture_output=True, timeout=30 * SLOW)
        return hashlib.sha1(r.stdout).hexdigest() if r.returncode == 0 and r.stdout else None

    def visible_windows(self):
        return self.run(["xdotool", "search", "--onlyvisible", "--class", "vornetcam"], check=False).split()

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True, timeout=60 * SLOW)

    def click(self, x, y, button=1, repeat=1):
        # Without --sync: it would wait for a move that never comes when the
        # pointer is already there.
        self.run(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.1)
        self.run(["xdotool", "click", "--repeat", str(repeat), "--delay", "120", str(button)])

    def key(self, *keys):
        self.run(["xdotool", "key", "--delay", "50"] + list(keys))

    def stop_all(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class Program:
    """The program under test, its standard error and its accessible tree."""

    def __init__(self, desktop, argv, env, work):
        self.desktop = desktop
        self.err_path = os.path.join(work, f"vornetcam-{len(desktop.procs)}.log")
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=open(self.err_path, "w"))
        desktop.procs.append(self.proc)

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def grabs(self):
        return self.stderr().count("Saved file successfully")

    def alive(self):
        return self.proc.poll() is None

    def expect_alive(self, when):
        if not self.alive():
            raise Failure(f"the program ended {when} (status {self.proc.returncode}); its output:\n{self.stderr()}")

    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == self.proc.pid:
                    return a
            except Exception:
                continue
        return None

    def window(self, name):
        """A showing top-level window of the program by its title."""
        a = self.app()
        if a is None:
            return None
        for i in range(a.childCount):
            w = a.getChildAtIndex(i)
            if w is not None and w.name == name and has(w, pyatspi.STATE_SHOWING):
                return w
        return None

    def wait_window(self, name, timeout=30):
        self.expect_alive(f"before '{name}' showed")
        return wait_for(f"window '{name}'", lambda: self.window(name) or (self.expect_alive(
            f"while waiting for '{name}'") and None), timeout)

    def wait_grabs(self, more_than, when, timeout=30):
        wait_for(f"a grab {when} (saved {self.grabs()} so far)",
                 lambda: self.expect_alive(when) or self.grabs() > more_than, timeout)

    def wait_exit(self, what, timeout=30):
        try:
            self.proc.wait(timeout=timeout * SLOW)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end after {what}")
        if self.proc.returncode != 0:
            raise Failure(f"the program ended with status {self.proc.returncode} after {what}:\n{self.stderr()}")


def states(acc):
    try:
        acc.clearCache()
    except Exception:
        pass
    return acc.getState()


def has(acc, state):
    try:
        return states(acc).contains(state)
    except Exception:
        return False


def centre(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x + e.width // 2, e.y + e.height // 2


def settled_centre(acc):
    """The centre of a control once its window has stopped moving (a window
    coming back from the taskbar is placed by the window manager)."""
    last = [None]

    def same():
        now = centre(acc)
        settled = now == last[0]
        last[0] = now
        time.sleep(0.3)
        return now if settled else None

    return wait_for(f"{describe(acc)} to settle", same, 30)


def controls(window):
    """Every control below a window, not looking inside lists and combo boxes."""
    found = []

    def walk(acc, depth):
        for i in range(acc.childCount):
            c = acc.getChildAtIndex(i)
            if c is None:
                continue
            found.append(c)
            if depth < 6 and c.getRole() not in (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE,
                                                 pyatspi.ROLE_LIST_BOX):
                walk(c, depth + 1)

    walk(window, 0)
    return found


def describe(acc):
    return f"{acc.getRoleName()} '{acc.name}'"


FIELD_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SLIDER,
               pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TABLE}


def sweep(desk, prog, window, special, later=()):
    """Clicks the centre of every enabled, showing control of a window and
    checks that it answers. `special` maps a push button's name to a function
    that clicks it and checks the answer itself; those run last, in order.
    Buttons named in `later` are left for the caller."""
    done = 0
    for acc in controls(window):
        role = acc.getRole()
        name = acc.name
        if not has(acc, pyatspi.STATE_SHOWING) or not has(acc, pyatspi.STATE_ENABLED):
            continue
        if role == pyatspi.ROLE_PUSH_BUTTON and (name in special or name in later):
            continue
        what = describe(acc)
        if role == pyatspi.ROLE_CHECK_BOX:
            before = has(acc, pyatspi.STATE_CHECKED)
            desk.click(*centre(acc))
            wait_for(f"{what} to toggle", lambda: has(acc, pyatspi.STATE_CHECKED) != before, 10)
            desk.click(*centre(acc))  # back as it was
            wait_for(f"{what} to toggle back", lambda: has(acc, pyatspi.STATE_CHECKED) == before, 10)
        elif role == pyatspi.ROLE_RADIO_BUTTON:
            desk.click(*centre(acc))
            wait_for(f"{what} to be checked and focused",
                     lambda: has(acc, pyatspi.STATE_CHECKED) and has(acc, pyatspi.STATE_FOCUSED), 10)
        elif role == pyatspi.ROLE_COMBO_BOX:
            desk.click(*centre(acc))
            wait_for(f"{what} to open its list", lambda: has(acc, pyatspi.STATE_EXPANDED), 10)
            desk.key("Escape")
            wait_for(f"{what} to close its list", lambda: not has(acc, pyatspi.STATE_EXPANDED), 10)
        elif role in FIELD_ROLES:
            desk.click(*centre(acc))
            wait_for(f"{what} to take the focus", lambda: has(acc, pyatspi.STATE_FOCUSED), 10)
        elif role == pyatspi.ROLE_PUSH_BUTTON:
            desk.click(*centre(acc))
            wait_for(f"{what} to take the focus", lambda: has(acc, pyatspi.STATE_FOCUSED), 10)
        else:
            continue
        prog.expect_alive(f"after a click on {what}")
        log(f"  {what} answered")
        done += 1
    for name, action in special.items():
        button = find(window, pyatspi.ROLE_PUSH_BUTTON, name)
        if not has(button, pyatspi.STATE_ENABLED):
            raise Failure(f"button '{name}' is disabled")
        action(button)
        done += 1
    return done


def try_find(window, role, name):
    for acc in controls(window):
        if acc.getRole() == role and acc.name == name:
            return acc
    return None


def find(window, role, name):
    acc = try_find(window, role, name)
    if acc is None:
        raise Failure(f"no control '{name}' in "
                      f"'{window.name}'; it has: " + ", ".join(describe(a) for a in controls(window)))
    return acc


def label_of(acc):
    """What a screen reader announces a field as: its name or, for a combo
    box (whose name is its current text on Linux), the label it is
    labelled by."""
    try:
        for rel in acc.getRelationSet():
            if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY and rel.getNTargets() > 0:
                return rel.getTarget(0).name
    except Exception:
        pass
    return "" if acc.getRole() == pyatspi.ROLE_COMBO_BOX else acc.name


def named_fields(window):
    """Labels of a window's input fields (text, password, combo box, slider)."""
    out = []
    for acc in controls(window):
        if acc.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
                             pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SLIDER):
            out.append((acc.getRoleName(), label_of(acc)))
    return out


def write_settings(home, work, logo):
    folder = os.path.join(home, "config", "Vornet Technologies")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vornetcam.ini"), "w") as f:
        f.write(f"""[Grabber]
Device=Virtual Camera 1
Size=320 x 240
[FTP]
UploadInterval={GRAB_INTERVAL}
[Upload]
SaveFile=1
FTPUpload=0
LocalFilename={work}/grab.jpg
[Logo]
Filename={logo}
[Caption]
Text=Desktop test
""")


def main():
    program, testcam = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 4 and sys.argv[3] == "--skip":
        print(f"SKIPPED: {sys.argv[4]}", flush=True)
        return 77
    look = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--look" else None
    source_dir = os.path.dirname(os.path.abspath(__file__))
    logo = os.path.normpath(os.path.join(source_dir, "..", "..", "src", "res", "icons", "vornetcam-64.png"))

    work = tempfile.mkdtemp(prefix="vornetcam-desktop-")
    desk = Desktop(work)
    ok = False
    # Fails clearly before ctest's own time limit would kill it silently.
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("the whole test took too long")))
    signal.alarm(int(540 * SLOW))
    try:
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        write_settings(home, work, logo)
        desk.start_x()
        desk.start_wm()
        desk.start_tray()
        env = dict(desk.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime,
                   GST_PLUGIN_PATH=testcam, GST_REGISTRY=os.path.join(work, "gst-registry.bin"),
                   GST_REGISTRY_FORK="no", QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1", LC_ALL="C.UTF-8")
        env.pop("QT_QPA_PLATFORMTHEME", None)
        if look:
            take_screenshots(desk, program, env, work, look)
        else:
            run_with_tray(desk, program, env, work)
            desk.stop_tray()
            run_without_tray(desk, program, env, work)
            desk.start_status_notifier_host()
            run_with_status_notifier(desk, program, env, work)
        ok = True
        log("PASS")
    except Failure as e:
        shot = os.path.join(work, "failure.png")
        desk.screenshot(shot)
        print(f"FAIL: {e}\n(screenshot and logs kept in {work})", file=sys.stderr, flush=True)
    except Exception:
        traceback.print_exc()
        print(f"FAIL: the test itself broke (logs kept in {work})", file=sys.stderr, flush=True)
    finally:
        signal.alarm(0)
        desk.stop_all()
        if ok:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


def start(desk, program, env, work):
    prog = Program(desk, [program], env, work)
    main = prog.wait_window("Vornet Cam", 60)
    prog.wait_grabs(0, "after the start", 60)
    return prog, main


def x_window(desk, title):
    out = desk.run(["xdotool", "search", "--name", f"^{title}$"], check=False).split()
    return out[0] if out else None


def viewable(desk, wid):
    return "IsViewable" in desk.run(["xwininfo", "-id", wid], check=False)


def check_may_be_minimised(desk, wid):
    """What GNOME's window manager looks at before it offers to minimise a
    window: a normal top-level window, not a dialog transient for another
    window, not modal; and what a window manager that publishes its actions
    (openbox here, as mutter does) says it allows."""
    props = desk.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "_NET_WM_STATE",
                      "_NET_WM_ALLOWED_ACTIONS"], check=False)
    lines = {line.split("(")[0].split(":")[0].strip(): line for line in props.splitlines()}
    problems = []
    if "_NET_WM_WINDOW_TYPE_NORMAL" not in lines.get("_NET_WM_WINDOW_TYPE", ""):
        problems.append("its type is not NORMAL")
    if "window id" in lines.get("WM_TRANSIENT_FOR", ""):
        problems.append("it is transient for another window")
    if "_NET_WM_STATE_MODAL" in lines.get("_NET_WM_STATE", ""):
        problems.append("it is modal")
    if "_NET_WM_ACTION_MINIMIZE" not in lines.get("_NET_WM_ALLOWED_ACTIONS", ""):
        problems.append("the window manager does not allow minimising it")
    if problems:
        raise Failure("the main window may not be minimised: " + "; ".join(problems) + "\n" + props)
    log("main window: a normal top-level window that may be minimised")


def run_with_tray(desk, program, env, work):
    log("with a tray")
    prog, main = start(desk, program, env, work)
    check_may_be_minimised(desk, x_window(desk, "Vornet Cam"))

    # Boxes without a label of their own carry a name too.
    names = dict((n, r) for r, n in named_fields(main))
    if "Caption text" not in names:
        raise Failure(f"the caption box has no name; the main window's fields: {named_fields(main)}")

    def grab_now(button):
        before = prog.grabs()
        desk.click(*centre(button))
        prog.wait_grabs(before, "after 'Grab and Upload'", 30)

    def pause(button):
        desk.click(*centre(button))
        wait_for("'Pause' to become 'Unpause'", lambda: try_find(main, pyatspi.ROLE_PUSH_BUTTON, "Unpause"), 10)
        desk.click(*centre(find(main, pyatspi.ROLE_PUSH_BUTTON, "Unpause")))
        wait_for("'Unpause' to become 'Pause'", lambda: try_find(main, pyatspi.ROLE_PUSH_BUTTON, "Pause"), 10)

    def about(button):
        desk.click(*centre(button))
        box = prog.wait_window("About this program", 30)
        sweep(desk, prog, box, {"OK": lambda ok: (desk.click(*centre(ok)), wait_for(
            "the About box to close", lambda: prog.window("About this program") is None, 30))})

    def adjust_camera(button):
        # A virtual camera has no settings: a box says so and is closed.
        desk.click(*centre(button))
        box = prog.wait_window("vornetcam", 30)
        sweep(desk, prog, box, {"OK": lambda ok: (desk.click(*centre(ok)), wait_for(
            "the box to close", lambda: prog.window("vornetcam") is None, 30))})

    def setup(button):
        desk.click(*centre(button))
        dlg = prog.wait_window("Vornet Cam Setup", 30)
        fields = named_fields(dlg)
        unnamed = [r for r, n in fields if not n]
        if unnamed or len(fields) < 13:
            raise Failure(f"Setup's input fields must carry their labels' names; they are: {fields}")
        for expected in ("Grabber device", "Image size", "JPEG Quality", "Password", "FTP server", "Caption text",
                         "Logo filename", "Grab & Upload interval"):
            if expected not in [n for r, n in fields]:
                raise Failure(f"no field named '{expected}' in Setup: {fields}")

        def browse(b):
            desk.click(*centre(b))
            wait_for("the file dialog", lambda: any(
                prog.window(t) for t in ("Open", "Open File", "Select File")) or _any_new_dialog(prog), 30)
            desk.key("Escape")
            wait_for("the file dialog to close", lambda: not _any_new_dialog(prog), 30)

        def ok(b):
            desk.click(*centre(b))
            wait_for("Setup to close", lambda: prog.window("Vornet Cam Setup") is None, 30)

        n = sweep(desk, prog, dlg, {"...": browse, "OK": ok})
        log(f"Setup: {n} controls answered")

    n = sweep(desk, prog, main, {"Grab and Upload": grab_now, "Pause": pause, "About...": about,
                                 "Adjust Camera...": adjust_camera, "Setup...": setup}, later=("Quit",))
    log(f"main window: {n} controls answered")
    prog.wait_window("Vornet Cam", 30)

    # Minimise to the tray: the window leaves the screen, the icon comes,
    # grabs go on and the icon wiggles for each.
    wid = x_window(desk, "Vornet Cam")
    desk.run(["xdotool", "windowminimize", wid])
    icon = wait_for("the program's icon in the tray", desk.tray_icon, 30)
    prog.expect_alive("after minimising with a tray")
    wait_for("the main window to leave the screen", lambda: not viewable(desk, wid), 30)
    before = prog.grabs()
    first = wait_for("the tray icon's picture", lambda: desk.icon_pixels(icon[0]), 30)
    pictures = set()
    deadline = time.monotonic() + 30 * SLOW
    while (prog.grabs() < before + 2 or len(pictures) < 2) and time.monotonic() < deadline:
        prog.expect_alive("while minimised to the tray")
        p = desk.icon_pixels(icon[0])
        if p:
            pictures.add(p)
    if prog.grabs() < before + 2:
        raise Failure(f"grabs stopped while minimised to the tray ({prog.grabs() - before} in 30 s)")
    if len(pictures) < 2:
        raise Failure("the tray icon did not wiggle for the grabs taken while minimised")
    wait_for("the wiggle to end on the program's own picture", lambda: desk.icon_pixels(icon[0]) == first, 15)
    log(f"minimised to the tray: {prog.grabs() - before} grabs, icon wiggled")

    # A double-click on the icon restores the window; the icon goes.
    desk.click(*icon[1], repeat=2)
    wait_for("the window to come back after a double-click on the tray icon", lambda: viewable(desk, wid), 30)
    wait_for("the tray icon to go", lambda: desk.tray_icon() is None, 30)
    prog.wait_window("Vornet Cam", 30)

    # E&xit from the tray menu ends the program with status 0, icon removed.
    desk.run(["xdotool", "windowminimize", wid])
    icon = wait_for("the program's icon in the tray again", desk.tray_icon, 30)
    shown = len(desk.visible_windows())
    desk.click(*icon[1], button=3)
    # Qt's pop-up menu is not on the accessibility bus: wait for its window,
    # then choose "E&xit" by its mnemonic.
    wait_for("the tray menu", lambda: len(desk.visible_windows()) > shown, 30)
    time.sleep(0.5)
    desk.key("x")
    prog.wait_exit("'Exit' in the tray menu")
    wait_for("the tray icon to be removed at exit", lambda: desk.tray_icon() is None, 30)
    log("tray menu 'Exit': status 0, icon removed")


def _menu_item(prog, name):
    """A menu item of the program's pop-up menu, by its name."""
    a = prog.app()
    if a is None:
        return None
    stack = [(a, 0)]
    while stack:
        acc, depth = stack.pop()
        for i in range(acc.childCount):
            c = acc.getChildAtIndex(i)
            if c is None:
                continue
            role = c.getRole()
            if role == pyatspi.ROLE_MENU_ITEM and c.name.replace("&", "") == name:
                return c
            if depth < 4 and role not in (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE):
                stack.append((c, depth + 1))
    return None


def _windows(prog):
    a = prog.app()
    out = []
    for i in range(a.childCount if a else 0):
        w = a.getChildAtIndex(i)
        if w is not None:
            out.append(f"{describe(w)} [{', '.join(describe(w.getChildAtIndex(j)) for j in range(min(w.childCount, 8)))}]")
    return "; ".join(out)


def _any_new_dialog(prog):
    a = prog.app()
    if a is None:
        return False
    known = {"Vornet Cam", "Vornet Cam Setup"}
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if w is not None and w.name not in known and w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME,
                                                                     pyatspi.ROLE_FILE_CHOOSER) \
                and has(w, pyatspi.STATE_SHOWING):
            return True
    return False


def run_without_tray(desk, program, env, work):
    log("without a tray")
    prog, main = start(desk, program, env, work)
    wid = x_window(desk, "Vornet Cam")
    desk.run(["xdotool", "windowminimize", wid])
    wait_for("the window to be minimised (iconic, still in the taskbar)",
             lambda: "Iconic" in desk.run(["xprop", "-id", wid, "WM_STATE"], check=False), 30)
    before = prog.grabs()
    prog.wait_grabs(before + 1, "while minimised without a tray", 30)
    if desk.tray_icon() is not None:
        raise Failure("an icon appeared without a tray")
    # Back from the taskbar, then "Quit".
    desk.run(["xdotool", "windowactivate", wid])
    wait_for("the window to come back from the taskbar", lambda: viewable(desk, wid), 30)
    main = prog.wait_window("Vornet Cam", 30)
    desk.click(*settled_centre(find(main, pyatspi.ROLE_PUSH_BUTTON, "Quit")))
    prog.wait_exit("'Quit'")
    log("minimised without a tray: grabs went on; 'Quit': status 0")


def run_with_status_notifier(desk, program, env, work):
    log("on a StatusNotifier host")
    prog, main = start(desk, program, env, work)
    pid = prog.proc.pid
    wid = x_window(desk, "Vornet Cam")
    if status_items_of(pid):
        raise Failure("an item was registered before the window was minimised")

    # Minimised: the item registers with the watcher, the window goes.
    desk.run(["xdotool", "windowminimize", wid])
    service, path = wait_for("the program's item registered with the watcher",
                             lambda: (status_items_of(pid) or [None])[0], 30)
    wait_for("the main window to leave the screen", lambda: not viewable(desk, wid), 30)
    prog.expect_alive("after minimising on a StatusNotifier host")

    tip = bus_property(service, path, SNI, "ToolTip")
    if not tip or tip[2] != "Vornet Cam":
        raise Failure(f"the item's tool tip is {tip!r}, not the program's name")
    sizes = {(w, h) for w, h, _ in bus_property(service, path, SNI, "IconPixmap") or []}
    missing = [n for n in (16, 22, 24, 32, 48) if (n, n) not in sizes]
    if missing:
        raise Failure(f"the item offers no picture of {missing} px (it offers {sorted(sizes)})")
    menu = bus_property(service, path, SNI, "Menu")
    if not menu or menu == "/NO_DBUSMENU":
        raise Failure(f"the item exports no menu (Menu={menu!r}): hosts have nothing to show on a right-click")
    items = menu_items(service, menu)
    if list(items) != ["About Vornet Cam...", "Grab & Upload now", "Restore", "Exit"]:
        raise Failure(f"the exported menu lists {list(items)}")
    before = prog.grabs()
    prog.wait_grabs(before, "while minimised to the StatusNotifier tray", 30)
    desk.screenshot(os.path.join(work, "status-notifier.png"))
    log(f"minimised: item {service}{path} with its menu {list(items)}, grabs go on")

    # A click on the icon: the host calls Activate; the window comes back.
    gdbus("--dest", service, "--object-path", path, "--method", SNI + ".Activate", "0", "0")
    wait_for("the window to come back after Activate", lambda: viewable(desk, wid), 30)
    wait_for("the item to go", lambda: not status_items_of(pid), 30)
    prog.wait_window("Vornet Cam", 30)
    log("Activate: window restored, item removed")

    # "Exit" chosen in the host's menu: the host sends the menu a click.
    desk.run(["xdotool", "windowminimize", wid])
    service, path = wait_for("the item registered again", lambda: (status_items_of(pid) or [None])[0], 30)
    menu = bus_property(service, path, SNI, "Menu")
    exit_id = menu_items(service, menu).get("Exit")
    if exit_id is None:
        raise Failure("no 'Exit' in the exported menu")
    gdbus("--dest", service, "--object-path", menu, "--method", DBUSMENU + ".Event", str(exit_id), "clicked",
          "<int32 0>", "0")
    prog.wait_exit("'Exit' in the exported menu")
    wait_for("the item to be gone at exit", lambda: not status_items_of(pid), 30)
    log("exported menu 'Exit': status 0, item removed")


def take_screenshots(desk, program, env, work, out):
    os.makedirs(out, exist_ok=True)
    prog, main = start(desk, program, env, work)
    time.sleep(1)
    desk.screenshot(os.path.join(out, "main.png"))
    desk.click(*centre(find(main, pyatspi.ROLE_PUSH_BUTTON, "Setup...")))
    prog.wait_window("Vornet Cam Setup", 30)
    time.sleep(1)
    desk.screenshot(os.path.join(out, "setup.png"))
    desk.key("Escape")
    wait_for("Setup to close", lambda: prog.window("Vornet Cam Setup") is None, 30)
    desk.click(*centre(find(main, pyatspi.ROLE_PUSH_BUTTON, "About...")))
    prog.wait_window("About this program", 30)
    time.sleep(1)
    desk.screenshot(os.path.join(out, "about.png"))
    desk.key("Escape")
    log(f"screenshots in {out}")


if __name__ == "__main__":
    sys.exit(main())
