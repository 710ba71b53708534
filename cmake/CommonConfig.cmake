# Settings that every target of the project shares.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE
  -Wall -Wextra -pedantic -Wold-style-cast -Wnon-virtual-dtor -Wcast-qual -Woverloaded-virtual)
target_compile_definitions(project_options INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_STRICT_ITERATORS
  QT_NO_CAST_TO_ASCII
  QT_DEPRECATED_WARNINGS
  # Test code may build strings from literals; the programs never convert implicitly.
  $<IF:$<BOOL:$<TARGET_PROPERTY:TEST_CODE>>,QT_RESTRICTED_CAST_FROM_ASCII,QT_NO_CAST_FROM_ASCII>)
if(WIN32)
  # Platform code sees the wide-character API only, and no min/max macros.
  target_compile_definitions(project_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Qt's own macros (QSKIP and the like) leave a variadic argument empty.
  target_compile_options(project_options INTERFACE -Wno-gnu-zero-variadic-macro-arguments)
endif()
if(WARNINGS_AS_ERRORS)
  target_compile_options(project_options INTERFACE -Werror)
endif()
if(ENABLE_SANITIZERS)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()
if(ENABLE_FUZZING)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ENABLE_FUZZING needs clang (CXX=clang++)")
  endif()
  # Coverage for every library the fuzz targets reach.
  target_compile_options(project_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# A Windows program's version resource, which its Properties page shows, and its manifest.
function(add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(RC_NAME ${target})
  set(RC_DESCRIPTION ${description})
  set(RC_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/app.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
endfunction()
