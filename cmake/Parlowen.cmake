# Helpers every concern's CMakeLists.txt uses.
#
#   parlowen_library(NAME <concern> SOURCES ... DEPS ...)
#     Builds the static library parlowen_<concern> from src/<concern>; headers are
#     included as "<concern>/file.h" from src/. DEPS are other targets
#     (parlowen_common, fmt::fmt, ...). The library is also linked into the program.
#
#   parlowen_test(NAME <name> SOURCES ... DEPS ... LABELS unit|integration|desktop [SERIAL] [LOCKS ...])
#     Builds one GoogleTest program and registers its tests with CTest. Tests
#     that name the same lock (e.g. "sound") never run at the same time.
#     "desktop" tests run one at a time, inside tests/desktop/session.sh
#     (scripts/test starts it); outside a session they skip.

add_library(parlowen_app_deps INTERFACE)

function(parlowen_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  set(target parlowen_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE parlowen_warnings)
  target_link_libraries(parlowen_app_deps INTERFACE ${target})
endfunction()

function(parlowen_test)
  cmake_parse_arguments(ARG "SERIAL" "NAME" "SOURCES;DEPS;LABELS;LOCKS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  set(target test_${ARG_NAME})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} parlowen_test_support GTest::gmock GTest::gtest_main parlowen_warnings)
  set(properties LABELS "${ARG_LABELS}")
  if("desktop" IN_LIST ARG_LABELS OR ARG_SERIAL)
    # Desktop tests share one X display with its focus and key grabs, and
    # SERIAL tests time real audio that a busy machine would break up: one at a time.
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(ARG_LOCKS)
    # Tests that time real audio or processes must not overlap one another.
    list(APPEND properties RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  gtest_discover_tests(${target}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()
