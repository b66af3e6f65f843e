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


def judge(run, server, rooms):
    ev = checks.parse(run.events_text())
    r = checks.Report("realhost rooms %s" % server)
    log = checks.console(run.server_log)
    r.check("the scene ran on rooms and the server quit on its command",
            bool(checks.of(ev, "activate")) and "rooms" in
            {e["map"] for e in checks.of(ev, "activate")} and
            ("Server shutdown" in log or run.exit == 0),
            "activations %s, exit %s" % ([e.line for e in checks.of(ev, "activate")], run.exit))
    where = sprite_rooms(ev, rooms)
    count = {room: sum(1 for v in where.values() if v == room) for room in ("A", "B", "C", None)}
    # The two on B's ledge stand above the box the json gives B.
    r.check("the map's sprites stand in the rooms (A 4, B 4 and 2 on its ledge, C 4)",
            count == {"A": 4, "B": 4, "C": 4, None: 2}, str(count))

    own_at = next((e.g for e in checks.of(ev, "mark") if e.line.endswith(" own")), None)
    watch_at = next((e.g for e in checks.of(ev, "mark") if e.line.endswith(" watch")), None)
    back_at = next((e.g for e in checks.of(ev, "mark") if e.line.endswith(" back")), None)
    if None in (own_at, watch_at, back_at):
        r.check("the scene's marks", False, "own %s, watch %s, back %s" % (own_at, watch_at, back_at))
        return r.close()

    def in_force(kind, since, until):
        lines = checks.of(ev, kind, client="viewer")
        return [e for e in lines if e.g <= since][-1:] + [e for e in lines if since < e.g <= until]

    stuffed = {e["text"]: e.g for e in checks.of(ev, "stuff", who="viewer")}
    kaz_at, kaz_back_at = stuffed.get("kaz bob", 1e9), stuffed.get("kaz_back", 1e9)
    # Each phase from its mark (the view settled) to the next command.
    phases = [("before the watch", own_at, kaz_at, "-"),
              ("while he watches bob", watch_at, kaz_back_at, "bob"),
              ("after kaz_back", back_at, 1e9, "-")]
    for label, since, until, view in phases:
        sprites = in_force("packet-sprites", since, until)
        packets = in_force("packet", since, until)
        bad, seen = [], set()
        for e in sprites:
            rooms_sent = {where.get(i) for i in (e["sprites"].split(",") if e["sprites"] else [])}
            seen |= rooms_sent
            if e["view"] != view:
                bad.append("g=%.3f: built from view=%s" % (e.g, e["view"]))
            elif view == "bob" and "A" in rooms_sent:
                bad.append("g=%.3f: a sprite of room A from bob's eyes: %s" % (e.g, e["sprites"]))
            elif view == "-" and "C" in rooms_sent:
                bad.append("g=%.3f: a sprite of room C from room A: %s" % (e.g, e["sprites"]))
        own, far = ("C", "A") if view == "bob" else ("A", "C")
        r.check("%s: his packets hold sprites of room %s and none of room %s (%d changes)" %
                (label, own, far, len(sprites)),
                bool(sprites) and not bad and own in seen, "; ".join(bad[:3]) or str(seen))
        bad = []
        for e in packets:
            players, anchors = checks.packet_items(e)
            shown = [(a[1], a[2]) for a in anchors]
            if e["view"] != view:
                bad.append("g=%.3f: built from view=%s" % (e.g, e["view"]))
            elif view == "bob" and (sorted(players) != ["dave", "viewer"] or
                                    shown != [("bob", "model=0")]):
                bad.append("g=%.3f: %s" % (e.g, e["sent"]))
            elif view == "-" and (sorted(players) != ["carl", "viewer"] or shown):
                bad.append("g=%.3f: %s" % (e.g, e["sent"]))
        expect = ("room C's dave and himself, bob left out, bob's anchor without its model"
                  if view == "bob" else "room A's carl and himself, no anchor")
        r.check("%s: his packets hold %s (%d changes)" % (label, expect, len(packets)),
                bool(packets) and not bad, "; ".join(bad[:3]) or "no packet")

    # (At the level's end the plugin sets every player's own view again.)
    views = [e for e in checks.of(ev, "setview", client="viewer") if e.g <= back_at]
    r.check("the viewer's view: bob's anchor at kaz bob, his own at kaz_back",
            [v["owner"] for v in views] == ["bob", "-"], str([v.line for v in views]))
    made = {e["owner"]: int(e["ent"]) for e in checks.of(ev, "anchor-made")}
    print("realhost rooms %s: anchors at %s" % (server, sorted(made.items(), key=lambda x: x[1])))
    complaints = checks.server_complaints(run.server_log)
    r.check("no engine error or warning beyond the kit's own", not complaints, str(complaints[:5]))
    return r.close()


def cmd_rooms(opts):
    server = opts.args[0]
    realhost.kit_or_skip(opts, server)
    with open(os.path.join(opts.kit, "maps/rooms.json")) as f:
        rooms = json.load(f)["rooms"]
    game = realhost.Layout(opts.kit, server).game
    scene = os.path.join(opts.scenes, "rooms.scene" if game == "valve" else "rooms_%s.scene" % game)
    plugins = [opts.driver, opts.plugin, opts.recorder]
    client = ("viewer", [])
    run = realhost.play_with_clients(
        "realhost rooms %s" % server,
        lambda: realhost.Run(opts, server, scene, plugins, "rooms", client=client, keep=opts.keep,
                             first_map="rooms"), 90)
    if run is None:
        return 1
    failed = judge(run, server, rooms)
    if failed and not opts.keep:
        print("realhost: logs kept in %s" % run.dir)
    elif not failed:
        run.cleanup()
    return 1 if failed else 0
