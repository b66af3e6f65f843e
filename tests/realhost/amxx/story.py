"""The Counter-Strike story's checks of AMX Mod X beside kaz_mm: its default
plugins and two of our own (kaz_rh_hide.sma, kaz_rh_view.sma in this folder),
AMX Mod X listed before kaz_mm in one run and after it in the other."""

import re

import checks
from checks import HUD, KAZ_SET, NEXT_THINK, of, packet_items, packets_in_force

# The calls the driver sees come from every plugin listed after it: kaz_mm's
# and AMX Mod X's (its core and its modules), told apart by the library that
# made them.
SORTED_BY_CALLER = ("hud", "chat", "msg", "setview")


def made_by_kaz_mm(e):
    return e["by"] in ("", "-") or e["by"].startswith("kaz_mm")


def by_kaz_mm(events):
    """kaz_mm's own HUD lines, texts and SetViews, with every other event; and
    what AMX Mod X's plugins sent or set. AMX Mod X's SetViews stay in both:
    they are what the engine shows the client."""
    own, foreign = [], []
    for e in events:
        if e.kind in SORTED_BY_CALLER and not made_by_kaz_mm(e):
            foreign.append(e)
            if e.kind == "setview":
                own.append(e)
        else:
            own.append(e)
    return own, foreign


def kaz_views(events, client):
    return [(e["view"], e["owner"]) for e in of(events, "setview", client=client)
            if made_by_kaz_mm(e)]


def camera_views(events, client):
    return [e for e in of(events, "setview", client=client) if not made_by_kaz_mm(e)]


def kaz_texts(events):
    return [c["text"] for c in of(events, "chat", to="viewer")]


def huds_after(events, t):
    return [h for h in of(events, "hud", to="viewer") if h.g > t + NEXT_THINK]


def check_order(r, log, order):
    """AMX Mod X runs, started with the server, where plugins.ini put it
    (`order`: "before" or "after" kaz_mm)."""
    rows = (checks.meta_lists(log) or [[]])[0]
    amxx = next((i for i, row in enumerate(rows) if row[0].startswith("AMX Mod X")), None)
    kaz = next((i for i, row in enumerate(rows) if checks.kaz_running(row)), None)
    r.check("meta list: AMX Mod X running %s kaz_mm" % order,
            amxx is not None and kaz is not None and rows[amxx][1] == "RUN" and
            (amxx < kaz) == (order == "before"), str(rows))
    loaded = re.findall(r"^kaz_rh_hide host=(\d+) hidden=(\d+)$", log, re.M)
    r.check("our AMX Mod X plugins were compiled and loaded (their server commands answer)",
            loaded[:1] and loaded[0] != ("0", "0") and
            re.search(r"^kaz_rh_view viewer on camera=[1-9]\d*$", log, re.M) is not None,
            str(loaded))


def amxx_checks(r, s, foreign, log, order):
    check_order(r, log, order)
    texts = [e for e in foreign if e.kind in ("hud", "chat")]
    r.check("AMX Mod X's plugins sent texts of their own (%d), told from kaz_mm's by caller" %
            len(texts), texts != [] and not any(HUD.match(e["text"]) for e in texts),
            str(texts[:3]))

    l1 = s.level(1)
    bob_anchor = s.anchor_of(1, "bob")

    # Its packet answers: alice left out for the viewer, whatever kaz_mm does.
    w = s.window(1, "amxx-hide")
    t = w[0].g if w else 0
    packets = packets_in_force(l1, t + NEXT_THINK, w[-1].g if w else t)
    sent = [packet_items(e) for e in packets]
    r.check("another plugin leaves alice out of the viewer's packets: kaz_mm keeps its answer, "
            "and its own (bob left out, his anchor without model)",
            bool(sent) and all("alice" not in p and "bob" not in p and "dave" in p and
                               [a[1] for a in a_] == ["bob"] and a_[0][2] == "model=0"
                               for p, a_ in sent), str([e["sent"] for e in packets]))
    # A second of it: at least one line at the HUD's 0.7 s.
    huds = of(w, "hud", to="viewer")
    r.check("and the HUD lines about bob go on (%d)" % len(huds),
            len(huds) >= 1 and all(HUD.match(h["text"]).group(1) == "bob" for h in huds),
            str([h["text"] for h in huds]))

    # Its camera: kaz_mm gives way while another plugin's view is in force.
    w = s.window(1, "amxx-view")
    cam = camera_views(w, "viewer")
    t = cam[0].g if cam else 1e9
    camera = cam[0]["view"] if cam else None
    ve = [e["view"] for e in of(w, "viewent", client="viewer")]
    r.check("another plugin sets the viewer's view to its camera (the engine builds his packets "
            "from it)", cam != [] and camera != bob_anchor and ve[-1:] == [camera],
            "%s %s" % (cam, ve))
    huds = huds_after(w, t)
    r.check("no HUD line about bob while the other plugin's camera holds his view",
            cam != [] and not huds, str([h["text"] for h in huds[:3]]))
    packets = packets_in_force(l1, t + NEXT_THINK, w[-1].g if w else t)
    r.check("bob not left out of his packets, no anchor in them, while the camera holds",
            bool(packets) and all(not packet_items(e)[1] for e in packets) and
            "bob" in packet_items(packets[-1])[0], str([e["sent"] for e in packets]))
    r.check("and kaz_mm neither sets his view nor tells him anything",
            not kaz_views(w, "viewer") and not kaz_texts(w),
            "%s %s" % (kaz_views(w, "viewer"), kaz_texts(w)))

    # Its camera gone, the view his own again: the watch comes back silently.
    w = s.window(1, "amxx-view-off")
    own = [e for e in camera_views(w, "viewer") if e["view"] == s.index_of(1, "viewer")]
    t = own[0].g if own else 1e9
    again = kaz_views(w, "viewer")
    ve = [e["view"] for e in of(w, "viewent", client="viewer")]
    r.check("the other plugin gives him his own view: kaz_mm's watch of bob comes back",
            own != [] and again[:1] == [(bob_anchor, "bob")] and ve[-1:] == [bob_anchor] and
            not kaz_texts(w), "%s %s %s %s" % (own, again, ve, kaz_texts(w)))
    r.check("with its HUD lines about bob",
            any(HUD.match(h["text"]).group(1) == "bob" for h in huds_after(w, t)), "")

    # kaz_back while the camera holds: the watch ends, the camera stays.
    w = s.window(1, "amxx-back")
    cam = camera_views(w, "viewer")
    said = kaz_texts(w)
    camera = cam[0]["view"] if cam else None
    off = cam[1].g if len(cam) > 1 else 1e9
    ve = [e["view"] for e in of(w, "viewent", client="viewer") if e.g < off]
    r.check("kaz_back while the other plugin's camera holds: told, and the camera stays",
            said == ["[KAZ] Reset to normal!\n"] and not kaz_views(w, "viewer") and
            camera is not None and ve[-1:] == [camera], "%s %s %s %s" % (said, kaz_views(
                w, "viewer"), [(e.g, e["view"]) for e in cam], ve))
    late = huds_after(w, off) + [e for e in of(w, "viewent", client="viewer")
                                 if e.g > off and e["owner"] != "-"]
    r.check("and no watch comes back when it gives him his own view", len(cam) == 2 and not late,
            str(late[:3]))

    w = s.window(1, "amxx-again")
    r.check("kaz again: the watch of bob, its text",
            kaz_views(w, "viewer")[:1] == [(bob_anchor, "bob")] and
            kaz_texts(w)[:1] == [KAZ_SET % "bob"], str(kaz_views(w, "viewer")))

    # kaz by a player who watches nobody while the camera holds him: told,
    # the camera stays, and the watch starts once it lets him go.
    w = s.window(1, "amxx-kaz-camera")
    dave_anchor = s.anchor_of(1, "dave")
    cam = camera_views(w, "viewer")
    off = cam[1].g if len(cam) > 1 else 1e9
    held = [v for v in kaz_views([e for e in w if e.g < off], "viewer") if v[1] != "-"]
    after = kaz_views([e for e in w if e.g >= off], "viewer")
    ve = [e["view"] for e in of(w, "viewent", client="viewer") if e.g < off]
    r.check("kaz under the other plugin's camera, watching nobody: told, the camera stays",
            kaz_texts(w)[-1:] == [KAZ_SET % "dave"] and not held and len(cam) == 2 and
            ve[-1:] == [cam[0]["view"]], "%s %s %s %s" % (kaz_texts(w), held,
                                                          [(e.g, e["view"]) for e in cam], ve))
    ve = [e for e in of(w, "viewent", client="viewer") if e.g >= off]
    r.check("and the watch of dave starts once the camera lets him go",
            after[:1] == [(dave_anchor, "dave")] and ve and ve[-1]["view"] == dave_anchor and
            ve[-1].g - off <= 0.5, "%s %s" % (after, [(e.g, e["view"]) for e in ve]))
