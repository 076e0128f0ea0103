# Precompiled headers for the unity build (scripts/test and CI). Nearly every batch begins with
# the same Qt, GoogleTest and standard headers, and parsing them is most of a batch's compile (all
# of it in a small test). The header sets are compiled once a build, with the product's flags and
# with the unoptimised tests' flags; every target that links Qt reuses the set of its kind.
#
# GCC takes a precompiled header only where what shaped it matches: the optimisation, -fPIC,
# -pthread, and each macro the headers test. So every reusing target gets -pthread (Qt's own code
# needs it anyway), and no header in a set tests a macro that differs between targets (QtTest's
# qtest.h tests the target's own build folder). CMake adds -Winvalid-pch: with -Werror a header
# set that a target cannot take fails the build instead of slowing it.

# A target that links QtWidgets takes the widgets set; one with no widgets takes the core set, as
# Qt's GUI headers test the macros that only a GUI target defines.
set(BREVOLD_PCH_CORE_HEADERS
  <algorithm> <functional> <map> <memory> <optional> <string> <vector>
  <QByteArray> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer>
  <QUrl> <QVariant>)
set(BREVOLD_PCH_WIDGETS_HEADERS ${BREVOLD_PCH_CORE_HEADERS}
  <QApplication> <QHBoxLayout> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
set(BREVOLD_PCH_TEST_HEADERS <QDir> <QFile> <QProcess> <QTemporaryDir> <gtest/gtest.h>)

# The Qt modules and GoogleTest libraries <target> links, itself or through our libraries (cached
# in a global property).
function(_brevold_qt_modules target out)
  get_property(known GLOBAL PROPERTY _brevold_qt_modules_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY _brevold_qt_modules_${target})
    set(${out} "${result}" PARENT_SCOPE)
    return()
  endif()
  set(result)
  set(libs)
  foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(more ${target} ${property})
    if(more)
      list(APPEND libs ${more})
    endif()
  endforeach()
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^(Qt6|GTest)::")
      list(APPEND result ${lib})
    elseif(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(NOT imported)
        _brevold_qt_modules(${lib} linked)
        list(APPEND result ${linked})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set_property(GLOBAL PROPERTY _brevold_qt_modules_${target} "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(_brevold_reuse_pch_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    if(target MATCHES "^brevold_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    # (Plugin modules keep their own flags: see brevold_unoptimize_targets_in.)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.(cpp|cc|cxx)(;|$)")
      continue()
    endif()
    _brevold_qt_modules(${target} modules)
    if(NOT modules MATCHES "Qt6::")
      continue()
    endif()
    set(kind core)
    if("Qt6::Widgets" IN_LIST modules)
      set(kind widgets)
    endif()
    if(BREVOLD_TESTS AND BREVOLD_UNOPTIMIZED_TESTS AND dir MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
      # The tests' sets hold GoogleTest, whose headers test the macros its library defines; the
      # few unoptimised programs without it (stand-ins, fixtures) parse their own headers.
      if(NOT "GTest::gtest" IN_LIST modules)
        continue()
      endif()
      string(APPEND kind _tests)
    endif()
    target_compile_options(${target} PRIVATE -pthread)
    target_precompile_headers(${target} REUSE_FROM brevold_pch_${kind})
    # The moc output of the target's headers is small; loading a header set costs it more than
    # it saves.
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp DIRECTORY ${dir}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    # GLib's headers use Qt's keywords (signals) as names: a source that includes them compiles
    # alone, before any Qt header.
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
      if(path MATCHES "\\.(cpp|cc|cxx)$" AND EXISTS ${path})
        file(STRINGS ${path} glib REGEX "^#include <(glib|gio|gst|libsecret)/")
        if(glib)
          set_source_files_properties(${path} DIRECTORY ${source_dir}
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _brevold_reuse_pch_in(${subdir})
  endforeach()
endfunction()

# One header set: a target that compiles nothing else.
function(_brevold_pch_target kind qt headers tests)
  set(stub ${CMAKE_BINARY_DIR}/generated/pch_stub.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Compiles nothing: its target only carries the precompiled headers.\n")
  endif()
  set(target brevold_pch_${kind})
  add_library(${target} OBJECT ${stub})
  target_link_libraries(${target} PRIVATE ${qt})
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} PRIVATE ${headers})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  if(tests)
    target_link_libraries(${target} PRIVATE GTest::gtest)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Makes the header sets and has every Qt target reuse one. Call it once every target is defined.
# (GCC only: clang refuses a header set built with macros that a target does not define.)
function(brevold_precompile_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  _brevold_pch_target(core Qt6::Core "${BREVOLD_PCH_CORE_HEADERS}" OFF)
  _brevold_pch_target(widgets Qt6::Widgets "${BREVOLD_PCH_WIDGETS_HEADERS}" OFF)
  if(BREVOLD_TESTS AND BREVOLD_UNOPTIMIZED_TESTS)
    _brevold_pch_target(core_tests Qt6::Core "${BREVOLD_PCH_CORE_HEADERS};${BREVOLD_PCH_TEST_HEADERS}" ON)
    _brevold_pch_target(widgets_tests Qt6::Widgets "${BREVOLD_PCH_WIDGETS_HEADERS};${BREVOLD_PCH_TEST_HEADERS}" ON)
  endif()
  _brevold_reuse_pch_in(${CMAKE_SOURCE_DIR})
endfunction()
