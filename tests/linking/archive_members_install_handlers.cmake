# cmake -DNM=<nm> -DAR=<ar> -P archive_members_install_handlers.cmake -- <archive>...
#
# Every member of each archive must reference (or, for the out-of-memory unit,
# define) install_out_of_memory_handlers: the object that
# support/out_of_memory_installer.h puts in every source of the toolkit's
# libraries calls it from its initializer.  A member without it would let a
# program that links only that member run without the out-of-memory and
# terminate handlers.  Lists every member that lacks it and fails.

set(installer "_Z30install_out_of_memory_handlersv")  # install_out_of_memory_handlers()

include("${CMAKE_CURRENT_LIST_DIR}/archive_arguments.cmake")
archives_after_separator(archives)
if(NOT NM OR NOT AR OR NOT archives)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DAR=<ar> -P archive_members_install_handlers.cmake -- <archive>...")
endif()

set(lacking "")
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${AR} t "${archive}" OUTPUT_VARIABLE members RESULT_VARIABLE ar_status)
  execute_process(COMMAND ${NM} "${archive}" OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_status ERROR_QUIET)
  if(NOT ar_status EQUAL 0 OR NOT nm_status EQUAL 0)
    message(FATAL_ERROR "cannot list ${archive}")
  endif()
  string(REGEX REPLACE "\n$" "" members "${members}")
  string(REPLACE "\n" ";" members "${members}")
  list(LENGTH members count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${archive} has no members")
  endif()

  # nm prints one block per member, in archive order: "<member>:" and its
  # symbols.  Members may share a name (sources of one name in two folders),
  # so the blocks are matched to the members in order; a member without
  # symbols has no block.
  string(REGEX REPLACE "[][;]" "_" symbols "${symbols}")  # no list syntax in the lines
  string(REPLACE "\n" ";" lines "${symbols}")
  set(block_names "")
  set(block_has "")
    foreach(line IN LISTS lines)
    if(line MATCHES "^(.+):$")
      list(APPEND block_names "${CMAKE_MATCH_1}")
      list(APPEND block_has 0)
    elseif(line MATCHES " [UT] ${installer}$")
      list(LENGTH block_has n)
      if(n GREATER 0)
        math(EXPR top "${n} - 1")
        list(REMOVE_AT block_has ${top})
        list(APPEND block_has 1)
      endif()
    endif()
  endforeach()

  list(LENGTH block_names blocks)
  set(b 0)
  foreach(member IN LISTS members)
    set(has 0)
    if(b LESS blocks)
      list(GET block_names ${b} name)
      if(name STREQUAL member)
        list(GET block_has ${b} has)
        math(EXPR b "${b} + 1")
      endif()
    endif()
    if(NOT has)
      list(APPEND lacking "${archive}: ${member}")
    endif()
  endforeach()
  message(STATUS "${archive}: ${count} members")
endforeach()

if(lacking)
  list(JOIN lacking "\n  " shown)
  message(FATAL_ERROR "members that do not install the out-of-memory handlers:\n  ${shown}")
endif()
