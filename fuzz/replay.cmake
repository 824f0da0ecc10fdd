# Plain runners fuzz_replay_<target>: each target's entry function with a
# small main, built by any compiler (and under TRAWLEX_SANITIZE like every
# test). A ctest test per target replays its regression inputs and its corpus.
include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)

foreach(name ${TRAWLEX_FUZZ_TARGETS})
  trawlex_fuzz_entry(sources ${name})
  add_executable(fuzz_replay_${name} ${sources} ${TRAWLEX_FUZZ_DIR}/replay_main.cpp)
  trawlex_fuzz_link(fuzz_replay_${name})
  set(inputs)
  foreach(dir regressions corpus)
    if(EXISTS ${TRAWLEX_FUZZ_DIR}/${dir}/${name})
      list(APPEND inputs ${TRAWLEX_FUZZ_DIR}/${dir}/${name})
    endif()
  endforeach()
  if(inputs)
    add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay_${name} ${inputs})
    set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT "TZ=UTC")
  endif()
endforeach()
