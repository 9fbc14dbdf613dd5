# The version texts built into the program (KELVO_VERSION, KELVO_COMMIT, KELVO_BUILD_DATE),
# fixed when the build is configured:
#   - given on the command line (-DKELVO_VERSION=...): as given;
#   - in a git checkout: the project's version with the commit, e.g. 1.0.0+git.5522a84, the
#     7-character id of HEAD as the commit, and the configure time (RFC 3339, UTC) as the date;
#     a new commit configures the build again, so the texts follow HEAD;
#   - from a source tarball (no git): the project's version, no commit, the configure time.
# The same version names the Debian package (cmake/package.cmake).
set(KELVO_VERSION "" CACHE STRING "Version text built into the program (empty: from git or the project)")
set(KELVO_COMMIT "" CACHE STRING "Commit id built into the program (empty: from git)")
set(KELVO_BUILD_DATE "" CACHE STRING "Build date built into the program (empty: the configure time)")

set(KELVO_BUILT_VERSION "${KELVO_VERSION}")
set(KELVO_BUILT_COMMIT "${KELVO_COMMIT}")
set(KELVO_BUILT_DATE "${KELVO_BUILD_DATE}")

find_package(Git QUIET)
set(git_commit "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_commit ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_rc)
  if(NOT git_rc EQUAL 0)
    set(git_commit "")
  endif()
endif()
if(git_commit)
  # Configure again when HEAD moves: its file, the branch it names, and the packed references.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-common-dir
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_common_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(watched ${git_dir}/HEAD ${git_common_dir}/packed-refs)
  if(git_ref)
    list(APPEND watched ${git_common_dir}/${git_ref})
  endif()
  foreach(f ${watched})
    if(EXISTS ${f})
      set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    endif()
  endforeach()
  if(NOT KELVO_BUILT_VERSION)
    set(KELVO_BUILT_VERSION "${PROJECT_VERSION}+git.${git_commit}")
  endif()
  if(NOT KELVO_BUILT_COMMIT)
    set(KELVO_BUILT_COMMIT "${git_commit}")
  endif()
elseif(NOT KELVO_BUILT_VERSION)
  set(KELVO_BUILT_VERSION "${PROJECT_VERSION}")
endif()
if(NOT KELVO_BUILT_DATE)
  string(TIMESTAMP KELVO_BUILT_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()
message(STATUS "kelvo-server ${KELVO_BUILT_VERSION} (commit ${KELVO_BUILT_COMMIT}, built ${KELVO_BUILT_DATE})")
