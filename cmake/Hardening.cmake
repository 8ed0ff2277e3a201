# The hardening every Debian package is built with (stack protector, fortified C library calls,
# format checks, read-only relocations bound at start-up), taken from dpkg-buildflags so the
# program and its tests are built as the package is. Only those flags: the optimisation and
# debugging flags stay the build type's. Not for a sanitizer build (it checks the same calls
# itself), nor without optimisation, which _FORTIFY_SOURCE needs.
add_library(yammerly_hardening INTERFACE)
set(YAMMERLY_HARDENED OFF)
find_program(YAMMERLY_DPKG_BUILDFLAGS dpkg-buildflags)
if(YAMMERLY_DPKG_BUILDFLAGS AND NOT YAMMERLY_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(_hardening_compile)
    set(_hardening_link)
    foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${YAMMERLY_DPKG_BUILDFLAGS} --get ${_kind}
            OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _result)
        if(NOT _result EQUAL 0)
            continue()
        endif()
        separate_arguments(_flags UNIX_COMMAND "${_flags}")
        foreach(_flag IN LISTS _flags)
            if(_flag MATCHES "^-Wl,")
                list(APPEND _hardening_link ${_flag})
            elseif(_flag MATCHES "^(-fstack-protector|-fstack-clash-protection|-fcf-protection|-D_FORTIFY_SOURCE|-Wformat|-Werror=format-security)")
                list(APPEND _hardening_compile ${_flag})
            endif()
        endforeach()
    endforeach()
    target_compile_options(yammerly_hardening INTERFACE ${_hardening_compile})
    target_link_options(yammerly_hardening INTERFACE ${_hardening_link})
    message(STATUS "Hardening from dpkg-buildflags: ${_hardening_compile} ${_hardening_link}")
    set(YAMMERLY_HARDENED ON)
endif()
target_link_libraries(yammerly_warnings INTERFACE yammerly_hardening)
