# rivno_embed_resources(<target> { <type> <id> <file> }...)
# Compiles the files into <target> as embedded resources of the program's
# resource module (tools/embeddedResource.h). <type> is a type name such as
# RIVNO_PYTHON_SCRIPT or RIVNO_XML, "#<number>" for a numbered type, or ICON
# for an .ico file, which becomes an icon group of that id and its images.
# Relative file names are taken from the calling folder. The table goes into
# the target's own sources, so it is always linked, whatever else is.
function(rivno_embed_resources target)
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR rest "${count} % 3")
  if(count EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "rivno_embed_resources(${target}): give <type> <id> <file> triples")
  endif()
  set(commandArgs)
  set(files)
  while(args)
    list(POP_FRONT args type id file)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND commandArgs "${type}" "${id}" "${file}")
    list(APPEND files "${file}")
  endwhile()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND resourceGen "${output}" ${commandArgs}
    DEPENDS resourceGen ${files}
    COMMENT "Embedded resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  target_link_libraries(${target} PRIVATE tools)
endfunction()
