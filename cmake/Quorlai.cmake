# Helpers shared by every library and test executable.

# The PAM service whose stack checks the device owner's password for the app lock.
set(QUORLAI_PAM_SERVICE "login" CACHE STRING "PAM service that checks the app lock's password")

function(quorlai_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(QUORLAI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# How the app's program is linked, for the one users start and for the next version the update test builds.
function(quorlai_program target)
  # Qt's libraries first among the program's needed ones: the loader looks every symbol up in that order, at
  # start and on each first call, and most of them are Qt's.
  target_link_options(${target} PRIVATE
    "LINKER:--push-state,--no-as-needed,$<TARGET_LINKER_FILE:Qt6::Widgets>,$<TARGET_LINKER_FILE:Qt6::Gui>,$<TARGET_LINKER_FILE:Qt6::Core>,--pop-state")
  # The program exports its entry and what it shares with the app's module, binds its own calls inside it,
  # and needs no library it does not call.
  target_link_options(${target} PRIVATE "LINKER:--version-script=${QUORLAI_START_SYMBOLS}" "LINKER:-Bsymbolic"
    "LINKER:--as-needed")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUORLAI_START_SYMBOLS})
  add_dependencies(${target} quorlai_start_symbols)
  quorlai_linked_by_ld(${target})
  quorlai_warnings(${target})
endfunction()

# ld lays a program or module out so that it loads sooner than mold's output (2.5 ms for the program), and
# packs its relative relocations (read by glibc 2.36 and later); a link takes a few seconds more.
function(quorlai_linked_by_ld target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -fuse-ld=bfd "LINKER:-z,pack-relative-relocs")
  endif()
endfunction()

option(QUORLAI_UNITY "Compile neighbouring library sources together (off: each source alone, to check it stands on its own)" ON)
set(QUORLAI_UNITY_FILES 8 CACHE STRING "Most library sources compiled together in one step")
set(QUORLAI_UNITY_BYTES 160000 CACHE STRING "Most bytes of library source compiled together in one step")

# quorlai_unity(<target> [FILES <n>])
# Neighbouring sources (sorted by path, so mostly the same folder) compile as one step: each would
# otherwise instantiate and optimise the same Qt, QCoro and json templates again, which is most of what a
# source costs. A step takes at most FILES sources (QUORLAI_UNITY_FILES unless given) and
# QUORLAI_UNITY_BYTES of them: eight sources cost about what two did alone, and no step passes about 40 s
# of processor time, so a two-core machine stays busy to the end. A larger source compiles alone. Sizes
# are read when CMake configures.
function(quorlai_unity target)
  cmake_parse_arguments(A "" "FILES" "" ${ARGN})
  if(NOT QUORLAI_UNITY)
    return()
  endif()
  if(NOT A_FILES)
    set(A_FILES ${QUORLAI_UNITY_FILES})
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(SORT sources)
  set(group 0)
  set(files 0)
  set(bytes 0)
  foreach(source IN LISTS sources)
    get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(alone)
      continue()
    endif()
    file(SIZE ${source} size)
    math(EXPR total "${bytes} + ${size}")
    if(files GREATER 0 AND (files GREATER_EQUAL A_FILES OR total GREATER QUORLAI_UNITY_BYTES))
      math(EXPR group "${group} + 1")
      set(files 0)
      set(bytes 0)
    endif()
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP step${group})
    math(EXPR files "${files} + 1")
    math(EXPR bytes "${bytes} + ${size}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # g++ counts an included source as a header and then warns about each coroutine frame or member that
  # uses a type from an anonymous namespace.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Library code also goes into the app's module: position-independent, and calls within the module bind to
# it, so the compiler may inline them.
function(quorlai_module_code target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
endfunction()

# quorlai_library(<name> DIRS <folders under src/> DEPS <targets> [PCH <headers> | PCH_FROM <target>]
#                 [UNITY_FILES <n>])
# One static library per top-level folder of src/; nothing is made while a folder is still empty.
function(quorlai_library name)
  cmake_parse_arguments(A "" "PCH_FROM;UNITY_FILES" "DIRS;DEPS;PCH" ${ARGN})
  set(sources)
  foreach(dir IN LISTS A_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/src/${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  if(QUORLAI_START_FILES)
    list(REMOVE_ITEM sources ${QUORLAI_START_FILES})
  endif()
  if(NOT sources)
    return()
  endif()
  add_library(quorlai_${name} STATIC ${sources})
  quorlai_module_code(quorlai_${name})
  target_include_directories(quorlai_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(quorlai_${name} PUBLIC ${A_DEPS})
  target_compile_definitions(quorlai_${name} PUBLIC QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
  quorlai_warnings(quorlai_${name})
  if(A_PCH)
    target_precompile_headers(quorlai_${name} PRIVATE ${A_PCH})
  elseif(A_PCH_FROM)
    target_precompile_headers(quorlai_${name} REUSE_FROM ${A_PCH_FROM})
  endif()
  quorlai_unity(quorlai_${name} FILES ${A_UNITY_FILES})
endfunction()

# Test code does not run hot, and the sanitizers' value is in the code under test, which keeps its level
# and both sanitizers: in the checked build test code is unoptimised and leaves out UBSan's checks, which
# with optimising were most of what a test source cost to compile. AddressSanitizer stays, so a test that
# reads a widget the app has deleted still stops.
function(quorlai_test_code target)
  if(QUORLAI_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=undefined)
  endif()
endfunction()

set(QUORLAI_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one step (0: all, 1: each alone)")

# quorlai_tests(<label> LIBS <targets> [GUI] [KEYRING] [SHARDS <n>] [PCH_FROM <test executable>])
# One GoogleTest executable per library, registered with CTest under the folder's label. PCH_FROM takes
# the precompiled header of another test executable of the same kind (GUI or not) and definitions.
function(quorlai_tests label)
  cmake_parse_arguments(A "GUI;KEYRING" "SHARDS;PCH_FROM" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/${label}/*.cpp ${PROJECT_SOURCE_DIR}/tests/${label}/*.h)
  if(NOT sources)
    return()
  endif()
  foreach(lib IN LISTS A_LIBS)
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  set(exe ${label}_tests)
  add_executable(${exe} ${sources})
  if(A_GUI)
    target_link_libraries(${exe} PRIVATE quorlai_testmain_gui)
  else()
    target_link_libraries(${exe} PRIVATE quorlai_testmain_core)
  endif()
  target_link_libraries(${exe} PRIVATE ${A_LIBS} quorlai_testsupport GTest::gmock)
  target_compile_definitions(${exe} PRIVATE QT_NO_KEYWORDS)
  quorlai_warnings(${exe})
  quorlai_test_code(${exe})
  # Every test source reads these; parsing them once per program rather than once per source is most
  # of what a test compile would otherwise spend. Whole Qt modules would make each program's header
  # image several hundred MB and its own compile step longer than any test source.
  # Each one costs about 30 s of processor time to make, as much as several test sources: the test
  # programs share two, one without widgets and one with.
  if(A_PCH_FROM AND TARGET ${A_PCH_FROM})
    target_precompile_headers(${exe} REUSE_FROM ${A_PCH_FROM})
  else()
    set(pch <gtest/gtest.h> <QtCore/QtCore> <QCoro/QCoroTask> ${PROJECT_SOURCE_DIR}/tests/support/JsonTemplates.h)
    if(A_GUI)
      list(APPEND pch <QApplication> <QAbstractButton> <QCheckBox> <QComboBox> <QDialog> <QLabel> <QLineEdit>
        <QMenu> <QMessageBox> <QPlainTextEdit> <QPushButton> <QScrollArea> <QScrollBar> <QToolButton>
        <QVBoxLayout> <QSignalSpy> <QTest>)
    endif()
    target_precompile_headers(${exe} PRIVATE ${pch})
  endif()
  # Neighbouring sources (the same folder, the same fixture) compile as one: each source otherwise
  # instantiates and emits the same fixture, service and gtest code again. The batch keeps a step short.
  set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORLAI_TEST_UNITY_BATCH})
  # A source included into the combined one counts as a header to g++, which then warns about each
  # fixture in an anonymous namespace as if a header declared it.
  target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
  set(command $<TARGET_FILE:${exe}>)
  if(A_KEYRING)
    set(command ${PROJECT_SOURCE_DIR}/tests/support/with-keyring.sh ${command})
  endif()
  # Login shells started by tests are plain sh, so a developer's bash start-up files cannot stall them.
  set(environment "SHELL=/bin/sh;QT_QPA_PLATFORM=offscreen;QUORLAI_DEVSERVER=$<TARGET_FILE:quorlai-devserver>;QUORLAI_SCREENSHOTS=${PROJECT_BINARY_DIR}/screenshots;QUORLAI_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  list(APPEND environment ${QUORLAI_SANITIZER_ENVIRONMENT})
  # A long executable runs as SHARDS tests (GoogleTest's own sharding), so that CTest spreads its
  # cases over the cores; each shard still runs under the same wrapper and environment.
  # Each CTest test writes its cases' results to test-results/<test>.xml, where scripts/test finds the
  # skipped ones.
  if(NOT A_SHARDS OR A_SHARDS LESS 2)
    add_test(NAME ${label} COMMAND ${command})
    set_tests_properties(${label} PROPERTIES LABELS ${label} TIMEOUT 900
      ENVIRONMENT "${environment};GTEST_OUTPUT=xml:${PROJECT_BINARY_DIR}/test-results/${label}.xml")
  else()
    math(EXPR last "${A_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${label}_${index} COMMAND ${command})
      set_tests_properties(${label}_${index} PROPERTIES LABELS ${label} TIMEOUT 900
        ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index};GTEST_OUTPUT=xml:${PROJECT_BINARY_DIR}/test-results/${label}_${index}.xml")
      # Sharded because long: started before the short tests (a fresh tree has no timings to order by).
      set_tests_properties(${label}_${index} PROPERTIES COST 50)
    endforeach()
  endif()
endfunction()

# Keeps the targets of <names> that exist (a library appears once its folder has code).
function(quorlai_existing out)
  set(result)
  foreach(name IN LISTS ARGN)
    if(TARGET ${name} OR name MATCHES "::")
      list(APPEND result ${name})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# quorlai_benchmarks(<label> LIBS <targets>)
# Google Benchmark programs from benchmarks/<label>/*.cpp as <label>_bench; built with everything,
# run by hand (build/benchmarks/<label>_bench), never as timed tests.
function(quorlai_benchmarks label)
  cmake_parse_arguments(A "GUI" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/benchmarks/${label}/*.cpp)
  if(NOT sources)
    return()
  endif()
  foreach(lib IN LISTS A_LIBS)
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  add_executable(${label}_bench ${sources})
  target_include_directories(${label}_bench PRIVATE ${PROJECT_SOURCE_DIR}/benchmarks ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${label}_bench PRIVATE ${A_LIBS} benchmark::benchmark)
  if(A_GUI)
    target_link_libraries(${label}_bench PRIVATE Qt6::Widgets)
  endif()
  target_compile_definitions(${label}_bench PRIVATE QT_NO_KEYWORDS)
  quorlai_warnings(${label}_bench)
  # The checked tree only compiles them (they are timed from the release tree), as cheaply as test code.
  quorlai_test_code(${label}_bench)
endfunction()
