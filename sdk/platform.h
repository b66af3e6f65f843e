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

// Keeps a rarely taken part of a hot hook out of its caller, so the common
// path saves no registers for it.
#define KAZ_COLD_PATH __attribute__((noinline))

// Picks the byte count that a layout needs on the target being built.
#define KAZ_BY_TARGET(i386, x86_64) (KAZ_TARGET_I386 ? (i386) : (x86_64))
