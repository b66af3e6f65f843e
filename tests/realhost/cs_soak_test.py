#!/usr/bin/env python3
"""The Counter-Strike soak's judgement and scene, without a server: each
promise it reads from the recorder's log is shown broken by a log of a few
lines, and kept by the same log without the fault."""

import os
import random
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cs_soak  # noqa: E402
from checks import parse  # noqa: E402

KAZ = "by=kaz_mm_i386.so"
AMXX = "by=fakemeta_amxx_i386.so"


def log(*lines):
    return parse("\n".join(lines))


class DeadTargets(unittest.TestCase):
    HUD = "L1 g=%s hud to=viewer %s text=bob (1 2)\\nH:100 A:0 Sp:0 (0%%)"

    def test_a_line_about_a_dead_target_is_caught_and_one_at_his_spawn_is_not(self):
        dead = "L1 g=5.000 spectator client=bob iuser1=2 iuser2=0 dead=2 flag=0 health=0"
        alive = "L1 g=7.020 spectator client=bob iuser1=0 iuser2=0 dead=0 flag=0 health=100"
        self.assertEqual(len(cs_soak.dead_targets(log(dead, self.HUD % ("6.000", KAZ)))), 1)
        # His state reaches the log at his next packet, just after the game
        # spawned him: the line at the spawn is no fault.
        self.assertEqual(cs_soak.dead_targets(log(dead, self.HUD % ("7.000", KAZ), alive)), [])
        self.assertEqual(cs_soak.dead_targets(log(self.HUD % ("6.000", KAZ))), [])


class ViewsTaken(unittest.TestCase):
    CAMERA = "L1 g=2.000 setview client=viewer view=30 class=info_target owner=- " + AMXX
    OFF = "L1 g=3.000 setview client=viewer view=1 class=player owner=- " + AMXX
    ANCHOR = "L1 g=%s setview client=viewer view=32 class=func_wall owner=ben " + KAZ
    SELF = "L1 g=%s setview client=viewer view=1 class=player owner=- " + KAZ

    def test_kaz_mm_under_another_plugins_camera_is_caught(self):
        for mine in (self.ANCHOR, self.SELF):
            self.assertEqual(len(cs_soak.views_taken(log(self.CAMERA, mine % "2.500"))), 1)
            self.assertEqual(cs_soak.views_taken(log(self.CAMERA, self.OFF, mine % "3.500")), [])

    def test_a_leaver_gets_his_view_back_whoever_held_it(self):
        gone = "L1 g=2.400 event disconnect ent=1 name=viewer"
        self.assertEqual(cs_soak.views_taken(log(self.CAMERA, gone, self.SELF % "2.500")), [])

    def test_an_anchor_view_of_a_dead_player_is_caught(self):
        dead = "L1 g=1.000 spectator client=viewer iuser1=3 iuser2=2 dead=2 flag=0 health=1"
        self.assertEqual(len(cs_soak.views_taken(log(dead, self.ANCHOR % "2.500"))), 1)
        self.assertEqual(cs_soak.views_taken(log(self.ANCHOR % "2.500")), [])


class Anchors(unittest.TestCase):
    def test_a_second_anchor_and_more_anchors_than_players_are_caught(self):
        made = "L1 g=1.000 anchor-made ent=%d owner=ann"
        self.assertEqual(len(cs_soak.anchor_counts(log(made % 20, made % 21))), 1)
        freed = "L1 g=1.500 anchor-freed ent=20 owner=ann killme=1"
        self.assertEqual(cs_soak.anchor_counts(log(made % 20, freed, made % 21)), [])
        self.assertEqual(len(cs_soak.anchor_counts(log("L1 g=2.000 anchors anchors=3 players=2"))),
                         1)


class Scene(unittest.TestCase):
    def test_the_clients_jump_comes_only_after_a_wait_for_his_spawn_in_a_team(self):
        # This client crashes at a second jump press as an observer.
        path = tempfile.mktemp(suffix=".scene")
        try:
            for seed in range(20):
                cs_soak.write_scene(path, 200, seed, 30)
                with open(path) as f:
                    lines = f.read().splitlines()
                for i, line in enumerate(lines):
                    if line.endswith("stuff viewer +jump"):
                        self.assertTrue(lines[i - 1].split()[2:3] == ["await-alive"], lines[i - 1])
                        self.assertIn("server sv_restart 1", lines[i - 2])
                spectator = [i for i, x in enumerate(lines) if x.endswith("viewer jointeam 6")]
                jumps = [i for i, x in enumerate(lines) if x.endswith("viewer +jump")]
                levels = [i for i, x in enumerate(lines) if x.startswith("level ")]
                for s in spectator:
                    level_end = next((v for v in levels if v > s), len(lines))
                    self.assertFalse([j for j in jumps if s < j < level_end], seed)
        finally:
            if os.path.exists(path):
                os.unlink(path)

    def test_the_times_of_each_level_never_go_back(self):
        path = tempfile.mktemp(suffix=".scene")
        try:
            for seed in range(20):
                cs_soak.write_scene(path, 300, seed, 40)
                last = 0.0
                for line in open(path).read().splitlines():
                    if line.startswith("level "):
                        last = 0.0
                    elif line.startswith("at "):
                        t = float(line.split()[1])
                        self.assertGreaterEqual(t, last, line)
                        last = t
        finally:
            if os.path.exists(path):
                os.unlink(path)

    def test_a_seed_draws_the_same_scene(self):
        a, b = tempfile.mktemp(), tempfile.mktemp()
        try:
            cs_soak.write_scene(a, 300, 5)
            cs_soak.write_scene(b, 300, 5)
            self.assertEqual(open(a).read(), open(b).read())
        finally:
            for p in (a, b):
                if os.path.exists(p):
                    os.unlink(p)


if __name__ == "__main__":
    random.seed(0)
    unittest.main()
