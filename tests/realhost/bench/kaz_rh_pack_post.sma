// The scripted way's floor for the load benchmark: a packet hook after the
// game's, as an operator's plugin would register it, that does nothing.
#include <amxmodx>
#include <fakemeta>

public plugin_init()
{
	register_plugin("kaz_rh_pack_post", "1.0", "kaz_mm tests");
	// The runner finds this line in the server's log: without it the side
	// would be measured without its hook.
	server_print("kaz_rh_pack_post forward=%d", register_forward(FM_AddToFullPack, "OnAddToFullPackPost", 1));
}

public OnAddToFullPackPost(es, e, ent, host, hostflags, player, set)
{
	return FMRES_IGNORED;
}
