# The shared filter exports its entry points and nothing else; the kernel exports only its services.
find_program(QFX_NM NAMES nm REQUIRED)
add_test(NAME exports.filter
  COMMAND ${CMAKE_COMMAND} -DNM=${QFX_NM} -DLIBRARY=$<TARGET_FILE:Qffaxu>
    "-DEXPECTED=fltInfo;fltInfoFAX;fltLoad;fltLoadFAX;fltLoadBuffer;fltLoadBufferFAX;fltSave;fltSaveFAX;fltSaveBuffer;fltSaveBufferFAX;Q_LoadRawFax;Q_LoadRawFaxRows;Q_SaveRawFax;Q_LoadTiledFax;Q_SaveTiledFax;qfx_result_text"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check_exports.cmake)
add_test(NAME exports.kernel
  COMMAND ${CMAKE_COMMAND} -DNM=${QFX_NM} -DLIBRARY=$<TARGET_FILE:Qkrnu> "-DPATTERN=^(Host|Qkrnu)"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check_exports.cmake)
# The converter library exports only its qfc_ entry points.
if(TARGET qfaxconv)
  add_test(NAME exports.converter
    COMMAND ${CMAKE_COMMAND} -DNM=${QFX_NM} -DLIBRARY=$<TARGET_FILE:qfaxconv> "-DPATTERN=^qfc_"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check_exports.cmake)
endif()
# Each container module exports its one entry.
foreach(module tiff png pdf)
  if(TARGET qfaxconv_${module})
    add_test(NAME exports.${module}_module
      COMMAND ${CMAKE_COMMAND} -DNM=${QFX_NM} -DLIBRARY=$<TARGET_FILE:qfaxconv_${module}>
        "-DEXPECTED=qfaxconv_${module}_module"
        -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check_exports.cmake)
  endif()
endforeach()
