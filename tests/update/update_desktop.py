#!/usr/bin/python3
"""The update from the user's click to the new version running, on the desktop.

Version 1.0.0 of the program is installed the way the install script lays it
out, in a fresh home folder, with a record saying 1.0.0 waits for the word of
an update whose watcher still runs (its finished start must clear it); a
loopback HTTPS feed offers 2.0.0, signed with the key the test builds trust.
The test presses the page's install button through the accessibility bus, as
assistive technology would, then checks: the old process ended with 0,
`current` names 2.0.0, exactly one program runs and it is 2.0.0, its page
shows it up to date (its own check of the feed) and its settings page shows
version 2.0.0, its start cleared the record of the update, and the
start-at-login entry starts it.

With --new-exits-at-once, the signed 2.0.0 is a program that exits at once:
after the old process ended with 0, `current` goes back to 1.0.0, exactly one
program runs and it is 1.0.0, started again (its page offers 2.0.0 anew), and
the log says why.

With --malicious-record, the record left beside 1.0.0 names a previous
version outside the versions folder ("../../../outside", where a program
notes that it ran) and an attempt that has ended: the start removes the
record, says so in the log, and 1.0.0 starts normally (its page offers
2.0.0), `current` still names 1.0.0 and nothing outside ran.

Usage: update_desktop.py OLD_PROGRAM NEW_PROGRAM FEED_TOOL [--new-exits-at-once | --malicious-record]
(skips, exit 77, outside tests/desktop/session.sh)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

if not os.environ.get("PARLOWEN_DESKTOP_SESSION"):
    print("skipped: needs tests/desktop/session.sh")
    sys.exit(77)

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

old_program, new_program, feed_tool = sys.argv[1:4]
new_exits_at_once = sys.argv[4:] == ["--new-exits-at-once"]
malicious_record = sys.argv[4:] == ["--malicious-record"]
work = tempfile.mkdtemp(prefix="parlowen-update.")
home = os.path.join(work, "home")
root = os.path.join(home, ".local/lib/parlowen")
pending_record = os.path.join(root, "update-pending.json")  # an update not yet confirmed
outside_ran = os.path.join(home, "outside-ran")  # left by a program outside the versions folder
started = []  # processes this test started, ended at the end


class Failure(Exception):
    pass


def wait_for(what, limit, probe):
    """Polls `probe` until it answers something true, at most `limit` seconds."""
    deadline = time.monotonic() + limit
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() >= deadline:
            raise Failure(f"{what} within {limit} s")
        time.sleep(0.2)


def install_version_1():
    folder = os.path.join(root, "1.0.0/bin")
    os.makedirs(folder)
    os.makedirs(os.path.join(root, "0.9.0"))  # the version an update replaced with 1.0.0
    shutil.copy2(old_program, os.path.join(folder, "parlowen"))
    os.symlink("1.0.0", os.path.join(root, "current"))
    os.makedirs(os.path.join(home, ".local/bin"))
    os.symlink("../lib/parlowen/current/bin/parlowen", os.path.join(home, ".local/bin/parlowen"))


def program_processes():
    """Pid -> executable of every process running a version under the root
    (the update's watcher, a version's program too, included)."""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe.startswith(root + "/"):
            found[int(pid)] = exe
    return found


def only_program(exe):
    """The pid when exactly one process runs a version, it is `exe` and it is
    not the update's watcher."""
    running = program_processes()
    if list(running.values()) != [exe]:
        return None
    pid = next(iter(running))
    try:
        if b"--watch-update" in open(f"/proc/{pid}/cmdline", "rb").read():
            return None
    except OSError:
        return None
    return pid


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def nodes(node):
    """Every accessible below `node` with its role, name and text."""
    try:
        role, name = node.get_role_name(), node.get_name() or ""
        text = Atspi.Text.get_text(node, 0, -1) if "Text" in node.get_interfaces() else ""
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    yield node, role, name, text
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child)


def find(pid, role, name):
    app = application(pid)
    if app is None:
        return None
    for node, r, n, _ in nodes(app):
        if r == role and n == name and node.get_state_set().contains(Atspi.StateType.SHOWING):
            return node
    return None


def shows_text(pid, needle):
    app = application(pid)
    return app is not None and any(needle in n or needle in t for _, _, n, t in nodes(app))


def press(node):
    if "Action" not in node.get_interfaces() or not Atspi.Action.do_action(node, 0):
        raise Failure("the button cannot be pressed")


def main():
    install_version_1()
    env = dict(os.environ)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"))

    offered = new_program
    if new_exits_at_once:
        offered = os.path.join(work, "exits-at-once")
        with open(offered, "w") as script:
            script.write("#!/bin/sh\nexit 1\n")
        os.chmod(offered, 0o755)
    feed_dir = os.path.join(work, "feed")
    feed = subprocess.Popen([feed_tool, feed_dir, "2.0.0", offered])
    started.append(feed.pid)
    port = wait_for("the feed did not start", 60,
                    lambda: os.path.exists(os.path.join(feed_dir, "port")) and
                    open(os.path.join(feed_dir, "port")).read())
    env["PARLOWEN_TEST_UPDATE_FEED"] = f"https://127.0.0.1:{port}/manifest.json"
    env["PARLOWEN_TEST_UPDATE_CA"] = os.path.join(feed_dir, "cert.pem")

    # 1.0.0 as an update left it whose watcher (this test) still runs: its
    # start goes on, and once finished it clears the record.
    since = int(open("/proc/self/stat").read().rsplit(")", 1)[1].split()[19])
    record_text = '{"version":"1.0.0","previous":"0.9.0","watcher":{"pid":%d,"since":%d}}' % (os.getpid(), since)
    if malicious_record:
        # An attempt that has ended (this pid, another start time) would make
        # the start go back to "previous": here a program outside the versions.
        outside = os.path.join(home, "outside/bin")
        os.makedirs(outside)
        with open(os.path.join(outside, "parlowen"), "w") as script:
            script.write(f"#!/bin/sh\necho \"$0\" > '{outside_ran}'\n")
        os.chmod(os.path.join(outside, "parlowen"), 0o755)
        record_text = ('{"version":"1.0.0","previous":"../../../outside","attempt":{"pid":%d,"since":%d}}' %
                       (os.getpid(), since + 1))
    with open(pending_record, "w") as record:
        record.write(record_text)
    with open(os.path.join(work, "program.log"), "wb") as log:
        old = subprocess.Popen([os.path.join(home, ".local/bin/parlowen")], env=env, stderr=log)
    started.append(old.pid)

    wait_for("the page did not offer 2.0.0", 90,
             lambda: os.path.exists(outside_ran) or shows_text(old.pid, "新しい版 2.0.0 があります"))
    if os.path.exists(outside_ran):
        raise Failure("the start ran the program outside the versions folder")
    if os.path.exists(pending_record):
        raise Failure("the finished start of 1.0.0 left the record of its update")
    if malicious_record:
        return expect_normal_start_despite_the_record(old.pid)
    press(wait_for("no install button", 30, lambda: find(old.pid, "push button", "更新する")))

    try:
        code = old.wait(timeout=180)
    except subprocess.TimeoutExpired:
        raise Failure("the old version did not end after the install")
    if code != 0:
        raise Failure(f"the old version ended with {code}")
    if new_exits_at_once:
        return expect_previous_version_back()
    if os.readlink(os.path.join(root, "current")) != "2.0.0":
        raise Failure("current does not name 2.0.0")

    # The watcher (the old version's program) ends once 2.0.0 says it is up.
    new_exe = os.path.join(root, "2.0.0/bin/parlowen")
    new_pid = wait_for("not exactly one program, 2.0.0", 60,
                       lambda: only_program(new_exe))
    started.append(new_pid)

    wait_for("the new version's page did not show it up to date", 90, lambda: shows_text(new_pid, "最新の版です"))
    if os.path.exists(pending_record):
        raise Failure("the started 2.0.0 left its update waiting for confirmation")
    press(wait_for("no settings tab", 30, lambda: find(new_pid, "push button", "設定")))
    wait_for("the settings page did not show version 2.0.0", 30, lambda: shows_text(new_pid, "2.0.0"))
    time.sleep(1)  # a second start of a lagging duplicate would show here
    if list(program_processes()) != [new_pid]:
        raise Failure(f"more than one program runs: {program_processes()}")

    entry = os.path.join(home, ".config/autostart/parlowen.desktop")
    exec_line = wait_for("no start-at-login entry", 30, lambda: os.path.exists(entry) and next(
        (line for line in open(entry, encoding="utf-8") if line.startswith("Exec=")), None))
    program = exec_line[len("Exec="):].split(" --autostart")[0].strip().strip('"')
    if os.path.realpath(program) != new_exe:
        raise Failure(f"the start-at-login entry starts {program}, not 2.0.0")



def expect_previous_version_back():
    old_exe = os.path.join(root, "1.0.0/bin/parlowen")
    wait_for("current did not go back to 1.0.0", 60,
             lambda: os.readlink(os.path.join(root, "current")) == "1.0.0")
    pid = wait_for("not exactly one program, 1.0.0", 60,
                   lambda: only_program(old_exe))
    started.append(pid)
    wait_for("1.0.0 started again does not offer 2.0.0 anew", 90,
             lambda: shows_text(pid, "新しい版 2.0.0 があります"))
    if os.path.exists(pending_record):
        raise Failure("the roll-back left 2.0.0 waiting for confirmation")
    log = open(os.path.join(work, "program.log"), errors="replace").read()
    if "更新した版 2.0.0 が起動を知らせないまま終わったので、前の版に戻します" not in log:
        raise Failure("the log does not say why 1.0.0 came back")


def expect_normal_start_despite_the_record(pid):
    if os.readlink(os.path.join(root, "current")) != "1.0.0":
        raise Failure("current does not name 1.0.0")
    if only_program(os.path.join(root, "1.0.0/bin/parlowen")) != pid:
        raise Failure(f"not exactly the started 1.0.0 runs: {program_processes()}")
    log = open(os.path.join(work, "program.log"), errors="replace").read()
    if "更新の確認待ちの記録が正しくないので、消してそのまま起動します" not in log:
        raise Failure("the log does not say the record was removed")


def end(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(40):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


status = 0
try:
    main()
    print("1 passed, 0 failed")
except Failure as failure:
    print(f"FAIL: {failure}", file=sys.stderr)
    log = os.path.join(work, "program.log")
    if os.path.exists(log):
        sys.stderr.write("--- the old version's standard error:\n" + open(log, errors="replace").read())
    status = 1
finally:
    for pid in reversed(started):
        end(pid)
    for pid in program_processes():
        end(pid)
    shutil.rmtree(work, ignore_errors=True)
sys.exit(status)
