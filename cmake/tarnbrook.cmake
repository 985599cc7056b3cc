# Helpers shared by every module's CMakeLists.txt.

set(TB_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# The sanitizers' instrumentation leads g++ to warn of uninitialised values
# where the plain build sees none; the plain build keeps the warning.
if(TB_TSAN OR TB_ASAN)
  list(APPEND TB_WARNINGS -Wno-maybe-uninitialized)
endif()

# tb_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
function(tb_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TB_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
endfunction()

find_program(TB_DBUS_RUN_SESSION dbus-run-session)

# tb_test(name SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [OWN_BUS])
# One GoogleTest executable registered with CTest as a single test, so the
# runner's own summary counts executables and gtest prints the cases.
# OWN_BUS runs it on a session bus of its own: a test that owns a well-known
# name of the desktop (the tray watcher) would otherwise meet the items of
# every other test running beside it.
# LABELS display marks a suite that opens a display: the sanitizer runs
# (README, developer notes) leave those out.
function(tb_test name)
  cmake_parse_arguments(A "OWN_BUS" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TB_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(A_OWN_BUS AND TB_DBUS_RUN_SESSION)
    add_test(NAME ${name} COMMAND ${TB_DBUS_RUN_SESSION} -- $<TARGET_FILE:${name}> --gtest_brief=1)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
  tb_sanitizer_env(${name})
endfunction()

# The sanitizer's settings for a test registered with add_test.
# ignore_noninstrumented_modules: what the system's libraries (GLib, pango,
# libcurl...) do through the sanitizer's interceptors (copies, frees) is not
# checked; their plain memory accesses are invisible anyway, and so is their
# locking (GLib's mutexes are futexes), which would make every hand-over
# between their threads a report. Races between our own accesses still count.
function(tb_sanitizer_env name)
  if(TB_TSAN)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1")
  elseif(TB_ASAN)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1" "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp"
      "UBSAN_OPTIONS=print_stacktrace=1 halt_on_error=1")
  endif()
endfunction()
