"""A watch across rooms on the kit's rooms.bsp, in a short run of its own on the
first level (after a level change the Xash3D client gets no packets).

The real client stands in room A and watches bob in room C, which A cannot
see. While he watches, the packets the engine builds for him hold what bob's
eyes see: C's sprites and players (dave), bob left out, bob's anchor without
its model, and nothing of room A but himself (no A sprite, not carl); after
kaz_back, room A's again and nothing of C. The recorder logs which map sprites
(env_sprite, the anchors' model too, told apart by class) each packet holds,
and where each sprite stands; maps/rooms.json gives the rooms' boxes.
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


# The scene of each server; on ReHLDS the levels of crowd_levels.scene follow.
SCENES = {"xash": "rooms.scene", "rehlds": "rooms.scene", "cstrike": "rooms_cstrike.scene"}
THEN_CROWD = ("rehlds",)


def scene_of(opts, server):
    """The scene file of a server's run, and whether it is one of our own to
    remove after the run."""
    path = os.path.join(opts.scenes, SCENES.get(server, "rooms.scene"))
    if server not in THEN_CROWD:
        return path, False
    with open(path) as f, open(os.path.join(opts.scenes, "crowd_levels.scene")) as tail:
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
            ("rooms, crowd and rooms again" if crowd else "rooms"),
            maps == (["rooms", "crowd", "rooms"] if crowd else ["rooms"]) and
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
        check_crowd(r, [e for e in every if e.level == 2])
        check_level_change(r, ev, [e for e in every if e.level == 3])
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


def check_crowd(r, ev):
    """On crowd the anchors come after the map's 400 entities, and ReHLDS puts
    at most 256 entities in a packet, taking them in index order: the packet's
    last place is kept for the anchor the watcher views, so his client
    receives it in every packet built from it."""
    made = {e["owner"]: int(e["ent"]) for e in checks.of(ev, "anchor-made")}
    views = checks.of(ev, "setview", client="viewer", owner="bob")
    since = views[0].g if views else 1e9
    lines = checks.of(ev, "packet", client="viewer")
    watched = [e for e in lines if e.g >= since and e["view"] == "bob"]
    shown = [a for e in watched for a in checks.packet_items(e)[1]]
    r.check("crowd: the viewer's view is bob's anchor (entity %s)" % made.get("bob"),
            bool(views) and views[0]["view"] == str(made.get("bob")),
            str([v.line for v in views]))
    r.check("crowd: bob's anchor, entity %s, without its model, is in every packet built from it "
            "(%d logged as they changed; a packet holds 256 entities, the map's come first)" %
            (made.get("bob"), len(watched)),
            bool(watched) and min(made.values(), default=0) > 256 and
            all(checks.packet_items(e)[1] == [["anchor", "bob", "model=0", "eflags=1"]]
                for e in watched),
            "anchors %s, in the packets: %s" % (made, shown[:6]))
    r.check("crowd: bob is left out of them all",
            bool(watched) and all("bob" not in checks.packet_items(e)[0] for e in watched),
            str([e["sent"] for e in watched][:3]))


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
        out += ["at 0.2 bot %s" % b for b in ("ann", "ben", "cid", "dot")]
        if game == "cstrike":
            out += ["at 0.3 cmd %s jointeam %d" % (b, 1 + k % 2)
                    for k, b in enumerate(("ann", "ben", "cid", "dot"))]
            out += ["at 0.4 cmd %s joinclass 1" % b for b in ("ann", "ben", "cid", "dot")]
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


def cmd_rooms(opts):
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
    try:
        run = realhost.play_with_clients(
            "realhost rooms %s" % server,
            lambda: realhost.Run(opts, server, scene, plugins, "rooms", client=client,
                                 keep=opts.keep, first_map="rooms", env={"KAZ_RH_EYES": "1"}), 90)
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
