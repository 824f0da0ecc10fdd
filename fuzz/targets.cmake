# The fuzz targets: name, then the sources of its entry function. Shared by the
# libFuzzer build (fuzz/CMakeLists.txt) and the plain replay runners that the
# tests build (fuzz/replay.cmake).
set(TRAWLEX_FUZZ_TARGETS packets codec association frame tcp account)
set(TRAWLEX_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
set(TRAWLEX_FUZZ_SUPPORT ${TRAWLEX_FUZZ_DIR}/fuzz_support.cpp)

function(trawlex_fuzz_entry out name)
  set(${out} ${TRAWLEX_FUZZ_DIR}/${name}_fuzz.cpp ${TRAWLEX_FUZZ_SUPPORT} PARENT_SCOPE)
endfunction()

function(trawlex_fuzz_link target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE trawlex_core replay_host trawlex_report)
endfunction()
