# Helpers shared by every module's CMakeLists.txt.

# Warnings are errors where the developers ask for it (scripts/build, so make
# test and CI): a newer compiler's new warning must not fail a distribution's
# build of an unchanged release.
option(TB_WERROR "Make the compiler's warnings errors" OFF)
set(TB_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(TB_WERROR)
  list(APPEND TB_WARNINGS -Werror)
endif()
# The sanitizers' instrumentation leads g++ to warn of uninitialised values
# where the plain build sees none; the plain build keeps the warning.
if(TB_TSAN OR TB_ASAN)
  list(APPEND TB_WARNINGS -Wno-maybe-uninitialized)
endif()

# The layers, from the ground up, and the top folders that hold each. A module
# links only its own layer and those below it; client and platform stand side
# by side on base and use neither the other. Tools (the development doubles,
# benchmarks and fuzz targets) may use anything below them, and so may tests.
set(TB_LAYERS base client platform internal services app tools)
set(TB_LAYER_RANKS 0 1 1 2 3 4 5)
set(TB_LAYER_base base version)
set(TB_LAYER_client client)
set(TB_LAYER_platform platform)
set(TB_LAYER_internal internal)
set(TB_LAYER_services services)
# The page is embedded by the program; the widget program is a program of its own.
set(TB_LAYER_app app frontend widgets)
set(TB_LAYER_tools tools bench fuzz)

# The layer of a folder of the tree, from its top folder.
function(tb_layer_of dir out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  foreach(layer IN LISTS TB_LAYERS)
    if(top IN_LIST TB_LAYER_${layer})
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "The folder ${rel} is in no layer: name its top folder in cmake/tarnbrook.cmake")
endfunction()

# tb_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# The module's layer is that of its folder; a link to a higher layer is refused
# once every folder is read (tb_check_layers).
function(tb_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  # The resident program is a shared library made of these (app/).
  set_property(TARGET ${name} PROPERTY POSITION_INDEPENDENT_CODE ON)
  tb_layer_of(${CMAKE_CURRENT_SOURCE_DIR} layer)
  set_property(TARGET ${name} PROPERTY TB_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY TB_LAYERED_TARGETS ${name})
  target_compile_options(${name} PRIVATE ${TB_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
endfunction()

# Refuses a library's link to a module of a higher layer. It runs when the
# including folder (the top one) is read to its end, so a link may name a
# module whose folder comes later.
function(tb_check_layers)
  get_property(targets GLOBAL PROPERTY TB_LAYERED_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} TB_LAYER)
    list(FIND TB_LAYERS ${layer} at)
    list(GET TB_LAYER_RANKS ${at} rank)
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      get_target_property(link_dir ${link} SOURCE_DIR)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${link_dir})
      if(imported OR rel MATCHES "^\\.\\.")
        continue()
      endif()
      tb_layer_of(${link_dir} link_layer)
      list(FIND TB_LAYERS ${link_layer} link_at)
      list(GET TB_LAYER_RANKS ${link_at} link_rank)
      if(link_rank GREATER rank OR (link_rank EQUAL rank AND NOT link_layer STREQUAL layer))
        message(FATAL_ERROR "${target} (layer ${layer}) links ${link} (layer ${link_layer}): "
          "a module links only its own layer and those below it")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER CALL tb_check_layers)

if(BUILD_TESTING)
  find_program(TB_DBUS_RUN_SESSION dbus-run-session)
endif()
# A session bus of a test's own, where only what the test starts, or names,
# can run: never the machine's portal, notification server or keyring.
set(TB_OWN_BUS bash ${CMAKE_SOURCE_DIR}/scripts/own-bus)

# tb_test(name SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [OWN_BUS]
#         [PROGRAMS MACRO=target ...] [NEEDS target ...])
# One GoogleTest executable registered with CTest as a single test, so the
# runner's own summary counts executables and gtest prints the cases.
# OWN_BUS runs it on a session bus of its own: a test that owns a well-known
# name of the desktop (the tray watcher) would otherwise meet the items of
# every other test running beside it; nothing of the machine's can be
# started there (scripts/own-bus).
# PROGRAMS hands the test the paths of programs it starts (MACRO is defined
# to the target's file), built before it, as are the targets NEEDS names.
# LABELS display marks a suite that opens a display: the sanitizer runs
# (README, developer notes) leave those out. A build without tests
# (BUILD_TESTING=OFF) makes none.
function(tb_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(A "OWN_BUS" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV;PROGRAMS;NEEDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TB_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  foreach(program IN LISTS A_PROGRAMS)
    string(REPLACE "=" ";" pair ${program})
    list(GET pair 0 macro)
    list(GET pair 1 target)
    target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${target}>")
    add_dependencies(${name} ${target})
  endforeach()
  if(A_NEEDS)
    add_dependencies(${name} ${A_NEEDS})
  endif()
  if(A_OWN_BUS AND TB_DBUS_RUN_SESSION)
    add_test(NAME ${name} COMMAND ${TB_OWN_BUS} -- $<TARGET_FILE:${name}> --gtest_brief=1)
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
