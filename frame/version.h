// The plugin's version: CMake's project VERSION, handed to the plugin's
// sources as KAZ_VERSION (a bare number such as 1.2). Every text and value
// that names the version is made from it here.
#pragma once

#ifndef KAZ_VERSION
#error "KAZ_VERSION comes from the build (cmake/plugin.cmake)"
#endif

#define KAZ_TEXT_OF(x) #x
#define KAZ_EXPANDED_TEXT_OF(x) KAZ_TEXT_OF(x)
#define KAZ_FLOAT_OF(x) x##f
#define KAZ_EXPANDED_FLOAT_OF(x) KAZ_FLOAT_OF(x)

// "1.2"
#define KAZ_VERSION_TEXT KAZ_EXPANDED_TEXT_OF(KAZ_VERSION)
// 1.2f: the number a console variable holding the version text reads as.
#define KAZ_VERSION_VALUE KAZ_EXPANDED_FLOAT_OF(KAZ_VERSION)
// "Kaz1.2 Metamod Plugin"
#define KAZ_PLUGIN_NAME "Kaz" KAZ_VERSION_TEXT " Metamod Plugin"
