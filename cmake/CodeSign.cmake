# Code signing of our own executables.
#
# Each executable gets a signed trailer appended after linking (team, identifier, flags, SHA-256 of
# the file before the trailer, Ed25519 signature). The team's key pair is made here, at configure
# time, inside the build tree; only the public key is compiled into the verifier, and the private
# key never leaves the build tree (it is not installed). Release builds pass their own secret key
# with BREVOLD_CODESIGN_KEY_FILE.

set(BREVOLD_CODESIGN_KEY_FILE "" CACHE FILEPATH
  "Secret Ed25519 signing key (128 hex digits, libsodium layout) for release builds; empty: a key made for this build tree")

# Tests, benchmarks and their fixtures are signed with the product's identities, and some of them
# run whatever their environment names. Under the build tree's own key they are trusted only by
# programs of this build tree; under a release key they would be trusted back doors wherever the
# product runs.
if(BREVOLD_CODESIGN_KEY_FILE AND (BREVOLD_TESTS OR BREVOLD_BENCHMARKS))
  message(FATAL_ERROR "Code signing: a release key (BREVOLD_CODESIGN_KEY_FILE) cannot sign tests, "
    "benchmarks or test fixtures, which carry the product's identities. Configure release builds "
    "with -DBREVOLD_TESTS=OFF -DBREVOLD_BENCHMARKS=OFF, and test in a build tree without a release key.")
endif()

# The signature covers every byte of each program, so a stripped copy is an unsigned one: the app,
# the agent and the tools would refuse one another. Checked before anything is installed.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    message(FATAL_ERROR "Brevold cannot be installed stripped: each program is signed over its exact "
      "bytes and stripping would break every signature. Install without --strip (a Release build "
      "carries no debug information).")
  endif()
]])

set(BREVOLD_CODESIGN_DIR "${CMAKE_BINARY_DIR}/codesign")
set(BREVOLD_CODESIGN_GENERATED "${CMAKE_BINARY_DIR}/generated/codesign")
file(MAKE_DIRECTORY "${BREVOLD_CODESIGN_DIR}" "${BREVOLD_CODESIGN_GENERATED}")
file(CHMOD "${BREVOLD_CODESIGN_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Runs the small key tool: "generate <secret-out> <header-out> <symbol>" or
# "derive <secret-in> <header-out> <symbol>".
function(_brevold_codesign_keytool mode key header symbol)
  try_run(_run_result _compile_result
    SOURCES "${CMAKE_SOURCE_DIR}/platform/codesign/tool/keytool.c"
    LINK_LIBRARIES sodium
    COMPILE_OUTPUT_VARIABLE _compile_output
    RUN_OUTPUT_VARIABLE _run_output
    ARGS "${mode}" "${key}" "${header}" "${symbol}")
  if(NOT _compile_result)
    message(FATAL_ERROR "Code signing: cannot build the key tool:\n${_compile_output}")
  endif()
  if(NOT _run_result EQUAL 0)
    message(FATAL_ERROR "Code signing: key tool failed (${mode}): ${_run_output}")
  endif()
endfunction()

if(BREVOLD_CODESIGN_KEY_FILE)
  set(BREVOLD_CODESIGN_KEY "${BREVOLD_CODESIGN_KEY_FILE}")
  _brevold_codesign_keytool(derive "${BREVOLD_CODESIGN_KEY}"
    "${BREVOLD_CODESIGN_GENERATED}/TeamSigningKey.h" kTeamSigningPublicKey)
else()
  set(BREVOLD_CODESIGN_KEY "${BREVOLD_CODESIGN_DIR}/team-signing.key")
  if(EXISTS "${BREVOLD_CODESIGN_KEY}")
    _brevold_codesign_keytool(derive "${BREVOLD_CODESIGN_KEY}"
      "${BREVOLD_CODESIGN_GENERATED}/TeamSigningKey.h" kTeamSigningPublicKey)
  else()
    _brevold_codesign_keytool(generate "${BREVOLD_CODESIGN_KEY}"
      "${BREVOLD_CODESIGN_GENERATED}/TeamSigningKey.h" kTeamSigningPublicKey)
  endif()
endif()

# A second team's key, only for tests that check refusal of foreign signatures.
set(BREVOLD_CODESIGN_OTHER_TEAM_KEY "${BREVOLD_CODESIGN_DIR}/other-team.key")
if(BREVOLD_TESTS AND NOT EXISTS "${BREVOLD_CODESIGN_OTHER_TEAM_KEY}")
  _brevold_codesign_keytool(generate "${BREVOLD_CODESIGN_OTHER_TEAM_KEY}"
    "${BREVOLD_CODESIGN_DIR}/OtherTeamKey.h" kOtherTeamPublicKey)
endif()

# brevold_sign_executable(<target> <identifier>)
# Appends the signed trailer to the target's file after every link. The app's code identifier
# (BREVOLD_APP_CODE_IDENTIFIER) is signed with the app-sandbox flag, which the agent demands of its
# clients. The signature covers the file as linked, so the target keeps no build RPATH (installing
# must not rewrite the file) and must never be stripped afterwards.
function(brevold_sign_executable target identifier)
  set(flags "")
  if(identifier STREQUAL BREVOLD_APP_CODE_IDENTIFIER)
    set(flags "--app-sandbox")
  endif()
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON BUILD_WITH_INSTALL_RPATH OFF INSTALL_RPATH "")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND brevold-codesign sign --key "${BREVOLD_CODESIGN_KEY}" --team "${BREVOLD_TEAM_IDENTIFIER}"
            --identifier "${identifier}" ${flags} "$<TARGET_FILE:${target}>"
    COMMENT "Signing ${target} as ${identifier}"
    VERBATIM)
  add_dependencies(${target} brevold-codesign)
endfunction()
