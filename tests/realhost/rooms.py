"""A watch across rooms on the kit's rooms.bsp, in a short run of its own, then
a watch on the crowded maps (crowd, big) reached by level changes.

The real client stands in room A and watches bob in room C, which A cannot
see. While he watches, the packets the engine builds for him hold what bob's
eyes see: C's sprites and players (dave), bob left out, bob's anchor without
its model, and nothing of room A but himself (no A sprite, not carl); after
kaz_back, room A's again and nothing of C. The recorder logs which map sprites
(env_sprite, the anchors' model too, told apart by class) each packet holds,
and where each sprite stands; maps/rooms.json gives the rooms' boxes.

On crowd and big a client sees more entities than ReHLDS puts in a packet
(256, the map's own first, by index): the anchor he views from, made after
them, is in his packets only if the last place is kept for it. The
recorder's probe (KAZ_RH_PROBE=1) logs every packet built for him: its
view entity, where the packet holds it and with which model, his view's
owner's eyes, the players.
"""

import json
import os
import tempfile

import checks
import realhost


def room_of(rooms, at):
    for name, box in rooms.items():
        if all(box["lo"][k] <= at[k] <= box["hi"][k] for k in range(3)):
            return name
    return None


def sprite_rooms(events, rooms):
    return {e["ent"]: room_of(rooms, [float(v) for v in e["at"].split(",")])
            for e in checks.of(events, "map-sprite")}


# The scene of each server, and the crowded levels that follow it (a level
# change to crowd, then big, then rooms again).
SCENES = {"xash": "rooms.scene", "rehlds": "rooms.scene", "cstrike": "rooms_cstrike.scene"}
THEN_CROWD = {"xash": "crowd_levels.scene", "rehlds": "crowd_levels.scene",
              "cstrike": "crowd_levels_cstrike.scene"}
# AMX Mod X's packet plugin, after kaz_mm, leaves these players out of the
# viewer's packets on the crowded levels (the scene starts it).
HIDDEN = {"cstrike": ("dave",)}
# ... and the recorder, listed last, these after every other plugin's post
# hook, on those levels (KAZ_RH_HIDE_AFTER).
HIDDEN_AFTER = {"cstrike": ("carl",)}
HIDDEN_AFTER_LEVELS = "2 3"


def scene_of(opts, server):
    """The scene file of a server's run, and whether it is one of our own to
    remove after the run."""
    path = os.path.join(opts.scenes, SCENES.get(server, "rooms.scene"))
    if server not in THEN_CROWD:
        return path, False
    with open(path) as f, open(os.path.join(opts.scenes, THEN_CROWD[server])) as tail:
        lines = realhost.chain_levels(f.read().splitlines(), "crowd", tail.read().splitlines())
    os.makedirs(opts.work, exist_ok=True)
    fd, chained = tempfile.mkstemp(prefix="rooms-crowd-", suffix=".scene", dir=opts.work)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(lines) + "\n")
    return chained, True


def judge(run, server, rooms):
    every = checks.parse(run.events_text())
    r = checks.Report("realhost rooms %s" % server)
    log = checks.console(run.server_log)
    maps = [e["map"] for e in checks.of(every, "activate")]
    crowd = server in THEN_CROWD
    r.check("the scene ran on %s and the server quit on its command" %
            ("rooms, crowd, big and rooms again" if crowd else "rooms"),
            maps == (["rooms", "crowd", "big", "rooms"] if crowd else ["rooms"]) and
            ("Server shutdown" in log or run.exit == 0), "maps %s, exit %s" % (maps, run.exit))
    ev = [e for e in every if e.level == 1]
    where = sprite_rooms(ev, rooms)
    count = {room: sum(1 for v in where.values() if v == room) for room in ("A", "B", "C", None)}
    # The two on B's ledge stand above the box the json gives B.
    r.check("the map's sprites stand in the rooms (A 4, B 4 and 2 on its ledge, C 4)",
            count == {"A": 4, "B": 4, "C": 4, None: 2}, str(count))

    marks = {e.line.rsplit(" ", 1)[1]: e.g for e in checks.of(ev, "mark")}
    stuffed = {e["text"]: e.g for e in checks.of(ev, "stuff", who="viewer")}
    if not all(m in marks for m in ("own", "watch", "back")):
        r.check("the scene's marks", False, str(marks))
        return r.close()
    kaz_at, back_cmd = stuffed.get("kaz bob", 1e9), stuffed.get("kaz_back", 1e9)
    jump_at = stuffed.get("+jump", back_cmd)
    # Each phase from its mark (the view settled) to the next command: whose
    # anchor the packets are built from, the room his eyes are in, the players
    # that must be in them and those that must not.
    phases = [("before the watch", marks["own"], kaz_at, "-", "A", ["carl"], ["bob", "dave"]),
              ("while he watches bob", marks["watch"], jump_at, "bob", "C", ["dave"],
               ["bob", "carl"])]
    if "cycle" in marks:
        phases.append(("after jump, watching dave", marks["cycle"], back_cmd, "dave", "C",
                       ["bob"], ["dave", "carl"]))
    phases.append(("after kaz_back", marks["back"], 1e9, "-", "A", ["carl"], ["bob", "dave"]))

    def in_force(kind, since, until):
        lines = checks.of(ev, kind, client="viewer")
        return [e for e in lines if e.g <= since][-1:] + [e for e in lines if since < e.g <= until]

    for label, since, until, view, own, present, absent in phases:
        far = "A" if own == "C" else "C"
        sprites = in_force("packet-sprites", since, until)
        packets = in_force("packet", since, until)
        bad, seen = [], set()
        for e in sprites:
            rooms_sent = {where.get(i) for i in (e["sprites"].split(",") if e["sprites"] else [])}
            seen |= rooms_sent
            if e["view"] != view:
                bad.append("g=%.3f: built from view=%s" % (e.g, e["view"]))
            elif far in rooms_sent:
                bad.append("g=%.3f: a sprite of room %s: %s" % (e.g, far, e["sprites"]))
        r.check("%s: his packets hold sprites of room %s and none of room %s (%d changes)" %
                (label, own, far, len(sprites)),
                bool(sprites) and not bad and own in seen, "; ".join(bad[:3]) or str(seen))
        bad = []
        for e in packets:
            players, anchors = checks.packet_items(e)
            shown = [(a[1], a[2]) for a in anchors]
            if e["view"] != view:
                bad.append("g=%.3f: built from view=%s" % (e.g, e["view"]))
            elif ("viewer" not in players or any(p not in players for p in present) or
                  any(p in players for p in absent) or
                  shown != ([] if view == "-" else [(view, "model=0")])):
                bad.append("g=%.3f: %s" % (e.g, e["sent"]))
        expect = "%s and himself, not %s, %s" % (
            ", ".join(present), " nor ".join(absent),
            "no anchor" if view == "-" else "%s's anchor alone, without its model" % view)
        r.check("%s: his packets hold %s (%d changes)" % (label, expect, len(packets)),
                bool(packets) and not bad, "; ".join(bad[:3]) or "no packet")

    # (At the level's end the plugin sets every player's own view again.)
    views = [e for e in checks.of(ev, "setview", client="viewer") if e.g <= marks["back"]]
    order = ["bob", "dave", "-"] if "cycle" in marks else ["bob", "-"]
    r.check("the viewer's view: %s" % " -> ".join(order),
            [v["owner"] for v in views] == order, str([v.line for v in views]))
    if "cycle" in marks:
        check_eyes(r, ev, marks["own"])
    made = {e["owner"]: int(e["ent"]) for e in checks.of(ev, "anchor-made")}
    print("realhost rooms %s: anchors at %s" % (server, sorted(made.items(), key=lambda x: x[1])))
    if crowd:
        limited = run.layout.rehlds
        for level, name in ((2, "crowd"), (3, "big")):
            check_crowded(r, [e for e in every if e.level == level], name, limited,
                          HIDDEN.get(server, ()), HIDDEN_AFTER.get(server, ()))
        check_level_change(r, ev, [e for e in every if e.level == 4])
    complaints = checks.server_complaints(run.server_log)
    r.check("no engine error or warning beyond the kit's own", not complaints, str(complaints[:5]))
    return r.close()


def span(e, key):
    lo, hi = (float(v) for v in e[key].split(","))
    return lo, hi


def check_eyes(r, ev, since):
    """Every think's anchor at its player's eyes (the recorder's `eyes` lines sum
    up each half second), while the movers take the doors, the lift and the
    ladder and bob crouches and jumps. The moves are judged from lines that
    cover only thinks after `since` (the movers stand at their starts by then)."""
    every = checks.of(ev, "eyes")
    lines = [e for e in every if e.g >= since + 0.6]
    worst = max((float(e["worst"]) for e in every), default=1e9)
    thinks = {}
    for e in every:
        thinks[e["owner"]] = thinks.get(e["owner"], 0) + int(e["thinks"])
    r.check("every player's anchor at his eyes (origin plus view offset) at every think "
            "(%d thinks, largest deviation %.3f)" % (sum(thinks.values()), worst),
            worst < 0.01 and all(thinks.get(p, 0) >= 100 for p in
                                 ("bob", "eve", "fay", "gus", "hal", "viewer")), str(thinks))

    # fay is put on the lift (its bottom at 44) later than the others stand at
    # their starts, and stands still there: only the lift lifts her.
    fay_at = max((e.g for e in checks.of(ev, "teleport", who="fay")), default=since)

    def spans(name, key):
        pts = [span(e, key) for e in lines if e["owner"] == name and
               (name != "fay" or e.g >= fay_at + 0.6)]
        return (min((p[0] for p in pts), default=0), max((p[1] for p in pts), default=0))

    moves = [("eve through the sliding door (x from before 1000 to past 1100)",
              lambda: spans("eve", "x")[0] < 1000 and spans("eve", "x")[1] > 1100,
              spans("eve", "x")),
             ("fay up the lift (put on it at 44, to 194 or higher)",
              lambda: spans("fay", "z")[1] >= 194, spans("fay", "z")),
             ("gus up the ladder (120 units or more)",
              lambda: spans("gus", "z")[1] - spans("gus", "z")[0] >= 120, spans("gus", "z")),
             ("hal through the rotating door (x from past 912 to before 850)",
              lambda: spans("hal", "x")[1] > 912 and spans("hal", "x")[0] < 850, spans("hal", "x")),
             ("bob crouched and standing (view offset under 20 and over 25)",
              lambda: spans("bob", "ofs")[0] < 20 and spans("bob", "ofs")[1] > 25,
              spans("bob", "ofs")),
             ("bob jumping (20 units or more)",
              lambda: spans("bob", "z")[1] - spans("bob", "z")[0] >= 20, spans("bob", "z"))]
    for what, ok, shown in moves:
        r.check("the anchor followed %s" % what, ok(), str(shown))


def crowded_label(name, limited):
    return "%s, %s" % (name, "a 256-entity packet" if limited else "no packet limit")


def check_crowded(r, ev, name, limited, hidden=(), hidden_after=()):
    """A crowded level: the viewer stands still and watches bob, who walks,
    then has his own view back (bob put back where he stood), then watches
    him again. Judged from every packet built for him (the recorder's
    probe-view lines: the view entity, its slot and model in the packet, the
    owner's eyes as it was built, the players in it). `limited`: the engine
    puts at most 256 entities in a packet (HLDS, ReHLDS): the anchor must
    take its last place. Xash3D has room for 2048: nothing may change there.
    `hidden`: players another plugin leaves out of his packets before the
    post hooks run; `hidden_after`: players it leaves out after every listed
    plugin's post hook (the recorder's too, so its count runs one ahead:
    the anchor's slot, where the engine's state entry lies, is the truth)."""
    label = crowded_label(name, limited)
    marks = {e.line.rsplit(" ", 1)[1]: e.g for e in checks.of(ev, "mark")}
    made = {e["owner"]: int(e["ent"]) for e in checks.of(ev, "anchor-made")}
    anchor = made.get("bob")
    said = [(e.g, e["text"]) for e in checks.of(ev, "stuff", who="viewer")]
    if not all(m in marks for m in ("own", "watch", "back")) or anchor is None:
        r.check("%s: the scene's marks and bob's anchor" % label, False,
                "marks %s, anchors %s" % (marks, made))
        return
    kaz_at = min((g for g, t in said if t == "kaz bob" and g > marks["own"]), default=1e9)
    back_at = min((g for g, t in said if t == "kaz_back" and g > kaz_at), default=1e9)
    again_at = min((g for g, t in said if t == "kaz bob" and g > back_at), default=1e9)
    views = checks.of(ev, "probe-view", client="viewer")
    own = [v for v in views if marks["own"] <= v.g < kaz_at]
    watch = [v for v in views if marks["watch"] <= v.g < back_at]
    back = [v for v in views if marks["back"] <= v.g < again_at]
    viewer = {e["name"]: e["ent"] for e in checks.of(ev, "first-think")}.get("viewer")

    def players(v):
        return v["players"].split(",") if v["players"] != "-" else []

    bad = [v.line for v in watch if v["view"] != str(anchor) or "bob" in players(v) or
           any(h in players(v) for h in hidden)]
    r.check("%s: while he watches, every packet is built from bob's anchor (entity %d), "
            "without bob%s (%d packets)" % (label, anchor, "".join(
                " nor %s" % h for h in hidden), len(watch)),
            bool(watch) and not bad, "; ".join(bad[:3]))
    # And as the recorder's packet lines show it (each change logged): his
    # view anchor alone, without its model, interpolated (the map's own
    # func_wall crates, of the anchors' class, have no owner).
    shown = [e for e in checks.of(ev, "packet", client="viewer")
             if marks["watch"] <= e.g < back_at or
             (e.g <= marks["watch"] and e["view"] == "bob")]
    bad = [v.line for v in watch if v["vslot"] == "-1" or v["vmodel"] != "0"]
    other = [e.line for e in shown if [a for a in checks.packet_items(e)[1] if a[1] != "-"] !=
             [["anchor", "bob", "model=0", "eflags=1"]]]
    r.check("%s: bob's anchor in every packet built from it, without its model, and no other "
            "anchor" % label, bool(watch) and bool(shown) and not bad and not other,
            "%d of %d packets without it or with its model, %d of %d changes with another "
            "anchor or none: %s" % (len(bad), len(watch), len(other), len(shown),
                                    "; ".join((bad + other)[:2])))
    if limited:
        # The anchor in slot 255 and nothing asked after it: the engine stops
        # asking only at 256 (other anchors come after bob's).
        bad = [v.line for v in watch if (v["vslot"], v["last"]) != ("255", str(anchor))]
        r.check("%s: every packet built from the anchor full, the anchor in its last place "
                "(slot 255, the last one asked)" % label,
                bool(watch) and not bad,
                "%d of %d otherwise: %s" % (len(bad), len(watch), "; ".join(bad[:2])))
    else:
        bad = [v.line for v in watch if int(v["sent"]) <= 256]
        r.check("%s: nothing left out for the anchor: every packet built from it holds more "
                "than 256 entities" % label, bool(watch) and not bad, "; ".join(bad[:2]))
        if name == "crowd":
            sprites = {e["ent"] for e in checks.of(ev, "map-sprite")}
            seen = [e for e in checks.of(ev, "packet-sprites", client="viewer")
                    if e["view"] == "bob" and e.g < back_at]
            bad = [e.g for e in seen if set(e["sprites"].split(",")) != sprites]
            r.check("%s: every one of the map's %d sprites in the packets built from the anchor "
                    "(%d changes)" % (label, len(sprites), len(seen)),
                    bool(seen) and not bad, "short at g=%s" % bad[:3])
    # The anchor's place in the packets: where bob's eyes are as each is
    # built, while he walks.
    placed = [v for v in watch if v["vslot"] != "-1" and v["eyes"] != "-"]
    off = [max(abs(float(a) - float(b)) for a, b in zip(v["vat"].split(","),
                                                        v["eyes"].split(",")))
           for v in placed]
    xs = [float(v["vat"].split(",")[0]) for v in placed]
    r.check("%s: the anchor in his packets at bob's eyes as he walks (%d packets, largest "
            "deviation %s, x from %s to %s)" % (label, len(placed), max(off, default="-"),
                                                min(xs, default="-"), max(xs, default="-")),
            len(placed) == len(watch) and bool(placed) and max(off) < 0.5 and
            max(xs) - min(xs) >= 200, "%d of %d packets hold it" % (len(placed), len(watch)))

    if hidden_after:
        # The recorder leaves them out after kaz_mm saw them sent: the
        # anchor's slot above is the engine's count, not kaz_mm's.
        passes = [v for v in views if marks["own"] <= v.g < again_at]
        bad = [v.line for v in passes if any(h in players(v) for h in hidden_after)]
        r.check("%s: %s left out of all his packets after kaz_mm's answer (%d packets)" % (
                    label, " and ".join(hidden_after), len(passes)),
                bool(checks.of(ev, "hidden-after")) and bool(passes) and not bad,
                "; ".join(bad[:2]) or "no hidden-after line")
    # Before the watch and after kaz_back: his own eyes, no anchor, and the
    # same packets (bob is back where he stood).
    def own_view(v):
        return v["view"] in (viewer, "-1") and v["vslot"] == "-1"

    packets = checks.of(ev, "packet", client="viewer")
    anchors_back = [a for e in packets if marks["back"] <= e.g < again_at
                    for a in checks.packet_items(e)[1]]
    before = {(v["sent"], v["last"], v["players"]) for v in own}
    bad = [v.line for v in own + back if not own_view(v) or
           any(h in players(v) for h in hidden)]
    r.check("%s: before the watch and after kaz_back his packets are built from his own eyes, "
            "with no anchor%s (%d and %d packets)" % (label, "".join(
                ", without %s" % h for h in hidden), len(own), len(back)),
            bool(own) and bool(back) and not bad and not anchors_back,
            "; ".join(bad[:2]) + str(anchors_back[:2]))
    after = {(v["sent"], v["last"], v["players"]) for v in back}
    r.check("%s: after kaz_back his packets are what they were before the watch (entities, the "
            "last one asked, players: %s)" % (label, sorted(before)),
            bool(after) and after <= before, "after: %s" % sorted(after))


def check_level_change(r, first, again):
    """The level changes while he watches: no anchor is left over (the level
    starts with the entities the first one started with), and in the next level
    his view is his own (the engine's view entity, his packets) with no anchor
    in them. The map's own func_wall, of the anchors' class, has no owner."""
    starts = [checks.of(lv, "activate")[0]["entities"] if checks.of(lv, "activate") else None
              for lv in (first, again)]
    r.check("rooms again: it starts with the entities of the first rooms level (%s)" % starts[0],
            starts[0] is not None and starts[0] == starts[1], str(starts))
    views = checks.of(again, "viewent", client="viewer")
    packets = checks.of(again, "packet", client="viewer")
    anchors = [a for e in packets for a in checks.packet_items(e)[1] if a[1] != "-"]
    r.check("rooms again: his view entity is himself and his packets are built from his own eyes, "
            "with no anchor (%d packet changes)" % len(packets),
            bool(packets) and all(v["owner"] == "-" for v in views) and
            all(e["view"] == "-" for e in packets) and not anchors,
            "%s; %s" % ([v.line for v in views][:3], [e.line for e in packets][:3]))


def bots_join(names, game):
    """Scene lines for bots that join at a level's start; on Counter-Strike
    they join the teams by turns, class 1."""
    out = ["at 0.2 bot %s" % b for b in names]
    if game == "cstrike":
        out += ["at 0.3 cmd %s jointeam %d" % (b, 1 + k % 2) for k, b in enumerate(names)]
        out += ["at 0.4 cmd %s joinclass 1" % b for b in names]
    return out


def cmd_anchors(opts):
    """Where the anchors land (which edicts) on rooms, crowd and big: bots only,
    one level each; prints the figures."""
    server = opts.args[0]
    realhost.kit_or_skip(opts, server)
    game = realhost.Layout(opts.kit, server).game
    path = os.path.join(opts.work, "anchors-%s.scene" % server)
    os.makedirs(opts.work, exist_ok=True)
    out = []
    for n, level in enumerate(("rooms", "crowd", "big")):
        out.append("level %s" % level)
        out += bots_join(("ann", "ben", "cid", "dot"), game)
        out.append("at 1.0 count")
        out.append("at 1.2 server %s" % ("quit" if n == 2 else "changelevel " +
                                         ("crowd", "big")[n]))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    plugins = [opts.driver, opts.plugin, opts.recorder]
    run = realhost.Run(opts, server, path, plugins, "anchors", keep=opts.keep,
                       first_map="rooms").play(120)
    ev = checks.parse(run.events_text())
    for e in checks.of(ev, "activate"):
        made = sorted(int(a["ent"]) for a in checks.of(ev, "anchor-made") if a.level == e.level)
        print("anchors %s %s: edicts %s at the start, entities %s; anchors at %s" %
              (server, e["map"], e["edicts"], e["entities"], made))
    run.cleanup()
    return 0


# The packet probe ------------------------------------------------------------------------
# What each engine does as it builds a client's packet (the recorder's
# probe-pass lines, KAZ_RH_PROBE=1): two real clients and a few bots on each
# map, the first client watching bob for a while.

def probe_scene(path, maps, game, watch=True):
    out = []
    for n, level in enumerate(maps):
        out.append("level %s" % level)
        out += bots_join(("bob", "carl", "dave", "eve"), game)
        # Cvars by which a plugin could tell the engines apart.
        out.append("at 0.5 cvars host_ver sv_rehlds_force_dlmax sv_proxies sv_version "
                   "sv_allow_noinputdevices")
        out.append("at 0.9 await viewer 30")
        if game == "cstrike":
            out += ["at 1.0 stuff viewer jointeam 2", "at 1.3 stuff viewer joinclass 1",
                    "at 1.0 stuff second jointeam 1", "at 1.3 stuff second joinclass 1"]
        if watch:
            out += ["at 3.0 stuff viewer kaz bob", "at 6.0 stuff viewer kaz_back"]
        out.append("at 8.0 server %s" % ("quit" if n == len(maps) - 1 else
                                         "changelevel " + maps[n + 1]))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def probe_summary(ev, server):
    """Per level and client: passes, the state-pointer rule, order, limit."""
    lines = []
    for level in sorted({e.level for e in ev}):
        lv = [e for e in ev if e.level == level]
        act = checks.of(lv, "activate")
        name = act[0]["map"] if act else "?"
        passes = checks.of(lv, "probe-pass")
        for client in sorted({p["client"] for p in passes}, key=int):
            ps = [p for p in passes if p["client"] == client]
            real = [p for p in ps if int(p["calls"]) > 0]
            def n(key, pred):
                return sum(1 for p in ps if pred(p[key]))
            sent = [int(p["sent"]) for p in real]
            lines.append(
                "%s L%d %s client %s: passes %d (%d with calls), calls %d; rule ok in %d, bad in "
                "%d; pointer back in %d; out of order %d; host other %d; edict off %d; free "
                "offered %d; self offered %d; sent min %s max %s; at 256: %d, calls after it %d; "
                "not offered in use (not players) %s; players offered %s; setups per frame max "
                "%s; base steps %s; skipped with a model (before the last offered) %d; offered "
                "without a model %d" % (
                    server, level, name, client, len(ps), len(real),
                    sum(int(p["calls"]) for p in ps), n("rule", lambda v: v == "ok"),
                    n("rule", lambda v: v != "ok"), n("backs", lambda v: v != "0"),
                    n("disorder", lambda v: v != "0"), n("hostother", lambda v: v != "0"),
                    n("edictoff", lambda v: v != "0"),
                    sum(int(p["free"]) for p in ps), sum(int(p["self"]) for p in ps),
                    min(sent, default="-"), max(sent, default="-"),
                    sum(1 for v in sent if v == 256),
                    sum(int(p["afterfull"]) for p in ps),
                    sorted({p["notusedlist"] for p in ps})[:4],
                    sorted({p["players"] for p in ps})[:4],
                    max((int(p["setups"]) for p in ps), default=0),
                    sorted({p["basestep"] for p in ps})[:6],
                    sum(int(p["skipm"] or 0) for p in ps), sum(int(p["offm0"] or 0) for p in ps)))
        lines.append("%s L%d orphans %d" % (server, level, len(checks.of(lv, "probe-orphan"))))
    return lines


def cmd_probe(opts):
    """rooms probe SERVER [MAPS] [PATHS...]: the packet probe on SERVER over the
    maps (comma-separated; default crowd,big,rooms), extra compiled maps given
    by path copied into the run; prints the summary and keeps the logs."""
    server = opts.args[0]
    maps = (opts.args[1] if len(opts.args) > 1 else "crowd,big,rooms").split(",")
    extra = [a for a in opts.args[2:] if not a.startswith("edicts=")]
    edicts = [a.split("=")[1] for a in opts.args[2:] if a.startswith("edicts=")]
    os.makedirs(opts.work, exist_ok=True)
    path = os.path.join(opts.work, "probe-%s-%d.scene" % (server, os.getpid()))
    plugins = [opts.driver, opts.plugin, opts.recorder]
    kwargs = dict(clients=[("viewer", []), ("second", [])], keep=True, maps=extra,
                  env={"KAZ_RH_PROBE": "1"})
    if server == "wine":
        # The Windows server starts on box1 only: the maps follow it.
        import wine
        maps = ["box1"] + maps
        probe_scene(path, maps, "valve")
        run = wine.WineRun(opts, wine.ensure_prefix(opts), path, plugins, "probe", **kwargs)
    else:
        realhost.kit_or_skip(opts, server)
        probe_scene(path, maps, realhost.Layout(opts.kit, server).game)
        run = realhost.Run(opts, server, path, plugins, "probe", first_map=maps[0], **kwargs)
    if edicts:
        # The game's edict limit (liblist.gam's `edicts`, which Xash3D reads).
        lay = run.lay

        def lay_with_edicts():
            lay()
            with open(os.path.join(run.srv, run.layout.game, "liblist.gam"), "a") as f:
                f.write('edicts "%s"\n' % edicts[0])
        run.lay = lay_with_edicts
    run.play(40 + 15 * len(maps))
    ev = checks.parse(run.events_text())
    for line in probe_summary(ev, server):
        print(line)
    print("probe %s: %.1f s wall, logs in %s; Too many entities: %d" % (
        server, run.elapsed, run.dir, checks.console(run.server_log).count("Too many entities")))
    return 0


def cmd_rooms(opts):
    if opts.args[0] == "probe":
        opts.args = opts.args[1:]
        return cmd_probe(opts)
    if opts.args[0] == "anchors":
        opts.args = opts.args[1:]
        return cmd_anchors(opts)
    server = opts.args[0]
    realhost.kit_or_skip(opts, server)
    with open(os.path.join(opts.kit, "maps/rooms.json")) as f:
        rooms = json.load(f)["rooms"]
    scene, ours = scene_of(opts, server)
    plugins = [opts.driver, opts.plugin, opts.recorder]
    client = ("viewer", [])
    amxx = None
    if server in HIDDEN:
        amxx = ("after", [p for p in realhost.amxx_sources()
                          if os.path.basename(p) == "kaz_rh_hide.sma"])
    env = {"KAZ_RH_EYES": "1", "KAZ_RH_PROBE": "1"}
    for name in HIDDEN_AFTER.get(server, ()):
        env["KAZ_RH_HIDE_AFTER"] = "viewer %s %s" % (name, HIDDEN_AFTER_LEVELS)
    try:
        run = realhost.play_with_clients(
            "realhost rooms %s" % server,
            lambda: realhost.Run(opts, server, scene, plugins, "rooms", client=client,
                                 keep=opts.keep, first_map="rooms", amxx=amxx,
                                 env=env), 120)
    finally:
        if ours:
            os.unlink(scene)
    if run is None:
        return 1
    failed = judge(run, server, rooms)
    if failed and not opts.keep:
        print("realhost: logs kept in %s" % run.dir)
    elif not failed:
        run.cleanup()
    return 1 if failed else 0
