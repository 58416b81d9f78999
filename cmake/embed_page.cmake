# vsi_embed_page(<out_var> <name> <header> <namespace> <comment>): embeds a
# page's template, script and style (page/<name>.html, .js, .css beside the
# calling CMakeLists) as strings in a generated source, whose path is set in
# <out_var>; cmake/embed.cmake writes it.
function(vsi_embed_page out_var name header namespace comment)
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/page)
  set(assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_assets.cpp)
  add_custom_command(
    OUTPUT ${assets_cpp}
    COMMAND ${CMAKE_COMMAND}
            -DOUTPUT=${assets_cpp}
            -DHEADER=${header}
            -DNAMESPACE=${namespace}
            "-DFILES=${name}_html=${page}/${name}.html|${name}_js=${page}/${name}.js|${name}_css=${page}/${name}.css"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${page}/${name}.html ${page}/${name}.js ${page}/${name}.css
            ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "${comment}"
    VERBATIM)
  set(${out_var} ${assets_cpp} PARENT_SCOPE)
endfunction()
