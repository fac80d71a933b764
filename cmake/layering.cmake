# The layering of the libraries, stated by the build itself: a library's
# sources may include the headers of their own folder and of the libraries it
# links (directly or through them), nothing else of this source tree. The
# area libraries do not link the frame (box/shell links them), so an include
# from an area into the frame fails the build; the core (common) and the site
# layer link no widgets, so they cannot include ours.
#
# jx_write_layer_map() writes, at configure time, one line per library of the
# programs: its name, its folder, the libraries it links and its sources. The
# target `layering` (part of every build) runs check_layering.cmake over it.

set(JX_LAYER_ROOTS box common site widgets installer updater)

function(jx_collect_targets dir out)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    jx_collect_targets(${sub} more)
    list(APPEND here ${more})
  endforeach()
  set(${out} ${here} PARENT_SCOPE)
endfunction()

function(jx_write_layer_map file)
  jx_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(lines "")
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(REGEX MATCH "^[^/]+" root "${rel}")
    if(NOT root IN_LIST JX_LAYER_ROOTS)
      continue()
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    set(deps "")
    foreach(l ${links})
      if(TARGET ${l} AND l MATCHES "^jx")
        list(APPEND deps ${l})
      endif()
    endforeach()
    get_target_property(sources ${t} SOURCES)
    set(files "")
    foreach(s ${sources})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      if(s MATCHES "\\.(cpp|h)$" AND NOT s MATCHES "_autogen/")
        list(APPEND files ${s})
      endif()
    endforeach()
    string(REPLACE ";" "," deps "${deps}")
    string(REPLACE ";" "," files "${files}")
    string(APPEND lines "${t}|${rel}|${deps}|${files}\n")
  endforeach()
  file(WRITE ${file} "${lines}")
endfunction()

set(jx_layer_map ${CMAKE_BINARY_DIR}/layering.map)
jx_write_layer_map(${jx_layer_map})
add_custom_target(layering ALL
  COMMAND ${CMAKE_COMMAND} -DMAP=${jx_layer_map} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake
  COMMENT "Checking that each library includes only what it links"
  VERBATIM)
