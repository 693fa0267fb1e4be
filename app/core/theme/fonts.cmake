# The app's font (assets/fonts/: Inter, SIL Open Font License 1.1, see assets/fonts/LICENSE) and
# its tabular-figures companion made from it (tools/figures_gen), bundled into App as Qt resources
# at ":/assets/fonts/...". Included from app/CMakeLists.txt once the App target exists;
# registerAppFonts() loads the files.
file(GLOB zeltavo_font_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/fonts/*.otf)
qt_add_resources(App zeltavo_fonts
    PREFIX /
    BASE ${PROJECT_SOURCE_DIR}
    FILES ${zeltavo_font_files})
