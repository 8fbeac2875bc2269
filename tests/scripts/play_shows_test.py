#!/usr/bin/env python3
"""scripts/play-shows over a build folder of stand-ins that record how they
were started: quill with "restore" (its own picture sources cannot deliver),
then skelvane, or only the show named. Without a sound device the player
starts a sound server of its own, which the shows reach while they play,
whose main thread runs real time where the system allows it, and which is
gone afterwards; where no server starts, quill gets "nosound" and the
player says that the fireworks and picture flashes, which follow the music, do
not appear then. A show that fails makes the player's status 1, naming it;
TERM, HUP or INT to the player alone ends the show that plays, the sound
server and the player's folder within a few seconds, with status 128 + the
signal; to its whole process group, the show still ends in order, with its
sound and its last words, before the player; and a player killed outright
leaves nothing behind either. The sound
server ends by itself once unused for PLAY_SHOWS_SERVER_IDLE seconds, even when
the player's watcher is killed with it, and a show that finds it gone gets a
new one; once the server has ended so too, the player's folder goes. Killed
outright with its whole process group, it leaves no virtual X server once
the show has been stopped. A temp folder that cannot be written, or whose name
has a space, changes nothing the player says or does, nor, with no display,
what the virtual X server does. The shell's own words on what a signal ended
("Terminated") are not among what the player says, also where the signal comes
again and again. A sound server that does not end when asked does not keep the
player. A home that cannot be written gets no word from the shows'
sound client. Shows named play in the order given. Arguments it does not
take, and a build folder without the show to play, get the player's own words
(a usage line, `make build`) on standard error before it starts anything.

    play_shows_test.py PLAY_SHOWS
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PLAYER = sys.argv[1]
failures = []
# A shell cannot catch a signal it was started with ignored, as a script's
# background job is with INT: the player gets INT as a terminal gives it.
signal.signal(signal.SIGINT, signal.default_int_handler)

# A stand-in show: its name, whether the sound server it was given answers
# on its socket, the scheduling policy of that server's main thread (2: real
# time), its arguments; then how it ends.
STAND_IN = """#!/bin/sh
socket=${PULSE_SERVER#unix:}
if [ -n "${PULSE_SERVER:-}" ] && [ -S "$socket" ]; then server=socket; else server=none; fi
policy=
[ $server = socket ] && policy=$(awk '{ print $41; exit }' /proc/$(pgrep -f "socket=$socket" | head -n 1)/stat 2>/dev/null)
echo "%s server=$server policy=${policy:-none} $*" >> "%s"
%s
"""
# Ends at once; fails; plays (long enough for any bound of this test), as pid PID.
ENDS, FAILS, PLAYS = "", "exit 3", "echo $$ > \"$(dirname \"$0\")/playing\"; exec sleep 600"
# Plays; stopped, it takes a while to clean up, still using its sound server,
# and says so on standard error; then it exits 0, or dies of the signal as the
# shows do (DIES).
CLEANS_UP = ("echo $$ > \"$(dirname \"$0\")/playing\"; sleep 600 & trap 'kill $!; sleep 0.5; "
             "if [ -n \"${PULSE_SERVER:-}\" ] && ! pactl -s \"$PULSE_SERVER\" info >/dev/null 2>&1; then "
             "echo sound server gone >&2; fi; "
             "echo cleaning up >&2; touch \"$(dirname \"$0\")/cleaned\"; %s' TERM; wait")
EXITS, DIES = "exit 0", "trap - TERM; kill -TERM $$"
# A sound server that opens its socket and then does not take TERM, as one
# stuck in its start; it ends by itself long after any bound of this test.
STUCK_SERVER = """#!/bin/sh
for arg in "$@"; do
    case "$arg" in *socket=*) socket=${arg#*socket=}; socket=${socket%%%% *} ;; esac
done
exec %s -c 'import signal, socket, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen()
time.sleep(120)' "$socket"
"""
# Plays as a client of the sound server, until it is killed.
LISTENS = "echo $$ > \"$(dirname \"$0\")/playing\"; exec pactl -s \"$PULSE_SERVER\" subscribe"


def stand_ins(build, **ends):
    for name in ("quill", "skelvane"):
        path = os.path.join(build, name)
        with open(path, "w") as f:
            f.write(STAND_IN % (name, os.path.join(build, "calls"), ends.get(name, ENDS)))
        os.chmod(path, 0o755)


def check(condition, message):
    if not condition:
        failures.append(message)


def player_env(build, path=None, tmpdir=None, idle=None, display=True, home=None):
    runtime = os.path.join(build, "runtime")
    scratch = os.path.join(build, "tmp")
    for folder in (runtime, scratch):
        os.makedirs(folder, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PULSE_SERVER", "WAYLAND_DISPLAY", "DISPLAY")}
    env.update(XDG_RUNTIME_DIR=runtime, TMPDIR=tmpdir or scratch)
    if display:
        env["DISPLAY"] = ":0"
    if path:
        env["PATH"] = path + os.pathsep + env["PATH"]
    if idle:
        env["PLAY_SHOWS_SERVER_IDLE"] = str(idle)
    if home:
        env["HOME"] = home
    return env, scratch


def play(build, args, path=None, status=0, tmpdir=None, idle=None, display=True, folder=None, home=None):
    """Plays the shows of FOLDER (default BUILD): (the calls of BUILD's stand-ins,
    standard output, standard error)."""
    calls = os.path.join(build, "calls")
    if os.path.exists(calls):
        os.remove(calls)
    env, scratch = player_env(build, path, tmpdir, idle, display, home)
    r = subprocess.run([PLAYER] + ([folder or build] if folder != "" else []) + args, env=env, capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == status, "%r: status %d: %s" % (args, r.returncode, r.stderr))
    check(not os.listdir(scratch), "%r: left behind %r" % (args, os.listdir(scratch)))
    check(not glob.glob(os.path.join(build, "play-shows.*")), "%r: left in the build folder" % args)
    started = []
    if os.path.exists(calls):
        with open(calls) as f:
            started = [line.split() for line in f]
    return started, r.stdout, r.stderr


def alive(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def leftovers(build, playing):
    """What the player started that still runs, and its folder."""
    pids = [int(p) for p in subprocess.run(["pgrep", "-f", os.path.join(build, "tmp")], capture_output=True,
                                           text=True).stdout.split()]
    return ([p for p in pids + [playing] if alive(p)] + glob.glob(os.path.join(build, "tmp", "play-shows.*")))


def start_playing(build, quill, idle=None, output=subprocess.PIPE, display=True):
    """The player, started with QUILL as quill's stand-in, once quill plays:
    (player, quill's pid, the temp folder). Raises OSError or ValueError
    where quill did not start."""
    stand_ins(build, quill=quill)
    for name in ("playing", "cleaned"):
        if os.path.exists(os.path.join(build, name)):
            os.remove(os.path.join(build, name))
    playing_file = os.path.join(build, "playing")
    env, scratch = player_env(build, idle=idle, display=display)
    player = subprocess.Popen([PLAYER, build], env=env, stdout=output, stderr=subprocess.STDOUT, text=True,
                              start_new_session=True)
    deadline = time.monotonic() + 30
    while not os.path.exists(playing_file) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)
    try:
        with open(playing_file) as f:
            return player, int(f.read()), scratch
    except (OSError, ValueError):
        player.kill()
        player.wait()
        raise


def stopped(build, number, group=False, end=EXITS, display=True, again=0):
    """The player (or its whole process group, as a terminal's Ctrl-C does) gets
    a signal while quill plays, and the group gets it `again` times more while
    the show ends: (status, seconds to end, what is left)."""
    try:
        player, playing, _ = start_playing(build, CLEANS_UP % end if group else PLAYS, display=display)
    except (OSError, ValueError) as e:
        return None, None, "no start: %r" % e, ""
    try:
        sent = time.monotonic()
        if group:
            os.killpg(player.pid, number)
        else:
            os.kill(player.pid, number)
        for _ in range(again):
            time.sleep(0.05)
            try:
                os.killpg(player.pid, number)
            except ProcessLookupError:
                break
        if number == signal.SIGKILL:
            player.wait(timeout=10)
            while leftovers(build, playing) and time.monotonic() - sent < 10:
                time.sleep(0.1)
            status = player.returncode
        else:
            status = player.wait(timeout=10)
        took = time.monotonic() - sent
        left = leftovers(build, playing)
        if group and not os.path.exists(os.path.join(build, "cleaned")):
            left.append("a show that had not cleaned up")
    except (subprocess.TimeoutExpired, OSError, ValueError) as e:
        player.kill()
        player.wait()
        return None, None, "no end: %r" % e, ""
    finally:
        for p in leftovers(build, 0):
            if isinstance(p, int):
                os.kill(p, signal.SIGKILL)
    said = player.stdout.read()
    return status, took, left, said


def command(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def killed_with_watcher(build):
    """The player and every shell of it killed outright while quill plays, then
    quill ends: whether the sound server served it meanwhile, has ended by
    itself soon after, and what is left of the player then (its folder, what
    still runs)."""
    try:
        player, playing, scratch = start_playing(build, LISTENS, idle=1, output=subprocess.DEVNULL)
    except (OSError, ValueError) as e:
        return None, "no start: %r" % e, None
    server = None
    try:
        with open(glob.glob(os.path.join(scratch, "play-shows.*", "server.pid"))[0]) as f:
            server = int(f.read())
        for p in [player.pid] + [p for p in descendants(player.pid) if PLAYER in command(p)]:
            os.kill(p, signal.SIGKILL)
        player.wait(timeout=10)
        time.sleep(3)
        served = alive(server)
        os.kill(playing, signal.SIGKILL)
        ended = time.monotonic()
        while alive(server) and time.monotonic() - ended < 10:
            time.sleep(0.1)
        gone = not alive(server)
        while leftovers(build, 0) and time.monotonic() - ended < 15:
            time.sleep(0.1)
        return served, gone, leftovers(build, 0)
    except (subprocess.TimeoutExpired, OSError, ValueError, IndexError) as e:
        return None, "no end: %r" % e, None
    finally:
        if player.poll() is None:
            player.kill()
            player.wait()
        for p in leftovers(build, 0) + ([server] if server and alive(server) else []):
            if isinstance(p, int):
                os.kill(p, signal.SIGKILL)
        subprocess.run(["rm", "-rf"] + glob.glob(os.path.join(scratch, "play-shows.*")))


def group_killed(build):
    """The player's whole process group killed outright while quill plays on
    the virtual X server, then quill stopped by hand: what is left running or
    in the temp folder once the sound server has idled out."""
    try:
        player, playing, scratch = start_playing(build, PLAYS, idle=1, output=subprocess.DEVNULL, display=False)
    except (OSError, ValueError) as e:
        return "no start: %r" % e
    try:
        os.killpg(player.pid, signal.SIGKILL)
        player.wait(timeout=10)
        time.sleep(1)
        os.kill(playing, signal.SIGTERM)
        ended = time.monotonic()
        while (leftovers(build, 0) or os.listdir(scratch)) and time.monotonic() - ended < 20:
            time.sleep(0.1)
        return leftovers(build, 0) + os.listdir(scratch)
    except (subprocess.TimeoutExpired, OSError) as e:
        return "no end: %r" % e
    finally:
        for p in leftovers(build, playing):
            if isinstance(p, int):
                os.kill(p, signal.SIGKILL)
        subprocess.run(["rm", "-rf"] + glob.glob(os.path.join(scratch, "*")))


def main():
    with tempfile.TemporaryDirectory() as build:
        stand_ins(build)
        no_card = not glob.glob("/dev/snd/pcmC*D*p")

        started, said, _ = play(build, [])
        check([s[0] for s in started] == ["quill", "skelvane"], "started %r" % started)
        quill = started[0][1:] if started else []
        check("restore" in quill, "quill's arguments %r" % quill)
        if no_card:
            check("nosound" not in quill, "quill's arguments %r" % quill)
            check(all(s[1] == "server=socket" for s in started), "the shows' sound server: %r" % started)
            check("sound server" in said, "the player said %r" % said)
            # the server's main thread carries the shows' sound: real time where the system allows it
            if subprocess.run(["chrt", "--rr", "1", "true"], capture_output=True).returncode == 0:
                check(all(s[2] == "policy=2" for s in started), "the server's main thread: %r" % started)

        for show in ("quill", "skelvane"):
            started, _, _ = play(build, [show])
            check([s[0] for s in started] == [show], "%s alone started %r" % (show, started))

        if no_card:
            # No client while quill plays: the server ends, and skelvane gets a new one.
            stand_ins(build, quill="sleep 4")
            started, _, _ = play(build, [], idle=1)
            check([s[1] for s in started] == ["server=socket"] * 2, "after an idle end: %r" % started)
            stand_ins(build)
            # A player killed with its watcher: the server lasts while a show may use it.
            served, ended, left = killed_with_watcher(build)
            stand_ins(build)
            check(served is True and ended is True, "killed with the watcher: served %r, ended %r" % (served, ended))
            check(left == [], "killed with the watcher: left running or behind once the server ended: %r" % left)
        if shutil.which("xvfb-run"):
            left = group_killed(build)
            stand_ins(build)
            check(left == [], "group killed, show stopped: left running or behind: %r" % left)

            # A home that cannot be written (not even by root) gets no word from
            # the shows' sound client.
            if shutil.which("pactl"):
                stand_ins(build, quill='pactl -s "$PULSE_SERVER" info >/dev/null')
                _, said, errors = play(build, ["quill"], home="/proc")
                stand_ins(build)
                check(not errors, "a home that cannot be written: %r" % errors)

        # A sound server that does not start.
        broken = os.path.join(build, "broken")
        os.mkdir(broken)
        with open(os.path.join(broken, "pulseaudio"), "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(os.path.join(broken, "pulseaudio"), 0o755)
        started, said, _ = play(build, [], path=broken)
        quill = started[0][1:] if started else []
        if no_card:
            check("nosound" in quill and "server=none" in quill, "quill's arguments %r" % quill)
            check('under "nosound" they do not appear' in said and "fireworks" in said
                  and "picture flashes follow its music" in said, "the player said %r" % said)

        # A sound server that does not end when asked: the player ends all the
        # same, and leaves nothing running.
        stuck = os.path.join(build, "stuck")
        os.mkdir(stuck)
        with open(os.path.join(stuck, "pulseaudio"), "w") as f:
            f.write(STUCK_SERVER % sys.executable)
        os.chmod(os.path.join(stuck, "pulseaudio"), 0o755)
        if no_card:
            started, said, _ = play(build, ["quill"], path=stuck)
            check([s[:2] for s in started] == [["quill", "server=socket"]], "stuck server: started %r" % started)
            check(not leftovers(build, 0), "stuck server: left running %r" % leftovers(build, 0))

        # A temp folder that cannot be written: the player's folder goes elsewhere,
        # and so does what the player starts (xvfb-run's own folder, with no display).
        # So does one whose name has a space, which the sound server's arguments
        # and xvfb-run would split.
        spaced = os.path.join(build, "tmp sp")
        os.mkdir(spaced)
        for tmpdir, display in [(t, d) for t in ("nonexistent", "tmp sp")
                                for d in ((True, False) if shutil.which("xvfb-run") else (True,))]:
            case = "TMPDIR %r, display %r" % (tmpdir, display)
            started, said, errors = play(build, [], tmpdir=os.path.join(build, tmpdir), display=display)
            check([s[0] for s in started] == ["quill", "skelvane"], "%s: started %r: %s" % (case, started, said + errors))
            check("mktemp" not in said + errors, "%s: %s" % (case, said + errors))
            check(not os.listdir(spaced), "%s: left in the temp folder %r" % (case, os.listdir(spaced)))
            if no_card:
                check("nosound" not in said and all(s[1] == "server=socket" for s in started),
                      "%s: %r, the player said %r" % (case, started, said))

        # Shows named play in the order given.
        for args in (["skelvane", "quill"], ["quill", "skelvane"], ["skelvane", "skelvane"]):
            started, _, _ = play(build, args)
            check([s[0] for s in started] == args, "%r started %r" % (args, started))

        # Arguments the player does not take, and folders without a built show:
        # its own words, and nothing started or left.
        empty = os.path.join(build, "empty")
        os.mkdir(empty)
        quill_only = os.path.join(build, "quill-only")
        os.mkdir(quill_only)
        shutil.copy(os.path.join(build, "quill"), quill_only)
        usage = "usage: play-shows [BUILD] [quill|skelvane]..."
        help = [usage, "Plays quill, then skelvane (or those named, in their order), from the build folder BUILD "
                "(default build)."]
        missing = os.path.join(build, "nosuchbuild")
        for folder, args, status, out, err in (
                ("", ["--help"], 0, help, []),
                ("", ["-h"], 0, help, []),
                ("", ["--fast"], 2, [], ["play-shows: unknown option --fast", usage]),
                (None, ["quill", empty], 2, [], ["play-shows: %s: a second build folder (after %s)" % (empty, build),
                                                 usage]),
                (missing, [], 1, [], ["play-shows: %s: no such folder, so no built show: `make build` builds the "
                                      "shows in build/" % missing]),
                (empty, [], 1, [], ["play-shows: %s holds no built quill: `make build` builds the shows in build/"
                                    % empty]),
                (empty, ["skelvane"], 1, [], ["play-shows: %s holds no built skelvane: `make build` builds the shows "
                                              "in build/" % empty]),
                (quill_only, [], 1, [], ["play-shows: %s holds no built skelvane: `make build` builds the shows in "
                                         "build/" % quill_only]),
                (quill_only, ["skelvane", "quill"], 1, [], ["play-shows: %s holds no built skelvane: `make build` "
                                                            "builds the shows in build/" % quill_only]),
        ):
            started, said, errors = play(build, args, status=status, folder=folder)
            case = "%r %r" % (folder, args)
            check(said.splitlines() == out, "%s: said %r" % (case, said))
            check(errors.splitlines() == err, "%s: on standard error %r" % (case, errors))
            check(not started, "%s: started %r" % (case, started))

        # A show that fails fails the player, which names it; the other show still plays.
        for failing, args in (("quill", []), ("skelvane", []), ("skelvane", ["skelvane"])):
            stand_ins(build, **{failing: FAILS})
            started, said, _ = play(build, args, status=1)
            check("play-shows: %s ended with status 3" % failing in said, "%s failing: said %r" % (failing, said))
            check(len(started) == (len(args) or 2), "%s failing: started %r" % (failing, started))
        stand_ins(build)

        # A signal to the player alone ends what plays within a few seconds, also
        # on the virtual X server.
        for number, status, display in ((signal.SIGTERM, 143, True), (signal.SIGHUP, 129, True),
                                        (signal.SIGINT, 130, True), (signal.SIGKILL, -9, True),
                                        (signal.SIGTERM, 143, False)):
            if not display and not shutil.which("xvfb-run"):
                continue
            case = number.name + ("" if display else " with no display")
            got, took, left, said = stopped(build, number, display=display)
            check(got == status, "%s: status %r, not %d: %s" % (case, got, status, said))
            check(took is not None and took < 8, "%s: ended after %r s" % (case, took))
            check(not left, "%s: left running or behind: %r" % (case, left))
            check("skelvane" not in said, "%s: the next show started: %s" % (case, said))
            check("Terminated" not in said.splitlines(), "%s: the shell's words: %s" % (case, said))

        # The same signal to the player's whole process group: the show still ends
        # in order, and the player after it.
        # Sent again and again meanwhile, it changes nothing.
        for number, status, end, again in ((signal.SIGINT, 130, EXITS, 0), (signal.SIGTERM, 143, EXITS, 0),
                                           (signal.SIGTERM, 143, DIES, 0), (signal.SIGTERM, 143, DIES, 20)):
            case = "%s to the group%s, %s" % (number.name, " %d times more" % again if again else "",
                                               "dying of it" if end == DIES else "exiting")
            got, took, left, said = stopped(build, number, group=True, end=end, again=again)
            check(got == status, "%s: status %r, not %d: %s" % (case, got, status, said))
            check(took is not None and took < 8, "%s: ended after %r s" % (case, took))
            check(not left, "%s: left running or behind: %r" % (case, left))
            check("cleaning up" in said and "sound server gone" not in said, "%s: the show's last words: %s" % (case, said))
            check("Terminated" not in said.splitlines(), "%s: the shell's words: %s" % (case, said))


main()
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
