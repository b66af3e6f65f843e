#!/usr/bin/env python3
"""The checks of the levels near the edict limit, without a server: a run that
keeps the margin passes, and each fault the levels stand for fails; the maps'
sources and the scene they are played in."""

import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import edicts  # noqa: E402

SOAK_LEVELS = 8
SLOTS = 8
LIMIT = edicts.edict_limit("rehlds", SLOTS)
MARGIN = edicts.margin(LIMIT)
USABLE = LIMIT - 1 - SLOTS


def level_log(n, name, anchors_at, free=None, kaz_view=False, end=True):
    """A level's events as the driver logs them: bots joining one by one, each
    taking two weapons, then an anchor where `anchors_at` lets the plugin make
    one (free edicts before it -> whether one is made)."""
    free = edicts.free_at_start(name, LIMIT) if free is None else free
    lines = ["activate map=%s edicts=0 clients=%d entities=%d" % (name, SLOTS, USABLE - free),
             "edicts why=start limit=%d used=%d free=%d engine=0" % (LIMIT, USABLE - free, free)]
    for k, bot in enumerate(edicts.BOTS):
        lines.append("bot name=%s ent=%d" % (bot, k + 1))
        free -= 2
        if anchors_at(free):
            lines += ["edicts why=create limit=%d used=%d free=%d engine=0" %
                      (LIMIT, USABLE - free, free),
                      "create class=func_wall ent=%d serial=0" % (LIMIT - free),
                      "anchor-made ent=%d owner=%s" % (LIMIT - free, bot)]
            free -= 1
    if kaz_view:
        lines.append("setview client=ann view=900 class=func_wall owner=ben")
    if end:
        lines += ["edicts why=end limit=%d used=%d free=%d engine=0" % (LIMIT, USABLE - free, free),
                  "count entities=0 players=8"]
    return ["L%d g=1.0 %s" % (n, line) for line in lines]


def keeps_margin(free):
    return free - 1 >= MARGIN


class Layout:
    engine = "rehlds"


class FakeRun:
    def __init__(self, events, console=""):
        self.layout = Layout()
        self.dir = tempfile.mkdtemp(prefix="edicts-test-")
        self.server_log = os.path.join(self.dir, "server.log")
        with open(self.server_log, "w") as f:
            f.write(console)
        self.text = "\n".join(events) + "\n"

    def events_text(self):
        return self.text


def judged(levels, console=""):
    events = []
    for n, (name, args) in enumerate(zip(edicts.LEVELS, levels), start=SOAK_LEVELS + 1):
        events += level_log(n, name, **args)
    run = FakeRun(events, console)
    out, sys.stdout = sys.stdout, io.StringIO()
    try:
        failed = edicts.check(run, "rehlds", SOAK_LEVELS, SLOTS)
        text = sys.stdout.getvalue()
    finally:
        sys.stdout = out
    return failed, [line for line in text.splitlines() if line.startswith("FAIL ")]


GOOD = [{"anchors_at": keeps_margin}] * len(edicts.LEVELS)


class EdictChecks(unittest.TestCase):
    def test_a_run_that_keeps_the_margin_passes(self):
        self.assertEqual(judged(GOOD), (0, []))

    def test_each_fault_fails_its_check(self):
        fatal = "FATAL ERROR (shutting down): ED_Alloc_internal: no free edicts\n"
        faults = {
            # A plugin that makes an anchor for everyone (on the tight map its
            # run ends the server).
            "every anchor made": ([{"anchors_at": lambda free: True}] * 3, "",
                                  ["level 9 (kaz_edicts_tight): every anchor left the margin",
                                   "level 9 (kaz_edicts_tight): no anchor where",
                                   "(kaz_edicts_margin): every anchor left the margin",
                                   "(kaz_edicts_margin): the first players get anchors",
                                   "level 11 (kaz_edicts_tight): every anchor left the margin",
                                   "level 11 (kaz_edicts_tight): no anchor where"]),
            # With two more free at the start the third bot's anchor is asked
            # for with exactly the margin free.
            "the last anchor takes the margin's first edict":
                ([GOOD[0], {"anchors_at": lambda free: free >= MARGIN,
                            "free": edicts.free_at_start(edicts.MARGIN, LIMIT) + 2}, GOOD[2]], "",
                 ["(kaz_edicts_margin): %d edicts free at the start" % (MARGIN + 6),
                  "(kaz_edicts_margin): every anchor left the margin of 100 edicts free "
                  "(free before each: [106, 103, 100])"]),
            # The third bot's anchor, with 98 free, leaves 97.
            "an anchor that eats into the margin":
                ([GOOD[0], {"anchors_at": lambda free: free - 1 >= MARGIN - 3}, GOOD[2]], "",
                 ["(kaz_edicts_margin): every anchor left the margin"]),
            "a watch of a player without an anchor":
                ([dict(GOOD[0], kaz_view=True)] + GOOD[1:], "",
                 ["level 9 (kaz_edicts_tight): `kaz ben` without his anchor does nothing"]),
            "a map not as made": ([dict(GOOD[0], free=21)] + GOOD[1:], "",
                                  ["level 9 (kaz_edicts_tight): 20 edicts free at the start"]),
            "a level cut short": (GOOD[:2] + [dict(GOOD[2], end=False)], "",
                                  ["level 11 (kaz_edicts_tight): played",
                                   "level 11 (kaz_edicts_tight): ran to its end"]),
            "the engine's fatal error": (GOOD, fatal, ["no engine error at the edict limit"]),
        }
        for what, (levels, console, expected) in faults.items():
            with self.subTest(what):
                failed, lines = judged(levels, console)
                self.assertEqual(failed, len(expected), lines)
                for phrase, line in zip(expected, lines):
                    self.assertIn(phrase, line)

    def test_the_margin_map_gives_the_first_two_bots_anchors(self):
        log = level_log(1, edicts.MARGIN, keeps_margin)
        self.assertEqual(sum(" anchor-made " in line for line in log), 2)


class Scene(unittest.TestCase):
    def test_the_soaks_end_becomes_a_change_to_the_first_map(self):
        with tempfile.NamedTemporaryFile("w", suffix=".scene", delete=False) as f:
            f.write("level box1\nat 1.6 count\nat 1.7 server quit\n")
        edicts.extend_scene(f.name)
        with open(f.name) as f:
            lines = f.read().splitlines()
        os.unlink(f.name)
        self.assertEqual([ln.split()[1] for ln in lines if ln.startswith("level ")],
                         ["box1"] + edicts.LEVELS)
        self.assertEqual(lines[2], "at 1.7 server changelevel " + edicts.LEVELS[0])
        quits = [i for i, ln in enumerate(lines) if ln.endswith("server quit")]
        self.assertEqual(quits, [len(lines) - 1])


KIT = os.environ.get("KAZ_REALHOST", "")


@unittest.skipUnless(os.path.exists(os.path.join(KIT, "maps/tools/gen_map_sources.py")),
                     "no kit with the map generator")
class Maps(unittest.TestCase):
    def test_each_map_holds_the_sprites_that_leave_its_edicts_free(self):
        for engine in ("rehlds", "xash"):
            for name in (edicts.TIGHT, edicts.MARGIN):
                with self.subTest(engine=engine, map=name):
                    sprites = edicts.sprites_for(name, engine, SLOTS)
                    lv = edicts.map_source(KIT, name, sprites)
                    classes = [keys["classname"] for keys, _ in lv.ents]
                    self.assertEqual(classes.count("env_sprite"), sprites)
                    self.assertEqual(classes.count("info_player_deathmatch") +
                                     classes.count("info_player_start"), edicts.SPAWNS)
                    self.assertGreater(classes.count("light"), 0)
                    limit = edicts.edict_limit(engine, SLOTS)
                    self.assertEqual(limit - 1 - SLOTS - sprites - edicts.SPAWNS -
                                     edicts.GAME_OWN, edicts.free_at_start(name, limit))


if __name__ == "__main__":
    unittest.main()
