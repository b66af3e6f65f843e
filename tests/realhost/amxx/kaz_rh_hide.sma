// A plugin of the real-server tests for AMX Mod X: its packet hook leaves one
// chosen player out of one chosen client's packets, as a server's own
// plugins do (hidden admins, team-only views). kaz_mm must keep that answer.
// Server command: kaz_rh_hide CLIENT TARGET (names), kaz_rh_hide - to stop.
//
// The pre forward, superseding the game: AMX Mod X's modules attach as
// Metamod plugins of their own after every plugin in plugins.ini, so a
// fakemeta post forward runs after the recorder, which would not see its
// answer; a supersede before the game is what every post hook reads.
#include <amxmodx>
#include <fakemeta>

new g_host
new g_hidden

public plugin_init()
{
	register_plugin("kaz rh hide", "1.0", "kaz_mm tests")
	register_srvcmd("kaz_rh_hide", "cmd_hide")
	register_forward(FM_AddToFullPack, "fw_add_to_full_pack")
}

public cmd_hide()
{
	new host[32], hidden[32]
	read_argv(1, host, charsmax(host))
	read_argv(2, hidden, charsmax(hidden))
	g_host = equal(host, "-") ? 0 : find_player("a", host)
	g_hidden = g_host ? find_player("a", hidden) : 0
	server_print("kaz_rh_hide host=%d hidden=%d", g_host, g_hidden)
	return PLUGIN_HANDLED
}

public fw_add_to_full_pack(es, e, ent, host, hostflags, player, set)
{
	if (g_hidden == 0 || ent != g_hidden || host != g_host)
		return FMRES_IGNORED
	forward_return(FMV_CELL, 0)
	return FMRES_SUPERCEDE
}
