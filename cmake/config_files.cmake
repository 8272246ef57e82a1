# The shipped configuration files (data/) put into a configuration directory, an install's
# share/QuorvaneAE or the build's copy, without losing what the user changed there: q_config.text
# holds the user's custom effects and settings. For each shipped file F of the directory D:
#   - D/F missing: the shipped one is written;
#   - D/F a regular file with the shipped bytes: left as it is;
#   - D/F a regular file with the bytes the last install or copy shipped (D/.shipped.sha256 says
#     which): the user did not change it, it is replaced;
#   - anything else (changed, no record of it, a link, a folder...): D/F is kept untouched, the
#     shipped one is written beside it as D/F.new and one line says so.
# No other file of D is written or removed. D/.shipped.sha256, in sha256sum's format, is rewritten
# after each run with what was shipped, so `sha256sum -c` in D lists the files changed since.
#
# The build's copy:
#   cmake -DCONFIG_SOURCE=<data folder> -DCONFIG_DESTINATION=<folder> -P config_files.cmake
# An install (from install(CODE)), into $ENV{DESTDIR}<destination>, printing the lines file(INSTALL)
# prints and adding what it writes to CMAKE_INSTALL_MANIFEST_FILES:
#   include(config_files.cmake)
#   corvid_install_config_files(<data folder> <destination> [ALWAYS|LAZY|NEVER])

# The policies of this CMake for the functions below, also where the file is included from an
# install script, which sets none.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

set(_corvid_config_record .shipped.sha256)

# What `path` is, the path itself and never what a link leads to: f (a regular file), d (a
# folder), l (a symbolic link), another of find's letters for other kinds, "" when nothing is
# there. CMake cannot tell a regular file from a FIFO, which reading would block on.
function(_corvid_config_kind path out)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "./${path}")
  endif()
  execute_process(COMMAND find "${path}" -maxdepth 0 -printf "%y"
    OUTPUT_VARIABLE kind ERROR_VARIABLE err RESULT_VARIABLE rc)
  # Exit 1: nothing there. Anything else that is no answer must not pass for a missing file,
  # which would then be replaced.
  if(rc STREQUAL "1")
    set(kind "")
  elseif(NOT rc STREQUAL "0" OR kind STREQUAL "")
    message(FATAL_ERROR "Can't tell what ${path} is (find: ${rc}): ${err}")
  endif()
  set(${out} "${kind}" PARENT_SCOPE)
endfunction()

# Writes `from` as `to`, whatever stands at `to` removed first (a file or a link, never written
# through).
function(_corvid_config_write from to)
  file(REMOVE "${to}")
  file(COPY_FILE "${from}" "${to}")
endfunction()

# The line file(INSTALL) prints for `path`, as `shown` asks (ALWAYS, LAZY: only what is
# written, NEVER).
function(_corvid_config_say shown what path)
  if(shown STREQUAL "ALWAYS" OR (shown STREQUAL "LAZY" AND what STREQUAL "Installing"))
    message(STATUS "${what}: ${path}")
  endif()
endfunction()

# The work of both forms. `dest` is the folder written (DESTDIR included); `shown` the install
# lines printed (NEVER for the build's copy); `listed` the folder as the manifest names it
# (without DESTDIR). `out` gets the manifest's entries: every file written or found up to date.
function(_corvid_config_files source dest shown listed out)
  if(NOT IS_DIRECTORY "${source}")
    message(FATAL_ERROR "The shipped configuration files are missing: ${source} is not a folder")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${source}" "${source}/*")
  file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE "${source}" "${source}/*")
  if(files)
    list(REMOVE_ITEM folders ${files})
  endif()
  list(SORT files)
  list(SORT folders)

  # Folders: made where missing; one that is there is used, also where a link leads to it.
  foreach(folder IN ITEMS "" ${folders})
    if(NOT folder STREQUAL "")
      set(folder "/${folder}")
    endif()
    _corvid_config_kind("${dest}${folder}" kind)
    if(kind STREQUAL "")
      file(MAKE_DIRECTORY "${dest}${folder}")
      _corvid_config_say(${shown} Installing "${dest}${folder}")
    elseif(IS_DIRECTORY "${dest}${folder}")
      _corvid_config_say(${shown} Up-to-date "${dest}${folder}")
    else()
      message(FATAL_ERROR "Can't install the configuration files into ${dest}${folder}: it is not a folder")
    endif()
  endforeach()

  # What the last run shipped, taken from a regular file only.
  set(recorded_paths "")
  set(recorded_sums "")
  _corvid_config_kind("${dest}/${_corvid_config_record}" kind)
  if(kind STREQUAL "f")
    file(STRINGS "${dest}/${_corvid_config_record}" lines REGEX "^[0-9a-fA-F]+ [ *].")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^([0-9a-fA-F]+) [ *](.*)$" "\\1" sum "${line}")
      string(REGEX REPLACE "^([0-9a-fA-F]+) [ *](.*)$" "\\2" path "${line}")
      string(TOLOWER "${sum}" sum)
      list(APPEND recorded_paths "${path}")
      list(APPEND recorded_sums "${sum}")
    endforeach()
  endif()

  set(record "")
  set(manifest "")
  foreach(file IN LISTS files)
    set(shipped "${source}/${file}")
    set(target "${dest}/${file}")
    file(SHA256 "${shipped}" shipped_sum)
    string(APPEND record "${shipped_sum}  ${file}\n")
    _corvid_config_kind("${target}" kind)
    if(kind STREQUAL "")
      _corvid_config_write("${shipped}" "${target}")
      _corvid_config_say(${shown} Installing "${target}")
      list(APPEND manifest "${listed}/${file}")
      continue()
    endif()
    if(kind STREQUAL "f")
      file(SHA256 "${target}" sum)
      if(sum STREQUAL shipped_sum)
        _corvid_config_say(${shown} Up-to-date "${target}")
        list(APPEND manifest "${listed}/${file}")
        continue()
      endif()
      list(FIND recorded_paths "${file}" at)
      if(NOT at EQUAL -1)
        list(GET recorded_sums ${at} recorded_sum)
        if(sum STREQUAL recorded_sum)
          _corvid_config_write("${shipped}" "${target}")
          _corvid_config_say(${shown} Installing "${target}")
          list(APPEND manifest "${listed}/${file}")
          continue()
        endif()
      endif()
    endif()
    # The user's: kept as it is, the shipped one written beside it (and listed in the manifest in
    # its place). A folder at F.new is not removed: it may hold the user's files.
    _corvid_config_kind("${target}.new" kind)
    if(kind STREQUAL "d")
      message(FATAL_ERROR "Can't write the shipped ${file} beside the one kept: ${target}.new is a folder; "
        "move it away and try again")
    endif()
    _corvid_config_write("${shipped}" "${target}.new")
    message(STATUS "Kept ${target}, which differs from the one shipped; the shipped one is ${target}.new")
    list(APPEND manifest "${listed}/${file}.new")
  endforeach()

  set(record_file "${dest}/${_corvid_config_record}")
  _corvid_config_kind("${record_file}" kind)
  if(kind STREQUAL "d")
    message(FATAL_ERROR "Can't record the shipped configuration files: ${record_file} is a folder")
  endif()
  file(REMOVE "${record_file}")
  file(WRITE "${record_file}" "${record}")
  _corvid_config_say(${shown} Installing "${record_file}")
  list(APPEND manifest "${listed}/${_corvid_config_record}")
  set(${out} "${manifest}" PARENT_SCOPE)
endfunction()

function(corvid_install_config_files source destination)
  set(shown "${ARGV2}")
  if(NOT shown MATCHES "^(LAZY|NEVER)$")
    set(shown ALWAYS)
  endif()
  # As file(INSTALL) takes DESTDIR: put before an absolute destination, an error with a relative one.
  set(destdir "$ENV{DESTDIR}")
  if(NOT destdir STREQUAL "" AND NOT IS_ABSOLUTE "${destination}")
    message(FATAL_ERROR "Can't install the configuration files into the relative ${destination} under "
      "DESTDIR ${destdir}: give an absolute install prefix")
  endif()
  _corvid_config_files("${source}" "${destdir}${destination}" ${shown} "${destination}" written)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${written})
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED CONFIG_SOURCE OR NOT DEFINED CONFIG_DESTINATION)
    message(FATAL_ERROR "usage: cmake -DCONFIG_SOURCE=<data folder> -DCONFIG_DESTINATION=<folder> -P config_files.cmake")
  endif()
  _corvid_config_files("${CONFIG_SOURCE}" "${CONFIG_DESTINATION}" NEVER "${CONFIG_DESTINATION}" written)
endif()

cmake_policy(POP)
