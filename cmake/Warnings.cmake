# Warnings every target of ours is built with; CI turns them into errors.
add_library(yammerly_warnings INTERFACE)
target_compile_options(yammerly_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wpedantic)
if(YAMMERLY_WERROR)
    target_compile_options(yammerly_warnings INTERFACE -Werror)
endif()

# Every byte-to-text step is explicit: the wire is 8-bit code page text, not UTF-8.
target_compile_definitions(yammerly_warnings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS)

if(YAMMERLY_SANITIZE)
    set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(yammerly_warnings INTERFACE ${_sanitize})
    target_link_options(yammerly_warnings INTERFACE ${_sanitize})
endif()
