# capsule_embed_song(TARGET XM_FILE [OPTIONS pack options...])
# Packs XM_FILE with capsule-pack at build time and compiles the image into TARGET as
# capsule::kEmbeddedSong / capsule::kEmbeddedSongSize (declared in capsule/capsule.h). The raw
# image is written beside the source as TARGET_embedded_song.img, for tools and tests that
# play the same song offline. Works in this tree and, after find_package(capsule), in others.
function(capsule_embed_song target xm)
  cmake_parse_arguments(ARG "" "" "OPTIONS" ${ARGN})
  get_filename_component(xm ${xm} ABSOLUTE)
  if(TARGET capsule-pack)
    set(packer capsule-pack)
  else()
    set(packer capsule::capsule-pack)
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_song.cpp)
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_song.img)
  add_custom_command(
    OUTPUT ${source} ${image}
    COMMAND ${packer} ${ARG_OPTIONS} ${xm} ${source}
    COMMAND ${packer} ${ARG_OPTIONS} ${xm} ${image}
    DEPENDS ${packer} ${xm}
    COMMENT "Packing ${xm} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
