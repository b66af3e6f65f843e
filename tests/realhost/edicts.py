"""Levels near the edict limit, played after a soak's own levels.

Both engines stop the whole server when an entity is made with every edict in
use. A map of our own (made here with the kit's map generator and compiler,
one room, spawn points, lights and enough sprites) leaves a chosen number of
edicts free at its start, for the server's player slots on each engine:

- `kaz_edicts_tight`: fewer than the bots' own entities and one anchor each
  would take. Bots join one by one; the game's entities fit, anchors on top do
  not, so a plugin that makes one per player without looking ends the server.
- `kaz_edicts_margin`: a few more than the plugin's margin (a tenth of the
  limit): the first bots get anchors, the later ones none, and every anchor
  made leaves at least the margin free.

The driver logs the engine's limit, the edicts in use and free (`edicts`),
before every entity a plugin asks for and on the scene's `edicts` lines.
"""

import hashlib
import math
import os
import shutil
import subprocess
import sys

TIGHT, MARGIN = "kaz_edicts_tight", "kaz_edicts_margin"
# tight, margin, tight again: the server keeps running through level changes
# on these maps, the anchors freed and made again.
LEVELS = [TIGHT, MARGIN, TIGHT]
BOTS = ["ann", "ben", "cid", "dot", "eve", "fay", "gus", "hal"]

# The engines' edict limits (gpGlobals->maxEntities) for a server's player
# slots, as the kit's servers report them; the checks compare them with the
# limit the driver logs, so a kit that differs fails loudly.
def edict_limit(engine, slots):
    if engine == "rehlds":
        return 900 + 15 * (slots - 1)
    return 1200


def margin(limit):
    return limit // 10


# Edicts in use at a level's start past the player slots besides the sprites
# and the spawn points: Half-Life's own (its body queue and the like), the
# same on the kit's Xash3D and ReHLDS.
GAME_OWN = 5
SPAWNS = 16

# Free edicts at the start: on the tight map fewer than 8 bots' weapons and
# anchors, more than their weapons alone; on the margin map the margin and a
# few: each bot takes two weapons as he spawns, then an anchor at his first
# think, so the first two get anchors, the second leaving exactly the margin.
TIGHT_FREE = 20
MARGIN_ABOVE = 6


def free_at_start(name, limit):
    return TIGHT_FREE if name == TIGHT else margin(limit) + MARGIN_ABOVE


def sprites_for(name, engine, slots):
    limit = edict_limit(engine, slots)
    usable = limit - 1 - slots  # the world and the player slots are never given out
    return usable - free_at_start(name, limit) - SPAWNS - GAME_OWN


def map_source(kit, name, sprites):
    """The .map text: one room, its spawns, lights among the sprites (the game
    frees a light without a target name as it spawns, as on real maps)."""
    sys.path.insert(0, os.path.join(kit, "maps/tools"))
    try:
        import gen_map_sources as gen
    finally:
        sys.path.pop(0)
    lv = gen.Level(name, "kaz_mm tests: %d sprites near the edict limit" % sprites)
    # A small room: the light compiler's time grows with the surfaces.
    size, height = 1024, 256
    lv.add_air((0, 0, 0), (size, size, height), "RS_WALL_A", "hall", room=True)
    gen.add_spawns(lv, gen.spawn_grid((256, 256), (768, 768), 0, SPAWNS, step=128, margin=0))
    per_row = int(math.ceil(math.sqrt(sprites)))
    step = (size - 64) / per_row
    for n in range(sprites):
        if n % 128 == 0:
            gen.add_light(lv, (128 + (n // 128) * 96, size / 2, height - 64))
        x = 32 + (n % per_row) * step
        y = 32 + (n // per_row) * step
        lv.point("env_sprite", (x, y, height - 24), **gen.SPRITE_KEYS)
    return lv


def compiled_maps(kit, work, engine, slots):
    """The two maps for this engine and slot count, compiled into a cache
    under the work folder, once for each source text (about a third of a
    second a map). Returns their paths."""
    sys.path.insert(0, os.path.join(kit, "maps/tools"))
    try:
        import make_wad
    finally:
        sys.path.pop(0)
    out = []
    for name in (TIGHT, MARGIN):
        build = os.path.join(work, "edict-maps", "build-%d" % os.getpid())
        shutil.rmtree(build, ignore_errors=True)
        src = os.path.join(build, "src")
        os.makedirs(src)
        # The compiler puts the textures into the map.
        wad = os.path.join(work, "edict-maps", "realstack.wad")
        if not os.path.exists(wad):
            make_wad.write_wad(build + ".wad")
            os.replace(build + ".wad", wad)
        map_source(kit, name, sprites_for(name, engine, slots)).write(src, wad)
        with open(os.path.join(src, name + ".map"), "rb") as f:
            key = hashlib.sha1(f.read()).hexdigest()[:16]
        bsp = os.path.join(work, "edict-maps", key, name + ".bsp")
        if not os.path.exists(bsp):
            env = dict(os.environ, SDHLT_BIN=os.path.join(kit, "maps/compiler"), MAPS=name)
            done = subprocess.run(["bash", os.path.join(kit, "maps/tools/compile-maps.sh"), src,
                                   os.path.join(build, "out")], cwd=build, env=env,
                                  capture_output=True, text=True, timeout=120)
            if done.returncode != 0:
                raise RuntimeError("compiling %s failed: %s%s" % (name, done.stdout, done.stderr))
            os.makedirs(os.path.dirname(bsp), exist_ok=True)
            shutil.copy2(os.path.join(build, "out", name + ".bsp"), bsp + ".part")
            os.replace(bsp + ".part", bsp)
        shutil.rmtree(build, ignore_errors=True)
        out.append(bsp)
    return out


def scene_levels():
    """The scene's levels after the soak's own: each starts with its map's
    `edicts` line, bots join one at a time, one asks to watch another, and the
    counts are logged before the next level. The first bot joins alone: on the
    margin map he gets his anchor even if a slow frame lets the others join
    together (all their weapons first, then their thinks)."""
    out = []
    for n, name in enumerate(LEVELS):
        out.append("level %s" % name)
        out.append("at 0.05 edicts start")
        out.append("at 0.1 bot %s" % BOTS[0])
        for k, bot in enumerate(BOTS[1:]):
            out.append("at %.2f bot %s" % (0.3 + 0.05 * k, bot))
        out += ["at 0.3 human ann", "at 0.7 cmd ann kaz ben", "at 0.8 edicts end", "at 0.8 count"]
        out.append("at 0.9 server %s" % ("changelevel " + LEVELS[n + 1] if n + 1 < len(LEVELS)
                                         else "quit"))
    return out


def extend_scene(path):
    """The soak's scene, its last level ending in a change to the first map
    here instead of the server's end."""
    import realhost
    with open(path) as f:
        lines = realhost.chain_levels(f.read().splitlines(), LEVELS[0], scene_levels())
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def check(run, server, first, slots):
    """The levels after the soak's `first` ones. Returns the failures."""
    import checks
    engine = run.layout.engine
    ev = checks.parse(run.events_text())
    r = checks.Report("realhost edict limit %s" % server)
    limit = edict_limit(engine, slots)
    keep = margin(limit)
    log = checks.console(run.server_log)
    r.check("no engine error at the edict limit (the engine's fatal `no free edicts`)",
            "no free edicts" not in log and "Host_Error" not in log and "FATAL" not in log,
            [line for line in log.splitlines()
             if "no free edicts" in line or "Host_Error" in line or "FATAL" in line][:3])
    for n, name in enumerate(LEVELS, start=first + 1):
        lv = [e for e in ev if e.level == n]
        label = "level %d (%s)" % (n, name)
        acts = checks.of(lv, "activate")
        r.check("%s: played" % label, acts and acts[0]["map"] == name and checks.of(lv, "count"),
                str(acts[:1]))
        start = checks.of(lv, "edicts", why="start")
        end = checks.of(lv, "edicts", why="end")
        if not start or not end:
            r.check("%s: ran to its end" % label, False,
                    "edicts at its start: %s" % (start[0].line if start else "not logged"))
            continue
        r.check("%s: the engine's limit is %d for %d slots" % (label, limit, slots),
                int(start[0]["limit"]) == limit, start[0].line)
        want = free_at_start(name, limit)
        r.check("%s: %d edicts free at the start, as the map was made for" % (label, want),
                int(start[0]["free"]) == want, start[0].line)
        bots = {e["name"] for e in checks.of(lv, "bot")}
        r.check("%s: all %d bots joined" % (label, len(BOTS)), bots == set(BOTS),
                str(sorted(set(BOTS) - bots)))
        # Each anchor: the edicts the driver counted as the plugin asked for it.
        made = []
        for i, e in enumerate(lv):
            if e.kind == "create" and e["class"] == "func_wall":
                before = [b for b in lv[:i] if b.kind == "edicts" and b["why"] == "create"]
                made.append(int(before[-1]["free"]) if before else -1)
        anchors = checks.of(lv, "anchor-made")
        r.check("%s: every anchor left the margin of %d edicts free (free before each: %s)" %
                (label, keep, made), all(f - 1 >= keep for f in made), str(made))
        left = int(end[0]["free"])
        print("%s: %d bots, %d anchors made, %d edicts in use and %d free at the end "
              "(limit %d, margin %d)" % (label, len(bots), len(anchors), int(end[0]["used"]),
                                         left, limit, keep))
        if name == TIGHT:
            r.check("%s: no anchor where fewer than the margin are free" % label, not made,
                    str(made))
            set_views = [e for e in checks.of(lv, "setview", client="ann") if e["owner"] != "-"]
            texts = [t for t in checks.chats(lv, "ann") if "Setting view" in t]
            r.check("%s: `kaz ben` without his anchor does nothing" % label,
                    not set_views and not texts, str(set_views[:1] + texts[:1]))
        else:
            r.check("%s: the first players get anchors, the later ones none (%d of %d)" %
                    (label, len(anchors), len(bots)), 0 < len(anchors) < len(bots),
                    str([e.line for e in anchors]))
    return r.close()
