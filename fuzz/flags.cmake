# Compile flags of the fuzz build: coverage for libFuzzer, address and
# undefined-behaviour checks, on every object (plug-in, Win32 layer, host).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TRAWLEX_FUZZ needs clang: CC=clang CXX=clang++ cmake -DTRAWLEX_FUZZ=ON ...")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined -g)
add_link_options(-fsanitize=address,undefined)
