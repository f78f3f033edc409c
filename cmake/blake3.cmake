# BLAKE3: a system libblake3 when pkg-config finds one, otherwise a static
# library built from the reference C sources of Debian's librust-blake3-dev,
# with the assembly back ends so that run-time dispatch picks the fastest path.
# The Debian package turns DORVEX_SYSTEM_BLAKE3 off: its Built-Using field
# names the sources it builds in.
option(DORVEX_SYSTEM_BLAKE3 "link a system libblake3 when pkg-config finds one" ON)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND DORVEX_SYSTEM_BLAKE3)
  pkg_check_modules(LIBBLAKE3 QUIET IMPORTED_TARGET libblake3)
endif()
if(LIBBLAKE3_FOUND)
  add_library(blake3 INTERFACE)
  target_link_libraries(blake3 INTERFACE PkgConfig::LIBBLAKE3)
  message(STATUS "BLAKE3: system libblake3 ${LIBBLAKE3_VERSION}")
  return()
endif()

file(GLOB BLAKE3_DIRS /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_DIRS)
list(LENGTH BLAKE3_DIRS n)
if(n EQUAL 0)
  message(FATAL_ERROR "BLAKE3 sources not found: install librust-blake3-dev (scripts/deps.sh)")
endif()
list(GET BLAKE3_DIRS -1 BLAKE3_DIR)
message(STATUS "BLAKE3: reference sources in ${BLAKE3_DIR}")

set(BLAKE3_SOURCES ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c
                   ${BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND BLAKE3_SOURCES
       ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
       ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  add_library(blake3 STATIC ${BLAKE3_SOURCES})
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  add_library(blake3 STATIC ${BLAKE3_SOURCES} ${BLAKE3_DIR}/blake3_neon.c)
  target_compile_definitions(blake3 PRIVATE BLAKE3_USE_NEON=1)
else()
  add_library(blake3 STATIC ${BLAKE3_SOURCES})
  target_compile_definitions(blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2
                                            BLAKE3_NO_AVX512)
endif()
# Third-party code: our warning flags are not its business.
target_compile_options(blake3 PRIVATE -w)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
