# qv_add_folders([ONLY regex]) : adds every folder below the current one that has
# a CMakeLists.txt, nested ones included. The tests/ and bench/ trees use this one
# rule, so a folder is built as soon as it has a CMakeLists.txt; a folder's own
# CMakeLists.txt must not add its children (that fails the configure with a
# message). With ONLY, folders whose path does not match the regex are skipped.
# Leaves the sorted list of CMakeLists.txt files in QV_FOLDER_LISTS.
function(qv_add_folders)
  cmake_parse_arguments(F "" "ONLY" "" ${ARGN})
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    if(F_ONLY AND NOT dir MATCHES "${F_ONLY}")
      continue()
    endif()
    add_subdirectory(${dir})
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(children)
      message(FATAL_ERROR "${list_file} adds ${children} itself; remove that line: "
                          "every folder with a CMakeLists.txt is added by qv_add_folders")
    endif()
  endforeach()
  set(QV_FOLDER_LISTS ${lists} PARENT_SCOPE)
endfunction()
