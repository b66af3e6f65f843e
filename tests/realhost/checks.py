"""Assertions over what a real-server run logged: the driver's and recorder's
event log (one event a line: level, game time, kind, key=value fields, a
text= field last) and the server's console."""

import math
import os
import re

# Assertions that today's plugin fails for a fault being mended elsewhere:
# reported, not counted, until the mend lands; then they are taken out of here.
# A key stands for every check whose name holds it.
PENDING = {}


def pending_reason(name):
    return next((why for key, why in PENDING.items() if key in name), None)


ANSI = re.compile(r"\x1b\[[0-9;]*m")

# What the kit's servers print whatever the plugin does: game assets that the
# generated content leaves out, maps without light or visibility data, the
# machine's own name. Anything else that looks like a complaint counts.
KIT_NOISE = [
    r"Error: Could not load model (?!sprites/laserdot\.spr)\S+ from disk",
    r"Mod_TestBmodelLumps: \d+ warning\(s\)",
    r"Warning: map maps/box\d\.bsp has no (lightmaps|visibility)",
    r"Cvar_Set: variable '(v_dark|room_type)' not found",
    r"Cannot load xashcomm\.lst",
    r"Error: Could not get TCP/IPv6 address.*",
    r'Warning: FS_LoadImage: couldn\'t load "gfx/palette"',
    r"Warning: SV_LoadProgs: couldn't get physics API",
    # ReHLDS
    r"WARNING: Failed to load.*",
    r".*couldn't exec .*\.cfg",
    r"Warning: .*unknown command.*",
    r"WARNING:  W_LoadWadFile, couldn't load fonts\.wad",
    r"scandir failed:.*/(valve|cstrike)/SAVE",
    # Xash3D with cs.so: a command name both define, cvars of HLDS's own, the
    # bots' cvar that server.cfg sets before bots are enabled, and a model
    # whose name holds "error".
    r"Error: Cmd_AddServerCommand: game already defined",
    r'Warning: SV_CvarGetPointer: server tried to get non-existent cvar '
    r'"(voice_serverdebug|tutor_enable)"',
    r'Warning: Unknown command "bot_quota"',
    r"loading models/player/terror/terror\.mdl",
    # Counter-Strike's bots: the kit has no chatter file, and no map of it a
    # navigation file (the game makes one as the first bot joins).
    r"WARNING: Cannot access bot phrase database 'BotChatter\.db'",
    r"ERROR: Failed to load 'maps/\w+\.nav' file navigation map!",
]
COMPLAINT = re.compile(r"error|warn|fail|overflow|illegal|bad |can't|cannot|sys_error|host_error|"
                       r"segmentation|assert", re.I)


class Event:
    def __init__(self, line):
        head, _, text = line.partition(" text=")
        parts = head.split()
        self.level = int(parts[0][1:])
        self.g = float(parts[1][2:])
        self.kind = parts[2] if len(parts) > 2 else ""
        self.f = {}
        for p in parts[3:]:
            k, _, v = p.partition("=")
            self.f[k] = v
        if _:
            self.f["text"] = text.replace("\\n", "\n")
        self.line = line

    def __getitem__(self, key):
        return self.f.get(key, "")

    def __repr__(self):
        return self.line


def parse(text):
    events = []
    for line in text.splitlines():
        if re.match(r"^L\d+ g=", line):
            events.append(Event(line))
    return events


class Report:
    def __init__(self, title):
        self.title = title
        self.passed = self.failed = self.pending = 0

    def check(self, name, ok, detail=""):
        why = pending_reason(name)
        if why is not None:
            self.pending += 1
            state = "passes now: take it out of PENDING" if ok else "fails as expected"
            print("PENDING %s (%s): %s %s" % (name, why, state, detail if not ok else ""))
            return ok
        if ok:
            self.passed += 1
            print("PASS %s" % name)
        else:
            self.failed += 1
            print("FAIL %s: %s" % (name, detail))
        return ok

    def close(self):
        print("%s: %d passed, %d failed" % (self.title, self.passed, self.failed) +
              (" (%d pending)" % self.pending if self.pending else ""))
        return self.failed


class Story:
    """Queries over one run's events."""

    def __init__(self, events):
        self.ev = events

    def window(self, level, mark, until=None):
        """Events of a level from a mark to the next mark (or `until`)."""
        out, inside = [], False
        for e in self.ev:
            if e.level != level:
                continue
            if e.kind == "mark":
                if inside and (until is None or e.line.endswith(" " + until)):
                    break
                if e.line.endswith(" " + mark):
                    inside = True
                    continue
            if inside:
                out.append(e)
        return out

    def level(self, level):
        return [e for e in self.ev if e.level == level]

    def anchor_of(self, level, name):
        ents = [e["ent"] for e in self.level(level) if e.kind == "anchor-made" and e["owner"] == name]
        return ents[-1] if ents else None

    def index_of(self, level, name):
        for e in self.level(level):
            if e.kind in ("bot",) and e["name"] == name:
                return e["ent"]
            if e.kind == "event" and e["name"] == name and "ent" in e.f:
                return e["ent"]
        return None


def of(events, kind, **fields):
    return [e for e in events if e.kind == kind and all(e[k] == v for k, v in fields.items())]


def views(events, client):
    return [(e["view"], e["owner"]) for e in of(events, "setview", client=client)]


def chats(events, to):
    return [e["text"] for e in of(events, "chat", to=to)]


HUD = re.compile(r"^(.+) \((-?\d+) (-?\d+)\)\nH:(-?\d+) A:(-?\d+) Sp:(\d+) \((\d+)%\)$")


def check_hud(r, events, watcher, target, label, numbers=None):
    """`numbers` (the HUD line's event -> its class and team), where the
    game keeps them elsewhere than the target's entvars."""
    huds = [e for e in of(events, "hud", to=watcher)]
    truths = of(events, "truth")
    ok_text, bad = True, []
    for h in huds:
        m = HUD.match(h["text"])
        if not m or m.group(1) != target:
            ok_text = False
            bad.append(h["text"])
            continue
        t = [x for x in truths if x.g == h.g and x["name"] == target]
        if not t:
            continue
        t = t[0]
        expect = (numbers(h) if numbers else (t["class"], t["team"])) + (
            t["health"], t["armor"], t["speed"], t["pct"])
        if m.groups()[1:] != expect:
            ok_text = False
            bad.append("%r against %r" % (h["text"], expect))
    r.check("%s: HUD line text and values (%d lines)" % (label, len(huds)),
            len(huds) >= 3 and ok_text, "; ".join(bad[:3]) or "%d lines" % len(huds))
    layout = {(h["channel"], h["x"], h["y"], h["effect"], h["fade"], h["hold"], h["colour"],
               h["terminated"]) for h in huds}
    r.check("%s: HUD line layout (channel 1 at 0.03,0.10, white, fade 0/1 s, hold 5 s)" % label,
            layout == {("1", "245", "819", "0", "0,256", "1280", "ffffff00", "1")}, str(layout))
    gaps = [round(b.g - a.g, 3) for a, b in zip(huds, huds[1:])]
    r.check("%s: HUD line every 0.7 s of game time" % label,
            bool(gaps) and all(0.69 <= g <= 0.75 for g in gaps), str(gaps))
    return huds


def check_follow(r, events, owner, label):
    f = of(events, "follow", owner=owner)
    devs = [float(e["dev"]) for e in f] + [float(e["adev"]) for e in f]
    eyes = {e["eye"] for e in f}
    pts = [tuple(map(float, e["eye"].split(","))) for e in f]
    spread = max((math.dist(a, b) for a in pts for b in pts), default=0)
    yaws = {e["yaw"] for e in f}
    r.check("%s: %s's anchor at his eyes and angles while he moves (%d samples, %.0f units)" %
            (label, owner, len(f), spread),
            len(f) >= 3 and max(devs, default=1) < 0.5 and len(eyes) >= 3 and spread > 50 and
            len(yaws) >= 3,
            "max deviation %s, %d positions, spread %.0f" % (max(devs, default=None), len(eyes),
                                                             spread))
    # Not solid, glowing, not dissipating, fully there; the model is the sprite.
    looks = {(e["render"], e["solid"]) for e in f}
    r.check("%s: %s's anchor is a glowing, non-solid sprite" % (label, owner),
            looks == {("3,14,255", "0")} and all(e["model"] != "0" for e in f), str(looks))


def server_complaints(server_log):
    out = []
    with open(server_log, errors="replace") as f:
        for raw in f:
            line = ANSI.sub("", raw).strip()
            line = re.sub(r"^\[\d\d:\d\d:\d\d\] ", "", line)
            if not COMPLAINT.search(line):
                continue
            if any(re.fullmatch(p, line) for p in KIT_NOISE):
                continue
            out.append(line)
    return out


def console(server_log):
    with open(server_log, errors="replace") as f:
        return ANSI.sub("", f.read())


# What the engines print when another process holds the port they were given.
PORT_TAKEN = re.compile(r"Couldn't allocate (dedicated server IP port|IPv4 server port)")


def port_taken(server_log):
    try:
        with open(server_log, errors="replace") as f:
            return PORT_TAKEN.search(f.read()) is not None
    except FileNotFoundError:
        return False


def client_fault(run):
    """What a run's real client failed to do, in one line, or None: a crash
    (the client's own log says so), or a level it never entered or entered and
    never moved in within the scene's bound (the driver's `await`)."""
    for path in run.client_logs():
        try:
            with open(path, errors="replace") as f:
                crash = re.search(r"^.*Crash: signal.*$", ANSI.sub("", f.read()), re.M)
        except FileNotFoundError:
            continue
        if crash:
            return "the real client crashed (%s: %s)" % (os.path.basename(path),
                                                          crash.group(0).strip())
    for e in of(parse(run.events_text()), "await-timeout"):
        if e["entered"] == "1":
            return "the real client %s entered level %d but never moved within %s s" % (
                e["name"], e.level, e["waited"])
        return "the real client %s never entered level %d (waited %s s)" % (e["name"], e.level,
                                                                            e["waited"])
    return None


LEVEL_WORDS = {1: "one", 2: "two", 3: "three", 4: "four"}


def check_scene_ran(r, ev, log, run, count):
    """The scene played its `count` levels and the server quit on its
    command (ReHLDS dies with SIGSEGV after its message even then: judged by
    the log)."""
    levels = sorted({e.level for e in ev if e.kind == "activate"})
    r.check("the scene ran its %s levels and the server quit on its command" % LEVEL_WORDS[count],
            levels == list(range(1, count + 1)) and ("Server shutdown" in log or run.exit == 0),
            "levels %s, exit %s" % (levels, run.exit))


def story(run, server):
    ev = parse(run.events_text())
    s = Story(ev)
    r = Report("realhost %s" % server)
    log = console(run.server_log)
    check_scene_ran(r, ev, log, run, 4)

    # Loading, meta list, variables.
    check_meta_list(r, log)
    cv = {e["name"]: e for e in of(ev, "cvar") if e.level == 1}
    flags = {k: int(v["flags"] or 0) for k, v in cv.items()}
    r.check("kaz_version is 1.2, a server variable",
            cv.get("kaz_version") and cv["kaz_version"]["text"] == "" and
            cv["kaz_version"]["value"] == "1.2" and flags["kaz_version"] & 12 == 12 and
            '"kaz_version" is "1.2"' in log, str(cv.get("kaz_version")))
    r.check("kaz_setinfo is _tgw_yq",
            cv.get("kaz_setinfo") and cv["kaz_setinfo"]["value"] == "_tgw_yq" and
            flags["kaz_setinfo"] & 8 == 8, str(cv.get("kaz_setinfo")))
    r.check("kaz_password is empty and protected",
            cv.get("kaz_password") and cv["kaz_password"]["value"] == "" and
            flags["kaz_password"] & 0x28 == 0x28, str(cv.get("kaz_password")))

    # Access with a password.
    w = s.window(1, "access")
    alice_anchor = s.anchor_of(1, "alice")
    r.check("access with the right key: kaz works",
            (alice_anchor, "alice") in views(w, "bob") and
            "[KAZ] Setting view to 'alice'!\n" in chats(w, "bob"), str(views(w, "bob")))
    for who, how in (("carl", "a wrong key"), ("dave", "no key")):
        r.check("access with %s: no view, no text, the game gets the command" % how,
                not views(w, who) and not chats(w, who) and
                of(w, "game-command", who=who, text="kaz alice") != [],
                "%s %s" % (views(w, who), chats(w, who)))

    bob = s.index_of(1, "bob")
    r.check("kaz_back ends the watch of a player who lost his access",
            views(w, "bob")[-1:] == [(bob, "-")], str(views(w, "bob")))

    # kaz by name part, by #, its text; kaz_back.
    w = s.window(1, "watch")
    bob_anchor, carl_anchor = s.anchor_of(1, "bob"), s.anchor_of(1, "carl")
    v = views(w, "alice")
    r.check("kaz by a part of the name: the view is the target's anchor, with its chat text",
            v[:1] == [(bob_anchor, "bob")] and
            chats(w, "alice")[:1] == ["[KAZ] Setting view to 'bob'!\n"], "%s %s" % (v, chats(w, "alice")))
    r.check("kaz by #index", (carl_anchor, "carl") in v and
            "[KAZ] Setting view to 'carl'!\n" in chats(w, "alice"), str(v))
    huds = check_hud(r, [e for e in w if e.g < next((x.g for x in of(w, "type") if "#" in x["text"]), 1e9)],
                     "alice", "bob", "level 1")
    r.check("the HUD line follows the target's changes (health 64, armour 50, moving)",
            any("H:64 A:50" in h["text"] for h in huds) and
            any(not re.search(r"Sp:0 ", h["text"]) for h in huds), "")
    check_follow(r, s.level(1), "bob", "level 1")

    w = s.window(1, "cycle")
    v = views(w, "alice")
    dave_anchor = s.anchor_of(1, "dave")
    r.check("jump steps to the next players in index order",
            v[:3] == [(bob_anchor, "bob"), (carl_anchor, "carl"), (dave_anchor, "dave")] and
            chats(w, "alice")[1:3] == ["[KAZ] Setting view to 'carl'!\n",
                                       "[KAZ] Setting view to 'dave'!\n"], str(v))
    alice = s.index_of(1, "alice")
    r.check("kaz_back: own view, its text, and the game sees it",
            v[-1:] == [(alice, "-")] and chats(w, "alice")[-1:] == ["[KAZ] Reset to normal!\n"] and
            of(w, "game-command", who="alice", text="kaz_back") != [], str(v))

    w = s.window(1, "leave")
    v = views(w, "alice")
    r.check("the watched player leaves: the watcher gets his own view and is told",
            v == [(dave_anchor, "dave"), (alice, "-")] and
            chats(w, "alice")[-1:] == ["[KAZ] Reset to normal! (Target disconnected from server)\n"],
            "%s %s" % (v, chats(w, "alice")))
    r.check("the leaver's anchor is released", of(w, "anchor-freed", ent=dave_anchor, owner="dave") != [])
    r.check("no HUD line after the target left",
            not [e for e in of(w, "hud", to="alice")
                 if e.g > min([x.g for x in of(w, "event", name="dave")] or [0])], "")

    # The real client: the engine's view entity and its packets.
    w = s.window(1, "viewer")
    viewer = s.index_of(1, "viewer")
    ve = [(e["view"], e["owner"]) for e in of(w, "viewent", client="viewer")]
    r.check("the real client's command: the engine builds his packets from bob's anchor, then his own",
            ve == [(bob_anchor, "bob"), (viewer, "-")] and
            (bob_anchor, "bob") in views(w, "viewer"), "%s %s" % (ve, views(w, "viewer")))
    packets = [e["sent"].split(",") for e in of(w, "packet", client="viewer")]
    watching = [p for p in packets if any(x.startswith("anchor:") for x in p)]
    others = {"viewer", "alice", "carl"}
    r.check("his packets while he watches: bob left out, bob's anchor without a model, no other anchor",
            len(watching) == 1 and set(watching[0]) ==
            others | {"anchor:bob:model=0:eflags=1"}, str(packets))
    r.check("his packets before and after: every player, no anchor",
            len(packets) >= 2 and set(packets[-1]) == others | {"bob"} and
            not any(x.startswith("anchor") for x in packets[-1]), str(packets))
    check_hud(r, w, "viewer", "bob", "real client")

    # Level changes.
    counts = [e["entities"] for e in of(ev, "activate")]
    r.check("the same count of entities at every level start (%s)" % ",".join(counts),
            len(counts) == 4 and len(set(counts)) == 1, str(counts))
    ends = [e for e in ev if e.kind == "anchors"]
    for level in (1, 2, 4):
        samples = [e for e in ends if e.level == level]
        # Never more anchors than players; by the level's end, one each.
        ok = bool(samples) and samples[-1]["players"] == samples[-1]["anchors"] and all(
            int(e["anchors"]) <= int(e["players"]) for e in samples)
        r.check("level %d: one anchor per player, none left over" % level, ok,
                str(samples[-3:]))
    w = s.window(2, "after-change")
    viewer2 = s.index_of(2, "viewer")
    first = [(e["view"]) for e in of(s.level(2), "viewent", client="viewer")][:1]
    r.check("the level change: the real client views from himself in the next level",
            first == [viewer2], str(first))
    alice2 = s.anchor_of(2, "alice")
    r.check("access after the level change: the real client's password still counts",
            (alice2, "alice") in views(w, "viewer") and
            "[KAZ] Setting view to 'alice'!\n" in chats(w, "viewer"), str(views(w, "viewer")))
    r.check("access after the level change: a new bot without the key has none",
            not views(w, "bob") and of(w, "game-command", who="bob", text="kaz alice") != [],
            str(views(w, "bob")))
    check_follow(r, s.level(2), "alice", "level 2")
    w = s.window(2, "spectate")
    became = of(w, "spectator", client="viewer")
    seen = [e["view"] for e in of(w, "viewent", client="viewer")]
    back = s.window(2, "spectator-back")
    r.check("a watcher who spectates: his own view from kaz_mm, his packets from his own place, "
            "kaz_back only its text",
            any(e["iuser1"] != "0" for e in became) and views(w, "viewer") == [(viewer2, "-")] and
            seen[-1:] == [viewer2] and not views(back, "viewer") and
            chats(back, "viewer") == ["[KAZ] Reset to normal!\n"],
            "%s %s %s %s %s" % (became, views(w, "viewer"), seen, views(back, "viewer"),
                                chats(back, "viewer")))

    w = s.window(3, "open")
    r.check("without a password everyone may watch",
            (s.anchor_of(3, "bob"), "bob") in views(w, "alice"), str(views(w, "alice")))
    w = s.window(3, "unload")
    r.check("views reset at unload", (s.index_of(3, "alice"), "-") in views(w, "alice"),
            str(views(w, "alice")))
    freed = of(w, "anchor-freed")
    r.check("unload releases every anchor", len(freed) >= 3 and
            all(e["killme"] == "1" for e in freed), str(freed))
    w = s.window(4, "reload")
    r.check("loaded again, kaz_mm works in the next level",
            [o for _, o in views(w, "alice")][:1] == ["bob"] and
            "[KAZ] Setting view to 'bob'!\n" in chats(w, "alice"), str(views(w, "alice")))
    r.check("loaded again, every player gets an anchor",
            len({e["owner"] for e in of(s.level(4), "anchor-made")}) == 3,
            str(of(s.level(4), "anchor-made")))

    metamod = getattr(getattr(run, "layout", None), "metamod", "metamod-p")
    delayed = check_delayed_load(r, log, metamod)
    check_order_after_reload(r, s, log)
    complaints = [c for c in server_complaints(run.server_log) if c != delayed]
    r.check("no engine error or warning beyond the kit's own", not complaints,
            "; ".join(complaints[:5]))
    r.check("the driver found Metamod's dispatch and the scene parsed",
            of(ev, "dispatch", found="1") != [] and not of(ev, "scene-error") and
            not of(ev, "scene-mismatch"), "")

    check_own_setview(r, ev, False)
    check_game_folder(r, ev, "valve")
    if run.layout.rehlds:
        rehlds_extras(r, s, ev, log)
        check_names(r, s.level(3), "ReHLDS with hl.so")
    else:
        print("%s: names as the engine keeps them: %s" %
              (server, [(e["netname"], e["info"]) for e in of(s.level(3), "name")]))
    return r.close()


# Metamod's console, in the forms of both hosts ---------------------------------------------------

KAZ_NAME = "Kaz1.2 Metamod Plugin"
DRIVER_NAME = "kaz realhost driver"
RECORDER_NAME = "kaz realhost recorder"
# `meta list`: Metamod-P cuts names and files to its columns ("Kaz1.2 Metamod",
# "kaz_rh_recorder."), Metamod-R prints them whole.
META_ROW = re.compile(r"^\s*\[\s*(\d+)\] (.+?)\s+(RUN|PAUS|open|badf|fail|NULL)\s+(\S+)\s+(\S+)\s+v(\S+)")


def console_lines(log):
    # Xash3D on Linux stamps each line with the time.
    return [re.sub(r"^\[\d\d:\d\d:\d\d\] ", "", ln) for ln in log.splitlines()]


def meta_lists(log):
    """Every `meta list` the console shows, in order: each a list of rows
    (name, status, pending, file, version)."""
    lists, rows = [], None
    for line in console_lines(log):
        if line.startswith("Currently loaded plugins:"):
            rows = []
            lists.append(rows)
        elif rows is not None:
            m = META_ROW.match(line)
            if m:
                rows.append(m.group(2, 3, 4, 5, 6))
            elif not line.strip().startswith("description"):
                rows = None
    return lists


def named(row, full):
    # A cut name is a prefix of the whole one, and long enough to tell ours apart.
    return len(row[0]) >= 12 and full.startswith(row[0])


def place(rows, full):
    return next((i for i, row in enumerate(rows) if named(row, full)), None)


def kaz_running(row):
    return named(row, KAZ_NAME) and row[1] == "RUN" and row[3].startswith("kaz_mm") and \
        row[4] == "1.2"


def check_meta_list(r, log):
    lists = meta_lists(log)
    first = lists[0] if lists else []
    r.check("meta list shows kaz_mm running", any(kaz_running(row) for row in first), str(first))


# What each host prints for a `meta load` that waits for the level change.
DELAYED_LOAD = {
    "metamod-p": re.compile(r"^Loaded plugin '%s', but will wait to become active, at changelevel$" %
                    re.escape(KAZ_NAME)),
    "metamod-r": re.compile(r"^Opened plugin '%s', but failed to attach; see log$" % re.escape(KAZ_NAME)),
}


def check_delayed_load(r, log, metamod):
    """The delayed `meta load` of level 3: the host's own text, and the plugin
    listed as opened, waiting to load. Returns the text (Metamod-R's reads as a
    failure, and is none)."""
    lines = [ln.strip() for ln in console_lines(log)]
    said = [ln for ln in lines if DELAYED_LOAD[metamod].match(ln)]
    waiting = [row for rows in meta_lists(log) for row in rows
               if named(row, KAZ_NAME) and row[1] == "open" and row[2] == "load"]
    r.check("the delayed meta load: Metamod opens kaz_mm and waits for the level change",
            len(said) == 1 and bool(waiting), "%s %s" % (said, waiting))
    return said[0] if said else None


def check_order_after_reload(r, s, log):
    """The recorder's post hooks see the final answers only while it comes after
    kaz_mm. Metamod-R gives a reloaded plugin the last place, after the
    recorder: the checks that read the recorder (packets, the game's commands)
    read only the levels before the reload, and here the recorder's place is
    checked in both, with its effect: placed before kaz_mm, it sees the
    commands that kaz_mm keeps from the game."""
    lists = meta_lists(log)
    before = lists[0] if lists else []
    after = lists[-1] if len(lists) > 1 else []
    rec0, kaz0 = place(before, RECORDER_NAME), place(before, KAZ_NAME)
    r.check("before the reload the recorder comes after kaz_mm (the levels its records are checked)",
            None not in (rec0, kaz0) and place(before, DRIVER_NAME) == 0 and kaz0 < rec0,
            str(before))
    rec, kaz = place(after, RECORDER_NAME), place(after, KAZ_NAME)
    ok = rec is not None and kaz is not None and kaz_running(after[kaz])
    recorder_first = ok and rec < kaz
    seen = of(s.window(4, "reload"), "game-command", who="alice", text="kaz bob")
    r.check("after the reload the recorder sees kaz_mm's commands exactly when it comes first "
            "(%s)" % ("recorder, kaz_mm" if recorder_first else "kaz_mm, recorder"),
            ok and bool(seen) == recorder_first, "%s; %s" % (after, seen))


def rehlds_extras(r, s, ev, log):
    # The humans' ClientDisconnect after ServerDeactivate at each level change.
    tail = []
    seen = False
    for e in ev:
        if e.level != 1:
            continue
        if e.kind == "event" and e.line.split()[3:4] == ["deactivate"]:
            seen = True
        elif seen and e.kind == "event":
            tail.append((e.line.split()[3], e["name"]))
    r.check("ReHLDS: the real client's ClientDisconnect comes after ServerDeactivate",
            ("disconnect", "viewer") in tail, str(tail))
    sizes = [int(e["size"]) for e in of(ev, "msg")]
    r.check("ReHLDS: every message of the plugin within the engine's limits (largest %d bytes)" %
            max(sizes, default=0), sizes and max(sizes) <= 192 and "Host_Error" not in log, "")
    unflagged = of(ev, "chat", fake="0")
    r.check("ReHLDS: unflagged bots got the plugin's texts and the server lived on",
            len(unflagged) >= 5 and "Host_Error" not in log, "")
    serials = {}
    for e in of(ev, "create"):
        serials.setdefault(e.level, []).append(int(e["serial"]))
    firsts = [min(v) for _, v in sorted(serials.items())]
    r.check("ReHLDS: entity serial numbers start again each level (%s)" % firsts,
            len(firsts) >= 3 and len(set(firsts)) == 1, str(serials))
    # Told, not checked: a wall time.
    print("ReHLDS: steady frames %s s of wall time after each level's start, at game time %s" %
          (", ".join(e["waited"] for e in of(ev, "steady")),
           ", ".join("%.2f" % e.g for e in of(ev, "steady"))))


def soak(run, server, levels, cycle):
    # Its own levels; those after them are judged by their own checks.
    ev = [e for e in parse(run.events_text()) if e.level <= levels]
    r = Report("realhost soak %s" % server)
    acts = of(ev, "activate")
    r.check("the server ran every level (%d of %d) and quit on its command" % (len(acts), levels),
            len(acts) == levels and run.exit == 0 and
            "Host_Error" not in console(run.server_log), "exit %s" % run.exit)
    counts = sorted({e["entities"] for e in acts})
    r.check("the entity count at every level start is the first level's (%s)" % counts,
            len(counts) == 1, str(counts))
    worked, leaks, left, reset = [], [], [], []
    for n in range(1, levels + 1):
        lv = [e for e in ev if e.level == n]
        # The levels after an unload run without kaz_mm until it loads at the change.
        if any(e.kind == "setview" and e["client"] == "ann" and e["owner"] == "ben" for e in lv):
            worked.append(n)
        samples = of(lv, "anchors")
        if not samples or any(int(e["anchors"]) > int(e["players"]) for e in samples):
            leaks.append(n)
        if not of(lv, "anchor-freed", owner="cid"):
            left.append(n)
        if not [e for e in of(lv, "setview", client="ann") if e["owner"] == "-"]:
            reset.append(n)
    stayed = []
    for n in range(1, levels):
        lv = [e for e in ev if e.level == n]
        made = {e["name"] for e in of(lv, "bot")}
        gone = {e["name"] for e in of(lv, "event") if e.line.split()[3] == "disconnect"}
        if made - gone:
            stayed.append((n, sorted(made - gone)))
    r.check("every bot leaves at every level change", not stayed, str(stayed[:5]))
    r.check("kaz works on every level (%d of %d)" % (len(worked), levels), len(worked) == levels,
            "not on %s" % sorted(set(range(1, levels + 1)) - set(worked))[:10])
    r.check("never more anchors than players", not leaks, "levels %s" % leaks[:10])
    r.check("a leaver's anchor is released on every level", not left, "levels %s" % left[:10])
    r.check("kaz_back and the end of a watch on every level", not reset, "levels %s" % reset[:10])
    cycles = console(run.server_log).count("Forced unload plugin 'Kaz1.2")
    r.check("unloaded and loaded again every %d levels (%d times)" % (cycle, cycles),
            cycles == (levels - 1) // cycle, "")
    complaints = server_complaints(run.server_log)
    r.check("no engine error or warning beyond the kit's own", not complaints,
            "; ".join(complaints[:5]))
    return r.close()


# The compared scenario --------------------------------------------------------------------------

def sim_outcome(transcript):
    """Plugin-visible lines of a simulated run, by note section."""
    sections, current = {}, None
    for line in transcript.splitlines():
        if line.startswith("note: "):
            current = line[6:].strip()
            sections[current] = []
            continue
        if current is None:
            continue
        out = None
        m = re.match(r"^(\S+) sees in chat: (.*)$", line)
        if m:
            out = "%s sees in chat: %s" % (m.group(1), m.group(2))
        m = re.match(r"^(\S+) (?:sees )?on HUD \([^)]*\): (.*) \| H:(\d+) A:(\d+) ", line)
        if m:
            out = "%s sees on HUD: %s H:%s A:%s" % m.groups()
        m = re.match(r"^(\S+) now views through (\S+)'s anchor", line)
        if m:
            out = "%s views through %s's anchor" % m.groups()
        m = re.match(r"^(\S+) now has the normal view", line)
        if m:
            out = "%s has the normal view" % m.group(1)
        m = re.match(r"^(\S+)'s anchor (created|freed)", line)
        if m:
            out = "%s's anchor %s" % m.groups()
        m = re.match(r"^the game receives (\S+)'s command: (.*)$", line)
        if m:
            out = "the game receives %s's command: %s" % m.groups()
        if out:
            sections[current].append(out)
    return sections


def real_outcome(events):
    sections, current = {}, None
    normal = {}
    for e in events:
        if e.kind == "mark" and " note " in e.line + " ":
            current = e.line.split(" mark note ", 1)[1].strip()
            sections[current] = []
            continue
        if current is None:
            continue
        out = None
        if e.kind == "chat":
            out = "%s sees in chat: %s" % (e["to"], e["text"].rstrip("\n"))
        elif e.kind == "hud":
            m = HUD.match(e["text"])
            if m:
                out = "%s sees on HUD: %s (%s %s) H:%s A:%s" % ((e["to"],) + m.groups()[:5])
        elif e.kind == "setview":
            if e["class"] == "func_wall":
                normal[e["client"]] = False
                out = "%s views through %s's anchor" % (e["client"], e["owner"])
            elif normal.get(e["client"], True) is False:
                normal[e["client"]] = True
                out = "%s has the normal view" % e["client"]
        elif e.kind == "anchor-made":
            out = "%s's anchor created" % e["owner"]
        elif e.kind == "anchor-freed":
            out = "%s's anchor freed" % e["owner"]
        elif e.kind == "game-command":
            out = "the game receives %s's command: %s" % (e["who"], e["text"])
        if out:
            sections[current].append(out)
    return sections


# Differences between the simulated server and the real one that the real one
# showed, to be taken into the simulated server's rules; listed here, reported
# on every run, and taken out once the simulated server agrees.
KNOWN_DIFFERENCES = {
    "alice sees on HUD: bob (0 0) H:100 A:0": (
        "alice sees on HUD: bob (5 2) H:100 A:0",
        "a player who takes a slot again keeps the previous occupant's class and team numbers "
        "on the real server (the game's spawn does not reset them); the simulated one zeroes them"),
}


def compare(sim_text, run):
    sim = sim_outcome(sim_text)
    real = real_outcome(parse(run.events_text()))
    r = Report("realhost compare")
    for name, lines in sim.items():
        if name == "end":
            continue
        a, b = sorted(set(lines)), sorted(set(real.get(name, [])))
        for sim_line, (real_line, why) in KNOWN_DIFFERENCES.items():
            if sim_line in a and real_line in b and sim_line not in b and real_line not in a:
                print("KNOWN DIFFERENCE in %s: %s / %s: %s" % (name, sim_line, real_line, why))
                a = sorted(set(a) - {sim_line} | {real_line})
        diff = ["sim only: %s" % x for x in a if x not in b] + \
               ["real only: %s" % x for x in b if x not in a]
        r.check("%s: the same %d outcomes" % (name, len(a)), a == b and bool(a),
                "\n    " + "\n    ".join(diff or ["nothing in either"]))
    return r.close()


# Counter-Strike ----------------------------------------------------------------------------

# A change the game makes and the plugin's answer at the player's next think
# may fall one frame apart: a HUD line sent within this much game time of a
# change is judged by either side of it.
NEXT_THINK = 0.1

KAZ_SET = "[KAZ] Setting view to '%s'!\n"
KAZ_AT_SPAWN = "[KAZ] Setting view to '%s' when you spawn!\n"


def packet_items(e):
    items = e["sent"].split(",") if e["sent"] else []
    anchors = [x.split(":") for x in items if x.startswith("anchor:")]
    return [x for x in items if not x.startswith("anchor:")], anchors


def agreement(events, client):
    """Where the plugin's outcomes for the client (HUD lines, his packets)
    disagree with what the engine and the game show him: the view entity set
    last and the one each packet is built from, the game's spectator mode
    (iuser1). Returns (HUD lines, packets, problems)."""
    set_to, since, iuser1 = None, -1.0, 0
    bad, huds, packets = [], 0, 0
    for e in events:
        if e.kind in ("setview", "game-setview") and e["client"] == client:
            was = (set_to, iuser1)
            set_to = e["owner"] if e["owner"] != "-" else None
            since = e.g if (set_to, iuser1) != was else since
        elif e.kind == "spectator" and e["client"] == client:
            was = (set_to, iuser1)
            iuser1 = int(e["iuser1"])
            since = e.g if (set_to, iuser1) != was else since
        elif e.kind == "hud" and e["to"] == client:
            huds += 1
            m = HUD.match(e["text"])
            target = m.group(1) if m else None
            if (target != set_to or iuser1 != 0) and e.g > since + NEXT_THINK:
                bad.append("g=%.3f: HUD line about %s with the view set to %s, spectator mode %d"
                           % (e.g, target, set_to or "himself", iuser1))
        elif e.kind == "packet" and e["client"] == client:
            packets += 1
            players, anchors = packet_items(e)
            shown = [a[1] for a in anchors]
            view = e["view"] if e["view"] != "-" else None
            if view is not None and e["mode"] != "0":
                bad.append("g=%.3f: packet from %s's anchor in spectator mode %s" %
                           (e.g, view, e["mode"]))
            if view is None and shown:
                bad.append("g=%.3f: %s's anchor in a packet from his own eyes: %s" %
                           (e.g, shown[0], e["sent"]))
            elif view is not None and (shown != [view] or view in players or
                                       anchors[0][2] != "model=0"):
                bad.append("g=%.3f: packet from %s's anchor: %s" % (e.g, view, e["sent"]))
    return huds, packets, bad


def packets_in_force(events, since, until=1e9):
    """The client's packet contents from a time on: the one sent then (the
    recorder logs only changes) and every change after it."""
    packets = of(events, "packet", client="viewer")
    last = [e for e in packets if e.g <= since][-1:]
    return last + [e for e in packets if since < e.g <= until]


def first_after(events, kind, t, **fields):
    return next((e for e in of(events, kind, **fields) if e.g >= t), None)


def own_setview(events, client):
    """The game's SetView of the client to himself."""
    return next((e for e in of(events, "game-setview", client=client, owner="-")), None)


def check_comeback(r, level, w, label, target, anchor):
    """After the game's SetView(self) the watch comes back at the next think,
    silently: the view entity the target's anchor, the target left out, HUD
    lines about him."""
    back = own_setview(w, "viewer")
    t = back.g if back else 1e9
    r.check("%s: the game sets the viewer's view to himself" % label, back is not None,
            str(of(w, "game-setview", client="viewer")))
    # Taken in the log's order: a client's think runs at his own clock, a
    # little behind the server's frame.
    after = w[w.index(back) + 1:] if back else []
    again = of(after, "setview", client="viewer")
    # The view entity the engine builds his packets from, logged when it
    # changes: the plugin may set it back before the engine built a packet.
    ve = [e for e in of(level, "viewent", client="viewer") if e.g <= t][-1:] + \
        of(after, "viewent", client="viewer")
    own = [e.g for e in ve if e["view"] != anchor and e.g >= t]
    r.check("%s: at his next think kaz_mm sets his view to %s's anchor again, and the engine "
            "builds his packets from it" % (label, target),
            again[:1] and again[0]["view"] == anchor and again[0].g - t <= 0.5 and ve and
            ve[-1]["view"] == anchor and all(g - t <= 0.5 for g in own),
            "kaz_mm's SetView after it: %s; view entities: %s" %
            ([(e.g, e["view"]) for e in again], [(e.g, e["view"], e["owner"]) for e in ve]))
    said = [c for c in chats(after, "viewer") if c.startswith("[KAZ]")]
    r.check("%s: silently (no chat text from kaz_mm)" % label, back is not None and not said,
            str(said))
    packets = packets_in_force(level, t, w[-1].g if w else t)
    last = packet_items(packets[-1]) if packets else ([], [])
    r.check("%s: %s left out of his packets again" % (label, target),
            target not in last[0] and [a[1] for a in last[1]] == [target],
            str([e["sent"] for e in packets]))
    huds = of(after, "hud", to="viewer")
    r.check("%s: the HUD lines about %s go on (%d after it)" % (label, target, len(huds)),
            len(huds) >= 2 and all(HUD.match(h["text"]) and
                                   HUD.match(h["text"]).group(1) == target for h in huds),
            str([h["text"] for h in huds]))


def check_suspended(r, level, w, label, target, since):
    """While the game shows its spectator view the watch yields: no HUD line,
    the target not left out, no anchor to look from."""
    modes = [int(e["iuser1"]) for e in of(w, "spectator", client="viewer")]
    r.check("%s: the game shows its spectator view (modes %s)" % (label, modes),
            bool(modes) and modes[0] == 2, "")
    huds = [e for e in of(w, "hud", to="viewer") if e.g > since + NEXT_THINK]
    r.check("%s: no HUD line while he is a spectator" % label, not huds,
            str([h["text"] for h in huds[:3]]))
    packets = packets_in_force(level, since + NEXT_THINK, w[-1].g if w else since)
    r.check("%s: %s not left out of his packets, no anchor in them" % (label, target),
            bool(packets) and all(not packet_items(e)[1] for e in packets) and
            any(target in packet_items(e)[0] for e in packets), str([e["sent"] for e in packets]))
    ve = [e["owner"] for e in of(w, "viewent", client="viewer") if e.g > since]
    r.check("%s: the engine's view entity is no anchor" % label, all(o == "-" for o in ve),
            str(ve))


# How ReHLDS keeps names with '#', '%', '&': full-width forms (U+FF03, U+FF05,
# U+FF06, in UTF-8), bots included, with either game library.
FULL_WIDTH = {"#": "\\xef\\xbc\\x83", "%": "\\xef\\xbc\\x85", "&": "\\xef\\xbc\\x86"}


def check_names(r, events, label, full_width=True):
    """`full_width`: ReHLDS's forms; Xash3D keeps the three characters."""
    asked = [e["name"] for e in of(events, "bot") if any(c in e["name"] for c in FULL_WIDTH)]
    seen = {}
    for e in of(events, "name"):
        seen[e["ent"]] = (e["netname"], e["info"])
    bots = {e["name"]: e["ent"] for e in of(events, "bot")}
    got = {n: seen.get(bots[n]) for n in asked}
    kept = FULL_WIDTH if full_width else {}
    want = {n: ("".join(kept.get(c, c) for c in n),) * 2 for n in asked}
    print("%s: names as the engine keeps them (name, user info): %s" % (label, got))
    r.check("%s: '#', '%%', '&' in bots' names %s (%s)" %
            (label, "become full-width forms" if full_width else "kept as they are",
             ", ".join(asked)), bool(asked) and got == want, "want %s" % want)


def check_game_folder(r, ev, folder):
    """The game folder as the engine hands it to plugins (engine slot 99):
    kaz_mm knows Counter-Strike by it."""
    told = [e["text"] for e in of(ev, "gamedir")]
    r.check("the engine names the game folder %s" % folder, told == [folder], str(told))


def check_own_setview(r, ev, game_sets_views):
    """The driver's probe calls SetView with its own engine post hook on it."""
    probes = of(ev, "probe")
    r.check("a plugin's own SetView never reaches its own engine post hook (%d probes)" %
            len(probes), bool(probes) and all(e["hooked"] == "0" for e in probes), str(probes))
    game = of(ev, "game-setview", **{"from": "game"})
    others = [e for e in of(ev, "game-setview") if e["from"] != "game"]
    plugin = [e for e in of(ev, "setview") if e["class"] == "func_wall"]
    # Half-Life's game library sets no views in these scenes.
    r.check("kaz_mm's SetView calls (%d) reach no plugin's engine hook (the game's own did: %d)" %
            (len(plugin), len(game)), bool(plugin) and bool(game) == game_sets_views and
            not others, str(others[:3]))

# Game views: fade to black, a dead target, a player who never joined a team,
# the Spectator team ------------------------------------------------------------------------

def state_changes(events, who):
    """(time, dead or an observer) at each change of the player's state."""
    return [(e.g, e["dead"] != "0" or e["iuser1"] != "0" or e["flag"] == "1")
            for e in of(events, "spectator", client=who)]


def first_alive(events, who, since):
    """When the player spawns after `since`: the game's SetView(self) that
    comes with it (a real client's state is logged at his next packet)."""
    g = next((g for g, out in state_changes(events, who) if g > since and not out), None)
    if g is None:
        return None
    spawns = [e.g for e in of(events, "game-setview", client=who, owner="-")
              if since < e.g <= g]
    return spawns[-1] if spawns and g - spawns[-1] <= NEXT_THINK else g


def kazmm_views(events, who, since, until):
    """kaz_mm's SetView calls of a player to an anchor within a time span."""
    return [(e.g, e["owner"]) for e in of(events, "setview", client=who)
            if since <= e.g < until and e["class"] == "func_wall"]


def check_game_views(r, s):
    l1 = s.level(1)
    w = s.window(1, "fade", until="amxx")
    # mp_fadetoblack: dying, iuser1 stays 0; the watch waits for his spawn.
    died = own_setview(w, "viewer")
    t = died.g if died else 1e9
    dying = [e for e in of(w, "spectator", client="viewer") if e.g >= t][:1]
    spawn = first_alive(w, "viewer", t) or 1e9
    r.check("mp_fadetoblack: the dying viewer is dead with iuser1 0 (%s)" %
            [(e["iuser1"], e["dead"], e["health"]) for e in dying],
            dying and dying[0]["iuser1"] == "0" and dying[0]["dead"] != "0", "")
    r.check("and his watch waits for his spawn: no SetView of kaz_mm's, no HUD line while dead",
            died is not None and spawn < 1e9 and not kazmm_views(w, "viewer", t, spawn) and
            not [e for e in of(w, "hud", to="viewer") if t + NEXT_THINK < e.g < spawn],
            "%s %s" % (kazmm_views(w, "viewer", t, spawn),
                       [e.g for e in of(w, "hud", to="viewer") if t < e.g < spawn][:3]))

    # A dead target: dave watches bob, who dies.
    bob_anchor = s.anchor_of(1, "bob")
    out = [g for g, dead in state_changes(w, "bob") if dead][:1]
    t = out[0] if out else 1e9
    back = first_alive(w, "bob", t) or 1e9
    dead_follow = [e for e in of(w, "follow", ent=bob_anchor) if t + NEXT_THINK < e.g < back]
    spots = {e["at"] for e in dead_follow}
    r.check("a dead target: bob's anchor stays where he fell while his eyes move (%d samples)" %
            len(dead_follow), len(dead_follow) >= 3 and len(spots) == 1 and
            any(e["eye"] != dead_follow[0]["eye"] for e in dead_follow),
            str([(e["eye"], e["at"]) for e in dead_follow[:4]]))
    huds = of(w, "hud", to="dave")
    r.check("no HUD line about the dead bob to his watcher dave, lines before and after",
            any(e.g < t for e in huds) and any(e.g > back for e in huds) and
            not [e for e in huds if t + NEXT_THINK < e.g < back and e["text"].startswith("bob")],
            str([(e.g, e["text"]) for e in huds if t < e.g < back][:3]))
    after = [e for e in of(w, "follow", ent=bob_anchor) if e.g > back + NEXT_THINK]
    r.check("from bob's spawn on his anchor follows him again", after and
            all(float(e["dev"]) < 1.0 for e in after), str([e["dev"] for e in after]))

    # eve never joined a team: told it starts at her spawn, and it does.
    typed = next((e.g for e in of(w, "type", who="eve") if e["text"] == "kaz alice"), 1e9)
    eve_spawn = first_alive(w, "eve", typed) or 1e9
    r.check("kaz by a player who never joined a team: told it starts at his spawn",
            chats(w, "eve")[:1] == [KAZ_AT_SPAWN % "alice"], str(chats(w, "eve")))
    views_of_eve = kazmm_views(w, "eve", typed, 1e9)
    r.check("no view until she spawns, then alice's anchor at once",
            eve_spawn < 1e9 and views_of_eve[:1] and views_of_eve[0][1] == "alice" and
            eve_spawn - NEXT_THINK <= views_of_eve[0][0] <= eve_spawn + 0.5 and
            not [e for e in of(w, "hud", to="eve") if e.g < eve_spawn],
            "spawn %s, views %s" % (eve_spawn, views_of_eve))

    # The viewer, dead, joins the Spectator team and types kaz.
    w = s.window(1, "spectator", until="amxx")
    typed = next((e.g for e in of(w, "stuff", who="viewer") if e["text"] == "kaz dave"), 1e9)
    spawn = first_alive(w, "viewer", typed) or 1e9
    restart = [e["client"] for e in of(s.window(1, "spawn-again", until="amxx"),
                                       "game-setview", owner="-") if e.g < spawn]
    r.check("a spectator's kaz: told it starts at his spawn",
            chats(w, "viewer")[:1] == [KAZ_AT_SPAWN % "dave"], str(chats(w, "viewer")))
    r.check("the round restart spawns the others, not the spectator (%s)" % restart,
            "dave" in restart and "viewer" not in restart, "")
    dave_anchor = s.anchor_of(1, "dave")
    v = kazmm_views(w, "viewer", typed, 1e9)
    r.check("no view, no HUD line until he joins a team and spawns; then dave's anchor",
            spawn < 1e9 and v[:1] and v[0][1] == "dave" and v[0][0] <= spawn + 0.5 and
            not [e for e in of(w, "hud", to="viewer") if e.g < spawn] and
            not [e for e in of(w, "viewent", client="viewer") if e.g < spawn and e["view"] ==
                 dave_anchor], "spawn %s, views %s" % (spawn, v))
    huds = [e for e in of(w, "hud", to="viewer") if e.g > spawn]
    r.check("and the HUD lines about dave (%d)" % len(huds),
            huds and all(e["text"].startswith("dave (") for e in huds), "")


# Counter-Strike's team names in TeamInfo, as its team menu numbers them.
CS_TEAMS = {"TERRORIST": "1", "CT": "2"}


def cs_numbers(level_events):
    """The class and team each player joined, as the game was told them
    (jointeam, then joinclass) and as it told every client (TeamInfo), up to
    a HUD line's event: ("class", "team"); ("0", "0") before he has both."""
    def numbers(h):
        name = HUD.match(h["text"]).group(1)
        team, playerclass = "0", "0"
        for e in level_events:
            if e.g > h.g:
                break
            if e.kind == "game-command" and e["who"] == name:
                words = e["text"].split()
                if words[:1] == ["jointeam"] and words[1:2] in (["1"], ["2"]):
                    team, playerclass = words[1], "0"
                elif words[:1] == ["joinclass"] and team != "0" and playerclass == "0":
                    playerclass = words[1]
        told = [CS_TEAMS.get(e["team"], "0") for e in level_events
                if e.kind == "game-team" and e["player"] == name and e.g <= h.g][-1:]
        if playerclass == "0" or told != [team]:
            return ("0", "0") if playerclass == "0" else ("?", "TeamInfo %s" % told)
        return (playerclass, team)
    return numbers


def check_cs_hud_numbers(r, s):
    """Every HUD line's class and team on Counter-Strike: the ones its
    target joined and the game tells its clients."""
    for level in (1, 2):
        events = s.level(level)
        numbers = cs_numbers(events)
        # (the line's text, its target, its class and team, those he joined)
        huds = [(h["text"], m.group(1), m.groups()[1:3], numbers(h))
                for h, m in ((h, HUD.match(h["text"])) for h in of(events, "hud", to="viewer"))
                if m]
        bad = ["%r, joined %s" % (text, joined) for text, _, shown, joined in huds
               if shown != joined]
        seen = sorted({"%s (%s %s)" % ((name,) + shown) for _, name, shown, _ in huds})
        r.check("level %d: the HUD's class and team are the ones each target joined, the team "
                "the game's TeamInfo tells (%s)" % (level, ", ".join(seen)),
                huds and not bad, "; ".join(bad[:3]))


def cstrike_story(run, server):
    ev, foreign = by_kaz_mm(parse(run.events_text()))
    s = Story(ev)
    r = Report("realhost %s" % server)
    log = console(run.server_log)
    check_scene_ran(r, ev, log, run, 2)
    # Metamod-R prints whole plugin names.
    r.check("meta list shows kaz_mm running",
            re.search(r"\[\s*\d+\] Kaz1\.2 Metamod( Plugin)?\s+RUN\s+-\s+kaz_mm_\S+\s+v1\.2",
                      log) is not None)
    r.check("the driver found Metamod's dispatch and the scene parsed",
            of(ev, "dispatch", found="1") != [] and not of(ev, "scene-error") and
            not of(ev, "scene-mismatch"), "")

    # Teams: the bots through the dispatch, the real client by stuffed commands.
    l1 = s.level(1)
    joined = {e["text"] for e in of(l1, "game-text") if e["text"].startswith("#Game_join")}
    want = {"#Game_join_terrorist|alice", "#Game_join_ct|bob", "#Game_join_terrorist|carl",
            "#Game_join_ct|dave", "#Game_join_ct|viewer", "#Game_join_terrorist|eve"}
    r.check("bots and the real client join their teams", joined == want, str(sorted(joined)))
    spawned = {e["client"] for e in of(l1, "game-setview", owner="-")}
    r.check("the game spawns each of them with its SetView(self)",
            spawned >= {"alice", "bob", "carl", "dave", "viewer"}, str(spawned))
    check_own_setview(r, ev, True)
    check_game_folder(r, ev, "cstrike")

    bob_anchor = s.anchor_of(1, "bob")
    viewer = s.index_of(1, "viewer")
    w = s.window(1, "watch")
    r.check("kaz by a part of the name: the view is bob's anchor, with its chat text",
            views(w, "viewer")[:1] == [(bob_anchor, "bob")] and
            chats(w, "viewer")[:1] == [KAZ_SET % "bob"], "%s %s" % (views(w, "viewer"),
                                                                   chats(w, "viewer")))
    ve = [(e["view"], e["owner"]) for e in of(w, "viewent", client="viewer")]
    packets = [e["sent"] for e in of(w, "packet", client="viewer")]
    r.check("the engine builds his packets from bob's anchor, bob left out",
            ve == [(bob_anchor, "bob")] and packets and set(packets[-1].split(",")) ==
            {"viewer", "alice", "carl", "dave", "anchor:bob:model=0:eflags=1"},
            "%s %s" % (ve, packets))
    check_hud(r, w, "viewer", "bob", "watch", numbers=cs_numbers(l1))

    check_comeback(r, l1, s.window(1, "restart"), "round restart (sv_restart)", "bob", bob_anchor)

    w = s.window(1, "death")
    died = own_setview(w, "viewer")
    check_suspended(r, l1, w, "the viewer's death", "bob", died.g if died else 0)

    w = s.window(1, "observer-jump")
    before = [int(e["iuser1"]) for e in of(s.window(1, "death"), "spectator", client="viewer")][-1:]
    after = [int(e["iuser1"]) for e in of(w, "spectator", client="viewer")]
    # (Past the death camera, mode 2, ReHLDS put him in mode 3, Xash3D in 1.)
    r.check("a jump press of the observer goes to the game (its mode %s, then %s)" %
            (before, after), before and before[0] not in (0, 2) and after and
            after[0] != before[0], "")
    r.check("and kaz_mm takes no jump of an observer (no view change, no text)",
            not views(w, "viewer") and not chats(w, "viewer"),
            "%s %s" % (views(w, "viewer"), chats(w, "viewer")))
    r.check("the terrorists die: the counter-terrorists win the round",
            of(s.window(1, "death"), "game-text", text="#CTs_Win") != [], "")
    w = s.window(1, "new-round")
    check_comeback(r, l1, w, "new round", "bob", bob_anchor)

    w = s.window(1, "cycle")
    v = views(w, "viewer")
    dave, dave_anchor = s.index_of(1, "dave"), s.anchor_of(1, "dave")
    r.check("kaz by #index", v[:1] == [(dave_anchor, "dave")] and
            chats(w, "viewer")[:1] == [KAZ_SET % "dave"], str(v))
    present = sorted((int(s.index_of(1, n)), n) for n in ("viewer", "alice", "bob", "carl", "dave"))
    after_dave = [n for i, n in present if i > int(dave)] or [present[0][1]]
    nxt = after_dave[0]
    r.check("jump steps to the next player in index order (%s, himself included)" % nxt,
            v[1:2] == [(s.anchor_of(1, nxt), nxt)] and chats(w, "viewer")[1:2] == [KAZ_SET % nxt],
            str(v))
    texts = [e["text"] for e in of(w, "game-text", to="viewer")]
    r.check("kaz_back: his own view, its text; the game gets it and answers #Game_unknown_command",
            v[-1:] == [(viewer, "-")] and chats(w, "viewer")[-1:] == ["[KAZ] Reset to normal!\n"]
            and of(w, "game-command", who="viewer", text="kaz_back") != [] and
            any(t.startswith("#Game_unknown_command|kaz_back") for t in texts),
            "%s %s %s" % (v, chats(w, "viewer"), texts))

    w = s.window(1, "leave")
    carl_anchor = s.anchor_of(1, "carl")
    gone = next((e for e in of(w, "event", name="carl") if e.line.split()[3] == "disconnect"), None)
    t = gone.g if gone else 1e9
    r.check("the watched player leaves during a suspended watch: the watch ends, he is told",
            views(w, "viewer")[:1] == [(carl_anchor, "carl")] and
            chats(w, "viewer")[-1:] == ["[KAZ] Reset to normal! (Target disconnected from server)\n"]
            and of(w, "anchor-freed", owner="carl") != [], "%s %s" % (views(w, "viewer"),
                                                                     chats(w, "viewer")))
    respawn = first_after(w, "game-setview", t, client="viewer", owner="-")
    late = [e for e in w if e.g > t and (
        (e.kind == "viewent" and e["client"] == "viewer" and e["owner"] != "-") or
        (e.kind == "hud" and e["to"] == "viewer") or
        (e.kind == "setview" and e["client"] == "viewer" and e["owner"] != "-"))]
    r.check("and it stays ended when the game gives him his own view again", respawn is not None
            and not late, "%s %s" % (respawn, late[:3]))

    w = s.window(1, "dead-kaz")
    back = own_setview(w, "viewer")
    dead = w[:w.index(back)] if back else w
    r.check("kaz typed while dead: told it starts at his spawn; no view, no HUD line, no anchor "
            "until he spawns", chats(dead, "viewer") == [KAZ_AT_SPAWN % "bob"] and
            not of(dead, "hud", to="viewer") and
            not [e for e in of(dead, "viewent", client="viewer") if e["owner"] != "-"] and
            not [e for e in of(dead, "packet", client="viewer") if packet_items(e)[1]],
            "%s %s" % (chats(dead, "viewer"), views(dead, "viewer")))
    check_comeback(r, l1, w, "kaz typed while dead, then a round restart", "bob", bob_anchor)

    check_game_views(r, s)

    w = s.window(1, "level-end")
    l2 = s.level(2)
    unload = next((e.g for e in l2 if e.kind == "mark" and e.line.endswith(" unload")), 1e9)
    before = [e for e in l2 if e.g < unload]
    first = [e["view"] for e in of(l2, "viewent", client="viewer")][:1]
    watching = [e["owner"] for e in of(s.window(1, "dead-kaz"), "viewent", client="viewer")]
    r.check("a level change during a suspended watch ends it: his own view in the next level",
            watching[-1:] == ["bob"] and own_setview(w, "viewer") is not None and
            first == [s.index_of(2, "viewer")] and not of(before, "hud", to="viewer") and
            not [e for e in of(before, "packet", client="viewer") if packet_items(e)[1]],
            "%s %s" % (views(w, "viewer"), first))

    w = s.window(2, "unload")
    killed = own_setview(w, "viewer")
    t = next((e.g for e in of(w, "anchor-freed")), 1e9)
    alice_anchor = s.anchor_of(2, "alice")
    r.check("unload during a suspended watch: every anchor released",
            views(w, "viewer")[:1] == [(alice_anchor, "alice")] and killed is not None and
            len(of(w, "anchor-freed")) == len({e["ent"] for e in of(l2, "anchor-made")}) and
            all(e["killme"] == "1" for e in of(w, "anchor-freed")), str(of(w, "anchor-freed")))
    r.check("no HUD line and no anchor to look from after the unload",
            not [e for e in of(w, "hud", to="viewer") if e.g > t] and
            not [e for e in of(w, "viewent", client="viewer") if e.g > t and e["owner"] != "-"],
            "")

    for level in (1, 2):
        huds, packets, bad = agreement(s.level(level), "viewer")
        r.check("level %d: his HUD lines (%d) and packets (%d) agree with the view the game and "
                "the engine show him" % (level, huds, packets), not bad, "; ".join(bad[:4]))

    # Where the run listed AMX Mod X in plugins.ini (Xash3D runs none).
    if run.amxx:
        amxx_checks(r, s, foreign, log, run.amxx[0])
    rehlds = SERVER_ENGINES.get(server) == "rehlds"
    check_names(r, l2, "%s with cs.so" % ("ReHLDS" if rehlds else "Xash3D"), rehlds)
    check_cs_hud_numbers(r, s)
    complaints = server_complaints(run.server_log)
    r.check("no engine error or warning beyond the kit's own", not complaints,
            "; ".join(complaints[:5]))
    return r.close()


GAME_STORIES = {"cstrike": cstrike_story}
# The engine of each Counter-Strike server where its story's checks differ.
SERVER_ENGINES = {"cstrike": "rehlds", "cstrike-mmr": "rehlds", "xash-cstrike": "xash"}

# AMX Mod X beside kaz_mm on Counter-Strike, in a file of its own.
from amxx.story import amxx_checks, by_kaz_mm  # noqa: E402
