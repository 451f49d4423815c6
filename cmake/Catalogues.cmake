# Translations: po/LANG.po compiled with msgfmt into locales/LANG/LC_MESSAGES/LANG.mo beside
# the program, which is where it looks when started from the build directory.
find_program(MSGFMT msgfmt REQUIRED)
file(GLOB MURMEL_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(MURMEL_MO_FILES)
foreach(po ${MURMEL_PO_FILES})
  get_filename_component(lang ${po} NAME_WE)
  set(mo ${CMAKE_BINARY_DIR}/locales/${lang}/LC_MESSAGES/${lang}.mo)
  add_custom_command(
    OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/locales/${lang}/LC_MESSAGES
    COMMAND ${MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po}
    VERBATIM)
  list(APPEND MURMEL_MO_FILES ${mo})
endforeach()
add_custom_target(murmel_catalogues ALL DEPENDS ${MURMEL_MO_FILES})
