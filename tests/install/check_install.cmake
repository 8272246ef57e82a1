# Installs the build tree into a fresh prefix given only at install time and runs what landed
# there: the installed qhost must load the installed engine and report its version, and the
# engine's weekly update check must start the kestrel installed in <prefix>/bin (a stand-in that
# leaves a mark) when the configuration directory holds none.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... [-DWITH_KESTREL=ON] -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

set(expected bin/qhost bin/corvid lib/libcorvid.so share/QuorvaneAE/q_config.text share/QuorvaneAE/CustomAE.tmpl
  share/doc/corvid/nodes.md)
if(WITH_KESTREL)
  list(APPEND expected bin/kestrel)
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "${f} is not installed under ${PREFIX}")
  endif()
endforeach()

# The installed engine, from the installed qhost: moved away from the build's, it must still load.
execute_process(COMMAND "${PREFIX}/bin/qhost" version
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "${VERSION}")
  message(FATAL_ERROR "installed qhost version: exit ${rc}, \"${out}\" (expected \"${VERSION}\"): ${err}")
endif()

# The installed qhost lists the installed engine's nodes with their reference entries.
execute_process(COMMAND "${PREFIX}/bin/qhost" nodes blur
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^\\(blur image:.*family: blur\n\nThe ordinary blur")
  message(FATAL_ERROR "installed qhost nodes blur: exit ${rc}, \"${out}\": ${err}")
endif()

# A private registry names the installed configuration directory, with update checks on and no
# check made yet; kestrel is replaced by a stand-in that records its arguments.
set(home "${PREFIX}/home")
file(MAKE_DIRECTORY "${home}")
file(WRITE "${PREFIX}/machine.ini"
  "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:${PREFIX}/share/QuorvaneAE\n")
file(WRITE "${PREFIX}/share/QuorvaneAE/q_config.text" "enable_update_checks: 1\n")
file(WRITE "${PREFIX}/stand-in" "#!/bin/sh\necho \"$@\" > '${PREFIX}/kestrel-started'\n")
file(REMOVE "${PREFIX}/bin/kestrel")
file(COPY "${PREFIX}/stand-in" DESTINATION "${PREFIX}/bin"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(RENAME "${PREFIX}/bin/stand-in" "${PREFIX}/bin/kestrel")
file(WRITE "${PREFIX}/copy.def" "(define Q_Copy (Source) (rgba_ok) dest = (copy Source))\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_CONFIG_HOME=${home}"
  "QUORVANE_MACHINE_REGISTRY=${PREFIX}/machine.ini"
  "${PREFIX}/bin/qhost" render "${PREFIX}/copy.def" --out "${PREFIX}/out.png"
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed qhost render failed: ${err}")
endif()
# The checker is started without waiting for it.
foreach(i RANGE 50)
  if(EXISTS "${PREFIX}/kestrel-started")
    break()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.1)
endforeach()
if(NOT EXISTS "${PREFIX}/kestrel-started")
  message(FATAL_ERROR "the update check did not start ${PREFIX}/bin/kestrel")
endif()
file(READ "${PREFIX}/kestrel-started" args)
if(NOT args STREQUAL "-update -silent\n")
  message(FATAL_ERROR "kestrel was started with \"${args}\"")
endif()
file(REMOVE_RECURSE "${PREFIX}")
