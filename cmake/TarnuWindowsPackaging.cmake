# The Windows release: a zip of Tarnu.exe, a README for Windows users and the
# licence, with Windows line ends; and an installer (MSI) made with wixl.
set(stage ${PROJECT_BINARY_DIR}/windows-files)
configure_file(${PROJECT_SOURCE_DIR}/docs/windows/README.txt.in ${stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${stage}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

install(TARGETS Tarnu tarnu-eject RUNTIME DESTINATION .)
install(FILES ${stage}/README.txt ${stage}/LICENSE.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
# Tarnu.exe is linked stripped, so that a signature made on it survives.
set(CPACK_STRIP_FILES OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TARNU_WINDOWS_NAME win64)
  set(TARNU_MSI_ARCH x64)
  set(TARNU_MSI_PROGRAM_FILES ProgramFiles64Folder)
  set(TARNU_MSI_WIN64 yes)
  set(TARNU_MSI_UPGRADE_CODE 3F6C2A5E-8D41-4B7A-9C0E-51D2B7A4E601)
  set(TARNU_MSI_COMPONENT 7A1E4C92-35B8-4F0D-A6E2-9B3C8D5F1A64)
  set(TARNU_MSI_VENDOR_COMPONENT 2C9F5B17-84E3-4D6A-B0A1-E37D96C2F458)
else()
  set(TARNU_WINDOWS_NAME win32)
  set(TARNU_MSI_ARCH x86)
  set(TARNU_MSI_PROGRAM_FILES ProgramFilesFolder)
  set(TARNU_MSI_WIN64 no)
  set(TARNU_MSI_UPGRADE_CODE 9B2D7E41-6C3A-4E85-B1F0-2A7C5D9E3B18)
  set(TARNU_MSI_COMPONENT C4E81B3A-7D26-4A9F-8E05-6F1B2C9D7A35)
  set(TARNU_MSI_VENDOR_COMPONENT 5E3A9D62-1B7C-4F08-9A4E-C82F0B6D1E73)
endif()
set(CPACK_PACKAGE_FILE_NAME Tarnu-${PROJECT_VERSION}-${TARNU_WINDOWS_NAME})

# Each version is a product of its own (a new product code, the same upgrade
# code), derived from the version so that it is the same in every build.
string(UUID TARNU_MSI_PRODUCT_CODE NAMESPACE ${TARNU_MSI_UPGRADE_CODE}
       NAME "Tarnu ${PROJECT_VERSION}" TYPE SHA1 UPPER)
find_program(TARNU_WIXL wixl)
if(TARNU_WIXL)
  configure_file(${PROJECT_SOURCE_DIR}/app/windows/Tarnu.wxs.in ${stage}/Tarnu.wxs @ONLY)
  set(TARNU_MSI ${PROJECT_BINARY_DIR}/Tarnu-${PROJECT_VERSION}-${TARNU_WINDOWS_NAME}.msi)
  add_custom_command(OUTPUT ${TARNU_MSI}
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Tarnu> ${stage}/Tarnu.exe
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarnu-eject> ${stage}/tarnu-eject.exe
                     COMMAND ${TARNU_WIXL} -a ${TARNU_MSI_ARCH} -o ${TARNU_MSI} Tarnu.wxs
                     DEPENDS Tarnu tarnu-eject ${stage}/Tarnu.wxs ${stage}/README.txt ${stage}/LICENSE.txt
                     WORKING_DIRECTORY ${stage} VERBATIM)
  add_custom_target(tarnu_msi ALL DEPENDS ${TARNU_MSI})
else()
  message(WARNING "wixl was not found (Debian: wixl): the installer is not built")
endif()
