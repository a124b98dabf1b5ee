# cmake -DNM=<nm> -P archive_members_call_one_way.cmake -- <archive>...
#
# Calls between the members of an archive run one way: no two members A and
# B may each define a symbol that the other uses.  The out-of-memory
# installer, which every member of the toolkit's archives references, is left
# out.  Lists every such pair of each archive, with a symbol used each way,
# and fails.

set(installer "_Z30install_out_of_memory_handlersv")  # install_out_of_memory_handlers()

include("${CMAKE_CURRENT_LIST_DIR}/archive_arguments.cmake")
archives_after_separator(archives)
if(NOT NM OR NOT archives)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -P archive_members_call_one_way.cmake -- <archive>...")
endif()

set(pairs "")
foreach(archive IN LISTS archives)
  execute_process(COMMAND "${NM}" "${archive}" OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_status ERROR_QUIET)
  if(NOT nm_status EQUAL 0)
    message(FATAL_ERROR "cannot list ${archive}")
  endif()
  # Each archive gets its own property names; symbol names are kept in
  # properties, whose names may hold any character.
  string(MD5 tag "${archive}")

  # nm prints one block per member: "<member>:" and its symbols.  Blocks are
  # numbered, since members may share a name.
  string(REGEX REPLACE "[][;]" "_" symbols "${symbols}")
  string(REPLACE "\n" ";" lines "${symbols}")
  set(member -1)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.+):$")
      math(EXPR member "${member} + 1")
      list(APPEND names "${CMAKE_MATCH_1}")
      set(uses_${member} "")
    elseif(member GREATER_EQUAL 0 AND line MATCHES "^ +U ([^ ]+)$")
      if(NOT CMAKE_MATCH_1 STREQUAL installer)
        list(APPEND uses_${member} "${CMAKE_MATCH_1}")
      endif()
    elseif(member GREATER_EQUAL 0 AND line MATCHES "^[0-9a-fA-F]+ [TDBRV] ([^ ]+)$")
      set_property(GLOBAL APPEND PROPERTY "${tag}:defined:${CMAKE_MATCH_1}" ${member})
    endif()
  endforeach()

  # Member i calls member j when j defines a symbol that i uses; the first
  # such symbol is kept for the report.
  set(calls "")
  if(member LESS 0)
    message(FATAL_ERROR "${archive} has no members with symbols")
  endif()
  foreach(i RANGE 0 ${member})
    foreach(symbol IN LISTS uses_${i})
      get_property(definers GLOBAL PROPERTY "${tag}:defined:${symbol}")
      foreach(j IN LISTS definers)
        if(NOT j EQUAL i)
          get_property(known GLOBAL PROPERTY "${tag}:call:${i}:${j}" SET)
          if(NOT known)
            set_property(GLOBAL PROPERTY "${tag}:call:${i}:${j}" "${symbol}")
            list(APPEND calls "${i}:${j}")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()

  foreach(call IN LISTS calls)
    string(REPLACE ":" ";" ends "${call}")
    list(GET ends 0 i)
    list(GET ends 1 j)
    if(i LESS j)
      get_property(back_known GLOBAL PROPERTY "${tag}:call:${j}:${i}" SET)
      if(back_known)
        get_property(back GLOBAL PROPERTY "${tag}:call:${j}:${i}")
        get_property(forth GLOBAL PROPERTY "${tag}:call:${i}:${j}")
        list(GET names ${i} a)
        list(GET names ${j} b)
        list(APPEND pairs "${archive}: ${a} uses ${forth} of ${b}, which uses ${back} of it")
      endif()
    endif()
  endforeach()
  list(LENGTH names count)
  message(STATUS "${archive}: ${count} members with symbols")
endforeach()

if(pairs)
  list(JOIN pairs "\n  " shown)
  message(FATAL_ERROR "members that call each other:\n  ${shown}")
endif()
