"""Counter-Strike's own bots (the kit's cstrike-bots: `bot_enable 1` in
game_init.cfg, a BotProfile.db of four names) watched by the real client, in
a run of its own on ReHLDS (scenes/bots.scene). The game adds them, drives
them through rounds, and removes them (`kick`, `bot_kick`, `bot_quota`, the
engine at a level change); bots never type, so everything is judged from
what the driver and the recorder logged.
"""

import os
import shutil

import checks
import realhost

BOTS = ("Tango", "Xray", "Yankee", "Zulu")
LEFT = "[KAZ] Reset to normal! (Target disconnected from server)\n"
# The class each of the game's models stands for, as its team's class menu
# numbers them (the fifth: Condition Zero's).
CS_CLASSES = {"terror": 1, "leet": 2, "arctic": 3, "guerilla": 4, "militia": 5,
              "urban": 1, "gsg9": 2, "sas": 3, "gign": 4, "spetsnaz": 5}


class BotsRun(realhost.Run):
    """A Counter-Strike run with the kit's bot files in its game folder."""

    def lay(self):
        super().lay()
        bots = os.path.join(self.layout.kit, "cstrike-bots")
        for name in os.listdir(bots):
            shutil.copy2(os.path.join(bots, name), os.path.join(self.srv, self.layout.game))


def joins(events):
    """Each player's first state line in a slot: the game's own bots reach no
    plugin's ClientConnect or ClientPutInServer (the game calls its own), so
    the driver's look at every slot each frame is where they show."""
    seen, out = set(), []
    for e in events:
        if e.kind == "event" and e.line.split()[3] == "disconnect":
            seen.discard((e["ent"], e["name"]))
        elif e.kind == "spectator" and (e["ent"], e["client"]) not in seen:
            seen.add((e["ent"], e["client"]))
            out.append(e)
    return out


def index_of(events, name):
    return next((int(e["ent"]) for e in joins(events) if e["client"] == name), None)


def left_at(events, name):
    return next((e.g for e in checks.of(events, "event", name=name)
                 if e.line.split()[3] == "disconnect"), None)


def dead_spans(events, name):
    """(died, spawned) times of a player, from the driver's state lines."""
    spans, since = [], None
    for e in checks.of(events, "spectator", client=name):
        dead = e["dead"] != "0" or e["iuser1"] != "0" or e["flag"] != "0"
        if dead and since is None:
            since = e.g
        elif not dead and since is not None:
            spans.append((since, e.g))
            since = None
    if since is not None:
        spans.append((since, 1e9))
    return spans


def game_numbers(events):
    """A HUD line's class and team as the game gave them to its bot: the
    class of the model in his user info, the team its TeamInfo told."""
    def numbers(h):
        name = checks.HUD.match(h["text"]).group(1)
        models = [e["model"] for e in checks.of(events, "model", client=name) if e.g <= h.g]
        model = models[-1] if models else ""
        team = [checks.CS_TEAMS.get(e["team"], "0") for e in checks.of(events, "game-team")
                if e["player"] == name and e.g <= h.g][-1:]
        return (str(CS_CLASSES.get(model, 0)), team[0] if team else "0")
    return numbers


def check_left(r, level, since, target, label, anchor_seen=True):
    """The watched bot leaves (after `since`): the watcher, who watched him
    until then, is told, gets his own view back, the bot's anchor goes (seen
    where a frame follows), and no HUD line about him follows. Taken in the
    log's order: it all happens within the frame he leaves in."""
    gone = next((e for e in level if e.g >= since and e.kind == "event" and
                 e["name"] == target and e.line.split()[3] == "disconnect"), None)
    at = level.index(gone) if gone else len(level)
    viewer = str(index_of(level, "viewer"))
    before = [(e["view"], e["owner"]) for e in checks.of(level[:at], "setview", client="viewer")]
    after = [(e["view"], e["owner"]) for e in checks.of(level[at:], "setview", client="viewer")]
    told = [e["text"] for e in checks.of(level[at:], "chat", to="viewer")
            if e["text"].startswith("[KAZ]")]
    freed = checks.of(level[at:], "anchor-freed", owner=target)
    r.check("%s: %s, watched, leaves: the viewer is told, gets his own view back%s" %
            (label, target, ", the anchor is released" if anchor_seen else ""),
            gone is not None and before[-1:] and before[-1][1] == target and
            after[:1] == [(viewer, "-")] and told[:1] == [LEFT] and
            (freed or not anchor_seen),
            "left: %s; views before %s, after %s; texts %s" % (gone, before[-1:], after[:2],
                                                               told[:2]))
    # The game adds its bots again by the same names (bot_quota): a HUD line
    # about a new one of that name is no line about the one who left.
    back = next((i for i in range(at + 1, len(level)) if level[i].kind == "spectator" and
                 level[i]["client"] == target), len(level))
    late = [e for e in checks.of(level[at:back], "hud", to="viewer")
            if e["text"].startswith(target + " (")]
    r.check("%s: no HUD line about %s after he left" % (label, target),
            gone is not None and not late, str([e["text"] for e in late[:2]]))


def judge(run, server):
    every = checks.parse(run.events_text())
    s = checks.Story(every)
    r = checks.Report("realhost bots %s" % server)
    log = checks.console(run.server_log)
    checks.check_scene_ran(r, every, log, run, 2)
    l1, l2 = s.level(1), s.level(2)
    joined = {e["client"]: int(e["flags"]) for e in joins(every) if e["client"] in BOTS}
    r.check("the game's bots join as fake clients (%s)" % ", ".join(sorted(joined)),
            set(joined) == set(BOTS) and all(f & 0x2000 for f in joined.values()),
            str(joined))

    # Tango across rounds: the watch, his death, the new round.
    anchor = s.anchor_of(1, "Tango")
    w = s.window(1, "watch")
    r.check("kaz #index of a bot of the game: the view is Tango's anchor, with its text",
            checks.views(w, "viewer")[:1] == [(anchor, "Tango")] and
            checks.chats(w, "viewer")[:1] == [checks.KAZ_SET % "Tango"],
            "%s %s" % (checks.views(w, "viewer"), checks.chats(w, "viewer")))
    checks.check_hud(r, w, "viewer", "Tango", "watching Tango", numbers=game_numbers(l1))
    w = s.window(1, "death")
    died = [d for d in dead_spans(l1, "Tango") if d[0] >= w[0].g - 0.1] if w else []
    t, spawn = died[0] if died else (1e9, 1e9)
    huds = checks.of(w, "hud", to="viewer")
    r.check("Tango dies: no HUD line about him while he is dead (%.1f s), his anchor stays "
            "where he fell" % (spawn - t),
            died and not [h for h in huds if t + checks.NEXT_THINK < h.g < spawn - 0.05] and
            len({e["at"] for e in checks.of(w, "follow", ent=anchor)
                 if t + checks.NEXT_THINK < e.g < spawn}) <= 1,
            "dead %s; HUD %s" % (died, [h.g for h in huds]))
    r.check("the terrorists lose the round", checks.of(w, "game-text", text="#CTs_Win") != [], "")
    checks.check_comeback(r, l1, w, "the new round", "Tango", anchor)
    r.check("and the view stays on him until the round ends (no view of kaz_mm's but the "
            "comeback)", [v[1] for v in checks.views(w, "viewer")] == ["Tango"],
            str(checks.views(w, "viewer")))

    # Jump cycling over the bots and himself.
    w = s.window(1, "cycle")
    index = {e["client"]: int(e["ent"]) for e in joins(l1) if e.g <= w[0].g} if w else {}
    names = [n for _, n in sorted((i, n) for n, i in index.items())]
    got = [o for _, o in checks.views(w, "viewer")]
    want = []
    if "Xray" in names:
        k = names.index("Xray")
        want = ["Xray"] + [names[(k + j) % len(names)] for j in (1, 2, 3)]
    r.check("jump steps from Xray through the players in index order, bots and himself (%s)" %
            " -> ".join(want), got[:4] == want and len(want) == 4, str(got))

    # (No frame follows the level's last: the anchors' release at its end is
    # the soaks' and the stories' to see.)
    w = s.window(1, "level-end")
    last = next((o for _, o in checks.views(w, "viewer")), None)
    for mark, target, label in (("kick", "Xray", "kick"), ("bot-kick", "Tango", "bot_kick"),
                                ("level-end", last, "a level change")):
        w = s.window(1, mark)
        check_left(r, l1, w[0].g if w else 1e9, target, label, mark != "level-end")
    back = [e["client"] for e in joins(s.window(1, "kick", until="level-end"))]
    r.check("the kick leaves the game's quota as it was: a bot comes back (%s), and the "
            "viewer watches the last one (%s) as the level ends" % (", ".join(back), last),
            len(back) == 1 and last == back[0], "")
    w = s.window(1, "level-end")
    r.check("a level change: the engine drops %s before the level ends" % last,
            left_at(w, last) is not None and any(
                e.g >= left_at(w, last) for e in checks.of(w, "event")
                if e.line.split()[3] == "deactivate"), "")
    first = [e["owner"] for e in checks.of(l2, "viewent", client="viewer")][:1]
    r.check("and in the next level his view is his own", first == ["-"], str(first))

    # bot_quota: one bot watched while the quota fills the server, then empties it.
    w = s.window(2, "quota", until="quota-empty")
    target = next((o for _, o in checks.views(w, "viewer")), None)
    filled = [e["client"] for e in joins(l2) if e in s.window(2, "quota-fill")]
    views = checks.views(s.window(2, "quota-fill"), "viewer")
    huds = checks.of(s.window(2, "quota-fill"), "hud", to="viewer")
    r.check("bot_quota 4 fills the server (%s) during the watch of %s: the watch goes on, its "
            "HUD lines too" % (", ".join(filled), target),
            target in BOTS and len(filled) == 3 and not views and len(huds) >= 2 and
            all(h["text"].startswith(target + " (") for h in huds),
            "views %s, HUD %s" % (views, [h["text"] for h in huds]))
    w = s.window(2, "quota-empty")
    gone = [e["name"] for e in checks.of(w, "event")
            if e.line.split()[3] == "disconnect" and e["name"] != "viewer"]
    r.check("bot_quota 0 empties it: every bot leaves (%s), every anchor of theirs released" %
            ", ".join(gone), len(gone) == 4 and
            {e["owner"] for e in checks.of(w, "anchor-freed")} == set(gone), str(gone))
    if target:
        check_left(r, l2, w[0].g, target, "bot_quota 0")
    for level in (1, 2):
        huds, packets, bad = checks.agreement(s.level(level), "viewer")
        r.check("level %d: his HUD lines (%d) and packets (%d) agree with the view the game and "
                "the engine show him" % (level, huds, packets), not bad, "; ".join(bad[:4]))
    complaints = checks.server_complaints(run.server_log)
    r.check("no engine error or warning beyond the kit's own", not complaints,
            "; ".join(complaints[:5]))
    return r.close()


def cmd_bots(opts):
    server = opts.args[0] if opts.args else "cstrike"
    realhost.kit_or_skip(opts, server)
    if not os.path.isdir(os.path.join(opts.kit, "cstrike-bots")):
        return realhost.kit_or_skip(opts, "missing-bots")
    scene = os.path.join(opts.scenes, "bots.scene")
    plugins = [opts.driver, opts.plugin, opts.recorder]
    run = realhost.play_with_clients(
        "realhost bots %s" % server,
        lambda: BotsRun(opts, server, scene, plugins, "bots", client=("viewer", []),
                        keep=opts.keep, maxplayers=12), 90)
    if run is None:
        return 1
    failed = judge(run, server)
    if failed and not opts.keep:
        print("realhost: logs kept in %s" % run.dir)
    elif not failed:
        run.cleanup()
    return 1 if failed else 0
