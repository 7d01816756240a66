# Warnings and sanitizers live on one INTERFACE target that every project
# target links, so the whole tree is built the same way.
add_library(lockgate_options INTERFACE)
target_compile_options(lockgate_options INTERFACE -Wall -Wextra)
target_compile_definitions(lockgate_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(LOCKGATE_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(lockgate_options INTERFACE ${_san})
  target_link_options(lockgate_options INTERFACE ${_san})
endif()
# The fuzz build: coverage for libFuzzer in every project target, the fuzzer's
# own main only in the fuzz targets (tests/fuzz).
if(LOCKGATE_FUZZ)
  target_compile_options(lockgate_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(lockgate_options INTERFACE -fsanitize=address,undefined)
endif()

# The project's version, from project(), for the programs' --version: a
# generated header on a target of its own, so only the programs that print
# it are rebuilt when it changes.
configure_file(${PROJECT_SOURCE_DIR}/src/common/Version.h.in ${PROJECT_BINARY_DIR}/generated/common/Version.h @ONLY)
add_library(lockgate_version INTERFACE)
target_include_directories(lockgate_version INTERFACE ${PROJECT_BINARY_DIR}/generated ${PROJECT_SOURCE_DIR}/src)
