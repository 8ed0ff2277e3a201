# Parts of the program loaded at run time (see app/RuntimeModule.h): each a shared library named
# libyammerly_NAME.so, kept in the build tree's "modules" folder beside the program and installed
# in the program's private library folder. The program's target depends on every module, so
# building the program builds what it loads.
# The private folder is under the multiarch library folder where the system has one, as Debian
# keeps a program's private libraries (and leaves them out of the linker's cache).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(YAMMERLY_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/yammerly)
else()
    set(YAMMERLY_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/yammerly)
endif()

function(yammerly_add_module name)
    cmake_parse_arguments(PARSE_ARGV 1 _module "" "" "SOURCES;LIBS")
    set(_target yammerly_${name}_module)
    add_library(${_target} MODULE ${_module_SOURCES})
    target_link_libraries(${_target} PRIVATE ${_module_LIBS} yammerly_warnings)
    # Only what the module calls is loaded with it, not every library its static parts link.
    # Under the sanitizers every C library call goes to the sanitizer's runtime, and --as-needed
    # would drop the C library from the module, which Debian's package checker refuses.
    if(NOT YAMMERLY_SANITIZE)
        target_link_options(${_target} PRIVATE -Wl,--as-needed)
    endif()
    target_link_options(${_target} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,relro -Wl,-z,now -Wl,-z,defs)
    set_target_properties(${_target} PROPERTIES
        OUTPUT_NAME yammerly_${name}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    install(TARGETS ${_target} LIBRARY DESTINATION ${YAMMERLY_MODULE_INSTALL_DIR})
    set_property(GLOBAL APPEND PROPERTY YAMMERLY_MODULES ${_target})
endfunction()

# A helper program of the tests that runs the real window from another folder than the program's:
# it is told where the build tree keeps the modules, and builds them with itself.
function(yammerly_uses_modules target)
    get_property(_modules GLOBAL PROPERTY YAMMERLY_MODULES)
    target_compile_definitions(${target} PRIVATE YAMMERLY_MODULE_BUILD_DIR="${CMAKE_BINARY_DIR}/modules")
    add_dependencies(${target} ${_modules})
endfunction()
