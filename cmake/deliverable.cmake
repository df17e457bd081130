# ami_deliverable(<name> SOURCES ... EXPORTS <list files>)
# Builds <name>_<bits>.so (no "lib" prefix: the .ibs file names it) from the
# tree and toolkit units plus the model's sources. A linker version script
# made from the export lists keeps every other symbol local.
function(ami_deliverable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXPORTS" ${ARGN})
  set(names "")
  foreach(list IN LISTS ARG_EXPORTS)
    file(STRINGS ${list} entries REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
    list(APPEND names ${entries})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  endforeach()
  set(script "{\n  global:\n")
  foreach(symbol IN LISTS names)
    string(APPEND script "    ${symbol};\n")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(script_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${script_file} "${script}")

  add_library(${name} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:ibis_ami_tree>
                             $<TARGET_OBJECTS:orvane_ami_model>)
  ami_strict(${name})
  ami_shipped_code(${name})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}_${AMI_BITS}
    LIBRARY_OUTPUT_DIRECTORY ${AMI_DELIVERABLE_DIR}
    LINK_DEPENDS ${script_file})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # -Bsymbolic: the library's own calls into the toolkit stay inside it, even
  # when a host has loaded another library exporting the same names.
  target_link_options(${name} PRIVATE -Wl,--version-script=${script_file} -Wl,-Bsymbolic)
  if(NOT AMI_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
