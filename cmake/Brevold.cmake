# Shared build helpers: one static library per folder, GoogleTest binaries registered with CTest,
# and the bundle layout in the build tree.

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network DBus Concurrent Svg)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(Threads REQUIRED)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  if(BREVOLD_UNITY_BUILD)
    # The unity build uses precompiled headers (cmake/PrecompiledHeaders.cmake), which ccache
    # caches only when told that the compiler's time macros and the header set's own macros
    # may be taken as they are.
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  endif()
endif()

# Lean test builds: CI and scripts/test build without debug info and link with lld, which
# together halve the time of a cold build on two cores. A plain build keeps the build type's own
# flags and the system linker.
if(NOT BREVOLD_DEBUG_INFO)
  add_compile_options(-g0)
endif()
if(BREVOLD_FAST_LINKER)
  find_program(BREVOLD_LLD ld.lld)
  if(BREVOLD_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Unity build: each target compiles all its sources in one batch, so the Qt, GoogleTest and
# standard headers are parsed once per target instead of once per file. The plain scripts/test
# build uses it; the sanitizer build and plain builds compile file by file, which keeps every
# file's own includes honest. One batch of the largest library (app/main) peaks at about 1 GB in
# the compiler, so two compiles side by side fit a small CI machine.
if(BREVOLD_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 0)
endif()

if(BREVOLD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Instrumented programs run several times slower: the tests' ceilings for a state
# (tests/support/EventWait.h) and their CTest time limits grow by this factor, so a slow build
# that works passes. A passing run never sits out a ceiling, so the factor costs it nothing.
if(BREVOLD_SANITIZE)
  set(BREVOLD_TEST_TIME_SCALE 4)
  add_compile_definitions(BREVOLD_TEST_TIME_SCALE=${BREVOLD_TEST_TIME_SCALE})
else()
  set(BREVOLD_TEST_TIME_SCALE 1)
endif()

# At the end of a folder, multiplies the TIMEOUT of each of its tests by BREVOLD_TEST_TIME_SCALE.
function(brevold_scale_test_timeouts)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(timeout)
      math(EXPR timeout "${timeout} * ${BREVOLD_TEST_TIME_SCALE}")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
    endif()
  endforeach()
endfunction()
# Every folder with tests builds a target of ours, which calls brevold_warnings: that schedules
# the scaling once per folder.
function(brevold_schedule_timeout_scaling)
  if(BREVOLD_TEST_TIME_SCALE EQUAL 1)
    return()
  endif()
  get_directory_property(scheduled BREVOLD_TIMEOUTS_SCALED)
  if(NOT scheduled)
    set_directory_properties(PROPERTIES BREVOLD_TIMEOUTS_SCALED ON)
    cmake_language(DEFER CALL brevold_scale_test_timeouts)
  endif()
endfunction()

# The longest tests and their usual seconds. A fresh build tree has no timing history, so CTest
# would start them in declaration order and the e2e tests, declared last, would run alone at the
# end; with a cost they start first and the short tests fill the other cores around them.
set(BREVOLD_TEST_COSTS
  keyboard_sweep_e2e_test=935 native_tool_e2e_test=450 screenshot_sweep_e2e_test=290 usage_agent_tests=140
  codesign_tests=265 settings_e2e_test=200 tools_e2e_test=150 files_e2e_test=100 files_tests=50
  x11_drag_watch_test=40 app_desktop_e2e_test=40 app_e2e_test=37 sessions_core_tests=34
  install_e2e_test=34 settings_window_tests=31 distribution_model_tests=30 notch_e2e_test=29
  drop_e2e_test=29 app_shape_e2e_test=27 x11_session_test=26 weather_e2e_test=24 shelf_sequence_e2e_test=36
  keyboard_panel_return_e2e_test=27 every_tool_e2e_test=65)
function(brevold_set_test_costs)
  get_directory_property(tests TESTS)
  foreach(entry IN LISTS BREVOLD_TEST_COSTS)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 test)
    list(GET entry 1 cost)
    if(test IN_LIST tests)
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
function(brevold_schedule_test_costs)
  get_directory_property(scheduled BREVOLD_TEST_COSTS_SET)
  if(NOT scheduled)
    set_directory_properties(PROPERTIES BREVOLD_TEST_COSTS_SET ON)
    cmake_language(DEFER CALL brevold_set_test_costs)
  endif()
endfunction()

set(BREVOLD_APP_BUNDLE "${CMAKE_BINARY_DIR}/Brevold.app")
set(BREVOLD_LOGIN_ITEM_BUNDLE "${BREVOLD_APP_BUNDLE}/Contents/Library/LoginItems/Brevold Usage.app")

# Applies the project's warning flags to a target of our own code.
function(brevold_warnings target)
  brevold_schedule_timeout_scaling()
  brevold_schedule_test_costs()
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(BREVOLD_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a unity batch each source is an included file, so GCC takes a test fixture in an
    # anonymous namespace for a header's type used by a test class.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports overlapping copies inside inlined std::string concatenation that cannot
    # happen (GCC bug 105329), most often at -O3.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # At -O3 GCC's flow analysis sees uninitialised bytes in Qt's inlined list construction from
    # constant initialiser lists; the -O2 builds of CI keep the warning and make it an error.
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
  endif()
  if(BREVOLD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    if(BREVOLD_SANITIZE)
      # GCC 12's flow analysis gives false maybe-uninitialized warnings on optionals once the
      # sanitizers instrument the code; keep them visible but not fatal there.
      target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
  endif()
endfunction()

# brevold_library(<name> [QT] [SOURCES f...] [LIBS l...])
# Builds the calling folder's *.cpp/*.h (or the SOURCES given) into a static library. Includes are
# written from the project root ("platform/defaults/Defaults.h"). QT turns on AUTOMOC and links
# QtCore.
function(brevold_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PUBLIC Qt6::Core)
  endif()
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  brevold_warnings(${name})
endfunction()

# brevold_test(<name> SOURCES f... [LIBS l...] [ENV VAR=value...] [LABELS l...] [TIMEOUT s]
#              [KOREAN_DESKTOP])
# A GoogleTest binary run by CTest with widgets offscreen and the build tree's bundle as the
# main bundle. KOREAN_DESKTOP runs it under the ko_KR.UTF-8 locale (scripts/setup generates it)
# with nothing overriding it, as on a Korean user's desktop: the fonts texts are matched with,
# and so the room they take, follow the locale.
function(brevold_test name)
  cmake_parse_arguments(ARG "KOREAN_DESKTOP" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  brevold_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Each test binary gets its own XDG folders, so no test reads or writes the user's files or
  # another test's.
  set(home "${CMAKE_BINARY_DIR}/test-home/${name}")
  file(MAKE_DIRECTORY "${home}/config" "${home}/data" "${home}/state" "${home}/cache")
  set(locale "")
  if(ARG_KOREAN_DESKTOP)
    set(locale ";LANG=set:ko_KR.UTF-8;LC_ALL=unset:;LC_CTYPE=unset:;LC_MESSAGES=unset:;LANGUAGE=unset:")
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT_MODIFICATION "XDG_CONFIG_HOME=set:${home}/config;XDG_DATA_HOME=set:${home}/data;XDG_STATE_HOME=set:${home}/state;XDG_CACHE_HOME=set:${home}/cache${locale}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BREVOLD_BUNDLE_PATH=${BREVOLD_APP_BUNDLE};BREVOLD_BUILD_DIR=${CMAKE_BINARY_DIR};BREVOLD_SOURCE_DIR=${CMAKE_SOURCE_DIR};${ARG_ENV}"
    LABELS "${ARG_LABELS}")
  if(TARGET brevold_bundle_resources)
    add_dependencies(${name} brevold_bundle_resources)
  endif()
endfunction()

# brevold_bundle_executable(<target> APP|LOGIN_ITEM)
# Places an executable where the bundle layout expects it, in the build tree and on install.
function(brevold_bundle_executable target where)
  if(where STREQUAL "APP")
    set(dir "${BREVOLD_APP_BUNDLE}/Contents/MacOS")
    set(install_dir "Brevold.app/Contents/MacOS")
  elseif(where STREQUAL "LOGIN_ITEM")
    set(dir "${BREVOLD_LOGIN_ITEM_BUNDLE}/Contents/MacOS")
    set(install_dir "Brevold.app/Contents/Library/LoginItems/Brevold Usage.app/Contents/MacOS")
  else()
    message(FATAL_ERROR "brevold_bundle_executable: APP or LOGIN_ITEM, not ${where}")
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}")
  install(TARGETS ${target} RUNTIME DESTINATION "${install_dir}")
  add_dependencies(brevold_app_bundle ${target})
  if(TARGET brevold_bundle_resources)
    add_dependencies(${target} brevold_bundle_resources)
  endif()
endfunction()

# brevold_plugin(<name> SOURCES f... LIBS l...)
# A plugin of the app: the shared module Contents/PlugIns/brevold-<name>.so of the bundle, which
# platform/plugins loads the first time its feature is used. Only its entry points are exported;
# the static libraries inside it stay private to it.
function(brevold_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target brevold_plugin_${name})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "brevold-${name}"
    LIBRARY_OUTPUT_DIRECTORY "${BREVOLD_APP_BUNDLE}/Contents/PlugIns"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  brevold_warnings(${target})
  install(TARGETS ${target} LIBRARY DESTINATION "Brevold.app/Contents/PlugIns")
  # The app loads a plugin only with the team's signature for exactly this plugin: code put into
  # the bundle by anyone else never runs inside the app that the usage agent trusts.
  if(COMMAND brevold_sign_executable)
    brevold_sign_executable(${target} "${BREVOLD_BUNDLE_IDENTIFIER}.plugin.${name}")
  endif()
  add_dependencies(brevold_app_bundle ${target})
  set_property(GLOBAL APPEND PROPERTY BREVOLD_PLUGIN_TARGETS ${target})
endfunction()

# brevold_plugin_choice(<loaded library> <linked library>)
# For a library whose implementation lives in a plugin: the program that sets the target property
# BREVOLD_LOAD_PLUGINS (the app) links the loader side, every other program (tests, tools) the
# implementation itself.
function(brevold_plugin_choice out loaded linked)
  set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:BREVOLD_LOAD_PLUGINS>>,${loaded},${linked}>" PARENT_SCOPE)
endfunction()

# The bundle skeleton in the build tree: Info.json and the resource folder, refreshed on every
# build so edited tables reach the tests.
file(MAKE_DIRECTORY "${BREVOLD_APP_BUNDLE}/Contents/MacOS" "${BREVOLD_APP_BUNDLE}/Contents/Resources")
configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.json.in "${BREVOLD_APP_BUNDLE}/Contents/Info.json" @ONLY)
add_custom_target(brevold_bundle_resources ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources "${BREVOLD_APP_BUNDLE}/Contents/Resources"
  COMMENT "Copying bundle resources")
# Everything the bundle holds, and nothing else: scripts/run and scripts/install build this target.
add_custom_target(brevold_app_bundle)
add_dependencies(brevold_app_bundle brevold_bundle_resources)
install(FILES "${BREVOLD_APP_BUNDLE}/Contents/Info.json" DESTINATION "Brevold.app/Contents")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION "Brevold.app/Contents/Resources")
