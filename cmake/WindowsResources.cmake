# Icon, version information (product, version, company, description) and
# application manifest for the Windows programs, compiled by windres.
enable_language(RC)

# vk_windows_resources(TARGET NAME DESCRIPTION): NAME is the .exe's name
# without extension; the version is the project's plus the build number.
function(vk_windows_resources target name description)
    set(VK_RC_NAME "${name}")
    set(VK_RC_DESCRIPTION "${description}")
    set(VK_RC_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.${VARLISK3_BUILD_NUMBER}")
    set(VK_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,${VARLISK3_BUILD_NUMBER}")
    set(VK_RC_ICON "${PROJECT_SOURCE_DIR}/dist/windows/varlisk3.ico")
    set(VK_RC_MANIFEST "${PROJECT_SOURCE_DIR}/dist/windows/varlisk3.manifest")
    set(_rc "${PROJECT_BINARY_DIR}/resources/${name}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/dist/windows/varlisk3.rc.in" "${_rc}" @ONLY)
    target_sources(${target} PRIVATE "${_rc}")
    set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS
                                "${VK_RC_ICON};${VK_RC_MANIFEST}")
endfunction()
