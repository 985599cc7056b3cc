# The portal document decoders' fuzz targets: built with clang and libFuzzer in a
# sub-build, and run over their corpus (seed documents and kept crash inputs) by ctest.
#
# clang 16 with libstdc++ 12 hides <expected> behind its concepts level; clang 16
# has what <expected> needs, so the sub-build raises the level it reports.
find_program(TB_FUZZ_CLANGXX NAMES clang++-16)
if(NOT TB_FUZZ_CLANGXX)
  message(STATUS "fuzz: clang++-16 not found, the document fuzz targets are not built")
  return()
endif()

# The sub-project's list is copied out of the source tree: the root finds module
# lists under fuzz/ at any depth.
include(ExternalProject)
set(tb_docs_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/docs)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs_clang.cmake
               ${CMAKE_CURRENT_BINARY_DIR}/docs-project/CMakeLists.txt COPYONLY)
ExternalProject_Add(tb_docs_fuzz
  SOURCE_DIR ${CMAKE_CURRENT_BINARY_DIR}/docs-project
  BINARY_DIR ${tb_docs_fuzz_dir}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TB_FUZZ_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DTB_ROOT=${CMAKE_SOURCE_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

foreach(doc space dashboard trend)
  add_test(NAME fuzz_${doc}_doc
    COMMAND ${tb_docs_fuzz_dir}/${doc}_doc_fuzz -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${doc}_doc)
  set_tests_properties(fuzz_${doc}_doc PROPERTIES TIMEOUT 120)
endforeach()
