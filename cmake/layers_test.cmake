# The build's layer rule, shown on small projects that use the tree's helpers:
# a module's link to a higher layer is refused at configure time, naming both
# modules and their layers; links down or within a layer, and those of tests
# and tools, are taken.
#   cmake -DTB_ROOT=<tree> -DWORK=<folder> -DGENERATOR=<g> -DCXX=<compiler> -P layers_test.cmake

cmake_minimum_required(VERSION 3.25)

# caller folder | how it links | callee folder | "ok" or the refusal expected
set(cases
  "base/m|DEPS|internal/m|base_m \\(layer base\\) links internal_m \\(layer internal\\)"
  "internal/m|PUBLIC_DEPS|services/m|internal_m \\(layer internal\\) links services_m \\(layer services\\)"
  "client/m|DEPS|platform/m|client_m \\(layer client\\) links platform_m \\(layer platform\\)"
  "platform/m|DEPS|client/m|platform_m \\(layer platform\\) links client_m \\(layer client\\)"
  "services/m|DEPS|app/m|services_m \\(layer services\\) links app_m \\(layer app\\)"
  "misc/m|DEPS|base/m|The folder misc/m is in no layer"
  "internal/m|DEPS|platform/m|ok"
  "services/m|PUBLIC_DEPS|internal/m|ok"
  "internal/m|DEPS|internal/n|ok"
  "tools/m|DEPS|app/m|ok"
  "base/m|tb_test|tools/m|ok")
set(folders app/m base/m client/m internal/m internal/n misc/m platform/m services/m tools/m)

set(src ${WORK}/src)
set(bin ${WORK}/bin)
file(REMOVE_RECURSE ${WORK})
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 caller)
  list(GET parts 1 how)
  list(GET parts 2 callee)
  list(GET parts 3 expected)
  string(REPLACE "/" "_" callee_name ${callee})

  # Every folder of the case holds one module; the caller comes before the
  # callee in the top list, so the rule must hold for modules read later.
  file(REMOVE_RECURSE ${src})
  set(top "cmake_minimum_required(VERSION 3.25)\nproject(layers LANGUAGES CXX)\nenable_testing()\n")
  string(APPEND top "foreach(t gtest gmock gtest_main)\n  add_library(GTest::\${t} INTERFACE IMPORTED)\nendforeach()\n")
  string(APPEND top "include(${TB_ROOT}/cmake/tarnbrook.cmake)\n")
  foreach(folder IN LISTS folders)
    if(NOT folder STREQUAL caller AND NOT folder STREQUAL callee)
      continue()
    endif()
    string(REPLACE "/" "_" name ${folder})
    file(WRITE ${src}/${folder}/m.cpp "int ${name}() { return 0; }\n")
    if(NOT folder STREQUAL caller)
      file(WRITE ${src}/${folder}/CMakeLists.txt "tb_library(${name} SOURCES m.cpp)\n")
    elseif(how STREQUAL "tb_test")
      file(WRITE ${src}/${folder}/CMakeLists.txt
        "tb_library(${name} SOURCES m.cpp)\ntb_test(${name}_test SOURCES m.cpp DEPS ${callee_name})\n")
    else()
      file(WRITE ${src}/${folder}/CMakeLists.txt
        "tb_library(${name} SOURCES m.cpp ${how} ${callee_name})\n")
    endif()
  endforeach()
  string(APPEND top "add_subdirectory(${caller})\nadd_subdirectory(${callee})\n")
  file(WRITE ${src}/CMakeLists.txt "${top}")

  # One build folder for every case, so the compiler is looked at once.
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${bin} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expected STREQUAL "ok")
    if(NOT rc EQUAL 0)
      string(APPEND failures "${caller} ${how} ${callee}: refused: ${err}\n")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND failures "${caller} ${how} ${callee}: taken, want the refusal \"${expected}\"\n")
  elseif(NOT err MATCHES "${expected}")
    string(APPEND failures "${caller} ${how} ${callee}: want \"${expected}\", got: ${err}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
