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
# A file that cannot be written, or whose place cannot be cleared, stops the run with an error.
# The paths in the lines and errors are escaped as the project's messages escape names.

# The policies of this CMake for the functions below, also where the file is included from an
# install script, which sets none.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

set(_corvid_config_record .shipped.sha256)
# A record larger than this is no record of this script's, which holds one line for each of a few
# files: it is passed over rather than searched.
set(_corvid_config_record_limit 1048576)
string(REPEAT "[0-9a-fA-F]" 64 _corvid_config_sum_regex)

# `text` (a path) as the project's messages show one (printable() in src/platform/printable.cpp):
# control bytes, DEL and bytes from 0x80 up as \xNN, the backslash doubled, so that no byte of a
# name reaches the terminal as a command or ends the line it is shown in.
function(_corvid_config_shown text out)
  if(NOT text MATCHES "[^ -~]" AND NOT text MATCHES "[\\]")
    set(${out} "${text}" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${text}" length)
  math(EXPR last "${length} - 1")
  set(shown "")
  foreach(at RANGE ${last})
    string(SUBSTRING "${text}" ${at} 1 byte)
    if(byte STREQUAL "\\")
      string(APPEND shown "\\\\")
    elseif(byte MATCHES "^[ -~]$")
      string(APPEND shown "${byte}")
    else()
      string(HEX "${byte}" hex)
      string(APPEND shown "\\x${hex}")
    endif()
  endforeach()
  set(${out} "${shown}" PARENT_SCOPE)
endfunction()

# The reason a tool's error line gives ("rm: cannot remove 'x': Permission denied"), without the
# name, which the tool shows in a way of its own; `fallback` where it gives none.
function(_corvid_config_reason err fallback out)
  string(REGEX REPLACE "^.*: " "" why "${err}")
  string(STRIP "${why}" why)
  if(why STREQUAL "")
    set(why "${fallback}")
  endif()
  _corvid_config_shown("${why}" why)
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# What `path` is, the path itself and never what a link leads to: f (a regular file), d (a
# folder), l (a symbolic link), another of find's letters for other kinds, "" when nothing is
# there. CMake cannot tell a regular file from a FIFO, which reading would block on.
function(_corvid_config_kind path out)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "./${path}")
  endif()
  execute_process(COMMAND env LC_ALL=C find "${path}" -maxdepth 0 -printf "%y"
    OUTPUT_VARIABLE kind ERROR_VARIABLE err RESULT_VARIABLE rc)
  # Exit 1: nothing there. Anything else that is no answer must not pass for a missing file,
  # which would then be replaced.
  if(rc STREQUAL "1")
    set(kind "")
  elseif(NOT rc STREQUAL "0" OR kind STREQUAL "")
    _corvid_config_shown("${path}" shown)
    _corvid_config_reason("${err}" "find: ${rc}" why)
    message(FATAL_ERROR "Can't tell what ${shown} is: ${why}")
  endif()
  set(${out} "${kind}" PARENT_SCOPE)
endfunction()

# Clears the place of a file about to be written: whatever stands at `path` (a file, a link, a
# FIFO; never a folder) removed, so that nothing is written through a link or into a file that
# is not this run's. Where it stays (the folder not this user's, a read-only file system), the
# run stops rather than write over it.
function(_corvid_config_clear path)
  execute_process(COMMAND env LC_ALL=C rm -f -- "${path}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  _corvid_config_kind("${path}" kind)
  if(NOT kind STREQUAL "")
    _corvid_config_shown("${path}" shown)
    _corvid_config_reason("${err}" "it is still there" why)
    message(FATAL_ERROR "Can't replace ${shown}: it cannot be removed (${why})")
  endif()
endfunction()

# Writes `from` as `to`, whatever stands at `to` removed first.
function(_corvid_config_write from to)
  _corvid_config_clear("${to}")
  file(COPY_FILE "${from}" "${to}" RESULT failed)
  if(NOT failed STREQUAL "0")
    _corvid_config_shown("${to}" shown)
    _corvid_config_shown("${failed}" failed)
    message(FATAL_ERROR "Can't write ${shown}: ${failed}")
  endif()
endfunction()

# The line file(INSTALL) prints for `path`, as `shown` asks (ALWAYS, LAZY: only what is
# written, NEVER).
function(_corvid_config_say shown what path)
  if(shown STREQUAL "ALWAYS" OR (shown STREQUAL "LAZY" AND what STREQUAL "Installing"))
    _corvid_config_shown("${path}" path)
    message(STATUS "${what}: ${path}")
  endif()
endfunction()

# The work of both forms. `dest` is the folder written (DESTDIR included); `shown` the install
# lines printed (NEVER for the build's copy); `listed` the folder as the manifest names it
# (without DESTDIR). `out` gets the manifest's entries: every file written or found up to date.
function(_corvid_config_files source dest shown listed out)
  if(NOT IS_DIRECTORY "${source}")
    _corvid_config_shown("${source}" source)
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
  # mkdir, not file(MAKE_DIRECTORY), which takes a backslash in the path for a slash.
  foreach(folder IN ITEMS "" ${folders})
    if(NOT folder STREQUAL "")
      set(folder "/${folder}")
    endif()
    _corvid_config_kind("${dest}${folder}" kind)
    if(kind STREQUAL "")
      execute_process(COMMAND env LC_ALL=C mkdir -p -- "${dest}${folder}" RESULT_VARIABLE rc ERROR_VARIABLE err)
      if(NOT rc STREQUAL "0")
        _corvid_config_shown("${dest}${folder}" at)
        _corvid_config_reason("${err}" "mkdir: ${rc}" why)
        message(FATAL_ERROR "Can't make the folder ${at}: ${why}")
      endif()
      _corvid_config_say(${shown} Installing "${dest}${folder}")
    elseif(IS_DIRECTORY "${dest}${folder}")
      _corvid_config_say(${shown} Up-to-date "${dest}${folder}")
    else()
      _corvid_config_shown("${dest}${folder}" at)
      message(FATAL_ERROR "Can't install the configuration files into ${at}: it is not a folder")
    endif()
  endforeach()

  # What the last run shipped. The record lies among the user's files and is read as plain text,
  # never as a list, which a ";" or "[" in it would split or join: each shipped file's entry is
  # found by a match anchored at both ends of its line, and entries for other names are left.
  # A record that cannot be used is passed over, as if there were none: a file that differs from
  # the shipped one is then kept.
  set(record_file "${dest}/${_corvid_config_record}")
  _corvid_config_shown("${record_file}" record_shown)
  set(recorded "")
  set(passed_over "")
  _corvid_config_kind("${record_file}" kind)
  if(kind STREQUAL "f")
    # file(READ) and file(SIZE) would stop the run on a record this user cannot read.
    execute_process(COMMAND env LC_ALL=C head -c 0 -- "${record_file}" RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc STREQUAL "0")
      _corvid_config_reason("${err}" "head: ${rc}" why)
      set(passed_over "it cannot be read (${why})")
    else()
      file(SIZE "${record_file}" size)
      if(size GREATER _corvid_config_record_limit)
        set(passed_over "it is larger than 1 MiB")
      else()
        file(READ "${record_file}" text)
        # Each line between two newlines of its own, so that the matches of adjacent lines
        # do not share one.
        string(REPLACE "\n" "\n\n" recorded "\n${text}\n")
      endif()
    endif()
  elseif(NOT kind STREQUAL "")
    set(passed_over "it is not a regular file")
  endif()
  if(NOT passed_over STREQUAL "")
    message(STATUS "Passed over ${record_shown}, the record of what was shipped: ${passed_over}; "
      "a file that differs from the one shipped is kept")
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
      # Replaced where the record has this file's bytes, in every entry it has for it.
      string(REGEX REPLACE "[][\\.*+?^$()|]" "\\\\\\0" file_regex "${file}")
      string(REGEX MATCHALL "\n${_corvid_config_sum_regex} [ *]${file_regex}\n" entries "${recorded}")
      set(unchanged "${entries}")
      foreach(entry IN LISTS entries)
        string(SUBSTRING "${entry}" 1 64 recorded_sum)
        string(TOLOWER "${recorded_sum}" recorded_sum)
        if(NOT recorded_sum STREQUAL sum)
          set(unchanged "")
        endif()
      endforeach()
      if(NOT unchanged STREQUAL "")
        _corvid_config_write("${shipped}" "${target}")
        _corvid_config_say(${shown} Installing "${target}")
        list(APPEND manifest "${listed}/${file}")
        continue()
      endif()
    endif()
    # The user's: kept as it is, the shipped one written beside it (and listed in the manifest in
    # its place). A folder at F.new is not removed: it may hold the user's files.
    _corvid_config_shown("${target}" kept)
    _corvid_config_kind("${target}.new" kind)
    if(kind STREQUAL "d")
      message(FATAL_ERROR "Can't write the shipped ${file} beside the one kept: ${kept}.new is a folder; "
        "move it away and try again")
    endif()
    _corvid_config_write("${shipped}" "${target}.new")
    message(STATUS "Kept ${kept}, which differs from the one shipped; the shipped one is ${kept}.new")
    list(APPEND manifest "${listed}/${file}.new")
  endforeach()

  _corvid_config_kind("${record_file}" kind)
  if(kind STREQUAL "d")
    message(FATAL_ERROR "Can't record the shipped configuration files: ${record_shown} is a folder")
  endif()
  _corvid_config_clear("${record_file}")
  # printf, as file(WRITE) would not say why in this script's words where it fails.
  execute_process(COMMAND env LC_ALL=C printf %s "${record}" OUTPUT_FILE "${record_file}"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0")
    # A number where printf failed, the reason where the file could not be opened.
    if(rc MATCHES "^[0-9]+$")
      _corvid_config_reason("${err}" "printf: ${rc}" rc)
    else()
      _corvid_config_shown("${rc}" rc)
    endif()
    message(FATAL_ERROR "Can't write ${record_shown}: ${rc}")
  endif()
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
    _corvid_config_shown("${destination}" destination)
    _corvid_config_shown("${destdir}" destdir)
    message(FATAL_ERROR "Can't install the configuration files into the relative ${destination} under "
      "DESTDIR ${destdir}: give an absolute install prefix")
  endif()
  _corvid_config_files("${source}" "${destdir}${destination}" ${shown} "${destination}" written)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${written})
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# Readies the place of a file that install(TARGETS) or install(FILES) puts at $ENV{DESTDIR}<path>,
# `what` naming it in the message: file(INSTALL) would write into a folder standing there and
# block on a FIFO. Nothing there or a regular file is left to it; a link is removed, so that the
# file is never written through it; anything else stops the install, saying what is there.
function(corvid_install_file_place path what)
  set(place "$ENV{DESTDIR}${path}")
  _corvid_config_kind("${place}" kind)
  if(kind STREQUAL "l")
    _corvid_config_clear("${place}")
  elseif(NOT kind MATCHES "^f?$")
    set(there "something other than a file")
    if(kind STREQUAL "d")
      set(there "a folder")
    elseif(kind STREQUAL "p")
      set(there "a FIFO")
    elseif(kind STREQUAL "s")
      set(there "a socket")
    elseif(kind MATCHES "^[bc]$")
      set(there "a device")
    endif()
    _corvid_config_shown("${place}" shown)
    message(FATAL_ERROR "Can't install ${what} as ${shown}: ${there} is there; move it away and try again")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED CONFIG_SOURCE OR NOT DEFINED CONFIG_DESTINATION)
    message(FATAL_ERROR "usage: cmake -DCONFIG_SOURCE=<data folder> -DCONFIG_DESTINATION=<folder> -P config_files.cmake")
  endif()
  _corvid_config_files("${CONFIG_SOURCE}" "${CONFIG_DESTINATION}" NEVER "${CONFIG_DESTINATION}" written)
endif()

cmake_policy(POP)
