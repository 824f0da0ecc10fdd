# The plug-in's stages: one object library per folder, each linked to the one
# below it, in the order the bytes of a packet pass them:
#
#   face -> conversation -> dimse -> imaging -> dicom -> account -> support -> platform
#
# A stage includes only its own headers and those of the stages below it;
# scripts/check-includes.py, a test of make test, fails on any include that
# runs back up. The plug-in module is every stage's objects
# (TRAWLEX_STAGE_OBJECTS); trawlex_core, which the tests and tools link, is
# the same objects as a static library.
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

trawlex_stage(face stage_conversation)
trawlex_stage(conversation stage_dimse)
trawlex_stage(dimse stage_imaging)
trawlex_stage(imaging stage_dicom JPEG::JPEG)
trawlex_stage(dicom stage_account)
trawlex_stage(account stage_support)
trawlex_stage(support ${TRAWLEX_PLATFORM})

# What a target built from TRAWLEX_STAGE_OBJECTS, or using their headers,
# needs besides the objects: what the stages themselves link.
add_library(trawlex_stages INTERFACE)
target_link_libraries(trawlex_stages INTERFACE ${TRAWLEX_PLATFORM} JPEG::JPEG)
