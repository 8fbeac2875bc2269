#!/usr/bin/env python3
"""quill through a sound server of the test's own: a PulseAudio null sink, which
plays into nothing at the pace of real time, its monitor recorded by parec at
parec's default latency, as a listener's recorder takes it (a recorder of low
latency keeps the server from ever letting the stream run dry).

  stalls    quill stopped (SIGSTOP) for 0.6 s, and later for 2 s: after each its
            sound is heard again within a few seconds and goes on, and the show
            stays on the stream's clock (it never says that its sound stopped)
  restart   the server killed and a new one started on the same socket 2 s
            later: quill says that its sound stopped and then that it is back,
            and the new server hears it
  held      the server stopped (SIGSTOP) for good: quill says that its sound
            stopped, and ESC still ends the show at once, with exit code 0,
            while its sound is being opened again against a server that does
            not answer

usage: quill_sound_server_test.py QUILL QUILL.dat stalls|restart|held   (under the test's X server)
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

QUILL, DATA, CASE = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
SCRATCH = os.environ.get("TEST_TMPDIR", "/tmp")
RATE = 44100
WINDOW = RATE // 10  # frames in 100 ms
LOUD = 30  # a window whose peak reaches this (16-bit) is heard
# The sound must be back this soon after a resume (PortAudio's ALSA layer takes
# about 1.5 s to recover from a stall through the pulse plugin) or a new server's start.
BACK_WITHIN = 6.0
# ESC ends the show within this (the close waits a second for a sound server that does not answer).
ESC_WITHIN = 5.0
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


class Server:
    """A PulseAudio daemon with one null sink on a socket in the scratch folder."""

    def __init__(self):
        self.folder = os.path.join(SCRATCH, "pulse")
        os.makedirs(self.folder, exist_ok=True)
        self.socket = os.path.join(self.folder, "native")
        self.env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder, XDG_CONFIG_HOME=self.folder,
                        PULSE_RUNTIME_PATH=self.folder + "/state", PULSE_STATE_PATH=self.folder + "/state",
                        PULSE_SERVER="unix:" + self.socket, ALSA_CONFIG_PATH=self.folder + "/asound.conf")
        with open(self.env["ALSA_CONFIG_PATH"], "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        self.proc = None

    def start(self):
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--disable-shm=yes",
             "--realtime=no", "--high-priority=no", "--log-target=file:" + self.folder + "/log",
             "-L", "module-null-sink sink_name=nowhere rate=44100 channels=2",
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.socket):
            assert self.proc.poll() is None and time.monotonic() < deadline, "pulseaudio made no socket"
            time.sleep(0.05)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Recorder:
    """The sink's monitor as it arrives. The monitor delivers nothing while no stream
    plays into the sink, so a window's time comes from the arrivals: the latest time
    at which it was still to come (a later piece's arrival less the windows between)."""

    def __init__(self, server):
        self.proc = subprocess.Popen(["parec", "-d", "nowhere.monitor", "--format=s16le", "--rate=44100",
                                      "--channels=2", "--raw"], env=server.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.peaks = []  # per 100-ms window, the largest magnitude of either channel
        self.pieces = []  # (arrival, windows recorded by then)
        self.pending = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        size = WINDOW * 4
        while True:
            data = self.proc.stdout.read1(65536)
            now = time.monotonic()
            if not data:
                return
            with self.lock:
                self.pending += data
                while len(self.pending) >= size:
                    window, self.pending = memoryview(self.pending[:size]).cast("h"), self.pending[size:]
                    self.peaks.append(max(max(window), -min(window)))
                self.pieces.append((now, len(self.peaks)))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()
        self.reader.join(timeout=10)

    def timeline(self):
        """[(time it played, peak)] for every window recorded so far."""
        with self.lock:
            peaks, pieces = list(self.peaks), list(self.pieces)
        times, best = [0.0] * len(peaks), float("inf")
        for arrived, end in reversed(pieces):
            for i in range(end - 1, -1, -1):
                at = arrived - (end - 1 - i) / 10.0
                if at < times[i] or times[i] == 0.0:
                    times[i] = at
                else:
                    break
        for i in range(len(times) - 1, -1, -1):  # never later than the next window allows
            best = min(best - 0.1, times[i])
            times[i] = best
        return list(zip(times, peaks))

    def first_heard(self, since):
        """The time from since on at which sound was first heard, or None."""
        for at, peak in self.timeline():
            if at >= since and peak >= LOUD:
                return at
        return None

    def heard_share(self, start, seconds):
        """The share of the 100-ms windows of seconds from start in which sound is heard."""
        heard = sum(peak >= LOUD for at, peak in self.timeline() if start <= at < start + seconds)
        return heard / max(1, int(seconds * 10))

    def wait_for(self, when):
        """Until the recording has come past monotonic time when (it comes in pieces)."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with self.lock:
                if self.pieces and self.pieces[-1][0] >= when + 0.2:
                    return
            time.sleep(0.1)


def log_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def sound_after(recorder, since, what):
    """Whether the sound is heard soon after since and goes on; prints the figures."""
    heard = None
    deadline = since + BACK_WITHIN + 4.0
    recorder.wait_for(deadline)
    heard = recorder.first_heard(since)
    share = recorder.heard_share(heard, 3.0) if heard else 0.0
    print("%s: sound heard again %s after it, then in %.0f%% of the next 3 s"
          % (what, "%.2f s" % (heard - since) if heard else "never", 100 * share))
    return (check(heard is not None and heard - since <= BACK_WITHIN,
                  "%s: no sound within %.0f s after it (%s)"
                  % (what, BACK_WITHIN, "first %.2f s after" % (heard - since) if heard else "none"))
            and check(share >= 0.5, "%s: the sound does not go on (heard in %.0f%% of 3 s)" % (what, 100 * share)))


def main():
    assert CASE in ("stalls", "restart", "held"), "unknown case %s" % CASE
    os.symlink(os.path.abspath(DATA), os.path.join(SCRATCH, "quill.dat"))
    server = Server()
    server.start()
    recorder = Recorder(server)
    log_path = os.path.join(SCRATCH, "quill.log")
    log = open(log_path, "wb")
    proc = subprocess.Popen([QUILL, "nonet"], stdout=log, stderr=log, cwd=SCRATCH,
                            env=dict(server.env, QUILL_WINDOWED="1"))
    try:
        # The music starts once the window is up; the start-up takes its time on a busy machine.
        deadline = time.monotonic() + 120
        first = None
        while first is None and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
            first = recorder.first_heard(0.0)
        assert first is not None, "quill was never heard: " + log_lines(log_path)
        time.sleep(3.0)
        recorder.wait_for(time.monotonic())
        before = recorder.heard_share(time.monotonic() - 3.0, 3.0)
        print("before: sound in %.0f%% of the last 3 s" % (100 * before))
        assert before >= 0.5, "quill's sound does not go on before anything happens to it"
        if CASE == "stalls":
            for seconds in (0.6, 2.0):
                proc.send_signal(signal.SIGSTOP)
                time.sleep(seconds)
                proc.send_signal(signal.SIGCONT)
                sound_after(recorder, time.monotonic(), "a stall of %.1f s" % seconds)
            check("the sound stopped" not in log_lines(log_path), "quill left the stream's clock")
        elif CASE == "held":
            server.proc.send_signal(signal.SIGSTOP)
            deadline = time.monotonic() + 30
            while "audio: the sound stopped at " not in log_lines(log_path) and time.monotonic() < deadline:
                time.sleep(0.1)
            check("audio: the sound stopped at " in log_lines(log_path), "quill did not say that its sound stopped")
            time.sleep(1.5)  # bringing the sound back, which the server does not answer
            window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quill$"], capture_output=True,
                                    text=True, timeout=60).stdout.split()
            assert window, "no quill window"
            subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=60)
            pressed = time.monotonic()
            try:
                code = proc.wait(timeout=ESC_WITHIN)
            except subprocess.TimeoutExpired:
                code = None
            print("ESC: quill ended %s after it" % ("%.2f s" % (time.monotonic() - pressed) if code is not None
                                                   else "not within %.0f s" % ESC_WITHIN))
            check(code == 0, "ESC: exit code %s" % code)
            server.proc.send_signal(signal.SIGCONT)
        else:
            recorder.stop()
            server.kill()
            time.sleep(2.0)
            server.start()
            recorder = Recorder(server)
            sound_after(recorder, time.monotonic(), "a new server")
            text = log_lines(log_path)
            stopped = text.find("audio: the sound stopped at ")
            back = text.find("audio: the sound is back at ", max(stopped, 0))
            check(stopped >= 0, "quill did not say that its sound stopped")
            check(back >= 0, "quill did not say that its sound is back")
        if CASE != "held":
            check(proc.poll() is None, "quill ended on its own")
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGCONT)
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        log.close()
        recorder.stop()
        server.kill()
        sys.stdout.write(log_lines(log_path))
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
