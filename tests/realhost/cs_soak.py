"""A random soak on Counter-Strike (ReHLDS, cs.so, AMX Mod X beside kaz_mm) with
the real client: random rounds, deaths, restarts, team changes, spectators,
kaz, kaz_back and jump by bots and the client, the AMX Mod X plugins' camera
and hiding, level changes. Judged by what the README promises, from the
recorder's log alone, so a kept run can be judged again:

    realhost.py [paths] cs-soak SECONDS [SEED [LEVEL_SECONDS]]
                                                 play a random scene of about SECONDS
                                                 (levels of 90 s of play by default)
    realhost.py [paths] cs-soak-judge RUN_DIR    judge a kept run's log again

The scene is drawn from SEED (the time when none is given) and written into
the run's folder as `scene`; the seed is printed, so a finding is played
again with the same seed.
"""

import collections
import os
import random

import checks
from checks import HUD, NEXT_THINK, Report, agreement, of, parse

BOTS = ["ann", "ben", "cid", "dot", "eli"]
VIEWER = "viewer"
MAPS = ["box1", "box2", "box3"]
# Scene seconds a level plays after its set-up; the level change and the
# client's reconnect cost a few more in wall time.
LEVEL_SECONDS = 90.0
SETUP_SECONDS = 6.0
LEVEL_CHANGE_SECONDS = 6.0


class Scene:
    """The lines of a scene, at times of the level's clock."""

    def __init__(self):
        self.lines = []
        self.counts = collections.Counter()

    def level(self, name):
        self.lines.append("level %s" % name)

    def at(self, t, text, kind=None):
        self.lines.append("at %.1f %s" % (t, text))
        if kind:
            self.counts[kind] += 1


def draw_level(scene, rng, number, last, length):
    """One level: five bots and the client join teams, then random events.
    The client's jump is pressed only where he is sure to be alive and in a
    team (this client crashes at a second press as an observer): after a
    round restart and a wait for his spawn, never once he may be a spectator
    (the level's last part)."""
    scene.level(MAPS[(number - 1) % len(MAPS)])
    here = list(BOTS)
    for b in here:
        scene.at(0.5, "bot %s" % b)
    for i, b in enumerate(here):
        scene.at(0.6, "cmd %s jointeam %d" % (b, 1 + i % 2))
    for b in here:
        scene.at(0.7, "cmd %s joinclass %d" % (b, rng.randint(1, 4)))
    scene.at(1.0, "await %s 30" % VIEWER)
    scene.at(1.3, "stuff %s jointeam 2" % VIEWER)
    scene.at(1.6, "stuff %s joinclass 1" % VIEWER)
    scene.at(5.0, "stuff %s kaz %s" % (VIEWER, rng.choice(here)), "viewer-kaz")
    t = SETUP_SECONDS
    end = SETUP_SECONDS + length
    spectating_part = end - length * 0.2
    gone = []
    while t < end:
        everyone = here + [VIEWER]
        kind = rng.choices(
            ["kill", "restart", "bot-team", "bot-spectator", "bot-kaz", "bot-back", "bot-jump",
             "viewer-kaz", "viewer-back", "viewer-jump", "viewer-team", "viewer-spectator",
             "fade", "move", "camera", "hide", "leave", "join"],
            [7, 3, 3, 2, 6, 2, 4, 9, 4, 3, 1, 1, 1, 3, 3, 1, 1, 1])[0]
        if kind == "kill":
            scene.at(t, "kill %s" % rng.choice(everyone), kind)
        elif kind == "restart":
            scene.at(t, "server sv_restart 1", kind)
        elif kind == "bot-team" and here:
            b = rng.choice(here)
            scene.at(t, "cmd %s jointeam %d" % (b, rng.randint(1, 2)), kind)
            scene.at(t + 0.2, "cmd %s joinclass %d" % (b, rng.randint(1, 4)))
            t += 0.2
        elif kind == "bot-spectator" and here:
            scene.at(t, "cmd %s jointeam 6" % rng.choice(here), kind)
        elif kind == "bot-kaz" and here:
            scene.at(t, "cmd %s kaz %s" % (rng.choice(here), rng.choice(everyone)), kind)
        elif kind == "bot-back" and here:
            scene.at(t, "cmd %s kaz_back" % rng.choice(here), kind)
        elif kind == "bot-jump" and here:
            scene.at(t, "jump %s" % rng.choice(here), kind)
        elif kind == "viewer-kaz":
            target = rng.choice(everyone)
            if rng.random() < 0.2:
                target = "#%d" % rng.randint(0, 12)
            scene.at(t, "stuff %s kaz %s" % (VIEWER, target), kind)
        elif kind == "viewer-back":
            scene.at(t, "stuff %s kaz_back" % VIEWER, kind)
        elif kind == "viewer-jump" and t < spectating_part:
            scene.at(t, "stuff %s jointeam 2" % VIEWER)
            scene.at(t + 0.2, "stuff %s joinclass 1" % VIEWER)
            scene.at(t + 0.3, "server sv_restart 1")
            scene.at(t + 1.6, "await-alive %s 6" % VIEWER)
            scene.at(t + 1.7, "stuff %s +jump" % VIEWER, kind)
            scene.at(t + 1.9, "stuff %s -jump" % VIEWER)
            t += 1.9
        elif kind == "viewer-team" and t < spectating_part:
            scene.at(t, "stuff %s jointeam %d" % (VIEWER, rng.randint(1, 2)), kind)
            scene.at(t + 0.2, "stuff %s joinclass %d" % (VIEWER, rng.randint(1, 4)))
            t += 0.2
        elif kind == "viewer-spectator" and t >= spectating_part:
            scene.at(t, "stuff %s jointeam 6" % VIEWER, kind)
        elif kind == "fade":
            scene.at(t, "server mp_fadetoblack %d" % rng.randint(0, 1), kind)
        elif kind == "move" and here:
            scene.at(t, "move %s %d 0 0 %d" % (rng.choice(here), rng.choice([0, 150, 250]),
                                                 rng.randint(0, 359)), kind)
        elif kind == "camera":
            scene.at(t, "server kaz_rh_view %s %s" % (VIEWER, rng.choice(["on", "off"])), kind)
        elif kind == "hide":
            who = rng.choice(here + ["-"]) if here else "-"
            scene.at(t, "server kaz_rh_hide %s %s" % (VIEWER, who) if who != "-"
                     else "server kaz_rh_hide -", kind)
        elif kind == "leave" and len(here) > 2:
            b = rng.choice(here)
            here.remove(b)
            gone.append(b)
            scene.at(t, "kick %s" % b, kind)
        elif kind == "join" and gone:
            b = gone.pop(0)
            here.append(b)
            scene.at(t, "bot %s" % b, kind)
            scene.at(t + 0.1, "cmd %s jointeam %d" % (b, rng.randint(1, 2)))
            scene.at(t + 0.2, "cmd %s joinclass %d" % (b, rng.randint(1, 4)))
            t += 0.2
        t += rng.uniform(0.3, 1.2)
    # The scene's times never go back: the driver plays its lines in order.
    end = max(t, end)
    scene.at(end, "server kaz_rh_view %s off" % VIEWER)
    scene.at(end, "server kaz_rh_hide -")
    scene.at(end + 0.1, "count")
    if last:
        scene.at(end + 0.3, "server quit")
    else:
        scene.at(end + 0.3, "server changelevel %s" % MAPS[number % len(MAPS)], "level-change")


def write_scene(path, seconds, seed, level_seconds=LEVEL_SECONDS):
    """The scene of a soak of about `seconds`; returns its levels, their
    length and the events drawn, by kind."""
    rng = random.Random(seed)
    levels = max(1, int(round(seconds / (level_seconds + SETUP_SECONDS + LEVEL_CHANGE_SECONDS))))
    length = max(10.0, seconds / levels - SETUP_SECONDS - LEVEL_CHANGE_SECONDS)
    scene = Scene()
    scene.lines.append("# generated: the Counter-Strike soak, seed %d, %d levels" % (seed, levels))
    for n in range(1, levels + 1):
        draw_level(scene, rng, n, n == levels, length)
    with open(path, "w") as f:
        f.write("\n".join(scene.lines) + "\n")
    return levels, length, scene.counts


def alive_at(events):
    """name -> [(time, playing)] from the game's state of each player."""
    states = collections.defaultdict(list)
    for e in of(events, "spectator"):
        out = e["dead"] != "0" or e["iuser1"] != "0" or e["flag"] == "1"
        states[e["client"]].append((e.g, not out))
    return states


def out_at(states, name, g):
    """Whether `name` was dead or an observer at `g` with no change of his state
    within a think of it: a real client's state is logged at his next packet,
    a little after the game changed it."""
    changes = [(t, ok) for t, ok in states.get(name, [])]
    before = [ok for t, ok in changes if t <= g - NEXT_THINK][-1:]
    near = [t for t, _ in changes if g - NEXT_THINK < t <= g + NEXT_THINK]
    return before == [False] and not near


def dead_targets(events):
    """HUD lines about a target who was dead or an observer."""
    states = alive_at(events)
    bad = []
    for h in of(events, "hud"):
        m = HUD.match(h["text"])
        if m and out_at(states, m.group(1), h.g):
            bad.append("g=%.3f: HUD line to %s about %s, who is dead or an observer" %
                       (h.g, h["to"], m.group(1)))
    return bad


def views_taken(events):
    """kaz_mm's SetView while another view is the client's: a camera another
    plugin set, or (to an anchor) the game's view of the dead and observers."""
    import amxx.story
    states = alive_at(events)
    own, bad, leaving, pending = {}, [], set(), {}
    for e in events:
        # Whoever set the view last (in the log's order) holds it; another
        # plugin's camera from the first packet the engine builds from it
        # (its SetView passes no engine hook: kaz_mm learns it there).
        if e.kind == "game-setview":
            own[e["client"]] = e["owner"] == "-"
            pending.pop(e["client"], None)
        elif e.kind == "setview" and not amxx.story.made_by_kaz_mm(e):
            if e["owner"] == "-" and e["class"] == "player":
                own[e["client"]] = True
                pending.pop(e["client"], None)
            else:
                pending[e["client"]] = e["view"]
        elif e.kind == "viewent" and pending.get(e["client"]) == e["view"]:
            own[e["client"]] = False
            del pending[e["client"]]
        elif e.kind == "event" and e.line.split()[3:4] == ["disconnect"]:
            # A leaver gets his own view back, whoever held it.
            leaving.add(e["name"])
        elif e.kind == "setview" and own.get(e["client"]) is False and \
                e["client"] not in leaving:
            bad.append("g=%.3f: %s's view set to %s under another plugin's camera" %
                       (e.g, e["client"], e["owner"] + "'s anchor" if e["class"] == "func_wall"
                        else "himself"))
            own[e["client"]] = None  # kaz_mm's view now, whoever held it
        elif e.kind == "setview":
            # kaz_mm's view: another plugin's camera not yet built from is gone.
            own[e["client"]] = None
            pending.pop(e["client"], None)
            if e["class"] == "func_wall" and out_at(states, e["client"], e.g):
                bad.append("g=%.3f: %s's view set to %s's anchor while the game shows him its "
                           "own" % (e.g, e["client"], e["owner"]))
    return bad


def anchor_counts(events):
    """Anchors alive per owner (never two), and samples with more anchors
    than players."""
    alive = collections.Counter()
    bad = []
    for e in events:
        if e.kind == "anchor-made":
            alive[e["owner"]] += 1
            if alive[e["owner"]] > 1:
                bad.append("g=%.3f: a second anchor for %s" % (e.g, e["owner"]))
        elif e.kind == "anchor-freed":
            alive[e["owner"]] -= 1
        elif e.kind == "anchors" and int(e["anchors"]) > int(e["players"]):
            bad.append("g=%.3f: %s anchors for %s players" % (e.g, e["anchors"], e["players"]))
    return bad


def judge(run_dir, server="cstrike", levels=None, exit_code=None):
    """Every promise over the kept log of a run; returns the failures."""
    import amxx.story
    with open(os.path.join(run_dir, "events.log"), errors="replace") as f:
        every = parse(f.read())
    ev, _ = amxx.story.by_kaz_mm(every)
    log = checks.console(os.path.join(run_dir, "server.log"))
    r = Report("realhost cs-soak %s" % server)
    played = sorted({e.level for e in ev if e.kind == "activate"})
    if levels is not None:
        r.check("the server ran every level (%d of %d)" % (len(played), levels),
                len(played) == levels and "Host_Error" not in log and exit_code in (0, None),
                "exit %s" % exit_code)
    r.check("the driver found Metamod's dispatch and the scene parsed",
            of(ev, "dispatch", found="1") != [] and not of(ev, "scene-error") and
            not of(ev, "scene-mismatch"), "")
    names = sorted({e["client"] for e in of(ev, "spectator")} | {VIEWER})
    problems, huds, packets = [], 0, 0
    per_level = []
    for level in played:
        lv = [e for e in ev if e.level == level]
        for name in names:
            h, p, bad = agreement(lv, name)
            huds += h
            packets += p
            problems += ["level %d, %s: %s" % (level, name, b) for b in bad]
        per_level.append(len(of(lv, "hud", to=VIEWER)))
    r.check("every HUD line (%d) and packet (%d) agrees with the view the game and the engine "
            "show its client" % (huds, packets), not problems, "; ".join(problems[:6]))

    def over_levels(find):
        """What `find` finds wrong in each level played, named by level."""
        found = []
        for level in played:
            found += ["level %d: %s" % (level, b)
                      for b in find([e for e in ev if e.level == level])]
        return found

    for rule, find in (("no HUD line about a dead target or an observer", dead_targets),
                       ("kaz_mm never sets a view the game or another plugin holds",
                        views_taken),
                       ("at most one anchor per player, never more anchors than players",
                        anchor_counts)):
        wrong = over_levels(find)
        r.check(rule, not wrong, "; ".join(wrong[:6]))
    counts = sorted({e["entities"] for e in of(ev, "activate")})
    r.check("the entity count at every level start is the first level's (%s)" % counts,
            len(counts) == 1, str(counts))
    watched = sorted({e.level for e in of(ev, "setview", client=VIEWER, **{"class": "func_wall"})})
    r.check("the client watched someone on every level (%d of %d; HUD lines %s)" %
            (len(watched), len(played), per_level), watched == played, str(watched))
    fault = checks.client_fault(type("R", (), {
        "client_logs": lambda self: [os.path.join(run_dir, "client.log")],
        "events_text": lambda self: open(os.path.join(run_dir, "events.log"),
                                         errors="replace").read()})())
    r.check("the real client did its part", fault is None, str(fault))
    complaints = checks.server_complaints(os.path.join(run_dir, "server.log"))
    r.check("no engine error or warning beyond the kit's own", not complaints,
            "; ".join(complaints[:5]))
    figures(every, played)
    return r.close()


def figures(every, played):
    kinds = collections.Counter(e.kind for e in every)
    performed = collections.Counter()
    for e in every:
        if e.kind in ("type", "stuff"):
            words = e["text"].split()
            performed["%s %s" % (e.kind, words[0] if words else "")] += 1
    span = sum(max((e.g for e in every if e.level == lvl), default=0) for lvl in played)
    print("cs-soak figures: %d levels, %.0f s of game time; %d log events: %s" %
          (len(played), span, len(every), ", ".join(
              "%s %d" % (k, kinds[k]) for k in ("hud", "setview", "game-setview", "chat",
                                                  "packet", "spectator", "anchor-made",
                                                  "anchor-freed", "kill", "type", "stuff",
                                                  "game-command", "mark"))))
    print("cs-soak commands: %s" % ", ".join("%s %d" % kv for kv in sorted(performed.items())))


def cmd_soak(opts, realhost):
    seconds = float(opts.args[0]) if opts.args else 60.0
    seed = int(opts.args[1]) if len(opts.args) > 1 else int.from_bytes(os.urandom(4), "little")
    level_seconds = float(opts.args[2]) if len(opts.args) > 2 else LEVEL_SECONDS
    server = "cstrike"
    realhost.kit_or_skip(opts, server)
    os.makedirs(opts.work, exist_ok=True)
    import tempfile
    scene = tempfile.mktemp(prefix="cs-soak-", suffix=".scene", dir=opts.work)
    levels, length, drawn = write_scene(scene, seconds, seed, level_seconds)
    print("cs-soak: seed %d, %d levels, drawn: %s" %
          (seed, levels, ", ".join("%s %d" % kv for kv in sorted(drawn.items()))))
    plugins = [opts.driver, opts.plugin, opts.recorder]
    client = (VIEWER, [("_tgw_yq", "s3cret")])
    amxx = (realhost.AMXX_ORDER[server], realhost.amxx_sources())
    bound = 60 + levels * (length + SETUP_SECONDS + 40)
    # A run whose client failed is played once more (not the plugin's failure).
    run = realhost.play_with_clients(
        "cs-soak", lambda: realhost.Run(opts, server, scene, plugins, "cs-soak", client=client,
                                        maxplayers=12, keep=True, amxx=amxx), bound)
    os.unlink(scene)  # the run keeps its copy as `scene`
    if run is None:
        return 1
    failed = judge(run.dir, server, levels, run.exit)
    if not failed and not opts.keep:
        run.cleanup()
    return 1 if failed else 0


def cmd_judge(opts):
    return 1 if judge(opts.args[0]) else 0

