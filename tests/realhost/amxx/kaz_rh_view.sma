// A plugin of the real-server tests for AMX Mod X: it sets a client's view
// itself, to a camera of its own above him, as a server's own plugins do
// (intro cameras, third person). Its engine calls reach no other plugin's
// engine hooks. Server command: kaz_rh_view CLIENT on|off. Only fakemeta:
// the engine module precaches a model the kit's game folder lacks.
#include <amxmodx>
#include <fakemeta>

new g_camera

public plugin_precache()
{
	precache_model("sprites/laserdot.spr")
}

public plugin_init()
{
	register_plugin("kaz rh view", "1.0", "kaz_mm tests")
	register_srvcmd("kaz_rh_view", "cmd_view")
}

public cmd_view()
{
	new name[32], what[8]
	read_argv(1, name, charsmax(name))
	read_argv(2, what, charsmax(what))
	new id = find_player("a", name)
	if (!id)
		return PLUGIN_HANDLED
	if (equal(what, "on")) {
		if (!g_camera) {
			g_camera = engfunc(EngFunc_CreateNamedEntity, engfunc(EngFunc_AllocString, "info_target"))
			engfunc(EngFunc_SetModel, g_camera, "sprites/laserdot.spr")
			set_pev(g_camera, pev_movetype, MOVETYPE_NOCLIP)
			set_pev(g_camera, pev_solid, SOLID_NOT)
		}
		new Float:at[3]
		pev(id, pev_origin, at)
		at[2] += 96.0
		engfunc(EngFunc_SetOrigin, g_camera, at)
		engfunc(EngFunc_SetView, id, g_camera)
	} else {
		engfunc(EngFunc_SetView, id, id)
		if (g_camera) {
			engfunc(EngFunc_RemoveEntity, g_camera)
			g_camera = 0
		}
	}
	server_print("kaz_rh_view %s %s camera=%d", name, what, g_camera)
	return PLUGIN_HANDLED
}
