#!/usr/bin/env python3
"""The checks that read Metamod's console, without a server: both hosts' forms
of `meta list` and of a delayed `meta load` (as the real ones printed them),
and the failures they must still report; and the Windows test's skip rule."""

import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import checks  # noqa: E402

P_LIST = """Currently loaded plugins:
      description      stat pend  file              vers      src   load  unlod
 [ 1] kaz realhost dr  RUN   -    kaz_rh_driver.so  v1.0      ini   Start Never
 [ 2] Kaz1.2 Metamod   %s   -    kaz_mm_i386.so    v1.2      ini   Chlvl Chlvl
 [ 3] kaz realhost re  RUN   -    kaz_rh_recorder.  v1.0      ini   Start Never
3 plugins, 3 running
"""
R_LIST = """Currently loaded plugins:
      description            stat pend  file                vers   src  load  unload
 [ 1] kaz realhost driver    RUN   -    kaz_rh_driver.so    v1.0   ini  Start Never
 [ 2] Kaz1.2 Metamod Plugin  %s   -    kaz_mm_i386.so      v1.2   ini  Chlvl Chlvl
 [ 3] kaz realhost recorder  RUN   -    kaz_rh_recorder.so  v1.0   ini  Start Never
3 plugins, 3 running
"""
WITHOUT_KAZ = """Currently loaded plugins:
      description            stat pend  file                vers   src  load  unload
 [ 1] kaz realhost driver    RUN   -    kaz_rh_driver.so    v1.0   ini  Start Never
 [ 3] kaz realhost recorder  RUN   -    kaz_rh_recorder.so  v1.0   ini  Start Never
2 plugins, 2 running
"""
P_DELAYED = """Loaded plugin 'Kaz1.2 Metamod Plugin', but will wait to become active, at changelevel
Currently loaded plugins:
      description      stat pend  file              vers      src   load  unlod
 [ 1] kaz realhost dr  RUN   -    kaz_rh_driver.so  v1.0      ini   Start Never
 [ 2] Kaz1.2 Metamod   open load  kaz_mm_i386.so    v1.2      cmd   Chlvl Chlvl
 [ 3] kaz realhost re  RUN   -    kaz_rh_recorder.  v1.0      ini   Start Never
3 plugins, 2 running
"""
R_DELAYED = """Opened plugin 'Kaz1.2 Metamod Plugin', but failed to attach; see log
Currently loaded plugins:
      description            stat pend  file                vers   src  load  unload
 [ 1] kaz realhost driver    RUN   -    kaz_rh_driver.so    v1.0   ini  Start Never
 [ 3] kaz realhost recorder  RUN   -    kaz_rh_recorder.so  v1.0   ini  Start Never
 [ 4] Kaz1.2 Metamod Plugin  open load  kaz_mm_i386.so      v1.2   cmd  Chlvl Chlvl
3 plugins, 2 running
"""


def stamped(text):
    # Xash3D on Linux puts the time before every console line.
    return "".join("[01:02:03] " + line + "\n" for line in text.splitlines())


class Quiet(checks.Report):
    def check(self, name, ok, detail=""):
        self.passed += bool(ok)
        self.failed += not ok
        return ok


class MetaListTest(unittest.TestCase):
    def running(self, log):
        r = Quiet("t")
        checks.check_meta_list(r, log)
        return r.failed == 0

    def test_both_hosts_forms_pass_and_a_missing_or_stopped_plugin_fails(self):
        for name, form in (("Metamod-P", P_LIST), ("Metamod-R", R_LIST)):
            for wrap in (lambda t: t, stamped):
                with self.subTest(host=name):
                    self.assertTrue(self.running(wrap(form % "RUN")))
                    for status in ("PAUS", "fail", "badf"):
                        self.assertFalse(self.running(wrap(form % status)), status)
        self.assertFalse(self.running(WITHOUT_KAZ))
        self.assertFalse(self.running(""))

    def test_the_delayed_load_is_read_in_each_hosts_form_only(self):
        for metamod, text, other in (("metamod-p", P_DELAYED, R_DELAYED),
                                     ("metamod-r", R_DELAYED, P_DELAYED)):
            with self.subTest(metamod=metamod):
                r = Quiet("t")
                said = checks.check_delayed_load(r, stamped(text), metamod)
                self.assertEqual(r.failed, 0)
                self.assertEqual(said, text.splitlines()[0])
                r = Quiet("t")
                self.assertIsNone(checks.check_delayed_load(r, other, metamod))
                self.assertEqual(r.failed, 1)
        # The text without the plugin waiting in the list fails too.
        r = Quiet("t")
        checks.check_delayed_load(r, R_DELAYED.splitlines()[0] + "\n" + WITHOUT_KAZ, "metamod-r")
        self.assertEqual(r.failed, 1)

    def test_places_in_the_order(self):
        rows = checks.meta_lists(R_DELAYED)[0]
        self.assertEqual([checks.place(rows, n) for n in
                          (checks.DRIVER_NAME, checks.RECORDER_NAME, checks.KAZ_NAME)], [0, 1, 2])
        rows = checks.meta_lists(P_LIST % "RUN")[0]
        self.assertEqual([checks.place(rows, n) for n in
                          (checks.DRIVER_NAME, checks.KAZ_NAME, checks.RECORDER_NAME)], [0, 1, 2])


class WineSkipTest(unittest.TestCase):
    """Without Wine on the PATH the Windows test is skipped in one line, or
    fails when real servers are required."""

    def run_without_wine(self, required):
        env = dict(os.environ, PATH="/nonexistent", KAZ_REALHOST_REQUIRED=required)
        out = subprocess.run([sys.executable, "-B", os.path.join(here, "realhost.py"),
                              "--kit", here, "--plugin", "x", "--driver", "x", "--recorder", "x",
                              "--work", os.path.join(here, "never-made"), "test", "wine"],
                             env=env, capture_output=True, text=True, timeout=60)
        return out.returncode, out.stdout.strip().splitlines()

    def test_skip_and_required(self):
        code, lines = self.run_without_wine("0")
        self.assertEqual(code, 77)
        self.assertEqual(len(lines), 1)
        self.assertIn("skipped: no wine on this machine", lines[0])
        code, lines = self.run_without_wine("1")
        self.assertEqual(code, 1)
        self.assertIn("no wine on this machine", lines[0])
        self.assertFalse(os.path.exists(os.path.join(here, "never-made")))


if __name__ == "__main__":
    unittest.main()
