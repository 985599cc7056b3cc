cmake_minimum_required(VERSION 3.25)
project(tb_docs_fuzz LANGUAGES CXX)

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(fmt REQUIRED)

set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L ${sanitizers}
                    -fsanitize=fuzzer-no-link)
include_directories(${TB_ROOT})

add_library(docs STATIC
  ${TB_ROOT}/internal/spaces/jsontree.cpp ${TB_ROOT}/internal/spaces/reading.cpp
  ${TB_ROOT}/internal/spaces/matrix.cpp ${TB_ROOT}/internal/spaces/space.cpp
  ${TB_ROOT}/internal/spaces/dashboard.cpp ${TB_ROOT}/internal/spaces/trend.cpp)
target_link_libraries(docs PUBLIC fmt::fmt)

foreach(doc space dashboard trend)
  add_executable(${doc}_doc_fuzz ${TB_ROOT}/fuzz/${doc}_doc_fuzz.cpp)
  target_link_libraries(${doc}_doc_fuzz PRIVATE docs ${sanitizers} -fsanitize=fuzzer)
endforeach()
