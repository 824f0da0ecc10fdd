# The plug-in's stages: one object library per folder, each linked to the one
# after it, in the order of the "stages:" line of cmake/layers.txt (where the
# order, and what every folder may include, is written once). The plug-in
# module is every stage's objects (TRAWLEX_STAGE_OBJECTS); trawlex_core, which
# the tests and tools link, is the same objects as a static library.
#
# Set before including: TRAWLEX_PLATFORM, the target that stands for the
# platform (our Win32 layer, or the system's headers on Windows), and
# TRAWLEX_STAGE_OPTIONS, the compile options of the stages' own sources.

set(TRAWLEX_STAGE_OBJECTS)

function(trawlex_stage stage)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${stage}/*.cpp)
  add_library(stage_${stage} OBJECT ${sources})
  target_compile_options(stage_${stage} PRIVATE ${TRAWLEX_STAGE_OPTIONS})
  target_link_libraries(stage_${stage} PUBLIC ${ARGN})
  set(TRAWLEX_STAGE_OBJECTS ${TRAWLEX_STAGE_OBJECTS} $<TARGET_OBJECTS:stage_${stage}> PARENT_SCOPE)
endfunction()

set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/layers.txt TRAWLEX_STAGES REGEX "^stages:")
string(REGEX REPLACE "^stages:[ ]*" "" TRAWLEX_STAGES "${TRAWLEX_STAGES}")
separate_arguments(TRAWLEX_STAGES UNIX_COMMAND "${TRAWLEX_STAGES}")
list(POP_BACK TRAWLEX_STAGES last_stage)
if(NOT last_stage STREQUAL "platform")
  message(FATAL_ERROR "cmake/layers.txt: the stages end with platform, not ${last_stage}")
endif()

# What a stage links besides the stage after it.
set(stage_libraries_imaging JPEG::JPEG)

# Each links the next, named before it is made; the objects keep the order.
set(below ${TRAWLEX_STAGES})
list(POP_FRONT below)
foreach(stage ${TRAWLEX_STAGES})
  if(below)
    list(POP_FRONT below next)
    trawlex_stage(${stage} stage_${next} ${stage_libraries_${stage}})
  else()
    trawlex_stage(${stage} ${TRAWLEX_PLATFORM} ${stage_libraries_${stage}})
  endif()
endforeach()

# What a target built from TRAWLEX_STAGE_OBJECTS, or using their headers,
# needs besides the objects: what the stages themselves link.
add_library(trawlex_stages INTERFACE)
target_link_libraries(trawlex_stages INTERFACE ${TRAWLEX_PLATFORM} JPEG::JPEG)
