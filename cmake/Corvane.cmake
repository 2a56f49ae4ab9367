# Build conventions shared by every module.

# Module folders in dependency order (lowest first). Every folder listed must exist with its
# CMakeLists.txt (a missing one is a configure error): a new module adds its line with its folder.
set(CORVANE_ENGINE_MODULES
  rdp-engine/marlrdp-core
  rdp-engine/marlrdp-error
  rdp-engine/marlrdp-pdu
  rdp-engine/marlrdp-svc
  rdp-engine/marlrdp-graphics
  rdp-engine/marlrdp-bulk
  rdp-engine/marlrdp-egfx
  rdp-engine/marlrdp-ntlm
  rdp-engine/marlrdp-connector
  rdp-engine/marlrdp-blocking
  rdp-engine/marlrdp-cliprdr
  rdp-engine/marlrdp-dvc
  rdp-engine/marlrdp-displaycontrol
  rdp-engine/marlrdp-rdpei
  rdp-engine/marlrdp-input
  rdp-engine/marlrdp-session
  Native/rdp)
set(CORVANE_APP_MODULES
  Platform
  Desktop
  Desktop/VNC
  Desktop/RDP
  Core
  Features/Sites
  Features/Hotkey
  Features/DailyWord
  UI
  App)

# Qt code uses Q_SIGNALS / Q_SLOTS / Q_EMIT: plain "signals" would clash with glib headers.
add_compile_definitions(QT_NO_KEYWORDS)

set(CORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 hides <expected> from compilers that report pre-C++20 concepts; clang 16 has what it needs.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      -Wno-builtin-macro-redefined)
endif()

if(CORVANE_WERROR)
  list(APPEND CORVANE_WARNINGS -Werror)
  if(CORVANE_SANITIZE OR CORVANE_TSAN)
    # GCC's flow-based warnings give false positives on sanitizer-instrumented code (at -O1 they
    # follow the instrumentation): they stay visible but do not fail such a build.
    list(APPEND CORVANE_WARNINGS -Wno-error=maybe-uninitialized -Wno-error=stringop-overflow
         -Wno-error=null-dereference)
  endif()
endif()

if(CORVANE_SANITIZE AND CORVANE_TSAN)
  message(FATAL_ERROR "CORVANE_SANITIZE and CORVANE_TSAN cannot be combined: use two build folders")
endif()
if(CORVANE_SANITIZE OR CORVANE_FUZZ OR CORVANE_TSAN)
  # A read past the end of a ReadCursor aborts instead of reading zeros (marlrdp-core/cursor.h).
  add_compile_definitions(MARLRDP_STRICT_CURSOR=1)
endif()
if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CORVANE_TSAN)
  # -Wno-tsan: GCC notes that TSan does not model std::atomic_thread_fence (used by Qt's headers).
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
if(CORVANE_FUZZ)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Test DBus)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_package(X11 REQUIRED)
find_package(Iconv REQUIRED)
if(CORVANE_BENCH AND NOT CORVANE_FUZZ)
  find_package(benchmark REQUIRED)
endif()

# corvane_library(NAME <target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [QT])
# QT turns on moc for the target. Include paths are rooted at the repository so that
# headers are included as "Core/SiteStore.h" or "marlrdp-core/cursor.h".
function(corvane_library)
  cmake_parse_arguments(A "QT" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${CORVANE_WARNINGS})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/rdp-engine)
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(A_QT)
    set_target_properties(${A_NAME} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# The test binaries that start xrdp.
set(CORVANE_XRDP_TESTS marlrdp_blocking_peer_tests marlrdp_cliprdr_peer_tests marlrdp_session_peer_tests
    corvane_rdp_peer_tests corvane_rdp_shot_tests corvane_rdp_surface_peer_tests)

# corvane_test(NAME <target> SOURCES ... LIBS ... [QT] [LABELS ...] [TIMEOUT s])
# One GoogleTest binary registered as one CTest test, run from the build folder.
function(corvane_test)
  cmake_parse_arguments(A "QT" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(CORVANE_FUZZ)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${CORVANE_WARNINGS})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/rdp-engine)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${A_NAME} PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             CORVANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(A_QT)
    set_target_properties(${A_NAME} PROPERTIES AUTOMOC ON)
  endif()
  add_test(NAME ${A_NAME} COMMAND ${A_NAME})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${A_NAME} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
  if(A_NAME IN_LIST CORVANE_XRDP_TESTS)
    # xrdp's session manager listens on one machine-wide port: these binaries run one at a time
    # (their launcher also takes a file lock, which covers test runs outside CTest).
    set_tests_properties(${A_NAME} PROPERTIES RESOURCE_LOCK xrdp)
  endif()
endfunction()

# corvane_fuzz(NAME <target> SOURCES ... LIBS ... [CORPUS dir])
# Built only in the fuzz configuration (clang). The corpus folder is passed to the smoke run.
function(corvane_fuzz)
  cmake_parse_arguments(A "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/rdp-engine)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  set(corpus "")
  if(A_CORPUS)
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS}")
  endif()
  set_property(GLOBAL APPEND PROPERTY CORVANE_FUZZ_TARGETS "${A_NAME}|${corpus}")
  add_dependencies(fuzz_all ${A_NAME})
endfunction()

# corvane_bench(NAME <target> SOURCES ... LIBS ...)
function(corvane_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(CORVANE_FUZZ OR NOT CORVANE_BENCH)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${CORVANE_WARNINGS})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/rdp-engine)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# corvane_module(NAME <library> [QT] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [TEST_LIBS ...] [PEER_LIBS ...]
#                [FUZZ_LIBS ...])
# The usual shape of a module folder, found by file name:
#   *.cpp (any depth, outside tests/ fuzz/ bench/)  the library
#   tests/support/*.cpp                             helpers shared by the module's test binaries
#   tests/*.cpp                                     <library>_tests (unit tests)
#   tests/peers/*.cpp                               <library>_peer_tests (against real servers on loopback;
#                                                   TEST_LIBS and PEER_LIBS)
#   fuzz/<name>.cpp                                 one libFuzzer target each, seeds in fuzz/corpus/<name>/
# A module built of part folders keeps each part's tests beside it: <part>/tests/*.cpp and
# <part>/tests/peers/*.cpp join the module's two test binaries.
function(corvane_module)
  cmake_parse_arguments(A "QT" "NAME" "PUBLIC_LIBS;PRIVATE_LIBS;TEST_LIBS;PEER_LIBS;FUZZ_LIBS" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "^${dir}/([^/]+/)?(tests|fuzz|bench)/")
  if(NOT sources)
    # A module whose first sources are still being written: nothing to build yet.
    message(STATUS "${A_NAME}: no sources yet, skipped")
    return()
  endif()
  set(qt "")
  if(A_QT)
    set(qt QT)
  endif()
  corvane_library(NAME ${A_NAME} ${qt} SOURCES ${sources} PUBLIC_LIBS ${A_PUBLIC_LIBS} PRIVATE_LIBS ${A_PRIVATE_LIBS})
  file(GLOB support CONFIGURE_DEPENDS "${dir}/tests/support/*.cpp")
  file(GLOB unit CONFIGURE_DEPENDS "${dir}/tests/*.cpp" "${dir}/*/tests/*.cpp")
  file(GLOB peers CONFIGURE_DEPENDS "${dir}/tests/peers/*.cpp" "${dir}/*/tests/peers/*.cpp")
  if(unit)
    corvane_test(NAME ${A_NAME}_tests ${qt} SOURCES ${unit} ${support} LIBS ${A_NAME} ${A_TEST_LIBS})
  endif()
  if(peers)
    corvane_test(NAME ${A_NAME}_peer_tests ${qt} SOURCES ${peers} ${support}
                 LIBS ${A_NAME} ${A_TEST_LIBS} ${A_PEER_LIBS} LABELS peers TIMEOUT 900)
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS "${dir}/fuzz/*.cpp")
  foreach(f IN LISTS fuzzers)
    get_filename_component(n "${f}" NAME_WE)
    corvane_fuzz(NAME fuzz_${n} SOURCES "${f}" LIBS ${A_NAME} ${A_FUZZ_LIBS} CORPUS fuzz/corpus/${n})
  endforeach()
endfunction()
