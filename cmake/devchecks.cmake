# The developers' checks: builds that serve the tree's developers and none of
# the programs (the portal documents' reader compiled for arm64, the libFuzzer
# targets, the benchmarks, the install from a second build). A distribution's
# build machine may have none of their tools, so each is AUTO by default: on
# where its tools are found, off elsewhere. ON asks for it and fails without
# them (scripts/build asks, as setup installs them); OFF leaves it out. One
# status line each says which, and why. A build without tests (BUILD_TESTING=OFF)
# has none of them: they are tests, or build on the tests' doubles.
#
# Past this file each of them reads ON or OFF: a plain variable over the
# cache's AUTO, so that a folder's `if(TB_FUZZ)` means the check is on.

set(TB_ARM64_CHECK AUTO CACHE STRING
  "Compile the portal documents' reader for arm64 too: AUTO (where the cross compiler is), ON, OFF")
set(TB_FUZZ AUTO CACHE STRING "Build the libFuzzer targets: AUTO (where clang 16 is), ON, OFF")
set(TB_BENCH AUTO CACHE STRING
  "Build the benchmarks: AUTO (where Google Benchmark and simdjson are), ON, OFF")
set(TB_LIBEXEC_CHECK AUTO CACHE STRING
  "Check an install with the other libexec folder, from a second build: AUTO (with TB_CCACHE on), ON, OFF")
foreach(check TB_ARM64_CHECK TB_FUZZ TB_BENCH TB_LIBEXEC_CHECK)
  set_property(CACHE ${check} PROPERTY STRINGS AUTO ON OFF)
endforeach()

# The check's setting as AUTO, ON or OFF (any of CMake's words for true and
# false, as folders made when the checks were options hold ON); OFF in a
# build without tests, which refuses one asked for.
function(tb_check_mode check out)
  string(TOUPPER "${${check}}" value)
  if(value STREQUAL "AUTO" OR value STREQUAL "")
    set(mode AUTO)
  elseif(value MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(mode ON)
  elseif(value MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(mode OFF)
  else()
    message(FATAL_ERROR "${check} is AUTO, ON or OFF, not \"${${check}}\"")
  endif()
  if(NOT BUILD_TESTING AND mode STREQUAL "ON")
    message(FATAL_ERROR "-D${check}=ON asks for a developers' check, which a build without "
      "tests (-DBUILD_TESTING=OFF) leaves out")
  elseif(NOT BUILD_TESTING)
    set(mode OFF)
  endif()
  set(${out} ${mode} PARENT_SCOPE)
endfunction()

# tb_developer_check(CHECK MODE WHAT NEEDS text [MISSING what...] [NOT_NEEDED why])
# Turns CHECK on or off from its MODE and what of its NEEDS is MISSING, says
# so, and refuses an asked check whose tools are missing.
function(tb_developer_check check mode what)
  cmake_parse_arguments(A "" "NEEDS;NOT_NEEDED" "MISSING" ${ARGN})
  string(JOIN ", " missing ${A_MISSING})
  set(on OFF)
  if(NOT BUILD_TESTING)
    set(why "-DBUILD_TESTING=OFF")
  elseif(mode STREQUAL "OFF")
    set(why "-D${check}=OFF")
  elseif(A_NOT_NEEDED)
    set(why "${A_NOT_NEEDED}")
  elseif(A_MISSING AND mode STREQUAL "ON")
    message(FATAL_ERROR "-D${check}=ON asks for ${what}: ${missing} not found "
      "(it needs ${A_NEEDS}). scripts/setup installs them on Debian 12; -D${check}=AUTO "
      "turns it on only where they are found.")
  elseif(A_MISSING)
    set(why "${missing} not found (-D${check}=ON asks for it)")
  elseif(mode STREQUAL "ON")
    set(on ON)
    set(why "asked, ${A_NEEDS} found")
  else()
    set(on ON)
    set(why "${A_NEEDS} found")
  endif()
  string(TOLOWER ${on} state)
  message(STATUS "Developer check ${check} (${what}): ${state}, ${why}")
  set(${check} ${on} PARENT_SCOPE)
endfunction()

# The reader's sources compiled by Debian's cross compiler (internal/spaces).
tb_check_mode(TB_ARM64_CHECK mode)
set(missing "")
set(not_needed "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(not_needed "the build itself is for arm64")
elseif(NOT mode STREQUAL "OFF")
  find_program(TB_ARM64_CXX aarch64-linux-gnu-g++)
  if(NOT TB_ARM64_CXX)
    list(APPEND missing aarch64-linux-gnu-g++)
  endif()
endif()
tb_developer_check(TB_ARM64_CHECK ${mode} "the documents' reader compiled for arm64"
  NEEDS "aarch64-linux-gnu-g++" MISSING ${missing} NOT_NEEDED "${not_needed}")

# The fuzz targets link clang's libFuzzer runtime, packaged apart from clang.
tb_check_mode(TB_FUZZ mode)
set(missing "")
if(NOT mode STREQUAL "OFF")
  find_program(TB_FUZZ_CLANG NAMES clang++-16)
  if(NOT TB_FUZZ_CLANG)
    list(APPEND missing clang++-16)
  else()
    execute_process(COMMAND ${TB_FUZZ_CLANG} -print-runtime-dir
      OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(GLOB fuzzer_runtime "${runtime_dir}/libclang_rt.fuzzer*.a")
    if(NOT fuzzer_runtime)
      list(APPEND missing "clang 16's libFuzzer runtime")
    endif()
  endif()
endif()
tb_developer_check(TB_FUZZ ${mode} "the libFuzzer targets"
  NEEDS "clang++-16 and its libFuzzer runtime" MISSING ${missing})

# The install test's second build, of the programs with the other libexec
# folder (app/install_test.sh): ccache serves it from this build's objects,
# where without it the programs would build twice. Left to the finding, it is
# on only where this build compiles through ccache.
tb_check_mode(TB_LIBEXEC_CHECK mode)
set(missing "")
set(not_needed "")
if(NOT mode STREQUAL "OFF" AND NOT CCACHE)
  list(APPEND missing ccache)
elseif(mode STREQUAL "AUTO" AND NOT TB_CCACHE)
  set(not_needed "this build compiles without ccache (-DTB_CCACHE=ON)")
endif()
tb_developer_check(TB_LIBEXEC_CHECK ${mode} "an install with the other libexec folder" NEEDS ccache
  MISSING ${missing} NOT_NEEDED "${not_needed}")

# Found here, the benchmarks' libraries serve every folder under bench/.
tb_check_mode(TB_BENCH mode)
set(missing "")
if(NOT mode STREQUAL "OFF")
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    list(APPEND missing "Google Benchmark")
  endif()
  find_package(simdjson QUIET)
  if(NOT simdjson_FOUND)
    list(APPEND missing simdjson)
  endif()
endif()
tb_developer_check(TB_BENCH ${mode} "the benchmarks" NEEDS "Google Benchmark and simdjson"
  MISSING ${missing})
foreach(name mode missing not_needed runtime_dir fuzzer_runtime)
  unset(${name})
endforeach()
