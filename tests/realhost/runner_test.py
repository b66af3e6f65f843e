#!/usr/bin/env python3
"""The real-server runner's own rules, without a server: whose fault a failed
run is, when a run is played once more, and the one command line of every
real client."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checks  # noqa: E402
import realhost  # noqa: E402


class FakeRun:
    """A finished run: its folder, its client logs and its event log."""

    def __init__(self, events="", client_log=None):
        self.dir = tempfile.mkdtemp(prefix="runner-test-")
        self.elapsed, self.exit, self.cleaned = 1.0, 0, False
        self.events = os.path.join(self.dir, "events.log")
        with open(self.events, "w") as f:
            f.write(events)
        self.client_log = os.path.join(self.dir, "client.log")
        if client_log is not None:
            with open(self.client_log, "w") as f:
                f.write(client_log)

    def client_logs(self):
        return [self.client_log]

    def events_text(self):
        with open(self.events) as f:
            return f.read()

    def play(self, timeout):
        return self

    def cleanup(self):
        self.cleaned = True
        shutil.rmtree(self.dir, ignore_errors=True)


ENTERED = "L1 g=2.000 event putin ent=1 name=viewer\nL1 g=2.200 first-think ent=1 name=viewer\n"


class ClientFaultTest(unittest.TestCase):
    CASES = [
        ("a clean run", ENTERED + "L1 g=13.0 await-done name=viewer waited=0.00\n", "", None),
        ("a crashed client", ENTERED, "connected\n\x1b[31mCrash: signal 11\x1b[0m\n",
         "the real client crashed (client.log: Crash: signal 11)"),
        ("a client that never entered",
         "L1 g=43.0 await-timeout name=viewer entered=0 waited=30.00\n", "",
         "the real client viewer never entered level 1 (waited 30.00 s)"),
        ("a client that entered and never moved",
         "L2 g=33.0 await-timeout name=viewer entered=1 waited=30.00\n", "",
         "the real client viewer entered level 2 but never moved within 30.00 s"),
        ("no client log at all", ENTERED, None, None),
    ]

    def test_cases(self):
        for name, events, log, expected in self.CASES:
            with self.subTest(name):
                run = FakeRun(events, log)
                try:
                    self.assertEqual(checks.client_fault(run), expected)
                finally:
                    run.cleanup()


class PlayWithClientsTest(unittest.TestCase):
    def play(self, runs):
        made = []

        def make():
            made.append(runs[len(made)])
            return made[-1]

        result = realhost.play_with_clients("test", make, 10)
        return result, made

    def test_a_good_run_is_played_once(self):
        good = FakeRun(ENTERED)
        result, made = self.play([good, FakeRun()])
        self.assertIs(result, good)
        self.assertEqual(len(made), 1)

    def test_a_client_fault_is_played_once_more(self):
        bad, good = FakeRun(ENTERED, "Crash: signal 6\n"), FakeRun(ENTERED)
        result, made = self.play([bad, good])
        self.assertIs(result, good)
        self.assertEqual(made, [bad, good])
        self.assertTrue(bad.cleaned)

    def test_a_second_client_fault_fails(self):
        timeout = "L1 g=43.0 await-timeout name=viewer entered=1 waited=30.00\n"
        runs = [FakeRun(timeout), FakeRun(timeout), FakeRun()]
        result, made = self.play(runs)
        self.assertIsNone(result)
        self.assertEqual(len(made), 2)

    def test_a_plugin_failure_is_not_the_clients(self):
        # The run is handed to the checks, which judge it: never played again.
        broken = FakeRun(ENTERED + "L1 g=5.0 scene-error verb=x\n")
        result, made = self.play([broken, FakeRun()])
        self.assertIs(result, broken)
        self.assertEqual(len(made), 1)


class FakeServer:
    """A server process that has already done what its log says."""

    def __init__(self, exit_code):
        self.exit_code, self.stdin, self.pid = exit_code, None, 0

    def poll(self):
        return self.exit_code

    def wait(self, timeout=None):
        return self.exit_code


class PortTakenTest(unittest.TestCase):
    LINES = [
        ("FATAL ERROR (shutting down): NET_OpenIP: Couldn't allocate dedicated server IP port "
         "27015.", True),
        ("\x1b[1;31mError: \x1b[0mCouldn't allocate IPv4 server port", True),
        ("WARNING:  W_LoadWadFile, couldn't load fonts.wad", False),
    ]

    def test_the_engines_messages(self):
        for line, taken in self.LINES:
            with self.subTest(line):
                run = FakeRun()
                try:
                    with open(run.client_log, "w") as f:
                        f.write(line + "\n")
                    self.assertEqual(checks.port_taken(run.client_log), taken)
                finally:
                    run.cleanup()

    def test_a_start_on_a_taken_port_is_made_again_on_another(self):
        work = tempfile.mkdtemp(prefix="runner-test-")
        try:
            scene = os.path.join(work, "x.scene")
            with open(scene, "w") as f:
                f.write("level box1\n")
            opts = type("Opts", (), {"kit": work, "work": work})()
            run = realhost.Run(opts, "rehlds", scene, [], "port")
            ports = iter([40001, 40002])
            started = []

            def start(what, cmd, env, cwd, log, stdin):
                started.append(cmd[cmd.index("-port") + 1])
                with open(log, "w") as f:
                    f.write("NET_OpenIP: Couldn't allocate dedicated server IP port %s.\n" %
                            started[-1] if len(started) == 1 else "ok\n")
                if len(started) > 1:
                    with open(env["KAZ_RH_LOG"], "w") as f:
                        f.write("L1 g=1.000 activate map=box1\n")
                server = FakeServer(139 if len(started) == 1 else None)
                run.procs.append(server)
                return server

            run.start = start
            original, realhost.free_udp_port = realhost.free_udp_port, lambda: next(ports)
            try:
                run.start_server()
            finally:
                realhost.free_udp_port = original
            self.assertEqual(started, ["40001", "40002"])
            self.assertEqual(run.port, 40002)
            self.assertIn("activate", run.events_text())
        finally:
            shutil.rmtree(work, ignore_errors=True)


class ClientCommandTest(unittest.TestCase):
    def test_every_client_is_frame_capped(self):
        for server in realhost.SERVERS:
            with self.subTest(server):
                cmd, _ = realhost.Layout("kit", server).client_command("cli", 27015, "viewer", [])
                line = " ".join(cmd)
                self.assertIn("+gl_vsync 0 +fps_max 60", line)
                self.assertLess(line.index("+fps_max"), line.index("+connect"))

    def test_the_client_plays_the_servers_game(self):
        for server, (engine, game, _) in realhost.SERVERS.items():
            with self.subTest(server):
                layout = realhost.Layout("kit", server)
                cmd, _ = layout.client_command("cli", 27015, "viewer", [])
                self.assertEqual(cmd[cmd.index("-game") + 1], game)
                server_cmd, _ = layout.server_command("srv", 27015, 8, [])
                self.assertEqual(server_cmd[server_cmd.index("-game") + 1], game)
                # Half-Life's deathmatch is asked for; Counter-Strike is a team game.
                self.assertEqual("+deathmatch" in server_cmd, game == "valve")


class AmxxTest(unittest.TestCase):
    def test_amx_mod_x_is_listed_beside_kaz_mm_in_either_order(self):
        plugins = ["d/kaz_rh_driver.so", "b/kaz_mm_i386.so", "d/kaz_rh_recorder.so"]
        amxx = "linux " + realhost.AMXX_LIBRARY
        kaz = "linux addons/kaz/dlls/kaz_mm_i386.so"
        for order, want in (("before", [amxx, kaz]), ("after", [kaz, amxx])):
            with self.subTest(order):
                lines = realhost.metamod_lines(plugins, order)
                self.assertEqual(lines[1:3], want)
                self.assertEqual((lines[0], lines[-1]),
                                 ("linux addons/kaz/dlls/kaz_rh_driver.so",
                                  "linux addons/kaz/dlls/kaz_rh_recorder.so"))
        self.assertNotIn(amxx, realhost.metamod_lines(plugins))
        # One Counter-Strike run in each order.
        self.assertEqual(sorted(realhost.AMXX_ORDER.values()), ["after", "before"])

    def fake_kit(self, compiler):
        kit = tempfile.mkdtemp(prefix="amxx-kit-")
        self.addCleanup(shutil.rmtree, kit, True)
        for d in ("dlls", "configs", "plugins", "scripting/include"):
            os.makedirs(os.path.join(kit, "amxmodx", d))
        with open(os.path.join(kit, "amxmodx/configs/plugins.ini"), "w") as f:
            f.write("admin.amxx\nimessage.amxx\n")
        amxxpc = os.path.join(kit, "amxmodx/scripting/amxxpc")
        with open(amxxpc, "w") as f:
            f.write("#!/bin/sh\n" + compiler)
        os.chmod(amxxpc, 0o555)
        return kit

    def test_our_plugins_are_compiled_into_the_run_and_listed_after_the_default_ones(self):
        # The stand-in compiler writes its source's name to the -o file.
        kit = self.fake_kit('for a; do case "$a" in -o*) out="${a#-o}";; esac; done\n'
                            'echo "$1" > "$out"\n')
        run = tempfile.mkdtemp(prefix="amxx-run-")
        self.addCleanup(shutil.rmtree, run, True)
        game = os.path.join(run, "cstrike")
        realhost.lay_amxx(kit, game, ["/src/kaz_rh_hide.sma", "/src/kaz_rh_view.sma"], run)
        amxx = os.path.join(game, "addons/amxmodx")
        with open(os.path.join(amxx, "plugins/kaz_rh_view.amxx")) as f:
            self.assertEqual(f.read().strip(), "/src/kaz_rh_view.sma")
        with open(os.path.join(amxx, "configs/plugins.ini")) as f:
            listed = [ln for ln in f.read().splitlines() if ln and not ln.startswith(";")]
        self.assertEqual(listed, ["admin.amxx", "imessage.amxx", "kaz_rh_hide.amxx",
                                  "kaz_rh_view.amxx"])
        self.assertFalse(os.path.exists(os.path.join(amxx, "scripting")), "no compiler in the run")

    def test_a_plugin_that_does_not_compile_stops_the_run(self):
        kit = self.fake_kit("echo 'error 017: undefined symbol'; exit 1\n")
        run = tempfile.mkdtemp(prefix="amxx-run-")
        self.addCleanup(shutil.rmtree, run, True)
        with self.assertRaises(RuntimeError):
            realhost.lay_amxx(kit, os.path.join(run, "cstrike"), ["/src/bad.sma"], run)


class CallerTest(unittest.TestCase):
    def test_texts_and_views_are_told_apart_by_the_library_that_made_them(self):
        events = checks.parse("\n".join([
            "L1 g=1.000 hud to=viewer by=kaz_mm_i386.so text=bob (0 0)",
            "L1 g=1.100 hud to=viewer by=amxmodx_mm_i386.so text=Welcome",
            "L1 g=1.200 chat to=viewer dest=3 fake=0 by=amxmodx_mm_i386.so text=hi",
            "L1 g=1.300 setview client=viewer view=29 class=info_target owner=- "
            "by=fakemeta_amxx_i386.so",
            "L1 g=1.400 setview client=viewer view=30 class=func_wall owner=bob by=kaz_mm_i386.so",
            "L1 g=1.500 packet client=viewer view=- mode=0 sent=viewer"]))
        own, foreign = checks.by_kaz_mm(events)
        self.assertEqual([e.g for e in own], [1.0, 1.3, 1.4, 1.5])
        self.assertEqual([e.g for e in foreign], [1.1, 1.2, 1.3])


class BenchTest(unittest.TestCase):
    def test_interval_of_the_mean(self):
        mean, half = realhost.mean_interval([1.0, 1.02, 0.98])
        self.assertAlmostEqual(mean, 1.0)
        # Student's t for 2 degrees of freedom, 4.30, times the standard error.
        self.assertAlmostEqual(half, 4.30 * 0.02 / 3 ** 0.5)

    def test_core_sets_from_the_environment(self):
        for cores, count, expected in (
                ("3-8:9-14", 2, [[3, 4, 5, 6, 7, 8], [9, 10, 11, 12, 13, 14]]),
                ("1,3:2", 2, [[1, 3], [2]]),
                ("3-6:7-10:11-14", 3, [[3, 4, 5, 6], [7, 8, 9, 10], [11, 12, 13, 14]]),
                ("3-6:7-10:11-14", 2, [[3, 4, 5, 6], [7, 8, 9, 10]])):
            with self.subTest(cores):
                os.environ["KAZ_BENCH_CORES"] = cores
                try:
                    self.assertEqual(realhost.bench_core_sets(count), expected)
                finally:
                    del os.environ["KAZ_BENCH_CORES"]
        os.environ["KAZ_BENCH_CORES"] = "3-8:9-14"
        try:
            # Three loads on two sets would share cores.
            with self.assertRaises(SystemExit):
                realhost.bench_core_sets(3)
        finally:
            del os.environ["KAZ_BENCH_CORES"]

    def test_core_sets_of_the_machine_are_disjoint(self):
        for count in (2, 3):
            with self.subTest(count):
                sets = realhost.bench_core_sets(count)
                self.assertEqual(len(sets), count)
                if len(os.sched_getaffinity(0)) >= 2 * count:
                    cores = [c for s in sets for c in s]
                    self.assertEqual(len(cores), len(set(cores)))

    def test_perf_report_lines(self):
        text = ("     2.32%   812  kaz_mm_i386.so   [.] (anonymous namespace)::FilterSentEntity\n"
                "     1.00%   350  hl.so            [.] 0x00000000000542e1\n"
                "     0.50%   175  hl.so            [.] 0x0000000000051f65\n"
                "# a comment\n")
        self.assertEqual(realhost.parse_perf_report(text), {
            ("kaz_mm_i386.so", "(anonymous namespace)::FilterSentEntity"): 812,
            ("hl.so", "(no symbols)"): 525})

    def bench_lines(self, watching, clients=24, game="valve"):
        path = tempfile.mktemp(suffix=".scene")
        try:
            counts = realhost.bench_scene(path, 1500, clients, 8, "rooms", watching, game)
            with open(path) as f:
                return counts, f.read().splitlines()
        finally:
            os.unlink(path)

    def test_bench_scene_mixes_watchers_and_targets(self):
        # Each watcher: a client told `kaz` (stuff) or a bot's command.
        for watching, clients, counts, watchers in (("half", 24, (12, 4), 16),
                                                    ("half", 4, (2, 4), 6),
                                                    ("one", 24, (1, 0), 1),
                                                    ("none", 24, (0, 0), 0)):
            with self.subTest(watching=watching, clients=clients):
                got, lines = self.bench_lines(watching, clients)
                self.assertEqual(got, counts)
                self.assertEqual(lines[0], "level rooms")
                self.assertIn("at 10.0 bench 1500", lines)
                self.assertEqual(len([n for n in lines if " bot " in n]), 8)
                watches = [line.split()[3:] for line in lines if " kaz " in line]
                self.assertEqual(len(watches), watchers)
                who = [w for w, _, _ in watches]
                self.assertEqual(len(who), len(set(who)))
                # Nobody watches a watcher: every target is seen by one.
                targets = [t for _, _, t in watches]
                self.assertFalse(set(who) & set(targets))
                self.assertEqual(len(targets), len(set(targets)))

    def test_the_one_watcher_is_a_client_watching_a_running_bot(self):
        _, lines = self.bench_lines("one")
        watches = [line.split() for line in lines if " kaz " in line]
        self.assertEqual(len(watches), 1)
        verb, who, _, target = watches[0][2:]
        self.assertEqual((verb, who), ("stuff", "viewer1"))
        # He runs (a speed above zero) with jump held.
        self.assertIn("at 1.0 hold %s" % target, lines)
        moves = [line.split() for line in lines if line.startswith("at 1.0 move %s " % target)]
        self.assertEqual(len(moves), 1)
        self.assertGreater(float(moves[0][4]), 0)

    def test_every_side_plays_the_same_game(self):
        # Nobody takes damage from the level's start, and every player is put
        # on a spawn point of his own before the measured frames; on
        # Counter-Strike the teams alternate, 16 a side, each on its own points.
        for game, spots in (("valve", {"": 32}),
                            ("cstrike", {"info_player_deathmatch": 16,
                                         "info_player_start": 16})):
            with self.subTest(game):
                _, lines = self.bench_lines("half", game=game)
                self.assertEqual(lines[1], "at 0.0 unhurt")
                places = [line.split()[3:] for line in lines if " place " in line]
                self.assertEqual(sorted(p[0] for p in places),
                                 sorted(["viewer%d" % (i + 1) for i in range(24)] +
                                        ["bot%02d" % i for i in range(8)]))
                by_class = {}
                for place in places:
                    by_class.setdefault(place[2] if len(place) > 2 else "", []).append(
                        int(place[1]))
                self.assertEqual({k: sorted(v) for k, v in by_class.items()},
                                 {k: list(range(n)) for k, n in spots.items()})
                bench = lines.index("at 10.0 bench 1500")
                self.assertTrue(all(float(line.split()[1]) < 10.0 for line in lines[1:bench]))
                # The scene waits for every client before anyone watches.
                awaits = [line.split()[3] for line in lines if " await " in line]
                self.assertEqual(len(awaits), 24)

    def test_counter_strike_players_join_teams_and_classes_before_watching(self):
        _, lines = self.bench_lines("half", game="cstrike")
        joins = {}
        for line in lines:
            words = line.split()
            if words[4:5] == ["jointeam"]:
                joins[words[3]] = (int(words[5]), float(words[1]), words[2])
        self.assertEqual(len(joins), 32)
        self.assertEqual(sorted(t for t, _, _ in joins.values()), [1] * 16 + [2] * 16)
        # Bots through the game's command, clients told to type it.
        self.assertEqual({v for n, (_, _, v) in joins.items() if n.startswith("bot")}, {"cmd"})
        self.assertEqual({v for n, (_, _, v) in joins.items() if n.startswith("viewer")},
                         {"stuff"})
        classes = {line.split()[3]: float(line.split()[1]) for line in lines
                   if " joinclass " in line}
        self.assertEqual(set(classes), set(joins))
        for name, (team, at, _) in joins.items():
            self.assertGreater(classes[name], at)
        first_watch = min(float(line.split()[1]) for line in lines if " kaz " in line)
        self.assertLess(max(classes.values()), first_watch)
        # A terrorist on a terrorists' point, a counter-terrorist on theirs.
        for line in lines:
            if " place " in line:
                words = line.split()
                self.assertEqual(words[5], {1: "info_player_deathmatch",
                                            2: "info_player_start"}[joins[words[3]][0]])
        # Half-Life's players join no team.
        _, lines = self.bench_lines("half")
        self.assertFalse([line for line in lines if "jointeam" in line or "joinclass" in line])

    def test_the_same_players_move_whoever_watches(self):
        moving = {w: [n for n in self.bench_lines(w)[1] if " kaz " not in n]
                  for w in realhost.WATCHINGS}
        self.assertEqual(moving["none"], moving["one"])
        self.assertEqual(moving["none"], moving["half"])

    def test_the_amxx_side_is_hooked_only_with_its_line(self):
        side = realhost.BenchSide.__new__(realhost.BenchSide)
        side.run = FakeRun()
        side.run.server_log = os.path.join(side.run.dir, "server.log")
        try:
            for log, hooked in (("kaz_rh_pack_post forward=3\n", True),
                                ("kaz_rh_pack_post forward=0\n", False),
                                ("L 01/03/2027 - AMX Mod X: plugin failed\n", False)):
                with self.subTest(log=log):
                    with open(side.run.server_log, "w") as f:
                        f.write("Metamod started\n" + log)
                    self.assertEqual(side.amxx_hooked(), hooked)
        finally:
            side.run.cleanup()

    def test_report_of_one_load(self):
        import contextlib
        import io
        prof = {"kaz_mm": {("engine_i486.so", "(no symbols)"): 99.0,
                           ("kaz_mm_i386.so", "OnAddToFullPackPost"): 0.75,
                           ("kaz_mm_i386.so", "OnCmdStart"): 0.25},
                "do-nothing": {("engine_i486.so", "(no symbols)"): 99.5,
                               ("floor_mm.so", "OnAddToFullPackPost"): 0.5}}
        ratios = [1.0, 1.02, 1.01, 1.03]
        results = [("rehlds", "busy", ("half", 12, 4), ratios,
                    {"kaz_mm": [2.0, 2.2], "do-nothing": [2.0, 2.1]},
                    [15.0, 15.0], prof, [1.0, 1.0, 1.0, 1.0],
                    {"kaz_mm": [0.1, 0.1, 0.1, 0.1], "do-nothing": [0.2, 0.2, 0.2, 0.2]},
                    {"kaz_mm": [1000, 1100], "do-nothing": [1000, 1000]},
                    [1.0, 1.0, 1.0, 1.0], {}, {})]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            realhost.bench_report(results, 1500, 24, 32, [[[3, 4], [5, 6]]], [50.0, 60.0])
        row = [line for line in out.getvalue().splitlines()
               if line.startswith("| ReHLDS | busy | half (16) | 2")]
        self.assertEqual(len(row), 1)
        # Own 1%, do-nothing's 0.5%: their work alone, 0.995 / 0.99.
        self.assertIn("| 1.00% | 0.75% | 0.25% | 0.50% | 1.0051 |", row[0])
        # Each plugin's own symbols, largest first, of its own server's samples.
        own = [line for line in out.getvalue().splitlines()
               if line.startswith("| ReHLDS | busy | half (16) | kaz_mm |") or
               line.startswith("| ReHLDS | busy | half (16) | do-nothing |")]
        self.assertEqual(own, [
            "| ReHLDS | busy | half (16) | kaz_mm | `OnAddToFullPackPost` | 0.75% |",
            "| ReHLDS | busy | half (16) | kaz_mm | `OnCmdStart` | 0.25% |",
            "| ReHLDS | busy | half (16) | do-nothing | `OnAddToFullPackPost` | 0.50% |"])
        busy = [line for line in out.getvalue().splitlines()
                if line.startswith("| ReHLDS | busy | half (16) | 10.0%")]
        self.assertEqual(busy, ["| ReHLDS | busy | half (16) | 10.0% | 20.0% | 1.0000 |"
                                " 1.0000 to 1.0000 | 1.0000 | 1.0000 to 1.0000 |"])
        per_packet = [line for line in out.getvalue().splitlines()
                      if line.startswith("| ReHLDS | busy | half (16) | 1050 |")]
        self.assertEqual(per_packet, ["| ReHLDS | busy | half (16) | 1050 | 1000 | 1.0000 |"
                                      " 1.0000 to 1.0000 | 1.0000 | 1.0000 to 1.0000 |"])
        # Without AMX Mod X or the control, no table of them.
        self.assertNotIn("AMX Mod X CPU", out.getvalue())
        self.assertNotIn("control CPU", out.getvalue())
        mean, half = realhost.mean_interval(ratios)
        pair_mean, pair_half = realhost.mean_interval([(1.0 * 1.02) ** 0.5, (1.01 * 1.03) ** 0.5])
        self.assertIn("| %.4f | %.4f to %.4f | %.4f | %.4f to %.4f |" %
                      (mean, mean - half, mean + half, pair_mean, pair_mean - pair_half,
                       pair_mean + pair_half), row[0])

    def test_report_beside_amxx_names_each_figure(self):
        import contextlib
        import io
        prof = {side: {("engine_i486.so", "(no symbols)"): 98.0, (lib, "(no symbols)"): 2.0}
                for side, lib in (("kaz_mm", "kaz_mm_i386.so"), ("do-nothing", "floor_mm.so"),
                                  ("AMX Mod X", "fakemeta_amxx_i386.so"))}
        # Three loads: a turn of the cores is three rounds; the last round has none.
        ratios = [1.01, 1.02, 1.03, 1.5]
        amxx = {"kaz_mm / AMX Mod X": [0.9, 0.8, 1.0, 2.0],
                "AMX Mod X / do-nothing": [1.1, 1.2, 1.3, 2.0]}
        cpu = {"kaz_mm": [2.0] * 4, "do-nothing": [2.0] * 4, "AMX Mod X": [2.5, 3.0, 3.5, 4.0]}
        waits = {side: [0.0] * 4 for side in cpu}
        results = [("rehlds", "rooms", (name, real, 0), ratios, cpu, [15.0] * 4, prof,
                    ratios, waits, {side: [1000] * 4 for side in cpu}, ratios, {}, amxx)
                   for name, real in (("none", 0), ("one", 1))]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            realhost.bench_report(results, 300, 2, 10, [[[9], [10], [11]]], [1.0])
        lines = out.getvalue().splitlines()
        turn = [(1.01 * 1.02 * 1.03) ** (1 / 3)]
        m, h = realhost.mean_interval(ratios)
        for name, count in (("none", 0), ("one", 1)):
            with self.subTest(name):
                head = "| ReHLDS | rooms | %s (%d) | " % (name, count)
                main = [n for n in lines if n.startswith(head + "2.00 s | 2.00 s |")]
                self.assertEqual(len(main), 1)
                self.assertIn("| %.4f | %.4f to %.4f | %.4f | nan to nan | %.4f |" %
                              (m, m - h, m + h, turn[0], 1.01 / turn[0]), main[0])
                beside = [n for n in lines if n.startswith(head + "3.25 s |")]
                self.assertEqual(len(beside), 1)
                cells = [c.strip() for c in beside[0].split("|")[5:-1]]
                kaz_amxx = realhost.mean_interval([0.9, 0.8, 1.0, 2.0])[0]
                amxx_floor = realhost.mean_interval([1.1, 1.2, 1.3, 2.0])[0]
                self.assertEqual(cells[0], "%.4f" % kaz_amxx)
                self.assertEqual(cells[2], "%.4f" % (0.9 * 0.8 * 1.0) ** (1 / 3))
                self.assertEqual(cells[4], "%.4f" % amxx_floor)
                self.assertEqual(cells[6], "%.4f" % (1.1 * 1.2 * 1.3) ** (1 / 3))
                # AMX Mod X's own samples: its libraries' in its server's profile.
                self.assertEqual(cells[8], "2.00%")
        summary = [n for n in lines if n.startswith("Summary: ")]
        self.assertEqual(len(summary), 1)
        self.assertIn("ReHLDS, rooms, 0 watchers: kaz_mm / do-nothing %.3f" % turn[0], summary[0])
        self.assertIn("ReHLDS, rooms, 1 watcher: kaz_mm / do-nothing %.3f" % turn[0], summary[0])
        self.assertIn("kaz_mm / AMX Mod X %.3f" % (0.9 * 0.8 * 1.0) ** (1 / 3), summary[0])

    def test_report_gives_the_control_and_each_sides_deaths(self):
        import contextlib
        import io
        prof = {side: {("engine_i486.so", "(no symbols)"): 98.0, (lib, "(no symbols)"): 2.0}
                for side, lib in (("kaz_mm", "kaz_mm_i386.so"), ("do-nothing", "floor_mm.so"),
                                  ("control", "floor_mm.so"))}
        # Three loads, two turns of the cores.
        ratios = [1.02, 1.04, 1.03, 1.05, 1.01, 1.03]
        control = [0.99, 1.01, 1.0, 0.98, 1.02, 1.0]
        cpu = {"kaz_mm": [2.0] * 6, "do-nothing": [2.0] * 6, "control": [2.1] * 6}
        deaths = {"kaz_mm": [(0, 0, 120)] * 6, "do-nothing": [(0, 0, 120)] * 6,
                  "control": [(1, 3, 121)] + [(0, 0, 120)] * 5}
        results = [("cstrike", "rooms", ("half", 12, 4), ratios, cpu, [15.0] * 6, prof, ratios,
                    {side: [0.0] * 6 for side in cpu}, {side: [1000] * 6 for side in cpu}, ratios,
                    deaths, {"control / do-nothing": control})]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            realhost.bench_report(results, 300, 2, 10, [[[9], [10], [11]]], [1.0])
        lines = out.getvalue().splitlines()
        head = "| Counter-Strike on ReHLDS | rooms | half (16) | "
        row = [n for n in lines if n.startswith(head + "2.10 s |")]
        self.assertEqual(len(row), 1)
        cells = [c.strip() for c in row[0].split("|")[5:-1]]
        m, h = realhost.mean_interval(control)
        self.assertEqual(cells[:2], ["%.4f" % m, "%.4f to %.4f" % (m - h, m + h)])
        turns = [(0.99 * 1.01 * 1.0) ** (1 / 3), (0.98 * 1.02 * 1.0) ** (1 / 3)]
        self.assertEqual(cells[2], "%.4f" % realhost.mean_interval(turns)[0])
        # kaz_mm over the control, round by round.
        self.assertEqual(cells[4], "%.4f" % realhost.mean_interval(
            [k / c for k, c in zip(ratios, control)])[0])
        # Deaths measured, over the level, and the entities, side by side.
        died = [n for n in lines if n.startswith(head + "0 |")]
        self.assertEqual(died, [head + "0 | 0 | 120 | 0 | 0 | 120 | 1 | 3 | 120 |"])
        summary = [n for n in lines if n.startswith("Summary: ")]
        self.assertIn("control / do-nothing %.3f" % realhost.mean_interval(turns)[0], summary[0])

    def test_the_clocks_wait_is_the_vdso_and_libcs_clock_gettime(self):
        samples = {("[vdso32]", "__vdso_clock_gettime64"): 10,
                   ("libc.so.6", "__clock_gettime64"): 5,
                   ("libc.so.6", "__strcmp_sse4_2"): 5,
                   ("xash", "(no symbols)"): 80}
        self.assertAlmostEqual(realhost.clock_wait_share(samples), 0.15)
        self.assertEqual(realhost.clock_wait_share({}), 0.0)

    def test_swap_pairs_cancel_the_cores_speed(self):
        # kaz_mm 2% over the do-nothing plugin; the first cores 5% faster,
        # which the rounds alternate and the pairs cancel.
        ratios = [1.02 * 0.95, 1.02 / 0.95] * 3
        pairs, speeds = realhost.swap_pairs(ratios)
        for p in pairs:
            self.assertAlmostEqual(p, 1.02)
        for s in speeds:
            self.assertAlmostEqual(s, 0.95)
        self.assertGreater(realhost.mean_interval(ratios)[1], 0.02)
        self.assertAlmostEqual(realhost.mean_interval(pairs)[1], 0.0)
        # An odd last round has no partner.
        self.assertEqual(len(realhost.swap_pairs([1.0, 1.1, 1.2])[0]), 1)

    def test_turns_of_three_cores_cancel_each_sets_speed(self):
        # kaz_mm on sets a, b, c and the other load on b, c, a: the sets'
        # speeds 1, 0.9 and 1.2 cancel over the turn.
        speed = [1.0, 0.9, 1.2]
        ratios = [1.02 * speed[r % 3] / speed[(r + 1) % 3] for r in range(7)]
        turns, firsts = realhost.swap_pairs(ratios, 3)
        self.assertEqual(len(turns), 2)
        for t in turns:
            self.assertAlmostEqual(t, 1.02)
        for f in firsts:
            self.assertAlmostEqual(f, speed[0] / speed[1])


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


class StartProcessTest(unittest.TestCase):
    def test_what_the_runner_started_dies_with_it(self):
        # A runner killed outright (as a test's timeout does) runs no cleanup.
        code = ("import sys, time; sys.path.insert(0, %r); import realhost; "
                "print(realhost.start_process(['sleep', '60']).pid, flush=True); time.sleep(60)"
                % os.path.dirname(os.path.abspath(__file__)))
        runner = subprocess.Popen([sys.executable, "-B", "-c", code], stdout=subprocess.PIPE,
                                  text=True)
        try:
            child = int(runner.stdout.readline())
            self.assertTrue(alive(child))
        finally:
            runner.kill()
            runner.wait()
            runner.stdout.close()
        deadline = time.monotonic() + 5
        while alive(child) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(child))


if __name__ == "__main__":
    unittest.main()
