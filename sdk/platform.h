// Calling conventions and export markers of the targets we build for.
// This is the only place that knows which operating system it is on.
#pragma once

#if defined(_WIN32)
// The engine calls GiveFnptrsToDll as stdcall; everything else is cdecl.
#define KAZ_ENGINE_CALL __stdcall
#define KAZ_EXPORT extern "C" __declspec(dllexport)
#else
#define KAZ_ENGINE_CALL
#define KAZ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(__i386__) || defined(_M_IX86)
#define KAZ_TARGET_I386 1
#else
#define KAZ_TARGET_I386 0
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define KAZ_TARGET_X86_64 1
#else
#define KAZ_TARGET_X86_64 0
#endif

static_assert(KAZ_TARGET_I386 || KAZ_TARGET_X86_64, "only i386 and x86_64 layouts are known");

// Stack alignment on i386: engines and Metamod builds may call the plugin with
// the stack aligned to 4 bytes only, while the compiler's default assumes 16
// (aligned SSE spills and locals fault on less). So every i386 build of the
// plugin assumes 4 at entry and realigns where it needs more, and a frame that
// calls out realigns too, so what it calls gets 16: cmake/plugin.cmake adds
// -mincoming-stack-boundary=2 to the plugin's flags for 32-bit targets.
// tests/align runs the hooks on stacks misaligned on purpose and fails
// without that flag. 64-bit hosts always keep 16.

// A global of the library that the hottest hook reads: declared hidden, the
// compiler reaches it directly instead of through the global offset table
// (Windows has no such table to avoid).
#if defined(_WIN32)
#define KAZ_LIBRARY_LOCAL
#else
#define KAZ_LIBRARY_LOCAL __attribute__((visibility("hidden")))
#endif

// Keeps the rarely taken part of a hot hook out of its caller.
#define KAZ_COLD_PATH __attribute__((noinline))

// Picks the byte count that a layout needs on the target being built.
#define KAZ_BY_TARGET(i386, x86_64) (KAZ_TARGET_I386 ? (i386) : (x86_64))
