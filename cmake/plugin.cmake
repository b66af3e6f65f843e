# The plugin: plain C-style C++ that must load into a server with nothing but
# the C library and libm, exporting exactly its four entry points.

set(KAZ_PLUGIN_SOURCES
  frame/engine_handover.cpp
  frame/engine_strings.cpp
  frame/meta_entry.cpp
  frame/console_variables.cpp
  frame/hook_tables.cpp
  frame/game_folder.cpp
  frame/engine_kind.cpp
  players/slots.cpp
  players/level.cpp
  players/access.cpp
  view/anchors.cpp
  view/edict_room.cpp
  view/visibility.cpp
  view/packet_room.cpp
  view/game_views.cpp
  control/lookup.cpp
  control/commands.cpp
  control/disconnect.cpp
  control/cycling.cpp
  control/view_switch.cpp
  feedback/messages.cpp
  feedback/target_info.cpp
)

set(KAZ_PLUGIN_FLAGS
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
  -fvisibility=hidden -fvisibility-inlines-hidden -fno-math-errno)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The engine may enter with a 4-byte aligned stack: see sdk/platform.h.
  list(APPEND KAZ_PLUGIN_FLAGS -mincoming-stack-boundary=2)
endif()

# The one place the version is set is project() in CMakeLists.txt; the
# plugin's texts are made from it (frame/version.h).
set(KAZ_PLUGIN_DEFINITIONS KAZ_VERSION=${PROJECT_VERSION})

# The plugin's code as a static library, so unit tests can reach its functions
# and tables directly; the shared library below is built from the same objects.
add_library(kaz_core STATIC ${KAZ_PLUGIN_SOURCES})
target_include_directories(kaz_core PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(kaz_core PRIVATE ${KAZ_WARNINGS} ${KAZ_PLUGIN_FLAGS})
target_compile_definitions(kaz_core PRIVATE ${KAZ_PLUGIN_DEFINITIONS})
set_target_properties(kaz_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(WIN32)
  set(KAZ_PLUGIN_NAME kaz_mm)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KAZ_PLUGIN_NAME kaz_mm_i386)
else()
  set(KAZ_PLUGIN_NAME kaz_mm_amd64)
endif()

# CMake would add the C++ runtime when a C driver links C++ objects; targets
# linked by the C++ driver get it from the driver itself.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

add_library(kaz_mm SHARED ${KAZ_PLUGIN_SOURCES})
target_include_directories(kaz_mm PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(kaz_mm PRIVATE ${KAZ_WARNINGS} ${KAZ_PLUGIN_FLAGS})
target_compile_definitions(kaz_mm PRIVATE ${KAZ_PLUGIN_DEFINITIONS})
# Linked by the C driver: any use of the C++ runtime fails the link instead of
# adding a libstdc++ dependency that servers do not ship.
set_target_properties(kaz_mm PROPERTIES
  OUTPUT_NAME ${KAZ_PLUGIN_NAME}
  PREFIX ""
  LINKER_LANGUAGE C)
if(WIN32)
  target_link_options(kaz_mm PRIVATE -static-libgcc -Wl,--kill-at -Wl,--no-undefined)
else()
  set(KAZ_EXPORT_MAP "${PROJECT_SOURCE_DIR}/frame/exports.map")
  target_link_options(kaz_mm PRIVATE -static-libgcc -Wl,--version-script=${KAZ_EXPORT_MAP}
    -Wl,-z,now)
  if(NOT KAZ_SANITIZE)
    target_link_options(kaz_mm PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(kaz_mm PRIVATE m)
  set_property(TARGET kaz_mm APPEND PROPERTY LINK_DEPENDS ${KAZ_EXPORT_MAP})
endif()

install(TARGETS kaz_mm
  LIBRARY DESTINATION addons/kaz/dlls COMPONENT plugin
  RUNTIME DESTINATION addons/kaz/dlls
  COMPONENT plugin)

# The export and run-time dependency check runs for every target, also the
# Windows DLL whose other tests cannot run here.
if(NOT KAZ_SANITIZE)
  enable_testing()
  if(WIN32)
    find_program(KAZ_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump objdump REQUIRED)
    set(KAZ_CHECK_ARGS -DFORMAT=pe -DTOOL=${KAZ_OBJDUMP})
  else()
    find_program(KAZ_READELF NAMES readelf REQUIRED)
    set(KAZ_CHECK_ARGS -DFORMAT=elf -DTOOL=${KAZ_READELF})
  endif()
  add_test(NAME plugin_exports_and_dependencies
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:kaz_mm> ${KAZ_CHECK_ARGS}
      -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/plugins.ini
  DESTINATION addons/kaz RENAME plugins.ini.sample COMPONENT plugin)

if(KAZ_BUILD_TESTS)
  # The same plugin with every symbol visible, so fuzzing and soak runs can
  # check the slot table itself after each event. Never shipped.
  add_library(kaz_mm_inspectable SHARED ${KAZ_PLUGIN_SOURCES})
  target_include_directories(kaz_mm_inspectable PRIVATE ${PROJECT_SOURCE_DIR})
  list(REMOVE_ITEM KAZ_PLUGIN_FLAGS -fvisibility=hidden -fvisibility-inlines-hidden)
  target_compile_options(kaz_mm_inspectable PRIVATE ${KAZ_WARNINGS} ${KAZ_PLUGIN_FLAGS})
  target_compile_definitions(kaz_mm_inspectable PRIVATE ${KAZ_PLUGIN_DEFINITIONS})
  set_target_properties(kaz_mm_inspectable PROPERTIES PREFIX "" LINKER_LANGUAGE C)
  target_link_options(kaz_mm_inspectable PRIVATE -static-libgcc)
endif()
