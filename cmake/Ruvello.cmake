# Shared settings for the project's own targets.

# Warnings are errors in our own code; assertions stay on in every build type.
function(rv_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_compile_definitions(${target} PRIVATE RV_ASSERTIONS=1 QT_NO_KEYWORDS)
  if(CMAKE_BUILD_TYPE MATCHES "Rel")
    # NDEBUG would switch off assert(); RV_ASSERT does not depend on it, but keep
    # the standard library's own checks consistent with the build type.
  endif()
endfunction()

# rv_publish_include_root(<target> <folder>)
# A library's headers are included as "<folder>/File.h", and only by the targets that link it: the
# target publishes a folder of the build tree that holds nothing but a link named <folder> to its
# sources, so that no other library's headers come with it.
function(rv_publish_include_root target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# rv_add_library(<folder> [DEPS <targets>...])
# One static library per folder of src/, named rv_<folder>, from every source
# file in the folder and its sub-folders.
function(rv_add_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(rv_${folder} STATIC ${sources})
  rv_publish_include_root(rv_${folder} ${folder})
  target_link_libraries(rv_${folder} PUBLIC ${ARG_DEPS})
  rv_target_defaults(rv_${folder})
  set_property(GLOBAL APPEND PROPERTY RV_LIBRARIES ${folder})
endfunction()
