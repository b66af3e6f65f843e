#!/usr/bin/env python3
"""Runs the built plugin in the real servers of the kit and checks what they logged.

    realhost.py [paths] test SERVER          the scene of SERVER (SERVERS below) and its checks
    realhost.py [paths] test wine            the story in the Windows server under Wine (wine.py)
    realhost.py [paths] wine-cleanup         stops and removes the Wine prefix of --work
    realhost.py [paths] soak SERVER LEVELS   level changes with bots, unload/load every 20 levels
    realhost.py [paths] bench [SERVERS [FRAMES [ROUNDS[,ROUNDS...] [MAPS [WATCHERS]]]]]
                                             kaz_mm against a do-nothing plugin and AMX Mod X on
                                             full servers (WATCHERS: none,one,half),
                                             side by side in paired rounds, with profiles
    realhost.py [paths] compare              a scenario in the simulated server and the real one
    realhost.py [paths] rooms SERVER         a watch across the rooms of rooms.bsp (rooms.py)
    realhost.py [paths] rooms anchors SERVER which edicts the anchors get on rooms, crowd, big
    realhost.py [paths] rooms probe SERVER [MAPS [MAP FILES] [edicts=N]]
                                             how the engine builds each client's packet
                                             (SERVER also wine), printed per level and client
    realhost.py [paths] cs-soak SECONDS [SEED]  a random soak on Counter-Strike (cs_soak.py)
    realhost.py [paths] cs-soak-judge RUN_DIR   its judgement again, over a kept run's log
    realhost.py [paths] hltv [SERVER]        Counter-Strike beside an HLTV proxy (hltv.py)
    realhost.py [paths] bots [SERVER]        the game's own bots watched (bots.py)

Every run lays the kit out in a fresh folder, on a free UDP port of 127.0.0.1,
and stops everything it started. Without a kit the tests say so and are
skipped (exit 77), unless KAZ_REALHOST_REQUIRED=1.
"""

import argparse
import ctypes
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
import checks  # noqa: E402

SKIP = 77


# Laying out and running a server ---------------------------------------------------------

# Each server of the tests: its engine, its game folder and its Metamod. A new
# combination is one line here (and its test in CMakeLists.txt).
SERVERS = {
    "xash": ("xash", "valve", "metamod-p"),
    "rehlds": ("rehlds", "valve", "metamod-p"),
    "xash64": ("xash64", "valve", "metamod-p"),
    "cstrike": ("rehlds", "cstrike", "metamod-p"),
    "cstrike-mmr": ("rehlds", "cstrike", "metamod-r"),
    "rehlds-mmr": ("rehlds", "valve", "metamod-r"),
    "xash-cstrike": ("xash", "cstrike", "metamod-p"),
}

# The Counter-Strike servers run AMX Mod X as most do, listed before kaz_mm
# under one Metamod and after it under the other.
AMXX_ORDER = {"cstrike": "before", "cstrike-mmr": "after"}


def amxx_sources():
    """Our own AMX Mod X plugins (Pawn), compiled at each run."""
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "amxx")
    return sorted(os.path.join(here, n) for n in os.listdir(here) if n.endswith(".sma"))


# Where the kit keeps each Metamod for the i386 servers.
METAMODS = {"metamod-p": "valve/addons/metamod/dlls/metamod.so",
            "metamod-r": "metamod-r/metamod.so"}


class Layout:
    """Where a server of the kit lives and how it starts."""

    def __init__(self, kit, server):
        self.kit = kit
        self.server = server
        self.engine, self.game, self.metamod = SERVERS[server]
        self.amd64 = self.engine == "xash64"
        self.rehlds = self.engine == "rehlds"

    def missing(self):
        need = {"xash": ["server/xash", "client/xash3d"],
                "rehlds": ["rehlds/hlds_linux", "rehlds/engine_i486.so", "client/xash3d"],
                "xash64": ["amd64/server/xash", "amd64/client/xash3d"]}[self.engine]
        if not self.amd64:
            need.append(METAMODS[self.metamod])
        if self.game != "valve":
            need += ["%s/liblist.gam" % self.game, "valve/cl_dlls/client.so"]
        if self.server in AMXX_ORDER:
            need += ["amxmodx/dlls/amxmodx_mm_i386.so", "amxmodx/scripting/amxxpc"]
        return [p for p in need if not os.path.exists(os.path.join(self.kit, p))]

    def lay_server(self, srv):
        k = self.kit
        if self.amd64:
            copy_tree(os.path.join(k, "amd64/server"), srv)
            copy_tree(os.path.join(k, "amd64/valve"), os.path.join(srv, "valve"))
        elif self.rehlds:
            os.makedirs(srv)
            for f in ("engine_i486.so", "hlds_linux", "filesystem_stdio.so", "libsteam_api.so"):
                shutil.copy2(os.path.join(k, "rehlds", f), srv)
            if self.game == "valve":
                copy_tree(os.path.join(k, "valve"), os.path.join(srv, "valve"))
                copy_tree(os.path.join(k, "rehlds/valve"), os.path.join(srv, "valve"))
        else:
            copy_tree(os.path.join(k, "server"), srv)
            copy_tree(os.path.join(k, "valve"), os.path.join(srv, "valve"))
        if self.game != "valve":
            copy_tree(os.path.join(k, self.game), os.path.join(srv, self.game))
            self.drop_rehlds_wads(os.path.join(srv, self.game))
        make_writable(srv)
        if not self.amd64:
            mm = os.path.join(srv, self.game, "addons/metamod/dlls")
            os.makedirs(mm, exist_ok=True)
            shutil.copy2(os.path.join(k, METAMODS[self.metamod]), os.path.join(mm, "metamod.so"))

    def server_command(self, srv, port, maxplayers, extra, first_map="box1"):
        common = ["-ip", "127.0.0.1", "-port", str(port), "+maxplayers", str(maxplayers),
                  "+sv_lan", "1"] + extra + ["+map", first_map]
        if self.game == "valve":
            common[4:4] = ["+deathmatch", "1"]
        if self.rehlds:
            env = dict(os.environ, LD_LIBRARY_PATH=".")
            return ["./hlds_linux", "-game", self.game] + common, env
        env = dict(os.environ, XASH3D_BASEDIR=srv)
        return ["./xash", "-dev", "2", "-game", self.game] + common, env

    def lay_client(self, cli):
        k = self.kit
        base = os.path.join(k, "amd64") if self.amd64 else k
        copy_tree(os.path.join(base, "client"), cli)
        copy_tree(os.path.join(base, "valve"), os.path.join(cli, "valve"))
        if self.rehlds:
            copy_tree(os.path.join(k, "rehlds/valve"), os.path.join(cli, "valve"))
        if self.game != "valve":
            self.lay_client_game(cli)
        make_writable(cli)
        shutil.rmtree(os.path.join(cli, "valve/addons"), ignore_errors=True)
        point_at_game_library(os.path.join(cli, "valve"), "dlls/hl.so")

    def drop_rehlds_wads(self, game):
        # The game folder's WADs are ReHLDS's stand-ins without lumps, on which
        # Xash3D refuses to start.
        if self.rehlds:
            return
        for wad in ("gfx.wad", "decals.wad"):
            if os.path.exists(os.path.join(game, wad)):
                os.chmod(game, os.stat(game).st_mode | 0o200)
                os.unlink(os.path.join(game, wad))

    def lay_client_game(self, cli):
        # The game's own folder without Metamod, loading its library itself; the
        # kit has no client library of this game, the Half-Life one stands in.
        game = os.path.join(cli, self.game)
        copy_tree(os.path.join(self.kit, self.game), game)
        make_writable(game)
        shutil.rmtree(os.path.join(game, "addons"), ignore_errors=True)
        if not self.rehlds:
            for wad in ("gfx.wad", "decals.wad"):
                os.unlink(os.path.join(game, wad))
        with open(os.path.join(self.kit, self.game, "addons/metamod/config.ini")) as f:
            library = re.search(r"^gamedll\s+(\S+)", f.read(), flags=re.M).group(1)
        point_at_game_library(game, library)
        self.drop_rehlds_wads(game)
        os.makedirs(os.path.join(game, "cl_dlls"), exist_ok=True)
        shutil.copy2(os.path.join(self.kit, "valve/cl_dlls/client.so"),
                     os.path.join(game, "cl_dlls/client.so"))

    def client_command(self, cli, port, name, setinfo, number=0):
        """The one command line of every real client the runner starts."""
        # Clients side by side each from an address of their own on the loopback
        # network: from one address the server takes them for one client.
        cmd = ["./xash3d", "-dev", "2", "-game", self.game, "-ref", "null", "-nosound", "-width",
               "640", "-height", "480", "-ip", "127.0.0.%d" % (number + 1), "+name", name,
               "+cl_updaterate", "30"] + CLIENT_FRAME_CAP
        for key, value in setinfo:
            cmd += ["+setinfo", key, value]
        if self.rehlds:
            # No engine prefix on the name, no wait for downloads nobody
            # serves, and the HLDS protocol.
            cmd += ["+cl_advertise_engine_in_name", "0", "+cl_allowdownload", "0",
                    "+connect", "127.0.0.1:%d" % port, "gs"]
        else:
            cmd += ["+connect", "127.0.0.1:%d" % port]
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   XASH3D_BASEDIR=cli)
        return cmd, env


# gl_vsync is 1 by default, and then the client ignores fps_max: with the null
# renderer it runs frames without pause and, until it is in the game, sends a
# packet every frame (tens of thousands a second). ReHLDS bans such a client
# for flooding; on some machines Xash3D lets it enter but never runs a think
# for it. Capped, it sends 30 packets a second and enters within a second.
CLIENT_FRAME_CAP = ["+gl_vsync", "0", "+fps_max", "60"]


AMXX_LIBRARY = "addons/amxmodx/dlls/amxmodx_mm_i386.so"


def metamod_lines(plugins, amxx_order=None):
    """Metamod's plugins.ini: our plugins in their order (the driver first, the
    recorder last) and AMX Mod X right before or right after kaz_mm."""
    lines = ["linux addons/kaz/dlls/%s" % os.path.basename(p) for p in plugins]
    if amxx_order is not None:
        lines.insert({"before": 1, "after": 2}[amxx_order], "linux " + AMXX_LIBRARY)
    return lines


def compile_amxx(kit, source, folder, log=None):
    """An AMX Mod X plugin of ours, compiled by the kit's compiler into folder;
    the compiler's output goes to `log` (a file) or into the error."""
    scripting = os.path.join(kit, "amxmodx/scripting")
    out = os.path.join(folder, os.path.splitext(os.path.basename(source))[0] + ".amxx")
    done = subprocess.run([os.path.join(scripting, "amxxpc"), source, "-o" + out,
                           "-i" + os.path.join(scripting, "include")], cwd=folder,
                          stdout=log if log else subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True,
                          # It loads its compiler library from beside it.
                          env=dict(os.environ, LD_LIBRARY_PATH=scripting))
    if done.returncode != 0 or not os.path.exists(out):
        raise RuntimeError("amxxpc failed on %s%s" % (
            source, " (see %s)" % log.name if log else ":\n" + (done.stdout or "")))
    return out


def lay_amxx(kit, game, sources, log_dir):
    """AMX Mod X from the kit in the game folder, with its default configs and
    plugins, and our own Pawn plugins compiled by the kit's compiler into its
    plugins folder and listed after the default ones."""
    amxx = os.path.join(game, "addons/amxmodx")
    shutil.copytree(os.path.join(kit, "amxmodx"), amxx, symlinks=True, dirs_exist_ok=True,
                    ignore=lambda d, names: ["scripting"] if d == os.path.join(kit, "amxmodx")
                    else [])
    make_writable(amxx)
    with open(os.path.join(log_dir, "amxxpc.log"), "w") as log:
        names = [os.path.basename(compile_amxx(kit, source, os.path.join(amxx, "plugins"), log))
                 for source in sources]
    with open(os.path.join(amxx, "configs/plugins.ini"), "a") as f:
        f.write("\n; the real-server tests' own\n" + "".join(n + "\n" for n in names))


def without_section(text, name):
    """A scene without its lines from `# [NAME]` to `# [/NAME]`, and the
    times of its level after them moved back by the time the section took
    (from its first action to the next one after it)."""
    lines = text.splitlines()
    begin = next((i for i, line in enumerate(lines) if line.startswith("# [%s]" % name)), None)
    end = next((i for i, line in enumerate(lines) if line.startswith("# [/%s]" % name)), None)
    if begin is None or end is None:
        return text

    def at(line):
        words = line.split()
        return float(words[1]) if len(words) > 2 and words[0] == "at" else None

    first = next((at(line) for line in lines[begin:end] if at(line) is not None), None)
    rest = lines[end + 1:]
    after = next((at(line) for line in rest if at(line) is not None), None)
    shift = after - first if first is not None and after is not None else 0.0
    moved, level_over = [], False
    for line in rest:
        level_over = level_over or line.startswith("level ")
        t = at(line)
        if t is not None and not level_over:
            line = "at %.1f %s" % (t - shift, line.split(None, 2)[2])
        moved.append(line)
    return "\n".join(lines[:begin] + moved) + "\n"


def point_at_game_library(game, library):
    """A client's game folder runs its command line and loads the game library itself."""
    gam = os.path.join(game, "liblist.gam")
    with open(gam) as f:
        text = f.read()
    text = re.sub(r'^gamedll_linux .*$', 'gamedll_linux "%s"' % library, text, flags=re.M)
    with open(gam, "w") as f:
        f.write(text)
    with open(os.path.join(game, "valve.rc"), "w") as f:
        f.write("stuffcmds\n")


PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def start_process(cmd, **kwargs):
    """Popen in a session of its own (a signal to the runner's group does not
    reach it, so the runner stops it itself), and killed by the kernel when the
    runner dies, whatever ended it: a test's timeout, a kill. Servers and
    clients left behind by a killed runner would load the machine for good."""
    parent = os.getpid()

    def die_with_runner():
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:  # the runner died before the line above
            os._exit(1)

    return subprocess.Popen(cmd, start_new_session=True, preexec_fn=die_with_runner, **kwargs)


def copy_tree(src, dst):
    shutil.copytree(src, dst, symlinks=True, dirs_exist_ok=True)


def make_writable(path):
    for root, dirs, files in os.walk(path):
        for n in dirs + files:
            p = os.path.join(root, n)
            if not os.path.islink(p):
                os.chmod(p, os.stat(p).st_mode | 0o200)
    os.chmod(path, os.stat(path).st_mode | 0o200)


def free_udp_port():
    # The port is free now; two runs that drew the same one would both fail to
    # bind, which the run reports as such.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Run:
    """One server (and maybe one client) in a fresh folder, stopped at the end."""

    def __init__(self, opts, server, scene, plugins, name, client=None, maxplayers=8,
                 extra_args=(), keep=False, clients=None, maps=(), amxx=None,
                 first_map="box1", env=None):
        self.layout = Layout(opts.kit, server)
        # AMX Mod X beside kaz_mm: ("before" or "after" it, our own Pawn sources).
        self.amxx = amxx
        os.makedirs(opts.work, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="%s-%s-" % (name, server), dir=opts.work)
        self.srv = os.path.join(self.dir, "srv")
        self.events = os.path.join(self.dir, "events.log")
        self.server_log = os.path.join(self.dir, "server.log")
        self.client_log = os.path.join(self.dir, "client.log")
        self.scene = scene
        self.plugins = plugins
        self.clients = clients if clients is not None else ([client] if client else [])
        self.maxplayers = maxplayers
        self.extra_args = list(extra_args)
        self.first_map = first_map
        self.env = dict(env or {})
        self.keep = keep
        self.maps = list(maps)  # compiled maps of the run's own, beside the kit's
        self.procs = []
        self.port = None
        self.elapsed = 0.0
        self.exit = None

    def lay(self):
        self.layout.lay_server(self.srv)
        game = os.path.join(self.srv, self.layout.game)
        dlls = os.path.join(game, "addons/kaz/dlls")
        os.makedirs(dlls, exist_ok=True)
        for path in self.plugins:
            shutil.copy2(path, dlls)
        if self.amxx:
            lay_amxx(self.layout.kit, game, self.amxx[1], self.dir)
        lines = metamod_lines(self.plugins, self.amxx[0] if self.amxx else None)
        with open(os.path.join(game, "addons/metamod/plugins.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        for path in self.maps:
            shutil.copy2(path, os.path.join(game, "maps"))
        for i, _ in enumerate(self.clients):
            cli = os.path.join(self.dir, "cli%d" % i)
            self.layout.lay_client(cli)
            # A client enters a level only with its map (downloads are off).
            for path in self.maps:
                shutil.copy2(path, os.path.join(cli, self.layout.game, "maps"))

    def start(self, what, cmd, env, cwd, log, stdin):
        out = open(log, "wb")
        p = start_process(cmd, cwd=cwd, env=env, stdin=stdin, stdout=out,
                          stderr=subprocess.STDOUT)
        out.close()
        self.procs.append(p)
        return p

    def lay_scene(self):
        # The plugin's file name differs by target.
        with open(self.scene) as f:
            text = f.read()
        if not self.amxx:
            text = without_section(text, "amxx")
        if len(self.plugins) > 1:
            text = text.replace("@PLUGIN@", os.path.basename(self.plugins[1]))
        path = os.path.join(self.dir, "scene")
        with open(path, "w") as f:
            f.write(text)
        return path

    def client_logs(self):
        return [self.client_log if i == 0 else os.path.join(self.dir, "client%d.log" % i)
                for i in range(len(self.clients))]

    def events_text(self):
        try:
            with open(self.events, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start_server(self):
        """The server on a free port. Another run on this machine may bind the
        drawn port first: the engine then says so and stops (ReHLDS) or runs
        without it (Xash3D), before its first level. That start is the
        machine's, not the plugin's: it is made again on another port."""
        scene = self.lay_scene()
        for attempt in range(3):
            self.port = free_udp_port()
            args = (self.srv, self.port, self.maxplayers, self.extra_args)
            # (The Windows layout starts on box1 only.)
            cmd, env = (self.layout.server_command(*args) if self.first_map == "box1" else
                        self.layout.server_command(*args, first_map=self.first_map))
            env["KAZ_RH_SCENE"] = scene
            env["KAZ_RH_LOG"] = self.events
            env.update(self.env)
            server = self.start("server", cmd, env, self.srv, self.server_log, subprocess.PIPE)
            since = time.monotonic()
            while time.monotonic() - since < 20 and server.poll() is None:
                if " activate " in self.events_text() or checks.port_taken(self.server_log):
                    break
                time.sleep(0.1)
            if attempt == 2 or not checks.port_taken(self.server_log):
                return server
            print("realhost: port %d was taken by another server: starting again on another"
                  % self.port)
            self.stop()
            for path in (self.events, self.server_log):
                if os.path.exists(path):
                    os.unlink(path)
        return server

    def play(self, timeout):
        self.lay()
        start = time.monotonic()
        server = self.start_server()
        try:
            if self.clients:
                # The clients connect once the first level runs.
                while time.monotonic() - start < 20 and server.poll() is None:
                    if " steady " in self.events_text():
                        break
                    time.sleep(0.1)
            for i, (name, setinfo) in enumerate(self.clients):
                cli = os.path.join(self.dir, "cli%d" % i)
                ccmd, cenv = self.layout.client_command(cli, self.port, name, setinfo, i)
                self.start("client", ccmd, cenv, cli, self.client_logs()[i], subprocess.DEVNULL)
            try:
                server.wait(timeout=max(1, timeout - (time.monotonic() - start)))
            except subprocess.TimeoutExpired:
                pass
            self.elapsed = time.monotonic() - start
            self.exit = server.poll()
        finally:
            self.stop()
        return self

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                if p.stdin:
                    try:
                        p.stdin.write(b"quit\n")
                        p.stdin.flush()
                    except OSError:
                        pass
        deadline = time.monotonic() + 5
        for p in self.procs:
            if p.poll() is None:
                try:
                    p.wait(timeout=max(0.1, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    pass
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
            if p.stdin:
                p.stdin.close()
        self.procs = []

    def cleanup(self):
        if not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)


# Commands -----------------------------------------------------------------------------------

def kit_or_skip(opts, server):
    layout = Layout(opts.kit, server)
    if os.path.isdir(opts.kit) and not layout.missing():
        return True
    what = "no real-server kit at %s" % opts.kit
    if layout.missing() and os.path.isdir(opts.kit):
        what += " (missing %s)" % ", ".join(layout.missing())
    if os.environ.get("KAZ_REALHOST_REQUIRED") == "1":
        print("realhost: %s" % what)
        sys.exit(1)
    print("realhost: skipped: %s; set KAZ_REALHOST to a kit (docs/realhost.md)" % what)
    sys.exit(SKIP)


def play_with_clients(label, make_run, timeout):
    """Plays a run with real clients; a run whose client did not do its part
    (crashed, never entered, never moved) is the client's failure, not the
    plugin's: it is played once more, and a second such run fails with that
    one line. Returns the run to judge, or None."""
    for attempt in (1, 2):
        run = make_run().play(timeout)
        print("%s: ran %.1f s wall, server exit %s, logs in %s" %
              (label, run.elapsed, run.exit, run.dir))
        fault = checks.client_fault(run)
        if fault is None:
            return run
        if attempt == 1:
            print("%s: %s; not the plugin's failure: playing the run once more" % (label, fault))
            run.cleanup()
        else:
            print("%s: FAIL: %s, in the second run too (logs in %s)" % (label, fault, run.dir))
    return None


def cmd_test(opts):
    server = opts.args[0]
    if server == "wine":
        import wine
        return wine.cmd_test(opts)
    kit_or_skip(opts, server)
    game = Layout(opts.kit, server).game
    scene = os.path.join(opts.scenes, "story.scene" if game == "valve" else game + ".scene")
    plugins = [opts.driver, opts.plugin, opts.recorder]
    client = ("viewer", [("_tgw_yq", "s3cret")])
    amxx = (AMXX_ORDER[server], amxx_sources()) if server in AMXX_ORDER else None
    run = play_with_clients("realhost %s" % server,
                            lambda: Run(opts, server, scene, plugins, "test", client=client,
                                        keep=opts.keep, amxx=amxx), 150)
    if run is None:
        return 1
    failed = (checks.story if game == "valve" else checks.GAME_STORIES[game])(run, server)
    if failed and not opts.keep:
        print("realhost: logs kept in %s" % run.dir)
    elif not failed:
        run.cleanup()
    return 1 if failed else 0


def soak_scene(path, levels, cycle):
    """Bots join, watch, jump and leave on every level; kaz_mm is unloaded and
    loaded again between levels every `cycle` levels."""
    maps = ["box1", "box2", "box3"]
    out = ["# generated: %d levels, unload and load every %d" % (levels, cycle)]
    for n in range(1, levels + 1):
        out.append("level %s" % maps[(n - 1) % 3])
        out += ["at 0.1 bot %s" % b for b in ("ann", "ben", "cid", "dot")]
        out += ["at 0.1 human ann", "at 0.1 move ben 250 0 0 90", "at 0.1 hold cid",
                "at 0.4 cmd ann kaz ben", "at 0.6 jump ann", "at 0.9 cmd dot kaz ann",
                "at 1.2 kick cid", "at 1.5 cmd ann kaz_back", "at 1.6 count"]
        if n == levels:
            out.append("at 1.7 server quit")
            break
        if n % cycle == 0:
            out += ["at 1.7 server meta force_unload @PLUGIN@",
                    "at 1.8 server meta load addons/kaz/dlls/@PLUGIN@"]
        out.append("at 2.0 server changelevel %s" % maps[n % 3])
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def chain_levels(lines, next_map, levels):
    """A scene's lines whose last level ends in a change to `next_map` instead
    of the server's end, followed by the lines of more levels."""
    last = max(i for i, line in enumerate(lines) if line.endswith(" server quit"))
    changed = lines[last].replace("server quit", "server changelevel " + next_map)
    return lines[:last] + [changed] + lines[last + 1:] + levels


# The soaks' player slots, for which the maps near the edict limit are made.
SOAK_SLOTS = 8


def cmd_soak(opts):
    server = opts.args[0]
    levels = int(opts.args[1]) if len(opts.args) > 1 else 200
    cycle = int(opts.args[2]) if len(opts.args) > 2 else 20
    kit_or_skip(opts, server)
    os.makedirs(opts.work, exist_ok=True)
    scene = tempfile.mktemp(prefix="soak-", suffix=".scene", dir=opts.work)
    soak_scene(scene, levels, cycle)
    # Then, with Half-Life, the levels near the edict limit (edicts.py), on
    # maps of our own.
    import edicts
    layout = Layout(opts.kit, server)
    near_limit = edicts.LEVELS if layout.game == "valve" else []
    maps = []
    if near_limit:
        maps = edicts.compiled_maps(opts.kit, opts.work, layout.engine, SOAK_SLOTS)
        edicts.extend_scene(scene)
    plugins = [opts.driver, opts.plugin, opts.recorder]
    played = levels + len(near_limit)
    # A bound far above the run's own length: about 3 s a level.
    run = Run(opts, server, scene, plugins, "soak", maxplayers=SOAK_SLOTS, keep=opts.keep,
              maps=maps).play(60 + played * 8)
    os.unlink(scene)
    print("realhost soak %s: %d levels (the last %d near the edict limit) in %.1f s wall "
          "(%.2f s a level), server exit %s, logs in %s"
          % (server, played, len(near_limit), run.elapsed, run.elapsed / played, run.exit,
             run.dir))
    failed = checks.soak(run, server, levels, cycle)
    if near_limit:
        failed += edicts.check(run, server, levels, SOAK_SLOTS)
    if not failed:
        run.cleanup()
    return 1 if failed else 0


# Who watches in the load benchmark: nobody, one real client watching one
# moving player, or half the real clients and half the bots.
WATCHINGS = ("none", "one", "half")
BENCH_BOTS = 8
# Each load's clients take loopback addresses of their own, this many apart
# (four loads of 24 clients stay within 127.0.0.1 to 127.0.0.254).
BENCH_ADDRESSES = 60


def bench_scene(path, frames, clients, bots, level, watching="half", game="valve"):
    """Half the bots run in circles with jump held, the others stand; the
    watchers (WATCHINGS) each watch a player nobody else watches, none a
    watcher. Every side plays the same game: nobody takes damage (players
    spawning into each other would kill at random), and once all are in each
    player is put on a spawn point of his own, by name. On Counter-Strike the
    players join the teams by turns and a class, as players do, before anyone
    watches. Returns the real clients and the bots that watch."""
    names = ["bot%02d" % i for i in range(bots)]
    viewers = ["viewer%d" % (i + 1) for i in range(clients)]
    cstrike = game == "cstrike"
    # Counter-Strike's terrorists (1) start at info_player_deathmatch, its
    # counter-terrorists (2) at info_player_start: 16 each on the kit's maps.
    team = {n: 1 + i % 2 for i, n in enumerate(viewers + names)}
    out = ["level %s" % level, "at 0.0 unhurt"]
    if cstrike:
        # The teams by turns whatever the order the commands arrive in, and
        # the game's round under way from its first restart.
        out += ["at 0.1 server %s" % c for c in ("mp_limitteams 0", "mp_autoteambalance 0",
                                                  "mp_freezetime 0")]
    out += ["at 0.2 bot %s" % n for n in names]
    if cstrike:
        out += ["at 0.3 cmd %s jointeam %d" % (n, team[n]) for n in names]
        out += ["at 0.4 cmd %s joinclass 1" % n for n in names]
    standing = names[::2]
    for i, n in enumerate(names):
        if n in standing:
            out.append("at 1.0 move %s 0 0 %d 0" % (n, i * 10))
        else:
            out.append("at 1.0 move %s 250 %d %d 60" % (n, 40 if i % 3 else -40, i * 10))
            out.append("at 1.0 hold %s" % n)
    # Every client in the game before anything else: the scene waits for each.
    out += ["at 5.0 await %s 30" % n for n in viewers]
    if cstrike:
        out += ["at 5.5 stuff %s jointeam %d" % (n, team[n]) for n in viewers]
        out += ["at 5.8 stuff %s joinclass 1" % n for n in viewers]
    if watching == "half":
        watching_viewers, watching_bots = viewers[:clients // 2], standing
        targets = [n for n in viewers + names if n not in watching_viewers + watching_bots]
    elif watching == "one":
        watching_viewers, watching_bots = viewers[:1], []
        targets = [n for n in names if n not in standing]
    else:
        watching_viewers, watching_bots, targets = [], [], []
    for i, n in enumerate(watching_viewers):
        out.append("at 8.0 stuff %s kaz %s" % (n, targets[i % len(targets)]))
    for i, n in enumerate(watching_bots):
        out.append("at 8.0 cmd %s kaz %s" % (n, targets[(i + len(watching_viewers)) % len(targets)]))
    ranks = {}
    for n in viewers + names:
        key = team[n] if cstrike else 0
        ranks[key] = ranks.get(key, -1) + 1
        spot = {0: "", 1: " info_player_deathmatch", 2: " info_player_start"}[key]
        out.append("at 9.5 place %s %d%s" % (n, ranks[key], spot))
    out.append("at 10.0 bench %d" % frames)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return len(watching_viewers), len(watching_bots)


def bench_core_sets(count=2):
    """Disjoint sets of cores, one per load: KAZ_BENCH_CORES="3-6:7-10:11-14"
    (the first `count` of them), else the last twelve cores this process may
    use, else all of them, in `count` parts."""
    def parse(text):
        cores = []
        for part in text.split(","):
            lo, _, hi = part.partition("-")
            cores += list(range(int(lo), int(hi or lo) + 1))
        return cores
    chosen = os.environ.get("KAZ_BENCH_CORES")
    if chosen:
        sets = [parse(t) for t in chosen.split(":")]
        if len(sets) < count:
            raise SystemExit("bench: KAZ_BENCH_CORES names %d sets of cores, %d loads need "
                             "their own" % (len(sets), count))
        return sets[:count]
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) >= 12:
        cores = cores[-12:]
    size = max(1, len(cores) // count)
    return [cores[i * size:(i + 1) * size] or cores[:size] for i in range(count)]


def cores_text(cores):
    return ",".join(str(c) for c in cores)


def machine_line():
    model, family, number = "unknown CPU", "?", "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            key, value = key.strip(), value.strip()
            if key == "model name" and model == "unknown CPU":
                model = value
            elif key == "cpu family" and family == "?":
                family = value
            elif key == "model" and number == "?":
                number = value
    return "%d cores, %s (family %s, model %s)" % (os.cpu_count(), model, family, number)


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


# Beyond 30 degrees of freedom the last value, a little wider than the true one.
T95 = [12.71, 4.30, 3.18, 2.78, 2.57, 2.45, 2.36, 2.31, 2.26, 2.23, 2.20, 2.18, 2.16, 2.14,
       2.13, 2.12, 2.11, 2.10, 2.09, 2.09, 2.08, 2.07, 2.07, 2.06, 2.06, 2.06, 2.05, 2.05,
       2.05, 2.04]


def mean_interval(values):
    """The mean and the half width of its 95% interval (Student's t)."""
    import statistics
    m = statistics.mean(values)
    if len(values) < 2:
        return m, float("nan")
    t = T95[min(len(values) - 2, len(T95) - 1)]
    return m, t * statistics.stdev(values) / len(values) ** 0.5


def swap_pairs(ratios, loads=2):
    """Each turn of the cores' rotation, `loads` rounds in which kaz_mm sat on
    every set once, as one value: the geometric mean of their ratios, where a
    set's own speed cancels out. Also a load's CPU time on the first set over
    the second's: the turn's first ratio over that mean."""
    turns = [ratios[i:i + loads] for i in range(0, len(ratios) - loads + 1, loads)]
    means = [math.prod(t) ** (1 / loads) for t in turns]
    return means, [t[0] / m for t, m in zip(turns, means)]


PERF_LINE = re.compile(r"^\s*([\d.]+)%\s+(\d+)\s+(\S+)\s+\[(.)\]\s+(.*?)\s*$")


def perf_samples(data):
    """Samples per (library, symbol) of one `perf record`."""
    out = subprocess.run(["perf", "report", "-i", data, "--stdio", "-n", "--no-children", "-q",
                          "--sort", "dso,sym"], capture_output=True, text=True, timeout=300)
    return parse_perf_report(out.stdout)


def parse_perf_report(text):
    samples = {}
    for line in text.splitlines():
        m = PERF_LINE.match(line)
        if m:
            # A stripped library's addresses count as one.
            sym = m.group(5) if not m.group(5).startswith("0x") else "(no symbols)"
            key = (m.group(3), sym)
            samples[key] = samples.get(key, 0) + int(m.group(2))
    return samples


# The benchmark's sides: kaz_mm, the do-nothing plugin, and on ReHLDS AMX Mod
# X with BENCH_AMXX_SOURCE, its packet hook that does nothing. The kit's AMX
# Mod X runs on ReHLDS with Half-Life's game as with Counter-Strike's; Xash3D
# i386 crashes (signal 11) as the first client connects with it loaded, with
# a plugin that registers nothing as with ours.
BENCH_SIDES = ("kaz_mm", "do-nothing", "control", "AMX Mod X")
# The control: the do-nothing plugin again, beside the first in the same
# rounds, so that each report shows its own noise beside its ratios.
CONTROL_RATIO = ("control / do-nothing", ("control", "do-nothing"))
AMXX_BENCH_SERVERS = ("rehlds", "cstrike")
BENCH_AMXX_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench",
                                 "kaz_rh_pack_post.sma")
AMXX_RATIOS = {"kaz_mm / AMX Mod X": ("kaz_mm", "AMX Mod X"),
               "AMX Mod X / do-nothing": ("AMX Mod X", "do-nothing")}
AMXX_HOOKED = re.compile(r"^kaz_rh_pack_post forward=[1-9]\d*$", re.M)


def lay_amxx_alone(kit, game, plugin):
    """AMX Mod X from the kit in a laid-out game folder, after the plugins
    Metamod loads there, with no AMX Mod X plugin but `plugin`: its modules
    load as that plugin asks for them."""
    amxx = os.path.join(game, "addons/amxmodx")
    top = os.path.join(kit, "amxmodx")
    shutil.copytree(top, amxx, symlinks=True,
                    ignore=lambda d, names: ["scripting", "plugins"] if d == top else [])
    make_writable(amxx)
    os.makedirs(os.path.join(amxx, "plugins"))
    shutil.copy2(plugin, os.path.join(amxx, "plugins"))
    with open(os.path.join(amxx, "configs/plugins.ini"), "w") as f:
        f.write(os.path.basename(plugin) + "\n")
    with open(os.path.join(game, "addons/metamod/plugins.ini"), "a") as f:
        f.write("linux addons/amxmodx/dlls/amxmodx_mm_i386.so\n")


class BenchSide:
    """One load of a round: its server, its clients and its profile, on its cores."""

    def __init__(self, opts, server, scene, level, name, plugins, cores, clients, first_address,
                 profile, amxx=None):
        self.name, self.cores, self.level, self.profile = name, cores, level, profile
        self.amxx = amxx  # the compiled AMX Mod X plugin of this side, if any
        self.first_address = first_address
        self.run = Run(opts, server, scene, plugins, "bench", maxplayers=32,
                       extra_args=["+sys_ticrate", "100"], keep=opts.keep,
                       clients=[("viewer%d" % (i + 1), [("_tgw_yq", "s3cret")])
                                for i in range(clients)])
        self.server = None
        self.perf = None
        self.clients_started = False
        self.perf_data = None

    def start(self):
        run = self.run
        run.lay()
        if self.amxx:
            lay_amxx_alone(run.layout.kit, os.path.join(run.srv, run.layout.game), self.amxx)
        run.port = free_udp_port()
        cmd, env = run.layout.server_command(run.srv, run.port, run.maxplayers, run.extra_args)
        cmd[cmd.index("+map") + 1] = self.level
        env["KAZ_RH_SCENE"] = run.lay_scene()
        env["KAZ_RH_LOG"] = run.events
        # The server alone on the set's first core, its clients on the others.
        self.server = run.start("server", ["taskset", "-c", str(self.cores[0])] + cmd, env,
                                run.srv, run.server_log, subprocess.PIPE)
        self.start_time = time.monotonic()

    def amxx_hooked(self):
        with open(self.run.server_log, errors="replace") as f:
            return AMXX_HOOKED.search(f.read()) is not None

    def client_cores(self):
        return cores_text(self.cores[1:] or self.cores)

    def step(self):
        """Starts the clients, then the profile, as the server gets there."""
        run, text = self.run, None
        if not self.clients_started and (" steady " in run.events_text() or
                                         time.monotonic() - self.start_time > 20):
            for i, (name, setinfo) in enumerate(run.clients):
                cli = os.path.join(run.dir, "cli%d" % i)
                ccmd, cenv = run.layout.client_command(cli, run.port, name, setinfo,
                                                       self.first_address + i)
                log = os.path.join(run.dir, "client%d.log" % i)
                run.start("client", ["taskset", "-c", self.client_cores()] + ccmd, cenv, cli,
                          log, subprocess.DEVNULL)
            self.clients_started = True
        if self.profile and self.perf is None and self.server.poll() is None:
            text = run.events_text()
            if " bench-start " in text:
                self.perf_data = os.path.join(run.dir, "perf.data")
                self.perf = start_process(
                    ["taskset", "-c", self.client_cores(), "perf", "record", "-q", "-e",
                     "cpu-clock", "-F", "2000", "-p", str(self.server.pid), "-o", self.perf_data],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.server.poll() is not None

    def finish(self):
        if self.perf is not None:
            try:
                self.perf.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.perf.send_signal(signal.SIGINT)
                self.perf.wait()
        self.run.stop()
        events = checks.parse(self.run.events_text())
        stop = [e for e in events if e.kind == "bench-stop"]
        self.stop = stop[0] if stop else None
        self.watchers = {e["client"] for e in events
                         if e.kind == "setview" and e["class"] == "func_wall"}
        self.samples = perf_samples(self.perf_data) if self.perf_data else {}


def bench_pair(opts, server, scene, level, frames, sides):
    for side in sides:
        side.start()
    deadline = time.monotonic() + 150 + frames / 50
    while time.monotonic() < deadline:
        done = [side.step() for side in sides]
        if all(done):
            break
        time.sleep(0.1)
    for side in sides:
        side.finish()


def clock_wait_share(samples):
    """The share of a server's samples spent reading the clock: Xash3D's frame
    loop waits for the next frame that way, so its CPU time holds its waits."""
    count = sum(samples.values())
    wait = sum(n for (dso, sym), n in samples.items()
               if dso.startswith("[vdso") or (library_of(dso).startswith("libc") and
                                              "clock_gettime" in sym))
    return wait / count if count else 0.0


def add_samples(total, samples, cpu):
    # Samples are a share of the run's own; seconds let runs of different
    # length and both loads be added and set side by side.
    count = sum(samples.values())
    for key, n in samples.items():
        total[key] = total.get(key, 0.0) + cpu * n / count if count else 0.0


def cmd_bench(opts):
    """The loads at once, kaz_mm, the do-nothing plugin and (where it runs) AMX
    Mod X with a packet hook that does nothing, each on its own cores with its
    own clients, in rounds that rotate the cores."""
    servers = (opts.args[0] if opts.args else "rehlds,xash").split(",")
    frames = int(opts.args[1]) if len(opts.args) > 1 else 3000
    # One count for every server, or one per server ("30,8").
    counts = [int(n) for n in (opts.args[2] if len(opts.args) > 2 else "6").split(",")]
    levels = (opts.args[3] if len(opts.args) > 3 else "box1,busy").split(",")
    watchings = (opts.args[4] if len(opts.args) > 4 else "half").split(",")
    if any(w not in WATCHINGS for w in watchings):
        print("bench: the watchers are %s, not %s" % (", ".join(WATCHINGS), opts.args[4]))
        return 1
    # Fewer clients only for a short try of the command: its figures are not
    # the load's.
    clients = int(os.environ.get("KAZ_BENCH_CLIENTS", "24"))
    if not 1 <= clients <= BENCH_ADDRESSES:
        print("bench: KAZ_BENCH_CLIENTS is 1 to %d (each load's clients take addresses of "
              "their own)" % BENCH_ADDRESSES)
        return 1
    players = clients + BENCH_BOTS
    for server in servers:
        kit_or_skip(opts, server)
    if shutil.which("perf") is None or shutil.which("taskset") is None:
        print("bench: needs perf and taskset (tools/install-deps.sh installs them)")
        return 1
    os.makedirs(opts.work, exist_ok=True)
    # One build for the whole run, whatever is rebuilt meanwhile.
    frozen = tempfile.mkdtemp(prefix="bench-libs-", dir=opts.work)
    for key in ("plugin", "driver", "floor"):
        shutil.copy2(getattr(opts, key), frozen)
        setattr(opts, key, os.path.join(frozen, os.path.basename(getattr(opts, key))))
    amxx_plugin = compile_amxx(opts.kit, BENCH_AMXX_SOURCE, frozen)
    loads = []
    load_before = load_average()
    results, used_sets = [], []
    for number, server in enumerate(servers):
        rounds = counts[min(number, len(counts) - 1)]
        names = BENCH_SIDES[:4 if server in AMXX_BENCH_SERVERS else 3]
        sets = bench_core_sets(len(names))
        used_sets += [sets] if sets not in used_sets else []
        plugins = {"kaz_mm": [opts.driver, opts.plugin], "do-nothing": [opts.driver, opts.floor],
                   "control": [opts.driver, opts.floor], "AMX Mod X": [opts.driver]}
        game = Layout(opts.kit, server).game
        for level in levels:
            for watching in watchings:
                scene = os.path.join(opts.work, "bench-%d-%s.scene" % (os.getpid(), level))
                real_watchers, bot_watchers = bench_scene(scene, frames, clients,
                                                          players - clients, level, watching,
                                                          game)
                ratios, wall, prof, busy_ratios, packet_ratios = [], [], {}, [], []
                cpu, waits, packets, deaths = ({n: [] for n in names} for _ in range(4))
                # The control's ratio and, where it runs, AMX Mod X's.
                side_ratios = dict([CONTROL_RATIO] + (list(AMXX_RATIOS.items())
                                                      if "AMX Mod X" in names else []))
                amxx_ratios = {k: [] for k in side_ratios}
                for r in range(rounds):
                    # The cores rotate every round, so no load keeps the better set.
                    cores = [sets[(i + r) % len(sets)] for i in range(len(names))]
                    sides = [BenchSide(opts, server, scene, level, n, plugins[n], cores[i],
                                       clients, BENCH_ADDRESSES * i, True,
                                       amxx_plugin if n == "AMX Mod X" else None)
                             for i, n in enumerate(names)]
                    bench_pair(opts, server, scene, level, frames, sides)
                    for side in sides:
                        if side.stop is None or int(side.stop["players"]) != players:
                            print("bench %s %s %s: the run did not complete with %d players: "
                                  "%s (logs in %s)" % (server, level, side.name, players,
                                                       side.stop, side.run.dir))
                            return 1
                        if side.amxx and not side.amxx_hooked():
                            print("bench %s %s: AMX Mod X did not register the plugin's packet "
                                  "hook (logs in %s)" % (server, level, side.run.dir))
                            return 1
                    kaz, floor = sides[:2]
                    if len(kaz.watchers) != real_watchers + bot_watchers:
                        print("bench: %d watchers, not %d (logs in %s)" %
                              (len(kaz.watchers), real_watchers + bot_watchers, kaz.run.dir))
                        return 1
                    for side in sides:
                        cpu[side.name].append(float(side.stop["cpu"]))
                        add_samples(prof.setdefault(side.name, {}), side.samples,
                                    float(side.stop["cpu"]))
                        waits[side.name].append(clock_wait_share(side.samples))
                        packets[side.name].append(int(side.stop["packets"] or 0))
                        deaths[side.name].append((int(side.stop["deaths"] or 0),
                                                  int(side.stop["level-deaths"] or 0),
                                                  int(side.stop["entities"] or 0)))
                    wall.append(float(kaz.stop["wall"]))
                    ratios.append(cpu["kaz_mm"][-1] / cpu["do-nothing"][-1])
                    for key, (a, b) in side_ratios.items():
                        amxx_ratios[key].append(cpu[a][-1] / cpu[b][-1])
                    busy_ratios.append(cpu["kaz_mm"][-1] * (1 - waits["kaz_mm"][-1]) /
                                       (cpu["do-nothing"][-1] * (1 - waits["do-nothing"][-1])))
                    if packets["kaz_mm"][-1] and packets["do-nothing"][-1]:
                        packet_ratios.append(ratios[-1] * packets["do-nothing"][-1] /
                                             packets["kaz_mm"][-1])
                    loads.append(load_average())
                    print("round %d %s %s %s: %s; kaz_mm / do-nothing %.4f, control / "
                          "do-nothing %.4f; %s s wall, %s samples, %s packets, deaths measured "
                          "(level, entities) %s, load %.1f" %
                          (r + 1, server, level, watching,
                           ", ".join("%s %.3f s on cores %s" % (s.name, cpu[s.name][-1],
                                                               cores_text(s.cores))
                                     for s in sides), ratios[-1],
                           amxx_ratios[CONTROL_RATIO[0]][-1],
                           " and ".join("%.1f" % float(s.stop["wall"]) for s in sides),
                           " and ".join("%d" % sum(s.samples.values()) for s in sides),
                           " and ".join("%d" % packets[s.name][-1] for s in sides),
                           " and ".join("%d (%d, %d)" % deaths[s.name][-1] for s in sides),
                           loads[-1]))
                    sys.stdout.flush()
                    for side in sides:
                        side.run.cleanup()
                os.unlink(scene)
                results.append((server, level, (watching, real_watchers, bot_watchers), ratios,
                                cpu, wall, prof, busy_ratios, waits, packets, packet_ratios,
                                deaths, amxx_ratios))
    shutil.rmtree(frozen, ignore_errors=True)
    bench_report(results, frames, clients, players, used_sets, [load_before] + loads)
    return 0


def library_of(dso):
    return os.path.basename(dso)


def ratio_cells(ratios, loads=2):
    """A ratio's table cells: its mean over the rounds with the 95% interval,
    then the same over turns of the cores (swap_pairs)."""
    m, h = mean_interval(ratios)
    pairs = swap_pairs(ratios, loads)[0]
    pm, ph = mean_interval(pairs) if pairs else (float("nan"), float("nan"))
    return "%.4f | %.4f to %.4f | %.4f | %.4f to %.4f" % (m, m - h, m + h, pm, pm - ph, pm + ph)


BENCH_NAMES = {"xash": "Xash3D i386", "rehlds": "ReHLDS", "xash64": "Xash3D amd64",
               "cstrike": "Counter-Strike on ReHLDS"}


def watchers_text(watching):
    name, real, bots = watching
    return "%s (%d)" % (name, real + bots)


def bench_report(results, frames, clients, players, core_sets, loads):
    """The tables of a run; each result is (server, map, (watching, real
    watchers, bot watchers), then what cmd_bench measured of its rounds)."""
    import statistics
    names = BENCH_NAMES
    rounds = {}
    for server, level, watching, ratios, *rest in results:
        rounds.setdefault(names.get(server, server), len(ratios))
    print()
    print("On %s; the loads on cores %s, rotated every round; the machine's load "
          "average %.0f to %.0f (median %.0f) over the run." %
          (machine_line(), " or ".join(" and ".join(cores_text(c) for c in sets)
                                       for sets in core_sets),
           min(loads), max(loads), statistics.median(loads)))
    seen = {}
    for server, level, (name, real, bots), *rest in results:
        seen.setdefault(name, "%s: %d watching (clients %d, bots %d)" % (name, real + bots,
                                                                         real, bots))
    print("%d players: %d real clients (each its own process and address, +gl_vsync 0 "
          "+fps_max 60) and %d bots, half of them running; nobody takes damage, and before "
          "the measured frames each is put on a spawn point of his own (on Counter-Strike the "
          "teams by turns, each on his team's points); watchers %s, each of a player "
          "nobody else watches; %d frames at 100 a second; rounds per map and watchers: %s." %
          (players, clients, players - clients, "; ".join(seen.values()), frames,
           ", ".join("%s %d" % kv for kv in rounds.items())))
    print("Each round's ratio is the kaz_mm server's CPU time over the do-nothing one's in the "
          "same frames; a swap pair is one turn of the cores, as many rounds as loads, kaz_mm "
          "on each set once, as the geometric mean of their ratios; 'first cores over second' "
          "is a load's CPU time on the first set over its time on the second.")
    print()
    print("| server | map | watchers | kaz_mm CPU | do-nothing CPU | kaz_mm / do-nothing |"
          " 95% interval | over swap pairs | 95% interval | first cores over second |"
          " kaz_mm's own samples | its packet hook | its other code | do-nothing's own |"
          " the plugins' own work alone |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for server, level, watching, ratios, cpu, wall, prof, *rest in results:
        turn = len(cpu)  # a turn of the cores: one round per load
        speeds = swap_pairs(ratios, turn)[1]
        speed = statistics.mean(speeds) if speeds else float("nan")
        kaz = prof.get("kaz_mm", {})
        total = sum(kaz.values()) or 1.0
        own = {sym: s for (dso, sym), s in kaz.items() if library_of(dso).startswith("kaz_mm")}
        floor = prof.get("do-nothing", {})
        floor_own = sum(s for (dso, sym), s in floor.items()
                        if library_of(dso).startswith("floor_mm"))
        floor_share = floor_own / (sum(floor.values()) or 1.0)
        hook = sum(s for sym, s in own.items() if "OnAddToFullPackPost" in sym or
                   "FilterSentEntity" in sym or "LearnArrayAndFilter" in sym)
        own_share = sum(own.values()) / total
        # Were the servers' work the same but for the plugins' own code.
        alone = (1 - floor_share) / (1 - own_share)
        print("| %s | %s | %s | %.2f s | %.2f s | %s | %.4f | %.2f%% | %.2f%% | %.2f%% | "
              "%.2f%% | %.4f |" %
              (names.get(server, server), level, watchers_text(watching),
               statistics.median(cpu["kaz_mm"]), statistics.median(cpu["do-nothing"]),
               ratio_cells(ratios, turn), speed, 100 * own_share, 100 * hook / total,
               100 * (sum(own.values()) - hook) / total, 100 * floor_share, alone))
    controlled = [r for r in results if r[-1].get(CONTROL_RATIO[0])]
    if controlled:
        print()
        print("The control: the do-nothing plugin's server again, in the same rounds on cores of "
              "its own (what the ratios move by when nothing differs), and kaz_mm over it:")
        print()
        print("| server | map | watchers | control CPU | control / do-nothing | 95% interval |"
              " over swap pairs | 95% interval | kaz_mm / control | 95% interval |"
              " over swap pairs | 95% interval |")
        print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for server, level, watching, ratios, cpu, *rest, others in controlled:
            control = others[CONTROL_RATIO[0]]
            print("| %s | %s | %s | %.2f s | %s | %s |" %
                  (names.get(server, server), level, watchers_text(watching),
                   statistics.median(cpu["control"]), ratio_cells(control, len(cpu)),
                   ratio_cells([k / c for k, c in zip(ratios, control)], len(cpu))))
    counted = [r for r in results if r[11]]
    if counted:
        print()
        print("Deaths on each side: over the measured frames, over the whole level (the players "
              "joining, the watches starting), summed over the rounds; the level's entities at "
              "the end of the measured frames (players' corpses and gibs are entities), the "
              "median over the rounds:")
        print()
        sides = [n for n in BENCH_SIDES if any(n in r[11] for r in counted)]
        print("| server | map | watchers | %s |" % " | ".join(
            "%s: deaths measured | over the level | entities" % n for n in sides))
        print("|---|---|---|%s" % ("---:|---:|---:|" * len(sides)))
        for server, level, watching, ratios, cpu, wall, prof, busy, waits, packets, \
                packet_ratios, deaths, others in counted:
            cells = []
            for n in sides:
                got = deaths.get(n, [])
                cells.append("%d | %d | %s" % (sum(d[0] for d in got), sum(d[1] for d in got),
                                               "%d" % statistics.median(d[2] for d in got)
                                               if got else "-"))
            print("| %s | %s | %s | %s |" % (names.get(server, server), level,
                                             watchers_text(watching), " | ".join(cells)))
    with_amxx = [r for r in results if all(k in r[-1] for k in AMXX_RATIOS)]
    if with_amxx:
        print()
        print("Beside AMX Mod X with one plugin whose FM_AddToFullPack post forward does nothing, "
              "in the same rounds (its own samples: AMX Mod X's library and its modules, in its "
              "server's profile):")
        print()
        print("| server | map | watchers | AMX Mod X CPU | %s | AMX Mod X's own samples |" %
              " | ".join("%s | 95%% interval | over swap pairs | 95%% interval" % key
                         for key in AMXX_RATIOS))
        print("|---|---|---|---:|%s---:|" % ("---:|" * 4 * len(AMXX_RATIOS)))
        for server, level, watching, ratios, cpu, wall, prof, *rest, amxx in with_amxx:
            samples = prof.get("AMX Mod X", {})
            own = sum(n for (dso, sym), n in samples.items()
                      if library_of(dso).startswith(("amxmodx", "fakemeta")))
            print("| %s | %s | %s | %.2f s | %s | %.2f%% |" %
                  (names.get(server, server), level, watchers_text(watching),
                   statistics.median(cpu["AMX Mod X"]),
                   " | ".join(ratio_cells(amxx[key], len(cpu)) for key in AMXX_RATIOS),
                   100 * own / (sum(samples.values()) or 1.0)))
    print()
    print("Each plugin's own code per symbol, as a share of its server's samples over all rounds "
          "(the do-nothing plugin's is what a hook costs that does nothing):")
    print()
    print("| server | map | watchers | plugin | symbol | share of its server |")
    print("|---|---|---|---|---|---:|")
    for server, level, watching, ratios, cpu, wall, prof, *rest in results:
        for side, prefix in (("kaz_mm", "kaz_mm"), ("do-nothing", "floor_mm")):
            samples = prof.get(side, {})
            total = sum(samples.values()) or 1.0
            own = sorted(((s, sym) for (dso, sym), s in samples.items()
                          if library_of(dso).startswith(prefix)), reverse=True)
            for s, sym in own[:6]:
                print("| %s | %s | %s | %s | `%s` | %.2f%% |" %
                      (names.get(server, server), level, watchers_text(watching), side, sym[:60],
                       100 * s / total))
    print()
    print("The same without the time spent reading the clock (each round's CPU time times the "
          "share of its samples outside the vDSO and the C library's clock_gettime):")
    print()
    print("| server | map | watchers | reading the clock, kaz_mm | do-nothing |"
          " kaz_mm / do-nothing | 95% interval | over swap pairs | 95% interval |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for server, level, watching, ratios, cpu, wall, prof, busy_ratios, waits, *rest in results:
        print("| %s | %s | %s | %.1f%% | %.1f%% | %s |" %
              (names.get(server, server), level, watchers_text(watching),
               100 * statistics.mean(waits["kaz_mm"]), 100 * statistics.mean(waits["do-nothing"]),
               ratio_cells(busy_ratios, len(cpu))))
    per_packet = [r for r in results if r[10]]
    if per_packet:
        print()
        print("The same per packet built (each round's CPU time over the packets its server "
              "built in those frames: the engine sends each client his packets at his update "
              "rate and within his byte rate, so their number varies from round to round):")
        print()
        print("| server | map | watchers | packets, kaz_mm | do-nothing | kaz_mm / do-nothing |"
              " 95% interval | over swap pairs | 95% interval |")
        print("|---|---|---|---:|---:|---:|---:|---:|---:|")
        for server, level, watching, ratios, cpu, wall, prof, busy_ratios, waits, packets, \
                packet_ratios, *rest in per_packet:
            print("| %s | %s | %s | %d | %d | %s |" %
                  (names.get(server, server), level, watchers_text(watching),
                   statistics.median(packets["kaz_mm"]), statistics.median(packets["do-nothing"]),
                   ratio_cells(packet_ratios, len(cpu))))
    print()
    print("Where kaz_mm's server spends more than the do-nothing one, per library (CPU seconds "
          "over all rounds, from the profiles; the control's column is what the do-nothing "
          "plugin's server spends more than the other do-nothing one, the noise of each line):")
    print()
    print("| server | map | watchers | library | kaz_mm | do-nothing | more |"
          " of the do-nothing total | share of kaz_mm's server | share of the do-nothing one |"
          " control, more | of the do-nothing total |")
    print("|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for server, level, watching, ratios, cpu, wall, prof, *rest in results:
        libs = {}
        for side in ("kaz_mm", "do-nothing", "control"):
            for (dso, sym), s in prof.get(side, {}).items():
                key = library_of(dso)
                if key.startswith("kaz_mm") or key.startswith("floor_mm"):
                    key = "the plugin (kaz_mm or floor_mm)"
                libs.setdefault(key, {"kaz_mm": 0.0, "do-nothing": 0.0, "control": 0.0})[side] += s
        floor_total = sum(v["do-nothing"] for v in libs.values()) or 1.0
        kaz_total = sum(v["kaz_mm"] for v in libs.values()) or 1.0
        controlled = "control" in prof
        for key, v in sorted(libs.items(), key=lambda kv: -abs(kv[1]["kaz_mm"] -
                                                              kv[1]["do-nothing"]))[:6]:
            control = ("%+.3f s | %+.2f%%" % (v["control"] - v["do-nothing"],
                                              100 * (v["control"] - v["do-nothing"]) / floor_total)
                       if controlled else "- | -")
            print("| %s | %s | %s | %s | %.3f s | %.3f s | %+.3f s | %+.2f%% | %.2f%% | %.2f%% | "
                  "%s |" %
                  (names.get(server, server), level, watchers_text(watching), key, v["kaz_mm"],
                   v["do-nothing"], v["kaz_mm"] - v["do-nothing"],
                   100 * (v["kaz_mm"] - v["do-nothing"]) / floor_total,
                   100 * v["kaz_mm"] / kaz_total, 100 * v["do-nothing"] / floor_total, control))
    print()
    print("The symbols that grow most (CPU seconds over all rounds):")
    print()
    print("| server | map | watchers | library | symbol | kaz_mm | do-nothing | more |")
    print("|---|---|---|---|---|---:|---:|---:|")
    for server, level, watching, ratios, cpu, wall, prof, *rest in results:
        keys = set(prof.get("kaz_mm", {})) | set(prof.get("do-nothing", {}))
        grow = sorted(keys, key=lambda k: -(prof["kaz_mm"].get(k, 0.0) -
                                            prof["do-nothing"].get(k, 0.0)))[:8]
        for k in grow:
            a, b = prof["kaz_mm"].get(k, 0.0), prof["do-nothing"].get(k, 0.0)
            print("| %s | %s | %s | %s | `%s` | %.3f s | %.3f s | %+.3f s |" %
                  (names.get(server, server), level, watchers_text(watching), library_of(k[0]),
                   k[1][:60], a, b, a - b))
    print()
    print("Summary: " + "; ".join(summary_figure(r) for r in results) + ".")


def summary_figure(result):
    """One result's ratios over swap pairs, named by engine, map and watchers."""
    server, level, (name, real, bots), ratios, cpu, *rest, amxx = result
    turn = len(cpu)
    figures = [("kaz_mm / do-nothing", ratios)] + [
        (k, amxx[k]) for k in (CONTROL_RATIO[0],) + tuple(AMXX_RATIOS) if amxx.get(k)]
    cells = []
    for key, values in figures:
        pairs = swap_pairs(values, turn)[0] or values
        m, h = mean_interval(pairs)
        cells.append("%s %.3f (%.3f to %.3f)" % (key, m, m - h, m + h))
    return "%s, %s, %d watcher%s: %s" % (BENCH_NAMES.get(server, server), level, real + bots,
                                          "" if real + bots == 1 else "s", ", ".join(cells))


def scene_from_scenario(scenario, path):
    """The simulated server's scenario as a driver scene for its first level.
    Returns the scene's maxclients."""
    t, maxclients, out, before = 0.5, 8, [], []
    for raw in open(scenario):
        words = raw.split()
        if not words or words[0].startswith("#"):
            continue
        verb, rest = words[0], raw.strip()[len(words[0]):].strip()
        at = "at %.2f " % t
        if verb == "maxclients":
            maxclients = int(words[1])
        elif verb == "level" and words[1] == "start":
            # What came before the level happens as it starts.
            out += ["level %s" % words[2]] + ["at 0.10 " + b for b in before]
            before = None
        elif verb == "level":
            out.append(at + "server quit")
            break
        elif verb == "cvar" and before is not None:
            before.append("server " + rest)
        elif verb == "cvar":
            out.append(at + "server " + rest)
            t += 0.1
        elif verb == "join":
            out += [at + "bot " + words[1], at + "human " + words[1]]
            info = rest[len(words[1]):].strip().strip("\\").split("\\") if len(words) > 2 else []
            for k, v in zip(info[::2], info[1::2]):
                out.append("at %.2f info %s %s %s" % (t + 0.02, words[1], k, v))
            t += 0.05
        elif verb == "bot":
            out.append(at + "bot " + words[1])
            t += 0.05
        elif verb == "leave":
            out.append(at + "kick " + words[1])
        elif verb == "setinfo":
            out.append(at + "info " + rest)
        elif verb == "cmd":
            out.append(at + "cmd " + rest)
        elif verb == "set" and words[2] != "velocity":
            out.append(at + "set " + rest)
        elif verb == "jump":
            out.append(at + {"tap": "jump", "press": "hold", "release": "release"}[words[2]] +
                       " " + words[1])
            t += 0.01
        elif verb == "frames":
            t += int(words[1]) * 0.01  # the simulated server's 100 frames a second
        elif verb == "wait":
            t += float(words[1])
        elif verb == "note":
            out.append(at + "mark note " + rest)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return maxclients


def cmd_compare(opts):
    server = opts.args[0] if opts.args else "xash64"
    kit_or_skip(opts, server)
    scenario = os.path.join(opts.scenes, "compare.kaz")
    sim = subprocess.run([opts.sim, "--plugin", opts.plugin, scenario], capture_output=True,
                         text=True, timeout=120)
    if sim.returncode != 0:
        print(sim.stdout + sim.stderr)
        print("realhost compare: the simulated server failed (exit %d)" % sim.returncode)
        return 1
    os.makedirs(opts.work, exist_ok=True)
    scene = os.path.join(opts.work, "compare-%d.scene" % os.getpid())
    maxclients = scene_from_scenario(scenario, scene)
    run = Run(opts, server, scene, [opts.driver, opts.plugin, opts.recorder], "compare",
              maxplayers=maxclients, keep=opts.keep).play(90)
    os.unlink(scene)
    with open(os.path.join(run.dir, "sim.txt"), "w") as f:
        f.write(sim.stdout)
    print("realhost compare on %s: ran %.1f s wall, logs in %s" % (server, run.elapsed, run.dir))
    failed = checks.compare(sim.stdout, run)
    if not failed:
        run.cleanup()
    return 1 if failed else 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--kit", default=os.environ.get("KAZ_REALHOST", "../shared/realhost"))
    p.add_argument("--plugin", required=True)
    p.add_argument("--driver", required=True)
    p.add_argument("--recorder", required=True)
    p.add_argument("--floor")
    p.add_argument("--sim")
    p.add_argument("--scenes", default=os.path.join(here, "scenes"))
    p.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "kaz-realhost"))
    p.add_argument("--keep", action="store_true", help="keep every run's folder")
    p.add_argument("command", choices=["test", "soak", "bench", "compare", "wine-cleanup",
                                        "rooms", "cs-soak", "cs-soak-judge", "hltv", "bots"])
    p.add_argument("args", nargs="*")
    opts = p.parse_args()
    for key in ("kit", "plugin", "driver", "recorder", "floor", "sim", "scenes", "work"):
        if getattr(opts, key):
            setattr(opts, key, os.path.abspath(getattr(opts, key)))
    commands = {"test": cmd_test, "soak": cmd_soak, "bench": cmd_bench, "compare": cmd_compare,
                "wine-cleanup": lambda o: __import__("wine").cmd_cleanup(o),
                "rooms": lambda o: __import__("rooms").cmd_rooms(o),
                "cs-soak": lambda o: __import__("cs_soak").cmd_soak(o, sys.modules[__name__]),
                "cs-soak-judge": lambda o: __import__("cs_soak").cmd_judge(o),
                "hltv": lambda o: __import__("hltv").cmd_hltv(o),
                "bots": lambda o: __import__("bots").cmd_bots(o)}
    # A terminated runner still stops its servers and clients on the way out.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda number, frame: sys.exit(128 + number))
    return commands[opts.command](opts)


if __name__ == "__main__":
    sys.exit(main())
