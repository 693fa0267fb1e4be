# The built-in stickers: assets/stickers/ (manifest and still images) and assets/stickers-anim/
# (animated images), bundled into App as Qt resources at ":/assets/...". Included from
# app/CMakeLists.txt once the App target exists. Reading the WebP images at run time needs Qt's
# WebP image plug-in (qt6-image-formats-plugins).
file(GLOB_RECURSE zeltavo_sticker_files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/assets/stickers/* ${PROJECT_SOURCE_DIR}/assets/stickers-anim/*)
qt_add_resources(App zeltavo_stickers
    PREFIX /
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${zeltavo_sticker_files})

# The program that drew those files. Built only on request; its output is committed:
#   cmake --build <dir> --target zeltavo_sticker_gen && <dir>/app/zeltavo_sticker_gen assets
add_executable(zeltavo_sticker_gen EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tools/sticker_gen/main.cpp)
target_link_libraries(zeltavo_sticker_gen PRIVATE Qt6::Gui)
set_target_properties(zeltavo_sticker_gen PROPERTIES AUTOMOC OFF AUTORCC OFF)
zeltavo_warnings(zeltavo_sticker_gen)
