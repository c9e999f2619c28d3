# capsule_embed_song(TARGET SONG [SYMBOL name] [OPTIONS pack options...])
# Packs SONG (an .xm module, or a song image taken as it is) with capsule-pack at build time and
# compiles the image into TARGET as capsule::<name> / capsule::<name>Size (default
# kEmbeddedSong, declared in capsule/capsule.h). Call it once per song: a target may carry
# several, each under its own SYMBOL. Each symbol is also declared in the generated header
# "embedded_songs.h" on TARGET's include path. The song is packed once, and again only when
# it, its options or the packer change. The raw image is written beside the source as
# TARGET_embedded_song.img (TARGET_<name>.img for another SYMBOL), for tools and tests that
# play the same song offline. Works in this tree and, after find_package(capsule), in others.
function(capsule_embed_song target song)
  cmake_parse_arguments(ARG "" "SYMBOL" "OPTIONS" ${ARGN})
  if(NOT ARG_SYMBOL)
    set(ARG_SYMBOL kEmbeddedSong)
  endif()
  if(NOT ARG_SYMBOL MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "capsule_embed_song: SYMBOL takes a C++ identifier, not '${ARG_SYMBOL}'")
  endif()
  get_property(symbols TARGET ${target} PROPERTY CAPSULE_EMBEDDED_SYMBOLS)
  if(ARG_SYMBOL IN_LIST symbols)
    message(FATAL_ERROR "capsule_embed_song: ${target} already carries a song as ${ARG_SYMBOL}; give this one another SYMBOL")
  endif()
  list(APPEND symbols ${ARG_SYMBOL})
  set_property(TARGET ${target} PROPERTY CAPSULE_EMBEDDED_SYMBOLS ${symbols})

  get_filename_component(song ${song} ABSOLUTE)
  if(TARGET capsule-pack)
    set(packer capsule-pack)
  elseif(TARGET capsule::capsule-pack)
    set(packer capsule::capsule-pack)
  else()
    message(FATAL_ERROR "capsule_embed_song needs capsule-pack: this capsule was built without its tools "
                        "(CAPSULE_BUILD_TOOLS off)")
  endif()
  if(ARG_SYMBOL STREQUAL "kEmbeddedSong")
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_song)
  else()
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_${ARG_SYMBOL})
  endif()
  # The options live in a file rewritten only when they change, so that a change repacks.
  file(CONFIGURE OUTPUT ${base}.options CONTENT "${ARG_OPTIONS}\n")
  add_custom_command(
    OUTPUT ${base}.img
    COMMAND ${packer} ${ARG_OPTIONS} ${song} ${base}.img
    DEPENDS ${packer} ${song} ${base}.options
    COMMENT "Packing ${song} for ${target}"
    VERBATIM)
  # The source from the packed image: no second packing.
  add_custom_command(
    OUTPUT ${base}.cpp
    COMMAND ${packer} --symbol ${ARG_SYMBOL} ${base}.img ${base}.cpp
    DEPENDS ${packer} ${base}.img
    COMMENT "Writing ${ARG_SYMBOL} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${base}.cpp)

  set(header_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_songs)
  set(declarations "")
  foreach(symbol IN LISTS symbols)
    string(APPEND declarations "extern const uint8_t ${symbol}[];\nextern const uint32_t ${symbol}Size;\n")
  endforeach()
  file(CONFIGURE OUTPUT ${header_dir}/embedded_songs.h CONTENT
       "// The songs capsule_embed_song() compiled into ${target}; generated, do not edit.\n#pragma once\n\n#include <cstdint>\n\nnamespace capsule {\n\n${declarations}\n}  // namespace capsule\n")
  target_include_directories(${target} PRIVATE ${header_dir})
endfunction()
