# The storage key and IV are settings of the installation, never part of the source tree.
# They are drawn once per checkout from the system's random source and kept in a git-ignored
# key file beside the sources (MURMEL_STORAGE_KEY_FILE, mode 0600), which every build tree of
# the checkout reads: a rebuilt, second or sanitizer tree and a package built from it all read
# the storage files that any of them wrote. Values given with -D win over the file; when the
# checkout has no key file yet, the values this configure uses start it.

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
set(MURMEL_STORAGE_KEY "" CACHE STRING "Storage key: 32 ASCII letters and digits (empty: the key file's)")
set(MURMEL_STORAGE_IV "" CACHE STRING "Storage IV: 16 ASCII lowercase letters and digits (empty: the key file's)")

function(murmel_read_key_file file)
  file(STRINGS "${file}" lines REGEX "^MURMEL_STORAGE_(KEY|IV)=")
  foreach(line ${lines})
    string(REGEX REPLACE "^([A-Z_]+)=(.*)$" "\\1;\\2" pair "${line}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    set(_file_${name} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# Written beside the final name and renamed into place, so the file never exists with looser
# permissions and two trees configured at once end up sharing whichever came first.
function(murmel_write_key_file file key iv)
  string(RANDOM LENGTH 12 tag)
  set(scratch "${file}.${tag}")
  file(WRITE "${scratch}" "")
  file(CHMOD "${scratch}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  file(APPEND "${scratch}"
    "# The storage key and IV of this murmel checkout. Keep it private: it opens the stored\n"
    "# conversation and API key. Copy it to the source root of another checkout (or machine)\n"
    "# to read the same storage files with the builds made there.\n"
    "MURMEL_STORAGE_KEY=${key}\n"
    "MURMEL_STORAGE_IV=${iv}\n")
  # Where NO_REPLACE links rather than moves, the scratch name is left behind.
  file(RENAME "${scratch}" "${file}" NO_REPLACE RESULT taken)
  file(REMOVE "${scratch}")
endfunction()

set(_file_MURMEL_STORAGE_KEY "")
set(_file_MURMEL_STORAGE_IV "")
if(NOT EXISTS "${MURMEL_STORAGE_KEY_FILE}")
  set(_key "${MURMEL_STORAGE_KEY}")
  set(_iv "${MURMEL_STORAGE_IV}")
  if(_key STREQUAL "")
    murmel_random_text(_key 32 "${_mixed}")
  endif()
  if(_iv STREQUAL "")
    murmel_random_text(_iv 16 "${_lower}")
  endif()
  murmel_write_key_file("${MURMEL_STORAGE_KEY_FILE}" "${_key}" "${_iv}")
  message(STATUS "Storage key and IV of this checkout: ${MURMEL_STORAGE_KEY_FILE}")
endif()
murmel_read_key_file("${MURMEL_STORAGE_KEY_FILE}")
# A key file carried in from elsewhere takes effect at the next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MURMEL_STORAGE_KEY_FILE}")

# A cache value that is neither the file's nor the one last taken from it was given explicitly
# and stays; the cache shows the values in effect either way.
foreach(name MURMEL_STORAGE_KEY MURMEL_STORAGE_IV)
  if("${${name}}" STREQUAL "" OR "${${name}}" STREQUAL "${_file_${name}}"
     OR "${${name}}" STREQUAL "${_MURMEL_FROM_KEY_FILE_${name}}")
    if("${_file_${name}}" STREQUAL "")
      message(FATAL_ERROR "${MURMEL_STORAGE_KEY_FILE} holds no ${name}= line")
    endif()
    get_property(doc CACHE ${name} PROPERTY HELPSTRING)
    set(${name} "${_file_${name}}" CACHE STRING "${doc}" FORCE)
    set(_MURMEL_FROM_KEY_FILE_${name} "${_file_${name}}" CACHE INTERNAL "")
  endif()
endforeach()

function(murmel_check_setting name length pattern what)
  string(LENGTH "${${name}}" have)
  if(NOT "${${name}}" MATCHES "${pattern}" OR NOT have EQUAL length)
    message(FATAL_ERROR "${name} must be exactly ${length} ${what} (the value given has ${have} characters)")
  endif()
endfunction()
murmel_check_setting(MURMEL_STORAGE_KEY 32 "^[A-Za-z0-9]+$" "ASCII letters and digits")
murmel_check_setting(MURMEL_STORAGE_IV 16 "^[a-z0-9]+$" "ASCII lowercase letters and digits")

# Only the program itself sees the values; the core and the tests take keys as arguments.
configure_file(cmake/storage_settings.hpp.in generated/storage_settings.hpp @ONLY)
add_library(murmel_storage_settings INTERFACE)
target_include_directories(murmel_storage_settings INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/generated)
