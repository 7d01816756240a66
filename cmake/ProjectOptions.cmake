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
# The release build carries Debian's hardening flags, as dpkg-buildflags
# gives them with every hardening feature on: fortified calls, the strong
# stack protector, read-only relocations bound at start, and position-
# independent programs (-pie is the compiler's default here; the property
# below makes it explicit). The build type keeps choosing the optimisation
# level and debug information, and paths stay as they are, so -g, -O2 and
# the prefix maps are left out.
if(LOCKGATE_HARDEN)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    list(FILTER _flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-f(file|debug|macro)-prefix-map=.*)$")
    set(_hardening_${kind} ${_flags})
  endforeach()
  target_compile_options(lockgate_options INTERFACE ${_hardening_CPPFLAGS} ${_hardening_CXXFLAGS})
  target_link_options(lockgate_options INTERFACE ${_hardening_LDFLAGS})
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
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
