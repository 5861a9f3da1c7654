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

# rv_write_layering_manifest(<file>)
# Writes, for each library and program of the project, the libraries it links directly and its source
# files, one target a line ("<target>: <links...> | <sources...>"), paths relative to the project.
# The layering test reads it beside src/layers.txt: each library of src/ must link what its line of the
# table says, and the sources of tests/, bench/ and fuzz/ may include only what their target links.
function(rv_write_layering_manifest file)
  set(lines "")
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|SHARED_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(links ${target} LINK_LIBRARIES)
      # A target that compiles a library's sources itself names that library's headers (RV_HEADERS).
      get_target_property(header_libraries ${target} RV_HEADERS)
      if(header_libraries)
        list(APPEND links ${header_libraries})
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      set(kept_links "")
      foreach(link ${links})
        if(link AND NOT link MATCHES "^\\$<|^-|^::@")
          list(APPEND kept_links ${link})
        endif()
      endforeach()
      set(kept_sources "")
      foreach(source ${sources})
        if(source MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inside)
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE built)
        if(inside AND NOT built)
          cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
          list(APPEND kept_sources ${path})
        endif()
      endforeach()
      list(JOIN kept_links " " link_text)
      list(JOIN kept_sources " " source_text)
      string(APPEND lines "${target}: ${link_text} | ${source_text}\n")
    endforeach()
  endwhile()
  # The fuzz targets, when this build does not make them: as fuzz/CMakeLists.txt would, from each
  # target's "// links:" and "// headers:" lines.
  if(NOT RV_BUILD_FUZZ)
    file(GLOB fuzz_sources ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(source ${fuzz_sources})
      get_filename_component(name ${source} NAME_WE)
      file(STRINGS ${source} links REGEX "^// (links|headers):")
      string(REGEX REPLACE "// (links|headers):" "" links "${links}")
      separate_arguments(links)
      list(JOIN links " " link_text)
      cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      string(APPEND lines "fuzz_${name}: ${link_text} | ${source}\n")
    endforeach()
  endif()
  file(WRITE ${file}.new "${lines}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()
