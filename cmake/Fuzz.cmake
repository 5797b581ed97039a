# The fuzz build: clang with LLVM's own C++ library, so that libFuzzer sits
# beside our C++23 code (clang 16 finds no std::expected in GCC 12's library).
# Everything is compiled with the coverage hooks and the sanitizers; only the
# fuzz programs link libFuzzer's runtime (fuzz/CMakeLists.txt).
#
# Debian's compiled C++ libraries are built against GCC's library and cannot
# take our strings; fmt is therefore used header-only here.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PARLOWEN_FUZZ needs clang (configure with the fuzz preset)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined -gline-tables-only)
# libc++ 16 has no <stop_token> and no std::jthread: fuzz/compat stands in.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>
                    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-isystem ${CMAKE_SOURCE_DIR}/fuzz/compat>"
                    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/fuzz/compat/stop_token>")
add_link_options(-fsanitize=address,undefined $<$<LINK_LANGUAGE:CXX>:-stdlib=libc++>)

add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# libFuzzer's own runtime was built against GCC's library.
set(PARLOWEN_FUZZ_RUNTIME_LIBS /usr/lib/gcc/x86_64-linux-gnu/12/libstdc++.so)
