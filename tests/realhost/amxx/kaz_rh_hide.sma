// A plugin of the real-server tests for AMX Mod X: its packet hook leaves one
// chosen player out of one chosen client's packets, as a server's own
// plugins do (hidden admins, team-only views). kaz_mm must keep that answer.
// Server command: kaz_rh_hide CLIENT TARGET (names), kaz_rh_hide - to stop.
//
// The pre forward: fakemeta's post forward of this call hands Metamod no
// answer of its own (seen under both Metamods: the game's answer stays,
// whatever it returns), so a plugin that changes the answer does it before
// the game, by superseding it.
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
