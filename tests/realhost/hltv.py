"""Counter-Strike on ReHLDS with the kit's HLTV proxy in a player slot, beside
the real client, in a run of its own (scenes/hltv.scene).

The proxy gets a packet every frame like any client and rebroadcasts it (and
records it in its demo) to every spectator: nothing of the plugin's anchors
may reach it, nothing the plugin does for its watchers may take a player out
of it, and the proxy itself is no player for the plugin (no anchor, never a
target of `kaz` or of jump cycling). It leaves and comes back in mid-level
and at the level change, which must leave nothing behind.
"""

import glob
import os
import shutil
import subprocess
import time

import checks
import realhost

PROXY = "hltvproxy"
DEMO = "kazdemo"
# The engine's flags of the proxy's edict, as the kit's ReHLDS sets them.
FL_CLIENT, FL_PROXY, FL_SPECTATOR = 0x8, 1 << 20, 1 << 26


class ProxyRun(realhost.Run):
    """A run with the HLTV proxy beside the server and its real client; the
    proxy's console is its standard input (it ends on `quit`, which Run.stop
    types into every process it started with one)."""

    def lay(self):
        super().lay()
        kit = self.layout.kit
        self.hltv = os.path.join(self.dir, "hltv")
        os.makedirs(self.hltv)
        for f in glob.glob(os.path.join(kit, "hltv/*")):
            shutil.copy2(f, self.hltv)
        for f in ("filesystem_stdio.so", "libsteam_api.so"):
            shutil.copy2(os.path.join(kit, "rehlds", f), self.hltv)
        game = os.path.join(self.hltv, self.layout.game)
        realhost.copy_tree(os.path.join(kit, self.layout.game), game)
        realhost.make_writable(self.hltv)
        shutil.rmtree(os.path.join(game, "addons"), ignore_errors=True)
        self.hltv_log = os.path.join(self.dir, "hltv.log")

    def type_to_proxy(self, line):
        try:
            self.proxy.stdin.write((line + "\n").encode())
            self.proxy.stdin.flush()
        except OSError:
            pass

    def play(self, timeout):
        self.lay()
        start = time.monotonic()
        server = self.start_server()
        try:
            while time.monotonic() - start < 20 and server.poll() is None:
                if " steady " in self.events_text():
                    break
                time.sleep(0.1)
            name, setinfo = self.clients[0]
            cli = os.path.join(self.dir, "cli0")
            ccmd, cenv = self.layout.client_command(cli, self.port, name, setinfo)
            self.start("client", ccmd, cenv, cli, self.client_log, subprocess.DEVNULL)
            address = "127.0.0.1:%d" % self.port
            # Now and then it ignores its command line (kit README; seen here
            # too: it came as "HLTV Proxy" once told to connect): its name,
            # delay and server go through its console, which it always reads.
            self.proxy = self.start(
                "hltv", ["./hltv", "-port", str(realhost.free_udp_port())],
                dict(os.environ, LD_LIBRARY_PATH="."), self.hltv, self.hltv_log, subprocess.PIPE)
            for line in ("name " + PROXY, "delay 0", "connect " + address):
                self.type_to_proxy(line)
            done = set()
            while time.monotonic() - start < timeout and server.poll() is None:
                text = self.events_text()
                for mark, line in (("proxy-record", "record " + DEMO),
                                   ("proxy-leave", "disconnect")):
                    if mark not in done and " mark %s\n" % mark in text:
                        self.type_to_proxy(line)
                        done.add(mark)
                time.sleep(0.05)
            self.elapsed = time.monotonic() - start
            self.type_to_proxy("stoprecording")
            self.exit = server.poll()
        finally:
            self.stop()
        return self


def proxy_packets(events):
    return checks.of(events, "packet", client=PROXY)


def judge(run, server):
    every = checks.parse(run.events_text())
    s = checks.Story(every)
    r = checks.Report("realhost hltv %s" % server)
    log = checks.console(run.server_log)
    checks.check_scene_ran(r, every, log, run, 2)
    l1, l2 = s.level(1), s.level(2)
    entered = {lv: [e for e in of_event(s.level(lv), "putin") if e["name"] == PROXY]
               for lv in (1, 2)}
    watch1 = mark_time(l1, "watch")
    r.check("the proxy enters each level (level 1 before the watch)",
            entered[1] and entered[1][0].g < watch1 and entered[2],
            "%s" % {k: [e.line for e in v] for k, v in entered.items()})

    # The proxy's edict flags, from the game's spectator lines about it.
    flags = {int(e["flags"]) for e in checks.of(every, "spectator", client=PROXY)}
    r.check("its edict flags are FL_CLIENT | FL_PROXY | FL_SPECTATOR (0x%x)" %
            (FL_CLIENT | FL_PROXY | FL_SPECTATOR),
            flags and all(f & (FL_CLIENT | FL_PROXY | FL_SPECTATOR) ==
                          FL_CLIENT | FL_PROXY | FL_SPECTATOR for f in flags),
            ", ".join("0x%x" % f for f in sorted(flags)))
    thinks = [e for e in checks.of(every, "first-think") if e["name"] == PROXY]
    r.check("the proxy never thinks (it sends no movement commands)", not thinks,
            str([e.line for e in thinks]))
    own = [e for e in checks.of(every, "anchor-made") if e["owner"] == PROXY]
    r.check("the proxy gets no anchor of its own in any level", not own,
            str([e.line for e in own]))

    for lv, events in ((1, l1), (2, l2)):
        packets = proxy_packets(events)
        with_anchor = [e for e in packets if checks.packet_items(e)[1]]
        viewer = [e for e in checks.of(events, "packet", client="viewer")
                  if e.g >= mark_time(events, "watch")]
        seen = any(checks.packet_items(e)[1] for e in viewer)
        r.check("level %d: no anchor in any packet built for the proxy (%d changes), while the "
                "viewer's hold the one he looks through" % (lv, len(packets)),
                packets and not with_anchor and seen,
                "; ".join(e.line for e in with_anchor[:3]) or "viewer's: %d" % len(viewer))
        # Every player who plays is in the proxy's packets during the watches.
        since = mark_time(events, "watch")
        w = [e for e in packets if e.g <= since][-1:] + [e for e in packets if e.g > since]
        want = {"alice", "bob", "viewer"}
        short = [e for e in w if not want <= set(checks.packet_items(e)[0])]
        r.check("level %d: while they watch, the proxy's packets hold every player (%s), the "
                "watched ones too" % (lv, ", ".join(sorted(want))), w and not short,
                "; ".join(e.line for e in short[:3]) or "no packet")

    # kaz naming the proxy: nothing.
    w = s.window(1, "proxy-kaz")
    r.check("kaz naming the proxy (by name, by #, by a bot): no view, no text",
            not [e for e in w if e.kind == "setview"] and
            not [e for e in w if e.kind == "chat" and e["by"].startswith("kaz_mm")],
            str([e.line for e in w if e.kind in ("setview", "chat")]))
    w = s.window(1, "proxy-name")
    bot_anchor = s.anchor_of(1, "hltvbot")
    r.check("kaz hltv, a part of the proxy's name and of a player's after it: that player",
            checks.views(w, "viewer")[:1] == [(bot_anchor, "hltvbot")] and
            checks.chats(w, "viewer")[:1] == [checks.KAZ_SET % "hltvbot"],
            "%s %s" % (checks.views(w, "viewer"), checks.chats(w, "viewer")))

    # Jump cycling from alice: every press steps to the next player in index
    # order, himself included, never to the proxy.
    w = s.window(1, "cycle")
    index = {}
    for e in checks.of(l1, "event"):
        if e.line.split()[3] == "putin" and e.g < mark_time(l1, "cycle"):
            index[e["name"]] = int(e["ent"])
    players = sorted((i, n) for n, i in index.items() if n != PROXY)
    names = [n for _, n in players]
    order = []
    if "alice" in names:
        k = names.index("alice")
        order = [names[(k + j) % len(names)] for j in range(1, 6)]
    got = [owner for _, owner in checks.views(w, "viewer")]
    r.check("jump cycling steps over the proxy (entity %s): %s" %
            (index.get(PROXY), " -> ".join(["alice"] + order)),
            got == ["alice"] + order[:5] + ["bob"], str(got))

    # The proxy leaves and comes back in mid-level.
    w = s.window(1, "proxy-leave")
    left = [e for e in of_event(w, "disconnect") if e["name"] == PROXY]
    back = [e for e in of_event(w, "putin") if e["name"] == PROXY]
    counts = [e["entities"] for e in checks.of(l1, "count")]
    freed = checks.of(w, "anchor-freed")
    r.check("the proxy leaves and comes back: nothing made or freed for it, the same entities "
            "(%s)" % counts, left and back and len(counts) == 2 and counts[0] == counts[1] and
            not freed, "left %s, back %s, freed %s" % (left, back, freed))
    views = checks.views(w, "viewer")
    r.check("and the viewer's watch of bob goes on meanwhile", not views and
            any(checks.packet_items(e)[1][:1] and checks.packet_items(e)[1][0][1] == "bob"
                for e in checks.packets_in_force(l1, mark_time(l1, "proxy-leave"))),
            str(views))
    complaints = checks.server_complaints(run.server_log)
    r.check("no engine error or warning beyond the kit's own", not complaints,
            "; ".join(complaints[:5]))
    demo_report(r, run)
    return r.close()


def demo_report(r, run):
    """What the proxy's demo holds of the plugin: its texts never, the anchors'
    model only in the precache list every client gets."""
    demos = sorted(glob.glob(os.path.join(run.hltv, run.layout.game, DEMO + "*.dem")))
    data = b"".join(open(p, "rb").read() for p in demos)
    # The game's texts lie in it byte for byte; the list of models is packed
    # by bits, so a name there is not found by its bytes.
    game_texts = [t for t in (b"#Game_join_ct", b"#Spec_Mode3") if t in data]
    r.check("the proxy recorded demos (one a connection: %s, %d bytes): the game's texts in "
            "it (%s), no text of kaz_mm ('[KAZ]' %d times)" %
            (", ".join(os.path.basename(p) for p in demos), len(data),
             ", ".join(t.decode() for t in game_texts), data.count(b"[KAZ]")),
            len(demos) >= 2 and len(game_texts) == 2 and b"[KAZ]" not in data, "")


def of_event(events, what):
    return [e for e in checks.of(events, "event") if e.line.split()[3] == what]


def mark_time(events, mark):
    return next((e.g for e in checks.of(events, "mark") if e.line.endswith(" " + mark)), 1e9)


def cmd_hltv(opts):
    server = opts.args[0] if opts.args else "cstrike"
    realhost.kit_or_skip(opts, server)
    if not os.path.exists(os.path.join(opts.kit, "hltv/hltv")):
        return realhost.kit_or_skip(opts, "missing-hltv")
    scene = os.path.join(opts.scenes, "hltv.scene")
    plugins = [opts.driver, opts.plugin, opts.recorder]
    client = ("viewer", [])
    run = realhost.play_with_clients(
        "realhost hltv %s" % server,
        lambda: ProxyRun(opts, server, scene, plugins, "hltv", client=client, keep=opts.keep,
                         maxplayers=12), 90)
    if run is None:
        return 1
    failed = judge(run, server)
    if failed and not opts.keep:
        print("realhost: logs kept in %s" % run.dir)
    elif not failed:
        run.cleanup()
    return 1 if failed else 0
