# Warning and sanitizer settings shared by every target of the project.
add_library(bmpline_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(bmpline_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
    -Wimplicit-fallthrough -Wcast-qual -Wformat=2 -Wundef)
  if(BMPLINE_WERROR)
    target_compile_options(bmpline_warnings INTERFACE -Werror)
  endif()
endif()

if(BMPLINE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BMPLINE_TSAN)
  if(BMPLINE_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot join AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
