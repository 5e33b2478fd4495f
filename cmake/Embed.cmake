# velmaris_embed(<target> <cxx-name> <file>)
#
# Compiles <file> into <target> as
#   namespace velmaris::embedded { extern const std::string_view <cxx-name>; }
# The generated source is rebuilt whenever the file changes. Declare the
# symbol where it is used with the same line.
set(_VELMARIS_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake")

function(velmaris_embed target name file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DNAME=${name} -P "${_VELMARIS_EMBED_SCRIPT}"
    DEPENDS "${abs}" "${_VELMARIS_EMBED_SCRIPT}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
