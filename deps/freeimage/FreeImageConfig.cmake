# FreeImage::FreeImage, the static library and the image libraries under it,
# all in the prefix this file is installed into.
get_filename_component(_fi_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_fi_libs)
foreach(_fi_name raw OpenEXRUtil-3_1 OpenEXR-3_1 OpenEXRCore-3_1 IlmThread-3_1 Iex-3_1 Imath-3_1
                 tiff webpmux webpdemux webp openjp2 png16 jpeg)
  if(EXISTS ${_fi_prefix}/lib/lib${_fi_name}.a)
    list(APPEND _fi_libs ${_fi_prefix}/lib/lib${_fi_name}.a)
  endif()
endforeach()
if(NOT TARGET FreeImage::FreeImage)
  add_library(FreeImage::FreeImage STATIC IMPORTED)
  set_target_properties(FreeImage::FreeImage PROPERTIES
    IMPORTED_LOCATION ${_fi_prefix}/lib/libfreeimage.a
    INTERFACE_INCLUDE_DIRECTORIES ${_fi_prefix}/include
    INTERFACE_COMPILE_DEFINITIONS FREEIMAGE_LIB
    INTERFACE_LINK_LIBRARIES "${_fi_libs};z;ws2_32")
endif()
set(FreeImage_FOUND TRUE)
