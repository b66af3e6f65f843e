"""The Windows DLL in the kit's Windows server (win32/: Xash3D FWGS xash.exe,
hl.dll, Metamod-P), run under Wine, with the Linux kit's real client.

Wine is the machine's own (tools/install-deps.sh installs it); this installs
nothing. One Wine prefix serves every run of a build folder: the first run
makes it (about 9 s), `wine-cleanup` stops its wineserver and removes it.
The console takes no input under Wine: the scene's server commands go through
the driver (pfnServerCommand), the runner's own by rcon.
"""

import fcntl
import os
import random
import shutil
import re
import string
import subprocess
import sys
import threading
import time

import realhost

# A 32-bit prefix and no questions for Wine's Mono and Gecko add-ons.
WINE_ENV = {"WINEARCH": "win32", "WINEDLLOVERRIDES": "mscoree,mshtml="}
# Debian's 32-bit Wine (wine32:i386); `wine` alone runs only 64-bit programs.
WINE32_LOADER = "/usr/lib/wine/wine"
PREFIX_READY = ".kaz-prefix-ready"


def wine_missing():
    if shutil.which("wine") is None or shutil.which("wineboot") is None:
        return "no wine on this machine"
    if not os.access(WINE32_LOADER, os.X_OK):
        return "no 32-bit wine (wine32:i386)"
    return None


def prefix_path(opts):
    return os.path.join(opts.work, "prefix")


def wine_env(prefix, debug="-all"):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG=debug, **WINE_ENV)


def ensure_prefix(opts):
    """The build folder's prefix, made once; runs side by side wait for it."""
    prefix = prefix_path(opts)
    os.makedirs(opts.work, exist_ok=True)
    with open(os.path.join(opts.work, "prefix.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(prefix, PREFIX_READY)):
            return prefix
        shutil.rmtree(prefix, ignore_errors=True)
        started = time.monotonic()
        env = wine_env(prefix)
        made = subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=180)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
        if made.returncode != 0:
            print("realhost wine: wineboot failed (exit %d): %s" %
                  (made.returncode, made.stderr.decode(errors="replace")[-500:]))
            return None
        open(os.path.join(prefix, PREFIX_READY), "w").close()
        print("realhost wine: made the Wine prefix in %.1f s" % (time.monotonic() - started))
    return prefix


def cmd_cleanup(opts):
    prefix = prefix_path(opts)
    if not os.path.isdir(prefix):
        print("realhost wine: no prefix to remove")
        return 0
    if shutil.which("wineserver"):
        subprocess.run(["wineserver", "-k"], env=wine_env(prefix), timeout=30)
    shutil.rmtree(prefix, ignore_errors=True)
    print("realhost wine: prefix removed")
    return 0


class WineLayout(realhost.Layout):
    """The Windows server in its folder; the client is the Linux kit's, with
    the frame cap every client gets (uncapped, it floods this server until
    its frames almost stop: win32/README.md)."""

    def __init__(self, kit, prefix):
        super().__init__(kit, "xash")
        self.prefix = prefix
        self.password = "".join(random.choice(string.ascii_lowercase) for _ in range(12))

    def missing(self):
        need = ["win32/server/xash.exe", "win32/valve/dlls/hl.dll",
                "win32/valve/addons/metamod/dlls/metamod.dll", "win32/rcon.py", "client/xash3d"]
        return [p for p in need if not os.path.exists(os.path.join(self.kit, p))]

    def lay_server(self, srv):
        realhost.copy_tree(os.path.join(self.kit, "win32/server"), srv)
        realhost.copy_tree(os.path.join(self.kit, "win32/valve"), os.path.join(srv, "valve"))
        realhost.make_writable(srv)

    def server_command(self, srv, port, maxplayers, extra):
        # The console goes to engine.log (-log): the engine's own console
        # window takes it, not the redirected stdout.
        cmd = ["wine", "xash.exe", "-log", "engine.log", "-dev", "2", "-ip", "127.0.0.1",
               "-port", str(port), "-game", "valve", "+maxplayers", str(maxplayers),
               "+deathmatch", "1", "+sv_lan", "1", "+rcon_password", self.password] + \
            list(extra) + ["+map", "box1"]
        return cmd, wine_env(self.prefix, "fixme-all")

    def rcon(self, port, command, wait=1.5):
        try:
            out = subprocess.run([sys.executable, os.path.join(self.kit, "win32/rcon.py"),
                                  str(port), self.password, command, str(wait)],
                                 capture_output=True, text=True, timeout=wait + 10)
            return out.stdout if out.returncode == 0 else None
        except subprocess.TimeoutExpired:
            return None


class WineRun(realhost.Run):
    def __init__(self, opts, prefix, *args, **kwargs):
        super().__init__(opts, "xash", *args, **kwargs)
        self.layout = WineLayout(opts.kit, prefix)
        self.wine_log = os.path.join(self.dir, "wine.log")
        self.server_log = self.wine_log  # the server's stdout: Wine's own messages
        self.engine_log = os.path.join(self.srv, "engine.log")

    def lay(self):
        super().lay()
        names = [os.path.basename(p) for p in self.plugins]
        with open(os.path.join(self.srv, "valve/addons/metamod/plugins.ini"), "w") as f:
            f.write("".join("win32 addons/kaz/dlls/%s\n" % n for n in names))

    def play(self, timeout):
        self.rcon_reply = None
        self.ended = threading.Event()
        asker = threading.Thread(target=self.ask_by_rcon, args=(timeout,), daemon=True)
        asker.start()
        try:
            super().play(timeout)
        finally:
            self.ended.set()
        asker.join(timeout=5)
        self.server_log = self.engine_log  # what the checks read as the console
        return self

    def ask_by_rcon(self, timeout):
        # The operator's console on this server: once the first level runs.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not self.ended.is_set():
            if self.port and " steady " in self.events_text():
                self.rcon_reply = self.layout.rcon(self.port, "meta list")
                return
            time.sleep(0.2)

    def stop(self):
        # The console reads nothing under Wine: quit by rcon.
        alive = [p for p in self.procs[:1] if p.poll() is None]
        if alive and self.port:
            self.layout.rcon(self.port, "quit", 0.5)
            try:
                alive[0].wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        super().stop()


def cmd_test(opts):
    layout = WineLayout(opts.kit, None)
    why = wine_missing()
    if why is None and layout.missing():
        why = "the kit at %s lacks %s" % (opts.kit, ", ".join(layout.missing()))
    if why:
        if os.environ.get("KAZ_REALHOST_REQUIRED") == "1":
            print("realhost wine: %s" % why)
            return 1
        print("realhost wine: skipped: %s (tools/install-deps.sh installs Wine)" % why)
        return realhost.SKIP
    prefix = ensure_prefix(opts)
    if prefix is None:
        return 1
    scene = os.path.join(opts.scenes, "story.scene")
    plugins = [opts.driver, opts.plugin, opts.recorder]
    client = ("viewer", [("_tgw_yq", "s3cret")])
    run = realhost.play_with_clients(
        "realhost wine", lambda: WineRun(opts, prefix, scene, plugins, "wine", client=client,
                                         keep=opts.keep), 180)
    if run is None:
        return 1
    failed = realhost.checks.story(run, "wine") + windows_checks(run)
    if failed and not opts.keep:
        print("realhost: logs kept in %s" % run.dir)
    elif not failed:
        run.cleanup()
    return 1 if failed else 0


# What Wine prints at every start of this server, harmless here (win32/README.md).
WINE_NOISE = re.compile(r"err:winediag:nodrv_CreateWindow|err:systray:|"
                        r"getaddrinfo Failed to resolve your host name IP")


def windows_checks(run):
    checks = realhost.checks
    r = checks.Report("realhost wine: the Windows side")
    reply = run.rcon_reply or ""
    rows = [checks.META_ROW.match(line) for line in reply.splitlines()]
    rows = [m.group(2, 3, 4, 5, 6) for m in rows if m]
    r.check("rcon: meta list answers with kaz_mm.dll running",
            any(checks.kaz_running(row) and row[3] == "kaz_mm.dll" for row in rows), repr(reply))
    try:
        with open(run.wine_log, errors="replace") as f:
            wine = [ln.strip() for ln in f]
    except FileNotFoundError:
        wine = []
    faults = [ln for ln in wine if re.search(r"err:|Unhandled|page fault|exception", ln) and
              not WINE_NOISE.search(ln)]
    r.check("Wine reported no fault and no error beyond its start messages", not faults,
            "; ".join(faults[:5]))
    return r.close()
