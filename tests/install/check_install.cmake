# Installs the build tree into two fresh prefixes given only at install time and runs what
# landed there: each installed qhost must load the engine of its own prefix, report its version
# and, with no configuration directory named in the registry, find the lens-flare library of its
# own share/QuorvaneAE and draw the build tree's flare, also with bin/ or lib/ a link to a folder
# elsewhere; without its engine it must fail; and the engine's weekly update check must start
# the kestrel installed in <prefix>/bin (a stand-in that leaves a mark) when the configuration
# directory holds none. Moved elsewhere, an install's corvid installs into its own plug-in folder.
# A machine hive whose ConfigDir holds a NUL or links to the root is passed
# over by the installed qhost and corvid for their own directory, and one that cannot be read
# ends qhost, nothing ever appearing at the root. An install whose configuration directory's path
# is too long for the engine to hold has none: qhost and corvid end on it, kestrel finds none.
# The reference pages, the gallery and its examples land together in share/doc/corvid, every
# relative link of the pages resolving there, and the gallery page's command for an install runs
# there. PROBE is the library that, preloaded into kestrel, writes the configuration directory
# kestrel finds.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... [-DWITH_KESTREL=ON] -DPROBE=... -P check_install.cmake
set(second "${PREFIX}-second")
set(flare_def "(define Q_Flare (Source) (rgba_ok) dest = (v3_to_v4 (lens_flare 6 [30 40] [0 0] 1 1 1 0 [1 1 1] [1 1 1] [1 1 1] 1 1 1 1) 1))\n")

# Renders the flare with the installed qhost of `prefix` into <prefix>/<out>; `registry` is the
# machine hive (a missing file when none). A private user hive keeps the update check from
# starting. `code` is the exit code expected: 0, or 3 when the engine reports an error during the
# render (the picture is written all the same). QHOST, when set, is the qhost to run (a path or a
# name found in PATH); QHOST_FROM, when set, the folder it is started from.
function(render_flare prefix registry out code)
  set(home "${prefix}/flare-home")
  file(WRITE "${home}/Brelmok/registry.ini" "[Software\\Brelmok\\Quorvane AE\\2.09]\nupdate_time=dword:99999999\n")
  file(WRITE "${prefix}/flare.def" "${flare_def}")
  if(NOT QHOST)
    set(QHOST "${prefix}/bin/qhost")
  endif()
  if(NOT QHOST_FROM)
    set(QHOST_FROM "${prefix}")
  endif()
  # Through the shell, so that a bare name is found in PATH and started by that name, and the
  # folder is entered with cd, which sets $PWD as a shell keeps it.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_CONFIG_HOME=${home}" "QUORVANE_MACHINE_REGISTRY=${registry}"
    "PATH=${prefix}/bin:$ENV{PATH}"
    sh -c "cd \"$3\" && exec \"$0\" render \"$1\" --out \"$2\"" "${QHOST}" "${prefix}/flare.def" "${prefix}/${out}"
    "${QHOST_FROM}"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL code)
    message(FATAL_ERROR "qhost ${QHOST} of ${prefix}: the flare render ended with ${rc}, not ${code}: ${err}")
  endif()
  set(flare_err "${err}" PARENT_SCOPE)
endfunction()

# Runs an installed program of `prefix` with no registry through the shell from the folder
# `from`, entered with cd as a shell does (its $PWD names the folder as reached, a link kept),
# with the extra environment entries given after the command; what it wrote, both streams, in
# `output`.
function(run_from prefix from command)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    "XDG_CONFIG_HOME=${prefix}/flare-home" "QUORVANE_MACHINE_REGISTRY=${prefix}/no-registry.ini" ${ARGN}
    sh -c "cd \"$0\" && exec ${command}" "${from}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

# Starts the kestrel of `prefix` as ./kestrel from inside its bin/, the probe preloaded: `found` gets
# the configuration directory it finds, `output` what it wrote.
function(kestrel_finds prefix)
  file(REMOVE "${prefix}/kestrel-config-dir")
  run_from("${prefix}" "${prefix}/bin" ./kestrel "LD_PRELOAD=${PROBE}" "CORVID_PROBE_OUT=${prefix}/kestrel-config-dir"
    "ASAN_OPTIONS=$ENV{ASAN_OPTIONS}:verify_asan_link_order=0")
  file(READ "${prefix}/kestrel-config-dir" text)
  set(found "${text}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

function(install_into prefix)
  file(REMOVE_RECURSE "${prefix}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${err}")
  endif()
endfunction()

foreach(prefix IN ITEMS "${PREFIX}" "${second}")
  install_into("${prefix}")

  set(expected bin/qhost bin/corvid lib/libcorvid.so share/QuorvaneAE/q_config.text share/QuorvaneAE/CustomAE.tmpl
      share/QuorvaneAE/q_lensflares.text share/doc/corvid/nodes.md share/doc/corvid/language.md
      share/doc/corvid/gallery.md share/doc/corvid/gallery/scene.def share/doc/corvid/examples/blur.def)
  if(WITH_KESTREL)
    list(APPEND expected bin/kestrel)
  endif()
  foreach(f IN LISTS expected)
    if(NOT EXISTS "${prefix}/${f}")
      message(FATAL_ERROR "${f} is not installed under ${prefix}")
    endif()
  endforeach()

  # The reference pages' relative links (other pages, thumbnails, example definitions) resolve
  # in the install as in the source tree.
  foreach(page nodes.md language.md gallery.md)
    file(READ "${prefix}/share/doc/corvid/${page}" text)
    # Brackets would join a list's elements: the link's "](" becomes "<(".
    string(REPLACE "](" "<(" text "${text}")
    string(REPLACE "[" "" text "${text}")
    string(REPLACE "]" "" text "${text}")
    string(REGEX MATCHALL "<\\([^)#: ]+[)#]" links "${text}")
    if(page STREQUAL "gallery.md" AND NOT links MATCHES "gallery/scene.png")
      message(FATAL_ERROR "no thumbnail links found in the installed gallery.md")
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^<\\((.*).$" "\\1" target "${link}")
      if(NOT EXISTS "${prefix}/share/doc/corvid/${target}")
        message(FATAL_ERROR "${page} links to ${target}, which is not installed beside it under ${prefix}")
      endif()
    endforeach()
  endforeach()

  # The installed engine, from the installed qhost: moved away from the build's, it must still load.
  execute_process(COMMAND "${prefix}/bin/qhost" version
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${VERSION}")
    message(FATAL_ERROR "installed qhost version: exit ${rc}, \"${out}\" (expected \"${VERSION}\"): ${err}")
  endif()

  # No registry: the configuration directory beside the engine's lib/, whatever the prefix.
  render_flare("${prefix}" "${prefix}/no-registry.ini" flare.png 0)
  if(flare_err MATCHES "Can't open|Failed opening")
    message(FATAL_ERROR "installed qhost of ${prefix} did not find its configuration directory: ${flare_err}")
  endif()

  # The gallery page's command for an install runs as it stands there, P its prefix, from the
  # prefix (its picture lands there).
  file(STRINGS "${prefix}/share/doc/corvid/gallery.md" install_command REGEX "^    P/bin/qhost ")
  list(LENGTH install_command commands)
  if(NOT commands EQUAL 1)
    message(FATAL_ERROR "the installed gallery.md gives ${commands} commands for an install, not one")
  endif()
  string(STRIP "${install_command}" install_command)
  string(REPLACE "P/" "${prefix}/" install_command "${install_command}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_CONFIG_HOME=${prefix}/flare-home"
    "QUORVANE_MACHINE_REGISTRY=${prefix}/no-registry.ini" sh -c "cd \"$0\" && exec ${install_command}" "${prefix}"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${prefix}/glow.png")
    message(FATAL_ERROR "the installed gallery.md's command (${install_command}) ended with ${rc}: ${err}")
  endif()
endforeach()

# A flare drawn, the same in both installs, against a render whose registry names a directory
# without the library.
file(MAKE_DIRECTORY "${PREFIX}/empty-config")
file(WRITE "${PREFIX}/empty.ini" "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:${PREFIX}/empty-config\n")
render_flare("${PREFIX}" "${PREFIX}/empty.ini" no-library.png 3)
if(NOT flare_err MATCHES "Can't open file ${PREFIX}/empty-config/q_lensflares.text")
  message(FATAL_ERROR "a render without the library said: ${flare_err}")
endif()
file(SHA256 "${PREFIX}/flare.png" first_flare)
file(SHA256 "${second}/flare.png" second_flare)
file(SHA256 "${PREFIX}/no-library.png" no_flare)
if(NOT first_flare STREQUAL second_flare OR first_flare STREQUAL no_flare)
  message(FATAL_ERROR "the installs drew different flares, or none")
endif()

# Without install_dirs.txt the corvid of an install moved elsewhere installs into that install's
# lib/QuorvaneAE/Plug-ins, found beside its bin/ as its configuration directory is: where the
# folder is missing it says to make it and installs nothing (it makes no folder), once made it
# installs there.
set(moved "${PREFIX}-moved")
file(REMOVE_RECURSE "${moved}")
file(RENAME "${second}" "${moved}")
file(APPEND "${moved}/share/QuorvaneAE/q_config.text" "(define Q_Grade (Source) (rgba_ok) dest = Source)\n")
set(plugins "${moved}/lib/QuorvaneAE/Plug-ins")
foreach(step missing made)
  if(step STREQUAL "made")
    file(MAKE_DIRECTORY "${plugins}")
    set(code 0)
    set(said "Using this install's plug-in folder ${plugins}\n")
  else()
    set(code 1)
    string(CONCAT said "ERROR: can't use this install's plug-in folder ${plugins}: No such file or directory; "
      "make that folder, or list the folders to install into in ${moved}/share/QuorvaneAE/install_dirs.txt, one a "
      "line; nothing installed.")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_CONFIG_HOME=${moved}/flare-home"
    "QUORVANE_MACHINE_REGISTRY=${moved}/no-registry.ini" "${moved}/bin/corvid"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  string(FIND "${err}" "${said}" found)
  if(NOT rc EQUAL code OR found EQUAL -1)
    message(FATAL_ERROR "installed corvid moved, plug-in folder ${step}: exit ${rc}, not ${code}: ${out}${err}")
  endif()
  if(step STREQUAL "made" AND (NOT EXISTS "${plugins}/Q_Grade.so" OR NOT out STREQUAL "Installed custom plugin Q_Grade\n"))
    message(FATAL_ERROR "installed corvid moved did not install into ${plugins}: ${out}${err}")
  endif()
  if(step STREQUAL "missing" AND (EXISTS "${plugins}" OR EXISTS "${second}"))
    message(FATAL_ERROR "installed corvid moved, plug-in folder missing, made a folder: ${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${moved}")

# The build tree's qhost draws the same flare with its own configuration directory.
set(QHOST "${BUILD_DIR}/hostsim/qhost")
render_flare("${PREFIX}" "${PREFIX}/no-registry.ini" build-flare.png 0)
unset(QHOST)
file(SHA256 "${PREFIX}/build-flare.png" build_flare)
if(NOT build_flare STREQUAL first_flare)
  message(FATAL_ERROR "the installed qhost drew another flare than the build tree's")
endif()

# Installs whose bin/ or lib/ is a symbolic link to a folder elsewhere, the second then moved
# whole: each qhost, started by its path, found in PATH or started as ./qhost from inside its
# bin/ (where the kernel's working folder is the one the link leads to, and only the shell's
# $PWD names the install), loads the engine of its own install, which finds the
# share/QuorvaneAE beside its lib/, and draws the build tree's flare.
set(linked "${PREFIX}-linked")
file(REMOVE_RECURSE "${linked}")
foreach(folder bin lib)
  install_into("${linked}/${folder}-link")
  file(RENAME "${linked}/${folder}-link/${folder}" "${linked}/${folder}-elsewhere")
  file(CREATE_LINK "${linked}/${folder}-elsewhere" "${linked}/${folder}-link/${folder}" SYMBOLIC)
endforeach()
file(RENAME "${linked}/lib-link" "${linked}/lib-link-moved")
foreach(prefix IN ITEMS "${linked}/bin-link" "${linked}/lib-link-moved")
  foreach(QHOST IN ITEMS "${prefix}/bin/qhost" qhost ./qhost)
    if(QHOST STREQUAL "./qhost")
      set(QHOST_FROM "${prefix}/bin")
    endif()
    render_flare("${prefix}" "${prefix}/no-registry.ini" linked-flare.png 0)
    file(SHA256 "${prefix}/linked-flare.png" linked_flare)
    if(NOT linked_flare STREQUAL build_flare)
      message(FATAL_ERROR "qhost ${QHOST} of ${prefix} drew another flare than the build tree's: ${flare_err}")
    endif()
    unset(QHOST_FROM)
  endforeach()
endforeach()
unset(QHOST)

# corvid finds the configuration directory beside its bin/ as it was started, a link or not:
# by its path, and as ./corvid from inside the linked bin/. kestrel, started as ./kestrel there,
# finds the same directory (the probe writes what its get_config_dir gives).
set(prefix "${linked}/bin-link")
foreach(start IN ITEMS "${prefix}/bin/corvid" ./corvid)
  run_from("${prefix}" "${prefix}/bin" "\"${start}\" -v")
  if(NOT output MATCHES "Reading ${prefix}/share/QuorvaneAE/q_config.text")
    message(FATAL_ERROR
      "corvid started as ${start} with bin/ linked did not read its own configuration directory: ${output}")
  endif()
endforeach()
if(WITH_KESTREL)
  kestrel_finds("${prefix}")
  if(NOT found STREQUAL "${prefix}/share/QuorvaneAE")
    message(FATAL_ERROR "./kestrel with bin/ linked found \"${found}\", not its own configuration directory: ${output}")
  endif()
endif()

# With its engine gone, an installed qhost fails and says so: it never takes the build tree's.
file(REMOVE "${prefix}/lib/libcorvid.so")
execute_process(COMMAND "${prefix}/bin/qhost" version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "qhost version: no engine is installed with this qhost \\(there is no ${prefix}/lib/libcorvid.so")
  message(FATAL_ERROR "an installed qhost without its engine: exit ${rc}, \"${out}\": ${err}")
endif()
file(REMOVE_RECURSE "${linked}")

# The installed qhost lists the installed engine's nodes with their reference entries.
execute_process(COMMAND "${PREFIX}/bin/qhost" nodes blur
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^\\(blur image:.*family: blur\n\nThe ordinary blur")
  message(FATAL_ERROR "installed qhost nodes blur: exit ${rc}, \"${out}\": ${err}")
endif()

# Machine hives that would point an install at the root, or cannot be read: the installed qhost
# and corvid pass a ConfigDir holding a NUL, or a link to the root, over for their own
# share/QuorvaneAE, saying so; a hive that is a FIFO ends qhost (exit 1) and is said by corvid,
# in the engine's words either way. Nothing appears at the filesystem's root.
set(at_root /q_config.text /q_error_log.txt /q_log.text)
foreach(f IN LISTS at_root)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(FATAL_ERROR "${f} is there before the runs: none of them could be told to have made it")
  endif()
endforeach()
set(key "[Software\\Brelmok\\Quorvane AE\\2.09]")
set(own "${PREFIX}/share/QuorvaneAE")
file(CREATE_LINK / "${PREFIX}/to-root" SYMBOLIC)
execute_process(COMMAND sh -c "printf '%s\\nConfigDir=sz:\\000\\n' \"$0\" > \"$1\"" "${key}" "${PREFIX}/nul.ini")
file(WRITE "${PREFIX}/link.ini" "${key}\nConfigDir=sz:${PREFIX}/to-root\n")
execute_process(COMMAND mkfifo "${PREFIX}/fifo.ini")
file(WRITE "${PREFIX}/hive.def" "(define Q_Copy (Source) (rgba_ok) dest = (copy Source))\n")
foreach(hive nul link fifo)
  set(env "XDG_CONFIG_HOME=${PREFIX}/flare-home" "QUORVANE_MACHINE_REGISTRY=${PREFIX}/${hive}.ini")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${env}
    "${PREFIX}/bin/qhost" render "${PREFIX}/hive.def" --out "${PREFIX}/hive.png"
    RESULT_VARIABLE qhost_rc OUTPUT_QUIET ERROR_VARIABLE qhost_err TIMEOUT 60)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${env} "${PREFIX}/bin/corvid" -v
    RESULT_VARIABLE corvid_rc OUTPUT_VARIABLE corvid_out ERROR_VARIABLE corvid_err TIMEOUT 60)
  if(hive STREQUAL "fifo")
    set(said "The machine hive ${PREFIX}/fifo.ini cannot be read: it is a FIFO, not a regular file")
    string(FIND "${qhost_err}" "qhost render: ${said}\n" qhost_said)
    string(FIND "${corvid_err}" "Warning: ${said}; it is not used. Using ${own} instead." corvid_said)
    set(qhost_code 1)
  else()
    string(FIND "${qhost_err}" "; it is not used. Using ${own} instead." qhost_said)
    string(FIND "${corvid_err}" "; it is not used. Using ${own} instead." corvid_said)
    set(qhost_code 0)
  endif()
  if(NOT qhost_rc EQUAL qhost_code OR qhost_said EQUAL -1)
    message(FATAL_ERROR "installed qhost with the ${hive} hive: exit ${qhost_rc}, not ${qhost_code}: ${qhost_err}")
  endif()
  string(FIND "${corvid_out}" "Reading ${own}/q_config.text" corvid_read)
  if(NOT corvid_rc EQUAL 0 OR corvid_said EQUAL -1 OR corvid_read EQUAL -1)
    message(FATAL_ERROR "installed corvid with the ${hive} hive: exit ${corvid_rc}: ${corvid_out}${corvid_err}")
  endif()
  foreach(f IN LISTS at_root)
    if(EXISTS "${f}" OR IS_SYMLINK "${f}")
      message(FATAL_ERROR "${f} was made by a run with the ${hive} hive")
    endif()
  endforeach()
endforeach()

# An install whose share/QuorvaneAE has a path past the 1023 bytes a configuration directory may
# take has none: its engine and programs never take the directory fixed at configure time, nor a
# path cut short. The installed qhost ends on it (exit 1) in the engine's words, and renders once
# the machine hive names a directory; corvid says it and installs nothing; kestrel finds no
# directory. Nothing appears at the root or in that install's share/QuorvaneAE.
string(REPEAT "d" 200 part)
set(deep "${PREFIX}-deep/${part}/${part}/${part}/${part}/${part}")
install_into("${deep}")
string(CONCAT unnamed "This install's configuration directory (the share/QuorvaneAE beside its lib/ or bin/) has a "
  "path longer than the 1023 bytes a configuration directory may take: no configuration directory is used")
file(WRITE "${PREFIX}/own.ini" "${key}\nConfigDir=sz:${own}\n")
foreach(hive_file no-registry.ini own.ini)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_CONFIG_HOME=${PREFIX}/flare-home"
    "QUORVANE_MACHINE_REGISTRY=${PREFIX}/${hive_file}" "${deep}/bin/qhost" render "${PREFIX}/hive.def"
    --out "${deep}/out.png" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 60)
  if(hive_file MATCHES "^own")
    if(NOT rc EQUAL 0 OR NOT EXISTS "${deep}/out.png")
      message(FATAL_ERROR "the qhost of an install past the directory's buffer, with a ConfigDir, exit ${rc}: ${err}")
    endif()
  else()
    string(FIND "${err}" "qhost render: ${unnamed}" said)
    if(NOT rc EQUAL 1 OR said EQUAL -1 OR EXISTS "${deep}/out.png")
      message(FATAL_ERROR "the qhost of an install past the directory's buffer: exit ${rc}, not 1: ${err}")
    endif()
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_CONFIG_HOME=${PREFIX}/flare-home"
  "QUORVANE_MACHINE_REGISTRY=${PREFIX}/no-registry.ini" "${deep}/bin/corvid" -v
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
string(FIND "${err}" "Error: ${unnamed}" said)
if(NOT rc EQUAL 1 OR NOT out STREQUAL "" OR NOT said EQUAL 0 OR
   NOT err MATCHES "\nERROR: corvid has no configuration directory to read; nothing installed.\n$")
  message(FATAL_ERROR "the corvid of an install past the directory's buffer: exit ${rc}, not 1: ${out}${err}")
endif()
if(WITH_KESTREL)
  kestrel_finds("${deep}")
  if(NOT found STREQUAL "")
    message(FATAL_ERROR "the kestrel of an install past the directory's buffer found \"${found}\": ${output}")
  endif()
endif()
file(GLOB made RELATIVE "${deep}/share/QuorvaneAE" "${deep}/share/QuorvaneAE/q_*")
list(REMOVE_ITEM made q_config.text q_lensflares.text q_glares.text q_filmtypes.text)
if(made)
  message(FATAL_ERROR "the engine of an install past the directory's buffer wrote ${made} into its share/QuorvaneAE")
endif()
foreach(f IN LISTS at_root)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(FATAL_ERROR "${f} was made by a run of the install past the directory's buffer")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}-deep")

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
