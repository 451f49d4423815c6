# The chat page: page libraries installed from the npm registry as pinned in
# package-lock.json, then written inline with the page's own modules and styles into one text
# compiled into the program.
find_program(NPM npm REQUIRED)
find_program(NODE NAMES node nodejs REQUIRED)

set(MURMEL_NPM_DIR ${CMAKE_BINARY_DIR}/npm)
set(MURMEL_NPM_STAMP ${MURMEL_NPM_DIR}/node_modules/.package-lock.json)
file(MAKE_DIRECTORY ${MURMEL_NPM_DIR})
add_custom_command(
  OUTPUT ${MURMEL_NPM_STAMP}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json ${MURMEL_NPM_DIR}
  COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${MURMEL_NPM_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json
  COMMENT "Installing the page libraries (npm ci)"
  VERBATIM)

file(GLOB_RECURSE MURMEL_PAGE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/page/*.html ${CMAKE_SOURCE_DIR}/page/*.mjs ${CMAKE_SOURCE_DIR}/page/*.css)
set(MURMEL_PAGE_CPP ${CMAKE_BINARY_DIR}/generated/page_template.cpp)
set(MURMEL_PAGE_HTML ${CMAKE_BINARY_DIR}/page/chat.html)
add_custom_command(
  OUTPUT ${MURMEL_PAGE_CPP} ${MURMEL_PAGE_HTML}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated ${CMAKE_BINARY_DIR}/page
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/page/build-page.mjs ${CMAKE_SOURCE_DIR}/page/chat.html
          ${MURMEL_NPM_DIR}/node_modules ${MURMEL_PAGE_CPP} ${MURMEL_PAGE_HTML}
  DEPENDS ${MURMEL_PAGE_SOURCES} ${MURMEL_NPM_STAMP}
  COMMENT "Assembling the chat page template"
  VERBATIM)

# What the engine shares with the page (the template's markers, the page's message names, the
# names of the settings, the default service), written from the page's own tables into a header of the core.
set(MURMEL_PAGE_CONSTANTS ${CMAKE_BINARY_DIR}/generated/page_constants.hpp)
add_custom_command(
  OUTPUT ${MURMEL_PAGE_CONSTANTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/page/build-page.mjs --constants ${MURMEL_PAGE_CONSTANTS}
  DEPENDS ${CMAKE_SOURCE_DIR}/page/build-page.mjs ${CMAKE_SOURCE_DIR}/page/lib/messages.mjs
          ${CMAKE_SOURCE_DIR}/page/lib/client.mjs ${CMAKE_SOURCE_DIR}/page/lib/json.mjs
          ${CMAKE_SOURCE_DIR}/page/lib/settings.mjs
  COMMENT "Writing the page's shared constants"
  VERBATIM)

add_library(murmel_page STATIC ${MURMEL_PAGE_CPP})
target_include_directories(murmel_page PUBLIC ${CMAKE_SOURCE_DIR}/src/core)
