# qv_add_folders([ONLY regex]) : adds every folder below the current one that has
# a CMakeLists.txt, nested ones included, parents before their children. The tests/
# and bench/ trees use this one rule, so a folder is built as soon as it has a
# CMakeLists.txt and no parent has to remember to add it. A folder that adds its
# own children still may; those are not added twice. With ONLY, folders whose path
# does not match the regex are skipped. Leaves the sorted list of CMakeLists.txt
# files in QV_FOLDER_LISTS.
function(qv_add_folders)
  cmake_parse_arguments(F "" "ONLY" "" ${ARGN})
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  set(added "")
  foreach(list_file IN LISTS lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    if(dir IN_LIST added OR (F_ONLY AND NOT dir MATCHES "${F_ONLY}"))
      continue()
    endif()
    add_subdirectory(${dir})
    # Whatever that folder added itself, at any depth, is done.
    set(pending ${dir})
    while(pending)
      list(POP_FRONT pending current)
      list(APPEND added ${current})
      get_property(children DIRECTORY ${current} PROPERTY SUBDIRECTORIES)
      list(APPEND pending ${children})
    endwhile()
  endforeach()
  set(QV_FOLDER_LISTS ${lists} PARENT_SCOPE)
endfunction()
