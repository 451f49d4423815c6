# The storage key and IV are settings of the installation, never part of the source tree.
# They are drawn once per checkout from the system's random source and kept in a git-ignored
# key file beside the sources (MURMEL_STORAGE_KEY_FILE, mode 0600), which every build tree of
# the checkout reads: a rebuilt, second or sanitizer tree and a package built from it all read
# the storage files that any of them wrote. Values given with -D win over the file for the
# tree they are given to; when the checkout has no key file yet, the values this configure
# uses start it. Every value is checked before anything is written, and none is left in the
# cache: afterwards they are plain variables of the configure (MURMEL_STORAGE_KEY, _IV).

function(murmel_random_text out length alphabet)
  string(LENGTH "${alphabet}" size)
  file(READ /dev/urandom bytes LIMIT 256 HEX)
  set(text "")
  set(i 0)
  string(LENGTH "${text}" have)
  while(have LESS length)
    if(i GREATER_EQUAL 512)
      file(READ /dev/urandom bytes LIMIT 256 HEX)
      set(i 0)
    endif()
    string(SUBSTRING "${bytes}" ${i} 2 hex)
    math(EXPR i "${i} + 2")
    math(EXPR value "0x${hex}")
    # Rejection keeps every character equally likely.
    math(EXPR limit "256 - (256 % ${size})")
    if(value LESS limit)
      math(EXPR index "${value} % ${size}")
      string(SUBSTRING "${alphabet}" ${index} 1 c)
      string(APPEND text "${c}")
    endif()
    string(LENGTH "${text}" have)
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(_lower "abcdefghijklmnopqrstuvwxyz0123456789")
set(_mixed "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")

set(MURMEL_STORAGE_KEY_FILE "${CMAKE_SOURCE_DIR}/.murmel-storage-key" CACHE FILEPATH
    "Key file of the checkout: the storage key and IV that every build tree of it uses")

# Everything in the build tree that holds the values lives in one folder only its owner can
# enter, each file 0600: the generated header, the tests' copy, and this tree's own values.
set(MURMEL_PRIVATE_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${MURMEL_PRIVATE_DIR}")
file(CHMOD "${MURMEL_PRIVATE_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(_tree_values "${MURMEL_PRIVATE_DIR}/storage-values")

set(_what_MURMEL_STORAGE_KEY "32 ASCII letters and digits")
set(_pattern_MURMEL_STORAGE_KEY "^[A-Za-z0-9]+$")
set(_length_MURMEL_STORAGE_KEY 32)
set(_what_MURMEL_STORAGE_IV "16 ASCII lowercase letters and digits")
set(_pattern_MURMEL_STORAGE_IV "^[a-z0-9]+$")
set(_length_MURMEL_STORAGE_IV 16)

# TRUE in `out` when `value` is a valid value for `name`; `have` is its length.
function(murmel_valid out have name value)
  string(LENGTH "${value}" length)
  set(${have} ${length} PARENT_SCOPE)
  if("${value}" MATCHES "${_pattern_${name}}" AND length EQUAL ${_length_${name}})
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Reads MURMEL_STORAGE_KEY= and MURMEL_STORAGE_IV= lines into _<prefix>_<name>.
function(murmel_read_values file prefix)
  file(STRINGS "${file}" lines REGEX "^MURMEL_STORAGE_(KEY|IV)=")
  foreach(line ${lines})
    string(REGEX REPLACE "^([A-Z_]+)=(.*)$" "\\1;\\2" pair "${line}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    set(_${prefix}_${name} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# Written beside the final name and renamed into place, so the file never exists with looser
# permissions. With NO_REPLACE, two trees configured at once share whichever came first.
function(murmel_write_values file header key iv mode)
  string(RANDOM LENGTH 12 tag)
  set(scratch "${file}.${tag}")
  file(WRITE "${scratch}" "")
  file(CHMOD "${scratch}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  file(APPEND "${scratch}" "${header}")
  if(NOT key STREQUAL "")
    file(APPEND "${scratch}" "MURMEL_STORAGE_KEY=${key}\n")
  endif()
  if(NOT iv STREQUAL "")
    file(APPEND "${scratch}" "MURMEL_STORAGE_IV=${iv}\n")
  endif()
  if(mode STREQUAL "NO_REPLACE")
    # Where NO_REPLACE links rather than moves, the scratch name is left behind.
    file(RENAME "${scratch}" "${file}" NO_REPLACE RESULT taken)
    file(REMOVE "${scratch}")
  else()
    file(RENAME "${scratch}" "${file}")
  endif()
endfunction()

# Values given with -D on this configure. They are taken out of the cache at once (the cache
# is a world-readable file that many tools show) and kept in the tree's private folder. Trees
# configured before kept the values in effect in the cache; what they had taken from the key
# file is dropped, what was given to them stays theirs.
set(_tree_MURMEL_STORAGE_KEY "")
set(_tree_MURMEL_STORAGE_IV "")
if(EXISTS "${_tree_values}")
  murmel_read_values("${_tree_values}" tree)
endif()
set(_tree_changed FALSE)
foreach(name MURMEL_STORAGE_KEY MURMEL_STORAGE_IV)
  if(DEFINED CACHE{${name}})
    set(given "$CACHE{${name}}")
    if(DEFINED CACHE{_MURMEL_FROM_KEY_FILE_${name}} AND given STREQUAL "$CACHE{_MURMEL_FROM_KEY_FILE_${name}}")
      set(given "")
    endif()
    unset(${name} CACHE)
    unset(_MURMEL_FROM_KEY_FILE_${name} CACHE)
    if(NOT given STREQUAL "")
      murmel_valid(ok have ${name} "${given}")
      if(NOT ok)
        message(FATAL_ERROR "${name} must be exactly ${_what_${name}} (the value given has ${have} "
                            "characters); nothing was written")
      endif()
    endif()
    set(_given_${name} "${given}")
    set(_given_${name}_defined TRUE)
  endif()
endforeach()
foreach(name MURMEL_STORAGE_KEY MURMEL_STORAGE_IV)
  if(_given_${name}_defined AND NOT "${_given_${name}}" STREQUAL "${_tree_${name}}")
    # An empty value makes the tree follow the key file again.
    set(_tree_${name} "${_given_${name}}")
    set(_tree_changed TRUE)
  endif()
endforeach()

# The checkout's key file: checked as it is, or started with the values this configure uses.
set(_file_MURMEL_STORAGE_KEY "")
set(_file_MURMEL_STORAGE_IV "")
if(EXISTS "${MURMEL_STORAGE_KEY_FILE}")
  murmel_read_values("${MURMEL_STORAGE_KEY_FILE}" file)
  foreach(name MURMEL_STORAGE_KEY MURMEL_STORAGE_IV)
    murmel_valid(ok have ${name} "${_file_${name}}")
    if(NOT ok)
      if(_file_${name} STREQUAL "")
        set(problem "holds no ${name}= line")
      else()
        set(problem "holds a ${name} of ${have} characters where ${_what_${name}} belong")
      endif()
      message(FATAL_ERROR "The key file ${MURMEL_STORAGE_KEY_FILE} ${problem}. Mend that line, or copy the "
                          "checkout's right key file there; or, when no storage file written with it "
                          "needs to be read any more, delete the key file and configure again to draw new values.")
    endif()
  endforeach()
else()
  foreach(name MURMEL_STORAGE_KEY MURMEL_STORAGE_IV)
    set(_file_${name} "${_tree_${name}}")
  endforeach()
  if(_file_MURMEL_STORAGE_KEY STREQUAL "")
    murmel_random_text(_file_MURMEL_STORAGE_KEY 32 "${_mixed}")
  endif()
  if(_file_MURMEL_STORAGE_IV STREQUAL "")
    murmel_random_text(_file_MURMEL_STORAGE_IV 16 "${_lower}")
  endif()
  murmel_write_values("${MURMEL_STORAGE_KEY_FILE}"
    "# The storage key and IV of this murmel checkout. Keep it private: with it, whoever has a\n# storage file can read the conversation and API key in it. Copy it to the source root of\n# another checkout (or machine) to read the same storage files with the builds made there.\n"
    "${_file_MURMEL_STORAGE_KEY}" "${_file_MURMEL_STORAGE_IV}" NO_REPLACE)
  message(STATUS "Storage key and IV of this checkout: ${MURMEL_STORAGE_KEY_FILE}")
  # Another configure may have started it first; every tree takes what is there.
  murmel_read_values("${MURMEL_STORAGE_KEY_FILE}" file)
endif()
# A key file carried in from elsewhere takes effect at the next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MURMEL_STORAGE_KEY_FILE}")

if(_tree_changed)
  if(_tree_MURMEL_STORAGE_KEY STREQUAL "" AND _tree_MURMEL_STORAGE_IV STREQUAL "")
    file(REMOVE "${_tree_values}")
  else()
    murmel_write_values("${_tree_values}" "# Values given to this build tree; they win over the checkout's key file.\n"
      "${_tree_MURMEL_STORAGE_KEY}" "${_tree_MURMEL_STORAGE_IV}" REPLACE)
  endif()
endif()

# The values in effect, as plain variables of this configure: the tree's own, else the file's.
foreach(name MURMEL_STORAGE_KEY MURMEL_STORAGE_IV)
  if(NOT _tree_${name} STREQUAL "")
    set(${name} "${_tree_${name}}")
  else()
    set(${name} "${_file_${name}}")
  endif()
endforeach()

# Only the program itself sees the values; the core and the tests take keys as arguments.
# configure_file writes only what changed; the mode is set again for trees made before.
function(murmel_configure_private template output)
  configure_file("${template}" "${output}" @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  file(CHMOD "${output}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()
murmel_configure_private("${CMAKE_CURRENT_SOURCE_DIR}/cmake/storage_settings.hpp.in"
                         "${MURMEL_PRIVATE_DIR}/storage_settings.hpp")
add_library(murmel_storage_settings INTERFACE)
target_include_directories(murmel_storage_settings INTERFACE ${MURMEL_PRIVATE_DIR})
