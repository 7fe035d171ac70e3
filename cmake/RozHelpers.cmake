# Build helpers shared by the folders of the tree.

# Adds every folder below the current one that has a CMakeLists.txt, in name
# order: a new group of tests, benchmarks or fuzz targets is a new folder, with
# no list to keep.
function(roz_add_subdirectories)
  file(GLOB _entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _entries)
  foreach(_entry IN LISTS _entries)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_entry} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_entry}/CMakeLists.txt)
      add_subdirectory(${_entry})
    endif()
  endforeach()
endfunction()

# roz_add_fuzz_target(NAME SOURCES file... [INSTRUMENT target...] [LINK target...])
# A libFuzzer program. The sources of the INSTRUMENT targets are compiled into
# it with coverage and the sanitizers, so that the targets themselves stay
# uninstrumented for everything else in the tree that links them (the device
# library above all); what those targets link comes along. LINK names further
# libraries linked as they are.
function(roz_add_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;INSTRUMENT;LINK" ${ARGN})
  set(_sources ${FUZZ_SOURCES})
  set(_links ${FUZZ_LINK})
  set(_automoc OFF)
  foreach(_target IN LISTS FUZZ_INSTRUMENT)
    get_target_property(_target_sources ${_target} SOURCES)
    get_target_property(_target_dir ${_target} SOURCE_DIR)
    list(FILTER _target_sources INCLUDE REGEX "\\.(c|cpp)$")
    list(TRANSFORM _target_sources PREPEND ${_target_dir}/)
    list(APPEND _sources ${_target_sources})
    get_target_property(_target_links ${_target} LINK_LIBRARIES)
    if(_target_links)
      list(APPEND _links ${_target_links})
    endif()
    get_target_property(_target_automoc ${_target} AUTOMOC)
    if(_target_automoc)
      set(_automoc ON)
    endif()
  endforeach()
  if(_links)
    list(REMOVE_DUPLICATES _links)
    list(REMOVE_ITEM _links ${FUZZ_INSTRUMENT})
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${_links})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES AUTOMOC ${_automoc})
endfunction()
