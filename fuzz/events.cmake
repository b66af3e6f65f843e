# Event programs, their runner and the invariants: used by the fuzzer and by
# the soak tests that replay its corpus in every build.
if(NOT TARGET kaz_fuzz_events)
  add_library(kaz_fuzz_events STATIC
    ${PROJECT_SOURCE_DIR}/fuzz/event_program.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/event_runner.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/invariants.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/scenario_program.cpp)
  target_include_directories(kaz_fuzz_events PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(kaz_fuzz_events PRIVATE ${KAZ_WARNINGS})
  target_link_libraries(kaz_fuzz_events PUBLIC kaz_sim)
endif()
