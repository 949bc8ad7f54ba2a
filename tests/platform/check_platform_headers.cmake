# Fails when a source file outside src/platform includes an X11, xcb or
# Wayland header. The same pattern must find such includes inside
# src/platform, so a pattern that no longer matches anything cannot pass.
set(_pattern "#[ \t]*include[ \t]*[<\"](X11/|xcb/|wayland-|xkbcommon/xkbcommon-x11|[a-z0-9-]+-client-protocol\\.h)")

file(GLOB_RECURSE _files LIST_DIRECTORIES false
     ${SOURCE_DIR}/*.c ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.h.in)

set(_outside "")
set(_inside 0)
foreach(_f ${_files})
    file(STRINGS ${_f} _hits REGEX "${_pattern}")
    if(NOT _hits)
        continue()
    endif()
    file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_f})
    if(_rel MATCHES "^platform/")
        math(EXPR _inside "${_inside} + 1")
    else()
        foreach(_h ${_hits})
            string(APPEND _outside "  src/${_rel}: ${_h}\n")
        endforeach()
    endif()
endforeach()

if(_inside EQUAL 0)
    message(FATAL_ERROR "No desktop header include found in src/platform: the check's pattern is broken")
endif()
if(_outside)
    message(FATAL_ERROR "Desktop headers included outside src/platform:\n${_outside}")
endif()
message(STATUS "Desktop headers only in src/platform (${_inside} files)")
